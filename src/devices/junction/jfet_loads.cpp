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
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/sideband_noise.h"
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

JfetPoint evaluate_jfet(double Vgs, double Vgd, const JfetInstance *j, const JfetModel *m, int flags)
{
    const JfetTempData *t = j->tempData;
    JfetPoint p;
    // Without its temperature record (a failed set-up) the device carries nothing.
    if (!t)
        return p;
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
    return p;
}

JfetPoint evaluate_at(const JfetInstance *j, const JfetModel *m, const double *x, int flags)
{
    return evaluate_jfet(voltage(x, j->nodeG) - voltage(x, j->nodeSi), voltage(x, j->nodeG) - voltage(x, j->nodeDi), j,
                         m, flags);
}

void store_small_signal(JfetInstance *j, const JfetPoint &p)
{
    j->Ggs = p.Ggs;
    j->Ggd = p.Ggd;
    j->Gds = p.Gds;
    j->Gm = p.Gm;
    j->Gmr = p.Gmr;
    j->Ggsgd = p.Ggsgd;
    j->Ggsds = p.Ggsds;
    j->Ggdgs = p.Ggdgs;
    j->Ggdds = p.Ggdds;
    j->Cgs = p.Cgs;
    j->Cgd = p.Cgd;
}

void op_point_of(InstKnot *, JfetModel *m, JfetInstance *j) { store_small_signal(j, evaluate_at(j, m, device_dc_solution(), 10)); }

int JFETsOpPoint(ModelKnot *first)
{
    if (device_dc_solution())
        for_each_jfet(first, op_point_of);
    return 0;
}

// ---- DC loads -----------------------------------------------------------------------------------

// Limits the junction voltages that sit on an internal node (only those may
// be rewritten): mode 1 starts them at -1 V, mode 2 limits the Newton step
// with the junction and FET limiters.
int limit_branch_v(JfetInstance *j, const JfetModel *m, double *x, int mode)
{
    const double p = m->PFET ? -1.0 : 1.0;
    double Vgs = p * (voltage(x, j->nodeG) - voltage(x, j->nodeSi));
    double Vgd = p * (voltage(x, j->nodeG) - voltage(x, j->nodeDi));
    bool gs_changed = false, gd_changed = false;
    if (mode == 1) {
        if (j->source_series)
            Vgs = -1.0, gs_changed = true;
        if (j->drain_series)
            Vgd = -1.0, gd_changed = true;
    } else if (mode == 2) {
        const double nVt = m->N * j->Vt;
        if (j->source_series) {
            const int a = tran_pnjlim(&Vgs, j->lastVgs, nVt, j->tempData->Vcrit);
            const int b = tran_fetlim(&Vgs, j->lastVgs, j->tempData->VtoT);
            gs_changed = a || b;
        }
        if (j->drain_series) {
            const int a = tran_pnjlim(&Vgd, j->lastVgd, nVt, j->tempData->Vcrit);
            const int b = tran_fetlim(&Vgd, j->lastVgd, j->tempData->VtoT);
            gd_changed = a || b;
        }
    }
    j->lastVgs = Vgs;
    j->lastVgd = Vgd;
    if (gs_changed && j->nodeSi > 0)
        x[j->nodeSi] = voltage(x, j->nodeG) - p * Vgs;
    if (gd_changed && j->nodeDi > 0)
        x[j->nodeDi] = voltage(x, j->nodeG) - p * Vgd;
    return gs_changed || gd_changed ? 1 : 0;
}

void add_rhs(double *rhs, int node, double value)
{
    if (node > 0)
        rhs[node] += value;
}

// The currents of one evaluation into the right-hand side and current scale.
void load_currents(double *rhs, double *scale, const JfetInstance *j, const JfetPoint &p, double factor = 1.0)
{
    add_rhs(rhs, j->nodeDi, factor * (p.Igd - p.Ids));
    add_rhs(rhs, j->nodeG, -factor * (p.Igs + p.Igd));
    add_rhs(rhs, j->nodeSi, factor * (p.Ids + p.Igs));
    if (scale) {
        add_rhs(scale, j->nodeDi, std::fabs(p.Ids) + std::fabs(p.Igd));
        add_rhs(scale, j->nodeG, std::fabs(p.Igs) + std::fabs(p.Igd));
        add_rhs(scale, j->nodeSi, std::fabs(p.Ids) + std::fabs(p.Igs));
    }
}

void load_matrix_of(const JfetInstance *j, const JfetPoint &p)
{
    load_template(j->tmplGS, p.Ggs);
    load_template(j->tmplGD, p.Ggd);
    load_template(j->tmplDS, p.Gds);
    load_template(j->tmplGm, p.Gm);
    load_template(j->tmplGmr, p.Gmr);
    if (j->ionisation) {
        load_template(j->tmplGsGd, p.Ggsgd);
        load_template(j->tmplGsDs, p.Ggsds);
        load_template(j->tmplGdGs, p.Ggdgs);
        load_template(j->tmplGdDs, p.Ggdds);
    }
}

void load_series(const double *x, double *rhs, double *scale, const JfetInstance *j, bool matrix)
{
    if (j->drain_series) {
        add_dc_current(rhs, scale, j->nodeDi, j->nodeD, j->GdA * (voltage(x, j->nodeDi) - voltage(x, j->nodeD)));
        if (matrix)
            load_template(j->tmplRd, j->GdA);
    }
    if (j->source_series) {
        add_dc_current(rhs, scale, j->nodeSi, j->nodeS, j->GsA * (voltage(x, j->nodeSi) - voltage(x, j->nodeS)));
        if (matrix)
            load_template(j->tmplRs, j->GsA);
    }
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

// One Newton load of every JFET from a single evaluation (or its bypass):
// the channel and gate currents and, on a transient time step (tran given,
// time above 0), the currents of the integrated gate-drain and gate-source
// charges, then the series resistances.
void load_jfets(ModelKnot *first, double *x, double *rhs, double *scale, int load_matrix, int mode, Tran2Data *tran)
{
    const bool time_step = tran && tran->time > 0;
    const bool bypass_on = tran_bypass_allowed(tran);
    const int flags = (time_step ? 1 | kWantCharges : 1) | (load_matrix ? 2 : 0);
    int *marks = load_context()->nonlinear_marks;
    for_each_jfet(first, [&](InstKnot *, JfetModel *m, JfetInstance *j) {
        const bool limited = mode != 0 && limit_branch_v(j, m, x, mode);
        if (limited && gCircuit)
            ++gCircuit->LimitingCount;
        const double Vg = voltage(x, j->nodeG), Vgs = Vg - voltage(x, j->nodeSi), Vgd = Vg - voltage(x, j->nodeDi);
        JfetPoint p;
        if (bypass_on && !limited && j->HasLast && bypass(j, Vgs, Vgd, tran, &p)) {
            ++tran->bypassed;
        } else {
            p = evaluate_jfet(Vgs, Vgd, j, m, flags);
            if (time_step && tran->DeviceBypass == 1)
                j->Last = p, j->VgsBypass = Vgs, j->VgdBypass = Vgd, j->HasLast = true;
        }
        load_currents(rhs, scale, j, p);
        junction_mark_nonlinear(marks, j->nodeG, j->nodeDi);
        junction_mark_nonlinear(marks, j->nodeG, j->nodeSi);
        if (load_matrix)
            load_matrix_of(j, p);
        if (time_step) {
            store_small_signal(j, p);
            const struct {
                int slot;
                double Q, C;
                int node;
                const ElementTemplate &stamp;
            } charges[] = {{j->tranSlot, p.Qgd, p.Cgd, j->nodeDi, j->tmplGD},
                           {j->tranSlot + 1, p.Qgs, p.Cgs, j->nodeSi, j->tmplGS}};
            for (const auto &c : charges) {
                double geq = 0.0;
                add_dc_current(rhs, scale, j->nodeG, c.node, tran_integrate(tran, c.slot, c.Q, c.C, &geq));
                if (load_matrix)
                    load_template(c.stamp, geq);
            }
        } else {
            j->IdTerm = p.Ids - p.Igd;
            j->IgTerm = p.Igs + p.Igd;
            j->IsTerm = -p.Ids - p.Igs;
        }
        load_series(x, rhs, scale, j, load_matrix != 0);
    });
}

int DC_LoadJFETs(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        load_jfets(first, x, rhs, scale, load_matrix, load_context()->limiting_mode, nullptr);
        return 0;
    });
}

// ---- Transient ------------------------------------------------------------------------------

// Two charge states per instance: the gate-drain charge, then the gate-source.
int tran2_setup_jfets(ModelKnot *first, Tran2Data *tran)
{
    for_each_jfet(first, [&](InstKnot *, JfetModel *, JfetInstance *j) {
        j->tranSlot = tran->n_charge_states;
        tran->n_charge_states += 2;
        j->HasLast = false;
    });
    return 0;
}

// Each iteration limits the junction steps against the previous iteration,
// as the diode's transient load does.
int tran2_load_jfets(ModelKnot *first, Tran2Data *tran)
{
    load_jfets(first, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix, 2, tran);
    return 0;
}

TranDescriptor JFETTranDescriptor = {.state_count = 2, .SetUp = tran2_setup_jfets, .Load = tran2_load_jfets};

// The piecewise-linear start sees a JFET as its series resistances alone.
int PWL_LoadJFETs(ModelKnot *first)
{
    for_each_jfet(first, [](InstKnot *, JfetModel *, JfetInstance *j) {
        if (j->drain_series)
            load_template(j->tmplRd, j->GdA);
        if (j->source_series)
            load_template(j->tmplRs, j->GsA);
    });
    return 0;
}

int AC_LoadJFETs(ModelKnot *first)
{
    const double omega = device_omega();
    for_each_model<JfetModel>(first, [&](ModelKnot *knot, JfetModel *m) {
        if (m->RecalcSinceAC & kRecalcTemperature)
            JFETsOpPoint(knot);
        for_each_instance_of(knot, [&](InstKnot *instance) {
            JfetInstance *j = record_of<JfetInstance>(instance);
            load_template_complex(j->tmplGS, j->Ggs, omega * j->Cgs);
            load_template_complex(j->tmplGD, j->Ggd, omega * j->Cgd);
            load_template(j->tmplDS, j->Gds);
            load_template(j->tmplGm, j->Gm);
            load_template(j->tmplGmr, j->Gmr);
            if (j->ionisation) {
                load_template(j->tmplGsGd, j->Ggsgd);
                load_template(j->tmplGsDs, j->Ggsds);
                load_template(j->tmplGdGs, j->Ggdgs);
                load_template(j->tmplGdDs, j->Ggdds);
            }
            if (j->drain_series)
                load_template(j->tmplRd, j->GdA);
            if (j->source_series)
                load_template(j->tmplRs, j->GsA);
        });
        m->RecalcSinceAC = 0;
    });
    return 0;
}

// ---- Warnings and operating-point output --------------------------------------------------------

int StrangeJFET_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || !x)
        return 0;
    int stored = 0;
    for_each_jfet(first, [&](InstKnot *instance, JfetModel *m, JfetInstance *j) {
        if (!m->OperatingLimitsGiven || *next_slot < 0)
            return;
        const double p = m->PFET ? -1.0 : 1.0;
        const double Vgs = p * (voltage(x, j->nodeG) - voltage(x, j->nodeSi));
        const double Vgd = p * (voltage(x, j->nodeG) - voltage(x, j->nodeDi));
        const double Vds = Vgs - Vgd;
        const double Vdd = voltage(x, j->nodeDi) - voltage(x, j->nodeD);
        const double Vss = voltage(x, j->nodeSi) - voltage(x, j->nodeS);
        auto warn = [&](const char *format) { add_strange_warning(format, instance, slots, next_slot, &stored); };
        if (m->wVgfwd > 0.0 && (Vgs > m->wVgfwd || Vgd > m->wVgfwd))
            warn("JFET %s gate is forward biased");
        if (m->wBvgs > 0.0 && Vgs < -m->wBvgs)
            warn("JFET %s gate-source breakdown");
        if (m->wBvgd > 0.0 && Vgd < -m->wBvgd)
            warn("JFET %s gate-drain breakdown");
        if (m->wBvds > 0.0 && std::fabs(Vds) > m->wBvds)
            warn("JFET %s drain-source breakdown");
        if (m->wPmax > 0.0 || m->wIdsmax > 0.0) {
            const JfetPoint e = evaluate_at(j, m, x, 1);
            double P = std::fabs(e.Ids * Vds) + std::fabs(e.Igs * Vgs) + std::fabs(e.Igd * Vgd);
            if (j->drain_series)
                P += Vdd * Vdd * j->GdA;
            if (j->source_series)
                P += Vss * Vss * j->GsA;
            if (m->wIdsmax > 0.0 && std::fabs(e.Ids) > m->wIdsmax * j->Area)
                warn("JFET %s maximum drain-source current exceeded");
            if (m->wPmax > 0.0 && P > m->wPmax * j->Area)
                warn("JFET %s maximum power dissipation exceeded");
        }
    });
    return stored;
}

const char *const JfetDcopNames[] = {"Id", "Ig", "Is", "Power", "Gm", "Gds", "Cgs", "Cgd", "Vgs", "Vds"};

void dcopLoadJfet(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *out)
{
    if (!knot || !instance || level < 1 || level > 4)
        return;
    JfetModel *m = model_of(instance);
    JfetInstance *j = record_of<JfetInstance>(instance);
    if (!m || !j)
        return;
    const JfetPoint p = evaluate_at(j, m, x, 11);
    const double Vds_internal = voltage(x, j->nodeDi) - voltage(x, j->nodeSi);
    const bool inverse = m->PFET ? Vds_internal > 0.0 : Vds_internal < 0.0;
    const double Id = p.Ids - p.Igd, Ig = p.Igs + p.Igd;
    const double Vgs = voltage(x, j->nodeG) - voltage(x, j->nodeS), Vds = voltage(x, j->nodeD) - voltage(x, j->nodeS);
    out[0] = Id;
    out[1] = Ig;
    out[2] = -p.Ids - p.Igs;
    if (level < 2)
        return;
    out[3] = Id * Vds + Ig * Vgs;
    out[4] = inverse ? p.Gmr : p.Gm;
    out[5] = p.Gds;
    if (level < 3)
        return;
    out[6] = p.Cgs;
    out[7] = p.Cgd;
    if (level < 4)
        return;
    out[8] = Vgs;
    out[9] = Vds;
}

DcopDevDescriptor JfetDcopDevDescriptor = {{10, 8, 6, 3}, JfetDcopNames, dcopLoadJfet};

void JFET_FreqMap(InstKnot *instance, FreqPlan *plan)
{
    const JfetInstance *j = record_of<JfetInstance>(instance);
    if (!j)
        return;
    const int nodes[5] = {j->nodeD, j->nodeDi, j->nodeG, j->nodeS, j->nodeSi};
    ffpMapNonConv(nodes, 5, plan);
}

RFS JFET_RFS = {JFET_FreqMap};

// ---- Noise ---------------------------------------------------------------------------------------

int JFET_LinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    const double f = device_omega() / kTwoPi;
    for_each_jfet(first, [&](InstKnot *instance, JfetModel *m, JfetInstance *j) {
        if (!j->NoiseOn)
            return;
        const double Tn = noise_temperature(j);
        double S = kEightThirdsBoltzmann * Tn * (j->Gm + j->Gmr);
        if (m->Kf > 0.0) {
            const double fe = std::fabs(f) < kNoiseFrequencyFloor ? kNoiseFrequencyFloor : f;
            const double Ids = evaluate_at(j, m, x, 3).Ids;
            S += m->Kf * std::pow(std::fabs(Ids), m->Af) / (m->Ffe == 1.0 ? fe : std::pow(fe, m->Ffe));
        }
        JunctionNoiseSource sources[3] = {{"ids", S, j->nodeDi, j->nodeSi}};
        int n = 1;
        if (j->drain_series)
            sources[n++] = {"Rd", kJunctionFourBoltzmann * Tn * j->GdA, j->nodeD, j->nodeDi};
        if (j->source_series)
            sources[n++] = {"Rs", kJunctionFourBoltzmann * Tn * j->GsA, j->nodeS, j->nodeSi};
        add_junction_noise(transfer, correlation, count, instance_path(instance), "JFET", sources, n);
    });
    return 0;
}

// Under the pump the channel's thermal noise follows |Gm + Gmr| over the
// period and correlates the sidebands through its harmonics. Flicker noise
// takes the mean channel current and the frequency of each sideband; the
// series resistances are stationary.
int JFET_SpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_jfet(first, [&](InstKnot *instance, JfetModel *m, JfetInstance *j) {
        if (!j->NoiseOn)
            return;
        SS_Modulation channel;
        double Ids = 0.0;
        int evaluated;
        {
            SpectralSamples samples(j->SpectralMode);
            evaluated = samples.count();
            for (int k = 0; k < evaluated; ++k) {
                const double vg = samples.at(j->nodeG, k);
                const JfetPoint p =
                    evaluate_jfet(vg - samples.at(j->nodeSi, k), vg - samples.at(j->nodeDi, k), j, m, 3);
                channel[k] = std::fabs(p.Gm + p.Gmr);
                Ids += p.Ids / evaluated;
            }
        }
        channel.transform(evaluated);
        const double Tn = noise_temperature(j);
        const double Fk = m->Kf > 0.0 ? m->Kf * std::pow(std::fabs(Ids), m->Af) : 0.0;
        auto flicker = [&](int s) {
            const double f = sideband_hertz(s);
            return f == 0.0 ? 0.0 : Fk / (m->Ffe == 1.0 ? f : std::pow(f, m->Ffe));
        };
        auto thermal = [&](double g) { return [g, Tn](int) { return kJunctionFourBoltzmann * Tn * g; }; };
        const int full = j->SpectralMode ? 1 : 0;
        add_noise_correlation(correlation, count, instance_path(instance), "JFET", [&](int i, int k) {
            const double channel_density = kEightThirdsBoltzmann * Tn;
            std::complex<double> c = channel.pair(adjoint, i, k, j->nodeDi, j->nodeSi, channel_density, full);
            if (Fk > 0.0)
                c += sideband_diagonal(adjoint, i, k, j->nodeDi, j->nodeSi, flicker);
            if (j->drain_series)
                c += sideband_diagonal(adjoint, i, k, j->nodeD, j->nodeDi, thermal(j->GdA));
            if (j->source_series)
                c += sideband_diagonal(adjoint, i, k, j->nodeS, j->nodeSi, thermal(j->GsA));
            return c;
        });
    });
    return 0;
}

// The JFET's share of an oscillator's FM noise: the channel's thermal noise
// follows |gm(t)| over the period, so its harmonics meet the sensitivity's;
// flicker noise at the offset acts through the DC sensitivity; Rd and Rs are
// white.
int JFET_FM_Noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_jfet(first, [&](InstKnot *instance, JfetModel *m, JfetInstance *j) {
        if (!j->NoiseOn)
            return;
        std::vector<double> channel;
        double Ids = 0.0;
        {
            SpectralSamples samples(j->SpectralMode);
            const int n = samples.count();
            channel.resize((size_t)n);
            for (int k = 0; k < n; ++k) {
                const double vg = samples.at(j->nodeG, k);
                const JfetPoint p =
                    evaluate_jfet(vg - samples.at(j->nodeSi, k), vg - samples.at(j->nodeDi, k), j, m, 3);
                channel[(size_t)k] = std::fabs(p.Gm + p.Gmr);
                Ids += p.Ids / n;
            }
        }
        const std::vector<std::complex<double>> spectrum = fm_harmonics(channel, 2 * L - 1);
        const double Tn = noise_temperature(j);
        const double flicker = offset != 0.0 && m->Kf > 0.0
                                   ? m->Kf * std::pow(std::fabs(Ids), m->Af) / std::pow(std::fabs(offset), m->Ffe)
                                   : 0.0;
        JunctionNoiseSource resistors[2];
        int present = 0;
        if (j->drain_series)
            resistors[present++] = {"Rd", kJunctionFourBoltzmann * Tn * j->GdA, j->nodeD, j->nodeDi};
        if (j->source_series)
            resistors[present++] = {"Rs", kJunctionFourBoltzmann * Tn * j->GsA, j->nodeS, j->nodeSi};
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), "JFET", present + 1,
            [&](int s) { return s == 0 ? "id" : resistors[s - 1].name; },
            [&](int, int, int s) -> std::complex<double> {
                if (s > 0) {
                    const JunctionNoiseSource &w = resistors[s - 1];
                    return FM_Res(sensitivity, w.p, w.n, w.density);
                }
                const double d0 = (j->nodeDi > 0 ? sensitivity[j->nodeDi][0].Re : 0.0) -
                                  (j->nodeSi > 0 ? sensitivity[j->nodeSi][0].Re : 0.0);
                return FM_Chan(sensitivity, j->nodeDi, j->nodeSi, spectrum.data(), kEightThirdsBoltzmann * Tn) +
                       flicker * d0 * d0;
            });
        *total += sum.re;
    });
    return 0;
}

// ---- Sensitivities -------------------------------------------------------------------------------

constexpr int kLoadDrain = 2, kLoadSource = 4, kLoadDevice = 8;

// Adds c times the currents (DC) or small-signal currents (AC) of the instances.
void load_sensitivities(const std::vector<InstKnot *> &instances, double c, const netdev::SensitivityTarget &target,
                        int kinds)
{
    using Cx = std::complex<double>;
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        JfetModel *m = model_of(instance);
        JfetInstance *j = record_of<JfetInstance>(instance);
        if (kinds & kLoadDevice) {
            Cx igs, igd, ids;
            if (target.dc) {
                const JfetPoint p = evaluate_at(j, m, target.dc_x, 1);
                igs = p.Igs, igd = p.Igd, ids = p.Ids;
            } else {
                const Cx vgs = target.value(j->nodeG) - target.value(j->nodeSi);
                const Cx vgd = target.value(j->nodeG) - target.value(j->nodeDi);
                const Cx vds = vgs - vgd;
                igs = Cx(j->Ggs, omega * j->Cgs) * vgs + j->Ggsgd * vgd + j->Ggsds * vds;
                igd = Cx(j->Ggd, omega * j->Cgd) * vgd + j->Ggdgs * vgs + j->Ggdds * vds;
                ids = j->Gds * vds + j->Gm * vgs - j->Gmr * vgd;
            }
            target.add(j->nodeDi, c * (igd - ids));
            target.add(j->nodeG, -c * (igs + igd));
            target.add(j->nodeSi, c * (ids + igs));
        }
        if ((kinds & kLoadSource) && j->source_series) {
            const Cx i = c * j->GsA * (target.value(j->nodeSi) - target.value(j->nodeS));
            target.add(j->nodeSi, -i);
            target.add(j->nodeS, i);
        }
        if ((kinds & kLoadDrain) && j->drain_series) {
            const Cx i = c * j->GdA * (target.value(j->nodeDi) - target.value(j->nodeD));
            target.add(j->nodeDi, -i);
            target.add(j->nodeD, i);
        }
    }
}

void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned bits, bool op_point)
{
    JfetModel *m = model_of(knot);
    if (bits) {
        m->RecalcPending |= bits;
        initialize_model(knot, m->RecalcPending);
    }
    if (op_point)
        for (InstKnot *instance : instances)
            op_point_of(instance, m, record_of<JfetInstance>(instance));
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

// The shift of the small-signal stamps along the operating-point derivative.
int JFET_dI_dOpPoint(InstKnot *instance, int)
{
    using Cx = std::complex<double>;
    CircuitData *c = gCircuit;
    JfetModel *m = model_of(instance);
    JfetInstance *j = record_of<JfetInstance>(instance);
    ComplexPair *result = device_ac_rhs();
    if (!c || !m || !j || !c->SensitivityVector || !c->AC_Solution || !result)
        return 0;
    const double *s = c->SensitivityVector, *x = device_dc_solution();
    const double dVgs = voltage(s, j->nodeG) - voltage(s, j->nodeSi);
    const double dVgd = voltage(s, j->nodeG) - voltage(s, j->nodeDi);
    const double Vgs = voltage(x, j->nodeG) - voltage(x, j->nodeSi);
    const double Vgd = voltage(x, j->nodeG) - voltage(x, j->nodeDi);
    JfetPoint d; // the changes of the eleven small-signal values
    // Central differences of the stamp (see the diode: the one-sided
    // difference's error is magnified where the two sensitivity terms cancel).
    auto accumulate = [&](double Vgs_at, double Vgd_at, double dgs, double dgd, double e, double along) {
        const JfetPoint q = evaluate_jfet(Vgs_at + dgs, Vgd_at + dgd, j, m, 10);
        const JfetPoint r = evaluate_jfet(Vgs_at - dgs, Vgd_at - dgd, j, m, 10);
        const double k = along / (2 * e);
        d.Ggs += (q.Ggs - r.Ggs) * k;
        d.Ggd += (q.Ggd - r.Ggd) * k;
        d.Gds += (q.Gds - r.Gds) * k;
        d.Gm += (q.Gm - r.Gm) * k;
        d.Gmr += (q.Gmr - r.Gmr) * k;
        d.Ggsgd += (q.Ggsgd - r.Ggsgd) * k;
        d.Ggsds += (q.Ggsds - r.Ggsds) * k;
        d.Ggdgs += (q.Ggdgs - r.Ggdgs) * k;
        d.Ggdds += (q.Ggdds - r.Ggdds) * k;
        d.Cgs += (q.Cgs - r.Cgs) * k;
        d.Cgd += (q.Cgd - r.Cgd) * k;
    };
    auto step_of = [&](double V) {
        double e = V * kSensitivityStep;
        return std::fabs(e) < c->V_AbsTol ? c->V_AbsTol : e;
    };
    if (dVgs != 0.0) {
        const double e = step_of(Vgs);
        accumulate(Vgs, Vgd, e, 0.0, e, dVgs);
    }
    if (dVgd != 0.0) {
        const double e = step_of(Vgd);
        accumulate(Vgs, Vgd, 0.0, e, e, dVgd);
    }
    const double omega = device_omega();
    const Cx vgs = entry(c->AC_Solution, j->nodeG) - entry(c->AC_Solution, j->nodeSi);
    const Cx vgd = entry(c->AC_Solution, j->nodeG) - entry(c->AC_Solution, j->nodeDi);
    const Cx vds = vgs - vgd;
    const Cx igs = Cx(d.Ggs, omega * d.Cgs) * vgs + d.Ggsgd * vgd + d.Ggsds * vds;
    const Cx igd = Cx(d.Ggd, omega * d.Cgd) * vgd + d.Ggdgs * vgs + d.Ggdds * vds;
    const Cx ids = d.Gds * vds + d.Gm * vgs - d.Gmr * vgd;
    auto add = [&](int node, Cx value) {
        if (node > 0) {
            result[node].re += value.real();
            result[node].im += value.imag();
        }
    };
    add(j->nodeDi, igd - ids);
    add(j->nodeSi, igs + ids);
    add(j->nodeG, -(igs + igd));
    return 0;
}

// Harmonic balance: the JFET evaluated at every time sample of its gate,
// internal drain and internal source voltages (or once at their DC values
// with the spectral mode off); each junction's current and charge, the
// channel current and the transconductances (whose currents are already in
// the channel's) into the block loads, the series resistances as linear
// conductances.
int SpectralLoadJFETs(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    const int flags = !load_jacobian ? 1 | 4 : (gCircuit->SmallSignalMode ? 2 | kWantCharges : 3 | kWantCharges);
    int status = 0;
    for_each_jfet(first, [&](InstKnot *, JfetModel *m, JfetInstance *j) {
        if (status)
            return;
        SpectralSamples samples(j->SpectralMode);
        double *W[16];
        for (int i = 0; i < 16; ++i)
            W[i] = spectral_work(i);
        for (int k = samples.count() - 1; k >= 0; --k) {
            const double vg = samples.at(j->nodeG, k);
            const JfetPoint p =
                evaluate_jfet(vg - samples.at(j->nodeSi, k), vg - samples.at(j->nodeDi, k), j, m, flags);
            const double values[16] = {p.Ids,   p.Igs,   p.Igd,   p.Ggs,   p.Ggd, p.Gds, p.Gm,  p.Gmr,
                                       p.Ggsgd, p.Ggsds, p.Ggdgs, p.Ggdds, p.Qgs, p.Qgd, p.Cgs, p.Cgd};
            for (int i = 0; i < 16; ++i)
                W[i][k] = values[i];
        }
        const int G = j->nodeG, D = j->nodeDi, S = j->nodeSi, J = load_jacobian, F = full_bandwidth;
        // Envelope noise: the channel's thermal noise (8/3) k T |gm + gmr|
        // over the period, its flicker noise, the series resistances'.
        const bool noise = j->NoiseOn && envelope_noise_draw();
        if (noise) {
            double *g = spectral_work(16);
            for (int k = 0; k < samples.count(); ++k)
                g[k] = W[6][k] + W[7][k];
            env_waveform_noise(g, kEightThirdsBoltzmann * noise_temperature(j), samples.count(), samples.fft_size(),
                               D, S);
            if (m->Kf > 0.0)
                EnvFlickerBurst(D, S, m->Kf * std::pow(AbsAvg(W[0]), m->Af), m->Ffe, 0.0, 0.0);
        }
        int result = spbNonlinearResistor(&j->tmplGS, G, S, G, S, W[1], W[3], J, F);
        result |= spbNonlinearCapacitor(&j->tmplGS, G, S, G, S, W[12], W[14], J, F);
        result |= spbNonlinearResistor(&j->tmplGD, G, D, G, D, W[2], W[4], J, F);
        result |= spbNonlinearCapacitor(&j->tmplGD, G, D, G, D, W[13], W[15], J, F);
        result |= spbNonlinearResistor(&j->tmplDS, D, S, D, S, W[0], W[5], J, F);
        result |= spbNonlinearResistor(&j->tmplGm, D, S, G, S, nullptr, W[6], J, F);
        result |= spbNonlinearResistor(&j->tmplGmr, S, D, G, D, nullptr, W[7], J, F);
        if (j->ionisation) {
            result |= spbNonlinearResistor(&j->tmplGsGd, G, S, G, D, nullptr, W[8], J, F);
            result |= spbNonlinearResistor(&j->tmplGsDs, G, S, D, S, nullptr, W[9], J, F);
            result |= spbNonlinearResistor(&j->tmplGdGs, G, D, G, S, nullptr, W[10], J, F);
            result |= spbNonlinearResistor(&j->tmplGdDs, G, D, D, S, nullptr, W[11], J, F);
        }
        if (j->drain_series) {
            spbResistor(j->GdA, &j->tmplRd, j->nodeD, D, J);
            if (noise)
                spbLoadRHS_Noise(kJunctionFourBoltzmann * noise_temperature(j) * j->GdA, j->nodeD, D);
        }
        if (j->source_series) {
            spbResistor(j->GsA, &j->tmplRs, j->nodeS, S, J);
            if (noise)
                spbLoadRHS_Noise(kJunctionFourBoltzmann * noise_temperature(j) * j->GsA, j->nodeS, S);
        }
        status = result;
    });
    return status;
}

int SSSpectralLoadJFETs(ModelKnot *first) { return SpectralLoadJFETs(first, 1, 1); }

// The nonlinear branches couple every harmonic to every other; the series
// resistances stay linear.
int SpectralSetUpJFETs(ModelKnot *first)
{
    int status = 0;
    for_each_jfet(first, [&](InstKnot *, JfetModel *, JfetInstance *j) {
        if (!j->SpectralMode)
            return;
        for (ElementTemplate *t : {&j->tmplGS, &j->tmplGD, &j->tmplDS, &j->tmplGm, &j->tmplGmr})
            if (status < 4)
                status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
        if (j->ionisation)
            for (ElementTemplate *t : {&j->tmplGsGd, &j->tmplGsDs, &j->tmplGdGs, &j->tmplGdDs})
                if (status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
    });
    return status >= 4 ? status : 0;
}

CktDevDescriptor JFET_CktDevDescriptor = {
    .PreSetUp = PreSetUpJFETS,
    .Initialize = InitializeJFETs,
    .SpectralSetUp = SpectralSetUpJFETs,
    .OpPoint = JFETsOpPoint,
    .DC_Load = DC_LoadJFETs,
    .PWL_Load = PWL_LoadJFETs,
    .AC_Load = AC_LoadJFETs,
    .SpectralLoad = SpectralLoadJFETs,
    .SSSpectralLoad = SSSpectralLoadJFETs,
    .StrangeDC_Behavior = StrangeJFET_DC_Behavior,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, jfet_step,
                                               load_sensitivities, rederive>,
    .dI_dOpPoint = JFET_dI_dOpPoint,
    .LinearNoise = JFET_LinearNoise,
    .SpectralNoise = JFET_SpectralNoise,
    .FM_Noise = JFET_FM_Noise,
    .TransientTable = &JFETTranDescriptor,
    .FreqPlanTable = &JFET_RFS,
    .OpPointTable = &JfetDcopDevDescriptor,
};

} // namespace jfet
