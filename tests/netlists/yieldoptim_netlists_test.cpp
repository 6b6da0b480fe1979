// The YieldOptim analysis (design centring by Monte Carlo) on a divider whose
// yield over its gaussian resistor is the normal probability of the pass
// band, worked out here with erf: the nominal moves towards the centre of
// the band and plain Yield runs before and after see the yield rise. The
// MFP yield model of the same kind of divider counts the plain yield from a
// fit of three simulations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The share of R = n (1 + 0.2 Z) inside [2/3 k, 1.5 k] with Z normal,
// truncated at four deviations as the package draws it.
double divider_yield(double nominal)
{
    auto phi = [](double z) { return 0.5 * std::erfc(-std::clamp(z, -4.0, 4.0) / std::sqrt(2.0)); };
    auto z = [nominal](double r) { return (r / nominal - 1) / 0.2; };
    return (phi(z(1500)) - phi(z(2000.0 / 3))) / (phi(4) - phi(-4));
}

double value_in(const std::vector<TextPlot> &plots, const std::string &plot, const std::string &name)
{
    const TextPlot *p = plot_containing(plots, plot);
    int column = p ? column_index(*p, name) : -1;
    EXPECT_GE(column, 0) << plot << " " << name;
    return column >= 0 && !p->points.empty() ? p->points[0][(size_t)column].real() : std::nan("");
}

// A plain Yield of many trials at a given nominal of the same circuit.
double measured_yield(const std::string &centring, double nominal, int trials)
{
    std::string text = centring;
    text.replace(text.find("R2v = 600"), 9, "R2v = " + std::to_string(nominal));
    text.replace(text.find("YieldOptim:YO1 NumIters=4"), 25, "Yield:Y1 NumIters=" + std::to_string(trials));
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    return value_in(text_plots(run.file("out.raw")), "SUMMARY Y1", "Yield") / 100;
}

TEST(YieldOptimNetlists, CentringMovesTheNominalIntoThePassBandAndRaisesTheYield)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("yieldoptim_divider.net", &output);
    double initial = value_in(plots, "SUMMARY YO1", "InitialYield") / 100;
    double final_yield = value_in(plots, "SUMMARY YO1", "FinalYield") / 100;
    double nominal = value_in(plots, "OPTSOLNVALS YO1", "R2v");
    EXPECT_EQ(value_in(plots, "SUMMARY YO1", "NumIters"), 4) << output;
    // The first run draws 50 trials at the starting nominal.
    double p0 = divider_yield(600);
    EXPECT_NEAR(initial, p0, 4 * std::sqrt(p0 * (1 - p0) / 50)) << output;
    // The best nominal of the law, by a scan of it: the centre the steps
    // head for.
    double centre = 600, best = 0;
    for (double n = 600; n <= 1500; n += 0.5)
        if (divider_yield(n) > best)
            best = divider_yield(n), centre = n;
    EXPECT_GT(nominal, 600 + 0.25 * (centre - 600)) << output;
    EXPECT_LT(nominal, 1500);
    double p1 = divider_yield(nominal);
    EXPECT_GT(p1, p0 + 0.2);
    EXPECT_NEAR(final_yield, p1, 4 * std::sqrt(p1 * (1 - p1) / 50) + 0.02) << output;

    // Plain yields of 800 trials at the two nominals agree with the law
    // (four deviations of the share) and show the rise.
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yieldoptim_divider.net");
    const int trials = 800;
    double before = measured_yield(text, 600, trials);
    double after = measured_yield(text, nominal, trials);
    EXPECT_NEAR(before, p0, 4 * std::sqrt(p0 * (1 - p0) / trials));
    EXPECT_NEAR(after, p1, 4 * std::sqrt(p1 * (1 - p1) / trials));
    EXPECT_GT(after, before + 0.2);
}

} // namespace

namespace {

TEST(YieldOptimNetlists, ADesignThatAlwaysPassesEndsAfterItsFirstRunWithThatYieldAsInitialAndFinal)
{
    // At 1.05 kOhm with a spread of 1 % every trial lies far inside
    // 2/3 .. 1.5 kOhm: the first run's yield is 100 % and the centring ends
    // there, without a step.
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yieldoptim_divider.net");
    text.replace(text.find("R2v = 600"), 9, "R2v = 1050");
    text.replace(text.find("+/- 20 %"), 8, "+/- 1 %");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    EXPECT_EQ(value_in(plots, "SUMMARY YO1", "InitialYield"), 100) << run.out;
    EXPECT_EQ(value_in(plots, "SUMMARY YO1", "FinalYield"), 100);
    EXPECT_EQ(value_in(plots, "SUMMARY YO1", "NumIters"), 0);
    EXPECT_EQ(value_in(plots, "OPTSOLNVALS YO1", "R2v"), 1050);
}

TEST(YieldOptimNetlists, ListsItsParametersAndRefusesTheModelsItDoesNotHold)
{
    expect_help_lists("YieldOptim", {"Yield optimization (using VudOvo).", "NumIters", "ShadowModelType",
                                     "PPT_Mode", "RestoreNomValues"});
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yieldoptim_divider.net");
    for (const char *model : {"turbo"}) {
        std::string refused = text;
        refused.replace(refused.find("StatusLevel=0"), 13, std::string("StatusLevel=0 ShadowModelType=\"") + model + "\"");
        NetlistRun run;
        run_netlist_text(refused, "-N -r out.raw", run);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(std::string("ShadowModelType `") + model + "' of `YO1' is not available"),
                  std::string::npos)
            << run.out;
    }
}

// The simulations a run made, as OPK_PROGRESS has the package report after
// each one: "EF evaluations seed" per line, the last count the total.
int simulations_reported(const std::string &output)
{
    int count = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        double ef = 0;
        int evaluations = 0;
        long seed = 0;
        // The next output may follow on the same line.
        if (std::sscanf(line.c_str(), "%lf %d %ld", &ef, &evaluations, &seed) == 3)
            count = std::max(count, evaluations);
    }
    return count;
}

// A run whose package reports every simulation (OPK_PROGRESS).
void run_counting(const std::string &text, NetlistRun &run)
{
    setenv("OPK_PROGRESS", "1", 1);
    run_netlist_text(text, "-N -r out.raw", run);
    unsetenv("OPK_PROGRESS");
}

TEST(YieldModelNetlists, MfpGivesThePlainMonteCarloYieldOfAMonotoneSpecFromThreeSimulations)
{
    // out = R2v / (1k + R2v) rises with R2v: the pass region is R2v >= 1.1k,
    // which is one of the fitted points (centre 1k plus one deviation), so
    // the quadratic model crosses the bound where the circuit does and
    // judges every trial as the circuit would. The same seed draws the same
    // trials: the yields are equal, the model's from 1 + 2 simulations.
    std::string plain = slurp(std::string(ZV_TEST_DATA_DIR) + "/yield_divider_gauss.net");
    std::string modelled = plain;
    modelled.replace(modelled.find("StatusLevel=0"), 13, "StatusLevel=0 ShadowModelType=\"mfp\"");
    NetlistRun a, b;
    run_counting(plain, a);
    run_counting(modelled, b);
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    std::vector<TextPlot> pa = text_plots(a.file("out.raw")), pb = text_plots(b.file("out.raw"));
    for (const char *name : {"Yield", "NumPass", "NumFail"})
        EXPECT_EQ(value_in(pa, "SUMMARY Y1", name), value_in(pb, "SUMMARY Y1", name)) << name;
    auto phi = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    double p = (phi(4) - phi(1)) / (phi(4) - phi(-4));
    EXPECT_NEAR(value_in(pb, "SUMMARY Y1", "Yield") / 100, p, 4 * std::sqrt(p * (1 - p) / 1000));
    // The plain run simulates every one of its 1000 trials; the model the
    // centre and R2v = 900 and 1100.
    EXPECT_EQ(simulations_reported(a.out), 1000);
    EXPECT_EQ(simulations_reported(b.out), 3);
}

TEST(YieldModelNetlists, MfpTestDumpComparesTheModelWithTheCircuitBesideTheRawfile)
{
    // ZVKELVO_TESTMFP asks for the model's test: R2v at seven points from
    // 900 to 1100 Ohm (the model's fitted 900, 1000 and 1100 among them,
    // where it equals the circuit) and twenty Monte Carlo trials, each
    // simulated: 3 + 7 + 20 simulations. Between its fitted points the
    // quadratic of 1 - 1k / (1k + R) is off by its cubic term, at most
    // (400 Ohm)^3 / 6 * 6k / (2k)^4 = 4e-3 within four deviations.
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yield_divider_gauss.net");
    text.replace(text.find("StatusLevel=0"), 13, "StatusLevel=0 ShadowModelType=\"mfp\"");
    setenv("ZVKELVO_TESTMFP", "1", 1);
    NetlistRun run;
    run_counting(text, run);
    unsetenv("ZVKELVO_TESTMFP");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(simulations_reported(run.out), 30);
    std::string dump = run.file("mfp.out");
    ASSERT_NE(dump.find("Turbo Shadow Model test in progress"), std::string::npos) << dump;
    EXPECT_EQ(run.file("mfp.out.tmp"), "");
    std::istringstream lines(dump);
    std::string line;
    int test_values = 0, compared = 0;
    double at = 0;
    while (std::getline(lines, line)) {
        int index = 0, j = 0;
        if (std::sscanf(line.c_str(), "Var Index: %d, Test Val(%d) = %lf", &index, &j, &at) == 3) {
            EXPECT_NEAR(at, 900 + (j - 1) * 200.0 / 6, 1e-9);
            ++test_values;
        }
        if (line != "MFP Results:")
            continue;
        std::string model, heading, simulated;
        std::getline(lines, model);
        std::getline(lines, heading);
        std::getline(lines, simulated);
        ASSERT_EQ(heading, "SIM Results:");
        double m = std::stod(model), s = std::stod(simulated);
        ++compared;
        bool fitted = test_values > 0 && compared <= 7 && (compared == 1 || compared == 4 || compared == 7);
        EXPECT_NEAR(m, s, fitted ? 1e-12 : 4e-3) << compared;
    }
    EXPECT_EQ(test_values, 7);
    EXPECT_EQ(compared, 27);
}

} // namespace

namespace {

// The share of R = 1k (1 + 0.2 Z) inside [9/11 k, 11/9 k], Z normal
// truncated at four deviations.
double window_yield()
{
    auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    return (phi((11.0 / 9 - 1) / 0.2) - phi((9.0 / 11 - 1) / 0.2)) / (phi(4) - phi(-4));
}

TEST(YieldModelNetlists, ShadowModelFindsTheWindowsEdgesAndJudgesEveryTrialAsTheCircuitWould)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yield_shadow_divider.net");
    NetlistRun run;
    run_counting(text, run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    // The drawn values, one point per trial after the nominal's, each
    // beside its trial index.
    std::vector<double> drawn;
    for (const TextPlot &plot : plots) {
        auto column = std::find(plot.names.begin(), plot.names.end(), "R2v");
        if (plot.name.find("YIELD Y1") == std::string::npos || column == plot.names.end())
            continue;
        ASSERT_EQ(plot.names.front(), "mcTrial") << plot.name;
        for (const auto &point : plot.points) {
            EXPECT_EQ(point[0].real(), (double)drawn.size());
            drawn.push_back(point[(size_t)(column - plot.names.begin())].real());
        }
    }
    ASSERT_EQ(drawn.size(), 1001u) << run.out;
    EXPECT_EQ(drawn[0], 1000);
    // With one variable the model is its two radials, whose roots lie at
    // the window's edges: each trial passes exactly when its value lies
    // inside (a root is found to within 1e-5 V of out, 0.07 Ohm of R2v).
    int inside = 0, near_edge = 0;
    for (size_t k = 1; k < drawn.size(); ++k) {
        inside += drawn[k] > 9000.0 / 11 && drawn[k] < 11000.0 / 9;
        near_edge += std::abs(drawn[k] - 9000.0 / 11) < 0.1 || std::abs(drawn[k] - 11000.0 / 9) < 0.1;
    }
    ASSERT_EQ(near_edge, 0);
    double passed = value_in(plots, "SUMMARY Y1", "NumPass");
    EXPECT_EQ(passed, inside);
    EXPECT_EQ(value_in(plots, "SUMMARY Y1", "NumFail"), 1000 - inside);
    EXPECT_DOUBLE_EQ(value_in(plots, "SUMMARY Y1", "Yield"), inside / 10.0);
    double p = window_yield();
    EXPECT_NEAR(passed / 1000, p, 4 * std::sqrt(p * (1 - p) / 1000));
    // The build's simulations only: a bracket and a root search each way.
    int simulations = simulations_reported(run.out);
    EXPECT_GT(simulations, 4);
    EXPECT_LT(simulations, 40);
}

TEST(YieldModelNetlists, ShadowModelWithoutAPassingPointEndsTheRunSayingWhy)
{
    // out stays below 0.65 within four deviations of R2v: no centre passes.
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yield_shadow_divider.net");
    text.replace(text.find("Min=0.45 Max=0.55"), 17, "Min=0.9");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("`Y1': the shadow model has no passing centre"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished with errors"), std::string::npos) << run.out;
}

// A YieldOptim of the centring divider under a yield model: the nominal
// starts at 600 Ohm, where it fails; runs of 1000 trials judged on the
// model move it up into the band, and only the model's simulations are made.
void expect_model_centring(const char *model, int most_simulations, bool exact)
{
    SCOPED_TRACE(model);
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yieldoptim_divider.net");
    text.replace(text.find("StatusLevel=0"), 13, std::string("StatusLevel=0 ShadowModelType=\"") + model + "\"");
    NetlistRun run;
    run_counting(text, run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    double initial = value_in(plots, "SUMMARY YO1", "InitialYield") / 100;
    double final_yield = value_in(plots, "SUMMARY YO1", "FinalYield") / 100;
    double nominal = value_in(plots, "OPTSOLNVALS YO1", "R2v");
    double p0 = divider_yield(600), p1 = divider_yield(nominal);
    EXPECT_GT(nominal, 850) << run.out;
    EXPECT_LT(nominal, 1500);
    EXPECT_GT(p1, p0 + 0.4);
    EXPECT_GT(final_yield, initial + 0.3);
    EXPECT_LT(simulations_reported(run.out), most_simulations);
    if (exact) {
        EXPECT_NEAR(initial, p0, 4 * std::sqrt(p0 * (1 - p0) / 1000));
        EXPECT_NEAR(final_yield, p1, 4 * std::sqrt(p1 * (1 - p1) / 1000));
    }
}

TEST(YieldModelNetlists, ShadowModelCentringMovesTheNominalIntoThePassBand)
{
    // The shadow model is built once around the first passing draw (its
    // radials at 2/3 kOhm and 1.5 kOhm, exact for one variable): the first
    // run's yield is the law's at 600 Ohm and the last run's the law's at
    // the final nominal, within four deviations of 1000 trials.
    expect_model_centring("zvsm", 60, true);
}

TEST(YieldModelNetlists, MfpCentringRefitsAfterEveryMoveAndRaisesTheYield)
{
    // Three simulations a fit, one fit per move: the quadratic of out about
    // each nominal judges the trials of the next run.
    expect_model_centring("mfp", 80, false);
}

} // namespace

namespace {

// The share of R1 = 1k (1 + 0.2 Z) inside [a, b], Z normal truncated at four
// deviations.
double share_between(double a, double b)
{
    auto phi = [](double z) { return 0.5 * std::erfc(-std::clamp(z, -4.0, 4.0) / std::sqrt(2.0)); };
    return (phi((b / 1000 - 1) / 0.2) - phi((a / 1000 - 1) / 0.2)) / (phi(4) - phi(-4));
}

TEST(YieldNetlists, PostProductionTuningConvertsTheDividersThatTheirTuningRangeCanReach)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/yield_ppt_divider.net");
    const int trials = 400;
    std::map<std::string, double> counts[2];
    int simulations[2] = {0, 0};
    for (int mode = 0; mode < 2; ++mode) {
        std::string run_text = text;
        if (mode == 1)
            run_text.replace(run_text.find("PPT_Mode=\"ppt\""), 14, "PPT_Mode=\"maxppt\"");
        NetlistRun run;
        run_counting(run_text, run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        for (const char *name : {"PreTuneYield", "PreTunePass", "PreTuneFail", "PPT_Yield", "PPT_Converts"})
            counts[mode][name] = value_in(plots, "SUMMARY Y1", name);
        simulations[mode] = simulations_reported(run.out);
    }
    const std::map<std::string, double> &ppt = counts[0];
    EXPECT_EQ(ppt.at("PreTunePass") + ppt.at("PreTuneFail"), trials);
    EXPECT_DOUBLE_EQ(ppt.at("PreTuneYield"), ppt.at("PreTunePass") * 100 / trials);
    EXPECT_DOUBLE_EQ(ppt.at("PPT_Yield"), (ppt.at("PreTunePass") + ppt.at("PPT_Converts")) * 100 / trials);
    // Untuned, R2v stays within 1 % of 1 kOhm: the window of R1v is about
    // 9/11 .. 11/9 kOhm (widened by R2v's own spread, hence the margin).
    double before = share_between(9000.0 / 11, 11000.0 / 9);
    EXPECT_NEAR(ppt.at("PreTuneYield") / 100, before, 4 * std::sqrt(before * (1 - before) / trials) + 0.01);
    // Tuned, every R1v between 9/11 x 900 and 11/9 x 1100 passes.
    double after = share_between(9.0 / 11 * 900, 11.0 / 9 * 1100);
    EXPECT_NEAR(ppt.at("PPT_Yield") / 100, after, 4 * std::sqrt(after * (1 - after) / trials));
    EXPECT_GT(ppt.at("PPT_Converts"), 0.5 * (after - before) * trials);
    // Only the failed trials are tuned: each costs its searches.
    EXPECT_GT(simulations[0], trials);
    // The max-tuning mode draws the same trials, tunes the passing ones
    // too and converts the same failures.
    EXPECT_EQ(counts[1].at("PreTunePass"), ppt.at("PreTunePass"));
    EXPECT_EQ(counts[1].at("PPT_Converts"), ppt.at("PPT_Converts"));
    EXPECT_GT(simulations[1], simulations[0] + (int)ppt.at("PreTunePass"));
}

} // namespace
