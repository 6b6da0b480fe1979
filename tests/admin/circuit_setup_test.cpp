// Topology checks of the circuit set-up: the branches devices describe, and the
// faults reported before any analysis runs.
#include <gtest/gtest.h>

#include <string>

#include "admin/circuit_setup.h"
#include "utils/utils.h"

namespace {

constexpr int kOpen = 0;       // no DC conduction (a capacitor)
constexpr int kConducting = 1; // a resistor
constexpr int kSource = 3;     // an ideal voltage source

// Each test gets its own zeroed CircuitData, so HasNonlinearDevices starts at 0, and an empty
// topology. The global gCircuit points at that data while the test runs and is put back
// afterwards, so tests leave nothing behind for one another.
struct TopologyCheck : ::testing::Test {
    CircuitData data{};
    CircuitData *saved = nullptr;
    Topology *topology = nullptr;
    void SetUp() override
    {
        saved = gCircuit;
        gCircuit = &data;
        ClearErrors();
        topology = CreateTopology(0, 0, 0);
        ASSERT_NE(topology, nullptr);
    }
    void TearDown() override
    {
        // Teardown undoes SetUp in reverse: the topology goes while gCircuit still points at the
        // data it was created under.
        DestroyTopology(topology);
        gCircuit = saved;
        ClearErrors();
    }
    void branch(int a, int b, int kind) { DescribeTopology(topology, a, 1, b, 1, kind); }
    // Runs the check; the messages printed are kept in `output`.
    int check()
    {
        ::testing::internal::CaptureStdout();
        // The result is kept first, then the pending messages are finished and stdout is flushed
        // before the capture ends; text written later would be missing from `output`. Each call
        // replaces the output of the one before.
        int result = CheckTopology(topology);
        CleanupErrorMessages();
        std::fflush(stdout);
        output = ::testing::internal::GetCapturedStdout();
        return result;
    }
    std::string output;
};

} // namespace

TEST_F(TopologyCheck, AFloatingCircuitWarnsOfTheMissingGroundAndGoesOn)
{
    // Two branches in parallel give both nodes two devices, so the missing ground is the only
    // thing to warn about.
    branch(1, 2, kConducting);
    branch(1, 2, kConducting);
    EXPECT_EQ(check(), 0);
    EXPECT_NE(output.find("The circuit has no ground node."), std::string::npos) << output;
}

TEST_F(TopologyCheck, ANodeWithOneDeviceIsAWarning)
{
    branch(1, 0, kConducting);
    branch(1, 2, kConducting);
    EXPECT_EQ(check(), 0);
    EXPECT_NE(output.find("Node `2' has only one device attached to it."), std::string::npos) << output;
}

TEST_F(TopologyCheck, ANodeReachedOnlyThroughACapacitorFailsOnlyInANonlinearCircuit)
{
    // Node 2 has two devices, but both are open at DC. The linear circuit passes; setting the flag
    // and checking the same topology again turns the missing path into a failure.
    branch(1, 0, kConducting);
    branch(1, 2, kOpen);
    branch(2, 0, kOpen);
    EXPECT_EQ(check(), 0) << output;
    data.HasNonlinearDevices = 1;
    EXPECT_EQ(check(), 1);
    EXPECT_NE(output.find("Node `2' has no DC path to ground."), std::string::npos) << output;
}

TEST_F(TopologyCheck, ParallelVoltageSourcesFormALoopOfShorts)
{
    data.HasNonlinearDevices = 1;
    // The resistors give nodes 1 and 2 a DC path to ground, leaving the two parallel sources as
    // the only fault.
    branch(1, 0, kConducting);
    branch(1, 2, kSource);
    branch(1, 2, kSource);
    branch(2, 0, kConducting);
    EXPECT_EQ(check(), 1);
    EXPECT_NE(output.find("A loop of DC shorts exists involving the following nodes:\n      2\n      1\n"),
              std::string::npos)
        << output;
}

TEST_F(TopologyCheck, NodesAboveTheCapacityGrowTheTables)
{
    // Two branches keep node 120 itself off the list of nodes with one device, which must run from
    // 1 to 119.
    branch(120, 0, kConducting);
    branch(120, 0, kConducting);
    EXPECT_EQ(check(), 0);
    // Every node below 120 has no device at all; node 120 has two.
    EXPECT_NE(output.find("The following nodes have only one device attached to them:\n      1\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("      119\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("      120\n"), std::string::npos) << output;
}
