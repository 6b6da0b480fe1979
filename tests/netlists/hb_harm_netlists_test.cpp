// A source tone written as a series over the harmonic number _harm.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

// V[1] = 1/(1 + _harm): term k, at k times the fundamental, is 1/(1 + k) V
// peak (the DC term 1 V), up to the plan's Order 4.
TEST(HbHarmNetlists, HarmonicNumberSeriesFillsTheHarmonics)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_harm_series.net", &names);
    ASSERT_GE(names.size(), 2u);
    ASSERT_EQ(names[1], "1");
    ASSERT_EQ(points.size(), 5u);
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_NEAR(std::abs(points[k][1] - 1.0 / (1.0 + (double)k)), 0.0, 1e-12) << "harmonic " << k;
}
