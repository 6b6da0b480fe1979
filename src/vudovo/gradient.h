// What the gradient optimisers of the package share: the transform that maps
// a bounded variable onto an unbounded angle, evaluation along the search
// direction, the finite-difference gradient and the dense arrays charged to
// the job.
#pragma once

#include "vudovo/vudovo.h"

double arcsin(double x);
// Sets xformVal of a bounded deterministic variable from its nominal.
int InVarXform(OptJobInVar *in);
// The real value of a variable at the transformed coordinate x.
double InVarUnXform(const OptJobInVar *in, double x);
// The error function at the current point moved by t along searchDir.
int gOPK_eval(double t, double *ef, OptJob *job);
// The step of one variable in its transformed coordinate; dxReal is the
// same step in the variable's own units.
double compute_dx(const OptJobInVar *in, double h, double *dxReal);
// Forward-difference gradient into the state's gradient vector.
int grad(OptJob *job);
// Relative forward-difference gradient (the sequential least-Pth runs).
int slope(OptJob *job);

// Records an accepted point as the next iteration: its error in the
// history, every variable's nominal sent to the simulator and kept as the
// best. 0 when the history cannot grow or the hook refuses.
int record_improvement(OptJob *job, double ef);
// A normal end of a gradient optimiser: the status (none when 0) and the
// generator's seed for the next run; `resumable` marks the job to continue
// from the optimiser's state.
int finish_run(OptJobState *state, int status, bool resumable);

// Matrices m[rl..rh][cl..ch] with their rows in one block and vectors
// v[l..h] (first indices 0 or more), charged to the current job; null
// (status 2) when empty or out of memory.
double **MakeMatrix_D(long rl, long rh, long cl, long ch);
double *MakeVector_D(long l, long h);
