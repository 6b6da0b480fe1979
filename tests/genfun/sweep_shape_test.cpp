// circle, expand and vs over published variables: the circles' points by
// rotation (1, j, -1, -j, 1 for four points), leaf elements becoming an inner
// sweep in row order, and one value re-swept over another's data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "word_scripts.h"

namespace {
class SweepShape : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {
            [](ZVdataManager *m) { return real_table(m, "g", "fr", "gain", {1, 2, 3}, {10, 20, 30}); },
            [](ZVdataManager *m) { return real_table(m, "four", "k", "q4", {1, 2, 3, 4}, {1, 2, 3, 4}); },
            [](ZVdataManager *m) { return s_parameters(m); },
        };
    }
};

// circle(c, r, N): c + r e^{j 2 pi k / N} for k = 0 .. N, the last point
// closing the polygon; N = 0 gives the one point c + r.
TEST_F(SweepShape, Circles)
{
    evaluate({"c = circle(0, 1, 4)", "c = circle(1, 2, 4)", "c = circle(0, 1, 0)", "c = circle(gain, 1, 4)",
              "c = circle()", "c = circle(0, S(1,1), 4)"});
    ASSERT_EQ(results.size(), 6u) << output;
    expect_near_all(results[0].re, {1, 0, -1, 0, 1}, "unit re", 1e-15);
    expect_near_all(results[0].im, {0, 1, 0, -1, 0}, "unit im", 1e-15);
    expect_near_all(results[1].re, {3, 1, -1, 1, 3}, "shifted re", 1e-15);
    expect_near_all(results[1].im, {0, 2, 0, -2, 0}, "shifted im", 1e-15);
    expect_near_all(results[2].re, {1}, "no points");
    // One circle of radius 1 per point of gain, under its sweep.
    expect_near_all(results[3].inner, {1, 2, 3}, "swept centre");
    expect_near_all(results[3].re, {11, 10, 9, 10, 11, 21, 20, 19, 20, 21, 31, 30, 29, 30, 31}, "swept re", 1e-15);
    // 51 steps and the closing point; rotation brings it back to 1 up to rounding.
    ASSERT_EQ(results[4].re.size(), 52u);
    EXPECT_NEAR(results[4].re[51], 1, 1e-12);
    EXPECT_NEAR(results[4].im[51], 0, 1e-12);
    // A complex radius draws nothing.
    EXPECT_TRUE(results[5].re.empty());
    const char *cases[][2] = {
        {"c = circle(0, 1, -1)", "Function circle(), argument 3 (\"number of points\") : parameter must be positive "},
        {"c = circle(0, 1, 2147483647)", "argument 3 (\"number of points\") : more points than a leaf can hold"},
    };
    expect_refusals(cases);
}

// S(r, c) = (10 r + c, freq) at freq = 1, 2: each point's four elements
// become four inner points in row order; a scalar leaf one inner point each.
TEST_F(SweepShape, Expand)
{
    evaluate({"e = expand(S)", "e = expand(gain)"});
    ASSERT_EQ(results.size(), 2u) << output;
    expect_near_all(results[0].outer, {1, 2}, "freq");
    expect_near_all(results[0].re, {11, 12, 21, 22, 11, 12, 21, 22}, "elements re");
    expect_near_all(results[0].im, {1, 1, 1, 1, 2, 2, 2, 2}, "elements im");
    expect_near_all(results[1].outer, {1, 2, 3}, "fr");
    expect_near_all(results[1].re, {10, 20, 30}, "scalar");
}

// vs(gain, 2 gain): gain over an innermost "__i" holding 20, 40, 60.
TEST_F(SweepShape, Vs)
{
    evaluate({"v = vs(gain, 2 * gain)", "v = vs(gain, 7)"});
    ASSERT_EQ(results.size(), 2u) << output;
    EXPECT_EQ(results[0].inner_name, "__i");
    expect_near_all(results[0].inner, {20, 40, 60}, "new independent");
    expect_near_all(results[0].re, {10, 20, 30}, "values");
    // A one-point independent meets every point.
    expect_near_all(results[1].inner, {7, 7, 7}, "one point");
    const char *cases[][2] = {
        {"v = vs(gain, q4)", "Function vs(), : Cannot match data. Sweeps of different lengths, the dependent has 3 "
                             "points and the independent has 4 "},
        {"v = vs(q4, gain)", "Function vs(), : function failed "},
        {"v = vs(gain, S)", "Function vs(), argument 2 (\"independent data\") : scalar parameter only "},
    };
    expect_refusals(cases);
}
} // namespace
