// One run of the older optimiser: the variables it tunes, the Goal
// components it scores, the cost evaluation (the goals' analyses run with
// their points read instead of written, every goal scored on its points and
// the goals combined by power means) and the drivers of its gradient, random
// and hybrid methods with their reports.
#pragma once

#include <string>
#include <vector>

#include "optimizer/opt_options.h"

struct Analysis;
struct InstKnot;
struct OpkInvar;
struct OptGoal;
struct PatternNode;
struct sym_entry;

struct OldOptVariable {
    OpkInvar *invar = nullptr;
    std::string name;
    double nominal = 0, lower = 0, upper = 0;
    int has_lower = 1, has_upper = 1;
};

// The values a goal's expression took at the points of one evaluation that
// passed its range test, and whether any point was seen at all.
struct OldGoalEntry {
    InstKnot *instance = nullptr;
    OptGoal *goal = nullptr;
    Analysis *analysis = nullptr;
    std::string expression; // the Goal text without a leading quoted analysis name
    std::vector<double> values;
    int points_seen = 0;
    std::string failure;    // the first fault of this evaluation
    PatternNode *pattern = nullptr; // the analysis name as a pattern over analysis paths
    int matched = 0;        // the running analysis matches the pattern
    // The derivative of the goal's value by every variable at each kept
    // point, while a gradient is wanted.
    std::vector<std::vector<double>> gradients;
    // Where the running analysis puts the derivative of the goal's result:
    // request slot (5 node voltages, 7/8/9 S/Y/Z) and position in it; -1
    // when it was not asked for.
    int derivative_slot = -1, derivative_position = -1;
    std::string function, result; // the expression's function and result name
    // The goal text as an expression of the engine, evaluated on the running
    // analysis's solution when it is not a plain result look-up.
    sym_entry *compiled = nullptr;
    // deriv(goal, variable) per variable, when the goal is not a plain
    // result look-up and the gradient is analytic: the engine differentiates
    // the text through its tree and the circuit quantities inside read the
    // analysis's sensitivities.
    std::vector<sym_entry *> derivatives;
};

struct OldOptRun {
    OptOptions options;
    std::vector<OldOptVariable> variables;
    std::vector<OldGoalEntry> goals;
    std::vector<Analysis *> analyses; // the goals' analyses, each once
    Analysis *running = nullptr;       // the analysis whose points are read
    double cost = 0;
    double best_cost = 1.79769313486231e+308;
    std::vector<double> start, best;
    double initial_cost = 0;
    double reported_best_cost = 0;
    int failed_evaluations = 0;
    int iterations = 0, circuit_solves = 0, derivative_solves = 0;
    std::vector<double> history;
    int perform_final_analyses = 0;
    int gradient_wanted = 0;           // the evaluation running delivers a gradient
    std::vector<double> gradient;      // d cost / d variable of the last gradient evaluation
    bool fallback_reported = false;    // the finite-difference fallback was announced
    // Called every StepsPerUpdate iterations with the figures so far.
    void (*on_update)(OldOptRun *run) = nullptr;
    void *owner = nullptr;
};

// The circuit's variables with an enabled optimisation range, in name order;
// `names` (when not empty) keeps only those it names. A fault of a bound is
// reported; false then.
bool old_opt_collect_variables(OldOptRun *run, const std::vector<std::string> &names);
// Opens a run over the given variables and Goal instances: nominal values,
// bounds and goal expressions. Null (after a message) when it cannot run.
OldOptRun *old_opt_open(const OptOptions &options, const std::vector<std::string> &variable_names,
                        const std::vector<InstKnot *> &goals);
// Optimises: the method the options choose, its report, the circuit left at
// the best point. 1 when no evaluation failed.
int old_opt_optimize(OldOptRun *run);
void old_opt_close(OldOptRun *run);
// One cost evaluation at the circuit's present values, with the gradient
// into run->gradient when run->gradient_wanted; false on failure.
bool old_opt_evaluate_cost(OldOptRun *run);
// Whether every goal can take its gradient from its analysis's
// sensitivities; when not, the first reason is reported once and false.
bool old_opt_analytic_gradient_available(OldOptRun *run);
// Runs the analyses with their output written (the final analyses).
void old_opt_run_analyses(const std::vector<Analysis *> &analyses, const char *name);
// The Goal text's expression: a leading quoted analysis name taken off.
std::string old_goal_expression_text(const std::string &text);
