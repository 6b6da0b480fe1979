// The MOSFET in harmonic balance: the kit's sampled load over the stamps of
// mosfet_spectral_branches.h, with the hooks that are the MOSFET's own: the
// gate-voltage rates Meyer's gate currents C(v) dv/dt read (dv/dt taken
// from the frequency domain), the envelope noise drawn from the samples,
// and the series resistances.
#include <cmath>
#include <iterator>
#include <new>
#include <vector>

#include "devices/env_noise.h"
#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_kind.h"
#include "devices/mos/mosfet_spectral_branches.h"
#include "devices/nonlinear_sampled.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"

namespace mosfet {

namespace {

// Samples of the time derivative of V(a) - V(b) over the period, from the
// large-signal solution spectra: j |w| times each stored component (a
// component at a negative frequency is stored conjugated, that is as the
// component of its positive bin).
void derivative_samples(int a, int b, double *samples)
{
    SpectralVector *const *x = gCircuit->SolutionSpectrumList;
    SpectralVector *spectrum = spectral_scratch(SpectralKind::kRateSpectrum);
    const double *omega = gCircuit->OmegaList;
    for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k) {
        const SpectralVector va = a > 0 ? x[a][k] : SpectralVector{0, 0}, vb = b > 0 ? x[b][k] : SpectralVector{0, 0};
        const double w = std::fabs(omega ? omega[k] : 0.0), re = va.Re - vb.Re, im = va.Im - vb.Im;
        spectrum[k] = {-w * im, w * re};
    }
    TransformToTime(reinterpret_cast<const double *>(spectrum), samples);
}

// Envelope noise of one instance over its evaluated samples p: the
// channel's thermal noise following its conductances (or, for BSIM3 with
// Noimod 2 or 4, its inversion charge) over the period, its flicker noise at
// the mean drain current, and the white noise of its resistances.
void envelope_noise(const MosInstance *j, const MosModel *m, const SampledPoint *p, int count, int N)
{
    const double T = j->TempGiven ? j->Temp : circuit_temperature();
    const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode;
    const Bsim3Size *r = j->Bsim3Rec;
    // A BSIM3 size record that failed its check has no channel noise.
    if (!bsim3_family(m) || (r && r->Complete)) {
        const bool by_charge = bsim3_family(m) && (m->Noimod == 2 || m->Noimod == 4);
        static std::vector<double> channel;
        channel.assign((size_t)count, 0.0);
        double mean_ids = 0.0;
        for (int k = 0; k < count; ++k) {
            const MosPoint &q = p[k].point;
            channel[(size_t)k] = by_charge ? std::fabs(q.Qinv)
                                           : std::fabs(q.Gm + q.Gmr) + (bsim3_family(m) ? std::fabs(q.Gds) : 0.0);
            mean_ids += q.Ids / count;
        }
        const double scale = by_charge ? kJunctionFourBoltzmann * T * p[0].point.Ueff / (r->Leff * r->Leff)
                                       : kEightThirdsBoltzmann * T;
        env_waveform_noise(channel.data(), scale, count, N, D, S);
        // The flicker density at 1 Hz and its exponent, at the DC bias.
        SpectralVector *const *x = gCircuit->SolutionSpectrumList;
        auto bias = [&](int row) { return row > 0 && x && x[row] ? x[row][0].Re : 0.0; };
        const double amplitude =
            channel_flicker_noise(j, m, bias(G) - bias(S), bias(D) - bias(S), std::fabs(mean_ids), 1.0, T);
        if (amplitude > 0.0)
            EnvFlickerBurst(D, S, amplitude, bsim3_family(m) ? m->Ef : m->Ffe, 0.0, 0.0);
    }
    // The white sources follow the channel's among the noise sources.
    JunctionNoiseSource sources[std::size(Kind::kChannelNoise)];
    const int present = devices::nonlinear::channel_noise_sources<Kind>(j, m, 0.0, sources);
    for (int i = 1; i < present; ++i)
        spbLoadRHS_Noise(sources[i].density, sources[i].p, sources[i].n);
}

} // namespace

// Meyer's gate currents read the rates of Vgs, Vgb and Vgd over the period,
// taken from the spectra before the samples; at one sample (the spectral
// mode off) they are 0.
void SpectralKind::hb_prepare(Instance *j, const Model *m, const SpectralSamples &)
{
    if (m->ChargeMatrix)
        return;
    for (int gate = 0; gate < 3; ++gate)
        rates[gate] = spectral_work(kRateWork + gate);
    double *dvgs = rates[0], *dvgb = rates[1], *dvgd = rates[2];
    if (!j->ModeOn) {
        dvgs[0] = dvgb[0] = dvgd[0] = 0.0;
        return;
    }
    const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode, B = j->BulkNode;
    derivative_samples(G, S, dvgs);
    derivative_samples(G, B, dvgb);
    derivative_samples(G, D, dvgd);
}

// The evaluation asks for no slopes without the Jacobian and for no charges
// in the sideband system. It is built in place (a copy of the record would
// cost about as much as the rest of a sample's bookkeeping); the power
// form's drain regions and charges join it as in Kind::evaluate.
void SpectralKind::hb_evaluate(Instance *j, const Model *m, int k, const double *v, Results *r, int load_matrix)
{
    const int request = !load_matrix ? 13 : gCircuit->SmallSignalMode != 0 ? 10 : 15;
    MosPoint &p = *::new (static_cast<void *>(&r->point))
        MosPoint(evaluate_mosfet(v[kVds], v[kVgs], v[kVbs], j, m, request, nqs_on(j) ? v[kVq] : 0.0));
    if (m->Idsmod == 9) {
        powmos_drain(j, m, v[kVgs], v[kVdm], v[kVjfet], v[kVepi], p);
        if (request & kWantCharges)
            powmos_charges(j, m, v[kVgs], v[kVdse], p);
    }
    if (!m->ChargeMatrix) {
        for (int gate = 0; gate < 3; ++gate)
            r->rate[gate] = rates[gate][k];
        r->sign = m->PMOS ? -1.0 : 1.0; // the derivatives are in the type-normalised voltages
    }
}

void SpectralKind::hb_points(Instance *j, const Model *m, const Results *p, const SpectralSamples &samples)
{
    if (j->NoiseOn && envelope_noise_draw())
        envelope_noise(j, m, p, samples.count(), samples.fft_size());
}

void SpectralKind::hb_network(Instance *j, const Model *, int load_matrix, int)
{
    if (j->DrainSeries)
        spbResistor(j->DrainConductance, &j->DrainResTemplate, j->DrainNode, j->DrainPrimeNode, load_matrix);
    if (j->SourceSeries)
        spbResistor(j->SourceConductance, &j->SourceResTemplate, j->SourceNode, j->SourcePrimeNode, load_matrix);
    if (j->GateSeries)
        spbResistor(j->GateConductance, &j->GateResTemplate, j->GateNode, j->GatePrimeNode, load_matrix);
}

int SpectralSetUpMOSFETs(ModelKnot *first) { return devices::nonlinear::sampled_spectral_set_up<SpectralKind>(first); }

int SpectralLoadMOSFETs(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    return devices::nonlinear::sampled_spectral_load<SpectralKind>(first, load_jacobian, full_bandwidth);
}

int SSSpectralLoadMOSFETs(ModelKnot *first) { return devices::nonlinear::sampled_sideband_load<SpectralKind>(first); }

} // namespace mosfet
