// The shadow model of one yield handed to the next: a second Yield over the
// same variable and goal of an unchanged circuit judges its trials on the
// model the first one built, with no simulation of its own, and as the
// circuit would; another goal, or a circuit altered in between, builds anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// out = R2v / (1k + R2v): the window 0.45 <= out <= 0.55 holds exactly for
// 9/11 k <= R2v <= 11/9 k; the one-sided goal S2, out >= 0.5, for R2v >= 1k.
const char *kDivider = "Options:opt0 ASCII_Rawfile=yes\n"
                       "R2v = 1 k stat{ gauss +/- 20 % }\n"
                       "V_Source:v1 in 0 Vdc=1\nR:r1 in out R=1k\nR:r2 out 0 R=R2v\nDC:dc1\n"
                       "YieldSpec:S1 Expr=\"out\" SimInstanceName=\"dc1\" Min=0.45 Max=0.55\n"
                       "YieldSpec:S2 Expr=\"out\" SimInstanceName=\"dc1\" Min=0.5\n"
                       "Yield:Y1 NumIters=300 Seed=7 StatusLevel=1 ShadowModelType=\"zvsm\" YieldSpecName=\"S1\"\n";

struct ModelRun {
    int status = -1;
    std::string out;
    int simulations = 0; // package simulations, one progress line each
    std::vector<TextPlot> plots;
};

ModelRun run_yields(const std::string &extra)
{
    ModelRun r;
    NetlistRun n;
    setenv("OPK_PROGRESS", "1", 1);
    run_netlist_text(std::string(kDivider) + extra, "-N -r out.raw", n);
    unsetenv("OPK_PROGRESS");
    r.status = n.status;
    r.out = n.out;
    std::istringstream lines(n.out);
    std::string line;
    while (std::getline(lines, line)) {
        double ef = 0;
        int evaluations = 0;
        long seed = 0;
        r.simulations += std::sscanf(line.c_str(), "%lf %d %ld", &ef, &evaluations, &seed) == 3;
    }
    r.plots = text_plots(n.file("out.raw"));
    return r;
}

// The draws of one yield (SaveRandVars: the nominal's point, then one per trial).
std::vector<double> draws(const std::vector<TextPlot> &plots, const std::string &yield)
{
    std::vector<double> values;
    for (const TextPlot &plot : plots) {
        int column = column_index(plot, "R2v");
        if (plot.name.find("YIELD " + yield + " ") == std::string::npos || column < 0)
            continue;
        for (const auto &point : plot.points)
            values.push_back(point[(size_t)column].real());
    }
    return values;
}

double summary(const std::vector<TextPlot> &plots, const std::string &yield, const char *name)
{
    for (const TextPlot &plot : plots)
        if (plot.name.find("SUMMARY " + yield) != std::string::npos && column_index(plot, name) >= 0)
            return plot.points.at(0)[(size_t)column_index(plot, name)].real();
    ADD_FAILURE() << "no " << name << " of " << yield;
    return -1;
}

TEST(YieldShadowHandoverNetlists, ASecondYieldOfTheUnchangedCircuitUsesTheFirstModel)
{
    ModelRun alone = run_yields("");
    ASSERT_EQ(alone.status, 0) << alone.out;
    ASSERT_GT(alone.simulations, 4) << alone.out; // the build: a bracket and a root search each way
    ModelRun both = run_yields("Yield:Y2 NumIters=400 Seed=9 StatusLevel=1 ShadowModelType=\"zvsm\" YieldSpecName=\"S1\" "
                   "SaveRandVars=yes\n");
    ASSERT_EQ(both.status, 0) << both.out;
    EXPECT_NE(both.out.find("`Y2' uses the shadow model of `Y1': the circuit is unchanged since it was built."),
              std::string::npos)
        << both.out;
    // Y2 simulates nothing for its model: the run's simulations are Y1's.
    EXPECT_EQ(both.simulations, alone.simulations) << both.out;
    // Every trial of Y2 is judged as the window judges its draw.
    std::vector<double> drawn = draws(both.plots, "Y2");
    ASSERT_EQ(drawn.size(), 401u) << both.out;
    int inside = 0;
    for (size_t k = 1; k < drawn.size(); ++k)
        inside += drawn[k] > 9000.0 / 11 && drawn[k] < 11000.0 / 9;
    EXPECT_EQ(summary(both.plots, "Y2", "NumPass"), inside);
    EXPECT_EQ(summary(both.plots, "Y2", "NumFail"), 400 - inside);
}

TEST(YieldShadowHandoverNetlists, AnotherGoalOrAnAlteredCircuitBuildsItsOwnModel)
{
    ModelRun alone = run_yields("");
    ASSERT_EQ(alone.status, 0) << alone.out;
    const struct {
        const char *extra, *what;
    } cases[] = {
        {"Yield:Y2 NumIters=400 Seed=9 StatusLevel=1 ShadowModelType=\"zvsm\" YieldSpecName=\"S2\" "
         "SaveRandVars=yes\n",
         "another goal"},
        // The sweep alters the circuit between the two yields (controllers
        // run in the order of their names: Y1, Y1b, Y2).
        {"SweepPlan:p1 Start=1 Stop=2 Step=1\nParamSweep:Y1b SweepVar=\"R2v\" SweepPlan=\"p1\" SimInstanceName=\"dc1\"\n"
         "Yield:Y2 NumIters=400 Seed=9 StatusLevel=1 ShadowModelType=\"zvsm\" YieldSpecName=\"S1\" "
         "SaveRandVars=yes\n",
         "an altered circuit"},
    };
    for (const auto &c : cases) {
        ModelRun both = run_yields(c.extra);
        ASSERT_EQ(both.status, 0) << c.what << "\n" << both.out;
        EXPECT_EQ(both.out.find("uses the shadow model of"), std::string::npos) << c.what << "\n" << both.out;
        EXPECT_GT(both.simulations, alone.simulations + 4) << c.what << "\n" << both.out;
        // Y2's own model judges its own goal as the circuit would.
        bool window = std::string(c.what) != "another goal";
        std::vector<double> drawn = draws(both.plots, "Y2");
        ASSERT_EQ(drawn.size(), 401u) << c.what << "\n" << both.out;
        int pass = 0;
        for (size_t k = 1; k < drawn.size(); ++k)
            pass += window ? drawn[k] > 9000.0 / 11 && drawn[k] < 11000.0 / 9 : drawn[k] > 1000;
        EXPECT_EQ(summary(both.plots, "Y2", "NumPass"), pass) << c.what;
    }
}

} // namespace
