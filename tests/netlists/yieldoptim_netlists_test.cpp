// The YieldOptim analysis (design centring by Monte Carlo) on a divider whose
// yield over its gaussian resistor is the normal probability of the pass
// band, worked out here with erf: the nominal moves towards the centre of
// the band and plain Yield runs before and after see the yield rise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
