// How a transient names its solution for measurement expressions: the run
// registers its names callback while its output is open, only when it is the
// circuit's own analysis, and drops it with the output; the callback names
// the node voltages and branch currents as the plot does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "devices/device_support.h"
#include "newoutput/newoutput.h"
#include "output/output.h"
#include "utils/utils.h"
#include "tran_cluster.h"

namespace {

constexpr const char *kNetlist = "V_Source:vin src 0 V_Tran=1\n"
                                 "R:r1 src out R=1000\n"
                                 "C:c1 out 0 C=1e-9\n"
                                 "Tran:t1 StopTime=2e-6 MaxTimeStep=0.1e-6\n";

// What the expression layer found when it asked the present head for names
// in the middle of a run: asked from the check every long loop makes.
int names_defined_during_run = 0;

time_t asking_clock()
{
    sweep *head = out_sweep_head();
    if (head && head->current_sweep_name && ksle_define_solution_names(nullptr))
        ++names_defined_during_run;
    return sim_check_last_time;
}

std::string slot_name(const sweep *head, int slot, int index)
{
    if (!head || slot >= head->slot_count)
        return "";
    const out_solution_descriptor &d = head->slots[slot];
    for (int k = 0; k < d.count; ++k)
        if (d.indices && d.indices[k] == index)
            return d.names[k] ? d.names[k] : "";
    return "";
}

// Runs the cluster's transient with an output open, the check asking for
// names at every call; how often a registered callback answered.
int run_asking_for_names(Cluster &cluster, const std::string &raw)
{
    int handle = out_open_data(nullptr, raw.c_str(), "names.net", 1, 15, 0);
    EXPECT_GE(handle, 0);
    out_select_handle(handle);
    names_defined_during_run = 0;
    time_t (*saved_clock)() = sim_check_clock;
    unsigned saved_calls = sim_check_skip_calls;
    sim_check_clock = asking_clock;
    sim_check_skip_calls = 1;
    lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 1);
    sim_check_clock = saved_clock;
    sim_check_skip_calls = saved_calls;
    EXPECT_LT(gCircuit->ErrorLevel, 4);
    // The output is closed with the run: nothing is left registered.
    EXPECT_EQ(ksle_define_solution_names(nullptr), 0);
    out_close_all_data(15);
    std::remove(raw.c_str());
    return names_defined_during_run;
}

TEST(TranOutputNames, RegisteredOnlyWhileTheCircuitsOwnTransientWrites)
{
    const std::string raw = "tran_names_" + std::to_string(getpid()) + ".raw";
    Cluster cluster;
    ASSERT_TRUE(cluster.read(kNetlist));
    gCircuit->CurrentAnalysis = cluster.analysis;
    EXPECT_GT(run_asking_for_names(cluster, raw), 0);
    // Run as a nested analysis of another one, it registers nothing.
    gCircuit->CurrentAnalysis = nullptr;
    EXPECT_EQ(run_asking_for_names(cluster, raw), 0);
    reinit_newoutput();
}

// The callback on a head of its own: slot 0 the node voltages at unknown
// number - 1, slot 1 the source's branch current at branch number - 1.
TEST(TranOutputNames, CallbackNamesNodesAndBranchesAsThePlotDoes)
{
    const std::string raw = "tran_names_cb_" + std::to_string(getpid()) + ".raw";
    Cluster cluster;
    ASSERT_TRUE(cluster.read(kNetlist));
    DeviceDescriptor *kind = nullptr;
    InstKnot *capacitor = devices::find_instance_in_scope("", "c1", &kind);
    InstKnot *resistor = devices::find_instance_in_scope("", "r1", &kind);
    ASSERT_NE(capacitor, nullptr);
    ASSERT_NE(resistor, nullptr);
    const int out = capacitor->nodes[0], src = resistor->nodes[0];
    ASSERT_GT(out, 0);
    ASSERT_GT(src, 0);
    ASSERT_EQ(gCircuit->NumUnknowns, gCircuit->NumNodes + 1);

    int handle = out_open_data(nullptr, raw.c_str(), "names.net", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    out_sweep *s = out_open_sweep_named(nullptr, "names", "time", nullptr, 1);
    ASSERT_NE(s, nullptr);
    sweep *head = out_sweep_head();
    ASSERT_EQ(ksle_define_solution(nullptr, tran_output_names_callback, cluster.tran), 1);
    ASSERT_EQ(ksle_define_solution_names(head), 1);
    EXPECT_EQ(slot_name(head, 0, out - 1), "out");
    EXPECT_EQ(slot_name(head, 0, src - 1), "src");
    ASSERT_GT(head->slot_count, 1);
    EXPECT_EQ(head->slots[1].count, 1);
    EXPECT_NE(slot_name(head, 1, 0).find("vin"), std::string::npos) << slot_name(head, 1, 0);
    // No callback, or no open head, registers nothing.
    EXPECT_EQ(ksle_define_solution(nullptr, nullptr, cluster.tran), 0);
    ksle_forget_solution(nullptr);
    EXPECT_EQ(ksle_define_solution_names(head), 0);
    out_close_sweep(s, nullptr);
    out_close_all_data(15);
    EXPECT_EQ(ksle_define_solution(nullptr, tran_output_names_callback, cluster.tran), 0);
    std::remove(raw.c_str());
    reinit_newoutput();
}

} // namespace
