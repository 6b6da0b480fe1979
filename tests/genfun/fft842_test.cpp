// fft842 against the DFT sum computed here, for each remainder of log2(n)
// mod 3, its inverse's 1/n scaling, and its refusals of sizes that are not
// powers of two from 2 to 2^30 (a report and an unchanged array, the process
// going on).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../ksl/captured_output.h"
#include "genfun/fft842.h"

namespace {
using Complex = std::complex<double>;

// X[k] = sum_j x[j] e^{sign 2 pi i j k / n}.
std::vector<Complex> dft(const std::vector<Complex> &x, double sign)
{
    const size_t n = x.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t j = 0; j < n; ++j)
            out[k] += x[j] * std::polar(1.0, sign * 2 * M_PI * (double)((j * k) % n) / (double)n);
    return out;
}

std::vector<Complex> samples(int n)
{
    std::vector<Complex> x((size_t)n);
    for (int j = 0; j < n; ++j)
        x[(size_t)j] = {std::sin(0.7 * j + 0.3) + 0.1 * j, std::cos(1.3 * j) - 0.05 * j * j};
    return x;
}

TEST(Fft842, LengthTwoIsSumAndDifference)
{
    std::vector<Complex> x = {{1, 2}, {3, -5}};
    ASSERT_EQ(fft842(0, 2, x.data()), 0);
    EXPECT_NEAR(std::abs(x[0] - Complex(4, -3)), 0, 1e-15);
    EXPECT_NEAR(std::abs(x[1] - Complex(-2, 7)), 0, 1e-15);
}

// 8 (radix-8 passes only), 16 (and a radix-2 pass), 32 (and a radix-4
// pass), up to 1024: forward equals the e^{-j} sum unscaled; inverse equals
// the e^{+j} sum over n; forward then inverse restores the input.
TEST(Fft842, EqualsTheDftSumInNaturalOrder)
{
    for (int n : {4, 8, 16, 32, 64, 128, 256, 1024}) {
        const std::vector<Complex> x = samples(n);
        std::vector<Complex> forward = x, inverse = x;
        ASSERT_EQ(fft842(0, n, forward.data()), 0) << n;
        ASSERT_EQ(fft842(1, n, inverse.data()), 0) << n;
        const std::vector<Complex> f = dft(x, -1), b = dft(x, +1);
        double peak = 0;
        for (const Complex &v : x)
            peak = std::max(peak, std::abs(v));
        // Rounding grows with the size of the samples and of the sums.
        const double tolerance = 1e-13 * peak;
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(std::abs(forward[(size_t)k] - f[(size_t)k]), 0, tolerance * n) << n << " bin " << k;
            EXPECT_NEAR(std::abs(inverse[(size_t)k] - b[(size_t)k] / (double)n), 0, tolerance) << n << " bin " << k;
        }
        ASSERT_EQ(fft842(1, n, forward.data()), 0);
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(std::abs(forward[(size_t)j] - x[(size_t)j]), 0, tolerance) << n << " sample " << j;
    }
}

TEST(Fft842, RefusedSizesAreReportedAndLeaveTheDataAlone)
{
    struct Case {
        int n;
        const char *text;
    } cases[] = {
        {3, "fft size (3) is not a power of 2."},
        {1, "fft size (1) is not a power of 2."},
        {0, "fft size (0) is not a power of 2."},
        {-8, "fft size (-8) is not a power of 2."},
        {12, "fft size (12) is not a power of 2."},
        {INT_MAX, "fft size (2147483647) exceeds 1073741824."},
    };
    for (const Case &c : cases) {
        std::vector<Complex> x = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
        const std::vector<Complex> before = x;
        int status = 0;
        std::string output = captured_output([&] { status = fft842(0, c.n, x.data()); });
        EXPECT_EQ(status, 1) << c.n;
        EXPECT_NE(output.find(c.text), std::string::npos) << c.n << ": " << output;
        EXPECT_EQ(x, before) << c.n;
    }
}
} // namespace
