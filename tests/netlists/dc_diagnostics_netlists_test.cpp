// Whole DC runs that check more than the answer: the failure report that
// names where the circuit does not settle, and nodesets that choose among
// several operating points.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// Node 2 has no operating point (the element draws more than the feed can
// supply); every strategy fails, the last by running out of arc-length steps,
// and the report still names the node that runs away.
TEST(DcDiagnosticsNetlists, NoConvergenceNamesTheFailingNode)
{
    std::string output;
    std::string raw = run_netlist("dc_no_convergence.net", &output);
    EXPECT_TRUE(raw.empty());
    EXPECT_NE(output.find("Step limit exceeded.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\n Error: Circuit fails to converge at node `2'"), std::string::npos) << output;
}

// The values of the first point of a text rawfile, in variable order.
std::vector<double> first_point(const std::string &raw)
{
    std::vector<double> values;
    size_t at = raw.find("Values:\n");
    if (at == std::string::npos)
        return values;
    std::istringstream numbers(raw.substr(at + 8));
    std::string token;
    numbers >> token; // the point index
    while (numbers >> token && token != "#")
        values.push_back(std::stod(token));
    return values;
}

// -v = v^3 - 1.5 v at node 2: the roots are 0 and +-sqrt(0.5). The nodeset at
// 1 V leads to the positive root, and once it is off it no longer pulls the
// answer towards 1 V (with it on the root of v^3 + 0.5 v = 1 would be found).
TEST(DcDiagnosticsNetlists, NodesetSelectsTheOperatingPoint)
{
    for (const char *netlist : {"dc_nodeset_bistable.net", "dc_nodeset_bistable_newton.net"}) {
        SCOPED_TRACE(netlist);
        std::string output;
        std::vector<double> values = first_point(run_netlist(netlist, &output));
        ASSERT_EQ(values.size(), 3u) << output; // V(1), V(2), v1.i
        EXPECT_NEAR(values[0], 0.0, 1e-12);
        EXPECT_NEAR(values[1], std::sqrt(0.5), 1e-9);
        EXPECT_EQ(output.find("Could not find solution with nodesets"), std::string::npos) << output;
    }
}

// The first analysis of the program with Newton alone: the source is at its
// full level though no stepping strategy ever set the level.
TEST(DcDiagnosticsNetlists, NewtonAloneLoadsSourcesAtFullLevel)
{
    std::string output;
    std::vector<double> values = first_point(run_netlist("dc_divider_newton.net", &output));
    ASSERT_EQ(values.size(), 3u) << output; // V(in), V(out), src1.i
    EXPECT_NEAR(values[0], 10.0, 1e-9);
    EXPECT_NEAR(values[1], 10.0 * 2.0 / 3.0, 1e-9);
    EXPECT_NEAR(values[2], -10.0 / 3000.0, 1e-12);
}

} // namespace
