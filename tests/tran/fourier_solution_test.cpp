// The index counter of the transient's Fourier solution and its window.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tran/tran.h"

namespace {

std::vector<std::vector<int>> accepted(std::vector<int> orders, int max_order)
{
    int n = static_cast<int>(orders.size());
    std::vector<int> digits(orders.size());
    std::vector<std::vector<int>> out;
    InitCounter(digits.data(), n);
    do {
        if (CounterIndexOK(digits.data(), n, max_order))
            out.push_back(digits);
    } while (IncrementCounter(digits.data(), orders.data(), n));
    return out;
}

} // namespace

// Two fundamentals of order 2 with a combined order of 2: every mixing
// product once (first non-zero index positive), the zero vector first; (2,-1)
// and the like exceed the combined order, (2,0) is a single-tone harmonic.
// A single-tone harmonic beyond the combined order is kept up to its own
// order.
TEST(FourierSolution, CounterVisitsEachMixingProductOnce)
{
    EXPECT_EQ(accepted({2, 2}, 2),
              (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {0, 2}, {1, -1}, {1, 0}, {1, 1}, {2, 0}}));
    EXPECT_EQ(accepted({3, 1}, 1), (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(accepted({3}, 0), (std::vector<std::vector<int>>{{0}, {1}, {2}, {3}}));
}

// The window is the four-term Blackman-Harris window scaled to a mean of 1:
// its peak is 1/0.35875 in the middle and it nearly vanishes at the ends.
TEST(FourierSolution, WindowAndSinc)
{
    EXPECT_NEAR(BlackmanWindow(0.5), 1 / 0.35875, 1e-12);
    EXPECT_NEAR(BlackmanWindow(0.0), 6e-5 / 0.35875, 1e-12);
    double mean = 0;
    for (int i = 0; i < 1000; ++i)
        mean += BlackmanWindow((i + 0.5) / 1000) / 1000;
    EXPECT_NEAR(mean, 1.0, 1e-9);
    EXPECT_EQ(sinc(0.0), 1.0);
    EXPECT_NEAR(sinc(M_PI / 2), 2 / M_PI, 1e-15);
}
