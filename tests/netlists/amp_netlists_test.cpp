// Whole runs of the system amplifier: gain compression from a data file read
// by read_data (each memoryless amplifier, between matched 50 Ohm
// terminations and driven by a ramp, follows the polynomial its blocks give
// sample by sample; the refusals name what is wrong), and its AC gain at an
// operating point and under frequency conversion.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

double watts(double dbm) { return std::pow(10.0, (dbm - 30) / 10); }

// A netlist and the data file it reads, written by the test into a folder of
// its own; the amplifier line's parameters follow "Amplifier:a1 in out".
struct GcompRun {
    std::string folder = make_scratch_dir("gcomp_");
    NetlistRun run;
    TranPlot plot;

    // Without data the file is not written.
    void start(const std::string &data, const std::string &amplifier, const char *type = "s2d")
    {
        ASSERT_FALSE(folder.empty());
        const std::string data_path = folder + "/amp" + std::to_string(getpid()) + ".s2d";
        if (!data.empty())
            std::ofstream(data_path) << data;
        const std::string netlist = "gcomp" + std::to_string(getpid()) + ".net";
        std::ofstream(folder + "/" + netlist)
            << "; a memoryless amplifier driven by a ramp from 0 to 4 V over 10 ns\n"
            << "V_Source:v1 src 0 V_Tran=pulse(time, 0, 4, 0, 10e-9, 1e-9, 1, 40e-9)\n"
            << "R:rs src in R=50\n"
            << "Amplifier:a1 in out " << amplifier << " GainCompFile=read_data(\"file\", \"" << data_path
            << "\", \"" << type << "\")\n"
            << "R:rl out 0 R=50\n"
            << "Tran:t1 StopTime=10e-9 MaxTimeStep=0.1e-9\n";
        run_netlist(netlist.c_str(), "-N -r out.raw", run, folder, true);
        plot.output = run.out;
        plot.points = binary_points<double>(run.file("out.raw"), &plot.names);
    }
    // V(out) = sqrt 50 P(a1) with a1 = V(src)/(2 sqrt 50) at every point.
    void expect_curve(const std::function<double(double)> &P, double clip_input)
    {
        ASSERT_EQ(run.status, 0) << run.out;
        const int src = plot.column("src"), out = plot.column("out");
        ASSERT_GE(src, 0);
        ASSERT_GE(out, 0);
        ASSERT_GT(plot.points.size(), 10u);
        const double root = std::sqrt(50.0);
        bool clipped = false;
        for (const std::vector<double> &p : plot.points) {
            const double a1 = p[src] / (2 * root);
            EXPECT_NEAR(p[out], root * P(a1), 1e-9) << p[0];
            clipped = clipped || a1 > clip_input;
        }
        EXPECT_TRUE(clipped);
    }
};

std::string section_block(int number, const char *columns, const char *values)
{
    return "BEGIN GCOMP" + std::to_string(number) + "\n# GHz S MA R 50\n% F\n1\n% " + columns + "\n" + values +
           "\nEND\n";
}

// GCOMP1 with IP3 = 30 dBm and S21 = 10 is the TOI amplifier:
// P(x) = 10 x - (2000/3) x^3 up to x_hi = sqrt(10/2000), held beyond.
TEST(AmplifierGainCompFile, InterceptBlockGivesTheCubic)
{
    const double x_hi = std::sqrt(10.0 / 2000);
    GcompRun r;
    r.start(section_block(1, "IP3", "30"), "S21=10");
    r.expect_curve([&](double x) { x = std::min(x, x_hi); return 10 * x - 2000.0 / 3 * x * x * x; }, x_hi);
}

// Two frequency sections; GainCompFreq picks the one at 2 GHz (IP3 = 33 dBm,
// c3 = -(4/3) 1000/(2 W(33))) wherever it stands on the line.
TEST(AmplifierGainCompFile, GainCompFreqPicksTheSection)
{
    const double c3 = -4.0 / 3 * 1000 / (2 * watts(33)), x_hi = std::sqrt(10 / (-3 * c3));
    GcompRun r;
    r.start("BEGIN GCOMP1\n# GHz S MA R 50\n% F\n1\n% IP3\n30\n% F\n2\n% IP3\n33\nEND\n", "S21=10",
            "gcomp");
    // Without GainCompFreq the first section holds: the ramp above shows it
    // by clipping at the 30 dBm point; here the parameter follows the file.
    GcompRun chosen;
    chosen.start("BEGIN GCOMP1\n# GHz S MA R 50\n% F\n1\n% IP3\n30\n% F\n2\n% IP3\n33\nEND\n",
                 "S21=10 GainCompFreq=2e9", "gcomp");
    chosen.expect_curve([&](double x) { x = std::min(x, x_hi); return 10 * x + c3 * x * x * x; }, x_hi);
    r.expect_curve(
        [&](double x) {
            const double x30 = std::sqrt(10.0 / 2000);
            x = std::min(x, x30);
            return 10 * x - 2000.0 / 3 * x * x * x;
        },
        std::sqrt(10.0 / 2000));
}

// A GCOMP7 table of G(p) = 1 - a p at three input powers p: the fit is
// exact, P(x) = K x - (2/3) K a x^3 (p = x^2/2 and the cubic's fundamental
// 3/4). With ClipDataFile it holds beyond the last point's amplitude
// sqrt(2 W(-5 dBm)); without, it runs on (the second table spans the ramp).
TEST(AmplifierGainCompFile, GainTableFollowsItsFit)
{
    const double K = 10;
    auto table = [](double a, std::initializer_list<double> pins) {
        std::string text = "BEGIN GCOMP7\n# GHz S MA DBM R 50\n% F\n1\n% PIN n21x n21y\n";
        for (double pin : pins) {
            char line[120];
            std::snprintf(line, sizeof line, "%.17g %.17g 0\n", pin, 1 - a * watts(pin));
            text += line;
        }
        return text + "END\n";
    };
    const double a = 100, x_last = std::sqrt(2 * watts(-5));
    auto P = [&](double x, double a) { return K * x - 2.0 / 3 * K * a * x * x * x; };
    GcompRun clipped;
    clipped.start(table(a, {-20, -10, -5}), "S21=10 ClipDataFile=1");
    clipped.expect_curve([&](double x) { return P(std::min(x, x_last), a); }, x_last);
    GcompRun open;
    open.start(table(1, {-10, 10, 20}), "S21=10");
    open.expect_curve([&](double x) { return P(x, 1); }, 0.0);
}

TEST(AmplifierGainCompFile, Refusals)
{
    {
        GcompRun r;
        r.start(section_block(1, "IP3", "30") + section_block(2, "1DBC", "20"), "S21=10");
        EXPECT_NE(r.run.status, 0);
        EXPECT_NE(r.run.out.find("Redundant gain compression specifications"), std::string::npos) << r.run.out;
    }
    {
        GcompRun r;
        r.start(section_block(1, "IP3", "30"), "S21=10", "nosuchtype");
        EXPECT_NE(r.run.status, 0);
        EXPECT_NE(r.run.out.find("unknown file type `nosuchtype'"), std::string::npos) << r.run.out;
    }
    {
        // A file that is not there: the read error names it.
        GcompRun r;
        r.start("", "S21=10");
        EXPECT_NE(r.run.status, 0);
        EXPECT_NE(r.run.out.find("File `" + r.folder + "/amp"), std::string::npos) << r.run.out;
        EXPECT_NE(r.run.out.find("read error"), std::string::npos) << r.run.out;
    }
}

// The AC voltages of `in` and `out` of a one-point AC run.
void ac_in_out(const char *netlist, std::complex<double> *in, std::complex<double> *out)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "in")
            *in = points[0][i];
        if (names[i] == "out")
            *out = points[0][i];
    }
}

// With frequency conversion on, the amplifier maps its ports and branches to
// one frequency: V1 = (1 + S11)/2 = 0.6 and, into 100 Ohm (reflection 1/3),
// V2 = sqrt 50 S21 a1 (1 + 1/3)/(1 - S22/3) with a1 = 1/(2 sqrt 50).
TEST(AmplifierAc, FrequencyConversionMapsBothPortsToOneFrequency)
{
    std::complex<double> in, out;
    ac_in_out("amp_ac_conversion.net", &in, &out);
    EXPECT_NEAR(std::abs(in - 0.6), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(out - 5.0 * (4.0 / 3) / (1 - 0.1 / 3)), 0.0, 1e-12);
}

// AM-to-PM alone: Q(x) = q3 x^3 with q3 = (4/3) k K^3, k = AM2PM (20/ln 10)
// pi/(720 W(PAM2PM)). At the DC input wave a1 = 1/(2 sqrt 50) its slope
// dQ = 3 q3 a1^2 adds j dQ S21/|S21| to the forward gain: between matched
// terminations V2 = (S21 + j dQ)/2.
TEST(AmplifierAc, QuadratureSlopeOfTheOperatingPoint)
{
    const double K = 10, k = 2 * 8.685889638065037 * 3.141592653589793 / (720 * 1.0), q3 = 4.0 / 3 * k * K * K * K;
    const double a1 = 1 / (2 * std::sqrt(50.0)), dQ = 3 * q3 * a1 * a1;
    std::complex<double> in, out;
    ac_in_out("amp_ac_am2pm_bias.net", &in, &out);
    EXPECT_NEAR(std::abs(in - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(out - std::complex<double>(K, dQ) / 2.0), 0.0, 1e-9) << out;
}

} // namespace
