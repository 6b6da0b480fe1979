// Whole runs of the program on hierarchical netlists whose answers are known
// by hand: models passed to subcircuits, values carrying ranges, and values
// read from a data-access component.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The single point of an AC run, by variable name; empty when the run failed.
std::map<std::string, std::complex<double>> single_point(const char *netlist, std::string *output)
{
    std::map<std::string, std::complex<double>> point;
    std::string raw = run_netlist(netlist, output);
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points = complex_points(raw, &names);
    if (points.size() != 1)
        return point;
    for (size_t i = 0; i < names.size(); ++i)
        point[names[i]] = points[0][i];
    return point;
}

// A divider driven by 4 V: the middle node and the source current.
void expect_divider(const char *netlist, double upper, double lower)
{
    std::string output;
    std::map<std::string, std::complex<double>> v = single_point(netlist, &output);
    ASSERT_TRUE(v.count("mid") && v.count("v1.i")) << output;
    EXPECT_NEAR(v["mid"].real(), 4.0 * lower / (upper + lower), 1e-9);
    EXPECT_NEAR(v["mid"].imag(), 0.0, 1e-12);
    EXPECT_NEAR(v["v1.i"].real(), -4.0 / (upper + lower), 1e-12);
}

} // namespace

TEST(HierNetlists, SubcircuitsUseTheModelTheirCallPasses)
{
    // 1 kOhm (model ra, the default) over 3 kOhm (model rb) parallel to 3 kOhm.
    expect_divider("hier_model_parameter.net", 1e3, 3e3 * 3e3 / (3e3 + 3e3));
}

TEST(HierNetlists, AValueReadFromADataAccessRow)
{
    // The row gives 3 times 1 kOhm.
    expect_divider("hier_data_access.net", 1e3, 3e3);
}
