// Modified nodal analysis matrices as the circuit set-up builds them: node
// conductances, voltage-source branch equations stamped with ones, the
// pre-ordering, then ordering, factorisation and refactorisation.
#include <gtest/gtest.h>

#include "sparse/sparse_internal.h"
#include "sparse_test_support.h"

namespace {

// Owns the matrix and remembers where each resistor is stamped, so that one structure can be
// loaded many times. resistors and conductances run in parallel: entry k of one belongs to entry k
// of the other. The matrix has to be created before the first resistor is added.
struct Circuit {
    SparseMatrix *matrix = nullptr;
    std::vector<ElementTemplate> resistors;
    std::vector<double> conductances;
    int unknowns = 0;
    int source_equation = 0;

    ~Circuit() { spDestroy(matrix); }
    // Terminal 0 is ground. The element pointers are kept because load() writes through all four
    // of them without looking at the terminals, grounded resistors included.
    void resistor(int a, int b, double conductance)
    {
        ElementTemplate t;
        EXPECT_EQ(spGetAdmittance(matrix, a, b, &t), 0);
        resistors.push_back(t);
        conductances.push_back(conductance);
    }
    // Adds to whatever the elements hold, so a repeated load needs spClear first. The scale
    // reaches the conductances but not the ones of the branch equation.
    void load(double scale = 1.0)
    {
        for (size_t k = 0; k < resistors.size(); k++) {
            double g = conductances[k] * scale;
            // A 50 ohm resistor adds 0.02 to each of its two diagonal entries and takes 0.02 from
            // each of the two couplings between its nodes.
            resistors[k].Plus1->Real += g;
            resistors[k].Plus2->Real += g;
            resistors[k].Minus1->Real -= g;
            resistors[k].Minus2->Real -= g;
        }
        // The branch equation's ones are part of every load.
        ElementTemplate ones;
        spGetOnes(matrix, 1, 0, source_equation, &ones);
    }
};

// A chain of n equal resistors from node 1 to ground, driven by a 1 V source
// at node 1: node k sits at (n - k + 1) / n volts and the source delivers
// 1 / (n R).
void build_ladder(Circuit &c, int n, double resistance)
{
    int status;
    // The n node voltages come first and the source current is the last unknown, n + 1.
    c.matrix = spCreate(n + 1, 1, &status);
    spSetReal(c.matrix);
    c.unknowns = n + 1;
    c.source_equation = n + 1;
    // The last resistor closes the chain to ground; with n = 1 it is the only one.
    for (int k = 1; k <= n; k++)
        c.resistor(k, k == n ? 0 : k + 1, 1.0 / resistance);
    ElementTemplate ones;
    // The ones must be in the matrix before spMNA_Preorder runs, since it finds its column swaps
    // by their exact values. The conductances are still zero at that point.
    spGetOnes(c.matrix, 1, 0, c.source_equation, &ones);
}

TEST(Mna, LadderMatchesTheVoltageDivider)
{
    // With n = 2 the nodes sit at 1 V and 0.5 V and the source current unknown is -1 / 100 =
    // -0.01.
    for (int n : {1, 2, 10, 500}) {
        Circuit c;
        build_ladder(c, n, 50.0);
        spMNA_Preorder(c.matrix);
        // The branch equation has no diagonal entry of its own; the pre-ordering has to supply one
        // by exchanging columns.
        for (int i = 1; i <= c.matrix->Size; i++)
            EXPECT_NE(c.matrix->DiagElems[i], nullptr) << "column " << i << " of " << n;
        // Round 0 chooses the pivot order; the later rounds refactor the same values in that kept
        // order and must reach the same solution.
        for (int round = 0; round < 3; round++) {
            spClear(c.matrix);
            c.load();
            int code = round == 0 ? spOrderAndFactor(c.matrix, nullptr, 1e-3, 0, 1)
                                  : spFactor(c.matrix);
            ASSERT_EQ(code, 0);
            // Vectors are indexed from 1 like the matrix, so they have one more slot and slot 0
            // stays unused.
            std::vector<double> rhs(c.unknowns + 1, 0.0), x(c.unknowns + 1, 0.0);
            rhs[c.source_equation] = 1.0;
            spSolve(c.matrix, rhs.data(), x.data());
            for (int k = 1; k <= n; k++)
                EXPECT_NEAR(x[k], double(n - k + 1) / n, 1e-13);
            // The branch current flows out of the positive terminal.
            EXPECT_NEAR(x[c.source_equation], -1.0 / (n * 50.0), 1e-15);
        }
    }
}

// Grids of nx × ny nodes with unit conductances between neighbours, a 1 V
// source at one corner and the opposite corner grounded through 1 ohm.
TEST(Mna, GridsMatchLapackAndRefactorWithNewValues)
{
    for (auto [nx, ny] : {std::pair{3, 3}, std::pair{10, 7}, std::pair{20, 20}}) {
        Circuit c;
        int nodes = nx * ny;
        int status;
        c.matrix = spCreate(nodes + 1, 1, &status);
        spSetReal(c.matrix);
        c.unknowns = nodes + 1;
        c.source_equation = nodes + 1;
        // Numbers nodes from 1, row by row, leaving 0 for ground: with nx = 10, node(2, 3) is 33.
        auto node = [width = nx](int i, int j) { return j * width + i + 1; };
        std::mt19937 generator(nx * 31 + ny);
        // Neighbour conductances are drawn between 0.5 and 2, from a seed fixed by the grid's
        // size, so each run builds the same circuit.
        std::uniform_real_distribution<double> spread(0.5, 2.0);
        for (int j = 0; j < ny; j++)
            for (int i = 0; i < nx; i++) {
                if (i + 1 < nx)
                    c.resistor(node(i, j), node(i + 1, j), spread(generator));
                if (j + 1 < ny)
                    c.resistor(node(i, j), node(i, j + 1), spread(generator));
            }
        // Without this path to ground no current would flow and every node would sit at 1 V.
        c.resistor(node(nx - 1, ny - 1), 0, 1.0);
        ElementTemplate ones;
        spGetOnes(c.matrix, 1, 0, c.source_equation, &ones);
        spMNA_Preorder(c.matrix);
        for (int round = 0; round < 3; round++) {
            spClear(c.matrix);
            // The scales are 1, 1.3 and 1.6. Scaling all conductances alike leaves the node
            // voltages as they were and multiplies the source current.
            double scale = 1.0 + 0.3 * round;
            c.load(scale);
            // Taken after the load and before the factorisation, so that it describes the loaded
            // system and not its factors.
            DenseMatrix dense = to_dense(c.matrix, c.unknowns);
            ASSERT_EQ(round == 0 ? spOrderAndFactor(c.matrix, nullptr, 1e-3, 0, 1)
                                 : spFactor(c.matrix),
                      0);
            std::vector<double> rhs(c.unknowns + 1, 0.0), x(c.unknowns + 1, 0.0);
            rhs[c.source_equation] = 1.0;
            spSolve(c.matrix, rhs.data(), x.data());
            std::vector<std::complex<double>> b(rhs.begin(), rhs.end()), xc(x.begin(), x.end());
            EXPECT_LT(relative_residual(dense, xc, b), 1e-12);
            auto reference = lapack_solve(dense, b);
            for (int i = 1; i <= c.unknowns; i++)
                EXPECT_NEAR(x[i], reference[i].real(), 1e-10);
            // The branch equation fixes node 1 at the source voltage whatever the conductances
            // are.
            EXPECT_NEAR(x[1], 1.0, 1e-13);
        }
    }
}

TEST(Mna, PreorderIsSkippedOnceRowsAreLinked)
{
    Circuit c;
    build_ladder(c, 3, 1.0);
    c.load();
    spOrderAndFactor(c.matrix, nullptr, 1e-3, 0, 1);
    int odd = c.matrix->InterchangesOdd;
    std::vector<int> columns(c.matrix->IntToExtCol, c.matrix->IntToExtCol + c.matrix->Size + 1);
    // Clears the flag by hand, so that a pre-ordering that did run would show by setting it to 1
    // again, as PreorderTwins expects of a matrix not yet factored.
    c.matrix->IsReordered = 0;
    spMNA_Preorder(c.matrix);
    EXPECT_EQ(c.matrix->IsReordered, 0);
    EXPECT_EQ(c.matrix->InterchangesOdd, odd);
    EXPECT_EQ(std::vector<int>(c.matrix->IntToExtCol, c.matrix->IntToExtCol + c.matrix->Size + 1),
              columns);
}

// swapped is the expected outcome; name becomes the suffix of the generated test's name.
struct TwinCase {
    const char *name;
    double twin_value;
    bool swapped;
};

class PreorderTwins : public ::testing::TestWithParam<TwinCase> {};

// Node 1 with a conductance, branch equation 2 coupling to it with the given
// value: only an exact ±1 pair is a twin.
TEST_P(PreorderTwins, OnlyExactOnesAreTwins)
{
    const TwinCase c = GetParam();
    int status;
    SparseMatrix *matrix = spCreate(2, 0, &status);
    spGetElement(matrix, 1, 1)->Real = 2.0;
    spGetElement(matrix, 1, 2)->Real = c.twin_value;
    spGetElement(matrix, 2, 1)->Real = c.twin_value;
    spMNA_Preorder(matrix);
    // The flag records that the pre-ordering ran, even when it found nothing to swap.
    EXPECT_EQ(matrix->IsReordered, 1);
    // Entry (2, 2) is never created. Only after columns 1 and 2 trade places does (2, 1) land on
    // the second diagonal position.
    EXPECT_EQ(matrix->DiagElems[2] != nullptr, c.swapped);
    EXPECT_EQ(matrix->InterchangesOdd, c.swapped ? 1 : 0);
    EXPECT_EQ(matrix->IntToExtCol[1], c.swapped ? 2 : 1);
    spDestroy(matrix);
}

INSTANTIATE_TEST_SUITE_P(Values, PreorderTwins,
                         ::testing::Values(TwinCase{"plus_one", 1.0, true},
                                           TwinCase{"minus_one", -1.0, true},
                                           TwinCase{"almost_one", 0.999999, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A column with two twin pairs waits until the lone pairs are swapped; then
// its first pair (nearest the top) is swapped.
TEST(Mna, LonePairsGoFirstThenTheFirstOfSeveral)
{
    int status;
    SparseMatrix *matrix = spCreate(5, 0, &status);
    for (int i = 1; i <= 3; i++)
        spGetElement(matrix, i, i)->Real = 2.0;
    // Column 5 lacks a diagonal and has two candidates, rows 1 and 2; column 4 lacks one too but
    // pairs with row 3 alone.
    spGetElement(matrix, 1, 5)->Real = 1.0;
    spGetElement(matrix, 5, 1)->Real = 1.0;
    spGetElement(matrix, 2, 5)->Real = -1.0;
    spGetElement(matrix, 5, 2)->Real = -1.0;
    spGetElement(matrix, 3, 4)->Real = 1.0;
    spGetElement(matrix, 4, 3)->Real = 1.0;
    spMNA_Preorder(matrix);
    for (int i = 1; i <= 5; i++)
        EXPECT_NE(matrix->DiagElems[i], nullptr);
    // Columns 3 and 4 are exchanged first, then 1 and 5, so each of these rows has its twin's
    // column at its own position.
    EXPECT_EQ(matrix->IntToExtCol[matrix->ExtToIntRow[3]], 4);
    EXPECT_EQ(matrix->IntToExtCol[matrix->ExtToIntRow[4]], 3);
    EXPECT_EQ(matrix->IntToExtCol[matrix->ExtToIntRow[1]], 5);
    EXPECT_EQ(matrix->IntToExtCol[matrix->ExtToIntRow[5]], 1);
    // Two exchanges cancel in the sign of the determinant.
    EXPECT_EQ(matrix->InterchangesOdd, 0);
    spDestroy(matrix);
}

TEST(Mna, ColumnWithoutTwinKeepsItsMissingDiagonal)
{
    int status;
    SparseMatrix *matrix = spCreate(2, 0, &status);
    spGetElement(matrix, 1, 1)->Real = 2.0;
    // Only one of the two coupling entries is a one, which does not make a pair.
    spGetElement(matrix, 1, 2)->Real = 3.0;
    spGetElement(matrix, 2, 1)->Real = 1.0;
    spMNA_Preorder(matrix);
    EXPECT_EQ(matrix->DiagElems[2], nullptr);
    EXPECT_EQ(matrix->InterchangesOdd, 0);
    spDestroy(matrix);
}

} // namespace
