// The dataset layer's complex numbers and sequence checks, against closed forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "genfun/complex.h"

namespace {
// Enough digits to give the double nearest to pi.
constexpr double kPi = 3.141592653589793;

// The tolerance is absolute and applies to each part on its own, so a part that should be 0 may
// carry rounding noise.
void expect_near(const complex &z, double re, double im, double tolerance = 1e-12)
{
    EXPECT_NEAR(z.re, re, tolerance);
    EXPECT_NEAR(z.im, im, tolerance);
}

TEST(Complex, ModulusIsOverflowSafe)
{
    EXPECT_EQ(abs(complex(3, 4)), 5.0);
    EXPECT_EQ(abs(complex(0, -2)), 2.0);
    // Squaring 1e200 gives 1e400, beyond the largest double (about 1.8e308), so a plain sqrt(re^2
    // + im^2) would be infinite.
    double big = abs(complex(1e200, 1e200));
    EXPECT_TRUE(std::isfinite(big));
    EXPECT_NEAR(big / 1e200, std::sqrt(2.0), 1e-15);
    // norm is the square of the modulus, 9 + 16, not the modulus.
    EXPECT_EQ(norm(complex(3, 4)), 25.0);
    EXPECT_EQ(arg(complex(0, 0)), 0.0);
}

TEST(Complex, DivisionFollowsSmithsMethod)
{
    // (1 + 2i)(3 - 4i) / 25 = (11 + 2i) / 25.
    expect_near(complex(1, 2) / complex(3, 4), 0.44, 0.08);
    expect_near(1.0 / complex(0, 2), 0, -0.5);
    expect_near(complex(1, 2) * complex(3, 4), -5, 10);
    // Smith's method keeps the quotient of huge parts finite where the
    // textbook formula's denominator c^2 + d^2 overflows.
    complex q = complex(1e300, 1e300) / complex(1e300, 1e300);
    expect_near(q, 1, 0);
}

TEST(Complex, SquareRootAndLogarithmBranches)
{
    // The cut runs along the negative real axis: an imaginary part of 0 gives +2i, and one of
    // -1e-300, far too small to change the size, flips the root to -2i by its sign alone.
    expect_near(sqrt(complex(-4, 0)), 0, 2);
    expect_near(sqrt(complex(-4, -1e-300)), 0, -2);
    expect_near(sqrt(complex(0, 2)), 1, 1);
    expect_near(sqrt(complex(0, 0)), 0, 0);
    expect_near(sqrt(complex(3, 4)), 2, 1);
    expect_near(log10(complex(100, 0)), 2, 0);
    // log10(10i) = (ln 10 + i pi/2) / ln 10.
    expect_near(log10(complex(0, 10)), 1, kPi / 2 / std::log(10.0));
    expect_near(log(complex(-1, 0)), 0, kPi);
    expect_near(atan(complex(0.5, 0)), std::atan(0.5), 0, 1e-7);
    // asin, acos and the hyperbolic forms against their real counterparts.
    expect_near(asin(complex(0.5, 0)), std::asin(0.5), 0);
    expect_near(acos(complex(0.5, 0)), std::acos(0.5), 0);
    expect_near(asinh(complex(0.5, 0)), std::asinh(0.5), 0);
    expect_near(atanh(complex(0.5, 0)), std::atanh(0.5), 0);
    expect_near(gui_tan(complex(0.3, 0)), std::tan(0.3), 0);
    expect_near(tanh(complex(0.3, 0)), std::tanh(0.3), 0);
    expect_near(exp(complex(0, kPi)), -1, 0);
    expect_near(polar(2, kPi / 2), 0, 2);
}

TEST(Complex, Powers)
{
    // A real exponent takes the polar form: (0, 1)^2 = (-1, ~1.2e-16).
    complex i_squared = pow(complex(0, 1), complex(2, 0));
    EXPECT_NEAR(i_squared.re, -1, 1e-15);
    EXPECT_NEAR(i_squared.im, 0, 1e-15);
    expect_near(pow(complex(2, 0), complex(0, 0)), 1, 0);
    // A zero base needs its own answer, since the logarithm of 0 is not finite.
    expect_near(pow(0.0, complex(2, 1)), 0, 0);
    // i^i = e^(-pi/2), real.
    expect_near(pow(complex(0, 1), complex(0, 1)), std::exp(-kPi / 2), 0);
    // (1 + i)^2 = 2i, so the cube is 2i(1 + i) = -2 + 2i and the power -2 is 1 / 2i = -0.5i.
    expect_near(pow(complex(1, 1), 3), -2, 2);
    expect_near(pow(complex(1, 1), -2), 0, -0.5);
    expect_near(pow(complex(1, 1), 0), 1, 0);
    // The principal root: -8 has angle pi, a third of it gives 2 e^(i pi/3), not the real root -2.
    expect_near(pow(-8.0, complex(1.0 / 3, 0)), 1, std::sqrt(3.0));
    expect_near(pow(complex(0, 2), 2.0), -4, 0);
    // INT_MIN has no positive counterpart in an int, so the exponent cannot simply be negated.
    complex unit = pow(complex(1, 0), INT_MIN);
    expect_near(unit, 1, 0);
}

TEST(Sequences, ConsistencyLengthAndRounding)
{
    struct IntCase {
        _IntSeq s;
        int valid, length;
    } ints[] = {
        {{1, -1, 5}, 0, 0}, {{5, 0, 5}, 1, 1}, {{1, 0, 5}, 0, 0}, {{1, 2, 6}, 1, 3},
        {{6, -2, 1}, 1, 3}, {{1, 2, 5}, 1, 3}, {{INT_MIN, 1, INT_MAX}, 1, 0}, {{0, INT_MIN, INT_MIN}, 1, 2},
    };
    // A zero step is valid only where start equals end, and the end need not be hit: 1, 3, 5 for
    // 1:2:6. Length 0 also comes from a valid sequence whose 2^32 points no int can count, so it
    // does not by itself mean invalid.
    for (const IntCase &c : ints) {
        EXPECT_EQ(verify_sequence(c.s), c.valid) << c.s.start << ":" << c.s.step << ":" << c.s.end;
        EXPECT_EQ(sequence_length(c.s), c.length) << c.s.start << ":" << c.s.step << ":" << c.s.end;
    }
    struct RealCase {
        _RealSeq s;
        int valid, length;
    } reals[] = {
        {{0, 0.25, 1}, 1, 5}, {{1, 0.5, 0}, 0, 0}, {{0, 1e-300, 1e300}, 1, 0}, {{0, NAN, 1}, 0, 0},
    };
    // 1e300 / 1e-300 overflows a double: the sequence is valid but has length 0. A NaN step makes
    // it invalid.
    for (const RealCase &c : reals) {
        EXPECT_EQ(verify_sequence(c.s), c.valid);
        EXPECT_EQ(sequence_length(c.s), c.length);
    }
    // Halves round up, for negative numbers too: -0.7 is point -1, out of
    // range, not point 0.
    struct Round {
        double x;
        int n;
    } rounds[] = {{2.5, 3}, {2.49, 2}, {-2.5, -2}, {-2.7, -3}, {-0.7, -1}, {-0.2, 0},
                  {1e300, INT_MAX}, {-1e300, INT_MIN}, {NAN, 0}};
    // Converting a double outside the int range, or NaN, is undefined in C++, so nearest_int must
    // give the nearest limit, or 0 for NaN.
    for (const Round &r : rounds)
        EXPECT_EQ(nearest_int(r.x), r.n) << r.x;
}
} // namespace
