// Noise of a circuit in a periodic large-signal steady state. At a noise
// frequency f the pumped devices couple noise at every sideband w_k +- 2 pi f
// of the large-signal frequencies; the transfer from each node and sideband
// to an output comes from one transposed (adjoint) solve of the small-signal
// conversion system, and each device kind adds its noise through it.
#pragma once
#include <complex>
#include <memory>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/ssspectral.h"
#include "utils/arrays.h"

struct SpectralAnalysis;
struct Analysis;
struct CircuitVariableServices;
struct ceh_id;
struct OutputVariables;

// The netlist's noisefreq follows the noise frequency of each point, so
// that settings written in terms of it (a mixer's input frequency) and
// output variables follow too; its value comes back with the record's end.
class NoiseFrequencyVariable {
public:
    NoiseFrequencyVariable();
    ~NoiseFrequencyVariable();
    NoiseFrequencyVariable(const NoiseFrequencyVariable &) = delete;
    NoiseFrequencyVariable &operator=(const NoiseFrequencyVariable &) = delete;
    void set(double f);

private:
    const CircuitVariableServices *services_ = nullptr;
    ceh_id *id_ = nullptr;
    double saved_ = 0.0;
    bool have_saved_ = false;
};

// The sideband list of noise frequency f (hertz) around the circuit's
// large-signal list w_0 = 0, w_1, ...: entry 0 = w_0 + W, entry 2k - 1 =
// w_k - W, entry 2k = w_k + W (W = 2 pi |f|), n entries. An entry below
// 1.424e-13 W in magnitude is exactly 0.
void SetUpNoiseOmegaArray(int n, double f, double *list);

// Matches of frequency f (hertz, signed) among the n entries of list by
// magnitude within `tolerance` hertz, each entry compared only while it is
// at least as close as the ones before it. Among matches the one with the
// smallest mixing order wins (the first on a tie). Returns the count; index
// and deviation (of the list's last entry, rad/s) as found.
int FindIndexInOmegaArray(double f, double tolerance, const double *list, int n, int *index, double *deviation);

// Operations on a set of per-unknown sideband vectors (entry 0 is ground).
void ZeroGroundNode(SpectralVector **vectors);
void ConjugateImageTerms(SpectralVector **vectors);
void ConjugateVectors(SpectralVector **vectors);

// Phase and AM noise densities (dB) of the 2 x 2 sideband correlation C
// (row 0 the upper sideband, 1 the lower) of an output whose carrier phasor
// is vc, over bandwidth B: -300 for a density below 1e-30 or a zero carrier.
void raw_vmat_to_phase_noise(std::complex<double> vc, const std::complex<double> C[2][2], double bandwidth,
                             double *pm, double *am);

// y at x between (x0, y0) and (x1, y1): linear when the segment holds 0,
// else the power law in |x| through both points.
double noiseInterpolate(double x0, double y0, double x1, double y1, double x);

// The noise power in [-B/2, B/2] of densities y (per sqrt(Hz)) at the offsets
// x (ascending), the band's ends interpolated or extrapolated by
// noiseInterpolate, integrated by the trapezoidal rule over y^2.
double integrate_noise_power(const std::vector<double> &x, const std::vector<double> &y, double bandwidth);

// The frequency sensitivity of an oscillator: per unknown, one value per
// large-signal frequency, the change of the oscillation's angular frequency
// per unit current injected there (as the real and imaginary parts of the
// harmonic's phasor act on the circuit's equations).
struct FM_Sensitivity {
    std::vector<std::vector<SpectralVector>> rows;
    std::vector<SpectralVector *> views; // [unknown], for the kinds
    bool valid = false;
};

// The work of one harmonic-balance analysis's noise: the adjoint slots (one
// sideband vector per unknown), the correlation rows and the settings read
// from the analysis.
struct SpectralNoiseWork {
    int slots = 0;
    std::vector<std::vector<SpectralVector *>> adjoint; // [slot][unknown]
    std::vector<SpectralVector **> adjoint_views;       // [slot], for the kinds
    std::vector<std::vector<ComplexPair>> correlation;  // rows x rows
    std::vector<ComplexPair *> correlation_rows;
    std::vector<double> sidebands;                      // the list of the present noise frequency
    int reinitialise = 1; // the kinds' spectral initialisation is due before the next load
    // With the analysis's UseKrylov: its settings, and the sideband system's
    // Krylov record of the present noise frequency (its adjoint solves run
    // matrix-free instead of through the block matrix).
    const SpectralAnalysis *krylov_settings = nullptr;
    std::unique_ptr<SidebandKrylov> krylov;
    // The controller's choices: the carrier (its position in the large-signal
    // list) of phase noise, whether the ports get noise figures, and where
    // the input frequency is re-read when the noise frequency moves (null:
    // it does not depend on it).
    int carrier = 1;
    bool port_mode = false;
    const double *live_input_frequency = nullptr;
    const double *live_freq_for_noise = nullptr, *live_bandwidth = nullptr;
    // An oscillator's frequency sensitivity (null: no FM noise), the
    // carrier's multiple of the oscillation frequency, and whether this
    // point's oscillation failed (its records are zero).
    const FM_Sensitivity *fm = nullptr;
    int carrier_harmonic = 1;
    bool oscillator_failed = false;
    // The noise budget (OutputBudgetIV): every node's noise at the frequency
    // its budget map gives it (null: none), and the budget whose maps set
    // the frequency of each output.
    const std::vector<int> *all_nodes = nullptr;
    const BudgetComponentList *budget = nullptr;
};

// Pool vectors for `slots` adjoint slots and a rows x rows correlation.
// 0, or 9 when memory runs out.
int spectral_noise_work_create(SpectralNoiseWork *work, int slots, int rows);
void spectral_noise_work_release(SpectralNoiseWork *work);

// Small-signal state of noise frequency f with n sidebands: the pool made
// large enough, the sideband list installed as the circuit's small-signal
// list. Leaves the state as it found it through spectral_noise_leave.
// 0, 5 when the pool cannot hold n frequencies, 9 on exhausted memory.
int spectral_noise_enter(SpectralNoiseWork *work, int n, double f);
void spectral_noise_leave(SpectralNoiseWork *work);

// Loads every kind's small-signal conversion blocks at the present
// sidebands and factors: on failure with no Gmin, once more with 1e-12 S
// from every node to ground (kept by the circuit). 0 or the failure status
// (reported).
int SpecNoiseDoSSspectralLoad(SpectralNoiseWork *work);

// m adjoint solves of one output: -1 at `node` (and +1 at `node2`; a lone
// node2 gets -1) at sideband sidebands[i]; solve i goes to slot i, or every
// solve to `slot` when it is not -1. The vectors end as the transfers from a
// current at each node and sideband to the output (conjugated throughout
// when the output's sideband is reached by conjugation).
void computeAdjointVectors(SpectralNoiseWork *work, int m, int conjugate, int node, int node2, const int *sidebands,
                           int slot);

// The noise of one output at the present noise frequency: one adjoint solve
// per sideband (into slots 0, 1, ...), then every kind's noise into the
// m x m correlation of the work record. 0 or a kind's failure status.
int spectral_noise_of_output(SpectralNoiseWork *work, int node, int node2, int m, const int *sidebands);

// The noise sweep of an analysis after a converged point: for each noise
// frequency (NoiseFreqPlan points, or FreqForNoise) one record per requested
// node and branch (nodes first). Without PhaseNoise, value is the rms noise
// over BandwidthForNoise. With PhaseNoise the noise frequency is an offset
// from the carrier (the first large-signal frequency above DC) and the
// record holds, in mode 1, the FM phase noise, the phase noise and the AM
// noise of the output in dB; in modes 2 and 3 the rms noise at the upper and
// the lower sideband. 0 or a failure status (reported).
struct NoiseRecord {
    double value = 0.0, value2 = 0.0, value3 = 0.0;
};
// A port's result at one noise frequency: its noise figure (dB) and noise
// temperature (K); `computed` is false for a port the pass left out.
struct PortNoiseRecord {
    int number = 0;
    double nf = 0.0, te = 0.0;
    bool computed = false;
    // The two-port noise parameters between NoiseInputPort and
    // NoiseOutputPort (NoisyTwoPort), on the output port's record.
    bool two_port = false;
    std::complex<double> sopt;
    double nfmin = 0.0, rn = 0.0;
};
struct SpectralNoiseResult {
    std::vector<double> frequencies;
    std::vector<std::vector<NoiseRecord>> records;
    std::vector<std::vector<PortNoiseRecord>> ports; // per frequency, in the circuit's port order
    // PhaseNoise 4 with ports: the output port's noise at the carrier's
    // upper and lower sideband, per frequency.
    std::vector<NoiseRecord> band_port;
    // The noise budget: per frequency, the noise of each of the all-nodes
    // list over the bandwidth.
    std::vector<std::vector<double>> all_nodes;
};
// With `tables` (SortNoise positive) each output's contribution list is
// handed to its table as the output is computed.
struct NoiseOutputContext;
int spectral_noise_sweep(SpectralAnalysis *hb, SpectralNoiseWork *work, const std::vector<int> &nodes,
                         const std::vector<int> &minus_nodes, const std::vector<int> &branches,
                         SpectralNoiseResult *result, NoiseOutputContext *tables = nullptr);

// The thermal noise of the noisy port terminations at the output whose
// transfers are in adjoint slot `slot`: 4kT G |x_p - x_n|^2 over every
// sideband, added to *value and recorded as contributions of the ports in
// contribution list `row`. The ports numbered skip1 and skip2 are left out.
void AddSpectralPortNoise(double *value, const SpectralNoiseWork *work, int slot, int skip1 = 0, int skip2 = 0,
                          int row = 0);

struct NoiseOutputContext;

// ---- Ports: conversion S-matrix and noise figure ----------------------------------------

// Resets a NoiseInputPort or NoiseOutputPort that no port has (with its
// warning); unless both are then set and differ, both become 0.
void check_noise_io_ports(SpectralAnalysis *hb, const std::vector<AcPortView> &ports);
// Matches of the input frequency f_in among the present sidebands within
// BandwidthForNoise; when several match and the input frequency follows
// the noise frequency (work->live_input_frequency), the one that moves with
// it. Returns the count with index and deviation.
int FindUniqueIndexInOmegaArray(double f, double f_in, const SpectralNoiseWork *work, const SpectralAnalysis *hb,
                                int *index, double *deviation);
// The sideband of a mixer's input frequency at noise frequency f: as given,
// or negated when only its negation matches (then *f_in is negated). Warns
// when it matches no sideband (index 0) or several.
void GetMixerInputFreqIndex(double f, double *f_in, int *index, const SpectralNoiseWork *work,
                            const SpectralAnalysis *hb);
// The conversion S-matrix, element [i + j P] from input port j at the input
// sideband to output port i at the output sideband, from the ports' adjoint
// vectors in slots 0..P-1 (a port the settings leave out has a zero row).
std::vector<std::complex<double>> computeSconvMatrix(const SpectralAnalysis *hb, const std::vector<AcPortView> &ports,
                                                     const SpectralNoiseWork *work, int output_sideband,
                                                     int input_sideband);
// Noise figure and temperature of each wanted output port: its noise from
// the circuit and the ports other than NoiseInputPort and NoiseOutputPort
// against k T0 |S_ij|^2 from NoiseInputPort j. With StatusLevel 4 prints the
// largest conversion gain with its port's figure.
void computeNoiseFigure(const SpectralAnalysis *hb, const std::vector<AcPortView> &ports, const SpectralNoiseWork *work,
                        int output_sideband, double noise_frequency, const std::vector<std::complex<double>> &S,
                        std::vector<PortNoiseRecord> *records);
// The port pass of one noise frequency (sideband list loaded and factored):
// one record per port; with `tables` (SortNoise positive) the contribution
// table of each output port. 0 or a failure status.
int spectral_noise_ports(SpectralAnalysis *hb, SpectralNoiseWork *work, double f,
                         std::vector<PortNoiseRecord> *records, NoiseOutputContext *tables = nullptr);
// ---- Oscillator FM noise ------------------------------------------------------------------

// The oscillator's frequency sensitivity from its bordered system at the
// solution: with F = J^-1 c (c the border column dF/domega) and g = r F
// (r the phase row), the transposed solve J^T y = r^T gives y / g, the
// frequency row of the bordered system's inverse. 0, or a reported level-4
// error after which the sensitivity is not valid.
struct OscillatorRun;
int ComputeAdjointOscFreqSens(OscillatorRun *osc, const char *analysis_name, FM_Sensitivity *fm);
// The phase noise density that the frequency noise of every noise source
// gives at offset f: the kinds' FM sums S over Omega^2 (Omega = 2 pi |f|;
// 0 when S is 0). The kinds record their terms in the FM contribution row,
// released before returning. With `include_ports` the noisy ports'
// terminations add their thermal noise too. 9 on exhausted memory or a
// kind's failure status, else 0.
int DoFM_NoiseAnalysis(const FM_Sensitivity &fm, double f, bool include_ports, double *fm_noise);

// PhaseNoise 4 with NoiseInputPort and NoiseOutputPort: the output port's
// noise voltage per sqrt(Hz) at the carrier's two sidebands (value, value2)
// of the present noise frequency (sideband list loaded and factored).
int spectral_noise_band_port(SpectralAnalysis *hb, SpectralNoiseWork *work, const int sidebands[2],
                             NoiseRecord *record);
// The noise figure of the noise integrated over the band: `density`, the
// output port's mean noise density in the band, against the noise of the
// input port's termination converted from the input frequency (InputFreq,
// else the carrier) to the carrier at the output port. Loads the sideband
// system of the carrier frequency itself. 0 or a failure status.
int spectral_noise_band_figure(SpectralAnalysis *hb, SpectralNoiseWork *work, double carrier_hz, double density,
                               std::vector<PortNoiseRecord> *records);
// Prints "%gdB\n" of 10 log10 |z|^2 (|z|^2 at least 1e-300).
void printdb(std::complex<double> z);

// The noise of a harmonic-balance run: made at its start when the analysis
// asks for noise (null otherwise, or on failure with *status set), computed
// after every converged point and written after the run's own plot, one
// plot over noisefreq per point.
struct SpectralNoiseRun;
// The analysis's output variables (null: none) are written in every noise
// plot too, evaluated at each of its points; `outvars` must outlive the run.
SpectralNoiseRun *spectral_noise_run_start(SpectralAnalysis *hb, Analysis *analysis, const char *title, int *status,
                                           const OutputVariables *outvars = nullptr);
// With an oscillator (null otherwise) its phase-noise outputs include the
// FM noise of its frequency; `oscillator_failed` marks a point whose
// oscillation was set to zero.
// With the run's budget (null without) its outputs take their frequencies
// from the budget maps, and the first controller also gives the noise of
// every node (OutputBudgetIV).
int spectral_noise_run_point(SpectralNoiseRun *run, OscillatorRun *osc = nullptr, bool oscillator_failed = false,
                             const BudgetComponentList *budget = nullptr);
int spectral_noise_run_write(SpectralNoiseRun *run, const char *title);
void spectral_noise_run_end(SpectralNoiseRun *run);
