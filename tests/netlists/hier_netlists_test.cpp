// Whole runs of the program on hierarchical netlists whose answers are known
// by hand: models passed to subcircuits and values carrying ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

TEST(HierNetlists, SubcircuitsUseTheModelTheirCallPasses)
{
    std::string output;
    std::string raw = run_netlist("hier_model_parameter.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    size_t mid = 0, source = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "mid")
            mid = i;
        if (names[i] == "v1.i")
            source = i;
    }
    ASSERT_NE(mid, 0u);
    ASSERT_NE(source, 0u);
    // 1 kOhm (model ra, the default) over 3 kOhm (model rb) parallel to 3 kOhm.
    const double below = 3e3 * 3e3 / (3e3 + 3e3);
    EXPECT_NEAR(points[0][mid].real(), 4.0 * below / (1e3 + below), 1e-9);
    EXPECT_NEAR(points[0][mid].imag(), 0.0, 1e-12);
    EXPECT_NEAR(points[0][source].real(), -4.0 / (1e3 + below), 1e-12);
}
