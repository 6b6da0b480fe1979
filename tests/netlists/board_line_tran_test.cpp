// Whole transient runs of board and printed-circuit lines on their fitted
// line forms, against the ideal-line waves of the impedances and delays
// that an S-parameter run of the same line gives. A step of 1 V behind
// Rs launches Z/(Z + Rs) into a line of impedance Z; at a load RL the wave
// reflects with G_L = (RL - Z)/(RL + Z), and the load sees (1 + G_L) of it
// one delay later; back at the source it reflects with G_S = (Rs - Z)/(Rs
// + Z). A symmetric pair driven on line 1 splits into even and odd modes,
// each carrying half the source on its own line (Ze, tau_e; Zo, tau_o):
// line 1 carries their sum, line 2 their difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "pcb_run.h"
#include "../xsec/line_closed_forms.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

struct Line {
    double z, tau;
};

// The line of a reciprocal two-port with reflections s11, s22 and
// transmission s21 between 50 ohm ports at f (electrical length below pi).
Line line_of(Cx s11, Cx s22, Cx s21, double f)
{
    const Cx d = 2.0 * s21;
    const Cx A = ((1.0 + s11) * (1.0 - s22) + s21 * s21) / d;
    const Cx B = 50.0 * ((1.0 + s11) * (1.0 + s22) - s21 * s21) / d;
    const Cx C = ((1.0 - s11) * (1.0 - s22) - s21 * s21) / (50.0 * d);
    return {std::sqrt(B / C).real(), std::acos(A.real()) / (2 * kPi * f)};
}

struct SPoint {
    std::vector<std::string> names;
    std::vector<Cx> values;
    Cx s(int i, int j) const { return matrix_entry(names, values, "S", i, j); }
};

SPoint s_point(const std::string &text)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    SPoint p;
    const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &p.names);
    EXPECT_EQ(points.size(), 1u) << run.out;
    if (!points.empty())
        p.values = points[0];
    return p;
}

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", x);
    return text;
}

double launched(double z, double rs) { return z / (z + rs); }
double reflection(double r, double z) { return (r - z) / (r + z); }

constexpr double kRise = 20e-12;
const char *const kStep = "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, 20e-12, 20e-12, 1, 2)\n";

// A 50 mm microstrip trace on Er 4.5 (a PC_Line of one line) behind 50 ohm
// into 150 ohm: the far end rises at the line's delay to the launched wave
// times (1 + G_L), and three delays later by the wave reflected at both
// ends; the near end holds the launched wave until the echo returns.
TEST(BoardLineTransient, PcLineTraceStepsAtItsDelayToTheReflectionValues)
{
    const std::string board =
        "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";
    const std::string trace = " Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Length=50e-3\n";
    const double f = 100e6;
    const SPoint sp = s_point(board + "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPC_Line:TL1 1 2" + trace +
                              "S_Param:sp1 Freq=100e6\n");
    const Line line = line_of(sp.s(1, 1), sp.s(2, 2), sp.s(2, 1), f);
    ASSERT_GT(line.tau, 0.2e-9);
    ASSERT_LT(line.tau, 0.4e-9);
    const TranPlot plot = tran_run(board + kStep + "R:rs in a R=50\nPC_Line:TL1 a b" + trace +
                                   "R:rl b 0 R=150\nTran:tr1 StopTime=1.6e-9 MaxTimeStep=2e-12\n");
    const int a = plot.column("a"), b = plot.column("b");
    ASSERT_GE(a, 0) << plot.output;
    ASSERT_GE(b, 0) << plot.output;
    const double tau = line.tau, z = line.z;
    const double v = launched(z, 50), gl = reflection(150, z), gs = reflection(50, z);
    // Nothing at the load before the wave arrives.
    EXPECT_NEAR(tran_value_at(plot, b, 0.9 * tau), 0.0, 1e-5);
    // The step arrives at the line's delay: half way up at tau + rise / 2.
    EXPECT_NEAR(tran_value_at(plot, b, tau + kRise / 2), v * (1 + gl) / 2, 0.03);
    for (double t : {tau + 3 * kRise, 2 * tau, 3 * tau - 3 * kRise})
        EXPECT_NEAR(tran_value_at(plot, b, t), v * (1 + gl), 1e-5) << t;
    EXPECT_NEAR(tran_value_at(plot, b, 3 * tau + 3 * kRise), v * (1 + gl) * (1 + gl * gs), 1e-5);
    for (double t : {3 * kRise, tau, 2 * tau - 3 * kRise})
        EXPECT_NEAR(tran_value_at(plot, a, t), v, 1e-5) << t;
    EXPECT_NEAR(tran_value_at(plot, a, 2 * tau + 3 * kRise), v * (1 + gl * (1 + gs)), 1e-5);
}

// A 50 mm open stub (1.5 mm trace, 0.8 mm over its plane) behind 50 ohm:
// the launched wave Z/(Z + 50) holds until its echo from the open end (a
// reflection of +1) returns after twice the delay of the stub lengthened by
// Hammerstad's open-end extension 0.412 h (eeff + 0.3)/(eeff - 0.258)
// (W/h + 0.264)/(W/h + 0.8); the source then reflects it with G_S. Z and
// eeff come from an S run of the 50 mm line.
TEST(BoardLineTransient, OpenStubEchoesAfterItsExtendedRoundTrip)
{
    const std::string board =
        "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";
    const double f = 100e6, length = 50e-3, W = 1.5e-3, h = 0.8e-3;
    const SPoint sp = s_point(board + "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPC_Line:TL1 1 2 Subst=\"brd\" "
                                      "N=1 W=1.5e-3 Layer=1 S=0 Length=50e-3\nS_Param:sp1 Freq=100e6\n");
    const Line line = line_of(sp.s(1, 1), sp.s(2, 2), sp.s(2, 1), f);
    const double eeff = std::pow(line.tau * 2.99792458e8 / length, 2);
    const double extension = 0.412 * h * (eeff + 0.3) / (eeff - 0.258) * (W / h + 0.264) / (W / h + 0.8);
    const double tau = line.tau * (length + extension) / length;
    const TranPlot plot = tran_run(board + kStep +
                                   "R:rs in a R=50\nPC_OpenStub:S1 a Subst=\"brd\" W=1.5e-3 Length=50e-3 Layer=1\n"
                                   "Tran:tr1 StopTime=1.6e-9 MaxTimeStep=2e-12\n");
    const int a = plot.column("a");
    ASSERT_GE(a, 0) << plot.output;
    const double v = launched(line.z, 50), gs = reflection(50, line.z);
    for (double t : {3 * kRise, tau, 2 * tau - 3 * kRise})
        EXPECT_NEAR(tran_value_at(plot, a, t), v, 1e-5) << t;
    // Half way up the echo's edge at 2 tau + rise / 2: the delay to a
    // fraction of the rise time.
    EXPECT_NEAR(tran_value_at(plot, a, 2 * tau + kRise / 2), v * (1 + (1 + gs) / 2), 0.03);
    for (double t : {2 * tau + 3 * kRise, 3 * tau, 4 * tau - 3 * kRise})
        EXPECT_NEAR(tran_value_at(plot, a, t), v * (2 + gs), 1e-5) << t;
}

// A right-angle bend of a 1.5 mm trace and the corner with equal arms
// between 50 ohm ends follow the corner network they stand for in the
// frequency domain: a pi of Cc/2, Lc, Cc/2 with Lc = W L / sqrt(2), Cc = W C
// from Hammerstad-Jensen's per-length L and C, written as lumped elements
// beside them. Both are a few picoseconds long: the fitted line's delay and
// impedance give the pi's sqrt(Lc Cc) and sqrt(Lc / Cc) to the solver's 1 %
// against Hammerstad-Jensen, and the edge is 20 ps, so the waves agree to a
// small part of the pi's own reflection; all settle at the through's 0.5 V.
TEST(BoardLineTransient, BendAndCornerFollowTheirCornerNetwork)
{
    double z0, eeff;
    line_closed_forms::hammerstad_jensen(1.5 / 0.8, 4.5, &z0, &eeff);
    const double c = 2.99792458e8, W = 1.5e-3;
    const double L = z0 * std::sqrt(eeff) / c, C = std::sqrt(eeff) / (c * z0);
    const double Lc = W * L / std::sqrt(2.0), Cc = W * C;
    const std::string text =
        std::string("model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n") +
        kStep + "R:r1 in a1 R=50\nR:r2 in a2 R=50\nR:r3 in a3 R=50\n"
                "R:l1 b1 0 R=50\nR:l2 b2 0 R=50\nR:l3 b3 0 R=50\n"
                "PC_Bend:B1 a1 b1 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Angle=90\n"
                "PC_Corner:K1 a2 b2 Subst=\"brd\" N=1 W1=1.5e-3 W2=1.5e-3 S1=0 S2=0 Layer=1\n"
                "C:c1 a3 0 C=" + number(Cc / 2) + "\nL:lc a3 b3 L=" + number(Lc) +
        "\nC:c2 b3 0 C=" + number(Cc / 2) + "\nTran:tr1 StopTime=1e-9 MaxTimeStep=1e-12\n";
    const TranPlot plot = tran_run(text);
    // The pi's largest reflection at the near end, the scale of what the
    // forms may differ by.
    const int a3 = plot.column("a3"), b3 = plot.column("b3");
    ASSERT_GE(a3, 0) << plot.output;
    ASSERT_GE(b3, 0) << plot.output;
    double reflected = 0.0;
    for (const std::vector<double> &point : plot.points)
        reflected = std::max(reflected, std::fabs(point[static_cast<size_t>(a3)] - point[static_cast<size_t>(b3)]));
    ASSERT_GT(reflected, 1e-3);
    for (int k = 1; k <= 2; ++k)
        for (const char *end : {"a", "b"}) {
            SCOPED_TRACE(std::string(end) + std::to_string(k));
            const int own = plot.column(end + std::to_string(k)), pi = plot.column(std::string(end) + "3");
            ASSERT_GE(own, 0) << plot.output;
            double worst = 0.0;
            for (const std::vector<double> &point : plot.points)
                worst = std::max(worst, std::fabs(point[static_cast<size_t>(own)] - point[static_cast<size_t>(pi)]));
            EXPECT_LT(worst, 0.25 * reflected);
            EXPECT_NEAR(plot.points.back()[static_cast<size_t>(own)], 0.5, 1e-6);
        }
}

// A taper with equal ends and a slanted line run in transient as the
// PC_Line of their length (along X, and along the diagonal of the 30 x
// 40 mm offset): the same waveforms at both ends, each fitted on its own.
TEST(BoardLineTransient, EqualTaperAndSlantedLineAreTheLineOfTheirLength)
{
    std::string text = std::string("model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 "
                                   "LayerType[2]=1\n") +
                       kStep + "R:r1 in a1 R=50\nR:r2 in a2 R=50\nR:r3 in a3 R=50\n"
                               "R:l1 b1 0 R=150\nR:l2 b2 0 R=150\nR:l3 b3 0 R=150\n"
                               "PC_Line:L1 a1 b1 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Length=50e-3\n"
                               "PC_Taper:T1 a2 b2 Subst=\"brd\" N=1 W_Left=1.5e-3 W_Right=1.5e-3 Layer=1 "
                               "X_Offset=50e-3 Y_Offset=0\n"
                               "PC_Slanted:T2 a3 b3 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 X_Offset=30e-3 Y_Offset=40e-3\n"
                               "Tran:tr1 StopTime=1.6e-9 MaxTimeStep=2e-12\n";
    const TranPlot plot = tran_run(text);
    for (const char *end : {"a", "b"}) {
        const int line = plot.column(std::string(end) + "1");
        ASSERT_GE(line, 0) << plot.output;
        for (int k = 2; k <= 3; ++k) {
            const int other = plot.column(std::string(end) + std::to_string(k));
            ASSERT_GE(other, 0);
            double worst = 0.0;
            for (const std::vector<double> &point : plot.points)
                worst = std::max(worst, std::fabs(point[static_cast<size_t>(other)] - point[static_cast<size_t>(line)]));
            EXPECT_LT(worst, 2e-3) << end << k;
        }
    }
}

// A pair of 1 mm strips 0.5 mm apart on an uncovered Er 4.3 board (a
// microstrip pair: the odd mode is the faster), 50 mm long, every end
// loaded by 50 ohm and line 1 driven: the far ends and line 2's near end
// against the sums and differences of the two modes' waves. The pair as a
// PCLIN2 (fitted), as a PC_Line of two lines (the solver's modes) and as a
// coupling of two one-line PC_Lines (fitted, its terminals member by
// member). Each element is written with the placeholders {n1}, {n2} (near
// ends) and {f1}, {f2} (far ends).
std::string with_nodes(std::string text, const std::string &n1, const std::string &n2, const std::string &f1,
                       const std::string &f2)
{
    const std::pair<const char *, const std::string *> names[] = {
        {"{n1}", &n1}, {"{n2}", &n2}, {"{f1}", &f1}, {"{f2}", &f2}};
    for (const auto &[key, value] : names)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value->size()))
            text.replace(at, 4, *value);
    return text;
}

TEST(BoardLineTransient, CoupledStripsCarryTheirEvenAndOddModes)
{
    const std::string mlyr =
        "model brd MLYRSUB N=2 Er=4.3 H=0.5e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";
    const std::string line = " Subst=\"brd\" N=1 W=1e-3 Layer=1 S=0 Length=50e-3\n";
    const struct {
        const char *what;
        std::string board, element;
    } cases[] = {
        {"PCLIN2", "model brd PCSUB N=2 Er=4.3 H=0.5e-3 Hl=0 T=0 W=20e-3\n",
         "PCLIN2:P1 {n1} {n2} {f2} {f1} Subst=\"brd\" W1=1e-3 S1=9e-3 CLayer1=1 W2=1e-3 S2=10.5e-3 CLayer2=1 L=50e-3\n"},
        {"PC_Line", mlyr, "PC_Line:P1 {n1} {n2} {f2} {f1} Subst=\"brd\" N=2 W=1e-3 Layer=1 S=0.5e-3 Length=50e-3\n"},
        {"coupling", mlyr,
         "PC_Line:A {n1} {f1}" + line + "PC_Line:B {n2} {f2}" + line +
             "coupling:C1 N=2 Coupled[1]=\"A\" Coupled[2]=\"B\" S=0.5e-3\n"},
    };
    const double f = 100e6;
    std::string ports;
    for (int k = 1; k <= 4; ++k)
        ports += "Port:p" + std::to_string(k) + " " + std::to_string(k) + " 0 Num=" + std::to_string(k) + " Z=50\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const SPoint sp = s_point(c.board + ports + with_nodes(c.element, "1", "2", "4", "3") + "S_Param:sp1 Freq=100e6\n");
        // Near ends 1, 2; far ends 4 (line 1), 3 (line 2).
        const Cx e11 = sp.s(1, 1) + sp.s(1, 2), e21 = sp.s(4, 1) + sp.s(4, 2);
        const Cx o11 = sp.s(1, 1) - sp.s(1, 2), o21 = sp.s(4, 1) - sp.s(4, 2);
        const Line even = line_of(e11, e11, e21, f), odd = line_of(o11, o11, o21, f);
        ASSERT_GT(even.z, odd.z);
        ASSERT_GT(even.tau, odd.tau * 1.03); // the modes arrive apart
        const TranPlot plot = tran_run(c.board + kStep +
                                       "R:rs in n1 R=50\nR:r2 n2 0 R=50\nR:r3 f2 0 R=50\nR:r4 f1 0 R=50\n" +
                                       with_nodes(c.element, "n1", "n2", "f1", "f2") +
                                       "Tran:tr1 StopTime=1.6e-9 MaxTimeStep=2e-12\n");
        const int n1 = plot.column("n1"), n2 = plot.column("n2"), f1 = plot.column("f1"), f2 = plot.column("f2");
        ASSERT_GE(n1, 0) << plot.output;
        ASSERT_GE(n2, 0);
        ASSERT_GE(f1, 0);
        ASSERT_GE(f2, 0);
        // Each mode launches half the source and arrives with (1 + G) of it.
        const double ve = launched(even.z, 50) / 2, vo = launched(odd.z, 50) / 2;
        const double te = ve * (1 + reflection(50, even.z)), to = vo * (1 + reflection(50, odd.z));
        // Before either mode arrives, between the odd and the even arrival,
        // and after both until the first echo.
        EXPECT_NEAR(tran_value_at(plot, f1, 0.9 * odd.tau), 0.0, 1e-5);
        EXPECT_NEAR(tran_value_at(plot, f2, 0.9 * odd.tau), 0.0, 1e-5);
        const double between = (odd.tau + even.tau) / 2;
        if (even.tau - odd.tau > 4 * kRise) {
            EXPECT_NEAR(tran_value_at(plot, f1, between), to, 1e-5);
            EXPECT_NEAR(tran_value_at(plot, f2, between), -to, 1e-5);
        }
        for (double t : {even.tau + 3 * kRise, 2 * odd.tau, 3 * odd.tau - 3 * kRise}) {
            EXPECT_NEAR(tran_value_at(plot, f1, t), te + to, 1e-5) << t;
            EXPECT_NEAR(tran_value_at(plot, f2, t), te - to, 1e-5) << t;
        }
        // The near ends until the echoes return: the launched sum and the
        // near-end crosstalk, their difference.
        for (double t : {3 * kRise, odd.tau, 2 * odd.tau - 3 * kRise}) {
            EXPECT_NEAR(tran_value_at(plot, n1, t), ve + vo, 1e-5) << t;
            EXPECT_NEAR(tran_value_at(plot, n2, t), ve - vo, 1e-5) << t;
        }
    }
}

} // namespace
