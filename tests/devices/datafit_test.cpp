// Rational least-squares fits against data drawn from known functions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/network/datafit.h"

namespace {

double ratio(const std::vector<double> &num, const std::vector<double> &den, double x)
{
    double n = 0, d = 0;
    for (size_t k = num.size(); k-- > 0;)
        n = n * x + num[k];
    for (size_t k = den.size(); k-- > 0;)
        d = d * x + den[k];
    return n / d;
}

TEST(DataFit, PolynomialDataGiveTheirCoefficients)
{
    // y = 1 + 2x + 3x^2 on x = 0.5 .. 4; scaled by the last abscissa and back.
    std::vector<double> x, y;
    for (int i = 1; i <= 8; ++i) {
        x.push_back(0.5 * i);
        y.push_back(1 + 2 * x.back() + 3 * x.back() * x.back());
    }
    std::vector<double> num(3), den(1);
    EXPECT_EQ(datafit(8, x.data(), y.data(), 1e-12, 20, 2, num.data(), 0, den.data()), 0);
    EXPECT_NEAR(num[0], 1.0, 1e-9);
    EXPECT_NEAR(num[1], 2.0, 1e-9);
    EXPECT_NEAR(num[2], 3.0, 1e-9);
    EXPECT_EQ(den[0], 1.0);
}

TEST(DataFit, RationalDataAreReproduced)
{
    // y = (1 + 0.5 x)/(2 + x + x^2): its values everywhere, the denominator's
    // top coefficient 1/s^2 with s the last abscissa.
    std::vector<double> x, y;
    for (int i = 0; i <= 10; ++i) {
        x.push_back(0.3 * i);
        y.push_back((1 + 0.5 * x.back()) / (2 + x.back() + x.back() * x.back()));
    }
    std::vector<double> num(2), den(3);
    EXPECT_EQ(datafit(11, x.data(), y.data(), 1e-20, 20, 1, num.data(), 2, den.data()), 0);
    for (double t : {0.0, 0.7, 2.2, 3.0})
        EXPECT_NEAR(ratio(num, den, t), (1 + 0.5 * t) / (2 + t + t * t), 1e-9) << t;
    EXPECT_NEAR(den[2], 1 / (3.0 * 3.0), 1e-12);
}

TEST(DataFit, TooFewPointsAreReported)
{
    double x[2] = {1, 2}, y[2] = {1, 1}, num[2] = {7, 7}, den[2] = {7, 7};
    EXPECT_EQ(datafit(2, x, y, 1e-6, 10, 1, num, 1, den), 5);
    EXPECT_EQ(num[0], 7.0); // untouched
    // Exactly p + q + 1 points is enough.
    double x3[3] = {1, 2, 3}, y3[3] = {0.5, 1.0 / 3, 0.25};
    EXPECT_EQ(datafit(3, x3, y3, 1e-20, 20, 1, num, 1, den), 0);
    EXPECT_NEAR(ratio({num[0], num[1]}, {den[0], den[1]}, 2.0), 1.0 / 3, 1e-9);
}

} // namespace
