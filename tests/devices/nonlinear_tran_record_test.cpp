// The per-node sums of the kit's record-choosing transient load
// (devices/nonlinear_tran_record.h): each node a branch current leaves
// takes -I, each node it enters +I, and the current scale the sum of the
// magnitudes at each node, in the kind's order. A three-node kind shaped
// like a MOSFET's junctions and channel: B to S (0), B to D (1), D to S (2).
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "devices/nonlinear_tran_record.h"

namespace {

enum Node { kD, kS, kB };

struct NetKind {
    static constexpr int kNodeCount = 3, kBranchCount = 3, kNetBranches = 3;
    static constexpr devices::nonlinear::NodePair kBranchNodes[kBranchCount] = {{kB, kS}, {kB, kD}, {kD, kS}};
    static constexpr int kTranNetScaleOrder[] = {kD, kB, kS};
    struct Record {
        double I[kBranchCount];
    };
    static double current(const Record &r, int b) { return r.I[b]; }
};

struct Sums {
    std::vector<int> rhs_nodes, scale_nodes;
    double rhs[3] = {}, scale[3] = {};
};

Sums sums_of(const NetKind::Record &r)
{
    Sums s;
    devices::nonlinear::tran_net_currents<NetKind>(
        r,
        [&](auto node, double I) {
            s.rhs_nodes.push_back(node);
            s.rhs[node] = I;
        },
        [&](auto node, double S) {
            s.scale_nodes.push_back(node);
            s.scale[node] = S;
        });
    return s;
}

} // namespace

// Kirchhoff's sums at each node, bit for bit the sums of the currents alone,
// the right-hand side in node order and the scale in the kind's.
TEST(NonlinearTranRecord, NetCurrentsAreTheBranchSumsAtEachNode)
{
    const double Ibs = 1.25e-3, Ibd = -2.5e-6, Ids = 5.0e-3;
    const Sums s = sums_of({{Ibs, Ibd, Ids}});
    EXPECT_EQ(s.rhs_nodes, (std::vector<int>{kD, kS, kB}));
    EXPECT_EQ(s.scale_nodes, (std::vector<int>{kD, kB, kS}));
    EXPECT_EQ(s.rhs[kD], Ibd - Ids);
    EXPECT_EQ(s.rhs[kS], Ibs + Ids);
    EXPECT_EQ(s.rhs[kB], -(Ibs + Ibd));
    EXPECT_EQ(s.scale[kD], std::fabs(Ibd) + std::fabs(Ids));
    EXPECT_EQ(s.scale[kS], std::fabs(Ibs) + std::fabs(Ids));
    EXPECT_EQ(s.scale[kB], std::fabs(Ibs) + std::fabs(Ibd));
}

// The sums start at a node's first branch, not at zero: with every current
// +0 the bulk, which both junction currents leave, takes -(0 + 0) = -0,
// where a sum started at +0 would give +0.
TEST(NonlinearTranRecord, NetCurrentsAddNoZeroOfTheirOwn)
{
    const Sums s = sums_of({{0.0, 0.0, 0.0}});
    EXPECT_TRUE(std::signbit(s.rhs[kB]));
    EXPECT_FALSE(std::signbit(s.rhs[kD]));
    EXPECT_FALSE(std::signbit(s.rhs[kS]));
}
