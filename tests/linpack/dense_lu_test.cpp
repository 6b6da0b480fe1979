// The dense LINPACK-style routines: factorisation, solves (plain, transposed,
// conjugate-transposed) and the complex condition estimate.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "linpackd/linpackd.h"
#include "linpackz/linpackz.h"

namespace {

using Complex = std::complex<double>;

// Copies the two parts by value, so the tests can do their reference arithmetic in std::complex
// without relying on both types sharing a memory layout; cx is the inverse.
doublecomplex dc(Complex z) { return {z.real(), z.imag()}; }
Complex cx(doublecomplex z) { return {z.r, z.i}; }

TEST(Dgefa, SolvesAndTransposedSolvesAHandSystem)
{
    // A = [[2, 1, 0], [4, 3, 1], [0, 1, 5]] by columns, lda 4 (one spare row).
    int lda = 4, n = 3, info = -1, ipvt[3];
    // The -9 in each column fills the spare fourth row. Code that stepped between columns by n
    // instead of lda would read it as matrix data and spoil the results.
    double a[12] = {2, 4, 0, -9, 1, 3, 1, -9, 0, 1, 5, -9};
    dgefa_(a, &lda, &n, ipvt, &info);
    EXPECT_EQ(info, 0);
    // Column 1 holds 2, 4, 0, so row 2 supplies the pivot. Indices in ipvt count from 1, and the
    // last entry is n because no row is left to swap with.
    EXPECT_EQ(ipvt[0], 2);
    EXPECT_EQ(ipvt[2], 3);
    // A x = b with x = (1, 2, 3): b = (4, 13, 17); A^T x: (10, 6, 17).
    double b[3] = {4, 13, 17};
    int job = 0;
    // The solution overwrites b, while the factors in a and ipvt serve again for the transposed
    // solve below.
    dgesl_(a, &lda, &n, ipvt, b, &job);
    EXPECT_NEAR(b[0], 1, 1e-14);
    EXPECT_NEAR(b[1], 2, 1e-14);
    EXPECT_NEAR(b[2], 3, 1e-14);
    double bt[3] = {10, 10, 17};
    job = 1;
    dgesl_(a, &lda, &n, ipvt, bt, &job);
    EXPECT_NEAR(bt[0], 1, 1e-14);
    EXPECT_NEAR(bt[1], 2, 1e-14);
    EXPECT_NEAR(bt[2], 3, 1e-14);
}

TEST(Dgefa, ZeroPivotsAreReportedTheLastOneWinning)
{
    // Starting info at -1 makes a routine that never sets it fail the check.
    int n = 1, info = -1, ipvt[3];
    double single[1] = {0.0};
    dgefa_(single, &n, &n, ipvt, &info);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(ipvt[0], 1);
    // Column 1 zero (info 1), then a(3, 3) zero after elimination (info 3).
    int three = 3;
    // Column 1 offers no pivot, so step 1 eliminates nothing. Step 2 pivots on 2 with a multiplier
    // of 0 below it, which leaves a(3, 3) at 0 and replaces the earlier info of 1.
    double a[9] = {0, 0, 0, 1, 2, 0, 1, 2, 0};
    dgefa_(a, &three, &three, ipvt, &info);
    EXPECT_EQ(info, 3);
}

TEST(Dgefa, EqualMagnitudesPivotOnTheUpperRow)
{
    int n = 2, info, ipvt[2];
    // Column 1 is (-3, 3): the magnitudes tie, and the first one found must win, so no rows are
    // swapped.
    double a[4] = {-3, 3, 1, 2};
    dgefa_(a, &n, &n, ipvt, &info);
    EXPECT_EQ(ipvt[0], 1);
}

TEST(Zgefa, RandomSystemsSolvePlainAndConjugateTransposed)
{
    std::mt19937 generator(4);
    std::uniform_real_distribution<double> uniform(-1, 1);
    // Size 1 covers the case with no elimination step at all; the larger sizes exercise row swaps
    // and column updates.
    for (int n : {1, 2, 5, 12}) {
        int lda = n, info = -1, job;
        std::vector<Complex> a(n * n), x(n);
        for (auto &v : a)
            v = {uniform(generator), uniform(generator)};
        for (auto &v : x)
            v = {uniform(generator), uniform(generator)};
        std::vector<doublecomplex> packed(n * n), b(n), bh(n);
        for (int i = 0; i < n * n; i++)
            packed[i] = dc(a[i]);
        for (int i = 0; i < n; i++) {
            Complex sum = 0, sum_h = 0;
            for (int j = 0; j < n; j++) {
                sum += a[i + j * n] * x[j];
                // Element (j, i) conjugated is element (i, j) of the conjugate transpose, so bh is
                // that matrix times x and its solve must give back the same x.
                sum_h += std::conj(a[j + i * n]) * x[j];
            }
            b[i] = dc(sum);
            bh[i] = dc(sum_h);
        }
        std::vector<int> ipvt(n);
        zgefa(packed.data(), &lda, &n, ipvt.data(), &info);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(ipvt[n - 1], n);
        job = 0;
        zgesl(packed.data(), &lda, &n, ipvt.data(), b.data(), &job);
        job = 1;
        zgesl(packed.data(), &lda, &n, ipvt.data(), bh.data(), &job);
        for (int i = 0; i < n; i++) {
            EXPECT_NEAR(std::abs(cx(b[i]) - x[i]), 0, 1e-12);
            EXPECT_NEAR(std::abs(cx(bh[i]) - x[i]), 0, 1e-12);
        }
    }
}

TEST(Zgesl, OneByOneJobSelectsTheConjugateTranspose)
{
    int n = 1, info, ipvt[1], job = 1;
    // With a = 2j and b = 2, the conjugated solve gives 2 / (-2j) = j and the plain one 2 / (2j) =
    // -j. A transpose without conjugation would also give -j, so the sign tells the two apart.
    doublecomplex a[1] = {{0, 2}}, b[1] = {{2, 0}};
    zgefa(a, &n, &n, ipvt, &info);
    zgesl(a, &n, &n, ipvt, b, &job);
    EXPECT_DOUBLE_EQ(b[0].r, 0);
    EXPECT_DOUBLE_EQ(b[0].i, 1);
    job = 0;
    // The first solve left its answer in b, so the right-hand side is set again; a still holds the
    // factors.
    b[0] = {2, 0};
    zgesl(a, &n, &n, ipvt, b, &job);
    EXPECT_DOUBLE_EQ(b[0].r, 0);
    EXPECT_DOUBLE_EQ(b[0].i, -1);
}

TEST(Zgeco, HandCases)
{
    int one = 1, ipvt[2];
    double rcond = -1;
    doublecomplex unit[1] = {{1, 0}}, z[2];
    zgeco(unit, &one, &one, ipvt, &rcond, z);
    EXPECT_DOUBLE_EQ(rcond, 1.0);
    int two = 2;
    doublecomplex zero[4] = {};
    // A singular matrix must yield exactly 0, not a division failure, hence the exact comparison.
    zgeco(zero, &two, &two, ipvt, &rcond, z);
    EXPECT_EQ(rcond, 0.0);
    // diag(1, 1e-6): the 1-norm condition number is 1e6; the estimate of the
    // inverse norm is a lower bound, so rcond comes out at or a little above 1e-6.
    doublecomplex diagonal[4] = {{1, 0}, {0, 0}, {0, 0}, {1e-6, 0}};
    zgeco(diagonal, &two, &two, ipvt, &rcond, z);
    EXPECT_GE(rcond, 1e-6);
    EXPECT_NEAR(rcond, 1e-6, 1e-11);
}

// The estimate lies within a modest factor of the true 1-norm reciprocal
// condition number (norms by |Re| + |Im|).
TEST(Zgeco, RandomMatrixEstimateIsOfTheRightSize)
{
    std::mt19937 generator(8);
    std::uniform_real_distribution<double> uniform(-1, 1);
    int n = 8;
    std::vector<Complex> a(n * n);
    for (auto &v : a)
        v = {uniform(generator), uniform(generator)};
    std::vector<doublecomplex> packed(n * n), factors(n * n), z(n);
    // Two copies are needed because zgeco and zgefa each factor their matrix in place; a stays
    // intact for the norm.
    for (int i = 0; i < n * n; i++)
        packed[i] = factors[i] = dc(a[i]);
    std::vector<int> ipvt(n);
    double rcond;
    zgeco(packed.data(), &n, &n, ipvt.data(), &rcond, z.data());
    auto cabs1 = [](Complex v) { return std::abs(v.real()) + std::abs(v.imag()); };
    double norm = 0, inverse_norm = 0;
    for (int j = 0; j < n; j++) {
        double column = 0;
        for (int i = 0; i < n; i++)
            column += cabs1(a[i + j * n]);
        norm = std::max(norm, column);
    }
    int info, job = 0;
    zgefa(factors.data(), &n, &n, ipvt.data(), &info);
    for (int j = 0; j < n; j++) {
        std::vector<doublecomplex> e(n, doublecomplex{0, 0});
        // Solving against the j-th unit vector yields column j of the inverse, so the loop finds
        // the true inverse norm without forming the whole inverse.
        e[j] = {1, 0};
        zgesl(factors.data(), &n, &n, ipvt.data(), e.data(), &job);
        double column = 0;
        for (int i = 0; i < n; i++)
            column += cabs1(cx(e[i]));
        inverse_norm = std::max(inverse_norm, column);
    }
    double truth = 1.0 / (norm * inverse_norm);
    // Underestimating the inverse norm can only raise rcond above truth; the 0.999 leaves room for
    // rounding.
    EXPECT_GE(rcond, truth * 0.999);
    EXPECT_LT(rcond, truth * 10);
}

TEST(ComplexKernels, StridesAndConjugation)
{
    doublecomplex x[3] = {{1, 2}, {3, -4}, {0, 5}}, y[3] = {{1, 0}, {0, 1}, {2, 2}};
    int n = 3, inc = 1, stride = 2, two = 2;
    // Sizes are |Re| + |Im|, here 3, 7 and 5: the largest is at index 2, counted from 1, and the
    // sum is 15.
    EXPECT_EQ(izamax(&n, x, &inc), 2);
    EXPECT_EQ(dzasum(&n, x, &inc), 15.0);
    doublecomplex dot = zdotc(&n, x, &inc, y, &inc);
    // conj(1+2j)*1 + conj(3-4j)*j + conj(5j)*(2+2j) = (1-2j) + (-4+3j) + (10-10j)
    EXPECT_DOUBLE_EQ(dot.r, 7);
    EXPECT_DOUBLE_EQ(dot.i, -9);
    doublecomplex alpha = {0, 1};
    // Stride 2 takes x[0] and x[2] into y[0] and y[1]. This updates y in place, so the dot product
    // has to come first.
    zaxpy(&two, &alpha, x, &stride, y, &inc);
    // y0 += j(1+2j) = -2 + j; y1 += j(5j) = -5
    EXPECT_DOUBLE_EQ(y[0].r, -1);
    EXPECT_DOUBLE_EQ(y[0].i, 1);
    EXPECT_DOUBLE_EQ(y[1].r, -5);
    EXPECT_DOUBLE_EQ(y[1].i, 1);
    double half = 0.5;
    zdscal(&n, &half, x, &inc);
    EXPECT_DOUBLE_EQ(x[1].i, -2);
    // Acts on the already halved x: x[0] is 0.5 + j, and times j that is -1 + 0.5j.
    zscal(&n, &alpha, x, &inc);
    EXPECT_DOUBLE_EQ(x[0].r, -1);
    EXPECT_DOUBLE_EQ(x[0].i, 0.5);
}

} // namespace
