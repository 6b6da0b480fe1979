// The arithmetic of the large-signal S-parameters: S and drive powers from
// port voltages and drives, and the interpolation of a drive over the
// sweep, against values worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "analyses/hb/lssparams.h"

namespace {

using cplx = std::complex<double>;

// Port 1 (50 ohm) driven with D = 20 mA two-sided: 10 mW available
// (|D|^2 R / 2), E = D Z = 1 V; port 2 (25 ohm). S11 = 2 V11/E - 1, S21 =
// 2 V12/E sqrt(R1/R2). Port 2 carries no drive: -1e300 dBm. A reactive port
// takes the division with the imaginary part leading.
TEST(LsspData, SParametersAndPowersOfOnePoint)
{
    std::vector<std::vector<cplx>> V = {{0.5, cplx(0.1, -0.2)}, {0.0, 0.0}};
    std::vector<cplx> D = {0.02, 0.0}, Z = {50.0, 25.0};
    std::vector<std::vector<cplx>> S;
    std::vector<double> Pw;
    ProcessLSSP_Data(2, V, D, Z, &S, &Pw);
    EXPECT_NEAR(Pw[0], 10.0, 1e-12);
    EXPECT_EQ(Pw[1], -1e300);
    EXPECT_NEAR(std::abs(S[0][0]), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(S[0][1] - cplx(0.2, -0.4) * std::sqrt(2.0)), 0.0, 1e-15);

    std::vector<std::vector<cplx>> W = {{cplx(0.3, -0.2)}};
    std::vector<cplx> E = {0.01}, Zr = {cplx(10.0, 50.0)};
    ProcessLSSP_Data(1, W, E, Zr, &S, &Pw);
    cplx q = 2.0 * cplx(0.3, -0.2) / (0.01 * cplx(10.0, 50.0));
    EXPECT_NEAR(std::abs(S[0][0] - (q - 1.0)), 0.0, 1e-13);
    EXPECT_NEAR(Pw[0], 10.0 * std::log10(1e-4 * 10.0 / 2.0) + 30.0, 1e-12);
}

// ys = 2 x + 1 on xs = 0, 2, 4, 6: every slope is 2, used per unit of t
// rather than of x, so inside an interval the value is
// y0 + t (2 + t (6 - 4 t)) with d = 4 (at t = 1/4: y0 + 0.8125); on a
// sweep value it is that value; outside, the straight line of the end points.
TEST(LsspData, InterpolationOfTheDrive)
{
    const double xs[] = {0.0, 2.0, 4.0, 6.0}, ys[] = {1.0, 5.0, 9.0, 13.0};
    EXPECT_EQ(P2dInterpolate(3.0, 0, xs, ys), 0.0);
    EXPECT_EQ(P2dInterpolate(3.0, 1, xs, ys), 1.0);
    EXPECT_DOUBLE_EQ(P2dInterpolate(-1.0, 4, xs, ys), -1.0);
    EXPECT_DOUBLE_EQ(P2dInterpolate(7.0, 4, xs, ys), 15.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(P2dInterpolate(xs[i], 4, xs, ys), ys[i]) << i;
    EXPECT_DOUBLE_EQ(P2dInterpolate(2.5, 4, xs, ys), 5.0 + 0.8125);
    // Two equal end points: the end value, not a division by zero.
    const double flat_x[] = {0.0, 0.0}, flat_y[] = {3.0, 4.0};
    EXPECT_EQ(P2dInterpolate(-1.0, 2, flat_x, flat_y), 3.0);
    EXPECT_EQ(P2dInterpolate(1.0, 2, flat_x, flat_y), 4.0);
}

} // namespace
