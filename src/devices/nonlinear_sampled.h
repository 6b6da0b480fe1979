// The kit's harmonic-balance and sideband load for a kind whose stamps form
// a table of their own (option kHbStamps): stamps on element pairs (a charge
// row toward ground against two columns), on templates outside the coupling
// tables, charges whose current goes into the right-hand side alone, and
// currents formed from a sample's evaluation and a waveform the kind makes
// before the samples (the MOSFET's charge matrix, its charge node and Meyer's
// gate currents C(v) dv/dt). The kind writes each stamp once as data; the
// load evaluates every time sample into a buffer, then fills each stamp's
// waveforms from it and loads them in the table's order.
#pragma once

#include <array>
#include <vector>

#include "devices/nonlinear_support.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace devices::nonlinear {

// How a sampled stamp loads.
enum class HbForm : unsigned char {
    kResistor,       // the branch current and its derivative (spbNonlinearResistor)
    kCapacitor,      // the branch charge and its capacitance (spbNonlinearCapacitor)
    kDuet,           // a current and its derivative on an element pair
    kChargeDuet,     // a charge and its capacitance on an element pair
    kChargeRhs,      // a charge's current into the right-hand side alone
    kLinearResistor, // a conductance at the first sample's value (spbResistor)
};

// One stamp: its form, the kind's condition for it (hook
// hb_stamp_on(instance, model, when, load_matrix)), the branch's nodes and
// the controlling pair's (kind nodes, -1 for ground), the template
// (hb_template(instance, element)) or element pair (hb_pair(instance,
// element, pair)) it loads, and the sample's value (null for no right-hand
// side) and derivative. A kChargeRhs stamp's waveform is its value; a
// kLinearResistor's its slope.
template <class Results> struct HbStamp {
    HbForm form;
    int when;
    NodePair branch, control;
    int element;
    double (*value)(const Results &);
    double (*slope)(const Results &);
    // Whether the stamp has a value waveform: said apart, because a
    // function's address is no constant to test against null where the
    // sanitizers keep null checks.
    bool has_value = true;
};

// Set-up: the elements of every stamp that loads with the Jacobian are
// marked to take full blocks, each at the first load that brings couplings,
// for an instance with its spectral mode on (an instance held at its bias,
// whose waveforms stay constant, loads same-frequency terms alone and keeps
// its reduced blocks); a linear resistor's and a right-hand side's are not
// marked. Status 0, or the pool's (4 and above).
template <class K> int sampled_spectral_set_up(ModelKnot *first)
{
    int status = 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    auto full = [&](SparseElement *e) {
        if (status < 4)
            status = spbMarkElementForCouplings(matrix, e);
    };
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        if (!K::spectral(d))
            return;
        for_constants<0, (int)std::size(K::kHbStamps)>([&](auto i) {
            constexpr HbStamp<typename K::Results> s = K::kHbStamps[i];
            if constexpr (s.form != HbForm::kChargeRhs && s.form != HbForm::kLinearResistor) {
                if (!K::hb_stamp_on(d, m, s.when, 1))
                    return;
                if constexpr (s.form == HbForm::kResistor || s.form == HbForm::kCapacitor) {
                    const ElementTemplate *t = K::hb_template(d, s.element);
                    for (SparseElement *e : {t->Plus1, t->Plus2, t->Minus1, t->Minus2})
                        full(e);
                } else {
                    SparseElement *pair[2];
                    K::hb_pair(d, s.element, pair);
                    full(pair[0]);
                    full(pair[1]);
                }
            }
        });
    });
    return status >= 4 ? status : 0;
}

// The evaluations of one instance over its samples, shared by the
// instances of a kind; grown, never shrunk, so a load allocates only when
// the period gets longer.
template <class K> typename K::Results *sampled_points(int count)
{
    static std::vector<typename K::Results> buffer;
    if ((int)buffer.size() < count)
        buffer.resize((size_t)count);
    return buffer.data();
}

// The number of conditions the stamps name (0 to the largest `when`).
template <class K> constexpr int kHbConditionCount = [] {
    int count = 1;
    for (const auto &s : K::kHbStamps)
        count = std::max(count, s.when + 1);
    return count;
}();

// The voltages of the nodes the sampled variables read, taken per instance
// as their waveforms (or, at one sample, their DC values) so that each
// sample reads them directly; the values SpectralSamples::at gives.
template <class K> class SampledNodes {
public:
    SampledNodes(const typename K::Instance *d, const SpectralSamples &samples) : one_(samples.count() == 1)
    {
        for_constants<0, K::kNodeCount>([&](auto n) {
            if constexpr (kRead[n]) {
                const int row = kind_node<K>(d, n);
                wave_[n] = row > 0 && !one_ ? spectral_waveform(row) : nullptr;
                dc_[n] = one_ ? samples.at(row, 0) : 0.0;
            }
        });
    }
    // The variables at sample k (the leading kHbSampledVars; the rest 0).
    void variables(int k, double v[K::kVarCount]) const
    {
        auto at = [&](int n) { return one_ ? dc_[n] : wave_[n] ? wave_[n][k] : 0.0; };
        for_constants<0, kHbSampledVars<K>>([&](auto i) {
            constexpr int a = K::kVarNodes[i][0], b = K::kVarNodes[i][1];
            double x = 0, y = 0;
            if constexpr (a >= 0)
                x = at(a);
            if constexpr (b >= 0)
                y = at(b);
            v[i] = x - y;
        });
        for (int i = kHbSampledVars<K>; i < K::kVarCount; ++i)
            v[i] = 0.0;
    }

private:
    // The kind's nodes some sampled variable reads.
    static constexpr auto kRead = [] {
        std::array<bool, K::kNodeCount> read{};
        for (int i = 0; i < kHbSampledVars<K>; ++i)
            for (int side = 0; side < 2; ++side)
                if (K::kVarNodes[i][side] >= 0)
                    read[(size_t)K::kVarNodes[i][side]] = true;
        return read;
    }();
    bool one_;
    const double *wave_[K::kNodeCount] = {};
    double dc_[K::kNodeCount] = {};
};

// One stamp's waveform over the samples into work array `index` (Value a
// constant, so that the loop calls it directly).
template <auto Value, class Results> double *sampled_waveform(const Results *p, int count, int index)
{
    double *w = spectral_work(index);
    for (int k = 0; k < count; ++k)
        w[k] = Value(p[k]);
    return w;
}

// The load over kHbStamps. Each instance is evaluated at every time sample
// (once at its DC bias with its spectral mode off: hook spectral(instance)),
// from the last sample down so that sample 0 is evaluated last. Hooks:
// hb_prepare(instance, model, samples), once before the samples (waveforms
// the kind forms from the solution spectra); hb_evaluate(instance, model, k,
// v, &results, load_matrix), the kind's evaluation of sample k (K::evaluate
// with hb_flags when left out); hb_points(instance, model, points, samples)
// after the samples (envelope noise drawn from them); hb_network(instance,
// model, load_matrix, full) the kind's linear stamps after the table, its
// status. The value waveform goes into work array 1 and the slope into 0,
// so a kind's own waveforms from array 2 on stay live.
template <class K> int sampled_spectral_load(ModelKnot *first, int load_matrix, int full)
{
    using Instance = typename K::Instance;
    using Results = typename K::Results;
    int status = 0;
    for_each_ready<K>(first, [&](InstKnot *, Instance *d, typename K::Model *m) {
        if (status)
            return;
        SpectralSamples samples(K::spectral(d));
        if constexpr (requires { K::hb_prepare(d, m, samples); })
            K::hb_prepare(d, m, samples);
        const int count = samples.count();
        Results *p = sampled_points<K>(count);
        SampledNodes<K> nodes(d, samples);
        for (int k = count - 1; k >= 0; --k) {
            double v[K::kVarCount];
            nodes.variables(k, v);
            if constexpr (requires { K::hb_evaluate(d, m, k, v, p, load_matrix); })
                K::hb_evaluate(d, m, k, v, &p[k], load_matrix);
            else
                K::evaluate(v, &p[k], d, m, hb_flags<K>(load_matrix));
        }
        if constexpr (requires { K::hb_points(d, m, p, samples); })
            K::hb_points(d, m, p, samples);
        // Each condition once for the instance, not once per stamp.
        bool on[kHbConditionCount<K>];
        for (int when = 0; when < kHbConditionCount<K>; ++when)
            on[when] = K::hb_stamp_on(d, m, when, load_matrix);
        int e = 0;
        for_constants<0, (int)std::size(K::kHbStamps)>([&](auto i) {
            constexpr HbStamp<Results> s = K::kHbStamps[i];
            if (!on[s.when])
                return;
            const int na = node_at<K>(d, s.branch.p), nb = node_at<K>(d, s.branch.n);
            if constexpr (s.form == HbForm::kChargeRhs) {
                double *charge = sampled_waveform<s.value>(p, count, 0);
                spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(charge)), na, nb, 1);
            } else if constexpr (s.form == HbForm::kLinearResistor) {
                spbResistor(s.slope(p[0]), K::hb_template(d, s.element), na, nb, load_matrix);
            } else {
                const int ca = node_at<K>(d, s.control.p), cb = node_at<K>(d, s.control.n);
                double *value = nullptr;
                if constexpr (s.has_value)
                    value = sampled_waveform<s.value>(p, count, 1);
                double *slope = sampled_waveform<s.slope>(p, count, 0);
                if constexpr (s.form == HbForm::kResistor)
                    e |= spbNonlinearResistor(K::hb_template(d, s.element), na, nb, ca, cb, value, slope, load_matrix,
                                              full);
                else if constexpr (s.form == HbForm::kCapacitor)
                    e |= spbNonlinearCapacitor(K::hb_template(d, s.element), na, nb, ca, cb, value, slope, load_matrix,
                                               full);
                else {
                    SparseElement *pair[2];
                    K::hb_pair(d, s.element, pair);
                    e |= spbNonlinearDuet(pair, na, nb, ca, cb, value, slope, load_matrix, full, 0, nullptr,
                                          s.form == HbForm::kChargeDuet ? 1 : 0);
                }
            }
        });
        if constexpr (requires { K::hb_network(d, m, load_matrix, full); })
            K::hb_network(d, m, load_matrix, full);
        status = e;
    });
    return status;
}

// The sideband system takes the same stamps, matrix only, at full bandwidth.
template <class K> int sampled_sideband_load(ModelKnot *first) { return sampled_spectral_load<K>(first, 1, 1); }

} // namespace devices::nonlinear
