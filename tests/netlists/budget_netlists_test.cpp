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
using Budget = std::map<std::string, Cx>;

// The budget entries (names with a terminal part ".t") of a one-point run.
Budget run_budget(const char *netlist)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    EXPECT_EQ(points.size(), 1u) << output;
    Budget value;
    for (size_t i = 0; i < names.size() && !points.empty(); ++i)
        if (names[i].find(".t") != std::string::npos)
            value[names[i]] = points[0][i];
    return value;
}

// Exactly the expected entries, each to rounding.
void expect_budget(const Budget &actual, const Budget &expected)
{
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto &[name, x] : expected) {
        auto found = actual.find(name);
        ASSERT_NE(found, actual.end()) << name;
        EXPECT_NEAR(std::abs(found->second - x), 0.0, 1e-12) << name;
    }
}

} // namespace

// Every stage is matched to 50 ohms, so the source sees 50 ohms: half the
// 1 V reaches node 2, and each attenuator divides the voltage by its ratio
// (2, then 4). The current into a terminal is the node voltage over 50 ohms
// where the stage looks into the rest of the chain, and its negative where the
// stage drives it; the source takes in minus what it delivers. Terminals on
// ground (v1.t2, rl.t2) carry no entry.
TEST(BudgetNetlists, MatchedAttenuatorCascadeFollowsTheCascadeFormulas)
{
    const double z0 = 50, v2 = 0.5, v3 = v2 / 2, v4 = v3 / 4;
    expect_budget(run_budget("budget_attenuator_cascade.net"),
                  {
                      {"v1.t1.v", 1.0}, {"v1.t1.i", -(1.0 - v2) / z0},
                      {"rs.t1.v", 1.0}, {"rs.t1.i", (1.0 - v2) / z0},
                      {"rs.t2.v", v2},  {"rs.t2.i", -(1.0 - v2) / z0},
                      {"x1.t1.v", v2},  {"x1.t1.i", v2 / z0},
                      {"x1.t2.v", v3},  {"x1.t2.i", -v3 / z0},
                      {"x2.t1.v", v3},  {"x2.t1.i", v3 / z0},
                      {"x2.t2.v", v4},  {"x2.t2.i", -v4 / z0},
                      {"rl.t1.v", v4},  {"rl.t1.i", v4 / z0},
                  });
}

// The current source's terminal current is its own source current, flowing
// out of the node's side (negative into the component); a call whose
// terminals share a node keeps neither, and ground and internal nodes give
// no entry. r1 (2 kOhm) and xp (1 kOhm) share the 1 mA: 2/3 V on node 1.
TEST(BudgetNetlists, SourceCurrentSharedTerminalsAndGroundGiveTheirEntries)
{
    const double v1 = 1e-3 * 2000.0 * 1000.0 / 3000.0;
    expect_budget(run_budget("budget_source_and_shared_terminals.net"),
                  {
                      {"i1.t2.v", v1}, {"i1.t2.i", -1e-3},
                      {"r1.t1.v", v1}, {"r1.t1.i", v1 / 2000},
                      {"xp.t1.v", v1}, {"xp.t1.i", v1 / 1000},
                  });
}
