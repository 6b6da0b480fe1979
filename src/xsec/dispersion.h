// The dispersion solve of a strip stack: the quasi-TEM modes of its lines
// with the dynamic Green's functions of the layered medium at the mode's
// own propagation constant. For beta = k0 neff, the charge and the
// longitudinal current of each line see the dynamic Gee and Gme kernels;
// their pipe matrices give a capacitance C(beta) and a vector-potential
// capacitance C_A(beta) (L = mu0 C_A^-1), and a mode's neff solves
// neff^2 = eigenvalue of C_A(beta)^-1 C(beta). At low frequency C and C_A
// are the static C and C0. No element calls it: the coupled-line kinds use
// the quasi-static matrices.
#pragma once
#include <vector>

#include "xsec/xsec.h"

namespace xsec {

// The line matrices of the stack at frequency f (Hz) for the effective
// index neff (real part above the square root of the field layers'
// permittivity for a bound mode): C and C_A, n x n row-major, divided by
// eps0. 0, or a failure status with the reason in the report.
int XSV2_dynamic_matrices(const StripStack &stack, double frequency, Cvalue neff, std::vector<Cvalue> *C,
                          std::vector<Cvalue> *C_A, SolverReport *report);

// The waves the stack guides without its strips at frequency f: the index
// of its open half-space (0 when both sides are closed) and the largest
// index of its surface or parallel-plate waves seen from the strips'
// levels (0 when none). A strip mode is bound only above both; the
// dispersion solve refuses a mode below either as below cutoff or leaky.
// 0, or a failure status.
int XSV2_guided_waves(const StripStack &stack, double frequency, double *open_index, double *surface_index,
                      SolverReport *report);

// The effective index of every quasi-TEM mode at frequency f, in the order
// of the static modes (descending effective permittivity), each refined
// by Muller's method in the complex plane from its static value (a lossy
// stack's modes have complex indices). 0, or a failure status: a mode that
// does not converge in 50 evaluations is a failure naming it, after the
// warnings "Maximum iterations exceeded in <muller>" and "root = %e + j %e"
// with the last iterate; a mode whose index falls below the open region's
// or below a guided wave of the stack (XSV2_guided_waves) is refused as
// below cutoff or leaky.
int XSV2_dispersion(const StripStack &stack, double frequency, std::vector<Cvalue> *neff, SolverReport *report);
// The same for the strips of a board (the stack cut at the planes that
// enclose them).
int XSV2_FOR_PCB_dispersion(const BoardStack &board, double frequency, std::vector<Cvalue> *neff,
                            SolverReport *report);

}  // namespace xsec
