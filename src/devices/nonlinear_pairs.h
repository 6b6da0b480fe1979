// The kit's harmonic-balance and sideband load of a kind whose couplings
// stamp onto element pairs (option kElementPairs: the table transistors,
// whose currents are controlled by branch unknowns against ground): the
// samples of the period into waveforms the kind forms from its record, and
// from them, by the kind's tables,
//   - each pair stamp (PairStamp rows, kHbPairStamps[]): a value and a
//     derivative waveform from a branch's two nodes into one column, through
//     the nonlinear duet, weighted per frequency where the kind gives a
//     weight (a dispersion low- or high-pass, a gate delay);
//   - the branch equations (option kBranchEquations[], the leading
//     kHbBranchEquations of them): their residual waveforms on the
//     right-hand side, the derivative waveform of each variable's column as
//     a conversion block, and the unit entries of their node pairs;
//   - the kind's own rows (WaveRow rows, kHbWaveRows[]) and blocks
//     (WaveBlock rows, kHbWaveBlocks[]): a waveform of its own on a row's
//     right-hand side, and one into an element's conversion block.
// The linear stamps after them are the kind's (hook hb_network).
#pragma once

#include <algorithm>
#include <iterator>

#include "devices/nonlinear_support.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"

namespace devices::nonlinear {

// A stamp of waveforms `value` (the branch's current or charge, -1 for none:
// it went with an earlier stamp of the branch) and `slope` (its derivative
// in the column's unknown) from branch `branch`'s nodes into the column of
// kind node `column`. Hook hb_pair_weight(instance, model, weight) gives the
// per-frequency weight of slot `weight` (-1: none), or null: a weighted
// stamp is pre-weighted and resistive (a weight taking a charge to its
// current carries the jω); an unweighted one is `capacitive` or not.
struct PairStamp {
    int branch, column, value, slope, weight;
    bool capacitive;
};
// A waveform of the kind's own: onto the right-hand side of kind node `row`
// (WaveRow, `capacitive`: through jω), or as the conversion block of the
// element (row, column) of kind nodes (WaveBlock).
struct WaveRow {
    int row, wave;
    bool capacitive;
};
struct WaveBlock {
    int row, column, wave;
    bool capacitive;
};

template <class K> constexpr int kHbPairCount = (int)std::size(K::kHbPairStamps);
template <class K> constexpr int kHbWaveRowCount = [] {
    if constexpr (requires { K::kHbWaveRows; })
        return (int)std::size(K::kHbWaveRows);
    else
        return 0;
}();
template <class K> constexpr int kHbWaveBlockCount = [] {
    if constexpr (requires { K::kHbWaveBlocks; })
        return (int)std::size(K::kHbWaveBlocks);
    else
        return 0;
}();
// Option kHbBranchEquations: the leading branch equations the harmonic-balance
// load forms from the record (all when left out); the kind forms the rest as
// its own rows and blocks.
template <class K> constexpr int kHbEquationCount = [] {
    if constexpr (requires { K::kHbBranchEquations; })
        return (int)K::kHbBranchEquations;
    else if constexpr (kHasBranchEquations<K>)
        return (int)std::size(K::kBranchEquations);
    else
        return 0;
}();

// The elements of the pair stamps (the instance member hbPairs[count][2]:
// the branch's two rows in the column) and of the kind's blocks (hbBlocks),
// taken at set-up after the kind's own (null without a matrix).
template <class K> void pair_stamp_elements(SparseMatrix *A, typename K::Instance *d)
{
    for (int i = 0; i < kHbPairCount<K>; ++i) {
        const PairStamp &s = K::kHbPairStamps[i];
        const int column = node_at<K>(d, s.column);
        d->hbPairs[i][0] = A ? spGetElement(A, node_at<K>(d, K::kBranchNodes[s.branch].p), column) : nullptr;
        d->hbPairs[i][1] = A ? spGetElement(A, node_at<K>(d, K::kBranchNodes[s.branch].n), column) : nullptr;
    }
    if constexpr (kHbWaveBlockCount<K> > 0)
        for (int i = 0; i < kHbWaveBlockCount<K>; ++i) {
            const WaveBlock &b = K::kHbWaveBlocks[i];
            d->hbBlocks[i] = A ? spGetElement(A, node_at<K>(d, b.row), node_at<K>(d, b.column)) : nullptr;
        }
}

// Every element of a pair kind at set-up, after its nodes: its couplings'
// pairs (element_pairs), its branch equations' elements and its
// harmonic-balance stamps'.
template <class K> void pair_kind_elements(SparseMatrix *A, typename K::Instance *d)
{
    element_pairs<K>(A, d);
    branch_equation_elements<K>(A, d);
    pair_stamp_elements<K>(A, d);
}

// The harmonic-balance set-up: every element the load stamps with a
// derivative waveform couples all harmonics and takes a full block, first
// the equations' columns (row by row), then the pair stamps' elements and
// the kind's blocks (an element met again is full already). Hook
// hb_set_up(instance), the kind's own before (a scale the analysis's first
// load takes afresh). A failure to take a block (status 4 or more) ends
// the marking and is the set-up's.
template <class K> int pair_spectral_set_up(ModelKnot *first)
{
    int status = 0;
    auto full = [&](SparseElement *e) {
        if (e && status < 4)
            status = spbMakeBlockFull(gCircuit->Matrix, e);
    };
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *) {
        if constexpr (requires { K::hb_set_up(d); })
            K::hb_set_up(d);
        for (int e = 0; e < kHbEquationCount<K>; ++e)
            for (int j = 0; j < kBranchEquationVars<K>; ++j)
                full(d->equationElements[e][j]);
        for (auto &pair : d->hbPairs)
            for (SparseElement *e : pair)
                full(e);
        if constexpr (kHbWaveBlockCount<K> > 0)
            for (SparseElement *e : d->hbBlocks)
                full(e);
    });
    return status >= 4 ? status : 0;
}

// A derivative waveform into an element's conversion block: the
// large-signal kernels, or the sideband ones while the small-signal mixer
// system loads.
inline int load_conversion_block(SparseElement *e, double *waveform, int full, bool capacitive)
{
    if (gCircuit->SmallSignalMode)
        return spbSSLoadNonlinearBlock(e, waveform, 0, nullptr, capacitive ? 1 : 0);
    return spbLoadNonlinearBlock(e, waveform, full, 0, nullptr, capacitive ? 1 : 0);
}

// The load. Hooks: hb_prepare_model(model) below; hb_prepare(instance,
// model), once before the samples; hb_sample(instance, model, v, k,
// load_matrix, &results, waves), the kind's evaluation of sample k at its
// variables v into the record and its waveforms' samples waves[j][k]
// (kHbWaveCount of them);
// hb_pair_weight above; hb_network(instance, model, load_matrix, full),
// the kind's linear stamps after the rest (its parasitic branches), its
// status. The right-hand side loads outside the sideband system alone.
template <class K> int pair_spectral_load(ModelKnot *first, int load_matrix, int full)
{
    using Instance = typename K::Instance;
    constexpr int kWaves = K::kHbWaveCount, kVars = kBranchEquationVars<K>;
    constexpr int kEquations = kHbEquationCount<K>;
    // The kind's waveforms, then per equation its residual and the
    // derivative by each variable.
    constexpr int kEquationWaves = kWaves, kAll = kWaves + kEquations * (1 + kVars);
    static_assert(kAll <= kSpectralWorkArrays);
    const bool residual = gCircuit->SmallSignalMode == 0;
    const int J = load_matrix != 0;
    int status = 0;
    [[maybe_unused]] const typename K::Model *prepared = nullptr;
    for_each_ready<K>(first, [&](InstKnot *, Instance *d, typename K::Model *m) {
        if (status)
            return;
        // Hook hb_prepare_model(model), at the first instance of each model
        // (its per-frequency weights, which its instances share).
        if constexpr (requires { K::hb_prepare_model(m); })
            if (m != prepared) {
                K::hb_prepare_model(m);
                prepared = m;
            }
        SpectralSamples samples(true);
        if constexpr (requires { K::hb_prepare(d, m); })
            K::hb_prepare(d, m);
        double *w[kAll];
        for (int j = 0; j < kAll; ++j)
            w[j] = spectral_work(j);
        for (int k = samples.count() - 1; k >= 0; --k) {
            // The variables of sample k, each read once: the kind evaluates
            // at them and the equations take their unknowns from them. The
            // per-sample lambdas are inlined into the loop, which then costs
            // what a kind's own loop does.
            double v[K::kVarCount];
            for_constants<0, K::kVarCount>([&](auto i) __attribute__((always_inline)) {
                constexpr NodePair nodes = K::kVarNodes[i];
                v[i] = samples.at(node_at<K>(d, nodes.p), k);
                if constexpr (nodes.n >= 0)
                    v[i] -= samples.at(node_at<K>(d, nodes.n), k);
            });
            typename K::Results r;
            K::hb_sample(d, m, v, k, J, &r, w);
            // The equations' residuals, summed as the DC load sums them, and
            // their derivatives.
            for_constants<0, kEquations>([&](auto e) __attribute__((always_inline)) {
                constexpr auto q = K::kBranchEquations[e];
                constexpr int terms = kEquationTermCount<K>(e);
                static_assert(terms > 0);
                double **we = w + kEquationWaves + e * (1 + kVars);
                auto term = [&](auto t) __attribute__((always_inline)) {
                    const double I = K::current(r, q.terms[t].branch);
                    if constexpr (q.terms[t].coefficient == nullptr)
                        return I;
                    else
                        return I * (d->*q.terms[t].coefficient);
                };
                double value = term(std::integral_constant<int, 0>{});
                if constexpr (terms > 1)
                    value += term(std::integral_constant<int, 1>{});
                value -= v[q.unknown];
                if constexpr (q.voltage.p >= 0 || q.voltage.n >= 0)
                    value += samples.at(node_at<K>(d, q.voltage.p), k) - samples.at(node_at<K>(d, q.voltage.n), k);
                we[0][k] = value;
                for_constants<0, kVars>(
                    [&](auto j) __attribute__((always_inline)) { we[1 + j][k] = branch_equation_slope<K, e, j>(d, r); });
            });
        }
        // The pair stamps in the table's order.
        for (int i = 0; i < kHbPairCount<K> && !status; ++i) {
            const PairStamp &s = K::kHbPairStamps[i];
            const SpectralVector *weight = nullptr;
            if constexpr (requires { K::hb_pair_weight(d, m, 0); })
                if (s.weight >= 0)
                    weight = K::hb_pair_weight(d, m, s.weight);
            status = spbNonlinearDuet(d->hbPairs[i], node_at<K>(d, K::kBranchNodes[s.branch].p),
                                      node_at<K>(d, K::kBranchNodes[s.branch].n), node_at<K>(d, s.column), 0,
                                      s.value >= 0 ? w[s.value] : nullptr, w[s.slope], J, full,
                                      weight ? 1 : 0, weight, weight ? 0 : s.capacitive ? 1 : 0);
        }
        if (status)
            return;
        if (J) {
            // The equations' blocks in each variable's column, then the
            // kind's blocks.
            for (int e = 0; e < kEquations && !status; ++e)
                for (int j = 0; j < kVars && !status; ++j)
                    status = load_conversion_block(d->equationElements[e][j], w[kEquationWaves + e * (1 + kVars) + 1 + j],
                                                   full, false);
            if constexpr (kHbWaveBlockCount<K> > 0)
                for (int i = 0; i < kHbWaveBlockCount<K> && !status; ++i)
                    status = load_conversion_block(d->hbBlocks[i], w[K::kHbWaveBlocks[i].wave], full,
                                                   K::kHbWaveBlocks[i].capacitive);
            if (status)
                return;
            // The equations' node pairs.
            for_constants<0, kEquations>([&](auto e) {
                constexpr auto q = K::kBranchEquations[e];
                if constexpr (q.voltage.p >= 0)
                    spbLoadReal(1.0, d->equationElements[e][kVars + 1]);
                if constexpr (q.voltage.n >= 0)
                    spbLoadReal(-1.0, d->equationElements[e][kVars + 2]);
            });
        }
        if (residual) {
            for (int e = 0; e < kEquations; ++e)
                spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(w[kEquationWaves + e * (1 + kVars)])),
                           node_at<K>(d, K::kBranchEquations[e].row), 0, 0);
            if constexpr (kHbWaveRowCount<K> > 0)
                for (const WaveRow &row : K::kHbWaveRows)
                    spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(w[row.wave])),
                               node_at<K>(d, row.row), 0, row.capacitive ? 1 : 0);
        }
        if constexpr (requires { K::hb_network(d, m, load_matrix, full); })
            status = K::hb_network(d, m, J, full);
    });
    return status;
}

// The sideband system takes the same stamps, matrix only.
template <class K> int pair_sideband_load(ModelKnot *first) { return pair_spectral_load<K>(first, 1, 1); }

} // namespace devices::nonlinear
