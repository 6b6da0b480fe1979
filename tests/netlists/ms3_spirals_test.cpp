// Whole runs of the microstrip spiral inductors. The inductance at low
// frequency is checked against the winding drawn out here segment by
// segment: every pair of parallel sides coupled by Neumann's integral at
// the strips' geometric mean distance, opposite currents subtracting, and
// each side's mirror image 2H below in the ground plane carrying the
// current reversed. The DC resistance is the strip's over the winding's
// length; the two-ports are reciprocal and passive at every frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "spiral_windings.h"

using namespace spiral_windings;

// At 1 MHz the phases along the winding are below 1e-3 rad: the series
// branch -1/Y12 = R + jwL holds the static inductance of the drawn winding.
// On the lossless substrate it has no resistance; on copper the skin
// effect can only raise it above the DC value. Y12 = Y21 and I - S^H S >= 0
// at every frequency; the lossless spiral's Y is purely imaginary. Its end
// capacitances, Y11 + Y12 and Y22 + Y21 over jw, add up to a winding's
// worth of turn capacitance.
TEST(MicrostripSpiralNetlists, SideFedSquareIsItsWinding)
{
    std::string output;
    const std::string raw = run_netlist("ms3_spirals.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    const double H = 0.254e-3;
    double length1, length2;
    const double L1 = winding_inductance(side_fed_square(0.1016e-3, 0.0508e-3, 1.5748e-3, 2, &length1), 0.1016e-3, 0, 2 * H);
    const double L2 = winding_inductance(side_fed_square(0.1e-3, 0.05e-3, 2e-3, 3, &length2), 0.1e-3, 5e-6, 2 * H);
    const double R2 = length2 / (5.8e7 * 5e-6 * 0.1e-3);
    expect_reciprocal_and_passive(names, points, 2, {1});
    const double w = 2 * kPi * points[0][0].real();
    const Cx z1 = series_branch(names, points[0], 1), z2 = series_branch(names, points[0], 3);
    EXPECT_NEAR(z1.imag() / w, L1, 1e-4 * L1) << "two turns";
    EXPECT_NEAR(z2.imag() / w, L2, 1e-4 * L2) << "three turns";
    EXPECT_GE(z2.real(), R2 * (1 - 1e-9));
    const TwoPort y1 = two_port(names, points[0], "Y", 1);
    const double c_outer = (y1.m[0][0] + y1.m[0][1]).imag() / w, c_inner = (y1.m[1][1] + y1.m[1][0]).imag() / w;
    const Bracket b = turn_capacitance(0.1016e-3, 0.0508e-3, H, 9.6);
    EXPECT_GT(c_outer + c_inner, b.low * length1);
    EXPECT_LT(c_outer + c_inner, b.high * length1);
}

// The centre-fed square of one turn and the round spiral of three turns
// against their windings drawn out with the image 2H below.
TEST(MicrostripSpiralNetlists, CentreFedAndRoundSpiralsAreTheirWindings)
{
    std::string output;
    const std::string raw = run_netlist("ms3_spirals_more.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    expect_reciprocal_and_passive(names, points, 4, {1, 3});
    const double H = 0.254e-3, W = 0.1e-3, S = 0.05e-3, w = 2 * kPi * points[0][0].real();
    const double centre_fed = centre_fed_one_turn(W, S, 1.5e-3, 2 * H);
    EXPECT_NEAR(series_branch(names, points[0], 1).imag() / w, centre_fed, 1e-6 * centre_fed);
    const double round = round_spiral(W, S, 1.5e-3, 3, 2 * H);
    // The library's E(k) is a three-term fit good to some 1e-5.
    EXPECT_NEAR(series_branch(names, points[0], 3).imag() / w, round, 2e-4 * round);
}

// At DC a spiral is its strip's resistance over the winding's length,
// l / (Cond T W), with the DC repair's 5e-5 ohm at each terminal: the
// corner-fed square's four sides a turn, the centre-fed square's half side,
// four sides a turn and three and a half in the last, the round spiral's
// circles.
TEST(MicrostripSpiralNetlists, SpiralsAtDcAreTheirStripsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms3_spirals_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b") && dc.count("c")) << output;
    const double W = 0.1e-3, p = 0.15e-3, per_metre = 1 / (5.8e7 * 5e-6 * W);
    double side_fed;
    side_fed_square(W, 0.05e-3, 2e-3, 3, &side_fed);
    double L[3];
    for (int k = 0; k < 3; ++k)
        L[k] = 2e-3 - W - (2 * k + 0.5) * p;
    const double centre_fed = L[0] / 2 + 4 * (L[0] + L[1]) + 3.5 * L[2];
    const double round = 2 * kPi * ((1.5e-3 - 0.5 * p) + (1.5e-3 - 1.5 * p));
    const struct {
        const char *node;
        double length;
    } cases[] = {{"a", side_fed}, {"b", centre_fed}, {"c", round}};
    for (const auto &c : cases) {
        const double R = c.length * per_metre;
        EXPECT_NEAR(std::fabs(dc.at(c.node)), R + 1e-4, 1e-6 * R) << c.node;
    }
}

// The range warnings of a spiral name the instance and let the run go on;
// what the formulas cannot take (no whole turn, more turns than the tables
// hold, no gap inside the innermost turn, a strip too wide for the
// fringing-field formula, no gap between the turns) ends the run with the
// reason and the instance. The help lists the parameter table.
TEST(MicrostripSpiralNetlists, RangeReportsRefusalsAndHelp)
{
    const std::string head = "model sub1 MSUB Er=9.6 H=0.254e-3\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const std::string tail = "\nS_Param:sp1 Freq=1e9\n";
    const struct {
        const char *element;
        const char *text;
        int status;
    } cases[] = {
        {"MSSPLS:l1 1 2 Subst=\"sub1\" N=2.5 OD=3e-3", "in MSSPLS instance `l1':\n      Non-integer number of turns.", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" OD=0.7e-3", "in MSSPLS instance `l1':\n       OD<=((2N+1)*(W+S)) .", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" W=0.02e-3", "in MSSPLS instance `l1':\n      W < 0.1*H.", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" S=3e-3 OD=20e-3", "in MSSPLS instance `l1':\n      S > 10.0*H.", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" N=0.5", "in MSSPLS instance `l1':\n      N < 1,\n      Simulation terminated.", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" N=600 OD=1", "in MSSPLS instance `l1':\n      N > 500,", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" OD=0.5e-3",
         "in MSSPLS instance `l1':\n      OD too small for N turns: no gap inside the innermost turn,", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" W=2.5e-3 OD=20e-3", "in MSSPLS instance `l1':\n      W >= 9.68*H", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" S=0", "in MSSPLS instance `l1':\n      S <= 0.0,", 1},
        {"MSSPLR:l1 1 2 Subst=\"sub1\" Ro=0.4e-3 N=3", "in MSSPLR instance `l1':\n       Ro<=((N+0.5)*(W+S)) .", 1},
        {"MSSPLR:l1 1 2 Subst=\"sub1\" Ro=0.4e-3 N=3",
         "in MSSPLR instance `l1':\n      Ro too small for N turns: no gap inside the innermost turn,", 1},
        {"MSSPLC:l1 1 2 Subst=\"sub1\" N=3.5 OD=3e-3", "in MSSPLC instance `l1':\n      Non-integer number of turns.", 0},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.element + tail, "-N", run);
        EXPECT_EQ(run.status, c.status) << c.element << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << "\n" << run.out;
        if (c.status != 0) {
            EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << c.element << "\n" << run.out;
        }
    }
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"MSSPLS",
         {"Microstrip Spiral Inductor (Square Side Feed).", "MSSPLS [:Name] outer inner ...", "Subst", "W  (m)",
          "Line Width", "S  (m)", "Gap", "OD  (m)", "Outer diameter", "Number of Turns"}},
        {"MSSPLC", {"Microstrip Spiral Inductor (Square Center Feed).", "MSSPLC [:Name] outer inner ...", "Outer diameter"}},
        {"MSSPLR", {"Microstrip Spiral Inductor (Round).", "MSSPLR [:Name] outer inner ...", "Ro  (m)", "Outer Radius"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}
