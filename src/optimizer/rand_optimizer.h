// A minimiser of a cost of n bounded variables by adaptive random search:
// each iteration draws a gaussian step through a shaping matrix A, tries the
// best point plus and then minus the step, and stretches A along steps that
// succeed and shrinks it along steps that fail. Variables are mapped to
// [0, 1] inside; the callbacks see user units.
#pragma once

#include <cstdint>
#include <vector>

struct RandOptState;

struct RandOptCost {
    double value = -1;
    void *user = nullptr;
};

using RandOptCostFn = int (*)(RandOptCost *cost, double *x); // may change x (a snapped value)
using RandOptReportFn = void (*)(RandOptState *state);
using RandOptUpdateFn = void (*)(RandOptState *state, int flag);

enum RandOptStatus { kRandOk = 0, kRandGoals = 201, kRandCannotModify = 202, kRandCostError = 203,
                     kRandBadIndex = 204, kRandBadTolerance = 205, kRandIterationLimit = 206,
                     kRandBadInitial = 207, kRandBadConstraints = 208, kRandFirstCostError = 209,
                     kRandInternal = 210 };

struct RandOptVariable {
    double value = 0; // normalised after definition
    int lower_given = 0, upper_given = 0;
    double upper = 0, lower = 0;
};

// What the run state outside the optimiser needs around each evaluation
// (the oscillator state of the circuit, the analysis errors); all optional.
struct RandOptHooks {
    void *(*capture)() = nullptr;      // an owned copy of the state after a simulation
    void (*restore)(void *) = nullptr; // puts a captured state back
    void (*release)(void *) = nullptr;
    bool (*clear_errors)() = nullptr;  // false: the errors of a failed evaluation cannot be cleared
};

struct RandOptState {
    int status = 0;
    double best_cost = -1;
    void *best_osc = nullptr, *start_osc = nullptr;
    std::vector<double> a, q, eval_point, eval_copy, trial, best, report_point, z;
    RandOptCostFn cost = nullptr;
    RandOptReportFn report = nullptr;
    int update_interval = 0;
    RandOptUpdateFn update = nullptr;
    int n = 0;
    std::vector<RandOptVariable> vars;
    int success_count = 0, failure_count = 0;
    double reward = 0.5, penalty = 0.5;
    double step_norm = 0, step_size = 0;
    double improvement_sum = 0, deterioration_sum = 0;
    double sigma = 0.3;
    uint16_t generator[3] = {0, 0, 0};
    int iterations = 0, successful_steps = 0, failed_iterations = 0;
    int cost_evaluations = 0, consecutive_failures = 0;
    int sub_phase = 0;
    std::vector<double> history;
    double goal_cost = 1e-6;
    int iteration_limit = 25, failure_limit = 5;
    RandOptHooks hooks;
    void *user = nullptr; // handed to the cost callback in RandOptCost::user
};

RandOptState *rand_opt_open(int n, RandOptCostFn cost, RandOptReportFn report, RandOptUpdateFn update);
void rand_opt_close(RandOptState *state);
int rand_opt_define_opt_variable(int index, double initial, int lower_given, double lower, int upper_given,
                                 double upper, RandOptState *state);
void rand_opt_set_max_n_iterations(int limit, RandOptState *state);
int rand_opt_set_tolerances(int code, double value, RandOptState *state);
// Seeds the generator from every bit of `seed` (the low 48 bits make the
// state, the higher ones are folded in), so that equal seeds give equal runs.
void rand_opt_seed(unsigned long long seed, RandOptState *state);
int rand_opt_perform_optimization(double *x_out, RandOptState *state);
bool rand_opt_is_done(RandOptState *state);
const char *rand_opt_status(int code);
// The next number in [0, 1) of the 48-bit linear congruential generator.
double rand_opt_erand48(uint16_t state[3]);
