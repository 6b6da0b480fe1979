// Closed forms of a strip between two ground planes for the stripline tests:
// the complete elliptic integral K(k) by the arithmetic-geometric mean, and
// Cohn's exact impedance of a strip of no thickness,
// Z0 = eta0 / (4 sqrt(Er)) K(k') / K(k), k = tanh(pi W / 2B).
#pragma once
#include <cmath>

namespace cohn {

constexpr double kPi = 3.141592653589793, kLight = 299792458.0;
constexpr double kEta0 = 4e-7 * kPi * kLight;

inline double K(double k)
{
    double a = 1, b = std::sqrt(1 - k * k);
    for (int i = 0; i < 40; ++i) {
        const double m = (a + b) / 2;
        b = std::sqrt(a * b);
        a = m;
    }
    return kPi / (2 * a);
}
inline double ratio(double k) { return K(k) / K(std::sqrt(1 - k * k)); }
// eta0 / 4 K(k') / K(k): the impedance in air of a strip whose field maps to
// the modulus k.
inline double air_impedance(double k) { return kEta0 / 4 / ratio(k); }
inline double z0(double W, double B, double Er) { return air_impedance(std::tanh(kPi * W / (2 * B))) / std::sqrt(Er); }

// Wheeler's stripline impedance without dielectric, written from his paper:
// m = (4/pi)(b - t) / W' with the effective width W' = W + dW of a strip of
// thickness t.
inline double wheeler(double W, double b, double t)
{
    double Weff = W;
    if (t > 0) {
        const double x = t / b, n = 2 / (1 + (2.0 / 3.0) * x / (1 - x));
        const double dW = (b - t) * x / (kPi * (1 - x)) *
                          (1 - 0.5 * std::log(std::pow(x / (2 - x), 2) + std::pow(0.0796 * x / (W / b + 1.1 * x), n)));
        Weff = W + dW;
    }
    const double m = (4 / kPi) * (b - t) / Weff;
    return 30 * std::log(1 + m * (2 * m + std::sqrt(4 * m * m + 6.27)));
}

// The parallel-plate width of a centred strip with its fringe fields: the
// conformal map's K(k) / K(k') of the strip, or for wide strips the width
// plus the two edge fringes (B / pi) ln 2, and the thickness correction.
inline double effective_width(double W, double B, double T)
{
    double We = W / B > 0.5 ? W + 2 * B / kPi * std::log(2.0) : B * ratio(std::tanh(kPi * W / (2 * B)));
    if (T != 0)
        We += T / kPi * (1 - std::log(2 * T / B));
    return We;
}

} // namespace cohn
