// A right-hand side handed to the factorisation (spFactorForSolve): the
// first solve that brings that array takes the forward substitution made
// beside the factorisation, and every solve, taken or not, gives the element
// path's solution bit for bit.
#include <complex>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/sparse.h"
#include "sparse_test_support.h"

namespace {

using Complex = std::complex<double>;

// A ladder's pattern in the unknowns' order: each unknown coupled to the next
// and the one before, every fourth also to the unknown three on, with
// dominant diagonals.
DenseMatrix ladder_pattern(int n, bool complex, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    DenseMatrix dense = make_dense(n);
    for (int i = 1; i <= n; i++)
        for (int j : {i - 1, i, i + 1, i % 4 == 0 ? i + 3 : 0})
            if (j >= 1 && j <= n) {
                // One draw a statement: the order is the same under every compiler.
                double imaginary = complex ? uniform(generator) : 0.0;
                double real = uniform(generator) + (i == j ? 5.0 : 0.0);
                dense.at(i, j) = Complex(real, imaginary);
            }
    return dense;
}

std::vector<double> packed_rhs(int n, bool complex, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> b(complex ? 2 * (n + 1) : n + 1, 0.0);
    for (double &x : b)
        x = uniform(generator);
    b[0] = 0.0;
    if (complex)
        b[1] = 0.0;
    // A stretch of zeros of either sign, which the substitution passes over.
    for (size_t k = b.size() / 3; k < b.size() / 2; k++)
        b[k] = k % 2 ? -0.0 : 0.0;
    return b;
}

std::vector<Complex> unpacked(const std::vector<double> &b, bool complex)
{
    int n = static_cast<int>(complex ? b.size() / 2 : b.size()) - 1;
    std::vector<Complex> v(n + 1, 0.0);
    for (int i = 1; i <= n; i++)
        v[i] = complex ? Complex(b[2 * i], b[2 * i + 1]) : Complex(b[i], 0.0);
    return v;
}

// The matrix under test (compiled arrays) and the oracle refactoring through
// its element lists, stamped, loaded and ordered alike.
struct Subject {
    SparseMatrix *matrix = nullptr, *oracle = nullptr;
    std::vector<SparseElement *> elements, oracle_elements;
    Subject(const DenseMatrix &dense, bool complex)
    {
        for (auto [m, list] : {std::pair{&matrix, &elements}, std::pair{&oracle, &oracle_elements}}) {
            int status = 0;
            *m = spCreate(dense.n, complex, &status);
            *list = stamp_structure(*m, dense);
        }
        load(dense);
        for (SparseMatrix *m : {matrix, oracle})
            EXPECT_LE(spOrderAndFactor(m, nullptr, 1e-3, 0, 1), spSMALL_PIVOT);
        oracle->UseCompiledFactor = 0;
    }
    ~Subject()
    {
        for (SparseMatrix *m : {matrix, oracle})
            spDestroy(m);
    }
    void load(const DenseMatrix &dense)
    {
        for (SparseMatrix *m : {matrix, oracle})
            spClear(m);
        for (const auto *list : {&elements, &oracle_elements})
            load_values(*list, dense);
    }
};

// The solution of the oracle's factors for `b`, plain or transposed.
std::vector<double> oracle_solution(SparseMatrix *oracle, std::vector<double> b, bool transposed = false)
{
    std::vector<double> x(b.size(), 0.0);
    transposed ? spSolveTransposed(oracle, b.data(), x.data()) : spSolve(oracle, b.data(), x.data());
    return x;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

enum class Step {
    Offered,         // offered array, then solved with it
    InPlace,         // the offered array is the solution too
    OtherArrayFirst, // the first solve brings a copy (same values, another array), then the offered one
    TransposedFirst, // a transposed solve comes first, then the offered array
    SecondSolve,     // the offered array, then another right-hand side
    Plain,           // spFactor (the kept right-hand side of the solves decides)
    SameLoad,        // the load of the point before again: the factors are kept
    ZeroPivot,       // a load whose first pivot is exactly zero: the factorisation fails
};

struct Point {
    Step step;
    int rhs;    // which right-hand side the point brings
    bool taken; // on the compiled positions: the first solve takes the substitution made ahead
};

// The first point compiles the arrays (nothing to take yet); an offer is
// taken only by the first plain solve that brings the offered array; plain
// factorisations take the substitution of a right-hand side kept from the
// solves only from the third in a row of one right-hand side (an offer in
// between starts the row afresh). A failed factorisation leaves nothing
// to take, and the next one on the same arrays takes its offer again.
const Point kScript[] = {
    {Step::Offered, 0, false},        {Step::Offered, 0, true},     {Step::InPlace, 0, true},
    {Step::OtherArrayFirst, 0, false}, {Step::TransposedFirst, 0, true}, {Step::SecondSolve, 1, true},
    {Step::Plain, 0, false},          {Step::Plain, 0, false},      {Step::Plain, 0, true},
    {Step::Offered, 1, true},         {Step::Plain, 1, false},      {Step::SameLoad, 1, false},
    {Step::Offered, 2, true},         {Step::ZeroPivot, 2, false},  {Step::Offered, 2, true},
    {Step::Plain, 2, false},          {Step::Offered, 1, true},
};

} // namespace

// The ladders refactor on the compiled positions: the offered substitutions
// are taken as the script says, the real ladder taking offers only (no
// right-hand side is kept from its solves, so a plain factorisation takes
// nothing). A heavily filled matrix refactors through the dense work vector:
// the offer is refused there, and nothing is taken. Every solution is the
// oracle's bit for bit and solves the system.
TEST(OfferedRightHandSide, FirstSolveWithTheArrayTakesTheSubstitutionAndKeepsTheBits)
{
    struct Shape {
        const char *name;
        int n;
        double density; // 0: the ladder
        bool complex;
        bool on_positions;
    };
    for (Shape shape : {Shape{"complex ladder", 400, 0.0, true, true}, Shape{"filled", 120, 0.03, true, false},
                        Shape{"real ladder", 200, 0.0, false, true}}) {
        SCOPED_TRACE(shape.name);
        DenseMatrix dense = shape.density > 0 ? random_sparse(shape.n, shape.density, shape.complex, 23)
                                              : ladder_pattern(shape.n, shape.complex, 23);
        Subject s(dense, shape.complex);
        const std::vector<double> rhs[3] = {packed_rhs(shape.n, shape.complex, 1),
                                            packed_rhs(shape.n, shape.complex, 2),
                                            packed_rhs(shape.n, shape.complex, 3)};
        long taken = 0;
        for (size_t p = 0; p < std::size(kScript); p++) {
            SCOPED_TRACE(p);
            const Point &point = kScript[p];
            if (point.step != Step::SameLoad)
                revalue(dense, shape.complex, 41 + static_cast<unsigned>(p));
            DenseMatrix loaded = dense;
            if (point.step == Step::ZeroPivot)
                loaded.at(s.matrix->IntToExtRow[1], s.matrix->IntToExtCol[1]) = 0.0;
            s.load(loaded);
            std::vector<double> b = rhs[point.rhs];
            // In place the offered array is the solution array, holding the
            // right-hand side from before the factorisation.
            std::vector<double> x = point.step == Step::InPlace ? b : std::vector<double>(b.size(), 0.0);
            int code = point.step == Step::Plain || point.step == Step::SameLoad
                           ? spFactor(s.matrix)
                           : spFactorForSolve(s.matrix, (point.step == Step::InPlace ? x : b).data());
            int oracle_code = spFactor(s.oracle);
            ASSERT_EQ(code, oracle_code);
            if (point.step == Step::ZeroPivot) {
                ASSERT_NE(code, spOKAY);
                continue;
            }
            ASSERT_LE(code, spSMALL_PIVOT);
            std::vector<double> expected = oracle_solution(s.oracle, b);
            if (point.step == Step::TransposedFirst) {
                std::vector<double> t(b.size(), 0.0);
                spSolveTransposed(s.matrix, const_cast<double *>(rhs[2].data()), t.data());
                EXPECT_TRUE(same_bits(t, oracle_solution(s.oracle, rhs[2], true)));
            }
            if (point.step == Step::OtherArrayFirst) {
                std::vector<double> copy = b, y(b.size(), 0.0);
                spSolve(s.matrix, copy.data(), y.data());
                EXPECT_TRUE(same_bits(y, expected));
            }
            if (point.step == Step::InPlace) {
                spSolve(s.matrix, x.data(), x.data());
            } else {
                spSolve(s.matrix, b.data(), x.data());
            }
            EXPECT_TRUE(same_bits(x, expected));
            EXPECT_LT(relative_residual(loaded, unpacked(x, shape.complex), unpacked(b, shape.complex)), 1e-12);
            taken += point.taken && shape.on_positions && (shape.complex || point.step != Step::Plain);
            EXPECT_EQ(s.matrix->SolvesTakenAhead, taken);
            if (point.step == Step::SecondSolve) {
                std::vector<double> y(b.size(), 0.0);
                spSolve(s.matrix, const_cast<double *>(rhs[2].data()), y.data());
                EXPECT_TRUE(same_bits(y, oracle_solution(s.oracle, rhs[2])));
                EXPECT_EQ(s.matrix->SolvesTakenAhead, taken);
            }
        }
        EXPECT_EQ(s.oracle->SolvesTakenAhead, 0);
    }
}

// Two loads factored in one pass: the load held apart (spSetLoadAside) is
// factored beside the next one (spFactorPairForSolve), and each solves to
// the oracle's numbers for its own load bit for bit, and solves its system.
// The held factors are taken only when they are there: not after a zero
// pivot of either load, nor after a factorisation in between. The load of
// the pair's own point factored again afterwards gives its own numbers, not
// the held ones that replaced its factors.
TEST(OfferedRightHandSide, LoadHeldApartIsFactoredBesideTheNextWithItsOwnBits)
{
    enum class Fault { None, HeldZeroPivot, OwnZeroPivot, FactoredBetween };
    struct Case {
        const char *name;
        Fault fault;
        bool taken;
    };
    for (Case c : {Case{"pair", Fault::None, true}, Case{"held load singular", Fault::HeldZeroPivot, false},
                   Case{"own load singular", Fault::OwnZeroPivot, false},
                   Case{"factorisation between", Fault::FactoredBetween, false}}) {
        SCOPED_TRACE(c.name);
        const int n = 400;
        DenseMatrix dense = ladder_pattern(n, true, 29);
        Subject s(dense, true);
        // A refactorisation first makes the table of updates on positions.
        s.load(dense);
        ASSERT_EQ(spFactor(s.matrix), spOKAY);
        ASSERT_EQ(spFactor(s.oracle), spOKAY);
        DenseMatrix held = dense, own = dense;
        revalue(held, true, 61);
        revalue(own, true, 62);
        int first_row = s.matrix->IntToExtRow[1], first_col = s.matrix->IntToExtCol[1];
        if (c.fault == Fault::HeldZeroPivot)
            held.at(first_row, first_col) = 0.0;
        if (c.fault == Fault::OwnZeroPivot)
            own.at(first_row, first_col) = 0.0;
        const std::vector<double> b_held = packed_rhs(n, true, 5), b_own = packed_rhs(n, true, 6);
        // The held load comes first, as a sweep loads its next point first.
        s.load(held);
        ASSERT_TRUE(spSetLoadAside(s.matrix));
        int held_code = spFactor(s.oracle);
        std::vector<double> expected_held = held_code == spOKAY ? oracle_solution(s.oracle, b_held) : b_held;
        s.load(own);
        int code = spFactorPairForSolve(s.matrix, b_own.data(), b_held.data());
        ASSERT_EQ(code, spFactor(s.oracle));
        std::vector<double> expected_own;
        if (code == spOKAY) {
            expected_own = oracle_solution(s.oracle, b_own);
            std::vector<double> b = b_own, x(b.size(), 0.0);
            spSolve(s.matrix, b.data(), x.data());
            EXPECT_TRUE(same_bits(x, expected_own));
            EXPECT_LT(relative_residual(own, unpacked(x, true), unpacked(b, true)), 1e-12);
        }
        if (c.fault == Fault::FactoredBetween) {
            s.load(own);
            ASSERT_EQ(spFactor(s.matrix), spOKAY);
        }
        std::vector<double> b = b_held, x(b.size(), 0.0);
        long taken_before = s.matrix->SolvesTakenAhead;
        ASSERT_EQ(spTakeAsideFactors(s.matrix, b.data()), c.taken);
        if (!c.taken)
            continue;
        spSolve(s.matrix, b.data(), x.data());
        EXPECT_EQ(s.matrix->SolvesTakenAhead, taken_before + 1);
        EXPECT_TRUE(same_bits(x, expected_held));
        EXPECT_LT(relative_residual(held, unpacked(x, true), unpacked(b, true)), 1e-12);
        s.load(own);
        ASSERT_EQ(spFactor(s.matrix), spOKAY);
        std::vector<double> again = b_own, y(again.size(), 0.0);
        spSolve(s.matrix, again.data(), y.data());
        EXPECT_TRUE(same_bits(y, expected_own));
    }
}

// A matrix that must be ordered afresh orders on the Markowitz counts of the
// right-hand side named for the ordering (order_rhs), as spFactor with that
// array does, whatever array is offered for the first solve: the same
// pivots, and the offered solve's solution that matrix's bit for bit. The
// array weighs the counts: without it the pivots differ.
TEST(OfferedRightHandSide, OrderingAfreshCountsTheNamedRightHandSide)
{
    const int n = 24;
    DenseMatrix dense = ladder_pattern(n, false, 5);
    std::vector<double> order(n + 1, 0.0), b = packed_rhs(n, false, 6);
    for (int i = 1; i <= n; i += 3)
        order[i] = 1.0;
    SparseMatrix *matrices[3];
    for (SparseMatrix *&m : matrices) {
        int status = 0;
        m = spCreate(n, 0, &status);
        load_values(stamp_structure(m, dense), dense);
    }
    ASSERT_EQ(spFactorForSolve(matrices[0], b.data(), order.data()), spOKAY);
    ASSERT_EQ(spFactor(matrices[1], order.data()), spOKAY);
    ASSERT_EQ(spFactor(matrices[2], nullptr), spOKAY);
    auto pivots = [n](const SparseMatrix *m) { return std::vector<int>(m->IntToExtRow + 1, m->IntToExtRow + n + 1); };
    EXPECT_EQ(pivots(matrices[0]), pivots(matrices[1]));
    EXPECT_NE(pivots(matrices[2]), pivots(matrices[1]));
    std::vector<double> copy = b, x(n + 1, 0.0), y(n + 1, 0.0);
    spSolve(matrices[0], b.data(), x.data());
    spSolve(matrices[1], copy.data(), y.data());
    EXPECT_TRUE(same_bits(x, y));
    for (SparseMatrix *m : matrices)
        spDestroy(m);
}
