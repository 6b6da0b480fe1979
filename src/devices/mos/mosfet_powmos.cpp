// The vertical power MOSFET (Idsmod 9): a BSIM3 channel whose drain reaches
// the terminal through three series regions, each between two of the
// instance's drain nodes D, D1, D2, D': the accumulation layer under the
// gate (its resistance set by the gate voltage), the JFET region between
// the body diffusions (pinched by its own voltage) and the epitaxial drift
// region (a fixed spreading resistance).
#include <algorithm>
#include <cmath>

#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_dual.h"

namespace mosfet {

namespace {

constexpr double kTwoEpsSiOverQ = 1293169139.906629324, kTwoEpsSi = 2.0718862798139998e-10;
constexpr double kQEpsSi = 1.6597646139280136e-23; // q eps_si 1e6 (doping in cm^-3)
constexpr double kJfetArea = 1e-10; // m^2, the body junction toward the drift region (no parameter sets it)
constexpr double kFloor = 1e-3; // V, the smooth floor of the gate drive and the JFET potential

// max(x, 0) smoothed over kFloor: always positive, equal to x well above it.
Dual smooth_positive(const Dual &x) { return 0.5 * (x + sqrt(x * x + 4.0 * kFloor * kFloor)); }

} // namespace

void powmos_drain(const MosInstance *j, const MosModel *m, double Vgs, double Vdm, double Vjfet, double Vepi,
                  MosPoint &p)
{
    const double Weff = j->WeffM;
    if (Weff <= 0.0)
        return;
    // Accumulation layer: conductance 3 mu(Vgs) (Vgs - Vth_dm) W Cox / L,
    // the drive floored smoothly so that the resistance stays finite below
    // the accumulation threshold.
    const Dual dv = smooth_positive(Dual(m->TypeSign * Vgs, 0) - m->Vth_dm);
    const double a = m->Ua_dm / m->Tox, b = m->Ub_dm / (m->Tox * m->Tox);
    const Dual M = 1.0 / (1.0 + a * dv + b * dv * dv);
    const Dual Gdm = 3.0 * M * m->Uo_dm * 1e-4 * dv * Weff * m->Cox / m->Leff_dm;
    p.Gdm = Gdm.v;
    p.Idm = Vdm * Gdm.v;
    p.Gmdm = Vdm * Gdm.d[0] * m->TypeSign; // against the circuit's Vgs
    // JFET region: the depletion width of the body junction narrows the
    // path between the body diffusions.
    const Dual Vj(Vjfet, 0);
    const Dual potential = smooth_positive(0.5 * Vj + m->Phis_jfet);
    const double doping = m->Nsub * m->Nepi / (m->Nsub + m->Nepi);
    const Dual xd = sqrt(kTwoEpsSiOverQ * potential * doping) / (m->Nepi * 1000.0);
    const Dual W = xd + m->Xj_pow, Wt = 0.3 * W + m->Lt;
    // The closed form needs the depletion to leave an opening (2 W < Wt).
    Dual ratio = 2.0 * W / Wt;
    if (ratio.v > 0.99)
        ratio = Dual(0.99);
    const Dual Y = sqrt((1.0 + ratio) / (1.0 - ratio));
    const Dual c = sqrt(1.0 - ratio * ratio);
    const Dual Rjfet = (atan(0.414 * Y) / c - 0.39269908169872414) * 2.0 * m->Resistivity_epi / Weff;
    const Dual Ijfet = Vj / Rjfet;
    p.Ijfet = Ijfet.v;
    p.Gjfet = Ijfet.d[0];
    // Drift region: the current spreads at a fixed angle through the
    // epitaxial layer's thickness.
    const double spread = m->H_epi >= m->A_epi ? m->H_epi / m->A_epi : m->A_epi / m->H_epi;
    const double t = std::tan((28.0 - spread) * 3.141592653589793 / 180.0);
    const double shape = std::fabs(t) > 1e-12 ? std::log(1.0 + 2.0 * m->H_epi * t / m->A_epi) / t
                                              : 2.0 * m->H_epi / m->A_epi;
    const double Repi = m->Resistivity_epi / Weff * shape;
    p.Gepi = 1.0 / Repi;
    p.Iepi = Vepi * p.Gepi;
}

void powmos_charges(const MosInstance *j, const MosModel *m, double Vgs, double Vdse, MosPoint &p)
{
    p.pow = PowCharges{};
    const double W = j->WeffM, Cox = m->Cox;
    if (m->Xpart > 1.0 || W <= 0.0 || Cox <= 0.0)
        return;
    // In the device's own polarity: d[0] against Vgs, d[1] against Vdse.
    const double s = m->TypeSign;
    const Dual vgs(s * Vgs, 0), vdse(s * Vdse, 1);
    // The gate over the drift region under it: accumulation above flat
    // band, depletion of the epitaxial layer below, joined with equal charge
    // and capacitance at flat band. k = 2 Cox^2 / (q eps_si Nepi).
    const Dual vx = vgs - vdse - m->Vfb_dm;
    const double area = Cox * m->Leff_dm * W, k = 2.0 * Cox * Cox / (m->Nepi * kQEpsSi);
    const Dual Qa = vx.v >= 0.0 ? area * vx : -(2.0 * area / k) * (sqrt(1.0 - k * vx) - 1.0);
    // The gate over the channel and its source-side extension.
    const Dual Qg = ((vgs - m->Vfb - m->Phi) * j->Leff + vgs * m->Dl) * Cox * W + Qa;
    // The drain's body junction: the depletion charge of the abrupt
    // junction over the drain voltage, its potential kept positive.
    const double junction =
        kJfetArea * kTwoEpsSi * 1000.0 / std::sqrt((1.0 / m->Nsub + 1.0 / m->Nepi) * kTwoEpsSiOverQ);
    const Dual Qd = junction * sqrt(smooth_positive(vdse + m->Phis_jfet)) - Qa;
    p.pow.Qg = s * Qg.v, p.pow.Qd = s * Qd.v;
    p.pow.Cgg = Qg.d[0], p.pow.Cgd = Qg.d[1], p.pow.Cdg = Qd.d[0], p.pow.Cdd = Qd.d[1];
}

void powmos_voltages(const MosInstance *j, const double *x, double *Vdm, double *Vjfet, double *Vepi)
{
    const double D1 = voltage(x, j->Drain1Node), D2 = voltage(x, j->Drain2Node);
    *Vdm = D2 - voltage(x, j->DrainPrimeNode);
    *Vjfet = D1 - D2;
    *Vepi = voltage(x, j->DrainNode) - D1;
}

} // namespace mosfet
