// The VBIC kind's hooks into the nonlinear kit: initialisation and
// temperature records, junction limiting, the query outputs of the
// operating point, the piecewise-linear regions, the AC stamps of the
// thermal node and the excess-phase network, and the operating-point
// report. The kit's entries over the branch table (vbic.h) are instantiated
// here, once.
#include <cmath>

#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/vbic.h"
#include "devices/devices.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "sparse/sparse.h"

namespace devices::vbic {

// The thermal coupling is the last row of the current table. ac_coupling picks its special cases
// by comparing table indices, so the assertions stop the build if a reordering moves one of them.
constexpr int kCouplingThTh = kCurrentCouplingCount - 1;
static_assert(kCouplingThTh == nonlinear::current_coupling<Kind>(kIth, kDT));
static_assert(kCouplingIccXf == nonlinear::current_coupling<Kind>(kIcc, kVxf));
static_assert(kCouplingXfXf == nonlinear::current_coupling<Kind>(kIxf, kVxf));
static_assert(std::size(kCurrentCouplings) <= kMaxCouplings);
static_assert(std::size(kChargeCouplings) <= kMaxChargeCouplings);

namespace {

// Zero stands for infinity here: Vef = 50 gives 0.02, while Vef = 0 gives 0, so the term
// multiplied by the reciprocal drops out instead of dividing by zero.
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
    // Exactly one of slTF and invItf is nonzero, depending on whether Itf is positive.
    m->slTF = m->Itf > 0 ? 0 : 1;
    m->tdThird = m->Td > 0 ? m->Td / 3 : 0;
    m->tdEff = m->Td > 0 ? m->Td : 0;
}

// N Vt ln(N Vt / (sqrt(2) I)): with N = 1, Vt = 25.85 mV and I = 1e-18 A this is about 0.97 V. The
// guard keeps a zero current out of the division and a zero N out of the logarithm.
double critical_voltage(double N, double Vt, double I)
{
    return I != 0 && N != 0 ? N * Vt * std::log(N * Vt / (1.4142135623730951 * I)) : 0;
}

} // namespace

bool limit_junctions(Instance *d, const Model *m, double *x, int mode)
{
    if (mode == 0 || !(m->rcxGiven || m->reGiven))
        return false;
    // The scales Nei * vt and Nci * vt are those from which InitializeVBICs derived vcritBE and
    // vcritBC, so the two must change together.
    const BipolarJunctions j = {d->node[kBI], d->node[kEI], d->node[kCI], m->pnp ? -1.0 : 1.0, m->reGiven,
                                m->rcxGiven, d->vcritBE, d->vcritBC, m->Nei * d->vt, m->Nci * d->vt};
    if (!limit_bipolar_junctions(j, x, &d->vbeiLast, &d->vbciLast, mode))
        return false;
    if (gCircuit)
        ++gCircuit->LimitingCount;
    return true;
}

// Mode 1 redoes only models with pending changes and modes 2 and 3 redo all of them. Any other
// mode refreshes vtNom alone and leaves changeMask pending.
int InitializeVBICs(ModelKnot *first, int mode, int)
{
    for_each_model<Model>(first, [&](ModelKnot *knot, Model *m) {
        m->vtNom = kBoltzmannOverCharge * m->Tnom;
        const unsigned mask = mode == 1 ? m->changeMask : mode == 2 || mode == 3 ? kMaskAll : 0;
        if (mask == 0)
            return;
        model_constants(m);
        // Freeing the records leaves the tempRec of this model's instances dangling until the loop
        // below assigns new ones, so nothing may read it in between.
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
            // Instances at the same temperature share one record, and only the one that created it
            // pays for the evaluation.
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

// The query outputs by parameter id from the stored conductances and
// capacitances.
void Kind::small_signal(Instance *d, const Results &r)
{
    // Id 5 takes G[0] and id 19 takes G[14], so the order of the coupling table fixes what each
    // query id returns.
    for (int id = 5; id <= 19; ++id)
        d->out[id] = d->G[id - 5];
    // The transfer outputs are those of Itzf - Itzr also with excess phase.
    d->out[5] = r.Itzf.d[kVbei] - r.Itzr.d[kVbei];
    d->out[6] = r.Itzf.d[kVbci] - r.Itzr.d[kVbci];
    // Conductances go to odd ids and capacitances to even ones: k = 0 fills 21 from G[15] and 20
    // from C[0], k = 3 fills 27 from G[18] and 26 from C[3].
    for (int k = 0; k < 4; ++k) {
        d->out[21 + 2 * k] = d->G[15 + k];
        d->out[20 + 2 * k] = d->C[k];
    }
    d->out[27] = d->G[18];
    d->out[28] = d->C[4];
    for (int id = 29; id <= 32; ++id)
        d->out[id] = d->C[id - 24];
}

// A region given on the card holds through pass 1 but is still updated in pass 2. Bit 1 follows
// the base-emitter junction and bit 2 the base-collector one, so both together make region 3.
int Kind::pwl_regions(Instance *d, const Model *m, const double *v, int pass)
{
    if (!(pass == 2 || (pass == 1 && !d->regionGiven)))
        return 0;
    const double Vt = kBoltzmannOverCharge * circuit_temperature();
    const double s = m->pnp ? -1.0 : 1.0;
    int changes = update_junction_region(&d->region, 1, s * v[kVbei], m->Nf * Vt);
    changes += update_junction_region(&d->region, 2, s * v[kVbci], m->Nr * Vt);
    return changes;
}

bool Kind::pwl_conductance(const Instance *d, const Model *m, int i, double *g)
{
    const TempValues *t = d->tempRec ? &d->tempRec->t : nullptr;
    const struct {
        bool given;
        double R;
    } series[] = {{m->rcxGiven, t ? t->Rcx : m->Rcx},
                  {m->rbxGiven, t ? t->Rbx : m->Rbx},
                  {m->reGiven, t ? t->Re : m->Re},
                  {m->rsGiven, t ? t->Rs : m->Rs}};
    if (!series[i].given)
        return false;
    // The floor keeps a zero resistance from dividing. Otherwise scale 2 and R = 50 give 0.04 S.
    const double R = series[i].R;
    *g = d->scale * (R < kLeastSeriesResistance ? kLargestSeriesConductance : 1.0 / R);
    return true;
}

bool Kind::ac_coupling(Instance *d, const Model *m, int k, double w)
{
    if (k == kCouplingIccXf || k == kCouplingXfXf) {
        // The excess-phase node: V(xf) reaches the collector through
        // 1/(1 + jw Td/3), and the node holds Td to ground besides.
        const double a = w * m->tdThird, kk = 1 / (1 + a * a);
        // With w Td/3 = 1, kk is 0.5 and the transfer stamp is 0.5 - 0.5j. The node's own stamp
        // adds w Td = 3, giving 0.5 + 2.5j.
        load_template_complex(d->tmplG[k], kk, -a * kk + (k == kCouplingXfXf ? w * m->tdEff : 0));
        return true;
    }
    if (k == kCouplingThTh) {
        load_template_complex(d->tmplG[k], d->G[k], w * d->cthS);
        return true;
    }
    return false;
}

// The names pair by position with the list in report, so an entry added or moved here must be
// added or moved there too.
const char *const Kind::kReportNames[36] = {
    "Ib",         "Ic",          "Ie",          "Is",          "Power",       "Gbe",        "Cbe",
    "Gbc",        "Cbc",         "Gbex",        "Cbex",        "Gbep",        "Cbep",       "Gbcp",
    "Cbcp",       "dIcc_dVbei",  "dIcc_dVbci",  "dIccp_dVbep", "dIccp_dVbcp", "dIccp_dVbci", "dIbc_dVbei",
    "Grbi",       "dIrbi_dVbei", "dIrbi_dVbci", "Grbp",        "dIrbp_dVbep", "dIrbp_dVbci", "Grci",
    "dIrci_dVbci", "dQbe_dVbci", "dQbep_dVbci", "dQbcx_dVbci", "dQbcx_dVrci", "Vbe",        "Vbc",
    "Vce",
};

void Kind::report(const Instance *d, const Model *, const Results &r, const double *x, double *values)
{
    // The small-signal outputs are computed in a copy, which leaves the instance's stored ones
    // untouched by a report.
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
    // Taking the emitter as the voltage reference does not affect the power, because Is makes the
    // four currents sum to zero.
    const double all[36] = {
        Ib, Ic, Ie, Is, Ib * (VB - VE) + Ic * (VC - VE) + Is * (VS - VE), o[19], o[20], o[27], o[28], o[21],
        o[22], o[23], o[24], o[25], o[26], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14],
        o[15], o[16], o[17], o[18], o[29], o[30], o[31], o[32], VB - VE, VB - VC, VC - VE};
    for (int k = 0; k < 36; ++k)
        values[k] = all[k];
}

} // namespace devices::vbic

ZV_NONLINEAR_ENTRIES(, devices::vbic::Kind);
