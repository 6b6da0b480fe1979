// The causal half of a sampled envelope impulse response: how many taps of
// the transform are delays from 0 on, and their window weights.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "devices/symbolic/env_impulse.h"
#include "devices/symbolic/env_synthesis.h"

// The sizes of 1 ns steps with a 1 MHz delta (1001 two-sided taps over 1025
// points) keep delays 0 .. 500 steps; a list longer than half the transform
// keeps the positive-time half only (the rest are negative delays).
TEST(EnvSynthesis, CausalTapsAreThePositiveTimeHalf)
{
    EXPECT_EQ(env_causal_taps(1001, 1025), 501);
    EXPECT_EQ(env_causal_taps(101, 129), 51);
    EXPECT_EQ(env_causal_taps(65535, 65537), 32768);
    EXPECT_EQ(env_causal_taps(2, 3), 1);
}

// The weights are the right half of the Hanning window over the two-sided
// list of 2 L - 1 taps centred on delay 0; other windows weigh nothing.
TEST(EnvSynthesis, TapWeightsAreTheRightHalfOfTheTwoSidedWindow)
{
    for (int causal : {1, 3, 51}) {
        const int count = 2 * causal - 1;
        std::vector<EnvTap> ones((size_t)count, EnvTap(1.0));
        WindowComplexVector(ones.data(), count, 1);
        for (int j = 0; j < causal; ++j) {
            EXPECT_NEAR(env_tap_weight(j, causal, 1), ones[(size_t)(causal - 1 + j)].real(), 1e-15);
            EXPECT_EQ(env_tap_weight(j, causal, 0), 1.0);
        }
    }
    EXPECT_EQ(env_tap_weight(0, 51, 1), 1.0);
}
