// The distributed elements in a transient analysis. A lossless `TL' is a
// delay line loaded by the method of characteristics between its two ends
// (a line shorter than the run's ShortTL_Delay the rational two-port of its
// delay);
// a line kind (a bend or resistor made of a uniform line) with its line
// form, exact or, under ImpApprox, approximate, runs on that line set, and
// so do the coupled lines of the cross-section solver on their modes;
// every other element is a convolution device: the impulse responses of its
// matrix over frequency (S at the wave form's reference, or Y in the
// admittance form) are synthesised once per run and convolved at every time
// point with the stored history of its incident waves or node voltages.
#include "devices/distributed/bridge_tran.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "devices/device_support.h"
#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/usermod/convolution_transient.h"
#include "devices/usermod/tran_lines.h"
#include "sparse/sparse.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/utils.h"

using namespace devices;

namespace distributed {

namespace {

constexpr double kLightSpeed = 299792458.0;
// The largest transmission of a lossless line: a factor of exactly 1 would
// let a line between two open ends ring without any loss for ever.
constexpr double kLosslessFactor = 0.999999906;
constexpr double kReference = 50.0; // the wave form's reference resistance
constexpr int kTlCode = 4150;

// The transient words of one instance for one run.
struct ElementTransient {
    InstKnot *instance = nullptr;
    ElementTransientView view{};
    // A lossless line: its single mode, and the unknowns in the order
    // inner1, outer1, inner2, outer2, then their four branch rows. A line
    // set of up to kRow ports (coupled lines) holds its nodes then branches.
    std::unique_ptr<TransientLineSet> line;
    int unknowns[2 * kRow] = {};
    // A lossless line shorter than the run's ShortTL_Delay: the rational
    // kernels of its converted two-port (kernel e maps the wave of the other
    // end to end e), the histories of the two end waves
    // (V_inner - V_outer) + Z I, and the present point's history sums and
    // weights.
    Waveform *short_kernels[2] = {};
    Waveform *end_waves[2] = {};
    double wave_history[2] = {}, wave_weight[2] = {};
    // A line kind on its line form: the set (in `line'), its record, and
    // the unknowns nodes then branches in `unknowns'.
    bool line_form = false;
    ArbConv *line_record = nullptr;
    // Any other element: its kernels and histories.
    std::unique_ptr<usermod::ConvolutionTransient> convolution;
    std::vector<ElementTemplate> templates; // in the layout the convolution loads
    ConvControlParms *settings = nullptr;
    bool response_failed = false;

    ElementTransient() = default;
    ElementTransient(const ElementTransient &) = delete;
    ElementTransient &operator=(const ElementTransient &) = delete;
    ~ElementTransient()
    {
        FreeConvControlParms(&settings);
        FreeArbConv(&line_record);
        for (int k = 0; k < 2; ++k) {
            waveform_close(short_kernels[k]);
            waveform_close(end_waves[k]);
        }
    }
};

// The run's records by instance; emptied at the set-up and at the end of
// every run, whichever way the run ends.
std::map<const InstKnot *, std::unique_ptr<ElementTransient>> &records()
{
    static std::map<const InstKnot *, std::unique_ptr<ElementTransient>> all;
    return all;
}

ElementTransient *record_for(const InstKnot *instance)
{
    auto found = records().find(instance);
    return found == records().end() ? nullptr : found->second.get();
}

void raise_error_level()
{
    if (gCircuit && gCircuit->ErrorLevel < kLevelError)
        gCircuit->ErrorLevel = kLevelError;
}

const ElementTemplate &template_at(const ElementTransientView &v, int row, int column)
{
    const int m = v.terminal_count * (v.wave_form ? 2 : 1);
    return v.templates[(size_t)row * (size_t)m + (size_t)column];
}

bool is_lossless_line(const ElementTransientView &v)
{
    return v.code == kTlCode && v.four_terminal_line && v.terminal_count == 4 && v.port_count == 4 &&
           v.values[3] == 0.0 && v.values[5] == 0.0;
}

// ---- The lossless line -------------------------------------------------------------

// The weight of the present far-end wave in the delayed one: all of it at
// time 0, the interpolated share when the delay is shorter than the step.
double present_share(const Tran2Data *tran, double delay)
{
    if (tran->time == 0.0)
        return kLosslessFactor;
    const double h = tran->step;
    return delay < h && h > 0.0 ? kLosslessFactor * (h - delay) / h : 0.0;
}

// The short line's converted two-port: its line record at its delay turned
// into S21 = S12 = A / (1 + s tau + (s tau)^2 / 2) at its own impedance Z.
int start_short_line(ElementTransient *e, Tran2Data *tran, double Z, double delay)
{
    const char *name = instance_path(e->instance);
    ArbConv *arb = CreateArbConv(kArbLineSet | kArbWaveForm, 2, false);
    if (!arb) {
        raise_memory_error();
        return 9;
    }
    arb->propagation = {std::complex<double>(std::log(kLosslessFactor), 0.0)};
    arb->delays = {delay};
    arb->modal_transform = {1.0};
    arb->modal_admittance = {Z};
    std::vector<Waveform *> kernels;
    if (ConvertTLtoLaplace(name, kShortLineDistributed, kTlCode, arb))
        kernels = ImpArbConv(arb, 2, false, tran);
    FreeArbConv(&arb);
    if (kernels.size() < 4 || !kernels[1] || !kernels[2]) {
        for (Waveform *w : kernels)
            waveform_close(w);
        raise_error_level();
        PrintErrorMessages(kLevelError, nullptr,
                           "    The short line `%s' (TL) could not be made its rational two-port.\n", name);
        return kRefused;
    }
    limit_step_for_short_line(tran, delay);
    e->short_kernels[0] = kernels[1];
    e->short_kernels[1] = kernels[2];
    kernels[1] = kernels[2] = nullptr;
    for (Waveform *w : kernels)
        waveform_close(w);
    for (int k = 0; k < 2; ++k) {
        e->end_waves[k] = waveform_open(0, 1024);
        if (!e->end_waves[k]) {
            raise_memory_error();
            return 9;
        }
        waveform_renew_nbound_tbound(1, 0.0, e->end_waves[k]);
    }
    e->wave_history[0] = e->wave_history[1] = 0.0;
    return 0;
}

int start_line(ElementTransient *e, Tran2Data *tran)
{
    const ElementTransientView &v = e->view;
    const char *name = instance_path(e->instance);
    const double Z = v.values[0], length = v.values[1], factor = v.values[2];
    double delay = length / (factor * kLightSpeed);
    if (!(Z > 0.0) || !std::isfinite(Z) || !std::isfinite(delay)) {
        raise_error_level();
        PrintErrorMessages(kLevelError, nullptr,
                           "    The line `%s' (TL) needs a positive Z and a finite delay in a transient "
                           "(Z = %g, L = %g, V = %g).\n",
                           name, Z, length, factor);
        return kRefused;
    }
    if (delay < 0.0) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The line `%s' (TL) has the negative delay %g s: a transient takes it as 0.\n", name,
                           delay);
        delay = 0.0;
    }
    for (int k = 0; k < 4; ++k) {
        e->unknowns[k] = node_of(e->instance, k);
        e->unknowns[4 + k] = v.branches[k];
    }
    // A line shorter than the run's shortest delay runs as the rational
    // two-port of its delay: as a delay line it would bound every time step.
    if (delay < tran->ShortTL_Delay)
        return start_short_line(e, tran, Z, delay);
    auto line = std::unique_ptr<TransientLineSet>(new (std::nothrow) TransientLineSet);
    if (!line) {
        raise_memory_error();
        return 9;
    }
    line->factors = {kLosslessFactor};
    line->delays = {delay};
    line->transform = {1.0};
    line->admittance = {Z}; // the mode's impedance
    if (TranOpenTLS(tran, line.get(), 4, e->unknowns))
        return 9;
    e->line = std::move(line);
    return 0;
}

// The line between the differences inner - outer of its two ends. The
// branch of inner1 carries the near-end current I1, that of inner2 the
// far-end current I2; each outer conductor returns its inner's current:
//   (V_i1 - V_o1) - Z I1 = A ((V_i2 - V_o2) + Z I2) at t - tau,
//   (V_i2 - V_o2) - Z I2 = A ((V_i1 - V_o1) + Z I1) at t - tau,
//   I_o1 + I1 = 0,  I_o2 + I2 = 0.
//
// A short line has, in place of the delayed far-end wave, its converted
// two-port's response to that wave: the history sum of the point plus the
// present weight times the present wave.
double end_voltage(const Tran2Data *tran, const int *u, int end)
{
    return tran->x[u[2 * end]] - tran->x[u[2 * end + 1]];
}

double end_wave(const Tran2Data *tran, const int *u, int end, double Z)
{
    return end_voltage(tran, u, end) + Z * tran->x[u[4 + 2 * end]];
}

void load_line(const ElementTransient &e, Tran2Data *tran)
{
    const int *u = e.unknowns;
    const int ports[2] = {u[4], u[6]};
    const bool short_line = !e.line;
    const double Z = short_line ? e.view.values[0] : e.line->admittance[0];
    if (short_line) {
        for (int end = 0; end < 2; ++end) {
            const int inner = u[2 * end], outer = u[2 * end + 1], branch = u[4 + 2 * end];
            add_dc_current(tran->rhs, tran->abs_rhs, inner, outer, tran->x[branch]);
            const double own = end_voltage(tran, u, end) - Z * tran->x[branch];
            const double arriving = e.wave_history[end] + e.wave_weight[end] * end_wave(tran, u, 1 - end, Z);
            tran->rhs[branch] += arriving - own;
            tran->abs_rhs[branch] += std::fabs(own);
        }
    } else {
        doTranLoadTLS_RHS(tran, e.line.get(), 2, u, 1, ports);
    }
    const double *x = tran->x;
    for (int end = 0; end < 2; ++end) {
        const int outer = u[5 + 2 * end], inner = u[4 + 2 * end];
        const double sum = x[outer] + x[inner];
        tran->rhs[outer] -= sum;
        tran->abs_rhs[outer] += std::fabs(x[outer]) + std::fabs(x[inner]);
    }
    if (!tran->load_matrix)
        return;
    const ElementTransientView &v = e.view;
    for (int end = 0; end < 2; ++end) {
        const double t = short_line ? e.wave_weight[end] : present_share(tran, e.line->delays[0]);
        const int near_in = 2 * end, near_out = near_in + 1, far_in = 2 - near_in, far_out = far_in + 1;
        const int row = 4 + near_in, far_row = 4 + far_in;
        load_template(template_at(v, near_in, row), 1.0);
        load_template(template_at(v, near_out, row), -1.0);
        load_template(template_at(v, row, near_in), 1.0);
        load_template(template_at(v, row, near_out), -1.0);
        load_template(template_at(v, row, row), -Z);
        load_template(template_at(v, row, far_in), -t);
        load_template(template_at(v, row, far_out), t);
        load_template(template_at(v, row, far_row), -t * Z);
        load_template(template_at(v, row + 1, row + 1), 1.0);
        load_template(template_at(v, row + 1, row), 1.0);
    }
}

// ---- Convolution devices -----------------------------------------------------------

// The element's c x c matrix at f hertz for the synthesis: S at the wave
// form's reference, or Y. A failed evaluation (already reported by the
// bridge) marks the run to end after the synthesis.
int system_response(double f, std::complex<double> *out, void *instance, int)
{
    ElementTransient *e = record_for(static_cast<InstKnot *>(instance));
    if (!out || !e)
        return 1;
    const int c = e->view.terminal_count;
    cplx Y[kRow * kRow], S[kRow * kRow];
    if (e->response_failed || !evaluate_instance_for_test(e->instance, kTwoPi * f, Y)) {
        e->response_failed = true;
        std::fill(out, out + c * c, std::complex<double>(0.0));
        return 1;
    }
    const cplx *M = Y;
    if (e->view.wave_form) {
        cplx z0[kRow];
        std::fill(z0, z0 + c, cplx(kReference));
        YtoS(Y, S, z0, c);
        M = S;
    }
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < c; ++j)
            out[i * c + j] = at(M, i, j);
    return 1;
}

// ---- Rational forms ----------------------------------------------------------------

constexpr int kMsgapCode = 4106, kMsagapCode = 4147, kSlgapCode = 4137, kMsbendCode = 4097, kMscrnrCode = 4098;
constexpr double kInductorLoss = 5e-5; // the series resistance of each bend inductance, ohm

// An admittance matrix of rational functions of s over one denominator,
// every array highest power first.
using RationalY = RationalForm;

// The rational Y of the two-port of a kind that has one: the gaps' pi of
// capacitances (C1 + Cg, -Cg; -Cg, Cg + C2), read from their admittance Y1
// at 1 rad/s, where it is j times those capacitances, and the bend's tee of
// L1, C, L2 from the computed block its evaluation fills, with the small
// series loss r of its inductances,
//   D = L1 L2 C s^3 + r C (L1 + L2) s^2 + (L1 + L2 + r^2 C) s + 2 r,
//   N11 = C L2 s^2 + r C s + 1, N22 = C L1 s^2 + r C s + 1, N12 = N21 = -1.
// The strap and the shunt via give theirs at the run's frequency w.
// False for every other kind.
bool rational_two_port(const ElementTransientView &v, const cplx *Y1, double w, RationalY *y)
{
    const double *k = v.computed;
    if (lumped_rational_form(v.code, k, w, y))
        return true;
    if (v.code == kMsgapCode || v.code == kMsagapCode || v.code == kSlgapCode) {
        y->numerators = {{at(Y1, 0, 0).imag(), 0.0}, {at(Y1, 0, 1).imag(), 0.0}, {at(Y1, 1, 0).imag(), 0.0},
                         {at(Y1, 1, 1).imag(), 0.0}};
        y->denominator = {1.0};
        return true;
    }
    if (v.code == kMsbendCode || v.code == kMscrnrCode) {
        const double l1 = k[0], l2 = k[1], c = k[2], r = kInductorLoss;
        y->numerators = {{c * l2, r * c, 1.0}, {-1.0}, {-1.0}, {c * l1, r * c, 1.0}};
        y->denominator = {l1 * l2 * c, r * c * (l1 + l2), l1 + l2 + r * r * c, 2 * r};
        return true;
    }
    return false;
}

// The sum of polynomials given highest power first.
std::vector<double> polynomial_sum(const std::vector<const std::vector<double> *> &terms, double sign)
{
    size_t length = 0;
    for (const std::vector<double> *t : terms)
        length = std::max(length, t->size());
    std::vector<double> sum(length, 0.0);
    for (const std::vector<double> *t : terms)
        for (size_t i = 0; i < t->size(); ++i)
            sum[length - t->size() + i] += sign * (*t)[i];
    return sum;
}

// A connected reference terminal takes, as in the frequency domain, the
// negated row and column sums and the sum of every entry.
RationalY with_reference(const RationalY &y, int n)
{
    RationalY out;
    out.denominator = y.denominator;
    const int c = n + 1;
    out.numerators.resize((size_t)(c * c));
    std::vector<const std::vector<double> *> all;
    for (int i = 0; i < n; ++i) {
        std::vector<const std::vector<double> *> row, column;
        for (int j = 0; j < n; ++j) {
            out.numerators[(size_t)(i * c + j)] = y.numerators[(size_t)(i * n + j)];
            row.push_back(&y.numerators[(size_t)(i * n + j)]);
            column.push_back(&y.numerators[(size_t)(j * n + i)]);
            all.push_back(&y.numerators[(size_t)(i * n + j)]);
        }
        out.numerators[(size_t)(i * c + n)] = polynomial_sum(row, -1.0);
        out.numerators[(size_t)(n * c + i)] = polynomial_sum(column, -1.0);
    }
    out.numerators[(size_t)(n * c + n)] = polynomial_sum(all, 1.0);
    return out;
}

// The kernels of a rational Y: one canonic controller per entry. Empty when
// the kind has no rational form or memory ran out.
std::vector<Waveform *> rational_kernels(ElementTransient *e, Tran2Data *tran)
{
    const ElementTransientView &v = e->view;
    cplx Y[kRow * kRow];
    RationalY y;
    // The run's frequency, 1 / StopTime, where a lossy form takes its loss.
    const double w = tran->StopTime > 0.0 ? kTwoPi / tran->StopTime : 0.0;
    if (!evaluate_instance_for_test(e->instance, 1.0, Y) || !rational_two_port(v, Y, w, &y) || v.port_count > 2)
        return {};
    if (v.terminal_count == v.port_count + 1)
        y = with_reference(y, v.port_count);
    const int c = v.terminal_count;
    std::vector<double *> arrays;
    std::vector<int> counts;
    for (std::vector<double> &p : y.numerators) {
        arrays.push_back(p.data());
        counts.push_back((int)p.size());
    }
    arrays.push_back(y.denominator.data());
    counts.push_back((int)y.denominator.size());
    ArbConv *arb = CreateArbConv(kArbLaplace, c, false);
    if (!arb) {
        raise_memory_error();
        return {};
    }
    std::vector<Waveform *> kernels;
    LaplaceYtoArbConv(c, c * c + 1, arrays.data(), counts.data(), arb, 0);
    if (arb->kind == kArbLaplace)
        kernels = ImpArbConv(arb, c, false, tran);
    FreeArbConv(&arb);
    if (kernels.size() > (size_t)(c * c)) {
        if (kernels[(size_t)(c * c)])
            waveform_close(kernels[(size_t)(c * c)]); // the denominator's slot
        kernels.resize((size_t)(c * c));
    }
    return kernels;
}

// The wave-form layout the line set and the convolution load: (branch j,
// node i) at j c + i, (branch j, branch i) at c c + j c + i, (node i,
// branch i) at 2 c c + i.
void wave_templates(ElementTransient *e)
{
    const ElementTransientView &v = e->view;
    const int c = v.terminal_count;
    const size_t cells = (size_t)c * (size_t)c;
    e->templates.resize(2 * cells + (size_t)c);
    for (int j = 0; j < c; ++j)
        for (int i = 0; i < c; ++i) {
            e->templates[(size_t)(j * c + i)] = template_at(v, c + j, i);
            e->templates[cells + (size_t)(j * c + i)] = template_at(v, c + j, c + i);
        }
    for (int i = 0; i < c; ++i)
        e->templates[2 * cells + (size_t)i] = template_at(v, i, c + i);
}

int start_convolution_device(ElementTransient *e, Tran2Data *tran)
{
    const ElementTransientView &v = e->view;
    const int c = v.terminal_count;
    const char *name = instance_path(e->instance);
    auto t = std::make_unique<usermod::ConvolutionTransient>();
    t->n = c;
    t->s_form = v.wave_form;
    if (v.wave_form)
        t->resistance.assign((size_t)c, kReference);
    e->response_failed = false;
    // An admittance-form kind with a rational description convolves that;
    // any other element its synthesised impulse responses.
    std::vector<Waveform *> kernels;
    if (!v.wave_form && (v.flags & kFlagRational))
        kernels = rational_kernels(e, tran);
    // Without a connected reference terminal the kind's symmetry map names
    // the entries that repeat: each distinct one is sampled once.
    if (kernels.empty()) {
        const std::vector<int> map = c == v.port_count ? symmetry_map(v.kind_name, c) : std::vector<int>{};
        kernels = usermod::synthesise_kernels(system_response, e->instance, name, c, tran, &e->settings,
                                              map.empty() ? nullptr : map.data());
    }
    if (e->response_failed || kernels.empty()) {
        for (Waveform *w : kernels)
            waveform_close(w);
        raise_error_level();
        if (e->response_failed)
            PrintErrorMessages(kLevelError, nullptr,
                               "    The transient of `%s' has no impulse responses: its matrix could not be "
                               "computed.\n",
                               name);
        return kRefused;
    }
    if (usermod::start_convolution(t.get(), std::move(kernels), tran))
        return 9;
    if (v.wave_form)
        wave_templates(e);
    else
        e->templates.assign(v.templates, v.templates + (size_t)c * (size_t)c);
    e->convolution = std::move(t);
    return 0;
}

// ---- Line kinds on their line form -------------------------------------------------

// The line form's request of line_set_for_run: the kind's line form at w
// into the record of the instance.
ArbConv *line_form_request(void *device, double w)
{
    ElementTransient *e = static_cast<ElementTransient *>(device);
    if (!e->line_record) {
        e->line_record = CreateArbConv(kArbLineSet | kArbWaveForm, e->view.port_count, false);
        if (!e->line_record) {
            raise_memory_error();
            return nullptr;
        }
    }
    if (!evaluate_line_form(e->instance, w, e->line_record))
        return nullptr;
    // The four-terminal line's one mode between inner and outer conductor
    // becomes its floating four-port.
    if (e->view.four_terminal_line && !TL_FloatArbConv(e->line_record)) {
        PrintErrorMessages(kLevelError, nullptr, "    The line form of `%s' (%s) is not a single line.\n",
                           instance_path(e->instance), e->view.kind_name);
        return nullptr;
    }
    return e->line_record;
}

// A line kind takes its line form when the form is exact or ImpApprox asks
// for approximate ones; a two-port, in the wave form, grounded or with its
// reference terminal connected.
bool takes_line_form(const ElementTransientView &v, const Tran2Data *tran)
{
    return (v.flags & kFlagLine) && !v.four_terminal_line && v.wave_form && v.port_count == 2 &&
           (v.terminal_count == 2 || v.terminal_count == 3) && (!(v.flags & kFlagApproximate) || tran->ImpApprox);
}

// A lossy four-terminal line takes its floating line form under ImpApprox
// (its loss then that of one frequency, line_form_frequency); otherwise the
// synthesis of its matrix gives its loss at every frequency.
bool takes_floating_line_form(const ElementTransientView &v, const Tran2Data *tran)
{
    return (v.flags & kFlagLine) && v.four_terminal_line && v.wave_form && v.terminal_count == 4 &&
           v.port_count == 4 && tran->ImpApprox;
}

// Coupled lines from the cross-section solver run on the modes of their
// per-length matrices: 2n ports, in the wave form, without a connected
// reference terminal (which keeps them on the synthesis of their matrix).
bool takes_coupled_line_form(const ElementTransientView &v)
{
    return (v.flags & kFlagCoupledLine) && v.wave_form && v.terminal_count == v.port_count && v.port_count >= 4 &&
           v.port_count % 2 == 0;
}

// A line on its reference terminal r: its ports are t1 - r and t2 - r,
// the branches b1 and b2 carry their currents and r's branch returns both,
// b_r + b1 + b2 = 0. The unknowns hold t1, r, t2, r, b1, b2, b_r.
void load_referenced_line(const ElementTransient &e, Tran2Data *tran)
{
    const int *u = e.unknowns;
    const TransientLineSet &line = *e.line;
    doTranLoadTLS_RHS(tran, &line, 2, u, 1, u + 4);
    const double *x = tran->x;
    tran->rhs[u[6]] -= x[u[6]] + x[u[4]] + x[u[5]];
    tran->abs_rhs[u[6]] += std::fabs(x[u[6]]) + std::fabs(x[u[4]]) + std::fabs(x[u[5]]);
    if (!tran->load_matrix)
        return;
    const ElementTransientView &v = e.view;
    const double Z = line.admittance[0];
    double t = 0.0;
    if (tran->time == 0.0)
        t = line.factors[0];
    else if (line.delays[0] < tran->step && tran->step > 0.0)
        t = line.factors[0] * (tran->step - line.delays[0]) / tran->step;
    // Terminals 0, 1 and the reference 2; their branches 3, 4 and 5.
    for (int p = 0; p < 2; ++p) {
        const int q = 1 - p, row = 3 + p;
        load_template(template_at(v, p, row), 1.0);
        load_template(template_at(v, 2, row), -1.0);
        load_template(template_at(v, row, p), 1.0);
        load_template(template_at(v, row, 2), t - 1.0);
        load_template(template_at(v, row, row), -Z);
        load_template(template_at(v, row, q), -t);
        load_template(template_at(v, row, 3 + q), -t * Z);
        load_template(template_at(v, 5, row), 1.0);
    }
    load_template(template_at(v, 5, 5), 1.0);
}

int start_line_form(ElementTransient *e, Tran2Data *tran)
{
    const ElementTransientView &v = e->view;
    const char *name = instance_path(e->instance);
    const int n = v.port_count;
    TransientLineSet *set = nullptr;
    const int status =
        line_set_for_run(tran, name, v.kind_name, n, kShortLineDistributed, v.code, line_form_request, e, &set);
    wave_templates(e);
    // A short line on a connected reference terminal runs on the synthesised
    // responses of its matrix.
    if (status == kLineSetShort && v.terminal_count != n)
        return start_convolution_device(e, tran);
    if (status == kLineSetShort) {
        // A short line convolves the rational two-port of its delay, its
        // waves referred to the line's own impedance.
        auto t = std::make_unique<usermod::ConvolutionTransient>();
        t->n = n;
        t->s_form = true;
        for (const std::complex<double> &z : e->line_record->reference_impedances)
            t->resistance.push_back(z.real());
        std::vector<Waveform *> kernels = ImpArbConv(e->line_record, n, false, tran);
        if (kernels.size() < (size_t)(n * n)) {
            for (Waveform *w : kernels)
                waveform_close(w);
            raise_memory_error();
            return 9;
        }
        for (size_t k = (size_t)(n * n); k < kernels.size(); ++k)
            waveform_close(kernels[k]); // the denominator's slot
        kernels.resize((size_t)(n * n));
        if (usermod::start_convolution(t.get(), std::move(kernels), tran))
            return 9;
        e->convolution = std::move(t);
        return 0;
    }
    if (status)
        return status;
    e->line.reset(set);
    // A floating line shorter than the run's shortest delay would bound
    // every step by its delay: its matrix is synthesised instead.
    if (v.four_terminal_line &&
        *std::max_element(e->line->delays.begin(), e->line->delays.end()) < tran->ShortTL_Delay) {
        e->line.reset();
        return start_convolution_device(e, tran);
    }
    if (v.terminal_count != n) {
        const int r = node_of(e->instance, 2);
        const int u[7] = {node_of(e->instance, 0), r, node_of(e->instance, 1), r,
                          v.branches[0], v.branches[1], v.branches[2]};
        std::copy(u, u + 7, e->unknowns);
        // The histories of the three terminals and three branches.
        const int opened[6] = {u[0], u[2], r, u[4], u[5], u[6]};
        if (TranOpenTLS(tran, set, 3, opened))
            return 9;
        e->line_form = true;
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        e->unknowns[k] = node_of(e->instance, k);
        e->unknowns[n + k] = v.branches[k];
    }
    if (TranOpenTLS(tran, set, n, e->unknowns))
        return 9;
    e->line_form = true;
    return 0;
}

int start_instance(InstKnot *instance, Tran2Data *tran)
{
    auto e = std::unique_ptr<ElementTransient>(new (std::nothrow) ElementTransient);
    if (!e) {
        raise_memory_error();
        return 9;
    }
    e->instance = instance;
    if (!element_transient_view(instance, &e->view)) {
        raise_error_level();
        PrintErrorMessages(kLevelError, nullptr, "    The element `%s' was not set up for the transient.\n",
                           instance_path(instance));
        return kRefused;
    }
    ElementTransient *kept = e.get();
    records()[instance] = std::move(e);
    if (takes_line_form(kept->view, tran) || takes_coupled_line_form(kept->view) ||
        (!is_lossless_line(kept->view) && takes_floating_line_form(kept->view, tran)))
        return start_line_form(kept, tran);
    if (!is_lossless_line(kept->view))
        return start_convolution_device(kept, tran);
    // The admittance of a lossless line has its poles on the axis: no impulse
    // response stands for it, only its waves.
    if (!kept->view.wave_form) {
        raise_error_level();
        PrintErrorMessages(kLevelError, nullptr,
                           "    The line `%s' (TL) was set up without its branch unknowns: a transient needs "
                           "them.\n",
                           instance_path(instance));
        return kRefused;
    }
    return start_line(kept, tran);
}

template <typename Visit> int each_record(ModelKnot *first, Visit visit)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (ElementTransient *e = record_for(instance); e && !status)
            status = visit(*e);
    });
    return status;
}

int release(ModelKnot *first, Tran2Data *)
{
    for_each_instance(first, [](InstKnot *instance) { records().erase(instance); });
    return 0;
}

// Memory that runs out while an instance's records are made fails the
// analysis (its records go with the run's release), not the process.
int init(ModelKnot *first, Tran2Data *tran)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (status)
            return;
        try {
            status = start_instance(instance, tran);
        } catch (const std::bad_alloc &) {
            raise_memory_error();
            status = 9;
        }
    });
    return status;
}

int timepoint_set_up(ModelKnot *first, Tran2Data *tran)
{
    return each_record(first, [&](ElementTransient &e) {
        if (e.convolution)
            usermod::convolution_timepoint(e.convolution.get(), tran);
        for (int end = 0; end < 2 && e.short_kernels[end]; ++end) {
            e.wave_history[end] = waveform_convolve_incompletely(e.short_kernels[end], tran->convolve,
                                                                 e.end_waves[1 - end]);
            e.wave_weight[end] = tran->convolve->derivative;
        }
        return 0;
    });
}

int load(ModelKnot *first, Tran2Data *tran)
{
    return each_record(first, [&](ElementTransient &e) {
        if (e.line_form && e.view.terminal_count != e.view.port_count)
            load_referenced_line(e, tran);
        else if (e.line_form)
            TranLoadTLS(tran->load_matrix, tran, e.line.get(), e.view.port_count, e.unknowns, e.templates.data());
        else if (e.line || e.short_kernels[0])
            load_line(e, tran);
        else if (e.convolution)
            usermod::convolution_load(*e.convolution, e.instance, e.view.branches, e.templates, tran);
        return 0;
    });
}

int timepoint_update(ModelKnot *first, Tran2Data *tran)
{
    return each_record(first, [&](ElementTransient &e) {
        if (e.convolution)
            usermod::convolution_accept(e.convolution.get(), e.instance, e.view.branches, tran);
        for (int end = 0; end < 2 && e.short_kernels[0]; ++end) {
            const double w = end_wave(tran, e.unknowns, end, e.view.values[0]);
            waveform_accept(tran->time, w, e.end_waves[end]);
            waveform_step_rational(e.short_kernels[1 - end], tran, w, e.end_waves[end]);
        }
        return 0;
    });
}

} // namespace

TranDescriptor gTarsusTranDevDescriptor = {
    .state_count = 0,
    .SetUp = release,
    .Init = init,
    .TimepointSetUp = timepoint_set_up,
    .Load = load,
    .TimepointUpdate = timepoint_update,
    .FreeTranMemory = release,
    .reserved = {},
};

} // namespace distributed
