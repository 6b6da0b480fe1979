// Goal texts of the older optimiser that are general expressions of the
// analysis's results and of the spectrum functions, against hand values.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "oldopt_run.h"

namespace {

using ExpressionRun = OldOptSummaryRun;

ExpressionRun run_text(const std::string &text) { return run_old_opt_text(text); }

std::string replaced(const char *netlist, const std::string &from, const std::string &to)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + netlist);
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Each case: a netlist, its goal text rewritten, the starting cost by hand
// and the optimum of one variable.
TEST(OldOptimExpressions, GoalExpressionsGiveTheirHandCostsAndOptima)
{
    // Dividers at ra = 1k, rb = 2k: 2 v(a) = 1 against 0.5 (scale 0.5) is
    // off by 1, v(b) = 1/3 against 0.2 (scale 0.2) by 2/3; both quadratic.
    const double dividers = std::sqrt((1.0 + std::pow(4.0 / 9.0, 2)) / 2);
    // rms of a peak amplitude 1 is 1/sqrt 2, against 1 (scale 1), quadratic;
    // thd 0 meets its goal: the P = 2 mean of (1 - 1/sqrt 2)^2 and 0.
    const double rms_error = std::pow(1 - 1 / std::sqrt(2.0), 2);
    struct Case {
        const char *netlist;
        std::string from, to;
        double starting_cost;
        const char *variable;
        double optimum;
    };
    const Case cases[] = {
        {"oldopt_two_dividers.net", "Goal=\"v(a)\" SimInstanceName=\"DC1\" Min=0.25 Max=0.25",
         "Goal=\"2*v(a) - 0*v(b)\" SimInstanceName=\"DC1\" Min=0.5 Max=0.5", dividers, "ra", 3000.0},
        {"oldopt_two_dividers.net", "Goal=\"v(b)\" SimInstanceName=\"DC1\"",
         "Goal=\"\"\"DC1\"\" v(b) * (1 + 0 * v(a))\"", dividers, "rb", 4000.0},
        {"oldopt_hb_rms_thd.net", "OldOptim:O1", "OldOptim:O1", rms_error / std::sqrt(2.0), "amp", std::sqrt(2.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        ExpressionRun run = run_text(replaced(c.netlist, c.from, c.to));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("optimization completed--"), std::string::npos) << run.output;
        ASSERT_EQ(run.summary.count("StartingCost"), 1u) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], c.starting_cost, 1e-9 * c.starting_cost);
        EXPECT_NEAR(run.summary[c.variable], c.optimum, 1e-2 * c.optimum) << run.output;
    }
}

// A goal text that does not parse stops the run before any analysis with
// the text and a caret under the fault.
TEST(OldOptimExpressions, SyntaxErrorShowsTheTextAndItsColumn)
{
    ExpressionRun run = run_text(replaced("oldopt_two_dividers.net", "Goal=\"v(a)\"", "Goal=\"v(a\""));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("    Syntax error in goal expression for `G1':\n        v(a\n           ^\n"),
              std::string::npos)
        << run.output;
}

} // namespace
