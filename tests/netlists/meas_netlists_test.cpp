// Measurement equations of a netlist ("ksle gain = mag(vout/vin)") over the
// results of its analyses: each result is saved in the run's dataset as the
// variable ksle_<n>.<analysis>, read back here from the dataset file.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dataset_dump.h"
#include "netlist_run.h"

namespace {

// A point of a saved result at the frequency f holding one value: want, to 1e-9.
void expect_point(const dataset_dump::Point &point, double f, std::complex<double> want)
{
    EXPECT_DOUBLE_EQ(point.x, f);
    ASSERT_EQ(point.values.size(), 1u);
    EXPECT_NEAR(point.values[0].real(), want.real(), 1e-9);
    EXPECT_NEAR(point.values[0].imag(), want.imag(), 1e-9);
}

using namespace dataset_dump;

// A saved result of the RC low-pass (fc = 1 kHz) over its four points
// 500, 1000, 1500 and 2000 Hz: the dependent's name and its value as a
// function of H(f) = 1 / (1 + j f / fc).
struct RcSaved {
    const char *variable, *dependent;
    std::complex<double> (*expected)(std::complex<double> h);
    double fc = 1000; // the cut-off of the stage it reads
};

void expect_rc_lowpass_results(const std::string &dump, std::initializer_list<RcSaved> saved)
{
    for (const RcSaved &s : saved) {
        const double fc = s.fc;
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

// Over a sweep of 20,000 points the equations' results are built in a
// scratch dataset on disk rather than in memory: the saved values are those
// of the closed form H(f) = 1 / (1 + j f / fc) at every point, a running sum
// along the sweep sees the whole sweep in order, and the scratch file is gone
// once the run ends.
TEST(Measurements, EquationsOverALargeSweepAreBuiltOnDisk)
{
    const int n = 20000;
    std::string netlist = "Options:opt0 TopDesignName=\"big\"\n"
                          "V_Source:v1 vin 0 Vac=1\n"
                          "R:r1 vin vout R=1k\n"
                          "C:c1 vout 0 C=159.15494309189535n\n"
                          "SweepPlan:lin Start=1 Stop=" + std::to_string(n) + " Lin=" + std::to_string(n) + "\n"
                          "AC:ac1 SweepVar=\"freq\" SweepPlan=\"lin\"\n"
                          "ksle set(\"AnalysisName\", \"ac1\"); db = dB(vout/vin)\n"
                          "ksle h = vout/vin\n"
                          "ksle total = cum_sum(mag(vout))\n";
    std::string folder = make_scratch_dir("meas_large_");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/large.net") << netlist;
    NetlistRun run;
    run_netlist("large.net", "-N", run, folder, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Unable to resolve"), std::string::npos) << run.out;
    std::string dump = dump_dataset(run.directory + "/big.ds");
    std::vector<Point> db = points_of(dump, "ksle_0.ac1"), h = points_of(dump, "ksle_1.ac1"),
                       total = points_of(dump, "ksle_2.ac1");
    ASSERT_EQ(db.size(), (size_t)n);
    ASSERT_EQ(h.size(), (size_t)n);
    ASSERT_EQ(total.size(), (size_t)n);
    EXPECT_TRUE(names_dependent(dump, "ksle_2.ac1", "total"));
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        double f = 1.0 + k;
        std::complex<double> want = 1.0 / std::complex<double>(1.0, f / 1000.0);
        sum += std::abs(want);
        SCOPED_TRACE(f);
        ASSERT_EQ(h[k].values.size(), 1u);
        ASSERT_EQ(db[k].values.size(), 1u);
        ASSERT_EQ(total[k].values.size(), 1u);
        EXPECT_NEAR(h[k].x, f, 1e-9 * f);
        EXPECT_NEAR(h[k].values[0].real(), want.real(), 1e-9);
        EXPECT_NEAR(h[k].values[0].imag(), want.imag(), 1e-9);
        EXPECT_NEAR(db[k].values[0].real(), 20 * std::log10(std::abs(want)), 1e-9);
        EXPECT_NEAR(total[k].values[0].real(), sum, 1e-10 * sum);
    }
    // Nothing but the run's own files stays behind.
    for (const char *name : {"big.ds", "large.net", "quorix.raw", "out.txt"})
        EXPECT_EQ(std::remove((run.directory + "/" + name).c_str()), 0) << name;
    std::string left;
    if (DIR *listing = opendir(run.directory.c_str())) {
        while (struct dirent *entry = readdir(listing))
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                left += std::string(entry->d_name) + " ";
        closedir(listing);
    }
    EXPECT_EQ(left, "");
    std::system(("rm -rf '" + folder + "'").c_str());
}

// A sweep of R over 1k and 2k around 10,000 points each outgrows the point
// cache (16,384 points): the equations read the node voltages in place from
// the output dataset. The bound h and the unbound peak = max(|H|) over each
// run keep the values of H = 1 / (1 + j f / fc), fc = 1 kHz and 500 Hz, at
// every point, the peak at f = 1 Hz.
TEST(Measurements, EquationsOverALongSweptSweepReadTheDatasetInPlace)
{
    const int n = 10000;
    std::string netlist = "Options:opt0 TopDesignName=\"long\"\n"
                          "rs = 1k\n"
                          "V_Source:v1 vin 0 Vac=1\n"
                          "R:r1 vin vout R=rs\n"
                          "C:c1 vout 0 C=159.15494309189535n\n"
                          "SweepPlan:lin Start=1 Stop=" + std::to_string(n) + " Lin=" + std::to_string(n) + "\n"
                          "AC:ac1 SweepVar=\"freq\" SweepPlan=\"lin\"\n"
                          "SweepPlan:rp Start=1k Stop=2k Step=1k\n"
                          "ParamSweep:sw1 SweepVar=\"rs\" SweepPlan=\"rp\" SimInstanceName=\"ac1\"\n"
                          "ksle set(\"AnalysisName\", \"ac1\"); h = vout/vin\n"
                          "ksle peak = max(mag(vout/vin))\n";
    std::string folder = make_scratch_dir("meas_long_");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/long.net") << netlist;
    NetlistRun run;
    run_netlist("long.net", "-N", run, folder, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("Unable to resolve"), std::string::npos) << run.out;
    std::string dump = dump_dataset(run.directory + "/long.ds");
    std::vector<Point> h = points_of(dump, "ksle_0.sw1.ac1"), peak = points_of(dump, "ksle_1.sw1.ac1");
    ASSERT_EQ(h.size(), 2u * n);
    ASSERT_EQ(peak.size(), 2u);
    for (int run_index = 0; run_index < 2; ++run_index) {
        double fc = 1000.0 / (run_index + 1);
        SCOPED_TRACE(fc);
        for (int k = 0; k < n; ++k) {
            double f = 1.0 + k;
            std::complex<double> want = 1.0 / std::complex<double>(1.0, f / fc);
            const Point &p = h[(size_t)(run_index * n + k)];
            ASSERT_EQ(p.values.size(), 1u);
            EXPECT_NEAR(p.x, f, 1e-9 * f);
            EXPECT_NEAR(p.values[0].real(), want.real(), 1e-9);
            EXPECT_NEAR(p.values[0].imag(), want.imag(), 1e-9);
        }
        ASSERT_EQ(peak[(size_t)run_index].values.size(), 1u);
        EXPECT_NEAR(peak[(size_t)run_index].values[0].real(), 1 / std::sqrt(1 + 1 / (fc * fc)), 1e-12);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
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
        {"meas_subcircuit_unresolved.net", 0,
         {"Unable to resolve variable(s) or functions(s) in expression 'lost = m * nosuch' of instance x1\n"
          "        nosuch\n",
          "Unable to resolve variable(s) or functions(s) in expression 'lost = m * nosuch' of instance x2\n"
          "        nosuch\n"},
         {"        m\n"}, "subunres.ds", {"ksle_0.ac1", "ksle_1.ac1"}, {"ksle_2"}},
        {"meas_var_ambiguous.net", 0,
         {"Function var(), : \"vout\" is ambiguous ", "Function var(), : \"nosuch\" is not found ",
          "Expression evaluation failed `both = var(\"vout\")'."},
         {"failed `one"}, "varamb.ds", {"ksle_0.ac2", "ksle_1.ac2", "ksle_2.ac2"}, {"ksle_3"}},
        {"meas_subcircuit_no_analysis.net", 1,
         {"line 6.", "set(\"AnalysisName\", \"ac9\"): `ac9' names no analysis."}, {"AC ac1"}, nullptr, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        NetlistRun run;
        run_netlist(c.netlist, "-N", run, ZV_TEST_DATA_DIR, true);
        EXPECT_EQ(run.status, c.status) << run.out;
        // Each message is said once (a subcircuit's line once for all its instances).
        for (const std::string &text : c.present) {
            size_t at = run.out.find(text);
            EXPECT_NE(at, std::string::npos) << text << "\n" << run.out;
            if (at != std::string::npos) {
                EXPECT_EQ(run.out.find(text, at + 1), std::string::npos) << text << "\n" << run.out;
            }
        }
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
// (the running number starts again with each circuit, the subcircuit
// instances' words are defined afresh) and the same values as a run of its
// own.
TEST(Measurements, RunsInOneServerProcessMatchAFreshProcess)
{
    struct Case {
        const char *netlist, *dataset, *last;
    } const cases[] = {
        {"meas_rc_lowpass.net", "rc1.ds", "ksle_2.ac1"},
        {"meas_subcircuit.net", "sub1.ds", "ksle_4.ac1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        std::string netlist = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + c.netlist);
        NetlistRun fresh;
        run_netlist(c.netlist, "-N", fresh);
        ASSERT_EQ(fresh.status, 0) << fresh.out;
        std::string expected = saved_results(fresh.directory + "/" + c.dataset);
        ASSERT_NE(expected.find(c.last), std::string::npos) << expected;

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
            SCOPED_TRACE(k);
            expect_point(points[k], f, want);
        }
    }
    size_t at = dump.find("* Name = \"ksle_2.sw1.ac1\"");
    ASSERT_NE(at, std::string::npos) << dump;
    std::string section = dump.substr(at, dump.find("***** ZVvar info", at) - at);
    EXPECT_NE(section.find("\"h10\""), std::string::npos) << section;
    EXPECT_NE(section.find("(No independent variable): (0.5, -0.5)"), std::string::npos) << section;
}

// The words of the current dataset context read the run's dataset over the
// outer sweep: var("vout") = H, var inside an evaluated text vout/vin = H,
// and collect of both nodes over an outer String sweep "node" (vin = 1,
// then vout = H), each with H = 1/(1 + j f/fc) at rs = 1k (fc = 1 kHz) and
// rs = 2k (fc = 500 Hz).
TEST(Measurements, ContextWordsReadTheRunOverAnOuterSweep)
{
    NetlistRun run;
    run_netlist("meas_context_words.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("no dataset context"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
    std::string dump = dump_dataset(run.directory + "/ctxwords.ds");
    const double C = 159.15494309189535e-9, kPi = 3.141592653589793;
    auto transfer = [&](double rs, double f) { return 1.0 / std::complex<double>(1.0, f * 2 * kPi * rs * C); };
    struct Saved {
        const char *variable, *dependent;
        int labels; // points of the outer "node" sweep: 0 when it has none
    } const saved[] = {{"ksle_0.sw1.ac1", "vv", 0}, {"ksle_1.sw1.ac1", "hv", 0}, {"ksle_2.sw1.ac1", "cv", 2}};
    for (const Saved &s : saved) {
        SCOPED_TRACE(s.variable);
        EXPECT_TRUE(names_dependent(dump, s.variable, s.dependent)) << dump;
        EXPECT_TRUE(names_dependent(dump, s.variable, "rs")) << dump;
        if (s.labels) {
            EXPECT_TRUE(names_dependent(dump, s.variable, "node")) << dump;
        }
        std::vector<Point> points = points_of(dump, s.variable);
        ASSERT_EQ(points.size(), 8u * std::max(1, s.labels)) << dump;
        for (size_t k = 0; k < points.size(); ++k) {
            double rs = k % 8 < 4 ? 1000 : 2000, f = 500.0 * (double)(k % 4 + 1);
            bool input = s.labels && k < 8;
            std::complex<double> want = input ? 1.0 : transfer(rs, f);
            SCOPED_TRACE(k);
            expect_point(points[k], f, want);
        }
    }
}

// Two sweeps of one RC low-pass: sw1 takes rs = 1k, 2k around ac1 and sw2
// takes cs = C, 2C around ac2 (C = 1/(2 pi 1e6) F), so both nodes give
// H = 1/(1 + j f/fc) with fc = 1 kHz at their first point and 500 Hz at
// their second. h = vout/vin is saved at each node; pair takes rs from sw1
// and cs from sw2, so only the root resolves it, once: 2k * 2C; amb needs
// vout, which both nodes offer, and is reported as ambiguous with both.
TEST(Measurements, TopLevelNamesResolveAtEachNodeThenAtTheRoot)
{
    NetlistRun run;
    run_netlist("meas_root_names.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string dump = dump_dataset(run.directory + "/rootnames.ds");
    const double C = 159.15494309189535e-9, kPi = 3.141592653589793;
    struct Node {
        const char *variable, *outer;
    } const nodes[] = {{"ksle_0.sw1.ac1", "rs"}, {"ksle_1.sw2.ac2", "cs"}};
    for (const Node &node : nodes) {
        SCOPED_TRACE(node.variable);
        EXPECT_TRUE(names_dependent(dump, node.variable, "h")) << dump;
        EXPECT_TRUE(names_dependent(dump, node.variable, node.outer)) << dump;
        std::vector<Point> points = points_of(dump, node.variable);
        ASSERT_EQ(points.size(), 8u) << dump;
        for (int k = 0; k < 8; ++k) {
            double f = 500.0 * (k % 4 + 1), fc = 1 / (2 * kPi * 1000.0 * (k < 4 ? 1 : 2) * C);
            std::complex<double> want = 1.0 / std::complex<double>(1.0, f / fc);
            SCOPED_TRACE(k);
            expect_point(points[k], f, want);
        }
    }
    EXPECT_TRUE(names_dependent(dump, "ksle_2", "pair")) << dump;
    size_t at = dump.find("* Name = \"ksle_2\"");
    ASSERT_NE(at, std::string::npos) << dump;
    const std::string marker = "(No independent variable): ";
    size_t value = dump.find(marker, at);
    ASSERT_NE(value, std::string::npos) << dump;
    EXPECT_NEAR(std::stod(dump.substr(value + marker.size())), 2000.0 * 2 * C, 1e-15);
    EXPECT_EQ(dump.find("* Name = \"ksle_3"), std::string::npos) << dump;
    EXPECT_NE(run.out.find("Unable to resolve variable(s) or functions(s) in expression 'amb = vout + rs + cs'\n"
                           "        vout (ambiguous: found at sw1.ac1, sw2.ac2)\n"),
              std::string::npos)
        << run.out;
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

namespace {

// One stage instanced twice (x1 with fc = 1 kHz, x2 with fc = 2 kHz): each
// instance's equations read its own node m, so h = m = 1/(1 + j f/fc) with
// each instance's fc, saved with the instance path before the equation's
// name (x1.g, x2.g). The bound blocks are saved after ac1 in the order the
// instances were flattened, the unbound ones (the top level's too) at the
// end of the run.
TEST(Measurements, EachSubcircuitInstanceHasItsOwnResults)
{
    NetlistRun run;
    run_netlist("meas_subcircuit.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("not evaluated"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Unable to resolve"), std::string::npos) << run.out;
    auto magnitude = [](std::complex<double> h) { return std::complex<double>(std::abs(h)); };
    auto same = [](std::complex<double> h) { return h; };
    std::string dump = dump_dataset(run.directory + "/sub1.ds");
    expect_rc_lowpass_results(dump, {
                                        {"ksle_0.ac1", "x1.g", magnitude, 1000},
                                        {"ksle_1.ac1", "x2.g", magnitude, 2000},
                                        {"ksle_2.ac1", "x1.h", same, 1000},
                                        {"ksle_3.ac1", "x2.h", same, 2000},
                                        {"ksle_4.ac1", "top", [](std::complex<double>) {
                                             return std::complex<double>(1);
                                         }},
                                    });
}

// Two levels deep the paths chain: inner's equation inside x1.y1 reads
// x1.y1.m and is saved as x1.y1.hi; outer's y1.m inside x1 is the same
// node, saved as x1.ho; both H(f) = 1/(1 + j f/fc), fc = 1 kHz.
TEST(Measurements, NestedInstancesChainTheirPaths)
{
    NetlistRun run;
    run_netlist("meas_subcircuit_nested.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Unable to resolve"), std::string::npos) << run.out;
    auto same = [](std::complex<double> h) { return h; };
    expect_rc_lowpass_results(dump_dataset(run.directory + "/nest.ds"),
                              {{"ksle_0.ac1", "x1.y1.hi", same}, {"ksle_1.ac1", "x1.ho", same}});
}

// Each instance of the stage prints its own node m at 500 Hz from its
// equation, in the order the instances were flattened.
TEST(Measurements, EachSubcircuitInstancePrintsItsOwnValue)
{
    NetlistRun run;
    run_netlist("meas_subcircuit_print.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string dump = dump_dataset(run.directory + "/subprint.ds");
    EXPECT_TRUE(names_dependent(dump, "ksle_0.ac1", "x1.shown")) << dump;
    EXPECT_TRUE(names_dependent(dump, "ksle_1.ac1", "x2.shown")) << dump;
    // At 500 Hz: 1/(1 + 0.5j) = 0.8 - 0.4j for x1, 1/(1 + 0.25j) for x2.
    const std::complex<double> want[2] = {1.0 / std::complex<double>(1, 0.5), 1.0 / std::complex<double>(1, 0.25)};
    size_t at = 0;
    for (const std::complex<double> &w : want) {
        at = run.out.find("m at 500 Hz ", at);
        ASSERT_NE(at, std::string::npos) << run.out;
        double re = 0, im = 0;
        ASSERT_EQ(std::sscanf(run.out.c_str() + at, "m at 500 Hz %lf %lf", &re, &im), 2) << run.out;
        EXPECT_NEAR(re, w.real(), 1e-12);
        EXPECT_NEAR(im, w.imag(), 1e-12);
        ++at;
    }
}

} // namespace

namespace {

// collect over what ac1 wrote: vin and vout gathered over an outer String
// sweep "residual" (vin first, as the dataset lists them), each over the four
// frequencies: 1, then H(f) = 1/(1 + j f/fc) with fc = 1 kHz. With the index
// "out" and the residual name "node" only vout is gathered; a specification
// that matches nothing or does not compile gives no value, and its
// equation's evaluation fails.
TEST(Measurements, CollectGathersMatchingDependentsOverAnOuterSweep)
{
    NetlistRun run;
    run_netlist("meas_collect.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("not available"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("collect: no dependent of the dataset matches `^nosuch'."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("collect: `(v' is not a regular expression."), std::string::npos) << run.out;
    std::string dump = dump_dataset(run.directory + "/collect.ds");
    struct Saved {
        const char *variable, *dependent, *sweep;
        std::vector<const char *> labels;
    } const saved[] = {
        {"ksle_0.ac1", "both", "residual", {"vin", "vout"}},
        {"ksle_1.ac1", "only", "node", {"vout"}},
    };
    for (const Saved &s : saved) {
        SCOPED_TRACE(s.variable);
        EXPECT_TRUE(names_dependent(dump, s.variable, s.dependent)) << dump;
        EXPECT_TRUE(names_dependent(dump, s.variable, s.sweep)) << dump;
        std::vector<Point> points = points_of(dump, s.variable);
        ASSERT_EQ(points.size(), 4 * s.labels.size()) << dump;
        for (size_t k = 0; k < points.size(); ++k) {
            double f = 500.0 * (double)(k % 4 + 1);
            bool out = std::string(s.labels[k / 4]) == "vout";
            std::complex<double> want = out ? 1.0 / std::complex<double>(1.0, f / 1000) : 1.0;
            SCOPED_TRACE(k);
            expect_point(points[k], f, want);
        }
        size_t at = dump.find("* Name = \"" + std::string(s.variable) + "\"");
        std::string section = dump.substr(at, dump.find("***** ZVvar info", at + 1) - at);
        size_t previous = 0;
        for (const char *label : s.labels) {
            size_t found = section.find(std::string("\"") + label + "\"", previous);
            EXPECT_NE(found, std::string::npos) << label << "\n" << section;
            previous = found == std::string::npos ? previous : found;
        }
    }
    EXPECT_NE(run.out.find("Expression evaluation failed `none = collect(\"^nosuch\")'."), std::string::npos)
        << run.out;
}

// Names matched through the dataset name resolver. Two instances of one RC
// stage (fc 1 kHz and 2 kHz) write x1.m and x2.m into ac1.AC: AC.x1.m is the
// dotted name cut from the left, ac1.AC.x2.m the whole name and hm an alias
// of x2.m from the alias file; each against 1/(1 + j f/fc) of its stage. The
// bare m is a short name of both nodes and stays unresolved, reported as
// ambiguous. Without an alias file, hm is unresolved and nothing is said
// about the missing alias file.
TEST(Measurements, NamesCutFromTheLeftAndAliasesResolveThroughTheResolver)
{
    const std::string aliases =
        std::string("EXPR_ALIAS_FILE=meas_aliases.txt EXPR_ALIAS_FILE_SEARCHPATH='") + ZV_TEST_DATA_DIR + "'";
    NetlistRun run;
    run_netlist("meas_resolver_names.net", "-N", run, ZV_TEST_DATA_DIR, false, aliases);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto same = [](std::complex<double> h) { return h; };
    expect_rc_lowpass_results(dump_dataset(run.directory + "/resnames.ds"),
                              {{"ksle_0.ac1", "cut", same, 1000},
                               {"ksle_1.ac1", "whole", same, 2000},
                               {"ksle_2.ac1", "aliased", same, 2000}});
    EXPECT_NE(run.out.find("Unable to resolve variable(s) or functions(s) in expression 'bare = m / vin'\n"
                           "        m (ambiguous: names several results of ac1)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("'aliased"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("Alias error"), std::string::npos) << run.err;

    NetlistRun plain;
    run_netlist("meas_resolver_names.net", "-N", plain, ZV_TEST_DATA_DIR, false,
                "env -u EXPR_ALIAS_FILE -u EXPR_ALIAS_FILE_SEARCHPATH");
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("Unable to resolve variable(s) or functions(s) in expression 'aliased = hm / vin'\n"
                             "        hm\n"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.err.find("alias file not specified"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.out.find("alias file not specified"), std::string::npos) << plain.out;
}

} // namespace
