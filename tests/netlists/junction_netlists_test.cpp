// Whole runs of the program on diode and JFET netlists: operating points
// against the junction and square laws solved here, the small-signal
// admittance, the noise contributions by name, the operating-point report
// and the kinds' help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "tran_bypass_compare.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

double bisect(const std::function<double(double)> &f, double lo, double hi)
{
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Shockley current with the 1e-12 S shunt of a diode without recombination
// current, above -10 emission voltages.
double shockley(double V, double Is, double Vt) { return Is * (std::exp(V / Vt) - 1) + 1e-12 * V; }


TEST(JunctionNetlists, DiodeOperatingPoints)
{
    std::map<std::string, double> x = dc_point("junction_diode_dc.net");
    const double Is = 1e-14;
    // Through 1 kOhm (and Rs): 5 = (1k + Rs) I + Vj.
    for (const auto& row : {std::pair{"2", 0.0}, std::pair{"4", 100.0}}) {
        const char* node = row.first;
        const double Rs = row.second;
        const double Vj = bisect([&](double v) { return (1000 + Rs) * shockley(v, Is, kVt) + v - 5; }, 0, 1);
        EXPECT_NEAR(x[node], Vj + Rs * shockley(Vj, Is, kVt), 1e-6) << node;
    }
    // At 75 C: Is(T) = Is exp((T/Tnom - 1) Eg/Vt(T)) (T/Tnom)^Xti, Eg = 1.11, Xti = 3.
    const double T = 348.15, Vt = kK * T / kQ, r = T / kT;
    const double IsT = Is * std::exp((r - 1) * 1.11 / Vt) * r * r * r;
    const double hot = bisect([&](double v) { return 1000 * shockley(v, IsT, Vt) + v - 5; }, 0, 1);
    EXPECT_NEAR(x["6"], hot, 1e-6);
    // Breakdown: (V + 10)/1k + I(V) = 0 with the deep-reverse line and
    // -Ibv exp(-(V + Bv)/Vt) (its value at zero bias taken off).
    auto reverse = [&](double V) {
        const double diffusion = Is * (std::exp(-10.0) - 1) + (V + 10 * kVt) * Is * std::exp(-10.0) / kVt;
        const double breakdown = -1e-3 * (std::exp(-(V + 5) / kVt) - std::exp(-5 / kVt));
        return diffusion + breakdown + 1e-12 * V;
    };
    const double knee = bisect([&](double v) { return (v + 10) / 1000 + reverse(v); }, -10, -1);
    EXPECT_NEAR(x["8"], knee, 1e-6);
    EXPECT_NEAR(x["v4.i"], (knee + 10) / 1000, 1e-9);
    // Forced at 1.2 V beyond Vmax = Vt ln(Imax/Is + 1): the tangent line, times Area.
    const double Imax = 0.01, Vmax = kVt * std::log(Imax / Is + 1), Gmax = (Is + Imax) / kVt;
    EXPECT_NEAR(x["v5.i"], -(2 * (Imax + Gmax * (1.2 - Vmax)) + 1.2e-12), 1e-9);
}

TEST(JunctionNetlists, ChainOfForwardJunctionsConverges)
{
    // 25 = (10 + 30 Rs) I + 30 Vj(I) with Rs = 1 Ohm.
    std::map<std::string, double> x = dc_point("junction_diode_chain.net");
    const double Is = 1e-14;
    const double Vj = bisect([&](double v) { return 40 * shockley(v, Is, kVt) + 30 * v - 25; }, 0, 1);
    const double I = shockley(Vj, Is, kVt);
    EXPECT_NEAR(x["v1.i"], -I, 1e-6 * I);
    EXPECT_NEAR(x["2"], 25 - 10 * I, 1e-6);
    EXPECT_NEAR(x["31"], Vj + I, 1e-6);
}

TEST(JunctionNetlists, MaxDeltaVCompressesTheJunctionRows)
{
    // 25 = 10 I + 30 Vj(I); the junctions sit on the netlist's own nodes, so
    // no device limits itself and MaxDeltaV = 0.05 V acts through the
    // analysis: a step d of a junction row becomes 0.05 ln(|d|/0.05 + 1),
    // at most 0.05 ln(1e15/0.05 + 1) below the solution's bound of 1e15 V.
    std::string output;
    std::string raw = run_netlist("junction_diode_chain_maxdeltav.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    std::map<std::string, double> x;
    for (size_t k = 0; k < names.size(); ++k)
        x[names[k]] = points[0][k];
    const double Is = 1e-14;
    const double Vj = bisect([&](double v) { return 10 * shockley(v, Is, kVt) + 30 * v - 25; }, 0, 1);
    const double I = shockley(Vj, Is, kVt);
    EXPECT_NEAR(x["v1.i"], -I, 1e-6 * I);
    EXPECT_NEAR(x["2"], 25 - 10 * I, 1e-6);
    EXPECT_NEAR(x["31"], Vj, 1e-6);
    // From the zero start node 2 travels 25 - 10 I volts in compressed steps.
    const double largest_step = 0.05 * std::log(1e15 / 0.05 + 1);
    const size_t at = output.find("achieved in ");
    ASSERT_NE(at, std::string::npos) << output;
    const int iterations = std::atoi(output.c_str() + at + 12);
    EXPECT_GE(iterations, static_cast<int>(std::ceil((25 - 10 * I) / largest_step))) << output;
}

TEST(JunctionNetlists, JfetRegionsAndPolarity)
{
    std::map<std::string, double> x = dc_point("junction_jfet_dc.net");
    const double B = 1e-3, L = 0.02; // and Vto = -2: the rows take Vgs - Vto by hand
    auto gate = [](double V) {
        return V > -10 * kVt ? shockley(V, 1e-14, kVt)
                             : 1e-14 * (std::exp(-10.0) - 1) + (V + 10 * kVt) * 1e-14 * std::exp(-10.0) / kVt +
                                   1e-12 * V;
    };
    // Current into the drain: channel current minus the gate-drain junction's.
    struct Case {
        const char *source;
        double Vgs, Vds, channel;
    } cases[] = {
        {"vd1.i", -1, 5, B * 1 * 1 * (1 + L * 5)},                   // saturation
        {"vd2.i", -1, 0.5, B * 0.5 * (2 * 1 - 0.5) * (1 + L * 0.5)}, // linear
        {"vd3.i", -3, 5, 0},                                         // cut-off
        // Inverse: Vgd = -1 acts as the gate voltage, u = 2, saturated.
        {"vd4.i", -3, -2, -B * 1 * 1 * (1 + L * 2)},
    };
    for (const Case &t : cases)
        EXPECT_NEAR(x[t.source], -(t.channel - gate(t.Vgs - t.Vds)), 1e-12 + 1e-9 * std::fabs(t.channel))
            << t.source;
    // The P device mirrors j1: drain and gate currents reverse (the gate
    // source of j5 carries the mirrored gate current of j1 alone).
    EXPECT_NEAR(x["vd5.i"], -x["vd1.i"], 1e-15);
    EXPECT_NEAR(x["vg5.i"], gate(-1) + gate(-6), 1e-18);
}

TEST(JunctionNetlists, DiodeSmallSignalAdmittance)
{
    std::string output;
    std::string raw = run_netlist("junction_small_signal.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    const double Is = 1e-14, Tt = 1e-9, Cjo = 2e-12, Vj = 0.8, M = 0.4, Fc = 0.5, omega = 2 * M_PI * 1e8;
    // Forward at 0.65 V: Gd, and Tt Gd plus the linearised depletion capacitance.
    const double gd = Is * std::exp(0.65 / kVt) / kVt;
    const std::complex<double> forward(gd + 1e-12,
                                       omega * (Tt * gd + Cjo / std::pow(1 - Fc, M) * (1 + M * (0.65 - Fc * Vj) /
                                                                                            ((1 - Fc) * Vj))));
    // Reverse at -3 V: the deep-reverse slope and Cjo (1 - V/Vj)^-M.
    const std::complex<double> reverse(Is * std::exp(-10.0) / kVt + 1e-12, omega * Cjo * std::pow(1 + 3 / Vj, -M));
    for (auto [name, y] : {std::pair{"v1.i", forward}, std::pair{"v2.i", reverse}}) {
        size_t k = 0;
        while (k < names.size() && names[k] != name)
            ++k;
        ASSERT_LT(k, names.size()) << name;
        // A unit drive: the source current is the admittance, leaving its positive node.
        EXPECT_NEAR(std::abs(points[0][k] + y), 0.0, 1e-9 * std::abs(y)) << name;
    }
}

TEST(JunctionNetlists, DiodeNoiseContributionsByName)
{
    NetlistRun run;
    run_netlist("junction_diode_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    // The operating point: 5 = (R1 + Rs) I + Vj.
    const double Is = 1e-14, R1 = 1000, Rs = 20, Kf = 1e-15, f = 1e3;
    const double Vj = bisect([&](double v) { return (R1 + Rs) * shockley(v, Is, kVt) + v - 5; }, 0, 1);
    const double I = shockley(Vj, Is, kVt);
    const double rd = 1 / (Is * std::exp(Vj / kVt) / kVt + 1e-12);
    // Transfers to the anode: the junction's current divides between rd and
    // Rs + R1; Rs's and R1's see the node impedances.
    const double sum = R1 + Rs + rd;
    const double junction = std::sqrt((2 * kQ * I + Kf * I / f)) * rd * R1 / sum;
    const double series = std::sqrt(4 * kK * kT / Rs) * R1 * Rs / sum;
    const double resistor = std::sqrt(4 * kK * kT / R1) * R1 * (Rs + rd) / sum;
    const double total = std::sqrt(junction * junction + series * series + resistor * resistor);
    // Listed in this order: the total first, then by name.
    expect_contributions(raw, " NC ac1", {{"_total", total}, {"d1.Rs", series}, {"d1.id", junction}, {"r1", resistor}},
                         1e-9);
}

TEST(JunctionNetlists, HelpListsTheKinds)
{
    for (const char *kind : {"Diode", "JFET"}) {
        std::string command = std::string("'") + ZV_PROGRAM_PATH + "' -h " + kind + " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << kind;
        const std::vector<const char *> expected =
            std::string(kind) == "Diode"
                ? std::vector<const char *>{"Junction Diode.", "anode cathode", "    Is  (A)", "    Js  (A)",
                                            "    Vj  (V)", "    Pb  (V)", "    Tnom  (C)", "Secured model parameters."}
                : std::vector<const char *>{"Junction Field Effect Transistor.", "drain gate source", "    NJF ",
                                            "    PJF ", "Gate saturation current.", "    wBvds  (V)"};
        for (const char *line : expected)
            EXPECT_NE(text.find(line), std::string::npos) << kind << ": " << line << "\n" << text;
    }
}

} // namespace

namespace {

// The values of a row of a kind's section of dcop.inf, in column order.

TEST(JunctionNetlists, SafeOperatingWarningsAndOperatingPointReport)
{
    NetlistRun run;
    run_netlist("junction_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char *text : {"   Diode d3 is shorted.\n", "    Diode d2 is in reverse breakdown.\n",
                             "    Diode d1 maximum power dissipation exceeded.\n", "    JFET j2 gate is forward biased.\n",
                             "    JFET j1 drain-source breakdown.\n",
                             "    JFET j1 maximum drain-source current exceeded.\n"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    for (const char *text : {"Diode d1 is in reverse", "Diode d2 maximum", "JFET j2 maximum", "JFET j2 drain-source",
                             "JFET j1 gate", "maximum current exceeded"})
        EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;

    // dcop.inf: columns in the order d2, d1 and j2, j1 (the newest instance first).
    const std::string report = run.file("dcop.inf");
    const double Is = 1e-14;
    const double Vd1 = bisect([&](double v) { return 1000 * shockley(v, Is, kVt) + v - 5; }, 0, 1);
    const double Id1 = shockley(Vd1, Is, kVt);
    const double Id2 = Is * (std::exp(-10.0) - 1) + (-4 + 10 * kVt) * Is * std::exp(-10.0) / kVt - 4e-12;
    const double Gd2 = Is * std::exp(-10.0) / kVt + 1e-12;
    const double B = 1e-3, L = 0.004;
    const std::string diode = "Junction Diode : Diode", jfet = "Junction Field Effect Transistor : JFET";
    struct Row {
        const std::string *section;
        const char *name;
        double first, second; // d2 or j2, then d1 or j1; NAN: not checked
    } rows[] = {
        {&diode, "Id", Id2, Id1},
        {&diode, "Power", -4 * Id2, Id1 * Vd1},
        {&diode, "Rd", 1 / Gd2, 1 / (Is * std::exp(Vd1 / kVt) / kVt + 1e-12)},
        {&diode, "Cd", 0, 0},
        {&diode, "Vd", -4, Vd1},
        // j1: saturated at Vgs = -1, Vds = 5.
        {&jfet, "Id", NAN, B * (1 + 5 * L)},
        {&jfet, "Gm", NAN, 2 * B * (1 + 5 * L)},
        {&jfet, "Gds", NAN, L * B},
        {&jfet, "Vgs", NAN, -1},
        {&jfet, "Vds", 0.1, 5},
    };
    for (const Row &row : rows) {
        std::vector<double> values = report_row(report, *row.section, row.name);
        ASSERT_EQ(values.size(), 2u) << row.name << "\n" << report;
        if (!std::isnan(row.first)) {
            EXPECT_NEAR(values[0], row.first, 1e-3 * std::fabs(row.first) + 1e-30) << row.name;
        }
        EXPECT_NEAR(values[1], row.second, 1e-3 * std::fabs(row.second) + 1e-30) << row.name;
    }
}

} // namespace

namespace {

// One device plot of an ASCII rawfile: its value names after DeviceId and the
// values of its first point; empty when the plot is missing.
struct DevicePlot {
    std::vector<std::string> names;
    std::vector<double> values;
};

DevicePlot device_plot(const std::string &raw, const std::string &title)
{
    DevicePlot plot;
    const std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *found = plot_titled(plots, title);
    if (!found || found->points.empty())
        return plot;
    for (size_t k = 0; k < found->names.size(); ++k) {
        if (found->names[k] == "DeviceId")
            continue;
        plot.names.push_back(found->names[k]);
        plot.values.push_back(found->points[0][k].real());
    }
    return plot;
}

} // namespace

// DevOpPtLevel 1 to 4 write one plot per kind holding the first 1, 3, 4 and
// 5 values of the diode, 3, 6, 8 and 10 of the JFET and 4, 8, 11 and 20 of the
// bipolar transistor, each equal to the device equations at the forced bias:
// a diode at 0.6 V, a saturated JFET (Vgs = -1 V, Vds = 5 V) and an NPN with
// an Early voltage (Vbe = 0.7 V, Vce = 3 V).
TEST(JunctionNetlists, OperatingPointPlotsAtEachLevel)
{
    NetlistRun run;
    run_netlist("junction_dcop_levels.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = run.file("out.raw");
    const double Is = 1e-14, Gmin = 1e-12;

    const double Vd = 0.6, Id = shockley(Vd, Is, kVt), Gd = Is * std::exp(Vd / kVt) / kVt + Gmin;
    const std::vector<std::pair<const char *, double>> diode = {
        {"Id", Id}, {"Power", Id * Vd}, {"Rd", 1 / Gd}, {"Cd", 0}, {"Vd", Vd}};

    // The gate junctions below -10 Vt follow their tangent line there.
    auto gate = [&](double V) {
        return Is * (std::exp(-10.0) - 1) + (V + 10 * kVt) * Is * std::exp(-10.0) / kVt + Gmin * V;
    };
    const double B = 1e-3, L = 0.02, Vgs = -1, Vds = 5, Vov = Vgs + 2;
    const double Ids = B * Vov * Vov * (1 + L * Vds), Igs = gate(Vgs), Igd = gate(Vgs - Vds);
    const std::vector<std::pair<const char *, double>> jfet = {
        {"Id", Ids - Igd},   {"Ig", Igs + Igd}, {"Is", -Ids - Igs},
        {"Power", (Ids - Igd) * Vds + (Igs + Igd) * Vgs},
        {"Gm", 2 * B * Vov * (1 + L * Vds)},    {"Gds", B * Vov * Vov * L},
        {"Cgs", 0},          {"Cgd", 0},        {"Vgs", Vgs},
        {"Vds", Vds}};

    // Gummel-Poon with Bf = 100, Br = 1, Vaf = 20 and the 1e-12 S junction
    // leaks; Gm = dIc/dVbe + dIc/dVbc + dIb/dVbc and Ro = -1/(dIc/dVbc + dIb/dVbc)
    // from the closed form's derivatives.
    const double Isq = 1e-16, Vaf = 20, Vbe = 0.7, Vce = 3, Vbc = Vbe - Vce;
    auto collector = [&](double be, double bc) {
        const double If = Isq * std::expm1(be / kVt), Ir = Isq * std::expm1(bc / kVt);
        return (If - Ir) * (1 - bc / Vaf) - Ir - Gmin * bc;
    };
    auto base = [&](double be, double bc) {
        return Isq * std::expm1(be / kVt) / 100 + Isq * std::expm1(bc / kVt) + Gmin * (be + bc);
    };
    const double Ic = collector(Vbe, Vbc), Ib = base(Vbe, Vbc);
    const double eF = Isq * std::exp(Vbe / kVt) / kVt, eR = Isq * std::exp(Vbc / kVt) / kVt;
    const double dIc_dVbe = eF * (1 - Vbc / Vaf);
    const double dIc_dVbc = -eR * (1 - Vbc / Vaf) - (Isq * std::expm1(Vbe / kVt) - Isq * std::expm1(Vbc / kVt)) / Vaf -
                            eR - Gmin;
    const double dIb_dVbe = eF / 100 + Gmin, dIb_dVbc = eR + Gmin;
    const double Gm = dIc_dVbe + dIc_dVbc + dIb_dVbc;
    const std::vector<std::pair<const char *, double>> bjt = {
        {"Ic", Ic}, {"Ib", Ib}, {"Ie", -(Ic + Ib)}, {"Is", 0}, {"Power", Ic * Vce + Ib * Vbe}, {"BetaDc", Ic / Ib},
        {"Gm", Gm}, {"Rpi", 1 / dIb_dVbe}, {"Rmu", 1 / dIb_dVbc}, {"Rx", 0}, {"Ro", -1 / (dIc_dVbc + dIb_dVbc)},
        {"Cpi", 0}, {"Cmu", 0}, {"Cbx", 0}, {"Ccs", 0}, {"BetaAc", Gm / dIb_dVbe}, {"Ft", NAN}, {"Vbe", Vbe},
        {"Vbc", Vbc}, {"Vce", Vce}};

    struct Kind {
        const char *name;
        const std::vector<std::pair<const char *, double>> *rows;
        int counts[4];
    } kinds[] = {{"Diode", &diode, {1, 3, 4, 5}}, {"JFET", &jfet, {3, 6, 8, 10}}, {"BJT", &bjt, {4, 8, 11, 20}}};
    const char *analyses[4] = {"current", "brief", "medium", "detail"};
    for (int level = 0; level < 4; ++level)
        for (const Kind &kind : kinds) {
            const std::string title = std::string("DC_DCOP ") + analyses[level] + "[1]." + kind.name + "[1]";
            const DevicePlot plot = device_plot(raw, title);
            const size_t count = static_cast<size_t>(kind.counts[level]);
            ASSERT_EQ(plot.names.size(), count) << title;
            ASSERT_EQ(plot.values.size(), count) << title;
            for (size_t k = 0; k < count; ++k) {
                const auto &[name, expected] = (*kind.rows)[k];
                EXPECT_EQ(plot.names[k], name) << title;
                if (!std::isnan(expected)) {
                    EXPECT_NEAR(plot.values[k], expected, 1e-6 * std::fabs(expected) + 1e-18) << title << " " << name;
                }
            }
        }
}

// Parameters written in terms of the frequency are refused, each kind with its own text.
TEST(JunctionNetlists, FrequencyDependentParametersAreRefused)
{
    expect_run({"junction_diode_frequency.net", 1,
                {"Error detected by ZVKELVOSIM in model `dm'", "    Improper frequency dependence in Diode parameters."},
                {"in in model"}});
    expect_run({"junction_jfet_frequency.net", 1,
                {"Error detected by ZVKELVOSIM in model `jm'", "    Improper frequency dependence in jfet parameters."},
                {"in in model"}});
}

// A half-wave rectifier into an RC load gives the same output with device
// bypass as without it, within the transient's tolerances: both runs are
// compared at every written point of the bypassed run, the other run
// interpolated linearly between its own points. The load charges towards the
// 5 V peak less the forward drop at its current (0.6 to 1 V plus the Rs drop
// of the peak charging current), and between peaks it holds the charge
// (RC = 1 us against a 0.1 us period).
TEST(JunctionNetlists, RectifierWithDeviceBypassAsWithout)
{
    TranPlot bypassed;
    const int b =
        expect_bypass_as_without("junction_diode_rectifier.net", "junction_diode_rectifier_bypass.net", "out", 1e-2, &bypassed);
    ASSERT_GE(b, 0);
    // Over the last period the output stays between the peak less 1.5 V and
    // the peak less the smallest forward drop.
    for (const std::vector<double> &p : bypassed.points)
        if (p[0] >= 0.9e-6) {
            EXPECT_GT(p[b], 3.5) << "t = " << p[0];
            EXPECT_LT(p[b], 4.5) << "t = " << p[0];
        }
}

// A common-emitter stage driven at the base by 0.7 V plus a 1 mV, 1 MHz sine
// (x = 1 mV/Vt). At 1 MHz the charges carry a negligible current, so the
// collector follows Ic = Is exp(Vbe/Vt) point by point and swings by
// Rc Is exp(0.7/Vt) 2 sinh(x) peak to peak. With device bypass the waveform
// is the one without it, within 0.2 % of that swing.
TEST(JunctionNetlists, BipolarAmplifierWithDeviceBypassAsWithout)
{
    const double x = 1e-3 / kVt, swing = 1000 * 1.5e-15 * std::exp(0.7 / kVt) * 2 * std::sinh(x);
    TranPlot bypassed;
    const int b =
        expect_bypass_as_without("tran_bjt_amplifier.net", "tran_bjt_amplifier_bypass.net", "c", 2e-3 * swing, &bypassed);
    ASSERT_GE(b, 0);
    double lo = 1e9, hi = -1e9;
    for (const std::vector<double> &p : bypassed.points)
        if (p[0] >= 2e-6)
            lo = std::min(lo, p[b]), hi = std::max(hi, p[b]);
    EXPECT_NEAR(hi - lo, swing, 1e-2 * swing);
    EXPECT_NEAR(0.5 * (hi + lo), 5 - 1000 * 1.5e-15 * std::exp(0.7 / kVt) * std::cosh(x), 1e-2 * swing);
}
