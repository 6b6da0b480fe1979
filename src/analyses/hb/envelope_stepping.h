// Envelope analysis: harmonic balance stepped in time. Each time point is one
// HB solve in which every charge adds, besides j w Q, the time derivative of
// its harmonic envelope (backward Euler, trapezoidal with an Euler start, or
// second-order Gear); the step grows after a success and is retried shorter
// after a failure, always landing on the output times.
#pragma once

#include <string>

// An HB analysis whose swept variable is the circuit's time variable is an
// envelope analysis.
bool envelope_requested(const std::string &sweep_variable);

// What the walk needs of the HB driver.
struct EnvelopeWalk {
    void *context = nullptr;
    // The plain HB solve of the first time point (the time already set): 1 solved.
    int (*solve_first)(void *context) = nullptr;
    // Sets the time variable: 0 or an error level.
    int (*set_time)(void *context, double time) = nullptr;
    // Newton from the present spectra: 1 solved.
    int (*solve_step)(void *context) = nullptr;
    // Writes the present solution as output point `index` of the plan: 0 or an error level.
    int (*write_point)(void *context, int index) = nullptr;
    int unknowns = 0, count = 0;
    const double *times = nullptr; // the sweep plan
    int time_count = 0;
    // Only times from this one on are written (SweepOffset); without it a
    // plan starting after 0 is written from its start.
    bool offset_given = false;
    double offset = 0.0;
    int integ_order = 2; // 1 backward Euler, else second order
    bool use_gear = false;
    int status_level = 0;
    // EnvBandwidth, EnvWarnPoorFit, EnvUsePoorFit, EnvSkipDC_Fit, EnvRelTrunc, EnvAbsTrunc.
    double bandwidth = 0.1, rel_trunc = 0.01, abs_trunc = 1e-3;
    bool warn_poor_fit = true, use_poor_fit = true, skip_dc_fit = false;
    // EnvNoise: device noise drawn once per output step and held over its
    // intermediate and retried steps.
    bool noise = false;
};

// The next attempt from the last accepted time t towards `goal`: the goal
// itself on the first attempt (`fixed`); after a success 1.5 times the last
// size, never past the goal; after a failure a quarter of the failed step.
// `status` is 8 (reported, "time step too small.") when a retry would be
// below 1e-16 s.
struct EnvelopeStep {
    double time = 0.0, size = 0.0;
    int status = 0;
};
EnvelopeStep envelope_next_step(double t, double goal, double nominal, bool fixed, bool succeeded,
                                double last_time, double last_size);

// The grace count of the Newton solve of an envelope step: a step of the
// walk (a nonzero step fraction) tolerates 4 loads of rising residual before
// its divergence test applies; -1 (no divergence test) outside a step.
constexpr int kEnvelopeNewtonGrace = 4;
int envelope_newton_grace();

// Runs the time walk. Returns 0 when every output time was solved and
// written, else the error level (reported).
int run_envelope(const EnvelopeWalk &walk);

// A walk held open between calls, which a co-simulation advances one
// framework time at a time. The walk's callbacks and settings are taken as
// given (its plan is not used). Start solves the first time point (0, plain
// harmonic balance) with `nominal` as the step the frequency-domain devices'
// history is laid out for (0: none yet); null with *status the error level
// (reported). Only one session can be open at a time: the devices' envelope
// history is one per process.
struct EnvelopeSession;
EnvelopeSession *envelope_session_start(const EnvelopeWalk &walk, double nominal, int *status);
// Advances from the last accepted time to `goal` as one output step of the
// walk (the goal at once, shorter retried steps after a failure): 0 or the
// error level (reported). A goal that does not follow the last time fails.
int envelope_session_advance(EnvelopeSession *session, double goal);
// The last accepted time (-1 for no session).
double envelope_session_time(const EnvelopeSession *session);
// Frees the session and the history it held.
void envelope_session_end(EnvelopeSession *session);
void reinit_envelope_stepping();

// Around each device load of the HB solve: before, the charge spectra are
// cleared, and at the first load of an output step with EnvNoise on the
// noise spectra too (true: this load is the noise pass, which draws the
// step's noise); after, the derivative terms and the noise spectra go into
// the right-hand side. Both do nothing outside an envelope walk.
bool envelope_before_load();
void envelope_after_load();
