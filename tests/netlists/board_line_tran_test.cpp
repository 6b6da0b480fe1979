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
#include <string>
#include <vector>

#include "netlist_run.h"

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

TranPlot tran_run(const std::string &text)
{
    TranPlot plot;
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    plot.output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    plot.points = binary_points<double>(run.file("out.raw"), &plot.names);
    return plot;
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

// A PCLIN2 pair of 1 mm strips 0.5 mm apart on an uncovered Er 4.3 board
// (a microstrip pair: the odd mode is the faster), 50 mm long, every end
// loaded by 50 ohm and line 1 driven: the far ends and line 2's near end
// against the sums and differences of the two modes' waves.
TEST(BoardLineTransient, CoupledStripsCarryTheirEvenAndOddModes)
{
    const std::string board = "model brd PCSUB N=2 Er=4.3 H=0.5e-3 Hl=0 T=0 W=20e-3\n";
    const std::string pair =
        " Subst=\"brd\" W1=1e-3 S1=9e-3 CLayer1=1 W2=1e-3 S2=10.5e-3 CLayer2=1 L=50e-3\n";
    const double f = 100e6;
    std::string ports;
    for (int k = 1; k <= 4; ++k)
        ports += "Port:p" + std::to_string(k) + " " + std::to_string(k) + " 0 Num=" + std::to_string(k) + " Z=50\n";
    const SPoint sp = s_point(board + ports + "PCLIN2:P1 1 2 3 4" + pair + "S_Param:sp1 Freq=100e6\n");
    // Near ends 1, 2; far ends 4 (line 1), 3 (line 2).
    const Cx e11 = sp.s(1, 1) + sp.s(1, 2), e21 = sp.s(4, 1) + sp.s(4, 2);
    const Cx o11 = sp.s(1, 1) - sp.s(1, 2), o21 = sp.s(4, 1) - sp.s(4, 2);
    const Line even = line_of(e11, e11, e21, f), odd = line_of(o11, o11, o21, f);
    ASSERT_GT(even.z, odd.z);
    ASSERT_GT(even.tau, odd.tau * 1.03); // the modes arrive apart
    const TranPlot plot =
        tran_run(board + kStep +
                 "R:rs in n1 R=50\nR:r2 n2 0 R=50\nR:r3 f2 0 R=50\nR:r4 f1 0 R=50\nPCLIN2:P1 n1 n2 f2 f1" + pair +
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

} // namespace
