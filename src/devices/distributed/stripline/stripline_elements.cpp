// The stripline kinds evaluated by the bridge: SLUTL, a strip at any height
// between the planes, as a lossy line whose capacitance, inductance and skin
// coefficients are computed once per parameter set; SLGAP, a gap as a pi of
// capacitances; SLOC_NLQ, an open stub lengthened by its end fringe; SLOBND,
// a chamfered right-angle bend as a straight line of an equivalent length;
// SLRBND, a curved strip as a line of the length and impedance its curvature
// gives; SLABND, a bend of any angle below 180 degrees with a miter, as a
// lossless tee of inductances and a capacitance (or, for a large miter, with
// the short line the miter leaves).
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// Turns the parameters of six stripline elements and their substrate into admittances at one
// frequency per call. The straight and the curved strip keep what does not depend on frequency in
// the computed block, refilled when recompute is set, and finish with the same single-line
// routine; the other four work everything out anew, taking the data of a centred strip from
// strip_at. Doubtful input is reported and often still evaluated, sometimes by its magnitude,
// while a result that is not finite ends in an ElementEscape. The tables at the end tie each
// evaluator to its parameters, block size and flags.
constexpr double kPiC = 941825783.6544266;

void element_warning(const char *text, const void *) { enterwarninfo(1, text); }

// The discontinuities' centred strip of width W on the instance's substrate
// at f (Hz), with its range reports.
StriplineLine strip_at(double f, double W, const SubstrateData *s)
{
    // The substrate's height entry is the whole spacing between the planes, called B below.
    // Nothing is cached here, so each call computes the strip again and may repeat its warnings.
    return computeSLTL(f, W, getsubstdata(s, kH), getsubstdata(s, kT), getsubstdata(s, kEr), getsubstdata(s, kCond),
                       getsubstdata(s, kTanD), element_warning, nullptr);
}

// ---- SLUTL --------------------------------------------------------------------------

constexpr ElementParam SlutlParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}, 1.2446e-3},
    {{1, "L", 0, "Length", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}, 2.54e-3},
    {{2, "Hs", 0, "Strip Height", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}, 7.874e-4},
};
const char *SlutlTerminals[] = {"t1", "t2"};

// The computed block: C and L per metre, the skin coefficients and the
// regime limits in hertz.
struct SlutlStatic {
    // The evaluator lays this struct over a block of doubles, so each member has to be a double,
    // and the order has to match the two brace lists that fill it; f_hi comes before f_lo.
    double C, L, Rdc, Ks, Rhf, fx, fdc, f_hi, f_lo;
};
constexpr int kSlutlBlock = sizeof(SlutlStatic) / sizeof(double);

// The metal against the spacing and the width, then, after the strip's
// offset from the centre, the width against the spacing and the height.
using enum RangeTest;
constexpr int kSlutlW = value_id(SlutlParams, "W"), kSlutlHs = value_id(SlutlParams, "Hs");
constexpr RangeRow kSlutlMetalRanges[] = {
    {.quantity = kSubstrateT, .high = bound_per(Greater, 0.2, kSubstrateH, "T/B > 0.2")},
    {.quantity = kSubstrateT, .high = bound_per(Greater, 1, kSlutlW, "T/W > 1")},
};
// For B = 2 mm and Hs = 0.8 mm the first row passes widths from 0.1 to 20 mm and the second from
// 0.02 to 8 mm, so together they leave 0.1 to 8 mm unreported.
constexpr RangeRow kSlutlWidthRanges[] = {
    {kSlutlW, bound_per(Less, 0.05, kSubstrateH, "W/B < 0.05"), bound_per(Greater, 10, kSubstrateH, "W/B > 10.0")},
    {kSlutlW, bound_per(Less, 0.025, kSlutlHs, "W/Hl < 0.025"), bound_per(Greater, 10, kSlutlHs, "W/Hl > 10.0")},
};

void evaluate_slutl(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], length = e.values[1], Hs = e.values[2], f = e.w / kTwoPi;
    const double B = getsubstdata(s, kH), T = getsubstdata(s, kT), Er = getsubstdata(s, kEr),
                 Cond = getsubstdata(s, kCond);
    SlutlStatic &line = *reinterpret_cast<SlutlStatic *>(e.computed);
    if (e.recompute) {
        check_ranges(e, kSlutlMetalRanges);
        // Placed between the two table checks to keep the order of the reports. It fires for Hs
        // outside 0.2 B to 0.8 B.
        if (std::fabs(B / 2 - Hs) / B > 0.3)
            enterwarninfo(1, "|B/2-Hs|/B > 0.3");
        check_ranges(e, kSlutlWidthRanges);
        const StripCapacitance lc = SLUTL_LC(B, T, Er, W, Hs);
        // Starts as a lossless line: Ks = 0 is what the test further down takes as no skin loss.
        // Metal with thickness and finite conductivity then replaces these values.
        line = {lc.C, lc.L, 0, 0, 0, 0, 0, 1e153, 0};
        if (T > 0 && Cond < kPerfectConductor) {
            const SkinSlope k = slutlslope(Cond, W, Hs, B - Hs, T);
            line = {lc.C, lc.L, k.Rdc, k.Ks, k.Rhf, k.fx, k.fdc, k.f_hi, k.f_lo};
        }
    }
    // A strip outside the planes (Hs not between 0 and B) has no capacitance.
    if (!(line.C > 0) || !std::isfinite(line.C) || !std::isfinite(line.L))
        throw ElementEscape{1};
    const double Z0 = std::sqrt(line.L / line.C);
    const double G = Shunt_G(f, Er, getsubstdata(s, kTanD), Er, Z0);
    double R = 0, X = 0;
    if (line.Ks > 0)
        strip_skin_rule(f, f, line.f_hi, line.f_lo, line.Rdc, line.Ks, &R, &X);
    // X / w expresses the skin reactance as inductance per metre, since w (L + X / w) = w L + X.
    YM_SingleLine(e.w, length, R, line.L + X / e.w, G, line.C, e.Y);
}

// ---- SLRBND -------------------------------------------------------------------------

constexpr ElementParam SlrbndParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "R", 0, "Radius", kElementValueAttributes, gMeters, kTypeReal}},
    {{2, "Angle", 0, "Angle of bend", kElementValueAttributes, gDegrees, kTypeReal}},
};
const char *SlrbndTerminals[] = {"t1", "t2"};

// The computed block: the straight strip's C and L per metre, the skin
// scale and DC resistance, the capacitance derivative, the effective width,
// the mean radius and whether the conductor has loss.
struct RoundBend {
    double C, L, s, Rdc, D, We, Rm, lossy;
};
constexpr int kRoundBendBlock = sizeof(RoundBend) / sizeof(double);

void evaluate_slrbnd(Evaluation &e)
{
    const SubstrateData *sub = e.substrate;
    const double f = e.w / kTwoPi, Er = getsubstdata(sub, kEr), T = std::fabs(getsubstdata(sub, kT));
    RoundBend &b = *reinterpret_cast<RoundBend *>(e.computed);
    if (e.recompute) {
        double W = e.values[0];
        const double R = e.values[1], B = std::fabs(getsubstdata(sub, kH)), cond = getsubstdata(sub, kCond);
        if (W == 0) {
            enterwarninfo(5, "W = 0");
            return;
        }
        if (W < 0) {
            W = -W;
            enterwarninfo(1, "W < 0  ...  mag(W) used");
        }
        if (B * 0.02 > R)
            enterwarninfo(1, "R < 0.02 * H");
        if (B * 0.2 < T)
            enterwarninfo(1, "T/B > 0.2");
        if (T > W)
            enterwarninfo(1, "T/W > 1");
        const bool lossy = T > 0 && cond < kPerfectConductor;
        const StripCapacitance lc = SLTL_LC(B, T, Er, cond, W);
        b = {lc.C, lc.L, 0, 0, lc.D, 0, 0, lossy ? 1.0 : 0.0};
        if (lossy) {
            // Wheeler's incremental-inductance resistance at 1 Hz,
            // g (-eps0 Er D / C^2), as the slab routine's skin scale.
            const double g = std::sqrt(kPiMu0 * getsubstdata(sub, kMur) / cond);
            // Ohms per metre, needed by the next line: metal 10 um thick and 1 mm wide at 5.8e7
            // S/m gives 1.72. The scale s comes out positive only when D is negative.
            b.Rdc = 1 / (T * cond * W);
            b.s = T * b.Rdc / (g * (-kEpsilon0 * Er * lc.D / (lc.C * lc.C)));
        }
        b.We = stripline_effective_width(W, B, T);
        // R is the radius of the inner edge. With We = W the mean radius is just R + W / 2; a
        // wider effective strip moves it outwards: R = 2, W = 1 and We = 1.5 mm give 2.57 mm
        // instead of 2.5.
        const double t = R + W / 2;
        b.Rm = (t + std::sqrt(t * t + b.We * (b.We - W))) / 2;
    }
    // The curvature shortens the line's electrical length and raises its
    // impedance (which enters only the dielectric conductance).
    const double u = b.We / b.Rm, bw = kTwoPi * f * std::sqrt(Er) * b.We / kLightSpeed;
    // A 90 degree bend with Rm = 2.573 and We = 1.5 mm has u = 0.583; at low frequency the root is
    // 0.975 and the length 3.94 mm, against an arc of 4.04. A negative radicand gives a NaN,
    // caught below.
    const double length = e.values[2] * kPi / 180 * b.Rm * std::sqrt(1 - (1 - 0.4 * bw * bw) * u / 12);
    const double F = 1 + bw * bw * u * u / 120, Zc = F * F * std::sqrt(b.L / b.C);
    const double G = Shunt_G(f, Er, getsubstdata(sub, kTanD), Er, Zc);
    cplx skin = 0;
    if (b.lossy != 0)
        skin = SkinEffect_Slab(f, T, b.s, b.Rdc);
    if (!std::isfinite(length) || !std::isfinite(b.C) || !(b.C > 0))
        throw ElementEscape{1};
    YM_SingleLine(e.w, length, skin.real(), b.L + skin.imag() / e.w, G, b.C, e.Y);
}

// ---- SLGAP --------------------------------------------------------------------------

constexpr ElementParam SlgapParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "G", 0, "Gap", kElementValueAttributes, gMeters, kTypeReal}},
};
const char *SlgapTerminals[] = {"t1", "t2"};
constexpr int kSlgapW = value_id(SlgapParams, "W"), kSlgapG = value_id(SlgapParams, "G");
constexpr RangeRow kSlgapRanges[] = {
    {kSlgapW, bound(NotGreater, 0, "W <= 0.0")},
    {kSlgapG, bound_times(Less, 0.1199999999999988, kSlgapW, "G < 0.12 * W"),
     bound_times(Greater, 1.3000000000000131, kSlgapW, "G > 1.3 * W")},
};

void evaluate_slgap(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], G = e.values[1], f = e.w / kTwoPi;
    const double B = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    check_ranges(e, kSlgapRanges);
    const double lambda = kLightSpeed / (std::sqrt(Er) * f), beta = kTwoPi / lambda;
    const double m = kPi * G / (2 * B);
    const double a = -(2 * B / lambda) * std::log(Cosh(m)), ee = (B / lambda) * std::log(Coth(m));
    const double t = cot(beta * G / 2);
    const double Z0 = strip_at(f, W, s).Z0;
    // J and K are susceptances relative to the line's admittance 1 / Z0, so dividing by w Z0 gives
    // farads: 0.01 at 10 GHz on 50 ohm is 3.18 fF.
    const double J = (1 + a * t) / (t - a), Cp = J / (kTwoPi * f * Z0);
    const double K = ((2 * ee + a) * t + 1) / (2 * (t - 2 * ee - a)) - J / 2, Cg0 = K / (kTwoPi * f * Z0);
    const double ratio = G / W;
    // Three bands of G / W, with 0.5 itself in the middle band and 1 in the top one; this choice
    // and the next must keep the same edges. For G / W = 0.3 at 10 GHz, corner * f is 0.157 and Cg
    // becomes 0.592 Cg0.
    const double corner = ratio < 0.5 ? 1.57e-11 : (ratio >= 1 ? 5.85e-11 : 3.37e-11);
    const double scale = ratio < 0.5 ? 0.578 : (ratio >= 1 ? 0.45 : 0.493);
    const double Cg = Cg0 * (1 + (corner * f) * (corner * f)) * scale;
    if (!std::isfinite(Cp) || !std::isfinite(Cg))
        throw ElementEscape{1};
    Ygap(e.w, Cp, Cg, Cp, e.Y);
}

// ---- SLOC_NLQ -----------------------------------------------------------------------

constexpr ElementParam SlocParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}},
};
const char *SlocTerminals[] = {"t1"};
constexpr RangeRow kSlocRanges[] = {
    {value_id(SlocParams, "W"), bound_times(Less, 0.1499999999999985, kSubstrateH, "W < 0.15 * B")},
    {value_id(SlocParams, "L"), bound(NotAtLeast, 0, "L < 0.0")},
};

void evaluate_sloc(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], L = e.values[1], f = e.w / kTwoPi;
    const double B = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    check_ranges(e, kSlocRanges);
    const double beta = kTwoPi * f * std::sqrt(Er) / kLightSpeed;
    // At low frequency the fringe tends to A for a wide strip and to A / 4 for a narrow one. With
    // B = 2 mm and W = 2 mm, A is 0.441 mm and the stub grows by 0.340 mm.
    const double A = B * std::log(2.0) / kPi;
    const double x = tan_(beta * A) * (2 * W + A) / (2 * W + 4 * A);
    const double fringe = std::atan(x) / beta;
    const StriplineLine line = strip_at(f, W, s);
    // The element has one terminal but the line has two ends, so the two-port is built in a
    // scratch matrix and only the input admittance with the far end open reaches e.Y.
    cplx Y[kRow * 2] = {};
    tl_two_port(e.w, L + fringe, line.Z0, line.vf, line.R, line.X, line.G, Y);
    const cplx y11 = Y11open(Y);
    if (!std::isfinite(std::abs(y11)))
        throw ElementEscape{1};
    at(e.Y, 0, 0) = y11;
}

// ---- SLOBND -------------------------------------------------------------------------

constexpr ElementParam SlobndParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}},
};
const char *SlobndTerminals[] = {"t1", "t2"};
constexpr RangeRow kSlobndRanges[] = {
    {value_id(SlobndParams, "W"), bound_times(Less, 0.299999999999997, kSubstrateH, "W < 0.3 * B"),
     bound_times(Greater, 3.100000000000031, kSubstrateH, "W > 3.1 * B")},
};

void evaluate_slobnd(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], f = e.w / kTwoPi;
    const double B = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    const double lambda = kLightSpeed / (std::sqrt(Er) * f);
    check_ranges(e, kSlobndRanges);
    if (B / lambda > 0.08470000000000084)
        enterwarninfo(1, "B/Lambda > 0.0847");
    const double r = W / B;
    const double a = r <= 1 ? 0.03205 * r + 0.55795
                   : r <= 2 ? 0.0625 * r + 0.525
                   : r <= 2.4 ? 0.1 * r + 0.445
                   : r <= 2.8 ? 0.125 * r + 0.385
                              : 0.09 * r + 0.483;
    const double p = r - 1.5057143;
    // sc falls steadily with r and drops below 1 near r = 1.7; above that the length is a * W
    // alone. For r = 1.5, a is 0.619, sc 1.0163 and the length 0.651 W.
    const double sc = 1.0158245 - 0.0866789 * p + 0.0421225 * p * p - 0.0277579 * p * p * p;
    const double length = a * W + (sc > 1 ? 2 * W * (sc - 1) : 0.0);
    const StriplineLine line = strip_at(f, W, s);
    if (!std::isfinite(length) || !std::isfinite(line.Z0))
        throw ElementEscape{1};
    line_two_port(e, length, line.Z0, line.vf, line.R, line.X, line.G);
}

// ---- SLABND -------------------------------------------------------------------------

constexpr ElementParam SlabndParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}},
    {{1, "Angle", 0, "Angle", kElementValueAttributes, gDegrees, kTypeReal}},
    {{2, "M", 0, "Miter", kElementValueAttributes, nullptr, kTypeReal}},
};
const char *SlabndTerminals[] = {"t1", "t2"};

void evaluate_slabnd(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    double W = e.values[0], M = e.values[2];
    const double theta = std::fabs(e.values[1] * 0.017453292519943295), degrees = theta * 57.29577951308232;
    const double f = e.w / kTwoPi, w = e.w;
    // A zero angle would put a zero sine under the large-miter length further down, so the
    // function returns here without writing e.Y.
    if (degrees == 0) {
        enterwarninfo(5, "Angle = 0.0 ");
        return;
    }
    if (W == 0) {
        enterwarninfo(5, "W = 0.0  ");
        return;
    }
    // Angles above 90 degrees are reported and still computed. Towards 180 cos(phi) goes to zero
    // and the corner width Wc has no finite value, so the function stops there.
    if (degrees > 90.0000000000009) {
        if (degrees > 179.9999999999982) {
            enterwarninfo(5, "Angle >= 180");
            return;
        }
        enterwarninfo(3, "Angle > 90");
    }
    if (W < 0) {
        W = -W;
        enterwarninfo(3, "W < 0.0  ===>  -W used ");
    }
    if (M < 0) {
        M = -M;
        enterwarninfo(3, "M < 0.0  ===>  -M used ");
    }
    // The cap keeps Wm at about a tenth of Wc or more, so a miter cannot leave a strip of no width
    // for strip_at.
    if (M > 0.900000000000009) {
        M = 0.9;
        enterwarninfo(3, "M > 0.9  ===>  M = 0.9 used ");
    }
    const double We = stripline_effective_width(W, getsubstdata(s, kH), getsubstdata(s, kT));
    const StriplineLine line = strip_at(f, W, s);
    const double Z0 = line.Z0, v = line.vf;
    // x runs from 0.5 for a straight strip towards 1 at 180 degrees. The bracket in Lb is nearly
    // zero at 0.5, and at 90 degrees x = 0.75 makes it 0.874.
    const double x = (degrees / 180 + 1) / 2;
    const double Lb = (0.5223 * std::log(x) + 0.394 + 1.9635 - 1 / x) * Z0 * We / (kPiC * v);
    const double phi = theta / 2, tphi = std::tan(phi);
    // 1 / (Z0 v c) is the line's capacitance per metre and Z0 / (v c) its inductance per metre, so
    // the next line takes two lengths d off the capacitance and one off each inductance. At 90
    // degrees with We = 3 and W = 2 mm, d is 0.5 mm.
    const double Cb = tphi * We / (Z0 * v * kLightSpeed), d = (We - W) * tphi / 2;
    const double C = Cb - 2 * d / (Z0 * v * kLightSpeed), L = Lb - d * Z0 / (v * kLightSpeed);
    // Wc is the diagonal across the corner and Wm what the miter leaves of it: at 90 degrees with
    // W = 2 mm and M = 0.6, 2.83 and 1.13 mm.
    const double Wc = W / std::cos(phi), Wm = (1 - M) * Wc;
    // Narrower metal has the higher impedance, so a miter makes S exceed 1, which raises the
    // inductance and lowers the capacitance; with M = 0, Wm equals Wc and S is 1.
    const double S = Power(strip_at(f, Wm, s).Z0 / strip_at(f, Wc, s).Z0, M);
    const double sphi = std::sin(phi);
    const double L1 = S * L;
    // The case changes at M = sin(phi) squared, 0.5 for a right angle, and the factor just over 1
    // puts equality in the first case. The two meet there: both capacitance factors become 1 - M
    // and the line length becomes zero.
    if (sphi * sphi * 1.00000000000001 > M) {
        // A small miter: two series inductances and a shunt capacitance.
        const double C1 = (1 - (M / sphi) * (M / sphi)) / S * C;
        // Inverts the tee's impedance matrix, whose entries are j (w L1 - 1 / (w C1)) and -j / (w
        // C1). C1 keeps the sign of C, because M below sin(phi) squared holds M / sphi under 1.
        const double Dn = -1 / ((w * L1) * (w * L1) - 2 * L1 / C1);
        at(e.Y, 0, 0) = at(e.Y, 1, 1) = {0.0, (w * L1 - 1 / (w * C1)) * Dn};
        at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, Dn / (w * C1)};
    } else {
        // A large miter leaves a short line between the two halves.
        const double C1 = std::pow((1 - M) / std::cos(phi), 2) / S * C;
        const double XL = w * L1, BC = w * C1;
        const double Zl = strip_at(f, (Wm / std::cos(phi) + W) / 2, s).Z0;
        // Equals 2 W (M - sin(phi) squared) / sin(theta), so it grows from zero at the change of
        // case; at 90 degrees and M = 0.6 it is 0.2 W.
        const double length = W * (2 * M + std::cos(theta) - 1) / std::sin(theta);
        const double b = w * length / (v * kLightSpeed), p = 1 - BC * XL, q = 2 - BC * XL;
        // num and den come from cascading the tee with a line of angle b on each side: num is the
        // chain matrix's A and den its B divided by j. Hence Y11 = -j num / den and Y12 = j / den;
        // with b = 0 they reduce to the tee alone.
        const double num = p * std::cos(2 * b) - (q * XL / Zl + Zl * BC) * std::sin(2 * b) / 2;
        const double den = p * Zl * std::sin(2 * b) + q * XL * std::pow(std::cos(b), 2) -
                           Zl * Zl * BC * std::pow(std::sin(b), 2);
        at(e.Y, 0, 0) = at(e.Y, 1, 1) = {0.0, -num / den};
        at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, 1 / den};
    }
    // A resonance can bring Dn's divisor or den to zero. The other two entries are copies and the
    // real parts are zero, so testing these two covers the matrix.
    if (!std::isfinite(at(e.Y, 0, 0).imag()) || !std::isfinite(at(e.Y, 0, 1).imag()))
        throw ElementEscape{1};
}

} // namespace

// The -2 is minus the number of terminal names, and 4132 is repeated in kSlutl; the other
// descriptors pair up with their kinds in the same way.
DeviceDescriptor gSlutlDescriptor =
    element_descriptor<SlutlParams>("SLUTL", "Unbalanced Stripline", SlutlTerminals, -2, 4132);
DeviceDescriptor gSlrbndDescriptor =
    element_descriptor<SlrbndParams>("SLRBND", "Stripline Rounded Bend", SlrbndTerminals, -2, 4139);
DeviceDescriptor gSlgapDescriptor = element_descriptor<SlgapParams>("SLGAP", "Stripline Gap", SlgapTerminals, -2, 4137);
DeviceDescriptor gSloc_nlqDescriptor =
    element_descriptor<SlocParams>("SLOC_NLQ", "Stripline Open Stub", SlocTerminals, -1, 4140);
DeviceDescriptor gSlobndDescriptor =
    element_descriptor<SlobndParams>("SLOBND", "Stripline Bend, Chamfered, 90 deg.", SlobndTerminals, -2, 4141);
DeviceDescriptor gSlabndDescriptor =
    element_descriptor<SlabndParams>("SLABND", "Stripline Arbitrary Angled Bend", SlabndTerminals, -2, 4138);

namespace {

constexpr unsigned kFlags = kFlagAdmittance | kFlagSubstrate;
// The block size belongs to the struct the evaluator lays over e.computed. The kinds registered
// with size 0 have evaluators that do not touch that block.
const ElementKind kSlutl{4132, kFlags, kSlutlBlock, evaluate_slutl, SlutlParams, &gSlutlDescriptor};
const ElementKind kSlrbnd{4139, kFlags, kRoundBendBlock, evaluate_slrbnd, SlrbndParams, &gSlrbndDescriptor};
// The gap is a pi of capacitances: it keeps its admittance form in a
// transient and convolves that network's rational form.
const ElementKind kSlgap{4137,        kFlags | kFlagAdmittanceInTransient | kFlagRational | kFlagApproximate,
                         0,           evaluate_slgap,
                         SlgapParams, &gSlgapDescriptor};
const ElementKind kSloc{4140, kFlags, 0, evaluate_sloc, SlocParams, &gSloc_nlqDescriptor};
// The bend is an equivalent straight line: its time-domain form is that
// line (approximate, taken with ImpApprox).
const ElementKind kSlobnd{
    4141, kFlags | kFlagLine | kFlagApproximate, 0, evaluate_slobnd, SlobndParams, &gSlobndDescriptor};
const ElementKind kSlabnd{4138, kFlags, 0, evaluate_slabnd, SlabndParams, &gSlabndDescriptor};
const ElementKind *const kStriplineElementsRegistered[] = {register_element_kind(&kSlutl), register_element_kind(&kSlrbnd),
                                                           register_element_kind(&kSlgap), register_element_kind(&kSloc),
                                                           register_element_kind(&kSlobnd),
                                                           register_element_kind(&kSlabnd)};

} // namespace

} // namespace distributed

// constinit makes the compiler reject these objects unless they are initialised statically, so
// they are ready before dynamic initialisers such as the registration array above run.
constinit const devices::KindRegistration devices::kSLUTLKind =
    distributed::element_registration("SLUTL", &distributed::gSlutlDescriptor);
constinit const devices::KindRegistration devices::kSLRBNDKind =
    distributed::element_registration("SLRBND", &distributed::gSlrbndDescriptor);
constinit const devices::KindRegistration devices::kSLGAPKind =
    distributed::element_registration("SLGAP", &distributed::gSlgapDescriptor);
constinit const devices::KindRegistration devices::kSLOC_NLQKind =
    distributed::element_registration("SLOC_NLQ", &distributed::gSloc_nlqDescriptor);
constinit const devices::KindRegistration devices::kSLOBNDKind =
    distributed::element_registration("SLOBND", &distributed::gSlobndDescriptor);
constinit const devices::KindRegistration devices::kSLABNDKind =
    distributed::element_registration("SLABND", &distributed::gSlabndDescriptor);
