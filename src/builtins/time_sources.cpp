// Time-domain source functions: piecewise-linear waveforms, periodic pulses
// with linear, cosine or error-function edges, a damped sine, an exponential
// pulse and a single-frequency FM signal. Each has one argument reader shared
// by its value, its breakpoint hook and its bandwidth hook, so the corners the
// transient engine steps onto are those of the waveform it evaluates.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/time_sources.h"
#include "sym/sym_call_folds.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTinyInterval = 2.22507385850721e-306;
constexpr double kNoStopTime = 1.79769313486231e306;


// The step and stop time that unset source arguments default to.
struct SourceDefaults {
    double step;
    double stop;
};

SourceDefaults source_defaults(double step_without_analysis)
{
    TimeSourceWindow window{};
    if (time_source_window(&window))
        return {window.max_step, window.stop_time};
    return {step_without_analysis, kNoStopTime};
}

void raise_bandwidth(double estimate, double *bandwidth)
{
    if (estimate >= *bandwidth)
        *bandwidth = estimate;
}

// ---- Piecewise-linear ----------------------------------------------------------

struct PwlPoints {
    std::vector<double> times;
    std::vector<double> values;
    double repeat = 1.0;
};

// Puts the points in time order. Each position in turn takes every later point
// whose time is strictly smaller, which fixes which of two equal times comes
// first; points already in order (the usual case) are left as they are.
void sort_points(PwlPoints &points)
{
    std::vector<double> &t = points.times;
    std::vector<double> &y = points.values;
    if (std::is_sorted(t.begin(), t.end()))
        return;
    for (size_t i = 0; i < t.size(); ++i)
        for (size_t j = i + 1; j < t.size(); ++j)
            if (t[j] < t[i]) {
                std::swap(t[i], t[j]);
                std::swap(y[i], y[j]);
            }
}

// Reads time-value pairs from position `first_pair` on; every position must
// be given. `leading` is the number of positions before the pairs.
bool read_pwl(int count, ip_pvalue *arguments, int leading, BuiltInDesc *descriptor, PwlPoints *points,
              double *leading_values)
{
    if (count < 2) {
        gsym_status = SYM_WRONG_ARGUMENT_COUNT;
        return false;
    }
    for (int k = 0; k < count; ++k)
        if (arguments[k].type == SYM_DEFAULT_ARGUMENT) {
            report_error("function `%s':  argument %d must be specified", descriptor->name, k + 1);
            return false;
        }
    if ((count - leading) % 2 != 0) {
        report_error("function `%s':  incomplete time-value pair specified", descriptor->name);
        return false;
    }
    std::vector<OptionalReal> slots(static_cast<size_t>(count));
    if (!process_real_arguments(count, 0, arguments, count, slots.data(), descriptor))
        return false;
    for (int k = 0; k < leading; ++k)
        leading_values[k] = slots[k].value;
    size_t pairs = static_cast<size_t>((count - leading) / 2);
    points->times.resize(pairs);
    points->values.resize(pairs);
    for (size_t k = 0; k < pairs; ++k) {
        points->times[k] = slots[leading + 2 * k].value;
        points->values[k] = slots[leading + 2 * k + 1].value;
    }
    sort_points(*points);
    return true;
}

// Value of sorted points at x: held before the first and after the last.
double pwl_value(const std::vector<double> &t, const std::vector<double> &y, double x)
{
    size_t n = t.size();
    if (x <= t[0])
        return y[0];
    if (x >= t[n - 1])
        return y[n - 1];
    // The segment ends at the first later point not before x, so a jump (two
    // points at one time) is reached from its first point.
    size_t k = static_cast<size_t>(std::lower_bound(t.begin() + 1, t.end(), x) - t.begin()) - 1;
    return linearly_interpolate(x, t[k], y[k], t[k + 1], y[k + 1]);
}

// The slope-weighted mean rate of change, a frequency that the steepest
// segments dominate.
double pwl_bandwidth(const PwlPoints &points)
{
    const std::vector<double> &t = points.times;
    const std::vector<double> &y = points.values;
    if (t.size() < 2)
        return 0.0;
    double rate = 0.0, weight = 0.0;
    for (size_t k = 0; k + 1 < t.size(); ++k) {
        if (t[k] == t[k + 1])
            continue;
        double w = std::fabs(y[k + 1] - y[k]);
        rate += w / std::fabs(t[k + 1] - t[k]);
        weight += w;
    }
    return weight == 0.0 ? 0.0 : rate / weight;
}

void add_point_times(const PwlPoints &points, BrkptTable *table)
{
    BrkptInsertPoints insert_points = brkpt_insert_points();
    if (!insert_points || points.times.empty())
        return;
    std::vector<double> times = points.times;
    insert_points(static_cast<int>(times.size()), times.data(), table);
}

// pwlr: the pairs follow the time and the repeat count.
bool read_pwlr(int count, ip_pvalue *arguments, PwlPoints *points, double *time)
{
    double leading[2] = {0.0, 1.0};
    if (!read_pwl(count, arguments, 2, built_in_row(kRowPwlr), points, leading))
        return false;
    if (points->times.empty()) {
        report_error("function `%s':  incomplete time-value pair specified", built_in_row(kRowPwlr)->name);
        return false;
    }
    *time = leading[0];
    points->repeat = leading[1];
    return true;
}

double pwlr_value(PwlPoints &points, double time)
{
    std::vector<double> &t = points.times;
    std::vector<double> &y = points.values;
    size_t n = t.size();
    if (n == 1)
        return y[0];
    // A waveform that repeats starts and ends each period at the mean of its
    // end values, so the repetition has no jump.
    if (points.repeat > 1 && y[0] != y[n - 1])
        y[0] = y[n - 1] = 0.5 * (y[0] + y[n - 1]);
    double d = time - t[0];
    if (d <= 0)
        return y[0];
    double period = t[n - 1] - t[0];
    double g = d / period;
    double c;
    if (g < points.repeat) {
        c = d - period * (g - std::fmod(g, 1.0));
    } else {
        double r = points.repeat - std::trunc(points.repeat);
        if (r <= 0)
            return y[n - 1];
        c = r * period;
    }
    for (size_t k = 0; k < n; ++k)
        if (c <= t[k] - t[0]) {
            if (k == 0)
                return y[0];
            return linearly_interpolate(c, t[k - 1] - t[0], y[k - 1], t[k] - t[0], y[k]);
        }
    return y[n - 1];
}

// ---- Pulse family ----------------------------------------------------------------

enum PulseShape { kLinearEdge = 0, kCosineEdge = 1, kErfEdge = 2 };

struct PulseRecord {
    double time, low, high, delay, rise, fall, width, period;
};

// Checks of the arguments a call gave, in position order: those in
// `non_negative` must not be below 0, those in `positive` must be above 0.
bool check_signs(const BuiltInDesc *descriptor, int count, const double *values, unsigned non_negative,
                 unsigned positive)
{
    for (int k = 0; k < count; ++k) {
        const char *name = get_argument_name(k, descriptor);
        // Written so that a NaN fails as well: it is no time or frequency, and
        // every value formed from it would be NaN.
        if ((non_negative >> k & 1u) && !(values[k] >= 0)) {
            report_error("function `%s':  `%s' should not be negative", descriptor->name, name);
            return false;
        }
        if ((positive >> k & 1u) && !(values[k] > 0)) {
            report_error("function `%s':  `%s' should be positive", descriptor->name, name);
            return false;
        }
    }
    return true;
}

constexpr unsigned bit(int position) { return 1u << position; }

// Reads a record of `size` doubles: given values, else the defaults.
bool read_record(int count, ip_pvalue *arguments, const BuiltInDesc *descriptor, int size, const double *defaults,
                 double *record)
{
    OptionalReal slots[8];
    int used = std::min(count, size);
    if (!process_real_arguments(used, 0, arguments, size, slots, descriptor))
        return false;
    for (int k = 0; k < size; ++k)
        record[k] = slots[k].given ? slots[k].value : defaults[k];
    return true;
}

bool read_pulse(int count, ip_pvalue *arguments, PulseRecord *pulse)
{
    const BuiltInDesc *descriptor = built_in_row(kRowPulse);
    SourceDefaults limits = source_defaults(0.0);
    OptionalReal slots[8];
    int used = std::min(count, 8);
    if (!process_real_arguments(used, 0, arguments, 8, slots, descriptor))
        return false;
    auto value = [&](int k, double otherwise) { return slots[k].given ? slots[k].value : otherwise; };
    pulse->time = value(0, 0.0);
    pulse->low = value(1, 0.0);
    pulse->high = value(2, 1.0);
    pulse->delay = value(3, 0.0);
    pulse->rise = value(4, limits.step);
    pulse->fall = value(5, pulse->rise);
    pulse->width = value(6, limits.stop);
    pulse->period = value(7, limits.stop);
    return check_signs(descriptor, used, &pulse->time, bit(3) | bit(4) | bit(5) | bit(6), bit(7));
}

double edge(PulseShape shape, double x, double x0, double y0, double x1, double y1)
{
    switch (shape) {
    case kCosineEdge:
        return cos_interpolate(x, x0, y0, x1, y1);
    case kErfEdge:
        return erf_interpolate(x, x0, y0, x1, y1);
    default:
        return linearly_interpolate(x, x0, y0, x1, y1);
    }
}

double calc_pulse(const PulseRecord &p, PulseShape shape)
{
    double a = p.time - p.delay;
    if (a > p.period)
        a -= std::floor(a / p.period) * p.period;
    if (a <= 0)
        return p.low;
    if (a < p.rise)
        return edge(shape, a, 0.0, p.low, p.rise, p.high);
    if (a - p.rise < p.width)
        return p.high;
    double g = a - p.rise - p.width;
    if (g < p.fall)
        return edge(shape, g, 0.0, p.high, p.fall, p.low);
    return p.low;
}

void pulse_value(ip_pvalue *result, ip_pvalue *arguments, int count, PulseShape shape)
{
    gsym_status = 0;
    sym_clear_result(result);
    PulseRecord pulse;
    if (read_pulse(count, arguments, &pulse))
        set_real(result, calc_pulse(pulse, shape));
}

// ---- Damped sine, exponential pulse, FM ------------------------------------------

struct SineRecord {
    double time, offset, amplitude, freq, delay, damping, phase;
};

bool read_sine(int count, ip_pvalue *arguments, SineRecord *sine)
{
    const BuiltInDesc *descriptor = built_in_row(kRowDampedSin);
    SourceDefaults limits = source_defaults(0.0);
    const double defaults[7] = {0.0, 0.0, 1.0, 1.0 / limits.stop, 0.0, 0.0, 0.0};
    if (!read_record(count, arguments, descriptor, 7, defaults, &sine->time))
        return false;
    return check_signs(descriptor, std::min(count, 7), &sine->time, bit(3) | bit(4), 0);
}

double calc_sine(const SineRecord &s)
{
    double phase = 2 * kPi * s.phase / 360.0;
    double d = s.time - s.delay;
    if (d <= 0)
        return s.offset + s.amplitude * std::sin(phase);
    double envelope = 1.0;
    if (s.damping > 0)
        envelope = std::exp(std::clamp(-d * s.damping, -600.0, 600.0));
    return s.offset + s.amplitude * envelope * std::sin(2 * kPi * s.freq * d + phase);
}

struct ExpRecord {
    double time, low, high, delay1, tau1, delay2, tau2;
};

bool read_exp(int count, ip_pvalue *arguments, ExpRecord *pulse)
{
    const BuiltInDesc *descriptor = built_in_row(kRowExpPulse);
    SourceDefaults limits = source_defaults(1.0);
    OptionalReal slots[7];
    int used = std::min(count, 7);
    if (!process_real_arguments(used, 0, arguments, 7, slots, descriptor))
        return false;
    auto value = [&](int k, double otherwise) { return slots[k].given ? slots[k].value : otherwise; };
    pulse->time = value(0, 0.0);
    pulse->low = value(1, 0.0);
    pulse->high = value(2, 1.0);
    pulse->delay1 = value(3, 0.0);
    pulse->tau1 = value(4, limits.step);
    pulse->delay2 = value(5, pulse->delay1 + limits.step);
    pulse->tau2 = value(6, limits.step);
    return check_signs(descriptor, used, &pulse->time, bit(3) | bit(5), bit(4) | bit(6));
}

// The rise 1 - exp(-(t - delay)/tau) after the delay; the exponent stops at
// 40, where the rise is complete to double precision.
double exp_rise(double t, double delay, double tau)
{
    return t > delay ? 1.0 - std::exp(-std::min((t - delay) / tau, 40.0)) : 0.0;
}

double calc_exp(const ExpRecord &p)
{
    return p.low + (p.high - p.low) * (exp_rise(p.time, p.delay1, p.tau1) - exp_rise(p.time, p.delay2, p.tau2));
}

struct FmRecord {
    double time, offset, amplitude, carrier_freq, mod_index, signal_freq;
};

bool read_fm(int count, ip_pvalue *arguments, FmRecord *fm)
{
    const BuiltInDesc *descriptor = built_in_row(kRowSffm);
    SourceDefaults limits = source_defaults(0.0);
    const double defaults[6] = {0.0, 0.0, 1.0, 1.0 / limits.stop, 0.0, 1.0 / limits.stop};
    if (!read_record(count, arguments, descriptor, 6, defaults, &fm->time))
        return false;
    return check_signs(descriptor, std::min(count, 6), &fm->time, bit(3) | bit(4) | bit(5), bit(2));
}

double calc_fm(const FmRecord &f)
{
    return f.offset +
           f.amplitude * std::sin(2 * kPi * f.carrier_freq * f.time + f.mod_index * std::sin(2 * kPi * f.signal_freq * f.time));
}

// The value of a waveform read into a record and computed from it.
template <typename Record, bool (*read)(int, ip_pvalue *, Record *), double (*calc)(const Record &)>
void record_value(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    Record record;
    if (read(count, arguments, &record))
        set_real(result, calc(record));
}

void no_derivative(ip_pvalue *result, BuiltInRow row)
{
    sym_clear_result(result);
    print_no_deriv_message(built_in_row(row));
}

} // namespace

double linearly_interpolate(double x, double x0, double y0, double x1, double y1)
{
    double d = x1 - x0;
    if (d <= kTinyInterval)
        return y1;
    return y0 + (y1 - y0) * (x - x0) / d;
}

double cos_interpolate(double x, double x0, double y0, double x1, double y1)
{
    double d = x1 - x0;
    if (d <= kTinyInterval)
        return y1;
    return 0.5 * (y0 + y1 + (y0 - y1) * std::cos(kPi * (x - x0) / d));
}

// The error function over [-2, 2], scaled by 1/erf(2) so the edge starts and
// ends exactly on its two levels.
double erf_interpolate(double x, double x0, double y0, double x1, double y1)
{
    double d = x1 - x0;
    if (d <= kTinyInterval)
        return y1;
    return 0.5 * (y0 + y1 + (y1 - y0) * (1.0 - std::erfc(4.0 * (x - x0) / d - 2.0)) * 1.00469971902111);
}

void add_periodic_corners(const PeriodicCorners &corners, BrkptTable *table)
{
    TimeSourceWindow window{};
    if (BrkptInsertPeriodic insert = brkpt_insert_periodic(); insert && time_source_window(&window))
        insert(&corners, table);
}

// ---- Values ------------------------------------------------------------------------

void do_pwl(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    PwlPoints points;
    double time = 0.0;
    if (read_pwl(count, arguments, 1, built_in_row(kRowPwl), &points, &time))
        set_real(result, pwl_value(points.times, points.values, time));
}

// A pwl call whose points are all constants reads them once, into the
// sorted table that each later call searches for its time. Anything but
// real or integral scalars in an even count makes no table: the call then
// runs as above, with its messages.
namespace {

bool is_real_scalar(const ip_pvalue &value)
{
    return value.ndims == 0 && (value.type == SYM_INTEGER || value.type == SYM_REAL);
}

void *build_pwl_table(const ip_pvalue *constants, int count)
{
    if (count < 2 || count % 2 != 0)
        return nullptr;
    for (int k = 0; k < count; ++k)
        if (!is_real_scalar(constants[k]))
            return nullptr;
    auto *points = new (std::nothrow) PwlPoints;
    if (!points)
        return nullptr;
    try {
        size_t pairs = static_cast<size_t>(count / 2);
        points->times.resize(pairs);
        points->values.resize(pairs);
        for (size_t k = 0; k < pairs; ++k) {
            points->times[k] = real_value(&constants[2 * k]);
            points->values[k] = real_value(&constants[2 * k + 1]);
        }
    } catch (const std::bad_alloc &) {
        delete points;
        return nullptr;
    }
    sort_points(*points);
    return points;
}

bool pwl_from_table(ip_pvalue *result, const ip_pvalue *leading, const void *table)
{
    if (!is_real_scalar(leading[0]))
        return false;
    const PwlPoints &points = *static_cast<const PwlPoints *>(table);
    gsym_status = 0;
    sym_clear_result(result);
    set_real(result, pwl_value(points.times, points.values, real_value(&leading[0])));
    return true;
}

void release_pwl_table(void *table) { delete static_cast<PwlPoints *>(table); }

const SymCallFold kPwlFold = {do_pwl, 1, build_pwl_table, pwl_from_table, release_pwl_table};

} // namespace

int install_time_source_folds() { return sym_register_call_fold(&kPwlFold); }

void do_pwlr(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    PwlPoints points;
    double time = 0.0;
    if (read_pwlr(count, arguments, &points, &time))
        set_real(result, pwlr_value(points, time));
}

// The abscissa of a phase-noise table: log10 of the frequency, 0 at and
// below 1 Hz.
static double log_frequency(double f) { return f > 1 ? std::log10(f) : 0.0; }

void do_phase_noise_pwl(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    const BuiltInDesc *descriptor = built_in_row(kRowPhaseNoisePwl);
    if (count < 3) {
        fail(result, SYM_WRONG_ARGUMENT_COUNT);
        return;
    }
    // The frequency is a number, the count an integral number and the pairs a
    // real array holding at least that many values.
    const ip_pvalue &pairs = arguments[2];
    if (!is_scalar_number(&arguments[0]) || !is_scalar_number(&arguments[1]) || pairs.ndims != 1 ||
        pairs.type != SYM_REAL) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    double counted = real_value(&arguments[1]);
    if (counted < 0 || counted > pairs.dims[0] || counted != std::floor(counted)) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    int n = static_cast<int>(counted);
    if (n % 2 != 0) {
        report_error("function `%s':  incomplete freq-value pair specified", descriptor->name);
        return;
    }
    if (n == 0) {
        set_real(result, 0.0);
        return;
    }
    const double *table = static_cast<const double *>(pairs.value.array);
    PwlPoints points;
    for (int k = 0; k < n / 2; ++k) {
        points.times.push_back(log_frequency(table[2 * k]));
        points.values.push_back(table[2 * k + 1]);
    }
    sort_points(points);
    double x = log_frequency(real_value(&arguments[0]));
    // Below the first point the level ramps from 0 at 1 Hz.
    if (x <= points.times[0])
        set_real(result, linearly_interpolate(x, 0.0, 0.0, points.times[0], points.values[0]));
    else
        set_real(result, pwl_value(points.times, points.values, x));
}

void do_pulse(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_value(result, arguments, count, kLinearEdge);
}
void do_cos_pulse(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_value(result, arguments, count, kCosineEdge);
}
void do_erf_pulse(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pulse_value(result, arguments, count, kErfEdge);
}

void do_damped_sin(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    record_value<SineRecord, read_sine, calc_sine>(result, arguments, count);
}

void do_exp_pulse(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    record_value<ExpRecord, read_exp, calc_exp>(result, arguments, count);
}

void do_sffm(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    record_value<FmRecord, read_fm, calc_fm>(result, arguments, count);
}

void deriv_pwl(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowPwl); }
void deriv_phase_noise_pwl(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowPwl); }
void deriv_pwlr(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowPwlr); }
void deriv_pulse(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowPulse); }
void deriv_cos_pulse(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowPulse); }
void deriv_erf_pulse(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowPulse); }
void deriv_damped_sin(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowDampedSin); }
void deriv_exp_pulse(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowExpPulse); }
void deriv_sffm(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, kRowSffm); }

// ---- Breakpoint hooks ------------------------------------------------------------------

void pwl_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table)
{
    PwlPoints points;
    double time = 0.0;
    if (read_pwl(count, arguments, 1, built_in_row(kRowPwl), &points, &time))
        add_point_times(points, table);
}

void pwlr_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table)
{
    PwlPoints points;
    double time = 0.0;
    if (read_pwlr(count, arguments, &points, &time))
        add_point_times(points, table);
}

void pulse_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table)
{
    PulseRecord p;
    if (!read_pulse(count, arguments, &p))
        return;
    // The corners of one period, up to the first that lies beyond it.
    const double corners[4] = {0.0, p.rise, p.rise + p.width, p.rise + p.width + p.fall};
    int kept = 0;
    while (kept < 4 && corners[kept] <= p.period)
        ++kept;
    add_periodic_corners({p.delay, p.period, kept, corners, nullptr}, table);
}

void sint_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table)
{
    SineRecord s;
    BrkptInsertPoints insert_points = brkpt_insert_points();
    if (!insert_points || !read_sine(count, arguments, &s))
        return;
    insert_points(1, &s.delay, table);
}

void expt_add_breakpoints(int count, ip_pvalue *arguments, BrkptTable *table)
{
    ExpRecord p;
    BrkptInsertPoints insert_points = brkpt_insert_points();
    if (!insert_points || !read_exp(count, arguments, &p))
        return;
    double times[2] = {p.delay1, p.delay2};
    insert_points(2, times, table);
}

// ---- Bandwidth hooks -------------------------------------------------------------------

void pwl_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *)
{
    PwlPoints points;
    double time = 0.0;
    if (read_pwl(count, arguments, 1, built_in_row(kRowPwl), &points, &time))
        raise_bandwidth(pwl_bandwidth(points), bandwidth);
}

void pwlr_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *)
{
    PwlPoints points;
    double time = 0.0;
    if (read_pwlr(count, arguments, &points, &time))
        raise_bandwidth(pwl_bandwidth(points), bandwidth);
}

void pulse_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *)
{
    PulseRecord p;
    if (read_pulse(count, arguments, &p) && p.rise != 0 && p.fall != 0)
        raise_bandwidth(0.5 * (std::fabs(1.0 / p.rise) + std::fabs(1.0 / p.fall)), bandwidth);
}

void sint_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step)
{
    SineRecord s;
    if (!read_sine(count, arguments, &s))
        return;
    raise_bandwidth(8.0 * s.freq, bandwidth);
    // An undamped sine keeps at least 16 steps in each period.
    if (s.damping == 0 && s.freq != 0)
        *max_step = std::min(*max_step, 1.0 / (16.0 * s.freq));
}

void expt_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *)
{
    ExpRecord p;
    if (!read_exp(count, arguments, &p))
        return;
    double estimate = 0.0;
    if (p.tau1 != 0)
        estimate = 1.0 / p.tau1;
    if (p.tau2 != 0)
        estimate = std::max(estimate, 1.0 / p.tau2);
    raise_bandwidth(estimate, bandwidth);
}

void sffm_find_bandwidth(int count, ip_pvalue *arguments, double *bandwidth, double *max_step)
{
    FmRecord f;
    if (!read_fm(count, arguments, &f))
        return;
    raise_bandwidth(f.carrier_freq + f.signal_freq, bandwidth);
    if (f.carrier_freq != 0)
        *max_step = std::min(*max_step, 1.0 / (16.0 * f.carrier_freq));
}
