// The option block of the older optimiser, shared by the OldOptim analysis
// and the OldOpt component: its defaults, the parser of the options with
// ids 1-15, and the choice of phases the mode options make.
#pragma once

struct OptOptions {
    const char *name = nullptr; // the component's name, for messages
    int gradient_phase = 1;
    int random_phase = 0;
    int status_level = 1;
    int p = 2;
    double min_cost = 1e-6;
    int steps_per_update = 0;
    int gradient_num_iters = 100;
    int use_finite_diff = 0;
    double stopping_tol = 1e-4;
    int seed_given = 0;
    unsigned long long seed = 0; // every bit of the given seed counts
    int random_num_iters = 25;
    double reward = 1.0;
    double penalty = 1.0;
    int gradient = 0, random = 0, hybrid = 0;
};

enum OptOptionId { kOptP = 1, kOptGradientNumIters = 2, kOptRandomNumIters = 4, kOptUseFiniteDiff = 5,
                   kOptStatusLevel = 6, kOptRandom = 7, kOptGradient = 8, kOptHybrid = 9, kOptSeed = 10,
                   kOptReward = 11, kOptPenalty = 12, kOptMinCost = 13, kOptStoppingTol = 14,
                   kOptStepsPerUpdate = 15 };

// One scalar parameter value as the components read it.
struct OptOptionValue {
    enum Kind { kOther, kInteger, kReal } kind = kOther;
    long long integer = 0;
    double real = 0;
};

void opt_set_optimization_default_options(OptOptions *options);
// 0 when `id` is not one of the options (message null); else 1 after storing
// the value, with a problem returned in *message as a format taking the
// parameter name.
int opt_parse_optimization_options(OptOptions *options, int id, const OptOptionValue &value,
                                   const char **message);
void opt_process_optimization_options(OptOptions *options);
