// Two coupled board traces through a bend or corner, in transient. With
// two lines the bend is, line by line, the corner's pi (Cc/2, Lc, Cc/2):
// the inner line is the bare pi, the outer one the pi between two one-line
// sections as long as the inner line's width and gap. The pi's Lc and Cc
// come from an S run of the element's inner line (Y12 = -1/(j w Lc),
// Y11 + Y12 = j w Cc/2); the outer line is then run beside a netlist of
// PC_Line + lumped pi + PC_Line, whose near end dips by the pi's
// reflection one round trip of the section after the edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "pcb_run.h"

namespace {

using Cx = std::complex<double>;

const char *const kBoard =
    "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", x);
    return text;
}

struct Pi {
    double Lc, Cc;
};

// The pi of the inner line (ports 1 and 4) of `element' written on nodes
// 1 2 3 4, from its S between 50 ohm ports at 1 GHz.
Pi inner_pi(const std::string &element)
{
    const double w = 2 * M_PI * 1e9;
    const SRun run = s_point_of_text(std::string(kBoard) + pcb_ports(4) + element + "S_Param:sp1 Freq=1e9\n");
    const Cx s11 = run.s(0, 1, 1), s14 = run.s(0, 1, 4), s41 = run.s(0, 4, 1), s44 = run.s(0, 4, 4);
    // Y = (I - S)(I + S)^-1 / 50 of the 2 x 2 block.
    const Cx a = 1.0 + s11, b = s14, c = s41, d = 1.0 + s44, det = a * d - b * c;
    const Cx i11 = d / det, i12 = -b / det, i21 = -c / det, i22 = a / det;
    const Cx y11 = ((1.0 - s11) * i11 - s14 * i21) / 50.0, y12 = ((1.0 - s11) * i12 - s14 * i22) / 50.0;
    return {(1.0 / (Cx(0, w) * -y12)).real(), 2 * ((y11 + y12) / Cx(0, w)).real()};
}

// A step behind 50 ohm into the outer line (terminals o1 -> o2) of the
// element and into the reference netlist (c1 -> c4), every other end on
// 50 ohm: the outer line's near and far ends against the reference's at
// every point, the inner line's ends quiet (the sections hold one line:
// nothing couples the two), the reference's dip deeper than the bound.
TEST(BoardBendTransient, OuterLineCarriesTheCornerBetweenItsSections)
{
    const std::string terminals = " i1 o1 o2 i2";
    // The sections: side 1 on line 1 of the first arm, as long as the other
    // arm's line-1 width and gap; side 2 the other way round (a bend's arms
    // are equal). The corner's arms differ, so its two sides' lines (and
    // the references of its form) differ.
    const struct {
        const char *name, *element, *side1, *side2;
    } cases[] = {
        {"PC_Bend", "PC_Bend:B1{t} Subst=\"brd\" N=2 W=1.5e-3 Layer=1 S=6e-3 Angle=90\n", "W=1.5e-3 Length=7.5e-3",
         "W=1.5e-3 Length=7.5e-3"},
        {"PC_Corner", "PC_Corner:B1{t} Subst=\"brd\" N=2 W1=1.5e-3 W2=1e-3 S1=6e-3 S2=5e-3 Layer=1\n",
         "W=1.5e-3 Length=6e-3", "W=1e-3 Length=7.5e-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string element = c.element;
        const size_t at = element.find("{t}");
        const Pi pi = inner_pi(element.substr(0, at) + " 1 2 3 4" + element.substr(at + 3));
        ASSERT_GT(pi.Lc, 0.0);
        ASSERT_GT(pi.Cc, 0.0);
        const std::string section = " Subst=\"brd\" N=1 Layer=1 S=0 ";
        const std::string text =
            std::string(kBoard) + "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, 20e-12, 20e-12, 1, 2)\n" +
            "R:rs in o1 R=50\nR:ri1 i1 0 R=50\nR:ri2 i2 0 R=50\nR:ro2 o2 0 R=50\n" + element.substr(0, at) +
            terminals + element.substr(at + 3) + "R:rr in c1 R=50\nPC_Line:L1 c1 c2" + section + c.side1 + "\nC:cc1 c2 0 C=" +
            number(pi.Cc / 2) + "\nL:lc c2 c3 L=" + number(pi.Lc) + "\nC:cc2 c3 0 C=" + number(pi.Cc / 2) +
            "\nPC_Line:L2 c3 c4" + section + c.side2 + "\nR:rl c4 0 R=50\nTran:tr1 StopTime=1e-9 MaxTimeStep=1e-12\n";
        const TranPlot plot = tran_run(text);
        const int o1 = plot.column("o1"), o2 = plot.column("o2"), c1 = plot.column("c1"), c4 = plot.column("c4");
        const int i1 = plot.column("i1"), i2 = plot.column("i2");
        ASSERT_TRUE(o1 >= 0 && o2 >= 0 && c1 >= 0 && c4 >= 0 && i1 >= 0 && i2 >= 0) << plot.output;
        ASSERT_GT(plot.points.size(), 100u);
        double near = 0.0, far = 0.0, quiet = 0.0, dip = 1.0;
        for (const std::vector<double> &p : plot.points) {
            near = std::max(near, std::fabs(p[static_cast<size_t>(o1)] - p[static_cast<size_t>(c1)]));
            far = std::max(far, std::fabs(p[static_cast<size_t>(o2)] - p[static_cast<size_t>(c4)]));
            quiet = std::max({quiet, std::fabs(p[static_cast<size_t>(i1)]), std::fabs(p[static_cast<size_t>(i2)])});
            if (p[0] > 50e-12)
                dip = std::min(dip, p[static_cast<size_t>(c1)]);
        }
        EXPECT_LT(0.5 - dip, 0.5) << "the reference's near end never rose";
        EXPECT_GT(0.5 - dip, 1e-2) << "the pi's reflection is too small to tell the forms apart";
        EXPECT_LT(near, 5e-3);
        EXPECT_LT(far, 5e-3);
        EXPECT_LT(quiet, 1e-6);
        EXPECT_NEAR(plot.points.back()[static_cast<size_t>(o2)], 0.5, 1e-4);
    }
}

} // namespace

namespace {

// A board of poor metal (1e5 S/m, 35 um thick): a line of it loses a few
// per cent of what crosses it.
const char *const kLossyBoard =
    "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=35e-6 Cond=1e5 TanD=0 LayerType[1]=2 LayerType[2]=1\n";

} // namespace

// A bend of two lines turned by 1 degree has a corner pi of almost nothing
// (its Lc and Cc go with cos(179 / 2 degrees) = 0.0087), so its outer line
// is the two one-line sections it crosses, each W + S = 7.5 mm long: the
// line of 15 mm. On a lossy board the sections carry their loss beside
// their delays, as a line's line set carries its loss at the run's
// frequency: behind 50 ohm into 50 ohm the outer line's far end settles
// where a PC_Line of 15 mm does, below the lossless 1/2 (before, the
// sections were pure delays and the far end settled at 1/2: 0.5000 against
// the line's 0.4775); on the lossless board both stay at 1/2.
TEST(BoardBendTransient, LossySectionsSettleAsTheLineTheyMake)
{
    for (const char *board : {kLossyBoard, kBoard}) {
        const bool lossy = board == kLossyBoard;
        SCOPED_TRACE(lossy ? "lossy board" : "lossless board");
        const TranPlot plot = tran_run(
            std::string(board) + "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, 20e-12, 20e-12, 1, 2)\n" +
            "R:rs in o1 R=50\nR:ri1 i1 0 R=50\nR:ri2 i2 0 R=50\nR:ro2 o2 0 R=50\n" +
            "PC_Bend:B1 i1 o1 o2 i2 Subst=\"brd\" N=2 W=1.5e-3 Layer=1 S=6e-3 Angle=1\n" +
            "R:rr in c1 R=50\nPC_Line:L1 c1 c2 Subst=\"brd\" N=1 Layer=1 S=0 W=1.5e-3 Length=15e-3\n" +
            "R:rl c2 0 R=50\nTran:tr1 StopTime=1e-9 MaxTimeStep=1e-12\n");
        const int o2 = plot.column("o2"), c2 = plot.column("c2");
        ASSERT_TRUE(o2 >= 0 && c2 >= 0) << plot.output;
        ASSERT_GT(plot.points.size(), 100u);
        const double bend = plot.points.back()[static_cast<size_t>(o2)];
        const double line = plot.points.back()[static_cast<size_t>(c2)];
        EXPECT_NEAR(bend, line, 1e-4);
        if (lossy)
            EXPECT_LT(line, 0.5 - 1e-2) << "the board's loss is too small to tell the forms apart";
        else
            EXPECT_NEAR(bend, 0.5, 1e-4);
    }
}
