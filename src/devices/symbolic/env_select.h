// Which sampled entries of a device get a rational envelope model, the data
// positions that stand for each matrix entry, the preparation of the data
// (a pole at the carrier, overflowing points) and the conversion of a fitted
// scattering entry into the voltage and current coefficients D and B.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "tran/polymath.h"

using EnvSelectComplex = std::complex<double>;

enum EnvDataKind { kEnvAdmittance = 0, kEnvImpedance = 1, kEnvHybrid = 2, kEnvChain = 3, kEnvScattering = 4 };

// Position of data entry (i, j), i <= j with upper-triangle storage.
int DataIndex(int i, int j, int n, bool upper);
// The position that represents (i, j) given reciprocity and the symmetry of
// a coupled-line layout.
int FitDataIndex(int i, int j, int n, bool upper, bool reciprocal, bool symmetrical);
// Kinds that are lines or like them: the name lowercased holds "tl", "lin",
// "drc", "coax", "pcslanted" or "taper".
bool IsThisAnEnvTL(const std::string &kind_name);

struct EnvFitCandidate {
    const EnvSelectComplex *data = nullptr; // samples over the grid
    int row = 0, column = 0;
    EnvSelectComplex maxima, minima;
    int extrema = 0;
    int selected = 0, positive_real = 0, fit_kind = 0; // fit kind 4: a controller record
    bool rational_mark = false; // already described rationally: never selected
};

struct EnvSelection {
    int ports = 0;
    int data_kind = kEnvAdmittance;
    bool upper = false, reciprocal = true, symmetrical = false, really_one_port = false;
    double abs_trunc = 1e-3, rel_trunc = 0.01; // ImpAbsTrunc, ImpRelTrunc
    const double *x = nullptr;
    int points = 0;
    int selected_count = 0, extrema_total = 0;
    bool done = false, joint = false;
};

void ComputeMinMaxPeak(const EnvSelection &s, std::vector<EnvFitCandidate> &entries);
// Marks the entries to fit and lists them in data order.
void DecideWhichParamsToFit(EnvSelection *s, std::vector<EnvFitCandidate> &entries, std::vector<int> *list);
// At baseband, admittance data with a pole at the carrier (|Re| + |Im| of the
// first listed entry's centre sample 7500 or more) are multiplied by j x; the
// samples are the caller's, rewritten in place. Returns whether it acted.
bool RemoveDCPole(const EnvSelection &s, int harmonic, EnvSelectComplex *const *samples, int count);
// Admittance data: a grid point where any listed sample exceeds 1e4 is removed
// (its offset set to 0).
void RemoveUndesiredPts(const EnvSelection &s, double *x, const EnvSelectComplex *const *samples, int count);

// Numerators of D and B over the fitted denominator for a scattering entry
// fitted as N / den, with reference impedances Zr (row) and Zc (column) at
// the carrier (real at baseband).
void EnvScatteringNumerators(const Poly &den, const Poly &N, EnvSelectComplex Zr, EnvSelectComplex Zc,
                             bool diagonal, int harmonic, Poly *D, Poly *B);
