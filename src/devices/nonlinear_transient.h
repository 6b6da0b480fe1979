// The kit's transient entries for a nonlinear kind (see
// devices/nonlinear_support.h for the traits they read).
#pragma once

#include "devices/nonlinear_support.h"

namespace devices::nonlinear {

// The states of every instance: its charges and linear capacitances, then
// what hook extra_states(model) asks for; hook tran_set_up(instance, model,
// tran) takes the kind's own slots (a recursive convolution's).
template <class K> int tran_set_up(ModelKnot *first, Tran2Data *tran)
{
    for_each_record_of<K>(first, [&](InstKnot *knot, typename K::Instance *d, typename K::Model *m) {
        d->tranState = tran->n_charge_states;
        int extra = 0;
        if constexpr (requires { K::extra_states(m); })
            extra = K::extra_states(m);
        tran->n_charge_states += kTranStateCount<K> + extra;
        if constexpr (requires { K::tran_set_up(d, m, tran); })
            K::tran_set_up(d, m, tran);
        // The same with the instance's knot (hook tran_set_up(knot, instance,
        // model, tran)), for a kind that warns under the instance's name.
        if constexpr (requires { K::tran_set_up(knot, d, m, tran); })
            K::tran_set_up(knot, d, m, tran);
    });
    return 0;
}

// Transient option (tran_load): kTransientMarks, the marked branches
// marked nonlinear in the transient as in DC (a transient's own Newton solve
// compresses its steps by them too).
ZV_NONLINEAR_OPTION(kTransientMarks);
ZV_NONLINEAR_OPTION(kFoldedScaleApart);

// The linear capacitances in the order of their states.
template <class K> constexpr auto kLinearByState = [] {
    std::array<int, kLinearCount<K>> order{};
    if constexpr (kHasLinear<K>)
        for (int s = 0, k = 0; s < kLinearCount<K>; ++s)
            for (int i = 0; i < kLinearCount<K>; ++i)
                if (K::kLinearCapacitances[i].state == s)
                    order[k++] = i;
    return order;
}();

// The transient stamps of a kind that folds charges: each folded charge's
// integrated current (from the first time step on) joins its branch's
// current, and its capacitive conductance coef·dQ/dv its coupling's
// conductance, before the one stamp of each.
template <class K>
[[gnu::always_inline]] inline void stamp_folded_currents(typename K::Instance *d, const typename K::Results &r,
                                                         const TranChargeLoader &integrator, double coef, bool charges,
                                                         double *rhs, double *scale, bool load_matrix)
{
    static_assert(kFoldsWellFormed<K>, "a folded charge needs its current branch's nodes and couplings");
    // Unrolled over the tables: every branch, charge and coupling index a
    // constant of the load, so that the nodes and tests fold.
    double I[K::kBranchCount], S[K::kBranchCount];
    for_constants<0, K::kBranchCount>([&](auto b) {
        I[b] = K::current(r, b);
        S[b] = std::fabs(I[b]);
    });
    if (charges)
        for_constants<0, K::kChargeCount>([&](auto q) {
            if constexpr (K::kFoldCharges[q] >= 0) {
                const double iq = integrator.derive(d->tranState + q, K::charge(r, q));
                I[K::kFoldCharges[q]] += iq;
                S[K::kFoldCharges[q]] += std::fabs(iq);
            }
        });
    for_constants<0, K::kBranchCount>([&](auto b) {
        // Option kFoldedScaleApart: the current scale takes the branch's
        // current and its charge's current apart (the PIN diode's).
        if constexpr (kFoldedScaleApartOf<K>) {
            add_dc_current(rhs, scale, node_at<K>(d, K::kBranchNodes[b].p), node_at<K>(d, K::kBranchNodes[b].n), I[b],
                           S[b]);
        } else {
            add_pair_current<K>(d, K::kBranchNodes[b], I[b], rhs, scale);
        }
    });
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    if (load_matrix)
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            if (!d->activeG[k])
                return;
            double G = K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var);
            if constexpr (constexpr int q = kFoldedCharge<K>[k]; q >= 0)
                if (charges)
                    G += coef * K::charge_slope(r, K::kChargeCouplings[q].branch, K::kChargeCouplings[q].var);
            load_template(d->tmplG[k], G);
        });
}

// The currents as in DC (every iteration limits against the previous one),
// then from the first time step on the charges through the integration
// formula and the linear capacitances. Hooks: tran_variables(instance,
// model, tran, v), which may replace variables before the evaluation (a
// transit delay's controlling voltage at t - τ from the run's history);
// tran_adjust(instance, model, tran, v, &results, integrating) after the
// evaluation (a delayed value in place of one of the record's);
// tran_network(instance, model, tran, v, rhs, scale, load_matrix,
// next_state), the kind's own states after the rest.
// Transient options (tran_load): kTransientMarks, the marked branches
// marked nonlinear in the transient as in DC; kTranLateBranches, the
// first branch that stamps after the charges (the BJT's series
// resistances), kBranchCount when left out; kTranOwnCharges[q] and
// kTranOwnChargeCouplings[k], the charges whose integrated current and
// the charge couplings whose stamp the kind makes itself (the BJT folds
// its base-emitter and substrate charges into their currents in
// tran_adjust, and stamps the base-emitter charge's Vbc slope in
// tran_network), none when left out.
// The order of the charges' states and stamps (kTransientChargeOrder, the
// table's when left out); a kind with its own order has one charge
// coupling per charge, in the charges' order.
template <class K> constexpr auto kTranChargeOrder = [] {
    std::array<int, K::kChargeCount> o{};
    for (int q = 0; q < K::kChargeCount; ++q)
        if constexpr (requires { K::kTransientChargeOrder; })
            o[q] = K::kTransientChargeOrder[q];
        else
            o[q] = q;
    return o;
}();
template <class K> constexpr auto kTranChargeCouplingOrder = [] {
    std::array<int, kChargeCouplingCount<K>> o{};
    for (int k = 0; k < kChargeCouplingCount<K>; ++k)
        if constexpr (requires { K::kTransientChargeOrder; })
            o[k] = K::kTransientChargeOrder[k];
        else
            o[k] = k;
    return o;
}();
template <class K> constexpr bool tran_own_charge(int q)
{
    // Charges summed per node integrate apart (integrate_net_charges).
    if constexpr (kNetCharges<K>)
        return true;
    else if constexpr (requires { K::kTranOwnCharges; })
        return K::kTranOwnCharges[q];
    else
        return false;
}
template <class K> constexpr bool tran_own_charge_coupling(int k)
{
    // A kind that sums per element loads its charges' slopes in the sums.
    if constexpr (kSumsElements<K>)
        return true;
    else if constexpr (requires { K::kTranOwnChargeCouplings; })
        return K::kTranOwnChargeCouplings[k];
    else
        return false;
}
// The branches [From, To) of an evaluation into the right-hand side and
// the current scale, with their active couplings' slopes when asked,
// unrolled over the tables at compile time. Hook branch_present(instance,
// b): false skips a branch the instance does not have (the BJT's absent
// series resistances), all present when left out.
template <class K, int From, int To>
void stamp_branch_range(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                        bool load_matrix)
{
    [&]<int... b>(std::integer_sequence<int, b...>) {
        (
            [&] {
                if constexpr (requires { K::branch_present(d, From + b); })
                    if (!K::branch_present(d, From + b))
                        return;
                add_pair_current<K>(d, K::kBranchNodes[From + b], K::current(r, From + b), rhs, scale);
            }(),
            ...);
    }(std::make_integer_sequence<int, To - From>{});
    if (load_matrix)
        [&]<int... k>(std::integer_sequence<int, k...>) {
            (
                [&] {
                    constexpr Coupling c = K::kCurrentCouplings[k];
                    if constexpr (c.branch >= From && c.branch < To)
                        if (d->activeG[k])
                            load_template(d->tmplG[k], K::current_slope(r, c.branch, c.var));
                }(),
                ...);
        }(std::make_integer_sequence<int, kCurrentCouplingCount<K>>{});
}
// Whether the transient integrates charge q of an instance: hook
// tran_charge_present(instance, q), all when left out (the BJT's external
// base-collector charge exists only with a split junction).
template <class K> inline bool tran_charge_present(const typename K::Instance *d, int q)
{
    if constexpr (requires { K::tran_charge_present(d, q); })
        return K::tran_charge_present(d, q);
    else
        return true;
}

// The charges of kChargeStateNodes summed per node (in the charges' order:
// + at a charge's first node, - at its second), each node's through the
// integration formula from its state into the right-hand side and the
// current scale, in the table's order.
template <class K> constexpr int first_charge_at(int node)
{
    for (int q = 0; q < K::kChargeCount; ++q)
        if (K::kChargeNodes[q].p == node || K::kChargeNodes[q].n == node)
            return q;
    return -1;
}
template <class K>
void integrate_net_charges(const typename K::Instance *d, const typename K::Results &r,
                           const TranChargeLoader &integrator, double *rhs, double *scale)
{
    static_assert(!kHasLinear<K>, "the linear capacitances' states follow the charges'");
    for_constants<0, kChargeStates<K>>([&](auto i) {
        constexpr int node = K::kChargeStateNodes[i];
        double Q = 0.0;
        for_constants<0, K::kChargeCount>([&](auto q) {
            constexpr NodePair nodes = K::kChargeNodes[q];
            if constexpr (nodes.p == node || nodes.n == node) {
                const double part = nodes.p == node ? K::charge(r, q) : -K::charge(r, q);
                if constexpr (q == first_charge_at<K>(node))
                    Q = part;
                else
                    Q += part;
            }
        });
        add_dc_current(rhs, scale, node_at<K>(d, node), 0, integrator.derive(d->tranState + i, Q));
    });
}

// A kind that sums its leading branches per node (kNetBranches) and has
// late branches (kTranLateBranches, the GaAs kinds' series resistors): the
// node sums stamp before the charges, with the transient's current scale
// (hook tran_net_scale), and the couplings of every branch before the late
// ones with them (a zero slope loads nothing: the transconductance of the
// direction the channel does not conduct in, the gate's cross slopes where
// they vanish); the terminal currents stay the operating point's.
template <class K>
[[gnu::always_inline]] inline void stamp_tran_net_currents(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                             bool load_matrix)
{
    static_assert(kNetBranches<K> == kTranLateBranch<K>, "the branches between the sums and the late ones stamp");
    add_net_currents<K, true>(d, r, rhs, scale);
    if (load_matrix)
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            constexpr Coupling c = K::kCurrentCouplings[k];
            if constexpr (c.branch < kTranLateBranch<K>)
                if (d->activeG[k])
                    if (const double g = K::current_slope(r, c.branch, c.var); g != 0.0)
                        load_template(d->tmplG[k], g);
        });
}

// Transient option kTranNetOrder[] (KV_FET3, whose channel stamps on its
// own between the gate's node sums and the charges): with net sums
// (kNetBranches) and late branches (kTranLateBranches), the branches between
// the two stamp one by one after the sums, each into the current scale by
// hook tran_branch_scale(results, b) (|I| when left out); then the couplings
// of every branch before the late ones load in the option's order (each
// such coupling once), each where active, whatever its slope.
template <class K> constexpr bool kHasTranNetOrder = requires { K::kTranNetOrder; };
template <class K>
[[gnu::always_inline]] inline void stamp_tran_net_then_branches(typename K::Instance *d, const typename K::Results &r,
                                                                double *rhs, double *scale, bool load_matrix)
{
    static_assert(kNetBranches<K> > 0 && kNetBranches<K> <= kTranLateBranch<K>);
    add_net_currents<K, true>(d, r, rhs, scale);
    for_constants<kNetBranches<K>, kTranLateBranch<K>>([&](auto b) {
        const double I = K::current(r, b);
        double size = std::fabs(I);
        if constexpr (requires { K::tran_branch_scale(r, 0); })
            size = K::tran_branch_scale(r, b);
        add_dc_current(rhs, scale, node_at<K>(d, K::kBranchNodes[b].p), node_at<K>(d, K::kBranchNodes[b].n), I, size);
    });
    if (load_matrix)
        for_constants<0, (int)std::size(K::kTranNetOrder)>([&](auto i) {
            constexpr int k = K::kTranNetOrder[i];
            constexpr Coupling c = K::kCurrentCouplings[k];
            static_assert(c.branch < kTranLateBranch<K>, "the order holds the couplings before the late branches");
            if (d->activeG[k])
                load_template(d->tmplG[k], K::current_slope(r, c.branch, c.var));
        });
}

// Transient option kTranSeriesRL[] (the GaAs kinds): the late branches as
// series resistors with an inductance, each entry a current coupling of a
// late branch to its own variable, in the order they stamp. Hook
// tran_series_rl(instance, model, i) gives entry i's TranSeriesRL: its
// resistance, its inductance (0: none) and its recursive-convolution slot
// (-1: none). Such a branch's current is 1/(R + sL) of its voltage from the
// first time step on (the slope dI/dV from the convolution); at the first
// point the convolution starts from the resistive current the evaluation
// gave. A branch whose coupling is inactive (a resistor the instance does
// not have) stamps nothing.
struct TranSeriesRL {
    double R, L;
    int slot;
};
template <class K> constexpr bool kHasTranSeriesRL = requires { K::kTranSeriesRL; };
template <class K>
void stamp_tran_series_rl(typename K::Instance *d, typename K::Model *m, Tran2Data *tran, const double *v,
                          const typename K::Results &r, double *rhs, double *scale, bool load_matrix)
{
    static_assert((int)std::size(K::kTranSeriesRL) == K::kBranchCount - kTranLateBranch<K>,
                  "one series entry per late branch");
    for_constants<0, (int)std::size(K::kTranSeriesRL)>([&](auto i) {
        constexpr int k = K::kTranSeriesRL[i];
        constexpr Coupling c = K::kCurrentCouplings[k];
        static_assert(c.branch >= kTranLateBranch<K>, "a series entry is a late branch");
        if (!d->activeG[k])
            return;
        double I = K::current(r, c.branch), G = K::current_slope(r, c.branch, c.var);
        const TranSeriesRL s = K::tran_series_rl(d, m, i);
        if (s.L != 0 && s.slot >= 0) {
            if (tran->time > 0)
                I = tran_recconvolve_inverse_of_a_plus_bs(&G, tran, s.slot, s.R, s.L, v[c.var]);
            else
                tran_save_recconvolve_values(tran, s.slot, I, v[c.var]);
        }
        add_pair_current<K>(d, K::kBranchNodes[c.branch], I, rhs, scale);
        if (load_matrix)
            load_template(d->tmplG[k], G);
    });
}

// Option kTranLateLinear (KV_FET3): the late branches are linear
// conductances the transient stamps from the solution itself, each only
// where set-up took its coupling's template (activeG), its current G·v with
// G hook late_conductance(instance, k) of its coupling k; the evaluation's
// record carries none of them. With option kTranVarCount (the leading
// variables the kind's transient evaluation reads) the late branches'
// variables are then not formed at all: a load reads what its stamps read.
ZV_NONLINEAR_OPTION(kTranLateLinear);
template <class K> constexpr int kTranVarCount = [] {
    if constexpr (requires { K::kTranVarCount; })
        return (int)K::kTranVarCount;
    else
        return K::kVarCount;
}();
template <class K>
void stamp_tran_late_linear(typename K::Instance *d, const double *x, double *rhs, double *scale, bool load_matrix)
{
    for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
        constexpr Coupling c = K::kCurrentCouplings[k];
        if constexpr (c.branch >= kTranLateBranch<K>) {
            if (!d->activeG[k])
                return;
            const double G = K::late_conductance(d, k);
            constexpr int p = K::kVarNodes[c.var][0], n = K::kVarNodes[c.var][1];
            double a = 0, b = 0;
            if constexpr (p >= 0)
                a = x[kind_node<K>(d, p)];
            if constexpr (n >= 0)
                b = x[kind_node<K>(d, n)];
            add_pair_current<K>(d, K::kBranchNodes[c.branch], G * (a - b), rhs, scale);
            if (load_matrix)
                load_template(d->tmplG[k], G);
        }
    });
}

// Option kTranCurrentOrder[] (KV_MOS1, whose transient stamps its
// transconductance before its output conductance): the order the transient
// stamps the current couplings in, each of the DC branches' once; the
// branches' currents go in first as stamp_currents puts them, then hook
// terminal_currents.
template <class K>
void stamp_currents_in_order(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                             bool load_matrix)
{
    static_assert(kNetBranches<K> == 0 && !kHasNodeCurrents<K> && !kSumsElements<K>);
    for_constants<0, kDcBranchCount<K>>([&](auto b) {
        add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
    });
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    if (load_matrix)
        for_constants<0, (int)std::size(K::kTranCurrentOrder)>([&](auto i) {
            constexpr int k = K::kTranCurrentOrder[i];
            static_assert(K::kCurrentCouplings[k].branch < kDcBranchCount<K>);
            if (d->activeG[k])
                load_template(d->tmplG[k],
                              K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var));
        });
}

template <class K> int tran_load(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0;
    const bool charges = tran->time > 0;
    const double coef = tran->coef[1];
    // The integration formula read from the run once for every instance's
    // charges (no hook changes the run's formula, order or tables during a
    // load).
    const TranChargeLoader integrator(tran);
    static_assert(kTranCharges<K> || !kHasLinear<K>, "the linear capacitances' states follow the charges'");
    int *marks = kTransientMarksOf<K> ? load_context()->nonlinear_marks : nullptr;
    constexpr int late = kTranLateBranch<K>;
    int status = 0;
    bool stamped = false;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        stamped = true;
        // A kind that limits in the transient only: hook tran_limit(instance,
        // model, x) in place of limit(..., 2).
        if constexpr (requires { K::tran_limit(d, m, x); })
            K::tran_limit(d, m, x);
        // The same with the run (hook tran_limit(instance, model, x, tran)),
        // for a kind whose first point limits as DC does.
        else if constexpr (requires { K::tran_limit(d, m, x, tran); })
            K::tran_limit(d, m, x, tran);
        else
            limit<K>(d, m, x, 2);
        double v[K::kVarCount];
        variables_of<K, kTranVarCount<K>, !kTranLateLinearOf<K>>(d, [x](int node) { return x[node]; }, v);
        if constexpr (requires { K::tran_variables(d, m, tran, v); })
            K::tran_variables(d, m, tran, v);
        LimitedVariables<K> limited(d, m, v, 2);
        typename K::Results r;
        const int flags =
            kWantCurrents | (J ? kWantSlopes : 0) | (charges && kTranCharges<K> ? kWantCharges | kWantChargeSlopes : 0);
        // The kind's own transient evaluation (hook tran_evaluate(instance,
        // model, tran, v, &results, flags, limited)): a device bypass, which
        // carries its last evaluation to first order; `limited` tells whether
        // limit_variables changed the variables.
        if constexpr (requires { K::tran_evaluate(d, m, tran, v, &r, flags, false); })
            K::tran_evaluate(d, m, tran, v, &r, flags, limited.changed);
        // A kind whose transient voltages seldom come back bit for bit
        // (option kRepeatInTransient = false) evaluates at every iteration.
        else if constexpr (requires { requires !K::kRepeatInTransient; })
            K::evaluate(v, &r, d, m, flags);
        else
            evaluate_in_solve<K>(v, &r, d, m, flags);
        limited.adjust(d, m, v, &r);
        // A tran_adjust that returns a status (the BJT's excess phase):
        // the first failure is the load's, the others still load.
        if constexpr (requires { { K::tran_adjust(d, m, tran, v, &r, charges) } -> std::same_as<int>; }) {
            if (const int code = K::tran_adjust(d, m, tran, v, &r, charges); code != 0 && status == 0)
                status = code;
        } else if constexpr (requires { K::tran_adjust(d, m, tran, v, &r, charges); }) {
            K::tran_adjust(d, m, tran, v, &r, charges);
        }
        if constexpr (kFoldsCharges<K>) {
            stamp_folded_currents<K>(d, r, integrator, coef, charges, rhs, scale, J);
        } else if constexpr (kHasNodeCurrents<K>) {
            // The node sums now, the late branches after the charges.
            stamp_currents<K>(d, r, rhs, scale, J);
        } else if constexpr (kHasTranNetOrder<K>) {
            // The net sums and the branches after them now, the late
            // branches after the charges.
            stamp_tran_net_then_branches<K>(d, r, rhs, scale, J);
        } else if constexpr (kNetBranches<K> > 0 && late < K::kBranchCount) {
            // The net sums now, the late branches after the charges.
            stamp_tran_net_currents<K>(d, r, rhs, scale, J);
        } else if constexpr (requires { K::kTranCurrentOrder; }) {
            stamp_currents_in_order<K>(d, r, rhs, scale, J);
        } else if constexpr (late < K::kBranchCount) {
            stamp_branch_range<K, 0, late>(d, r, rhs, scale, J);
            if constexpr (requires { K::terminal_currents(d, r); })
                K::terminal_currents(d, r);
        } else {
            stamp_currents<K>(d, r, rhs, scale, J);
        }
        // The kind's own stamps, as in DC (hook own_stamps).
        if constexpr (requires { K::own_stamps(d, r); })
            if (J)
                K::own_stamps(d, r);
        if constexpr (kTransientMarksOf<K>)
            mark_branches<K>(d, marks);
        if (charges) {
            const int s = d->tranState;
            double g = 0;
            if constexpr (kTranCharges<K>) {
                // A folded charge went with its current branch. State i
                // holds charge kTranChargeOrder<K>[i].
                for_constants<0, K::kChargeCount>([&](auto i) {
                    constexpr int q = kTranChargeOrder<K>[i];
                    if constexpr (!tran_own_charge<K>(q) && !folded_charge<K>(q))
                        if (tran_charge_present<K>(d, q))
                            add_pair_current<K>(d, K::kChargeNodes[q],
                                                integrator.integrate(s + i, K::charge(r, q), 0, &g), rhs, scale);
                });
                if (J)
                    for_constants<0, kChargeCouplingCount<K>>([&](auto i) {
                        constexpr int k = kTranChargeCouplingOrder<K>[i];
                        if constexpr (!tran_own_charge_coupling<K>(k) && kFoldTarget<K>[k] < 0)
                            if (charge_active<K>(d, k))
                                load_template(*charge_template<K>(d, k),
                                              coef * K::charge_slope(r, K::kChargeCouplings[k].branch,
                                                                     K::kChargeCouplings[k].var));
                    });
            }
            if constexpr (kHasLinear<K>) {
                for (int i : kLinearByState<K>) {
                    const LinearCapacitance &l = K::kLinearCapacitances[i];
                    const double C = K::linear_capacitance(d, i);
                    const double Q = C * (x[node_at<K>(d, l.nodes.p)] - x[node_at<K>(d, l.nodes.n)]);
                    add_pair_current<K>(d, l.nodes, integrator.integrate(s + K::kChargeCount + l.state, Q, C, &g),
                                        rhs, scale);
                    if (J)
                        load_template(K::linear_template(d, i), g);
                }
            }
            if constexpr (requires { K::tran_network(d, m, tran, v, rhs, scale, J, s); })
                K::tran_network(d, m, tran, v, rhs, scale, J, s + kTranStateCount<K>);
            // The kind's own charge stamps from the evaluated record (hook
            // tran_charges(instance, model, tran, results, rhs, scale,
            // load_matrix): the GaAs kinds' charges behind their charging
            // low-passes, with kTranOwnCharges and kTranOwnChargeCouplings
            // every charge and charge coupling).
            if constexpr (requires { K::tran_charges(d, m, tran, r, rhs, scale, J); })
                K::tran_charges(d, m, tran, r, rhs, scale, J);
        }
        // Charges summed per node, and a kind's sums per element: the
        // conductances with the integration coefficient times the
        // capacitances.
        if constexpr (kNetCharges<K>)
            if (charges)
                integrate_net_charges<K>(d, r, integrator, rhs, scale);
        if constexpr (kSumsElements<K>)
            if (J)
                load_element_sums<K>(d, r, charges, coef);
        if constexpr (kHasNodeCurrents<K>)
            stamp_late_branches<K>(d, r, rhs, scale, J);
        else if constexpr (kHasTranSeriesRL<K>)
            stamp_tran_series_rl<K>(d, m, tran, v, r, rhs, scale, J);
        else if constexpr (kTranLateLinearOf<K>)
            stamp_tran_late_linear<K>(d, x, rhs, scale, J);
        else if constexpr (late < K::kBranchCount)
            stamp_branch_range<K, late, K::kBranchCount>(d, r, rhs, scale, J);
        if constexpr (requires { K::linear_load(d, m, x, rhs, scale, J); })
            K::linear_load(d, m, x, rhs, scale, J);
    });
    // Ground's entries, which the stamps write without a test, once per load
    // that stamped.
    if (stamped)
        rhs[0] = scale[0] = 0;
    return status;
}

// The run's entries around the loads, each in the table only where the kind
// has its hooks (a kind with none has no such entry):
//   Init, hook tran_init(model): once per model after set-up, before the
//     run (the BJT's excess-phase delay from its model parameters);
//   TimepointSetUp, hooks tran_step(model, tran), then tran_step(instance,
//     model, tran) for each instance of that model with its record: at
//     every attempt of a time step after time zero (a delay filter's
//     coefficients for the step);
//   TimepointUpdate, hooks tran_accept(model, tran), then
//     tran_accept(instance, model, tran) for each instance of that model the
//     kind can load: at each accepted point, time zero too unless option
//     kTranAcceptAfterZero (a history the load itself starts at time zero)
//     (an excess-phase network's or a delay filter's history moving on, so
//     that a rejected attempt leaves it as it was).
// A model hook that returns a bool says whether the model's instances take
// theirs (false: the walk over them is skipped, as for a model without the
// delay).
template <class K> constexpr bool kHasTranInit = requires(typename K::Model *m) { K::tran_init(m); };
template <class K>
constexpr bool kHasTranStepModel = requires(typename K::Model *m, Tran2Data *tran) { K::tran_step(m, tran); };
template <class K>
constexpr bool kHasTranStepInstance =
    requires(typename K::Instance *d, typename K::Model *m, Tran2Data *tran) { K::tran_step(d, m, tran); };
template <class K>
constexpr bool kHasTranAcceptModel = requires(typename K::Model *m, Tran2Data *tran) { K::tran_accept(m, tran); };
template <class K>
constexpr bool kHasTranAcceptInstance =
    requires(typename K::Instance *d, typename K::Model *m, Tran2Data *tran) { K::tran_accept(d, m, tran); };

// A run entry's walk over a hook's two forms: hook(model, tran) for every
// model with its record (where it returns false its instances take
// nothing), then hook(instance, model, tran) for each instance of it with
// its record (with Ready, each the kind can load). A form the kind does not
// have is not invocable and costs nothing: the hooks come through a
// forwarding lambda whose return type names the kind's hook through its own
// parameter T = K, so that a missing one drops out at the call.
template <class K, bool Ready, class Hook> void walk_run_hooks(ModelKnot *first, Tran2Data *tran, Hook hook)
{
    static_assert(!kOwnModel<K>, "the run's entries walk the kind's models");
    for_each_model<typename K::Model>(first, [&](ModelKnot *knot, typename K::Model *m) {
        bool instances = true;
        if constexpr (requires { { hook(m, tran) } -> std::same_as<bool>; })
            instances = hook(m, tran);
        else if constexpr (requires { hook(m, tran); })
            hook(m, tran);
        if constexpr (requires(typename K::Instance *d) { hook(d, m, tran); })
            if (instances)
                for_each_instance_of(knot, [&](InstKnot *instance) {
                    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
                    if constexpr (Ready)
                        if (!K::ready(d))
                            return;
                    hook(d, m, tran);
                });
    });
}
template <class K> int tran_init_models(ModelKnot *first, Tran2Data *tran)
{
    walk_run_hooks<K, false>(first, tran,
                             []<class T = K>(auto *m, Tran2Data *) -> decltype(T::tran_init(m)) { T::tran_init(m); });
    return 0;
}
template <class K> int tran_timepoint_set_up(ModelKnot *first, Tran2Data *tran)
{
    if (tran->time <= 0)
        return 0;
    walk_run_hooks<K, false>(
        first, tran, []<class T = K>(auto *...a) -> decltype(T::tran_step(a...)) { return T::tran_step(a...); });
    return 0;
}
ZV_NONLINEAR_OPTION(kTranAcceptAfterZero);
template <class K> int tran_timepoint_update(ModelKnot *first, Tran2Data *tran)
{
    if constexpr (kTranAcceptAfterZeroOf<K>)
        if (tran->time <= 0)
            return 0;
    walk_run_hooks<K, true>(
        first, tran, []<class T = K>(auto *...a) -> decltype(T::tran_accept(a...)) { return T::tran_accept(a...); });
    return 0;
}

// The transient table of a kind: its states, set-up and load, and the run's
// entries its hooks ask for (each entry compiles for any kind, so that
// ZV_NONLINEAR_RUN_ENTRIES can instantiate all three in the unit that
// defines the hooks).
template <class K> constexpr TranDescriptor transient_entries()
{
    TranDescriptor table{.state_count = kTranStateCount<K>, .SetUp = tran_set_up<K>, .Load = tran_load<K>};
    if constexpr (kHasTranInit<K>)
        table.Init = tran_init_models<K>;
    if constexpr (kHasTranStepModel<K> || kHasTranStepInstance<K>)
        table.TimepointSetUp = tran_timepoint_set_up<K>;
    if constexpr (kHasTranAcceptModel<K> || kHasTranAcceptInstance<K>)
        table.TimepointUpdate = tran_timepoint_update<K>;
    return table;
}
template <class K> inline constinit TranDescriptor transient_table = transient_entries<K>();

} // namespace devices::nonlinear
