// The harmonic-balance load of the VBIC kind: the evaluation at every time
// sample (once at the DC point for an instance with Mode off), each
// branch's current and charge waveform with the derivative waveform of
// every coupling, the overlap and thermal capacitances as linear ones.
#include <cmath>

#include "devices/compact/vbic.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"

namespace devices::vbic {

namespace {

int node_at(const Instance *d, int which) { return which < 0 ? 0 : d->node[which]; }

} // namespace

int SpectralLoadVBICs(ModelKnot *first, int load_matrix, int full)
{
    int status = 0;
    const int thTh = current_coupling(kIth, kDT);
    for_each_vbic(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (status)
            return;
        // With excess phase the node xf's value x(xf) enters the transport
        // current and the node's own equation linearly, through the
        // frequency-dependent network below; the sampled waveforms carry
        // the nonlinear parts (-Itzr and -Itzf) alone.
        const bool excess = m->tdEff > 0;
        SpectralSamples samples(d->spectralModel);
        // Work arrays: the branch currents, the charges, then the
        // derivative of every coupling.
        constexpr int kCurrents = 0, kCharges = kBranchCount, kG = kCharges + kChargeCount,
                      kQd = kG + kMaxCouplings;
        // Then the overlap charges and their constant capacitances.
        constexpr int kOverlap = kQd + kMaxChargeCouplings;
        static_assert(kOverlap + 4 <= 127);
        for (int k = samples.count() - 1; k >= 0; --k) {
            double v[kVarCount];
            variables_of(d, [&](int node) { return samples.at(node, k); }, v);
            Results r;
            EvaluateVBIC(v, &r, d, m, 15);
            if (excess) {
                r.I[kIcc].v -= v[kVxf];
                r.I[kIxf].v -= v[kVxf];
            }
            for (int b = 0; b < kBranchCount; ++b)
                spectral_work(kCurrents + b)[k] = r.I[b].v;
            for (int q = 0; q < kChargeCount; ++q)
                spectral_work(kCharges + q)[k] = r.Q[q].v;
            for (int c = 0; c < kCurrentCouplingCount; ++c)
                if (d->activeG[c])
                    spectral_work(kG + c)[k] = r.I[kCurrentCouplings[c].branch].d[kCurrentCouplings[c].var];
            for (int c = 0; c < kChargeCouplingCount; ++c)
                if (d->activeC[c])
                    spectral_work(kQd + c)[k] = r.Q[kChargeCouplings[c].branch].d[kChargeCouplings[c].var];
            const double Vb = samples.at(d->node[kB], k);
            spectral_work(kOverlap)[k] = d->cbeoS * (Vb - samples.at(d->node[kE], k));
            spectral_work(kOverlap + 1)[k] = d->cbeoS;
            spectral_work(kOverlap + 2)[k] = d->cbcoS * (Vb - samples.at(d->node[kC], k));
            spectral_work(kOverlap + 3)[k] = d->cbcoS;
        }
        int e = 0;
        // Each branch's value waveform goes with its first coupling.
        bool valued[kBranchCount] = {}, charged[kChargeCount] = {};
        for (int c = 0; c < kCurrentCouplingCount; ++c) {
            if (!d->activeG[c] || (excess && (c == kCouplingIccXf || c == kCouplingXfXf)))
                continue;
            const Coupling &cp = kCurrentCouplings[c];
            double *value = valued[cp.branch] ? nullptr : spectral_work(kCurrents + cp.branch);
            valued[cp.branch] = true;
            e |= spbNonlinearResistor(&d->tmplG[c], node_at(d, kBranchNodes[cp.branch][0]),
                                      node_at(d, kBranchNodes[cp.branch][1]), node_at(d, kVarNodes[cp.var][0]),
                                      node_at(d, kVarNodes[cp.var][1]), value, spectral_work(kG + c), load_matrix,
                                      full);
        }
        for (int c = 0; c < kChargeCouplingCount; ++c) {
            if (!d->activeC[c])
                continue;
            const Coupling &cp = kChargeCouplings[c];
            double *value = charged[cp.branch] ? nullptr : spectral_work(kCharges + cp.branch);
            charged[cp.branch] = true;
            e |= spbNonlinearCapacitor(&d->tmplC[c], node_at(d, kChargeNodes[cp.branch][0]),
                                       node_at(d, kChargeNodes[cp.branch][1]), node_at(d, kVarNodes[cp.var][0]),
                                       node_at(d, kVarNodes[cp.var][1]), value, spectral_work(kQd + c), load_matrix,
                                       full);
        }
        // The overlap capacitances are linear; they load as charges whose
        // capacitance waveform is constant.
        const int B = d->node[kB], E = d->node[kE], C = d->node[kC];
        if (d->cbeoS != 0)
            e |= spbNonlinearCapacitor(&d->tmplCBEO, B, E, B, E, spectral_work(kOverlap), spectral_work(kOverlap + 1),
                                       load_matrix, full);
        if (d->cbcoS != 0)
            e |= spbNonlinearCapacitor(&d->tmplCBCO, B, C, B, C, spectral_work(kOverlap + 2),
                                       spectral_work(kOverlap + 3), load_matrix, full);
        if (m->Rth > 0 && d->cthS > 0 && thTh >= 0 && d->activeG[thTh])
            spbCapacitor(d->cthS, &d->tmplG[thTh], d->node[kTI], 0, load_matrix);
        if (excess) {
            // x(xf) reaches ci -> ei through 1/(1 + jw Td/3), a unit
            // resistance in series with Td/3; the node holds the same branch
            // and the capacitance Td to ground.
            const int XF = d->node[kXF], CI = node_at(d, kBranchNodes[kIcc][0]), EI = node_at(d, kBranchNodes[kIcc][1]);
            if (load_matrix) {
                spbLoadLinearRLQuartet(1.0, m->tdThird, &d->tmplG[kCouplingIccXf]);
                spbLoadLinearRLQuartet(1.0, m->tdThird, &d->tmplG[kCouplingXfXf]);
            }
            spbLoadLinearRLRHS(1.0, m->tdThird, CI, EI, XF, 0);
            spbLoadLinearRLRHS(1.0, m->tdThird, XF, 0, XF, 0);
            spbCapacitor(m->tdEff, &d->tmplG[kCouplingXfXf], XF, 0, load_matrix);
        }
        status = e;
    });
    return status;
}

int SSSpectralLoadVBICs(ModelKnot *first) { return SpectralLoadVBICs(first, 1, 1); }

} // namespace devices::vbic
