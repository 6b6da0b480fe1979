// The oscillator harmonic balance: an autonomous circuit whose oscillator
// port (OscPort) breaks its feedback loop. The oscillation frequency of the
// port's fundamental becomes a scalar unknown bordering the block system,
// with the phase condition Im V_b = 0 at the oscillator harmonic; the start
// comes from the port's V (one solve with side b held at V/2) or, without V,
// from a loop-gain search over frequency (AC solves) and over level
// (harmonic-balance solves with the loop open at the oscillator harmonic).
#pragma once
#include <complex>
#include <vector>

#include "analyses/hb/hb.h"
#include "analyses/hb/hb_continuation.h"
#include "analyses/hb/hb_solve.h"

struct InstKnot;
struct OscPortInstance;

struct OscillatorRun {
    SpectralAnalysis *hb = nullptr;
    InstKnot *port = nullptr;
    OscPortInstance *record = nullptr;
    int fundamental = 0;       // index into hb->Funds
    double given_omega = 0.0;  // the fundamental as the analysis gave it, put back at the end
    SpectralPlan *plan = nullptr;
    const SpectralSystem *system = nullptr;
    bool scalar_ready = false;
    std::vector<double> scalars; // right-hand side, solution, update, two work cells
    SpectraBuffer perturbed;     // the residual at the perturbed frequency
    int search_failure = 0;      // the frequency search's failure code, 0 when it found a frequency
};

// Finds the analysis's oscillator port (OscPortName: "yes" for the only one,
// else an instance path seen from the analysis). 0 when there is none
// asked for, 1 when found, or an error level (reported).
int osc_resolve_port(SpectralAnalysis *hb, const char *analysis_path, OscillatorRun *osc);

// Without V, the loop-gain search over frequency at the DC operating point
// (before the matrix takes its block form): the fundamental is set to the
// frequency found; a failed search is kept in search_failure and reported
// when the point's start is made. Returns 0.
int osc_frequency_search(OscillatorRun *osc);

// After the spectral set-up: the oscillator's frequency index and the scalar
// unknown bordering the block matrix. 0 or an error level (reported).
int osc_set_up(OscillatorRun *osc, SpectralPlan *plan, const SpectralSystem *system);

// Solves the present point (the swept variable at `value`): the start (from V or by the level search) and
// Newton's method with the frequency unknown. 1 when an oscillation was
// found, 0 when not (the error is reported).
int osc_solve_point(OscillatorRun *osc, SpectralContinuation &c, const FirstPointServices &first, double value);

// Derivatives of the oscillation found by osc_solve_point (still in place)
// with respect to circuit variables: the node spectra and the oscillation
// frequency, from the bordered system at the solution. 1 or 0.
struct SpectralDerivatives;
struct ceh_id;
int osc_derivatives(OscillatorRun *osc, SpectralContinuation &c, const std::vector<const ceh_id *> &variables,
                    const std::vector<int> &rows, std::vector<SpectralDerivatives> *out);

// The bordered Jacobian of the oscillation found by osc_solve_point (still
// in place), loaded and factored again for the noise analysis: the block
// matrix holds the circuit's Jacobian factors and osc->perturbed the border
// column dF/domega until osc_release_bordered. 0 or the failure status.
int osc_factor_bordered(OscillatorRun *osc);
void osc_release_bordered(OscillatorRun *osc);

// The sensitivity request of the analysis at that oscillation: both groups
// through the bordered system, the frequency slots with the oscillation's
// derivative. 1 or 0.
struct ceh_sensitivity_descriptor;
struct SpectralSensitivityResults;
int osc_sensitivity(OscillatorRun *osc, SpectralContinuation &c, const ceh_sensitivity_descriptor *request,
                    SpectralSensitivityResults *out);

// A run whose oscillator did not converge, with IgnoreOscErrors: the warning,
// zero spectra and the fundamental put back.
void osc_zero_solution(OscillatorRun *osc);

// The port idle again, the scalar unknown removed and the fundamental put back.
void osc_clean_up(OscillatorRun *osc);

// The loop gain at frequency f (hertz) from one AC solve of the circuit at
// its operating point with side b of the port held at `level` (and the
// current passed on to side a): G = V_a / V_b. 0 or an error level.
int osc_loop_gain(OscPortInstance *port, double f, std::complex<double> *G);

// Oscillator state copies for optimisers: null unless the analysis has an
// oscillator port; hbSetOscInfo copies the state back and moves the
// fundamental to its frequency; hbFreeOscInfo accepts null.
OscPortInstance *hbGetOscInfo(Analysis *analysis);
void hbSetOscInfo(const OscPortInstance *info, Analysis *analysis);
void hbFreeOscInfo(OscPortInstance *info);
// The oscillator states of the queued analyses, one entry per analysis in
// queue order (null for analyses without one), which optimisers save before
// a step and give back after a rejected one. Null when memory runs out.
struct OscInfoArray {
    std::vector<OscPortInstance *> entries;
};
OscInfoArray *ip_get_osc_info();
void ip_set_osc_info(const OscInfoArray *array);
void ip_free_osc_info(OscInfoArray *array);
