/*
 * Implements complex arithmetic, the elementary functions and their inverses on a plain pair of
 * doubles, then checks and counts start/step/end sequences and rounds a double to an int. The
 * functions build on one another: abs feeds sqrt and log, asin and acos combine both, and the
 * inverse hyperbolic functions turn their argument by i and call the circular ones, so branch
 * choices made in arg and sqrt carry through to them. No state is kept between calls. A sequence
 * is verified before it is counted, and 0 stands for failure in both steps.
 */
#include "genfun/complex.h"

#include <climits>
#include <cmath>

#include "qcl/qcl.h"

double norm(const complex &z) { return z.re * z.re + z.im * z.im; }

// The larger part times sqrt(1 + (smaller / larger)^2), so the squares of
// large parts cannot overflow.
double abs(const complex &z)
{
    double a = std::fabs(z.re), b = std::fabs(z.im);
    // The early returns also keep 0 / 0 out of the ratio when both parts are zero. For 3 + 4i the
    // ratio is 0.75 and the result 4 * 1.25 = 5.
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    double larger = a > b ? a : b, smaller = a > b ? b : a;
    return larger * std::sqrt(1 + std::pow(smaller / larger, 2));
}

double modulus(const complex &z) { return abs(z); }

// The zero test also catches a negative zero real part, for which atan2 would give pi or -pi.
double arg(const complex &z) { return z.re == 0 && z.im == 0 ? 0 : std::atan2(z.im, z.re); }

complex polar(double r, double theta) { return {r * gui_cos(theta), r * gui_sin(theta)}; }

complex sqrt(const complex &z)
{
    // Zero is answered here because t would be 0 and the divisions below 0 / 0.
    if (z.re == 0 && z.im == 0)
        return {0, 0};
    // Both terms are non-negative, so nothing cancels; the other part follows from z.im = 2 * re *
    // im. For 3 + 4i, t is 2 and the root 2 + i.
    double t = std::sqrt((abs(z) + std::fabs(z.re)) * 0.5);
    if (z.re >= 0)
        return {t, z.im / (2 * t)};
    // The sign of z.im goes to the imaginary part, which keeps the real part non-negative: -3 - 4i
    // gives t = -2 and the root 1 - 2i.
    if (z.im < 0)
        t = -t;
    return {z.im / (2 * t), t};
}

complex exp(const complex &z)
{
    double m = std::exp(z.re);
    return {m * std::cos(z.im), m * std::sin(z.im)};
}

complex log(const complex &z) { return {std::log(abs(z)), arg(z)}; }

complex log10(const complex &z) { return {std::log(norm(z)) * 0.2171472409516259, arg(z) / std::log(10.0)}; }

complex pow(const complex &z, const complex &w)
{
    if (w.re == 0 && w.im == 0)
        return {1, 0};
    if (w.im != 0) {
        // L + i*phi is the logarithm of z; multiplied by w, its real part gives the modulus and
        // its imaginary part the angle.
        double L = std::log(abs(z)), phi = std::atan2(z.im, z.re);
        double m = std::exp(L * w.re - phi * w.im), theta = L * w.im + phi * w.re;
        return {m * std::cos(theta), m * std::sin(theta)};
    }
    return pow(z, w.re);
}

complex pow(const complex &z, double p)
{
    double m = std::pow(modulus(z), p), theta = arg(z) * p;
    return {m * std::cos(theta), m * std::sin(theta)};
}

complex pow(double x, const complex &w)
{
    if (x == 0)
        return {0, 0};
    // A negative base has no real logarithm, so it takes the complex route with angle pi.
    if (x < 0)
        return pow(complex(x, 0), w);
    double l = std::log(x);
    return exp(complex(l * w.re, l * w.im));
}

complex pow(const complex &z, int n)
{
    complex result(1, 0), power = z;
    // The magnitude of n as unsigned, so that INT_MIN has one.
    unsigned bits = n < 0 ? 0u - (unsigned)n : (unsigned)n;
    if (n < 0)
        power = 1.0 / z;
    // Squaring by bits: result * power^bits stays equal to the wanted power. For n = 5 the loop
    // takes z, skips z^2 and takes z^4; n = 0 leaves 1.
    for (; bits; bits >>= 1) {
        if (bits & 1)
            result = result * power;
        power = power * power;
    }
    return result;
}

complex gui_sin(const complex &z) { return {std::sin(z.re) * std::cosh(z.im), std::cos(z.re) * std::sinh(z.im)}; }

complex gui_cos(const complex &z) { return {std::cos(z.re) * std::cosh(z.im), -std::sin(z.re) * std::sinh(z.im)}; }

complex sinh(const complex &z) { return {std::sinh(z.re) * std::cos(z.im), std::cosh(z.re) * std::sin(z.im)}; }

complex cosh(const complex &z) { return {std::cosh(z.re) * std::cos(z.im), std::sinh(z.re) * std::sin(z.im)}; }

complex gui_tan(const complex &z)
{
    double c = 1 / (std::cosh(2 * z.im) + std::cos(2 * z.re));
    return {std::sin(2 * z.re) * c, std::sinh(2 * z.im) * c};
}

complex tanh(const complex &z)
{
    double c = 1 / (std::cosh(2 * z.re) + std::cos(2 * z.im));
    return {std::sinh(2 * z.re) * c, std::sin(2 * z.im) * c};
}

namespace {
complex times_i(const complex &z) { return {-z.im, z.re}; }
complex times_minus_i(const complex &z) { return {z.im, -z.re}; }
// sqrt(1 - z^2) with the square formed part by part.
complex root_of_one_minus_square(const complex &z) { return sqrt(complex(1 - (z.re * z.re - z.im * z.im), -2 * z.re * z.im)); }
} // namespace

complex asin(const complex &z) { return times_minus_i(log(times_i(z) + root_of_one_minus_square(z))); }

complex acos(const complex &z) { return times_minus_i(log(z + times_i(root_of_one_minus_square(z)))); }

complex atan(const complex &z)
{
    // For z = 1 the quotient is -i, its logarithm -i*pi/2, and the result pi/4.
    complex l = log(complex(z.re, 1 + z.im) / complex(-z.re, 1 - z.im));
    return {-l.im * 0.5, l.re * 0.5};
}

complex asinh(const complex &z) { return times_minus_i(asin(times_i(z))); }

complex atanh(const complex &z) { return times_minus_i(atan(times_i(z))); }

complex operator+(const complex &a, const complex &b) { return {a.re + b.re, a.im + b.im}; }

complex operator-(const complex &a, const complex &b) { return {a.re - b.re, a.im - b.im}; }

complex operator*(const complex &a, const complex &b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Smith's method: the ratio of the smaller to the larger part of b keeps the
// intermediate products in range.
complex operator/(const complex &a, const complex &b)
{
    // For (1 + 2i) / (3 + 4i), e is 0.75 and d is 6.25, giving 0.44 + 0.08i.
    if (std::fabs(b.im) > std::fabs(b.re)) {
        double e = b.re / b.im, d = b.im + b.re * e;
        return {(a.re * e + a.im) / d, (a.im * e - a.re) / d};
    }
    double e = b.im / b.re, d = b.re + b.im * e;
    return {(a.re + a.im * e) / d, (a.im - a.re * e) / d};
}

complex operator/(double x, const complex &b)
{
    if (std::fabs(b.im) > std::fabs(b.re)) {
        double e = b.re / b.im, d = b.im + b.re * e;
        return {(x * e) / d, -x / d};
    }
    double e = b.im / b.re, d = b.re + b.im * e;
    return {x / d, -(x * e) / d};
}

namespace {
template <class Sequence> int consistent(const Sequence &s)
{
    if (s.end > s.start && s.step <= 0)
        return 0;
    if (s.end < s.start && s.step >= 0)
        return 0;
    // A zero step passes only when start equals end.
    return !(s.step == 0 && s.start != s.end);
}
} // namespace

int verify_sequence(const _IntSeq &s) { return consistent(s); }

// Comparisons with NaN are false and would pass as consistent; the sum turns NaN if any of the
// three is.
int verify_sequence(const _RealSeq &s) { return consistent(s) && !std::isnan(s.start + s.step + s.end); }

int sequence_length(const _IntSeq &s)
{
    if (!verify_sequence(s))
        return 0;
    // Must precede the division, since the step may be 0 here.
    if (s.start == s.end)
        return 1;
    // In 64 bits: the difference of two ints and a step of INT_MIN have no int form.
    long long quotient = ((long long)s.end - s.start) / (long long)s.step;
    if (quotient < 0)
        quotient = -quotient;
    return quotient + 1 > INT_MAX ? 0 : (int)(quotient + 1);
}

int sequence_length(const _RealSeq &s)
{
    if (!verify_sequence(s))
        return 0;
    if (s.start == s.end)
        return 1;
    // The last value need not hit the end: 0 to 1 by 0.3 gives floor(3.33) + 1 = 4.
    double count = std::floor(std::fabs((s.end - s.start) / s.step)) + 1;
    return count < INT_MAX ? (int)count : 0;
}

int nearest_int(double x)
{
    if (std::isnan(x))
        return 0;
    double r = std::floor(x + 0.5);
    // Clamped before the cast, because converting an out-of-range double to int is undefined.
    if (r >= (double)INT_MAX)
        return INT_MAX;
    if (r <= (double)INT_MIN)
        return INT_MIN;
    return (int)r;
}
