// The microstrip gap, step, open end and slit: closed-form discontinuities
// on a substrate, each a two-port (the open end a one-port) of lumped and
// line elements whose values follow from the strip geometry.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// Each evaluator below works in two stages. When e.recompute is set it turns the strip widths and
// the substrate into values that don't depend on frequency and leaves them in e.computed; each
// call then combines those with e.w to fill the admittance matrix e.Y. A call without recompute
// therefore relies on an earlier one having filled the same slots. The parameter tables supply
// both the ids used in the range checks and the descriptors, and the kind records at the end tie
// evaluator, table, descriptor and slot count together.
constexpr ElementParam length_row(int id, const char *name, const char *text, double initial)
{
    return {{id, name, 0, text, kElementValueAttributes, gMeters, kTypeReal}, initial};
}

const char *TwoTerminals[] = {"t1", "t2"};
const char *OneTerminal[] = {"t1"};

using enum RangeTest;

// ---- MSGAP: a pi of capacitances from even- and odd-mode fits --------------------------

constexpr ElementParam MsgapParams[] = {
    {kRequiredSubstRow}, length_row(0, "W", "Line Width", 0.000254), length_row(1, "G", "Gap", 0.000254)};
// These ids name quantities for the range rows only. The evaluators read e.values by the plain
// numbers given to length_row, so renumbering a row means changing its evaluator too.
constexpr int kGapW = value_id(MsgapParams, "W"), kGapG = value_id(MsgapParams, "G");
constexpr RangeRow kMsgapRanges[] = {
    {kGapG, bound_per(Below, 0.1, kGapW, "G < 0.1*W"), bound_per(Above, 1, kGapW, "G > W")},
    {kGapW, bound_per(Below, 0.5, kSubstrateH, "W < 0.5*H"), bound_per(Above, 2, kSubstrateH, "W > 2*H")},
    {kSubstrateEr, bound(Below, 2.5, "Er < 2.5"), bound(Above, 15, "Er > 15")},
};

// Both capacitances are independent of frequency, so a frequency sweep repeats only the closing
// Ygap call.
void evaluate_msgap(Evaluation &e)
{
    const double W = e.values[0], G = e.values[1];
    double *Cp = &e.computed[0], *Cg = &e.computed[1];
    if (e.recompute) {
        const double Er = getsubstdata(e.substrate, kEr), H = getsubstdata(e.substrate, kH);
        const double g = G / W, u = W / H;
        check_ranges(e, kMsgapRanges);
        const double mo = u * (0.619 * Log_10(u) - 0.3853), ko = 4.26 - 1.453 * Log_10(u);
        double me, ke;
        // The even-mode fit has two pieces, chosen by gap over width. With u = 1, a gap of 0.5 W
        // gives me = 0.565 and ke = 4.46, while any gap up to 0.3 W gives me = 0.8675 and ke =
        // 4.83.
        if (g > 0.3) {
            me = 1.565 / Power(u, 0.16) - 1;
            ke = 4.49 - 0.03 / u;
        } else {
            me = 0.8675;
            ke = 4.83 * Power(u, 0.12);
        }
        // The fits give picofarads per metre of width, hence W * 1e-12, and are normalised to Er =
        // 9.6. For W = H = 0.254 mm, G = W / 2 and Er = 9.6, Co is about 0.0235 pF and Ce about
        // 0.0149 pF, which makes the shunt Cp about 0.0074 pF and the series Cg about 0.0080 pF.
        const double Co = W * 1e-12 * Power(Er / 9.6, 0.8) * Power(g, mo) * zexp(ko);
        const double Ce = W * 1e-12 * Power(Er / 9.6, 0.9) * Power(g, me) * zexp(ke);
        *Cp = Ce / 2;
        *Cg = (Co - Ce / 2) / 2;
    }
    // The same shunt value goes to both ends because the gap looks alike from either port.
    Ygap(e.w, *Cp, *Cg, *Cp, e.Y);
}

// ---- MSSTEP: a series inductance between line sections that move the planes ------------

constexpr ElementParam MsstepParams[] = {{kRequiredSubstRow},
                                         length_row(0, "W1", "Line Width at terminal 1", 0.000508),
                                         length_row(1, "W2", "Line Width at terminal 2", 0.000254)};
// The step takes its widths' magnitudes.
constexpr int kStepW1 = value_id(MsstepParams, "W1"), kStepW2 = value_id(MsstepParams, "W2");
constexpr RangeRow kMsstepRanges[] = {
    {.quantity = kStepW1,
     .low = bound_per(Below, 0.05, kSubstrateH, "W1 < .05*H"),
     .high = bound_per(Above, 20, kSubstrateH, "W1 > 20*H"),
     .magnitude = true},
    {.quantity = kStepW2,
     .low = bound_per(Below, 0.05, kSubstrateH, "W2 < .05*H"),
     .high = bound_per(Above, 20, kSubstrateH, "W2 > 20*H"),
     .magnitude = true},
    {.quantity = kSubstrateEr, .high = bound(Above, 20, "Er > 20.0")},
};

// Slots 0 to 2 hold H, Er and the direction of the step; from slot 3 on come pairs, the wide line
// first and the narrow one second. The model is worked out in that wide and narrow order and
// turned back to terminal order only when Y is filled.
void evaluate_msstep(Evaluation &e)
{
    double *c = e.computed;
    const double W1 = std::fabs(e.values[0]), W2 = std::fabs(e.values[1]);
    if (e.recompute) {
        const double H = getsubstdata(e.substrate, kH), Er = getsubstdata(e.substrate, kEr);
        c[0] = H;
        c[1] = Er;
        check_ranges(e, kMsstepRanges);
        // Both directions are tested because either terminal may be the wide one: 1 mm to 0.1 mm
        // gives 10, and the reverse gives 0.1.
        if (above(W1 / W2, 8) || below(W1 / W2, 0.125))
            enterwarninfo(1, "W_wide > (8.0*W_narrow)");
        double eps[2], Z[2], Weq[2], wp[2];
        const double Ws[2] = {W1, W2};
        for (int i = 0; i < 2; ++i) {
            eps[i] = ErRel_(e.substrate, Ws[i]);
            Z[i] = Zmicrostrip(Ws[i], H, eps[i]);
            // The width of a parallel-plate line of height H that has the same impedance and
            // effective permittivity as the strip.
            Weq[i] = H * kEta0 / (std::sqrt(eps[i]) * Z[i]);
            wp[i] = kTwoPi * 149896229 / (std::sqrt(Er) * Ws[i]);
        }
        // Equal widths count terminal 2 as the wide one; the choice doesn't matter, since the
        // near-equal branch at the end handles them.
        const int wide = W2 < W1 ? 0 : 1, narrow = 1 - wide;
        c[2] = W2 < W1 ? 1.0 : -1.0;
        c[3] = Ws[wide];
        c[4] = Ws[narrow];
        c[5] = eps[wide];
        c[6] = eps[narrow];
        c[7] = Z[wide];
        c[8] = Z[narrow];
        c[9] = Weq[wide];
        c[10] = Weq[narrow];
        c[11] = wp[wide];
        c[12] = wp[narrow];
    }
    const double w = e.w, H = c[0], Er = c[1];
    // Dividing w * H * 1e-6 by 2 pi gives GHz times mm, so the factor is 0.4 * 2 pi. The wide line
    // has the lower impedance, so it sets the limit: at 50 ohms the warning starts above 20
    // GHz*mm. It depends on w and so stays outside the recompute block.
    if (w * H * 1e-6 > 2.51327412287186 * c[7])
        enterwarninfo(1, "(freq*H) > 0.4*Z_minimum (GHz*mm)");
    // Dispersion of the wide (index 0) and narrow (1) line.
    double Weff[2], eps[2], Z[2];
    for (int i = 0; i < 2; ++i) {
        const double Wi = c[3 + i], ei = c[5 + i], Zi = c[7 + i], Weqi = c[9 + i], wpi = c[11 + i];
        // An air substrate has no dispersion, and with ei = 1 the impedance formula below would
        // divide by zero.
        if (Er == 1.0) {
            Weff[i] = Weqi;
            Z[i] = Zi;
            eps[i] = 1;
        } else {
            const double F = w / wpi;
            // The effective width falls from its static value towards the physical one as
            // frequency rises; at F = 1 it is halfway. The permittivity moves from ei at F = 0
            // towards Er.
            Weff[i] = Wi + (Weqi - Wi) / (1 + F);
            const double r = (1 + F * F) / (1 + std::sqrt(ei / Er) * F * F);
            eps[i] = ei * r * r;
            Z[i] = Zi * (eps[i] - 1) * std::sqrt(ei / eps[i]) / (ei - 1);
        }
    }
    cplx *Y = e.Y;
    const double Ww = c[3], Wn = c[4];
    // As the widths meet, a tends to 1 and the logarithms below diverge, so steps under 0.01
    // percent of the wide width take the other branch.
    if (Ww - Wn >= 1e-4 * Ww) {
        const double a = Weff[1] / Weff[0], La = std::log((1 + a) / (1 - a));
        const double Lambda = std::log((1 - a * a) / (4 * a) * zexp((a + 1 / a) * La / 2));
        // The constant is 2 pi times the speed of light, so lw and ln are the wavelengths in the
        // wide and narrow lines.
        const double lw = 1883651567.3088531 / (w * std::sqrt(eps[0])), ln = 1883651567.3088531 / (w * std::sqrt(eps[1]));
        const double xw = Weff[0] / lw, xn = Weff[1] / ln, K = 2 * Z[0] * Weff[0] / (lw * w);
        double Ls;
        // At very low frequency only the logarithmic term matters. It also keeps Af away from tiny
        // arguments, where 1 - sqrt(1 - x * x) would round to zero.
        if (std::max(xw, xn) <= 1e-6) {
            Ls = K * Lambda;
        } else {
            // From x = 1 up the square root would be of a negative number; the value 1 joins the
            // formula without a jump, since the root is zero at x = 1.
            auto Af = [](double x) { return x < 1 ? (1 + std::sqrt(1 - x * x)) / (1 - std::sqrt(1 - x * x)) : 1.0; };
            const double A = zexp(2 * a * La) * Af(xw) - (1 + 3 * a * a) / (1 - a * a);
            const double Ap = (3 + a * a) / (1 - a * a) + zexp(a * La / 2) * Af(xn);
            const double C = (4 * a * (1 - a * a)) * (4 * a * (1 - a * a));
            const double B = (xw / 4) * ((5 * a * a - 1) / (1 - a * a) + 4 * a * a * C / (3 * A)) * zexp(-2 * a * La);
            Ls = K * (B * B + 2 * (A + Ap + 2 * C) / (A * Ap - C * C) + Lambda);
        }
        // The permittivity factor is nearly 1 at Er = 1 and about 0.74 at Er = 10.
        const double X = w * Ls * (Er + 0.888) / (1.419 * Er + 0.471);
        const double ew = eps[0];
        // An open-end extension of the wide line, scaled by the share of its width that the narrow
        // line leaves exposed.
        const double dL = ((Ww - Wn) / Ww) * 0.412 * H * (ew + 0.3) * (Ww / H + 0.262) / ((ew - 0.258) * (Ww / H + 0.813));
        // The wide section is lengthened by dL and the narrow one shortened by the same length, so
        // the total length is kept.
        const double theta_w = kTwoPi * dL / lw, theta_n = -kTwoPi * dL / ln;
        const bool one_wide = c[2] > 0;
        const double Z1 = one_wide ? Z[0] : Z[1], Z2 = one_wide ? Z[1] : Z[0];
        const double t1 = one_wide ? theta_w : theta_n, t2 = one_wide ? theta_n : theta_w;
        const double c1 = std::cos(t1), s1 = std::sin(t1), c2 = std::cos(t2), s2 = std::sin(t2);
        // Closed form of line, series reactance X, line. With both angles zero den is X, and the
        // matrix reduces to that of a plain series reactance: Y12 = j/X and Y11 = -j/X.
        const double den = c1 * c2 * X + s1 * c2 * Z1 + c1 * s2 * Z2;
        at(Y, 0, 1) = {0.0, 1 / den};
        at(Y, 0, 0) = {0.0, (s1 * (s2 * Z2 + c2 * X) - c1 * c2 * Z1) / (den * Z1)};
        at(Y, 1, 1) = {0.0, (s2 * (s1 * Z1 + c1 * X) - c1 * c2 * Z2) / (den * Z2)};
    } else {
        // With no real step the two ports are joined by a very large series admittance, which
        // keeps the matrix finite.
        at(Y, 0, 0) = at(Y, 1, 1) = {0.0, 1e6};
        at(Y, 0, 1) = {0.0, -1e6};
    }
    at(Y, 1, 0) = at(Y, 0, 1);
}

// ---- MSOC: an open-ended line with its end extension -----------------------------------

constexpr ElementParam MsocParams[] = {
    {kRequiredSubstRow}, length_row(0, "W", "Line Width", 0.000254), length_row(1, "L", "Length", 0.00254)};
constexpr int kOpenW = value_id(MsocParams, "W");
constexpr RangeRow kMsocRanges[] = {
    {kOpenW, bound_per(Below, 0.01, kSubstrateH, "W < .01*H"), bound_per(Above, 100, kSubstrateH, "W > 100*H")},
    {.quantity = kSubstrateEr, .high = bound(Above, 50, "Er > 50")},
};

// The line's static values are laid directly over the first 13 computed slots, and the end
// extension takes the fourteenth.
void evaluate_msoc(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], L = e.values[1];
    MtpStatic *line = reinterpret_cast<MtpStatic *>(e.computed);
    double &dl = e.computed[13];
    // If MtpStatic changed size, dl in slot 13 would overlap it or the slot count in kMsoc would
    // no longer fit.
    static_assert(sizeof(MtpStatic) == 13 * sizeof(double));
    if (e.recompute) {
        const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
        check_ranges(e, kMsocRanges);
        ComputeMtpParameters(W, s, line);
        // The extension needs line->eeff, so ComputeMtpParameters has to run first.
        dl = OPCKTDL(W, H, Er, line->eeff);
    }
    const LineAtFrequency f = ComputeFreqDependance(e.w, s, line->Z0, line->wp, line->eeff, line->G);
    cplx Y2[kRow * 2] = {};
    // The loss terms are passed in a different order from their storage in s, so keep the indices
    // when editing. The resulting two-port is then reduced to the one port that remains when its
    // far end is left open.
    TL_ROUGH(e.w, getsubstdata(s, kT), getsubstdata(s, kCond), L + dl, f.Z0, f.velocity, line->Rdc, line->s[4],
             line->s[5], line->s[0], line->s[1], line->s[2], line->s[3], f.Gd, line->Kr, getsubstdata(s, kRough), Y2);
    at(e.Y, 0, 0) = Y11open(Y2);
}

// ---- MSSLIT: a series inductance with a shunt capacitance at each port ------------------

constexpr ElementParam MsslitParams[] = {{kRequiredSubstRow},
                                         length_row(0, "W", "Line Width", 0.000254),
                                         length_row(1, "L", "Length", 0.00254),
                                         length_row(2, "D", "Depth", 0.000127)};
constexpr int kSlitW = value_id(MsslitParams, "W"), kSlitL = value_id(MsslitParams, "L"),
              kSlitD = value_id(MsslitParams, "D");
constexpr RangeRow kMsslitRanges[] = {
    {kSubstrateEr, bound(Below, 1, "Er < 1.0"), bound(Above, 50, "Er > 50.0")},
    {.quantity = kSlitD, .high = bound_per(Above, 0.9, kSlitW, "D > 0.9*W")},
    {.quantity = kSlitL, .high = bound_per(Above, 0.1, kSubstrateH, "L > 0.1*H")},
};

// Unlike the other three evaluators, this one checks its ranges on every call, not just on
// recompute.
void evaluate_msslit(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], L = e.values[1], D = e.values[2], w = e.w;
    const double H = getsubstdata(s, kH), T = getsubstdata(s, kT), Er = getsubstdata(s, kEr);
    check_ranges(e, kMsslitRanges);
    // The constant is 2 pi times the speed of light divided by 8, giving an eighth of a wavelength
    // in a medium of the full Er rather than the effective value.
    if (L > 235456445.913609 / (std::sqrt(Er) * w))
        enterwarninfo(1, "L > 0.125*WAVELENGTH");
    double &Ls = e.computed[0], &Cs = e.computed[1];
    if (e.recompute) {
        double du1 = 0, dur = 0;
        // A zero thickness would divide by zero here, so both corrections then stay zero.
        if (T != 0) {
            const double E = zexp(std::sqrt(6.517 * W / H)), coth = (E + 1 / E) / (E - 1 / E);
            du1 = (T / (kPi * H)) * std::log(1 + 10.873127 * H / (T * coth * coth));
            // Below Er = 1 the dielectric reduction has no value; the strip
            // then takes the full metal correction.
            const double E2 = Er > 1 ? zexp(std::sqrt(Er - 1)) : 1.0;
            dur = du1 * (1 + 2 / (E2 + 1 / E2)) / 2;
        }
        // We is the full strip and Wn the strip left beside the slit, both with the
        // dielectric-reduced correction; Wa is the remaining strip with the full metal correction.
        const double We = W + H * dur, Wn = We - D, Wa = W - D + H * du1;
        const double Z1 = Zmicrostrip(We, H, 1.0), Z2 = Zmicrostrip(Wn, H, 1.0), Za = Zmicrostrip(Wa, H, 1.0);
        const double e2 = ErRel_(s, Wn);
        Ls = 1.9739208802178715e-06 * H * (1 - Z1 / Z2) * (1 - Z1 / Z2);
        // Half the capacitance of a length L of the narrowed line, one half for each port. The
        // squared ratio Za / Z2 corrects the effective permittivity for metal thickness.
        Cs = e2 * (Za / Z2) * (Za / Z2) * L / (2 * kLightSpeed * Z2);
    }
    at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, 1 / (w * Ls)};
    at(e.Y, 0, 0) = at(e.Y, 1, 1) = {0.0, w * Cs - 1 / (w * Ls)};
}

} // namespace

DeviceDescriptor gMsgapDescriptor = element_descriptor<MsgapParams>("MSGAP", "Microstrip Gap", TwoTerminals, -2, 4106);
DeviceDescriptor gMsstepDescriptor =
    element_descriptor<MsstepParams>("MSSTEP", "Microstrip Step", TwoTerminals, -2, 4096);
DeviceDescriptor gMsocDescriptor =
    element_descriptor<MsocParams>("MSOC", "Microstrip Open Circuit", OneTerminal, -1, 4101);
DeviceDescriptor gMsslitDescriptor =
    element_descriptor<MsslitParams>("MSSLIT", "Microstrip Slit in Line", TwoTerminals, -2, 4149);

// The third number is how many computed slots the evaluator uses: 2, 13, 14 and 2. Raise it when
// an evaluator stores more.
const ElementKind kMsgap{4106, 0x11006, 2, evaluate_msgap, MsgapParams, &gMsgapDescriptor};
const ElementKind kMsstep{4096, 0x6, 13, evaluate_msstep, MsstepParams, &gMsstepDescriptor};
const ElementKind kMsoc{4101, 0x6, 14, evaluate_msoc, MsocParams, &gMsocDescriptor};
const ElementKind kMsslit{4149, 0x6, 2, evaluate_msslit, MsslitParams, &gMsslitDescriptor};
// Initialising this array is what registers the four kinds.
const ElementKind *const kDiscontinuitiesRegistered[] = {register_element_kind(&kMsgap), register_element_kind(&kMsstep),
                                                         register_element_kind(&kMsoc), register_element_kind(&kMsslit)};

} // namespace distributed

// These records are constant-initialised, so they are ready before any dynamic initialisation such
// as the array above.
constinit const devices::KindRegistration devices::kMSGAPKind =
    distributed::element_registration("MSGAP", &distributed::gMsgapDescriptor);
constinit const devices::KindRegistration devices::kMSSTEPKind =
    distributed::element_registration("MSSTEP", &distributed::gMsstepDescriptor);
constinit const devices::KindRegistration devices::kMSOCKind =
    distributed::element_registration("MSOC", &distributed::gMsocDescriptor);
constinit const devices::KindRegistration devices::kMSSLITKind =
    distributed::element_registration("MSSLIT", &distributed::gMsslitDescriptor);
