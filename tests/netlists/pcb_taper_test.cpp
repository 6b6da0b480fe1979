// Whole runs of the board tapers. A taper is a staircase of uniform coupled
// sections at the midpoint widths and spacings of their steps, so a cascade
// of PC_Line sections with those local values, written out here, is the
// same circuit when it has the taper's section count and converges to it
// as its own count grows. Equal ends make one section: the line itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "pcb_run.h"
#include "s_run.h"

namespace {

// A signal layer over a ground plane (0.8 mm of Er 4.5), and a stripline
// (a signal layer half-way between two planes 1.6 mm apart in Er 3.6).
const char *const kBoards =
    "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n"
    "model strip MLYRSUB N=3 Er=3.6 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=1 LayerType[2]=2 "
    "LayerType[3]=1\n";

std::string num(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// The largest difference between the p-port blocks at ports a+1.. and b+1..
double block_difference(const SRun &run, int p, int a, int b)
{
    double worst = 0.0;
    for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= p; ++j)
            worst = std::max(worst, std::abs(run.s(0, a + i, a + j) - run.s(0, b + i, b + j)));
    return worst;
}

// Reciprocal (S = S^T) and passive (no column carries out more power than
// came in, and with near-perfect copper nearly all of it).
void expect_reciprocal_and_passive(const SRun &run, int p, int a)
{
    for (int j = 1; j <= p; ++j) {
        double power = 0.0;
        for (int i = 1; i <= p; ++i) {
            EXPECT_LE(std::abs(run.s(0, a + i, a + j) - run.s(0, a + j, a + i)), 1e-9) << i << "," << j;
            power += std::norm(run.s(0, a + i, a + j));
        }
        EXPECT_LE(power, 1.0 + 1e-9) << j;
        EXPECT_GE(power, 0.99) << j;
    }
}

// A cascade of m PC_Line sections of n lines (n = 1 or 2) from ports
// first+1.. (the taper's order: left ends of lines 1..n, then the right
// ends of lines n..1); section k has all its widths width(k) and all its
// spacings spacing(k) and the given length. Inner nodes are numbered from
// `inner'.
template <class Widths, class Spacings>
std::string cascade(const std::string &board, int n, int m, int first, int inner, double length, Widths width,
                    Spacings spacing)
{
    // node(k, j): the node between sections k and k + 1 on line j.
    auto node = [&](int k, int j) {
        if (k == 0)
            return first + j;
        if (k == m)
            return first + 2 * n + 1 - j;
        return inner + k * n + j;
    };
    std::string text;
    for (int k = 1; k <= m; ++k) {
        text += "PC_Line:C" + std::to_string(first) + "_" + std::to_string(k);
        for (int j = 1; j <= n; ++j)
            text += " " + std::to_string(node(k - 1, j));
        for (int j = n; j >= 1; --j)
            text += " " + std::to_string(node(k, j));
        text += " Subst=\"" + board + "\" N=" + std::to_string(n) + " Layer=" + (n == 1 ? "1" : "2");
        text += " W=" + num(width(k)) + " S=" + num(spacing(k)) + " Length=" + num(length) + "\n";
    }
    return text;
}

} // namespace

// Equal ends: a taper of one trace, a coupled taper on the stripline and a
// slanted pair (its lines along the offset's diagonal, 12 by 9 mm, 15 mm)
// are the PC_Lines of their lengths.
TEST(PcbTaper, EqualEndsAreTheLine)
{
    std::string text = std::string(kBoards) + pcb_ports(16);
    text += "PC_Taper:T1 1 2 Subst=\"brd\" N=1 W_Left=1.5e-3 W_Right=1.5e-3 Layer=1 X_Offset=20e-3 Y_Offset=0\n"
            "PC_Line:L1 3 4 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Length=20e-3\n"
            "PC_Taper:T2 5 6 7 8 Subst=\"strip\" N=2 W_Left=0.6e-3 W_Right=0.6e-3 S_Left=0.3e-3 S_Right=0.3e-3 "
            "Layer=2 X_Offset=15e-3 Y_Offset=0\n"
            "PC_Line:L2 9 10 11 12 Subst=\"strip\" N=2 W=0.6e-3 Layer=2 S=0.3e-3 Length=15e-3\n"
            "PC_Slanted:T3 13 14 15 16 Subst=\"strip\" N=2 W=0.6e-3 S=0.3e-3 Layer=2 X_Offset=12e-3 "
            "Y_Offset=9e-3\n"
            "S_Param:sp1 Freq=3e9\n";
    const SRun run = s_point_of_text(text);
    EXPECT_LE(block_difference(run, 2, 0, 2), 1e-9);
    EXPECT_LE(block_difference(run, 4, 4, 8), 1e-9);
    EXPECT_LE(block_difference(run, 4, 12, 8), 1e-9);
    // Not trivially equal: the line is no through at 3 GHz.
    EXPECT_GT(std::abs(run.s(0, 2, 1) - 1.0), 0.1);
}

// One trace from 1 to 2 mm over 20 mm, a ratio of 2: sixteen sections of
// 1.25 mm at widths 1 + (k - 1/2)/16 mm. Cascades of m midpoint sections
// approach the continuous taper as m grows; the one of sixteen is the
// taper.
TEST(PcbTaper, WidthTaperIsTheCascadeOfItsLocalLines)
{
    const double X = 20e-3, WL = 1e-3, WR = 2e-3;
    const std::vector<int> counts = {2, 4, 8, 16, 32};
    std::string text = std::string(kBoards) + pcb_ports(2 + 2 * static_cast<int>(counts.size()));
    text += "PC_Taper:T1 1 2 Subst=\"brd\" N=1 W_Left=1e-3 W_Right=2e-3 Layer=1 X_Offset=20e-3 Y_Offset=0\n";
    for (size_t c = 0; c < counts.size(); ++c) {
        const int m = counts[c];
        text += cascade(
            "brd", 1, m, 2 + 2 * static_cast<int>(c), 1000 * static_cast<int>(c + 1), X / m,
            [&](int k) { return WL + (k - 0.5) * (WR - WL) / m; }, [](int) { return 0.0; });
    }
    text += "S_Param:sp1 Freq=4e9\n";
    const SRun run = s_point_of_text(text);
    std::vector<double> error;
    for (size_t c = 0; c < counts.size(); ++c)
        error.push_back(block_difference(run, 2, 0, 2 + 2 * static_cast<int>(c)));
    EXPECT_LE(error[3], 1e-9);
    EXPECT_GT(error[0], error[1]);
    EXPECT_GT(error[1], error[2]);
    EXPECT_GT(error[2], 1e-9);
    EXPECT_LT(error[4], error[2]);
    expect_reciprocal_and_passive(run, 2, 0);
    // The step in impedance reflects: the taper is not a uniform line.
    EXPECT_GT(std::abs(run.s(0, 1, 1)), 1e-3);
}

// A coupled pair on the stripline whose gap opens from 0.3 to 0.6 mm over
// 15 mm (sixteen sections): line 2 turns away by atan(t / X), t = 0.3 mm
// the change of pitch, and is sqrt(X^2 + t^2) long; the sections take the
// lines' mean length. Only the gap changes along the cascade.
TEST(PcbTaper, SpacingTaperIsTheCascadeOfItsLocalPairs)
{
    const double X = 15e-3, SL = 0.3e-3, SR = 0.6e-3, t = SR - SL;
    const int m = 16;
    const double length = (X + std::hypot(X, t)) / 2 / m;
    std::string text = std::string(kBoards) + pcb_ports(8);
    text += "PC_Taper:T1 1 2 3 4 Subst=\"strip\" N=2 W_Left=0.6e-3 W_Right=0.6e-3 S_Left=0.3e-3 S_Right=0.6e-3 "
            "Layer=2 X_Offset=15e-3 Y_Offset=0\n";
    text += cascade(
        "strip", 2, m, 4, 1000, length, [](int) { return 0.6e-3; },
        [&](int k) { return SL + (k - 0.5) * (SR - SL) / m; });
    text += "S_Param:sp1 Freq=2e9\n";
    const SRun run = s_point_of_text(text);
    EXPECT_LE(block_difference(run, 4, 0, 4), 1e-9);
    expect_reciprocal_and_passive(run, 4, 0);
    // Ports 1 and 4 are the two ends of line 1: the through.
    EXPECT_GT(std::abs(run.s(0, 4, 1)), 0.9);
}

// The terminals must match N.
TEST(PcbTaper, TerminalsMustMatchTheLineCount)
{
    expect_text_refused(std::string(kBoards) + pcb_ports(2) +
                            "PC_Taper:T9 1 2 Subst=\"brd\" N=2 W_Left=1e-3 W_Right=2e-3 Layer=1 X_Offset=1e-2 "
                            "Y_Offset=0\n"
                            "S_Param:sp1 Freq=1e9\n",
                        "In component `T9': N = 2 lines need 4 terminals; the instance has 2.", "PC_Taper N=2");
}
