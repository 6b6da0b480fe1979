// Confidence of a Monte Carlo yield count against the beta distribution
// written out as a binomial sum: for integer a and b, I(x; a, b) is the
// chance of at least a successes in a + b - 1 trials of probability x.
#include <gtest/gtest.h>

#include <cmath>

#include "builtins/builtins.h"

namespace {

double binomial_tail(double x, int a, int b)
{
    int n = a + b - 1;
    double sum = 0;
    for (int j = a; j <= n; ++j)
        sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * std::log(x) +
                        (n - j) * std::log1p(-x));
    return sum;
}

// The confidence that the pass fraction lies within δ of s/(s + f).
double confidence(double delta, int s, int f)
{
    double y = double(s) / (s + f);
    double lo = std::max(y - delta, 0.0), hi = std::min(y + delta, 1.0);
    auto I = [&](double x) { return x <= 0 ? 0.0 : x >= 1 ? 1.0 : binomial_tail(x, s + 1, f + 1); };
    return I(hi) - I(lo);
}

TEST(IncompleteBeta, ClosedForms)
{
    struct Case {
        double x, a, b, expected;
    } cases[] = {
        {0.3, 1, 1, 0.3},
        {0.3, 3, 1, 0.027},                      // x^a
        {0.3, 1, 4, 1 - std::pow(0.7, 4)},       // 1 - (1 - x)^b
        {0.4, 2, 2, 3 * 0.16 - 2 * 0.064},       // 3x² - 2x³
        {0.5, 7.5, 7.5, 0.5},                    // symmetry
        {0.9, 96, 6, binomial_tail(0.9, 96, 6)},
        {0.0, 2, 3, 0.0},
        {1.0, 2, 3, 1.0},
    };
    for (const Case &c : cases) {
        int status = 1;
        EXPECT_NEAR(incomplete_beta(c.x, c.a, c.b, &status), c.expected, 1e-12) << c.x << " " << c.a << " " << c.b;
        EXPECT_EQ(status, 0);
    }
    int status = 0;
    EXPECT_EQ(incomplete_beta(1.5, 1, 1, &status), -1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(incomplete_beta(0.5, 0, 1, &status), -1);
    EXPECT_EQ(status, -1);
}

TEST(MonteCarloConfidence, ConfidenceOfAHalfWidth)
{
    // 95 passes and 5 failures within 0.05: the beta(96, 6) mass on [0.90, 1].
    OptionalReal trials{}, level{}, halfwidth{1, 0.05};
    int changed = 0;
    ASSERT_EQ(calculate_monte_carlo_confidence(&trials, &level, &halfwidth, 95, 5, &changed), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(level.given);
    EXPECT_NEAR(level.value, 1 - binomial_tail(0.9, 96, 6), 1e-10);
    EXPECT_NEAR(level.value, confidence(0.05, 95, 5), 1e-10);
}

TEST(MonteCarloConfidence, HalfWidthOfAConfidence)
{
    for (auto [s, f] : {std::pair{95, 5}, std::pair{50, 50}, std::pair{30, 0}}) {
        OptionalReal trials{}, level{1, 0.9}, halfwidth{};
        int changed = 0;
        ASSERT_EQ(calculate_monte_carlo_confidence(&trials, &level, &halfwidth, s, f, &changed), 1);
        ASSERT_TRUE(halfwidth.given);
        // The smallest half-width that reaches the level, to the search's resolution.
        EXPECT_LT(confidence(halfwidth.value, s, f), 0.9) << s << "/" << f;
        EXPECT_GE(confidence(halfwidth.value + 3e-10, s, f), 0.9) << s << "/" << f;
        EXPECT_LT(halfwidth.value, 1.0);
    }
}

TEST(MonteCarloConfidence, TrialCountForAConfidenceAndHalfWidth)
{
    // From 18 passes in 20 trials: the least count m (pass fraction 0.9
    // assumed) whose confidence within 0.05 exceeds 0.95.
    OptionalReal trials{}, level{1, 0.95}, halfwidth{1, 0.05};
    int changed = 0;
    ASSERT_EQ(calculate_monte_carlo_confidence(&trials, &level, &halfwidth, 18, 2, &changed), 1);
    ASSERT_TRUE(trials.given);
    int m = static_cast<int>(trials.value);
    auto at = [](int count) {
        int passes = static_cast<int>(std::floor(count * 0.9 + 0.5));
        return confidence(0.05, passes, count - passes);
    };
    EXPECT_GT(at(m), 0.95) << m;
    EXPECT_LE(at(m - 1), 0.95) << m;
    // A count that already suffices comes back unchanged.
    OptionalReal enough{}, low{1, 0.5}, wide{1, 0.2};
    ASSERT_EQ(calculate_monte_carlo_confidence(&enough, &low, &wide, 900, 100, &changed), 1);
    EXPECT_EQ(enough.value, 1000);
}

TEST(MonteCarloConfidence, LimitsAndRefusals)
{
    int changed = 0;
    struct Case {
        double level, halfwidth, trials;
    } limits[] = {{1.0, 0.05, 1e30}, {0.9, 0.0, 1e30}, {0.0, 0.05, 0}, {0.9, 1.0, 0}};
    for (const Case &c : limits) {
        OptionalReal trials{}, level{1, c.level}, halfwidth{1, c.halfwidth};
        ASSERT_EQ(calculate_monte_carlo_confidence(&trials, &level, &halfwidth, 9, 1, &changed), 1);
        EXPECT_EQ(trials.value, c.trials) << c.level << " " << c.halfwidth;
    }
    // No trial yet: a missing confidence becomes 0, else a missing half-width 1.
    OptionalReal trials{}, level{}, halfwidth{1, 0.1};
    changed = 0;
    ASSERT_EQ(calculate_monte_carlo_confidence(&trials, &level, &halfwidth, 0, 0, &changed), 1);
    EXPECT_TRUE(level.given);
    EXPECT_EQ(level.value, 0.0);
    EXPECT_EQ(changed, 0);
    OptionalReal level2{1, 0.9}, halfwidth2{};
    ASSERT_EQ(calculate_monte_carlo_confidence(&trials, &level2, &halfwidth2, 0, 0, &changed), 1);
    EXPECT_EQ(halfwidth2.value, 1.0);
    // A confidence of 0 or less has no half-width to search for: refused
    // rather than halving for ever.
    OptionalReal level3{1, -0.1}, halfwidth3{};
    EXPECT_EQ(calculate_monte_carlo_confidence(&trials, &level3, &halfwidth3, 9, 1, &changed), 0);
    EXPECT_FALSE(halfwidth3.given);
}

} // namespace
