// The circuit split as a run of the program reports it: circuit islands
// that no data-flow block reaches, resistor nets, and clusters without an
// analysis of their own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../netlists/netlist_run.h"

namespace {

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(CosimSplit, IslandWithoutDataflowConnectionIsDroppedWithOneWarningPerDevice)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in out R=1000\n"
                     "C:c1 out 0 C=1e-9\n"
                     "TSDF_Sink:probe out\n"
                     "R:r2 a b R=50\n"
                     "C:c2 b 0 C=1e-12\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("`r2' ignored: it does not affect DF simulation"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("`c2' ignored: it does not affect DF simulation"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("`r1' ignored"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST(CosimSplit, ResistorChainOnADataflowNodeIsDroppedWithOneWarning)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in a R=50\n"
                     "R:r2 a b R=50\n"
                     "R:r3 b 0 R=50\n"
                     "TSDF_Source:drive2 x\n"
                     "R:rterm x 0 R=50\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_EQ(count_of(run.out, "The Resistor `r1' and its neighbors have no effect and are ignored for "
                                "cosimulation"),
              1u)
        << run.out;
    // A lone termination goes silently.
    EXPECT_EQ(run.out.find("`rterm'"), std::string::npos) << run.out;
    // Nothing took the transient: it is redundant.
    EXPECT_NE(run.out.find("Analysis `t1' is redundant for cosimulation: ignored"), std::string::npos) << run.out;
}

TEST(CosimSplit, ClusterWithoutTransientIsRefused)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in out R=1000\n"
                     "C:c1 out 0 C=1e-9\n"
                     "TSDF_Sink:probe out\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("Could not find transient or envelope analysis component for cosimulation\n"
                           "    of circuit with `r1' and its neighbors"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.status, 0) << run.out;
}

TEST(CosimSplit, TwoTransientsForOneClusterAreRefused)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in out R=1000\n"
                     "C:c1 out 0 C=1e-9\n"
                     "TSDF_Sink:probe out\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "Tran:t2 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("Analysis component `t2' is in the same circuit as component `t1'.\n"
                           "    Cosimulation requires a SINGLE transient/envelope analysis component for each "
                           "circuit."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.status, 0) << run.out;
}

// An envelope cluster (its analysis harmonic balance) whose output meets
// the sink without a selector cannot tell the framework which frequency the
// output carries.
TEST(CosimSplit, EnvelopeOutputWithoutSelectorIsRefused)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in out R=1000\n"
                     "C:c1 out 0 C=1e-9\n"
                     "TSDF_Sink:probe out\n"
                     "HB:hb1 Freq=1e6 Order=3\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("    No EnvOutSelector component found at input pin 1 of `probe' for analysis `hb1'.\n"
                           "    Envelope cosimulation requires an EnvOutSelector component at each\n"
                           "    circuit OUTPUT to signal processing INPUT interface node."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.status, 0) << run.out;
}

// A divider beside the cluster (top_rest.net) stays in the top circuit and
// its DC analysis runs as in any circuit: 2 V halved by two equal resistors,
// solved as it stands (the cluster's nodes, which nothing in the top stamps,
// need no conductance added to every node).
TEST(CosimSplit, RestOfTheTopCircuitIsSimulatedAsUsual)
{
    std::string printed;
    std::map<std::string, double> point = dc_point("top_rest.net", &printed);
    ASSERT_TRUE(point.count("a") && point.count("b")) << printed;
    EXPECT_NEAR(point["a"], 2.0, 1e-9) << printed;
    EXPECT_NEAR(point["b"], 1.0, 1e-9) << printed;
    EXPECT_EQ(printed.find("virtual resistance"), std::string::npos) << printed;
}

// After the split the top circuit's nodes and the names the netlist reads
// them by must still agree, and the nodes that went wholly into the cluster
// are no longer the top's: a divider between the cluster's own nodes (one
// numbered before the divider's, one after) read through v() and i() in its
// output variables and through its node columns. 2 V over 1 kOhm and 3 kOhm:
// v(a) = 2 V, v(b) = 2 * 3/4 = 1.5 V, v(a) - v(b) = 0.5 V, and the source
// delivers 2 V / 4 kOhm = 0.5 mA (its branch current, into its positive
// terminal, is -0.5 mA). A read by name that took a number of another
// numbering would land on another unknown (v(b) on the source's branch).
TEST(CosimSplit, TopCircuitReadByNameAfterTheSplit)
{
    std::string printed;
    std::map<std::string, double> point = dc_point("top_named.net", &printed);
    const struct {
        const char *name;
        double expected;
    } reads[] = {{"a", 2.0}, {"b", 1.5}, {"vb", 1.5}, {"vab", 0.5}, {"isrc", -0.5e-3}, {"v2.i", -0.5e-3}};
    for (const auto &read : reads) {
        ASSERT_TRUE(point.count(read.name)) << read.name << "\n" << printed;
        EXPECT_NEAR(point[read.name], read.expected, 1e-12) << read.name;
    }
    EXPECT_EQ(printed.find("not found"), std::string::npos) << printed;
    // The cluster's own nodes left the top circuit: its output lists them no
    // more. The nodes of the data-flow blocks stay in it (undriven).
    for (const char *gone : {"mid", "tail"})
        EXPECT_EQ(point.count(gone), 0u) << gone << "\n" << printed;
    for (const char *kept : {"in", "out"})
        EXPECT_EQ(point.count(kept), 1u) << kept << "\n" << printed;
}

// A run of the netlist's analyses (a batch run) steps no cluster: only the
// framework's driver does. The data-flow analysis says so, naming itself,
// rather than let the run pass as if the clusters had been simulated; with
// no cluster split off there is nothing to say.
TEST(CosimSplit, BatchRunSaysItStepsNoCluster)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in out R=1000\n"
                     "C:c1 out 0 C=1e-9\n"
                     "TSDF_Sink:probe out\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("during ZV_Dataflow analysis `df1'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    Analysis `df1': no data-flow framework drives this run; the 1 circuit split off for "
                           "cosimulation\n    was not simulated."),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 0) << run.out;

    NetlistRun none;
    run_netlist_text("TSDF_Source:drive x\n"
                     "R:rterm x 0 R=50\n"
                     "ZV_Dataflow:df1\n",
                     "", none);
    EXPECT_EQ(none.out.find("no data-flow framework drives"), std::string::npos) << none.out;
}

} // namespace
