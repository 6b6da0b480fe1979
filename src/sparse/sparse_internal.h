// Routines shared by the units of the sparse package (and by the block
// orderings built on it); not for callers outside the package.
#pragma once
#include "sparse/sparse.h"

constexpr unsigned SPARSE_MATRIX_ID = 0x772773;

// Zero-pivot rule of every factorisation path (ordered elimination, direct and
// indirect refactorisation, real and complex, index frame): a pivot is unusable
// when its magnitude |Re| + |Im| is not above this. Its reciprocal would
// overflow, and a NaN pivot fails the test as well, so one matrix is singular
// on all paths or on none.
constexpr double SP_SMALLEST_PIVOT = 10.0 * 2.22507385850721e-308;
inline bool spcPivotIsZero(double magnitude) { return !(magnitude > SP_SMALLEST_PIVOT); }

inline double spcMagnitude(const SparseElement *element)
{
    return element->Real < 0 ? -element->Real : element->Real;
}
inline double spcAbs(double value) { return value < 0 ? -value : value; }
inline double spcCmplxMagnitude(const SparseElement *element)
{
    return spcAbs(element->Real) + spcAbs(element->Imag);
}

// Complex reciprocal scaled by the larger component, so it neither overflows
// nor underflows for pivots of any representable size.
inline void spcComplexReciprocal(double a, double b, double *re, double *im)
{
    if ((a >= b && a > -b) || (a < b && a <= -b)) {
        double r = b / a;
        *re = 1.0 / (a + r * b);
        *im = -r * *re;
    } else {
        double r = a / b;
        *im = -1.0 / (b + r * a);
        *re = -r * *im;
    }
}

// Frame and element store.
int RecordAllocation(SparseMatrix *matrix, void *block);
SparseElement *spcGetElement(SparseMatrix *matrix);
SparseElement *spcGetFillin(SparseMatrix *matrix);
SparseElement *spcFindElementInCol(SparseMatrix *matrix, SparseElement **link, int row, int col,
                                   int create);
SparseElement *spcCreateFillin(SparseMatrix *matrix, int row, int col, int bandwidth);
SparseElement *spcCreateFillinQuick(SparseMatrix *matrix, SparseElement *lower,
                                    SparseElement *above, int bandwidth);
void spcLinkRows(SparseMatrix *matrix);
// Every structural change makes the next factorisation order afresh and
// throws away the compiled arrays.
void spcStructureChanged(SparseMatrix *matrix);
// Zeroes every element, through the compiled arrays when there are some.
void spcZeroAllElements(SparseMatrix *matrix, bool imaginary_too);
// The state of a matrix whose elements were just zeroed: unfactored, no
// error, ready for a new load.
void spcMarkCleared(SparseMatrix *matrix);

// Ordering (shared with the block orderings).
int spcCreateInternalVectors(SparseMatrix *matrix);
void spcMarkowitzProducts(SparseMatrix *matrix, int step);
SparseElement *spcSearchForPivot(SparseMatrix *matrix, int step, int diag_pivoting);
double spcFindLargestInCol(SparseElement *element);
void spcExchangeRowsAndCols(SparseMatrix *matrix, SparseElement *pivot, int step);
void spcRowExchange(SparseMatrix *matrix, int row1, int row2);
void spcColExchange(SparseMatrix *matrix, int col1, int col2);
int spcZeroPivot(SparseMatrix *matrix, int step);

// Compiled factorisation and solves.
int spcCompile(SparseMatrix *matrix);
void spcFreeCompiled(SparseMatrix *matrix);
int spcCompiledFactor(SparseMatrix *matrix);
void spcCompiledSolve(SparseMatrix *matrix, double *rhs, double *solution, int transposed);
// Zeroes every element through the compiled arrays; false when there are none.
bool spcCompiledClear(SparseMatrix *matrix, bool imaginary_too);
// Copies compiled factors back into the elements, for readers of the element lists.
void spcFactorsToElements(SparseMatrix *matrix);

// Complex arithmetic on (real, imaginary) pairs, written out once so that every
// factorisation path performs the same operations and gives the same numbers.
inline void spcCmplxMult(double ar, double ai, double br, double bi, double *re, double *im)
{
    *re = ar * br - ai * bi;
    *im = ar * bi + ai * br;
}
inline void spcCmplxMultSubtract(double *re, double *im, double ar, double ai, double br, double bi)
{
    *re -= ar * br - ai * bi;
    *im -= ar * bi + ai * br;
}

// Complex vectors in external order (rhs, solution) and the work vector in
// internal order, map[k] being the external number of internal k.
inline void spcLoadComplex(double *work, const double *rhs, const int *map, int size)
{
    for (int k = 1; k <= size; k++) {
        work[2 * k] = rhs[2 * map[k]];
        work[2 * k + 1] = rhs[2 * map[k] + 1];
    }
}
inline void spcStoreComplex(double *solution, const double *work, const int *map, int size)
{
    for (int k = 1; k <= size; k++) {
        solution[2 * map[k]] = work[2 * k];
        solution[2 * map[k] + 1] = work[2 * k + 1];
    }
}

// Moves the complex values at positions [begin, end) of a packed column to the
// dense work vector by row, and back.
inline void spcComplexToDense(double *dense, const double *values, const int *rows, int begin, int end)
{
    for (int p = begin; p < end; p++) {
        dense[2 * rows[p]] = values[2 * p];
        dense[2 * rows[p] + 1] = values[2 * p + 1];
    }
}
inline void spcComplexFromDense(double *values, const double *dense, const int *rows, int begin, int end)
{
    for (int p = begin; p < end; p++) {
        values[2 * p] = dense[2 * rows[p]];
        values[2 * p + 1] = dense[2 * rows[p] + 1];
    }
}
