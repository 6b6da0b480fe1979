// Whole transient runs: the TRAN plot of the rawfile against closed forms of
// the circuits, and the step rules seen in the written time points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// Every written value of `name` against the closed form within `tolerance`.
void expect_waveform(const TranPlot &plot, const char *name, const std::function<double(double)> &exact,
                     double tolerance)
{
    int k = plot.column(name);
    ASSERT_GE(k, 0) << name;
    ASSERT_FALSE(plot.points.empty());
    for (const std::vector<double> &p : plot.points)
        EXPECT_NEAR(p[k], exact(p[0]), tolerance) << name << " at t = " << p[0];
}

bool has_time(const TranPlot &plot, double t)
{
    for (const std::vector<double> &p : plot.points)
        if (p[0] == t)
            return true;
    return false;
}

// Steps never grow more than threefold from one point to the next and never
// exceed MaxTimeStep.
void expect_step_rules(const TranPlot &plot, double max_step)
{
    for (size_t i = 2; i < plot.points.size(); ++i) {
        double h = plot.points[i][0] - plot.points[i - 1][0], previous = plot.points[i - 1][0] - plot.points[i - 2][0];
        EXPECT_LE(h, 3 * previous * (1 + 1e-9)) << plot.points[i][0];
        EXPECT_LE(h, max_step * (1 + 1e-9)) << plot.points[i][0];
    }
}

TEST(TranNetlists, RcLowPassDrivenByAPulseRamp)
{
    TranPlot plot = run_tran("tran_rc_pulse.net");
    ASSERT_EQ(plot.names, (std::vector<std::string>{"time", "in", "out", "v1.i", "tranorder"}));
    // tau = T = 1 us; ramp from t0 = 1 us to 2 us, then held at 1 V.
    const double tau = 1e-6, t0 = 1e-6;
    expect_waveform(plot, "out",
                    [&](double t) {
                        double s = t - t0;
                        if (s <= 0)
                            return 0.0;
                        if (s <= 1e-6)
                            return (s - tau * (1 - std::exp(-s / tau))) / 1e-6;
                        return 1 - (std::exp(1e-6 / tau) - 1) * tau / 1e-6 * std::exp(-s / tau);
                    },
                    1e-3);
    // Time zero, both corners and the stop time are points of their own.
    for (double t : {0.0, 1e-6, 2e-6, 6e-6})
        EXPECT_TRUE(has_time(plot, t)) << t;
    EXPECT_EQ(plot.points.back()[0], 6e-6);
    // The order falls to 1 at each corner, and the step restarts at a tenth of
    // min(step, half the way to the next breakpoint, MaxTimeStep).
    int order = plot.column("tranorder");
    for (size_t i = 1; i + 1 < plot.points.size(); ++i)
        if (plot.points[i][0] == 1e-6 || plot.points[i][0] == 2e-6) {
            EXPECT_EQ(plot.points[i + 1][order], 1.0);
            double restart = plot.points[i + 1][0] - plot.points[i][0];
            EXPECT_GT(restart, 0.0);
            EXPECT_LE(restart, 0.1 * 1e-7 * (1 + 1e-9));
        }
    expect_step_rules(plot, 1e-7);
    // StatusLevel 2: one dot each time the run advances 2 % of StopTime.
    size_t dots = 0;
    std::istringstream lines(plot.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of('.') == std::string::npos)
            dots = line.size();
    EXPECT_GE(dots, 20u) << plot.output;
    EXPECT_LE(dots, 50u) << plot.output;
}

// Without a DC solution the run starts from the capacitor's 2 V: no point at
// time zero, the first one step later.
TEST(TranNetlists, RcDecayFromAnInitialCondition)
{
    TranPlot plot = run_tran("tran_rc_initcond.net");
    ASSERT_FALSE(plot.points.empty());
    EXPECT_GT(plot.points.front()[0], 0.0);
    EXPECT_DOUBLE_EQ(plot.points.front()[0], 1e-9); // 0.01 x MaxTimeStep
    expect_waveform(plot, "out", [](double t) { return 2 * std::exp(-t / 1e-6); }, 2e-3);
}

// Series RLC step response: v_C = 1 - e^{-at}(cos wt + (a/w) sin wt).
TEST(TranNetlists, SeriesRlcStepWithTrapezoidAndGear)
{
    auto exact = [](double t) {
        const double a = 1e7, w = 3e7;
        return 1 - std::exp(-a * t) * (std::cos(w * t) + a / w * std::sin(w * t));
    };
    for (const char *netlist : {"tran_rlc_trap.net", "tran_rlc_gear.net"}) {
        TranPlot plot = run_tran(netlist);
        expect_waveform(plot, "b", exact, 5e-3);
        expect_step_rules(plot, 2e-9);
        // The loop current C dv/dt = e^{-at} sin(wt)/(wL) leaves the source's
        // positive terminal.
        expect_waveform(plot, "v1.i", [](double t) { return -std::exp(-1e7 * t) * std::sin(3e7 * t) / 30.0; },
                        2e-4);
        int order = plot.column("tranorder");
        double highest = 0;
        for (const auto &p : plot.points)
            highest = std::max(highest, p[order]);
        EXPECT_GE(highest, 2.0) << netlist;
    }
}

// Fixed steps: point n lies exactly at n x MaxTimeStep.
TEST(TranNetlists, FixedStepsLandOnMultiplesOfTheStep)
{
    TranPlot plot = run_tran("tran_rc_fixed.net");
    ASSERT_EQ(plot.points.size(), 31u);
    for (size_t n = 0; n < plot.points.size(); ++n)
        EXPECT_EQ(plot.points[n][0], n * 1e-7) << n;
    // Steps of a tenth of tau: the first two by backward Euler, then trapezoidal.
    expect_waveform(plot, "out", [](double t) { return 1 - std::exp(-t / 1e-6); }, 1e-2);
}

// StartTime: nothing before it is written, and it gets a point of its own.
TEST(TranNetlists, OutputStartsAtStartTime)
{
    TranPlot plot = run_tran("tran_rc_starttime.net");
    ASSERT_FALSE(plot.points.empty());
    EXPECT_EQ(plot.points.front()[0], 2.05e-6);
    for (const auto &p : plot.points)
        EXPECT_GE(p[0], 2.05e-6);
    EXPECT_EQ(plot.points.back()[0], 4e-6);
    expect_waveform(plot, "out", [](double t) { return 1 - std::exp(-t / 1e-6); }, 1e-3);
}

// setDT puts points on the multiples k·0.5 us of the output step; with
// OutputAllPoints off only those, the breakpoints and time zero are written.
TEST(TranNetlists, OutputGridOfSetDT)
{
    TranPlot plot = run_tran("tran_output_grid.net");
    ASSERT_EQ(plot.points.size(), 12u) << plot.output;
    EXPECT_EQ(plot.points[0][0], 0.0);
    EXPECT_EQ(plot.points[1][0], 1e-12);
    for (int k = 1; k <= 10; ++k)
        EXPECT_NEAR(plot.points[k + 1][0], k * 5e-7, 1e-20) << k;
    EXPECT_EQ(plot.points.back()[0], 5e-6);
    expect_waveform(plot, "out", [](double t) { return t < 1e-9 ? 0.0 : 1 - std::exp(-t / 1e-6); }, 1e-2);
}

TEST(TranNetlists, OutputVariablesAndOrder)
{
    TranPlot plot = run_tran("tran_outvar.net");
    ASSERT_EQ(plot.names, (std::vector<std::string>{"time", "in", "v1.i", "gain", "time", "tranorder"}));
    for (const auto &p : plot.points) {
        EXPECT_EQ(p[3], 2.0);
        EXPECT_EQ(p[4], p[0]);
        EXPECT_TRUE(p[5] == 1.0 || p[5] == 2.0) << p[5];
        // The source current: 1 V ramp over 1 ns into 1 kOhm, leaving p.
        EXPECT_NEAR(p[2], -std::min(p[0] / 1e-9, 1.0) / 1000, 1e-12);
    }
}

// d(gain^2)/d gain = 2 gain = 4 at every point; the derivative of a
// sensitivity is refused when it is set up, and its variable left out.
TEST(TranNetlists, OutputFunctionsOfOutputVariablesAreSetUp)
{
    TranPlot plot = run_tran("tran_outvar_deriv.net");
    ASSERT_EQ(plot.names, (std::vector<std::string>{"time", "in", "v1.i", "twice", "tranorder"})) << plot.output;
    for (const auto &p : plot.points)
        EXPECT_EQ(p[3], 4.0);
    for (const char *message : {"error in function `deriv':  first argument depends on function `sens'",
                                "Expression `xdep' ignored."})
        EXPECT_NE(plot.output.find(message), std::string::npos) << message << "\n" << plot.output;
}

TEST(TranNetlists, DeviceOperatingPointsOfTimeZero)
{
    NetlistRun run;
    run_netlist("tran_dcop.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string raw = run.file("out.raw");
    size_t plot = raw.find("Plotname: TRAN_DCOP TRAN t1[1].R[1]");
    ASSERT_NE(plot, std::string::npos);
    EXPECT_NE(raw.find("Plotname: TRAN t1[1]"), std::string::npos);
    // Each record: the device name, then its current as a double.
    for (const char *name : {"r1", "r2"}) {
        size_t at = raw.find(name, plot);
        ASSERT_NE(at, std::string::npos) << name;
        double current = 0;
        std::memcpy(&current, raw.data() + at + 2, sizeof current);
        EXPECT_NEAR(current, 0.5e-3, 1e-12) << name;
    }
}

// Under a parameter sweep each value gets a TRAN plot of its own.
TEST(TranNetlists, ParameterSweepRunsOneTransientPerValue)
{
    NetlistRun run;
    run_netlist("tran_param_sweep.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string raw = run.file("out.raw");
    for (int k = 1; k <= 3; ++k) {
        std::string title = "Plotname: TRAN sweep1[1].t1[" + std::to_string(k) + "/3]";
        size_t at = raw.find(title);
        ASSERT_NE(at, std::string::npos) << title;
        size_t next = raw.find("Plotname: ", at + 1);
        std::vector<std::string> names;
        auto points = binary_points<double>(raw.substr(at, next == std::string::npos ? std::string::npos : next - at),
                                            &names);
        ASSERT_GE(names.size(), 3u);
        ASSERT_FALSE(points.empty());
        for (const auto &p : points)
            if (p[0] > 1e-11) {
                EXPECT_NEAR(p[2], 1 - std::exp(-p[0] / (k * 1e-6)), 1e-3) << k << " at " << p[0];
            }
    }
}

// An undamped sine of 100 MHz keeps 16 steps per period: MaxTimeStep is cut to
// 0.625 ns with a warning.
TEST(TranNetlists, SineSourceBoundsTheStep)
{
    TranPlot plot = run_tran("tran_damped_sin.net");
    EXPECT_NE(plot.output.find("MaxTimeStep reduced to  6.250e-10 to resolve source bandwidth."), std::string::npos)
        << plot.output;
    expect_step_rules(plot, 0.625e-9);
    expect_waveform(plot, "in", [](double t) { return std::sin(2 * M_PI * 1e8 * t); }, 1e-9);
}

// Elements whose transient behaviour has its own form, each after a 1 V step
// with a 1 ps edge (or from an InitCond solution), against its closed form.
TEST(TranNetlists, ElementsAgainstClosedForms)
{
    struct Case {
        const char *netlist, *node;
        std::function<double(double)> exact;
        double tolerance;
    } cases[] = {
        // I = C dV/dt: the resistor voltage decays with RC = 1 us.
        {"tran_dc_block.net", "out", [](double t) { return std::exp(-t / 1e-6); }, 3e-3},
        // V = L dI/dt: the resistor voltage rises with L/R = 1 us.
        {"tran_dc_feed.net", "out", [](double t) { return 1 - std::exp(-t / 1e-6); }, 1e-3},
        // L1 + L2 + 2M = 3 mH: the coil pair decays with 3 us, half of it on each.
        {"tran_mutual.net", "a", [](double t) { return std::exp(-t / 3e-6); }, 1e-3},
        {"tran_mutual.net", "b", [](double t) { return 0.5 * std::exp(-t / 3e-6); }, 1e-3},
        // 10 mW at 100 MHz from a 50 Ohm port into a matched load: 1 V amplitude.
        {"tran_port_tone.net", "in", [](double t) { return std::cos(2 * M_PI * 1e8 * t); }, 1e-9},
        // An SDD current of jw·1e-9·v is a 1 nF capacitor: RC = 1 us.
        {"tran_sdd_capacitor.net", "out", [](double t) { return 1 - std::exp(-t / 1e-6); }, 1e-3},
        // 2 V at time zero through 1 mOhm against 1 kOhm, then RC = 1 us.
        {"tran_initcond_instance.net", "out", [](double t) { return 2 * std::exp(-t / 1e-6); }, 2e-3},
    };
    for (const Case &c : cases) {
        TranPlot plot = run_tran(c.netlist);
        int k = plot.column(c.node);
        ASSERT_GE(k, 0) << c.netlist;
        for (const auto &p : plot.points)
            if (p[0] > 1e-11) {
                EXPECT_NEAR(p[k], c.exact(p[0]), c.tolerance) << c.netlist << " " << c.node << " at " << p[0];
            }
    }
}

// An SDD equation weighted by a constant H[2] = 1 runs through its impulse
// response (a single impulse at time 0): 1e-3 v into ground is 1 kOhm, and
// out is half of the step. (A kind with DC loads but no transient entries at
// all is refused by name: tests/devices/recipe_kind_test.cpp.)
TEST(TranNetlists, ConstantlyWeightedSddIsItsDivider)
{
    TranPlot plot = run_tran("tran_sdd_weighted.net");
    int in = plot.column("in"), out = plot.column("out");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_FALSE(plot.points.empty());
    for (const std::vector<double> &p : plot.points)
        EXPECT_NEAR(p[out], p[in] / 2, 1e-9) << "t = " << p[0];
}

// OverloadAlert: the capacitor's 0.5 V breakdown warning comes with the time
// of the first point past 1 - exp(-t/1us) = 0.5, t = ln 2 us.
TEST(TranNetlists, OverloadAlertWarnsWithTheTime)
{
    TranPlot plot = run_tran("tran_overload_alert.net");
    const std::string text = "Capacitor c1 breakdown voltage exceeded at t=";
    size_t at = plot.output.find(text);
    ASSERT_NE(at, std::string::npos) << plot.output;
    double t = std::stod(plot.output.substr(at + text.size()));
    EXPECT_GE(t, std::log(2.0) * 1e-6);
    EXPECT_LE(t, std::log(2.0) * 1e-6 + 1e-7);
}

// Runs that cannot go on end with an error, never as a success: fixed steps
// retried once, and truncation-error control that falls back to iteration
// counting and then stops at the minimum step.
TEST(TranNetlists, FailuresEndTheRunWithAnError)
{
    expect_run({"tran_no_convergence.net", 1,
                {"Convergence failure during transient analysis at time =  1.000e-08.", "Simulation finished with errors"},
                {}});
    // Time zero polishes the DC solution under the transient loads with at
    // most MaxItersDC iterations; one cannot confirm convergence.
    expect_run({"tran_time_zero_iterations.net", 1,
                {"No convergence.", "Simulation finished with errors"},
                {"Convergence failure during transient analysis"}});
    expect_run({"tran_step_too_small.net", 1,
                {"while simulator using Truncation Error time step control.\n    Simulation proceeds with Iteration "
                 "Count time step control.",
                 "    Internal timestep 6.25000e-14 too small at time 0.00000e+00.", "Simulation finished with errors"},
                {}});
}

} // namespace

namespace {

// Time zero of a junction circuit, and of any circuit under convergence mode
// 7, steps the sources up from a zero solution under the transient loads.
// The diode's point solves 1000 I(v) + v = 5, I the Shockley current at
// 25 C with the 1e-12 S shunt of a diode without recombination current.
TEST(TranNetlists, TimeZeroStepsTheSourcesUp)
{
    constexpr double k = 1.380658e-23, q = 1.60217733e-19, vt = k * 298.15 / q;
    auto residual = [&](double v) { return 1000 * (1e-14 * (std::exp(v / vt) - 1) + 1e-12 * v) + v - 5; };
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (residual(mid) < 0 ? lo : hi) = mid;
    }
    const double vj = 0.5 * (lo + hi);
    TranPlot diode = run_tran("tran_time_zero_stepping.net");
    expect_waveform(diode, "out", [&](double) { return vj; }, 1e-5);
    // Newton at the full level gave up within MaxItersDC; the ramp went below it.
    EXPECT_NE(diode.output.find("dcSourceLevel=5.000000e-01"), std::string::npos) << diode.output;

    // Mode 7 solves the divider by stepping, at the full level at once.
    TranPlot divider = run_tran("tran_time_zero_mode7.net");
    expect_waveform(divider, "out", [](double) { return 2.0; }, 1e-9);
    EXPECT_NE(divider.output.find("dcSourceLevel=1.000000e+00"), std::string::npos) << divider.output;
    EXPECT_EQ(divider.output.find("dcSourceLevel=5.000000e-01"), std::string::npos) << divider.output;

    // Every source zero at time zero: the run starts from the zero solution
    // and the pulse then brings the diode to the same point.
    TranPlot off = run_tran("tran_time_zero_sources_off.net");
    const int out = off.column("out");
    ASSERT_GE(out, 0);
    ASSERT_FALSE(off.points.empty());
    EXPECT_EQ(off.points.front()[0], 0.0);
    EXPECT_EQ(off.points.front()[out], 0.0);
    EXPECT_EQ(off.points.back()[0], 10e-9);
    EXPECT_NEAR(off.points.back()[out], vj, 1e-5);

    // One iteration per solve: the ramp without Gmin fails, the second ramp
    // with Gmin (LoadGminDC inverted) fails too, and the run ends in error.
    expect_run({"tran_time_zero_no_start.net", 1,
                {"Gmin=1.000000e-06", "\n Error: Circuit Failes to converge at node `",
                 "Simulation finished with errors"},
                {"Convergence failure during transient analysis"}});
}

// Node sets guide the first time-zero solve only. A bistable node lands on
// the root its node set selects, by the DC operating point and (a junction
// circuit) by source stepping, with the switching announced above status
// level 2; afterwards Newton goes on without them, so a node set neither
// shifts time zero nor holds its node during the transient.
TEST(TranNetlists, NodeSetsGuideTheFirstTimeZeroSolveOnly)
{
    const struct {
        const char *netlist;
        double root;
    } bistable[] = {{"tran_nodeset_bistable.net", std::sqrt(0.5)},
                    {"tran_nodeset_bistable_junction.net", -std::sqrt(0.5)}};
    for (const auto &c : bistable) {
        SCOPED_TRACE(c.netlist);
        TranPlot plot = run_tran(c.netlist);
        expect_waveform(plot, "2", [&](double) { return c.root; }, 1e-9);
        EXPECT_EQ(plot.points.back()[0], 1e-8);
        size_t on = plot.output.find("Turning nodesets on.\n"), off = plot.output.find("Turning nodesets off.\n");
        ASSERT_NE(on, std::string::npos) << plot.output;
        ASSERT_NE(off, std::string::npos) << plot.output;
        EXPECT_LT(on, off);
    }

    // The RC response of RcLowPassDrivenByAPulseRamp from 0 V; held by its
    // node set (1 Ohm to 3 V) the output would sit near 3 V instead.
    TranPlot rc = run_tran("tran_nodeset_rc.net");
    const double tau = 1e-6, t0 = 1e-6;
    expect_waveform(rc, "out",
                    [&](double t) {
                        double s = t - t0;
                        if (s <= 0)
                            return 0.0;
                        if (s <= 1e-6)
                            return (s - tau * (1 - std::exp(-s / tau))) / 1e-6;
                        return 1 - (std::exp(1e-6 / tau) - 1) * tau / 1e-6 * std::exp(-s / tau);
                    },
                    1e-3);
    ASSERT_FALSE(rc.points.empty());
    EXPECT_EQ(rc.points.front()[0], 0.0);
    EXPECT_NEAR(rc.points.front()[rc.column("out")], 0.0, 1e-9);
    // Status level 2 keeps the switching quiet.
    EXPECT_EQ(rc.output.find("Turning nodesets"), std::string::npos) << rc.output;

    // From initial conditions: the decay of RcDecayFromAnInitialCondition.
    TranPlot initial = run_tran("tran_nodeset_initcond.net");
    expect_waveform(initial, "out", [](double t) { return 2 * std::exp(-t / 1e-6); }, 2e-3);
}

// The charge terms of the junction kinds: a reverse-biased depletion
// capacitance C(u) = 1 pF / sqrt(1 + u / 0.8 V) charged through 10 kOhm from a
// ramp to 5 V (u the reverse voltage), integrated here. The diode's cathode
// and the JFET's gate (both its junctions at the mirrored voltage, 0.5 pF
// each) follow the same u(t); the junctions' leakage (below 1e-11 A) moves u
// by less than 1e-6 V over the run.
TEST(TranNetlists, JunctionDepletionChargeThroughAResistor)
{
    TranPlot plot = run_tran("tran_junction_depletion.net");
    auto source = [](double t) { return 5 * std::clamp((t - 1e-9) / 1e-9, 0.0, 1.0); };
    auto slope = [&](double t, double u) { return (source(t) - u) / 1e4 / (1e-12 / std::sqrt(1 + u / 0.8)); };
    struct Case {
        const char *node;
        double sign;
    };
    for (Case c : {Case{"out", 1}, Case{"g", -1}}) {
        double t = 0, u = 0;
        expect_waveform(plot, c.node,
                        [&](double at) {
                            u = runge_kutta(slope, t, u, at, 1e-12);
                            t = at;
                            return c.sign * u;
                        },
                        1e-2);
    }
    // After ten time constants the capacitance holds the charge of 5 V.
    EXPECT_NEAR(plot.points.back()[plot.column("out")], 5.0, 1e-3);
}

// Gate capacitances carried as C(v) dv/dt limit the step as a capacitor
// would: a level-1 gate (its oxide capacitance C alone, in accumulation as
// Cgb, inverted as Cgs + Cgd) charged through R = 200 Ohm by sin(w t),
// w = 2 pi 100 MHz, with a MaxTimeStep of a whole period. The closed form
// v = (sin wt - a cos wt + a e^(-t/tau)) / (1 + a^2), tau = RC, a = w tau
// (swing 0.92 V): the truncation-error control keeps the error at a few per
// cent of the swing (as for a linear capacitor in the gate's place), where
// steps of MaxTimeStep miss by half of it.
TEST(TranNetlists, GateCapacitanceBoundsTheStepAsACapacitor)
{
    const double C = 3.45314379969e-11 / 1e-7 * 1e-4 * 1e-4, tau = 200 * C, w = 2 * M_PI * 100e6, a = w * tau;
    auto exact = [&](double t) { return (std::sin(w * t) - a * std::cos(w * t) + a * std::exp(-t / tau)) / (1 + a * a); };
    for (const char *netlist : {"tran_meyer_gate_sine.net", "tran_meyer_channel_sine.net"}) {
        SCOPED_TRACE(netlist);
        TranPlot plot = run_tran(netlist);
        expect_waveform(plot, "g", exact, 0.1);
        EXPECT_NEAR(plot.points.back()[0], 100e-9, 1e-15);
    }
}

// Excess phase: the collector current y follows Ic through the delay
// (td^2/3) y'' + td y' + y = Ic, td = Ptf Tf pi/180. For a step of Ic from I0
// to I1 at t0: y = I1 - (I1 - I0) e^(-a s)(cos(w s) + (a/w) sin(w s)), s = t - t0,
// a = 1.5/td, w = (sqrt(3)/2)/td. Ic is the Gummel-Poon current at Vbc = Vbe - 5
// with defaults (Is = 1e-16 A, Br = 1, 1e-12 S across the collector junction).
// The recursion is first order in the step (at most td/50 here).
TEST(TranNetlists, BipolarExcessPhaseDelaysTheCollectorCurrent)
{
    TranPlot plot = run_tran("tran_bjt_excess_phase.net");
    const double Vt = 1.380658e-23 * 298.15 / 1.60217733e-19, Is = 1e-16;
    auto Ic = [&](double Vbe) {
        double Vbc = Vbe - 5;
        return Is * (std::expm1(Vbe / Vt) - std::expm1(Vbc / Vt)) - Is * std::expm1(Vbc / Vt) - 1e-12 * Vbc;
    };
    const double I0 = Ic(0.6), I1 = Ic(0.65), td = 60 * 1e-9 * M_PI / 180, a = 1.5 / td, w = std::sqrt(3.0) / 2 / td;
    const double t0 = 1e-9 + 0.5e-12;
    int k = plot.column("vc.i");
    ASSERT_GE(k, 0);
    for (const std::vector<double> &p : plot.points) {
        double s = p[0] - t0;
        // Before the step the delayed current is the operating point's exactly.
        double y = s <= 0 ? I0 : I1 - (I1 - I0) * std::exp(-a * s) * (std::cos(w * s) + a / w * std::sin(w * s));
        double tolerance = s <= 0 ? 1e-6 * I0 : 0.03 * (I1 - I0);
        // The collector current leaves the collector source's positive terminal.
        EXPECT_NEAR(-p[k], y, tolerance) << "t = " << p[0];
    }
    EXPECT_NEAR(-plot.points.back()[k], I1, 1e-3 * I1);
}

} // namespace

namespace {

// One "Tone" entry of the Fourier solution file: its index vector and the
// coefficients (real, imaginary) of every unknown.
struct FourierTone {
    std::vector<int> index;
    std::vector<double> values;
};

bool read_fourier_file(const std::string &data, int *unknowns, std::vector<FourierTone> *tones)
{
    size_t at = 0;
    auto take = [&](void *to, size_t n) {
        if (at + n > data.size())
            return false;
        std::memcpy(to, data.data() + at, n);
        at += n;
        return true;
    };
    char head[16];
    double marker = 0;
    int count = 0, funds = 0;
    if (!take(head, 16) || std::string(head, 16) != "HB_Solution_File" || !take(&marker, 8) || marker != 3.14159 ||
        !take(unknowns, 4) || !take(&count, 4) || !take(&funds, 4))
        return false;
    for (int k = 0; k < count; ++k) {
        char tag[4];
        FourierTone tone;
        tone.index.resize(static_cast<size_t>(funds));
        tone.values.resize(2 * static_cast<size_t>(*unknowns));
        if (!take(tag, 4) || std::string(tag, 4) != "Tone" || !take(tone.index.data(), 4 * tone.index.size()) ||
            !take(tone.values.data(), 8 * tone.values.size()))
            return false;
        tones->push_back(tone);
    }
    return at == data.size();
}

} // namespace

// A transient with a fundamental and a Fourier parameter writes the complex
// coefficient of each unknown at each harmonic, referred to the start of its
// window. The node sees 0.5 + sin(wt) + 0.25 cos(2wt): over whole periods
// that start on a period boundary that is 0.5, -j/2 and 0.125; a window that
// starts half a period in turns sin into -sin (+j/2). The source's branch
// current is minus the node voltage over 50 Ohm.
TEST(TranNetlists, FourierSolutionFileHoldsTheHarmonics)
{
    struct Case {
        const char *netlist;
        double h1_imag, tolerance;
    } cases[] = {
        // Fixed steps over two periods from time zero. Between samples the waveform is taken as linear and the linear
        // interpolation's sinc^2 weighting divided out, so fixed samples of a
        // sinusoid give its coefficients to rounding.
        {"tran_fourier_fixed.net", -0.5, 1e-12},
        // Controlled steps over the whole record from StartTime = 5 ns.
        {"tran_fourier_record.net", 0.5, 1e-4},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << run.out;
        int unknowns = 0;
        std::vector<FourierTone> tones;
        ASSERT_TRUE(read_fourier_file(run.file("fourier.bin"), &unknowns, &tones)) << c.netlist;
        ASSERT_EQ(unknowns, 2); // the node and the source's branch current
        ASSERT_EQ(tones.size(), 4u);
        const double expected[4][2] = {{0.5, 0}, {0, c.h1_imag}, {0.125, 0}, {0, 0}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(tones[k].index, std::vector<int>{k}) << c.netlist;
            EXPECT_NEAR(tones[k].values[0], expected[k][0], c.tolerance) << c.netlist << " harmonic " << k;
            EXPECT_NEAR(tones[k].values[1], expected[k][1], c.tolerance) << c.netlist << " harmonic " << k;
            EXPECT_NEAR(tones[k].values[2], -expected[k][0] / 50, c.tolerance / 50) << c.netlist << " " << k;
            EXPECT_NEAR(tones[k].values[3], -expected[k][1] / 50, c.tolerance / 50) << c.netlist << " " << k;
        }
    }
}

// Half a period of a 100 MHz sine holds no whole cycle: the warning comes
// once (not at every point), the harmonic's coefficient stays zero, and the
// mean is that of a half sine, 2/pi.
TEST(TranNetlists, FourierSolutionOfARecordShorterThanAPeriod)
{
    NetlistRun run;
    run_netlist("tran_fourier_short.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string warning = "Simulation too short to include one cycle of 1e+08 Hz.";
    size_t first = run.out.find(warning);
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(warning, first + 1), std::string::npos) << run.out;
    int unknowns = 0;
    std::vector<FourierTone> tones;
    ASSERT_TRUE(read_fourier_file(run.file("fourier.bin"), &unknowns, &tones));
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_NEAR(tones[0].values[0], 2 / M_PI, 1e-3);
    EXPECT_EQ(tones[1].values[0], 0.0);
    EXPECT_EQ(tones[1].values[1], 0.0);
}

// A transient with Freq and HB_OutFile writes the start file: the header,
// the counts, then per mixing frequency "Tone", its index and the Fourier
// coefficient of every unknown. (1/L) ∫ (0.5 + 2 cos wt) e^(-jwt) over whole
// periods is 0.5 at DC and 1 at the fundamental.
TEST(TranNetlists, FourierStartFile)
{
    NetlistRun run;
    run_netlist("tran_fourier_start_file.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string file = run.file("start.bin");
    const int N = 2, F = 4, K = 1; // the node and the source's branch; 0, 1, 2, 3 GHz
    ASSERT_EQ(file.size(), size_t(16 + 8 + 12 + F * (4 + 4 * K + 16 * N)));
    EXPECT_EQ(file.substr(0, 16), "HB_Solution_File");
    auto real_at = [&](size_t offset) {
        double v;
        std::memcpy(&v, file.data() + offset, sizeof v);
        return v;
    };
    auto int_at = [&](size_t offset) {
        int v;
        std::memcpy(&v, file.data() + offset, sizeof v);
        return v;
    };
    EXPECT_EQ(real_at(16), 3.14159);
    EXPECT_EQ(int_at(24), N);
    EXPECT_EQ(int_at(28), F);
    EXPECT_EQ(int_at(32), K);
    const double expected[F] = {0.5, 1.0, 0.0, 0.0};
    for (int k = 0; k < F; ++k) {
        size_t block = 36 + size_t(k) * (4 + 4 * K + 16 * N);
        EXPECT_EQ(file.substr(block, 4), "Tone");
        EXPECT_EQ(int_at(block + 4), k);
        // Unknown 1 is the node "in".
        EXPECT_NEAR(real_at(block + 8), expected[k], 1e-3) << k;
        EXPECT_NEAR(real_at(block + 16), 0.0, 1e-3) << k;
    }
}

// A Y_Port given by its values over frequency runs in transient through the
// impulse response synthesised from them: 1/(R + jwL) behind 50 Ohm falls as
// 0.5 + 0.5 exp(-t/tau) with tau = L/(100 Ohm), within the synthesis's
// sampling error (largest at the edge) and settling on the divider.
TEST(TranNetlists, FrequencyFormYPortFollowsItsSynthesisedResponse)
{
    TranPlot plot = run_tran("tran_yport_frequency.net");
    int a = plot.column("a");
    ASSERT_GE(a, 0);
    const double tau = 50 / (2 * M_PI * 1e8) / 100;
    ASSERT_FALSE(plot.points.empty());
    for (const std::vector<double> &p : plot.points)
        if (p[0] >= 1e-12) {
            EXPECT_NEAR(p[a], 0.5 + 0.5 * std::exp(-(p[0] - 1e-12) / tau), 2e-2) << "t = " << p[0];
        }
    EXPECT_NEAR(plot.points.back()[a], 0.5, 1e-3);
}
