// The VBIC kind's own transient states, after the kit's charges and overlap
// capacitances: the thermal capacitance on the thermal node, and the
// excess-phase node, whose voltage reaches the collector through the
// recursive convolution of 1/(1 + s Td/3).
#include "devices/compact/vbic.h"
#include "tran/tran.h"

namespace devices::vbic {

void Kind::tran_set_up(Instance *d, const Model *m, Tran2Data *tran)
{
    d->recConvSlot = -1;
    d->vbeiLast = d->vbciLast = 0;
    if (m->Td > 0)
        d->recConvSlot = tran->n_rc_states++;
}

void Kind::tran_adjust(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, bool integrating)
{
    if (!(m->Td > 0 && d->recConvSlot >= 0))
        return;
    // The collector sees y = V(xf)/(1 + s Td/3) in place of V(xf).
    double y = v[kVxf], dy = 1;
    if (integrating)
        y = tran_recconvolve_inverse_of_a_plus_bs(&dy, tran, d->recConvSlot, 1, m->tdThird, v[kVxf]);
    else
        tran_save_recconvolve_values(tran, d->recConvSlot, y, y);
    r->I[kIcc].v = y - r->Itzr.v;
    r->I[kIcc].d[kVxf] = dy;
    r->I[kIxf].v = y - r->Itzf.v;
    r->I[kIxf].d[kVxf] = dy;
}

void Kind::tran_network(Instance *d, const Model *m, Tran2Data *tran, const double *v, double *rhs, double *scale,
                        bool J, int next)
{
    constexpr int xfXf = nonlinear::current_coupling<Kind>(kIxf, kVxf),
                  thTh = nonlinear::current_coupling<Kind>(kIth, kDT);
    double g = 0;
    if (m->Rth > 0 && m->Cth > 0) {
        nonlinear::add_pair_current<Kind>(d, {kTI, -1},
                                          tran_integrate(tran, next++, d->cthS * v[kDT], d->cthS, &g), rhs, scale);
        if (J && thTh >= 0 && d->activeG[thTh])
            load_template(d->tmplG[thTh], g);
    }
    if (m->Td > 0 && d->recConvSlot >= 0) {
        nonlinear::add_pair_current<Kind>(d, {kXF, -1},
                                          tran_integrate(tran, next++, m->tdEff * v[kVxf], m->tdEff, &g), rhs, scale);
        if (J && xfXf >= 0 && d->activeG[xfXf])
            load_template(d->tmplG[xfXf], g);
    }
}

} // namespace devices::vbic
