// Convolution of a user device's kernels with the histories of its inputs.
#include "devices/usermod/convolution_transient.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

using namespace devices;

namespace usermod {

namespace {

// How far back a kernel reads its input.
double input_reach(const Waveform *w)
{
    if (!w)
        return 0.0;
    double reach = std::max(w->tbound, 0.0);
    if ((w->kind == 1 || w->kind == 2) && w->count > 0)
        reach = std::max(reach, w->times[w->count - 1]);
    return reach;
}



// The terminal currents of a device whose port equations are solved for
// them: the companion of the present time point, or before the first one
// the operating point's admittance.
std::vector<double> terminal_currents(const ConvolutionTransient &t, const InstKnot *knot, const double *x)
{
    const size_t n = static_cast<size_t>(t.n);
    const std::vector<double> &Y = t.companion_ready ? t.companion : t.dc_admittance;
    std::vector<double> I(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        double sum = t.companion_ready ? t.companion_current[i] : 0.0;
        for (size_t j = 0; j < n && i * n + j < Y.size(); ++j)
            sum += Y[i * n + j] * x[node_of(knot, static_cast<int>(j))];
        I[i] = sum;
    }
    return I;
}

double present_input(const ConvolutionTransient &t, const InstKnot *knot, const int *branches, const double *x,
                     int j, const std::vector<double> *currents = nullptr)
{
    const double v = x[node_of(knot, j)];
    if (!t.s_form)
        return v;
    const double I = currents ? (*currents)[static_cast<size_t>(j)] : x[branches[j]];
    return v + t.resistance[static_cast<size_t>(j)] * I;
}

// Solves the port equations V - R I = H + G (V + R I) of the present time
// point for I = Yc V + Ic: (1 + G) R I = (1 - G) V - H. False when 1 + G is
// singular (a port that shorts its reference at once).
bool solve_companion(ConvolutionTransient *t)
{
    const size_t n = static_cast<size_t>(t->n);
    // Augmented rows [(1 + G) | (1 - G) | -H], eliminated with partial pivoting.
    const size_t width = 2 * n + 1;
    std::vector<double> A(n * width);
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const double G = t->weights[i * n + j], one = i == j ? 1.0 : 0.0;
            A[i * width + j] = one + G;
            A[i * width + n + j] = one - G;
            largest = std::max(largest, std::fabs(one + G));
        }
        A[i * width + 2 * n] = -t->history[i];
    }
    for (size_t k = 0; k < n; ++k) {
        size_t pivot = k;
        for (size_t r = k + 1; r < n; ++r)
            if (std::fabs(A[r * width + k]) > std::fabs(A[pivot * width + k]))
                pivot = r;
        if (!(std::fabs(A[pivot * width + k]) > 1e-12 * largest))
            return false;
        if (pivot != k)
            for (size_t c = 0; c < width; ++c)
                std::swap(A[k * width + c], A[pivot * width + c]);
        for (size_t r = 0; r < n; ++r) {
            if (r == k)
                continue;
            const double f = A[r * width + k] / A[k * width + k];
            if (f != 0.0)
                for (size_t c = k; c < width; ++c)
                    A[r * width + c] -= f * A[k * width + c];
        }
    }
    t->companion.assign(n * n, 0.0);
    t->companion_current.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double d = A[i * width + i] * t->resistance[i];
        for (size_t j = 0; j < n; ++j)
            t->companion[i * n + j] = A[i * width + n + j] / d;
        t->companion_current[i] = A[i * width + 2 * n] / d;
    }
    return true;
}

} // namespace

ConvolutionTransient::~ConvolutionTransient()
{
    for (Waveform *w : kernels)
        waveform_close(w);
    for (Waveform *w : inputs)
        waveform_close(w);
}

int start_convolution(ConvolutionTransient *t, std::vector<Waveform *> kernels, Tran2Data *tran)
{
    const int n = t->n;
    const size_t cells = static_cast<size_t>(n) * n;
    t->kernels = std::move(kernels);
    t->kernels.resize(cells, nullptr);
    t->weights.assign(cells, 0.0);
    t->history.assign(static_cast<size_t>(n), 0.0);
    t->inputs.assign(static_cast<size_t>(n), nullptr);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            Waveform *w = t->kernels[static_cast<size_t>(i) * n + j];
            if (!w)
                continue;
            if (t->s_form) {
                // A rational kernel scales its numerator, not its denominator.
                if (i != j)
                    waveform_scale(std::sqrt(t->resistance[static_cast<size_t>(i)] / t->resistance[static_cast<size_t>(j)]),
                                 w);
            } else if (w->kind != 4 && w->derivative_term != 0.0) {
                w->derivative_state = tran->n_charge_states++;
            }
        }
    for (int j = 0; j < n; ++j) {
        double reach = 0.0;
        for (int i = 0; i < n; ++i)
            reach = std::max(reach, input_reach(t->kernels[static_cast<size_t>(i) * n + j]));
        Waveform *history = waveform_open(0, 1024);
        if (!history) {
            raise_memory_error();
            return 9;
        }
        waveform_renew_nbound_tbound(1, reach, history);
        t->inputs[static_cast<size_t>(j)] = history;
    }
    return 0;
}

int convolution_timepoint(ConvolutionTransient *t, Tran2Data *tran, const char *name)
{
    ConvolveData *data = tran->convolve;
    const int n = t->n;
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            const size_t cell = static_cast<size_t>(i) * n + j;
            t->weights[cell] = 0.0;
            if (const Waveform *w = t->kernels[cell]) {
                sum += waveform_convolve_incompletely(w, data, t->inputs[static_cast<size_t>(j)]);
                t->weights[cell] = data->derivative;
            }
        }
        t->history[static_cast<size_t>(i)] = sum;
    }
    if (!t->at_terminals)
        return 0;
    t->companion_ready = solve_companion(t);
    if (t->companion_ready)
        return 0;
    if (gCircuit && gCircuit->ErrorLevel < kLevelError)
        gCircuit->ErrorLevel = kLevelError;
    PrintErrorMessages(kLevelError, nullptr,
                       "    The port equations of `%s' cannot be solved for its terminal currents at time %g.\n",
                       name ? name : "", tran->time);
    return kRefused;
}

void convolution_load(const ConvolutionTransient &t, const InstKnot *knot, const int *branches,
                      const std::vector<ElementTemplate> &templates, Tran2Data *tran)
{
    const double *x = tran->x;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    const int n = t.n;
    const bool load = tran->load_matrix != 0;
    if (t.at_terminals) {
        const std::vector<double> I = terminal_currents(t, knot, x);
        for (int i = 0; i < n; ++i) {
            add_dc_current(rhs, scale, node_of(knot, i), 0, I[static_cast<size_t>(i)]);
            if (load)
                for (int j = 0; j < n; ++j)
                    load_template(templates[static_cast<size_t>(i) * n + j],
                                  t.companion[static_cast<size_t>(i) * n + j]);
        }
        return;
    }
    if (!t.s_form) {
        for (int i = 0; i < n; ++i) {
            double current = t.history[static_cast<size_t>(i)];
            for (int j = 0; j < n; ++j) {
                const size_t cell = static_cast<size_t>(i) * n + j;
                const Waveform *w = t.kernels[cell];
                if (!w)
                    continue;
                // The derivative term C dv/dt of the kernel, integrated in its own state.
                const double remainder = waveform2_convolve_remainder(w, tran, node_of(knot, j), 0);
                const double g = tran->convolve->derivative;
                current += t.weights[cell] * x[node_of(knot, j)] + remainder;
                if (load)
                    load_template(templates[cell], t.weights[cell] + g);
            }
            add_dc_current(rhs, scale, node_of(knot, i), 0, current);
        }
        return;
    }
    for (int i = n - 1; i >= 0; --i) {
        const int node = node_of(knot, i), branch = branches[i];
        const double R = t.resistance[static_cast<size_t>(i)], I = x[branch];
        rhs[node] -= I;
        scale[node] += std::fabs(I);
        double b = t.history[static_cast<size_t>(i)];
        for (int l = 0; l < n; ++l)
            b += t.weights[static_cast<size_t>(i) * n + l] * present_input(t, knot, branches, x, l);
        const double own = x[node] - R * I;
        rhs[branch] -= own - b;
        scale[branch] += std::fabs(own) + std::fabs(b);
        if (!load)
            continue;
        load_template(templates[2 * static_cast<size_t>(n) * n + i], 1.0);
        for (int l = 0; l < n; ++l) {
            const double G = t.weights[static_cast<size_t>(i) * n + l];
            const double Rl = t.resistance[static_cast<size_t>(l)];
            load_template(templates[static_cast<size_t>(i) * n + l], (l == i ? 1.0 : 0.0) - G);
            load_template(templates[static_cast<size_t>(n) * n + i * n + l], -G * Rl - (l == i ? R : 0.0));
        }
    }
}

void convolution_accept(ConvolutionTransient *t, const InstKnot *knot, const int *branches, Tran2Data *tran)
{
    const int n = t->n;
    std::vector<double> currents;
    if (t->at_terminals)
        currents = terminal_currents(*t, knot, tran->x);
    for (int j = 0; j < n; ++j) {
        const double u = present_input(*t, knot, branches, tran->x, j, t->at_terminals ? &currents : nullptr);
        Waveform *history = t->inputs[static_cast<size_t>(j)];
        waveform_accept(tran->time, u, history);
        for (int i = 0; i < n; ++i)
            waveform_step_rational(t->kernels[static_cast<size_t>(i) * n + j], tran, u, history);
    }
}

namespace {

// Entries that are one response, or its negative, at every probe frequency
// (an indefinite admittance spreads each winding's admittance over four
// entries with both signs): each later entry is mapped to the first such
// entry, with its sign. Synthesised once and copied, the entries keep the
// exact relations of the matrix (its rows still sum to zero), which
// responses synthesised one by one on grids of their own lose.
void find_shared_entries(ImpRespCallback response, void *instance, int cells, std::vector<int> *sharing,
                         std::vector<double> *sign)
{
    static const double probes[] = {0.0, 1.1e3, 3.7e6, 2.3e8, 1.9e9};
    std::vector<std::vector<std::complex<double>>> values;
    for (double f : probes) {
        values.emplace_back(static_cast<size_t>(cells));
        response(f, values.back().data(), instance, -1);
    }
    for (int e = 0; e < cells; ++e)
        for (int first = 0; first < e; ++first) {
            if ((*sharing)[static_cast<size_t>(first)] != first)
                continue;
            bool same = true, opposite = true;
            for (const auto &at : values) {
                same = same && at[static_cast<size_t>(e)] == at[static_cast<size_t>(first)];
                opposite = opposite && at[static_cast<size_t>(e)] == -at[static_cast<size_t>(first)];
            }
            if (same || opposite) {
                (*sharing)[static_cast<size_t>(e)] = first;
                (*sign)[static_cast<size_t>(e)] = same ? 1.0 : -1.0;
                break;
            }
        }
}

// The spectrum of a kernel at f (Hz): its impulses (a piecewise-linear
// kernel's points times their spacing), shifted by its delay, plus its
// derivative term. The triangles between a piecewise-linear kernel's points
// only lower its magnitude away from 0 Hz.
std::complex<double> kernel_spectrum(const Waveform *w, double f)
{
    constexpr double kTwoPi = 6.283185307179586;
    if (!w)
        return 0.0;
    if (w->kind == 4 || w->count < 1)
        return w->constant;
    const double spacing = w->kind == 2 && w->count > 1 ? w->times[1] - w->times[0] : 1.0;
    std::complex<double> sum = 0.0;
    for (int k = 0; k < w->count; ++k)
        sum += w->values[k] * spacing * std::polar(1.0, -kTwoPi * f * (w->times[k] + w->delay));
    return sum + std::complex<double>(0.0, kTwoPi * f * w->derivative_term);
}

// The square of the largest singular value of the m x m matrix S: power
// iteration on S^H S.
double largest_gain(const std::vector<std::complex<double>> &S, size_t m)
{
    std::vector<std::complex<double>> x(m, 1.0), y(m);
    double largest = 0.0;
    for (int it = 0; it < 60; ++it) {
        std::fill(y.begin(), y.end(), 0.0);
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j)
                y[i] += S[i * m + j] * x[j];
        std::fill(x.begin(), x.end(), 0.0);
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < m; ++j)
                x[j] += std::conj(S[i * m + j]) * y[i];
        double norm = 0.0;
        for (const auto &v : x)
            norm += std::norm(v);
        norm = std::sqrt(norm);
        if (!(norm > 0.0))
            break;
        largest = norm;
        for (auto &v : x)
            v /= norm;
    }
    return largest;
}

// Whether the n x n scattering kernels of a passive model give out power (the
// ringing of a response cut at its maximum frequency): the model's own S
// has no gain at a grid of frequencies up to that maximum (the kernels'
// sampling limit when the settings give none) while the
// kernels' spectra reach a largest singular value above 1 + 1e-3 somewhere up
// to their sampling limit. An active model (an amplifier's S) is left as it
// is synthesised.
bool kernels_ring(ImpRespCallback response, void *instance, const std::vector<Waveform *> &kernels, int n,
                  double max_frequency)
{
    double spacing = 0.0;
    for (const Waveform *w : kernels)
        if (w && w->kind != 4 && w->count > 1) {
            const double d = w->times[1] - w->times[0];
            spacing = spacing > 0.0 ? std::min(spacing, d) : d;
        }
    const size_t m = static_cast<size_t>(n);
    if (!(spacing > 0.0) || kernels.size() != m * m)
        return false;
    if (!(max_frequency > 0.0))
        max_frequency = 0.5 / spacing;
    std::vector<std::complex<double>> S(m * m);
    constexpr int kModelFrequencies = 32;
    for (int q = 1; q <= kModelFrequencies; ++q) {
        // The callback's value says nothing; a failed evaluation marks the
        // instance, which the caller reads after the synthesis.
        response(q * max_frequency / kModelFrequencies, S.data(), instance, -1);
        if (largest_gain(S, m) > (1 + 1e-6) * (1 + 1e-6))
            return false;
    }
    constexpr int kFrequencies = 256;
    for (int q = 1; q <= kFrequencies; ++q) {
        const double f = q * 0.5 / spacing / kFrequencies;
        for (size_t e = 0; e < m * m; ++e)
            S[e] = kernel_spectrum(kernels[e], f);
        if (largest_gain(S, m) > (1 + 1e-3) * (1 + 1e-3))
            return true;
    }
    return false;
}

} // namespace

std::vector<Waveform *> synthesise_kernels(ImpRespCallback response, void *instance, const char *name, int n,
                                           Tran2Data *tran, ConvControlParms **settings, const int *sharing,
                                           double truncation_scale, double least_frequency, bool waves)
{
    TRAN_SetUpImpParms(settings, tran);
    if (!((*settings)->given & kGivenImpRelTrunc))
        (*settings)->relative_truncation *= truncation_scale;
    if (!((*settings)->given & kGivenImpMaxFreq) && least_frequency > 0.0)
        (*settings)->max_frequency = least_frequency;
    const double frequency = netdev::frequency_variable();
    const int cells = n * n;
    std::vector<int> shared(static_cast<size_t>(cells));
    std::vector<double> sign(static_cast<size_t>(cells), 1.0);
    for (int e = 0; e < cells; ++e)
        shared[static_cast<size_t>(e)] = sharing ? sharing[e] : e;
    if (!sharing)
        find_shared_entries(response, instance, cells, &shared, &sign);
    // No capacitive term is split off: the split takes any entry whose
    // imaginary part is positive at the highest frequency for a capacitance,
    // and the off-diagonal entries of inductances are such entries, whose
    // derivative term would make the run unstable. A model whose admittance
    // grows with frequency gives its Laplace form instead.
    std::vector<Waveform *> kernels;
    // Scattering kernels that give out power (the ringing of a response cut
    // at the maximum frequency) make a run whose ports see reflections grow
    // without bound; such a set is synthesised again rolled off below the
    // cut.
    for (int flags : {0, kImpRollOff}) {
        for (Waveform *w : kernels)
            waveform_close(w);
        kernels = ImpSynArb(response, instance, name, cells, tran, *settings, 0, shared.data(), flags);
        for (size_t e = 0; e < kernels.size(); ++e)
            if (kernels[e] && sign[e] < 0.0)
                waveform_scale(-1.0, kernels[e]);
        if (!waves || kernels.empty() || !kernels_ring(response, instance, kernels, n, (*settings)->max_frequency))
            break;
    }
    netdev::set_frequency_variable(frequency);
    return kernels;
}

} // namespace usermod
