// Ordering, factorisation and solves checked against LAPACK on random sparse
// matrices built element by element, as devices stamp them.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/sparse_internal.h"
#include "sparse_test_support.h"

namespace {

using Complex = std::complex<double>;

// A right-hand side in the package's vector layout (doubles or interleaved pairs).
std::vector<double> packed(bool complex, const std::vector<Complex> &rhs)
{
    int n = static_cast<int>(rhs.size()) - 1;
    std::vector<double> b(complex ? 2 * (n + 1) : n + 1, 0.0);
    for (int i = 1; i <= n; i++) {
        if (complex) {
            b[2 * i] = rhs[i].real();
            b[2 * i + 1] = rhs[i].imag();
        } else {
            b[i] = rhs[i].real();
        }
    }
    return b;
}

std::vector<Complex> sparse_solve(SparseMatrix *matrix, const std::vector<Complex> &rhs,
                                  bool transposed = false)
{
    int n = static_cast<int>(rhs.size()) - 1;
    bool complex = matrix->IsComplex;
    std::vector<double> b = packed(complex, rhs), x(b.size(), 0.0);
    if (transposed)
        spSolveTransposed(matrix, b.data(), x.data());
    else
        spSolve(matrix, b.data(), x.data());
    std::vector<Complex> result(n + 1, 0.0);
    for (int i = 1; i <= n; i++)
        result[i] = complex ? Complex(x[2 * i], x[2 * i + 1]) : Complex(x[i], 0.0);
    return result;
}

std::vector<Complex> random_rhs(int n, bool complex, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Complex> rhs(n + 1, 0.0);
    for (int i = 1; i <= n; i++)
        rhs[i] = {uniform(generator), complex ? uniform(generator) : 0.0};
    return rhs;
}

DenseMatrix transpose(const DenseMatrix &dense)
{
    DenseMatrix t = make_dense(dense.n);
    for (int i = 1; i <= dense.n; i++)
        for (int j = 1; j <= dense.n; j++)
            t.at(j, i) = dense.at(i, j);
    return t;
}

struct RandomCase {
    int size;
    double density;
    bool complex;
};

class RandomMatrices : public ::testing::TestWithParam<RandomCase> {};

// Order and factor, solve, then refactor with new values in the kept order;
// every answer against LAPACK, plain and transposed.
TEST_P(RandomMatrices, SolveAndRefactorMatchLapack)
{
    const RandomCase c = GetParam();
    for (unsigned seed = 1; seed <= 3; seed++) {
        DenseMatrix dense = random_sparse(c.size, c.density, c.complex, seed * 101 + c.size);
        int status = -1;
        SparseMatrix *matrix = spCreate(c.size, c.complex, &status);
        ASSERT_EQ(status, 0);
        auto elements = stamp_structure(matrix, dense);
        load_values(elements, dense);
        int code = spOrderAndFactor(matrix, nullptr, 1e-3, 0.0, 1);
        ASSERT_LE(code, spSMALL_PIVOT);
        auto rhs = random_rhs(c.size, c.complex, seed);
        auto x = sparse_solve(matrix, rhs);
        EXPECT_LT(relative_residual(dense, x, rhs), 1e-12);
        auto reference = lapack_solve(dense, rhs);
        for (int i = 1; i <= c.size; i++)
            EXPECT_NEAR(std::abs(x[i] - reference[i]), 0.0, 1e-8 * (1 + std::abs(reference[i])));
        auto xt = sparse_solve(matrix, rhs, true);
        EXPECT_LT(relative_residual(transpose(dense), xt, rhs), 1e-12);

        // New values, same pattern: spFactor keeps the order.
        for (int round = 0; round < 2; round++) {
            revalue(dense, c.complex, seed + 17 * round);
            spClear(matrix);
            load_values(elements, dense);
            ASSERT_EQ(spFactor(matrix), spOKAY);
            auto y = sparse_solve(matrix, rhs);
            EXPECT_LT(relative_residual(dense, y, rhs), 1e-12);
            auto yt = sparse_solve(matrix, rhs, true);
            EXPECT_LT(relative_residual(transpose(dense), yt, rhs), 1e-12);
        }
        spDestroy(matrix);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomMatrices,
                         ::testing::Values(RandomCase{1, 1.0, false}, RandomCase{5, 0.4, false},
                                           RandomCase{30, 0.1, false}, RandomCase{200, 0.02, false},
                                           RandomCase{5, 0.4, true}, RandomCase{30, 0.1, true},
                                           RandomCase{200, 0.02, true}));

// Element by element, the same values to the last bit (element handles of two
// matrices stamped from one dense matrix).
void expect_same_element_values(const std::vector<SparseElement *> &elements,
                                const std::vector<SparseElement *> &reference)
{
    for (size_t k = 0; k < reference.size(); k++)
        if (reference[k]) {
            EXPECT_EQ(elements[k]->Real, reference[k]->Real);
            EXPECT_EQ(elements[k]->Imag, reference[k]->Imag);
        }
}

// Two matrices stamped, loaded and ordered alike from one dense matrix; the
// plain one refactors through its element lists, the other through the
// compiled arrays.
struct CompiledAndPlain {
    SparseMatrix *compiled, *plain;
    std::vector<SparseElement *> compiled_elements, plain_elements;
    int compiled_order, plain_order;

    CompiledAndPlain(const DenseMatrix &dense, bool complex)
    {
        int status;
        compiled = spCreate(dense.n, complex, &status);
        plain = spCreate(dense.n, complex, &status);
        compiled_elements = stamp_structure(compiled, dense);
        plain_elements = stamp_structure(plain, dense);
        load_values(compiled_elements, dense);
        load_values(plain_elements, dense);
        compiled_order = spOrderAndFactor(compiled, nullptr, 1e-3, 0, 1);
        plain_order = spOrderAndFactor(plain, nullptr, 1e-3, 0, 1);
        plain->UseCompiledFactor = 0;
    }
    ~CompiledAndPlain()
    {
        spDestroy(compiled);
        spDestroy(plain);
    }
    // Clears both and loads the next values, as a Newton iteration does.
    void reload(const DenseMatrix &dense)
    {
        spClear(compiled);
        spClear(plain);
        load_values(compiled_elements, dense);
        load_values(plain_elements, dense);
    }
};

// A chain of the pattern of a ladder network: each unknown coupled to its
// neighbours and every third one to the unknown two further on, diagonals
// dominant; its factors have little fill and few updates per entry.
DenseMatrix chain_matrix(int n, bool complex, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    DenseMatrix dense = make_dense(n);
    // The imaginary part is drawn first, in a statement of its own: the
    // arguments of one call are evaluated in an order each compiler chooses.
    auto value = [&] {
        double imaginary = complex ? uniform(generator) : 0.0;
        return std::complex<double>(uniform(generator), imaginary);
    };
    for (int i = 1; i <= n; i++) {
        for (int j : {i - 1, i + 1, i % 3 == 0 ? i + 2 : 0})
            if (j >= 1 && j <= n)
                dense.at(i, j) = value();
        dense.at(i, i) = 4.0 + value();
    }
    return dense;
}

// The compiled refactorisation and the element-list one (direct and indirect
// addressing) give bit-identical factors and solutions. The compiled one,
// real or complex, updates by positions while the fill leaves few updates per
// position (the chain) and through the dense work vector when there are many
// (the random matrices fill in heavily).
TEST(Refactor, CompiledAndElementPathsAgreeBitForBit)
{
    struct Case {
        int n;
        double density; // 0: the chain
    };
    for (Case shape : {Case{120, 0.04}, Case{300, 0.0}, Case{120, 0.5}})
    for (bool complex : {false, true}) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(shape.n);
            DenseMatrix dense = shape.density > 0 ? random_sparse(shape.n, shape.density, complex, 77)
                                                  : chain_matrix(shape.n, complex, 77);
            CompiledAndPlain pair(dense, complex);
            SparseMatrix *compiled = pair.compiled, *plain = pair.plain;
            ASSERT_LE(pair.compiled_order, 2);
            ASSERT_LE(pair.plain_order, 2);
            spPartition(plain, mode);
            revalue(dense, complex, 5);
            pair.reload(dense);
            ASSERT_EQ(spFactor(compiled), 0);
            ASSERT_EQ(spFactor(plain), 0);
            EXPECT_EQ(compiled->FactorsInElements, 0);
            auto rhs = random_rhs(shape.n, complex, 3);
            for (bool transposed : {false, true}) {
                auto a = sparse_solve(compiled, rhs, transposed);
                auto b = sparse_solve(plain, rhs, transposed);
                EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)))
                    << "complex " << complex << " mode " << mode << " transposed " << transposed;
            }
            spcFactorsToElements(compiled);
            expect_same_element_values(pair.compiled_elements, pair.plain_elements);
        }
    }
}

// A driven circuit's right-hand side is mostly zero, and zeros of either
// sign skip their column of the forward pass. The compiled solves tell a
// zero as the element path does (the complex one by its bits), and both carry
// a row's value to the next step of the ladder in registers (the chain's rows
// take updates from the column just before and from one two before):
// right-hand sides of signed zeros around one or two sources give the element
// path's solution bit for bit (signs of zero included), solve the system, and
// give the same solution in place.
TEST(Solve, SparseRightHandSidesAgreeBitForBitWithTheElementPath)
{
    const int n = 90;
    for (bool complex : {true, false}) {
        SCOPED_TRACE(complex);
        DenseMatrix dense = chain_matrix(n, complex, 41);
        CompiledAndPlain pair(dense, complex);
        ASSERT_LE(pair.compiled_order, 2);
        ASSERT_LE(pair.plain_order, 2);
        pair.reload(dense);
        ASSERT_EQ(spFactor(pair.compiled), 0);
        ASSERT_EQ(spFactor(pair.plain), 0);
        ASSERT_EQ(pair.compiled->FactorsInElements, 0);
        const Complex complex_zeros[] = {{0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}};
        const Complex real_zeros[] = {{0.0, 0.0}, {-0.0, 0.0}, {-0.0, 0.0}, {0.0, 0.0}};
        const Complex *zeros = complex ? complex_zeros : real_zeros;
        const Complex source = complex ? Complex(1.0, -0.5) : Complex(1.0, 0.0);
        struct Case {
            std::vector<int> sources;
            bool signed_zeros;
        };
        for (const Case &c : {Case{{1}, false}, Case{{n}, true}, Case{{n / 2}, true}, Case{{3, n - 4}, true},
                              Case{{}, true}}) {
            SCOPED_TRACE(c.sources.empty() ? -1 : c.sources[0]);
            std::vector<Complex> rhs(n + 1, 0.0);
            for (int i = 1; i <= n; i++)
                rhs[i] = c.signed_zeros ? zeros[i % 4] : Complex(0.0, 0.0);
            for (int k : c.sources)
                rhs[k] = source;
            auto a = sparse_solve(pair.compiled, rhs);
            auto b = sparse_solve(pair.plain, rhs);
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)));
            if (!c.sources.empty()) {
                EXPECT_LT(relative_residual(dense, a, rhs), 1e-12);
            } else {
                for (int i = 1; i <= n; i++)
                    EXPECT_EQ(a[i], 0.0);
            }
            std::vector<double> both = packed(complex, rhs);
            spSolve(pair.compiled, both.data(), both.data());
            std::vector<double> expected = packed(complex, a);
            EXPECT_EQ(0, std::memcmp(both.data(), expected.data(), both.size() * sizeof(double)));
        }
    }
}

// A sweep's first solve after each factorisation brings the same right-hand
// side, point after point; once it has repeated, the complex refactorisation
// substitutes it forward beside its own work, and the solve that brings it
// again takes that result. A right-hand side that changes, a transposed solve
// first, a second solve with another right-hand side and an element added
// (the arrays made again) must all give the element path's bits and solve
// the system. Which first solves take the substitution made ahead follows
// from the script: the third point of a run of one right-hand side on. The
// random matrix fills in heavily and refactors through the dense work
// vector: none of its solves find a substitution made ahead.
TEST(Solve, ForwardSubstitutionTakenAheadGivesTheSolvesOwnBits)
{
    struct Shape {
        int n;
        double density; // 0: the chain
        bool on_positions;
    };
    for (Shape shape : {Shape{300, 0.0, true}, Shape{120, 0.03, false}}) {
        SCOPED_TRACE(shape.n);
        DenseMatrix dense = shape.density > 0 ? random_sparse(shape.n, shape.density, true, 19)
                                              : chain_matrix(shape.n, true, 19);
        CompiledAndPlain pair(dense, true);
        ASSERT_LE(pair.compiled_order, 2);
        ASSERT_LE(pair.plain_order, 2);
        const std::vector<Complex> rhs[3] = {random_rhs(shape.n, true, 1), random_rhs(shape.n, true, 2),
                                             random_rhs(shape.n, true, 3)};
        enum Extra { None, TransposedFirst, SecondSolve, AddElement };
        struct Point {
            int rhs;
            Extra extra;
            bool taken;
        };
        // After the element is added the first factorisation orders again
        // (the element lists factor), the next one compiles afresh.
        const Point script[] = {{0, None, false},       {0, None, false},          {0, None, true},
                                {0, None, true},        {1, None, false},          {1, None, false},
                                {1, None, true},        {1, TransposedFirst, true}, {1, SecondSolve, true},
                                {2, None, false},       {2, None, false},          {2, AddElement, false},
                                {2, None, false},       {2, None, false},          {2, None, true},
                                {2, None, true}};
        long taken = 0;
        for (size_t p = 0; p < std::size(script); p++) {
            SCOPED_TRACE(p);
            const Point &point = script[p];
            if (point.extra == AddElement) {
                // A coupling the pattern lacked: the first row to the last column.
                ASSERT_EQ(dense.at(1, shape.n), 0.0);
                dense.at(1, shape.n) = {0.25, -0.5};
                size_t at = static_cast<size_t>(shape.n) - 1;
                pair.compiled_elements[at] = spGetElement(pair.compiled, 1, shape.n);
                pair.plain_elements[at] = spGetElement(pair.plain, 1, shape.n);
            }
            revalue(dense, true, 31 + static_cast<unsigned>(p));
            pair.reload(dense);
            ASSERT_LE(spFactor(pair.compiled), spSMALL_PIVOT);
            ASSERT_LE(spFactor(pair.plain), spSMALL_PIVOT);
            if (point.extra == TransposedFirst) {
                auto a = sparse_solve(pair.compiled, rhs[point.rhs], true);
                auto b = sparse_solve(pair.plain, rhs[point.rhs], true);
                EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)));
            }
            auto a = sparse_solve(pair.compiled, rhs[point.rhs]);
            auto b = sparse_solve(pair.plain, rhs[point.rhs]);
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)));
            EXPECT_LT(relative_residual(dense, a, rhs[point.rhs]), 1e-12);
            taken += point.taken && shape.on_positions;
            EXPECT_EQ(pair.compiled->SolvesTakenAhead, taken);
            if (point.extra == SecondSolve) {
                auto c = sparse_solve(pair.compiled, rhs[2]);
                auto d = sparse_solve(pair.plain, rhs[2]);
                EXPECT_EQ(0, std::memcmp(c.data(), d.data(), c.size() * sizeof(Complex)));
                EXPECT_LT(relative_residual(dense, c, rhs[2]), 1e-12);
            }
        }
        EXPECT_EQ(pair.plain->SolvesTakenAhead, 0);
    }
}

SparseMatrix *diagonal_matrix(std::vector<double> diagonal, bool complex = false)
{
    int status;
    SparseMatrix *matrix = spCreate(static_cast<int>(diagonal.size()), complex, &status);
    for (size_t i = 0; i < diagonal.size(); i++)
        spGetElement(matrix, static_cast<int>(i + 1), static_cast<int>(i + 1))->Real = diagonal[i];
    return matrix;
}

TEST(Factor, DiagonalHoldsReciprocalPivots)
{
    SparseMatrix *matrix = diagonal_matrix({2, 4, 8});
    EXPECT_EQ(spOrderAndFactor(matrix, nullptr, 0, -1, 1), 0);
    EXPECT_EQ(matrix->DiagElems[1]->Real, 0.5);
    EXPECT_EQ(matrix->DiagElems[2]->Real, 0.25);
    EXPECT_EQ(matrix->DiagElems[3]->Real, 0.125);
    EXPECT_EQ(matrix->InterchangesOdd, 0);
    EXPECT_EQ(matrix->IntToExtRow[1], 1);
    spDestroy(matrix);
}

// A matrix that gains an unknown after its first ordering, within the
// room it was allocated with, orders again with vectors of its new size (the
// Markowitz products reach one past the last index) and solves. The chain
// [[2, -1], [-1, 2]] grows to the 4 x 4 one; x = (1, 2, 3, 4) gives the
// right-hand side (0, 0, 0, 5). The allocator's guards catch a write past
// a vector when the matrix is destroyed.
TEST(Factor, AMatrixGrownAfterItsOrderingOrdersAgain)
{
    int status;
    SparseMatrix *matrix = spCreate(0, 0, &status);
    auto stamp_chain = [&](int n) {
        spClear(matrix);
        for (int i = 1; i <= n; i++) {
            spGetElement(matrix, i, i)->Real = 2.0;
            if (i > 1) {
                spGetElement(matrix, i, i - 1)->Real = -1.0;
                spGetElement(matrix, i - 1, i)->Real = -1.0;
            }
        }
    };
    stamp_chain(2);
    ASSERT_EQ(spOrderAndFactor(matrix, nullptr, 1e-3, 0.0, 1), spOKAY);
    for (int n : {3, 4}) {
        stamp_chain(n);
        ASSERT_EQ(spGetSize(matrix, 0), n);
        ASSERT_EQ(spOrderAndFactor(matrix, nullptr, 1e-3, 0.0, 1), spOKAY);
    }
    std::vector<double> rhs = {0, 0, 0, 0, 5}, x(5, 0.0);
    spSolve(matrix, rhs.data(), x.data());
    for (int i = 1; i <= 4; i++)
        EXPECT_NEAR(x[i], i, 1e-14);
    spDestroy(matrix);
}

TEST(Factor, ExchangeGivesSolutionInExternalOrder)
{
    int status;
    SparseMatrix *matrix = spCreate(2, 0, &status);
    spGetElement(matrix, 1, 2)->Real = 1.0;
    spGetElement(matrix, 2, 1)->Real = 1.0;
    EXPECT_EQ(spFactor(matrix), 0);
    EXPECT_EQ(matrix->InterchangesOdd, 1);
    double b[3] = {99, 3, 5}, x[3] = {-1, 0, 0};
    spSolve(matrix, b, x);
    EXPECT_EQ(x[0], -1);
    EXPECT_EQ(x[1], 5);
    EXPECT_EQ(x[2], 3);
    // The right-hand side and the solution may be one array.
    spSolve(matrix, b, b);
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(b[2], 3);
    spDestroy(matrix);
}

TEST(Factor, ThresholdArgumentsOutsideTheirRangeKeepStoredValues)
{
    SparseMatrix *matrix = diagonal_matrix({1, 2});
    matrix->AbsPivotThreshold = 1e-20;
    spOrderAndFactor(matrix, nullptr, 2.0, -1.0, 1);
    EXPECT_EQ(matrix->RelPivotThreshold, 1e-3);
    EXPECT_EQ(matrix->AbsPivotThreshold, 1e-20);
    spClear(matrix);
    matrix->DiagElems[1]->Real = 1;
    matrix->DiagElems[2]->Real = 2;
    spOrderAndFactor(matrix, nullptr, 0.0, 0.0, 1);
    EXPECT_EQ(matrix->RelPivotThreshold, 1e-3);
    EXPECT_EQ(matrix->AbsPivotThreshold, 0.0);
    spDestroy(matrix);
}

TEST(Factor, EmptyMatrixFactorsTrivially)
{
    int status;
    SparseMatrix *matrix = spCreate(0, 0, &status);
    EXPECT_EQ(spOrderAndFactor(matrix, nullptr, 0, 0, 1), 0);
    EXPECT_EQ(matrix->IsFactored, 1);
    EXPECT_EQ(spFactor(matrix), 0);
    spDestroy(matrix);
}

// A changed value that makes a kept pivot too small reorders from that step on.
TEST(Factor, SmallKeptPivotReordersFromItsStep)
{
    int status;
    SparseMatrix *matrix = spCreate(3, 0, &status);
    double a[3][3] = {{4, 0, 0}, {0, 3, 1}, {0, 1, 3}};
    SparseElement *e[3][3] = {};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (a[i][j] != 0)
                e[i][j] = spGetElement(matrix, i + 1, j + 1);
    auto load = [&](double d22) {
        spClear(matrix);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                if (e[i][j])
                    e[i][j]->Real = (i == 1 && j == 1) ? d22 : a[i][j];
    };
    load(3);
    ASSERT_EQ(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 0);
    int first_pivot_row = matrix->IntToExtRow[1];
    load(1e-9);
    ASSERT_EQ(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 0);
    EXPECT_EQ(matrix->IntToExtRow[1], first_pivot_row);
    double b[4] = {0, 4, 1, 3}, x[4];
    spSolve(matrix, b, x);
    // Rows 2 and 3: [1e-9 1; 1 3] y = [1; 3] → y2 = 0, y3 = 1.
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    EXPECT_NEAR(x[2], 0.0, 1e-12);
    EXPECT_NEAR(x[3], 1.0, 1e-12);
    spDestroy(matrix);
}

TEST(Factor, MarkowitzProductsSaturate)
{
    int status;
    SparseMatrix *matrix = spCreate(3, 0, &status);
    spcCreateInternalVectors(matrix);
    matrix->MarkoRowCount[1] = 40000;
    matrix->MarkoColCount[1] = 60000;
    matrix->MarkoRowCount[2] = 40000;
    matrix->MarkoColCount[2] = 0;
    matrix->MarkoRowCount[3] = 3;
    matrix->MarkoColCount[3] = 5;
    spcMarkowitzProducts(matrix, 1);
    EXPECT_EQ(matrix->MarkoProduct[1], 2147483647);
    EXPECT_EQ(matrix->MarkoProduct[2], 0);
    EXPECT_EQ(matrix->MarkoProduct[3], 15);
    EXPECT_EQ(matrix->SingletonCount, 1);
    spDestroy(matrix);
}

// One zero-pivot rule: a matrix is singular on every factorisation path or
// on none, and the failing path leaves the matrix marked not factored.
struct SingularCase {
    const char *name;
    double pivot;
    bool singular;
};

class ZeroPivotRule : public ::testing::TestWithParam<SingularCase> {};

TEST_P(ZeroPivotRule, SameVerdictOnEveryPath)
{
    const SingularCase c = GetParam();
    for (bool complex : {false, true}) {
        for (int path = 0; path < 4; path++) {
            // path 0: ordering; 1: compiled refactor; 2, 3: element refactor direct, indirect.
            int status;
            SparseMatrix *matrix = spCreate(2, complex, &status);
            SparseElement *d1 = spGetElement(matrix, 1, 1);
            SparseElement *d2 = spGetElement(matrix, 2, 2);
            SparseElement *off = spGetElement(matrix, 2, 1);
            d1->Real = 1;
            d2->Real = 1;
            off->Real = 0.5;
            if (path > 0) {
                ASSERT_EQ(spOrderAndFactor(matrix, nullptr, 0, 0, 1), 0);
                if (path > 1) {
                    matrix->UseCompiledFactor = 0;
                    spPartition(matrix, path == 2 ? 1 : 2);
                }
                spClear(matrix);
                d1->Real = 1;
                off->Real = 0.5;
            }
            d2->Real = c.pivot;
            int code = path == 0 ? spOrderAndFactor(matrix, nullptr, 0, 0, 1) : spFactor(matrix);
            EXPECT_EQ(code, c.singular ? spSINGULAR : spOKAY)
                << c.name << " complex " << complex << " path " << path;
            EXPECT_EQ(matrix->IsFactored, c.singular ? 0 : 1);
            int row, col;
            spWhereSingular(matrix, &row, &col);
            EXPECT_EQ(row, c.singular ? 2 : 0);
            EXPECT_EQ(col, c.singular ? 2 : 0);
            spDestroy(matrix);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pivots, ZeroPivotRule,
                         // A pivot is zero unless its magnitude exceeds ten
                         // times the least normal double (2.2250738585072e-307),
                         // whatever its sign.
                         ::testing::Values(SingularCase{"zero", 0.0, true},
                                           SingularCase{"negative zero", -0.0, true},
                                           SingularCase{"subnormal", 1e-310, true},
                                           SingularCase{"negative subnormal", -1e-310, true},
                                           SingularCase{"nan", NAN, true},
                                           SingularCase{"negative nan", -NAN, true},
                                           SingularCase{"below the least pivot", -2.2e-307, true},
                                           SingularCase{"above the least pivot", 2.3e-307, false},
                                           SingularCase{"negative above the least pivot", -2.3e-307, false},
                                           SingularCase{"tiny normal", 1e-300, false},
                                           SingularCase{"ordinary", 2.0, false}),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (auto &ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

TEST(Factor, StructurallyEmptyColumnNamesItsStep)
{
    int status;
    SparseMatrix *matrix = spCreate(3, 0, &status);
    spGetElement(matrix, 1, 1)->Real = 1;
    spGetElement(matrix, 2, 1)->Real = 1;
    spGetElement(matrix, 2, 3)->Real = 2;
    spGetElement(matrix, 3, 3)->Real = 1;
    spGetElement(matrix, 3, 1)->Real = 1;
    // Column 2 exists only through row 2's translation: no element in it.
    spGetElement(matrix, 2, 2);
    matrix->DiagElems[2]->Real = 0.0;
    EXPECT_EQ(spFactor(matrix), spSINGULAR);
    int row, col;
    spWhereSingular(matrix, &row, &col);
    EXPECT_EQ(col, 2);
    EXPECT_GE(row, 1);
    EXPECT_EQ(spMatrixIsRealAndFactored(matrix), 0);
    spDestroy(matrix);
}

TEST(Factor, OneByOneSubnormalIsSingularAndNamed)
{
    int status;
    SparseMatrix *matrix = spCreate(0, 0, &status);
    spGetElement(matrix, 7, 7)->Real = 1e-310;
    EXPECT_EQ(spOrderAndFactor(matrix, nullptr, 0, 0, 1), spSINGULAR);
    int row, col;
    spWhereSingular(matrix, &row, &col);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(col, 7);
    spDestroy(matrix);
}

TEST(Solve, SolveAndClearLeavesAZeroedMatrixReadyForTheNextLoad)
{
    for (bool complex : {false, true}) {
        DenseMatrix dense = random_sparse(40, 0.08, complex, 9);
        int status;
        SparseMatrix *matrix = spCreate(40, complex, &status);
        auto elements = stamp_structure(matrix, dense);
        load_values(elements, dense);
        ASSERT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 2);
        for (int round = 0; round < 2; round++) {
            auto rhs = random_rhs(40, complex, 4);
            std::vector<double> b(complex ? 82 : 41), x(b.size());
            for (int i = 1; i <= 40; i++) {
                if (complex) {
                    b[2 * i] = rhs[i].real();
                    b[2 * i + 1] = rhs[i].imag();
                } else {
                    b[i] = rhs[i].real();
                }
            }
            int count = spElementCount(matrix);
            spGetElement(matrix, 0, 3)->Real = 5;
            EXPECT_EQ(spSolveAndClearMatrix(matrix, b.data(), x.data()), 0);
            std::vector<Complex> xc(41);
            for (int i = 1; i <= 40; i++)
                xc[i] = complex ? Complex(x[2 * i], x[2 * i + 1]) : Complex(x[i], 0);
            EXPECT_LT(relative_residual(dense, xc, rhs), 1e-12);
            EXPECT_EQ(spElementCount(matrix), count);
            EXPECT_EQ(matrix->IsFactored, 0);
            EXPECT_EQ(matrix->TrashCanElement.Real, 0.0);
            for (int col = 1; col <= matrix->Size; col++)
                for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
                    EXPECT_EQ(e->Real, 0.0);
                    EXPECT_EQ(e->Imag, 0.0);
                }
            revalue(dense, complex, round + 30);
            load_values(elements, dense);
            ASSERT_EQ(spFactor(matrix), 0);
        }
        spDestroy(matrix);
    }
}

// A grid of 101 x 99 nodes, each tied to its neighbours by conductances of
// 1 to 3 siemens and to ground by 1 (plus a susceptance of 1 or 2 in the
// complex case): the first solve after the ordering runs over the element
// lists, whose records here outgrow the caches and are fetched sixteen lists
// ahead. With small integer entries and an integer answer x the right-hand
// side b = A x is exact, so the solution must come back as x to rounding;
// the solve that clears must leave every element zero, and the same load
// again, factored in the kept order (compiled from the lists, fetched ahead
// as well), must give x once more. 9999 lines are not a multiple of
// sixteen: the last group of lists is a short one.
TEST(Solve, LargeGridGivesItsKnownAnswerThroughTheElementLists)
{
    const int width = 101, height = 99, n = width * height;
    auto node = [&](int x, int y) { return y * width + x + 1; };
    auto answer = [](int i) { return Complex((i * 37) % 11 - 5, (i * 13) % 5 - 2); };
    for (bool complex : {false, true})
        for (bool clear : {false, true}) {
            int status;
            SparseMatrix *matrix = spCreate(n, complex, &status);
            ASSERT_EQ(status, spOKAY);
            std::vector<Complex> b(n + 1, 0.0);
            std::vector<std::pair<SparseElement *, Complex>> load;
            auto put = [&](SparseElement *e, Complex value) {
                e->Real += value.real();
                if (complex)
                    e->Imag += value.imag();
            };
            auto stamp = [&](int row, int col, Complex value) {
                SparseElement *e = spGetElement(matrix, row, col);
                put(e, value);
                load.push_back({e, value});
                Complex x = answer(col);
                b[row] += complex ? value * x : Complex(value.real() * x.real(), 0.0);
            };
            auto couple = [&](int a, int c, double g) {
                stamp(a, a, g);
                stamp(c, c, g);
                stamp(a, c, -g);
                stamp(c, a, -g);
            };
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    int i = node(x, y);
                    stamp(i, i, Complex(1.0, 1.0 + (i % 2)));
                    if (x + 1 < width)
                        couple(i, node(x + 1, y), 1 + (i % 3));
                    if (y + 1 < height)
                        couple(i, node(x, y + 1), 1 + (i + 1) % 3);
                }
            ASSERT_GT(spElementCount(matrix), 1 << 15);
            ASSERT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0.0, 1), spSMALL_PIVOT);
            ASSERT_EQ(matrix->FactorsInElements, 1);
            std::vector<double> rhs(complex ? 2 * n + 2 : n + 1), solution(rhs.size());
            for (int i = 1; i <= n; i++) {
                if (complex) {
                    rhs[2 * i] = b[i].real();
                    rhs[2 * i + 1] = b[i].imag();
                } else {
                    rhs[i] = b[i].real();
                }
            }
            auto expect_answer = [&](const char *what) {
                for (int i = 1; i <= n; i++) {
                    Complex x = answer(i);
                    Complex got = complex ? Complex(solution[2 * i], solution[2 * i + 1]) : Complex(solution[i], 0.0);
                    if (!complex)
                        x = x.real();
                    ASSERT_NEAR(std::abs(got - x), 0.0, 1e-9) << what << ", line " << i;
                }
            };
            if (clear)
                EXPECT_EQ(spSolveAndClearMatrix(matrix, rhs.data(), solution.data()), spOKAY);
            else
                spSolve(matrix, rhs.data(), solution.data());
            expect_answer("first solve");
            if (clear) {
                for (int col = 1; col <= n; col++)
                    for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
                        ASSERT_TRUE(e->Real == 0.0 && e->Imag == 0.0) << e->Row << "," << col;
                for (auto &[e, value] : load)
                    put(e, value);
                ASSERT_EQ(spFactor(matrix), spOKAY);
                ASSERT_EQ(matrix->FactorsInElements, 0);
                spSolve(matrix, rhs.data(), solution.data());
                expect_answer("kept order");
            }
            spDestroy(matrix);
        }
}

TEST(Solve, ZeroRightHandSideGivesZeroSolution)
{
    DenseMatrix dense = random_sparse(20, 0.1, false, 2);
    int status;
    SparseMatrix *matrix = spCreate(20, 0, &status);
    load_values(stamp_structure(matrix, dense), dense);
    spFactor(matrix);
    std::vector<double> b(21, 0.0), x(21, 1.0);
    spSolve(matrix, b.data(), x.data());
    for (int i = 1; i <= 20; i++)
        EXPECT_EQ(x[i], 0.0);
    spDestroy(matrix);
}

TEST(Solve, UnfactoredMatrixIsRefusedWithoutTouchingTheSolution)
{
    SparseMatrix *matrix = diagonal_matrix({2, 3});
    double b[3] = {0, 1, 1}, x[3] = {0, 7, 7};
    spSolve(matrix, b, x);
    EXPECT_EQ(x[1], 7);
    EXPECT_EQ(spError(matrix), spPANIC);
    spDestroy(matrix);
}

} // namespace

namespace {

// After ordering every element sits in the row list of its row and the column
// list of its column, both sorted, and DiagElems points at the diagonals: the
// exchanges kept the structure whole.
void expect_structure_whole(SparseMatrix *matrix)
{
    int in_columns = 0, in_rows = 0;
    for (int col = 1; col <= matrix->Size; col++) {
        int previous = 0;
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext, in_columns++) {
            EXPECT_GT(e->Row, previous);
            EXPECT_EQ(e->Col, col);
            previous = e->Row;
            if (e->Row == col) {
                EXPECT_EQ(matrix->DiagElems[col], e);
            }
        }
    }
    for (int row = 1; row <= matrix->Size; row++) {
        int previous = 0;
        for (SparseElement *e = matrix->RowHeads[row]; e; e = e->RowNext, in_rows++) {
            EXPECT_GT(e->Col, previous);
            EXPECT_EQ(e->Row, row);
            previous = e->Col;
        }
    }
    EXPECT_EQ(in_columns, spElementCount(matrix));
    EXPECT_EQ(in_rows, spElementCount(matrix));
    for (int i = 1; i <= matrix->Size; i++) {
        EXPECT_EQ(matrix->ExtToIntRow[matrix->IntToExtRow[i]], i);
        EXPECT_EQ(matrix->ExtToIntCol[matrix->IntToExtCol[i]], i);
    }
}

TEST(Ordering, ExchangesKeepEveryListSortedAndLinked)
{
    for (bool complex : {false, true})
        for (unsigned seed : {1u, 2u, 3u}) {
            DenseMatrix dense = random_sparse(80, 0.05, complex, seed);
            int status;
            SparseMatrix *matrix = spCreate(80, complex, &status);
            load_values(stamp_structure(matrix, dense), dense);
            // Entire-matrix pivoting exchanges rows and columns separately.
            ASSERT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0, seed != 1), 2);
            expect_structure_whole(matrix);
            spDestroy(matrix);
        }
}

// A position handed out after ordering may be a fill-in that the caller then
// loads; the compiled refactorisation must read it like the element path.
TEST(Refactor, LoadedFillinIsReadByTheCompiledPath)
{
    DenseMatrix dense = random_sparse(50, 0.06, false, 31);
    CompiledAndPlain pair(dense, false);
    SparseMatrix *compiled = pair.compiled, *plain = pair.plain;
    ASSERT_LE(pair.compiled_order, 2);
    ASSERT_LE(pair.plain_order, 2);
    // Find an external position that only a fill-in occupies.
    int fill_row = 0, fill_col = 0;
    for (int i = 1; i <= 50 && !fill_row; i++)
        for (int j = 1; j <= 50 && !fill_row; j++)
            if (dense.at(i, j) == 0.0) {
                int r = compiled->ExtToIntRow[i], c = compiled->ExtToIntCol[j];
                for (SparseElement *e = compiled->ColHeads[c]; e; e = e->ColNext)
                    if (e->Row == r) {
                        fill_row = i;
                        fill_col = j;
                    }
            }
    ASSERT_NE(fill_row, 0);
    int count = spElementCount(compiled);
    SparseElement *fill_compiled = spGetElement(compiled, fill_row, fill_col);
    SparseElement *fill_plain = spGetElement(plain, fill_row, fill_col);
    EXPECT_EQ(spElementCount(compiled), count);
    EXPECT_EQ(compiled->NeedsReorder, 0);
    pair.reload(dense);
    fill_compiled->Real = 0.25;
    fill_plain->Real = 0.25;
    ASSERT_EQ(spFactor(compiled), 0);
    ASSERT_EQ(spFactor(plain), 0);
    std::vector<double> b(51), x(51), y(51);
    for (int i = 1; i <= 50; i++)
        b[i] = std::cos(i);
    spSolve(compiled, b.data(), x.data());
    spSolve(plain, b.data(), y.data());
    EXPECT_EQ(x, y);
    dense.at(fill_row, fill_col) = 0.25;
    std::vector<Complex> xc(x.begin(), x.end()), bc(b.begin(), b.end());
    EXPECT_LT(relative_residual(dense, xc, bc), 1e-12);
}

} // namespace

namespace {

// An ordering in the kept order writes factors into every element, fill-ins
// included; the next clear must zero them all before the compiled
// refactorisation trusts them to hold 0.
TEST(Refactor, ClearAfterAnOrderingZeroesTheFillinsAgain)
{
    DenseMatrix dense = random_sparse(60, 0.06, false, 41);
    int status;
    SparseMatrix *matrix = spCreate(60, 0, &status);
    auto elements = stamp_structure(matrix, dense);
    load_values(elements, dense);
    ASSERT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 2);
    for (int round = 0; round < 3; round++) {
        spClear(matrix);
        for (int col = 1; col <= matrix->Size; col++)
            for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
                ASSERT_EQ(e->Real, 0.0);
        revalue(dense, false, 50 + round);
        load_values(elements, dense);
        int code = round == 1 ? spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1) : spFactor(matrix);
        ASSERT_EQ(code, 0);
        std::vector<Complex> rhs(61, 1.0);
        auto x = sparse_solve(matrix, rhs);
        EXPECT_LT(relative_residual(dense, x, rhs), 1e-12) << "round " << round;
    }
    spDestroy(matrix);
}

} // namespace

namespace {

// A grid of conductances with a voltage source: its branch row and column
// hold ones and no diagonal, as modified nodal analysis stamps them. Unknown
// side*side+1 is the branch current of the source at the grid's centre.
DenseMatrix grid_with_source(int side, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> spread(0.5, 2.0);
    int nodes = side * side;
    DenseMatrix dense = make_dense(nodes + 1);
    auto conductance = [&](int a, int b, double g) {
        dense.at(a, a) += g;
        if (b == 0)
            return;
        dense.at(b, b) += g;
        dense.at(a, b) -= g;
        dense.at(b, a) -= g;
    };
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int node = y * side + x + 1;
            if (x + 1 < side)
                conductance(node, node + 1, spread(generator));
            if (y + 1 < side)
                conductance(node, node + side, spread(generator));
        }
    conductance(1, 0, 1.0);
    int centre = (side / 2) * side + side / 2 + 1;
    dense.at(centre, nodes + 1) = dense.at(nodes + 1, centre) = 1.0;
    return dense;
}

// Orders one matrix with lists kept sorted throughout (the reference) and one
// with sorting deferred to the end, then checks that both chose the same
// pivots, created the same fill-ins in the same order and computed the same
// factors bit for bit.
struct OrderingCase {
    const char *name;
    DenseMatrix dense;
    bool complex;
    int diag_pivoting;
    bool with_rhs;
    double abs_threshold = 0.0;
};

void expect_same_fillin_order(SparseMatrix *matrix, SparseMatrix *reference)
{
    int left = spFillinCount(reference);
    FillinBlock *block = matrix->FirstFillinBlock, *expected = reference->FirstFillinBlock;
    for (; left > 0 && block && expected; block = block->Next, expected = expected->Next) {
        ASSERT_EQ(block->Count, expected->Count);
        for (int k = 0; k < block->Count && k < left; k++) {
            EXPECT_EQ(block->Elements[k].Row, expected->Elements[k].Row);
            EXPECT_EQ(block->Elements[k].Col, expected->Elements[k].Col);
        }
        left -= block->Count;
    }
    EXPECT_LE(left, 0);
}

void keep_lists_sorted(SparseMatrix *reference) { reference->SortEliminatedAtEachExchange = 1; }

using ElementHook = std::function<void(SparseMatrix *, const std::vector<SparseElement *> &)>;

// Orders c.dense once as `make_reference` sets the matrix up and once as
// spCreate leaves it; `before` and `after`, when given, see the second matrix
// and its stamped elements before and after its ordering.
void expect_same_ordering(const OrderingCase &c, void (*make_reference)(SparseMatrix *) = keep_lists_sorted,
                          const ElementHook &before = {}, const ElementHook &after = {})
{
    int n = c.dense.n, status;
    SparseMatrix *reference = spCreate(n, c.complex, &status);
    SparseMatrix *deferred = spCreate(n, c.complex, &status);
    make_reference(reference);
    auto reference_elements = stamp_structure(reference, c.dense);
    auto deferred_elements = stamp_structure(deferred, c.dense);
    load_values(reference_elements, c.dense);
    load_values(deferred_elements, c.dense);
    if (before)
        before(deferred, deferred_elements);
    // Every third row weighted by a nonzero right-hand side.
    std::vector<double> rhs(c.complex ? 2 * (n + 1) : n + 1, 0.0);
    for (int i = 1; i <= n; i += 3)
        rhs[c.complex ? 2 * i : i] = 1.0;
    double *weights = c.with_rhs ? rhs.data() : nullptr;
    int code = spOrderAndFactor(reference, weights, 1e-3, c.abs_threshold, c.diag_pivoting);
    EXPECT_EQ(spOrderAndFactor(deferred, weights, 1e-3, c.abs_threshold, c.diag_pivoting), code);
    EXPECT_EQ(spFillinCount(deferred), spFillinCount(reference));
    EXPECT_EQ(deferred->InterchangesOdd, reference->InterchangesOdd);
    for (int i = 1; i <= n; i++) {
        EXPECT_EQ(deferred->IntToExtRow[i], reference->IntToExtRow[i]);
        EXPECT_EQ(deferred->IntToExtCol[i], reference->IntToExtCol[i]);
    }
    expect_same_fillin_order(deferred, reference);
    expect_same_element_values(deferred_elements, reference_elements);
    expect_structure_whole(deferred);
    if (after)
        after(deferred, deferred_elements);
    spDestroy(reference);
    spDestroy(deferred);
}

TEST(Ordering, DeferredSortingGivesTheSamePivotsFillinsAndFactors)
{
    std::vector<OrderingCase> cases;
    for (bool complex : {false, true})
        for (int diag : {0, 1})
            for (unsigned seed : {5u, 6u})
                cases.push_back({"random", random_sparse(90, 0.05, complex, seed), complex, diag, seed == 6});
    for (int diag : {0, 1})
        for (bool with_rhs : {false, true})
            cases.push_back({"grid", grid_with_source(12, 7), false, diag, with_rhs});
    cases.push_back({"complex grid", grid_with_source(9, 8), true, 1, false});
    for (const OrderingCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (c.complex ? " complex" : " real") << " diag "
                                          << c.diag_pivoting << (c.with_rhs ? " rhs" : ""));
        expect_same_ordering(c);
    }
}

// The ordering that defers sorting keeps its back links in the fields of the
// block matrices and the index frame. A plain matrix gets them back unused
// (no table, bandwidth -1, no frame number); a matrix whose elements carry
// bandwidth marks or frame numbers (as harmonic balance leaves them before it
// makes its blocks) keeps them, and still gets the pivots, fill-ins and
// factors of the sorted reference.
TEST(Ordering, FieldsLentToTheDeferredOrderingComeBack)
{
    // Every fifth element marked for a full block, every seventh numbered.
    auto mark = [](SparseMatrix *, const std::vector<SparseElement *> &elements) {
        for (size_t k = 0; k < elements.size(); k++)
            if (elements[k]) {
                if (k % 5 == 0)
                    elements[k]->Bandwidth = -2;
                if (k % 7 == 0)
                    elements[k]->FrameNumber = static_cast<int>(k);
            }
    };
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "plain");
        auto check = [marked](SparseMatrix *matrix, const std::vector<SparseElement *> &elements) {
            ASSERT_GT(spFillinCount(matrix), 0);
            for (size_t k = 0; k < elements.size(); k++)
                if (SparseElement *e = elements[k]) {
                    EXPECT_EQ(e->ConversionMatrix, nullptr);
                    EXPECT_EQ(e->Bandwidth, marked && k % 5 == 0 ? -2 : -1);
                    EXPECT_EQ(e->FrameNumber, marked && k % 7 == 0 ? static_cast<int>(k) : -1);
                }
            int left = spFillinCount(matrix);
            for (FillinBlock *block = matrix->FirstFillinBlock; block && left > 0; block = block->Next)
                for (int k = 0; k < block->Count && left > 0; k++, left--) {
                    EXPECT_EQ(block->Elements[k].ConversionMatrix, nullptr);
                    EXPECT_EQ(block->Elements[k].Bandwidth, -1);
                    EXPECT_EQ(block->Elements[k].FrameNumber, -1);
                }
        };
        expect_same_ordering({"grid", grid_with_source(10, 3), false, 1, false}, keep_lists_sorted,
                             marked ? ElementHook(mark) : ElementHook(), check);
    }
}

// A chain in which each unknown is driven by the one before it (lower
// bidiagonal), every third also by the one after it; every seventh diagonal
// is too small beside the element below it, so singletons get refused.
DenseMatrix driven_chain(int n)
{
    DenseMatrix dense = make_dense(n);
    for (int i = 1; i <= n; i++) {
        dense.at(i, i) = i % 7 == 0 ? 1e-5 : 1.0 + 0.001 * i;
        if (i > 1)
            dense.at(i, i - 1) = 2.0;
        if (i % 3 == 0 && i < n)
            dense.at(i, i + 1) = 0.5;
    }
    return dense;
}

// Hub 1 coupled to every other unknown in its row but only to the even ones
// in its column: the odd rows start as singletons; every fifth diagonal is
// tiny.
DenseMatrix lopsided_arrow(int n)
{
    DenseMatrix dense = make_dense(n);
    dense.at(1, 1) = 1.0;
    for (int j = 2; j <= n; j++) {
        dense.at(1, j) = 1.0;
        if (j % 2 == 0)
            dense.at(j, 1) = -1.0;
        dense.at(j, j) = j % 5 == 0 ? 1e-6 : 3.0;
    }
    return dense;
}

void scan_for_singletons(SparseMatrix *reference) { reference->ScanForSingletons = 1; }

// Many more lines than the sixteen the deferred ordering's final sort walks
// at a time, and lines longer than its first buffers: a 30 x 30 grid, whose late
// pivots have fronts of many dozen elements, and an arrow whose hub row spans
// every column. The deferred ordering must end with the reference's pivots,
// fill-ins, factors and sorted lists.
TEST(Ordering, DeferredSortingResortsLongLinesLikeTheSortedOrdering)
{
    std::vector<OrderingCase> cases;
    cases.push_back({"wide grid", grid_with_source(30, 9), false, 1, false});
    cases.push_back({"wide grid", grid_with_source(30, 9), false, 0, true});
    for (int diag : {0, 1})
        cases.push_back({"arrow", lopsided_arrow(300), false, diag, true});
    for (const OrderingCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " diag " << c.diag_pivoting);
        expect_same_ordering(c);
    }
}

// The singleton search through the index of zero products must visit the
// positions the plain scan of all products visits, in the same order: same
// pivots, fill-ins and factors. The sizes pass 64 positions, so the index
// has a level of words above its bits.
TEST(Ordering, SingletonIndexGivesThePivotsOfTheFullScan)
{
    std::vector<OrderingCase> cases;
    for (int diag : {0, 1})
        for (bool with_rhs : {false, true}) {
            cases.push_back({"chain", driven_chain(1500), false, diag, with_rhs});
            cases.push_back({"arrow", lopsided_arrow(700), false, diag, with_rhs});
        }
    for (bool complex : {false, true})
        for (int diag : {0, 1})
            cases.push_back({"random", random_sparse(300, 0.01, complex, 11), complex, diag, true});
    cases.push_back({"grid", grid_with_source(12, 7), false, 1, false});
    for (const OrderingCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (c.complex ? " complex" : " real") << " diag "
                                          << c.diag_pivoting << (c.with_rhs ? " rhs" : ""));
        expect_same_ordering(c, scan_for_singletons);
    }
}

// Odd unknowns have no diagonal and one neighbour on each side in their row
// and column (product 1); even unknowns have a dominant diagonal and product
// 4. The quick diagonal search passes over every odd one before it reaches
// an even one, far more than the tree search sets aside before it hands the
// step to the scan.
DenseMatrix hollow_diagonals(int n)
{
    DenseMatrix dense = make_dense(n);
    for (int i = 1; i <= n; i++) {
        if (i % 2 == 0)
            dense.at(i, i) = 4.0 + 0.01 * i;
        if (i > 1)
            dense.at(i, i - 1) = -1.0;
        if (i < n)
            dense.at(i, i + 1) = i % 2 ? -1.5 : -1.0;
    }
    return dense;
}

// Each row of blocks a 5-point grid and an arrow of leaves hanging on a hub
// that every block shares: many equal products at every step (the ties of
// the search), product-1 leaves whose pairs are larger than their diagonal
// (not taken at once) and others that are taken at once.
DenseMatrix grid_and_leaves(int side, int leaves)
{
    DenseMatrix grid = grid_with_source(side, 3);
    int n = grid.n + leaves + 1, hub = grid.n + 1;
    DenseMatrix dense = make_dense(n);
    for (int i = 1; i <= grid.n; i++)
        for (int j = 1; j <= grid.n; j++)
            dense.at(i, j) = grid.at(i, j);
    dense.at(hub, hub) = 50.0;
    dense.at(hub, 1) = dense.at(1, hub) = -0.5;
    for (int k = 1; k <= leaves; k++) {
        int leaf = hub + k;
        double coupling = k % 3 == 0 ? 8.0 : 1.0;
        dense.at(leaf, leaf) = 2.0 + 0.001 * k;
        dense.at(leaf, hub) = dense.at(hub, leaf) = -coupling;
    }
    return dense;
}

void scan_diagonal_products(SparseMatrix *reference) { reference->ScanDiagonalProducts = 1; }

// The summary levels over the products answer as a plain look at every
// position does, on sizes of one to three levels, for ranges that start and
// end inside runs, on run edges and at the ends. As in an ordering, the start
// of the range only moves right, the products of the positions from it on
// change and are reported, those left of it change unreported. Wide values
// make the minima of long runs still change; narrow ones make the least
// value held by many positions, of which the last must be found.
TEST(Ordering, ProductTreeAnswersAsALookAtEveryPosition)
{
    for (int widest : {20000, 3})
        for (int size : {1, 15, 16, 17, 300, 5000}) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " values to " << widest);
            std::mt19937 generator(static_cast<unsigned>(size + widest));
            std::uniform_int_distribution<int> small(-1, widest), position(0, size);
            std::vector<int> products(size + 2);
            for (int &p : products)
                p = small(generator);
            products[size / 2] = INT_MAX;
            ProductTree *tree = spcCreateProductTree(products.data(), size);
            ASSERT_NE(tree, nullptr);
            constexpr int ROUNDS = 600;
            for (int round = 0; round < ROUNDS; round++) {
                int low = static_cast<int>(static_cast<long>(round) * (size + 1) / ROUNDS);
                int high = round % 3 ? size : std::max(low, position(generator));
                for (int k = 0; k < 3; k++) {
                    int changed = position(generator);
                    products[changed] = small(generator);
                    if (changed >= low)
                        spcProductChanged(tree, changed);
                }
                int bound = small(generator);
                int least = INT_MAX, last = -1, last_of_least = -1;
                for (int i = low; i <= high; i++) {
                    if (products[i] <= least && products[i] != INT_MAX)
                        last_of_least = i;
                    least = std::min(least, products[i]);
                    if (products[i] <= bound)
                        last = i;
                }
                int found_least = 0;
                EXPECT_EQ(spcLastOfLeast(tree, low, high, &found_least), last_of_least) << low << ".." << high;
                EXPECT_EQ(found_least, least) << low << ".." << high;
                EXPECT_EQ(spcLastAtMost(tree, low, high, bound), last) << low << ".." << high << " bound " << bound;
            }
            spcDestroyProductTree(tree);
        }
}

// The quick diagonal search through the product tree must choose what the
// scan of every product chooses, ties and the product-1 shortcut included:
// same pivots, interchanges, fill-ins and factors bit for bit. Among the
// cases: missing diagonals (the branch of a source, the hollow chain),
// diagonals under the absolute threshold, and singletons refused for their
// size beside the entries under them.
TEST(Ordering, DiagonalTreeGivesThePivotsOfTheFullScan)
{
    std::vector<OrderingCase> cases;
    for (bool with_rhs : {false, true}) {
        cases.push_back({"chain", driven_chain(1500), false, 1, with_rhs});
        cases.push_back({"arrow", lopsided_arrow(700), false, 1, with_rhs});
        cases.push_back({"grid and leaves", grid_and_leaves(15, 200), false, 1, with_rhs});
    }
    for (bool complex : {false, true})
        for (unsigned seed : {11u, 12u})
            cases.push_back({"random", random_sparse(400, 0.008, complex, seed), complex, 1, seed == 12});
    cases.push_back({"random, absolute threshold", random_sparse(400, 0.008, false, 13), false, 1, false, 0.5});
    cases.push_back({"grid", grid_with_source(20, 7), false, 1, false});
    cases.push_back({"complex grid", grid_with_source(12, 8), true, 1, true});
    cases.push_back({"hollow diagonals", hollow_diagonals(301), false, 1, false});
    for (const OrderingCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << (c.complex ? " complex" : " real")
                                          << (c.with_rhs ? " rhs" : ""));
        expect_same_ordering(c, scan_diagonal_products);
    }
}

// Small matrices whose pivot order is worked out by hand.
struct HandOrdering {
    const char *name;
    int size;
    std::vector<std::tuple<int, int, double>> entries;
    std::vector<int> pivots; // external number of each step's row and column
};

class PivotOrder : public ::testing::TestWithParam<HandOrdering> {};

TEST_P(PivotOrder, FollowsTheMarkowitzSearch)
{
    const HandOrdering &c = GetParam();
    int status;
    SparseMatrix *matrix = spCreate(c.size, 0, &status);
    for (auto [row, col, value] : c.entries)
        spGetElement(matrix, row, col)->Real = value;
    ASSERT_EQ(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 0);
    for (int i = 1; i <= c.size; i++) {
        EXPECT_EQ(matrix->IntToExtRow[i], c.pivots[i - 1]) << "step " << i;
        EXPECT_EQ(matrix->IntToExtCol[i], c.pivots[i - 1]) << "step " << i;
    }
    EXPECT_EQ(spFillinCount(matrix), 0);
    EXPECT_EQ(spElementCount(matrix), static_cast<int>(c.entries.size()));
    expect_structure_whole(matrix);
    spDestroy(matrix);
}

INSTANTIATE_TEST_SUITE_P(
    Hand, PivotOrder,
    ::testing::Values(
        // An arrowhead, hub 1 and leaves 2..5 with dominant diagonals. The hub
        // first would fill the 4 x 4 block below it; a leaf has product 1 x 1
        // and a symmetric pair no larger than its diagonal, so the diagonal
        // search, which looks at the step first and then from the last
        // unknown down, takes leaf 5 at once. Its exchange puts the hub at 5;
        // leaves 2, 3, 4 are then each met first, and the hub goes last.
        HandOrdering{"arrowhead",
                     5,
                     {{1, 1, 10}, {1, 2, -1}, {2, 1, -1}, {2, 2, 2}, {1, 3, -1}, {3, 1, -1}, {3, 3, 2},
                      {1, 4, -1}, {4, 1, -1}, {4, 4, 2}, {1, 5, -1}, {5, 1, -1}, {5, 5, 2}},
                     {5, 2, 3, 4, 1}},
        // Step 1: diagonal 2 (product 0 x 1) is no singleton pivot, 1e-4 being
        // under 1e-3 x 1000 in its column. The search meets 1 (product 2), then
        // 5 (product 1), whose pair (5,4), (4,5) lies before the diagonal in
        // both lists and is no larger: 5 is taken at once, although 4 (also
        // product 1) would win a tie on its column ratio 1/10 against 1/2.
        // Step 2: 4 has become a singleton and is taken. Step 3: 3 (product 1,
        // pair with 1 after it) is taken at once. Step 4: 2 is still dominated
        // by the 1000 in row 1, but 1 is now a singleton; 2 comes last.
        HandOrdering{"pair before the diagonal",
                     5,
                     {{1, 1, 3}, {1, 2, 1000}, {1, 3, 1}, {2, 2, 1e-4}, {3, 1, 1}, {3, 3, 4}, {4, 4, 10},
                      {4, 5, 1}, {5, 4, 1}, {5, 5, 2}},
                     {5, 4, 3, 1, 2}}),
    [](const ::testing::TestParamInfo<HandOrdering> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

} // namespace

namespace {

// After spOrderAndFactor in the kept order, the two matrices of a pair (the
// plain one on its element lists) must agree in everything a caller can see:
// status, singular place, pivot order, fill-ins, element values and solutions.
void expect_same_outcome(CompiledAndPlain &pair, int compiled_status, int plain_status, const char *label)
{
    SparseMatrix *compiled = pair.compiled, *plain = pair.plain;
    SCOPED_TRACE(label);
    EXPECT_EQ(compiled_status, plain_status);
    EXPECT_EQ(compiled->SingularAtRow, plain->SingularAtRow);
    EXPECT_EQ(compiled->SingularAtCol, plain->SingularAtCol);
    EXPECT_EQ(compiled->IsFactored, plain->IsFactored);
    EXPECT_EQ(spFillinCount(compiled), spFillinCount(plain));
    EXPECT_EQ(spElementCount(compiled), spElementCount(plain));
    int size = plain->Size;
    EXPECT_EQ(0, std::memcmp(compiled->IntToExtRow, plain->IntToExtRow, (size + 1) * sizeof(int)));
    EXPECT_EQ(0, std::memcmp(compiled->IntToExtCol, plain->IntToExtCol, (size + 1) * sizeof(int)));
    if (plain->IsFactored) {
        auto rhs = random_rhs(size, plain->IsComplex, 9);
        auto a = sparse_solve(compiled, rhs), b = sparse_solve(plain, rhs);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)));
    }
    spcFactorsToElements(compiled);
    expect_same_element_values(pair.compiled_elements, pair.plain_elements);
    // Fill-ins included (those of the compiled matrix freed after its compile
    // and made again): every column the same rows in the same order and values.
    for (int k = 1; k <= size; k++) {
        const SparseElement *a = compiled->ColHeads[k], *b = plain->ColHeads[k];
        for (; a && b; a = a->ColNext, b = b->ColNext) {
            ASSERT_EQ(a->Row, b->Row) << "column " << k;
            EXPECT_EQ(0, std::memcmp(&a->Real, &b->Real, sizeof a->Real));
            EXPECT_EQ(0, std::memcmp(&a->Imag, &b->Imag, sizeof a->Imag));
        }
        EXPECT_TRUE(!a && !b) << "column " << k;
    }
}

// Newton iterations after the first ordering call spOrderAndFactor with the
// same structure. The kept order runs on the compiled arrays; a pivot that
// fails the relative threshold test hands the matrix back to the ordering
// from that step, exactly as the element-list elimination does.
//
// A failing pivot is made on purpose: after factoring, the diagonal of step k
// holds 1/p with p = a_kk - s, s being what steps 1..k-1 subtract from a_kk.
// Loading a_kk - p instead leaves a reduced pivot of s - s, zero up to
// rounding, far below 1e-3 times the entries under it. The seeds of the new
// values are ones whose 20 % changes keep every pivot of this matrix good.
TEST(Refactor, KeptOrderRunsCompiledAndReordersAsThePlainPath)
{
    struct Case {
        const char *label;
        bool complex;
        int failing_step; // 0: every kept pivot stays good
    };
    const Case cases[] = {
        {"real, kept pivots good", false, 0},     {"complex, kept pivots good", true, 0},
        {"real, first pivot fails", false, 1},    {"real, middle pivot fails", false, 40},
        {"complex, middle pivot fails", true, 40}, {"real, late pivot fails", false, 75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DenseMatrix dense = random_sparse(90, 0.05, c.complex, 123);
        CompiledAndPlain pair(dense, c.complex);
        SparseMatrix *compiled = pair.compiled, *plain = pair.plain;
        ASSERT_LE(pair.compiled_order, 2);
        ASSERT_EQ(pair.compiled_order, pair.plain_order);
        const DenseMatrix original = dense;
        revalue(dense, c.complex, 2);
        pair.reload(dense);
        if (c.failing_step) {
            // A step at or after the wanted one whose pivot is a loaded entry
            // (not a fill-in) with entries below it.
            int k = c.failing_step;
            while (!plain->DiagElems[k]->ColNext || dense.at(plain->IntToExtRow[k], plain->IntToExtCol[k]) == 0.0)
                k++;
            // The reduced pivot of this load, from a copy with the same history.
            CompiledAndPlain probe(original, c.complex);
            probe.reload(dense);
            ASSERT_EQ(spOrderAndFactor(probe.plain, nullptr, 1e-3, 0, 1), 0);
            ASSERT_EQ(0, std::memcmp(probe.plain->IntToExtRow, plain->IntToExtRow, (dense.n + 1) * sizeof(int)));
            ASSERT_EQ(0, std::memcmp(probe.plain->IntToExtCol, plain->IntToExtCol, (dense.n + 1) * sizeof(int)));
            SparseElement *d = probe.plain->DiagElems[k];
            Complex pivot = 1.0 / Complex(d->Real, d->Imag);
            dense.at(plain->IntToExtRow[k], plain->IntToExtCol[k]) -= pivot;
            pair.reload(dense);
        }
        int compiled_status = spOrderAndFactor(compiled, nullptr, 1e-3, 0, 1);
        int plain_status = spOrderAndFactor(plain, nullptr, 1e-3, 0, 1);
        // Factors left in the arrays: the compiled path served the whole call.
        EXPECT_EQ(compiled->FactorsInElements, c.failing_step ? 1 : 0);
        // Its compile freed the fill-in records; a failing pivot made them
        // again for the reordering.
        EXPECT_EQ(compiled->FillinsDetached, c.failing_step ? 0 : 1);
        EXPECT_EQ(plain->FactorsInElements, 1);
        expect_same_outcome(pair, compiled_status, plain_status, "second iteration");
        // The next iteration keeps the (possibly new) order on the compiled arrays.
        revalue(dense, c.complex, 14);
        pair.reload(dense);
        compiled_status = spOrderAndFactor(compiled, nullptr, 1e-3, 0, 1);
        plain_status = spOrderAndFactor(plain, nullptr, 1e-3, 0, 1);
        EXPECT_EQ(compiled->FactorsInElements, 0);
        expect_same_outcome(pair, compiled_status, plain_status, "third iteration");
    }
}

// A kept pivot that passes the relative test (nothing below it) but is too
// small to invert ends the call with the singular status at its step, the
// elements as the element-list elimination leaves them. Matrix [[2, 1], [0, p]]:
// step 2's pivot is p itself, p = 1e-310 is below 10 × the smallest normal.
TEST(Refactor, KeptOrderZeroPivotIsSingularAsOnThePlainPath)
{
    for (bool complex : {false, true}) {
        DenseMatrix dense = make_dense(2);
        dense.at(1, 1) = 2.0;
        dense.at(1, 2) = 1.0;
        dense.at(2, 2) = 3.0;
        CompiledAndPlain pair(dense, complex);
        ASSERT_EQ(pair.compiled_order, 0);
        dense.at(2, 2) = 1e-310;
        pair.reload(dense);
        int compiled_status = spOrderAndFactor(pair.compiled, nullptr, 1e-3, 0, 1);
        int plain_status = spOrderAndFactor(pair.plain, nullptr, 1e-3, 0, 1);
        EXPECT_EQ(compiled_status, spSINGULAR);
        EXPECT_EQ(pair.plain->SingularAtRow, 2);
        EXPECT_EQ(pair.plain->SingularAtCol, 2);
        expect_same_outcome(pair, compiled_status, plain_status, complex ? "complex" : "real");
    }
}

} // namespace

namespace {

// After a fill-in strip a new ordering takes fill-ins from the kept runs again,
// and may need fewer than before, leaving runs partly or wholly unused. The
// compiled arrays must still tell every loaded element from the fill-ins (a
// loaded element taken for a fill-in would lose its value on every load), so
// the refactorisation after such an ordering agrees bit for bit with the
// element path and solves the loaded matrix. The first ordering insists on
// pivots as large as any below them (relative threshold 1), which costs
// fill-ins; the second, after the strip, takes the usual 1e-3.
TEST(Refactor, FewerFillinsAfterAStripStillReadEveryLoadedElement)
{
    bool fewer_seen = false;
    for (unsigned seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        DenseMatrix dense = random_sparse(80, 0.05, false, 500 + seed);
        int status;
        SparseMatrix *compiled = spCreate(80, 0, &status), *plain = spCreate(80, 0, &status);
        plain->UseCompiledFactor = 0;
        auto compiled_elements = stamp_structure(compiled, dense), plain_elements = stamp_structure(plain, dense);
        auto reload = [&] {
            spClear(compiled);
            spClear(plain);
            load_values(compiled_elements, dense);
            load_values(plain_elements, dense);
        };
        reload();
        ASSERT_LE(spOrderAndFactor(compiled, nullptr, 1.0, 0, 1), 2);
        ASSERT_LE(spOrderAndFactor(plain, nullptr, 1.0, 0, 1), 2);
        int first_fillins = spFillinCount(compiled);
        reload();
        spStripFills(compiled);
        spStripFills(plain);
        int compiled_status = spOrderAndFactor(compiled, nullptr, 1e-3, 0, 1);
        ASSERT_LE(compiled_status, 2);
        ASSERT_EQ(compiled_status, spOrderAndFactor(plain, nullptr, 1e-3, 0, 1));
        fewer_seen = fewer_seen || spFillinCount(compiled) < first_fillins;
        revalue(dense, false, seed + 100);
        reload();
        ASSERT_EQ(spFactor(compiled), 0);
        ASSERT_EQ(spFactor(plain), 0);
        EXPECT_EQ(compiled->FactorsInElements, 0);
        auto rhs = random_rhs(80, false, seed);
        auto x = sparse_solve(compiled, rhs), y = sparse_solve(plain, rhs);
        EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(Complex)));
        // A dropped entry would leave a residual of the order of the entry.
        EXPECT_LT(relative_residual(dense, x, rhs), 1e-9);
        spDestroy(compiled);
        spDestroy(plain);
    }
    EXPECT_TRUE(fewer_seen) << "no seed gave fewer fill-ins after the strip";
}

} // namespace

namespace {

bool every_element_zero(SparseMatrix *matrix)
{
    for (int col = 1; col <= matrix->Size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            if (e->Real != 0.0 || e->Imag != 0.0)
                return false;
    return true;
}

std::vector<double> solve_vector(SparseMatrix *matrix, const std::vector<Complex> &rhs, bool and_clear)
{
    std::vector<double> b = packed(matrix->IsComplex, rhs), x(b.size(), 0.0);
    if (and_clear)
        spSolveAndClearMatrix(matrix, b.data(), x.data());
    else
        spSolve(matrix, b.data(), x.data());
    return x;
}

// The compiled refactorisation zeroes the elements while it gathers their
// values, so the clear before the next load has nothing left to do. Newton
// iterations (load, factor, solve and clear) and sweep points under the
// loads-follow-clears promise (clear, load, factor, solve) give the element
// path's solutions bit for bit, and the next load starts from zeros.
TEST(Refactor, GatherLeavesZerosForTheNextLoad)
{
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        DenseMatrix dense = random_sparse(90, 0.05, complex, 41);
        CompiledAndPlain pair(dense, complex);
        ASSERT_LE(pair.compiled_order, 2);
        ASSERT_LE(pair.plain_order, 2);
        auto rhs = random_rhs(90, complex, 9);
        pair.reload(dense);
        for (int round = 0; round < 3; round++) {
            ASSERT_EQ(spFactor(pair.compiled), spOKAY);
            ASSERT_EQ(spFactor(pair.plain), spOKAY);
            EXPECT_TRUE(every_element_zero(pair.compiled));
            auto a = solve_vector(pair.compiled, rhs, true);
            auto b = solve_vector(pair.plain, rhs, true);
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double))) << "Newton round " << round;
            EXPECT_TRUE(every_element_zero(pair.compiled));
            revalue(dense, complex, 60 + round);
            load_values(pair.compiled_elements, dense);
            load_values(pair.plain_elements, dense);
        }
        spSetLoadsFollowClears(pair.compiled, 1);
        for (int round = 0; round < 3; round++) {
            revalue(dense, complex, 80 + round);
            pair.reload(dense);
            ASSERT_EQ(spFactor(pair.compiled), spOKAY);
            ASSERT_EQ(spFactor(pair.plain), spOKAY);
            auto a = solve_vector(pair.compiled, rhs, false);
            auto b = solve_vector(pair.plain, rhs, false);
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double))) << "sweep round " << round;
        }
        spcFactorsToElements(pair.compiled);
        expect_same_element_values(pair.compiled_elements, pair.plain_elements);
    }
}

// Without the promise a clear zeroes every element again: a value written
// after the factorisation (by a caller that loads without clearing first)
// must not reach the next load.
TEST(Refactor, ClearWithoutThePromiseZeroesLateWrites)
{
    DenseMatrix dense = random_sparse(40, 0.08, false, 12);
    CompiledAndPlain pair(dense, false);
    ASSERT_LE(pair.compiled_order, 2);
    pair.reload(dense);
    ASSERT_EQ(spFactor(pair.compiled), spOKAY);
    SparseElement *late = pair.compiled->DiagElems[1];
    late->Real += 5.0;
    spClear(pair.compiled);
    EXPECT_EQ(late->Real, 0.0);
    EXPECT_TRUE(every_element_zero(pair.compiled));
}

// A refactorisation that meets a zero pivot leaves the elements as loaded, so
// the caller may reorder at once. [[a, 1], [1, 3]] is ordered on its diagonal
// with a = 2; loaded again with a = 0, the kept order has a zero first pivot.
// Reordered without a new load, it solves [[0, 1], [1, 3]] x = (1, 2):
// x2 = 1, x1 = 2 - 3 x2 = -1.
TEST(Refactor, FailedRefactorKeepsTheLoadForReordering)
{
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        DenseMatrix dense = make_dense(2);
        dense.at(1, 1) = 2.0;
        dense.at(1, 2) = 1.0;
        dense.at(2, 1) = 1.0;
        dense.at(2, 2) = 3.0;
        CompiledAndPlain pair(dense, complex);
        ASSERT_EQ(pair.compiled_order, 0);
        dense.at(1, 1) = 0.0;
        spClear(pair.compiled);
        load_values(pair.compiled_elements, dense);
        ASSERT_EQ(spFactor(pair.compiled), spSINGULAR);
        EXPECT_EQ(pair.compiled->DiagElems[1]->Real, 0.0);
        EXPECT_EQ(spGetElement(pair.compiled, 1, 2)->Real, 1.0);
        EXPECT_EQ(spGetElement(pair.compiled, 2, 1)->Real, 1.0);
        EXPECT_EQ(spGetElement(pair.compiled, 2, 2)->Real, 3.0);
        spStripFills(pair.compiled);
        ASSERT_EQ(spOrderAndFactor(pair.compiled, nullptr, 1e-3, 0, 1), spOKAY);
        auto x = solve_vector(pair.compiled, {0.0, 1.0, 2.0}, false);
        int step = complex ? 2 : 1;
        EXPECT_EQ(x[1 * step], -1.0);
        EXPECT_EQ(x[2 * step], 1.0);
        if (complex) {
            EXPECT_EQ(x[3], 0.0);
            EXPECT_EQ(x[5], 0.0);
        }
    }
}

} // namespace

namespace {

// A refactorisation asked for with the load of the factors already made, bit
// for bit, keeps those factors; the element-list matrix of the pair always
// factors and is the oracle for every solve.
struct KeptFactors : CompiledAndPlain {
    DenseMatrix dense;
    std::vector<Complex> rhs;
    KeptFactors(const DenseMatrix &start, bool complex)
        : CompiledAndPlain(start, complex), dense(start), rhs(random_rhs(start.n, complex, 9))
    {
    }
    // Both solves, plain and transposed, the same to the last bit.
    void expect_oracle_solves()
    {
        for (bool transposed : {false, true}) {
            auto a = sparse_solve(compiled, rhs, transposed);
            auto b = sparse_solve(plain, rhs, transposed);
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex))) << "transposed " << transposed;
        }
    }
    // Reloads `dense`, then `touch` may write elements of both matrices
    // directly, as a device's own pointer does.
    void reload_with(const std::function<void(std::vector<SparseElement *> &)> &touch = {})
    {
        reload(dense);
        if (touch) {
            touch(compiled_elements);
            touch(plain_elements);
        }
    }
    // Reloads and refactors both in the kept order (without a pivot test).
    void refactor_both(const std::function<void(std::vector<SparseElement *> &)> &touch = {})
    {
        reload_with(touch);
        EXPECT_EQ(spFactor(compiled), spOKAY);
        EXPECT_EQ(spFactor(plain), spOKAY);
    }
};

// The shapes: a ladder-like chain and a random matrix with heavy fill (the
// fill-in positions take part in the comparison).
DenseMatrix kept_shape(bool chain, bool complex)
{
    return chain ? chain_matrix(60, complex, 41) : random_sparse(40, 0.3, complex, 41);
}

TEST(KeptFactors, SameLoadKeepsTheFactorsAndSolvesToTheSameBits)
{
    for (bool chain : {true, false})
    for (bool complex : {false, true}) {
        SCOPED_TRACE(std::string(chain ? "chain " : "random ") + (complex ? "complex" : "real"));
        KeptFactors pair(kept_shape(chain, complex), complex);
        ASSERT_LE(pair.compiled_order, spSMALL_PIVOT);
        revalue(pair.dense, complex, 3);
        pair.reload_with();
        // The first refactorisation has nothing to compare with.
        ASSERT_EQ(spFactor(pair.compiled), spOKAY);
        ASSERT_EQ(spFactor(pair.plain), spOKAY);
        EXPECT_EQ(pair.compiled->RefactorsKept, 0);
        pair.expect_oracle_solves();
        // The same values again: kept, and the matrix is factored as after work.
        pair.refactor_both();
        EXPECT_EQ(pair.compiled->RefactorsKept, 1);
        EXPECT_EQ(pair.compiled->IsFactored, 1);
        EXPECT_EQ(pair.compiled->ErrorCode, spOKAY);
        pair.expect_oracle_solves();
        // A plain refactorisation tested no pivot: the kept order with its
        // threshold test works the same load once, and then keeps it.
        for (long kept : {1, 2}) {
            pair.reload_with();
            ASSERT_EQ(spOrderAndFactor(pair.compiled, nullptr, 1e-3, 0, 1), spOKAY);
            ASSERT_EQ(spOrderAndFactor(pair.plain, nullptr, 1e-3, 0, 1), spOKAY);
            EXPECT_EQ(pair.compiled->RefactorsKept, kept);
            pair.expect_oracle_solves();
        }
        // Another relative threshold is another test: worked again.
        pair.reload_with();
        ASSERT_EQ(spOrderAndFactor(pair.compiled, nullptr, 1e-2, 0, 1), spOKAY);
        ASSERT_EQ(spOrderAndFactor(pair.plain, nullptr, 1e-2, 0, 1), spOKAY);
        EXPECT_EQ(pair.compiled->RefactorsKept, 2);
        // A passed kept-order test serves the plain refactorisation too.
        pair.refactor_both();
        EXPECT_EQ(pair.compiled->RefactorsKept, 3);
        pair.expect_oracle_solves();
        // Real and complex use of one matrix never share their factors.
        if (complex) {
            pair.reload_with();
            pair.compiled->IsComplex = pair.plain->IsComplex = 0;
            ASSERT_EQ(spFactor(pair.compiled), spOKAY);
            ASSERT_EQ(spFactor(pair.plain), spOKAY);
            EXPECT_EQ(pair.compiled->RefactorsKept, 3);
            pair.expect_oracle_solves();
            pair.compiled->IsComplex = pair.plain->IsComplex = 1;
            pair.refactor_both();
            EXPECT_EQ(pair.compiled->RefactorsKept, 3);
            pair.expect_oracle_solves();
        }
    }
}

// Values that differ only in their bits are another load: one entry a unit
// in the last place away, a zero of the other sign (equal as values, the
// factors' zeros carry the sign), and a diagonal raised as a Gmin step does
// after the load. Each is factored again and solves as the oracle does.
TEST(KeptFactors, ChangedBitsFactorAgain)
{
    using Touch = std::function<void(std::vector<SparseElement *> &)>;
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        DenseMatrix start = chain_matrix(60, complex, 43);
        // An entry loaded as +0.0: the element exists, its value is zero.
        int zero_row = 10, zero_col = 11;
        size_t zero_at = static_cast<size_t>(zero_row - 1) * start.n + (zero_col - 1);
        KeptFactors pair(start, complex);
        ASSERT_EQ(pair.compiled_order, spOKAY);
        pair.dense.values[zero_at] = 0.0;
        auto a_last_bit = [&](std::vector<SparseElement *> &e) {
            SparseElement *x = e[static_cast<size_t>(29) * start.n + 30];
            x->Real = std::nextafter(x->Real, 2 * x->Real);
        };
        auto negative_zero = [&](std::vector<SparseElement *> &e) { e[zero_at]->Real = -0.0; };
        auto negative_zero_imaginary = [&](std::vector<SparseElement *> &e) { e[zero_at]->Imag = -0.0; };
        auto gmin = [&](std::vector<SparseElement *> &e) { e[static_cast<size_t>(44) * start.n + 44]->Real += 1e-12; };
        std::vector<Touch> touches = {a_last_bit, negative_zero, gmin};
        if (complex)
            touches.push_back(negative_zero_imaginary);
        for (const Touch &touch : touches) {
            pair.refactor_both();
            long kept = pair.compiled->RefactorsKept;
            pair.refactor_both(touch);
            EXPECT_EQ(pair.compiled->RefactorsKept, kept);
            pair.expect_oracle_solves();
            // The touched load is kept from now on: the same again is kept.
            pair.refactor_both(touch);
            EXPECT_EQ(pair.compiled->RefactorsKept, kept + 1);
            pair.expect_oracle_solves();
        }
    }
}

// A failed factorisation leaves nothing to keep: the load of the factors made
// before it is worked again, and a singular load reports the same row on
// every try.
TEST(KeptFactors, NothingKeptAcrossAFailure)
{
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        KeptFactors pair(chain_matrix(30, complex, 47), complex);
        ASSERT_EQ(pair.compiled_order, spOKAY);
        DenseMatrix good = pair.dense;
        pair.refactor_both();
        // Column 7 emptied: its pivot is zero however it is reduced.
        for (int i = 1; i <= pair.dense.n; i++)
            pair.dense.at(i, 7) = 0.0;
        for (int round = 0; round < 2; round++) {
            pair.reload_with();
            ASSERT_EQ(spFactor(pair.compiled), spSINGULAR);
            ASSERT_EQ(spFactor(pair.plain), spSINGULAR);
            int row = 0, col = 0, plain_row = 0, plain_col = 0;
            spWhereSingular(pair.compiled, &row, &col);
            spWhereSingular(pair.plain, &plain_row, &plain_col);
            EXPECT_EQ(row, plain_row);
            EXPECT_EQ(col, plain_col);
            EXPECT_EQ(pair.compiled->IsFactored, 0);
        }
        pair.dense = good;
        pair.refactor_both();
        EXPECT_EQ(pair.compiled->RefactorsKept, 0);
        pair.expect_oracle_solves();
    }
}

// A load that changes at every factorisation is not copied each time; once
// it settles it is kept again within as many factorisations as it changed
// in a row, and every solve on the way is the oracle's.
TEST(KeptFactors, ASettledLoadIsKeptAgainAfterARunOfChanges)
{
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        KeptFactors pair(chain_matrix(40, complex, 53), complex);
        ASSERT_EQ(pair.compiled_order, spOKAY);
        DenseMatrix start = pair.dense;
        const int changes = 20;
        for (int round = 0; round < changes; round++) {
            pair.dense = start;
            pair.dense.at(5, 5) += 0.01 * (round + 1);
            pair.refactor_both();
            pair.expect_oracle_solves();
        }
        EXPECT_EQ(pair.compiled->RefactorsKept, 0);
        for (int round = 0; round < 2 * changes; round++) {
            pair.refactor_both();
            pair.expect_oracle_solves();
        }
        EXPECT_GE(pair.compiled->RefactorsKept, changes);
    }
}

} // namespace
