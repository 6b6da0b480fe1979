// The harmonic-balance entries of the bipolar kinds: full blocks for the
// nonlinear branches, the excess-phase factors at the analysis frequencies,
// and the load that evaluates the transistor at every time sample.
#include <cmath>
#include <complex>

#include "devices/env_noise.h"
#include "devices/junction/bjt.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace devices::bjt {

namespace {

// The waveforms of one evaluation over the period, in work arrays.
enum Wave {
    kIc, kIb, kGbe, kDIbDVbc, kGm, kDIcDVbc, kQbe, kCbe, kDQbeDVbc, kQbc, kCbc, kQbx, kCbcx, kIsub, kGsub, kQcs,
    kCcs, kIbx, kGb, kDIbxDVbe, kDIbxDVbc, kWaveCount
};
constexpr int kExcessPhaseArray = kSpectralWorkArrays - 1;
static_assert(kWaveCount < kExcessPhaseArray, "the excess-phase factors need an array of their own");

} // namespace

// The nonlinear branches couple every harmonic to every other; the series
// resistances (and a base resistance without crowding) stay linear.
int SpectralSetUpBJTs(ModelKnot *first)
{
    int status = 0;
    for_each_record(first, [&](InstKnot *, Instance *b, Model *) {
        if (!b->SpectralMode)
            return;
        for (ElementTemplate *t : {&b->tmplBE, &b->tmplBEc, &b->tmplGm, &b->tmplCEc, &b->tmplSub, &b->tmplBCac})
            if (status < 4)
                status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
        if (b->hasSplit && status < 4)
            status = spbMakeQuartetBlocksFull(gCircuit->Matrix, &b->tmplBCx);
        if (b->hasCrowding)
            for (ElementTemplate *t : {&b->tmplRb, &b->tmplRbBE, &b->tmplRbBC})
                if (status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
    });
    return status >= 4 ? status : 0;
}

// The excess-phase factor of the collector current at every frequency of the
// running list (the sidebands in small-signal mode); 1 without excess phase.
void DoSpectralInitBJTs(const Model *m, SpectralVector *factors)
{
    if (!factors)
        return;
    const int count = gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumFreqs;
    for (int k = 0; k < count; ++k) {
        std::complex<double> x = excess_phase_factor(m, spbOmega(k));
        factors[k] = {x.real(), x.imag()};
    }
}

namespace {

// Envelope noise of one instance: the shot noise of the base and collector
// currents over the period with the base current's flicker and burst noise,
// and the thermal noise of the series resistances (a crowded base
// resistance's following its conductance over the period).
void envelope_noise(const Instance *b, const Model *m, double *const *W, const SpectralSamples &samples,
                    double linear_gb)
{
    const int n = samples.count(), N = samples.fft_size();
    const double fourkT = kBoltzmann4 * noise_temperature(b);
    env_waveform_noise(W[kIb], kEnvShotNoise, n, N, b->nodeBi, b->nodeEi);
    env_waveform_noise(W[kIc], kEnvShotNoise, n, N, b->nodeCi, b->nodeEi);
    if (b->hasRb && b->hasCrowding)
        env_waveform_noise(W[kGb], fourkT, n, N, b->nodeB, b->nodeBi);
    else if (b->hasRb)
        spbLoadRHS_Noise(fourkT * std::fabs(linear_gb), b->nodeB, b->nodeBi);
    if (b->hasRc)
        spbLoadRHS_Noise(fourkT * b->gRc, b->nodeC, b->nodeCi);
    if (b->hasRe)
        spbLoadRHS_Noise(fourkT * b->gRe, b->nodeE, b->nodeEi);
    const double Ib = AbsAvg(W[kIb]);
    EnvFlickerBurst(b->nodeBi, b->nodeEi, m->Kf > 0 ? m->Kf * std::pow(Ib, m->Af) : 0.0, m->Ffe,
                    m->Kb != 0.0 ? m->Kb * std::pow(Ib, m->Ab) : 0.0, m->Fb);
}

} // namespace

int SpectralLoadBJTs(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    const int mode = !load_jacobian ? 1 | kEvalCharges | kEvalCapacitances
                     : gCircuit->SmallSignalMode ? kEvalDerivatives | kEvalCapacitances
                                                 : 1 | kEvalDerivatives | kEvalCharges | kEvalCapacitances;
    SpectralVector *phase = spectral_scratch(kExcessPhaseArray);
    int status = 0;
    for (ModelKnot *knot = first; knot && !status; knot = knot->next) {
        Model *m = knot->model_data ? model_of(knot) : nullptr;
        if (!m)
            continue;
        const bool excess = m->has(kPtfGiven);
        if (excess)
            DoSpectralInitBJTs(m, phase);
        ModelKnot single = *knot;
        single.next = nullptr;
        for_each_bjt(&single, [&](InstKnot *, Instance *b, Model *) {
            if (status)
                return;
            SpectralSamples samples(b->SpectralMode);
            double *W[kWaveCount];
            for (int i = 0; i < kWaveCount; ++i)
                W[i] = spectral_work(i);
            const int sub = substrate_from(b, m);
            for (int k = samples.count() - 1; k >= 0; --k) {
                const double vb = samples.at(b->nodeB, k), vbi = samples.at(b->nodeBi, k);
                const Bias v{vb - vbi, vbi - samples.at(b->nodeEi, k), vbi - samples.at(b->nodeCi, k),
                             samples.at(sub, k) - samples.at(b->nodeS, k)};
                const Result r = EvaluateBJT(v, b, m, mode);
                const double values[kWaveCount] = {r.Ic,  r.Ib,  r.Gbe,  r.dIb_dVbc, r.gm,   r.dIc_dVbc, r.Qbe,
                                                   r.Cbe, r.dQbe_dVbc, r.Qbc, r.Cbc, r.Qbx, r.Cbcx, r.Isub,
                                                   r.gsub, r.Qcs, r.Ccs,  r.Ibx,  r.Gb,   r.dIbx_dVbe, r.dIbx_dVbc};
                for (int i = 0; i < kWaveCount; ++i)
                    W[i][k] = values[i];

            }
            // A base resistance without crowding is linear, with its
            // conductance at the DC bias.
            double linear_gb = W[kGb][0];
            if (b->hasRb && !b->hasCrowding && samples.count() > 1) {
                SpectralVector *const *x = gCircuit->SolutionSpectrumList;
                auto dc = [&](int node) { return node > 0 ? x[node][0].Re : 0.0; };
                const Bias v{dc(b->nodeB) - dc(b->nodeBi), dc(b->nodeBi) - dc(b->nodeEi),
                             dc(b->nodeBi) - dc(b->nodeCi), dc(sub) - dc(b->nodeS)};
                linear_gb = EvaluateBJT(v, b, m, 1).Gb;
            }
            const int B = b->nodeB, Bi = b->nodeBi, Ci = b->nodeCi, Ei = b->nodeEi, S = b->nodeS;
            const int J = load_jacobian, F = full_bandwidth;
            if (b->NoiseOn && envelope_noise_draw())
                envelope_noise(b, m, W, samples, linear_gb);
            int result = spbNonlinearResistor(&b->tmplBE, Bi, Ei, Bi, Ei, W[kIb], W[kGbe], J, F);
            result |= spbNonlinearResistor(&b->tmplBEc, Bi, Ei, Bi, Ci, nullptr, W[kDIbDVbc], J, F);
            result |= spbNonlinearCapacitor(&b->tmplBE, Bi, Ei, Bi, Ei, W[kQbe], W[kCbe], J, F);
            if (m->has(kTfModulation))
                result |= spbNonlinearCapacitor(&b->tmplBEc, Bi, Ei, Bi, Ci, nullptr, W[kDQbeDVbc], J, F);
            result |= spbNonlinearCapacitor(&b->tmplBCac, Bi, Ci, Bi, Ci, W[kQbc], W[kCbc], J, F);
            if (b->hasSplit)
                result |= spbNonlinearCapacitor(&b->tmplBCx, B, Ci, B, Ci, W[kQbx], W[kCbcx], J, F);
            if (excess) {
                // The collector current lags by the excess phase: its spectrum
                // is weighted by the factor at each row's frequency.
                result |= spbNonlinearQuartet(&b->tmplGm, Ci, Ei, Bi, Ei, W[kIc], W[kGm], J, F, 1, phase, 0);
                result |= spbNonlinearQuartet(&b->tmplCEc, Ci, Ei, Bi, Ci, nullptr, W[kDIcDVbc], J, F, 1, phase, 0);
            } else {
                result |= spbNonlinearResistor(&b->tmplGm, Ci, Ei, Bi, Ei, W[kIc], W[kGm], J, F);
                result |= spbNonlinearResistor(&b->tmplCEc, Ci, Ei, Bi, Ci, nullptr, W[kDIcDVbc], J, F);
            }
            result |= spbNonlinearResistor(&b->tmplSub, sub, S, sub, S, W[kIsub], W[kGsub], J, F);
            const int outside = m->Lateral ? B : b->nodeC;
            if (m->Cjs != 0 && S != outside) {
                if (m->has(kMjsGiven))
                    result |= spbNonlinearCapacitor(&b->tmplSub, sub, S, sub, S, W[kQcs], W[kCcs], J, F);
                else
                    spbCapacitor(W[kCcs][0], &b->tmplSub, sub, S, J);
            }
            if (b->hasRc)
                spbResistor(b->gRc, &b->tmplRc, b->nodeC, Ci, J);
            if (b->hasRb && !b->hasCrowding) {
                spbResistor(linear_gb, &b->tmplRb, B, Bi, J);
            } else if (b->hasRb) {
                result |= spbNonlinearResistor(&b->tmplRb, B, Bi, B, Bi, W[kIbx], W[kGb], J, F);
                result |= spbNonlinearResistor(&b->tmplRbBE, B, Bi, Bi, Ei, nullptr, W[kDIbxDVbe], J, F);
                result |= spbNonlinearResistor(&b->tmplRbBC, B, Bi, Bi, Ci, nullptr, W[kDIbxDVbc], J, F);
            }
            if (b->hasRe)
                spbResistor(b->gRe, &b->tmplRe, b->nodeE, Ei, J);
            status = result;
        });
    }
    return status;
}

int SSSpectralLoadBJTs(ModelKnot *first) { return SpectralLoadBJTs(first, 1, 1); }

} // namespace devices::bjt
