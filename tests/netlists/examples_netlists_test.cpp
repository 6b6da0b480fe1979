// The design examples of examples/, each run whole and its key numbers held
// against the hand values its comment block works out; and the forms and
// the snippet the top README shows, taken from the README itself.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

const std::string kExamples = std::string(ZV_SOURCE_DIR) + "/examples";

// Runs an example with an ASCII rawfile out.raw; `data` names files of
// examples/data the netlist reads, copied into data/ of the run's folder
// (where a file name without a folder is looked up).
void run_example(const char *netlist, NetlistRun &run, const std::vector<const char *> &data = {})
{
    run_netlist(netlist, "-N -r out.raw", run, kExamples, true,
                [&] {
                    std::string copies = data.empty() ? "" : "mkdir -p data && ";
                    for (const char *file : data)
                        copies += "cp '" + kExamples + "/data/" + file + "' data/ && ";
                    return copies;
                }());
}

// The value of column `name` at point `k` of a plot.
std::complex<double> value(const TextPlot &plot, const std::string &name, size_t k = 0)
{
    int c = column_index(plot, name);
    if (c < 0 || k >= plot.points.size()) {
        ADD_FAILURE() << plot.name << ": no " << name << " at point " << k;
        return NAN;
    }
    return plot.points[k][(size_t)c];
}

// The point of a plot whose first variable (the sweep) is nearest `x`.
size_t point_near(const TextPlot &plot, double x)
{
    size_t best = 0;
    for (size_t k = 0; k < plot.points.size(); ++k)
        if (std::abs(plot.points[k][0].real() - x) < std::abs(plot.points[best][0].real() - x))
            best = k;
    return best;
}

double db(std::complex<double> x) { return 20 * std::log10(std::abs(x)); }

std::vector<TextPlot> example_plots(const char *netlist, NetlistRun &run, const std::vector<const char *> &data = {})
{
    run_example(netlist, run, data);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
    std::string raw = run.file("out.raw");
    EXPECT_FALSE(raw.empty()) << run.out;
    return text_plots(raw);
}

TEST(ExampleNetlists, MicrostripStubBandPass)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("microstrip_stub_bandpass.net", run);
    const TextPlot *sp = plot_containing(plots, "SP sp1");
    ASSERT_TRUE(sp) << run.out;
    // Hammerstad's static eeff of the 10 mm stub on 1.6 mm FR4 and its
    // quarter-wave frequency.
    const double er = 4.4, u = 10.0 / 1.6;
    const double eeff = (er + 1) / 2 + (er - 1) / 2 / std::sqrt(1 + 12 / u);
    const double f0 = 299792458.0 / (4 * 0.039 * std::sqrt(eeff));
    EXPECT_NEAR(f0, 1.0e9, 0.005e9);
    // Pass band at f0 (dispersion moves it by a quarter percent).
    size_t top = 0;
    for (size_t k = 0; k < sp->points.size(); ++k)
        if (std::abs(value(*sp, "S[2,1]", k)) > std::abs(value(*sp, "S[2,1]", top)))
            top = k;
    EXPECT_NEAR(sp->points[top][0].real(), f0, 0.01 * f0);
    EXPECT_GT(db(value(*sp, "S[2,1]", top)), -0.01);
    EXPECT_LT(std::abs(value(*sp, "S[1,1]", top)), 0.02);
    // 3 dB edges where cot(theta) = 2 Zs / Z0, Zs from Hammerstad's formula.
    const double zs = 120 * M_PI / std::sqrt(eeff) / (u + 1.393 + 0.667 * std::log(u + 1.444));
    const double theta = std::atan(50 / (2 * zs));
    for (double edge : {theta / (M_PI / 2) * f0, (M_PI - theta) / (M_PI / 2) * f0})
        EXPECT_NEAR(db(value(*sp, "S[2,1]", point_near(*sp, edge))), -3.0, 0.3) << edge;
    // The stub is a half wave, a short, near 2 f0.
    EXPECT_LT(db(value(*sp, "S[2,1]", point_near(*sp, 2 * f0))), -25);
}

TEST(ExampleNetlists, FetAmplifierBiasSParametersNoiseAndCompression)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("fet_amplifier.net", run);
    // Bias: Vgs = 0, Ids = A0.
    EXPECT_NE(run.out.find("f1.ids = 100 mA"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("V(d) = 5 V"), std::string::npos) << run.out;
    const double gm = 0.06, a3 = -0.006;
    const TextPlot *sp = plot_containing(plots, "SP sp1");
    ASSERT_TRUE(sp) << run.out;
    EXPECT_NEAR(std::abs(value(*sp, "S[1,1]")), 0, 1e-9);
    EXPECT_NEAR(value(*sp, "S[2,1]").real(), -gm * 50, 1e-6);
    EXPECT_NEAR(std::abs(value(*sp, "S[1,2]")), 0, 1e-9);
    EXPECT_NEAR(value(*sp, "S[2,2]").real(), 1, 1e-6);
    // F = 2 + 1 / (12.5 Gm) at 290 K, port 2 the output.
    EXPECT_NEAR(value(*sp, "nf[2]").real(), 10 * std::log10(2 + 1 / (12.5 * gm)), 1e-6);
    // The power sweep at 10 dBm: 1 V on the gate, (A1 + 3/4 A3) 50 out.
    const TextPlot *top = plot_containing(plots, "hbsweep[1] <fet_amplifier.net>   pin=(-10->10) pin=10");
    ASSERT_TRUE(top) << run.out;
    EXPECT_NEAR(std::abs(value(*top, "g", 1)), 1.0, 1e-6);
    EXPECT_NEAR(std::abs(value(*top, "out", 1)), (gm + 0.75 * a3) * 50, 1e-4);
    // 1 dB compression of the cubic: v^2 = (4/3)(A1/-A3)(1 - 10^(-1/20)).
    const TextPlot *gc = plot_containing(plots, "HB hb1");
    ASSERT_TRUE(gc) << run.out;
    const double v = std::sqrt(4.0 / 3 * gm / -a3 * (1 - std::pow(10.0, -0.05)));
    const double inpwr = 10 * std::log10((2 * v) * (2 * v) / 400) + 30;
    const double outpwr = inpwr + 20 * std::log10(gm * 50) - 1;
    EXPECT_NEAR(value(*gc, "inpwr").real(), inpwr, 0.05);
    EXPECT_NEAR(value(*gc, "outpwr").real(), outpwr, 0.05);
    EXPECT_NEAR(value(*gc, "outpwr_lin").real() - value(*gc, "inpwr_lin").real(), 20 * std::log10(gm * 50), 1e-4);
    // The search's attempts are the open-circuit peak volts, near 2 v.
    EXPECT_NE(run.out.find("Next attempt: 2.4"), std::string::npos) << run.out;
}

// |S11| of a quarter-wave line of Zt (90 degrees at 1 GHz) before 200 Ohm.
double transformer_s11(double zt, double f)
{
    const std::complex<double> j(0, 1);
    const double t = std::tan(M_PI / 2 * f / 1e9);
    const std::complex<double> zin = zt * (200.0 + j * zt * t) / (zt + j * 200.0 * t);
    return std::abs((zin - 50.0) / (zin + 50.0));
}

TEST(ExampleNetlists, OptimisationMeetsItsGoal)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("optim_quarter_wave.net", run);
    const TextPlot *summary = plot_containing(plots, "SUMMARY O1");
    const TextPlot *solution = plot_containing(plots, "OPTSOLNVALS O1");
    ASSERT_TRUE(summary && solution) << run.out;
    const double band[] = {0.95e9, 1e9, 1.05e9};
    double initial = 0;
    for (double f : band) {
        const double miss = 20 * std::log10(transformer_s11(60, f)) + 20;
        initial += miss * miss / 3;
    }
    EXPECT_NEAR(value(*summary, "InitialEF").real(), initial, 1e-6 * initial);
    EXPECT_EQ(value(*summary, "FinalEF").real(), 0);
    const double zt = value(*solution, "Zt").real();
    for (double f : band)
        EXPECT_LE(transformer_s11(zt, f), 0.1) << zt << " at " << f;
    EXPECT_GT(zt, 92.1);
    EXPECT_LT(zt, 108.6);
}

TEST(ExampleNetlists, YieldOfAToleratedTermination)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("yield_termination.net", run);
    const TextPlot *summary = plot_containing(plots, "SUMMARY Y1");
    ASSERT_TRUE(summary) << run.out;
    auto Phi = [](double x) { return 0.5 * (1 + std::erf(x / std::sqrt(2.0))); };
    const double sigma = 2.5, low = 50 * 0.95 / 1.05, high = 50 * 1.05 / 0.95;
    const double p = Phi((high - 50) / sigma) - Phi((low - 50) / sigma);
    EXPECT_NEAR(p, 0.954, 0.001);
    const double trials = 1000;
    EXPECT_EQ(value(*summary, "NumPass").real() + value(*summary, "NumFail").real(), trials);
    EXPECT_NEAR(value(*summary, "Yield").real(), 100 * p, 4 * 100 * std::sqrt(p * (1 - p) / trials));
}

TEST(ExampleNetlists, MeasurementExpressionsOverASweep)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("measurements.net", run);
    const TextPlot *sp = plot_containing(plots, "SP sp1");
    ASSERT_TRUE(sp) << run.out;
    ASSERT_EQ(sp->points.size(), 3u);
    const std::complex<double> j(0, 1);
    for (size_t k = 0; k < 3; ++k) {
        const double f = sp->points[k][0].real();
        const std::complex<double> z = 100.0 / (1.0 + j * f / 1e9), s11 = (z - 50.0) / (z + 50.0);
        EXPECT_NEAR(value(*sp, "rl_db", k).real(), db(s11), 1e-5) << f;
        EXPECT_NEAR(value(*sp, "s11_deg", k).real(), std::arg(s11) * 180 / M_PI, 1e-4) << f;
        EXPECT_NEAR(value(*sp, "vswr", k).real(), (1 + std::abs(s11)) / (1 - std::abs(s11)), 1e-5) << f;
    }
    EXPECT_NEAR(value(*sp, "vswr", 0).real(), 2, 1e-5);
    EXPECT_NEAR(value(*sp, "vswr", 1).real(), (1 + std::sqrt(0.2)) / (1 - std::sqrt(0.2)), 1e-5);
}

TEST(ExampleNetlists, EnvelopeFollowsThePortsModulation)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("envelope_am.net", run);
    ASSERT_EQ(plots.size(), 201u) << run.out; // one plot per time point
    // The carrier at node 1: 2 Zl / (50 + Zl) with Zl = 50 || -j50.
    const std::complex<double> zl = 1.0 / (1.0 / 50.0 + std::complex<double>(0, 1) / 50.0);
    const std::complex<double> carrier = 2.0 * zl / (50.0 + zl);
    for (const TextPlot &plot : plots) {
        const double t = plot.sweep.at("time");
        const std::complex<double> v = value(plot, "1", 1);
        const double mod = 1 + 0.5 * std::sin(2 * M_PI * 1e6 * t);
        // The load's time constant (25 Ohm and 3.2 pF, 0.08 ns) against the
        // 1 us modulation: the envelope trails by well under 0.1 %.
        EXPECT_NEAR(std::abs(v), std::abs(carrier) * mod, 1e-3) << t;
        EXPECT_NEAR(std::arg(v), std::arg(carrier), 1e-3) << t;
    }
    EXPECT_NEAR(std::abs(value(plots[25], "1", 1)), 1.5 * std::abs(carrier), 1e-3);
}

TEST(ExampleNetlists, MeasuredTwoPortFromAnOptionLineFile)
{
    NetlistRun run;
    std::vector<TextPlot> plots = example_plots("s2p_file.net", run, {"series50.s2p"});
    const TextPlot *sp = plot_containing(plots, "SP sp1");
    ASSERT_TRUE(sp) << run.out;
    ASSERT_EQ(sp->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) { // 0.75 GHz lies between the file's points
        EXPECT_NEAR(value(*sp, "S[1,1]", k).real(), 0.2, 1e-9);
        EXPECT_NEAR(value(*sp, "S[2,1]", k).real(), 0.4, 1e-9);
        EXPECT_NEAR(value(*sp, "S[2,2]", k).real(), -0.2, 1e-9);
    }
    std::string written = run.file("cascade.s2p");
    EXPECT_NE(written.find("DATA S RI"), std::string::npos) << written;
    // A version-2 file in its place is refused, naming its first line.
    std::string folder = make_scratch_dir("v2_");
    ASSERT_FALSE(folder.empty());
    std::system(("cp '" + kExamples + "/s2p_file.net' '" + folder + "'").c_str());
    std::ofstream(folder + "/series50.s2p") << "[Version] 2.0\n# GHz S MA R 50\n[Number of Ports] 2\n";
    NetlistRun refused;
    run_netlist("s2p_file.net", "-N -r out.raw", refused, folder, true,
                "mkdir -p data && cp '" + folder + "/series50.s2p' data/ && ");
    std::system(("rm -rf '" + folder + "'").c_str());
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("Touchstone files of version 2"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("line 1: [Version] 2.0"), std::string::npos) << refused.out;
}

} // namespace

namespace {

// The lines of the fenced block that follows `marker` in the top README.
std::vector<std::string> readme_block(const std::string &marker)
{
    std::vector<std::string> lines;
    std::string readme = slurp(std::string(ZV_SOURCE_DIR) + "/README.md");
    size_t at = readme.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "README.md has no " << marker;
        return lines;
    }
    std::istringstream rest(readme.substr(at));
    std::string line;
    std::getline(rest, line); // the marker
    std::getline(rest, line); // the opening fence
    while (std::getline(rest, line) && line.rfind("```", 0) != 0)
        lines.push_back(line);
    return lines;
}

// A divider whose lower resistor is R2, with an Optim or a Yield over its
// DC point; `definitions` go first.
std::string form_netlist(const std::string &definitions, bool optim)
{
    return definitions + "V_Source:v1 in 0 Vdc=1\nR:r1 in out R=1k\nR:r2 out 0 R=R2\nDC:dc1\n" +
           (optim ? "OptimGoal:G1 Expr=\"out\" SimInstanceName=\"dc1\" Min=0.6\n"
                    "Optim:O1 MaxIters=5 Seed=1 StatusLevel=0\n"
                  : "YieldSpec:S1 Expr=\"out\" SimInstanceName=\"dc1\" Min=0.5\n"
                    "Yield:Y1 NumIters=20 Seed=1 StatusLevel=0\n");
}

bool has_enabled(const std::string &line, const std::string &word)
{
    for (size_t at = line.find(word + "{"); at != std::string::npos; at = line.find(word + "{", at + 1))
        if (at < 2 || line.compare(at - 2, 2, "no") != 0)
            return true;
    return false;
}

// Each form line of a README block, after the definitions (lines without a
// range) before it: the controllers its enabled ranges call for.
struct FormRun {
    std::string line, netlist;
};

std::vector<FormRun> form_runs(const std::vector<std::string> &block)
{
    std::vector<FormRun> runs;
    std::string definitions;
    for (const std::string &line : block) {
        if (line.find("{") == std::string::npos) {
            definitions += line + "\n";
            continue;
        }
        const bool opt = has_enabled(line, "opt"), stat = has_enabled(line, "stat");
        if (opt || !stat)
            runs.push_back({line, form_netlist(definitions + line + "\n", true)});
        if (stat || !opt)
            runs.push_back({line, form_netlist(definitions + line + "\n", false)});
    }
    return runs;
}

// The forms the README lists as taken run to the end; those it lists as
// refused stop with an error before anything is simulated.
TEST(ReadmeForms, EveryListedFormRunsOrIsRefusedAsListed)
{
    const struct {
        const char *marker;
        bool taken;
    } blocks[] = {{"<!-- forms: taken -->", true}, {"<!-- forms: refused -->", false}};
    for (const auto &block : blocks) {
        std::vector<FormRun> runs = form_runs(readme_block(block.marker));
        EXPECT_GE(runs.size(), 4u) << block.marker;
        for (const FormRun &form : runs) {
            NetlistRun run;
            run_netlist_text(form.netlist, "-N -r out.raw", run);
            EXPECT_EQ(run.status, block.taken ? 0 : 1) << form.line << "\n" << run.out;
            EXPECT_EQ(run.out.find("Error detected") == std::string::npos, block.taken) << form.line << "\n" << run.out;
            EXPECT_EQ(run.out.find("Simulation finished.") != std::string::npos, block.taken)
                << form.line << "\n" << run.out;
        }
    }
}

// A python3 that has numpy, or empty.
std::string python_with_numpy()
{
    for (const char *candidate : {"python3", "/usr/bin/python3"})
        if (std::system((std::string(candidate) + " -c 'import numpy' > /dev/null 2>&1").c_str()) == 0)
            return candidate;
    return "";
}

TEST(ReadmeSnippet, PythonReadsTheRawfileAndTheOptionLineFile)
{
    const std::string python = python_with_numpy();
    if (python.empty())
        GTEST_SKIP() << "no python3 with numpy";
    std::vector<std::string> code = readme_block("<!-- snippet: python -->");
    ASSERT_FALSE(code.empty());
    // The example of the measured two-port, writing its option-line file too.
    std::string folder = make_scratch_dir("snippet_");
    ASSERT_FALSE(folder.empty());
    std::string netlist = slurp(kExamples + "/s2p_file.net");
    std::ofstream(folder + "/cascade.net") << netlist;
    std::ofstream script(folder + "/read_results.py");
    for (const std::string &line : code)
        script << line << "\n";
    script.close();
    NetlistRun run;
    run_netlist("cascade.net", "-N -r out.raw", run, folder, true,
                "mkdir -p data && cp '" + kExamples + "/data/series50.s2p' data/ && ");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_FALSE(run.file("cascade.s2p").empty()) << run.out;
    std::string command = "cd '" + run.directory + "' && " + python + " '" + folder +
                          "/read_results.py' out.raw cascade.s2p > python.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << run.file("python.txt");
    std::system(("rm -rf '" + folder + "'").c_str());
    // S21 = 0.4 at each of the three frequencies, from each file.
    std::string printed = run.file("python.txt");
    for (const char *line : {"rawfile 5e+08 Hz |S21| = 0.400000", "rawfile 7.5e+08 Hz |S21| = 0.400000",
                             "rawfile 2e+09 Hz |S21| = 0.400000", "optline 5e+08 Hz |S21| = 0.400000",
                             "optline 7.5e+08 Hz |S21| = 0.400000", "optline 2e+09 Hz |S21| = 0.400000"})
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

// The envelope example read by the same snippet: one plot per time point.
TEST(ReadmeSnippet, PythonReadsOnePlotPerEnvelopeTimePoint)
{
    const std::string python = python_with_numpy();
    if (python.empty())
        GTEST_SKIP() << "no python3 with numpy";
    std::vector<std::string> code = readme_block("<!-- snippet: python -->");
    NetlistRun run;
    run_example("envelope_am.net", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::ofstream module(run.directory + "/read_results.py");
    for (const std::string &line : code)
        module << line << "\n";
    module.close();
    std::ofstream(run.directory + "/envelope.py") << "from read_results import read_rawfile\n"
                                                     "plots = read_rawfile('out.raw')\n"
                                                     "print('plots', len(plots))\n"
                                                     "print('peak %.4f' % max(abs(p['1'][1]) for name, p in plots))\n";
    std::string command = "cd '" + run.directory + "' && " + python + " envelope.py > python.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << run.file("python.txt");
    std::string printed = run.file("python.txt");
    EXPECT_NE(printed.find("plots 201"), std::string::npos) << printed;
    // 0.8944 V at the modulation's peak of 1.5.
    EXPECT_NE(printed.find("peak 1.3416"), std::string::npos) << printed;
}

} // namespace
