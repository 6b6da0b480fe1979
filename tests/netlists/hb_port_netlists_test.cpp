// Whole harmonic-balance runs driven by a port: its power into a matched
// load and its open-circuit DC voltage halved there.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

// P = 10 mW into a matched 50 ohm load is a 1 V peak cosine (P = V^2 / 2R);
// Vdc = 1 V open circuit divides to 0.5 V; nothing at the harmonics. The
// node set of the netlist guides DC solutions only and does not stop the
// harmonic-balance run.
TEST(HbPortNetlists, PortPowerReachesAMatchedLoad)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_port_drive.net", &names);
    ASSERT_GE(names.size(), 2u);
    ASSERT_EQ(names[1], "1");
    ASSERT_EQ(points.size(), 4u);
    const double expected[4] = {0.5, 1.0, 0.0, 0.0};
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_NEAR(std::abs(points[k][1] - expected[k]), 0.0, 1e-12) << "harmonic " << k;
}
