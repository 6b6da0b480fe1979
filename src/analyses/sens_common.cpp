// What DC and small-signal sensitivities share: how a variable reaches the
// device loads (itself, or the parameters computed from a netlist variable,
// each weighted by its symbolic derivative), and which unknown, with which
// sign, a voltage or current of a request names.
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "admin/device_calls.h"
#include "utils/records.h"
#include "analyses/dc/dc.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// The device parameters that depend on a netlist variable, freed on leaving.
struct Dependants {
    ceh_id **ids = nullptr;
    int count = 0;
    explicit Dependants(const ceh_id *variable)
    {
        if (variable->kind == CEH_VARIABLE)
            count = ceh_get_dependencies(&ids, variable);
    }
    ~Dependants() { qcl_free(ids); }
    Dependants(const Dependants &) = delete;
    Dependants &operator=(const Dependants &) = delete;
};

// A parameter whose kind loads its derivative and that the table marks differentiable.
bool loadable(const ceh_id *parameter, SensParameterFilter accept, const void *context)
{
    return sensDerivativeEntry(parameter) && ceh_test_param_flag(parameter, 0x20) &&
           (!accept || accept(parameter, context));
}

} // namespace

SensDerivativeEntry sensDerivativeEntry(const ceh_id *parameter)
{
    if (!parameter || !parameter->owner)
        return nullptr;
    // A device parameter is owned by its instance, a model parameter by its
    // model knot; either way the kind's entry loads the term (for a model
    // parameter, of every instance of the model).
    const ModelKnot *model = nullptr;
    if (parameter->kind == CEH_DEVICE_PARAMETER)
        model = static_cast<const InstKnot *>(parameter->owner)->model;
    else if (parameter->kind == CEH_MODEL_PARAMETER)
        model = static_cast<const ModelKnot *>(parameter->owner);
    const CktDevDescriptor *entries = kind_entries(model);
    return entries ? entries->dI_dParam : nullptr;
}

bool sensLoadsAnalytically(const ceh_id *variable, SensParameterFilter accept, const void *context)
{
    if (variable->kind != CEH_VARIABLE)
        return loadable(variable, accept, context);
    // A netlist variable acts through the parameters computed from it: each
    // must be loadable and own the expression that is differentiated.
    Dependants dependants(variable);
    if (dependants.count == 0)
        return false;
    for (int k = 0; k < dependants.count; ++k) {
        const ceh_id *p = dependants.ids[k];
        if (!loadable(p, accept, context) || !p->entry || p->entry->kind != SYM_KIND_EXPRESSION)
            return false;
    }
    return true;
}

bool sensParameterChanges(const ceh_id *variable, int classWord, std::vector<SensParameterChange> &changes)
{
    changes.clear();
    if (variable->kind != CEH_VARIABLE) {
        changes.push_back({const_cast<ceh_id *>(variable), 1.0});
        return true;
    }
    Dependants dependants(variable);
    sym_entry *with_respect_to[] = {variable->entry, nullptr};
    for (int k = 0; k < dependants.count; ++k) {
        ceh_id *p = dependants.ids[k];
        sym_entry *derivative = sym_derivative(p->entry, with_respect_to);
        ip_pvalue value{};
        if (!derivative || gsym_status != 0 || sym_evaluate(&value, derivative) != 0 || gsym_status != 0) {
            if (classWord & 0x1)
                PrintErrorMessages(5, nullptr, "    Error calculating DC sensitivity:  %s.", sym_message());
            else
                PrintErrorMessages(5, nullptr, "    Error calculating AC sensitivity:  %s", sym_message());
            gsym_status = 0;
            sym_clear_constant(&value);
            return false;
        }
        double slope = value.ndims == 0 && value.type == SYM_REAL      ? value.value.r
                       : value.ndims == 0 && value.type == SYM_INTEGER ? value.value.i
                                                                       : 0.0;
        sym_clear_constant(&value);
        changes.push_back({p, slope});
    }
    return true;
}

int sensLoadParameterChanges(const std::vector<SensParameterChange> &changes, int classWord)
{
    for (const SensParameterChange &change : changes) {
        SensDerivativeEntry entry = sensDerivativeEntry(change.parameter);
        if (!entry)
            continue;
        ip_pvalue slope{};
        slope.type = SYM_REAL;
        slope.value.r = change.slope;
        int status = entry(change.parameter, classWord, &slope);
        if (gCircuit->ErrorLevel >= 4)
            return gCircuit->ErrorLevel;
        if (status != 0)
            return status > 3 ? status : 5;
    }
    return 0;
}

int sensUnknownOf(const ceh_id &id, double *sign)
{
    *sign = 1.0;
    int n = gCircuit ? gCircuit->NumUnknowns : 0;
    if (id.kind == CEH_NODE)
        return id.number > 0 && id.number <= n ? id.number : 0;
    if (id.kind != CEH_TERMINAL)
        return 0;
    // A terminal names the branch its device solves for, negative when the
    // branch current flows out of the terminal.
    ip_pvalue branch{};
    ceh_get_branch_eqn(&branch, &id);
    if (branch.type != SYM_INTEGER || branch.ndims != 0 || branch.value.i == 0)
        return 0;
    int b = branch.value.i;
    if (b < 0) {
        *sign = -1.0;
        b = -b;
    }
    return b <= n ? b : 0;
}

std::string sensQuantityName(const ceh_id &id, int unknown)
{
    if (id.kind == CEH_TERMINAL) {
        char buffer[1024] = "";
        return ceh_format_name(buffer, &id) ? buffer : "";
    }
    const char *name = SignalName(unknown);
    return name ? name : "";
}

void sensWarnZeroQuantity(const ceh_id &id, int unknown, const char *kind)
{
    std::string name = sensQuantityName(id, unknown);
    if (id.kind == CEH_TERMINAL) {
        PrintErrorMessages(3, "sensitivity calculation",
                           "    Current `%s' has zero value.\n    Its sensitivity cannot be calculated.\n", name.c_str());
        return;
    }
    const char *what = kind ? kind : unknown <= gCircuit->NumNodes ? "Node voltage" : "Branch current";
    PrintErrorMessages(3, "sensitivity calculation", "    %s `%s' has zero value.\n    Its sensitivity cannot be calculated.\n",
                       what, name.c_str());
}
