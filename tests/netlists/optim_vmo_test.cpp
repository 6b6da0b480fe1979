// The variable-metric optimiser from the netlist: closed-form optima that the
// gradient search must reach in a few tens of simulations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The values of the one-point plot whose name holds `title`, by name.
std::map<std::string, double> values_of(const std::vector<TextPlot> &plots, const std::string &title)
{
    std::map<std::string, double> values;
    const TextPlot *plot = plot_containing(plots, title);
    if (plot && plot->points.size() == 1)
        for (size_t i = 0; i < plot->names.size(); ++i)
            values[plot->names[i]] = plot->points[0][i].real();
    return values;
}

std::vector<TextPlot> plots_of_text(const std::string &text, std::string *output)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    *output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    return text_plots(run.file("out.raw"));
}

// The netlist under another OptimType.
std::string with_type(const char *netlist, const std::string &type)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + netlist);
    size_t at = text.find("OptimType=\"zvVMO\"");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, 17, "OptimType=\"" + type + "\"");
    return text;
}

TEST(OptimVmoNetlists, RosenbrockValleyFromTwoSourcesReachesOneOne)
{
    // The quasi-Newton search stalls a little earlier, at the floor of its
    // forward-difference gradient.
    struct Case { const char *type; double final_ef, tolerance; };
    for (Case c : {Case{"zvVMO", 1e-8, 1e-3}, Case{"DFP", 1e-6, 2e-3}}) {
        SCOPED_TRACE(c.type);
        std::string output;
        std::vector<TextPlot> plots = plots_of_text(with_type("optim_vmo_rosenbrock.net", c.type), &output);
        std::map<std::string, double> summary = values_of(plots, "SUMMARY O1");
        ASSERT_EQ(summary.size(), 4u) << output;
        // 100 (1 - 1.44)^2 + 2.2^2 at (-1.2, 1).
        EXPECT_NEAR(summary["InitialEF"], 24.2, 1e-9);
        EXPECT_LT(summary["FinalEF"], c.final_ef);
        EXPECT_LT(summary["NumFunEvals"], 500);
        std::map<std::string, double> solution = values_of(plots, "OPTSOLNVALS O1");
        EXPECT_NEAR(solution["x"], 1, c.tolerance) << output;
        EXPECT_NEAR(solution["y"], 1, 2 * c.tolerance);
    }
}

TEST(OptimVmoNetlists, LMatchEndsAtTheClosedFormElementsInFewSimulations)
{
    const double w = 2 * M_PI * 1e9;
    // At 10 nH and 1 pF: Zin = jwL + 200 / (1 + j w C 200).
    std::complex<double> zin =
        std::complex<double>(0, w * 10e-9) + 200.0 / (1.0 + std::complex<double>(0, w * 1e-12 * 200));
    double s11 = std::abs((zin - 50.0) / (zin + 50.0));
    // |S11| <= 0.001 holds L and C to about 0.2 % of Q = sqrt(3): wL = 50 Q,
    // wC = Q / 200.
    const double q = std::sqrt(3.0);
    double most = 0;
    for (const char *type : {"zvVMO", "DFP"}) {
        SCOPED_TRACE(type);
        std::string output;
        std::vector<TextPlot> plots = plots_of_text(with_type("optim_vmo_lmatch.net", type), &output);
        std::map<std::string, double> summary = values_of(plots, "SUMMARY O1");
        ASSERT_EQ(summary.size(), 4u) << output;
        EXPECT_NEAR(summary["InitialEF"], (s11 - 0.001) * (s11 - 0.001), 1e-9);
        EXPECT_EQ(summary["FinalEF"], 0) << output;
        EXPECT_LT(summary["NumFunEvals"], 60);
        most = std::max(most, summary["NumFunEvals"]);
        std::map<std::string, double> solution = values_of(plots, "OPTSOLNVALS O1");
        EXPECT_NEAR(solution["Lm"], 50 * q / w, 0.005 * 50 * q / w) << output;
        EXPECT_NEAR(solution["Cm"], q / (200 * w), 0.005 * q / (200 * w));
    }
    // The random search, given ten times the simulations, does not get there.
    std::string random = with_type("optim_vmo_lmatch.net", "random");
    size_t at = random.find("MaxIters=50");
    ASSERT_NE(at, std::string::npos);
    random.replace(at, 11, "MaxIters=" + std::to_string((int)(5 * most)));
    std::string output;
    std::map<std::string, double> random_summary = values_of(plots_of_text(random, &output), "SUMMARY O1");
    ASSERT_EQ(random_summary.size(), 4u) << output;
    EXPECT_EQ(random_summary["NumFunEvals"], 10 * most);
    EXPECT_GT(random_summary["FinalEF"], 0);
}

} // namespace
