// The kit's sensitivity pieces for a nonlinear kind (see
// devices/nonlinear_support.h for the traits they read).
#pragma once

#include "devices/nonlinear_support.h"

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
        if constexpr (kSensitivityNetwork<K>)
            K::sensitivity_network(d, m, x, scale, target, parts);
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
        double h = kOpPointStep * v[j];
        if (std::fabs(h) < op_point_step_floor<K>(c, j))
            h = op_point_step_floor<K>(c, j);
        double moved[K::kVarCount];
        std::copy(v, v + K::kVarCount, moved);
        typename K::Results up, down;
        moved[j] = v[j] + h;
        K::evaluate(moved, &up, d, m, kWantSlopes | kWantChargeSlopes);
        moved[j] = v[j] - h;
        K::evaluate(moved, &down, d, m, kWantSlopes | kWantChargeSlopes);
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

#undef ZV_NONLINEAR_OPTION

} // namespace devices::nonlinear
