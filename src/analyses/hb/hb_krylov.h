// Harmonic balance solved matrix-free: each Newton step solves J dx = r
// with a Krylov method, the product J x formed from the per-element records
// through the FFT and the per-harmonic preconditioner, with an inexact-
// Newton tolerance that tightens as the residual falls. Source stepping and
// sweeps walk their parameter with step halving and doubling.
#pragma once
#include "analyses/hb/hb.h"
#include "analyses/hb/hb_continuation.h"
#include "analyses/hb/hb_solve.h"

// What the Krylov route needs of the running analysis.
struct KrylovRoute {
    SpectralAnalysis *hb = nullptr;
    SpectralSystem *system = nullptr;
    int (*initial_guess)(void *context) = nullptr;
    void *guess_context = nullptr;
    SpectralParamFn set_source_level = nullptr;
    SpectralParamFn set_param = nullptr; // the sweep's parameter, or null
    void *param_context = nullptr;
    const char *variable = "";
    double previous = 0.0; // the last solved sweep value
    int newton_steps = 0;
};

// The combinations the Krylov solve refuses (an oscillator, harmonic
// relaxation, settings its solvers cannot carry); reported at level 5.
// 0 or 5.
int hb_krylov_refuse(const SpectralAnalysis *hb, int vecLen);
// Around the spectral set-up (hb, then null): a Krylov solve that loads no
// couplings between harmonics into the block matrix (the per-harmonic
// preconditioner without the windowed start) keeps its blocks same-frequency.
void hb_krylov_before_set_up(const SpectralAnalysis *hb);
// The Krylov record of the circuit for the present plan: 0, or 9 (reported).
int hb_krylov_set_up(SpectralAnalysis *hb, SpectralSystem *system);
// Solves the first point (value: the sweep parameter, unused without one):
// directly, and by source stepping when that fails. 1 solved, 0 not.
int hb_krylov_first_point(KrylovRoute &route, double value);
// Solves the next sweep point from the last solution. 1 solved, 0 not.
int hb_krylov_next_point(KrylovRoute &route, double goal);
// Releases the circuit's Krylov record (end of the analysis).
void hb_krylov_release();
void reinit_hb_krylov();

int DoSpectralKrylov(SpectralAnalysis *hb, SpectralSystem *system);
// The derivative solves of the sensitivities at the present solution, matrix-
// free: the Jacobian loaded into the Krylov records with its preconditioner
// (0 or an error level), then any number of right-hand sides solved to
// KrylovSS_Tol (0, or 5 when the solve gave no finite answer).
int hb_krylov_prepare_jacobian(SpectralAnalysis *hb, SpectralSystem *system);
int hb_krylov_solve_jacobian(SpectralAnalysis *hb, SpectralSystem *system, SpectralVector **rhs,
                             SpectralVector **solution);
// The windowed start: up to maxSteps Newton steps on the harmonics of
// largest residual, solved directly. The steps taken when it stopped on
// success, 0 on failure.
int DoSpectralRelaxation(SpectralAnalysis *hb, SpectralSystem *system, int maxSteps);
int DoKrylovParameterGoal(double start, double goal, double step, SpectralParamFn set, void *context,
                          const char *variable, SpectralAnalysis *hb, SpectralSystem *system);
