// The hybrid minimiser on a cost with two local minima: the quasi-Newton
// runs find the nearer one, the random steps hop to the global one.
#include <gtest/gtest.h>

#include <cmath>

#include "optimizer/hybrid_optimizer.h"

namespace {

// f = ((x-1)(x-4))^2 + 0.1 (x-1)^2: global minimum 0 at x = 1, a local one
// near x = 4 of about 0.9.
double twin(double x) { return std::pow((x - 1) * (x - 4), 2) + 0.1 * (x - 1) * (x - 1); }

int cost(QnCost *c, const double *x)
{
    c->value = twin(x[0]);
    return 0;
}

int cost_and_gradient(QnCost *c, double *g, const double *x)
{
    double a = (x[0] - 1) * (x[0] - 4);
    c->value = twin(x[0]);
    g[0] = 2 * a * (2 * x[0] - 5) + 0.2 * (x[0] - 1);
    return 0;
}

HybridOptState *open_twin()
{
    HybridOptState *h = hybrid_opt_open(1, cost, cost_and_gradient, nullptr, nullptr, nullptr);
    hybrid_opt_define_opt_variable(0, 5, 1, 0, 1, 5, h);
    hybrid_opt_set_tolerances(202, 60, h);  // random iterations
    hybrid_opt_set_tolerances(204, 4242, h); // seed
    hybrid_opt_set_tolerances(102, 1e-8, h); // quasi-Newton goal cost
    hybrid_opt_set_tolerances(201, 1e-8, h); // random goal cost
    return h;
}

TEST(HybridOptimizer, HopsFromTheLocalToTheGlobalMinimumReproducibly)
{
    double x[2][1];
    std::vector<double> history[2];
    for (int k = 0; k < 2; ++k) {
        HybridOptState *h = open_twin();
        int status = hybrid_opt_perform_optimization(x[k], h);
        EXPECT_EQ(status, kRandGoals) << hybrid_opt_status(status);
        EXPECT_NEAR(x[k][0], 1, 1e-3);
        // The first entry is the local optimum the quasi-Newton run reaches
        // from 5: the one near 4.
        ASSERT_FALSE(h->history.empty());
        EXPECT_GT(h->history.front(), 0.5);
        EXPECT_LT(h->history.front(), 1.0);
        // Circuit solves count every evaluation of every quasi-Newton run.
        EXPECT_GT(h->circuit_solves, h->random->cost_evaluations);
        EXPECT_GT(h->derivative_solves, 0);
        history[k] = h->history;
        hybrid_opt_close(h);
    }
    EXPECT_EQ(history[0], history[1]);
    EXPECT_EQ(x[0][0], x[1][0]);
}

TEST(HybridOptimizer, TuningCodesAndTexts)
{
    HybridOptState *h = open_twin();
    EXPECT_EQ(hybrid_opt_set_tolerances(150, 1, h), kHybridBadTolerance);
    EXPECT_EQ(hybrid_opt_set_tolerances(207, 3, h), 0);
    EXPECT_EQ(h->random->update_interval, 0); // applied at the next run
    double x[1];
    hybrid_opt_perform_optimization(x, h);
    EXPECT_EQ(h->random->update_interval, 3);
    hybrid_opt_close(h);
    EXPECT_STREQ(hybrid_opt_status(0), "all ok");
    EXPECT_STREQ(hybrid_opt_status(205), "bad tolerance code");
    EXPECT_STREQ(hybrid_opt_status(108), "hessian is not positive definite");
    EXPECT_STRNE(hybrid_opt_status(303), hybrid_opt_status(304));
    EXPECT_STREQ(hybrid_opt_status(999), "serious internal error");
}

} // namespace
