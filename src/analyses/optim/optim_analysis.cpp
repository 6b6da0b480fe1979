// The Optim and Yield analyses: each opens a sweep over optIter or mcTrial,
// hands its work to the optimisation package and writes the summary at the
// end. The circuit's output selection and current controller are put back
// when the analysis ends, so a second one of the same run is not refused as
// nested and later analyses write what they would have written.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/statistical_controllers.h"
#include "analyses/optim/optim.h"
#include "analyses/optim/optim_internal.h"
#include "analyses/stage_scope.h"
#include "devices/control/opk_spec.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"
#include "vudovo/vudovo.h"

namespace {

// Ids of the Optim parameters, counted on from 50 (kMaxIters is 52, kGoalName 63) so that they
// stay apart from the yield ids, which end at 16. A new entry goes at the end or needs its table
// row and its case in create_record checked, because the rows carry these ids rather than
// positions.
enum OptimParamId {
    kOptimType = 50, kErrorForm, kMaxIters, kP, kDesiredError, kOptimStatusLevel, kSetBestValues, kOptimSeed,
    kOptimSaveSolns, kSaveOptimVars, kSaveGoals, kOptimEnable, kOptimOptimVar, kGoalName
};
// Yield and YieldOptim share these ids. The values are set by hand up to kMaxTrials, which is 3,
// and count on from there, so kShadowModelType is 4 and kYieldOptimVar is 16.
enum YieldParamId {
    kSimInstanceName = 0, kNumIters = 1, kMaxTrials = 3, kShadowModelType, kPPTMode, kYieldSeed, kYieldSaveSolns,
    kSaveRandVars, kSaveSpecs, kYieldSpecName, kPresimInstanceName, kUseShortcut, kYieldStatusLevel, kYieldEnable,
    kRestoreNomValues, kYieldOptimVar
};

// kSetSweep marks the parameters that are declared modifiable as well as settable: Enable in both
// tables, NumIters and MaxTrials in the yield one.
constexpr int kSet = kParamSettable, kSetSweep = kParamSettable | kParamModifiable;
constexpr int kRepeatString = kTypeString | kTypeOneIndex;

// Each row ties the name a user writes to the id that create_record switches on. A row alone is
// not enough: an id without a case there, such as kOptimOptimVar, ends in the default branch with
// a warning.
ParamDef OPKnomOptParams[] = {
    {kOptimType, "OptimType", 0, "Type of minimization method to use: gucker, zv_vmo, sga_sp...", kSet, nullptr,
     kTypeString},
    {kErrorForm, "ErrorForm", 0, "Error function formulation: L1, L2, mm, neg_L2...", kSet, nullptr, kTypeString},
    {kMaxIters, "MaxIters", 0, "Maximum number of iterations/trials for the gradient/random optimizers respectively",
     kSet, nullptr, kTypeInteger},
    {kP, "P", 0, "order of optimization norm", kSet, nullptr, kTypeInteger},
    {kDesiredError, "DesiredError", 0, "maximum acceptable error function", kSet, nullptr, kTypeReal},
    {kOptimStatusLevel, "StatusLevel", 0, "degree of annotation", kSet, nullptr, kTypeInteger},
    {kSetBestValues, "SetBestValues", 0, "Keep best values for parent optimization.", kSet, nullptr, kTypeBoolean},
    {kOptimSeed, "Seed", 0, "seed for random optimizer", kSet, nullptr, kTypeInteger},
    {kOptimSaveSolns, "SaveSolns", 0, "Flag to send analysis solutions to dataset", kSet, nullptr, kTypeBoolean},
    {kSaveOptimVars, "SaveOptimVars", 0, "Send opt var values to dataset", kSet, nullptr, kTypeBoolean},
    {kSaveGoals, "SaveGoals", 0, "Send optgoal values to dataset", kSet, nullptr, kTypeBoolean},
    {kOptimEnable, "Enable", 0, "Enable controller", kSetSweep, nullptr, kTypeBoolean},
    {kOptimOptimVar, "OptimVar", 0, "Name of variable(s) to use in optimization (repeatable)", kSet, nullptr,
     kRepeatString},
    {kGoalName, "GoalName", 0, "Name of goal(s) to use in optimization (repeatable)", kSet, nullptr, kRepeatString},
};

// One table serves both the Yield and the YieldOptim descriptor, so a row added here is accepted
// by both; what differs between them is decided later from the record's kind.
ParamDef OPKyldOptParams[] = {
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,
     kRepeatString},
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,
     kRepeatString},
    {kNumIters, "NumIters", 0, "Number of Yield Optimization iterations", kSetSweep, nullptr, kTypeInteger},
    {kMaxTrials, "MaxTrials", 0, "Maximum number of Monte Carlo trials", kSetSweep, nullptr, kTypeInteger},
    {kShadowModelType, "ShadowModelType", 0, "Type of shadow model to use: none, mfp, or zvsm", kSet, nullptr,
     kTypeString},
    {kPPTMode, "PPT_Mode", 0, "Post Production Tunning Mode: none, ppt, or maxppt", kSet, nullptr, kTypeString},
    {kYieldSeed, "Seed", 0, "Seed for random number generator", kSet, nullptr, kTypeInteger},
    {kYieldSaveSolns, "SaveSolns", 0, "Flag to send analysis solutions to dataset", kSet, nullptr, kTypeBoolean},
    {kSaveRandVars, "SaveRandVars", 0, "Send random variables to dataset", kSet, nullptr, kTypeBoolean},
    {kSaveSpecs, "SaveSpecs", 0, "Send yieldspec values to dataset", kSet, nullptr, kTypeBoolean},
    {kYieldSpecName, "YieldSpecName", 0, "Name of yield_spec to use for yield estimate (repeatable)", kSet, nullptr,
     kRepeatString},
    {kPresimInstanceName, "PresimInstanceName", 0, "Analysis to call before evaluating yield_specs (repeatable)", kSet,
     nullptr, kRepeatString},
    {kUseShortcut, "UseShortcut", 0, "Abort analysis sweep when specs are not satisfied", kSet, nullptr,
     kTypeBoolean},
    {kYieldStatusLevel, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, kTypeInteger},
    {kYieldEnable, "Enable", 0, "Flag to enable controllor", kSetSweep, nullptr, kTypeBoolean},
    {kRestoreNomValues, "RestoreNomValues", 0, "Restores nominal values if controlling optimization", kSet, nullptr,
     kTypeBoolean},
    {kYieldOptimVar, "OptimVar", 0, "Name of variable(s) to use in optimization (repeatable)", kSet, nullptr,
     kRepeatString},
};

// Name of a parameter as messages show it. The index is appended only when it is above zero: index
// 2 of GoalName reads GoalName[2], index 0 plain GoalName.
std::string shown_name(const AnalysisParamView &p)
{
    std::string name = p.name ? p.name : "";
    return p.index > 0 ? name + "[" + std::to_string(p.index) + "]" : name;
}

// Reads a scalar as an integer and leaves *out alone when it returns false, which happens for
// null, for an array and for any other type. With reals_too a finite real is rounded to the
// nearest integer, halves away from zero, so 2.5 gives 3. The bound of 2e9 keeps the rounded value
// inside a 32-bit int, since callers cast it to int.
bool integer_value(const ip_pvalue *v, long *out, bool reals_too)
{
    if (!v || v->ndims != 0)
        return false;
    if (v->type == SYM_INTEGER) {
        *out = v->value.i;
        return true;
    }
    if (reals_too && v->type == SYM_REAL && std::isfinite(v->value.r) && std::abs(v->value.r) < 2e9) {
        *out = std::lround(v->value.r);
        return true;
    }
    return false;
}

// Builds the record for all three analyses from the parsed parameters. A bad value gives null with
// the message in *error; a failed allocation gives null with *error still null, as that fault is
// printed here. On success the caller gets a heap record that the descriptor's last function
// deletes.
void *create_record(OpkKind kind, const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    auto *r = new (std::nothrow) OpkAnalysisRecord();
    if (!r) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    r->kind = kind;
    r->name = name ? name : "";
    // Ends the build on a bad value: it sets the message, frees the record and yields null. The
    // record is gone after the call, so each use has to return its result at once.
    auto fail = [&](const char *format, const AnalysisParamView &p) -> void * {
        *error = analysis_param_message(format, shown_name(p).c_str());
        delete r;
        return nullptr;
    };
    bool optim = kind == OpkKind::Optim;
    const char *boolean_message = "Expected a `yes'  or `no' for parameter `%s'.\n";
    const char *integer_message = "Expected an integer for parameter `%s'.\n";
    // Parameters are taken in the order given, so for a single-valued one a later setting
    // overwrites an earlier one, while the repeatable names pile up.
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        long n = 0;
        double x = 0;
        const char *text = analysis_scalar_string(p.value);
        if (optim) {
            switch (p.id) {
            case kOptimType:
            case kErrorForm:
            case kGoalName:
                if (!text)
                    return fail("Expected a quoted string for parameter `%s'.\n", p);
                // Goal names go in at the front, so the list is held backwards: G1 then G2 is
                // stored as G2, G1. resolve_goals walks it from the back and gets G1, G2 again;
                // change one and the other must follow.
                if (p.id == kOptimType)
                    r->optim_type = text;
                else if (p.id == kErrorForm)
                    r->error_form = text;
                else
                    r->goal_names.insert(r->goal_names.begin(), text);
                break;
            case kMaxIters:
                if (!integer_value(p.value, &n, false))
                    return fail(integer_message, p);
                if (n <= 0)
                    return fail("Value of `%s' should be positive.\n", p);
                r->max_iters = (int)n;
                break;
            case kP:
                if (!integer_value(p.value, &n, false))
                    return fail(integer_message, p);
                // Only 2, 4, 8 and 16 pass; 3 or 32 ends the build. The record is freed by hand
                // here just as the fail helper does it.
                if (n != 2 && n != 4 && n != 8 && n != 16) {
                    *error = analysis_param_message("Expected P index = 2, 4, 8, or 16", shown_name(p).c_str());
                    delete r;
                    return nullptr;
                }
                r->p_index = (int)n;
                break;
            case kDesiredError:
                if (!analysis_scalar_number(p.value, &x))
                    return fail("Expected a real number for parameter `%s'.\n", p);
                r->desired_error = x;
                break;
            case kOptimStatusLevel:
                if (!integer_value(p.value, &n, false))
                    return fail(integer_message, p);
                if (n < 0)
                    return fail("Value of `%s' should not be negative.\n", p);
                r->status_level = (int)n;
                break;
            case kOptimSeed:
                if (!integer_value(p.value, &n, false))
                    return fail(integer_message, p);
                // seed_given lets a seed of 0 that was asked for be told from a seed that was not
                // set, since both leave 0 in the field.
                r->seed = (int)n;
                r->seed_given = true;
                break;
            case kSetBestValues:
            case kOptimSaveSolns:
            case kSaveOptimVars:
            case kSaveGoals:
            case kOptimEnable:
                // The flags must arrive as integer scalars, and any nonzero value means true. The
                // chain of conditions below picks the bool member itself, not its value, so one
                // assignment serves all five ids; a new id needs its own link, or it would end up
                // setting the last one, enabled.
                if (!integer_value(p.value, &n, false))
                    return fail(p.id == kSaveOptimVars ? integer_message : boolean_message, p);
                (p.id == kSetBestValues    ? r->set_best_values
                 : p.id == kOptimSaveSolns ? r->save_solutions
                 : p.id == kSaveOptimVars  ? r->save_optim_vars
                 : p.id == kSaveGoals      ? r->save_goals
                                           : r->enabled) = n != 0;
                break;
            default:
                // An id without a case costs a warning, not the record: the build goes on with the
                // remaining parameters.
                PrintErrorMessages(3, nullptr, "    Parameter `%s' for controller `%s' is not currently supported.\n",
                                   p.name ? p.name : "", r->name.c_str());
                break;
            }
            // Optim records are done with this parameter here; the switch below knows the yield
            // ids only.
            continue;
        }
        switch (p.id) {
        case kSimInstanceName:
        case kPresimInstanceName:
        case kYieldSpecName:
        case kShadowModelType:
        case kPPTMode:
            if (!text)
                return fail("Expected a quoted string for parameter `%s'.\n", p);
            // Analysis and spec names are stored backwards like the goal names above, and
            // resolve_goals turns both round again. PresimInstanceName must still be a string, but
            // it ends in the last branch, where it is reported and not kept.
            if (p.id == kSimInstanceName)
                r->analysis_names.insert(r->analysis_names.begin(), text);
            else if (p.id == kYieldSpecName)
                r->goal_names.insert(r->goal_names.begin(), text);
            else if (p.id == kShadowModelType)
                r->shadow_model = text;
            else if (p.id == kPPTMode)
                r->ppt_mode = text;
            else
                PrintErrorMessages(3, nullptr, "    Parameter `%s' for controller `%s' is not currently supported.\n",
                                   p.name ? p.name : "", r->name.c_str());
            break;
        case kNumIters:
        case kMaxTrials:
        case kYieldStatusLevel:
            // Unlike the other integer parameters, these three also take reals, so a swept or
            // computed NumIters of 99.6 becomes 100. The range tests come after the rounding: 0.4
            // turns into 0 and is refused as not positive.
            if (!integer_value(p.value, &n, true))
                return fail(integer_message, p);
            if (p.id != kYieldStatusLevel && n <= 0)
                return fail("Value of `%s' should be positive.\n", p);
            if (p.id == kYieldStatusLevel && n < 0)
                return fail("Value of `%s' should not be negative.\n", p);
            if (p.id == kNumIters)
                r->num_iters = (int)n;
            else if (p.id == kMaxTrials) {
                // The value is checked and stored, but do_analysis takes its count from num_iters,
                // so the user is told whenever MaxTrials is set.
                r->max_trials = (int)n;
                PrintErrorMessages(3, nullptr,
                                   "    `MaxTrials' of `%s' is not used: the number of trials is `NumIters'.\n",
                                   r->name.c_str());
            } else
                r->status_level = (int)n;
            break;
        case kYieldSeed:
            if (!integer_value(p.value, &n, false))
                return fail(integer_message, p);
            r->seed = (int)n;
            r->seed_given = true;
            break;
        case kYieldSaveSolns:
        case kSaveRandVars:
        case kSaveSpecs:
        case kUseShortcut:
        case kYieldEnable:
        case kRestoreNomValues:
            if (!integer_value(p.value, &n, false))
                return fail(integer_message, p);
            // save_specs is true by default, so its value alone cannot show whether the user asked
            // for it. shortcut_applies needs that difference: only an explicit request stands in
            // the way of UseShortcut.
            if (p.id == kSaveSpecs)
                r->save_specs_given = true;
            (p.id == kYieldSaveSolns ? r->save_solutions
             : p.id == kSaveRandVars ? r->save_rand_vars
             : p.id == kSaveSpecs    ? r->save_specs
             : p.id == kUseShortcut  ? r->use_shortcut
             : p.id == kYieldEnable  ? r->enabled
                                     : r->restore_nominal) = n != 0;
            break;
        default:
            PrintErrorMessages(3, nullptr, "    Parameter `%s' for controller `%s' is not currently supported.\n",
                               p.name ? p.name : "", r->name.c_str());
            break;
        }
    }
    return r;
}

// Fits create_record to the signature the descriptor wants. create_from_params hands over the
// parameters as views, and the lambda fixes the kind; it captures nothing, so it can also turn
// into a plain function pointer.
void *create_optim(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return create_record(OpkKind::Optim, n, c, p, e); },
        name, count, params, error);
}

void *create_yield(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return create_record(OpkKind::Yield, n, c, p, e); },
        name, count, params, error);
}

void *create_yield_optim(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) {
            return create_record(OpkKind::YieldOptim, n, c, p, e);
        },
        name, count, params, error);
}

// Finds an analysis by name, looked up from the given path; a null path is used for names that
// come from the controller itself. The name is copied because the look-up takes a writable buffer.
// A name that belongs to something other than an analysis gives null, the same as one not found.
Analysis *analysis_named(const char *path, const std::string &name)
{
    ceh_id id{};
    std::string text = name;
    ceh_name_to_id_in_parent(path, text.data(), &id);
    return id.kind == CEH_ANALYSIS ? static_cast<Analysis *>(id.owner) : nullptr;
}

// The goals of the analysis and the analyses they read, in goal order; each
// name that finds nothing is reported. False when no goal is usable.
bool resolve_goals(Analysis *analysis, OpkAnalysisRecord *r, bool report)
{
    // YieldOptim counts as yield here: it reads the YieldSpec goals and the named analyses, just
    // as Yield does.
    bool yield = r->kind != OpkKind::Optim;
    std::vector<InstKnot *> all = opk_spec_instances(yield);
    // Both lists are rebuilt from scratch, because this runs at setup and again when the analysis
    // starts; without the clearing, the second pass would enter each goal twice.
    r->goals.clear();
    r->children.clear();
    // Adds an analysis to run once only, however many goals read it. The controller itself is left
    // out, since running it as its own child would recurse. Null is accepted and ignored, so
    // callers need not test first.
    auto add_child = [&](Analysis *a) {
        if (a && a != analysis && std::find(r->children.begin(), r->children.end(), a) == r->children.end())
            r->children.push_back(a);
    };
    // The analyses named by SimInstanceName come first among the children, ahead of those added
    // for the goals further down.
    if (yield)
        for (auto it = r->analysis_names.rbegin(); it != r->analysis_names.rend(); ++it) {
            Analysis *a = analysis_named(nullptr, *it);
            if (!a && report)
                PrintErrorMessages(kLevelError, nullptr, "    Analysis `%s' named by `%s' not found.\n", it->c_str(),
                                   r->name.c_str());
            add_child(a);
        }
    std::vector<InstKnot *> chosen;
    // With no goal named, every goal of the matching sort in the circuit takes part.
    if (r->goal_names.empty()) {
        chosen = all;
    } else {
        for (auto it = r->goal_names.rbegin(); it != r->goal_names.rend(); ++it) {
            InstKnot *found = nullptr;
            // A name matches the full path or its last part: a goal at X1.G1 is found by X1.G1 and
            // by G1. The loop does not stop at a hit, so when G1 exists in several subcircuits the
            // last instance in the list is taken; the full path picks a certain one.
            for (InstKnot *g : all) {
                const char *path = instance_path_of(g);
                const char *dot = std::strrchr(path, '.');
                if (*it == path || (dot && *it == dot + 1))
                    found = g;
            }
            if (!found && report)
                PrintErrorMessages(kLevelError, nullptr, "    %s `%s' named by `%s' not found.\n",
                                   yield ? "YieldSpec" : "OptimGoal", it->c_str(), r->name.c_str());
            if (found)
                chosen.push_back(found);
        }
    }
    for (InstKnot *g : chosen) {
        OpkSpec *s = opk_spec_of(g);
        if (!s)
            continue;
        // The analysis is looked up from the goal's own path and kept in its spec, so a later call
        // with the same spec skips the look-up.
        if (!s->analysis)
            s->analysis = analysis_named(instance_path_of(g), s->analysis_name);
        // A goal without its analysis is dropped and the rest go on; the call as a whole fails
        // only when no goal is left.
        if (!s->analysis) {
            if (report)
                PrintErrorMessages(kLevelError, nullptr, "    Analysis `%s' named by goal `%s' not found.\n",
                                   s->analysis_name.c_str(), instance_path_of(g));
            continue;
        }
        r->goals.push_back(g);
        add_child(s->analysis);
    }
    return !r->goals.empty();
}

// Runs ahead of do_analysis to find the children early enough to switch them off. Goals and names
// that find nothing stay unreported here, because do_analysis resolves again with reports on and
// the user would otherwise read each message twice.
int setup_analysis(Analysis *analysis)
{
    auto *r = static_cast<OpkAnalysisRecord *>(analysis->private_record);
    if (!r)
        return 0;
    resolve_goals(analysis, r, false);
    // The analyses the goals read run under this one only.
    for (Analysis *child : r->children)
        child->enabled = 0;
    return 0;
}

// Reports and refuses a yield model or tuning mode that cannot be run. Names are compared exactly,
// so None is refused where none passes. Optim records always get through, since both tests ask for
// another kind.
bool refused_type(const OpkAnalysisRecord *r)
{
    bool modelled = r->shadow_model == "zvsm" || r->shadow_model == "mfp";
    if (r->kind != OpkKind::Optim && r->shadow_model != "none" && !modelled) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    ShadowModelType `%s' of `%s' is not available: its yield model is not part of this "
                           "version.\n",
                           r->shadow_model.c_str(), r->name.c_str());
        return true;
    }
    if (r->kind != OpkKind::Optim && r->ppt_mode != "none" && r->ppt_mode != "ppt" && r->ppt_mode != "maxppt") {
        PrintErrorMessages(kLevelError, nullptr,
                           "    PPT_Mode `%s' of `%s' is not one of none, ppt or maxppt.\n",
                           r->ppt_mode.c_str(), r->name.c_str());
        return true;
    }
    return false;
}

// UseShortcut ends a trial's analyses at the first point that fails a yield goal.
// That is sound only where a trial counts as passed or failed and nothing
// else is read from it: the plain Monte Carlo of a Yield. The yield models
// are fitted to every residual of the analyses (their count must not change
// from trial to trial), post-production tuning compares the errors of whole
// analyses, and saved solutions or goal values would be incomplete; there
// the setting is reported once and the trials run whole.
bool shortcut_applies(const OpkAnalysisRecord *r)
{
    if (!r->use_shortcut)
        return false;
    // The tests run in order and only the first that holds is reported. A default SaveSpecs does
    // not count: do_analysis turns it off for the shortcut run. An explicit SaveSpecs=no passes
    // too, as there is nothing to save.
    const char *reason = nullptr;
    if (r->kind != OpkKind::Yield)
        reason = "design centring runs its trials whole";
    else if (r->shadow_model != "none")
        reason = "its yield model is fitted to every residual of the analyses";
    else if (r->ppt_mode != "none")
        reason = "post-production tuning compares the errors of whole analyses";
    else if (r->save_solutions)
        reason = "SaveSolns writes every point of the analyses";
    else if (r->save_specs && r->save_specs_given)
        reason = "SaveSpecs writes every value of the specs";
    if (!reason)
        return true;
    PrintErrorMessages(3, nullptr, "    UseShortcut of `%s' does not apply: %s.\n", r->name.c_str(), reason);
    return false;
}

// Declared ahead because write_summary uses it; the body stands further down in a second unnamed
// namespace, which within one source file is the same namespace.
bool write_point_under(const char *title, int slot, const std::vector<std::string> &names,
                       const std::vector<double> &values);

// Writes the closing points of a successful run: final error figures or yield for the two
// optimisers, followed by the best variable values, and pass and fail counts for a plain Yield.
// do_analysis calls it after closing the run's sweep and before it puts the output selection back.
void write_summary(Analysis *analysis, OpkAnalysisRecord *r)
{
    std::string title = "SUMMARY " + r->name;
    if (r->kind != OpkKind::Yield) {
        if (r->kind == OpkKind::Optim) {
            write_point_under(title.c_str(), 35, {"InitialEF", "FinalEF", "NumIters", "NumFunEvals"},
                              {r->initial_ef, r->final_ef, (double)r->iterations, (double)r->function_evaluations});
            // How the optimiser ended, in a point of its own: the summary
            // keeps the four values its readers take.
            write_point_under(("OPTSTATUS " + r->name).c_str(), 35, {"StatusCode"}, {(double)r->end_code});
        } else {
            write_point_under(title.c_str(), 36, {"InitialYield", "FinalYield", "NumIters"},
                              {r->initial_yield, r->yield, (double)r->current_point});
        }
        std::vector<std::string> names;
        for (OpkInvar *v : r->variables) {
            // A variable without a path still gets an entry, an empty one, so that the names keep
            // step with best_values by position.
            const char *path = v && v->id.entry ? sym_get_pathname(sym_root_directory(), v->id.entry) : nullptr;
            names.push_back(path ? path : "");
        }
        // Without variables there is no value point to write; the summary points above have gone
        // out by then.
        if (names.empty()) {
            PrintErrorMessages(3, nullptr, "   No opt values to output.\n");
            return;
        }
        std::string solution_title = "OPTSOLNVALS " + r->name + " <" +
                                     (gCircuit->InputFileName ? gCircuit->InputFileName : "") + "> " +
                                     r->parent_title + " " + r->point_label;
        write_point_under(solution_title.c_str(), 25, names, r->best_values);
    } else if (r->tune_mode) {
        // With tuning on, yield, passed and failed hold the figures from before tuning, so they go
        // out under the PreTune names beside the yield after tuning.
        write_point_under(title.c_str(), 36, {"PreTuneYield", "PreTunePass", "PreTuneFail", "PPT_Yield", "PPT_Converts"},
                          {r->yield, (double)r->passed, (double)r->failed, r->post_tune_yield, (double)r->tuned});
    } else {
        write_point_under(title.c_str(), 36, {"Yield", "NumPass", "NumFail"},
                          {r->yield, (double)r->passed, (double)r->failed});
    }
    (void)analysis;
}

// Runs any of the three analyses: it checks the record and its goals, zeroes the counter variable,
// opens the sweep, narrows the output, hands over to SIMStartOptimization, writes the summary and
// restores what it changed. Each early return lies before the output selection, the current
// controller and the status level are touched, so those need no undoing there; a new return
// further down would have to undo them.
int do_analysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *title, const char *text, int index)
{
    CircuitData *data = gCircuit;
    auto *r = static_cast<OpkAnalysisRecord *>(analysis->private_record);
    if (!r || !r->enabled)
        return 0;
    bool optim = r->kind == OpkKind::Optim;
    bool yield_optim = r->kind == OpkKind::YieldOptim;
    StageScope stage(data, optim ? "Nominal Optimization" : yield_optim ? "Yield Optimization" : "Yield Analysis",
                     r->name.c_str());
    if (refused_type(r))
        return data->ErrorLevel;
    if (!resolve_goals(analysis, r, true)) {
        PrintErrorMessages(kLevelError, nullptr, "    `%s' has no goal whose analysis it can run.\n", r->name.c_str());
        return data->ErrorLevel;
    }
    // An Optim does not start under another controller, a Yield or YieldOptim may. This check
    // relies on each run setting CurrentController and putting the outer one back at the end.
    if (optim && data->CurrentController) {
        PrintErrorMessages(kLevelError, nullptr, "  Optim setup: Currently swept optimization is not supported...\n");
        return 0;
    }
    const char *variable = optim || yield_optim ? "optIter" : "mcTrial";
    // Optim counts up to MaxIters, the other two up to NumIters. The figure goes into the sweep's
    // title: with the defaults that gives optIter=(0->25) for Optim and mcTrial=(0->5) for Yield.
    int count = optim ? r->max_iters : r->num_iters;
    std::string sweep_text = std::string(variable) + "=(0->" + std::to_string(count) + ")";
    std::string sweep_title = std::string(optim ? "OPTIM" : yield_optim ? "YIELDOPTIM" : "YIELD") + " " + r->name + " <" +
                              (data->InputFileName ? data->InputFileName : "") + "> " + (text ? text : "") + " " +
                              sweep_text;
    // The copies kept in the record are cut to 511 characters; the sweep itself and the status
    // line get the title in full.
    r->title = sweep_title.substr(0, 511);
    r->parent_title = std::string(text ? text : "").substr(0, 511);
    r->current_point = 0;
    r->point_label = std::string(variable) + "=0";
    ceh_id id{};
    std::string name = variable;
    ceh_name_to_id(nullptr, name.data(), &id);
    ip_pvalue zero{};
    zero.type = SYM_INTEGER;
    zero.value.i = 0;
    // The kind is tested first so that ceh_alter is not called with an id that found nothing. On
    // success the counter starts at 0, and the same id and zero value reset it after the run.
    if (id.kind == 0 || !ceh_alter(&id, &zero)) {
        PrintErrorMessages(kLevelError, nullptr,
                           optim         ? "  Optim setup: Can't alter builtin `optIter'\n"
                           : yield_optim ? "  YieldOptim setup: Can't alter builtin `optIter'\n"
                                         : "  Yield setup: Can't alter builtin `mcTrial'\n");
        return 0;
    }
    // The points written under the sweep carry the trial or iteration index
    // by its name.
    r->sweep = out_open_sweep_named(r->name.c_str(), sweep_title.c_str(), variable, &id, 1);
    // A missing sweep is an error only while an output is open. With no output the run goes on and
    // r->sweep stays null, which is why the closing below tests it.
    if (!r->sweep && out_current_handle() >= 0) {
        if (optim)
            PrintErrorMessages(kLevelError, nullptr, "  Optim setup: Can't open sweep...\n");
        return 0;
    }
    out_set_sweep_value(r->sweep, &zero);
    r->saved_selection.clear();
    if (data->OutputSelection) {
        // The whole selection is copied before any slot changes. Unless SaveSolns is set, every
        // slot is then cleared, which keeps the children's solutions out of the output; afterwards
        // the slots this analysis writes itself are switched on again: 35 for Optim, 36 for the
        // yield kinds, and 25 for Optim's variable values.
        r->saved_selection.assign(data->OutputSelection, data->OutputSelection + kOutputSelectionCount);
        if (!r->save_solutions)
            std::fill(data->OutputSelection, data->OutputSelection + kOutputSelectionCount, 0);
        data->OutputSelection[26] = 0;
        data->OutputSelection[optim ? 35 : 36] = 1;
        if (optim)
            data->OutputSelection[25] = 1;
    }
    // The record outlives the run, so the level the user set is kept aside and put back at the
    // end.
    int saved_status = r->status_level;
    if (data->Quiet)
        r->status_level = 0;
    bool saved_specs = r->save_specs;
    // Must come after save_specs is copied and before it is cleared below, because
    // shortcut_applies reads save_specs itself.
    r->shortcut = shortcut_applies(r);
    // The shortcut leaves a failed trial's values incomplete: they are not
    // saved unless asked for (and then the shortcut does not apply).
    if (r->shortcut)
        r->save_specs = false;
    void *outer = data->CurrentController;
    // From here on the children run with this analysis as their controller; an Optim started among
    // them would be refused by the check above.
    data->CurrentController = analysis;
    if (saved_status > 0) {
        status_printf("\n%s\n", sweep_title.c_str());
        status_flush_message();
    }
    r->running = true;
    int ok = 0;
    {
        // A Yield or YieldOptim is a Monte Carlo run of the circuit.
        StatisticalRunScope statistical(data, !optim);
        ok = SIMStartOptimization(analysis);
    }
    r->running = false;
    // Closed before the summary is written, since each summary point opens a titled sweep of its
    // own.
    if (r->sweep)
        out_close_sweep(r->sweep, nullptr);
    r->sweep = nullptr;
    int result = data->ErrorLevel;
    if (ok) {
        write_summary(analysis, r);
        // A successful run reports 0 even if messages raised ErrorLevel on the way; only a failed
        // one hands that level back.
        result = 0;
    }
    ceh_alter(&id, &zero);
    // The size test skips the copy when no selection was there to save at the start, as the saved
    // list is empty then.
    if (data->OutputSelection && r->saved_selection.size() == kOutputSelectionCount)
        std::copy(r->saved_selection.begin(), r->saved_selection.end(), data->OutputSelection);
    data->CurrentController = outer;
    r->status_level = saved_status;
    r->save_specs = saved_specs;
    r->shortcut = false;
    (void)index;
    (void)title;
    return result;
}

// Answers every request to change a parameter with the code 5 and looks at neither argument.
int modify_analysis(ceh_id *, ip_pvalue *) { return 5; }

} // namespace

// The path of an instance, or empty text for a null instance or path. The result is never null, so
// callers can search, compare and print it directly.
const char *instance_path_of(const InstKnot *instance)
{
    return instance && instance->path ? instance->path : "";
}

// Maps the OptimType text to the package's method. Only the spellings listed match: SGA and sga
// do, Sga does not. Anything unknown falls through to the random method without a message.
int optim_type_id(const std::string &type)
{
    if (type == "stoGrad" || type == "random")
        return kOpkRandom;
    if (type == "exhaustive")
        return kOpkExhaustive;
    if (type == "zvVMO" || type == "zvvmo")
        return kOpkVariableMetric;
    if (type == "DFP")
        return kOpkQuasiNewton;
    if (type == "HaldMadson" || type == "haldmadson")
        return kOpkMinMax;
    if (type == "zvSeqLP" || type == "zvseqlp")
        return kOpkSeqLP;
    if (type == "SGA" || type == "sga")
        return kOpkGenetic;
    return kOpkRandom;
}

// Settles the error form for a method, because two methods are bound to one form each: HaldMadson
// to MM and zvSeqLP to seqLP. Those methods override any other form, so HaldMadson with L1 gives
// MM, and other methods may not use the two bound forms, so random with MM gives L2. warn decides
// only whether the change is reported, not the result.
int error_form_id(const std::string &type, const std::string &form, bool warn)
{
    bool minimax = type == "HaldMadson" || type == "haldmadson";
    bool least_pth = type == "zvSeqLP" || type == "zvseqlp";
    if (minimax && form != "MM") {
        if (warn)
            PrintErrorMessages(3, nullptr, " The `Minimax' OptimType must use the `MM' value for ErrorForm\n Now "
                                           "changing ErrorForm value to `MM'\n\n");
        return kOpkMM;
    }
    if (least_pth && form != "seqLP") {
        if (warn)
            PrintErrorMessages(3, nullptr, " The `Least Pth' OptimType must use the `seqLP' value for ErrorForm\n Now "
                                           "changing ErrorForm value to `seqLP'\n\n");
        return kOpkSeqLPForm;
    }
    if ((form == "MM" || form == "seqLP") && !minimax && !least_pth) {
        if (warn)
            PrintErrorMessages(3, nullptr, " ErrorForm values `MM' and `seqLP' may only be used with OptimType values "
                                           "`Minimax' and `Least Pth' respectively\n Now changing ErrorForm value to "
                                           "`L2'\n\n");
        return kOpkL2;
    }
    if (form == "L1")
        return kOpkL1;
    if (form == "MML1")
        return kOpkMML1;
    if (form == "negL2")
        return kOpkNegL2;
    // Reached only with the method that owns the form, as the tests above have already replaced MM
    // and seqLP everywhere else.
    if (form == "MM")
        return kOpkMM;
    if (form == "seqLP")
        return kOpkSeqLPForm;
    // Stands for L2 itself and for any text not known, which is taken as L2 without a message.
    return kOpkL2;
}

namespace {
// Writes one point of named real values into an output slot. With a title it opens and closes a
// sweep just for this point; with null the point goes where output is currently going. The slot is
// switched on for the write and then put back, so it works even for a slot the user left off.
bool write_point_under(const char *title, int slot, const std::vector<std::string> &names,
                       const std::vector<double> &values)
{
    CircuitData *data = gCircuit;
    // With no output open there is nothing to write, and that counts as success, so callers see no
    // failure and no message appears.
    if (out_current_handle() < 0)
        return true;
    int saved = data->OutputSelection ? data->OutputSelection[slot] : 1;
    if (data->OutputSelection)
        data->OutputSelection[slot] = 1;
    bool ok = false;
    out_sweep *s = title ? out_open_sweep(title, title, nullptr, 0) : nullptr;
    if (s || !title) {
        std::vector<const char *> pointers;
        std::vector<int> indices;
        for (size_t i = 0; i < names.size(); ++i) {
            pointers.push_back(names[i].c_str());
            indices.push_back((int)i);
        }
        // One pointer per slot, all null except the one being written.
        void *solution[kSolutionSlotCount] = {};
        std::vector<double> copy = values;
        // Makes the values match the names in number, because the write reads as many as the
        // definition announces. Three names with two values give 0 as the third; surplus values
        // are cut.
        copy.resize(names.size(), 0.0);
        solution[slot] = copy.data();
        ok = out_define_solution(slot, 0, (int)names.size(), kOutReal, pointers.data(), indices.data(), 0, 1, 0,
                                 nullptr) == 0;
        if (s)
            out_set_sweep_value(s, nullptr);
        // The write is skipped when the definition failed, but a sweep opened here is closed
        // either way.
        ok = ok && out_write_solution_vector(solution, nullptr) == 0;
        if (s)
            out_close_sweep(s, nullptr);
    }
    if (!ok)
        PrintErrorMessages(4, nullptr, "    Cannot write the point `%s'.\n", title ? title : "");
    // The function has no return between switching the slot on and this line, so the old setting
    // comes back after a failure too.
    if (data->OutputSelection)
        data->OutputSelection[slot] = saved;
    return ok;
}
} // namespace

// Adds a point without a title of its own, so no new sweep is opened around it.
bool write_named_point(int slot, const std::vector<std::string> &names, const std::vector<double> &values)
{
    return write_point_under(nullptr, slot, names, values);
}

void print_optim_status(OpkAnalysisRecord *r)
{
    unsigned iteration = OPK_get_iteration_num();
    double *ef = OPK_get_ef();
    status_printf("Iteration/Trial #%u:\n", iteration);
    status_printf("  CurrentEF: %.15g\n", ef ? *ef : 0.0);
    status_printf("  Optimization variables:\n");
    for (OpkInvar *v : r->variables) {
        // Starts at zero so that a defined number is printed even if the package leaves x unset.
        double x = 0;
        OPK_get_invar_slot(1, v, &x);
        const char *path = v && v->id.entry ? sym_get_pathname(sym_root_directory(), v->id.entry) : nullptr;
        status_printf("    %s = %.15g\n", path ? path : "", x);
    }
}

void print_yield_status(OpkAnalysisRecord *r, int t, int n)
{
    int s = r->status_level;
    // Picks the trials to show. The first two and the last always appear. An even level adds every
    // 10th trial, a multiple of 3 every 5th, and a multiple of 4 all of them. So level 1 shows
    // only 0, 1 and the last, level 2 adds 10, 20 and so on, level 3 adds 5, 10, 15, and the
    // default of 4 shows every trial.
    bool show = t == 0 || t == 1 || t == n || (s % 2 == 0 && t % 10 == 0) || (s % 3 == 0 && t % 5 == 0) || s % 4 == 0;
    if (!show)
        return;
    status_printf("*******************\n");
    status_printf("  Current Yield(%%): % 6.2f%%", OPK_get_yield());
    status_printf("  Trial# %-5d of %-5d\n", t, n);
    if (r->tune_mode)
        status_printf("  Post Tune Yield(%%): % 6.2f\n", r->post_tune_yield);
}

void print_yield_optim_status(OpkAnalysisRecord *r)
{
    status_printf("Iteration #%u:\n", OPK_get_iteration_num());
    status_printf("  Current Yield(%%): %.15g\n", r->yield);
    if (r->tune_mode)
        status_printf("  Post Tune Yield(%%): %.15g\n", r->post_tune_yield);
    status_printf("  Optimization variables:\n");
    for (OpkInvar *v : r->variables) {
        // Lists only the variables that carry both an optimisation and a statistical range; those
        // with just one of the two are passed over.
        if (!v || !v->opt || !v->stat)
            continue;
        double x = 0;
        OPK_get_invar_slot(1, v, &x);
        const char *path = v->id.entry ? sym_get_pathname(sym_root_directory(), v->id.entry) : nullptr;
        status_printf("    %s = %.15g\n", path ? path : "", x);
    }
}

namespace {
// Builds the path of a dump file, which goes next to the raw file. The environment variable is a
// switch by its presence alone; its content is not looked at.
std::string dump_path(const char *variable, const char *name)
{
    if (!std::getenv(variable))
        return "";
    const char *raw = gCircuit && gCircuit->RawFileName ? gCircuit->RawFileName : nullptr;
    std::string folder;
    if (raw) {
        // Everything up to and including the last slash is kept: a raw file out/run.raw gives
        // out/mc.out for mc.out. A raw name without a slash, or no raw file at all, leaves the
        // bare name, relative to the working directory.
        const char *slash = std::strrchr(raw, '/');
        if (slash)
            folder.assign(raw, (size_t)(slash - raw + 1));
    }
    return folder + name;
}
} // namespace

std::string mc_dump_path() { return dump_path("XB_MC", "mc.out"); }
std::string mfp_dump_path() { return dump_path("ZVKELVO_TESTMFP", "mfp.out"); }

// The three descriptors share do_analysis, setup_analysis and modify_analysis; the create function
// is what sets the kind that steers them. The last entry frees the record through a void pointer,
// so its cast must name the type create_record allocates.
AnalysisDescriptor gOptimDescriptor = {
    "Optim", "Nominal optimization (using VudOvo)", (int)std::size(OPKnomOptParams), OPKnomOptParams, modify_analysis,
    nullptr, 0x8600, do_analysis, create_optim, setup_analysis,
    [](void *record) { delete static_cast<OpkAnalysisRecord *>(record); },
};

AnalysisDescriptor gYieldDescriptor = {
    "Yield", "Yield analysis (using VudOvo)", (int)std::size(OPKyldOptParams), OPKyldOptParams, modify_analysis,
    nullptr, 0x8600, do_analysis, create_yield, setup_analysis,
    [](void *record) { delete static_cast<OpkAnalysisRecord *>(record); },
};

// Differs from the Yield descriptor only in its name, its description and its create function, so
// a change to the yield parameters or to the shared functions reaches both.
AnalysisDescriptor gYieldOptimDescriptor = {
    "YieldOptim", "Yield optimization (using VudOvo)", (int)std::size(OPKyldOptParams), OPKyldOptParams,
    modify_analysis, nullptr, 0x8600, do_analysis, create_yield_optim, setup_analysis,
    [](void *record) { delete static_cast<OpkAnalysisRecord *>(record); },
};
