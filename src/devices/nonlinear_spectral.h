// The kit's AC, harmonic-balance and sideband entries for a nonlinear kind
// (see devices/nonlinear_support.h for the traits they read).
#pragma once

#include "devices/nonlinear_support.h"

namespace devices::nonlinear {

// AC.

// Option kAcBranchEquations: the leading branch equations AC stamps from the
// operating point's record (all when left out); the kind stamps the rest,
// whose small-signal form is not their DC Jacobian (ZV_FET2's drain-current
// row and derivative definitions), in hook ac_network.
template <class K> constexpr int kAcBranchEquations = [] {
    if constexpr (requires { K::kAcBranchEquations; })
        return (int)K::kAcBranchEquations;
    else if constexpr (kHasBranchEquations<K>)
        return (int)std::size(K::kBranchEquations);
    else
        return 0;
}();

// Option kAcOrder (a kind whose AC load stamps in an order of its own,
// KV_FET3, the Mextram): every current coupling (`charge` false) and charge
// coupling once, in the order AC stamps them (Stamp rows).

// g + jωC per coupling from the stored small-signal values, then the linear
// capacitances. Hooks: ac_stale(model) (true: the stored values are out of
// date, re-made first, after ac_renew(knot, model) where the kind has it: a
// model whose changes wait for the next load) and ac_done(model);
// ac_coupling(instance, model, k, omega), true when the kind loaded coupling
// k itself (a network that converts frequency: excess phase, a thermal
// capacitance, a transit delay), and ac_charge(instance, model, k, omega) the
// same for charge coupling k (a charge behind a charging resistor, the table
// diode's charging current through its transit lag); ac_network(instance,
// model, omega), the kind's own linear stamps after the rest.
template <class K> int ac_load(ModelKnot *first)
{
    const double w = device_omega();
    // The couplings in the order of their tables or, for a kind whose
    // stamps go in an order of its own, of kAcOrder; its own stamps after
    // the rest (hook ac_network(instance, model, omega)).
    auto stamp = [&](typename K::Instance *d, typename K::Model *m) {
        // A kind that sums per element: its sums alone.
        if constexpr (kSumsElements<K>) {
            load_element_sums_ac<K>(d, w);
            return;
        }
        auto current = [&](auto k) {
            if (!d->activeG[k])
                return;
            if constexpr (requires { K::ac_coupling(d, m, k, w); })
                if (K::ac_coupling(d, m, k, w))
                    return;
            // A folded charge joins its current coupling's one complex stamp.
            if constexpr (kFoldsCharges<K>)
                if (const int q = kFoldedCharge<K>[k]; q >= 0) {
                    load_template_complex(d->tmplG[k], d->G[k], w * d->C[q]);
                    return;
                }
            load_template(d->tmplG[k], d->G[k]);
        };
        auto charge = [&](auto k) {
            // A kind without record charges (kHasCharges false) has none.
            if constexpr (kHasCharges<K>) {
                // A folded charge went with its current coupling.
                if (kFoldTarget<K>[k] >= 0 || !charge_active<K>(d, k))
                    return;
                if constexpr (requires { K::ac_charge(d, m, k, w); })
                    if (K::ac_charge(d, m, k, w))
                        return;
                load_template_complex(*charge_template<K>(d, k), 0, w * d->C[k]);
            }
        };
        if constexpr (requires { K::kAcOrder; }) {
            for_constants<0, (int)std::size(K::kAcOrder)>([&](auto i) {
                constexpr Stamp s = K::kAcOrder[i];
                if constexpr (s.charge)
                    charge(std::integral_constant<int, s.coupling>{});
                else
                    current(std::integral_constant<int, s.coupling>{});
            });
        } else {
            for_constants<0, kCurrentCouplingCount<K>>(current);
            if constexpr (kHasCharges<K>)
                for_constants<0, kChargeCouplingCount<K>>(charge);
        }
        if constexpr (kHasLinear<K>)
            for (int i = 0; i < kLinearCount<K>; ++i)
                load_template_complex(K::linear_template(d, i), 0, w * K::linear_capacitance(d, i));
        // Option kBranchEquations[]: the equations' real rows at the
        // operating point (hook operating_record(instance)).
        if constexpr (kHasBranchEquations<K>)
            stamp_branch_equation_matrix<K, kAcBranchEquations<K>>(d, K::operating_record(d));
        // The kind's own linear stamps after the rest (the MOSFET's series
        // resistances and charge node).
        if constexpr (requires { K::ac_network(d, m, w); })
            K::ac_network(d, m, w);
    };
    if constexpr (requires(typename K::Model *m) { K::ac_stale(m); }) {
        for (ModelKnot *knot = first; knot; knot = knot->next) {
            auto *m = static_cast<typename K::Model *>(knot->model_data);
            if (!m)
                continue;
            ModelKnot single = *knot;
            single.next = nullptr;
            if (K::ac_stale(m)) {
                if constexpr (requires { K::ac_renew(knot, m); })
                    K::ac_renew(knot, m);
                op_point<K>(&single);
            }
            for_each_ready<K>(&single, [&](InstKnot *, typename K::Instance *d, typename K::Model *) { stamp(d, m); });
            K::ac_done(m);
        }
    } else {
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) { stamp(d, m); });
    }
    return 0;
}

// Set-up of the templates: every coupling the kind's instance has (hook
// coupling_active(model, k, charge), all when left out) takes its quartet of
// its branch's and its variable's nodes, every linear capacitance its
// admittance.
template <class K> void set_up_templates(SparseMatrix *A, typename K::Instance *d, const typename K::Model *m)
{
    auto take = [&](const auto &couplings, const auto &branch_nodes, bool *active, ElementTemplate *templates,
                    bool charge) {
        for (int k = 0; k < (int)std::size(couplings); ++k) {
            const Coupling &cp = couplings[k];
            active[k] = true;
            if constexpr (requires { K::coupling_active(m, k, charge); })
                active[k] = K::coupling_active(m, k, charge);
            if (active[k])
                spGetQuartet(A, node_at<K>(d, branch_nodes[cp.branch][0]), node_at<K>(d, branch_nodes[cp.branch][1]),
                             node_at<K>(d, K::kVarNodes[cp.var][0]), node_at<K>(d, K::kVarNodes[cp.var][1]),
                             &templates[k]);
        }
    };
    take(K::kCurrentCouplings, K::kBranchNodes, d->activeG, d->tmplG, false);
    if constexpr (!kFoldsAllCharges<K>) {
        take(K::kChargeCouplings, K::kChargeNodes, d->activeC, d->tmplC, true);
        // A folded charge coupling stamps through its current coupling.
        for (int k = 0; k < kChargeCouplingCount<K>; ++k)
            if (kFoldTarget<K>[k] >= 0)
                d->activeC[k] = false;
    }
    if constexpr (kHasLinear<K>)
        for (int i = 0; i < kLinearCount<K>; ++i)
            spGetAdmittance(A, node_at<K>(d, K::kLinearCapacitances[i].nodes.p),
                            node_at<K>(d, K::kLinearCapacitances[i].nodes.n), &K::linear_template(d, i));
}

// Option kBandedCouplings[]: current couplings that are linear (a series
// resistance the kind stamps itself in harmonic balance) keep their banded
// blocks.
template <class K> constexpr bool banded_coupling(int k)
{
    if constexpr (requires { K::kBandedCouplings; }) {
        for (int c : K::kBandedCouplings)
            if (c == k)
                return true;
    }
    return false;
}

// A nonlinear instance evaluated over the period couples every harmonic to
// every other: its templates are marked to take full blocks, each at the
// first load that brings couplings (a waveform that stays constant, as a
// linear part's, or a bias-only run's, loads same-frequency terms alone and
// needs none). Hook hb_banded(instance, c): a current coupling linear at
// that instance, left unmarked as kBandedCouplings are (the BJT's base
// resistance without crowding). The status is a mark's that could not be
// kept and made its matrix full at once: 0, or the pool's.
template <class K> int spectral_set_up(ModelKnot *first)
{
    int status = 0;
    auto mark = [&](ElementTemplate *t) {
        if (int code = spbMarkQuartetForCouplings(gCircuit->Matrix, t); code != 0 && status == 0)
            status = code;
    };
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *) {
        if (!K::spectral(d))
            return;
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            if (!d->activeG[k] || banded_coupling<K>(k))
                continue;
            if constexpr (requires { K::hb_banded(d, k); })
                if (K::hb_banded(d, k))
                    continue;
            mark(&d->tmplG[k]);
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k)
            if (kFoldTarget<K>[k] < 0 && charge_active<K>(d, k))
                mark(charge_template<K>(d, k));
        if constexpr (kHasLinear<K>)
            for (int i = 0; i < kLinearCount<K>; ++i)
                mark(&K::linear_template(d, i));
    });
    return status;
}

// Harmonic balance.

// The evaluation flags of the samples: all four, or what hook
// hb_flags(load_matrix) asks for (the BJT: no slopes without the Jacobian,
// no charges in the sideband system).
template <class K> inline int hb_flags(int load_matrix)
{
    if constexpr (requires { K::hb_flags(load_matrix); })
        return K::hb_flags(load_matrix);
    else
        return kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes;
}
// The derivative waveform of current coupling c in the work arrays of
// spectral_load, for a hook that reads it (hb_envelope).
template <class K> inline double *spectral_slope_work(int c)
{
    return spectral_work(K::kBranchCount + K::kChargeCount + c);
}

// The kind's nodes the sampled variables read, and the variables of sample
// k from them, each node read once (a node several variables share, the
// gate of a FET, is sampled once a sample).
template <class K> constexpr int kHbNodeBound = [] {
    int bound = 1;
    for (int i = 0; i < kHbSampledVars<K>; ++i)
        bound = std::max({bound, K::kVarNodes[i][0] + 1, K::kVarNodes[i][1] + 1});
    return bound;
}();
template <class K> constexpr auto kHbSampledNodes = [] {
    std::array<bool, kHbNodeBound<K>> used{};
    for (int i = 0; i < kHbSampledVars<K>; ++i)
        for (int node : {K::kVarNodes[i][0], K::kVarNodes[i][1]})
            if (node >= 0)
                used[node] = true;
    return used;
}();
template <class K>
[[gnu::always_inline]] inline void sampled_variables(const typename K::Instance *d, const SpectralSamples &samples,
                                                     int k, double v[K::kVarCount])
{
    double at[kHbNodeBound<K>];
    for_constants<0, kHbNodeBound<K>>([&](auto node) {
        if constexpr (kHbSampledNodes<K>[node])
            at[node] = samples.at(kind_node<K>(d, node), k);
    });
    for_constants<0, kHbSampledVars<K>>([&](auto i) {
        constexpr int p = K::kVarNodes[i][0], n = K::kVarNodes[i][1];
        v[i] = (p >= 0 ? at[std::max(p, 0)] : 0.0) - (n >= 0 ? at[std::max(n, 0)] : 0.0);
    });
    // The rest read 0 (the kind loads what they control as a linear network).
    for (int i = kHbSampledVars<K>; i < K::kVarCount; ++i)
        v[i] = 0.0;
}

// Option kHbExtras[] (ExtraStamp rows; KV_FET3's dispersion current): a
// sampled waveform of the kind's own, stamped on a current coupling's
// template and nodes at a row of kHbOrder past the current couplings (row
// kCurrentCouplingCount + i for extra i). Hook hb_extra(results, i, &value,
// &slope) gives its samples; the stamp is pre-weighted per frequency by
// hb_extra_weight(instance, model, i) and, where
// hb_extra_control_weight(instance, model, i) gives a second weight on the
// controlling side and the period has more than one sample, takes both
// (the dual-weight stamp, the slope alone). `value`: the stamp carries the
// value waveform too; `jacobian_only`: stamped only with the matrix.
struct ExtraStamp {
    int coupling;
    bool value, jacobian_only;
};
template <class K> constexpr int kHbExtraCount = [] {
    if constexpr (requires { K::kHbExtras; })
        return (int)std::size(K::kHbExtras);
    else
        return 0;
}();
// Option kHbExtrasOnControl (the GaAs backgate and transit delay): the
// extras' weight hb_extra_weight acts on the controlling side of the stamp
// (the controlling voltage's spectrum weighted per frequency) rather than on
// its current. Hook hb_extra_on(instance, model, i): false for an extra the
// present load leaves out (true for all when left out).
ZV_NONLINEAR_OPTION(kHbExtrasOnControl);
template <class K> inline bool hb_extra_on(const typename K::Instance *d, const typename K::Model *m, int i)
{
    if constexpr (requires { K::hb_extra_on(d, m, i); })
        return K::hb_extra_on(d, m, i);
    else
        return true;
}
// Option kHbQuartets[] (Stamp rows): couplings of kHbOrder stamped through
// the general quartet (weighted on the controlling side where
// hb_control_weight gives a weight, unweighted where it gives none) rather
// than the resistor or capacitor stamp.
template <class K> constexpr bool hb_quartet(bool charge, int c)
{
    if constexpr (requires { K::kHbQuartets; }) {
        for (const Stamp &s : K::kHbQuartets)
            if (s.charge == charge && s.coupling == c)
                return true;
    }
    return false;
}

// Option kHbStampWaveformsOnly (with kHbOrder; KV_FET3): the kind's hooks
// read none of spectral_load's work arrays (its envelope noise evaluates
// again, its network is linear), so the samples write only the waveforms
// kHbOrder's stamps read: the current of each branch with a current
// coupling there, the charge of each charge with a charge coupling there,
// and the derivative waveforms of those couplings (an extra stamp reads
// its own). Every waveform is written where it is left out.
template <class K> constexpr bool kHbStampWaveformsOnly = [] {
    if constexpr (requires { K::kHbOrder; K::kHbStampWaveformsOnly; })
        return (bool)K::kHbStampWaveformsOnly;
    else
        return false;
}();
// Whether the stamps read branch (or charge) b's value waveform, or with
// Slope coupling b's derivative waveform.
template <class K, bool Charge, bool Slope> constexpr bool hb_reads_waveform(int b)
{
    if constexpr (!kHbStampWaveformsOnly<K>) {
        return true;
    } else {
        for (const Stamp &s : K::kHbOrder) {
            if (s.charge != Charge || (!Charge && s.coupling >= kCurrentCouplingCount<K>))
                continue;
            const Coupling cp = Charge ? K::kChargeCouplings[s.coupling] : K::kCurrentCouplings[s.coupling];
            if ((Slope ? s.coupling : cp.branch) == b)
                return true;
        }
        return false;
    }
}

// The evaluation at every time sample (once at the DC bias with the
// instance's spectral mode off: hook spectral(instance)), each branch's
// current and charge waveform with the derivative waveform of every active
// coupling into the nonlinear resistor and capacitor stamps, the linear
// capacitances as charges of constant capacitance. Hooks: hb_prepare(instance,
// model, samples), once before the samples, its status (a transit delay
// forms its controlling variable's delayed waveform there: the variable's
// spectrum weighted by e^(-jωτ) per frequency, into a work array of its
// own); hb_variables(instance, model, k, v), which may replace variables
// of sample k (by that delayed waveform); hb_adjust(instance,
// model, v, &results) after each sample's evaluation (a part the kind loads
// as a linear network instead); hb_skip(instance, model, k), true for a
// coupling that network loads; hb_network(instance, model, load_matrix,
// full), the kind's own linear stamps after the rest (a thermal
// capacitance, an excess-phase or transit-delay network), its status.
template <class K> int spectral_load(ModelKnot *first, int load_matrix, int full)
{
    using Instance = typename K::Instance;
    int status = 0;
    for_each_ready<K>(first, [&](InstKnot *, Instance *d, typename K::Model *m) {
        if (status)
            return;
        SpectralSamples samples(K::spectral(d));
        if constexpr (requires { K::hb_prepare(d, m, samples); })
            if (int code = K::hb_prepare(d, m, samples)) {
                status = code;
                return;
            }
        // Work arrays: the branch currents, the charges, the derivative of
        // every coupling, then each linear capacitance's charge and its
        // constant capacitance.
        constexpr int kCurrents = 0, kCharges = K::kBranchCount, kG = kCharges + K::kChargeCount,
                      kQd = kG + (int)std::extent_v<decltype(Instance::G)>;
        constexpr int kLinear = kQd + (int)std::extent_v<decltype(Instance::C)>;
        static_assert(kLinear + 2 * kLinearCount<K> <= 127);
        // The arrays' places, taken once rather than at every sample.
        double *work[kLinear + 2 * kLinearCount<K>];
        for (int i = 0; i < (int)std::size(work); ++i)
            work[i] = spectral_work(i);
        // The extra stamps' value and slope waveforms after them.
        [[maybe_unused]] double *extra[std::max(2 * kHbExtraCount<K>, 1)];
        for (int i = 0; i < 2 * kHbExtraCount<K>; ++i)
            extra[i] = spectral_work((int)std::size(work) + i);
        for (int k = samples.count() - 1; k >= 0; --k) {
            double v[K::kVarCount];
            sampled_variables<K>(d, samples, k, v);
            if constexpr (requires { K::hb_variables(d, m, k, v); })
                K::hb_variables(d, m, k, v);
            typename K::Results r;
            // Hook hb_evaluate(instance, model, k, v, &results, load_matrix):
            // the kind's own evaluation of sample k (at voltages it formed
            // over the period in hb_prepare, with waveforms of its own).
            if constexpr (requires { K::hb_evaluate(d, m, k, v, &r, load_matrix); })
                K::hb_evaluate(d, m, k, v, &r, load_matrix);
            else
                K::evaluate(v, &r, d, m, hb_flags<K>(load_matrix));
            if constexpr (requires { K::hb_adjust(d, m, v, &r); })
                K::hb_adjust(d, m, v, &r);
            // Option kHbStampWaveformsOnly: the waveforms the stamps read.
            for_constants<0, K::kBranchCount>([&](auto b) {
                if constexpr (hb_reads_waveform<K, false, false>(b))
                    work[kCurrents + b][k] = K::current(r, b);
            });
            for_constants<0, K::kChargeCount>([&](auto q) {
                if constexpr (hb_reads_waveform<K, true, false>(q))
                    work[kCharges + q][k] = K::charge(r, q);
            });
            for_constants<0, kCurrentCouplingCount<K>>([&](auto c) {
                if constexpr (hb_reads_waveform<K, false, true>(c))
                    if (d->activeG[c])
                        work[kG + c][k] =
                            K::current_slope(r, K::kCurrentCouplings[c].branch, K::kCurrentCouplings[c].var);
            });
            for_constants<0, kChargeCouplingCount<K>>([&](auto c) {
                if constexpr (hb_reads_waveform<K, true, true>(c))
                    if (charge_active<K>(d, c))
                        work[kQd + c][k] =
                            K::charge_slope(r, K::kChargeCouplings[c].branch, K::kChargeCouplings[c].var);
            });
            if constexpr (kHasLinear<K>) {
                for (int i = 0; i < kLinearCount<K>; ++i) {
                    const NodePair nodes = K::kLinearCapacitances[i].nodes;
                    const double C = K::linear_capacitance(d, i);
                    work[kLinear + 2 * i][k] =
                        C * (samples.at(node_at<K>(d, nodes.p), k) - samples.at(node_at<K>(d, nodes.n), k));
                    work[kLinear + 2 * i + 1][k] = C;
                }
            }
            if constexpr (kHbExtraCount<K> > 0)
                for_constants<0, kHbExtraCount<K>>(
                    [&](auto i) { K::hb_extra(r, i, &extra[2 * i][k], &extra[2 * i + 1][k]); });
        }
        // After the samples, before the stamps: envelope noise drawn from the
        // sampled waveforms (hook hb_envelope(instance, model, samples);
        // branch b's current waveform is spectral_work(b)).
        if constexpr (requires { K::hb_envelope(d, m, samples); })
            K::hb_envelope(d, m, samples);
        int e = 0;
        // Each branch's value waveform goes with its first coupling: the
        // currents into the nonlinear resistor stamps, then the charges into
        // the capacitor stamps.
        auto stamp = [&](const auto &couplings, const auto &branch_nodes, auto active, auto templates, int values,
                         int slopes, bool currents, auto loader) {
            bool seen[std::max(K::kBranchCount, K::kChargeCount)] = {};
            for (int c = 0; c < (int)std::size(couplings); ++c) {
                if (!active(c))
                    continue;
                if constexpr (requires { K::hb_skip(d, m, c); })
                    if (currents && K::hb_skip(d, m, c))
                        continue;
                const Coupling &cp = couplings[c];
                double *value = seen[cp.branch] ? nullptr : spectral_work(values + cp.branch);
                seen[cp.branch] = true;
                e |= loader(templates(c), node_at<K>(d, branch_nodes[cp.branch][0]),
                            node_at<K>(d, branch_nodes[cp.branch][1]), node_at<K>(d, K::kVarNodes[cp.var][0]),
                            node_at<K>(d, K::kVarNodes[cp.var][1]), value, spectral_work(slopes + c), load_matrix, full);
            }
        };
        if constexpr (requires { K::kHbOrder; }) {
            // A kind whose stamps go in an order of its own: kHbOrder, each
            // branch's value waveform with its first coupling there.
            bool seen_current[K::kBranchCount] = {}, seen_charge[std::max(K::kChargeCount, 1)] = {};
            for (const Stamp &s : K::kHbOrder) {
                const int c = s.coupling;
                // An extra stamp (option kHbExtras) on its coupling's template.
                if constexpr (kHbExtraCount<K> > 0)
                    if (!s.charge && c >= kCurrentCouplingCount<K>) {
                        const int i = c - kCurrentCouplingCount<K>;
                        const ExtraStamp &x = K::kHbExtras[i];
                        if (!d->activeG[x.coupling] || (x.jacobian_only && !load_matrix))
                            continue;
                        if (!hb_extra_on<K>(d, m, i))
                            continue;
                        const Coupling &cp = K::kCurrentCouplings[x.coupling];
                        ElementTemplate *t = &d->tmplG[x.coupling];
                        const SpectralVector *weight = K::hb_extra_weight(d, m, i);
                        double *slope = extra[2 * i + 1];
                        if (const SpectralVector *control = K::hb_extra_control_weight(d, m, i);
                            control && gCircuit->NumTimePoints != 2) {
                            e |= gCircuit->SmallSignalMode
                                     ? spbSSLoadDualWeightNonlinearQuartet(t, slope, weight, control)
                                     : spbLoadDualWeightNonlinearQuartet(t, slope, full, weight, control);
                            continue;
                        }
                        e |= spbNonlinearQuartet(t, node_at<K>(d, K::kBranchNodes[cp.branch][0]),
                                                 node_at<K>(d, K::kBranchNodes[cp.branch][1]),
                                                 node_at<K>(d, K::kVarNodes[cp.var][0]),
                                                 node_at<K>(d, K::kVarNodes[cp.var][1]),
                                                 x.value ? extra[2 * i] : nullptr, slope, load_matrix, full,
                                                 kHbExtrasOnControlOf<K> ? 0 : 1, weight, 0);
                        continue;
                    }
                if (s.charge ? !d->activeC[c] : !d->activeG[c])
                    continue;
                if constexpr (requires { K::hb_skip(d, m, c); })
                    if (!s.charge && K::hb_skip(d, m, c))
                        continue;
                // Option kHbJacobianOnly[]: current couplings of the kHbOrder
                // stamped only in a load with the Jacobian (KV_MOS1's
                // transconductances, whose branch's value went in with its
                // output conductance).
                if constexpr (requires { K::kHbJacobianOnly; })
                    if (!s.charge && !load_matrix &&
                        std::ranges::find(K::kHbJacobianOnly, c) != std::end(K::kHbJacobianOnly))
                        continue;
                // Hook hb_skip_charge(instance, model, c): a charge coupling
                // of the kHbOrder left unstamped.
                if constexpr (requires { K::hb_skip_charge(d, m, c); })
                    if (s.charge && K::hb_skip_charge(d, m, c))
                        continue;
                const Coupling &cp = s.charge ? K::kChargeCouplings[c] : K::kCurrentCouplings[c];
                NodePair nodes = s.charge ? K::kChargeNodes[cp.branch] : K::kBranchNodes[cp.branch];
                // A coupling of kReversedCouplings stamps on its branch's
                // nodes swapped, with the slope of the reversed current.
                if constexpr (requires { K::kReversedCouplings; })
                    if (!s.charge && std::ranges::find(K::kReversedCouplings, c) != std::end(K::kReversedCouplings))
                        nodes = {nodes.n, nodes.p};
                // A coupling stamped as a linear element at one value, or
                // not at all (hook hb_linear(instance, model, charge, c,
                // slope, &value): 1 for the conductance or capacitance
                // `value`, -1 for no stamp, 0 for the sampled stamp; the
                // BJT's series resistances and substrate capacitance).
                if constexpr (requires(double *slope, double *value) {
                                  K::hb_linear(d, m, s.charge, c, slope, value);
                              }) {
                    double linear = 0;
                    const int how = K::hb_linear(d, m, s.charge, c, spectral_work((s.charge ? kQd : kG) + c), &linear);
                    if (how < 0)
                        continue;
                    if (how > 0) {
                        ElementTemplate *t = s.charge ? &d->tmplC[c] : &d->tmplG[c];
                        const int p = node_at<K>(d, nodes.p), n = node_at<K>(d, nodes.n);
                        if (s.charge)
                            spbCapacitor(linear, t, p, n, load_matrix);
                        else
                            spbResistor(linear, t, p, n, load_matrix);
                        continue;
                    }
                }
                bool &seen = s.charge ? seen_charge[cp.branch] : seen_current[cp.branch];
                double *value = seen ? nullptr : spectral_work((s.charge ? kCharges : kCurrents) + cp.branch);
                seen = true;
                // Hook hb_charge_current(instance, model, q): false for a
                // charge whose waveform makes no current (a capacitance the
                // kind turns into a current of a current branch itself).
                if constexpr (requires { K::hb_charge_current(d, m, cp.branch); })
                    if (s.charge && !K::hb_charge_current(d, m, cp.branch))
                        value = nullptr;
                // A current coupling weighted per frequency (hook
                // hb_weight(instance, model, c), null for none: the BJT's
                // excess phase).
                if constexpr (requires { K::hb_weight(d, m, c); })
                    if (const SpectralVector *weight = s.charge ? nullptr : K::hb_weight(d, m, c)) {
                        e |= spbNonlinearQuartet(&d->tmplG[c], node_at<K>(d, nodes.p), node_at<K>(d, nodes.n),
                                                 node_at<K>(d, K::kVarNodes[cp.var][0]),
                                                 node_at<K>(d, K::kVarNodes[cp.var][1]), value,
                                                 spectral_work(kG + c), load_matrix, full, 1, weight, 0);
                        continue;
                    }
                // A coupling whose controlling voltage is weighted per
                // frequency (hook hb_control_weight(instance, model, charge,
                // c), null for none: a charging low-pass, a transit delay).
                // A weighted charge's own current goes in from its spectrum;
                // at one sample its coupling is the admittance jωC·w, made in
                // the kind's work array kHbScratch.
                if constexpr (requires { K::hb_control_weight(d, m, s.charge, c); })
                    if (const SpectralVector *weight = K::hb_control_weight(d, m, s.charge, c)) {
                        ElementTemplate *t = s.charge ? &d->tmplC[c] : &d->tmplG[c];
                        const int na = node_at<K>(d, nodes.p), nb = node_at<K>(d, nodes.n),
                                  ca = node_at<K>(d, K::kVarNodes[cp.var][0]),
                                  cb = node_at<K>(d, K::kVarNodes[cp.var][1]);
                        double *slope = spectral_work((s.charge ? kQd : kG) + c);
                        if (!s.charge) {
                            e |= spbNonlinearQuartet(t, na, nb, ca, cb, value, slope, load_matrix, full, 0, weight, 0);
                            continue;
                        }
                        const bool residual = gCircuit->SmallSignalMode == 0;
                        if (samples.count() > 1) {
                            if (value && residual)
                                spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(value)), na, nb, 1);
                            e |= spbNonlinearQuartet(t, na, nb, ca, cb, nullptr, slope, load_matrix, full, 0, weight,
                                                     1);
                            continue;
                        }
                        SpectralVector *y = spectral_scratch(K::kHbScratch);
                        for (int f = 0; f < gCircuit->NumFreqs; ++f) {
                            const std::complex<double> a =
                                std::complex<double>(0.0, spbOmega(f) * slope[0]) *
                                std::complex<double>(weight[f].Re, weight[f].Im);
                            y[f] = {a.real(), a.imag()};
                        }
                        if (load_matrix)
                            spbLoadComplexQuartet(y, t);
                        if (residual)
                            spbLoadComplexRHS(y, na, nb, ca, cb);
                        continue;
                    }
                // A coupling of kHbQuartets through the general quartet,
                // unweighted, in place of the resistor's or capacitor's
                // (KV_MOS1's transconductances and gate cross-capacitances,
                // whose bandwidth is the quartets' of its weighted
                // dispersion; KV_FET3's unweighted ones).
                if constexpr (requires { K::kHbQuartets; })
                    if (hb_quartet<K>(s.charge, c)) {
                        e |= spbNonlinearQuartet(s.charge ? &d->tmplC[c] : &d->tmplG[c], node_at<K>(d, nodes.p),
                                                 node_at<K>(d, nodes.n), node_at<K>(d, K::kVarNodes[cp.var][0]),
                                                 node_at<K>(d, K::kVarNodes[cp.var][1]), value,
                                                 spectral_work((s.charge ? kQd : kG) + c), load_matrix, full, 0,
                                                 nullptr, s.charge ? 1 : 0);
                        continue;
                    }
                e |= (s.charge ? spbNonlinearCapacitor : spbNonlinearResistor)(
                    s.charge ? &d->tmplC[c] : &d->tmplG[c], node_at<K>(d, nodes.p), node_at<K>(d, nodes.n),
                    node_at<K>(d, K::kVarNodes[cp.var][0]), node_at<K>(d, K::kVarNodes[cp.var][1]), value,
                    spectral_work((s.charge ? kQd : kG) + c), load_matrix, full);
            }
        } else {
            stamp(
                K::kCurrentCouplings, K::kBranchNodes, [&](int c) { return d->activeG[c]; },
                [&](int c) { return &d->tmplG[c]; }, kCurrents, kG, true, spbNonlinearResistor);
            // A folded charge stamps on its current coupling's template.
            auto charge_on = [&](int c) { return charge_active<K>(d, c); };
            auto charge_at = [&](int c) { return charge_template<K>(d, c); };
            if constexpr (requires { K::hb_charge_weight(d, m, 0); }) {
                // Hook hb_charge_weight(instance, model, k): a per-frequency weight
                // taking charge coupling k's charge to its current (jω over the
                // table diode's transit lag), or null for the plain capacitor.
                auto weighted = [&](ElementTemplate *t, int na, int nb, int ca, int cb, double *charge, double *slope,
                                    int jacobian, int band) {
                    if (const SpectralVector *weight = K::hb_charge_weight(d, m, (int)(t - d->tmplC)))
                        return spbNonlinearQuartet(t, na, nb, ca, cb, charge, slope, jacobian, band, 1, weight, 0);
                    return spbNonlinearCapacitor(t, na, nb, ca, cb, charge, slope, jacobian, band);
                };
                stamp(K::kChargeCouplings, K::kChargeNodes, charge_on, charge_at, kCharges, kQd, false, weighted);
            } else {
                stamp(K::kChargeCouplings, K::kChargeNodes, charge_on, charge_at, kCharges, kQd, false,
                      spbNonlinearCapacitor);
            }
        }
        if constexpr (kHasLinear<K>) {
            for (int i = 0; i < kLinearCount<K>; ++i) {
                if (K::linear_capacitance(d, i) == 0)
                    continue;
                const NodePair nodes = K::kLinearCapacitances[i].nodes;
                const int p = node_at<K>(d, nodes.p), n = node_at<K>(d, nodes.n);
                e |= spbNonlinearCapacitor(&K::linear_template(d, i), p, n, p, n, spectral_work(kLinear + 2 * i),
                                           spectral_work(kLinear + 2 * i + 1), load_matrix, full);
            }
        }
        if constexpr (requires { K::hb_network(d, m, load_matrix, full); })
            e |= K::hb_network(d, m, load_matrix, full);
        status = e;
    });
    return status;
}
// The first work array spectral_load leaves free, for a hook's scratch
// (hb_envelope); branch b's current waveform is spectral_work(b).
template <class K>
constexpr int kSpectralFreeWork = K::kBranchCount + K::kChargeCount +
                                  (int)std::extent_v<decltype(K::Instance::G)> +
                                  (int)std::extent_v<decltype(K::Instance::C)> + 2 * kLinearCount<K>;

// The first work array left free by spectral_load and the extra stamps'
// waveforms (option kHbExtras), for the kind's own arrays.
template <class K> constexpr int kSpectralKindWork = kSpectralFreeWork<K> + 2 * kHbExtraCount<K>;

// The sideband system takes the same stamps, matrix only, all couplings.
template <class K> int sideband_load(ModelKnot *first) { return spectral_load<K>(first, 1, 1); }

} // namespace devices::nonlinear
