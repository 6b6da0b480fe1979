// The general complex eigen solver (balancing, Hessenberg reduction, LR
// iteration) against LAPACK's zgeev on random and structured matrices: the
// eigenvalues as a set, and every vector through its residual |A z - w z|.
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "xsec/dense.h"

namespace {

using Cvalue = std::complex<double>;

struct Result {
    int status = 0;
    std::vector<Cvalue> values;
    std::vector<std::vector<Cvalue>> vectors;  // vectors[k] is column k
};

Result solve(const std::vector<Cvalue> &a, int n, double tol)
{
    std::vector<double> ar(n * n), ai(n * n), zr(n * n), zi(n * n), wr(n), wi(n), scale(n);
    std::vector<int> work(n);
    for (int k = 0; k < n * n; ++k) {
        ar[k] = a[k].real();
        ai[k] = a[k].imag();
    }
    Result r;
    r.status = xsec::eigcc("test", ar.data(), ai.data(), n, wr.data(), wi.data(), zr.data(), zi.data(),
                           scale.data(), work.data(), tol);
    for (int k = 0; k < n; ++k) {
        r.values.emplace_back(wr[k], wi[k]);
        std::vector<Cvalue> column(n);
        for (int i = 0; i < n; ++i)
            column[i] = {zr[i * n + k], zi[i * n + k]};
        r.vectors.push_back(column);
    }
    return r;
}

std::vector<Cvalue> lapack_values(const std::vector<Cvalue> &a, int n)
{
    xsec::ComplexMatrix m(n);
    m.a = a;
    std::vector<Cvalue> values;
    xsec::ComplexMatrix vectors;
    EXPECT_EQ(xsec::ceigv(m, &values, &vectors), 0);
    return values;
}

double matrix_norm(const std::vector<Cvalue> &a)
{
    double s = 0.0;
    for (const Cvalue &v : a)
        s = std::max(s, std::abs(v));
    return s;
}

// Every eigenvalue of one list within tolerance of a distinct one of the
// other, and every vector satisfying A z = w z to within tolerance.
void expect_eigensystem(const std::vector<Cvalue> &a, int n, double tol, double accuracy, const char *what)
{
    Result r = solve(a, n, tol);
    ASSERT_EQ(r.status, 0) << what;
    std::vector<Cvalue> reference = lapack_values(a, n);
    const double scale = std::max(matrix_norm(a), 1e-300);
    std::vector<bool> used(n, false);
    for (int k = 0; k < n; ++k) {
        int best = -1;
        for (int j = 0; j < n; ++j)
            if (!used[j] && (best < 0 || std::abs(reference[j] - r.values[k]) < std::abs(reference[best] - r.values[k])))
                best = j;
        ASSERT_GE(best, 0);
        used[best] = true;
        EXPECT_LE(std::abs(reference[best] - r.values[k]), accuracy * scale)
            << what << ": value " << k << " " << r.values[k] << " against " << reference[best];
        double length = 0.0, residual = 0.0;
        for (int i = 0; i < n; ++i) {
            Cvalue row = 0.0;
            for (int j = 0; j < n; ++j)
                row += a[i * n + j] * r.vectors[k][j];
            residual = std::max(residual, std::abs(row - r.values[k] * r.vectors[k][i]));
            length = std::max(length, std::abs(r.vectors[k][i]));
        }
        EXPECT_GT(length, 0.0) << what << ": vector " << k;
        EXPECT_LE(residual, accuracy * scale * length) << what << ": vector " << k;
    }
}

std::vector<Cvalue> random_matrix(std::mt19937 &g, int n)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Cvalue> a(n * n);
    for (Cvalue &v : a)
        v = {u(g), u(g)};
    return a;
}

TEST(XsecGeneralEigen, RandomComplexMatricesAgreeWithLapack)
{
    std::mt19937 g(20261229);
    for (int n = 1; n <= 10; ++n)
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<Cvalue> a = random_matrix(g, n);
            // Tight tolerance: to rounding. With the line solver's 1e-6 a
            // sub-diagonal element up to 1e-6 of its neighbours is dropped,
            // which the back substitution may grow by the matrix's spread of
            // eigenvalues: values and residuals to 1e-4 of the matrix's size.
            expect_eigensystem(a, n, 1e-15, 1e-9, "random, tight");
            expect_eigensystem(a, n, 1e-6, 1e-4, "random, 1e-6");
        }
}

TEST(XsecGeneralEigen, BalancingIsolationAndRepeatedValues)
{
    std::mt19937 g(7);
    // Badly scaled: D A D^-1 with D spanning twelve decades has A's
    // eigenvalues; balancing brings the rows and columns back together.
    const int n = 5;
    std::vector<Cvalue> base = random_matrix(g, n), scaled(n * n);
    const double d[n] = {1.0, 1e6, 1e-6, 1e3, 1e-3};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            scaled[i * n + j] = d[i] * base[i * n + j] / d[j];
    Result r = solve(scaled, n, 1e-15);
    ASSERT_EQ(r.status, 0);
    std::vector<Cvalue> reference = lapack_values(base, n);
    for (const Cvalue &w : r.values) {
        double nearest = 1e300;
        for (const Cvalue &v : reference)
            nearest = std::min(nearest, std::abs(v - w));
        EXPECT_LE(nearest, 1e-9 * matrix_norm(base)) << w;
    }
    // Rows and columns that isolate eigenvalues (an upper triangular block
    // beside a full one): the balancing permutes them to the ends.
    std::vector<Cvalue> partly = random_matrix(g, 6);
    for (int j = 0; j < 6; ++j)
        if (j != 4)
            partly[4 * 6 + j] = 0.0;  // row 4: eigenvalue a(4,4)
    for (int i = 0; i < 6; ++i)
        if (i != 1)
            partly[i * 6 + 1] = 0.0;  // column 1: eigenvalue a(1,1)
    expect_eigensystem(partly, 6, 1e-15, 1e-9, "isolated");
    // Upper triangular: every eigenvalue isolated.
    std::vector<Cvalue> triangular = random_matrix(g, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j)
            triangular[i * 4 + j] = 0.0;
    expect_eigensystem(triangular, 4, 1e-15, 1e-12, "triangular");
    // A diagonal matrix with a repeated value, and a Hermitian one with a
    // repeated value (a full set of vectors exists for both).
    std::vector<Cvalue> diagonal(9, 0.0);
    diagonal[0] = {2.0, 1.0};
    diagonal[4] = {2.0, 1.0};
    diagonal[8] = {-1.0, 0.0};
    expect_eigensystem(diagonal, 3, 1e-15, 1e-12, "diagonal");
    // H = I + u u^H - v v^H scaled: eigenvalues 1 (twice), 1 + |u|^2, ...
    std::vector<Cvalue> u = {{1.0, 0.5}, {0.0, -1.0}, {0.3, 0.2}, {0.0, 0.0}};
    std::vector<Cvalue> hermitian(16, 0.0);
    for (int i = 0; i < 4; ++i) {
        hermitian[i * 4 + i] = 1.0;
        for (int j = 0; j < 4; ++j)
            hermitian[i * 4 + j] += u[i] * std::conj(u[j]);
    }
    expect_eigensystem(hermitian, 4, 1e-15, 1e-9, "hermitian with a repeated value");
    // The zero matrix and one element.
    expect_eigensystem(std::vector<Cvalue>(4, 0.0), 2, 1e-6, 0.0, "zero");
    Result one = solve({{3.0, -4.0}}, 1, 1e-6);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.values[0], Cvalue(3.0, -4.0));
    EXPECT_EQ(one.vectors[0][0], Cvalue(1.0, 0.0));
}

}  // namespace
