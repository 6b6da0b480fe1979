// Shared pieces of the kinds' harmonic-balance loads.
#pragma once
#include <complex>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/lumped/source_tones.h"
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

// True when a parameter of the instance depends on the variable freq.
bool depends_on_frequency(InstKnot *instance);
// True when the kind of the instance tables its harmonic-balance response
// over the analysis frequencies, so that its parameters may be expressions
// of freq: the Y_Port and S_Port frequency forms, the SDD's weights H, the
// resistor, inductor, capacitor, Mutual, Z_Port, Hybrid, Chain, the
// independent sources and the Port.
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
    // Sample k of the voltage of row `row` (0 reads as ground).
    double at(int row, int k) const;

private:
    int count_;
    int saved_size_;
};

} // namespace devices
