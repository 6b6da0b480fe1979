// The nonlinear row marks of the bipolar and GaAs compact kinds, seen through
// the DC analysis's own update limiting (limiting_marks.h): each transistor
// is held at its terminals by sources, so every node of the circuit lies on a
// junction or a channel and must be marked.
#include <gtest/gtest.h>

#include <string>

#include "limiting_marks.h"

namespace {

// A transistor of card `card` on nodes c, b (and ground), each node held
// near its voltage by a current source beside 1 kOhm to ground: no branch
// unknowns, so every row of the circuit is a node of the transistor.
std::string held_transistor(const std::string &card, const std::string &terminals, double vb, double vc)
{
    return "model q " + card + "\nI_Source:ib 0 b Idc=" + std::to_string(vb / 1e3) +
           "\nR:rb b 0 R=1k\nI_Source:ic 0 c Idc=" + std::to_string(vc / 1e3) + "\nR:rc c 0 R=1k\nq:x1 " +
           terminals + "\nDC:dc1 MaxDeltaV=0.5 LimitingMode=MODE StatusLevel=4\n";
}

// Every node is a junction or channel node, marked, so the marked rows'
// compression is the compression of every row; the Mextram card's default
// series resistances put its outer collector behind Rcc, unmarked, so only
// the change the marks make is asked of it.
TEST(NonlinearMarks, CompactAndGaasKindsMarkTheirJunctionRows)
{
    struct Case {
        const char *what, *card, *terminals;
        double vb, vc;
        bool all_rows;
    } const cases[] = {
        {"VBIC", "VBIC", "c b 0 0", 0.8, 2, true},
        {"VBIC PNP", "VBIC PNP=yes", "c b 0 0", -0.8, -2, true},
        {"MextramBJT", "MextramBJT", "c b 0 0", 0.8, 2, false},
        {"GaAs", "GaAs Idsmod=3 Vto=-2 Beta=1e-2 B=0.3 Alpha=2 Lambda=0.05", "c b 0", 0.9, 3, true},
        {"KV_FET3", "KV_FET3", "c b 0", -1.5, 3, true},
        {"KV_HEMT1", "KV_HEMT1 Vco=0.5", "c b 0", -1.5, 3, true},
    };
    for (const Case &c : cases)
        expect_marks_steer_the_limiting(held_transistor(c.card, c.terminals, c.vb, c.vc), c.all_rows, c.what);
}

// With its internal base and collector resistances the VBIC's outer nodes
// carry linear elements only and stay unmarked, while the internal
// junction nodes are marked.
TEST(NonlinearMarks, OuterNodesOfSeriesResistancesStayUnmarked)
{
    const std::string text = held_transistor("VBIC Rci=10 Rbi=20 Rbx=5 Rcx=5 Re=1", "c b 0 0", 0.85, 2);
    const LimitedDc marked = limited_dc(text, 0), every = limited_dc(text, 3), none = limited_dc(text, 6);
    ASSERT_GT(marked.iterations, 0) << marked.out;
    EXPECT_NE(marked.trace, every.trace) << marked.out << every.out;
    EXPECT_NE(marked.trace, none.trace) << marked.out << none.out;
}

} // namespace
