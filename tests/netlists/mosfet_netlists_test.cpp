// Whole runs of the program on MOSFET netlists: drain currents against the
// square law solved here, the P-type mirror and a symmetric CMOS inverter;
// transients against the closed forms or the circuit's ODE integrated here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

// A reverse-biased bulk junction (Is = 1e-14) below -10 Vt: the tangent
// line of the exponential there plus the 1e-12 S leak.
double reverse_junction(double V)
{
    const double Is = 1e-14, G = Is * std::exp(-10.0) / kVt;
    return Is * (std::exp(-10.0) - 1) + G * (V + 10 * kVt) + 1e-12 * V;
}

// The one point of a DC run of the program on `netlist`, by variable name.
void dc_point(const char *netlist, std::map<std::string, double> *x)
{
    std::string output;
    const std::string raw = run_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    for (size_t k = 0; k < names.size(); ++k)
        (*x)[names[k]] = points[0][k];
}

TEST(MosfetNetlists, SquareLawCurrentsMirrorAndInverter)
{
    std::map<std::string, double> x;
    ASSERT_NO_FATAL_FAILURE(dc_point("mosfet_dc.net", &x));

    const double B = 1e-3, L = 0.02, Gamma = 0.5, Phi = 0.6;
    const double Vth2 = 1 + Gamma * (std::sqrt(Phi + 2) - std::sqrt(Phi)); // bulk at -2 V
    struct Case {
        const char *source;
        double channel, Vbd;
    } cases[] = {
        {"vd1.i", B / 2 * 1 * 1 * (1 + L * 3), -3},                           // saturation
        {"vd2.i", B / 2 * (2 - Vth2) * (2 - Vth2) * (1 + L * 3), -5},         // body effect
        {"vd3.i", B * (1 + L * 0.5) * 0.5 * (3 - 1 - 0.5 / 2), -0.5},         // linear region
    };
    // The supply carries minus the current into the drain: channel current
    // less the bulk-drain junction's.
    for (const Case &t : cases)
        EXPECT_NEAR(x[t.source], -(t.channel - reverse_junction(t.Vbd)), 1e-12 + 1e-9 * t.channel) << t.source;
    EXPECT_NEAR(x["vd4.i"], -x["vd1.i"], 1e-15);
    // Equal N and P devices at half the supply: the output sits at half too.
    EXPECT_NEAR(x["out"], 2.5, 1e-6);
}


// The operating-point report of the same level-1 devices: the square law's
// current, transconductances and output conductance, threshold (with the
// body effect Vto + Gamma (sqrt(Phi - Vbs) - sqrt(Phi))) and saturation
// voltage; the P-type device reports the mirrored values.
TEST(MosfetNetlists, OperatingPointReportFollowsTheSquareLaw)
{
    NetlistRun run;
    run_netlist("mosfet_operating_point.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string report = run.file("dcop.inf");
    const std::string section = "Metal Oxide Semiconductor Transistor : MOSFET";
    const double B = 1e-3, L = 0.02, Gamma = 0.5, Phi = 0.6;
    struct Device {
        double Vgs, Vds, Vbs;
    };
    // Newest first: m4 (P-type), m3 (linear), m2 (bulk at -2 V), m1.
    const Device devices[4] = {{-2, -3, 0}, {3, 0.5, 0}, {2, 3, -2}, {2, 3, 0}};
    std::map<std::string, std::vector<double>> rows;
    for (const char *name : {"Id", "Is", "Power", "Gm", "Gmb", "Gds", "Vth", "Vdsat", "Vgs", "Vds", "Vbs"}) {
        rows[name] = report_row(report, section, name);
        ASSERT_EQ(rows[name].size(), 4u) << name << "\n" << report;
    }
    for (int k = 0; k < 4; ++k) {
        const double s = k == 0 ? -1 : 1, Vgs = s * devices[k].Vgs, Vds = s * devices[k].Vds;
        const double root = std::sqrt(Phi - s * devices[k].Vbs);
        const double Vth = 1 + Gamma * (root - std::sqrt(Phi)), vgst = Vgs - Vth;
        double Ids, Gm, Gds, Vdsat = vgst;
        if (Vds >= vgst) {
            Ids = B / 2 * vgst * vgst * (1 + L * Vds);
            Gm = B * vgst * (1 + L * Vds);
            Gds = B / 2 * vgst * vgst * L;
        } else {
            Ids = B * (1 + L * Vds) * Vds * (vgst - Vds / 2);
            Gm = B * (1 + L * Vds) * Vds;
            Gds = B * (1 + L * Vds) * (vgst - Vds) + B * L * Vds * (vgst - Vds / 2);
        }
        // Four printed digits; the junction leaks (pA) do not reach them.
        auto expect = [&](const char *name, double value) {
            EXPECT_NEAR(rows[name][(size_t)k], value, 5e-4 * std::fabs(value)) << name << " of column " << k;
        };
        expect("Id", s * Ids);
        expect("Is", -s * Ids);
        expect("Power", Ids * Vds);
        expect("Gm", Gm);
        expect("Gmb", Gm * Gamma / (2 * root));
        expect("Gds", Gds);
        expect("Vth", s * Vth);
        expect("Vdsat", s * Vdsat);
        expect("Vgs", devices[k].Vgs);
        expect("Vds", devices[k].Vds);
        EXPECT_EQ(rows["Vbs"][(size_t)k], devices[k].Vbs);
    }
}


// Every written value of `node` against the solution of dv/dt = f from v0,
// integrated point by point.
void expect_ode(const TranPlot &plot, const char *node, double v0, const std::function<double(double, double)> &f,
                double tolerance)
{
    const int k = plot.column(node);
    ASSERT_GE(k, 0) << node;
    ASSERT_GT(plot.points.size(), 10u);
    double t = 0, v = v0;
    for (const std::vector<double> &p : plot.points) {
        v = runge_kutta(f, t, v, p[0], 1e-13 * (1 + p[0] / 1e-9));
        t = p[0];
        EXPECT_NEAR(p[k], v, tolerance) << node << " at t = " << t;
    }
}

// Shichman-Hodges with Vto = 1 V, Beta = 1 mA/V^2, Lambda = 0, no body
// effect, in the normal frame (Vds >= 0).
double square_law_current(double Vgs, double Vds)
{
    const double B = 1e-3, vgst = Vgs - 1;
    if (vgst <= 0)
        return 0;
    return Vds < vgst ? B * Vds * (vgst - Vds / 2) : B / 2 * vgst * vgst;
}

// A gate ramp from 0 to `high` between 1 ns and 1.1 ns.
double ramp(double t, double high) { return high * std::clamp((t - 1e-9) / 0.1e-9, 0.0, 1.0); }

// The capacitor falls at 0.5 mA / 1 nF = 5e5 V/s while the device stays
// saturated (V > Vgs - Vto = 1 V, reached at t1 = 8 us); then
// C dV/dt = -B (V - V^2/2) integrates to V = 2e/(1 + e), e = exp(-(t - t1) B/C).
TEST(MosfetNetlists, SaturatedDeviceDischargesACapacitorAtConstantCurrent)
{
    TranPlot plot = run_tran("mosfet_tran_discharge.net");
    const int k = plot.column("d");
    ASSERT_GE(k, 0) << plot.output;
    ASSERT_GT(plot.points.size(), 20u) << plot.output;
    const double t1 = 8e-6;
    for (const std::vector<double> &p : plot.points) {
        const double t = p[0], e = std::exp(-(t - t1) * 1e-3 / 1e-9);
        const double expected = t <= t1 ? 5 - 5e5 * t : 2 * e / (1 + e);
        EXPECT_NEAR(p[k], expected, t <= t1 ? 1e-6 : 5e-3) << "t = " << t;
    }
}

// An NMOS switching a resistive load settles at its saturated DC value
// (5 V - 1 kOhm x 0.5 mA/V^2 x (3 V - 1 V)^2 = 3 V); a CMOS inverter
// discharges its load through the NMOS while the PMOS turns off. Both follow
// the circuit's ODE, with device bypass as without it.
TEST(MosfetNetlists, SwitchedLoadsFollowTheSquareLaw)
{
    for (const char *netlist : {"mosfet_tran_switching.net", "mosfet_tran_bypass.net"}) {
    SCOPED_TRACE(netlist);
    TranPlot plot = run_tran(netlist);
    const double C = 1e-12;
    expect_ode(plot, "out1", 5.0,
               [&](double t, double v) { return ((5 - v) / 1000 - square_law_current(ramp(t, 3), v)) / C; }, 5e-3);
    expect_ode(plot, "out2", 5.0,
               [&](double t, double v) {
                   const double vin = ramp(t, 5);
                   return (square_law_current(5 - vin, 5 - v) - square_law_current(vin, v)) / C;
               },
               5e-3);
    ASSERT_FALSE(plot.points.empty());
    EXPECT_NEAR(plot.points.back()[plot.column("out1")], 3.0, 1e-4);
    EXPECT_NEAR(plot.points.back()[plot.column("out2")], 0.0, 1e-4);
    }
}

// Below threshold the oxide capacitance (eps_ox / Tox) W L sits between gate
// and bulk in every gate model and in both polarities: an RC charge through
// 1 kOhm.
TEST(MosfetNetlists, AccumulatedGateChargesAsTheOxideCapacitance)
{
    TranPlot plot = run_tran("mosfet_tran_gate.net");
    const double C = 3.45314379969e-11 / 1e-7 * 1e-4 * 1e-4, R = 1000;
    for (const char *node : {"g1", "g2", "g3", "g4"})
        expect_ode(plot, node, 0.0, [&](double t, double v) { return (ramp(t, -3) - v) / (R * C); }, 5e-3);
    for (const char *node : {"g5", "g6"})
        expect_ode(plot, node, 0.0, [&](double t, double v) { return (ramp(t, 3) - v) / (R * C); }, 5e-3);
}

// Inverters whose drain and source charges come from the charge partition
// (Xpart = 0.4) or the smoothed Meyer model switch through Vds = 0 and
// settle at the rails: 3.3 V in, 0, 3.3 V, 0 out.
TEST(MosfetNetlists, ChargePartitionSwitchesThroughZeroDrainVoltage)
{
    TranPlot plot = run_tran("mosfet_tran_partition.net");
    ASSERT_GT(plot.points.size(), 10u) << plot.output;
    EXPECT_NEAR(plot.points.back()[0], 10e-9, 1e-15);
    const double rails[3] = {0.0, 3.3, 0.0};
    for (int k = 0; k < 3; ++k) {
        const int column = plot.column("n" + std::to_string(k + 1));
        ASSERT_GE(column, 0);
        EXPECT_NEAR(plot.points.back()[column], rails[k], 1e-3) << "n" << k + 1;
    }
}

// Harmonic balance of the square law under one gate tone, I = B/2 (1 + A cos wt)^2
// with A = 0.2 V: DC B/2 (1 + A^2/2), fundamental B A, second harmonic
// B A^2/4 and nothing above; linearised at its bias (Mode = 0) DC B/2 and the
// fundamental B A only. The drain sources carry minus the drain current (with
// the reverse bulk-drain junction's pico-amperes at DC). With Tox the gate
// of a saturated device sees 2/3 of the oxide capacitance, constant over
// the period: j w (2/3) Cox W L A at the fundamental for the Meyer model and
// the charge-based one alike.
TEST(MosfetNetlists, HarmonicBalanceOfTheSquareLaw)
{
    std::vector<std::string> names;
    auto points = solved_points("mosfet_hb_square_law.net", &names);
    ASSERT_EQ(points.size(), 8u);
    // A missing column has failed the test; 0 keeps the reads inside the point.
    auto column = [&](const char *name) {
        const size_t c = column_of(names, name);
        return c < names.size() ? c : 0;
    };
    const double B = 1e-3, A = 0.2, junction = reverse_junction(-3.0);
    const double full[3] = {B / 2 * (1 + A * A / 2), B * A, B * A * A / 4}, linear[3] = {B / 2, B * A, 0.0};
    const double Cox = 3.45314379969e-11 / 1e-8 * 1e-5 * 1e-6, w = 2 * M_PI * 1e6;
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("harmonic " + std::to_string(k));
        const double at_dc = k == 0 ? junction : 0.0;
        const double expected_full = k < 3 ? full[k] : 0.0, expected_linear = k < 3 ? linear[k] : 0.0;
        EXPECT_NEAR(std::abs(points[k][column("vd1.i")] + (expected_full - at_dc)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(points[k][column("vd2.i")] + (expected_linear - at_dc)), 0.0, 1e-12);
        const std::complex<double> gate = k == 1 ? std::complex<double>(0, w * 2.0 / 3.0 * Cox * A) : 0.0;
        for (const char *source : {"vg3.i", "vg4.i"})
            EXPECT_NEAR(std::abs(points[k][column(source)] + gate), 0.0, 1e-14) << source;
        // The P-type mirror carries the negated currents.
        EXPECT_NEAR(std::abs(points[k][column("vd5.i")] + points[k][column("vd4.i")]), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(points[k][column("vg5.i")] + points[k][column("vg4.i")]), 0.0, 1e-14);
    }
}

// The long-channel BSIM3 drain current in saturation far above threshold
// (effective gate drive Vgst, saturation voltage Vgst + 2 Vt, the drain
// voltage smoothed into it with Delta = 0.01; velocity saturation and
// length modulation are below 1e-9 with this card): the square law between
// Beta Vgst^2/2 and Beta Vgst (Vgst + 2 Vt)/2.
double bsim3_long_channel(double Vgs, double Vds)
{
    const double Cox = 3.45314379969e-11 / 1.5e-8, Beta = 0.05 * Cox, delta = 0.01;
    const double Vgst = Vgs - 0.7, Vdsat = Vgst + 2 * kVt, T1 = Vdsat - Vds - delta;
    const double Vdeff = Vdsat - 0.5 * (T1 + std::sqrt(T1 * T1 + 4 * delta * Vdsat));
    return Beta * Vgst * (1 - Vdeff / (2 * Vdsat)) * Vdeff;
}

// A common-source stage: DC output within the square-law bounds and equal
// to the load line's solution; the AC gain -gm R / (1 + gds R) with gm and
// gds the derivatives of the closed form at that point.
TEST(MosfetNetlists, Bsim3CommonSourceStage)
{
    const double R = 1e4, Vdd = 5, Vgs = 2.5;
    double Vout = Vdd;
    for (int k = 0; k < 100; ++k)
        Vout = Vdd - R * bsim3_long_channel(Vgs, Vout);
    const double Beta = 0.05 * 3.45314379969e-11 / 1.5e-8, Vgst = Vgs - 0.7;
    EXPECT_GT(Vdd - Vout, R * Beta * Vgst * Vgst / 2);
    EXPECT_LT(Vdd - Vout, R * Beta * Vgst * (Vgst + 2 * kVt) / 2);

    std::string output;
    const std::string raw = run_netlist("mosfet_bsim3_stage.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    const size_t out = (size_t)(std::find(names.begin(), names.end(), "out") - names.begin());
    ASSERT_LT(out, names.size());
    // The drain junction's reverse leak (1e-12 S plus 1e-14 A) moves the
    // output by about 0.3 nV.
    EXPECT_NEAR(points[0][out], Vout, 1e-6);

    const double h = 1e-5;
    const double gm = (bsim3_long_channel(Vgs + h, Vout) - bsim3_long_channel(Vgs - h, Vout)) / (2 * h);
    const double gds = (bsim3_long_channel(Vgs, Vout + h) - bsim3_long_channel(Vgs, Vout - h)) / (2 * h);
    const double gain = -gm * R / (1 + (gds + 1e-12) * R);
    const std::string ac = run_netlist("mosfet_bsim3_stage_ac.net", &output);
    ASSERT_FALSE(ac.empty()) << output;
    names.clear();
    const std::vector<std::vector<std::complex<double>>> values = complex_points(ac, &names);
    ASSERT_EQ(values.size(), 1u) << output;
    const size_t ac_out = (size_t)(std::find(names.begin(), names.end(), "out") - names.begin());
    ASSERT_LT(ac_out, names.size());
    EXPECT_NEAR(values[0][ac_out].real(), gain, 1e-5 * std::fabs(gain));
    EXPECT_NEAR(values[0][ac_out].imag(), 0.0, 1e-6 * std::fabs(gain));
}

// Harmonic balance of the long-channel BSIM3 device under one gate tone:
// the harmonics of the closed form over the period (its Fourier
// coefficients by the trapezoidal rule, exact to rounding for a smooth
// periodic function), the linearised device's DC current and gm A, and the
// P-type mirror. At 0.01 Hz the charges' currents stay below 1e-15 A
// against a drain current of about 2e-4 A.
TEST(MosfetNetlists, Bsim3HarmonicBalance)
{
    std::vector<std::string> names;
    auto points = solved_points("mosfet_bsim3_hb.net", &names);
    ASSERT_EQ(points.size(), 16u);
    // A missing column has failed the test; 0 keeps the reads inside the point.
    auto column = [&](const char *name) {
        const size_t c = column_of(names, name);
        return c < names.size() ? c : 0;
    };
    const double Vgs = 2.6, A = 0.2, Vds = 3.0, h = 1e-5;
    const int N = 4096;
    double full[16] = {};
    for (int n = 0; n < N; ++n) {
        const double theta = 2 * M_PI * n / N, I = bsim3_long_channel(Vgs + A * std::cos(theta), Vds);
        for (int k = 0; k < 16; ++k)
            full[k] += (k == 0 ? 1.0 : 2.0) / N * I * std::cos(k * theta);
    }
    const double gm = (bsim3_long_channel(Vgs + h, Vds) - bsim3_long_channel(Vgs - h, Vds)) / (2 * h);
    const double linear[2] = {bsim3_long_channel(Vgs, Vds), gm * A};
    // The reverse drain junction: 1e-14 A saturation current and the 1e-12 S leak.
    const double junction = 1e-14 * (std::exp(-Vds / kVt) - 1) - 1e-12 * Vds;
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE("harmonic " + std::to_string(k));
        const double at_dc = k == 0 ? junction : 0.0;
        EXPECT_NEAR(std::abs(points[k][column("vd1.i")] + (full[k] - at_dc)), 0.0, 1e-11);
        EXPECT_NEAR(std::abs(points[k][column("vd2.i")] + ((k < 2 ? linear[k] : 0.0) - at_dc)), 0.0, 1e-11);
        EXPECT_NEAR(std::abs(points[k][column("vd3.i")] + points[k][column("vd1.i")]), 0.0, 1e-12);
    }
}

// A transient of the long-channel BSIM3 device discharging a capacitor
// against dv/dt = -Id(v)/C with the closed form integrated here; the
// device's own drain charge (about 1e-13 F against 10 nF) is left out.
TEST(MosfetNetlists, Bsim3DischargesACapacitor)
{
    TranPlot plot = run_tran("mosfet_bsim3_tran.net");
    expect_ode(plot, "d", 5.0, [](double, double v) { return -bsim3_long_channel(2.6, v) / 1e-8; }, 2e-3);
}

// The power form's drain current at drain voltage Vd, gate 2.6 V: the
// current I through the drift region (spreading resistance), the JFET
// region (its resistance growing with its own voltage) and the accumulation
// layer into the long-channel channel, by fixed-point iteration of
// I = Id(Vgs, Vd - drop(I)).
double powmos_current(double Vd)
{
    const double W = 1e-4, Cox = 3.45314379969e-11 / 1.5e-8, Vgs = 2.6;
    const double dv = Vgs + 1.0, Mu = 1 / (1 + 1.7568e-9 / 1.5e-8 * dv + 1.265667e-18 / (1.5e-8 * 1.5e-8) * dv * dv);
    const double Rdm = 7e-6 / (3 * Mu * 670e-4 * dv * W * Cox);
    const double t = std::tan(25 * M_PI / 180), Repi = 0.04 / W * std::log(1 + 2 * 5e-6 * t / 15e-6) / t;
    auto Rjfet = [&](double V) {
        const double xd = std::sqrt(1293169139.906629324 * (V / 2 + 0.66) * (6e16 * 1e15 / (6e16 + 1e15))) / 1e18;
        const double Wj = xd + 7e-6, Wt = 0.3 * Wj + 1.5e-5, r = 2 * Wj / Wt;
        return (std::atan(0.414 * std::sqrt((1 + r) / (1 - r))) / std::sqrt(1 - r * r) - M_PI / 8) * 2 * 0.04 / W;
    };
    double I = 0;
    for (int k = 0; k < 200; ++k) {
        double Vjfet = 0;
        for (int n = 0; n < 200; ++n)
            Vjfet = I * Rjfet(Vjfet);
        I = bsim3_long_channel(Vgs, Vd - I * (Repi + Rdm) - Vjfet);
    }
    return I;
}

// The power form in DC at a drain of 3 V, and its small-signal drain
// conductance at 1 Hz against the derivative of that solution.
TEST(MosfetNetlists, PowmosDrainRegionsInSeriesWithTheChannel)
{
    const double I = powmos_current(3.0);
    std::string output;
    const std::string raw = run_netlist("mosfet_powmos_dc.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    const size_t vd = column_of(names, "vd.i");
    ASSERT_LT(vd, names.size());
    EXPECT_NEAR(points[0][vd], -I, 1e-5 * I);

    const double h = 1e-4, G = (powmos_current(3.0 + h) - powmos_current(3.0 - h)) / (2 * h);
    const std::string ac = run_netlist("mosfet_powmos_ac.net", &output);
    ASSERT_FALSE(ac.empty()) << output;
    names.clear();
    const std::vector<std::vector<std::complex<double>>> values = complex_points(ac, &names);
    ASSERT_EQ(values.size(), 1u) << output;
    const size_t vd_ac = column_of(names, "vd.i");
    ASSERT_LT(vd_ac, names.size());
    EXPECT_NEAR(-values[0][vd_ac].real(), G, 1e-4 * G);
}

// A BSIM1 device in saturation with body bias through the program: the
// square law 0.5 Beta Vgst^2 / A with BSIM1's threshold Vfb + Phi +
// K1 sqrt(Phi - Vbs) and body factor A = 1 + G K1 / (2 sqrt(Phi - Vbs)),
// G = 1 - 1/(1.744 + 0.8364 (Phi - Vbs)), less the reverse drain junction
// (1e-15 A floor of its saturation current).
TEST(MosfetNetlists, Bsim1SaturationWithBodyBias)
{
    const double Beta = 3.45314379969e-9 / 0.02 * 600 * 10, Vpb = 0.7 + 2.0;
    const double Vgst = 2.5 - (-0.8 + 0.7 + 0.6 * std::sqrt(Vpb));
    const double A = 1 + 0.5 * (1 - 1 / (1.744 + 0.8364 * Vpb)) * 0.6 / std::sqrt(Vpb);
    const double junction = 1e-15 * (std::exp(-10.0) - 1) + 1e-15 * std::exp(-10.0) / kVt * (-6.0 + 10 * kVt) - 6e-12;
    const double Id = 0.5 * Beta * Vgst * Vgst / A - junction;
    std::map<std::string, double> x;
    ASSERT_NO_FATAL_FAILURE(dc_point("mosfet_bsim1_dc.net", &x));
    EXPECT_NEAR(x.at("vd.i"), -Id, 1e-10 * Id);
}

// A BSIM2 common-source stage solved by the program: in saturation the
// current 0.5 Beta Vgst^2/(A K Uvert) does not depend on the drain (no DIBL,
// no drain-voltage beta), with Uvert = 1 + Ua0 Vgst, Vc = U10 Vgst/(A Uvert),
// K = (1 + Vc + sqrt(1 + 2 Vc))/2, so the output sits at 5 V - 2 kOhm Id.
TEST(MosfetNetlists, Bsim2StageWithMobilityAndVelocitySaturation)
{
    const double Beta = 3.45314379969e-9 / 0.02 * 600 * 10, Phi = 0.7, K1 = 0.6;
    const double Vgst = 2.5 - (-0.8 + Phi + K1 * std::sqrt(Phi));
    const double A = 1 + 0.5 * (1 - 1 / (1.744 + 0.8364 * Phi)) * K1 / std::sqrt(Phi);
    const double Uvert = 1 + 0.1 * Vgst, Vc = 0.3 * Vgst / (A * Uvert), K = 0.5 * (1 + Vc + std::sqrt(1 + 2 * Vc));
    const double Id = 0.5 * Beta * Vgst * Vgst / (A * K * Uvert), Vout = 5 - 2e3 * Id;
    ASSERT_GT(Vout, Vgst / (A * std::sqrt(K))); // saturated
    std::map<std::string, double> x;
    ASSERT_NO_FATAL_FAILURE(dc_point("mosfet_bsim2_stage.net", &x));
    // The drain junction's reverse leak (1e-12 S and the 1e-15 A floor)
    // moves the output by about 5 nV.
    EXPECT_NEAR(x.at("out"), Vout, 1e-7);
}

// A BSIM2 device held in its linear region: the current Beta Vds (Vgst -
// A Vds/2)/(1 + U1 Vds), whose velocity-saturation coefficient below Vdsat is
// U1 = U10 (1 - U1d (Vds/Vdsat - 1)^2) with Vdsat = Vgst/(A sqrt(K)),
// Vc = U10 Vgst/A and K = (1 + Vc + sqrt(1 + 2 Vc))/2; less the reverse
// drain junction (the 1e-15 A floor of its saturation current, below -10 Vt
// its tangent line, and the 1e-12 S leak).
TEST(MosfetNetlists, Bsim2LinearRegionVelocitySaturation)
{
    const double Beta = 3.45314379969e-9 / 0.02 * 600 * 10, Phi = 0.7, K1 = 0.6, U10 = 0.3, U1d = 0.5, Vds = 0.4;
    const double Vgst = 2.5 - (-0.8 + Phi + K1 * std::sqrt(Phi));
    const double A = 1 + 0.5 * (1 - 1 / (1.744 + 0.8364 * Phi)) * K1 / std::sqrt(Phi);
    const double Vc = U10 * Vgst / A, K = 0.5 * (1 + Vc + std::sqrt(1 + 2 * Vc)), Vdsat = Vgst / (A * std::sqrt(K));
    ASSERT_LT(Vds, Vdsat); // linear
    const double U1 = U10 * (1 - U1d * (Vds / Vdsat - 1) * (Vds / Vdsat - 1));
    const double channel = Beta * Vds * (Vgst - 0.5 * A * Vds) / (1 + U1 * Vds);
    const double junction = 1e-15 * (std::exp(-10.0) - 1) + 1e-15 * std::exp(-10.0) / kVt * (-Vds + 10 * kVt) - 1e-12 * Vds;
    std::map<std::string, double> x;
    ASSERT_NO_FATAL_FAILURE(dc_point("mosfet_bsim2_linear.net", &x));
    EXPECT_NEAR(x.at("vd.i"), -(channel - junction), 1e-10 * channel);
}

// Values no device can have are refused by the program, naming the
// instance (or the model) and the parameter: on the instance line, in a
// sweep that reaches them and on the model card.
TEST(MosfetNetlists, ImpossibleValuesAreRefusedByName)
{
    const RunExpectation cases[] = {
        {"mosfet_negative_width.net", 1, {"`m1':  Value of `W' should not be negative."}, {}},
        {"mosfet_zero_length.net", 1, {"`m1':  Value of `L' should be positive."}, {}},
        {"mosfet_swept_width.net", 1, {"in device `m1'", "Value refused for parameter `W' of `m1'."}, {}},
        {"mosfet_negative_transit.net", 1, {"`nm':  Value of `Tt' should not be negative."}, {}},
    };
    for (const RunExpectation &e : cases)
        expect_run(e);
}

// A BSIM3 instance reports every effective size that is not positive, each
// on its own line, and only those.
TEST(MosfetNetlists, Bsim3ReportsEachEffectiveSizeThatIsNotPositive)
{
    expect_run({"mosfet_bsim3_sizes.net", 1,
                {"in device `m1'", "    Effective channel length less than zero.\n"
                                   "    Effective channel width less than zero.\n"
                                   "    Effective channel length for C-V less than zero.\n"
                                   "    Effective channel width for C-V less than zero.\n"},
                {}});
    expect_run({"mosfet_bsim3_cv_width.net", 1, {"in device `m1'", "    Effective channel width for C-V less than zero.\n"},
                {"Effective channel length", "Effective channel width less"}});
}

// The error after a failed BSIM3 parameter check ends with its line: the
// next record's findings start on a line of their own.
TEST(MosfetNetlists, Bsim3FatalCheckReportEndsItsLine)
{
    expect_run({"mosfet_bsim3_fatal_check.net", 1,
                {"    Fatal error(s) detected during BSIM3v3 parameter checking\n    for m",
                 " in model nb\nFatal: Dvt1 = -1 is negative.\n"},
                {}});
}

} // namespace
