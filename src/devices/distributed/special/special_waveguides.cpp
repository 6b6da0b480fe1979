// RWGTL, a length of filled rectangular waveguide carrying one TE mode, as
// an element of the bridge: above its cut-off a line of the mode's
// impedance (by one of four definitions) with the wall loss of finitely
// conducting walls, below it an evanescent, purely reactive section.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/lines/special_lines.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

constexpr ElementParam RwgtlParams[] = {
    {{0, "A", 0, "Width", kElementValueAttributes, gMeters, kTypeReal}, 0.0508},
    {{1, "B", 0, "Height", kElementValueAttributes, gMeters, kTypeReal}, 0.0254},
    {{2, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.254},
    {{3, "M", 0, "TE Mode", kElementValueAttributes, nullptr, kTypeReal}, 1},
    {{4, "N", 0, "TE Mode", kElementValueAttributes, nullptr, kTypeReal}},
    {{5, "Er", 0, "Permittivity", kElementValueAttributes, nullptr, kTypeReal}, 1},
    {{6, "Mur", 0, "Permeability", kElementValueAttributes, nullptr, kTypeReal}, 1},
    {{7, "Cond", 0, "Conductivity per meter", kElementValueAttributes, gSiemensPerMeter, kTypeReal},
     kDefaultConductivity},
    {{8, "Mu", 0, "Permeability of Walls", kElementValueAttributes, nullptr, kTypeReal}, 1},
    {{9, "Code", 0, "Code for characteristic impedance type", kElementValueAttributes, nullptr, kTypeReal}, 3},
};
const char *RwgtlTerminals[] = {"t1", "t2"};

// The mode's impedance scale against the wave impedance of the filling:
// power-voltage (1), power-current (2), the wave impedance itself (4), and
// voltage-current (3, and any other code).
double impedance_factor(int code, double A, double B)
{
    switch (code) {
    case 1:
        return 2 * B / A;
    case 2:
        return 9.869604401089358 * B / (8 * A);
    case 4:
        return 1;
    default:
        return kPi * B / (2 * A);
    }
}

// The filling and the walls; the evaluator then takes the magnitudes of the
// guide's sides (with their reports) and checks the modes, whole numbers.
using enum RangeTest;
constexpr RangeRow kRwgtlRanges[] = {
    {value_id(RwgtlParams, "Er"), bound(Less, 0.99999999999999, "Er < 1.0")},
    {value_id(RwgtlParams, "Mur"), bound(Less, 0.99999999999999, "Mur < 1.0")},
    {value_id(RwgtlParams, "Cond"), bound(AtMost, 0, "Cond <= 0.0")},
};

void evaluate_rwgtl(Evaluation &e)
{
    const double *v = e.values;
    double A = v[0], B = v[1];
    const double length = v[2], Er = v[5], Mur = v[6], Cond = v[7], Mu = v[8], w = e.w;
    const int M = static_cast<int>(v[3]), N = static_cast<int>(v[4]), code = static_cast<int>(v[9]);
    check_ranges(e, kRwgtlRanges);
    if (A <= 0) {
        A = -A;
        enterwarninfo(1, "A <= 0.0");
    }
    if (B <= 0) {
        B = -B;
        enterwarninfo(1, "B <= 0.0");
    }
    if (M < 0)
        enterwarninfo(1, "M < 0");
    if (N < 0)
        enterwarninfo(1, "N < 0");
    if (M == 0 && N == 0)
        enterwarninfo(1, "M = 0 and N = 0");
    // A guide of no width or height, or a filling of no permittivity or
    // permeability, has no cut-off or impedance to compute.
    if (!(A > 0) || !(B > 0) || !(Er > 0) || !(Mur > 0))
        throw ElementEscape{1};
    const double eta = kEta0 * std::sqrt(Mur / Er), speed = kLightSpeed / std::sqrt(Mur * Er);
    const double Rs = std::sqrt(w * Mu * 6.283185307179586e-7 / (Cond == 0 ? 2.22507385850721e-308 : Cond));
    const double C = A * A * N * N, F = B * B * M * M, G = C + F;
    const double wc = speed * kPi * std::sqrt(G) / (A * B), K = (wc / w) * (wc / w);
    const double Z1 = eta * impedance_factor(code, A, B);
    cplx zc, gamma;
    if (w > wc) {
        const double P = 1 - K, root = std::sqrt(P);
        double alpha;
        if (N == 0)
            alpha = Rs * (1 + (2 * B / A) * K) / (B * eta * root);
        else if (M != 0)
            alpha = 2 * Rs * ((A * F + C * B) * P / G + (A + B) * K) / (A * B * eta * root);
        else
            alpha = Rs * (1 + (2 * A / B) * K) / (A * eta * root);
        zc = Z1 / root;
        gamma = {alpha, w / speed * root};
    } else if (w < wc) {
        const double root = std::sqrt(K - 1);
        zc = {0, Z1 / root};
        gamma = w / speed * root;
    } else {
        // Exactly at cut-off the mode neither propagates nor decays and its
        // impedance is infinite: no finite two-port describes it.
        throw ElementEscape{2};
    }
    guide_line(zc, gamma, length, e.Y);
}

} // namespace

// The guide's two-port from its impedance and propagation constant. A wall
// loss so large that e^(gamma L) overflows (Cond = 0 gives a surface
// resistance near 1e154 ohm) leaves the two ends uncoupled, each seeing the
// guide's own admittance, instead of inf / inf.
void guide_line(cplx zc, cplx gamma, double length, cplx *Y)
{
    const cplx y = 1.0 / zc, x = gamma * length;
    if (std::fabs(x.real()) > 700) {
        at(Y, 0, 0) = at(Y, 1, 1) = x.real() > 0 ? y : -y;
        at(Y, 0, 1) = at(Y, 1, 0) = 0.0;
        return;
    }
    EGTL(zc, gamma, length, Y);
}

DeviceDescriptor gRwgtlDescriptor =
    element_descriptor<RwgtlParams>("RWGTL", "Rectangular Waveguide Transmission Line", RwgtlTerminals, -2, 4151);

namespace {

const ElementKind kRwgtl{4151, kFlagAdmittance, 0, evaluate_rwgtl, RwgtlParams, &gRwgtlDescriptor};
const ElementKind *const kWaveguidesRegistered[] = {register_element_kind(&kRwgtl)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kRWGTLKind =
    distributed::element_registration("RWGTL", &distributed::gRwgtlDescriptor);
