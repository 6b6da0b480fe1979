// Whole runs of the large-signal S-parameter analysis against closed forms:
// a linear two-port gives its S-parameters (as the S_Param analysis does),
// and a cubic transconductor compresses as its describing function says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "plot_columns.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

std::vector<TextPlot> solved_plots(const char *netlist)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
    return text_plots(run.file("out.raw"));
}

// Series R = 30 then shunt C = 1 nF at 1 MHz between 50 ohm ports. Driven
// at port 1 the load is ZL = 50 || 1/(jwC): S11 = (30 + ZL - 50)/(30 + ZL +
// 50), S21 = 2 ZL / (80 + ZL); driven at port 2 it sees Zout = 80 || 1/(jwC):
// S22 = (Zout - 50)/(Zout + 50), and S12 = S21. Port 1's drive is 1 mW
// (0 dBm); port 2 is driven at the power it received, |S21|^2 mW.
TEST(LsspNetlists, LinearTwoPortGivesItsSParameters)
{
    std::vector<TextPlot> plots = solved_plots("lssp_linear.net");
    const TextPlot *lssp = plot_with(plots, "PortPower[1]");
    ASSERT_NE(lssp, nullptr);
    ASSERT_EQ(lssp->points.size(), 1u);
    const cplx yc(0.0, kTwoPi * 1e6 * 1e-9);
    const cplx zl = 1.0 / (1.0 / 50.0 + yc), zout = 1.0 / (1.0 / 80.0 + yc);
    const cplx s11 = (30.0 + zl - 50.0) / (30.0 + zl + 50.0), s21 = 2.0 * zl / (80.0 + zl);
    const cplx s22 = (zout - 50.0) / (zout + 50.0);
    const auto &p = lssp->points[0];
    EXPECT_NEAR(std::abs(p[column(*lssp, "S[1,1]")] - s11), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(p[column(*lssp, "S[2,1]")] - s21), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(p[column(*lssp, "S[1,2]")] - s21), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(p[column(*lssp, "S[2,2]")] - s22), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(p[column(*lssp, "PortZ[1]")] - 50.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(p[column(*lssp, "PortZ[2]")] - 50.0), 0.0, 1e-12);
    EXPECT_NEAR(p[column(*lssp, "PortPower[1]")].real(), 0.0, 1e-9);
    EXPECT_NEAR(p[column(*lssp, "PortPower[2]")].real(), 20.0 * std::log10(std::abs(s21)), 1e-9);
    // The small-signal analysis of the same netlist agrees.
    const TextPlot *sp = nullptr;
    for (const TextPlot &plot : plots)
        if (&plot != lssp && std::find(plot.names.begin(), plot.names.end(), "S[2,1]") != plot.names.end())
            sp = &plot;
    ASSERT_NE(sp, nullptr);
    for (const char *name : {"S[1,1]", "S[2,1]", "S[1,2]", "S[2,2]"})
        EXPECT_NEAR(std::abs(p[column(*lssp, name)] - sp->points[0][column(*sp, name)]), 0.0, 1e-9) << name;
}

// i = g v1 - a v1^3 into port 2 (g = 10 mS, a = 4 mA/V^3). Port 1 sees an
// open circuit, so v1 = A cos(wt) with A = 2 sqrt(2 P R); the fundamental of
// the current is (g - 3/4 a A^2) A, so S21 = 2 R (g - 3/4 a A^2) and S11 = 1.
// Driven at port 2 nothing reaches port 1: S12 = 0, S22 = 1 (the
// transconductor is open at its output). Port 2's drive is the power it
// received, P |S21|^2.
TEST(LsspNetlists, CubicTransconductorFollowsItsDescribingFunction)
{
    std::vector<TextPlot> plots = solved_plots("lssp_cubic.net");
    const TextPlot *lssp = plot_with(plots, "PortPower[1]");
    ASSERT_NE(lssp, nullptr);
    const double pins[] = {-10.0, 0.0, 4.0}, R = 50.0, g = 0.01, a = 0.004;
    ASSERT_EQ(lssp->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const auto &p = lssp->points[k];
        double P = 1e-3 * std::pow(10.0, pins[k] / 10.0), A = 2.0 * std::sqrt(2.0 * P * R);
        double s21 = 2.0 * R * (g - 0.75 * a * A * A);
        EXPECT_NEAR(std::abs(p[column(*lssp, "S[2,1]")] - s21), 0.0, 1e-9) << pins[k];
        EXPECT_NEAR(std::abs(p[column(*lssp, "S[1,1]")] - 1.0), 0.0, 1e-9) << pins[k];
        EXPECT_NEAR(std::abs(p[column(*lssp, "S[1,2]")]), 0.0, 1e-9) << pins[k];
        EXPECT_NEAR(std::abs(p[column(*lssp, "S[2,2]")] - 1.0), 0.0, 1e-9) << pins[k];
        EXPECT_NEAR(p[column(*lssp, "PortPower[1]")].real(), pins[k], 1e-9);
        EXPECT_NEAR(p[column(*lssp, "PortPower[2]")].real(), pins[k] + 20.0 * std::log10(std::fabs(s21)), 1e-9);
    }
}

// Circuits the analysis cannot drive end with an error naming why, never
// with results.
TEST(LsspNetlists, RefusedCircuitsEndWithAnError)
{
    struct Case {
        const char *netlist;
        const char *message;
    } cases[] = {
        {"lssp_two_tones.net", "Simulation `hb1' has 2 fundamental tones.  Large-signal\n"},
        {"lssp_no_power.net", "no port has power at its frequency"},
        {"lssp_port_far_from_tones.net",
         "LSSP_FreqAtPort[2]=1e+06 Hz is more than 0.001 Hz away from any HB\n     analysis frequencies."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        EXPECT_NE(run.status, 0) << c.netlist << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.netlist << "\n" << run.out;
        EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
    }
}

} // namespace
