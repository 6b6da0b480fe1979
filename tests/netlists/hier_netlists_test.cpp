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

// A divider driven by 4 V: the middle node and the source current.
void expect_divider(const char *netlist, double upper, double lower)
{
    std::string output;
    std::map<std::string, std::complex<double>> v = run_point<std::complex<double>>(netlist, &output);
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
