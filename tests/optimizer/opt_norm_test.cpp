// The Lp norm accumulator against the norm and its gradient written out by
// hand: d||c||_P / dx = sum |c_k|^(P-1) d|c_k|/dx / ||c||_P^(P-1).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/opt_norm.h"

namespace {

// The last case raises 1 to the most negative int, spelt as a subtraction because 2147483648 does
// not fit an int. Its magnitude does not fit either, so simply negating the exponent would
// overflow.
TEST(OptNorm, IntegerPowers)
{
    EXPECT_EQ(norm_ipow(3, 0), 1);
    EXPECT_EQ(norm_ipow(3, 5), 243);
    EXPECT_EQ(norm_ipow(2, -3), 0.125);
    EXPECT_EQ(norm_ipow(-2, 3), -8);
    EXPECT_EQ(norm_ipow(1, -2147483647 - 1), 1);
}

TEST(OptNorm, NormAndGradientMatchTheClosedForm)
{
    // Terms c = (3, -4, 1) with the gradients of their magnitudes.
    const double c[] = {3, -4, 1};
    const double g[3][2] = {{1, 0}, {0.5, 2}, {-1, 3}};
    for (int p : {1, 2, 4, 8}) {
        double accumulator[2];
        OptNorm norm;
        norm_open(p, 2, accumulator, &norm);
        for (int k = 0; k < 3; ++k)
            norm_load(c[k], g[k], &norm);
        double sum = 0;
        for (double x : c)
            sum += std::pow(std::fabs(x), p);
        // For p = 2 the sum is 9 + 16 + 1 = 26 and the norm about 5.099. The gradient numerators
        // are 3 + 2 - 1 = 4 and 8 + 3 = 11, giving about 0.784 and 2.157.
        double expected = std::pow(sum, 1.0 / p);
        // The -7 presets expose a gradient entry that is left unwritten or added to instead of
        // overwritten.
        double value = 0, gradient[2] = {-7, -7};
        ASSERT_EQ(norm_and_grad_value(&value, gradient, &norm), 1);
        EXPECT_NEAR(value, expected, 1e-12 * expected) << p;
        EXPECT_NEAR(norm_value(&norm), expected, 1e-12 * expected) << p;
        EXPECT_EQ(norm.count, 3);
        for (int i = 0; i < 2; ++i) {
            double numerator = 0;
            for (int k = 0; k < 3; ++k)
                numerator += std::pow(std::fabs(c[k]), p - 1) * g[k][i];
            double d = numerator / std::pow(expected, p - 1);
            EXPECT_NEAR(gradient[i], d, 1e-12 * (1 + std::fabs(d))) << p << " " << i;
        }
    }
}

TEST(OptNorm, HugeTermsAndOrdersDoNotOverflow)
{
    double accumulator[1];
    OptNorm norm;
    norm_open(2, 1, accumulator, &norm);
    const double g[] = {1};
    // Squaring 1e300 directly would exceed the range of a double, so the terms can only be summed
    // in scaled form.
    norm_load(1e300, g, &norm);
    norm_load(1e300, g, &norm);
    double value = 0, gradient[1] = {0};
    ASSERT_EQ(norm_and_grad_value(&value, gradient, &norm), 1);
    EXPECT_NEAR(value, std::sqrt(2.0) * 1e300, 1e286);
    // Each term 1e300/N of the two: (1 + 1) / sqrt(2).
    EXPECT_NEAR(gradient[0], std::sqrt(2.0), 1e-12);

    // P = 20 over 1..5 approaches the largest, with S between 1 and K.
    OptNorm high;
    norm_open(20, 0, nullptr, &high);
    // The largest term comes second, so the scale has to change once and then hold for the smaller
    // terms. The expected norm is about 5.003.
    for (double x : {1.0, 5.0, 2.0, 4.0, 3.0})
        norm_load(x, nullptr, &high);
    EXPECT_GE(high.sum, 1);
    EXPECT_LE(high.sum, 5);
    double sum = 0;
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0})
        sum += std::pow(x / 5, 20);
    EXPECT_NEAR(norm_value(&high), 5 * std::pow(sum, 1.0 / 20), 1e-12);
}

TEST(OptNorm, ZerosAndBadOrders)
{
    double accumulator[1] = {9};
    OptNorm norm;
    norm_open(2, 1, accumulator, &norm);
    EXPECT_EQ(accumulator[0], 0);
    const double g[] = {1};
    norm_load(0, g, &norm);
    norm_load(-0.0, g, &norm);
    double value = -1, gradient[1] = {42};
    // With only zero terms the return is 0, the value is set to 0 and the caller's gradient keeps
    // its 42.
    EXPECT_EQ(norm_and_grad_value(&value, gradient, &norm), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(gradient[0], 42);

    // An order of 0 or below is the sum of magnitudes.
    OptNorm one;
    norm_open(0, 0, nullptr, &one);
    for (double x : {-1.5, 2.0, 0.5})
        norm_load(x, nullptr, &one);
    EXPECT_DOUBLE_EQ(norm_value(&one), 4.0);
}

} // namespace
