// The interdigital capacitor's formulas against independent forms: the
// finger capacitances' elliptic ratios against K(k) by the arithmetic-
// geometric mean (the moduli found by bisection, the Jacobi sine by
// inverting the incomplete integral by quadrature), the 4 x 4 inversion and
// the finger matrix against a direct elimination.
#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "devices/corva/microstrip/ml_interdigital.h"

namespace {

using namespace corva;
using Cx = std::complex<double>;

double agm(double a, double b)
{
    for (int i = 0; i < 60; ++i) {
        const double m = (a + b) / 2;
        b = std::sqrt(a * b);
        a = m;
    }
    return a;
}
// K(k) = pi / (2 agm(1, k')), and K'(k) = K(k') = pi / (2 agm(1, k)): the
// ratio without forming 1 - k'^2 for a small k.
double agm_k(double k) { return kPi / (2 * agm(1, std::sqrt(1 - k * k))); }
double ratio(double k) { return agm(1, k) / agm(1, std::sqrt(1 - k * k)); }
// The modulus whose ratio K/K' is r (the ratio rises with k).
double modulus_of(double r)
{
    double lo = 1e-300, hi = 1 - 1e-16;
    for (int i = 0; i < 200; ++i) {
        const double mid = std::sqrt(lo * hi) > 1e-12 ? (lo + hi) / 2 : std::sqrt(lo * hi);
        (ratio(mid) < r ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}
// F(phi, k) by Simpson's rule, and sn(u, k) = sin(phi) with F(phi, k) = u.
double incomplete_f(double phi, double k)
{
    const int n = 4000;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
        const double t = phi * i / n, weight = i == 0 || i == n ? 1 : i % 2 ? 4 : 2;
        sum += weight / std::sqrt(1 - k * k * std::sin(t) * std::sin(t));
    }
    return sum * phi / (3 * n);
}
double jacobi_sn(double u, double k)
{
    double lo = 0, hi = kPi / 2;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        (incomplete_f(mid, k) < u ? lo : hi) = mid;
    }
    return std::sin((lo + hi) / 2);
}

// The periodic finger cell on a substrate of thickness H: cInf the ratio of
// the modulus sin(pi eta / 2) (eta = W / p) over an infinitely thick
// substrate, and for the finite one the modulus k1 of ratio p / (2H), t =
// sn(K(k1) eta, k1), cT the ratio of t and cD that of k1 t.
TEST(CorvaInterdigitalFormulas, FingerCapacitancesAreEllipticRatios)
{
    const struct {
        double H, p, W;
    } cases[] = {{100e-6, 10e-6, 5e-6}, {100e-6, 40e-6, 10e-6}, {635e-6, 30e-6, 20e-6}, {50e-6, 60e-6, 30e-6},
                 {200e-6, 300e-6, 100e-6}};
    for (const auto &c : cases) {
        double cD, cInf, cT, dD, dInf, dT;
        ASSERT_TRUE(dquadcap(c.H, c.p, c.W, &cD, &cInf, &cT));
        ASSERT_TRUE(d_dquadcap(c.H, c.p, c.W, &dD, &dInf, &dT));
        const double eta = c.W / c.p;
        const double k1 = modulus_of(c.p / (2 * c.H));
        const double t = jacobi_sn(agm_k(k1) * eta, k1);
        EXPECT_NEAR(cInf, ratio(std::sin(kPi * eta / 2)), 1e-5 * cInf) << c.p;
        EXPECT_NEAR(cT, ratio(t), 1e-4 * cT) << c.p;
        EXPECT_NEAR(cD, ratio(k1 * t), 1e-4 * cD) << c.p;
        EXPECT_NEAR(dD, cD, 1e-12 * cD);
        EXPECT_NEAR(dInf, cInf, 1e-12 * cInf);
        EXPECT_NEAR(dT, cT, 1e-12 * cT);
    }
}

// A direct inverse by Gauss-Jordan elimination with partial pivoting.
Cmat4 direct_inverse(Cmat4 a)
{
    Cmat4 inv{};
    for (int i = 0; i < 4; ++i)
        inv[i][i] = 1.0;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        std::swap(inv[c], inv[p]);
        const Cx d = a[c][c];
        for (int k = 0; k < 4; ++k) {
            a[c][k] /= d;
            inv[c][k] /= d;
        }
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const Cx m = a[r][c];
                for (int k = 0; k < 4; ++k) {
                    a[r][k] -= m * a[c][k];
                    inv[r][k] -= m * inv[c][k];
                }
            }
    }
    return inv;
}

TEST(CorvaInterdigitalFormulas, InversionMatchesADirectInverse)
{
    // A matrix that needs row and column exchanges (a zero leading entry).
    const Cmat4 m = {{{Cx(0, 0), Cx(2, 1), Cx(0.5, 0), Cx(1, -1)},
                      {Cx(3, 0), Cx(0, 1), Cx(1, 1), Cx(0, 0)},
                      {Cx(1, 2), Cx(0.3, 0), Cx(4, 0), Cx(0, -2)},
                      {Cx(0, 1), Cx(1, 0), Cx(0, 0), Cx(0.1, 0.1)}}};
    Cmat4 got;
    ASSERT_TRUE(cminvw(m, &got));
    const Cmat4 want = direct_inverse(m);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_LE(std::abs(got[i][j] - want[i][j]), 1e-12) << i << j;
    // A zero pivot is refused.
    Cmat4 zero{};
    EXPECT_FALSE(cminvw(zero, &got));
}

// The finger pair's coupled section: its open-circuit impedance matrix of
// even- and odd-mode lines (self terms from coth, transfer from csch, the
// same and the other finger by the sum and the difference of the modes),
// the end inductance at each finger's root and the end capacitance at each
// tip, inverted directly; Ys and Ym the sums over each strip's ports. At
// low frequency the pair is the capacitance between its fingers, not the
// short that a finger tied at both ends would make.
TEST(CorvaInterdigitalFormulas, FingerMatrixIsTheInverseOfTheCoupledSection)
{
    const Cx z0e(80, -1), z0o(40, -0.5), ge(0.5, 300), go(0.3, 250);
    const double fG = 5, L = 300e-6, lend = 0.02, cend = 1e-4;
    Cx ys, ym;
    ASSERT_TRUE(ra_mat(fG, L, z0e, ge, z0o, go, lend, cend, &ys, &ym));
    const auto coth = [](Cx x) { return std::cosh(x) / std::sinh(x); };
    const auto csch = [](Cx x) { return 1.0 / std::sinh(x); };
    const Cx ae = z0e * coth(ge * L), ao = z0o * coth(go * L), be = z0e * csch(ge * L), bo = z0o * csch(go * L);
    // Ends round the pair: 1 (finger a's root) and 2 (finger b's tip) at one
    // strip, 3 (b's root) and 4 (a's tip) at the other; 1-4 and 2-3 are the
    // two ends of one finger.
    const Cx zs = (ae + ao) / 2.0, zd = (ae - ao) / 2.0, bd = (be - bo) / 2.0, bs = (be + bo) / 2.0;
    Cmat4 m = {{{zs, zd, bd, bs}, {zd, zs, bs, bd}, {bd, bs, zs, zd}, {bs, bd, zd, zs}}};
    const Cx root(0, 2 * kPi * fG * 1e9 * lend * 1e-9), tip = 1.0 / Cx(0, 2 * kPi * fG * 1e9 * cend * 1e-12);
    m[0][0] += root;
    m[2][2] += root;
    m[1][1] += tip;
    m[3][3] += tip;
    const Cmat4 y = direct_inverse(m);
    EXPECT_LE(std::abs(ys - (y[0][0] + y[0][1] + y[1][0] + y[1][1])), 1e-10 * std::abs(ys));
    EXPECT_LE(std::abs(ym - (y[0][2] + y[0][3] + y[1][2] + y[1][3])), 1e-10 * std::abs(ym));

    // 10 MHz: the lossless pair of fingers is capacitive between its strips.
    ASSERT_TRUE(ra_mat(0.01, L, Cx(1000, 0), Cx(0, 0.5), Cx(40, 0), Cx(0, 0.5), lend, cend, &ys, &ym));
    EXPECT_GT(-ym.imag(), 0.0);
    EXPECT_LT(std::abs(ym), 1e-3);
}

} // namespace
