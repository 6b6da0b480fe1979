// The transient load of the VBIC kind: the evaluation's currents as in DC,
// the six junction charges and the two overlap capacitances through the
// integration formula, the thermal capacitance on the thermal node, and the
// excess-phase node, whose voltage reaches the collector through the
// recursive convolution of 1/(1 + s Td/3).
#include <cmath>

#include "devices/compact/vbic.h"
#include "sparse/sparse.h"
#include "tran/tran.h"

namespace devices::vbic {

int current_coupling(int branch, int var)
{
    for (int k = 0; k < kCurrentCouplingCount; ++k)
        if (kCurrentCouplings[k].branch == branch && kCurrentCouplings[k].var == var)
            return k;
    return -1;
}

namespace {

int tran2_setup_VBICs(ModelKnot *first, Tran2Data *tran)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *, Model *m, Instance *d) {
        d->tranState = tran->n_charge_states;
        tran->n_charge_states += 8 + (m->Rth > 0 && m->Cth > 0 ? 1 : 0) + (m->Td > 0 ? 1 : 0);
        d->recConvSlot = -1;
        d->vbeiLast = d->vbciLast = 0;
        if (m->Td > 0)
            d->recConvSlot = tran->n_rc_states++;
    });
    return 0;
}

int tran2_load_VBICs(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *rhs = tran->rhs, *scale = tran->abs_rhs;
    const bool J = tran->load_matrix != 0;
    const bool charges = tran->time > 0;
    const double coef = tran->coef[1];
    static const int xfXf = current_coupling(kIxf, kVxf),
                     thTh = current_coupling(kIth, kDT);
    // Every transient Newton iteration limits against the previous one.
    const int limiting = 2;
    for_each_vbic(first, [&](InstKnot *, Instance *d, Model *m) {
        limit_junctions(d, m, x, limiting);
        double v[kVarCount];
        variables_at(d, x, v);
        Results r;
        EvaluateVBIC(v, &r, d, m, 1 | (J ? 2 : 0) | (charges ? kModeCharges : 0));
        const bool delayed = m->Td > 0 && d->recConvSlot >= 0;
        if (delayed) {
            // The collector sees y = V(xf)/(1 + s Td/3) in place of V(xf).
            double y = v[kVxf], dy = 1;
            if (charges)
                y = tran_recconvolve_inverse_of_a_plus_bs(&dy, tran, d->recConvSlot, 1, m->tdThird, v[kVxf]);
            else
                tran_save_recconvolve_values(tran, d->recConvSlot, y, y);
            r.I[kIcc].v = y - r.Itzr.v;
            r.I[kIcc].d[kVxf] = dy;
            r.I[kIxf].v = y - r.Itzf.v;
            r.I[kIxf].d[kVxf] = dy;
        }
        stamp_currents(d, r, rhs, scale, J);
        if (charges) {
            const int s = d->tranState;
            double g = 0;
            for (int q = 0; q < kChargeCount; ++q)
                add_instance_current(d, kChargeNodes[q][0], kChargeNodes[q][1],
                                     tran_integrate(tran, s + q, r.Q[q].v, 0, &g), rhs, scale);
            if (J)
                for (int k = 0; k < kChargeCouplingCount; ++k)
                    if (d->activeC[k])
                        load_template(d->tmplC[k], coef * r.Q[kChargeCouplings[k].branch].d[kChargeCouplings[k].var]);
            const double Vb = x[d->node[kB]];
            add_instance_current(d, kB, kC, tran_integrate(tran, s + 6, d->cbcoS * (Vb - x[d->node[kC]]), d->cbcoS, &g),
                                 rhs, scale);
            if (J)
                load_template(d->tmplCBCO, g);
            add_instance_current(d, kB, kE, tran_integrate(tran, s + 7, d->cbeoS * (Vb - x[d->node[kE]]), d->cbeoS, &g),
                                 rhs, scale);
            if (J)
                load_template(d->tmplCBEO, g);
            int next = s + 8;
            if (m->Rth > 0 && m->Cth > 0) {
                add_instance_current(d, kTI, -1, tran_integrate(tran, next++, d->cthS * v[kDT], d->cthS, &g), rhs,
                                     scale);
                if (J && thTh >= 0 && d->activeG[thTh])
                    load_template(d->tmplG[thTh], g);
            }
            if (delayed) {
                add_instance_current(d, kXF, -1, tran_integrate(tran, next++, m->tdEff * v[kVxf], m->tdEff, &g), rhs,
                                     scale);
                if (J && xfXf >= 0 && d->activeG[xfXf])
                    load_template(d->tmplG[xfXf], g);
            }
        }
        rhs[0] = scale[0] = 0;
    });
    return 0;
}

} // namespace

TranDescriptor VBIC_TranDescriptor = {.state_count = 8, .SetUp = tran2_setup_VBICs, .Load = tran2_load_VBICs};

} // namespace devices::vbic
