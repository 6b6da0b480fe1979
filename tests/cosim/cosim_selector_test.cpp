// The output selector between a cluster node and a data-flow block's input,
// its frequency choice for envelope outputs, and the co-simulation block
// found under either letter-case form of its maker's name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cosim/out_selector.h"
#include "devices/device_support.h"
#include "sym/sym.h"
#include "cosim_circuit.h"
#include "../netlists/netlist_run.h"

namespace {

// An RC low-pass (tau = 1 us) whose output reaches the sink through a
// selector: the output is read on the circuit side, at the capacitor, and
// the node between the selector and the sink is no node of the cluster.
// The drive rises from 0 to 1 V over the first nanosecond and holds; over a
// step where it runs a + b s from v0 the capacitor gives
// a + b s - b tau + (v0 - a + b tau) e^(-s/tau).
TEST(CosimSelector, TransientOutputIsReadOnTheCircuitSideOfTheSelector)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, "TSDF_Source:drive in\n"
                                           "R:r1 in out R=1000\n"
                                           "C:c1 out 0 C=1e-9\n"
                                           "OutSelector:os1 out o2\n"
                                           "TSDF_Sink:probe o2\n"
                                           "Tran:t1 StopTime=10e-6 MaxTimeStep=1e-9\n"
                                           "ZV_Dataflow:df1\n");
    ASSERT_NE(cluster, nullptr);
    ASSERT_EQ(cluster->outputs.size(), 1u);
    EXPECT_STREQ(cluster->outputs[0].instance->path, "c1");
    EXPECT_STREQ(cluster->outputs[0].selector->path, "os1");
    EXPECT_STREQ(cluster->outputs[0].interface->path, "probe");
    // The framework's input node and the capacitor's: two nodes.
    EXPECT_EQ(cluster->base.Data->NumNodes, 2);
    const double tau = 1e-6;
    const double times[] = {0.0, 1e-9, 0.5e-6, 1e-6, 2.5e-6};
    const double drive[] = {0.0, 1.0, 1.0, 1.0, 1.0};
    double v = 0.0;
    for (size_t k = 0; k < 5; ++k) {
        if (k > 0) {
            const double s = times[k] - times[k - 1], a = drive[k - 1], b = (drive[k] - a) / s;
            v = a + b * s - b * tau + (v - a + b * tau) * std::exp(-s / tau);
        }
        ASSERT_TRUE(ptorr_write_inputs(cluster, &drive[k], 1));
        ASSERT_EQ(cosim_analyze(cluster, times[k]), 1) << "at " << times[k];
        double out = NAN;
        ASSERT_TRUE(ptorr_read_outputs(cluster, &out, 1));
        EXPECT_NEAR(out, v, 1e-3) << "at " << times[k];
    }
    cosim_end(cluster);
}

// A selector the environment places for an envelope output ("_OSS1") that
// meets no data-flow input is reported and ignored as an open.
TEST(CosimSelector, EnvelopeSelectorMeetingNoBlockInputIsReportedMisplaced)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in out R=1000\n"
                     "C:c1 out 0 C=1e-9\n"
                     "OutSelector:_OSS1 out x\n"
                     "R:rx x 0 R=50\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("    Carrier frequency selector component (EnvOutSelector) `_OSS1' is misplaced.\n"
                           "    It is effectively being ignored as an open circuit.\n"),
              std::string::npos)
        << run.out;
}

// The frequency an output carries: the first entry of the list within
// FreqRelTol of OutFreq; none gives the fundamental with a warning; a change
// of a parameter makes the choice again.
TEST(CosimSelector, OutFreqPicksItsFrequencyWithinTheTolerance)
{
    CosimCircuit c;
    ASSERT_TRUE(c.read("V_Source:v1 a 0 Vdc=1\n"
                       "R:r1 a b R=50\n"
                       "OutSelector:os1 b 0 OutFreq=1.5e9\n"
                       "OutSelector:os2 b 0\n"
                       "DC:dc1\n"));
    InstKnot *os1 = devices::find_instance_in_scope("os1", "os1", nullptr);
    InstKnot *os2 = devices::find_instance_in_scope("os2", "os2", nullptr);
    ASSERT_NE(os1, nullptr);
    ASSERT_NE(os2, nullptr);
    EXPECT_NEAR(out_selector_data(os1)->rel_tol, 1e-4, 0);
    EXPECT_EQ(out_selector_data(os1)->index, -1);
    const double list[] = {0, 1e9, 1.5e9};
    EXPECT_EQ(select_output_frequency(os1, list, 3, "b"), 2);
    // No OutFreq: the output is the composite of every frequency.
    EXPECT_EQ(select_output_frequency(os2, list, 3, "b"), -1);

    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = 1.7e9;
    ASSERT_EQ(oid_modify(os1, 0, &value), 0);
    EXPECT_EQ(out_selector_data(os1)->index, -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_output_frequency(os1, list, 3, "b"), 1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("    Specified frequency (OutFreq) 1.7e+09 Hz of EnvOutSelector `os1'\n"
                        "    was not found (within 0.01%) in circuit envelope output spectrum.\n"
                        "    Using fundamental 1e+09 Hz at node `b'"),
              std::string::npos)
        << said;
    // 1.50001e9 is within 1e-4 of 1.5e9; a tolerance of 1e-6 is not.
    value.value.r = 1.50001e9;
    ASSERT_EQ(oid_modify(os1, 0, &value), 0);
    EXPECT_EQ(select_output_frequency(os1, list, 3, "b"), 2);
    value.value.r = 1e-6;
    ASSERT_EQ(oid_modify(os1, 1, &value), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(select_output_frequency(os1, list, 3, "b"), 1);
    testing::internal::GetCapturedStdout();
    // A negative OutFreq is not given; a text is refused.
    value.value.r = -1;
    ASSERT_EQ(oid_modify(os1, 0, &value), 0);
    EXPECT_EQ(select_output_frequency(os1, list, 3, "b"), -1);
    value.type = SYM_CHARACTER;
    EXPECT_EQ(oid_modify(os1, 0, &value), 5);
    value.type = SYM_REAL;
}

// The block kind under its maker's name in capitals is found as well; under
// neither form the split fails naming the block.
TEST(CosimSelector, BlockKindIsFoundUnderEitherLetterCaseOfItsMaker)
{
    DeviceDescriptor *block = ptorr_block_kind();
    const char *const written = block->name;
    const char *const netlist = "TSDF_Source:drive in\n"
                                "R:r1 in out R=1000\n"
                                "C:c1 out 0 C=1e-9\n"
                                "TSDF_Sink:probe out\n"
                                "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                                "ZV_Dataflow:df1\n";
    {
        block->name = "_vZVKELVO_dTSDF_nCosim_ltsdforrstars";
        CosimCircuit c;
        ASSERT_TRUE(c.read(netlist));
        EXPECT_EQ(separate_circuit(c.top), 0);
        EXPECT_EQ(ptorr_clusters().size(), 1u);
    }
    {
        block->name = "_vzvkelvo_dTSDF_nCosim_ltsdforrstars";
        CosimCircuit c;
        ASSERT_TRUE(c.read(netlist));
        testing::internal::CaptureStdout();
        EXPECT_EQ(separate_circuit(c.top), 9);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("    _vZVKelvo_dTSDF_nCosim_ltsdforrstars not found"), std::string::npos) << said;
    }
    block->name = written;
}

} // namespace
