// The elevated inductor model's own routines: the spiral's corners and
// segment lengths worked out by hand, the equivalent diameter and the
// filament inductance against Grover's values, the elliptic ratio against
// the arithmetic-geometric mean, the strip's internal impedance against its
// DC and skin-effect limits, and the complex inversion against the matrix
// it inverts.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/microstrip/lib_mrindela.h"

namespace {

using namespace corva::mrindela;

Inputs spiral(int Ns, double Ln = 0.0)
{
    Inputs in;
    in.Ns = Ns;
    in.L1 = 11.4, in.L2 = 9.4, in.L3 = 7.4, in.Ln = Ln, in.W = 0.45, in.S = 0.35, in.P = 0.8;
    return in;
}

TEST(CorvaMrindela, SevenSegmentsWindInwardsOnePitchPerTurn)
{
    // Corners: the first three sides as given, then each side one pitch
    // (0.8 mm) inside the one a turn further out.
    const Inputs in = spiral(7);
    Geometry g;
    ASSERT_TRUE(nodes("L1", in, &g));
    ASSERT_TRUE(segleng(in, &g));
    const double u[] = {-3.2, 8.2, 8.2, 0.8, 0.8, 7.4, 7.4, 1.6}, v[] = {0, 0, 9.4, 9.4, 0.8, 0.8, 8.6, 8.6};
    const double el[] = {11.4, 9.4, 7.4, 8.6, 6.6, 7.8, 5.8};
    for (int k = 1; k <= 8; ++k) {
        EXPECT_NEAR(g.U[k], u[k - 1], 1e-12) << k;
        EXPECT_NEAR(g.V[k], v[k - 1], 1e-12) << k;
    }
    for (int k = 1; k <= 7; ++k)
        EXPECT_NEAR(g.El[k], el[k - 1], 1e-12) << k;
    // Segments 1 and 5 run along +x, 3 and 7 along -x: one turn apart the
    // line distance is a pitch; the offset of 5 along 1 from 1's start is 4.
    EXPECT_NEAR(g.asp(1, 5), 0.8, 1e-12);
    EXPECT_NEAR(g.el3(1, 5), 4.0, 1e-12);
    // Segment 3 runs back: its end that comes first along +x is corner 4.
    EXPECT_NEAR(g.el3(1, 3), 0.8 + 3.2, 1e-12);
}

TEST(CorvaMrindela, LastSegmentLimits)
{
    // Its natural length (5.8 mm) is the longest allowed and passes.
    Geometry g;
    ASSERT_TRUE(nodes("L1", spiral(7, 5.8), &g));
    ASSERT_TRUE(segleng(spiral(7, 5.8), &g));
    EXPECT_NEAR(g.El[7], 5.8, 1e-12);
    EXPECT_FALSE(nodes("L1", spiral(7, 5.9), &g));
    // Shorter than half a pitch fails.
    ASSERT_TRUE(nodes("L1", spiral(7, 0.3), &g));
    EXPECT_FALSE(segleng(spiral(7, 0.3), &g));
    // Three segments: Ln replaces L3 as a length, the corners stay.
    ASSERT_TRUE(nodes("L1", spiral(3, 5.0), &g));
    ASSERT_TRUE(segleng(spiral(3, 5.0), &g));
    EXPECT_NEAR(g.El[3], 5.0, 1e-12);
    EXPECT_NEAR(g.U[4], 0.8, 1e-12);
    // More segments than the sides allow: 24 leave room for the corners
    // but segment 18 (0.2 mm) is shorter than a pitch; 30 have no room left
    // for the last segment at all.
    ASSERT_TRUE(nodes("L1", spiral(24), &g));
    EXPECT_FALSE(segleng(spiral(24), &g));
    EXPECT_FALSE(nodes("L1", spiral(30), &g));
}

TEST(CorvaMrindela, ConductorFormulasMatchGrover)
{
    EXPECT_NEAR(dia(1, 1), 1.178976, 1e-6);
    EXPECT_NEAR(dia(1, 0.005), 0.506475, 1e-6);
    EXPECT_NEAR(dia(0.005, 1), 0.506475, 1e-6);
    // A 1 mm filament at d = 0.01 mm: Grover's 0.2 l (ln(2 l / r) - 1) with
    // r = d / 2 is 0.99829 nH, the exact form a hair above.
    EXPECT_NEAR(rdin(0.01, 1.0), 0.99929, 1e-5);
    EXPECT_NEAR(rdin(0.01, 1.0), 0.2 * (std::log(400.0) - 1.0), 2e-3);
    // Two equal parallel filaments side by side at distance d: Grover's
    // M = 0.2 l (ln(l/d + sqrt(1 + l^2/d^2)) - sqrt(1 + d^2/l^2) + d/l).
    const double l = 2.0, d = 0.3;
    const double grover = 0.2 * l * (std::log(l / d + std::sqrt(1 + l * l / (d * d))) - std::sqrt(1 + d * d / (l * l)) + d / l);
    EXPECT_NEAR(mutual(0.0, l, l, d), grover, 1e-12);
}

// K(k) by the arithmetic-geometric mean: pi / (2 AGM(1, k')); K'(k) is
// pi / (2 AGM(1, k)).
double agm_quarter(double b)
{
    double a = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double m = (a + b) / 2.0;
        b = std::sqrt(a * b);
        a = m;
    }
    return 3.141592653589793 / (2.0 * a);
}
double K(double k) { return agm_quarter(std::sqrt(1.0 - k * k)); }
double Kp(double k) { return agm_quarter(k); }

TEST(CorvaMrindela, EllipticRatioMatchesTheArithmeticGeometricMean)
{
    for (double k : {0.01, 0.1, 0.3, 0.5, 0.7, 0.71, 0.9, 0.999}) {
        int status = 0;
        const double want = K(k) / Kp(k);
        EXPECT_NEAR(dkokpb(k, &status), want, 1e-5 * want) << k;
        EXPECT_EQ(status, 0);
    }
    int status = 0;
    EXPECT_NEAR(dkokpb(0.5, &status), 0.78170, 1e-5);
    EXPECT_EQ(dkokpb(1e-200, &status), 0.0);
    EXPECT_EQ(status, 1);
    // sn(K, k) = 1 and sn(u, k) for small k is sin(u); get_sk inverts the ratio.
    for (double q : {0.05, 0.5, 2.0, 6.0}) {
        double kp;
        const double k = get_sk(q, &kp);
        EXPECT_NEAR(K(k) / Kp(k), q, 1e-6 * q) << q;
        EXPECT_NEAR(ckceb(kp), K(k), 1e-7 * K(k)) << q;
        status = 0;
        EXPECT_NEAR(snab(K(k), k, kp, &status), 1.0, 1e-6) << q;
        EXPECT_EQ(status, 0);
    }
}

TEST(CorvaMrindela, CipCoversThicknessUpToTheGap)
{
    int status = 0;
    EXPECT_EQ(cip(0.0, &status), 0.0);
    EXPECT_NEAR(cip(1.0, &status), 0.041894, 1e-6);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cip(1.5, &status), 0.0);
    EXPECT_EQ(status, 1);
}

TEST(CorvaMrindela, StripInternalImpedanceLimits)
{
    // sigma 58000 S/mm, 10 x 3 um strip (0.01 x 0.003 mm), dL 0.1 nH/mm per mm.
    const double s = 58000, W = 0.01, T = 0.003, dL = 0.1;
    double R, X;
    // Skin depth far above the strip: R' is the DC value r / (sigma W T),
    // X' small against it.
    ASSERT_TRUE(zints(s, 1.0, 10.0, W, T, dL, &R, &X));
    EXPECT_NEAR(R, 1.0 / (s * W * T), 1e-6 / (s * W * T));
    EXPECT_LT(X, 1e-3 * R);
    // Far below: R' = X', the surface resistance r / (sigma delta) over
    // the perimeter mu0 / dL that the inductance change measures.
    const double delta = 1e-9;
    ASSERT_TRUE(zints(s, 1.0, delta, W, T, dL, &R, &X));
    const double surface = (dL / 1.2566371) / (s * delta);
    EXPECT_NEAR(R, surface, 1e-9 * surface);
    EXPECT_NEAR(X, surface, 1e-9 * surface);
}

TEST(CorvaMrindela, InverseTimesMatrixIsIdentity)
{
    Mat<cplx> a;
    a.resize(4);
    const double v[4][4][2] = {{{0, 2}, {1, 0}, {0, 0}, {0.5, 0.1}},
                               {{1, 0}, {0, 0}, {3, -1}, {0, 0}},
                               {{0.2, 0}, {2, 2}, {1, 0}, {0, 1}},
                               {{0, 0}, {0, 1}, {0, 0}, {4, 0}}};
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j)
            a(i, j) = cplx(v[i - 1][j - 1][0], v[i - 1][j - 1][1]);
    Mat<cplx> inv = a;
    ASSERT_TRUE(cminv(inv));
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
            cplx sum = 0.0;
            for (int k = 1; k <= 4; ++k)
                sum += a(i, k) * inv(k, j);
            EXPECT_NEAR(std::abs(sum - (i == j ? 1.0 : 0.0)), 0.0, 1e-12) << i << " " << j;
        }
    Mat<cplx> singular;
    singular.resize(2);
    singular(1, 1) = singular(1, 2) = singular(2, 1) = singular(2, 2) = cplx(1, 1);
    EXPECT_FALSE(cminv(singular));
}

// Three segments with no capacitance and no resistance reduce to the
// series of their inductances: Y11 = -Y12 = 1 / (j w L), L the sum of the
// couplings of segments 1 and 3 with each other and themselves and 2's own.
TEST(CorvaMrindela, LosslessThreeSegmentsAreTheirSeriesInductance)
{
    Inputs in = spiral(3);
    in.Hs = 0.5, in.Ts = 0.01;
    Network net;
    ASSERT_TRUE(nodes("L1", in, &net.geo));
    ASSERT_TRUE(segleng(in, &net.geo));
    ASSERT_TRUE(farray(in, &net));
    net.bmut = net.amut;
    net.br.assign(4, 0.0);
    net.cckt.resize(4);
    const double L = net.bmut(1, 1) + net.bmut(3, 3) + 2 * net.bmut(1, 3) + net.bmut(2, 2);
    EXPECT_LT(net.bmut(1, 3), 0.0); // opposite currents
    cplx y[4];
    const double f = 1.0;
    ASSERT_TRUE(reduce_spiral(net, f, y));
    const cplx want = 1.0 / cplx(0.0, 2 * 3.141592653589793 * f * L);
    EXPECT_NEAR(std::abs(y[0] - want), 0.0, 1e-12 * std::abs(want));
    EXPECT_NEAR(std::abs(y[1] + want), 0.0, 1e-12 * std::abs(want));
    EXPECT_NEAR(std::abs(y[3] - want), 0.0, 1e-12 * std::abs(want));
}

} // namespace
