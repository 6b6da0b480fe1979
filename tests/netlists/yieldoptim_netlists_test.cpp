// The YieldOptim analysis (design centring by Monte Carlo) on a divider whose
// yield over its gaussian resistor is the normal probability of the pass
// band, worked out here with erf: the nominal moves towards the centre of
// the band and plain Yield runs before and after see the yield rise. The
// MFP yield model of the same kind of divider counts the plain yield from a
// fit of three simulations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
    for (const char *model : {"mfp", "zvsm"}) {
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
    setenv("OPK_PROGRESS", "1", 1);
    NetlistRun a, b;
    run_netlist_text(plain, "-N -r out.raw", a);
    run_netlist_text(modelled, "-N -r out.raw", b);
    unsetenv("OPK_PROGRESS");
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
    setenv("OPK_PROGRESS", "1", 1);
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    unsetenv("OPK_PROGRESS");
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
