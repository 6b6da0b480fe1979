// Whole runs of n-ports given in a rational form: their transient against the
// step and ramp responses of the lumped circuits they stand for, and the
// same form in AC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

struct Plot {
    std::vector<std::string> names;
    std::vector<std::vector<double>> points;
    int column(const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return (int)i;
        return -1;
    }
};

Plot run_transient(const char *netlist)
{
    Plot plot;
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    plot.points = binary_points<double>(run.file("out.raw"), &plot.names);
    EXPECT_FALSE(plot.points.empty()) << run.out;
    return plot;
}

void expect_node(const Plot &plot, const char *node, const std::function<double(double)> &exact, double tolerance)
{
    int k = plot.column(node);
    ASSERT_GE(k, 0) << node;
    for (const std::vector<double> &p : plot.points)
        EXPECT_NEAR(p[k], exact(p[0]), tolerance) << node << " at t = " << p[0];
}

// The response of a first-order low-pass g/(1 + s tau) to a ramp k t.
double ramp_through_low_pass(double k, double g, double tau, double t)
{
    return g * k * (t - tau * (1 - std::exp(-t / tau)));
}

} // namespace

// Y = 1e-3/(1 + 1e-6 s) is 1 kOhm in series with 1 mH; behind 1 kOhm the
// node sees (R + sL)/(2R + sL) = 1 - (1/2)/(1 + s L/2R) of the ramp.
TEST(NportNetlists, RationalYPortFollowsTheRampResponse)
{
    const double k = 1e6, tau = 1e-3 / 2000;
    Plot plot = run_transient("yport_rational_ramp.net");
    expect_node(plot, "a", [&](double t) { return k * t - ramp_through_low_pass(k, 0.5, tau, t); }, 2e-3);
}

// The series element between two 1 kOhm resistors: the load sees
// R/(3R + sL) = (1/3)/(1 + s L/3R) of the ramp; each mirrored element of the
// reciprocal form runs its own kernel on its own port.
TEST(NportNetlists, ReciprocalRationalTwoPortIsASeriesElement)
{
    const double k = 1e6, tau = 1e-3 / 3000;
    Plot plot = run_transient("yport_rational_twoport.net");
    expect_node(plot, "b", [&](double t) { return ramp_through_low_pass(k, 1.0 / 3, tau, t); }, 2e-3);
    expect_node(plot, "a", [&](double t) { return k * t - ramp_through_low_pass(k, 1.0 / 3, tau, t); }, 2e-3);
}

TEST(NportNetlists, RationalYPortInAc)
{
    std::string output;
    std::string raw = run_netlist("yport_rational_ac.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 4u) << output;
    int a = -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "a")
            a = (int)i;
    ASSERT_GE(a, 0);
    for (const std::vector<Cx> &p : points) {
        double w = 6.283185307179586 * p[0].real();
        Cx expected = Cx(1000, w * 1e-3) / Cx(2000, w * 1e-3);
        EXPECT_NEAR(std::abs(p[a] - expected), 0.0, 1e-12) << p[0].real();
    }
}

TEST(NportNetlists, RationalYPortNumeratorTooHighIsRefused)
{
    expect_run({"yport_rational_refused.net", 1, {"Numerator order is larger than 1 + denom order."}, {}});
}

// In z^-1 the port current follows I_n = 0.5e-3 V_n + 0.5 I_(n-1) at the
// samples; with V_n = 1 - 1000 I_n this is I_n = (1/3)(1e-3 + I_(n-1)), so
// after the step V_n = 0.5 + 0.5·3^-n.
TEST(NportNetlists, DelayOperatorYPortFollowsItsRecursion)
{
    Plot plot = run_transient("yport_rational_z.net");
    ASSERT_EQ(plot.points.size(), 11u);
    int a = plot.column("a");
    ASSERT_GE(a, 0);
    EXPECT_NEAR(plot.points[0][a], 0.0, 1e-12);
    for (size_t n = 1; n < plot.points.size(); ++n)
        EXPECT_NEAR(plot.points[n][a], 0.5 + 0.5 * std::pow(3.0, -double(n)), 1e-9) << n;
}

// Frequency-independent two-ports are their resistive equivalents at every
// point: the Chain's series 1 kOhm between two 1 kOhm resistors takes a third
// of the source at b; the Hybrid draws V/100 and, with its own 1 kOhm in
// parallel with the load, gives V2 = -10 (V/100) (500 Ohm) = -50 V.
TEST(NportNetlists, FrequencyIndependentTwoPortsAreResistive)
{
    Plot plot = run_transient("hport_tran_pads.net");
    int in = plot.column("in"), b = plot.column("b"), c = plot.column("c");
    ASSERT_GE(in, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    double peak = 0.0;
    for (const std::vector<double> &p : plot.points) {
        EXPECT_NEAR(p[b], p[in] / 3, 1e-12) << p[0];
        EXPECT_NEAR(p[c], -50 * p[in], 1e-10) << p[0];
        peak = std::max(peak, p[in]);
    }
    EXPECT_NEAR(peak, 1.0, 1e-12);
}

// A current gain with a pole: the synthesised impulse response of
// 10/(1 + s tau) carries the step to -50 (1 - e^(-t/tau)). Its impulses lie
// 1 ns apart against tau = 159 ns; the discrete convolution stays within
// 0.3 % of the 50 V swing.
TEST(NportNetlists, HybridGainPoleFollowsTheStepResponse)
{
    const double tau = 1 / (6.283185307179586 * 1e6);
    // With its sampling given, and with the grid doubled until the response
    // has died down (to 1e-3 of its peak within the period).
    for (const char *netlist : {"hport_tran_bandwidth.net", "hport_tran_bandwidth_adaptive.net"}) {
        Plot plot = run_transient(netlist);
        int c = plot.column("c");
        ASSERT_GE(c, 0) << netlist;
        for (const std::vector<double> &p : plot.points)
            if (p[0] > 2e-9)
                EXPECT_NEAR(p[c], -50 * (1 - std::exp(-p[0] / tau)), 0.15) << netlist << " at " << p[0];
    }
}

// A matched line of 1 ns: port 1 takes half the source at once, port 2 the
// same half 1 ns later (the pulse corners lie on the grid of the response).
TEST(NportNetlists, SPortPureDelayBetweenMatchedTerminations)
{
    auto source = [](double t) {
        if (t <= 0.5e-9)
            return 0.0;
        if (t <= 1.5e-9)
            return 2 * (t - 0.5e-9) / 1e-9;
        if (t <= 3.5e-9)
            return 2.0;
        if (t <= 4.5e-9)
            return 2 * (4.5e-9 - t) / 1e-9;
        return 0.0;
    };
    Plot plot = run_transient("sport_tran_delay.net");
    expect_node(plot, "a", [&](double t) { return source(t) / 2; }, 1e-9);
    expect_node(plot, "b", [&](double t) { return source(t - 1e-9) / 2; }, 1e-9);
}

// A first-order transmission: half of the 2 V step through 1/(1 + s tau).
// The impulses lie 0.1 ns apart against tau = 15.9 ns; the discrete
// convolution stays within 0.5 % of the 1 V swing.
TEST(NportNetlists, SPortFirstOrderTransmission)
{
    const double tau = 1 / (6.283185307179586 * 10e6);
    Plot plot = run_transient("sport_tran_pole.net");
    expect_node(plot, "a", [](double t) { return std::min(t / 1e-12, 1.0); }, 1e-9);
    for (const std::vector<double> &p : plot.points)
        if (p[0] > 1e-9)
            EXPECT_NEAR(p[plot.column("b")], 1 - std::exp(-p[0] / tau), 0.005) << p[0];
}

// The same transmission with continuous convolution: a piecewise-linear
// response through the impulse samples, integrated exactly against the
// piecewise-linear input, keeps the same 0.5 % of the swing.
TEST(NportNetlists, SPortFirstOrderTransmissionContinuous)
{
    const double tau = 1 / (6.283185307179586 * 10e6);
    Plot plot = run_transient("sport_tran_pole_continuous.net");
    int b = plot.column("b");
    ASSERT_GE(b, 0);
    for (const std::vector<double> &p : plot.points) {
        if (p[0] > 1e-9) {
            EXPECT_NEAR(p[b], 1 - std::exp(-p[0] / tau), 0.005) << p[0];
        }
    }
    EXPECT_NEAR(plot.points.back()[b], 1 - std::exp(-100e-9 / tau), 0.002);
}

// The input wave is a1 = Vs/(2 sqrt 50) behind a matched source, the output
// V2 = sqrt 50 · P(a1) into a matched load, with P(x) = 10 x - (2000/3) x^3
// up to x_hi = sqrt(10/2000) and held at P(x_hi) beyond it.
TEST(NportNetlists, AmplifierFollowsItsCompressionCurve)
{
    const double root = std::sqrt(50.0), x_hi = std::sqrt(10.0 / 2000);
    auto P = [&](double x) {
        x = std::min(x, x_hi);
        return 10 * x - 2000.0 / 3 * x * x * x;
    };
    Plot plot = run_transient("amp_tran_compression.net");
    int src = plot.column("src"), out = plot.column("out");
    ASSERT_GE(src, 0);
    ASSERT_GE(out, 0);
    bool clipped = false;
    for (const std::vector<double> &p : plot.points) {
        const double a1 = p[src] / (2 * root);
        EXPECT_NEAR(p[out], root * P(a1), 1e-9) << p[0];
        clipped = clipped || a1 > x_hi;
    }
    EXPECT_TRUE(clipped);
    EXPECT_NEAR(plot.points.back()[out], root * 2.0 / 3 * 10 * x_hi, 1e-9);
}

// Linear in AC: V1 = (1 + S11)/2 from the matched source, and into 100 Ohm
// (reflection 1/3) V2 = sqrt 50 · S21 a1 (1 + 1/3)/(1 - S22/3).
TEST(NportNetlists, AmplifierInAcWithReflections)
{
    std::string output;
    std::string raw = run_netlist("amp_ac_reflections.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    int in = -1, out = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "in")
            in = (int)i;
        if (names[i] == "out")
            out = (int)i;
    }
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_NEAR(std::abs(points[0][in] - 0.6), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(points[0][out] - 5.0 * (4.0 / 3) / (1 - 0.1 / 3)), 0.0, 1e-12);
}

TEST(NportNetlists, AmplifierRefusals)
{
    expect_run({"amp_missing_gain.net", 1, {"Either `gain' or `s21' must be specified."}, {}});
    // A complex reference impedance ends the transient before its first point.
    expect_run({"amp_tran_complex_z.net", 1,
                {"The value of `Z0' in `a1' must be real and frequency independent"}, {}});
}

// The tee's arms: 40 Ohm of source, 10 Ohm, then 30 Ohm to ground in parallel
// with 20 + 50 Ohm (21 Ohm): the middle carries 21/71 of the source and the
// load 50/70 of that.
TEST(NportNetlists, ZPortTeeIsItsResistiveDivider)
{
    Plot plot = run_transient("zport_tran_tee.net");
    int src = plot.column("src"), b = plot.column("b");
    ASSERT_GE(src, 0);
    ASSERT_GE(b, 0);
    for (const std::vector<double> &p : plot.points)
        EXPECT_NEAR(p[b], p[src] * 21.0 / 71 * 50 / 70, 1e-12) << p[0];
}

// A Y_Port whose admittance holds j w C: the capacitive term is split off the
// frequency response and integrated as a capacitor, so the port behind
// 1 kOhm is the RC low-pass driven by the ramp from 1 us to 2 us. With a
// conductance beside it the node sees half the ramp through R/2 and C.
TEST(NportNetlists, FrequencyFormCapacitorIsItsRcLowPass)
{
    struct Case {
        const char *netlist;
        double gain, tau;
    } cases[] = {{"tran_yport_capacitor.net", 1.0, 1e-6}, {"tran_yport_parallel_rc.net", 0.5, 0.5e-6}};
    const double t0 = 1e-6, t1 = 2e-6, slope = 1 / (t1 - t0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        Plot plot = run_transient(c.netlist);
        expect_node(plot, "out",
                    [&](double t) {
                        double up = t > t0 ? ramp_through_low_pass(slope, c.gain, c.tau, t - t0) : 0.0;
                        double down = t > t1 ? ramp_through_low_pass(slope, c.gain, c.tau, t - t1) : 0.0;
                        return up - down;
                    },
                    1e-3);
        EXPECT_EQ(plot.points.back()[0], 6e-6);
    }
}
