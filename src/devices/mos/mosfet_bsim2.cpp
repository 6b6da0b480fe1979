// BSIM2 (Idsmod 5): its own binned values and beta factors, and the drain
// current and charges at one bias point: threshold with body effect and
// drain-induced lowering, an effective gate drive that runs from the
// subthreshold exponential through a cubic join into strong inversion,
// vertical-field mobility reduction to second order, velocity saturation
// (its coefficient falling below the saturation voltage by U1d),
// the drain-voltage-dependent beta with its tanh transition at the
// saturation voltage, the hot-electron output-conductance factor, and the
// charge-sheet charges with the 40/60 partition. Derivatives are carried
// exactly through forward-mode differentiation.
#include <algorithm>
#include <cmath>

#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_dual.h"

namespace mosfet {

void bsim2_size(const MosInstance *j, const MosModel *m, BsimSize *r)
{
    const double CoxWoverL = m->Cox * j->WeffM / j->Leff;
    r->N0 = std::max(r->N0, 0.0);
    // The saturation mobility is kept above the low-field one, and its body
    // coefficient keeps it above Uo down to the fit's deepest body bias.
    r->Mus = std::max(r->Mus, 1.01 * m->Uo);
    const double T = r->Mus - m->Uo - m->Vbb * r->X2mz;
    if (m->Vbb != 0.0 && T < -m->Vbb * r->X2ms)
        r->X2ms = -T / m->Vbb;
    r->Betas0 = CoxWoverL * r->Mus;
    r->BetasB = CoxWoverL * r->X2ms;
    r->BetasD = 0.0;
    r->Beta20 = r->Mu20, r->Beta2B = r->Mu2b, r->Beta2G = r->Mu2g;
    r->Beta30 = CoxWoverL * r->Mu30, r->Beta3B = CoxWoverL * r->Mu3b, r->Beta3G = CoxWoverL * r->Mu3g;
    r->Beta40 = CoxWoverL * r->Mu40, r->Beta4B = CoxWoverL * r->Mu4b, r->Beta4G = CoxWoverL * r->Mu4g;
    r->Beta1B = (r->BetasB - r->Beta0B) - (r->Beta3B - r->Beta4B * m->Vdd) * m->Vdd;
}

namespace {

// A voltage limited from one side to the fit's range, with zero slope
// beyond it.
Dual bias(double v, int which, double bound, bool upper)
{
    return (upper ? v > bound : v < bound) ? Dual(bound) : Dual(v, which);
}

// tanh(x) with the exponent limited at 30 (where tanh is 1 in double).
Dual limited_tanh(const Dual &x)
{
    const Dual e = exp(2.0 * at_most(x, 30.0));
    return (e - 1.0) / (e + 1.0);
}

} // namespace

BsimKernel bsim2_kernel(double vds, double vgs, double vbs, const MosInstance *j, const MosModel *m, int request)
{
    const BsimSize *r = j->BsimRec;
    const double Vt = j->Vt, Vdd = m->Vdd;
    BsimKernel k;
    // Beyond twice the fit's range the device is evaluated at its edge.
    const Dual Vds = bias(vds, 0, 2.0 * Vdd, true), Vgs = bias(vgs, 1, 2.0 * m->Vgg, true),
               Vbs = bias(vbs, 2, 2.0 * m->Vbb, false);
    // Surface potential Phi - Vbs and its square root, continued for forward
    // body bias by Phi^2/(Phi + Vbs) and Phi^1.5/(Phi + Vbs/2), which keep
    // their values and slopes at Vbs = 0.
    const double Phi = r->Phi;
    const Dual Phisb = Vbs.v <= 0.0 ? Phi - Vbs : Phi * Phi / (Phi + Vbs);
    const Dual T1s = Vbs.v <= 0.0 ? sqrt(Phisb) : Phi * std::sqrt(Phi) / (Phi + 0.5 * Vbs);
    const Dual Eta = r->Eta + r->X2e * Vbs;
    const Dual Ua = r->U0 + r->X2u0 * Vbs, Ub = r->Ub0 + r->Ubb * Vbs, U1s = r->U1 + r->X2u1 * Vbs;
    const Dual Vth = r->Vfb + Phi + r->K1 * T1s - r->K2 * Phisb - Eta * Vds;
    const Dual Vgst = Vgs - Vth;
    const Dual G = 1.0 - 1.0 / (1.744 + 0.8364 * Phisb);
    const Dual Aa = at_least(1.0 + 0.5 * G * r->K1 / T1s, 1.0);
    k.Von = Vth.v;

    // The effective gate drive: Vgst in strong inversion; below Vglow the
    // drive whose saturation current is the subthreshold exponential
    // Beta Vt^2 e^(Vof + Vgst/(n Vt)) (1 - e^(-Vds/Vt)); between Vglow and
    // Vghigh the cubic that meets both with their values and slopes.
    Dual Vgeff = Vgst;
    if (Vgst.v < r->Vghigh && r->N0 != 0.0) {
        const Dual Vof = r->Vof0 + r->Vofb * Vbs + r->Vofd * Vds;
        const Dual n = r->N0 + r->Nb / T1s + r->Nd * Vds;
        const Dual half_slope = 0.5 / (n * Vt);
        const Dual drain = at_least(1.0 - exp(at_least(-Vds / Vt, -30.0)), 1e-18);
        const Dual scale = sqrt(2.0 * Aa * drain) * Vt;
        auto subthreshold = [&](const Dual &drive) { return scale * exp(0.5 * Vof + at_least(drive * half_slope, -30.0)); };
        if (Vgst.v <= r->Vglow) {
            Vgeff = subthreshold(Vgst);
        } else {
            const double low = r->Vglow, high = r->Vghigh, h = high - low;
            const Dual y0 = subthreshold(Dual(low)), s0 = y0 * half_slope;
            const Dual t = (Vgst - low) / h, t2 = t * t, t3 = t2 * t;
            Vgeff = (2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * h * s0 + (3.0 * t2 - 2.0 * t3) * high +
                    (t3 - t2) * h;
        }
    }

    if (Vgeff.v > 0.0) {
        const Dual Uvert = at_least(1.0 + Ua * Vgeff + Ub * Vgeff * Vgeff, 0.2);
        // Velocity saturation over the vertical-field mobility: the linear
        // denominator 1 + U1 Vds/Uvert and Vc belong together, so that the
        // linear and saturation currents meet at Vdsat.
        const Dual U1v = U1s / Uvert;
        const Dual Vc = at_least(U1v * Vgeff / Aa, 0.0);
        const Dual Kk = 0.5 * (1.0 + Vc + sqrt(1.0 + 2.0 * Vc));
        const Dual Vdsat = at_least(Vgeff / (Aa * sqrt(Kk)), 1e-18);
        k.Vdsat = Vdsat.v;
        const Dual Beta0 = r->Beta0 + r->Beta0B * Vbs, Betas = r->Betas0 + r->BetasB * Vbs;
        const Dual Beta2 = r->Beta20 + r->Beta2B * Vbs + r->Beta2G * Vgs;
        const Dual Beta3 = r->Beta30 + r->Beta3B * Vbs + r->Beta3G * Vgs;
        const Dual Beta4 = r->Beta40 + r->Beta4B * Vbs + r->Beta4G * Vgs;
        // Beta1 makes the beta reach Betas at Vds = Vdd once the tanh is 1.
        const Dual Beta1 = Betas - (Beta0 + Vdd * (Beta3 - Vdd * Beta4));
        const Dual Beta = Beta0 + Beta1 * limited_tanh(Beta2 * Vds / Vdsat) + Vds * (Beta3 - Beta4 * Vds);
        if (Vds.v >= Vdsat.v) {
            k.Ids = 0.5 * Beta * Vgeff * Vgeff / (Aa * Kk * Uvert);
        } else {
            // Below Vdsat the velocity-saturation coefficient falls with the
            // distance from it, U1s (1 - U1d (Vds/Vdsat - 1)^2), and is U1s
            // again at Vdsat, where the two currents meet.
            const Dual from_saturation = Vds / Vdsat - 1.0;
            const Dual U1lin = U1v * (1.0 - r->X3u1 * from_saturation * from_saturation);
            k.Ids = Beta * Vds * (Vgeff - 0.5 * Aa * Vds) / (Uvert * at_least(1.0 + U1lin * Vds, 0.5));
        }
        if (r->Ai0 != 0.0 && Vds.v > Vdsat.v) {
            const Dual Ai = r->Ai0 + r->Aib * Vbs, Bi = r->Bi0 + r->Bib * Vbs;
            k.Ids = k.Ids * (1.0 + Ai * exp(-at_most(Bi / (Vds - Vdsat), 30.0)));
        }
    }
    // Never exactly zero: a floor on the current and on the output
    // conductance keeps the channel in the Jacobian in deep cut-off.
    if (k.Ids.v <= 1e-50)
        k.Ids = Dual(1e-50);
    if (k.Ids.d[0] <= 1e-20)
        k.Ids.d[0] = 1e-20;
    if (!(request & kWantCharges) || m->Xpart > 1.0)
        return k;
    // The charge sheet sees the threshold with its drain-induced lowering
    // (not K2), and the channel pinches off at (Vgs - Vth0)/A.
    const Dual Vth0 = r->Vfb + Phi + r->K1 * T1s - Eta * Vds;
    bsim_charges(Vgs, Vbs, Vds, Vth0, at_least((Vgs - Vth0) / Aa, 0.0), T1s, Aa, r, j->CoxTotal, 0.0, k);
    return k;
}

} // namespace mosfet
