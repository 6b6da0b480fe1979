// Rational collection: a device whose entries are rational functions of the
// frequency variable hands each one, during an update it runs in rational
// mode, to StoreRat, which turns it into the entry's transient kernel.
#pragma once

#include <vector>

#include "tran/tran.h"

struct Rat;

// The device update that re-evaluates an instance with the frequency as the
// rational variable and calls StoreRat for each of its entries; 0 on success.
using RatUpdate = int (*)(void *instance);

// Collects the rational kernels of one device into kernels (indexed by
// packed entry index) through its update; the update's result. Entries the
// update leaves alone stay as they were.
int ImpRats(std::vector<Waveform *> *kernels, RatUpdate update, void *instance);
// The update of a device instance (an InstKnot) through the circuit
// database with freq as the rational variable: 0 when every parameter that
// is an expression of freq was a rational function and was stored.
int ImpRatsDeviceUpdate(void *instance);
// Entry (i, k) of an n-port during a collection: 0, or 5 for a value that is
// not a rational function or a call outside a collection. A negative delay
// is warned about (with 1-based entry numbers) and taken as 0.
int StoreRat(Rat *rat, int n, int i, int k, bool recip, const char *name);
int StoreIndexRat(Rat *rat, int index);
// A parameter value of n-port entry (i, k): -1 when it is not a rational
// function (the device reads it as a number), else StoreRat's result. A
// device whose responses run over all n x n positions passes recip false and
// has a mirrored entry of a reciprocal instance stored at (k, i) as well.
struct ip_pvalue;
int StoreRatValue(const ip_pvalue *value, int n, int i, int k, bool recip, bool mirror, const char *name);
// The canonic-controller kernel of N/D (consumes the rational's
// polynomials): the denominator made monic, the direct term q0, the
// remainder aligned at the constant term and the scale w0 of s/w0; a
// numerator one degree higher leaves its quotient q1 as the derivative term. Null for an empty
// denominator or when memory ran out.
Waveform *rational_kernel_from_rat(Rat *rat);
