// KV_FET3 and KV_HEMT1, the analysis entries: every load stamps from one
// EvaluateKVFET3 per bias point. The DC and AC loads, harmonic balance and
// the sideband system, the transient, the noise walks, the operating point,
// its report and the frequency map are the kit's over the branch table
// (kvfet3_branches.h), from the evaluation into its record, the AC stamps
// and the transient's evaluation and charges of its own here (the
// harmonic-balance hooks in kvfet3_spectral.cpp). DC sees the DC parameter set (the
// dispersion branch Rdb-Cbs is open); AC weights the dispersion current's
// derivatives with the high-pass H = (x^2 + jx)/(1 + x^2), x = w Rdb Cbs,
// and the transconductances with the transit delay e^(-jw Tau); the
// transient carries the same two as a recursive convolution and a
// second-order delay filter. Also the safe-operating warnings, noise and
// sensitivities.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/gaas/kvfet3.h"
#include "devices/gaas/kvfet3_branches.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "devices/network/netdevices.h"
#include "devices/nonlinear_transient.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "tran/tran.h"

namespace kvfet3 {

namespace {

using Cx = std::complex<double>;


// One given series resistor: its inner node, outer node and conductance.
struct Series {
    int inner, outer;
    double G;
    const ElementTemplate *stamp;
};

// The series resistors set-up gave, in the order Rd, Rs, Rg, Rid, Ris.
int series_of(const KVFET3_InstData *d, Series out[5])
{
    int n = 0;
    if (d->HasRd)
        out[n++] = {d->node[Node::DrainPrime], d->node[Node::Drain], d->Gd, &d->tmplG[Slope::Rd]};
    if (d->HasRs)
        out[n++] = {d->node[Node::SourcePrime], d->node[Node::Source], d->Gs, &d->tmplG[Slope::Rs]};
    if (d->HasRg)
        out[n++] = {d->node[Node::GatePrime], d->node[Node::Gate], d->Gg, &d->tmplG[Slope::Rg]};
    if (d->HasRid)
        out[n++] = {d->node[Node::DrainPrime], d->node[Node::Y], d->Gid, &d->tmplG[Slope::Rid]};
    if (d->HasRis)
        out[n++] = {d->node[Node::SourcePrime], d->node[Node::C], d->Gis, &d->tmplG[Slope::Ris]};
    return n;
}

} // namespace

void op_point_of(KVFET3_InstData *d, const KVFET3_ModelData *m)
{
    namespace nl = devices::nonlinear;
    // Without a solution yet the instance is taken at zero bias.
    double v[Kind::kVarCount] = {};
    if (const double *x = device_dc_solution())
        nl::variables_at<Kind>(d, x, v);
    Kind::Results r;
    Kind::evaluate(v, &r, d, m, nl::kWantSlopes | nl::kWantCharges | nl::kWantChargeSlopes);
    nl::store_small_signal<Kind>(d, r);
}

namespace {

// ---- DC -----------------------------------------------------------------------------------------

// Mode 1 starts the gate-source voltage at -0.5 V and the inner drain 1 V
// above the gate; mode 2 limits the gate junction's step. Only inner nodes
// (those of a given Rs or Rd) are rewritten.
int limit_branch_v(KVFET3_InstData *d, const KVFET3_ModelData *m, double *x, int mode)
{
    const double Vg = voltage(x, d->node[Node::GatePrime]);
    double Vgs = Vg - voltage(x, d->node[Node::SourcePrime]);
    int changed = 0;
    if (mode == 1) {
        if (d->HasRs) {
            Vgs = -0.5;
            changed = 1;
        }
        if (d->HasRd && d->node[Node::DrainPrime] > 0) {
            x[d->node[Node::DrainPrime]] = Vg + 1.0;
            changed = 1;
        }
    } else if (mode == 2 && d->HasRs && d->Vcrit != 0.0) {
        changed = tran_pnjlim(&Vgs, d->VgsLast, 1.0 / m->InvNVt, d->Vcrit);
    }
    d->VgsLast = Vgs;
    if (d->HasRs && d->node[Node::SourcePrime] > 0)
        x[d->node[Node::SourcePrime]] = Vg - Vgs;
    return changed;
}

} // namespace

namespace branches {

void limit(KVFET3_InstData *d, const KVFET3_ModelData *m, double *x, int mode)
{
    if (mode != 0 && limit_branch_v(d, m, x, mode) && gCircuit)
        ++gCircuit->LimitingCount;
}

void evaluate(const double *v, Results *r, const KVFET3_InstData *d, const KVFET3_ModelData *m, int flags)
{
    // The kit's request bits are the evaluation's own: its charges with
    // Qds, and the gate charges with their capacitances.
    static_assert(nonlinear::kWantCurrents == kvfet3::kWantCurrents && nonlinear::kWantSlopes == kWantConductances &&
                  nonlinear::kWantCharges == kWantChargesAndQds &&
                  nonlinear::kWantChargeSlopes == kvfet3::kWantCharges);
    EvaluateKVFET3(v[kVgs], v[kVgd], v[kVgc], v[kVgy], d, m, flags, &r->e);
    fill(v, d, r);
}

void take(const KVFET3_EvalData &evaluated, const double *v, const KVFET3_InstData *d, Results *r)
{
    r->e = evaluated;
    fill(v, d, r);
}

// The gate charges and their slopes of the evaluation.
[[gnu::always_inline]] inline void fill_charges(Results *r)
{
    const KVFET3_EvalData &e = r->e;
    r->Q[kQgc] = e.Qgc;
    r->Q[kQgy] = e.Qgy;
    r->dQ[kQgc][kVgc] = e.Cgc;
    r->dQ[kQgc][kVgy] = e.Cgcgy;
    r->dQ[kQgy][kVgy] = e.Cgy;
    r->dQ[kQgy][kVgc] = e.Cgygc;
}

void fill(const double *v, const KVFET3_InstData *d, Results *r)
{
    fill_currents(v, d, r);
    fill_charges(r);
}

// The gate's and the channel's currents and slopes of the evaluation.
[[gnu::always_inline]] inline void fill_channel(const double *v, Results *r)
{
    const KVFET3_EvalData &e = r->e;
    r->vds = v[kVds];
    r->I[kIgs] = e.Igs;
    r->I[kIgd] = e.Igd;
    r->I[kIds] = e.Ids;
    r->dI[kIgs][kVgs] = e.Ggs;
    r->dI[kIgd][kVgd] = e.Ggd;
    r->dI[kIgd][kVgs] = e.dIgd_dVgs;
    r->dI[kIds][kVds] = e.Gds;
    r->dI[kIds][kVgs] = e.Gm;
    r->dI[kIds][kVgd] = e.dIds_dVgd;
}

void fill_sampled(const double *v, Results *r)
{
    fill_channel(v, r);
    fill_charges(r);
}

void fill_currents(const double *v, const KVFET3_InstData *d, Results *r)
{
    fill_channel(v, r);
    // A series resistor set-up did not take joins its two nodes: no current.
    nonlinear::for_constants<kIrd, kBranches>([&](auto b) {
        constexpr nonlinear::Coupling c = Kind::kCurrentCouplings[Slope::Rd + b - kIrd];
        const bool present = Kind::branch_present(d, b);
        const double G = Kind::late_conductance(d, Slope::Rd + b - kIrd);
        r->I[b] = present ? G * v[c.var] : 0.0;
        r->dI[b][c.var] = present ? G : 0.0;
    });
}

void report(const KVFET3_InstData *d, const KVFET3_ModelData *, const Results &r, const double *x, double *values)
{
    const KVFET3_EvalData &e = r.e;
    const bool reverse = r.vds < 0.0;
    const double Id = e.Ids - e.Igd, Ig = e.Igs + e.Igd;
    const double Vgs = voltage(x, d->node[Node::Gate]) - voltage(x, d->node[Node::Source]);
    const double Vds = voltage(x, d->node[Node::Drain]) - voltage(x, d->node[Node::Source]);
    const double all[] = {Id,
                          Ig,
                          -e.Ids - e.Igs,
                          Id * Vds + Ig * Vgs,
                          reverse ? e.dIds_dVgd : e.Gm,
                          e.Gds,
                          reverse ? e.dIds_dVgd + e.dIdb_dVgd : e.Gm + e.dIdb_dVgs,
                          e.Gds + e.dIdb_dVds,
                          e.Ggs,
                          e.Ggd,
                          e.dIgd_dVgs,
                          e.Cgc,
                          e.Cgcgy,
                          e.Cgy,
                          e.Cgygc,
                          Vgs,
                          Vds};
    static_assert(std::size(all) == Kind::kReportCounts[0]);
    std::copy(std::begin(all), std::end(all), values);
}

} // namespace branches

namespace {

// ---- AC -----------------------------------------------------------------------------------------

// The transit delay e^(-jw Tau) (1 without Tau) and the dispersion high-pass.
Cx delay_of(const KVFET3_ModelData *m, double omega)
{
    return m->TauOn ? Cx(std::cos(omega * m->Tau), -std::sin(omega * m->Tau)) : Cx(1.0, 0.0);
}

Cx dispersion_of(const KVFET3_ModelData *m, double omega)
{
    const double x = omega * m->TauDb;
    return Cx(x * x, x) / (1.0 + x * x);
}

// The channel's slopes an admittance is made of: the couplings' and the
// dispersion current's, of the stored operating point or of an evaluation.
struct ChannelSlopes {
    double gds, gm, gmr, igd_gs, db_ds, db_gs, db_gd;
};

ChannelSlopes slopes_of(const KVFET3_InstData *d)
{
    return {d->G[Slope::Gds],  d->G[Slope::Gm],  d->G[Slope::Gmr], d->G[Slope::IgdGs],
            d->dIdb_dVds,      d->dIdb_dVgs,     d->dIdb_dVgd};
}

ChannelSlopes slopes_of(const Kind::Results &r)
{
    return {r.dI[Kind::kIds][Kind::kVds], r.dI[Kind::kIds][Kind::kVgs], r.dI[Kind::kIds][Kind::kVgd],
            r.dI[Kind::kIgd][Kind::kVgs], r.e.dIdb_dVds,                 r.e.dIdb_dVgs,
            r.e.dIdb_dVgd};
}

// The dispersion branch carries the high-pass part of Idb + Gdb Vds, as the
// transient's convolution does: at frequencies far above its corner the
// drain sees Rdb itself besides the AC set's output conductance. The
// admittance of slope k (Gds, Gm, Gmr or IgdGs) at w, wC the drain
// capacitance's susceptance.
Cx admittance_of(const ChannelSlopes &s, double Gdb, int k, Cx D, Cx H, double wC)
{
    switch (k) {
    case Slope::Gds: return s.gds + (s.db_ds + Gdb) * H + Cx(0.0, wC);
    case Slope::Gm: return (s.gm + s.db_gs * H) * D;
    case Slope::Gmr: return (s.gmr + s.db_gd * H) * D;
    default: return s.igd_gs * D;
    }
}

Cx admittance_of(const KVFET3_InstData *d, int k, Cx D, Cx H, double omega)
{
    return admittance_of(slopes_of(d), d->Gdb, k, D, H, omega * d->CdsoS);
}

} // namespace

namespace branches {

void ac_renew(ModelKnot *knot, KVFET3_ModelData *m)
{
    // A change since the last AC load (a swept parameter that leaves the DC
    // solution alone reaches here before any re-initialisation): the model
    // is derived anew, and the kit then makes the small-signal values again.
    if (m->ReinitMask & kClassEvaluated)
        initialize_model(knot, m->ReinitMask & kClassEvaluated);
}

bool ac_coupling(const KVFET3_InstData *d, KVFET3_ModelData *m, int k, double omega)
{
    if (k >= Slope::Rd) {
        // The series conductances as initialisation left them.
        const double G[] = {d->Gd, d->Gs, d->Gg, d->Gid, d->Gis};
        load_template(d->tmplG[k], G[k - Slope::Rd]);
        return true;
    }
    // The delay and dispersion factors of the model at omega, once for its
    // instances in one load.
    if (!m->AcFactorsKept || m->AcOmega != omega) {
        m->AcDelay = delay_of(m, omega);
        m->AcDispersion = dispersion_of(m, omega);
        m->AcOmega = omega;
        m->AcFactorsKept = true;
    }
    const Cx y = admittance_of(d, k, m->AcDelay, m->AcDispersion, omega);
    load_template_complex(d->tmplG[k], y.real(), y.imag());
    return true;
}

} // namespace branches

// The sensitivities' small-signal admittances: the channel's as the AC load
// stamps them (the drain capacitance left out when the values move), the
// gate conductances and series resistors plain (the resistors constant).
Cx Kind::sensitivity_admittance(const Instance *d, const Model *m, int k, double omega, const Results *values)
{
    switch (k) {
    case Slope::Gds:
    case Slope::Gm:
    case Slope::Gmr:
    case Slope::IgdGs:
        return admittance_of(values ? slopes_of(*values) : slopes_of(d), d->Gdb, k, delay_of(m, omega),
                             dispersion_of(m, omega), values ? 0.0 : omega * d->CdsoS);
    case Slope::Ggs:
    case Slope::Ggd:
        return values ? current_slope(*values, kCurrentCouplings[k].branch, kCurrentCouplings[k].var) : d->G[k];
    default: return values ? 0.0 : d->G[k];
    }
}

namespace {

// ---- Warnings and operating-point report --------------------------------------------------------

// The gate junctions and the drain-source path against the model's limits,
// then the drain current and the dissipation (the channel, the gate
// junctions and the series resistances but the inner ones).
void warnings(InstKnot *, KVFET3_InstData *d, KVFET3_ModelData *m, double *x,
              const devices::nonlinear::SafeOperatingWarn &warn)
{
    if (!m->WarnGiven)
        return;
    const double Vg = voltage(x, d->node[Node::GatePrime]);
    const double Vgs = Vg - voltage(x, d->node[Node::SourcePrime]), Vgd = Vg - voltage(x, d->node[Node::DrainPrime]);
    const double Vds = voltage(x, d->node[Node::DrainPrime]) - voltage(x, d->node[Node::SourcePrime]);
    devices::nonlinear::fet_gate_limits(*m, Vgs, Vgd, Vds, warn);
    if (m->wIdsmax > 0.0 || m->wPmax > 0.0) {
        const KVFET3_EvalData e = evaluate_at(d, m, x, kWantCurrents);
        double P = std::fabs(e.Ids * Vds) + std::fabs(e.Igs * Vgs) + std::fabs(e.Igd * Vgd);
        Series series[5];
        const int n = series_of(d, series);
        for (int k = 0; k < n; ++k) {
            const Series &r = series[k];
            if (r.stamp == &d->tmplG[Slope::Rid] || r.stamp == &d->tmplG[Slope::Ris])
                continue;
            const double V = voltage(x, r.inner) - voltage(x, r.outer);
            P += V * V * r.G;
        }
        if (m->wIdsmax > 0.0 && std::fabs(e.Ids) > m->wIdsmax)
            warn("maximum drain-source current exceeded");
        if (m->wPmax > 0.0 && P > m->wPmax)
            warn("maximum power dissipation exceeded");
    }
}

int StrangeKVFET3_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return devices::nonlinear::strange_dc_behavior<Kind, warnings>(first, slots, next_slot, x);
}

// ---- Transient ----------------------------------------------------------------------------------

// The delay filter y + Tau y' + (Tau^2/3) y'' = u in backward differences
// over the present step h and the previous step g (the first step after
// time zero takes g = h).
void compute_tau_delay_coeffs(KVFET3_ModelData *m, const Tran2Data *tran)
{
    const double h = tran->step, g = tran->step_hist[1] > 0 ? tran->step_hist[1] : h, t = m->Tau;
    m->DelayA0 = 1.0 + t / h + (2.0 / 3.0) * t * t / (h * (h + g));
    m->DelayA1 = -t / h - (2.0 / 3.0) * t * t / (h * g);
    m->DelayA2 = (2.0 / 3.0) * t * t / (g * (h + g));
}

double delayed(const KVFET3_ModelData *m, double *history, double u)
{
    const double y = (u - m->DelayA1 * history[1] - m->DelayA2 * history[0]) / m->DelayA0;
    history[2] = y;
    return y;
}

void compute_tau_delay_effect(const KVFET3_ModelData *m, KVFET3_InstData *d, KVFET3_EvalData *e)
{
    if (m->DelayA0 == 0.0)
        return;
    e->Ids = delayed(m, d->IdsHist, e->Ids);
    e->Idb = delayed(m, d->IdbHist, e->Idb);
    e->Gm /= m->DelayA0;
    e->dIds_dVgd /= m->DelayA0;
    e->dIdb_dVgs /= m->DelayA0;
    e->dIdb_dVgd /= m->DelayA0;
}

} // namespace

[[gnu::always_inline]] inline void Kind::tran_step(KVFET3_ModelData *m, const Tran2Data *tran)
{
    if (m->TauOn)
        compute_tau_delay_coeffs(m, tran);
}

// The delay histories move on only at an accepted point after time zero
// (the load starts them at time zero): the set-up of a time point runs
// again for every attempt, and a shift there would take a rejected
// attempt's current for the previous point's.
[[gnu::always_inline]] inline bool Kind::tran_accept(const KVFET3_ModelData *m, const Tran2Data *)
{
    return m->TauOn;
}

[[gnu::always_inline]] inline void Kind::tran_accept(KVFET3_InstData *d, const KVFET3_ModelData *, const Tran2Data *)
{
    for (double *h : {d->IdsHist, d->IdbHist}) {
        h[0] = h[1];
        h[1] = h[2];
    }
}

// The evaluation at the solution: from the first time step on with the
// dispersion branch's resistive current Ib = Vds Gdb and the channel and
// dispersion currents through the delay filter; at the first point without
// the dispersion current, which starts the branch's convolution (and the
// delay's histories). The channel's record is the drain current the
// transient stamps, Ids + Idb + Ib, with its slopes.
[[gnu::always_inline]] inline void Kind::tran_evaluate(KVFET3_InstData *d, KVFET3_ModelData *m, Tran2Data *tran,
                                                       const double *v, Results *r, int flags, bool)
{
    const bool time_step = tran->time > 0;
    KVFET3_EvalData &e = r->e;
    EvaluateKVFET3(v[kVgs], v[kVgd], v[kVgc], v[kVgy], d, m, flags, &e);
    const double Vds = v[kVds];
    double Ib = 0.0;
    if (time_step) {
        Ib = Vds * d->Gdb;
    } else {
        const double start = -(e.Idb + Vds * d->Gdb);
        tran_save_recconvolve_values(tran, d->TranIndex, start, start);
        e.Idb = e.dIdb_dVgs = e.dIdb_dVgd = e.dIdb_dVds = 0.0;
    }
    if (m->TauOn) {
        if (!time_step) {
            std::fill(d->IdsHist, d->IdsHist + 3, e.Ids);
            std::fill(d->IdbHist, d->IdbHist + 3, e.Idb);
        } else {
            compute_tau_delay_effect(m, d, &e);
        }
    }
    branches::fill_channel(v, r);
    r->ib = Ib;
    r->I[kIds] = e.Ids + e.Idb + Ib;
    r->dI[kIds][kVgs] = e.Gm + e.dIdb_dVgs;
    r->dI[kIds][kVds] = e.Gds + e.dIdb_dVds + d->Gdb;
    r->dI[kIds][kVgd] = e.dIds_dVgd + e.dIdb_dVgd;
}

// From the first time step on: the gate charges and Cds through the
// integration formula, each with its cross capacitance, then the low-pass
// part of the dispersion current taken away again (the drain keeps Ids plus
// the high-pass part of Idb + Ib).
[[gnu::always_inline]] inline void Kind::tran_charges(KVFET3_InstData *d, KVFET3_ModelData *m, Tran2Data *tran,
                                                      const Results &r, double *rhs, double *scale, bool load_matrix)
{
    const KVFET3_EvalData &e = r.e;
    const struct {
        int state;
        double Q, C;
        int from, to;
        const ElementTemplate &self;
        const ElementTemplate *cross;
        double Ccross;
    } charges[] = {
        {d->tranState, e.Qgy, e.Cgy, d->node[Node::GatePrime], d->node[Node::Y], d->tmplC[ChargeSlope::Cgy],
         &d->tmplC[ChargeSlope::Cgygc], e.Cgygc},
        {d->tranState + 1, e.Qgc, e.Cgc, d->node[Node::GatePrime], d->node[Node::C], d->tmplC[ChargeSlope::Cgc],
         &d->tmplC[ChargeSlope::Cgcgy], e.Cgcgy},
        {d->tranState + 2, e.Qds, d->CdsoS, d->node[Node::DrainPrime], d->node[Node::SourcePrime],
         d->tmplG[Slope::Gds], nullptr, 0.0},
    };
    for (const auto &c : charges) {
        double geq = 0.0;
        add_dc_current(rhs, scale, c.from, c.to, tran_integrate(tran, c.state, c.Q, c.C, &geq));
        if (load_matrix) {
            load_template(c.self, geq);
            if (c.cross)
                load_template(*c.cross, c.Ccross * tran->coef[1]);
        }
    }
    double k = 0.0;
    const double L = tran_recconvolve_inverse_of_a_plus_bs(&k, tran, d->TranIndex, 1.0, m->TauDb, -(e.Idb + r.ib));
    add_dc_current(rhs, scale, d->node[Node::DrainPrime], d->node[Node::SourcePrime], L);
    if (load_matrix) {
        load_template(d->tmplG[Slope::Gm], -k * e.dIdb_dVgs);
        load_template(d->tmplG[Slope::Gmr], -k * e.dIdb_dVgd);
        load_template(d->tmplG[Slope::Gds], -k * (e.dIdb_dVds + d->Gdb));
    }
}

namespace {

// ---- Sensitivities ------------------------------------------------------------------------------

using branches::kAllParts, branches::kPartDevice, branches::kPartRd, branches::kPartRg, branches::kPartRid,
    branches::kPartRis, branches::kPartRs;

// The part of the circuit a model parameter acts on: a series resistor that
// set-up gave (on any of the instances) only its own branch; the model's
// width and finger count every part; the rest the intrinsic device.
int parts_of(int id, const KVFET3_ModelData *m)
{
    switch (id) {
    case 1014: return m->RisGiven ? kPartRis : kPartDevice;
    case 1015: return m->RidGiven ? kPartRid : kPartDevice;
    case 1042: return m->RdGiven ? kPartRd : kPartDevice;
    case 1043: return m->RsGiven ? kPartRs : kPartDevice;
    case 1044: return m->RgGiven ? kPartRg : kPartDevice;
    case 1045:
    case 1046: return kAllParts;
    default: return kPartDevice;
    }
}

// What a parameter's difference quotient perturbs: the instance's gate
// width or finger count every part, a model parameter the parts parts_of
// names. The step is taken upward whatever the value's sign.
bool kvfet3_step(const DeviceIdView &view, KVFET3_ModelData *m, ParameterStep *s)
{
    double floor = 0.0;
    if (view.instance && (view.number == 1 || view.number == 2)) {
        KVFET3_InstData *d = record_of<KVFET3_InstData>(view.instance);
        s->field = view.number == 1 ? &d->Ugw : &d->N;
        s->recompute = kClassScaling | kClassJunction;
        s->parts = kAllParts;
    } else {
        FieldRef ref;
        if (view.number < 1000 || GetKVFET3ModelParamPtr(m, view.number, &ref, 0) != 0)
            return false;
        s->field = static_cast<double *>(ref.address);
        s->recompute = ref.recompute;
        floor = ref.step;
        s->parts = parts_of(view.number, m);
    }
    s->step = std::fabs(parameter_step(*s->field, floor));
    return true;
}

} // namespace

// The kit's loads, linear noise and tables; the channel's own noise under a
// pump.
constinit CktDevDescriptor KVFET3_CktDevDescriptor = nonlinear::analysis_table<Kind>({
    .PreSetUp = PreSetUpKVFET3s,
    .Initialize = InitializeKVFET3s,
    .SpectralSetUp = nonlinear::spectral_set_up<Kind>,
    .StrangeDC_Behavior = StrangeKVFET3_DC_Behavior,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, kvfet3_step,
                                               nonlinear::load_sensitivities<Kind>, nonlinear::rederive<Kind>>,
    .dI_dOpPoint = nonlinear::d_op_point<Kind>,
}, [](CktDevDescriptor &table) {
    table.SpectralNoise = nonlinear::channel_spectral_noise<Kind>;
    table.FM_Noise = nonlinear::channel_fm_noise<Kind>;
});

} // namespace kvfet3

ZV_NONLINEAR_RUN_ENTRIES(, kvfet3::Kind);
