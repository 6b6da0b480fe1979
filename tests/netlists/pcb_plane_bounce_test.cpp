// Whole runs of the program with PowerBounce, the power plane over its
// ground meshed into transmission-line links: at a low frequency the plane
// is the plate capacitance eps0 Er A / d shared by all its ports, its first
// cavity resonance lies at c0 / (2 a sqrt(Er)) for the longer side a, and
// its refusals name the instance and end the run with status 1.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kEps0 = 8.854187817620389e-12;
constexpr double kC0 = 299792458.0;

// Z of a two-port from its S at 50 ohm: Z = 50 (I + S)(I - S)^-1.
struct Z2 {
    Cx z11, z12, z21, z22;
};
Z2 z_of_s(Cx s11, Cx s12, Cx s21, Cx s22)
{
    const Cx a11 = 1.0 - s11, a12 = -s12, a21 = -s21, a22 = 1.0 - s22, det = a11 * a22 - a12 * a21;
    const Cx i11 = a22 / det, i12 = -a12 / det, i21 = -a21 / det, i22 = a11 / det;
    const Cx p11 = 1.0 + s11, p12 = s12, p21 = s21, p22 = 1.0 + s22;
    return {50.0 * (p11 * i11 + p12 * i21), 50.0 * (p11 * i12 + p12 * i22), 50.0 * (p21 * i11 + p22 * i21),
            50.0 * (p21 * i12 + p22 * i22)};
}

Z2 z_at(const SRun &run, size_t k)
{
    return z_of_s(run.s(k, 1, 1), run.s(k, 1, 2), run.s(k, 2, 1), run.s(k, 2, 2));
}

TEST(PcbPlaneBounce, LowFrequencyIsThePlateCapacitance)
{
    const SRun run = s_points("pcb_plane_bounce.net", 82);
    const double C = kEps0 * 4.5 * 0.07 * 0.04 / 0.2e-3, w = 2 * kPi * run.f(0);
    ASSERT_NEAR(run.f(0), 1e6, 1e-3);
    const Z2 z = z_at(run, 0);
    // Both ports see the whole plate; the spreading inductance between them
    // is below a milliohm at 1 MHz.
    EXPECT_NEAR(z.z11.imag(), -1 / (w * C), 1e-4 / (w * C));
    EXPECT_NEAR(z.z12.imag(), -1 / (w * C), 1e-4 / (w * C));
    EXPECT_LT(std::abs(z.z12 - z.z21), 1e-9 / (w * C));
    // A lossless plane: S is reciprocal and unitary but for the 5e-5 ohm
    // in series with each port (a few parts per million near the resonance).
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_NEAR(std::norm(run.s(k, 1, 1)) + std::norm(run.s(k, 2, 1)), 1.0, 2e-5) << run.f(k);
        EXPECT_LT(std::abs(run.s(k, 1, 2) - run.s(k, 2, 1)), 1e-9) << run.f(k);
    }
}

// The (1, 0) mode of the 70 mm side: Z11 of a corner port has its pole
// there, where its reactance turns from +infinity to -infinity (its zero,
// where it turns from - to +, lies below it). The mesh of 1 mm cells moves
// the mode by far less than the 0.5 MHz steps.
TEST(PcbPlaneBounce, FirstCavityResonance)
{
    const SRun run = s_points("pcb_plane_bounce.net", 82);
    const double f10 = kC0 / (2 * 0.07 * std::sqrt(4.5));
    double pole = 0;
    for (size_t k = 2; k < run.points.size(); ++k) {
        const double x0 = z_at(run, k - 1).z11.imag(), x1 = z_at(run, k).z11.imag();
        if (x0 > 0 && x1 < 0 && x0 - x1 > 1e3)
            pole = (run.f(k - 1) + run.f(k)) / 2;
    }
    EXPECT_NEAR(pole, f10, 2e-3 * f10);
}

const std::string kPorts = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
const std::string kBoard =
    "model board MLYRSUB N=3 Er=4.5 H=0.2e-3 T=0 Cond=5.8e7 LayerType[1]=1 LayerType[2]=1 LayerType[3]=2\n";
const std::string kAnalysis = "SweepPlan:pts Pt=1e6\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pts\"\n";

std::string plane(const std::string &more, double a = 0.07, double b = 0.04)
{
    const std::string x = std::to_string(a), y = std::to_string(b);
    return kBoard + kPorts + "PowerBounce:PB1 1 2 Subst=\"board\" Nt=4 Nv=4 Ns=2 Xv=list(0," + x + "," + x +
           ",0) Yv=list(0,0," + y + "," + y + ") Xs=list(0," + x + ") Ys=list(0," + y + ") CellLength=1e-3 " + more +
           "\n" + kAnalysis;
}

TEST(PcbPlaneBounce, RefusalsNameTheInstance)
{
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {plane("GroundLayer=3"), "Wrong Power Supply & Ground Plane Substrate Inputs! `PB1'"},
        {plane("GroundLayer=1"), "Wrong Power Supply & Ground Plane Substrate Inputs! `PB1'"},
        {plane("PowerLayer=4"), "Wrong Power Supply & Ground Plane Substrate Inputs! `PB1'"},
        {plane("CellLength=0.5e-3"), "Number of Mesh is too large; Please use larger Cell_Length for component `PB1'"},
        // 120 x 41 cells have 10001 links.
        {plane("", 0.12, 0.041), "Number of Mesh is too large; Please use larger Cell_Length for component `PB1'"},
        {plane("Nv=5"), "Nv (5) must lie between 1 and Nt (4)"},
        {plane("Ns=3"), "Ns is 3 but the instance has 2 terminals"},
        {plane("Xs=list(0)"), "Xs holds 1 values, 2 are needed"},
        // A port in the bounding box but off the outline.
        {kBoard + kPorts +
             "PowerBounce:PB1 1 2 Subst=\"board\" Nt=6 Nv=6 Ns=2 Xv=list(0,0.006,0.006,0.003,0.003,0) "
             "Yv=list(0,0,0.003,0.003,0.006,0.006) Xs=list(0,0.005) Ys=list(0,0.005) CellLength=1e-3\n" +
             kAnalysis,
         "Error: Port outside power supply_ground plane boundary"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text, c.message, c.message);
}

// 88 x 56 cells have exactly 10000 links, the most a plane may have.
TEST(PcbPlaneBounce, TenThousandLinksAreTaken)
{
    NetlistRun run;
    run_netlist_text(plane("", 0.088, 0.056), "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
}

// A changed parameter rebuilds the mesh: a sweep of the outline's height
// moves the plate capacitance with it (the mesh used to be kept from the
// first evaluation, so every step gave the first outline's capacitance).
TEST(PcbPlaneBounce, SweptOutlineRebuildsTheMesh)
{
    const std::string text = kBoard + kPorts +
                             "high=0.04\n"
                             "PowerBounce:PB1 1 2 Subst=\"board\" Nt=4 Nv=4 Ns=2 Xv=list(0,0.02,0.02,0) "
                             "Yv=list(0,0,high,high) Xs=list(0,0.02) Ys=list(0,0.01) CellLength=1e-3\n"
                             "SweepPlan:pf Pt=1e6\n"
                             "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pf\"\n"
                             "SweepPlan:h Pt=0.01 Pt=0.04\n"
                             "ParamSweep:sweep SweepVar=\"high\" SweepPlan=\"h\" SimInstanceName=\"sp1\"\n";
    NetlistRun run;
    run_netlist_text(text, "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = run.file("quorix.raw");
    const size_t second = raw.find("Plotname:", raw.find("Plotname:") + 1);
    ASSERT_NE(second, std::string::npos) << run.out;
    const double w = 2 * kPi * 1e6;
    const struct {
        std::string plot;
        double height;
    } steps[] = {{raw.substr(0, second), 0.01}, {raw.substr(second), 0.04}};
    for (const auto &step : steps) {
        std::vector<std::string> names;
        const auto points = complex_points(step.plot, &names);
        ASSERT_EQ(points.size(), 1u) << step.height;
        SRun one{names, points, ""};
        const double C = kEps0 * 4.5 * 0.02 * step.height / 0.2e-3;
        EXPECT_NEAR(z_at(one, 0).z11.imag(), -1 / (w * C), 1e-4 / (w * C)) << step.height;
    }
}

TEST(PcbPlaneBounce, HelpListsTheParameters)
{
    expect_help_lists("PowerBounce", {"Power Supply Plane Bouncing Model", "CellLength", "Length of TLM cell---optional",
                                      "Number of array, maximum between nv and ns", "Xs"});
}

} // namespace
