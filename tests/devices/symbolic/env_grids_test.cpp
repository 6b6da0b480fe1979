// Envelope fit grids and device property tests, and the sizing, transform and
// window of impulse synthesis, on their defining examples.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "devices/symbolic/env_grids.h"
#include "devices/symbolic/env_impulse.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

TEST(EnvGrids, FitGridIsSymmetricAndDensestAtTheCarrier)
{
    std::vector<double> x(67);
    CreateFreqFitGrid(x.data(), 67);
    const double a = 0.34375 / 32;
    EXPECT_EQ(x[33], 0.0);
    EXPECT_EQ(x[34], 9.4e-8);
    EXPECT_EQ(x[32], -9.4e-8);
    EXPECT_DOUBLE_EQ(x[35] - x[34], a);
    for (int k = 1; k <= 33; ++k)
        EXPECT_EQ(x[33 - k], -x[33 + k]);
    // The step doubles once past 0.0625 and again past 0.25.
    for (int i = 34; i < 66; ++i) {
        double step = x[i + 1] - x[i];
        double want = x[i] < 0.0625 ? a : x[i] < 0.25 ? 2 * a : 4 * a;
        EXPECT_NEAR(step, want, 1e-15) << i;
    }
    double three[3];
    CreateFreqFitGrid(three, 3);
    EXPECT_EQ(three[0], -9.4e-8);
    EXPECT_EQ(three[1], 0.0);
    EXPECT_EQ(three[2], 9.4e-8);
}

TEST(EnvGrids, LineGridAtBasebandAndAtACarrier)
{
    double x[7];
    CreateTLFreqGrid(1e-9, 0, x);
    const double u = 2 * M_PI * 1e7 * 1e-9, b = 0.001 * u;
    const double base[7] = {-1.0, b - 1.0, -b, 0.0, b, u - b, u};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(x[i], base[i], 1e-15) << i;
    CreateTLFreqGrid(1e-3, 1, x);
    const double carrier[7] = {-1.0, -0.75, -0.25, 0.0, 0.25, 0.75, 1.0};
    for (int i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(x[i], carrier[i]) << i;
}

// Samples of a two-port given by its entries at every point.
EnvDeviceSamples two_port(cplx y11, cplx y12, cplx y21, cplx y22, int points = 5)
{
    EnvDeviceSamples d;
    d.ports = 2;
    d.points = points;
    for (cplx v : {y11, y12, y21, y22})
        d.entries.emplace_back((size_t)points, v);
    return d;
}

TEST(EnvGrids, VectorEqualityAndDeviceProperties)
{
    // Differ only at the centre, by more than the tolerance 0.01 |u_c| + 1e-4.
    std::vector<cplx> u(5, cplx(1.0, 0.0)), v = u;
    v[2] = cplx(1.5, 0.0);
    EXPECT_EQ(AreComplexVectorsEqual(u.data(), v.data(), 5, 0), 1) << "the DC point is left out at baseband";
    EXPECT_EQ(AreComplexVectorsEqual(u.data(), v.data(), 5, 1), 0);

    // A series conductance: reciprocal, passive, one series element.
    EnvDeviceProperties flags;
    ExtractDeviceProperties(&flags, two_port(0.02, -0.02, -0.02, 0.02), 1);
    EXPECT_EQ(flags.reciprocal, 1);
    EXPECT_EQ(flags.passive, 1);
    EXPECT_EQ(flags.really_one_port, 1);
    // A gain block loses reciprocity, and with it passivity, for good.
    ExtractDeviceProperties(&flags, two_port(0.02, 0.0, 1.0, 0.02), 1);
    EXPECT_EQ(flags.reciprocal, 0);
    EXPECT_EQ(flags.passive, 0);
    ExtractDeviceProperties(&flags, two_port(0.02, -0.02, -0.02, 0.02), 1);
    EXPECT_EQ(flags.reciprocal, 0);
    EXPECT_EQ(flags.symmetrical, 0);
    EXPECT_EQ(flags.passive, 0);
    // Negative conductance is not passive.
    EnvDeviceProperties fresh;
    ExtractDeviceProperties(&fresh, two_port(-0.02, 0.0, 0.0, 0.02), 1);
    EXPECT_EQ(fresh.passive, 0);

    // A lossless reciprocal two-port in S (a quarter-wave line: S21 = -j)
    // with every column's squared magnitudes summing to 1 is passive.
    EnvDeviceProperties s_flags;
    EnvDeviceSamples line = two_port(0.0, cplx(0.0, -1.0), cplx(0.0, -1.0), 0.0);
    line.scattering = true;
    line.reference.assign(2, std::vector<cplx>(5, 50.0));
    ExtractDeviceProperties(&s_flags, line, 1);
    EXPECT_EQ(s_flags.passive, 1);
    EXPECT_EQ(s_flags.really_one_port, 0);
}

TEST(EnvImpulse, SizingCapsTheImpulse)
{
    EnvImpulseSize size;
    ASSERT_EQ(EnvImpulseSizing("x1", 1e-9, 1e6, &size), 0);
    EXPECT_EQ(size.taps, 1001);
    EXPECT_EQ(size.points, 1025);
    EXPECT_FALSE(size.truncated);
    ClearErrors();
    // W / delta = 1e5: the power of two would be 262144.
    ASSERT_EQ(EnvImpulseSizing("x1", 1e-9, 5e3, &size), 0);
    EXPECT_EQ(size.points, 65537);
    EXPECT_EQ(size.taps, 65535);
    EXPECT_TRUE(size.truncated);
    // A delta so small that the counts would overflow an int.
    ASSERT_EQ(EnvImpulseSizing("x1", 1e-9, 1e-300, &size), 0);
    EXPECT_EQ(size.points, 65537);
    EXPECT_NE(EnvImpulseSizing("x1", 1e-9, 0.0, &size), 0);
    ClearErrors();
}

// Five Hanning taps weigh (1 + cos(k pi / 6)) / 2, k = -2 .. 2.
TEST(EnvImpulse, HanningWindowAndConstants)
{
    std::vector<cplx> v(5, cplx(2.0, -1.0));
    WindowComplexVector(v.data(), 5, 1);
    for (int k = -2; k <= 2; ++k) {
        double w = (1.0 + std::cos(k * M_PI / 6.0)) / 2.0;
        EXPECT_NEAR(std::abs(v[(size_t)(k + 2)] - w * cplx(2.0, -1.0)), 0.0, 1e-15) << k;
    }
    int count = 4;
    std::vector<cplx> same(4, cplx(1.0, 1.0));
    CheckForConstants(same.data(), &count);
    EXPECT_EQ(count, 1);
    count = 4;
    std::vector<cplx> zero(4, 0.0);
    CheckForConstants(zero.data(), &count);
    EXPECT_EQ(count, 0);
    count = 4;
    same[3] = cplx(1.0, 1.1);
    CheckForConstants(same.data(), &count);
    EXPECT_EQ(count, 4);
}

// A response e^(-j 2 pi f 3 dt) across the band, sampled in transform order
// with the lower band edge last, is an impulse at tap 3; a constant one an
// impulse at tap 0.
TEST(EnvImpulse, TransformOfADelayIsAShiftedImpulse)
{
    const double dt = 1e-9, W = 0.5 / dt;
    const int N = 17, m = (N - 1) / 2;
    const double c = W / m;
    for (int delay : {0, 3}) {
        SCOPED_TRACE(delay);
        std::vector<cplx> v((size_t)N);
        for (int i = 0; i < N; ++i) {
            double f = i == N - 1 ? -W : i <= m ? i * c : (i - N + 1) * c;
            v[(size_t)i] = std::exp(cplx(0.0, -2.0 * M_PI * f * delay * dt));
        }
        ASSERT_EQ(ComputeEnvFFT(v.data(), N), 0);
        for (int k = 0; k < N - 1; ++k)
            EXPECT_NEAR(std::abs(v[(size_t)k] - (k == delay ? 1.0 : 0.0)), 0.0, 1e-12) << k;
    }
}

} // namespace
