// The analysis loads of the MOS9 kind: DC, AC, transient with device
// bypass and the safe-operating-area warnings, each stamping from
// EvaluateMOS9 through the instance's element groups summed per element of
// the four terminals; and the kind's operating-point report for the
// nonlinear kit, whose entries give the operating point, harmonic balance
// and the sideband system over the branch table (mos9.h).
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/mos9.h"
#include "devices/junction/junction.h"
#include "sparse/sparse.h"
#include "tran/tran.h"

namespace devices::mos9 {

void store_small_signal(Instance *d, const Point &p)
{
    std::memcpy(d->dI, p.G, sizeof d->dI);
    std::memcpy(d->dQ, p.C, sizeof d->dQ);
    d->Qg = p.Qg;
    d->Qd = p.Qd;
    d->Qb = p.Qb;
    d->Gbd = p.gbd;
    d->Gbs = p.gbs;
    d->Capbd = p.Cbd;
    d->Capbs = p.Cbs;
}

namespace {

const int kRows[3] = {kRowD, kRowB, kRowS};

// The currents and conductances of a Point, all a DC load reads (its first
// members, before the charges).
constexpr size_t kCurrentsSize = offsetof(Point, Qg);

// The evaluation of a DC Newton iterate, kept for the rest of the solve:
// within one solve only the node voltages change what it yields, and an
// instance whose voltages come back bit for bit the same is not evaluated
// again.
void evaluate_in_solve(Instance *d, const Model *m, const double *x, int mode, Point *p)
{
    const double V[4] = {voltage(x, d->drain), voltage(x, d->gate), voltage(x, d->source), voltage(x, d->bulk)};
    const unsigned long long epoch = load_context()->repeat_epoch;
    if (epoch != 0 && d->repeatEpoch == epoch && (d->repeatMode & mode) == mode &&
        std::memcmp(V, d->repeatV, sizeof V) == 0) {
        std::memcpy(static_cast<void *>(p), &d->repeat, kCurrentsSize);
        return;
    }
    EvaluateMOS9(V[0], V[1], V[2], V[3], p, d, m, mode);
    if (epoch != 0) {
        d->repeatEpoch = epoch;
        d->repeatMode = mode;
        std::memcpy(d->repeatV, V, sizeof V);
        std::memcpy(static_cast<void *>(&d->repeat), p, kCurrentsSize);
    }
}

// The channel and junction currents into the right-hand side and the
// current scale; the terminal currents kept for the terminal queries.
void stamp_currents(Instance *d, const Point &p, double *rhs, double *scale)
{
    d->IdDC = p.Id - p.Ibd;
    d->IsDC = p.Is - p.Ibs;
    d->IbDC = p.Ib + p.Ibd + p.Ibs;
    rhs[d->drain] -= d->IdDC;
    rhs[d->source] -= d->IsDC;
    rhs[d->bulk] -= d->IbDC;
    scale[d->drain] += std::fabs(p.Id) + std::fabs(p.Ibd);
    scale[d->source] += std::fabs(p.Is) + std::fabs(p.Ibs);
    scale[d->bulk] += std::fabs(p.Ib) + std::fabs(p.Ibd) + std::fabs(p.Ibs);
    rhs[0] = scale[0] = 0;
}

// The stamps of derivative rows by (Vds, Vgs, Vsb), one per terminal
// (drain, gate, source, bulk), and of the two junction admittances, summed
// per element of the four terminals: most of the 44 entries of the element
// groups fall on the same few elements.
struct TerminalStamps {
    double J[4][4] = {};
    void row(int terminal, const double *g, double scale = 1.0)
    {
        double *r = J[terminal];
        r[0] += scale * g[kDS];
        r[1] += scale * g[kGS];
        r[2] -= scale * (g[kDS] + g[kGS] - g[kSB]);
        r[3] -= scale * g[kSB];
    }
    void admittance(int a, int b, double y)
    {
        J[a][a] += y;
        J[b][b] += y;
        J[a][b] -= y;
        J[b][a] -= y;
    }
};
enum Terminal { kTermD = 0, kTermG = 1, kTermS = 2, kTermB = 3 };

void add_real_stamps(const Instance *d, const TerminalStamps &t)
{
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            if (t.J[r][k] != 0.0)
                add_real(d->Inner[r][k], t.J[r][k]);
}

void stamp_conductances(const Instance *d, const Point &p)
{
    TerminalStamps t;
    t.row(kTermD, p.G[kRowD]);
    t.row(kTermS, p.G[kRowS]);
    t.row(kTermB, p.G[kRowB]);
    t.admittance(kTermB, kTermS, p.gbs);
    t.admittance(kTermB, kTermD, p.gbd);
    add_real_stamps(d, t);
}

} // namespace

int DC_LoadMOS9s(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int *marks = load_context()->nonlinear_marks;
        // One point for all instances: a DC evaluation writes every current and
        // conductance, and the load reads nothing else.
        Point p;
        for_each_mos9(first, [&](InstKnot *, Model *m, Instance *d) {
            evaluate_in_solve(d, m, x, load_matrix ? 3 : 1, &p);
            stamp_currents(d, p, rhs, scale);
            junction_mark_nonlinear(marks, d->drain, d->source);
            junction_mark_nonlinear(marks, d->bulk, d->gate);
            if (load_matrix) {
                stamp_conductances(d, p);
                std::memcpy(d->dI, p.G, sizeof d->dI);
                d->Gbd = p.gbd;
                d->Gbs = p.gbs;
            }
        });
        return 0;
    });
}

int AC_LoadMOS9s(ModelKnot *first)
{
    const double w = device_omega();
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        Model *m = knot->model_data ? static_cast<Model *>(knot->model_data) : nullptr;
        if (!m)
            continue;
        ModelKnot single = *knot;
        single.next = nullptr;
        if (m->sinceAC & 4)
            nonlinear::op_point<Kind>(&single);
        for_each_mos9(&single, [&](InstKnot *, Model *, Instance *d) {
            TerminalStamps re, im;
            re.row(kTermD, d->dI[kRowD]);
            re.row(kTermS, d->dI[kRowS]);
            re.row(kTermB, d->dI[kRowB]);
            re.admittance(kTermB, kTermS, d->Gbs);
            re.admittance(kTermB, kTermD, d->Gbd);
            im.row(kTermD, d->dQ[kRowD], w);
            im.row(kTermS, d->dQ[kRowS], w);
            im.row(kTermB, d->dQ[kRowB], w);
            im.row(kTermG, d->dQ[kRowG], w);
            im.admittance(kTermB, kTermS, w * d->Capbs);
            im.admittance(kTermB, kTermD, w * d->Capbd);
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    if (re.J[r][k] != 0.0 || im.J[r][k] != 0.0)
                        add_complex(d->Inner[r][k], re.J[r][k], im.J[r][k]);
        });
        m->sinceAC = 0;
    }
    return 0;
}

// ---- Operating-point report ----------------------------------------------------------------

const char *const Kind::kReportNames[29] = {
    "Id",     "Ig",     "Is",     "Ib",     "Power",  "Gid_ds", "Gid_gs", "Gid_sb", "Gib_ds", "Gib_gs",
    "Gib_sb", "Gis_ds", "Gis_gs", "Gis_sb", "Cg_ds",  "Cg_gs",  "Cg_sb",  "Cb_ds",  "Cb_gs",  "Cb_sb",
    "Cs_ds",  "Cs_gs",  "Cs_sb",  "Cd_ds",  "Cd_gs",  "Cd_sb",  "Vgs",    "Vds",    "Vbs",
};

void Kind::report(const Instance *d, const Model *, const Results &p, const double *x, double *values)
{
    const double Vd = voltage(x, d->drain), Vg = voltage(x, d->gate), Vs = voltage(x, d->source),
                 Vb = voltage(x, d->bulk);
    const double Id = p.Id - p.Ibd, Is = p.Is - p.Ibs, Ib = p.Ib + p.Ibd + p.Ibs;
    double all[29] = {Id, 0.0, Is, Ib, Id * (Vd - Vs) + Ib * (Vb - Vs)};
    int n = 5;
    for (int r : kRows)
        for (int k = 0; k < 3; ++k)
            all[n++] = p.G[r][k];
    for (int r : {kRowG, kRowB, kRowS, kRowD})
        for (int k = 0; k < 3; ++k)
            all[n++] = p.C[r][k];
    all[n++] = Vg - Vs;
    all[n++] = Vd - Vs;
    all[n++] = Vb - Vs;
    for (int k = 0; k < 29; ++k)
        values[k] = all[k];
}

// ---- Transient -----------------------------------------------------------------------------

namespace {

int tran2_setup_mos9s(ModelKnot *first, Tran2Data *tran)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *, Instance *d) {
        d->tranState = tran->n_charge_states;
        tran->n_charge_states += 4;
        d->hasLast = false;
    });
    return 0;
}

// Device bypass: the four voltage differences and the five currents
// predicted from the stored conductances all moved within the transient's
// tolerances since the last evaluation. Then the stored point is carried to
// first order in the voltage changes.
bool bypass(const Instance *d, double Vbd, double Vbs, double Vgs, const Tran2Data &tran, Point *out)
{
    const Point &l = d->last;
    const double Vds = Vbs - Vbd, lastVds = d->lastVbs - d->lastVbd;
    const double dVds = Vds - lastVds, dVbd = Vbd - d->lastVbd, dVbs = Vbs - d->lastVbs, dVgs = Vgs - d->lastVgs;
    const double vr = tran.v_reltol, va = tran.v_abstol;
    if (!bypass_within(dVds, Vds, lastVds, vr, va) || !bypass_within(dVbd, Vbd, d->lastVbd, vr, va) ||
        !bypass_within(dVbs, Vbs, d->lastVbs, vr, va) || !bypass_within(dVgs, Vgs, d->lastVgs, vr, va))
        return false;
    auto change = [&](const double *g) { return dVgs * g[kGS] + dVds * g[kDS] - dVbs * g[kSB]; };
    const double dId = change(l.G[kRowD]), dIbd = dVbd * l.gbd, dIbs = dVbs * l.gbs, dIs = change(l.G[kRowS]),
                 dIb = change(l.G[kRowB]);
    const double ir = tran.i_reltol, ia = tran.i_abstol;
    if (!bypass_within(dId, l.Id + dId, l.Id, ir, ia) || !bypass_within(dIbd, l.Ibd + dIbd, l.Ibd, ir, ia) ||
        !bypass_within(dIbs, l.Ibs + dIbs, l.Ibs, ir, ia) || !bypass_within(dIs, l.Is + dIs, l.Is, ir, ia) ||
        !bypass_within(dIb, l.Ib + dIb, l.Ib, ir, ia))
        return false;
    *out = l;
    out->Id += dId;
    out->Ibd += dIbd;
    out->Ibs += dIbs;
    out->Is += dIs;
    out->Ib += dIb;
    out->Qbd += dVbd * l.Cbd;
    out->Qbs += dVbs * l.Cbs;
    out->Qd += change(l.C[kRowD]);
    out->Qb += change(l.C[kRowB]);
    out->Qs += change(l.C[kRowS]);
    out->Qg = -(out->Qd + out->Qb + out->Qs);
    return true;
}

int tran2_load_mos9s(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0;
    const bool charges = tran->time > 0;
    const bool bypass_on = tran_bypass_allowed(tran);
    const double coef = tran->coef[1];
    const int mode = J ? (charges ? 15 : 3) : (charges ? 13 : 1);
    for_each_mos9(first, [&](InstKnot *, Model *m, Instance *d) {
        const double Vd = voltage(x, d->drain), Vg = voltage(x, d->gate), Vs = voltage(x, d->source),
                     Vb = voltage(x, d->bulk);
        const double Vbd = Vb - Vd, Vbs = Vb - Vs, Vgs = Vg - Vs;
        Point p;
        if (bypass_on && d->hasLast && bypass(d, Vbd, Vbs, Vgs, *tran, &p)) {
            ++tran->bypassed;
        } else {
            EvaluateMOS9(Vd, Vg, Vs, Vb, &p, d, m, mode);
            if (charges && tran->DeviceBypass == 1) {
                d->last = p;
                d->lastVbd = Vbd;
                d->lastVbs = Vbs;
                d->lastVgs = Vgs;
                d->hasLast = true;
            }
        }
        stamp_currents(d, p, rhs, scale);
        if (!charges) {
            if (J)
                stamp_conductances(d, p);
            return;
        }
        // The junction charges fold into the terminal charges.
        const double q[4] = {p.Qg, p.Qb + p.Qbs + p.Qbd, p.Qd - p.Qbd, p.Qs - p.Qbs};
        const int nodes[4] = {d->gate, d->bulk, d->drain, d->source};
        for (int k = 0; k < 4; ++k) {
            double g = 0;
            add_dc_current(rhs, scale, nodes[k], 0, tran_integrate(tran, d->tranState + k, q[k], 0, &g));
        }
        rhs[0] = scale[0] = 0;
        if (J) {
            // The conductances and the integration coefficient times the
            // capacitances, in one sum per element.
            TerminalStamps t;
            t.row(kTermD, p.G[kRowD]);
            t.row(kTermS, p.G[kRowS]);
            t.row(kTermB, p.G[kRowB]);
            t.row(kTermD, p.C[kRowD], coef);
            t.row(kTermS, p.C[kRowS], coef);
            t.row(kTermB, p.C[kRowB], coef);
            t.row(kTermG, p.C[kRowG], coef);
            t.admittance(kTermB, kTermS, p.gbs + coef * p.Cbs);
            t.admittance(kTermB, kTermD, p.gbd + coef * p.Cbd);
            add_real_stamps(d, t);
        }
    });
    return 0;
}

} // namespace

TranDescriptor MOS9TranDescriptor = {.state_count = 4, .SetUp = tran2_setup_mos9s, .Load = tran2_load_mos9s};

// ---- Safe operating area -------------------------------------------------------------------

int StrangeMOS9_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || !x)
        return 0;
    compact::AreaReport report{kKindName, slots, next_slot};
    for_each_mos9(first, [&](InstKnot *instance, Model *m, Instance *d) {
        if (!m->limitsGiven || report.full())
            return;
        const double s = m->sign;
        const double Vd = voltage(x, d->drain), Vg = voltage(x, d->gate), Vs = voltage(x, d->source),
                     Vb = voltage(x, d->bulk);
        const double Vgs = s * (Vg - Vs), Vgd = s * (Vg - Vd), Vds = s * (Vd - Vs), Vbs = s * (Vb - Vs),
                     Vbd = s * (Vb - Vd);
        auto warn = [&](const char *condition) { report.warn(instance, condition); };
        if (m->wBvg > 0 && (compact::beyond(std::fabs(Vgs), m->wBvg) || compact::beyond(std::fabs(Vgd), m->wBvg)))
            warn("gate oxide breakdown");
        if (m->wVsubfwd > 0 && (compact::beyond(Vbs, m->wVsubfwd) || compact::beyond(Vbd, m->wVsubfwd)))
            warn("substrate junction is forward biased");
        if (m->wBvsub > 0 && (compact::beyond(-Vbs, m->wBvsub) || compact::beyond(-Vbd, m->wBvsub)))
            warn("substrate junction is in reverse breakdown");
        if (m->wBvds > 0 && compact::beyond(std::fabs(Vds), m->wBvds))
            warn("drain-source breakdown");
        if (m->wIdsmax > 0 || m->wPmax > 0) {
            Point p;
            EvaluateMOS9(Vd, Vg, Vs, Vb, &p, d, m, 1);
            const double P = std::fabs(p.Id * Vds) + std::fabs(p.Ibd * Vbd) + std::fabs(p.Ibs * Vbs);
            // Both limits are per metre of drawn width.
            if (m->wIdsmax > 0 && compact::beyond(std::fabs(p.Id), m->wIdsmax * d->W))
                warn("maximum drain-source current exceeded");
            if (m->wPmax > 0 && compact::beyond(P, m->wPmax * d->W))
                warn("maximum power dissipation exceeded");
        }
    });
    return report.stored;
}

} // namespace devices::mos9
