// Shared pieces of the kinds' harmonic-balance loads.
#pragma once
#include <complex>
#include <span>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/source_tones.h"
#include "devices/sideband_noise.h"
#include "devices/followed_response.h"
#include "sparse/block_loads.h"
#include "utils/arrays.h"

namespace devices {

// The residual of the branch equation v(p) - v(n) - ... = 0 of branch row b:
// subtracts v(p) - v(n) from row b and adds the branch current I(b) out of
// p into n to the node rows.
void spectral_branch_residual(int p, int n, int b);

// The spectrum of an independent source at the analysis frequencies: its DC
// value at frequency 0, its all-harmonics value everywhere, each
// large-signal tone and each element of its harmonic list (two-sided, half
// amplitude) at its position, a tone that depends on _harm as its series
// over the harmonics of its frequency; a tone at no analysis frequency is
// left out with a warning naming the instance. Returns 0, or 5 after an
// error naming the instance.
int source_spectrum(InstKnot *instance, const SourceInstance *source, SpectralVector *out);

// The small-signal tones (upper and lower sidebands) of an instance over the
// circuit's present sidebands, two-sided as the large-signal tones are: each
// tone is the phasor at the absolute frequency of its sideband, held
// conjugated where the sideband lies below zero; the lower sideband of DC
// lands on sideband 0. A tone on no sideband is left out with a warning
// naming the instance. Returns `out`.
SpectralVector *small_signal_tones(InstKnot *instance, const SpectralSourceEntry *tones,
                                   const double *explicit_omegas, SpectralVector *out);

// The spectrum of a source whose values are expressions of freq over the
// present list (large-signal, or its small-signal tones over the sidebands):
// each entry the source's value there with freq set to that entry's |f|, so
// that DC takes its values at 0 Hz and every tone, harmonic-list element or
// sideband its own. Null for a source that does not depend on freq, or after
// a failure (`status` raised).
const SpectralVector *followed_source_spectrum(InstKnot *instance, SourceInstance *source, int *status);
// The noise density (the squared V_Noise or I_Noise) of a source that
// depends on freq at each entry of the present list (the noise sidebands),
// freq set to each entry's |f|; left empty for a source that does not.
// Returns 0, or the walk's failure status.
int source_noise_densities(InstKnot *instance, SourceInstance *source, std::vector<double> *densities);
// True while a _harm series moves the variable _harm of a source: its
// re-evaluation then changes nothing its tables over freq are made of.
bool harmonic_number_stepping();

// The position of a large-signal tone of an instance in the frequency list
// (*conjugate when the position holds the conjugate), or -1 after a warning
// naming the instance when the analysis has no frequency for it.
int spectral_tone_position(InstKnot *instance, const SpectralSourceEntry *tone, const double *explicit_omegas,
                           bool *conjugate);
// The offset (rad/s) of a Freq-list tone from the analysis frequency at its
// position in an envelope run, omega - |omega_grid|; 0 otherwise.
double envelope_tone_offset(const SpectralSourceEntry *tone, const double *explicit_omegas, int position);
// Whether a tone at `offset` (rad/s) from its analysis frequency lies inside
// the envelope band, |offset| < pi / h (h the envelope's time step, 1 rad/s
// for the limit while h is 0): a tone at the limit or beyond it cannot be
// carried as a turning phasor and is not loaded. Always true outside an
// envelope run.
bool envelope_tone_in_band(double offset);
// The same for a tone of an instance: a tone outside the band is reported
// once per envelope run, naming the instance, and false returned.
bool envelope_band_keeps(InstKnot *instance, const SpectralSourceEntry *tone, double offset);
// The turn e^(j offset t) of a tone at that offset at the envelope time
// being solved; 1 outside an envelope run.
std::complex<double> envelope_turn(double offset);
// The value of a Freq-list tone at its position: in an envelope run a tone
// beside its analysis frequency turns there at the offset, its value times
// e^(j (omega - |omega_grid|) t) at the time being solved.
std::complex<double> envelope_offset_tone(const SpectralSourceEntry *tone, const double *explicit_omegas,
                                          int position);
// The positions of the `count` elements of a harmonic list on `fundamental`
// (from 1): element 0 at DC, -1 for a harmonic the analysis lacks (one
// warning naming the instance when such an element is not zero). Valid
// until the next call.
const int *spectral_harmonic_positions(InstKnot *instance, int fundamental, int count,
                                       const std::complex<double> *harmonics);

// The spectrum of a frequency-independent response: `dc` (its real part) at
// DC and `value` at every other frequency, conjugated where the list holds
// a negative frequency. Returns `out`.
SpectralVector *constant_response(std::complex<double> dc, std::complex<double> value, SpectralVector *out);

// The impedance of the Port numbered `number` at every entry of the present
// frequency list (the noise sidebands while the spectral noise runs) when
// its parameters follow freq, conjugated where the list holds a negative
// frequency; null for a port that does not follow freq, for no Port of that
// number, or after a failure (`status` raised).
const SpectralVector *followed_port_impedances(int number, int *status);

// True when a parameter of the instance depends on the variable freq.
bool depends_on_frequency(InstKnot *instance);
// True when the kind of the instance tables its harmonic-balance response
// over the analysis frequencies, so that its parameters may be expressions
// of freq: the Y_Port and S_Port frequency forms, the SDD's weights H, the
// resistor, inductor, capacitor, Mutual, Z_Port, Hybrid, Chain, the
// independent sources, the Port and the IMT mixer.
bool response_follows_frequency(const InstKnot *instance);

// ---- Waveforms of the nonlinear loads ----------------------------------------------------
// One period of time samples per unknown (the circuit's FFT size, plus the
// two spare doubles of the transforms) and the work arrays a nonlinear
// instance evaluates into. Sized once per frequency plan, never per load.

constexpr int kSpectralWorkArrays = 24;

// Sizes the store for `unknowns` rows and the present plan's FFT size (and
// frequency count). Returns 0, or 9 when memory is exhausted (reported).
int spectral_waveforms_prepare(int unknowns);
void spectral_waveforms_release();
// The samples of every unknown that a kind marked as needing its waveform
// (all of them when the circuit keeps no marks) from its solution spectrum.
void spectral_waveforms_from_spectra();
// The samples are dead until the next load makes them again from the
// spectra (every load does, before any kind reads them): their pages go back
// to the system meanwhile. Only for a caller that loads again before any
// waveform is read.
void spectral_waveforms_discard();
// The same for a caller about to make rows of the spectral pool (a block
// factorisation): the marked rows' samples move into rows of the pool, taken
// by each transform and given back here, so that what the factorisation takes
// and what the loads read share the same memory. Nothing when the pool's
// rows are too short for a period of samples.
void spectral_waveforms_lend_to_pool();
// How many pool rows the next transform takes for the samples (0 while they
// live in the store's own arrays).
int spectral_waveforms_pool_rows();
// The samples of a node or branch row; ground (and anything outside the
// store) reads as zeros.
const double *spectral_waveform(int row);
// Work array k of N + 2 doubles (and at least four per frequency), which a
// block loader may transform in place.
double *spectral_work(int k);
// The same array as a spectrum of one complex value per frequency.
SpectralVector *spectral_scratch(int k);
void reinit_spectral_support();

// The samples a nonlinear instance evaluates at: the full period when its
// spectral mode is on; otherwise one sample at its DC bias, with the
// circuit's FFT size set to 2 while the instance loads, which makes the block
// loaders treat it as linear at that bias. The FFT size comes back when the
// scope ends.
class SpectralSamples {
public:
    explicit SpectralSamples(bool spectral_mode);
    ~SpectralSamples();
    SpectralSamples(const SpectralSamples &) = delete;
    SpectralSamples &operator=(const SpectralSamples &) = delete;
    int count() const { return count_; }
    // The circuit's FFT size, which the scope may hold at 2.
    int fft_size() const { return saved_size_; }
    // Sample k of the voltage of row `row` (0 reads as ground).
    double at(int row, int k) const;

private:
    int count_;
    int saved_size_;
};

// ---- Harmonic-balance and pumped-noise entries of a linear kind ---------------------------
// The stamps of a linear kind (device_support.h) on every frequency's block:
// a constant term as a conductance, a term times omega as omega_k times its
// value; `residual` adds the currents of the present solution spectra to the
// right-hand side as well (the sideband system takes the matrix only). The
// block loaders take the templates as they were resolved at set-up and write
// nothing into them.
struct SpectralStamps {
    bool load_jacobian;
    bool residual;
    bool admittance(const ElementTemplate &t, int p, int n, const AcTerm &re, const AcTerm &im) const
    {
        ElementTemplate *quartet = const_cast<ElementTemplate *>(&t);
        if (re.source && !re.omega && !im.source) {
            const double g = ac_term_value(re, 0.0);
            if (load_jacobian)
                spbLoadRealQuartet(g, quartet);
            if (residual)
                spbLoadRealRHS(g, p, n, p, n);
            return true;
        }
        if (!re.source && im.source && im.omega) {
            const double c = im.negate ? -*im.source : *im.source;
            if (load_jacobian)
                spbLoadCapQuartet(c, quartet);
            if (residual)
                spbLoadLinearC_RHS(c, p, n, p, n);
            return true;
        }
        return false;
    }
    bool ones(const ElementTemplate &t, int p, int n, int b) const
    {
        if (load_jacobian)
            spbLoadOnesQuartet(const_cast<ElementTemplate *>(&t));
        if (residual)
            spectral_branch_residual(p, n, b);
        return true;
    }
    bool diagonal(const ElementTemplate &t, int b, const AcTerm &re, const AcTerm &im) const
    {
        if (!diagonal(t.Plus1, b, re))
            return false;
        if (!im.source)
            return true;
        if (!im.omega)
            return false;
        if (load_jacobian)
            spbLoadLinearC(*im.source, t.Plus1, im.negate);
        if (residual)
            spbLoadLinearC_RHS(im.negate ? -*im.source : *im.source, b, 0, b, 0);
        return true;
    }
    bool diagonal(SparseElement *e, int b, const AcTerm &re) const
    {
        if (!re.source)
            return true;
        if (re.omega)
            return false;
        const double g = ac_term_value(re, 0.0);
        if (load_jacobian)
            spbLoadReal(g, e);
        if (residual)
            spbLoadRealRHS(g, b, 0, b, 0);
        return true;
    }
};

// A kind whose values may be expressions of freq hands the entries below a
// Follow(instance, record, stamps, status) that loads the instance from its
// tables over the present frequencies and returns true, or returns false for
// an instance that does not follow freq (or after a failure, which raises
// *status). Kinds that never follow freq leave it out.
inline constexpr std::nullptr_t kNoFollow = nullptr;
// The Follow of a two-terminal kind whose record keeps its tables in
// `follow` and `follow_state` and whose one value at frequency hz Read
// gives: an admittance between the terminals, or the impedance of branch
// row `branch` (its diagonal `branch_element`) when that is not 0.
template <auto Read, typename Record>
bool follow_two_terminal(InstKnot *instance, Record &record, ElementTemplate *t, SparseElement *branch_element,
                         int branch, const SpectralStamps &stamps, int *status)
{
    const SpectralVector *value = followed_value(record.follow, record.follow_state, instance, Read, &record, status);
    if (!value)
        return false;
    load_followed_two_terminal(t, branch_element, node_of(instance, 0), node_of(instance, 1), branch, value,
                               stamps.load_jacobian, stamps.residual);
    return true;
}

// The thermal noise of a two-terminal kind whose value follows freq: a
// source of density 4kT·Re v(s) at each sideband s from row `plus` to
// `minus`, v its value there (a conductance between the terminals, or a
// resistance in the branch row), read from the record's tables as
// follow_two_terminal reads them. False for an instance that does not follow
// freq. `lossy_only` leaves out an instance whose value has no real part at
// any sideband.
template <auto Read, typename Record>
bool follow_thermal_noise(InstKnot *instance, Record &record, double T, int plus, int minus, bool lossy_only,
                          SpectralVector ***adjoint, ComplexPair **correlation, int count, int *status)
{
    const SpectralVector *value = followed_value(record.follow, record.follow_state, instance, Read, &record, status);
    if (!value)
        return false;
    const int sidebands = gCircuit->NumSmallSignalFreqs;
    bool lossy = false;
    for (int s = 0; s < sidebands && !lossy; ++s)
        lossy = value[s].Re != 0.0;
    if (!lossy_only || lossy)
        add_noise_correlation(correlation, count, instance_path(instance), kind_name(instance), [&](int i, int k) {
            return sideband_diagonal(adjoint, i, k, plus, minus,
                                     [&](int s) { return kBoltzmann4 * T * value[s].Re; });
        });
    return true;
}

// The FollowNoise of an independent source whose noise is an expression of
// freq: its density at each sideband's own frequency, from row `plus` to
// `minus`. False for a source whose noise does not depend on freq.
bool follow_source_noise(InstKnot *instance, SourceInstance *source, int plus, int minus, SpectralVector ***adjoint,
                         ComplexPair **correlation, int count, int *status);

// A stamp a frequency-domain analysis cannot take: the instance is refused
// with a message naming it (status 5).
int refuse_spectral_stamp(InstKnot *instance);

template <typename Record, auto Stamp, auto Follow>
int spectral_stamps_walk(ModelKnot *first, const SpectralStamps &stamps)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        Record &record = *record_of<Record>(instance);
        if constexpr (Follow != nullptr)
            if (Follow(instance, record, stamps, &status))
                return;
        if (!Stamp(instance, record, stamps) && !status)
            status = refuse_spectral_stamp(instance);
    });
    return status;
}
// SpectralLoad and SSSpectralLoad of a linear kind from its stamps.
template <typename Record, auto Stamp, auto Follow = kNoFollow>
int spectral_load_stamps(ModelKnot *first, int load_jacobian, int)
{
    return spectral_stamps_walk<Record, Stamp, Follow>(first, SpectralStamps{load_jacobian != 0, true});
}
template <typename Record, auto Stamp, auto Follow = kNoFollow> int sideband_load_stamps(ModelKnot *first)
{
    return spectral_stamps_walk<Record, Stamp, Follow>(first, SpectralStamps{true, false});
}

// SpectralNoise of a kind whose noise is one white source per instance
// (device_support.h's NoiseSource): the same density at every sideband. A
// kind that follows freq hands FollowNoise(instance, record, adjoint,
// correlation, count, status), which adds the instance's noise at each
// sideband's own frequency and returns true, or returns false for an
// instance whose noise is the white source.
template <typename Record, auto Source, auto FollowNoise = kNoFollow>
int spectral_noise_sources(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                           int)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (status)
            return;
        Record &record = *record_of<Record>(instance);
        if constexpr (FollowNoise != nullptr)
            if (FollowNoise(instance, record, adjoint, correlation, count, &status) || status)
                return;
        const NoiseSource source = Source(instance, record);
        if (source.present)
            add_spectral_noise_current(adjoint, correlation, count, source.density, source.plus, source.minus,
                                       instance_path(instance), kind_name(instance));
    });
    return status;
}
// The large-signal list standing in for the sideband list while an
// oscillator's FM noise is formed from sideband noise: an upconverted source
// counts at each harmonic's own frequency, the DC entry at the offset `f`
// (baseband noise there is the source's noise at f). The lists come back
// when the scope ends.
class FmNoiseSidebands {
public:
    explicit FmNoiseSidebands(double f);
    ~FmNoiseSidebands();
    FmNoiseSidebands(const FmNoiseSidebands &) = delete;
    FmNoiseSidebands &operator=(const FmNoiseSidebands &) = delete;

private:
    std::vector<double> omegas_;
    double *list_, *in_use_;
    int count_, sidebands_, small_signal_;
};

// FM_Noise of the same kinds: each source weighted by the oscillator's
// sensitivity at every large-signal frequency. A source of no positive
// density adds nothing. A kind that follows freq hands the FollowNoise of
// its spectral noise: an instance whose noise follows freq is then weighted
// at each harmonic by its density there (the DC entry's at the offset f).
template <typename Record, auto Source, auto FollowNoise = kNoFollow>
int fm_noise_sources(ModelKnot *first, SpectralVector **sensitivity, double f, double *total)
{
    int status = 0;
    auto white = [&](InstKnot *instance, Record &record) {
        const NoiseSource source = Source(instance, record);
        if (source.present && source.density > 0)
            *total += FM_Res(sensitivity, source.plus, source.minus, source.density);
    };
    if constexpr (FollowNoise == nullptr) {
        for_each_instance(first, [&](InstKnot *instance) { white(instance, *record_of<Record>(instance)); });
    } else {
        const FmNoiseSidebands harmonics(f);
        SpectralVector **adjoint = sensitivity;
        SpectralVector ***adjoints = &adjoint;
        for_each_instance(first, [&](InstKnot *instance) {
            if (status)
                return;
            Record &record = *record_of<Record>(instance);
            ComplexPair sum{0.0, 0.0};
            ComplexPair *row = &sum;
            if (FollowNoise(instance, record, adjoints, &row, 1, &status) || status)
                *total += sum.re;
            else
                white(instance, record);
        });
    }
    return status;
}

// ---- Pumped noise of a channel with series resistances -----------------------------------
// A transistor whose noise is a channel current of density strength |g(t)|
// between d and s (g over the pumped period: cyclostationary) and the
// thermal noise `thermal` G of each given series conductance G.
struct SeriesNoise {
    const char *name;
    bool given;
    double G;
    int a, b;
};
// SpectralNoise of one instance: `channel` holds |g| over the period,
// transformed.
void add_channel_pumped_noise(SpectralVector ***adjoint, ComplexPair **correlation, int count, InstKnot *instance,
                              SS_Modulation &channel, int d, int s, double strength,
                              std::span<const SeriesNoise> series, double thermal);
// FM_Noise of one instance: the channel through the oscillator's
// sensitivity with the harmonics of g (signed) over the period, named
// "ids", each given resistor white.
double channel_fm_noise(SpectralVector **sensitivity, InstKnot *instance, const std::vector<double> &g, int d, int s,
                        double strength, std::span<const SeriesNoise> series, double thermal);

// FM_Noise of a junction diode's instance: the shot noise 2q|I(t)| between
// p and n with the harmonics of |I| over the period (`current`, its
// samples), the flicker noise Kf |I|^Af / f^Ffe of its mean current at the
// offset through the DC sensitivity, and the series resistance's white
// density `thermal` between a and p when `series`; reported "id" and "Rs".
double junction_fm_noise(SpectralVector **sensitivity, InstKnot *instance, const char *kind,
                         const std::vector<double> &current, int p, int n, double Kf, double Af, double Ffe,
                         double offset, bool series, int a, double thermal);

} // namespace devices
