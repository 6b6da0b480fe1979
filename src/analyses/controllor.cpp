// The analysis controller and the ParamSweep kind: child analyses run at every
// point of a swept variable, in a fixed order, and the circuit-wide state the
// controller changes is restored afterwards.
#include <algorithm>
#include <cmath>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "utils/run_control_hooks.h"
#include "analyses/analyses.h"
#include "analyses/statistical_controllers.h"
#include "analyses/stage_scope.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

// Runs a set of child analyses once, or once per point of a swept variable, with optional
// pre-analyses before them. Creation only stores names; SetUpControllor later resolves them
// against the circuit's analysis queue, sorts the matches and fetches the sweep points, so it has
// to come after the queue is filled and before DoControl. DoControl then drives the point loop,
// calling the optional ControllorSteps hooks where a statistical or design kind differs from a
// plain sweep. Circuit state it changes on the way, such as the current controller, output
// selection and swept value, is put back at the end.
enum ControllorParamId {
    kSimInstanceName = 1, kSweepPlan = 2, kSweepVar = 3, kStatusLevel = 5, kEnable = 6, kRestoreNomValues = 7,
    kSaveSolns = 101, kSaveSpecs = 104, kPresimInstanceName = 210, kYieldSpecName = 211,
};

constexpr int kSet = 0x1, kSweep = 0x2;
// The descriptor below gives the row count as the literal 7, so adding or removing a row means
// changing it there too. Ids 101, 104, 210 and 211 have no row here although the create entry
// reads them.
ParamDef ControllorParams[] = {
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,
     0x60},
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,
     0x60},
    {kSweepVar, "SweepVar", 0, "Name of variable or parameter to be swept", kSet, nullptr, 0x20},
    {kSweepPlan, "SweepPlan", 0, "Stim instance/path name for sweep values (repeatable)", kSet | kSweep, nullptr,
     0x50},
    {kStatusLevel, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, 0x2},
    {kEnable, "Enable", 0, "Enable controllor", kSet | kSweep, nullptr, 0x1},
    {kRestoreNomValues, "RestoreNomValues", 0, "Restores nominal values if controlling optimization", kSet, nullptr,
     0x1},
};

// The depth of an instance path: "a.b.dc1" gives 2 and a top-level name gives 0.
int dot_count(const char *name)
{
    int dots = 0;
    for (; *name; ++name)
        dots += *name == '.';
    return dots;
}

bool contains(const std::vector<ControllorChild> &list, const Analysis *a)
{
    for (const ControllorChild &c : list)
        if (c.analysis == a)
            return true;
    return false;
}

// Adds the analyses a name finds: the analysis of that name, else every
// queued analysis below the name taken as a path prefix.
void add_matches(ControllorData *record, const Analysis *self, const std::string &name, int key,
                 std::vector<ControllorChild> &into, bool clear_top_level)
{
    dq *queue = gCircuit ? gCircuit->AnalysisQueue : nullptr;
    if (!queue)
        return;
    std::string path = self->name ? self->name : "";
    // Keeps the trailing dot, so a name can be appended directly: "a.b.ctl" gives "a.b.", and a
    // top-level controller gives nothing.
    std::string parent = path.find('.') == std::string::npos ? "" : path.substr(0, path.rfind('.') + 1);
    char *stripped = StripPrefixes(path.c_str(), name.c_str());
    std::string prefix = stripped ? stripped : name;
    qcl_free(stripped);
    std::vector<Analysis *> found;
    for (dq_node *node = queue->head; node; node = node->next) {
        auto *a = static_cast<Analysis *>(node->item);
        // A name may be written in full or relative to the controller's own level: for "a.b.ctl",
        // both "a.b.dc1" and "dc1" find "a.b.dc1".
        if (a && a->name && (prefix == a->name || parent + prefix == a->name))
            found.push_back(a);
    }
    // The prefix reading applies only when no analysis has the exact name. Comparing with the dot
    // included lets "x1" take "x1.dc" but not "x10.dc".
    if (found.empty())
        for (dq_node *node = queue->head; node; node = node->next) {
            auto *a = static_cast<Analysis *>(node->item);
            std::string full = a && a->name ? a->name : "";
            if (prefix.empty() || full.compare(0, prefix.size() + 1, prefix + ".") == 0)
                found.push_back(a);
        }
    for (Analysis *a : found) {
        // An analysis found through two names is entered once and keeps the key of the first, and
        // a controller whose own path matches does not become its own child.
        if (a == self || contains(into, a))
            continue;
        // A child is run by its controller from now on, so it must not run at top level as well;
        // pre-analyses pass false and keep their setting.
        if (clear_top_level)
            a->enabled = 0;
        into.push_back({a, key});
    }
    (void)record;
}

// True when the controller is reached again through the controllers it runs:
// every member of such a ring takes the others off the top level and none
// would ever run. The walk keeps its own stack, so deep chains cost no depth.
bool controls_itself(const Analysis *self, const ControllorData *record)
{
    // The seen list makes the walk end even when it enters a ring that does not contain self.
    std::vector<const Analysis *> pending, seen;
    for (const ControllorChild &c : record->children)
        pending.push_back(c.analysis);
    while (!pending.empty()) {
        const Analysis *a = pending.back();
        pending.pop_back();
        if (a == self)
            return true;
        // The descriptor test also protects the cast below: a private_record is read as
        // ControllorData only for this kind. The comparison with self comes first, so self is
        // recognised whatever its kind.
        if (a->descriptor != &gControllorDescriptor || std::find(seen.begin(), seen.end(), a) != seen.end())
            continue;
        seen.push_back(a);
        if (const auto *inner = static_cast<const ControllorData *>(a->private_record))
            for (const ControllorChild &c : inner->children)
                pending.push_back(c.analysis);
    }
    return false;
}

void sort_children(std::vector<ControllorChild> &list)
{
    // cmpAnalysis returns a signed difference, while the sort needs a strict "comes before", hence
    // the test against zero.
    std::stable_sort(list.begin(), list.end(),
                     [](const ControllorChild &a, const ControllorChild &b) { return cmpAnalysis(&a, &b) < 0; });
}

} // namespace

char *StripPrefixes(const char *path, const char *name)
{
    // With path "a.b.ctl", "#dc1" becomes "a.b.dc1" and "##dc1" becomes "a.dc1". The result is
    // allocated and the caller frees it. Leading blanks and dots are dropped even when there is no
    // mark.
    int marks = 0;
    while (*name == ' ' || *name == '\t' || *name == '.' || *name == '#') {
        marks += *name == '#';
        ++name;
    }
    if (marks == 0)
        return StringSave(name);
    int dots = dot_count(path);
    // More marks than levels leaves the bare name: "###dc1" from "a.b.ctl" gives "dc1".
    if (dots - marks < 0)
        return StringSave(name);
    // Keep the path up to its (dots - marks + 1)-th dot: each mark climbs one level.
    int wanted = dots - marks + 1;
    std::string kept;
    for (const char *p = path; *p; ++p) {
        if (*p == '.' && --wanted == 0)
            break;
        kept += *p;
    }
    std::string result = kept + "." + name;
    return StringSave(result.c_str());
}

int cmpAnalysis(const ControllorChild *a, const ControllorChild *b)
{
    // The index the user wrote outranks everything else; the names matter only between equal keys.
    if (a->key != b->key)
        return a->key - b->key;
    const char *na = a->analysis->name;
    const char *nb = b->analysis->name;
    int da = dot_count(na), db = dot_count(nb);
    // Compares only the instance path both names share, stopping when either has no dot left. The
    // counters then hold the levels each name still has below that path.
    while (*na && *nb && da > 0 && db > 0) {
        if (*na != *nb)
            return static_cast<signed char>(*na) - static_cast<signed char>(*nb);
        if (*na == '.') {
            --da;
            --db;
        }
        ++na;
        ++nb;
    }
    // The deeper analysis runs first. For "x.dc1" against "x.y.dc2" the walk stops after "x." with
    // 0 and 1 dots left, and the result 1 puts "x.dc1" second.
    if (da != db)
        return db - da;
    // Bits 8 to 14 of the flags hold the ordering class; an analysis without a descriptor supplies
    // them from its own class_word.
    int ca = (a->analysis->descriptor ? a->analysis->descriptor->flags : a->analysis->class_word) >> 8 & 0x7f;
    int cb = (b->analysis->descriptor ? b->analysis->descriptor->flags : b->analysis->class_word) >> 8 & 0x7f;
    if (ca != cb)
        return ca - cb;
    // Both pointers already stand past the common path, so this compares what remains of the
    // names.
    return std::strcmp(na, nb);
}

void *CreateControllorFromViews(const char *name, int count, const AnalysisParamView *params, char **error,
                                bool needs_analysis)
{
    *error = nullptr;
    // On success the caller owns the record; each refusal goes through fail, which deletes it and
    // hands the allocated message over in *error.
    auto *record = new (std::nothrow) ControllorData();
    if (!record) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    record->name = name ? name : "";
    // The circuit's Verbose is the default, which a StatusLevel among the parameters replaces.
    record->status_level = gCircuit ? gCircuit->Verbose : 0;
    bool plan_given = false;
    auto fail = [&](char *message) -> void * {
        *error = message;
        delete record;
        return nullptr;
    };
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        const char *pname = p.name ? p.name : "";
        // The form used in messages, so that a repeated parameter can be told apart: index 2 shows
        // as "SimInstanceName[2]".
        std::string shown = p.index > 0 ? std::string(pname) + "[" + std::to_string(p.index) + "]" : pname;
        double number = 0.0;
        switch (p.id) {
        case kSimInstanceName:
        case kPresimInstanceName:
        case kSweepVar:
        case kSweepPlan:
        case kYieldSpecName: {
            const char *text = analysis_scalar_string(p.value);
            if (!text)
                return fail(analysis_param_message("Expected a quoted string for parameter `%s'.\n", shown.c_str()));
            // "SimInstanceName[3]" gets key 2. A name without an index gets 0 and so ranks equal
            // to index 1.
            int key = p.index > 0 ? p.index - 1 : 0;
            if (p.id == kSimInstanceName)
                record->child_names.push_back({text, key});
            else if (p.id == kPresimInstanceName)
                record->preanalysis_names.push_back({text, key});
            else if (p.id == kSweepVar)
                record->sweep_variable = text;
            else if (p.id == kSweepPlan) {
                record->plan_names.push_back(text);
                plan_given = true;
            } else
                record->spec_names.push_back(text);
            break;
        }
        case kStatusLevel:
            if (!analysis_scalar_number(p.value, &number))
                return fail(analysis_param_message("Expected a real number for parameter `%s'.\n", shown.c_str()));
            if (number < 0)
                return fail(analysis_param_message("Value of `%s' should not be negative.\n", shown.c_str()));
            // Rounds to the nearest level, so 1.6 is stored as 2 and 0.4 as 0.
            record->status_level = static_cast<int>(std::lround(number));
            break;
        case kEnable:
        case kRestoreNomValues:
        case kSaveSolns:
        case kSaveSpecs:
            // Stricter than the numeric check above: a real such as 1.0 is refused. Any nonzero
            // integer is stored as 1.
            if (!p.value || p.value->ndims != 0 || p.value->type != SYM_INTEGER)
                return fail(analysis_param_message("Expected an integer for parameter `%s'.\n", shown.c_str()));
            (p.id == kEnable ? record->enabled
             : p.id == kRestoreNomValues ? record->restore_nominal
             : p.id == kSaveSolns ? record->save_solutions
                                  : record->save_goal_values) = p.value->value.i != 0;
            break;
        default:
            // An unknown id is reported but does not refuse the controller; reading goes on with
            // the next parameter.
            PrintErrorMessages(3, nullptr, "    Parameter `%s' for controller `%s' is not currently supported.\n",
                               pname, record->name.c_str());
            break;
        }
    }
    char *message = nullptr;
    if (needs_analysis && record->child_names.empty() && record->spec_names.empty())
        message = StringSave("No analysis given.");
    // True when exactly one of the two was given; having neither is valid and means a single pass.
    // Each later check frees and replaces the earlier message, so the last failing one is
    // reported.
    if (!record->sweep_variable.empty() != plan_given) {
        qcl_free(message);
        message = StringSave("`SweepVar' and `SweepPlan' parameters not both given.\n");
    }
    if (record->sweep_variable == "freq") {
        qcl_free(message);
        message = StringSave("The variable `freq' may not be swept by a controllor.\n");
    }
    if (message)
        return fail(message);
    return record;
}

void *CreateControllor(const char *name, int count, ip_param *params, char **error)
{
    // The lambda is needed because CreateControllorFromViews takes a fifth argument, and a default
    // value does not make its pointer fit AnalysisViewCreate.
    return create_from_params(
        [](const char *n, int c, const AnalysisParamView *p, char **e) { return CreateControllorFromViews(n, c, p, e); },
        name, count, params, error);
}

int SetUpControllor(Analysis *analysis)
{
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    if (!record)
        return 0;
    record->children.clear();
    for (const ControllorName &n : record->child_names)
        add_matches(record, analysis, n.name, n.key, record->children, true);
    sort_children(record->children);
    // Set-up uses the names up. A second call on the same record would start from empty lists,
    // find no children and disable the analysis.
    record->child_names.clear();
    // Controllers are set up in queue order, so the last member of a ring
    // to be set up sees the whole ring.
    if (controls_itself(analysis, record))
        PrintErrorMessages(5, nullptr, "    ParamSweep `%s' refers to itself through other controllers.\n",
                           record->name.c_str());
    if (record->children.empty()) {
        PrintErrorMessages(3, nullptr, "    No analyses found for controllor '%s'.\n", record->name.c_str());
        analysis->enabled = 0;
    }
    record->preanalyses.clear();
    for (const ControllorName &n : record->preanalysis_names) {
        // Each name is resolved into its own list, so that a name without a match can be reported
        // and its matches compared with the children, which must be complete by now.
        std::vector<ControllorChild> found;
        add_matches(record, analysis, n.name, n.key, found, false);
        if (found.empty())
            PrintErrorMessages(5, nullptr, "    Cannot find pre-analysis `%s'\n", n.name.c_str());
        for (const ControllorChild &c : found) {
            if (contains(record->children, c.analysis))
                PrintErrorMessages(3, nullptr,
                                   "    Pre-analysis `%s' is identical to one of the swept analyses.\n    Skipping "
                                   "the pre-analysis.\n",
                                   n.name.c_str());
            else
                record->preanalyses.push_back(c);
        }
    }
    sort_children(record->preanalyses);
    record->preanalysis_names.clear();
    record->plan_points.clear();
    if (!record->sweep_variable.empty()) {
        const CircuitVariableServices *services = circuit_variable_services();
        double *points = nullptr;
        int count = 0;
        std::vector<char *> names;
        for (std::string &n : record->plan_names)
            names.push_back(n.data());
        // The names are passed as pointers into the record's own strings. The returned points are
        // copied before the service's array is released.
        if (services && services->plan_points &&
            services->plan_points(analysis->name, names.data(), static_cast<int>(names.size()), &points, &count) &&
            count > 0)
            record->plan_points.assign(points, points + count);
        gmem_kv_free(points);
        // A kind with steps may bring its own points, so its variable stays. A plain sweep loses
        // the variable, and DoControl then runs the children once without setting anything.
        if (record->plan_points.empty() && !record->steps) {
            PrintErrorMessages(3, nullptr, "    No SweepPlan instances found.  Sweep is disabled.\n");
            record->sweep_variable.clear();
        }
    }
    return 0;
}

int DoControl(Analysis *analysis, ceh_sensitivity_descriptor *, const char *title, const char *text, int)
{
    CircuitData *data = gCircuit;
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    if (!record || !record->enabled)
        return 0;
    // Saved before Quiet silences this run; the saved level is restored at the end and is also the
    // return value, which is therefore not an error code.
    int saved_status = record->status_level;
    if (data->Quiet)
        record->status_level = 0;
    // Links this controller to the one running it, so nested controllers form a chain through
    // enclosing; both ends are undone before returning.
    record->enclosing = static_cast<Analysis *>(data->CurrentController);
    data->CurrentController = analysis;

    SweepVariable sv{};
    bool swept = !record->sweep_variable.empty();
    int saved_flags[kOutputSelectionCount];
    out_sweep *output = nullptr;
    bool set_up = true;
    const ControllorSteps *steps = record->steps;
    // Plan points take precedence over the kind's own; set_up_sweep is asked only when the plan
    // gave none.
    if (swept && steps && steps->set_up_sweep && record->plan_points.empty())
        set_up = steps->set_up_sweep(analysis, record, &sv) != 0;
    else if (swept)
        set_up = SetUpInitSweepVariables(record->sweep_variable.c_str(), analysis, &sv, record->plan_points.data(),
                                         static_cast<int>(record->plan_points.size())) != 0;
    // A failed set-up skips the whole run but still reaches the clean-up below, which restores the
    // controller chain and status level.
    if (set_up) {
        char sweep_title[600] = "";
        if (swept)
            GenerateSweepTitle(sweep_title, &sv, 0, sv.count - 1);
        std::string header = std::string(steps ? steps->header_prefix : "CT ") + (title ? title : "") + " <" +
                             (data->InputFileName ? data->InputFileName : "") + "> " + (text ? text : "") + " " +
                             sweep_title;
        if (record->status_level > 0)
            status_printf("\n%s\n", header.c_str());
        if (data->OutputSelection) {
            std::copy(data->OutputSelection, data->OutputSelection + kOutputSelectionCount, saved_flags);
            if (!record->save_solutions) {
                // With solutions off, all output selections but entries 25 and 36 are cleared for
                // the children; select_outputs then has the last word.
                std::fill(data->OutputSelection, data->OutputSelection + kOutputSelectionCount, 0);
                data->OutputSelection[25] = 1;
                data->OutputSelection[36] = 1;
            }
            if (steps && steps->select_outputs)
                steps->select_outputs(record, data->OutputSelection);
        }
        if (swept)
            output = out_open_sweep_named(title, header.c_str(), sv.formatted_name, sv.id, 1);
        if (output)
            output->planned_points = sv.count;
        int points = swept ? sv.count : 1;
        // A swept run whose output could not be opened makes no pass at all; an unswept run makes
        // one pass and needs no output.
        for (int i = 0; i < points && (!swept || output); ++i) {
            SimCheck();
            char point_text[600] = " =";
            if (swept) {
                sv.current = i;
                // The circuit and the output sweep both have to hold the point's value before an
                // analysis runs; if either refuses, the loop ends and the nominal value is still
                // restored below.
                if (!SetSweepValueFromSweep(&sv) || !SetOutputSweepValueFromSweep(&sv, output))
                    break;
                GenerateSweepTitle(point_text, &sv, i, i);
            }
            std::string child_text = std::string(text ? text : "") + point_text;
            if (steps && steps->start_point && !steps->start_point(record, &sv, i))
                break;
            // A failed child ends the loop, unless the kind takes the failure
            // as the outcome of the point (a failed yield trial).
            auto failed = [&] {
                // Calling this has an effect: child_failed may clear the errors. A false result at
                // error level 4 or more thus means the kind has taken the failure over.
                return data->ErrorLevel >= 4 && !(steps && steps->child_failed && steps->child_failed(record));
            };
            bool skip = false;
            // A yield trial around this controller that failed under
            // UseShortcut skips the rest of this sweep.
            auto stop_children = [&] {
                return (steps && steps->stop_children && steps->stop_children(record)) ||
                       yield_stopped_short_around(record);
            };
            for (const ControllorChild &pre : record->preanalyses) {
                if (data->ErrorLevel >= 4 || stop_children()) {
                    skip = true;
                    break;
                }
                // The counter brackets each run, so a controller run as a child sees a nesting one
                // higher than this one.
                ++data->ControllerNesting;
                run_control_analyze(pre.analysis, title, child_text.c_str(), i + 1, points);
                --data->ControllerNesting;
                if (data->ErrorLevel >= 4) {
                    // When the kind absorbs the failure, the children are skipped but
                    // after_children still sees the point. Otherwise the error level stays at 4 or
                    // more and the next check ends the loop.
                    skip = !failed();
                    break;
                }
            }
            if (data->ErrorLevel >= 4)
                break;
            for (const ControllorChild &child : record->children) {
                if (skip || data->ErrorLevel >= 4 || stop_children())
                    break;
                ++data->ControllerNesting;
                run_control_analyze(child.analysis, title, child_text.c_str(), i + 1, points);
                // Called after each child but not after a pre-analysis; keep that difference if
                // the two loops are ever merged.
                dcop_clear_operating_point_available();
                --data->ControllerNesting;
                if (data->ErrorLevel >= 4) {
                    // The result is dropped on purpose: the call gives the kind its chance to
                    // clear the errors, and the error level tested after the loop decides.
                    failed();
                    break;
                }
            }
            if (data->ErrorLevel >= 4)
                break;
            // An unswept run passes null for the sweep variable, so a hook has to allow for that.
            if (steps && steps->after_children &&
                !steps->after_children(record, swept ? &sv : nullptr, title, text, point_text, i))
                break;
            if ((steps && steps->finished && steps->finished(record)) || yield_stopped_short_around(record))
                break;
        }
        // Reached after an early break too. The order matters to the end hook, which expects a
        // closed sweep and a restored variable and still runs under the changed output selection.
        if (output)
            out_close_sweep(output, nullptr);
        if (swept)
            RestoreNominalValue(&sv);
        if (steps && steps->end)
            steps->end(record, title, header.c_str());
        if (data->OutputSelection)
            std::copy(saved_flags, saved_flags + kOutputSelectionCount, data->OutputSelection);
    }
    // Runs for an unswept or failed set-up as well, which is why sv starts out zero-initialised.
    FreeSweepVariable(&sv);
    record->status_level = saved_status;
    data->CurrentController = record->enclosing;
    record->enclosing = nullptr;
    return saved_status;
}

int DoControl1(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
               int index)
{
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    // A named local, so the scope lasts until DoControl has returned; an unnamed temporary would
    // end before the run began.
    StageScope stage(gCircuit, "controller analysis", record ? record->name.c_str() : nullptr);
    return DoControl(analysis, request, title, text, index);
}

int ctModifyParam(ceh_id *id, ip_pvalue *value)
{
    // Only Enable can change here; the plan list changes only through a new set-up.
    (void)id;
    (void)value;
    // The refusal code, as in modify_analysis_param; no id, Enable included, is changed through
    // this entry.
    return 5;
}

void FreeControllor(ControllorData *record)
{
    // The kind's record goes first, since its pointer and its free function are both stored in the
    // record deleted next. A null record is accepted.
    if (record && record->kind_record && record->free_kind_record)
        record->free_kind_record(record->kind_record);
    delete record;
}

void destroy_controllor(void *record) { FreeControllor(static_cast<ControllorData *>(record)); }

// Runs enter through DoControl1, so they carry the stage scope. The address of this object also
// identifies the kind in controls_itself.
AnalysisDescriptor gControllorDescriptor = {
    "ParamSweep", "Sweeps other analyses", 7, ControllorParams, ctModifyParam, nullptr, kControllerFlags,
    DoControl1, CreateControllor, SetUpControllor, [](void *record) { FreeControllor(static_cast<ControllorData *>(record)); },
};
