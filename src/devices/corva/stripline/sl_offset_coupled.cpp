// The even- and odd-mode impedances and conductor-loss factors of two equal
// strips of one stripline in two planes S apart, offset sideways from each
// other (offset 0 is the broadside pair). Two zero-thickness models, each
// with the root of a transcendental mapping equation: one for strongly
// overlapping strips, one for far-offset strips, blended smoothly between;
// a thickness correction of the normalised capacitances; and the loss
// factors by the incremental-inductance rule (the capacitances again with
// every conductor surface receded by a hundredth of the thickness).
// Lengths are normalised to the plate spacing B.
#include <algorithm>
#include <cmath>

#include "devices/corva/stripline/sl_lib.h"

namespace corva {

namespace {

constexpr double kInvPi = 1.0 / kPi;

double r_f(double x, double s) { return s * (2.0 * x + s + 1.0) / ((x + 2.0) * s + x); }
double q_f(double x, double s) { return ((x + 2.0) * s + x) / (2.0 * x + s + 1.0); }

double wo_f(double x, double s)
{
    const double r = r_f(x, s);
    return ((s + 1.0) * xlog(x / r) + (1.0 - s) * xlog((x + 1.0) * (r - s) / ((x + s) * (1.0 - r)))) / kTwoPi;
}
double wc_f(double x, double s)
{
    const double q = q_f(x, s);
    return (s * xlog(q / x) + (1.0 - s) * xlog((1.0 - q) / (x + 1.0))) * kInvPi;
}

double cfo_f_t(double s, double x)
{
    const double r = r_f(x, s);
    const double m = r * x / ((s + x) * (x + 1.0) * (r - s) * (1.0 - r));
    return (xlog(m) / s - 2.0 * xlog(s) / (1.0 - s)) * kInvPi;
}
double cfe_f_t(double s, double x)
{
    const double r = r_f(x, s);
    const double P = (x + 1.0) * (1.0 - r) * (s + x) * (r - s) * r * x;
    return (4.0 * xlog(r * x + s) - 2.0 * xlog(s) / (1.0 - s) - xlog(P)) * kInvPi;
}
double cfo_l_f(double s, double x)
{
    const double q = q_f(x, s);
    return (xlog((x + 1.0) / x / (1.0 - q)) / (s + 1.0) - xlog(q) / (1.0 - s)) / (kPi / 2.0);
}
double cf_a_inf(double s)
{
    return -(xlog((1.0 - s) / 2.0) / (s + 1.0) + xlog((s + 1.0) / 2.0) / (1.0 - s)) / (kPi / 2.0);
}

using Mapping = double (*)(double, double);

// Steps of the bracket search and of the regula falsi: far more than either
// needs (the bracket doubles or halves from [1, 2] to 1e-20 or 1e20 in about
// 70 steps); a mapping that is not monotone cannot keep them going.
constexpr int kBracketSteps = 400;
constexpr int kSecantSteps = 200;

// [lo, hi] around the root of f(x) = target: 1 when found; 0 with the
// interval at the end of the range searched.
int bracket_root_of(Mapping f, double target, double s, double *lo, double *hi)
{
    *lo = 1.0;
    *hi = 2.0;
    for (int step = 0; step < kBracketSteps && *lo > 1e-20 && *hi < 1e20; ++step) {
        const double g_lo = f(*lo, s) - target, g_hi = f(*hi, s) - target;
        if (g_lo * g_hi <= 0.0)
            return 1;
        if ((g_hi - g_lo) * g_hi > 0.0) {
            *hi = *lo;
            *lo /= 2.0;
        } else {
            *lo = *hi;
            *hi *= 2.0;
        }
    }
    if (*lo <= 1e-20) {
        *lo = *hi;
        *hi *= 2.0;
    } else if (*hi >= 1e20) {
        *hi = *lo;
        *lo /= 2.0;
    }
    return 0;
}

double solution_of(Mapping f, double target, double s, double lo, double hi)
{
    double g_lo = f(lo, s) - target, g_hi = f(hi, s) - target;
    double previous = g_hi, x = hi;
    for (int step = 0; step < kSecantSteps; ++step) {
        if (g_hi == g_lo)
            break;
        x = (lo * g_hi - hi * g_lo) / (g_hi - g_lo);
        const double g = f(x, s) - target;
        if (g * g_lo > 0.0) {
            lo = x;
            g_lo = g;
        } else {
            hi = x;
            g_hi = g;
        }
        if (std::fabs(g) <= std::fabs(target) * 1e-4 || within_tol(previous, g, 1e-7, 1e-7))
            break;
        previous = g;
    }
    return x;
}

double extrapolation_or_limit_of(Mapping f, double s, double x1, double x2)
{
    const double f1 = f(x1, s), f2 = f(x2, s);
    const double x = (x1 * f2 - x2 * f1) / (f2 - f1);
    if (!(x > 1e-20))
        return 1e-20;
    return std::min(x, 1e20);
}

double root_of(Mapping f, double target, double s)
{
    double lo, hi;
    if (bracket_root_of(f, target, s, &lo, &hi))
        return solution_of(f, target, s, lo, hi);
    return extrapolation_or_limit_of(f, s, lo, hi);
}

double eta_of(double er) { return kEta0 / std::sqrt(er); }

void tight(double w, double a, double s, double er, double *ze, double *zo)
{
    const double x = root_of(wo_f, a, s), c = 2.0 * w / (1.0 - s), eta = eta_of(er);
    *ze = eta / (cfe_f_t(s, x) + c);
    *zo = eta / (c / s + cfo_f_t(s, x));
}

void loose(double w, double a, double s, double er, double *ze, double *zo)
{
    const double x = root_of(wc_f, w - a, s), eta = eta_of(er);
    const double m = 4.0 * w / (1.0 - s * s) + cf_a_inf(s) + cfo_l_f(s, x);
    *ze = eta / (m - xlog(1.0 / (q_f(x, s) * x) + 1.0) / (kPi / 2.0));
    *zo = eta / m;
}

// ---- Thickness corrections ----------------------------------------------------------

double F(double x) { return (2.0 * x * xlog(x + 1.0) - (x - 1.0) * xlog(x * x - 1.0)) * kInvPi; }

double dc1(double s, double t)
{
    if (t < 1e-7)
        return 0.0;
    const double x1 = 1.0 / (1.0 - t / (1.0 - s - t)), x2 = 1.0 / (1.0 - t / (1.0 + s + t));
    const double u1 = 2.0 / (1.0 - s - t), u2 = 2.0 / (1.0 + s + t), u3 = 2.0 / (1.0 - s), u4 = 2.0 / (1.0 + s);
    return F(x1) + F(x2) - 0.8825424 +
           (u1 * xlog(u2) + u2 * xlog(u1) - u4 * xlog(u3) - u3 * xlog(u4)) * kInvPi;
}
double dc2(double s, double t)
{
    const double x = std::max(t, 1e-10) / s;
    return ((1.0 + x) * xlog(1.0 + x) - x * xlog(x)) * kInvPi;
}
double dc3(double s, double t)
{
    double x1 = 1.0 / (1.0 - s - 2.0 * t), x2 = 1.0 / (1.0 - s);
    if (s < 1e-6) {
        x2 = 1.000001;
        if (t < 1e-8)
            x1 = 1.000001;
    }
    return F(x1) - F(x2);
}

struct EvenOdd {
    double e, o;
};
EvenOdd tite1(double s, double t) { return {2.0 * dc3(s, t), 2.0 * dc2(s, t)}; }
EvenOdd tite2(double s, double t) { return {dc3(s, t) + dc1(s, t), dc2(s, t) + dc1(s, t)}; }
EvenOdd loos2(double s, double t) { return {2.0 * dc1(s, t), 2.0 * dc1(s, t)}; }

} // namespace

double sfcn(double a, double b, double c) { return (a + b) / 2.0 - 0.75 * (a - b) * c * (1.0 - c * c / 3.0); }

namespace {

EvenOdd blend(const EvenOdd &first, const EvenOdd &second, double c)
{
    return {sfcn(first.e, second.e, c), sfcn(first.o, second.o, c)};
}

// The thickness corrections of the normalised capacitances of strips w
// with overlap d (offset w - d) plus the parallel-plate term of thickness.
EvenOdd cots2(double s, double t, double w, double d)
{
    const double a = w - d, r1 = d / s, r2 = a / s;
    EvenOdd c;
    if (r1 >= 0.7)
        c = r2 < 1.0 ? blend(tite1(s, t), tite2(s, t), 2.0 * r2 - 1.0) : tite2(s, t);
    else if (r1 >= 0.0)
        c = blend(tite2(s, t), loos2(s, t), -r1 / 0.7);
    else if (d > -1.0)
        c = blend(loos2(s, t), tite2(s, t), d);
    else
        c = loos2(s, t);
    const double term = 4.0 * t * w / (1.0 - s) / (1.0 - s - 2.0 * t);
    return {term + c.e, term + c.o};
}

} // namespace

OffsetPair sbclinsub(double w, double offset, double s, double er, double B, double T)
{
    const double a = std::fabs(offset), t = T / B;
    const double x = w - 0.7 * s, y = 0.425 * (s + 1.0);
    double lo = std::min(x, y) - 0.1;
    if (!(lo > 0.001))
        lo = 0.001;
    const double hi = std::max(x, y) + 0.1;
    double ze, zo;
    if (a <= lo) {
        tight(w, a, s, er, &ze, &zo);
    } else if (a >= hi) {
        loose(w, a, s, er, &ze, &zo);
    } else {
        double zet, zot, zel, zol;
        tight(w, a, s, er, &zet, &zot);
        loose(w, a, s, er, &zel, &zol);
        const double u = (a - lo) / (hi - lo), b = u * u * (3.0 - 2.0 * u);
        ze = zet + b * (zel - zet);
        zo = zot + b * (zol - zot);
    }
    if (T == 0.0)
        return {ze, zo, 0.0, 0.0};
    const double eta = eta_of(er), ce0 = eta / ze, co0 = eta / zo;
    const EvenOdd c = cots2(s, t, w, w - a);
    OffsetPair p{eta / (c.e + ce0), eta / (c.o + co0), 0.0, 0.0};
    // Every conductor surface receded by delta, renormalised to the new
    // plate spacing; the zero-thickness parts are kept.
    const double delta = 0.01 * t, n = 1.0 + 2.0 * delta;
    const EvenOdd r =
        cots2((s + 2.0 * delta) / n, (t - 2.0 * delta) / n, (w - 2.0 * delta) / n, (w - a - 2.0 * delta) / n);
    const double ze_r = eta / (r.e + ce0), zo_r = eta / (r.o + co0);
    const double g = std::sqrt(er) / (B * delta * kEta0);
    p.ke = g * (ze_r - p.ze) / p.ze;
    p.ko = g * (zo_r - p.zo) / p.zo;
    return p;
}

} // namespace corva
