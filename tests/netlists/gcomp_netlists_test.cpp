// Whole harmonic-balance runs of system amplifiers whose gain compression
// comes from the GCOMP blocks of a data file, and the refusal of data lines
// that hold more values than their block has columns.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

double watts(double dbm) { return std::pow(10.0, (dbm - 30) / 10); }

// A folder holding a netlist and the data files it reads, all written here.
struct DataRun {
    std::string folder = make_scratch_dir("gcomp_hb_");
    NetlistRun run;

    std::string write(const std::string &name, const std::string &text)
    {
        std::ofstream(folder + "/" + name) << text;
        return folder + "/" + name;
    }
    void start(const std::string &netlist)
    {
        ASSERT_FALSE(folder.empty());
        write("run.net", netlist);
        run_netlist("run.net", "-N -r out.raw", run, folder, true);
    }
};

// One amplifier stage driven through 50 Ohm by a cosine of `drive` volts and
// loaded by 50 Ohm: with S11 = 0 the input wave is a1 = drive/(2 sqrt 50),
// the input power a1^2/2, and V(out) = sqrt 50 b2.
std::string stage(int k, double drive, const std::string &amplifier)
{
    char text[600];
    std::snprintf(text, sizeof text,
                  "V_Source:v%d s%d 0 V[1]=%.17g\nR:rs%d s%d in%d R=50\nAmplifier:a%d in%d out%d %s\n"
                  "R:rl%d out%d 0 R=50\n",
                  k, k, drive, k, k, k, k, k, k, amplifier.c_str(), k, k);
    return text;
}

// The position of a rawfile variable among `names`, a failure when absent.
size_t column(const std::vector<std::string> &names, const std::string &name)
{
    for (size_t c = 0; c < names.size(); c++)
        if (names[c] == name)
            return c;
    ADD_FAILURE() << name;
    return 0;
}

// The source voltage whose matched input wave carries `dbm`.
double drive_for(double dbm) { return 2 * std::sqrt(50.0) * std::sqrt(2 * watts(dbm)); }

// A GCOMP7 table of four points (input power, gain change in dB and phase in
// degrees) fitted with degree three in the input power p passes through every
// point; the fundamental of each odd term c_(2k+1) x^(2k+1) of the fit is
// g_k x p^k, so an amplifier driven at a point's power puts out
// K 10^(m/20) e^(j phi) a1 at the fundamental, the table's own number. A
// GCOMP2 block of 15 dBm (output, 1 dB) driven at its compression point gives
// 15 dBm out at a gain 1 dB below |S21|: x_c = sqrt(2 W(15))/(K 10^(-1/20)).
TEST(GcompNetlists, HarmonicBalanceFollowsTheFilePoints)
{
    struct Point {
        double pin, gain, phase;
    } const table[] = {{-20, 0, 0}, {-10, -0.2, 1}, {-5, -0.6, 3}, {0, -1.5, 6}};
    DataRun r;
    std::string text = "BEGIN GCOMP7\n# GHz S DB DBM R 50\n% F\n1\n% PIN n21x n21y\n";
    for (const Point &p : table) {
        char line[100];
        std::snprintf(line, sizeof line, "%g %g %g\n", p.pin, p.gain, p.phase);
        text += line;
    }
    const std::string gain_table = r.write("table.s2d", text + "END\n");
    const std::string point = r.write("point.s2d", "BEGIN GCOMP2\n# GHz S MA R 50\n% F\n1\n% 1DBC\n15\nEND\n");
    const double K = 10, compressed = K * std::pow(10.0, -1.0 / 20), x_c = std::sqrt(2 * watts(15)) / compressed;
    std::string netlist;
    for (int k = 0; k < 4; k++)
        netlist += stage(k, drive_for(table[k].pin),
                         "S21=10 GainCompFile=read_data(\"file\", \"" + gain_table + "\", \"s2d\")");
    netlist += stage(4, 2 * std::sqrt(50.0) * x_c,
                     "S21=10 GainCompFile=read_data(\"file\", \"" + point + "\", \"gcomp\")");
    r.start(netlist + "HB:hb1 Freq=1e6 Order=9\n");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(r.run.file("out.raw"), &names);
    ASSERT_GE(points.size(), 2u) << r.run.out;
    const double root = std::sqrt(50.0);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(table[k].pin);
        const double a1 = std::sqrt(2 * watts(table[k].pin));
        const Cx expected = root * K * std::pow(10.0, table[k].gain / 20) *
                            std::polar(1.0, table[k].phase * M_PI / 180) * a1;
        const Cx out = points[1][column(names, "out" + std::to_string(k))];
        EXPECT_NEAR(std::abs(out - expected), 0.0, 1e-6 * std::abs(expected)) << out << " " << expected;
        EXPECT_NEAR(std::abs(points[1][column(names, "in" + std::to_string(k))] - root * a1), 0.0, 1e-9 * root * a1);
    }
    const Cx out = points[1][column(names, "out4")];
    EXPECT_NEAR(std::abs(out), root * std::sqrt(2 * watts(15)), 1e-9);
    EXPECT_NEAR(20 * std::log10(std::abs(out) / (root * x_c)), 20 * std::log10(K) - 1, 1e-9);
}

// A GCOMP7 table whose complex gain is K (1 + j b p) at three input powers p
// is fitted exactly with degree two: P(x) = K x and, from h_1 = K b, the
// quadrature Q(x) = (2/3) K b x^3. Biased by 1 V behind 50 Ohm the DC input
// wave is a1 = 1/(2 sqrt 50), where dQ = 2 K b a1^2; the AC gain takes that
// slope 90 degrees ahead of S21: V(out) = (K + j dQ)/2 for 1 V AC.
TEST(GcompNetlists, AcGainTakesTheTableQuadratureSlopeAtTheOperatingPoint)
{
    const double K = 10, b = 100, a1 = 1 / (2 * std::sqrt(50.0)), dQ = 2 * K * b * a1 * a1;
    DataRun r;
    std::string text = "BEGIN GCOMP7\n# GHz S DB DBM R 50\n% F\n1\n% PIN n21x n21y\n";
    for (double pin : {-20.0, -10.0, 0.0}) {
        const double bp = b * watts(pin);
        char line[120];
        std::snprintf(line, sizeof line, "%g %.17g %.17g\n", pin, 10 * std::log10(1 + bp * bp),
                      std::atan(bp) * 180 / M_PI);
        text += line;
    }
    const std::string table = r.write("table.s2d", text + "END\n");
    r.start("V_Source:v1 src 0 Vdc=1 Vac=1\nR:rs src in R=50\nAmplifier:a1 in out S21=10 GainCompFile=read_data(\"file\", \"" +
            table + "\", \"s2d\")\nR:rl out 0 R=50\nSweepPlan:one Start=1e6 Stop=1e6 Lin=1\n"
                    "AC:ac1 SweepVar=\"freq\" SweepPlan=\"one\"\n");
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(r.run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 1u) << r.run.out;
    const Cx in = points[0][column(names, "in")], out = points[0][column(names, "out")];
    EXPECT_NEAR(std::abs(in - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(out - Cx(K, dQ) / 2.0), 0.0, 1e-9) << out;
}

// A GainCompFile without any GCOMP block (a Touchstone file, or a
// large-signal file of network data only) would make a linear amplifier
// without a word: the instance is refused by name.
TEST(GcompNetlists, FileWithoutGainCompressionBlocksIsRefused)
{
    struct Case {
        const char *type, *data;
    } const cases[] = {
        {"optline", "# GHz S MA R 50\n1 0 0 10 0 0 0 0 0\n"},
        {"s2d", "BEGIN ACDATA\n# AC( GHz S MA R 50 )\n1 0 0 10 0 0 0 0 0\nEND\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        DataRun r;
        const std::string path = r.write("data.txt", c.data);
        r.start(stage(0, 1, "S21=10 GainCompFile=read_data(\"file\", \"" + path + "\", \"" + c.type + "\")") +
                "HB:hb1 Freq=1e6 Order=5\n");
        EXPECT_NE(r.run.status, 0) << r.run.out;
        EXPECT_NE(r.run.out.find("The file of `GainCompFile' holds no gain compression block (GCOMP1 to GCOMP7)."),
                  std::string::npos)
            << r.run.out;
        EXPECT_EQ(r.run.out.find("Simulation finished."), std::string::npos) << r.run.out;
    }
}

// The system mixer reads the same blocks. A GCOMP1 block sets its TOI as the
// parameter does: the mixer's harmonic-balance output with the file is the
// one with TOI given, at every frequency. A file without any GCOMP block
// (an S-parameter file given by mistake) is refused, not taken as a linear
// mixer.
TEST(GcompNetlists, MixerReadsTheBlocksAndRefusesAFileWithoutThem)
{
    DataRun files;
    const std::string toi = files.write("toi.s2d", "BEGIN GCOMP1\n# GHz S MA R 50\n% F\n1\n% IP3\n30\nEND\n");
    const std::string plain = files.write("plain.s2p", "# GHz S MA R 50\n1 0 0 10 0 0 0 0 0\n");
    auto mixer = [](const std::string &compression) {
        return "V_Source:vlo lo 0 V[1]=1\nV_Source:vrf src 0 V[2]=0.5\nR:rs src rf R=50\nMixer:m1 rf ifo lo "
               "ConvGain=3 " +
               compression + "\nR:rl ifo 0 R=50\nHB:hb1 Freq[1]=1e9 Freq[2]=1.1e9 Order[1]=3 Order[2]=3\n";
    };
    DataRun from_file, given;
    from_file.start(mixer("GainCompType=1 GainCompFile=read_data(\"file\", \"" + toi + "\", \"s2d\")"));
    given.start(mixer("TOI=30"));
    ASSERT_EQ(from_file.run.status, 0) << from_file.run.out;
    ASSERT_EQ(given.run.status, 0) << given.run.out;
    std::vector<std::string> file_names, given_names;
    const auto file_points = complex_points(from_file.run.file("out.raw"), &file_names);
    const auto given_points = complex_points(given.run.file("out.raw"), &given_names);
    ASSERT_EQ(file_points.size(), given_points.size());
    ASSERT_GT(file_points.size(), 2u);
    double largest = 0;
    for (size_t k = 0; k < file_points.size(); ++k) {
        const Cx a = file_points[k][column(file_names, "ifo")], b = given_points[k][column(given_names, "ifo")];
        EXPECT_NEAR(std::abs(a - b), 0.0, 1e-12 * (1 + std::abs(b))) << k;
        largest = std::max(largest, std::abs(b));
    }
    EXPECT_GT(largest, 0.1);
    DataRun refused;
    refused.start(mixer("GainCompType=1 GainCompFile=read_data(\"file\", \"" + plain + "\", \"optline\")"));
    EXPECT_NE(refused.run.status, 0) << refused.run.out;
    EXPECT_NE(refused.run.out.find("Error reading gain compression data"), std::string::npos) << refused.run.out;
    EXPECT_EQ(refused.run.out.find("Simulation finished."), std::string::npos) << refused.run.out;
}

// A data line with one value more than its block has columns is refused with
// the file, the line and its text, in a gain-compression block read by the
// amplifier and in the small-signal, noise and large-signal lines of a
// power-dependent file read into a variable.
TEST(GcompNetlists, LinesWithMoreValuesThanColumnsAreRefused)
{
    struct Case {
        const char *what, *type, *data;
        int line;
        const char *text;
    } const cases[] = {
        {"GCOMP1", "s2d", "BEGIN GCOMP1\n# GHz S MA R 50\n% F\n1\n% IP3\n30 40\nEND\n", 6, "30 40"},
        {"GCOMP6", "gcomp", "BEGIN GCOMP6\n% F\n1\n40 25 30 4 5\nEND\n", 4, "40 25 30 4 5"},
        {"GCOMP7", "s2d", "BEGIN GCOMP7\n# GHz S MA DBM R 50\n% F\n1\n-10 0 0\n-5 -1 2 9\nEND\n", 6,
         "-5 -1 2 9"},
        {"small-signal", "p2d", "BEGIN ACDATA\n# AC( GHz S MA R 50 )\n1 0.5 -30 4 120 0.05 60 0.4 -45 7\nEND\n", 3,
         "1 0.5 -30 4 120 0.05 60 0.4 -45 7"},
        {"noise", "p2d", "BEGIN NDATA\n# AC( GHz S MA R 50 )\n1 1.5 0.3 45 0.4 2\nEND\n", 3, "1 1.5 0.3 45 0.4 2"},
        {"large-signal", "p2d",
         "BEGIN ACDATA\n# AC( GHz S MA R 50 )\n1 0.5 -30 4 120 0.05 60 0.4 -45\n% F\n1\n"
         "-20 -25 0.5 -30 4 120 0.05 60 0.4 -45 1\nEND\n",
         6, "-20 -25 0.5 -30 4 120 0.05 60 0.4 -45 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataRun r;
        const std::string path = r.write("data.txt", c.data);
        const std::string read = "read_data(\"file\", \"" + path + "\", \"" + c.type + "\")";
        if (std::string(c.type) == "p2d")
            r.start("d = " + read + "\nR:r1 1 0 R=50\nV_Source:v1 1 0 Vdc=1\nDC:dc1\n");
        else
            r.start(stage(0, 1, "S21=10 GainCompFile=" + read) + "HB:hb1 Freq=1e6 Order=5\n");
        EXPECT_NE(r.run.status, 0) << r.run.out;
        EXPECT_NE(r.run.out.find("File `" + path + "' read error"), std::string::npos) << r.run.out;
        EXPECT_NE(r.run.out.find("Error in file format"), std::string::npos) << r.run.out;
        EXPECT_NE(r.run.out.find("line " + std::to_string(c.line) + ": " + c.text + "\n"), std::string::npos)
            << r.run.out;
        EXPECT_EQ(r.run.out.find("Simulation finished."), std::string::npos) << r.run.out;
    }
}

} // namespace
