// The budget linearisation controller: its harmonic-balance children run once
// with every component as it is, then once per listed component with that
// component replaced by its small-signal model, so that the budgets of the
// runs can be compared stage by stage.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "analyses/hb/hb_budget.h"
#include "analyses/stage_scope.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Only kLinearizeComponent is picked out in this code. A parameter with another id goes on to the
// common controller's constructor, which builds the record.
enum BudLinParamId { kSimInstanceName = 1, kLinearizeComponent = 401 };

ParamDef budLinParams[] = {
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", 0x1, nullptr,
     0x60},
    {kLinearizeComponent, "LinearizeComponent", 0, "Component to linearize (repeatable)", 0x1, nullptr, 0x50},
};

// Inserts a copy of the name before the first entry that does not compare
// below it, so the list stays in ascending order.
void InsertNameInAlphaOrder(std::vector<std::string> &list, const char *name)
{
    // Equal names are kept: a second "Q1" goes in before the first, so a component listed twice is
    // also run twice. With "Q1" and "X2" in the list, "R1" stops at "X2" and lands between them.
    auto at = list.begin();
    while (at != list.end() && qcl_strcmp(at->c_str(), name) < 0)
        ++at;
    list.insert(at, name);
}

void *CreateBudgetControllorFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    // The parameters are split in two: `others` for the common constructor, `components` for the
    // names this controller keeps itself.
    std::vector<AnalysisParamView> others;
    std::vector<std::string> components;
    try {
        for (int i = 0; i < count; ++i) {
            const AnalysisParamView &p = params[i];
            if (p.id != kLinearizeComponent) {
                others.push_back(p);
                continue;
            }
            // A null here means the value is not a string. The whole creation then fails with the
            // message in `error`, before a record exists that would need freeing.
            const char *text = analysis_scalar_string(p.value);
            if (!text) {
                *error = analysis_param_message("Expected a quoted string for parameter `%s'.\n",
                                                p.name ? p.name : "LinearizeComponent");
                return nullptr;
            }
            InsertNameInAlphaOrder(components, text);
        }
    } catch (const std::bad_alloc &) {
        // Running out of memory is reported here directly and `error` stays null, unlike the
        // bad-parameter case above.
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    auto *record =
        static_cast<ControllorData *>(CreateControllorFromViews(name, (int)others.size(), others.data(), error));
    if (!record)
        return nullptr;
    // The common constructor knows nothing of the budget, so both fields are set once it has
    // succeeded.
    record->budget = true;
    record->linearize_components = std::move(components);
    return record;
}

void *CreateBudgetControllor(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(CreateBudgetControllorFromViews, name, count, params, error);
}

int SetUpBudgetControllor(Analysis *analysis) { return SetUpControllor(analysis); }

// The index variable of the runs, written by the controller and read by the
// output as the sweep's value.
struct IndexVariable {
    // Stays null when there are no variable services or no resolver, so the id must be tested
    // before a value is set through it.
    ceh_id *id = nullptr;
    const CircuitVariableServices *services = circuit_variable_services();
    IndexVariable()
    {
        if (services && services->resolve)
            id = services->resolve(nullptr, "LinearizedElementIndex");
    }
    ~IndexVariable()
    {
        if (id && services->release)
            services->release(id);
    }
    // The destructor releases the id, so a copy would release it a second time.
    IndexVariable(const IndexVariable &) = delete;
    IndexVariable &operator=(const IndexVariable &) = delete;
};

// One run of the children with the list active under `name`; the point loop's result.
int run_linearized(Analysis *analysis, const char *title, const char *text, int index, const char *name)
{
    // Stays 0 when the list cannot be made active; the children are then not run at all.
    int result = 0;
    if (budSetActiveHB_LinList(1, name) == 0)
        result = DoControl(analysis, nullptr, title, text, index);
    // Reached on both paths, so no list stays active after the call, whatever the children
    // returned.
    budSetActiveHB_LinList(0, nullptr);
    return result;
}

// Every top-level component that is or holds a nonlinear device, by name.
bool fill_with_nonlinear_components(std::vector<std::string> &list)
{
    try {
        // Each entry serves as the cursor for finding the next, and null starts the walk. Entries
        // without a name are passed over, since the runs look components up by name.
        for (sym_directory *entry = budNextTopLevelNonlinearComponent(nullptr); entry;
             entry = budNextTopLevelNonlinearComponent(entry))
            if (entry->name)
                InsertNameInAlphaOrder(list, entry->name);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the components to linearize.\n");
        return false;
    }
    return true;
}

// The component a listed name resolves to, or null after `warning` naming it.
sym_directory *resolve_component(const std::string &name, const char *warning)
{
    sym_directory *entry = budFindTopLevelComponent(name.c_str());
    if (!entry)
        PrintErrorMessages(3, nullptr, warning, name.c_str());
    return entry;
}

// Makes no index sweep and no reference run. Each component's run is told apart by its title
// instead: title "HB1" and component "Q1" give "HB1_lin_Q1". The value returned is that of the
// last run made.
int DoOldFormatBudLinAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *title,
                              const char *text, int index)
{
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    StageScope stage(gCircuit, "controller analysis", record->name.c_str());
    // A copy, so that filling it in leaves the record's own list empty and the next execution
    // searches for the nonlinear components again.
    std::vector<std::string> names = record->linearize_components;
    bool listed = !names.empty();
    if (!listed && !fill_with_nonlinear_components(names))
        return 0;
    int result = 0;
    for (const std::string &name : names) {
        // An error level of 4 or more, left by an earlier run or already present, ends the loop
        // before another component is marked.
        if (gCircuit->ErrorLevel >= 4)
            break;
        sym_directory *entry =
            resolve_component(name, "    `%s' is not a component that can be linearized. A linearized\n    budget "
                                    "analysis for this component will not be done.");
        if (!entry)
            continue;
        if (budMarkComponentAsLinear(entry) != 0)
            return 0;
        std::string run_title = std::string(title ? title : "") + "_lin_" + name;
        result = run_linearized(analysis, run_title.c_str(), text, index, "");
    }
    return result;
}

int DoBudLinAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
                     int index)
{
    CircuitData *data = gCircuit;
    auto *record = analysis ? static_cast<ControllorData *>(analysis->private_record) : nullptr;
    if (!record || !record->enabled)
        return 0;
    int old_format = 0;
    // Decided before the stage and the sweep are opened, because the old format opens its own
    // stage and has no sweep.
    if (cehGetIntegerVar("__UseOldBudLinFormat", &old_format) && old_format != 0)
        return DoOldFormatBudLinAnalysis(analysis, request, title, text, index);
    StageScope stage(data, "controller analysis", record->name.c_str());
    // Declared ahead of the sweep that is given its id, and released only on leaving the function,
    // after the sweep is closed.
    IndexVariable index_variable;
    // Title "HB1" and input file "amp.net" give "BL <HB1> amp.net"; a null title or file name
    // becomes an empty string.
    std::string header = std::string("BL <") + (title ? title : "") + "> " +
                         (data->InputFileName ? data->InputFileName : "");
    std::vector<std::string> names = record->linearize_components;
    if (names.empty() && !fill_with_nonlinear_components(names))
        return 0;
    out_sweep *sweep =
        out_open_sweep_named(title, header.c_str(), "LinearizedElementIndex", index_variable.id, 1);
    if (!sweep)
        return 0;
    int result = 0;
    int next = 1;
    // The run with nothing linearised, then one per component that resolves.
    auto run_at = [&](const char *name) {
        // The index goes to two places: the circuit variable, when it was resolved, and the output
        // sweep, which receives it in any case as a real number.
        if (index_variable.id)
            SetSweepValue(index_variable.id, next, 5);
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = next;
        out_set_sweep_value(sweep, &value);
        // Advances only when a run is made, so a name that does not resolve leaves no gap. With A,
        // B and C listed and B unknown, "None" is 1, A is 2 and C is 3.
        ++next;
        result = run_linearized(analysis, title, text, index, name);
    };
    if (!names.empty()) {
        // Must come before the loop, while this function has not yet marked any component as
        // linear. With no names at all, even this run is left out and the sweep is closed empty.
        run_at("None");
        for (const std::string &name : names) {
            if (data->ErrorLevel >= 4)
                break;
            sym_directory *entry = resolve_component(
                name, "    `%s' is not a component that\n     can be linearized. A linearized budget analysis for "
                      "this component\n     will not be done.\n\n");
            if (!entry)
                continue;
            // Leaves the loop rather than the function, so the sweep is still closed and the last
            // run's result is returned.
            if (budMarkComponentAsLinear(entry) != 0)
                break;
            run_at(name.c_str());
        }
    }
    out_close_sweep(sweep, nullptr);
    return result;
}

} // namespace

// Setting up and freeing go through the common controller's functions, because the record is an
// ordinary ControllorData with the budget fields filled in.
AnalysisDescriptor gBudLinDescriptor = {
    "BudLinearization", "Linear Budget HB Controller", 2, budLinParams, nullptr, nullptr, kControllerFlags,
    DoBudLinAnalysis, CreateBudgetControllor, SetUpBudgetControllor,
    [](void *record) { FreeControllor(static_cast<ControllorData *>(record)); },
};
