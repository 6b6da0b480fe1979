// Harmonic-balance block matrices: block LU and solves against scalar
// complex solves per harmonic and against a dense solve of the expanded real
// system; dense block primitives; the smallest pivot.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "sparse/sparse_internal.h"
#include "sparse_test_support.h"
#include "utils/arrays.h"

namespace {

using cplx = std::complex<double>;

// A circuit record with a frequency list of `count` entries and its pool.
struct BlockCircuit : ::testing::Test {
    CircuitData *saved = nullptr;
    CircuitData *data = nullptr;
    ArrayMemoryManager *pool = nullptr;
    SparseMatrix *matrix = nullptr;
    std::vector<SpectralVector *> rhs, solution; // by external number, 0 unused
    // A second right-hand side and solution for a test that solves twice:
    // members, since the pool writes through each vector's owner when
    // TearDown destroys it.
    std::vector<SpectralVector *> rhs2, solution2;
    SparseMatrix *second = nullptr;

    void Start(int size, int count, bool smallSignal)
    {
        saved = gCircuit;
        data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
        data->MaxSpectralSize = 64;
        data->NumLargeSignalFreqs = data->NumFreqs = count;
        data->SmallSignalMode = smallSignal;
        data->NumSmallSignalFreqs = count;
        gCircuit = data;
        ASSERT_EQ(InitializeArrayMemoryManager(count, &pool), 0);
        ASSERT_NO_FATAL_FAILURE(MakeMatrix(size, &matrix, rhs, solution));
    }
    // A matrix of the size with a right-hand side and a solution from the pool.
    void MakeMatrix(int size, SparseMatrix **made, std::vector<SpectralVector *> &right,
                    std::vector<SpectralVector *> &left)
    {
        int status = 0;
        *made = spCreate(size, 0, &status);
        ASSERT_EQ(status, 0);
        right.assign(size + 1, nullptr);
        left.assign(size + 1, nullptr);
        for (int i = 1; i <= size; ++i) {
            ASSERT_EQ(GetSpectralVector(&right[i], pool), 0);
            ASSERT_EQ(GetSpectralVector(&left[i], pool), 0);
        }
    }
    // A second matrix of the size, with its right-hand side and solution.
    void StartSecond(int size) { MakeMatrix(size, &second, rhs2, solution2); }
    // The same drawn right-hand side in rhs and rhs2; gives back the expanded
    // real right-hand side.
    std::vector<cplx> DrawBothRhs(int size, int count, std::mt19937 &generator)
    {
        std::uniform_real_distribution<double> uniform(-0.3, 0.3);
        std::vector<cplx> b(2 * count * size + 1, 0.0);
        for (int i = 1; i <= size; ++i)
            for (int k = 0; k < count; ++k) {
                rhs[i][k] = rhs2[i][k] = {uniform(generator), uniform(generator)};
                b[2 * (count * (i - 1) + k) + 1] = rhs[i][k].Re;
                b[2 * (count * (i - 1) + k) + 2] = rhs[i][k].Im;
            }
        return b;
    }
    // solution2 holds the bits of solution and the expanded system's solution.
    void ExpectSecondSolvesAsFirst(const DenseMatrix &expanded, const std::vector<cplx> &b, int size, int count,
                                   int pass)
    {
        std::vector<cplx> x = lapack_solve(expanded, b);
        for (int i = 1; i <= size; ++i)
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(solution2[i][k].Re, solution[i][k].Re) << "pass " << pass << " node " << i;
                ASSERT_EQ(solution2[i][k].Im, solution[i][k].Im) << "pass " << pass << " node " << i;
                ASSERT_NEAR(solution2[i][k].Re, x[2 * (count * (i - 1) + k) + 1].real(), 1e-9);
                ASSERT_NEAR(solution2[i][k].Im, x[2 * (count * (i - 1) + k) + 2].real(), 1e-9);
            }
    }
    void TearDown() override
    {
        if (matrix)
            spDestroy(matrix);
        if (second)
            spDestroy(second);
        DestroySpectralArrays(pool);
        std::free(data);
        gCircuit = saved;
    }
};

void SetBlock(SparseElement *e, int r, int c, const double (&b)[4])
{
    double *target = e->ConversionMatrix[r].Row + 4 * c;
    for (int i = 0; i < 4; ++i)
        target[i] = b[i];
}

// Same-frequency admittances y_k: a complex scalar solve per harmonic, and at
// DC a real solve whose imaginary right-hand side passes through.
TEST_F(BlockCircuit, BandwidthOneEqualsOneScalarSolvePerHarmonic)
{
    const int size = 30, count = 5;
    ASSERT_NO_FATAL_FAILURE(Start(size, count, false));
    DenseMatrix base = random_sparse(size, 0.1, true, 7);
    // Strong diagonals keep every pivot on the diagonal, where the DC
    // imaginary convention puts its identity.
    for (int i = 1; i <= size; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= size; ++j)
            if (j != i)
                sum += std::abs(base.at(i, j));
        base.at(i, i) = cplx(2.0 * sum + 1.0, 0.5);
    }
    std::vector<SparseElement *> elements = stamp_structure(matrix, base);
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    auto harmonic = [&](int k) {
        DenseMatrix y = make_dense(size);
        for (size_t i = 0; i < base.values.size(); ++i)
            y.values[i] = k == 0 ? cplx(base.values[i].real(), 0.0)
                                 : cplx(base.values[i].real() * (1.0 + 0.1 * k), base.values[i].imag() * k);
        return y;
    };
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int pass = 0; pass < 2; ++pass) { // the second reuses the order
        spbClear(matrix);
        for (int k = 0; k < count; ++k) {
            DenseMatrix y = harmonic(k);
            for (size_t i = 0; i < elements.size(); ++i)
                if (elements[i]) {
                    cplx v = y.values[i] * (1.0 + 0.05 * pass);
                    SetBlock(elements[i], k, k, {v.real(), -v.imag(), v.imag(), v.real()});
                    elements[i]->Bandwidth = 1;
                }
        }
        for (int i = 1; i <= size; ++i)
            for (int k = 0; k < count; ++k)
                rhs[i][k] = {uniform(generator), uniform(generator)};
        ASSERT_EQ(spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
        EXPECT_EQ(matrix->BlockNeedsOrdering, 0);
        spbSolve(matrix, rhs.data(), solution.data());
        for (int k = 0; k < count; ++k) {
            DenseMatrix y = harmonic(k);
            for (auto &v : y.values)
                v *= 1.0 + 0.05 * pass;
            std::vector<cplx> b(size + 1, 0.0);
            for (int i = 1; i <= size; ++i)
                b[i] = k == 0 ? cplx(rhs[i][0].Re, 0.0) : cplx(rhs[i][k].Re, rhs[i][k].Im);
            std::vector<cplx> x = lapack_solve(y, b);
            for (int i = 1; i <= size; ++i) {
                ASSERT_NEAR(solution[i][k].Re, x[i].real(), 1e-10) << "harmonic " << k << " node " << i;
                double expectedIm = k == 0 ? rhs[i][0].Im : x[i].imag();
                ASSERT_NEAR(solution[i][k].Im, expectedIm, 1e-10) << "harmonic " << k << " node " << i;
            }
        }
    }
}

// Full conversion matrices on a pattern with missing diagonals (off-diagonal
// pivots and fill-ins), in small-signal mode where every sideband is an
// ordinary unknown: the block solve equals a dense solve of the expanded
// real system, and the transposed solve a dense solve of its transpose.
TEST_F(BlockCircuit, FullBlocksEqualTheExpandedRealSystemBothWays)
{
    const int size = 12, count = 4;
    ASSERT_NO_FATAL_FAILURE(Start(size, count, true));
    DenseMatrix pattern = random_sparse(size, 0.2, false, 11);
    std::vector<SparseElement *> elements = stamp_structure(matrix, pattern);
    for (SparseElement *e : elements)
        if (e)
            e->Bandwidth = -2; // asks spbCreate for full matrices
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    spbClear(matrix);
    const int unknowns = 2 * count * size;
    DenseMatrix expanded = make_dense(unknowns);
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    for (int i = 1; i <= size; ++i)
        for (int j = 1; j <= size; ++j) {
            SparseElement *e = elements[(i - 1) * size + (j - 1)];
            if (!e)
                continue;
            e->Bandwidth = count;
            double scale = pattern.at(i, j).real();
            for (int k = 0; k < count; ++k)
                for (int m = 0; m < count; ++m) {
                    double b[4];
                    for (double &v : b)
                        v = (k == m ? 1.0 : 0.3) * scale * (1.0 + uniform(generator));
                    if (k == m) { // a conductance-like diagonal block
                        b[1] = -0.2 * b[0];
                        b[2] = 0.2 * b[0];
                        b[3] = b[0];
                    }
                    SetBlock(e, k, m, {b[0], b[1], b[2], b[3]});
                    int row = 2 * (count * (i - 1) + k) + 1, col = 2 * (count * (j - 1) + m) + 1;
                    expanded.at(row, col) = b[0];
                    expanded.at(row, col + 1) = b[1];
                    expanded.at(row + 1, col) = b[2];
                    expanded.at(row + 1, col + 1) = b[3];
                }
        }
    for (int i = 1; i <= size; ++i)
        for (int k = 0; k < count; ++k)
            rhs[i][k] = {uniform(generator), uniform(generator)};
    ASSERT_EQ(spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
    EXPECT_GT(spFillinCount(matrix), 0);

    std::vector<cplx> b(unknowns + 1, 0.0);
    for (int i = 1; i <= size; ++i)
        for (int k = 0; k < count; ++k) {
            b[2 * (count * (i - 1) + k) + 1] = rhs[i][k].Re;
            b[2 * (count * (i - 1) + k) + 2] = rhs[i][k].Im;
        }
    auto check = [&](const std::vector<cplx> &x, const char *what) {
        for (int i = 1; i <= size; ++i)
            for (int k = 0; k < count; ++k) {
                ASSERT_NEAR(solution[i][k].Re, x[2 * (count * (i - 1) + k) + 1].real(), 1e-9) << what;
                ASSERT_NEAR(solution[i][k].Im, x[2 * (count * (i - 1) + k) + 2].real(), 1e-9) << what;
            }
    };
    spbSolve(matrix, rhs.data(), solution.data());
    ASSERT_NO_FATAL_FAILURE(check(lapack_solve(expanded, b), "plain"));

    DenseMatrix transposed = make_dense(unknowns);
    for (int r = 1; r <= unknowns; ++r)
        for (int c = 1; c <= unknowns; ++c)
            transposed.at(r, c) = expanded.at(c, r);
    spbSolveTransposed(matrix, rhs.data(), solution.data());
    ASSERT_NO_FATAL_FAILURE(check(lapack_solve(transposed, b), "transposed"));

    // Absent right-hand sides are zero spectra.
    std::vector<SpectralVector *> none(size + 1, nullptr);
    spbSolve(matrix, none.data(), solution.data());
    for (int i = 1; i <= size; ++i)
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(solution[i][k].Re, 0.0);
}

// Loads a matrix of full elements (full[p]: couplings between all
// frequencies) and reduced ones (same-frequency blocks only), the values
// scaled by the pattern and drawn from the generator, and gives back the
// expanded real system outside small-signal mode: without the DC imaginary
// entries the loads leave behind, with 1 on each DC imaginary diagonal.
DenseMatrix LoadMixedBlocks(const std::vector<SparseElement *> &elements, const std::vector<bool> &full,
                            DenseMatrix &pattern, int count, std::mt19937 &generator)
{
    const int size = pattern.n;
    DenseMatrix expanded = make_dense(2 * count * size);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    for (int i = 1; i <= size; ++i)
        for (int j = 1; j <= size; ++j) {
            size_t p = (i - 1) * size + (j - 1);
            SparseElement *e = elements[p];
            if (!e)
                continue;
            e->Bandwidth = full[p] ? count : 1;
            double scale = pattern.at(i, j).real();
            for (int k = 0; k < count; ++k)
                for (int m = 0; m < count; ++m) {
                    if (!full[p] && k != m)
                        continue;
                    double b[4];
                    for (double &v : b)
                        v = (k == m ? 1.0 : 0.3) * scale * (1.0 + uniform(generator));
                    if (k == m) {
                        b[1] = -0.2 * b[0];
                        b[2] = 0.2 * b[0];
                        b[3] = b[0];
                    }
                    SetBlock(e, k, m, {b[0], b[1], b[2], b[3]});
                    int row = 2 * (count * (i - 1) + k) + 1, col = 2 * (count * (j - 1) + m) + 1;
                    expanded.at(row, col) = b[0];
                    if (m > 0)
                        expanded.at(row, col + 1) = b[1];
                    if (k > 0)
                        expanded.at(row + 1, col) = b[2];
                    if (k > 0 && m > 0)
                        expanded.at(row + 1, col + 1) = b[3];
                }
        }
    for (int i = 1; i <= size; ++i) {
        int dcImaginary = 2 * count * (i - 1) + 2;
        expanded.at(dcImaginary, dcImaginary) = 1.0;
    }
    return expanded;
}

// Reduced (same-frequency) and full elements in one matrix, outside
// small-signal mode: the factorisation makes reduced matrices full where
// elimination widens them, and the DC imaginary part of every unknown is no
// unknown at all. The reference is the expanded real system without the DC
// imaginary entries the loads leave behind, with 1 on each DC imaginary
// diagonal; the imaginary part of a DC right-hand side passes through.
TEST_F(BlockCircuit, MixedBandwidthsWithTheDcConventionEqualTheExpandedSystem)
{
    const int size = 10, count = 3;
    ASSERT_NO_FATAL_FAILURE(Start(size, count, false));
    DenseMatrix pattern = random_sparse(size, 0.25, false, 21);
    std::vector<SparseElement *> elements = stamp_structure(matrix, pattern);
    int index = 0;
    std::vector<bool> full(elements.size(), false);
    for (size_t p = 0; p < elements.size(); ++p)
        if (elements[p] && index++ % 3 == 0) {
            full[p] = true;
            elements[p]->Bandwidth = -2;
        }
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    spbClear(matrix);
    std::mt19937 generator(9);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    DenseMatrix expanded = LoadMixedBlocks(elements, full, pattern, count, generator);
    for (int i = 1; i <= size; ++i)
        for (int k = 0; k < count; ++k)
            rhs[i][k] = {uniform(generator), uniform(generator)};
    const int unknowns = 2 * count * size;
    ASSERT_EQ(spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
    std::vector<cplx> b(unknowns + 1, 0.0);
    for (int i = 1; i <= size; ++i)
        for (int k = 0; k < count; ++k) {
            b[2 * (count * (i - 1) + k) + 1] = rhs[i][k].Re;
            b[2 * (count * (i - 1) + k) + 2] = rhs[i][k].Im;
        }
    auto check = [&](const DenseMatrix &system, const char *what) {
        std::vector<cplx> x = lapack_solve(system, b);
        for (int i = 1; i <= size; ++i)
            for (int k = 0; k < count; ++k) {
                ASSERT_NEAR(solution[i][k].Re, x[2 * (count * (i - 1) + k) + 1].real(), 1e-9) << what;
                ASSERT_NEAR(solution[i][k].Im, x[2 * (count * (i - 1) + k) + 2].real(), 1e-9) << what;
            }
    };
    spbSolve(matrix, rhs.data(), solution.data());
    ASSERT_NO_FATAL_FAILURE(check(expanded, "plain"));
    for (int i = 1; i <= size; ++i)
        EXPECT_EQ(solution[i][0].Im, rhs[i][0].Im);
    DenseMatrix transposed = make_dense(unknowns);
    for (int r = 1; r <= unknowns; ++r)
        for (int c = 1; c <= unknowns; ++c)
            transposed.at(r, c) = expanded.at(c, r);
    spbSolveTransposed(matrix, rhs.data(), solution.data());
    ASSERT_NO_FATAL_FAILURE(check(transposed, "transposed"));
}

// The factorisation that carries the forward sweep, finished by the
// backward sweep over the packed factors, does the operations of
// spbOrderAndFactor and spbSolve in the same order: the same bits, on a
// pattern with off-diagonal pivots and fill-ins, and the solution of the
// expanded system. Every matrix it made full is reduced again when the solve
// is done, while those made full at creation keep their rows (their loads
// rely on them); a second factorisation in the kept order, after a clear and
// a new load, gives the same result again.
TEST_F(BlockCircuit, FactorCarryingTheForwardSweepSolvesAsFactorThenSolve)
{
    const int size = 10, count = 3;
    ASSERT_NO_FATAL_FAILURE(Start(size, count, false));
    DenseMatrix pattern = random_sparse(size, 0.25, false, 21);
    ASSERT_NO_FATAL_FAILURE(StartSecond(size));
    SparseMatrix *other = second;
    std::vector<SparseElement *> elements = stamp_structure(matrix, pattern);
    std::vector<SparseElement *> others = stamp_structure(other, pattern);
    std::vector<bool> full(elements.size(), false);
    for (size_t p = 0, index = 0; p < elements.size(); ++p)
        if (elements[p] && index++ % 3 == 0) {
            full[p] = true;
            elements[p]->Bandwidth = others[p]->Bandwidth = -2;
        }
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    ASSERT_EQ(spbCreate(other, pool), 0);
    // Full elements below (above) the diagonal (internal rows and columns).
    auto fullOff = [](SparseMatrix *m, bool below) {
        int count = 0;
        for (int col = 1; col <= m->Size; ++col)
            for (SparseElement *e = m->ColHeads[col]; e; e = e->ColNext)
                count += (below ? e->Row > col : e->Row < col) &&
                         SpectralSlotKind(e->ConversionMatrix) == kFullMatrixKind;
        return count;
    };
    for (int pass = 0; pass < 2; ++pass) {
        spbClear(matrix);
        spbClear(other);
        std::mt19937 generator(9 + pass), same(9 + pass);
        DenseMatrix expanded = LoadMixedBlocks(elements, full, pattern, count, generator);
        LoadMixedBlocks(others, full, pattern, count, same);
        std::vector<cplx> b = DrawBothRhs(size, count, generator);
        ASSERT_EQ(spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
        spbSolve(matrix, rhs.data(), solution.data());
        ASSERT_EQ(spbOrderFactorAndForward(other, rhs2.data(), 1e-3, 0.0), 0);
        EXPECT_EQ(other->BlockFactored, 0);
        spbSolveForwarded(other, rhs2.data(), solution2.data());
        spbReleaseForwardedFactors(other);
        ASSERT_GT(spFillinCount(other), 0);
        for (int i = 1; i <= size; ++i)
            ASSERT_EQ(other->IntToExtRow[i], matrix->IntToExtRow[i]);
        ASSERT_NO_FATAL_FAILURE(ExpectSecondSolvesAsFirst(expanded, b, size, count, pass));
        EXPECT_LT(fullOff(other, true), fullOff(matrix, true)) << "pass " << pass;
        EXPECT_LT(fullOff(other, false), fullOff(matrix, false)) << "pass " << pass;
        for (size_t p = 0; p < others.size(); ++p) {
            if (others[p]) {
                EXPECT_EQ(SpectralSlotKind(others[p]->ConversionMatrix),
                          full[p] ? kFullMatrixKind : kReducedMatrixKind)
                    << "pass " << pass << " element " << p;
            }
        }
    }
}

// A ladder whose diagonals are marked for couplings and loaded full (a shunt
// nonlinear branch per node) and whose neighbours couple same-frequency
// terms only (a series resistor): the factorisation carrying the forward
// sweep keeps of each step only the band the backward sweep reads, packed,
// and gives every full matrix back as its step ends. It takes no more pool
// rows than one step's elements, where keeping the full elements right of
// the pivots for the backward sweep would take C - 1 rows each (several
// chunks here); the solution is the plain factorisation's, bit for bit, and
// that of the expanded system, in both passes, the second after the next
// loads made the marked diagonals full again.
TEST_F(BlockCircuit, ForwardedLadderGivesItsFullMatricesBackStepByStep)
{
    const int size = 60, count = 3;
    ASSERT_NO_FATAL_FAILURE(Start(size, count, false));
    DenseMatrix pattern = make_dense(size);
    for (int i = 1; i <= size; ++i) {
        pattern.at(i, i) = 4.0;
        if (i > 1)
            pattern.at(i, i - 1) = pattern.at(i - 1, i) = -1.0;
    }
    ASSERT_NO_FATAL_FAILURE(StartSecond(size));
    SparseMatrix *other = second;
    std::vector<SparseElement *> elements = stamp_structure(matrix, pattern);
    std::vector<SparseElement *> others = stamp_structure(other, pattern);
    std::vector<bool> full(elements.size(), false);
    for (int i = 1; i <= size; ++i) {
        size_t p = (size_t)(i - 1) * size + (i - 1);
        full[p] = true;
        elements[p]->Bandwidth = -2;
    }
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    ASSERT_EQ(spbCreate(other, pool), 0);
    for (size_t p = 0; p < others.size(); ++p) {
        if (full[p]) {
            ASSERT_EQ(spbMarkElementForCouplings(other, others[p]), 0);
        }
    }
    auto rowChunks = [&]() {
        int vectors = 0, rows = 0, tables = 0;
        SpectralArrayChunkCounts(pool, &vectors, &rows, &tables);
        return rows;
    };
    for (int pass = 0; pass < 2; ++pass) {
        spbClear(matrix);
        spbClear(other);
        for (size_t p = 0; p < others.size(); ++p) {
            if (full[p]) {
                ASSERT_EQ(spbPrepareCouplings(others[p], count), 0);
            }
        }
        std::mt19937 generator(5 + pass), same(5 + pass);
        DenseMatrix expanded = LoadMixedBlocks(elements, full, pattern, count, generator);
        LoadMixedBlocks(others, full, pattern, count, same);
        std::vector<cplx> b = DrawBothRhs(size, count, generator);
        int loaded = rowChunks();
        ASSERT_EQ(spbOrderFactorAndForward(other, rhs2.data(), 1e-3, 0.0), 0);
        spbSolveForwarded(other, rhs2.data(), solution2.data());
        spbReleaseForwardedFactors(other);
        EXPECT_LE(rowChunks(), loaded + 1) << "pass " << pass;
        for (size_t p = 0; p < others.size(); ++p) {
            if (others[p]) {
                EXPECT_EQ(SpectralSlotKind(others[p]->ConversionMatrix), kReducedMatrixKind) << "element " << p;
            }
        }
        ASSERT_EQ(spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
        spbSolve(matrix, rhs.data(), solution.data());
        ASSERT_NO_FATAL_FAILURE(ExpectSecondSolvesAsFirst(expanded, b, size, count, pass));
    }
}

TEST_F(BlockCircuit, UnloadedPivotIsSingularAtItsRowAndColumn)
{
    ASSERT_NO_FATAL_FAILURE(Start(2, 3, false));
    SparseElement *a = spGetElement(matrix, 1, 1);
    spGetElement(matrix, 2, 2);
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    spbClear(matrix);
    for (int k = 0; k < 3; ++k)
        SetBlock(a, k, k, {2.0, 0.0, 0.0, 2.0});
    a->Bandwidth = 1;
    EXPECT_EQ(spbOrderAndFactor(matrix, nullptr, 1e-3, 0.0), spSINGULAR);
    int row = 0, col = 0;
    spWhereSingular(matrix, &row, &col);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(matrix->BlockFactored, 0);
}

TEST_F(BlockCircuit, SmallestPivotSkipsTheDcImaginaryPart)
{
    ASSERT_NO_FATAL_FAILURE(Start(2, 3, false));
    SparseElement *a = spGetElement(matrix, 1, 1);
    SparseElement *b = spGetElement(matrix, 2, 2);
    ASSERT_EQ(spbCreate(matrix, pool), 0);
    spbClear(matrix);
    // Node 1: conductances 5, 4, 3 at harmonics 0..2; node 2: 6, then a block
    // whose second pivot a11 - a10 a01 / a00 = 2.5 - 1 * 1 / 2 = 2 at harmonic 1.
    SetBlock(a, 0, 0, {5.0, 0.0, 0.0, 5.0});
    SetBlock(a, 1, 1, {4.0, 0.0, 0.0, 4.0});
    SetBlock(a, 2, 2, {3.0, 0.0, 0.0, 3.0});
    SetBlock(b, 0, 0, {6.0, 0.0, 0.0, 0.1});
    SetBlock(b, 1, 1, {2.0, 1.0, 1.0, 2.5});
    SetBlock(b, 2, 2, {7.0, 0.0, 0.0, 7.0});
    a->Bandwidth = b->Bandwidth = 1;
    // Row 2 at harmonic 2 sums 7 + 7; harmonic 1 sums 2 + 1 + 1 + 2.5.
    spcLinkRows(matrix);
    EXPECT_DOUBLE_EQ(spbNorm(matrix), 14.0);
    ASSERT_EQ(spbOrderAndFactor(matrix, nullptr, 1e-3, 0.0), 0);
    int row = -1, frequency = -1, real = -1;
    spbFindSmallestPivot(matrix, &row, &frequency, &real);
    // Node 2's DC a11 became 1 (and 0.1 was never a pivot there); the
    // smallest is the real pivot 2 of node 2, harmonic 1, ahead of its
    // imaginary pivot 2.
    EXPECT_EQ(row, 2);
    EXPECT_EQ(frequency, 1);
    EXPECT_EQ(real, 1);
}

TEST(DenseBlocks, FactorSolveInverseAndProducts)
{
    const int count = 3;
    std::vector<std::vector<double>> storage(3 * count, std::vector<double>(4 * count));
    std::vector<ConversionMatrix> a(count), lu(count), inv(count);
    for (int r = 0; r < count; ++r) {
        a[r].Row = storage[r].data();
        lu[r].Row = storage[count + r].data();
        inv[r].Row = storage[2 * count + r].data();
    }
    std::mt19937 generator(9);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int r = 0; r < count; ++r)
        for (int j = 0; j < 4 * count; ++j)
            a[r].Row[j] = uniform(generator) + (j / 4 == r && (j % 4 == 0 || j % 4 == 3) ? 4.0 : 0.0);
    for (int r = 0; r < count; ++r)
        storage[count + r] = storage[r]; // the factors overwrite a copy
    ASSERT_EQ(spbFactorBlock(lu.data(), count), 0);

    double x[2 * count] = {1.0, -2.0, 0.5, 3.0, -1.0, 0.25}, y[2 * count], back[2 * count];
    spbMultBlockByVec(a.data(), x, y, count);
    spbBacksolveBlock(lu.data(), y, back, count);
    for (int i = 0; i < 2 * count; ++i)
        EXPECT_NEAR(back[i], x[i], 1e-12);

    spbBlockInverseFromLU(inv.data(), lu.data(), count);
    std::vector<std::vector<double>> productStorage(count, std::vector<double>(4 * count));
    std::vector<ConversionMatrix> product(count);
    for (int r = 0; r < count; ++r)
        product[r].Row = productStorage[r].data();
    spbMultBlockByBlock(product.data(), a.data(), inv.data(), count);
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < count; ++c)
            for (int e = 0; e < 4; ++e)
                EXPECT_NEAR(product[r].Row[4 * c + e], r == c && (e == 0 || e == 3) ? 1.0 : 0.0, 1e-12);

    spbClearBlock(product.data(), count);
    for (int r = 0; r < count; ++r)
        for (int j = 0; j < 4 * count; ++j)
            EXPECT_EQ(product[r].Row[j], 0.0);
    spbClearBlock(nullptr, count);
}

} // namespace
