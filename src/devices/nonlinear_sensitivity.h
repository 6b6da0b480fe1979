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

// Adds scale times the present device currents of the instances into the
// sensitivity right-hand side: at DC each DC branch current (kDcBranches) of
// an evaluation at the DC solution, in AC each coupling's small-signal current from the stored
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
        if (!K::ready(d))
            continue;
        auto across = [&](NodePair nodes) {
            return target.value(node_at<K>(d, nodes.p)) - target.value(node_at<K>(d, nodes.n));
        };
        auto add = [&](NodePair nodes, std::complex<double> I) {
            target.add(node_at<K>(d, nodes.p), -scale * I);
            target.add(node_at<K>(d, nodes.n), scale * I);
        };
        if constexpr (kSensitivityNetwork<K>)
            K::sensitivity_network(d, m, x, scale, target, parts);
        if (target.dc) {
            double v[K::kVarCount];
            variables_at<K>(d, x, v);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents);
            for (int b = 0; b < kDcBranchCount<K>; ++b)
                if (branch_in_parts<K>(b, parts))
                    add(K::kBranchNodes[b], std::complex<double>(K::current(r, b)));
            continue;
        }
        for (int k = 0; k < kCurrentCouplingCount<K>; ++k) {
            const Coupling c = K::kCurrentCouplings[k];
            if (!branch_in_parts<K>(c.branch, parts))
                continue;
            const int q = kFoldedCharge<K>[k];
            std::complex<double> Y = q >= 0 ? std::complex<double>(d->G[k], omega * d->C[q])
                                            : std::complex<double>(d->G[k], 0.0);
            if (!weigh_small_signal<K>(m, k, omega, &Y))
                continue;
            add(K::kBranchNodes[c.branch], Y * across(K::kVarNodes[c.var]));
        }
        for (int k = 0; k < kChargeCouplingCount<K>; ++k) {
            const Coupling c = K::kChargeCouplings[k];
            if (kFoldTarget<K>[k] >= 0 || !charge_in_parts<K>(c.branch, parts))
                continue;
            add(K::kChargeNodes[c.branch], std::complex<double>(0.0, omega * d->C[k]) * across(K::kVarNodes[c.var]));
        }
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
    if (!m || !K::ready(d))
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
        std::complex<double> dY(dG[k], q >= 0 ? dB[q] : 0.0);
        if (weigh_small_signal<K>(m, k, omega, &dY))
            stamp(K::kBranchNodes[cp.branch], K::kVarNodes[cp.var], dY);
    }
    for (int k = 0; k < kChargeCouplingCount<K>; ++k)
        if (kFoldTarget<K>[k] < 0)
            stamp(K::kChargeNodes[K::kChargeCouplings[k].branch], K::kVarNodes[K::kChargeCouplings[k].var],
                  std::complex<double>(0.0, dB[k]));
    return 0;
}

#undef ZV_NONLINEAR_OPTION

} // namespace devices::nonlinear
