// The source ramp (dcSolveWithSrcStepping) when a level fails: the loads of
// the test kind go through a trap that spoils chosen loads, either with a
// residual beyond the 1e15 bound (the run ends at once with no convergence)
// or with no stamp at all (the matrix is singular). The ramp backs off the
// failed level, restores the last solution and goes on; every run begins with
// a clear of the matrix, so whatever a spoiled load left in it must not reach
// the next run. The solutions are checked against their closed forms, and the
// levels the ramp tried against the step rule worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../analyses/test_circuit.h"

namespace {

using test_circuit::Element;

enum class Spoil { None, Blow, Singular };

// The spoiled loads, in the order the loads at a level of at least 0.9 come.
std::vector<Spoil> gTrap;
size_t gTrapNext = 0;
// The source levels of the loads, one entry for each run of loads at a level.
std::vector<double> gLevels;

int trapped_load(ModelKnot *anchor, int loadMatrix)
{
    double level = dc_state()->source_level;
    if (gLevels.empty() || gLevels.back() != level)
        gLevels.push_back(level);
    Spoil spoil = Spoil::None;
    if (level >= 0.9 && gTrapNext < gTrap.size())
        spoil = gTrap[gTrapNext++];
    if (spoil == Spoil::Singular)
        return 0;
    int status = test_circuit::test_dc_load(anchor, loadMatrix);
    if (spoil == Spoil::Blow)
        dc_state()->rhs[1] += 1e20;
    return status;
}

struct SourceRamp : test_circuit::CircuitFixture {
    void SetUp() override
    {
        CircuitFixture::SetUp();
        table.DC_Load = &trapped_load;
        gTrap.clear();
        gTrapNext = 0;
        gLevels.clear();
    }
    // The ramp as the operating point runs it; 0 when it converged.
    int ramp(int useGmin)
    {
        DcCircuitState *s = dc_state();
        return dcSolveWithSrcStepping(1, 1, useGmin, 100, 0, data.V_AbsTol, data.V_RelTol, data.I_AbsTol,
                                      data.I_RelTol, data.Solution, s->delta, s->rhs, s->abs_sum, s->work, &dc,
                                      nullptr);
    }
};

// A 10 V source across 1 kOhm: node 1 at 10 V, the source's branch current
// -10 mA (the current leaving node 1 through the source). The first load at
// full level blows, so the ramp starts at 0.5 (solved in one step: the
// circuit is linear), and with the step 0.5 the next level is the full one
// (2 x 0.5 >= 0.9). That run fails (a blow, or a singular matrix), so the
// level backs off by the step to 0.5 and the step halves to 0.25: 0.75 next
// (0.75 is not above 1 - 0.25/2). It converges in one iteration, fewer than
// 7, so the step grows to 0.25 x 1.414, and 0.75 + 0.354 passes 1 - 0.177:
// the last level is the full one again, which the trap leaves alone.
TEST_F(SourceRamp, FailedLevelBacksOffAndTheNextRunsFindTheirOwnLoads)
{
    for (Spoil second : {Spoil::Blow, Spoil::Singular}) {
        for (int useGmin : {0, 1}) {
            SCOPED_TRACE(std::string(second == Spoil::Blow ? "blow" : "singular") + (useGmin ? ", Gmin" : ""));
            circuit(1, 1, {{Element::VoltageSource, 1, 0, 2, 10.0}, {Element::Conductance, 1, 0, 0, 1e-3}});
            gTrap = {Spoil::Blow, second};
            gTrapNext = 0;
            gLevels.clear();
            ASSERT_EQ(ramp(useGmin), 0);
            EXPECT_EQ(gTrapNext, 2u);
            std::vector<double> expected = {1.0, 0.5, 1.0, 0.75, 1.0};
            ASSERT_GE(gLevels.size(), expected.size());
            for (size_t k = 0; k < expected.size(); k++)
                EXPECT_DOUBLE_EQ(gLevels[k], expected[k]) << "level " << k;
            // With Gmin the Gmin removal follows at full level only.
            for (size_t k = expected.size(); k < gLevels.size(); k++)
                EXPECT_EQ(gLevels[k], 1.0);
            EXPECT_NEAR(x(1), 10.0, 1e-9);
            // A Gmin of at most 1e-12 S left at node 1 draws 1e-11 A more.
            EXPECT_NEAR(x(2), -0.01, useGmin ? 2e-11 : 1e-15);
            EXPECT_EQ(dc_state()->source_level, 1.0);
            // The matrix is left as a Newton run leaves it, the promise
            // withdrawn.
            EXPECT_EQ(data.Matrix->LoadsFollowClears, 0);
            dcFreeVectors(&data);
            spDestroy(data.Matrix);
            data.Matrix = nullptr;
        }
    }
}

// 10 V through 1 kOhm into a diode (Is = 1e-14 A) whose steps the analysis
// compresses: the full level blows at once, the lower levels from a zero
// start leave the diode far above its bias point, and the ramp climbs back
// with limited Newton steps. The diode voltage v solves
// (10 - v) / 1000 = Is (exp(v / Vt) - 1), found here by bisection.
TEST_F(SourceRamp, LimitedDiodeReachesItsBiasPointAfterABlownLevel)
{
    const double is = 1e-14;
    double low = 0.0, high = 1.0;
    for (int k = 0; k < 200; k++) {
        double v = 0.5 * (low + high);
        ((10.0 - v) / 1000.0 > test_circuit::diode_current(v, is) ? low : high) = v;
    }
    const double v = 0.5 * (low + high);
    ASSERT_GT(v, 0.6);
    ASSERT_LT(v, 0.8);
    for (int useGmin : {0, 1}) {
        SCOPED_TRACE(useGmin ? "Gmin" : "no Gmin");
        circuit(2, 1,
                {{Element::VoltageSource, 1, 0, 3, 10.0},
                 {Element::Conductance, 1, 2, 0, 1e-3},
                 {Element::Diode, 2, 0, 0, is}});
        data.HasNonlinearDevices = 1;
        dc_state()->limiting_state = 4;
        dc.LimitingMode = 0;
        gTrap = {Spoil::Blow};
        ASSERT_EQ(ramp(useGmin), 0);
        EXPECT_EQ(gTrapNext, 1u);
        EXPECT_NEAR(x(1), 10.0, 1e-9);
        // The update test holds each step within 1e-6 of the solution; the
        // diode's current, (10 - v) / 1000, follows.
        EXPECT_NEAR(x(2), v, 1e-5);
        EXPECT_NEAR(x(3), -(10.0 - v) / 1000.0, 1e-8);
        dcFreeVectors(&data);
        spDestroy(data.Matrix);
        data.Matrix = nullptr;
        gTrapNext = 0;
        gLevels.clear();
        dc_state()->limiting_state = 0;
    }
}

} // namespace
