// The bounded quasi-Newton minimiser on quadratics whose constrained optima
// are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/qn_optimizer.h"

namespace {

// f = (x-3)^2 + (y-2)^2 + 0.5 (x-3)(y-2) + c. Its free minimum (3, 2) lies
// outside x <= 2; on the face x = 2, df/dy = 2(y-2) - 0.5 = 0 gives
// y = 2.25 and f = 1 + 0.0625 - 0.125 + c = 0.9375 + c.
double g_offset = 0;

double quadratic(const double *p)
{
    double a = p[0] - 3, b = p[1] - 2;
    return a * a + b * b + 0.5 * a * b + g_offset;
}

int cost(QnCost *c, const double *p)
{
    c->value = quadratic(p);
    return 0;
}

int cost_and_gradient(QnCost *c, double *g, const double *p)
{
    double a = p[0] - 3, b = p[1] - 2;
    c->value = quadratic(p);
    g[0] = 2 * a + 0.5 * b;
    g[1] = 2 * b + 0.5 * a;
    return 0;
}

int failing(QnCost *, const double *) { return 1; }

TEST(QnOptimizer, ActiveSetFindsTheOptimumOnAFace)
{
    struct Case {
        double x0, y0;
        bool analytic;
    };
    // Starts inside, and on the lower bound of x (fixed at first, released
    // by its multiplier), each with and without the gradient callback.
    const Case cases[] = {{1, 4, true}, {1, 4, false}, {0, 0.5, true}, {0, 0.5, false}};
    for (const Case &c : cases) {
        g_offset = 0;
        QnState *q = qn_open(2, cost, c.analytic ? cost_and_gradient : nullptr, nullptr, nullptr);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(qn_define_opt_variable(0, c.x0, 1, 0, 1, 2, q), 0);
        EXPECT_EQ(qn_define_opt_variable(1, c.y0, 1, 0, 1, 5, q), 0);
        double x[2];
        int status = qn_perform_optimization(x, q);
        EXPECT_EQ(status, kQnConverged) << c.x0 << " " << qn_message(status);
        EXPECT_NEAR(x[0], 2, 1e-9) << c.x0;
        EXPECT_NEAR(x[1], 2.25, 1e-6) << c.x0;
        EXPECT_NEAR(q->f, 0.9375, 1e-6) << c.x0;
        EXPECT_EQ(q->vars[0].free, 0); // held on its upper bound
        EXPECT_EQ(q->vars[1].free, 1);
        if (c.analytic)
            EXPECT_GT(q->gradient_evaluations, 0);
        else
            EXPECT_EQ(q->gradient_evaluations, 0);
        EXPECT_EQ(q->history.size(), (size_t)q->iterations + 1);
        qn_close(q);
    }
}

TEST(QnOptimizer, GoalAlreadyMetAndCallbackFailures)
{
    // Shifted so the face optimum is at cost 0 - a start there meets the goal.
    g_offset = -0.9375;
    QnState *q = qn_open(2, cost, cost_and_gradient, nullptr, nullptr);
    qn_define_opt_variable(0, 2, 1, 0, 1, 2, q);
    qn_define_opt_variable(1, 2.25, 1, 0, 1, 5, q);
    double x[2];
    EXPECT_EQ(qn_perform_optimization(x, q), kQnGoals);
    EXPECT_EQ(q->iterations, 0);
    qn_close(q);
    g_offset = 0;

    q = qn_open(1, failing, nullptr, nullptr, nullptr);
    qn_define_opt_variable(0, 1, 1, 0, 1, 2, q);
    EXPECT_EQ(qn_perform_optimization(x, q), kQnCostError);
    EXPECT_STREQ(qn_message(kQnCostError), "error evaluating cost");
    qn_close(q);
}

TEST(QnOptimizer, VariableDefinitions)
{
    QnState *q = qn_open(2, cost, nullptr, nullptr, nullptr);
    EXPECT_EQ(qn_define_opt_variable(2, 1, 0, 0, 0, 0, q), kQnBadIndex);
    EXPECT_EQ(qn_define_opt_variable(0, 1, 1, 3, 1, 2, q), kQnBadConstraints);
    // Only a lower bound equal to the start: the mirrored interval is empty.
    EXPECT_EQ(qn_define_opt_variable(0, 1, 1, 1, 0, 0, q), kQnBadConstraints);
    // Unbounded at 0: a symmetric interval around it.
    EXPECT_EQ(qn_define_opt_variable(0, 0, 0, 0, 0, 0, q), 0);
    EXPECT_EQ(q->vars[0].lower, -1);
    EXPECT_EQ(q->vars[0].upper, 1);
    EXPECT_EQ(q->vars[0].initial, 0.5);
    // Unbounded at 3: [0, 6]; only an upper bound 5 at 4: [3, 5].
    EXPECT_EQ(qn_define_opt_variable(1, 3, 0, 0, 0, 0, q), 0);
    EXPECT_EQ(q->vars[1].upper, 6);
    EXPECT_EQ(qn_define_opt_variable(1, 4, 0, 0, 1, 5, q), 0);
    EXPECT_EQ(q->vars[1].lower, 3);
    EXPECT_EQ(qn_set_tolerances(117, 1, q), kQnBadTolerance);
    EXPECT_EQ(qn_set_tolerances(103, -7.6, q), 0);
    EXPECT_EQ(q->iteration_limit, 8);
    EXPECT_STREQ(qn_message(-1), "internal error");
    EXPECT_STREQ(qn_message(0), "all ok");
    qn_close(q);
}

} // namespace
