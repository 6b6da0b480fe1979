// The microstrip bends of any angle: the rounded bend, a curved line whose
// impedance and permittivity the tabled curvature factors correct, and the
// mitred bend, modelled as a stripline bend between planes 2H apart (a tee
// of inductances and a capacitance, or with the short line a large mitre
// leaves) and scaled to microstrip by the impedance and permittivity ratios.
// Both take their Angle in degrees.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

// pi / 180 to the last digit: a shorter constant would put exactly 180
// degrees below the bound at which the mitred bend's arms overlap.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// ---- MSRBND -------------------------------------------------------------------------

constexpr ElementParam RoundBendParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "R", 0, "Radius", kElementValueAttributes, gMeters, kTypeReal}, 0.00381},
    {{2, "Angle", 0, "Angle of bend", kElementValueAttributes, gDegrees, kTypeReal}, 0.785398163397433},
};
const char *BendTerminals[] = {"t1", "t2"};

// The curvature factors of the impedance (W/H by R/H) and of the effective
// permittivity (five Er slices of W/H by R/H).
constexpr double kWidthAxis[7] = {0.1, 0.2, 0.4, 1, 2, 4, 10};
constexpr double kRadiusAxis[9] = {1e-5, 2, 5, 10, 20, 50, 100, 500, 1000};
constexpr double kErAxis[5] = {2.5, 6, 9.6, 15, 25};
constexpr double Z0DATA[63] = {
    1.02, 1.01355,  1.004501, 1.00156,  1.00058,  1.000104, 1.000032, 1.000001, 1.0,
    1.02, 1.015657, 1.005352, 1.001866, 1.000606, 1.000131, 1.00004,  1.000002, 1.0,
    1.02, 1.016704, 1.006382, 1.0024,   1.000782, 1.000187, 1.00006,  1.000006, 1.0,
    1.02, 1.017955, 1.007525, 1.003548, 1.001097, 1.00033,  1.000113, 1.000008, 1.0,
    1.02, 1.0182,   1.00949,  1.004287, 1.002526, 1.000813, 1.000264, 1.000028, 1.0,
    1.02, 1.0187,   1.012137, 1.00746,  1.003515, 1.001775, 1.000861, 1.000079, 1.0,
    1.02, 1.0195,   1.013765, 1.017543, 1.012915, 1.005259, 1.003403, 1.000298, 1.0,
};
constexpr double ErDATA[315] = {
    // Er = 2.5
    1.0293, 1.0275, 1.025354, 1.022645, 1.017657, 1.005524, 1.001066, 1.000011, 1.0,
    1.032, 1.03, 1.027455, 1.024411, 1.018981, 1.005923, 1.001149, 1.000013, 1.0,
    1.0336, 1.0315, 1.029264, 1.025956, 1.020052, 1.006344, 1.001272, 1.000016, 1.0,
    1.0362, 1.0335, 1.029282, 1.025735, 1.019872, 1.006506, 1.001505, 1.000039, 1.0,
    1.0336, 1.0313, 1.027986, 1.022399, 1.017232, 1.006125, 1.001491, 1.000038, 1.0,
    1.0225, 1.02225, 1.020447, 1.019666, 1.012958, 1.005119, 1.00149, 1.000044, 1.0,
    1.011, 1.0108, 1.00851, 1.009303, 1.00887, 1.003477, 1.001425, 1.00006, 1.0,
    // Er = 6
    1.044, 1.041, 1.036944, 1.03268, 1.024758, 1.006883, 1.001224, 1.000014, 1.0,
    1.0464, 1.0435, 1.039378, 1.034658, 1.02613, 1.007168, 1.001265, 1.000014, 1.0,
    1.0483, 1.046, 1.041545, 1.036437, 1.027213, 1.007514, 1.001364, 1.000018, 1.0,
    1.0497, 1.0467, 1.040799, 1.035319, 1.026255, 1.007412, 1.001582, 1.00005, 1.0,
    1.0435, 1.042, 1.038489, 1.029866, 1.022009, 1.006742, 1.001471, 1.000043, 1.0,
    1.0285, 1.0282, 1.027144, 1.025809, 1.015944, 1.005454, 1.001441, 1.000044, 1.0,
    1.013, 1.0125, 1.0122, 1.011587, 1.010779, 1.003735, 1.001497, 1.00007, 1.0,
    // Er = 9.6
    1.0475, 1.0445, 1.040188, 1.035441, 1.026588, 1.00711, 1.00123, 1.000014, 1.0,
    1.05, 1.047, 1.042636, 1.037404, 1.027905, 1.007334, 1.001252, 1.000014, 1.0,
    1.053, 1.0495, 1.044843, 1.039188, 1.028927, 1.007631, 1.001338, 1.000018, 1.0,
    1.055, 1.052, 1.043759, 1.037692, 1.027647, 1.007416, 1.001514, 1.000053, 1.0,
    1.045, 1.0435, 1.041105, 1.03156, 1.022901, 1.006654, 1.001393, 1.000043, 1.0,
    1.0294, 1.029, 1.028642, 1.027139, 1.016385, 1.005321, 1.001355, 1.000042, 1.0,
    1.013, 1.0127, 1.0125, 1.012031, 1.011064, 1.003678, 1.001465, 1.00007, 1.0,
    // Er = 15
    1.048, 1.0463, 1.042155, 1.037104, 1.027656, 1.007212, 1.001225, 1.000014, 1.0,
    1.0515, 1.0493, 1.044594, 1.03904, 1.028924, 1.007392, 1.001235, 1.000014, 1.0,
    1.0545, 1.0518, 1.046811, 1.040812, 1.029894, 1.007653, 1.001312, 1.000017, 1.0,
    1.0565, 1.054, 1.045488, 1.039053, 1.028391, 1.007359, 1.001502, 1.000054, 1.0,
    1.046, 1.0452, 1.042611, 1.032488, 1.023329, 1.006541, 1.001331, 1.000042, 1.0,
    1.0305, 1.0302, 1.029458, 1.027849, 1.016557, 1.005188, 1.001287, 1.000041, 1.0,
    1.0138, 1.0135, 1.013, 1.012292, 1.011179, 1.003597, 1.001435, 1.00007, 1.0,
    // Er = 25
    1.052, 1.0485, 1.043562, 1.038285, 1.028398, 1.007266, 1.001218, 1.000014, 1.0,
    1.0545, 1.0515, 1.045985, 1.040196, 1.029623, 1.007412, 1.001219, 1.000014, 1.0,
    1.0565, 1.0535, 1.048202, 1.041952, 1.030549, 1.007645, 1.001287, 1.000017, 1.0,
    1.059, 1.056, 1.046691, 1.039988, 1.028872, 1.007291, 1.001468, 1.000054, 1.0,
    1.0475, 1.0465, 1.043646, 1.0331, 1.023579, 1.00643, 1.001279, 1.000041, 1.0,
    1.031, 1.0307, 1.029995, 1.02831, 1.016631, 1.005069, 1.001231, 1.000038, 1.0,
    1.0265, 1.0262, 1.0255, 1.012419, 1.011235, 1.003545, 1.001409, 1.000069, 1.0,
};

bool matches(double x, double point) { return std::fabs(x - point) < 1e-6 * point; }

// The place of x on an ascending axis of n points: the point it matches
// within a relative 1e-6, or the lower end of its interval (the end
// interval beyond either end, so the tables extrapolate linearly). Indices
// from 0.
struct AxisPlace {
    int index;
    bool exact;
};
AxisPlace locate(int n, double x, const double *axis)
{
    int lo = 0, hi = n - 1, mid;
    do {
        mid = (lo + hi) / 2;
        if (axis[mid] < x)
            lo = mid;
        else
            hi = mid;
    } while (!matches(x, axis[mid]) && hi - lo > 1);
    if (matches(x, axis[mid]))
        return {mid, true};
    if (matches(x, axis[hi]))
        return {hi, true};
    if (matches(x, axis[lo]))
        return {lo, true};
    return {lo, false};
}

// Bilinear interpolation in a table of 7 rows (W/H) by 9 columns (R/H).
double interpolate_2d(double x, double y, const double *table)
{
    const AxisPlace px = locate(7, x, kWidthAxis), py = locate(9, y, kRadiusAxis);
    const int i = px.index, j = py.index;
    auto T = [table](int r, int c) { return table[9 * r + c]; };
    if (px.exact && py.exact)
        return T(i, j);
    if (py.exact)
        return T(i, j) + (x - kWidthAxis[i]) * (T(i + 1, j) - T(i, j)) / (kWidthAxis[i + 1] - kWidthAxis[i]);
    if (px.exact)
        return T(i, j) + (y - kRadiusAxis[j]) * (T(i, j + 1) - T(i, j)) / (kRadiusAxis[j + 1] - kRadiusAxis[j]);
    const double a = (x - kWidthAxis[i]) / (kWidthAxis[i + 1] - kWidthAxis[i]);
    const double b = (y - kRadiusAxis[j]) / (kRadiusAxis[j + 1] - kRadiusAxis[j]);
    return (1 - a) * (1 - b) * T(i, j) + a * (1 - b) * T(i + 1, j) + a * b * T(i + 1, j + 1) +
           (1 - a) * b * T(i, j + 1);
}

// The same over the five Er slices, linear between slices.
double interpolate_3d(double x, double y, double z)
{
    const AxisPlace pz = locate(5, z, kErAxis);
    const int k = pz.index;
    const double p = interpolate_2d(x, y, ErDATA + 63 * k);
    if (pz.exact)
        return p;
    const double q = interpolate_2d(x, y, ErDATA + 63 * (k + 1));
    return p + (z - kErAxis[k]) * (q - p) / (kErAxis[k + 1] - kErAxis[k]);
}

// The computed block: the strip's static line set, the centre-line length
// and the two curvature factors.
struct RoundBend {
    MicrostripStatic line;
    double length, kz, ke;
};
static_assert(sizeof(RoundBend) == 11 * sizeof(double), "the round bend keeps 11 doubles");

// The angle is tested in radians; a full turn reports beside the half turn.
using enum RangeTest;
constexpr int kRoundBendW = value_id(RoundBendParams, "W"), kRoundBendR = value_id(RoundBendParams, "R"),
              kRoundBendAngle = value_id(RoundBendParams, "Angle");
constexpr RangeRow kRoundBendRanges[] = {
    {kSubstrateEr, bound(Below, 2.5, "Er < 2.5"), bound(Above, 25, "Er > 25.0")},
    {kRoundBendW, bound_per(Below, 0.1, kSubstrateH, "W < 0.1*H"), bound_per(Above, 10, kSubstrateH, "W > 10.0*H")},
    {kRoundBendR, bound_times(Below, 0.5, kRoundBendW, "R < (W/2.0)")},
    {.quantity = kRoundBendAngle,
     .low = bound(Less, 0, "Angle <= 0.0"),
     .high = bound(Above, kPi, "Angle>180; Please watch potential coupling between input and output ports"),
     .scale = kRadiansPerDegree},
    // This upper bound takes the lower margin: a full turn warns.
    {.quantity = kRoundBendAngle,
     .high = bound(Greater, kTwoPi * 0.99999999999999, "Angle >= 360.0 "),
     .scale = kRadiansPerDegree},
};

void evaluate_msrbnd(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], R = e.values[1], theta = e.values[2] * kRadiansPerDegree;
    const double Er = getsubstdata(s, kEr), H = getsubstdata(s, kH), u = W / H, rho = R / H;
    check_ranges(e, kRoundBendRanges);
    RoundBend &b = *reinterpret_cast<RoundBend *>(e.computed);
    if (e.recompute) {
        b.length = (R + W / 2) * theta;
        ComputeMicrostripParameters(W, s, &b.line);
        if (rho <= 1000) {
            b.kz = interpolate_2d(u, rho, Z0DATA);
            b.ke = interpolate_3d(u, rho, Er);
        } else {
            b.kz = b.ke = 1.0;
        }
    }
    const LineAtFrequency line = ComputeFreqDependance(e.w, s, b.line.Z0, b.line.wp, b.line.eeff, b.line.G);
    const double root = std::sqrt(b.ke);
    line_two_port(e, b.length, line.Z0 * b.kz / root, line.velocity / root, b.line.Rk, b.line.fx, line.Gd);
}

// ---- MSABND -------------------------------------------------------------------------

constexpr ElementParam MiterBendParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "Angle", 0, "Angle", kElementValueAttributes, gDegrees, kTypeReal}, 0.785398163397433},
    {{2, "M", 0, "Miter", kElementValueAttributes, nullptr, kTypeReal}, 0.5},
};

// The width's magnitude is tested: a negative width is taken as its
// magnitude, with its own report.
constexpr int kMiterBendW = value_id(MiterBendParams, "W");
constexpr RangeRow kMiterBendDielectricRange[] = {
    {.quantity = kSubstrateEr, .high = bound(Above, 50, "Er > 50.0"), .level = 3}};
constexpr RangeRow kMiterBendWidthRange[] = {
    {.quantity = kMiterBendW,
     .low = bound_times(Below, 0.01, kSubstrateH, "W < 0.01*H"),
     .high = bound_times(Above, 100, kSubstrateH, "W > 100.0*H"),
     .level = 3,
     .magnitude = true},
};

// Cohn's impedance of a strip of thickness t centred between planes b apart.
double striplineZo(double Er, double b, double t, double W)
{
    if (t == 0)
        return 94.15 / (std::sqrt(Er) * (W / b + 0.05634084985453095 * std::log(2.0) / 0.0885));
    const double k = 1 - t / b, x = 1 / k;
    const double Cf = (2 * x * std::log(x + 1) - (x - 1) * std::log(x / k - 1)) * 0.028170424927265476 / 0.0885;
    return 94.15 / (std::sqrt(Er) * (W / (b * k) + Cf));
}

// Static permittivity and impedance of a zero-thickness strip.
void microstripParams(double Er, double H, double W, double *eeff, double *Z0)
{
    *eeff = ExRel(W, H, Er);
    *Z0 = Zmicrostrip(W, H, *eeff);
}

void evaluate_msabnd(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double f = e.w / kTwoPi, w = e.w, c = kLightSpeed;
    const double Er = getsubstdata(s, kEr), H = getsubstdata(s, kH), T = getsubstdata(s, kT);
    double W = e.values[0], M = e.values[2];
    const double theta = std::fabs(e.values[1] * kRadiansPerDegree), degrees = theta * 57.29577951308232;
    if (degrees == 0) {
        enterwarninfo(5, "Angle = 0.0 ");
        return;
    }
    if (W == 0) {
        enterwarninfo(5, "W = 0.0 ");
        return;
    }
    check_ranges(e, kMiterBendDielectricRange);
    if (W < 0) {
        W = -W;
        enterwarninfo(3, "W < 0.0  ===>  -W used ");
    }
    check_ranges(e, kMiterBendWidthRange);
    if (above(degrees, 90)) {
        // From 180 degrees on the two arms overlap: reported as an error
        // that ends the run, the matrix still computed.
        if (degrees <= 180 * 0.99999999999999)
            enterwarninfo(3, "Angle > 90 ");
        else
            enterwarninfo(5, "Angle > 180 ");
    }
    if (M < 0) {
        M = -M;
        enterwarninfo(3, "M < 0.0  ===>  -M used ");
    }
    if (above(M, 0.9)) {
        M = 0.9;
        enterwarninfo(3, "M > 0.9  ===>  M = 0.9 used ");
    }
    // The stripline bend between planes 2H apart.
    const double Zs = striplineZo(Er, 2 * H, T, W), We = stripline_effective_width(W, 2 * H, T);
    const double q = (1 + degrees / 180) / 2, half = theta / 2, root_er = std::sqrt(Er);
    double L0 = (1.9635 + 0.394 + 0.5223 * std::log(q) - 1 / q) * We * Zs * root_er / 941825783.6544266;
    double C0 = std::tan(half) * We * root_er / (Zs * c);
    const double d = (We - W) * std::tan(half) / 2;
    L0 -= Zs * root_er * d / c;
    C0 -= 2 * root_er * d / (Zs * c);
    // Scaled to the microstrip of the same width.
    double eeff, Z0;
    microstripParams(Er, H, W, &eeff, &Z0);
    const double Weq = kEta0 * H / (std::sqrt(eeff) * Z0), fp = 0.5 * (c / std::sqrt(eeff)) / Weq;
    const double F = 1 + f / fp, scale = std::sqrt(eeff / Er);
    const double L1 = (Z0 / Zs) * scale * F * L0, C1 = (Zs / Z0) * scale * F * C0;
    double k = 1;
    if (M != 0) {
        double ea, Za, eb, Zb;
        microstripParams(Er, H, W / std::cos(half), &ea, &Za);
        microstripParams(Er, H, (1 - M) * W / std::cos(half), &eb, &Zb);
        k = Power(Zb / Za, M);
    }
    const double sine = std::sin(half);
    if (M < sine * sine * 1.00000000000001) {
        const double Lt = k * L1, Ct = (1 - (M / sine) * (M / sine)) * C1 / k;
        const double g = -1 / ((w * Lt) * (w * Lt) - 2 * Lt / Ct);
        at(e.Y, 0, 0) = at(e.Y, 1, 1) = {0.0, (w * Lt - 1 / (w * Ct)) * g};
        at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, g / (w * Ct)};
        return;
    }
    // A large mitre leaves a short line on each side of the tee.
    const double Lt = k * L1, Ct = std::pow((1 - M) / std::cos(half), 2) * C1 / k;
    const double cos_half = std::cos(half);
    const double Wm = ((1 - M) * W / (cos_half * cos_half) + W) / 2;
    double em, Zm;
    microstripParams(Er, H, Wm, &em, &Zm);
    double Zf = Zm, v = 1;
    if (Er != 1.0) {
        const double Weqm = kEta0 * H / (std::sqrt(em) * Zm), fpm = 0.5 * (c / std::sqrt(em)) / Weqm;
        const double F2 = (f / fpm) * (f / fpm);
        const double ratio = (1 + F2) / (1 + std::sqrt(em / Er) * F2), ef = em * ratio * ratio;
        v = 1 / std::sqrt(ef);
        Zf = Zm * (ef - 1) * std::sqrt(em / ef) / (em - 1);
    }
    const double length = (2 * M + std::cos(theta) - 1) * W / std::sin(theta), phi = w * length / (v * c);
    const double XL = w * Lt, BC = w * Ct, p = XL * BC;
    const double s1 = std::sin(phi), c1 = std::cos(phi), s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
    const double D = (2 - p) * c1 * c1 * XL + (1 - p) * s2 * Zf - s1 * s1 * Zf * Zf * BC;
    const double N = (1 - p) * c2 - ((2 - p) * XL / Zf + Zf * BC) * s2 / 2;
    at(e.Y, 0, 0) = at(e.Y, 1, 1) = {0.0, -N / D};
    at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, 1 / D};
}

} // namespace

DeviceDescriptor gMsrbndDescriptor =
    element_descriptor<RoundBendParams>("MSRBND", "Microstrip Round Bend", BendTerminals, -2, 4100);
DeviceDescriptor gMsabndDescriptor =
    element_descriptor<MiterBendParams>("MSABND", "Microstrip Arbitrary Angle Miter Bend", BendTerminals, -2, 4103);

namespace {

const ElementKind kMsrbnd{4100,
                          kFlagApproximate | kFlagLine | kFlagSubstrate | kFlagAdmittance,
                          11,
                          evaluate_msrbnd,
                          RoundBendParams,
                          &gMsrbndDescriptor};
const ElementKind kMsabnd{
    4103, kFlagSubstrate | kFlagAdmittance, 0, evaluate_msabnd, MiterBendParams, &gMsabndDescriptor};
const ElementKind *const kAngledBendsRegistered[] = {register_element_kind(&kMsrbnd), register_element_kind(&kMsabnd)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kMSRBNDKind =
    distributed::element_registration("MSRBND", &distributed::gMsrbndDescriptor);
constinit const devices::KindRegistration devices::kMSABNDKind =
    distributed::element_registration("MSABND", &distributed::gMsabndDescriptor);
