// Shared pieces of the kinds' harmonic-balance loads.
#include "devices/spectral_support.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <new>
#include <vector>

#include "devices/device_support.h"
#include "devices/shared_values.h"
#include "devices/source_support.h"
#include "devices/sideband_noise.h"
#include "devices/followed_response.h"
#include "fourier/fourier.h"
#include "parser/hierarchy.h"
#include "sym/sym.h"
#include "sparse/block_envelope.h"
#include "sparse/block_loads.h"
#include "utils/utils.h"

namespace devices {

namespace {

struct WaveformStore {
    int unknowns = 0;
    int length = 0;  // doubles per work array
    int samples_length = 0; // doubles per array of samples: the FFT size and the transforms' two spare
    // Array 0 all zeros, then one array per row that has been transformed:
    // only rows a kind marked as needing their waveform are, so the others
    // share array 0 and read the zeros they always read.
    std::vector<double> samples;
    std::vector<int> array_of_row; // per row 0..unknowns; 0 until transformed
    std::vector<double> work;      // kSpectralWorkArrays arrays
    // Once lent to the pool (spectral_waveforms_lend_to_pool) the marked
    // rows' samples live in rows of the spectral pool instead, one per row
    // (null while none is taken), each cell the row's owner: sized once,
    // never moved while rows are held.
    bool in_pool_rows = false;
    std::vector<double *> pool_rows;
    ArrayMemoryManager *pool = nullptr; // the pool the rows came from
    int rows_taken = 0;                 // by the last transform into pool rows
};

WaveformStore store;
// Positions of a harmonic list, reused from load to load.
std::vector<int> harmonic_positions;
// The tones reported outside the envelope band, with the run that did.
std::vector<std::pair<const SpectralSourceEntry *, unsigned>> out_of_band;

} // namespace

int spectral_waveforms_prepare(int unknowns)
{
    CircuitData *data = gCircuit;
    // The work arrays have room for a spectrum of the small-signal sidebands
    // as well (two per large-signal frequency); the samples hold one period.
    int length = std::max(data->NumTimePoints + 2, 4 * data->NumLargeSignalFreqs + 4);
    int samples_length = data->NumTimePoints + 2;
    size_t marked = 0;
    for (int row = 1; row <= unknowns; ++row)
        marked += !data->NeedsWaveform || data->NeedsWaveform[row];
    try {
        store.samples.reserve((marked + 1) * (size_t)samples_length);
        store.samples.assign((size_t)samples_length, 0.0);
        store.array_of_row.assign((size_t)unknowns + 1, 0);
        store.pool_rows.assign((size_t)unknowns + 1, nullptr);
        store.in_pool_rows = false;
        // As many work arrays as the kinds present asked for at model creation.
        const size_t arrays = (size_t)std::max(kSpectralWorkArrays, data->MaxDeviceStates);
        store.work.assign(arrays * (size_t)length, 0.0);
    } catch (const std::bad_alloc &) {
        spectral_waveforms_release();
        PrintErrorMessages(kLevelMemory, "HB analysis", nullptr);
        return 9;
    }
    store.unknowns = unknowns;
    store.length = length;
    store.samples_length = samples_length;
    return 0;
}

namespace {

// A plan whose FFT size grew since the store was sized: every array of
// samples is laid out again at the new length, its samples kept.
bool widen_samples(int samples_length)
{
    size_t arrays = store.samples.size() / (size_t)store.samples_length;
    std::vector<double> wider;
    try {
        wider.assign(arrays * (size_t)samples_length, 0.0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t a = 0; a < arrays; ++a)
        std::copy_n(store.samples.begin() + (std::ptrdiff_t)(a * (size_t)store.samples_length), store.samples_length,
                    wider.begin() + (std::ptrdiff_t)(a * (size_t)samples_length));
    store.samples.swap(wider);
    store.samples_length = samples_length;
    return true;
}

} // namespace

void spectral_waveforms_release()
{
    store = WaveformStore{};
}

namespace {

// Whether the pool's rows (four doubles per frequency of its capacity) hold
// a period of samples.
bool pool_rows_fit()
{
    CircuitData *data = gCircuit;
    return data->ArrayManager && data->NumTimePoints + 2 <= 4 * ReportNumOfFreqsAllocated(data->ArrayManager);
}

// The rows go back to the pool they came from while it is the circuit's;
// otherwise that pool is gone or another circuit's, and they are only
// forgotten.
void return_pool_rows()
{
    bool same = store.pool && store.pool == gCircuit->ArrayManager;
    for (double *&row : store.pool_rows)
        if (row) {
            if (same)
                ReturnConversionRow(row, store.pool);
            row = nullptr;
        }
}

// The samples of the marked rows in pool rows; false when a row cannot be had.
bool transform_into_pool_rows()
{
    CircuitData *data = gCircuit;
    if (store.pool != data->ArrayManager) {
        return_pool_rows();
        store.pool = data->ArrayManager;
    }
    SpectralVector **spectra = data->SolutionSpectrumList;
    store.rows_taken = 0;
    for (int row = 1; row <= store.unknowns; ++row) {
        if (data->NeedsWaveform && !data->NeedsWaveform[row])
            continue;
        if (!spectra || !spectra[row])
            continue;
        double *&samples = store.pool_rows[(size_t)row];
        if (!samples && GetConversionRow(&samples, data->ArrayManager) != 0)
            return false;
        ++store.rows_taken;
        TransformToTime(reinterpret_cast<const double *>(spectra[row]), samples);
    }
    return true;
}

} // namespace

void spectral_waveforms_lend_to_pool()
{
    if (!store.in_pool_rows) {
        if (store.unknowns == 0 || !pool_rows_fit())
            return;
        // From now on the samples' own arrays are not used: their pages go.
        // The next transform takes a pool row for each row that has one.
        spectral_waveforms_discard();
        store.in_pool_rows = true;
        store.rows_taken = (int)std::count_if(store.array_of_row.begin(), store.array_of_row.end(),
                                              [](int array) { return array != 0; });
    }
    return_pool_rows();
}

int spectral_waveforms_pool_rows() { return store.in_pool_rows ? store.rows_taken : 0; }

void spectral_waveforms_from_spectra()
{
    CircuitData *data = gCircuit;
    if (store.in_pool_rows) {
        if (pool_rows_fit()) {
            if (!transform_into_pool_rows())
                data->ErrorLevel = std::max(data->ErrorLevel, 9);
            return;
        }
        // A plan whose FFT size outgrew the rows: back to the store's arrays.
        return_pool_rows();
        store.in_pool_rows = false;
    }
    SpectralVector **spectra = data->SolutionSpectrumList;
    if (store.samples_length > 0 && data->NumTimePoints + 2 > store.samples_length &&
        !widen_samples(data->NumTimePoints + 2)) {
        data->ErrorLevel = std::max(data->ErrorLevel, 9);
        return;
    }
    for (int row = 1; row <= store.unknowns; ++row) {
        if (data->NeedsWaveform && !data->NeedsWaveform[row])
            continue;
        if (!spectra || !spectra[row])
            continue;
        int &array = store.array_of_row[(size_t)row];
        if (array == 0) {
            // A row marked after the store was sized (rare): one more array.
            try {
                store.samples.resize(store.samples.size() + (size_t)store.samples_length, 0.0);
            } catch (const std::bad_alloc &) {
                data->ErrorLevel = std::max(data->ErrorLevel, 9);
                return;
            }
            array = (int)(store.samples.size() / (size_t)store.samples_length) - 1;
        }
        TransformToTime(reinterpret_cast<const double *>(spectra[row]),
                        store.samples.data() + (size_t)array * (size_t)store.samples_length);
    }
}

void spectral_waveforms_discard()
{
    if (store.in_pool_rows)
        return_pool_rows();
    // Array 0 stays zeros: released pages read as zeros.
    release_resident_pages(store.samples.data(), store.samples.size() * sizeof(double));
}

const double *spectral_waveform(int row)
{
    if (store.in_pool_rows && row >= 0 && row <= store.unknowns && store.pool_rows[(size_t)row])
        return store.pool_rows[(size_t)row];
    int array = row < 0 || row > store.unknowns || store.in_pool_rows ? 0 : store.array_of_row[(size_t)row];
    return store.samples.data() + (size_t)array * (size_t)store.samples_length;
}

double *spectral_work(int k) { return store.work.data() + (size_t)k * (size_t)store.length; }

SpectralVector *spectral_scratch(int k) { return reinterpret_cast<SpectralVector *>(spectral_work(k)); }

void reinit_spectral_support()
{
    spectral_waveforms_release();
    harmonic_positions = {};
    out_of_band = {};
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

bool follow_source_noise(InstKnot *instance, SourceInstance *source, int plus, int minus, SpectralVector ***adjoint,
                         ComplexPair **correlation, int count, int *status)
{
    std::vector<double> densities;
    if ((*status = source_noise_densities(instance, source, &densities)) != 0)
        return true;
    if (densities.empty())
        return false;
    add_noise_correlation(correlation, count, instance_path(instance), kind_name(instance), [&](int i, int k) {
        return sideband_diagonal(adjoint, i, k, plus, minus, [&](int sideband) { return densities[(size_t)sideband]; });
    });
    return true;
}

FmNoiseSidebands::FmNoiseSidebands(double f)
{
    CircuitData *data = gCircuit;
    list_ = data->OmegaList;
    in_use_ = data->OmegaListInUse;
    count_ = data->NumFreqs;
    sidebands_ = data->NumSmallSignalFreqs;
    small_signal_ = data->SmallSignalMode;
    const int L = std::max(data->NumLargeSignalFreqs, 0);
    if (list_ && L > 0)
        omegas_.assign(list_, list_ + L);
    if (!omegas_.empty())
        omegas_[0] = 6.283185307179586 * std::fabs(f);
    data->OmegaList = data->OmegaListInUse = omegas_.empty() ? list_ : omegas_.data();
    data->NumFreqs = data->NumSmallSignalFreqs = (int)omegas_.size();
    data->SmallSignalMode = 1;
}

FmNoiseSidebands::~FmNoiseSidebands()
{
    CircuitData *data = gCircuit;
    data->OmegaList = list_;
    data->OmegaListInUse = in_use_;
    data->NumFreqs = count_;
    data->NumSmallSignalFreqs = sidebands_;
    data->SmallSignalMode = small_signal_;
}

int refuse_spectral_stamp(InstKnot *instance)
{
    PrintErrorMessages(kLevelError, place("device `%s'", instance_path(instance)).c_str(),
                       "    A stamp of this device cannot be loaded at the harmonic-balance frequencies.\n");
    return 5;
}

namespace {

// Set while a source's spectrum is re-read at the further entries of a walk
// over freq: its lost tones were already named at the first.
bool quiet_lost_tones = false;
// Set while a _harm series moves _harm: the source's own re-evaluation,
// which changes none of the values its tables are made of.
bool stepping_harmonic_number = false;

void warn_lost_tone(InstKnot *instance, const char *what)
{
    if (quiet_lost_tones)
        return;
    PrintErrorMessages(kLevelWarning, nullptr,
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

bool depends_on_frequency(InstKnot *instance)
{
    if (!gCircuit || !gCircuit->FreqId)
        return false;
    ceh_id only{};
    only.kind = CEH_DEVICE;
    only.owner = instance;
    return ceh_dependent_on_variable(gCircuit->FreqId, &only) != 0;
}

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

namespace {

// Sets the circuit variable _harm to k and brings the instance's parameters
// up to date with it. False when _harm cannot be set.
bool set_harmonic_number(InstKnot *instance, int k)
{
    ceh_id harm{};
    char name[] = "_harm";
    ceh_name_to_id(nullptr, name, &harm);
    if (harm.kind == 0)
        return false;
    ceh_id only{};
    only.kind = CEH_DEVICE;
    only.owner = instance;
    ip_pvalue value{};
    value.type = SYM_INTEGER;
    value.value.i = k;
    stepping_harmonic_number = true;
    const bool set = ceh_alter_value_for_device(&harm, &value, &only) && ceh_update_device(&only) != 0;
    stepping_harmonic_number = false;
    return set;
}

// The angular frequency a Freq-list tone names; false for a tone of another
// kind or without its list.
bool own_omega(const SpectralSourceEntry *tone, const double *explicit_omegas, double *omega)
{
    if (!explicit_omegas || tone->mixing[0] >= kListReferenceBase || !gCircuit->OmegaList)
        return false;
    *omega = (tone->mixing[1] + 1) * explicit_omegas[kListReferenceBase - tone->mixing[0] - 1];
    return true;
}

// A tone whose value depends on _harm: the series over harmonic numbers
// k = 0, 1, ... of the tone's frequency, term k at k times it (DC first),
// until a harmonic the analysis lacks (in an envelope run one outside the
// band), five successive terms below 1e-6 of the largest, or 1000 terms. Returns 0, or 5 after an error naming the
// instance when _harm cannot be set.
int add_harmonic_series(InstKnot *instance, const SpectralSourceEntry *tone, const double *explicit_omegas,
                        SpectralVector *out)
{
    bool conjugate;
    int position = spectral_tone_position(instance, tone, explicit_omegas, &conjugate);
    if (position < 0)
        return 0;
    // In an envelope run a Freq-list tone's harmonics lie at multiples of its
    // own frequency: term k turns at its offset k w - |w_grid| from the
    // analysis frequency it lands on, and the series ends at the first term
    // outside the envelope band.
    double own = 0.0;
    const bool beside = gCircuit->EnvelopeRecord && own_omega(tone, explicit_omegas, &own);
    const double omega = beside ? own : std::fabs(gCircuit->OmegaList[position]);
    double largest = 0.0;
    int small = 0, index = 0, flip = 0;
    for (int k = 0; k < 1000; ++k) {
        const double offset = beside ? k * own - std::fabs(gCircuit->OmegaList[index]) : 0.0;
        if (!envelope_tone_in_band(offset))
            break;
        if (!set_harmonic_number(instance, k)) {
            PrintErrorMessages(kLevelError, nullptr, "    HB analysis: source `%s': the variable _harm cannot be set.\n",
                               instance_path(instance));
            return kLevelError;
        }
        std::complex<double> v = tone->value;
        const std::complex<double> turned = offset == 0.0 ? v : v * envelope_turn(offset);
        add_at(out, index, flip ? std::conj(turned) : turned);
        double size = std::fabs(v.real()) + std::fabs(v.imag());
        largest = std::max(largest, size);
        small = size < 1e-6 * largest ? small + 1 : 0;
        if (small >= 5 || omega == 0.0)
            break;
        GetSrcHarmonicOmega(omega, k + 1, &index, &flip);
        if (index <= 0 || index >= gCircuit->NumFreqs)
            break;
    }
    return 0;
}

} // namespace

double envelope_tone_offset(const SpectralSourceEntry *tone, const double *explicit_omegas, int position)
{
    double omega;
    if (!gCircuit->EnvelopeRecord || !own_omega(tone, explicit_omegas, &omega))
        return 0.0;
    return omega - std::fabs(gCircuit->OmegaList[position]);
}

bool envelope_tone_in_band(double offset)
{
    const auto *env = static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord);
    if (!env || offset == 0.0)
        return true;
    const double limit = env->h != 0.0 ? M_PI / env->h : 1.0;
    return std::fabs(offset) < limit;
}

bool envelope_band_keeps(InstKnot *instance, const SpectralSourceEntry *tone, double offset)
{
    if (envelope_tone_in_band(offset))
        return true;
    const auto *env = static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord);
    const std::pair<const SpectralSourceEntry *, unsigned> key{tone, env->synthesis.run};
    if (!quiet_lost_tones && std::find(out_of_band.begin(), out_of_band.end(), key) == out_of_band.end()) {
        // Only the present run's reports are kept.
        std::erase_if(out_of_band, [&](const auto &told) { return told.second != key.second; });
        out_of_band.push_back(key);
        const double band = (env->h != 0.0 ? M_PI / env->h : 1.0) / (2.0 * M_PI);
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Envelope analysis: source `%s' has a tone %g Hz from its analysis frequency,\n"
                           "        at or beyond the envelope band of %g Hz (half the inverse time step);\n"
                           "        the tone is turned off for this simulation.\n",
                           instance_path(instance), std::fabs(offset) / (2.0 * M_PI), band);
    }
    return false;
}

std::complex<double> envelope_turn(double offset)
{
    const auto *env = static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord);
    return offset == 0.0 || !env ? 1.0 : std::polar(1.0, offset * env->time);
}

std::complex<double> envelope_offset_tone(const SpectralSourceEntry *tone, const double *explicit_omegas, int position)
{
    const double offset = envelope_tone_offset(tone, explicit_omegas, position);
    return offset == 0.0 ? tone->value : tone->value * envelope_turn(offset);
}

namespace {

// A Freq-list tone that lands beside its analysis frequency (an envelope's
// carrier harmonic) rather than on it, whether or not the envelope has
// started: in a plain harmonic balance every tone defines its own frequency.
bool beside_its_frequency(const SpectralSourceEntry *tone, const double *explicit_omegas, int position)
{
    double omega;
    if (!own_omega(tone, explicit_omegas, &omega))
        return false;
    const double grid = std::fabs(gCircuit->OmegaList[position]);
    return std::fabs(omega - grid) > 1e-9 * std::max(std::fabs(omega), grid);
}

// The source's spectrum; with `offset_tones` false a tone beside its analysis
// frequency (in an envelope run) is left out.
int source_spectrum_of(InstKnot *instance, const SourceInstance *source, SpectralVector *out, bool offset_tones)
{
    int count = gCircuit->NumFreqs;
    const double *omegas = gCircuit->OmegaList;
    // The all-harmonics value sits at every frequency at half amplitude, and
    // whole at DC.
    const std::complex<double> half = source->all_value / 2.0;
    for (int k = 0; k < count; ++k)
        out[k] = {half.real(), half.imag()};
    out[0] = {2.0 * half.real() + source->dc, 0.0};
    for (const SpectralSourceEntry *tone = source->tones; tone; tone = tone->next) {
        if (tone->kind != 5)
            continue; // small-signal sidebands do not drive the large-signal solve
        if (tone->harm_dependent) {
            if (int status = add_harmonic_series(instance, tone, source->explicit_omega, out))
                return status;
            continue;
        }
        // A stored tone already names a non-negative frequency (its value was
        // conjugated with its vector); a position at a negative frequency
        // holds the conjugate.
        bool conjugate;
        int position = spectral_tone_position(instance, tone, source->explicit_omega, &conjugate);
        if (position >= 0) {
            if (!offset_tones && beside_its_frequency(tone, source->explicit_omega, position))
                continue;
            if (!envelope_band_keeps(instance, tone, envelope_tone_offset(tone, source->explicit_omega, position)))
                continue;
            const std::complex<double> v = envelope_offset_tone(tone, source->explicit_omega, position);
            add_at(out, position, conjugate ? std::conj(v) : v);
        }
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

} // namespace

int source_spectrum(InstKnot *instance, const SourceInstance *source, SpectralVector *out)
{
    return source_spectrum_of(instance, source, out, true);
}

} // namespace devices

namespace devices {

SpectralVector *small_signal_tones(InstKnot *instance, const SpectralSourceEntry *tones,
                                   const double *explicit_omegas, SpectralVector *out)
{
    const int count = gCircuit->NumSmallSignalFreqs;
    const double *sidebands = gCircuit->OmegaList;
    std::fill(out, out + count, SpectralVector{0.0, 0.0});
    for (const SpectralSourceEntry *tone = tones; tone; tone = tone->next) {
        if (tone->kind != 6 && tone->kind != 7)
            continue;
        int mixing[kMixingSize];
        std::memcpy(mixing, tone->mixing, sizeof mixing);
        int flag = 0;
        int large = GetToneOmegaIndex(instance_path(instance), 5, mixing, explicit_omegas, &flag);
        // The lower sideband of DC is the mirror of the tone: the same
        // sideband 0 at the same |f|.
        int position = large < 0 ? -1 : tone->kind == 6 ? 2 * large : std::max(2 * large - 1, 0);
        if (position < 0 || position >= count) {
            warn_lost_tone(instance, "a small-signal tone");
            continue;
        }
        // The value is the phasor at |f|; a sideband held below zero holds
        // its conjugate.
        std::complex<double> v = sidebands && sidebands[position] < 0 ? std::conj(tone->value) : tone->value;
        out[position].Re += v.real();
        out[position].Im += v.imag();
    }
    return out;
}

bool harmonic_number_stepping() { return stepping_harmonic_number; }

namespace {

// A large-signal tone of a source that lands beside its analysis frequency
// (an envelope's carrier harmonic): its position and the offset it turns at.
struct OffsetTone {
    const SpectralSourceEntry *tone;
    int position;
    bool conjugate;
    double offset;
};

std::vector<OffsetTone> offset_tones_of(InstKnot *instance, const SourceInstance *source)
{
    std::vector<OffsetTone> tones;
    if (gCircuit->SmallSignalMode)
        return tones;
    for (const SpectralSourceEntry *tone = source->tones; tone; tone = tone->next) {
        if (tone->kind != 5 || tone->harm_dependent)
            continue;
        bool conjugate;
        quiet_lost_tones = true;
        const int position = spectral_tone_position(instance, tone, source->explicit_omega, &conjugate);
        quiet_lost_tones = false;
        double omega;
        if (position < 0 || !beside_its_frequency(tone, source->explicit_omega, position) ||
            !own_omega(tone, source->explicit_omega, &omega))
            continue;
        const double offset = omega - std::fabs(gCircuit->OmegaList[position]);
        if (envelope_band_keeps(instance, tone, offset))
            tones.push_back({tone, position, conjugate, offset});
    }
    return tones;
}

// A source whose parameters follow freq, walked over the frequency list; a
// tone beside its analysis frequency has a row of its own in the table (n =
// 1 + their count), since each turns at its own offset at every envelope
// time.
struct SourceWalk {
    InstKnot *instance;
    std::vector<OffsetTone> offsets;
    int n = 1;
};

// The source's spectrum (large-signal, or its small-signal tones over the
// sidebands) with freq at entry k of the list being walked, taken at k. The
// spectrum holds the conjugate at a negative entry, which the table takes
// as the value at |f|. A tone beside its analysis frequency is left out of
// it: its value at its own frequency (freq moved there and back to `hz`)
// goes, unturned, to entries (r, 0) and (r, 1) of its row r as two reals
// (the table keeps only the real part at DC).
int read_source(void *device, int k, double hz, std::complex<double> *matrix)
{
    const SourceWalk *walk = static_cast<const SourceWalk *>(device);
    InstKnot *instance = walk->instance;
    const SourceInstance *source = record_of<SourceInstance>(instance);
    std::vector<SpectralVector> spectrum((size_t)gCircuit->NumFreqs);
    quiet_lost_tones = k > 0;
    int status = 0;
    if (gCircuit->SmallSignalMode)
        small_signal_tones(instance, source->tones, source->explicit_omega, spectrum.data());
    else
        status = source_spectrum_of(instance, source, spectrum.data(), false);
    quiet_lost_tones = false;
    const SpectralVector v = spectrum[(size_t)k];
    matrix[0] = {v.Re, gCircuit->OmegaList[k] < 0 ? -v.Im : v.Im};
    for (size_t r = 0; r < walk->offsets.size(); ++r) {
        const OffsetTone &tone = walk->offsets[r];
        if (tone.position != k)
            continue;
        netdev::set_frequency_variable((std::fabs(gCircuit->OmegaList[k]) + tone.offset) / (2.0 * M_PI));
        const std::complex<double> value = tone.tone->value;
        netdev::set_frequency_variable(hz);
        matrix[(r + 1) * (size_t)walk->n] = value.real();
        matrix[(r + 1) * (size_t)walk->n + 1] = value.imag();
    }
    return status;
}

} // namespace

const SpectralVector *followed_source_spectrum(InstKnot *instance, SourceInstance *source, int *status)
{
    if (!follows_frequency(source->follow_state, instance))
        return nullptr;
    if (!source->follow)
        source->follow = new FollowedResponse;
    SourceWalk walk{instance, offset_tones_of(instance, source)};
    walk.n = 1 + (int)walk.offsets.size();
    const SpectralResponse *table = followed_response(*source->follow, read_source, &walk, walk.n);
    if (!table) {
        *status = std::max(*status, 5);
        return nullptr;
    }
    if (walk.offsets.empty())
        return table->element(0, 0);
    // The tones beside their analysis frequencies, turned at their offsets.
    std::copy(table->element(0, 0), table->element(0, 0) + gCircuit->NumFreqs, SpareVector3);
    for (size_t r = 0; r < walk.offsets.size(); ++r) {
        const OffsetTone &tone = walk.offsets[r];
        const std::complex<double> value(table->element((int)r + 1, 0)[tone.position].Re,
                                         table->element((int)r + 1, 1)[tone.position].Re);
        const std::complex<double> v = value * envelope_turn(tone.offset);
        add_at(SpareVector3, tone.position, tone.conjugate ? std::conj(v) : v);
    }
    return SpareVector3;
}

const SpectralVector *source_drive_spectrum(InstKnot *instance, SourceInstance &source, bool sidebands, int *status)
{
    const SpectralVector *followed = followed_source_spectrum(instance, &source, status);
    if (*status)
        return nullptr;
    if (followed)
        return followed;
    if (sidebands)
        return small_signal_tones(instance, source.tones, source.explicit_omega, SpareVector3);
    if ((*status = source_spectrum(instance, &source, SpareVector3)))
        return nullptr;
    return SpareVector3;
}

int source_noise_densities(InstKnot *instance, SourceInstance *source, std::vector<double> *densities)
{
    densities->clear();
    if (!follows_frequency(source->follow_state, instance))
        return 0;
    densities->assign((size_t)gCircuit->NumFreqs, 0.0);
    // A sideband at 0 Hz takes the noise there, like every other.
    return walk_frequency_list([&](int k, double) {
        (*densities)[(size_t)k] = source->noise * source->noise;
        return 0;
    });
}

void add_channel_pumped_noise(SpectralVector ***adjoint, ComplexPair **correlation, int count, InstKnot *instance,
                              SS_Modulation &channel, int d, int s, double strength,
                              std::span<const SeriesNoise> series, double thermal)
{
    add_noise_correlation(correlation, count, instance_path(instance), kind_name(instance), [&](int i, int k) {
        std::complex<double> c = channel.pair(adjoint, i, k, d, s, strength, 1);
        for (const SeriesNoise &r : series)
            if (r.given)
                c += sideband_diagonal(adjoint, i, k, r.a, r.b, [&](int) { return thermal * r.G; });
        return c;
    });
}

double channel_fm_noise(SpectralVector **sensitivity, InstKnot *instance, const std::vector<double> &g, int d, int s,
                        double strength, std::span<const SeriesNoise> series, double thermal)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0.0;
    const std::vector<std::complex<double>> spectrum = fm_harmonics(g, 2 * L - 1);
    std::vector<const SeriesNoise *> present;
    for (const SeriesNoise &r : series)
        if (r.given)
            present.push_back(&r);
    ComplexPair sum{0.0, 0.0};
    ComplexPair *row = &sum;
    add_named_noise(
        &row, 1, instance_path(instance), kind_name(instance), (int)present.size() + 1,
        [&](int k) { return k == 0 ? "ids" : present[(size_t)k - 1]->name; },
        [&](int, int, int k) -> std::complex<double> {
            if (k > 0) {
                const SeriesNoise &w = *present[(size_t)k - 1];
                return FM_Res(sensitivity, w.a, w.b, thermal * w.G);
            }
            return FM_Chan(sensitivity, d, s, spectrum.data(), strength);
        });
    return sum.re;
}

double junction_fm_noise(SpectralVector **sensitivity, InstKnot *instance, const char *kind,
                         const std::vector<double> &current, int p, int n, double Kf, double Af, double Ffe,
                         double offset, bool series, int a, double thermal)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0.0;
    const std::vector<std::complex<double>> spectrum = fm_harmonics(current, 2 * L - 1);
    const double mean = spectrum[0].real();
    const double flicker = offset != 0.0 && Kf != 0.0 ? Kf * std::pow(mean, Af) / std::pow(std::fabs(offset), Ffe) : 0.0;
    ComplexPair sum{0.0, 0.0};
    ComplexPair *row = &sum;
    add_named_noise(
        &row, 1, instance_path(instance), kind, series ? 2 : 1, [](int s) { return s == 0 ? "id" : "Rs"; },
        [&](int, int, int s) -> std::complex<double> {
            if (s > 0)
                return FM_Res(sensitivity, a, p, thermal);
            const double d0 = (p > 0 ? sensitivity[p][0].Re : 0.0) - (n > 0 ? sensitivity[n][0].Re : 0.0);
            return FM_Shot(sensitivity, p, n, spectrum.data(), kJunctionTwoCharge) + flicker * d0 * d0;
        });
    return sum.re;
}

} // namespace devices
