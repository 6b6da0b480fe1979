// Tones of independent sources and the shared source record of V_Source and
// I_Source, which the source and spectral kit entries read (internal).
#pragma once
#include <complex>

#include "devices/device_support.h"

struct FreqPlan;

struct Tran2Data;
struct sym_entry;

namespace devices {

struct FollowedResponse;

constexpr int kMixingSize = 12;       // one entry per analysis fundamental
constexpr int kExplicitBase = -10000; // entry 0 below this: an explicit frequency
constexpr int kMaxFundIndex = 12;

extern const char *const gTooManyIndices;
extern const char *const gErrorDuplicate;
extern const char *const gErrorFreqIndex;
extern const char *const gErrorFrequency;
extern const char *const gErrorFundNotSpecified;

// First pass over the parameters of a kind that carries tones (sources and
// ports share the ids FundIndex 3 and Freq 10): FundIndex and the extent of
// the Freq list decide how the tone indices of the second pass are read.
// Returns null, or a message format whose parameter name is in *failed_name.
const char *read_tone_layout(const std::vector<DeviceParamView> &views, int *fund_index, bool *fund_given,
                             int *freq_count, const char **failed_name);

// One tone of a source, at half amplitude.
struct SpectralSourceEntry {
    std::complex<double> value;
    int mixing[kMixingSize];
    unsigned negated : 1, negative_frequency : 1, harm_dependent : 1;
    int kind; // 5 large-signal tone, 6 upper sideband, 7 lower sideband
    int frequency_index;
    SpectralSourceEntry *next;
};

inline bool is_explicit(const int *mixing) { return mixing[0] < kExplicitBase; }
// Position (from 1) in the Freq list of an explicit-form vector.
inline int explicit_position(const int *mixing) { return kExplicitBase - mixing[0]; }

// Null or a message format naming the parameter. fundamental: 0-based, or -1
// for a source with a Freq list.
const char *ConvertVectorToMixingVector(int *mixing, int count, const int *indices, int fundamental);
int TestVectors(const int *a, const int *b, int opposite);
int AdjustMixingVector(int *mixing);
const char *SearchInstallSpectralSource(SpectralSourceEntry **head, SpectralSourceEntry **out,
                                        int kind, const int *mixing, int *negated, int create);
void FreeSpectralSources(SpectralSourceEntry *head);
// Widens the circuit's range of source voltages by a DC voltage from node a
// to node b: a floating source may push either way, one tied to ground only
// its own.
void widen_source_voltage_range(int a, int b, double dc);
const char *CopySourceHarmonicArray(const ip_pvalue *value, std::complex<double> **array, int *count);
int SkipThisSource(int size, const int *mixing, int fundamental_count);

// The tone parameters that sources and ports share; each returns null or a
// message format naming the parameter.
// A tone (harmonic, upper or lower sideband, by parameter id) installed in
// *list with `fundamental` (0-based, -1 with a Freq list of explicit_count
// entries): *entry and *negated as SearchInstallSpectralSource gives them.
// The entry is harmonic-dependent when its expression uses _harm; with
// count_dimensions any second mixing index sets *multi_dimensional.
const char *install_tone(const DeviceParamView &p, int fundamental, int explicit_count, bool count_dimensions,
                         SpectralSourceEntry **list, SpectralSourceEntry **entry, int *negated,
                         bool *multi_dimensional);
// A Freq entry (at its index from 1) into omegas as an angular frequency; the
// first one also into *first_omega and *first_given.
const char *read_tone_frequency(const DeviceParamView &p, double *omegas, double *first_omega, int *first_given);
// After the tone parameters: multi-dimensional tones leave a harmonic list
// without its fundamental, and a Freq list excludes both FundIndex and
// multi-dimensional tones.
void check_tone_combination(bool fund_given, bool multi_dimensional, bool has_harmonic_list, bool has_freq_list,
                            char **error);
// A HarmList array into *harmonics (at half amplitude) with a zeroed index
// array of its length beside it.
const char *read_harmonic_list(const ip_pvalue *value, std::complex<double> **harmonics, int *count,
                               int **indices);

// The one record of V_Source and I_Source.
struct SourceInstance {
    bool voltage;
    double dc;
    double noise;
    double tran;
    // The V_Tran/I_Tran expression, whose waveform functions give the
    // transient its breakpoints (owned by the hierarchy); null for a number.
    sym_entry *tran_expression;
    std::complex<double> ac;
    int first_frequency_given;
    double first_omega;
    SpectralSourceEntry *tones;
    int fund_index;
    double *explicit_omega;
    int explicit_count;
    unsigned frequency_dependent : 1, noise_frequency_dependent : 1;
    bool has_noise; // V_Noise was given
    int state;
    std::complex<double> all_value; // V_All as given (the spectrum takes half of it at every frequency)
    int harmonic_count;
    std::complex<double> *harmonics;
    int *harmonic_indices;
    // The spectra over the harmonic-balance frequencies when values are
    // expressions of freq (made at the first load that needs them);
    // follow_state as follows_frequency's.
    FollowedResponse *follow;
    int follow_state;
    // voltage source only
    int branch;
    int save_current;
    ElementTemplate matrix;
    double timepoint_value;
};

// The field maps of V_Source (every parameter a record member holds: the
// values, FundIndex and SaveCurrent with their defaults) and of I_Source (the
// same without SaveCurrent); the tones, HarmList and Freq are read by hand.
extern const FieldMap kVoltageSourceFieldMap, kCurrentSourceFieldMap;

double GetDCsourceValue(const SourceInstance *source);
// The frequencies of an independent source for its frequency map: a state
// per explicit frequency; a source with a small-signal value or a first
// frequency drives its rows at its frequency, one without converts none.
bool source_frequencies(const InstKnot *instance, SourceFrequencies *out);
double GetTRANsourceValueForDC(const SourceInstance *source);
// The time value at t (seconds) of the tones and the harmonic array, with the
// fundamentals (hertz) of the running transient.
double GetTRANsourceValue(const SourceInstance *source, double t, const double *fundamentals, int count);
// The value a transient load uses: at a time point after 0 the stored time-point
// value, before it the time-zero value at the DC source level.
// The transient Init and TimepointSetUp entries both source kinds share.
int tran2_init_sources(ModelKnot *first, Tran2Data *tran);
int tran2_timepointsetup_sources(ModelKnot *first, Tran2Data *tran);
double source_transient_value(const SourceInstance *source, double time, double level);
// Raises the bandwidth (hertz) the tones need and lowers the largest step
// that resolves them.
void UpdateSourceBandwidth(const SourceInstance *source, const double *fundamentals, int count, double *bandwidth,
                           double *largest_step);
double source_dc_load_value(const SourceInstance *source);
int CreateSourceInstance(InstKnot *instance, int count, ip_param *params, char **error);
void DestroySourceInstance(InstKnot *instance);

} // namespace devices
