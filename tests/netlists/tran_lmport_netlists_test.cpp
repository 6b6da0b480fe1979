// Whole transient runs of a Z_Port whose path ends in ".lmport": it stands for
// the mutual inductance between its ports 2 and 3 only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// M = 1 mH found from Z[2,3] = j 2 pi f M; a ramp of 1 mA over 10 us through
// port 2 is dI2/dt = 100 A/s, so port 3 (loaded by 1 kOhm) carries
// V(c) = M dI2/dt = 0.1 V at every point after 0 and 0 at time 0. Port 3's
// current -V(c)/1k is constant after its first step, so V(b) = M dI3/dt
// settles to 0; port 1 ignores Z[1,1] and is a short (V(u) = 0), and the self
// terms Z[2,2], Z[3,3] play no part.
TEST(LmportNetlists, RampThroughPortTwoGivesConstantCoupledVoltage)
{
    NetlistRun run;
    run_netlist("tran_lmport_ramp.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
    ASSERT_GT(points.size(), 10u) << run.out;
    const size_t b = column_of(names, "b"), c = column_of(names, "c"), u = column_of(names, "u");
    ASSERT_LT(b, names.size());
    ASSERT_LT(c, names.size());
    ASSERT_LT(u, names.size());
    const double mutual = 1e-3, slope = 1e-3 / 10e-6;
    EXPECT_EQ(points.front()[0], 0.0);
    EXPECT_NEAR(points.front()[c], 0.0, 1e-12);
    for (const std::vector<double> &p : points) {
        EXPECT_NEAR(p[u], 0.0, 1e-12) << "t = " << p[0];
        if (p[0] > 0) {
            EXPECT_NEAR(p[c], mutual * slope, 1e-6) << "t = " << p[0];
        }
        if (p[0] > 2e-6) {
            EXPECT_NEAR(p[b], 0.0, 1e-6) << "t = " << p[0];
        }
    }
}

// A constant Z[2,3] never crosses 2 pi ohms however far the search halves the
// frequency: the run warns and goes on with no coupling, V(c) = 0.
TEST(LmportNetlists, ReactanceThatDoesNotGrowWithFrequencyLeavesPortsUncoupled)
{
    NetlistRun run;
    run_netlist("tran_lmport_not_inductive.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Z[2,3] is not a mutual inductance; ports 2 and 3 are left uncoupled."),
              std::string::npos)
        << run.out;
    std::vector<std::string> names;
    std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
    ASSERT_FALSE(points.empty()) << run.out;
    const size_t c = column_of(names, "c");
    ASSERT_LT(c, names.size());
    for (const std::vector<double> &p : points)
        EXPECT_NEAR(p[c], 0.0, 1e-12) << "t = " << p[0];
}

// Ports 2 and 3 are what the mode couples: a 2-port is refused by name.
TEST(LmportNetlists, TwoPortIsRefusedByName)
{
    expect_run({"tran_lmport_two_ports.net", 1,
                {"device `x.lmport'", "A mutual-inductance Z_Port needs at least three ports.",
                 "Simulation finished with errors"},
                {}});
}

} // namespace
