// Scalar unknowns bordering a block matrix: the bordered solve against a
// dense solve of the whole bordered real system, and the block bookkeeping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "sparse/scalar_block.h"
#include "sparse/sparse.h"
#include "sparse_test_support.h"
#include "utils/arrays.h"
#include "returned_at_end.h"

namespace {

using cplx = std::complex<double>;

// Puts a zeroed circuit of its own in the global gCircuit for each test and restores the previous
// one afterwards. Fields that Start does not set stay zero, among them NumScalarUnknowns.
struct Bordered : ::testing::Test {
    CircuitData *saved = nullptr;
    CircuitData *data = nullptr;
    SparseMatrix *matrix = nullptr;
    // A failed ASSERT in here only leaves Start, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Start(int size, int count)
    {
        saved = gCircuit;
        data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
        gCircuit = data;
        data->MaxSpectralSize = 64;
        data->NumLargeSignalFreqs = data->NumSmallSignalFreqs = count;
        data->SmallSignalMode = 1; // every index an ordinary unknown
        data->NumNodes = size;
        ASSERT_EQ(InitializeArrayMemoryManager(count, &data->ArrayManager), 0);
        int status = 0;
        matrix = spCreate(size, 0, &status);
        ASSERT_EQ(status, 0);
    }
    // The matrix goes before the pool, because spbCreate was handed that pool for it; the circuit
    // goes last, since it holds the pool's pointer. This also runs after a failed assertion, when
    // the matrix may not exist yet.
    void TearDown() override
    {
        if (matrix)
            spDestroy(matrix);
        DestroySpectralArrays(data->ArrayManager);
        std::free(data);
        gCircuit = saved;
    }
};

TEST_F(Bordered, TwoScalarUnknownsEqualTheDenseBorderedSystem)
{
    const int size = 6, count = 3, ns = 2;
    ASSERT_NO_FATAL_FAILURE(Start(size, count));
    // Brings the borders into the solve; the test below leaves it at zero and gets the plain block
    // solve.
    data->NumScalarUnknowns = ns;
    DenseMatrix pattern = random_sparse(size, 0.3, false, 21);
    std::vector<SparseElement *> elements = stamp_structure(matrix, pattern);
    for (SparseElement *e : elements)
        if (e)
            e->Bandwidth = -2;
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    ScalarBlock *blocks[ns] = {};
    for (ScalarBlock *&b : blocks)
        ASSERT_EQ(NewScalarBlock(matrix, &b), 0);

    // Each node has a real and an imaginary part at each of 3 frequencies: 2 * 3 * 6 = 36 node
    // unknowns, and 38 with the two scalars.
    const int nodeUnknowns = 2 * count * size, unknowns = nodeUnknowns + ns;
    DenseMatrix dense = make_dense(unknowns);
    std::mt19937 generator(8);
    std::uniform_real_distribution<double> uniform(-0.3, 0.3);
    // Maps node (from 1), frequency k (from 0) and part (0 real, 1 imaginary) to a row of the
    // dense system, counted from 1. Node 2, k = 1, imaginary part gives 2 * (3 + 1) + 1 + 1 = 10;
    // the last one, node 6, k = 2, gives 36.
    auto real = [&](int node, int k, int part) { return 2 * (count * (node - 1) + k) + 1 + part; };
    for (int i = 1; i <= size; ++i)
        for (int j = 1; j <= size; ++j) {
            SparseElement *e = elements[(i - 1) * size + (j - 1)];
            if (!e)
                continue;
            e->Bandwidth = count;
            for (int k = 0; k < count; ++k)
                for (int m = 0; m < count; ++m) {
                    // Four doubles for each frequency pair form a 2 by 2 real block stored by
                    // rows: the real part's equation first, then the imaginary part's.
                    double *b = e->ConversionMatrix[k].Row + 4 * m;
                    double base = pattern.at(i, j).real();
                    // The real-to-real and imaginary-to-imaginary entries at equal frequencies
                    // dominate; the others are a fifth as large. Each is varied by up to 30
                    // percent on its own, so a block is not a complex multiplication and the
                    // reference has to be a real system.
                    for (int q = 0; q < 4; ++q)
                        b[q] = (k == m && (q == 0 || q == 3) ? base : 0.2 * base) * (1.0 + uniform(generator));
                    dense.at(real(i, k, 0), real(j, m, 0)) = b[0];
                    dense.at(real(i, k, 0), real(j, m, 1)) = b[1];
                    dense.at(real(i, k, 1), real(j, m, 0)) = b[2];
                    dense.at(real(i, k, 1), real(j, m, 1)) = b[3];
                }
        }
    // Borders: every node carries a column and a row spectrum per block.
    std::vector<SpectralVector> spectrum(count);
    for (int s = 0; s < ns; ++s) {
        for (int node = 1; node <= size; ++node) {
            for (int k = 0; k < count; ++k)
                spectrum[k] = {uniform(generator), uniform(generator)};
            // The column says how the node equations depend on scalar s, so it goes into dense
            // column 37 + s.
            ASSERT_EQ(LoadScalarBlockColumn(matrix, spectrum.data(), blocks[s], node, 0), 0);
            for (int k = 0; k < count; ++k) {
                dense.at(real(node, k, 0), nodeUnknowns + 1 + s) = spectrum[k].Re;
                dense.at(real(node, k, 1), nodeUnknowns + 1 + s) = spectrum[k].Im;
                // Reused for the row only after the column has been copied to the dense matrix.
                // Fresh numbers make the border unsymmetric, so a mix-up of row and column would
                // change the solution.
                spectrum[k] = {uniform(generator), uniform(generator)};
            }
            ASSERT_EQ(LoadScalarBlockRow(matrix, spectrum.data(), blocks[s], node, 0), 0);
            for (int k = 0; k < count; ++k) {
                dense.at(nodeUnknowns + 1 + s, real(node, k, 0)) = spectrum[k].Re;
                dense.at(nodeUnknowns + 1 + s, real(node, k, 1)) = spectrum[k].Im;
            }
        }
        SetScalarBlockCorner(1.5 + s, blocks[s]);
        dense.at(nodeUnknowns + 1 + s, nodeUnknowns + 1 + s) = 1.5 + s;
    }
    std::vector<SpectralVector *> rhs(size + 1, nullptr), solution(size + 1, nullptr);
    // Declared after the vectors they refer to, so they run first on the way out, even after a
    // failed assertion; slots still null are skipped.
    ReturnedAtEnd give_back_rhs{rhs, data->ArrayManager}, give_back_solution{solution, data->ArrayManager};
    // Complex only in type, as lapack_solve takes it; the values are all real.
    std::vector<cplx> b(unknowns + 1, 0.0);
    for (int i = 1; i <= size; ++i) {
        ASSERT_EQ(GetSpectralVector(&rhs[i], data->ArrayManager), 0);
        ASSERT_EQ(GetSpectralVector(&solution[i], data->ArrayManager), 0);
        for (int k = 0; k < count; ++k) {
            rhs[i][k] = {uniform(generator), uniform(generator)};
            b[real(i, k, 0)] = rhs[i][k].Re;
            b[real(i, k, 1)] = rhs[i][k].Im;
        }
    }
    double scalarRhs[ns] = {0.4, -0.7}, scalarSolution[ns] = {};
    b[nodeUnknowns + 1] = scalarRhs[0];
    b[nodeUnknowns + 2] = scalarRhs[1];

    ASSERT_EQ(spscbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
    ASSERT_EQ(spscbSolve(matrix, rhs.data(), solution.data(), scalarRhs, scalarSolution), 0);
    // Solves all 38 equations at once, with no use of the border structure, as an independent
    // reference.
    std::vector<cplx> x = lapack_solve(dense, b);
    for (int i = 1; i <= size; ++i)
        for (int k = 0; k < count; ++k) {
            EXPECT_NEAR(solution[i][k].Re, x[real(i, k, 0)].real(), 1e-9);
            EXPECT_NEAR(solution[i][k].Im, x[real(i, k, 1)].real(), 1e-9);
        }
    EXPECT_NEAR(scalarSolution[0], x[nodeUnknowns + 1].real(), 1e-9);
    EXPECT_NEAR(scalarSolution[1], x[nodeUnknowns + 2].real(), 1e-9);

    // Removing the first block moves the last into its place in both lists.
    ScalarBlock *first = blocks[0];
    // The call nulls the pointer it is given, here a copy; blocks[0] keeps the old address and
    // must not be used from here on.
    DestroyScalarBlock(matrix, &first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(matrix->ScalarBlockCount, 1);
    EXPECT_EQ(matrix->ScalarBlockRowList[0], blocks[1]);
    EXPECT_EQ(matrix->ScalarBlockColList[0], blocks[1]);
    // A count of 0 releases what is left.
    SetScalarBlockSize(matrix, 0);
    EXPECT_EQ(matrix->ScalarBlockCount, 0);
    EXPECT_EQ(matrix->ScalarBlockRowList, nullptr);
    EXPECT_EQ(matrix->BorderMatrix, nullptr);
}

TEST_F(Bordered, WithoutScalarUnknownsTheSolveIsThePlainBlockSolve)
{
    ASSERT_NO_FATAL_FAILURE(Start(1, 2));
    SparseElement *e = spGetElement(matrix, 1, 1);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    for (int k = 0; k < 2; ++k) {
        // Block (k, k) starts 4 * k doubles into row k; the blocks between different frequencies
        // stay cleared.
        double *block = e->ConversionMatrix[k].Row + 4 * k;
        // Equal values on both diagonal entries and zeros beside them multiply the complex value
        // by 4.
        block[0] = block[3] = 4.0;
    }
    e->Bandwidth = 1;
    ScalarBlock *block = nullptr;
    ASSERT_EQ(NewScalarBlock(matrix, &block), 0);
    EXPECT_EQ(LoadScalarBlockRowFreq(matrix, 0.0, 1.0, block, 0, 1, 1), 0); // ground: nothing
    std::vector<SpectralVector *> rhs(2, nullptr), solution(2, nullptr);
    ReturnedAtEnd give_back_rhs{rhs, data->ArrayManager}, give_back_solution{solution, data->ArrayManager};
    ASSERT_EQ(GetSpectralVector(&rhs[1], data->ArrayManager), 0);
    ASSERT_EQ(GetSpectralVector(&solution[1], data->ArrayManager), 0);
    // Divided by 4, the expected solution is 2 + 1i at the first frequency and 0.5 - 0.5i at the
    // second.
    rhs[1][0] = {8.0, 4.0};
    rhs[1][1] = {2.0, -2.0};
    ASSERT_EQ(spscbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
    // The -9 is a marker: it must still be there after the solve, which shows that the scalar
    // solution was not written although a block exists.
    double scalarRhs[1] = {3.0}, scalarSolution[1] = {-9.0};
    EXPECT_EQ(spscbSolve(matrix, rhs.data(), solution.data(), scalarRhs, scalarSolution), 0);
    EXPECT_DOUBLE_EQ(solution[1][0].Re, 2.0);
    EXPECT_DOUBLE_EQ(solution[1][1].Im, -0.5);
    EXPECT_EQ(scalarSolution[0], -9.0);
}

} // namespace
