// The kit's entries for a nonlinear kind. A kind declares its branches once
// as compile-time data (each current and charge branch with its node pair,
// each derivative it stamps as a coupling of a branch to a controlling
// variable, the variables' node pairs and its noise sources) and writes one
// evaluation that fills one record of currents, charges and their slopes at
// a bias point. Every analysis slot below stamps from that record over the
// tables: DC and the piecewise-linear pass, the operating point and its
// report, AC, harmonic balance and the sideband system, the transient, and
// the linear, spectral and FM noise. What is a kind's own (an excess-phase
// network, a thermal node, a transit delay, Newton-step limiting, terminal
// currents) comes in through hooks the kind's traits may define; a hook
// left out costs nothing. The traits are a struct of static members, so a
// load is a loop over constant tables with every call resolved at compile
// time: no allocation, virtual call or look-up per iteration.
//
// The traits `K` give:
//   types      Model, Instance, Results;
//   tables     kVarNodes[kVarCount], kBranchNodes[kBranchCount] and
//              kChargeNodes[kChargeCount] (NodePair of the kind's node
//              numbers, -1 ground), kCurrentCouplings[], kChargeCouplings[],
//              kNoise[] (NoiseDef) and kLinearCapacitances[];
//              kMarkedBranches, the leading branches marked nonlinear;
//              kNodeCount and kName;
//   values     evaluate(v, &results, instance, model, flags) with the
//              flags below; current(r, b), current_slope(r, b, var),
//              charge(r, q), charge_slope(r, q, var); ready(instance)
//              (false skips an instance without its temperature record);
//              noise_on(instance), noise_temperature(instance),
//              flicker(model), noise_current(r, branch);
//              linear_capacitance(instance, i) and linear_template(instance, i);
//   instance   the members node[kNodeCount], G[], C[], activeG[],
//              activeC[], tmplG[] and tmplC[] (one per coupling) and
//              tranState, which the kit reads and writes by name.
// The hooks, each optional, are listed with the entries that call them.
// Options of the traits, each free when left out:
//   kFoldCharges[]       charges folded into current branches before one
//                        stamp (the junctions' transient and harmonic-balance
//                        order);
//   kBranchParts[]       the part bits of each branch a parameter's
//                        sensitivity stamps reach;
//   kPwlSources          the leading piecewise-linear branches that take hook
//                        pwl_source (the rest their conductance's current);
//   kBandedCouplings[]   linear current couplings whose blocks stay banded in
//                        harmonic balance;
//   kTranCharges         false: no charge states, the kind's own charging
//                        currents (tran_adjust; the table diode);
//   kHbSampledVars       the variables harmonic balance samples (leading);
//   kHbOrder[] (Stamp)   the order of the harmonic-balance coupling stamps;
//   kAcOrder[] (Stamp)   the order AC stamps the couplings in;
//   kNetBranches, kNetScaleMagnitudes
//                        branches summed per node before they stamp
//                        (stamp_currents; the GaAs kinds);
//   kMappedNodeCount     the leading nodes the frequency map takes
//                        (kNodeCount when left out);
//   kReportFlags         the evaluation flags of the operating-point report
//                        (currents and both slopes when left out);
//   kTransientMarks      the marked branches marked in the transient too;
//   kFoldedScaleApart    a folded charge's current in the current scale
//                        apart from its branch's (the PIN diode);
//   kTranLateBranches    the branches from this one on stamp after the
//                        charges in the transient;
//   kTranOwnCharges[], kTranOwnChargeCouplings[]
//                        charges and charge couplings the kind stamps itself
//                        in the transient (hooks tran_adjust, tran_network);
//   NoiseKind::SeriesRL  thermal noise of a series R-L branch (hook
//                        series_branch);
//   kShotFactorApart, kSidebandFull, kSidebandOneTerm,
//   kSidebandWithoutFlicker, kSidebandWhiteThermal, kFmJunctionFlicker,
//   kThermalWhite, kFlickerOfMeanMagnitude
//                        the junction kinds' older noise form (at the noise;
//                        kShotFactorApart: a shot source's modulation is |I|
//                        and 2q scales it after the transform).
//   kThermalFactorApart, kSidebandLeadingFirst
//                        the bipolar form under a pump (at the noise: a
//                        thermal source's modulation |dI/dV| with 4kT apart,
//                        the one sideband term summed in FM noise's order);
//   noise_modulation(instance, i), burst(model) (hooks)
//                        how thermal source i follows a pump (white, its
//                        period mean, the whole period); burst noise beside
//                        the flicker noise of the period mean of |I|;
//   kNodeCurrents[] (NodeCurrent)
//                        per-node sums of the branch currents before
//                        kTranLateBranches (the JFET);
//   kTransientChargeOrder[] the order the transient integrates the charges in;
//   kPwlMatrixOnly       a piecewise-linear pass of conductances alone;
//   kReversedCouplings[] current couplings stamped on their branch's nodes
//                        swapped in harmonic balance (the JFET's Gmr);
//   NoiseKind::Own       a noise density of the kind's own (hook
//                        noise_density(instance, model, results, i));
//   kModulatedNoise[] (ModulatedNoiseDef)
//                        noise sources of the kind's own sums, modulated by
//                        record quantities under a pump (the Mextram);
//   kRepeatInTransient   false: no repeat cache in the transient;
// Hooks, each free when left out, beside the entries that call them:
//   tran_limit(instance, model, x)
//                        limiting in the transient only;
//   with_newton_update(limit) (helper)
//                        a DC_Limiting entry's DC solution and Newton update;
//   linear_load(instance, model, x, rhs, scale, load_matrix)
//                        linear series branches stamped last in DC, PWL and
//                        transient;
//   pwl_bias(instance, model, x, v, pass)
//                        a piecewise-linear pass that evaluates the kind at a
//                        bias per region;
//   node_of(instance, which)  the kind's node numbers from named fields of
//                        its instance in place of node[] (the MOSFET);
//   limit_variables/limited   limiting on the variables and the stamp of the
//                        limited point (the junctions);
//   pwl_source(instance, model, i, g, v)
//                        the start's fixed source behind a conductance;
//   dc_evaluate(instance, model, v, &results, flags), own_stamps(instance,
//   results)             the kind's own DC Newton evaluation and its stamps
//                        beside the couplings (the PIN diode's bias branch);
//   pwl_stamps(instance, model, v, rhs, scale)
//                        the kind's own stamps of its piecewise-linear regions;
//   pwl_dc_load, pwl_load_quiet (entries)
//                        the piecewise-linear pass as the whole DC load; the
//                        pass of a kind whose region changes are no status;
//   ac_charge, ac_network, ac_renew
//                        a charge coupling the kind loads itself in AC, its
//                        own linear AC stamps after the couplings, a model
//                        re-derived before its stale small-signal values;
//   hb_flags(load_matrix)     the evaluation flags of the harmonic-balance
//                        samples;
//   hb_envelope(instance, model, samples)
//                        after the samples, before the harmonic-balance
//                        stamps (envelope noise drawn from the waveforms);
//   hb_linear, hb_weight a coupling of the kHbOrder stamped as a linear
//                        element (or not at all), a per-frequency weight on a
//                        current coupling of it (an excess phase);
//   hb_charge_weight     a per-frequency weight on a charge's current in HB;
//   spectral_slope_work<K>(c), kSpectralFreeWork<K> (helpers)
//                        the derivative waveform of current coupling c, the
//                        first work array the load leaves free;
//   hb_skip(instance, model, c)
//                        a current coupling of the kHbOrder left unstamped;
//   hb_evaluate, hb_control_weight, hb_skip_charge, hb_charge_current,
//   kHbScratch           the kind's own evaluation of a sample (voltages
//                        formed per frequency before the samples), a weight
//                        on a coupling's controlling voltage per frequency
//                        (a charging low-pass, a transit delay), a charge
//                        coupling left unstamped, a charge whose waveform
//                        makes no current of its own (the GaAs kinds);
//   tran_evaluate(instance, model, tran, v, &results, flags, limited)
//                        the kind's own transient evaluation (device bypass);
//   branch_present, tran_charge_present
//                        branches and charges an instance does not have,
//                        skipped (branches in DC and the transient, charges
//                        in the transient); tran_adjust may return a
//                        status;
//   noise_low_frequency(model, I, f, density)
//                        a flicker source's density with the kind's own
//                        low-frequency noise in the linear noise;
//   kind_name(instance)  the name noise is recorded under;
//   load_sensitivities, rederive, d_op_point
//                        the sensitivity pieces of the difference-quotient
//                        frame.
// The frequency map skips an instance without a record. The loops over the
// tables unroll at compile time (for_constants); spectral_load fetches its
// work arrays once per instance, not at every sample.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/shared_values.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "tran/tran.h"

// Marks the rows of nodes p and n as carrying a nonlinear element, for the
// analysis's own compression of large Newton steps (ground is skipped). The
// loads fetch the table (load_context()->nonlinear_marks, null while a
// running analysis has none) once per load.
inline void junction_mark_nonlinear(int *marks, int p, int n)
{
    if (marks) {
        marks[p] = 1;
        marks[n] = 1;
        marks[0] = 0;
    }
}

// One noise current source of an instance between nodes p and n.
struct JunctionNoiseSource {
    const char *name; // the contribution's name ("id", "Rs", ...)
    double density;   // A^2/Hz
    int p, n;
};
// Adds the sources to every output pair (transfer of a source: Z_p - Z_n) and
// records them as one group of named contributions under the instance.
void add_junction_noise(ComplexPair **transfer, ComplexPair **correlation, int count, const char *instance,
                        const char *kind, const JunctionNoiseSource *sources, int source_count);
// add_named_noise, for sources whose contribution to the pair (i, j) of
// outputs is a term of their own, is the kit's (devices/shared_values.h).

namespace devices::nonlinear {

// Two of a kind's node numbers (-1: ground); [0] and [1] read them too.
struct NodePair {
    int p, n;
    constexpr int operator[](int k) const { return k ? n : p; }
};
// A derivative the loads stamp: a branch (current or charge) and the
// variable it depends on.
struct Coupling {
    int branch, var;
};
// One stamp of an order table (kAcOrder, kHbOrder): a current coupling or,
// with `charge`, a charge coupling, by its index in its table.
struct Stamp {
    bool charge;
    int coupling;
};

// An option of the traits, a constexpr bool K::name read as name##Of<K>,
// false when the kind leaves it out.
#define ZV_NONLINEAR_OPTION(name)                                                                               \
    template <class K> constexpr bool name##Of = [] {                                                          \
        if constexpr (requires { K::name; })                                                                   \
            return K::name;                                                                                    \
        else                                                                                                   \
            return false;                                                                                      \
    }()

// What an evaluation computes: the branch currents, their slopes, the
// charges, their slopes.
constexpr int kWantCurrents = 1, kWantSlopes = 2, kWantCharges = 4, kWantChargeSlopes = 8;

// A noise source of the kind: shot noise 2q|I| of a current (with flicker
// noise following it when `flicker` is set) or thermal noise 4kT·dI/dV of a
// branch's conductance by its own variable, between the branch's nodes.
// FM noise reports the `fm_first` sources first.
// NoiseKind::Own is a density the kind's hook noise_density(instance, model,
// results, i) gives (a channel's thermal noise), with flicker noise following
// the branch's current when `flicker` is set.
enum class NoiseKind { Shot, Thermal, SeriesRL, Own };
struct NoiseDef {
    const char *name;
    NodePair nodes;
    NoiseKind kind;
    int branch, var;
    bool flicker = false, fm_first = false;
};
// The flicker law Kf |I|^Af / f^Bf of a model.
struct Flicker {
    double Kf, Af, Bf;
};
// A SeriesRL source (the table diode's series branch): the thermal noise of a
// resistance 1/G in series with an inductance L, seen as a current between
// the branch's ends, 4kT Re 1/(1/G + jωL) = 4kT G / (1 + (ωLG)^2); hook
// series_branch(instance, model, i) gives G and L of source i.
struct SeriesBranch {
    double G, L;
};
inline double series_rl_density(double kT4, SeriesBranch b, double w)
{
    const double X = w * b.L * b.G;
    return kT4 * b.G / (1.0 + X * X);
}
template <class K> constexpr bool kHasSeriesRL = [] {
    for (const NoiseDef &def : K::kNoise)
        if (def.kind == NoiseKind::SeriesRL)
            return true;
    return false;
}();

// A linear capacitance between two of the kind's nodes (overlap
// capacitances beside the evaluated charges), and its transient state after
// the charge states.
struct LinearCapacitance {
    NodePair nodes;
    int state;
};

constexpr double kTwoCharge = 3.20435466e-19;
constexpr double kFourBoltzmann = 5.522632e-23;
// The lowest frequency flicker terms are taken at: a noise frequency of 0
// would make them infinite.
constexpr double kLowestFlickerFrequency = 8.9e-15;

// f(std::integral_constant<int, k>{}) for k = First, ..., Last - 1 in
// order: a loop over a kind's tables unrolled at compile time, so that every
// index, branch and variable is a constant of the load (the record's
// accessors fold to one member each).
template <int First, int Last, typename F> inline void for_constants(F &&f)
{
    if constexpr (First < Last)
        [&]<int... k>(std::integer_sequence<int, k...>) {
            (f(std::integral_constant<int, First + k>{}), ...);
        }(std::make_integer_sequence<int, Last - First>{});
}

template <class K> constexpr int kCurrentCouplingCount = (int)std::size(K::kCurrentCouplings);
template <class K> constexpr int kChargeCouplingCount = (int)std::size(K::kChargeCouplings);
template <class K> constexpr int kNoiseCount = (int)std::size(K::kNoise);
// A kind without linear capacitances leaves out the table and its two hooks.
template <class K> constexpr bool kHasLinear = requires { K::kLinearCapacitances; };
template <class K> constexpr int kLinearCount = [] {
    if constexpr (kHasLinear<K>)
        return (int)std::size(K::kLinearCapacitances);
    else
        return 0;
}();
// Option kChargeStateNodes[] (MOS9): the charges are summed per node of the
// kind before they integrate, one state per node of the table, in its order
// (in the transient).
template <class K> constexpr bool kNetCharges = requires { K::kChargeStateNodes; };
template <class K> constexpr int kChargeStates = [] {
    if constexpr (kNetCharges<K>)
        return (int)std::size(K::kChargeStateNodes);
    else
        return K::kChargeCount;
}();
// The charge states of an instance: one per charge (per node of
// kChargeStateNodes), one per linear capacitance.
template <class K> constexpr int kStateCount = kChargeStates<K> + kLinearCount<K>;
// kTranCharges false (the table diode, which makes its charging current
// C dv/dt itself in tran_adjust): the charges take no transient state and are
// not evaluated in the transient.
template <class K> constexpr bool kTranCharges = [] {
    if constexpr (requires { K::kTranCharges; })
        return K::kTranCharges;
    else
        return true;
}();
template <class K> constexpr int kTranStateCount = kTranCharges<K> ? kStateCount<K> : kLinearCount<K>;
// kHbSampledVars (the table diode): harmonic balance samples the leading
// variables only; the rest control branches the kind loads as a linear
// network there (hb_skip, hb_network) and read 0 at the samples.
template <class K> constexpr int kHbSampledVars = [] {
    if constexpr (requires { K::kHbSampledVars; })
        return K::kHbSampledVars;
    else
        return K::kVarCount;
}();

// The index of the current coupling (branch, var), -1 for none: found at
// compile time where the arguments are constants.
template <class K> constexpr int current_coupling(int branch, int var)
{
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
        if (K::kCurrentCouplings[k].branch == branch && K::kCurrentCouplings[k].var == var)
            return k;
    return -1;
}

// Charges folded into current branches (a junction's integrated charge
// current and capacitive conductance join its current and conductance
// before one stamp, on one template): kFoldCharges[q] is the current branch
// charge q joins (-1: stamped on its own). A folded charge coupling (q, var)
// stamps through the current coupling (kFoldCharges[q], var) and has no
// template of its own; a kind whose charges all fold leaves out activeC[]
// and tmplC[]. Left out: every charge stamps on its own.
template <class K> constexpr bool kFoldsCharges = requires { K::kFoldCharges; };
// Whether charge q folds into a current branch.
template <class K> constexpr bool folded_charge(int q)
{
    if constexpr (kFoldsCharges<K>)
        return K::kFoldCharges[q] >= 0;
    else
        return false;
}

// For each charge coupling the current coupling it folds into (-1: none).
template <class K> constexpr auto kFoldTarget = [] {
    std::array<int, kChargeCouplingCount<K>> into{};
    for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
        into[k] = -1;
        if constexpr (kFoldsCharges<K>) {
            const int b = K::kFoldCharges[K::kChargeCouplings[k].branch];
            if (b >= 0)
                into[k] = current_coupling<K>(b, K::kChargeCouplings[k].var);
        }
    }
    return into;
}();
// For each current coupling the charge coupling folded into it (-1: none).
template <class K> constexpr auto kFoldedCharge = [] {
    std::array<int, kCurrentCouplingCount<K>> from{};
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        from[k] = -1;
        for (int c = 0; c < kChargeCouplingCount<K>; ++c)
            if (kFoldTarget<K>[c] == k)
                from[k] = c;
    }
    return from;
}();
template <class K> constexpr bool kFoldsAllCharges = [] {
    for (int c = 0; c < kChargeCouplingCount<K>; ++c)
        if (kFoldTarget<K>[c] < 0)
            return false;
    return kFoldsCharges<K>;
}();
// Every folded charge coupling has its current coupling, one charge to each.
template <class K> constexpr bool kFoldsWellFormed = [] {
    if constexpr (kFoldsCharges<K>) {
        for (int q = 0; q < K::kChargeCount; ++q)
            if (K::kFoldCharges[q] >= 0 && (K::kChargeNodes[q].p != K::kBranchNodes[K::kFoldCharges[q]].p ||
                                            K::kChargeNodes[q].n != K::kBranchNodes[K::kFoldCharges[q]].n))
                return false;
        for (int c = 0; c < kChargeCouplingCount<K>; ++c) {
            if (K::kFoldCharges[K::kChargeCouplings[c].branch] >= 0 && kFoldTarget<K>[c] < 0)
                return false;
            for (int e = 0; e < c; ++e)
                if (kFoldTarget<K>[c] >= 0 && kFoldTarget<K>[e] == kFoldTarget<K>[c])
                    return false;
        }
    }
    return true;
}();
// Whether charge coupling k stamps, and the template it stamps through.
template <class K> inline bool charge_active(const typename K::Instance *d, int k)
{
    if constexpr (kFoldsAllCharges<K>)
        return d->activeG[kFoldTarget<K>[k]];
    else if constexpr (kFoldsCharges<K>)
        return kFoldTarget<K>[k] >= 0 ? d->activeG[kFoldTarget<K>[k]] : d->activeC[k];
    else
        return d->activeC[k];
}
template <class K> inline ElementTemplate *charge_template(typename K::Instance *d, int k)
{
    if constexpr (kFoldsAllCharges<K>)
        return &d->tmplG[kFoldTarget<K>[k]];
    else if constexpr (kFoldsCharges<K>)
        return kFoldTarget<K>[k] >= 0 ? &d->tmplG[kFoldTarget<K>[k]] : &d->tmplC[k];
    else
        return &d->tmplC[k];
}

// Node `which` of an instance: its node[] entry, or what hook node_of gives
// for a kind whose instance keeps its node numbers in named fields.
template <class K>
constexpr bool kNamedNodes = requires(const typename K::Instance *d) { K::node_of(d, 0); };
template <class K> inline int kind_node(const typename K::Instance *d, int which)
{
    if constexpr (kNamedNodes<K>)
        return K::node_of(d, which);
    else
        return d->node[which];
}

template <class K> inline int node_at(const typename K::Instance *d, int which)
{
    return which < 0 ? 0 : kind_node<K>(d, which);
}

// The variables of an instance from the voltage of each node (the leading
// Count of them; the rest read 0).
template <class K, int Count = K::kVarCount, typename Voltage>
inline void variables_of(const typename K::Instance *d, Voltage voltage, double v[K::kVarCount])
{
    for_constants<0, Count>([&](auto k) {
        constexpr int p = K::kVarNodes[k][0], n = K::kVarNodes[k][1];
        double a = 0, b = 0;
        if constexpr (p >= 0)
            a = voltage(kind_node<K>(d, p));
        if constexpr (n >= 0)
            b = voltage(kind_node<K>(d, n));
        v[k] = a - b;
    });
    for (int k = Count; k < K::kVarCount; ++k)
        v[k] = 0.0;
}
template <class K> inline void variables_at(const typename K::Instance *d, const double *x, double v[K::kVarCount])
{
    variables_of<K>(d, [x](int node) { return x[node]; }, v);
}

// The model record the loads read for an instance: the model knot's, or
// what hook model_of(instance) gives for a kind whose instances carry their
// parameters themselves.
template <class K> constexpr bool kOwnModel = requires(typename K::Instance *d) { K::model_of(d); };

// visit(knot, instance, model) for every instance of the chain with its
// records, and the same for those the kind can load (hook ready(instance)).
template <class K, typename Visit> void for_each_record_of(ModelKnot *first, Visit visit)
{
    if constexpr (kOwnModel<K>)
        for_each_instance(first, [&](InstKnot *knot) {
            if (auto *d = static_cast<typename K::Instance *>(knot->instance_data))
                visit(knot, d, K::model_of(d));
        });
    else
        for_each_model_instance<typename K::Model, typename K::Instance>(
            first, [&](InstKnot *knot, typename K::Model *m, typename K::Instance *d) { visit(knot, d, m); });
}
template <class K, typename Visit> void for_each_ready(ModelKnot *first, Visit visit)
{
    for_each_record_of<K>(first, [&](InstKnot *knot, typename K::Instance *d, typename K::Model *m) {
        if (K::ready(d))
            visit(knot, d, m);
    });
}

// A current between two of the instance's nodes into the right-hand side
// and the current scale.
template <class K>
inline void add_pair_current(const typename K::Instance *d, NodePair nodes, double I, double *rhs, double *scale)
{
    add_dc_current(rhs, scale, node_at<K>(d, nodes.p), node_at<K>(d, nodes.n), I);
}

// Option kNetBranches (the GaAs kinds, which add each node's net current at
// once): the leading kNetBranches branches are summed per node of the kind
// first, and each node they touch takes its net current into the right-hand
// side and |net| into the current scale (with kNetScaleMagnitudes, the sum of
// the branches' magnitudes); the branches after them stamp one by one.
template <class K> constexpr int kNetBranches = [] {
    if constexpr (requires { K::kNetBranches; })
        return (int)K::kNetBranches;
    else
        return 0;
}();
template <class K> constexpr bool kNetScaleMagnitudes = [] {
    if constexpr (requires { K::kNetScaleMagnitudes; })
        return (bool)K::kNetScaleMagnitudes;
    else
        return false;
}();
template <class K> constexpr auto kNetNodes = [] {
    std::array<bool, K::kNodeCount> touched{};
    for (int b = 0; b < kNetBranches<K>; ++b)
        for (int which : {K::kBranchNodes[b].p, K::kBranchNodes[b].n})
            if (which >= 0)
                touched[which] = true;
    return touched;
}();
template <class K>
inline void add_net_currents(const typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale)
{
    double net[K::kNodeCount] = {}, size[K::kNodeCount] = {};
    for_constants<0, kNetBranches<K>>([&](auto b) {
        const double I = K::current(r, b);
        constexpr NodePair nodes = K::kBranchNodes[b];
        if constexpr (nodes.p >= 0) {
            net[nodes.p] -= I;
            size[nodes.p] += std::fabs(I);
        }
        if constexpr (nodes.n >= 0) {
            net[nodes.n] += I;
            size[nodes.n] += std::fabs(I);
        }
    });
    for_constants<0, K::kNodeCount>([&](auto k) {
        if constexpr (kNetNodes<K>[k]) {
            rhs[d->node[k]] += net[k];
            scale[d->node[k]] += kNetScaleMagnitudes<K> ? size[k] : std::fabs(net[k]);
        }
    });
}

// Per-node stamping (the JFET, whose loads sum the branch currents at each
// node first): kNodeCurrents[] gives the right-hand side and scale of the
// branches before kTranLateBranches as one sum per node, in row order; the
// late branches (series resistances) and their couplings, the last of the
// table, stamp after them (in the transient after the charges), only where
// their coupling is active. Unrolled over the tables at compile time.
struct NodeTerm {
    int branch;
    double sign;
};
struct NodeCurrent {
    int node;
    NodeTerm terms[2];
};
template <class K> constexpr bool kHasNodeCurrents = requires { K::kNodeCurrents; };
template <class K> constexpr int kTranLateBranch = [] {
    if constexpr (requires { K::kTranLateBranches; })
        return (int)K::kTranLateBranches;
    else
        return K::kBranchCount;
}();
template <class K>
void stamp_node_currents(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                         bool load_matrix)
{
    for_constants<0, (int)std::size(K::kNodeCurrents)>([&](auto i) {
        constexpr NodeCurrent row = K::kNodeCurrents[i];
        const int node = node_at<K>(d, row.node);
        const double I0 = K::current(r, row.terms[0].branch), I1 = K::current(r, row.terms[1].branch);
        rhs[node] += row.terms[0].sign * I0 + row.terms[1].sign * I1;
        scale[node] += std::fabs(I0) + std::fabs(I1);
    });
    if (load_matrix)
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            constexpr Coupling c = K::kCurrentCouplings[k];
            if constexpr (c.branch < kTranLateBranch<K>)
                if (d->activeG[k])
                    load_template(d->tmplG[k], K::current_slope(r, c.branch, c.var));
        });
}
template <class K>
void stamp_late_branches(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale,
                         bool load_matrix)
{
    for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
        constexpr Coupling c = K::kCurrentCouplings[k];
        if constexpr (c.branch >= kTranLateBranch<K>)
            if (d->activeG[k]) {
                add_pair_current<K>(d, K::kBranchNodes[c.branch], K::current(r, c.branch), rhs, scale);
                if (load_matrix)
                    load_template(d->tmplG[k], K::current_slope(r, c.branch, c.var));
            }
    });
}

// Option kElementSums[] (MOS9, whose loads sum their stamps per element of
// its nodes before they load): the DC, AC and transient loads put the
// matrix stamps through one sum per element of the kind's nodes, the
// instance member elements[kNodeCount][kNodeCount] (row node, column node),
// in place of the couplings' templates (harmonic balance keeps those). Each
// entry names a current branch, a charge, or a current branch with the
// charge whose slopes join its own first (a junction's capacitance beside
// its conductance: one coupling of the charge to each of the branch's
// variables); the entries sum in the table's order. An entry takes, for
// each node its variables touch, the sum of its couplings' slopes by that
// node's voltage in the couplings' order (+ where the node is a variable's
// first, - where its second), times the load's factor for a charge (ω, the
// integration coefficient), into its branch's two rows. The elements whose
// sum is not zero load last, in row order.
struct ElementSum {
    int branch, charge; // -1: none
};
template <class K> constexpr bool kSumsElements = requires { K::kElementSums; };
template <class K, bool Charge> constexpr const auto &couplings_of()
{
    if constexpr (Charge)
        return K::kChargeCouplings;
    else
        return K::kCurrentCouplings;
}
// The first coupling of branch (or charge) b whose variable touches node
// `column`, -1 for none.
template <class K, bool Charge> constexpr int first_column_coupling(int b, int column)
{
    const auto &couplings = couplings_of<K, Charge>();
    for (int k = 0; k < (int)std::size(couplings); ++k)
        if (couplings[k].branch == b &&
            (K::kVarNodes[couplings[k].var].p == column || K::kVarNodes[couplings[k].var].n == column))
            return k;
    return -1;
}
// The charge coupling of charge q by the variable of current coupling k.
template <class K> constexpr int joined_charge_coupling(int q, int k)
{
    for (int c = 0; c < kChargeCouplingCount<K>; ++c)
        if (K::kChargeCouplings[c].branch == q && K::kChargeCouplings[c].var == K::kCurrentCouplings[k].var)
            return c;
    return -1;
}
// Branch (or charge) B's slopes by the voltage of node Column, summed in the
// couplings' order; slope(k) gives coupling k's.
template <class K, bool Charge, int B, int Column, typename Slope>
[[gnu::always_inline]] inline double column_sum(Slope slope)
{
    constexpr int first = first_column_coupling<K, Charge>(B, Column);
    double s = 0.0;
    for_constants<0, (int)std::size(couplings_of<K, Charge>())>([&](auto k) {
        constexpr Coupling c = couplings_of<K, Charge>()[k];
        constexpr NodePair v = K::kVarNodes[c.var];
        if constexpr (c.branch == B && (v.p == Column || v.n == Column)) {
            const double g = v.p == Column ? slope(k) : -slope(k);
            if constexpr (k == first)
                s = g;
            else
                s += g;
        }
    });
    return s;
}
// Branch (or charge) B's sums, times `factor` where Scaled, into the rows of
// its nodes.
template <class K, bool Charge, bool Scaled, int B, typename Slope>
[[gnu::always_inline]] inline void add_branch_sums(double (*J)[K::kNodeCount], Slope slope, double factor)
{
    constexpr NodePair nodes = Charge ? K::kChargeNodes[B] : K::kBranchNodes[B];
    for_constants<0, K::kNodeCount>([&](auto column) {
        if constexpr (first_column_coupling<K, Charge>(B, column) >= 0) {
            double s = column_sum<K, Charge, B, column>(slope);
            if constexpr (Scaled)
                s = factor * s;
            if constexpr (nodes.p >= 0)
                J[nodes.p][column] += s;
            if constexpr (nodes.n >= 0)
                J[nodes.n][column] -= s;
        }
    });
}
// The entries' sums: current slopes g(k) into re; with Charges, the charge
// slopes c(k) times factor into im, or, with Join, a joined charge's into
// its current's slopes (g + factor c) and the rest into im as well (the
// transient, re and im one sum).
template <class K, bool Charges, bool Join, typename G, typename C>
[[gnu::always_inline]] inline void element_sums(double (*re)[K::kNodeCount], double (*im)[K::kNodeCount], G g, C c,
                                                double factor)
{
    for_constants<0, (int)std::size(K::kElementSums)>([&](auto e) {
        constexpr ElementSum entry = K::kElementSums[e];
        if constexpr (entry.branch >= 0)
            add_branch_sums<K, false, false, entry.branch>(
                re,
                [&](auto k) {
                    if constexpr (entry.charge >= 0) {
                        constexpr int q = joined_charge_coupling<K>(entry.charge, k);
                        static_assert(q >= 0, "a joined charge couples to each of its branch's variables");
                        if constexpr (Charges && Join)
                            return g(k) + factor * c(std::integral_constant<int, q>{});
                    }
                    return g(k);
                },
                factor);
        if constexpr (entry.charge >= 0 && Charges && (entry.branch < 0 || !Join))
            add_branch_sums<K, true, true, entry.charge>(im, c, factor);
    });
}
// The sums of one evaluation (DC; in the transient from the first time
// step on with the integration coefficient `coef`) into the elements.
template <class K>
void load_element_sums(typename K::Instance *d, const typename K::Results &r, bool charges, double coef)
{
    double J[K::kNodeCount][K::kNodeCount] = {};
    auto g = [&](auto k) { return K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var); };
    auto c = [&](auto k) { return K::charge_slope(r, K::kChargeCouplings[k].branch, K::kChargeCouplings[k].var); };
    if (charges)
        element_sums<K, true, true>(J, J, g, c, coef);
    else
        element_sums<K, false, true>(J, J, g, c, coef);
    for (int a = 0; a < K::kNodeCount; ++a)
        for (int b = 0; b < K::kNodeCount; ++b)
            if (J[a][b] != 0.0)
                add_real(d->elements[a][b], J[a][b]);
}
// The AC sums from the stored small-signal values: g real, ωC imaginary.
template <class K> void load_element_sums_ac(typename K::Instance *d, double w)
{
    double re[K::kNodeCount][K::kNodeCount] = {}, im[K::kNodeCount][K::kNodeCount] = {};
    element_sums<K, true, false>(
        re, im, [&](auto k) { return d->G[k]; }, [&](auto k) { return d->C[k]; }, w);
    for (int a = 0; a < K::kNodeCount; ++a)
        for (int b = 0; b < K::kNodeCount; ++b)
            if (re[a][b] != 0.0 || im[a][b] != 0.0)
                add_complex(d->elements[a][b], re[a][b], im[a][b]);
}

// Every branch current of an evaluation into the right-hand side and the
// current scale and, when asked, every active coupling's slope into its
// template. Hook: terminal_currents(instance, results), which keeps the
// terminal currents the queries answer.
template <class K>
[[gnu::always_inline]] inline void stamp_currents(typename K::Instance *d, const typename K::Results &r, double *rhs,
                                                  double *scale, bool load_matrix)
{
    if constexpr (kHasNodeCurrents<K>) {
        stamp_node_currents<K>(d, r, rhs, scale, load_matrix);
        if constexpr (requires { K::terminal_currents(d, r); })
            K::terminal_currents(d, r);
        return;
    }
    if constexpr (kNetBranches<K> > 0)
        add_net_currents<K>(d, r, rhs, scale);
    for_constants<kNetBranches<K>, K::kBranchCount>([&](auto b) {
        // A branch the instance does not have (hook branch_present(instance,
        // b): the PIN diode's series resistance where none is given) adds
        // nothing.
        if constexpr (requires { K::branch_present(d, b); })
            if (!K::branch_present(d, b))
                return;
        add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
    });
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    // A kind that sums per element loads its matrix apart (load_element_sums).
    if constexpr (kSumsElements<K>)
        return;
    if (load_matrix)
        for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
            if (d->activeG[k])
                load_template(d->tmplG[k],
                              K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var));
        });
}

// Hook: limit(instance, model, x, mode), the kind's Newton-step limiting of
// its junctions on the solution (mode 0: none, 2: against the previous
// iteration).
template <class K> inline void limit(typename K::Instance *d, const typename K::Model *m, double *x, int mode)
{
    if constexpr (requires { K::limit(d, m, x, mode); })
        K::limit(d, m, x, mode);
}

// The vectors of a DC_Limiting entry, the limiting of the pending Newton
// step itself: limit(x, dx) with the DC solution and the load context's
// Newton update, returning how many junctions it shortened; 0, and nothing
// limited, while either is missing.
template <typename Limit> int with_newton_update(Limit limit)
{
    double *x = device_dc_solution(), *dx = load_context()->newton_update;
    if (!x || !dx)
        return 0;
    return limit(x, dx);
}

// The repeat cache of a kind with a costly evaluation (hook repeat(instance),
// the instance's Repeat record): within one Newton solve
// (load_context()->repeat_epoch non-zero and new for that solve) nothing an
// evaluation reads changes but the variables, so a record made in the same
// solve at the same variables, bit for bit, with at least the flags asked
// for, is used again (most instances of a large circuit come back to the
// same voltages from one iteration to the next). Outside a solve (epoch 0)
// every load evaluates. Only for a kind whose evaluation changes nothing of
// the instance.
template <int VarCount, typename Results> struct Repeat {
    unsigned long long epoch = 0; // 0: nothing kept
    int flags = 0;
    double v[VarCount] = {};
    Results results;
};

// The evaluation of a Newton load, through the repeat cache where the kind
// keeps one. This is where bypass and the other evaluation-speed work of
// every kind belong.
template <class K>
inline void evaluate_in_solve(const double *v, typename K::Results *r, typename K::Instance *d,
                              const typename K::Model *m, int flags)
{
    if constexpr (requires { K::repeat(d); }) {
        auto *kept = K::repeat(d);
        const unsigned long long epoch = load_context()->repeat_epoch;
        if (epoch != 0 && kept->epoch == epoch && (kept->flags & flags) == flags &&
            std::equal(v, v + K::kVarCount, kept->v, [](double a, double b) {
                return std::bit_cast<unsigned long long>(a) == std::bit_cast<unsigned long long>(b);
            })) {
            *r = kept->results;
            return;
        }
        K::evaluate(v, r, d, m, flags);
        if (epoch != 0) {
            kept->epoch = epoch;
            kept->flags = flags;
            std::copy(v, v + K::kVarCount, kept->v);
            kept->results = *r;
        }
    } else {
        K::evaluate(v, r, d, m, flags);
    }
}

// Newton-step limiting on the variables, for a junction whose limited
// voltage has no node of its own to go back into (hook
// limit_variables(instance, model, v, mode), true when it changed v), and
// the kind's stamp of the limited point (hook limited(instance, model,
// unlimited, v, &results): JUNCAP's chord to the unlimited voltage in
// series with the conductance). Free when the kind has neither.
template <class K> struct LimitedVariables {
    static constexpr bool kOn = requires(typename K::Instance *d, const typename K::Model *m, double *v) {
        K::limit_variables(d, m, v, 0);
    };
    bool changed = false;
    std::array<double, kOn ? K::kVarCount : 0> unlimited{};
    LimitedVariables(typename K::Instance *d, const typename K::Model *m, double *v, int mode)
    {
        if constexpr (kOn) {
            std::copy(v, v + K::kVarCount, unlimited.begin());
            changed = mode != 0 && K::limit_variables(d, m, v, mode);
        }
    }
    void adjust(typename K::Instance *d, const typename K::Model *m, const double *v, typename K::Results *r) const
    {
        if constexpr (kOn)
            if (changed)
                K::limited(d, m, unlimited.data(), v, r);
    }
};

// DC, the piecewise-linear pass and the operating point.

// The marks of the kind's nonlinear branches (kMarkedBranches).
template <class K> inline void mark_branches(const typename K::Instance *d, int *marks)
{
    for_constants<0, K::kMarkedBranches>([&](auto b) {
        junction_mark_nonlinear(marks, node_at<K>(d, K::kBranchNodes[b][0]), node_at<K>(d, K::kBranchNodes[b][1]));
    });
    // Option kMarkedNodes[]: nodes marked beside the branches' (MOS9's gate).
    if constexpr (requires { K::kMarkedNodes; })
        for (int which : K::kMarkedNodes)
            junction_mark_nonlinear(marks, node_at<K>(d, which), 0);
}

template <class K> int dc_load(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        const int limiting = load_context()->limiting_mode;
        int *marks = load_context()->nonlinear_marks;
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            limit<K>(d, m, x, limiting);
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            LimitedVariables<K> limited(d, m, v, limiting);
            typename K::Results r;
            const int flags = load_matrix ? kWantCurrents | kWantSlopes : kWantCurrents;
            // The kind's own evaluation in the DC Newton load (hook
            // dc_evaluate(instance, model, v, &results, flags)): the PIN
            // diode's bias branch of its two passes.
            if constexpr (requires { K::dc_evaluate(d, m, v, &r, flags); })
                K::dc_evaluate(d, m, v, &r, flags);
            else
                evaluate_in_solve<K>(v, &r, d, m, flags);
            limited.adjust(d, m, v, &r);
            stamp_currents<K>(d, r, rhs, scale, load_matrix != 0);
            if constexpr (kSumsElements<K>)
                if (load_matrix)
                    load_element_sums<K>(d, r, false, 0.0);
            // Stamps of the kind's own beside the couplings (hook
            // own_stamps(instance, results), with the matrix only): the PIN
            // diode's ones of its branch unknown.
            if constexpr (requires { K::own_stamps(d, r); })
                if (load_matrix)
                    K::own_stamps(d, r);
            mark_branches<K>(d, marks);
            if constexpr (kHasNodeCurrents<K>)
                stamp_late_branches<K>(d, r, rhs, scale, load_matrix != 0);
            // A kind whose linear series branches stamp after the rest.
            if constexpr (requires { K::linear_load(d, m, x, rhs, scale, true); })
                K::linear_load(d, m, x, rhs, scale, load_matrix != 0);
            rhs[0] = scale[0] = 0;
        });
    });
}

// The piecewise-linear pass: the kind's regions follow the solution
// (hook pwl_regions(instance, model, v, pass), none when left out, the number of changes; pass 1
// keeps a region the netlist gave, pass 2 lets every region change), and the
// linear branches kPwlBranches (couplings of a branch to its own variable)
// load as conductances where pwl_conductance(instance, model, i, &g) gives
// one. Returns the number of region changes.
template <class K> constexpr int kPwlSourceCount = [] {
    if constexpr (requires { K::kPwlSources; })
        return (int)K::kPwlSources;
    else
        return (int)std::size(K::kPwlBranches);
}();
template <class K> int pwl_load_evaluated(ModelKnot *first, int pass);
template <class K> int pwl_load(ModelKnot *first, int pass)
{
    if constexpr (requires(typename K::Instance *d, typename K::Model *m, double *x, double *v) {
                      K::pwl_bias(d, m, x, v, pass);
                  })
        return pwl_load_evaluated<K>(first, pass);
    else
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int changes = 0;
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            if constexpr (requires { K::pwl_regions(d, m, v, pass); })
                changes += K::pwl_regions(d, m, v, pass);
            // The kind's own stamps of its regions (hook pwl_stamps(instance,
            // model, v, rhs, scale): the BJT's linearised junctions).
            if constexpr (requires { K::pwl_stamps(d, m, v, rhs, scale); })
                K::pwl_stamps(d, m, v, rhs, scale);
            for (int i = 0; i < (int)std::size(K::kPwlBranches); ++i) {
                const Coupling c = K::kPwlBranches[i];
                double g;
                if (!K::pwl_conductance(d, m, i, &g))
                    continue;
                // A branch the start holds as its conductance behind a fixed
                // source (hook pwl_source(instance, model, i, g, v), the
                // source's current into the right-hand side alone: the
                // junctions' 25 emission voltages) in place of the
                // conductance's current.
                // Option kPwlSources: only the leading kPwlSources of
                // kPwlBranches take the hook (the rest, a series resistance,
                // their conductance's current).
                if constexpr (requires { K::pwl_source(d, m, i, g, v); }) {
                    if (i < kPwlSourceCount<K>) {
                        const double J = K::pwl_source(d, m, i, g, v);
                        const int p = node_at<K>(d, K::kBranchNodes[c.branch][0]),
                                  n = node_at<K>(d, K::kBranchNodes[c.branch][1]);
                        if (J != 0) {
                            rhs[p] += J;
                            rhs[n] -= J;
                        }
                    } else {
                        add_pair_current<K>(d, K::kBranchNodes[c.branch], g * v[c.var], rhs, scale);
                    }
                } else if constexpr (!requires { K::kPwlMatrixOnly; }) {
                    // A kind with kPwlMatrixOnly loads the conductances alone.
                    add_pair_current<K>(d, K::kBranchNodes[c.branch], g * v[c.var], rhs, scale);
                }
                const int k = current_coupling<K>(c.branch, c.var);
                if (k >= 0 && d->activeG[k])
                    load_template(d->tmplG[k], g);
            }
            // The kind's linear stamps after its branches (hook
            // pwl_linear(instance, model): the MOSFET's series resistances
            // and charge node).
            if constexpr (requires { K::pwl_linear(d, m); })
                K::pwl_linear(d, m);
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}
// The slot takes no pass: it keeps the regions the netlist gave.
template <class K> int pwl_load_entry(ModelKnot *first) { return pwl_load<K>(first, 1); }
// A kind without regions (the table diode) loads its whole DC stamp, the
// matrix included, in the pass.
template <class K> int pwl_dc_load(ModelKnot *first) { return dc_load<K>(first, 1); }
// The slot of a kind whose region changes are no status (the walk over
// the kinds stops at a non-zero one).
template <class K> int pwl_load_quiet(ModelKnot *first)
{
    pwl_load<K>(first, 1);
    return 0;
}

// Each coupling's conductance and each charge coupling's capacitance of an
// evaluation into the instance (the AC load reads them). Hook:
// small_signal(instance, results) for what else the kind keeps of them.
template <class K> void store_small_signal(typename K::Instance *d, const typename K::Results &r)
{
    for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
        d->G[k] = K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var);
    });
    for_constants<0, kChargeCouplingCount<K>>([&](auto k) {
        d->C[k] = K::charge_slope(r, K::kChargeCouplings[k].branch, K::kChargeCouplings[k].var);
    });
    if constexpr (requires { K::small_signal(d, r); })
        K::small_signal(d, r);
}

// A kind evaluated at a bias of its regions in the piecewise-linear pass:
// hook pwl_bias(instance, model, x, v, pass) sets the variables and gives
// the number of region changes; the record's currents and slopes are
// stamped (no terminal currents) and kept as the small-signal values, then
// hook linear_load.
template <class K> int pwl_load_evaluated(ModelKnot *first, int pass)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int changes = 0;
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            double v[K::kVarCount];
            changes += K::pwl_bias(d, m, x, v, pass);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes);
            store_small_signal<K>(d, r);
            for (int b = 0; b < K::kBranchCount; ++b)
                add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
            for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
                if (d->activeG[k])
                    load_template(d->tmplG[k], d->G[k]);
            if constexpr (requires { K::linear_load(d, m, x, rhs, scale, true); })
                K::linear_load(d, m, x, rhs, scale, true);
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}

// The small-signal values of one instance at the DC solution x.
template <class K> void op_point_at(typename K::Instance *d, typename K::Model *m, const double *x)
{
    double v[K::kVarCount];
    variables_at<K>(d, x, v);
    typename K::Results r;
    K::evaluate(v, &r, d, m, kWantSlopes | kWantCharges | kWantChargeSlopes);
    store_small_signal<K>(d, r);
}

template <class K> int op_point(ModelKnot *first)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) { op_point_at<K>(d, m, x); });
    return 0;
}

// The evaluation flags of the report: option kReportFlags of a kind whose
// report reads its charges as well.
template <class K> constexpr int kReportFlags = [] {
    if constexpr (requires { K::kReportFlags; })
        return K::kReportFlags;
    else
        return kWantCurrents | kWantSlopes | kWantChargeSlopes;
}();

// The operating-point report: the kind's named values (hook
// report(instance, model, results, x, values), all kReportCounts[0] of them,
// from an evaluation with the slopes) cut to the level's count.
template <class K> void report_values(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *values)
{
    if (!knot || !instance || level < 1 || level > 4 || (!kOwnModel<K> && !knot->model_data) ||
        !instance->instance_data)
        return;
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    typename K::Model *m;
    if constexpr (kOwnModel<K>)
        m = K::model_of(d);
    else
        m = static_cast<typename K::Model *>(knot->model_data);
    if (!K::ready(d))
        return;
    double v[K::kVarCount];
    variables_at<K>(d, x, v);
    typename K::Results r;
    K::evaluate(v, &r, d, m, kReportFlags<K>);
    double all[K::kReportCounts[0]];
    K::report(d, m, r, x, all);
    const int count = K::kReportCounts[4 - level];
    for (int k = 0; k < count; ++k)
        values[k] = all[k];
}
template <class K>
inline DcopDevDescriptor report_descriptor = {
    {K::kReportCounts[0], K::kReportCounts[1], K::kReportCounts[2], K::kReportCounts[3]}, K::kReportNames,
    report_values<K>};

// The kind converts no frequency: all its nodes share one.
template <class K> void frequency_map(InstKnot *instance, FreqPlan *plan)
{
    // An instance refused at creation (a shorted table diode) has no record.
    const auto *d = static_cast<const typename K::Instance *>(instance->instance_data);
    if (!d)
        return;
    if constexpr (kNamedNodes<K>) {
        // Nodes in named fields, the leading kMappedNodeCount of them (option).
        constexpr int count = [] {
            if constexpr (requires { K::kMappedNodeCount; })
                return K::kMappedNodeCount;
            else
                return K::kNodeCount;
        }();
        int nodes[count];
        for (int k = 0; k < count; ++k)
            nodes[k] = K::node_of(d, k);
        ffpMapNonConv(nodes, count, plan);
    } else {
        ffpMapNonConv(d->node, K::kNodeCount, plan);
    }
}
template <class K> inline RFS frequency_map_table = {frequency_map<K>};

// AC.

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
            // A folded charge went with its current coupling.
            if (kFoldTarget<K>[k] >= 0 || !charge_active<K>(d, k))
                return;
            if constexpr (requires { K::ac_charge(d, m, k, w); })
                if (K::ac_charge(d, m, k, w))
                    return;
            load_template_complex(*charge_template<K>(d, k), 0, w * d->C[k]);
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
            for_constants<0, kChargeCouplingCount<K>>(charge);
        }
        if constexpr (kHasLinear<K>)
            for (int i = 0; i < kLinearCount<K>; ++i)
                load_template_complex(K::linear_template(d, i), 0, w * K::linear_capacitance(d, i));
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
// linear part's, loads same-frequency terms alone and needs none).
template <class K> int spectral_set_up(ModelKnot *first)
{
    int status = 0;
    auto full = [&](ElementTemplate *t) {
        if (int code = spbMarkQuartetForCouplings(gCircuit->Matrix, t); code != 0 && status == 0)
            status = code;
    };
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *) {
        if (!K::spectral(d))
            return;
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
            if (d->activeG[k] && !banded_coupling<K>(k))
                full(&d->tmplG[k]);
        for (int k = 0; k < kChargeCouplingCount<K>; ++k)
            if (kFoldTarget<K>[k] < 0 && charge_active<K>(d, k))
                full(charge_template<K>(d, k));
        if constexpr (kHasLinear<K>)
            for (int i = 0; i < kLinearCount<K>; ++i)
                full(&K::linear_template(d, i));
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
        for (int k = samples.count() - 1; k >= 0; --k) {
            double v[K::kVarCount];
            variables_of<K, kHbSampledVars<K>>(d, [&](int node) { return samples.at(node, k); }, v);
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
            for_constants<0, K::kBranchCount>([&](auto b) { work[kCurrents + b][k] = K::current(r, b); });
            for_constants<0, K::kChargeCount>([&](auto q) { work[kCharges + q][k] = K::charge(r, q); });
            for_constants<0, kCurrentCouplingCount<K>>([&](auto c) {
                if (d->activeG[c])
                    work[kG + c][k] = K::current_slope(r, K::kCurrentCouplings[c].branch, K::kCurrentCouplings[c].var);
            });
            for_constants<0, kChargeCouplingCount<K>>([&](auto c) {
                if (charge_active<K>(d, c))
                    work[kQd + c][k] = K::charge_slope(r, K::kChargeCouplings[c].branch, K::kChargeCouplings[c].var);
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
                if (s.charge ? !d->activeC[c] : !d->activeG[c])
                    continue;
                if constexpr (requires { K::hb_skip(d, m, c); })
                    if (!s.charge && K::hb_skip(d, m, c))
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

// The sideband system takes the same stamps, matrix only, all couplings.
template <class K> int sideband_load(ModelKnot *first) { return spectral_load<K>(first, 1, 1); }

// The states of every instance: its charges and linear capacitances, then
// what hook extra_states(model) asks for; hook tran_set_up(instance, model,
// tran) takes the kind's own slots (a recursive convolution's).
template <class K> int tran_set_up(ModelKnot *first, Tran2Data *tran)
{
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        d->tranState = tran->n_charge_states;
        int extra = 0;
        if constexpr (requires { K::extra_states(m); })
            extra = K::extra_states(m);
        tran->n_charge_states += kTranStateCount<K> + extra;
        if constexpr (requires { K::tran_set_up(d, m, tran); })
            K::tran_set_up(d, m, tran);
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
                                                         Tran2Data *tran, bool charges, double *rhs, double *scale,
                                                         bool load_matrix)
{
    static_assert(kFoldsWellFormed<K>, "a folded charge needs its current branch's nodes and couplings");
    double I[K::kBranchCount], S[K::kBranchCount];
    for (int b = 0; b < K::kBranchCount; ++b) {
        I[b] = K::current(r, b);
        S[b] = std::fabs(I[b]);
    }
    if (charges)
        for (int q = 0; q < K::kChargeCount; ++q)
            if (K::kFoldCharges[q] >= 0) {
                const double iq = tran_integrate(tran, d->tranState + q, K::charge(r, q), 0, nullptr);
                I[K::kFoldCharges[q]] += iq;
                S[K::kFoldCharges[q]] += std::fabs(iq);
            }
    for (int b = 0; b < K::kBranchCount; ++b) {
        // Option kFoldedScaleApart: the current scale takes the branch's
        // current and its charge's current apart (the PIN diode's).
        if constexpr (kFoldedScaleApartOf<K>) {
            add_dc_current(rhs, scale, node_at<K>(d, K::kBranchNodes[b].p), node_at<K>(d, K::kBranchNodes[b].n), I[b],
                           S[b]);
        } else {
            add_pair_current<K>(d, K::kBranchNodes[b], I[b], rhs, scale);
        }
    }
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    if (load_matrix)
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            if (!d->activeG[k])
                continue;
            double G = K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var);
            if (const int q = kFoldedCharge<K>[k]; charges && q >= 0)
                G += tran->coef[1] * K::charge_slope(r, K::kChargeCouplings[q].branch, K::kChargeCouplings[q].var);
            load_template(d->tmplG[k], G);
        }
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
void integrate_net_charges(const typename K::Instance *d, const typename K::Results &r, Tran2Data *tran, double *rhs,
                           double *scale)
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
        add_dc_current(rhs, scale, node_at<K>(d, node), 0, tran_integrate(tran, d->tranState + i, Q, 0, nullptr));
    });
}

template <class K> int tran_load(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0;
    const bool charges = tran->time > 0;
    const double coef = tran->coef[1];
    static_assert(kTranCharges<K> || !kHasLinear<K>, "the linear capacitances' states follow the charges'");
    int *marks = kTransientMarksOf<K> ? load_context()->nonlinear_marks : nullptr;
    constexpr int late = kTranLateBranch<K>;
    int status = 0;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        // A kind that limits in the transient only: hook tran_limit(instance,
        // model, x) in place of limit(..., 2).
        if constexpr (requires { K::tran_limit(d, m, x); })
            K::tran_limit(d, m, x);
        else
            limit<K>(d, m, x, 2);
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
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
            stamp_folded_currents<K>(d, r, tran, charges, rhs, scale, J);
        } else if constexpr (kHasNodeCurrents<K>) {
            // The node sums now, the late branches after the charges.
            stamp_currents<K>(d, r, rhs, scale, J);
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
                                                tran_integrate(tran, s + i, K::charge(r, q), 0, &g), rhs, scale);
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
                    add_pair_current<K>(d, l.nodes, tran_integrate(tran, s + K::kChargeCount + l.state, Q, C, &g),
                                        rhs, scale);
                    if (J)
                        load_template(K::linear_template(d, i), g);
                }
            }
            if constexpr (requires { K::tran_network(d, m, tran, v, rhs, scale, J, s); })
                K::tran_network(d, m, tran, v, rhs, scale, J, s + kTranStateCount<K>);
        }
        // Charges summed per node, and a kind's sums per element: the
        // conductances with the integration coefficient times the
        // capacitances.
        if constexpr (kNetCharges<K>)
            if (charges)
                integrate_net_charges<K>(d, r, tran, rhs, scale);
        if constexpr (kSumsElements<K>)
            if (J)
                load_element_sums<K>(d, r, charges, coef);
        if constexpr (kHasNodeCurrents<K>)
            stamp_late_branches<K>(d, r, rhs, scale, J);
        else if constexpr (late < K::kBranchCount)
            stamp_branch_range<K, late, K::kBranchCount>(d, r, rhs, scale, J);
        if constexpr (requires { K::linear_load(d, m, x, rhs, scale, J); })
            K::linear_load(d, m, x, rhs, scale, J);
        rhs[0] = scale[0] = 0;
    });
    return status;
}
template <class K>
inline TranDescriptor transient_table = {.state_count = kTranStateCount<K>, .SetUp = tran_set_up<K>, .Load = tran_load<K>};

// Noise.

// One present noise source of an evaluation: its nodes, its flicker-free
// density, the current its flicker noise follows (0: none) and its row of
// kNoise.
struct NoiseRow {
    const char *name;
    int p, n;
    double density, flicker_current;
    int def;
    // The factor of the density in the sideband and FM products (2q for a
    // shot source of a kind with kShotFactorApart, 1 otherwise).
    double factor = 1.0;
};

// The junction kinds' older noise form, each a constexpr bool of the traits
// (false when left out). kShotFactorApart: a shot source's density over the
// period is |I(t)|, and 2q the factor of its sideband and FM products.
// kSidebandFull: the sideband correlation is taken over every pair of
// sidebands also for an instance evaluated once at its bias.
// kSidebandOneTerm: an instance's sideband noise is recorded as one term of
// the instance, not by source.
ZV_NONLINEAR_OPTION(kShotFactorApart);
ZV_NONLINEAR_OPTION(kSidebandFull);
ZV_NONLINEAR_OPTION(kSidebandOneTerm);
// More of that form (the diode's). kSidebandWithoutFlicker: the sideband
// noise leaves flicker noise out. kSidebandWhiteThermal: a thermal source's
// sideband noise is its density at each sideband, added onto the instance's
// one term sideband by sideband (with kSidebandOneTerm). kFmJunctionFlicker:
// in FM noise a shot source's flicker noise follows the mean of its |I(t)|
// harmonics and a thermal source takes its density at the bias.
ZV_NONLINEAR_OPTION(kSidebandWithoutFlicker);
ZV_NONLINEAR_OPTION(kSidebandWhiteThermal);
ZV_NONLINEAR_OPTION(kFmJunctionFlicker);
// The PIN diode's form under a pump: kThermalWhite, a thermal source white
// at its density at the bias (the sideband diagonal, and in FM noise that
// density as kFmJunctionFlicker takes it); kFlickerOfMeanMagnitude, the
// flicker noise following the period mean of |I| instead of the mean of I.
ZV_NONLINEAR_OPTION(kThermalWhite);
ZV_NONLINEAR_OPTION(kFlickerOfMeanMagnitude);

// The bipolar form under a pump. kThermalFactorApart: a thermal source's
// density at a bias stays 4kT·dI/dV, its modulation over the period is
// |dI/dV| and 4kT the factor of its sideband and FM products (as
// kShotFactorApart does for a shot source). kSidebandLeadingFirst: the
// instance's one sideband term sums the `fm_first` sources first, in the
// order FM noise reports them. Hook noise_modulation(instance, i) says how
// thermal source i follows the pump: white at its density at the bias, at
// the period mean of its modulation alone (the sidebands uncorrelated), or
// over the whole period. Hook burst(model) gives burst noise
// K |I|^A / (1 + (f/F)^2) that, beside the flicker noise, follows the period
// mean of |I| of each flicker source, at each sideband and at the FM offset.
ZV_NONLINEAR_OPTION(kThermalFactorApart);
ZV_NONLINEAR_OPTION(kSidebandLeadingFirst);
enum class NoiseModulation { White, Mean, Period };
template <class K>
constexpr bool kHasNoiseModulation = requires(const typename K::Instance *d) { K::noise_modulation(d, 0); };
struct Burst {
    double K, A, F;
};
template <class K> constexpr bool kHasBurst = requires(const typename K::Model *m) { K::burst(m); };
// The flicker and burst weights of a mean current I, and their density at f
// (no flicker term at f = 0).
struct LowFrequency {
    double flicker, burst, Bf, F;
    LowFrequency(const Flicker &law, const Burst &b, double I)
        : flicker(law.Kf > 0 ? law.Kf * std::pow(I, law.Af) : 0.0), burst(b.K * std::pow(I, b.A)), Bf(law.Bf), F(b.F)
    {
    }
    bool any() const { return flicker > 0 || burst != 0.0; }
    double at(double f) const
    {
        double w = burst != 0.0 ? burst / ((f / F) * (f / F) + 1) : 0.0;
        if (flicker > 0 && f != 0.0)
            w += flicker / std::pow(f, Bf);
        return w;
    }
};

// The name an instance's noise is recorded under: kName, or what hook
// kind_name(instance) gives (kinds that share their entries under several
// names: BJT and KV_BJT2).
template <class K> inline const char *noise_kind_name(const InstKnot *instance)
{
    if constexpr (requires { K::kind_name(instance); })
        return K::kind_name(instance);
    else
        return K::kName;
}

// The flicker density at f of a source following `current`.
inline double flicker_density(const Flicker &law, double current, double f)
{
    return law.Kf > 0 && current != 0 ? law.Kf * std::pow(std::fabs(current), law.Af) / std::pow(f, law.Bf) : 0.0;
}

// The present sources of one evaluation (hooks noise_present(model, i) and
// noise_present_in(instance, model, i), true for all when left out); their
// count.
template <class K>
int noise_rows(const typename K::Instance *d, const typename K::Model *m, const typename K::Results &r,
               NoiseRow rows[kNoiseCount<K>])
{
    const double kT4 = kFourBoltzmann * K::noise_temperature(d);
    const Flicker law = K::flicker(m);
    int k = 0;
    for (int i = 0; i < kNoiseCount<K>; ++i) {
        if constexpr (requires { K::noise_present(m, i); })
            if (!K::noise_present(m, i))
                continue;
        // Hook noise_present_in(instance, model, i): false for a source the
        // instance has not (a series resistor its set-up did not take).
        if constexpr (requires { K::noise_present_in(d, m, i); })
            if (!K::noise_present_in(d, m, i))
                continue;
        const NoiseDef &def = K::kNoise[i];
        if constexpr (requires { K::noise_density(d, m, r, i); })
            if (def.kind == NoiseKind::Own) {
                const double I = def.flicker && law.Kf > 0 ? K::noise_current(r, def.branch) : 0.0;
                rows[k++] = {def.name, node_at<K>(d, def.nodes.p), node_at<K>(d, def.nodes.n),
                             K::noise_density(d, m, r, i), I, i};
                continue;
            }
        double density, flicker = 0.0;
        double factor = 1.0;
        if (def.kind == NoiseKind::Shot) {
            const double I = K::noise_current(r, def.branch);
            if constexpr (kShotFactorApartOf<K>) {
                density = std::fabs(I);
                factor = kTwoCharge;
            } else {
                density = kTwoCharge * std::fabs(I);
            }
            if (def.flicker)
                flicker = I;
        } else if (def.kind == NoiseKind::Thermal) {
            if constexpr (kThermalFactorApartOf<K>) {
                density = K::current_slope(r, def.branch, def.var);
                factor = kT4;
            } else {
                density = kT4 * K::current_slope(r, def.branch, def.var);
            }
        } else {
            density = 0.0;
            if constexpr (kHasSeriesRL<K>)
                density = series_rl_density(kT4, K::series_branch(d, m, i), device_omega());
        }
        rows[k++] = {def.name, node_at<K>(d, def.nodes.p), node_at<K>(d, def.nodes.n), density,
                     law.Kf > 0 ? flicker : 0.0, i, factor};
    }
    return k;
}

// Noise sources of the kind's own sums (a kind with kModulatedNoise[] in
// place of kNoise[]): each source's density at a bias is the kind's (hook
// noise_density(instance, model, results, v, i, f)); under a pump up to two
// record quantities (hook noise_quantities(instance, model, results, v,
// q[]), kNoiseQuantityCount of them) modulate it by their magnitudes, each
// with strength noise_strength(instance, i), besides the flicker density
// times f from the period means of the quantities (noise_flicker(instance,
// model, i, means)) and a white density (noise_white(instance, i)). Hook
// noise_source_present(instance, model, i) leaves sources out.
struct ModulatedNoiseDef {
    const char *name;
    NodePair nodes;
    int quantities[2]; // -1: none
};
template <class K> constexpr bool kModulatedNoise = requires { K::kModulatedNoise; };

// The present sources of an instance at its bias, their densities at f
// (signed: no flicker term at f <= 0), to every output pair.
template <class K>
void add_modulated_noise(ComplexPair **transfer, ComplexPair **correlation, int count, InstKnot *instance,
                         const typename K::Instance *d, const typename K::Model *m, const typename K::Results &r,
                         const double *v, double f)
{
    constexpr int kCount = (int)std::size(K::kModulatedNoise);
    JunctionNoiseSource sources[kCount];
    int n = 0;
    for (int i = 0; i < kCount; ++i)
        if (K::noise_source_present(d, m, i)) {
            const ModulatedNoiseDef &def = K::kModulatedNoise[i];
            sources[n++] = {def.name, K::noise_density(d, m, r, v, i, f), node_at<K>(d, def.nodes.p),
                            node_at<K>(d, def.nodes.n)};
        }
    add_junction_noise(transfer, correlation, count, instance_path(instance), K::kName, sources, n);
}

template <class K> int linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    const double hertz = std::fabs(device_omega() / 6.283185307179586);
    // The signed frequency, for the modulated sources (no flicker term at f <= 0).
    [[maybe_unused]] const double signed_hertz = device_omega() / 6.283185307179586;
    double f = hertz;
    if (f < kLowestFlickerFrequency)
        f = kLowestFlickerFrequency;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes);
        if constexpr (kModulatedNoise<K>) {
            add_modulated_noise<K>(transfer, correlation, count, instance, d, m, r, v, signed_hertz);
        } else {
            NoiseRow rows[kNoiseCount<K>];
            JunctionNoiseSource sources[kNoiseCount<K>];
            const int n = noise_rows<K>(d, m, r, rows);
            const Flicker law = K::flicker(m);
            for (int j = 0; j < n; ++j) {
                double density = rows[j].density;
                if constexpr (kShotFactorApartOf<K> || kThermalFactorApartOf<K>)
                    density = rows[j].factor * density;
                // A kind's own low-frequency noise of a flicker source (hook
                // noise_low_frequency(model, I, f, density): the density with
                // its burst and flicker noise at f, unclamped, added in its
                // order; the BJT).
                if constexpr (requires { K::noise_low_frequency(m, 0.0, 0.0, 0.0); }) {
                    const NoiseDef &def = K::kNoise[rows[j].def];
                    sources[j] = {rows[j].name,
                                  def.flicker ? K::noise_low_frequency(m, K::noise_current(r, def.branch), hertz, density)
                                              : density,
                                  rows[j].p, rows[j].n};
                    continue;
                }
                sources[j] = {rows[j].name, density + flicker_density(law, rows[j].flicker_current, f), rows[j].p,
                              rows[j].n};
            }
            add_junction_noise(transfer, correlation, count, instance_path(instance), noise_kind_name<K>(instance),
                               sources, n);
        }
    });
    return 0;
}

// The sources over the period: each present source's density at every
// sample (its modulation) and the mean of its flicker current.
template <class K> struct PeriodRows {
    NoiseRow rows[kNoiseCount<K>];
    int count = 0;
    std::vector<double> density[kNoiseCount<K>];
    double flicker_current[kNoiseCount<K>] = {};
    int samples = 0;
};

template <class K> void period_rows(typename K::Instance *d, typename K::Model *m, PeriodRows<K> *out)
{
    SpectralSamples samples(K::spectral(d));
    const int n = samples.count();
    out->samples = n;
    double flicker_sum[kNoiseCount<K>] = {};
    for (int k = 0; k < n; ++k) {
        double v[K::kVarCount];
        variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes);
        out->count = noise_rows<K>(d, m, r, out->rows);
        for (int j = 0; j < out->count; ++j) {
            if (out->density[j].empty())
                out->density[j].assign((size_t)n, 0.0);
            out->density[j][(size_t)k] = out->rows[j].density;
            if constexpr (kFlickerOfMeanMagnitudeOf<K>)
                flicker_sum[j] += std::fabs(out->rows[j].flicker_current);
            else
                flicker_sum[j] += out->rows[j].flicker_current;
        }
    }
    for (int j = 0; j < out->count; ++j)
        out->flicker_current[j] = n > 0 ? flicker_sum[j] / n : 0.0;
}

// Each instance with its noise on and its sources over the period.
template <class K, typename Visit> void for_each_noisy_period(ModelKnot *first, Visit visit)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        PeriodRows<K> p;
        period_rows<K>(d, m, &p);
        if (p.count > 0)
            visit(instance, d, m, p);
    });
}

// The present sources in the order FM noise reports them: the `fm_first`
// ones, then the rest, each group in the order of kNoise.
template <class K> int leading_first_order(const PeriodRows<K> &p, int order[kNoiseCount<K>])
{
    int n = 0;
    for (bool leading : {true, false})
        for (int j = 0; j < p.count; ++j)
            if (K::kNoise[p.rows[j].def].fm_first == leading)
                order[n++] = j;
    return n;
}
// Whether row s of the period is a thermal source of a kind with hook
// noise_modulation, and its modulation then (White otherwise).
template <class K> inline NoiseModulation thermal_modulation(const typename K::Instance *d, const NoiseRow &row)
{
    if constexpr (kHasNoiseModulation<K>)
        if (K::kNoise[row.def].kind == NoiseKind::Thermal)
            return K::noise_modulation(d, row.def);
    return NoiseModulation::Period;
}

// Under a pump each shot source follows its current and each thermal source
// its conductance over the period (cyclostationary: the harmonics of the
// density correlate the sidebands); the flicker noise takes the period mean
// of its current at each sideband's frequency.
template <class K>
int table_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_noisy_period<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m,
                                        const PeriodRows<K> &p) {
        SS_Modulation w[kNoiseCount<K>];
        for (int j = 0; j < p.count; ++j) {
            // A white source takes no modulation; a thermal source's apart
            // from its factor is |dI/dV|.
            if (thermal_modulation<K>(d, p.rows[j]) == NoiseModulation::White)
                continue;
            const bool magnitude =
                kThermalFactorApartOf<K> && K::kNoise[p.rows[j].def].kind == NoiseKind::Thermal;
            for (int k = 0; k < p.samples; ++k)
                w[j][k] = magnitude ? std::fabs(p.density[j][(size_t)k]) : p.density[j][(size_t)k];
            w[j].transform(p.samples);
        }
        const int full = kSidebandFullOf<K> || K::spectral(d) ? 1 : 0;
        const Flicker law = K::flicker(m);
        auto term = [&](int i, int k, int s) -> std::complex<double> {
            const NoiseRow &row = p.rows[s];
            // A series R-L branch is white at each sideband, at that
            // sideband's frequency.
            if constexpr (kHasSeriesRL<K>)
                if (K::kNoise[row.def].kind == NoiseKind::SeriesRL) {
                    const SeriesBranch b = K::series_branch(d, m, row.def);
                    const double kT4 = kFourBoltzmann * K::noise_temperature(d);
                    return sideband_diagonal(adjoint, i, k, row.p, row.n,
                                             [&](int band) { return series_rl_density(kT4, b, spbOmega(band)); });
                }
            if constexpr (kThermalWhiteOf<K>)
                if (K::kNoise[row.def].kind == NoiseKind::Thermal) {
                    const double S = p.density[s][0];
                    return sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int) { return S; });
                }
            // A thermal source white at its density at the bias, or
            // following the period mean of its modulation alone.
            const NoiseModulation modulation = thermal_modulation<K>(d, row);
            if (modulation == NoiseModulation::White) {
                const double S = row.factor * p.density[s][0];
                return sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int) { return S; });
            }
            std::complex<double> c =
                w[s].pair(adjoint, i, k, row.p, row.n, row.factor, modulation == NoiseModulation::Mean ? 0 : full);
            // Flicker and burst noise of the period mean of |I| at each
            // sideband.
            if constexpr (kHasBurst<K>) {
                if (K::kNoise[row.def].flicker) {
                    const LowFrequency low(law, K::burst(m), w[s].mean());
                    if (low.any())
                        c += sideband_diagonal(adjoint, i, k, row.p, row.n,
                                               [&](int band) { return low.at(sideband_hertz(band)); });
                }
                return c;
            }
            if (!kSidebandWithoutFlickerOf<K> && p.flicker_current[s] != 0)
                c += sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int band) {
                    return flicker_density(law, p.flicker_current[s],
                                           std::max(sideband_hertz(band), kLowestFlickerFrequency));
                });
            return c;
        };
        // The order of the one term's sum: FM noise's with
        // kSidebandLeadingFirst, else that of the rows.
        int order[kNoiseCount<K>];
        const int ordered = kSidebandLeadingFirstOf<K> ? leading_first_order<K>(p, order) : 0;
        auto source = [&](int t) { return t < ordered ? order[t] : t; };
        if constexpr (kSidebandOneTermOf<K>) {
            add_noise_correlation(correlation, count, instance_path(instance), noise_kind_name<K>(instance),
                                  [&](int i, int k) {
                std::complex<double> c = term(i, k, source(0));
                for (int t = 1; t < p.count; ++t) {
                    const int s = source(t);
                    // A white thermal source, sideband by sideband onto the sum.
                    if constexpr (kSidebandWhiteThermalOf<K>)
                        if (K::kNoise[p.rows[s].def].kind == NoiseKind::Thermal) {
                            const NoiseRow &row = p.rows[s];
                            const double density = p.density[s][0];
                            if (density > 0.0)
                                for (int band = 0; band < gCircuit->NumSmallSignalFreqs; ++band)
                                    c += density * sideband_transfer(adjoint, i, row.p, row.n, band) *
                                         std::conj(sideband_transfer(adjoint, k, row.p, row.n, band));
                            continue;
                        }
                    c += term(i, k, s);
                }
                return c;
            });
        } else {
            add_named_noise(
                correlation, count, instance_path(instance), noise_kind_name<K>(instance), p.count,
                [&](int s) { return p.rows[s].name; }, term);
        }
    });
    return 0;
}

// An oscillator's phase noise: each shot source through the sensitivity with
// the harmonics of its density over the period, its flicker noise (the mean
// current) through the DC sensitivity at the offset, each thermal source
// white at its mean density. The `fm_first` sources are reported first.
template <class K> int table_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    const double f = std::fabs(offset);
    auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
    if constexpr (kHasSeriesRL<K>)
        if (!gCircuit->OmegaList)
            return 0;
    for_each_noisy_period<K>(first, [&](InstKnot *instance, [[maybe_unused]] typename K::Instance *d,
                                        typename K::Model *m, const PeriodRows<K> &p) {
        int order[kNoiseCount<K>];
        leading_first_order<K>(p, order);
        const Flicker law = K::flicker(m);
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), noise_kind_name<K>(instance), p.count,
            [&](int s) { return p.rows[order[s]].name; },
            [&](int, int, int s) -> std::complex<double> {
                const int j = order[s];
                const NoiseRow &r = p.rows[j];
                const std::vector<double> &density = p.density[j];
                // A series R-L branch at each harmonic's frequency.
                if constexpr (kHasSeriesRL<K>)
                    if (K::kNoise[r.def].kind == NoiseKind::SeriesRL) {
                        const SeriesBranch b = K::series_branch(d, m, r.def);
                        return FM_ResInd(sensitivity, r.p, r.n, gCircuit->OmegaList, offset, 1.0 / b.G, b.L,
                                         kFourBoltzmann * K::noise_temperature(d));
                    }
                if (K::kNoise[r.def].kind == NoiseKind::Thermal) {
                    // A thermal source of hook noise_modulation: white at its
                    // density at the bias, at the mean of |dI/dV| over the
                    // period, or through the harmonics of |dI/dV|.
                    if constexpr (kHasNoiseModulation<K>) {
                        const NoiseModulation modulation = thermal_modulation<K>(d, r);
                        if (modulation == NoiseModulation::White)
                            return FM_Res(sensitivity, r.p, r.n, r.factor * density[0]);
                        std::vector<double> magnitude(density.size());
                        std::transform(density.begin(), density.end(), magnitude.begin(),
                                       [](double x) { return std::fabs(x); });
                        if (modulation == NoiseModulation::Mean)
                            return FM_Res(sensitivity, r.p, r.n, r.factor * fm_harmonics(magnitude, 1)[0].real());
                        return FM_Chan(sensitivity, r.p, r.n, fm_harmonics(magnitude, 2 * L - 1).data(), r.factor);
                    }
                    if constexpr (kFmJunctionFlickerOf<K> || kThermalWhiteOf<K>)
                        return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : density[0]);
                    double mean = 0;
                    for (double x : density)
                        mean += x;
                    return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : mean / (double)density.size());
                }
                const std::vector<std::complex<double>> spectrum = fm_harmonics(density, 2 * L - 1);
                double c = FM_Shot(sensitivity, r.p, r.n, spectrum.data(), r.factor);
                // Flicker and burst noise of the mean of |I(t)| at the offset.
                if constexpr (kHasBurst<K>) {
                    if (!K::kNoise[r.def].flicker)
                        return c;
                    const double delta = dc(r.p) - dc(r.n);
                    return c + LowFrequency(law, K::burst(m), spectrum[0].real()).at(f) * delta * delta;
                }
                if constexpr (kFmJunctionFlickerOf<K>) {
                    // The flicker noise of the mean of |I(t)|, at the offset.
                    const double delta = dc(r.p) - dc(r.n);
                    const double flicker = f > 0 && K::kNoise[r.def].flicker ? flicker_density(law, spectrum[0].real(), f) : 0.0;
                    return c + flicker * delta * delta;
                }
                if (p.flicker_current[j] != 0 && f > 0) {
                    const double delta = dc(r.p) - dc(r.n);
                    c += flicker_density(law, p.flicker_current[j], f) * delta * delta;
                }
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// The quantities' magnitudes over the period (once at the bias with the
// instance's spectral mode off) and the present sources.
template <class K> struct ModulatedPeriod {
    struct Source {
        const char *name;
        int p, n;
        int quantities[2];
        double strength, flicker, white;
    };
    std::vector<double> w[K::kNoiseQuantityCount];
    Source sources[std::size(K::kModulatedNoise)];
    int count = 0;
};

template <class K>
void modulated_period(typename K::Instance *d, const typename K::Model *m, ModulatedPeriod<K> *out)
{
    constexpr int Q = K::kNoiseQuantityCount;
    {
        SpectralSamples samples(K::spectral(d));
        const int evaluated = samples.count();
        for (std::vector<double> &w : out->w)
            w.resize((size_t)evaluated);
        for (int k = 0; k < evaluated; ++k) {
            double v[K::kVarCount];
            variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes);
            double q[Q];
            K::noise_quantities(d, m, r, v, q);
            for (int j = 0; j < Q; ++j)
                out->w[j][(size_t)k] = std::fabs(q[j]);
        }
    }
    double means[Q];
    for (int j = 0; j < Q; ++j) {
        double sum = 0;
        for (double x : out->w[j])
            sum += x;
        means[j] = out->w[j].empty() ? 0.0 : sum / (double)out->w[j].size();
    }
    for (int i = 0; i < (int)std::size(K::kModulatedNoise); ++i) {
        if (!K::noise_source_present(d, m, i))
            continue;
        const ModulatedNoiseDef &def = K::kModulatedNoise[i];
        out->sources[out->count++] = {def.name,
                                      node_at<K>(d, def.nodes.p),
                                      node_at<K>(d, def.nodes.n),
                                      {def.quantities[0], def.quantities[1]},
                                      K::noise_strength(d, i),
                                      K::noise_flicker(d, m, i, means),
                                      K::noise_white(d, i)};
    }
}

// Harmonic-balance noise: each modulated density correlates the sidebands
// through its quantities' harmonics; the flicker terms act on the diagonal
// at each sideband's frequency, the white densities beside them.
template <class K>
int modulated_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        ModulatedPeriod<K> noise;
        modulated_period<K>(d, m, &noise);
        SS_Modulation w[K::kNoiseQuantityCount];
        const int evaluated = (int)noise.w[0].size();
        for (int j = 0; j < K::kNoiseQuantityCount; ++j) {
            for (int k = 0; k < evaluated; ++k)
                w[j][k] = noise.w[j][(size_t)k];
            w[j].transform(evaluated);
        }
        const int full = K::spectral(d) ? 1 : 0;
        add_named_noise(
            correlation, count, instance_path(instance), K::kName, noise.count,
            [&](int s) { return noise.sources[s].name; },
            [&](int i, int k, int s) {
                const auto &src = noise.sources[s];
                std::complex<double> c = 0.0;
                for (int j : src.quantities)
                    if (j >= 0)
                        c += w[j].pair(adjoint, i, k, src.p, src.n, src.strength, full);
                if (src.flicker != 0 || src.white != 0)
                    c += sideband_diagonal(adjoint, i, k, src.p, src.n, [&](int band) {
                        const double f = sideband_hertz(band);
                        return src.white + (f != 0 ? src.flicker / f : 0.0);
                    });
                return c;
            });
    });
    return 0;
}

// Phase noise: each modulated density through the correlation of its
// quantities' harmonics with the sensitivity's, the flicker terms at the
// offset through the DC sensitivity, the white densities.
template <class K>
int modulated_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        ModulatedPeriod<K> noise;
        modulated_period<K>(d, m, &noise);
        std::vector<std::complex<double>> spectra[K::kNoiseQuantityCount];
        for (int j = 0; j < K::kNoiseQuantityCount; ++j)
            spectra[j] = fm_harmonics(noise.w[j], 2 * L - 1);
        const double f = std::fabs(offset);
        auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, noise.count, [&](int s) { return noise.sources[s].name; },
            [&](int, int, int s) -> std::complex<double> {
                const auto &src = noise.sources[s];
                double c = 0;
                for (int j : src.quantities)
                    if (j >= 0)
                        c += FM_Shot(sensitivity, src.p, src.n, spectra[j].data(), src.strength);
                if (src.flicker > 0 && f > 0) {
                    const double delta = dc(src.p) - dc(src.n);
                    c += (src.flicker / f) * delta * delta;
                }
                if (src.white != 0)
                    c += FM_Res(sensitivity, src.p, src.n, src.white);
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// Envelope noise of one instance (N the circuit's FFT size): each modulated
// density drawn over the period, the flicker terms over each band, the
// white densities.
template <class K> void modulated_envelope_noise(typename K::Instance *d, const typename K::Model *m, int N)
{
    ModulatedPeriod<K> noise;
    modulated_period<K>(d, m, &noise);
    const int evaluated = (int)noise.w[0].size();
    for (int s = 0; s < noise.count; ++s) {
        const auto &src = noise.sources[s];
        for (int j : src.quantities)
            if (j >= 0)
                env_waveform_noise(noise.w[j].data(), src.strength, evaluated, N, src.p, src.n);
        if (src.flicker != 0.0)
            EnvFlickerBurst(src.p, src.n, src.flicker, 1.0, 0.0, 0.0);
        if (src.white != 0.0)
            spbLoadRHS_Noise(src.white, src.p, src.n);
    }
}

// A channel's noise with the gate noise it induces (option kGatedChannelNoise,
// MOS9): thermal noise between the channel's drain and source sides
// (hook channel_sides(instance, model, Vds): which nodes those are at the
// bias, by the polarity), flicker noise between the kind's drain and source
// nodes, and the induced gate noise between the gate and the source side,
// correlated with the thermal noise by the imaginary coefficient jE: the
// correlation matrix of (gate, channel) is [[S_g, -jE], [+jE, S_th]]. The
// densities at angular frequency w (f in hertz) come from the record's noise
// transconductance gn and thermal-noise conductance Nth (hook
// channel_quantities(results)) through hook channel_densities(instance, gn,
// Nth, w, f); the thermal density is channel_strength(instance) times Nth.
// kChannelNodes names the gate, drain and source nodes, kChannelFmName the
// channel's term in an oscillator's FM noise.
struct ChannelDensities {
    double thermal, flicker, gate, cross;
};
struct ChannelQuantities {
    double gn, Nth;
};
// Under a pump the gate noise follows gn over the period: the correlations
// between sidebands u and v of the gate source with itself and with the
// channel's, K(gate u, gate v), K(gate u, channel v) and K(channel u,
// gate v), from the harmonics G of |gn| and H of |Nth| at the difference of
// the two sidebands (hook channel_correlation(instance, G, H, wu, wv), the
// sidebands' angular frequencies).
struct ChannelCorrelation {
    std::complex<double> gate, gate_channel, channel_gate;
};
// The harmonics of a waveform over the period that correlate the
// small-signal sidebands: the spectrum of its samples (those evaluated, the
// rest the last one: an instance evaluated once at its bias).
class PeriodHarmonics {
public:
    PeriodHarmonics(const std::vector<double> &samples, int count);
    // The harmonic at the difference of sidebands u and v.
    std::complex<double> at(int u, int v) const;

private:
    std::vector<double> bins_;
};
template <class K> constexpr bool kGatedChannelNoise = requires { K::kChannelNodes; };

// The gate and channel sources' share of the pair of outputs with transfers
// Ti, Tk (gate, channel), the thermal density's with `with_thermal`.
inline std::complex<double> gate_and_channel(const ChannelDensities &n, const std::complex<double> Ti[2],
                                             const std::complex<double> Tk[2], bool with_thermal)
{
    using Complex = std::complex<double>;
    Complex sum = n.gate * Ti[0] * std::conj(Tk[0]) + Complex(0, -n.cross) * Ti[0] * std::conj(Tk[1]) +
                  Complex(0, n.cross) * Ti[1] * std::conj(Tk[0]);
    if (with_thermal)
        sum += n.thermal * Ti[1] * std::conj(Tk[1]);
    return sum;
}

// The DC term of a node's large-signal solution (0 for ground).
inline double large_signal_bias(int row)
{
    SpectralVector **spectra = gCircuit ? gCircuit->SolutionSpectrumList : nullptr;
    return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0;
}

// The channel's sides at the large-signal bias.
template <class K> NodePair channel_sides_at_bias(const typename K::Instance *d, const typename K::Model *m)
{
    constexpr int drain = K::kChannelNodes[1], source = K::kChannelNodes[2];
    return K::channel_sides(d, m, large_signal_bias(node_at<K>(d, drain)) - large_signal_bias(node_at<K>(d, source)));
}

// gn and Nth over the period: one evaluation per sample (one at the bias
// with the spectral mode off), their magnitudes or signed; the count.
template <class K>
int channel_waveforms(const typename K::Instance *d, const typename K::Model *m, bool magnitude, std::vector<double> *gn,
                      std::vector<double> *Nth)
{
    SpectralSamples samples(K::spectral(d));
    const int n = samples.count();
    gn->assign((size_t)n, 0.0);
    Nth->assign((size_t)n, 0.0);
    for (int k = 0; k < n; ++k) {
        double v[K::kVarCount];
        variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantSlopes | kWantChargeSlopes);
        const ChannelQuantities q = K::channel_quantities(r);
        (*gn)[(size_t)k] = magnitude ? std::fabs(q.gn) : q.gn;
        (*Nth)[(size_t)k] = magnitude ? std::fabs(q.Nth) : q.Nth;
    }
    return n;
}

inline double period_mean(const std::vector<double> &w)
{
    double sum = 0;
    for (double x : w)
        sum += x;
    return w.empty() ? 0.0 : sum / (double)w.size();
}

// Small-signal noise at the DC solution, the noise transconductance not
// below 0, as one contribution of the instance.
template <class K>
int gated_channel_linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    using Complex = std::complex<double>;
    const double *x = device_dc_solution();
    const double w = device_omega();
    if (!x)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantCurrents | kWantCharges);
        const ChannelQuantities q = K::channel_quantities(r);
        const ChannelDensities n = K::channel_densities(d, std::max(q.gn, 0.0), q.Nth, w, w / 6.283185307179586);
        const int gate = node_at<K>(d, K::kChannelNodes[0]), drain = node_at<K>(d, K::kChannelNodes[1]),
                  source = node_at<K>(d, K::kChannelNodes[2]);
        const NodePair side = K::channel_sides(d, m, x[drain] - x[source]);
        add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
            auto transfers = [&](const ComplexPair *z, Complex T[2]) {
                T[0] = entry(z, gate) - entry(z, side.n);
                T[1] = entry(z, side.p) - entry(z, side.n);
            };
            Complex Ti[2], Tk[2];
            transfers(transfer[i], Ti);
            transfers(transfer[k], Tk);
            const Complex Di = entry(transfer[i], drain) - entry(transfer[i], source),
                          Dk = entry(transfer[k], drain) - entry(transfer[k], source);
            return gate_and_channel(n, Ti, Tk, true) + n.flicker * Di * std::conj(Dk);
        });
    });
    return 0;
}

// Under the pump the thermal noise follows its density over the period and
// so correlates the sidebands through its harmonics, and so do the induced
// gate noise and its correlation with the channel through the harmonics of
// gn and Nth (every pair of sidebands with the spectral mode on, each
// sideband with itself without); the flicker noise takes the mean noise
// transconductance at each sideband's own frequency.
template <class K>
int gated_channel_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                           int)
{
    using Complex = std::complex<double>;
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        SS_Modulation channel;
        std::vector<double> gn, Nth;
        const int n = channel_waveforms<K>(d, m, true, &gn, &Nth);
        for (int k = 0; k < n; ++k)
            channel[k] = Nth[(size_t)k];
        channel.transform(n);
        const int full = K::spectral(d) ? 1 : 0;
        const PeriodHarmonics G(gn, n), H(Nth, n);
        const size_t m2 = (size_t)sidebands * (size_t)sidebands;
        std::vector<ChannelCorrelation> between(m2);
        for (int u = 0; u < sidebands; ++u)
            for (int v = full ? 0 : u; v < (full ? sidebands : u + 1); ++v)
                between[(size_t)u * (size_t)sidebands + (size_t)v] =
                    K::channel_correlation(d, G.at(u, v), H.at(u, v), spbOmega(u), spbOmega(v));
        const double gn0 = period_mean(gn), Nth0 = period_mean(Nth);
        std::vector<double> flicker((size_t)sidebands);
        for (int s = 0; s < sidebands; ++s) {
            const double f = sideband_hertz(s);
            flicker[(size_t)s] = K::channel_densities(d, gn0, Nth0, 6.283185307179586 * f, f).flicker;
        }
        const NodePair side = channel_sides_at_bias<K>(d, m);
        const int gate = node_at<K>(d, K::kChannelNodes[0]), drain = node_at<K>(d, K::kChannelNodes[1]),
                  source = node_at<K>(d, K::kChannelNodes[2]);
        // Each output's transfers at every sideband from the gate and the
        // channel source.
        std::vector<Complex> Ti[2], Tk[2];
        for (auto *T : {Ti, Tk})
            for (int j = 0; j < 2; ++j)
                T[j].resize((size_t)sidebands);
        auto transfers = [&](int output, std::vector<Complex> *T) {
            for (int s = 0; s < sidebands; ++s) {
                T[0][(size_t)s] = sideband_transfer(adjoint, output, gate, side.n, s);
                T[1][(size_t)s] = sideband_transfer(adjoint, output, side.p, side.n, s);
            }
        };
        add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
            Complex c = channel.pair(adjoint, i, k, side.p, side.n, K::channel_strength(d), full);
            transfers(i, Ti);
            transfers(k, Tk);
            for (int u = 0; u < sidebands; ++u)
                for (int v = full ? 0 : u; v < (full ? sidebands : u + 1); ++v) {
                    const ChannelCorrelation &w = between[(size_t)u * (size_t)sidebands + (size_t)v];
                    c += Ti[0][(size_t)u] * w.gate * std::conj(Tk[0][(size_t)v]) +
                         Ti[0][(size_t)u] * w.gate_channel * std::conj(Tk[1][(size_t)v]) +
                         Ti[1][(size_t)u] * w.channel_gate * std::conj(Tk[0][(size_t)v]);
                }
            for (int s = 0; s < sidebands; ++s)
                c += flicker[(size_t)s] * sideband_transfer(adjoint, i, drain, source, s) *
                     std::conj(sideband_transfer(adjoint, k, drain, source, s));
            return c;
        });
    });
    return 0;
}

// An oscillator's FM noise: the thermal density over the period meets the
// sensitivity's harmonics; the flicker noise at the offset (the mean noise
// transconductance) moves the bias and acts through the DC sensitivity
// across drain and source.
template <class K>
int gated_channel_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    using Complex = std::complex<double>;
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        std::vector<double> gn, Nth;
        channel_waveforms<K>(d, m, false, &gn, &Nth);
        const std::vector<Complex> spectrum = fm_harmonics(Nth, 2 * L - 1);
        const double gn0 = fm_harmonics(gn, 1)[0].real();
        const NodePair side = channel_sides_at_bias<K>(d, m);
        const int drain = node_at<K>(d, K::kChannelNodes[1]), source = node_at<K>(d, K::kChannelNodes[2]);
        const double flicker = offset != 0.0 ? K::channel_densities(d, gn0, 0.0, 0.0, std::fabs(offset)).flicker : 0.0;
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, 1, [](int) { return K::kChannelFmName; },
            [&](int, int, int) -> Complex {
                const double d0 = (drain > 0 ? sensitivity[drain][0].Re : 0.0) -
                                  (source > 0 ? sensitivity[source][0].Re : 0.0);
                return FM_Chan(sensitivity, side.p, side.n, spectrum.data(), K::channel_strength(d)) +
                       flicker * d0 * d0;
            });
        *total += sum.re;
    });
    return 0;
}

// Envelope noise of one instance (N the circuit's FFT size): the thermal
// density over the period and the flicker noise at the mean noise
// transconductance; the induced gate noise and its correlation -jE with the
// channel at each analysis frequency, stationary at the period means of gn
// and Nth: the channel's stationary share carries the correlation, its
// waveform the rest (the thermal density less that share, not below 0).
template <class K> void channel_envelope_noise(const typename K::Instance *d, const typename K::Model *m, int N)
{
    using Complex = std::complex<double>;
    std::vector<double> gn, Nth;
    const int n = channel_waveforms<K>(d, m, true, &gn, &Nth);
    const NodePair side = channel_sides_at_bias<K>(d, m);
    const double gn0 = period_mean(gn), Nth0 = period_mean(Nth);
    const int bands = gCircuit->NumFreqs;
    std::vector<double> gate((size_t)bands);
    std::vector<Complex> gate_channel((size_t)bands);
    for (int k = 0; k < bands; ++k) {
        const double w = gCircuit->OmegaList[k];
        const ChannelDensities at = K::channel_densities(d, gn0, Nth0, w, w / 6.283185307179586);
        gate[(size_t)k] = at.gate;
        gate_channel[(size_t)k] = Complex(0, -at.cross);
    }
    const int g = node_at<K>(d, K::kChannelNodes[0]), drain = node_at<K>(d, K::kChannelNodes[1]),
              source = node_at<K>(d, K::kChannelNodes[2]);
    const double strength = K::channel_strength(d);
    const double Su = env_pair_stationary(gate.data(), gate_channel.data());
    env_correlated_pair(gate.data(), gate_channel.data(), Su, g, side.n, side.p, side.n);
    if (Su > 0.0 && strength > 0.0)
        for (double &x : Nth)
            x = std::max(x - Su / strength, 0.0);
    env_waveform_noise(Nth.data(), strength, n, N, side.p, side.n);
    const double flicker = K::channel_densities(d, gn0, 0.0, 0.0, 1.0).flicker;
    if (flicker != 0.0)
        EnvFlickerBurst(drain, source, flicker, 1.0, 0.0, 0.0);
}

// A channel's noise (a kind with kChannelNoise[] in place of kNoise[], the
// MOSFET and KV_MOS1): source 0 is the channel, the others white. The
// channel's thermal density in a pumped circuit follows one record quantity
// over the period (hook channel_modulation(model, results), a magnitude; in
// FM noise channel_correlation(model, results) where the kind has it, signed
// as the noise current's correlation with the carrier), times
// channel_strength(instance, model). Hook channel_evaluate(instance, model,
// v, &results) is the evaluation over the period, taken from the last
// sample down. In the linear noise the channel's density is the kind's own
// (hook channel_density(instance, model, x, f)). A white source's density
// is white_density(instance, model, i), present where
// noise_source_present(instance, model, i) says. Each free when left out:
// hook channel_flicker(instance, model, v, I, f), the channel's flicker
// density at f (v the variables at the DC bias), following the period mean
// of channel_current(results), stationary; channel_kept(instance, model,
// results), what the instance keeps of the evaluation at sample 0;
// channel_noisy(instance, model), false for a channel of no density, not
// evaluated; option kChannelNoiseOneTerm, the harmonic-balance noise of an
// instance recorded as one term rather than by source.
struct ChannelNoiseDef {
    const char *name;
    NodePair nodes;
};
template <class K> constexpr bool kChannelNoise = requires { K::kChannelNoise; };
template <class K> constexpr int kChannelNoiseCount = (int)std::size(K::kChannelNoise);
ZV_NONLINEAR_OPTION(kChannelNoiseOneTerm);
template <class K>
constexpr bool kChannelFlicker = requires(const typename K::Instance *d, const typename K::Model *m, double *v) {
    K::channel_flicker(d, m, v, 0.0, 0.0);
};

template <class K> bool channel_noisy(const typename K::Instance *d, const typename K::Model *m)
{
    if constexpr (requires { K::channel_noisy(d, m); })
        return K::channel_noisy(d, m);
    else
        return true;
}

template <class K> double channel_correlation(const typename K::Model *m, const typename K::Results &r)
{
    if constexpr (requires { K::channel_correlation(m, r); })
        return K::channel_correlation(m, r);
    else
        return K::channel_modulation(m, r);
}

// Each instance with its noise on.
template <class K, typename Visit> void for_each_noisy(ModelKnot *first, Visit visit)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (K::noise_on(d))
            visit(instance, d, m);
    });
}

// The present sources of an instance: the channel with `channel` as its
// density, then the white ones; their count.
template <class K>
int channel_noise_sources(const typename K::Instance *d, const typename K::Model *m, double channel,
                          JunctionNoiseSource sources[kChannelNoiseCount<K>])
{
    int n = 0;
    for (int i = 0; i < kChannelNoiseCount<K>; ++i) {
        if (i > 0 && !K::noise_source_present(d, m, i))
            continue;
        const ChannelNoiseDef &def = K::kChannelNoise[i];
        sources[n++] = {def.name, i == 0 ? channel : K::white_density(d, m, i), node_at<K>(d, def.nodes.p),
                        node_at<K>(d, def.nodes.n)};
    }
    return n;
}

template <class K>
int channel_linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    const double f = device_omega() / 6.283185307179586;
    for_each_noisy<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        JunctionNoiseSource sources[kChannelNoiseCount<K>];
        const int n = channel_noise_sources<K>(d, m, K::channel_density(d, m, x, f), sources);
        add_junction_noise(transfer, correlation, count, instance_path(instance), K::kName, sources, n);
    });
    return 0;
}

// The kind's variables at the DC term of the large-signal solution.
template <class K> void channel_bias(const typename K::Instance *d, double v[K::kVarCount])
{
    SpectralVector *const *spectra = gCircuit->SolutionSpectrumList;
    variables_of<K>(d, [&](int row) { return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0; }, v);
}

// The channel over the period, none where it is not noisy: visit(k, n,
// results) for each of the n samples from the last down; n.
template <class K, typename Visit>
int channel_period(typename K::Instance *d, typename K::Model *m, bool noisy, Visit visit)
{
    SpectralSamples samples(K::spectral(d));
    const int n = noisy ? samples.count() : 0;
    for (int k = n - 1; k >= 0; --k) {
        double v[K::kVarCount];
        variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
        typename K::Results r;
        K::channel_evaluate(d, m, v, &r);
        visit(k, n, r);
        if constexpr (requires { K::channel_kept(d, m, r); })
            if (k == 0)
                K::channel_kept(d, m, r);
    }
    return n;
}

// Harmonic-balance noise: the channel's thermal density correlates the
// sidebands through the harmonics of its modulation, its flicker density
// acts on the diagonal at each sideband's frequency (none at zero), the
// white sources on the diagonal.
template <class K>
int channel_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                           int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    std::vector<double> flicker(kChannelFlicker<K> ? (size_t)sidebands : 0);
    for_each_noisy<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        const bool noisy = channel_noisy<K>(d, m);
        SS_Modulation channel;
        double mean = 0.0;
        const int evaluated = channel_period<K>(d, m, noisy, [&](int k, int n, const typename K::Results &r) {
            channel[k] = K::channel_modulation(m, r);
            if constexpr (kChannelFlicker<K>)
                mean += K::channel_current(r) / n;
        });
        channel.transform(evaluated);
        const double strength = noisy ? K::channel_strength(d, m) : 0.0;
        bool any_flicker = false;
        if constexpr (kChannelFlicker<K>) {
            double bias[K::kVarCount];
            channel_bias<K>(d, bias);
            const double current = std::fabs(mean);
            for (int s = 0; s < sidebands; ++s) {
                const double f = sideband_hertz(s);
                flicker[(size_t)s] = f > 0.0 && noisy ? K::channel_flicker(d, m, bias, current, f) : 0.0;
                any_flicker = any_flicker || flicker[(size_t)s] != 0.0;
            }
        }
        JunctionNoiseSource sources[kChannelNoiseCount<K>];
        const int n = channel_noise_sources<K>(d, m, 0.0, sources);
        const int full = K::spectral(d) ? 1 : 0;
        auto term = [&](int i, int k, int s) {
            const JunctionNoiseSource &w = sources[s];
            if (s > 0)
                return sideband_diagonal(adjoint, i, k, w.p, w.n, [&](int) { return w.density; });
            std::complex<double> c = channel.pair(adjoint, i, k, w.p, w.n, strength, full);
            if (any_flicker)
                c += sideband_diagonal(adjoint, i, k, w.p, w.n, [&](int b) { return flicker[(size_t)b]; });
            return c;
        };
        if constexpr (kChannelNoiseOneTermOf<K>) {
            add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
                std::complex<double> c = term(i, k, 0);
                for (int s = 1; s < n; ++s)
                    c += term(i, k, s);
                return c;
            });
        } else {
            add_named_noise(
                correlation, count, instance_path(instance), K::kName, n, [&](int s) { return sources[s].name; },
                term);
        }
    });
    return 0;
}

// An oscillator's phase noise: the channel's thermal density through the
// correlation of its modulation's harmonics with the sensitivity's, its
// flicker density at the offset through the DC sensitivity, the white
// sources.
template <class K>
int channel_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_noisy<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        const bool noisy = channel_noisy<K>(d, m);
        std::vector<double> modulation, current;
        const int n = channel_period<K>(d, m, noisy, [&](int k, int count, const typename K::Results &r) {
            if (modulation.empty()) {
                modulation.assign((size_t)count, 0.0);
                if constexpr (kChannelFlicker<K>)
                    current.assign((size_t)count, 0.0);
            }
            modulation[(size_t)k] = channel_correlation<K>(m, r);
            if constexpr (kChannelFlicker<K>)
                current[(size_t)k] = K::channel_current(r);
        });
        // The FM sum reads the modulation up to harmonic 2L - 2.
        const std::vector<std::complex<double>> spectrum =
            n > 0 ? fm_harmonics(modulation, 2 * L - 1) : std::vector<std::complex<double>>((size_t)(2 * L - 1));
        const double strength = noisy ? K::channel_strength(d, m) : 0.0;
        [[maybe_unused]] double flicker = 0.0;
        if constexpr (kChannelFlicker<K>) {
            const double mean = n > 0 ? std::fabs(fm_harmonics(current, 1)[0].real()) : 0.0;
            double bias[K::kVarCount];
            channel_bias<K>(d, bias);
            flicker = offset != 0.0 && noisy ? K::channel_flicker(d, m, bias, mean, std::fabs(offset)) : 0.0;
        }
        JunctionNoiseSource sources[kChannelNoiseCount<K>];
        const int count = channel_noise_sources<K>(d, m, 0.0, sources);
        // One row of real terms: the instance's group in the FM record.
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, count, [&](int s) { return sources[s].name; },
            [&](int, int, int s) -> std::complex<double> {
                const JunctionNoiseSource &w = sources[s];
                if (s > 0)
                    return FM_Res(sensitivity, w.p, w.n, w.density);
                const double c = FM_Chan(sensitivity, w.p, w.n, spectrum.data(), strength);
                if constexpr (kChannelFlicker<K>) {
                    const double d0 =
                        (w.p > 0 ? sensitivity[w.p][0].Re : 0.0) - (w.n > 0 ? sensitivity[w.n][0].Re : 0.0);
                    return c + flicker * d0 * d0;
                }
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// The noise slots of either form.
template <class K>
int spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int a, int b)
{
    if constexpr (kModulatedNoise<K>)
        return modulated_spectral_noise<K>(first, adjoint, correlation, count);
    else
        return table_spectral_noise<K>(first, adjoint, correlation, count, a, b);
}
template <class K> int fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    if constexpr (kModulatedNoise<K>)
        return modulated_fm_noise<K>(first, sensitivity, offset, total);
    else
        return table_fm_noise<K>(first, sensitivity, offset, total);
}

// Sensitivities: the Load, Rederive and dI_dOpPoint pieces of the
// difference-quotient frame parameter_difference_quotient
// (devices/sensitivity_support.h), over the branch table; the kind gives its
// own ModelOf and Resolve (what a parameter perturbs).

template <class K> typename K::Model *model_of_instance(InstKnot *instance)
{
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    if constexpr (kOwnModel<K>)
        return K::model_of(d);
    else
        return static_cast<typename K::Model *>(instance->model->model_data);
}

// Whether branch b takes part in the stamps of a parameter reaching `parts`
// (hook kBranchParts[], the part bits of each branch; every branch when left
// out).
template <class K> constexpr bool branch_in_parts(int b, int parts)
{
    if constexpr (requires { K::kBranchParts; })
        return (K::kBranchParts[b] & parts) != 0;
    else
        return true;
}

// Adds scale times the present device currents of the instances into the
// sensitivity right-hand side: at DC each branch current of an evaluation at
// the DC solution, in AC each coupling's small-signal current from the stored
// values (g·v, jωC·v of a charge, (g + jωC)·v where the charge folds in).
template <class K>
void load_sensitivities(const std::vector<InstKnot *> &instances, double scale, const netdev::SensitivityTarget &target,
                        int parts)
{
    const double *x = device_dc_solution();
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        auto *d = static_cast<typename K::Instance *>(instance->instance_data);
        typename K::Model *m = model_of_instance<K>(instance);
        auto across = [&](NodePair nodes) {
            return target.value(node_at<K>(d, nodes.p)) - target.value(node_at<K>(d, nodes.n));
        };
        auto add = [&](NodePair nodes, std::complex<double> I) {
            target.add(node_at<K>(d, nodes.p), -scale * I);
            target.add(node_at<K>(d, nodes.n), scale * I);
        };
        if (target.dc) {
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents);
            for (int b = 0; b < K::kBranchCount; ++b)
                if (branch_in_parts<K>(b, parts))
                    add(K::kBranchNodes[b], std::complex<double>(K::current(r, b)));
            continue;
        }
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            const Coupling c = K::kCurrentCouplings[k];
            if (!branch_in_parts<K>(c.branch, parts))
                continue;
            const int q = kFoldedCharge<K>[k];
            const std::complex<double> Y = q >= 0 ? std::complex<double>(d->G[k], omega * d->C[q])
                                                  : std::complex<double>(d->G[k], 0.0);
            add(K::kBranchNodes[c.branch], Y * across(K::kVarNodes[c.var]));
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
            const Coupling c = K::kChargeCouplings[k];
            if (kFoldTarget<K>[k] >= 0 || !branch_in_parts<K>(c.branch, parts))
                continue;
            add(K::kChargeNodes[c.branch], std::complex<double>(0.0, omega * d->C[k]) * across(K::kVarNodes[c.var]));
        }
    }
}

// Re-derives what a parameter step changed (hook rederive(instance, model,
// bits), the kind's values for the recompute bits), then the operating
// points for a small-signal target.
template <class K>
void rederive(ModelKnot *, const std::vector<InstKnot *> &instances, unsigned bits, bool op_point)
{
    if (bits)
        for (InstKnot *instance : instances)
            K::rederive(static_cast<typename K::Instance *>(instance->instance_data), model_of_instance<K>(instance),
                        bits);
    if (op_point)
        for (InstKnot *instance : instances)
            op_point_at<K>(static_cast<typename K::Instance *>(instance->instance_data),
                           model_of_instance<K>(instance), device_dc_solution());
}

// The relative step of the operating-point difference.
constexpr double kOpPointStep = 9.4e-8;

// The shift of the small-signal stamps with the operating point: for each
// coupling (dG + j dB) times its AC variable, dG and dB the slopes of its
// conductance and capacitance in each DC variable times that variable's
// derivative (the sensitivity vector). A central difference: the parameter
// and operating-point terms nearly cancel for parameters that set a junction
// current, so a one-sided difference's error would be magnified.
template <class K> int d_op_point(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    ComplexPair *rhs = device_ac_rhs();
    if (!c || !instance->instance_data || !c->SensitivityVector || !c->AC_Solution || !rhs)
        return 0;
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    typename K::Model *m = model_of_instance<K>(instance);
    if (!m)
        return 0;
    auto dc = [](const double *x) { return [x](int node) { return node > 0 ? x[node] : 0.0; }; };
    double a[K::kVarCount], v[K::kVarCount];
    variables_of<K>(d, dc(c->SensitivityVector), a);
    if (std::all_of(a, a + K::kVarCount, [](double t) { return t == 0.0; }))
        return 0;
    variables_of<K>(d, dc(device_dc_solution()), v);
    const double omega = device_omega();
    double dG[std::max(1, kCurrentCouplingCount<K>)] = {}, dB[std::max(1, kChargeCouplingCount<K>)] = {};
    for (int j = 0; j < K::kVarCount; ++j) {
        if (a[j] == 0.0)
            continue;
        double h = kOpPointStep * v[j];
        if (std::fabs(h) < c->V_AbsTol)
            h = c->V_AbsTol;
        double moved[K::kVarCount];
        std::copy(v, v + K::kVarCount, moved);
        typename K::Results up, down;
        moved[j] = v[j] + h;
        K::evaluate(moved, &up, d, m, kWantSlopes | kWantChargeSlopes);
        moved[j] = v[j] - h;
        K::evaluate(moved, &down, d, m, kWantSlopes | kWantChargeSlopes);
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            const Coupling cp = K::kCurrentCouplings[k];
            dG[k] += a[j] * (K::current_slope(up, cp.branch, cp.var) - K::current_slope(down, cp.branch, cp.var)) /
                     (2 * h);
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
            const Coupling cp = K::kChargeCouplings[k];
            dB[k] += a[j] * omega *
                     (K::charge_slope(up, cp.branch, cp.var) - K::charge_slope(down, cp.branch, cp.var)) / (2 * h);
        }
    }
    auto stamp = [&](NodePair branch, NodePair var, std::complex<double> dY) {
        const std::complex<double> I =
            dY * (entry(c->AC_Solution, node_at<K>(d, var.p)) - entry(c->AC_Solution, node_at<K>(d, var.n)));
        if (const int p = node_at<K>(d, branch.p); p > 0) {
            rhs[p].re -= I.real();
            rhs[p].im -= I.imag();
        }
        if (const int n = node_at<K>(d, branch.n); n > 0) {
            rhs[n].re += I.real();
            rhs[n].im += I.imag();
        }
    };
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        const int q = kFoldedCharge<K>[k];
        const Coupling cp = K::kCurrentCouplings[k];
        stamp(K::kBranchNodes[cp.branch], K::kVarNodes[cp.var],
              std::complex<double>(dG[k], q >= 0 ? dB[q] : 0.0));
    }
    for (int k = 0; k < kChargeCouplingCount<K>; ++k)
        if (kFoldTarget<K>[k] < 0)
            stamp(K::kChargeNodes[K::kChargeCouplings[k].branch], K::kVarNodes[K::kChargeCouplings[k].var],
                  std::complex<double>(0.0, dB[k]));
    return 0;
}

#undef ZV_NONLINEAR_OPTION

} // namespace devices::nonlinear

// Declares (prefix `extern`) or defines (empty prefix) the instantiation of
// every kit entry over a kind's traits K, so that one unit compiles them;
// at global scope.
#define ZV_NONLINEAR_ENTRIES(prefix, K)                                                                        \
    prefix template int devices::nonlinear::dc_load<K>(ModelKnot *, int);                                     \
    prefix template int devices::nonlinear::pwl_load<K>(ModelKnot *, int);                                    \
    prefix template int devices::nonlinear::pwl_load_entry<K>(ModelKnot *);                                   \
    prefix template int devices::nonlinear::op_point<K>(ModelKnot *);                                         \
    prefix template int devices::nonlinear::ac_load<K>(ModelKnot *);                                          \
    prefix template int devices::nonlinear::spectral_load<K>(ModelKnot *, int, int);                          \
    prefix template int devices::nonlinear::sideband_load<K>(ModelKnot *);                                    \
    prefix template int devices::nonlinear::tran_set_up<K>(ModelKnot *, Tran2Data *);                         \
    prefix template int devices::nonlinear::tran_load<K>(ModelKnot *, Tran2Data *);                           \
    prefix template int devices::nonlinear::linear_noise<K>(ModelKnot *, ComplexPair **, ComplexPair **, int); \
    prefix template int devices::nonlinear::spectral_noise<K>(ModelKnot *, SpectralVector ***, ComplexPair **, \
                                                              int, int, int);                                  \
    prefix template int devices::nonlinear::fm_noise<K>(ModelKnot *, SpectralVector **, double, double *);    \
    prefix template void devices::nonlinear::report_values<K>(ModelKnot *, InstKnot *, int, const double *,   \
                                                               double *);                                      \
    prefix template void devices::nonlinear::store_small_signal<K>(K::Instance *, const K::Results &);         \
    prefix template void devices::nonlinear::stamp_currents<K>(K::Instance *, const K::Results &, double *,    \
                                                               double *, bool)
