// Whole runs of the suspended-substrate spiral inductors. The winding lies
// on a dielectric sheet H thick over an air gap Hl, so its image in the
// ground plane lies 2 (H + Hl) below it; at low frequency the inductance is
// the winding drawn out segment by segment (or circle by circle) with that
// image. The round spiral adds the internal inductance mu0 l T / (8 pi W)
// of its strip. The DC resistance is the suspended strip's per metre over
// the winding's length.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "spiral_windings.h"

using namespace spiral_windings;

namespace {

constexpr double kW = 0.1e-3, kS = 0.06e-3, kSheet = 0.1e-3, kAirGap = 0.4e-3, kImage = 2 * (kSheet + kAirGap);

} // namespace

// At 1 MHz the series branch -1/Y12 = R + jwL holds the static inductance
// of the drawn winding with the image 2 (H + Hl) below; the lossless
// spirals' Y is purely imaginary; every two-port is reciprocal and passive
// at 1 MHz, 2 GHz and 4 GHz. On a sheet of air the cross-section is a
// microstrip in air of height H + Hl, and the end capacitances add up to a
// winding's worth of that strip's turn capacitance.
TEST(SuspendedSpiralNetlists, SideFedSquareIsItsWinding)
{
    std::string output;
    const std::string raw = run_netlist("ss_spirals.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    expect_reciprocal_and_passive(names, points, 3, {1, 5});
    double length1, length2;
    const double L1 = winding_inductance(side_fed_square(kW, kS, 2e-3, 2, &length1), kW, 0, kImage);
    const double L2 = winding_inductance(side_fed_square(kW, kS, 2.5e-3, 3, &length2), kW, 5e-6, kImage);
    const double w = 2 * kPi * points[0][0].real();
    const Cx z1 = series_branch(names, points[0], 1), z2 = series_branch(names, points[0], 3),
             z3 = series_branch(names, points[0], 5);
    EXPECT_NEAR(z1.imag() / w, L1, 1e-4 * L1) << "two turns";
    EXPECT_NEAR(z2.imag() / w, L2, 1e-4 * L2) << "three turns of copper";
    EXPECT_NEAR(z3.imag() / w, L1, 1e-4 * L1) << "the sheet's permittivity does not enter the static inductance";
    EXPECT_GT(z2.real(), length2 / (5.8e7 * 5e-6 * kW));
    const TwoPort y3 = two_port(names, points[0], "Y", 5);
    const double ends = (y3.m[0][0] + y3.m[0][1] + y3.m[1][1] + y3.m[1][0]).imag() / w;
    const Bracket b = turn_capacitance(kW, kS, kSheet + kAirGap, 1.0);
    EXPECT_GT(ends, b.low * length1);
    EXPECT_LT(ends, b.high * length1);
    // The sheet's permittivity adds capacitance.
    const TwoPort y1 = two_port(names, points[0], "Y", 1);
    EXPECT_GT((y1.m[0][0] + y1.m[0][1] + y1.m[1][1] + y1.m[1][0]).imag() / w, ends);
}

// The centre-fed square of one turn on the lossless sheet against its
// winding; the round spiral of three copper turns against Maxwell's circles
// with the image 2 (H + Hl) below plus the strip's internal inductance
// mu0 l T / (8 pi W) over the circles' length l.
TEST(SuspendedSpiralNetlists, CentreFedAndRoundSpiralsAreTheirWindings)
{
    std::string output;
    const std::string raw = run_netlist("ss_spirals_more.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    expect_reciprocal_and_passive(names, points, 3, {1});
    const double w = 2 * kPi * points[0][0].real();
    const double centre_fed = centre_fed_one_turn(kW, kS, 1.5e-3, kImage);
    EXPECT_NEAR(series_branch(names, points[0], 1).imag() / w, centre_fed, 1e-6 * centre_fed);
    const double p = kW + kS, Ro = 1.5e-3;
    const double length = 2 * kPi * (3 * Ro - 4.5 * p);
    const double internal = 4e-7 * kPi * length * 5e-6 / (8 * kPi * kW);
    const double round = round_spiral(kW, kS, Ro, 3, kImage) + internal;
    // The library's E(k) is a three-term fit good to some 1e-5; the internal
    // term is some 4e-3 of the whole.
    EXPECT_NEAR(series_branch(names, points[0], 3).imag() / w, round, 2e-4 * round);
}

// At DC a copper spiral is its suspended strip's resistance per metre,
// 1/(Cond T W) raised by exp(1.2 (Za/eta0)^0.7) with Za the strip's
// impedance in air over H + Hl, times the winding's length, with the DC
// repair's 5e-5 ohm at each terminal; a spiral on lossless metal is a
// short.
TEST(SuspendedSpiralNetlists, SpiralsAtDcAreTheirStripsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ss_spirals_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b") && dc.count("c") && dc.count("d")) << output;
    const double p = kW + kS, za = hj::z01(kW / (kSheet + kAirGap));
    const double per_metre = std::exp(1.2 * std::pow(za / hj::kEta0, 0.7)) / (5.8e7 * 5e-6 * kW);
    double side_fed;
    side_fed_square(kW, kS, 2.5e-3, 3, &side_fed);
    double L[3];
    for (int k = 0; k < 3; ++k)
        L[k] = 2.5e-3 - kW - (2 * k + 0.5) * p;
    const double centre_fed = L[0] / 2 + 4 * (L[0] + L[1]) + 3.5 * L[2];
    const double round = 2 * kPi * ((1.5e-3 - 0.5 * p) + (1.5e-3 - 1.5 * p));
    const struct {
        const char *node;
        double R;
    } cases[] = {{"a", side_fed * per_metre}, {"b", centre_fed * per_metre}, {"c", round * per_metre}, {"d", 0}};
    for (const auto &c : cases)
        EXPECT_NEAR(std::fabs(dc.at(c.node)), c.R + 1e-4, 1e-6 * c.R + 1e-9) << c.node;
}

// The range warnings name the instance and let the run go on, in the
// suspended cross-section's heights; what the formulas cannot take ends the
// run with the reason and the instance. The help lists the tables.
TEST(SuspendedSpiralNetlists, RangeReportsRefusalsAndHelp)
{
    const std::string head = "model sub1 SSSUB Er=2.2 Mur=1 H=0.1e-3 Hl=0.4e-3 Hu=1 T=0\n"
                             "model thick SSSUB Er=2.2 Mur=1 H=10e-3 Hl=20e-3 Hu=1 T=0\n"
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const std::string tail = "\nS_Param:sp1 Freq=1e9\n";
    const struct {
        const char *element;
        const char *text;
        int status;
    } cases[] = {
        {"SSSPLS:l1 1 2 Subst=\"sub1\" N=2.5 OD=3e-3", "in SSSPLS instance `l1':\n      Non-integer number of turns.", 0},
        {"SSSPLS:l1 1 2 Subst=\"sub1\" W=0.04e-3", "in SSSPLS instance `l1':\n      W < 0.1*(H+Hl).", 0},
        {"SSSPLR:l1 1 2 Subst=\"sub1\" S=6e-3 Ro=40e-3", "in SSSPLR instance `l1':\n      S > 10.0*(H+Hl).", 0},
        {"SSSPLC:l1 1 2 Subst=\"thick\" W=5e-3 S=5e-3 OD=0.1",
         "in SSSPLC instance `l1':\n      (freq*(H+Hl)) > 25 * (GHz*mm).", 0},
        {"SSSPLS:l1 1 2 Subst=\"sub1\" OD=0.6e-3", "in SSSPLS instance `l1':\n       OD<=((2N+1)*(W+S)) .", 0},
        {"SSSPLS:l1 1 2 Subst=\"sub1\" N=0.5", "in SSSPLS instance `l1':\n      N < 1,\n      Simulation terminated.", 1},
        {"SSSPLS:l1 1 2 Subst=\"sub1\" W=5e-3 OD=60e-3", "in SSSPLS instance `l1':\n      W >= 9.68*(H+Hl)", 1},
        {"SSSPLR:l1 1 2 Subst=\"sub1\" Ro=0.4e-3 N=3", "in SSSPLR instance `l1':\n       Ro<=((N+0.5)*(W+S)) .", 1},
        {"SSSPLR:l1 1 2 Subst=\"sub1\" Ro=0.4e-3 N=3",
         "in SSSPLR instance `l1':\n      Ro too small for N turns: no gap inside the innermost turn,", 1},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.element + tail, "-N", run);
        EXPECT_EQ(run.status, c.status) << c.element << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << "\n" << run.out;
    }
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"SSSPLS",
         {"Suspended Substrate Square Spiral-Side Feed.", "SSSPLS [:Name] outer inner ...", "Subst", "W  (m)",
          "Line Width", "S  (m)", "Gap", "OD  (m)", "Outer diameter", "Number of Turns"}},
        {"SSSPLC", {"Suspended Substrate Square Spiral-Center Feed.", "SSSPLC [:Name] outer inner ...", "Outer diameter"}},
        {"SSSPLR", {"Suspended Substrate Round Spiral Inductor.", "SSSPLR [:Name] outer inner ...", "Ro  (m)", "Outer Radius"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}
