// Whole runs of the program with PowerGroundPlane, the power and ground
// planes between outer reference planes meshed into coupled-line links: at a
// low frequency the two ports see the capacitances of the stack,
// power-to-outer, power-to-ground and ground-to-outer (eps0 Er A / h each),
// the first cavity resonance of the rectangle lies at c0 / (2 a sqrt(Er)),
// and the refusals name the instance and end the run with status 1.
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

struct M2 {
    Cx m11, m12, m21, m22;
};
M2 inverse(const M2 &a)
{
    const Cx det = a.m11 * a.m22 - a.m12 * a.m21;
    return {a.m22 / det, -a.m12 / det, -a.m21 / det, a.m11 / det};
}
M2 product(const M2 &a, const M2 &b)
{
    return {a.m11 * b.m11 + a.m12 * b.m21, a.m11 * b.m12 + a.m12 * b.m22, a.m21 * b.m11 + a.m22 * b.m21,
            a.m21 * b.m12 + a.m22 * b.m22};
}
M2 s_at(const SRun &run, size_t k) { return {run.s(k, 1, 1), run.s(k, 1, 2), run.s(k, 2, 1), run.s(k, 2, 2)}; }
// Y = (I - S)(I + S)^-1 / 50 and Z = 50 (I + S)(I - S)^-1.
M2 y_of(const M2 &s)
{
    const M2 y = product({1.0 - s.m11, -s.m12, -s.m21, 1.0 - s.m22}, inverse({1.0 + s.m11, s.m12, s.m21, 1.0 + s.m22}));
    return {y.m11 / 50.0, y.m12 / 50.0, y.m21 / 50.0, y.m22 / 50.0};
}
M2 z_of(const M2 &s)
{
    const M2 z = product({1.0 + s.m11, s.m12, s.m21, 1.0 + s.m22}, inverse({1.0 - s.m11, -s.m12, -s.m21, 1.0 - s.m22}));
    return {50.0 * z.m11, 50.0 * z.m12, 50.0 * z.m21, 50.0 * z.m22};
}

// The power plane (port 1) over the outer plane 0.5 mm above, the ground
// plane (port 2) over the outer plane 0.3 mm below, 0.2 mm between them:
// Y = j w A eps0 Er [[1/hu + 1/d, -1/d], [-1/d, 1/hl + 1/d]].
TEST(PcbPlaneGround, LowFrequencyIsTheStackCapacitance)
{
    const SRun run = s_points("pcb_plane_ground.net", 62);
    ASSERT_NEAR(run.f(0), 1e6, 1e-3);
    const double w = 2 * kPi * 1e6, scale = kEps0 * 4.5 * 0.05 * 0.03;
    const double C11 = scale * (1 / 0.5e-3 + 1 / 0.2e-3), C22 = scale * (1 / 0.3e-3 + 1 / 0.2e-3),
                 C12 = -scale / 0.2e-3;
    const M2 y = y_of(s_at(run, 0));
    EXPECT_NEAR(y.m11.imag() / w, C11, 1e-3 * C11);
    EXPECT_NEAR(y.m22.imag() / w, C22, 1e-3 * C22);
    EXPECT_NEAR(y.m12.imag() / w, C12, 1e-3 * C11);
    EXPECT_LT(std::abs(y.m12 - y.m21), 1e-7 * std::abs(y.m11));
}

// A homogeneous stack: both modes of the pair run at c0 / sqrt(Er), and the
// (1, 0) mode of the 50 mm side puts a pole in Z11.
TEST(PcbPlaneGround, FirstCavityResonance)
{
    const SRun run = s_points("pcb_plane_ground.net", 62);
    const double f10 = kC0 / (2 * 0.05 * std::sqrt(4.5));
    double pole = 0;
    for (size_t k = 2; k < run.points.size(); ++k) {
        const double x0 = z_of(s_at(run, k - 1)).m11.imag(), x1 = z_of(s_at(run, k)).m11.imag();
        if (x0 > 0 && x1 < 0 && x0 - x1 > 1e3)
            pole = (run.f(k - 1) + run.f(k)) / 2;
    }
    EXPECT_NEAR(pole, f10, 2e-3 * f10);
}

const std::string kPorts = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
const std::string kBoard = "model board MLYRSUB N=4 Er=4.5 H=0.5e-3 H[2]=0.2e-3 H[3]=0.3e-3 T=0 Cond=5.8e7 "
                           "LayerType[1]=1 LayerType[2]=1 LayerType[3]=1 LayerType[4]=1\n";
const std::string kAnalysis = "SweepPlan:pts Pt=1e6\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pts\"\n";

std::string planes(const std::string &more, double a = 0.05, double b = 0.03)
{
    const std::string x = std::to_string(a), y = std::to_string(b);
    return kBoard + kPorts + "PowerGroundPlane:PG1 1 2 Subst=\"board\" PowerLayer=2 GroundLayer=3 Nt=4 Nv=4 Nps=1 "
                             "Ngs=1 Xv=list(0," + x + "," + x + ",0) Yv=list(0,0," + y + "," + y +
           ") Xps=list(0) Yps=list(0) Xgs=list(" + x + ") Ygs=list(" + y + ") CellLength=1e-3 " + more + "\n" +
           kAnalysis;
}

TEST(PcbPlaneGround, RefusalsNameTheInstance)
{
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        // A third plane between the pair, equal layers, a layer off the board.
        {planes("PowerLayer=1"), "Wrong Power Supply & Ground Plane Substrate Inputs! `PG1'"},
        {planes("GroundLayer=2"), "Wrong Power Supply & Ground Plane Substrate Inputs! `PG1'"},
        {planes("GroundLayer=5"), "Wrong Power Supply & Ground Plane Substrate Inputs! `PG1'"},
        // 68 x 36 cells have 5000 links.
        {planes("", 0.068, 0.036), "Number of Mesh is too large; Please use larger Cell_Length for component `PG1'"},
        {planes("Ngs=2"), "Nps + Ngs is 3 but the instance has 2 terminals"},
        {planes("Xgs=list(0.06)"), "Error: Port outside power supply_ground plane boundary"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text, c.message, c.message);
}

// 151 x 16 cells have 4999 links, the most the pair may have.
TEST(PcbPlaneGround, LinksBelowTheLimitAreTaken)
{
    NetlistRun run;
    run_netlist_text(planes("", 0.151, 0.016), "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
}

// The ports' planes exchanged (power plane on layer 3): the same network
// with the roles of the outer regions swapped, so Y11 now holds the lower
// region's capacitance.
TEST(PcbPlaneGround, PowerBelowGroundSwapsTheConductors)
{
    NetlistRun run;
    run_netlist_text(planes("PowerLayer=3 GroundLayer=2"), "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = complex_points(run.file("quorix.raw"), &names);
    ASSERT_EQ(points.size(), 1u);
    const SRun one{names, points, ""};
    const double w = 2 * kPi * 1e6, scale = kEps0 * 4.5 * 0.05 * 0.03;
    const M2 y = y_of(s_at(one, 0));
    EXPECT_NEAR(y.m11.imag() / w, scale * (1 / 0.3e-3 + 1 / 0.2e-3), 1e-3 * scale / 0.2e-3);
    EXPECT_NEAR(y.m22.imag() / w, scale * (1 / 0.5e-3 + 1 / 0.2e-3), 1e-3 * scale / 0.2e-3);
}

// Planes on the board's outer layers (1 and 2 of 2): both outer regions are
// air gaps of HeightUpperGround (0.4 mm) and HeightLowerGround (the default
// 0.254 mm) to perfect outer planes, Er 1.
TEST(PcbPlaneGround, PlanesOnTheOuterLayersFaceAir)
{
    const std::string text = "model two MLYRSUB N=2 Er=4.5 H=0.2e-3 T=0 Cond=5.8e7 LayerType[1]=1 LayerType[2]=1\n" +
                             kPorts +
                             "PowerGroundPlane:PG1 1 2 Subst=\"two\" PowerLayer=1 GroundLayer=2 Nt=4 Nv=4 Nps=1 Ngs=1 "
                             "Xv=list(0,0.05,0.05,0) Yv=list(0,0,0.03,0.03) Xps=list(0) Yps=list(0) Xgs=list(0.05) "
                             "Ygs=list(0.03) CellLength=1e-3 HeightUpperGround=0.4e-3\n" +
                             kAnalysis;
    NetlistRun run;
    run_netlist_text(text, "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = complex_points(run.file("quorix.raw"), &names);
    ASSERT_EQ(points.size(), 1u);
    const SRun one{names, points, ""};
    const double w = 2 * kPi * 1e6, scale = kEps0 * 0.05 * 0.03;
    const M2 y = y_of(s_at(one, 0));
    EXPECT_NEAR(y.m11.imag() / w, scale * (1 / 0.4e-3 + 4.5 / 0.2e-3), 1e-3 * scale * 4.5 / 0.2e-3);
    EXPECT_NEAR(y.m22.imag() / w, scale * (1 / 0.254e-3 + 4.5 / 0.2e-3), 1e-3 * scale * 4.5 / 0.2e-3);
    EXPECT_NEAR(y.m12.imag() / w, -scale * 4.5 / 0.2e-3, 1e-3 * scale * 4.5 / 0.2e-3);
}

TEST(PcbPlaneGround, HelpListsTheParameters)
{
    expect_help_lists("PowerGroundPlane", {"Power Supply and Ground Plane Bouncing Model", "HeightUpperGround",
                                           "Number of array, maximum between nv, nps, and ngs", "Xgs"});
}

} // namespace
