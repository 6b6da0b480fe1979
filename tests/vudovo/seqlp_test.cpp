// The sequential least-Pth form and its driver: the objective by hand for a
// few value sets, the sequence of exponents the quasi-Newton runs use, and
// the min-max point the sequence approaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "minimax_closed_form.h"

namespace {

using closed_form::both_signs;
using closed_form::Problem;
using closed_form::Values;
using closed_form::variable;

// One record per value, so that each value weighs 1 (a record of n values
// weighs each by 1 / n).
std::vector<closed_form::Record> one_per_value(const std::vector<double> &values)
{
    std::vector<closed_form::Record> records;
    for (double v : values)
        records.push_back([v](const Values &) { return std::vector<double>{v}; });
    return records;
}

TEST(LeastPth, ObjectiveOfTheStartingPointByHand)
{
    struct Case {
        std::vector<double> values;
        int p;
        double expected;
    };
    const std::vector<Case> cases = {
        // A single value 1 with multiplier 1 gives 1 for any P.
        {{1}, 2, 1},
        {{1}, 16, 1},
        // M = 1: (1 + 0.5^2)^(1/2).
        {{1, 0.5}, 2, std::sqrt(1.25)},
        // P = 5 becomes 4: (1 + 0.5^4)^(1/4).
        {{1, 0.5}, 5, std::pow(1.0625, 0.25)},
        // A value at or below 0 takes no part while M > 0; one below a
        // hundredth of M neither.
        {{2, -1, 0.01}, 2, 2},
        // Every goal met, M = -1 < 0: exponent -P over the ratios 1 and 2:
        // -1 (1 + 2^-2)^(-1/2).
        {{-1, -2}, 2, -1 / std::sqrt(1.25)},
        // Near zero the values shift so that M = -5e-4; the other value's
        // ratio (0.5006 / 0.0005) is beyond 10 and drops out.
        {{1e-4, -0.5}, 2, -5e-4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values.size() + 10 * c.p);
        Problem p;
        p.variables = {variable(1, 0, 2)};
        p.records = one_per_value(c.values);
        p.algorithm = kOpkSeqLP;
        p.ef_type = kOpkSeqLPForm;
        p.p_index = c.p;
        p.iterations = 0;
        closed_form::run(p);
        ASSERT_EQ(p.start_result, 1);
        ASSERT_EQ(p.history.size(), 1u);
        EXPECT_NEAR(p.history[0], c.expected, 1e-12);
    }
}

// The line a + b t fitted to t^2 at t = 0, 1/2, 1: its min-max point is
// a = -1/8, b = 1 with every error 1/8 in size (by hand in the min-max test).
closed_form::Record line_errors = [](const Values &v) {
    std::vector<double> e;
    for (double t : {0.0, 0.5, 1.0})
        e.push_back(v[0].value + v[1].value * t - t * t);
    return both_signs(e);
};

std::vector<int> exponents_used;

TEST(LeastPth, ExponentDoublesFromRunToRunUpToSixteen)
{
    struct Case {
        int start;
        std::vector<int> used;
    };
    // P = 5 starts as 4; P = 1 would become 0 and never reach 16: it is
    // taken as 2.
    const std::vector<Case> cases = {
        {2, {2, 4, 8, 16}}, {5, {4, 8, 16}}, {16, {16}}, {1, {2, 4, 8, 16}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        Problem p;
        p.variables = {variable(0.5, -1, 1), variable(0.5, -3, 3)};
        p.records = {line_errors};
        p.algorithm = kOpkSeqLP;
        p.ef_type = kOpkSeqLPForm;
        p.p_index = c.start;
        p.iterations = 400;
        p.termination = -1;
        exponents_used.clear();
        reinit_vudovo();
        closed_form::current = &p;
        OpkSimulatorSide side = closed_form::side();
        side.DoB4Iter = []() {
            int P = OPK_get_current_p_indx();
            if (exponents_used.empty() || exponents_used.back() != P)
                exponents_used.push_back(P);
            return 1;
        };
        OPK_install_simulator_side(side);
        OPK_BootVudOvo();
        ASSERT_EQ(OPK_start_up(), 1);
        closed_form::current = nullptr;
        EXPECT_EQ(exponents_used, c.used);
        if (c.start == 2) {
            // The largest error at the end is near the min-max 1/8, below
            // the least-squares line's 1/6 (residuals -1/12, 1/6, -1/12).
            double worst = 0;
            for (double e : line_errors(p.variables))
                worst = std::max(worst, e);
            EXPECT_LT(worst, 0.135);
            EXPECT_GE(worst, 0.125 - 1e-9);
            EXPECT_NEAR(p.variables[0].value, -0.125, 0.02);
            EXPECT_NEAR(p.variables[1].value, 1, 0.02);
        }
    }
}

TEST(LeastPth, GoalMetInTheFirstRunEndsTheSequence)
{
    // The record's six values (each error and its negative) weigh 1/6 each.
    // At P = 2 the objective is the root of the sum of the squared positive
    // values; the least-squares line gives (2 / 144 + 1 / 36)^(1/2) / 6 =
    // 0.034, so a goal of 0.05 is met in the first run.
    Problem p;
    p.variables = {variable(0.5, -1, 1), variable(0.5, -3, 3)};
    p.records = {line_errors};
    p.algorithm = kOpkSeqLP;
    p.ef_type = kOpkSeqLPForm;
    p.termination = 0.05;
    closed_form::run(p);
    ASSERT_EQ(p.start_result, 1);
    // Start: errors 1/2, 1/2, 0: M = 1/12 and (1 + 1)^(1/2) M.
    EXPECT_NEAR(p.history[0], std::sqrt(2.0) / 12, 1e-12);
    EXPECT_LE(p.history.back(), 0.05);
    EXPECT_EQ(p.status, "Optimization termination due to goal achievement");
}

} // namespace
