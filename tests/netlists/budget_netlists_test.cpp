// Whole runs with the AC budget: the voltage at and the current into every
// terminal of each top-level component, against the cascade of matched stages.
#include <gtest/gtest.h>

#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

} // namespace

// Every stage is matched to 50 ohms, so the source sees 50 ohms: half the
// 1 V reaches node 2, and each attenuator divides the voltage by its ratio
// (2, then 4). The current into a terminal is the node voltage over 50 ohms
// where the stage looks into the rest of the chain, and its negative where the
// stage drives it; the source takes in minus what it delivers.
TEST(BudgetNetlists, MatchedAttenuatorCascadeFollowsTheCascadeFormulas)
{
    std::string output;
    std::string raw = run_netlist("budget_attenuator_cascade.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    std::map<std::string, Cx> value;
    for (size_t i = 0; i < names.size(); ++i)
        value[names[i]] = points[0][i];
    const double z0 = 50, v2 = 0.5, v3 = v2 / 2, v4 = v3 / 4;
    struct Expected {
        const char *name;
        double value;
    };
    const Expected expected[] = {
        {"v1.t1.v", 1.0},          {"v1.t1.i", -(1.0 - v2) / z0},
        {"rs.t1.v", 1.0},          {"rs.t1.i", (1.0 - v2) / z0},
        {"rs.t2.v", v2},           {"rs.t2.i", -(1.0 - v2) / z0},
        {"x1.t1.v", v2},           {"x1.t1.i", v2 / z0},
        {"x1.t2.v", v3},           {"x1.t2.i", -v3 / z0},
        {"x2.t1.v", v3},           {"x2.t1.i", v3 / z0},
        {"x2.t2.v", v4},           {"x2.t2.i", -v4 / z0},
        {"rl.t1.v", v4},           {"rl.t1.i", v4 / z0},
    };
    for (const Expected &e : expected) {
        ASSERT_TRUE(value.count(e.name)) << e.name << "\n" << output;
        EXPECT_NEAR(std::abs(value[e.name] - e.value), 0.0, 1e-12) << e.name;
    }
    // Terminals on ground carry no entry.
    EXPECT_FALSE(value.count("v1.t2.v"));
    EXPECT_FALSE(value.count("rl.t2.i"));
}

// The current source's terminal current is its own source current, flowing
// out of the node's side (negative into the component); a call whose
// terminals share a node keeps neither, and ground and internal nodes give
// no entry. r1 (2 kOhm) and xp (1 kOhm) share the 1 mA: 2/3 V on node 1.
TEST(BudgetNetlists, SourceCurrentSharedTerminalsAndGroundGiveTheirEntries)
{
    std::string output;
    std::string raw = run_netlist("budget_source_and_shared_terminals.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    std::map<std::string, Cx> value;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].find(".t") != std::string::npos)
            value[names[i]] = points[0][i];
    const double v1 = 1e-3 * 2000.0 * 1000.0 / 3000.0;
    const std::map<std::string, Cx> expected = {
        {"i1.t2.v", v1}, {"i1.t2.i", -1e-3},
        {"r1.t1.v", v1}, {"r1.t1.i", v1 / 2000},
        {"xp.t1.v", v1}, {"xp.t1.i", v1 / 1000},
    };
    ASSERT_EQ(value.size(), expected.size()) << output;
    for (const auto &[name, x] : expected) {
        ASSERT_TRUE(value.count(name)) << name;
        EXPECT_NEAR(std::abs(value[name] - x), 0.0, 1e-12) << name;
    }
}
