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
// Options, each free when left out:
//   kFoldCharges[]  charges folded into current branches before one stamp
//                   (the junctions' transient and harmonic-balance order);
//   kBranchParts[]  the part bits of each branch a parameter's sensitivity
//                   stamps reach.
// Sensitivities: load_sensitivities, rederive (hook rederive) and
// d_op_point for the difference-quotient frame.
// For a junction without an internal node (JUNCAP), each free when left out:
//   limit_variables, limited  hooks: Newton-step limiting on the variables
//                   and the stamp of the limited point (DC and transient);
//   tran_evaluate   hook: the kind's own transient evaluation (device bypass);
//   dc_evaluate, own_stamps  hooks: the kind's own DC evaluation and its
//                   stamps beside the couplings (the PIN diode's bias branch);
//   branch_present  hook: a branch an instance does not have stamps nothing;
//   kTransientMarks the marked branches marked in the transient too;
//   pwl_source      hook: a start branch held behind a fixed source;
//   hb_envelope     hook: envelope noise drawn from the sampled waveforms;
//   kShotFactorApart, kSidebandFull, kSidebandOneTerm  the junctions' older
//                   sideband and FM noise form (|I| with 2q as the factor,
//                   every sideband pair, one term per instance);
//   kThermalWhite, kFlickerOfMeanMagnitude  the PIN diode's (a thermal
//                   source white at its density, flicker of the mean |I|).
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/shared_values.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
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
enum class NoiseKind { Shot, Thermal };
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
// The charge states of an instance: one per charge, one per linear capacitance.
template <class K> constexpr int kStateCount = K::kChargeCount + kLinearCount<K>;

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

template <class K> inline int node_at(const typename K::Instance *d, int which)
{
    return which < 0 ? 0 : d->node[which];
}

// The variables of an instance from the voltage of each node.
template <class K, typename Voltage>
inline void variables_of(const typename K::Instance *d, Voltage voltage, double v[K::kVarCount])
{
    for (int k = 0; k < K::kVarCount; ++k) {
        const int p = K::kVarNodes[k][0], n = K::kVarNodes[k][1];
        v[k] = (p < 0 ? 0 : voltage(d->node[p])) - (n < 0 ? 0 : voltage(d->node[n]));
    }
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

// Every branch current of an evaluation into the right-hand side and the
// current scale and, when asked, every active coupling's slope into its
// template. Hook: terminal_currents(instance, results), which keeps the
// terminal currents the queries answer.
template <class K>
void stamp_currents(typename K::Instance *d, const typename K::Results &r, double *rhs, double *scale, bool load_matrix)
{
    for (int b = 0; b < K::kBranchCount; ++b) {
        // A branch the instance does not have (hook branch_present(instance,
        // b): the PIN diode's series resistance where none is given) adds
        // nothing.
        if constexpr (requires { K::branch_present(d, b); })
            if (!K::branch_present(d, b))
                continue;
        add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
    }
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    if (load_matrix)
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
            if (d->activeG[k])
                load_template(d->tmplG[k],
                              K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var));
}

// Hook: limit(instance, model, x, mode), the kind's Newton-step limiting of
// its junctions on the solution (mode 0: none, 2: against the previous
// iteration).
template <class K> inline void limit(typename K::Instance *d, const typename K::Model *m, double *x, int mode)
{
    if constexpr (requires { K::limit(d, m, x, mode); })
        K::limit(d, m, x, mode);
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
            // Stamps of the kind's own beside the couplings (hook
            // own_stamps(instance, results), with the matrix only): the PIN
            // diode's ones of its branch unknown.
            if constexpr (requires { K::own_stamps(d, r); })
                if (load_matrix)
                    K::own_stamps(d, r);
            for (int b = 0; b < K::kMarkedBranches; ++b)
                junction_mark_nonlinear(marks, node_at<K>(d, K::kBranchNodes[b][0]),
                                        node_at<K>(d, K::kBranchNodes[b][1]));
            rhs[0] = scale[0] = 0;
        });
    });
}

// The piecewise-linear pass: the kind's regions follow the solution
// (hook pwl_regions(instance, model, v, pass), the number of changes; pass 1
// keeps a region the netlist gave, pass 2 lets every region change), and the
// linear branches kPwlBranches (couplings of a branch to its own variable)
// load as conductances where pwl_conductance(instance, model, i, &g) gives
// one. Returns the number of region changes.
template <class K> int pwl_load(ModelKnot *first, int pass)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        int changes = 0;
        for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            changes += K::pwl_regions(d, m, v, pass);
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
                if constexpr (requires { K::pwl_source(d, m, i, g, v); }) {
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
                const int k = current_coupling<K>(c.branch, c.var);
                if (k >= 0 && d->activeG[k])
                    load_template(d->tmplG[k], g);
            }
            rhs[0] = scale[0] = 0;
        });
        return changes;
    });
}
// The slot takes no pass: it keeps the regions the netlist gave.
template <class K> int pwl_load_entry(ModelKnot *first) { return pwl_load<K>(first, 1); }

// Each coupling's conductance and each charge coupling's capacitance of an
// evaluation into the instance (the AC load reads them). Hook:
// small_signal(instance, results) for what else the kind keeps of them.
template <class K> void store_small_signal(typename K::Instance *d, const typename K::Results &r)
{
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
        d->G[k] = K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var);
    for (int k = 0; k < kChargeCouplingCount<K>; ++k)
        d->C[k] = K::charge_slope(r, K::kChargeCouplings[k].branch, K::kChargeCouplings[k].var);
    if constexpr (requires { K::small_signal(d, r); })
        K::small_signal(d, r);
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
    K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes | kWantChargeSlopes);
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
    ffpMapNonConv(static_cast<const typename K::Instance *>(instance->instance_data)->node, K::kNodeCount, plan);
}
template <class K> inline RFS frequency_map_table = {frequency_map<K>};

// AC.

// g + jωC per coupling from the stored small-signal values, then the linear
// capacitances. Hooks: ac_stale(model) (true: the stored values are out of
// date, re-made first) and ac_done(model); ac_coupling(instance, model, k,
// omega), true when the kind loaded coupling k itself (a network that
// converts frequency: excess phase, a thermal capacitance).
template <class K> int ac_load(ModelKnot *first)
{
    const double w = device_omega();
    auto stamp = [&](typename K::Instance *d, typename K::Model *m) {
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            if (!d->activeG[k])
                continue;
            if constexpr (requires { K::ac_coupling(d, m, k, w); })
                if (K::ac_coupling(d, m, k, w))
                    continue;
            // A folded charge joins its current coupling's one complex stamp.
            if constexpr (kFoldsCharges<K>)
                if (const int q = kFoldedCharge<K>[k]; q >= 0) {
                    load_template_complex(d->tmplG[k], d->G[k], w * d->C[q]);
                    continue;
                }
            load_template(d->tmplG[k], d->G[k]);
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k)
            if (kFoldTarget<K>[k] < 0 && charge_active<K>(d, k))
                load_template_complex(*charge_template<K>(d, k), 0, w * d->C[k]);
        if constexpr (kHasLinear<K>)
            for (int i = 0; i < kLinearCount<K>; ++i)
                load_template_complex(K::linear_template(d, i), 0, w * K::linear_capacitance(d, i));
    };
    if constexpr (requires(typename K::Model *m) { K::ac_stale(m); }) {
        for (ModelKnot *knot = first; knot; knot = knot->next) {
            auto *m = static_cast<typename K::Model *>(knot->model_data);
            if (!m)
                continue;
            ModelKnot single = *knot;
            single.next = nullptr;
            if (K::ac_stale(m))
                op_point<K>(&single);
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

// A nonlinear instance evaluated over the period couples every harmonic to
// every other: the blocks of its templates hold all frequency couplings.
template <class K> int spectral_set_up(ModelKnot *first)
{
    int status = 0;
    auto full = [&](ElementTemplate *t) {
        if (int code = spbMakeQuartetBlocksFull(gCircuit->Matrix, t); code != 0 && status == 0)
            status = code;
    };
    for_each_record_of<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *) {
        if (!K::spectral(d))
            return;
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
            if (d->activeG[k])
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
        // A coupling the kind's own network loads (hook hb_skip) keeps no
        // slope waveform.
        auto skipped = [&](int c) {
            if constexpr (requires { K::hb_skip(d, m, c); })
                return K::hb_skip(d, m, c);
            else
                return false;
        };
        for (int k = samples.count() - 1; k >= 0; --k) {
            double v[K::kVarCount];
            variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
            if constexpr (requires { K::hb_variables(d, m, k, v); })
                K::hb_variables(d, m, k, v);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes);
            if constexpr (requires { K::hb_adjust(d, m, v, &r); })
                K::hb_adjust(d, m, v, &r);
            for (int b = 0; b < K::kBranchCount; ++b)
                spectral_work(kCurrents + b)[k] = K::current(r, b);
            for (int q = 0; q < K::kChargeCount; ++q)
                spectral_work(kCharges + q)[k] = K::charge(r, q);
            for (int c = 0; c < kCurrentCouplingCount<K>; ++c)
                if (d->activeG[c] && !skipped(c))
                    spectral_work(kG + c)[k] =
                        K::current_slope(r, K::kCurrentCouplings[c].branch, K::kCurrentCouplings[c].var);
            for (int c = 0; c < kChargeCouplingCount<K>; ++c)
                if (charge_active<K>(d, c))
                    spectral_work(kQd + c)[k] =
                        K::charge_slope(r, K::kChargeCouplings[c].branch, K::kChargeCouplings[c].var);
            if constexpr (kHasLinear<K>) {
                for (int i = 0; i < kLinearCount<K>; ++i) {
                    const NodePair nodes = K::kLinearCapacitances[i].nodes;
                    const double C = K::linear_capacitance(d, i);
                    spectral_work(kLinear + 2 * i)[k] =
                        C * (samples.at(node_at<K>(d, nodes.p), k) - samples.at(node_at<K>(d, nodes.n), k));
                    spectral_work(kLinear + 2 * i + 1)[k] = C;
                }
            }
        }
        // Envelope noise drawn from the sampled waveforms (hook
        // hb_envelope(instance, model, samples); branch b's current waveform
        // is spectral_work(b)) before they are stamped.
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
        stamp(
            K::kCurrentCouplings, K::kBranchNodes, [&](int c) { return d->activeG[c]; },
            [&](int c) { return &d->tmplG[c]; }, kCurrents, kG, true, spbNonlinearResistor);
        // A folded charge stamps on its current coupling's template.
        stamp(
            K::kChargeCouplings, K::kChargeNodes, [&](int c) { return charge_active<K>(d, c); },
            [&](int c) { return charge_template<K>(d, c); }, kCharges, kQd, false, spbNonlinearCapacitor);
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
// The sideband system takes the same stamps, matrix only, all couplings.
    template <class K> int sideband_load(ModelKnot *first) { return spectral_load<K>(first, 1, 1); }
    
    // ---- Transient ------------------------------------------------------------------------------------------
    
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
                tran->n_charge_states += kStateCount<K> + extra;
                if constexpr (requires { K::tran_set_up(d, m, tran); })
                    K::tran_set_up(d, m, tran);
            });
        return 0;
    }
    
// Transient option (tran_load): kTransientMarks, the marked branches
// marked nonlinear in the transient as in DC (a transient's own Newton solve
// compresses its steps by them too).
ZV_NONLINEAR_OPTION(kTransientMarks);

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
    void stamp_folded_currents(typename K::Instance *d, const typename K::Results &r, Tran2Data *tran, bool charges,
                               double *rhs, double *scale, bool load_matrix)
    {
        static_assert(kFoldsWellFormed<K>, "a folded charge needs its current branch's nodes and couplings");
        double I[K::kBranchCount];
        for (int b = 0; b < K::kBranchCount; ++b)
            I[b] = K::current(r, b);
        if (charges)
            for (int q = 0; q < K::kChargeCount; ++q)
                if (K::kFoldCharges[q] >= 0)
                    I[K::kFoldCharges[q]] += tran_integrate(tran, d->tranState + q, K::charge(r, q), 0, nullptr);
        for (int b = 0; b < K::kBranchCount; ++b)
            add_pair_current<K>(d, K::kBranchNodes[b], I[b], rhs, scale);
        if constexpr (requires { K::terminal_currents(d, r); })
            K::terminal_currents(d, r);
        if (load_matrix)
            for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
                if (!d->activeG[k])
                    continue;
                double G = K::current_slope(r, K::kCurrentCouplings[k].branch, K::kCurrentCouplings[k].var);
                if (const int q = kFoldedCharge<K>[k]; charges && q >= 0)
                    G += tran->coef[1] *
                         K::charge_slope(r, K::kChargeCouplings[q].branch, K::kChargeCouplings[q].var);
                load_template(d->tmplG[k], G);
            }
    }

    // The currents as in DC (every iteration limits against the previous one),
    // then from the first time step on the charges through the integration
    // formula and the linear capacitances. Hooks: tran_variables(instance,
// model, tran, v), which may replace variables before the evaluation (a
// transit delay's controlling voltage at t - τ from the run's history);
// tran_adjust(instance, model,
    // tran, v, &results, integrating) after the evaluation (a delayed value
    // in place of one of the record's); tran_network(instance, model, tran, v,
    // rhs, scale, load_matrix, next_state), the kind's own states after the
    // rest.
    template <class K> int tran_load(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0;
    const bool charges = tran->time > 0;
    const double coef = tran->coef[1];
    int *marks = kTransientMarksOf<K> ? load_context()->nonlinear_marks : nullptr;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        limit<K>(d, m, x, 2);
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        if constexpr (requires { K::tran_variables(d, m, tran, v); })
            K::tran_variables(d, m, tran, v);
        LimitedVariables<K> limited(d, m, v, 2);
        typename K::Results r;
        const int flags =
            kWantCurrents | (J ? kWantSlopes : 0) | (charges ? kWantCharges | kWantChargeSlopes : 0);
        // The kind's own transient evaluation (hook tran_evaluate(instance,
        // model, tran, v, &results, flags, limited)): a one-junction kind's
        // device bypass, which carries its last evaluation to first order.
        if constexpr (requires { K::tran_evaluate(d, m, tran, v, &r, flags, false); })
            K::tran_evaluate(d, m, tran, v, &r, flags, limited.changed);
        else
            evaluate_in_solve<K>(v, &r, d, m, flags);
        limited.adjust(d, m, v, &r);
        if constexpr (requires { K::tran_adjust(d, m, tran, v, &r, charges); })
            K::tran_adjust(d, m, tran, v, &r, charges);
        if constexpr (kFoldsCharges<K>)
            stamp_folded_currents<K>(d, r, tran, charges, rhs, scale, J);
        else
            stamp_currents<K>(d, r, rhs, scale, J);
        if constexpr (kTransientMarksOf<K>)
            for (int b = 0; b < K::kMarkedBranches; ++b)
                junction_mark_nonlinear(marks, node_at<K>(d, K::kBranchNodes[b][0]),
                                        node_at<K>(d, K::kBranchNodes[b][1]));
        if (charges) {
            const int s = d->tranState;
            double g = 0;
            for (int q = 0; q < K::kChargeCount; ++q) {
                if constexpr (kFoldsCharges<K>)
                    if (K::kFoldCharges[q] >= 0)
                        continue;
                add_pair_current<K>(d, K::kChargeNodes[q], tran_integrate(tran, s + q, K::charge(r, q), 0, &g), rhs,
                                    scale);
            }
            if (J)
                for (int k = 0; k < kChargeCouplingCount<K>; ++k)
                    if (kFoldTarget<K>[k] < 0 && charge_active<K>(d, k))
                        load_template(*charge_template<K>(d, k), coef * K::charge_slope(r, K::kChargeCouplings[k].branch,
                                                                                       K::kChargeCouplings[k].var));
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
                K::tran_network(d, m, tran, v, rhs, scale, J, s + kStateCount<K>);
        }
        rhs[0] = scale[0] = 0;
    });
    return 0;
}
template <class K>
inline TranDescriptor transient_table = {.state_count = kStateCount<K>, .SetUp = tran_set_up<K>, .Load = tran_load<K>};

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
// The PIN diode's form under a pump: kThermalWhite, a thermal source white
// at its density (the sideband diagonal, and FM_Res of the density itself);
// kFlickerOfMeanMagnitude, the flicker noise following the period mean of
// |I| instead of the mean of I.
ZV_NONLINEAR_OPTION(kThermalWhite);
ZV_NONLINEAR_OPTION(kFlickerOfMeanMagnitude);

// The flicker density at f of a source following `current`.
inline double flicker_density(const Flicker &law, double current, double f)
{
    return law.Kf > 0 && current != 0 ? law.Kf * std::pow(std::fabs(current), law.Af) / std::pow(f, law.Bf) : 0.0;
}

// The present sources of one evaluation (hook noise_present(model, i),
// true for all when left out); their count.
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
        const NoiseDef &def = K::kNoise[i];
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
        } else {
            density = kT4 * K::current_slope(r, def.branch, def.var);
        }
        rows[k++] = {def.name, node_at<K>(d, def.nodes.p), node_at<K>(d, def.nodes.n), density,
                     law.Kf > 0 ? flicker : 0.0, i, factor};
    }
    return k;
}

template <class K> int linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    double f = std::fabs(device_omega() / 6.283185307179586);
    if (f < kLowestFlickerFrequency)
        f = kLowestFlickerFrequency;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes);
        NoiseRow rows[kNoiseCount<K>];
        JunctionNoiseSource sources[kNoiseCount<K>];
        const int n = noise_rows<K>(d, m, r, rows);
        const Flicker law = K::flicker(m);
        for (int j = 0; j < n; ++j) {
            double density = rows[j].density;
            if constexpr (kShotFactorApartOf<K>)
                density = rows[j].factor * density;
            sources[j] = {rows[j].name, density + flicker_density(law, rows[j].flicker_current, f), rows[j].p,
                          rows[j].n};
        }
        add_junction_noise(transfer, correlation, count, instance_path(instance), K::kName, sources, n);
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

// Under a pump each shot source follows its current and each thermal source
// its conductance over the period (cyclostationary: the harmonics of the
// density correlate the sidebands); the flicker noise takes the period mean
// of its current at each sideband's frequency.
template <class K>
int spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_noisy_period<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m,
                                        const PeriodRows<K> &p) {
        SS_Modulation w[kNoiseCount<K>];
        for (int j = 0; j < p.count; ++j) {
            for (int k = 0; k < p.samples; ++k)
                w[j][k] = p.density[j][(size_t)k];
            w[j].transform(p.samples);
        }
        const int full = kSidebandFullOf<K> || K::spectral(d) ? 1 : 0;
        const Flicker law = K::flicker(m);
        auto term = [&](int i, int k, int s) -> std::complex<double> {
            const NoiseRow &row = p.rows[s];
            if constexpr (kThermalWhiteOf<K>)
                if (K::kNoise[row.def].kind == NoiseKind::Thermal) {
                    const double S = p.density[s][0];
                    return sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int) { return S; });
                }
            std::complex<double> c = w[s].pair(adjoint, i, k, row.p, row.n, row.factor, full);
            if (p.flicker_current[s] != 0)
                c += sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int band) {
                    return flicker_density(law, p.flicker_current[s],
                                           std::max(sideband_hertz(band), kLowestFlickerFrequency));
                });
            return c;
        };
        if constexpr (kSidebandOneTermOf<K>) {
            add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
                std::complex<double> c = term(i, k, 0);
                for (int s = 1; s < p.count; ++s)
                    c += term(i, k, s);
                return c;
            });
        } else {
            add_named_noise(
                correlation, count, instance_path(instance), K::kName, p.count, [&](int s) { return p.rows[s].name; },
                term);
        }
    });
    return 0;
}

// An oscillator's phase noise: each shot source through the sensitivity with
// the harmonics of its density over the period, its flicker noise (the mean
// current) through the DC sensitivity at the offset, each thermal source
// white at its mean density. The `fm_first` sources are reported first.
template <class K> int fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    const double f = std::fabs(offset);
    auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
    for_each_noisy_period<K>(first, [&](InstKnot *instance, typename K::Instance *, typename K::Model *m,
                                        const PeriodRows<K> &p) {
        int order[kNoiseCount<K>];
        int n = 0;
        for (bool leading : {true, false})
            for (int j = 0; j < p.count; ++j)
                if (K::kNoise[p.rows[j].def].fm_first == leading)
                    order[n++] = j;
        const Flicker law = K::flicker(m);
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, p.count, [&](int s) { return p.rows[order[s]].name; },
            [&](int, int, int s) -> std::complex<double> {
                const int j = order[s];
                const NoiseRow &r = p.rows[j];
                const std::vector<double> &density = p.density[j];
                if constexpr (kThermalWhiteOf<K>)
                    if (K::kNoise[r.def].kind == NoiseKind::Thermal)
                        return FM_Res(sensitivity, r.p, r.n, density[0]);
                if (K::kNoise[r.def].kind == NoiseKind::Thermal) {
                    double mean = 0;
                    for (double x : density)
                        mean += x;
                    return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : mean / (double)density.size());
                }
                const std::vector<std::complex<double>> spectrum = fm_harmonics(density, 2 * L - 1);
                double c = FM_Shot(sensitivity, r.p, r.n, spectrum.data(), r.factor);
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
