// Design centring by Monte Carlo against a simulator whose one
// specification passes or fails by a rule of the test: the move from the
// failing to the passing centroid, its bounds, the end at 0 % and 100 %, and
// the growth of the sample and the step divisor after three drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "one_goal_side.h"
#include "vudovo/vudovo.h"

namespace {

class DesignCentring : public OneGoalTest {
protected:
    // The goal passes or fails by a rule of the test: value 1 or -1.
    void passes(std::function<bool(int, const std::vector<OpkInvar> &)> rule)
    {
        g.value_of = [rule](int index, const std::vector<OpkInvar> &v) { return rule(index, v) ? 1.0 : -1.0; };
    }
    // A discrete variable of nominal 1 drawn from {0.8, 1.2} that passes at
    // 1.2 only: the passing centroid is 1.2 and the failing one 0.8 exactly.
    void two_point_variable(double maximum)
    {
        g.variables = {OpkInvar{1.0, kOpkDiscrete, {0.0, maximum}, {0.8, 1.2}, {}}};
        passes([](int, const std::vector<OpkInvar> &v) { return v[0].value > 1; });
    }
    // The nominal each run saw: runs are 50 simulations after the first.
    double nominal_of_run(int run) const { return g.nominals.at((size_t)(1 + 50 * (run - 1))); }
};

TEST_F(DesignCentring, MovesTheNominalHalfWayFromTheFailingToThePassingCentroidWithinItsBounds)
{
    struct Case { double maximum, second_nominal; };
    // 1 + (1.2 - 0.8) / 2 = 1.2; with the maximum 1.1 the move stops there.
    for (Case k : {Case{2.0, 1.2}, Case{1.1, 1.1}}) {
        SCOPED_TRACE(k.maximum);
        fresh();
        two_point_variable(k.maximum);
        ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
        ASSERT_GT(g.nominals.size(), 101u);
        EXPECT_EQ(nominal_of_run(1), 1.0);
        EXPECT_DOUBLE_EQ(nominal_of_run(2), k.second_nominal);
        // The same sample is drawn again after the move: the yield stays
        // equal, the nominal moves on, and only a grown sample (20 more
        // trials after the second equal yield) can tell the designs apart.
        EXPECT_DOUBLE_EQ(nominal_of_run(3), std::min(1.4, k.maximum));
        for (double n : g.nominals)
            EXPECT_LE(n, k.maximum);
    }
}

TEST_F(DesignCentring, EndsAfterTheFirstRunAtAYieldOfAllOrNothingGrownTo500Trials)
{
    for (bool all_pass : {true, false}) {
        SCOPED_TRACE(all_pass);
        fresh();
        g.variables = {OpkInvar{1.0, kOpkUniform, {0.0, 2.0}, {}, {0.9, 1.1, 0}}};
        passes([all_pass](int, const std::vector<OpkInvar> &) { return all_pass; });
        g.iterations = 5;
        ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
        // The counting simulation, then one run grown one trial at a time
        // from 50 while its yield stays at 100 % (or 0 %), up to 500.
        EXPECT_EQ(g.nominals.size(), 1u + 500u);
        EXPECT_EQ(g.improvements, 0);
        EXPECT_EQ(g.variables[0].value, 1.0);
    }
}

TEST_F(DesignCentring, ThreeDropsGrowTheSampleFrom50To100)
{
    // Runs 1 to 4 of 50 trials pass 40, 35, 30 and 25 of them: yields 80,
    // 70, 60 and 50 %, each below the reference (80, then the window means
    // 70 and 65), so the third drop makes the sample 50 + 50 = 100. The
    // fifth run, of 100 trials, passes 80 of them: 80 % beats the mean of
    // the window (70, 60, 50) and is the one improvement asked for.
    g.variables = {OpkInvar{1.0, kOpkUniform, {0.0, 2.0}, {}, {0.9, 1.1, 0}}};
    passes([](int index, const std::vector<OpkInvar> &) {
        if (index == 1)
            return true;
        int trial = index - 1;
        if (trial <= 200) {
            int run = (trial - 1) / 50, within = (trial - 1) % 50;
            return within < 40 - 5 * run;
        }
        return trial - 200 <= 80;
    });
    g.iterations = 1;
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_EQ(g.nominals.size(), 1u + 4 * 50 + 100);
    EXPECT_EQ(g.improvements, 1);
    EXPECT_EQ(g.improved_yield, 80);
}

} // namespace
