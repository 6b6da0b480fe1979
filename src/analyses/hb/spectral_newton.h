// Newton's method on the harmonic-balance block system. Each step asks the
// caller to load the block matrix and the residual spectra (the sum of the
// currents into every node, the branch equations' mismatch) at the present
// solution spectra, factors, solves for the update and adds it. The
// solution spectra and the right-hand side are the circuit's
// (SolutionSpectrumList, RHS_SpectrumList, CurrentScale).
#pragma once
#include "sparse/sparse.h"
#include "utils/arrays.h"

struct SpectralNewtonSettings {
    int max_iters = 10; // factorisations
    double reltol = 1e-3;  // of the solution and of each row's current scale
    double vabstol = 1e-6; // volts, or amperes on a branch row
    double iabstol = 1e-12;
    double pivot_rel = 1e-3;
    // The load clears the matrix, the residual and the current scale itself.
    bool load_clears = false;
    // The divergence test: from the third load on, a solve whose residual
    // rises past 1.6 times the best of the earlier loads (from the second on)
    // has diverged and ends unconverged. A grace count g > 0 lets the first
    // g loads rise (the test starts one load later while it lasts); -1 runs
    // without the test.
    int grace = -1;
    // With scalar unknowns bordering the block system (the circuit's
    // NumScalarUnknowns, the oscillation frequency), the bordered solve
    // leaves their update in ScalarUpdate; this applies it and tells whether
    // it was within reltol. 0 or an error level.
    int (*scalar_step)(void *context, bool *small, double reltol) = nullptr;
    void *scalar_context = nullptr;
};

struct SpectralNewtonResult {
    int iterations = 0;     // Newton steps (solves)
    int factorizations = 0; // of the block matrix; at most max_iters
    bool converged = false;
    bool singular = false;   // the block matrix could not be factored
    bool not_finite = false; // a load gave a residual that is not finite
    bool diverged = false;   // ended by the divergence test
    double residual = 0.0; // largest row residual (sum of |Re| + |Im| over frequencies) at the end
};

// Loads the matrix (when load_matrix) and the residual at the present
// solution; nonzero stops the solve with that status, except
// kSpectralNotFinite, which ends it as not converged.
constexpr int kSpectralNotFinite = -100;
using SpectralLoadFn = int (*)(void *context, int load_matrix);

// Runs Newton steps on `unknowns` rows of `matrix` (already given its blocks
// by spbCreate) over `count` frequencies until both the residual and the
// last update are within tolerance. Each step is solved in place in the
// residual spectra, which the next load clears. Only when the matrix does not
// cover every row with a residual spectrum does the step go into `update`, a
// table of unknowns + 1 pooled spectra whose null rows are first taken from
// the circuit's pool (spectral_update_rows). Returns 0, or the load's nonzero
// status, or 9 (reported) when the pool has no room for them.
int spectral_newton(SparseMatrix *matrix, int unknowns, int count, SpectralLoadFn load, void *context,
                    SpectralVector **update, const SpectralNewtonSettings &settings, SpectralNewtonResult *result);

// Takes a spectrum from the circuit's pool for every null entry of
// update[0..unknowns], each entry its owner (the array must not move while it
// holds them). The matrix-free Krylov solve adds its steps from its flat
// vector and never needs these rows, so they are made only for a direct
// solve into rows of their own (the Krylov window's, a Newton step the
// residual cannot carry). Returns 0 or 9 (reported).
int spectral_update_rows(SpectralVector **update, int unknowns);

// Every row's residual within reltol of its current scale plus iabstol;
// `largest` gets the largest row residual.
bool spectral_residual_small(int unknowns, int count, const SpectralNewtonSettings &settings, double *largest);
// Clears the residual spectra of rows 0..unknowns and the current scale.
void spectral_clear_residual(int unknowns, int count);
// Adds the update to the solution spectra; `small` tells whether every row
// moved by less than reltol of its size plus vabstol. False when a value
// became non-finite.
bool spectral_add_update(SpectralVector **update, int unknowns, int count, const SpectralNewtonSettings &settings,
                         bool *small);
