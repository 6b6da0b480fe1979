// The older optimiser's gradient method with the goals' derivatives taken
// from the analyses' sensitivities: the gradient it reports against the one
// worked by hand, the same optimum as with finite differences in fewer
// circuit runs, and the finite-difference fallback where an analysis gives
// no sensitivities.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "oldopt_run.h"

namespace {

using GradientRun = OldOptSummaryRun;

GradientRun run_text(const std::string &text) { return run_old_opt_text(text); }

std::string with_line(const char *netlist, const std::string &optim_line)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + netlist);
    size_t at = text.find("OldOptim:O1");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        text.replace(at, text.find('\n', at) - at, optim_line);
    return text;
}

// At ra = 1k, rb = 2k: v(a) = 1/2 and v(b) = 1/3. Goal 1: scale 0.25, error
// e1 = (1/2 - 1/4)/0.25 = 1, quadratic term t1 = e1^2, dt1/dra =
// 2 e1 (1/0.25) dv(a)/dra with dv(a)/dra = -1k/(2k)^2. Goal 2: scale 0.2,
// e2 = (1/3 - 1/5)/0.2 = 2/3, dv(b)/drb = -1k/(3k)^2. The cost is the
// P = 2 mean C = sqrt((t1^2 + t2^2)/2), so dC/dx = (t1 dt1/dx + t2 dt2/dx)/(2C).
TEST(OldOptimGradient, DividerGoalGradientIsTheHandDerivative)
{
    const double e1 = 1.0, e2 = 2.0 / 3.0, t1 = e1 * e1, t2 = e2 * e2;
    const double c = std::sqrt((t1 * t1 + t2 * t2) / 2);
    const double dt1 = 2 * e1 / 0.25 * (-1000.0 / (2000.0 * 2000.0));
    const double dt2 = 2 * e2 / 0.2 * (-1000.0 / (3000.0 * 3000.0));
    for (const char *optim : {"OldOptim:O1 StatusLevel=4", "OldOptim:O1 StatusLevel=4 UseFiniteDiff=no"}) {
        SCOPED_TRACE(optim);
        GradientRun run = run_text(with_line("oldopt_two_dividers.net", optim));
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], c, 1e-12);
        std::map<std::string, double> gradient = first_reported_gradient(run.output);
        ASSERT_EQ(gradient.count("ra"), 1u) << run.output;
        ASSERT_EQ(gradient.count("rb"), 1u) << run.output;
        EXPECT_NEAR(gradient["ra"], t1 * dt1 / (2 * c), 1e-9 * std::fabs(t1 * dt1 / (2 * c)));
        EXPECT_NEAR(gradient["rb"], t2 * dt2 / (2 * c), 1e-9 * std::fabs(t2 * dt2 / (2 * c)));
        EXPECT_EQ(run.output.find("finite difference"), std::string::npos) << run.output;
    }
}

// Analytic derivatives and finite differences reach the same optimum (the
// quasi-Newton run stops within 1 % of the dividers' hand optimum, on the
// default MinCost); the
// analytic run needs one circuit run per gradient where differences need one
// per variable more, so it runs the circuit fewer times in all.
TEST(OldOptimGradient, AnalyticAndFiniteDifferenceRunsReachTheSameOptimum)
{
    const double w = 2 * M_PI * 1e9, q = std::sqrt(3.0);
    struct Case {
        const char *netlist;
        const char *optim;
        std::vector<std::pair<const char *, double>> optimum;
        double tolerance;
    };
    const Case cases[] = {
        {"oldopt_two_dividers.net", "OldOptim:O1 GradientNumIters=200", {{"ra", 3000.0}, {"rb", 4000.0}}, 1e-2},
        {"oldopt_lmatch.net", "OldOptim:O1 GradientNumIters=100", {{"Lm", 50 * q / w}, {"Cm", q / 200 / w}}, 3e-3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        GradientRun analytic = run_text(with_line(c.netlist, std::string(c.optim) + " UseFiniteDiff=no"));
        GradientRun differences = run_text(with_line(c.netlist, std::string(c.optim) + " UseFiniteDiff=yes"));
        for (GradientRun *run : {&analytic, &differences}) {
            ASSERT_EQ(run->status, 0) << run->output;
            EXPECT_NE(run->output.find("optimization completed--"), std::string::npos) << run->output;
            for (const auto &[name, value] : c.optimum)
                EXPECT_NEAR(run->summary.at(name), value, c.tolerance * value) << name << "\n" << run->output;
        }
        // Both stop on the same flat bottom of the cost.
        for (const auto &[name, value] : c.optimum)
            EXPECT_NEAR(analytic.summary.at(name), differences.summary.at(name), 1e-3 * value) << name;
        double analytic_runs = analytic.summary["NumCktSolves"] + analytic.summary["NumDerivSolves"];
        double difference_runs = differences.summary["NumCktSolves"] + differences.summary["NumDerivSolves"];
        EXPECT_GT(analytic.summary["NumDerivSolves"], 0) << analytic.output;
        EXPECT_LT(analytic_runs, difference_runs) << analytic.output << differences.output;
    }
}

// A transient analysis computes no sensitivities: the run says once that it
// takes the gradient by finite differences and still meets its goals.
TEST(OldOptimGradient, AnalysisWithoutSensitivitiesFallsBackToDifferencesOnce)
{
    std::string text = with_line("oldopt_two_dividers.net", "Tran:T1 StopTime=1n MaxTimeStep=0.5n\nOldOptim:O1");
    for (const char *goal : {"SimInstanceName=\"DC1\" Min=0.25", "SimInstanceName=\"DC1\" Min=0.2"}) {
        size_t at = text.find(goal);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen("SimInstanceName=\"DC1\""), "SimInstanceName=\"T1\"");
    }
    GradientRun run = run_text(text);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string notice = "Switching to finite difference mode.";
    size_t first = run.output.find(notice);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(notice, first + 1), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("computes no sensitivities"), std::string::npos) << run.output;
    // Within 1 % of the hand optimum (3k, 4k), as the runs above.
    EXPECT_NEAR(run.summary["ra"], 3000.0, 30.0);
    EXPECT_NEAR(run.summary["rb"], 4000.0, 40.0);
}

} // namespace
