// An AC or S-parameter analysis at a fixed Freq puts that frequency into the
// circuit's freq while it runs, as a swept frequency does: values that
// follow freq take it. The one-port's admittance is j w C0 (1 + f / 1 GHz)
// with C0 = 1 pF.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

Cx admittance(double f)
{
    const double w = 2 * 3.141592653589793 * f;
    return Cx(0, w * 1e-12 * (1 + f / 1e9));
}

} // namespace

TEST(FixedFrequencyNetlists, AcAndSParametersTakeTheirFreqInFollowingValues)
{
    std::string output;
    std::string raw = run_netlist("ac_fixed_freq.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    const Cx divider = 1.0 / (1.0 + 50.0 * admittance(1e9));
    EXPECT_LT(std::abs(point_value(names, points[0], "out") - divider), 1e-9) << point_value(names, points[0], "out");
    raw = run_netlist("sp_fixed_freq.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    names.clear();
    points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    const Cx y = 50.0 * admittance(2e9), s11 = (1.0 - y) / (1.0 + y);
    EXPECT_LT(std::abs(matrix_entry(names, points[0], "S", 1, 1) - s11), 1e-9)
        << matrix_entry(names, points[0], "S", 1, 1);
}
