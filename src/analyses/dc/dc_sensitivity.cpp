// DC sensitivities: the derivatives of the node voltages and branch currents of
// a converged operating point with respect to circuit variables and parameters,
// and their normalised form. Differentiating KCL f(x(p), p) = 0 gives
// J dx/dp = -df/dp; the loads build the right-hand side as -f, so dx/dp is the
// factored Jacobian solved for d(RHS)/dp.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "admin/reinit.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

constexpr const char *kPlace = "sensitivity calculation";
// The two variable lists of a request: normalised sensitivities first, plain
// derivatives second.
constexpr int kSensitivityList = 0;
constexpr int kDerivativeList = 1;
// Request slots, and the result array of the DC record that each fills.
constexpr int kSlots[4] = {5, 6, 11, 12};

// The position of a slot in kSlots is also the index of its array in dc->Results, so slot 11 gives
// 2 and slot 12 gives 3. A number outside the table gives 0, the same answer as slot 5, so callers
// must pass one of the four slots.
int result_array_of(int slot)
{
    for (int k = 0; k < 4; ++k)
        if (kSlots[k] == slot)
            return k;
    return 0;
}

// Succeeds only for a scalar integer or real and otherwise leaves *number untouched. Both the
// finite-difference step and the normalisation depend on this value.
bool read_real(const ceh_id *id, double *number)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    if (!services || !services->get_value(id, &value) || value.ndims != 0)
        return false;
    if (value.type == SYM_INTEGER)
        *number = value.value.i;
    else if (value.type == SYM_REAL)
        *number = value.value.r;
    else
        return false;
    return true;
}

// The new value is written as a real even if the variable was read as an integer, because a
// perturbed value such as v + h is rarely whole.
bool alter_real(const ceh_id *id, double number)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = number;
    return services && services->alter && services->alter(id, &value);
}

// Without a formatting service the name is empty, so messages and result names can still be built.
std::string name_of(const ceh_id *id)
{
    const CircuitVariableServices *services = circuit_variable_services();
    char name[512] = "";
    if (services && services->format_name)
        services->format_name(id, name, sizeof name);
    return name;
}

bool is_builtin(const ceh_id *id, const char *which)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!services || !services->builtin || !services->same)
        return false;
    const ceh_id *builtin = services->builtin(which);
    return builtin && services->same(builtin, id);
}

// The temperature can be reached as the builtin variable or through the circuit's own TempId, so
// both are compared.
bool is_temperature(const ceh_id *id)
{
    return is_builtin(id, "temp") || (gCircuit && gCircuit->TempId && ceh_ids_are_equal(gCircuit->TempId, id));
}

// Must follow every alter_real and come before the next load, so that models queued by the change
// are brought up to date first.
void reinitialise_queued_models()
{
    if (gCircuit->ReinitPending)
        ReinitializeDevices(0x8245);
}

} // namespace

// Loads the Jacobian at the present solution and factors it, so that every
// variable is solved against the operating point the results belong to.
int dcFactorAtSolution()
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    // This load requests the matrix with Gmin in place, whereas the finite-difference loads pass
    // 0.0 and 0.
    dcLoad(data->Gmin, 1);
    if (data->ErrorLevel > 3)
        return 0;
    // Tries the existing pivot order first, the cheaper route. If that reports anything, the
    // fill-ins are stripped and the matrix is ordered afresh with the circuit's pivot thresholds.
    int code = spFactor(data->Matrix, state->rhs);
    if (code != 0) {
        spStripFills(data->Matrix);
        code = spOrderAndFactor(data->Matrix, state->rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
    }
    // Codes 1 to 3 left after reordering do not stop the analysis; from 4 up there are no usable
    // factors and the caller must not solve.
    if (code >= 4) {
        PrintErrorMessages(code, kPlace, nullptr);
        return 0;
    }
    return 1;
}

namespace {

// The node voltages (slots 5 and 11) and branch currents (6 and 12) that the
// record's own request asks for: every observable unknown up to NestLevel.
bool fill_observables(ceh_sensitivity_descriptor *request, int voltageSlot, int currentSlot, int nestLevel)
{
    CircuitData *data = gCircuit;
    std::vector<ceh_id> voltages, currents;
    // Unknowns are numbered from 1, nodes before branch currents. With NumNodes = 3 and
    // NumUnknowns = 5, unknowns 1 to 3 go to the voltage slot and 4 and 5 to the current slot.
    for (int i = 1; i <= data->NumUnknowns; ++i) {
        const char *name = SignalName(i);
        // A NestLevel below 1 sets no limit; a level of 1 keeps only names of depth 0.
        if (nestLevel >= 1 && dcNameDepth(name) >= nestLevel)
            continue;
        ceh_id id{};
        ceh_set_node_id(&id, i, CEH_NODE);
        (i <= data->NumNodes ? voltages : currents).push_back(id);
    }
    for (auto [slot, ids] : {std::pair{voltageSlot, &voltages}, std::pair{currentSlot, &currents}}) {
        ceh_request_slot &target = request->solution.slots[slot];
        if (ids->empty())
            continue;
        target.ids = static_cast<ceh_id *>(qcl_calloc(ids->size(), sizeof(ceh_id)));
        if (!target.ids) {
            PrintErrorMessages(9, nullptr, nullptr);
            return false;
        }
        std::copy(ids->begin(), ids->end(), target.ids);
        target.count = static_cast<int>(ids->size());
    }
    return true;
}

bool resolve_variables(ceh_request_list *list, int count, char **names, const Analysis *analysis)
{
    // At least one entry is allocated, so a null pointer here means that memory ran out and not
    // that the list is empty.
    list->ids = static_cast<ceh_id **>(qcl_calloc(count > 0 ? count : 1, sizeof(ceh_id *)));
    if (!list->ids) {
        PrintErrorMessages(9, nullptr, nullptr);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!GetParamID(&list->ids[i], names[i], analysis))
            return false;
        // The count grows only after an id is resolved. If a later name fails,
        // dcFreeSensitivityRequest then releases just the ids that exist.
        list->count = i + 1;
    }
    return true;
}

} // namespace

int dcSensitivityAnalysisIsRequired(const ceh_sensitivity_descriptor *request)
{
    return request && (request->lists[kDerivativeList].count > 0 || request->lists[kSensitivityList].count > 0);
}

int dcSetUpLocalSensitivityRequest(DcAnalysisData *dc, const Analysis *analysis)
{
    ceh_sensitivity_descriptor *request = ceh_new_sensitivity_descriptor();
    if (!request)
        return 0;
    ceh_initialize_sensitivity_descriptor(request);
    // Recorded before the lists are filled, so a request left half built by a failure can still be
    // freed. OwnSensitivity marks it as the record's property, while Sensitivity is the one in
    // use.
    dc->OwnSensitivity = dc->Sensitivity = request;
    if (dc->DerivativeCount > 0 &&
        (!resolve_variables(&request->lists[kDerivativeList], dc->DerivativeCount, dc->DerivativeNames, analysis) ||
         !fill_observables(request, 5, 6, dc->NestLevel)))
        return 0;
    if (dc->SensitivityCount > 0 &&
        (!resolve_variables(&request->lists[kSensitivityList], dc->SensitivityCount, dc->SensitivityNames,
                            analysis) ||
         !fill_observables(request, 11, 12, dc->NestLevel)))
        return 0;
    return 1;
}

int dcSetUpSensitivityRequest(DcAnalysisData *dc, const Analysis *analysis)
{
    // Arrays from an earlier setup are dropped first, since the new request may have other
    // dimensions.
    for (double *&results : dc->Results) {
        gmem_kv_free(results);
        results = nullptr;
    }
    // A request already attached to the record takes precedence over one built from its name
    // lists. During optimization no local request is built, and the setup succeeds without
    // results.
    if (!dcSensitivityAnalysisIsRequired(dc->Sensitivity)) {
        if (gCircuit->OptimizationRunning || (dc->DerivativeCount == 0 && dc->SensitivityCount == 0))
            return 1;
        if (!dcSetUpLocalSensitivityRequest(dc, analysis))
            return 0;
    }
    const ceh_sensitivity_descriptor *request = dc->Sensitivity;
    for (int k = 0; k < 4; ++k) {
        int slot = kSlots[k];
        int variables = request->lists[slot < 11 ? kDerivativeList : kSensitivityList].count;
        // One cell for each pair of variable and quantity: 2 variables and 3 quantities need 6,
        // and variable 1 with quantity 2 lands in cell 1 * 3 + 2 = 5.
        int size = variables * request->solution.slots[slot].count;
        // An empty slot keeps a null array, which visit_results takes as the sign to pass it over.
        if (size <= 0)
            continue;
        dc->Results[k] = static_cast<double *>(gmem_kv_calloc(size, sizeof(double)));
        if (!dc->Results[k]) {
            PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
            return 0;
        }
    }
    return 1;
}

void dcFreeSensitivityRequest(DcAnalysisData *dc)
{
    for (double *&results : dc->Results) {
        gmem_kv_free(results);
        results = nullptr;
    }
    // A request supplied from elsewhere is only forgotten below, not freed, because the record
    // does not own it.
    if (dc->OwnSensitivity) {
        // The variable ids of the record's own request were resolved here.
        const CircuitVariableServices *services = circuit_variable_services();
        for (ceh_request_list &list : dc->OwnSensitivity->lists)
            for (int i = 0; i < list.count; ++i)
                if (services && services->release)
                    services->release(list.ids[i]);
        ceh_free_sensitivity_descriptor(dc->OwnSensitivity);
    }
    dc->OwnSensitivity = nullptr;
    dc->Sensitivity = nullptr;
}

// Translates the variable into the parameter changes it causes, then loads their derivatives into
// the right-hand side. The caller must have cleared that side. Returns 0 if either step fails.
int dcGet_dRHS_dVariableAnalytically(ceh_id *variable)
{
    std::vector<SensParameterChange> changes;
    if (!sensParameterChanges(variable, 0x8245, changes))
        return 0;
    return sensLoadParameterChanges(changes, 0x8245) == 0;
}

// Forms (r(v + h) - r(v)) / h in state->rhs by loading twice at the same solution. Because the
// unknowns stay fixed, this is the partial derivative with respect to the variable alone.
int dcGet_dRHS_dVariableFiniteDifferences(ceh_id *variable)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    int n = data->NumUnknowns;
    double value = 0.0;
    if (!read_real(variable, &value)) {
        PrintErrorMessages(5, kPlace, "    Cannot find sensitivities with respect to %s--it is not real-valued.\n",
                           name_of(variable).c_str());
        return 0;
    }
    double minimum = data->MinEpsilon > 0.0 ? data->MinEpsilon : 9.4e-13;
    // The step is relative to the value: 1000 gives h = 9.4e-5 and zero gives 9.4e-8. A value of
    // 1e-6 would give 9.4e-14, which is raised to the minimum, 9.4e-13 when MinEpsilon is not set.
    double h = std::max(value != 0.0 ? 9.4e-8 * std::fabs(value) : 9.4e-8, minimum);
    // Every failure after the first change goes through here, so the original value is put back
    // and the models refreshed before giving up.
    auto cannot = [&] {
        PrintErrorMessages(5, kPlace, "    Cannot find sensitivities with respect to %s.\n", name_of(variable).c_str());
        alter_real(variable, value);
        reinitialise_queued_models();
        return 0;
    };
    if (!alter_real(variable, value + h))
        return cannot();
    reinitialise_queued_models();
    dcClearRHS();
    dcLoad(0.0, 0);
    // Negating now lets the second load do the subtraction in place, without a second vector.
    for (int i = 1; i <= n; ++i)
        state->rhs[i] = -state->rhs[i];
    // Restoring the value serves twice: the second load needs the unperturbed circuit, and the
    // variable must leave this function unchanged.
    if (!alter_real(variable, value))
        return cannot();
    reinitialise_queued_models();
    // The loads add r(v) to -r(v + h).
    dcLoad(0.0, 0);
    // The sum is r(v) - r(v + h), hence the minus sign. With r(v) = 2 and r(v + h) = 2.5 it holds
    // -0.5, which becomes 0.5 / h.
    for (int i = 1; i <= n; ++i)
        state->rhs[i] *= -1.0 / h;
    state->rhs[0] = 0.0;
    return 1;
}

int dcDerivativeOfSolution(ceh_id *variable, int useFiniteDiff, double *derivative)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    // Cleared before any return, so a frequency variable yields valid zeros and no values survive
    // from the previous variable.
    std::fill(derivative, derivative + data->NumUnknowns + 1, 0.0);
    // The DC solution does not depend on frequency.
    if (is_builtin(variable, "freq"))
        return 1;
    // Temperature goes to finite differences even when the caller did not ask for them, as does a
    // variable that sensLoadsAnalytically declines.
    bool analytic = !useFiniteDiff && !is_temperature(variable) && sensLoadsAnalytically(variable, nullptr, nullptr);
    dcClearRHS();
    int loaded = analytic ? dcGet_dRHS_dVariableAnalytically(variable)
                          : dcGet_dRHS_dVariableFiniteDifferences(variable);
    if (!loaded || data->ErrorLevel > 3)
        return 0;
    // Relies on the factors left by dcFactorAtSolution; only the right-hand side differs from one
    // variable to the next.
    spSolve(data->Matrix, state->rhs, derivative);
    // Entry 0 is the reference node, whose voltage is fixed, so its derivative is zero.
    derivative[0] = 0.0;
    return 1;
}

namespace {

// Visits the voltages and currents asked of variable v, the voltage slot
// first: each quantity's id, its unknown with the sign that turns the unknown
// into the quantity, and its result cell. A slot without results is passed over.
template <class Visit>
void visit_results(const ceh_sensitivity_descriptor *request, int v, int voltageSlot, int currentSlot,
                   double *voltageResults, double *currentResults, Visit visit)
{
    for (auto [slot, results] : {std::pair{voltageSlot, voltageResults}, std::pair{currentSlot, currentResults}}) {
        const ceh_request_slot &quantities = request->solution.slots[slot];
        if (!results)
            continue;
        for (int k = 0; k < quantities.count; ++k) {
            double sign = 1.0;
            int unknown = sensUnknownOf(quantities.ids[k], &sign);
            // Results are stored variable by variable, the order in which dcDefineSensitivityNames
            // lists the names; the two must change together.
            visit(quantities.ids[k], unknown, sign, results[v * quantities.count + k]);
        }
    }
}

} // namespace

int dcDoDerivatives(DcAnalysisData *dc, int count, ceh_id **variables, int voltageSlot, int currentSlot,
                    double *voltageResults, double *currentResults)
{
    CircuitData *data = gCircuit;
    const ceh_sensitivity_descriptor *request = dc->Sensitivity;
    // One entry more than the unknowns, because they are numbered from 1 and entry 0 stands for
    // the reference. The vector is reused for every variable.
    std::vector<double> derivative(data->NumUnknowns + 1, 0.0);
    for (int v = 0; v < count; ++v) {
        int filled = dcDerivativeOfSolution(variables[v], dc->UseFiniteDiff, derivative.data());
        if (data->ErrorLevel > 3)
            return 0;
        // A variable that fails without a serious error is skipped with its cells left as they
        // were, and the remaining variables are still computed.
        if (!filled)
            continue;
        visit_results(request, v, voltageSlot, currentSlot, voltageResults, currentResults,
                      [&](const ceh_id &, int unknown, double sign, double &result) {
                          result = sign * derivative[unknown];
                      });
    }
    return 1;
}

// Scales the derivatives in place to (p / x) dx/dp, so it must run exactly once after
// dcDoDerivatives has filled the same arrays.
void dcConvertDerivativesToSensitivities(DcAnalysisData *dc, int count, ceh_id **variables, int voltageSlot,
                                         int currentSlot, double *voltageResults, double *currentResults)
{
    CircuitData *data = gCircuit;
    const ceh_sensitivity_descriptor *request = dc->Sensitivity;
    for (int v = 0; v < count; ++v) {
        double p = 0.0;
        if (!read_real(variables[v], &p))
            continue;
        visit_results(request, v, voltageSlot, currentSlot, voltageResults, currentResults,
                      [&](const ceh_id &id, int unknown, double sign, double &result) {
                          double value = sign * data->Solution[unknown];
                          if (std::fabs(value) > 1e-30) {
                              // For example, p = 1000, a quantity of 5 and a derivative of 0.002
                              // give 0.002 * 200 = 0.4, the relative change per relative change of
                              // the variable.
                              result *= p / value;
                              return;
                          }
                          // The ratio has no meaning for a quantity of practically zero, so a huge
                          // but finite number marks the cell and a warning names the quantity.
                          result = 1e300;
                          sensWarnZeroQuantity(id, unknown, nullptr);
                      });
    }
}

void dcDoSensitivity(Analysis *analysis, ceh_sensitivity_descriptor *request, void **)
{
    auto *dc = static_cast<DcAnalysisData *>(analysis->private_record);
    // A null request selects the record's own. One passed in must match the dimensions for which
    // dcSetUpSensitivityRequest sized dc->Results, as the arrays are not reallocated here.
    if (!request)
        request = dc->Sensitivity;
    if (!dcSensitivityAnalysisIsRequired(request))
        return;
    // The results belong to the operating point: its Jacobian, factored once,
    // serves every variable (their loads leave the matrix alone).
    if (!dcFactorAtSolution())
        return;
    // The helpers read the request from the record, so it is swapped in for the calculation and
    // put back at the end.
    ceh_sensitivity_descriptor *saved = dc->Sensitivity;
    dc->Sensitivity = request;
    const ceh_request_list &derivatives = request->lists[kDerivativeList];
    const ceh_request_list &sensitivities = request->lists[kSensitivityList];
    if (derivatives.count > 0)
        dcDoDerivatives(dc, derivatives.count, derivatives.ids, 5, 6, dc->Results[result_array_of(5)],
                        dc->Results[result_array_of(6)]);
    // The conversion runs only if dcDoDerivatives reports success, so an aborted set of
    // derivatives is not scaled.
    if (sensitivities.count > 0 &&
        dcDoDerivatives(dc, sensitivities.count, sensitivities.ids, 11, 12, dc->Results[result_array_of(11)],
                        dc->Results[result_array_of(12)]))
        dcConvertDerivativesToSensitivities(dc, sensitivities.count, sensitivities.ids, 11, 12,
                                            dc->Results[result_array_of(11)], dc->Results[result_array_of(12)]);
    dc->Sensitivity = saved;
}

int dcDefineSensitivityNames(const DcAnalysisData *dc)
{
    const ceh_sensitivity_descriptor *request = dc->Sensitivity;
    if (!dcSensitivityAnalysisIsRequired(request))
        return 1;
    for (int slot : kSlots) {
        const ceh_request_list &variables = request->lists[slot < 11 ? kDerivativeList : kSensitivityList];
        const ceh_request_slot &quantities = request->solution.slots[slot];
        // The same test as in the setup, so names are defined just for the slots that received a
        // result array.
        if (variables.count * quantities.count <= 0)
            continue;
        // Variable by variable, the quantities in request order: the quantity's
        // unknown name, the variable's full name, then the suffix.
        const char *suffix = slot < 11 ? ".deriv" : ".sens";
        std::vector<std::string> names;
        for (int v = 0; v < variables.count; ++v)
            for (int k = 0; k < quantities.count; ++k) {
                double sign = 1.0;
                int unknown = sensUnknownOf(quantities.ids[k], &sign);
                names.push_back(sensQuantityName(quantities.ids[k], unknown) + name_of(variables.ids[v]) + suffix);
            }
        // The pointers are collected only once all names are in place, because a growing vector
        // may move its strings and leave earlier pointers dangling.
        std::vector<const char *> pointers;
        for (const std::string &name : names)
            pointers.push_back(name.c_str());
        if (out_define_solution(slot, 0, static_cast<int>(pointers.size()), 9, pointers.data(), nullptr, 0, 1, 0,
                                nullptr) > 3)
            return 0;
    }
    return 1;
}
