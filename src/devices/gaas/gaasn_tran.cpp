// The GaAs MESFET in the time domain: the gate charges (or the Statz
// capacitances) integrated through the charging low-passes of Rgs and Rgd,
// the drain-source capacitance and dispersion branch, the transit delay of
// the drain current (first order, or the second-order Bessel filter), and
// the series R-L branches, on the DC load's branch equation. The channel's
// control takes Vcf and Bgf as DC does (their real parts), so a transient
// starts at the DC operating point; what they have beyond that (an
// imaginary part, a dependence on freq) has no time-domain form here and
// is reported once per instance.
#include <cmath>
#include <complex>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/nonlinear_transient.h"
#include "tran/tran.h"

namespace gaasn {

namespace {

bool uses_bessel(const GaAsN_ModelData *m) { return m->Taumdl && m->Tau != 0 && m->A5 == 0; }
bool uses_first_order(const GaAsN_ModelData *m) { return (m->Tau != 0 || m->A5 != 0) && !uses_bessel(m); }
bool rgs_lowpass(const GaAsN_ModelData *m) { return !m->Vgr && m->Rgs != 0 && (m->Cgs != 0 || m->Gscap == 4); }
bool rgd_lowpass(const GaAsN_ModelData *m) { return !m->Vgr && m->Rgd != 0 && (m->Cgd != 0 || m->Gdcap == 4); }

// True when Vcf or Bgf is more than the real constant the transient takes.
bool factors_beyond_dc(InstKnot *instance, GaAsN_ModelData *m)
{
    const bool imaginary = (m->VcfGiven && m->Vcf.imag() != 0) || (m->BgfGiven && m->Bgf.imag() != 0);
    return imaginary || ((m->VcfGiven || m->BgfGiven) && model_follows_frequency(instance->model, m));
}

} // namespace

// The kit took the charge states (the gate charges, Cds and, without Rc,
// Crf); the rate slots of the Statz capacitances and of the delay's control
// voltages and the recursive-convolution slots follow.
void Kind::tran_set_up(InstKnot *instance, GaAsN_InstData *d, GaAsN_ModelData *m, Tran2Data *tran)
{
    if (factors_beyond_dc(instance, m))
        PrintErrorMessages(kLevelWarning, instance_path(instance),
                           "    The transient takes `Vcf' and `Bgf' at their DC values (real parts %g and "
                           "%g); their imaginary parts and frequency dependence are left out.\n",
                           m->Vcf.real(), m->BgfGiven ? m->Bgf.real() : 0.0);
    d->DvCaps = d->DvDelay = -1;
    if (m->Gscap == 5)
        d->DvCaps = tran->n_v_states, tran->n_v_states += 2;
    if (uses_first_order(m))
        d->DvDelay = tran->n_v_states, tran->n_v_states += 2;
    auto slot = [&](bool present) { return present ? tran->n_rc_states++ : -1; };
    d->RcRgs = slot(rgs_lowpass(m));
    d->RcRgd = slot(rgd_lowpass(m));
    d->RcCrf = slot(m->Crf != 0 && m->Rc != 0);
    d->RcRd = slot(d->HasRd && m->Ld != 0);
    d->RcRs = slot(d->HasRs && m->Ls != 0);
    d->RcRg = slot(d->HasRg && m->Lg != 0);
}

// The Bessel coefficients of 1/(1 + s tau + (s tau)^2/3) for the present
// step h after the previous step p (the first step after time zero takes
// p = h). After a rejection h is the shorter retry and p still the last
// accepted step.
[[gnu::always_inline]] inline bool Kind::tran_step(GaAsN_ModelData *m, const Tran2Data *tran)
{
    if (!uses_bessel(m))
        return false;
    const double h = tran->step_hist[0], p = tran->step_hist[1] > 0 ? tran->step_hist[1] : h;
    const double tau = m->Tau, dd = (2.0 / 3.0) * tau / (p + h);
    m->DelayA2 = dd * tau / p;
    m->DelayA0 = 1 + tau / h + dd * tau / h;
    m->DelayA1 = -tau / h - (2.0 / 3.0) * (tau / h) * (tau / p);
    return true;
}

// Each instance's history moves on at an accepted point, its last load's
// output y(n) becoming y(n-1): the set-up of a time point runs again at
// every attempt, and a shift there would take a rejected attempt's current
// for the previous point's. At time zero the load has set all three to the
// operating point's current, so the shift there changes nothing.
[[gnu::always_inline]] inline bool Kind::tran_accept(const GaAsN_ModelData *m, const Tran2Data *)
{
    return uses_bessel(m);
}

[[gnu::always_inline]] inline void Kind::tran_accept(GaAsN_InstData *d, const GaAsN_ModelData *, const Tran2Data *)
{
    double *y = d->DelayHist;
    y[2] = y[1];
    y[1] = y[0];
}

namespace {

using branches::TranBias;

// The evaluation voltages (TranBias) of the solution.
TranBias transient_voltages(const GaAsN_InstData *d, const GaAsN_ModelData *m, const double *x, Tran2Data *tran)
{
    TranBias t;
    const double Vg = voltage(x, d->node[Node::GatePrime]);
    GaAsN_Bias &b = t.bias;
    b.Ids = voltage(x, d->node[Node::Branch]);
    b.Vgs = b.Vgsc = Vg - voltage(x, d->node[Node::SourcePrime]);
    b.Vgd = b.Vgdc = Vg - voltage(x, d->node[Node::DrainPrime]);
    b.AbsVds = std::fabs(b.Vgs - b.Vgd);
    auto lowpass = [&](int slot, double R, double C0, double v, double *out, double *k) {
        if (slot < 0)
            return;
        if (tran->time > 0)
            *out = tran_recconvolve_inverse_of_a_plus_bs(k, tran, slot, 1.0, R * C0, v);
        else
            tran_save_recconvolve_values(tran, slot, v, v);
    };
    lowpass(d->RcRgs, m->Rgs, d->CgsT, b.Vgs, &b.Vgsc, &t.kG);
    lowpass(d->RcRgd, m->Rgd, d->CgdT, b.Vgd, &b.Vgdc, &t.kD);
    t.reverse = (m->PType ? -1.0 : 1.0) * (b.Vgs - b.Vgd) < 0;
    b.Vgc = control_voltage(m, b.Vgsc, b.Vgdc, b.Vgs - b.Vgd);
    return t;
}

// The charges of one instance at a time step into the right-hand side and
// the matrix.
void load_charges(GaAsN_InstData *d, const GaAsN_ModelData *m, const TranBias &t, const GaAsN_EvalData &e,
                  double *rhs, double *scale, bool matrix, Tran2Data *tran)
{
    const double alpha = tran->coef[1], A = d->Area;
    const int gp = d->node[Node::GatePrime], sp = d->node[Node::SourcePrime], dp = d->node[Node::DrainPrime];
    if (m->Gscap == 5 && d->DvCaps >= 0) {
        const double vgs = tran_get_dvdt(tran, d->DvCaps, t.bias.Vgsc);
        const double vgd = tran_get_dvdt(tran, d->DvCaps + 1, t.bias.Vgdc);
        if (tran->v_capacitance) {
            tran->v_capacitance[d->DvCaps] = e.dQgs_dVgsc;
            tran->v_capacitance[d->DvCaps + 1] = e.dQgd_dVgdc;
        }
        add_dc_current(rhs, scale, gp, sp, e.dQgs_dVgsc * vgs);
        add_dc_current(rhs, scale, gp, dp, e.dQgd_dVgdc * vgd);
        if (matrix) {
            load_template(d->tmplG[Slope::Gs], vgs * e.dCgs_dVgs + t.kG * alpha * e.dQgs_dVgsc);
            load_template(d->tmplG[Slope::Gd], vgd * e.dCgd_dVgd + t.kD * alpha * e.dQgd_dVgdc);
            if (d->HasGsByVgd)
                load_template(d->tmplG[Slope::GsByVgd], vgs * e.dCgs_dVgd);
            if (d->HasGdByVgs)
                load_template(d->tmplG[Slope::GdByVgs], vgd * e.dCgd_dVgs);
        }
    } else {
        // The linear capacitors scale with the device as every other part.
        if (m->Cgs != 0 || m->Gscap == 4) {
            const bool linear = m->Gscap == 0 || m->Gscap == 1;
            const double Q = linear ? d->CgsT * A * t.bias.Vgsc : e.Qgs, C = linear ? d->CgsT * A : e.dQgs_dVgsc;
            double geq = 0;
            add_dc_current(rhs, scale, gp, sp, tran_integrate(tran, d->tranState, Q, C, &geq));
            if (matrix) {
                load_template(d->tmplG[Slope::Gs], t.kG * geq);
                if (m->GsCapNonlinear && d->HasGsByVgd)
                    load_template(d->tmplG[Slope::GsByVgd], t.kD * alpha * e.dQgs_dVgdc);
            }
        }
        if (m->Cgd != 0 || m->Gdcap == 4) {
            const bool linear = m->Gdcap == 0 || m->Gdcap == 1;
            const double Q = linear ? d->CgdT * A * t.bias.Vgdc : e.Qgd, C = linear ? d->CgdT * A : e.dQgd_dVgdc;
            double geq = 0;
            add_dc_current(rhs, scale, gp, dp, tran_integrate(tran, d->tranState + 1, Q, C, &geq));
            if (matrix) {
                load_template(d->tmplG[Slope::Gd], t.kD * geq);
                if (m->GdCapNonlinear && d->HasGdByVgs)
                    load_template(d->tmplG[Slope::GdByVgs], t.kG * alpha * e.dQgd_dVgsc);
            }
        }
    }
    const double Vds = t.bias.Vgs - t.bias.Vgd;
    if (m->Cds != 0) {
        double geq = 0;
        add_dc_current(rhs, scale, dp, sp, tran_integrate(tran, d->tranState + 2, m->Cds * A * Vds, m->Cds * A, &geq));
        if (matrix)
            load_template(d->DsElems, geq);
    }
    if (m->Crf != 0 && m->Rc == 0) {
        double geq = 0;
        add_dc_current(rhs, scale, dp, sp, tran_integrate(tran, d->tranState + 3, m->Crf * A * Vds, m->Crf * A, &geq));
        if (matrix)
            load_template(d->DsElems, geq);
    } else if (m->Crf != 0 && d->RcCrf >= 0) {
        // Rc in series with Crf: the current (Vds - y)/Rc with y the
        // capacitor's voltage, Vds low-passed by 1/(1 + s Rc Crf).
        double slope = 0;
        const double y = tran_recconvolve_inverse_of_a_plus_bs(&slope, tran, d->RcCrf, 1.0, m->Rc * m->Crf, Vds);
        add_dc_current(rhs, scale, dp, sp, A * (Vds - y) / m->Rc);
        if (matrix)
            load_template(d->DsElems, A * (1 - slope) / m->Rc);
    }
}

// The first-order transit delay: Ids(t - tau) ~ Ids - tau g v', with
// tau = Tau + A5 |Vds| and v' the rate of the active control voltage.
void first_order_delay(GaAsN_InstData *d, GaAsN_ModelData *m, const TranBias &t, GaAsN_EvalData *e,
                       Tran2Data *tran)
{
    const double vs = tran_get_dvdt(tran, d->DvDelay, t.bias.Vgsc);
    const double vd = tran_get_dvdt(tran, d->DvDelay + 1, t.bias.Vgdc);
    // The rate of the control's gate part (Re Vcf times the charge
    // voltage's); the backgate part follows the drain and is not delayed,
    // as in AC.
    const double v = (t.reverse ? vd : vs) * m->Vcf.real();
    const double Vds = t.bias.Vgs - t.bias.Vgd, tau = m->Tau + m->A5 * std::fabs(Vds);
    // The slopes of g and Gds in the control voltage, by a raised control.
    GaAsN_Bias raised = t.bias;
    const double delta = std::max(std::fabs(raised.Vgc) * 9.4e-8, 9.4e-8);
    raised.Vgc += delta;
    GaAsN_EvalData up{};
    EvaluateGaAsN(raised, &up, d, m, kWantConductances);
    double &g = t.reverse ? e->Gmr : e->Gm;
    const double g_up = t.reverse ? up.Gmr : up.Gm;
    const double dg = (g_up - g) / delta, dGds = (up.Gds - e->Gds) / delta;
    const double alpha = tran_get_dvdotdv(tran), g0 = g;
    e->Ids -= tau * g0 * v;
    g = (1 - tau * alpha) * g0 - dg * tau * v;
    e->dIds_dVgb -= dg * tau * v;
    e->Gds -= v * g0 * m->A5 * (Vds < 0 ? -1.0 : 1.0) + dGds * tau * v;
}

// The Bessel delay of the drain current; at the first point its history
// starts at the present current.
void bessel_delay(GaAsN_InstData *d, const GaAsN_ModelData *m, GaAsN_EvalData *e, Tran2Data *tran)
{
    double *y = d->DelayHist;
    if (tran->time <= 0) {
        y[0] = y[1] = y[2] = e->Ids;
        return;
    }
    if (m->DelayA0 == 0)
        return;
    y[0] = (e->Ids - m->DelayA1 * y[1] - m->DelayA2 * y[2]) / m->DelayA0;
    e->Ids = y[0];
    // Every slope of the filtered current is the filter's share of its input's.
    e->Gm /= m->DelayA0;
    e->Gmr /= m->DelayA0;
    e->Gds /= m->DelayA0;
    e->dIds_dVgb /= m->DelayA0;
}

} // namespace

// The evaluation at the transient voltages of the solution (the charge
// voltages behind their charging low-passes), the transit delay of the
// drain current on it, and the record the kit stamps: the gate currents,
// the branch and its equation with the delayed current, the series
// resistors' currents (the kit convolves their inductances).
void Kind::tran_evaluate(GaAsN_InstData *d, GaAsN_ModelData *m, Tran2Data *tran, const double *v, Results *r,
                         int flags, bool)
{
    using namespace branches;
    const double *x = tran->x;
    const bool time_step = tran->time > 0;
    r->tran = transient_voltages(d, m, x, tran);
    const TranBias &t = r->tran;
    int request = kWantCurrents | (flags & nonlinear::kWantSlopes ? kWantConductances : 0);
    if (time_step)
        request |= kWantCharges | kWantCapacitances | kWantCapDerivatives;
    GaAsN_EvalData &e = r->e;
    e = {};
    EvaluateGaAsN(t.bias, &e, d, m, request);
    const double xb = voltage(x, d->node[Node::Branch]);
    r->xb = xb;
    if (!time_step && m->Crf != 0 && d->RcCrf >= 0) {
        const double Vds = t.bias.Vgs - t.bias.Vgd;
        tran_save_recconvolve_values(tran, d->RcCrf, Vds, Vds);
    }
    take_gate(e, r);
    r->I[kIxb] = xb;
    auto &g = r->dI;
    g[kIxb][kIb] = 1.0;
    g[kEquation][kIb] = -1.0;
    if (uses_bessel(m))
        bessel_delay(d, m, &e, tran);
    else if (time_step && uses_first_order(m) && d->DvDelay >= 0)
        first_order_delay(d, m, t, &e, tran);
    r->I[kEquation] = e.Ids - xb;
    const double vcf = m->Vcf.real();
    double by_vds = e.Gds;
    if (m->BgfGiven)
        by_vds += e.dIds_dVgb * m->Bgf.real() * backgate_sign(d, m, x);
    g[kEquation][kVds] = by_vds;
    g[kEquation][kVgs] = t.reverse ? 0.0 : t.kG * vcf * e.Gm;
    g[kEquation][kVgd] = t.reverse ? t.kD * vcf * e.Gmr : 0.0;
    auto series = [&](bool present, int branch, int var, double R) {
        r->I[branch] = present ? v[var] / R : 0.0;
        g[branch][var] = present ? 1 / R : 0.0;
    };
    series(d->HasRd, kIrd, kVrd, d->RdT);
    series(d->HasRs, kIrs, kVrs, d->RsT);
    series(d->HasRg, kIrg, kVrg, d->RgT);
}

void Kind::tran_charges(GaAsN_InstData *d, GaAsN_ModelData *m, Tran2Data *tran, const Results &r, double *rhs,
                        double *scale, bool load_matrix)
{
    load_charges(d, m, r.tran, r.e, rhs, scale, load_matrix, tran);
}

} // namespace gaasn

ZV_NONLINEAR_RUN_ENTRIES(, gaasn::Kind);
