// The min-max optimiser on problems whose min-max point is worked out by
// hand: a trust radius that doubles along a linear function, equal-ripple
// fits, a solution on a bound and one between two curved residuals that only
// the second stage reaches quickly.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "minimax_closed_form.h"

namespace {

using closed_form::both_signs;
using closed_form::Problem;
using closed_form::Values;
using closed_form::variable;

TEST(MinMax, TrustRadiusDoublesAlongALinearFunctionUntilTheBound)
{
    // F = x from 1 on [-10, 10]. The optimiser works on z = x / 10 (the
    // larger bound): |z| = 0.1, so the first radius is max(0.02 * 0.1,
    // 0.005) = 0.005 and the first step dx = -0.05. Each step achieves the
    // decrease it predicts (a linear F), so the radius doubles: x goes 0.95,
    // 0.85, 0.65, 0.25, -0.55, -2.15, -5.35, then the bound -10 stops the
    // step and the next subproblem predicts no decrease (status 20). The
    // start is recorded once more as iteration 1, by the first evaluation.
    Problem p;
    p.variables = {variable(1, -10, 10)};
    p.records = {[](const Values &v) { return std::vector<double>{v[0].value}; }};
    p.termination = -100;
    closed_form::run(p);
    ASSERT_EQ(p.start_result, 1);
    std::vector<double> expected = {1, 1, 0.95, 0.85, 0.65, 0.25, -0.55, -2.15, -5.35, -10};
    ASSERT_EQ(p.history.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(p.history[k], expected[k], 1e-9) << k;
    EXPECT_EQ(p.status, "Optimization termination due to zero gradients");
    EXPECT_NEAR(p.variables[0].value, -10, 1e-12);
    // One evaluation and one for the derivative at every point.
    EXPECT_EQ(p.evaluations, 2 * (expected.size() - 1));
}

TEST(MinMax, EqualRippleSolutionsAreReached)
{
    struct Case {
        const char *name;
        Values start;
        closed_form::Record record;
        std::vector<double> solution;
        double minimax;
    };
    const std::vector<Case> cases = {
        // max(|x - 1|, |x - 3|) is least, 1, half way: x = 2.
        {"two points", {variable(0.5, -5, 5)},
         [](const Values &v) { return both_signs({v[0].value - 1, v[0].value - 3}); }, {2}, 1},
        // The best line a + b t to t^2 at t = 0, 1/2, 1: the errors
        // a, a + b/2 - 1/4, a + b - 1 alternate in sign with one size h:
        // a = -h, a + b/2 - 1/4 = h, a + b - 1 = -h give b = 1, a = -1/8.
        {"line to a parabola", {variable(0.5, -1, 1), variable(0.5, -3, 3)},
         [](const Values &v) {
             std::vector<double> e;
             for (double t : {0.0, 0.5, 1.0})
                 e.push_back(v[0].value + v[1].value * t - t * t);
             return both_signs(e);
         },
         {-0.125, 1}, 0.125},
        // Two circles: max(x^2 + y^2, (x - 2)^2 + y^2) is least, 1, at
        // (1, 0), where both are equal and their gradients (2, 0) and
        // (-2, 0) balance; not a vertex of the linear subproblem.
        {"two circles", {variable(0.3, -4, 4), variable(1.5, -4, 4)},
         [](const Values &v) {
             double x = v[0].value, y = v[1].value;
             return std::vector<double>{x * x + y * y, (x - 2) * (x - 2) + y * y};
         },
         {1, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Problem p;
        p.variables = c.start;
        p.records = {c.record};
        p.termination = -1; // never met: the run ends at the solution
        p.iterations = 200;
        closed_form::run(p);
        ASSERT_EQ(p.start_result, 1);
        ASSERT_FALSE(p.history.empty());
        EXPECT_NEAR(p.history.back(), c.minimax, 1e-6);
        for (size_t i = 0; i < c.solution.size(); ++i)
            EXPECT_NEAR(p.variables[i].value, c.solution[i], 1e-4) << i;
        // Every recorded iteration improves on the one before.
        for (size_t k = 2; k < p.history.size(); ++k)
            EXPECT_LT(p.history[k], p.history[k - 1]) << k;
        EXPECT_LT(p.evaluations, 400u);
    }
}

TEST(MinMax, BoundStopsTheSearchAndTheGoalEndsIt)
{
    // |x - 5| on [0, 2] is least at the bound 2, value 3.
    Problem p;
    p.variables = {variable(1, 0, 2)};
    p.records = {[](const Values &v) { return both_signs({v[0].value - 5}); }};
    p.termination = -1;
    closed_form::run(p);
    EXPECT_NEAR(p.variables[0].value, 2, 1e-9);
    EXPECT_NEAR(p.history.back(), 3, 1e-9);
    EXPECT_EQ(p.status, "Optimization termination due to zero gradients");
    // The same problem with a goal of 3.5: it ends as soon as a point is
    // at or below it, with status 21.
    p.variables = {variable(1, 0, 2)};
    p.termination = 3.5;
    closed_form::run(p);
    EXPECT_LE(p.history.back(), 3.5);
    EXPECT_GT(p.history.back(), 3);
    EXPECT_EQ(p.status, "Optimization termination due to goal achievement");
    // A start already at the goal: the first evaluation records it and ends.
    p.variables = {variable(1.9, 0, 2)};
    p.termination = 3.5;
    closed_form::run(p);
    EXPECT_EQ(p.history.size(), 2u);
    EXPECT_EQ(p.evaluations, 1u);
    EXPECT_EQ(p.status, "Optimization termination due to goal achievement");
}

TEST(MinMax, MinMaxFormUnderAnotherOptimiserLeavesItsStateAlone)
{
    // The min-max form under the variable-metric optimiser: the largest
    // weighted value, max(|x - 1|, |x - 3|) = 2.5 at x = 0.5, and the
    // optimiser keeps a record of its own.
    Problem p;
    p.variables = {variable(0.5, -5, 5)};
    p.records = {[](const Values &v) { return both_signs({v[0].value - 1, v[0].value - 3}); }};
    p.algorithm = kOpkVariableMetric;
    p.termination = -1;
    p.iterations = 30;
    closed_form::run(p);
    ASSERT_EQ(p.start_result, 1);
    EXPECT_NEAR(p.history[0], 2.5, 1e-12);
    EXPECT_LT(p.history.back(), 2.5);
}

TEST(MinMax, IterationLimitEndsTheRunWithoutAGoalStatus)
{
    Problem p;
    p.variables = {variable(1, -10, 10)};
    p.records = {[](const Values &v) { return std::vector<double>{v[0].value}; }};
    p.termination = -100;
    p.iterations = 4;
    closed_form::run(p);
    // Iterations 1 (the start) to 4: 1, 0.95, 0.85, 0.65.
    ASSERT_EQ(p.history.size(), 5u);
    EXPECT_NEAR(p.history.back(), 0.65, 1e-9);
    EXPECT_NE(p.status, "Optimization termination due to goal achievement");
    EXPECT_NE(p.status, "Optimization termination due to zero gradients");
}

} // namespace
