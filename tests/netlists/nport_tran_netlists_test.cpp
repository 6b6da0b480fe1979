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

#include "hb_run.h"
#include "netlist_run.h"
#include "plot_columns.h"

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
    Plot plot = run_transient("hybrid_chain_tran_pads.net");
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
    for (const char *netlist : {"hybrid_chain_tran_bandwidth.net", "hybrid_chain_tran_bandwidth_adaptive.net"}) {
        Plot plot = run_transient(netlist);
        int c = plot.column("c");
        ASSERT_GE(c, 0) << netlist;
        for (const std::vector<double> &p : plot.points)
            if (p[0] > 2e-9) {
                EXPECT_NEAR(p[c], -50 * (1 - std::exp(-p[0] / tau)), 0.15) << netlist << " at " << p[0];
            }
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
        if (p[0] > 1e-9) {
            EXPECT_NEAR(p[plot.column("b")], 1 - std::exp(-p[0] / tau), 0.005) << p[0];
        }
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

// The response of (R + s L)/(Rs + R + s L) driven through Rs by a 1 V step
// with a linear edge of `edge` seconds: the port voltage is the edge's ramp
// less Rs/(Rs + R) of it through the pole tau = L/(Rs + R).
double series_rl_port_voltage(double rs, double r, double tau, double edge, double t)
{
    auto ramp = [&](double s) {
        return s <= 0 ? 0.0 : s / edge - ramp_through_low_pass(1 / edge, rs / (rs + r), tau, s);
    };
    return ramp(t) - ramp(t - edge);
}

// Entries written as rational functions of freq are collected as exact
// rational kernels (no response is synthesised, so no "Characterizing"
// header): a 50 Ohm / 100 nH branch behind 50 Ohm as an admittance
// 1/(R + sL), as an impedance R + sL (its inductance the kernel's derivative
// term) and as a Hybrid's H11, each falling as 0.5 + 0.5 exp(-t/tau) with
// tau = L/(100 Ohm) = 1 ns; trapezoidal steps of tau/100 keep it within
// 1e-4 (2e-6 seen). The reciprocal series branch 100 Ohm + 100 nH between 50 Ohm
// resistors, its element Y[1,2] mirrored to [2,1], brings b to
// 0.25 (1 - exp(-t/tau)) with tau = L/(200 Ohm).
TEST(NportNetlists, RationalFunctionsOfFreqRunAsCollectedKernels)
{
    const double edge = 1e-12, L = 100e-9;
    struct Case {
        const char *netlist, *node;
        double rs, r;
    } cases[] = {{"tran_rational_yport_rl.net", "a", 50, 50},
                 {"tran_rational_zport_rl.net", "a", 50, 50},
                 {"tran_rational_hybrid_rl.net", "a", 50, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        TranPlot plot = run_tran(c.netlist);
        EXPECT_EQ(plot.output.find("Characterizing"), std::string::npos) << plot.output;
        const int k = plot.column(c.node);
        ASSERT_GE(k, 0);
        ASSERT_FALSE(plot.points.empty());
        for (const std::vector<double> &p : plot.points)
            EXPECT_NEAR(p[k], series_rl_port_voltage(c.rs, c.r, L / (c.rs + c.r), edge, p[0]), 1e-4)
                << "t = " << p[0];
    }
    TranPlot plot = run_tran("tran_rational_yport_series.net");
    EXPECT_EQ(plot.output.find("Characterizing"), std::string::npos) << plot.output;
    const int a = plot.column("a"), b = plot.column("b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const double tau = L / 200;
    for (const std::vector<double> &p : plot.points) {
        // Through the edge the load follows 0.25 of the ramp through the pole.
        const double load = ramp_through_low_pass(1 / edge, 0.25, tau, p[0]) -
                            (p[0] > edge ? ramp_through_low_pass(1 / edge, 0.25, tau, p[0] - edge) : 0.0);
        EXPECT_NEAR(p[b], load, 1e-4) << "t = " << p[0];
        // The source resistor carries the load's current: a = in - b.
        EXPECT_NEAR(p[a], std::min(p[0] / edge, 1.0) - p[b], 1e-4) << "t = " << p[0];
    }
}

// A scattering entry whose numerator is a degree above its denominator has
// no bounded wave response: the transient ends before its first point.
TEST(NportNetlists, UnboundedRationalScatteringIsRefused)
{
    expect_run({"tran_rational_sport_unbounded.net", 1,
                {"S[2,1] of S_Port `s1' grows without bound with frequency"}, {"Characterizing"}});
}

// Harmonic balance of the cubic amplifier: the input wave A cos(w t) with
// A = 0.05 (below the turn at sqrt(10/2000)) leaves as P(A cos) = (10 A -
// (3/4) c3 A^3) cos(w t) - (1/4) c3 A^3 cos(3 w t), c3 = 2000/3, and the
// matched load sees sqrt(50) times that; the input is matched (V1 = Vs/2).
// Far below compression the amplifier with reflections is the linear
// two-port of the AC test above. AM-to-PM alone leaves P(x) = 10 x and adds
// j Q(A cos) = j q3 A^3 ((3/4) cos(w t) + (1/4) cos(3 w t)) to the output
// wave.
TEST(NportNetlists, AmplifierInHarmonicBalance)
{
    const double root = std::sqrt(50.0), A = 0.05, c3 = 2000.0 / 3;
    const Cx fundamental = root * (10 * A - 0.75 * c3 * A * A * A), third = -root * c3 * A * A * A / 4;
    const double a = 0.2 / (2 * root), k_pm = 2 * (20 / std::log(10.0)) * M_PI / (720 * 0.1),
                 q3 = 4.0 / 3 * k_pm * 1000, quadrature = q3 * a * a * a;
    const Cx j(0.0, 1.0);
    struct Case {
        const char *netlist;
        std::vector<Cx> in, out;
    } cases[] = {
        {"hb_amp_cubic.net", {0.0, root * A, 0.0, 0.0, 0.0, 0.0}, {0.0, fundamental, 0.0, third, 0.0, 0.0}},
        {"hb_amp_am2pm.net",
         {0.0, 0.1, 0.0, 0.0, 0.0, 0.0},
         {0.0, root * (10 * a + 0.75 * j * quadrature), 0.0, root * 0.25 * j * quadrature, 0.0, 0.0}},
        {"hb_amp_reflections.net", {0.0, 0.6e-3, 0.0, 0.0}, {0.0, 1e-3 * 5.0 * (4.0 / 3) / (1 - 0.1 / 3), 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        expect_node_phasors(c.netlist, "in", c.in, 1e-9);
        // The 1 mV drive compresses the gain by (3/4) c3 A^2/10 = 2.5e-7.
        expect_node_phasors(c.netlist, "out", c.out, 1e-6 * std::abs(c.out[1]));
    }
}

// An SDD transconductance weighted by H[2] = 1/(1 + s tau): a 1 V step at
// its input gives out = 1 - exp(-t/tau) across 1 kOhm. Written as a rational
// function of freq the weighting is collected as its exact kernel (within
// 1e-4 at steps of tau/160); written with mag(freq) it is synthesised on the
// grid of the SDD's own ImpMaxFreq (500 MHz) and ImpDeltaFreq (250 kHz): the
// 2000 intervals these ask for rise to the power of two 2048, so the header
// reports 2049 points 500 MHz/2048 = 244 kHz apart; its 1 ns impulses keep
// within 0.5 %. A Z_Port's own settings steer its synthesis the same way:
// 50/(1 + s tau) behind 50 Ohm gives 0.5 (1 - exp(-2 t/tau)), within 0.5 %
// of the 0.5 V swing.
TEST(NportNetlists, ImpSettingsOfSddAndZPortSteerTheirResponses)
{
    const double tau = 1 / (6.283185307179586 * 1e6), edge = 1e-12;
    struct Case {
        const char *netlist, *node;
        std::function<double(double)> exact;
        double tolerance;
        bool synthesised;
    } cases[] = {
        {"tran_sdd_weighted_pole.net", "out", [&](double t) { return 1 - std::exp(-(t - edge / 2) / tau); }, 1e-4,
         false},
        {"tran_sdd_weighted_sampled.net", "out", [&](double t) { return 1 - std::exp(-(t - edge / 2) / tau); }, 5e-3,
         true},
        {"tran_zport_sampled.net", "a", [&](double t) { return 0.5 * (1 - std::exp(-2 * (t - edge / 2) / tau)); },
         5e-3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        TranPlot plot = run_tran(c.netlist);
        EXPECT_EQ(plot.output.find("Characterizing") != std::string::npos, c.synthesised) << plot.output;
        if (c.synthesised) {
            EXPECT_NE(plot.output.find("Characterizing to 500 MHz"), std::string::npos) << plot.output;
            EXPECT_NE(plot.output.find("maximum of 2049 points"), std::string::npos) << plot.output;
            EXPECT_NE(plot.output.find("sample spacing of 244 kHz"), std::string::npos) << plot.output;
        }
        const int k = plot.column(c.node);
        ASSERT_GE(k, 0);
        ASSERT_FALSE(plot.points.empty());
        for (const std::vector<double> &p : plot.points)
            if (p[0] > 2 * edge) {
                EXPECT_NEAR(p[k], c.exact(p[0]), c.tolerance) << "t = " << p[0];
            }
    }
}

// One instance with an element that is a rational function of freq and one
// that is not: the collection keeps the first as its exact kernel (within
// 1e-4, as above) and the synthesis makes only the second, whose sampled
// response stays within 1e-2 of the same fall.
TEST(NportNetlists, RationalAndSampledElementsShareOneInstance)
{
    TranPlot plot = run_tran("tran_rational_yport_mixed.net");
    EXPECT_NE(plot.output.find("Characterizing"), std::string::npos) << plot.output;
    const int a = plot.column("a"), b = plot.column("b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_FALSE(plot.points.empty());
    for (const std::vector<double> &p : plot.points) {
        const double exact = series_rl_port_voltage(50, 50, 1e-9, 1e-12, p[0]);
        EXPECT_NEAR(p[a], exact, 1e-4) << "t = " << p[0];
        EXPECT_NEAR(p[b], exact, 1e-2) << "t = " << p[0];
    }
}

// The pumped cubic amplifier converts a small tone through the slope of its
// polynomial along the pump: P'(A cos w1 t) = 10 - 3 c3 A^2 (1 + cos 2 w1 t)/2
// has the two-sided coefficients G0 = 10 - 1.5 c3 A^2 = 7.5 and G(+-2) =
// -0.75 c3 A^2 = -1.25 (A = 0.05, c3 = 2000/3). The tone's input wave
// vs/(2 sqrt 50) leaves, sqrt 50 times, as G0 of it at 0.1 MHz and G2 of it
// at 2 MHz + 0.1 MHz (of its conjugate at 2 MHz - 0.1 MHz); the matched input
// holds vs/2 on the tone's sideband alone.
TEST(NportNetlists, PumpedAmplifierConvertsThroughItsSlope)
{
    NetlistRun run;
    run_netlist("hb_mixer_amp_cubic.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    const TextPlot &plot = plots[1];
    ASSERT_EQ(plot.points.size(), 11u);
    const Cx vs(1e-3, 2e-3);
    const size_t freq = column(plot, "freq"), in = column(plot, "in"), out = column(plot, "out");
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const auto &p = plot.points[k];
        // Sorted by |f|: the tone at 0.1 MHz, then h MHz - 0.1, h MHz + 0.1.
        const int harmonic = (int)(k + 1) / 2, side = k % 2 == 0 ? 1 : -1;
        EXPECT_NEAR(p[freq].real(), 1e6 * harmonic + side * 1e5, 1e-6) << k;
        const Cx tone = side > 0 ? vs : std::conj(vs);
        const Cx expected = harmonic == 0 ? 7.5 * tone / 2.0 : harmonic == 2 ? -1.25 * tone / 2.0 : 0.0;
        EXPECT_NEAR(std::abs(p[out] - expected), 0.0, 1e-9) << "sideband " << k << " " << p[out];
        EXPECT_NEAR(std::abs(p[in] - (k == 0 ? vs / 2.0 : 0.0)), 0.0, 1e-12) << k;
    }
}
