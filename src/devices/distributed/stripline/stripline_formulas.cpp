// The stripline closed forms (see stripline_formulas.h).
#include "devices/distributed/stripline/stripline_formulas.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/line_math.h"
#include "utils/utils.h"

namespace distributed {

namespace {

// Evaluates the electrical constants of a strip between two ground planes from its dimensions,
// without state apart from one call counter. The capacitance path picks a narrow or wide form by W
// / (B - T), mixes them near the crossover and derives the inductance from the result. The skin
// path instead differentiates the dielectric-free impedance by small changes of each dimension,
// and strip_skin_rule turns the resulting coefficients into resistance and reactance at one
// frequency. computeSLTL stands apart, with its own approximate impedance and losses.
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kC2 = 89875517873681760.0;
// pi mu0 / eta0^2: its root over the conductivity is the surface resistance
// at 1 Hz over the free-space impedance, the factor of the incremental-
// inductance rule on an impedance without dielectric.
constexpr double kSlopeFactor = 2.7816251401340457e-11;

// (1 - 2x)((1 - x) ln(1 - x) - x ln x), x ln x taken as 0 at 0.
double fringe_term(double x)
{
    // The product is symmetric about x = 1/2 and zero there, so a centred strip gets nothing from
    // its height term.
    const double xlnx = x > 0 ? x * std::log(x) : 0.0;
    const double y = 1 - x, ylny = y > 0 ? y * std::log(y) : 0.0;
    return (1 - 2 * x) * (ylny - xlnx);
}

// K(k) / K(k') for k = tanh(pi W / 2B), the exact thin centred strip.
double thin_strip_ratio(double W, double B)
{
    const double e = std::exp(-kPi * W / B), k = (1 - e) / (1 + e);
    return ELIP1(k) / ELIP1(std::sqrt(1 - k * k));
}

// The blend of the narrow and wide forms at height h (already folded into
// the lower half) with the band centre s; the branch and weight follow the
// ratio r, which the perturbed evaluations keep at its nominal value.
double blended_capacitance(double B, double T, double W, double h, double Er, double s, double r)
{
    if (r < 0.95 * s)
        return Cap_SmallDelta(B, T, W, h, Er);
    if (r > 1.05 * s)
        return Cap_LargeDelta(B, T, W, h, Er);
    // Each form is taken at its own edge of the band, then mixed linearly in r: s = 0.35 gives
    // edges 0.3325 and 0.3675, and r = 0.35 the weight 0.0175 / 0.035 = 0.5.
    const double Cs = Cap_SmallDelta(B, T, 0.95 * s * (B - T), h, Er);
    const double Cl = Cap_LargeDelta(B, T, 1.05 * s * (B - T), h, Er);
    return Cs + (Cl - Cs) * (r - 0.95 * s) / ((2 - 2 * 0.95) * s);
}

double centred_capacitance(double B, double T, double W, double Er, double r)
{
    if (T <= 0)
        return 4 * kEpsilon0 * Er * thin_strip_ratio(W, B);
    return blended_capacitance(B, T, W, B / 2, Er, 0.35, r);
}

} // namespace

double Cap_SmallDelta(double B, double T, double W, double Hs, double Er)
{
    const double d = (2.0 / 3.0) * (0.8 * W + T);
    const double X = kPi * d / (2 * B);
    const double u = std::sin(kPi * Hs / B) * std::cosh(X) / std::sinh(X);
    // The log is acosh(u), which needs u > 1; a wire too thick for its height makes the root NaN.
    return kTwoPi * kEpsilon0 * Er / std::log(u + std::sqrt(u * u - 1));
}

double Cap_LargeDelta(double B, double T, double W, double Hs, double Er)
{
    const double D1 = 1 - T / B, E = std::pow(D1, 8);
    const double e = std::exp(-kPi * W / B), k = (1 - e) / (1 + e);
    const double M = ELIP1(k) / ELIP1(std::sqrt(1 - k * k));
    // E falls from 1 at T = 0 to 0.43 at T = 0.1 B, so P moves quickly from the elliptic
    // thin-strip width towards plain W.
    const double P = W * (1 - E) + B * E * (M - kTwoOverPi * std::log(2.0));
    const double Y = (Hs - T / 2) / B, w = 1 / (Y * (D1 - Y));
    return kEpsilon0 * Er *
           (P / (Hs - T / 2) + P / (B - Hs - T / 2) +
            kTwoOverPi * (2 * std::log(w) + w * (fringe_term(T / (2 * B)) - fringe_term(Hs / B))));
}

namespace {
long capacitance_count = 0;
} // namespace

long strip_capacitance_count() { return capacitance_count; }

StripCapacitance SLTL_LC(double B, double T, double Er, double Cond, double W)
{
    ++capacitance_count;
    // r stays at its nominal value in every perturbed call, so a changed dimension cannot switch
    // branch and put a jump into the differences.
    const double r = W / (B - T);
    StripCapacitance out;
    out.C = centred_capacitance(B, T, W, Er, r);
    out.L = Er / (kC2 * out.C);
    out.D = 0;
    if (T > 0 && Cond < kPerfectConductor) {
        auto delta = [&](double b, double t, double width) {
            return centred_capacitance(b, t, width, Er, r);
        };
        const double dB = delta(1.01 * B, T, W) - delta(0.99 * B, T, W);
        const double dT = delta(B, 1.01 * T, W) - delta(B, 0.99 * T, W);
        const double dW = delta(B, T, 1.01 * W) - delta(B, T, 0.99 * W);
        // Each difference spans 2 % of its dimension, hence 0.02. The signs follow the metal
        // surfaces receding: B grows, T and W shrink.
        out.D = 2 * dB / (0.02 * B) - 2 * dT / (0.02 * T) - 2 * dW / (0.02 * W);
    }
    return out;
}

StripCapacitance SLUTL_LC(double B, double T, double Er, double W, double Hs)
{
    // The planes are alike, so Hs = 0.75 B is computed as 0.25 B, with the band centre at 0.35 *
    // 0.707 = 0.247.
    const double h = Hs <= B / 2 ? Hs : B - Hs;
    const double s = 0.35 * std::sin(kPi * h / B), r = W / (B - T);
    StripCapacitance out;
    out.C = blended_capacitance(B, T, W, h, Er, s, r);
    out.L = Er / (kC2 * out.C);
    out.D = 0;
    return out;
}

double stripline_effective_width(double W, double B, double T)
{
    double We;
    if (W / B > 0.5) {
        We = W + (2 * B / kPi) * std::log(2.0);
    } else {
        const double k = std::tanh(kPi * W / (2 * B));
        We = B * ELIP1(k) / ELIP1(std::sqrt(1 - k * k));
    }
    if (T != 0)
        We += (T / kPi) * (1 - std::log(2 * T / B));
    return We;
}

namespace {

double wheeler(double W, double b, double T, bool thin)
{
    double m;
    if (thin) {
        // At T = 0 the other branch would multiply 0 by an infinite log and give NaN.
        m = (8 / kPi) * b / W;
    } else {
        const double x = T / b;
        const double p = 2 / (1 + 0.6666666667 * x / (1 - x));
        const double q = std::pow(0.0796 * x / (W / b + 1.1 * x), p);
        const double dw = x * (1 - 0.5 * std::log(std::pow(x / (2 - x), 2) + q)) / (kPi * (1 - x));
        m = (8 / kPi) / (W / (b - T) + dw);
    }
    return 30 * std::log(1 + 0.5 * m * (m + std::sqrt(m * m + 6.27)));
}

} // namespace

double z01(double W, double b, double T) { return wheeler(W, b, T, T / b < 1e-100); }

double z01(double W, double h1, double h2, double T)
{
    const bool thin = T < 2e-100 * std::min(h1, h2);
    const double Z1 = wheeler(W, 2 * h1, T, thin), Z2 = wheeler(W, 2 * h2, T, thin);
    // Each plane is taken as half of a centred line of spacing 2h; the halves lie in parallel, so
    // h1 = h2 returns Z1 unchanged.
    return 2 * Z1 * Z2 / (Z1 + Z2);
}

namespace {

SkinSlope slope_from(double Cond, double W, double T, double Ks)
{
    SkinSlope s;
    s.Rdc = 1 / (W * T * Cond);
    s.Rhf = 0.5 * std::sqrt(kPiMu0 / Cond) / W;
    s.fdc = (s.Rdc / s.Rhf) * (s.Rdc / s.Rhf);
    s.Ks = Ks;
    s.fx = (s.Rdc / Ks) * (s.Rdc / Ks);
    // In terms of Ks * sqrt(f) / Rdc the two limits are 20 and 0.05, the square roots of 400 and
    // 0.0025.
    s.f_hi = 400 * s.fx;
    s.f_lo = 0.0025 * s.fx;
    return s;
}

} // namespace

SkinSlope sltlslope(double Cond, double W, double B, double T)
{
    const double Z = z01(W, B, T);
    auto slope = [Z](double perturbed, double x) { return (perturbed - Z) / (0.001 * x); };
    const double dB = slope(z01(W, 1.001 * B, T), B), dW = slope(z01(1.001 * W, B, T), W);
    // A strip without thickness has no step to divide by, so its term is dropped rather than
    // becoming 0 / 0.
    const double dT = T < 1e-100 * B ? 0.0 : slope(z01(W, B, 1.001 * T), T);
    return slope_from(Cond, W, T, std::sqrt(kSlopeFactor / Cond) * 2 * (dB - dW - dT));
}

SkinSlope slutlslope(double Cond, double W, double h1, double h2, double T)
{
    const double Z = z01(W, h1, h2, T);
    auto slope = [Z](double perturbed, double x) { return (perturbed - Z) / (0.001 * x); };
    const double d1 = slope(z01(W, 1.001 * h1, h2, T), h1), d2 = slope(z01(W, h1, 1.001 * h2, T), h2);
    const double dW = slope(z01(1.001 * W, h1, h2, T), W);
    const double dT = T < 2e-100 * std::min(h1, h2) ? 0.0 : slope(z01(W, h1, h2, 1.001 * T), T);
    return slope_from(Cond, W, T, std::sqrt(kSlopeFactor / Cond) * (d2 + d1 - 2 * (dT + dW)));
}

void strip_skin_rule(double f, double x, double x_hi, double x_lo, double Rdc, double Ks, double *R, double *X)
{
    const double U = Ks * std::sqrt(f);
    if (x >= x_hi) {
        *R = *X = U;
        return;
    }
    if (x <= x_lo) {
        *R = Rdc;
        *X = U / 2;
        return;
    }
    // This is U (1 + j) / (1 - exp(-(1 + j) G)) split into its parts. It joins the limits closely:
    // at G = 20 the exponential is about 2e-9, and at G = 0.05 R is about 1.025 Rdc.
    const double G = U / Rdc, E = std::exp(-G), c = std::cos(G), s = std::sin(G);
    const double P = 1 / (1 - 2 * E * c + E * E);
    *R = U * (1 - E * (c - s)) * P;
    *X = U * (1 - E * (s + c)) * P;
}

StriplineLine computeSLTL(double f, double W, double B, double T, double Er, double Cond, double TanD,
                          void (*warn)(const char *text, const void *context), const void *context)
{
    if (T >= 0.099999999999999 * B)
        warn("T >= 0.1B", context);
    if (T < 0)
        warn("T < 0.0 ", context);
    if (!(W > 0))
        warn("W <= 0.0 ", context);
    StriplineLine out;
    const double root = std::sqrt(Er);
    out.vf = 1 / root;
    const double Rs = std::sqrt(f * kPiMu0 / Cond);
    if (T != 0) {
        const double h = T / B, v = 1 - h, w = 1 / v;
        out.Z0 = 94.15 / (W / (B * v) + (1 / kPi) * (2 * w * std::log(w + 1) - (w - 1) * std::log(w * w - 1))) / root;
        // 141827.56 is (4 * 94.15)^2, so the two constants belong together. The log needs w > 1,
        // that is T > 0.
        const double alpha = (w + std::log((w + 1) / (w - 1)) * (1 + h) / (kPi * v * v) + 2 * W / (B * v * v)) * 4 *
                             Er * root * out.Z0 * Rs / (141827.56000000003 * B);
        out.R = 2 * out.Z0 * alpha;
    } else {
        out.Z0 = 94.15 / (W / B + Er * std::log(2.0) * 0.05634084985453095 / 0.0885 / Er) / root;
        out.R = 0;
    }
    out.X = 0;
    // alpha_d is in dB per metre; dividing by 8.686 turns it into nepers, and G = 2 alpha / Z0
    // follows.
    const double alpha_d = f * root * TanD * 27.3 / 299792458.0;
    out.G = 2 * alpha_d / (8.686 * out.Z0);
    return out;
}

} // namespace distributed
