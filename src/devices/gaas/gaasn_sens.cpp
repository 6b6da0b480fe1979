// The GaAs MESFET's DC and AC sensitivities: the one-sided difference of the
// device currents in a model parameter, and the shift of the small-signal
// currents along the operating point's derivative.
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/network/netdevices.h"
#include "devices/sensitivity_support.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

constexpr double kStep = 9.4e-8;
constexpr unsigned kIntrinsic = 128, kRd = 2, kRs = 4, kRg = 8, kLd = 16, kLs = 32, kLg = 64;

unsigned class_of(int id)
{
    switch (id) {
    case 1010: return kRd;
    case 1011: return kRs;
    case 1012: return kRg;
    case 1013: return kLd;
    case 1014: return kLs;
    case 1015: return kLg;
    default: return kIntrinsic;
    }
}

// Adds c times the device currents into the rows as the DC load's
// right-hand side holds them (the branch's own term is constant).
void add_device(const netdev::SensitivityTarget &target, const GaAsN_InstData *d, cplx c, cplx Igs, cplx Igd,
                cplx IB)
{
    target.add(d->node[Node::DrainPrime], c * Igd);
    target.add(d->node[Node::GatePrime], -c * (Igs + Igd));
    target.add(d->node[Node::SourcePrime], c * Igs);
    target.add(d->node[Node::Branch], -c * IB);
}

cplx inner_value(const netdev::SensitivityTarget &target, int p, int n) { return target.value(p) - target.value(n); }

// c times the currents of one parameter class of every instance listed.
void load_class(const std::vector<InstKnot *> &instances, cplx c, const netdev::SensitivityTarget &target,
                unsigned cls)
{
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        GaAsN_ModelData *m = model_of(instance);
        GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
        if (!m || !d || !d->Initialized)
            continue;
        if (cls == kIntrinsic) {
            if (target.dc) {
                GaAsN_Bias bias;
                GaAsN_EvalData e{};
                ComputeDCV(&bias, m, d, target.dc_x);
                EvaluateGaAsN(bias, &e, d, m, kWantCurrents);
                add_device(target, d, c, e.Igs, e.Igd, e.Ids);
            } else {
                const AcCurrents i =
                    ac_currents(m, d, d->op, ac_factors(m, d, omega), omega,
                                inner_value(target, d->node[Node::GatePrime], d->node[Node::SourcePrime]),
                                inner_value(target, d->node[Node::GatePrime], d->node[Node::DrainPrime]),
                                target.value(d->node[Node::Branch]));
                add_device(target, d, c, i.Igs, i.Igd, i.IB);
            }
            continue;
        }
        // A series branch: only one that set-up gave the instance.
        const struct {
            unsigned classes;
            bool present;
            int outer, inner;
            double R, L;
        } branches[] = {
            {kRd | kLd, d->HasRd, d->node[Node::Drain], d->node[Node::DrainPrime], d->RdT, m->LdOn ? m->Ld : 0.0},
            {kRs | kLs, d->HasRs, d->node[Node::Source], d->node[Node::SourcePrime], d->RsT, m->LsOn ? m->Ls : 0.0},
            {kRg | kLg, d->HasRg, d->node[Node::Gate], d->node[Node::GatePrime], d->RgT, m->LgOn ? m->Lg : 0.0}};
        for (const auto &b : branches) {
            if (!(b.classes & cls) || !b.present)
                continue;
            // The inductances carry no DC current of their own.
            if (target.dc && (cls & (kLd | kLs | kLg)))
                continue;
            const cplx Z(b.R, target.dc ? 0.0 : omega * b.L);
            const cplx I = c * inner_value(target, b.inner, b.outer) / Z;
            target.add(b.inner, -I);
            target.add(b.outer, I);
        }
    }
}

// The model re-derived after a step of one of its parameters (only the
// classes the parameter names), and the stored small-signal values anew.
void rederive(ModelKnot *knot, GaAsN_ModelData *m, unsigned classes, bool op_point)
{
    if (classes)
        initialize_model(knot, m, classes);
    if (op_point && device_dc_solution())
        for_each_instance_of(knot, [&](InstKnot *instance) {
            op_point_of(instance, m, record_of<GaAsN_InstData>(instance), device_dc_solution());
        });
}

// What a model parameter's difference quotient perturbs: Bgf and Vcf, complex,
// the intrinsic device, stepped by 9.4e-8 of their value downward (1e-10 from
// zero) and counted given while stepped; any other the class class_of names,
// its step kept at least 1e-30 away from zero. The look-up marks nothing given.
bool gaasn_step(const DeviceIdView &view, GaAsN_ModelData *m, ParameterStep *s)
{
    if (view.number == 1046 || view.number == 1105) {
        s->complex_field = view.number == 1046 ? &m->Bgf : &m->Vcf;
        s->given = view.number == 1046 ? &m->BgfGiven : &m->VcfGiven;
        s->complex_step = -kStep * *s->complex_field;
        if (s->complex_step == cplx(0))
            s->complex_step = -1e-10;
        s->parts = kIntrinsic;
        return true;
    }
    FieldRef ref;
    if (view.number < 1000 || GetGaAsNModelParamPtr(m, view.number, &ref, 0) != 0)
        return false;
    s->field = static_cast<double *>(ref.address);
    s->recompute = ref.recompute;
    s->parts = (int)class_of(view.number);
    s->step = parameter_step(*s->field, std::fabs(ref.step));
    if (std::fabs(s->step) < 1e-30)
        s->step = s->step < 0 ? -1e-30 : 1e-30;
    return true;
}

void load_parts(const std::vector<InstKnot *> &instances, cplx c, const netdev::SensitivityTarget &target, int parts)
{
    load_class(instances, c, target, (unsigned)parts);
}

void rederive_model(ModelKnot *knot, const std::vector<InstKnot *> &, unsigned classes, bool op_point)
{
    rederive(knot, model_of(knot), classes, op_point);
}

} // namespace

int GaAsN_dI_dParam(ceh_id *param, int mode, ip_pvalue *weight)
{
    return parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, gaasn_step, load_parts,
                                         rederive_model, cplx>(param, mode, weight);
}

// The shift of the small-signal currents along the operating point's
// derivative, by central differences of the stored values in each control.
int GaAsN_dI_dOpPoint(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    GaAsN_ModelData *m = model_of(instance);
    GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
    ComplexPair *result = device_ac_rhs();
    const double *x = device_dc_solution();
    if (!c || !m || !d || !d->Initialized || !c->SensitivityVector || !c->AC_Solution || !result || !x)
        return 0;
    const double *s = c->SensitivityVector;
    const double xb = voltage(x, d->node[Node::Branch]), Vg = voltage(x, d->node[Node::GatePrime]);
    const double vgs = Vg - voltage(x, d->node[Node::SourcePrime]), vgd = Vg - voltage(x, d->node[Node::DrainPrime]);
    const double dvgs = voltage(s, d->node[Node::GatePrime]) - voltage(s, d->node[Node::SourcePrime]);
    const double dvgd = voltage(s, d->node[Node::GatePrime]) - voltage(s, d->node[Node::DrainPrime]);
    const double dxb = voltage(s, d->node[Node::Branch]);
    constexpr int kValues = sizeof(GaAsN_SmallSignal) / sizeof(double);
    double change[kValues] = {};
    auto accumulate = [&](double e_b, double e_gs, double e_gd, double e, double along) {
        const GaAsN_SmallSignal up = small_signal_at(bias_from(m, xb + e_b, vgs + e_gs, vgd + e_gd), d, m);
        const GaAsN_SmallSignal down = small_signal_at(bias_from(m, xb - e_b, vgs - e_gs, vgd - e_gd), d, m);
        const double *u = reinterpret_cast<const double *>(&up), *w = reinterpret_cast<const double *>(&down);
        for (int k = 0; k < kValues; ++k)
            change[k] += (u[k] - w[k]) * along / (2 * e);
    };
    auto step_of = [](double v, double floor) {
        const double e = v * kStep;
        return std::fabs(e) < floor ? floor : e;
    };
    if (dvgs != 0) {
        const double e = step_of(vgs, c->V_AbsTol);
        accumulate(0, e, 0, e, dvgs);
    }
    if (dvgd != 0) {
        const double e = step_of(vgd, c->V_AbsTol);
        accumulate(0, 0, e, e, dvgd);
    }
    if (dxb != 0) {
        const double e = step_of(xb, c->I_AbsTol);
        accumulate(e, 0, 0, e, dxb);
    }
    GaAsN_SmallSignal shift;
    static_assert(sizeof shift == sizeof change);
    std::memcpy(&shift, change, sizeof shift);
    const double omega = device_omega();
    netdev::SensitivityTarget target(0x8360);
    const AcCurrents i = ac_currents(m, d, shift, ac_factors(m, d, omega), omega,
                                     inner_value(target, d->node[Node::GatePrime], d->node[Node::SourcePrime]),
                                     inner_value(target, d->node[Node::GatePrime], d->node[Node::DrainPrime]),
                                     target.value(d->node[Node::Branch]));
    add_device(target, d, 1.0, i.Igs, i.Igd, i.IB);
    return 0;
}

} // namespace gaasn
