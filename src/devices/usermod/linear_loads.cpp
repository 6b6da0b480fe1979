// Set-up and loads of the linear-model kinds: each instance's form and
// unknowns, a coupling device over its members, the DC, AC and
// harmonic-balance stamps (the admittance, or the port equations in S form),
// a line kind on its line records in envelope analysis, the parameter
// sensitivities and the frequency map.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin/device_calls.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "devices/symbolic/env_select.h"
#include "devices/usermod/linear_instance.h"
#include "sparse/block_loads.h"

using namespace devices;
using namespace linear_model;

namespace linear_model {

// The form of every instance, and an S-form instance's port currents. A
// model with a line form takes the S form whenever a transient is queued:
// the transient runs it on its line set, which works on the port branches,
// where the convolution of its admittance (poles on the frequency axis)
// gains energy from step to step. While a transient is queued, a Y-form
// instance with its own transient load takes the unknowns of that load.
int PreSetUpLinearModels(ModelKnot *first)
{
    Analysis *transient = usermod::queued_transient();
    const bool line_sets = transient != nullptr;
    for (ModelKnot *model = first; model; model = model->next)
        for (InstKnot *knot = model->first_instance; knot; knot = knot->next) {
            LinearInstance *u = instance_record(knot);
            if (!u || u->form != kUnset)
                continue;
            const USER_MODEL *m = model_of(u);
            const unsigned flags = m->flags;
            // The run prefers S where the options force S-parameters, and
            // for a line kind in a circuit with an envelope analysis unless
            // EnvUseY_ForTL asks for the admittance form: its port waves
            // then cross the line on wave records held near lossless.
            const bool envelope_line = gCircuit && gCircuit->EnvelopeCreated && m->name && IsThisAnEnvTL(m->name);
            const bool prefers_s =
                gCircuit && (gCircuit->ForceS_Params || (envelope_line && !gCircuit->EnvUseY_ForTL));
            const bool s_form = ((flags & USER_S_PARAMETERS) && !(flags & USER_S_WHEN_ASKED)) ||
                                ((flags & USER_S_WHEN_ASKED) && prefers_s) || (!(flags & USER_STAYS_Y) && prefers_s) ||
                                ((flags & USER_LINE) && !(flags & USER_STAYS_Y) && line_sets);
            u->form = s_form ? kSForm : kYForm;
            // A coupling device's form and equations come from its members.
            if (flags & USER_COUPLED)
                continue;
            if (u->form == kSForm) {
                u->branches.assign(static_cast<size_t>(u->n), 0);
                for (int k = 0; k < u->n; ++k)
                    u->branches[k] = reserve_branch();
            } else if (transient && has_own_transient(u) &&
                       reserve_own_unknowns(u, static_cast<const Tran2Data *>(transient->private_record))) {
                return kRefused;
            }
        }
    return 0;
}

namespace {

// The linear-model instance of the circuit at `path`, or null.
InstKnot *find_linear_instance(const char *path)
{
    if (!gCircuit || !gCircuit->ModelKnots)
        return nullptr;
    for (int k = 0; k < gDeviceCount; ++k) {
        if (!linear_kind_of(gDeviceDescriptor[k]))
            continue;
        for (ModelKnot *model = gCircuit->ModelKnots[k]; model; model = model->next)
            for (InstKnot *knot = model->first_instance; knot; knot = knot->next)
                if (knot->path && std::strcmp(knot->path, path) == 0)
                    return knot;
    }
    return nullptr;
}

// The member named `name` of the coupling instance at `path`: the name as
// it stands, or beside the coupling instance in its hierarchy.
InstKnot *find_member(const std::string &path, const char *name)
{
    if (InstKnot *knot = find_linear_instance(name))
        return knot;
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? nullptr : find_linear_instance((path.substr(0, dot + 1) + name).c_str());
}

// An S-form instance's port branches from the counts PreSetUp reserved to
// the circuit's rows, named "<path>.i<port>", once: a coupling device takes
// its members' rows whether their own set-up came before it or comes after.
void bind_port_branches(LinearInstance *u)
{
    if (u->branches_bound)
        return;
    for (size_t k = 0; k < u->branches.size(); ++k)
        u->branches[k] = bind_branch(u->branches[k], u->name.c_str(), static_cast<int>(k) + 1);
    u->branches_bound = true;
}

// A coupling device takes over its members: their terminals become its
// own, in list order, and the members are no longer loaded themselves.
// 0, or kRefused after the report (level 5; level 3 for an empty list).
int set_up_coupled_device(InstKnot *knot, LinearInstance *u)
{
    const USER_MODEL *m = model_of(u);
    const char *model = m->name ? m->name : "";
    const char *path = u->name.c_str();
    auto report = [&](int level, const char *format, const char *what) {
        if (level >= kLevelError && gCircuit && gCircuit->ErrorLevel < level)
            gCircuit->ErrorLevel = level;
        PrintErrorMessages(level, nullptr, format, model, path, what);
        return kRefused;
    };
    int list = -1;
    for (int i = 0; i < own_count(m) && list < 0; ++i)
        if (m->params[i].type & USER_COUPLING_LIST)
            list = i;
    if (list < 0)
        return report(kLevelError, "    In model `%s', instance `%s':\n        The model names no list of coupled components%s.\n", "");
    if (type_code(m->params[list]) != USER_STRING_ARRAY)
        return report(kLevelError,
                      "    In model `%s', instance `%s':\n        Coupled device list parameter `%s' is not\n"
                      "        an indexed string array.\n",
                      m->params[list].name);
    const UserParamValue &slot = u->values[list];
    const UserParamArray *array = slot.type == USER_STRING_ARRAY ? slot.value.array : nullptr;
    if (!array || array->count <= 0)
        return report(kLevelError,
                      "    In model `%s', instance `%s':\n There are no components to couple.  No components to couple are\n"
                      " specified.%s\n",
                      "");
    std::vector<LinearInstance *> members;
    std::vector<int> nodes;
    int form = kUnset;
    u->member_knots.clear();
    for (int k = 0; k < array->count; ++k) {
        const char *name = static_cast<char **>(array->values)[k];
        if (!name || !*name)
            continue;
        InstKnot *member_knot = find_member(u->name, name);
        if (!member_knot)
            return report(kLevelError, "    In model `%s', instance `%s':\n        Coupled component not found: `%s'\n",
                          name);
        LinearInstance *member = instance_record(member_knot);
        if (!member || !(model_of(member)->flags & USER_DISABLEABLE))
            return report(kLevelError, "    In model `%s', instance `%s':\n        Component `%s' cannot be coupled.\n",
                          name);
        if (model_of(member)->flags & USER_COUPLED)
            return report(kLevelError,
                          "    In model `%s', instance `%s':\n        Recursive coupling components are not supported.  "
                          "The recursive\n        coupling component is `%s'.\n",
                          name);
        if (form != kUnset && member->form != form)
            return report(kLevelError,
                          "    In model `%s', instance `%s':\n        All coupled components must calculate the same "
                          "type of parameter\n        (e.g., Y-parameters or S-parameters).  The following component\n"
                          "        is not calculating the correct parameter type:\n            %s\n",
                          member->name.c_str());
        form = member->form;
        members.push_back(member);
        u->member_knots.push_back(member_knot);
        for (int t = 0; t < member_knot->node_count; ++t)
            nodes.push_back(node_of(member_knot, t));
    }
    if (members.empty())
        return report(kLevelWarning,
                      "    In model `%s', instance `%s':\n        No components have been specified for coupling.%s\n", "");
    if (nodes.empty())
        return report(kLevelWarning,
                      "    In model `%s', instance `%s':\n        None of the coupled components have any ports.%s\n", "");
    // In S form the members' port branches follow their terminals, member
    // after member.
    std::vector<int> branches;
    if (form == kSForm)
        for (LinearInstance *member : members) {
            bind_port_branches(member);
            branches.insert(branches.end(), member->branches.begin(), member->branches.end());
        }
    u->branches = std::move(branches);
    u->branches_bound = true;
    u->members = members;
    for (LinearInstance *member : members) {
        member->disabled = true;
        member->state |= 0x3;
    }
    u->form = form;
    u->coupled_nodes = std::move(nodes);
    u->own_nodes = knot->nodes;
    u->own_node_count = knot->node_count;
    knot->nodes = u->coupled_nodes.data();
    knot->node_count = u->n = static_cast<int>(u->coupled_nodes.size());
    u->matrix.assign(2 * static_cast<size_t>(u->n) * (u->n + 1), 0.0);
    return 0;
}

// The unknowns of an own transient load as circuit rows, named
// "<path>.n<k>" (internal nodes) and "<path>.i<k>" (branches), with the
// elements of its stamps and the diagonals that hold them at 0 elsewhere.
int bind_own_unknowns(InstKnot *knot, LinearInstance *u)
{
    u->own_equations.clear();
    u->own_held_rows.clear();
    for (int k = 0; k < u->n; ++k)
        u->own_equations.push_back(node_of(knot, k));
    for (size_t k = 0; k < u->own_internal.size(); ++k) {
        const std::string suffix = ".n" + std::to_string(k + 1);
        u->own_held_rows.push_back(junction_bind_internal_node(u->own_internal[k], u->name.c_str(), suffix.c_str()));
    }
    for (size_t k = 0; k < u->own_branch_counts.size(); ++k)
        u->own_held_rows.push_back(bind_branch(u->own_branch_counts[k], u->name.c_str(), static_cast<int>(k) + 1));
    u->own_equations.insert(u->own_equations.end(), u->own_held_rows.begin(), u->own_held_rows.end());
    if (usermod::take_elements(u->own_equations, &u->own_templates))
        return kRefused;
    return usermod::take_held_diagonals(u->own_held_rows, &u->own_held_diagonals);
}

} // namespace

int SetUpLinearModels(ModelKnot *first)
{
    return usermod::for_each_set_up<LinearInstance>(first, [](InstKnot *knot, LinearInstance *u) {
        if ((model_of(u)->flags & USER_COUPLED) && u->coupled_nodes.empty() && set_up_coupled_device(knot, u))
            return kRefused;
        u->follows_frequency = depends_on_frequency(knot);
        for (const InstKnot *member : u->member_knots)
            u->follows_frequency = u->follows_frequency || depends_on_frequency(const_cast<InstKnot *>(member));
        const int n = u->n;
        if (u->form != kSForm) {
            if (usermod::set_up_terminals(knot, n, &u->templates))
                return kRefused;
            return u->own_reserved ? bind_own_unknowns(knot, u) : 0;
        }
        usermod::set_up_terminals(knot, n, nullptr);
        bind_port_branches(u);
        const std::vector<int> &rows = u->branches;
        u->templates.assign(2 * static_cast<size_t>(n) * n + n, ElementTemplate{});
        int status = 0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                status |= spGetSingle(gCircuit->Matrix, rows[j], node_of(knot, i), &u->templates[j * n + i]);
                status |= spGetSingle(gCircuit->Matrix, rows[j], rows[i], &u->templates[n * n + j * n + i]);
            }
        for (int i = 0; i < n; ++i)
            status |= spGetSingle(gCircuit->Matrix, node_of(knot, i), rows[i], &u->templates[2 * n * n + i]);
        if (status) {
            raise_memory_error();
            return kRefused;
        }
        return 0;
    });
}

namespace {

// The coefficients of column c of port equation r, from the evaluated
// matrix: the equation is sum over c of a(r, c) V(c) + b(r, c) I(c) = 0 with
//   a(r, r) = 1 - S(r, r),  b(r, r) = -(S(r, r) Z0(r) + conj(Z0(r))),
// and off the diagonal, with k = sqrt(Re Z0(r) / Re Z0(c)),
//   a(r, c) = -k S(r, c),  b(r, c) = a(r, c) Z0(c).
// At DC the real parts alone.
void port_coefficients(const LinearInstance *u, int r, int c, bool dc, cplx *a, cplx *b)
{
    const cplx S = dc ? cplx(S_at(u, r, c).real()) : S_at(u, r, c);
    const cplx Zc = dc ? cplx(Z0_at(u, c).real()) : Z0_at(u, c);
    if (r == c) {
        *a = 1.0 - S;
        *b = -(S * Zc + std::conj(Zc));
    } else {
        const double k = std::sqrt(Z0_at(u, r).real() / Zc.real());
        *a = -k * S;
        *b = *a * Zc;
    }
}

// The port equations in residual form, real parts only; the port current
// I(i) leaves node(i) into the device.
void dc_stamp_ports(InstKnot *knot, LinearInstance *u, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    const int n = u->n;
    for (int i = n - 1; i >= 0; --i) {
        const int node = node_of(knot, i), branch = u->branches[i];
        const double V = x[node], I = x[branch];
        if (load)
            load_template(u->templates[2 * n * n + i], 1.0);
        rhs[node] -= I;
        scale[node] += std::fabs(I);
        for (int j = 0; j < n; ++j) {
            cplx ca, cb;
            port_coefficients(u, j, i, true, &ca, &cb);
            const double a = ca.real(), b = cb.real();
            rhs[u->branches[j]] -= a * V + b * I;
            scale[u->branches[j]] += std::fabs(a * V) + std::fabs(b * I);
            if (load) {
                load_template(u->templates[n * n + j * n + i], b);
                load_template(u->templates[j * n + i], a);
            }
        }
    }
}

} // namespace

int DC_LoadLinearModels(ModelKnot *first, int load)
{
    // The solver's arrays only once there is an instance to stamp.
    if (!first_instance_of_kind(first))
        return 0;
    if (!device_dc_solution() || !device_dc_rhs() || !device_current_scale())
        return 0;
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (evaluate(u, 0.0))
            return kRefused;
        if (u->form == kSForm)
            dc_stamp_ports(knot, u, load);
        else
            usermod::dc_stamp_admittance(knot, u->n, u->matrix.data(), u->templates, load);
        usermod::hold_rows_dc(u->own_held_rows, u->own_held_diagonals, load);
        return 0;
    });
}

int PWL_LoadLinearModels(ModelKnot *first) { return DC_LoadLinearModels(first, 1); }

namespace {

void ac_stamp_ports(LinearInstance *u)
{
    const int n = u->n;
    for (int i = 0; i < n; ++i) {
        load_template_complex(u->templates[2 * n * n + i], 1.0, 0.0);
        for (int j = 0; j < n; ++j) {
            cplx a, b;
            port_coefficients(u, j, i, false, &a, &b);
            load_template_complex(u->templates[n * n + j * n + i], b.real(), b.imag());
            load_template_complex(u->templates[j * n + i], a.real(), a.imag());
        }
    }
}

} // namespace

int AC_LoadLinearModels(ModelKnot *first)
{
    if (!first_instance_of_kind(first))
        return 0;
    const double omega = device_omega();
    return for_each_linear(first, [&](InstKnot *, LinearInstance *u) {
        netdev::LoadFrequencyScope at(u->follows_frequency, omega);
        if (evaluate(u, omega))
            return kRefused;
        if (u->form == kSForm)
            ac_stamp_ports(u);
        else
            usermod::ac_stamp_admittance(u->n, u->matrix.data(), u->templates);
        usermod::hold_rows_ac(u->own_held_diagonals);
        return 0;
    });
}

// The admittance at `hz` for the harmonic-balance table.
int spectral_response(void *device, double hz, cplx *out)
{
    LinearInstance *u = static_cast<LinearInstance *>(device);
    if (evaluate(u, kTwoPi * hz))
        return kRefused;
    for (size_t k = 0; k < static_cast<size_t>(u->n) * u->n; ++k)
        out[k] = {u->matrix[2 * k], u->matrix[2 * k + 1]};
    return 0;
}

namespace {

// The port-equation coefficients at `hz` for the harmonic-balance table, as
// a 2n x 2n matrix whose row r holds a(r, c) at c and b(r, c) at n + c (the
// rows from n on are empty).
int port_response(void *device, double hz, cplx *out)
{
    LinearInstance *u = static_cast<LinearInstance *>(device);
    if (evaluate(u, kTwoPi * hz))
        return kRefused;
    const int n = u->n;
    std::fill(out, out + 4 * static_cast<size_t>(n) * n, cplx(0.0));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            port_coefficients(u, r, c, hz == 0.0, &out[static_cast<size_t>(r) * 2 * n + c],
                              &out[static_cast<size_t>(r) * 2 * n + n + c]);
    return 0;
}

// The port equations at every analysis frequency: the Jacobian when
// `jacobian`, the residuals when `rhs`; the port current leaves its terminal
// into the device.
int spectral_load_ports(InstKnot *knot, LinearInstance *u, SpectralResponse *table, bool jacobian, bool rhs)
{
    const int n = u->n;
    if (int status = HBModelSyn(port_response, u, 2 * n, 0, table))
        return status;
    SpectralVector *A = spectral_scratch(4), *B = spectral_scratch(5);
    for (int r = 0; r < n; ++r) {
        const int row = u->branches[r];
        if (rhs)
            spbLoadOnesRHS(node_of(knot, r), 0, row);
        if (jacobian)
            spbLoadReal(1.0, u->templates[2 * static_cast<size_t>(n) * n + r].Plus1);
        for (int c = 0; c < n; ++c) {
            std::copy(table->element(r, c), table->element(r, c) + table->count, A);
            std::copy(table->element(r, n + c), table->element(r, n + c) + table->count, B);
            if (rhs) {
                spbLoadComplexRHS(A, row, 0, node_of(knot, c), 0);
                spbLoadComplexRHS(B, row, 0, u->branches[c], 0);
            }
            if (jacobian) {
                spbLoadComplex(A, u->templates[static_cast<size_t>(r) * n + c].Plus1, 0);
                spbLoadComplex(B, u->templates[static_cast<size_t>(n) * n + r * n + c].Plus1, 0);
            }
        }
    }
    return 0;
}

// One spectral load of an instance in its form into `table`.
int spectral_load(InstKnot *knot, LinearInstance *u, SpectralResponse *table, bool jacobian, bool rhs)
{
    usermod::hold_rows_spectral(u->own_held_rows, u->own_held_diagonals, jacobian, !rhs);
    if (u->form == kSForm)
        return spectral_load_ports(knot, u, table, jacobian, rhs);
    return usermod::spectral_load_admittance(knot, u->n, u->templates, table, spectral_response, u, jacobian, rhs);
}

// The instance's line form at w into its time-domain record.
ArbConv *envelope_line_form_at(void *device, double w)
{
    InstKnot *knot = static_cast<InstKnot *>(device);
    if (GetTLParms(knot, w, 0)) {
        report_response_failure(instance_record(knot));
        return nullptr;
    }
    return instance_record(knot)->time_domain;
}

// Whether the instance is a line whose line set covers its ports, and
// their terminals in the line set's port order: every terminal a port
// against ground, a single mode for one or two ports (one port in S form
// only: a stub seen by its reflection), a mode per conductor pair for 2m
// ports, and a port order that names every port once; or, in Y form, a
// four-terminal line whose form is the single mode of its pair, its ports
// between each end's conductor (terminals 1, 3) and its return (2, 4, into
// `references`).
bool envelope_line_ports(InstKnot *knot, LinearInstance *u, std::vector<int> *order, std::vector<int> *references)
{
    const unsigned flags = model_of(u)->flags;
    const int n = u->n;
    const size_t nn = static_cast<size_t>(n) * n;
    if (!(flags & USER_LINE) || (flags & USER_COUPLED) || !u->members.empty() || n < 1 || (n > 1 && n % 2))
        return false;
    const bool s_form = u->form == kSForm;
    if (s_form ? u->templates.size() != 2 * nn + n || u->branches.size() != static_cast<size_t>(n)
               : u->form != kYForm || n < 2 || u->templates.size() != nn)
        return false;
    // The form's shape does not depend on the frequency it is asked at; a
    // form that fails here keeps the carrier response, whose own load reports.
    const ArbConv *arb = GetTLParms(knot, kTwoPi * 1e9, 0) ? nullptr : u->time_domain;
    auto modes_are = [&](size_t m) {
        return arb && arb->propagation.size() == m && arb->delays.size() == m &&
               arb->modal_transform.size() >= m * m && arb->modal_admittance.size() >= m * m;
    };
    references->clear();
    if (!s_form && n == 4 && modes_are(1) && arb->port_order.empty()) {
        *order = {0, 2};
        *references = {1, 3};
        return true;
    }
    if (!modes_are(static_cast<size_t>(LineSetModes(n))))
        return false;
    order->resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        (*order)[static_cast<size_t>(k)] = k;
    if (!arb->port_order.empty()) {
        std::vector<int> sorted = arb->port_order;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != *order)
            return false;
        *order = arb->port_order;
    }
    return true;
}

// The line records of every harmonic and the history they read, built at
// the run's first load. 0, 5 or 9 (reported).
int build_envelope_lines(InstKnot *knot, LinearInstance *u, const EnvelopeRecord *env)
{
    u->env_run = env->synthesis.run;
    u->env_carrier = false;
    std::vector<int> order, references;
    if (!envelope_line_ports(knot, u, &order, &references)) {
        u->env_carrier = true;
        return 0;
    }
    const int n = u->n, ports = static_cast<int>(order.size()), harmonics = gCircuit->NumLargeSignalFreqs;
    const bool s_form = u->form == kSForm;
    const size_t nn = static_cast<size_t>(n) * n;
    try {
        u->env_nodes.clear();
        u->env_references.clear();
        u->env_elements.clear();
        u->env_units.clear();
        for (int r : order)
            u->env_nodes.push_back(node_of(knot, r));
        if (s_form) {
            // The wave loader's table: rows the ports' branches, columns the
            // ports' nodes, then their branches.
            for (int r : order)
                u->env_nodes.push_back(u->branches[static_cast<size_t>(r)]);
            for (int r : order) {
                u->env_units.push_back(u->templates[2 * nn + r].Plus1);
                for (int c : order)
                    u->env_elements.push_back(u->templates[static_cast<size_t>(r) * n + c].Plus1);
                for (int c : order)
                    u->env_elements.push_back(u->templates[nn + static_cast<size_t>(r) * n + c].Plus1);
            }
        }
        // Ports between two terminals (Y form only) need their second
        // nodes unless all of those are ground.
        for (int r : references)
            u->env_references.push_back(node_of(knot, r));
        if (std::all_of(u->env_references.begin(), u->env_references.end(), [](int node) { return node == 0; }))
            u->env_references.clear();
        else
            order.insert(order.end(), references.begin(), references.end());
        // The element table: rows and columns the ports' nodes, then their references.
        if (!s_form)
            for (int r : order)
                for (int c : order)
                    u->env_elements.push_back(u->templates[static_cast<size_t>(r) * n + c].Plus1);
        u->env_lines.assign(static_cast<size_t>(harmonics), distributed::EnvLineRecord{});
        u->env_table.assign(static_cast<size_t>(harmonics), nullptr);
        u->env_waves.assign(static_cast<size_t>(harmonics), nullptr);
    } catch (const std::bad_alloc &) {
        raise_memory_error();
        return 9;
    }
    int status = 0;
    for (int k = 0; k < harmonics && !status; ++k) {
        distributed::EnvLineRecord &r = u->env_lines[static_cast<size_t>(k)];
        status = distributed::LineFormRecord(env, k, ports, envelope_line_form_at, knot, &r, s_form);
        if (!status)
            distributed::SettleEnvLineRecord(env, k, ports, &r);
    }
    // In S form the rings of the ports' nodes and of their branches.
    if (!status)
        status = distributed::AllocateEnvNTLHistory(u->env_lines, u->env_nodes.data(), ports,
                                                    u->env_references.empty() ? nullptr : u->env_references.data());
    if (status) {
        u->env_run = 0;
        PrintErrorMessages(status, nullptr, "    An error occurred in attempting to model instance `%s'\n",
                           u->name.c_str());
        return status;
    }
    for (int k = 0; k < harmonics; ++k) {
        u->env_table[static_cast<size_t>(k)] = &u->env_lines[static_cast<size_t>(k)].loader;
        u->env_waves[static_cast<size_t>(k)] = &u->env_lines[static_cast<size_t>(k)].wave;
    }
    return 0;
}

} // namespace

int HB_LoadLinearModels(ModelKnot *first, int load_jacobian, int)
{
    const EnvelopeRecord *env = distributed::RunningEnvelope();
    const int status = for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        // In envelope analysis a line kind runs on its line records, so that
        // a change of a carrier's envelope crosses it in its delay.
        if (env && env->synthesis.run != u->env_run)
            if (int status = build_envelope_lines(knot, u, env))
                return status;
        if (!env || u->env_carrier)
            return spectral_load(knot, u, &u->spectral, load_jacobian != 0, true);
        usermod::hold_rows_spectral(u->own_held_rows, u->own_held_diagonals, load_jacobian != 0, false);
        if (u->form == kSForm)
            return distributed::LoadEnvWaveLine(load_jacobian, u->env_waves.data(),
                                                static_cast<int>(u->env_units.size()), u->env_nodes.data(),
                                                u->env_units.data(), u->env_elements.data());
        return spEnvLoadTLY(load_jacobian, u->env_table.data(), static_cast<int>(u->env_nodes.size()),
                            u->env_nodes.data(), u->env_elements.data(),
                            u->env_references.empty() ? nullptr : u->env_references.data());
    });
    return status ? status : load_envelope_noise(first);
}

// The sideband system of the small-signal mixer: the Jacobian at each
// sideband, in a table of its own.
int SSLoadLinearModels(ModelKnot *first)
{
    return for_each_linear(
        first, [&](InstKnot *knot, LinearInstance *u) { return spectral_load(knot, u, &u->sidebands, true, false); });
}

// The derivative of the device's equations with respect to one of its real
// parameters, by a difference of two evaluations (the models give no
// derivatives): the step is 9.4e-8 of the value, or of the parameter's
// nominal minimum when the value is smaller; a change d of the parameter
// adds d times the difference of the equations' residuals.
int LinearSensitivity(InstKnot *knot, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    LinearInstance *u = instance_record(knot);
    if (!u || !target.valid)
        return kRefused;
    if (u->disabled)
        return 0;
    const USER_MODEL *m = model_of(u);
    double weight;
    if (id < 0 || id >= own_count(m) || type_code(m->params[id]) != USER_REAL || !read_real(change, &weight))
        return 0;
    usermod::GuardScope guard;
    UserParamValue &slot = u->values[id];
    const double v = slot.value.real, h = usermod::sensitivity_step(v, m->params[id].min_value);
    const double w = target.dc ? 0.0 : device_omega();
    const int n = u->n;
    if (evaluate(u, w))
        return kRefused;
    const std::vector<double> before = u->matrix;
    slot.value.real = v + h;
    u->state |= 0x1;
    int status = evaluate(u, w);
    slot.value.real = v;
    u->state |= 0x1;
    if (status)
        return kRefused;
    auto entry = [](const std::vector<double> &M, size_t k, bool dc) {
        return dc ? cplx(M[2 * k]) : cplx(M[2 * k], M[2 * k + 1]);
    };
    const double c = weight / h;
    if (u->form != kSForm) {
        usermod::admittance_sensitivity(knot, n, before.data(), u->matrix.data(), c, target);
        return 0;
    }
    // S form: the derivatives of the port-equation coefficients a and b.
    auto S0 = [&](int i, int j) { return entry(before, static_cast<size_t>(i) * n + j, target.dc); };
    auto S1 = [&](int i, int j) { return entry(u->matrix, static_cast<size_t>(i) * n + j, target.dc); };
    auto Z0 = [&](int i) { return entry(before, static_cast<size_t>(n) * n + i, target.dc); };
    auto Z1 = [&](int i) { return entry(u->matrix, static_cast<size_t>(n) * n + i, target.dc); };
    for (int i = 0; i < n; ++i) {
        cplx D = 0.0;
        for (int j = 0; j < n; ++j) {
            const cplx dS = c * (S1(i, j) - S0(i, j)), V = target.value(node_of(knot, j)),
                       I = target.value(u->branches[j]);
            cplx da, db;
            if (j == i) {
                const cplx dZ = c * (Z1(i) - Z0(i));
                da = -dS;
                db = target.dc ? -dZ - dS * Z0(i) - S0(i, i) * dZ : -(dS * Z0(i) + S0(i, i) * dZ) - std::conj(dZ);
            } else {
                const double ri = Z0(i).real(), rj = Z0(j).real();
                const double dri = (c * (Z1(i) - Z0(i))).real(), drj = (c * (Z1(j) - Z0(j))).real();
                const double k = std::sqrt(ri / rj), dk = (dri / rj - ri * drj / (rj * rj)) / (2.0 * k);
                const cplx dZj = c * (Z1(j) - Z0(j));
                da = -(k * dS + dk * S0(i, j));
                db = da * Z0(j) - k * S0(i, j) * dZj;
            }
            D += da * V + db * I;
        }
        target.add(u->branches[i], -D);
    }
    return 0;
}

// A linear model converts no frequency: its terminals share one, and in S
// form so do its port branches, linked to them.
void map_linear_model(InstKnot *knot, FreqPlan *plan)
{
    LinearInstance *u = instance_record(knot);
    std::vector<int> terminals;
    for (int k = 0; k < knot->node_count; ++k)
        terminals.push_back(node_of(knot, k));
    if (u && u->form == kSForm)
        map_linked_groups(plan, {terminals, u->branches});
    else if (u && !u->own_held_rows.empty())
        map_linked_groups(plan, {terminals, u->own_held_rows});
    else
        map_linked_groups(plan, {terminals});
}

} // namespace linear_model
