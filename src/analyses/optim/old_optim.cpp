// OldOptim and OldOpt: one record, one set-up and one do-analysis for both
// forms. Set-up resolves the final analyses, the variables and the goals
// named (every Goal when none is named) and takes the goals' analyses out of
// the analysis chain, so that they run only inside the optimisation; the
// do-analysis runs the older optimiser and writes its summary point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/optim/old_optim.h"
#include "analyses/optim/old_optim_run.h"
#include "analyses/optim/optim_internal.h"
#include "analyses/stage_scope.h"
#include "devices/control/old_goal.h"
#include "optimizer/opt_options.h"
#include "output/output.h"
#include "parser/flat_params.h"
#include "parser/hierarchy.h"
#include "utils/param_words.h"
#include "utils/param_messages.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

// Carries an optimisation from its parameters to its output. create_record turns the parameters
// into an OldOptimRecord, set_up resolves the names in it to instances and analyses, and
// do_optimization runs the passes through run_pass and stores their figures back in the record for
// write_summary. Each stage reads what the one before left there, so the order is fixed. When
// goals exist but no OldOptim analysis is queued, old_opt_perform_top_level takes the same path,
// with a default record if there is no OldOpt either.
enum OldOptimOwnId { kFinalSimInstanceName = 17, kSetBestValues = 18, kSaveBestValues = 19,
                     kSaveFinalSimResults = 20, kOptimVar = 21, kGoal = 22, kIgnoreErrors = 25 };

constexpr int kSet = kParamSettable;
// An index written on OptimVar or Goal is a pass number counted from one; create_record files the
// name under that pass.
constexpr int kRepeatString = kTypeString | kTypeOneIndex;

const char *const kIterationsHelp = "maximum number of iterations for gradient optimizer";

// The ids listed in OldOptimOwnId are handled by create_record itself, and the others go on to
// opt_parse_optimization_options. A new row needs support in one of the two, or the parameter is
// reported as not supported and skipped.
ParamDef OptimParams[] = {
    {kOptRandom, "Random", 0, "use random mode", kSet, nullptr, kTypeBoolean},
    {kOptGradient, "Gradient", 0, "use gradient mode", kSet, nullptr, kTypeBoolean},
    {kOptHybrid, "Hybrid", 0, "use hybrid mode", kSet, nullptr, kTypeBoolean},
    {kOptGradientNumIters, "GradientNumIters", 0, kIterationsHelp, kSet, nullptr, kTypeInteger},
    {kOptRandomNumIters, "RandomNumIters", 0, "maximum number of iterations for random optimizer", kSet, nullptr,
     kTypeInteger},
    {kOptUseFiniteDiff, "UseFiniteDiff", 0, "perform high-level finite differences for sensitivity calculation",
     kSet, nullptr, kTypeBoolean},
    {kOptP, "P", 0, "order of optimization norm", kSet, nullptr, kTypeInteger},
    {kOptStoppingTol, "StoppingTol", 0, "stopping tolerance for gradient optimizer", kSet, nullptr, kTypeReal},
    {kOptMinCost, "MinCost", 0, "maximum acceptable cost", kSet, nullptr, kTypeReal},
    {kOptStatusLevel, "StatusLevel", 0, "degree of annotation", kSet, nullptr, kTypeInteger},
    {kOptStepsPerUpdate, "StepsPerUpdate", 0, "number of steps between generation of intermediate rawfile", kSet,
     nullptr, kTypeInteger},
    {kSetBestValues, "SetBestValues", 0, "update circuit with best values", kSet, nullptr, kTypeBoolean},
    {kSaveBestValues, "SaveBestValues", 0, "save best values in rawfile", kSet, nullptr, kTypeBoolean},
    {kIgnoreErrors, "IgnoreErrors", 0, "continue with subsequent analyses even when error occurs", kSet, nullptr,
     kTypeBoolean},
    {kFinalSimInstanceName, "FinalSimInstanceName", 0, "analysis to perform when optimization finishes (repeatable)",
     kSet, nullptr, kTypeString},
    {kSaveFinalSimResults, "SaveFinalSimResults", 0, "save final analysis results in rawfile", kSet, nullptr,
     kTypeBoolean},
    {kOptSeed, "Seed", 0, "seed for random optimizer", kSet, nullptr, kTypeInteger},
    {kOptReward, "Reward", 0, "reward coefficient for random optimizer", kSet, nullptr, kTypeReal},
    {kOptPenalty, "Penalty", 0, "penalty coefficient for random optimizer", kSet, nullptr, kTypeReal},
    {kOptimVar, "OptimVar", 0, "variable to use for optimization (repeatable)", kSet, nullptr, kRepeatString},
    {kGoal, "Goal", 0, "name of goal to use for optimization (repeatable)", kSet, nullptr, kRepeatString},
};

// NumIters and GradientNumIters share one id, so they are two spellings of the same option. There
// are no rows for goals, variables or the save flags: an OldOpt run takes all goals and keeps the
// record's defaults for the flags.
ParamDef OptParams[] = {
    {kOptRandom, "Random", 0, "use random mode", kSet, nullptr, kTypeBoolean},
    {kOptGradient, "Gradient", 0, "use gradient mode", kSet, nullptr, kTypeBoolean},
    {kOptHybrid, "Hybrid", 0, "use hybrid mode", kSet, nullptr, kTypeBoolean},
    {kOptGradientNumIters, "NumIters", 0, kIterationsHelp, kSet, nullptr, kTypeInteger},
    {kOptGradientNumIters, "GradientNumIters", 0, kIterationsHelp, kSet, nullptr, kTypeInteger},
    {kOptRandomNumIters, "RandomNumIters", 0, "maximum number of iterations for random optimizer", kSet, nullptr,
     kTypeInteger},
    {kOptUseFiniteDiff, "UseFiniteDiff", 0, "perform high-level finite differences for sensitivity calculation",
     kSet, nullptr, kTypeBoolean},
    {kOptP, "P", 0, "order of optimization norm", kSet, nullptr, kTypeInteger},
    {kOptStatusLevel, "StatusLevel", 0, "degree of annotation", kSet, nullptr, kTypeInteger},
    {kOptStepsPerUpdate, "StepsPerUpdate", 0, "number of steps between generation of intermediate rawfile", kSet,
     nullptr, kTypeInteger},
    {kOptSeed, "Seed", 0, "seed for random optimizer", kSet, nullptr, kTypeInteger},
    {kOptReward, "Reward", 0, "reward coefficient for random optimizer", kSet, nullptr, kTypeReal},
    {kOptPenalty, "Penalty", 0, "penalty coefficient for random optimizer", kSet, nullptr, kTypeReal},
    {kOptStoppingTol, "StoppingTol", 0, "stopping tolerance for gradient optimizer", kSet, nullptr, kTypeReal},
    {kOptMinCost, "MinCost", 0, "maximum acceptable cost", kSet, nullptr, kTypeReal},
    {kFinalSimInstanceName, "FinalSimInstanceName", 0, "analysis to perform when optimization finishes (repeatable)",
     kSet, nullptr, kTypeString},
};

// The names of one pass. Its place in the record's list is its index less one, so OptimVar[1] and
// Goal[3] alone make three entries, the middle one empty and skipped by do_optimization.
struct OldOptPass {
    std::vector<std::string> variable_names, goal_names;
    std::vector<InstKnot *> goals; // resolved at set-up; none named: none
};

// Held through the analysis's private_record and freed by destroy_record. The Analysis and
// InstKnot pointers in it are borrowed and are not deleted here. write_intermediate also fills a
// temporary one, just to hand its figures to write_summary.
struct OldOptimRecord {
    OptOptions options;
    std::string name;
    bool control_form = false; // OldOpt
    std::vector<std::string> variable_names, goal_names, final_names;
    std::vector<Analysis *> final_analyses;
    std::vector<InstKnot *> goals; // resolved at set-up
    std::vector<OldOptPass> passes; // from OptimVar[i] and Goal[i]
    int save_final_results = 1, set_best_values = 1, save_best_values = 1;
    int ignore_errors_given = 0, ignore_errors = 0;
    // Set by set_up, which itself returns 0 even on failure; do_optimization reads this flag and
    // returns without running anything.
    bool set_up_failed = false;
    // The figures of the last run.
    double starting_cost = 0, final_cost = 0;
    int iterations = 0, circuit_solves = 0, derivative_solves = 0;
    // Parallel to result_values: entry i of one belongs to entry i of the other, and write_summary
    // counts on equal lengths.
    std::vector<std::string> result_names;
    std::vector<double> result_values;
    std::vector<double> history; // the cost after each iteration of the last pass
};

OptOptionValue option_value(const ip_pvalue *v)
{
    OptOptionValue value;
    // A missing value or an array leaves the result as constructed, and so does a type other than
    // integer or real.
    if (!v || v->ndims != 0)
        return value;
    if (v->type == SYM_INTEGER) {
        value.kind = OptOptionValue::kInteger;
        value.integer = v->value.i;
    } else if (v->type == SYM_REAL) {
        value.kind = OptOptionValue::kReal;
        value.real = v->value.r;
        // The netlist writes a whole number beyond 32767 as a real: it still
        // counts as an integer (a seed keeps all its digits).
        if (std::isfinite(v->value.r) && std::fabs(v->value.r) < 9.2e18 && v->value.r == std::trunc(v->value.r)) {
            // The real field stays filled as well: 40000.0 becomes the integer 40000 and keeps its
            // real form, while 0.5 stays a real. The limit of 9.2e18 keeps the cast inside long
            // long.
            value.kind = OptOptionValue::kInteger;
            value.integer = (long long)v->value.r;
        }
    }
    return value;
}

// An integer, or a real rounded half away from zero; a real beyond the
// integers gives the largest one.
bool flag_value(const ip_pvalue *v, int *out)
{
    // So 0.4 turns a flag off and 0.5 turns it on. When the value is not a number, `out` is left
    // untouched and the caller reports it.
    double x = 0;
    if (!analysis_scalar_number(v, &x))
        return false;
    *out = std::isfinite(x) && std::fabs(x) < 2e9 ? (int)std::lround(x) : 2147483647;
    return true;
}

// Returns a record the caller owns, or null. A refused value gives null with a message in `error`;
// failed allocation gives null with `error` still null, since it is reported here directly.
void *create_record(bool control_form, const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    auto *r = new (std::nothrow) OldOptimRecord();
    if (!r) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    r->control_form = control_form;
    // Defaults go in first so that the parameters below overwrite them.
    opt_set_optimization_default_options(&r->options);
    r->name = name ? name : "";
    // Deletes the record as well as making the message, so its result has to be returned at once
    // and `r` not touched again.
    auto fail = [&](const char *format, const AnalysisParamView &p) -> void * {
        *error = analysis_param_message(format, p.name ? p.name : "");
        delete r;
        return nullptr;
    };
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        const char *text = analysis_scalar_string(p.value);
        int flag = 0;
        switch (p.id) {
        case kFinalSimInstanceName:
            if (!text)
                return fail("Expected a quoted string for parameter `%s'.\n", p);
            // Names are added in the order written, and set_up keeps that order for the final
            // analyses.
            r->final_names.push_back(text);
            continue;
        case kSetBestValues:
        case kSaveBestValues:
        case kSaveFinalSimResults:
        case kIgnoreErrors:
            // One number is read for all four flags, and the chain of conditions below picks the
            // field that takes it.
            if (!flag_value(p.value, &flag))
                return fail("Expected a number for parameter `%s'.\n", p);
            (p.id == kSetBestValues    ? r->set_best_values
             : p.id == kSaveBestValues ? r->save_best_values
             : p.id == kIgnoreErrors   ? r->ignore_errors
                                       : r->save_final_results) = flag;
            if (p.id == kIgnoreErrors)
                r->ignore_errors_given = 1;
            continue;
        case kOptimVar:
        case kGoal:
            if (!text)
                return fail("Expected a quoted string for parameter `%s'.\n", p);
            // Goal[3] grows the list to three passes and lands in the last. The list only ever
            // grows, because resizing to a smaller index would drop passes already read. Without
            // an index the name goes to the record's own lists, which also serve passes that name
            // no variables or no goals.
            if (p.index > 0) {
                if ((size_t)p.index > r->passes.size())
                    r->passes.resize((size_t)p.index);
                OldOptPass &pass = r->passes[(size_t)p.index - 1];
                (p.id == kOptimVar ? pass.variable_names : pass.goal_names).push_back(text);
            } else {
                (p.id == kOptimVar ? r->variable_names : r->goal_names).push_back(text);
            }
            continue;
        default:
            break;
        }
        const char *message = nullptr;
        // A false return means the option is not supported: it is reported and the remaining
        // parameters are still read. A message with a true return means the value was refused, and
        // the whole record is given up.
        if (!opt_parse_optimization_options(&r->options, p.id, option_value(p.value), &message)) {
            PrintErrorMessages(3, nullptr, "    Parameter `%s' for optimization `%s'\n        is not currently "
                                           "supported.\n",
                               p.name ? p.name : "", r->name.c_str());
            continue;
        }
        if (message)
            return fail(message, p);
    }
    // Comes after the loop because the options have to be complete, whatever order they were
    // written in.
    opt_process_optimization_options(&r->options);
    return r;
}

OldOptimRecord *record_of(const Analysis *analysis)
{
    return analysis ? static_cast<OldOptimRecord *>(analysis->private_record) : nullptr;
}

bool is_old_optimisation(const Analysis *a, bool control_form)
{
    // The descriptor's address tells the two forms apart, so an analysis counts only if it points
    // at one of the two objects defined at the end.
    return a && a->descriptor == (control_form ? &gOldOptDescriptor : &gOldOptimDescriptor);
}

// The Goal instances the names give, each once; a name that finds none is
// reported and fails the set-up.
std::vector<InstKnot *> named_goals(OldOptimRecord *r, const std::vector<InstKnot *> &all,
                                    const std::vector<std::string> &names, const std::string &where)
{
    std::vector<InstKnot *> goals;
    for (const std::string &name : names) {
        InstKnot *found = nullptr;
        for (InstKnot *g : all) {
            const char *path = instance_path_of(g);
            const char *dot = std::strrchr(path, '.');
            // A name fits the full path or the part after its last dot: G1 fits X1.G1. The loop
            // does not stop at a match, so with X1.G1 and X2.G1 the later one in `all` is taken.
            if (name == path || (dot && name == dot + 1))
                found = g;
        }
        if (!found) {
            PrintErrorMessages(kLevelError, where.c_str(), "    cannot find goal `%s'.\n", name.c_str());
            r->set_up_failed = true;
        } else if (std::find(goals.begin(), goals.end(), found) == goals.end()) {
            goals.push_back(found);
        }
    }
    return goals;
}

int set_up(Analysis *analysis)
{
    OldOptimRecord *r = record_of(analysis);
    if (!r)
        return 0;
    // Cleared here, as the lists below are refilled, so that a repeated set-up starts afresh.
    r->set_up_failed = false;
    // Both flags are needed, so the visitor returns true throughout and the whole queue is looked
    // at.
    bool opt = false, optim = false;
    for_each_queued_analysis([&](Analysis *a) {
        opt = opt || is_old_optimisation(a, true);
        optim = optim || is_old_optimisation(a, false);
        return true;
    });
    if (opt && optim) {
        PrintErrorMessages(kLevelError, nullptr, "    Both an old-style Opt and a new-style Optim component were "
                                                 "specified.\n    Please use one or the other, but not both.\n");
        r->set_up_failed = true;
        return 0;
    }
    std::string where = "optimization component `" + r->name + "'";
    r->final_analyses.clear();
    for (const std::string &name : r->final_names) {
        ceh_id id{};
        // The lookup takes a writable character pointer, so it is given a copy and the stored name
        // stays as written.
        std::string text = name;
        ceh_name_to_id_in_parent(nullptr, text.data(), &id);
        if (id.kind == CEH_ANALYSIS && id.owner) {
            auto *a = static_cast<Analysis *>(id.owner);
            // A final analysis leaves the chain too and is run by this optimisation instead. The
            // search below keeps a name written twice from running it twice.
            a->enabled = 0;
            if (std::find(r->final_analyses.begin(), r->final_analyses.end(), a) == r->final_analyses.end())
                r->final_analyses.push_back(a);
        } else {
            // The first unknown name ends the loop and empties the list. The goals are still
            // resolved afterwards, so their errors are reported in the same set-up.
            PrintErrorMessages(kLevelError, where.c_str(), "    There is no analysis named `%s'.\n", name.c_str());
            r->final_analyses.clear();
            r->set_up_failed = true;
            break;
        }
    }
    std::vector<InstKnot *> all = old_goal_instances();
    r->goals = r->goal_names.empty() ? all : named_goals(r, all, r->goal_names, where);
    std::vector<InstKnot *> used = r->goals;
    for (OldOptPass &pass : r->passes) {
        // A pass that names no goals gets an empty list here, not all goals; do_optimization puts
        // the record's goals in its place.
        pass.goals = named_goals(r, all, pass.goal_names, where);
        used.insert(used.end(), pass.goals.begin(), pass.goals.end());
    }
    // A goal may occur in `used` several times, which changes nothing, as its analysis is merely
    // disabled again. The owner is read only once the goal's analysis is known to be resolved.
    for (InstKnot *g : used) {
        OptGoal *goal = old_goal_of(g);
        if (goal && goal->analysis_resolved)
            static_cast<Analysis *>(goal->analysis.owner)->enabled = 0;
    }
    return 0;
}

// The cost after each iteration, one point per value of CostIndex.
void write_cost_history(const OldOptimRecord *r, const std::string &title)
{
    CircuitData *data = gCircuit;
    if (r->history.empty())
        return;
    ceh_id id{};
    char variable[] = "CostIndex";
    // The sweep needs CostIndex to be known as a circuit variable; without it the history is left
    // out and no message is given.
    ceh_name_to_id(nullptr, variable, &id);
    if (id.kind != CEH_VARIABLE)
        return;
    std::string name = r->name + ".CostHistory[1]";
    out_sweep *s = out_open_sweep_named(name.c_str(), title.c_str(), variable, &id, 1);
    if (!s)
        return;
    // Selection entry 35 is forced on so that the cost is written whatever the user selected, and
    // it is put back before returning. A null selection table is left alone.
    int saved = data->OutputSelection ? data->OutputSelection[35] : 1;
    if (data->OutputSelection)
        data->OutputSelection[35] = 1;
    const char *names[] = {"Cost"};
    int indices[] = {0};
    bool ok = out_define_solution(35, 0, 1, kOutReal, names, indices, 0, 1, 0, nullptr) == 0;
    for (size_t i = 0; ok && i < r->history.size(); ++i) {
        ip_pvalue index{};
        index.type = SYM_REAL;
        index.value.r = (double)i;
        // The circuit variable and the sweep get the same index, counted from 0: three costs are
        // written at 0, 1 and 2.
        ceh_alter(&id, &index);
        out_set_sweep_value(s, &index);
        double cost = r->history[i];
        void *solution[kSolutionSlotCount] = {};
        // Points at a local of this iteration, so the vector has to be written before the
        // iteration ends.
        solution[35] = &cost;
        ok = out_write_solution_vector(solution, nullptr) == 0;
    }
    out_close_sweep(s, nullptr);
    // Defines the slot again with no vectors, so that Cost does not stay defined for points
    // written later. This runs after a failed write as well.
    out_define_solution(35, 0, 0, 0, nullptr, nullptr, 0, 1, 0, nullptr);
    if (data->OutputSelection)
        data->OutputSelection[35] = saved;
    if (!ok)
        PrintErrorMessages(4, nullptr, "    Cannot write the point `%s'.\n", name.c_str());
}

// The summary point: the costs and counts of the run and the best values.
bool write_summary(const OldOptimRecord *r, const std::string &title)
{
    CircuitData *data = gCircuit;
    // With no output open there is nothing to write, and that counts as success.
    if (out_current_handle() < 0)
        return true;
    out_sweep *s = out_open_sweep(title.c_str(), title.c_str(), nullptr, 0);
    if (!s)
        return false;
    out_needs_indep_variable(s, 0);
    // Two slots are used: 35 for the five figures of the run and 26 for the variables. Both
    // selection entries are forced on for this point and put back below.
    int saved[2] = {data->OutputSelection ? data->OutputSelection[35] : 1,
                    data->OutputSelection ? data->OutputSelection[26] : 1};
    if (data->OutputSelection)
        data->OutputSelection[35] = data->OutputSelection[26] = 1;
    const char *summary_names[] = {"StartingCost", "FinalCost", "NumIters", "NumCktSolves", "NumDerivSolves"};
    double summary[] = {r->starting_cost, r->final_cost, (double)r->iterations, (double)r->circuit_solves,
                        (double)r->derivative_solves};
    int summary_indices[] = {0, 1, 2, 3, 4};
    std::vector<const char *> names;
    std::vector<int> indices;
    for (size_t i = 0; i < r->result_names.size(); ++i) {
        // These are pointers into the record's strings, so result_names must not change until the
        // point is written.
        names.push_back(r->result_names[i].c_str());
        indices.push_back((int)i);
    }
    // The solution slots take plain void pointers and the record is const, so the values are
    // handed over as a copy.
    std::vector<double> values = r->result_values;
    bool ok = out_define_solution(35, 0, 5, kOutReal, summary_names, summary_indices, 0, 1, 0, nullptr) == 0;
    // Without variables slot 26 is neither defined nor filled, and the point carries the five
    // figures alone.
    if (!names.empty())
        ok = ok && out_define_solution(26, 0, (int)names.size(), kOutReal, names.data(), indices.data(), 0, 1, 0,
                                       nullptr) == 0;
    void *solution[kSolutionSlotCount] = {};
    solution[35] = summary;
    if (!names.empty())
        solution[26] = values.data();
    out_set_sweep_value(s, nullptr);
    // After a failed definition the vector is not written, but control still reaches the clean-up
    // below, which closes the sweep, empties both slots and restores the selection.
    ok = ok && out_write_solution_vector(solution, nullptr) == 0;
    out_close_sweep(s, nullptr);
    for (int slot : {35, 26})
        out_define_solution(slot, 0, 0, 0, nullptr, nullptr, 0, 1, 0, nullptr);
    if (data->OutputSelection) {
        data->OutputSelection[35] = saved[0];
        data->OutputSelection[26] = saved[1];
    }
    if (!ok) {
        PrintErrorMessages(4, nullptr, "    Cannot write the point `%s'.\n", title.c_str());
        return false;
    }
    // Written after the summary's sweep is closed, as it opens a sweep of its own. A failure there
    // is reported but does not change this result.
    write_cost_history(r, title);
    return true;
}

// The intermediate rawfile: the final analyses at the best point so far and
// the summary, written to a file of its own beside the rawfile and renamed
// over "intermed.raw" there once whole. While a readable "intermed.raw" is
// there its reader has not taken it yet, and nothing is written.
void write_intermediate(OldOptRun *run)
{
    CircuitData *data = gCircuit;
    // run_pass stores the record in `owner` before the optimiser starts; without it, or when the
    // output is "-" and has no folder, nothing is written.
    const auto *r = static_cast<const OldOptimRecord *>(run->owner);
    std::string raw = data->RawFileName ? data->RawFileName : "";
    if (!r || raw.empty() || raw == "-")
        return;
    // For out/a.raw the folder is "out/" and the target out/intermed.raw; a bare a.raw gives an
    // empty folder, meaning the working directory.
    size_t slash = raw.rfind('/');
    std::string folder = slash == std::string::npos ? "" : raw.substr(0, slash + 1);
    std::string target = folder + "intermed.raw";
    if (access(target.c_str(), R_OK) == 0)
        return;
    // The process number keeps two runs in one folder from writing to the same temporary file.
    std::string temporary = folder + "intermed.raw." + std::to_string((long)getpid()) + ".tmp";
    // Remembered so that the main rawfile is selected again after this one is closed; otherwise
    // later points would not go to it.
    int previous = out_current_handle();
    int handle = out_open_data(nullptr, temporary.c_str(), data->InputFileName, gRawFileFormat,
                               data->NumDigitsInRawfile, data->UseNutmegFormat);
    if (handle < 0)
        return;
    out_select_handle(handle);
    // The record itself gets its figures only after the last pass, so the state of the running
    // pass is gathered in a separate one. Only the fields write_summary reads are filled.
    OldOptimRecord figures;
    figures.name = r->name;
    figures.starting_cost = run->initial_cost;
    figures.final_cost = run->best_cost;
    figures.iterations = run->iterations;
    figures.circuit_solves = run->circuit_solves;
    figures.derivative_solves = run->derivative_solves;
    figures.history = run->history;
    for (size_t i = 0; i < run->variables.size(); ++i) {
        figures.result_names.push_back(run->variables[i].name);
        figures.result_values.push_back(run->best[i]);
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = run->best[i];
        // The analyses below must see the best values, not those of the latest trial. This method
        // does not put the trial values back.
        ceh_alter(&run->variables[i].invar->id, &value);
    }
    old_opt_run_analyses(r->final_analyses.empty() ? run->analyses : r->final_analyses, r->name.c_str());
    // An error level of 4 or more after the analyses leaves the summary out and makes the file
    // count as failed.
    bool ok = data->ErrorLevel < 4 && write_summary(&figures, "OPT " + r->name + " (intermediate)");
    out_close_data(15);
    out_select_handle(previous);
    // The file is closed before it is renamed, so a reader never finds a partial one under the
    // target name. A failed file is not renamed, and in both cases of failure the temporary file
    // is removed.
    if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
        if (ok)
            PrintErrorMessages(3, nullptr, "    Cannot rename `%s' to `%s'.\n", temporary.c_str(), target.c_str());
        std::remove(temporary.c_str());
    }
}

// Copies of what a run found, since the run itself is closed before its figures are used.
// do_optimization also adds up several passes in one of these.
struct PassResults {
    double starting_cost = 0, final_cost = 0;
    int iterations = 0, circuit_solves = 0, derivative_solves = 0;
    bool final_wanted = false;
    std::vector<Analysis *> analyses;
    std::vector<double> history;
};

// One pass: a run opened over the variables and goals, optimised and closed.
// False when the run could not open.
bool run_pass(const OldOptimRecord *record, const OptOptions &options, const std::vector<std::string> &variables,
              const std::vector<InstKnot *> &goals, PassResults *results)
{
    OldOptRun *run = old_opt_open(options, variables, goals);
    if (!run)
        return false;
    // The callback and its owner have to be in place before old_opt_optimize, during which the
    // updates come. The const is cast away only to fit the field; write_intermediate reads the
    // record back as const.
    if (options.steps_per_update > 0) {
        run->on_update = write_intermediate;
        run->owner = const_cast<OldOptimRecord *>(record);
    }
    old_opt_optimize(run);
    // Everything wanted from the run is copied before old_opt_close, after which `run` must not be
    // used.
    results->starting_cost = run->initial_cost;
    results->final_cost = run->reported_best_cost;
    results->iterations = run->iterations;
    results->circuit_solves = run->circuit_solves;
    results->derivative_solves = run->derivative_solves;
    results->final_wanted = run->perform_final_analyses != 0;
    results->analyses = run->analyses;
    results->history = run->history;
    old_opt_close(run);
    return true;
}

int do_optimization(Analysis *analysis, ceh_sensitivity_descriptor *, const char *, const char *text, int)
{
    CircuitData *data = gCircuit;
    OldOptimRecord *r = record_of(analysis);
    if (!r || r->set_up_failed)
        return data->ErrorLevel;
    StageScope stage(data, "Optimization", r->name.c_str());
    // One flag for all optimisations of the process: it refuses an optimisation started from
    // inside another, for instance when a goal's analysis is itself one. No return lies between
    // setting and clearing it; a new one there would block all later runs.
    static bool running = false;
    static std::string running_name;
    if (running) {
        PrintErrorMessages(kLevelError, nullptr, "    Optim `%s' called by Optim `%s'.\n", r->name.c_str(),
                           running_name.c_str());
        return data->ErrorLevel;
    }
    int saved_quiet = data->Quiet;
    // A copy, so that the status level lowered for a quiet run does not stay in the record for the
    // next one.
    OptOptions options = r->options;
    options.name = r->name.c_str();
    if (data->Quiet)
        options.status_level = 0;
    // Errors of the analyses inside are reported, not cleared, unless asked.
    int ignore_errors = r->ignore_errors_given ? r->ignore_errors : 0;
    // Up to level 4 the inner analyses are kept quiet. This has to follow the test above, which
    // would otherwise see this value instead of the user's and drop the status level to 0.
    if (options.status_level <= 4)
        data->Quiet = 1;
    std::string parent = text ? text : "";
    std::string title = std::string("OPT ") + r->name + " <" + (data->InputFileName ? data->InputFileName : "") +
                        "> " + parent + " ";
    if (options.status_level > 0) {
        status_printf("\n%s\n", title.c_str());
        status_flush_message();
    }
    running = true;
    running_name = r->name;
    // The values every optimisation variable had, put back unless the
    // circuit is to keep the best ones.
    OldOptRun all;
    // Has to come before the first pass, while the variables still have their original values. If
    // it fails, nothing is put back at the end.
    bool saved = old_opt_collect_variables(&all, {});
    PassResults results;
    bool any_opened = false;
    if (r->passes.empty()) {
        any_opened = run_pass(r, options, r->variable_names, r->goals, &results);
    } else {
        for (size_t i = 0; i < r->passes.size(); ++i) {
            const OldOptPass &pass = r->passes[i];
            // Such entries come from gaps in the indices. Pass numbers are printed from one, so
            // entry 0 is pass 1.
            if (pass.variable_names.empty() && pass.goals.empty()) {
                if (options.status_level > 1)
                    status_printf("Skipping pass number %d of optimization `%s'.\n", (int)i + 1, r->name.c_str());
                continue;
            }
            if (options.status_level > 1)
                status_printf("\nStarting pass number %d of optimization `%s'.\n", (int)i + 1, r->name.c_str());
            PassResults one;
            // Variables and goals fall back separately: a pass with goals alone takes the record's
            // variables. A pass that cannot open is passed over, and the later ones still run.
            if (!run_pass(r, options, pass.variable_names.empty() ? r->variable_names : pass.variable_names,
                          pass.goals.empty() ? r->goals : pass.goals, &one))
                continue;
            // Costs come from the ends and counts are summed: passes going from 10 to 4 in 5
            // iterations and from 4 to 1 in 7 give a starting cost of 10, a final cost of 1 and 12
            // iterations.
            if (!any_opened)
                results.starting_cost = one.starting_cost;
            any_opened = true;
            results.final_cost = one.final_cost;
            results.iterations += one.iterations;
            results.circuit_solves += one.circuit_solves;
            results.derivative_solves += one.derivative_solves;
            results.final_wanted = results.final_wanted || one.final_wanted;
            results.history = one.history;
            // Passes may share analyses; one already listed is not added again, so it runs once at
            // the end.
            for (auto &analysis : one.analyses)
                if (std::find(results.analyses.begin(), results.analyses.end(), analysis) == results.analyses.end())
                    results.analyses.push_back(analysis);
        }
    }
    running = false;
    r->starting_cost = results.starting_cost;
    r->final_cost = results.final_cost;
    r->iterations = results.iterations;
    r->circuit_solves = results.circuit_solves;
    r->derivative_solves = results.derivative_solves;
    r->history = results.history;
    // The summary lists every optimisation variable at the value it ends at.
    r->result_names.clear();
    r->result_values.clear();
    OldOptRun final_values;
    // Collected afresh, because `all` holds the values from before the passes. The nominal values
    // read now are those the circuit has after the last pass.
    old_opt_collect_variables(&final_values, {});
    for (const OldOptVariable &v : final_values.variables) {
        r->result_names.push_back(v.name);
        r->result_values.push_back(v.nominal);
    }
    int final_wanted = results.final_wanted;
    // ClearErrors is called only when errors are to be ignored. When it reports that it cleared
    // some, the final analyses are run even if no pass asked for them.
    if (ignore_errors && ClearErrors())
        final_wanted = 1;
    if (any_opened && data->ErrorLevel <= 3) {
        // The final analyses and the summary come before the old values are put back, so both
        // belong to the optimised circuit.
        if (r->save_final_results && final_wanted)
            old_opt_run_analyses(r->final_analyses.empty() ? results.analyses : r->final_analyses, r->name.c_str());
        if (r->save_best_values)
            write_summary(r, title);
    }
    if (saved && !r->set_best_values)
        for (const OldOptVariable &v : all.variables) {
            ip_pvalue value{};
            value.type = SYM_REAL;
            value.value.r = v.nominal;
            ceh_alter(&v.invar->id, &value);
        }
    // If no pass could open, the level is raised to 5 so that the caller sees a failure; a level
    // of 4 or more already set is kept.
    if (!any_opened && data->ErrorLevel < 4)
        data->ErrorLevel = 5;
    data->Quiet = saved_quiet;
    return data->ErrorLevel;
}

// A pass is named by one positive index of OptimVar or Goal. The parameter
// views carry the first index only, so the indices written are read from the
// front end's records; the message, or null.
char *pass_index_fault(int count, const ip_param *params)
{
    const auto *flat = reinterpret_cast<const FlatParam *>(params);
    for (int i = 0; params && i < count; ++i) {
        // Entry 0 of the index list is the number of indices and entry 1 the first of them.
        // Goal[2] is {1, 2} and passes; Goal[1,2] starts with 2 and is refused as a vector;
        // Goal[0] is {1, 0} and is refused as not positive. A Goal without an index is left alone.
        const FlatParam &p = flat[i];
        if ((p.id != kOptimVar && p.id != kGoal) || !p.index_list || p.index_list[0] < 1)
            continue;
        if (p.index_list[0] > 1)
            return analysis_param_message(kExpectedSingleVector, p.name ? p.name : "");
        if (p.index_list[1] < 1)
            return analysis_param_message(kExpectedPositiveIndex, p.name ? p.name : "");
    }
    return nullptr;
}

void *create_optim(const char *name, int count, ip_param *params, char **error)
{
    // Assigns `error` in either case, so it is null when the indices are in order and creation
    // goes on.
    if ((*error = pass_index_fault(count, params)) != nullptr)
        return nullptr;
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return create_record(false, n, c, p, e); },
        name, count, params, error);
}

void *create_opt(const char *name, int count, ip_param *params, char **error)
{
    // One OldOpt holds the settings of the circuit's one top-level run.
    bool second = false;
    for_each_queued_analysis([&](Analysis *a) {
        // Assigned anew for each analysis, so the walk has to end at the first OldOpt; otherwise a
        // later analysis of another kind would reset it.
        second = is_old_optimisation(a, true);
        return !second;
    });
    if (second) {
        *error = analysis_param_message("More than one optimization component specified.\n", "");
        return nullptr;
    }
    if ((*error = pass_index_fault(count, params)) != nullptr)
        return nullptr;
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return create_record(true, n, c, p, e); },
        name, count, params, error);
}

// Looks at neither argument and answers 5 whatever the parameter, so a record's settings are not
// altered through here.
int modify_param(ceh_id *, ip_pvalue *) { return 5; }

void destroy_record(void *record) { delete static_cast<OldOptimRecord *>(record); }

} // namespace

// Gives 1 when there is at least one goal and no OldOptim analysis is queued to use it. An OldOpt
// in the queue does not matter here, as it only supplies settings to the top-level run.
int old_opt_needs_top_level()
{
    if (old_goal_instances().empty())
        return 0;
    bool optim = false;
    for_each_queued_analysis([&](Analysis *a) {
        optim = optim || is_old_optimisation(a, false);
        return !optim;
    });
    return optim ? 0 : 1;
}

void old_opt_perform_top_level()
{
    CircuitData *data = gCircuit;
    Analysis *opt = nullptr;
    for_each_queued_analysis([&](Analysis *a) {
        if (is_old_optimisation(a, true))
            opt = a;
        return opt == nullptr;
    });
    // Without an OldOpt component the run takes one with every default.
    Analysis made{};
    OldOptimRecord *record = nullptr;
    char name[] = "top_level_optimization";
    if (!opt) {
        char *error = nullptr;
        // With a count of 0 the null parameter list is never read, and the record keeps all its
        // defaults.
        record = static_cast<OldOptimRecord *>(create_record(true, name, 0, nullptr, &error));
        if (!record)
            return;
        made.class_word = 0x8100;
        made.name = name;
        made.circuit = data;
        made.private_record = record;
        made.descriptor = &gOldOptDescriptor;
        made.enabled = 1;
        // The analysis made here is not in the queue, so it is set up by hand; a queued OldOpt is
        // taken as set up already.
        if (data->ErrorLevel < 4)
            set_up(&made);
        opt = &made;
    }
    if (data->ErrorLevel < 4) {
        Analysis *saved = data->CurrentAnalysis;
        // The analysis is marked as current and running for the length of the run only. `made` and
        // its name live on this stack frame, so the pointer to them must be gone from the circuit
        // before returning.
        data->CurrentAnalysis = opt;
        opt->running = 1;
        do_optimization(opt, nullptr, opt->name, "", 1);
        opt->running = 0;
        data->CurrentAnalysis = saved;
    }
    // Frees just the record made here. With a queued OldOpt the pointer is null and nothing is
    // deleted, as that record belongs to its analysis.
    delete record;
}

// The two descriptors share their run, set-up, modify and destroy functions and differ in the
// parameter table and the create function, which sets control_form. The fields are filled by
// position, so their order has to match the struct.
AnalysisDescriptor gOldOptimDescriptor = {
    "OldOptim", "Optimization analysis", (int)std::size(OptimParams), OptimParams, modify_param, nullptr, 0x8100,
    do_optimization, create_optim, set_up, destroy_record,
};

AnalysisDescriptor gOldOptDescriptor = {
    "OldOpt", "Optimization control parameters", (int)std::size(OptParams), OptParams, modify_param, nullptr, 0x8100,
    do_optimization, create_opt, set_up, destroy_record,
};
