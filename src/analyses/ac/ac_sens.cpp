// Derivatives of small-signal results with respect to circuit variables and
// parameters, their normalised form (sensitivities), and group delays (the
// derivative with respect to frequency). AC differentiates node voltages and
// branch currents; S_Param the S-, Y- and Z-parameters, including the change
// of the port reference impedances.
//
// The derivative of the solution comes from the factored nominal matrix:
// A dx/dp = -(dA/dp) x, whose right-hand side the device kinds add through
// their dI_dParam entries (a netlist variable through the parameters computed
// from it). In a nonlinear circuit a variable that moves the operating point
// also changes the small-signal stamps: the nonlinear kinds add that term
// through dI_dOpPoint from dV_DC/dx, formed once per DC solution. Variables
// no entry can differentiate (model parameters, temp, freq, port parameters)
// go by finite differences.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "admin/reinit.h"
#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "analyses/ac/netparam.h"
#include "analyses/sweep_variables.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

using Cx = std::complex<double>;
using Column = std::vector<Cx>;

constexpr double kTwoPi = 6.283185307179586;
// Relative finite-difference step: about the square root of the double
// precision, so that truncation and rounding errors balance.
constexpr double kRelativeStep = 9.4e-8;
constexpr int kAcClassWord = 0x8360;

const ceh_request_list &derivative_variables(const ceh_sensitivity_descriptor *d) { return d->lists[1]; }
const ceh_request_list &sensitivity_variables(const ceh_sensitivity_descriptor *d) { return d->lists[0]; }
const ceh_request_slot &slot_of(const ceh_sensitivity_descriptor *d, int slot) { return d->solution.slots[slot]; }

std::string variable_name(const ceh_id *id)
{
    const CircuitVariableServices *services = circuit_variable_services();
    char buffer[1024] = "";
    if (services && services->format_name && services->format_name(id, buffer, sizeof buffer))
        return buffer;
    return id->name ? id->name : "?";
}

// A variable's value for differencing. A complex value (a reference
// impedance) is differentiated along its real part; its imaginary part is
// kept in `imaginary`.
bool read_real(const ceh_id *id, double *x, double *imaginary = nullptr)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    if (!services || !services->get_value || !services->get_value(id, &value))
        return false;
    bool ok = value.ndims == 0 &&
              (value.type == SYM_REAL || value.type == SYM_INTEGER || (imaginary && value.type == SYM_COMPLEX));
    if (ok) {
        *x = value.type == SYM_REAL ? value.value.r : value.type == SYM_INTEGER ? value.value.i : value.value.c[0];
        if (imaginary)
            *imaginary = value.type == SYM_COMPLEX ? value.value.c[1] : 0.0;
    }
    sym_clear_constant(&value);
    return ok;
}

bool alter_real(const ceh_id *id, double x, double imaginary = 0.0)
{
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    if (imaginary != 0.0) {
        value.type = SYM_COMPLEX;
        value.value.c[0] = x;
        value.value.c[1] = imaginary;
    } else {
        value.type = SYM_REAL;
        value.value.r = x;
    }
    return services && services->alter && services->alter(id, &value) != 0;
}

bool same_entry(const ceh_id *a, const ceh_id *b) { return a && b && a->entry && a->entry == b->entry; }

// Stands for frequency when the circuit has no variable freq: a derivative by
// frequency then only moves the omega of the load.
const ceh_id kNoFrequencyVariable{};

const ceh_id *frequency_id()
{
    const CircuitVariableServices *services = circuit_variable_services();
    return services && services->builtin ? services->builtin("freq") : nullptr;
}

bool is_frequency(const ceh_id *id) { return id == &kNoFrequencyVariable || same_entry(id, frequency_id()); }

const ceh_id *frequency_variable()
{
    const ceh_id *id = frequency_id();
    return id ? id : &kNoFrequencyVariable;
}

bool is_temperature(const ceh_id *id) { return gCircuit && same_entry(id, gCircuit->TempId); }

Cx at(const ComplexPair *v, int k) { return k > 0 ? Cx(v[k].re, v[k].im) : 0.0; }
Cx at(const Column &v, int k) { return k > 0 ? v[k] : 0.0; }

// The analysis table of the instance that owns a device parameter, unless the
// instance is a port: a port's parameters also set the reference impedance,
// which the S-parameters see apart from the circuit.
const CktDevDescriptor *parameter_kind_table(const AcAnalysisData *ac, const ceh_id *id)
{
    if (!id->owner)
        return nullptr;
    // A model parameter belongs to no port instance.
    if (id->kind == CEH_MODEL_PARAMETER)
        return kind_entries(static_cast<const ModelKnot *>(id->owner));
    if (id->kind != CEH_DEVICE_PARAMETER)
        return nullptr;
    auto *instance = static_cast<InstKnot *>(id->owner);
    for (const AcPortView &port : ac->ports)
        if (port.name && instance->path && std::strcmp(port.name, instance->path) == 0)
            return nullptr;
    return kind_entries(instance->model);
}

bool acts_on_operating_point(const ceh_id *id)
{
    return id != &kNoFrequencyVariable && gCircuit && gCircuit->HasNonlinearDevices && ceh_test_flag_dependence(id, 0x10);
}

// Port parameters also set the reference impedance, which the S-parameters
// see apart from the circuit: they go by finite differences.
bool not_a_port(const ceh_id *parameter, const void *context)
{
    return parameter_kind_table(static_cast<const AcAnalysisData *>(context), parameter) != nullptr;
}

bool is_nonlinear_kind(const ModelKnot *anchor) { return (anchor->class_flags & 0xF000) == kClassNonlinear; }

// Every nonlinear kind the circuit uses can add the shift of its
// small-signal stamps with the operating point.
bool op_point_entries_complete()
{
    return each_present_kind([](ModelKnot *anchor, const CktDevDescriptor *entries) {
               return is_nonlinear_kind(anchor) && first_instance_of_kind(anchor) &&
                              (!entries || !entries->dI_dOpPoint)
                          ? 1
                          : 0;
           }) == 0;
}

// The position of a variable in the DC derivatives, or -1.
int dc_derivative_index(const AcAnalysisData *ac, const ceh_id *variable)
{
    const auto &dc = ac->dc_derivatives;
    for (size_t k = 0; k < dc.variables.size(); ++k)
        if (dc.variables[k] == variable || ceh_ids_are_equal(dc.variables[k], variable))
            return static_cast<int>(k);
    return -1;
}

bool analytic(const AcAnalysisData *ac, const ceh_id *id)
{
    if (ac->UseFiniteDiff || is_frequency(id) || is_temperature(id) || !sensLoadsAnalytically(id, not_a_port, ac))
        return false;
    if (!acts_on_operating_point(id))
        return true;
    // The shift of the operating point enters through the DC derivative and
    // the nonlinear kinds; without either the perturbed circuit is solved.
    int k = dc_derivative_index(ac, id);
    return k >= 0 && ac->dc_derivatives.valid && ac->dc_derivatives.available[k] && op_point_entries_complete();
}

// Every nonlinear instance adds -(dA/dV_DC)(dV_DC/dx) v for the DC
// derivative in the SensitivityVector; 0 or an error level.
int load_op_point_terms()
{
    CircuitData *c = gCircuit;
    if (int status = call_op_point_shifts(kAcClassWord, is_nonlinear_kind))
        return c->ErrorLevel >= 4 ? c->ErrorLevel : std::max(status, 5);
    return 0;
}

// The solutions of the factored nominal system, one per drive: the loaded
// right-hand side (port -1) or a unit current into a port.
void solve_drive(AcAnalysisData *ac, int port, Column &x)
{
    CircuitData *c = gCircuit;
    int n = c->NumUnknowns;
    std::vector<ComplexPair> solution(n + 1);
    if (port >= 0)
        TurnOnInputPort(ac->ports[port], c->ComplexWork);
    spSolve(c->Matrix, reinterpret_cast<double *>(c->ComplexWork), reinterpret_cast<double *>(solution.data()));
    if (port >= 0)
        TurnOffInputPort(ac->ports[port], c->ComplexWork);
    x.assign(n + 1, 0.0);
    for (int k = 1; k <= n; ++k)
        x[k] = at(solution.data(), k);
}

// Analytic derivatives: each parameter's kind adds -(dA/dp) (dp/dx) x to the
// cleared complex right-hand side, and in a nonlinear circuit each nonlinear
// kind the shift of its stamps with the operating point, read against the
// nominal solution of each drive.
int analytic_columns(const AcAnalysisData *ac, const ceh_id *variable, const std::vector<Column> &nominal,
                     std::vector<Column> &out)
{
    CircuitData *c = gCircuit;
    int n = c->NumUnknowns;
    std::vector<SensParameterChange> changes;
    if (!sensParameterChanges(variable, kAcClassWord, changes))
        return 5;
    bool op_point = acts_on_operating_point(variable) && LoadDC_Derivative(ac, variable);
    std::vector<ComplexPair> saved_rhs(c->ComplexWork, c->ComplexWork + n + 1);
    std::vector<ComplexPair> saved_x(c->AC_Solution, c->AC_Solution + n + 1);
    std::vector<ComplexPair> dx(n + 1);
    int status = 0;
    for (size_t d = 0; d < nominal.size() && status == 0; ++d) {
        for (int k = 0; k <= n; ++k)
            c->AC_Solution[k] = {nominal[d][k].real(), nominal[d][k].imag()};
        acClearRHS();
        status = sensLoadParameterChanges(changes, kAcClassWord);
        if (status == 0 && op_point)
            status = load_op_point_terms();
        if (status != 0)
            break;
        spSolve(c->Matrix, reinterpret_cast<double *>(c->ComplexWork), reinterpret_cast<double *>(dx.data()));
        out[d].assign(n + 1, 0.0);
        for (int k = 1; k <= n; ++k)
            out[d][k] = at(dx.data(), k);
    }
    std::copy(saved_rhs.begin(), saved_rhs.end(), c->ComplexWork);
    std::copy(saved_x.begin(), saved_x.end(), c->AC_Solution);
    return status;
}

// Moves the circuit to variable = x (and its operating point, when the
// variable acts on it) and loads and factors at `frequency`; 0 or a level.
int load_at(AcAnalysisData *ac, const ceh_id *variable, double x, double imaginary, double frequency)
{
    CircuitData *c = gCircuit;
    if (!alter_real(variable, x, imaginary)) {
        PrintErrorMessages(5, "sensitivity calculation", "    Cannot find sensitivities with respect to %s.\n",
                           variable_name(variable).c_str());
        return 5;
    }
    if (c->ReinitPending)
        ReinitializeDevices(kAcClassWord);
    if (c->ErrorLevel >= 4)
        return c->ErrorLevel;
    if (acts_on_operating_point(variable) &&
        dcFindOpPoint(ac->name.c_str(), 0, nullptr, 0.0, nullptr) > 3)
        return std::max(c->ErrorLevel, 5);
    AcOmegaScope scope(c, kTwoPi * frequency);
    return acLoadAndFactor(nullptr);
}

// Puts a saved operating point back exactly, where a new DC solve would differ
// in its last digits, and lets every kind take its operating quantities
// from it again.
void restore_operating_point(const std::vector<double> &saved)
{
    CircuitData *c = gCircuit;
    std::copy(saved.begin(), saved.end(), c->Solution);
    device_failure_level(call_op_point(), "OpPoint");
    c->DC_SolutionValid = 1;
}

// The port reference impedances as the port list reads them now.
std::vector<Cx> reference_impedances()
{
    std::vector<Cx> z;
    for (const AcPortView &port : ac_port_list())
        z.push_back(port.z);
    return z;
}

// Finite differences: one perturbed factorisation serves every drive. The
// nominal matrix is loaded and factored again before returning, so that
// later solves of the point use it. dz receives the port impedance
// derivatives when asked.
int finite_difference_columns(AcAnalysisData *ac, const ceh_id *variable, double frequency,
                              const std::vector<int> &drives, const std::vector<Column> &nominal,
                              std::vector<Column> &out, std::vector<Cx> *dz)
{
    CircuitData *c = gCircuit;
    bool by_frequency = is_frequency(variable);
    // The circuit variable is altered when it exists; for frequency the
    // point's own frequency is the nominal value (a fixed Freq parameter may
    // differ from the variable).
    bool alter_variable = variable != &kNoFrequencyVariable;
    double x = 0.0, imaginary = 0.0;
    if (alter_variable && !read_real(variable, &x, &imaginary)) {
        PrintErrorMessages(5, "sensitivity calculation",
                           "    Cannot find sensitivities with respect to %s--it is not real-valued.\n",
                           variable_name(variable).c_str());
        return 5;
    }
    double base = by_frequency ? frequency : x;
    double h = by_frequency && !ac->is_ac ? std::fabs(base) * ac->GroupDelayAperture / 100.0
                                          : (base != 0.0 ? kRelativeStep * std::fabs(base) : kRelativeStep);
    h = std::max(h, c->MinEpsilon);
    double perturbed_frequency = by_frequency ? frequency + h : frequency;
    std::vector<Cx> z0 = dz ? reference_impedances() : std::vector<Cx>();
    bool moves_bias = alter_variable && acts_on_operating_point(variable) && c->Solution;
    std::vector<double> bias;
    if (moves_bias)
        bias.assign(c->Solution, c->Solution + c->NumUnknowns + 1);
    int status;
    if (alter_variable) {
        status = load_at(ac, variable, x + h, imaginary, perturbed_frequency);
    } else {
        AcOmegaScope scope(c, kTwoPi * perturbed_frequency);
        status = acLoadAndFactor(nullptr);
    }
    if (status == 0) {
        if (dz) {
            std::vector<Cx> z1 = reference_impedances();
            dz->assign(z0.size(), 0.0);
            for (size_t k = 0; k < z0.size() && k < z1.size(); ++k)
                (*dz)[k] = (z1[k] - z0[k]) / h;
        }
        AcOmegaScope scope(c, kTwoPi * perturbed_frequency);
        Column perturbed;
        for (size_t d = 0; d < drives.size(); ++d) {
            solve_drive(ac, drives[d], perturbed);
            out[d].assign(perturbed.size(), 0.0);
            for (size_t k = 1; k < perturbed.size(); ++k)
                out[d][k] = (perturbed[k] - nominal[d][k]) / h;
        }
    }
    // Back to the nominal circuit, whatever happened above.
    int restored = 0;
    if (alter_variable && !alter_real(variable, x, imaginary) && !alter_real(variable, x, imaginary)) {
        PrintErrorMessages(5, "sensitivity calculation", "    Cannot find sensitivities with respect to %s.\n",
                           variable_name(variable).c_str());
        restored = 5;
    }
    if (c->ReinitPending)
        ReinitializeDevices(kAcClassWord);
    if (moves_bias)
        restore_operating_point(bias);
    {
        AcOmegaScope scope(c, kTwoPi * frequency);
        int factored = acLoadAndFactor(nullptr);
        restored = std::max(restored, factored);
    }
    return std::max(status, restored);
}

// Derivative columns of every drive; dz as in finite_difference_columns
// (zero for an analytic variable, which cannot move a port).
int derivative_columns(AcAnalysisData *ac, const ceh_id *variable, double frequency, const std::vector<int> &drives,
                       const std::vector<Column> &nominal, std::vector<Column> &out, std::vector<Cx> *dz)
{
    out.assign(drives.size(), Column());
    int status;
    if (analytic(ac, variable)) {
        if (dz)
            dz->assign(ac->ports.size(), 0.0);
        AcOmegaScope scope(gCircuit, kTwoPi * frequency);
        status = analytic_columns(ac, variable, nominal, out);
    } else {
        status = finite_difference_columns(ac, variable, frequency, drives, nominal, out, dz);
    }
    for (Column &column : out)
        if (!column.empty())
            column[0] = 0.0;
    return status;
}

// x dQ/dx / Q, or 1e300 with a warning when Q is zero.
Cx normalised(Cx derivative, Cx value, double x, const char *kind, const std::string &name)
{
    if (std::fabs(value.real()) + std::fabs(value.imag()) <= 1e-30) {
        PrintErrorMessages(3, "sensitivity calculation",
                           "    %s `%s' has zero value.\n    Its sensitivity cannot be calculated.\n", kind,
                           name.c_str());
        return Cx(1e300, 1e300);
    }
    return x * derivative / value;
}

double group_delay(Cx derivative, Cx value, double threshold)
{
    if (std::fabs(value.real()) <= threshold && std::fabs(value.imag()) <= threshold)
        return 0.0;
    return -std::imag(derivative / value) / kTwoPi;
}

bool has_ids(const ceh_sensitivity_descriptor *d, int slot) { return slot_of(d, slot).count > 0; }

// The value of a variable for normalising (0 when it has none).
double value_of(const ceh_id *id)
{
    double x = 0.0, imaginary = 0.0;
    return read_real(id, &x, &imaginary) ? x : 0.0;
}

// What the normalisation warning calls a quantity of a request.
const char *quantity_kind(const ceh_id &id, int unknown)
{
    return id.kind == CEH_TERMINAL ? "Current" : unknown <= gCircuit->NumNodes ? "Node voltage" : "Branch current";
}

} // namespace

int acSensitivityAnalysisIsRequired(const ceh_sensitivity_descriptor *request)
{
    if (!request)
        return 0;
    if (derivative_variables(request).count > 0 || sensitivity_variables(request).count > 0)
        return 1;
    for (int slot = 17; slot <= 21; ++slot)
        if (slot_of(request, slot).count > 0)
            return 1;
    return 0;
}

int acSetUpSensitivityRequest(AcAnalysisData *ac, ceh_sensitivity_descriptor *request)
{
    for (auto &results : ac->sens_results)
        results.clear();
    for (auto &results : ac->delay_results)
        results.clear();
    ac->requested = acSensitivityAnalysisIsRequired(request) ? request : nullptr;
    if (!ac->requested)
        return 1;
    int derivatives = derivative_variables(request).count, sensitivities = sensitivity_variables(request).count;
    try {
        for (int slot = 5; slot <= 16; ++slot) {
            int variables = slot <= 10 ? derivatives : sensitivities;
            size_t size = static_cast<size_t>(variables) * slot_of(request, slot).count;
            if (size)
                ac->sens_results[slot].assign(size, 0.0);
        }
        for (int slot = 17; slot <= 21; ++slot)
            if (has_ids(request, slot))
                ac->delay_results[slot].assign(slot_of(request, slot).count, 0.0);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the sensitivity results.\n");
        ac->requested = nullptr;
        return 0;
    }
    return SetUpDC_SensitivityRequest(ac);
}

int SetUpDC_SensitivityRequest(AcAnalysisData *ac)
{
    auto &dc = ac->dc_derivatives;
    dc = AcAnalysisData::DcDerivatives();
    CircuitData *c = gCircuit;
    const ceh_sensitivity_descriptor *d = ac->requested;
    if (!d || !c || !c->HasNonlinearDevices || ac->UseFiniteDiff)
        return 1;
    try {
        // Only variables the kinds can load need the derivative; the others
        // re-solve the operating point at their perturbed value.
        for (const ceh_request_list *list : {&derivative_variables(d), &sensitivity_variables(d)})
            for (int v = 0; v < list->count; ++v) {
                const ceh_id *x = list->ids[v];
                if (ceh_test_flag_dependence(x, 0x10) && !is_temperature(x) && !is_frequency(x) &&
                    sensLoadsAnalytically(x, not_a_port, ac) && dc_derivative_index(ac, x) < 0)
                    dc.variables.push_back(x);
            }
        if (dc.variables.empty())
            return 1;
        // The unknowns the nonlinear devices read: nodes and branch rows they mark.
        for (int k = 1; k <= c->NumUnknowns; ++k)
            if (c->NeedsWaveform && c->NeedsWaveform[k])
                dc.unknowns.push_back(k);
        dc.values.assign(dc.variables.size() * dc.unknowns.size(), 0.0);
        dc.available.assign(dc.variables.size(), 0);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the DC derivatives.\n");
        dc = AcAnalysisData::DcDerivatives();
        return 0;
    }
    return 1;
}

int FetchDC_Derivative(AcAnalysisData *ac, double frequency)
{
    auto &dc = ac->dc_derivatives;
    CircuitData *c = gCircuit;
    if (dc.variables.empty() || !c->Solution)
        return 1;
    int n = c->NumUnknowns;
    if (dc.valid && dc.bias.size() == static_cast<size_t>(n + 1) && std::equal(dc.bias.begin(), dc.bias.end(), c->Solution))
        return 1;
    dc.valid = false;
    dc.bias.assign(c->Solution, c->Solution + n + 1);
    // The real Jacobian of the operating point replaces the small-signal
    // matrix while the derivatives are solved; the point's matrix is put back.
    int status = dcFactorAtSolution() ? 0 : 5;
    std::vector<double> derivative(n + 1, 0.0);
    for (size_t v = 0; status == 0 && v < dc.variables.size(); ++v) {
        dc.available[v] = static_cast<char>(dcDerivativeOfSolution(const_cast<ceh_id *>(dc.variables[v]), 0,
                                                                    derivative.data()));
        if (c->ErrorLevel > 3)
            status = c->ErrorLevel;
        for (size_t k = 0; k < dc.unknowns.size(); ++k)
            dc.values[v * dc.unknowns.size() + k] = derivative[dc.unknowns[k]];
    }
    // Differencing may have moved the devices' operating quantities.
    restore_operating_point(dc.bias);
    AcOmegaScope scope(c, kTwoPi * frequency);
    int factored = acLoadAndFactor(nullptr);
    if (status != 0 || factored > 3)
        return 0;
    dc.valid = true;
    return 1;
}

bool LoadDC_Derivative(const AcAnalysisData *ac, const ceh_id *variable)
{
    const auto &dc = ac->dc_derivatives;
    CircuitData *c = gCircuit;
    int v = dc_derivative_index(ac, variable);
    if (v < 0 || !dc.valid || !dc.available[v] || !c->SensitivityVector)
        return false;
    std::fill(c->SensitivityVector, c->SensitivityVector + c->NumUnknowns + 1, 0.0);
    for (size_t k = 0; k < dc.unknowns.size(); ++k)
        c->SensitivityVector[dc.unknowns[k]] = dc.values[v * dc.unknowns.size() + k];
    return true;
}

namespace {

// The DC derivatives fetched for the frequency, then the nominal solution
// there of each drive (-1: the circuit's own sources). False when the DC
// derivatives cannot be had.
bool solve_nominal(AcAnalysisData *ac, double frequency, const std::vector<int> &drives,
                   std::vector<Column> &solutions)
{
    if (!FetchDC_Derivative(ac, frequency))
        return false;
    AcOmegaScope scope(gCircuit, kTwoPi * frequency);
    solutions.assign(drives.size(), Column());
    for (size_t k = 0; k < drives.size(); ++k)
        solve_drive(ac, drives[k], solutions[k]);
    return true;
}

} // namespace

int acSensitivity(AcAnalysisData *ac, const ceh_id *variable, int port, double frequency, Column &derivative)
{
    std::vector<Column> nominal, out;
    if (!solve_nominal(ac, frequency, {port}, nominal))
        return 5;
    int status = derivative_columns(ac, variable, frequency, {port}, nominal, out, nullptr);
    if (status == 0)
        derivative = out[0];
    return status;
}

int acDoSensitivity(AcAnalysisData *ac, double frequency)
{
    const ceh_sensitivity_descriptor *d = ac->requested;
    if (!d)
        return 0;
    std::vector<Column> nominal, out;
    if (!solve_nominal(ac, frequency, {-1}, nominal))
        return 5;
    // One variable's voltages or currents into a slot: the derivative, or normalised.
    auto fill = [&](int slot, int v, const ceh_id *variable, bool normalise) {
        const ceh_request_slot &ids = slot_of(d, slot);
        double x = normalise ? value_of(variable) : 0.0;
        for (int i = 0; i < ids.count; ++i) {
            double sign = 1.0;
            int unknown = sensUnknownOf(ids.ids[i], &sign);
            if (!unknown)
                continue;
            Cx dq = sign * at(out[0], unknown), q = sign * at(nominal[0], unknown);
            ac->sens_results[slot][static_cast<size_t>(v) * ids.count + i] =
                normalise ? normalised(dq, q, x, quantity_kind(ids.ids[i], unknown),
                                       sensQuantityName(ids.ids[i], unknown))
                          : dq;
        }
    };
    const ceh_request_list *lists[2] = {&derivative_variables(d), &sensitivity_variables(d)};
    for (int which = 0; which < 2; ++which) {
        int first = which == 0 ? 5 : 11;
        if (!has_ids(d, first) && !has_ids(d, first + 1))
            continue;
        for (int v = 0; v < lists[which]->count; ++v) {
            int status = derivative_columns(ac, lists[which]->ids[v], frequency, {-1}, nominal, out, nullptr);
            if (status > 3)
                return status;
            if (status != 0)
                continue;
            fill(first, v, lists[which]->ids[v], which == 1);
            fill(first + 1, v, lists[which]->ids[v], which == 1);
        }
    }
    if (has_ids(d, 17) || has_ids(d, 18)) {
        int status = derivative_columns(ac, frequency_variable(), frequency, {-1}, nominal, out, nullptr);
        if (status > 3)
            return status;
        // Voltages (17) and currents (18) alike: -d(phase)/d(omega), 0 for a zero quantity.
        for (int slot = 17; status == 0 && slot <= 18; ++slot) {
            const ceh_request_slot &ids = slot_of(d, slot);
            for (int i = 0; i < ids.count; ++i) {
                double sign = 1.0;
                int unknown = sensUnknownOf(ids.ids[i], &sign);
                if (!unknown)
                    continue;
                Cx q = sign * at(nominal[0], unknown);
                ac->delay_results[slot][i] = q == 0.0 ? 0.0 : group_delay(sign * at(out[0], unknown), q, 0.0);
            }
        }
    }
    return 0;
}

namespace {

// Position of a port number in the analysis's port list, or -1.
int port_position(const AcAnalysisData *ac, int number)
{
    for (int k = 0; k < ac->port_count; ++k)
        if (ac->ports[k].number == number)
            return k;
    return -1;
}

// The S-parameter derivative of the response at port k to the drive at d:
// S_kd = 2 V_k W_k W_d - delta_kd Z_d*/Z_d differentiated, the reference
// impedances moving with dz.
Cx s_derivative(const AcAnalysisData *ac, int d, int k, Cx V, Cx dV, const std::vector<Cx> &dz)
{
    Cx zd = ac->ports[d].z, zk = ac->ports[k].z;
    Cx Wd = port_power_wave_factor(zd), Wk = port_power_wave_factor(zk);
    Cx dzd = d < static_cast<int>(dz.size()) ? dz[d] : 0.0, dzk = k < static_cast<int>(dz.size()) ? dz[k] : 0.0;
    auto relative_dW = [](Cx z, Cx dzv) { return dzv.real() / (2.0 * z.real()) - dzv / z; };
    Cx result = 2.0 * dV * Wk * Wd;
    if (dzd != 0.0 || dzk != 0.0)
        result += 2.0 * V * Wk * Wd * (relative_dW(zk, dzk) + relative_dW(zd, dzd));
    if (k == d && zd.imag() != 0.0)
        result -= (std::conj(dzd) * zd - std::conj(zd) * dzd) / (zd * zd);
    return result;
}

// The derivative matrices of one variable: dS and the augmented-Z derivative,
// both drive-major; undriven columns stay zero.
struct PortDerivatives {
    std::vector<Cx> dS, dZaug, dz;
};

struct NominalPorts {
    std::vector<int> drives;       // port indices driven
    std::vector<Column> solutions; // per drive
    std::vector<Cx> Y, Z;          // nominal Y and Z (when asked)
    int y_status = 0, z_status = 0;
};

// Under frequency conversion an entry is reported conjugated when the port
// it is read at (the driven port on the diagonal) carries the lower sideband:
// the port's first non-ground node has a negative planned frequency.
bool conjugated_entry(const AcAnalysisData *ac, int d, int k)
{
    const FreqPlan *plan = ac_frequency_conversion() && gCircuit ? gCircuit->CurrentFreqPlan : nullptr;
    const AcPortView &port = ac->ports[k == d ? d : k];
    int node = port.positive ? port.positive : port.negative;
    return plan && node && ffpGetFreqAtNode(node, plan) < 0;
}

int port_derivatives(AcAnalysisData *ac, const ceh_id *variable, double frequency, const NominalPorts &nominal,
                     PortDerivatives &result)
{
    int P = ac->port_count;
    std::vector<Column> out;
    int status = derivative_columns(ac, variable, frequency, nominal.drives, nominal.solutions, out, &result.dz);
    if (status != 0)
        return status;
    result.dS.assign(static_cast<size_t>(P) * P, 0.0);
    result.dZaug.assign(static_cast<size_t>(P) * P, 0.0);
    for (size_t i = 0; i < nominal.drives.size(); ++i) {
        int d = nominal.drives[i];
        for (int k = 0; k < P; ++k) {
            const AcPortView &port = ac->ports[k];
            Cx V = at(nominal.solutions[i], port.positive) - at(nominal.solutions[i], port.negative);
            Cx dV = at(out[i], port.positive) - at(out[i], port.negative);
            result.dZaug[d * P + k] = dV;
            Cx dS = s_derivative(ac, d, k, V, dV, result.dz);
            // A conjugated entry has the conjugated derivative; by frequency
            // its sideband also runs the other way, which negates the slope.
            if (conjugated_entry(ac, d, k))
                dS = is_frequency(variable) ? -std::conj(dS) : std::conj(dS);
            result.dS[d * P + k] = dS;
        }
    }
    return 0;
}

// dY or dZ from the augmented-Z derivative; the status of the conversion.
int converted_derivative(const AcAnalysisData *ac, const NominalPorts &nominal, const PortDerivatives &pd, bool toY,
                         std::vector<Cx> &out)
{
    int P = ac->port_count;
    out.assign(static_cast<size_t>(P) * P, 0.0);
    auto *zref = reinterpret_cast<const double *>(ac->zref.data());
    auto *zaug = reinterpret_cast<const double *>(ac->augmented_z.data());
    auto *dzaug = reinterpret_cast<const double *>(pd.dZaug.data());
    bool moving = false;
    for (Cx v : pd.dz)
        moving = moving || v != 0.0;
    auto *dz = moving ? reinterpret_cast<const double *>(pd.dz.data()) : nullptr;
    return toY ? ConvertAugmented_dZ_To_dY(reinterpret_cast<double *>(out.data()), P,
                                           reinterpret_cast<const double *>(nominal.Y.data()), zaug, dzaug, zref, dz)
               : ConvertAugmented_dZ_To_dZ(reinterpret_cast<double *>(out.data()), P,
                                           reinterpret_cast<const double *>(nominal.Z.data()), zaug, dzaug, zref, dz);
}

const char kLetters[] = {'S', 'Y', 'Z'};

// The entry of a drive-major matrix that a port-pair id names (row port,
// column port), and whether it exists.
bool pair_entry(const AcAnalysisData *ac, const ceh_id &pair, const std::vector<Cx> &matrix, Cx *value)
{
    int row = port_position(ac, pair.indices[0]), column = port_position(ac, pair.indices[1]);
    if (row < 0 || column < 0 || matrix.empty())
        return false;
    *value = matrix[static_cast<size_t>(column) * ac->port_count + row];
    return true;
}

std::string pair_name(char letter, const AcAnalysisData *ac, const ceh_id &pair)
{
    char text[64];
    std::snprintf(text, sizeof text, "%c[%d,%d]", letter, port_position(ac, pair.indices[0]),
                  port_position(ac, pair.indices[1]));
    return text;
}

// Copies (and normalises) the asked pairs of one variable's matrix.
void copy_pairs(AcAnalysisData *ac, int slot, int v, int letter, const std::vector<Cx> &derivative,
                const std::vector<Cx> &nominal, const ceh_id *variable, bool normalise)
{
    const ceh_request_slot &ids = slot_of(ac->requested, slot);
    double x = normalise ? value_of(variable) : 0.0;
    for (int i = 0; i < ids.count; ++i) {
        Cx dq = 0.0, q = 0.0;
        if (!pair_entry(ac, ids.ids[i], derivative, &dq))
            continue;
        pair_entry(ac, ids.ids[i], nominal, &q);
        char kind[16];
        std::snprintf(kind, sizeof kind, "%c-parameter", kLetters[letter]);
        ac->sens_results[slot][static_cast<size_t>(v) * ids.count + i] =
            normalise ? normalised(dq, q, x, kind, pair_name(kLetters[letter], ac, ids.ids[i])) : dq;
    }
}

void report_conversion(int status, char letter)
{
    if (status == kNetparamNoMemory) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the %c-parameter derivatives.\n", letter);
    } else if (status != kNetparamOk) {
        char where[48];
        std::snprintf(where, sizeof where, "%c-parameter sensitivity calculation", letter);
        PrintErrorMessages(5, where, "    The %c-matrix %s.", letter,
                           status == kNetparamSingular ? "does not exist" : "is ill-conditioned or does not exist");
    }
}

// The asked S, Y and Z slots of one variable (first slot of the group: 7 for
// derivatives, 13 for sensitivities, 19 for frequency).
int fill_port_slots(AcAnalysisData *ac, int first, int v, const ceh_id *variable, const NominalPorts &nominal,
                    const PortDerivatives &pd)
{
    bool delay = first == 19, normalise = first == 13;
    for (int letter = 0; letter < 3; ++letter) {
        int slot = first + letter;
        if (!has_ids(ac->requested, slot))
            continue;
        std::vector<Cx> derivative;
        const std::vector<Cx> *value = &ac->S;
        if (letter == 0) {
            derivative = pd.dS;
        } else {
            int nominal_status = letter == 1 ? nominal.y_status : nominal.z_status;
            if (nominal_status != kNetparamOk) {
                report_conversion(nominal_status, kLetters[letter]);
                continue;
            }
            int status = converted_derivative(ac, nominal, pd, letter == 1, derivative);
            if (status != kNetparamOk) {
                report_conversion(status, kLetters[letter]);
                if (status == kNetparamNoMemory)
                    return 9;
                continue;
            }
            value = letter == 1 ? &nominal.Y : &nominal.Z;
        }
        if (!delay) {
            copy_pairs(ac, slot, v, letter, derivative, *value, variable, normalise);
            continue;
        }
        const ceh_request_slot &ids = slot_of(ac->requested, slot);
        for (int i = 0; i < ids.count; ++i) {
            Cx dm = 0.0, m = 0.0;
            if (pair_entry(ac, ids.ids[i], derivative, &dm) && pair_entry(ac, ids.ids[i], *value, &m))
                ac->delay_results[slot][i] = group_delay(dm, m, kNetparamConditionThreshold);
        }
    }
    return 0;
}

// Nominal Y or Z for the conversions: the point's own when it formed them.
int nominal_matrix(const AcAnalysisData *ac, bool toY, std::vector<Cx> &out)
{
    int P = ac->port_count;
    const std::vector<Cx> &own = toY ? ac->Y : ac->Z;
    if (toY ? ac->CalcY : ac->CalcZ) {
        out = own;
        return kNetparamOk;
    }
    out.assign(static_cast<size_t>(P) * P, 0.0);
    auto *zref = reinterpret_cast<const double *>(ac->zref.data());
    auto *zaug = reinterpret_cast<const double *>(ac->augmented_z.data());
    return toY ? ConvertAugmentedZ_ToY(P, zref, zaug, reinterpret_cast<double *>(out.data()))
               : ConvertAugmentedZ_ToZ(P, zref, zaug, reinterpret_cast<double *>(out.data()));
}

} // namespace

int spDoSensitivity(AcAnalysisData *ac, double frequency)
{
    const ceh_sensitivity_descriptor *d = ac->requested;
    if (!d)
        return 0;
    NominalPorts nominal;
    for (int k = 0; k < ac->port_count; ++k)
        if (ac->drive_mode[k])
            nominal.drives.push_back(k);
    if (!solve_nominal(ac, frequency, nominal.drives, nominal.solutions))
        return 5;
    bool wantY = has_ids(d, 8) || has_ids(d, 14) || has_ids(d, 20);
    bool wantZ = has_ids(d, 9) || has_ids(d, 15) || has_ids(d, 21);
    if (wantY)
        nominal.y_status = nominal_matrix(ac, true, nominal.Y);
    if (wantZ)
        nominal.z_status = nominal_matrix(ac, false, nominal.Z);
    if (nominal.y_status == kNetparamNoMemory || nominal.z_status == kNetparamNoMemory) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the port-parameter derivatives.\n");
        return 9;
    }
    const ceh_request_list *lists[2] = {&derivative_variables(d), &sensitivity_variables(d)};
    for (int which = 0; which < 2; ++which) {
        int first = which == 0 ? 7 : 13;
        if (!has_ids(d, first) && !has_ids(d, first + 1) && !has_ids(d, first + 2))
            continue;
        for (int v = 0; v < lists[which]->count; ++v) {
            PortDerivatives pd;
            int status = port_derivatives(ac, lists[which]->ids[v], frequency, nominal, pd);
            if (status > 3)
                return status;
            if (status == 0 && (status = fill_port_slots(ac, first, v, lists[which]->ids[v], nominal, pd)) > 3)
                return status;
        }
    }
    if (has_ids(d, 19) || has_ids(d, 20) || has_ids(d, 21)) {
        PortDerivatives pd;
        int status = port_derivatives(ac, frequency_variable(), frequency, nominal, pd);
        if (status > 3)
            return status;
        if (status == 0 && (status = fill_port_slots(ac, 19, 0, nullptr, nominal, pd)) > 3)
            return status;
    }
    return 0;
}

void ac_sensitivity_slots(AcAnalysisData *ac, void **solution)
{
    if (!ac->requested)
        return;
    for (int slot = 5; slot <= 16; ++slot)
        if (!ac->sens_results[slot].empty())
            solution[slot] = ac->sens_results[slot].data();
    for (int slot = 17; slot <= 21; ++slot)
        if (!ac->delay_results[slot].empty())
            solution[slot] = ac->delay_results[slot].data();
}

ceh_sensitivity_descriptor *acGroupDelayRequest(const AcAnalysisData *ac, const ceh_sensitivity_descriptor *caller)
{
    ceh_sensitivity_descriptor *request = ceh_new_sensitivity_descriptor();
    if (!request)
        return nullptr;
    ceh_initialize_sensitivity_descriptor(request);
    // The port pairs of the output, in its order: every port (row) against
    // every driven port (column).
    std::vector<ceh_id> pairs;
    for (int row = 0; row < ac->port_count; ++row)
        for (int column = 0; column < ac->port_count; ++column)
            if (ac->drive_mode[column]) {
                ceh_id pair;
                ceh_set_port_pair_id(&pair, ac->ports[row].number, ac->ports[column].number);
                pairs.push_back(pair);
            }
    const int asked[3] = {ac->CalcS, ac->CalcY, ac->CalcZ};
    for (int letter = 0; letter < 3; ++letter) {
        if (!asked[letter] || pairs.empty())
            continue;
        ceh_solution_descriptor from;
        ceh_initialize_solution_descriptor(&from);
        from.slots[19 + letter] = {static_cast<int>(pairs.size()), pairs.data()};
        if (!ceh_merge_solution_descriptors(&request->solution, &from)) {
            ceh_free_sensitivity_descriptor(request);
            return nullptr;
        }
    }
    if (caller && !ceh_merge_sensitivity_descriptors(request, caller)) {
        ceh_free_sensitivity_descriptor(request);
        return nullptr;
    }
    return request;
}

void acFreeGroupDelayRequest(ceh_sensitivity_descriptor *request) { ceh_free_sensitivity_descriptor(request); }
