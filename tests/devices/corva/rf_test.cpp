// The air-core solenoid against Nagaoka's coefficient computed here from
// complete elliptic integrals (arithmetic-geometric mean), its
// self-resonance, the DC short, and the checks reported before it fails.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "utils/utils.h"

namespace {

using namespace corva;

// K(k) and E(k) by the arithmetic-geometric mean.
void elliptic(double k, double *K, double *E)
{
    double a = 1.0, b = std::sqrt(1.0 - k * k), c = k, sum = c * c / 2.0, power = 0.5;
    for (int i = 0; i < 60 && std::fabs(c) > 1e-17; ++i) {
        const double an = (a + b) / 2.0;
        c = (a - b) / 2.0;
        b = std::sqrt(a * b);
        a = an;
        power *= 2.0;
        sum += power * c * c;
    }
    *K = kPi / (2.0 * a);
    *E = *K * (1.0 - sum);
}

// Nagaoka's coefficient of a solenoid of diameter d and length len:
// (4 / (3 pi k')) ((k'^2 / k^2)(K - E) + E - k), k = d / sqrt(d^2 + len^2).
double nagaoka(double d, double len)
{
    const double k = d / std::hypot(d, len), kp = len / std::hypot(d, len);
    double K, E;
    elliptic(k, &K, &E);
    return 4.0 / (3.0 * kPi * kp) * (kp * kp / (k * k) * (K - E) + E - k);
}

std::vector<UserParamValue> coil(double n, double form, double len, double wd, double rho)
{
    std::vector<UserParamValue> v(6);
    const double values[6] = {n, form, len, wd, rho, 27};
    for (int i = 0; i < 6; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = values[i];
    }
    return v;
}

cplx admittance(std::vector<UserParamValue> &v, double w, int *status = nullptr)
{
    double out[8] = {};
    const int result = u_airind1.eval("L1", kModeChanged, w, out, 2, v.data(), nullptr, nullptr);
    if (status)
        *status = result;
    return {out[0], out[1]};
}

TEST(CorvaAirCoil, NagaokaInductanceAndSelfResonance)
{
    // Mean diameter d = D + WD over the length: 0.5, 1 and 2 (table points).
    // The library's short-coil row carries about three digits at D/L = 2
    // (0.52515 for Nagaoka's 0.5255), the long-coil row six.
    const double len = 0.02, wd = 1e-3, n = 10;
    for (double ratio : {0.5, 1.0, 2.0}) {
        const double d = ratio * len, form = d - wd;
        std::vector<UserParamValue> v = coil(n, form, len, wd, 0);
        const double L = kMu0 * kPi * (d / 2) * (d / 2) * n * n * nagaoka(d, len) / len;
        const double C = (0.27 * std::sqrt(ratio) + 0.1126 / ratio + 0.08) * form * 1e-10;
        const double w = kTwoPi * 1e6;
        const cplx y = admittance(v, w);
        const double tolerance = ratio > 1 ? 1e-3 : 2e-5;
        EXPECT_NEAR(std::abs(y / (1.0 / cplx(0, w * L) + cplx(0, w * C)) - 1.0), 0.0, tolerance) << ratio;
        // At 1 / sqrt(L C) the coil's susceptance vanishes.
        const double w0 = 1.0 / std::sqrt(L * C);
        EXPECT_LT(std::abs(admittance(v, w0)) * w0 * L, 2.5 * tolerance) << ratio;
    }
    std::vector<UserParamValue> v = coil(n, 0.019, len, wd, 1);
    EXPECT_EQ(admittance(v, 1.0), cplx(1e6, 0));
    // Lossy: the resistance is positive and grows with frequency.
    const cplx low = 1.0 / admittance(v, kTwoPi * 1e5), high = 1.0 / admittance(v, kTwoPi * 1e7);
    EXPECT_GT(low.real(), 0.0);
    EXPECT_GT(high.real(), low.real());
}

TEST(CorvaAirCoil, ChecksAreAllReportedBeforeTheCoilFails)
{
    struct Case {
        double n, len, wd;
        bool fails;
    } cases[] = {{10, 0.01, 1e-3, false}, {10, 0.0099, 1e-3, true}, {0.5, 0.02, 0, true}, {1, 0.02, 1e-3, false}};
    for (const Case &c : cases) {
        std::vector<UserParamValue> v = coil(c.n, 0.01, c.len, c.wd, 1);
        int status = 0;
        gError = 0;
        admittance(v, kTwoPi * 1e6, &status);
        EXPECT_EQ(status == kEvalFailed, c.fails) << c.n << " " << c.len << " " << c.wd;
        EXPECT_EQ(gError >= 4, c.fails);
    }
    gError = 0;
}

} // namespace

namespace {

// The tapped coil: end to end (tap floating) it is the whole coil of Nagaoka,
// mu0 pi r^2 N^2 K / len; with equal sections it is symmetric and floating.
TEST(CorvaAirCoil, TappedCoilIsTheWholeCoilEndToEnd)
{
    const double len = 0.02, wd = 1e-3, d = 0.02;
    std::vector<UserParamValue> v(7);
    const double values[7] = {5, 5, d - wd, len, wd, 0, 27};
    for (int i = 0; i < 7; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = values[i];
    }
    const double w = kTwoPi * 1e3;
    double out[18] = {};
    ASSERT_EQ(u_tapind1.eval("T1", kModeChanged, w, out, 3, v.data(), nullptr, nullptr), 1);
    auto y = [&](int i, int j) { return cplx(out[2 * (3 * i + j)], out[2 * (3 * i + j) + 1]); };
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(std::abs(y(i, 0) + y(i, 1) + y(i, 2)), 0.0, 1e-9 * std::abs(y(i, i)));
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(y(i, j), y(j, i));
    }
    EXPECT_NEAR(std::abs(y(0, 0) - y(1, 1)), 0.0, 1e-12 * std::abs(y(0, 0)));
    // Terminal 2 grounded, 3 floating: V1 = Y33 / (Y11 Y33 - Y13 Y31) for 1 A.
    const cplx z = y(2, 2) / (y(0, 0) * y(2, 2) - y(0, 2) * y(2, 0));
    const double L = kMu0 * kPi * (d / 2) * (d / 2) * 100 * nagaoka(d, len) / len;
    EXPECT_NEAR(z.imag() / (w * L), 1.0, 2e-5);
    EXPECT_NEAR(z.real(), 0.0, 1e-12);
}

} // namespace

namespace {

std::vector<UserParamValue> spiral(double n, double l1, double l2, double w, double s, double t, double rho, double fr)
{
    std::vector<UserParamValue> v(9);
    const double values[9] = {n, l1, l2, w, s, t, rho, fr, 27};
    for (int i = 0; i < 9; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = values[i];
    }
    return v;
}

cplx spiral_y(std::vector<UserParamValue> &v, double w, int *status = nullptr)
{
    double out[8] = {};
    const int result = u_rind.eval("R1", 0, w, out, 2, v.data(), nullptr, nullptr);
    if (status)
        *status = result;
    return {out[0], out[1]};
}

// One turn of a thin flat conductor (W 0.1 mm, T 0.01 mm) on a 10 mm square
// with a gap of a pitch: close to the square loop of round wire of radius
// rho, L = (2 mu0 s / pi)(ln(s / rho) - 0.524) with the wire's internal
// inductance at low frequency (Grover's -0.774 is the loop without it), rho =
// 0.2235 (W + T) / 0.7788 the wire of the bar's geometric mean distance; the
// gap costs about p / s.
TEST(CorvaRectangularInductor, OneTurnIsTheSquareLoop)
{
    const double s = 10e-3, w = 0.1e-3, t = 0.01e-3, gap = 0.01e-3;
    std::vector<UserParamValue> v = spiral(1, s + w, s + w, w, gap, t, 0, 0);
    const double om = kTwoPi * 1e6;
    const cplx z = 1.0 / spiral_y(v, om);
    const double rho = 0.2235 * (w + t) / 0.7788;
    const double grover = 2 * kMu0 * s / kPi * (std::log(s / rho) - 0.524);
    EXPECT_NEAR(z.imag() / (om * grover), 1.0, 0.01);
    EXPECT_NEAR(z.real(), 0.0, 1e-12);
    // More turns, more inductance; N = 2.6 rounds to 10 segments, between
    // the 2.5 and 2.75 turns of 10 and 11.
    auto inductance = [&](double n) {
        std::vector<UserParamValue> turns = spiral(n, s + w, s + w, w, 0.2e-3, t, 0, 0);
        return (1.0 / spiral_y(turns, om)).imag() / om;
    };
    EXPECT_GT(inductance(3), inductance(2));
    EXPECT_EQ(inductance(2.6), inductance(2.5));
    EXPECT_LT(inductance(2.6), inductance(2.75));
}

TEST(CorvaRectangularInductor, TurnsThatDoNotFitAndTheResonance)
{
    int status = 0;
    gError = 0;
    std::vector<UserParamValue> crowded = spiral(40, 10e-3, 10e-3, 0.2e-3, 0.2e-3, 0.01e-3, 1, 0);
    spiral_y(crowded, kTwoPi * 1e6, &status);
    EXPECT_EQ(status, kEvalFailed);
    EXPECT_GE(gError, 4);
    gError = 0;
    // FR puts C = 1 / ((2 pi FR)^2 L) across the coil: no susceptance at FR.
    std::vector<UserParamValue> v = spiral(3, 10e-3, 10e-3, 0.2e-3, 0.2e-3, 0.01e-3, 0, 2e9);
    EXPECT_NEAR(spiral_y(v, kTwoPi * 2e9).imag(), 0.0, 1e-12);
    EXPECT_EQ(spiral_y(v, 1.0), cplx(1e6, 0));
}

} // namespace
