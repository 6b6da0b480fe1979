// Whole transient runs of Z_Ports in ".lmport" mode whose impedance data are
// those of a known coupled pair: Z[2,2] = j w L1, Z[3,3] = j w L2 and
// Z[2,3] = Z[3,2] = j w M. The mode finds M from Z[2,3] and couples ports 2
// and 3 by it alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// A current ramp through port 2 with the slope s = 0.1 V/|M| over 10 us
// puts V(c) = M s = +-0.1 V across the 1 kOhm on port 3 at every point after
// time 0, whatever L1 and L2 are. The pairs ask the search for M to halve
// from 1 GHz (2 uH: 2 pi f M = 2 pi at 500 kHz), to double (50 pH: at
// 20 GHz), and to keep the sign of a pair wound against each other.
TEST(LmportPairs, CoupledVoltageIsTheMutualInductanceTimesTheCurrentSlope)
{
    struct Pair {
        double L1, L2, M;
    } const pairs[] = {{5e-6, 5e-6, 2e-6}, {100e-12, 120e-12, 50e-12}, {1e-3, 2e-3, -0.5e-3}, {3e-3, 4e-3, 1e-3}};
    for (const Pair &pair : pairs) {
        SCOPED_TRACE(pair.M);
        const double ramp = 10e-6, slope = 0.1 / std::fabs(pair.M);
        char text[1200];
        std::snprintf(text, sizeof text,
                      "define coupler (u b c)\n"
                      "Z_Port:lmport u 0 b 0 c 0 Z[1,1]=5 Z[2,2]=j*2*pi*freq*%.17g Z[3,3]=j*2*pi*freq*%.17g "
                      "Z[2,3]=j*2*pi*freq*%.17g Z[3,2]=j*2*pi*freq*%.17g\n"
                      "end coupler\n"
                      "I_Source:i1 0 b I_Tran=pulse(time, 0, %.17g, 0, %.17g, 1e-6, 1, 2)\n"
                      "R:ru u 0 R=50\nR:rc c 0 R=1000\ncoupler:x u b c\n"
                      "Tran:t1 StopTime=8e-6 MaxTimeStep=0.2e-6 IntegMethod=1\n",
                      pair.L1, pair.L2, pair.M, pair.M, slope * ramp, ramp);
        const std::string folder = make_scratch_dir("lmport_");
        ASSERT_FALSE(folder.empty());
        std::ofstream(folder + "/pair.net") << text;
        NetlistRun run;
        run_netlist("pair.net", "-N -r out.raw", run, folder, true);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("not a mutual inductance"), std::string::npos) << run.out;
        std::vector<std::string> names;
        std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
        ASSERT_GT(points.size(), 10u) << run.out;
        int c = -1;
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == "c")
                c = (int)k;
        ASSERT_GE(c, 0);
        for (const std::vector<double> &p : points)
            EXPECT_NEAR(p[(size_t)c], p[0] > 0 ? pair.M * slope : 0.0, 1e-7) << "t = " << p[0];
    }
}

} // namespace
