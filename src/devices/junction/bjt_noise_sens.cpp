// Linear and spectral noise and the parameter and operating-point sensitivities of the
// bipolar kinds, from the same evaluation as the loads.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "devices/junction/bjt.h"
#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "devices/sideband_noise.h"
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

// Under the pump the shot noise of each junction current follows |I(t)|
// over the period and so correlates the sidebands through the harmonics of
// |I(t)|; the base resistance's thermal noise follows its conductance the
// same way when the base current crowds it. Flicker and burst noise take
// the mean base current and the frequency of each sideband; the collector
// and emitter resistances are stationary.
int SpectralNoise_BJTs(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_bjt(first, [&](InstKnot *instance, Instance *b, Model *m) {
        if (!b->NoiseOn)
            return;
        SS_Modulation Mc, Mb, Mg;
        int evaluated;
        {
            SpectralSamples samples(b->SpectralMode);
            evaluated = samples.count();
            const int sub = substrate_from(b, m);
            for (int k = 0; k < evaluated; ++k) {
                const double vbi = samples.at(b->node[kBI], k);
                const Bias v{samples.at(b->node[kB], k) - vbi, vbi - samples.at(b->node[kEI], k),
                             vbi - samples.at(b->node[kCI], k), samples.at(sub, k) - samples.at(b->node[kS], k)};
                const Result r = EvaluateBJT(v, b, m, 1 | kEvalDerivatives);
                Mc[k] = std::fabs(r.Ic);
                Mb[k] = std::fabs(r.Ib);
                Mg[k] = std::fabs(r.Gb);
            }
        }
        for (SS_Modulation *w : {&Mc, &Mb, &Mg})
            w->transform(evaluated);
        const int full = b->SpectralMode ? 1 : 0;
        const double Ib = Mb.mean(), fourkT = kBoltzmann4 * noise_temperature(b);
        const double Wf = m->Kf > 0 ? m->Kf * std::pow(Ib, m->Af) : 0.0, Wb = m->Kb * std::pow(Ib, m->Ab);
        auto low_frequency = [&](int s) {
            const double f = sideband_hertz(s);
            double w = Wb != 0.0 ? Wb / ((f / m->Fb) * (f / m->Fb) + 1) : 0.0;
            if (Wf > 0 && f != 0.0)
                w += Wf / std::pow(f, m->Ffe);
            return w;
        };
        auto resistance = [&](double g) { return [g, fourkT](int) { return fourkT * g; }; };
        const int Bi = b->node[kBI], Ci = b->node[kCI], Ei = b->node[kEI];
        add_noise_correlation(correlation, count, instance_path(instance), instance->model->descriptor->name,
                              [&](int i, int k) {
                                  cplx c = Mb.pair(adjoint, i, k, Bi, Ei, kTwoCharge, full);
                                  if (Wf > 0 || Wb != 0.0)
                                      c += sideband_diagonal(adjoint, i, k, Bi, Ei, low_frequency);
                                  c += Mc.pair(adjoint, i, k, Ci, Ei, kTwoCharge, full);
                                  if (b->hasRb)
                                      c += Mg.pair(adjoint, i, k, b->node[kB], Bi, fourkT,
                                                   full && b->hasCrowding ? 1 : 0);
                                  if (b->hasRc)
                                      c += sideband_diagonal(adjoint, i, k, b->node[kC], Ci, resistance(b->gRc));
                                  if (b->hasRe)
                                      c += sideband_diagonal(adjoint, i, k, b->node[kE], Ei, resistance(b->gRe));
                                  return c;
                              });
    });
    return 0;
}

// The share of an oscillator's FM noise: the shot noise of each junction
// current follows |I(t)| over the period, so its harmonics meet the
// sensitivity's, as does Rb's thermal noise when crowding modulates it;
// flicker and burst noise at the offset act through the DC sensitivity; Rc
// and Re are white.
int FM_Noise_BJTs(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_bjt(first, [&](InstKnot *instance, Instance *b, Model *m) {
        if (!b->NoiseOn)
            return;
        std::vector<double> Mc, Mb, Mg;
        {
            SpectralSamples samples(b->SpectralMode);
            const int n = samples.count(), sub = substrate_from(b, m);
            Mc.resize((size_t)n), Mb.resize((size_t)n), Mg.resize((size_t)n);
            for (int k = 0; k < n; ++k) {
                const double vbi = samples.at(b->node[kBI], k);
                const Bias v{samples.at(b->node[kB], k) - vbi, vbi - samples.at(b->node[kEI], k),
                             vbi - samples.at(b->node[kCI], k), samples.at(sub, k) - samples.at(b->node[kS], k)};
                const Result r = EvaluateBJT(v, b, m, 1 | kEvalDerivatives);
                Mc[(size_t)k] = std::fabs(r.Ic);
                Mb[(size_t)k] = std::fabs(r.Ib);
                Mg[(size_t)k] = std::fabs(r.Gb);
            }
        }
        const int count = 2 * L - 1;
        const std::vector<cplx> Sc = fm_harmonics(Mc, count), Sb = fm_harmonics(Mb, count),
                                Sg = fm_harmonics(Mg, b->hasCrowding ? count : 1);
        const double Ib = Sb[0].real(), fourkT = kBoltzmann4 * noise_temperature(b), f = std::fabs(offset);
        double low = m->Kb != 0.0 ? m->Kb * std::pow(Ib, m->Ab) / ((f / m->Fb) * (f / m->Fb) + 1) : 0.0;
        if (m->Kf > 0 && f != 0.0)
            low += m->Kf * std::pow(Ib, m->Af) / std::pow(f, m->Ffe);
        const int B = b->node[kB], Bi = b->node[kBI], Ci = b->node[kCI], Ei = b->node[kEI];
        const double d0 = (Bi > 0 ? sensitivity[Bi][0].Re : 0.0) - (Ei > 0 ? sensitivity[Ei][0].Re : 0.0);
        const char *names[5];
        int present = 0;
        names[present++] = "ibe";
        names[present++] = "ice";
        if (b->hasRb)
            names[present++] = "Rb";
        if (b->hasRc)
            names[present++] = "Rc";
        if (b->hasRe)
            names[present++] = "Re";
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), instance->model->descriptor->name, present,
            [&](int s) { return names[s]; },
            [&](int, int, int s) -> cplx {
                const std::string name = names[s];
                if (name == "ibe")
                    return FM_Shot(sensitivity, Bi, Ei, Sb.data(), kTwoCharge) + low * d0 * d0;
                if (name == "ice")
                    return FM_Shot(sensitivity, Ci, Ei, Sc.data(), kTwoCharge);
                if (name == "Rb")
                    return b->hasCrowding ? FM_Chan(sensitivity, B, Bi, Sg.data(), fourkT)
                                          : FM_Res(sensitivity, B, Bi, fourkT * Sg[0].real());
                if (name == "Rc")
                    return FM_Res(sensitivity, b->node[kC], Ci, fourkT * b->gRc);
                return FM_Res(sensitivity, b->node[kE], Ei, fourkT * b->gRe);
            });
        *total += sum.re;
    });
    return 0;
}

} // namespace devices::bjt
