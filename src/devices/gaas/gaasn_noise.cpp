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
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/spectral_support.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

constexpr double kFourBoltzmann = 5.522632e-23;
// The transconductance the gate noise divides by where the channel is off.
constexpr double kLeastGm = 9.4e-8;

using Resistor = nonlinear::PairLead;

// The series resistors the instance has; their count.
[[gnu::always_inline]] inline int resistors_of(const GaAsN_ModelData *m, const GaAsN_InstData *d, Resistor out[3])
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

// The FET's correlation matrix at omega for the transconductance gm and the
// gate capacitance Cg: the induced gate noise, the drain's (its flicker
// noise, with its thermal noise where `thermal`) and their correlations
// gate-drain and drain-gate; F1 the gate charging factor. (Inlined into
// the walks.)
[[gnu::always_inline]] inline nonlinear::CorrelatedPair fet_densities(const GaAsN_ModelData *m, double fourkT, double gm,
                                                                      double Cg, double omega, cplx F1, bool thermal)
{
    gm = gm > 0 ? gm : kLeastGm;
    const double f = omega / kTwoPi;
    const double h = fourkT * omega * Cg * m->C * std::sqrt(m->R * m->P);
    const double flicker = f != 0 ? fourkT * m->Fnc * m->P * gm / f : 0.0;
    return {fourkT * m->R * (omega * Cg) * (omega * Cg) * std::norm(F1) / gm,
            thermal ? fourkT * m->P * gm + flicker : flicker, cplx(0, h) * std::conj(F1), cplx(0, -h) * F1};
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
    return fet_densities(m, kFourBoltzmann * d->Temp, s.Gm, s.dQgs_dVgsc, omega, gate_charging_of(m, d, omega), true);
}

int Kind::pair_leads(const GaAsN_InstData *d, const GaAsN_ModelData *m, nonlinear::PairLead out[kPairLeadCount])
{
    return resistors_of(m, d, out);
}

// The period's samples of gm (at least kLeastGm) and its mean with the
// mean of Cgs: the pumped noise's state.
Kind::PairMeans Kind::pair_period(GaAsN_InstData *d, GaAsN_ModelData *m, std::vector<double> *gm)
{
    double cg = 0.0;
    const int n = noise_waveforms(m, d, gm, &cg);
    return {mean_of(*gm, n), cg};
}

// The gate noise and its correlations at the period means, the gate noise
// charging Cgs through Rgs as in the linear noise; the drain's flicker
// noise as its stationary share.
nonlinear::CorrelatedPair Kind::pair_pumped(const GaAsN_InstData *d, const GaAsN_ModelData *m, const PairMeans &means,
                                            double omega)
{
    return fet_densities(m, kFourBoltzmann * d->Temp, means.gm, means.cg, omega, gate_charging_of(m, d, omega), false);
}

// The drain's flicker noise 4kT Fnc P gm / f at the mean gm.
nonlinear::PairFlicker Kind::pair_flicker(const GaAsN_InstData *d, const GaAsN_ModelData *m, const PairMeans &means)
{
    return {{kFourBoltzmann * d->Temp * m->Fnc * m->P, 1.0, 1.0}, means.gm};
}

} // namespace gaasn

template int devices::nonlinear::pair_linear_noise<gaasn::Kind>(ModelKnot *, ComplexPair **, ComplexPair **, int);
template int devices::nonlinear::pair_spectral_noise<gaasn::Kind>(ModelKnot *, SpectralVector ***, ComplexPair **, int,
                                                                  int, int);
template int devices::nonlinear::pair_fm_noise<gaasn::Kind>(ModelKnot *, SpectralVector **, double, double *);
template void devices::nonlinear::pair_envelope_noise<gaasn::Kind>(gaasn::GaAsN_InstData *, gaasn::GaAsN_ModelData *,
                                                                   int);
