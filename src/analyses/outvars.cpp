// The observable unknowns (which node voltages and branch currents an analysis
// writes, by nest level and the output options) and the output variables
// (the OutVar values written beside them).
#include <cmath>
#include <cstring>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "analyses/output_variables.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Optional hook, null until set_outvar_request_setup installs one. While it is null,
// SetUpOutVarRequest answers 0 and SetUpOutVarRequests succeeds without merging anything.
OutVarRequestSetUp outvar_request_setup = nullptr;

// A descriptor counts as empty only when each solution slot and both lists have zero counts;
// SetUpOutVarRequests uses this to avoid handing back a merged request that adds nothing.
bool asks_for_anything(const ceh_sensitivity_descriptor &request)
{
    for (const ceh_request_slot &slot : request.solution.slots)
        if (slot.count > 0)
            return true;
    return request.lists[0].count > 0 || request.lists[1].count > 0;
}

// Null comes back both for an empty list and for a failed allocation, so callers must look at the
// list as well to tell the two apart. A non-null array belongs to the caller and comes from
// gmem_kv_malloc.
int *copy_indices(const std::vector<int> &list)
{
    if (list.empty())
        return nullptr;
    auto *array = static_cast<int *>(gmem_kv_malloc(list.size(), sizeof(int)));
    if (array)
        std::memcpy(array, list.data(), list.size() * sizeof(int));
    return array;
}

} // namespace

// Gives the caller a 1-based node list to free with gmem_kv_free. A nestLevel of -1 admits every
// level, otherwise a node's level must not exceed it. Returning 1 with a zero count and a null
// array is a valid empty result; 0 means the copy could not be allocated.
int GetObservableVoltageIndices(int *count, int **indices, int nestLevel)
{
    CircuitData *data = gCircuit;
    std::vector<int> list;
    // Without a netlist node count all nodes are treated as named, which leaves the internal-node
    // loop below empty. With 8 netlist nodes out of 12, nodes 1 to 8 face the level test, while 9
    // to 12 are listed only under OutputInternalNodes, whatever their level.
    int named = data->NumNetlistNodes > 0 ? data->NumNetlistNodes : data->NumNodes;
    for (int node = 1; node <= named && node <= data->NumNodes; ++node) {
        int level = data->NodeNestLevel ? data->NodeNestLevel[node] : 0;
        if ((nestLevel == -1 || level <= nestLevel) && !node_in_cluster(data, node))
            list.push_back(node);
    }
    if (data->OutputInternalNodes)
        for (int node = named + 1; node <= data->NumNodes; ++node)
            if (!node_in_cluster(data, node))
                list.push_back(node);
    *count = static_cast<int>(list.size());
    *indices = copy_indices(list);
    if (!list.empty() && !*indices) {
        PrintErrorMessages(9, nullptr, nullptr);
        *count = 0;
        return 0;
    }
    return 1;
}

// Branch numbers start at 1 and do not include the node offset. SaveBranchCurrents takes every
// branch; otherwise only those with a nonzero BranchFlags entry are listed, and none if that array
// is null.
int GetObservableCurrentIndices(int *count, int **indices)
{
    CircuitData *data = gCircuit;
    std::vector<int> list;
    for (int branch = 1; branch <= data->NumBranches; ++branch)
        if (data->SaveBranchCurrents || (data->BranchFlags && data->BranchFlags[branch]))
            list.push_back(branch);
    *count = static_cast<int>(list.size());
    *indices = copy_indices(list);
    if (!list.empty() && !*indices) {
        PrintErrorMessages(9, nullptr, nullptr);
        *count = 0;
        return 0;
    }
    return 1;
}

// ---- Output variables -------------------------------------------------------

OutputVariables::~OutputVariables() { clear(); }

void OutputVariables::clear()
{
    const CircuitVariableServices *services = circuit_variable_services();
    // Null ids are columns without a variable, and shared ids belong to another record, so neither
    // is released.
    for (ceh_id *id : ids)
        if (id && owns_ids && services && services->release)
            services->release(id);
    ids.clear();
    names.clear();
    values.clear();
    kinds.clear();
    first_kinds.clear();
    warned.clear();
    written = false;
    // Ownership returns to the default here, so a record that borrows ids must set owns_ids to
    // false after clearing, not before.
    owns_ids = true;
}

// Fills ids and names in step and leaves the values unsized, so SizeOutVars must follow before any
// evaluation. A name that does not resolve is reported and dropped, and later variables move up
// one position.
void SetUpOutVars(const char *path, const std::vector<std::string> &names, OutputVariables &out)
{
    out.clear();
    const CircuitVariableServices *services = circuit_variable_services();
    if (!services || !services->resolve)
        return;
    for (const std::string &name : names) {
        ceh_id *id = services->resolve(path, name.c_str());
        if (!id) {
            PrintErrorMessages(3, nullptr, "    Unknown variable or parameter `%s' ignored.\n", name.c_str());
            continue;
        }
        char buffer[256];
        out.names.emplace_back(services->format_name(id, buffer, sizeof buffer));
        out.ids.push_back(id);
    }
}

// The ids are borrowed, so `from` must keep them alive while `to` uses them. The two must be
// different records, since `to` is cleared before `from` is read. Columns with a null id are not
// carried over, so positions can differ between the two.
void ShareOutVars(const OutputVariables &from, OutputVariables &to)
{
    to.clear();
    to.owns_ids = false;
    for (size_t i = 0; i < from.ids.size(); ++i)
        if (from.ids[i]) {
            to.ids.push_back(from.ids[i]);
            to.names.push_back(from.names[i]);
        }
}

// The null id marks a column that the evaluation loops skip. Add it after SetUpOutVars, which
// clears the list, and before SizeOutVars, which allocates its value.
void AddOutVarColumn(OutputVariables &out, const char *name)
{
    out.ids.push_back(nullptr);
    out.names.emplace_back(name);
}

void SizeOutVars(OutputVariables &out, bool complex_point)
{
    out.complex_point = complex_point;
    size_t n = out.ids.size();
    // A complex point stores real and imaginary parts side by side: with three variables there are
    // six values, and variable 1 occupies values[2] and values[3].
    out.values.assign(complex_point ? 2 * n : n, 0.0);
    for (size_t i = 0; i < n; ++i)
        if (!out.ids[i])
            out.values[complex_point ? 2 * i : i] = std::nan("");
    out.kinds.assign(n, 1);
    out.first_kinds.assign(n, 1);
    out.warned.assign(n, 0);
    // The next ProcessVariables call counts as the first point again and sets the reference kinds
    // anew.
    out.written = false;
}

// Relies on complex_point as SizeOutVars left it and does not touch values or warnings, so the
// slot can be defined again without resetting them.
void DefineOutVarsSlot(const OutputVariables &out, int grid)
{
    if (out.names.empty())
        return;
    std::vector<const char *> pointers;
    for (const std::string &name : out.names)
        pointers.push_back(name.c_str());
    out_define_solution(25, 12, static_cast<int>(pointers.size()), out.complex_point ? 10 : 9, pointers.data(),
                        nullptr, 0, grid, 0, nullptr);
}

void DefineOutVarsToOutput(OutputVariables &out, bool complex_point, int grid)
{
    SizeOutVars(out, complex_point);
    DefineOutVarsSlot(out, grid);
}

// Returns 1 when the value was replaced by a real 0.0, and 0 when it was already a scalar number
// and is left untouched. A null name keeps the replacement silent.
int CheckOutputVarValue(ip_pvalue *value, const char *name)
{
    const char *loss = nullptr;
    if (value->ndims != 0)
        loss = "    Output variable `%s' evaluates to an array.\n        0.0 is being stored in the data file.\n";
    else if (value->type != SYM_INTEGER && value->type != SYM_REAL && value->type != SYM_COMPLEX)
        loss = "    Output variable `%s' does not evaluate to a real or complex number.\n"
               "        0.0 is being stored in the data file.\n";
    if (!loss)
        return 0;
    if (name)
        PrintErrorMessages(3, nullptr, loss, name);
    sym_clear_result(value);
    *value = ip_pvalue{};
    value->type = SYM_REAL;
    value->value.r = 0.0;
    return 1;
}

namespace {

// Variable i at the present point, checked: its real and imaginary parts and
// kind (1 real, 2 complex). A loss is said once per variable and run.
int evaluate_variable(OutputVariables &out, size_t i, bool evaluable, double *re, double *im)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    bool got = evaluable && services && services->get_value(out.ids[i], &value);
    if (got && sym_is_string(&value)) {
        sym_clear_result(&value);
        got = false;
    }
    if (!got)
        value = ip_pvalue{}; // refused below with the not-a-number text
    // Once a warning has been given the null name suppresses the text, but the value is still
    // replaced by 0.0.
    if (CheckOutputVarValue(&value, out.warned[i] ? nullptr : out.names[i].c_str()))
        out.warned[i] = 1;
    *im = 0.0;
    if (value.type == SYM_INTEGER) {
        *re = value.value.i;
        return 1;
    }
    if (value.type == SYM_REAL) {
        *re = value.value.r;
        return 1;
    }
    *re = value.value.c[0];
    *im = value.value.c[1];
    return 2;
}

// Sets the circuit's output-evaluation flag for the life of the record.
struct OutputEvaluation {
    CircuitData *data = gCircuit;
    int saved = data ? data->OutputEvaluating : 0;
    OutputEvaluation()
    {
        if (data)
            data->OutputEvaluating = 1;
    }
    ~OutputEvaluation()
    {
        if (data)
            data->OutputEvaluating = saved;
    }
    OutputEvaluation(const OutputEvaluation &) = delete;
    OutputEvaluation &operator=(const OutputEvaluation &) = delete;
};

} // namespace

// Evaluates one point into arrays that SizeOutVars must already have sized. Warnings share one
// flag per variable, so one that was reported as not a number says nothing more if it later turns
// complex.
void ProcessVariables(OutputVariables &out)
{
    OutputEvaluation evaluating;
    for (size_t i = 0; i < out.ids.size(); ++i) {
        if (!out.ids[i])
            continue;
        double re = 0.0, im = 0.0;
        int kind = evaluate_variable(out, i, true, &re, &im);
        if (!out.complex_point) {
            out.values[i] = re;
            kind = 1;
            if (im != 0.0 && !out.warned[i]) {
                out.warned[i] = 1;
                PrintErrorMessages(3, nullptr,
                                   "    Output variable `%s' is complex valued.\n"
                                   "    Only the real part is being stored in rawfile.\n",
                                   out.names[i].c_str());
            }
        } else {
            out.values[2 * i] = re;
            out.values[2 * i + 1] = im;
            // The kind seen at the first point is the reference: a variable that began real is
            // reported as kind 1 when a later point has an imaginary part, whereas one that began
            // complex keeps kind 2.
            if (out.written && im != 0.0 && out.first_kinds[i] != 2) {
                kind = 1;
                if (!out.warned[i]) {
                    out.warned[i] = 1;
                    PrintErrorMessages(3, nullptr,
                                       "    Output variable `%s' has become complex during the sweep.\n"
                                       "    Only the real part is being stored in rawfile.\n",
                                       out.names[i].c_str());
                }
            }
        }
        out.kinds[i] = kind;
    }
    if (!out.written)
        out.first_kinds = out.kinds;
    out.written = true;
}

// Writes in pairs, so the record must have been sized with complex_point true. With evaluable
// false no variable is looked up, and each one gets 0.0 with its single warning.
void ProcessSpectralVariables(OutputVariables &out, bool evaluable)
{
    OutputEvaluation evaluating;
    for (size_t i = 0; i < out.ids.size(); ++i) {
        if (!out.ids[i])
            continue;
        double re = 0.0, im = 0.0;
        out.kinds[i] = evaluate_variable(out, i, evaluable, &re, &im);
        out.values[2 * i] = re;
        out.values[2 * i + 1] = im;
    }
}

void set_outvar_request_setup(OutVarRequestSetUp setup) { outvar_request_setup = setup; }

int SetUpOutVarRequest(const ceh_id *id, const char *name, ceh_sensitivity_descriptor *request)
{
    return outvar_request_setup ? outvar_request_setup(id, name, request) : 0;
}

// Returns 0 on failure and 1 otherwise; success with *merged null means there is nothing to add to
// the base request. Refused variables are erased from ids and names only, so call this before
// SizeOutVars.
int SetUpOutVarRequests(OutputVariables &out, const ceh_sensitivity_descriptor *base,
                        ceh_sensitivity_descriptor **merged)
{
    *merged = nullptr;
    if (!outvar_request_setup || out.ids.empty())
        return 1;
    ceh_sensitivity_descriptor *asked = ceh_new_sensitivity_descriptor();
    if (!asked)
        return 0;
    ceh_initialize_sensitivity_descriptor(asked);
    const CircuitVariableServices *services = circuit_variable_services();
    // The index advances only when a variable is kept. If B is refused in A, B, C, erasing it
    // moves C to index 1, which is tried next.
    for (size_t i = 0; i < out.ids.size();) {
        if (outvar_request_setup(out.ids[i], out.names[i].c_str(), asked)) {
            ++i;
            continue;
        }
        PrintErrorMessages(3, nullptr, "    Expression `%s' ignored.\n", out.names[i].c_str());
        if (services && services->release)
            services->release(out.ids[i]);
        out.ids.erase(out.ids.begin() + static_cast<long>(i));
        out.names.erase(out.names.begin() + static_cast<long>(i));
    }
    if (!asks_for_anything(*asked)) {
        ceh_free_sensitivity_descriptor(asked);
        return 1;
    }
    // The caller's request first, so that its variables keep their positions.
    ceh_sensitivity_descriptor *both = ceh_new_sensitivity_descriptor();
    int ok = both != nullptr;
    if (ok) {
        ceh_initialize_sensitivity_descriptor(both);
        ok = (!base || ceh_merge_sensitivity_descriptors(both, base)) && ceh_merge_sensitivity_descriptors(both, asked);
    }
    // The merged descriptor is now the only one needed, so this one is freed whether or not
    // merging succeeded.
    ceh_free_sensitivity_descriptor(asked);
    if (!ok) {
        ceh_free_sensitivity_descriptor(both);
        return 0;
    }
    *merged = both;
    return 1;
}

// Slot 25 points straight into out.values, and the returned kinds into out.kinds, so both hold
// only until the record is resized, cleared or destroyed. SizeOutVars must have run first.
const int *OutVarsToSlots(OutputVariables &out, void **solution)
{
    if (out.ids.empty()) {
        solution[25] = nullptr;
        return nullptr;
    }
    ProcessVariables(out);
    solution[25] = out.values.data();
    return out.kinds.data();
}
