// "TL": the ideal four-terminal transmission line, given by its
// characteristic impedance, length and velocity factor, with optional
// series loss (following the skin law above its reference frequency) and
// shunt loss per metre. The line's two-port lies between the inner and
// outer conductor of each end.
#include <cmath>

#include "devices/line_element.h"
#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

void line_two_port(Evaluation &e, double length, double z, double v, double r, double freq, double g)
{
    if (!e.line) {
        tl_two_port(e.w, length, z, v, r, freq, g, e.Y);
        return;
    }
    const double velocity = v * kLightSpeed, delay = length / velocity;
    if (r == 0 && g == 0) {
        corva::TLtoArbConv(cplx(z, 0.0), cplx(0.0, -e.w * delay), delay, e.line);
        return;
    }
    const double w = std::fabs(e.w) <= 1 ? 1.0 : e.w;
    double rs = r, xs = 0;
    if (freq > 0)
        SkinEffect(w / kTwoPi, freq, r, &rs, &xs);
    const cplx zs(rs, w * z / velocity + xs), ys(g, w / (z * velocity));
    corva::TLtoArbConv(csqrt_branch(zs / ys, 0), -length * csqrt_branch(zs * ys, 1), delay, e.line);
}

namespace {

constexpr ElementParam TlParams[] = {
    {{0, "Z", 0, "Z0", kElementValueAttributes, gOhms, kTypeReal}, 50},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.001},
    {{2, "V", 0, "Velocity Factor", kElementValueAttributes, nullptr, kTypeReal}, 1},
    {{3, "R", 0, "Series Loss per meter", kElementValueAttributes, gOhmsPerMeter, kTypeReal}},
    {{4, "Freq", 0, "Reference Frequency", kElementValueAttributes, gHertz, kTypeReal}},
    {{5, "G", 0, "Shunt Loss per meter", kElementValueAttributes, gSiemensPerMeter, kTypeReal}},
};
const char *TlTerminals[] = {"inner1", "outer1", "inner2", "outer2"};

void evaluate_tl(Evaluation &e)
{
    const double *v = e.values;
    line_two_port(e, v[1], v[0], v[2], v[3], v[4], v[5]);
}

} // namespace

DeviceDescriptor gTlDescriptor = element_descriptor<TlParams>("TL", "Transmission Line", TlTerminals, 4, 4150);

const ElementKind kTl{.code = 4150,
                      .flags = 0x61002,
                      .computed_size = 0,
                      .evaluate = evaluate_tl,
                      .params = TlParams,
                      .descriptor = &gTlDescriptor,
                      .four_terminal_line = true};
const ElementKind *const kTlRegistered = register_element_kind(&kTl);

} // namespace distributed

constinit const devices::KindRegistration devices::kTLKind = distributed::element_registration("TL", &distributed::gTlDescriptor);
