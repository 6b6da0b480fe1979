// spSolveFinite: the complex solve on compiled positions tells whether every
// entry of the solution it wrote is finite; elsewhere it answers "not known".
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/sparse.h"
#include "sparse_test_support.h"

namespace {

using Complex = std::complex<double>;

// The second difference tridiag(-1, 2, -1) of order 3 scaled by (1 + j):
// A (1, 1, 1) = (1 + j) (1, 0, 1), so b = (1 + j) (1, 0, 1) s gives x = (s, s, s).
DenseMatrix second_difference()
{
    DenseMatrix dense = make_dense(3);
    const Complex scale(1.0, 1.0);
    for (int i = 1; i <= 3; i++) {
        dense.at(i, i) = 2.0 * scale;
        if (i > 1)
            dense.at(i, i - 1) = -1.0 * scale;
        if (i < 3)
            dense.at(i, i + 1) = -1.0 * scale;
    }
    return dense;
}

// Packed complex right-hand side (entry 0 unused) of b = (1 + j) (1, 0, 1) s.
std::vector<double> drive(Complex s)
{
    Complex b = Complex(1.0, 1.0) * s;
    return {0.0, 0.0, b.real(), b.imag(), 0.0, 0.0, b.real(), b.imag()};
}

struct Factored {
    SparseMatrix *matrix = nullptr;
    explicit Factored(bool compiled)
    {
        int status = 0;
        DenseMatrix dense = second_difference();
        matrix = spCreate(3, 1, &status);
        std::vector<SparseElement *> elements = stamp_structure(matrix, dense);
        load_values(elements, dense);
        EXPECT_EQ(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), spOKAY);
        if (!compiled)
            matrix->UseCompiledFactor = 0;
        // A refactorisation: on the compiled positions unless switched off.
        spClear(matrix);
        load_values(elements, dense);
        EXPECT_EQ(spFactor(matrix), spOKAY);
    }
    ~Factored() { spDestroy(matrix); }
};

} // namespace

// Finite solutions are told as finite (and are the closed form); an
// infinite or NaN drive gives a solution that is not, and a finite solve
// after it is told as finite again. The element path's solve and a real
// matrix tell nothing (0), whatever the solution.
TEST(SolveFinite, CompiledComplexSolveTellsFinitenessOfItsSolution)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    Factored f(true);
    ASSERT_FALSE(f.matrix->FactorsInElements);
    struct Case {
        Complex s;
        int finite;
    };
    const Case cases[] = {{{1.0, 0.0}, 1}, {{inf, 0.0}, 0}, {{0.0, -2.0}, 1}, {{0.0, nan}, 0},
                          {{1e-310, 3.0}, 1}, {{-inf, -inf}, 0}, {{0.5, 0.25}, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s.real());
        std::vector<double> b = drive(c.s), x(b.size(), 0.0);
        EXPECT_EQ(spSolveFinite(f.matrix, b.data(), x.data()), c.finite);
        bool all_finite = true;
        for (size_t k = 2; k < x.size(); k++)
            all_finite = all_finite && std::isfinite(x[k]);
        EXPECT_EQ(all_finite, c.finite == 1);
        if (c.finite) {
            for (int i = 1; i <= 3; i++)
                EXPECT_LE(std::abs(Complex(x[2 * i], x[2 * i + 1]) - c.s), 1e-15 * std::abs(c.s)) << i;
        }
    }

    Factored elements(false);
    ASSERT_TRUE(elements.matrix->FactorsInElements);
    std::vector<double> b = drive({1.0, 0.0}), x(b.size(), 0.0);
    EXPECT_EQ(spSolveFinite(elements.matrix, b.data(), x.data()), 0);
    for (int i = 1; i <= 3; i++)
        EXPECT_LE(std::abs(Complex(x[2 * i], x[2 * i + 1]) - 1.0), 1e-15) << i;

    int status = 0;
    SparseMatrix *real = spCreate(1, 0, &status);
    SparseElement *e = spGetElement(real, 1, 1);
    e->Real = 4.0;
    ASSERT_EQ(spOrderAndFactor(real, nullptr, 1e-3, 0, 1), spOKAY);
    double rb[2] = {0.0, 2.0}, rx[2] = {0.0, 0.0};
    EXPECT_EQ(spSolveFinite(real, rb, rx), 0);
    EXPECT_EQ(rx[1], 0.5);
    spDestroy(real);
}
