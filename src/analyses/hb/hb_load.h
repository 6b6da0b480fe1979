// The harmonic-balance load cycle: one evaluation of the whole circuit at the
// present solution spectra. The node spectra become time samples, every kind
// adds its current spectra into the right-hand side (the negated Kirchhoff
// residual) and, when asked, its conversion matrices into the block
// Jacobian; the residual and update tests judge the result.
#pragma once
#include "analyses/hb/spectral_newton.h"
#include "utils/arrays.h"

// What a load returns for a residual that is not finite: the solvers treat it
// as a failed load.
constexpr int kSpectralLoadNotFinite = kSpectralNotFinite;

// Ready for loads of the present plan: the waveform store and the diagonal
// elements that receive Gmin (taken before the matrix gets its blocks).
// Returns 0 or 9 (reported).
int spectral_load_set_up();
void spectral_load_release();

// One load. `guard` asks for protection against floating-point traps: the
// load relies on its finiteness test for that, so a division by zero or an
// overflow in a device shows up as kSpectralLoadNotFinite. Returns the
// circuit's error level when a kind raised it to 4 or more, else
// kSpectralLoadNotFinite or 0.
int SpectralLoad(int load_jacobian, int full_bandwidth, int guard);
int DoSpectralLoad(int load_jacobian, int full_bandwidth);

// 1 when every unknown's residual (sum of |Re| + |Im| over the frequencies) is
// within I_RelTol of its current scale plus I_AbsTol; `norm` receives the sum
// of all residuals.
int KCL_Satisfied(double *norm);

// Adds `delta` to the solution spectra. While `converged` holds, each unknown
// is measured: its update must be within V_RelTol of the new solution plus
// V_AbsTol. Returns the test's result; `delta_norm` receives the largest
// measured update.
int UpdateSolutions(int converged, double *delta_norm, SpectralVector **delta);
// The same with the update in the Krylov solvers' flat form (see
// CopyFlatVecToSpectralVec), one unknown's spectrum at a time: the same sums
// and tests without a spectrum per unknown for the update.
int UpdateSolutionsFromFlat(int converged, double *delta_norm, const double *flat);

// Takes `delta` back from the solution; with `reload`, loads again with the
// Jacobian and returns that load's result.
int RecoverFromBadStep(int reload, SpectralVector **delta);

// Gmin from every node to ground: the conductance into the same-frequency
// blocks (with load_jacobian) and its current gmin V into the right-hand side
// (with load_rhs). Branch rows get nothing.
void hbLoadGmin(int load_jacobian, double gmin, int load_rhs);

// After a failed factorisation: Gmin 1e-12 S from now on (with a warning),
// a new load and a new factorisation, whose status it returns.
int hbInstallGminAndRefactor();
