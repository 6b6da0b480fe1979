// The transient of the linear-model kinds: a line form on its line set, a
// Laplace form on its rational kernels, any other model on the impulse
// responses synthesised from its matrix, a model with its own transient load
// stamped by it; and the time-domain forms (line, Laplace) the model gives
// for them and for the envelope analysis.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "devices/usermod/linear_instance.h"

using namespace devices;
using namespace linear_model;

namespace linear_model {

namespace {

constexpr unsigned kLaplaceForms = USER_LAPLACE | USER_LAPLACE_DC;

} // namespace

// A failure of a time-domain request or of a response the synthesis asked
// for: reported with the names, and the run ends before its first point.
int report_response_failure(LinearInstance *u)
{
    char text[512];
    std::snprintf(text, sizeof text, "Problem computing system matrix for user-defined model `%s', instance `%s'.\n",
                  model_of(u)->name ? model_of(u)->name : "", u->name.c_str());
    usermod::report_model_text(kLevelError, text);
    return kRefused;
}

namespace {

// The reference resistances of an S-form instance at DC: a port without a
// resistive part has no voltage waves.
int keep_reference_resistances(LinearInstance *u, usermod::ConvolutionTransient *t)
{
    if (evaluate(u, 0.0))
        return report_response_failure(u);
    t->resistance.assign(static_cast<size_t>(u->n), 0.0);
    for (int k = 0; k < u->n; ++k) {
        const double R = Z0_at(u, k).real();
        if (!(R > 0.0)) {
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            PrintErrorMessages(kLevelError, nullptr,
                               "    Port %d of `%s' (%s) has the reference impedance %g%+gj at DC: the transient "
                               "needs a positive resistance there.\n",
                               k + 1, u->name.c_str(), model_of(u)->name ? model_of(u)->name : "", R,
                               Z0_at(u, k).imag());
            return kRefused;
        }
        t->resistance[static_cast<size_t>(k)] = R;
    }
    return 0;
}

// Entries that share one response: the model's reciprocity map gives each
// entry an index, and every entry takes the response of the first entry of
// its index. Empty without a map.
std::vector<int> sharing_map(LinearInstance *u)
{
    std::vector<int> sharing;
    const USER_MODEL *m = model_of(u);
    if (!m->recip)
        return sharing;
    const int *map = m->recip(u);
    if (!map)
        return sharing;
    const int cells = u->n * u->n;
    sharing.resize(static_cast<size_t>(cells));
    for (int e = 0; e < cells; ++e) {
        sharing[static_cast<size_t>(e)] = e;
        for (int f = 0; f < e; ++f)
            if (map[f] == map[e]) {
                sharing[static_cast<size_t>(e)] = f;
                break;
            }
    }
    return sharing;
}

int record_kernels(LinearInstance *u, Tran2Data *tran, std::vector<Waveform *> *kernels);

// The kernels of a Laplace form: one rational kernel per entry.
int laplace_kernels(InstKnot *knot, LinearInstance *u, Tran2Data *tran, std::vector<Waveform *> *kernels)
{
    if (GetLaplaceArbConv(knot, 0.0, 0))
        return report_response_failure(u);
    if (u->time_domain->kind & kArbZDomain) {
        if (gCircuit && gCircuit->ErrorLevel < kLevelError)
            gCircuit->ErrorLevel = kLevelError;
        PrintErrorMessages(kLevelError, nullptr,
                           "    The time-domain form of `%s' (%s) is in z^-1: a user model's transient takes its "
                           "Laplace form in s.\n",
                           u->name.c_str(), model_of(u)->name ? model_of(u)->name : "");
        return kRefused;
    }
    return record_kernels(u, tran, kernels);
}

// The kernels of the instance's rational record, one per entry.
int record_kernels(LinearInstance *u, Tran2Data *tran, std::vector<Waveform *> *kernels)
{
    *kernels = ImpArbConv(u->time_domain, u->n, false, tran);
    if (kernels->empty()) {
        raise_memory_error();
        return kRefused;
    }
    kernels->resize(static_cast<size_t>(u->n) * u->n); // no kernel of the denominator in s
    // A scattering entry that grows without bound with frequency has no
    // passive port and no term of the wave equations to carry it.
    for (size_t e = 0; u->form == kSForm && e < kernels->size(); ++e)
        if ((*kernels)[e] && (*kernels)[e]->derivative_term != 0.0) {
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            PrintErrorMessages(kLevelError, nullptr,
                               "    S[%d,%d] of `%s' (%s) grows without bound with frequency (its numerator is of "
                               "higher order than its denominator).\n",
                               static_cast<int>(e) / u->n + 1, static_cast<int>(e) % u->n + 1, u->name.c_str(),
                               model_of(u)->name ? model_of(u)->name : "");
            for (Waveform *w : *kernels)
                waveform_close(w);
            kernels->clear();
            return kRefused;
        }
    return 0;
}

// The line set of a line form (line_set_for_run): a short two-port line
// leaves its record converted to the rational two-port of its delay.
ArbConv *line_form_request(void *device, double w)
{
    InstKnot *knot = static_cast<InstKnot *>(device);
    LinearInstance *u = instance_record(knot);
    if (GetTLParms(knot, w, 0)) {
        report_response_failure(u);
        return nullptr;
    }
    return u->time_domain;
}

int line_set(InstKnot *knot, LinearInstance *u, Tran2Data *tran)
{
    const int status = line_set_for_run(tran, u->name.c_str(), model_of(u)->name ? model_of(u)->name : "", u->n,
                                        kShortLineUserDevice, 0, line_form_request, knot, &u->line);
    if (status)
        return status;
    // The line set's ports in its own order (near ends first), each on the
    // terminal the record names.
    const int n = u->n;
    std::vector<int> order(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = k;
    if (u->time_domain && !u->time_domain->port_order.empty()) {
        std::vector<int> given = u->time_domain->port_order, sorted = given;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != order) {
            FreeTLS(u->line);
            u->line = nullptr;
            PrintErrorMessages(kLevelError, nullptr, "    The line form of `%s' (%s) does not order its ports.\n",
                               u->name.c_str(), model_of(u)->name ? model_of(u)->name : "");
            return kRefused;
        }
        order = std::move(given);
    }
    const bool branches = u->branches.size() == static_cast<size_t>(n);
    u->line_equations.clear();
    for (int k = 0; k < n; ++k)
        u->line_equations.push_back(node_of(knot, order[static_cast<size_t>(k)]));
    for (int k = 0; k < n && branches; ++k)
        u->line_equations.push_back(u->branches[static_cast<size_t>(order[static_cast<size_t>(k)])]);
    const size_t nn = static_cast<size_t>(n) * n;
    u->line_templates = u->templates;
    if (u->templates.size() == 2 * nn + n)
        for (size_t r = 0; r < static_cast<size_t>(n); ++r) {
            const size_t R = static_cast<size_t>(order[r]);
            u->line_templates[2 * nn + r] = u->templates[2 * nn + R];
            for (size_t c = 0; c < static_cast<size_t>(n); ++c) {
                const size_t C = static_cast<size_t>(order[c]);
                u->line_templates[r * n + c] = u->templates[R * n + C];
                u->line_templates[nn + r * n + c] = u->templates[nn + R * n + C];
            }
        }
    return TranOpenTLS(tran, u->line, u->n, u->line_equations.data()) ? kRefused : 0;
}

// The records of a run: a line-form model in S form runs on its line set
// (a short two-port line on the rational kernels of its converted record);
// a Laplace-form model convolves its rational kernels; any other model the
// impulse responses synthesised from its matrix over frequency.
int start_transient(InstKnot *knot, LinearInstance *u, Tran2Data *tran)
{
    const unsigned flags = model_of(u)->flags;
    const bool s_form = u->form == kSForm;
    bool short_line = false;
    if ((flags & USER_LINE) && s_form) {
        const int status = line_set(knot, u, tran);
        if (status != kLineSetShort)
            return status;
        short_line = true;
    }
    auto t = std::make_unique<usermod::ConvolutionTransient>();
    t->n = u->n;
    t->s_form = s_form;
    std::vector<Waveform *> kernels;
    if (short_line) {
        // The converted line's waves are referred to its own impedance.
        for (const std::complex<double> &z : u->time_domain->reference_impedances)
            t->resistance.push_back(z.real());
        if (record_kernels(u, tran, &kernels))
            return kRefused;
    } else if (s_form && keep_reference_resistances(u, t.get())) {
        return kRefused;
    } else if (flags & kLaplaceForms) {
        if (laplace_kernels(knot, u, tran, &kernels))
            return kRefused;
    } else {
        const std::vector<int> sharing = sharing_map(u);
        u->response_failed = false;
        u->reference_warned = false;
        if (s_form && usermod::lbtran_run(tran))
            u->lbtran_resistances = t->resistance;
        kernels = usermod::synthesise_kernels(UDDCalSysResp, knot, u->name.c_str(), u->n, tran,
                                              &u->convolution, sharing.empty() ? nullptr : sharing.data(), 1.0,
                                              0.0, s_form);
        u->lbtran_resistances.clear();
        if (u->response_failed) {
            for (Waveform *w : kernels)
                waveform_close(w);
            return kRefused;
        }
        if (kernels.empty()) {
            if (gCircuit && gCircuit->ErrorLevel < kLevelError)
                gCircuit->ErrorLevel = kLevelError;
            return kRefused;
        }
    }
    if (usermod::start_convolution(t.get(), std::move(kernels), tran))
        return kRefused;
    u->transient = std::move(t);
    return 0;
}

void end_transient(LinearInstance *u)
{
    u->transient.reset();
    FreeTLS(u->line);
    u->line = nullptr;
    u->own_state_base = -1;
    u->own_tran = nullptr;
}

} // namespace

// A Y-form instance of a model with its own transient load is stamped by
// it and never convolved.
bool has_own_transient(const LinearInstance *u)
{
    return u->form == kYForm && model_of(u)->version >= 2 && model_of(u)->tran2_load;
}

namespace {

int refuse_own_transient(const LinearInstance *u, const char *reason)
{
    char text[1024];
    std::snprintf(text, sizeof text, "The transient load of user-defined model `%s', instance `%s' %s.\n",
                  model_of(u)->name ? model_of(u)->name : "", u->name.c_str(), reason);
    usermod::report_model_text(kLevelError, text);
    return kRefused;
}

struct OwnSetUpCall {
    LinearInstance *u;
    UserTranInstance *view;
    const UserTranRun *run;
};

int call_own_presetup(void *context, double, double *)
{
    OwnSetUpCall *call = static_cast<OwnSetUpCall *>(context);
    return model_of(call->u)->tran2_presetup(call->view, call->run);
}

} // namespace

// The unknowns of an own transient load while a transient is queued: its
// internal nodes and branches (their rows come at set-up), the data it keeps
// across loads (zeroed the first time, then kept across runs), and the
// model's set-up pass before the first time point with the run's settings.
// 0, or kRefused after the report.
int reserve_own_unknowns(LinearInstance *u, const Tran2Data *run)
{
    const USER_MODEL *m = model_of(u);
    if (m->tran2_internal_nodes < 0 || m->tran2_branches < 0 || m->tran2_numQF < 0 || m->dep_data_size < 0)
        return refuse_own_transient(u, "declares a negative count of unknowns, states or data");
    // The load's elements grow with the square of its unknowns.
    const double N = static_cast<double>(u->n) + m->tran2_internal_nodes + m->tran2_branches;
    const double bytes = N * N * static_cast<double>(sizeof(ElementTemplate)) +
                         static_cast<double>(m->dep_data_size) * sizeof(double);
    if (N + m->tran2_numQF > std::numeric_limits<int>::max() / 2 || bytes > machine_memory_bytes() / 2)
        return refuse_own_transient(u, "asks for more unknowns or data than this machine can hold");
    u->own_internal.clear();
    u->own_branch_counts.clear();
    for (int k = 0; k < m->tran2_internal_nodes; ++k)
        u->own_internal.push_back(junction_take_internal_node());
    for (int k = 0; k < m->tran2_branches; ++k)
        u->own_branch_counts.push_back(reserve_branch());
    u->own_reserved = true;
    if (u->own_dependent.size() != static_cast<size_t>(m->dep_data_size))
        u->own_dependent.assign(static_cast<size_t>(m->dep_data_size), 0.0);
    if (!m->tran2_presetup)
        return 0;
    const UserTranRun settings{run ? run->StopTime : 0.0, run ? run->MaxTimeStep : 0.0};
    UserTranInstance view{u->name.c_str(),
                          u->values.data(),
                          u->own_dependent.empty() ? nullptr : u->own_dependent.data(),
                          static_cast<int>(N),
                          nullptr,
                          0.0,
                          u};
    OwnSetUpCall call{u, &view, &settings};
    usermod::GuardScope guard;
    int result = 0;
    if (usermod::guarded_model_call(call_own_presetup, &call, 0.0, nullptr, "setting up the transient of",
                                    subject_of(u), &result))
        return kRefused;
    return result ? 0 : refuse_own_transient(u, "failed in its set-up before the first time point");
}

namespace {

// The charge states of an own transient load: one per unknown, then the
// ones the model declares.
int set_up_own_transient(LinearInstance *u, Tran2Data *tran)
{
    const USER_MODEL *m = model_of(u);
    if (m->tran2_numQF < 0 || m->dep_data_size < 0)
        return refuse_own_transient(u, "declares a negative count of states or data");
    // Unknowns that the circuit's set-up did not give (a transient the
    // set-up did not see queued).
    if ((m->tran2_internal_nodes != 0 || m->tran2_branches != 0) && !u->own_reserved)
        return refuse_own_transient(u, "was set up without a transient analysis, so its internal nodes and "
                                       "branches do not exist");
    const int unknowns = u->own_reserved ? static_cast<int>(u->own_equations.size()) : u->n;
    const int states = unknowns + m->tran2_numQF;
    if (tran->n_charge_states > std::numeric_limits<int>::max() - states)
        return refuse_own_transient(u, "needs more charge states than a run can count");
    u->own_state_base = tran->n_charge_states;
    tran->n_charge_states += states;
    u->own_current.assign(static_cast<size_t>(unknowns), 0.0);
    u->own_charge.assign(static_cast<size_t>(unknowns), 0.0);
    if (u->own_dependent.size() != static_cast<size_t>(m->dep_data_size))
        u->own_dependent.assign(static_cast<size_t>(m->dep_data_size), 0.0);
    u->own_tran = tran;
    return 0;
}

} // namespace

int TRAN2_SetUpLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *, LinearInstance *u) {
        end_transient(u);
        return has_own_transient(u) ? set_up_own_transient(u, tran) : 0;
    });
}

int TRAN2_InitLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        return has_own_transient(u) ? 0 : start_transient(knot, u, tran);
    });
}

namespace {

// The unknowns of an own transient load: its terminals, then (when set up
// with a transient queued) its internal nodes and branches.
int own_unknowns(const LinearInstance *u)
{
    return u->own_reserved ? static_cast<int>(u->own_equations.size()) : u->n;
}
int own_equation(InstKnot *knot, const LinearInstance *u, int pin)
{
    return u->own_reserved ? u->own_equations[static_cast<size_t>(pin)] : node_of(knot, pin);
}

// The stamps of an own transient load.
LinearInstance *own_instance(UserTranInstance *view, const char *stamp, int pin1, int pin2, double a, double b)
{
    LinearInstance *u = static_cast<LinearInstance *>(view->framework);
    const int N = own_unknowns(u);
    const bool valid = pin1 >= -1 && pin1 < N && pin2 >= -1 && pin2 < N && std::isfinite(a) && std::isfinite(b);
    if (!valid && !u->own_bad_stamp)
        u->own_bad_stamp = stamp;
    return valid ? u : nullptr;
}

int own_add_gc(UserTranInstance *view, int pin1, int pin2, double g, double c)
{
    LinearInstance *u = own_instance(view, "add_gc", pin1, pin2, g, c);
    if (!u)
        return 0;
    Tran2Data *tran = u->own_tran;
    if (pin1 < 0 || pin2 < 0 || !tran->load_matrix)
        return 1;
    // The charge's companion conductance once the time steps; the operating
    // point at time zero has none.
    const double alpha = tran->time > 0.0 ? tran->coef[1] : 0.0;
    if (u->own_reserved)
        load_template(u->own_templates[static_cast<size_t>(pin1) * own_unknowns(u) + pin2], g + c * alpha);
    else
        load_template(u->templates[static_cast<size_t>(pin1) * u->n + pin2], g + c * alpha);
    return 1;
}

int own_add_iq(UserTranInstance *view, int pin, double i, double q)
{
    LinearInstance *u = own_instance(view, "add_iq", pin, -1, i, q);
    if (!u)
        return 0;
    if (pin >= 0) {
        u->own_current[static_cast<size_t>(pin)] += i;
        u->own_charge[static_cast<size_t>(pin)] += q;
    }
    return 1;
}

constexpr UserTranStamps kOwnStamps = {own_add_gc, own_add_iq};

struct OwnLoadCall {
    LinearInstance *u;
    UserTranInstance *view;
};

int call_own_load(void *context, double, double *)
{
    OwnLoadCall *call = static_cast<OwnLoadCall *>(context);
    return model_of(call->u)->tran2_load(call->view, &kOwnStamps);
}

// The model's own load at the present solution: its currents, and the
// currents of its integrated charges, into the right-hand side.
int own_transient_load(InstKnot *knot, LinearInstance *u, Tran2Data *tran)
{
    const int n = own_unknowns(u);
    std::vector<double> x(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        x[static_cast<size_t>(k)] = tran->x[own_equation(knot, u, k)];
    std::fill(u->own_current.begin(), u->own_current.end(), 0.0);
    std::fill(u->own_charge.begin(), u->own_charge.end(), 0.0);
    u->own_tran = tran;
    u->own_bad_stamp = nullptr;
    UserTranInstance view{u->name.c_str(),
                          u->values.data(),
                          u->own_dependent.empty() ? nullptr : u->own_dependent.data(),
                          n,
                          x.data(),
                          tran->time,
                          u};
    OwnLoadCall call{u, &view};
    int result = 0;
    if (usermod::guarded_model_call(call_own_load, &call, 0.0, nullptr, "loading the transient of", subject_of(u),
                                    &result))
        return kRefused;
    if (u->own_bad_stamp) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "handed %s a pin it does not have or a value that is not finite",
                      u->own_bad_stamp);
        return refuse_own_transient(u, reason);
    }
    if (!result)
        return refuse_own_transient(u, "failed");
    const bool integrate = tran->time > 0.0;
    for (int k = 0; k < n; ++k) {
        const int e = own_equation(knot, u, k);
        const double i = u->own_current[static_cast<size_t>(k)];
        const double iq = integrate ? tran_integrate(tran, u->own_state_base + k,
                                                     u->own_charge[static_cast<size_t>(k)], 0.0, nullptr)
                                    : 0.0;
        if (e <= 0)
            continue;
        tran->rhs[e] -= i + iq;
        tran->abs_rhs[e] += std::fabs(i) + std::fabs(iq);
    }
    return 0;
}

} // namespace

int TRAN2_TimepointSetUpLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *, LinearInstance *u) {
        if (u->transient)
            usermod::convolution_timepoint(u->transient.get(), tran);
        return 0;
    });
}

int TRAN2_LoadLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (u->own_state_base >= 0)
            return own_transient_load(knot, u, tran);
        if (u->line)
            TranLoadTLS(tran->load_matrix, tran, u->line, u->n, u->line_equations.data(), u->line_templates.data());
        else if (u->transient)
            usermod::convolution_load(*u->transient, knot, u->branches.data(), u->templates, tran);
        return 0;
    });
}

int TRAN2_TimepointUpdateLinearModels(ModelKnot *first, Tran2Data *tran)
{
    return for_each_linear(first, [&](InstKnot *knot, LinearInstance *u) {
        if (u->transient)
            usermod::convolution_accept(u->transient.get(), knot, u->branches.data(), tran);
        return 0;
    });
}

int TRAN2_FreeTranMemoryLinearModels(ModelKnot *first, Tran2Data *)
{
    return for_each_linear(first, [](InstKnot *, LinearInstance *u) {
        end_transient(u);
        return 0;
    });
}

} // namespace linear_model

namespace {

// The time-domain record the model fills for a request of `form` (line or
// Laplace), made on the first request as the model expects it: a Laplace
// form with n x n numerators (and, in S form, n reference impedances), or a
// line set sized for its modes.
ArbConv *time_domain_record(LinearInstance *u, int form)
{
    const int n = u->n;
    const bool s_form = u->form == kSForm;
    if (!u->time_domain) {
        u->time_domain = CreateArbConv(form == USER_MODE_LAPLACE ? kArbLaplace : kArbLineSet | (s_form ? kArbWaveForm : 0),
                                       n, false);
        if (!u->time_domain)
            return nullptr;
    }
    ArbConv *arb = u->time_domain;
    if (form == USER_MODE_LINE) {
        const size_t m = static_cast<size_t>(LineSetModes(n));
        arb->kind = kArbLineSet | (s_form ? kArbWaveForm : 0);
        arb->delays.resize(m, 0.0);
        arb->propagation.resize(m, 0.0);
        arb->modal_transform.resize(m * m, 0.0);
        arb->modal_admittance.resize(m * m, 0.0);
        arb->reference_impedances.resize(m, 0.0);
    } else if (s_form) {
        arb->reference_impedances.resize(static_cast<size_t>(n), 0.0);
    }
    return arb;
}

// A time-domain request of the model at angular frequency w; 0, 5 when the
// model failed, 9 when memory ran out.
int time_domain_request(InstKnot *knot, double w, int mode, int form)
{
    LinearInstance *u = instance_record(knot);
    if (!u)
        return kRefused;
    ArbConv *arb = time_domain_record(u, form);
    if (!arb) {
        raise_memory_error();
        return 9;
    }
    const int passed = (mode & USER_MODE_FIRST_FREQUENCY) | ((u->state & 0x1) ? USER_MODE_CHANGED : 0) | form |
                       (u->form == kSForm ? USER_MODE_S : 0);
    usermod::GuardScope guard;
    if (call_model(u, passed, std::fabs(w), reinterpret_cast<double *>(arb)))
        return kRefused;
    u->state &= ~0x1u;
    return 0;
}

} // namespace

int GetLaplaceArbConv(InstKnot *instance, double w, int mode)
{
    return time_domain_request(instance, w, mode, USER_MODE_LAPLACE);
}

int GetTLParms(InstKnot *instance, double w, int mode) { return time_domain_request(instance, w, mode, USER_MODE_LINE); }

const ArbConv *usermod_time_domain_model(const InstKnot *instance)
{
    const LinearInstance *u = instance ? record_of<LinearInstance>(const_cast<InstKnot *>(instance)) : nullptr;
    return u ? u->time_domain : nullptr;
}

int usermod_line_calculator_evaluate(InstKnot *instance, double w)
{
    LinearInstance *u = instance ? instance_record(instance) : nullptr;
    if (!u || !(model_of(u)->flags & USER_LINE_CALCULATOR))
        return kRefused;
    // The line-calculator mode: the model stores its line properties and
    // writes no matrix.
    return call_model(u, USER_MODE_CHANGED | 0x10, std::fabs(w)) ? kRefused : 0;
}

namespace {

// In an lbtran run, an S-form instance whose reference impedances at the
// frequency just evaluated are not the resistances its waves are referred
// to (frequency dependent, or complex) is warned of, once a run.
void warn_of_reference_change(LinearInstance *u)
{
    if (u->reference_warned || u->lbtran_resistances.size() != static_cast<size_t>(u->n))
        return;
    for (int k = 0; k < u->n; ++k)
        if (Z0_at(u, k) != cplx(u->lbtran_resistances[static_cast<size_t>(k)], 0.0)) {
            u->reference_warned = true;
            PrintErrorMessages(kLevelWarning, nullptr,
                               "User-defined model `%s', instance `%s':\n    A frequency dependent or complex port "
                               "reference impedance was\n    detected.  This is not recommended for a "
                               "convolution-based device.\n",
                               model_of(u)->name ? model_of(u)->name : "", u->name.c_str());
            return;
        }
}

} // namespace

int UDDCalSysResp(double f, std::complex<double> *out, void *instance, int mode)
{
    InstKnot *knot = static_cast<InstKnot *>(instance);
    LinearInstance *u = knot ? instance_record(knot) : nullptr;
    // After a failure the synthesis still asks for its other frequencies;
    // the instance answers nothing more, and its run ends after the synthesis.
    if (!u || !out || u->response_failed)
        return 1;
    const double w = kTwoPi * f;
    int status;
    if (mode != -1 && (mode & USER_MODE_LAPLACE))
        status = GetLaplaceArbConv(knot, w, mode);
    else if (mode != -1 && (mode & USER_MODE_LINE))
        status = GetTLParms(knot, w, mode);
    else {
        // Parameters written as expressions of freq follow the frequency.
        netdev::set_frequency_variable(f);
        usermod::GuardScope guard;
        status = evaluate(u, w);
        if (!status)
            for (size_t k = 0; k < static_cast<size_t>(u->n) * u->n; ++k)
                out[k] = {u->matrix[2 * k], u->matrix[2 * k + 1]};
        if (!status)
            warn_of_reference_change(u);
    }
    if (status && !u->response_failed) {
        u->response_failed = true;
        report_response_failure(u);
    }
    return 1;
}
