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

// Three resistors over their rated power, two warnings allowed: the kinds'
// warnings are listed in the order found (the resistor list holds r3 first),
// and the one beyond the budget turns into "Etcetera.".
TEST(DcDiagnosticsNetlists, DeviceWarningsStopAtMaxWarnings)
{
    std::string output;
    EXPECT_FALSE(run_netlist("dc_device_warnings.net", &output).empty()) << output;
    size_t first = output.find("    Resistor r3 maximum power dissipation exceeded.\n");
    size_t etcetera = output.find("Etcetera.\n");
    ASSERT_NE(first, std::string::npos) << output;
    ASSERT_NE(etcetera, std::string::npos) << output;
    EXPECT_LT(first, etcetera);
    EXPECT_EQ(output.find("Resistor r1 maximum power"), std::string::npos) << output;
}

// Every point of the first plot of a text rawfile, which holds `variables`
// variables: its values in variable order.
std::vector<std::vector<double>> all_points(const std::string &raw, size_t variables)
{
    std::vector<std::vector<double>> points;
    const std::vector<TextPlot> plots = text_plots(raw);
    if (plots.empty())
        return points;
    EXPECT_EQ(plots[0].names.size(), variables);
    for (const auto &point : plots[0].points) {
        std::vector<double> values;
        for (const std::complex<double> &value : point)
            values.push_back(value.real());
        points.push_back(values);
    }
    return points;
}

// vs = v^3 - v along the whole path: the sweep points keep their order, the
// path round the folds adds points in between, and each written point, sweep
// point or not, is a solution of the circuit. At vs = 0.5, reached after the
// folds, node 2 sits on the upper branch.
TEST(DcDiagnosticsNetlists, OutputAllSolnsWritesThePathRoundTheFolds)
{
    std::string output;
    std::vector<std::vector<double>> points =
        all_points(run_netlist("dc_fold_all_solutions.net", &output), 4); // vs, V(1), V(2), v1.i
    ASSERT_GT(points.size(), 9u) << output;
    std::vector<double> goals = {-1.0, -0.75, -0.5, -0.25, 0.0, 0.25, 0.5, 0.75, 1.0};
    size_t next_goal = 0;
    for (const std::vector<double> &p : points) {
        ASSERT_EQ(p.size(), 4u);
        double vs = p[0], v = p[2];
        EXPECT_NEAR(p[1], vs, 1e-12);
        EXPECT_NEAR(v * v * v - v, vs, 1e-6) << "at vs = " << vs;
        EXPECT_NEAR(p[3], -(vs - v), 1e-6);
        if (next_goal < goals.size() && vs == goals[next_goal]) {
            if (vs == 0.5) { // the real root of v^3 - v - 0.5
                EXPECT_NEAR(v, 1.1914878839531, 1e-9);
            }
            ++next_goal;
        }
    }
    EXPECT_EQ(next_goal, goals.size());
}

// -v = v^3 - 1.5 v at node 2: the roots are 0 and +-sqrt(0.5). The nodeset at
// 1 V leads to the positive root, and once it is off it no longer pulls the
// answer towards 1 V (with it on the root of v^3 + 0.5 v = 1 would be found).
TEST(DcDiagnosticsNetlists, NodesetSelectsTheOperatingPoint)
{
    for (const char *netlist : {"dc_nodeset_bistable.net", "dc_nodeset_bistable_newton.net"}) {
        SCOPED_TRACE(netlist);
        std::string output;
        std::vector<std::vector<double>> points = all_points(run_netlist(netlist, &output), 4);
        ASSERT_EQ(points.size(), 1u) << output;
        const std::vector<double> &values = points[0]; // freq, V(1), V(2), v1.i
        EXPECT_EQ(values[0], 0.0);
        EXPECT_NEAR(values[1], 0.0, 1e-12);
        EXPECT_NEAR(values[2], std::sqrt(0.5), 1e-9);
        EXPECT_EQ(output.find("Could not find solution with nodesets"), std::string::npos) << output;
    }
}

// The first analysis of the program with Newton alone: the source is at its
// full level though no stepping strategy ever set the level.
TEST(DcDiagnosticsNetlists, NewtonAloneLoadsSourcesAtFullLevel)
{
    std::string output;
    std::vector<std::vector<double>> points = all_points(run_netlist("dc_divider_newton.net", &output), 4);
    ASSERT_EQ(points.size(), 1u) << output;
    const std::vector<double> &values = points[0]; // freq, V(in), V(out), src1.i
    EXPECT_EQ(values[0], 0.0);
    EXPECT_NEAR(values[1], 10.0, 1e-9);
    EXPECT_NEAR(values[2], 10.0 * 2.0 / 3.0, 1e-9);
    EXPECT_NEAR(values[3], -10.0 / 3000.0, 1e-12);
}

// Above annotation level 9 a Newton iteration prints the pattern of the
// matrix it loaded, rows and columns in the order of the unknowns (in, out,
// the source's branch): each resistor couples its two nodes, the source's
// branch row and column touch only node in.
TEST(DcDiagnosticsNetlists, DebugLevelPrintsTheMatrixPatternEachIteration)
{
    std::string output;
    EXPECT_FALSE(run_netlist("dc_debug_print.net", &output).empty()) << output;
    const std::string pattern = "xxx\nxx.\nx..\n\n\n";
    size_t at = output.find(pattern);
    ASSERT_NE(at, std::string::npos) << output;
    // Printed as loaded: before the factorisation that the condition number
    // of the same level follows.
    EXPECT_LT(at, output.find("Condition number")) << output;
}

} // namespace
