// The Monte Carlo and yield controllers: their children run once per trial
// while the netlist's random variables draw anew. A trial is one point of the
// controller's loop over `mcindex'; `mcTrial', which the netlist's randvar
// ranges read, follows the trial number and is 0 again afterwards. A yield
// run also tests the YieldSpecOld goals at every point its children write,
// counts passing and failing trials and estimates the yield with a
// confidence interval, and may stop once a requested confidence is reached.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/output_variables.h"
#include "analyses/stage_scope.h"
#include "analyses/statistical_controllers.h"
#include "devices/devices.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Null until set_monte_carlo_services stores a table. Each use tests the pointer and the wanted
// entry first, except the generator calls in DoMonteCarlo1, which come after that method has
// already returned on a null table.
const MonteCarloServices *services_table = nullptr;

// These numbers tie the parameter tables to the switches in read_own_params, mcModifyParam and
// mcQueryParam. kPrevSeed1 to kPrevSeed3 must stay consecutive, because the array index and the
// bit of a previous seed are both computed as id minus kPrevSeed1.
enum MonteCarloParamId {
    kSimInstanceName = 1, kStatusLevel = 5, kEnable = 6, kRestoreNomValues = 7, kNumIters = 100, kSaveSolns = 101,
    kSeed = 102, kSaveRandVars = 103, kSaveSpecs = 104, kConfidenceLevel = 200, kConfidenceDelta = 201,
    kExtendPrevResult = 202, kNumPrevSuccesses = 203, kNumPrevFailures = 204, kPrevSeed1 = 205, kPrevSeed2 = 206,
    kPrevSeed3 = 207, kUseShortcut = 208, kMaxIters = 209, kPresimInstanceName = 210, kYieldSpecName = 211,
};

// The rows that carry kSweep (Enable, NumIters, MaxIters, ConfidenceLevel and ConfidenceDelta)
// have a case in both mcModifyParam and mcQueryParam. A new sweepable row needs a case in both as
// well, or their defaults refuse it with 5.
constexpr int kSet = 0x1, kSweep = 0x2;
constexpr int kText = 0x20, kIndexedText = 0x60, kInt = 0x2, kReal = 0x4, kYesNo = 0x1;

// A macro rather than an array, so that the rows can be pasted into two tables and std::size still
// gives each descriptor its full count.
#define SHARED_ROWS                                                                                                  \
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,   \
     kIndexedText},                                                                                                  \
        {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet,        \
         nullptr, kIndexedText},                                                                                     \
        {kStatusLevel, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, kInt},                               \
        {kEnable, "Enable", 0, "Enable controllor", kSet | kSweep, nullptr, kYesNo},                                 \
        {kRestoreNomValues, "RestoreNomValues", 0, "Restores nominal values if controlling optimization", kSet,      \
         nullptr, kYesNo},                                                                                           \
        {kNumIters, "NumIters", 0, "Number of Monte Carlo iterations", kSet | kSweep, nullptr, kInt},                \
        {kSaveSolns, "SaveSolns", 0, "Send analysis solutions to rawfile", kSet, nullptr, kYesNo},                   \
        {kYieldSpecName, "YieldSpecName", 0, "Name of yield_spec to use for yield estimate (repeatable)", kSet,      \
         nullptr, kText},                                                                                            \
        {kPresimInstanceName, "PresimInstanceName", 0, "Analysis to call before evaluating yield_specs (repeatable)", \
         kSet, nullptr, kIndexedText},                                                                               \
        {kSeed, "Seed", 0, "Seed for random number generator", kSet, nullptr, kInt},                                 \
        {kSaveRandVars, "SaveRandVars", 0, "Send random variables to rawfile", kSet, nullptr, kYesNo},               \
        {kSaveSpecs, "SaveSpecs", 0, "Send yieldspec values to rawfile", kSet, nullptr, kYesNo}

ParamDef MonteCarloParams[] = {SHARED_ROWS};

// The rows after the shared ones exist for a yield alone. A Monte Carlo descriptor therefore has
// no name for MaxIters, which mcModifyParam allows for when it builds its messages.
ParamDef YieldParams[] = {
    SHARED_ROWS,
    {kMaxIters, "MaxIters", 0, "Maximum number of Monte Carlo iterations", kSet | kSweep, nullptr, kInt},
    {kConfidenceLevel, "ConfidenceLevel", 0, "Desired confidence level (in percent)", kSet | kSweep, nullptr, kReal},
    {kConfidenceDelta, "ConfidenceDelta", 0, "Half the width of desired confidence interval (in percent)",
     kSet | kSweep, nullptr, kReal},
    {kUseShortcut, "UseShortcut", 0, "Abort analysis sweep when specs are not satisfied", kSet, nullptr, kYesNo},
    {kExtendPrevResult, "ExtendPrevResult", 0, "Apply Monte Carlo iterations to previous yield estimate", kSet,
     nullptr, kYesNo},
    {kNumPrevSuccesses, "NumPrevSuccesses", 0,
     "Number of previous successful iterations (used with extend_prev_result)", kSet, nullptr, kInt},
    {kNumPrevFailures, "NumPrevFailures", 0, "Number of previous failed iterations (used with extend_prev_result)",
     kSet, nullptr, kInt},
    {kPrevSeed1, "PrevSeed1", 0, "Previous seed1 (used with extend_prev_result)", kSet, nullptr, kInt},
    {kPrevSeed2, "PrevSeed2", 0, "Previous seed2 (used with extend_prev_result)", kSet, nullptr, kInt},
    {kPrevSeed3, "PrevSeed3", 0, "Previous seed3 (used with extend_prev_result)", kSet, nullptr, kInt},
};
#undef SHARED_ROWS

// Yield modes: confidence-driven, a fixed count with a requested half-width,
// a fixed count.
enum YieldMode { kMonteCarloMode = 0, kConfidenceDriven = 1, kCountWithDelta = 2, kFixedCount = 3 };

// Holds both the settings read at creation and the state of the current run. It hangs on the
// controller's record as kind_record and is freed through that record, while `controller` points
// back to the record without owning it.
struct MonteCarloData {
    bool is_yield = false;
    // The Monte Carlo default. For a yield the creation sets it to 0 first, and check_yield then
    // makes it equal to max_iterations, given or default.
    int iterations = 250;
    int max_iterations = 1000;
    bool iterations_given = false;
    int save_randvars = 0;
    bool seed_given = false;
    long seed = 0;
    int yield_mode = kMonteCarloMode;
    ControllorData *controller = nullptr;
    // The number of the current trial. It is the value mcTrial receives, and in an extended yield
    // it goes on from the previous counts.
    int trials = 0;
    double level = 90.0; // percent
    double delta = 5.0;  // percent, half the width of the interval
    bool level_given = false, delta_given = false;
    int use_shortcut = 0;
    int extend = 0;
    int prev_successes = 0, prev_failures = 0;
    bool prev_successes_given = false, prev_failures_given = false;
    unsigned short prev_seeds[3] = {};
    // A bit mask: PrevSeed1 sets 1, PrevSeed2 sets 2 and PrevSeed3 sets 4, so 7 means that the
    // three words were given and 5 means that the second is missing.
    int prev_seeds_given = 0;
    bool use_prev_seeds = false;
    int successes = 0, failures = 0;
    // trial_failed decides which counter the trial goes into. stop_short is set beside it only
    // under UseShortcut and cuts the rest of the trial. start_trial clears both for a yield.
    int trial_failed = 0, stop_short = 0;
    std::vector<std::string> spec_names;
    std::vector<InstKnot *> specs; // the resolved goals; empty: every goal of the circuit
    // Run state.
    Analysis *analysis = nullptr;
    // True when another controller was already current as this run began. DoMonteCarlo1 sets it
    // before the point loop, where select_outputs reads it.
    bool nested = false;
    int marks = 0;
    // Storage for the ids that randvar_out.ids points into. The vector must not grow or be
    // reassigned while those pointers are in use.
    std::vector<ceh_id> randvars;
    OutputVariables randvar_out;
};

MonteCarloData *monte_carlo_of(ControllorData *record) { return static_cast<MonteCarloData *>(record->kind_record); }

const char *kind_name(const MonteCarloData &mc) { return mc.is_yield ? "OldYield" : "OldMonteCarlo"; }

// A count or seed: an integer, or a real rounded to the nearest.
bool read_count(const ip_pvalue *value, long *out)
{
    // An integer is taken from the value itself and does not pass through the double. A real goes
    // to the nearest whole number with halves upward: 2.5 gives 3 and -2.5 gives -2.
    double number = 0;
    if (!analysis_scalar_number(value, &number))
        return false;
    *out = value->type == SYM_INTEGER ? value->value.i : static_cast<long>(std::floor(number + 0.5));
    return true;
}

// Accepts a scalar integer and nothing else; a real or a null value is refused. A nonzero value
// becomes exactly 1, which matters because check_yield compares the save flags with 1.
bool read_yes_no(const ip_pvalue *value, int *out)
{
    if (!value || value->ndims != 0 || value->type != SYM_INTEGER)
        return false;
    *out = value->value.i != 0;
    return true;
}

// Builds the text in a local buffer, cutting it at 511 characters, and returns StringSave's
// result, since the buffer dies with the call. Formats that need fewer than four names leave the
// rest at their empty defaults.
char *message(const char *format, const char *a, const char *b = "", const char *c = "", const char *d = "")
{
    char text[512];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return StringSave(text);
}

// Looks the name up in the table of the controller's own kind, so that messages show the parameter
// as the user's netlist names it.
const char *param_name(const MonteCarloData &mc, int id)
{
    return GetAnalysisParamName(mc.is_yield ? &gOldYieldDescriptor : &gMonteCarloDescriptor, id);
}

// Reads the kind's own parameters; the shared ones go on to the controller's
// creation. Null, or the creation's message.
char *read_own_params(MonteCarloData &mc, int count, const AnalysisParamView *params,
                      std::vector<AnalysisParamView> &shared, int *save_solutions, int *save_specs)
{
    // Parameters are taken in the order given, so a repeated one replaces the earlier value,
    // except YieldSpecName, which accumulates. The first bad value ends the loop, and the caller
    // then discards the half-filled record.
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        const char *name = p.name ? p.name : "";
        long n = 0;
        double x = 0;
        switch (p.id) {
        case kNumIters:
        case kMaxIters:
        case kNumPrevSuccesses:
        case kNumPrevFailures:
        case kSeed:
        case kPrevSeed1:
        case kPrevSeed2:
        case kPrevSeed3:
            if (!read_count(p.value, &n))
                return analysis_param_message("Expected an integer for parameter `%s'.\n", name);
            // Seeds skip both range checks: a negative Seed is accepted, and the previous seeds
            // are reduced to 16 bits below.
            if ((p.id == kNumIters || p.id == kMaxIters) && n < 1)
                return analysis_param_message("Value of `%s' should be positive.\n", name);
            if ((p.id == kNumPrevSuccesses || p.id == kNumPrevFailures) && n < 0)
                return analysis_param_message("Value of `%s' should not be negative.\n", name);
            if (p.id == kNumIters) {
                // The cap of 2^30 (1073741824) is applied while the number is still a long, so the
                // cast to int cannot overflow.
                mc.iterations = static_cast<int>(std::min<long>(n, 1L << 30));
                mc.iterations_given = true;
            } else if (p.id == kMaxIters) {
                mc.max_iterations = static_cast<int>(std::min<long>(n, 1L << 30));
            } else if (p.id == kNumPrevSuccesses) {
                mc.prev_successes = static_cast<int>(std::min<long>(n, 1L << 30));
                mc.prev_successes_given = true;
            } else if (p.id == kNumPrevFailures) {
                mc.prev_failures = static_cast<int>(std::min<long>(n, 1L << 30));
                mc.prev_failures_given = true;
            } else if (p.id == kSeed) {
                mc.seed = n;
                mc.seed_given = true;
            } else {
                // Only the low 16 bits are kept, as the generator state consists of unsigned short
                // words: 65537 is stored as 1.
                mc.prev_seeds[p.id - kPrevSeed1] = static_cast<unsigned short>(n & 0xFFFF);
                mc.prev_seeds_given |= 1 << (p.id - kPrevSeed1);
            }
            break;
        case kConfidenceLevel:
        case kConfidenceDelta:
            if (!analysis_scalar_number(p.value, &x))
                return analysis_param_message("Expected a real number for parameter `%s'.\n", name);
            if (p.id == kConfidenceLevel) {
                // The negated range is tested, so both ends are accepted: a level of exactly 0 or
                // 100 passes. ConfidenceDelta below must be strictly positive.
                if (x < 0 || x > 100)
                    return analysis_param_message("`%s' must be between 0.0 and 100.0 inclusive.", name);
                mc.level = x;
                mc.level_given = true;
            } else {
                if (x <= 0)
                    return analysis_param_message("Value of `%s' should be positive.\n", name);
                mc.delta = x;
                mc.delta_given = true;
            }
            break;
        case kSaveRandVars:
        case kUseShortcut:
        case kExtendPrevResult:
        case kSaveSolns:
        case kSaveSpecs: {
            int flag = 0;
            if (!read_yes_no(p.value, &flag))
                return analysis_param_message("Expected an integer for parameter `%s'.\n", name);
            if (p.id == kSaveRandVars)
                mc.save_randvars = flag;
            else if (p.id == kUseShortcut)
                mc.use_shortcut = flag;
            else if (p.id == kExtendPrevResult)
                mc.extend = flag;
            else
                *(p.id == kSaveSolns ? save_solutions : save_specs) = flag;
            // These two flags are noted locally for check_yield and for the defaults, but the
            // setting itself is made by the shared creation, so the parameter must be passed on as
            // well.
            if (p.id == kSaveSolns || p.id == kSaveSpecs)
                shared.push_back(p);
            break;
        }
        case kYieldSpecName: {
            const char *text = analysis_scalar_string(p.value);
            if (!text)
                return analysis_param_message("Expected a quoted string for parameter `%s'.\n", name);
            mc.spec_names.push_back(text);
            break;
        }
        // Names of analyses, StatusLevel, Enable and whatever else has no case here are left to
        // the shared creation, which also reports on them.
        default:
            shared.push_back(p);
            break;
        }
    }
    return nullptr;
}

// The checks of a yield controller's parameters once all are read.
char *check_yield(MonteCarloData &mc, int save_solutions, int save_specs)
{
    // From here on both limits agree: either NumIters sets the maximum, or the maximum (1000 by
    // default) serves as the number of iterations. The point loop reads `iterations` in either
    // case, so this must precede the checks below.
    if (mc.iterations_given)
        mc.max_iterations = mc.iterations;
    else
        mc.iterations = mc.max_iterations;
    // Count, level and half-width depend on one another, so two of them fix the third and giving
    // three would over-determine the run.
    if (mc.iterations_given && mc.level_given && mc.delta_given)
        return message("At most, two of `%s', `%s',\n        and `%s' may be specified.", param_name(mc, kNumIters),
                       param_name(mc, kConfidenceLevel), param_name(mc, kConfidenceDelta));
    // Without NumIters the run is confidence-driven, by default with a level of 90 and a
    // half-width of 5 percent. NumIters with ConfidenceDelta alone selects kCountWithDelta;
    // NumIters alone, or with ConfidenceLevel, selects kFixedCount.
    if (!mc.iterations_given || (mc.level_given && mc.delta_given))
        mc.yield_mode = kConfidenceDriven;
    else if (mc.delta_given && !mc.level_given)
        mc.yield_mode = kCountWithDelta;
    else
        mc.yield_mode = kFixedCount;
    if (mc.use_shortcut) {
        // A flag that was not given is -1 and passes; only an explicit yes conflicts. The creation
        // later turns both savings off for a shortcut yield.
        if (save_solutions == 1 || save_specs == 1)
            return message("If `%s' is yes, then `%s' must be no.", param_name(mc, kUseShortcut),
                           param_name(mc, save_solutions == 1 ? kSaveSolns : kSaveSpecs));
    }
    if (mc.extend) {
        if (!mc.prev_successes_given || !mc.prev_failures_given)
            return message("Both `%s' and `%s' must be specified\n        when `%s' is yes.",
                           param_name(mc, kNumPrevSuccesses), param_name(mc, kNumPrevFailures),
                           param_name(mc, kExtendPrevResult));
        long previous = static_cast<long>(mc.prev_successes) + mc.prev_failures;
        // The previous trials count towards the total, so at least one must be left to run. With
        // 60 successes and 40 failures, NumIters = 100 is refused, because the loop would start at
        // 101; 101 gives one new trial.
        if (previous >= mc.iterations)
            return message("`%s' plus `%s' equals or exceeds `%s'.", param_name(mc, kNumPrevSuccesses),
                           param_name(mc, kNumPrevFailures),
                           param_name(mc, mc.iterations_given ? kNumIters : kMaxIters));
        // Part of a generator state cannot be restored, so the mask must be 0 or 7. With 0 the run
        // is still extended, but use_prev_seeds stays false and no previous state is loaded.
        if (mc.prev_seeds_given != 0 && mc.prev_seeds_given != 7)
            return message("None or all of `%s', `%s', and `%s'\n        must be specified when `%s' is yes.",
                           param_name(mc, kPrevSeed1), param_name(mc, kPrevSeed2), param_name(mc, kPrevSeed3),
                           param_name(mc, kExtendPrevResult));
        mc.use_prev_seeds = mc.prev_seeds_given == 7;
    }
    return nullptr;
}

// Declared ahead of its definition because the creation stores its address, while the steps it
// lists are defined further down.
extern const ControllorSteps kMonteCarloSteps;

// Creates either kind in three stages: the kind's own parameters, the yield checks, then the
// shared controller record. Until kind_record is set, `mc` belongs to this method, so each failing
// path before that must delete it. Running out of memory is printed here and leaves *error null; a
// bad parameter comes back through *error.
void *doCreateMonteCarlo(const char *name, int count, const AnalysisParamView *params, char **error, bool is_yield)
{
    *error = nullptr;
    auto *mc = new (std::nothrow) MonteCarloData();
    if (!mc) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    mc->is_yield = is_yield;
    // Clears the Monte Carlo default of 250; check_yield replaces the 0 with a real limit before
    // the record can be used.
    if (is_yield)
        mc->iterations = 0;
    std::vector<AnalysisParamView> shared;
    // -1 stands for "not given" and is what separates a default from an explicit no further down.
    int save_solutions = -1, save_specs = -1;
    char *failure = nullptr;
    try {
        failure = read_own_params(*mc, count, params, shared, &save_solutions, &save_specs);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, nullptr);
        delete mc;
        return nullptr;
    }
    if (!failure && is_yield)
        failure = check_yield(*mc, save_solutions, save_specs);
    if (failure) {
        *error = failure;
        delete mc;
        return nullptr;
    }
    // A yield finds its analyses through its goals, so it needs no names.
    auto *record = static_cast<ControllorData *>(
        CreateControllorFromViews(name, static_cast<int>(shared.size()), shared.data(), error,
                                  !is_yield && mc->spec_names.empty()));
    // The shared creation reports through `error` itself. The record does not exist, so nothing
    // else would free `mc`.
    if (!record) {
        delete mc;
        return nullptr;
    }
    // The default save flags: a Monte Carlo run saves solutions and goal
    // values, a yield the goal values only; a shortcut yield saves neither.
    if (save_solutions < 0)
        record->save_solutions = !is_yield;
    // Set for both kinds, but only when SaveSpecs was absent, so that an explicit no survives.
    if (save_specs < 0)
        record->save_goal_values = 1;
    if (mc->use_shortcut)
        record->save_solutions = record->save_goal_values = 0;
    mc->controller = record;
    // The address of this table also serves as the mark of the kind: monte_carlo_of_id and
    // enclosing_monte_carlo compare it before they treat kind_record as a MonteCarloData.
    record->steps = &kMonteCarloSteps;
    record->kind_record = mc;
    // The cast back to the real type is needed because the record holds a void pointer, and
    // deleting through that would not run the destructors of the vectors and strings.
    record->free_kind_record = [](void *kind) { delete static_cast<MonteCarloData *>(kind); };
    return record;
}

// Adapts the descriptor's parameter list to views. The lambda captures nothing and merely fixes
// the last argument, which is the one difference from CreateYield.
void *CreateMonteCarlo(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return doCreateMonteCarlo(n, c, p, e, false); },
        name, count, params, error);
}

void *CreateYield(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return doCreateMonteCarlo(n, c, p, e, true); },
        name, count, params, error);
}

} // namespace

// The goals form a list linked by `next`. Null means either no circuit or a circuit without goals,
// and the loops over the list then do nothing.
InstKnot *first_goal() { return gCircuit ? static_cast<InstKnot *>(gCircuit->PerformanceList) : nullptr; }

// A goal named relative to the controller's path: the name itself, or the
// name within the controller's own subcircuit.
InstKnot *find_goal(const char *path, const std::string &name)
{
    // Everything up to and including the last dot is the prefix: for path "x1.mc1" it is "x1.", so
    // "gain" matches a goal "gain" or "x1.gain", whichever stands first in the list. A path
    // without a dot gives an empty prefix, and both comparisons become the same.
    std::string parent = path && std::strrchr(path, '.') ? std::string(path, std::strrchr(path, '.') + 1) : "";
    for (InstKnot *goal = first_goal(); goal; goal = goal->next)
        if (goal->path && (name == goal->path || parent + name == goal->path))
            return goal;
    return nullptr;
}

namespace {

// Resolves the goal names into pointers, adds the analyses of those goals to the record's children
// and hands over to SetUpControllor. It returns 0 for a missing record and for a yield in a
// circuit without goals.
int SetUpMonteCarlo(Analysis *analysis)
{
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    if (!record)
        return 0;
    MonteCarloData &mc = *monte_carlo_of(record);
    std::string where = std::string(kind_name(mc)) + " `" + record->name + "'";
    // The goals are looked up afresh at each set-up, so pointers from an earlier one must not
    // remain.
    mc.specs.clear();
    if (mc.is_yield && !first_goal()) {
        PrintErrorMessages(5, nullptr, "    No yield_specs given for yield analysis `%s'.\n", record->name.c_str());
        return 0;
    }
    for (const std::string &name : mc.spec_names) {
        InstKnot *goal = find_goal(analysis->name, name);
        if (!goal) {
            PrintErrorMessages(5, where.c_str(), "    cannot find yield_spec `%s'.\n", name.c_str());
            // An unknown name is reported and left out, and the remaining names are still
            // resolved.
            continue;
        }
        // Naming a goal twice, or once relative and once by full path, leads to the same pointer;
        // keeping one copy avoids evaluating it twice at each point.
        if (std::find(mc.specs.begin(), mc.specs.end(), goal) == mc.specs.end())
            mc.specs.push_back(goal);
    }
    // The analyses the goals are evaluated on run as children. A yield
    // without names takes those of every goal of the circuit.
    if (mc.is_yield || !mc.specs.empty()) {
        // A copy, because filling in the circuit's goals must not touch mc.specs: its emptiness is
        // what tells EvaluatePerformancesForYield to test every goal.
        std::vector<InstKnot *> goals = mc.specs;
        if (goals.empty())
            for (InstKnot *goal = first_goal(); goal; goal = goal->next)
                goals.push_back(goal);
        for (InstKnot *goal : goals)
            if (Analysis *target = perf_analysis(goal); target && target->name)
                record->child_names.push_back({target->name, 0});
    }
    // Must come last, since the child names appended above have to be in the record when the
    // shared set-up works on it.
    return SetUpControllor(analysis);
}

// ---- The steps of the point loop ----------------------------------------------

int set_up_trials(Analysis *analysis, ControllorData *record, SweepVariable *sv)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    // Extending 60 successes and 20 failures starts at 81 and ends at `iterations`, so with
    // NumIters = 200 there are 120 new trials. DoMonteCarlo1 sets `trials` to 80 to match, and
    // start_trial then makes it 81 at the first point.
    int first = mc.extend ? mc.prev_successes + mc.prev_failures + 1 : 1;
    return SetUpMCSweep(record->sweep_variable.c_str(), analysis, sv, first, mc.iterations);
}

// Leaves the selection as it is when solutions are saved. Otherwise it may change flag 25 for a
// shortcut yield or a nested confidence-driven one, and it relies on mc.nested being set for this
// run.
void select_outputs(ControllorData *record, int *flags)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    if (record->save_solutions)
        return;
    if (mc.use_shortcut || (mc.yield_mode == kConfidenceDriven && mc.nested))
        flags[25] = mc.save_randvars && !mc.use_shortcut ? 1 : 0;
}

// Writes one character per trial and breaks the line after every 70. `marks` counts across the
// run, so end_trials can tell whether a line is still open.
void status_mark(MonteCarloData &mc, char mark)
{
    status_printf("%c", mark);
    if (++mc.marks % 70 == 0)
        status_printf("\n");
}

// Does nothing when the circuit has no McTrialId, so callers need not test for it.
void set_trial(double trial)
{
    if (gCircuit && gCircuit->McTrialId)
        SetSweepValue(gCircuit->McTrialId, trial, 5);
}

int start_trial(ControllorData *record, SweepVariable *, int)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    // The outcome of the previous trial must go before any child runs, or its failure would be
    // counted again for this one.
    if (mc.is_yield)
        mc.trial_failed = mc.stop_short = 0;
    ++mc.trials;
    // A Monte Carlo trial is announced before it runs. A yield stays silent here, because its mark
    // shows pass or fail and is written by annotate_trial once that is known.
    if (!mc.is_yield && record->status_level == 2)
        status_mark(mc, '.');
    else if (!mc.is_yield && record->status_level > 2)
        status_printf("  Monte Carlo iteration %u.\n", static_cast<unsigned>(mc.trials));
    // The netlist's randvar ranges read mcTrial: each trial draws anew.
    set_trial(mc.trials);
    // Read after the trial number has been set, so that an error of level 4 or more raised by the
    // change also stops the run.
    return gCircuit->ErrorLevel < 4;
}

bool stopped_short(ControllorData *record) { return monte_carlo_of(record)->stop_short != 0; }

// For a yield, a child analysis that fails is a failed trial and not the end of the run. For a
// Monte Carlo run the answer is false, so the failure is not absorbed here.
bool trial_failed(ControllorData *record)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    if (!mc.is_yield)
        return false;
    mc.trial_failed = 1;
    if (mc.use_shortcut)
        mc.stop_short = 1;
    // The errors of the failed child must be cleared before the level is tested; otherwise one
    // failed trial would end the whole yield.
    ClearErrors();
    return gCircuit->ErrorLevel < 4;
}

// The random variables' values of the trial as one point of a plot of its own.
int send_random_variables(MonteCarloData &mc, const SweepVariable *sv, const char *title, const char *text,
                          const char *point_text, int index)
{
    CircuitData *data = gCircuit;
    ControllorData &record = *mc.controller;
    // The index is counted from 1 in the name: title "top", controller "mc1" and index 0 give
    // "top.mc1[1]".
    std::string name = std::string(title ? title : "") + "." + record.name + "[" + std::to_string(index + 1) + "]";
    std::string header = "MC " + name + " <" + (data->InputFileName ? data->InputFileName : "") + "> " +
                         (text ? text : "") + " " + (point_text ? point_text : "");
    out_sweep *sweep = out_open_sweep_named(name.c_str(), header.c_str(), sv->formatted_name, sv->id, 1);
    if (!sweep)
        return 0;
    SetOutputSweepValueFromSweep(sv, sweep);
    DefineOutVarsToOutput(mc.randvar_out, false);
    // Slots start out null, and OutVarsToSlots fills in those that the random variables use,
    // returning the kinds that the write below needs.
    void *solution[kSolutionSlotCount] = {};
    const int *kinds = OutVarsToSlots(mc.randvar_out, solution);
    int status = out_write_solution_vector(solution, kinds);
    // Closed before the status is examined, so the sweep does not stay open when the write has
    // failed.
    out_close_sweep(sweep, nullptr);
    if (status >= 4) {
        PrintErrorMessages(status, nullptr, nullptr);
        return 0;
    }
    return 1;
}

int after_trial(ControllorData *record, const SweepVariable *sv, const char *title, const char *text,
                const char *point_text, int index)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    // A failed write returns before the counters change, so such a trial is counted neither as a
    // success nor as a failure. Without a sweep variable the values are not sent.
    if (mc.save_randvars && sv && !send_random_variables(mc, sv, title, text, point_text, index))
        return 0;
    // The flag may come from a failed child or from an unmet goal, or from both; the trial still
    // counts once.
    if (mc.is_yield)
        ++(mc.trial_failed ? mc.failures : mc.successes);
    return 1;
}

// The confidence of the present counts: from the level in a fixed-count run
// that names one (the half-width computed), else from the half-width. False
// when it could not be computed; `available` false when there are no trials.
bool confidence_of(const MonteCarloData &mc, double *level, double *delta, bool *available)
{
    // The three `given` flags tell the service which quantities are known, and it works on
    // fractions: 90 percent goes in as 0.9 and is scaled back afterwards. On a false return the
    // outputs are not in percent, so callers must not use them.
    int trials_given = 0, level_given = 0, delta_given = 0;
    double trials = 0;
    *level = mc.level / 100;
    *delta = mc.delta / 100;
    (mc.yield_mode == kFixedCount ? level_given : delta_given) = 1;
    *available = false;
    if (!services_table || !services_table->confidence ||
        !services_table->confidence(&trials_given, &trials, &level_given, level, &delta_given, delta,
                                    static_cast<unsigned>(mc.successes), static_cast<unsigned>(mc.failures)))
        return false;
    *available = mc.successes + mc.failures > 0;
    *level *= 100;
    *delta *= 100;
    return true;
}

// Expects the counters to include the trial just run. Level 2 writes a mark, higher levels write a
// sentence with the running yield, and those above 3 add the confidence.
void annotate_trial(MonteCarloData &mc, int status_level)
{
    double yield = CalculateYield(mc.successes, mc.failures);
    if (status_level == 2)
        status_mark(mc, mc.trial_failed ? '-' : '+');
    if (status_level > 2)
        status_printf("  Iteration %d %s, yield = %.5g.\n", mc.trials, mc.trial_failed ? "failed" : "passed", yield);
    if (status_level > 3) {
        double level = 0, delta = 0;
        bool available = false;
        if (confidence_of(mc, &level, &delta, &available) && available)
            status_printf("    Confidence = %.5g, confidence_delta = %.5g.\n", level, delta);
        else
            status_printf("    Confidence estimate not available.\n");
    }
}

// Decides after a trial whether a yield may stop early. A Monte Carlo run answers false and is
// ended by its sweep alone.
bool trials_finished(ControllorData *record)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    if (!mc.is_yield)
        return false;
    int done = mc.successes + mc.failures;
    bool finished = false;
    // Stays -1 when there is no estimate, which suppresses the message about remaining iterations.
    int remaining = -1;
    if (mc.yield_mode != kConfidenceDriven) {
        // `done` includes the previous counts of an extended run, just as `iterations` does.
        finished = done >= mc.iterations;
    } else {
        // Here level and half-width are both given and the number of trials is the unknown, the
        // reverse of what confidence_of asks.
        int trials_given = 0, level_given = 1, delta_given = 1;
        double trials = 0, level = mc.level / 100, delta = mc.delta / 100;
        if (!services_table || !services_table->confidence ||
            !services_table->confidence(&trials_given, &trials, &level_given, &level, &delta_given, &delta,
                                        static_cast<unsigned>(mc.successes), static_cast<unsigned>(mc.failures))) {
            // Without a working estimate there is no criterion to reach, so the run ends rather
            // than going on to the maximum.
            finished = true;
        } else if (trials_given) {
            // The estimate is made anew from the current counts, so it can move from trial to
            // trial. With 97.4 it rounds to 97: after 60 trials 37 remain, and at 97 the run is
            // finished. When the service sets no trials_given, the run simply goes on.
            double estimate = std::floor(trials + 0.5);
            finished = done >= estimate;
            // The limit of 1e9 is applied before the cast, as a very large estimate would not fit
            // an int. An estimate already passed gives 0, not a negative number.
            remaining = estimate - done > 0 ? static_cast<int>(std::min(estimate - done, 1e9)) : 0;
        }
    }
    annotate_trial(mc, record->status_level);
    if (record->status_level > 3 && remaining >= 0)
        status_printf("    Estimated number of remaining iterations: %d.\n", remaining);
    return finished;
}

// The yield result as one point of a plot of its own: slot 36.
void send_yield_results(MonteCarloData &mc, const char *header)
{
    CircuitData *data = gCircuit;
    double level = -1, delta = -1;
    bool available = false;
    // The plot carries -1 for both values when no confidence could be computed or no trial was
    // counted. The reset is needed because confidence_of may already have written to them.
    if (!confidence_of(mc, &level, &delta, &available) || !available)
        level = delta = -1;
    double yield = CalculateYield(mc.successes, mc.failures);
    int iterations = mc.successes + mc.failures;
    if (mc.controller->status_level > 0) {
        status_printf("Yield = %.5g, successes = %d, failures = %d, iterations = %d.\n", yield, mc.successes,
                      mc.failures, iterations);
        if (available)
            status_printf("  Confidence = %.5g, confidence_delta = %.5g.\n", level, delta);
        else
            status_printf("  Confidence estimate not available.\n");
    }
    // The status text above depends on StatusLevel alone; this selection governs only the plot.
    if (!data->OutputSelection || !data->OutputSelection[36])
        return;
    // The generator's present state, which lets a later run continue the sequence through
    // PrevSeed1 to PrevSeed3. The words stay 0 if the service is not there.
    unsigned short seeds[3] = {};
    if (services_table && services_table->generator_state)
        services_table->generator_state(seeds);
    // `names` and `values` run in parallel, and the count of 9 passed below must change with them.
    // The counts and seeds become doubles because a single real array carries the point.
    static const char *const names[] = {"Yield",      "ConfidenceLevel", "ConfidenceDelta",
                                        "Successes",  "Failures",        "Iterations",
                                        "Seed1",      "Seed2",           "Seed3"};
    double values[] = {yield, level, delta, double(mc.successes), double(mc.failures), double(iterations),
                       double(seeds[0]), double(seeds[1]), double(seeds[2])};
    write_record_point(header, nullptr, 36, 9, names, nullptr, values);
}

void end_trials(ControllorData *record, const char *title, const char *header)
{
    MonteCarloData &mc = *monte_carlo_of(record);
    // Closes a line of marks that is still open. After exactly 70 or 140 marks status_mark has
    // already written the line break.
    if (record->status_level == 2 && mc.marks % 70 != 0)
        status_printf("\n");
    if (mc.is_yield)
        send_yield_results(mc, header);
}

// One table serves both kinds, so the steps that differ test is_yield themselves. Designated
// initialisers must follow the order in which ControllorSteps declares its members.
const ControllorSteps kMonteCarloSteps = {
    .header_prefix = "MC ",
    .set_up_sweep = set_up_trials,
    .select_outputs = select_outputs,
    .start_point = start_trial,
    .stop_children = stopped_short,
    .child_failed = trial_failed,
    .after_children = after_trial,
    .finished = trials_finished,
    .end = end_trials,
};

// The yield-evaluation hook: called after every point the children write.
// The first goal of the running analysis that is not met fails the trial.
int EvaluatePerformancesForYield()
{
    CircuitData *data = gCircuit;
    auto *mc = data ? static_cast<MonteCarloData *>(data->PerformanceFrame) : nullptr;
    // The frame is an untyped pointer, which DoMonteCarlo1 sets to its MonteCarloData. A return of
    // 1 lets the sweep go on; after a short stop there is nothing left to decide for this trial.
    if (!mc || !mc->is_yield || mc->stop_short)
        return 1;
    std::vector<InstKnot *> all;
    if (mc->specs.empty())
        for (InstKnot *goal = first_goal(); goal; goal = goal->next)
            all.push_back(goal);
    for (InstKnot *goal : mc->specs.empty() ? all : mc->specs) {
        // A goal is tested only on points of the analysis it belongs to, since the other children
        // of the trial write points as well.
        if (perf_analysis(goal) != data->CurrentAnalysis)
            continue;
        if (!performance_is_satisfied(goal)) {
            mc->trial_failed = 1;
            // Without the shortcut the failure is just noted and the children run on, so their
            // remaining points are still produced. With it, 0 ends the sweep, and stop_short keeps
            // the other children from running on.
            if (mc->use_shortcut) {
                mc->stop_short = 1;
                return 0;
            }
            return 1;
        }
    }
    return 1;
}

// True when a Monte Carlo or yield controller already runs around this one.
const ControllorData *enclosing_monte_carlo(const Analysis *self)
{
    // Walks outward from the current controller through the `enclosing` links. It ends at this
    // analysis itself, at one without a record or at the outermost one.
    for (auto *a = static_cast<const Analysis *>(gCircuit->CurrentController); a;) {
        if (a == self)
            break;
        auto *record = static_cast<const ControllorData *>(a->private_record);
        if (!record)
            break;
        if (record->steps == &kMonteCarloSteps)
            return record;
        a = record->enclosing;
    }
    return nullptr;
}

// Checks that the run is allowed, collects the random variables, prepares seed and counters, runs
// the shared loop and puts back what it changed. The refusals stand before the first change to
// shared state; a return added after that point would have to undo the changes made so far.
int DoMonteCarlo1(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
                  int index)
{
    CircuitData *data = gCircuit;
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    if (!record || !record->enabled)
        return 0;
    MonteCarloData &mc = *monte_carlo_of(record);
    StageScope stage(data, mc.is_yield ? "yield analysis" : "Monte Carlo analysis", record->name.c_str());
    // Both kinds drive the same mcTrial, so neither may run inside the other, whether called
    // directly or through controllers in between.
    if (const ControllorData *outer = enclosing_monte_carlo(analysis)) {
        PrintErrorMessages(5, nullptr,
                           "    Monte Carlo analysis `%s' is called by Monte Carlo analysis `%s'.\n        This is "
                           "not allowed.\n",
                           record->name.c_str(), outer->name.c_str());
        return 0;
    }
    mc.nested = data->CurrentController != nullptr;
    // Applies to a confidence-driven yield, whose number of trials is not known in advance. Since
    // a yield saves goal values by default, a nested one needs SaveSpecs set to no, UseShortcut,
    // or NumIters.
    if (mc.is_yield && mc.yield_mode == kConfidenceDriven && mc.nested &&
        (record->save_solutions || mc.save_randvars || record->save_goal_values)) {
        PrintErrorMessages(5, nullptr,
                           "    A yield analysis that is called by a controllor must have\n `NumIters' specified or "
                           "must send no analysis solutions,\n no randvar values, and no yield_spec values to the "
                           "dataset.\n");
        return 0;
    }
    unsigned count = 0;
    ceh_id *ids = nullptr;
    if (!services_table || !services_table->active_random_variables ||
        !services_table->active_random_variables(&count, &ids))
        return 0;
    if (count == 0) {
        PrintErrorMessages(5, nullptr,
                           "    There are no active random variables in the circuit.\n    %s `%s' requires active "
                           "random variables.\n",
                           kind_name(mc), record->name.c_str());
        return 0;
    }
    mc.randvars.assign(ids, ids + count);
    // The array is handed over to the caller, so it is copied into mc.randvars and released here.
    delete[] ids;
    // The output list merely points at ids held by mc.randvars and must not free them. Clearing it
    // also drops the pointers left from an earlier run.
    mc.randvar_out.owns_ids = false;
    mc.randvar_out.clear();
    const CircuitVariableServices *variables = circuit_variable_services();
    // The loop variable must be a reference: its address is stored below, and that of a copy would
    // be dead after the iteration.
    for (ceh_id &id : mc.randvars) {
        char name[512] = "";
        if (variables && variables->format_name)
            variables->format_name(&id, name, sizeof name);
        mc.randvar_out.ids.push_back(&id);
        mc.randvar_out.names.push_back(name);
    }
    // The name is lent to the record for this run, because set_up_trials reads it from there, and
    // is taken out again at the end.
    bool default_variable = record->sweep_variable.empty();
    if (default_variable)
        record->sweep_variable = "mcindex";
    unsigned short saved_state[3] = {};
    bool seeded = mc.seed_given && services_table->generator_state && services_table->set_generator_state;
    if (seeded) {
        services_table->generator_state(saved_state);
        // The seed is split into its low and high 16 bits: 65538 gives the words 2 and 1. Equal
        // seeds therefore start from the same state and draw the same sequence.
        const unsigned short words[3] = {0x330E, static_cast<unsigned short>(mc.seed & 0xFFFF),
                                         static_cast<unsigned short>((mc.seed >> 16) & 0xFFFF)};
        services_table->set_generator_state(words);
    }
    if (mc.extend) {
        mc.successes = mc.prev_successes;
        mc.failures = mc.prev_failures;
        mc.trials = mc.successes + mc.failures;
        // Loaded after Seed and so takes precedence over it when both are given.
        if (mc.use_prev_seeds && services_table->set_generator_state)
            services_table->set_generator_state(mc.prev_seeds);
    } else {
        mc.successes = mc.failures = mc.trials = 0;
    }
    mc.marks = 0;
    mc.analysis = analysis;
    // The frame and the point hook are single slots of the circuit, so the earlier contents are
    // kept and put back after the run. An outer user of either would otherwise lose its own.
    void *saved_context = data->PerformanceFrame;
    int (*saved_hook)() = data->SweepPointCheck;
    data->PerformanceFrame = &mc;
    // Only a yield judges its points. In a Monte Carlo run the hook that was there before stays
    // active.
    if (mc.is_yield)
        data->SweepPointCheck = EvaluatePerformancesForYield;
    int result = 0;
    {
        // The inner block ends the scope as soon as the loop returns, so MonteCarloTrial is back
        // at its old value before the rest of the state is restored.
        StatisticalRunScope statistical(data);
        result = DoControl(analysis, request, title, text, index);
    }
    data->PerformanceFrame = saved_context;
    data->SweepPointCheck = saved_hook;
    // A run with its own seed gives the generator back as it found it, so it does not alter the
    // draws of whatever runs next.
    if (seeded)
        services_table->set_generator_state(saved_state);
    if (default_variable)
        record->sweep_variable.clear();
    // The nominal values come back with the trial counter.
    set_trial(0);
    return result;
}

// Goes from the id to its analysis and on to the record, answering null at any missing link or
// when the record belongs to another kind of controller.
MonteCarloData *monte_carlo_of_id(const ceh_id *id)
{
    auto *analysis = id ? static_cast<Analysis *>(id->owner) : nullptr;
    auto *record = analysis ? static_cast<ControllorData *>(analysis->private_record) : nullptr;
    return record && record->steps == &kMonteCarloSteps ? monte_carlo_of(record) : nullptr;
}

// A change between runs (an outer sweep of NumIters, say): the counts and
// seed take effect at the next run, a refused value is reported naming it.
int mcModifyParam(ceh_id *id, ip_pvalue *value)
{
    MonteCarloData *mc = monte_carlo_of_id(id);
    if (!mc || !value || value->ndims != 0)
        return 5;
    int which = analysis_id_number(id);
    // The Monte Carlo table has no MaxIters row, so a message for that id uses the name of
    // NumIters instead.
    const char *name = param_name(*mc, which == kMaxIters && !mc->is_yield ? kNumIters : which);
    double number = 0;
    bool numeric = analysis_scalar_number(value, &number);
    switch (which) {
    case kEnable:
        if (value->type != SYM_INTEGER)
            return 5;
        mc->controller->enabled = value->value.i != 0;
        return 0;
    case kNumIters:
    case kMaxIters: {
        if (!numeric)
            return 5;
        // Rounds before the range test: 0.5 becomes 1 and is accepted, while 0.4 becomes 0 and is
        // refused. A refused value leaves the old count in place.
        long n = static_cast<long>(number + 0.5);
        if (n < 1) {
            PrintErrorMessages(5, nullptr, "    `%s' must be positive.\n", name);
            return 5;
        }
        int count = static_cast<int>(std::min<long>(n, 1L << 30));
        if (which == kMaxIters)
            mc->max_iterations = count;
        else
            mc->iterations = count;
        // A confidence-driven yield runs up to its maximum.
        if (mc->is_yield && mc->yield_mode == kConfidenceDriven)
            mc->iterations = mc->max_iterations = count;
        return 0;
    }
    case kSeed:
        if (!numeric)
            return 5;
        // Uses floor, as a seed may be negative and a plain cast would round those towards zero:
        // -3 must stay -3 and not become -2.
        mc->seed = static_cast<long>(std::floor(number + 0.5));
        return 0;
    case kConfidenceLevel:
        if (!numeric)
            return 5;
        mc->level = number;
        if (number < 0 || number > 100) {
            PrintErrorMessages(5, nullptr, "    `%s' must be between 0.0 and 100.0 inclusive.\n", name);
            return 5;
        }
        return 0;
    case kConfidenceDelta:
        if (!numeric)
            return 5;
        if (number <= 0) {
            PrintErrorMessages(5, nullptr, "    `%s' must be positive.\n", name);
            return 5;
        }
        mc->delta = number;
        return 0;
    default:
        return 5;
    }
}

// The values an outer sweep reads before it changes them.
int mcQueryParam(ip_pvalue *result, int, ceh_id *id)
{
    MonteCarloData *mc = monte_carlo_of_id(id);
    if (!mc || !result)
        return 5;
    *result = {};
    switch (analysis_id_number(id)) {
    case kEnable:
    case kNumIters:
    case kMaxIters:
    case kSeed:
        result->type = SYM_INTEGER;
        // Enable, the seed and the counts share the integer field, so the seed is narrowed to int
        // here, while the record holds it as a long.
        result->value.i = analysis_id_number(id) == kEnable  ? mc->controller->enabled
                          : analysis_id_number(id) == kSeed ? static_cast<int>(mc->seed)
                          : analysis_id_number(id) == kNumIters ? mc->iterations
                                                                : mc->max_iterations;
        return 0;
    case kConfidenceLevel:
    case kConfidenceDelta:
        result->type = SYM_REAL;
        result->value.r = analysis_id_number(id) == kConfidenceLevel ? mc->level : mc->delta;
        return 0;
    default:
        // An id without a readable value yields an undefined result together with the error code,
        // so the caller does not find a stale type.
        result->type = SYM_UNDEFINED;
        return 5;
    }
}

} // namespace

// Keeps the pointer and not a copy, so the table must outlive the runs that use it.
void set_monte_carlo_services(const MonteCarloServices *services) { services_table = services; }

// Tells a controller whether a yield around it has cut the current trial. The package's own yield
// is asked first.
bool yield_stopped_short_around(const ControllorData *record)
{
    if (package_yield_trial_cut())
        return true;
    auto *mc = gCircuit ? static_cast<const MonteCarloData *>(gCircuit->PerformanceFrame) : nullptr;
    // The yield itself is excluded: for its own record the cut ends one trial, not its whole loop.
    return mc && mc->is_yield && mc->stop_short && mc->controller != record;
}

// Writes a plot that consists of a single point with `count` real values in one slot; `names` and
// `values` must each have that many entries. Without a sweep variable the plot has no sweep name
// and its sweep value is set from null. Returns 1 only when both the definition and the write give
// status 0.
int write_record_point(const char *header, const SweepVariable *sv, int slot, int count, const char *const *names,
                       const char *const *attributes, const double *values)
{
    out_sweep *sweep = out_open_sweep_named(header, header, sv ? sv->formatted_name : nullptr, sv ? sv->id : nullptr, 1);
    if (!sweep)
        return 0;
    if (sv)
        SetOutputSweepValueFromSweep(sv, sweep);
    else
        out_set_sweep_value(sweep, nullptr);
    int status = out_define_solution(slot, 0, count, kOutReal | 0x8, names, nullptr, 0, 1, 0, attributes);
    void *solution[kSolutionSlotCount] = {};
    // The const is cast away because the slots are untyped, non-const pointers; the array needs to
    // live only until the write below.
    solution[slot] = const_cast<double *>(values);
    if (status == 0)
        status = out_write_solution_vector(solution, nullptr);
    out_close_sweep(sweep, nullptr);
    // The sweep is already closed at this point. A status of 1 to 3 makes the result 0 without a
    // message; higher ones are also printed.
    if (status > 3)
        PrintErrorMessages(status, nullptr, nullptr);
    return status == 0;
}

// Remembers the trial flag in either case and raises it only when `active`. Restoring the old
// value instead of 0 lets scopes nest, and a null circuit is tolerated.
StatisticalRunScope::StatisticalRunScope(CircuitData *data, bool active) : data_(data), saved_(data ? data->MonteCarloTrial : 0)
{
    if (data_ && active)
        data_->MonteCarloTrial = 1;
}

StatisticalRunScope::~StatisticalRunScope()
{
    if (data_)
        data_->MonteCarloTrial = saved_;
}

// The result is in percent: 3 successes and 1 failure give 75. The counts are added as doubles, so
// the sum cannot wrap, and without trials the yield is 0 rather than a division by zero.
double CalculateYield(unsigned successes, unsigned failures)
{
    double total = double(successes) + double(failures);
    return total > 0 ? 100.0 * successes / total : 0.0;
}

// Shares its run, set-up, modify, query and destroy functions with the yield descriptor. The two
// differ in their names, parameter tables and creation functions, and behaviour beyond that
// follows is_yield.
AnalysisDescriptor gMonteCarloDescriptor = {
    "OldMonteCarlo", "Monte Carlo controller", static_cast<int>(std::size(MonteCarloParams)), MonteCarloParams,
    mcModifyParam, mcQueryParam, kControllerFlags, DoMonteCarlo1, CreateMonteCarlo, SetUpMonteCarlo, destroy_controllor,
};

AnalysisDescriptor gOldYieldDescriptor = {
    "OldYield", "Yield analysis", static_cast<int>(std::size(YieldParams)), YieldParams, mcModifyParam, mcQueryParam,
    kControllerFlags, DoMonteCarlo1, CreateYield, SetUpMonteCarlo, destroy_controllor,
};
