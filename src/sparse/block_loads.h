// Harmonic-balance loads into block matrices and right-hand-side spectra,
// called by the devices' harmonic-balance loads. Frequencies run over the
// current count n (the sideband count in small-signal mode); omega_k comes
// from the current frequency list. Node arguments are external numbers, 0
// ground. A spectrum argument holds n complex values.
#pragma once
#include <complex>

#include "sparse/sparse.h"
#include "utils/arrays.h"

// Scratch spectra shared by the loaders, taken from the circuit's pool.
extern SpectralVector *SpareVector1;
extern SpectralVector *SpareVector2;
extern SpectralVector *SpareVector3;
int spbInitialize();
// omega_k of the current frequency list (rad/s).
double spbOmega(int k);

// ---- Linear stamps on the same-frequency blocks --------------------------------

ConversionMatrix *spbGetDiagBlock(SparseElement *e);
void spbUnloadDiagBlock(SparseElement *e);
SparseElement *spbLoadReal(double g, SparseElement *e);
SparseElement *spbLoadImag(const SpectralVector *b, SparseElement *e, int neg);
SparseElement *spbLoadLinearC(double c, SparseElement *e, int neg);
SparseElement *spbLoadComplex(const SpectralVector *y, SparseElement *e, int neg);
ElementTemplate *spbLoadRealQuartet(double g, ElementTemplate *t);
ElementTemplate *spbLoadCapQuartet(double c, ElementTemplate *t);
ElementTemplate *spbLoadImagQuartet(const SpectralVector *b, ElementTemplate *t);
ElementTemplate *spbLoadComplexQuartet(const SpectralVector *y, ElementTemplate *t);
ElementTemplate *spbLoadLinearRLQuartet(double r, double l, ElementTemplate *t);
ElementTemplate *spbLoadSingleComplexQuartet(double re, double im, ElementTemplate *t);
ElementTemplate *spbLoadOnesQuartet(ElementTemplate *t);
ElementTemplate *spbLoadOneGainQuartet(ElementTemplate *t, double gain);
SparseElement *spbLoadRealFreq(double g, SparseElement *e, int k);
SparseElement *spbLoadComplexFreq(double re, double im, SparseElement *e, int neg, int k);
SparseElement **spbLoadComplexDuetFreq(double re, double im, SparseElement **pair, int neg, int k);
ElementTemplate *spbLoadComplexQuartetFreq(double re, double im, ElementTemplate *t, int k);
ElementTemplate *spbLoadRealQuartet_W(ElementTemplate *t, double g, const SpectralVector *w, int capacitive);
SparseElement *spbLoadReal_W(SparseElement *e, double g, const SpectralVector *w, int neg, int capacitive);
SparseElement *spbSetBandwidth(SparseElement *e, int bandwidth);
SparseElement **spbSetDuetBandwidth(SparseElement **pair, int bandwidth);
ElementTemplate *spbSetQuartetBandwidth(ElementTemplate *t, int bandwidth);
int spbMakeBlockFull(SparseMatrix *matrix, SparseElement *e);
int spbMakeQuartetBlocksFull(SparseMatrix *matrix, ElementTemplate *t);
// A kind whose branch may couple harmonics marks its four elements at set-up;
// each keeps its reduced matrix until a load of bandwidth 2 or more reaches
// it, which makes the matrix full first (spbPrepareCouplings). Elements that
// only ever see same-frequency terms (a branch whose waveform stays constant,
// a linear part of the kind) then never hold a full matrix. Before the block
// matrix exists the elements ask spbCreate for full matrices instead.
int spbMarkQuartetForCouplings(SparseMatrix *matrix, ElementTemplate *t);
// The same for one element (a pair's, or a template's taken one by one).
int spbMarkElementForCouplings(SparseMatrix *matrix, SparseElement *e);
// Makes the reduced matrix of a marked element full before a load of
// `bandwidth` writes couplings into it: 0, or the pool's status.
int spbPrepareCouplings(SparseElement *e, int bandwidth);
// Whether e of `matrix` is marked, so that its loads make a reduced matrix
// full again before writing couplings: between loads it may be reduced.
bool spbFullAgainAtLoad(const SparseMatrix *matrix, const SparseElement *e);
// Forgets the marks (a new block matrix), or those of a matrix that goes.
void spbForgetCouplingMarks();
void spbForgetCouplingMarksOf(const SparseMatrix *matrix);
int ClearVectors(SpectralVector **table);
int spbLoadFromAC(int k, int loadMatrix);

// ---- Right-hand side, current scale and charges ---------------------------------------
// A current flowing from na to nb is subtracted from the right-hand side of
// na and added to that of nb; its magnitude (sum of |Re| + |Im|) is added to
// the current scale of both.

// The charge spectra of an envelope analysis (null outside one).
void spbSetChargeSpectra(SpectralVector **charges);
SpectralVector **spbLoadRHS(const SpectralVector *s, int na, int nb, int charge);
SpectralVector **spbLoadRHS_W(const SpectralVector *s, int na, int nb, const SpectralVector *w, int charge);
SpectralVector **spbLoadRealRHS(double g, int na, int nb, int ca, int cb);
SpectralVector **spbLoadImagRHS(const SpectralVector *b, int na, int nb, int ca, int cb);
SpectralVector **spbLoadComplexRHS(const SpectralVector *y, int na, int nb, int ca, int cb);
SpectralVector **spbLoadLinearC_RHS(double c, int na, int nb, int ca, int cb);
SpectralVector **spbLoadRealCharge(double c, int na, int nb, int ca, int cb);
SpectralVector **spbLoadLinearRLRHS(double r, double l, int na, int nb, int ca, int cb);
SpectralVector **spbLoadScaleRHS(double factor, const SpectralVector *s, double dc, int na, int nb);
SpectralVector **spbLoadOnesRHS(int na, int nb, int e);
SpectralVector **spbLoadOneGainRHS(int na, int nb, int e, double gain);
int spbLoadFDD_RHS(double re, double im, int na, int nb, int k, int charge);
SpectralVector **spbLoadCharge(const SpectralVector *s, int na, int nb);
SpectralVector **spbLoadCharge_Index(double re, double im, int na, int nb, int k);

// ---- Frequency-domain-defined couplings -------------------------------------------
// One real 2 x 2 block p (dRe I_out, dIm I_out by dRe V_in, dIm V_in) from
// large-signal harmonic `in` to harmonic `out`, added into block (out, in) (or
// subtracted with neg); a charge block reaches the matrix only as c0 p of an
// envelope step. The bandwidth rises to |out - in| + 1. In small-signal mode p
// holds eight doubles, the blocks for the upper and the lower sideband, spread
// over the sidebands of both harmonics. A coupling between two frequencies
// makes a reduced conversion matrix full first. Returns 1 when it loaded.
int spbLoadFDD_Element(const double *p, SparseElement *e, int neg, int in, int out, int charge);
int spbLoadFDD_Duet(const double *p, SparseElement **pair, int in, int out, int charge);
int spbLoadFDD_Quartet(const double *p, ElementTemplate *t, int in, int out, int charge);
int spbSSLoadFDD_Element(const double *p, SparseElement *e, int neg, int in, int out, int charge);
// a and b: the lower sideband of the input and of the output harmonic (-1 for DC).
void spbSSLoadFDD_Adm(std::complex<double> alpha1, std::complex<double> beta1, std::complex<double> alpha2,
                      std::complex<double> beta2, SparseElement *e, int a, int b);
void spbSSLoadFDD_Cap(std::complex<double> alpha1, std::complex<double> beta1, std::complex<double> alpha2,
                      std::complex<double> beta2, SparseElement *e, int a, int b);

// ---- A factorisation solved once -------------------------------------------------
// spbOrderAndFactor that also carries out the forward sweep of the solve on
// rhs (by external row, a spectrum for every row 1..Size), pivot by pivot as
// each pivot's column is final. As each step ends, the band of the pivot's
// row that the backward sweep reads is packed, and the full matrices of the
// step that nothing reads any more (those the factorisation made full, and
// those the next loads make full again) give their rows back, so they never
// hold full matrices all at once. The matrix is then no factorisation to
// solve with again: spbSolveForwarded finishes the one solve (the backward
// sweep over the packed band, the solution by external column), the same
// numbers as spbOrderAndFactor followed by spbSolve.
int spbOrderFactorAndForward(SparseMatrix *matrix, SpectralVector **rhs, double rel_threshold, double abs_threshold);
void spbSolveForwarded(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution);
// After that solve: the packed band gives its rows back (for the loads to take).
void spbReleaseForwardedFactors(SparseMatrix *matrix);
