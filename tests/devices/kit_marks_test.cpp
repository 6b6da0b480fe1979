// The kit's DC marks as one node set (mark_node_set): the nodes of the
// marked branches and kMarkedNodes, the nodes of kMarkedWith only where their
// branch is stamped (present in the instance, carried by the record), ground's
// mark cleared; and the DC stamps leaving out a branch the record does not
// carry.
#include <gtest/gtest.h>

#include <type_traits>

#include "devices/nonlinear_support.h"

namespace {

using namespace devices;

struct FourNodes {
    int node[4];
    bool extra = false; // branch 2 present
    bool activeG[1] = {false};
    ElementTemplate tmplG[1];
};

// Branch 0 from node 0 to 1 (marked), branch 1 from node 1 to 2, branch 2
// from node 2 to 3; node 2 marked on its own, node 3 with branch 2.
struct MarkKind {
    using Instance = FourNodes;
    struct Results {
        double I[3];
    };
    // A smaller record, which carries no current of branch 2.
    struct Small {
        double I[2];
    };
    static constexpr int kNodeCount = 4, kBranchCount = 3;
    static constexpr nonlinear::NodePair kBranchNodes[] = {{0, 1}, {1, 2}, {2, 3}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}};
    static constexpr int kMarkedBranches = 1;
    static constexpr int kMarkedNodes[] = {2};
    static constexpr nonlinear::NodeMark kMarkedWith[] = {{3, 2}};
    static bool branch_present(const Instance *d, int b) { return b < 2 || d->extra; }
    template <typename R> static constexpr bool carries(int b) { return b < 2 || std::is_same_v<R, Results>; }
    static double current(const Results &r, int b) { return r.I[b]; }
    static double current(const Small &r, int b) { return b < 2 ? r.I[b] : 0.0; }
    static double current_slope(const Results &, int, int) { return 0.0; }
    static double current_slope(const Small &, int, int) { return 0.0; }
};

template <class R> void mark(const FourNodes &d, int marks[6])
{
    nonlinear::mark_node_set<MarkKind, R>(&d, nonlinear::KindNodes<MarkKind>(&d), marks);
}

TEST(KitMarks, TheNodeSetMarksTheBranchNodesAndTheTiedNodeWhereItsBranchIsStamped)
{
    struct Case {
        const char *what;
        bool extra, full_record;
        int expected[6];
    } const cases[] = {
        // Nodes 1..4 are rows 1, 2, 3, 4; row 5 belongs to no node.
        {"branch 2 absent", false, true, {0, 1, 1, 1, 0, 0}},
        {"branch 2 present", true, true, {0, 1, 1, 1, 1, 0}},
        {"present, not carried", true, false, {0, 1, 1, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FourNodes d{{1, 2, 3, 4}};
        d.extra = c.extra;
        int marks[6] = {};
        if (c.full_record)
            mark<MarkKind::Results>(d, marks);
        else
            mark<MarkKind::Small>(d, marks);
        for (int row = 0; row < 6; ++row)
            EXPECT_EQ(marks[row], c.expected[row]) << "row " << row;
    }
    // A terminal on ground: its mark is cleared, as the marks one by one
    // leave it; no table of marks, nothing written.
    FourNodes grounded{{0, 2, 3, 4}};
    grounded.extra = true;
    int marks[6] = {1, 0, 0, 0, 0, 0};
    mark<MarkKind::Results>(grounded, marks);
    const int expected[6] = {0, 0, 1, 1, 1, 0};
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(marks[row], expected[row]) << "row " << row;
    mark<MarkKind::Results>(grounded, nullptr);
}

TEST(KitMarks, ABranchTheRecordDoesNotCarryIsNotStamped)
{
    // Branch 2 present: the full record stamps its 4 A from node 2 to 3
    // (rows 3 and 4); the smaller record leaves both rows as branch 1 left
    // them.
    FourNodes d{{1, 2, 3, 4}};
    d.extra = true;
    double rhs[5] = {}, scale[5] = {};
    nonlinear::stamp_currents<MarkKind>(&d, MarkKind::Results{{1.0, 2.0, 4.0}}, rhs, scale, false);
    EXPECT_EQ(rhs[3], 2.0 - 4.0);
    EXPECT_EQ(rhs[4], 4.0);
    EXPECT_EQ(scale[3], 2.0 + 4.0);
    double small_rhs[5] = {}, small_scale[5] = {};
    nonlinear::stamp_currents<MarkKind>(&d, MarkKind::Small{{1.0, 2.0}}, small_rhs, small_scale, false);
    EXPECT_EQ(small_rhs[3], 2.0);
    EXPECT_EQ(small_rhs[4], 0.0);
    EXPECT_EQ(small_scale[4], 0.0);
    EXPECT_EQ(small_rhs[1], -1.0);
    EXPECT_EQ(small_rhs[2], 1.0 - 2.0);
}

} // namespace
