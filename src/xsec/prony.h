// Prony fitting of a complex function by a sum of complex exponentials, the
// small complete-pivoting solver it uses, and the polynomial root finder
// (Laguerre with deflation and polishing). These serve the image set-up of
// the layered-medium Green's functions and the rational fitting of the
// convolution library (Cpoly_roots, Dmatrix_solve), one code for both.
#pragma once
#include <functional>
#include <vector>

#include "xsec/complex_math.h"

namespace xsec {

using SpectralFunction = std::function<Cvalue(Cvalue)>;

// The terms of a fit: f(z) ~ sum of A[k] exp(B[k] z), k = 0 .. count - 1.
struct ExponentialFit {
    std::vector<Cvalue> A;
    std::vector<Cvalue> B;
};

// Fits terms terms to f from 2 terms samples equally spaced from z0 to z1.
// Negligible samples leave every term zero (an empty set of images).
// Returns 0, or non-zero when the prediction or amplitude system is
// singular or the samples are not finite (the fit then holds zeros).
int prony(const SpectralFunction &f, Cvalue z0, Cvalue z1, int terms, ExponentialFit *fit);

// Complete-pivoting LU of an n x n row-major complex matrix and its solve.
// Returns 0, or 1 for a singular matrix (a zero largest remaining element).
int solve_complete_pivoting(std::vector<Cvalue> matrix, const std::vector<Cvalue> &rhs, int n,
                            std::vector<Cvalue> *x);

// Roots of the polynomial a[0] + a[1] z + ... + a[m] z^m (m >= 1) into
// roots[0 .. m-1] by ascending real part; polish refines each root on the
// undeflated polynomial. Returns 0, or the count of roots whose Laguerre
// iteration ran out of its passes (their last estimate is kept).
int zroots(const std::vector<Cvalue> &a, std::vector<Cvalue> *roots, bool polish);

}  // namespace xsec

// The entries of the convolution library, on the same code.
// Roots of the polynomial with degree + 1 ascending coefficients (re, im;
// im may be null); 1, or 0 when the degree is not positive.
int Cpoly_roots(const double *re, const double *im, int degree, double *root_re, double *root_im);
// Solves the n x n real system stored row by row; 0, or 1 for a singular
// matrix (x then holds no solution).
int Dmatrix_solve(const double *matrix, double *x, const double *rhs, int n);
