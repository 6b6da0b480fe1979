// Nonlinear harmonic-balance loads: derivative waveforms (dI/dV or dQ/dV over
// one period of N samples, in arrays of N + 2 doubles that the loads transform
// and negate in place) become conversion matrices, and current or charge
// waveforms the right-hand side. Weights: a pre-weight multiplies the current
// side (rows), a post-weight the controlling voltage (columns); none counts as
// 1. Results are 0, or 10 for a pre-weighted capacitive load, which has no
// large-signal form. In small-signal mode the loads of the mixer analysis are
// used instead and these load nothing.
#pragma once
#include "sparse/sparse.h"
#include "utils/arrays.h"

// Kernels on one element, with derivative spectrum g (bins 0..N/2) and
// bandwidth a.
int Load_FreqNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *pre,
                             const SpectralVector *post);
int LoadNonlinearR(SparseElement *e, double *g, int a);
int LoadFreq_NonlinearR(SparseElement *e, double *g, int a, const SpectralVector *pre);
int LoadNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *post);
int LoadNonlinearC(SparseElement *e, double *g, int a);
int LoadNonlinearC_Freq(SparseElement *e, double *g, int a, const SpectralVector *post);

// Element loaders: +G into the first two elements of a template (the first of
// a pair), -G into the others.
int spbLoadNonlinearResistor(ElementTemplate *t, double *waveform, int full);
int spbLoadNonlinearCapacitor(ElementTemplate *t, double *waveform, int full);
int spbLoadNonlinearQuartet(ElementTemplate *t, double *waveform, int full, int pre, const SpectralVector *weight,
                            int capacitive);
int spbLoadNonlinearDuet(SparseElement **pair, double *waveform, int full, int pre, const SpectralVector *weight,
                         int capacitive);
int spbLoadNonlinearBlock(SparseElement *e, double *waveform, int full, int pre, const SpectralVector *weight,
                          int capacitive);
int spbLoadDualWeightNonlinearBlock(SparseElement *e, double *waveform, int full, const SpectralVector *pre,
                                    const SpectralVector *post);
int spbLoadDualWeightNonlinearQuartet(ElementTemplate *t, double *waveform, int full, const SpectralVector *pre,
                                      const SpectralVector *post);

// Device loaders of one branch: the Jacobian (when asked) and the current of
// the branch from na to nb, controlled by ca - cb.
int spbNonlinearResistor(ElementTemplate *t, int na, int nb, int ca, int cb, double *current, double *conductance,
                         int jacobian, int full);
int spbNonlinearCapacitor(ElementTemplate *t, int na, int nb, int ca, int cb, double *charge, double *capacitance,
                          int jacobian, int full);
int spbNonlinearQuartet(ElementTemplate *t, int na, int nb, int ca, int cb, double *current, double *derivative,
                        int jacobian, int full, int pre, const SpectralVector *weight, int capacitive);
int spbNonlinearDuet(SparseElement **pair, int na, int nb, int ca, int cb, double *current, double *derivative,
                     int jacobian, int full, int pre, const SpectralVector *weight, int capacitive);
void spbResistor(double g, ElementTemplate *t, int na, int nb, int jacobian);
void spbCapacitor(double c, ElementTemplate *t, int na, int nb, int jacobian);
