// A periodic bit-sequence waveform with linear edges centred on the bit
// boundaries, and a complex multi-tone source with random but reproducible
// phases.
#include <climits>
#include <cmath>
#include <complex>
#include <list>
#include <string>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/rand48.h"
#include "builtins/time_sources.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct BitSequence {
    double time = 0.0;
    double clock_frequency = 0.0;
    double rise = 0.0;
    double fall = 0.0;
    double low = 0.0;
    double high = 1.0;
    std::string bits;
};

// One run of equal bits, ended by the transition that leaves it.
struct Run {
    double start;
    double end;
    bool rising;   // the transition at `end` goes to '1'
};

const char *const kBitseqMessages[] = {
    "function BitSequence: argument Time should be a real number",
    "function BitSequence: argument Clock_Frequency should be positive",
    "function BitSequence: argument Rise_Time should be non-negative",
    "function BitSequence: argument Fall_Time should be non-negative",
    "function BitSequence: argument Voltage_Low should be a real number",
    "function BitSequence: argument Voltage_High should be a real number",
    "function BitSequence: argument Bit_Sequence should be a string",
};

const char *bitseq_message(int position) { return kBitseqMessages[position < 6 ? position : 6]; }

// Every argument is checked; as each failure is reported in turn, the last
// one is the report that stands.
bool read_bitseq(int count, ip_pvalue *arguments, BitSequence *sequence)
{
    bool good = count >= 1;
    double *numbers[6] = {&sequence->time, &sequence->clock_frequency, &sequence->rise,
                          &sequence->fall, &sequence->low, &sequence->high};
    for (int k = 0; k + 1 < count && k < 6; ++k) {
        const ip_pvalue *value = &arguments[k];
        if (!is_scalar_number(value)) {
            sym_report_error(bitseq_message(k));
            good = false;
            continue;
        }
        double x = real_value(value);
        if ((k == 1 && !(x > 0)) || ((k == 2 || k == 3) && x < 0)) {
            sym_report_error(bitseq_message(k));
            good = false;
            continue;
        }
        *numbers[k] = x;
    }
    if (count < 1)
        return false;
    const ip_pvalue *last = &arguments[count - 1];
    if (!sym_is_string(last)) {
        sym_report_error(bitseq_message(count - 1));
        return false;
    }
    // Without a clock frequency there is no bit period.
    if (count < 3 && good) {
        sym_report_error(bitseq_message(1));
        return false;
    }
    sequence->bits = static_cast<const char *>(last->value.array);
    return good;
}

// The transitions of one period: at i·T wherever bit i differs from bit i-1.
bool bit_runs(const BitSequence &s, std::vector<Run> *runs)
{
    double period = 1.0 / s.clock_frequency;
    if (0.5 * s.rise + 0.5 * s.fall > period) {
        sym_report_error("function BitSequence: Rise plus Fall time larger than period");
        return false;
    }
    double start = 0.0;
    for (size_t i = 1; i < s.bits.size(); ++i)
        if (s.bits[i] != s.bits[i - 1]) {
            double at = static_cast<double>(i) * period;
            runs->push_back({start, at, s.bits[i] == '1'});
            start = at;
        }
    return true;
}

// The level at x within a run of length L: each edge lasts the rise or fall
// time and is centred on the run's boundary, where the level is the mean.
double interval_intp(const BitSequence &s, double x, double length, bool ends_rising)
{
    double middle = 0.5 * (s.low + s.high);
    double hr = 0.5 * s.rise, hf = 0.5 * s.fall;
    if (ends_rising) {
        if (x < hf)
            return linearly_interpolate(x, 0.0, middle, hf, s.low);
        if (x > length - hr)
            return linearly_interpolate(x, length - hr, s.low, length, middle);
        return s.low;
    }
    if (x < hr)
        return linearly_interpolate(x, 0.0, middle, hr, s.high);
    if (x > length - hf)
        return linearly_interpolate(x, length - hf, s.high, length, middle);
    return s.high;
}

size_t run_after(const std::vector<Run> &runs, double t)
{
    for (size_t k = 0; k < runs.size(); ++k)
        if (runs[k].end > t)
            return k;
    return runs.size() - 1;
}

bool calc_bitseq(const BitSequence &s, double *value)
{
    std::vector<Run> runs;
    if (!bit_runs(s, &runs))
        return false;
    bool starts_high = !s.bits.empty() && s.bits[0] != '0';
    if (runs.empty()) {
        *value = starts_high ? s.high : s.low;
        return true;
    }
    double hr = 0.5 * s.rise, hf = 0.5 * s.fall;
    double t = s.time;
    if (t <= runs[0].end - (runs[0].rising ? hr : hf)) {
        *value = starts_high ? s.high : s.low;
        return true;
    }
    double period = static_cast<double>(s.bits.size()) / s.clock_frequency;
    const Run &last = runs.back();
    double x, length;
    bool rising;
    if (runs.size() % 2 == 1) {
        // The sequence ends on the other level, so its repetition adds a
        // transition at the end of the period.
        if (t > period)
            t = std::fmod(t, period);
        size_t k = run_after(runs, t);
        if (k == runs.size() - 1 && t > last.end) {
            x = t - last.end;
            length = period - last.end;
            rising = !last.rising;
        } else {
            x = t - runs[k].start;
            length = runs[k].end - runs[k].start;
            rising = runs[k].rising;
        }
    } else if (t > last.end) {
        // The level after the last transition runs on into the next period's
        // first run.
        double tail = period - last.end;
        double shifted = t - last.end;
        if (shifted > period)
            shifted = std::fmod(shifted, period);
        size_t k = 0;
        while (k + 1 < runs.size() && !(shifted < tail + runs[k].end))
            ++k;
        if (k == 0) {
            x = shifted;
            length = tail + runs[0].end;
        } else {
            x = shifted - (tail + runs[k].start);
            length = runs[k].end - runs[k].start;
        }
        rising = runs[k].rising;
    } else {
        size_t k = run_after(runs, t);
        x = t - runs[k].start;
        length = runs[k].end - runs[k].start;
        rising = runs[k].rising;
    }
    *value = interval_intp(s, x, length, rising);
    return true;
}

// ---- Multi-tone source ----------------------------------------------------------------

struct ToneSet {
    double freq1, freq2, amplitude;
    int count;
    double seed;
    std::vector<double> phases;   // empty until first used
};

// The tone sets of this run, newest first; each keeps its phases so that
// every evaluation with the same arguments sees the same tones.
std::list<ToneSet> tone_sets;

ToneSet &tone_set(double freq1, double freq2, double amplitude, int count, double seed)
{
    for (ToneSet &set : tone_sets)
        if (set.freq1 == freq1 && set.freq2 == freq2 && set.amplitude == amplitude && set.count == count &&
            set.seed == seed)
            return set;
    tone_sets.push_front({freq1, freq2, amplitude, count, seed, {}});
    return tone_sets.front();
}

// The phases come from a generator of the tone set's own, so a source using
// it never moves the stream the random variables draw from.
void draw_phases(ToneSet &set)
{
    set.phases.assign(static_cast<size_t>(set.count), 0.0);
    if (set.seed == 0)
        return;
    Rand48 generator;
    rand48_seed(&generator, static_cast<long>(set.seed));
    for (double &phase : set.phases)
        phase = 2 * kPi * rand48_next(&generator);
}

} // namespace

void reinit_tranfunc() { tone_sets.clear(); }

void do_bitseq(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    BitSequence sequence;
    double value = 0.0;
    if (read_bitseq(count, arguments, &sequence) && calc_bitseq(sequence, &value))
        set_real(result, value);
}

void deriv_bitseq(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    print_no_deriv_message(built_in_row(kRowBitseq));
}

void bitseq_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table)
{
    BitSequence s;
    std::vector<Run> runs;
    if (!read_bitseq(count, arguments, &s) || !bit_runs(s, &runs) || runs.empty())
        return;
    double period = static_cast<double>(s.bits.size()) / s.clock_frequency;
    std::vector<std::pair<double, bool>> transitions;
    for (const Run &run : runs)
        transitions.push_back({run.end, run.rising});
    if (runs.size() % 2 == 1)
        transitions.push_back({period, !runs.back().rising});
    // Each edge starts and ends half its rise or fall time about its boundary.
    std::vector<double> boundaries, shifts;
    for (const auto &[at, rising] : transitions) {
        double h = 0.5 * (rising ? s.rise : s.fall);
        boundaries.insert(boundaries.end(), {at, at});
        shifts.insert(shifts.end(), {-h, h});
    }
    add_periodic_corners({0.0, period, static_cast<int>(boundaries.size()), boundaries.data(), shifts.data()}, table);
}

void bitseq_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *)
{
    BitSequence s;
    if (read_bitseq(count, arguments, &s) && s.rise != 0 && s.fall != 0) {
        double estimate = 0.5 * (std::fabs(1.0 / s.rise) + std::fabs(1.0 / s.fall));
        if (estimate >= *bandwidth)
            *bandwidth = estimate;
    }
}

void do_multi_freq(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    OptionalReal slots[6];
    if (!process_real_arguments(count < 6 ? count : 6, 0, arguments, 6, slots, built_in_row(kRowMultiFreq)))
        return;
    auto value = [&](int k, double otherwise) { return slots[k].given ? slots[k].value : otherwise; };
    double time = value(0, 0.0), amplitude = value(1, 0.0), freq1 = value(2, 0.0), freq2 = value(3, 0.0);
    double seed = value(5, 1.0);
    double tones = std::fabs(std::floor(value(4, 1.0)));
    int n = tones < 1 ? 1 : tones > INT_MAX ? INT_MAX : static_cast<int>(tones);
    ToneSet *set;
    try {
        set = &tone_set(freq1, freq2, amplitude, n, seed);
        if (set->phases.empty())
            draw_phases(*set);
    } catch (const std::bad_alloc &) {
        fail(result, SYM_OUT_OF_MEMORY);
        return;
    }
    double f0 = std::min(freq1, freq2);
    auto tone = [&](int k, double f) { return std::polar(1.0, 2 * kPi * f * time + set->phases[k]); };
    std::complex<double> sum;
    if (n == 1) {
        sum = amplitude * tone(0, f0);
    } else {
        // The two end tones carry half the power of the inner ones.
        double spacing = std::fabs(freq1 - freq2) / (n - 1);
        const double root2 = 1.4142135623730951;
        sum = tone(0, f0) / root2 + tone(n - 1, f0 + (n - 1) * spacing) / root2;
        for (int k = 1; k <= n - 2; ++k)
            sum += tone(k, f0 + k * spacing);
        sum *= amplitude / (n - 1);
    }
    set_complex(result, sum.real(), sum.imag());
}

void deriv_multi_freq(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    print_no_deriv_message(built_in_row(kRowMultiFreq));
}
