// The analysis loads of the bipolar kinds: DC with junction-voltage limiting,
// the Newton-step limiter, the piecewise-linear start, the small-signal load,
// the transient load with excess phase, the operating-limit warnings and the
// operating-point report. The physics comes from EvaluateBJT alone.
#include <cmath>
#include <complex>
#include <iterator>

#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "output/output.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace devices::bjt {

// The coupling names are the tables' positions.
static_assert(kGCEc == nonlinear::current_coupling<KindTraits>(kIc, kVbc));
static_assert(kGBE == nonlinear::current_coupling<KindTraits>(kIb, kVbe));
static_assert(kGGm == nonlinear::current_coupling<KindTraits>(kIc, kVbe));
static_assert(kGBEc == nonlinear::current_coupling<KindTraits>(kIb, kVbc));
static_assert(kGSub == nonlinear::current_coupling<KindTraits>(kIsub, kVsub));
static_assert(kGRc == nonlinear::current_coupling<KindTraits>(kIrc, kVrc));
static_assert(kGRb == nonlinear::current_coupling<KindTraits>(kIbx, kVbb));
static_assert(kGRbBE == nonlinear::current_coupling<KindTraits>(kIbx, kVbe));
static_assert(kGRbBC == nonlinear::current_coupling<KindTraits>(kIbx, kVbc));
static_assert(kGRe == nonlinear::current_coupling<KindTraits>(kIre, kVre));
static_assert(std::size(kCurrentCouplings) == kCurrentCouplingCount);
static_assert(std::size(kChargeCouplings) == kChargeCouplingCount);

int KindTraits::pwl_regions(Instance *b, const Model *m, const double *v, int pass)
{
    if (pass != 2 && b->RegionGiven)
        return 0;
    const double Vtc = gCircuit ? gCircuit->KT_q : 0.025, s = m->pnp() ? -1 : 1;
    int changes = update_junction_region(&b->Region, 1, s * v[kVbe], m->Nf * Vtc);
    changes += update_junction_region(&b->Region, 2, s * v[kVbc], m->Nr * Vtc);
    return changes;
}

// Each junction that conducts is the line of its explosion slope through
// 25 emission voltages; the series resistances follow in the kit's pass.
void KindTraits::pwl_stamps(Instance *b, const Model *m, const double *, double *rhs, double *)
{
    const double Vtc = gCircuit ? gCircuit->KT_q : 0.025, s = m->pnp() ? -1 : 1;
    const TempData *t = b->tempData;
    const int Ci = b->node[kCI], Bi = b->node[kBI], Ei = b->node[kEI];
    double *G = b->G;
    G[kGGm] = G[kGBE] = G[kGCEc] = G[kGBEc] = 0;
    switch (b->Region & 3) {
    case 1: {
        double D = b->Area * t->LinSlopeF, w = s * D * 25 * m->Nf * Vtc;
        G[kGGm] = D;
        G[kGBE] = D * t->InvBfT;
        rhs[Ci] += w;
        rhs[Bi] += w * t->InvBfT;
        rhs[Ei] -= w * (1 + t->InvBfT);
        break;
    }
    case 2: {
        // The emitter takes the line's constant current back, so the
        // three terminal currents sum to zero.
        double D = b->Area * t->LinSlopeR, w = s * D * 25 * m->Nr * Vtc;
        G[kGBEc] = D * t->InvBrT;
        G[kGCEc] = -D * (1 + t->InvBrT);
        rhs[Ci] -= w + w * t->InvBrT;
        rhs[Bi] += w * t->InvBrT;
        rhs[Ei] += w;
        break;
    }
    case 3: {
        double D = b->Area * t->LinSlopeF, wc = s * D * 25 * m->Nr * Vtc, we = s * D * 25 * m->Nf * Vtc;
        G[kGBE] = D;
        G[kGBEc] = D;
        G[kGCEc] = -D;
        rhs[Ci] -= wc;
        rhs[Bi] += wc + we;
        rhs[Ei] -= we;
        break;
    }
    default: break;
    }
    rhs[0] = 0;
    for (int k : {kGCEc, kGBE, kGGm, kGBEc})
        load_template(b->tmplG[k], G[k]);
}

std::complex<double> excess_phase_factor(const Model *m, double w)
{
    if (!m->has(kPtfGiven) || m->Tf == 0 || m->Ptf == 0)
        return 1.0;
    double a = 1 / (m->Tf * m->Ptf * 0.017453292519942955);
    return 3 * a * a / std::complex<double>(3 * a * a - w * w, 3 * a * w);
}

int limit_branch_v(Instance *b, const Model *m, double *x, int mode)
{
    const TempData *t = b->tempData;
    const BipolarJunctions j = {b->node[kBI], b->node[kEI], b->node[kCI], m->pnp() ? -1.0 : 1.0, b->hasRe, b->hasRc,
                                b->VcritBE, b->VcritBC, mode == 2 ? 1 / t->ExpF : 0, mode == 2 ? 1 / t->ExpR : 0};
    return limit_bipolar_junctions(j, x, &b->lastVbe, &b->lastVbc, mode);
}

// Device bypass: when every branch voltage and the currents predicted from
// the stored derivatives moved within the tolerances since the last
// evaluation, that evaluation is reused with its currents and charges carried
// to first order. The derivatives are those the loads stamp, all in circuit
// polarity, so the same first-order terms serve both polarities.
bool bypass(const Instance *b, const Bias &v, const Tran2Data *tran, Result *out)
{
    const double vr = tran->v_reltol, va = tran->v_abstol, ir = tran->i_reltol, ia = tran->i_abstol;
    const Bias &u = b->BiasBypass;
    const double dVbb = v.Vbb - u.Vbb, dVbe = v.Vbe - u.Vbe, dVbc = v.Vbc - u.Vbc, dVsub = v.Vsub - u.Vsub;
    if (!bypass_within(dVbe, v.Vbe, u.Vbe, vr, va) || !bypass_within(dVbc, v.Vbc, u.Vbc, vr, va) ||
        !bypass_within(dVbb, v.Vbb, u.Vbb, vr, va) || !bypass_within(dVsub, v.Vsub, u.Vsub, vr, va))
        return false;
    const Result &p = b->Last;
    const double dIc = p.gm * dVbe + p.dIc_dVbc * dVbc;
    const double dIb = p.Gbe * dVbe + p.dIb_dVbc * dVbc;
    const double dIbx = p.Gb * dVbb + p.dIbx_dVbe * dVbe + p.dIbx_dVbc * dVbc;
    const double dIsub = p.gsub * dVsub;
    if (!bypass_within(dIc, p.Ic + dIc, p.Ic, ir, ia) || !bypass_within(dIb, p.Ib + dIb, p.Ib, ir, ia) ||
        !bypass_within(dIbx, p.Ibx + dIbx, p.Ibx, ir, ia) || !bypass_within(dIsub, p.Isub + dIsub, p.Isub, ir, ia))
        return false;
    *out = p;
    out->Ic += dIc, out->Ib += dIb, out->Ibx += dIbx, out->Isub += dIsub;
    out->Qbe += p.Cbe * dVbe + p.dQbe_dVbc * dVbc;
    out->Qbc += p.Cbc * dVbc;
    out->Qbx += p.Cbcx * (dVbb + dVbc);
    out->Qcs += p.Ccs * dVsub;
    return true;
}

void KindTraits::tran_evaluate(Instance *b, const Model *m, Tran2Data *tran, const double *v, Results *r,
                               int flags, bool)
{
    const Bias bias{v[kVbb], v[kVbe], v[kVbc], v[kVsub]};
    if (b->HasLast && !b->limitedNow && tran_bypass_allowed(tran) && bypass(b, bias, tran, r)) {
        ++tran->bypassed;
        r->gRc = b->gRc;
        r->Irc = b->gRc * v[kVrc];
        r->gRe = b->gRe;
        r->Ire = b->gRe * v[kVre];
        return;
    }
    evaluate(v, r, b, m, flags);
    if (tran->time > 0 && tran->DeviceBypass == 1)
        b->Last = *r, b->BiasBypass = bias, b->HasLast = true;
}

int KindTraits::tran_adjust(Instance *b, const Model *m, Tran2Data *tran, const double *, Results *r,
                            bool integrating)
{
    if (!integrating)
        return 0;
    nonlinear::store_small_signal<KindTraits>(b, *r);
    b->GbTran = r->Gb;
    b->inTimeStep = true;
    Result &e = *r;
    double g = 0;
    e.Ib += tran_integrate(tran, b->tranState + kQbe, e.Qbe, e.Cbe, &g);
    e.Gbe += g;
    e.Isub += tran_integrate(tran, b->tranState + kQcs, e.Qcs, e.Ccs, &g);
    e.gsub += g;
    return excess_phase_current(b->knot, b, m, tran->load_matrix != 0, &e.Ic, &e.dIc_dVbc, &e.gm) ? 0 : 5;
}

void KindTraits::tran_network(Instance *b, const Model *, Tran2Data *tran, const double *, double *, double *,
                              bool load_matrix, int)
{
    if (load_matrix)
        load_template(b->tmplC[kCBEc], tran->coef[1] * b->C[kCBEc]);
}

int BJT_DC_Limiting(ModelKnot *first)
{
    return nonlinear::with_newton_update([&](double *x, double *dx) {
        int limited = 0;
        for_each_bjt(first, [&](InstKnot *, Instance *b, Model *m) {
            double p = m->pnp() ? -1 : 1;
            const TempData *t = b->tempData;
            auto junction = [&](int other, double N, double F) {
                double v = p * (x[b->node[kBI]] - x[other]), dv = p * (dx[b->node[kBI]] - dx[other]), d;
                if (!limited_step(v, dv, 10 * N * b->Vt, F, &d))
                    return;
                write_junction_update(dx, b->node[kBI], other, p * d);
                dx[0] = 0;
                ++limited;
            };
            junction(b->node[kEI], m->Nf, t->FloorF);
            junction(b->node[kCI], m->Nr, t->FloorR);
        });
        return limited;
    });
}

bool KindTraits::ac_coupling(Instance *b, const Model *m, int k, double w)
{
    switch (k) {
    case kGCEc: {
        // The collector current lags by the excess phase: both its couplings
        // load here, weighted by the factor.
        const std::complex<double> X = excess_phase_factor(m, w), gmr = b->G[kGCEc] * X, gm = b->G[kGGm] * X;
        load_template_complex(b->tmplG[kGCEc], gmr.real(), gmr.imag());
        load_template_complex(b->tmplG[kGGm], gm.real(), gm.imag());
        return true;
    }
    case kGGm:
    case kGRbBE:
    case kGRbBC: return true;
    case kGRc: load_template(b->tmplG[kGRc], b->gRc); return true;
    case kGRe: load_template(b->tmplG[kGRe], b->gRe); return true;
    default: return false;
    }
}

namespace {

// The junctions against the model's limits, then the base and collector
// currents and the dissipation (the junctions and the series resistances)
// per unit area.
void warnings(InstKnot *, Instance *b, Model *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->has(kOperatingLimitsGiven))
        return;
    Bias v = bias_at(b, m, x);
    Result r = EvaluateBJT(v, b, m, 1);
    double p = m->pnp() ? -1 : 1;
    double Vbe = p * v.Vbe, Vbc = p * v.Vbc, Vsub = p * v.Vsub;
    double Vce = p * (x[b->node[kC]] - x[b->node[kE]]), Vbb = p * v.Vbb;
    double Vcc = p * (x[b->node[kC]] - x[b->node[kCI]]), Vee = p * (x[b->node[kE]] - x[b->node[kEI]]);
    double A = b->Area;
    if (m->wVsubfwd > 0 && Vsub < -m->wVsubfwd)
        warn("substrate junction is forward biased");
    if (m->wBvsub > 0 && Vsub > m->wBvsub)
        warn("substrate junction is in reverse breakdown");
    if (m->wBvbe > 0 && Vbe < -m->wBvbe)
        warn("base-emitter is in reverse breakdown");
    if (m->wBvbc > 0 && Vbc < -m->wBvbc)
        warn("base-collector is in reverse breakdown");
    if (m->wVbcfwd > 0 && Vbc > m->wVbcfwd)
        warn("base-collector is forward biased");
    if (m->wIbmax > 0 && std::fabs(r.Ib) > m->wIbmax * A)
        warn("maximum base current exceeded");
    if (m->wIcmax > 0 && std::fabs(r.Ic) > m->wIcmax * A)
        warn("maximum collector current exceeded");
    double P = std::fabs(r.Ic * Vce) + std::fabs(r.Ib * Vbe) + std::fabs(r.Isub * Vsub);
    if (b->hasRe)
        P += Vee * Vee * b->gRe;
    if (b->hasRc)
        P += Vcc * Vcc * b->gRc;
    if (b->hasRb)
        P += Vbb * Vbb * r.Gb;
    if (m->wPmax > 0 && P > m->wPmax * A)
        warn("maximum power dissipation exceeded");
}

} // namespace

int StrangeBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<KindTraits, warnings>(first, slots, next_slot, x);
}

const char *const KindTraits::kReportNames[20] = {"Ic",  "Ib",  "Ie",  "Is",  "Power", "BetaDc", "Gm",
                                    "Rpi", "Rmu", "Rx",  "Ro",  "Cpi",   "Cmu",    "Cbx",
                                    "Ccs", "BetaAc", "Ft", "Vbe", "Vbc", "Vce"};

namespace {

double inverse_or_zero(double g) { return g == 0 ? 0 : 1 / g; }

} // namespace

void KindTraits::report(const Instance *b, const Model *, const Results &all_values, const double *x, double *values)
{
    const Result &r = all_values;
    const int *n = b->node;
    double Vbe = x[n[kB]] - x[n[kE]], Vbc = x[n[kB]] - x[n[kC]], Vce = x[n[kC]] - x[n[kE]];
    double Vse = x[b->node[kS]] - x[b->node[kE]];
    double Ib = r.Ib;
    if (std::fabs(Ib) < 1e-20)
        Ib = Ib > 0 ? 1e-20 : -1e-20;
    double Gm = r.gm + r.dIb_dVbc + r.dIc_dVbc;
    double Rpi = inverse_or_zero(r.Gbe);
    double Ctot = std::max(r.Cbe + r.Cbc + r.Cbcx, 1e-20), Gm_floor = std::max(Gm, 1e-20);
    double series = inverse_or_zero(b->gRc) + inverse_or_zero(b->gRe);
    const double all[20] = {
        r.Ic + r.Isub,
        r.Ib,
        -(r.Ic + r.Ib),
        0.0 - r.Isub,
        (r.Ic + r.Isub) * Vce + r.Ib * Vbe - r.Isub * Vse,
        (r.Ic + r.Isub) / Ib,
        Gm,
        Rpi,
        inverse_or_zero(r.dIb_dVbc),
        inverse_or_zero(r.Gb),
        inverse_or_zero(-(r.dIb_dVbc + r.dIc_dVbc)),
        r.Cbe,
        r.Cbc,
        r.Cbcx,
        r.Ccs,
        Gm * Rpi,
        1 / (kTwoPi * (Ctot / Gm_floor + series * (r.Cbc + r.Cbcx))),
        Vbe,
        Vbc,
        Vce,
    };
    for (int k = 0; k < 20; ++k)
        values[k] = all[k];
}

// ---- Transient ------------------------------------------------------------------------------
//
// Four charge states per instance and the excess phase of the collector
// current, the second-order delay (td^2/3) y'' + td y' + y = Ic discretised on
// the variable step over the present and the two previous accepted points.
namespace {

bool has_excess_phase(const Model *m) { return m->Ptf != 0; }

// The recursion's coefficients for the present step h after the accepted
// step h0. The first point after time zero has no previous step of its own:
// it takes h0 = h, so the coefficients stay finite.
void compute_excess_phase_coeffs(Model *m, const Tran2Data *tran)
{
    const double h = tran->step;
    const double h0 = tran->step_hist[1] > 0 ? tran->step_hist[1] : h;
    const double td = m->ExcessTd, e = td / h, f = td / (h0 + h);
    m->ExcessC0 = 1 + e + 0.6666666666666666 * e * f;
    m->ExcessC1 = -e * (1 + 0.6666666666666666 * td / h0);
    m->ExcessC2 = 0.6666666666666666 * (td / h0) * f;
}

} // namespace

// The delay td: Ptf in degrees at the frequency 1/(2 pi Tf).
[[gnu::always_inline]] inline void KindTraits::tran_init(Model *m)
{
    if (has_excess_phase(m))
        m->ExcessTd = m->Ptf * m->Tf * 6.283185307179586 / 360;
}

[[gnu::always_inline]] inline void KindTraits::tran_step(Model *m, const Tran2Data *tran)
{
    if (has_excess_phase(m))
        compute_excess_phase_coeffs(m, tran);
}

// The history moves on only at an accepted point, so a rejected attempt
// leaves it as it was. At time zero every entry is the collector current of
// the operating point.
[[gnu::always_inline]] inline bool KindTraits::tran_accept(const Model *m, const Tran2Data *)
{
    return has_excess_phase(m);
}

[[gnu::always_inline]] inline void KindTraits::tran_accept(Instance *b, const Model *m, const Tran2Data *tran)
{
    double *h = b->excessPhaseHist;
    if (tran->time <= 0) {
        h[0] = h[1] = h[2] = EvaluateBJT(bias_at(b, m, tran->x), b, m, 1).Ic;
    } else if (!b->excessStarted) {
        h[0] = h[1] = h[2];
    } else {
        h[0] = h[1];
        h[1] = h[2];
    }
    b->excessStarted = true;
}

bool excess_phase_current(InstKnot *knot, Instance *b, const Model *m, bool derivatives, double *Ic, double *dIc_dVbc,
                          double *gm)
{
    if (!has_excess_phase(m))
        return true;
    double *h = b->excessPhaseHist;
    // A run that starts from initial conditions has no operating point: the
    // delay starts from the present current.
    if (!b->excessStarted)
        h[0] = h[1] = *Ic;
    const double c0 = m->ExcessC0;
    if (c0 == 0 || !std::isfinite(c0) || !std::isfinite(m->ExcessC1) || !std::isfinite(m->ExcessC2)) {
        PrintErrorMessages(kLevelError, nullptr, tran_get_message(126), instance_path(knot));
        if (gCircuit && gCircuit->ErrorLevel < 5)
            gCircuit->ErrorLevel = 5;
        return false;
    }
    h[2] = (*Ic - m->ExcessC1 * h[1] - m->ExcessC2 * h[0]) / c0;
    *Ic = h[2];
    *dIc_dVbc = derivatives ? *dIc_dVbc / c0 : 0;
    *gm = derivatives ? *gm / c0 : 0;
    return true;
}

} // namespace devices::bjt

ZV_NONLINEAR_ENTRIES(, devices::bjt::KindTraits);
ZV_NONLINEAR_RUN_ENTRIES(, devices::bjt::KindTraits);
