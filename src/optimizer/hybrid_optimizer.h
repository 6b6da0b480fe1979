// The hybrid minimiser: the random search whose cost of a trial point is a
// whole quasi-Newton run started there. The trial moves to the local
// optimum reached, so the random steps hop between local optima.
#pragma once

#include <vector>

#include "optimizer/qn_optimizer.h"
#include "optimizer/rand_optimizer.h"

struct HybridOptState;

using HybridQnReportFn = void (*)(QnState *qn, HybridOptState *hybrid);
using HybridRandomReportFn = void (*)(HybridOptState *hybrid);

enum HybridStatus { kHybridGoals = 301, kHybridCannotModify = 302, kHybridBadTolerance = 303,
                    kHybridNoQn = 304 };

struct HybridTuning {
    int given = 0;
    double value = 0;
};

struct HybridOptState {
    int status = 0;
    QnCostFn cost = nullptr;
    QnCostGradFn cost_and_gradient = nullptr;
    HybridQnReportFn gradient_report = nullptr;
    HybridRandomReportFn random_report = nullptr;
    int n = 0;
    HybridTuning qn_tuning[16];
    HybridTuning random_tuning[7];
    RandOptState *random = nullptr;
    int circuit_solves = 0;
    int derivative_solves = 0;
    std::vector<double> history;
    void *user = nullptr; // handed to the quasi-Newton cost callbacks in QnCost::user
};

HybridOptState *hybrid_opt_open(int n, QnCostFn cost, QnCostGradFn cost_and_gradient,
                                HybridQnReportFn gradient_report, HybridRandomReportFn random_report,
                                RandOptUpdateFn update);
void hybrid_opt_close(HybridOptState *state);
int hybrid_opt_define_opt_variable(int index, double initial, int lower_given, double lower, int upper_given,
                                   double upper, HybridOptState *state);
int hybrid_opt_set_tolerances(int code, double value, HybridOptState *state);
int hybrid_opt_perform_optimization(double *x_out, HybridOptState *state);
const char *hybrid_opt_status(int code);
