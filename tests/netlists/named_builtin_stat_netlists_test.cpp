// Statistical ranges naming a gaussian, uniform or discrete distribution
// built-in (stat{ distcompname = g }): the yield divider's resistor draws
// from that distribution through the optimisation package, its sample's
// moments against the distribution's closed forms; kinds the package cannot
// draw are refused at their line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "named_distribution_run.h"

namespace {

using namespace named_distribution;

double phi(double x) { return std::exp(-x * x / 2) / std::sqrt(2 * M_PI); }
double Phi(double x) { return 0.5 * (1 + std::erf(x / std::sqrt(2.0))); }

// Mean and variance of a standard normal kept on a union of intervals: over
// (l, u) the mass is Phi(u) - Phi(l), the first moment phi(l) - phi(u) and
// the second the mass + l phi(l) - u phi(u).
std::pair<double, double> kept_normal_moments(const std::vector<std::pair<double, double>> &intervals)
{
    double mass = 0, first = 0, second = 0;
    for (auto [l, u] : intervals) {
        mass += Phi(u) - Phi(l);
        first += phi(l) - phi(u);
        second += Phi(u) - Phi(l) + l * phi(l) - u * phi(u);
    }
    double mean = first / mass;
    return {mean, second / mass - mean * mean};
}

struct Case {
    const char *definition;          // the distribution g
    double mean, variance;           // of the drawn values
    double low, high;                // every value inside
    double gap_low = 0, gap_high = 0; // and none strictly inside this band
    std::vector<double> values = {}; // equally likely values, when discrete
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    // _gaussian(1000, 50): kept within its default 3 sigmas.
    auto three = kept_normal_moments({{-3, 3}});
    list.push_back({"_gaussian(1000, 50)", 1000 + 50 * three.first, 2500 * three.second, 850, 1150});
    // Limits of 1 sigma below and 2 above: an asymmetric truncation.
    auto skew = kept_normal_moments({{-1, 2}});
    list.push_back({"_gaussian(1000, 50, 1, 2)", 1000 + 50 * skew.first, 2500 * skew.second, 950, 1100});
    // The band of 1 sigma around the mean removed.
    auto band = kept_normal_moments({{-3, -1}, {1, 3}});
    list.push_back({"_gaussian(1000, 50, 3, 3, 1, 1)", 1000 + 50 * band.first, 2500 * band.second, 850, 1150, 950,
                    1050});
    // 10 % around the 1 k nominal spans the 3 sigmas: sigma = 100 / 3.
    double sigma = 100.0 / 3;
    list.push_back({"_gaussian_tol(10)", 1000, sigma * sigma * three.second, 900, 1100});
    list.push_back({"_uniform(800, 1300)", 1050, 500.0 * 500 / 12, 800, 1300});
    // 5 % below and 15 % above the nominal.
    list.push_back({"_uniform_tol(, 5, 15)", 1050, 200.0 * 200 / 12, 950, 1150});
    double m = (900 + 1000 + 1200) / 3.0;
    list.push_back({"_discrete_density(1200, 2, 900, 2, 1000, 2)", m,
                    ((900 - m) * (900 - m) + (1000 - m) * (1000 - m) + (1200 - m) * (1200 - m)) / 3, 900, 1200, 0,
                    0, {900, 1000, 1200}});
    return list;
}

// Each sample of 2000 trials: every value inside the distribution's range
// (and outside its band), the mean within four standard errors of the closed
// form, the variance within four of its own (sqrt(2/n) sigma^2 bounds it for
// these shapes, none heavier-tailed than the normal), and NumPass the count
// of values at or above 1 k (out >= 0.5).
TEST(NamedBuiltinStatNetlists, EachKindDrawsItsMomentsThroughThePackage)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const int trials = 2000;
    for (const Case &c : cases()) {
        std::string out;
        std::string definitions = std::string("g = ") + c.definition + "\nR2v = 1 k stat{ distcompname = g }\n";
        ASSERT_EQ(folder.run(divider(definitions, "R2v", trials, 29), &out), 0) << c.definition << "\n" << out;
        Draws d = draws_of(folder.plots(), "R2v");
        ASSERT_EQ(d.values.size(), (size_t)trials) << c.definition;
        double sum = 0;
        int passing = 0, outside = 0, in_gap = 0, unlisted = 0;
        for (double v : d.values) {
            sum += v;
            passing += v >= 1000;
            outside += v < c.low || v > c.high;
            in_gap += v > c.gap_low && v < c.gap_high;
            if (!c.values.empty() && std::find(c.values.begin(), c.values.end(), v) == c.values.end())
                ++unlisted;
        }
        EXPECT_EQ(outside, 0) << c.definition;
        EXPECT_EQ(in_gap, 0) << c.definition;
        EXPECT_EQ(unlisted, 0) << c.definition;
        double mean = sum / trials, squares = 0;
        for (double v : d.values)
            squares += (v - mean) * (v - mean);
        double variance = squares / (trials - 1);
        EXPECT_NEAR(mean, c.mean, 4 * std::sqrt(c.variance / trials)) << c.definition;
        EXPECT_NEAR(variance, c.variance, 4 * c.variance * std::sqrt(2.0 / trials)) << c.definition;
        EXPECT_EQ(passing, d.pass) << c.definition;
    }
}

// A distribution the package cannot draw stops the run at load, naming the
// ranged value's line, the distribution and the reason.
TEST(NamedBuiltinStatNetlists, KindsThePackageCannotDrawAreRefusedAtTheirLine)
{
    struct Refusal {
        const char *definition;
        const char *reason;
    };
    const std::vector<Refusal> refusals = {
        {"_discrete_density(900, 1, 1000, 2)", "gives its values unequal masses"},
        {"_pwl_distribution(800, 0, 1300, 1)", "is a piecewise-linear distribution function"},
        {"_gaussian(1000, 50, -4, 5)", "keeps less than 0.1 % of the normal distribution"},
        {"_gaussian(1000, 50, 0, 0)", "has no spread"},
    };
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const Refusal &r : refusals) {
        std::string out;
        std::string definitions = std::string("g = ") + r.definition + "\nR2v = 1 k stat{ distcompname = g }\n";
        EXPECT_NE(folder.run(divider(definitions, "R2v", 10, 1), &out), 0) << r.definition << "\n" << out;
        EXPECT_NE(out.find("line 3"), std::string::npos) << r.definition << "\n" << out;
        EXPECT_NE(out.find(std::string("`R2v': its named distribution `g' ") + r.reason), std::string::npos)
            << r.definition << "\n" << out;
        EXPECT_EQ(out.find("SUMMARY"), std::string::npos) << r.definition;
    }
}

} // namespace
