// The package-driven optimisation and yield analyses (Optim, Yield) and the
// simulator side of the optimisation package: the variables that carry opt
// or stat ranges, the residuals of the OptimGoal and YieldSpec goals, and
// the child analyses run for every evaluation.
#pragma once

#include <string>
#include <vector>

struct Analysis;
struct AnalysisDescriptor;
struct InstKnot;
struct OpkInvar;
struct out_sweep;

extern AnalysisDescriptor gOptimDescriptor;
extern AnalysisDescriptor gYieldDescriptor;
extern AnalysisDescriptor gYieldOptimDescriptor;

enum class OpkKind { Optim, Yield, YieldOptim };

struct OpkAnalysisRecord {
    OpkKind kind = OpkKind::Optim;
    std::string name;
    std::vector<std::string> analysis_names;   // SimInstanceName (Yield)
    std::vector<std::string> goal_names;       // GoalName / YieldSpecName
    std::vector<Analysis *> children;
    std::vector<InstKnot *> goals;              // resolved at do-analysis
    int status_level = 4;
    bool enabled = true;
    bool restore_nominal = true;
    bool save_solutions = false;
    bool save_specs = true;
    int seed = 0;
    bool seed_given = false;
    // Optim
    std::string optim_type = "random";
    std::string error_form = "L1";
    int p_index = 2;
    double desired_error = 0;
    int max_iters = 25;
    bool set_best_values = false;
    bool save_optim_vars = false;
    bool save_goals = false;
    double initial_ef = 0, final_ef = 0;
    // How the optimiser ended, the summary's StatusCode: 20 zero gradients,
    // 21 goal achieved, 22 math error, 23 iteration limit, 0 otherwise.
    int end_code = 0;
    int iterations = 0, function_evaluations = 0;
    // Yield
    int num_iters = 5;
    int max_trials = 1000;
    bool save_rand_vars = false;
    std::string shadow_model = "none";
    std::string ppt_mode = "none";
    bool use_shortcut = false;
    bool save_specs_given = false;
    // Set for a run in which UseShortcut applies: a trial's analyses end at
    // the first point that fails a yield goal.
    bool shortcut = false;
    double yield = 0, initial_yield = 0;
    int passed = 0, failed = 0;
    // Post-production tuning: on while a tuneable variable takes part.
    bool tune_mode = false;
    double post_tune_yield = 0;
    int tuned = 0;
    // The run.
    bool running = false;
    // While set, each evaluation writes its goal values (SaveGoals of Optim,
    // SaveSpecs of Yield and YieldOptim) as a point of the analysis's sweep.
    bool saving_goals = false;
    int current_point = 0;
    std::string point_label;
    std::string title, parent_title;
    out_sweep *sweep = nullptr;
    std::vector<OpkInvar *> variables;
    std::vector<double> initial_values;
    std::vector<double> best_values;
    std::vector<int> saved_selection;           // the output selection at do-analysis
};

// The simulator side: runs one package job for the analysis; 1 on success.
int SIMStartOptimization(Analysis *analysis);
void reinit_OPintf();
