// Polynomials against expansions done by hand: substitutions, division,
// Sturm-sequence passivity tests and roots.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tran/polymath.h"

namespace {

using cplx = std::complex<double>;

Poly real_poly(std::vector<double> c)
{
    std::vector<cplx> z(c.begin(), c.end());
    return PolyFromCoeffs(z, false);
}

void expect_coefficients(const Poly &p, std::vector<cplx> expected)
{
    ASSERT_EQ(p.count, (int)expected.size());
    for (int i = 0; i < p.count; ++i) {
        EXPECT_NEAR(p.at(i).real(), expected[i].real(), 1e-12) << "coefficient " << i;
        EXPECT_NEAR(p.at(i).imag(), expected[i].imag(), 1e-12) << "coefficient " << i;
    }
}

TEST(Polynomials, RecordEdges)
{
    Poly zeros = real_poly({0, 0, 0});
    StripLeadingZeros(&zeros);
    expect_coefficients(zeros, {0.0});
    Poly tiny = real_poly({1e-300, 1});
    StripLeadingZeros(&tiny);
    EXPECT_EQ(tiny.count, 2);

    Poly empty = real_poly({}), p = real_poly({1, 2}), r;
    PolyMpy(&r, &p, &empty);
    EXPECT_EQ(r.count, 0);

    Poly c = PolyFromCoeffs({cplx(0, 1)}, true);
    PolyAdd(&r, &p, &c);
    EXPECT_TRUE(r.complex);
    expect_coefficients(r, {1.0, cplx(2, 1)});

    Poly fresh; // count -1 takes the source's kind
    PolyCopy(&fresh, &c);
    EXPECT_TRUE(fresh.complex);
    Poly real_target = real_poly({5});
    PolyCopy(&real_target, &c);
    expect_coefficients(real_target, {0.0});

    // s^3·(1/s + 2) = 2s^3 + s^2.
    PolyInverseXform(&r, &p, 3);
    expect_coefficients(r, {2.0, 1.0, 0.0, 0.0});

    // Lengthening in place grows the storage.
    Poly small = real_poly({1});
    PolyMpyBySN(&small, 40);
    EXPECT_EQ(small.count, 41);
    EXPECT_EQ(small.at(40), cplx(0.0));
}

TEST(Polynomials, ValueAtInfinity)
{
    struct Case {
        std::vector<double> n, d;
        double expected;
    } cases[] = {{{2, 1}, {4, 3}, 0.5}, {{1, 0, 0}, {1, 1}, 1e10}, {{1}, {1, 1}, 0.0}, {{}, {1, 1}, 0.0}};
    for (const Case &c : cases) {
        Poly n = real_poly(c.n), d = real_poly(c.d);
        EXPECT_EQ(EvalRatPolyAtInf(&n, &d), cplx(c.expected, 0.0));
    }
}

TEST(Polynomials, Substitutions)
{
    Poly r, s2 = real_poly({1, 0, 0});
    // (2s + 1)^2 = 4s^2 + 4s + 1.
    PolyLinXform(&r, &s2, 1.0, 2.0);
    expect_coefficients(r, {4.0, 4.0, 1.0});
    // Offset 0 and scale 1: an exact copy.
    Poly odd = real_poly({0.1, 0.7, 1.3});
    Poly copy;
    PolyLinXform(&copy, &odd, 0.0, 1.0);
    expect_coefficients(copy, {0.1, 0.7, 1.3});
    // s·((s^2 + 4)/s + 1) = s^2 + s + 4.
    Poly lowpass = real_poly({1, 1});
    PolyBandpassXform(&r, &lowpass, 2.0, 1);
    expect_coefficients(r, {1.0, 1.0, 4.0});
    // (z + 1)·2(z - 1)/(z + 1) = 2z - 2; and 1 becomes (z + 1).
    Poly s = real_poly({1, 0});
    PolyBilXform(&r, &s, 2.0, 1);
    expect_coefficients(r, {2.0, -2.0});
    // 3s + 2 at s := 2s is 6s + 2.
    Poly line = real_poly({3, 2});
    PolyLinXform(&r, &line, 0.0, 2.0);
    expect_coefficients(r, {6.0, 2.0});
    // (s + 2)^3 = s^3 + 6s^2 + 12s + 8.
    Poly binomial;
    PolyGenBinomial(&binomial, 3, 1.0, 2.0);
    expect_coefficients(binomial, {1.0, 6.0, 12.0, 8.0});
}

TEST(Polynomials, ImaginaryAxisForms)
{
    Poly p = PolyFromCoeffs({cplx(1, 2), cplx(-3, 0.5), cplx(0.25, -1), cplx(2, 0)}, true);
    Poly w_form, conj_form;
    PolyCopy(&w_form, &p);
    PolyCopy(&conj_form, &p);
    PolyStoW(&w_form);
    PolyConjugate(&conj_form);
    for (double w : {-2.0, 0.3, 1.7}) {
        cplx on_axis = PolyEvaluate(&p, cplx(0, w), 1);
        cplx a = PolyEvaluate(&w_form, w, 1), b = PolyEvaluate(&conj_form, w, 1);
        EXPECT_NEAR(std::abs(a - on_axis), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(b - std::conj(on_axis)), 0.0, 1e-12);
    }
    // Lowest-first order reads the same array backwards: 1 + 2x at x = 3.
    Poly q = real_poly({1, 2});
    EXPECT_EQ(PolyEvaluate(&q, 3.0, 0), cplx(7.0));
    EXPECT_EQ(PolyEvaluate(&q, 3.0, 1), cplx(5.0));
}

TEST(Polynomials, LongDivision)
{
    // s^2/(s + 1) = s - 1 + 1/(s + 1).
    Poly p = real_poly({1, 0, 0}), q = real_poly({1, 1});
    cplx quot;
    SimplePolyDivide(&p, &q, &quot);
    EXPECT_EQ(quot, cplx(1.0));
    SimplePolyDivide(&p, &q, &quot);
    EXPECT_EQ(quot, cplx(-1.0));
    expect_coefficients(p, {1.0});
}

TEST(Polynomials, PassivityOnTheImaginaryAxis)
{
    struct Case {
        const char *what;
        std::vector<double> num, den;
        bool gain_test;
        int expected;
    } cases[] = {
        // |1/(jw + 1)| < 1 everywhere.
        {"one-pole gain", {1}, {1, 1}, true, 0},
        // |2| > 1 already at w = 0.1.
        {"gain of two", {2}, {1}, true, -1},
        // Re(1/(jw + 1)) > 0 everywhere.
        {"one-pole real part", {1}, {1, 1}, false, 0},
        // Re(jw - 1) = -1 < 0 at w = 0.
        {"negative at zero", {1, -1}, {1}, false, -1},
        // Re(1e4 - w^2) crosses zero at |w| = 100 only.
        {"crossing beyond one", {1, 0, 1e4}, {1}, false, 1},
        // Re(0.25 - w^2) crosses zero at |w| = 0.5.
        {"crossing within one", {1, 0, 0.25}, {1}, false, -1},
        // Re(-(jw)^2) = w^2 touches zero at w = 0 without crossing.
        {"double root", {-1, 0, 0}, {1}, false, 0},
    };
    for (const Case &c : cases) {
        Poly num = real_poly(c.num), den = real_poly(c.den);
        int verdict = c.gain_test ? PolyGTOne(&num, &den) : PolyLTZero(&num, &den);
        EXPECT_EQ(verdict, c.expected) << c.what;
    }
}

TEST(Polynomials, Roots)
{
    // s^2 + 1: +j and -j with real parts exactly 0; slot 0 untouched.
    cplx roots[4] = {cplx(7, 7), 0, 0, 0};
    Poly circle = real_poly({1, 0, 1});
    PolyFactor(roots, &circle, 1, 1);
    EXPECT_EQ(roots[0], cplx(7, 7));
    EXPECT_EQ(roots[1].real(), 0.0);
    EXPECT_EQ(roots[2].real(), 0.0);
    EXPECT_NEAR(std::fabs(roots[1].imag()), 1.0, 1e-14);
    EXPECT_NEAR(roots[1].imag() + roots[2].imag(), 0.0, 1e-14);
    // (s + 1)(s + 2)(s + 3), sorted by increasing real part.
    Poly cubic = real_poly({1, 6, 11, 6});
    PolyFactor(roots, &cubic, 1, 1);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_NEAR(roots[j].real(), -4.0 + j, 1e-12);
        EXPECT_EQ(roots[j].imag(), 0.0);
    }
    // Lowest power first: 5 + 2s + s^2 has roots -1 ± 2j.
    Poly reversed = real_poly({5, 2, 1});
    PolyFactor(roots, &reversed, 1, 0);
    EXPECT_NEAR(roots[1].real(), -1.0, 1e-12);
    EXPECT_NEAR(std::fabs(roots[1].imag()), 2.0, 1e-12);
    EXPECT_NEAR(roots[1].imag() + roots[2].imag(), 0.0, 1e-12);
    // Ascending coefficients of s^2 - 3s + 2.
    double re[3] = {2, -3, 1}, root_re[2], root_im[2];
    ASSERT_EQ(Cpoly_roots(re, nullptr, 2, root_re, root_im), 1);
    EXPECT_NEAR(root_re[0], 1.0, 1e-12);
    EXPECT_NEAR(root_re[1], 2.0, 1e-12);
    EXPECT_EQ(Cpoly_roots(re, nullptr, 0, root_re, root_im), 0);
}

TEST(Polynomials, FactorialsAndBinomials)
{
    EXPECT_EQ(factln(-1), 0.0);
    EXPECT_EQ(factln(1), 0.0);
    EXPECT_NEAR(factln(5), std::log(120.0), 1e-12);
    EXPECT_EQ(factln(150), std::lgamma(151.0));
    EXPECT_EQ(bico(5, 2), 10.0);
    EXPECT_EQ(bico(10, 0), 1.0);
}

TEST(Polynomials, DenseSolve)
{
    // 2x + y = 3, x + 3y + z = 5, y + 4z = 5 has the solution (1, 1, 1).
    double a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4}, b[3] = {3, 5, 5}, x[3];
    EXPECT_EQ(Dmatrix_solve(a, x, b, 3), 0);
    for (double v : x)
        EXPECT_NEAR(v, 1.0, 1e-14);
    EXPECT_EQ(b[0], 3.0); // the inputs are not changed
    // An order beyond the old ten-unknown limit solves as well: the identity.
    std::vector<double> identity(144, 0.0), rhs(12), y(12);
    for (int i = 0; i < 12; ++i) {
        identity[i * 12 + i] = 1.0;
        rhs[i] = i;
    }
    EXPECT_EQ(Dmatrix_solve(identity.data(), y.data(), rhs.data(), 12), 0);
    EXPECT_EQ(y[11], 11.0);
    double singular[4] = {1, 2, 2, 4}, r2[2] = {1, 2}, x2[2];
    EXPECT_NE(Dmatrix_solve(singular, x2, r2, 2), 0);
}

} // namespace
