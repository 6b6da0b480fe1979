// Transforms of sampled responses against sums done by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "tran/tran.h"

namespace {

TEST(ResponseTransforms, RoundTripsOfOddAndEvenLengths)
{
    for (int n : {1, 2, 5, 7, 8, 12}) {
        std::vector<double> x((size_t)n), spectrum((size_t)n + 2), back((size_t)n);
        for (int j = 0; j < n; ++j)
            x[(size_t)j] = std::sin(1.3 * j) + 0.25 * j * j;
        ASSERT_EQ(ForwardFourTrans(x.data(), spectrum.data(), n), 1);
        ASSERT_EQ(ReverseFourTrans(spectrum.data(), back.data(), n), 1);
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(back[(size_t)j], x[(size_t)j], 1e-12) << "N = " << n << ", sample " << j;
    }
}

TEST(ResponseTransforms, ScalingAndOrder)
{
    // cos(2π j/N) + 3 has X_0 = 3 and X_1 = 1/2, every other point 0.
    for (int n : {7, 8}) {
        std::vector<double> x((size_t)n), spectrum((size_t)n + 2, -1.0);
        for (int j = 0; j < n; ++j)
            x[(size_t)j] = std::cos(6.283185307179586 * j / n) + 3;
        ForwardFourTrans(x.data(), spectrum.data(), n);
        const int points = n % 2 == 0 ? n / 2 + 1 : (n + 1) / 2;
        for (int k = 0; k < points; ++k) {
            double expected = k == 0 ? 3.0 : k == 1 ? 0.5 : 0.0;
            EXPECT_NEAR(spectrum[(size_t)2 * k], expected, 1e-14) << n << " " << k;
            EXPECT_NEAR(spectrum[(size_t)2 * k + 1], 0.0, 1e-14) << n << " " << k;
        }
    }
}

TEST(ResponseTransforms, ImpulseOfAConstantResponse)
{
    // A constant H at every frequency is H times an impulse at time 0.
    const int n = 8;
    std::vector<std::complex<double>> response(5, 0.4);
    std::vector<double> h(n, -1.0);
    ASSERT_EQ(CalImpResp(response.data(), 5, n, h.data()), 1);
    EXPECT_NEAR(h[0], 0.4, 1e-15);
    for (int m = 1; m < n; ++m)
        EXPECT_NEAR(h[(size_t)m], 0.0, 1e-15);
    // A pure delay of one sample, e^(-j2π f/(2 fm)) at f_k = k 2fm/N, moves it to m = 1.
    for (int k = 0; k < 5; ++k)
        response[(size_t)k] = std::polar(1.0, -6.283185307179586 * k / n);
    CalImpResp(response.data(), 5, n, h.data());
    for (int m = 0; m < n; ++m)
        EXPECT_NEAR(h[(size_t)m], m == 1 ? 1.0 : 0.0, 1e-15) << m;
    EXPECT_EQ(CalImpResp(response.data(), 4, n, h.data()), 0); // points must match N
}

TEST(ResponseTransforms, WrapAndSizeLimits)
{
    std::vector<double> a = {1, 2, 3, 4, 5};
    ASSERT_EQ(ArrayWrap(a.data(), 5), 1);
    EXPECT_EQ(a, (std::vector<double>{5, 1, 2, 3, 4}));
    for (int k = 0; k < 4; ++k)
        ArrayWrap(a.data(), 5);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ArrayWrap(nullptr, 3), 0);
    double x[2] = {1, 2}, y[4];
    EXPECT_EQ(ForwardFourTrans(nullptr, y, 2), 0);
    // Beyond 2^30 the length is refused before anything is sized.
    EXPECT_EQ(ForwardFourTrans(x, y, (1 << 30) + 1), 0);
    EXPECT_EQ(ReverseFourTrans(x, y, (1 << 30) + 1), 0);
}

} // namespace
