// Whole runs whose rawfiles and datasets are checked for what they name: the
// internal nodes of the device kinds, the mixing index of a one-tone
// harmonic-balance plot, and the plots a harmonic-balance run writes when
// it is told not to save its solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "netlist_run.h"
#include "plot_columns.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

double real_at(const TextPlot &plot, const std::string &name) { return plot.points[0][column(plot, name)].real(); }

} // namespace

// With OutputInternalNodes=yes every internal node is written under its
// device's name and its own, never as a generic column. Each value is the
// one its series resistance gives, from the currents the netlist nodes and
// sources show: V(d1.a) = V(2) - Rs (V(1) - V(2)) / R1 for the diode; for the
// MOSFET with no DC gate current V(m1.g) = V(g), and its drain current
// (5 - V(d)) / 1 k drops Rd and Rs; the BSIM3's drain current (minus the
// current of vd2) drops Rsh Nrd = Rsh Nrs = 10 Ohm; the JFET's V(s) / 100;
// the BJT's emitter carries Ic + Ib = V(ee) / 1 k through Re, which its
// collector and base currents through Rc and Rb must add up to.
TEST(OutputNamesNetlists, InternalNodesAreWrittenUnderTheirNames)
{
    NetlistRun run;
    run_netlist("dc_internal_node_names.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const TextPlot &plot = plots[0];
    ASSERT_EQ(plot.points.size(), 1u);
    for (const std::string &name : plot.names)
        EXPECT_EQ(name.find("generic"), std::string::npos) << name;
    for (const char *name : {"d1.a", "m1.d", "m1.s", "m1.g", "m2.d", "m2.s", "m2.q", "q1.c", "q1.b", "q1.e", "j1.d",
                             "j1.s"})
        ASSERT_NE(std::find(plot.names.begin(), plot.names.end(), name), plot.names.end()) << name;

    auto v = [&](const char *name) { return real_at(plot, name); };
    const double tolerance = 1e-9;
    double diode = (v("1") - v("2")) / 100.0;
    EXPECT_GT(diode, 1e-4);
    EXPECT_NEAR(v("d1.a"), v("2") - 10.0 * diode, tolerance);

    double drain = (5.0 - v("d")) / 1000.0;
    EXPECT_GT(drain, 1e-5);
    EXPECT_NEAR(v("m1.g"), v("g"), tolerance);
    EXPECT_NEAR(v("m1.d"), v("d") - 50.0 * drain, tolerance);
    EXPECT_NEAR(v("m1.s"), 20.0 * drain, tolerance);

    double drain2 = -v("vd2.i");
    EXPECT_GT(drain2, 1e-6);
    EXPECT_NEAR(v("m2.d"), 3.0 - 10.0 * drain2, tolerance);
    EXPECT_NEAR(v("m2.s"), 10.0 * drain2, tolerance);

    double jfet = v("s") / 100.0;
    EXPECT_GT(jfet, 1e-4);
    EXPECT_NEAR(v("j1.d"), 5.0 - 50.0 * jfet, tolerance);
    EXPECT_NEAR(v("j1.s"), v("s") + 20.0 * jfet, tolerance);

    double emitter = v("ee") / 1000.0;
    EXPECT_GT(emitter, 1e-4);
    EXPECT_NEAR(v("q1.e"), v("ee") + 1.0 * emitter, tolerance);
    double collector = (5.0 - v("q1.c")) / 10.0, base = (2.0 - v("q1.b")) / 100.0;
    EXPECT_GT(base, 0.0);
    EXPECT_NEAR(collector + base, emitter, 1e-9);
}

// A one-tone plot carries mix_1, the harmonic index of each point, as a
// plot of several tones carries one per tone; the dataset holds it as
// Mix[1], beside the RC low-pass's node 2 at V2 = 1 / (1 + j w R C) with
// w R C = 2 at the fundamental.
TEST(OutputNamesNetlists, OneToneSpectraCarryTheirHarmonicIndex)
{
    NetlistRun run;
    run_netlist("hb_one_tone_dataset.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    auto points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "1", "2", "v1.i"}));
    ASSERT_EQ(points.size(), 4u);
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_NEAR(points[k][0].real(), 2000.0 * (double)k / kTwoPi, 1e-9) << k;
        EXPECT_EQ(points[k][1], (double)k) << k;
    }

    std::string file = run.directory + "/hbone.ds";
    ZVvmLocalParams store{};
    store.path = file.c_str();
    store.block_size = 512;
    store.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_FILE, &store));
    ASSERT_NE(manager, nullptr) << file << "\n" << run.out;
    int status = 0;
    ZVvar *variable = ZVvar_new("hb1.HB", manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &status);
    ASSERT_NE(variable, nullptr) << status;
    ZVvariableList *dependents = variable->control->dependents;
    std::vector<std::string> dataset_names;
    for (int k = 0; k < dependents->count; ++k)
        dataset_names.push_back(dependents->descriptions[k]->name);
    ASSERT_EQ(dataset_names, (std::vector<std::string>{"Mix[1]", "1", "2", "v1.i"}));
    EXPECT_EQ(dependents->descriptions[0]->type, ZV_INTEGER);
    ZVdataNode *top = variable->top_node;
    ASSERT_EQ(ZVdataNode_point_count(top), 4);
    const std::complex<double> v2 = 1.0 / std::complex<double>(1.0, 2.0);
    for (int k = 0; k < 4; ++k) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(top, k);
        ASSERT_NE(cells, nullptr) << k;
        ASSERT_TRUE(cells[0].assigned) << k;
        EXPECT_EQ(cells[0].value.integer, k);
        std::complex<double> node2(cells[2].value.complex_value[0], cells[2].value.complex_value[1]);
        EXPECT_NEAR(std::abs(node2 - (k == 1 ? v2 : 0.0)), 0.0, 1e-12) << k;
    }
    ZVvar_delete(variable);
    ZVdataManager_delete(manager);
}

// SaveResults=no keeps the node voltages and branch currents out of the
// plot; the output variable twice = 2 freq is still written at every
// frequency, 0, w / 2 pi and 2 w / 2 pi with w = 2000 rad/s.
TEST(OutputNamesNetlists, SaveResultsNoWritesNoSolution)
{
    NetlistRun run;
    run_netlist("hb_save_results_no.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    ASSERT_EQ(plots[0].names, (std::vector<std::string>{"freq", "mix_1", "twice"}));
    ASSERT_EQ(plots[0].points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        double f = 2000.0 * (double)k / kTwoPi;
        EXPECT_NEAR(plots[0].points[k][0].real(), f, 1e-9) << k;
        EXPECT_NEAR(std::abs(plots[0].points[k][2] - 2.0 * f), 0.0, 1e-9) << k;
    }
}
