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
// Additions for kinds whose hand loads stamped in an order of their own
// (each free when a kind leaves it out):
//   tran_limit(instance, model, x)      limiting in the transient only;
//   linear_load(instance, model, x, rhs, scale, load_matrix)
//                                       linear series branches stamped
//                                       last in DC, PWL and transient;
//   pwl_bias(instance, model, x, v, pass)
//                                       a PWL pass that evaluates the kind
//                                       at a bias per region;
//   kAcOrder[], kHbOrder[] (Stamp)      the order of the AC and the
//                                       harmonic-balance coupling stamps;
//   ac_network(instance, model, omega)  own AC stamps after the rest;
//   hb_sampled(instance, model, samples)
//                                       after the samples, before the
//                                       harmonic-balance stamps;
//   kModulatedNoise[] (ModulatedNoiseDef) noise sources of the kind's own
//                                       sums, modulated by record
//                                       quantities under a pump;
//   kRepeatInTransient = false          no repeat cache in the transient;
// and, as the MOSFET's engineer wrote them:
//   node_of(instance, which)  the kind's node numbers from named fields of
//                             its instance in place of node[] (the MOSFET);
//   kMappedNodeCount          the leading nodes the frequency map takes
//                             (kNodeCount when left out).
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
#include "devices/env_noise.h"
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
// One stamp of an order table (kAcOrder, kHbOrder): a current coupling or,
// with `charge`, a charge coupling, by its index in its table.
struct Stamp {
    bool charge;
    int coupling;
};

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

// The variables of an instance from the voltage of each node.
template <class K, typename Voltage>
inline void variables_of(const typename K::Instance *d, Voltage voltage, double v[K::kVarCount])
{
#pragma GCC unroll 32
    for (int k = 0; k < K::kVarCount; ++k) {
        const int p = K::kVarNodes[k][0], n = K::kVarNodes[k][1];
        v[k] = (p < 0 ? 0 : voltage(kind_node<K>(d, p))) - (n < 0 ? 0 : voltage(kind_node<K>(d, n)));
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
    // Unrolled, so that each row of the constant tables folds into the code.
#pragma GCC unroll 32
    for (int b = 0; b < K::kBranchCount; ++b)
        add_pair_current<K>(d, K::kBranchNodes[b], K::current(r, b), rhs, scale);
    if constexpr (requires { K::terminal_currents(d, r); })
        K::terminal_currents(d, r);
    if (load_matrix)
#pragma GCC unroll 32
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
            typename K::Results r;
            evaluate_in_solve<K>(v, &r, d, m, load_matrix ? kWantCurrents | kWantSlopes : kWantCurrents);
            stamp_currents<K>(d, r, rhs, scale, load_matrix != 0);
            for (int b = 0; b < K::kMarkedBranches; ++b)
                junction_mark_nonlinear(marks, node_at<K>(d, K::kBranchNodes[b][0]),
                                        node_at<K>(d, K::kBranchNodes[b][1]));
            // A kind whose linear series branches stamp after the rest.
            if constexpr (requires { K::linear_load(d, m, x, rhs, scale, true); })
                K::linear_load(d, m, x, rhs, scale, load_matrix != 0);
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
            changes += K::pwl_regions(d, m, v, pass);
            for (int i = 0; i < (int)std::size(K::kPwlBranches); ++i) {
                const Coupling c = K::kPwlBranches[i];
                double g;
                if (!K::pwl_conductance(d, m, i, &g))
                    continue;
                add_pair_current<K>(d, K::kBranchNodes[c.branch], g * v[c.var], rhs, scale);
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
// The slot of a kind whose region changes are no status (the walk over
// the kinds stops at a non-zero one).
template <class K> int pwl_load_quiet(ModelKnot *first)
{
    pwl_load<K>(first, 1);
    return 0;
}

template <class K> int op_point(ModelKnot *first)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *, typename K::Instance *d, typename K::Model *m) {
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantSlopes | kWantCharges | kWantChargeSlopes);
        store_small_signal<K>(d, r);
    });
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
    const auto *d = static_cast<const typename K::Instance *>(instance->instance_data);
    if constexpr (kNamedNodes<K>) {
        // Nodes in named fields, the leading kMappedNodeCount of them (option).
        constexpr int count = [] {
            if constexpr (requires { K::kMappedNodeCount; })
                return K::kMappedNodeCount;
            else
                return K::kNodeCount;
        }();
        if (!d)
            return;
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

// g + jωC per coupling from the stored small-signal values, then the linear
// capacitances. Hooks: ac_stale(model) (true: the stored values are out of
// date, re-made first) and ac_done(model); ac_coupling(instance, model, k,
// omega), true when the kind loaded coupling k itself (a network that
// converts frequency: excess phase, a thermal capacitance).
template <class K> int ac_load(ModelKnot *first)
{
    const double w = device_omega();
    auto current = [&](typename K::Instance *d, typename K::Model *m, int k) {
        if (!d->activeG[k])
            return;
        if constexpr (requires { K::ac_coupling(d, m, k, w); })
            if (K::ac_coupling(d, m, k, w))
                return;
        load_template(d->tmplG[k], d->G[k]);
    };
    auto charge = [&](typename K::Instance *d, int k) {
        if (d->activeC[k])
            load_template_complex(d->tmplC[k], 0, w * d->C[k]);
    };
    // The couplings in the order of their tables or, for a kind whose
    // stamps go in an order of its own, of kAcOrder; its own stamps after
    // the rest (hook ac_network(instance, model, omega)).
    auto stamp = [&](typename K::Instance *d, typename K::Model *m) {
        if constexpr (requires { K::kAcOrder; }) {
            for (const Stamp &s : K::kAcOrder)
                s.charge ? charge(d, s.coupling) : current(d, m, s.coupling);
        } else {
            for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
                current(d, m, k);
            for (int k = 0; k < kChargeCouplingCount<K>; ++k)
                charge(d, k);
        }
        if constexpr (kHasLinear<K>)
            for (int i = 0; i < kLinearCount<K>; ++i)
                load_template_complex(K::linear_template(d, i), 0, w * K::linear_capacitance(d, i));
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
    take(K::kChargeCouplings, K::kChargeNodes, d->activeC, d->tmplC, true);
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
            if (d->activeC[k])
                full(&d->tmplC[k]);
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
                if (d->activeG[c])
                    spectral_work(kG + c)[k] =
                        K::current_slope(r, K::kCurrentCouplings[c].branch, K::kCurrentCouplings[c].var);
            for (int c = 0; c < kChargeCouplingCount<K>; ++c)
                if (d->activeC[c])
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
        // After the samples, before the stamps (an envelope-noise draw that
        // the hand load made there): hook hb_sampled(instance, model, samples).
        if constexpr (requires { K::hb_sampled(d, m, samples); })
            K::hb_sampled(d, m, samples);
        int e = 0;
        // Each branch's value waveform goes with its first coupling: the
        // currents into the nonlinear resistor stamps, then the charges into
        // the capacitor stamps.
        auto stamp = [&](const auto &couplings, const auto &branch_nodes, const bool *active, ElementTemplate *templates,
                         int values, int slopes, bool currents, auto loader) {
            bool seen[std::max(K::kBranchCount, K::kChargeCount)] = {};
            for (int c = 0; c < (int)std::size(couplings); ++c) {
                if (!active[c])
                    continue;
                if constexpr (requires { K::hb_skip(d, m, c); })
                    if (currents && K::hb_skip(d, m, c))
                        continue;
                const Coupling &cp = couplings[c];
                double *value = seen[cp.branch] ? nullptr : spectral_work(values + cp.branch);
                seen[cp.branch] = true;
                e |= loader(&templates[c], node_at<K>(d, branch_nodes[cp.branch][0]),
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
                const Coupling &cp = s.charge ? K::kChargeCouplings[c] : K::kCurrentCouplings[c];
                const NodePair nodes = s.charge ? K::kChargeNodes[cp.branch] : K::kBranchNodes[cp.branch];
                bool &seen = s.charge ? seen_charge[cp.branch] : seen_current[cp.branch];
                double *value = seen ? nullptr : spectral_work((s.charge ? kCharges : kCurrents) + cp.branch);
                seen = true;
                e |= (s.charge ? spbNonlinearCapacitor : spbNonlinearResistor)(
                    s.charge ? &d->tmplC[c] : &d->tmplG[c], node_at<K>(d, nodes.p), node_at<K>(d, nodes.n),
                    node_at<K>(d, K::kVarNodes[cp.var][0]), node_at<K>(d, K::kVarNodes[cp.var][1]), value,
                    spectral_work((s.charge ? kQd : kG) + c), load_matrix, full);
            }
        } else {
            stamp(K::kCurrentCouplings, K::kBranchNodes, d->activeG, d->tmplG, kCurrents, kG, true,
                  spbNonlinearResistor);
            stamp(K::kChargeCouplings, K::kChargeNodes, d->activeC, d->tmplC, kCharges, kQd, false,
                  spbNonlinearCapacitor);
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
        typename K::Results r;
        const int flags =
            kWantCurrents | (J ? kWantSlopes : 0) | (charges ? kWantCharges | kWantChargeSlopes : 0);
        // A kind whose transient voltages seldom come back bit for bit
        // (option kRepeatInTransient = false) evaluates at every iteration.
        if constexpr (requires { requires !K::kRepeatInTransient; })
            K::evaluate(v, &r, d, m, flags);
        else
            evaluate_in_solve<K>(v, &r, d, m, flags);
        if constexpr (requires { K::tran_adjust(d, m, tran, v, &r, charges); })
            K::tran_adjust(d, m, tran, v, &r, charges);
        stamp_currents<K>(d, r, rhs, scale, J);
        if (charges) {
            const int s = d->tranState;
            double g = 0;
#pragma GCC unroll 32
            for (int q = 0; q < K::kChargeCount; ++q)
                add_pair_current<K>(d, K::kChargeNodes[q], tran_integrate(tran, s + q, K::charge(r, q), 0, &g), rhs,
                                    scale);
            if (J)
#pragma GCC unroll 32
                for (int k = 0; k < kChargeCouplingCount<K>; ++k)
                    if (d->activeC[k])
                        load_template(d->tmplC[k], coef * K::charge_slope(r, K::kChargeCouplings[k].branch,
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
        if constexpr (requires { K::linear_load(d, m, x, rhs, scale, J); })
            K::linear_load(d, m, x, rhs, scale, J);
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
};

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
        if (def.kind == NoiseKind::Shot) {
            const double I = K::noise_current(r, def.branch);
            density = kTwoCharge * std::fabs(I);
            if (def.flicker)
                flicker = I;
        } else {
            density = kT4 * K::current_slope(r, def.branch, def.var);
        }
        rows[k++] = {def.name, node_at<K>(d, def.nodes.p), node_at<K>(d, def.nodes.n), density,
                     law.Kf > 0 ? flicker : 0.0, i};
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
    const double hertz = device_omega() / 6.283185307179586;
    double f = std::fabs(hertz);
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
            add_modulated_noise<K>(transfer, correlation, count, instance, d, m, r, v, hertz);
        } else {
            NoiseRow rows[kNoiseCount<K>];
            JunctionNoiseSource sources[kNoiseCount<K>];
            const int n = noise_rows<K>(d, m, r, rows);
            const Flicker law = K::flicker(m);
            for (int j = 0; j < n; ++j)
                sources[j] = {rows[j].name, rows[j].density + flicker_density(law, rows[j].flicker_current, f),
                              rows[j].p, rows[j].n};
            add_junction_noise(transfer, correlation, count, instance_path(instance), K::kName, sources, n);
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
int table_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_noisy_period<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m,
                                        const PeriodRows<K> &p) {
        SS_Modulation w[kNoiseCount<K>];
        for (int j = 0; j < p.count; ++j) {
            for (int k = 0; k < p.samples; ++k)
                w[j][k] = p.density[j][(size_t)k];
            w[j].transform(p.samples);
        }
        const int full = K::spectral(d) ? 1 : 0;
        const Flicker law = K::flicker(m);
        add_named_noise(
            correlation, count, instance_path(instance), K::kName, p.count, [&](int s) { return p.rows[s].name; },
            [&](int i, int k, int s) {
                const NoiseRow &row = p.rows[s];
                std::complex<double> c = w[s].pair(adjoint, i, k, row.p, row.n, 1.0, full);
                if (p.flicker_current[s] != 0)
                    c += sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int band) {
                        return flicker_density(law, p.flicker_current[s],
                                               std::max(sideband_hertz(band), kLowestFlickerFrequency));
                    });
                return c;
            });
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
                if (K::kNoise[r.def].kind == NoiseKind::Thermal) {
                    double mean = 0;
                    for (double x : density)
                        mean += x;
                    return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : mean / (double)density.size());
                }
                const std::vector<std::complex<double>> spectrum = fm_harmonics(density, 2 * L - 1);
                double c = FM_Shot(sensitivity, r.p, r.n, spectrum.data(), 1.0);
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
