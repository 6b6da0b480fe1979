// Whole runs of the program with the planar solver device on a two-port
// option-line file (S11 S21 S12 S22 per line, at 1 and 2 GHz): at a listed
// frequency it is the file's matrix, between two the straight line between
// them in real and imaginary parts; two instances naming the file give the
// same; a missing file stops the run by instance.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

std::string two_devices(const std::string &file)
{
    return "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
           "vsgf_device:D1 1 2 file=\"" +
           file + "\"\nvsgf_device:D2 3 4 file=\"" + file +
           "\"\nSweepPlan:pts Pt=1e9 Pt=1.5e9 Pt=1.75e9 Pt=2e9\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pts\"\n";
}

TEST(VsgfDevice, FileMatrixAtListedPointsAndLinearBetween)
{
    NetlistRun run;
    run_netlist_text(two_devices(std::string(ZV_TEST_DATA_DIR) + "/vsgf_twoport.s2p"), "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 4u) << run.out;
    // The file: S11, S21, S12, S22 at 1 GHz and at 2 GHz.
    const Cx at1[2][2] = {{{0.1, 0.2}, {0.05, 0.01}}, {{0.5, -0.1}, {0.3, 0.0}}};
    const Cx at2[2][2] = {{{0.3, 0.0}, {0.03, 0.05}}, {{0.4, -0.3}, {0.1, 0.2}}};
    const double t[] = {0, 0.5, 0.75, 1};
    for (size_t k = 0; k < points.size(); ++k)
        for (int first : {1, 3})
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    const Cx want = at1[i][j] + t[k] * (at2[i][j] - at1[i][j]);
                    const Cx got = matrix_entry(names, points[k], "S", first + i, first + j);
                    EXPECT_LE(std::abs(got - want), 1e-12) << k << " " << first + i << first + j << got;
                }
    expect_help_lists("vsgf_device", {"name of VSGF model file", "continuous parameter number 9",
                                      "discrete parameter number 0"});
}

TEST(VsgfDevice, MissingFileStopsTheRunByInstance)
{
    NetlistRun run;
    run_netlist_text(two_devices("no_such_model.s2p"), "-N", run);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Unable to initialize component `D"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Simulation finished.\n"), std::string::npos) << run.out;
}

} // namespace
