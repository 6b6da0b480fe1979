// The thin-film resistor, a resistive microstrip line of sheet resistance
// Rs, and the radial stub, a sector of a radial line whose input reactance
// follows from Hankel functions of its inner and outer radius.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// The leading number of a row is its slot in e.values, which evaluate_tfr reads by position, so
// renumbering a row means changing that function too. Freq alone has no default here.
constexpr ElementParam TfrParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}, 0.000254},
    {{1, "L", 0, "Length", kElementValueAttributes | kParamAffectsDC, gMeters, kTypeReal}, 0.00254},
    {{2, "Rs", 0, "Sheet Resistivity", kElementValueAttributes, gOhms, kTypeReal}, 50},
    {{3, "Freq", 0, "Loss frequency", kElementValueAttributes, gHertz, kTypeReal}},
};
const char *TfrTerminals[] = {"t1", "t2"};

using enum RangeTest;
constexpr int kTfrW = value_id(TfrParams, "W");
// With H = 0.5 mm the first row stays quiet for W from about 5 um to 50 mm.
constexpr RangeRow kTfrRanges[] = {
    {kTfrW, bound_per(Below, 0.01, kSubstrateH, "W < .01*H"), bound_per(Above, 100, kSubstrateH, "W > 100*H")},
    {.quantity = kSubstrateEr, .high = bound(Above, 50, "Er > 50")},
};

void evaluate_tfr(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], L = e.values[1], Rs = e.values[2], freq = e.values[3];
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), tand = getsubstdata(s, kTanD);
    double *c = e.computed;
    // These three values depend on the substrate and W but not on frequency, so they are kept
    // between evaluations, and the range reports come only when they are renewed. c[1] must be
    // filled first, since c[2] and c[0] are both worked out from it.
    if (e.recompute) {
        check_ranges(e, kTfrRanges);
        c[1] = ErRel_(s, W);
        c[2] = 1 / std::sqrt(c[1]);
        c[0] = Zmicrostrip(W, H, c[1]);
    }
    const double eeff = c[1], Z0 = c[0];
    // Dielectric loss as a shunt conductance per metre. The Er > 1 test keeps the divisor Er - 1
    // from reaching zero. For Er = 10 and eeff = 6.25 the permittivity factor is 10 * 5.25 / (2.5
    // * 9) = 2.33.
    const double G = tand != 0 && Er > 1 ? tand * Er * (eeff - 1) * e.w / (std::sqrt(eeff) * (Er - 1) * Z0 * kLightSpeed) : 0;
    // Rs / W is the series resistance per metre: 50 ohms per square at W = 0.254 mm gives about
    // 196850 ohm/m, or 500 ohms over 2.54 mm.
    line_two_port(e, L, Z0, c[2], Rs / W, freq, G);
}

// Table order and slot order differ: W is the last row but sits in slot 0, ahead of Ri, Ro and
// Angle.
constexpr ElementParam MsrtlParams[] = {
    {kRequiredSubstRow},
    {{1, "Ri", 0, "Inner radius", kElementValueAttributes, gMeters, kTypeReal}, 0.000127},
    {{2, "Ro", 0, "Outer radius", kElementValueAttributes, gMeters, kTypeReal}, 0.00127},
    {{3, "Angle", 0, "Angle", kElementValueAttributes, gDegrees, kTypeReal}, 0.5235987755982887},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}},
};
const char *MsrtlTerminals[] = {"t1"};
// The angle is tested in radians.
constexpr double kMsrtlRadiansPerDegree = 0.017453292519942955;
constexpr int kMsrtlRi = value_id(MsrtlParams, "Ri"), kMsrtlRo = value_id(MsrtlParams, "Ro"),
              kMsrtlAngle = value_id(MsrtlParams, "Angle");
// The factor just below one makes equal radii count as a violation; evaluate_msrtl divides by Ro -
// Ri.
constexpr RangeRow kMsrtlRanges[] = {
    {.quantity = kMsrtlRi, .high = bound_times(AtLeast, 0.99999999999999, kMsrtlRo, "Fatal Error: Ri >= Rl of MSRTL ")},
    {.quantity = kMsrtlAngle,
     .low = bound(Below, 0.2617993877991468, "Angle < 15 "),
     .high = bound(Above, 2.3561944901923684, "Angle > 135 "),
     .scale = kMsrtlRadiansPerDegree},
};

void evaluate_msrtl(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], Ri = e.values[1], Ro = e.values[2], phi = e.values[3] * kMsrtlRadiansPerDegree;
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    check_ranges(e, kMsrtlRanges);
    // Sector area over radial length, which is the mean arc width: radii of 0.127 and 1.27 mm with
    // phi = pi/6 give about 0.366 mm.
    const double Wm = (Ro * Ro - Ri * Ri) * phi / (2 * (Ro - Ri));
    const double ee = phi >= kPi ? Er : ErRel_(s, Wm);
    const double Wc = 2 * Ri * std::sin(phi / 2);
    const double dl = OPCKTDL(Wc, H, Er, ee);
    const double dRd = Ro * (std::sqrt(1 + (std::log(kPi * Ro / (2 * H)) + 1.7726) * 2 * H / (kPi * Ro)) - 1);
    // The two edge extensions are blended by angle: at pi/6 dRd weighs 1/6 and dl 5/6, and at pi
    // only dRd is left.
    const double E = (phi / kPi) * dRd + (1 - phi / kPi) * dl;
    // Width of the fringe-free parallel-plate line with the same impedance in air; Weq(x) - x is
    // therefore the width added by fringing.
    auto Weq = [H](double x) { return 120 * kPi * H / Zmicrostrip(x, H, 1.0); };
    double ri, phie, dRo;
    if (W != 0) {
        const double N = (Weq(W) - W) / (2 * std::cos(phi / 2));
        ri = Ri + N;
        phie = phi + 2 * (1 - phi / kPi) * (Weq(Wm) - Wm) / (Ri + Ro);
        // Fades E out for large stubs: Q is 1/2 at Ro = 5H, but only 1/257 at Ro = 10H.
        const double Q = 1 / (Power(Ro / (5 * H), 8) + 1);
        dRo = N * Ri / Ro + Q * E;
    } else {
        double N = (Weq(Wc) - Wc) / 2;
        // The sine reaches 1 at phi = pi, so skipping the division from there on leaves no jump.
        if (phi < kPi)
            N /= std::sin(phi / 2);
        ri = Ri + N;
        phie = phi;
        dRo = N + E;
    }
    const double k = std::sqrt(ee) * e.w / kLightSpeed, x1 = k * ri, x2 = k * (Ro + dRo);
    const cplx H0 = Hankel(0, x1), H1i = Hankel(1, x1), H1o = Hankel(1, x2);
    const double theta = std::arg(H0), psi_i = std::arg(cplx(0, 1) * H1i), psi_o = std::arg(cplx(0, 1) * H1o);
    const double Zr = (120 * kPi / std::sqrt(ee)) * std::abs(H0) / std::abs(H1i);
    // The corrected outer radius acts only through the phase psi_o, while ri and phie also set the
    // scale.
    double X = Zr * H / (ri * phie) * std::cos(theta - psi_o) / std::sin(psi_i - psi_o);
    if (W != 0)
        X /= 2;
    // The input impedance is jX, so its admittance is -j/X: X = 50 ohms gives -0.02j S.
    at(e.Y, 0, 0) = {0.0, -1 / X};
}

} // namespace

DeviceDescriptor gTfr_nlqDescriptor =
    element_descriptor<TfrParams>("TFR_NLQ", "Thin Film Resistor", TfrTerminals, -2, 4112);
DeviceDescriptor gMsrtlDescriptor =
    element_descriptor<MsrtlParams>("MSRTL", "Microstrip Radial Transmission Line", MsrtlTerminals, -1, 4107);

// The type number must agree with the one in the descriptor. The 3 matches the values evaluate_tfr
// keeps in e.computed; the stub keeps none and has 0.
const ElementKind kTfr{4112, 0x60006, 3, evaluate_tfr, TfrParams, &gTfr_nlqDescriptor};
const ElementKind kMsrtl{4107, 0x6, 0, evaluate_msrtl, MsrtlParams, &gMsrtlDescriptor};
const ElementKind *const kThinFilmRegistered[] = {register_element_kind(&kTfr), register_element_kind(&kMsrtl)};

} // namespace distributed

constinit const devices::KindRegistration devices::kTFR_NLQKind =
    distributed::element_registration("TFR_NLQ", &distributed::gTfr_nlqDescriptor);
constinit const devices::KindRegistration devices::kMSRTLKind =
    distributed::element_registration("MSRTL", &distributed::gMsrtlDescriptor);
