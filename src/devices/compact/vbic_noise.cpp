// The VBIC kind's noise sources where they depend on the model (the outer
// resistances only where given), and its safe-operating-area warnings. The
// sources themselves are the kit's table (vbic.h).
#include <cmath>

#include "devices/compact/compact.h"
#include "devices/compact/vbic.h"

namespace devices::vbic {

bool Kind::noise_present(const Model *m, int i)
{
    bool given = true;
    outer_resistance(m, kNoise[i].branch, -1, &given);
    return given;
}

namespace {

// The junctions against the model's limits, then the base and collector
// currents and the dissipation of every branch.
void warnings(InstKnot *, Instance *d, Model *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->soaGiven)
        return;
    const int *n = d->node;
    const double s = m->pnp ? -1 : 1;
    const double Vbei = s * (x[n[kBI]] - x[n[kEI]]), Vbci = s * (x[n[kBI]] - x[n[kCI]]),
                 Vsub = s * (x[n[kSI]] - x[n[kBP]]);
    compact::bipolar_junction_limits(*m, Vsub, Vbei, Vbci, warn);
    if (!compact::bipolar_limits_currents(*m))
        return;
    double v[kVarCount];
    variables_at(d, x, v);
    Results r;
    EvaluateVBIC(v, &r, d, m, 1);
    const Dual *I = r.I;
    const double Itzf = r.Itzf.v, Itzr = r.Itzr.v, Vbep = s * v[kVbep];
    double P = std::fabs((I[kIbc].v - Itzf + Itzr) * s * Vbci) + std::fabs((Itzf - Itzr + I[kIbe].v) * s * Vbei) +
               std::fabs((I[kIbcp].v - I[kIccp].v) * s * Vsub) + std::fabs((I[kIccp].v + I[kIbep].v) * s * Vbep) +
               std::fabs(I[kIbex].v * v[kVbex]) + std::fabs(I[kIrbi].v * v[kVrbi]) +
               std::fabs(I[kIrbp].v * v[kVrbp]) + std::fabs(I[kIrci].v * v[kVrci]);
    if (m->rcxGiven)
        P += I[kIrcx].v * v[kVrcx];
    if (m->rbxGiven)
        P += I[kIrbx].v * v[kVrbx];
    if (m->reGiven)
        P += I[kIre].v * v[kVre];
    if (m->rsGiven)
        P += I[kIrs].v * v[kVrs];
    const double Ib = I[kIbc].v + I[kIccp].v + I[kIbe].v + I[kIbex].v + I[kIbep].v;
    const double Ic = Itzf - Itzr - I[kIbc].v + I[kIrbp].v;
    compact::bipolar_current_limits(*m, Ib, Ic, P, d->scale, warn);
}

} // namespace

int StrangeVBIC_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<Kind, warnings>(first, slots, next_slot, x);
}

} // namespace devices::vbic
