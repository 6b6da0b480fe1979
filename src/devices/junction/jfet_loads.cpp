// Junction field-effect transistor "JFET", the physics: a square-law channel
// with channel-length modulation, two gate junctions with the shared junction
// kernels (explosion limit, recombination current, depletion charge),
// optional drain and source resistances on internal nodes, impact ionisation
// into the gate, thermal and flicker channel noise, and the safe-operating
// warnings. One evaluation per bias point feeds every analysis.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/spectral_support.h"
#include "output/output.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "tran/tran.h"
#include "utils/units.h"
#include "devices/junction/jfet.h"

namespace jfet {

// ---- Evaluation ---------------------------------------------------------------------------------

// A gate junction: the ideal current with its explosion and deep-reverse
// lines, plus the recombination current or, without one, a 1e-12 S shunt.
void gate_junction(double V, const JfetInstance *j, const JfetModel *m, double *I, double *G)
{
    const double nVt = m->N * j->Vt, V0 = -10.0 * nVt;
    if (V > V0) {
        ndiode_fwd_junction_current(I, G, V, j->IsA, j->IsA, nVt, m->Imax);
    } else {
        double e;
        ndiode_rev_junction_current(I, G, &e, V, j->IsA, nVt, V0);
    }
    if (j->IsrA == 0.0) {
        *G += kMinimumConductance;
        *I += kMinimumConductance * V;
    } else {
        double Ir, Gr;
        ndiode_junction_rb_current(&Ir, &Gr, V, j->IsrA, m->Nr * j->Vt, j->tempData->PbT, m->M, m->Imax);
        *I += Ir;
        *G += Gr;
    }
}

// Into a fresh (zero) record *out.
void evaluate_jfet_into(JfetPoint *out, double Vgs, double Vgd, const JfetInstance *j, const JfetModel *m, int flags)
{
    const JfetTempData *t = j->tempData;
    JfetPoint &p = *out;
    // Without its temperature record (a failed set-up) the device carries nothing.
    if (!t)
        return;
    if (m->PFET) {
        Vgs = -Vgs;
        Vgd = -Vgd;
    }
    const double Vds = Vgs - Vgd;
    gate_junction(Vgs, j, m, &p.Igs, &p.Ggs);
    gate_junction(Vgd, j, m, &p.Igd, &p.Ggd);
    const bool normal = Vds >= 0.0;
    const double Vgst = (normal ? Vgs : Vgd) - t->VtoT;
    const double u = normal ? Vds : -Vds;
    const double B = j->BetaA, L = m->Lambda;
    double I = 0.0, Gds = 0.0, g = 0.0;
    const bool saturated = Vgst > 0.0 && Vgst <= u;
    if (Vgst > 0.0 && u < Vgst) {
        I = B * u * (2.0 * Vgst - u) * (1.0 + L * u);
        Gds = 2.0 * B * (Vgst - u) * (1.0 + L * u) + L * B * u * (2.0 * Vgst - u);
        g = 2.0 * B * u * (1.0 + L * u);
    } else if (saturated) {
        I = B * Vgst * Vgst * (1.0 + L * u);
        Gds = L * B * Vgst * Vgst;
        g = 2.0 * B * Vgst * (1.0 + L * u);
    }
    // Impact ionisation, -Alpha I w exp(-Vk/w) with w = u - Vgst, into the gate.
    // At w = 0 the term and its derivatives take their limits (0 for a
    // positive knee voltage) instead of the 0/0 of the formula.
    double Ii = 0.0, Pgs = 0.0, Pds = 0.0;
    if (saturated && m->Alpha != 0.0) {
        const double w = u - Vgst;
        double x = w != 0.0 ? -m->Vk / w : (m->Vk == 0.0 ? 0.0 : NAN);
        if (std::isfinite(x)) {
            const double e = std::exp(std::max(x, -709.0));
            Ii = -m->Alpha * I * w * e;
            Pgs = -m->Alpha * e * (g * w - I + I * x);
            Pds = -m->Alpha * e * (Gds * w + I - I * x);
        }
    }
    p.Gds = Gds;
    if (normal) {
        p.Ids = I;
        p.Gm = g;
        p.Igd += Ii;
        p.Ggdgs = Pgs;
        p.Ggdds = Pds;
    } else {
        // u = -Vds in inverse mode: the derivative along Vds changes sign.
        p.Ids = -I;
        p.Gmr = g;
        p.Igs += Ii;
        p.Ggsgd = Pgs;
        p.Ggsds = -Pds;
    }
    if (flags & kWantCharges) {
        const double A = j->Area;
        if (t->CgsT != 0.0)
            ndiode_depletion_cap(&p.Cgs, &p.Qgs, t->CgsT * A, Vgs, t->PbT, t->FcPbT, m->M, t->F1, t->F2, t->F3);
        if (t->CgdT != 0.0)
            ndiode_depletion_cap(&p.Cgd, &p.Qgd, t->CgdT * A, Vgd, t->PbT, t->FcPbT, m->M, t->F1, t->F2, t->F3);
    }
    if (m->PFET) {
        p.Igs = -p.Igs;
        p.Igd = -p.Igd;
        p.Ids = -p.Ids;
        p.Qgs = -p.Qgs;
        p.Qgd = -p.Qgd;
    }
}

JfetPoint evaluate_jfet(double Vgs, double Vgd, const JfetInstance *j, const JfetModel *m, int flags)
{
    JfetPoint p;
    evaluate_jfet_into(&p, Vgs, Vgd, j, m, flags);
    return p;
}

JfetPoint evaluate_at(const JfetInstance *j, const JfetModel *m, const double *x, int flags)
{
    const double Vg = voltage(x, j->node[kG]);
    return evaluate_jfet(Vg - voltage(x, j->node[kSi]), Vg - voltage(x, j->node[kDi]), j, m, flags);
}

// The coupling names stand for their rows of the table.
template <int b, int v> constexpr int kCouplingOf = nonlinear::current_coupling<Kind>(b, v);
static_assert(kCouplingOf<kIgs, kVgs> == kGgs && kCouplingOf<kIgd, kVgd> == kGgd && kCouplingOf<kIds, kVds> == kGds &&
              kCouplingOf<kIds, kVgs> == kGm && kCouplingOf<kIds, kVgd> == kGmr &&
              kCouplingOf<kIgs, kVgd> == kGgsgd && kCouplingOf<kIgs, kVds> == kGgsds &&
              kCouplingOf<kIgd, kVgs> == kGgdgs && kCouplingOf<kIgd, kVds> == kGgdds &&
              kCouplingOf<kIrd, kVrd> == kGrd && kCouplingOf<kIrs, kVrs> == kGrs);

// The small-signal values of one evaluation into the instance.
void store_point(JfetInstance *j, const JfetPoint &p)
{
    const double G[kGrd] = {p.Ggs, p.Ggd, p.Gds, p.Gm, p.Gmr, p.Ggsgd, p.Ggsds, p.Ggdgs, p.Ggdds};
    std::copy(G, G + kGrd, j->G);
    j->C[kQgs] = p.Cgs;
    j->C[kQgd] = p.Cgd;
}

// ---- DC loads -----------------------------------------------------------------------------------

// Limits the junction voltages that sit on an internal node (only those may
// be rewritten): mode 1 starts them at -1 V, mode 2 limits the Newton step
// with the junction and FET limiters.
int limit_branch_v(JfetInstance *j, const JfetModel *m, double *x, int mode)
{
    const double p = m->PFET ? -1.0 : 1.0;
    double Vgs = p * (voltage(x, j->node[kG]) - voltage(x, j->node[kSi]));
    double Vgd = p * (voltage(x, j->node[kG]) - voltage(x, j->node[kDi]));
    bool gs_changed = false, gd_changed = false;
    if (mode == 1) {
        if (j->source_series)
            Vgs = -1.0, gs_changed = true;
        if (j->drain_series)
            Vgd = -1.0, gd_changed = true;
    } else if (mode == 2) {
        const double nVt = m->N * j->Vt;
        if (j->source_series) {
            const int a = tran_pnjlim_critical(&Vgs, j->lastVgs, nVt, j->tempData->Vcrit);
            const int b = tran_fetlim(&Vgs, j->lastVgs, j->tempData->VtoT);
            gs_changed = a || b;
        }
        if (j->drain_series) {
            const int a = tran_pnjlim_critical(&Vgd, j->lastVgd, nVt, j->tempData->Vcrit);
            const int b = tran_fetlim(&Vgd, j->lastVgd, j->tempData->VtoT);
            gd_changed = a || b;
        }
    }
    j->lastVgs = Vgs;
    j->lastVgd = Vgd;
    if (gs_changed && j->node[kSi] > 0)
        x[j->node[kSi]] = voltage(x, j->node[kG]) - p * Vgs;
    if (gd_changed && j->node[kDi] > 0)
        x[j->node[kDi]] = voltage(x, j->node[kG]) - p * Vgd;
    return gs_changed || gd_changed ? 1 : 0;
}

// Device bypass: when both junction voltages and the currents predicted from
// the stored conductances moved within the tolerances since the last
// evaluation, that evaluation is reused with its currents and charges
// carried to first order. Voltages and conductances are in circuit polarity;
// the terms of the mode the device is not in (Gmr and the gate-source
// ionisation terms in normal mode, Gm and the gate-drain ones in inverse
// mode) are zero.
bool bypass(const JfetInstance *j, double Vgs, double Vgd, const Tran2Data *tran, JfetPoint *out)
{
    const double vr = tran->v_reltol, va = tran->v_abstol, ir = tran->i_reltol, ia = tran->i_abstol;
    const double dVgs = Vgs - j->VgsBypass, dVgd = Vgd - j->VgdBypass, dVds = dVgs - dVgd;
    if (!bypass_within(dVgs, Vgs, j->VgsBypass, vr, va) || !bypass_within(dVgd, Vgd, j->VgdBypass, vr, va))
        return false;
    const JfetPoint &p = j->Last;
    const double dIgs = p.Ggs * dVgs + p.Ggsds * dVds + p.Ggsgd * dVgd;
    const double dIgd = p.Ggd * dVgd + p.Ggdds * dVds + p.Ggdgs * dVgs;
    const double dIds = p.Gds * dVds + p.Gm * dVgs - p.Gmr * dVgd;
    if (!bypass_within(dIgs, p.Igs + dIgs, p.Igs, ir, ia) || !bypass_within(dIgd, p.Igd + dIgd, p.Igd, ir, ia) ||
        !bypass_within(dIds, p.Ids + dIds, p.Ids, ir, ia))
        return false;
    *out = p;
    out->Igs += dIgs, out->Igd += dIgd, out->Ids += dIds;
    out->Qgs += p.Cgs * dVgs, out->Qgd += p.Cgd * dVgd;
    return true;
}

void Kind::limit(Instance *d, const Model *m, double *x, int mode)
{
    d->limited = mode != 0 && limit_branch_v(d, m, x, mode);
    if (d->limited && gCircuit)
        ++gCircuit->LimitingCount;
}

// The last evaluation carried to first order where the device bypass allows,
// else a new one, kept on a time step when bypass is on.
void Kind::tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags, bool)
{
    if (tran_bypass_allowed(tran) && !d->limited && d->HasLast && bypass(d, v[kVgs], v[kVgd], tran, &r->p)) {
        ++tran->bypassed;
        series(d, v, r);
        return;
    }
    evaluate(v, r, d, m, flags);
    if (tran->time > 0 && tran->DeviceBypass == 1)
        d->Last = r->p, d->VgsBypass = v[kVgs], d->VgdBypass = v[kVgd], d->HasLast = true;
}

// A time step keeps the small-signal values of its evaluation.
void Kind::tran_adjust(Instance *d, const Model *, Tran2Data *, const double *, Results *r, bool integrating)
{
    if (integrating)
        store_point(d, r->p);
    d->timeStep = integrating;
}

// ---- Warnings and operating-point output --------------------------------------------------------

namespace {

// The gate junctions and the drain-source path against the model's limits,
// then the drain current and the dissipation (the channel, the gate
// junctions and the series resistances) per unit area.
void warnings(InstKnot *, JfetInstance *j, JfetModel *m, double *x, const devices::nonlinear::SafeOperatingWarn &warn)
{
    if (!m->OperatingLimitsGiven)
        return;
    const double p = m->PFET ? -1.0 : 1.0;
    const double Vgs = p * (voltage(x, j->node[kG]) - voltage(x, j->node[kSi]));
    const double Vgd = p * (voltage(x, j->node[kG]) - voltage(x, j->node[kDi]));
    const double Vds = Vgs - Vgd;
    const double Vdd = voltage(x, j->node[kDi]) - voltage(x, j->node[kD]);
    const double Vss = voltage(x, j->node[kSi]) - voltage(x, j->node[kS]);
    devices::nonlinear::fet_gate_limits(*m, Vgs, Vgd, Vds, warn);
    if (m->wPmax > 0.0 || m->wIdsmax > 0.0) {
        const JfetPoint e = evaluate_at(j, m, x, 1);
        double P = std::fabs(e.Ids * Vds) + std::fabs(e.Igs * Vgs) + std::fabs(e.Igd * Vgd);
        if (j->drain_series)
            P += Vdd * Vdd * j->GdA;
        if (j->source_series)
            P += Vss * Vss * j->GsA;
        if (m->wIdsmax > 0.0 && std::fabs(e.Ids) > m->wIdsmax * j->Area)
            warn("maximum drain-source current exceeded");
        if (m->wPmax > 0.0 && P > m->wPmax * j->Area)
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

int StrangeJFET_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return devices::nonlinear::strange_dc_behavior<Kind, warnings>(first, slots, next_slot, x);
}

const char *const Kind::kReportNames[10] = {"Id", "Ig", "Is", "Power", "Gm", "Gds", "Cgs", "Cgd", "Vgs", "Vds"};

void Kind::report(const Instance *j, const Model *m, const Results &r, const double *x, double *out)
{
    const JfetPoint &p = r.p;
    const double Vds_internal = voltage(x, j->node[kDi]) - voltage(x, j->node[kSi]);
    const bool inverse = m->PFET ? Vds_internal > 0.0 : Vds_internal < 0.0;
    const double Id = p.Ids - p.Igd, Ig = p.Igs + p.Igd;
    const double Vgs = voltage(x, j->node[kG]) - voltage(x, j->node[kS]),
                 Vds = voltage(x, j->node[kD]) - voltage(x, j->node[kS]);
    out[0] = Id;
    out[1] = Ig;
    out[2] = -p.Ids - p.Igs;
    out[3] = Id * Vds + Ig * Vgs;
    out[4] = inverse ? p.Gmr : p.Gm;
    out[5] = p.Gds;
    out[6] = p.Cgs;
    out[7] = p.Cgd;
    out[8] = Vgs;
    out[9] = Vds;
}

// ---- Sensitivities -------------------------------------------------------------------------------

void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned bits, bool op_point)
{
    JfetModel *m = model_of(knot);
    if (bits) {
        m->RecalcPending |= bits;
        initialize_model(knot, m->RecalcPending);
    }
    if (op_point)
        for (InstKnot *instance : instances)
            nonlinear::op_point_at<Kind>(record_of<JfetInstance>(instance), m, device_dc_solution());
}

// What a parameter's difference quotient perturbs: Area every part of the
// instance, a series resistance that set-up gave a node only its own branch
// (one it did not is never loaded), any other model parameter the device.
// The whole model is re-derived for a model parameter, and for Area as well
// (the temperature records are shared).
bool jfet_step(const DeviceIdView &view, JfetModel *m, ParameterStep *s)
{
    double floor = 0.0;
    if (view.instance && view.number == 1) {
        s->field = &record_of<JfetInstance>(view.instance)->Area;
        s->recompute = kRecalcAll;
        s->parts = kLoadDevice | kLoadSource | kLoadDrain;
    } else {
        FieldRef ref;
        if (view.number < 1000 || GetJFETModelParamPtr(m, view.number, &ref, 0) != 0)
            return false;
        s->field = static_cast<double *>(ref.address);
        s->recompute = ref.recompute;
        floor = ref.step;
        s->parts = view.number == 1007 && m->RsGiven   ? kLoadSource
                   : view.number == 1006 && m->RdGiven ? kLoadDrain
                                                       : kLoadDevice;
    }
    s->step = parameter_step(*s->field, floor);
    return true;
}

// Envelope noise: the channel's thermal noise (8/3) k T |gm + gmr| over the
// period, its flicker noise, the series resistances'.
void Kind::hb_envelope(const Instance *d, const Model *m, const SpectralSamples &samples)
{
    if (!(d->NoiseOn && envelope_noise_draw()))
        return;
    const int D = d->node[kDi], S = d->node[kSi];
    double *g = spectral_work(nonlinear::kSpectralFreeWork<Kind>);
    const double *gm = nonlinear::spectral_slope_work<Kind>(kGm), *gmr = nonlinear::spectral_slope_work<Kind>(kGmr);
    for (int k = 0; k < samples.count(); ++k)
        g[k] = gm[k] + gmr[k];
    env_waveform_noise(g, kEightThirdsBoltzmann * noise_temperature(d), samples.count(), samples.fft_size(), D, S);
    if (m->Kf > 0.0) {
        const double *Ids = spectral_work(kIds);
        EnvFlickerBurst(D, S, m->Kf * std::pow(AbsAvg(Ids), m->Af), m->Ffe, 0.0, 0.0);
    }
    if (d->drain_series)
        spbLoadRHS_Noise(kJunctionFourBoltzmann * noise_temperature(d) * d->GdA, d->node[kD], D);
    if (d->source_series)
        spbLoadRHS_Noise(kJunctionFourBoltzmann * noise_temperature(d) * d->GsA, d->node[kS], S);
}

constinit CktDevDescriptor JFET_CktDevDescriptor = nonlinear::analysis_table<Kind>({
    .PreSetUp = PreSetUpJFETS,
    .Initialize = InitializeJFETs,
    .SpectralSetUp = nonlinear::spectral_set_up<Kind>,
    .StrangeDC_Behavior = StrangeJFET_DC_Behavior,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, jfet_step,
                                               nonlinear::load_sensitivities<Kind>, rederive>,
    .dI_dOpPoint = nonlinear::d_op_point<Kind>,
}, [](CktDevDescriptor &table) {
    table.SpectralNoise = nonlinear::channel_spectral_noise<Kind>;
    table.FM_Noise = nonlinear::channel_fm_noise<Kind>;
});

} // namespace jfet
