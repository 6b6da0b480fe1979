// Nonlinear harmonic-balance loads: derivative waveforms (dI/dV or dQ/dV over
// one period of N samples, in arrays of N + 2 doubles that the loads transform
// and negate in place) become conversion matrices, and current or charge
// waveforms the right-hand side. Weights: a pre-weight multiplies the current
// side (rows), a post-weight the controlling voltage (columns); none counts as
// 1. Results are 0, or 10 for a pre-weighted capacitive load, which has no
// large-signal form. In small-signal mode the resistor and capacitor loaders
// and the device loaders hand their work to the sideband loads below.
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
// The blocks of one derivative waveform into several elements that share its
// pre-weight, element i with post-weight posts[i]: one transform in place
// (none for a waveform of zeros), and the products that do not depend on the
// element formed once for all of them. Each block is the one
// spbLoadDualWeightNonlinearBlock would load.
int spbLoadDualWeightNonlinearBlocks(SparseElement *const *elements, const SpectralVector *const *posts, int count,
                                     double *waveform, int full, const SpectralVector *pre);

// The lanes the blocks of real column weights are added in: 0, the default,
// takes the widest the processor offers (four doubles, a whole block, where
// it has them), 2 holds them to pairs of doubles. The results are the same
// bit for bit; tests set 2 to reach the narrow form on any processor.
void spbSetBlockFillLanes(int lanes);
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

// ---- Small-signal mixer loads ---------------------------------------------------------
// Sideband conversion matrices over the NumSmallSignalFreqs sidebands of the
// mixer analysis (sideband 0 the tone, 2k - 1 and 2k the lower and upper
// sidebands of harmonic k), from the spectrum of a derivative waveform of the
// large-signal state. No right-hand side: the mixer analysis loads its own
// excitation. Kernels take a bandwidth a in sidebands and load couplings whose
// harmonics lie at most min(a, N/2) bins apart (or add up to at most that).
int SSLoadFreq_NonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *pre,
                               const SpectralVector *post);
int SSLoadNonlinearR(SparseElement *e, double *g, int a);
int SSLoadFreq_NonlinearR(SparseElement *e, double *g, int a, const SpectralVector *pre);
int SSLoadNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *post);
int SSLoadNonlinearC(SparseElement *e, double *g, int a);
int SSLoadFreq_NonlinearC(SparseElement *e, double *g, int a, const SpectralVector *pre);
int SSLoadNonlinearC_Freq(SparseElement *e, double *g, int a, const SpectralVector *post);

// Element loaders: transform the waveform in place, load +G / -G as the
// large-signal loaders do, and raise the bandwidths to min(sidebands, N - 1)
// (or twice the measured harmonic bandwidth less one when SS_Thresh, kept in
// the circuit's SS_BandwidthTol, is not 0).
int spbSSLoadNonlinearResistor(ElementTemplate *t, double *waveform);
int spbSSLoadNonlinearCapacitor(ElementTemplate *t, double *waveform);
int spbSSLoadNonlinearQuartet(ElementTemplate *t, double *waveform, int pre, const SpectralVector *weight,
                              int capacitive);
int spbSSLoadNonlinearDuet(SparseElement **pair, double *waveform, int pre, const SpectralVector *weight,
                           int capacitive);
int spbSSLoadNonlinearBlock(SparseElement *e, double *waveform, int pre, const SpectralVector *weight, int capacitive);
int spbSSLoadDualWeightNonlinearBlock(SparseElement *e, double *waveform, const SpectralVector *pre,
                                      const SpectralVector *post);
int spbSSLoadDualWeightNonlinearQuartet(ElementTemplate *t, double *waveform, const SpectralVector *pre,
                                        const SpectralVector *post);
