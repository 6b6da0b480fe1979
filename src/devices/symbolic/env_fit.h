// Rational fits of sampled envelope responses: numerators N_i(s) and one
// shared denominator D(s) in s = j x over the normalised grid, N_i(0) pinned
// to the centre value and D(0) to 1, found by Levy's linearised least squares
// over a search of orders, with unstable fits rejected, passivity measured
// and a first-order fit that is not passive repaired.
#pragma once

#include <complex>
#include <vector>

#include "tran/polymath.h"

using EnvFitComplex = std::complex<double>;

struct EnvFitSettings {
    const double *x = nullptr; // grid offsets, 0 at index points / 2
    int points = 0;
    int harmonic = 0;
    int data_kind = 0; // 0, 1: admittance, impedance data
    bool passive = false;
    bool scattering = false;
    bool pole_removed = false; // a pole at the carrier was taken out of the data
    int status_level = 0;      // 12 and above: the exhaustive search
    double rel_trunc = 0.01;   // ImpRelTrunc
};

struct EnvFitEntry {
    const EnvFitComplex *data = nullptr; // one sample per grid point
    bool positive_real = false;
};

// One fit: the n numerators then the denominator, with their roots.
struct EnvFit {
    std::vector<Poly> polys;
    std::vector<std::vector<EnvFitComplex>> roots; // slots 1 .. degree
    std::vector<int> orders;
};

struct EnvFitResult {
    bool found = false;
    EnvFit best;
    double cost = 1.79769313486231e308, error = 1.79769313486231e308;
    int passivity = 0;
    int fits_tried = 0;
};

// 0, or 9 when memory is exhausted (no message); on 0 with `found` the best
// fit is in `result`.
int DoEnvCurveFit(const EnvFitSettings &settings, int n, const EnvFitEntry *entries, EnvFitResult *result);

// Levy's normal equations for the given orders; 0 solved (`solution` holds
// the free coefficients, numerators first, each lowest power first), -1
// singular, 9 memory. No unknowns: empty solution, rcond 1.
int CpxLinearLeastSquaresFit(int n, const int *orders, int points, const double *x, const EnvFitComplex *const *data,
                             const EnvFitComplex *centres, std::vector<EnvFitComplex> *solution, double *rcond);
// conj(s^(a+1)) s^(b+1) at s = j x (index -1: the power 0).
EnvFitComplex EvaluateX(int a, int b, double x);
// 0 stable, 0x8000 a denominator root (or a positive-real numerator root) in
// the right half-plane beyond 9.4e-8.
int CheckPoleLocations(int n, const EnvFit &fit, const EnvFitEntry *entries);
double ComputeFitError(const EnvFitSettings &settings, int n, const EnvFit &fit, const EnvFitEntry *entries);
