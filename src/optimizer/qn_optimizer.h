// A minimiser of a cost of n bounded variables: BFGS on an LDL'-factored
// Hessian approximation, an active set of variables held on their bounds
// with multiplier estimates to release them, and a line search over linear,
// quadratic and cubic model steps with step halving as the last resort.
// Variables are scaled to [0, 1] inside; the callbacks see user units.
#pragma once

#include <vector>

#include "optimizer/cholesky.h"

struct QnState;

// The cost written by a callback.
struct QnCost {
    double value = 0;
    void *user = nullptr;
};

using QnCostFn = int (*)(QnCost *cost, const double *x);
using QnCostGradFn = int (*)(QnCost *cost, double *gradient, const double *x);
using QnReportFn = void (*)(QnState *state);
using QnUpdateFn = void (*)(QnState *state, int flag);

enum QnStatus { kQnOk = 0, kQnGoals = 101, kQnConverged = 102, kQnCannotModify = 103, kQnCostError = 104,
                kQnBadIndex = 105, kQnBadTolerance = 106, kQnNoDecrease = 107, kQnNotPositive = 108,
                kQnIterationLimit = 109, kQnBadInitial = 110, kQnBadConstraints = 111, kQnNoMemory = 112,
                kQnInternal = 113 };

struct QnVariable {
    int free = 1;
    double initial = 0;
    double value = 0; // scaled
    int has_lower = 0, has_upper = 0;
    double upper = 0, lower = 0;
};

struct QnState {
    int status = 0;
    int started = 0;
    int step_accepted = 0;
    int n = 0, free_count = 0;
    int blocking = -1;
    double f = 0, previous_f = 0;
    double alpha = 0, alpha_max = 0;
    std::vector<double> trial, gradient, previous_gradient, direction;
    double gd = 0;
    std::vector<double> work1, work2, report_point, report_gradient;
    CholeskyFactor *factor = nullptr;
    std::vector<QnVariable> vars;
    QnCostFn cost = nullptr;
    QnCostGradFn cost_and_gradient = nullptr;
    QnReportFn report = nullptr;
    QnUpdateFn update = nullptr;
    int update_interval = 0;
    int iterations = 0, cost_evaluations = 0, gradient_evaluations = 0, small_decreases = 0;
    std::vector<double> history;
    int quadratic = 1, cubic = 1, halving = 1, acceptance = 1;
    int iteration_limit = 1000, halving_limit = 10;
    int finite_differences = 0;
    double stopping_tol = 1e-8, gradient_tol = 1e-4, goal_cost = 1e-6, release_threshold = 0, step_factor = 2.0,
           condition_limit = 1e15, decrease_coefficient = 0.05, slope_coefficient = 0.95,
           small_decrease_ratio = 0.005;
    int small_decrease_limit = 5;
    void *user = nullptr;        // handed to the callbacks in QnCost::user
    void *report_user = nullptr; // for the report callback's own use
};

QnState *qn_open(int n, QnCostFn cost, QnCostGradFn cost_and_gradient, QnReportFn report, QnUpdateFn update);
void qn_close(QnState *state);
int qn_define_opt_variable(int index, double initial, int has_lower, double lower, int has_upper, double upper,
                           QnState *state);
void qn_set_finite_differences(int flag, QnState *state);
void qn_set_max_n_iterations(int limit, QnState *state);
int qn_set_tolerances(int code, double value, QnState *state);
int qn_perform_optimization(double *x_out, QnState *state);
const char *qn_message(int status);
