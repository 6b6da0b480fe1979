// Rational models made by fitting a device's own responses: the C-R-L-C pi
// network of a two-port.
#pragma once

#include <complex>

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
