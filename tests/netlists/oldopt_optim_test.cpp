// The older optimiser from the netlist: OldOptim tuning opt{} variables
// against Goal components, with the costs of the goals worked by hand and
// the optima in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

std::map<std::string, double> values_of(const std::vector<TextPlot> &plots, const std::string &title)
{
    std::map<std::string, double> values;
    const TextPlot *plot = plot_containing(plots, title);
    if (plot && plot->points.size() == 1)
        for (size_t i = 0; i < plot->names.size(); ++i)
            values[plot->names[i]] = plot->points[0][i].real();
    return values;
}

struct OptimRun {
    std::string output;
    std::vector<TextPlot> plots;
    std::map<std::string, double> summary;
    int status = -1;
};

// The netlist of this folder with its OldOptim line replaced.
std::string with_optim(const char *netlist, const std::string &optim_line)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + netlist);
    size_t at = text.find("OldOptim:O1");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, text.find('\n', at) - at, optim_line);
    return text;
}

OptimRun run_text(const std::string &text, const std::string &summary = "OPT O1")
{
    OptimRun result;
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    result.output = run.out;
    result.status = run.status;
    result.plots = text_plots(run.file("out.raw"));
    result.summary = values_of(result.plots, summary);
    return result;
}

// Goal 1: v(a) = 2 over Max 1, scale |Max| = 1, error 1. Goal 2: v(b) = 1
// under Min 3, scale (3 + 5)/2 = 4, error 0.5. Both linear, one point each,
// so the cost is the power mean of 1 and 0.5 of order P.
double starting_cost(int p) { return std::pow((1 + std::pow(0.5, p)) / 2, 1.0 / p); }

// Under OldOptim with the gradient and random methods, and with Goals alone
// (the top-level optimisation, with the defaults or under OldOpt's
// settings): the same starting cost by hand and both goals met.
TEST(OldOptimNetlists, DividerGoalsAreMetFromTheHandComputedStartingCost)
{
    struct Case {
        const char *optim;
        const char *summary;
        int p;
    };
    const Case cases[] = {
        {"OldOptim:O1", "OPT O1", 2},
        {"OldOptim:O1 P=4", "OPT O1", 4},
        {"OldOptim:O1 Random=yes RandomNumIters=200 Seed=11", "OPT O1", 2},
        {"", "OPT top_level_optimization", 2},
        {"OldOpt:O1 P=4", "OPT O1", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.optim);
        OptimRun run = run_text(with_optim("oldopt_divider_goals.net", c.optim), c.summary);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Optimization result:  optimization completed--Goal(s) satisfied"),
                  std::string::npos)
            << run.output;
        ASSERT_EQ(run.summary.count("StartingCost"), 1u) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], starting_cost(c.p), 1e-12);
        EXPECT_EQ(run.summary["FinalCost"], 0.0);
        EXPECT_GT(run.summary["NumCktSolves"], 1);
        EXPECT_LE(run.summary["x"], 1.0);
        EXPECT_GE(run.summary["y"], 3.0);
        EXPECT_LE(run.summary["y"], 5.0);
        // The cost history runs from the starting cost down to the final
        // one, each cost beside its index 0, 1, ...
        const TextPlot *history = nullptr;
        for (const TextPlot &plot : run.plots)
            if (plot.names == std::vector<std::string>{"CostIndex", "Cost"})
                history = &plot;
        ASSERT_NE(history, nullptr) << run.output;
        ASSERT_GE(history->points.size(), 2u);
        for (size_t k = 0; k < history->points.size(); ++k)
            EXPECT_EQ(history->points[k][0].real(), (double)k);
        EXPECT_EQ(history->points.front()[1].real(), run.summary["StartingCost"]);
        EXPECT_EQ(history->points.back()[1].real(), run.summary["FinalCost"]);
        // The goals' analysis runs once more at the best point, its results
        // written.
        std::map<std::string, double> dc = values_of(run.plots, "DC1");
        ASSERT_EQ(dc.count("a"), 1u) << run.output;
        EXPECT_NEAR(dc["a"], run.summary["x"], 1e-12);
        EXPECT_NEAR(dc["b"], run.summary["y"], 1e-12);
    }
}

// Pass 1 tunes x against G1 alone, whose starting cost is its error 1; pass
// 2 names no goal and tunes y against every goal.
TEST(OldOptimNetlists, PassesTuneTheirOwnVariables)
{
    OptimRun run = run_text(with_optim("oldopt_divider_goals.net",
                                       "OldOptim:O1 StatusLevel=2 OptimVar[1]=\"x\" Goal[1]=\"G1\" "
                                       "OptimVar[2]=\"y\""));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Starting pass number 1 of optimization `O1'."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Starting pass number 2 of optimization `O1'."), std::string::npos) << run.output;
    EXPECT_NEAR(run.summary["StartingCost"], 1.0, 1e-12);
    // Pass 1 stops once its cost is within MinCost (1e-6 by default).
    EXPECT_LT(run.summary["FinalCost"], 1e-6);
    EXPECT_LE(run.summary["x"], 1.0 + 1e-6);
    EXPECT_GE(run.summary["y"], 3.0);
    EXPECT_LE(run.summary["y"], 5.0);
}

// The random and the hybrid method draw from their own generator: a given
// seed repeats the run to the last digit.
TEST(OldOptimNetlists, RandomAndHybridRunsWithASeedRepeat)
{
    struct Case {
        const char *netlist;
        const char *optim;
        const char *variable;
    };
    const Case cases[] = {
        {"oldopt_divider_goals.net", "OldOptim:O1 Random=yes RandomNumIters=200 Seed=5", "x"},
        {"oldopt_lmatch.net", "OldOptim:O1 Hybrid=yes RandomNumIters=3 Seed=987654321", "Lm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.optim);
        std::string text = with_optim(c.netlist, c.optim);
        OptimRun first = run_text(text), second = run_text(text);
        ASSERT_EQ(first.summary.count(c.variable), 1u) << first.output;
        EXPECT_EQ(first.summary[c.variable], second.summary[c.variable]);
        EXPECT_EQ(first.summary["FinalCost"], second.summary["FinalCost"]);
        EXPECT_EQ(first.summary["NumCktSolves"], second.summary["NumCktSolves"]);
    }
}

TEST(OldOptimNetlists, LMatchReachesTheClosedFormElements)
{
    const double w = 2 * M_PI * 1e9, q = std::sqrt(3.0);
    const double l = 50 * q / w, c = q / 200 / w;
    for (const char *optim : {"OldOptim:O1 GradientNumIters=100", "OldOptim:O1 Hybrid=yes RandomNumIters=5 Seed=3"}) {
        SCOPED_TRACE(optim);
        OptimRun run = run_text(with_optim("oldopt_lmatch.net", optim));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("optimization completed--"), std::string::npos) << run.output;
        // At 10 nH and 1 pF: Zin = jwL + 200 / (1 + jwC 200).
        std::complex<double> zin =
            std::complex<double>(0, w * 10e-9) + 200.0 / (1.0 + std::complex<double>(0, w * 1e-12 * 200));
        double s11 = std::abs((zin - 50.0) / (zin + 50.0));
        EXPECT_NEAR(run.summary["StartingCost"], (s11 - 0.001) / 0.001, 1e-6 * s11 / 0.001);
        EXPECT_EQ(run.summary["FinalCost"], 0.0);
        // |S11| <= 0.001 holds L and C to about 0.2 % of their values.
        EXPECT_NEAR(run.summary["Lm"], l, 3e-3 * l);
        EXPECT_NEAR(run.summary["Cm"], c, 3e-3 * c);
    }
}

// An analysis after the optimisation sees the best values, or with
// SetBestValues=0 the values the variables started at (x = 2, y = 1).
TEST(OldOptimNetlists, SetBestValuesDecidesWhatLaterAnalysesSee)
{
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        std::string optim = keep ? "OldOptim:O1" : "OldOptim:O1 SetBestValues=0";
        OptimRun run = run_text(with_optim("oldopt_divider_goals.net", optim + "\nDC:DC2"));
        ASSERT_EQ(run.status, 0) << run.output;
        std::map<std::string, double> after = values_of(run.plots, "DC2");
        ASSERT_EQ(after.count("a"), 1u) << run.output;
        EXPECT_EQ(after["a"], keep ? run.summary["x"] : 2.0);
        EXPECT_EQ(after["b"], keep ? run.summary["y"] : 1.0);
    }
}

// Nested under a parameter sweep, each point optimises afresh against the
// goal's bounds at that point: x ends at top (within the default MinCost of
// 1e-6 on the squared error over the scale top).
TEST(OldOptimNetlists, UnderAParameterSweepEachPointMeetsItsGoal)
{
    NetlistRun run;
    run_netlist("oldopt_nested_sweep.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    for (int top = 1; top <= 3; ++top) {
        SCOPED_TRACE(top);
        std::map<std::string, double> summary = values_of(plots, "OPT O1 <oldopt_nested_sweep.net>  top=" +
                                                                     std::to_string(top));
        ASSERT_EQ(summary.count("x"), 1u) << run.out;
        EXPECT_NEAR(summary["x"], top, 1e-3 * top);
        EXPECT_LT(summary["FinalCost"], 1e-6);
    }
}

// StepsPerUpdate: the intermediate rawfile beside the rawfile holds the
// goals' analysis and the summary of the run so far (the first update comes
// after the first evaluation, at the starting cost), and a readable one that
// is already there is left alone; no temporary file stays behind.
TEST(OldOptimNetlists, IntermediateRawfileIsWrittenWholeBesideTheRawfile)
{
    std::string text = with_optim("oldopt_divider_goals.net", "OldOptim:O1 StepsPerUpdate=1");
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        std::string folder = make_scratch_dir("netlist_text_");
        ASSERT_FALSE(folder.empty());
        std::ofstream(folder + "/text.net") << text;
        NetlistRun run;
        run_netlist("text.net", "-N -r out.raw", run, folder, true, present ? "echo kept > intermed.raw;" : "");
        std::system(("rm -rf '" + folder + "'").c_str());
        ASSERT_EQ(run.status, 0) << run.out;
        std::string intermediate = run.file("intermed.raw");
        if (present) {
            EXPECT_EQ(intermediate, "kept\n");
        } else {
            std::vector<TextPlot> plots = text_plots(intermediate);
            std::map<std::string, double> summary = values_of(plots, "OPT O1 (intermediate)");
            ASSERT_EQ(summary.count("StartingCost"), 1u) << intermediate;
            EXPECT_NEAR(summary["StartingCost"], starting_cost(2), 1e-12);
            EXPECT_NE(plot_containing(plots, "DC1"), nullptr);
        }
        EXPECT_EQ(std::system(("ls '" + run.directory + "' | grep -q tmp").c_str()) == 0, false);
    }
}

// The forms of goal on one source at x = 2 (v(a) = 2): the starting cost is
// the goal's weighted term at that point, worked by hand.
TEST(OldOptimNetlists, EachGoalFormGivesItsStartingCost)
{
    struct Case {
        const char *goal;
        double cost;
    };
    const Case cases[] = {
        {"Good=1 Bad=2", 1.0},              // (2 - 1)/(2 - 1)
        {"Good=1 Bad=0 Bad=3", 0.25},       // the other side's bad: 1/(3 - 1), squared (two bads)
        {"Min=4 Weight=3", 1.5},            // (4 - 2)/|4|, times 3
        {"Min=3 Max=3", 1.0 / 9},           // equal bounds: ((3 - 2)/3)^2
        {"Max=1 Linear=0", 1.0},            // ((2 - 1)/1)^2
        {"Min=1 Max=3", 0.0},               // inside the range
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.goal);
        std::string text = std::string("Options:opt0 ASCII_Rawfile=yes\nx = 2 opt{ 0 to 10 }\n") +
                           "V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n" +
                           "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" " + c.goal + "\nOldOptim:O1\n";
        OptimRun run = run_text(text);
        ASSERT_EQ(run.summary.count("StartingCost"), 1u) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], c.cost, 1e-12);
    }
}

// A range variable limits the points where the goal counts: of the sweep
// 0.5, 1 and 1.5 GHz only 1 GHz, so the start and the optimum are those of
// the one-frequency match.
TEST(OldOptimNetlists, RangeVarKeepsOnlyThePointsInsideItsRange)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/oldopt_lmatch.net");
    size_t at = text.find("Start=1e9 Stop=1e9 Lin=1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 24, "Start=0.5e9 Stop=1.5e9 Lin=3");
    at = text.find("Max=0.001");
    text.replace(at, 9, "Max=0.001 RangeVar=\"freq\" RangeMin=0.9e9 RangeMax=1.1e9");
    OptimRun run = run_text(text);
    ASSERT_EQ(run.status, 0) << run.output;
    const double w = 2 * M_PI * 1e9, q = std::sqrt(3.0);
    std::complex<double> zin =
        std::complex<double>(0, w * 10e-9) + 200.0 / (1.0 + std::complex<double>(0, w * 1e-12 * 200));
    double s11 = std::abs((zin - 50.0) / (zin + 50.0));
    EXPECT_NEAR(run.summary["StartingCost"], (s11 - 0.001) / 0.001, 1e-6 * s11 / 0.001) << run.output;
    EXPECT_EQ(run.summary["FinalCost"], 0.0);
    EXPECT_NEAR(run.summary["Lm"], 50 * q / w, 3e-3 * 50 * q / w);
    EXPECT_NEAR(run.summary["Cm"], q / 200 / w, 3e-3 * q / 200 / w);
}

TEST(OldOptimNetlists, HelpListsTheTables)
{
    struct Case {
        const char *kind;
        std::vector<const char *> rows;
    };
    const Case cases[] = {
        {"OldOptim",
         {"Optimization analysis", "use random mode", "use hybrid mode",
          "maximum number of iterations for gradient optimizer",
          "perform high-level finite differences for sensitivity calculation", "order of optimization norm",
          "stopping tolerance for gradient optimizer", "number of steps between generation of intermediate rawfile",
          "continue with subsequent analyses even when error occurs",
          "analysis to perform when optimization finishes (repeatable)",
          "name of goal to use for optimization (repeatable)"}},
        {"OldOpt", {"Optimization control parameters", "NumIters", "reward coefficient for random optimizer"}},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + c.kind).c_str(), run);
        for (const char *row : c.rows)
            EXPECT_NE(run.out.find(row), std::string::npos) << c.kind << ": " << row << "\n" << run.out;
    }
}

TEST(OldOptimNetlists, RunsThatCannotStartSayWhy)
{
    struct Case {
        std::string text;
        const char *message;
    };
    const std::string circuit = "V_Source:v1 a 0 Vdc=2\nR:ra a 0 R=1k\nDC:DC1\n";
    const Case cases[] = {
        {circuit + "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" Max=1\nOldOptim:O1\n",
         "No optimization variables specified for Optim `O1'."},
        {"x = 2 opt{ 0 to 10 }\n" + std::string("V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n") +
             "Goal:G1 Goal=\"v(nowhere)\" SimInstanceName=\"DC1\" Max=1\nOldOptim:O1\n",
         "Error evaluating Goal `G1'"},
        {"x = 2 opt{ 0 to 10 }\n" + std::string("V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n") +
             "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" Max=1\nOldOptim:O1\nOldOpt:O2\n",
         "Both an old-style Opt and a new-style Optim component were specified."},
        // A stopping tolerance that is not positive refuses the component
        // when it is created.
        {"x = 2 opt{ 0 to 10 }\n" + std::string("V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n") +
             "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" Max=1\nOldOpt:O2 StoppingTol=0\n",
         "Value of `StoppingTol' should be positive."},
        // One OldOpt holds the settings of the one top-level run.
        {"x = 2 opt{ 0 to 10 }\n" + std::string("V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n") +
             "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" Max=1\nOldOpt:O1\nOldOpt:O2\n",
         "`O2':  More than one optimization component specified."},
        // A pass is named by one positive index.
        {"x = 2 opt{ 0 to 10 }\n" + std::string("V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n") +
             "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" Max=1\nOldOptim:O1 Goal[1,2]=\"G1\"\n",
         "Expected only one dimension for parameter `Goal'."},
        {"x = 2 opt{ 0 to 10 }\n" + std::string("V_Source:v1 a 0 Vdc=x\nR:ra a 0 R=1k\nDC:DC1\n") +
             "Goal:G1 Goal=\"v(a)\" SimInstanceName=\"DC1\" Max=1\nOldOptim:O1 OptimVar[0]=\"x\"\n",
         "Index of `OptimVar' should be positive."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(c.text, "-N", run);
        EXPECT_NE(run.status, 0) << c.message << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

} // namespace
