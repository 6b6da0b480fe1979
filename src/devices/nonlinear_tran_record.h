// The kit's transient load for a kind whose transient chooses the record it
// stamps per instance and iteration (the MOSFET: the currents alone at the
// initial point, a smaller record for the time steps of its Meyer forms,
// the last evaluation carried to first order by its device bypass, the
// whole record otherwise). One loop over the instances: the kind's limiting
// against the last iterate, its choice of record, then the kit's stamps of
// that record over the branch table (the leading branches summed per node,
// the rest one by one, the couplings' slopes), the charges at a time step
// and the linear branches last. See devices/nonlinear_support.h for the
// traits the stamps read.
//
// The traits give, beside those:
//   tran_states(instance, model)
//                        the instance's charge states, which start at its
//                        tranState (set-up hook tran_set_up(instance, model,
//                        tran) takes the kind's other slots);
//   kTranStateCount      the table's state count;
//   TranLoad             the kind's values of one load, read from the
//                        context once (hook tran_context(tran) builds it);
//   tran_limit_form(instance, model, x, v)
//                        limiting against the last iterate, then the
//                        variables the records read formed from the node
//                        voltages (v an array of kVarCount, or the kind's
//                        TranVariables); true when the limiting changed x;
//   tran_record(instance, model, load, v, limited, stamp)
//                        the record of this iteration, evaluated, kept from
//                        the running solve or carried by a bypass: it calls
//                        stamp(record) once, with a record of any type the
//                        accessors read, which the kit stamps (at a time
//                        step with its charges, hook tran_record_charges);
//   tran_record_charges(instance, model, load, record, v, rhs, scale,
//   load_matrix)         a time step's charges of the record;
//   tran_record_linear(instance, model, x, rhs, scale, load_matrix, step)
//                        the linear branches, after the rest.
// Options:
//   kNetBranches         the leading branches summed per node, as in DC;
//   kTranNetScaleOrder[] the nodes of the net sums in the order their current
//                        scale takes the sum of their branches' magnitudes
//                        (the right-hand side takes the nets in node order);
//   kTranOwnStamps       the record's stamps by hook tran_record_stamps(
//                        instance, model, load, record, v, rhs, scale,
//                        load_matrix, step) in place of the kit's and
//                        tran_record_charges: the kind adds the record's
//                        currents (the kit's tran_net_currents or
//                        stamp_tran_record), slopes and charges in one form
//                        of its own (the MOSFET: the channel's and Meyer's
//                        stamps among its inner nodes in one pass of sums).
//   kTranPairCharges[], kTranRateCharges[], kTranNodeCharges[]
//                        the charges such a kind stamps into its own sums
//                        through the kit (the block "Charges stamped into a
//                        kind's own sums" below).
// Hooks beside the DC load's: branch_present(instance, b) for the branches
// after the net ones, load_slopes(instance, record) for the couplings'
// slopes (one template each when left out).
#pragma once

#include "devices/nonlinear_support.h"

namespace devices::nonlinear {

// The leading kNetBranches branches of a record summed per node: each node
// they touch takes its net current, in node order (add_rhs(node, net), the
// node a constant), and the sum of the branches' magnitudes at it, in the
// order of kTranNetScaleOrder (add_scale(node, sum)). The adds are the
// right-hand side's and the current scale's or a kind's own sums of them.
// Each node's sums start at the first branch that reaches it (net_sums).
template <class K, class R, typename AddRhs, typename AddScale>
[[gnu::always_inline]] inline void tran_net_currents(const R &r, AddRhs add_rhs, AddScale add_scale)
{
    double net[K::kNodeCount], size[K::kNodeCount];
    net_sums<K>(r, net, size);
    for_constants<0, K::kNodeCount>([&](auto k) {
        if constexpr (kNetNodes<K>[k])
            add_rhs(k, net[k]);
    });
    for_constants<0, (int)std::size(K::kTranNetScaleOrder)>([&](auto i) {
        constexpr int k = K::kTranNetScaleOrder[i];
        static_assert(kNetNodes<K>[k], "a scale node of the net sums");
        add_scale(std::integral_constant<int, k>{}, size[k]);
    });
}

// ---- Charges stamped into a kind's own sums --------------------------------
// The templates of this block stamp a record's charges for a kind that adds
// its stamps in a form of its own (kTranOwnStamps): through adders the kind
// hands them, in the kind's node numbers (constants), which may keep their
// sums in locals:
//   nodes.template current<P, N>(I)    a current from P to N into the
//                                       right-hand side and the current scale;
//   sums->template add<Row, Column>(v) v added into one element;
//   sums->template conductance<A, B>(t, g)
//                                       a conductance g between A and B (t its
//                                       template, for sums stamped one by one).
// A null sums pointer loads the currents alone (a load without the matrix).
// Each element takes its additions in the order given below, which is bit
// for bit that of stamping them one at a time.

// f(std::integral_constant<int, k>{}) for k = 0, ..., Count - 1, each step
// inlined whatever the inliner's limits: these stamps run inside a kind's
// flattened transient load, whose size would stop it (for_constants leaves
// the choice to it).
template <int Count, typename F> [[gnu::always_inline]] inline void unrolled(F &&f)
{
    [&]<int... k>(std::integer_sequence<int, k...>) [[gnu::always_inline]] {
        (f(std::integral_constant<int, k>{}), ...);
    }(std::make_integer_sequence<int, Count>{});
}

// g from the voltage across (Cp, Cn) into the pair (Op, On): +g at (Op, Cp),
// -g at (Op, Cn), -g at (On, Cp), +g at (On, Cn), in that order, ground's
// (-1) left out; with SkipZero a zero g adds nothing.
template <int Op, int On, int Cp, int Cn, bool SkipZero, typename Sums>
[[gnu::always_inline]] inline void add_pair_coupling(Sums &sums, double g)
{
    if constexpr (SkipZero)
        if (zero_value(g))
            return;
    auto add = [&]<int Row, int Column>(double value) [[gnu::always_inline]] {
        if constexpr (Row >= 0 && Column >= 0)
            sums.template add<Row, Column>(value);
    };
    add.template operator()<Op, Cp>(g);
    add.template operator()<Op, Cn>(-g);
    add.template operator()<On, Cp>(-g);
    add.template operator()<On, Cn>(g);
}

// A charge coupling across its charge's own nodes: a two-terminal
// capacitance, stamped as a conductance.
template <class K> constexpr bool two_terminal_charge(int k)
{
    const Coupling c = K::kChargeCouplings[k];
    return K::kVarNodes[c.var].p == K::kChargeNodes[c.branch].p &&
           K::kVarNodes[c.var].n == K::kChargeNodes[c.branch].n;
}

// The integration of a record's pair and rate charges (the two options
// below), done for both before either stamps: each pair charge's current
// and companion conductance, then each rate, the states taking their values
// in the entries' order. The integration formula's frequent case (the
// trapezoidal rule after the start) is chosen once for all of them. The
// states' rows are the integration's alone, which no stamp reads: the
// numbers are those of integrating each charge where it stamps.
template <class K> struct TranChargeIntegrals {
    double current[std::size(K::kTranPairCharges)], geq[std::size(K::kTranPairCharges)];
    double rate[std::size(K::kTranRateCharges)];
};
template <class K, class R, typename Vars>
[[gnu::always_inline]] inline TranChargeIntegrals<K> integrate_tran_charges(const typename K::Instance *d,
                                                                            const R &r, const Vars &v,
                                                                            const TranChargeLoader &charges,
                                                                            const TranChargeLoader &rates)
{
    TranChargeIntegrals<K> out;
    auto integrate = [&](auto steady) [[gnu::always_inline]] {
        unrolled<(int)std::size(K::kTranPairCharges)>([&](auto i) [[gnu::always_inline]] {
            constexpr Coupling c = K::kChargeCouplings[K::kTranPairCharges[i]];
            const double q = K::charge(r, c.branch), C = K::charge_slope(r, c.branch, c.var);
            out.current[i] = charges.integrate<decltype(steady)::value>(d->tranState + i, q, C, &out.geq[i]);
        });
        unrolled<(int)std::size(K::kTranRateCharges)>([&](auto i) [[gnu::always_inline]] {
            constexpr Coupling c = K::kChargeCouplings[K::kTranRateCharges[i]];
            out.rate[i] = rates.derive<decltype(steady)::value>(d->tranRateState + i, v[c.var],
                                                              K::charge_slope(r, c.branch, c.var));
        });
    };
    if (charges.steady_trapezoidal() && rates.steady_trapezoidal())
        integrate(std::true_type{});
    else
        integrate(std::false_type{});
    return out;
}

// Option kTranPairCharges[] (the MOSFET's junction charges beside Meyer's
// gate capacitances): two-terminal charge couplings whose charges integrate
// from states of their own, entry i's at tranState + i. In the entries'
// order: each charge's current from its first node to its second, then its
// companion conductance (the integration coefficient times the coupling)
// on the coupling's template; the integrals are integrate_tran_charges'.
template <class K, typename Nodes, typename Sums>
[[gnu::always_inline]] inline void stamp_tran_pair_charges(typename K::Instance *d,
                                                           const TranChargeIntegrals<K> &integrals, Nodes &nodes,
                                                           Sums *sums)
{
    unrolled<(int)std::size(K::kTranPairCharges)>([&](auto i) [[gnu::always_inline]] {
        constexpr int k = K::kTranPairCharges[i];
        constexpr Coupling c = K::kChargeCouplings[k];
        constexpr NodePair q = K::kChargeNodes[c.branch];
        static_assert(two_terminal_charge<K>(k), "a pair charge's coupling is across its own nodes");
        nodes.template current<q.p, q.n>(integrals.current[i]);
        if (sums)
            sums->template conductance<q.p, q.n>(*charge_template<K>(d, k), integrals.geq[i]);
    });
}

// Option kTranRateCharges[] (the MOSFET's Meyer gate capacitances): charge
// couplings whose charge has no value of its own, its current C(v)·dv/dt
// with C the coupling's value and dv/dt the rate of the coupling's variable
// from a voltage state (entry i's at tranRateState + i; hook
// tran_rate_states(instance, model) counts an instance's at set-up, the
// table's when left out). The rates are integrate_tran_charges' (taken in
// the entries' order); the currents go from each charge's first node to its
// second. The matrix
// takes, in the order of kTranRateStampOrder[] (the entries' when left
// out), each entry's derivative-of-C terms, dv/dt times hook
// capacitance_slope(record, i, j) (C's derivative by variable
// kTranRateSlopeVars[j]) from that variable's voltage into the charge's
// nodes, then its companion conductance (the integration coefficient times
// C) across them; a zero term adds nothing. Hook rate_slope_sign(model)
// multiplies the rates of the derivative terms (the MOSFET's polarity: its
// derivatives are by the type-normalised voltages), 1 when left out.
template <class K> constexpr auto kTranRateStampOrderOf = [] {
    std::array<int, std::size(K::kTranRateCharges)> order{};
    for (int i = 0; i < (int)order.size(); ++i)
        if constexpr (requires { K::kTranRateStampOrder; })
            order[i] = K::kTranRateStampOrder[i];
        else
            order[i] = i;
    return order;
}();
template <class K, class R, typename Nodes, typename Sums>
[[gnu::always_inline]] inline void stamp_tran_rate_charges(const typename K::Model *m, const R &r,
                                                           const TranChargeIntegrals<K> &integrals, double coef,
                                                           Nodes &nodes, Sums *sums)
{
    constexpr int count = (int)std::size(K::kTranRateCharges);
    const double *rate = integrals.rate;
    unrolled<count>([&](auto i) [[gnu::always_inline]] {
        constexpr Coupling c = K::kChargeCouplings[K::kTranRateCharges[i]];
        constexpr NodePair q = K::kChargeNodes[c.branch];
        nodes.template current<q.p, q.n>(K::charge_slope(r, c.branch, c.var) * rate[i]);
    });
    if (!sums)
        return;
    double sign = 1.0;
    if constexpr (requires { K::rate_slope_sign(m); })
        sign = K::rate_slope_sign(m);
    unrolled<count>([&](auto o) [[gnu::always_inline]] {
        constexpr int i = kTranRateStampOrderOf<K>[o];
        constexpr Coupling c = K::kChargeCouplings[K::kTranRateCharges[i]];
        constexpr NodePair q = K::kChargeNodes[c.branch];
        const double s = sign * rate[i];
        unrolled<(int)std::size(K::kTranRateSlopeVars)>([&](auto j) [[gnu::always_inline]] {
            constexpr NodePair u = K::kVarNodes[K::kTranRateSlopeVars[j]];
            add_pair_coupling<q.p, q.n, u.p, u.n, true>(*sums, s * K::capacitance_slope(r, i, j));
        });
        add_pair_coupling<q.p, q.n, q.p, q.n, true>(*sums, coef * K::charge_slope(r, c.branch, c.var));
    });
}

// Option kTranNodeCharges[] with kTranNodeChargeStates[] (the MOSFET's
// charge matrix): the listed charges summed per node in the list's order
// (+ at a charge's first node, - at its second; each sum starts at its
// first charge), one state per entry of the states table, entry i's at
// tranState + i, for the entries hook tran_node_charge_present(instance,
// model, i) keeps (all when left out). Each node's current leaves it: the
// right-hand side takes -i and the current scale |i| at the node, where it
// is no ground, and at the entry's scale_node too (a node whose sum holds
// the charge as well: the power form's source, for its drain charge).
struct NodeChargeState {
    int node, scale_node = -1;
};
template <class K> constexpr int first_listed_charge_at(int node)
{
    for (int q : K::kTranNodeCharges)
        if (K::kChargeNodes[q].p == node || K::kChargeNodes[q].n == node)
            return q;
    return -1;
}
template <class K, class R>
[[gnu::always_inline]] inline void integrate_tran_node_charges(const typename K::Instance *d,
                                                               const typename K::Model *m, const R &r,
                                                               const TranChargeLoader &charges, double *rhs,
                                                               double *scale)
{
    unrolled<(int)std::size(K::kTranNodeChargeStates)>([&](auto i) [[gnu::always_inline]] {
        constexpr NodeChargeState state = K::kTranNodeChargeStates[i];
        if constexpr (requires { K::tran_node_charge_present(d, m, 0); })
            if (!K::tran_node_charge_present(d, m, i))
                return;
        double Q = 0.0;
        unrolled<(int)std::size(K::kTranNodeCharges)>([&](auto l) [[gnu::always_inline]] {
            constexpr int q = K::kTranNodeCharges[l];
            constexpr NodePair nodes = K::kChargeNodes[q];
            if constexpr (nodes.p == state.node || nodes.n == state.node) {
                const double part = nodes.p == state.node ? K::charge(r, q) : -K::charge(r, q);
                if constexpr (q == first_listed_charge_at<K>(state.node))
                    Q = part;
                else
                    Q += part;
            }
        });
        double geq = 0.0;
        const double I = charges.integrate(d->tranState + i, Q, 0.0, &geq);
        if (const int node = kind_node<K>(d, state.node); node > 0) {
            rhs[node] -= I;
            scale[node] += std::fabs(I);
        }
        if constexpr (state.scale_node >= 0)
            if (const int node = kind_node<K>(d, state.scale_node); node > 0)
                scale[node] += std::fabs(I);
    });
}

// Option kTranNodeChargeSums[] (with kTranNodeCharges): the charge couplings
// whose companion terms, the integration coefficient times the coupling,
// go into the kind's sums, in the list's order: a two-terminal one as a
// conductance on its template, any other from its variable's voltage into
// its charge's nodes (every term added, a zero too). Option
// kTranNodeChargeTemplates[]: the couplings that stamp after the sums, each
// on its template where the instance has it.
template <class K, class R, typename Sums>
[[gnu::always_inline]] inline void stamp_tran_node_charge_sums(typename K::Instance *d, const R &r, double coef,
                                                               Sums &sums)
{
    unrolled<(int)std::size(K::kTranNodeChargeSums)>([&](auto i) [[gnu::always_inline]] {
        constexpr int k = K::kTranNodeChargeSums[i];
        constexpr Coupling c = K::kChargeCouplings[k];
        constexpr NodePair q = K::kChargeNodes[c.branch], u = K::kVarNodes[c.var];
        const double g = coef * K::charge_slope(r, c.branch, c.var);
        if constexpr (two_terminal_charge<K>(k))
            sums.template conductance<q.p, q.n>(*charge_template<K>(d, k), g);
        else
            add_pair_coupling<q.p, q.n, u.p, u.n, false>(sums, g);
    });
}
template <class K, class R>
[[gnu::always_inline]] inline void load_tran_node_charge_templates(typename K::Instance *d, const R &r, double coef)
{
    unrolled<(int)std::size(K::kTranNodeChargeTemplates)>([&](auto i) [[gnu::always_inline]] {
        constexpr int k = K::kTranNodeChargeTemplates[i];
        constexpr Coupling c = K::kChargeCouplings[k];
        if (charge_active<K>(d, k))
            load_template(*charge_template<K>(d, k), coef * K::charge_slope(r, c.branch, c.var));
    });
}

template <class K> constexpr bool kTranOwnStampsOf = [] {
    if constexpr (requires { K::kTranOwnStamps; })
        return (bool)K::kTranOwnStamps;
    else
        return false;
}();

// One record's currents and, with the matrix, its couplings' slopes.
template <class K, class R>
[[gnu::always_inline]] inline void stamp_tran_record(typename K::Instance *d, const R &r, double *rhs, double *scale,
                                                     bool load_matrix)
{
    tran_net_currents<K>(
        r, [&](auto k, double I) { rhs[kind_node<K>(d, k)] += I; },
        [&](auto k, double S) { scale[kind_node<K>(d, k)] += S; });
    for_constants<kNetBranches<K>, K::kBranchCount>([&](auto b) {
        if constexpr (requires { K::branch_present(d, b); })
            if (!K::branch_present(d, b))
                return;
        add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
    });
    if (!load_matrix)
        return;
    if constexpr (requires { K::load_slopes(d, r); })
        K::load_slopes(d, r);
    else
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            if (d->activeG[k])
                load_template(d->tmplG[k],
                              K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var));
        });
}

// Option TranVariables (the MOSFET): the type of the variables the hooks
// form and read, the kind's own record in place of an array of kVarCount
// (v[var] reads variable var, which the record may form only where it is
// read: the differences among the inner voltages that a record's stamps
// alone take).
template <class K> struct TranVariablesOf {
    using type = double[K::kVarCount];
};
template <class K>
    requires requires { typename K::TranVariables; }
struct TranVariablesOf<K> {
    using type = typename K::TranVariables;
};

template <class K> [[gnu::flatten]] int tran_record_load(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    if (!x || !rhs || !scale)
        return 0;
    const bool step = tran->time > 0.0, matrix = tran->load_matrix != 0;
    const typename K::TranLoad load = K::tran_context(tran);
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        typename TranVariablesOf<K>::type v;
        const bool limited = K::tran_limit_form(d, m, x, v);
        K::tran_record(d, m, load, v, limited, [&](const auto &r) {
            // Option kTranOwnStamps: the record's stamps in the kind's form
            // (hook tran_record_stamps).
            if constexpr (kTranOwnStampsOf<K>) {
                K::tran_record_stamps(d, m, load, r, v, rhs, scale, matrix, step);
            } else {
                stamp_tran_record<K>(d, r, rhs, scale, matrix);
                if (step)
                    K::tran_record_charges(d, m, load, r, v, rhs, scale, matrix);
            }
        });
        K::tran_record_linear(d, m, x, rhs, scale, matrix, step);
    });
    return 0;
}

// The set-up: each instance's charge states from the next free one on.
template <class K> int tran_record_set_up(ModelKnot *first, Tran2Data *tran)
{
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        d->tranState = tran->n_charge_states;
        tran->n_charge_states += K::tran_states(d, m);
        // Option kTranRateCharges: the rates' voltage states from the next
        // free one on (hook tran_rate_states(instance, model), the table's
        // count when left out).
        if constexpr (requires { K::kTranRateCharges; }) {
            d->tranRateState = tran->n_v_states;
            if constexpr (requires { K::tran_rate_states(d, m); })
                tran->n_v_states += K::tran_rate_states(d, m);
            else
                tran->n_v_states += (int)std::size(K::kTranRateCharges);
        }
        if constexpr (requires { K::tran_set_up(d, m, tran); })
            K::tran_set_up(d, m, tran);
    });
    return 0;
}

template <class K>
inline TranDescriptor tran_record_table = {
    .state_count = K::kTranStateCount, .SetUp = tran_record_set_up<K>, .Load = tran_record_load<K>};

} // namespace devices::nonlinear
