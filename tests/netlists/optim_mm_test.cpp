// The min-max, sequential least-Pth and genetic optimisers from the
// netlist: an L-match and an equal-ripple pair of dividers whose optima are
// closed forms, and a divider of E12 resistors whose best pair the test
// finds by trying every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

struct OptimRun {
    std::map<std::string, double> summary, solution, status;
    std::string output, raw;
};

std::map<std::string, double> one_point(const std::vector<TextPlot> &plots, const std::string &title)
{
    std::map<std::string, double> values;
    const TextPlot *plot = plot_containing(plots, title);
    if (plot && plot->points.size() == 1)
        for (size_t i = 0; i < plot->names.size(); ++i)
            values[plot->names[i]] = plot->points[0][i].real();
    return values;
}

OptimRun optimise(const std::string &text)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    OptimRun result;
    result.output = run.out;
    result.raw = run.file("out.raw");
    std::vector<TextPlot> plots = text_plots(result.raw);
    result.summary = one_point(plots, "SUMMARY O1");
    result.solution = one_point(plots, "OPTSOLNVALS O1");
    result.status = one_point(plots, "OPTSTATUS O1");
    return result;
}

std::string without_date(std::string raw)
{
    size_t at = raw.find("Date:");
    if (at != std::string::npos)
        raw.erase(at, raw.find('\n', at) - at);
    return raw;
}

std::string netlist(const char *name) { return slurp(std::string(ZV_TEST_DATA_DIR) + "/" + name); }

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(OptimMinMaxNetlists, LMatchEndsAtTheClosedFormElements)
{
    const double w = 2 * M_PI * 1e9;
    // At 10 nH and 1 pF: Zin = jwL + 200 / (1 + j w C 200); the min-max
    // error is the one residual |S11| - 0.001.
    std::complex<double> zin =
        std::complex<double>(0, w * 10e-9) + 200.0 / (1.0 + std::complex<double>(0, w * 1e-12 * 200));
    double s11 = std::abs((zin - 50.0) / (zin + 50.0));
    OptimRun r = optimise(netlist("optim_mm_lmatch.net"));
    ASSERT_EQ(r.summary.size(), 4u) << r.output;
    EXPECT_NEAR(r.summary["InitialEF"], s11 - 0.001, 1e-9);
    EXPECT_LE(r.summary["FinalEF"], 0) << r.output;
    EXPECT_LT(r.summary["NumFunEvals"], 60);
    // wL = 50 Q and wC = Q / 200 with Q = sqrt(3).
    const double q = std::sqrt(3.0);
    EXPECT_NEAR(r.solution["Lm"], 50 * q / w, 0.002 * 50 * q / w) << r.output;
    EXPECT_NEAR(r.solution["Cm"], q / (200 * w), 0.002 * q / (200 * w));
    EXPECT_NE(r.output.find("VudOvo Status: Optimization termination due to goal achievement..."), std::string::npos)
        << r.output;
    // The code of the end beside the summary: goal achievement.
    EXPECT_EQ(r.status["StatusCode"], 21);
}

TEST(OptimMinMaxNetlists, IterationLimitIsReportedAtTheEnd)
{
    // Three recorded iterations (for the genetic search, generations) end
    // the run before the divider's min-max point.
    for (const char *type : {"HaldMadson", "zvSeqLP", "SGA"}) {
        SCOPED_TRACE(type);
        std::string text = replaced(netlist("optim_mm_divider.net"), "MaxIters=100", "MaxIters=3");
        text = replaced(text, "OptimType=\"HaldMadson\" ErrorForm=\"MM\"", std::string("OptimType=\"") + type + "\"");
        OptimRun r = optimise(text);
        EXPECT_EQ(r.summary["NumIters"], 3) << r.output;
        EXPECT_NE(r.output.find("VudOvo Status: Optimization termination due to iteration limit..."),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.status["StatusCode"], 23);
    }
}

TEST(OptimMinMaxNetlists, DividersMeetAtTheirEqualRipplePoint)
{
    // a = 1k / (Rs + 1k) and b = Rs / (Rs + 1k) add up to 1, so
    // |a - 0.6| = |b - 0.4| and max(|b - 0.4|, |b - 0.5|) is least, 0.05,
    // at b = 0.45: Rs = 1k * 0.45 / 0.55 = 818.18. At the start Rs = 300
    // the errors are |1/1.3 - 0.6| = 0.1692 and |0.3/1.3 - 0.5| = 0.2692.
    const double rs = 1000 * 0.45 / 0.55;
    const double ea = 1 / 1.3 - 0.6, eb = 0.5 - 0.3 / 1.3;
    struct Case {
        const char *type, *form;
        double initial, final_tolerance, rs_tolerance;
        int evaluations;
    };
    // The least-Pth objective at P = 2 is M (1 + (ea / M)^2)^(1/2), M = eb;
    // its sequence approaches the min-max point from the least-squares one.
    for (Case c : {Case{"HaldMadson", "MM", eb, 1e-5, 1e-4, 40},
                   Case{"zvSeqLP", "seqLP", eb * std::sqrt(1 + ea * ea / (eb * eb)), 1e-4, 1e-3, 200}}) {
        SCOPED_TRACE(c.type);
        std::string text = replaced(netlist("optim_mm_divider.net"), "OptimType=\"HaldMadson\" ErrorForm=\"MM\"",
                                    std::string("OptimType=\"") + c.type + "\" ErrorForm=\"" + c.form + "\"");
        OptimRun r = optimise(text);
        ASSERT_EQ(r.summary.size(), 4u) << r.output;
        EXPECT_NEAR(r.summary["InitialEF"], c.initial, 1e-9);
        EXPECT_NEAR(r.summary["FinalEF"], 0.05, c.final_tolerance);
        EXPECT_NEAR(r.solution["Rs"], rs, c.rs_tolerance * rs) << r.output;
        EXPECT_LT(r.summary["NumFunEvals"], c.evaluations);
    }
}

// S11 and S21 of shunt C1, series L2, shunt C3 between 50 ohm ports, from
// the chain matrix [1 0; jwC1 1] [1 jwL; 0 1] [1 0; jwC3 1].
std::pair<std::complex<double>, std::complex<double>> lowpass(double c1, double l2, double c3, double f)
{
    using C = std::complex<double>;
    const C j(0, 1);
    double w = 2 * M_PI * f, r = 50;
    C a = 1.0 + j * w * l2 * j * w * c3, b = j * w * l2;
    C c = j * w * c1 + j * w * c3 + j * w * c1 * j * w * l2 * j * w * c3, d = 1.0 + j * w * c1 * j * w * l2;
    C den = a + b / r + c * r + d;
    return {(a + b / r - c * r - d) / den, 2.0 / den};
}

TEST(OptimMinMaxNetlists, LowPassMeetsItsBandGoalWithEqualRipple)
{
    auto db = [](std::complex<double> s) { return 20 * std::log10(std::abs(s)); };
    // The residuals: dB(S11) + 15 at 0.1 .. 0.6 GHz, dB(S21) + 20 at 1.8 GHz.
    auto residuals = [&](double c1, double l2, double c3) {
        std::vector<double> r;
        for (int k = 1; k <= 6; ++k)
            r.push_back(db(lowpass(c1, l2, c3, k * 0.1e9).first) + 15);
        r.push_back(db(lowpass(c1, l2, c3, 1.8e9).second) + 20);
        return r;
    };
    std::vector<double> start = residuals(3.183e-12, 15.92e-9, 3.183e-12);
    OptimRun r = optimise(netlist("optim_mm_lowpass.net"));
    ASSERT_EQ(r.summary.size(), 4u) << r.output;
    // The Butterworth start misses both: 15.4 dB of rejection at 1.8 GHz
    // (1 / (1 + 1.8^6)) is its worst.
    EXPECT_NEAR(r.summary["InitialEF"], *std::max_element(start.begin(), start.end()), 1e-6);
    EXPECT_NEAR(start.back(), 20 - 10 * std::log10(1 + std::pow(1.8, 6)), 0.01);
    std::vector<double> end = residuals(r.solution["C1"], r.solution["L2"], r.solution["C3"]);
    double worst = *std::max_element(end.begin(), end.end());
    EXPECT_NEAR(r.summary["FinalEF"], worst, 1e-6) << r.output;
    // Every point of the band and the stop frequency meet their goals, by
    // the same margin of 2.5 dB at the band edge and at 1.8 GHz: the
    // min-max point is equal-ripple.
    EXPECT_LT(worst, -2.4);
    EXPECT_NEAR(end[5], end[6], 0.02);
    EXPECT_NEAR(r.solution["C1"], r.solution["C3"], 1e-3 * r.solution["C1"]);
    EXPECT_LT(r.summary["NumFunEvals"], 60);
    EXPECT_NE(r.output.find("VudOvo Status: Optimization termination due to zero gradients"), std::string::npos);
    EXPECT_EQ(r.status["StatusCode"], 20);
}

TEST(OptimMinMaxNetlists, GeneticSearchFindsTheBestE12PairAndRepeatsFromItsSeed)
{
    const double e12[] = {1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 3.9, 4.7, 5.6, 6.8, 8.2};
    int best_top = 0, best_bottom = 0;
    double best = 1e9;
    for (int top = 0; top < 12; ++top)
        for (int bottom = 0; bottom < 12; ++bottom) {
            double error = std::abs(e12[bottom] / (e12[top] + e12[bottom]) - 0.3);
            if (error < best) {
                best = error;
                best_top = top;
                best_bottom = bottom;
            }
        }
    OptimRun r = optimise(netlist("optim_mm_sga_e12.net"));
    ASSERT_EQ(r.summary.size(), 4u) << r.output;
    // Both indices start at 0: out = 0.5, L2 error 0.2^2.
    EXPECT_NEAR(r.summary["InitialEF"], 0.04, 1e-12);
    EXPECT_EQ(r.solution["i1"], best_top) << r.output;
    EXPECT_EQ(r.solution["i2"], best_bottom);
    EXPECT_NEAR(r.summary["FinalEF"], best * best, 1e-12);
    // 10 generations of 30 members.
    EXPECT_EQ(r.summary["NumIters"], 10);
    EXPECT_EQ(r.summary["NumFunEvals"], 300);
    // The same seed gives the same run, point for point.
    OptimRun again = optimise(netlist("optim_mm_sga_e12.net"));
    EXPECT_EQ(without_date(again.raw), without_date(r.raw));
    EXPECT_NE(r.raw.find("optIter=6"), std::string::npos);
}

} // namespace
