// The microstrip right-angle bends: the chamfered bend and the square
// corner, a tee of series inductances with a shunt capacitance from the
// closed forms of Kirschning, Jansen and Koster, and the bend with the
// optimum chamfer, the same tee between two arm lines.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// Shared by the three bend kinds, which all read W as e.values[0].
constexpr ElementParam BendParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
};
const char *BendTerminals[] = {"t1", "t2"};

constexpr int kBendW = value_id(BendParams, "W");
using enum RangeTest;

// The chamfered bend and the square corner share their ranges.
constexpr RangeRow kBendRanges[] = {
    {kSubstrateEr, bound(Below, 2, "Er < 2.0"), bound(Above, 13, "Er > 13.0")},
    {kBendW, bound_per(Below, 0.2, kSubstrateH, "W < 0.2*H"), bound_per(Above, 6, kSubstrateH, "W > 6.0*H")},
};
constexpr RangeRow kOptimumBendRanges[] = {
    {kSubstrateEr, bound(Below, 2.5, "Er < 2.5"), bound(Above, 25, "Er > 25.0")},
    {kBendW, bound_per(Below, 0.3, kSubstrateH, "W < 0.3*H"), bound_per(Above, 2.75, kSubstrateH, "W > 2.75*H")},
};

// The c terms build the shunt capacitance in pF per metre of H, constant and slope in u, each
// linear in Er. l is the inductance scale in henries per metre of H; k, a and b shape its
// dependence on u.
struct BendCoefficients {
    double c0_er, c0, c1_er, c1, l, k, a, b;
};
constexpr BendCoefficients kChamfered{7.6, 3.8, 3.93, 0.62, 4.4e-7, 1.062, 0.177, 0.947};
constexpr BendCoefficients kSquare{2.6, 5.64, 10.35, 2.5, 2.2e-7, 1.35, 0.18, 1.39};

// Keeps the two series inductances in computed[0] and computed[1] and the shunt capacitance in
// computed[2]. They do not depend on frequency, so a sweep only repeats the Ystp conversion.
void evaluate_bend(Evaluation &e, const BendCoefficients &k)
{
    const double W = e.values[0], Er = getsubstdata(e.substrate, kEr), H = getsubstdata(e.substrate, kH);
    const double u = W / H;
    check_ranges(e, kBendRanges);
    if (above(H * e.w * 1e-6 / kTwoPi, 9.5))
        enterwarninfo(1, "(freq*H) > 9.5 (GHz*mm)");
    double *c = e.computed;
    if (e.recompute) {
        // Chamfered, with Er = 10, u = 1 and H = 1 mm: (79.8 + 39.92) * 1 * 1e-3 * 1e-12 is about
        // 0.12 pF.
        c[2] = ((k.c0_er * Er + k.c0) + (k.c1_er * Er + k.c1) * u) * u * H * 1e-12;
        // The inner zexp is u to the power b. For the same chamfered bend this is 4.4e-10 * (1 -
        // 1.062 / 1.194), about 0.049 nH in each arm.
        c[0] = c[1] = k.l * H * (1 - k.k / zexp(k.a * zexp(k.b * std::log(u))));
    }
    // Ystp takes the elements in circuit order, series, shunt, series, hence c[2] between the
    // other two.
    Ystp(e.w, c[0], c[2], c[1], e.Y);
}

// The right-angle bend with the optimum chamfer of Douville and James: two
// arm lines around a tee of the corner's own inductance and capacitance.
void evaluate_msobnd(Evaluation &e)
{
    // Nothing is kept between calls: the geometry and both static lines are worked out at each
    // frequency, which is why kMsobnd asks for a block of 0 doubles.
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], H = getsubstdata(s, kH), w = e.w;
    const double u = W / H;
    check_ranges(e, kOptimumBendRanges);
    if (above(H * w * 1e-6 / kTwoPi, 24))
        enterwarninfo(1, "(freq*H) > 24 (GHz*mm)");
    const double m2 = 1.04 + 1.3 * zexp(-1.35 * u);
    // The square roots cancel, so a = (m2 - 1) W and b = (2 - m2) W. At u = 1, m2 is about 1.377:
    // the arm length a is 0.377 W, b is 0.623 W, the arms' mean width 0.81 W and the corner's
    // width d 0.44 W.
    const double a = m2 * std::sqrt(2.0) * W / std::sqrt(2.0) - W, b = W - a, Wavg = (W + b) / 2, d = b / std::sqrt(2.0);
    MicrostripStatic arm, corner;
    ComputeMicrostripParameters(Wavg, s, &arm);
    ComputeMicrostripParameters(d, s, &corner);
    const double Z1 = arm.Z0, Z2 = corner.Z0;
    // Half the inductance of a line of length d, as the tee has one such L on either side of the
    // full capacitance C.
    const double L = std::sqrt(corner.eeff) * Z2 * d / (2 * kLightSpeed);
    const double C = std::sqrt(corner.eeff) * d / (Z2 * kLightSpeed);
    const double theta = w * std::sqrt(arm.eeff) * a / kLightSpeed;
    // The chain matrix of the tee L, C, L with the factors j left out: p on the diagonal, X as the
    // series term and B as the shunt term.
    const double p = 1 - w * w * L * C, X = 2 * w * L - w * w * w * L * L * C, B = w * C;
    const double c1 = std::cos(theta), s1 = std::sin(theta);
    // The tee times the second arm line. Each product of two imaginary terms contributes the minus
    // signs.
    const double A1 = p * c1 - X * s1 / Z1, B1 = X * c1 + p * Z1 * s1, C1 = B * c1 + p * s1 / Z1,
                 D1 = p * c1 - B * Z1 * s1;
    // The first arm line times that result; P, Q and S are its A, B and D terms. The C term is not
    // needed for the admittances.
    const double P = A1 * c1 - C1 * Z1 * s1, Q = D1 * Z1 * s1 + B1 * c1, S = D1 * c1 - B1 * s1 / Z1;
    // From chain matrix to admittance: Y11 = D / B, Y22 = A / B and Y12 = Y21 = -1 / B. As B is
    // jQ, dividing by j turns the signs.
    at(e.Y, 0, 0) = {0.0, -S / Q};
    at(e.Y, 1, 1) = {0.0, -P / Q};
    at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, 1 / Q};
}

// A kind stores a function taking the Evaluation alone, so these two bind the coefficient set.
void evaluate_msbend(Evaluation &e) { evaluate_bend(e, kChamfered); }
void evaluate_mscrnr(Evaluation &e) { evaluate_bend(e, kSquare); }

} // namespace

DeviceDescriptor gMsbendDescriptor =
    element_descriptor<BendParams>("MSBEND", "Microstrip Bend", BendTerminals, -2, 4097);
DeviceDescriptor gMsobndDescriptor =
    element_descriptor<BendParams>("MSOBND", "Optimized Microstrip Bend", BendTerminals, -2, 4099);
DeviceDescriptor gMscornerDescriptor =
    element_descriptor<BendParams>("MSCRNR", "Microstrip Corner", BendTerminals, -2, 4098);

// The third field is the count of computed doubles and must cover what the evaluator writes: c[0]
// to c[2] for the first two kinds.
const ElementKind kMsbend{4097, 0x11006, 3, evaluate_msbend, BendParams, &gMsbendDescriptor};
const ElementKind kMscrnr{4098, 0x11006, 3, evaluate_mscrnr, BendParams, &gMscornerDescriptor};
const ElementKind kMsobnd{4099, 0x6, 0, evaluate_msobnd, BendParams, &gMsobndDescriptor};
const ElementKind *const kBendsRegistered[] = {register_element_kind(&kMsbend), register_element_kind(&kMscrnr),
                                               register_element_kind(&kMsobnd)};

} // namespace distributed

constinit const devices::KindRegistration devices::kMSBENDKind =
    distributed::element_registration("MSBEND", &distributed::gMsbendDescriptor);
constinit const devices::KindRegistration devices::kMSOBNDKind =
    distributed::element_registration("MSOBND", &distributed::gMsobndDescriptor);
constinit const devices::KindRegistration devices::kMSCRNRKind =
    distributed::element_registration("MSCRNR", &distributed::gMscornerDescriptor);
