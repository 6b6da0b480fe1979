// The small-signal mixer analysis: the linear response of a converged
// harmonic-balance solution to a small extra tone w_ss, on the sidebands of
// every large-signal frequency. The system is the harmonic-balance Jacobian
// at the solution, loaded again by every kind at the sideband frequencies
// and solved with the block matrix, once per small-signal frequency.
#pragma once
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/hb/hb.h"
#include "utils/arrays.h"
#include "utils/utils.h"

struct KrylovInfo;

// The sideband system solved matrix-free, with a Krylov record of its own
// sized for the present sidebands, installed as the circuit's while this
// object lives (the large-signal record, which holds fewer frequencies, is
// put back when it goes). The settings come from the harmonic-balance
// analysis: KrylovSolver, KrylovSS_Tol, KrylovMaxIters, GMRES_Restart.
class SidebandKrylov {
public:
    explicit SidebandKrylov(const SpectralAnalysis *settings);
    ~SidebandKrylov();
    SidebandKrylov(const SidebandKrylov &) = delete;
    SidebandKrylov &operator=(const SidebandKrylov &) = delete;
    // Every kind's small-signal load routed into the record, and the
    // per-sideband preconditioner factored (with the flex-block one when
    // asked for). 0 or a status above 3 (a device
    // failure is reported, a singular preconditioner is not).
    int load(const char *what);
    // The system (or its transpose) solved from `rhs` into `solution`; a
    // looser result than KrylovSS_Tol is kept with a warning. 0, or 5 when
    // the solution is not finite (reported).
    int solve(SpectralVector **rhs, SpectralVector **solution, bool transposed);

    const SpectralAnalysis *hb;

private:
    CircuitData *data_;
    void *saved_;
    KrylovInfo *info_ = nullptr;
    int length_;
    bool flex_reported_ = false;
    bool flex_ready_ = false; // the flex-block matrix over the sidebands is factored
    // The per-sideband preconditioner said once, where the flex one was asked for.
    void say_diagonal();
};

// What the harmonic-balance run hands over for writing the sidebands: the
// plot names, its output variables (evaluated at a signed angular frequency
// into `values` and `kinds`) and, for the merged output, its own solution.
struct SmallSignalOutput {
    const char *name = "";  // the analysis instance's title
    const char *title = ""; // the run's text, written into the plot headers
    int nest_level = 32767;
    SpectralVector *const *large_signal = nullptr; // per unknown, 1..NumUnknowns
    int outvar_count = 0;
    const char *const *outvar_names = nullptr;
    // Evaluates the output variables at one written entry: its signed
    // frequency and its position in the sideband list (small_signal set) or
    // in the large-signal list.
    void (*evaluate)(void *context, double omega, int position, int small_signal) = nullptr;
    void *context = nullptr;
    double *values = nullptr; // a (re, im) pair per variable
    int *kinds = nullptr;
};

// The sweep over the small-signal frequencies (SS_Freq, or every point of
// SS_Plan) at the present large-signal solution, each point written as a
// plot of its sidebands, in ascending |f| (lower sidebands below zero
// conjugated, with negated mixing indices); with MergeSS_Freqs the
// large-signal frequencies join them. True on success; a failure has been
// reported. The circuit's frequency list and counts are the large-signal
// ones again afterwards.
// `sweep_index` numbers the plot header of a small-signal sweep (the
// harmonic-balance sweep point from 0).
bool SweepSmallSignalMixerAnalysis(SpectralAnalysis *hb, const SmallSignalOutput &output, const Analysis *analysis,
                                   int sweep_index);

// One small-signal solution at w_ss (rad/s) over the circuit's
// NumSmallSignalFreqs sidebands, whose frequencies are written into
// `sidebands`, into `solution` (one pooled spectrum per unknown,
// 0..NumUnknowns); with `zero_only` the spectra are cleared and nothing is
// loaded. Returns 0 or an error level of 4 or more.
int DoSmallSignalSpectralAnalysis(SpectralAnalysis *hb, double w_ss, double *sidebands,
                                  SpectralVector *const *solution, int zero_only);

// The kinds that take part in the harmonic-balance solve but have no
// small-signal load: an error naming the first such instance (their
// sidebands would be left out of the system). Returns 0 or 5.
int small_signal_refuse_unsupported();

// A level-5 error naming the first instance of a kind whose entry table
// `lacks` something ("instance `x' has no <what> in this build"). Returns 0
// or 5.
int refuse_instances_lacking(bool (*lacks)(const CktDevDescriptor *), const char *what);
