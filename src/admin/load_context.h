// What the running analysis gives the device loads: the vectors they add into,
// the levels they scale by and the switches they obey. The analysis fills it
// before it calls the kinds' entries and the kinds only read it, so no kind
// needs an analysis header or an analysis's private state. The DC solution, the
// complex right-hand side and the angular frequency are circuit data and are
// read from there.
#pragma once

struct SpectralLoadView;
struct TransientLoadView;

struct LoadContext {
    // DC loads work in residual form: each adds its currents into rhs and their
    // magnitudes into current_scale, the convergence test's per-row reference.
    double *rhs = nullptr;
    double *current_scale = nullptr;
    // The circuit variable dcSourceLevel, by which the independent sources
    // scale their values.
    double source_level = 1.0;
    // The circuit variable sourceLevel, by which the harmonic-balance loads
    // of the independent sources scale their tones (source stepping ramps it
    // from 0, the DC solution, to 1).
    double spectral_source_level = 1.0;
    // The circuit variable logNodesetScale: node-set conductances x 10^-value.
    double log_nodeset_scale = 0.0;
    // Node sets guide the DC solution only while a strategy switches them on;
    // initial conditions load only for the transient's initial solution.
    int nodeset_loading = 0;
    int initial_condition_loading = 0;
    // Junction limiting of the running DC solve: 0 none, 1 the first iteration
    // (junctions start at their critical voltage), 2 later iterations (each
    // junction's step is limited against its previous voltage), 3 and 4 none
    // (continuing from a solution, or the analysis limits the update itself).
    int limiting_mode = 0;
    // The DC solution's pass: the flag reads 1 while a circuit that asked for
    // two passes (PinDiodePresent) is solved the second time, after the first
    // pass converged; null when no DC analysis published it.
    const int *dc_second_pass = nullptr;
    // The pending Newton update, while the kinds' DC_Limiting entries may
    // shorten it; null otherwise.
    double *newton_update = nullptr;
    // Per equation, 1 where a kind stamps a nonlinear element on that row or
    // column: the analysis compresses large Newton steps of those rows when it
    // limits the update itself. Kinds mark during their DC loads; null when the
    // running analysis keeps no such table.
    int *nonlinear_marks = nullptr;
    // The port a frequency-converting S-parameter analysis drives at the
    // analysis frequency; -1 when none is.
    int conversion_port = -1;
    // The harmonic-balance and transient views, filled by those analyses.
    const SpectralLoadView *spectral = nullptr;
    const TransientLoadView *transient = nullptr;
    // Non-zero while one Newton solve runs, a new value for each solve.
    // Within a solve nothing that a device's evaluation reads changes but the
    // node voltages, so a kind may keep an instance's evaluation and use it
    // again while the instance's voltages come back bit for bit the same
    // (most instances of a large circuit do, from one iteration to the next,
    // wherever the solve's changes have not reached). 0: every load evaluates.
    unsigned long long repeat_epoch = 0;
};

// The one context of the process.
LoadContext *load_context();
void reinit_load_context();

// Gives the context a new repeat epoch for the life of one Newton solve and
// puts the one before back when the solve ends.
class RepeatEpochScope {
public:
    RepeatEpochScope();
    ~RepeatEpochScope();
    RepeatEpochScope(const RepeatEpochScope &) = delete;
    RepeatEpochScope &operator=(const RepeatEpochScope &) = delete;

private:
    unsigned long long saved_;
};
