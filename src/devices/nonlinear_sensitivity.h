// The kit's sensitivity pieces for a nonlinear kind (see
// devices/nonlinear_support.h for the traits they read).
#pragma once

#include "devices/nonlinear_support.h"
#include "devices/sensitivity_support.h"

namespace devices::nonlinear {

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

// Option kChargeParts[] (KV_MOS1): the part bits of each charge branch,
// for a kind whose charges and currents a parameter reaches apart; the
// charge couplings that stamp apart test them in place of kBranchParts
// (left out: kBranchParts by the charge's number, as before).
template <class K> constexpr bool charge_in_parts(int q, int parts)
{
    if constexpr (requires { K::kChargeParts; })
        return (K::kChargeParts[q] & parts) != 0;
    else
        return branch_in_parts<K>(q, parts);
}

// Option kSensitivityAcParts (the GaAs kinds' series inductances): the part
// bits a parameter reaches in AC alone; a DC sensitivity leaves them out, so
// that such a parameter loads nothing at DC (0 when left out).
template <class K> constexpr int kSensitivityAcParts = [] {
    if constexpr (requires { K::kSensitivityAcParts; })
        return (int)K::kSensitivityAcParts;
    else
        return 0;
}();

// Hook sensitivity_network(instance, model, x, scale, target, parts): the
// kind's own linear stamps (KV_MOS1's given series resistances) scaled into
// the sensitivity right-hand side, at DC from the DC solution x, in AC from
// the target's AC voltages; nothing when left out.
template <class K>
constexpr bool kSensitivityNetwork = requires(const typename K::Instance *d, const typename K::Model *m,
                                              const netdev::SensitivityTarget &t) {
    K::sensitivity_network(d, m, static_cast<const double *>(nullptr), 0.0, t, 0);
};

// Hook small_signal_weight(model, k, omega): the weight of current coupling
// k in the small-signal sensitivity stamps, as the AC load weights it (an
// excess phase); a zero weight leaves out a coupling the AC load does not
// stamp. Every coupling at weight 1 when left out.
template <class K>
constexpr bool kSmallSignalWeight = requires(const typename K::Model *m) { K::small_signal_weight(m, 0, 0.0); };
template <class K>
inline bool weigh_small_signal(const typename K::Model *m, int k, double omega, std::complex<double> *Y)
{
    if constexpr (kSmallSignalWeight<K>) {
        const std::complex<double> w = K::small_signal_weight(m, k, omega);
        if (w == 0.0)
            return false;
        *Y *= w;
    }
    return true;
}

// The stamp form of the sensitivities (the table transistors, whose
// small-signal system is their couplings' admittances and the rows of their
// branch equations): stamp_load_sensitivities and stamp_d_op_point, the Load
// and dI_dOpPoint pieces, go through the kind's small-signal stamps, each
// (row, column, admittance y), which small_signal_stamps hands out in this
// order: each current coupling's admittance (hook
// small_signal_admittance(instance, model, record, k, omega), a real or a
// complex number) into its branch's first node and its negation (in the
// hook's type) into the second, in the variable's column; the leading
// kAcBranchEquations branch equations' Jacobian (every one when left out),
// equation by equation, in the columns of the variables kSensitivityVars[]
// in that order, then +1 and -1 in the columns of its node pair; then hook
// own_small_signal(instance, model, record, omega, stamp), the kind's own
// rows. The intrinsic device takes a parameter whose parts meet
// kSensitivityIntrinsicParts; hook sensitivity_network comes after it.
//   - stamp_load_sensitivities: at DC, from an evaluation at the DC
//     solution, the net sums of the kNetBranches branches (each node's
//     once), then the rest of the leading kSensitivityDcBranches branches (a
//     branch current that is an unknown of the kind, which no parameter
//     moves, left out), then the residuals of the leading
//     kSensitivityDcEquations branch equations; in AC the stamps of the
//     operating record (hook operating_record), each adding
//     -scale·y·v(column) to its row.
//   - stamp_d_op_point: the shift of the stamps along the operating point's
//     derivative in each variable of kSensitivityVars[] in turn, a central
//     difference at hook op_point_step(V) of the stamps of evaluations at
//     V ± step (op_point_shift), each adding -(±dV/(2 step))·y·v(column).
template <class K> constexpr int kSensitivityDcBranchCount = [] {
    if constexpr (requires { K::kSensitivityDcBranches; })
        return (int)K::kSensitivityDcBranches;
    else
        return kDcBranchCount<K>;
}();
template <class K> constexpr int kSensitivityDcEquationCount = [] {
    if constexpr (requires { K::kSensitivityDcEquations; })
        return (int)K::kSensitivityDcEquations;
    else
        return (int)std::size(K::kBranchEquations);
}();
template <class K> constexpr int kSensitivityAcEquationCount = [] {
    if constexpr (requires { K::kAcBranchEquations; })
        return (int)K::kAcBranchEquations;
    else
        return (int)std::size(K::kBranchEquations);
}();

template <class K, class Stamp>
void small_signal_stamps(const typename K::Instance *d, const typename K::Model *m, const typename K::Results &r,
                         double omega, Stamp stamp)
{
    using Cx = std::complex<double>;
    for_constants<0, kCurrentCouplingCount<K>>([&](auto k) {
        constexpr Coupling c = K::kCurrentCouplings[k];
        static_assert(K::kVarNodes[c.var].n < 0, "a coupling by a variable against ground");
        const int column = node_at<K>(d, K::kVarNodes[c.var].p);
        const auto y = K::small_signal_admittance(d, m, r, k, omega);
        stamp(node_at<K>(d, K::kBranchNodes[c.branch].p), column, Cx(y));
        stamp(node_at<K>(d, K::kBranchNodes[c.branch].n), column, Cx(-y));
    });
    for_constants<0, kSensitivityAcEquationCount<K>>([&](auto e) {
        constexpr auto q = K::kBranchEquations[e];
        const int row = node_at<K>(d, q.row);
        if constexpr (kEquationTermCount<K>(e) > 0)
            for_constants<0, (int)std::size(K::kSensitivityVars)>([&](auto i) {
                constexpr int j = K::kSensitivityVars[i];
                stamp(row, node_at<K>(d, K::kVarNodes[j].p), Cx(branch_equation_slope<K, e, j>(d, r)));
            });
        if constexpr (q.voltage.p >= 0)
            stamp(row, node_at<K>(d, q.voltage.p), Cx(1));
        if constexpr (q.voltage.n >= 0)
            stamp(row, node_at<K>(d, q.voltage.n), Cx(-1));
    });
    if constexpr (requires { K::own_small_signal(d, m, r, omega, stamp); })
        K::own_small_signal(d, m, r, omega, stamp);
}

template <class K>
void stamp_load_sensitivities(const std::vector<InstKnot *> &instances, double scale,
                              const netdev::SensitivityTarget &target, int parts)
{
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        auto *d = static_cast<typename K::Instance *>(instance->instance_data);
        typename K::Model *m = model_of_instance<K>(instance);
        if (!m || !d || !K::ready(d))
            continue;
        if (parts & K::kSensitivityIntrinsicParts) {
            if (target.dc) {
                const double *x = target.dc_x;
                double v[K::kVarCount];
                variables_at<K>(d, x, v);
                typename K::Results r;
                K::evaluate(v, &r, d, m, kWantCurrents);
                if constexpr (kNetBranches<K> > 0) {
                    double net[K::kNodeCount], size[K::kNodeCount];
                    net_sums<K>(r, net, size);
                    for_constants<0, K::kNodeCount>([&](auto k) {
                        if constexpr (kNetNodes<K>[k])
                            target.add(kind_node<K>(d, k), scale * net[k]);
                    });
                }
                for_constants<kNetBranches<K>, kSensitivityDcBranchCount<K>>([&](auto b) {
                    const double I = K::current(r, b);
                    target.add(node_at<K>(d, K::kBranchNodes[b].p), -scale * I);
                    target.add(node_at<K>(d, K::kBranchNodes[b].n), scale * I);
                });
                for_constants<0, kSensitivityDcEquationCount<K>>([&](auto e) {
                    double size;
                    const double residual = branch_equation_residual<K, e>(d, r, x, &size);
                    target.add(node_at<K>(d, K::kBranchEquations[e].row), -scale * residual);
                });
            } else {
                small_signal_stamps<K>(d, m, K::operating_record(d), omega,
                                       [&](int row, int col, std::complex<double> y) {
                                           target.add(row, -scale * y * target.value(col));
                                       });
            }
        }
        if constexpr (kSensitivityNetwork<K>)
            K::sensitivity_network(d, m, target.dc_x, scale, target, parts);
    }
}

// The shift of small-signal stamps along the operating point's derivative
// in one controlling value V (its change dV): the central difference at
// step h of the stamps stamps_at(V', add) at V' = V ± h, each handed to
// add(row, column, admittance), times dV, applied to the AC solution on the
// AC right-hand side (the table kinds' form).
template <class StampsAt> void op_point_shift(double V, double h, double dV, StampsAt stamps_at)
{
    using Cx = std::complex<double>;
    CircuitData *c = gCircuit;
    ComplexPair *result = device_ac_rhs();
    if (dV == 0.0 || !c || !c->AC_Solution || !result)
        return;
    const double along = dV / (2 * h);
    for (const double sign : {1.0, -1.0})
        stamps_at(V + sign * h, [&](int row, int col, Cx y) {
            const Cx i = sign * along * y * entry(c->AC_Solution, col);
            if (row > 0) {
                result[row].re -= i.real();
                result[row].im -= i.imag();
            }
        });
}

template <class K> int stamp_d_op_point(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    typename K::Model *m = d ? model_of_instance<K>(instance) : nullptr;
    const double *x = device_dc_solution();
    if (!m || !d || !c || !c->SensitivityVector || !x)
        return 0;
    const double *s = c->SensitivityVector;
    double v[K::kVarCount];
    variables_at<K>(d, x, v);
    const double omega = device_omega();
    for_constants<0, (int)std::size(K::kSensitivityVars)>([&](auto i) {
        constexpr int j = K::kSensitivityVars[i];
        const int node = node_at<K>(d, K::kVarNodes[j].p);
        op_point_shift(v[j], K::op_point_step(v[j]), node > 0 ? s[node] : 0.0, [&](double at, auto add) {
            double moved[K::kVarCount];
            std::copy(v, v + K::kVarCount, moved);
            moved[j] = at;
            typename K::Results r;
            K::evaluate(moved, &r, d, m, kWantSlopes | kWantCharges | kWantChargeSlopes);
            small_signal_stamps<K>(d, m, r, omega, add);
        });
    });
    return 0;
}

// Option kSensitivityNodeSums (the JFET): the device's currents stamp as the
// per-node sums of kNodeCurrents[] (at DC the branch currents, in AC each
// branch's small-signal current summed over its couplings in table order,
// a charge coupling of the same nodes and variable joined as g + jωC, a
// coupling of kReversedCouplings subtracted, the variables of
// kSmallSignalDifferences[] as their differences), each sum times the scale
// in its row's order; with kSensitivityNetworkLast the kind's network
// (hook sensitivity_network) stamps after the device rather than before.
ZV_NONLINEAR_OPTION(kSensitivityNodeSums);
ZV_NONLINEAR_OPTION(kSensitivityNetworkLast);
template <class K> constexpr auto kJoinedCharge = [] {
    std::array<int, std::max(1, kCurrentCouplingCount<K>)> joined{};
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k)
        joined[k] = -1;
    for (int q = 0; q < kChargeCouplingCount<K>; ++q) {
        const Coupling cq = K::kChargeCouplings[q];
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            const Coupling ck = K::kCurrentCouplings[k];
            if (ck.var == cq.var && K::kBranchNodes[ck.branch].p == K::kChargeNodes[cq.branch].p &&
                K::kBranchNodes[ck.branch].n == K::kChargeNodes[cq.branch].n) {
                joined[k] = q;
                break;
            }
        }
    }
    return joined;
}();
struct VarDifference {
    int var, plus, minus;
};
// The small-signal current of each branch from the couplings' g[] and the
// charges' c[] (ω applied here) on the variables' values u[] (their
// differences of kSmallSignalDifferences[] taken here), the couplings
// `stamped` says.
template <class K, typename Stamped>
void small_signal_branch_sums(const double *g, const double *c, double omega, std::complex<double> *u,
                              std::complex<double> *I, Stamped stamped)
{
    using Cx = std::complex<double>;
    if constexpr (requires { K::kSmallSignalDifferences; })
        for (const VarDifference &t : K::kSmallSignalDifferences)
            u[t.var] = u[t.plus] - u[t.minus];
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        if (!stamped(k))
            continue;
        const Coupling cp = K::kCurrentCouplings[k];
        const int q = kJoinedCharge<K>[k];
        const Cx term = q >= 0 ? Cx(g[k], omega * c[q]) * u[cp.var] : g[k] * u[cp.var];
        bool reversed = false;
        if constexpr (requires { K::kReversedCouplings; })
            reversed = std::ranges::find(K::kReversedCouplings, k) != std::end(K::kReversedCouplings);
        if (reversed)
            I[cp.branch] -= term;
        else
            I[cp.branch] += term;
    }
}
// The branch currents of an instance at the DC solution x.
template <class K>
typename K::Results currents_at(typename K::Instance *d, typename K::Model *m, const double *x)
{
    double v[K::kVarCount];
    variables_at<K>(d, x, v);
    typename K::Results r;
    K::evaluate(v, &r, d, m, kWantCurrents);
    return r;
}
template <class K>
void sensitivity_node_sums(typename K::Instance *d, typename K::Model *m, const double *x, double scale,
                           const netdev::SensitivityTarget &target, int parts, double omega)
{
    using Cx = std::complex<double>;
    Cx I[K::kBranchCount] = {};
    bool device = false;
    for (const NodeCurrent &row : K::kNodeCurrents)
        device = device || branch_in_parts<K>(row.terms[0].branch, parts) || branch_in_parts<K>(row.terms[1].branch, parts);
    if (!device)
        return;
    if (target.dc) {
        const typename K::Results r = currents_at<K>(d, m, x);
        for (int b = 0; b < K::kBranchCount; ++b)
            if (branch_in_parts<K>(b, parts))
                I[b] = K::current(r, b);
    } else {
        Cx u[K::kVarCount];
        for (int j = 0; j < K::kVarCount; ++j)
            u[j] = target.value(node_at<K>(d, K::kVarNodes[j].p)) - target.value(node_at<K>(d, K::kVarNodes[j].n));
        small_signal_branch_sums<K>(d->G, d->C, omega, u, I, [&](int k) {
            return branch_in_parts<K>(K::kCurrentCouplings[k].branch, parts);
        });
    }
    for (const NodeCurrent &row : K::kNodeCurrents)
        if (branch_in_parts<K>(row.terms[0].branch, parts) || branch_in_parts<K>(row.terms[1].branch, parts))
            target.add(node_at<K>(d, row.node),
                       scale * (row.terms[0].sign * I[row.terms[0].branch] + row.terms[1].sign * I[row.terms[1].branch]));
}

// Hook sensitivity_admittance(instance, model, k, omega, values): the
// complex admittance of current coupling k at omega as the kind's own AC
// stamps have it (frequency factors of the operating point, a transit delay,
// a dispersion high-pass), from the small-signal values the instance stored
// (values null) or from those of an evaluation's record at a moved bias
// (the operating-point shift, whose constant parts, a linear capacitance,
// are left out); 0 leaves the coupling out. In place of G[k] (+ jωC) and
// small_signal_weight when given. Hook small_signal_charge_weight(instance,
// model, k, omega): a complex weight on charge coupling k's jωC (a gate
// charging low-pass), 0 for one the AC load does not stamp; 1 when left out.
template <class K>
constexpr bool kSensitivityAdmittance =
    requires(const typename K::Instance *d, const typename K::Model *m, const typename K::Results *r) {
        { K::sensitivity_admittance(d, m, 0, 0.0, r) } -> std::convertible_to<std::complex<double>>;
    };
template <class K>
inline std::complex<double> small_signal_charge_weight(const typename K::Instance *d, const typename K::Model *m,
                                                       int k, double omega)
{
    if constexpr (requires { K::small_signal_charge_weight(d, m, k, omega); })
        return K::small_signal_charge_weight(d, m, k, omega);
    else
        return 1.0;
}

// Option kSensitivityCircuitNodeSums (the GaAs kinds): an instance's sensitivity
// currents summed per circuit node before they load, one add per row, so
// that the loads at -w/h and +w/h of a parameter that leaves the currents
// as they were cancel exactly (the difference quotient's 1/h magnifies any
// rounding left between them).
ZV_NONLINEAR_OPTION(kSensitivityCircuitNodeSums);
template <class K, class Scale>
void load_node_sums(const typename K::Instance *d, const std::complex<double> *net, Scale scale,
                    const netdev::SensitivityTarget &target)
{
    bool taken[K::kNodeCount] = {};
    for (int i = 0; i < K::kNodeCount; ++i) {
        if (taken[i])
            continue;
        const int node = node_at<K>(d, i);
        std::complex<double> sum = net[i];
        for (int j = i + 1; j < K::kNodeCount; ++j)
            if (!taken[j] && node_at<K>(d, j) == node) {
                sum += net[j];
                taken[j] = true;
            }
        if (node > 0 && sum != 0.0)
            target.add(node, scale * sum);
    }
}

// Adds scale times the present device currents of the instances into the
// sensitivity right-hand side: at DC each DC branch current (kDcBranches) of
// an evaluation at the DC solution, in AC each coupling's small-signal current from the stored
// values (g·v, jωC·v of a charge, (g + jωC)·v where the charge folds in).
// The scale is the frame's weight over the step: real, or complex for a
// kind with complex parameters (Scale std::complex<double>; the GaAs kind).
template <class K, class Scale = double>
void load_sensitivities(const std::vector<InstKnot *> &instances, Scale scale, const netdev::SensitivityTarget &target,
                        int parts)
{
    const double *x = device_dc_solution();
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        auto *d = static_cast<typename K::Instance *>(instance->instance_data);
        typename K::Model *m = model_of_instance<K>(instance);
        if (!K::ready(d))
            continue;
        auto across = [&](NodePair nodes) {
            return target.value(node_at<K>(d, nodes.p)) - target.value(node_at<K>(d, nodes.n));
        };
        std::complex<double> net[kSensitivityCircuitNodeSumsOf<K> ? K::kNodeCount : 1] = {};
        auto add = [&](NodePair nodes, std::complex<double> I) {
            if constexpr (kSensitivityCircuitNodeSumsOf<K>) {
                if (nodes.p >= 0)
                    net[nodes.p] -= I;
                if (nodes.n >= 0)
                    net[nodes.n] += I;
            } else {
                target.add(node_at<K>(d, nodes.p), -scale * I);
                target.add(node_at<K>(d, nodes.n), scale * I);
            }
        };
        if constexpr (kSensitivityNetwork<K> && !kSensitivityNetworkLastOf<K>)
            K::sensitivity_network(d, m, x, scale, target, parts);
        if constexpr (kSensitivityNodeSumsOf<K>) {
            sensitivity_node_sums<K>(d, m, x, scale, target, parts, omega);
            if constexpr (kSensitivityNetwork<K> && kSensitivityNetworkLastOf<K>)
                K::sensitivity_network(d, m, x, scale, target, parts);
            continue;
        }
        if (target.dc) {
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents);
            const int dc_parts = parts & ~kSensitivityAcParts<K>;
            for (int b = 0; b < kDcBranchCount<K>; ++b)
                if (branch_in_parts<K>(b, dc_parts))
                    add(K::kBranchNodes[b], std::complex<double>(K::current(r, b)));
            if constexpr (kSensitivityCircuitNodeSumsOf<K>)
                load_node_sums<K>(d, net, scale, target);
            continue;
        }
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            const Coupling c = K::kCurrentCouplings[k];
            if (!branch_in_parts<K>(c.branch, parts))
                continue;
            std::complex<double> Y;
            if constexpr (kSensitivityAdmittance<K>) {
                Y = K::sensitivity_admittance(d, m, k, omega, nullptr);
                if (Y == 0.0)
                    continue;
            } else {
                const int q = kFoldedCharge<K>[k];
                Y = q >= 0 ? std::complex<double>(d->G[k], omega * d->C[q]) : std::complex<double>(d->G[k], 0.0);
                if (!weigh_small_signal<K>(m, k, omega, &Y))
                    continue;
            }
            add(K::kBranchNodes[c.branch], Y * across(K::kVarNodes[c.var]));
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
            const Coupling c = K::kChargeCouplings[k];
            if (kFoldTarget<K>[k] >= 0 || !charge_in_parts<K>(c.branch, parts))
                continue;
            std::complex<double> Y(0.0, omega * d->C[k]);
            if constexpr (requires { K::small_signal_charge_weight(d, m, k, omega); }) {
                const std::complex<double> w = K::small_signal_charge_weight(d, m, k, omega);
                if (w == 0.0)
                    continue;
                Y *= w;
            }
            add(K::kChargeNodes[c.branch], Y * across(K::kVarNodes[c.var]));
        }
        if constexpr (kSensitivityCircuitNodeSumsOf<K>)
            load_node_sums<K>(d, net, scale, target);
    }
}

// The parameter frame of a kind whose currents are differenced before they
// load (the MOSFET): Currents(instances, target, add) gives every current of
// the instances into a node, add(node, I, intrinsic), in the same order at
// every call (at DC those of an evaluation at the DC solution, in AC the
// small-signal ones of the stored values driven by the AC solution); the
// frame takes them at the parameter's value and a step h above it and adds
// w/h times each difference to the target, so that rounding where two
// currents meet at one node does not swamp the difference. A DC difference
// of an intrinsic current below kCurrentDifferenceFloor is rounding and is
// left out. The parameter reaches the one instance named where
// OneInstance(view) holds (an instance parameter), else every instance of
// the model (a model parameter named through an instance too); Resolve and
// Rederive(knot, instances, recompute, op_point) are the difference-quotient
// frame's. A weight that is no number refuses, and a step that is zero or
// not finite adds nothing.
struct SensitivityCurrent {
    int node;
    std::complex<double> I;
    bool intrinsic;
};
constexpr double kCurrentDifferenceFloor = 8.9e-15;
template <auto ModelOf, auto Resolve, auto OneInstance, auto Currents, auto Rederive>
int current_difference_quotient(ceh_id *param, int mode, ip_pvalue *weight)
{
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(param, &view))
        return kRefused;
    netdev::SensitivityTarget target(mode);
    double w;
    if (!target.valid || !read_real(weight, &w))
        return kRefused;
    ModelKnot *knot = view.instance ? view.instance->model : view.model;
    auto *model = ModelOf(knot);
    if (!model)
        return kRefused;
    std::vector<InstKnot *> instances;
    if (OneInstance(view))
        instances.push_back(view.instance);
    else
        for_each_instance_of(knot, [&](InstKnot *instance) { instances.push_back(instance); });
    ParameterStep s;
    if (!Resolve(view, model, &s))
        return kRefused;
    if (!std::isfinite(s.step) || s.step == 0.0)
        return 0;
    const double value = *s.field;
    const bool op_point = !target.dc;
    auto currents = [&] {
        std::vector<SensitivityCurrent> out;
        Currents(instances, target,
                 [&](int node, std::complex<double> I, bool intrinsic) { out.push_back({node, I, intrinsic}); });
        return out;
    };
    const std::vector<SensitivityCurrent> before = currents();
    *s.field = value + s.step;
    Rederive(knot, instances, s.recompute, op_point);
    const std::vector<SensitivityCurrent> after = currents();
    *s.field = value;
    Rederive(knot, instances, s.recompute, op_point);
    for (size_t k = 0; k < before.size() && k < after.size(); ++k) {
        const std::complex<double> d = after[k].I - before[k].I;
        if (target.dc && before[k].intrinsic && std::fabs(d.real()) < kCurrentDifferenceFloor)
            continue;
        target.add(before[k].node, w / s.step * d);
    }
    return 0;
}

// The DC currents of an evaluation as node currents of the frame above: the
// net sums of the kNetBranches (leaving_net_sums, a leaving node's sum
// negated) node by node in the order kSensitivityNetOrder[] gives, then each
// later branch the instance has (hook branch_present) and the record
// carries, from its first node to its second, all intrinsic.
template <class K, typename Add>
void add_dc_node_currents(const typename K::Instance *d, const typename K::Results &r, Add add)
{
    double sum[K::kNodeCount];
    leaving_net_sums<K>(r, sum);
    for_constants<0, (int)std::size(K::kSensitivityNetOrder)>([&](auto k) {
        constexpr int node = K::kSensitivityNetOrder[k];
        add(node_at<K>(d, node), std::complex<double>(net_leaves<K>(node) ? -sum[node] : sum[node]), true);
    });
    for_constants<kNetBranches<K>, kDcBranchCount<K>>([&](auto b) {
        if constexpr (requires { K::branch_present(d, b); })
            if (!K::branch_present(d, b))
                return;
        const double I = K::current(r, b);
        add(node_at<K>(d, K::kBranchNodes[b].p), std::complex<double>(-I), true);
        add(node_at<K>(d, K::kBranchNodes[b].n), std::complex<double>(I), true);
    });
}

// Re-derives what a parameter step changed (hook rederive(instance, model,
// bits), the kind's values for the recompute bits), then the operating
// points for a small-signal target.
// Hook rederive_model(knot, model, bits) in place of rederive (the GaAs
// kinds): one re-derivation of the model, which makes its instances' values
// with it.
template <class K>
void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned bits, bool op_point)
{
    if constexpr (requires(typename K::Model *m) { K::rederive_model(knot, m, bits); }) {
        if (bits)
            K::rederive_model(knot, static_cast<typename K::Model *>(knot->model_data), bits);
    } else if (bits)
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

// The older junction and table kinds' forms of the operating-point shift
// (d_op_point below), each free when left out:
//   kOpPointVars[]       the variables the difference steps along (every
//                        variable when left out): the others move no slope, or
//                        move it through hook op_point_slopes;
//   op_point_slopes(instance, model, a, dG)
//                        adds the kind's own exact slope shifts (the PIN
//                        diode's forward conductance, its bias current over
//                        Vi) by the sensitivity vector's variables a;
//   kOpPointCouplings[]  the current couplings the shift stamps (every one
//                        when left out; the rest are linear);
//   op_point_step(v)     the step of the difference at a variable's bias
//                        (kOpPointStep of it, at least the voltage tolerance,
//                        when left out);
//   kOpPointWeightFirst  each slope's difference times a/(2h), and a charge's
//                        slope difference summed without ω, which the stamp
//                        applies (the JFET's arithmetic);
//   kOpPointNodeCurrents[] (NodeCurrent)
//                        the stamp as the kind's per-node sums of its branch
//                        currents, each branch's small-signal current summed
//                        over its couplings of kOpPointCouplings in table
//                        order (a charge coupling of the same nodes and
//                        variable joined as g + jωC, a coupling of
//                        kReversedCouplings subtracted), the nodes in the
//                        table's order;
//   kSmallSignalDifferences[] (VarDifference)
//                        variables the small-signal sums take as the
//                        difference of two others (the JFET's Vds = Vgs -
//                        Vgd), not from their own node pair;
//   shift_admittance(instance, model, results, k, omega)
//                        the difference taken on the stamps: at each side of
//                        the step coupling k's admittance the hook gives,
//                        ±a/(2h) times, applied to the AC solution as its
//                        four matrix entries (the table diode's form).
template <class K> constexpr auto kOpPointStepped = [] {
    std::array<bool, K::kVarCount> stepped{};
    for (int j = 0; j < K::kVarCount; ++j) {
        stepped[j] = true;
        if constexpr (requires { K::kOpPointVars; })
            stepped[j] = std::ranges::find(K::kOpPointVars, j) != std::end(K::kOpPointVars);
    }
    return stepped;
}();
template <class K> constexpr auto kOpPointStamped = [] {
    std::array<bool, std::max(1, kCurrentCouplingCount<K>)> stamped{};
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        stamped[k] = true;
        if constexpr (requires { K::kOpPointCouplings; })
            stamped[k] = std::ranges::find(K::kOpPointCouplings, k) != std::end(K::kOpPointCouplings);
    }
    return stamped;
}();
ZV_NONLINEAR_OPTION(kOpPointWeightFirst);
template <class K> constexpr bool kOwnOpPointStep = requires { K::op_point_step(0.0); };
template <class K>
constexpr bool kOwnOpPointSlopes = requires(const typename K::Instance *d, const typename K::Model *m, double *x) {
    K::op_point_slopes(d, m, static_cast<const double *>(x), x);
};
template <class K>
constexpr bool kShiftAdmittance = requires(const typename K::Instance *d, const typename K::Model *m,
                                           const typename K::Results &r) { K::shift_admittance(d, m, r, 0, 0.0); };

// The stamps of one side of the step (hook shift_admittance): each stamped
// coupling's admittance times the weight w, on the AC solution at its
// variable's nodes, off the right-hand side at its branch's.
template <class K>
void shift_stamps(const typename K::Instance *d, const typename K::Model *m, const typename K::Results &r, double w,
                  double omega, const ComplexPair *ac, ComplexPair *rhs)
{
    for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
        if (!kOpPointStamped<K>[k])
            continue;
        const Coupling cp = K::kCurrentCouplings[k];
        const std::complex<double> y = K::shift_admittance(d, m, r, k, omega);
        const int rows[2] = {node_at<K>(d, K::kBranchNodes[cp.branch].p), node_at<K>(d, K::kBranchNodes[cp.branch].n)};
        const int cols[2] = {node_at<K>(d, K::kVarNodes[cp.var].p), node_at<K>(d, K::kVarNodes[cp.var].n)};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const std::complex<double> I = w * (i == j ? y : -y) * entry(ac, cols[j]);
                if (rows[i] > 0) {
                    rhs[rows[i]].re -= I.real();
                    rhs[rows[i]].im -= I.imag();
                }
            }
    }
}

// The shift as per-node sums (kOpPointNodeCurrents): dG the slopes' shifts,
// dC the charges' slope shifts (ω applied here).
template <class K>
void shift_node_sums(const typename K::Instance *d, const double *dG, const double *dC, double omega,
                     const ComplexPair *ac, ComplexPair *rhs)
{
    using Cx = std::complex<double>;
    Cx u[K::kVarCount];
    for (int j = 0; j < K::kVarCount; ++j)
        u[j] = entry(ac, node_at<K>(d, K::kVarNodes[j].p)) - entry(ac, node_at<K>(d, K::kVarNodes[j].n));
    Cx I[K::kBranchCount] = {};
    small_signal_branch_sums<K>(dG, dC, omega, u, I, [](int k) { return kOpPointStamped<K>[k]; });
    for (const NodeCurrent &row : K::kOpPointNodeCurrents) {
        const Cx value = row.terms[0].sign * I[row.terms[0].branch] + row.terms[1].sign * I[row.terms[1].branch];
        if (const int node = node_at<K>(d, row.node); node > 0) {
            rhs[node].re += value.real();
            rhs[node].im += value.imag();
        }
    }
}

// Option kOpPointVarCount (the GaAs kinds): the leading variables the
// small-signal values depend on, the only ones the operating-point
// difference steps (every variable when left out). Hook
// op_point_step_floor(circuit, var): the smallest step of variable var (a
// branch current's against the current tolerance); V_AbsTol when left out.
template <class K> constexpr int kOpPointVarCount = [] {
    if constexpr (requires { K::kOpPointVarCount; })
        return (int)K::kOpPointVarCount;
    else
        return K::kVarCount;
}();
template <class K> inline double op_point_step_floor(const CircuitData *c, int var)
{
    if constexpr (requires { K::op_point_step_floor(c, var); })
        return K::op_point_step_floor(c, var);
    else
        return c->V_AbsTol;
}

// The shift of the small-signal stamps with the operating point: for each
// coupling (dG + j dB) times its AC variable, dG and dB the slopes of its
// conductance and capacitance in each DC variable times that variable's
// derivative (the sensitivity vector). A central difference: the parameter
// and operating-point terms nearly cancel for parameters that set a junction
// current, so a one-sided difference's error would be magnified. With hook
// sensitivity_admittance each current coupling's admittance is differenced
// (from the moved evaluations' records, its frequency factors held at the
// operating point) and hook small_signal_charge_weight weighs the charges.
template <class K> int d_op_point(InstKnot *instance, int)
{
    constexpr bool own_admittance = kSensitivityAdmittance<K>;
    CircuitData *c = gCircuit;
    ComplexPair *rhs = device_ac_rhs();
    if (!c || !instance->instance_data || !c->SensitivityVector || !c->AC_Solution || !rhs)
        return 0;
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    typename K::Model *m = model_of_instance<K>(instance);
    if (!m || !K::ready(d))
        return 0;
    // The weighted charge differences lack ω, which only the per-node sums apply.
    static_assert(!kOpPointWeightFirstOf<K> || requires { K::kOpPointNodeCurrents; });
    auto dc = [](const double *x) { return [x](int node) { return node > 0 ? x[node] : 0.0; }; };
    double a[K::kVarCount], v[K::kVarCount];
    variables_of<K>(d, dc(c->SensitivityVector), a);
    if (std::all_of(a, a + K::kVarCount, [](double t) { return t == 0.0; }))
        return 0;
    variables_of<K>(d, dc(device_dc_solution()), v);
    const double omega = device_omega();
    double dG[std::max(1, kCurrentCouplingCount<K>)] = {}, dB[std::max(1, kChargeCouplingCount<K>)] = {};
    std::complex<double> shift[own_admittance ? kCurrentCouplingCount<K> : 1] = {};
    for (int j = 0; j < kOpPointVarCount<K>; ++j) {
        if (a[j] == 0.0)
            continue;
        if (!kOpPointStepped<K>[j])
            continue;
        double h = kOpPointStep * v[j];
        if (std::fabs(h) < op_point_step_floor<K>(c, j))
            h = op_point_step_floor<K>(c, j);
        if constexpr (kOwnOpPointStep<K>)
            h = K::op_point_step(v[j]);
        double moved[K::kVarCount];
        std::copy(v, v + K::kVarCount, moved);
        typename K::Results up, down;
        moved[j] = v[j] + h;
        K::evaluate(moved, &up, d, m, kWantSlopes | kWantChargeSlopes);
        moved[j] = v[j] - h;
        K::evaluate(moved, &down, d, m, kWantSlopes | kWantChargeSlopes);
        if constexpr (kShiftAdmittance<K>) {
            const double along = a[j] / (2 * h);
            shift_stamps<K>(d, m, up, along, omega, c->AC_Solution, rhs);
            shift_stamps<K>(d, m, down, -along, omega, c->AC_Solution, rhs);
            continue;
        }
        if constexpr (kOpPointWeightFirstOf<K>) {
            const double w = a[j] / (2 * h);
            for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
                const Coupling cp = K::kCurrentCouplings[k];
                dG[k] += (K::current_slope(up, cp.branch, cp.var) - K::current_slope(down, cp.branch, cp.var)) * w;
            }
            for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
                const Coupling cp = K::kChargeCouplings[k];
                dB[k] += (K::charge_slope(up, cp.branch, cp.var) - K::charge_slope(down, cp.branch, cp.var)) * w;
            }
            continue;
        }
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            const Coupling cp = K::kCurrentCouplings[k];
            if constexpr (own_admittance)
                shift[k] += a[j] *
                            (K::sensitivity_admittance(d, m, k, omega, &up) -
                             K::sensitivity_admittance(d, m, k, omega, &down)) /
                            (2 * h);
            else
                dG[k] += a[j] *
                         (K::current_slope(up, cp.branch, cp.var) - K::current_slope(down, cp.branch, cp.var)) /
                         (2 * h);
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
            const Coupling cp = K::kChargeCouplings[k];
            dB[k] += a[j] * omega *
                     (K::charge_slope(up, cp.branch, cp.var) - K::charge_slope(down, cp.branch, cp.var)) / (2 * h);
        }
    }
    if constexpr (kShiftAdmittance<K>)
        return 0;
    if constexpr (kOwnOpPointSlopes<K>)
        K::op_point_slopes(d, m, a, dG);
    if constexpr (requires { K::kOpPointNodeCurrents; }) {
        shift_node_sums<K>(d, dG, dB, omega, c->AC_Solution, rhs);
        return 0;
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
        if (!kOpPointStamped<K>[k])
            continue;
        const int q = kFoldedCharge<K>[k];
        const Coupling cp = K::kCurrentCouplings[k];
        if constexpr (own_admittance) {
            if (shift[k] != 0.0)
                stamp(K::kBranchNodes[cp.branch], K::kVarNodes[cp.var], shift[k]);
            continue;
        }
        std::complex<double> dY(dG[k], q >= 0 ? dB[q] : 0.0);
        if (weigh_small_signal<K>(m, k, omega, &dY))
            stamp(K::kBranchNodes[cp.branch], K::kVarNodes[cp.var], dY);
    }
    for (int k = 0; k < kChargeCouplingCount<K>; ++k)
        if (kFoldTarget<K>[k] < 0) {
            std::complex<double> dI(0.0, dB[k]);
            if constexpr (own_admittance) {
                dI *= small_signal_charge_weight<K>(d, m, k, omega);
                if (dI == 0.0)
                    continue;
            }
            stamp(K::kChargeNodes[K::kChargeCouplings[k].branch], K::kVarNodes[K::kChargeCouplings[k].var], dI);
        }
    return 0;
}

// The record form of the operating-point shift (the MOSFET, whose AC
// stamps are its own small-signal currents of a record): the kind's record
// moved along the operating point's derivative, a one-sided difference
// from the record the operating point stored (hook operating_record(
// instance)), stamped by the kind's small-signal currents (hook
// small_signal_currents(instance, model, record, omega, voltage, add), the
// AC load's currents of a record driven by the voltages voltage(node), each
// handed to add(node, I), here the difference record's into the AC
// right-hand side). The difference steps each variable of kOpPointVars[] in
// the list's order, at kOpPointStep of its bias and at least the voltage
// tolerance; with hook op_point_by_nodes(model) it steps each node of
// kOpPointNodes[] in turn instead (a form whose evaluation reads node
// voltages that no one variable holds: the power form's drift regions), at
// kOpPointStep of the node's voltage, a node met before or ground passed
// over. A derivative that is zero or no number adds nothing. Each moved
// evaluation (slopes and charges) adds factor = derivative / step times
// its difference from the stored record: the fields kOpPointFields[] of
// every record, then hook add_op_point_difference(model, change, moved,
// stored, factor) the kind's others (the charge node's values, the power
// form's). Hook has_op_point(instance, model): whether the instance has an
// operating point (its parameter records), nothing added when it has none.
template <class K> int record_d_op_point(InstKnot *instance, int)
{
    using Results = typename K::Results;
    CircuitData *c = gCircuit;
    auto *d = static_cast<typename K::Instance *>(instance->instance_data);
    typename K::Model *m = d ? model_of_instance<K>(instance) : nullptr;
    if (!c || !c->SensitivityVector || !c->AC_Solution || !c->Solution || !d || !m || !K::has_op_point(d, m))
        return 0;
    netdev::SensitivityTarget target(0x20);
    if (!target.valid)
        return 0;
    const double *x = c->Solution, *dx = c->SensitivityVector;
    auto at = [](const double *values) { return [values](int node) { return node > 0 ? values[node] : 0.0; }; };
    const Results stored = K::operating_record(d);
    Results change{};
    auto difference = [&](const double *v, double factor) {
        Results r;
        K::evaluate(v, &r, d, m, kWantSlopes | kWantCharges | kWantChargeSlopes);
        for (double Results::*field : K::kOpPointFields)
            change.*field += factor * (r.*field - stored.*field);
        K::add_op_point_difference(m, change, r, stored, factor);
    };
    auto step_of = [&](double bias) {
        double h = kOpPointStep * bias;
        if (std::fabs(h) < c->V_AbsTol)
            h = c->V_AbsTol;
        return h;
    };
    if (K::op_point_by_nodes(m)) {
        int nodes[std::size(K::kOpPointNodes)];
        for (size_t k = 0; k < std::size(K::kOpPointNodes); ++k) {
            const int n = nodes[k] = node_at<K>(d, K::kOpPointNodes[k]);
            if (n <= 0 || dx[n] == 0.0 || !std::isfinite(dx[n]) || std::find(nodes, nodes + k, n) != nodes + k)
                continue;
            const double h = step_of(x[n]), moved = x[n] + h;
            double v[K::kVarCount];
            variables_of<K>(d, [&](int node) { return node == n ? moved : node > 0 ? x[node] : 0.0; }, v);
            difference(v, dx[n] / h);
        }
    } else {
        double v[K::kVarCount], a[K::kVarCount];
        variables_of<K>(d, at(x), v);
        variables_of<K>(d, at(dx), a);
        for (const int j : K::kOpPointVars) {
            if (a[j] == 0.0 || !std::isfinite(a[j]))
                continue;
            const double h = step_of(v[j]);
            double moved[K::kVarCount];
            std::copy(v, v + K::kVarCount, moved);
            moved[j] += h;
            difference(moved, a[j] / h);
        }
    }
    K::small_signal_currents(d, m, change, device_omega(), [&](int node) { return target.value(node); },
                             [&](int node, std::complex<double> I) { target.add(node, I); });
    return 0;
}

#undef ZV_NONLINEAR_OPTION

} // namespace devices::nonlinear
