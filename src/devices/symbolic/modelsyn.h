// Rational models made by fitting a device's own responses: the C-R-L-C pi
// network of a two-port, and a passive one-port through a few samples.
#pragma once

#include <complex>
#include <vector>

struct ArbConv;

// A two-port's 2 x 2 admittance matrix (row-major) at angular frequency w;
// 5 when the device cannot answer.
using YResponse = int (*)(double w, std::complex<double> *Y, void *instance, int flags);

// Fills arb with the pi network (shunt C1 at port 1, C2 at port 2, series
// R + L) that has the device's admittance at w: with flag 1024 a lumped model
// valid at all frequencies (kind 1), else one local to w whose constant terms
// keep the rest of the response (kind 17). Negative elements are clipped and
// the record marked approximate. 1, or 0 when the device did not answer.
int FitMeWithCRLC(YResponse response, void *instance, const char *name, int flags, double w, ArbConv *arb);

// The last section of a passive synthesis: the impedance Z = R + jX at w as
// R (w 0 or -1, or X = 0), R + sL or R + 1/(sC), with a resistance below
// 1e-7 raised to |X|/1000. Numerator returned, denominator to *denominator,
// both lowest power first and divided by their largest coefficient.
std::vector<double> CreateSimpleRatPoly(double w, std::complex<double> Z, std::vector<double> *denominator);
// sqrt(lo hi) of the positive frequencies, found when one of the first three
// is positive (else 1 and nothing changes); divides each positive w[i] by it.
double FindBestScale(int count, double *w);
// A passive rational one-port through count samples (angular frequencies w,
// 0 for DC, -1 for infinity; w is normalised in place): flag 4 with 1 fits
// impedance-like data as a positive-real function delivered as a reflection,
// flag 4 with 2 fits their reciprocals, flag 16 with 1 fits reflections.
// Entry 0 of arb gets the numerator over the common denominator in the
// normalised frequency (frequency_scale the scale). 1 when filled, 0 for data
// that are not positive-real or flags it cannot use (arb untouched).
int FitMeWithRational(int nports, int flags, const std::complex<double> *values, double *w, ArbConv *arb,
                      const char *name, int count);
