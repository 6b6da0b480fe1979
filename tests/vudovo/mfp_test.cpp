// The MFP response model of the yield: a separable quadratic goal is fitted
// exactly from 2N + 1 simulations, so every trial's outcome on the model is
// the goal's own; a variable without a step stays out of the model at its
// value, and a model with nothing to step falls back to plain Monte Carlo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "one_goal_side.h"
#include "vudovo/vudovo.h"

namespace {

// 1 + 2 x + 3 x^2 - (y - 1)^2 + 0 z: separable and quadratic in x and y.
double separable(const std::vector<double> &v) { return 1 + 2 * v[0] + 3 * v[0] * v[0] - (v[1] - 1) * (v[1] - 1); }

const double kBound = 1.5;
std::vector<double> checked;

class MfpYield : public OneGoalTest {
protected:
    void SetUp() override
    {
        fresh();
        checked.clear();
        g.algorithm = kOpkMfpYield;
        g.iterations = 200;
        // The goal's value less the bound, so that the Min = 0 record holds
        // the value against the bound 1.5.
        g.value_of = [](int, const std::vector<OpkInvar> &v) {
            return separable({v[0].value, v[1].value}) - kBound;
        };
        OpkSimulatorSide side = one_goal_side();
        // After every trial: the model's error is the violation of the
        // bound by the goal itself at the drawn values.
        side.DoAftIter = []() {
            const OptJob *job = OPK_get_OP_state();
            std::vector<double> x = {job->inVars[0].trialVal, job->inVars[1].trialVal};
            double f = separable(x) - kBound;
            checked.push_back(std::max(0.0, -f) - *OPK_get_ef());
            return 1;
        };
        OPK_install_simulator_side(side);
    }
};

TEST_F(MfpYield, FitsASeparableQuadraticExactlyAndSpendsNoSimulationOnTrials)
{
    // x gaussian about 0.2 with sigma 0.5 (range 7 sigma: step 0.5), y
    // uniform on [0, 3] (centre 1.5, step 1.5), z deterministic at 5.
    g.variables = {OpkInvar{0.2, kOpkGauss, {}, {}, {0.2, 0.5, 0}}, OpkInvar{1.5, kOpkUniform, {}, {}, {0, 3, 0}},
                   OpkInvar{5, kOpkDeterministic, {}, {}, {}}};
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_EQ(OPK_get_model_note(), nullptr);
    // The counting simulation, then the centre and two steps of x and of y.
    ASSERT_EQ(g.simulated.size(), 1u + 5u);
    const double fit[5][2] = {{0.2, 1.5}, {0.7, 1.5}, {-0.3, 1.5}, {0.2, 3.0}, {0.2, 0.0}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(g.simulated[(size_t)k + 1][0], fit[k][0]) << k;
        EXPECT_DOUBLE_EQ(g.simulated[(size_t)k + 1][1], fit[k][1]) << k;
        EXPECT_EQ(g.simulated[(size_t)k + 1][2], 5); // z keeps its value
    }
    ASSERT_EQ(checked.size(), 200u);
    for (double difference : checked)
        EXPECT_NEAR(difference, 0, 1e-9);
}

TEST_F(MfpYield, NothingToStepFallsBackToPlainMonteCarlo)
{
    g.variables = {OpkInvar{0.2, kOpkDeterministic, {}, {}, {}}, OpkInvar{1.5, kOpkDeterministic, {}, {}, {}}};
    g.iterations = 30;
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    ASSERT_NE(OPK_get_model_note(), nullptr);
    EXPECT_NE(std::string(OPK_get_model_note()).find("plain Monte Carlo"), std::string::npos);
    // The counting simulation, the fit's centre, then one simulation a trial.
    EXPECT_EQ(g.simulated.size(), 1u + 1u + 30u);
}

} // namespace

namespace {

class MfpCentring : public OneGoalTest {};

TEST_F(MfpCentring, RefitsAroundEveryMovedNominalAndCentresTheWindow)
{
    // x gaussian with deviation 1 (step 1) about 0.6 within [-5, 5]; the goal
    // 2.25 - (x - 2)^2 >= 0 passes on [0.5, 3.5] and is a quadratic, so each
    // fit is exact and the runs judge their trials as the goal would. The
    // middle, 2, has the best yield.
    g.algorithm = kOpkMfpCentring;
    g.iterations = 6;
    g.variables = {OpkInvar{0.6, kOpkGauss, {-5, 5}, {}, {0.6, 1, 0}}};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return 2.25 - (v[0].value - 2) * (v[0].value - 2); };
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_EQ(OPK_get_model_note(), nullptr);
    // After the counting simulation only fits of three: the centre, one
    // step up, one down; the trials simulate nothing.
    ASSERT_GE(g.simulated.size(), 1u + 3u);
    size_t fits = (g.simulated.size() - 1) / 3;
    EXPECT_EQ((g.simulated.size() - 1) % 3, 0u);
    EXPECT_GE(fits, 2u);
    for (size_t k = 0; k < fits; ++k) {
        double centre = g.simulated[1 + 3 * k][0];
        EXPECT_DOUBLE_EQ(g.simulated[2 + 3 * k][0], centre + 1) << k;
        EXPECT_DOUBLE_EQ(g.simulated[3 + 3 * k][0], centre - 1) << k;
    }
    EXPECT_DOUBLE_EQ(g.simulated[1][0], 0.6);
    EXPECT_GE(g.improvements, 1);
    EXPECT_NEAR(g.variables[0].value, 2, 0.25);
    // 2 Phi(1.5) - 1 = 86.6 % at the middle, within the noise of 1000 trials.
    EXPECT_GT(g.improved_yield, 83);
}

} // namespace
