// "YieldSpecOld": one performance goal of the older yield analysis — an
// expression, the analysis it is evaluated on, an acceptable range and an
// optional range variable that limits where the goal applies.
#include <cstring>
#include <string>

#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "utils/dq.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

// The strings are copies owned by the record; expression, analysis and range_variable are borrowed
// pointers that perf_setup fills in and destroy_perf leaves alone. The _given bits tell a limit of
// 0 from no limit at all. Creation frees Expr and tests Min_given without setting them first, so
// the record has to arrive zeroed from new_record.
struct PerfSpecInstance {
    char *Expr;
    char *SimInstanceName;
    double Min, Max;
    char *RangeVar;
    sym_entry *range_variable;
    double RangeMin, RangeMax;
    int Save;
    sym_entry *expression;
    Analysis *analysis;
    unsigned Min_given : 1, Max_given : 1, RangeMin_given : 1, RangeMax_given : 1;
};

ParamDef perf_params[] = {
    {1, "Expr", 0, "spec expression name", kParamSettable, nullptr, kTypeString},
    {2, "SimInstanceName", 0, "analysis name", kParamSettable, nullptr, kTypeString},
    {2, "SimInstanceName", 0, "analysis name", kParamSettable, nullptr, kTypeString},
    {3, "Min", 0, "min acceptable spec value", kParamSettable, nullptr, kTypeReal},
    {4, "Max", 0, "max acceptable spec value", kParamSettable, nullptr, kTypeReal},
    {5, "Save", 0, "send spec value to rawfile", kParamSettable, nullptr, kTypeBoolean},
    {6, "RangeVar", 0, "name of range variable", kParamSettable, nullptr, kTypeString},
    {7, "RangeMin", 0, "minimum acceptable value for range variable", kParamSettable, nullptr, kTypeReal},
    {8, "RangeMax", 0, "maximum acceptable value for range variable", kParamSettable, nullptr, kTypeReal},
    {9, "GoalExpr", 0, "spec expression", kParamSettable, nullptr, kTypeString},
};

const char *const kExpectedOnlyOnce = "Expected only one occurrence of parameter '%s'.\n";

// Keeps only the first error of the creation.
void keep_first(char **error, const char *format, const char *name)
{
    // A caller may pass no error slot; nothing is recorded then.
    if (error && !*error)
        set_error(error, format, name);
}

void keep_first_text(char **error, const char *text)
{
    if (error && !*error)
        set_error_text(error, text);
}

int instantiate_perf(InstKnot *instance, int count, ip_param *params, char **error)
{
    PerfSpecInstance *s = new_record<PerfSpecInstance>(instance);
    if (!s)
        return 0;
    s->Save = 1;
    // These three may appear once and a repeat is an error; for Expr, SimInstanceName, Min, Max
    // and Save the last usable value wins.
    bool range_var_seen = false, range_min_seen = false, range_max_seen = false;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        long n;
        const char *text = read_string(p.value);
        switch (p.id) {
        case 1:
            if (text) {
                // A repeated Expr replaces the earlier copy, which has to be freed first. A value
                // that is not a string is passed over and shows up below as a missing expression
                // name, unless another Expr supplied one.
                qcl_free(s->Expr);
                s->Expr = StringSave(text);
            }
            break;
        case 2:
            if (!text) {
                keep_first(error, kExpectedString, p.name);
                break;
            }
            qcl_free(s->SimInstanceName);
            s->SimInstanceName = StringSave(text);
            break;
        case 3:
        case 4:
            if (!read_real(p.value, &x)) {
                keep_first(error, kExpectedNumber, p.name);
                break;
            }
            if (p.id == 3) {
                s->Min = x;
                s->Min_given = 1;
            } else {
                s->Max = x;
                s->Max_given = 1;
            }
            break;
        case 5:
            if (read_rounded(p.value, &n))
                s->Save = n != 0;
            else
                keep_first(error, kExpectedNumber, p.name);
            break;
        case 6:
            if (range_var_seen) {
                keep_first(error, kExpectedOnlyOnce, p.name);
                break;
            }
            // Marked before the value is checked, so a second RangeVar is refused even when the
            // first was not a string. The pointer is thus assigned at most once and there is no
            // old copy to free.
            range_var_seen = true;
            if (text)
                s->RangeVar = StringSave(text);
            else
                keep_first(error, kExpectedString, p.name);
            break;
        case 7:
        case 8: {
            bool &seen = p.id == 7 ? range_min_seen : range_max_seen;
            if (seen) {
                keep_first(error, kExpectedOnlyOnce, p.name);
                break;
            }
            seen = true;
            if (!read_real(p.value, &x)) {
                keep_first(error, kExpectedNumber, p.name);
            } else if (p.id == 7) {
                s->RangeMin = x;
                s->RangeMin_given = 1;
            } else {
                s->RangeMax = x;
                s->RangeMax_given = 1;
            }
            break;
        }
        default:
            break; // GoalExpr is accepted and has no effect here
        }
    }
    // One bound is enough for a goal. A Min that is not a number also arrives here with Min_given
    // unset, but its own message is already in the slot and stays.
    if (!s->Min_given && !s->Max_given)
        keep_first_text(error, "Neither `Min' nor `Max' specified.");
    if (!s->Expr)
        keep_first_text(error, "No expression name specified.");
    if (!s->SimInstanceName)
        keep_first_text(error, "No analysis name specified.");
    return 0;
}

void destroy_perf(InstKnot *instance)
{
    PerfSpecInstance *s = record_of<PerfSpecInstance>(instance);
    if (s) {
        qcl_free(s->Expr);
        qcl_free(s->SimInstanceName);
        qcl_free(s->RangeVar);
    }
    destroy_record(instance);
}

// Puts name into the scope of path by replacing the last path component: `X1.goal' and `vout' give
// `X1.vout'. The + 1 keeps the dot. A path without a dot, or no path, leaves the name as it is.
std::string scoped(const char *path, const char *name)
{
    const char *dot = path ? std::strrchr(path, '.') : nullptr;
    return dot ? std::string(path, (size_t)(dot - path + 1)) + name : std::string(name);
}

// The goal's own scope is tried before the bare name, so a local expression hides a top-level one
// of the same name. A miss is told by the null return alone, which is why gsym_status is reset on
// the way out.
sym_entry *find_expression(const char *path, const char *name)
{
    if (!gSym || !name)
        return nullptr;
    sym_entry *entry = sym_get_existing_expression_or_variable(sym_root_directory(), scoped(path, name).c_str());
    if (!entry)
        entry = sym_get_existing_expression_or_variable(sym_root_directory(), name);
    gsym_status = 0;
    return entry;
}

// Comparison callback for dq_search: 0 means a match, as with strcmp. Queue items that are null or
// unnamed count as no match.
int analysis_named(const void *key, const void *item)
{
    const Analysis *analysis = static_cast<const Analysis *>(item);
    return analysis && analysis->name && std::strcmp(analysis->name, static_cast<const char *>(key)) == 0 ? 0 : 1;
}

Analysis *find_analysis(const char *path, const char *name)
{
    if (!gCircuit || !gCircuit->AnalysisQueue || !name)
        return nullptr;
    std::string full = scoped(path, name);
    void *found = dq_search(gCircuit->AnalysisQueue, full.c_str(), analysis_named);
    if (!found)
        found = dq_search(gCircuit->AnalysisQueue, name, analysis_named);
    return static_cast<Analysis *>(found);
}

// Resolves an expression (a variable is accepted too) or an analysis; reports
// the failure against the goal instance that named it.
bool perf_look_for_item(const char *path, const char *name, bool analysis, sym_entry **entry, Analysis **record)
{
    std::string where = place("YieldSpecOld component `%s'", path);
    // Only the output that belongs to the requested kind is written, so perf_setup can pass null
    // for the other. It receives null when the lookup fails.
    if (analysis) {
        *record = find_analysis(path, name);
        if (!*record)
            PrintErrorMessages(kLevelError, where.c_str(), "    Analysis `%s' not found.", name);
        return *record != nullptr;
    }
    *entry = find_expression(path, name);
    if (!*entry)
        PrintErrorMessages(kLevelError, where.c_str(), "    Expression `%s' not found.", name);
    return *entry != nullptr;
}

// A goal whose names do not resolve fails only itself; the later ones
// are still set up.
int perf_setup(ModelKnot *first)
{
    // Publishes the chain of goals that perf_get_analyses walks; with no model the list is
    // emptied.
    if (gCircuit)
        gCircuit->PerformanceList = first ? first->first_instance : nullptr;
    for_each_instance(first, [](InstKnot *instance) {
        PerfSpecInstance *s = record_of<PerfSpecInstance>(instance);
        const char *path = instance_path(instance);
        // Cleared first so that an early return below leaves null rather than a pointer from a
        // former setup. performance_value answers 0 for a goal with no expression.
        s->expression = nullptr;
        s->analysis = nullptr;
        if (!perf_look_for_item(path, s->Expr, false, &s->expression, nullptr))
            return;
        if (s->SimInstanceName && !perf_look_for_item(path, s->SimInstanceName, true, nullptr, &s->analysis))
            return;
        if (s->RangeVar) {
            s->range_variable = find_expression(path, s->RangeVar);
            if (!s->range_variable)
                PrintErrorMessages(kLevelError, place("YieldSpecOld component `%s'", path).c_str(),
                                   "    There is no variable named `%s'.\n", s->RangeVar);
        }
    });
    return 0;
}

// A scalar integer or real value of an entry.
bool value_of(sym_entry *entry, double *x)
{
    ip_pvalue value{};
    // read_real runs only after a successful evaluation, and x is filled before the result is
    // cleared. Clearing happens on failure too, and the status is reset because callers go by the
    // return value.
    bool ok = sym_evaluate(&value, entry) == 0 && read_real(&value, x);
    sym_clear_result(&value);
    gsym_status = 0;
    return ok;
}

CktDevDescriptor PerfCktDevDescriptor = {};

} // namespace

// Tells whether the goal applies at the present value of its range variable. Both bounds are
// inclusive and a bound not given does not limit: with RangeMin 1 and RangeMax 10, 1 and 10 are
// inside and 10.5 is outside.
int spec_range_satisfied(InstKnot *instance)
{
    PerfSpecInstance *s = record_of<PerfSpecInstance>(instance);
    if (!s->range_variable)
        return 1;
    double x;
    if (!value_of(s->range_variable, &x)) {
        PrintErrorMessages(kLevelError, nullptr, "    Range variable `%s' does not evaluate to a real number.\n",
                           s->RangeVar ? s->RangeVar : "");
        return 0;
    }
    return (s->RangeMin_given && x < s->RangeMin) || (s->RangeMax_given && x > s->RangeMax) ? 0 : 1;
}

int performance_value(InstKnot *instance, double *x)
{
    PerfSpecInstance *s = record_of<PerfSpecInstance>(instance);
    // No message here, because perf_setup has already reported the unresolved name.
    if (!s->expression)
        return 0;
    if (!value_of(s->expression, x)) {
        PrintErrorMessages(kLevelError, nullptr, "    Performance `%s' does not evaluate to a real number.\n",
                           instance_path(instance));
        return 0;
    }
    return 1;
}

// A goal outside its range has nothing to demand, so it counts as met and its expression is not
// evaluated. Inside, the limits are inclusive: with Min 0.9 and Max 1.1, a value of 1.1 passes and
// 1.2 fails.
int performance_is_satisfied(InstKnot *instance)
{
    PerfSpecInstance *s = record_of<PerfSpecInstance>(instance);
    if (!spec_range_satisfied(instance))
        return 1;
    double x;
    if (!performance_value(instance, &x))
        return 0;
    return (s->Min_given && x < s->Min) || (s->Max_given && x > s->Max) ? 0 : 1;
}

Analysis *perf_analysis(InstKnot *instance)
{
    return instance && instance->instance_data ? record_of<PerfSpecInstance>(instance)->analysis : nullptr;
}

// Collects the analyses of the goals last set up into a new array that is the caller's to release.
// A null return goes with a count of 0. Two goals on one analysis list it twice.
Analysis **perf_get_analyses(int *count)
{
    *count = 0;
    InstKnot *list = gCircuit ? static_cast<InstKnot *>(gCircuit->PerformanceList) : nullptr;
    int total = 0;
    for (InstKnot *i = list; i; i = i->next)
        ++total;
    if (total == 0)
        return nullptr;
    // Sized for every goal but filled only for those with a resolved analysis: three goals with
    // one unresolved give a count of 2 and a last slot left null.
    Analysis **analyses = static_cast<Analysis **>(qcl_calloc((size_t)total, sizeof(Analysis *)));
    if (!analyses) {
        raise_memory_error();
        return nullptr;
    }
    for (InstKnot *i = list; i; i = i->next)
        if (i->instance_data && record_of<PerfSpecInstance>(i)->analysis)
            analyses[(*count)++] = record_of<PerfSpecInstance>(i)->analysis;
    return analyses;
}

// SetUp has to run before goals are evaluated, because creation stores names only and perf_setup
// turns them into pointers.
DeviceDescriptor gPerfDescriptor = {
    .name = "YieldSpecOld",
    .description = "Specification for Yield Analysis",
    .instanceParamCount = 10,
    .instanceParams = perf_params,
    .terminalCount = 0,
    .classWord = kClassControl,
    .CreateInstance = instantiate_perf,
    .DestroyInstance = destroy_perf,
    .SetUp = perf_setup,
    .analysisTable = &PerfCktDevDescriptor,
};

const devices::KindRegistration devices::kYieldSpecOldKind = {.name = "YieldSpecOld", .descriptor = &gPerfDescriptor};
