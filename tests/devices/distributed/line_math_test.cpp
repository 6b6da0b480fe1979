// The shared closed forms of the distributed elements against hand values
// and independent series.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "devices/distributed/line_math.h"

using namespace distributed;

namespace {

// K(k) and E(k) by the arithmetic-geometric mean, the independent reference.
double agm_K(double k)
{
    double a = 1, b = std::sqrt(1 - k * k);
    for (int i = 0; i < 40; ++i) {
        const double an = (a + b) / 2;
        b = std::sqrt(a * b);
        a = an;
    }
    return kPi / (2 * a);
}

} // namespace

TEST(LineMath, SkinEffectInItsThreeRanges)
{
    double r, x;
    SkinEffect(0, 1e9, 2.0, &r, &x);
    EXPECT_EQ(r, 2.0);
    EXPECT_EQ(x, 0.0);
    SkinEffect(1e9, 0, 2.0, &r, &x);
    EXPECT_EQ(r, 2.0);
    // t = 1e-5: the low-frequency expansion.
    SkinEffect(1e4, 1e9, 2.0, &r, &x);
    EXPECT_DOUBLE_EQ(r, 2.0 * (1 + 1e-10 / 7.5) / (1 + 1e-10 / 22.5));
    EXPECT_DOUBLE_EQ(x, 2.0 * (1e-5 / 1.5) / (1 + 1e-10 / 22.5));
    // t = 1000: exactly the square-root law; just below it the hyperbolic
    // form agrees with it to rounding.
    SkinEffect(1e12, 1e9, 2.0, &r, &x);
    EXPECT_DOUBLE_EQ(r, 2.0 * std::sqrt(1000.0));
    EXPECT_DOUBLE_EQ(x, r);
    SkinEffect(0.999999e12, 1e9, 2.0, &r, &x);
    EXPECT_NEAR(r, 2.0 * std::sqrt(999.999), 1e-9 * r);
    // t = 1: the exact round-wire form s (sinh 2s + sin 2s)/(cosh 2s - cos 2s).
    SkinEffect(1e9, 1e9, 1.0, &r, &x);
    EXPECT_NEAR(r, (std::sinh(2.0) + std::sin(2.0)) / (std::cosh(2.0) - std::cos(2.0)), 1e-14);
    EXPECT_NEAR(x, (std::sinh(2.0) - std::sin(2.0)) / (std::cosh(2.0) - std::cos(2.0)), 1e-14);
}

TEST(LineMath, SkinEffectSlabInItsThreeRanges)
{
    // d = sqrt(f) a / b; a = 1, b = 1: d = sqrt(f).
    const struct {
        double f;
        double r, x;
    } cases[] = {
        {0.5e-6, 1 + 0.25e-12 / 7.5, 0}, // d = 7.07e-4: the series form (x checked below)
        {1e-6, 0, 0},                    // d = 0.001 exactly: the exponential form
        {900, 30, 30},                   // d = 30 exactly: still the exponential form
        {1e4, 100, 100},                 // d = 100: R = X = d Rdc
    };
    for (const auto &c : cases) {
        const cplx z = SkinEffect_Slab(c.f, 1, 1, 1);
        const double d = std::sqrt(c.f);
        if (d < 0.001) {
            const double t = d * d;
            EXPECT_DOUBLE_EQ(z.real(), (1 + t * t / 7.5) / (1 + t * t / 22.5));
            EXPECT_DOUBLE_EQ(z.imag(), (t / 1.5) / (1 + t * t / 22.5));
        } else if (d > 30) {
            EXPECT_EQ(z.real(), d);
            EXPECT_EQ(z.imag(), d);
        } else {
            const double e = std::exp(-2 * d);
            const double v = 1 + e * e - 2 * e * std::cos(2 * d);
            EXPECT_NEAR(z.real(), d * (1 - e * e + 2 * e * std::sin(2 * d)) / v, 1e-12 * d);
            EXPECT_NEAR(z.imag(), d * (1 - e * e - 2 * e * std::sin(2 * d)) / v, 1e-12 * d);
        }
    }
}

TEST(LineMath, PowerIntegralNegativeBaseAndOverflow)
{
    EXPECT_EQ(Power(2, 10), 1024.0);
    EXPECT_EQ(Power(2, -2), 0.25);
    EXPECT_EQ(Power(-2, 3), -8.0);
    EXPECT_EQ(Power(-8, 1.0 / 3), 0.0);
    EXPECT_EQ(Power(5, 0), 1.0);
    EXPECT_NEAR(Power(2, 0.5), std::sqrt(2.0), 1e-15);
    EXPECT_EQ(Power(10, 400), 1.79769313486231e308);
    EXPECT_EQ(Power(0, -3), 1.79769313486231e308);
    EXPECT_EQ(Power(10, -400), 2.22507385850721e-308);
}

TEST(LineMath, EllipticIntegralsAtTheirBranchPoints)
{
    EXPECT_EQ(ELIP1(0), kPi / 2);
    EXPECT_EQ(ELIP1(-0.3), kPi / 2);
    EXPECT_DOUBLE_EQ(ELIP1(0.9999999995), 0.5 * std::log(8 / (1 - 0.9999999995)));
    for (double k : {0.1, 0.5, 0.9, 0.99})
        EXPECT_NEAR(ELIP1(k), agm_K(k), 3e-8 * agm_K(k)) << k;
    EXPECT_NEAR(ELIP2(0), kPi / 2, 1e-8);
    EXPECT_EQ(ELIP2(0.999999999), 1.0);
    // E(1/sqrt 2) = 1.3506438810476755; the three-term approximation holds
    // to its stated 4e-5.
    EXPECT_NEAR(ELIP2(std::sqrt(0.5)), 1.3506438810476755, 4e-5);
}

TEST(LineMath, HankelAndBesselAgainstSeriesValues)
{
    const cplx h00 = Hankel(0, 0);
    EXPECT_EQ(h00.real(), 1.0);
    EXPECT_EQ(h00.imag(), -1.79769313486231e308);
    const cplx h11 = Hankel(1, 1);
    EXPECT_NEAR(h11.real(), 0.4400505857449335, 1e-12);
    // The series takes twice Euler's constant as 1.1544313298106572, 8e-12
    // above its value: Yn is good to about 1e-11.
    EXPECT_NEAR(h11.imag(), -0.7812128213002887, 1e-10);
    const cplx h02 = Hankel(0, 2);
    EXPECT_NEAR(h02.real(), 0.22389077914123567, 1e-12);
    EXPECT_NEAR(h02.imag(), 0.5103756726497451, 1e-10);
    cplx j0, j1, y0, y1;
    bessel(1.0, &j0, &j1, &y0, &y1);
    EXPECT_NEAR(j0.real(), 0.7651976865579666, 1e-13);
    EXPECT_NEAR(j1.real(), 0.4400505857449335, 1e-13);
    EXPECT_NEAR(y0.real(), 0.08825696421567696, 1e-13);
    EXPECT_NEAR(y1.real(), -0.7812128213002887, 1e-13);
    // A large argument leaves the reach of the series: an escape, not a hang.
    EXPECT_THROW(Hankel(0, 1e6), ElementEscape);
}

TEST(LineMath, RelEqualAndSpiralSegments)
{
    EXPECT_EQ(relEqual(1, 1.0001, 3), 1);
    EXPECT_EQ(relEqual(1, 1.01, 3), 0);
    EXPECT_EQ(relEqual(0, 1e-300, 3), 0);
    EXPECT_EQ(relEqual(0, 0, 3), 1);
    EXPECT_DOUBLE_EQ(LSSPL(1e-3, 1e-5, 0), 0.2 * (std::log(200.0) + 0.499687048 + 1.0 / 300));
}

TEST(LineMath, MatrixDivisionWithASingularPivot)
{
    cplx A[kRow * kRow] = {}, B[kRow * kRow] = {};
    at(A, 0, 0) = 1;
    at(A, 1, 1) = 1;
    int singular = 0;
    MatrixDivision(A, B, 2, &singular, 0);
    EXPECT_EQ(singular, 1);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_TRUE(std::isfinite(at(A, i, j).real()));
    // A regular B: both sides against the explicit inverse.
    const cplx b[2][2] = {{cplx(2, 1), 1.0}, {cplx(0, 3), cplx(1, -1)}};
    const cplx det = b[0][0] * b[1][1] - b[0][1] * b[1][0];
    const cplx inv[2][2] = {{b[1][1] / det, -b[0][1] / det}, {-b[1][0] / det, b[0][0] / det}};
    const cplx a[2][2] = {{1.0, 2.0}, {cplx(0, 1), 3.0}};
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                at(A, i, j) = a[i][j];
                at(B, i, j) = b[i][j];
            }
        MatrixDivision(A, B, 2, &singular, side);
        EXPECT_EQ(singular, 0);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const cplx expected = side ? a[i][0] * inv[0][j] + a[i][1] * inv[1][j]
                                           : inv[i][0] * a[0][j] + inv[i][1] * a[1][j];
                EXPECT_NEAR(std::abs(at(A, i, j) - expected), 0, 1e-14) << side << i << j;
            }
    }
}

TEST(LineMath, YtoSAndBackAtComplexReferences)
{
    // A series 30 ohm resistor between two 50 ohm ports: S11 = 30/130,
    // S21 = 100/130.
    cplx Y[kRow * kRow] = {}, S[kRow * kRow] = {}, back[kRow * kRow] = {};
    const double g = 1.0 / 30;
    at(Y, 0, 0) = at(Y, 1, 1) = g;
    at(Y, 0, 1) = at(Y, 1, 0) = -g;
    const cplx z0[2] = {50.0, 50.0};
    YtoS(Y, S, z0, 2);
    EXPECT_NEAR(std::abs(at(S, 0, 0) - 30.0 / 130), 0, 1e-14);
    EXPECT_NEAR(std::abs(at(S, 1, 0) - 100.0 / 130), 0, 1e-14);
    const cplx zc[2] = {cplx(40, 10), cplx(70, -5)};
    YtoS(Y, S, zc, 2);
    StoY(S, back, zc, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(std::abs(at(back, i, j) - at(Y, i, j)), 0, 1e-14);
}

TEST(LineMath, IdealLineTwoPort)
{
    cplx Y[kRow * kRow] = {};
    // A quarter wave: Y11 = 0, Y12 = j/Z0 (sin = 1).
    const double f = 1e9, lambda = kLightSpeed / f;
    tl_two_port(kTwoPi * f, lambda / 4, 50, 1, 0, 0, 0, Y);
    EXPECT_NEAR(std::abs(at(Y, 0, 0)), 0, 1e-15);
    EXPECT_NEAR(std::abs(at(Y, 0, 1) - cplx(0, 1.0 / 50)), 0, 1e-15);
    // A half wave: the guard keeps it finite, Y11 = Y12 = +j 1e7 |Z|/Z.
    tl_two_port(kTwoPi * f, lambda / 2, 50, 1, 0, 0, 0, Y);
    EXPECT_NEAR(at(Y, 0, 0).imag(), 1e7, 1e-3);
    EXPECT_NEAR(at(Y, 0, 1).imag(), 1e7, 1e-3);
    // A line longer than a wavelength is the line shortened by it.
    cplx Ylong[kRow * kRow] = {};
    tl_two_port(kTwoPi * f, lambda * 2.3, 50, 1, 0, 0, 0, Ylong);
    tl_two_port(kTwoPi * f, lambda * 0.3, 50, 1, 0, 0, 0, Y);
    EXPECT_NEAR(std::abs(at(Ylong, 0, 1) - at(Y, 0, 1)), 0, 1e-9);
    // A lossy line against the hyperbolic closed form.
    const double R = 5, G = 1e-4, Z = 75, L = 0.3, w = kTwoPi * 2e8;
    tl_two_port(w, L, Z, 1, R, 0, G, Y);
    const cplx zs(R, w * Z / kLightSpeed), ys(G, w / (Z * kLightSpeed));
    const cplx gamma = std::sqrt(zs * ys), y0 = std::sqrt(ys / zs);
    EXPECT_NEAR(std::abs(at(Y, 0, 0) - y0 / std::tanh(gamma * L)), 0, 1e-12);
    EXPECT_NEAR(std::abs(at(Y, 0, 1) + y0 / std::sinh(gamma * L)), 0, 1e-12);
}

TEST(LineMath, RombergOnFiniteAndInfiniteIntervals)
{
    EXPECT_NEAR(qromol(0.0, 1.0, [](double x) { return x * x; }), 1.0 / 3, 1e-9);
    EXPECT_NEAR(qromol(0.0, kPi, [](double x) { return std::sin(x); }), 2.0, 1e-6);
    EXPECT_NEAR(qromou(1.0, 1e100, [](double x) { return 1 / (x * x); }), 1.0, 1e-9);
    EXPECT_NEAR(qromou(1.0, 1e100, [](double x) { return std::exp(-x); }), std::exp(-1.0), 1e-6);
}

TEST(LineMath, RoughLineAndCoupledPair)
{
    // Without loss the rough line is the ideal line of the same impedance
    // and velocity.
    cplx Y[kRow * kRow] = {}, ideal[kRow * kRow] = {};
    const double w = kTwoPi * 3e9;
    TL_ROUGH(w, 0, kDefaultConductivity, 0.02, 45, 0.4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Y);
    tl_two_port(w, 0.02, 45, 0.4, 0, 0, 0, ideal);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(std::abs(at(Y, i, j) - at(ideal, i, j)), 0, 1e-12 * std::abs(at(ideal, i, j)));
    // Equal modes: the pair decouples into two identical lines (B = C = 0),
    // ports 1-4 and 2-3 being the ends of each strip.
    cplx P[kRow * kRow] = {};
    CTL1(w, 50, 50, 0.02, 0.6, 0.6, 0, 0, 0, 0, 0, 0, P);
    tl_two_port(w, 0.02, 50, 0.6, 0, 0, 0, ideal);
    EXPECT_NEAR(std::abs(at(P, 0, 1)), 0, 1e-15);
    EXPECT_NEAR(std::abs(at(P, 0, 2)), 0, 1e-15);
    EXPECT_NEAR(std::abs(at(P, 0, 0) - at(ideal, 0, 0)), 0, 1e-12);
    EXPECT_NEAR(std::abs(at(P, 0, 3) - at(ideal, 0, 1)), 0, 1e-12);
    // With loss, equal modes decouple the same way.
    CTL1(w, 50, 50, 0.02, 0.6, 0.6, 3, 3, 0, 0, 1e-4, 1e-4, P);
    tl_two_port(w, 0.02, 50, 0.6, 3, 0, 1e-4, ideal);
    EXPECT_NEAR(std::abs(at(P, 0, 1)), 0, 1e-15);
    EXPECT_NEAR(std::abs(at(P, 1, 1) - at(ideal, 0, 0)), 0, 1e-10);
    EXPECT_NEAR(std::abs(at(P, 1, 2) - at(ideal, 0, 1)), 0, 1e-10);
}
