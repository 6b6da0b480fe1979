// Whole DC runs of the program on small circuits whose answers are known in
// closed form: each run happens in a scratch directory of its own and the
// text rawfile it writes is read back plot by plot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// One plot of a text rawfile: its outer sweep values and its points, each
// point a map from variable name to value.
struct Plot {
    std::string name;
    std::map<std::string, double> sweep;
    std::vector<std::map<std::string, double>> points;
};

std::vector<Plot> plots_of(const std::string &raw)
{
    std::vector<Plot> plots;
    for (const TextPlot &text : text_plots(raw)) {
        Plot plot{text.name, text.sweep, {}};
        for (const auto &values : text.points) {
            std::map<std::string, double> point;
            for (size_t i = 0; i < text.names.size(); ++i)
                point[text.names[i]] = values[i].real();
            plot.points.push_back(point);
        }
        plots.push_back(plot);
    }
    return plots;
}

// The single operating point of a run that must have succeeded.
std::map<std::string, double> operating_point(const char *netlist)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<Plot> plots = plots_of(run.file("out.raw"));
    EXPECT_EQ(plots.size(), 1u);
    if (plots.size() != 1 || plots[0].points.size() != 1)
        return {};
    return plots[0].points[0];
}

struct Expected {
    const char *name;
    double value;
};

void expect_values(std::map<std::string, double> point, const std::vector<Expected> &expected, double relative)
{
    for (const Expected &e : expected) {
        ASSERT_TRUE(point.count(e.name)) << e.name;
        EXPECT_NEAR(point[e.name], e.value, relative * std::fabs(e.value)) << e.name;
    }
}

} // namespace

TEST(DcNetlists, DividerAgreesWithTheHandSolution)
{
    // 10 V over 1 kOhm and 2 kOhm in series. A source's current is the one
    // flowing into its positive terminal, so a supplying source reads negative.
    expect_values(operating_point("dc_divider.net"),
                  {{"in", 10.0}, {"out", 10.0 * 2.0 / 3.0}, {"src1.i", -10.0 / 3000.0}}, 1e-9);
}

// An unswept DC plot names its independent all the same: the frequency, 0.
TEST(DcNetlists, UnsweptPlotCarriesFrequencyZero)
{
    std::map<std::string, double> point = operating_point("dc_divider.net");
    EXPECT_EQ(point.size(), 4u); // freq, in, out, src1.i
    ASSERT_TRUE(point.count("freq"));
    EXPECT_EQ(point["freq"], 0.0);
}

// The examples of the README run cleanly: the sweep without a stray warning,
// the divider with its operating point on the screen (20/3 V at out).
TEST(DcNetlists, ExamplesRunWithoutWarnings)
{
    for (const char *example : {"resistor_sweep.net", "divider.net", "rc_pulse.net", "diode_bias.net"}) {
        NetlistRun run;
        run_netlist(example, "-N", run, ZV_SOURCE_DIR "/examples", true);
        EXPECT_EQ(run.status, 0) << example << "\n" << run.out;
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << example << "\n" << run.out;
        EXPECT_NE(run.file("quorix.raw").find("Plotname:"), std::string::npos) << example;
    }
    NetlistRun run;
    run_netlist("divider.net", "-N", run, ZV_SOURCE_DIR "/examples", true);
    EXPECT_NE(run.out.find("\nDC Operating Point:\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  V(out) = 6.66667 V\n"), std::string::npos) << run.out;
}

TEST(DcNetlists, UnbalancedBridgeAgreesWithNodalAnalysis)
{
    const double V = 10, R1 = 1e3, R2 = 2e3, R3 = 3e3, R4 = 1.5e3, R5 = 500;
    // Nodes a and b, the galvanometer arm (vm in series with r5) between them.
    double g11 = 1 / R1 + 1 / R2 + 1 / R5, g12 = -1 / R5, g22 = 1 / R3 + 1 / R4 + 1 / R5;
    double i1 = V / R1, i2 = V / R3;
    double det = g11 * g22 - g12 * g12;
    double va = (i1 * g22 - g12 * i2) / det, vb = (g11 * i2 - g12 * i1) / det;
    double supply = (V - va) / R1 + (V - vb) / R3;
    expect_values(operating_point("dc_bridge.net"),
                  {{"top", V}, {"a", va}, {"m", va}, {"b", vb}, {"vm.i", (va - vb) / R5}, {"v1.i", -supply}},
                  1e-9);
}

TEST(DcNetlists, TwoSourcesSuperpose)
{
    const double V1 = 10, V2 = 5, R1 = 1e3, R2 = 2e3, R3 = 4e3;
    auto parallel = [](double a, double b) { return a * b / (a + b); };
    // Each source alone, the other shorted, then the sum.
    double v = V1 * parallel(R2, R3) / (R1 + parallel(R2, R3)) + V2 * parallel(R1, R2) / (R3 + parallel(R1, R2));
    expect_values(operating_point("dc_superposition.net"),
                  {{"1", V1}, {"3", V2}, {"2", v}, {"v1.i", -(V1 - v) / R1}, {"v2.i", -(V2 - v) / R3}}, 1e-9);
}

TEST(DcNetlists, ResistorSweepGivesOneSolutionPerValue)
{
    NetlistRun run;
    run_netlist("dc_resistor_sweep.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The load is named like the swept variable: its directory could not be
    // made, and tagging the root as that device turned the look-up of the
    // seed variable into a warning about a device with no name.
    EXPECT_EQ((run.out + run.err).find("Warning"), std::string::npos) << run.out << run.err;
    std::vector<Plot> plots = plots_of(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 3u);
    for (size_t k = 0; k < plots.size(); ++k) {
        double rl = 1e3 * static_cast<double>(k + 1);
        ASSERT_TRUE(plots[k].sweep.count("rl")) << plots[k].name;
        EXPECT_DOUBLE_EQ(plots[k].sweep["rl"], rl);
        ASSERT_EQ(plots[k].points.size(), 1u);
        expect_values(plots[k].points[0], {{"2", rl / (1e3 + rl)}, {"v1.i", -1.0 / (1e3 + rl)}}, 1e-9);
    }
}

TEST(DcNetlists, OperatingPointReportListsEachDevice)
{
    NetlistRun run;
    run_netlist("dc_operating_point.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string report = run.file("dcop.inf");
    auto row = [](const char *name, std::vector<double> values) {
        char text[64];
        std::snprintf(text, sizeof text, "\n%-13s", name);
        std::string line = text;
        for (double v : values) {
            std::snprintf(text, sizeof text, "% 11.3e ", v);
            line += text;
        }
        return line + "\n";
    };
    double current = 10.0 / 3000.0;
    // Both resistors carry the same current, so their order does not matter.
    size_t resistors = report.find("\n\n\nLinear Two Terminal Resistor : R\n");
    ASSERT_NE(resistors, std::string::npos) << report;
    size_t names = report.find("\n               r", resistors);
    ASSERT_NE(names, std::string::npos) << report;
    std::string nameLine = report.substr(names + 1, report.find('\n', names + 1) - names - 1);
    EXPECT_TRUE(nameLine == std::string(15, ' ') + "r2          r1          " ||
                nameLine == std::string(15, ' ') + "r1          r2          ")
        << nameLine;
    EXPECT_NE(report.find(row("I", {current, current}), names), std::string::npos) << report;

    size_t source = report.find("\n\n\nIndependent Voltage Source : V_Source\n");
    ASSERT_NE(source, std::string::npos) << report;
    EXPECT_NE(report.find("\n" + std::string(15, ' ') + "src1        \n", source), std::string::npos) << report;
    EXPECT_NE(report.find(row("Is", {-current}) + row("Power", {-10.0 * current}).substr(1) +
                              row("Vs", {10.0}).substr(1),
                          source),
              std::string::npos)
        << report;
    EXPECT_EQ(report.back(), '\n');
}

TEST(DcNetlists, SymbolicDiodeConvergesToTheDiodeEquation)
{
    // (1 - v) / 1k = Is (exp(v / Vt) - 1), solved by Newton from the knee.
    const double V = 1, R = 1e3, Is = 1e-12, Vt = 0.025;
    double v = 0.5;
    for (int step = 0; step < 50; ++step) {
        double f = (V - v) / R - Is * (std::exp(v / Vt) - 1);
        double df = -1 / R - Is / Vt * std::exp(v / Vt);
        v -= f / df;
    }
    // The program stops at its own convergence tolerances, looser than this
    // Newton's.
    for (const char *netlist : {"dc_sdd_diode.net", "dc_sdd_diode_symbolic.net"}) {
        SCOPED_TRACE(netlist);
        expect_values(operating_point(netlist), {{"2", v}, {"v1.i", -(V - v) / R}}, 1e-6);
    }
}

TEST(DcNetlists, CircuitWithoutSolutionReportsNoConvergence)
{
    NetlistRun run;
    run_netlist("dc_no_convergence.net", "-N -r out.raw", run);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("    No DC convergence.\n"), std::string::npos) << run.out;
}

TEST(DcNetlists, OptionsTemperatureScalesResistorWithTC1)
{
    // r1 = 1 kOhm (1 + 0.002 (75 - 25)) = 1.1 kOhm in series with r2 = 1 kOhm.
    double r1 = 1e3 * (1 + 0.002 * (75 - 25));
    expect_values(operating_point("dc_temperature.net"), {{"2", 1e3 / (r1 + 1e3)}, {"v1.i", -1 / (r1 + 1e3)}},
                  1e-9);
}

// Each readable parameter answers in the unit its table gives: a temperature
// set as 50 C reads 50 (it was 323.15, the kelvin it is held in, for R, C
// and L), one left out reads the circuit's 75 C, a nominal temperature left
// out the 25 C default; the MOSFET answers its geometry, multiplicity and
// temperature (it refused them, and 0 was written with a warning).
TEST(DcNetlists, DeviceParametersReadBackInTheirOwnUnits)
{
    std::string output;
    std::vector<Plot> plots = plots_of(run_netlist("dc_device_parameter_queries.net", &output));
    EXPECT_EQ(output.find("does not evaluate"), std::string::npos) << output;
    ASSERT_EQ(plots.size(), 1u) << output;
    ASSERT_EQ(plots[0].points.size(), 1u);
    expect_values(plots[0].points[0],
                  {{"r1.Temp", 50}, {"r1.Tnom", 25}, {"r2.Temp", 75}, {"r2.Tnom", 30}, {"l1.Temp", 30},
                   {"l1.Tnom", 25}, {"c1.Temp", -40}, {"m1.Length", 2e-6}, {"m1.Width", 10e-6}, {"m1.Ad", 3e-12},
                   {"m1.M", 2}, {"m1.Temp", 40}, {"m2.Temp", 75}, {"m2.Length", 1e-4}},
                  1e-12);
}

// L (1 + TC1 (Temp - Tnom)) with Temp - Tnom = 100 K at every swept TC1:
// 1 uH at 0 (it kept the 2 uH of the 0.01 the inductor was created with,
// since coefficients changed to zero left the old scaling in place).
TEST(DcNetlists, InductorFollowsItsSweptTemperatureCoefficientToZero)
{
    std::string output;
    std::vector<Plot> plots = plots_of(run_netlist("dc_inductor_tc_sweep.net", &output));
    ASSERT_EQ(plots.size(), 3u) << output;
    for (const Plot &plot : plots) {
        ASSERT_EQ(plot.sweep.count("tc"), 1u) << plot.name;
        ASSERT_EQ(plot.points.size(), 1u) << plot.name;
        const double tc = plot.sweep.at("tc");
        expect_values(plot.points[0], {{"l1.L", 1e-6 * (1 + tc * 100)}}, 1e-12);
    }
}

TEST(DcNetlists, EveryExampleRuns)
{
    for (const char *example : {"divider.net", "bridge.net", "resistor_sweep.net", "sdd_diode.net"}) {
        NetlistRun run;
        run_netlist(example, "-N -r out.raw", run, std::string(ZV_SOURCE_DIR) + "/examples");
        EXPECT_EQ(run.status, 0) << example << "\n" << run.out << run.err;
        EXPECT_FALSE(run.file("out.raw").empty()) << example;
    }
}
