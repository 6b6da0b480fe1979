// The parameter and operating-point sensitivities of the bipolar kinds, from
// the same evaluation as the loads, and the base current's low-frequency
// noise in the linear noise.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"

namespace devices::bjt {

namespace {

using cplx = std::complex<double>;

// Parts of a parameter derivative: the intrinsic device with its base
// resistance, the collector resistance, the emitter resistance.
constexpr int kPartIntrinsic = 8, kPartCollector = 2, kPartEmitter = 4, kPartAll = 14;

// One current of the sensitivity load: it leaves `from` and enters `to`.
struct BranchCurrent {
    int from, to;
    cplx I;
};

// The device currents of the list's instances: the DC currents at the DC
// solution, or the small-signal currents of the AC load driven by the AC
// solution.
std::vector<BranchCurrent> device_currents(ModelKnot *list, const netdev::SensitivityTarget &target, int parts)
{
    std::vector<BranchCurrent> out;
    double w = device_omega();
    for_each_bjt(list, [&](InstKnot *, Instance *b, Model *m) {
        auto current = [&](int from, int to, cplx I) { out.push_back({from, to, I}); };
        auto v = [&](int node) { return target.value(node); };
        if (target.dc) {
            if (parts & kPartIntrinsic) {
                Result r = EvaluateBJT(bias_at(b, m, target.dc_x), b, m, 1);
                current(b->node[kCI], b->node[kEI], r.Ic);
                current(b->node[kBI], b->node[kEI], r.Ib);
                if (b->hasRb)
                    current(b->node[kB], b->node[kBI], r.Ibx);
            }
        } else if (parts & kPartIntrinsic) {
            cplx X = excess_phase_factor(m, w), j(0, w);
            cplx Vbe = v(b->node[kBI]) - v(b->node[kEI]), Vbc = v(b->node[kBI]) - v(b->node[kCI]);
            cplx Vsub = v(substrate_from(b, m)) - v(b->node[kS]);
            current(b->node[kCI], b->node[kEI], X * (b->G[kGGm] * Vbe + b->G[kGCEc] * Vbc));
            current(b->node[kBI], b->node[kEI],
                    (b->G[kGBE] + j * b->C[kCBE]) * Vbe + (b->G[kGBEc] + j * b->C[kCBEc]) * Vbc);
            current(b->node[kBI], b->node[kCI], j * b->C[kCBC] * Vbc);
            current(substrate_from(b, m), b->node[kS], (b->G[kGSub] + j * b->C[kCSub]) * Vsub);
            if (b->hasRb)
                current(b->node[kB], b->node[kBI], b->G[kGRb] * (v(b->node[kB]) - v(b->node[kBI])));
            if (b->hasSplit)
                current(b->node[kB], b->node[kCI], j * b->C[kCBCx] * (v(b->node[kB]) - v(b->node[kCI])));
        }
        if ((parts & kPartCollector) && b->hasRc)
            current(b->node[kCI], b->node[kC], b->gRc * (v(b->node[kCI]) - v(b->node[kC])));
        if ((parts & kPartEmitter) && b->hasRe)
            current(b->node[kEI], b->node[kE], b->gRe * (v(b->node[kEI]) - v(b->node[kE])));
    });
    return out;
}

// The parameter's present value moved to `value` and the derived values
// rebuilt for the instances of the list.
void set_parameter(ModelKnot *list, double *field, double value, unsigned recompute, bool small_signal)
{
    *field = value;
    if (recompute) {
        model_of(list)->RecalcPending |= recompute;
        recompute_model(list, recompute);
        model_of(list)->RecalcPending &= ~recompute;
    }
    if (small_signal)
        BJTsOpPoint(list);
}

} // namespace

int BJT_dI_dParam(ceh_id *parameter, int mode, ip_pvalue *change)
{
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(parameter, &view))
        return kRefused;
    netdev::SensitivityTarget target(mode);
    double s;
    if (!target.valid || !read_real(change, &s))
        return kRefused;
    ModelKnot *knot = view.instance ? view.instance->model : view.model;
    if (!knot || !knot->model_data)
        return kRefused;
    Model *m = model_of(knot);
    // The list the derivative acts on: the model alone, or for an instance
    // parameter a copy holding that instance alone.
    ModelKnot list = *knot;
    list.next = nullptr;
    InstKnot single;
    double *field;
    unsigned recompute;
    double reference;
    int parts;
    if (view.instance && view.number < 1000) {
        if (view.number != 1 || !view.instance->instance_data)
            return kRefused;
        single = *view.instance;
        single.next = nullptr;
        list.first_instance = &single;
        field = &instance_of(view.instance)->Area;
        recompute = kRecalcSat | kRecalcArea;
        reference = 0;
        parts = kPartAll;
    } else {
        // Looked up without marking: a derivative must not switch a term on.
        unsigned flags = m->flags;
        FieldRef ref;
        int found = GetBJTModelParamPtr(m, view.number, &ref, 0);
        m->flags = flags;
        if (found != 0)
            return kRefused;
        field = static_cast<double *>(ref.address);
        recompute = ref.recompute;
        reference = ref.step;
        parts = view.number == 1020 && m->has(kRcGiven)   ? kPartCollector
                : view.number == 1019 && m->has(kReGiven) ? kPartEmitter
                                                          : kPartIntrinsic;
    }
    double p = *field;
    double h = 9.4e-8 * (std::fabs(p) >= reference ? p : reference);
    if (std::fabs(h) < 1e-30)
        h = h < 0 ? -1e-30 : 1e-30;
    // The currents are differenced before they are loaded: loading each
    // scaled by 1/h and cancelling in the right-hand side would lose the
    // difference to rounding where two currents meet at one node.
    bool small_signal = !target.dc;
    std::vector<BranchCurrent> before = device_currents(&list, target, parts);
    set_parameter(&list, field, p + h, recompute, small_signal);
    std::vector<BranchCurrent> after = device_currents(&list, target, parts);
    set_parameter(&list, field, p, recompute, small_signal);
    for (size_t k = 0; k < before.size() && k < after.size(); ++k) {
        cplx dI = s * (after[k].I - before[k].I) / h;
        target.add(before[k].from, -dI);
        target.add(before[k].to, dI);
    }
    return 0;
}

int BJT_dI_dOpPoint(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    if (!c || !c->SensitivityVector || !c->AC_Solution || !c->Solution || !instance->instance_data ||
        !instance->model || !instance->model->model_data)
        return 0;
    Instance *b = instance_of(instance);
    Model *m = model_of(instance->model);
    if (!b->tempData || !b->tempData->complete)
        return 0;
    netdev::SensitivityTarget target(0x20);
    if (!target.valid)
        return 0;
    const double *x = c->Solution, *dx = c->SensitivityVector;
    Bias v = bias_at(b, m, x), dv = bias_at(b, m, dx);
    if (!b->hasRb)
        v.Vbb = dv.Vbb = 0;
    const int mode = kEvalDerivatives | kEvalCapacitances;
    Result nominal = EvaluateBJT(v, b, m, mode);
    // The change of every small-signal value along the operating-point shift.
    Result d{};
    auto accumulate = [&](double Bias::*voltage, double change) {
        if (change == 0)
            return;
        double V = v.*voltage, k = 9.4e-8 * V;
        if (c->V_AbsTol > std::fabs(k))
            k = c->V_AbsTol;
        Bias shifted = v;
        shifted.*voltage += k;
        Result r = EvaluateBJT(shifted, b, m, mode);
        double f = change / k;
        d.Gb += (r.Gb - nominal.Gb) * f;
        d.gm += (r.gm - nominal.gm) * f;
        d.dIc_dVbc += (r.dIc_dVbc - nominal.dIc_dVbc) * f;
        d.dIb_dVbc += (r.dIb_dVbc - nominal.dIb_dVbc) * f;
        d.Gbe += (r.Gbe - nominal.Gbe) * f;
        d.Cbe += (r.Cbe - nominal.Cbe) * f;
        d.Cbc += (r.Cbc - nominal.Cbc) * f;
        d.Cbcx += (r.Cbcx - nominal.Cbcx) * f;
        d.Ccs += (r.Ccs - nominal.Ccs) * f;
        d.gsub += (r.gsub - nominal.gsub) * f;
        d.dQbe_dVbc += (r.dQbe_dVbc - nominal.dQbe_dVbc) * f;
    };
    // The voltage across the base resistance moves a crowded resistance and
    // the external base-collector charge.
    if (b->hasCrowding || b->hasSplit)
        accumulate(&Bias::Vbb, dv.Vbb);
    accumulate(&Bias::Vbe, dv.Vbe);
    accumulate(&Bias::Vbc, dv.Vbc);
    accumulate(&Bias::Vsub, dv.Vsub);
    double w = device_omega();
    cplx j(0, w), X = excess_phase_factor(m, w);
    auto ac = [&](int node) { return target.value(node); };
    auto current = [&](int from, int to, cplx I) {
        target.add(from, -I);
        target.add(to, I);
    };
    cplx Vbe = ac(b->node[kBI]) - ac(b->node[kEI]), Vbc = ac(b->node[kBI]) - ac(b->node[kCI]);
    current(b->node[kCI], b->node[kEI], X * (d.gm * Vbe + d.dIc_dVbc * Vbc));
    current(b->node[kBI], b->node[kEI], (d.Gbe + j * d.Cbe) * Vbe + (d.dIb_dVbc + j * d.dQbe_dVbc) * Vbc);
    current(b->node[kBI], b->node[kCI], j * d.Cbc * Vbc);
    current(substrate_from(b, m), b->node[kS], (d.gsub + j * d.Ccs) * (ac(substrate_from(b, m)) - ac(b->node[kS])));
    if (b->hasRb)
        current(b->node[kB], b->node[kBI], d.Gb * (ac(b->node[kB]) - ac(b->node[kBI])));
    if (b->hasSplit)
        current(b->node[kB], b->node[kCI], j * d.Cbcx * (ac(b->node[kB]) - ac(b->node[kCI])));
    return 0;
}

// The base current's burst noise Kb |Ib|^Ab / (1 + (f/Fb)^2) and flicker
// noise Kf |Ib|^Af / f^Ffe (f at least 8.9e-15 Hz) beside its shot noise.
double KindTraits::noise_low_frequency(const Model *m, double I, double f, double density)
{
    const double Ib = std::fabs(I);
    double base = density + m->Kb * std::pow(Ib, m->Ab) / ((f / m->Fb) * (f / m->Fb) + 1);
    if (m->Kf > 0)
        base += m->Kf * std::pow(Ib, m->Af) / std::pow(std::max(f, 8.9e-15), m->Ffe);
    return base;
}

} // namespace devices::bjt
