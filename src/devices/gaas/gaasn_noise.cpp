// The GaAs MESFET's noise: the drain and induced gate noise of the FET with
// the coefficients P, R and C (correlated through C), drain flicker noise
// with the corner Fnc, and the thermal noise of the series resistors with
// their inductances; in the small-signal analysis, under a pump (the drain
// noise following the transconductance over the period), in envelope noise
// and in an oscillator's FM noise.
#include <cmath>
#include <complex>
#include <vector>

#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/fm_noise.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/junction/junction.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

constexpr double kFourBoltzmann = 5.522632e-23;
// The transconductance the gate noise divides by where the channel is off.
constexpr double kLeastGm = 9.4e-8;

// The thermal noise density of R in series with L at omega.
double series_density(double fourkT, double R, double L, double omega)
{
    return nonlinear::pair_lead_density(fourkT, {nullptr, 0, 0, R, L}, omega);
}

using Resistor = nonlinear::PairLead;

// The series resistors the instance has; their count.
int resistors_of(const GaAsN_ModelData *m, const GaAsN_InstData *d, Resistor out[3])
{
    int count = 0;
    if (d->HasRg)
        out[count++] = {"Rg", d->node[Node::Gate], d->node[Node::GatePrime], d->RgT, m->LgOn ? m->Lg : 0};
    if (d->HasRd)
        out[count++] = {"Rd", d->node[Node::Drain], d->node[Node::DrainPrime], d->RdT, m->LdOn ? m->Ld : 0};
    if (d->HasRs)
        out[count++] = {"Rs", d->node[Node::Source], d->node[Node::SourcePrime], d->RsT, m->LsOn ? m->Ls : 0};
    return count;
}

// The FET's densities at omega for the transconductance gm and the gate
// capacitance Cg: gate, drain (thermal and flicker) and their correlations
// gate-drain and drain-gate; F1 the gate charging factor.
struct FetDensities {
    double gate, drain, flicker;
    cplx gate_drain, drain_gate;
};

FetDensities fet_densities(const GaAsN_ModelData *m, double fourkT, double gm, double Cg, double omega, cplx F1)
{
    gm = gm > 0 ? gm : kLeastGm;
    const double f = omega / kTwoPi;
    const double h = fourkT * omega * Cg * m->C * std::sqrt(m->R * m->P);
    return {fourkT * m->R * (omega * Cg) * (omega * Cg) * std::norm(F1) / gm, fourkT * m->P * gm,
            f != 0 ? fourkT * m->Fnc * m->P * gm / f : 0.0, cplx(0, h) * std::conj(F1), cplx(0, -h) * F1};
}

// The gate and drain terms of one output pair with the transfers (gate,
// drain) of outputs l and q.
cplx fet_pair(const FetDensities &w, const cplx Tl[2], const cplx Tq[2], bool with_thermal_drain)
{
    const double drain = (with_thermal_drain ? w.drain : 0.0) + w.flicker;
    return Tl[0] * w.gate * std::conj(Tq[0]) + Tl[1] * drain * std::conj(Tq[1]) +
           Tl[0] * w.gate_drain * std::conj(Tq[1]) + Tl[1] * w.drain_gate * std::conj(Tq[0]);
}

// The transconductance at each sample of the period (at least kLeastGm; one
// sample for an instance evaluated at its bias alone), and the mean gate
// capacitance; the count of samples.
int noise_waveforms(GaAsN_ModelData *m, GaAsN_InstData *d, std::vector<double> *gm, double *mean_cg)
{
    SpectralSamples samples(d->Mode);
    const int n = samples.count();
    gm->assign((size_t)n, 0.0);
    double sum_cg = 0.0;
    const double *kept = pumped_voltages(d, n);
    for (int k = 0; k < n; ++k) {
        const double vg = samples.at(d->node[Node::GatePrime], k);
        const GaAsN_SmallSignal s = small_signal_at(pumped_bias(m, d, kept, n, k, samples.at(d->node[Node::Branch], k),
                                                                vg - samples.at(d->node[Node::SourcePrime], k),
                                                                vg - samples.at(d->node[Node::DrainPrime], k)),
                                                    d, m);
        (*gm)[(size_t)k] = s.Gm > 0 ? s.Gm : kLeastGm;
        sum_cg += s.dQgs_dVgsc;
    }
    *mean_cg = n > 0 ? sum_cg / n : 0.0;
    return n;
}

// The gate charging factor of Rgs at omega (1 without Rgs).
cplx gate_charging_of(const GaAsN_ModelData *m, const GaAsN_InstData *d, double omega)
{
    return m->Rgs != 0 ? gate_charging(m->Rgs, m->Gscap != 0 ? d->CgsT : 0.0, omega) : 1.0;
}

double mean_of(const std::vector<double> &v, int n)
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += v[(size_t)k];
    return n > 0 ? sum / n : 0.0;
}

} // namespace

// The linear noise (the kit's correlated pair): the gate and drain noise
// at the operating point's gm and Cgs, the gate noise charging Cgs through
// Rgs; the drain's flicker noise beside its thermal noise.
nonlinear::CorrelatedPair Kind::pair_densities(const GaAsN_InstData *d, const GaAsN_ModelData *m, double omega)
{
    const GaAsN_SmallSignal &s = d->op;
    const FetDensities w =
        fet_densities(m, kFourBoltzmann * d->Temp, s.Gm, s.dQgs_dVgsc, omega, gate_charging_of(m, d, omega));
    return {w.gate, w.drain + w.flicker, w.gate_drain, w.drain_gate};
}

int Kind::pair_leads(const GaAsN_InstData *d, const GaAsN_ModelData *m, nonlinear::PairLead out[kPairLeadCount])
{
    return resistors_of(m, d, out);
}

// Under a pump the drain's thermal noise 4kT P gm(t) is cyclostationary: it
// correlates the sidebands through the harmonics of gm over the period. The
// induced gate noise, its correlation with the drain and the flicker noise
// take the period means of gm and Cgs at each sideband's frequency; the
// resistors are white at every sideband.
int GaAsN_SpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_gaasn(first, [&](InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d) {
        if (!d->Noise || !d->Initialized)
            return;
        const double fourkT = kFourBoltzmann * d->Temp;
        std::vector<double> gm;
        double cg = 0.0;
        const int n = noise_waveforms(m, d, &gm, &cg);
        SS_Modulation channel;
        for (int k = 0; k < n; ++k)
            channel[k] = gm[(size_t)k];
        channel.transform(n);
        const double gm0 = mean_of(gm, n);
        std::vector<FetDensities> at((size_t)sidebands);
        // The induced gate noise charges Cgs through Rgs, as in the linear noise.
        for (int s = 0; s < sidebands; ++s) {
            const double omega = kTwoPi * sideband_hertz(s);
            at[(size_t)s] = fet_densities(m, fourkT, gm0, cg, omega, gate_charging_of(m, d, omega));
        }
        Resistor resistors[3];
        const int resistor_count = resistors_of(m, d, resistors);
        const int G = d->node[Node::GatePrime], D = d->node[Node::DrainPrime], S = d->node[Node::SourcePrime];
        add_noise_correlation(correlation, count, instance_path(instance), "GaAs", [&](int i, int k) {
            cplx c = channel.pair(adjoint, i, k, D, S, fourkT * m->P, 1);
            for (int s = 0; s < sidebands; ++s) {
                const cplx Ti[2] = {sideband_transfer(adjoint, i, G, S, s), sideband_transfer(adjoint, i, D, S, s)};
                const cplx Tk[2] = {sideband_transfer(adjoint, k, G, S, s), sideband_transfer(adjoint, k, D, S, s)};
                c += fet_pair(at[(size_t)s], Ti, Tk, false);
            }
            for (int r = 0; r < resistor_count; ++r) {
                const Resistor &x = resistors[r];
                c += sideband_diagonal(adjoint, i, k, x.outer, x.inner, [&](int s) {
                    return series_density(fourkT, x.R, x.L, kTwoPi * sideband_hertz(s));
                });
            }
            return c;
        });
    });
    return 0;
}

void GaAsN_EnvelopeNoise(GaAsN_ModelData *m, GaAsN_InstData *d)
{
    const int N = gCircuit->NumTimePoints;
    const double fourkT = kFourBoltzmann * d->Temp;
    std::vector<double> gm;
    double cg = 0.0;
    const int n = noise_waveforms(m, d, &gm, &cg);
    const double gm0 = mean_of(gm, n);
    // The induced gate noise and its correlation with the drain at each
    // analysis frequency, at the period means of gm and Cgs as in the
    // harmonic-balance noise: the drain's stationary share carries the
    // correlation, its waveform the rest (4kT P gm(t) less that share, not
    // below 0).
    double Su = 0.0;
    if (m->R != 0.0) {
        const int K = gCircuit->NumFreqs;
        std::vector<double> gate((size_t)K);
        std::vector<cplx> gate_drain((size_t)K);
        for (int k = 0; k < K; ++k) {
            const double omega = gCircuit->OmegaList[k];
            const FetDensities w = fet_densities(m, fourkT, gm0, cg, omega, gate_charging_of(m, d, omega));
            gate[(size_t)k] = w.gate;
            gate_drain[(size_t)k] = w.gate_drain;
        }
        Su = env_pair_stationary(gate.data(), gate_drain.data());
        env_correlated_pair(gate.data(), gate_drain.data(), Su, d->node[Node::GatePrime], d->node[Node::SourcePrime],
                            d->node[Node::DrainPrime], d->node[Node::SourcePrime]);
    }
    const double scale = fourkT * m->P;
    if (Su > 0.0 && scale > 0.0)
        for (int k = 0; k < n; ++k)
            gm[(size_t)k] = std::max(gm[(size_t)k] - Su / scale, 0.0);
    env_waveform_noise(gm.data(), scale, n, N, d->node[Node::DrainPrime], d->node[Node::SourcePrime]);
    if (m->Fnc != 0.0)
        EnvFlickerBurst(d->node[Node::DrainPrime], d->node[Node::SourcePrime], fourkT * m->Fnc * m->P * gm0, 1.0, 0.0,
                        0.0);
    Resistor resistors[3];
    const int resistor_count = resistors_of(m, d, resistors);
    for (int r = 0; r < resistor_count; ++r)
        spbLoadRHS_NoiseRL(resistors[r].R, resistors[r].L, d->Temp, resistors[r].outer, resistors[r].inner);
}

// An oscillator's FM noise: the drain's thermal noise 4kT P gm(t) meets the
// sensitivity's harmonics; the flicker noise at the offset moves the bias
// and acts through the DC sensitivity across drain and source; the series
// resistors are white. The induced gate noise grows with the square of the
// frequency and is left out at the offsets of FM noise.
int GaAsN_FM_Noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_gaasn(first, [&](InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d) {
        if (!d->Noise || !d->Initialized)
            return;
        const double fourkT = kFourBoltzmann * d->Temp;
        std::vector<double> gm;
        double cg = 0.0;
        const int n = noise_waveforms(m, d, &gm, &cg);
        const std::vector<cplx> spectrum = fm_harmonics(gm, 2 * L - 1);
        const double gm0 = mean_of(gm, n);
        Resistor resistors[3];
        const int resistor_count = resistors_of(m, d, resistors);
        const int D = d->node[Node::DrainPrime], S = d->node[Node::SourcePrime];
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), "GaAs", 1 + resistor_count,
            [&](int source) { return source == 0 ? "Ids" : resistors[source - 1].name; },
            [&](int, int, int source) -> cplx {
                if (source > 0) {
                    const Resistor &r = resistors[source - 1];
                    return FM_Res(sensitivity, r.outer, r.inner, fourkT / r.R);
                }
                // The flicker density 4kT Fnc P gm / f at the offset, by the
                // rule of every kind's flicker noise.
                return FM_Chan(sensitivity, D, S, spectrum.data(), fourkT * m->P) +
                       FM_Flicker(sensitivity, D, S, &gm0, std::fabs(offset), fourkT * m->Fnc * m->P, 1.0, 1.0);
            });
        *total += sum.re;
    });
    return 0;
}

} // namespace gaasn

template int devices::nonlinear::pair_linear_noise<gaasn::Kind>(ModelKnot *, ComplexPair **, ComplexPair **, int);
