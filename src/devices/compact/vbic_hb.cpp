// The harmonic-balance load of the VBIC kind: the evaluation at every time
// sample (once at the DC point for an instance with Mode off), each
// branch's current and charge waveform with the derivative waveform of
// every coupling, the overlap and thermal capacitances as linear ones.
#include <cmath>

#include "devices/compact/vbic.h"
#include "devices/spectral_support.h"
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
        // The excess-phase network (Td) has no harmonic-balance form yet:
        // its delay would be left out of the transfer, so the run stops.
        if (m->Td > 0) {
            PrintErrorMessages(5, nullptr,
                               "    HB analysis: instance `%s' has excess phase (Td > 0), which harmonic balance does "
                               "not model in this build.\n",
                               instance_path(instance));
            status = 5;
            return;
        }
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
            if (!d->activeG[c])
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
        status = e;
    });
    return status;
}

int SSSpectralLoadVBICs(ModelKnot *first) { return SpectralLoadVBICs(first, 1, 1); }

} // namespace devices::vbic
