// The per-node sums of the kit's record-choosing transient load
// (devices/nonlinear_tran_record.h): each node a branch current leaves
// takes -I, each node it enters +I, and the current scale the sum of the
// magnitudes at each node, in the kind's order. A three-node kind shaped
// like a MOSFET's junctions and channel: B to S (0), B to D (1), D to S (2).
#include <cmath>
#include <limits>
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

// ---- Charges into a kind's own sums ---------------------------------------------------------------

namespace {

// A kind with a gate G over a source S and a bulk B, and an outer node X:
// a charge G-S whose current is C dv/dt (rate charge), a junction charge
// B-S with a state of its own (pair charge), and terminal charges at G and
// S with a charge X-S summed per node (node charges).
enum GateNode { kGate, kSource, kBulk, kOuter };
enum GateVar { kVgs, kVbs, kVgb };
enum GateCharge { kQgs, kQbs, kQg, kQs, kQxs };
struct GateKind {
    static constexpr int kNodeCount = 4, kVarCount = 3, kChargeCount = 5;
    using NodePair = devices::nonlinear::NodePair;
    static constexpr NodePair kVarNodes[kVarCount] = {{kGate, kSource}, {kBulk, kSource}, {kGate, kBulk}};
    static constexpr NodePair kChargeNodes[kChargeCount] = {
        {kGate, kSource}, {kBulk, kSource}, {kGate, -1}, {kSource, -1}, {kOuter, kSource}};
    static constexpr devices::nonlinear::Coupling kChargeCouplings[] = {
        {kQgs, kVgs}, {kQbs, kVbs}, {kQg, kVgb}, {kQxs, kVgs}};
    struct Instance {
        int node[kNodeCount];
        int tranState, tranRateState;
        bool activeC[4];
        ElementTemplate tmplC[4];
    };
    struct Model {
        bool negative, outer;
    };
    struct Record {
        double Q[kChargeCount], C[4], dC[3];
    };
    static double charge(const Record &r, int q) { return r.Q[q]; }
    static double charge_slope(const Record &r, int q, int var)
    {
        for (int k = 0; k < 4; ++k)
            if (kChargeCouplings[k].branch == q && kChargeCouplings[k].var == var)
                return r.C[k];
        return 0.0;
    }
    static constexpr int kTranRateCharges[] = {0};
    static constexpr int kTranRateSlopeVars[] = {kVgs, kVbs, kVgb};
    static double capacitance_slope(const Record &r, int, int j) { return r.dC[j]; }
    static double rate_slope_sign(const Model *m) { return m->negative ? -1.0 : 1.0; }
    static constexpr int kTranPairCharges[] = {1};
    static constexpr int kTranNodeCharges[] = {kQg, kQs, kQxs};
    static constexpr devices::nonlinear::NodeChargeState kTranNodeChargeStates[] = {
        {kSource}, {kGate}, {kOuter, kSource}};
    static bool tran_node_charge_present(const Instance *, const Model *m, int i) { return i < 2 || m->outer; }
    static constexpr int kTranNodeChargeSums[] = {1, 2};
    static constexpr int kTranNodeChargeTemplates[] = {3};
};

// Every addition in its order: elements (row, column, value), currents
// (from, to, I).
struct Entry {
    int a, b;
    double value;
    bool operator==(const Entry &) const = default;
};
struct Recorder {
    std::vector<Entry> elements, currents, conductances;
    template <int Row, int Column> void add(double v) { elements.push_back({Row, Column, v}); }
    template <int A, int B> void conductance(const ElementTemplate &, double g) { conductances.push_back({A, B, g}); }
    template <int P, int N> void current(double I) { currents.push_back({P, N, I}); }
};

// Backward Euler over a step h: dq/dt = (q - q_before) / h, the history
// rows of the charge and voltage states held here.
struct Euler {
    static constexpr int kStates = 4;
    double h = 1e-9;
    double q[2][kStates] = {}, iq[2][kStates] = {}, v[2][kStates] = {}, dv[2][kStates] = {}, cap[kStates] = {};
    Tran2Data tran{};
    Euler()
    {
        tran.order = 1;
        tran.coef[1] = 1.0 / h;
        tran.coef[2] = -1.0 / h;
        tran.q[0] = q[0], tran.q[1] = q[1], tran.iq0 = iq[0], tran.iq1 = iq[1];
        tran.v[0] = v[0], tran.v[1] = v[1], tran.dv0 = dv[0], tran.dv1 = dv[1], tran.v_capacitance = cap;
    }
    double rate(double now, double before) const { return tran.coef[1] * now + tran.coef[2] * before; }
};

} // namespace

// The rate charge's current C dv/dt from G to S, with the rate from its
// voltage state (the capacitance kept for the truncation estimate); the
// matrix its derivative-of-C terms, sign · dv/dt · dC/dv from each
// variable's voltage into G and S (none for a zero derivative), then the
// companion conductance C/h across G-S.
TEST(NonlinearTranRecord, RateChargeIsCapacitanceTimesTheRateOfItsVoltage)
{
    Euler e;
    GateKind::Instance d{{1, 2, 3, 4}, 0, 2, {}, {}};
    e.v[1][2] = 0.4;
    const GateKind::Record r{{}, {2e-12, 0, 0, 0}, {1e-12, 0.0, -3e-13}};
    const double v[3] = {0.5, 0.0, 0.0};
    for (bool negative : {false, true}) {
        const GateKind::Model m{negative, false};
        Recorder nodes, sums;
        const auto integrals = devices::nonlinear::integrate_tran_charges<GateKind>(
            &d, r, v, TranChargeLoader(&e.tran), TranChargeLoader::rates(&e.tran));
        devices::nonlinear::stamp_tran_rate_charges<GateKind>(&m, r, integrals, e.tran.coef[1], nodes, &sums);
        const double rate = e.rate(0.5, 0.4), s = negative ? -rate : rate;
        EXPECT_DOUBLE_EQ(rate, 0.1 / e.h);
        EXPECT_EQ(e.v[0][2], 0.5);
        EXPECT_EQ(e.cap[2], 2e-12);
        EXPECT_EQ(nodes.currents, (std::vector<Entry>{{kGate, kSource, 2e-12 * rate}}));
        const double g = s * 1e-12, b = s * -3e-13, c = e.tran.coef[1] * 2e-12;
        EXPECT_EQ(sums.elements, (std::vector<Entry>{{kGate, kGate, g},
                                                   {kGate, kSource, -g},
                                                   {kSource, kGate, -g},
                                                   {kSource, kSource, g},
                                                   {kGate, kGate, b},
                                                   {kGate, kBulk, -b},
                                                   {kSource, kGate, -b},
                                                   {kSource, kBulk, b},
                                                   {kGate, kGate, c},
                                                   {kGate, kSource, -c},
                                                   {kSource, kGate, -c},
                                                   {kSource, kSource, c}}));
    }
    // Without sums the currents alone.
    Recorder nodes;
    const GateKind::Model m{false, false};
    const auto integrals = devices::nonlinear::integrate_tran_charges<GateKind>(
        &d, r, v, TranChargeLoader(&e.tran), TranChargeLoader::rates(&e.tran));
    devices::nonlinear::stamp_tran_rate_charges<GateKind>(&m, r, integrals, e.tran.coef[1], nodes,
                                                          static_cast<Recorder *>(nullptr));
    EXPECT_EQ(nodes.currents.size(), 1u);
}

// The pair charge integrates from its own state: (Q - Q_before)/h from B to
// S and the conductance C/h across them.
TEST(NonlinearTranRecord, PairChargeIntegratesFromItsState)
{
    Euler e;
    GateKind::Instance d{{1, 2, 3, 4}, 1, 0, {}, {}};
    e.q[1][1] = 3e-13;
    const GateKind::Record r{{0, 5e-13, 0, 0, 0}, {0, 4e-12, 0, 0}, {}};
    Recorder nodes, sums;
    const double v[3] = {};
    const auto integrals = devices::nonlinear::integrate_tran_charges<GateKind>(&d, r, v, TranChargeLoader(&e.tran),
                                                                                TranChargeLoader::rates(&e.tran));
    devices::nonlinear::stamp_tran_pair_charges<GateKind>(&d, integrals, nodes, &sums);
    const double I = e.rate(5e-13, 3e-13);
    EXPECT_DOUBLE_EQ(I, 2e-13 / e.h);
    EXPECT_EQ(nodes.currents, (std::vector<Entry>{{kBulk, kSource, I}}));
    EXPECT_EQ(sums.conductances, (std::vector<Entry>{{kBulk, kSource, 4e-12 * e.tran.coef[1]}}));
    EXPECT_TRUE(sums.elements.empty());
}

// The node charges: S holds Qs - Qxs, G its Qg, X the +Qxs, each from its
// state in the table's order; each current leaves its node (none at
// ground), X's current scale shows at S too, and X's state is only where
// the hook keeps it. The matrix: the two-terminal coupling as a
// conductance, the gate's by Vgb into the gate's row, a zero too; the
// coupling on a template after them where active.
TEST(NonlinearTranRecord, NodeChargesSumPerNodeFromTheirStates)
{
    const double Qg = 7e-13, Qs = -2e-13, Qx = 1e-13;
    const GateKind::Record r{{0, 0, Qg, Qs, Qx}, {0, 3e-12, 0.0, 5e-12}, {}};
    for (bool outer : {false, true}) {
        Euler e;
        // The gate on ground: its entries stay.
        GateKind::Instance d{{0, 2, 3, 4}, 0, 0, {false, true, true, true}, {}};
        const GateKind::Model m{false, outer};
        double rhs[5] = {}, scale[5] = {};
        devices::nonlinear::integrate_tran_node_charges<GateKind>(&d, &m, r, TranChargeLoader(&e.tran), rhs, scale);
        const double Is = (Qs - Qx) / e.h, Ix = Qx / e.h;
        EXPECT_EQ(e.q[0][0], Qs - Qx);
        EXPECT_EQ(e.q[0][1], Qg);
        EXPECT_EQ(e.q[0][2], outer ? Qx : 0.0);
        EXPECT_EQ(rhs[0], 0.0);
        EXPECT_DOUBLE_EQ(rhs[2], -Is);
        EXPECT_DOUBLE_EQ(scale[2], std::fabs(Is) + (outer ? std::fabs(Ix) : 0.0));
        EXPECT_DOUBLE_EQ(rhs[4], outer ? -Ix : 0.0);
        EXPECT_DOUBLE_EQ(scale[4], outer ? std::fabs(Ix) : 0.0);
    }
    GateKind::Instance d{{1, 2, 3, 4}, 0, 0, {false, true, true, true}, {}};
    Recorder sums;
    devices::nonlinear::stamp_tran_node_charge_sums<GateKind>(&d, r, 1e9, sums);
    EXPECT_EQ(sums.conductances, (std::vector<Entry>{{kBulk, kSource, 3e-3}}));
    EXPECT_EQ(sums.elements, (std::vector<Entry>{{kGate, kGate, 0.0}, {kGate, kBulk, -0.0}}));
    SparseElement e[4] = {};
    d.tmplC[3] = {&e[0], &e[1], &e[2], &e[3], nullptr, 0, {}, 0};
    devices::nonlinear::load_tran_node_charge_templates<GateKind>(&d, r, 1e9);
    EXPECT_DOUBLE_EQ(e[0].Real, 5e-3);
    EXPECT_DOUBLE_EQ(e[1].Real, 5e-3);
    EXPECT_DOUBLE_EQ(e[2].Real, -5e-3);
    EXPECT_DOUBLE_EQ(e[3].Real, -5e-3);
    d.activeC[3] = false;
    e[0].Real = 0.0;
    devices::nonlinear::load_tran_node_charge_templates<GateKind>(&d, r, 1e9);
    EXPECT_EQ(e[0].Real, 0.0);
}

// A zero coupling of either sign adds nothing (without SkipZero it adds),
// and the test answers as value == 0.0 does: IEEE 754 compares both zeros
// equal to zero and a NaN unequal to everything, while the least subnormal
// is not zero. Passing a zero over matters to the bits: -0.0 + 0.0 is +0.0.
TEST(NonlinearTranRecord, ZeroCouplingAddsNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    for (double g : {0.0, -0.0, tiny, -tiny, 1e-300, -2.5, inf, -inf, nan, -nan}) {
        EXPECT_EQ(devices::nonlinear::zero_value(g), g == 0.0) << g;
        Recorder sums;
        devices::nonlinear::add_pair_coupling<kGate, kSource, kBulk, -1, true>(sums, g);
        EXPECT_EQ(sums.elements.size(), g == 0.0 ? 0u : 2u) << g;
    }
    Recorder sums;
    devices::nonlinear::add_pair_coupling<kGate, kSource, kBulk, -1, false>(sums, -0.0);
    EXPECT_EQ(sums.elements.size(), 2u);
}
