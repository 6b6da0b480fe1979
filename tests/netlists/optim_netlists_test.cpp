// The package-driven Optim and Yield analyses run on small circuits whose
// outputs are closed forms: the goals, the error functions, the final
// values and the yield are worked out here by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The only point of the plot whose name begins with `title`, by column name.
std::map<std::string, double> point_of(const std::vector<TextPlot> &plots, const std::string &title)
{
    std::map<std::string, double> values;
    for (const TextPlot &plot : plots)
        if (plot.name.find_first_not_of(" \t") != std::string::npos &&
            plot.name.compare(plot.name.find_first_not_of(" \t"), title.size(), title) == 0 && plot.points.size() == 1)
            for (size_t i = 0; i < plot.names.size(); ++i)
                values[plot.names[i]] = plot.points[0][i].real();
    return values;
}

std::string netlist_text(const char *name)
{
    return slurp(std::string(ZV_TEST_DATA_DIR) + "/" + name);
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(OptimNetlists, ExhaustiveSearchEndsAtTheListValueMeetingTheGoal)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("optim_divider_exhaustive.net", &output);
    // At the nominal 1 k, out = 0.5: the Min record is violated by 0.25 and
    // the Max record met, so L2 = 0.25^2. 2 k (out 2/3) and then 3 k (out
    // 0.75 exactly) are tried, and the goal met at 3 k ends the search.
    std::map<std::string, double> summary = point_of(plots, "SUMMARY O1");
    ASSERT_EQ(summary.size(), 4u) << output;
    EXPECT_DOUBLE_EQ(summary["InitialEF"], 0.0625);
    EXPECT_EQ(summary["FinalEF"], 0);
    EXPECT_EQ(summary["NumIters"], 2);
    EXPECT_EQ(summary["NumFunEvals"], 2);
    std::map<std::string, double> solution = point_of(plots, "OPTSOLNVALS O1");
    EXPECT_EQ(solution["Rload"], 3000) << output;
    // The evaluations write nothing of the divider's DC analysis.
    for (const TextPlot &plot : plots)
        EXPECT_EQ(plot.name.find("dc1"), std::string::npos) << plot.name;
}

TEST(OptimNetlists, RandomSearchLowersTheQuadraticErrorFromItsExactStart)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("optim_two_resistor_random.net", &output);
    // Ra = Rb = 1 give v(b) = 1 and v(a) = 2 against 2 and 5: the Min
    // records are violated by 1 and 3, so L2 = 1 + 9.
    std::map<std::string, double> summary = point_of(plots, "SUMMARY O1");
    ASSERT_EQ(summary.size(), 4u) << output;
    EXPECT_DOUBLE_EQ(summary["InitialEF"], 10);
    EXPECT_LT(summary["FinalEF"], 0.1);
    EXPECT_EQ(summary["NumIters"], 60);
    EXPECT_EQ(summary["NumFunEvals"], 120); // two trial points per iteration
    // The values reported are the best ones; their error is the final one.
    std::map<std::string, double> solution = point_of(plots, "OPTSOLNVALS O1");
    double ra = solution["Ra"], rb = solution["Rb"];
    double eb = std::abs(rb - 2), ea = std::abs(ra + rb - 5);
    EXPECT_NEAR(eb * eb + ea * ea, summary["FinalEF"], 1e-9);
    EXPECT_GE(ra, 0.5);
    EXPECT_LE(rb, 10);
}

TEST(OptimNetlists, RangeVariableKeepsOnlyThePointsInsideItsBand)
{
    // out = vin / 2 at vin = 1 .. 5 against Max 1. Inside the band vin 1 .. 2
    // every point meets the goal; over the whole sweep vin = 3, 4, 5 miss it
    // by 0.5, 1 and 1.5, and L2 = (0.25 + 1 + 2.25) / 5 points.
    struct Case {
        const char *what;
        std::string text;
        double initial;
    } cases[] = {
        {"band", netlist_text("optim_range_band.net"), 0.0},
        {"whole sweep",
         replaced(netlist_text("optim_range_band.net"), " RangeVar=\"vin\" RangeMin=1 RangeMax=2", ""), 0.7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetlistRun run;
        run_netlist_text(replaced(c.text, "ASCII_Rawfile=yes", "ASCII_Rawfile=yes"), "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::map<std::string, double> summary = point_of(text_plots(run.file("out.raw")), "SUMMARY O1");
        EXPECT_NEAR(summary["InitialEF"], c.initial, 1e-12) << run.out;
    }
}

TEST(OptimNetlists, ScatteringGoalOverABandIsMet)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("optim_sparam_series_r.net", &output);
    // At Rs = 50, S11 = 1/3 at both frequencies of the band: each misses
    // -20 dB by 20 + 20 log10(1/3), and L2 = (1/2) 2 d^2.
    double miss = 20 + 20 * std::log10(1.0 / 3);
    std::map<std::string, double> summary = point_of(plots, "SUMMARY O1");
    ASSERT_EQ(summary.size(), 4u) << output;
    EXPECT_NEAR(summary["InitialEF"], miss * miss, 1e-9);
    EXPECT_EQ(summary["FinalEF"], 0);
    double rs = point_of(plots, "OPTSOLNVALS O1")["Rs"];
    EXPECT_GE(rs, 1);
    EXPECT_LE(rs, 100.0 / 9);
}

TEST(OptimNetlists, ErrorsNameWhatIsMissing)
{
    std::string divider = netlist_text("optim_divider_exhaustive.net");
    struct Case {
        const char *what;
        std::string text, message;
    } cases[] = {
        {"goal names a missing analysis", replaced(divider, "SimInstanceName=\"dc1\"", "SimInstanceName=\"dc9\""),
         "Analysis `dc9' not found"},
        {"no opt variable", replaced(divider, "opt{ discrete 1 k to 5 k by 1 k }", ""),
         "Unable to locate any Optimization/Statistics variable(s)..."},
        {"unknown yield model",
         replaced(netlist_text("yield_divider_gauss.net"), "StatusLevel=0", "StatusLevel=0 ShadowModelType=\"turbo\""),
         "ShadowModelType `turbo' of `Y1' is not available"},
        {"P outside 2, 4, 8, 16", replaced(divider, "SetBestValues=yes", "SetBestValues=yes P=3"),
         "Expected P index = 2, 4, 8, or 16"},
        {"indexed range variables with a gap",
         replaced(divider, "Max=0.75", "Max=0.75 RangeVar[1]=\"a\" RangeMin[1]=0 RangeVar[3]=\"b\" RangeMin[3]=0"),
         "RangeVar indicies must be inclusive"},
        {"bounds without a range variable", replaced(divider, "Max=0.75", "Max=0.75 RangeMin=0"),
         "No RangeVar specified for given `RangeMin' (and/or `RangeMax')"},
        {"goal without bounds", replaced(divider, "Min=0.75 Max=0.75", ""), "Neither `Min' nor `Max' specified."},
        {"non-positive step", replaced(divider, "by 1 k", "by 0"), "The discrete range of `Rload' needs a positive step"},
        // A bound that is no finite number left the search without an
        // interval: an infinity was taken as the range, a NaN ran unnoticed.
        {"opt bound not finite",
         replaced(netlist_text("optim_mm_divider.net"), "opt{ 100 to 5k }", "opt{ 1e308*10-1e308*10 to 5k }"),
         "Opt variable range bound of `Rs' is not a finite number."},
        {"opt bound infinite", replaced(netlist_text("optim_mm_divider.net"), "opt{ 100 to 5k }", "opt{ 100 to 1e308*10 }"),
         "Opt variable range bound of `Rs' is not a finite number."},
        {"goal limit not finite", replaced(divider, "Min=0.75 Max=0.75", "Min=1e308*10-1e308*10 Max=0.75"),
         "Value of `Min' should be a finite number."},
        {"goal limit infinite", replaced(divider, "Min=0.75 Max=0.75", "Min=0.75 Max=1e308*10"),
         "Value of `Max' should be a finite number."},
        {"inside a sweep",
         divider + "SweepPlan:sp Start=1 Stop=2 Step=1\nsv = 1\nParamSweep:sw1 SweepVar=\"sv\" SweepPlan=\"sp\" "
                   "SimInstanceName=\"O1\"\n",
         "Currently swept optimization is not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetlistRun run;
        run_netlist_text(c.text, "-N -r out.raw", run);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

// No value meets a goal whose Min is above its Max: warned, naming the goal,
// as an inverted variable range is; the optimisation still runs.
TEST(OptimNetlists, AGoalWithMinAboveMaxIsWarnedOf)
{
    NetlistRun run;
    run_netlist_text(replaced(netlist_text("optim_mm_divider.net"), "Min=0.5 Max=0.5", "Min=5 Max=-5"),
                     "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    const size_t at = run.out.find("OptimGoal component `Gb'");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("   Goal range Min > Max. No value can meet it...\n", at), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("OptimGoal component `Ga'"), std::string::npos) << run.out;
}

TEST(OptimNetlists, AnnotatedValuesWithoutAControllerRunAtTheirNominals)
{
    std::string text = netlist_text("optim_divider_exhaustive.net");
    text = text.substr(0, text.find("OptimGoal:"));
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *dc = plot_containing(plots, "dc1");
    ASSERT_TRUE(dc) << run.out;
    int out = column_index(*dc, "out");
    ASSERT_GE(out, 0);
    EXPECT_DOUBLE_EQ(dc->points[0][(size_t)out].real(), 0.5);
}

TEST(OptimNetlists, SecondOptimOfARunIsNotTakenAsNestedAndLaterAnalysesWrite)
{
    // The first Optim puts the output selection and the current controller
    // back: the second runs, and a DC after both writes its plot.
    std::string text = netlist_text("optim_divider_exhaustive.net") +
                       "Optim:O2 OptimType=\"exhaustive\" DesiredError=1e-20\n"
                       "DC:dc2\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    EXPECT_EQ(point_of(plots, "SUMMARY O1").size(), 4u) << run.out;
    EXPECT_EQ(point_of(plots, "SUMMARY O2").size(), 4u) << run.out;
    const TextPlot *dc2 = plot_containing(plots, "dc2");
    ASSERT_TRUE(dc2) << run.out;
}

TEST(YieldNetlists, UniformDividerYieldWithinTheBinomialIntervalAndRepeatable)
{
    NetlistRun first, second;
    setenv("XB_MC", "1", 1);
    run_netlist("yield_divider_uniform.net", "-N -r out.raw", first, ZV_TEST_DATA_DIR, true);
    unsetenv("XB_MC");
    run_netlist("yield_divider_uniform.net", "-N -r out.raw", second, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(second.status, 0) << second.out;
    std::map<std::string, double> a = point_of(text_plots(first.file("out.raw")), "SUMMARY Y1");
    std::map<std::string, double> b = point_of(text_plots(second.file("out.raw")), "SUMMARY Y1");
    const int trials = 400;
    ASSERT_EQ(a.size(), 3u) << first.out;
    EXPECT_EQ(a["NumPass"] + a["NumFail"], trials);
    EXPECT_DOUBLE_EQ(a["Yield"], a["NumPass"] * 100 / trials);
    // P(pass) = P(R2v >= 1k) = 1/2: four standard deviations of the share.
    EXPECT_NEAR(a["Yield"], 50, 4 * 100 * std::sqrt(0.25 / trials));
    EXPECT_EQ(a, b); // the same Seed draws the same trials
    // The dump: one line per trial, the drawn value in full precision;
    // its values at or above 1k are exactly the passing trials.
    std::ifstream dump(first.directory + "/mc.out");
    std::vector<double> values;
    for (double v; dump >> v;)
        values.push_back(v);
    ASSERT_EQ(values.size(), (size_t)trials);
    int passing = 0;
    for (double v : values) {
        EXPECT_GE(v, 500);
        EXPECT_LE(v, 1500);
        passing += v >= 1000;
    }
    EXPECT_EQ(passing, a["NumPass"]);
    EXPECT_EQ(slurp(second.directory + "/mc.out"), ""); // without XB_MC no dump
}

} // namespace

namespace {

TEST(YieldNetlists, GaussianDividerYieldWithinTheIntervalOfTheTruncatedNormal)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("yield_divider_gauss.net", &output);
    std::map<std::string, double> summary = point_of(plots, "SUMMARY Y1");
    ASSERT_EQ(summary.size(), 3u) << output;
    const int trials = 1000;
    EXPECT_EQ(summary["NumPass"] + summary["NumFail"], trials);
    // The draws are normal truncated at four deviations; the YieldSpec passes
    // above one deviation: p = (Phi(4) - Phi(1)) / (Phi(4) - Phi(-4)).
    auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    double p = (phi(4) - phi(1)) / (phi(4) - phi(-4));
    EXPECT_NEAR(summary["Yield"] / 100, p, 4 * std::sqrt(p * (1 - p) / trials));
}

} // namespace

namespace {

TEST(OptimNetlists, HelpListsTheParameterTables)
{
    struct Case {
        const char *kind;
        std::vector<const char *> names;
    } cases[] = {
        {"Optim", {"OptimType", "ErrorForm", "MaxIters", "DesiredError", "SetBestValues", "GoalName"}},
        {"Yield", {"SimInstanceName", "NumIters", "MaxTrials", "ShadowModelType", "PPT_Mode", "YieldSpecName"}},
        {"OptimGoal", {"Expr", "SimInstanceName", "Min", "Max", "Weight", "RangeVar", "RangeMin", "RangeMax"}},
        {"YieldSpec", {"Expr", "Save", "RangeVar"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string folder = make_scratch_dir("optim_help_");
        std::string command = "cd '" + folder + "' && '" + ZV_PROGRAM_PATH + "' -h " + c.kind + " > help.txt 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::string help = slurp(folder + "/help.txt");
        std::system(("rm -rf '" + folder + "'").c_str());
        for (const char *name : c.names)
            EXPECT_NE(help.find(std::string("    ") + name), std::string::npos) << name << "\n" << help;
    }
}

} // namespace

namespace {

TEST(OptimNetlists, SubcircuitCopiesFollowTheFirstCall)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("optim_subcircuit_tracked.net", &output);
    std::map<std::string, double> solution = point_of(plots, "OPTSOLNVALS O1");
    // One variable for both calls; the error at its best value is that of
    // the closed form with the same R in both calls.
    ASSERT_EQ(solution.size(), 1u) << output;
    ASSERT_EQ(solution.count("x1.rh"), 1u) << output;
    std::map<std::string, double> summary = point_of(plots, "SUMMARY O1");
    double miss_start = 1.0 / 3 - 0.25, miss = 1000 / (solution["x1.rh"] + 2000) - 0.25;
    EXPECT_NEAR(summary["InitialEF"], miss_start * miss_start, 1e-15);
    EXPECT_NEAR(summary["FinalEF"], miss * miss, 1e-12);
    EXPECT_LT(summary["FinalEF"], summary["InitialEF"]);
}

} // namespace

namespace {

TEST(YieldNetlists, SavedRandomValuesAreWholePointsOfTheirOwn)
{
    // The children's points are read, not written; the names they defined
    // must not leak into the points of the drawn values, which hold the
    // trial index and R2v alone: the nominal once, then one point per trial.
    std::string text = replaced(netlist_text("yield_divider_uniform.net"), "NumIters=400",
                                "NumIters=6 SaveRandVars=1 SaveSpecs=0");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    std::vector<double> drawn;
    for (const TextPlot &plot : plots) {
        if (plot.name.find("YIELD Y1") == std::string::npos)
            continue;
        ASSERT_EQ(plot.names, (std::vector<std::string>{"mcTrial", "R2v"})) << plot.name;
        ASSERT_EQ(plot.points.size(), 1u);
        drawn.push_back(plot.points[0][1].real());
    }
    ASSERT_EQ(drawn.size(), 7u) << run.out;
    EXPECT_EQ(drawn[0], 1000);
    for (size_t k = 1; k < drawn.size(); ++k) {
        EXPECT_GE(drawn[k], 500);
        EXPECT_LE(drawn[k], 1500);
    }
}

} // namespace

namespace {

TEST(YieldNetlists, DiscreteStatisticalValuesAreDrawnFromTheirList)
{
    // R2v from {500, 1000, 1500}, equally likely: out >= 0.5 for two of the
    // three, p = 2/3.
    const int trials = 600;
    std::string text = replaced(netlist_text("yield_divider_uniform.net"), "stat{ uniform 500 to 1500 }",
                                "stat{ discrete 500 to 1500 by 500 }");
    text = replaced(text, "NumIters=400", "NumIters=" + std::to_string(trials));
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::map<std::string, double> summary = point_of(text_plots(run.file("out.raw")), "SUMMARY Y1");
    ASSERT_EQ(summary.size(), 3u) << run.out;
    double p = 2.0 / 3;
    EXPECT_NEAR(summary["Yield"] / 100, p, 4 * std::sqrt(p * (1 - p) / trials));
}

} // namespace

namespace {

// The one-point plots under the analysis sweep `title` that hold `name`, as
// (index, value) pairs: the index is the plot's sweep value of `index`.
std::vector<std::pair<double, double>> indexed_values(const std::vector<TextPlot> &plots, const std::string &title,
                                                      const std::string &index, const std::string &name)
{
    std::vector<std::pair<double, double>> found;
    for (const TextPlot &plot : plots) {
        if (plot.name.find(title) == std::string::npos)
            continue;
        auto column = std::find(plot.names.begin(), plot.names.end(), name);
        auto at = std::find(plot.names.begin(), plot.names.end(), index);
        if (column == plot.names.end())
            continue;
        EXPECT_NE(at, plot.names.end()) << plot.name;
        if (at == plot.names.end())
            continue;
        for (const auto &point : plot.points)
            found.emplace_back(point[(size_t)(at - plot.names.begin())].real(),
                               point[(size_t)(column - plot.names.begin())].real());
    }
    return found;
}

TEST(YieldNetlists, SavedSpecsSolutionsAndDrawsCarryTheirTrialIndex)
{
    // Five trials of the uniform divider with its draws, its solutions and
    // (by default) its specification's values saved: at every mcTrial t,
    // 0 being the nominal, the saved spec value and the saved solution are
    // R2v/(1k + R2v) of that trial's drawn R2v.
    std::string text = replaced(netlist_text("yield_divider_uniform.net"), "NumIters=400",
                                "NumIters=5 SaveRandVars=1 SaveSolns=yes");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    auto drawn = indexed_values(plots, "YIELD Y1", "mcTrial", "R2v");
    auto specs = indexed_values(plots, "YIELD Y1", "mcTrial", "S1");
    ASSERT_EQ(drawn.size(), 6u) << run.out;
    ASSERT_EQ(specs.size(), 6u) << run.out;
    EXPECT_EQ(drawn[0].second, 1000);
    std::map<double, double> solved;
    for (const TextPlot &plot : plots) {
        if (plot.name.find("DC Y1.dc1") == std::string::npos)
            continue;
        ASSERT_EQ(plot.sweep.count("mcTrial"), 1u) << plot.name;
        auto out = std::find(plot.names.begin(), plot.names.end(), "out");
        ASSERT_NE(out, plot.names.end()) << plot.name;
        solved[plot.sweep.at("mcTrial")] = plot.points.at(0)[(size_t)(out - plot.names.begin())].real();
    }
    ASSERT_EQ(solved.size(), 6u) << run.out;
    int passing = 0;
    for (int t = 0; t <= 5; ++t) {
        EXPECT_EQ(drawn[(size_t)t].first, t);
        EXPECT_EQ(specs[(size_t)t].first, t);
        double r = drawn[(size_t)t].second;
        EXPECT_NEAR(specs[(size_t)t].second, r / (1000 + r), 1e-12) << "trial " << t;
        EXPECT_NEAR(solved[t], r / (1000 + r), 1e-12) << "trial " << t;
        passing += t > 0 && r >= 1000;
    }
    std::map<std::string, double> summary = point_of(plots, "SUMMARY Y1");
    EXPECT_EQ(summary["NumPass"], passing) << run.out;

    // SaveSpecs=no writes no spec values; the draws are still written.
    text = replaced(text, "SaveSolns=yes", "SaveSolns=no SaveSpecs=0");
    NetlistRun quiet;
    run_netlist_text(text, "-N -r out.raw", quiet);
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    plots = text_plots(quiet.file("out.raw"));
    EXPECT_TRUE(indexed_values(plots, "YIELD Y1", "mcTrial", "S1").empty());
    EXPECT_EQ(indexed_values(plots, "YIELD Y1", "mcTrial", "R2v").size(), 6u);
    for (const TextPlot &plot : plots)
        EXPECT_EQ(plot.name.find("DC Y1.dc1"), std::string::npos) << plot.name;
}

TEST(OptimNetlists, SavedGoalsAreTheValuesOfEachImprovementAtItsIteration)
{
    // The exhaustive search over Rload = 1k, 2k, 3k improves at each step:
    // with SaveGoals the goal's value is written at optIter 0 (the start)
    // and at each improvement, Rload/(1k + Rload) of the value tried.
    std::string text = replaced(netlist_text("optim_divider_exhaustive.net"), "SetBestValues=yes",
                                "SetBestValues=yes SaveGoals=yes");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    auto goals = indexed_values(plots, "OPTIM O1", "optIter", "G1");
    ASSERT_EQ(goals.size(), 3u) << run.out;
    for (int k = 0; k < 3; ++k) {
        double r = 1000.0 * (k + 1);
        EXPECT_EQ(goals[(size_t)k].first, k);
        EXPECT_NEAR(goals[(size_t)k].second, r / (1000 + r), 1e-12) << "iteration " << k;
    }
    // Without the setting nothing of the goal is written.
    NetlistRun plain;
    run_netlist_text(netlist_text("optim_divider_exhaustive.net"), "-N -r out.raw", plain);
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_TRUE(indexed_values(text_plots(plain.file("out.raw")), "OPTIM O1", "optIter", "G1").empty());
}

} // namespace
