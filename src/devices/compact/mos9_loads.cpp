// What of the MOS9 kind's loads is its own beside the nonlinear kit's
// entries over its branch table (mos9.h): the operating-point report, the
// transient device bypass and the safe-operating-area warnings.
#include <cmath>

#include "devices/compact/compact.h"
#include "devices/compact/mos9.h"
#include "devices/junction/junction.h"
#include "tran/tran.h"

namespace devices::mos9 {

namespace {

const int kRows[3] = {kRowD, kRowB, kRowS};

} // namespace

// ---- Operating-point report ----------------------------------------------------------------

const char *const Kind::kReportNames[29] = {
    "Id",     "Ig",     "Is",     "Ib",     "Power",  "Gid_ds", "Gid_gs", "Gid_sb", "Gib_ds", "Gib_gs",
    "Gib_sb", "Gis_ds", "Gis_gs", "Gis_sb", "Cg_ds",  "Cg_gs",  "Cg_sb",  "Cb_ds",  "Cb_gs",  "Cb_sb",
    "Cs_ds",  "Cs_gs",  "Cs_sb",  "Cd_ds",  "Cd_gs",  "Cd_sb",  "Vgs",    "Vds",    "Vbs",
};

void Kind::report(const Instance *d, const Model *, const Results &p, const double *x, double *values)
{
    const double Vd = voltage(x, d->node[kD]), Vg = voltage(x, d->node[kG]), Vs = voltage(x, d->node[kS]),
                 Vb = voltage(x, d->node[kB]);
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

} // namespace

// The transient evaluation: the bypassed point where it applies, else a
// new evaluation, kept for the next bypass from the first time step on.
void Kind::tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *p, int flags, bool)
{
    const double Vbd = v[kVb] - v[kVd], Vbs = v[kVb] - v[kVs], Vgs = v[kVg] - v[kVs];
    if (tran_bypass_allowed(tran) && d->hasLast && bypass(d, Vbd, Vbs, Vgs, *tran, p)) {
        ++tran->bypassed;
        return;
    }
    EvaluateMOS9(v[kVd], v[kVg], v[kVs], v[kVb], p, d, m, flags);
    if (tran->time > 0 && tran->DeviceBypass == 1) {
        d->last = *p;
        d->lastVbd = Vbd;
        d->lastVbs = Vbs;
        d->lastVgs = Vgs;
        d->hasLast = true;
    }
}

// ---- Safe operating area -------------------------------------------------------------------

namespace {

// The gate oxide, the substrate junctions and the drain-source path against
// the model's limits, then the drain current and the dissipation of the
// channel and the junctions, both per metre of drawn width.
void warnings(InstKnot *, Instance *d, Model *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->limitsGiven)
        return;
    const double s = m->sign;
    const double Vd = voltage(x, d->node[kD]), Vg = voltage(x, d->node[kG]), Vs = voltage(x, d->node[kS]),
                 Vb = voltage(x, d->node[kB]);
    const double Vgs = s * (Vg - Vs), Vgd = s * (Vg - Vd), Vds = s * (Vd - Vs), Vbs = s * (Vb - Vs),
                 Vbd = s * (Vb - Vd);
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
        if (m->wIdsmax > 0 && compact::beyond(std::fabs(p.Id), m->wIdsmax * d->W))
            warn("maximum drain-source current exceeded");
        if (m->wPmax > 0 && compact::beyond(P, m->wPmax * d->W))
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

int StrangeMOS9_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<Kind, warnings>(first, slots, next_slot, x);
}

} // namespace devices::mos9
