// Bond ribbons and bond wires: lines over a ground plane, with an optional
// substrate beneath them, handed to the ideal line with their impedance,
// velocity and skin-effect conductor loss.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kPiEps0 = 2.7816251401340457e-11;

constexpr ElementParam RibbonParams[] = {
    {kOptionalSubstRow},
    {{0, "W", 0, "Width of ribbon", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{2, "B", 0, "Height above ground", kElementValueAttributes, gMeters, kTypeReal}, 0.000508},
    {{3, "T", 0, "Thickness of ribbon", kElementValueAttributes, gMeters, kTypeReal}},
    {{4, "Cond", 0, "Conductivity per meter of ribbon", kElementValueAttributes, gSiemensPerMeter, kTypeReal},
     kDefaultConductivity},
};
constexpr ElementParam WireParams[] = {
    {kOptionalSubstRow},
    {{2, "R", 0, "Wire radius", kElementValueAttributes, gMeters, kTypeReal}, 1.27e-05},
    {{3, "B", 0, "Height above ground", kElementValueAttributes, gMeters, kTypeReal}, 0.000508},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{0, "Cond", 0, "Wire conductivity per meter", kElementValueAttributes, gSiemensPerMeter, kTypeReal},
     kDefaultConductivity},
};
const char *LineTerminals[] = {"t1", "t2"};

// The charge distribution factor of a strip in the transform domain.
double ribbon_charge(double g)
{
    if (g <= 1e-7)
        return 1;
    const double q = 4 * std::sin(g / 4) / g;
    return 4 * std::sin(g / 2) / g - q * q;
}

// Over a substrate the ribbon's height counts against the substrate's and
// its width is the effective one (with the metal's thickness), which
// ribbon_over_substrate checks; in free space the width counts as given.
using enum RangeTest;
constexpr int kRibbonW = value_id(RibbonParams, "W"), kRibbonB = value_id(RibbonParams, "B");
constexpr RangeRow kRibbonHeightRange[] = {{kRibbonB, bound_per(Below, 1, kSubstrateH, "B < H")}};
constexpr RangeRow kRibbonFreeRange[] = {
    {kRibbonW, bound_per(Below, 0.01, kRibbonB, "W < .01*B"), bound_per(Above, 100, kRibbonB, "W > 100*B")},
};
constexpr RangeRow kWireFreeRange[] = {
    {value_id(WireParams, "B"), bound_per(Below, 1, value_id(WireParams, "R"), "R > B")},
};

// Impedance, effective permittivity and relative velocity of a ribbon of
// width We at height B over a substrate of height H (air gap B - H).
void ribbon_over_substrate(double We, double B, const SubstrateData *s, double *Z0, double *eeff, double *V)
{
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    if (below(We / B, 0.01))
        enterwarninfo(1, "W < .01*B");
    if (above(We / B, 100))
        enterwarninfo(1, "W > 100*B");
    // Below the substrate surface or far narrower than its height the
    // ribbon has no model: the instance fails.
    if (B / H < 0.99999999999999 || We / B < 0.00099999999999999)
        throw ElementEscape{1007};
    const double gap = B / H - 1;
    auto F = [&](double x) {
        const double rho = ribbon_charge(x * We / H), ca = Coth(x * gap), cs = Coth(x);
        return rho * rho * (Er * cs + ca) / (x * (ca + 1 + Er * cs * (ca + 1)));
    };
    const double I1 = qromol(0.0, 1.0, F), I2 = qromou(1.0, 1e100, F);
    const double C = kPiEps0 / (I1 + I2), Ca = 1 / (Zmicrostrip(We, B, 1.0) * kLightSpeed);
    *eeff = C / Ca;
    *V = 1 / std::sqrt(*eeff);
    *Z0 = 1 / (kLightSpeed * std::sqrt(Ca * C));
}

void evaluate_ribbon(Evaluation &e)
{
    const double W = e.values[0], L = e.values[1], B = e.values[2], T = e.values[3], cond = e.values[4];
    double *c = e.computed; // Z0, eeff, V, Rdc, f0, dW
    if (e.recompute) {
        c[3] = c[4] = c[5] = 0;
        if (T > 0) {
            const double X = W / B > 0.15915494309189535 ? 2 * B : 4 * kPi * W;
            c[5] = 1.25 * T / kPi * (1 + std::log(X / T));
            if (cond < kPerfectConductor) {
                c[3] = 1 / (cond * T * W);
                const double fm = (5 / T) * (5 / T) / (7.895683520871486e-6 * cond);
                const double Rs = MicrostripSkinLoss(fm, W + c[5], B, T, cond);
                c[4] = fm * (c[3] / (1.5 * Rs)) * (c[3] / (1.5 * Rs));
            }
        }
        if (e.substrate) {
            check_ranges(e, kRibbonHeightRange);
            ribbon_over_substrate(W + c[5], B, e.substrate, &c[0], &c[1], &c[2]);
        } else {
            c[1] = c[2] = 1;
            check_ranges(e, kRibbonFreeRange);
            c[0] = Zmicrostrip(W + c[5], B, 1.0);
        }
    }
    line_two_port(e, L, c[0], c[2], c[3], c[4], 0);
}

void evaluate_wire(Evaluation &e)
{
    const double cond = e.values[0], L = e.values[1], R = e.values[2], B = e.values[3];
    double *c = e.computed; // Z0, V, Rdc, f0
    if (e.recompute) {
        const double m = B / R;
        // Below the ground plane the wire's impedance has no real value.
        if (m < 1)
            throw ElementEscape{1008};
        const double Za = 59.952 * std::log(m + std::sqrt(m * m - 1));
        if (e.substrate) {
            const double H = getsubstdata(e.substrate, kH), Er = getsubstdata(e.substrate, kEr);
            if (B - H < 1.99999999999998 * R)
                enterwarninfo(1, "2R > (B - H)");
            const double ew = std::log(2 * H / R) / std::log(2 * B / (R * Er) + 2 * (B - H) / R);
            c[0] = Za / std::sqrt(ew);
            c[1] = 1 / std::sqrt(ew);
        } else {
            check_ranges(e, kWireFreeRange);
            c[0] = Za;
            c[1] = 1;
        }
        if (cond < kPerfectConductor) {
            c[2] = 1 / (kPi * cond * R * R);
            c[3] = (m * m - 1) / (kPiMu0 * cond * B * B);
        } else {
            c[2] = c[3] = 0;
        }
    }
    line_two_port(e, L, c[0], c[1], c[2], c[3], 0);
}

} // namespace

DeviceDescriptor gRibbon_nlqDescriptor =
    element_descriptor<RibbonParams>("RIBBON_NLQ", "Ribbon over optional substrate", LineTerminals, -2, 4114);
DeviceDescriptor gWire_nlqDescriptor =
    element_descriptor<WireParams>("WIRE_NLQ", "Wire over optional substrate", LineTerminals, -2, 4142);

const ElementKind kRibbon{4114, 0x60006, 6, evaluate_ribbon, RibbonParams, &gRibbon_nlqDescriptor, false, true};
const ElementKind kWire{4142, 0x60006, 4, evaluate_wire, WireParams, &gWire_nlqDescriptor, false, true};
const ElementKind *const kRibbonWireRegistered[] = {register_element_kind(&kRibbon), register_element_kind(&kWire)};

} // namespace distributed

constinit const devices::KindRegistration devices::kRIBBON_NLQKind =
    distributed::element_registration("RIBBON_NLQ", &distributed::gRibbon_nlqDescriptor);
constinit const devices::KindRegistration devices::kWIRE_NLQKind =
    distributed::element_registration("WIRE_NLQ", &distributed::gWire_nlqDescriptor);
