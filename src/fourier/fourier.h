// Spectral set-up of harmonic balance: the real and complex FFTs, the FFT size
// and frequency map of a multi-tone analysis, and the frequency list with its
// lookups.
//
// Frequency-list conventions: positions in ascending FFT-bin order, position 0
// the DC term; each entry keeps its signed angular frequency, a negative one
// meaning that the bin holds the conjugate of the component at |w|. Harmonic
// index vectors have kMaxFundamentals entries.
#pragma once
#include <complex>

struct CircuitData;

constexpr int kMaxFftSize = 1073741824; // 2^30
constexpr int kMaxFundamentals = 12;
// A first vector entry below this makes the vector a reference into a list of
// frequencies that the caller gives.
constexpr int kListReferenceBase = -10000;

// ---- Real FFT ---------------------------------------------------------------------

// Sizes are powers of two from 2 to 2^30; any other size ends the program
// with status 1 after a message on the status channel's standard error.
int max_fft_size();
// Analysis: n samples x to the n + 2 doubles of X, bin k = (1/n) sum x_j e^(-2 pi i jk/n)
// as (re, im) at 2k, 2k + 1. X may be x (an array of n + 2 doubles).
void ffa(double *x, double *X, int n);
// Synthesis, the exact inverse of ffa: X is left unchanged unless it is x.
void inverse_fft(double *X, double *x, int n);
void reinit_fft();

// ---- Complex FFT --------------------------------------------------------------------

// In place on n complex values (re, im pairs); direction non-zero forward
// (unscaled), 0 inverse (scaled by 1/n). Returns 0; 5 when no plan can be made
// (the run's error level becomes at least 9); 10 when n is no power of two.
int cfft(double *data, int n, int direction);

// ---- Frequency map and FFT size ---------------------------------------------------------

struct SpectralFundamental {
    double Omega;      // rad/s
    int Order;
    double Oversample; // used truncated to an integer in the spacings
};

// What the spectral set-up reads of a harmonic-balance analysis: the
// analysis fills one from its own record (the FFT folder sits below the
// analyses and cannot see it).
struct SpectralPlanRequest {
    const char *Name;
    int MaxOrder;
    int FundamentalCount;
    SpectralFundamental Fundamentals[kMaxFundamentals];
    int PackFFT;        // default 1
    int SS_FreqGiven;   // a small-signal mixer frequency was given
    double SS_Omega;
};

enum FrequencyMapKind { kPackedMap = 0, kBoxMap = 1, kManualMap = 2, kCompactMap = 3 };

struct FrequencyMap {
    int Order[kMaxFundamentals];
    int Spacing[kMaxFundamentals];
    double Omega[kMaxFundamentals];
    int MaxOrder;
    int LastFundamental; // F - 1
    int ManualFFTSize;   // from __fftsize or the compact map; 0 = computed
    int MapKind;         // FrequencyMapKind: how the spacings were chosen
};

int CalculateFreqOrdersAndSpacing(FrequencyMap *map, const SpectralPlanRequest *analysis);
int ComputeFreqSpacing(int depth, FrequencyMap *map, const SpectralPlanRequest *analysis);
// Largest bin that fundamentals first.. (from 1) reach within the order
// budget; 0 when none or on overflow.
int MaxIndex(int budget, int first, const FrequencyMap *map);
// 0 on overflow.
int CalculateFFTSize(int spacing1, const FrequencyMap *map, const SpectralPlanRequest *analysis);
// Compact map: spacings of the F fundamentals and the FFT size; count receives
// the number of mixing products. Returns 0, or 9 on exhausted memory.
int GenerateMap(int fundamentalCount, const int *orders, int maxOrder, int *spacings, int *count,
                int *fftSize);
// Best two-tone map for orders a and b with combined order c: its length and
// the spacings of the two tones.
int doMap(int a, int b, int c, int *spacing1, int *spacing2);

// ---- Frequency list and lookups -----------------------------------------------------------

// Builds map, FFT size and lists into the current circuit. Returns 0, 9, or
// the circuit's error level; an impossible FFT size or too many frequencies
// end the program with the status of Quit.
int GenerateSpectralFrequencies(const SpectralPlanRequest *analysis);
// Frees the circuit's map and lists.
void FreeSpectralFrequencies(CircuitData *circuit);
// Number of mixing products; fills bins and omegas (both or neither) sorted by bin.
int ComputeFrequencies(const FrequencyMap *map, int *bins, double *omegas);
void ArrangeAndCorrectFreqs(int count, int *bins, double *omegas);

int FindIndex(int bin);
int FindIndexClosestToFreq(double omega);
bool GetFFTAddress(int fundamental, int count, const int *vector, int *bin, int *conjugate);
bool GetOmegaIndex(int fundamental, int count, int *vector, int *position, const double *list,
                   int *conjugate);
bool AdjustMixingVector(int *vector);
bool GetIndices(int bin, int *vector);
bool GetOmegaVector(int position, int *vector);
int FundOmegaIndex(int fundamental);
void GetSrcHarmonicOmega(double omega, int harmonic, int *position, int *conjugate);
void GetFDDIndexedOmegaIndex(int listPosition, int multiplier, int *position, int *conjugate);
void GetFDDOmegaIndex(int count, int *vector, int *position, const double *list, int *conjugate,
                      const char *instanceName);
// Position of one tone of a spectral source: kind 5 a large-signal tone, 6
// and 7 the upper and lower small-signal sideband of the position its vector
// names (2p and 2p - 1 of the sideband list); -1 when the analysis has no
// such frequency. A reference into the source's list of frequencies must
// match within the list tolerance (else a warning names the source).
int GetToneOmegaIndex(const char *sourceName, int kind, int *vector, const double *list, int *conjugate);
// positions[i]: the position of harmonic i of a fundamental (from 1), or -1.
void GetHarmonicListDataOmegaIndices(int fundamental, int count, int *positions);

// Fundamentals of the analysis in force: the transient fundamentals while
// SetTransientFundamentals has given some, else the harmonic-balance map.
int GetNumberOfFunds();
int GetOrderOfFund(int fundamental);
double GetOmegaOfFund(int fundamental);
// A transient analysis names its fundamentals here for its run (count 0 ends it).
void SetTransientFundamentals(int count, const double *omegas);
// The envelope time step the frequency matches allow for; active 0 outside an
// envelope analysis.
void SetEnvelopeLookupStep(int active, double timeStep);

// Correlation term between small-signal sidebands a and b of a spectrum of one
// complex value per FFT bin, and its angular frequency.
void get_noise_correlation(std::complex<double> *out, const std::complex<double> *spectrum, int a,
                           int b);
double get_noise_corr_omega(int a, int b);
void PrNoiseCorMat(const std::complex<double> *spectrum);
void reinit_fftinit();

// ---- Spectra of device waveforms --------------------------------------------------------

// Forward transform in place of N time samples (N the circuit's FFT size) in
// an array of N + 2 doubles; for N <= 2 only the imaginary part of bin 0 is
// cleared. Returns the array.
double *FullTransformToFreq(double *waveform);
// The same, then bin b_k moved to entry k for every frequency k, so the first
// n entries hold the spectrum in frequency-list order.
double *TransformToFreq(double *waveform);
// The inverse: the spectrum (frequency-list order, two doubles per entry) on
// its bins, every other bin zero, transformed to N time samples in `samples`
// (N + 2 doubles; the spectrum may not share it). Returns `samples`.
double *TransformToTime(const double *spectrum, double *samples);
// The number of harmonics a derivative spectrum G (bins 0..half) reaches above
// the guard threshold relative to its largest term: the bandwidth a load of it
// needs. `scale` is 1 for conductances, an angular frequency for capacitances.
int FindBandwidth(const double *spectrum, int half, double threshold, double scale);
// The relative threshold of FindBandwidth (the analysis's GuardThresh, 1e-4 by default).
void SetGuardThreshold(double threshold);
