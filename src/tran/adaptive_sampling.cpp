// Adaptive sampling of one frequency response: a sampling under which the
// inverse transform gives a usable impulse response, its checks for time
// aliasing and causality, the split of a capacitive term, windowed FIRs for
// non-causal finite responses, reduction by the truncation tolerances, and
// the kernel the convolutions use.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <utility>

#include "tran/impulse_synthesis.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// Magnitudes below this are rounding noise of the transforms.
constexpr double kNoise = 8.9e-15;
// The relative frequency step of the group-delay estimate.
constexpr double kDelayStep = 9.4e-8;

double uniform(ImpSynRun &run) { return std::uniform_real_distribution<double>(0.0, 1.0)(run.random); }

double magnitude_sum(const std::vector<double> &h, int first, int last)
{
    double sum = 0.0;
    for (int k = first; k <= last && k < (int)h.size(); ++k)
        sum += std::fabs(h[(size_t)k]);
    return sum;
}

// A doubled response with exactly one sample above 1e-6 may be a delay that
// wrapped round the period: it must lie within the undoubled length and the
// device must be that single impulse at a random frequency.
bool single_impulse_confirmed(ImpSynRun &run, int i, const SysResp &doubled, int undoubled_length)
{
    int found = -1;
    for (int k = 0; k < doubled.n; ++k)
        if (std::fabs(doubled.samples[(size_t)k]) > 1e-6) {
            if (found >= 0)
                return true; // more than one sample: the test does not apply
            found = k;
        }
    if (found < 0)
        return true;
    if (found >= undoubled_length)
        return false;
    const double fm = doubled.max_frequency;
    const double f = uniform(run) * fm, t = found / (2 * fm), h = doubled.samples[(size_t)found];
    const std::complex<double> value = GetAdjustedRespAtF(run, i, f, doubled);
    return std::fabs(value.real() - h * std::cos(2 * M_PI * f * t)) <= 1e-6 &&
           std::fabs(value.imag() + h * std::sin(2 * M_PI * f * t)) <= 1e-6;
}

} // namespace

void SetDisDelay(ImpSynRun &run, int i, SysResp &record, int candidate)
{
    const ImpSynData &data = *run.data;
    double fm = record.max_frequency;
    GetRespAtF(run, i, 0.0);
    const std::complex<double> upper = GetRespAtF(run, i, fm);
    const std::complex<double> lower = GetRespAtF(run, i, fm * (1 - kDelayStep));
    double phase = std::arg(lower) - std::arg(upper);
    phase = std::remainder(phase, 2 * M_PI);
    const double tau = phase / (2 * M_PI * kDelayStep * fm);
    const int limit = std::max(data.max_points, 2);
    const double wanted = std::max(4.0, std::floor(2 * std::max(tau, 0.0) * fm));
    long size = 2;
    while (size < wanted && size <= limit)
        size *= 2;
    if (size < limit / 4)
        size *= 4;
    if (size > limit) {
        if (tau > 0) {
            fm = limit * 0.5 / tau;
            if (run.messages)
                PrintErrorMessages(3, nullptr,
                                   "COMPONENT : %s\n    (Maximum Frequency)*(Group Delay at FMAX) exceeds allowed "
                                   "number\n    of points. Device ImpMaxFreq is being reduced to %g.\n    If "
                                   "insufficient, try changing the allowed number of points (ImpMaxPts or "
                                   "ImpMaxOrder).\n",
                                   run.name, fm);
            record.max_frequency = fm;
        }
        size = limit;
    }
    // A candidate never samples more coarsely than it asked (the first one
    // asks for the fixed sampling when the device gave one).
    size = std::min<long>(std::max<long>(size, record.requested_points), limit);
    record.n = (int)size;
    record.points = (int)size / 2 + 1;
    if (data.debug_level == 11)
        status_printf("\n absolute delay = %g\n initial N = %d\n", tau, record.n);
    (void)candidate;
    const std::complex<double> at_fm = GetRespAtF(run, i, fm);
    if (std::fabs(at_fm.imag()) >= data.absolute_truncation) {
        double phi = std::arg(at_fm);
        if (phi < 0)
            phi += M_PI;
        record.capacitance = 0.0;
        record.fractional_delay = phi / (2 * M_PI * fm);
    } else
        record.fractional_delay = 0.0;
}

int SetSampleRate(ImpSynRun &run, int i, SysResp &record, int candidate)
{
    const ImpSynData &data = *run.data;
    SetDisDelay(run, i, record, candidate);
    int n = 2 * record.points - 2;
    CalImpResp(run, i, record, n);
    int outcome = 0;
    SysResp doubled;
    // A fixed sampling keeps the sampling it was given whatever the check
    // says, so it is not asked.
    while (data.sampling_absent && n < data.max_points) {
        doubled = record;
        CalImpResp(run, i, doubled, 2 * n);
        outcome = HillVallCheck(data, record.samples.data(), doubled.samples.data(), n, 2 * n);
        if (outcome == 0 && single_impulse_confirmed(run, i, doubled, n))
            break;
        record = std::move(doubled);
        n *= 2;
    }
    return outcome;
}

void SetDisCap(ImpSynRun &run, int i, SysResp &record)
{
    const double fm = record.max_frequency;
    const std::complex<double> y = GetRespAtF(run, i, fm);
    record.fractional_delay = 0.0;
    record.capacitance = 0.0;
    if (std::fabs(y.imag()) >= run.data->absolute_truncation && y.imag() > 0)
        record.capacitance = y.imag() / (2 * M_PI * fm);
}

int HillVallCheck(const ImpSynData &data, const double *first, const double *second, int n, int m)
{
    if (!first || !second) {
        status_printf("\n Null arrays in HillVallCheck\n");
        return 1;
    }
    if (m != 2 * n) {
        status_printf("\n HillVallCheck works only for doubled impulses\n");
        return 1;
    }
    double total = 0.0;
    for (int k = 0; k < m; ++k)
        total += std::fabs(second[k]);
    const double tolerance = data.relative_truncation * total + data.absolute_truncation;
    for (int k = 0; k <= n / 2; ++k)
        if (std::fabs(first[k] - second[k]) > tolerance)
            return 1;
    for (int k = n / 2 + 1; k <= 3 * n / 2 && k < m; ++k)
        if (std::fabs(second[k]) > tolerance)
            return 1;
    for (int k = 3 * n / 2 + 1; k < m; ++k)
        if (std::fabs(second[k] - first[k - n]) > tolerance)
            return 1;
    return 0;
}

int CausalityCheck(const ImpSynData &data, SysResp &record)
{
    const int n = record.n;
    const int b = n % 2 == 0 ? n : n - 1;
    double causal = magnitude_sum(record.samples, 0, b / 2);
    const double middle = magnitude_sum(record.samples, b / 2 + 1, b / 2 + b / 4);
    double non_causal = middle + magnitude_sum(record.samples, b / 2 + b / 4 + 1, n - 1);
    if (record.fractional_delay > 0 && n > 0) {
        // The share of the first sample that the fractional delay moved
        // before time 0.
        const double moved = std::fabs(record.fractional_delay * record.samples[0] * record.max_frequency);
        causal -= moved;
        non_causal += moved;
    }
    const double total = std::fabs(causal + non_causal);
    record.magnitude = total;
    if (total > n * kNoise &&
        non_causal > data.relative_truncation * std::fabs(causal) + data.absolute_truncation) {
        record.tail_ratio = non_causal / total;
        record.middle_ratio = middle / total;
        return 2;
    }
    record.tail_ratio = 0.0;
    record.middle_ratio = 0.0;
    return 1;
}

int SysRespType(ImpSynRun &run, int i, SysResp &record)
{
    if (record.points < 1 || record.samples.empty())
        return 0;
    const double fm = record.max_frequency;
    std::vector<std::complex<double>> values;
    values.push_back(GetRespAtF(run, i, uniform(run) * fm));
    for (int k = 1; k < record.points; ++k)
        values.push_back(GetRespAtF(run, i, k * fm / (record.points - 1)));
    double scale = 0.0;
    for (const auto &v : values)
        scale = std::max(scale, std::abs(v));
    const double tolerance = 1e-12 * std::max(scale, 1.0);
    bool real_zero = true, imaginary_zero = true, real_constant = true, imaginary_constant = true;
    for (const auto &v : values) {
        real_zero = real_zero && std::fabs(v.real()) <= tolerance;
        imaginary_zero = imaginary_zero && std::fabs(v.imag()) <= tolerance;
        real_constant = real_constant && std::fabs(v.real() - values[0].real()) <= tolerance;
        imaginary_constant = imaginary_constant && std::fabs(v.imag() - values[0].imag()) <= tolerance;
    }
    if ((real_zero && imaginary_zero) || values.size() == 1) {
        record.mode = 1;
        record.all_zero = real_zero && imaginary_zero;
        if (record.all_zero)
            std::fill(record.samples.begin(), record.samples.end(), 0.0);
        return 1;
    }
    if (imaginary_zero) {
        if (real_constant) {
            // A pure gain: one impulse of exactly that weight, without the
            // rounding of the transform.
            record.mode = 1;
            std::fill(record.samples.begin(), record.samples.end(), 0.0);
            record.samples[0] = values[0].real();
            return 1;
        }
        return 3;
    }
    const bool capacitive = run.data->options & kImpAllowCapacitance;
    if (real_constant && (!capacitive || imaginary_constant))
        return 3;
    return CausalityCheck(*run.data, record);
}

void SynFir(ImpSynRun &run, int i, SysResp &record)
{
    const ImpSynData &data = *run.data;
    const int length = std::max(data.noncausal_length, 2);
    const int shift = length % 2 != 0 ? (length - 1) / 2 : length / 2 - 1;
    const int centre = length % 2 != 0 ? (length + 1) / 2 : (length - 1) / 2;
    record.capacitance = 0.0;
    record.fractional_delay = 0.0;
    CalImpResp(run, i, record, length);
    std::vector<double> &h = record.samples;
    if (data.window != 0) {
        bool flat = true;
        for (int k = 1; k < length && flat; ++k)
            flat = std::fabs(h[(size_t)k] - h[(size_t)k - 1]) <= kNoise;
        if (flat)
            for (double &value : h)
                value *= 2;
    }
    // The negative times move to the front: the response is delayed by
    // `shift` samples to make it causal.
    std::rotate(h.begin(), h.end() - shift, h.end());
    if (data.window == 1)
        for (int k = 0; k < length; ++k)
            h[(size_t)k] *= (std::cos(2 * M_PI * (k - centre) / length) + 1) / 2;
    const size_t largest = (size_t)(std::max_element(h.begin(), h.end(), [](double a, double b) {
                                        return std::fabs(a) < std::fabs(b);
                                    }) -
                                    h.begin());
    for (size_t k = 0; k < h.size(); ++k)
        if (k != largest && std::fabs(h[k]) < kNoise) {
            h[largest] += h[k];
            h[k] = 0.0;
        }
    record.n = length;
    record.points = length;
    record.fir_delay = shift / (2 * record.max_frequency);
}

void ImpReduce(const ImpSynData &data, SysResp &record)
{
    const int n = record.n;
    std::vector<double> &h = record.samples;
    if (n < 1 || (int)h.size() < n)
        return;
    const int half = n % 2 != 0 ? (n - 1) / 2 : n / 2;
    int c = 0;
    for (int k = 1; k <= half && k < n; ++k)
        if (std::fabs(h[(size_t)k]) > std::fabs(h[(size_t)c]))
            c = k;
    auto fold = [&](int k) {
        if (k == c)
            return;
        h[(size_t)c] += h[(size_t)k];
        h[(size_t)k] = 0.0;
    };
    // The negative times join the largest sample, unless that moves the
    // response's delay (its first moment) by more than 1 %: a response that
    // reflects within a sample (an open end's all-pass S11 of a few
    // picoseconds) rings on both sides of time 0 in its band, and its tail
    // moved whole into the largest sample took a fifth of the delay with it
    // at a 20 GHz band (the end's reactance 20 % low, 8 % at 100 GHz). Such
    // a tail joins samples 0 and 1 with its sum W and its first moment M (in
    // samples, negative) kept: W - M at 0 and M at 1, unless the two
    // samples could keep it only with weights beyond the causal part's own.
    double tail = 0.0, moment = 0.0, delay = 0.0;
    for (int k = n - 1; k >= n - half + 1 && k > half; --k) {
        tail += h[(size_t)k];
        moment += h[(size_t)k] * (k - n);
    }
    for (int k = 0; k <= half && k < n; ++k)
        delay += h[(size_t)k] * k;
    delay += moment;
    const double causal_magnitude = magnitude_sum(h, 0, std::min(half, n - 1));
    const bool keep_moment = n > 2 && half >= 1 && std::fabs(moment - c * tail) > 0.01 * std::fabs(delay) &&
                             std::fabs(tail - moment) + std::fabs(moment) <= causal_magnitude;
    for (int k = n - 1; k >= n - half + 1 && k > half; --k) {
        if (keep_moment)
            h[(size_t)k] = 0.0;
        else
            fold(k);
    }
    if (keep_moment) {
        h[0] += tail - moment;
        h[1] += moment;
    }
    // The end of the causal part, while its magnitudes sum within the
    // truncation bound.
    const double causal_sum = magnitude_sum(h, 0, std::min(half, n - 1));
    const double bound = data.absolute_truncation + data.relative_truncation * causal_sum;
    double running = 0.0;
    for (int k = std::min(half, n - 1); k > c; --k) {
        if (running + std::fabs(h[(size_t)k]) > bound)
            break;
        running += std::fabs(h[(size_t)k]);
        fold(k);
    }
    // Rounding noise is relative to the largest values the transform saw,
    // which include the capacitive part 2 pi fm C taken off the response.
    const double noise = (std::fabs(record.capacitance) * 2 * M_PI * record.max_frequency + causal_sum) * kNoise;
    for (int k = 0; k < n; ++k)
        if (std::fabs(h[(size_t)k]) < noise)
            fold(k);
    if (record.fractional_delay > 0 && n > 1 &&
        std::fabs(h[0]) < 0.05 * magnitude_sum(h, 1, std::min(half, n - 1)) + 0.005) {
        int target = c;
        if (c == 0) {
            target = 1;
            for (int k = 2; k <= half - 1 && k < n; ++k)
                if (std::fabs(h[(size_t)k]) > std::fabs(h[(size_t)target]))
                    target = k;
        }
        h[(size_t)target] += h[0];
        h[0] = 0.0;
    }
    record.all_zero = std::all_of(h.begin(), h.begin() + n, [](double v) { return v == 0.0; }) ? 1 : 0;
}

Waveform *AssignImpResp(const ImpSynData &data, const SysResp &record)
{
    const double x = 2 * record.max_frequency;
    const int mode = record.mode != 0 ? record.mode : data.mode;
    const std::vector<double> &h = record.samples;
    const int n = std::min(record.n, (int)h.size());
    int first = -1, last = -1;
    for (int k = 0; k < n; ++k)
        if (h[(size_t)k] != 0.0) {
            if (first < 0)
                first = k;
            last = k;
        }
    const bool all_zero = record.all_zero || first < 0;
    const bool plain = record.fir_delay == 0.0 && record.fractional_delay == 0.0 && record.capacitance == 0.0;
    const double d = n > 0 && h[0] == 0.0 ? record.fractional_delay : 0.0;
    Waveform *w = nullptr;
    // A constant gain, and every response without samples, is a single
    // impulse at time 0: the kernels treat it as the constant it is, and the
    // device frees it with its other responses.
    if ((all_zero && plain) || (!all_zero && mode == 1 && first == 0 && last == 0 && plain) || all_zero) {
        w = waveform_open(1, 1);
        if (!w)
            return nullptr;
        w->kind = 1;
        w->values[0] = all_zero ? 0.0 : h[0];
        w->times[0] = 0.0;
    } else if (mode == 2) {
        const int count = last - first + 1;
        w = waveform_open(count + 2, count + 2);
        if (!w)
            return nullptr;
        w->times[0] = (first - 1) / x - d;
        w->values[0] = 0.0;
        for (int l = first; l <= last; ++l) {
            w->times[l - first + 1] = l / x - d;
            w->values[l - first + 1] = x * h[(size_t)l];
        }
        w->times[count + 1] = (last + 1) / x - d;
        w->values[count + 1] = 0.0;
        w->kind = 2;
    } else {
        // Impulses from time 0 up to the last non-zero one (zero weights cost
        // a multiplication each and keep the indices at their times).
        w = waveform_open(last + 1, last + 1);
        if (!w)
            return nullptr;
        for (int l = 0; l <= last; ++l) {
            w->times[l] = l / x - (l > 0 ? d : 0.0);
            w->values[l] = h[(size_t)l];
        }
        w->kind = 1;
    }
    w->tbound = w->times[w->count - 1];
    w->delay = record.fir_delay;
    w->derivative_term = record.capacitance;
    w->constant = record.dc;
    return w;
}

void ImpReducePWL(ImpSynRun &run, int i, Waveform *response, const SysResp &)
{
    const double h0 = GetRespAtF(run, i, 0.0).real();
    const bool apply = std::fabs(h0) >= 1e-4;
    waveform_eliminate_locally(apply, run.tran->elimreltol, run.tran->StopTime, response);
    if (apply)
        waveform_rescale(h0, response);
}

void SynthesiseResponse(ImpSynRun &run, int i, SysResp &work)
{
    const ImpSynData &data = *run.data;
    // Scalings of the base sampling tried in turn: (frequency, points).
    static const int kFactors[9][2] = {{1, 4}, {2, 2}, {1, 16}, {2, 8}, {4, 4}, {1, 64}, {2, 32}, {4, 16}, {8, 8}};
    work.requested_points = data.sampling_absent ? 0 : data.fft_size;
    SysResp best, previous;
    double previous_ratio = DBL_MAX;
    bool granted = false;
    for (int candidate = 1; candidate <= 10; ++candidate) {
        if (candidate > 1) {
            const int *factor = kFactors[candidate - 2];
            const long wanted = (long)work.base_points * factor[1];
            if (wanted > 2L * data.max_points)
                continue;
            const double base_frequency = work.base_frequency;
            const int base_points = work.base_points;
            ResetSysResp(run, work);
            work.base_frequency = base_frequency;
            work.base_points = base_points;
            work.max_frequency = base_frequency * factor[0];
            work.requested_points = (int)std::min<long>(wanted, data.max_points);
        }
        SetSampleRate(run, i, work, candidate);
        if (candidate == 1) {
            work.base_frequency = work.max_frequency;
            work.base_points = work.n;
        }
        const int type = SysRespType(run, i, work);
        if (type == 3) {
            SynFir(run, i, work);
            return;
        }
        if (type != 2) {
            ImpReduce(data, work);
            return;
        }
        double r = work.tail_ratio, m = DBL_MAX;
        bool to_capacitance = false;
        if (data.options & kImpKeepBest) {
            best = work;
            m = r * work.magnitude;
            to_capacitance = r <= 0.001;
        } else
            r = DBL_MAX;
        double magnitude_without_delay = m;
        if (!to_capacitance) {
            // The fractional delay may be what made it non-causal.
            work.fractional_delay = 0.0;
            CalImpResp(run, i, work, work.n);
            if (CausalityCheck(data, work) == 1) {
                ImpReduce(data, work);
                return;
            }
            magnitude_without_delay = work.tail_ratio * work.magnitude;
            if (magnitude_without_delay < m) {
                best = work;
                m = magnitude_without_delay;
                r = work.tail_ratio;
            }
        }
        if ((data.options & kImpAllowCapacitance) && r > 0.001) {
            SetDisCap(run, i, work);
            if (work.capacitance != 0.0) {
                CalImpResp(run, i, work, work.n);
                if (CausalityCheck(data, work) == 1) {
                    ImpReduce(data, work);
                    return;
                }
                const double split = work.tail_ratio * work.magnitude;
                if (magnitude_without_delay * data.relative_truncation + data.absolute_truncation >= split) {
                    work.settled = 1;
                    ImpReduce(data, work);
                    return;
                }
                if (split > m)
                    work = best;
            }
        }
        r = work.tail_ratio;
        const double q = work.middle_ratio;
        if (data.debug_level == 11)
            status_printf(" iteration number = %d\n tailRatio %f \n middRatio %f \n     points %d \n maximum "
                          "frequency %f\n",
                          candidate, r, q, work.n, work.max_frequency);
        if (data.max_frequency_given) {
            if (r > 0.25)
                PrintErrorMessages(3, nullptr,
                                   "COMPONENT : %s\n    A valid impulse response cannot be obtained. Results may be "
                                   "invalid.\n    Try changing the maximum frequency (ImpMaxFreq), the sampling "
                                   "frequency\n    (ImpDeltaFreq), or the allowed number of points (ImpMaxPts or "
                                   "ImpMaxOrder).\n",
                                   run.name);
            ImpReduce(data, work);
            return;
        }
        // Adaptation: a tail concentrated in the third quarter of the period
        // is a response too long for it, which more points may cure.
        const bool promising = r < 2 * q && r > 0.001;
        bool improvement = false;
        if (candidate == 1) {
            previous = work;
            previous_ratio = r;
        } else {
            improvement = r < 0.7 * previous_ratio && promising;
            if (improvement) {
                previous = work;
                previous_ratio = r;
            } else if (r >= previous_ratio)
                work = previous;
        }
        if (promising && !granted) {
            granted = true;
            continue;
        }
        if (improvement)
            continue;
        if (work.tail_ratio > 0.25)
            PrintErrorMessages(3, nullptr,
                               "COMPONENT : %s\n    A valid impulse response could not be obtained. Results may be "
                               "invalid.\n    Try changing the allowed number of points (ImpMaxPts or ImpMaxOrder) "
                               "or\n    specify a maximum frequency (ImpMaxFreq).\n",
                               run.name);
        ImpReduce(data, work);
        return;
    }
    ImpReduce(data, work);
}
