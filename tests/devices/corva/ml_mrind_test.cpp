// The rectangular inductor's own routines: the segments of the spiral, the
// partial mutual inductance of parallel segments against Neumann's double
// integral for straight filaments (Grover), a segment's self inductance
// against Grover's flat strip, and the complex inversion against the matrix
// it inverts.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/microstrip/ml_mrind.h"

namespace {

using namespace corva::mrind;
using Cx = std::complex<double>;

TEST(CorvaMrind, OneTurnSpiralHasItsFourSegments)
{
    // 300 x 300 um, W = S = 10 um: the outer three sides less W, the fourth
    // a pitch shorter; nodes at the corners of the winding.
    Geometry g;
    ASSERT_TRUE(nodes_seglen(20e-6, 290e-6, 290e-6, 290e-6, 4, &g));
    const double want[4] = {290e-6, 290e-6, 290e-6, 270e-6};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(g.len[i], want[i], 1e-12) << i;
    EXPECT_NEAR(g.x[0], 20e-6, 1e-12);
    EXPECT_NEAR(g.x[4], g.x[3], 1e-12);
    EXPECT_NEAR(g.y[4], 290e-6 - 270e-6, 1e-12);
    // 3.5 turns are fourteen segments, shrinking by a pitch every two.
    ASSERT_TRUE(nodes_seglen(20e-6, 290e-6, 290e-6, 290e-6, 14, &g));
    EXPECT_NEAR(g.len[13], 170e-6, 1e-12);
    EXPECT_FALSE(nodes_seglen(20e-6, 90e-6, 90e-6, 90e-6, 20, &g));
}

// Neumann: M = mu0 / (4 pi) integral over both filaments of dx dx' / r; for
// parallel filaments at distance D the inner integral is the difference of
// asinh((x' - x) / D) at the second filament's ends. The outer by Simpson's
// rule, in nH.
double neumann(double e, double li, double lj, double D)
{
    const int n = 20000;
    double sum = 0;
    for (int k = 0; k <= n; ++k) {
        const double x = li * k / n, w = k == 0 || k == n ? 1 : k % 2 ? 4 : 2;
        sum += w * (std::asinh((e + lj - x) / D) - std::asinh((e - x) / D));
    }
    return 100.0 * sum * li / (3 * n);
}

TEST(CorvaMrind, ParallelSegmentsCoupleAsGroversFilaments)
{
    const struct {
        double e, li, lj, D;
    } cases[] = {{0, 290e-6, 290e-6, 20e-6},   {20e-6, 290e-6, 250e-6, 20e-6}, {-40e-6, 100e-6, 300e-6, 60e-6},
                 {300e-6, 100e-6, 50e-6, 20e-6}, {0, 200e-6, 200e-6, 210e-6}};
    for (const auto &c : cases)
        EXPECT_NEAR(parallel_mutual(c.e, c.li, c.lj, c.D), neumann(c.e, c.li, c.lj, c.D),
                    1e-6 * std::fabs(neumann(c.e, c.li, c.lj, c.D)))
            << c.e << " " << c.li << " " << c.lj << " " << c.D;
    // Equal aligned filaments: Grover's 2e-7 (l asinh(l/D) - sqrt(l^2 + D^2) + D) H.
    const double l = 290e-6, D = 20e-6;
    EXPECT_NEAR(parallel_mutual(0, l, l, D), 200.0 * (l * std::asinh(l / D) - std::hypot(l, D) + D), 1e-12);
}

// A segment's own partial inductance at the strip's geometric mean
// distance: Grover's flat strip 2e-7 l (ln(2l/(W + T)) + 1/2 + 0.2235 (W +
// T) / l) to within 7 %: the segment's form is 2e-7 l (ln(2l/d) - 1) at d
// = g/2, about W/4 and growing with T, where Grover's mean distance is
// 0.2235 (W + T); for strips from 5 to 50 times longer than wide.
TEST(CorvaMrind, SegmentSelfInductanceIsGroversFlatStrip)
{
    const struct {
        double l, W, T;
    } cases[] = {{290e-6, 10e-6, 3e-6}, {100e-6, 20e-6, 1e-6}, {500e-6, 10e-6, 5e-6}, {50e-6, 10e-6, 0.5e-6}};
    for (const auto &c : cases) {
        const double grover = 200.0 * c.l * (std::log(2 * c.l / (c.W + c.T)) + 0.5 + 0.2235 * (c.W + c.T) / c.l);
        EXPECT_NEAR(rdind(dia(c.W, c.T), c.l), grover, 0.07 * grover) << c.l << " " << c.W << " " << c.T;
    }
}

TEST(CorvaMrind, InversionMatchesTheMatrix)
{
    const int n = 5;
    std::vector<Cx> a(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[i * n + j] = Cx(std::cos(1.0 + i * 3 + j * j), i == j ? 0.0 : std::sin(0.5 * i - j));
    a[0] = 0.0;
    std::vector<Cx> inv = a;
    ASSERT_TRUE(cminv(inv, n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            Cx sum = 0;
            for (int k = 0; k < n; ++k)
                sum += a[i * n + k] * inv[k * n + j];
            EXPECT_LE(std::abs(sum - (i == j ? 1.0 : 0.0)), 1e-12) << i << j;
        }
    std::vector<Cx> zero(4, 0.0);
    EXPECT_FALSE(cminv(zero, 2));
}

} // namespace
