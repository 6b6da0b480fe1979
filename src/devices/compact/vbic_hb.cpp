// The VBIC kind's own stamps in harmonic balance, after the kit's sampled
// branches: the thermal node's capacitance and the excess-phase network,
// both linear and frequency-dependent.
#include "devices/compact/vbic.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace devices::vbic {

int Kind::hb_network(Instance *d, const Model *m, int load_matrix, int)
{
    constexpr int thTh = nonlinear::current_coupling<Kind>(kIth, kDT);
    if (m->Rth > 0 && d->cthS > 0 && thTh >= 0 && d->activeG[thTh])
        spbCapacitor(d->cthS, &d->tmplG[thTh], d->node[kTI], 0, load_matrix);
    if (m->tdEff > 0) {
        // With excess phase the node xf's value x(xf) enters the transport
        // current and the node's own equation linearly (the sampled
        // waveforms carry -Itzr and -Itzf alone, hb_adjust): x(xf) reaches
        // ci -> ei through 1/(1 + jw Td/3), a unit resistance in series with
        // Td/3; the node holds the same branch and the capacitance Td to
        // ground.
        const int XF = d->node[kXF], CI = nonlinear::node_at<Kind>(d, kBranchNodes[kIcc][0]),
                  EI = nonlinear::node_at<Kind>(d, kBranchNodes[kIcc][1]);
        if (load_matrix) {
            spbLoadLinearRLQuartet(1.0, m->tdThird, &d->tmplG[kCouplingIccXf]);
            spbLoadLinearRLQuartet(1.0, m->tdThird, &d->tmplG[kCouplingXfXf]);
        }
        spbLoadLinearRLRHS(1.0, m->tdThird, CI, EI, XF, 0);
        spbLoadLinearRLRHS(1.0, m->tdThird, XF, 0, XF, 0);
        spbCapacitor(m->tdEff, &d->tmplG[kCouplingXfXf], XF, 0, load_matrix);
    }
    return 0;
}

} // namespace devices::vbic
