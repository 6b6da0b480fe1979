// The noise of the VBIC kind (shot noise of the transport, parasitic and
// base currents with flicker on the two base-emitter diodes, thermal noise
// of the resistances) in the small-signal analysis and under a pump, and its
// safe-operating-area warnings.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "admin/load_context.h"
#include "devices/compact/compact.h"
#include "devices/compact/vbic.h"
#include "devices/fm_noise.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"

namespace devices::vbic {

namespace {

constexpr double kTwoCharge = 3.20435466e-19;
constexpr double kFourBoltzmann = 5.522632e-23;
// The lowest frequency the flicker terms are taken at: a noise frequency of
// 0 would make them infinite.
constexpr double kLowestFlickerFrequency = 8.9e-15;

} // namespace

namespace {

// The noise sources of one evaluation: the shot and thermal densities (the
// flicker-free part) in `rows`, and per row the current its flicker noise
// follows (0 for none); the row count.
int noise_rows(const Instance *d, const Model *m, const Results &r, compact::NoiseRow rows[11],
               double flicker_current[11])
{
    const double kT4 = kFourBoltzmann * d->tempDev;
    const int *n = d->node;
    const Dual *I = r.I;
    int k = 0;
    auto add = [&](const char *name, int p, int q, double density, double flicker = 0.0) {
        flicker_current[k] = m->Kfn > 0 ? flicker : 0.0;
        rows[k++] = {name, p, q, density};
    };
    add("itzf", n[kCI], n[kEI], kTwoCharge * std::fabs(r.Itzf.v));
    add("iccp", n[kBX], n[kSI], kTwoCharge * std::fabs(I[kIccp].v));
    add("ibe", n[kBI], n[kEI], kTwoCharge * std::fabs(I[kIbe].v), I[kIbe].v);
    add("ibep", n[kBX], n[kBP], kTwoCharge * std::fabs(I[kIbep].v), I[kIbep].v);
    add("rbi", n[kBX], n[kBI], kT4 * I[kIrbi].d[kVrbi]);
    if (m->rbpGiven)
        add("rbp", n[kCX], n[kBP], kT4 * I[kIrbp].d[kVrbp]);
    add("rci", n[kCX], n[kCI], kT4 * I[kIrci].d[kVrci]);
    if (m->rcxGiven)
        add("rcx", n[kC], n[kCX], kT4 * I[kIrcx].d[kVrcx]);
    if (m->rbxGiven)
        add("rbx", n[kB], n[kBX], kT4 * I[kIrbx].d[kVrbx]);
    if (m->reGiven)
        add("re", n[kE], n[kEI], kT4 * I[kIre].d[kVre]);
    if (m->rsGiven)
        add("rs", n[kS], n[kSI], kT4 * I[kIrs].d[kVrs]);
    return k;
}

double flicker_density(const Model *m, double current, double f)
{
    return m->Kfn > 0 && current != 0 ? m->Kfn * std::pow(std::fabs(current), m->Afn) / std::pow(f, m->Bfn) : 0.0;
}

// The sources over the period: each row's density at every sample (its
// modulation), and the mean of each flicker current.
struct PeriodRows {
    compact::NoiseRow rows[11];
    int count = 0;
    std::vector<double> density[11];
    double flicker_current[11] = {};
    int samples = 0;
};

void period_rows(Instance *d, Model *m, PeriodRows *out)
{
    SpectralSamples samples(d->spectralModel);
    const int n = samples.count();
    out->samples = n;
    double flicker_sum[11] = {};
    for (int k = 0; k < n; ++k) {
        double v[kVarCount];
        variables_of(d, [&](int node) { return samples.at(node, k); }, v);
        Results r;
        EvaluateVBIC(v, &r, d, m, 3);
        double current[11];
        out->count = noise_rows(d, m, r, out->rows, current);
        for (int j = 0; j < out->count; ++j) {
            if (out->density[j].empty())
                out->density[j].assign((size_t)n, 0.0);
            out->density[j][(size_t)k] = out->rows[j].density;
            flicker_sum[j] += current[j];
        }
    }
    for (int j = 0; j < out->count; ++j)
        out->flicker_current[j] = n > 0 ? flicker_sum[j] / n : 0.0;
}

// Each instance with its noise on and its sources over the period.
template <typename Visit> void for_each_noisy_period(ModelKnot *first, Visit visit)
{
    for_each_vbic(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!d->noiseOn)
            return;
        PeriodRows p;
        period_rows(d, m, &p);
        if (p.count > 0)
            visit(instance, d, m, p);
    });
}

} // namespace

int LinearNoise_VBICs(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x)
        return 0;
    double f = std::fabs(device_omega() / 6.283185307179586);
    if (f < kLowestFlickerFrequency)
        f = kLowestFlickerFrequency;
    for_each_vbic(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!d->noiseOn)
            return;
        double v[kVarCount];
        variables_at(d, x, v);
        Results r;
        EvaluateVBIC(v, &r, d, m, 3);
        compact::NoiseRow rows[11];
        double flicker[11];
        const int k = noise_rows(d, m, r, rows, flicker);
        for (int j = 0; j < k; ++j)
            rows[j].density += flicker_density(m, flicker[j], f);
        compact::add_noise_rows(transfer, correlation, count, instance, kKindName,
                                std::span<const compact::NoiseRow>(rows, (size_t)k));
    });
    return 0;
}

// Under a pump each shot source follows its current and each resistor its
// conductance over the period (cyclostationary: the harmonics of the
// density correlate the sidebands); the flicker noise takes the period mean
// of its current at each sideband's frequency.
int SpectralNoise_VBICs(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_noisy_period(first, [&](InstKnot *instance, Instance *d, Model *m, const PeriodRows &p) {
        SS_Modulation w[11];
        for (int j = 0; j < p.count; ++j) {
            for (int k = 0; k < p.samples; ++k)
                w[j][k] = p.density[j][(size_t)k];
            w[j].transform(p.samples);
        }
        const int full = d->spectralModel ? 1 : 0;
        add_named_noise(
            correlation, count, instance_path(instance), kKindName, p.count,
            [&](int s) { return p.rows[s].name; },
            [&](int i, int k, int s) {
                const compact::NoiseRow &row = p.rows[s];
                std::complex<double> c = w[s].pair(adjoint, i, k, row.p, row.n, 1.0, full);
                if (p.flicker_current[s] != 0)
                    c += sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int band) {
                        return flicker_density(m, p.flicker_current[s],
                                               std::max(sideband_hertz(band), kLowestFlickerFrequency));
                    });
                return c;
            });
    });
    return 0;
}

// An oscillator's phase noise: each shot source through the sensitivity with
// the harmonics of its density over the period, the base currents' flicker
// noise (their mean currents) through the DC sensitivity at the offset, and
// each resistance white at its mean density. Reported base currents first,
// then the transport currents, then the resistances.
int FM_Noise_VBICs(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    const double f = std::fabs(offset);
    auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
    for_each_noisy_period(first, [&](InstKnot *instance, Instance *d, Model *m, const PeriodRows &p) {
        // Rows 0..3 are the shot sources itzf, iccp, ibe, ibep; the FM order
        // puts ibe and ibep first.
        int order[11];
        int n = 0;
        for (int j : {2, 3, 0, 1})
            order[n++] = j;
        for (int j = 4; j < p.count; ++j)
            order[n++] = j;
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), kKindName, p.count, [&](int s) { return p.rows[order[s]].name; },
            [&](int, int, int s) -> std::complex<double> {
                const int j = order[s];
                const compact::NoiseRow &r = p.rows[j];
                const std::vector<double> &density = p.density[j];
                if (j >= 4) {
                    double mean = 0;
                    for (double x : density)
                        mean += x;
                    return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : mean / (double)density.size());
                }
                const std::vector<std::complex<double>> spectrum = fm_harmonics(density, 2 * L - 1);
                double c = FM_Shot(sensitivity, r.p, r.n, spectrum.data(), 1.0);
                if (p.flicker_current[j] != 0 && f > 0) {
                    const double delta = dc(r.p) - dc(r.n);
                    c += flicker_density(m, p.flicker_current[j], f) * delta * delta;
                }
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

int StrangeVBIC_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!x || !next_slot)
        return 0;
    compact::AreaReport report{kKindName, slots, next_slot};
    for_each_vbic(first, [&](InstKnot *instance, Instance *d, Model *m) {
        if (!m->soaGiven || report.full())
            return;
        auto warn = [&](const char *condition) { report.warn(instance, condition); };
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
    });
    return report.stored;
}

} // namespace devices::vbic
