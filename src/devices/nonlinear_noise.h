// The kit's noise entries for a nonlinear kind: the linear, spectral, FM and
// envelope noise walks (see devices/nonlinear_support.h for the traits they
// read).
#pragma once

#include "devices/nonlinear_support.h"

namespace devices::nonlinear {

// Noise.

// One present noise source of an evaluation: its nodes, its flicker-free
// density, the current its flicker noise follows (0: none) and its row of
// kNoise.
struct NoiseRow {
    const char *name;
    int p, n;
    double density, flicker_current;
    int def;
    // The factor of the density in the sideband and FM products (2q for a
    // shot source of a kind with kShotFactorApart, 1 otherwise).
    double factor = 1.0;
};

// The junction kinds' older noise form, each a constexpr bool of the traits
// (false when left out). kShotFactorApart: a shot source's density over the
// period is |I(t)|, and 2q the factor of its sideband and FM products.
// kSidebandFull: the sideband correlation is taken over every pair of
// sidebands also for an instance evaluated once at its bias.
// kSidebandOneTerm: an instance's sideband noise is recorded as one term of
// the instance, not by source.
ZV_NONLINEAR_OPTION(kShotFactorApart);
ZV_NONLINEAR_OPTION(kSidebandFull);
ZV_NONLINEAR_OPTION(kSidebandOneTerm);
// Option kNoiseWithoutRecord (the table transistors, whose sources are their
// series R-L branches alone): no source reads the record, so the walks
// evaluate the kind neither at the bias nor over the period, and need no
// solution.
ZV_NONLINEAR_OPTION(kNoiseWithoutRecord);
// More of that form (the diode's). kSidebandWithoutFlicker: the sideband
// noise leaves flicker noise out. kSidebandWhiteThermal: a thermal source's
// sideband noise is its density at each sideband, added onto the instance's
// one term sideband by sideband (with kSidebandOneTerm). kFmJunctionFlicker:
// in FM noise a shot source's flicker noise follows the mean of its |I(t)|
// harmonics and a thermal source takes its density at the bias.
ZV_NONLINEAR_OPTION(kSidebandWithoutFlicker);
ZV_NONLINEAR_OPTION(kSidebandWhiteThermal);
ZV_NONLINEAR_OPTION(kFmJunctionFlicker);
// The PIN diode's form under a pump: kThermalWhite, a thermal source white
// at its density at the bias (the sideband diagonal, and in FM noise that
// density as kFmJunctionFlicker takes it); kFlickerOfMeanMagnitude, the
// flicker noise following the period mean of |I| instead of the mean of I.
ZV_NONLINEAR_OPTION(kThermalWhite);
ZV_NONLINEAR_OPTION(kFlickerOfMeanMagnitude);

// The bipolar form under a pump. kThermalFactorApart: a thermal source's
// density at a bias stays 4kT·dI/dV, its modulation over the period is
// |dI/dV| and 4kT the factor of its sideband and FM products (as
// kShotFactorApart does for a shot source). kSidebandLeadingFirst: the
// instance's one sideband term sums the `fm_first` sources first, in the
// order FM noise reports them. Hook noise_modulation(instance, i) says how
// thermal source i follows the pump: white at its density at the bias, at
// the period mean of its modulation alone (the sidebands uncorrelated), or
// over the whole period. Hook burst(model) gives burst noise
// K |I|^A / (1 + (f/F)^2) that, beside the flicker noise, follows the period
// mean of |I| of each flicker source, at each sideband and at the FM offset.
ZV_NONLINEAR_OPTION(kThermalFactorApart);
ZV_NONLINEAR_OPTION(kSidebandLeadingFirst);
enum class NoiseModulation { White, Mean, Period };
template <class K>
constexpr bool kHasNoiseModulation = requires(const typename K::Instance *d) { K::noise_modulation(d, 0); };
struct Burst {
    double K, A, F;
};
template <class K> constexpr bool kHasBurst = requires(const typename K::Model *m) { K::burst(m); };
// The flicker and burst weights of a mean current I, and their density at f
// (no flicker term at f = 0).
struct LowFrequency {
    double flicker, burst, Bf, F;
    LowFrequency(const Flicker &law, const Burst &b, double I)
        : flicker(law.Kf > 0 ? law.Kf * std::pow(I, law.Af) : 0.0), burst(b.K * std::pow(I, b.A)), Bf(law.Bf), F(b.F)
    {
    }
    bool any() const { return flicker > 0 || burst != 0.0; }
    double at(double f) const
    {
        double w = burst != 0.0 ? burst / ((f / F) * (f / F) + 1) : 0.0;
        if (flicker > 0 && f != 0.0)
            w += flicker / std::pow(f, Bf);
        return w;
    }
};

// The name an instance's noise is recorded under: kName, or what hook
// kind_name(instance) gives (kinds that share their entries under several
// names: BJT and KV_BJT2).
template <class K> inline const char *noise_kind_name(const InstKnot *instance)
{
    if constexpr (requires { K::kind_name(instance); })
        return K::kind_name(instance);
    else
        return K::kName;
}

// The flicker density at f of a source following `current`.
inline double flicker_density(const Flicker &law, double current, double f)
{
    return law.Kf > 0 && current != 0 ? law.Kf * std::pow(std::fabs(current), law.Af) / std::pow(f, law.Bf) : 0.0;
}

// The present sources of one evaluation (hooks noise_present(model, i) and
// noise_present_in(instance, model, i), true for all when left out); their
// count.
template <class K>
int noise_rows(const typename K::Instance *d, const typename K::Model *m, const typename K::Results &r,
               NoiseRow rows[kNoiseCount<K>])
{
    const double kT4 = kFourBoltzmann * K::noise_temperature(d);
    const Flicker law = K::flicker(m);
    int k = 0;
    for (int i = 0; i < kNoiseCount<K>; ++i) {
        if constexpr (requires { K::noise_present(m, i); })
            if (!K::noise_present(m, i))
                continue;
        // Hook noise_present_in(instance, model, i): false for a source the
        // instance has not (a series resistor its set-up did not take).
        if constexpr (requires { K::noise_present_in(d, m, i); })
            if (!K::noise_present_in(d, m, i))
                continue;
        const NoiseDef &def = K::kNoise[i];
        if constexpr (requires { K::noise_density(d, m, r, i); })
            if (def.kind == NoiseKind::Own) {
                const double I = def.flicker && law.Kf > 0 ? K::noise_current(r, def.branch) : 0.0;
                rows[k++] = {def.name, node_at<K>(d, def.nodes.p), node_at<K>(d, def.nodes.n),
                             K::noise_density(d, m, r, i), I, i};
                continue;
            }
        double density, flicker = 0.0;
        double factor = 1.0;
        if (def.kind == NoiseKind::Shot) {
            const double I = K::noise_current(r, def.branch);
            if constexpr (kShotFactorApartOf<K>) {
                density = std::fabs(I);
                factor = kTwoCharge;
            } else {
                density = kTwoCharge * std::fabs(I);
            }
            if (def.flicker)
                flicker = I;
        } else if (def.kind == NoiseKind::Thermal) {
            if constexpr (kThermalFactorApartOf<K>) {
                density = K::current_slope(r, def.branch, def.var);
                factor = kT4;
            } else {
                density = kT4 * K::current_slope(r, def.branch, def.var);
            }
        } else {
            density = 0.0;
            if constexpr (kHasSeriesRL<K>)
                density = series_rl_density(kT4, K::series_branch(d, m, i), device_omega());
        }
        rows[k++] = {def.name, node_at<K>(d, def.nodes.p), node_at<K>(d, def.nodes.n), density,
                     law.Kf > 0 ? flicker : 0.0, i, factor};
    }
    return k;
}

// Noise sources of the kind's own sums (a kind with kModulatedNoise[] in
// place of kNoise[]): each source's density at a bias is the kind's (hook
// noise_density(instance, model, results, v, i, f)); under a pump up to two
// record quantities (hook noise_quantities(instance, model, results, v,
// q[]), kNoiseQuantityCount of them) modulate it by their magnitudes, each
// with strength noise_strength(instance, i), besides the flicker density
// times f from the period means of the quantities (noise_flicker(instance,
// model, i, means)) and a white density (noise_white(instance, i)). Hook
// noise_source_present(instance, model, i) leaves sources out.
struct ModulatedNoiseDef {
    const char *name;
    NodePair nodes;
    int quantities[2]; // -1: none
};
template <class K> constexpr bool kModulatedNoise = requires { K::kModulatedNoise; };

// The present sources of an instance at its bias, their densities at f
// (signed: no flicker term at f <= 0), to every output pair.
template <class K>
void add_modulated_noise(ComplexPair **transfer, ComplexPair **correlation, int count, InstKnot *instance,
                         const typename K::Instance *d, const typename K::Model *m, const typename K::Results &r,
                         const double *v, double f)
{
    constexpr int kCount = (int)std::size(K::kModulatedNoise);
    JunctionNoiseSource sources[kCount];
    int n = 0;
    for (int i = 0; i < kCount; ++i)
        if (K::noise_source_present(d, m, i)) {
            const ModulatedNoiseDef &def = K::kModulatedNoise[i];
            sources[n++] = {def.name, K::noise_density(d, m, r, v, i, f), node_at<K>(d, def.nodes.p),
                            node_at<K>(d, def.nodes.n)};
        }
    add_junction_noise(transfer, correlation, count, instance_path(instance), K::kName, sources, n);
}

template <class K> int linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (!x && !kNoiseWithoutRecordOf<K>)
        return 0;
    const double hertz = std::fabs(device_omega() / 6.283185307179586);
    // The signed frequency, for the modulated sources (no flicker term at f <= 0).
    [[maybe_unused]] const double signed_hertz = device_omega() / 6.283185307179586;
    double f = hertz;
    if (f < kLowestFlickerFrequency)
        f = kLowestFlickerFrequency;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        [[maybe_unused]] double v[K::kVarCount];
        typename K::Results r;
        if constexpr (!kNoiseWithoutRecordOf<K>) {
            variables_at<K>(d, x, v);
            K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes);
        }
        if constexpr (kModulatedNoise<K>) {
            add_modulated_noise<K>(transfer, correlation, count, instance, d, m, r, v, signed_hertz);
        } else {
            NoiseRow rows[kNoiseCount<K>];
            JunctionNoiseSource sources[kNoiseCount<K>];
            const int n = noise_rows<K>(d, m, r, rows);
            const Flicker law = K::flicker(m);
            for (int j = 0; j < n; ++j) {
                double density = rows[j].density;
                if constexpr (kShotFactorApartOf<K> || kThermalFactorApartOf<K>)
                    density = rows[j].factor * density;
                // A kind's own low-frequency noise of a flicker source (hook
                // noise_low_frequency(model, I, f, density): the density with
                // its burst and flicker noise at f, unclamped, added in its
                // order; the BJT).
                if constexpr (requires { K::noise_low_frequency(m, 0.0, 0.0, 0.0); }) {
                    const NoiseDef &def = K::kNoise[rows[j].def];
                    sources[j] = {rows[j].name,
                                  def.flicker ? K::noise_low_frequency(m, K::noise_current(r, def.branch), hertz, density)
                                              : density,
                                  rows[j].p, rows[j].n};
                    continue;
                }
                sources[j] = {rows[j].name, density + flicker_density(law, rows[j].flicker_current, f), rows[j].p,
                              rows[j].n};
            }
            add_junction_noise(transfer, correlation, count, instance_path(instance), noise_kind_name<K>(instance),
                               sources, n);
        }
    });
    return 0;
}

// The sources over the period: each present source's density at every
// sample (its modulation) and the mean of its flicker current.
template <class K> struct PeriodRows {
    NoiseRow rows[kNoiseCount<K>];
    int count = 0;
    std::vector<double> density[kNoiseCount<K>];
    double flicker_current[kNoiseCount<K>] = {};
    int samples = 0;
};

template <class K> void period_rows(typename K::Instance *d, typename K::Model *m, PeriodRows<K> *out)
{
    // Sources that read no record: their rows alone, no samples.
    if constexpr (kNoiseWithoutRecordOf<K>) {
        out->count = noise_rows<K>(d, m, typename K::Results{}, out->rows);
        return;
    }
    SpectralSamples samples(K::spectral(d));
    const int n = samples.count();
    out->samples = n;
    double flicker_sum[kNoiseCount<K>] = {};
    for (int k = 0; k < n; ++k) {
        double v[K::kVarCount];
        variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes);
        out->count = noise_rows<K>(d, m, r, out->rows);
        for (int j = 0; j < out->count; ++j) {
            if (out->density[j].empty())
                out->density[j].assign((size_t)n, 0.0);
            out->density[j][(size_t)k] = out->rows[j].density;
            if constexpr (kFlickerOfMeanMagnitudeOf<K>)
                flicker_sum[j] += std::fabs(out->rows[j].flicker_current);
            else
                flicker_sum[j] += out->rows[j].flicker_current;
        }
    }
    for (int j = 0; j < out->count; ++j)
        out->flicker_current[j] = n > 0 ? flicker_sum[j] / n : 0.0;
}

// Each instance with its noise on and its sources over the period.
template <class K, typename Visit> void for_each_noisy_period(ModelKnot *first, Visit visit)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        PeriodRows<K> p;
        period_rows<K>(d, m, &p);
        if (p.count > 0)
            visit(instance, d, m, p);
    });
}

// The present sources in the order FM noise reports them: the `fm_first`
// ones, then the rest, each group in the order of kNoise.
template <class K> int leading_first_order(const PeriodRows<K> &p, int order[kNoiseCount<K>])
{
    int n = 0;
    for (bool leading : {true, false})
        for (int j = 0; j < p.count; ++j)
            if (K::kNoise[p.rows[j].def].fm_first == leading)
                order[n++] = j;
    return n;
}
// Whether row s of the period is a thermal source of a kind with hook
// noise_modulation, and its modulation then (White otherwise).
template <class K> inline NoiseModulation thermal_modulation(const typename K::Instance *d, const NoiseRow &row)
{
    if constexpr (kHasNoiseModulation<K>)
        if (K::kNoise[row.def].kind == NoiseKind::Thermal)
            return K::noise_modulation(d, row.def);
    return NoiseModulation::Period;
}

// Under a pump each shot source follows its current and each thermal source
// its conductance over the period (cyclostationary: the harmonics of the
// density correlate the sidebands); the flicker noise takes the period mean
// of its current at each sideband's frequency.
template <class K>
int table_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_noisy_period<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m,
                                        const PeriodRows<K> &p) {
        SS_Modulation w[kNoiseCount<K>];
        for (int j = 0; j < p.count; ++j) {
            // Sources that read no record have no modulation.
            if constexpr (kNoiseWithoutRecordOf<K>)
                continue;
            // A white source takes no modulation; a thermal source's apart
            // from its factor is |dI/dV|.
            if (thermal_modulation<K>(d, p.rows[j]) == NoiseModulation::White)
                continue;
            const bool magnitude =
                kThermalFactorApartOf<K> && K::kNoise[p.rows[j].def].kind == NoiseKind::Thermal;
            for (int k = 0; k < p.samples; ++k)
                w[j][k] = magnitude ? std::fabs(p.density[j][(size_t)k]) : p.density[j][(size_t)k];
            w[j].transform(p.samples);
        }
        const int full = kSidebandFullOf<K> || K::spectral(d) ? 1 : 0;
        const Flicker law = K::flicker(m);
        auto term = [&](int i, int k, int s) -> std::complex<double> {
            const NoiseRow &row = p.rows[s];
            // A series R-L branch is white at each sideband, at that
            // sideband's frequency.
            if constexpr (kHasSeriesRL<K>)
                if (K::kNoise[row.def].kind == NoiseKind::SeriesRL) {
                    const SeriesBranch b = K::series_branch(d, m, row.def);
                    const double kT4 = kFourBoltzmann * K::noise_temperature(d);
                    return sideband_diagonal(adjoint, i, k, row.p, row.n,
                                             [&](int band) { return series_rl_density(kT4, b, spbOmega(band)); });
                }
            if constexpr (kThermalWhiteOf<K>)
                if (K::kNoise[row.def].kind == NoiseKind::Thermal) {
                    const double S = p.density[s][0];
                    return sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int) { return S; });
                }
            // A thermal source white at its density at the bias, or
            // following the period mean of its modulation alone.
            const NoiseModulation modulation = thermal_modulation<K>(d, row);
            if (modulation == NoiseModulation::White) {
                const double S = row.factor * p.density[s][0];
                return sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int) { return S; });
            }
            std::complex<double> c =
                w[s].pair(adjoint, i, k, row.p, row.n, row.factor, modulation == NoiseModulation::Mean ? 0 : full);
            // Flicker and burst noise of the period mean of |I| at each
            // sideband.
            if constexpr (kHasBurst<K>) {
                if (K::kNoise[row.def].flicker) {
                    const LowFrequency low(law, K::burst(m), w[s].mean());
                    if (low.any())
                        c += sideband_diagonal(adjoint, i, k, row.p, row.n,
                                               [&](int band) { return low.at(sideband_hertz(band)); });
                }
                return c;
            }
            if (!kSidebandWithoutFlickerOf<K> && p.flicker_current[s] != 0)
                c += sideband_diagonal(adjoint, i, k, row.p, row.n, [&](int band) {
                    return flicker_density(law, p.flicker_current[s],
                                           std::max(sideband_hertz(band), kLowestFlickerFrequency));
                });
            return c;
        };
        // The order of the one term's sum: FM noise's with
        // kSidebandLeadingFirst, else that of the rows.
        int order[kNoiseCount<K>];
        const int ordered = kSidebandLeadingFirstOf<K> ? leading_first_order<K>(p, order) : 0;
        auto source = [&](int t) { return t < ordered ? order[t] : t; };
        if constexpr (kSidebandOneTermOf<K>) {
            add_noise_correlation(correlation, count, instance_path(instance), noise_kind_name<K>(instance),
                                  [&](int i, int k) {
                std::complex<double> c = term(i, k, source(0));
                for (int t = 1; t < p.count; ++t) {
                    const int s = source(t);
                    // A white thermal source, sideband by sideband onto the sum.
                    if constexpr (kSidebandWhiteThermalOf<K>)
                        if (K::kNoise[p.rows[s].def].kind == NoiseKind::Thermal) {
                            const NoiseRow &row = p.rows[s];
                            const double density = p.density[s][0];
                            if (density > 0.0)
                                for (int band = 0; band < gCircuit->NumSmallSignalFreqs; ++band)
                                    c += density * sideband_transfer(adjoint, i, row.p, row.n, band) *
                                         std::conj(sideband_transfer(adjoint, k, row.p, row.n, band));
                            continue;
                        }
                    c += term(i, k, s);
                }
                return c;
            });
        } else {
            add_named_noise(
                correlation, count, instance_path(instance), noise_kind_name<K>(instance), p.count,
                [&](int s) { return p.rows[s].name; }, term);
        }
    });
    return 0;
}

// An oscillator's phase noise: each shot source through the sensitivity with
// the harmonics of its density over the period, its flicker noise (the mean
// current) through the DC sensitivity at the offset, each thermal source
// white at its mean density. The `fm_first` sources are reported first.
template <class K> int table_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    const double f = std::fabs(offset);
    auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
    if constexpr (kHasSeriesRL<K>)
        if (!gCircuit->OmegaList)
            return 0;
    for_each_noisy_period<K>(first, [&](InstKnot *instance, [[maybe_unused]] typename K::Instance *d,
                                        typename K::Model *m, const PeriodRows<K> &p) {
        int order[kNoiseCount<K>];
        leading_first_order<K>(p, order);
        const Flicker law = K::flicker(m);
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), noise_kind_name<K>(instance), p.count,
            [&](int s) { return p.rows[order[s]].name; },
            [&](int, int, int s) -> std::complex<double> {
                const int j = order[s];
                const NoiseRow &r = p.rows[j];
                const std::vector<double> &density = p.density[j];
                // A series R-L branch at each harmonic's frequency.
                if constexpr (kHasSeriesRL<K>)
                    if (K::kNoise[r.def].kind == NoiseKind::SeriesRL) {
                        const SeriesBranch b = K::series_branch(d, m, r.def);
                        return FM_ResInd(sensitivity, r.p, r.n, gCircuit->OmegaList, offset, 1.0 / b.G, b.L,
                                         kFourBoltzmann * K::noise_temperature(d));
                    }
                if (K::kNoise[r.def].kind == NoiseKind::Thermal) {
                    // A thermal source of hook noise_modulation: white at its
                    // density at the bias, at the mean of |dI/dV| over the
                    // period, or through the harmonics of |dI/dV|.
                    if constexpr (kHasNoiseModulation<K>) {
                        const NoiseModulation modulation = thermal_modulation<K>(d, r);
                        if (modulation == NoiseModulation::White)
                            return FM_Res(sensitivity, r.p, r.n, r.factor * density[0]);
                        std::vector<double> magnitude(density.size());
                        std::transform(density.begin(), density.end(), magnitude.begin(),
                                       [](double x) { return std::fabs(x); });
                        if (modulation == NoiseModulation::Mean)
                            return FM_Res(sensitivity, r.p, r.n, r.factor * fm_harmonics(magnitude, 1)[0].real());
                        return FM_Chan(sensitivity, r.p, r.n, fm_harmonics(magnitude, 2 * L - 1).data(), r.factor);
                    }
                    if constexpr (kFmJunctionFlickerOf<K> || kThermalWhiteOf<K>)
                        return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : density[0]);
                    double mean = 0;
                    for (double x : density)
                        mean += x;
                    return FM_Res(sensitivity, r.p, r.n, density.empty() ? 0.0 : mean / (double)density.size());
                }
                const std::vector<std::complex<double>> spectrum = fm_harmonics(density, 2 * L - 1);
                double c = FM_Shot(sensitivity, r.p, r.n, spectrum.data(), r.factor);
                // Flicker and burst noise of the mean of |I(t)| at the offset.
                if constexpr (kHasBurst<K>) {
                    if (!K::kNoise[r.def].flicker)
                        return c;
                    const double delta = dc(r.p) - dc(r.n);
                    return c + LowFrequency(law, K::burst(m), spectrum[0].real()).at(f) * delta * delta;
                }
                if constexpr (kFmJunctionFlickerOf<K>) {
                    // The flicker noise of the mean of |I(t)|, at the offset.
                    const double delta = dc(r.p) - dc(r.n);
                    const double flicker = f > 0 && K::kNoise[r.def].flicker ? flicker_density(law, spectrum[0].real(), f) : 0.0;
                    return c + flicker * delta * delta;
                }
                if (p.flicker_current[j] != 0 && f > 0) {
                    const double delta = dc(r.p) - dc(r.n);
                    c += flicker_density(law, p.flicker_current[j], f) * delta * delta;
                }
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// The quantities' magnitudes over the period (once at the bias with the
// instance's spectral mode off) and the present sources.
template <class K> struct ModulatedPeriod {
    struct Source {
        const char *name;
        int p, n;
        int quantities[2];
        double strength, flicker, white;
    };
    std::vector<double> w[K::kNoiseQuantityCount];
    Source sources[std::size(K::kModulatedNoise)];
    int count = 0;
};

template <class K>
void modulated_period(typename K::Instance *d, const typename K::Model *m, ModulatedPeriod<K> *out)
{
    constexpr int Q = K::kNoiseQuantityCount;
    {
        SpectralSamples samples(K::spectral(d));
        const int evaluated = samples.count();
        for (std::vector<double> &w : out->w)
            w.resize((size_t)evaluated);
        for (int k = 0; k < evaluated; ++k) {
            double v[K::kVarCount];
            variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
            typename K::Results r;
            K::evaluate(v, &r, d, m, kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes);
            double q[Q];
            K::noise_quantities(d, m, r, v, q);
            for (int j = 0; j < Q; ++j)
                out->w[j][(size_t)k] = std::fabs(q[j]);
        }
    }
    double means[Q];
    for (int j = 0; j < Q; ++j) {
        double sum = 0;
        for (double x : out->w[j])
            sum += x;
        means[j] = out->w[j].empty() ? 0.0 : sum / (double)out->w[j].size();
    }
    for (int i = 0; i < (int)std::size(K::kModulatedNoise); ++i) {
        if (!K::noise_source_present(d, m, i))
            continue;
        const ModulatedNoiseDef &def = K::kModulatedNoise[i];
        out->sources[out->count++] = {def.name,
                                      node_at<K>(d, def.nodes.p),
                                      node_at<K>(d, def.nodes.n),
                                      {def.quantities[0], def.quantities[1]},
                                      K::noise_strength(d, i),
                                      K::noise_flicker(d, m, i, means),
                                      K::noise_white(d, i)};
    }
}

// Harmonic-balance noise: each modulated density correlates the sidebands
// through its quantities' harmonics; the flicker terms act on the diagonal
// at each sideband's frequency, the white densities beside them.
template <class K>
int modulated_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        ModulatedPeriod<K> noise;
        modulated_period<K>(d, m, &noise);
        SS_Modulation w[K::kNoiseQuantityCount];
        const int evaluated = (int)noise.w[0].size();
        for (int j = 0; j < K::kNoiseQuantityCount; ++j) {
            for (int k = 0; k < evaluated; ++k)
                w[j][k] = noise.w[j][(size_t)k];
            w[j].transform(evaluated);
        }
        const int full = K::spectral(d) ? 1 : 0;
        add_named_noise(
            correlation, count, instance_path(instance), K::kName, noise.count,
            [&](int s) { return noise.sources[s].name; },
            [&](int i, int k, int s) {
                const auto &src = noise.sources[s];
                std::complex<double> c = 0.0;
                for (int j : src.quantities)
                    if (j >= 0)
                        c += w[j].pair(adjoint, i, k, src.p, src.n, src.strength, full);
                if (src.flicker != 0 || src.white != 0)
                    c += sideband_diagonal(adjoint, i, k, src.p, src.n, [&](int band) {
                        const double f = sideband_hertz(band);
                        return src.white + (f != 0 ? src.flicker / f : 0.0);
                    });
                return c;
            });
    });
    return 0;
}

// Phase noise: each modulated density through the correlation of its
// quantities' harmonics with the sensitivity's, the flicker terms at the
// offset through the DC sensitivity, the white densities.
template <class K>
int modulated_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        ModulatedPeriod<K> noise;
        modulated_period<K>(d, m, &noise);
        std::vector<std::complex<double>> spectra[K::kNoiseQuantityCount];
        for (int j = 0; j < K::kNoiseQuantityCount; ++j)
            spectra[j] = fm_harmonics(noise.w[j], 2 * L - 1);
        const double f = std::fabs(offset);
        auto dc = [&](int node) { return node > 0 ? sensitivity[node][0].Re : 0.0; };
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, noise.count, [&](int s) { return noise.sources[s].name; },
            [&](int, int, int s) -> std::complex<double> {
                const auto &src = noise.sources[s];
                double c = 0;
                for (int j : src.quantities)
                    if (j >= 0)
                        c += FM_Shot(sensitivity, src.p, src.n, spectra[j].data(), src.strength);
                if (src.flicker > 0 && f > 0) {
                    const double delta = dc(src.p) - dc(src.n);
                    c += (src.flicker / f) * delta * delta;
                }
                if (src.white != 0)
                    c += FM_Res(sensitivity, src.p, src.n, src.white);
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// Envelope noise of one instance (N the circuit's FFT size): each modulated
// density drawn over the period, the flicker terms over each band, the
// white densities.
template <class K> void modulated_envelope_noise(typename K::Instance *d, const typename K::Model *m, int N)
{
    ModulatedPeriod<K> noise;
    modulated_period<K>(d, m, &noise);
    const int evaluated = (int)noise.w[0].size();
    for (int s = 0; s < noise.count; ++s) {
        const auto &src = noise.sources[s];
        for (int j : src.quantities)
            if (j >= 0)
                env_waveform_noise(noise.w[j].data(), src.strength, evaluated, N, src.p, src.n);
        if (src.flicker != 0.0)
            EnvFlickerBurst(src.p, src.n, src.flicker, 1.0, 0.0, 0.0);
        if (src.white != 0.0)
            spbLoadRHS_Noise(src.white, src.p, src.n);
    }
}

// A channel's noise with the gate noise it induces (option kGatedChannelNoise,
// MOS9): thermal noise between the channel's drain and source sides
// (hook channel_sides(instance, model, Vds): which nodes those are at the
// bias, by the polarity), flicker noise between the kind's drain and source
// nodes, and the induced gate noise between the gate and the source side,
// correlated with the thermal noise by the imaginary coefficient jE: the
// correlation matrix of (gate, channel) is [[S_g, -jE], [+jE, S_th]]. The
// densities at angular frequency w (f in hertz) come from the record's noise
// transconductance gn and thermal-noise conductance Nth (hook
// channel_quantities(results)) through hook channel_densities(instance, gn,
// Nth, w, f); the thermal density is channel_strength(instance) times Nth.
// kChannelNodes names the gate, drain and source nodes, kChannelFmName the
// channel's term in an oscillator's FM noise.
struct ChannelDensities {
    double thermal, flicker, gate, cross;
};
struct ChannelQuantities {
    double gn, Nth;
};
// Under a pump the gate noise follows gn over the period: the correlations
// between sidebands u and v of the gate source with itself and with the
// channel's, K(gate u, gate v), K(gate u, channel v) and K(channel u,
// gate v), from the harmonics G of |gn| and H of |Nth| at the difference of
// the two sidebands (hook channel_correlation(instance, G, H, wu, wv), the
// sidebands' angular frequencies).
struct ChannelCorrelation {
    std::complex<double> gate, gate_channel, channel_gate;
};
// The harmonics of a waveform over the period that correlate the
// small-signal sidebands: the spectrum of its samples (those evaluated, the
// rest the last one: an instance evaluated once at its bias).
class PeriodHarmonics {
public:
    PeriodHarmonics(const std::vector<double> &samples, int count);
    // The harmonic at the difference of sidebands u and v.
    std::complex<double> at(int u, int v) const;

private:
    std::vector<double> bins_;
};
template <class K> constexpr bool kGatedChannelNoise = requires { K::kChannelNodes; };

// The gate and channel sources' share of the pair of outputs with transfers
// Ti, Tk (gate, channel), the thermal density's with `with_thermal`.
inline std::complex<double> gate_and_channel(const ChannelDensities &n, const std::complex<double> Ti[2],
                                             const std::complex<double> Tk[2], bool with_thermal)
{
    using Complex = std::complex<double>;
    Complex sum = n.gate * Ti[0] * std::conj(Tk[0]) + Complex(0, -n.cross) * Ti[0] * std::conj(Tk[1]) +
                  Complex(0, n.cross) * Ti[1] * std::conj(Tk[0]);
    if (with_thermal)
        sum += n.thermal * Ti[1] * std::conj(Tk[1]);
    return sum;
}

// The DC term of a node's large-signal solution (0 for ground).
inline double large_signal_bias(int row)
{
    SpectralVector **spectra = gCircuit ? gCircuit->SolutionSpectrumList : nullptr;
    return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0;
}

// The channel's sides at the large-signal bias.
template <class K> NodePair channel_sides_at_bias(const typename K::Instance *d, const typename K::Model *m)
{
    constexpr int drain = K::kChannelNodes[1], source = K::kChannelNodes[2];
    return K::channel_sides(d, m, large_signal_bias(node_at<K>(d, drain)) - large_signal_bias(node_at<K>(d, source)));
}

// gn and Nth over the period: one evaluation per sample (one at the bias
// with the spectral mode off), their magnitudes or signed; the count.
template <class K>
int channel_waveforms(const typename K::Instance *d, const typename K::Model *m, bool magnitude, std::vector<double> *gn,
                      std::vector<double> *Nth)
{
    SpectralSamples samples(K::spectral(d));
    const int n = samples.count();
    gn->assign((size_t)n, 0.0);
    Nth->assign((size_t)n, 0.0);
    for (int k = 0; k < n; ++k) {
        double v[K::kVarCount];
        variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantSlopes | kWantChargeSlopes);
        const ChannelQuantities q = K::channel_quantities(r);
        (*gn)[(size_t)k] = magnitude ? std::fabs(q.gn) : q.gn;
        (*Nth)[(size_t)k] = magnitude ? std::fabs(q.Nth) : q.Nth;
    }
    return n;
}

inline double period_mean(const std::vector<double> &w)
{
    double sum = 0;
    for (double x : w)
        sum += x;
    return w.empty() ? 0.0 : sum / (double)w.size();
}

// Small-signal noise at the DC solution, the noise transconductance not
// below 0, as one contribution of the instance.
template <class K>
int gated_channel_linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    using Complex = std::complex<double>;
    const double *x = device_dc_solution();
    const double w = device_omega();
    if (!x)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        double v[K::kVarCount];
        variables_at<K>(d, x, v);
        typename K::Results r;
        K::evaluate(v, &r, d, m, kWantCurrents | kWantCharges);
        const ChannelQuantities q = K::channel_quantities(r);
        const ChannelDensities n = K::channel_densities(d, std::max(q.gn, 0.0), q.Nth, w, w / 6.283185307179586);
        const int gate = node_at<K>(d, K::kChannelNodes[0]), drain = node_at<K>(d, K::kChannelNodes[1]),
                  source = node_at<K>(d, K::kChannelNodes[2]);
        const NodePair side = K::channel_sides(d, m, x[drain] - x[source]);
        add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
            auto transfers = [&](const ComplexPair *z, Complex T[2]) {
                T[0] = entry(z, gate) - entry(z, side.n);
                T[1] = entry(z, side.p) - entry(z, side.n);
            };
            Complex Ti[2], Tk[2];
            transfers(transfer[i], Ti);
            transfers(transfer[k], Tk);
            const Complex Di = entry(transfer[i], drain) - entry(transfer[i], source),
                          Dk = entry(transfer[k], drain) - entry(transfer[k], source);
            return gate_and_channel(n, Ti, Tk, true) + n.flicker * Di * std::conj(Dk);
        });
    });
    return 0;
}

// Under the pump the thermal noise follows its density over the period and
// so correlates the sidebands through its harmonics, and so do the induced
// gate noise and its correlation with the channel through the harmonics of
// gn and Nth (every pair of sidebands with the spectral mode on, each
// sideband with itself without); the flicker noise takes the mean noise
// transconductance at each sideband's own frequency.
template <class K>
int gated_channel_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                           int)
{
    using Complex = std::complex<double>;
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        SS_Modulation channel;
        std::vector<double> gn, Nth;
        const int n = channel_waveforms<K>(d, m, true, &gn, &Nth);
        for (int k = 0; k < n; ++k)
            channel[k] = Nth[(size_t)k];
        channel.transform(n);
        const int full = K::spectral(d) ? 1 : 0;
        const PeriodHarmonics G(gn, n), H(Nth, n);
        const size_t m2 = (size_t)sidebands * (size_t)sidebands;
        std::vector<ChannelCorrelation> between(m2);
        for (int u = 0; u < sidebands; ++u)
            for (int v = full ? 0 : u; v < (full ? sidebands : u + 1); ++v)
                between[(size_t)u * (size_t)sidebands + (size_t)v] =
                    K::channel_correlation(d, G.at(u, v), H.at(u, v), spbOmega(u), spbOmega(v));
        const double gn0 = period_mean(gn), Nth0 = period_mean(Nth);
        std::vector<double> flicker((size_t)sidebands);
        for (int s = 0; s < sidebands; ++s) {
            const double f = sideband_hertz(s);
            flicker[(size_t)s] = K::channel_densities(d, gn0, Nth0, 6.283185307179586 * f, f).flicker;
        }
        const NodePair side = channel_sides_at_bias<K>(d, m);
        const int gate = node_at<K>(d, K::kChannelNodes[0]), drain = node_at<K>(d, K::kChannelNodes[1]),
                  source = node_at<K>(d, K::kChannelNodes[2]);
        // Each output's transfers at every sideband from the gate and the
        // channel source.
        std::vector<Complex> Ti[2], Tk[2];
        for (auto *T : {Ti, Tk})
            for (int j = 0; j < 2; ++j)
                T[j].resize((size_t)sidebands);
        auto transfers = [&](int output, std::vector<Complex> *T) {
            for (int s = 0; s < sidebands; ++s) {
                T[0][(size_t)s] = sideband_transfer(adjoint, output, gate, side.n, s);
                T[1][(size_t)s] = sideband_transfer(adjoint, output, side.p, side.n, s);
            }
        };
        add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
            Complex c = channel.pair(adjoint, i, k, side.p, side.n, K::channel_strength(d), full);
            transfers(i, Ti);
            transfers(k, Tk);
            for (int u = 0; u < sidebands; ++u)
                for (int v = full ? 0 : u; v < (full ? sidebands : u + 1); ++v) {
                    const ChannelCorrelation &w = between[(size_t)u * (size_t)sidebands + (size_t)v];
                    c += Ti[0][(size_t)u] * w.gate * std::conj(Tk[0][(size_t)v]) +
                         Ti[0][(size_t)u] * w.gate_channel * std::conj(Tk[1][(size_t)v]) +
                         Ti[1][(size_t)u] * w.channel_gate * std::conj(Tk[0][(size_t)v]);
                }
            for (int s = 0; s < sidebands; ++s)
                c += flicker[(size_t)s] * sideband_transfer(adjoint, i, drain, source, s) *
                     std::conj(sideband_transfer(adjoint, k, drain, source, s));
            return c;
        });
    });
    return 0;
}

// An oscillator's FM noise: the thermal density over the period meets the
// sensitivity's harmonics; the flicker noise at the offset (the mean noise
// transconductance) moves the bias and acts through the DC sensitivity
// across drain and source.
template <class K>
int gated_channel_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    using Complex = std::complex<double>;
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (!K::noise_on(d))
            return;
        std::vector<double> gn, Nth;
        channel_waveforms<K>(d, m, false, &gn, &Nth);
        const std::vector<Complex> spectrum = fm_harmonics(Nth, 2 * L - 1);
        const double gn0 = fm_harmonics(gn, 1)[0].real();
        const NodePair side = channel_sides_at_bias<K>(d, m);
        const int drain = node_at<K>(d, K::kChannelNodes[1]), source = node_at<K>(d, K::kChannelNodes[2]);
        const double flicker = offset != 0.0 ? K::channel_densities(d, gn0, 0.0, 0.0, std::fabs(offset)).flicker : 0.0;
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, 1, [](int) { return K::kChannelFmName; },
            [&](int, int, int) -> Complex {
                const double d0 = (drain > 0 ? sensitivity[drain][0].Re : 0.0) -
                                  (source > 0 ? sensitivity[source][0].Re : 0.0);
                return FM_Chan(sensitivity, side.p, side.n, spectrum.data(), K::channel_strength(d)) +
                       flicker * d0 * d0;
            });
        *total += sum.re;
    });
    return 0;
}

// Envelope noise of one instance (N the circuit's FFT size): the thermal
// density over the period and the flicker noise at the mean noise
// transconductance; the induced gate noise and its correlation -jE with the
// channel at each analysis frequency, stationary at the period means of gn
// and Nth: the channel's stationary share carries the correlation, its
// waveform the rest (the thermal density less that share, not below 0).
template <class K> void channel_envelope_noise(const typename K::Instance *d, const typename K::Model *m, int N)
{
    using Complex = std::complex<double>;
    std::vector<double> gn, Nth;
    const int n = channel_waveforms<K>(d, m, true, &gn, &Nth);
    const NodePair side = channel_sides_at_bias<K>(d, m);
    const double gn0 = period_mean(gn), Nth0 = period_mean(Nth);
    const int bands = gCircuit->NumFreqs;
    std::vector<double> gate((size_t)bands);
    std::vector<Complex> gate_channel((size_t)bands);
    for (int k = 0; k < bands; ++k) {
        const double w = gCircuit->OmegaList[k];
        const ChannelDensities at = K::channel_densities(d, gn0, Nth0, w, w / 6.283185307179586);
        gate[(size_t)k] = at.gate;
        gate_channel[(size_t)k] = Complex(0, -at.cross);
    }
    const int g = node_at<K>(d, K::kChannelNodes[0]), drain = node_at<K>(d, K::kChannelNodes[1]),
              source = node_at<K>(d, K::kChannelNodes[2]);
    const double strength = K::channel_strength(d);
    const double Su = env_pair_stationary(gate.data(), gate_channel.data());
    env_correlated_pair(gate.data(), gate_channel.data(), Su, g, side.n, side.p, side.n);
    if (Su > 0.0 && strength > 0.0)
        for (double &x : Nth)
            x = std::max(x - Su / strength, 0.0);
    env_waveform_noise(Nth.data(), strength, n, N, side.p, side.n);
    const double flicker = K::channel_densities(d, gn0, 0.0, 0.0, 1.0).flicker;
    if (flicker != 0.0)
        EnvFlickerBurst(drain, source, flicker, 1.0, 0.0, 0.0);
}

// A correlated two-port noise form (option kCorrelatedPair, the GaAs kinds'
// drain noise with the gate noise it induces): current a between the nodes
// kPairNodes[0], current b between kPairNodes[1], with the correlation
// matrix [[S_aa, S_ab], [S_ba, S_bb]] at angular frequency w that hook
// pair_densities(instance, model, w) gives from the record the operating
// point stored (S_ab, S_ba complex: a charging factor's phase). An output
// pair with transfers Tl and Tq to (a, b) takes
//   Tl_a S_aa Tq_a* + Tl_b S_bb Tq_b* + Tl_a S_ab Tq_b* + Tl_b S_ba Tq_a*,
// recorded as the kind's one source kPairName. The kind's series leads
// follow as sources of their own (hook pair_leads(instance, model, out), at
// most kPairLeadCount, their count): each the thermal noise of R in series
// with L, 4kT R/(R^2 + (wL)^2), between its outer and inner node.
struct CorrelatedPair {
    double aa, bb;
    std::complex<double> ab, ba;
};
struct PairLead {
    const char *name;
    int outer, inner;
    double R, L;
};
template <class K> constexpr bool kCorrelatedPair = requires { K::kPairNodes; };
inline std::complex<double> correlated_pair_term(const CorrelatedPair &s, const std::complex<double> Tl[2],
                                                 const std::complex<double> Tq[2])
{
    return Tl[0] * s.aa * std::conj(Tq[0]) + Tl[1] * s.bb * std::conj(Tq[1]) + Tl[0] * s.ab * std::conj(Tq[1]) +
           Tl[1] * s.ba * std::conj(Tq[0]);
}
inline double pair_lead_density(double kT4, const PairLead &lead, double w)
{
    const double X = w * lead.L;
    return X != 0 ? kT4 * lead.R / (lead.R * lead.R + X * X) : kT4 / lead.R;
}

// Small-signal noise at the operating point: the pair and the leads, one
// named contribution each. (A kind instantiates it beside its hooks, so
// that they inline into the walk.)
template <class K>
int pair_linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    using Complex = std::complex<double>;
    const double w = device_omega();
    // One instance's walk with its closures inlined (flatten), as a hand
    // walk's.
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d,
                                 typename K::Model *m) __attribute__((flatten)) {
        if (!K::noise_on(d))
            return;
        const double kT4 = kFourBoltzmann * K::noise_temperature(d);
        const CorrelatedPair s = K::pair_densities(d, m, w);
        PairLead leads[K::kPairLeadCount];
        const int lead_count = K::pair_leads(d, m, leads);
        // Each lead's density once an instance, and an output's transfers
        // read once for a pair of an output with itself.
        double density[K::kPairLeadCount];
        for (int r = 0; r < lead_count; ++r)
            density[r] = pair_lead_density(kT4, leads[r], w);
        auto across = [&](int output, int p, int n) { return entry(transfer[output], p) - entry(transfer[output], n); };
        const int ap = node_at<K>(d, K::kPairNodes[0].p), an = node_at<K>(d, K::kPairNodes[0].n),
                  bp = node_at<K>(d, K::kPairNodes[1].p), bn = node_at<K>(d, K::kPairNodes[1].n);
        add_named_noise(
            correlation, count, instance_path(instance), K::kName, 1 + lead_count,
            [&](int source) { return source == 0 ? K::kPairName : leads[source - 1].name; },
            [&](int l, int q, int source) -> Complex {
                if (source > 0) {
                    const PairLead &lead = leads[source - 1];
                    const Complex a = across(l, lead.outer, lead.inner);
                    return density[source - 1] * a * std::conj(q == l ? a : across(q, lead.outer, lead.inner));
                }
                const Complex Tl[2] = {across(l, ap, an), across(l, bp, bn)};
                if (q == l)
                    return correlated_pair_term(s, Tl, Tl);
                const Complex Tq[2] = {across(q, ap, an), across(q, bp, bn)};
                return correlated_pair_term(s, Tl, Tq);
            });
    });
    return 0;
}

// The pair under a pump (kCorrelatedPair's harmonic-balance, FM and
// envelope noise): b's thermal density is cyclostationary, 4kT
// pair_thermal(instance, model) times b's modulation over the period, and
// the rest is stationary at the period's means. Hook pair_period(instance,
// model, &modulation) gives the modulation at each sample of the period
// (one sample for an instance evaluated at its bias alone; the hook sizes
// the vector) and returns the kind's record of the period's means
// (K::PairMeans); pair_pumped(instance, model, means, w) the matrix at w
// with S_bb b's stationary share alone (its flicker noise); and
// pair_flicker(instance, model, means) b's flicker density Kf |I|^Af / f^Bf
// at the means, for the FM offset and the envelope's bands. Hook
// pair_quiet(instance, model), true where a carries no noise (its envelope
// draw is left out; false when left out). The leads are white at each
// sideband's frequency and, in FM noise, at their resistance alone.
struct PairFlicker {
    Flicker law;
    double I;
};
template <class K> bool pair_quiet(const typename K::Instance *d, const typename K::Model *m)
{
    if constexpr (requires { K::pair_quiet(d, m); })
        return K::pair_quiet(d, m);
    else
        return false;
}
// An instance's pair over the period and its leads.
template <class K> struct PumpedPair {
    std::vector<double> modulation;
    typename K::PairMeans means;
    PairLead leads[K::kPairLeadCount];
    int lead_count;
    PumpedPair(typename K::Instance *d, typename K::Model *m)
        : means(K::pair_period(d, m, &modulation)), lead_count(K::pair_leads(d, m, leads))
    {
    }
};
// Each instance with its noise on, with its pair over the period.
template <class K, typename Visit> void for_each_pumped_pair(ModelKnot *first, Visit visit)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (K::noise_on(d))
            visit(instance, d, m, PumpedPair<K>(d, m));
    });
}

// Harmonic-balance noise: b's thermal density correlates the sidebands
// through the harmonics of its modulation (every pair of sidebands with the
// instance's spectral mode on or with kSidebandFull), the stationary matrix
// acts at each sideband's frequency, the leads on the diagonal; one term of
// the instance.
template <class K>
int pair_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    using Complex = std::complex<double>;
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for_each_pumped_pair<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m,
                                       const PumpedPair<K> &p) __attribute__((flatten)) {
        const double kT4 = kFourBoltzmann * K::noise_temperature(d);
        const int n = (int)p.modulation.size();
        SS_Modulation thermal;
        for (int k = 0; k < n; ++k)
            thermal[k] = p.modulation[(size_t)k];
        thermal.transform(n);
        std::vector<CorrelatedPair> at((size_t)sidebands);
        for (int s = 0; s < sidebands; ++s)
            at[(size_t)s] = K::pair_pumped(d, m, p.means, kTwoPi * sideband_hertz(s));
        const int ap = node_at<K>(d, K::kPairNodes[0].p), an = node_at<K>(d, K::kPairNodes[0].n),
                  bp = node_at<K>(d, K::kPairNodes[1].p), bn = node_at<K>(d, K::kPairNodes[1].n);
        const double strength = kT4 * K::pair_thermal(d, m);
        const int full = kSidebandFullOf<K> || K::spectral(d) ? 1 : 0;
        add_noise_correlation(correlation, count, instance_path(instance), K::kName, [&](int i, int k) {
            Complex c = thermal.pair(adjoint, i, k, bp, bn, strength, full);
            for (int s = 0; s < sidebands; ++s) {
                const Complex Ti[2] = {sideband_transfer(adjoint, i, ap, an, s),
                                       sideband_transfer(adjoint, i, bp, bn, s)};
                const Complex Tk[2] = {sideband_transfer(adjoint, k, ap, an, s),
                                       sideband_transfer(adjoint, k, bp, bn, s)};
                c += correlated_pair_term(at[(size_t)s], Ti, Tk);
            }
            for (int r = 0; r < p.lead_count; ++r) {
                const PairLead &lead = p.leads[r];
                c += sideband_diagonal(adjoint, i, k, lead.outer, lead.inner, [&](int s) {
                    return pair_lead_density(kT4, lead, kTwoPi * sideband_hertz(s));
                });
            }
            return c;
        });
    });
    return 0;
}

// An oscillator's FM noise: b's thermal density over the period meets the
// sensitivity's harmonics, its flicker noise at the offset moves the bias
// through the DC sensitivity across b, the leads are white; a's noise and
// its correlation with b, which grow with the square of the frequency, are
// left out at the offsets of FM noise. The pair and each lead are named
// sources of the instance.
template <class K> int pair_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_pumped_pair<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m,
                                       const PumpedPair<K> &p) __attribute__((flatten)) {
        const double kT4 = kFourBoltzmann * K::noise_temperature(d);
        // The FM sum reads the modulation up to harmonic 2L - 2.
        const std::vector<std::complex<double>> spectrum = fm_harmonics(p.modulation, 2 * L - 1);
        const PairFlicker flicker = K::pair_flicker(d, m, p.means);
        const int bp = node_at<K>(d, K::kPairNodes[1].p), bn = node_at<K>(d, K::kPairNodes[1].n);
        const double strength = kT4 * K::pair_thermal(d, m);
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), K::kName, 1 + p.lead_count,
            [&](int source) { return source == 0 ? K::kPairName : p.leads[source - 1].name; },
            [&](int, int, int source) -> std::complex<double> {
                if (source > 0) {
                    const PairLead &lead = p.leads[source - 1];
                    return FM_Res(sensitivity, lead.outer, lead.inner, kT4 / lead.R);
                }
                return FM_Chan(sensitivity, bp, bn, spectrum.data(), strength) +
                       FM_Flicker(sensitivity, bp, bn, &flicker.I, std::fabs(offset), flicker.law.Kf, flicker.law.Af,
                                  flicker.law.Bf);
            });
        *total += sum.re;
    });
    return 0;
}

// Envelope noise of one instance (N the circuit's FFT size): a and its
// correlation with b at each analysis frequency, stationary at the period's
// means, b's stationary share carrying the correlation and its waveform the
// rest (b's thermal density less that share, not below 0); b's flicker
// noise at the means; the leads' thermal noise.
template <class K> void pair_envelope_noise(typename K::Instance *d, typename K::Model *m, int N)
{
    PumpedPair<K> p(d, m);
    std::vector<double> &modulation = p.modulation;
    const int n = (int)modulation.size();
    const int ap = node_at<K>(d, K::kPairNodes[0].p), an = node_at<K>(d, K::kPairNodes[0].n),
              bp = node_at<K>(d, K::kPairNodes[1].p), bn = node_at<K>(d, K::kPairNodes[1].n);
    double Su = 0.0;
    if (!pair_quiet<K>(d, m)) {
        const int bands = gCircuit->NumFreqs;
        std::vector<double> a((size_t)bands);
        std::vector<std::complex<double>> ab((size_t)bands);
        for (int k = 0; k < bands; ++k) {
            const CorrelatedPair s = K::pair_pumped(d, m, p.means, gCircuit->OmegaList[k]);
            a[(size_t)k] = s.aa;
            ab[(size_t)k] = s.ab;
        }
        Su = env_pair_stationary(a.data(), ab.data());
        env_correlated_pair(a.data(), ab.data(), Su, ap, an, bp, bn);
    }
    const double strength = kFourBoltzmann * K::noise_temperature(d) * K::pair_thermal(d, m);
    if (Su > 0.0 && strength > 0.0)
        for (int k = 0; k < n; ++k)
            modulation[(size_t)k] = std::max(modulation[(size_t)k] - Su / strength, 0.0);
    env_waveform_noise(modulation.data(), strength, n, N, bp, bn);
    const PairFlicker flicker = K::pair_flicker(d, m, p.means);
    EnvFlickerBurst(bp, bn, flicker.law.Kf * std::pow(std::fabs(flicker.I), flicker.law.Af), flicker.law.Bf, 0.0, 0.0);
    for (int r = 0; r < p.lead_count; ++r)
        spbLoadRHS_NoiseRL(p.leads[r].R, p.leads[r].L, K::noise_temperature(d), p.leads[r].outer, p.leads[r].inner);
}

// A channel's noise (a kind with kChannelNoise[] in place of kNoise[], the
// MOSFET and KV_MOS1): source 0 is the channel, the others white. The
// channel's thermal density in a pumped circuit follows one record quantity
// over the period (hook channel_modulation(model, results), a magnitude; in
// FM noise channel_correlation(model, results) where the kind has it, signed
// as the noise current's correlation with the carrier), times
// channel_strength(instance, model). Hook channel_evaluate(instance, model,
// v, &results) is the evaluation over the period, taken from the last
// sample down. In the linear noise the channel's density is the kind's own
// (hook channel_density(instance, model, x, f)). A white source's density
// is white_density(instance, model, i), present where
// noise_source_present(instance, model, i) says. Each free when left out:
// hook channel_flicker(instance, model, v, I, f), the channel's flicker
// density at f (v the variables at the DC bias), following the period mean
// of channel_current(results), stationary; channel_kept(instance, model,
// results), what the instance keeps of the evaluation at sample 0;
// channel_noisy(instance, model), false for a channel of no density, not
// evaluated; option kChannelNoiseOneTerm, the harmonic-balance noise of an
// instance recorded as one term rather than by source.
struct ChannelNoiseDef {
    const char *name;
    NodePair nodes;
};
template <class K> constexpr bool kChannelNoise = requires { K::kChannelNoise; };
template <class K> constexpr int kChannelNoiseCount = (int)std::size(K::kChannelNoise);
ZV_NONLINEAR_OPTION(kChannelNoiseOneTerm);
// Option kChannelMeanInOrder (the JFET): the period is walked from its first
// sample up, and the channel current's mean, which its flicker noise
// follows, is the sum of each sample's share I/n in that order, in the FM
// noise as in the harmonic-balance noise (left out: from the last sample
// down, and the FM noise's mean the DC term of the current's harmonics).
ZV_NONLINEAR_OPTION(kChannelMeanInOrder);
// The mean of the samples w as the sum of their shares w/n from the first up.
inline double mean_of_shares(const std::vector<double> &w)
{
    const int n = (int)w.size();
    double mean = 0.0;
    for (int k = 0; k < n; ++k)
        mean += w[(size_t)k] / n;
    return mean;
}
template <class K>
constexpr bool kChannelFlicker = requires(const typename K::Instance *d, const typename K::Model *m, double *v) {
    K::channel_flicker(d, m, v, 0.0, 0.0);
};

template <class K> bool channel_noisy(const typename K::Instance *d, const typename K::Model *m)
{
    if constexpr (requires { K::channel_noisy(d, m); })
        return K::channel_noisy(d, m);
    else
        return true;
}

template <class K> double channel_correlation(const typename K::Model *m, const typename K::Results &r)
{
    if constexpr (requires { K::channel_correlation(m, r); })
        return K::channel_correlation(m, r);
    else
        return K::channel_modulation(m, r);
}

// Each instance with its noise on.
template <class K, typename Visit> void for_each_noisy(ModelKnot *first, Visit visit)
{
    for_each_ready<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        if (K::noise_on(d))
            visit(instance, d, m);
    });
}

// The present sources of an instance: the channel with `channel` as its
// density, then the white ones; their count.
template <class K>
int channel_noise_sources(const typename K::Instance *d, const typename K::Model *m, double channel,
                          JunctionNoiseSource sources[kChannelNoiseCount<K>])
{
    int n = 0;
    for (int i = 0; i < kChannelNoiseCount<K>; ++i) {
        if (i > 0 && !K::noise_source_present(d, m, i))
            continue;
        const ChannelNoiseDef &def = K::kChannelNoise[i];
        sources[n++] = {def.name, i == 0 ? channel : K::white_density(d, m, i), node_at<K>(d, def.nodes.p),
                        node_at<K>(d, def.nodes.n)};
    }
    return n;
}

template <class K>
int channel_linear_noise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    const double f = device_omega() / 6.283185307179586;
    for_each_noisy<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        JunctionNoiseSource sources[kChannelNoiseCount<K>];
        const int n = channel_noise_sources<K>(d, m, K::channel_density(d, m, x, f), sources);
        add_junction_noise(transfer, correlation, count, instance_path(instance), K::kName, sources, n);
    });
    return 0;
}

// The kind's variables at the DC term of the large-signal solution.
template <class K> void channel_bias(const typename K::Instance *d, double v[K::kVarCount])
{
    SpectralVector *const *spectra = gCircuit->SolutionSpectrumList;
    variables_of<K>(d, [&](int row) { return row > 0 && spectra && spectra[row] ? spectra[row][0].Re : 0.0; }, v);
}

// The channel over the period, none where it is not noisy: visit(k, n,
// results) for each of the n samples from the last down (from the first up
// with kChannelMeanInOrder); n.
template <class K, typename Visit>
int channel_period(typename K::Instance *d, typename K::Model *m, bool noisy, Visit visit)
{
    SpectralSamples samples(K::spectral(d));
    const int n = noisy ? samples.count() : 0;
    for (int t = 0; t < n; ++t) {
        const int k = kChannelMeanInOrderOf<K> ? t : n - 1 - t;
        double v[K::kVarCount];
        variables_of<K>(d, [&](int node) { return samples.at(node, k); }, v);
        typename K::Results r;
        K::channel_evaluate(d, m, v, &r);
        visit(k, n, r);
        if constexpr (requires { K::channel_kept(d, m, r); })
            if (k == 0)
                K::channel_kept(d, m, r);
    }
    return n;
}

// Harmonic-balance noise: the channel's thermal density correlates the
// sidebands through the harmonics of its modulation, its flicker density
// acts on the diagonal at each sideband's frequency (none at zero), the
// white sources on the diagonal.
template <class K>
int channel_spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                           int)
{
    const int sidebands = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    std::vector<double> flicker(kChannelFlicker<K> ? (size_t)sidebands : 0);
    for_each_noisy<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        const bool noisy = channel_noisy<K>(d, m);
        SS_Modulation channel;
        double mean = 0.0;
        const int evaluated = channel_period<K>(d, m, noisy, [&](int k, int n, const typename K::Results &r) {
            channel[k] = K::channel_modulation(m, r);
            if constexpr (kChannelFlicker<K>)
                mean += K::channel_current(r) / n;
        });
        channel.transform(evaluated);
        const double strength = noisy ? K::channel_strength(d, m) : 0.0;
        bool any_flicker = false;
        if constexpr (kChannelFlicker<K>) {
            double bias[K::kVarCount];
            channel_bias<K>(d, bias);
            const double current = std::fabs(mean);
            for (int s = 0; s < sidebands; ++s) {
                const double f = sideband_hertz(s);
                flicker[(size_t)s] = f > 0.0 && noisy ? K::channel_flicker(d, m, bias, current, f) : 0.0;
                any_flicker = any_flicker || flicker[(size_t)s] != 0.0;
            }
        }
        JunctionNoiseSource sources[kChannelNoiseCount<K>];
        const int n = channel_noise_sources<K>(d, m, 0.0, sources);
        const int full = K::spectral(d) ? 1 : 0;
        auto term = [&](int i, int k, int s) {
            const JunctionNoiseSource &w = sources[s];
            if (s > 0)
                return sideband_diagonal(adjoint, i, k, w.p, w.n, [&](int) { return w.density; });
            std::complex<double> c = channel.pair(adjoint, i, k, w.p, w.n, strength, full);
            if (any_flicker)
                c += sideband_diagonal(adjoint, i, k, w.p, w.n, [&](int b) { return flicker[(size_t)b]; });
            return c;
        };
        if constexpr (kChannelNoiseOneTermOf<K>) {
            add_noise_correlation(correlation, count, instance_path(instance), noise_kind_name<K>(instance),
                                  [&](int i, int k) {
                std::complex<double> c = term(i, k, 0);
                for (int s = 1; s < n; ++s)
                    c += term(i, k, s);
                return c;
            });
        } else {
            add_named_noise(
                correlation, count, instance_path(instance), noise_kind_name<K>(instance), n,
                [&](int s) { return sources[s].name; }, term);
        }
    });
    return 0;
}

// An oscillator's phase noise: the channel's thermal density through the
// correlation of its modulation's harmonics with the sensitivity's, its
// flicker density at the offset through the DC sensitivity, the white
// sources.
template <class K>
int channel_fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_noisy<K>(first, [&](InstKnot *instance, typename K::Instance *d, typename K::Model *m) {
        const bool noisy = channel_noisy<K>(d, m);
        std::vector<double> modulation, current;
        const int n = channel_period<K>(d, m, noisy, [&](int k, int count, const typename K::Results &r) {
            if (modulation.empty()) {
                modulation.assign((size_t)count, 0.0);
                if constexpr (kChannelFlicker<K>)
                    current.assign((size_t)count, 0.0);
            }
            modulation[(size_t)k] = channel_correlation<K>(m, r);
            if constexpr (kChannelFlicker<K>)
                current[(size_t)k] = K::channel_current(r);
        });
        // The FM sum reads the modulation up to harmonic 2L - 2.
        const std::vector<std::complex<double>> spectrum =
            n > 0 ? fm_harmonics(modulation, 2 * L - 1) : std::vector<std::complex<double>>((size_t)(2 * L - 1));
        const double strength = noisy ? K::channel_strength(d, m) : 0.0;
        [[maybe_unused]] double flicker = 0.0;
        if constexpr (kChannelFlicker<K>) {
            const double mean =
                n > 0 ? std::fabs(kChannelMeanInOrderOf<K> ? mean_of_shares(current) : fm_harmonics(current, 1)[0].real())
                      : 0.0;
            double bias[K::kVarCount];
            channel_bias<K>(d, bias);
            flicker = offset != 0.0 && noisy ? K::channel_flicker(d, m, bias, mean, std::fabs(offset)) : 0.0;
        }
        JunctionNoiseSource sources[kChannelNoiseCount<K>];
        const int count = channel_noise_sources<K>(d, m, 0.0, sources);
        // One row of real terms: the instance's group in the FM record.
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), noise_kind_name<K>(instance), count,
            [&](int s) { return sources[s].name; },
            [&](int, int, int s) -> std::complex<double> {
                const JunctionNoiseSource &w = sources[s];
                if (s > 0)
                    return FM_Res(sensitivity, w.p, w.n, w.density);
                const double c = FM_Chan(sensitivity, w.p, w.n, spectrum.data(), strength);
                if constexpr (kChannelFlicker<K>) {
                    const double d0 =
                        (w.p > 0 ? sensitivity[w.p][0].Re : 0.0) - (w.n > 0 ? sensitivity[w.n][0].Re : 0.0);
                    return c + flicker * d0 * d0;
                }
                return c;
            });
        *total += sum.re;
    });
    return 0;
}

// Envelope noise of a channel-noise kind's instance: the channel's thermal
// density following channel_modulation over the period (each sample its
// own, the envelope's FFT size the samples' count), the white sources
// beside it.
template <class K> void channel_white_envelope_noise(typename K::Instance *d, typename K::Model *m)
{
    std::vector<double> modulation;
    const int n = channel_period<K>(d, m, channel_noisy<K>(d, m), [&](int k, int count, const typename K::Results &r) {
        if (modulation.empty())
            modulation.assign((size_t)count, 0.0);
        modulation[(size_t)k] = K::channel_modulation(m, r);
    });
    JunctionNoiseSource sources[kChannelNoiseCount<K>];
    const int count = channel_noise_sources<K>(d, m, 0.0, sources);
    env_waveform_noise(modulation.data(), K::channel_strength(d, m), n, n, sources[0].p, sources[0].n);
    for (int s = 1; s < count; ++s)
        spbLoadRHS_Noise(sources[s].density, sources[s].p, sources[s].n);
}

// The noise slots of either form.
template <class K>
int spectral_noise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int a, int b)
{
    if constexpr (kModulatedNoise<K>)
        return modulated_spectral_noise<K>(first, adjoint, correlation, count);
    else
        return table_spectral_noise<K>(first, adjoint, correlation, count, a, b);
}
template <class K> int fm_noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    if constexpr (kModulatedNoise<K>)
        return modulated_fm_noise<K>(first, sensitivity, offset, total);
    else
        return table_fm_noise<K>(first, sensitivity, offset, total);
}

} // namespace devices::nonlinear
