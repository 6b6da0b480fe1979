// Time-domain source functions against values worked by hand from their
// waveform definitions, their refusals, and the corners and bandwidths their
// hooks hand to a recording breakpoint table.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

#include "builtin_fixture.h"

namespace {

using TimeSources = BuiltinTest;

struct ValueCase {
    const char *text;
    double expected;
};

const double kE = std::exp(1.0);
const double kPi = 3.14159265358979323846;

TEST_F(TimeSources, WaveformValuesOutsideATransient)
{
    const ValueCase cases[] = {
        // pulse(time, low, high, delay, rise, fall, width, period): a 0-2 pulse
        // rising over 1 s, high for 2 s, falling over 1 s, every 5 s.
        {"pulse(0.5, 0, 2, 0, 1, 1, 2, 5)", 1.0},
        {"pulse(2, 0, 2, 0, 1, 1, 2, 5)", 2.0},
        {"pulse(3.5, 0, 2, 0, 1, 1, 2, 5)", 1.0},
        {"pulse(4.5, 0, 2, 0, 1, 1, 2, 5)", 0.0},
        {"pulse(5.5, 0, 2, 0, 1, 1, 2, 5)", 1.0},
        {"pulse(0.5, 0, 2, 1, 1, 1, 2, 5)", 0.0},
        {"pulse(1.5, 0, 2, 1, 1, 1, 2, 5)", 1.0},
        // Only the time: 0 up to t = 0, then 1 (no step outside a transient).
        {"pulse(0)", 0.0},
        {"pulse(1e-9)", 1.0},
        // A cosine edge: 1 - cos(pi t) on the way up, exact levels at its ends.
        {"cos_pulse(0.25, 0, 2, 0, 1, 1, 2, 5)", 1.0 - std::cos(kPi / 4)},
        {"cos_pulse(1, 0, 2, 0, 1, 1, 2, 5)", 2.0},
        {"cos_pulse(3.25, 0, 2, 0, 1, 1, 2, 5)", 1.0 + std::cos(kPi / 4)},
        // The error-function edge passes the mid level halfway.
        {"erf_pulse(0.5, 0, 2, 0, 1, 1, 2, 5)", 1.0},
        {"erf_pulse(3.5, 0, 2, 0, 1, 1, 2, 5)", 1.0},
        // damped_sin(time, offset, amplitude, freq, delay, damping, phase in degrees)
        {"damped_sin(0.25, 1, 2, 1, 0, 0, 0)", 3.0},
        {"damped_sin(0.125, 0, 1, 1, 0, 2, 90)", std::exp(-0.25) * std::cos(kPi / 4)},
        {"damped_sin(0.5, 1, 2, 1, 1, 0, 30)", 2.0},
        {"damped_sin(0.25, 0, 1, 1, 0, -3, 0)", 1.0},
        // exp_pulse(time, low, high, delay1, tau1, delay2, tau2)
        {"exp_pulse(2, 0, 1, 1, 1, 5, 1)", 1.0 - 1.0 / kE},
        {"exp_pulse(6, 0, 1, 1, 1, 5, 2)", std::exp(-0.5) - std::exp(-5.0)},
        {"exp_pulse(0.5, 3, 1, 1, 1, 5, 2)", 3.0},
        {"exp_pulse(1000, 0, 1, 0, 1, 2000, 1)", 1.0 - std::exp(-40.0)},
        // sffm(time, offset, amplitude, carrier, index, signal)
        {"sffm(0.1, 0.5, 2, 1, 3, 0.5)", 0.5 + 2 * std::sin(2 * kPi * 0.1 + 3 * std::sin(2 * kPi * 0.05))},
        // pwl: (0,0) (1,2) (3,6), in any order; held outside.
        {"pwl(1.5, 0, 0, 1, 2, 3, 6)", 3.0},
        {"pwl(1.5, 3, 6, 0, 0, 1, 2)", 3.0},
        {"pwl(-1, 3, 6, 0, 0, 1, 2)", 0.0},
        {"pwl(5, 3, 6, 0, 0, 1, 2)", 6.0},
        {"pwl(7, 2, 9)", 9.0},
        // Two points at t = 1: the one first after sorting holds at 1 itself.
        {"pwl(1, 0, 0, 1, 0, 1, 5, 2, 5)", 0.0},
        {"pwl(1.5, 0, 0, 1, 0, 1, 5, 2, 5)", 5.0},
        // pwlr over (0,0) (1,2) (2,0), period 2, 2.5 repetitions.
        {"pwlr(0.5, 2.5, 0, 0, 1, 2, 2, 0)", 1.0},
        {"pwlr(2.5, 2.5, 0, 0, 1, 2, 2, 0)", 1.0},
        {"pwlr(4.5, 2.5, 0, 0, 1, 2, 2, 0)", 1.0},
        {"pwlr(4.8, 2.5, 0, 0, 1, 2, 2, 0)", 1.6},
        {"pwlr(5.5, 2.5, 0, 0, 1, 2, 2, 0)", 2.0},   // held at P/2 after 2.5 periods
        {"pwlr(100, 2.5, 0, 0, 1, 2, 2, 0)", 2.0},
        {"pwlr(5, 2, 0, 0, 1, 2, 2, 0)", 0.0},       // held at the end value
        // Unequal ends meet at their mean when the waveform repeats.
        {"pwlr(-1, 2, 0, 0, 1, 1, 2, 2)", 1.0},
        {"pwlr(1.5, 2, 0, 0, 1, 1, 2, 2)", 1.0},
        {"pwlr(0.5, 1, 0, 0, 1, 1, 2, 2)", 0.5},
        {"pwlr(3, 4, 1, 7)", 7.0},
    };
    for (const ValueCase &c : cases)
        EXPECT_NEAR(real(c.text), c.expected, 1e-12) << c.text;
}

// A pwl of constant points read at a variable time: the call site keeps
// its points as a table from its first evaluation on, and each later time
// reads the straight lines between its points, given out of order. Another
// call site keeps its own points, a jump at t = 2 taken at its first point.
// Points that make no table, and a time that is not a real number, go the
// usual way with its messages.
TEST_F(TimeSources, PwlOfConstantPointsAtAVariableTime)
{
    sym_entry *x = sym_define_variable(dir, "x");
    ASSERT_NE(x, nullptr);
    sym_entry *wave = sym_define_expression(dir, "wave", "pwl(x, 3, 6, 0, 0, 1, 2, -1, 0)");
    ASSERT_NE(wave, nullptr);
    sym_free_reference_list(sym_resolve_references(dir));
    auto at = [&](sym_entry *entry, double t) {
        sym_set_real_variable_by_value(x, t);
        ip_pvalue v{};
        EXPECT_EQ(sym_evaluate(&v, entry), 0) << sym_message();
        const double r = v.type == SYM_INTEGER ? v.value.i : v.value.r;
        sym_clear_result(&v);
        return r;
    };
    // (-1,0) (0,0) (1,2) (3,6), held outside.
    const std::pair<double, double> cases[] = {{-5, 0}, {-1, 0}, {-0.5, 0}, {0.5, 1}, {1, 2},
                                               {2, 4},  {3, 6},  {7, 6},    {0.25, 0.5}};
    for (const auto &[t, expected] : cases)
        EXPECT_NEAR(at(wave, t), expected, 1e-12) << "at " << t;
    sym_entry *steps = sym_define_expression(dir, "steps", "pwl(x, 0, 10, 2, 30, 2, 50, 4, 50)");
    ASSERT_NE(steps, nullptr);
    sym_free_reference_list(sym_resolve_references(dir));
    const std::pair<double, double> jump[] = {{1, 20}, {2, 30}, {3, 50}};
    for (const auto &[t, expected] : jump) {
        EXPECT_NEAR(at(steps, t), expected, 1e-12) << "at " << t;
        EXPECT_NEAR(at(wave, t), t == 1 ? 2.0 : t == 2 ? 4.0 : 6.0, 1e-12) << "at " << t;
    }
    EXPECT_EQ(failure("pwl(x, 0, 1, 2)"), "function `pwl':  incomplete time-value pair specified");
    EXPECT_EQ(failure("pwl(x, 0, 2*j)"), "function `pwl':  argument 3 is not a real number");
    sym_set_complex_variable_by_value(x, 1, 1);
    EXPECT_EQ(failure("pwl(x, 0, 1, 2, 3)"), "function `pwl':  argument 1 is not a real number");
}

TEST_F(TimeSources, ErrorFunctionEdgeStartsAndEndsOnItsLevels)
{
    // erf(2) scaled by 1.00469971902111 is 1 to about 1e-14.
    EXPECT_NEAR(real("erf_pulse(1e-12, 0, 2, 0, 1, 1, 2, 5)"), 0.0, 1e-10);
    EXPECT_NEAR(real("erf_pulse(0.999999999999, 0, 2, 0, 1, 1, 2, 5)"), 2.0, 1e-10);
    double quarter = 1.0 + (1.0 - std::erfc(-1.0)) * 1.00469971902111;
    EXPECT_NEAR(real("erf_pulse(0.25, 0, 2, 0, 1, 1, 2, 5)"), quarter, 1e-12);
}

TEST_F(TimeSources, DefaultsFollowTheRunningTransient)
{
    const double h = 1e-3;
    RecordingTable transient(h, 1.0);
    // The edges default to MaxTimeStep and the width and period to StopTime.
    EXPECT_DOUBLE_EQ(real("pulse(0)"), 0.0);
    EXPECT_DOUBLE_EQ(real("pulse(0.5e-3)"), 0.5);
    EXPECT_DOUBLE_EQ(real("pulse(0.9)"), 1.0);
    // tau1 = tau2 = h and delay2 = h: 1 - e^-1 at t = h, then e^-1 - e^-2.
    EXPECT_NEAR(real("exp_pulse(1e-3)"), 1.0 - 1.0 / kE, 1e-12);
    EXPECT_NEAR(real("exp_pulse(2e-3)"), 1.0 / kE - 1.0 / (kE * kE), 1e-12);
    // A sine of one period over the run.
    EXPECT_NEAR(real("damped_sin(0.25)"), 1.0, 1e-12);
    EXPECT_NEAR(real("sffm(0.25)"), 1.0, 1e-12);
}

TEST_F(TimeSources, PhaseNoiseTableInterpolatesInLogFrequency)
{
    // (10 Hz, -80) and (1 kHz, -120): -100 at 100 Hz; below 10 Hz a ramp from 0 at 1 Hz.
    sym_entry *table = sym_define_variable(dir, "noise_table");
    ASSERT_NE(table, nullptr);
    int size[1] = {4};
    double *block = static_cast<double *>(std::malloc(4 * sizeof(double)));
    const double values[4] = {1000, -120, 10, -80};
    std::memcpy(block, values, sizeof values);
    ASSERT_EQ(sym_set_real_array_by_reference(table, 1, size, block), 0);
    EXPECT_NEAR(real("phase_noise_pwl(100, 4, noise_table)"), -100.0, 1e-12);
    EXPECT_NEAR(real("phase_noise_pwl(sqrt(10), 4, noise_table)"), -40.0, 1e-12);
    EXPECT_NEAR(real("phase_noise_pwl(0.5, 4, noise_table)"), 0.0, 1e-12);
    EXPECT_NEAR(real("phase_noise_pwl(1e6, 4, noise_table)"), -120.0, 1e-12);
    EXPECT_EQ(failure("phase_noise_pwl(100, 3, noise_table)"),
              "function `phase_noise_pwl':  incomplete freq-value pair specified");
    // A count beyond the table is refused rather than read past its end.
    failure("phase_noise_pwl(100, 6, noise_table)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
    failure("phase_noise_pwl(100, 4)");
    EXPECT_EQ(gsym_status, SYM_WRONG_ARGUMENT_COUNT);
}

TEST_F(TimeSources, RefusalsNameTheFunctionAndArgument)
{
    struct Refusal {
        const char *text;
        const char *message;
    } refusals[] = {
        {"pulse(0, 0, 1, 0, 0.1, 0.1, 1, 0)", "function `pulse':  `period' should be positive"},
        {"cos_pulse(0, 0, 1, 0, -1)", "function `pulse':  `rise' should not be negative"},
        {"erf_pulse(0, 0, 1, -2)", "function `pulse':  `delay' should not be negative"},
        {"damped_sin(0, 0, 1, -1)", "function `damped_sin':  `freq' should not be negative"},
        // A frequency or delay that is not a number (infinity less infinity)
        // is refused like a negative one: every value of the sine would be NaN.
        {"damped_sin(0, 0, 1, 1e308*10 - 1e308*10)", "function `damped_sin':  `freq' should not be negative"},
        {"damped_sin(0, 0, 1, 1, 1e308*10 - 1e308*10)", "function `damped_sin':  `delay' should not be negative"},
        {"exp_pulse(0, 0, 1, 0, 0)", "function `exp_pulse':  `tau1' should be positive"},
        {"exp_pulse(0, 0, 1, 0, 1, -1)", "function `exp_pulse':  `delay2' should not be negative"},
        {"sffm(0, 0, 0)", "function `sffm':  `amplitude' should be positive"},
        {"sffm(0, 0, 1, 1, -1)", "function `sffm':  `mod_index' should not be negative"},
        {"pulse(0, j)", "function `pulse':  argument `low' is not a real number"},
        {"pulse(0, 'high')", "function `pulse':  arguments must not be arrays"},
        {"pwl(1, 0, 1, 2)", "function `pwl':  incomplete time-value pair specified"},
        {"pwl(1, 0, , 2, 3)", "function `pwl':  argument 3 must be specified"},
        {"pwlr(1, 1, 0, 1, 2)", "function `pwlr':  incomplete time-value pair specified"},
        {"pwl(1, 0, 2*j)", "function `pwl':  argument 3 is not a real number"},
    };
    for (const Refusal &r : refusals)
        EXPECT_EQ(failure(r.text), r.message) << r.text;

    struct StatusCase {
        const char *text;
        int status;
    } statuses[] = {
        {"pwl(1)", SYM_WRONG_ARGUMENT_COUNT},
        {"pwlr(1)", SYM_WRONG_ARGUMENT_COUNT},
        {"pulse(, 1)", SYM_DEFAULT_FOR_REQUIRED},
        {"pulse(0, 0, 1, 0, 1, 1, 1, 1, 9)", SYM_WRONG_ARGUMENT_COUNT},
        {"damped_sin()", SYM_WRONG_ARGUMENT_COUNT},
    };
    for (const StatusCase &s : statuses) {
        failure(s.text);
        EXPECT_EQ(gsym_status, s.status) << s.text;
    }
}

TEST_F(TimeSources, DerivativesAreRefusedWithTheFamilyName)
{
    sym_entry *x = sym_define_variable(dir, "x");
    ASSERT_NE(x, nullptr);
    sym_set_real_variable_by_value(x, 0.5);
    const std::pair<const char *, const char *> cases[] = {
        {"cos_pulse(x, 0, 1)", "pulse"}, {"pwl(x, 0, 0, 1, 1)", "pwl"}, {"damped_sin(x)", "damped_sin"},
        {"sffm(x)", "sffm"},             {"exp_pulse(x)", "exp_pulse"}, {"pwlr(x, 1, 0, 0, 1, 1)", "pwlr"},
    };
    for (const auto &[text, family] : cases) {
        sym_entry *entry = sym_define_expression(dir, ("d" + std::to_string(expressions++)).c_str(), text);
        ASSERT_NE(entry, nullptr);
        sym_free_reference_list(sym_resolve_references(dir));
        gsym_status = 0;
        sym_entry *variables[] = {x, nullptr};
        sym_entry *derivative = sym_derivative(entry, variables);
        ip_pvalue value{};
        if (derivative && gsym_status == 0)
            sym_evaluate(&value, derivative);
        sym_clear_result(&value);
        EXPECT_EQ(gsym_status, SYM_REPORTED) << text;
        EXPECT_EQ(std::string(sym_message()),
                  std::string("    derivative of function `") + family + "' is not supported")
            << text;
    }
}

// Evaluated arguments as the transient engine hands them to a hook.
struct Arguments {
    std::vector<ip_pvalue> values;
    Arguments(std::initializer_list<double> numbers, ip_pvalue text = {})
    {
        for (double x : numbers) {
            ip_pvalue v{};
            if (std::isnan(x)) {
                v.type = SYM_DEFAULT_ARGUMENT;
            } else {
                v.type = SYM_REAL;
                v.value.r = x;
            }
            values.push_back(v);
        }
        if (text.type != SYM_UNDEFINED)
            values.push_back(text);
    }
    ~Arguments()
    {
        for (ip_pvalue &v : values)
            sym_clear_result(&v);
    }
    int count() const { return static_cast<int>(values.size()); }
    ip_pvalue *data() { return values.data(); }
};

std::vector<double> sorted(std::vector<double> points)
{
    std::sort(points.begin(), points.end());
    return points;
}

void expect_points(const std::vector<double> &got, const std::vector<double> &expected, const char *what)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-12) << what << " point " << k;
}

TEST_F(TimeSources, BreakpointHooksInsertTheCorners)
{
    {
        RecordingTable table(1e-3, 10.0);
        // Corners 0, 0.1, 0.6, 0.8 of each 3 s period from the 1 s delay, while before 10 s.
        Arguments pulse({0, 0, 1, 1, 0.1, 0.2, 0.5, 3});
        pulse_add_breakpoints(pulse.count(), pulse.data(), table.table());
        expect_points(sorted(table.points),
                      {1, 1.1, 1.6, 1.8, 4, 4.1, 4.6, 4.8, 7, 7.1, 7.6, 7.8}, "pulse");
    }
    {
        RecordingTable table(1e-3, 6.0);
        // rise + width beyond the period: only the offsets 0 and rise are kept.
        Arguments pulse({0, 0, 1, 0, 1, 1, 3, 2});
        pulse_add_breakpoints(pulse.count(), pulse.data(), table.table());
        expect_points(sorted(table.points), {0, 1, 2, 3, 4, 5}, "pulse beyond period");
    }
    {
        RecordingTable table(1e-3, 10.0);
        Arguments pwl({0.5, 3, 6, 0, 0, 1, 2});
        pwl_add_breakpoints(pwl.count(), pwl.data(), table.table());
        expect_points(sorted(table.points), {0, 1, 3}, "pwl");
        table.points.clear();
        Arguments pwlr({0.5, 4, 2, 0, 5, 1});
        pwlr_add_breakpoints(pwlr.count(), pwlr.data(), table.table());
        expect_points(sorted(table.points), {2, 5}, "pwlr, one period");
        table.points.clear();
        Arguments sine({0, 0, 1, 5, 0.25});
        sint_add_breakpoints(sine.count(), sine.data(), table.table());
        expect_points(table.points, {0.25}, "damped_sin");
        table.points.clear();
        Arguments exp_pulse({0, 0, 1, 0.5, 0.1, 2, 0.1});
        expt_add_breakpoints(exp_pulse.count(), exp_pulse.data(), table.table());
        expect_points(sorted(table.points), {0.5, 2}, "exp_pulse");
        table.points.clear();
        // A call whose arguments do not read adds nothing.
        Arguments bad({0, 0, 1, 0, -1});
        pulse_add_breakpoints(bad.count(), bad.data(), table.table());
        EXPECT_TRUE(table.points.empty());
        gsym_status = 0;
    }
    // Outside a transient the periodic hooks have no stop time and add nothing.
    Arguments pulse({0, 0, 1, 1, 0.1, 0.2, 0.5, 3});
    pulse_add_breakpoints(pulse.count(), pulse.data(), nullptr);
}

// A pulse of period 1 fs over 2 ns has two million periods: the hook hands
// the one period's corners and the period, not four million times.
TEST_F(TimeSources, PulseHandsItsPeriodNotEveryCorner)
{
    RecordingTable table(1e-12, 2e-9);
    // Delay 0.5 fs; rise 0.1, high 0.3, fall 0.2 fs: corners 0, 0.1, 0.4 and
    // 0.6 fs into each period.
    Arguments pulse({0, 0, 1, 0.5e-15, 0.1e-15, 0.2e-15, 0.3e-15, 1e-15});
    pulse_add_breakpoints(pulse.count(), pulse.data(), table.table());
    EXPECT_TRUE(table.points.empty());
    ASSERT_EQ(table.patterns.size(), 1u);
    const RecordingTable::Pattern &p = table.patterns[0];
    EXPECT_EQ(p.first, 0.5e-15);
    EXPECT_EQ(p.period, 1e-15);
    const double expected[4] = {0, 0.1e-15, 0.4e-15, 0.6e-15};
    ASSERT_EQ(p.offsets.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(p.offsets[k], expected[k], 1e-28) << k;
    EXPECT_EQ(p.shifts, std::vector<double>(4, 0.0));
}

TEST_F(TimeSources, BandwidthHooksRaiseTheEstimateAndBoundTheStep)
{
    const double nan = std::nan("");
    struct Case {
        const char *what;
        BrkptBandwidthHook hook;
        Arguments arguments;
        double bandwidth;
        double max_step;
    };
    Case cases[] = {
        // Slope-weighted mean rate: (1/1 + 2/2)/(1 + 2).
        {"pwl", pwl_find_bandwidth, Arguments({0, 0, 0, 1, 1, 3, 3}), 2.0 / 3.0, 1.0},
        {"pwlr", pwlr_find_bandwidth, Arguments({0, 1, 0, 0, 1, 1, 3, 3}), 2.0 / 3.0, 1.0},
        {"pwl, no change", pwl_find_bandwidth, Arguments({0, 0, 1, 1, 1}), 0.0, 1.0},
        // (1/rise + 1/fall)/2.
        {"pulse", pulse_find_bandwidth, Arguments({0, 0, 1, 0, 0.1, 0.2}), 7.5, 1.0},
        {"pulse, no edges", pulse_find_bandwidth, Arguments({0, 0, 1, 0, 0, 0.2}), 0.0, 1.0},
        // 8 f, and 16 steps per period for an undamped sine.
        {"damped_sin", sint_find_bandwidth, Arguments({0, 0, 1, 1e3}), 8e3, 1.0 / 16e3},
        {"damped_sin, damped", sint_find_bandwidth, Arguments({0, 0, 1, 1e3, 0, 5}), 8e3, 1.0},
        {"exp_pulse", expt_find_bandwidth, Arguments({0, 0, 1, 0, 1e-3, 1, 2e-3}), 1e3, 1.0},
        {"sffm", sffm_find_bandwidth, Arguments({0, 0, 1, 1e6, 2, 1e3}), 1.001e6, 1.0 / 16e6},
        {"bitseq", bitseq_find_bandwidth, Arguments({0, 1, 0.2, 0.4, 0, 1}, evaluate("'0101'")), 3.75, 1.0},
        {"pulse, defaults", pulse_find_bandwidth, Arguments({0, nan, nan, nan, 0.5}), 2.0, 1.0},
    };
    for (Case &c : cases) {
        double bandwidth = 0.0, max_step = 1.0;
        c.hook(c.arguments.count(), c.arguments.data(), &bandwidth, &max_step);
        EXPECT_NEAR(bandwidth, c.bandwidth, 1e-9 * c.bandwidth) << c.what;
        EXPECT_NEAR(max_step, c.max_step, 1e-18) << c.what;
        // A larger bandwidth already found is kept.
        bandwidth = 1e12;
        c.hook(c.arguments.count(), c.arguments.data(), &bandwidth, &max_step);
        EXPECT_EQ(bandwidth, 1e12) << c.what;
    }
}

TEST_F(TimeSources, BreakpointDescriptorsNameTheirFunctions)
{
    const std::pair<const BrkptFunctionDescriptor *, const char *> records[] = {
        {&pwl_brkpt_function_descriptors, "pwl"},
        {&pwlr_brkpt_function_descriptors, "pwlr"},
        {&pulse_brkpt_function_descriptors, "pulse"},
        {&cos_pulse_brkpt_function_descriptors, "cos_pulse"},
        {&erf_pulse_brkpt_function_descriptors, "erf_pulse"},
        {&sint_brkpt_function_descriptors, "damped_sin"},
        {&expt_brkpt_function_descriptors, "exp_pulse"},
        {&sffm_brkpt_function_descriptors, "sffm"},
        {&bitseq_brkpt_function_descriptors, "bitseq"},
    };
    for (const auto &[record, name] : records) {
        ASSERT_NE(record->descriptor, nullptr);
        EXPECT_STREQ(record->descriptor->name, name);
        EXPECT_NE(record->descriptor->function_entry, nullptr) << name;
        EXPECT_NE(record->find_bandwidth, nullptr) << name;
    }
    EXPECT_EQ(sffm_brkpt_function_descriptors.add_breakpoints, nullptr);
}

TEST_F(TimeSources, SetDtReturnsItsArgument)
{
    EXPECT_DOUBLE_EQ(real("setDT(2.5)"), 2.5);
    EXPECT_DOUBLE_EQ(real("setDT(3)"), 3.0);
    failure("setDT(1 + j)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
}

} // namespace
