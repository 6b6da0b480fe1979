// The harmonic-balance hooks of the bipolar kinds: the excess-phase factors at the analysis frequencies,
// the envelope noise drawn from the sampled waveforms and the couplings the
// kit stamps as linear elements or weighted by the excess phase.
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

// The excess-phase factors' array, after the kit's waveforms.
constexpr int kExcessPhaseArray = kSpectralArrays - 1;

} // namespace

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

// Envelope noise of one instance: the shot noise of the base and collector
// currents over the period with the base current's flicker and burst noise,
// and the thermal noise of the series resistances (a crowded base
// resistance's following its conductance over the period, else Area/Rb).
void KindTraits::hb_envelope(const Instance *b, const Model *m, const SpectralSamples &samples)
{
    if (!b->NoiseOn || !envelope_noise_draw())
        return;
    const int n = samples.count(), N = samples.fft_size();
    const double fourkT = kBoltzmann4 * noise_temperature(b);
    const double *Ib = spectral_work(kIb);
    env_waveform_noise(spectral_work(kIb), kEnvShotNoise, n, N, b->node[kBI], b->node[kEI]);
    env_waveform_noise(spectral_work(kIc), kEnvShotNoise, n, N, b->node[kCI], b->node[kEI]);
    if (b->hasRb && b->hasCrowding)
        env_waveform_noise(nonlinear::spectral_slope_work<KindTraits>(kGRb), fourkT, n, N, b->node[kB], b->node[kBI]);
    else if (b->hasRb)
        spbLoadRHS_Noise(fourkT * std::fabs(b->GbFixed), b->node[kB], b->node[kBI]);
    if (b->hasRc)
        spbLoadRHS_Noise(fourkT * b->gRc, b->node[kC], b->node[kCI]);
    if (b->hasRe)
        spbLoadRHS_Noise(fourkT * b->gRe, b->node[kE], b->node[kEI]);
    const double mean = AbsAvg(Ib);
    EnvFlickerBurst(b->node[kBI], b->node[kEI], m->Kf > 0 ? m->Kf * std::pow(mean, m->Af) : 0.0, m->Ffe,
                    m->Kb != 0.0 ? m->Kb * std::pow(mean, m->Ab) : 0.0, m->Fb);
}

int KindTraits::hb_prepare(const Instance *, const Model *m, const SpectralSamples &)
{
    if (m->has(kPtfGiven))
        DoSpectralInitBJTs(m, spectral_scratch(kExcessPhaseArray));
    return 0;
}

// The collector current lags by the excess phase: its spectrum is weighted
// by the factor at each row's frequency.
const SpectralVector *KindTraits::hb_weight(const Instance *, const Model *m, int c)
{
    return (c == kGGm || c == kGCEc) && m->has(kPtfGiven) ? spectral_scratch(kExcessPhaseArray) : nullptr;
}

// The series resistances are linear, the base resistance too without
// crowding (its conductance is then Area/Rb at every bias); the substrate
// capacitance is constant at its value at the first sample unless Mjs is
// given, and absent without Cjs or with the substrate on its outer node; the
// Vbc slope of the base-emitter charge is stamped only where Vtf modulates
// the transit time.
int KindTraits::hb_linear(const Instance *b, const Model *m, bool charge, int c, const double *slope, double *value)
{
    if (charge) {
        if (c == kCBEc)
            return m->has(kTfModulation) ? 0 : -1;
        if (c != kCSub)
            return 0;
        if (m->Cjs == 0 || b->node[kS] == (m->Lateral ? b->node[kB] : b->node[kC]))
            return -1;
        if (m->has(kMjsGiven))
            return 0;
        *value = slope[0];
        return 1;
    }
    switch (c) {
    case kGRc: *value = b->gRc; return 1;
    case kGRe: *value = b->gRe; return 1;
    case kGRb:
        if (b->hasCrowding)
            return 0;
        *value = b->GbFixed;
        return 1;
    default: return 0;
    }
}

} // namespace devices::bjt
