// The kit's net branches, as the GaAs kinds stamp them: the leading branches
// are summed per node of the kind, and each node takes its net current in
// one addition into the right-hand side, with |net| (or the sum of the
// branches' magnitudes) into the current scale; the branches after them
// stamp one by one.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/nonlinear_support.h"

namespace {

using namespace devices;

struct ThreeNodes {
    int node[3];
    bool activeG[1] = {false};
    ElementTemplate tmplG[1];
};

// Nodes 0, 1, 2 of the kind: branch 0 from 0 to 1, branch 1 from 1 to 2
// (both summed), branch 2 from 0 to 2 stamped alone.
template <bool Magnitudes> struct NetKind {
    using Instance = ThreeNodes;
    struct Results {
        double I[3];
    };
    static constexpr int kNodeCount = 3, kBranchCount = 3;
    static constexpr nonlinear::NodePair kBranchNodes[] = {{0, 1}, {1, 2}, {0, 2}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}};
    static constexpr int kNetBranches = 2;
    static constexpr bool kNetScaleMagnitudes = Magnitudes;
    static double current(const Results &r, int b) { return r.I[b]; }
    static double current_slope(const Results &, int, int) { return 0.0; }
};

template <bool Magnitudes> void stamp(const double I[3], double rhs[4], double scale[4])
{
    ThreeNodes d{{1, 2, 3}};
    typename NetKind<Magnitudes>::Results r{{I[0], I[1], I[2]}};
    nonlinear::stamp_currents<NetKind<Magnitudes>>(&d, r, rhs, scale, false);
}

TEST(NetBranches, EachNodeTakesItsNetCurrent)
{
    // Into node k the summed branches bring -I0 (node 0), I0 - I1 (node 1)
    // and I1 (node 2); branch 2 then takes 2 A from node 0 to node 2.
    const double I[3] = {1.5, 0.25, 2.0};
    double rhs[4] = {}, scale[4] = {};
    stamp<false>(I, rhs, scale);
    EXPECT_EQ(rhs[1], -1.5 - 2.0);
    EXPECT_EQ(rhs[2], 1.25);
    EXPECT_EQ(rhs[3], 0.25 + 2.0);
    // The scale of a node is |net| of the summed branches plus |I2|.
    EXPECT_EQ(scale[1], 1.5 + 2.0);
    EXPECT_EQ(scale[2], 1.25);
    EXPECT_EQ(scale[3], 0.25 + 2.0);

    double magnitudes[4] = {};
    for (double &x : rhs)
        x = 0;
    stamp<true>(I, rhs, magnitudes);
    EXPECT_EQ(magnitudes[2], 1.5 + 0.25);
    EXPECT_EQ(magnitudes[1], 1.5 + 2.0);
}

TEST(NetBranches, TheNetIsOneAddition)
{
    // Node 1 holds 1 and gets 1e-16 from each summed branch. Each alone is
    // below half an ulp of 1 (1.11e-16) and would be lost; their net, 2e-16,
    // rounds up to the next double above 1.
    const double I[3] = {1e-16, -1e-16, 0.0};
    double rhs[4] = {0, 0, 1.0, 0}, scale[4] = {};
    stamp<false>(I, rhs, scale);
    EXPECT_EQ(rhs[2], std::nextafter(1.0, 2.0));
    EXPECT_EQ(1.0 + 1e-16 + 1e-16, 1.0);
}

} // namespace
