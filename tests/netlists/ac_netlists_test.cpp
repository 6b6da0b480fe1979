// Whole runs of the program on AC netlists: every point of the complex
// rawfile against the closed form of the circuit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

double unscaled(double) { return 1; }

// The drive at frequency f is drive × scale(f).
void expect_rl_lowpass(const char *netlist, double drive, const std::vector<double> &frequencies,
                       double (*scale)(double) = unscaled)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "1", "2", "v1.i"}));
    ASSERT_EQ(points.size(), frequencies.size()) << output;
    const double l = 1e-3, r = 1000;
    for (size_t i = 0; i < points.size(); ++i) {
        double f = points[i][0].real();
        double v = drive * scale(f);
        EXPECT_NEAR(f, frequencies[i], 1e-9 * frequencies[i]);
        Cx h = v * r / Cx(r, 6.283185307179586 * f * l);
        EXPECT_NEAR(std::abs(points[i][2]), std::abs(h), 1e-9 * std::abs(h)) << f;
        EXPECT_NEAR(std::arg(points[i][2]), std::arg(h), 1e-9) << f;
        // The source current leaves its positive node into the inductor.
        Cx current = -h / r;
        EXPECT_NEAR(std::abs(points[i][3] - current), 0.0, 1e-9 * std::abs(current)) << f;
        EXPECT_NEAR(std::abs(points[i][1] - v), 0.0, 1e-12) << f;
    }
}

} // namespace

TEST(AcNetlists, RlLowPassOverALinearSweep)
{
    expect_rl_lowpass("ac_rl_lowpass.net", 1.0, {1e3, 334e3, 667e3, 1e6});
}

TEST(AcNetlists, RlLowPassOverALogarithmicSweep)
{
    std::vector<double> frequencies;
    for (int k = 0; k <= 10; ++k)
        frequencies.push_back(100 * std::pow(10.0, k / 2.0));
    expect_rl_lowpass("ac_rl_lowpass_log.net", 2.0, frequencies);
}

// A drive that follows freq is taken at each point's own frequency (the
// points of such a sweep are loaded in their turns, none ahead).
TEST(AcNetlists, RlLowPassUnderADriveThatFollowsTheFrequency)
{
    expect_rl_lowpass("ac_rl_lowpass_following_drive.net", 1.0, {1e3, 250750, 500500, 750250, 1e6},
                      [](double f) { return 1 + f / 1e6; });
}

// Without SweepVar the plan sweeps the circuit frequency.
TEST(AcNetlists, DefaultSweepNameSweepsTheFrequency)
{
    expect_rl_lowpass("ac_rl_lowpass_default_sweep.net", 1.0, {1e3, 334e3, 667e3, 1e6});
}

// An unswept plot still names its independent: the frequency it was solved at.
TEST(AcNetlists, OneFrequencyPlotCarriesTheFrequency)
{
    expect_rl_lowpass("ac_rl_lowpass_one_frequency.net", 1.0, {334e3});
}

// With conversion on, every lumped element joins the frequency plan; none
// converts, so the answers are those without conversion.
TEST(AcNetlists, FrequencyConversionOfLumpedElementsKeepsTheAnswer)
{
    expect_rl_lowpass("ac_rl_lowpass_conversion.net", 1.0, {1e3, 334e3, 667e3, 1e6});
}


// OutVar values are written at every AC point beside the solution: the
// transfer function 1/(1 + j w RC) as a complex value, its magnitude and a
// constant as reals (in a complex plot, with a zero imaginary part); an
// unknown name is warned about once and left out.
TEST(AcNetlists, OutputVariablesAreWrittenAtEveryPoint)
{
    std::string output;
    std::string raw = run_netlist("ac_outvar.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("Unknown variable or parameter `nosuch' ignored."), std::string::npos) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "in", "out", "v1.i", "h", "hmag", "k"}));
    ASSERT_EQ(points.size(), 3u) << output;
    EXPECT_NE(raw.find("h\tnone type=complex"), std::string::npos);
    EXPECT_NE(raw.find("hmag\tnone type=real"), std::string::npos);
    for (const std::vector<Cx> &p : points) {
        double f = p[0].real();
        Cx h = 1.0 / Cx(1.0, 6.283185307179586 * f * 1e-6);
        EXPECT_NEAR(std::abs(p[4] - h), 0.0, 1e-12) << f;
        EXPECT_NEAR(p[5].real(), std::abs(h), 1e-12) << f;
        EXPECT_EQ(p[5].imag(), 0.0) << f;
        EXPECT_EQ(p[6], Cx(3.0, 0.0)) << f;
    }
}

// An SDD's frequency weighting H[2] = 1 / (1 + j f / fc) on a current
// G v behind R: the node is 1 / (1 + R G H) of the drive. AC at f = fc takes
// H = 1 / (1 + j): 1 / (1.5 - 0.5j) = 0.6 + 0.2j. The DC analysis that
// follows takes H(0) = 1, whatever frequency the circuit held last: 0.5
// (H(j).real() = 0.5 would give 1 / 1.5).
TEST(AcNetlists, SddWeightIsTakenAtZeroFrequencyForTheOperatingPoint)
{
    std::string output;
    std::string raw = run_netlist("ac_sdd_weight_dc.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<TextPlot> plots = text_plots(raw);
    ASSERT_EQ(plots.size(), 2u) << output;
    const double R = 1e3, G = 1e-3, fc = 1e6;
    struct {
        const TextPlot &plot;
        double f;
    } cases[] = {{plots[0], fc}, {plots[1], 0.0}};
    for (const auto &c : cases) {
        ASSERT_EQ(c.plot.names, (std::vector<std::string>{"freq", "in", "a", "v1.i"})) << c.plot.name;
        ASSERT_EQ(c.plot.points.size(), 1u) << c.plot.name;
        const Cx H = 1.0 / Cx(1.0, c.f / fc);
        const Cx a = 1.0 / (1.0 + R * G * H);
        EXPECT_NEAR(c.plot.points[0][0].real(), c.f, 1e-9 * fc) << c.plot.name;
        EXPECT_NEAR(std::abs(c.plot.points[0][2] - a), 0.0, 1e-12) << c.plot.name;
        // The source current leaves its positive node into the resistor.
        EXPECT_NEAR(std::abs(c.plot.points[0][3] + (1.0 - a) / R), 0.0, 1e-15) << c.plot.name;
    }
}

// A frequency below zero drives no circuit: a sweep started there (a slip of
// sign, here over two million points) and a fixed negative Freq are refused
// at their first such point, naming the analysis; 0 Hz still runs.
TEST(AcNetlists, AFrequencyBelowZeroIsRefused)
{
    const std::string divider = "V_Source:v1 1 0 Vac=1\nR:r1 1 2 R=50\nR:r2 2 0 R=50\nPort:p1 1 0 Num=1 Z=50\n";
    expect_text_refused(divider + "SweepPlan:p Start=-2147483648 Stop=0 Step=100\n"
                                  "AC:ac1 SweepVar=\"freq\" SweepPlan=\"p\"\n",
                        "    AC analysis `ac1': the frequency -2.14748 GHz is below zero.\n", "swept AC");
    expect_text_refused(divider + "S_Param:sp1 Freq=-1e6\n", "    SP analysis `sp1': the frequency -1 MHz is below zero.\n",
                        "fixed S_Param");
    NetlistRun run;
    run_netlist_text(divider + "SweepPlan:p Start=0 Stop=1e6 Lin=2\nAC:ac1 SweepVar=\"freq\" SweepPlan=\"p\"\n", "-N",
                     run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("below zero"), std::string::npos) << run.out;
}
