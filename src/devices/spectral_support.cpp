// Shared pieces of the kinds' harmonic-balance loads.
#include "devices/spectral_support.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <new>
#include <vector>

#include "devices/device_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "utils/utils.h"

namespace devices {

namespace {

struct WaveformStore {
    int unknowns = 0;
    int length = 0; // doubles per array
    std::vector<double> samples; // (unknowns + 1) arrays, row 0 all zeros
    std::vector<double> work;    // kSpectralWorkArrays arrays
};

WaveformStore store;
// Positions of a harmonic list, reused from load to load.
std::vector<int> harmonic_positions;

} // namespace

int spectral_waveforms_prepare(int unknowns)
{
    CircuitData *data = gCircuit;
    // Room for a spectrum of the small-signal sidebands as well (two per
    // large-signal frequency).
    int length = std::max(data->NumTimePoints + 2, 4 * data->NumLargeSignalFreqs + 4);
    try {
        store.samples.assign((size_t)(unknowns + 1) * (size_t)length, 0.0);
        store.work.assign((size_t)kSpectralWorkArrays * (size_t)length, 0.0);
    } catch (const std::bad_alloc &) {
        spectral_waveforms_release();
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 9;
    }
    store.unknowns = unknowns;
    store.length = length;
    return 0;
}

void spectral_waveforms_release()
{
    store = WaveformStore{};
}

void spectral_waveforms_from_spectra()
{
    CircuitData *data = gCircuit;
    SpectralVector **spectra = data->SolutionSpectrumList;
    for (int row = 1; row <= store.unknowns; ++row) {
        if (data->NeedsWaveform && !data->NeedsWaveform[row])
            continue;
        if (!spectra || !spectra[row])
            continue;
        TransformToTime(reinterpret_cast<const double *>(spectra[row]),
                        store.samples.data() + (size_t)row * (size_t)store.length);
    }
}

const double *spectral_waveform(int row)
{
    if (row < 0 || row > store.unknowns)
        row = 0;
    return store.samples.data() + (size_t)row * (size_t)store.length;
}

double *spectral_work(int k) { return store.work.data() + (size_t)k * (size_t)store.length; }

SpectralVector *spectral_scratch(int k) { return reinterpret_cast<SpectralVector *>(spectral_work(k)); }

void reinit_spectral_support()
{
    spectral_waveforms_release();
    harmonic_positions = {};
}

SpectralSamples::SpectralSamples(bool spectral_mode) : saved_size_(gCircuit->NumTimePoints)
{
    count_ = spectral_mode ? saved_size_ : 1;
    if (!spectral_mode)
        gCircuit->NumTimePoints = 2;
}

SpectralSamples::~SpectralSamples() { gCircuit->NumTimePoints = saved_size_; }

double SpectralSamples::at(int row, int k) const
{
    if (row <= 0)
        return 0.0;
    if (count_ == 1) {
        SpectralVector **spectra = gCircuit->SolutionSpectrumList;
        return spectra && spectra[row] ? spectra[row][0].Re : 0.0;
    }
    return spectral_waveform(row)[k];
}

void spectral_branch_residual(int p, int n, int b)
{
    spbLoadOnesRHS(p, n, b);
    spbLoadOnesRHS(b, 0, p);
    spbLoadOnesRHS(0, b, n);
}

namespace {

void warn_lost_tone(InstKnot *instance, const char *what)
{
    PrintErrorMessages(3, nullptr,
                       "    HB analysis: source `%s' has %s at no frequency of the analysis;\n"
                       "        the tone is turned off for this simulation.\n",
                       instance_path(instance), what);
}

// Adds a half-amplitude value at a position; both halves of a tone at DC
// land on the one real DC term.
void add_at(SpectralVector *out, int position, std::complex<double> value)
{
    if (position == 0) {
        out[0].Re += 2.0 * value.real();
        return;
    }
    out[position].Re += value.real();
    out[position].Im += value.imag();
}

} // namespace

SpectralVector *constant_response(std::complex<double> dc, std::complex<double> value, SpectralVector *out)
{
    const double *omegas = gCircuit->OmegaList;
    out[0] = {dc.real(), 0.0};
    for (int k = 1; k < gCircuit->NumFreqs; ++k) {
        std::complex<double> v = omegas && omegas[k] < 0 ? std::conj(value) : value;
        out[k] = {v.real(), v.imag()};
    }
    return out;
}

int spectral_tone_position(InstKnot *instance, const SpectralSourceEntry *tone, const double *explicit_omegas,
                           bool *conjugate)
{
    int mixing[kMixingSize];
    std::memcpy(mixing, tone->mixing, sizeof mixing);
    int flag = 0;
    int position = GetToneOmegaIndex(instance_path(instance), 5, mixing, explicit_omegas, &flag);
    *conjugate = flag != 0;
    // A tone the analysis has no frequency for is turned off, but never
    // silently: the run says which source lost it.
    if (position < 0 || position >= gCircuit->NumFreqs) {
        warn_lost_tone(instance, "a tone");
        return -1;
    }
    return position;
}

const int *spectral_harmonic_positions(InstKnot *instance, int fundamental, int count,
                                       const std::complex<double> *harmonics)
{
    harmonic_positions.assign((size_t)count, -1);
    if (fundamental < 1 || fundamental > GetNumberOfFunds()) {
        warn_lost_tone(instance, "a harmonic list");
        return harmonic_positions.data();
    }
    GetHarmonicListDataOmegaIndices(fundamental, count, harmonic_positions.data());
    if (count > 0)
        harmonic_positions[0] = 0;
    bool lost = false;
    for (int k = 0; k < count; ++k)
        if (harmonic_positions[(size_t)k] >= gCircuit->NumFreqs) {
            harmonic_positions[(size_t)k] = -1;
            lost = lost || harmonics[k] != 0.0;
        } else if (harmonic_positions[(size_t)k] < 0) {
            lost = lost || harmonics[k] != 0.0;
        }
    if (lost)
        warn_lost_tone(instance, "a harmonic of its list");
    return harmonic_positions.data();
}

int source_spectrum(InstKnot *instance, const SourceInstance *source, SpectralVector *out)
{
    int count = gCircuit->NumFreqs;
    const double *omegas = gCircuit->OmegaList;
    // The all-harmonics value sits at every frequency, DC included.
    for (int k = 0; k < count; ++k)
        out[k] = {source->all_value.real(), source->all_value.imag()};
    out[0] = {2.0 * source->all_value.real() + source->dc, 0.0};
    for (const SpectralSourceEntry *tone = source->tones; tone; tone = tone->next) {
        if (tone->kind != 5)
            continue; // small-signal sidebands do not drive the large-signal solve
        if (tone->harm_dependent) {
            PrintErrorMessages(5, nullptr,
                               "    HB analysis: source `%s': a _harm-dependent tone is not supported by the "
                               "harmonic-balance solve yet.\n",
                               instance_path(instance));
            return 5;
        }
        // A stored tone already names a non-negative frequency (its value was
        // conjugated with its vector); a position at a negative frequency
        // holds the conjugate.
        bool conjugate;
        int position = spectral_tone_position(instance, tone, source->explicit_omega, &conjugate);
        if (position >= 0)
            add_at(out, position, conjugate ? std::conj(tone->value) : tone->value);
    }
    // The harmonic list: element k at harmonic k of the source's fundamental.
    if (source->harmonic_count > 0) {
        const int *positions =
            spectral_harmonic_positions(instance, source->fund_index, source->harmonic_count, source->harmonics);
        for (int k = 0; k < source->harmonic_count; ++k) {
            int position = positions[k];
            if (position >= 0)
                add_at(out, position,
                       omegas && omegas[position] < 0 ? std::conj(source->harmonics[k]) : source->harmonics[k]);
        }
    }
    return 0;
}

} // namespace devices
