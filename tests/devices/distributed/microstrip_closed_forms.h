// The Hammerstad-Jensen closed forms of a microstrip line, written out with
// their published coefficients, for the tests to compare the library and the
// models with: the strip impedance in air, the static effective permittivity,
// the thickness corrections and the dispersion with fp = Z0 / (2 mu0 H) and
// G = (pi^2 / 12) (Er - 1) / eeff sqrt(2 pi Z0 / eta0).
#pragma once
#include <cmath>

namespace hj {

constexpr double kPi = 3.141592653589793;
constexpr double kEta0 = 376.7343091821065;
constexpr double kLight = 299792458.0;
constexpr double kMu0 = 4e-7 * kPi;

inline double z01(double u)
{
    const double f = 6 + (2 * kPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    return kEta0 / (2 * kPi) * std::log(f / u + std::sqrt(1 + 4 / (u * u)));
}

inline double eeff(double u, double er)
{
    const double a = 1 + std::log((std::pow(u, 4) + std::pow(u / 52, 2)) / (std::pow(u, 4) + 0.432)) / 49 +
                     std::log(1 + std::pow(u / 18.1, 3)) / 18.7;
    const double b = 0.564 * std::pow((er - 0.9) / (er + 3), 0.053);
    return (er + 1) / 2 + (er - 1) / 2 * std::pow(1 + 10 / u, -a * b);
}

// Z0 and eeff of a strip of width u H and thickness t H.
inline void line(double u, double t, double er, double *z0, double *e)
{
    double du1 = 0, dur = 0;
    if (t > 0) {
        const double c = 1 / std::tanh(std::sqrt(6.517 * u));
        du1 = t / kPi * std::log(1 + 4 * std::exp(1.0) / (t * c * c));
        dur = du1 * (1 + 1 / std::cosh(std::sqrt(er - 1))) / 2;
    }
    const double u1 = u + du1, ur = u + dur;
    *e = eeff(ur, er) * std::pow(z01(u1) / z01(ur), 2);
    *z0 = z01(ur) / std::sqrt(eeff(ur, er));
}

struct Line {
    double z0, eeff;
};

// The line at f from its static Z0 and eeff on a substrate of height H.
inline Line dispersed(double z0, double e0, double er, double H, double f)
{
    const double fp = z0 / (2 * kMu0 * H);
    const double G = kPi * kPi / 12 * (er - 1) / e0 * std::sqrt(2 * kPi * z0 / kEta0);
    const double e = er - (er - e0) / (1 + G * (f / fp) * (f / fp));
    return {z0 * std::sqrt(e0 / e) * (e - 1) / (e0 - 1), e};
}

// A strip of width u H and thickness t H at f.
inline Line at(double u, double t, double er, double H, double f)
{
    double z0, e0;
    line(u, t, er, &z0, &e0);
    return dispersed(z0, e0, er, H, f);
}

} // namespace hj
