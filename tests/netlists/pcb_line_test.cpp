// Whole runs of the program with the board lines. A lossless line of
// impedance Z and electrical length theta between 50 ohm ports has the
// chain matrix A = cos(theta), B = j Z sin(theta), C = j sin(theta) / Z;
// the test reads Z = sqrt(B / C) and theta = acos(A) back from S. A
// symmetric pair splits into its even and odd modes, each such a line:
// S_even = S(near 1, x) + S(near 2, x), S_odd = S(near 1, x) - S(near 2, x).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "netlist_run.h"
#include "pcb_run.h"
#include "s_run.h"
#include "../xsec/line_closed_forms.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kLight = 299792458.0;

// The microstrip board of the tests.
const char *const kMicrostripBoard =
    "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";

struct Line {
    double z, theta;
};

// The line of a reciprocal two-port with reflections s11, s22 and
// transmission s21 between 50 ohm ports.
Line line_of(Cx s11, Cx s22, Cx s21)
{
    const Cx d = 2.0 * s21;
    const Cx A = ((1.0 + s11) * (1.0 - s22) + s21 * s21) / d;
    const Cx B = 50.0 * ((1.0 + s11) * (1.0 + s22) - s21 * s21) / d;
    const Cx C = ((1.0 - s11) * (1.0 - s22) - s21 * s21) / (50.0 * d);
    return {std::sqrt(B / C).real(), std::acos(A.real())};
}

TEST(PcbLines, SingleTraceIsTheMicrostripAndThePairHasCohnsModes)
{
    const SRun run = s_points("pcb_line.net", 3);
    // TL1: u = 1.5 / 0.8 on Er 4.5 against Hammerstad-Jensen (0.2 % of its
    // own accuracy; the solver's 1 % of it).
    double z0, eeff;
    line_closed_forms::hammerstad_jensen(1.5 / 0.8, 4.5, &z0, &eeff);
    // TL2: centred strips in a homogeneous stripline against Cohn, both
    // modes travelling at c / sqrt(Er).
    double z_even, z_odd;
    line_closed_forms::cohn_coupled(0.6e-3, 0.3e-3, 1.6e-3, 3.6, &z_even, &z_odd);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k);
        const std::string at = " at " + std::to_string(run.f(k));
        const Line one = line_of(run.s(k, 1, 1), run.s(k, 2, 2), run.s(k, 2, 1));
        EXPECT_NEAR(one.z / z0, 1.0, 0.01) << at;
        EXPECT_NEAR(one.theta / (w * 20e-3 * std::sqrt(eeff) / kLight), 1.0, 0.01) << at;
        // The lines are reciprocal and symmetric end to end.
        EXPECT_LE(std::abs(run.s(k, 1, 2) - run.s(k, 2, 1)), 1e-12) << at;
        EXPECT_LE(std::abs(run.s(k, 1, 1) - run.s(k, 2, 2)), 1e-9) << at;
        // Terminals of TL2: near ends 3, 4; far ends 6 (line 1), 5 (line 2).
        const Cx e11 = run.s(k, 3, 3) + run.s(k, 3, 4), e21 = run.s(k, 6, 3) + run.s(k, 6, 4);
        const Cx o11 = run.s(k, 3, 3) - run.s(k, 3, 4), o21 = run.s(k, 6, 3) - run.s(k, 6, 4);
        const Line even = line_of(e11, e11, e21), odd = line_of(o11, o11, o21);
        const double theta = w * 15e-3 * std::sqrt(3.6) / kLight;
        EXPECT_NEAR(even.z / z_even, 1.0, 0.01) << at;
        EXPECT_NEAR(odd.z / z_odd, 1.0, 0.01) << at;
        EXPECT_NEAR(even.theta / theta, 1.0, 2e-3) << at;
        EXPECT_NEAR(odd.theta / theta, 1.0, 2e-3) << at;
        // The far end of line 1 faces its near end: the line's own through
        // path is the strong one.
        EXPECT_GT(std::abs(run.s(k, 6, 3)), std::abs(run.s(k, 5, 3))) << at;
    }
}

TEST(PcbLines, CouplingOfTwoLinesIsOneLineOfBoth)
{
    const SRun run = s_points("pcb_coupling.net", 3);
    // The coupling's terminals: P1 near 1, far 2; P2 near 3, far 4. The
    // two-line PC_Line's: near 5, 6, far 8 (line 1), 7 (line 2).
    const int coupled[4] = {1, 2, 3, 4}, both[4] = {5, 8, 6, 7};
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_LE(std::abs(run.s(k, coupled[i], coupled[j]) - run.s(k, both[i], both[j])), 1e-9)
                    << i << "," << j << " at " << run.f(k);
    // The lines do couple: the near-end crosstalk is not negligible.
    EXPECT_GT(std::abs(run.s(2, 3, 1)), 1e-3);
}

// The open stub is its line lengthened by the open-end extension and left
// open: beside it, a PC_Line of that length with its far end unconnected,
// the extension computed here with Hammerstad-Jensen's permittivity in
// Hammerstad's microstrip form over the plane and the stripline form for
// planes b apart. S11 of an open line is (1 - 50 Yin)/(1 + 50 Yin) with
// Yin = j tan(beta l) / Z0.
TEST(PcbLines, OpenStubIsItsLineLengthenedAtTheOpenEnd)
{
    const double h = 0.8e-3, w = 1.5e-3, length = 10e-3;
    double z0, eeff;
    line_closed_forms::hammerstad_jensen(w / h, 4.5, &z0, &eeff);
    const double micro = 0.412 * h * (eeff + 0.3) / (eeff - 0.258) * (w / h + 0.264) / (w / h + 0.8);
    const double b = 1.6e-3, ws = 0.6e-3, f = 3e9, beta = std::sqrt(3.6) * 2 * kPi * f / kLight;
    const double u = b * std::log(2.0) / kPi;
    const double strip = std::atan(std::tan(beta * u) * (u + 2 * ws) / (2 * (2 * u + ws))) / beta;
    ASSERT_GT(micro, 0.3e-3);
    ASSERT_GT(strip, 0.1e-3);
    const std::string text =
        "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n"
        "model strip MLYRSUB N=3 Er=3.6 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=1 LayerType[2]=2 "
        "LayerType[3]=1\n"
        "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
        "PC_OpenStub:OS1 1 Subst=\"brd\" W=1.5e-3 Length=10e-3 Layer=1\n"
        "PC_Line:TL1 2 5 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Length=" + std::to_string(length + micro) + "\n"
        "PC_OpenStub:OS2 3 Subst=\"strip\" W=0.6e-3 Length=10e-3 Layer=2\n"
        "PC_Line:TL2 4 6 Subst=\"strip\" N=1 W=0.6e-3 Layer=2 S=0 Length=" + std::to_string(length + strip) + "\n"
        "S_Param:sp1 Freq=3e9\n";
    const SRun run = s_point_of_text(text);
    auto s = [&](int i, int j) { return run.s(0, i, j); };
    // Hammerstad-Jensen's permittivity is the solver's within 1 %, which
    // moves the extension by a few micrometres.
    EXPECT_LE(std::abs(s(1, 1) - s(2, 2)), 5e-3);
    EXPECT_LE(std::abs(s(3, 3) - s(4, 4)), 5e-3);
    EXPECT_NEAR(std::abs(s(1, 1)), 1.0, 1e-6);
    // Against the closed-form line within the solver's 1 % in Z0 and beta.
    const Cx yin = Cx(0.0, std::tan(2 * kPi * f * std::sqrt(eeff) / kLight * (length + micro)) / z0);
    EXPECT_LE(std::abs(s(1, 1) - (1.0 - 50.0 * yin) / (1.0 + 50.0 * yin)), 0.05);
}

// A bend's corner is a pi network of half the corner capacitance, the
// corner inductance and the other half: at Angle = 90 (theta = 90 deg)
// Lc = W L / sqrt(2) and Cc = W C with the line's per-length L and C, here
// from Hammerstad-Jensen (L = Z0 sqrt(eeff) / c, C = sqrt(eeff) / (c Z0));
// at Angle = 0 both vanish and the bend is a through, its outer line
// lengthened on each side by the inner line's width and spacing.
TEST(PcbLines, BendIsItsCornerAndItsExtensions)
{
    const std::string head = kMicrostripBoard;
    const std::string text = head + pcb_ports(10) +
                             "PC_Bend:B1 1 2 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Angle=90\n"
                             "PC_Bend:B2 3 4 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Angle=0\n"
                             "PC_Bend:B3 5 6 7 8 Subst=\"brd\" N=2 W=1e-3 Layer=1 S=0.5e-3 Angle=0\n"
                             "PC_Line:TL 9 10 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=3e-3\n"
                             "S_Param:sp1 Freq=5e9\n";
    const SRun run = s_point_of_text(text);
    auto s = [&](int i, int j) { return run.s(0, i, j); };
    double z0, eeff;
    line_closed_forms::hammerstad_jensen(1.5 / 0.8, 4.5, &z0, &eeff);
    const double w = 2 * kPi * 5e9, L = z0 * std::sqrt(eeff) / kLight, C = std::sqrt(eeff) / (kLight * z0);
    const Cx zl(0.0, w * 1.5e-3 * L / std::sqrt(2.0)), yc(0.0, w * 1.5e-3 * C / 2);
    // The pi network's chain matrix to S between 50 ohm ports.
    const Cx A = 1.0 + zl * yc, B = zl, Cm = yc * (2.0 + zl * yc), D = A;
    const Cx den = A + B / 50.0 + Cm * 50.0 + D;
    EXPECT_LE(std::abs(s(1, 1) - (A + B / 50.0 - Cm * 50.0 - D) / den), 5e-3);
    EXPECT_LE(std::abs(s(2, 1) - 2.0 / den), 5e-3);
    // Angle = 0: a through.
    EXPECT_LE(std::abs(s(4, 3) - 1.0), 1e-9);
    EXPECT_LE(std::abs(s(3, 3)), 1e-9);
    // Two lines at Angle = 0: line 2 (ports 5 and 8) a through, line 1
    // (ports 6 and 7) lengthened by 1.5 mm on each side, a lossless 3 mm
    // line (its sections take line 1's entries of the pair's matrices, so
    // the isolated 3 mm PC_Line's phase within 10 %); the two do not touch.
    EXPECT_LE(std::abs(s(8, 5) - 1.0), 1e-9);
    EXPECT_NEAR(std::norm(s(7, 6)) + std::norm(s(6, 6)), 1.0, 1e-6);
    EXPECT_NEAR(std::arg(s(7, 6)) / std::arg(s(10, 9)), 1.0, 0.1);
    EXPECT_LE(std::abs(s(7, 5)), 1e-9);
    NetlistRun refused;
    run_netlist_text(head + "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                            "PC_Bend:B4 1 2 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Angle=95\nS_Param:sp1 Freq=1e9\n",
                     "-N", refused);
    EXPECT_NE(refused.status, 0) << refused.out;
    const size_t message = refused.out.find("Bend angle must be between 0 and 90 degrees for component\n");
    ASSERT_NE(message, std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("B4", message), std::string::npos) << refused.out;
}

// A corner with equal arms is the right-angle bend: Lc = (D/2) L with
// D = W sqrt(2), and Cc = W C, the bend's values at Angle = 90, with the
// same sections (the width and spacing of the inner lines).
TEST(PcbLines, CornerWithEqualArmsIsTheRightAngleBend)
{
    std::string text = kMicrostripBoard + pcb_ports(12);
    text += "PC_Bend:B1 1 2 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Angle=90\n"
            "PC_Corner:K1 3 4 Subst=\"brd\" N=1 W1=1.5e-3 W2=1.5e-3 S1=0 S2=0 Layer=1\n"
            "PC_Bend:B2 5 6 7 8 Subst=\"brd\" N=2 W=1e-3 Layer=1 S=0.5e-3 Angle=90\n"
            "PC_Corner:K2 9 10 11 12 Subst=\"brd\" N=2 W1=1e-3 W2=1e-3 S1=0.5e-3 S2=0.5e-3 Layer=1\n"
            "S_Param:sp1 Freq=4e9\n";
    const SRun run = s_point_of_text(text);
    auto s = [&](int i, int j) { return run.s(0, i, j); };
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_LE(std::abs(s(3 + i, 3 + j) - s(1 + i, 1 + j)), 1e-9) << i << "," << j;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_LE(std::abs(s(9 + i, 9 + j) - s(5 + i, 5 + j)), 1e-9) << i << "," << j;
    // The corner is not a through: its inductance and capacitance show.
    EXPECT_GT(std::abs(s(1, 1)), 0.01);
}

// A crossing is reciprocal; its coupling falls as the lines' layers move
// apart; exchanging the lines exchanges their ports' reflections.
TEST(PcbLines, CrossoverCouplingFallsWithSeparation)
{
    const std::string text =
        "model brd MLYRSUB N=4 Er=4.2 H=0.2e-3 T=35e-6 Cond=5.8e7 TanD=0 LayerType=2 LayerType[4]=1\n" + pcb_ports(12) +
        "Crossover:X1 1 2 3 4 Subst=\"brd\" Layer1=1 W1=0.3e-3 Layer2=2 W2=0.5e-3\n"
        "Crossover:X2 5 6 7 8 Subst=\"brd\" Layer1=1 W1=0.3e-3 Layer2=3 W2=0.5e-3\n"
        "Crossover:X3 9 10 11 12 Subst=\"brd\" Layer1=2 W1=0.5e-3 Layer2=1 W2=0.3e-3\n"
        "S_Param:sp1 Freq=10e9\n";
    const SRun run = s_point_of_text(text);
    auto s = [&](int i, int j) { return run.s(0, i, j); };
    for (int base : {1, 5, 9})
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_LE(std::abs(s(base + i, base + j) - s(base + j, base + i)), 1e-12) << base << " " << i << j;
    EXPECT_GT(std::abs(s(3, 1)), 1e-3);
    EXPECT_GT(std::abs(s(3, 1)), 1.5 * std::abs(s(7, 5)));
    EXPECT_LE(std::abs(s(1, 1) - s(11, 11)), 1e-9);
    EXPECT_LE(std::abs(s(3, 3) - s(9, 9)), 1e-9);
    EXPECT_LE(std::abs(s(3, 1) - s(11, 9)), 1e-9);
}

// One strip over another across a thin layer is a parallel-plate capacitor
// over their overlap, eps0 Er Wn Ww / h (the narrower strip's width along
// the wider one's), which fringing raises by a little when h is far below
// both widths. The crossing is a pi of capacitors between the two lines'
// nodes (ports 1 and 2 on line 1's, 3 and 4 on line 2's). Two ports on
// each node: with the nodes' admittance Yn, 25 (I + S) on ports 1 and 3 is
// (Yn + I/25)^-1, Yn = j w [[C1g + C12, -C12], [-C12, C2g + C12]] (a form
// that holds where a capacitance to ground is 0 and no impedance exists).
TEST(PcbLines, CrossoverCouplingIsTheOverlapsParallelPlate)
{
    constexpr double kEr = 4.0, kH = 10e-6, kNarrow = 1e-3, kWide = 2e-3, kFreq = 1e8;
    const std::string text =
        "model brd MLYRSUB N=3 Er=4.0 H[1]=10e-6 H[2]=0.5e-3 T=0 Cond=1e21 TanD=0 LayerType=2 LayerType[3]=1\n" +
        pcb_ports(4) + "Crossover:X1 1 2 3 4 Subst=\"brd\" Layer1=1 W1=2e-3 Layer2=2 W2=1e-3\nS_Param:sp1 Freq=1e8\n";
    const SRun run = s_point_of_text(text);
    const Cx m11 = 25.0 * (1.0 + run.s(0, 1, 1)), m13 = 25.0 * run.s(0, 1, 3), m31 = 25.0 * run.s(0, 3, 1),
             m33 = 25.0 * (1.0 + run.s(0, 3, 3));
    const Cx det = m11 * m33 - m13 * m31;
    const double omega = 2 * kPi * kFreq;
    const double c12 = (m13 / det).imag() / omega;
    const double plate = 8.854187817620389e-12 * kEr * kNarrow * kWide / kH;
    EXPECT_GE(c12, plate) << c12 << " against " << plate;
    EXPECT_LE(c12, 1.1 * plate) << c12 << " against " << plate;
    // Each strip shields the other from ground within the overlap, so the
    // pair's capacitance to ground falls below each line's alone; the
    // crossing's excess to ground stays at 0, not below (Yn + I/25 is the
    // inverse of the 2 x 2 above): a negative lumped capacitance makes a
    // network of crossings and sections grow without bound in transient.
    const Cx yn00 = m33 / det - 1.0 / 25.0, yn11 = m11 / det - 1.0 / 25.0, yn01 = -m13 / det;
    EXPECT_GE((yn00 + yn01).imag() / omega, -1e-18);
    EXPECT_GE((yn11 + yn01).imag() / omega, -1e-18);
}

// A crossing grid is its crossings joined by its groups' sections: one
// line over one is the Crossover of the two; one top line over two bottom
// lines 1 mm apart is two Crossovers joined by the top line's 1.5 mm
// PC_Line (the bottom lines' centre distance), its ports the grid's (top
// ends 1 and 2; bottom lines 1 and 2 at one end 3, 4, at the other 6, 5).
// A 2 x 2 grid is reciprocal and passive, and its top-to-bottom coupling
// falls as the bottom group moves a layer further down.
TEST(PcbLines, CrossoverGridIsItsCrossingsAndSections)
{
    const std::string top = " Subst=\"brd\" W_Top=0.3e-3 S_Top=0.4e-3 LayerTop=1 W_Bottom=0.5e-3 S_Bottom=1e-3";
    const std::string text =
        "model brd MLYRSUB N=4 Er=4.2 H=0.2e-3 T=35e-6 Cond=5.8e7 TanD=0 LayerType=2 LayerType[4]=1\n" + pcb_ports(36) +
        "PC_Crossover:G1 1 2 3 4 N=1 NumTop=1 NumBottom=1" + top + " LayerBottom=2\n"
        "Crossover:X1 5 6 7 8 Subst=\"brd\" Layer1=1 W1=0.3e-3 Layer2=2 W2=0.5e-3\n"
        "PC_Crossover:G2 9 10 11 12 13 14 N=2 NumTop=1 NumBottom=2" + top + " LayerBottom=2\n"
        "Crossover:X2 15 m1 17 20 Subst=\"brd\" Layer1=1 W1=0.3e-3 Layer2=2 W2=0.5e-3\n"
        "PC_Line:T1 m1 m2 Subst=\"brd\" N=1 W=0.3e-3 Layer=1 S=0.4e-3 Length=1.5e-3\n"
        "Crossover:X3 m2 16 18 19 Subst=\"brd\" Layer1=1 W1=0.3e-3 Layer2=2 W2=0.5e-3\n"
        "PC_Crossover:G3 21 22 23 24 25 26 27 28 N=2 NumTop=2 NumBottom=2" + top + " LayerBottom=2\n"
        "PC_Crossover:G4 29 30 31 32 33 34 35 36 N=2 NumTop=2 NumBottom=2" + top + " LayerBottom=3\n"
        "S_Param:sp1 Freq=5e9\n";
    const SRun run = s_point_of_text(text);
    auto s = [&](int i, int j) { return run.s(0, i, j); };
    // The crossing's closed form takes eps0 as 8.854e-12 F/m, the grid's
    // capacitors 8.854187817620389e-12: the capacitances differ by 2.1e-5
    // of themselves, and S by at most that much.
    constexpr double kEps0Rounding = 2.2e-5;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_LE(std::abs(s(1 + i, 1 + j) - s(5 + i, 5 + j)), kEps0Rounding) << i << "," << j;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_LE(std::abs(s(9 + i, 9 + j) - s(15 + i, 15 + j)), kEps0Rounding) << i << "," << j;
    EXPECT_GT(std::abs(s(10, 9)), 0.5); // the top line runs through
    for (int base : {21, 29}) {
        for (int i = 0; i < 8; ++i) {
            double power = 0.0;
            for (int j = 0; j < 8; ++j) {
                EXPECT_LE(std::abs(s(base + i, base + j) - s(base + j, base + i)), 1e-9) << base << " " << i << j;
                power += std::norm(s(base + j, base + i));
            }
            EXPECT_LE(power, 1.0 + 1e-9) << base << " " << i;
        }
    }
    // Top line 1's end (port 1) to bottom line 1's end (port 5).
    EXPECT_GT(std::abs(s(25, 21)), 1e-3);
    EXPECT_GT(std::abs(s(25, 21)), 1.5 * std::abs(s(33, 29)));
}

// A pad and a clearance hole are shunt capacitors on one node between two
// ports: S21 = S11 + 1, Y = -2 S11 / (50 (1 + S11)) = j w C. The pad is
// its ring (W = (DiamPad - DiamVia)/2) as a microstrip over
// (pi/2)(DiamPad - DiamVia): C = length sqrt(eeff) / (c Z0) by
// Hammerstad-Jensen.
TEST(PcbLines, PadAndClearanceHoleAreShuntCapacitors)
{
    const std::string text = kMicrostripBoard + pcb_ports(4) +
                             "PC_Pad:P1 1 2 Subst=\"brd\" Layer=1 DiamVia=0.3e-3 DiamPad=0.9e-3\n"
                             "PC_Clear:H1 3 4 Subst=\"brd\" Layer=2 DiamClear=1.2e-3 DiamPad=0.9e-3\n"
                             "S_Param:sp1 Freq=2e9\n";
    const SRun run = s_point_of_text(text);
    auto s = [&](int i, int j) { return run.s(0, i, j); };
    const double w = 2 * kPi * 2e9;
    for (int p : {1, 3}) {
        EXPECT_LE(std::abs(s(p + 1, p) - s(p, p) - 1.0), 1e-12) << p;
        EXPECT_LE(std::abs(s(p + 1, p + 1) - s(p, p)), 1e-12) << p;
    }
    auto capacitance = [&](int p) { return (-2.0 * s(p, p) / (50.0 * (1.0 + s(p, p)))).imag() / w; };
    double z0, eeff;
    line_closed_forms::hammerstad_jensen(0.3 / 0.8, 4.5, &z0, &eeff);
    const double pad = kPi / 2 * 0.6e-3 * std::sqrt(eeff) / (kLight * z0);
    EXPECT_NEAR(capacitance(1) / pad, 1.0, 0.02);
    EXPECT_GT(capacitance(3), 0.0);
    const std::string head = kMicrostripBoard + pcb_ports(2);
    expect_text_refused(head + "PC_Pad:P2 1 2 Subst=\"brd\" Layer=2 DiamVia=0.3e-3 DiamPad=0.9e-3\nS_Param:sp1 Freq=1e9\n",
                        "In component `P2': Error: Pad on layer 2 coincides with the pwr/gnd plane", "pad on a plane");
    expect_text_refused(head + "PC_Clear:H2 1 2 Subst=\"brd\" Layer=1 DiamClear=1.2e-3 DiamPad=0.9e-3\n"
                               "S_Param:sp1 Freq=1e9\n",
                        "In component `H2': Error: Clearance hole must be on a power or ground layer", "hole off a plane");
}

// With ReuseRLGC=1 the lines are the file's: two uncoupled lossless lines,
// C/eps0 = 8 and 4, L/mu0 = 1/2 and 1, so Z = eta0 sqrt(L/C) = eta0/4 and
// eta0/2 (the conversion's eta0 = 376.7303664) and both at 3e8/2 m/s; the
// far end of line 1 is terminal 4, of line 2 terminal 3.
TEST(PcbLines, LinesReadFromTheRlgcFile)
{
    const std::string folder = make_scratch_dir("rlgc_reuse_");
    const std::string file = folder + "/two.rlgc";
    std::ofstream(file) << "BEGIN DSCR(RLGC)\n% C L Rhf Rdc G\n8 0.5 0 0 0\n0 0 0 0 0\n0 0 0 0 0\n4 1 0 0 0\nEND\n";
    const double length = 0.02, f = 1.5e9;
    const SRun run = s_point_of_text(std::string(kMicrostripBoard) + pcb_ports(4) +
                                     "PC_Line:TL 1 2 3 4 Subst=\"brd\" N=2 W=1e-3 Layer=1 S=0.5e-3 Length=0.02 "
                                     "RLGC_File=\"" + file + "\" ReuseRLGC=1\n"
                                     "S_Param:sp1 Freq=1.5e9\n");
    const double theta = 2 * kPi * f / 1.5e8 * length;
    for (const auto &[near, far, z] : {std::tuple{1, 4, 376.7303664 / 4}, std::tuple{2, 3, 376.7303664 / 2}}) {
        const double r = z / 50.0;
        const Cx d = 2.0 * std::cos(theta) + Cx(0.0, 1.0) * (r + 1.0 / r) * std::sin(theta);
        EXPECT_LE(std::abs(run.s(0, far, near) - 2.0 / d), 1e-9) << near;
        EXPECT_LE(std::abs(run.s(0, near, near) - Cx(0.0, 1.0) * (r - 1.0 / r) * std::sin(theta) / d), 1e-9) << near;
    }
    EXPECT_LE(std::abs(run.s(0, 3, 1)), 1e-12);
    EXPECT_LE(std::abs(run.s(0, 4, 2)), 1e-12);
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(PcbLines, RefusalsByInstance)
{
    const std::string head =
        "model brd MLYRSUB N=3 Er=4.5 H=0.5e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1 LayerType[3]=0\n"
        "model other MLYRSUB N=3 Er=4.5 H=0.5e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1 LayerType[3]=0\n"
        "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n";
    const std::string tail = "S_Param:sp1 Freq=1e9\n";
    const struct {
        const char *elements, *message;
    } cases[] = {
        {"PC_Line:L1 1 2 Subst=\"brd\" N=1 W=1e-3 Layer=2 S=0 Length=0.01",
         "In component `L1': Signal line(s) on layer 2 coincide with the pwr/gnd plane"},
        {"PC_Line:L2 1 2 Subst=\"brd\" N=1 W=1e-3 Layer=3 S=0 Length=0.01",
         "In component `L2': Signal line(s) on layer 3 coincide with a blank layer"},
        {"PC_Line:L3 1 2 3 4 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0.01",
         "In component `L3': N = 1 lines need 2 terminals; the instance has 4."},
        {"PC_Line:L4 1 2 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0.01\n"
         "PC_Line:L5 3 4 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0.0102\n"
         "coupling:C1 N=2 Coupled[1]=\"L4\" Coupled[2]=\"L5\" S=1e-3",
         "In component `C1': Coupled transmission lines must have the same length."},
        {"PC_Line:L6 1 2 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0.01\n"
         "PC_Line:L7 3 4 Subst=\"other\" N=1 W=1e-3 Layer=1 S=0 Length=0.01\n"
         "coupling:C2 N=2 Coupled[1]=\"L6\" Coupled[2]=\"L7\" S=1e-3",
         "In component `C2': Coupled transmission lines must refer to the same substrate."},
        {"PC_Crossover:G1 1 2 3 4 1 2 Subst=\"brd\" N=1 NumTop=1 NumBottom=1 W_Top=1e-3 S_Top=0 LayerTop=1 "
         "W_Bottom=1e-3 S_Bottom=0 LayerBottom=2",
         "In component `G1': 1 top and 1 bottom lines need 4 terminals; the instance has 6."},
        {"PC_Crossover:G2 1 2 3 4 Subst=\"brd\" N=1 NumTop=2 NumBottom=1 W_Top=1e-3 S_Top=0 LayerTop=1 "
         "W_Bottom=1e-3 S_Bottom=0 LayerBottom=2",
         "In component `G2': NumTop = 2 and NumBottom = 1 must lie within 1..N = 1."},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.elements + "\n" + tail, "-N", run);
        EXPECT_NE(run.status, 0) << c.elements << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.elements << "\n" << run.out;
    }
    // Lengths 0.5 % apart are one coupled system.
    NetlistRun run;
    run_netlist_text(head +
                         "PC_Line:L8 1 2 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0.01\n"
                         "PC_Line:L9 3 4 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0.01005\n"
                         "coupling:C3 N=2 Coupled[1]=\"L8\" Coupled[2]=\"L9\" S=1e-3\n" + tail,
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    // A line of no length is 0.1 um long, said once for the sweep.
    NetlistRun zero;
    run_netlist_text(head + "PC_Line:L10 1 2 Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=0\n"
                            "SweepPlan:pts Pt=1e9 Pt=2e9\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pts\"\n",
                     "-N", zero);
    EXPECT_EQ(zero.status, 0) << zero.out;
    const std::string message = "In component `L10': Zero length has been replaced by 0.1 um.";
    const size_t said = zero.out.find(message);
    EXPECT_NE(said, std::string::npos) << zero.out;
    EXPECT_EQ(zero.out.find("Zero length", said + message.size()), std::string::npos) << zero.out;
}

} // namespace
