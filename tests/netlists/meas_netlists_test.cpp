// Measurement equations of a netlist ("ksle gain = mag(vout/vin)") over the
// results of its analyses: each result is saved in the run's dataset as the
// variable ksle_<n>.<analysis>, read back here from the dataset file.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <initializer_list>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dataset_dump.h"
#include "netlist_run.h"

namespace {

using namespace dataset_dump;

// A saved result of the RC low-pass (fc = 1 kHz) over its four points
// 500, 1000, 1500 and 2000 Hz: the dependent's name and its value as a
// function of H(f) = 1 / (1 + j f / fc).
struct RcSaved {
    const char *variable, *dependent;
    std::complex<double> (*expected)(std::complex<double> h);
};

void expect_rc_lowpass_results(const std::string &dump, std::initializer_list<RcSaved> saved)
{
    const double fc = 1000;
    for (const RcSaved &s : saved) {
        SCOPED_TRACE(s.variable);
        EXPECT_TRUE(names_dependent(dump, s.variable, s.dependent)) << dump;
        std::vector<Point> points = points_of(dump, s.variable);
        ASSERT_EQ(points.size(), 4u) << dump;
        for (int k = 0; k < 4; ++k) {
            double f = 500.0 * (k + 1);
            EXPECT_DOUBLE_EQ(points[k].x, f);
            std::complex<double> want = s.expected(1.0 / std::complex<double>(1.0, f / fc));
            ASSERT_EQ(points[k].values.size(), 1u);
            EXPECT_NEAR(points[k].values[0].real(), want.real(), 1e-9) << f;
            EXPECT_NEAR(points[k].values[0].imag(), want.imag(), 1e-9) << f;
        }
    }
}

// H(f) = 1 / (1 + j f / fc) with fc = 1 kHz at the sweep's four points. The
// block bound to ac1 by set() is saved right after the analysis (number 0),
// the top-level equations at the end of the run in the order written.
TEST(Measurements, RcLowPassEquationsAreSavedInTheDataset)
{
    NetlistRun run;
    run_netlist("meas_rc_lowpass.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Unable to resolve"), std::string::npos) << run.out;
    expect_rc_lowpass_results(dump_dataset(run.directory + "/rc1.ds"),
                              {
                                  {"ksle_0.ac1", "db",
                                   [](std::complex<double> h) {
                                       return std::complex<double>(20 * std::log10(std::abs(h)));
                                   }},
                                  {"ksle_1.ac1", "gain",
                                   [](std::complex<double> h) { return std::complex<double>(std::abs(h)); }},
                                  {"ksle_2.ac1", "h", [](std::complex<double> h) { return h; }},
                              });
}

} // namespace

namespace {

// The messages of equations that cannot be loaded, resolved, evaluated or
// saved, with the exit status of the run and the saved variables.
TEST(Measurements, MessagesExitStatusAndWhatIsSaved)
{
    struct Case {
        const char *netlist;
        int status;
        std::vector<std::string> present, absent;
        const char *dataset;                 // null: no dataset
        std::vector<std::string> saved, unsaved; // variable names in it
    } const cases[] = {
        {"meas_messages.net", 0,
         {"Expression evaluation failed `bad = vout[7]'.",
          "Unable to resolve variable(s) or functions(s) in expression 'lost = nosuch + vout * other'\n"
          "        nosuch\n        other\n",
          "set(\"ExpressionName\", \"bad\") binds nothing"},
         {"        vout\n"}, "meas1.ds", {"ksle_0.ac1"}, {"ksle_1"}},
        {"meas_redefinition.net", 1, {"line 9.", "Redefinition of `rl'"}, {"AC ac1"}, nullptr, {}, {}},
        {"meas_no_dataset.net", 1,
         {"Unable to save measurement expression results. Must use 'TopDesignName' on the options card"},
         {"Unable to resolve"}, nullptr, {}, {}},
        {"meas_set_no_analysis.net", 1, {"line 8.", "set(\"AnalysisName\", \"ac9\"): `ac9' names no analysis."},
         {"AC ac1"}, nullptr, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        NetlistRun run;
        run_netlist(c.netlist, "-N", run, ZV_TEST_DATA_DIR, true);
        EXPECT_EQ(run.status, c.status) << run.out;
        for (const std::string &text : c.present)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        for (const std::string &text : c.absent)
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        if (!c.dataset)
            continue;
        std::string dump = dump_dataset(run.directory + "/" + c.dataset);
        for (const std::string &name : c.saved)
            EXPECT_NE(dump.find("* Name = \"" + name + "\""), std::string::npos) << name << "\n" << dump;
        for (const std::string &name : c.unsaved)
            EXPECT_EQ(dump.find("* Name = \"" + name), std::string::npos) << name << "\n" << dump;
    }
}

} // namespace

#include "../genserver/server_process.h"

namespace {

// One netlist run step by step in a server process, into a dataset.
void run_in_server(Server &server, const std::string &netlist, const std::string &dataset)
{
    auto done = [&](const std::string &text) {
        server.send("zoz", "CMD", text);
        EXPECT_EQ(server.next().category, "ACK") << text;
        Packet reply = server.next();
        EXPECT_EQ(reply.category, "DONE") << text << ": " << reply.payload << server.error_text();
    };
    done("LoadNetlist " + netlist);
    for (const char *step :
         {"InitializeGlobals", "InitializeCircuit", "ParseCircuit", "FlattenCircuit", "FinishCircuitInit"})
        done(step);
    done("AnalyzeCircuit DATASET " + dataset);
}

// The dump of a dataset without the lines that name where it is stored.
std::string saved_results(const std::string &path)
{
    std::string dump = dump_dataset(path), kept;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("ksle_") != std::string::npos || line.find(": ") != std::string::npos)
            kept += line + "\n";
    return kept;
}

// Two runs of the same netlist in one server process save the same names
// (the running number starts again with each circuit) and the same values
// as a run of its own.
TEST(Measurements, RunsInOneServerProcessMatchAFreshProcess)
{
    std::string netlist = slurp(std::string(ZV_TEST_DATA_DIR) + "/meas_rc_lowpass.net");
    NetlistRun fresh;
    run_netlist("meas_rc_lowpass.net", "-N", fresh);
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    std::string expected = saved_results(fresh.directory + "/rc1.ds");
    ASSERT_NE(expected.find("ksle_2.ac1"), std::string::npos) << expected;

    std::string folder = make_scratch_dir("meas_server_");
    {
        Server server({"-G"}, folder);
        server.next(); // the ready packet
        run_in_server(server, netlist, folder + "/first.ds");
        run_in_server(server, netlist, folder + "/second.ds");
    }
    EXPECT_EQ(saved_results(folder + "/first.ds"), expected);
    EXPECT_EQ(saved_results(folder + "/second.ds"), expected);
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace

namespace {

// Inside a ParamSweep the saved results keep both sweeps (rs outermost) and
// take the path of the analysis (sw1.ac1); an index gives the outer sweep
// first: h10 = H at rs = 2k, f = 500 Hz = 1 / (1 + j).
TEST(Measurements, ParamSweepAroundTheAnalysis)
{
    NetlistRun run;
    run_netlist("meas_param_sweep.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string dump = dump_dataset(run.directory + "/psweep.ds");
    const double C = 159.15494309189535e-9, kPi = 3.141592653589793;
    for (const char *variable : {"ksle_0.sw1.ac1", "ksle_1.sw1.ac1"}) {
        SCOPED_TRACE(variable);
        bool gain = std::string(variable) == "ksle_1.sw1.ac1";
        EXPECT_TRUE(names_dependent(dump, variable, gain ? "gain" : "h")) << dump;
        EXPECT_TRUE(names_dependent(dump, variable, "rs")) << dump;
        std::vector<Point> points = points_of(dump, variable);
        ASSERT_EQ(points.size(), 8u) << dump;
        for (int k = 0; k < 8; ++k) {
            double rs = k < 4 ? 1000 : 2000, f = 500.0 * (k % 4 + 1), fc = 1 / (2 * kPi * rs * C);
            std::complex<double> h = 1.0 / std::complex<double>(1.0, f / fc);
            std::complex<double> want = gain ? std::complex<double>(std::abs(h)) : h;
            EXPECT_DOUBLE_EQ(points[k].x, f);
            ASSERT_EQ(points[k].values.size(), 1u);
            EXPECT_NEAR(points[k].values[0].real(), want.real(), 1e-9) << rs << " " << f;
            EXPECT_NEAR(points[k].values[0].imag(), want.imag(), 1e-9) << rs << " " << f;
        }
    }
    size_t at = dump.find("* Name = \"ksle_2.sw1.ac1\"");
    ASSERT_NE(at, std::string::npos) << dump;
    std::string section = dump.substr(at, dump.find("***** ZVvar info", at) - at);
    EXPECT_NE(section.find("\"h10\""), std::string::npos) << section;
    EXPECT_NE(section.find("(No independent variable): (0.5, -0.5)"), std::string::npos) << section;
}

// Harmonic balance saves under <name>.HB: |vout| = 1 / sqrt(1 + 4) at the
// first harmonic, 0 at the others.
TEST(Measurements, HarmonicBalanceSavesUnderItsHbNode)
{
    NetlistRun run;
    run_netlist("meas_hb.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string dump = dump_dataset(run.directory + "/hbmeas.ds");
    std::vector<Point> points = points_of(dump, "ksle_0.hb1.HB");
    ASSERT_EQ(points.size(), 4u) << dump;
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(points[k].x, k * 318.30988618379064, 1e-6);
        ASSERT_EQ(points[k].values.size(), 1u);
        EXPECT_NEAR(points[k].values[0].real(), k == 1 ? 1 / std::sqrt(5.0) : 0.0, 1e-9) << k;
    }
}

} // namespace

namespace {

// Over an S-parameter sweep: the determinant 1/9 - 4/9 = -1/3 (bound by
// set(), saved first), dB(S21) = 20 log10(2/3) and S(1,1) = 1/3.
TEST(Measurements, SParameterEquations)
{
    NetlistRun run;
    run_netlist("meas_sparam.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Unable to resolve"), std::string::npos) << run.out;
    std::string dump = dump_dataset(run.directory + "/spmeas.ds");
    struct Saved {
        const char *variable, *dependent;
        std::complex<double> value;
    } const saved[] = {
        {"ksle_0.sp1", "d", -1.0 / 3},
        {"ksle_1.sp1", "Meas1", 20 * std::log10(2.0 / 3)},
        {"ksle_2.sp1", "s11", 1.0 / 3},
    };
    for (const Saved &s : saved) {
        SCOPED_TRACE(s.variable);
        EXPECT_TRUE(names_dependent(dump, s.variable, s.dependent)) << dump;
        std::vector<Point> points = points_of(dump, s.variable);
        ASSERT_EQ(points.size(), 2u) << dump;
        for (const Point &p : points) {
            ASSERT_EQ(p.values.size(), 1u);
            EXPECT_NEAR(p.values[0].real(), s.value.real(), 1e-12) << p.x;
            EXPECT_NEAR(p.values[0].imag(), 0.0, 1e-12) << p.x;
        }
    }
}

} // namespace

namespace {

// The engine words reach what ac1 wrote in the dataset: evaluate("mag(vout/
// vin)") gives |H(f)| = 1/sqrt(1 + (f/fc)^2), var("vout") gives H(f) itself
// (vin = 1) and evaluate with the vocabulary "KSL" gives 2 H(f), at the four
// points of the sweep (fc = 1 kHz).
TEST(Measurements, EngineWordsReadTheResultsInTheDataset)
{
    NetlistRun run;
    run_netlist("meas_engine_words.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("not available"), std::string::npos) << run.out;
    expect_rc_lowpass_results(
        dump_dataset(run.directory + "/words.ds"),
        {
            {"ksle_0.ac1", "ev", [](std::complex<double> h) { return std::complex<double>(std::abs(h)); }},
            {"ksle_1.ac1", "vv", [](std::complex<double> h) { return h; }},
            {"ksle_2.ac1", "ph", [](std::complex<double> h) { return 2.0 * h; }},
        });
}

} // namespace
