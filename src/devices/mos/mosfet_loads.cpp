// The MOSFET's analysis entries, each stamping from the one evaluation per
// bias point: DC and piecewise-linear loads with junction limiting, the
// operating point and its report, safe-operating warnings, the AC load, the
// transient load with charge integration and device bypass, and noise.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "admin/load_context.h"
#include "devices/freq_plan.h"
#include "devices/limiting.h"
#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_channel.h"
#include "devices/mos/mosfet_kind.h"
#include "devices/nonlinear_tran_record.h"
#include "output/output.h"
#include "tran/tran.h"

namespace mosfet {

// The inner drain, gate, source and bulk voltages of an instance in a
// solution that exists.
struct InnerVoltages {
    double Vd, Vg, Vs, Vb;
};

inline InnerVoltages inner_voltages(const MosInstance *j, const double *x)
{
    auto at = [x](int node) { return node > 0 ? x[node] : 0.0; };
    return {at(j->DrainPrimeNode), at(j->GatePrimeNode), at(j->SourcePrimeNode), at(j->BulkNode)};
}

// Limits the two bulk junction voltages (and, on the first iteration, starts
// the internal gate at the threshold above the source); v holds the inner
// voltages as x has them, s the polarity (-1 for P-type). Returns 1 when x
// was changed, after which v is out of date.
inline int limit_branch_v(MosInstance *j, const MosModel *m, double *x, int mode, double s, const InnerVoltages &v)
{
    const double Vb = v.Vb;
    double vbs = s * (Vb - v.Vs), vbd = s * (Vb - v.Vd);
    bool gate = false, bs = false, bd = false;
    if (mode == 1) {
        // BSIM3 has no fixed threshold to start the gate from.
        if (j->GateSeries && j->GatePrimeNode > 0 && !bsim3_family(m)) {
            x[j->GatePrimeNode] = v.Vs + (bsim12(m) ? j->Von : m->Vto);
            gate = true;
        }
        // A junction whose two sides are one node (source tied to bulk) has
        // no voltage to set: writing the guess would move the bulk node by
        // 1 V for every instance that shares it.
        if (j->DrainPrimeNode != j->BulkNode)
            vbd = -1.0, bd = true;
        if (j->SourcePrimeNode != j->BulkNode)
            vbs = -1.0, bs = true;
    } else if (mode == 2) {
        const double vtj = m->N * j->Vt;
        bd = tran_pnjlim_critical(&vbd, j->LastVbd, vtj, j->DrainVcrit) != 0;
        bs = tran_pnjlim_critical(&vbs, j->LastVbs, vtj, j->SourceVcrit) != 0;
    }
    j->LastVbs = vbs;
    j->LastVbd = vbd;
    if (bs && j->SourcePrimeNode > 0)
        x[j->SourcePrimeNode] = Vb - s * vbs;
    if (bd && j->DrainPrimeNode > 0)
        x[j->DrainPrimeNode] = Vb - s * vbd;
    return gate || bs || bd ? 1 : 0;
}

// The BSIM3 substrate current leaves the kernel frame's drain (the device's
// source in inverse mode) into the bulk, controlled by the kernel frame's
// gate, drain and bulk voltages over its source.
// A real value added at the inner element (row, column), where it takes its
// load.
inline void add_inner(const MosInstance *j, int row, int column, double value)
{
    j->InnerSlots.add(&j->Inner[0][0], 4 * row + column, value);
}

template <typename Adds> void stamp_substrate(const Adds &adds, double Gbg, double Gbd, double Gbb, bool inverse)
{
    if (Gbg == 0.0 && Gbd == 0.0 && Gbb == 0.0)
        return;
    const int out = inverse ? kS : kD, ref = inverse ? kD : kS;
    const int column[4] = {kG, out, kB, ref};
    const double g[4] = {Gbg, Gbd, Gbb, -(Gbg + Gbd + Gbb)};
    for (int k = 0; k < 4; ++k) {
        adds.add(4 * out + column[k], g[k]);
        adds.add(4 * kB + column[k], -g[k]);
    }
}

// Both modes in one pass of adds (ElementSlots::with_adds), taken where
// either has a slope: the places are looked up where the first add would
// have looked them up.
void load_substrate(const MosInstance *j, double Gbgs, double Gbds, double Gbbs, double Gbgsr, double Gbdsr,
                    double Gbbsr)
{
    if (Gbgs == 0.0 && Gbds == 0.0 && Gbbs == 0.0 && Gbgsr == 0.0 && Gbdsr == 0.0 && Gbbsr == 0.0)
        return;
    j->InnerSlots.with_adds(&j->Inner[0][0], [&](const auto &adds) {
        stamp_substrate(adds, Gbgs, Gbds, Gbbs, false);
        stamp_substrate(adds, Gbgsr, Gbdsr, Gbbsr, true);
    });
}

// ---- Stamps among the inner nodes --------------------------------------------------------------

// Every template of the channel and the junctions reaches four of the
// sixteen elements among D', G', S' and B, which the instance also adds
// into itself (Inner), at the place where the templates put their load (its
// slot of the compiled values while the matrix takes its load there, else
// the element: InnerSlots): a stamp through a template and an addition
// there are the same operation. The loads of an instance whose nodes meet
// in one of the forms below therefore add one load's stamps into a local
// per distinct element, read from its place first and written back once. Each element receives the stamps' additions
// in their order, so its sum is bit for bit the one of stamping each in
// turn; the ground's elements, which nothing reads, are left out. Any other
// form (or an instance whose elements could not all be had) stamps through
// the templates and pointers one by one.
//
// A form gives, per inner node (InnerNode order), the first of them that is
// the same circuit node, or -1 for ground. The loads try the forms in this
// order: the most frequent first (an N-type's source and bulk on ground, a
// P-type's on its supply).
constexpr int kStampForms[][4] = {
    {0, 1, -1, -1}, // source and bulk grounded
    {0, 1, 2, 2},   // source tied to bulk
    {0, 1, 2, 3},   // four nodes apart
    {0, 1, 2, -1},  // bulk grounded
    {0, 0, 2, 2},   // gate on drain, source tied to bulk
    {0, 0, -1, -1}, // gate on drain, source and bulk grounded
    {0, 1, -1, 3},  // source grounded, bulk apart
};
constexpr int kStampFormCount = static_cast<int>(std::size(kStampForms));

int inner_stamp_form(const MosInstance *j)
{
    const int node[4] = {j->DrainPrimeNode, j->GatePrimeNode, j->SourcePrimeNode, j->BulkNode};
    int first[4];
    for (int k = 0; k < 4; ++k) {
        first[k] = node[k] == 0 ? -1 : k;
        for (int e = 0; e < k && first[k] == k; ++e)
            if (node[e] == node[k])
                first[k] = e;
    }
    // The forms' sums write every element they reach without a test.
    if (!j->InnerSlots.present)
        return 0;
    for (int f = 0; f < kStampFormCount; ++f)
        if (std::equal(first, first + 4, kStampForms[f]))
            return f + 1;
    return 0;
}

// The inner voltages of an instance of stamp form Form (kStampForms' entry
// Form - 1) in a solution that exists, with no node tested: ground's 0, a
// node the form met before read as that one's (the same entry of x).
template <int Form> [[gnu::always_inline]] inline InnerVoltages inner_voltages_of_form(const MosInstance *j, const double *x)
{
    static constexpr const int (&first)[4] = kStampForms[Form - 1];
    const int node[4] = {j->DrainPrimeNode, j->GatePrimeNode, j->SourcePrimeNode, j->BulkNode};
    double u[4];
    [&]<int... N>(std::integer_sequence<int, N...>) [[gnu::always_inline]] {
        (
            [&] [[gnu::always_inline]] {
                if constexpr (first[N] < 0)
                    u[N] = 0.0;
                else if constexpr (first[N] < N)
                    u[N] = u[first[N]];
                else
                    u[N] = x[node[N]];
            }(),
            ...);
    }(std::make_integer_sequence<int, 4>{});
    return {u[0], u[1], u[2], u[3]};
}

// The same for every instance: the two most frequent forms (an N-type's
// source and bulk on ground, a P-type's source on its bulk) without a test
// of a node, any other with each node tested. The values are inner_voltages'.
[[gnu::always_inline]] inline InnerVoltages formed_inner_voltages(const MosInstance *j, const double *x)
{
    if (j->StampForm == 1)
        return inner_voltages_of_form<1>(j, x);
    if (j->StampForm == 2)
        return inner_voltages_of_form<2>(j, x);
    return inner_voltages(j, x);
}

namespace {

// The element (row, column) of the inner nodes as a bit, row by row.
constexpr unsigned inner_label(int row, int column) { return 1u << (4 * row + column); }
constexpr unsigned inner_row(int row) { return 0xFu << (4 * row); }

// The labels the channel and junction stamps reach: the drain and source
// rows, and the bulk row but for its gate column.
constexpr unsigned kChannelLabels =
    inner_row(kD) | inner_row(kS) | inner_label(kB, kD) | inner_label(kB, kS) | inner_label(kB, kB);
constexpr unsigned kAllInnerLabels = 0xFFFFu;

// Calls visit(k) with k a constant for every bit k below Count set in Mask.
template <unsigned Mask, int Count, typename Visit> [[gnu::always_inline]] inline void for_each_bit(Visit visit)
{
    [&]<int... K>(std::integer_sequence<int, K...>) [[gnu::always_inline]] {
        (
            [&] [[gnu::always_inline]] {
                if constexpr (Mask >> K & 1u)
                    visit(std::integral_constant<int, K>{});
            }(),
            ...);
    }(std::make_integer_sequence<int, Count>{});
}

// One stamp at a time: through the templates and the instance's pointers.
struct PlainStamps {
    const MosInstance *j;
    template <int Row, int Column> void add(double value) const { add_inner(j, Row, Column, value); }
    template <int A, int B> void conductance(const ElementTemplate &t, double g) const { load_template(t, g); }
    template <int Row1, int Row2, int Column1, int Column2>
    void transconductance(const ElementTemplate &t, double g) const
    {
        load_template(t, g);
    }
};

// One load's stamps of an instance of form Form into locals, for the
// elements of Labels. The templates' order: a conductance between A and B
// adds at (A, A), (B, B) and subtracts at (B, A), (A, B); a transconductance
// into rows 1, 2 by columns 1, 2 adds at (1, 1), (2, 2) and subtracts at
// (2, 1), (1, 2).
template <int Form, unsigned Labels> class InnerSums {
    static constexpr const int (&kFirst)[4] = kStampForms[Form];
    // The local of element (row, column), -1 on ground.
    static constexpr int local(int row, int column)
    {
        return kFirst[row] < 0 || kFirst[column] < 0 ? -1 : 4 * kFirst[row] + kFirst[column];
    }
    static constexpr unsigned kLocals = [] {
        unsigned used = 0;
        for (int k = 0; k < 16; ++k)
            if ((Labels >> k & 1u) && local(k / 4, k % 4) >= 0)
                used |= 1u << local(k / 4, k % 4);
        return used;
    }();
    template <typename Visit> [[gnu::always_inline]] static void for_each_local(Visit visit) { for_each_bit<kLocals, 16>(visit); }

    double *const *cell_;
    double sum_[16];

public:
    [[gnu::always_inline]] explicit InnerSums(const MosInstance *j) : cell_(j->InnerSlots.cells(&j->Inner[0][0]))
    {
        for_each_local([&](auto k) [[gnu::always_inline]] { sum_[k] = *cell_[k]; });
    }
    // Writes the sums back: the end of the instance's stamps.
    [[gnu::always_inline]] void store() const
    {
        for_each_local([&](auto k) [[gnu::always_inline]] { *cell_[k] = sum_[k]; });
    }
    template <int Row, int Column> void add(double value)
    {
        static_assert(Labels & inner_label(Row, Column), "a stamp outside the elements read");
        constexpr int k = local(Row, Column);
        if constexpr (k >= 0)
            sum_[k] += value;
    }
    template <int A, int B> void conductance(const ElementTemplate &, double g)
    {
        add<A, A>(g);
        add<B, B>(g);
        add<B, A>(-g);
        add<A, B>(-g);
    }
    template <int Row1, int Row2, int Column1, int Column2> void transconductance(const ElementTemplate &, double g)
    {
        add<Row1, Column1>(g);
        add<Row2, Column2>(g);
        add<Row2, Column1>(-g);
        add<Row1, Column2>(-g);
    }
};

// The inner node numbers D', G', S', B.
template <int N> inline int inner_node(const MosInstance *j)
{
    if constexpr (N == kD)
        return j->DrainPrimeNode;
    else if constexpr (N == kG)
        return j->GatePrimeNode;
    else if constexpr (N == kS)
        return j->SourcePrimeNode;
    else
        return j->BulkNode;
}

// The inner nodes' entries of the right-hand side and the current scale one
// at a time. An entry skips ground; a current through the instance from P to
// N, as add_dc_current, writes ground's entry 0 as well.
struct PlainNodes {
    const MosInstance *j;
    double *rhs, *scale;
    template <int N> void add_rhs(double value) const
    {
        if (const int node = inner_node<N>(j); node > 0)
            rhs[node] += value;
    }
    template <int N> void sub_rhs(double value) const
    {
        if (const int node = inner_node<N>(j); node > 0)
            rhs[node] -= value;
    }
    template <int N> void add_scale(double value) const
    {
        if (const int node = inner_node<N>(j); node > 0)
            scale[node] += value;
    }
    template <int P, int N> void current(double I) const
    {
        add_dc_current(rhs, scale, inner_node<P>(j), inner_node<N>(j), I);
    }
};

// The bit of an inner node in a set of them, and of ground's entry.
constexpr unsigned inner_bit(int n) { return 1u << n; }
constexpr unsigned kGroundEntry = 1u << 4;

// The entries of one load of an instance of form Form at the nodes of
// Nodes into locals (the fifth for ground's entry 0), read first and written
// back once, in the additions' order as the inner sums are.
template <int Form, unsigned Nodes> class NodeSums {
    static constexpr const int (&kFirst)[4] = kStampForms[Form];
    // The local of inner node n: its first, or 4 on ground.
    static constexpr int local(int n) { return kFirst[n] < 0 ? 4 : kFirst[n]; }
    static constexpr unsigned kLocals = [] {
        unsigned used = 0;
        for (int n = 0; n < 4; ++n)
            if ((Nodes & inner_bit(n)) && local(n) < 4)
                used |= 1u << local(n);
        for (int n = 0; n < 4; ++n)
            if ((Nodes & kGroundEntry) && local(n) == 4)
                used |= 1u << 4;
        return used;
    }();
    template <typename Visit> [[gnu::always_inline]] static void for_each_local(Visit visit) { for_each_bit<kLocals, 5>(visit); }
    template <int K> int node_of() const
    {
        if constexpr (K == 4)
            return 0;
        else
            return inner_node<K>(j_);
    }

    const MosInstance *j_;
    double *rhs_, *scale_;
    double rhs_sum_[5], scale_sum_[5];

public:
    NodeSums(const MosInstance *j, double *rhs, double *scale) : j_(j), rhs_(rhs), scale_(scale)
    {
        for_each_local([&](auto k) {
            const int node = node_of<k>();
            rhs_sum_[k] = rhs_[node];
            scale_sum_[k] = scale_[node];
        });
    }
    void store() const
    {
        for_each_local([&](auto k) {
            const int node = node_of<k>();
            rhs_[node] = rhs_sum_[k];
            scale_[node] = scale_sum_[k];
        });
    }
    template <int N> void add_rhs(double value)
    {
        static_assert(Nodes & inner_bit(N), "an entry outside the nodes read");
        if constexpr (local(N) < 4)
            rhs_sum_[local(N)] += value;
    }
    template <int N> void sub_rhs(double value)
    {
        static_assert(Nodes & inner_bit(N), "an entry outside the nodes read");
        if constexpr (local(N) < 4)
            rhs_sum_[local(N)] -= value;
    }
    template <int N> void add_scale(double value)
    {
        static_assert(Nodes & inner_bit(N), "an entry outside the nodes read");
        if constexpr (local(N) < 4)
            scale_sum_[local(N)] += value;
    }
    template <int P, int N> void current(double I)
    {
        static_assert((Nodes & inner_bit(P)) && (Nodes & inner_bit(N)) &&
                          ((Nodes & kGroundEntry) || (local(P) < 4 && local(N) < 4)),
                      "a current outside the nodes read");
        rhs_sum_[local(P)] -= I;
        rhs_sum_[local(N)] += I;
        scale_sum_[local(P)] += std::fabs(I);
        scale_sum_[local(N)] += std::fabs(I);
    }
};

// The inner node (InnerNode) of each of the kind's nodes D', G', S', B; -1
// for the others.
constexpr int kInnerOf[kNodeCount] = {-1, kD, -1, kG, -1, kS, kB, -1, -1, -1};

// The nodes the channel and junction currents reach, and those of a
// transient load with ground's entry (Meyer's gate currents).
constexpr unsigned kChannelNodes = inner_bit(kD) | inner_bit(kS) | inner_bit(kB);
constexpr unsigned kTranNodes = 0xFu | kGroundEntry;

// Runs stamp(sums, nodes) with the sums of form F when the instance has it
// (true).
template <int F, unsigned Labels, unsigned Nodes, typename Stamp>
inline bool stamp_in_form(const MosInstance *j, double *rhs, double *scale, Stamp &stamp)
{
    if (j->StampForm != F + 1)
        return false;
    InnerSums<F, Labels> sums(j);
    NodeSums<F, Nodes> nodes(j, rhs, scale);
    stamp(sums, nodes);
    sums.store();
    nodes.store();
    return true;
}

// Runs stamp(sums, nodes) with the sums of the instance's form for the
// elements of Labels and the entries at Nodes, or with the plain stamps.
template <unsigned Labels, unsigned Nodes, typename Stamp>
inline void stamp_inner(const MosInstance *j, double *rhs, double *scale, Stamp stamp)
{
    const bool summed = [&]<int... F>(std::integer_sequence<int, F...>) [[gnu::always_inline]] {
        return (stamp_in_form<F, Labels, Nodes>(j, rhs, scale, stamp) || ...);
    }(std::make_integer_sequence<int, kStampFormCount>{});
    if (!summed) {
        PlainStamps plain{j};
        PlainNodes nodes{j, rhs, scale};
        stamp(plain, nodes);
    }
}

// The same for matrix stamps alone.
template <unsigned Labels, typename Stamp> inline void stamp_inner(const MosInstance *j, Stamp stamp)
{
    stamp_inner<Labels, 0>(j, nullptr, nullptr, [&](auto &sums, auto &) { stamp(sums); });
}

// The same in two passes: stamp_nodes(nodes) into the node sums of form F,
// written back before stamp_sums(sums) adds into the inner sums (true when
// the instance has the form). Entries and elements are apart, so each takes
// the additions it takes in one pass, in their order; the node sums then
// hold no registers through the matrix's.
template <int F, unsigned Labels, unsigned Nodes, typename StampNodes, typename StampSums>
[[gnu::always_inline]] inline bool stamp_apart_in_form(const MosInstance *j, double *rhs, double *scale,
                                                       StampNodes &stamp_nodes, StampSums &stamp_sums)
{
    if (j->StampForm != F + 1)
        return false;
    NodeSums<F, Nodes> nodes(j, rhs, scale);
    stamp_nodes(nodes);
    nodes.store();
    InnerSums<F, Labels> sums(j);
    stamp_sums(sums);
    sums.store();
    return true;
}
template <unsigned Labels, unsigned Nodes, typename StampNodes, typename StampSums>
inline void stamp_inner_apart(const MosInstance *j, double *rhs, double *scale, StampNodes stamp_nodes,
                              StampSums stamp_sums)
{
    const bool summed = [&]<int... F>(std::integer_sequence<int, F...>) [[gnu::always_inline]] {
        return (stamp_apart_in_form<F, Labels, Nodes>(j, rhs, scale, stamp_nodes, stamp_sums) || ...);
    }(std::make_integer_sequence<int, kStampFormCount>{});
    if (!summed) {
        PlainNodes nodes{j, rhs, scale};
        stamp_nodes(nodes);
        PlainStamps plain{j};
        stamp_sums(plain);
    }
}

} // namespace

// The channel and junction currents of a transient load (a MosPoint,
// MosCurrents or MosMeyerPoint) into an instance's node sums: the kit's
// sums per node over the branch table.
template <typename Nodes, typename Point> [[gnu::always_inline]] inline void add_net_currents(Nodes &nodes, const Point &p)
{
    devices::nonlinear::tran_net_currents<Kind>(
        p, [&](auto k, double I) { nodes.template add_rhs<kInnerOf[k]>(I); },
        [&](auto k, double S) { nodes.template add_scale<kInnerOf[k]>(S); });
}

// The junctions and the channel (a MosPoint, MosCurrents or MosMeyerPoint)
// into the sums of one instance. A zero channel conductance is not stamped:
// a device in cut-off, in one channel mode or without body effect has
// several. A MosCurrents' or MosMeyerPoint's mode says which pair it has:
// the SPICE levels' evaluation writes the normal mode's transconductances
// or the inverse mode's and leaves the other pair at zero, which would not
// be stamped.
template <typename Sums, typename Point> inline void stamp_channel(Sums &s, const MosInstance *j, const Point &p)
{
    s.template conductance<kB, kS>(j->tmplG[kGbs], p.Gbs);
    s.template conductance<kB, kD>(j->tmplG[kGbd], p.Gbd);
    if (p.Gds != 0.0)
        s.template conductance<kD, kS>(j->tmplG[kGds], p.Gds);
    bool normal = true, inverse = true;
    if constexpr (std::is_same_v<Point, MosMeyerPoint> || std::is_same_v<Point, MosCurrents>)
        normal = !p.inverse, inverse = p.inverse;
    if (normal) {
        if (p.Gm != 0.0)
            s.template transconductance<kD, kS, kG, kS>(j->tmplG[kGm], p.Gm);
        if (p.Gmbs != 0.0)
            s.template transconductance<kD, kS, kB, kS>(j->tmplG[kGmbs], p.Gmbs);
    }
    if (inverse) {
        if (p.Gmr != 0.0)
            s.template transconductance<kS, kD, kG, kD>(j->tmplG[kGmr], p.Gmr);
        if (p.Gmbsr != 0.0)
            s.template transconductance<kS, kD, kB, kD>(j->tmplG[kGmbsr], p.Gmbsr);
    }
}

// Always inlined, into the DC load's loop per model too.
template <typename Point> [[gnu::always_inline]] inline void load_channel(const MosInstance *j, const Point &p)
{
    stamp_inner<kChannelLabels>(j, [&](auto &s) { stamp_channel(s, j, p); });
}

// The DC load's net currents of the channel and junctions (the kit's leaving
// sums: a node's sum subtracted where it leaves the node, added where it
// enters, its magnitude into the current scale) into an instance's node sums.
template <typename Nodes, typename Point> [[gnu::always_inline]] inline void add_dc_net_currents(Nodes &nodes, const Point &p)
{
    devices::nonlinear::for_leaving_net_sums<Kind>(p, [&](auto k, double sum, auto leaves) {
        if constexpr (leaves)
            nodes.template sub_rhs<kInnerOf[k]>(sum);
        else
            nodes.template add_rhs<kInnerOf[k]>(sum);
        nodes.template add_scale<kInnerOf[k]>(std::fabs(sum));
    });
}

inline void load_conductances(const MosInstance *j, const MosModel *m, const MosPoint &p)
{
    // Only the BSIM3 kernel (and the power form on it) has a substrate current.
    if (bsim3_family(m))
        load_substrate(j, p.Gbgs, p.Gbds, p.Gbbs, p.Gbgsr, p.Gbdsr, p.Gbbsr);
    load_channel(j, p);
}

void load_series_resistors(const double *x, double *rhs, double *scale, const MosInstance *j, bool matrix)
{
    auto resistor = [&](bool present, int outer, int inner, double G, const ElementTemplate &t) {
        if (!present)
            return;
        if (rhs)
            add_dc_current(rhs, scale, inner, outer, G * (voltage(x, inner) - voltage(x, outer)));
        if (matrix)
            load_template(t, G);
    };
    resistor(j->DrainSeries, j->DrainNode, j->DrainPrimeNode, j->DrainConductance, j->DrainResTemplate);
    resistor(j->SourceSeries, j->SourceNode, j->SourcePrimeNode, j->SourceConductance, j->SourceResTemplate);
    resistor(j->GateSeries, j->GateNode, j->GatePrimeNode, j->GateConductance, j->GateResTemplate);
}

// The series resistances of an instance: most instances have none, and for
// them there is no call.
inline void load_series(const double *x, double *rhs, double *scale, const MosInstance *j, bool matrix)
{
    if (j->DrainSeries || j->SourceSeries || j->GateSeries)
        load_series_resistors(x, rhs, scale, j, matrix);
}

inline void add_entry(double *v, int node, double value)
{
    if (node > 0)
        v[node] += value;
}

// The POWMOS drain regions: their currents into the right-hand side and
// their conductances.
void load_drain_regions(const MosInstance *j, const MosPoint &p, double *rhs, double *scale, bool matrix)
{
    if (rhs) {
        add_dc_current(rhs, scale, j->Drain2Node, j->DrainPrimeNode, p.Idm);
        add_dc_current(rhs, scale, j->Drain1Node, j->Drain2Node, p.Ijfet);
        add_dc_current(rhs, scale, j->DrainNode, j->Drain1Node, p.Iepi);
    }
    if (!matrix)
        return;
    load_template(j->tmplG[kGdm], p.Gdm);
    load_template(j->tmplG[kGmdm], p.Gmdm);
    load_template(j->tmplG[kGjfet], p.Gjfet);
    load_template(j->tmplG[kGepi], p.Gepi);
}

// The kinds of evaluation an instance keeps for the running Newton solve.
enum RepeatKind { kRepeatCurrents = 1, kRepeatMeyer = 2 };

// Whether j keeps an evaluation of this kind and request made under this
// key (the running solve's epoch, or for a time step's Meyer record the
// change count; 0 when no solve runs) at these very inner voltages: the
// evaluation reads nothing else that can change under the key, so it would
// give the same bits again.
inline bool repeats(const MosInstance *j, unsigned long long epoch, int kind, int request, double vds, double vgs,
                    double vbs)
{
    const MosRepeat &r = j->Repeat;
    return epoch != 0 && r.epoch == epoch && r.kind == kind && r.request == request && same_bits(r.vds, vds) &&
           same_bits(r.vgs, vgs) && same_bits(r.vbs, vbs);
}

inline void keep_repeat(MosInstance *j, unsigned long long epoch, int kind, int request, double vds, double vgs,
                        double vbs)
{
    MosRepeat &r = j->Repeat;
    r.epoch = epoch, r.kind = kind, r.request = request;
    r.vds = vds, r.vgs = vgs, r.vbs = vbs;
}

// The currents and conductances, the fields a MosCurrents shares with the
// larger records under the same names.
template <typename From, typename To> inline void copy_currents(const From &f, To &t)
{
    t.Ids = f.Ids, t.Ibd = f.Ibd, t.Ibs = f.Ibs;
    t.Gds = f.Gds, t.Gm = f.Gm, t.Gmbs = f.Gmbs, t.Gmr = f.Gmr, t.Gmbsr = f.Gmbsr, t.Gbd = f.Gbd, t.Gbs = f.Gbs;
    t.inverse = f.inverse;
}

// The currents and conductances of levels 1 to 3 and NMOD at the inner
// voltages, or those kept from the same voltages in the running solve.
template <bool Pmos, bool Level1>
[[gnu::always_inline]] inline MosCurrents repeated_currents(double vds, double vgs, double vbs, MosInstance *j,
                                                            const MosModel *m, int request, unsigned long long epoch)
{
    MosMeyerPoint &kept = j->Repeat.point;
    // Each path forms its own record: no cleared one copied over.
    if (repeats(j, epoch, kRepeatCurrents, request, vds, vgs, vbs))
        return {.Ids = kept.Ids, .Ibd = kept.Ibd, .Ibs = kept.Ibs, .Gds = kept.Gds, .Gm = kept.Gm, .Gmbs = kept.Gmbs,
                .Gmr = kept.Gmr, .Gmbsr = kept.Gmbsr, .Gbd = kept.Gbd, .Gbs = kept.Gbs, .inverse = kept.inverse};
    const MosCurrents c = spice_currents<Pmos, Level1>(vds, vgs, vbs, j, m, request);
    if (epoch != 0) {
        copy_currents(c, kept);
        keep_repeat(j, epoch, kRepeatCurrents, request, vds, vgs, vbs);
    }
    return c;
}

// The DC load's hooks. Limiting writes the limited junction voltages back
// into the solution, which the variables are then read from.
inline void Kind::limit(Instance *j, const Model *m, double *x, int mode)
{
    if (mode != 0 && limit_branch_v(j, m, x, mode, m->PMOS ? -1.0 : 1.0, inner_voltages(j, x)) && gCircuit)
        ++gCircuit->LimitingCount;
}

// The inner voltages read once, limited with the polarity's sign `sign`
// (again after a limited step; true then).
// The limiting is compiled apart for the N-type's form (source and bulk on
// ground), whose bulk-source voltage is then the constant sign * 0: its
// junction's limiting folds to the test of the critical voltage.
[[gnu::always_inline]] inline bool limited_inner_voltages(MosInstance *j, const MosModel *m, double *x, int mode,
                                                          InnerVoltages *u, double sign)
{
    auto limit = [&](auto grounded) [[gnu::always_inline]] {
        if constexpr (decltype(grounded)::value)
            *u = inner_voltages_of_form<1>(j, x);
        else
            *u = formed_inner_voltages(j, x);
        if (mode == 0 || !limit_branch_v(j, m, x, mode, sign, *u))
            return false;
        if (gCircuit)
            ++gCircuit->LimitingCount;
        *u = formed_inner_voltages(j, x);
        return true;
    };
    if (j->StampForm == 1)
        return limit(std::true_type{});
    return limit(std::false_type{});
}
[[gnu::always_inline]] inline bool limited_inner_voltages(MosInstance *j, const MosModel *m, double *x, int mode,
                                                          InnerVoltages *u)
{
    return limited_inner_voltages(j, m, x, mode, u, m->PMOS ? -1.0 : 1.0);
}

// The same for the SPICE levels' loop, which forms their drain, gate and
// bulk voltages over the source from the inner voltages; the sign is a
// constant of a per-model loop there.
[[gnu::always_inline]] inline void limit_and_form_signed(MosInstance *j, const MosModel *m, double *x, int mode,
                                                         double *v, double sign)
{
    InnerVoltages u;
    limited_inner_voltages(j, m, x, mode, &u, sign);
    v[kVds] = u.Vd - u.Vs;
    v[kVgs] = u.Vg - u.Vs;
    v[kVbs] = u.Vb - u.Vs;
}
inline void Kind::limit_and_form(Instance *j, const Model *m, double *x, int mode, double *v)
{
    limit_and_form_signed(j, m, x, mode, v, m->PMOS ? -1.0 : 1.0);
}

// The evaluation of levels 1 to 3 and NMOD in a DC load: the currents and
// conductances (all there is to load: no substrate current, no drain
// regions) with the polarity and the level 1 kernel constants of the load.
template <bool Pmos, bool Level1> struct SpiceDcEvaluation {
    static constexpr int kVariables = kVbs + 1;
    unsigned long long epoch;
    [[gnu::always_inline]] MosCurrents operator()(const double *v, MosInstance *j, const MosModel *m, int flags) const
    {
        return repeated_currents<Pmos, Level1>(v[kVds], v[kVgs], v[kVbs], j, m, flags, epoch);
    }
    // The kit's DC load limits through the evaluation: the polarity a
    // constant of the model's loop.
    [[gnu::always_inline]] void limit_and_form(MosInstance *j, const MosModel *m, double *x, int mode, double *v) const
    {
        limit_and_form_signed(j, m, x, mode, v, Pmos ? -1.0 : 1.0);
    }
};

template <typename Load> bool Kind::dc_model(const Model *m, Load load)
{
    if (!spice_level(m))
        return false;
    const unsigned long long epoch = load_context()->repeat_epoch;
    const bool level1 = level1_kernel_of(m);
    if (m->PMOS)
        level1 ? load(SpiceDcEvaluation<true, true>{epoch}) : load(SpiceDcEvaluation<true, false>{epoch});
    else
        level1 ? load(SpiceDcEvaluation<false, true>{epoch}) : load(SpiceDcEvaluation<false, false>{epoch});
    return true;
}

// The substrate current's three slopes of each mode as one stamp (its
// reference column takes their negated sum), the junctions and the channel
// through the inner-node sums, then the power form's drain regions.
template <typename Point> inline void Kind::load_slopes(Instance *j, const Point &p)
{
    if constexpr (std::is_same_v<Point, MosPoint>)
        if (j->activeG[kGbgs])
            load_substrate(j, p.Gbgs, p.Gbds, p.Gbbs, p.Gbgsr, p.Gbdsr, p.Gbbsr);
    load_channel(j, p);
    if constexpr (std::is_same_v<Point, MosPoint>)
        if (j->activeG[kGdm]) {
            load_template(j->tmplG[kGdm], p.Gdm);
            load_template(j->tmplG[kGmdm], p.Gmdm);
            load_template(j->tmplG[kGjfet], p.Gjfet);
            load_template(j->tmplG[kGepi], p.Gepi);
        }
}

// The currents of levels 1 to 3 and NMOD with the matrix: in the sums of the
// instance's form, first the net currents into its node sums, which leave
// ground's entries out (the kit's sums write them; the DC load clears them
// once) and read each other entry once, then the channel's and junctions'
// slopes into the inner sums. Each entry takes the additions of the kit's
// sums per node in their order. (The node sums kept beside the slopes'
// sums cost a P-type's form more than they save.)
// An instance of no form takes the kit's sums per node and its slopes one
// by one.
template <typename Point>
    requires std::is_same_v<Point, MosCurrents>
inline void Kind::net_stamps(Instance *j, const devices::nonlinear::KindNodes<Kind> &nodes, const Point &c,
                             double *rhs, double *scale)
{
    auto stamp_nodes = [&](auto &node_sums) { add_dc_net_currents(node_sums, c); };
    auto stamp_sums = [&](auto &sums) { stamp_channel(sums, j, c); };
    const bool summed = [&]<int... F>(std::integer_sequence<int, F...>) [[gnu::always_inline]] {
        return (stamp_apart_in_form<F, kChannelLabels, kChannelNodes>(j, rhs, scale, stamp_nodes, stamp_sums) || ...);
    }(std::make_integer_sequence<int, kStampFormCount>{});
    if (summed)
        return;
    devices::nonlinear::add_node_net_currents<Kind>(nodes, c, rhs, scale);
    PlainStamps plain{j};
    stamp_channel(plain, j, c);
}

// The series resistances, then the charge node, which carries no current in
// DC: it keeps its voltage (0 from the start, no deficit at rest). An
// instance with neither has nothing to stamp here.
void Kind::linear_load(Instance *j, const Model *, const double *x, double *rhs, double *scale, bool matrix)
{
    if (!j->LinearLoad)
        return;
    load_series(x, rhs, scale, j, matrix);
    if (matrix && nqs_on(j))
        add_real(j->QRow[4], kNqsDiagonal);
}

// Limits the proposed Newton update of each bulk junction, bulk-source first:
// at most ten thermal voltages per step, and out of deep reverse bias no
// further than ten thermal voltages above the floor of -709 Vt (where the
// exponential underflows). The bulk-drain step sees the bulk update as the
// bulk-source step left it.
int Kind::limit_update(Instance *j, const Model *m, const double *x, double *dx)
{
    int limited = 0;
    const double sign = m->PMOS ? -1 : 1;
    for (int other : {j->SourcePrimeNode, j->DrainPrimeNode}) {
        const int b = j->BulkNode;
        const double v = sign * (voltage(x, b) - voltage(x, other));
        const double dv = sign * ((b > 0 ? dx[b] : 0) - (other > 0 ? dx[other] : 0));
        double step;
        if (!limited_step(v, dv, 10 * j->Vt, -709 * j->Vt, &step))
            continue;
        write_junction_update(dx, b, other, sign * step);
        dx[0] = 0;
        ++limited;
    }
    return limited;
}

void Kind::pwl_linear(Instance *j, const Model *m) { linear_load(j, m, nullptr, nullptr, nullptr, true); }

// ---- Safe-operating warnings --------------------------------------------------------------------

namespace {

// The gate oxide, the substrate junctions and the drain-source path against
// the model's limits, then the drain current and the dissipation (the
// channel, the junctions and the series resistances) per metre of
// effective width.
void warnings(InstKnot *, MosInstance *j, MosModel *m, double *x, const devices::nonlinear::SafeOperatingWarn &warn)
{
    if (!m->LimitWarnings)
        return;
    const double s = m->PMOS ? -1.0 : 1.0;
    const double Vd = voltage(x, j->DrainPrimeNode), Vg = voltage(x, j->GatePrimeNode),
                 Vs = voltage(x, j->SourcePrimeNode), Vb = voltage(x, j->BulkNode);
    const double vgs = s * (Vg - Vs), vgd = s * (Vg - Vd), vds = s * (Vd - Vs), vbs = s * (Vb - Vs),
                 vbd = s * (Vb - Vd);
    if (m->wBvg > 0.0 && (std::fabs(vgs) > m->wBvg || std::fabs(vgd) > m->wBvg))
        warn("gate oxide breakdown");
    if (m->wVsubfwd > 0.0 && (vbs > m->wVsubfwd || vbd > m->wVsubfwd))
        warn("substrate junction is forward biased");
    if (m->wBvsub > 0.0 && (vbs < -m->wBvsub || vbd < -m->wBvsub))
        warn("substrate junction is in reverse breakdown");
    if (m->wBvds > 0.0 && std::fabs(vds) > m->wBvds)
        warn("drain-source breakdown");
    if (m->wIdsmax > 0.0 || m->wPmax > 0.0) {
        const MosPoint p = evaluate_at(j, m, x, 1);
        double P = std::fabs(p.Ids * vds) + std::fabs(p.Ibd * vbd) + std::fabs(p.Ibs * vbs);
        auto series = [&](bool present, int outer, int inner, double G) {
            const double V = voltage(x, outer) - voltage(x, inner);
            if (present)
                P += V * V * G;
        };
        series(j->DrainSeries, j->DrainNode, j->DrainPrimeNode, j->DrainConductance);
        series(j->SourceSeries, j->SourceNode, j->SourcePrimeNode, j->SourceConductance);
        series(j->GateSeries, j->GateNode, j->GatePrimeNode, j->GateConductance);
        if (m->wIdsmax > 0.0 && std::fabs(p.Ids) > m->wIdsmax * j->WeffM)
            warn("maximum drain-source current exceeded");
        if (m->wPmax > 0.0 && P > m->wPmax * j->WeffM)
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

// ---- AC load ------------------------------------------------------------------------------------

// The charge node's stamps: add(element, g, c) adds the conductance g plus
// c times the rate of the analysis (j w in AC, the integration coefficient
// in transient). The node's row holds the relaxation current less the rate
// of the charge difference Qcheq - Qdef; the gate gives the relaxation
// current and drain and source take it by their shares.
// The inner elements take add(InnerElement, ...), the charge node's own
// add(element, ...).
struct InnerElement {
    int row, column;
};
template <typename Add> void stamp_nqs(const MosInstance *j, const NqsPoint &n, Add add)
{
    for (int x = 0; x < 4; ++x) {
        add(j->QRow[x], n.Gt[x], -n.Cq[x]);
        add(InnerElement{kG, x}, -n.Gt[x], 0.0);
        add(InnerElement{kD, x}, n.GtD[x], 0.0);
        add(InnerElement{kS, x}, n.GtS[x], 0.0);
    }
    add(j->QRow[4], n.Gtau, n.NodeCap);
    add(j->QColumn[kG], -n.Gtau, 0.0);
    add(j->QColumn[kD], n.GtauD, 0.0);
    add(j->QColumn[kS], n.GtauS, 0.0);
}

bool Kind::ac_coupling(Instance *j, const Model *, int k, double)
{
    if (k < kGbgs || k > kGbbsr)
        return false;
    if (k == kGbgs)
        load_substrate(j, j->Gbgs, j->Gbds, j->Gbbs, j->Gbgsr, j->Gbdsr, j->Gbbsr);
    return true;
}

void Kind::ac_network(Instance *j, const Model *, double omega)
{
    load_series(nullptr, nullptr, nullptr, j, true);
    if (nqs_on(j))
        stamp_nqs(j, j->Nqs, [&](auto at, double G, double C) {
            if constexpr (std::is_same_v<decltype(at), InnerElement>)
                j->InnerSlots.add(&j->Inner[0][0], 4 * at.row + at.column, G, omega * C);
            else
                add_complex(at, G, omega * C);
        });
}

// ---- Operating-point output ---------------------------------------------------------------------

const char *const Kind::kReportNames[27] = {
    "Id",      "Ig",      "Is",      "Ib",      "Power",   "Gm",      "Gmb",     "Gds",     "Vth",
    "Vdsat",   "Capbd",   "Capbs",   "CgdM",    "CgbM",    "CgsM",    "DqgDvgb", "DqgDvdb", "DqgDvsb",
    "DqbDvgb", "DqbDvdb", "DqbDvsb", "DqdDvgb", "DqdDvdb", "DqdDvsb", "Vgs",     "Vds",     "Vbs"};

// The terminal currents, power, small-signal values and charge derivatives
// of one evaluation, with the outer terminal voltages over the source.
void Kind::report(const Instance *j, const Model *m, const Results &p, const double *x, double *out)
{
    const double Id = p.Ids - p.Ibd, Ib = p.Ibd + p.Ibs;
    const double Vs = voltage(x, j->SourceNode);
    const double Vds = voltage(x, j->DrainNode) - Vs, Vgs = voltage(x, j->GateNode) - Vs,
                 Vbs = voltage(x, j->BulkNode) - Vs;
    out[0] = Id;
    out[1] = 0.0;
    out[2] = -(p.Ids + p.Ibs);
    out[3] = Ib;
    out[4] = Id * Vds + Ib * Vbs;
    out[5] = p.inverse ? p.Gmr : p.Gm;
    out[6] = p.inverse ? p.Gmbsr : p.Gmbs;
    out[7] = p.Gds;
    out[8] = p.Von * m->TypeSign;
    out[9] = p.Vdsat * m->TypeSign;
    out[10] = p.Capbd;
    out[11] = p.Capbs;
    out[12] = p.Cgdm;
    out[13] = p.Cgbm;
    out[14] = p.Cgsm;
    const double charge_rows[9] = {p.Cggb, p.Cgdb, p.Cgsb, p.Cbgb, p.Cbdb, p.Cbsb, p.Cdgb, p.Cddb, p.Cdsb};
    std::copy(std::begin(charge_rows), std::end(charge_rows), out + 15);
    out[24] = Vgs;
    out[25] = Vds;
    out[26] = Vbs;
}

// ---- Transient load -----------------------------------------------------------------------------

// No point kept for bypass yet (the kit takes the Meyer gate's dv/dt
// slots), whether the loads have series resistances to stamp, and the
// route of the load, which the model and the charge node fix for the run.
void Kind::tran_set_up(Instance *j, const Model *m, Tran2Data *)
{
    // A new run: no time step's kept evaluation of an earlier one serves.
    note_mosfet_change();
    j->HasLast = j->HasLastMeyer = false;
    j->TranSeries = j->DrainSeries || j->SourceSeries || j->GateSeries;
    j->TranSpice = spice_level(m);
    j->TranMeyer = !nqs_on(j) && meyer_form(m);
    j->TranPower = m->Idsmod == 9;
    j->TranSign = m->PMOS ? -1.0 : 1.0;
}

// The integration of one transient load, read from the context once for
// all instances: the charge states and the voltage states of the Meyer
// gate currents.
struct MosStates {
    TranChargeLoader charges, rates;
    double a0; // the companion factor dq/dt per dq
};

// The transient's variables: the limited inner voltages in place, the
// differences among them that a stamp alone reads formed where it reads
// them.
struct Kind::TranVariables {
    InnerVoltages u;
    double vdm, vjfet, vepi, vdse;
    [[gnu::always_inline]] double operator[](int var) const
    {
        switch (var) {
        case kVds: return u.Vd - u.Vs;
        case kVgs: return u.Vg - u.Vs;
        case kVbs: return u.Vb - u.Vs;
        case kVgd: return u.Vg - u.Vd;
        case kVgb: return u.Vg - u.Vb;
        case kVdm: return vdm;
        case kVjfet: return vjfet;
        case kVepi: return vepi;
        case kVdse: return vdse;
        default: return 0.0;
        }
    }
};

// One transient load's values, read from the context once for all
// instances.
struct Kind::TranLoad {
    Tran2Data *tran;
    MosStates states;
    bool step, bypass_on, keep_points;
    int request;
    // The repeat cache's key of the currents alone (the solve's epoch) and
    // of a time step's Meyer record (the change count within a solve, 0
    // outside one).
    unsigned long long epoch, meyer_key;
};

Kind::TranLoad Kind::tran_context(Tran2Data *tran)
{
    const bool step = tran->time > 0.0, matrix = tran->load_matrix != 0;
    return {tran,
            {TranChargeLoader(tran), TranChargeLoader::rates(tran), tran->coef[1]},
            step,
            tran_bypass_allowed(tran),
            tran->DeviceBypass == 1,
            step ? (matrix ? 15 : 13) : (matrix ? 3 : 1),
            load_context()->repeat_epoch,
            load_context()->repeat_epoch != 0 ? mosfet_change_count() : 0};
}

namespace {

// Device bypass: when the terminal voltages and the first-order predicted
// currents have hardly moved since the last evaluation, the stored
// conductances and capacitances are reused with currents and charges
// extrapolated to first order. Voltages are in circuit polarity, like the
// stored currents and charges; the Meyer derivatives are with respect to the
// type-normalised voltages, hence the sign s.
struct BypassStep {
    double dvds, dvgs, dvbs, dIds, dIbs, dIbd;
};

// p is the last evaluation (a MosPoint or MosMeyerPoint).
template <typename Point>
bool bypass_test(const Point &p, const MosInstance *j, const MosModel *m, double vds, double vgs, double vbs,
                 const Tran2Data *tran, BypassStep *step)
{
    const double vr = tran->v_reltol, va = tran->v_abstol, ir = tran->i_reltol, ia = tran->i_abstol;
    const double dvds = vds - j->LastVds, dvgs = vgs - j->LastVgs, dvbs = vbs - j->LastVbsBypass;
    if (!bypass_within(dvds, vds, j->LastVds, vr, va) || !bypass_within(dvgs, vgs, j->LastVgs, vr, va) ||
        !bypass_within(dvbs, vbs, j->LastVbsBypass, vr, va))
        return false;
    const double dvbd = dvbs - dvds, dvgd = dvgs - dvds;
    const double s = m->PMOS ? -1.0 : 1.0;
    const double dIds = s * vds >= 0.0 ? p.Gds * dvds + p.Gmbs * dvbs + p.Gm * dvgs
                                       : p.Gds * dvds - (p.Gmbsr * dvbd + p.Gmr * dvgd);
    const double dIbs = p.Gbs * dvbs, dIbd = p.Gbd * dvbd;
    if (!bypass_within(dIds, p.Ids + dIds, p.Ids, ir, ia) || !bypass_within(dIbs, p.Ibs + dIbs, p.Ibs, ir, ia) ||
        !bypass_within(dIbd, p.Ibd + dIbd, p.Ibd, ir, ia))
        return false;
    *step = {dvds, dvgs, dvbs, dIds, dIbs, dIbd};
    return true;
}

// The last evaluation p (a MosPoint, or a Meyer-form model's MosMeyerPoint)
// carried to the present voltages by the step that passed the bypass test.
template <typename Point> Point bypass_point(const Point &p, const MosModel *m, const BypassStep &d)
{
    const double dvbd = d.dvbs - d.dvds;
    Point q = p;
    q.Ids += d.dIds, q.Ibs += d.dIbs, q.Ibd += d.dIbd;
    const double dQbd = p.Capbd * dvbd, dQbs = p.Capbs * d.dvbs;
    if constexpr (std::is_same_v<Point, MosPoint>)
        if (m->ChargeMatrix) {
            const double dvgb = d.dvgs - d.dvbs;
            q.Qd += p.Cdgb * dvgb - p.Cddb * dvbd - p.Cdsb * d.dvbs - dQbd;
            q.Qb += p.Cbgb * dvgb - p.Cbdb * dvbd - p.Cbsb * d.dvbs + dQbd + dQbs;
            q.Qs += p.Csgb * dvgb - p.Csdb * dvbd - p.Cssb * d.dvbs - dQbs;
            q.Qg = -(q.Qd + q.Qb + q.Qs);
            return q;
        }
    const double s = m->PMOS ? -1.0 : 1.0;
    q.Qbd += dQbd, q.Qbs += dQbs;
    auto step = [&](const double (&c)[3]) { return s * (c[0] * d.dvgs + c[1] * d.dvbs + c[2] * d.dvds); };
    q.Cgsm += step(p.dCgsm), q.Cgbm += step(p.dCgbm), q.Cgdm += step(p.dCgdm);
    return q;
}

// The inner sums and node entries in the kind's node numbers, for the
// kit's charge stamps (devices/nonlinear_tran_record.h).
template <typename Inner> struct KindSums {
    Inner *inner;
    template <int P, int N> [[gnu::always_inline]] void current(double I)
    {
        inner->template current<kInnerOf[P], kInnerOf[N]>(I);
    }
    template <int Row, int Column> [[gnu::always_inline]] void add(double value)
    {
        static_assert(kInnerOf[Row] >= 0 && kInnerOf[Column] >= 0, "an element among the inner nodes");
        inner->template add<kInnerOf[Row], kInnerOf[Column]>(value);
    }
    template <int A, int B> [[gnu::always_inline]] void conductance(const ElementTemplate &t, double g)
    {
        inner->template conductance<kInnerOf[A], kInnerOf[B]>(t, g);
    }
};

// The junction charges and Meyer's gate currents of one time step (a
// MosPoint or a MosMeyerPoint) with their currents into `nodes` and
// companion stamps into `sums` (no stamps without sums): the kit's pair
// and rate charges over the tables, from their integrals. With Channel the
// record's channel and junction currents first (the kit's sums per node)
// and their slopes before the charges' stamps.
using MeyerIntegrals = devices::nonlinear::TranChargeIntegrals<Kind>;
template <bool Channel, typename Point, typename Nodes, typename Sums>
inline void load_meyer_charges(MosInstance *j, const MosModel *m, const Point &p, const MeyerIntegrals &integrals,
                               Nodes &nodes, Sums *sums, double a0)
{
    if constexpr (Channel) {
        add_net_currents(nodes, p);
        if (sums)
            stamp_channel(*sums, j, p);
    }
    KindSums<Nodes> n{&nodes};
    KindSums<Sums> s{sums};
    KindSums<Sums> *summed = sums ? &s : nullptr;
    devices::nonlinear::stamp_tran_pair_charges<Kind>(j, integrals, n, summed);
    devices::nonlinear::stamp_tran_rate_charges<Kind>(m, p, integrals, a0, n, summed);
}

// The same in sums of their own (the stamps when the matrix is loaded),
// the charges integrated first, once for either stamp form. Each branch
// captures what it reads itself: no closure shared with the other is
// formed.
template <bool Channel, typename Point>
inline void load_meyer_charges(MosInstance *j, const MosModel *m, const Point &p, const Kind::TranVariables &v,
                               double *rhs, double *scale, bool matrix, const MosStates &states)
{
    const MeyerIntegrals integrals =
        devices::nonlinear::integrate_tran_charges<Kind>(j, p, v, states.charges, states.rates);
    const double a0 = states.a0;
    if (matrix)
        stamp_inner<kAllInnerLabels, kTranNodes>(j, rhs, scale, [&](auto &sums, auto &nodes) {
            load_meyer_charges<Channel>(j, m, p, integrals, nodes, &sums, a0);
        });
    else
        stamp_inner<0, kTranNodes>(j, rhs, scale, [&](auto &, auto &nodes) {
            load_meyer_charges<Channel>(j, m, p, integrals, nodes, static_cast<PlainStamps *>(nullptr), a0);
        });
}

// The charge currents of one time step and their companion stamps, out of
// the load's loop (the charge-matrix models' time steps: their evaluation
// outweighs the call), so that its frequent paths keep their registers.
[[gnu::noinline]] void load_charges(MosInstance *j, const MosModel *m, const MosPoint &p, const Kind::TranVariables &v,
                                    double *rhs, double *scale, bool matrix, const MosStates &states)
{
    const int d = j->DrainPrimeNode, g = j->GatePrimeNode, s = j->SourcePrimeNode;
    const double a0 = states.a0;
    const TranChargeLoader &charges = states.charges;
    double geq = 0.0;
    if (m->ChargeMatrix) {
        // The terminal charges per node (the power form's with them), the
        // junction capacitances and the matrix in the inner sums, the power
        // form's charges on their templates after them.
        devices::nonlinear::integrate_tran_node_charges<Kind>(j, m, p, charges, rhs, scale);
        if (matrix) {
            stamp_inner<kAllInnerLabels>(j, [&](auto &sums) {
                KindSums<std::remove_reference_t<decltype(sums)>> kind{&sums};
                devices::nonlinear::stamp_tran_node_charge_sums<Kind>(j, p, a0, kind);
            });
            devices::nonlinear::load_tran_node_charge_templates<Kind>(j, p, a0);
        }
        if (nqs_on(j)) {
            // The relaxation current leaves the gate for drain and source
            // and the charge node; the node integrates Qcheq - Qdef.
            const NqsPoint &n = p.nqs;
            const int q = j->NqsNode;
            add_entry(rhs, d, -n.ItauD);
            add_entry(rhs, s, -n.ItauS);
            add_entry(rhs, g, n.Itau);
            add_entry(rhs, q, -n.Itau);
            add_entry(scale, d, std::fabs(n.ItauD));
            add_entry(scale, s, std::fabs(n.ItauS));
            add_entry(scale, g, std::fabs(n.Itau));
            add_entry(scale, q, std::fabs(n.Itau));
            const double i = charges.integrate(j->tranState + 4, n.Qcheq - n.Qdef, 0.0, &geq);
            add_entry(rhs, q, i);
            add_entry(scale, q, std::fabs(i));
            // One pass of adds: the charge node's own elements beside the
            // inner ones move no place.
            if (matrix)
                j->InnerSlots.with_adds(&j->Inner[0][0], [&](const auto &adds) {
                    stamp_nqs(j, n, [&](auto at, double G, double C) {
                        if constexpr (std::is_same_v<decltype(at), InnerElement>)
                            adds.add(4 * at.row + at.column, G + a0 * C);
                        else
                            add_real(at, G + a0 * C);
                    });
                });
        }
        return;
    }
    load_meyer_charges<false>(j, m, p, v, rhs, scale, matrix, states);
}

} // namespace

// The bulk junctions limited against the last iterate, then the inner
// voltages read once: the drain, gate and bulk over the source, and the
// power form's drain regions where the instance has them (the gate over the
// drain and the bulk, Meyer's rates, are formed where they are read).
inline bool Kind::tran_limit_form(Instance *j, const Model *m, double *x, TranVariables &v)
{
    const bool limited = limited_inner_voltages(j, m, x, 2, &v.u, j->TranSign);
    if (j->TranPower) {
        // Through locals: the variables stay out of memory.
        double Vdm, Vjfet, Vepi;
        powmos_voltages(j, x, &Vdm, &Vjfet, &Vepi);
        v.vdm = Vdm, v.vjfet = Vjfet, v.vepi = Vepi;
        v.vdse = voltage(x, j->DrainNode) - v.u.Vs;
    }
    return limited;
}

// The record a time step of a Meyer-form model stamps when it keeps its
// points for bypass: the smaller record its stamps read, evaluated in place
// and kept, or a copy of the kept one carried by the bypass step into
// `carried` (the stamps of the smaller record are those of the whole one).
// Out of the load's loop, which runs without bypass at no cost of this.
namespace {

[[gnu::noinline]] const MosMeyerPoint *kept_meyer_point(MosInstance *j, const MosModel *m,
                                                        const Kind::TranLoad &load, double vds, double vgs,
                                                        double vbs, bool limited, void *carried)
{
    MosMeyerPoint &kept = j->LastMeyer;
    BypassStep moved;
    if (load.bypass_on && !limited && j->HasLastMeyer && bypass_test(kept, j, m, vds, vgs, vbs, load.tran, &moved)) {
        ++load.tran->bypassed;
        return new (carried) MosMeyerPoint(bypass_point(kept, m, moved));
    }
    evaluate_meyer(vds, vgs, vbs, j, m, load.request, kept);
    j->LastVds = vds, j->LastVgs = vgs, j->LastVbsBypass = vbs;
    j->HasLastMeyer = true;
    return &kept;
}

} // namespace

// An instance with a charge node is always evaluated: its relaxation
// quantities move with the node's voltage as well. The whole point is built
// in place (the record is large, and this runs per instance and iteration).
template <typename Stamp>
inline void Kind::tran_record(Instance *j, const Model *m, const TranLoad &load, const TranVariables &v, bool limited,
                              Stamp stamp)
{
    const double vds = v[kVds], vgs = v[kVgs], vbs = v[kVbs];
    const bool step = load.step;
    const int request = load.request;
    // A time step of a Meyer-form model evaluates into the smaller record it
    // reads: through the repeat cache, or kept for bypass.
    if (step && j->TranMeyer) {
        alignas(MosMeyerPoint) unsigned char carried[sizeof(MosMeyerPoint)];
        const MosMeyerPoint *p;
        if (load.keep_points) {
            p = kept_meyer_point(j, m, load, vds, vgs, vbs, limited, carried);
        } else {
            // Kept under the change count: the record serves a later solve
            // of the run as well (a stage that does not switch comes back to
            // the same voltages from one time step to the next), since the
            // evaluation reads nothing but its voltages and what a change
            // counts.
            MosMeyerPoint &r = j->Repeat.point;
            if (!repeats(j, load.meyer_key, kRepeatMeyer, request, vds, vgs, vbs)) {
                evaluate_meyer(vds, vgs, vbs, j, m, request, r);
                keep_repeat(j, load.meyer_key, kRepeatMeyer, request, vds, vgs, vbs);
            }
            p = &r;
        }
        stamp(*p);
        return;
    }
    const bool nqs = nqs_on(j);
    BypassStep moved;
    const bool bypassed = load.bypass_on && !limited && !nqs && j->HasLast &&
                          bypass_test(j->Last, j, m, vds, vgs, vbs, load.tran, &moved);
    // At the initial point nothing is integrated: levels 1 to 3 and NMOD
    // load their currents and conductances alone.
    if (!step && !bypassed && j->TranSpice) {
        stamp(m->PMOS ? repeated_currents<true, false>(vds, vgs, vbs, j, m, request, load.epoch)
                      : repeated_currents<false, false>(vds, vgs, vbs, j, m, request, load.epoch));
        return;
    }
    MosPoint p = bypassed ? bypass_point(j->Last, m, moved)
                          : evaluate_mosfet(vds, vgs, vbs, j, m, request, nqs ? voltage(load.tran->x, j->NqsNode) : 0.0);
    if (bypassed) {
        ++load.tran->bypassed;
    } else {
        if (step && m->ChargeMatrix) {
            // The junction charges join the terminal charges they share.
            p.Qb += p.Qbs + p.Qbd;
            p.Qd -= p.Qbd;
            p.Qs -= p.Qbs;
        }
        if (step && load.keep_points) {
            j->Last = p;
            j->LastVds = vds, j->LastVgs = vgs, j->LastVbsBypass = vbs;
            j->HasLast = true;
        }
    }
    if (m->Idsmod == 9) {
        powmos_drain(j, m, vgs, v[kVdm], v[kVjfet], v[kVepi], p);
        if (step)
            powmos_charges(j, m, vgs, v[kVdse], p);
    }
    stamp(p);
}

template <typename Point>
inline void Kind::tran_record_stamps(Instance *j, const Model *m, const TranLoad &load, const Point &p,
                                     const TranVariables &v, double *rhs, double *scale, bool matrix, bool step)
{
    if constexpr (std::is_same_v<Point, MosPoint>) {
        devices::nonlinear::stamp_tran_record<Kind>(j, p, rhs, scale, matrix);
        // The charge node keeps its voltage at the initial point; a time
        // step stamps its relaxation with the charges.
        if (step)
            load_charges(j, m, p, v, rhs, scale, matrix, load.states);
        else if (matrix && nqs_on(j))
            add_real(j->QRow[4], kNqsDiagonal);
    } else if constexpr (std::is_same_v<Point, MosMeyerPoint>) {
        load_meyer_charges<true>(j, m, p, v, rhs, scale, matrix, load.states);
    } else {
        // The initial point's currents and their slopes in one pass (levels
        // 1 to 3 and NMOD have no charge node).
        if (matrix)
            stamp_inner_apart<kChannelLabels, kChannelNodes>(
                j, rhs, scale, [&](auto &nodes) { add_net_currents(nodes, p); },
                [&](auto &sums) { stamp_channel(sums, j, p); });
        else
            devices::nonlinear::stamp_tran_record<Kind>(j, p, rhs, scale, false);
    }
}

// The series resistances last, where there are (most instances have none).
void Kind::tran_record_linear(Instance *j, const Model *, const double *x, double *rhs, double *scale, bool matrix,
                              bool)
{
    if (j->TranSeries)
        load_series_resistors(x, rhs, scale, j, matrix);
}

TranDescriptor &MOSFETTranDescriptor = devices::nonlinear::tran_record_table<Kind>;

// ---- Noise --------------------------------------------------------------------------------------

constexpr double kNoiseFrequencyFloor = 8.9e-15; // keeps the flicker term finite at f = 0

// The BSIM3 strong-inversion flicker density at Vgs, Vds (type-normalised,
// normal frame) for the drain-current magnitude I: the number-fluctuation
// terms of the carrier densities at source and drain end plus the
// velocity-saturated region's share.
double strong_inversion_noise(double Vgs, double Vds, double I, const MosInstance *j, const MosModel *m, double f,
                              double T)
{
    const Bsim3Size *r = j->Bsim3Rec;
    if (f == 0.0)
        return 0.0;
    constexpr double q = 1.60217733e-19;
    double dL = 0.0;
    if (Vds > j->Vdsat) {
        const double Esat = 2.0 * r->Vsattemp / j->Ueff;
        const double T0 = ((Vds - j->Vdsat) / r->Litl + m->Em) / Esat;
        dL = r->Litl * std::log(std::max(T0, 1e-38));
    }
    const double fe = std::pow(f, m->Ef);
    const double T1 = q * q * 8.62e-5 * I * T * j->Ueff, T2 = 1e8 * fe * m->Cox * r->Leff * r->Leff;
    const double Vgst = Vgs - j->Von;
    const double N0 = std::max(m->Cox * Vgst / q, 0.0);
    const double NL = std::max(m->Cox * (Vgst - std::min(Vds, j->Vdsat)) / q, 0.0);
    const double T3 = m->Noia * std::log(std::max((N0 + 2e14) / (NL + 2e14), 1e-38));
    const double T4 = m->Noib * (N0 - NL), T5 = m->Noic * 0.5 * (N0 * N0 - NL * NL);
    const double T6 = 8.62e-5 * T * I * I, T7 = 1e8 * fe * r->Leff * r->Leff * r->Weff;
    const double T8 = m->Noia + m->Noib * NL + m->Noic * NL * NL, T9 = (NL + 2e14) * (NL + 2e14);
    return T1 / T2 * (T3 + T4 + T5) + T6 / T7 * dL * T8 / T9;
}

double channel_flicker_noise(const MosInstance *j, const MosModel *m, double Vgs, double Vds, double I, double f,
                             double T)
{
    if (!bsim3_family(m))
        return m->Kf > 0.0 ? m->Kf * std::pow(I, m->Af) / std::pow(f, m->Ffe) : 0.0;
    const Bsim3Size *r = j->Bsim3Rec;
    if (!r || !r->Complete)
        return 0.0;
    if (m->Noimod != 2 && m->Noimod != 3)
        return m->Kf > 0.0 ? m->Kf * std::pow(I, m->Af) / (m->Cox * r->Leff * r->Leff * std::pow(f, m->Ef)) : 0.0;
    // The carrier-number form in the device's polarity, from its source end.
    const double s = m->PMOS ? -1.0 : 1.0;
    Vds *= s, Vgs *= s;
    if (Vds < 0.0) {
        Vds = -Vds;
        Vgs += Vds;
    }
    if (Vgs >= j->Von + 0.1)
        return strong_inversion_noise(Vgs, Vds, I, j, m, f, T);
    const double Sw = m->Noia * 8.62e-5 * T * I * I / (r->Weff * r->Leff * std::pow(f, m->Ef) * 4e36);
    const double Slim = strong_inversion_noise(j->Von + 0.1, Vds, I, j, m, f, T);
    return Sw + Slim > 0.0 ? Sw * Slim / (Sw + Slim) : 0.0;
}

// The BSIM3 channel noise at the operating point: thermal noise from the
// inversion charge (Noimod 2, 4) or the conductances, and flicker noise in
// the carrier-number form (Noimod 2, 3) or the plain Kf form.
double bsim3_channel_noise(MosInstance *j, const MosModel *m, const double *x, double f, double T)
{
    const Bsim3Size *r = j->Bsim3Rec;
    if (!r || !r->Complete)
        return 0.0;
    f = std::fabs(f) < kNoiseFrequencyFloor ? kNoiseFrequencyFloor : f;
    // With the charges, so that the inversion charge is this bias point's in
    // every version.
    const MosPoint p = evaluate_at(j, m, x, 1 | 8);
    const double I = std::fabs(p.Ids);
    // The operating point's threshold, saturation voltage, mobility and
    // inversion charge of this evaluation.
    j->Von = p.Von, j->Vdsat = p.Vdsat, j->Ueff = p.Ueff, j->Qinv = p.Qinv;
    const double fourKT = kJunctionFourBoltzmann * T;
    double S = m->Noimod == 2 || m->Noimod == 4 ? fourKT * j->Ueff * std::fabs(j->Qinv) / (r->Leff * r->Leff)
                                                : kEightThirdsBoltzmann * T * (j->Gm + j->Gmr + j->Gds);
    const double Vs = voltage(x, j->SourcePrimeNode);
    S += channel_flicker_noise(j, m, voltage(x, j->GatePrimeNode) - Vs, voltage(x, j->DrainPrimeNode) - Vs, I, f, T);
    return S;
}

namespace {

double noise_temperature(const MosInstance *j) { return j->TempGiven ? j->Temp : circuit_temperature(); }

// BSIM3 with Noimod 2 or 4 takes its channel thermal noise from the
// inversion charge, every other form from the conductances.
bool charge_thermal(const MosModel *m) { return bsim3_family(m) && (m->Noimod == 2 || m->Noimod == 4); }

} // namespace

// The series resistances Rd, Rs, Rg and the shunt Rds, each where it is present.
bool Kind::noise_source_present(const Instance *j, const Model *m, int i)
{
    switch (i) {
    case 1: return j->DrainSeries;
    case 2: return j->SourceSeries;
    case 3: return j->GateSeries;
    default: return m->RdsGiven;
    }
}

double Kind::white_density(const Instance *j, const Model *m, int i)
{
    const double G[5] = {0.0, j->DrainConductance, j->SourceConductance, j->GateConductance, m->Grds};
    return kJunctionFourBoltzmann * noise_temperature(j) * G[i];
}

// Channel thermal noise (8/3)kT(gm + gmr) at the operating point with
// flicker noise Kf |Ids|^Af / f^Ffe, or BSIM3's forms.
double Kind::channel_density(Instance *j, const Model *m, const double *x, double f)
{
    const double T = noise_temperature(j);
    if (bsim3_family(m))
        return bsim3_channel_noise(j, m, x, f, T);
    double S = kEightThirdsBoltzmann * T * (j->Gm + j->Gmr);
    if (m->Kf > 0.0) {
        const double fe = std::max(std::fabs(f), kNoiseFrequencyFloor);
        S += channel_flicker_noise(j, m, 0.0, 0.0, std::fabs(evaluate_at(j, m, x, 1).Ids), fe, T);
    }
    return S;
}

// Over the period the channel alone is evaluated, with the inversion charge
// where the thermal noise follows it.
void Kind::channel_evaluate(const Instance *j, const Model *m, const double *v, Results *r)
{
    *r = evaluate_mosfet(v[kVds], v[kVgs], v[kVbs], j, m, charge_thermal(m) ? 1 | 2 | 8 : 1 | 2);
}

// The mobility and inversion charge the instance keeps are those of sample
// 0, as after a load.
void Kind::channel_kept(Instance *j, const Model *m, const Results &r)
{
    if (bsim3_family(m))
        j->Ueff = r.Ueff, j->Qinv = r.Qinv;
}

double Kind::channel_modulation(const Model *m, const Results &r)
{
    return charge_thermal(m) ? std::fabs(r.Qinv) : std::fabs(r.Gm + r.Gmr) + (bsim3_family(m) ? std::fabs(r.Gds) : 0.0);
}

// Without magnitudes on the conductances: the sign of the transconductance
// is the sign of the noise current's correlation with the carrier.
double Kind::channel_correlation(const Model *m, const Results &r)
{
    return charge_thermal(m) ? std::fabs(r.Qinv) : r.Gm + r.Gmr + (bsim3_family(m) ? r.Gds : 0.0);
}

double Kind::channel_strength(const Instance *j, const Model *m)
{
    const double T = noise_temperature(j);
    if (!charge_thermal(m))
        return kEightThirdsBoltzmann * T;
    const Bsim3Size *r = j->Bsim3Rec;
    return kJunctionFourBoltzmann * T * j->Ueff / (r->Leff * r->Leff);
}

double Kind::channel_flicker(const Instance *j, const Model *m, const double *v, double I, double f)
{
    return channel_flicker_noise(j, m, v[kVgs], v[kVds], I, f, noise_temperature(j));
}

constinit CktDevDescriptor MOSFET_CktDevDescriptor = devices::nonlinear::analysis_table<Kind>(
    {
        .PreSetUp = PreSetUpMOSFETs,
        .Initialize = InitializeMOSFETs,
        .SpectralSetUp = SpectralSetUpMOSFETs,
        .DC_Limiting = devices::nonlinear::dc_limiting<Kind>,
        .StrangeDC_Behavior = devices::nonlinear::strange_dc_behavior<Kind, warnings>,
        .dI_dParam = MOSFET_dI_dParam,
        .dI_dOpPoint = MOSFET_dI_dOpPoint,
    },
    [](CktDevDescriptor &t) {
        t.SpectralLoad = SpectralLoadMOSFETs;
        t.SSSpectralLoad = SSSpectralLoadMOSFETs;
        t.LinearNoise = devices::nonlinear::channel_linear_noise<Kind>;
        t.SpectralNoise = devices::nonlinear::channel_spectral_noise<Kind>;
        t.FM_Noise = devices::nonlinear::channel_fm_noise<Kind>;
        t.TransientTable = &MOSFETTranDescriptor;
    });

} // namespace mosfet
