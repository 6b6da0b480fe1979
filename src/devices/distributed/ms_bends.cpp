// The microstrip right-angle bend (chamfered) and square corner: a tee of
// series inductances with a shunt capacitance, from the closed forms of
// Kirschning, Jansen and Koster.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {


ParamDef BendParams[] = {
    kRequiredSubstRow,
    {0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal},
};
const char *BendTerminals[] = {"t1", "t2"};

// The first four numbers give the capacitance, as a constant and a slope in W/H that are each
// linear in Er; the last four shape the inductance.
struct BendCoefficients {
    double c0_er, c0, c1_er, c1, l, k, a, b;
};
constexpr BendCoefficients kChamfered{7.6, 3.8, 3.93, 0.62, 4.4e-7, 1.062, 0.177, 0.947};
constexpr BendCoefficients kSquare{2.6, 5.64, 10.35, 2.5, 2.2e-7, 1.35, 0.18, 1.39};

void evaluate_bend(Evaluation &e, const BendCoefficients &k)
{
    const double W = e.values[0], Er = getsubstdata(e.substrate, kEr), H = getsubstdata(e.substrate, kH);
    const double u = W / H;
    // These limits are tested on every evaluation, outside the recompute block, and the result is
    // still computed after a report.
    if (below(Er, 2))
        enterwarninfo(1, "Er < 2.0");
    if (above(Er, 13))
        enterwarninfo(1, "Er > 13.0");
    if (below(u, 0.2))
        enterwarninfo(1, "W < 0.2*H");
    if (above(u, 6))
        enterwarninfo(1, "W > 6.0*H");
    // Hertz times metres times 1e-6 is GHz*mm: H = 0.635 mm gives 6.35 at 10 GHz and passes the
    // limit near 15 GHz.
    if (above(H * e.w * 1e-6 / kTwoPi, 9.5))
        enterwarninfo(1, "(freq*H) > 9.5 (GHz*mm)");
    double *c = e.computed;
    if (e.recompute) {
        // The bracket is in pF per metre of H. Chamfered, with Er = 10, W/H = 1 and H = 0.5 mm, it
        // is 79.8 + 39.92 = 119.72, so c[2] is about 0.06 pF.
        c[2] = ((k.c0_er * Er + k.c0) + (k.c1_er * Er + k.c1) * u) * u * H * 1e-12;
        // Both arms get the same inductance. The inner zexp of a logarithm raises u to the power
        // b, which needs W/H above zero. The same chamfered case gives about 0.024 nH per arm.
        c[0] = c[1] = k.l * H * (1 - k.k / zexp(k.a * zexp(k.b * std::log(u))));
    }
    // The shunt capacitance goes between the two series inductances in the argument list, unlike
    // its place in e.computed.
    Ystp(e.w, c[0], c[2], c[1], e.Y);
}

void evaluate_msbend(Evaluation &e) { evaluate_bend(e, kChamfered); }
void evaluate_mscrnr(Evaluation &e) { evaluate_bend(e, kSquare); }

} // namespace

constinit DeviceDescriptor gMsbendDescriptor =
    element_descriptor("MSBEND", "Microstrip Bend", BendParams, 2, BendTerminals, -2, 4097);
constinit DeviceDescriptor gMscornerDescriptor =
    element_descriptor("MSCRNR", "Microstrip Corner", BendParams, 2, BendTerminals, -2, 4098);

// Both kinds share one parameter table, so the default W stands here instead of in a table row.
const ElementKind kMsbend{4097, 0x11006, 3, evaluate_msbend, {0.000254}, &gMsbendDescriptor};
const ElementKind kMscrnr{4098, 0x11006, 3, evaluate_mscrnr, {0.000254}, &gMscornerDescriptor};
const ElementKind *const kBendsRegistered[] = {register_element_kind(&kMsbend), register_element_kind(&kMscrnr)};

} // namespace distributed

constinit const devices::KindRegistration devices::kMSBENDKind =
    distributed::element_registration("MSBEND", &distributed::gMsbendDescriptor);
constinit const devices::KindRegistration devices::kMSCRNRKind =
    distributed::element_registration("MSCRNR", &distributed::gMscornerDescriptor);
