// Whole runs of the program on harmonic-balance netlists: the analysis
// component is read with its checks, and a run never ends as a success
// without its spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

TEST(HbNetlists, RefusalsAndUnsolvedRunsEndWithAnError)
{
    struct Case {
        const char *netlist;
        const char *message;
    } cases[] = {
        {"hb_too_many_fundamentals.net", "Index of `Freq' is above the 12 fundamentals an analysis may have."},
        {"hb_two_tone_divider.net", "HB analysis `hb1': the harmonic-balance solve is not available in this build."},
        {"hb_freq_dependent_refused.net",
         "instance `r1' depends on freq, which the harmonic-balance loads do not follow yet."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        EXPECT_NE(run.status, 0) << c.netlist << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // Neither closing line of a successful run.
        EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Simulation finished:"), std::string::npos) << run.out;
    }
}

// A misspelt plan turns the sweep off with a warning; the one unswept solve
// of the 1 V source on 50 ohms still runs and finishes.
TEST(HbNetlists, MisspeltPlanWarnsAndSolvesOnce)
{
    NetlistRun run;
    run_netlist("hb_misspelt_plan.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("No SweepPlan instances found.  Sweep is disabled."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
    std::vector<std::string> names;
    auto points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "1", "v1.i"}));
    ASSERT_FALSE(points.empty());
    EXPECT_NEAR(std::abs(points[0][1] - 1.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(points[0][2] + 1.0 / 50.0), 0.0, 1e-12); // the source drives 20 mA into r1
}

// An RC low-pass (R = 1 k, C = 1 uF) under a 1 V cosine at w = 2000 rad/s
// (w R C = 2): one point per harmonic, each the phasor of the cosine there.
// At the fundamental V2 = 1 / (1 + j w R C) and the source current is
// -(1 - V2) / R; DC and the higher harmonics are zero.
TEST(HbNetlists, RcLowPassPhasorsMatchTheClosedForm)
{
    std::string output;
    std::string raw = run_netlist("hb_rc_lowpass.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("Simulation finished."), std::string::npos) << output;
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points = complex_points(raw, &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "1", "2", "v1.i"}));
    ASSERT_EQ(points.size(), 4u) << output;
    const double w = 2000.0, r = 1000.0, c = 1e-6;
    const std::complex<double> v2 = 1.0 / std::complex<double>(1.0, w * r * c), i1 = -(1.0 - v2) / r;
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_NEAR(points[k][0].real(), k * w / 6.283185307179586, 1e-9) << k;
        std::complex<double> expected[3] = {k == 1 ? 1.0 : 0.0, k == 1 ? v2 : 0.0, k == 1 ? i1 : 0.0};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::abs(points[k][(size_t)i + 1] - expected[i]), 0.0, 1e-9 * (i == 2 ? 1e-3 : 1.0))
                << "harmonic " << k << " column " << i + 1;
    }
    EXPECT_NEAR(std::abs(points[1][2]), 1.0 / std::sqrt(5.0), 1e-9); // |V2| at w R C = 2
    EXPECT_NEAR(std::arg(points[1][2]), -std::atan(2.0), 1e-9);
}

// A kind the solve has no harmonic-balance model for is named, and the run fails.
TEST(HbNetlists, AKindWithoutAHarmonicBalanceModelIsRefused)
{
    NetlistRun run;
    run_netlist("hb_mosfet_refused.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("has no harmonic-balance model in this build"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
}
