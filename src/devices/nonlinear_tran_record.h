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
//                        voltages; true when the limiting changed x;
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

template <class K> [[gnu::flatten]] int tran_record_load(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    if (!x || !rhs || !scale)
        return 0;
    const bool step = tran->time > 0.0, matrix = tran->load_matrix != 0;
    const typename K::TranLoad load = K::tran_context(tran);
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        double v[K::kVarCount];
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
        if constexpr (requires { K::tran_set_up(d, m, tran); })
            K::tran_set_up(d, m, tran);
    });
    return 0;
}

template <class K>
inline TranDescriptor tran_record_table = {
    .state_count = K::kTranStateCount, .SetUp = tran_record_set_up<K>, .Load = tran_record_load<K>};

} // namespace devices::nonlinear
