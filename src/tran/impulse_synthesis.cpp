// The per-device checks of the convolution settings that steer the synthesis
// of impulse responses: each setting a device may not use is corrected with
// a warning naming the component, and the simulation goes on.
#include <algorithm>
#include <cmath>

#include "devices/arbconv.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// The largest FFT the spectral core makes.
constexpr int kLargestFft = 1 << 30;

} // namespace

ImpSynData *ImpSynInit(const Tran2Data *tran)
{
    auto *data = new ImpSynData{};
    data->debug_level = tran->StatusLevel;
    data->bandwidth = tran->source_bandwidth;
    data->grid_power = 2;
    return data;
}

int ImpSynClose(ImpSynData *data)
{
    if (!data)
        return 0;
    delete data;
    return 1;
}

void ImpSynSet(ImpSynData *data, const char *instance, const Tran2Data *tran, int mode, int noncausal_length,
               double max_frequency, double frequency_step, int max_points, int window, double relative_truncation,
               double absolute_truncation)
{
    if (max_points != tran->ImpMaxPts && max_points > kLargestFft) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpMaxPts of %d is greater than the allowed maximum %d. \n\tThe "
                           "simulation will use ImpMaxPts %d. Reduce ImpMaxPts ( < %d ).\n",
                           instance, max_points, kLargestFft, kLargestFft, kLargestFft);
        max_points = kLargestFft;
    }
    double fm = max_frequency;
    if (fm == 0.0 && tran->imp_max_freq_given)
        fm = tran->ImpMaxFreq;
    double df = frequency_step;
    if (df == -1.0)
        df = tran->imp_delta_freq_given ? tran->ImpDeltaFreq : 0.0;
    if (fm > 0 && df > 0 && fm < df) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tSampling Frequency (ImpDeltaFreq) %g is greater than the Maximum "
                           "Frequency\n\t(ImpMaxFreq) %g. The simulator will continue assuming that ImpDeltaFreq "
                           "has \n\tnot been set.\n",
                           instance, df, fm);
        df = 0.0;
    }
    if (fm > 0 && df > 0) {
        if (fm != tran->ImpMaxFreq || df != tran->ImpDeltaFreq || tran->imp_fft_points <= 0) {
            long m = (long)std::ceil(fm / df);
            if (m > 100) {
                // The smallest power of two that reaches fm, bounded by ImpMaxPts.
                long power = 2;
                while (power * df < fm && power < max_points)
                    power *= 2;
                m = power;
            }
            if (m > max_points / 2) {
                PrintErrorMessages(3, nullptr,
                                   "COMPONENT : %s\n\tA Maximum Frequency (ImpMaxFreq) of %g and a Sample Frequency "
                                   "(ImpDeltaFreq)\n\tof %g yields an impulse response order which is greater than "
                                   "ImpMaxPts %d \n\twhen inverting frequency functions. Reduce the ratio "
                                   "ImpDeltaFreq:ImpMaxFreq \n\tor increase ImpMaxPts . The simulation will use "
                                   "orders up to %d maximum points\n",
                                   instance, fm, df, max_points, max_points);
                m = max_points / 2;
            }
            data->fft_size = (int)(2 * m);
            data->points = (int)m + 1;
        } else {
            data->fft_size = tran->imp_fft_points;
            data->points = tran->imp_fft_points / 2 + 1;
        }
    } else {
        data->points = 3;
        data->fft_size = 4;
    }
    if (fm != 0.0) {
        data->max_frequency = fm;
        data->max_frequency_given = 1;
    } else if (data->bandwidth > 0) {
        data->max_frequency = data->bandwidth;
    } else {
        data->max_frequency = 1.0 / (2 * tran->MaxTimeStep);
        PrintErrorMessages(3, nullptr, "    In component `%s', ImpMaxFreq being set to %.5g.\n", instance,
                           data->max_frequency);
    }
    data->sampling_absent = df == 0.0 ? 1 : 0;
    if (mode == tran->ImpMode || mode == 1 || mode == 2)
        data->mode = mode;
    else {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpMode = %d is not a valid choice.\n\t    You may use ImpMode = 1 => "
                           "Discrete Convolution\n\t\t     or ImpMode = 2 => Continuous Convolution\n\tThe Simulation "
                           "will proceed using ImpMode = %d\n\tThis is the global value specified in the Transient "
                           "Analysis.\n",
                           instance, mode, tran->ImpMode);
        data->mode = tran->ImpMode;
    }
    if (noncausal_length != tran->ImpNoncausalLength && noncausal_length > max_points) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpNoncausalLength = %d is greater than ImpMaxPts = %d.\n\tAll impulse "
                           "responses are limited in order to ImpMaxPts.\n\tThe simulation will use "
                           "ImpNoncausalLength = %d.\n\tTo allow larger values of ImpNoncausalLength increase "
                           "ImpMaxPts.",
                           instance, noncausal_length, max_points, max_points);
        noncausal_length = max_points;
    }
    if (noncausal_length % 2 != 0) {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpNoncausalLength = %d will be set to %d for the simulation\n\t"
                           "ImpNoncausalLength should always be set to an even number.\n",
                           instance, noncausal_length, noncausal_length + 1);
        ++noncausal_length;
    }
    data->noncausal_length = noncausal_length;
    data->max_points = max_points;
    if (window == tran->ImpWindow || window == 0 || window == 1)
        data->window = window;
    else {
        PrintErrorMessages(3, nullptr,
                           "COMPONENT : %s\n\tImpWindow = %d is not a valid choice.\n\t    You may use ImpWindow = 0 "
                           "=> NO window\n\t\t     or ImpWindow = 1 => Hanning Window\n\tThe window is applied only "
                           "to impulse responses which are derived\n\tfrom non-causal frequency functions.\n\tThe "
                           "Simulation will proceed using ImpWindow = %d \n\tThis is the global value specified in "
                           "the Transient Analysis.\n",
                           instance, window, tran->ImpWindow);
        data->window = tran->ImpWindow;
    }
    data->relative_truncation = relative_truncation;
    data->absolute_truncation = absolute_truncation;
}

namespace {

// Without a sampling step the grid has this many intervals (bounded by
// ImpMaxPts): the impulse responses then reach 256 steps of 1/(2 fm).
constexpr int kDefaultTransformSize = 256;

bool is_constant(const std::vector<std::complex<double>> &samples)
{
    const std::complex<double> first = samples[0];
    for (const std::complex<double> &h : samples)
        if (std::abs(h - first) > 1e-12 * std::abs(first) + 1e-300)
            return false;
    return true;
}

Waveform *constant_response(double value)
{
    Waveform *w = waveform_open(1, 1);
    if (!w)
        return nullptr;
    w->kind = 1;
    w->count = 1;
    w->values[0] = value;
    w->times[0] = 0.0;
    w->constant = value;
    return w;
}

// The causal half of the impulse samples as impulses at m/(2 fm), cut after
// the last one above the truncation bounds.
Waveform *sampled_response(const std::vector<double> &h, double dt, double dc, const ImpSynData *data)
{
    const int half = (int)h.size() / 2 + 1;
    double peak = 0.0;
    for (int m = 0; m < half; ++m)
        peak = std::max(peak, std::fabs(h[(size_t)m]));
    const double floor_value = std::max(data->absolute_truncation, data->relative_truncation * peak);
    int count = half;
    while (count > 1 && std::fabs(h[(size_t)count - 1]) <= floor_value)
        --count;
    Waveform *w = waveform_open(count, count);
    if (!w)
        return nullptr;
    w->kind = 1;
    w->count = count;
    for (int m = 0; m < count; ++m) {
        w->values[m] = h[(size_t)m];
        w->times[m] = m * dt;
    }
    w->constant = dc;
    w->tbound = (count - 1) * dt;
    return w;
}

} // namespace

std::vector<Waveform *> ImpSynArb(ImpRespCallback callback, void *instance, const char *name, int n,
                                  Tran2Data *tran, const ConvControlParms *settings)
{
    std::vector<Waveform *> responses;
    ImpSynData *data = ImpSynInit(tran);
    ImpSynSet(data, name, tran, settings->mode, settings->noncausal_length, settings->max_frequency,
              settings->frequency_step, settings->max_points, settings->window, settings->relative_truncation,
              settings->absolute_truncation);
    int size = data->fft_size;
    if (data->sampling_absent)
        size = std::min(kDefaultTransformSize, std::max(data->max_points, 4));
    size += size % 2;
    const double fm = data->max_frequency;
    const int points = size / 2 + 1;
    data->count = n;
    // One call of the device per frequency gives all of its responses.
    std::vector<std::vector<std::complex<double>>> samples((size_t)n,
                                                           std::vector<std::complex<double>>((size_t)points));
    std::vector<std::complex<double>> values((size_t)std::max(n, 1));
    callback(0.0, nullptr, instance, data->flags);
    for (int k = 0; k < points; ++k) {
        callback(k * 2 * fm / size, values.data(), instance, data->flags);
        for (int i = 0; i < n; ++i)
            samples[(size_t)i][(size_t)k] = values[(size_t)i];
    }
    const double dt = 1.0 / (2 * fm);
    std::vector<double> h((size_t)size);
    for (int i = 0; i < n; ++i) {
        const std::vector<std::complex<double>> &s = samples[(size_t)i];
        Waveform *w = nullptr;
        if (is_constant(s))
            w = constant_response(s[0].real());
        else if (CalImpResp(s.data(), points, size, h.data()))
            w = sampled_response(h, dt, s[0].real(), data);
        if (!w) {
            for (Waveform *made : responses)
                waveform_close(made);
            responses.clear();
            PrintErrorMessages(5, nullptr, "Internal error in ImpSynArb. No linear model generated for %s.\n", name);
            break;
        }
        responses.push_back(w);
    }
    if (!responses.empty()) {
        tran->imp_first_step = tran->imp_first_step != 0.0 ? std::min(tran->imp_first_step, dt) : dt;
        tran->imp_synthesized = 1;
    }
    ImpSynClose(data);
    return responses;
}
