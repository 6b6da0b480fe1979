// Polynomials in the complex frequency s (or in w after PolyStoW) under every
// rational model of the convolution library: in-place arithmetic, the
// classical frequency substitutions, division, Sturm-sequence passivity tests
// and Laguerre root finding. Coefficients run highest power first.
#pragma once

#include <complex>
#include <vector>

#include "xsec/prony.h"

struct Poly {
    // Coefficient count (degree + 1); 0 is the empty polynomial, -1 a record
    // whose storage has not been made yet (the first PolyCopy into it does).
    int count = -1;
    bool complex = false;
    // Two doubles per coefficient when complex. The storage is the record's
    // capacity: operations that lengthen a polynomial grow it, never write
    // past it.
    std::vector<double> storage;

    std::complex<double> at(int i) const
    {
        return complex ? std::complex<double>(storage[2 * i], storage[2 * i + 1])
                       : std::complex<double>(storage[i], 0.0);
    }
    void put(int i, std::complex<double> c)
    {
        if (complex) {
            storage[2 * i] = c.real();
            storage[2 * i + 1] = c.imag();
        } else
            storage[i] = c.real();
    }
};

using PolyComplex = std::complex<double>;

// k records of n coefficients each (n <= 0: no storage, count n).
std::vector<Poly> PolyAlloc(int n, bool complex, int k);
// Makes room for count coefficients when the record has none.
void PolyArrayAlloc(Poly *p);
// Makes room for n coefficients keeping the present ones (the count is
// unchanged).
void PolyReserve(Poly *p, int n);
// Sets the count, growing the storage; new coefficients are zero.
void PolyResize(Poly *p, int n);
// A polynomial from coefficients, highest power first.
Poly PolyFromCoeffs(const std::vector<PolyComplex> &c, bool complex);
void PolyClear(Poly *p);
void PolyCopy(Poly *r, const Poly *p);
void PolyAdd(Poly *r, const Poly *p, const Poly *q);
void PolyMpy(Poly *r, const Poly *p, const Poly *q);
void PolyScale(Poly *p, PolyComplex c);
void PolyScaleAdd(Poly *r, const Poly *p, PolyComplex c);
void PolyNegate(Poly *p);
void PolyDifferentiate(Poly *r, const Poly *p);
void PolyMpyByS(Poly *p);
void PolyMpyBySN(Poly *p, int n);
void PolyReverse(Poly *p);
void StripLeadingZeros(Poly *p);
// p(s) rewritten in w with s = j·w (the result is complex).
void PolyStoW(Poly *p);
// The polynomial q(w) = conj(p(j·w)) for real w (the result is complex).
void PolyConjugate(Poly *p);
// p(x) by Horner's rule; order 1 reads highest power first, 0 lowest first.
PolyComplex PolyEvaluate(const Poly *p, PolyComplex x, int order);
void PolyEvaluateFreqArray(const Poly *p, PolyComplex *out, const double *w, int n);
// (a·s + b)^n.
void PolyGenBinomial(Poly *r, int n, PolyComplex a, PolyComplex b);
// p(a·s + b).
void PolyLinXform(Poly *r, const Poly *p, PolyComplex b, PolyComplex a);
// (z + 1)^N · p(a·(z - 1)/(z + 1)).
void PolyBilXform(Poly *r, const Poly *p, PolyComplex a, int N);
// s^N · p((s^2 + w0^2)/s).
void PolyBandpassXform(Poly *r, const Poly *p, double w0, int N);
// s^N · p(1/s).
void PolyInverseXform(Poly *r, const Poly *p, int N);
// n(s)/d(s) as s goes to infinity (1e10 when n has the higher degree).
PolyComplex EvalRatPolyAtInf(const Poly *n, const Poly *d);
// r := c·q - p, or c - p without q; ConPlusPoly adds p instead.
void ConMinPoly(Poly *r, const Poly *p, const Poly *q, PolyComplex c);
void ConPlusPoly(Poly *r, const Poly *p, const Poly *q, PolyComplex c);
// One step of long division: quot := p[0]/q[0], p := p - quot·q·s^k without
// its leading term.
void SimplePolyDivide(Poly *p, const Poly *q, PolyComplex *quot);
void SturmPolyDivide(Poly *r, Poly *d, double *scale);
// Sign changes of p's Sturm sequence at n points; the degree of the common
// factor of p and p' (non-zero: multiple roots), else 0.
int EvalSturm(const Poly *p, int n, const double *x, int *changes, double *values);
// Passivity on the imaginary axis: 0 holds, -1 fails within |w| <= 1, 1 fails
// only beyond it.
int PolyGTOne(const Poly *num, const Poly *den);
int PolyLTZero(const Poly *num, const Poly *den);
// All roots of p into roots[1..degree], by increasing real part; reverse 1
// reads p highest power first.
void PolyFactor(PolyComplex *roots, const Poly *p, int polish, int reverse);
void my_zroots(const PolyComplex *a, int m, PolyComplex *roots, int polish);
void my_laguer(const PolyComplex *a, int m, PolyComplex *x, double eps, int polish);
double bico(int n, int k);
double factln(int n);

// Cpoly_roots and Dmatrix_solve: the cross-section solver's root finder and
// small solver (xsec/prony.h), one code for both.

void reinit_polymath();
