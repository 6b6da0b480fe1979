// The noise of the MOS9 kind: the channel's thermal noise between its drain
// and source sides, the flicker noise between drain and source, and the
// noise the channel induces on the gate (towards the source side),
// correlated with the thermal noise by the purely imaginary coefficient
// 0.4 j; in small-signal, pumped (harmonic-balance), envelope and
// oscillator phase noise. The junctions are noiseless.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "devices/compact/mos9.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"

namespace devices::mos9 {

namespace {

constexpr double kTwoPi = 6.283185307179586;
using Complex = std::complex<double>;

// The densities of one instance at angular frequency w (f in hertz) from
// the noise transconductance gn and the thermal-noise conductance Nth:
// thermal NT Nth, flicker NFM gn^2/f (none at f = 0), induced gate noise
// NT gn (wC)^2/(3 gn^2 + 0.225 (wC)^2) and the magnitude E of its
// correlation with the thermal noise, 0.4 sqrt(S_th S_g).
struct Densities {
    double thermal, flicker, gate, cross;
};

Densities densities(const Instance *d, double gn, double Nth, double w, double f)
{
    const double NT = d->s.NT, wC = w * d->s.COXM;
    const double denominator = 3 * gn * gn + 0.225 * wC * wC;
    Densities n;
    n.thermal = NT * Nth;
    n.flicker = f != 0 ? d->s.NFM * gn * gn / f : 0.0;
    n.gate = denominator > 0 ? NT * gn * wC * wC / denominator : 0.0;
    n.cross = denominator > 0 ? 0.4 * NT * wC * std::sqrt(std::max(Nth * gn, 0.0) / denominator) : 0.0;
    return n;
}

// Which terminal is the channel's source side: the source while the
// device's own Vds (after the polarity) is not negative.
struct Sides {
    int drain, source;
};
Sides sides(const Instance *d, const Model *m, double Vds)
{
    return m->sign * Vds >= 0 ? Sides{d->drain, d->source} : Sides{d->source, d->drain};
}

// The gate and channel sources' share of the pair of outputs with
// transfers Ti, Tk (gate, channel): the 2x2 correlation matrix [[S_g, -jE],
// [+jE, S_th]].
Complex gate_and_channel(const Densities &n, const Complex Ti[2], const Complex Tk[2], bool with_thermal)
{
    Complex sum = n.gate * Ti[0] * std::conj(Tk[0]) + Complex(0, -n.cross) * Ti[0] * std::conj(Tk[1]) +
                  Complex(0, n.cross) * Ti[1] * std::conj(Tk[0]);
    if (with_thermal)
        sum += n.thermal * Ti[1] * std::conj(Tk[1]);
    return sum;
}

// The DC term of a node's large-signal solution (0 for ground).
double bias(int row)
{
    SpectralVector **spectra = gCircuit ? gCircuit->SolutionSpectrumList : nullptr;
    return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0;
}

// The noise transconductance and thermal-noise conductance over the
// period: n samples (one at the bias with the spectral mode off), their
// magnitudes or signed.
int noise_waveforms(const Instance *d, const Model *m, bool magnitude, std::vector<double> *gn, std::vector<double> *Nth)
{
    SpectralSamples samples(d->ModeOn);
    const int n = samples.count();
    gn->assign((size_t)n, 0.0);
    Nth->assign((size_t)n, 0.0);
    for (int k = 0; k < n; ++k) {
        Point p;
        EvaluateMOS9(samples.at(d->drain, k), samples.at(d->gate, k), samples.at(d->source, k),
                     samples.at(d->bulk, k), &p, d, m, 10);
        (*gn)[(size_t)k] = magnitude ? std::fabs(p.gn) : p.gn;
        (*Nth)[(size_t)k] = magnitude ? std::fabs(p.Nth) : p.Nth;
    }
    return n;
}

double mean(const std::vector<double> &w)
{
    double sum = 0;
    for (double x : w)
        sum += x;
    return w.empty() ? 0.0 : sum / (double)w.size();
}

} // namespace

int MOS9_LinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    const double w = device_omega();
    if (!x)
        return 0;
    for_each_mos9(first, [&](InstKnot *instance, Model *m, Instance *d) {
        if (!d->NoiseOn)
            return;
        Point p;
        evaluate_at(x, &p, d, m, 5);
        const Densities n = densities(d, std::max(p.gn, 0.0), p.Nth, w, w / kTwoPi);
        const Sides side = sides(d, m, voltage(x, d->drain) - voltage(x, d->source));
        add_noise_correlation(correlation, count, instance_path(instance), kKindName, [&](int i, int k) {
            auto transfers = [&](const ComplexPair *z, Complex T[2]) {
                T[0] = entry(z, d->gate) - entry(z, side.source);
                T[1] = entry(z, side.drain) - entry(z, side.source);
            };
            Complex Ti[2], Tk[2];
            transfers(transfer[i], Ti);
            transfers(transfer[k], Tk);
            const Complex Di = entry(transfer[i], d->drain) - entry(transfer[i], d->source),
                          Dk = entry(transfer[k], d->drain) - entry(transfer[k], d->source);
            return gate_and_channel(n, Ti, Tk, true) + n.flicker * Di * std::conj(Dk);
        });
    });
    return 0;
}

// Under the pump the thermal noise follows NT Nth(t) and so correlates the
// sidebands through its harmonics; the flicker noise takes the mean noise
// transconductance at each sideband's own frequency, and the induced gate
// noise and its correlation the mean values at each sideband's frequency.
int MOS9_SpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_mos9(first, [&](InstKnot *instance, Model *m, Instance *d) {
        if (!d->NoiseOn)
            return;
        SS_Modulation channel;
        std::vector<double> gn, Nth;
        const int n = noise_waveforms(d, m, true, &gn, &Nth);
        for (int k = 0; k < n; ++k)
            channel[k] = Nth[(size_t)k];
        channel.transform(n);
        const double gn0 = mean(gn), Nth0 = mean(Nth);
        std::vector<Densities> at((size_t)sidebands);
        for (int s = 0; s < sidebands; ++s) {
            const double f = sideband_hertz(s);
            at[(size_t)s] = densities(d, gn0, Nth0, kTwoPi * f, f);
        }
        const Sides side = sides(d, m, bias(d->drain) - bias(d->source));
        const int full = d->ModeOn ? 1 : 0;
        add_noise_correlation(correlation, count, instance_path(instance), kKindName, [&](int i, int k) {
            Complex c = channel.pair(adjoint, i, k, side.drain, side.source, d->s.NT, full);
            for (int s = 0; s < sidebands; ++s) {
                const Complex Ti[2] = {sideband_transfer(adjoint, i, d->gate, side.source, s),
                                       sideband_transfer(adjoint, i, side.drain, side.source, s)};
                const Complex Tk[2] = {sideband_transfer(adjoint, k, d->gate, side.source, s),
                                       sideband_transfer(adjoint, k, side.drain, side.source, s)};
                const Densities &w = at[(size_t)s];
                c += gate_and_channel(w, Ti, Tk, false) +
                     w.flicker * sideband_transfer(adjoint, i, d->drain, d->source, s) *
                         std::conj(sideband_transfer(adjoint, k, d->drain, d->source, s));
            }
            return c;
        });
    });
    return 0;
}

void MOS9_EnvelopeNoise(const Instance *d, const Model *m, int N)
{
    std::vector<double> gn, Nth;
    const int n = noise_waveforms(d, m, true, &gn, &Nth);
    const Sides side = sides(d, m, bias(d->drain) - bias(d->source));
    const double gn0 = mean(gn), Nth0 = mean(Nth);
    // The induced gate noise and its correlation -jE with the channel at
    // each analysis frequency, at the period means as in the
    // harmonic-balance noise: the channel's stationary share carries the
    // correlation, its waveform the rest (NT Nth(t) less that share, not
    // below 0).
    const int K = gCircuit->NumFreqs;
    std::vector<double> gate((size_t)K);
    std::vector<Complex> gate_channel((size_t)K);
    for (int k = 0; k < K; ++k) {
        const double w = gCircuit->OmegaList[k];
        const Densities at = densities(d, gn0, Nth0, w, w / kTwoPi);
        gate[(size_t)k] = at.gate;
        gate_channel[(size_t)k] = Complex(0, -at.cross);
    }
    const double Su = env_pair_stationary(gate.data(), gate_channel.data());
    env_correlated_pair(gate.data(), gate_channel.data(), Su, d->gate, side.source, side.drain, side.source);
    if (Su > 0.0 && d->s.NT > 0.0)
        for (double &x : Nth)
            x = std::max(x - Su / d->s.NT, 0.0);
    env_waveform_noise(Nth.data(), d->s.NT, n, N, side.drain, side.source);
    if (d->s.NFM != 0.0 && gn0 != 0.0)
        EnvFlickerBurst(d->drain, d->source, d->s.NFM * gn0 * gn0, 1.0, 0.0, 0.0);
}

// An oscillator's FM noise: the thermal noise NT Nth(t) meets the
// sensitivity's harmonics; the flicker noise at the offset moves the bias
// and acts through the DC sensitivity across drain and source.
int MOS9_FM_Noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_mos9(first, [&](InstKnot *instance, Model *m, Instance *d) {
        if (!d->NoiseOn)
            return;
        std::vector<double> gn, Nth;
        noise_waveforms(d, m, false, &gn, &Nth);
        const std::vector<Complex> spectrum = fm_harmonics(Nth, 2 * L - 1);
        const double gn0 = fm_harmonics(gn, 1)[0].real();
        const Sides side = sides(d, m, bias(d->drain) - bias(d->source));
        const double flicker = offset != 0.0 ? d->s.NFM * gn0 * gn0 / std::fabs(offset) : 0.0;
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), kKindName, 1, [](int) { return "ids"; },
            [&](int, int, int) -> Complex {
                const double d0 = (d->drain > 0 ? sensitivity[d->drain][0].Re : 0.0) -
                                  (d->source > 0 ? sensitivity[d->source][0].Re : 0.0);
                return FM_Chan(sensitivity, side.drain, side.source, spectrum.data(), d->s.NT) + flicker * d0 * d0;
            });
        *total += sum.re;
    });
    return 0;
}

} // namespace devices::mos9
