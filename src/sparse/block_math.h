// 2 x 2 real blocks of harmonic-balance conversion matrices (internal to the
// sparse package). A block is (a00, a01, a10, a11) = (dRe I/dRe V, dRe I/dIm V,
// dIm I/dRe V, dIm I/dIm V) and acts on a complex value (Re, Im).
#pragma once
#include <complex>

#include "utils/records.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"

// Block (r, c) of a conversion matrix: column c of row r.
inline double *spbBlockAt(ConversionMatrix *table, int r, int c) { return table[r].Row + 4 * c; }
inline double *spbBlockAt(SparseElement *element, int r, int c)
{
    return spbBlockAt(element->ConversionMatrix, r, c);
}

// A reduced matrix shares one row between all its rows.
inline bool spbIsReduced(const ConversionMatrix *table)
{
    return gHarmonicRelaxation != 0 || table[0].Row == table[1].Row;
}

// z -= x y
inline void spbMultSubtract(double *z, const double *x, const double *y)
{
    z[0] -= x[0] * y[0] + x[1] * y[2];
    z[1] -= x[0] * y[1] + x[1] * y[3];
    z[2] -= x[2] * y[0] + x[3] * y[2];
    z[3] -= x[2] * y[1] + x[3] * y[3];
}

// z += x y
inline void spbMultAdd(double *z, const double *x, const double *y)
{
    z[0] += x[0] * y[0] + x[1] * y[2];
    z[1] += x[0] * y[1] + x[1] * y[3];
    z[2] += x[2] * y[0] + x[3] * y[2];
    z[3] += x[2] * y[1] + x[3] * y[3];
}

// y = x y (in place)
inline void spbLeftMultiply(const double *x, double *y)
{
    double y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3];
    y[0] = x[0] * y0 + x[1] * y2;
    y[1] = x[0] * y1 + x[1] * y3;
    y[2] = x[2] * y0 + x[3] * y2;
    y[3] = x[2] * y1 + x[3] * y3;
}

// The 2 x 2 inverse with partial pivoting on the first column: row 0 is the
// pivot row when |a00| > |a10|, or |a00| = |a10| with a10 > 0. False when the
// block is singular under that rule.
inline bool spbInvert(const double *a, double *inverse)
{
    double a00 = a[0], a01 = a[1], a10 = a[2], a11 = a[3];
    if ((a00 >= a10 && a00 > -a10) || (a00 < a10 && a00 <= -a10)) {
        double r = a10 / a00, s = a11 - r * a01;
        if (s == 0.0)
            return false;
        double t = 1.0 / s;
        inverse[0] = (a11 / a00) * t;
        inverse[1] = -(a01 / a00) * t;
        inverse[2] = -r * t;
        inverse[3] = t;
        return true;
    }
    if (a10 == 0.0)
        return false;
    double r = a00 / a10, s = r * a11 - a01;
    if (s == 0.0)
        return false;
    double t = 1.0 / s;
    inverse[0] = (a11 / a10) * t;
    inverse[1] = -(a01 / a10) * t;
    inverse[2] = -t;
    inverse[3] = r * t;
    return true;
}

// v -= a x on complex values held as (Re, Im)
inline void spbVecSubtract(double *v, const double *a, const double *x)
{
    v[0] -= a[0] * x[0] + a[1] * x[1];
    v[1] -= a[2] * x[0] + a[3] * x[1];
}
// v -= a^T x
inline void spbVecSubtractTransposed(double *v, const double *a, const double *x)
{
    v[0] -= a[0] * x[0] + a[2] * x[1];
    v[1] -= a[1] * x[0] + a[3] * x[1];
}
// v = a v
inline void spbVecApply(const double *a, double *v)
{
    double re = v[0], im = v[1];
    v[0] = a[0] * re + a[1] * im;
    v[1] = a[2] * re + a[3] * im;
}

using spbComplex = std::complex<double>;

// Bin m of a derivative spectrum held as (re, im) pairs.
inline spbComplex spbBin(const double *g, int m) { return {g[2 * m], g[2 * m + 1]}; }
// Entry k of a weight spectrum; an absent weight counts as 1.
inline spbComplex spbWeight(const SpectralVector *w, int k)
{
    return w ? spbComplex(w[k].Re, w[k].Im) : spbComplex(1.0, 0.0);
}
// Adds the block of the map V -> z V on (Re V, Im V).
inline void spbAddLinear(double *block, spbComplex z)
{
    block[0] += z.real();
    block[1] -= z.imag();
    block[2] += z.imag();
    block[3] += z.real();
}
// Adds the block of the map V -> z conj(V).
inline void spbAddConjugateLinear(double *block, spbComplex z)
{
    block[0] += z.real();
    block[1] += z.imag();
    block[2] += z.imag();
    block[3] -= z.real();
}

// The block matrix whose same-frequency conversion matrices are not made
// yet (a matrix-free solve keeps its Jacobian in the Krylov records); null
// when there is none. spbCreate sets it, spbClear outside a Krylov load makes
// the tables and clears it.
extern const SparseMatrix *gBlockTablesDeferred;

// An element that carries a block: it holds its conversion matrix, or the
// circuit's tables are deferred and it is not the ground's trash can, which
// never carries one.
inline bool spbCarriesBlock(const SparseElement *e)
{
    if (!e)
        return false;
    if (e->ConversionMatrix)
        return true;
    const SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
    return matrix && matrix == gBlockTablesDeferred && e != &matrix->TrashCanElement;
}

// Loads a derivative spectrum into a group of elements: +G into the first
// `positives` that carry a block, then -G (the spectrum negated in place, N + 2
// doubles) into the rest. The first failure status ends the walk.
template <typename Kernel>
int spbLoadSignedGroup(SparseElement *const *elements, int count, int positives, double *g, Kernel kernel)
{
    int status = 0;
    bool negated = false;
    for (int i = 0; i < count && status == 0; ++i) {
        if (!spbCarriesBlock(elements[i]))
            continue;
        if (i >= positives && !negated) {
            for (int m = 0; m < gCircuit->NumTimePoints + 2; ++m)
                g[m] = -g[m];
            negated = true;
        }
        status = kernel(elements[i]);
    }
    return status;
}

// Frequency count of the running analysis: the sideband count in small-signal
// mode, else the large-signal count.
inline int spbFrequencyCount()
{
    if (!gCircuit)
        return 0;
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs;
}
inline bool spbSmallSignal() { return gCircuit && gCircuit->SmallSignalMode; }

// The sweeps of the plain block solve on internal tables of spectra (c the
// right-hand-side pointers, x the solution vectors), over n harmonics.
void ConvertToInternalOrder(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution,
                            SpectralVector ***rhsTable, SpectralVector ***solutionTable, bool transposed, int n);
void spbForwardSweep(SparseMatrix *matrix, SpectralVector **c, SpectralVector **x, int n);
// The forward sweep's work for one pivot: v becomes L_P^-1 v within the
// pivot's band (inverse is scratch for the diagonal inverses), and each
// element e below the pivot subtracts its block times v from its row's
// spectrum.
void spbForwardPivot(SparseElement *pivot, SpectralVector *v, int n, double *inverse);
void spbSubtractBelowPivot(SparseElement *e, SpectralVector *target, SpectralVector *v, int n);
void spbBackwardSweep(SparseMatrix *matrix, SpectralVector **x, int n);
