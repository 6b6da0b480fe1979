// The DC engines on small circuits stamped by the test-only device kind, each
// checked against the hand-solved nodal equations.
#include <gtest/gtest.h>

#include <cmath>

#include "test_circuit.h"

namespace {

using namespace test_circuit;
using DcFixture = CircuitFixture;

// 1 V into R1 = 1 kOhm and R2 = 2 kOhm in series: V(2) = 2/3 V and the source
// branch carries -1/3 mA (its current leaves the positive node).
TEST_F(DcFixture, LinearDividerConvergesInTwoSolves)
{
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 1.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 0.5e-3}});
    int iterations = 0;
    EXPECT_LT(newton_iteration(50, 0, 0.0, &iterations), 4);
    EXPECT_EQ(iterations, 2);
    expect_relative(x(1), 1.0);
    expect_relative(x(2), 2.0 / 3.0);
    expect_relative(x(3), -1.0 / 3000.0);
    EXPECT_EQ(data.DCFailedUnknown, 0);

    // Per-entry checking counts the confirming load as well.
    dcClearSolution();
    EXPECT_LT(newton_iteration(50, 1, 0.0, &iterations), 4);
    EXPECT_EQ(iterations, 3);
    expect_relative(x(2), 2.0 / 3.0);
}

TEST_F(DcFixture, IterationLimitReportsNoConvergence)
{
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 1.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 0.5e-3}});
    int iterations = 0;
    EXPECT_EQ(newton_iteration(1, 0, 0.0, &iterations), 8);
    EXPECT_EQ(data.ErrorLevel, 8);
}

// 5 V through 1 kOhm into a diode: plain Newton from zero overshoots the
// exponential and fails; the logarithmic update limiting of dcDoNewton reaches
// the point where the resistor and diode currents agree.
TEST_F(DcFixture, DiodeNeedsUpdateLimiting)
{
    const double is = 1e-14;
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Diode, 2, 0, 0, is}});
    int iterations = 0;
    EXPECT_EQ(newton_iteration(100, 0, 0.0, &iterations), 8);

    dcClearSolution();
    data.ErrorLevel = 0;
    double gmin = 0.0;
    int limited = 0;
    int used = dcDoNewton(&dc, &gmin, &limited, 0, nullptr);
    ASSERT_GT(used, 0);
    double vd = x(2);
    EXPECT_GT(vd, 0.5);
    EXPECT_LT(vd, 0.8);
    expect_relative((5.0 - vd) * 1e-3, diode_current(vd, is), 1e-6);
    expect_relative(-x(3), (5.0 - vd) * 1e-3, 1e-6);
}

// Node 3 hangs on nothing: the matrix is singular until a conductance to
// ground holds it, and the solution keeps 1e-12 S as its accepted Gmin.
TEST_F(DcFixture, FloatingNodeKeepsAcceptedGmin)
{
    circuit(3, 1, {{Element::VoltageSource, 1, 0, 4, 1.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 1e-3}});
    DcNewtonArgs args = dcCircuitNewtonArgs(&dc, 50, 0);
    EXPECT_EQ(startDcSolveWithoutGmin(args), 0);
    EXPECT_DOUBLE_EQ(data.Gmin, 1e-12);
    expect_relative(x(2), 0.5, 1e-6);
    EXPECT_NEAR(x(3), 0.0, 1e-12);
}

// Two ideal sources in parallel never factor, whatever conductance is added
// to the nodes: the recovery gives up after 1000 S.
TEST_F(DcFixture, ParallelSourcesHaveNoUniqueSolution)
{
    circuit(1, 2, {{Element::VoltageSource, 1, 0, 2, 1.0}, {Element::VoltageSource, 1, 0, 3, 1.0}});
    double gmin = 0.0;
    int limited = 0;
    EXPECT_EQ(dcDoNewton(&dc, &gmin, &limited, 0, nullptr), 0);
    EXPECT_GT(gmin, 1000.0);
}

// Removing a Gmin of 1e-6 S by decades from a circuit that converges without
// one ends with no accepted Gmin and the exact divider voltage.
TEST_F(DcFixture, ReducingGminReachesTheCircuitWithoutIt)
{
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 2.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 1e-3}});
    DcNewtonArgs args = dcCircuitNewtonArgs(&dc, 50, 0);
    EXPECT_LT(startDcSolveWithGmin(args, 1e-6, 1e-12), 4);
    EXPECT_EQ(data.Gmin, 0.0);
    expect_relative(x(2), 1.0);
}

struct LimitCase {
    int mode;
    double delta;
    double expected;
};

TEST_F(DcFixture, UpdateLimitingModes)
{
    circuit(1, 0, {});
    data.MaxDeltaV = 0.5;
    double vt = 0.5; // the Options MaxDeltaV is the threshold
    const LimitCase cases[] = {
        {0, 0.001, 0.001},                                  // below (kT/q)/2: untouched
        {0, 3.0, vt * std::log(3.0 / vt + 1.0)},            // logarithmic compression
        {0, -3.0, -vt * std::log(3.0 / vt + 1.0)},
        {1, 3.0, 0.5},                                      // clipped to MaxDeltaV
        {7, 3.0, 3.0},                                      // unknown mode: no change
    };
    for (const LimitCase &c : cases) {
        dc_state()->nonlinear_marks[1] = 1;
        double delta[2] = {0.0, c.delta};
        dcLimitDeltaSolution(c.mode, delta, nullptr, &dc);
        EXPECT_NEAR(delta[1], c.expected, 1e-15) << "mode " << c.mode << " delta " << c.delta;
    }
    double small[2] = {0.0, 0.01};
    double factor = 0.0;
    EXPECT_EQ(dcLimitDeltaSolution(5, small, &factor, &dc), 0);
    EXPECT_EQ(factor, 1.0);
    data.MaxDeltaV = 0.0;
    EXPECT_DOUBLE_EQ(dcGetVThresh(&dc), 4.0 * kThermalVoltage);
}

TEST_F(DcFixture, MaxDeltaVLowersToTheMinimumAndRaisesToTheMaximum)
{
    circuit(1, 0, {});
    DcNewtonHistory history{};
    ASSERT_EQ(dcInitNewton(&history, 10, 30, 8, 5, 0.001, 10, 1.4, 2.1), 1);
    dc.MaxDeltaV = 0.002;
    EXPECT_EQ(dcNewtonLowerMaxDeltaV(&history, &dc), 1);
    EXPECT_DOUBLE_EQ(dc.MaxDeltaV, 0.001);
    EXPECT_EQ(dcNewtonLowerMaxDeltaV(&history, &dc), 0);
    dc.MaxDeltaV = 8.0;
    dcNewtonRaiseMaxDeltaV(&history, &dc);
    EXPECT_DOUBLE_EQ(dc.MaxDeltaV, 10.0);
    dcFreeNewton(&history);
}

// Ten recorded iterations of which three did not reduce the residual keep the
// limit; a fourth lowers it.
TEST_F(DcFixture, MaxDeltaVLowersWhenTheIterationStalls)
{
    circuit(1, 0, {});
    for (int stalled : {3, 4}) {
        DcNewtonHistory history{};
        ASSERT_EQ(dcInitNewton(&history, 10, 30, 8, 5, 0.001, 10, 1.4, 2.1), 1);
        const int codes[10] = {4, 1, 4, 2, 3, 4, 2, 4, 1, 4};
        for (int i = 0; i < 10; ++i)
            history.history[i] = codes[i];
        history.history[9] = stalled == 4 ? 3 : 4;
        history.count = 10;
        history.last_lower = 10; // keep the short stall window out of this case
        history.last_raise = 10;
        dc.MaxDeltaV = 1.0;
        int go_on = dcNewtonChooseMaxDeltaV(&history, &dc);
        if (stalled == 3) {
            EXPECT_EQ(go_on, 1);
            EXPECT_DOUBLE_EQ(dc.MaxDeltaV, 1.0);
        } else {
            EXPECT_EQ(go_on, 0);
            EXPECT_DOUBLE_EQ(dc.MaxDeltaV, 1.0 / 2.1);
        }
        dcFreeNewton(&history);
    }
}

// Junction limiting is left to the devices when a kind that limits its own
// junctions has instances anywhere on its chain: on the kind's anchor (no
// model card) or only on a model chained after it (every instance names a
// card). Without any, or for a kind that does not limit, the analysis limits
// the update itself.
TEST_F(DcFixture, BranchLimitingKindsAreFoundOnEveryModelOfTheirChain)
{
    InstKnot instance{};
    ModelKnot card{};
    card.descriptor = &kind;
    struct Case {
        unsigned traits;
        bool on_anchor, on_card;
        int expected;
    } cases[] = {
        {kTraitLimitsBranches, true, false, 1},
        {kTraitLimitsBranches, false, true, 1},
        {kTraitLimitsBranches | kTraitIndependentSource, false, true, 1},
        {kTraitLimitsBranches, false, false, 0},
        {0, false, true, 0},
        {kTraitIndependentSource, true, true, 0},
    };
    for (const Case &c : cases) {
        kind.traits = c.traits;
        anchor.next = &card;
        anchor.first_instance = c.on_anchor ? &instance : nullptr;
        card.first_instance = c.on_card ? &instance : nullptr;
        EXPECT_EQ(hasDeviceWithBranchLimiting(), c.expected) << c.traits << " " << c.on_anchor << c.on_card;
    }
    kind.traits = 0;
    anchor.next = nullptr;
    anchor.first_instance = nullptr;
}

} // namespace
