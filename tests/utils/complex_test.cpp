/*
 * Checks complex arithmetic, roots, exponentials and trigonometric functions, then real functions
 * and normal random variates, against hand-worked values, identities or the standard library.
 * Results that should be exact use exact or DOUBLE_EQ comparisons, while rounded ones get a
 * tolerance suited to their size. The tests build their own inputs; the only state set outside
 * them is the random seed in the last test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "utils/utils.h"

namespace {

// Limits written to 15 digits: just below DBL_MAX and just above DBL_MIN. The saturation tests
// compare with EXPECT_EQ, so the digits must match the returned values exactly.
constexpr double kHuge = 1.79769313486231e308;
constexpr double kTiny = 2.22507385850721e-308;

TEST(Complex, ArithmeticAgainstHandValues)
{
    Complex a{3, 4}, b{1, -2};
    Complex p = Mult(a, b); // (3+4j)(1-2j) = 3 - 6j + 4j + 8 = 11 - 2j
    EXPECT_DOUBLE_EQ(p.re, 11);
    EXPECT_DOUBLE_EQ(p.im, -2);
    Complex q = Divide(a, b); // (3+4j)/(1-2j) = (3+4j)(1+2j)/5 = (-5+10j)/5
    EXPECT_DOUBLE_EQ(q.re, -1);
    EXPECT_DOUBLE_EQ(q.im, 2);
    EXPECT_DOUBLE_EQ(Norm(a), 5);
    EXPECT_DOUBLE_EQ(PhaseRad({0, 0}), 0);
    EXPECT_DOUBLE_EQ(PhaseRad({0, 2}), M_PI / 2);
    Complex s = Sub(Add(a, b), CCONJ(b)); // a + b - conj(b) = a + 2j*Im b
    EXPECT_DOUBLE_EQ(s.re, 3);
    EXPECT_DOUBLE_EQ(s.im, 0);
}

TEST(Complex, DivisionScalesHugeDivisors)
{
    // Squaring the divisor's parts would give 1e400, beyond a double, so the quotient survives
    // only if the division scales first.
    Complex q = Divide({1, 0}, {1e200, 1e200}); // 1/(1e200(1+j)) = (1-j)/2e200
    // Compared as a ratio, because an absolute tolerance of 1e-12 would also accept 0 for 5e-201.
    EXPECT_NEAR(q.re / 5e-201, 1, 1e-12);
    EXPECT_NEAR(q.im / -5e-201, 1, 1e-12);
}

TEST(Complex, SquareRootBranches)
{
    // Branch 0 expects the root with nonnegative real part, branch 1 its negative: for 3-4j these
    // are 2-j and -2+j. A negative real such as -4 gives +2j on branch 0.
    struct Case {
        Complex a;
        int branch;
        Complex root;
    } cases[] = {
        {{0, -8}, 1, {-2, 2}},  {{0, -8}, 0, {2, -2}}, {{0, 8}, 0, {2, 2}},  {{4, 0}, 0, {2, 0}},
        {{-4, 0}, 0, {0, 2}},   {{3, -4}, 0, {2, -1}}, {{3, -4}, 1, {-2, 1}}, {{-3, 4}, 0, {1, 2}},
        {{-3, -4}, 0, {1, -2}}, {{0, 0}, 0, {0, 0}},
    };
    for (const Case &c : cases) {
        Complex r = CmplxSqrt(c.a, c.branch);
        EXPECT_NEAR(r.re, c.root.re, 1e-12) << c.a.re << "," << c.a.im << " branch " << c.branch;
        EXPECT_NEAR(r.im, c.root.im, 1e-12) << c.a.re << "," << c.a.im << " branch " << c.branch;
        // Both branches square to the same number, so only the comparisons above pin the sign.
        Complex back = Mult(r, r);
        EXPECT_NEAR(back.re, c.a.re, 1e-12);
        EXPECT_NEAR(back.im, c.a.im, 1e-12);
    }
}

TEST(Complex, ExponentialsSaturate)
{
    // e^400 is about 5e173, so the magnitude is capped at 1e153; e^-400 is likewise raised to
    // 1e-153.
    Complex big = cexp({400, 0});
    EXPECT_DOUBLE_EQ(big.re, 1e153);
    EXPECT_DOUBLE_EQ(big.im, 0);
    EXPECT_NEAR(Norm(cexp({-400, M_PI / 2})), 1e-153, 1e-165);
    Complex e = cexp({1, M_PI});
    EXPECT_NEAR(e.re, -M_E, 1e-12);
    Complex n = cnexp({1, M_PI / 2}); // e^-(1 + j pi/2) = -j/e
    EXPECT_NEAR(n.re, 0, 1e-12);
    EXPECT_NEAR(n.im, -1 / M_E, 1e-12);
    Complex l = cln({0, M_E}); // ln(j e) = 1 + j pi/2
    EXPECT_NEAR(l.re, 1, 1e-12);
    EXPECT_NEAR(l.im, M_PI / 2, 1e-12);
}

TEST(Complex, TrigAndHyperbolicIdentities)
{
    Complex z{0.3, -0.7};
    Complex c = ccos(z), s = csin(z);
    // cos² + sin² = 1 and cosh² - sinh² = 1 hold for complex arguments too, so no reference values
    // are needed.
    Complex one = Add(Mult(c, c), Mult(s, s));
    EXPECT_NEAR(one.re, 1, 1e-12);
    EXPECT_NEAR(one.im, 0, 1e-12);
    Complex ch = ccosh(z), sh = csinh(z);
    Complex unity = Sub(Mult(ch, ch), Mult(sh, sh));
    EXPECT_NEAR(unity.re, 1, 1e-12);
    EXPECT_NEAR(unity.im, 0, 1e-12);
    Complex coth = ccoth(z), ratio = Divide(ch, sh);
    EXPECT_NEAR(coth.re, ratio.re, 1e-12);
    EXPECT_NEAR(coth.im, ratio.im, 1e-12);
    Complex csch = ccsch(z), inverse = Divide({1, 0}, sh);
    EXPECT_NEAR(csch.re, inverse.re, 1e-12);
    EXPECT_NEAR(csch.im, inverse.im, 1e-12);
    // cos(x) for real x
    EXPECT_NEAR(ccos({1, 0}).re, std::cos(1.0), 1e-14);
    // The phase pi is divided by 3, so branch 0 gives 1 + j sqrt(3) and not the real root -2.
    Complex r = CmplxCbrt({-8, 0}, 0); // 2 e^{j pi/3}
    EXPECT_NEAR(r.re, 1, 1e-12);
    EXPECT_NEAR(r.im, std::sqrt(3.0), 1e-12);
}

TEST(RealFunctions, SaturatingValues)
{
    // e^701 is about 2.8e304 and would still fit a double: saturation begins before real overflow.
    EXPECT_EQ(zexp(701), kHuge);
    EXPECT_EQ(zexp(-701), kTiny);
    EXPECT_DOUBLE_EQ(zexp(1), M_E);
    EXPECT_EQ(Log_10(0), -300);
    EXPECT_NEAR(Log_10(1000), 3, 1e-9);
    EXPECT_EQ(ArcTanh(1), kHuge);
    EXPECT_EQ(ArcTanh(-1), -kHuge);
    EXPECT_NEAR(ArcTanh(0.5), 0.5 * std::log(3.0), 1e-15);
    EXPECT_GT(Sinh(700), 0);
    EXPECT_LT(Sinh(-700), 0);
    EXPECT_NEAR(Cosh(1), std::cosh(1.0), 1e-14);
    EXPECT_NEAR(Tanh(0.5), std::tanh(0.5), 1e-15);
    EXPECT_EQ(Tanh(400), 1);
    EXPECT_EQ(Tanh(-400), -1);
    EXPECT_EQ(Coth(0), 1e153);
    EXPECT_EQ(tan_(0), 0);
    EXPECT_EQ(cot(0), kHuge);
    double v[] = {1, -5, 2};
    // The maximum is taken over magnitudes, so -5 yields 5; an empty vector yields 0.
    EXPECT_EQ(RealVectorMax(3, v), 5);
    EXPECT_EQ(RealVectorMax(0, v), 0);
}

TEST(RandomVariates, NormalMomentsAreStandard)
{
    srand48(12345);
    const int n = 20000;
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        double x = RealNormalRV();
        sum += x;
        squares += x * x;
    }
    // Mean within 4 standard errors of 0, variance within 5% of 1.
    EXPECT_NEAR(sum / n, 0, 4 / std::sqrt((double)n));
    // The mean square stands in for the variance since the mean is near 0. Its standard error is
    // sqrt(2/20000) = 0.01, so 0.05 allows five of them.
    EXPECT_NEAR(squares / n, 1, 0.05);
    Complex c = ComplexNormalRV();
    EXPECT_TRUE(std::isfinite(c.re) && std::isfinite(c.im));
}

} // namespace
