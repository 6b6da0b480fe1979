// The kit's transient load of a kind whose couplings stamp onto element
// pairs (option kElementPairs: the table transistors, whose tables are read
// at branch unknowns of their own). Per instance and iteration, at the
// variables of the solution:
//   - hook tran_evaluate(instance, model, tran, v, &record): the kind's
//     evaluation into its transient record (type TranResults, the kind's
//     Results when left out), with what its own transient makes of it (a
//     dispersion's convolution, a current of the kind's own unknowns) and the
//     terminal currents the queries answer;
//   - each DC branch's current (hook tran_current(record, b), the record's
//     current(r, b) when left out) into the right-hand side and the current
//     scale, in the table's order;
//   - the leading kTranBranchEquations branch equations (option; all when
//     left out), their residuals and, with the matrix, their Jacobian, from
//     the record's own currents (not tran_current's);
//   - from the first time step on, each charge of the record through the
//     integration formula from its state (tranState on, in the order of
//     kTransientChargeOrder) into its branch's nodes;
//   - with the matrix, each current coupling's slope (hook
//     tran_current_slope(record, b, var), current_slope when left out) onto
//     its element pair (without a test of each element for an instance
//     whose pairs were all had, option pairsPresent). Option
//     kTranFoldedPairs: from the first time step
//     on, the charge coupling of the same branch and variable adds its
//     capacitive conductance coef·dQ/dv to that slope first, so that each
//     element takes the one sum (ZV_FET's rounding);
//   - hook tran_network(instance, model, tran, record, x, rhs, scale,
//     load_matrix): the kind's own rows and linear branches, last.
// The set-up is the kit's tran_set_up (a state per charge, hook tran_set_up
// for the kind's own slots); ground's entries are cleared once per load.
#pragma once

#include <cmath>

#include "devices/nonlinear_support.h"

namespace devices::nonlinear {

template <class K> struct TranPairRecord {
    using type = typename K::Results;
};
template <class K>
    requires requires { typename K::TranResults; }
struct TranPairRecord<K> {
    using type = typename K::TranResults;
};

// Option kTranBranchEquations: the leading branch equations the transient
// forms from the record (all when left out); the kind's tran_network writes
// the rest as rows of its own.
template <class K> constexpr int kTranEquationCount = [] {
    if constexpr (requires { K::kTranBranchEquations; })
        return (int)K::kTranBranchEquations;
    else if constexpr (kHasBranchEquations<K>)
        return (int)std::size(K::kBranchEquations);
    else
        return 0;
}();

template <class K> constexpr bool kTranFoldedPairsOf = [] {
    if constexpr (requires { K::kTranFoldedPairs; })
        return (bool)K::kTranFoldedPairs;
    else
        return false;
}();

// For each current coupling the charge coupling of the same branch and
// variable folded into its element pair (-1: none).
template <class K> constexpr auto kPairFoldedCharge = [] {
    std::array<int, kCurrentCouplingCount<K>> from{};
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        from[k] = -1;
        if constexpr (kTranFoldedPairsOf<K>)
            for (int c = 0; c < kChargeCouplingCount<K>; ++c)
                if (K::kChargeCouplings[c].branch == K::kCurrentCouplings[k].branch &&
                    K::kChargeCouplings[c].var == K::kCurrentCouplings[k].var)
                    from[k] = c;
    }
    return from;
}();

template <class K, class R> [[gnu::always_inline]] inline double tran_pair_current(const R &r, int b)
{
    if constexpr (requires { K::tran_current(r, b); })
        return K::tran_current(r, b);
    else
        return K::current(r, b);
}
template <class K, class R> [[gnu::always_inline]] inline double tran_pair_slope(const R &r, int b, int var)
{
    if constexpr (requires { K::tran_current_slope(r, b, var); })
        return K::tran_current_slope(r, b, var);
    else
        return K::current_slope(r, b, var);
}

template <class K> int tran_pair_load(ModelKnot *first, Tran2Data *tran)
{
    static_assert(kElementPairsOf<K>, "the pair form's couplings stamp onto element pairs");
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0, step = tran->time > 0;
    const double coef = tran->coef[1];
    bool stamped = false;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        stamped = true;
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        typename TranPairRecord<K>::type r;
        K::tran_evaluate(d, m, tran, v, &r);
        for_constants<0, kDcBranchCount<K>>([&](auto b) {
            add_pair_current<K>(d, K::kBranchNodes[b], tran_pair_current<K>(r, b), rhs, scale);
        });
        if constexpr (kTranEquationCount<K> > 0)
            stamp_branch_equations<K, kTranEquationCount<K>>(d, r, x, rhs, scale, J);
        if constexpr (kHasCharges<K>)
            if (step)
                for_constants<0, K::kChargeCount>([&](auto i) {
                    constexpr int q = kTranChargeOrder<K>[i];
                    add_pair_current<K>(d, K::kChargeNodes[q],
                                        tran_integrate(tran, d->tranState + i, K::charge(r, q), 0, nullptr), rhs,
                                        scale);
                });
        if (J)
            with_pairs_present<K>(d, [&](auto present) {
                for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
                    constexpr Coupling c = K::kCurrentCouplings[k];
                    double G = tran_pair_slope<K>(r, c.branch, c.var);
                    // A kind without record charges has no charge_slope to name.
                    if constexpr (kHasCharges<K>)
                        if constexpr (kPairFoldedCharge<K>[k] >= 0)
                            if (step)
                                G += coef * K::charge_slope(r, c.branch, c.var);
                    add_element_pair<decltype(present)::value>(d->pairG[k], G);
                });
            });
        if constexpr (requires { K::tran_network(d, m, tran, r, x, rhs, scale, J); })
            K::tran_network(d, m, tran, r, x, rhs, scale, J);
    });
    if (stamped)
        rhs[0] = scale[0] = 0;
    return 0;
}

template <class K>
inline TranDescriptor tran_pair_table = {
    .state_count = kTranStateCount<K>, .SetUp = tran_set_up<K>, .Load = tran_pair_load<K>};

} // namespace devices::nonlinear
