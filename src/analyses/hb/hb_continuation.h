// Continuation of harmonic-balance solutions along a parameter: each sweep
// point starts from the solution of the last one, extrapolated along the
// tangent of the solution curve; when such a parameter step fails the path
// is followed by arc-length steps (a predictor along the normalised tangent
// and a corrector held to the hyperplane normal to it) and the points are
// interpolated back onto the sweep values. The first point of a path is
// solved directly, and when that fails by walking sourceLevel from 0 to 1
// with the same arc-length machinery.
//
// The solution spectra, right-hand side and current scale are the circuit's
// (SolutionSpectrumList, RHS_SpectrumList, CurrentScale), as in
// spectral_newton.
#pragma once
#include <string>
#include <vector>

#include "analyses/hb/spectral_newton.h"

// Spectra of unknowns 1..n over the analysis frequencies, with row
// pointers in the form the block solves take (row 0 unused).
struct SpectraBuffer {
    std::vector<SpectralVector> values;
    std::vector<SpectralVector *> rows;
    void assign(int unknowns, int count);
};

// One solved point of a path.
struct SavedSolution {
    bool valid = false;
    double param = 0.0;
    SpectraBuffer spectra;
};

// Sets the parameter a path moves along and brings the circuit up to date
// with it: 0, or an error level (reported).
using SpectralParamFn = int (*)(void *context, double value);

// The circuit system a path solves: its block matrix, the load of the
// residual (and the matrix) at the present solution, Newton's settings.
struct SpectralPath {
    SparseMatrix *matrix = nullptr;
    int unknowns = 0;
    int count = 0;
    SpectralLoadFn load = nullptr;
    void *load_context = nullptr;
    SpectralVector **update = nullptr; // unknowns + 1 spectra for the Newton steps
    SpectralNewtonSettings settings;
    int status_level = 0;
};

// Limits of one continuation, from the analysis's parameters.
struct ContinuationLimits {
    int step_budget = 100;        // arc-length steps allowed in all
    double max_shrinkage = 1e-5;  // smallest arc-length step
    double arc_max_step = 0.0;    // largest arc-length step along the sweep (0: none)
    double arc_level_max_step = 0.0; // the same along sourceLevel
    bool min_given = false, max_given = false;
    double min_value = 0.0, max_value = 0.0; // the range the parameter may reach
};

struct SpectralContinuation {
    SpectralPath path;
    SpectralParamFn set_param = nullptr; // null: the path has no parameter (one point)
    void *param_context = nullptr;
    std::string variable; // the parameter's name in messages
    ContinuationLimits limits;
    // The tangent and corrector solves take the direction of the smallest
    // pivot out first (deflation): near a turning point that direction makes
    // the Jacobian all but singular.
    bool use_deflation = false;
    bool ascending = true;
    bool arc_mode = false;
    bool rejected = false;
    int step_budget = 0;
    int arc_steps = 0;
    // Work done, for the status report: Newton steps and factorisations.
    int newton_steps = 0, factorizations = 0;
    double step = 1.0, previous_step = 0.0;
    double param_span = 1.0;
    double lower_bound = 0.0, upper_bound = 0.0;
    SavedSolution current, previous, before_previous;
    // Scratch: the tangent (its param the parameter component), the
    // right-hand side derivative and two solves of the corrector.
    SavedSolution direction, work, solve_x, solve_y;
    // Deflation: the pivot position and the right and left vectors.
    int pivot_row = 0, pivot_frequency = 0, pivot_real = 1;
    SavedSolution right, left, residual;
    // Every solution of the path asked for: on the way to a sweep value,
    // a Current that is a point of the path rather than the last sweep
    // value (an arc-length step beyond it) is handed to write_path_point
    // first; each arc-length predictor is handed to write_prediction (the
    // circuit's solution spectra hold it, at parameter `param`). A nonzero
    // result ends the path as a failure. Null: nothing is written.
    int (*write_path_point)(void *context, const SavedSolution &point) = nullptr;
    int (*write_prediction)(void *context, double param) = nullptr;
    void *write_context = nullptr;
    bool reached_valid = false;
    double reached = 0.0; // the last sweep value solved
    // Whether a later point starts from the first one: a run of one point
    // keeps no copy of the solution the circuit's spectra hold, unless the
    // first point needs source stepping (which makes every saved spectrum).
    bool keeps_points = true;
};

// Fills the record for a path over `sweep` (in sweep order; one value or
// none for an unswept solve).
void continuation_init(SpectralContinuation &c, const SpectralPath &path, SpectralParamFn set_param,
                       void *param_context, const char *variable, const std::vector<double> &sweep,
                       const ContinuationLimits &limits);

// What the first point needs besides the path: the initial guess, made
// again before source stepping starts, and the setter of sourceLevel.
struct FirstPointServices {
    int (*initial_guess)(void *context) = nullptr; // 0 or an error level
    void *guess_context = nullptr;
    SpectralParamFn set_source_level = nullptr;
    void *source_context = nullptr;
};

// The first point at `value` (ignored without a parameter), from the
// circuit's present solution spectra: Newton, and source stepping when
// Newton fails. Returns 1 when solved, 0 when not.
int continuation_first_point(SpectralContinuation &c, double value, const FirstPointServices &services);

// The next point at `goal`: a parameter step from the last solution, and
// arc-length continuation from the first failed step on. Returns 1 when
// solved, 0 when not, 2 when the path left the allowed range (reported).
int continuation_next_point(SpectralContinuation &c, double goal);
