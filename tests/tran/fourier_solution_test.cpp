// The mixing frequencies of the transient Fourier solution and its exact
// accumulation over piecewise-linear intervals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tran/tran.h"

namespace {

TEST(FourierSolution, MixingFrequenciesInCounterOrder)
{
    TranFourier one{};
    one.max_order = 3;
    tran2_InitHB_Freqs(&one, {1e9}, 1);
    EXPECT_EQ(one.frequencies, (std::vector<double>{0, 1e9, 2e9, 3e9}));

    // f1 > f2, combined order 2: 0, f2, 2 f2, f1 - f2, f1, f1 + f2, 2 f1.
    const double f1 = 1e9, f2 = 0.3e9;
    TranFourier two{};
    two.max_order = 2;
    two.orders = {0, 0};
    tran2_InitHB_Freqs(&two, {f1, f2}, 1);
    std::vector<double> expected = {0, f2, 2 * f2, f1 - f2, f1, f1 + f2, 2 * f1};
    ASSERT_EQ(two.frequencies.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(two.frequencies[k], expected[k], 1e-3) << k;
    EXPECT_EQ(two.vectors[3], (std::vector<int>{1, -1}));

    // Order 5 on the first fundamental adds its harmonics only.
    TranFourier five{};
    five.max_order = 2;
    five.orders = {5, 0};
    tran2_InitHB_Freqs(&five, {f1, f2}, 1);
    EXPECT_EQ(five.frequencies.size(), expected.size() + 3);
    EXPECT_NEAR(five.frequencies.back(), 5 * f1, 1e-3);
}

TEST(FourierSolution, PiecewiseLinearMeanAndPointsBeforeTheStart)
{
    // x = t on [0, 2] sampled at 0, 0.5, 1, 2 with StartTime 0.5: the mean
    // over [0.5, 2] of t is 1.25 whatever the sampling.
    TranFourier f{};
    f.max_order = 0;
    tran2_InitHB_Freqs(&f, {1.0}, 1);
    ASSERT_EQ(f.frequencies.size(), 1u);
    for (double t : {0.0, 0.25, 1.0, 2.0}) {
        double x[2] = {0.0, t};
        UpdateFourierSolution(&f, t, x, 0.5, 2.0);
    }
    EXPECT_NEAR(f.sums[0].real(), 1.25, 1e-14);
    EXPECT_EQ(f.sums[0].imag(), 0.0);
    EXPECT_NEAR(BlackmanWindow(0.5), (0.35875 + 0.48829 + 0.14128 + 0.01168) / 0.35875, 1e-15);
}

} // namespace
