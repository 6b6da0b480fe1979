// The analysis loads of the bipolar kinds: DC with junction-voltage limiting,
// the Newton-step limiter, the piecewise-linear start, the small-signal load,
// the transient load with excess phase, the operating-limit warnings and the
// operating-point report. The physics comes from EvaluateBJT alone.
#include <cmath>
#include <complex>

#include "admin/load_context.h"
#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "output/output.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace devices::bjt {

namespace {

// The series resistances, linear at every bias: the collector and emitter
// resistances and, unless it is crowded, the base resistance.
void load_series_resistances(Instance *b, const Result &r, const double *x, double *rhs, double *scale,
                             bool load_matrix)
{
    if (b->hasRc) {
        add_dc_current(rhs, scale, b->nodeCi, b->nodeC, b->gRc * (x[b->nodeCi] - x[b->nodeC]));
        if (load_matrix)
            load_template(b->tmplRc, b->gRc);
    }
    if (b->hasRb) {
        add_dc_current(rhs, scale, b->nodeB, b->nodeBi, r.Ibx);
        if (load_matrix) {
            load_template(b->tmplRb, r.Gb);
            if (b->hasCrowding) {
                load_template(b->tmplRbBE, r.dIbx_dVbe);
                load_template(b->tmplRbBC, r.dIbx_dVbc);
            }
        }
    }
    if (b->hasRe) {
        add_dc_current(rhs, scale, b->nodeEi, b->nodeE, b->gRe * (x[b->nodeEi] - x[b->nodeE]));
        if (load_matrix)
            load_template(b->tmplRe, b->gRe);
    }
}

int pwl_load(ModelKnot *first, int pass)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        double Vtc = gCircuit ? gCircuit->KT_q : 0.025;
        int changes = 0;
        for_each_bjt(first, [&](InstKnot *, Instance *b, Model *m) {
            double s = m->pnp() ? -1 : 1;
            if (pass == 2 || !b->RegionGiven) {
                double Vbe = s * (x[b->nodeBi] - x[b->nodeEi]), Vbc = s * (x[b->nodeBi] - x[b->nodeCi]);
                changes += update_junction_region(&b->Region, 1, Vbe, m->Nf * Vtc);
                changes += update_junction_region(&b->Region, 2, Vbc, m->Nr * Vtc);
            }
            const TempData *t = b->tempData;
            b->gm = b->Gbe = b->dIce_dVbc = b->dIbe_dVbc = 0;
            switch (b->Region & 3) {
            case 1: {
                double D = b->Area * t->LinSlopeF, w = s * D * 25 * m->Nf * Vtc;
                b->gm = D;
                b->Gbe = D * t->InvBfT;
                rhs[b->nodeCi] += w;
                rhs[b->nodeBi] += w * t->InvBfT;
                rhs[b->nodeEi] -= w * (1 + t->InvBfT);
                break;
            }
            case 2: {
                // The emitter takes the line's constant current back, so the
                // three terminal currents sum to zero.
                double D = b->Area * t->LinSlopeR, w = s * D * 25 * m->Nr * Vtc;
                b->dIbe_dVbc = D * t->InvBrT;
                b->dIce_dVbc = -D * (1 + t->InvBrT);
                rhs[b->nodeCi] -= w + w * t->InvBrT;
                rhs[b->nodeBi] += w * t->InvBrT;
                rhs[b->nodeEi] += w;
                break;
            }
            case 3: {
                double D = b->Area * t->LinSlopeF, wc = s * D * 25 * m->Nr * Vtc, we = s * D * 25 * m->Nf * Vtc;
                b->Gbe = D;
                b->dIbe_dVbc = D;
                b->dIce_dVbc = -D;
                rhs[b->nodeCi] -= wc;
                rhs[b->nodeBi] += wc + we;
                rhs[b->nodeEi] -= we;
                break;
            }
            default: break;
            }
            rhs[0] = 0;
            load_template(b->tmplCEc, b->dIce_dVbc);
            load_template(b->tmplBE, b->Gbe);
            load_template(b->tmplGm, b->gm);
            load_template(b->tmplBEc, b->dIbe_dVbc);
            Result linear{};
            linear.Gb = b->hasRb ? b->GbFixed : 0;
            linear.Ibx = linear.Gb * (x[b->nodeB] - x[b->nodeBi]);
            Instance plain = *b;
            plain.hasCrowding = false;
            load_series_resistances(&plain, linear, x, rhs, scale, true);
        });
        return changes;
    });
}

} // namespace

std::complex<double> excess_phase_factor(const Model *m, double w)
{
    if (!m->has(kPtfGiven) || m->Tf == 0 || m->Ptf == 0)
        return 1.0;
    double a = 1 / (m->Tf * m->Ptf * 0.017453292519942955);
    return 3 * a * a / std::complex<double>(3 * a * a - w * w, 3 * a * w);
}

int limit_branch_v(Instance *b, const Model *m, double *x, int mode)
{
    const TempData *t = b->tempData;
    const BipolarJunctions j = {b->nodeBi, b->nodeEi, b->nodeCi, m->pnp() ? -1.0 : 1.0, b->hasRe, b->hasRc,
                                b->VcritBE, b->VcritBC, mode == 2 ? 1 / t->ExpF : 0, mode == 2 ? 1 / t->ExpR : 0};
    return limit_bipolar_junctions(j, x, &b->lastVbe, &b->lastVbc, mode);
}

// Device bypass: when every branch voltage and the currents predicted from
// the stored derivatives moved within the tolerances since the last
// evaluation, that evaluation is reused with its currents and charges carried
// to first order. The derivatives are those the loads stamp, all in circuit
// polarity, so the same first-order terms serve both polarities.
bool bypass(const Instance *b, const Bias &v, const Tran2Data *tran, Result *out)
{
    const double vr = tran->v_reltol, va = tran->v_abstol, ir = tran->i_reltol, ia = tran->i_abstol;
    const Bias &u = b->BiasBypass;
    const double dVbb = v.Vbb - u.Vbb, dVbe = v.Vbe - u.Vbe, dVbc = v.Vbc - u.Vbc, dVsub = v.Vsub - u.Vsub;
    if (!bypass_within(dVbe, v.Vbe, u.Vbe, vr, va) || !bypass_within(dVbc, v.Vbc, u.Vbc, vr, va) ||
        !bypass_within(dVbb, v.Vbb, u.Vbb, vr, va) || !bypass_within(dVsub, v.Vsub, u.Vsub, vr, va))
        return false;
    const Result &p = b->Last;
    const double dIc = p.gm * dVbe + p.dIc_dVbc * dVbc;
    const double dIb = p.Gbe * dVbe + p.dIb_dVbc * dVbc;
    const double dIbx = p.Gb * dVbb + p.dIbx_dVbe * dVbe + p.dIbx_dVbc * dVbc;
    const double dIsub = p.gsub * dVsub;
    if (!bypass_within(dIc, p.Ic + dIc, p.Ic, ir, ia) || !bypass_within(dIb, p.Ib + dIb, p.Ib, ir, ia) ||
        !bypass_within(dIbx, p.Ibx + dIbx, p.Ibx, ir, ia) || !bypass_within(dIsub, p.Isub + dIsub, p.Isub, ir, ia))
        return false;
    *out = p;
    out->Ic += dIc, out->Ib += dIb, out->Ibx += dIbx, out->Isub += dIsub;
    out->Qbe += p.Cbe * dVbe + p.dQbe_dVbc * dVbc;
    out->Qbc += p.Cbc * dVbc;
    out->Qbx += p.Cbcx * (dVbb + dVbc);
    out->Qcs += p.Ccs * dVsub;
    return true;
}

int load_bjts(ModelKnot *first, double *x, double *rhs, double *scale, int load_matrix, int limiting, Tran2Data *tran)
{
    int status = 0;
    const bool time_step = tran && tran->time > 0;
    const bool bypass_on = tran_bypass_allowed(tran);
    int mode = (load_matrix ? 1 | kEvalDerivatives : 1) | (time_step ? kEvalCharges | kEvalCapacitances : 0);
    int *marks = load_context()->nonlinear_marks;
    for_each_bjt(first, [&](InstKnot *knot, Instance *b, Model *m) {
        const bool limited = limiting != 0 && (b->hasRc || b->hasRe) && limit_branch_v(b, m, x, limiting);
        if (limited && gCircuit)
            ++gCircuit->LimitingCount;
        const Bias v = bias_at(b, m, x);
        Result r;
        if (bypass_on && !limited && b->HasLast && bypass(b, v, tran, &r)) {
            ++tran->bypassed;
        } else {
            r = EvaluateBJT(v, b, m, mode);
            if (time_step && tran->DeviceBypass == 1)
                b->Last = r, b->BiasBypass = v, b->HasLast = true;
        }
        double gbe = r.Gbe, Ic = r.Ic, gm = r.gm, dIc_dVbc = r.dIc_dVbc, gsub = r.gsub;
        double Ib = r.Ib, Isub = r.Isub;
        if (time_step) {
            store_small_signal(b, r);
            b->GbTran = r.Gb;
            double g = 0;
            Ib += tran_integrate(tran, b->tranSlot, r.Qbe, r.Cbe, &g);
            gbe += g;
            Isub += tran_integrate(tran, b->tranSlot + 1, r.Qcs, r.Ccs, &g);
            gsub += g;
            if (!excess_phase_current(knot, b, m, load_matrix != 0, &Ic, &dIc_dVbc, &gm))
                status = 5;
        } else {
            b->Ib = r.Ib;
            b->Ic = r.Ic;
            b->Ie = -(r.Ic + r.Ib);
        }
        add_dc_current(rhs, scale, b->nodeCi, b->nodeEi, Ic);
        add_dc_current(rhs, scale, b->nodeBi, b->nodeEi, Ib);
        add_dc_current(rhs, scale, substrate_from(b, m), b->nodeS, Isub);
        rhs[0] = scale[0] = 0;
        junction_mark_nonlinear(marks, b->nodeBi, b->nodeEi);
        junction_mark_nonlinear(marks, b->nodeCi, b->nodeS);
        if (load_matrix) {
            load_template(b->tmplCEc, dIc_dVbc);
            load_template(b->tmplBE, gbe);
            load_template(b->tmplGm, gm);
            load_template(b->tmplBEc, r.dIb_dVbc);
            load_template(b->tmplSub, gsub);
        }
        if (time_step) {
            // The base-collector charges, the internal one and (with a split
            // junction) the part outside the base resistance, and the
            // base-emitter charge's dependence on Vbc.
            double g = 0;
            add_dc_current(rhs, scale, b->nodeBi, b->nodeCi, tran_integrate(tran, b->tranSlot + 2, r.Qbc, r.Cbc, &g));
            if (load_matrix)
                load_template(b->tmplBCac, g);
            if (b->hasSplit) {
                add_dc_current(rhs, scale, b->nodeB, b->nodeCi,
                               tran_integrate(tran, b->tranSlot + 3, r.Qbx, r.Cbcx, &g));
                if (load_matrix)
                    load_template(b->tmplBCx, g);
            }
            if (load_matrix)
                load_template(b->tmplBEc, tran->coef[1] * r.dQbe_dVbc);
            rhs[0] = scale[0] = 0;
        }
        load_series_resistances(b, r, x, rhs, scale, load_matrix != 0);
        rhs[0] = scale[0] = 0;
    });
    return status;
}

int DC_LoadBJTs(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        load_bjts(first, x, rhs, scale, load_matrix, load_context()->limiting_mode, nullptr);
        return 0;
    });
}

int BJT_DC_Limiting(ModelKnot *first)
{
    double *x = device_dc_solution(), *dx = load_context()->newton_update;
    if (!x || !dx)
        return 0;
    int limited = 0;
    for_each_bjt(first, [&](InstKnot *, Instance *b, Model *m) {
        double p = m->pnp() ? -1 : 1;
        const TempData *t = b->tempData;
        auto junction = [&](int other, double N, double F) {
            double v = p * (x[b->nodeBi] - x[other]), dv = p * (dx[b->nodeBi] - dx[other]), d;
            if (!limited_step(v, dv, 10 * N * b->Vt, F, &d))
                return;
            write_junction_update(dx, b->nodeBi, other, p * d);
            dx[0] = 0;
            ++limited;
        };
        junction(b->nodeEi, m->Nf, t->FloorF);
        junction(b->nodeCi, m->Nr, t->FloorR);
    });
    return limited;
}

// The piecewise-linear start has no pass argument in this system's slot: it
// keeps the regions the netlist gave, as the first pass does.
int PWL_LoadBJTs(ModelKnot *first)
{
    pwl_load(first, 1);
    return 0;
}

int AC_LoadBJTs(ModelKnot *first)
{
    double w = device_omega();
    for (ModelKnot *knot = first; knot; knot = knot->next) {
        Model *m = knot->model_data ? model_of(knot) : nullptr;
        if (!m)
            continue;
        std::complex<double> X = excess_phase_factor(m, w);
        if (m->RecalcSinceAC & kRecalcSmallSignal) {
            ModelKnot single = *knot;
            single.next = nullptr;
            BJTsOpPoint(&single);
        }
        ModelKnot single = *knot;
        single.next = nullptr;
        for_each_bjt(&single, [&](InstKnot *, Instance *b, Model *) {
            std::complex<double> gm = b->gm * X, gmr = b->dIce_dVbc * X;
            load_template_complex(b->tmplCEc, gmr.real(), gmr.imag());
            load_template_complex(b->tmplGm, gm.real(), gm.imag());
            load_template_complex(b->tmplBE, b->Gbe, w * b->Cbe);
            load_template_complex(b->tmplBEc, b->dIbe_dVbc, w * b->dQbe_dVbc);
            load_template_complex(b->tmplSub, b->gsub, w * b->Ccs);
            load_template_complex(b->tmplBCac, 0, w * b->Cbc);
            if (b->hasSplit)
                load_template_complex(b->tmplBCx, 0, w * b->Cbcx);
            if (b->hasRc)
                load_template(b->tmplRc, b->gRc);
            if (b->hasRb)
                load_template(b->tmplRb, b->Gb);
            if (b->hasRe)
                load_template(b->tmplRe, b->gRe);
        });
        m->RecalcSinceAC = 0;
    }
    return 0;
}

int StrangeBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    int stored = 0;
    if (!x)
        return 0;
    for_each_bjt(first, [&](InstKnot *instance, Instance *b, Model *m) {
        if (!m->has(kOperatingLimitsGiven))
            return;
        auto warn = [&](const char *format) { add_strange_warning(format, instance, slots, next_slot, &stored); };
        Bias v = bias_at(b, m, x);
        Result r = EvaluateBJT(v, b, m, 1);
        double p = m->pnp() ? -1 : 1;
        double Vbe = p * v.Vbe, Vbc = p * v.Vbc, Vsub = p * v.Vsub;
        double Vce = p * (x[b->nodeC] - x[b->nodeE]), Vbb = p * v.Vbb;
        double Vcc = p * (x[b->nodeC] - x[b->nodeCi]), Vee = p * (x[b->nodeE] - x[b->nodeEi]);
        double A = b->Area;
        if (m->wVsubfwd > 0 && Vsub < -m->wVsubfwd)
            warn("BJT %s substrate junction is forward biased");
        if (m->wBvsub > 0 && Vsub > m->wBvsub)
            warn("BJT %s substrate junction is in reverse breakdown");
        if (m->wBvbe > 0 && Vbe < -m->wBvbe)
            warn("BJT %s base-emitter is in reverse breakdown");
        if (m->wBvbc > 0 && Vbc < -m->wBvbc)
            warn("BJT %s base-collector is in reverse breakdown");
        if (m->wVbcfwd > 0 && Vbc > m->wVbcfwd)
            warn("BJT %s base-collector is forward biased");
        if (m->wIbmax > 0 && std::fabs(r.Ib) > m->wIbmax * A)
            warn("BJT %s maximum base current exceeded");
        if (m->wIcmax > 0 && std::fabs(r.Ic) > m->wIcmax * A)
            warn("BJT %s maximum collector current exceeded");
        double P = std::fabs(r.Ic * Vce) + std::fabs(r.Ib * Vbe) + std::fabs(r.Isub * Vsub);
        if (b->hasRe)
            P += Vee * Vee * b->gRe;
        if (b->hasRc)
            P += Vcc * Vcc * b->gRc;
        if (b->hasRb)
            P += Vbb * Vbb * r.Gb;
        if (m->wPmax > 0 && P > m->wPmax * A)
            warn("BJT %s maximum power dissipation exceeded");
    });
    return stored;
}

namespace {

const char *const BjtDcopNames[] = {"Ic",  "Ib",  "Ie",  "Is",  "Power", "BetaDc", "Gm",
                                    "Rpi", "Rmu", "Rx",  "Ro",  "Cpi",   "Cmu",    "Cbx",
                                    "Ccs", "BetaAc", "Ft", "Vbe", "Vbc", "Vce"};

double inverse_or_zero(double g) { return g == 0 ? 0 : 1 / g; }

void dcopLoadBjt(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *values)
{
    if (!knot || !instance || level < 1 || level > 4 || !knot->model_data || !instance->instance_data)
        return;
    Model *m = model_of(knot);
    Instance *b = instance_of(instance);
    if (!b->tempData || !b->tempData->complete)
        return;
    Result r = EvaluateBJT(bias_at(b, m, x), b, m, 1 | kEvalDerivatives | kEvalCapacitances);
    double Vbe = x[b->nodeB] - x[b->nodeE], Vbc = x[b->nodeB] - x[b->nodeC], Vce = x[b->nodeC] - x[b->nodeE];
    double Vse = x[b->nodeS] - x[b->nodeE];
    double Ib = r.Ib;
    if (std::fabs(Ib) < 1e-20)
        Ib = Ib > 0 ? 1e-20 : -1e-20;
    double Gm = r.gm + r.dIb_dVbc + r.dIc_dVbc;
    double Rpi = inverse_or_zero(r.Gbe);
    double Ctot = std::max(r.Cbe + r.Cbc + r.Cbcx, 1e-20), Gm_floor = std::max(Gm, 1e-20);
    double series = inverse_or_zero(b->gRc) + inverse_or_zero(b->gRe);
    double all[20] = {
        r.Ic + r.Isub,
        r.Ib,
        -(r.Ic + r.Ib),
        0.0 - r.Isub,
        (r.Ic + r.Isub) * Vce + r.Ib * Vbe - r.Isub * Vse,
        (r.Ic + r.Isub) / Ib,
        Gm,
        Rpi,
        inverse_or_zero(r.dIb_dVbc),
        inverse_or_zero(r.Gb),
        inverse_or_zero(-(r.dIb_dVbc + r.dIc_dVbc)),
        r.Cbe,
        r.Cbc,
        r.Cbcx,
        r.Ccs,
        Gm * Rpi,
        1 / (kTwoPi * (Ctot / Gm_floor + series * (r.Cbc + r.Cbcx))),
        Vbe,
        Vbc,
        Vce,
    };
    static const int counts[5] = {0, 4, 8, 11, 20};
    for (int k = 0; k < counts[level]; ++k)
        values[k] = all[k];
}

} // namespace

DcopDevDescriptor BjtDcopDevDescriptor = {{20, 11, 8, 4}, BjtDcopNames, dcopLoadBjt};

// ---- Transient ------------------------------------------------------------------------------
//
// Four charge states per instance and the excess phase of the collector
// current, the second-order delay (td^2/3) y'' + td y' + y = Ic discretised on
// the variable step over the present and the two previous accepted points.
namespace {

bool has_excess_phase(const Model *m) { return m->Ptf != 0; }

// States from tranSlot: base-emitter, collector-substrate, base-collector
// and the base-collector part outside the base resistance.
int tran2_setup_bjts(ModelKnot *first, Tran2Data *tran)
{
    for_each_record(first, [&](InstKnot *, Instance *b, Model *) {
        b->tranSlot = tran->n_charge_states;
        tran->n_charge_states += 4;
        b->excessStarted = false;
        b->HasLast = false;
    });
    return 0;
}

// The delay td: Ptf in degrees at the frequency 1/(2 pi Tf).
int tran2_init_bjts(ModelKnot *first, Tran2Data *)
{
    for_each_model<Model>(first, [](ModelKnot *, Model *m) {
        if (has_excess_phase(m))
            m->ExcessTd = m->Ptf * m->Tf * 6.283185307179586 / 360;
    });
    return 0;
}

// The recursion's coefficients for the present step h after the accepted
// step h0. The first point after time zero has no previous step of its own:
// it takes h0 = h, so the coefficients stay finite.
void compute_excess_phase_coeffs(Model *m, const Tran2Data *tran)
{
    const double h = tran->step;
    const double h0 = tran->step_hist[1] > 0 ? tran->step_hist[1] : h;
    const double td = m->ExcessTd, e = td / h, f = td / (h0 + h);
    m->ExcessC0 = 1 + e + 0.6666666666666666 * e * f;
    m->ExcessC1 = -e * (1 + 0.6666666666666666 * td / h0);
    m->ExcessC2 = 0.6666666666666666 * (td / h0) * f;
}

int tran2_timepoint_setup_bjts(ModelKnot *first, Tran2Data *tran)
{
    if (tran->time <= 0)
        return 0;
    for_each_model<Model>(first, [&](ModelKnot *, Model *m) {
        if (has_excess_phase(m))
            compute_excess_phase_coeffs(m, tran);
    });
    return 0;
}

// The history moves on only at an accepted point, so a rejected attempt
// leaves it as it was. At time zero every entry is the collector current of
// the operating point.
int tran2_timepoint_update_bjts(ModelKnot *first, Tran2Data *tran)
{
    for_each_bjt(first, [&](InstKnot *, Instance *b, Model *m) {
        if (!has_excess_phase(m))
            return;
        double *h = b->excessPhaseHist;
        if (tran->time <= 0) {
            h[0] = h[1] = h[2] = EvaluateBJT(bias_at(b, m, tran->x), b, m, 1).Ic;
        } else if (!b->excessStarted) {
            h[0] = h[1] = h[2];
        } else {
            h[0] = h[1];
            h[1] = h[2];
        }
        b->excessStarted = true;
    });
    return 0;
}

// Every iteration limits the junction steps against the previous iteration,
// as the other junction kinds' transient loads do.
int tran2_load_bjts(ModelKnot *first, Tran2Data *tran)
{
    return load_bjts(first, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix, 2, tran);
}

} // namespace

bool excess_phase_current(InstKnot *knot, Instance *b, const Model *m, bool derivatives, double *Ic, double *dIc_dVbc,
                          double *gm)
{
    if (!has_excess_phase(m))
        return true;
    double *h = b->excessPhaseHist;
    // A run that starts from initial conditions has no operating point: the
    // delay starts from the present current.
    if (!b->excessStarted)
        h[0] = h[1] = *Ic;
    const double c0 = m->ExcessC0;
    if (c0 == 0 || !std::isfinite(c0) || !std::isfinite(m->ExcessC1) || !std::isfinite(m->ExcessC2)) {
        PrintErrorMessages(kLevelError, nullptr, tran_get_message(126), instance_path(knot));
        if (gCircuit && gCircuit->ErrorLevel < 5)
            gCircuit->ErrorLevel = 5;
        return false;
    }
    h[2] = (*Ic - m->ExcessC1 * h[1] - m->ExcessC2 * h[0]) / c0;
    *Ic = h[2];
    *dIc_dVbc = derivatives ? *dIc_dVbc / c0 : 0;
    *gm = derivatives ? *gm / c0 : 0;
    return true;
}

TranDescriptor BJT_TranDescriptor = {.state_count = 4,
                                     .SetUp = tran2_setup_bjts,
                                     .Init = tran2_init_bjts,
                                     .TimepointSetUp = tran2_timepoint_setup_bjts,
                                     .Load = tran2_load_bjts,
                                     .TimepointUpdate = tran2_timepoint_update_bjts};

} // namespace devices::bjt
