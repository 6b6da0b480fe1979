// The kit's branch equations (option kBranchEquations[], the table
// transistors' rows of their measured voltages) on a small kind of hand-set
// currents: the residual, its current scale and the Jacobian of each row
// against the equation worked out by hand,
//   Ra I0 + Rb I1 - V + v(p, n) = 0,
// and a definition row without terms, -W = 0; the couplings of option
// kElementPairs onto their two elements; the order of the small-signal
// stamps the sensitivities' stamp form walks.
#include <gtest/gtest.h>

#include <complex>
#include <tuple>
#include <vector>

#include "devices/nonlinear_support.h"

using namespace devices;

namespace {

// Rows 1 to 4: the unknown V, the nodes p and n, the second variable W.
struct EquationKind {
    struct Model {};
    struct Instance {
        int node[4];
        double Ra, Rb;
        SparseElement *equationElements[2][5];
    };
    struct Results {
        double I[2], g[2][2];
    };
    static constexpr int kNodeCount = 4, kVarCount = 2;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{0, -1}, {3, -1}};
    static constexpr nonlinear::BranchEquation<Instance> kBranchEquations[] = {
        {0, 0, {1, 2}, {{0, &Instance::Ra}, {1, &Instance::Rb}}},
        {3, 1, {-1, -1}, {{-1, nullptr}, {-1, nullptr}}},
    };
    static double current(const Results &r, int b) { return r.I[b]; }
    static double current_slope(const Results &r, int b, int var) { return r.g[b][var]; }
};

// An instance of rows 1 to 4 with Ra = 100, Rb = 50 whose equations stamp
// into `elements`.
EquationKind::Instance equation_instance(SparseElement (&elements)[2][5])
{
    EquationKind::Instance d{{1, 2, 3, 4}, 100.0, 50.0, {}};
    for (int e = 0; e < 2; ++e)
        for (int j = 0; j < 5; ++j)
            d.equationElements[e][j] = &elements[e][j];
    return d;
}

TEST(TableFetKit, BranchEquationRowsFollowTheirEquation)
{
    SparseElement elements[2][5]{};
    EquationKind::Instance d = equation_instance(elements);
    // I0 = 10 mA, I1 = -2 mA; dI0/dV = 20 mS, dI0/dW = 3 mS, dI1/dV = 1 mS,
    // dI1/dW = -0.4 mS.
    const EquationKind::Results r{{0.01, -0.002}, {{0.02, 0.003}, {0.001, -0.0004}}};
    const double x[5] = {0.0, 0.5, 2.0, 0.5, 1.25};
    double rhs[5] = {}, scale[5] = {};
    nonlinear::stamp_branch_equations<EquationKind>(&d, r, x, rhs, scale, true);

    // Residual 100 * 0.01 + 50 * (-0.002) - 0.5 + (2 - 0.5) = 1.9, its scale
    // 0.5 + 1 + 0.1 + 1.5 = 3.1.
    EXPECT_NEAR(rhs[1], -1.9, 1e-15);
    EXPECT_NEAR(scale[1], 3.1, 1e-15);
    // dV column: 100 * 0.02 + 50 * 0.001 - 1 = 1.05; dW column:
    // 100 * 0.003 + 50 * (-0.0004) = 0.28; p and n +1 and -1.
    EXPECT_NEAR(elements[0][0].Real, 1.05, 1e-15);
    EXPECT_NEAR(elements[0][1].Real, 0.28, 1e-15);
    EXPECT_EQ(elements[0][2].Real, 0.0); // the unknown is a variable's column
    EXPECT_EQ(elements[0][3].Real, 1.0);
    EXPECT_EQ(elements[0][4].Real, -1.0);

    // The definition row -W = 0: minus the residual is +W, its scale |W|,
    // and -1 in W's column alone.
    EXPECT_EQ(rhs[4], 1.25);
    EXPECT_EQ(scale[4], 1.25);
    EXPECT_EQ(elements[1][0].Real, 0.0);
    EXPECT_EQ(elements[1][1].Real, 0.0);
    EXPECT_EQ(elements[1][2].Real, -1.0);
    EXPECT_EQ(elements[1][3].Real, 0.0);
    EXPECT_EQ(elements[1][4].Real, 0.0);
    // No other row moves.
    EXPECT_EQ(rhs[2], 0.0);
    EXPECT_EQ(rhs[3], 0.0);

    // Without the matrix the right-hand side alone.
    for (auto &row : elements)
        for (SparseElement &e : row)
            e.Real = 0.0;
    double rhs2[5] = {}, scale2[5] = {};
    nonlinear::stamp_branch_equations<EquationKind>(&d, r, x, rhs2, scale2, false);
    EXPECT_EQ(rhs2[1], rhs[1]);
    EXPECT_EQ(scale2[1], scale[1]);
    EXPECT_EQ(elements[0][0].Real, 0.0);
    EXPECT_EQ(elements[1][2].Real, 0.0);
}

// The AC load of a kind whose later equations are not their DC Jacobian
// in the small-signal system (option kAcBranchEquations, ZV_FET2's
// drain-current row and definitions): the leading rows alone.
TEST(TableFetKit, LeadingBranchEquationsAloneStampWhereAcAsks)
{
    SparseElement elements[2][5]{};
    EquationKind::Instance d = equation_instance(elements);
    const EquationKind::Results r{{0.01, -0.002}, {{0.02, 0.003}, {0.001, -0.0004}}};
    nonlinear::stamp_branch_equation_matrix<EquationKind, 1>(&d, r);
    // The first row as in DC (1.05 and 0.28 worked out above, +1 and -1).
    EXPECT_NEAR(elements[0][0].Real, 1.05, 1e-15);
    EXPECT_NEAR(elements[0][1].Real, 0.28, 1e-15);
    EXPECT_EQ(elements[0][3].Real, 1.0);
    EXPECT_EQ(elements[0][4].Real, -1.0);
    // The definition row takes nothing: its -1 is the kind's.
    for (const SparseElement &e : elements[1])
        EXPECT_EQ(e.Real, 0.0);
}

// One branch from node 1 to node 2 (rows 2 and 3) and one from node 1 to
// ground, each coupled to the variable of row 1 (a branch unknown).
struct PairKind {
    struct Model {};
    struct Instance {
        int node[3];
        bool activeG[2];
        ElementTemplate tmplG[2]; // named by the template path, unused here
        SparseElement *pairG[2][2];
    };
    struct Results {
        double I[2], g[2];
    };
    static constexpr int kNodeCount = 3, kVarCount = 1, kBranchCount = 2;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{0, -1}};
    static constexpr nonlinear::NodePair kBranchNodes[kBranchCount] = {{1, 2}, {1, -1}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}, {1, 0}};
    static constexpr bool kElementPairs = true;
    static double current(const Results &r, int b) { return r.I[b]; }
    static double current_slope(const Results &r, int b, int) { return r.g[b]; }
};

TEST(TableFetKit, ElementPairsTakeEachCouplingsOwnAdd)
{
    PairKind::Instance d{{1, 2, 3}, {}, {}, {}};
    // Row 2 carries both couplings: (2, 1) takes +g0 and +g1 in that order;
    // (3, 1) -g0; the ground side of branch 1 has no element.
    SparseElement shared{}, lower{};
    d.pairG[0][0] = &shared;
    d.pairG[0][1] = &lower;
    d.pairG[1][0] = &shared;
    d.pairG[1][1] = nullptr;
    const PairKind::Results r{{2e-3, -5e-4}, {0.25, 0.125}};
    double rhs[4] = {}, scale[4] = {};
    nonlinear::stamp_currents<PairKind>(&d, r, rhs, scale, true);
    EXPECT_EQ(shared.Real, 0.375);
    EXPECT_EQ(lower.Real, -0.25);
    // Each branch current leaves its first node and enters its second:
    // row 2 takes -(2e-3) - (-5e-4), row 3 +2e-3.
    EXPECT_DOUBLE_EQ(rhs[2], -1.5e-3);
    EXPECT_DOUBLE_EQ(rhs[3], 2e-3);
    EXPECT_DOUBLE_EQ(scale[2], 2.5e-3);
}

// Option pairsPresent: element_pairs notes at set-up whether it had every
// pair element, and the stamps of such an instance add without a test. An
// instance set up again after its terminal n moved to ground (its pair
// element there the matrix's trash can, still had) stamps the matrix of the
// new nodes; one whose element could not be had is noted and skips it.
struct PresentPairKind : PairKind {
    struct Instance {
        int node[3];
        bool activeG[2];
        ElementTemplate tmplG[2];
        SparseElement *pairG[2][2];
        bool pairsPresent;
    };
};

TEST(TableFetKit, PairsHadAtSetUpStampWithoutATest)
{
    static_assert(nonlinear::kPairsPresentOf<PresentPairKind> && !nonlinear::kPairsPresentOf<PairKind>);
    const PairKind::Results r{{2e-3, -5e-4}, {0.25, 0.125}};
    auto value = [](SparseMatrix *A, int row, int column) { return spGetElement(A, row, column)->Real; };
    int status = 0;
    for (int n : {3, 0}) {
        SCOPED_TRACE(n == 3 ? "n on node 3" : "n moved to ground");
        SparseMatrix *A = spCreate(3, 0, &status);
        ASSERT_EQ(status, 0);
        PresentPairKind::Instance d{{1, 2, n}, {}, {}, {}, false};
        nonlinear::element_pairs<PresentPairKind>(A, &d);
        EXPECT_TRUE(d.pairsPresent);
        double rhs[4] = {}, scale[4] = {};
        nonlinear::stamp_currents<PresentPairKind>(&d, r, rhs, scale, true);
        // Column 1 (the variable): row 2 takes +g0 + g1, row n -g0; no
        // other element takes anything.
        for (int row = 1; row <= 3; ++row)
            for (int column = 1; column <= 3; ++column) {
                const double expected = column != 1 ? 0.0 : row == 2 ? 0.375 : row == n ? -0.25 : 0.0;
                EXPECT_EQ(value(A, row, column), expected) << row << ", " << column;
            }
        spDestroy(A);
    }
    // A pair element that could not be had: the instance stamps the rest.
    SparseElement upper{}, lower{};
    PresentPairKind::Instance d{{1, 2, 3}, {}, {}, {{&upper, &lower}, {&upper, nullptr}}, false};
    nonlinear::element_pairs<PresentPairKind>(nullptr, &d);
    EXPECT_FALSE(d.pairsPresent);
    d.pairG[0][0] = d.pairG[1][0] = &upper;
    d.pairG[0][1] = &lower;
    double rhs[4] = {}, scale[4] = {};
    nonlinear::stamp_currents<PresentPairKind>(&d, r, rhs, scale, true);
    EXPECT_EQ(upper.Real, 0.375);
    EXPECT_EQ(lower.Real, -0.25);
}

// The small-signal system of a pair kind as the sensitivities' stamp form
// walks it (small_signal_stamps): rows 1 to 4 as in EquationKind, a branch
// from p to n coupled to V and one from n to ground coupled to W, the
// measured-voltage row of EquationKind with W's column before V's
// (kSensitivityVars), and one stamp of the kind's own.
struct StampKind {
    struct Model {};
    struct Instance {
        int node[4];
        double Ra, Rb;
    };
    using Results = EquationKind::Results;
    static constexpr int kNodeCount = 4, kVarCount = 2, kBranchCount = 2;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{0, -1}, {3, -1}};
    static constexpr nonlinear::NodePair kBranchNodes[kBranchCount] = {{1, 2}, {2, -1}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}, {1, 1}};
    static constexpr nonlinear::BranchEquation<Instance> kBranchEquations[] = {
        {0, 0, {1, 2}, {{0, &Instance::Ra}, {1, &Instance::Rb}}},
    };
    static constexpr int kSensitivityVars[] = {1, 0};
    static double current(const Results &r, int b) { return r.I[b]; }
    static double current_slope(const Results &r, int b, int var) { return r.g[b][var]; }
    // Each coupling's conductance with a capacitance of 1 pF.
    static std::complex<double> small_signal_admittance(const Instance *, const Model *, const Results &r, int k,
                                                        double w)
    {
        return {r.g[k][k], w * 1e-12};
    }
    template <class Stamp>
    static void own_small_signal(const Instance *, const Model *, const Results &, double, Stamp stamp)
    {
        stamp(4, 1, std::complex<double>(-1.0));
    }
};

TEST(TableFetKit, SmallSignalStampsComeInTheStampFormsOrder)
{
    using Cx = std::complex<double>;
    const StampKind::Instance d{{1, 2, 3, 4}, 100.0, 50.0};
    const StampKind::Model m{};
    const StampKind::Results r{{0.01, -0.002}, {{0.02, 0.003}, {0.001, -0.0004}}};
    std::vector<std::tuple<int, int, Cx>> stamps;
    nonlinear::small_signal_stamps<StampKind>(&d, &m, r, 1e9,
                                              [&](int row, int col, Cx y) { stamps.emplace_back(row, col, y); });
    // Coupling 0 (dI0/dV = 20 mS, jw C = 1e-3 j) on rows 2 and 3 in V's
    // column 1, coupling 1 (dI1/dW = -0.4 mS) on row 3 and ground in W's
    // column 4; the equation's row 1 in W's column (100 * 0.003 + 50 *
    // (-0.0004) = 0.28), then V's (100 * 0.02 + 50 * 0.001 - 1 = 1.05), +1
    // and -1 at p and n; the kind's own stamp last.
    const std::vector<std::tuple<int, int, Cx>> expected = {
        {2, 1, Cx(0.02, 1e-3)},  {3, 1, Cx(-0.02, -1e-3)}, {3, 4, Cx(-0.0004, 1e-3)}, {0, 4, Cx(0.0004, -1e-3)},
        {1, 4, Cx(0.28)},        {1, 1, Cx(1.05)},         {1, 2, Cx(1.0)},           {1, 3, Cx(-1.0)},
        {4, 1, Cx(-1.0)},
    };
    ASSERT_EQ(stamps.size(), expected.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_EQ(std::get<0>(stamps[i]), std::get<0>(expected[i])) << "stamp " << i;
        EXPECT_EQ(std::get<1>(stamps[i]), std::get<1>(expected[i])) << "stamp " << i;
        EXPECT_NEAR(std::abs(std::get<2>(stamps[i]) - std::get<2>(expected[i])), 0.0, 1e-15) << "stamp " << i;
    }
}

} // namespace
