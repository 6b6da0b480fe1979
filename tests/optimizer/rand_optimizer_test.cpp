// The adaptive random search on small costs with known minima.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/rand_optimizer.h"

namespace {

int bowl(RandOptCost *c, double *x)
{
    c->value = (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2);
    return 0;
}

// Writes the rounded value back through x, so the search can see a different point from the one it
// proposed. The least cost is 0.5, at 3.
int rounding(RandOptCost *c, double *x)
{
    x[0] = std::round(x[0]);
    c->value = (x[0] - 3) * (x[0] - 3) + 0.5;
    return 0;
}

// Counts calls across runs, so a test must set it before each search: 0 lets the first evaluation
// succeed, 1 makes even that one fail.
int g_calls = 0;
int failing_after_first(RandOptCost *c, double *x)
{
    if (g_calls++ > 0)
        return 1;
    return bowl(c, x);
}

// Starts at (4, 0.5), where the cost is 9 + 2.25 = 11.25, within 0 to 5 on both axes. The caller
// closes the returned state.
RandOptState *bowl_state(unsigned long long seed)
{
    RandOptState *r = rand_opt_open(2, bowl, nullptr, nullptr);
    rand_opt_define_opt_variable(0, 4, 1, 0, 1, 5, r);
    rand_opt_define_opt_variable(1, 0.5, 1, 0, 1, 5, r);
    rand_opt_set_max_n_iterations(3000, r);
    rand_opt_set_tolerances(201, 1e-4, r);
    rand_opt_seed(seed, r);
    return r;
}

TEST(RandOptimizer, SeededSearchReachesTheGoalReproducibly)
{
    std::vector<double> runs[2];
    double points[2][2];
    for (int k = 0; k < 2; ++k) {
        RandOptState *r = bowl_state(123456789012345ull);
        EXPECT_EQ(rand_opt_perform_optimization(points[k], r), kRandGoals) << rand_opt_status(r->status);
        EXPECT_LE(r->best_cost, 1e-4);
        // A cost of at most 1e-4 is a squared distance, so each coordinate lies within 0.01 of the
        // minimum.
        EXPECT_NEAR(points[k][0], 1, 1e-2);
        EXPECT_NEAR(points[k][1], 2, 1e-2);
        // The history holds the starting cost and then one entry per iteration.
        EXPECT_EQ(r->history.size(), (size_t)r->iterations + 1);
        runs[k] = r->history;
        rand_opt_close(r);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(points[0][0], points[1][0]);
    // Seeds that differ only above the low 16 bits give other draws.
    RandOptState *a = bowl_state(1ull << 20), *b = bowl_state(2ull << 20);
    double x[2];
    rand_opt_perform_optimization(x, a);
    rand_opt_perform_optimization(x, b);
    EXPECT_NE(a->history, b->history);
    rand_opt_close(a);
    rand_opt_close(b);
}

TEST(RandOptimizer, StoppingRules)
{
    double x[2];
    // The goal above the first cost: no iteration, one history entry.
    RandOptState *r = bowl_state(1);
    rand_opt_set_tolerances(201, 100, r);
    EXPECT_EQ(rand_opt_perform_optimization(x, r), kRandGoals);
    EXPECT_EQ(r->iterations, 0);
    EXPECT_EQ(r->history.size(), 1u);
    rand_opt_close(r);
    r = bowl_state(1);
    // The start is still evaluated, but its cost of 11.25 misses the 1e-4 goal, so the limit is
    // what gets reported.
    rand_opt_set_max_n_iterations(0, r);
    EXPECT_EQ(rand_opt_perform_optimization(x, r), kRandIterationLimit);
    rand_opt_close(r);
    // Five failed evaluations in a row.
    g_calls = 0;
    r = rand_opt_open(2, failing_after_first, nullptr, nullptr);
    rand_opt_define_opt_variable(0, 4, 1, 0, 1, 5, r);
    rand_opt_define_opt_variable(1, 4, 1, 0, 1, 5, r);
    EXPECT_EQ(rand_opt_perform_optimization(x, r), kRandCostError);
    // One successful evaluation of the start plus the five failures.
    EXPECT_EQ(r->cost_evaluations, 6);
    rand_opt_close(r);
    // Failure at the very first evaluation has its own status, distinct from failures during the
    // search.
    g_calls = 1;
    r = rand_opt_open(2, failing_after_first, nullptr, nullptr);
    EXPECT_EQ(rand_opt_perform_optimization(x, r), kRandFirstCostError);
    rand_opt_close(r);
}

TEST(RandOptimizer, DefinitionsReflectionAndSnappedValues)
{
    RandOptState *r = rand_opt_open(1, rounding, nullptr, nullptr);
    EXPECT_EQ(rand_opt_define_opt_variable(1, 0, 0, 0, 0, 0, r), kRandBadIndex);
    EXPECT_EQ(rand_opt_define_opt_variable(0, 0, 1, 2, 1, 1, r), kRandBadConstraints);
    EXPECT_EQ(rand_opt_define_opt_variable(0, 12, 1, 0, 1, 10, r), 0);
    EXPECT_EQ(r->vars[0].value, 1);
    EXPECT_EQ(rand_opt_set_tolerances(208, 1, r), kRandBadTolerance);
    // The callback rounds; the best point is the rounded optimum 3.
    rand_opt_seed(99, r);
    rand_opt_set_max_n_iterations(200, r);
    double x[1];
    rand_opt_perform_optimization(x, r);
    // Exact equality holds only if the search returns what the callback wrote back: a draw of 3.2
    // also costs 0.5, but must come back as 3.
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(r->best_cost, 0.5);
    rand_opt_close(r);
    EXPECT_STREQ(rand_opt_status(209), "error evaluating cost");
    EXPECT_STREQ(rand_opt_status(77), "serious internal error");
    EXPECT_STREQ(rand_opt_status(0), "all ok");
}

} // namespace
