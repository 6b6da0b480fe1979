// The element library's shared mathematics at the edges of its guards, the
// line forms against the hyperbolic line equations, the elliptic integrals
// against an arithmetic-geometric-mean K(k) computed here, the coil and wire
// tables, and the parameter checks (also silent under the line calculator).
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/lib_func.h"
#include "devices/line_calculator.h"
#include "utils/utils.h"

namespace {

using namespace corva;

double agm(double a, double b)
{
    for (int i = 0; i < 60 && std::fabs(a - b) > 1e-16 * a; ++i) {
        const double m = (a + b) / 2.0;
        b = std::sqrt(a * b);
        a = m;
    }
    return a;
}
// K(k) = pi / (2 AGM(1, k')) and K'(k) = pi / (2 AGM(1, k)), the complete
// elliptic integral of the first kind and its complement.
double agm_K(double k) { return kPi / (2.0 * agm(1.0, std::sqrt((1.0 - k) * (1.0 + k)))); }
double agm_Kp(double k) { return kPi / (2.0 * agm(1.0, k)); }

TEST(CorvaComplex, DivisionGuardsGiveTheirSubstitutes)
{
    struct Case {
        double re, im;
        int status;
        double out_re, out_im;
    } cases[] = {
        {0.0, 0.0, 0, 1e15, -1e15},
        {1e-16, 0.0, 0, 1e15, -0.0},
        {0.0, 2.0, 1, 0.0, -0.5},
        {0.0, -1e-16, 0, 0.0, 1e15},
        {3.0, 4.0, 1, 3.0 / 25.0, -4.0 / 25.0},
    };
    for (const Case &c : cases) {
        double re = c.re, im = c.im;
        EXPECT_EQ(c_recip(&re, &im), c.status) << c.re << " " << c.im;
        EXPECT_DOUBLE_EQ(re, c.out_re);
        EXPECT_DOUBLE_EQ(im, c.out_im);
    }
    double qr = 7.0, qi = 7.0;
    const double ar = 1.0, ai = 1.0, br = 1e-16, bi = -1e-16;
    EXPECT_EQ(c_div(&ar, &ai, &br, &bi, &qr, &qi), 0);
    EXPECT_EQ(qr, 7.0);
    EXPECT_EQ(qi, 7.0);
    double re, im;
    cddiv(0, 0, 0, 0, &re, &im);
    EXPECT_EQ(re, 0.0);
    EXPECT_EQ(im, 0.0);
    cddiv(1, 0, 0, 0, &re, &im);
    EXPECT_EQ(re, 1e15);
    EXPECT_EQ(im, 0.0);
    // (1 + 2j) / (3 - 4j) = (-5 + 10j) / 25.
    cddiv(1, 2, 3, -4, &re, &im);
    EXPECT_NEAR(re, -0.2, 1e-15);
    EXPECT_NEAR(im, 0.4, 1e-15);
    EXPECT_EQ(cmpsqrt({-4.0, 0.0}), cplx(0.0, 2.0));
    EXPECT_EQ(cmpsqrt({-4.0, -0.0}), cplx(0.0, 2.0));
    EXPECT_EQ(cmprecip({0.0, 0.0}), cplx(1e15, 0.0));
    EXPECT_EQ(cmprecip({0.0, 4.0}), cplx(0.0, -0.25));
    // coth and csch of 0.3 + 0.4j against the exponential definitions.
    const cplx z(0.3, 0.4);
    EXPECT_NEAR(std::abs(cmpcoth(z) - std::cosh(z) / std::sinh(z)), 0.0, 1e-13);
    EXPECT_NEAR(std::abs(cmpcsch(z) - 1.0 / std::sinh(z)), 0.0, 1e-13);
}

TEST(CorvaReal, PowersLogsAndLimitsAtTheirEdges)
{
    EXPECT_EQ(int_pwr(0, 0), 0.0);
    EXPECT_EQ(int_pwr(2, -3), 0.125);
    EXPECT_EQ(int_pwr(-3, 3), -27.0);
    EXPECT_EQ(int_pwr(1.5, 0), 1.0);
    EXPECT_DOUBLE_EQ(real_pwr(-2, 3), -8.0);
    EXPECT_EQ(real_pwr(-2, 2.5), 0.0);
    EXPECT_DOUBLE_EQ(real_pwr(10, 100), std::exp(87.0));
    EXPECT_DOUBLE_EQ(real_pwr(10, -100), std::exp(-87.0));
    EXPECT_DOUBLE_EQ(real_pwr(4, 0.5), 2.0);
    EXPECT_EQ(xlog10(0), -23.0);
    EXPECT_EQ(xlog10(1e24), 23.0);
    EXPECT_DOUBLE_EQ(xlog10(1e-22), -22.0);
    EXPECT_DOUBLE_EQ(xlog(0), std::log(1e-30));
    EXPECT_DOUBLE_EQ(xlog(-5), std::log(1e-30));
    EXPECT_EQ(xsqrt(-1), 0.0);
    EXPECT_DOUBLE_EQ(xasin(2), kPi / 2);
    EXPECT_DOUBLE_EQ(xacos(-2), kPi);
    EXPECT_EQ(low_limit(0, 1e-5), 1e-5);
    EXPECT_EQ(low_limit(-0.5e-5, 1e-5), -1e-5);
    EXPECT_EQ(low_limit(2, 1e-5), 2.0);
    EXPECT_EQ(low_limit(-2, 1e-5), -2.0);
}

TEST(CorvaLu, DecomposesInvertsAndRefusesAZeroRow)
{
    std::vector<double> re = {1, 2, 0, 0}, im = {0, 0, 0, 0};
    std::vector<int> pivot;
    int sign = 0;
    EXPECT_EQ(lu_dcmp(re, im, 2, pivot, &sign), 1);
    std::vector<double> one_re = {0}, one_im = {2};
    EXPECT_EQ(lu_invert(one_re, one_im, 1), 0);
    EXPECT_NEAR(one_re[0], 0.0, 1e-16);
    EXPECT_NEAR(one_im[0], -0.5, 1e-16);
    // A 3 x 3 complex matrix times its inverse is the identity.
    const std::vector<cplx> a = {{2, 1}, {0, -1}, {1, 0}, {1, 0}, {3, 2}, {0, 1}, {0, 2}, {1, -1}, {4, 0}};
    std::vector<double> ar(9), ai(9);
    for (int k = 0; k < 9; ++k) {
        ar[k] = a[k].real();
        ai[k] = a[k].imag();
    }
    ASSERT_EQ(lu_invert(ar, ai, 3), 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            cplx sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += a[i * 3 + k] * cplx(ar[k * 3 + j], ai[k * 3 + j]);
            EXPECT_NEAR(std::abs(sum - (i == j ? 1.0 : 0.0)), 0.0, 1e-14) << i << j;
        }
}

TEST(CorvaLines, TemLineFollowsTheHyperbolicLineEquations)
{
    // Y11 = coth(gamma l) / Z0, Y12 = -csch(gamma l) / Z0.
    struct Case {
        double zr, zi, al, bl;
    } cases[] = {{50, 0, 0, 0.7}, {75, -3, 0.2, 2.5}, {30, 1, 1.5, 4.0}};
    for (const Case &c : cases) {
        const LineResult y = temlin(c.zr, c.zi, c.al, c.bl);
        const cplx z0(c.zr, c.zi), g(c.al, c.bl);
        EXPECT_NEAR(std::abs(y.y11 - std::cosh(g) / std::sinh(g) / z0), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(y.y12 + 1.0 / std::sinh(g) / z0), 0.0, 1e-14);
    }
    // Z0 = 0 is a short; a loss beyond 100 nepers computes as 100.
    const LineResult shorted = temlin(0, 0, 0.1, 0.5);
    EXPECT_EQ(shorted.y11, cplx(1e6, 0));
    EXPECT_EQ(shorted.y12, cplx(-1e6, 0));
    const LineResult far = temlin(50, 0, 500, 1), capped = temlin(50, 0, 100, 1);
    EXPECT_EQ(far.y11, capped.y11);
    EXPECT_EQ(far.y12, capped.y12);
}

TEST(CorvaLines, MatrixFormsOfALineResult)
{
    const LineResult line{{1, 2}, {3, 4}};
    const cplx a = line.y11, b = line.y12;
    double two[8];
    tem_to_y(line, 2, 0, two);
    EXPECT_EQ(get(two, 2, 0, 0), a);
    EXPECT_EQ(get(two, 2, 0, 1), b);
    EXPECT_EQ(get(two, 2, 1, 0), b);
    EXPECT_EQ(get(two, 2, 1, 1), a);
    double four[32];
    tem_to_y(line, 4, 0, four);
    const cplx plain[4] = {a, b, -a, -b};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(get(four, 4, 0, k), plain[k]);
    tem_to_y(line, 4, 1, four);
    const cplx swapped[4][4] = {{a, -a, b, -b}, {-a, a, -b, b}, {b, -b, a, -a}, {-b, b, -a, a}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(get(four, 4, i, k), swapped[i][k]) << i << k;
    double stub[2];
    stub_to_y(line, 1, 1, stub);
    EXPECT_NEAR(std::abs(get(stub, 1, 0, 0) - (a - b * b / a)), 0.0, 1e-14);
}

TEST(CorvaLines, TwoPortToLineAndCascadeInvertTheLineForm)
{
    // A lossy line's Y gives back its Z0 and -gamma l.
    const cplx z0(60, -2), g(0.3, 1.1);
    const LineResult y = temlin(z0.real(), z0.imag(), g.real(), g.imag());
    const double y11[2] = {y.y11.real(), y.y11.imag()}, y12[2] = {y.y12.real(), y.y12.imag()};
    double z[2], lg[2];
    YtoTL(z, lg, y11, y12);
    EXPECT_NEAR(z[0], z0.real(), 1e-10);
    EXPECT_NEAR(z[1], z0.imag(), 1e-10);
    EXPECT_NEAR(lg[0], -g.real(), 1e-12);
    EXPECT_NEAR(lg[1], -g.imag(), 1e-12);
    // Two halves of a line in cascade are the whole line.
    const LineResult half = temlin(50, 0, 0.1, 0.6), whole = temlin(50, 0, 0.2, 1.2);
    const cplx h[4] = {half.y11, half.y12, half.y12, half.y11};
    cplx out[4];
    casy2p(h, h, out);
    EXPECT_NEAR(std::abs(out[0] - whole.y11), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(out[1] - whole.y12), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(out[2] - whole.y12), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(out[3] - whole.y11), 0.0, 1e-14);
}

TEST(CorvaLines, PerLengthAndLossConstantForms)
{
    // tem_z_gl: Z0 = sqrt(Z/Y), gamma = sqrt(Z Y) of R' + jwL', G' + jwC'.
    const double L = 250e-9, C = 100e-12, R = 2, G = 1e-4, len = 0.3, w = 2e9;
    double zr, zi, al, bl;
    EXPECT_EQ(tem_z_gl(L, C, R, G, len, w, &zr, &zi, &al, &bl), 1);
    const cplx Z(R, w * L), Y(G, w * C);
    EXPECT_NEAR(std::abs(cplx(zr, zi) - std::sqrt(Z / Y)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(cplx(al, bl) - std::sqrt(Z * Y) * len), 0.0, 1e-12);
    // z0_gamma: a lossless line has beta = w sqrt(eeff) / c and its own Z0.
    double r, i, a, b;
    z0_gamma(50, 4, 0, 0, 1e9, &r, &i, &a, &b);
    EXPECT_NEAR(r, 50, 1e-9);
    EXPECT_NEAR(b, 1e9 * 2 / kLightSpeed, 1e-12);
    EXPECT_NEAR(a, 0, 1e-12);
}

TEST(CorvaElliptic, CompleteIntegralAgainstTheMeanAtItsBranches)
{
    int status = -5;
    EXPECT_NEAR(ceint1(0, &status), 1.57079632679, 1e-12);
    EXPECT_EQ(status, 1);
    for (double k : {0.1, 0.5, 0.9, 0.99, 0.999999, 0.999999998, -0.5}) {
        const double expected = agm_K(std::fabs(k));
        EXPECT_NEAR(ceint1(k, &status) / expected, 1.0, 5e-8) << k;
        EXPECT_EQ(status, 1);
    }
    for (double k : {1.0, -1.0, 2.0}) {
        EXPECT_EQ(ceint1(k, &status), 1e37) << k;
        EXPECT_EQ(status, 0);
    }
}

TEST(CorvaElliptic, RatioAndItsInverseAtTheirBranchPoints)
{
    int status = -5;
    // Each branch of kokp and one point either side of its limits.
    for (double k : {1e-6, 0.02, 0.0200001, 0.3, 0.7071067813, 0.7071067814, 0.95, 0.9998999, 0.9999, 0.999999}) {
        const double expected = agm_K(k) / agm_Kp(k);
        EXPECT_NEAR(kokp(k, &status) / expected, 1.0, 1e-7) << k;
        EXPECT_EQ(status, 1);
        // Hilberg's K'/K is held at q = 0.9999999, so it serves k above 0.02.
        if (k >= 0.02) {
            EXPECT_NEAR(kpk(k) * expected, 1.0, 1e-5) << k;
        }
    }
    EXPECT_EQ(kokp(1e-151, &status), 1.0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kokp(1.0, &status), 1.0);
    EXPECT_EQ(status, 0);
    // sk inverts the ratio on each of its four paths (r = 0.1, 1, 5 their ends).
    for (double r : {0.05, 0.1, 0.5, 0.7817, 1.0, 1.3, 4.99, 5.0, 8.0}) {
        double kp = 0;
        const double k = sk(r, &kp, &status);
        EXPECT_EQ(status, 1);
        EXPECT_NEAR(agm_K(k) / agm_Kp(k) / r, 1.0, 1e-5) << r;
        EXPECT_NEAR(kp * kp + k * k, 1.0, 1e-12) << r;
    }
    double kp = 0;
    EXPECT_EQ(sk(0, &kp, &status), 1.0);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(sk(kokp(0.5, &status), &kp, &status), 0.5, 1e-6);
}

TEST(CorvaElliptic, JacobiSnAgainstItsQuarterPeriodValues)
{
    EXPECT_EQ(sn(0.7, 0), std::sin(0.7));
    EXPECT_NEAR(sn(0.7, 1e-3), std::sin(0.7), 1e-6);
    // sn(K, k) = 1 and sn(K/2, k) = 1 / sqrt(1 + k').
    for (double k : {0.3, 0.6, 0.9, 0.99}) {
        const double K = agm_K(k), kp = std::sqrt(1 - k * k);
        EXPECT_NEAR(sn(K, k), 1.0, 1e-9) << k;
        EXPECT_NEAR(sn(K / 2, k), 1.0 / std::sqrt(1.0 + kp), 1e-9) << k;
    }
}

TEST(CorvaConductors, StriplineRoughnessAndSurfaceResistance)
{
    // Zero thickness: eta0/4 K(k')/K(k) with k = tanh(pi W / 2b), over sqrt(er).
    for (double tb : {0.0, -0.1}) {
        double z0 = 0, loss = 9;
        slz(1.0, tb, 4.0, 1e-3, &z0, &loss);
        const double k = std::tanh(kPi / 2);
        EXPECT_NEAR(z0, 94.1825916 * agm_Kp(k) / agm_K(k) / 2.0, 1e-4);
        EXPECT_EQ(loss, 0.0);
    }
    EXPECT_EQ(lbr_hbrgh(0, 1.7e-8, 1e-6), 1.0);
    EXPECT_EQ(lbr_hbrgh(1e9, 0, 1e-6), 0.0);
    // Delta equal to the skin depth: 1 + (2/pi) atan(1.4).
    const double rho = 1.724e-8, w = 2 * kPi * 1e9, delta = std::sqrt(2 * rho / (w * kMu0));
    EXPECT_NEAR(lbr_hbrgh(w, rho, delta), 1.0 + 2.0 / kPi * std::atan(1.4), 1e-6);
    EXPECT_NEAR(surface_res(w, rho), std::sqrt(w * kMu0 * rho / 2.0), 1e-9);
}

TEST(CorvaCoils, NagaokaTableWireGaugesAndProximityFactor)
{
    int status = 1;
    EXPECT_EQ(func_k("K1", 1.0, &status), 0.688423);
    EXPECT_NEAR(func_k("K1", 0.005, &status), 0.9978845, 1e-12);
    EXPECT_EQ(func_k("K1", 2.0, &status), 0.52515);
    EXPECT_EQ(status, 1);
    // The short-coil series at L/D = 0.25 against Nagaoka's coefficient of a
    // coil of diameter four times its length, 0.365 to three digits.
    EXPECT_NEAR(func_k("K1", 4.0, &status), 0.3654, 2e-3);
    EXPECT_EQ(awg_table(8), 0.0);
    EXPECT_EQ(awg_table(47), 0.0);
    EXPECT_EQ(awg_table(9), 0.1144);
    EXPECT_EQ(awg_table(46), 0.00157);
    // Inside the table: rows for b = 0.4 and 1, columns for a = 0.5 and 0.6.
    EXPECT_DOUBLE_EQ(func_phi(0.5, 0.4), 1.54);
    EXPECT_NEAR(func_phi(0.55, 1.0), (1.67 + 1.94) / 2, 1e-12);
    EXPECT_NEAR(func_phi(0.5, 3.0), (1.74 + 1.78) / 2, 1e-12);
    // Outside it the indices are held at the table's ends: finite values.
    for (double a : {0.0, 0.05, 0.1, 1.0, 1.5})
        for (double b : {0.0, 0.1, 0.2, 10.0, 12.0}) {
            const double v = func_phi(a, b);
            EXPECT_TRUE(std::isfinite(v) && v >= 1.0 && v < 6.0) << a << " " << b;
        }
    EXPECT_DOUBLE_EQ(func_phi(0.05, 0.0), 1.02);
    EXPECT_NEAR(func_phi(0.5, 0.1), (1.44 + 1.48) / 2, 1e-12);
}

TEST(CorvaChecks, RangeAndToleranceVerdictsAlsoUnderTheLineCalculator)
{
    struct Case {
        double value;
        int rec_kind;
        double rec_min, rec_max;
        int legal_kind;
        double legal_min;
        int min_ex;
        double legal_max;
        int max_ex;
        int verdict;
        bool error;
    } cases[] = {
        {0.0, 7, 0, 0, 0, 0.0, 1, 0, 0, 0, true},
        {1e-300, 7, 0, 0, 0, 0.0, 1, 0, 0, 1, false},
        {0.0, 7, 0, 0, 0, 0.0, 0, 0, 0, 1, false},
        {5.0, 7, 0, 0, 1, 0, 0, 5.0, 1, 0, true},
        {5.0, 7, 0, 0, 1, 0, 0, 5.0, 0, 1, false},
        {2.5, 7, 0, 0, 3, 0, 0, 10, 0, 0, true},
        {3.000001, 7, 0, 0, 3, 0, 0, 10, 0, 1, false},
        {11.0, 7, 0, 0, 2, 0, 0, 10, 0, 0, true},
        {2.5, 7, 0, 0, 4, 0, 0, 0, 0, 0, true},
        {0.0, 7, 0, 0, 5, 0, 0, 0, 0, 0, true},
        {-1e-300, 7, 0, 0, 5, 0, 0, 0, 0, 1, false},
        {100.0, 2, 1, 10, 7, 0, 0, 0, 0, 1, false},
        {-100.0, 2, 1, 10, 7, 0, 0, 0, 0, 1, false},
    };
    for (int suppressed = 0; suppressed < 2; ++suppressed) {
        SetVadoZedaSuppressError(suppressed);
        for (const Case &c : cases) {
            gError = 0;
            EXPECT_EQ(check_range("T1", "X", c.value, c.rec_kind, c.rec_min, c.rec_max, c.legal_kind, c.legal_min,
                                  c.min_ex, c.legal_max, c.max_ex),
                      c.verdict)
                << c.value << " kind " << c.legal_kind;
            // An illegal value reports an error, except under the line calculator.
            EXPECT_EQ(gError >= 4, c.error && !suppressed) << c.value << " kind " << c.legal_kind;
        }
    }
    SetVadoZedaSuppressError(0);
    gError = 0;
    EXPECT_EQ(within_tol(1.0, 1.0 + 2e-6, 0, 1e-5), 1);
    EXPECT_EQ(within_tol(100, 101, 0.01, 0), 1);
    EXPECT_EQ(within_tol(100, 102, 0.01, 0), 0);
    EXPECT_EQ(within_tol(1.0, 1.0 + 2e-5, 0, 1e-5), 0);
}

// A range table: a bound is a number or a factor times another key's value
// (here R legal from W / 2, W legal below 10 H), the rows are read in order
// and the first illegal one ends the check before the rows after it.
TEST(CorvaChecks, RangeTableBoundsFollowTheirKeysInRowOrder)
{
    enum { kWidth, kRadius, kHeight = -1 };
    const RangeRow rows[] = {
        {"Radius", kRadius, 7, {}, {}, 0, {0.5, kWidth}, 0, {}, 0},
        {"W", kWidth, 7, {}, {}, 1, {}, 0, {10.0, kHeight}, 1},
    };
    struct Case {
        double w, r, h;
        int verdict;
        bool width_row_read;
    } cases[] = {
        {2.0, 1.0, 1.0, 1, true},      // R at W / 2 is legal, W below 10 H
        {2.0, 0.99, 1.0, 0, false},    // R below W / 2 stops the table
        {10.0, 5.0, 1.0, 0, true},     // W at 10 H: the bound is excluded
        {10.0, 5.0, 1.000001, 1, true},
    };
    for (const Case &c : cases) {
        gError = 0;
        std::vector<int> read;
        const auto value_of = [&](int key) {
            read.push_back(key);
            return key == kWidth ? c.w : key == kRadius ? c.r : c.h;
        };
        EXPECT_EQ(check_ranges("T1", rows, std::size(rows), value_of), c.verdict) << c.w << " " << c.r;
        EXPECT_EQ(gError >= 4, c.verdict == 0) << c.w << " " << c.r;
        const bool width_read = std::find(read.begin(), read.end(), int(kHeight)) != read.end();
        EXPECT_EQ(width_read, c.width_row_read) << c.w << " " << c.r;
    }
    gError = 0;
}

TEST(CorvaChecks, LineCalculatorSlotsKeepTheirNames)
{
    reinit_vadozeda_slots();
    const char *names[] = {"Z0", "ZE", "ZO", "E_Eff", "A_DB", "AE_DB", "AO_DB", "C_DB", "K_Eff", "KE", "KO", "SkinDepth"};
    for (int slot = 0; slot < kVadoZedaSlots; ++slot) {
        EXPECT_STREQ(GetVadoZedaParamName(slot), names[slot]);
        EXPECT_FALSE(VadoZedaSlotValid(slot));
    }
    EXPECT_EQ(GetVadoZedaParamName(12), nullptr);
    EXPECT_EQ(VadoZedaStore(3, 90.0), 3);
    EXPECT_TRUE(VadoZedaSlotValid(3));
    EXPECT_EQ(VadoZedaSlotValue(3), 90.0);
    EXPECT_EQ(VadoZedaStore(12, 1.0), -1);
    EXPECT_EQ(VadoZedaStore(-1, 1.0), -1);
    reinit_vadozeda_slots();
    EXPECT_FALSE(VadoZedaSlotValid(3));
}

} // namespace
