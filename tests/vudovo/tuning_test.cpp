// Post-production tuning of the Monte Carlo yield: x and y are unit
// normals and a trial passes when |x - y| <= 1/4; y is tuned after
// manufacture within [-1, 1], so a failed trial can be tuned into a pass
// exactly when |x| <= 5/4. A failed trial whose midpoint y = 0 passes is
// converted by one more simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "one_goal_side.h"
#include "vudovo/vudovo.h"

namespace {

struct TrialRecord {
    double x;
    double outcome;   // the trial's history entry after tuning
    size_t simulations;
};
std::vector<TrialRecord> records;
size_t simulations_before = 0;

class PostProductionTuning : public OneGoalTest {
protected:
    void SetUp() override
    {
        fresh();
        records.clear();
        simulations_before = 0;
        g.algorithm = kOpkMonteCarlo;
        g.iterations = 2000;
        g.variables = {OpkInvar{0, kOpkGauss, {}, {}, {0, 1, 0}}, OpkInvar{0, kOpkGauss, {-1, 1}, {}, {0, 1, 0}}};
        g.value_of = [](int, const std::vector<OpkInvar> &v) { return 0.25 - std::abs(v[0].value - v[1].value); };
        OpkSimulatorSide side = one_goal_side();
        side.IsVarTuneable = [](OpkInvar *v) { return v == &one_goal->variables[1] ? 1 : 0; };
        side.DoAftIter = []() {
            const OptJob *job = OPK_get_OP_state();
            records.push_back({job->inVars[0].trialVal, *OPK_get_ef(), one_goal->simulated.size() - simulations_before});
            simulations_before = one_goal->simulated.size();
            return 1;
        };
        OPK_install_simulator_side(side);
    }
};

double phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

TEST_F(PostProductionTuning, FailedTrialsWithinReachOfTheTuningRangeAreConverted)
{
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    ASSERT_EQ(records.size(), 2000u);
    unsigned passed = 0, failed = 0, converted = 0, by_midpoint = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        const TrialRecord &t = records[k];
        // The first trial's count holds the job's counting simulation.
        size_t own = t.simulations - (k == 0 ? 1 : 0);
        if (own == 1) {
            ++passed; // simulated once, not tuned
            EXPECT_LE(t.outcome, 0);
            continue;
        }
        ++failed;
        bool reachable = std::abs(t.x) <= 1.25;
        if (std::abs(std::abs(t.x) - 1.25) > 1e-3) {
            EXPECT_EQ(t.outcome <= 0, reachable) << t.x;
        }
        converted += t.outcome <= 0;
        if (std::abs(t.x) < 0.25) {
            // y = 0 passes: the midpoint's one simulation converts it.
            EXPECT_EQ(own, 2u) << t.x;
            ++by_midpoint;
        }
    }
    EXPECT_GT(by_midpoint, 0u);
    // Before tuning |x - y| <= 1/4 with x - y normal of variance 2; after,
    // |x| <= 5/4 for every trial (a passing one passes anyway).
    double before = 2 * phi(0.25 / std::sqrt(2.0)) - 1, after = 2 * phi(1.25) - 1;
    EXPECT_NEAR(passed / 2000.0, before, 4 * std::sqrt(before * (1 - before) / 2000));
    EXPECT_NEAR((passed + converted) / 2000.0, after, 4 * std::sqrt(after * (1 - after) / 2000) + 0.005);
    // The package's counts: failures stay counted, the rate is theirs.
    EXPECT_EQ(passed + failed, 2000u);
}

TEST_F(PostProductionTuning, RateOfConvertedFailuresIsReadWhileTheJobRuns)
{
    g.iterations = 300;
    double rate = -1;
    static double *seen = nullptr;
    seen = &rate;
    OpkSimulatorSide side = one_goal_side();
    side.IsVarTuneable = [](OpkInvar *v) { return v == &one_goal->variables[1] ? 1 : 0; };
    side.DoB4OptReturn = []() {
        *seen = OPK_get_tune_suc_rate();
        OptJob *job = OPK_get_OP_state();
        EXPECT_EQ(job->jobState->numPass + job->jobState->numFail, 300u);
        EXPECT_GT(job->jobState->numTuned, 0u);
        EXPECT_DOUBLE_EQ(*seen, (double)job->jobState->numTuned / job->jobState->numFail);
        return OPK_free_job_rec(job);
    };
    OPK_install_simulator_side(side);
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_GT(rate, 0.5);
    EXPECT_LT(rate, 1);
}

} // namespace
