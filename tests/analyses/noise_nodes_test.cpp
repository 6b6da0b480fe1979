// The node and branch selection of a noise request, on a circuit whose node
// names are its internal-node table (no netlist behind it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/noise/noise_contrib.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

struct NoiseNodesFixture : ::testing::Test {
    CircuitData data{};
    CircuitData *saved = nullptr;
    char *node_names[5] = {nullptr, const_cast<char *>("a"), const_cast<char *>("b"), const_cast<char *>("c"),
                           const_cast<char *>("_net7")};
    char *branch_names[3] = {nullptr, const_cast<char *>("v1.i"), const_cast<char *>("l1.i")};
    int branch_flags[3] = {0, 1, 0};
    int nest_levels[6] = {0, 0, 0, 0, 1, 0};

    // Node 1 is the one netlist node (nameless here); nodes 2 to 5 are
    // a, b, c and a generated name; branches v1.i (saved) and l1.i.
    void SetUp() override
    {
        saved = gCircuit;
        data.NumNetlistNodes = 1;
        data.NumNodes = 5;
        data.NumBranches = 2;
        data.NumUnknowns = 7;
        data.InternalNodeNames = node_names;
        data.BranchNames = branch_names;
        data.BranchFlags = branch_flags;
        data.NodeNestLevel = nest_levels;
        data.MaxWarnings = 50;
        gCircuit = &data;
        CleanupErrorMessages();
    }
    void TearDown() override
    {
        CleanupErrorMessages();
        gCircuit = saved;
    }

    struct Result {
        std::vector<int> voltages, minus, currents;
        int differential = 0;
        std::string messages;
    };
    Result request(std::vector<const char *> names, std::vector<const char *> minus_names = {}, int level = 32767)
    {
        Result r;
        minus_names.resize(names.size(), nullptr);
        int nv = 0, nd = 0, ni = 0, *v = nullptr, *m = nullptr, *i = nullptr;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int ok = GetRequestedIandVIndices(&nv, &nd, &v, &m, &ni, &i, static_cast<int>(names.size()), names.data(),
                                          minus_names.data(), level, "Noise1");
        r.messages = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, 1);
        r.voltages.assign(v, v + nv);
        r.minus.assign(m, m + nv);
        r.currents.assign(i, i + ni);
        r.differential = nd;
        gmem_kv_free(v);
        gmem_kv_free(m);
        gmem_kv_free(i);
        return r;
    }
};

TEST_F(NoiseNodesFixture, NamedNodesSortAndBranchesAreCurrents)
{
    Result r = request({"c", "v1.i", "a", "l1.i"});
    EXPECT_EQ(r.voltages, (std::vector<int>{2, 4}));
    EXPECT_EQ(r.minus, (std::vector<int>{0, 0}));
    EXPECT_EQ(r.currents, (std::vector<int>{1, 2}));
    EXPECT_EQ(r.differential, 0);
}

TEST_F(NoiseNodesFixture, DifferentialPairsFollowTheSingleEndedNodes)
{
    Result r = request({"c", "a", "b"}, {"b", nullptr, nullptr});
    EXPECT_EQ(r.voltages, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(r.minus, (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(r.differential, 1);
}

// Every refused entry is a warning that names the entry as the netlist
// numbers it; the analysis keeps the rest.
TEST_F(NoiseNodesFixture, IllegalEntriesAreWarnedAboutAndSkipped)
{
    Result r = request({"a", "nowhere", nullptr, "b", "v1.i"}, {nullptr, nullptr, "c", "b", "a"});
    EXPECT_EQ(r.voltages, (std::vector<int>{2}));
    EXPECT_TRUE(r.currents.empty());
    EXPECT_NE(r.messages.find("NoiseNode[2] = `nowhere' is not a legal node name."), std::string::npos) << r.messages;
    EXPECT_NE(r.messages.find("NoiseNodeMinus[3]=`c' was requested\n"
                              "    without a corresponding entry in NoiseNode[3]."),
              std::string::npos)
        << r.messages;
    EXPECT_NE(r.messages.find("where NoiseNode[4] and NoiseNodeMinus[4] = `b' are the same."), std::string::npos)
        << r.messages;
    EXPECT_NE(r.messages.find("requested where NoiseNode[5] = `v1.i' is not a legal node name. If it\n    is a branch"),
              std::string::npos)
        << r.messages;
}

// "*" takes the named nodes (here only node 1, which has no name and is
// passed over), the internal ones when they are output, and the saved
// branches, and says how many it took.
TEST_F(NoiseNodesFixture, StarTakesInternalNodesOnlyWhenTheyAreOutput)
{
    Result r = request({"*", "l1.i"});
    EXPECT_TRUE(r.voltages.empty());
    EXPECT_EQ(r.currents, (std::vector<int>{1, 2}));
    data.OutputInternalNodes = 1;
    r = request({"*"});
    EXPECT_EQ(r.voltages, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(r.currents, (std::vector<int>{1}));
    EXPECT_NE(r.messages.find("compute the noise at all\n    5 named nodes and branches"), std::string::npos)
        << r.messages;
}

} // namespace
