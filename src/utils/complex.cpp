// Complex numbers as a plain pair of doubles, the elementary functions the
// device models need, real functions that saturate instead of overflowing,
// and normal random variates. 1e153/1e-153 stand for very large and very
// small magnitudes; kHuge and kTiny are the largest and smallest normal doubles.
#include <cmath>
#include <cstdlib>

#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Both have usable reciprocals: 1/kHuge is about 5.6e-309, not zero, and 1/kTiny is about 4.5e307,
// not infinite. Sinh and Cosh rely on this.
constexpr double kHuge = 1.79769313486231e308;
constexpr double kTiny = 2.22507385850721e-308;
// The squares, about 1e306 and 1e-306, are still normal doubles, so magnitudes between these two
// can be squared without overflow or underflow.
constexpr double kBig = 1e153;
constexpr double kSmall = 1e-153;

// 1/w by Smith's method, which avoids overflow in the squared magnitude.
Complex reciprocal(Complex w)
{
    if (std::fabs(w.re) >= std::fabs(w.im)) {
        double r = w.im / w.re, d = w.re + w.im * r;
        return {1.0 / d, -r / d};
    }
    // Dividing by the larger part keeps |r| at most 1. For w = 3 + 4i: r = 0.75, d = 6.25, giving
    // 0.12 - 0.16i.
    double r = w.re / w.im, d = w.im + w.re * r;
    return {r / d, -1.0 / d};
}

Complex smith_divide(Complex a, Complex b)
{
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        double r = b.im / b.re, d = b.re + b.im * r;
        return {(a.re + a.im * r) / d, (a.im - a.re * r) / d};
    }
    double r = b.re / b.im, d = b.im + b.re * r;
    return {(a.re * r + a.im) / d, (a.im * r - a.re) / d};
}

// Polar method: a point drawn uniformly inside the unit circle, and the factor
// that turns both of its coordinates into independent standard normals.
double (*uniform_source)() = drand48;

// The source must yield values from 0 to 1 that vary: a constant 0.5 gives s = 0 each time and
// never leaves the loop. Draws 0.75 and 0.5 give u = 0.5, v = 0, s = 0.25 and f of about 3.33, so
// the normals are 1.665 and 0.
void polar_pair(double *u, double *v, double *f)
{
    double s;
    do {
        *u = 2 * uniform_source() - 1;
        *v = 2 * uniform_source() - 1;
        s = *u * *u + *v * *v;
    } while (s >= 1 || s == 0);
    *f = std::sqrt(-2 * std::log(s) / s);
}

} // namespace

Complex RealToComplex(double re, double im) { return {re, im}; }
Complex Add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
Complex Sub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
Complex Mult(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Complex ScalarMult(double s, Complex a) { return {s * a.re, s * a.im}; }
Complex CCONJ(Complex a) { return {a.re, -a.im}; }

Complex Divide(Complex a, Complex b)
{
    // Extreme divisors are rescaled so that b's parts sum to 1 in magnitude, which keeps d between
    // 0.5 and 1. Scaling a by the same s leaves the quotient unchanged.
    double s = std::fabs(b.re) + std::fabs(b.im);
    if (s > kBig || s < kSmall) {
        a.re /= s;
        a.im /= s;
        b.re /= s;
        b.im /= s;
    }
    double d = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

double Norm(Complex a) { return std::sqrt(a.re * a.re + a.im * a.im); }

double PhaseRad(Complex a)
{
    // Signed zeros need this test: atan2 of 0 and -0.0 would return pi.
    if (a.re == 0.0 && a.im == 0.0)
        return 0.0;
    return std::atan2(a.im, a.re);
}

// The branch matters only when y < 0: 0 selects the root with positive real part, 1 the root with
// positive imaginary part. For 3 - 4i, r = 5 and p = 2, so branch 0 gives 2 - i and branch 1 gives
// -2 + i.
Complex CmplxSqrt(Complex a, int branch)
{
    double x = a.re, y = a.im;
    double r = std::hypot(x, y);
    if (x > 0) {
        if (y == 0)
            return {std::sqrt(x), 0};
        double p = std::sqrt((x + r) / 2);
        if (branch == 1 && y < 0)
            p = -p;
        return {p, y / (2 * p)};
    }
    if (x < 0) {
        if (y == 0)
            return {0, std::sqrt(-x)};
        // For negative x the larger part is the imaginary one; r - x adds two positive numbers,
        // while r + x would cancel digits.
        double q = std::sqrt((r - x) / 2);
        if (branch == 0 && y < 0)
            q = -q;
        return {y / (2 * q), q};
    }
    if (y > 0)
        return {std::sqrt(y / 2), std::sqrt(y / 2)};
    if (y < 0) {
        double q = std::sqrt(-y / 2);
        return branch == 1 ? Complex{-q, q} : Complex{q, -q};
    }
    return {0, 0};
}

// k selects one of the three roots, a third of a turn apart. For -8, k = 0 gives 1 + 1.732i (angle
// pi/3) and k = 1 gives -2 (angle pi).
Complex CmplxCbrt(Complex a, int k)
{
    double magnitude = std::cbrt(Norm(a));
    double angle = (PhaseRad(a) + 2 * M_PI * k) / 3;
    return {magnitude * gui_cos(angle), magnitude * gui_sin(angle)};
}

// The magnitude is replaced by kBig or kSmall once |a.re| reaches 340, so that the functions below
// can take the reciprocal of the result and combine the two without overflow.
Complex cexp(Complex a)
{
    double m = std::fabs(a.re) >= 340 ? (a.re > 0 ? kBig : kSmall) : std::exp(a.re);
    return {m * gui_cos(a.im), m * gui_sin(a.im)};
}

Complex cnexp(Complex a)
{
    double m = std::fabs(a.re) >= 340 ? (a.re >= 0 ? kSmall : kBig) : std::exp(-a.re);
    return {m * gui_cos(a.im), -m * gui_sin(a.im)};
}

Complex cln(Complex a)
{
    return {std::log(Norm(a)), PhaseRad(a)};
}

Complex ccos(Complex a)
{
    // The argument is i times a, so w = exp(ia) and the cosine is the mean of w and 1/w.
    Complex w = cexp({-a.im, a.re});
    Complex inv = reciprocal(w);
    return {(w.re + inv.re) / 2, (w.im + inv.im) / 2};
}

Complex csin(Complex a)
{
    Complex w = cexp({-a.im, a.re});
    Complex inv = reciprocal(w);
    Complex d = {w.re - inv.re, w.im - inv.im};
    // d / (2j) = (d.im / 2, -d.re / 2)
    return {d.im / 2, -d.re / 2};
}

Complex ccosh(Complex a)
{
    Complex w = cexp(a);
    Complex inv = reciprocal(w);
    return {(w.re + inv.re) / 2, (w.im + inv.im) / 2};
}

Complex csinh(Complex a)
{
    Complex w = cexp(a);
    Complex inv = reciprocal(w);
    return {(w.re - inv.re) / 2, (w.im - inv.im) / 2};
}

Complex ccoth(Complex a)
{
    Complex w = cexp(a);
    Complex inv = reciprocal(w);
    // Both operands carry the same factor of 1/2 in cosh and sinh, so it cancels and is left out.
    return smith_divide({w.re + inv.re, w.im + inv.im}, {w.re - inv.re, w.im - inv.im});
}

Complex ccsch(Complex a)
{
    Complex w = cexp(a);
    Complex inv = reciprocal(w);
    return smith_divide({2, 0}, {w.re - inv.re, w.im - inv.im});
}

double zexp(double x)
{
    if (x > 700)
        return kHuge;
    if (x < -700)
        return kTiny;
    return std::exp(x);
}

double Tanh(double x)
{
    // The cap matters for large negative x: at -400 the exponential would be infinite and the
    // quotient NaN, while kHuge gives exactly -1.
    double e = std::fabs(x) >= 340 ? (x >= 0 ? kTiny : kHuge) : std::exp(-2 * x);
    return (1 - e) / (1 + e);
}

double Sinh(double x)
{
    // For large negative x, kTiny stands in for an exponential that could reach 0, so 1 / c stays
    // finite and the result levels off near -2.2e307.
    double c = std::fabs(x) >= 680 ? (x > 0 ? kHuge : kTiny) : std::exp(x);
    return (c - 1 / c) / 2;
}

double Cosh(double x)
{
    // Cosh is even, so c may stand for exp(x) or exp(-x); from 680 up kTiny is used and its
    // reciprocal supplies the large term.
    double c = std::fabs(x) >= 680 ? (x >= 0 ? kTiny : kHuge) : std::exp(x);
    return (c + 1 / c) / 2;
}

double Coth(double x)
{
    if (std::fabs(x) < kSmall)
        return kBig;
    return 1 / Tanh(x);
}

double ArcTanh(double x)
{
    if (x >= 1)
        return kHuge;
    if (x <= -1)
        return -kHuge;
    return std::log((1 + x) / (1 - x)) / 2;
}

// The divisor is ln 10. Zero, negative and NaN inputs fail the test and give -300 instead of an
// infinity or NaN.
double Log_10(double x)
{
    if (x > kTiny)
        return std::log(x) / 2.302585093;
    return -300;
}

double tan_(double x)
{
    double s = gui_sin(x), c = gui_cos(x);
    if (c == 0)
        return s > 0 ? kHuge : -kHuge;
    return s / c;
}

double cot(double x)
{
    double s = gui_sin(x), c = gui_cos(x);
    if (s == 0)
        return c > 0 ? kHuge : -kHuge;
    return c / s;
}

// Largest absolute value, not largest value: {-5, 3} gives 5. An empty vector gives 0, and NaN
// entries are passed over because their comparison is false.
double RealVectorMax(int n, const double *values)
{
    double largest = 0;
    for (int i = 0; i < n; ++i)
        if (std::fabs(values[i]) > largest)
            largest = std::fabs(values[i]);
    return largest;
}

// The second normal, v * f, is dropped, so a call uses as many uniforms as ComplexNormalRV and
// equals the real part it would return from the same draws.
double RealNormalRV()
{
    double u, v, f;
    polar_pair(&u, &v, &f);
    return u * f;
}

// The source is shared by all callers of both generators; null restores drand48.
void set_normal_uniform_source(double (*uniform)()) { uniform_source = uniform ? uniform : drand48; }

// Each part has unit variance, so the mean squared magnitude is 2.
Complex ComplexNormalRV()
{
    double u, v, f;
    polar_pair(&u, &v, &f);
    return {u * f, v * f};
}
