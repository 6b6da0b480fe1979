// The solver's numerical kernels: complex arithmetic, LU with condition
// estimate, the eigen decomposition, Prony fits and polynomial roots.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "xsec/complex_math.h"
#include "xsec/dense.h"
#include "xsec/prony.h"

namespace {

using xsec::Cvalue;

TEST(XsecComplex, SaturationsAndBranches)
{
    // The exponential clamps its modulus instead of overflowing or
    // underflowing into denormals.
    EXPECT_EQ(xsec::Cexp({709.0, 0.0}).real(), 1.79769313486231e308);
    EXPECT_EQ(xsec::Cexp({-708.0, 1.0}), Cvalue(0.0, 0.0));
    EXPECT_DOUBLE_EQ(xsec::Cexp({-707.5, 0.0}).real(), std::exp(-707.5));
    // tanh of a huge argument: both exponentials saturate alike.
    Cvalue t = xsec::JY_Tanh({800.0, 0.0});
    EXPECT_DOUBLE_EQ(t.real(), 1.0);
    EXPECT_EQ(t.imag(), 0.0);
    EXPECT_EQ(xsec::Cabs({0.0, 0.0}), 0.0);
    EXPECT_DOUBLE_EQ(xsec::Cabs({3.0, 4.0}), 5.0);
    // The cut of the root is the negative real axis, upper side included.
    EXPECT_EQ(xsec::Csqrt({-4.0, 0.0}), Cvalue(0.0, 2.0));
    EXPECT_LT(xsec::Csqrt({-4.0, -1.0}).imag(), 0.0);
    EXPECT_EQ(xsec::Csqrt({0.0, 0.0}), Cvalue(0.0, 0.0));
    // Smith's division with equal divisor components: (1 + 2j) / (2 + 2j) = 0.75 + 0.25j.
    Cvalue q = xsec::Cdiv({1.0, 2.0}, {2.0, 2.0});
    EXPECT_DOUBLE_EQ(q.real(), 0.75);
    EXPECT_DOUBLE_EQ(q.imag(), 0.25);
}

TEST(XsecComplex, ReciprocalOfZeroIsClampedAndReported)
{
    Cvalue z(0.0, 0.0);
    EXPECT_EQ(xsec::c_recip(&z), 0);
    EXPECT_EQ(z, Cvalue(1e15, -1e15));
    Cvalue w(0.0, 2.0);
    EXPECT_EQ(xsec::c_recip(&w), 1);
    EXPECT_DOUBLE_EQ(w.imag(), -0.5);
    EXPECT_EQ(w.real(), 0.0);
}

TEST(XsecDense, SingularAndIdentity)
{
    // First column zero: the first pivot is zero, and the matrix is refused.
    xsec::ComplexMatrix singular(2);
    singular(0, 1) = 1.0;
    singular(1, 1) = 2.0;
    xsec::LuFactors lu;
    EXPECT_EQ(xsec::LU_decomp(singular, &lu), 0);
    EXPECT_EQ(lu.zero_pivot, 1);
    xsec::ComplexMatrix inverse(2);
    inverse(0, 0) = 7.0;
    EXPECT_EQ(xsec::Cmatrix_inversion(singular, &inverse), 0);
    EXPECT_EQ(inverse(0, 0), Cvalue(7.0, 0.0));  // untouched

    xsec::ComplexMatrix identity = xsec::ComplexMatrix::identity(3);
    ASSERT_EQ(xsec::Cmatrix_inversion(identity, &inverse), 1);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(inverse(i, j), Cvalue(i == j ? 1.0 : 0.0, 0.0));
}

TEST(XsecDense, SolveAndConditionEstimate)
{
    // [[2, j], [1, 3]] x = b with x = (1, -1): b = (2 - j, -2).
    xsec::ComplexMatrix m(2);
    m(0, 0) = 2.0;
    m(0, 1) = Cvalue(0.0, 1.0);
    m(1, 0) = 1.0;
    m(1, 1) = 3.0;
    xsec::LuFactors lu;
    ASSERT_EQ(xsec::LU_decomp(m, &lu, true), 1);
    Cvalue b[2] = {{2.0, -1.0}, {-2.0, 0.0}};
    xsec::Zgesl(lu, b);
    EXPECT_NEAR(std::abs(b[0] - 1.0), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(b[1] + 1.0), 0.0, 1e-14);
    // diag(1, 1e-8): the 1-norm condition number is 1e8 exactly.
    xsec::ComplexMatrix d(2);
    d(0, 0) = 1.0;
    d(1, 1) = 1e-8;
    ASSERT_EQ(xsec::LU_decomp(d, &lu, true), 1);
    EXPECT_NEAR(lu.rcond, 1e-8, 1e-12);
}

TEST(XsecDense, EigenOfDiagonalAndRealInverse)
{
    xsec::ComplexMatrix d(3);
    d(0, 0) = 2.0;
    d(1, 1) = Cvalue(0.0, 5.0);
    d(2, 2) = -1.0;
    std::vector<Cvalue> values;
    xsec::ComplexMatrix vectors;
    ASSERT_EQ(xsec::ceigv(d, &values, &vectors), 0);
    // Each eigenvalue appears once, with a unit vector along its own axis.
    for (Cvalue expected : {Cvalue(2.0, 0.0), Cvalue(0.0, 5.0), Cvalue(-1.0, 0.0)}) {
        int found = -1;
        for (int k = 0; k < 3; ++k)
            if (std::abs(values[(size_t)k] - expected) < 1e-12)
                found = k;
        ASSERT_GE(found, 0);
        int axis = expected == Cvalue(2.0, 0.0) ? 0 : expected == Cvalue(0.0, 5.0) ? 1 : 2;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::abs(vectors(i, found)), i == axis ? 1.0 : 0.0, 1e-12);
    }
    // The first eigenvector's first component is scaled to exactly 1.
    xsec::ComplexMatrix full(2);
    full(0, 0) = 2.0;
    full(0, 1) = 1.0;
    full(1, 0) = 1.0;
    full(1, 1) = 2.0;
    ASSERT_EQ(xsec::ceigv(full, &values, &vectors), 0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(std::abs(vectors(0, k) - 1.0), 0.0, 1e-14);
        // Eigenvalues 1 and 3 with vectors (1, -1) and (1, 1).
        double expected = std::abs(values[(size_t)k] - 3.0) < 1e-12 ? 1.0 : -1.0;
        EXPECT_NEAR(vectors(1, k).real(), expected, 1e-12);
    }
    double a[4] = {4, 7, 2, 6}, inv[4];
    ASSERT_EQ(xsec::invert_dbl_matrix(2, a, inv), 1);
    // The inverse of [[4, 7], [2, 6]] is [[0.6, -0.7], [-0.2, 0.4]].
    EXPECT_NEAR(inv[0], 0.6, 1e-14);
    EXPECT_NEAR(inv[1], -0.7, 1e-14);
    EXPECT_NEAR(inv[2], -0.2, 1e-14);
    EXPECT_NEAR(inv[3], 0.4, 1e-14);
}

TEST(XsecDense, PencilEigenvaluesWithoutInvertingTheSecondMatrix)
{
    // A = [[5, 2], [2, 3]] and B = [[2, 1], [1, 2]]: det(A - l B) =
    // 3 l^2 - 12 l + 11, so l = 2 -+ 1/sqrt(3); the vector (1, v) has
    // v = -(5 - 2 l) / (2 - l), each checked against A x = l B x.
    xsec::ComplexMatrix a(2), b(2);
    a(0, 0) = 5.0, a(0, 1) = a(1, 0) = 2.0, a(1, 1) = 3.0;
    b(0, 0) = b(1, 1) = 2.0, b(0, 1) = b(1, 0) = 1.0;
    std::vector<Cvalue> values;
    xsec::ComplexMatrix vectors;
    ASSERT_EQ(xsec::ceigv_pencil(a, b, &values, &vectors), 0);
    for (double expected : {2.0 - 1.0 / std::sqrt(3.0), 2.0 + 1.0 / std::sqrt(3.0)}) {
        int found = -1;
        for (int k = 0; k < 2; ++k)
            if (std::abs(values[(size_t)k] - expected) < 1e-12)
                found = k;
        ASSERT_GE(found, 0) << expected;
        EXPECT_EQ(vectors(0, found), Cvalue(1.0));
        EXPECT_NEAR(std::abs(vectors(1, found) + (5.0 - 2.0 * expected) / (2.0 - expected)), 0.0, 1e-12);
    }
    // Complex lossy matrices: the values are those of B^-1 A from the
    // general solver, where B^-1 A = [[2, 1], [0.5, 3]] (1 - 0.01j) has
    // l = (5 -+ sqrt(3)) / 2 (1 - 0.01j).
    xsec::ComplexMatrix bl(2), al(2);
    bl(0, 0) = 1.0, bl(1, 1) = 2.0;
    const Cvalue loss(1.0, -0.01);
    al(0, 0) = 2.0 * loss, al(0, 1) = 1.0 * loss, al(1, 0) = 1.0 * loss, al(1, 1) = 6.0 * loss;
    ASSERT_EQ(xsec::ceigv_pencil(al, bl, &values, &vectors), 0);
    for (double root : {(5.0 - std::sqrt(3.0)) / 2.0, (5.0 + std::sqrt(3.0)) / 2.0}) {
        bool found = false;
        for (Cvalue v : values)
            found = found || std::abs(v - root * loss) < 1e-12;
        EXPECT_TRUE(found) << root;
    }
    // A singular B has an infinite eigenvalue: refused with status 8.
    xsec::ComplexMatrix singular(2);
    singular(0, 0) = 1.0;
    EXPECT_EQ(xsec::ceigv_pencil(a, singular, &values, &vectors), 8);
}

TEST(XsecProny, RecoversSumsOfExponentials)
{
    xsec::ExponentialFit fit;
    // One term: 2 exp(-3 z) on [0, 1].
    ASSERT_EQ(xsec::prony([](Cvalue z) { return 2.0 * std::exp(-3.0 * z); }, 0.0, 1.0, 1, &fit), 0);
    EXPECT_NEAR(std::abs(fit.A[0] - 2.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(fit.B[0] + 3.0), 0.0, 1e-12);
    // Three terms, one pair complex, sampled on a segment away from 0.
    auto f = [](Cvalue z) {
        return 1.5 * std::exp(-0.5 * z) + Cvalue(0.3, 0.2) * std::exp(Cvalue(-2.0, 1.0) * z) +
               Cvalue(0.3, -0.2) * std::exp(Cvalue(-2.0, -1.0) * z);
    };
    ASSERT_EQ(xsec::prony(f, 0.5, 3.0, 3, &fit), 0);
    for (Cvalue z : {Cvalue(0.7, 0.0), Cvalue(1.9, 0.0), Cvalue(2.8, 0.0)}) {
        Cvalue sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += fit.A[(size_t)k] * std::exp(fit.B[(size_t)k] * z);
        EXPECT_NEAR(std::abs(sum - f(z)), 0.0, 1e-9);
    }
    // Negligible samples give an empty set of images.
    ASSERT_EQ(xsec::prony([](Cvalue) { return Cvalue(0.0, 0.0); }, 0.0, 1.0, 5, &fit), 0);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(fit.A[(size_t)k], Cvalue(0.0, 0.0));
}

TEST(XsecProny, PolynomialRootsAndSmallSolves)
{
    double re[3] = {-1, 0, 1}, root_re[2], root_im[2];
    ASSERT_EQ(Cpoly_roots(re, nullptr, 2, root_re, root_im), 1);
    EXPECT_NEAR(root_re[0], -1.0, 1e-12);
    EXPECT_NEAR(root_re[1], 1.0, 1e-12);
    double plus[3] = {1, 0, 1}, none[3] = {0, 0, 0};
    ASSERT_EQ(Cpoly_roots(plus, none, 2, root_re, root_im), 1);
    EXPECT_NEAR(std::fabs(root_im[0]), 1.0, 1e-12);
    EXPECT_NEAR(root_im[0] + root_im[1], 0.0, 1e-12);
    // A quintic with known roots 1..5 (the degree Prony's five images need).
    std::vector<Cvalue> a = {-120, 274, -225, 85, -15, 1}, roots;
    EXPECT_EQ(xsec::zroots(a, &roots, true), 0);
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(std::abs(roots[(size_t)k] - double(k + 1)), 0.0, 1e-9);
    // The largest element off the diagonal: [[1, 4], [2, 1]] x = (9, 4), x = (1, 2).
    double m[4] = {1, 4, 2, 1}, b[2] = {9, 4}, x[2];
    ASSERT_EQ(Dmatrix_solve(m, x, b, 2), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-14);
    EXPECT_NEAR(x[1], 2.0, 1e-14);
    double one = 4, rhs = 2, out;
    ASSERT_EQ(Dmatrix_solve(&one, &out, &rhs, 1), 0);
    EXPECT_EQ(out, 0.5);
    double singular[4] = {1, 2, 2, 4};
    EXPECT_NE(Dmatrix_solve(singular, x, b, 2), 0);
}

}  // namespace

#include "xsec/bessel.h"

namespace {

TEST(XsecBessel, HankelOfTheSecondKind)
{
    EXPECT_EQ(xsec::Hankel20({0.0, 0.0}), Cvalue(1.0, 1e100));
    // Real arguments against the standard library's J0 and Y0, on both sides
    // of the switch from the series to the asymptotic expansion at 20.
    for (double x : {0.3, 1.0, 7.5, 19.9, 20.1, 45.0}) {
        Cvalue h = xsec::Hankel20({x, 0.0});
        EXPECT_NEAR(h.real(), std::cyl_bessel_j(0.0, x), 1e-9) << x;
        EXPECT_NEAR(h.imag(), -std::cyl_neumann(0.0, x), 1e-9) << x;
    }
    // Complex arguments: the series just inside |z| = 20 and the asymptotic
    // form just outside describe one function, so they meet (below the real
    // axis the function is small and the series' cancellation leaves an
    // absolute error of about 1e-9).
    for (double angle : {-0.4, 0.3, 1.0}) {
        Cvalue inside = xsec::Hankel20(std::polar(20.0 - 1e-9, angle));
        Cvalue outside = xsec::Hankel20(std::polar(20.0 + 1e-9, angle));
        EXPECT_NEAR(std::abs(inside - outside), 0.0, 1e-7 * std::abs(inside) + 1e-8) << angle;
    }
    // H0(2) of a small argument: J0 - j (2/pi)(ln(z/2) + gamma) to first order.
    Cvalue small = xsec::Hankel20({1e-4, 1e-4});
    Cvalue z(1e-4, 1e-4);
    Cvalue expected = 1.0 - Cvalue(0.0, 2.0 / M_PI) * (std::log(z / 2.0) + 0.577215664901533);
    EXPECT_NEAR(std::abs(small - expected), 0.0, 1e-7);
}

TEST(XsecBessel, BlendedJ0)
{
    EXPECT_EQ(xsec::Cj0({0.0, 0.0}), Cvalue(1.0, 0.0));
    for (double x : {0.5, 3.0, 5.9, 6.05, 6.3, 15.0})
        EXPECT_NEAR(xsec::Cj0({x, 0.0}).real(), std::cyl_bessel_j(0.0, x), 2e-4) << x;
    // Off the axis, against the series of J0(z) = sum (-z^2/4)^k / (k!)^2.
    Cvalue z(2.0, 1.5), term = 1.0, sum = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= -(z * z) / (4.0 * k * k);
        sum += term;
    }
    EXPECT_NEAR(std::abs(xsec::Cj0(z) - sum), 0.0, 1e-9);
}

}  // namespace
