// The analysis loads of the VBIC kind: initialisation and temperature
// records, DC, the operating point and its report, and AC. Every entry
// stamps from EvaluateVBIC through the instance's coupling templates.
#include <cmath>

#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/vbic.h"
#include "devices/devices.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "sparse/sparse.h"

namespace devices::vbic {

const int kVarNodes[kVarCount][2] = {
    {kBI, kCI}, {kBI, kEI}, {kSI, kBP}, {kBX, kBP}, {kBX, kEI}, {kBX, kBI}, {kCX, kBP},
    {kCX, kCI}, {kB, kBX},  {kC, kCX},  {kE, kEI},  {kS, kSI},  {kTI, -1},  {kXF, -1},
};
const int kBranchNodes[kBranchCount][2] = {
    {kCI, kEI}, {kBI, kEI}, {kBX, kEI}, {kBI, kCI}, {kBX, kBP}, {kSI, kBP}, {kBX, kSI}, {kBX, kBI},
    {kCX, kBP}, {kCX, kCI}, {kB, kBX},  {kC, kCX},  {kE, kEI},  {kS, kSI},  {kTI, -1},  {kXF, -1},
};
const int kChargeNodes[kChargeCount][2] = {{kBI, kEI}, {kBX, kEI}, {kBI, kCI}, {kBI, kCX}, {kBX, kBP}, {kSI, kBP}};

// The first nineteen couplings are the small-signal outputs 5 to 19 and
// 21, 23, 25, 27 of the instance table, in that order.
const Coupling kCurrentCouplings[] = {
    {kIcc, kVbei},  {kIcc, kVbci},  {kIccp, kVbep}, {kIccp, kVbcp}, {kIccp, kVbci}, {kIbc, kVbei},
    {kIrbi, kVrbi}, {kIrbi, kVbei}, {kIrbi, kVbci}, {kIrbp, kVrbp}, {kIrbp, kVbep}, {kIrbp, kVbci},
    {kIrci, kVrci}, {kIrci, kVbci}, {kIbe, kVbei},  {kIbex, kVbex}, {kIbep, kVbep}, {kIbcp, kVbcp},
    {kIbc, kVbci},  {kIrbx, kVrbx}, {kIrcx, kVrcx}, {kIre, kVre},   {kIrs, kVrs},   {kIcc, kVxf},
    {kIxf, kVxf},   {kIxf, kVbei},  {kIxf, kVbci},
    // The thermal node: every current's temperature slope, and the power
    // by every variable.
    {kIcc, kDT},    {kIbe, kDT},    {kIbex, kDT},   {kIbc, kDT},    {kIbep, kDT},   {kIbcp, kDT},
    {kIccp, kDT},   {kIrbi, kDT},   {kIrbp, kDT},   {kIrci, kDT},   {kIrbx, kDT},   {kIrcx, kDT},
    {kIre, kDT},    {kIrs, kDT},    {kIxf, kDT},    {kIth, kVbci},  {kIth, kVbei},  {kIth, kVbcp},
    {kIth, kVbep},  {kIth, kVbex},  {kIth, kVrbi},  {kIth, kVrbp},  {kIth, kVrci},  {kIth, kVrbx},
    {kIth, kVrcx},  {kIth, kVre},   {kIth, kVrs},   {kIth, kDT},
};
const int kCurrentCouplingCount = (int)std::size(kCurrentCouplings);
static_assert(std::size(kCurrentCouplings) <= kMaxCouplings);
constexpr int kCouplingThTh = kCurrentCouplingCount - 1;

// The first nine are the outputs 20, 22, 24, 26, 28 and 29 to 32.
const Coupling kChargeCouplings[] = {
    {kQbe, kVbei}, {kQbex, kVbex}, {kQbep, kVbep}, {kQbcp, kVbcp}, {kQbc, kVbci},
    {kQbe, kVbci}, {kQbep, kVbci}, {kQbcx, kVbci}, {kQbcx, kVrci}, {kQbe, kDT},
    {kQbex, kDT},  {kQbc, kDT},    {kQbcx, kDT},   {kQbep, kDT},   {kQbcp, kDT},
};
const int kChargeCouplingCount = (int)std::size(kChargeCouplings);
static_assert(std::size(kChargeCouplings) <= kMaxChargeCouplings);

namespace {

double positive_reciprocal(double x) { return x > 0 ? 1 / x : 0; }

void model_constants(Model *m)
{
    m->invVef = positive_reciprocal(m->Vef);
    m->invVer = positive_reciprocal(m->Ver);
    m->invIkf = positive_reciprocal(m->Ikf);
    m->invIkr = positive_reciprocal(m->Ikr);
    m->invIkp = positive_reciprocal(m->Ikp);
    m->invHrcf = positive_reciprocal(m->Hrcf);
    m->invVtf = positive_reciprocal(m->Vtf);
    m->invItf = positive_reciprocal(m->Itf);
    m->invRth = positive_reciprocal(m->Rth);
    m->slTF = m->Itf > 0 ? 0 : 1;
    m->tdThird = m->Td > 0 ? m->Td / 3 : 0;
    m->tdEff = m->Td > 0 ? m->Td : 0;
}

double critical_voltage(double N, double Vt, double I)
{
    return I != 0 && N != 0 ? N * Vt * std::log(N * Vt / (1.4142135623730951 * I)) : 0;
}

// A current from node p to node n of the instance into the right-hand side
// and the current scale.
void add_branch(const Instance *d, const int nodes[2], double I, double *rhs, double *scale)
{
    add_dc_current(rhs, scale, nodes[0] < 0 ? 0 : d->node[nodes[0]], nodes[1] < 0 ? 0 : d->node[nodes[1]], I);
}

void set_terminal_currents(Instance *d, const Results &r)
{
    const Dual *I = r.I;
    d->ib = I[kIccp].v + I[kIbc].v + I[kIbe].v + I[kIbex].v + I[kIbep].v;
    d->ic = r.Itzf.v - r.Itzr.v - I[kIbc].v + I[kIrbp].v;
    d->ie = r.Itzr.v - r.Itzf.v - I[kIbe].v - I[kIbex].v;
}

} // namespace

void stamp_currents(Instance *d, const Results &r, double *rhs, double *scale, bool load_matrix)
{
    for (int b = 0; b < kBranchCount; ++b)
        add_branch(d, kBranchNodes[b], r.I[b].v, rhs, scale);
    set_terminal_currents(d, r);
    if (load_matrix)
        for (int k = 0; k < kCurrentCouplingCount; ++k)
            if (d->activeG[k])
                load_template(d->tmplG[k], r.I[kCurrentCouplings[k].branch].d[kCurrentCouplings[k].var]);
}

bool limit_junctions(Instance *d, const Model *m, double *x, int mode)
{
    if (mode == 0 || !(m->rcxGiven || m->reGiven))
        return false;
    const BipolarJunctions j = {d->node[kBI], d->node[kEI], d->node[kCI], m->pnp ? -1.0 : 1.0, m->reGiven,
                                m->rcxGiven, d->vcritBE, d->vcritBC, m->Nei * d->vt, m->Nci * d->vt};
    if (!limit_bipolar_junctions(j, x, &d->vbeiLast, &d->vbciLast, mode))
        return false;
    if (gCircuit)
        ++gCircuit->LimitingCount;
    return true;
}

void add_instance_current(const Instance *d, int p, int n, double I, double *rhs, double *scale)
{
    const int nodes[2] = {p, n};
    add_branch(d, nodes, I, rhs, scale);
}

int InitializeVBICs(ModelKnot *first, int mode, int)
{
    for_each_model<Model>(first, [&](ModelKnot *knot, Model *m) {
        m->vtNom = kBoltzmannOverCharge * m->Tnom;
        const unsigned mask = mode == 1 ? m->changeMask : mode == 2 || mode == 3 ? kMaskAll : 0;
        if (mask == 0)
            return;
        model_constants(m);
        compact::free_temperature_records(&m->tempRecords);
        for_each_instance_of(knot, [&](InstKnot *instance) {
            Instance *d = instance_of(instance);
            if (!d)
                return;
            if (!d->tempGiven)
                d->tempAmb = circuit_temperature();
            d->vt = kBoltzmannOverCharge * d->tempAmb;
            d->tempDev = d->tempAmb;
            bool fresh = false;
            d->tempRec = compact::temperature_record(&m->tempRecords, d->tempDev, &fresh);
            if (!d->tempRec)
                return;
            if (fresh)
                EvaluateVBICtemp(&d->tempRec->t, d->tempDev, m);
            d->vcritBE = critical_voltage(m->Nei, d->vt, m->Ibei);
            d->vcritBC = critical_voltage(m->Nci, d->vt, m->Ibci);
            d->cbeoS = m->Cbeo * d->scale;
            d->cbcoS = m->Cbco * d->scale;
            d->cthS = m->Cth * d->scale;
            d->gthS = m->invRth * d->scale;
        });
        m->changeMask = 0;
    });
    return gCircuit && gCircuit->ErrorLevel >= kLevelMemory ? gCircuit->ErrorLevel : 0;
}

void store_small_signal(Instance *d, const Results &r)
{
    for (int k = 0; k < kCurrentCouplingCount; ++k)
        d->G[k] = r.I[kCurrentCouplings[k].branch].d[kCurrentCouplings[k].var];
    for (int k = 0; k < kChargeCouplingCount; ++k)
        d->C[k] = r.Q[kChargeCouplings[k].branch].d[kChargeCouplings[k].var];
    for (int id = 5; id <= 19; ++id)
        d->out[id] = d->G[id - 5];
    // The transfer outputs are those of Itzf - Itzr also with excess phase.
    d->out[5] = r.Itzf.d[kVbei] - r.Itzr.d[kVbei];
    d->out[6] = r.Itzf.d[kVbci] - r.Itzr.d[kVbci];
    for (int k = 0; k < 4; ++k) {
        d->out[21 + 2 * k] = d->G[15 + k];
        d->out[20 + 2 * k] = d->C[k];
    }
    d->out[27] = d->G[18];
    d->out[28] = d->C[4];
    for (int id = 29; id <= 32; ++id)
        d->out[id] = d->C[id - 24];
}

int VBICsOpPoint(ModelKnot *first)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    for_each_vbic(first, [&](InstKnot *, Instance *d, Model *m) {
        double v[kVarCount];
        variables_at(d, x, v);
        Results r;
        EvaluateVBIC(v, &r, d, m, 14);
        store_small_signal(d, r);
    });
    return 0;
}

int DC_LoadVBICs(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        const int limiting = load_context()->limiting_mode;
        int *marks = load_context()->nonlinear_marks;
        for_each_vbic(first, [&](InstKnot *, Instance *d, Model *m) {
            limit_junctions(d, m, x, limiting);
            double v[kVarCount];
            variables_at(d, x, v);
            Results r;
            EvaluateVBIC(v, &r, d, m, load_matrix ? 3 : 1);
            stamp_currents(d, r, rhs, scale, load_matrix != 0);
            // The junctions, the two transport currents and the modulated base
            // and collector resistances (the branches before Irbx) are the
            // nonlinear elements; the outer resistances, the thermal node and the
            // excess-phase node stay unmarked.
            for (int b = kIcc; b <= kIrci; ++b)
                junction_mark_nonlinear(marks, d->node[kBranchNodes[b][0]], d->node[kBranchNodes[b][1]]);
            rhs[0] = scale[0] = 0;
        });
        return 0;
    });
}

int vbic_pwl_load(ModelKnot *first, int pass)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        const double Vt = kBoltzmannOverCharge * circuit_temperature();
        int changes = 0;
        for_each_vbic(first, [&](InstKnot *, Instance *d, Model *m) {
            double v[kVarCount];
            variables_at(d, x, v);
            if (pass == 2 || (pass == 1 && !d->regionGiven)) {
                const double s = m->pnp ? -1.0 : 1.0;
                changes += update_junction_region(&d->region, 1, s * v[kVbei], m->Nf * Vt);
                changes += update_junction_region(&d->region, 2, s * v[kVbci], m->Nr * Vt);
            }
            const TempValues *t = d->tempRec ? &d->tempRec->t : nullptr;
            const struct {
                bool given;
                int branch, var;
                double R;
            } series[] = {{m->rcxGiven, kIrcx, kVrcx, t ? t->Rcx : m->Rcx},
                          {m->rbxGiven, kIrbx, kVrbx, t ? t->Rbx : m->Rbx},
                          {m->reGiven, kIre, kVre, t ? t->Re : m->Re},
                          {m->rsGiven, kIrs, kVrs, t ? t->Rs : m->Rs}};
            for (const auto &r : series) {
                if (!r.given)
                    continue;
                const double g =
                    d->scale * (r.R < kLeastSeriesResistance ? kLargestSeriesConductance : 1.0 / r.R);
                add_branch(d, kBranchNodes[r.branch], g * v[r.var], rhs, scale);
                for (int k = 0; k < kCurrentCouplingCount; ++k)
                    if (d->activeG[k] && kCurrentCouplings[k].branch == r.branch && kCurrentCouplings[k].var == r.var)
                        load_template(d->tmplG[k], g);
            }
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}

// The slot takes no pass: it keeps the regions the netlist gave.
int PWL_LoadVBICs(ModelKnot *first) { return vbic_pwl_load(first, 1); }

int AC_LoadVBICs(ModelKnot *first)
{
    const double w = device_omega();
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        Model *m = knot->model_data ? model_of(knot) : nullptr;
        if (!m)
            continue;
        ModelKnot single = *knot;
        single.next = nullptr;
        if (m->acChangeMask)
            VBICsOpPoint(&single);
        for_each_vbic(&single, [&](InstKnot *, Instance *d, Model *) {
            for (int k = 0; k < kCurrentCouplingCount; ++k) {
                if (!d->activeG[k])
                    continue;
                if (k == kCouplingIccXf || k == kCouplingXfXf) {
                    // The excess-phase node: V(xf) reaches the collector
                    // through 1/(1 + jw Td/3), and the node holds Td to
                    // ground besides.
                    const double a = w * m->tdThird, kk = 1 / (1 + a * a);
                    load_template_complex(d->tmplG[k], kk, -a * kk + (k == kCouplingXfXf ? w * m->tdEff : 0));
                } else if (k == kCouplingThTh) {
                    load_template_complex(d->tmplG[k], d->G[k], w * d->cthS);
                } else {
                    load_template(d->tmplG[k], d->G[k]);
                }
            }
            for (int k = 0; k < kChargeCouplingCount; ++k)
                if (d->activeC[k])
                    load_template_complex(d->tmplC[k], 0, w * d->C[k]);
            load_template_complex(d->tmplCBEO, 0, w * d->cbeoS);
            load_template_complex(d->tmplCBCO, 0, w * d->cbcoS);
        });
        m->acChangeMask = 0;
    }
    return 0;
}

namespace {

const char *VBIC_DcopNames[] = {
    "Ib",         "Ic",          "Ie",          "Is",          "Power",       "Gbe",        "Cbe",
    "Gbc",        "Cbc",         "Gbex",        "Cbex",        "Gbep",        "Cbep",       "Gbcp",
    "Cbcp",       "dIcc_dVbei",  "dIcc_dVbci",  "dIccp_dVbep", "dIccp_dVbcp", "dIccp_dVbci", "dIbc_dVbei",
    "Grbi",       "dIrbi_dVbei", "dIrbi_dVbci", "Grbp",        "dIrbp_dVbep", "dIrbp_dVbci", "Grci",
    "dIrci_dVbci", "dQbe_dVbci", "dQbep_dVbci", "dQbcx_dVbci", "dQbcx_dVrci", "Vbe",        "Vbc",
    "Vce",
};
static_assert(std::size(VBIC_DcopNames) == 36);

void dcopLoadVBIC(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *values)
{
    if (!knot || !instance || level < 1 || level > 4 || !knot->model_data || !instance->instance_data)
        return;
    Model *m = model_of(knot);
    Instance *d = instance_of(instance);
    if (!d->tempRec)
        return;
    double v[kVarCount];
    variables_at(d, x, v);
    Results r;
    EvaluateVBIC(v, &r, d, m, 11);
    Instance s = *d;
    store_small_signal(&s, r);
    const Dual *I = r.I;
    const double Ib = I[kIbe].v + I[kIbex].v + I[kIbc].v + I[kIccp].v + I[kIbep].v;
    const double Ic = r.Itzf.v - r.Itzr.v - I[kIbc].v + I[kIrbp].v;
    const double Ie = r.Itzr.v - r.Itzf.v - I[kIbe].v - I[kIbex].v;
    // The substrate current that closes Kirchhoff's law at the terminals.
    const double Is = -(Ib + Ic + Ie);
    const double VB = x[d->node[kB]], VC = x[d->node[kC]], VE = x[d->node[kE]], VS = x[d->node[kS]];
    const double *o = s.out;
    const double all[36] = {
        Ib, Ic, Ie, Is, Ib * (VB - VE) + Ic * (VC - VE) + Is * (VS - VE), o[19], o[20], o[27], o[28], o[21],
        o[22], o[23], o[24], o[25], o[26], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14],
        o[15], o[16], o[17], o[18], o[29], o[30], o[31], o[32], VB - VE, VB - VC, VC - VE};
    static const int counts[5] = {0, 4, 5, 15, 36};
    for (int k = 0; k < counts[level]; ++k)
        values[k] = all[k];
}

} // namespace

DcopDevDescriptor VBIC_DcopDevDescriptor = {{36, 15, 5, 4}, VBIC_DcopNames, dcopLoadVBIC};

} // namespace devices::vbic
