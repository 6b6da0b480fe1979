// The thin-film (metal-insulator-metal) capacitor: a bottom plate of width
// W on the substrate and a top plate of width Wt on a film of thickness T,
// both of length L, taken as two coupled conductors. Their per-length
// capacitances come from the film's parallel plates with their fringe and
// from the bottom plate as a microstrip split into its lower face and the
// rest; the inductances are the inverse of the capacitances in air. Empirical
// width factors correct the capacitances of a top plate narrower than the
// bottom one. The two-port "upper"/"lower" is the pair of lines with the far
// end of each conductor open, from its two modes.
#include <algorithm>
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kEpsilon0 = 8.854187817620389e-12;
constexpr double kLightSquared = 8.987551787368176e16;

constexpr ElementParam TfcParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "Wt", 0, "Top Conductor Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "T", 0, "Film Thickness", kElementValueAttributes, gMeters, kTypeReal}, 5e-06},
    {{3, "L", 0, "Parallel Layer Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00127},
    {{4, "Er", 0, "Film Dielectric Constant", kElementValueAttributes, nullptr, kTypeReal}, 3.8},
    {{5, "TanD", 0, "Dielectric Loss Tangent", kElementValueAttributes, nullptr, kTypeReal}},
};
const char *TfcTerminals[] = {"upper", "lower"};

// The computed block: per-length capacitances and inductances of the top
// (1) and bottom (2) conductors, the plates' DC resistance per metre and
// skin-effect frequency, and the four width factors.
struct TfcStatic {
    double C11, C22, C12, L11, L22, L12, Rdc, f0, F[4];
};
static_assert(sizeof(TfcStatic) == 12 * sizeof(double));

// The air impedance of a strip of width u H: the wide-strip form, or the
// narrow-strip one below the branch.
double Za(double u) { return 376.7 / (u + 1.393 + 0.667 * std::log(u + 1.444)); }
double air_impedance(double u, bool wide) { return wide ? Za(u) : 60 * std::log(u / 4 + 8 / u); }

// a0 + a1 l + a2 l^2 + (a3 + a4 l + a5 l^2) r + (a6 + a7 l + a8 l^2) r^2.
double quadratic_fit(const double *a, double l, double r)
{
    return a[0] + a[1] * l + a[2] * l * l + (a[3] + a[4] * l + a[5] * l * l) * r + (a[6] + a[7] * l + a[8] * l * l) * r * r;
}

constexpr double kF1[2][9] = {
    {0.5231403, 0.121075, -0.01559363, 0.5458691, -0.1283864, 0.02304159, -0.03653727, 0.007106177, -0.009292088},
    {0.4295428, 0.1365432, 0.01031521, 0.6474107, -0.1274333, -0.008414246, 0.008259198, 0.01473406, -0.001144833},
};
constexpr double kF3[3][9] = {
    {0.455512, 0.1139536, -0.01555245, 0.534636, 0.02511167, 0.007100204, 0.03939614, -0.1235391, 0.001928196},
    {0.8634565, -0.07714009, 0.04019629, 0.01146004, 0.9104695, -0.04055664, 0.1074739, -0.8344429, 0.0002198679},
    {0.2679495, 0.09024696, 0.007975419, 0.7339151, 0.05386984, -0.002145365, 0.0363306, -0.05616769, 0.0006257187},
};
constexpr double kF2[3][18] = {
    {0.98844164, 0.015825537, 0.0014406646, -0.0041043487, -5.8428842e-05, -0.00095649629, -8.066453e-05,
     0.024131142, 0.0026407154, -0.00087236731, 0.055479395, -0.052282359, -0.0036451409, -0.014146539,
     -1.1524022e-05, -0.011330578, 0.014784309, -0.00040954321},
    {1.0530726, -0.11093888, 0.00079308977, 0.052251053, -0.00093207036, -0.0023665523, -0.0001352401,
     -0.010537256, 0.0005944506, -0.0012243443, 0.024140781, -0.040610038, 0.0031988532, 0.018814736,
     -1.3584138e-05, 0.013481383, -0.012875953, 0.0030025798},
    {1.108937, -0.12731828, -8.7437766e-05, 0.057947495, 0.002937562, -0.0018768064, -0.00075318893,
     -0.0072365298, 0.018291617, -0.022450841, 0.0045888671, 0.017559489, 0.00063735579, -0.0044358559,
     -7.645808e-06, -0.00034387076, 0.0015191519, 5.7363216e-05},
};

// The width factors F1..F4 of a top plate Wt on a bottom plate W: fits in
// u = 2W/T, r = Wt/W, ln(2/u) and ln(Erf), each capped at 1.
void NEQWIDTH(double W, double Wt, double T, double H, double Ers, double Erf, double *F)
{
    const double u = 2 * W / T, r = Wt / W;
    if (r >= 0.999999) {
        std::fill(F, F + 4, 1.0);
        return;
    }
    const double l = std::log(2 / u), e = std::log(Erf);
    F[0] = std::min(1.0, quadratic_fit(kF1[u <= 20.00002 ? 0 : 1], l, r));
    const double *b = kF2[u < 0.1999998 ? 0 : u < 19.99998 ? 1 : 2];
    double f2 = b[0] + b[1] * r + b[2] * r * r + b[3] * e + b[4] * e * e + b[5] * e * r + b[6] * e * r * r +
                b[7] * e * e * r + l * (b[8] + b[9] * r + b[10] * r * r + b[11] * e + b[12] * e * e + b[13] * e * r) +
                l * l * (b[14] + b[15] * r + b[16] * e + b[17] * e * e * r * r);
    F[1] = std::min(1.0, f2 * F[0]);
    const double g = std::log(W / H);
    const double *a3 = kF3[u < 19.99998 ? 0 : r >= 0.7500007499999999 ? 1 : 2];
    F[2] = std::min(1.0, quadratic_fit(a3, l, r) *
                             (1.008119 - 0.01126436 * g - 0.0007907306 * g * g + 0.0001140521 * g * g * g));
    const double s = std::log(Ers);
    const double A = Ers <= 1.000001 ? 1.0
                                     : 1.018695 - 0.1975249 * s - 0.02961499 * s * s - 0.01062917 * s * s * s +
                                           0.004705451 * s * s * s * s;
    const double B = Erf <= 1.000001 ? 1.0
                                     : 0.9978372 + 0.1591661 * e - 0.000169442 * e * e - 0.01375176 * e * e * e +
                                           0.01028961 * e * e * e * e;
    F[3] = std::min(1.0, F[2] * B * A);
}

// The per-length matrices, recomputed when the parameters or the substrate
// changed.
void tfc_static(const SubstrateData *s, double W, double Wt, double T, double Erf, TfcStatic *out)
{
    const double H = getsubstdata(s, kH), Ers = getsubstdata(s, kEr), Tc = getsubstdata(s, kT),
                 Mur = getsubstdata(s, kMur), Cond = getsubstdata(s, kCond), c = kLightSpeed;
    // The bottom plate's lower face over the ground: the zero-thickness
    // elliptic form, or Wheeler's thick strip with the plate's loss.
    double Zs, b, dWt;
    out->Rdc = out->f0 = 0;
    if (Tc == 0) {
        const double k = std::tanh(kPi * W / (4 * H)), kp = std::sqrt(1 - k * k);
        const double r = k >= 0.7 ? kPi / std::log(2 * (1 + std::sqrt(k)) / (1 - std::sqrt(k)))
                                   : std::log(2 * (1 + std::sqrt(kp)) / (1 - std::sqrt(kp))) * 0.318309886;
        Zs = 94.24777960769379 * r;
        b = T;
        dWt = 0;
    } else {
        const double xt = 2 * W / T < 0.1591549 ? 4 * kPi * W : T;
        dWt = (std::log(xt / Tc) + 1) * Tc * 0.3978874;
        b = 2 * Tc + T;
        const double x = Tc / (Tc + H), m = 2 / (1 + (2.0 / 3.0) * x / (1 - x));
        const double q = 0.0796 * x / (1.1 * x + W / (2 * (Tc + H)));
        const double D = std::log((x / (2 - x)) * (x / (2 - x)) + zexp(m * std::log(q)));
        const double mp = 8 / (kPi * (W / (2 * H) + (1 - D / 2) * (x / (1 - x)) * 0.3183099));
        Zs = 30 * std::log(1 + mp * (mp + std::sqrt(mp * mp + 6.27)) / 2);
        if (Cond < kPerfectConductor) {
            out->Rdc = 1 / (std::sqrt(W * Wt) * Cond * Tc);
            out->f0 = 1 / (Cond * Mur * Tc * Tc * kPiMu0);
        }
    }
    NEQWIDTH(W, Wt, T, H, Ers, Erf, out->F);
    const double *F = out->F;
    // The film: parallel plates T apart with their fringe in air.
    const double u = 2 * W / T, up = u + 2 * dWt / T;
    const double Cpp = 0.5 / (air_impedance(up, u >= 1) * c);
    out->C12 = (kEpsilon0 * Erf * W / T + Cpp - kEpsilon0 * W / T) * F[1];
    const double Cm_air = Cpp * F[0];
    // The bottom plate as a microstrip over the stack of the film and its
    // metal.
    const double xb = W / H >= 0.1591549 ? 2 * H : 4 * kPi * W;
    const double dWb = (std::log(xb / b) + 1) * b * 0.3978874;
    const double eb = ((Ers + 1) + (Ers - 1) * (1 / std::sqrt(1 + 10 * H / W) - b / (2.3 * std::sqrt(H * W)))) / 2;
    const double Zb0 = air_impedance((W + dWb) / H, W / H >= 1);
    const double Cb_air = 1 / (Zb0 * c), Cb = eb / (Zb0 * c);
    const double C2g_air = 0.5 / (Zs * c), C2g = Ers * kEpsilon0 * W / H + eb * (C2g_air - kEpsilon0 * W / H);
    const double C1g_air = (Cb_air - C2g_air) * F[2], C1g = (Cb - C2g) * F[3];
    out->C11 = C1g + out->C12;
    out->C22 = C2g + out->C12;
    const double Da = C1g_air * C2g_air + Cm_air * (C1g_air + C2g_air);
    out->L11 = (C2g_air + Cm_air) / (kLightSquared * Da);
    out->L22 = (C1g_air + Cm_air) / (kLightSquared * Da);
    out->L12 = Cm_air / (kLightSquared * Da);
}

// The substrate's and the film's permittivities and the width against the
// film and the substrate; then, after the top conductor (whose width stands
// in for a zero one), the length.
using enum RangeTest;
constexpr int kTfcW = value_id(TfcParams, "W"), kTfcT = value_id(TfcParams, "T"), kTfcL = value_id(TfcParams, "L"),
              kTfcEr = value_id(TfcParams, "Er");
constexpr RangeRow kTfcRanges[] = {
    {kSubstrateEr, bound(Below, 1, "Substrate Er < 1.0"), bound(Above, 50, "Substrate Er > 50.0")},
    {kTfcEr, bound(Below, 1, "Er < 1.0"), bound(Above, 50, "Er > 50.0")},
    {kTfcW, bound_per(Below, 0.005, kTfcT, "W < .005*T"), bound_per(Above, 1000, kTfcT, "W >1000.0*T")},
    {kTfcW, bound_per(Below, 0.01, kSubstrateH, "W < .01*H"), bound_per(Above, 100, kSubstrateH, "W >100.0*H")},
};
constexpr RangeRow kTfcLengthRange[] = {{kTfcL, bound(Below, 0, "L <= 0.0")}};

cplx from(Complex z) { return {z.re, z.im}; }
Complex to(cplx z) { return {z.real(), z.imag()}; }

void evaluate_tfc(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], T = e.values[2], length = e.values[3], Erf = e.values[4], tand = e.values[5];
    const double Wt = e.values[1] > W * 1e-8 ? e.values[1] : W, w = e.w;
    const double H = getsubstdata(s, kH), Ers = getsubstdata(s, kEr), tands = getsubstdata(s, kTanD),
                 c = kLightSpeed;
    check_ranges(e, kTfcRanges);
    if (below(Wt / W, 0.2))
        enterwarninfo(1, "Wt < 0.2*W");
    if (above(Wt / W, 1))
        enterwarninfo(1, "Wt> W");
    check_ranges(e, kTfcLengthRange);
    TfcStatic &m = *reinterpret_cast<TfcStatic *>(e.computed);
    if (e.recompute)
        tfc_static(s, W, Wt, T, Erf, &m);
    double R = m.Rdc, X = 0;
    if (m.f0 > 0)
        SkinEffect(w / kTwoPi, m.f0, m.Rdc, &R, &X);
    const double es = ((Ers + 1) + (Ers - 1) / std::sqrt(1 + 10 * H / W)) / 2;
    const double Zs0 = W / H >= 1 ? Za(W / H) / std::sqrt(es) : 60 * std::log(8 * H / W + W / (4 * H)) / std::sqrt(es);
    const double Gs =
        tands != 0 && Ers > 1 ? (es - 1) * tands * Ers * w / (std::sqrt(es) * Zs0 * (Ers - 1) * c) : 0;
    const double Gf = tand != 0 ? std::sqrt(W * Wt) * w * Erf * tand * kEpsilon0 / T : 0;
    const cplx j(0, 1);
    const cplx Z11 = R + j * w * (m.L11 + X / w), Z22 = R + j * w * (m.L22 + X / w), Z12 = j * w * m.L12;
    const cplx Y11 = Gf + j * w * m.C11, Y22 = Gf + Gs + j * w * m.C22, Y12 = -(Gf + j * w * m.C12);
    // The two modes of P = Z Y, their propagation constants and voltage
    // ratios, and the modal impedances of the top conductor.
    const cplx P11 = Z11 * Y11 + Z12 * Y12, P12 = Z11 * Y12 + Z12 * Y22, P21 = Z12 * Y11 + Z22 * Y12,
               P22 = Z12 * Y12 + Z22 * Y22;
    const cplx root = csqrt_branch((P11 - P22) * (P11 - P22) + 4.0 * P12 * P21, 0) / 2.0;
    const cplx ga = csqrt_branch((P11 + P22) / 2.0 - root, 1), gb = csqrt_branch((P11 + P22) / 2.0 + root, 1);
    const cplx Ra = ((P22 - P11) / 2.0 - root) / P12, Rb = ((P22 - P11) / 2.0 + root) / P12;
    const cplx delta = Z11 * Z22 - Z12 * Z12;
    const cplx Z1a = delta / (ga * (Z22 - Ra * Z12)), Z1b = delta / (gb * (Z22 - Rb * Z12));
    const cplx Ea = Rb * Z1a / (Rb - Ra), Eb = Ra * Z1b / (Rb - Ra);
    const cplx ctha = from(ccoth(to(ga * length))), cthb = from(ccoth(to(gb * length)));
    const cplx csha = from(ccsch(to(ga * length))), cshb = from(ccsch(to(gb * length)));
    const cplx T1 = Ea * ctha - Eb * cthb, T2 = Ra * Ea * csha - Rb * Eb * cshb,
               T3 = Ra * Ra * Ea * ctha - Rb * Rb * Eb * cthb, D = T1 * T3 - T2 * T2;
    // T1, T2 and T3 are the impedance matrix of the top and the bottom
    // conductor; its inverse puts T3 / D at the top plate's terminal, so
    // "upper" sees the film and its fringe to ground and "lower" the
    // bottom plate's face on the substrate.
    at(e.Y, 0, 0) = T3 / D;
    at(e.Y, 1, 1) = T1 / D;
    at(e.Y, 0, 1) = at(e.Y, 1, 0) = -T2 / D;
}

} // namespace

DeviceDescriptor gTfc_nlqDescriptor =
    element_descriptor<TfcParams>("TFC_NLQ", "Thin Film Capacitor", TfcTerminals, -2, 4143);

namespace {

const ElementKind kTfc{4143, 0x6, 12, evaluate_tfc, TfcParams, &gTfc_nlqDescriptor};
const ElementKind *const kTfcRegistered = register_element_kind(&kTfc);

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kTFC_NLQKind =
    distributed::element_registration("TFC_NLQ", &distributed::gTfc_nlqDescriptor);
