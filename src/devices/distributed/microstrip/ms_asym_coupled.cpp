// MSACTL: two coupled microstrip lines of different widths. The static
// capacitance matrix per metre comes from the coupled-strip fringe of a
// nearly gapless, practically uncovered suspended stack (the microstrip seen
// as one), with the edge corrections of the strips' thickness; its air value
// gives the inductance matrix. Skin and dielectric losses are added per
// frequency, and the four-port follows from the modal solution of the
// two-conductor telegrapher equations. Line 1 (W1) runs from TL to tr,
// line 2 (W2) from bl to br.
#include <cmath>
#include <tuple>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;

// The capacitance of one strip to ground in pF/cm: its parallel-plate part
// and its two edges without a neighbour.
double CAPG(double w, double s, double er, double a, double b, double d)
{
    return 0.088419413 * w * (1 / d + 1 / (a + b / er)) + 2 * (Cfeven(w, s, er, a, b, d) + Cfodd(w, 1e4 * s, er, a, b, d));
}

// The computed block, in the order the element keeps it.
enum Slot { kC11, kC22, kCm, kL11, kL22, kL12, kE1, kE2, kEm, kZ1, kZ2, kZm, kRdc1, kRdc2, kF0 };

void static_actl(double W1, double W2, double S, double H, double Er, double T, double Mur, double Cond, double *c)
{
    const double Wm = std::sqrt(W1 * W2);
    const double a = 1e-5 * H, b = H, d = 1e5 * H;
    double w1 = W1, w2 = W2, wm = Wm;
    c[kRdc1] = c[kRdc2] = c[kF0] = 0;
    if (T != 0) {
        const double k = 0.397887358 * T, dt = 2 * H * T / (Er * S);
        const auto delta = [&](double x) {
            const double l = x / H < 0.1591549 ? std::log(4 * kPi * x / T) : std::log(2 * H / T);
            return k * (l + 1);
        };
        w1 = W1 + delta(W1) * (1 - zexp(-0.35 * delta(W1) / dt));
        w2 = W2 + delta(W2) * (1 - zexp(-0.35 * delta(W2) / dt));
        wm = Wm + delta(Wm) * (1 - zexp(-0.35 * delta(Wm) / dt)) + dt;
        if (Cond < kPerfectConductor) {
            c[kRdc1] = 1 / (W1 * T * Cond);
            c[kRdc2] = 1 / (W2 * T * Cond);
            c[kF0] = 1 / (kPi * T * T * Mur * kMu0 * Cond);
        }
    }
    const double cm_air = (Cfodd(wm, S, 1.0, a, b, d) - Cfeven(wm, S, 1.0, a, b, d)) * 1e-10;
    const double c1_air = CAPG(w1, S, 1.0, a, b, d) * 1e-10, c2_air = CAPG(w2, S, 1.0, a, b, d) * 1e-10;
    const double c2 = kLightSpeed * kLightSpeed;
    const double D = c2 * (c1_air * c2_air + cm_air * (c1_air + c2_air));
    c[kL11] = (c2_air + cm_air) / D;
    c[kL22] = (c1_air + cm_air) / D;
    c[kL12] = cm_air / D;
    const double cm = (Cfodd(wm, S, Er, a, b, d) - Cfeven(wm, S, Er, a, b, d)) * 1e-10;
    const double c1 = CAPG(w1, S, Er, a, b, d) * 1e-10, cc2 = CAPG(w2, S, Er, a, b, d) * 1e-10;
    c[kCm] = cm;
    c[kC11] = c1 + cm;
    c[kC22] = cc2 + cm;
    c[kE1] = c1 / c1_air;
    c[kE2] = cc2 / c2_air;
    c[kEm] = cm / cm_air;
    c[kZ1] = std::sqrt(c[kL11] / c1);
    c[kZ2] = std::sqrt(c[kL22] / cc2);
    c[kZm] = std::sqrt(c[kL12] / cm);
}

constexpr ElementParam MsactlParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Line Width at terminal 1", kElementValueAttributes, gMeters, kTypeReal}, 0.000127},
    {{1, "W2", 0, "Line Width at terminal 2", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "S", 0, "Spacing", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{3, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
};
const char *MsactlTerminals[] = {"TL", "bl", "br", "tr"};

using enum RangeTest;
constexpr int kActlW1 = value_id(MsactlParams, "W1"), kActlW2 = value_id(MsactlParams, "W2"),
              kActlS = value_id(MsactlParams, "S");
constexpr RangeRow kMsactlRanges[] = {
    {kSubstrateEr, bound(Below, 1, "Er < 1.0"), bound(Above, 50, "Er > 50.0")},
    {kActlW1, bound_per(Below, 0.1, kSubstrateH, "W1 < 0.1*H"), bound_per(Above, 10, kSubstrateH, "W1 > 10.0*H")},
    {kActlW2, bound_per(Below, 0.1, kSubstrateH, "W2 < 0.1*H"), bound_per(Above, 10, kSubstrateH, "W2 > 10.0*H")},
    {kActlS, bound_per(Below, 0.1, kSubstrateH, "S < 0.1*H"), bound_per(Above, 10, kSubstrateH, "S > 10.0*H")},
};

cplx to_cplx(Complex z) { return {z.re, z.im}; }
Complex to_complex(cplx z) { return {z.real(), z.imag()}; }

void evaluate_msactl(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W1 = e.values[0], W2 = e.values[1], S = e.values[2], L = e.values[3], w = e.w;
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), T = getsubstdata(s, kT),
                 Mur = getsubstdata(s, kMur), Cond = getsubstdata(s, kCond), TanD = getsubstdata(s, kTanD);
    check_ranges(e, kMsactlRanges);
    if (above(w * H * 1e-6 / kTwoPi, 25))
        enterwarninfo(1, "(freq*H) > 25 (GHz*mm)");
    double *c = e.computed;
    if (e.recompute)
        static_actl(W1, W2, S, H, Er, T, Mur, Cond, c);
    // Dielectric conductances of each part's filling; on a substrate of
    // Er = 1 there is no dielectric to lose in.
    double G1 = 0, G2 = 0, Gm = 0;
    if (TanD != 0 && Er != 1) {
        const auto g = [&](double ex, double z) {
            return w * Er * (ex - 1) * TanD / ((Er - 1) * std::sqrt(ex) * kLightSpeed * z);
        };
        G1 = g(c[kE1], c[kZ1]);
        G2 = g(c[kE2], c[kZ2]);
        Gm = g(c[kEm], c[kZm]);
    }
    double R1 = c[kRdc1], R2 = c[kRdc2], X1 = 0, X2 = 0;
    if (c[kF0] > 0) {
        SkinEffect(w / kTwoPi, c[kF0], c[kRdc1], &R1, &X1);
        SkinEffect(w / kTwoPi, c[kF0], c[kRdc2], &R2, &X2);
    }
    const cplx j(0, 1);
    const cplx Z11 = R1 + j * w * (c[kL11] + X1 / w), Z22 = R2 + j * w * (c[kL22] + X2 / w), Z12 = j * w * c[kL12];
    const cplx Y11 = G1 + Gm + j * w * c[kC11], Y22 = G2 + Gm + j * w * c[kC22], Y12 = -(Gm + j * w * c[kCm]);
    // P = Z Y.
    const cplx P11 = Z11 * Y11 + Z12 * Y12, P12 = Z11 * Y12 + Z12 * Y22;
    const cplx P21 = Z12 * Y11 + Z22 * Y12, P22 = Z12 * Y12 + Z22 * Y22;
    cplx *Y = e.Y;
    const auto put = [&](int r, int col, cplx v) { Y[r * kRow + col] = v; };
    // In a homogeneous medium (Er = 1) Z Y is a multiple of the identity: the
    // two modes travel alike and their voltage ratios are undefined. The
    // pair is then the line of characteristic admittance gamma Z^-1.
    if (std::abs(P12) <= 1e-9 * std::abs(P11) && std::abs(P21) <= 1e-9 * std::abs(P22)) {
        const cplx g = to_cplx(CmplxSqrt(to_complex((P11 + P22) / 2.0), 1)), t = g * L;
        const cplx coth = to_cplx(ccoth(to_complex(t))), csch = 1.0 / to_cplx(csinh(to_complex(t)));
        const cplx det = Z11 * Z22 - Z12 * Z12;
        const cplx yc11 = g * Z22 / det, yc22 = g * Z11 / det, yc12 = -g * Z12 / det;
        // Ports 0 and 3 are line 1's ends, 1 and 2 line 2's.
        const int near1 = 0, near2 = 1, far2 = 2, far1 = 3;
        for (const auto &[a, b, v] : {std::tuple{near1, near1, yc11 * coth}, std::tuple{far1, far1, yc11 * coth},
                                      std::tuple{near2, near2, yc22 * coth}, std::tuple{far2, far2, yc22 * coth},
                                      std::tuple{near1, near2, yc12 * coth}, std::tuple{far1, far2, yc12 * coth},
                                      std::tuple{near1, far1, -yc11 * csch}, std::tuple{near2, far2, -yc22 * csch},
                                      std::tuple{near1, far2, -yc12 * csch}, std::tuple{near2, far1, -yc12 * csch}}) {
            put(a, b, v);
            put(b, a, v);
        }
        return;
    }
    const cplx root = to_cplx(CmplxSqrt(to_complex((P11 - P22) * (P11 - P22) + 4.0 * P12 * P21), 0)) / 2.0;
    const cplx la = (P11 + P22) / 2.0 - root, lb = (P11 + P22) / 2.0 + root;
    const cplx ga = to_cplx(CmplxSqrt(to_complex(la), 1)), gb = to_cplx(CmplxSqrt(to_complex(lb), 1));
    const cplx Ra = ((P22 - P11) / 2.0 - root) / P12, Rb = ((P22 - P11) / 2.0 + root) / P12;
    const cplx det = Z11 * Z22 - Z12 * Z12;
    const cplx Y1a = ga * (Z22 - Ra * Z12) / det, Y2a = ga * (Ra * Z11 - Z12) / (Ra * det);
    const cplx Y1b = gb * (Z22 - Rb * Z12) / det, Y2b = gb * (Rb * Z11 - Z12) / (Rb * det);
    const cplx ta = ga * L, tb = gb * L;
    const cplx cotha = to_cplx(ccoth(to_complex(ta))), cothb = to_cplx(ccoth(to_complex(tb)));
    const cplx cscha = 1.0 / to_cplx(csinh(to_complex(ta))), cschb = 1.0 / to_cplx(csinh(to_complex(tb)));
    const cplx k = 1.0 / (Rb - Ra);
    const cplx y00 = k * (Rb * Y1a * cotha - Ra * Y1b * cothb), y01 = k * (Y1b * cothb - Y1a * cotha);
    const cplx y02 = k * (Y1a * cscha - Y1b * cschb), y03 = k * (Ra * Y1b * cschb - Rb * Y1a * cscha);
    const cplx y11 = k * (Rb * Y2b * cothb - Ra * Y2a * cotha), y12 = k * (Ra * Y2a * cscha - Rb * Y2b * cschb);
    put(0, 0, y00);
    put(3, 3, y00);
    for (const auto &[r, col] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 3}, std::pair{3, 2}})
        put(r, col, y01);
    for (const auto &[r, col] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{1, 3}, std::pair{3, 1}})
        put(r, col, y02);
    put(0, 3, y03);
    put(3, 0, y03);
    put(1, 1, y11);
    put(2, 2, y11);
    put(1, 2, y12);
    put(2, 1, y12);
}

} // namespace

DeviceDescriptor gMsactlDescriptor =
    element_descriptor<MsactlParams>("MSACTL", "Microstrip Asymmetric Coupled Lines", MsactlTerminals, -4, 4148);

const ElementKind kMsactl{4148, 0x6, 15, evaluate_msactl, MsactlParams, &gMsactlDescriptor};
const ElementKind *const kMsactlRegistered = register_element_kind(&kMsactl);

} // namespace distributed

constinit const devices::KindRegistration devices::kMSACTLKind =
    distributed::element_registration("MSACTL", &distributed::gMsactlDescriptor);
