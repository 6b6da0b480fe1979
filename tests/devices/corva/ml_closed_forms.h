// The microstrip closed forms as the papers write them, for the tests of the
// microstrip elements: Hammerstad and Jensen's static impedance and
// permittivity with their thickness correction (1980), Kirschning and
// Jansen's dispersion of both (1982), Kirschning, Jansen and Koster's open
// end (1981), Wheeler's incremental-inductance rule for the conductor loss
// on the thickness-corrected strip, and the telegrapher's line of R', L',
// G', C'. Written independently of the elements' code: the algebra is the
// papers', not the program's.
#pragma once
#include <cmath>
#include <complex>

namespace ml_paper {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kEta0 = 376.7303664;
constexpr double kC0 = 2.997925e8;
constexpr double kMu0 = 1.256637062e-6;

// The air-filled impedance Z01(u) / eta0, f(u) = 6 + (2 pi - 6) exp(-(30.666/u)^0.7528).
inline double z01(double u)
{
    const double f = 6.0 + (2 * kPi - 6.0) * std::exp(-std::pow(30.666 / u, 0.7528));
    return std::log(f / u + std::sqrt(1.0 + 4.0 / (u * u))) / (2 * kPi);
}
// The static effective permittivity of a zero-thickness strip.
inline double eps_e(double u, double er)
{
    const double a = 1.0 + std::log((std::pow(u, 4) + std::pow(u / 52.0, 2)) / (std::pow(u, 4) + 0.432)) / 49.0 +
                     std::log(1.0 + std::pow(u / 18.1, 3)) / 18.7;
    const double b = 0.564 * std::pow((er - 0.9) / (er + 3.0), 0.053);
    return (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * std::pow(1.0 + 10.0 / u, -a * b);
}
// The width corrections for thickness t = T/H: in air du1, and dur in the dielectric.
inline double du1(double u, double t)
{
    if (t <= 0)
        return 0;
    const double coth = 1.0 / std::tanh(std::sqrt(6.517 * u));
    return t / kPi * std::log(1.0 + 4.0 * std::exp(1.0) / (t * coth * coth));
}
inline double dur(double u, double t, double er) { return 0.5 * (1.0 + 1.0 / std::cosh(std::sqrt(er - 1.0))) * du1(u, t); }

struct Static {
    double z0, eeff;
};
inline Static statics(double u, double t, double er)
{
    const double u1 = u + du1(u, t), ur = u + dur(u, t, er);
    const double e = eps_e(ur, er);
    return {kEta0 * z01(ur) / std::sqrt(e), e * std::pow(z01(u1) / z01(ur), 2)};
}

// Kirschning-Jansen eeff(fn), fn in GHz mm.
inline double eeff_f(double u, double er, double e0, double fn)
{
    const double p1 = 0.27488 + (0.6315 + 0.525 / std::pow(1 + 0.0157 * fn, 20)) * u - 0.065683 * std::exp(-8.7513 * u);
    const double p2 = 0.33622 * (1 - std::exp(-0.03442 * er));
    const double p3 = 0.0363 * std::exp(-4.6 * u) * (1 - std::exp(-std::pow(fn / 38.7, 4.97)));
    const double p4 = 1 + 2.751 * (1 - std::exp(-std::pow(er / 15.916, 8)));
    const double p = p1 * p2 * std::pow((0.1844 + p3 * p4) * fn, 1.5763);
    return er - (er - e0) / (1 + p);
}
// Kirschning-Jansen Z0(fn) / Z0(0).
inline double z_ratio_f(double u, double er, double e0, double ef, double fn)
{
    const double r1 = 0.03891 * std::pow(er, 1.4), r2 = 0.267 * std::pow(u, 7);
    const double r3 = 4.766 * std::exp(-3.228 * std::pow(u, 0.641));
    const double r4 = 0.016 + std::pow(0.0514 * er, 4.524), r5 = std::pow(fn / 28.843, 12);
    const double r6 = 22.2 * std::pow(u, 1.92);
    const double r7 = 1.206 - 0.3144 * std::exp(-r1) * (1 - std::exp(-r2));
    const double r8 = 1 + 1.275 * (1 - std::exp(-0.004625 * r3 * std::pow(er, 1.674) * std::pow(fn / 18.365, 2.745)));
    const double r9 = 5.086 * r4 * r5 / (0.3838 + 0.386 * r4) * std::exp(-r6) / (1 + 1.2992 * r5) *
                      std::pow(er - 1, 6) / (1 + 10 * std::pow(er - 1, 6));
    const double r10 = 0.00044 * std::pow(er, 2.136) + 0.0184;
    const double q = std::pow(fn / 19.47, 6), r11 = q / (1 + 0.0962 * q);
    const double r12 = 1 / (1 + 0.00245 * u * u);
    const double r13 = 0.9408 * std::pow(ef, r8) - 0.9603, r14 = (0.9408 - r9) * std::pow(e0, r8) - 0.9603;
    const double r15 = 0.707 * r10 * std::pow(fn / 12.3, 1.097);
    const double r16 = 1 + 0.0503 * er * er * r11 * (1 - std::exp(-std::pow(u / 15, 6)));
    const double r17 = r7 * (1 - 1.1241 * r12 / r16 * std::exp(-0.026 * std::pow(fn, 1.15656) - r15));
    return std::pow(r13 / r14, r17);
}

// The open end's length extension over H.
inline double open_end(double u, double ef, double er)
{
    const double x1 = 0.434907 * (std::pow(ef, 0.81) + 0.26) / (std::pow(ef, 0.81) - 0.189) *
                      (std::pow(u, 0.8544) + 0.236) / (std::pow(u, 0.8544) + 0.87);
    const double x2 = 1 + std::pow(u, 0.371) / (2.358 * er + 1);
    const double x3 = 1 + 0.5274 * std::atan(0.084 * std::pow(u, 1.9413 / x2)) / std::pow(ef, 0.9236);
    const double x4 = 1 + 0.0377 * std::atan(0.067 * std::pow(u, 1.456)) * (6 - 5 * std::exp(0.036 * (1 - er)));
    const double x5 = 1 - 0.218 * std::exp(-7.5 * u);
    return x1 * x3 * x5 / x4;
}

// Wheeler's rule: R' = Rs dZ01/dn / eta0 * eta0 with every conductor wall
// receding by n (the strip narrower and thinner by 2n, the spacing to the
// ground plane larger by 2n), on the thickness-corrected width in air; the
// attenuation is R' / (2 Z) with Hammerstad's roughness factor.
inline double wheeler_alpha(double W, double T, double H, double rho, double w, double z, double rough)
{
    const auto zn = [&](double n) {
        const double h = H + 2 * n, u = (W - 2 * n) / h;
        return z01(u + du1(u, (T - 2 * n) / h));
    };
    const double step = 1e-4 * T;
    const double dz = (zn(step) - zn(-step)) / (2 * step) * kEta0;
    const double rs = std::sqrt(w * kMu0 * rho / 2);
    const double delta = std::sqrt(2 * rho / (w * kMu0));
    const double kr = 1 + 2 / kPi * std::atan(1.4 * std::pow(rough / delta, 2));
    return kr * rs * dz / kEta0 / (2 * z);
}

// Kirschning and Jansen's coupled pair of zero thickness (1984): the even-
// and odd-mode static permittivities and impedances at width u, gap g.
struct Pair {
    double eps_e, eps_o, ze, zo;
};
inline Pair coupled_statics(double u, double g, double er)
{
    const double q1 = 0.8695 * std::pow(u, 0.194), q2 = 1 + 0.7519 * g + 0.189 * std::pow(g, 2.31);
    const double q3 = 0.1975 + std::pow(16.6 + std::pow(8.4 / g, 6), -0.387) +
                      std::log(std::pow(g, 10) / (1 + std::pow(g / 3.4, 10))) / 241;
    const double q4 = 2 * q1 / q2 / (std::exp(-g) * std::pow(u, q3) + (2 - std::exp(-g)) * std::pow(u, -q3));
    const double q5 = 1.794 + 1.14 * std::log(1 + 0.638 / (g + 0.517 * std::pow(g, 2.43)));
    const double q6 = 0.2305 + std::log(std::pow(g, 10) / (1 + std::pow(g / 5.8, 10))) / 281.3 +
                      std::log(1 + 0.598 * std::pow(g, 1.154)) / 5.1;
    const double q7 = (10 + 190 * g * g) / (1 + 82.3 * g * g * g);
    const double q8 = std::exp(-6.5 - 0.95 * std::log(g) - std::pow(g / 0.15, 5));
    const double q9 = std::log(q7) * (q8 + 1 / 16.5);
    const double q10 = (q2 * q4 - q5 * std::exp(std::log(u) * q6 * std::pow(u, -q9))) / q2;
    const double v = u * (20 + g * g) / (10 + g * g) + g * std::exp(-g);
    const double single = eps_e(u, er);
    const double a0 = 0.7287 * (single - 0.5 * (er + 1)) * (1 - std::exp(-0.179 * u));
    const double b0 = 0.747 * er / (0.15 + er), c0 = b0 - (b0 - 0.207) * std::exp(-0.414 * u);
    const double d0 = 0.593 + 0.694 * std::exp(-0.562 * u);
    Pair p;
    p.eps_e = eps_e(v, er);
    p.eps_o = (0.5 * (er + 1) + a0 - single) * std::exp(-c0 * std::pow(g, d0)) + single;
    p.ze = kEta0 * z01(u) / std::sqrt(p.eps_e) / (1 - z01(u) * q4);
    p.zo = kEta0 * z01(u) / std::sqrt(p.eps_o) / (1 - z01(u) * q10);
    return p;
}

// The two-port of a line of impedance Zc and propagation gamma l, as ABCD.
struct Abcd2 {
    Cx a, b, c, d;
};
inline Abcd2 line_abcd(Cx zc, Cx gl) { return {std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)}; }
// The telegrapher's line of impedance z, permittivity ef, attenuations
// ac, ad (Np/m): R' = 2 z ac, G' = 2 ad / z, L' = z sqrt(ef) / c, C' = sqrt(ef) / (z c).
inline void telegrapher(double z, double ef, double ac, double ad, double w, Cx *zc, Cx *gamma)
{
    const Cx series(2 * z * ac, w * z * std::sqrt(ef) / kC0), shunt(2 * ad / z, w * std::sqrt(ef) / (z * kC0));
    *zc = std::sqrt(series / shunt);
    *gamma = std::sqrt(series * shunt);
}

} // namespace ml_paper
