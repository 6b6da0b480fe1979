// Closed forms of strip lines that the solver's tests compare with.
#pragma once
#include <cmath>

namespace line_closed_forms {

constexpr double kEta0 = 376.730313668;

// K(k') / K(k) of the complete elliptic integral of the first kind.
inline double elliptic_ratio(double k) { return std::comp_ellint_1(std::sqrt(1.0 - k * k)) / std::comp_ellint_1(k); }

// Cohn's exact impedance of a centred zero-thickness stripline of width w
// between planes b apart, (eta0 / 4 sqrt(er)) K(k) / K(k') with
// k = sech(pi w / 2b), written with its complement tanh(pi w / 2b).
inline double cohn_single(double w, double b, double er)
{
    return kEta0 / (4.0 * std::sqrt(er)) * elliptic_ratio(std::tanh(M_PI * w / (2.0 * b)));
}

// Cohn's even and odd impedances of two such strips s apart:
// k'e = tanh(pi w / 2b) tanh(pi (w + s) / 2b), k'o with coth in place of
// the second tanh.
inline void cohn_coupled(double w, double s, double b, double er, double *z_even, double *z_odd)
{
    double tw = std::tanh(M_PI * w / (2.0 * b)), tws = std::tanh(M_PI * (w + s) / (2.0 * b));
    *z_even = kEta0 / (4.0 * std::sqrt(er)) * elliptic_ratio(tw * tws);
    *z_odd = kEta0 / (4.0 * std::sqrt(er)) * elliptic_ratio(tw / tws);
}

// Hammerstad and Jensen (1980) for a zero-thickness microstrip of u = W/H,
// quoted to 0.2 % for the impedance and effective permittivity.
inline void hammerstad_jensen(double u, double er, double *z0, double *eeff)
{
    double f = 6.0 + (2.0 * M_PI - 6.0) * std::exp(-std::pow(30.666 / u, 0.7528));
    double z_air = kEta0 / (2.0 * M_PI) * std::log(f / u + std::sqrt(1.0 + 4.0 / (u * u)));
    double a = 1.0 + std::log((std::pow(u, 4) + std::pow(u / 52.0, 2)) / (std::pow(u, 4) + 0.432)) / 49.0 +
               std::log(1.0 + std::pow(u / 18.1, 3)) / 18.7;
    double b = 0.564 * std::pow((er - 0.9) / (er + 3.0), 0.053);
    *eeff = (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * std::pow(1.0 + 10.0 / u, -a * b);
    *z0 = z_air / std::sqrt(*eeff);
}

// Kirschning and Jansen (1984), static even and odd modes of a symmetric
// pair of zero-thickness microstrips, u = W/H, g = S/H; quoted to 0.7 % for
// the permittivities and 0.6 % for the impedances (0.1 <= u, g <= 10).
struct CoupledModes {
    double z_even, z_odd, eeff_even, eeff_odd;
};
inline CoupledModes kirschning_jansen(double u, double g, double er)
{
    double z0, ee;
    hammerstad_jensen(u, er, &z0, &ee);
    CoupledModes m;
    double v = u * (20.0 + g * g) / (10.0 + g * g) + g * std::exp(-g);
    double ae = 1.0 + std::log((std::pow(v, 4) + std::pow(v / 52.0, 2)) / (std::pow(v, 4) + 0.432)) / 49.0 +
                std::log(1.0 + std::pow(v / 18.1, 3)) / 18.7;
    double be = 0.564 * std::pow((er - 0.9) / (er + 3.0), 0.053);
    m.eeff_even = (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * std::pow(1.0 + 10.0 / v, -ae * be);
    double ao = 0.7287 * (ee - (er + 1.0) / 2.0) * (1.0 - std::exp(-0.179 * u));
    double bo = 0.747 * er / (0.15 + er);
    double co = bo - (bo - 0.207) * std::exp(-0.414 * u);
    double d0 = 0.593 + 0.694 * std::exp(-0.562 * u);
    m.eeff_odd = ((er + 1.0) / 2.0 + ao - ee) * std::exp(-co * std::pow(g, d0)) + ee;
    double q1 = 0.8695 * std::pow(u, 0.194), q2 = 1.0 + 0.7519 * g + 0.189 * std::pow(g, 2.31);
    double q3 = 0.1975 + std::pow(16.6 + std::pow(8.4 / g, 6), -0.387) +
                std::log(std::pow(g, 10) / (1.0 + std::pow(g / 3.4, 10))) / 241.0;
    double q4 = (2.0 * q1 / q2) / (std::exp(-g) * std::pow(u, q3) + (2.0 - std::exp(-g)) * std::pow(u, -q3));
    double q5 = 1.794 + 1.14 * std::log(1.0 + 0.638 / (g + 0.517 * std::pow(g, 2.43)));
    double q6 = 0.2305 + std::log(std::pow(g, 10) / (1.0 + std::pow(g / 5.8, 10))) / 281.3 +
                std::log(1.0 + 0.598 * std::pow(g, 1.154)) / 5.1;
    double q7 = (10.0 + 190.0 * g * g) / (1.0 + 82.3 * g * g * g);
    double q8 = std::exp(-6.5 - 0.95 * std::log(g) - std::pow(g / 0.15, 5));
    double q9 = std::log(q7) * (q8 + 1.0 / 16.5);
    double q10 = (q2 * q4 - q5 * std::exp(std::log(u) * q6 * std::pow(u, -q9))) / q2;
    m.z_even = z0 * std::sqrt(ee / m.eeff_even) / (1.0 - z0 / kEta0 * std::sqrt(ee) * q4);
    m.z_odd = z0 * std::sqrt(ee / m.eeff_odd) / (1.0 - z0 / kEta0 * std::sqrt(ee) * q10);
    return m;
}

} // namespace line_closed_forms
