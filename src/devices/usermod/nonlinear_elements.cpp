// The set-up pass and the DC, AC and transient loads of compiled elements
// with a nonlinear definition. Every call of element code goes through the guarded
// call; a signal, an error the element reports, a refused stamp or a value
// that is not finite fails the analysis with a message naming the instance.
#include "devices/usermod/nonlinear_elements.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "devices/usermod/user_devices.h"
#include "tran/tran.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;

namespace usermod {

namespace {

int call_analyze_nl(void *info, double, double *voltages)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->nl_def->analyze_nl(i, voltages);
}
int call_analyze_lin(void *info, double w, double *)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->nl_def->analyze_lin(i, w, 0);
}
int call_analyze_ac_n(void *info, double w, double *voltages)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->nl_def->analyze_ac_n(i, voltages, w);
}
int call_analyze_tr(void *info, double, double *voltages)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->tr_def->analyze_tr(i, voltages);
}
int call_fix_tr(void *info, double, double *)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->tr_def->fix_tr(i);
}

// The time the element reads through get_tr_time: set-up starts it at 0,
// every transient load sets it to the point being loaded.
double transient_time = 0.0;

// The frequency of an AC call rides in the context: the guarded call hands
// one double, which analyze_ac needs besides the voltages.
int call_analyze_ac(void *info, double w, double *voltages)
{
    ArdentInfo *i = static_cast<ArdentInfo *>(info);
    return i->element->nl_def->analyze_ac(i, voltages, w);
}

// One call of element code: 0 with the element's result in *result, or
// kRefused after the report (a signal, an error it reported, a refused or
// non-finite stamp).
int call_element(NonlinearContext *c, ArdentInfo *info, const char *model, int (*fn)(void *, double, double *),
                 double w, double *voltages, int *result)
{
    c->bad_stamp = nullptr;
    if (guarded_model_call(fn, info, w, voltages, "evaluating", {model, info->name, false}, result))
        return kRefused;
    if (c->bad_stamp) {
        char text[1024];
        std::snprintf(text, sizeof text, "Compiled element `%s' handed a value that is not finite to %s().\n",
                      info->name ? info->name : "", c->bad_stamp);
        report_model_text(kLevelError, text);
        return kRefused;
    }
    return 0;
}

void read_voltages(NonlinearContext *c, const double *x)
{
    for (int k = 0; k < c->unknowns; ++k)
        c->voltages[static_cast<size_t>(k)] = x ? x[c->equations[static_cast<size_t>(k)]] : 0.0;
}

// The terminal currents at the present voltages: the nonlinear currents the
// element hands with add_nl_iq, then its linear part as the real part of its
// admittances times the voltages. 0 with *result the element's result (1
// success), or kRefused after the report.
int currents_at(NonlinearContext *c, ArdentInfo *info, const char *model, int *result)
{
    const ARDENT_NL_DEF *d = c->definition;
    std::fill(c->current.begin(), c->current.end(), 0.0);
    c->currents_only = true;
    *result = 1;
    int status = 0;
    if (d->analyze_nl)
        status = call_element(c, info, model, call_analyze_nl, 0.0, c->voltages.data(), result);
    if (!status && *result && d->analyze_lin) {
        std::fill(c->dc_current_matrix.begin(), c->dc_current_matrix.end(), std::complex<double>{});
        status = call_element(c, info, model, call_analyze_lin, 0.0, nullptr, result);
        if (!status && *result)
            for (int k = 0; k < c->unknowns; ++k)
                for (int j = 0; j < c->unknowns; ++j)
                    c->current[static_cast<size_t>(k)] +=
                        c->dc_current_matrix[c->entry(k, j)].real() * c->voltages[static_cast<size_t>(j)];
    }
    c->currents_only = false;
    return status;
}

// An element function that returned 0 fails the analysis.
int refused_by_element(const ArdentInfo *info, const char *function)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Compiled element `%s' failed in %s().\n", info->name ? info->name : "",
                  function);
    report_model_text(kLevelError, text);
    return kRefused;
}

} // namespace

void nonlinear_pre_set_up(NonlinearContext *c, InstKnot *knot, const ARDENT_NL_DEF *definition, int branches,
                          int line_nodes)
{
    c->knot = knot;
    c->definition = definition;
    c->internal.clear();
    for (int k = 0; k < std::max(definition->internal_nodes, 0); ++k)
        c->internal.push_back(junction_take_internal_node());
    c->branches.clear();
    for (int k = 0; k < branches; ++k)
        c->branches.push_back(reserve_branch());
    c->line_nodes.clear();
    for (int k = 0; k < line_nodes; ++k)
        c->line_nodes.push_back(junction_take_internal_node());
}

int nonlinear_set_up(NonlinearContext *c, ArdentInfo *info, const char *path, const char *model, bool transient)
{
    transient_time = 0.0;
    c->delay_warned = false;
    InstKnot *knot = c->knot;
    c->terminals = knot->node_count;
    c->unknowns = c->terminals + static_cast<int>(c->internal.size());
    const size_t N = static_cast<size_t>(c->unknowns);
    c->equations.assign(N, 0);
    for (int k = 0; k < c->terminals; ++k)
        c->equations[static_cast<size_t>(k)] = node_of(knot, k);
    for (size_t k = 0; k < c->internal.size(); ++k)
        c->equations[static_cast<size_t>(c->terminals) + k] = junction_bind_internal_node(c->internal[k], path, ".a");
    set_up_terminals(knot, c->terminals, nullptr);
    c->elements.assign(N * N, ElementTemplate{});
    c->flags.assign(N * N, 0);
    c->voltages.assign(N, 0.0);
    c->current.assign(N, 0.0);
    c->dc_current_matrix.assign(N * N, {});
    for (int equation : c->equations)
        mark_needs_waveform(equation);
    // The inductors' and lines' branches, named "<path>.i<k>", and the
    // lines' internal nodes "<path>.l<k>": their diagonals obtained for the
    // analyses that hold them at 0.
    c->branch_rows.clear();
    for (size_t k = 0; k < c->branches.size(); ++k)
        c->branch_rows.push_back(bind_branch(c->branches[k], path, static_cast<int>(k) + 1));
    c->held_rows = c->branch_rows;
    for (size_t k = 0; k < c->line_nodes.size(); ++k)
        c->held_rows.push_back(
            junction_bind_internal_node(c->line_nodes[k], path, (".l" + std::to_string(k + 1)).c_str()));
    if (take_held_diagonals(c->held_rows, &c->held_diagonal))
        return kRefused;
    // The element's DC stamps at zero voltages say which entries it touches;
    // they obtain them now and add nothing.
    c->mode = kArdentModeDC;
    c->set_up_pass = true;
    c->load = false;
    int result = 1, status = 0;
    if (c->definition->analyze_nl)
        status = call_element(c, info, model, call_analyze_nl, 0.0, c->voltages.data(), &result);
    if (!status && c->definition->analyze_lin)
        status = call_element(c, info, model, call_analyze_lin, 0.0, nullptr, &result);
    c->set_up_pass = false;
    // The transient pins' entries, all of them: what analyze_tr stamps is
    // known only when it runs, and a stamp must never miss its entry.
    const ARDENT_TR_DEF *t = info->element->tr_def;
    c->transient = t && t->analyze_tr ? t : nullptr;
    c->tran_unknowns = 0;
    c->tran_elements.clear();
    if (status || !transient || !c->transient || t->internal_nodes < 0 || t->internal_nodes > c->unknowns - c->terminals)
        return status;
    const int T = c->terminals + t->internal_nodes + static_cast<int>(c->held_rows.size());
    c->tran_unknowns = T;
    c->tran_equations.assign(c->equations.begin(), c->equations.begin() + c->terminals + t->internal_nodes);
    c->tran_equations.insert(c->tran_equations.end(), c->held_rows.begin() + static_cast<long>(c->branch_rows.size()),
                             c->held_rows.end());
    c->tran_equations.insert(c->tran_equations.end(), c->branch_rows.begin(), c->branch_rows.end());
    c->tran_current.assign(static_cast<size_t>(T), 0.0);
    c->tran_charge.assign(static_cast<size_t>(T), 0.0);
    if (c->voltages.size() < static_cast<size_t>(T))
        c->voltages.resize(static_cast<size_t>(T), 0.0);
    return take_elements(c->tran_equations, &c->tran_elements);
}

int nonlinear_dc_load(NonlinearContext *c, ArdentInfo *info, const char *model, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    if (!x || !rhs || !scale)
        return 0;
    c->mode = kArdentModeDC;
    c->load = load != 0;
    read_voltages(c, x);
    int result = 1;
    if (load) {
        if (c->definition->analyze_lin) {
            if (call_element(c, info, model, call_analyze_lin, 0.0, nullptr, &result))
                return kRefused;
            if (!result)
                return refused_by_element(info, "analyze_lin");
        }
        if (c->definition->analyze_nl) {
            if (call_element(c, info, model, call_analyze_nl, 0.0, c->voltages.data(), &result))
                return kRefused;
            if (!result)
                return refused_by_element(info, "analyze_nl");
        }
    }
    if (currents_at(c, info, model, &result))
        return kRefused;
    if (result != 1)
        return refused_by_element(info, "analyze_nl");
    for (int k = 0; k < c->unknowns; ++k)
        add_dc_current(rhs, scale, c->equations[static_cast<size_t>(k)], 0, c->current[static_cast<size_t>(k)]);
    // The inductors' and lines' unknowns exist for transient alone: here
    // they are 0.
    hold_rows_dc(c->held_rows, c->held_diagonal, load);
    return 0;
}

int nonlinear_ac_load(NonlinearContext *c, ArdentInfo *info, const char *model, double omega)
{
    hold_rows_ac(c->held_diagonal);
    if (!c->definition->analyze_ac)
        return 0;
    c->mode = kArdentModeAC;
    c->load = true;
    read_voltages(c, device_dc_solution());
    int result = 1;
    if (call_element(c, info, model, call_analyze_ac, omega, c->voltages.data(), &result))
        return kRefused;
    return result ? 0 : refused_by_element(info, "analyze_ac");
}

namespace {

int refuse_in_transient(const ArdentInfo *info, const std::string &reason)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Compiled element `%s' cannot take part in transient analysis: %s.\n",
                  info->name ? info->name : "", reason.c_str());
    report_model_text(kLevelError, text);
    return kRefused;
}

} // namespace

namespace {

// The records of the definition's lines in the run's line list, each
// between its own two internal nodes and two branches; the ports come with
// each add_tr_tline. 0, or kRefused after the memory report.
int open_lines(NonlinearContext *c, Tran2Data *tran, const ARDENT_TR_DEF *t)
{
    c->lines.clear();
    c->lines_given.assign(static_cast<size_t>(t->lines), 0);
    if (t->lines == 0)
        return 0;
    LineRecord *line = utran2_linehistory_add(tran, t->lines);
    if (!line)
        return kRefused;
    const int nodes = c->terminals + t->internal_nodes, branches = nodes + 2 * t->lines + t->branches;
    for (int k = 0; k < t->lines && line; ++k, line = line->next) {
        line->internal1 = nodes + 2 * k;
        line->internal2 = nodes + 2 * k + 1;
        line->branch1 = branches + 2 * k;
        line->branch2 = branches + 2 * k + 1;
        line->node_map = c->tran_equations.data();
        c->lines.push_back(line);
    }
    return 0;
}

} // namespace

int nonlinear_tran_set_up(NonlinearContext *c, ArdentInfo *info, const char *model, Tran2Data *tran)
{
    const ARDENT_TR_DEF *t = info->element->tr_def;
    if (!t || !t->analyze_tr)
        return refuse_in_transient(info, "it gives no transient function");
    if (t->lines < 0 || static_cast<size_t>(2 * t->lines) != c->line_nodes.size())
        return refuse_in_transient(info, "its transient definition has " + std::to_string(t->lines) +
                                             " lines, its set-up reserved nodes for " +
                                             std::to_string(c->line_nodes.size() / 2));
    if (t->branches < 0 || static_cast<size_t>(t->branches + 2 * t->lines) != c->branch_rows.size())
        return refuse_in_transient(info, "its transient definition has " + std::to_string(t->branches) +
                                             " branches, its set-up reserved " +
                                             std::to_string(c->branch_rows.size() - std::min(c->branch_rows.size(), c->line_nodes.size())));
    if (t->internal_nodes < 0 || t->internal_nodes > c->unknowns - c->terminals)
        return refuse_in_transient(info, "its transient definition has " + std::to_string(t->internal_nodes) +
                                             " internal nodes, its nonlinear one " +
                                             std::to_string(c->unknowns - c->terminals));
    if (t->charges < 0)
        return refuse_in_transient(info, "its transient definition has " + std::to_string(t->charges) + " charges");
    if (c->tran_unknowns == 0)
        return refuse_in_transient(info, "it was set up without a transient analysis");
    const int states = c->tran_unknowns + t->charges;
    if (tran->n_charge_states > std::numeric_limits<int>::max() - states)
        return refuse_in_transient(info, "the circuit has too many charge states");
    c->state_base = tran->n_charge_states;
    tran->n_charge_states += states;
    c->reactive_states = t->charges;
    c->inductor_branches = t->branches;
    c->tran = tran;
    c->delay_warned = false;
    info->tran = tran;
    transient_time = 0.0;
    if (open_lines(c, tran, t))
        return kRefused;
    if (t->fix_tr) {
        int result = 1;
        c->tran_setting_up = true;
        const int status = call_element(c, info, model, call_fix_tr, 0.0, nullptr, &result);
        c->tran_setting_up = false;
        if (status)
            return kRefused;
        if (!result)
            return refused_by_element(info, "fix_tr");
    }
    // A line stamped without its impedance would be an open circuit that
    // lets its unknowns float.
    for (size_t k = 0; k < c->lines.size(); ++k)
        if (!c->lines_given[k])
            return refuse_in_transient(info, "its transient definition has " + std::to_string(t->lines) +
                                                 " lines. Line " + std::to_string(k + 1) +
                                                 " was given no impedance by set_tr_tline() in its fix_tr()");
    return 0;
}

int nonlinear_tran_load(NonlinearContext *c, ArdentInfo *info, const char *model, Tran2Data *tran)
{
    const int T = c->tran_unknowns;
    c->mode = kArdentModeTran;
    c->load = tran->load_matrix != 0;
    c->tran = tran;
    c->capacitors = 0;
    c->inductors = 0;
    c->lines_stamped = 0;
    info->tran = tran;
    transient_time = tran->time;
    for (int k = 0; k < T; ++k) {
        const int e = c->tran_equations[static_cast<size_t>(k)];
        c->voltages[static_cast<size_t>(k)] = e > 0 ? tran->x[e] : 0.0;
    }
    std::fill(c->tran_current.begin(), c->tran_current.end(), 0.0);
    std::fill(c->tran_charge.begin(), c->tran_charge.end(), 0.0);
    int result = 1;
    if (call_element(c, info, model, call_analyze_tr, 0.0, c->voltages.data(), &result))
        return kRefused;
    if (!result)
        return refused_by_element(info, "analyze_tr");
    // A line the load did not stamp leaves its unknowns without equations.
    if (c->lines_stamped != static_cast<int>(c->lines.size())) {
        char text[1024];
        std::snprintf(text, sizeof text,
                      "Compiled element `%s' stamped %d of the %d lines of its transient definition.\n",
                      info->name ? info->name : "", c->lines_stamped, static_cast<int>(c->lines.size()));
        report_model_text(kLevelError, text);
        return kRefused;
    }
    // The charges are integrated once the time steps (time zero is the
    // operating point).
    const bool integrate = tran->time > 0.0;
    for (int k = 0; k < T; ++k) {
        const int e = c->tran_equations[static_cast<size_t>(k)];
        if (e <= 0)
            continue;
        const double i = c->tran_current[static_cast<size_t>(k)];
        tran->rhs[e] -= i;
        tran->abs_rhs[e] += std::fabs(i);
        if (integrate) {
            const double iq = tran_integrate(tran, c->state_base + k, c->tran_charge[static_cast<size_t>(k)], 0.0,
                                             nullptr);
            tran->rhs[e] -= iq;
            tran->abs_rhs[e] += std::fabs(iq);
        }
    }
    return 0;
}

int nonlinear_noise_load(NonlinearContext *c, ArdentInfo *info, const char *model, double omega,
                         ComplexPair **transfer, ComplexPair **correlation, int count)
{
    if (!c->definition->analyze_ac_n)
        return 0;
    // Admittances the noise function hands have no place here: the AC mode
    // without the load drops them.
    c->mode = kArdentModeAC;
    c->load = false;
    read_voltages(c, device_dc_solution());
    c->noise.assign(static_cast<size_t>(c->unknowns) * c->unknowns, {});
    c->noise_pass = true;
    int result = 1;
    const int status = call_element(c, info, model, call_analyze_ac_n, omega, c->voltages.data(), &result);
    c->noise_pass = false;
    if (status)
        return kRefused;
    if (!result)
        return refused_by_element(info, "analyze_ac_n");
    add_unknown_noise(info->name ? info->name : "", c->equations.data(), c->unknowns, c->noise.data(), model,
                      transfer, correlation, count);
    return 0;
}

namespace {

// The linear part at `hz` for the harmonic-balance table: analyze_lin in
// the harmonic-balance mode into the linear matrix, the entries set-up
// found linear kept. Parameters written as expressions of freq take their
// values at hz (the walk sets freq back afterwards).
int linear_response(void *device, double hz, std::complex<double> *matrix)
{
    NonlinearContext *c = static_cast<NonlinearContext *>(device);
    if (c->frequency_state == 1)
        netdev::set_frequency_variable(hz);
    std::fill(c->linear_matrix.begin(), c->linear_matrix.end(), std::complex<double>{});
    c->mode = kArdentModeHB;
    int result = 1;
    if (call_element(c, c->hb_info, c->hb_model, call_analyze_lin, kTwoPi * hz, nullptr, &result))
        return kRefused;
    if (!result)
        return refused_by_element(c->hb_info, "analyze_lin");
    for (size_t e = 0; e < c->linear_matrix.size(); ++e)
        matrix[e] = (c->flags[e] & kLinearEntry) ? c->linear_matrix[e] : std::complex<double>{};
    return 0;
}

// The harmonic-balance arrays of S samples, zeroed, sized once per plan
// (the same size again allocates nothing); get_delay_v makes its delayed
// waveforms anew.
void prepare_samples(NonlinearContext *c, int S)
{
    const size_t N = static_cast<size_t>(c->unknowns), entries = N * N;
    c->samples = S;
    c->hb_g.assign(entries * S, 0.0);
    c->hb_c.assign(entries * S, 0.0);
    c->hb_i.assign(N * S, 0.0);
    c->hb_q.assign(N * S, 0.0);
    c->linear_matrix.assign(entries, {});
    c->delays_fresh.assign(N, 0);
}

// The pin voltages at time sample s of the present solution.
void at_sample(NonlinearContext *c, int s)
{
    c->sample = s;
    for (int k = 0; k < c->unknowns; ++k) {
        const int e = c->equations[static_cast<size_t>(k)];
        c->voltages[static_cast<size_t>(k)] = e > 0 ? spectral_waveform(e)[s] : 0.0;
    }
}

// The element's noise correlation at angular frequency w averaged over the
// period: analyze_ac_n at the voltages of every time sample. Each sideband
// thus carries the mean density of the noise the pump modulates (a junction
// conducting half the period gives half its shot noise), not the density at
// the mean voltage.
int averaged_noise_at(void *device, double w, std::complex<double> *C)
{
    NonlinearContext *c = static_cast<NonlinearContext *>(device);
    const size_t entries = static_cast<size_t>(c->unknowns) * c->unknowns;
    std::fill(C, C + entries, std::complex<double>{});
    const int S = c->samples;
    for (int s = S - 1; s >= 0; --s) {
        at_sample(c, s);
        c->noise.assign(entries, {});
        c->noise_pass = true;
        int result = 1;
        const int status = call_element(c, c->hb_info, c->hb_model, call_analyze_ac_n, w, c->voltages.data(), &result);
        c->noise_pass = false;
        if (status)
            return kRefused;
        if (!result)
            return refused_by_element(c->hb_info, "analyze_ac_n");
        for (size_t e = 0; e < entries; ++e)
            C[e] += c->noise[e] / static_cast<double>(S);
    }
    return 0;
}

} // namespace

int nonlinear_spectral_noise(NonlinearContext *c, ArdentInfo *info, const char *model, SpectralVector ***adjoint,
                             ComplexPair **correlation, int count)
{
    if (!c->definition->analyze_ac_n)
        return 0;
    // The harmonic-balance mode: the stamps the noise function may hand
    // besides its noise go to the sample arrays, which nothing reads, and
    // get_delay_v reads the sample's own (delayed) voltages.
    c->mode = kArdentModeHB;
    c->load = false;
    c->currents_only = false;
    c->hb_info = info;
    c->hb_model = model;
    prepare_samples(c, gCircuit->NumTimePoints);
    return add_sideband_unknown_noise(info->name ? info->name : "", c->equations.data(), c->unknowns,
                                      averaged_noise_at, c, model, adjoint, correlation, count);
}

int nonlinear_spectral_set_up(NonlinearContext *c)
{
    nonlinear_forget_tables(c);
    for (size_t e = 0; e < c->flags.size(); ++e)
        if ((c->flags[e] & kNonlinearEntry) && c->elements[e].Plus1)
            if (int status = spbMakeBlockFull(gCircuit->Matrix, c->elements[e].Plus1); status >= 4)
                return status;
    return 0;
}

void nonlinear_forget_tables(NonlinearContext *c)
{
    c->linear_table = devices::SpectralResponse{};
    c->linear_sidebands = devices::SpectralResponse{};
    c->linear_entries.clear();
}

int nonlinear_spectral_load(NonlinearContext *c, ArdentInfo *info, const char *model, int load_jacobian,
                            int full_bandwidth, bool small_signal)
{
    const int N = c->unknowns, S = gCircuit->NumTimePoints;
    const size_t entries = static_cast<size_t>(N) * N;
    c->mode = kArdentModeHB;
    c->load = true;
    c->currents_only = false;
    c->hb_info = info;
    c->hb_model = model;
    prepare_samples(c, S);
    if (c->definition->analyze_nl) {
        // From the last sample down, as get_delay_v's slots expect.
        for (int s = S - 1; s >= 0; --s) {
            at_sample(c, s);
            int result = 1;
            if (call_element(c, info, model, call_analyze_nl, 0.0, c->voltages.data(), &result))
                return kRefused;
            if (!result)
                return refused_by_element(info, "analyze_nl");
        }
        double *work = spectral_work(0);
        for (size_t e = 0; load_jacobian && e < entries; ++e) {
            SparseElement *element = c->elements[e].Plus1;
            if (!(c->flags[e] & kNonlinearEntry) || !element)
                continue;
            for (int capacitive = 0; capacitive < 2; ++capacitive) {
                const double *samples = (capacitive ? c->hb_c : c->hb_g).data() + e * S;
                std::copy(samples, samples + S, work);
                work[S] = work[S + 1] = 0.0;
                const int status = small_signal ? spbSSLoadNonlinearBlock(element, work, 0, nullptr, capacitive)
                                                : spbLoadNonlinearBlock(element, work, full_bandwidth, 0, nullptr,
                                                                        capacitive);
                if (status)
                    return status;
            }
        }
        for (int r = 0; !small_signal && r < N; ++r) {
            const int row = c->equations[static_cast<size_t>(r)];
            if (row <= 0)
                continue;
            for (int charge = 0; charge < 2; ++charge) {
                const double *samples = (charge ? c->hb_q : c->hb_i).data() + static_cast<size_t>(r) * S;
                std::copy(samples, samples + S, work);
                work[S] = work[S + 1] = 0.0;
                TransformToFreq(work);
                spbLoadRHS(reinterpret_cast<SpectralVector *>(work), row, 0, charge);
            }
        }
    }
    hold_rows_spectral(c->held_rows, c->held_diagonal, load_jacobian, small_signal);
    if (!c->definition->analyze_lin)
        return 0;
    devices::SpectralResponse *table = small_signal ? &c->linear_sidebands : &c->linear_table;
    if (follows_frequency(c->frequency_state, c->knot)
            ? HBModelSynRestoringFrequency(linear_response, c, N, 0, table)
            : HBModelSyn(linear_response, c, N, 0, table))
        return kRefused;
    std::vector<unsigned char> &linear = c->linear_entries;
    if (linear.size() != entries) {
        linear.assign(entries, 0);
        for (size_t e = 0; e < entries; ++e)
            linear[e] = (c->flags[e] & kLinearEntry) ? 1 : 0;
    }
    load_spectral_table(*table, c->equations.data(), linear.data(), c->elements, load_jacobian || small_signal,
                        !small_signal);
    return 0;
}

int nonlinear_dc_currents(NonlinearContext *c, ArdentInfo *info, const char *model, const double *x,
                          std::vector<double> *out)
{
    c->mode = kArdentModeDC;
    c->load = false;
    read_voltages(c, x);
    int result = 1;
    if (currents_at(c, info, model, &result))
        return kRefused;
    if (result != 1)
        return refused_by_element(info, "analyze_nl");
    *out = c->current;
    return 0;
}

double current_transient_time() { return transient_time; }

int nonlinear_refuse(const char *path, const char *analysis)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Compiled element `%s' cannot take part in %s analysis in this version.\n",
                  path ? path : "", analysis);
    report_model_text(kLevelError, text);
    return kRefused;
}

} // namespace usermod
