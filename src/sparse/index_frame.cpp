// Index frame: the structure of an ordered matrix as integer arrays, so that
// many complex value vectors of that one pattern (one per harmonic) can be
// factored and solved without following element links. Element numbers run
// column by column, each column top to bottom.
#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

void release(int **array)
{
    if (*array)
        MMfree(*array);
    *array = nullptr;
}

void free_element_arrays(SparseMatrix *matrix)
{
    release(&matrix->FrameRow);
    release(&matrix->FrameCol);
    release(&matrix->FrameRowNext);
    release(&matrix->FrameColNext);
    matrix->FrameCapacity = 0;
}

int *allocate_ints(int count) { return static_cast<int *>(qcl_malloc((count ? count : 1) * sizeof(int))); }

// Records where the frame met a zero pivot; the matrix's own error code stays.
int frame_zero_pivot(SparseMatrix *matrix, int step)
{
    matrix->SingularAtRow = matrix->IntToExtRow[step];
    matrix->SingularAtCol = matrix->IntToExtCol[step];
    return spSINGULAR;
}

} // namespace

int spiCreateIntFrame(SparseMatrix *matrix)
{
    int size = matrix->Size;
    int count = 0;
    for (int col = 1; col <= size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            e->FrameNumber = count++;
    // The diagonal table follows the matrix size, which may have changed.
    release(&matrix->FrameDiag);
    matrix->FrameDiag = allocate_ints(size + 1);
    if (matrix->FrameCapacity < count) {
        free_element_arrays(matrix);
        matrix->FrameRow = allocate_ints(count);
        matrix->FrameCol = allocate_ints(count);
        matrix->FrameRowNext = allocate_ints(count);
        matrix->FrameColNext = allocate_ints(count);
        matrix->FrameCapacity = count;
    }
    if (!matrix->FrameDiag || !matrix->FrameRow || !matrix->FrameCol || !matrix->FrameRowNext ||
        !matrix->FrameColNext) {
        free_element_arrays(matrix);
        release(&matrix->FrameDiag);
        matrix->FrameValid = 0;
        return spNO_MEMORY;
    }
    for (int col = 1; col <= size; col++) {
        if (!matrix->DiagElems[col]) {
            matrix->FrameValid = 0;
            return spPANIC;
        }
        matrix->FrameDiag[col] = matrix->DiagElems[col]->FrameNumber;
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            int number = e->FrameNumber;
            matrix->FrameRow[number] = e->Row;
            matrix->FrameCol[number] = col;
            matrix->FrameRowNext[number] = e->RowNext ? e->RowNext->FrameNumber : -1;
            matrix->FrameColNext[number] = e->ColNext ? number + 1 : -1;
        }
    }
    matrix->FrameElementCount = count;
    matrix->FrameValid = 1;
    return spOKAY;
}

int spiGetFrameMatVecLen(SparseMatrix *matrix) { return matrix->FrameElementCount; }

void spiDestroyIntFrame(SparseMatrix *matrix)
{
    free_element_arrays(matrix);
    release(&matrix->FrameDiag);
    matrix->FrameValid = 0;
    matrix->FrameElementCount = 0;
}

int spiFactorComplexMatrix(SparseMatrix *matrix, double *v)
{
    if (!matrix->FrameValid || !matrix->IntermediateVector)
        return spPANIC;
    if (!matrix->IsPartitioned)
        spPartition(matrix, 0);
    int size = matrix->Size;
    const int *row = matrix->FrameRow, *col_next = matrix->FrameColNext, *diag = matrix->FrameDiag;
    double *dense = matrix->IntermediateVector;
    // Every column is updated with direct addressing: the indirect form makes
    // the same operations in the same order, so the numbers do not depend on
    // the partition.
    int start = 0;
    for (int k = 1; k <= size; k++) {
        int d = diag[k];
        int end = d;
        while (col_next[end] != -1)
            end = col_next[end];
        end++;
        double re, im;
        if (k == 1) {
            re = v[2 * d];
            im = v[2 * d + 1];
        } else {
            spcComplexToDense(dense, v, row, start, end);
            for (int p = start; p < d; p++) {
                int r = row[p], dr = diag[r];
                double mr, mi;
                spcCmplxMult(dense[2 * r], dense[2 * r + 1], v[2 * dr], v[2 * dr + 1], &mr, &mi);
                v[2 * p] = mr;
                v[2 * p + 1] = mi;
                for (int f = col_next[dr]; f != -1; f = col_next[f])
                    spcCmplxMultSubtract(&dense[2 * row[f]], &dense[2 * row[f] + 1], mr, mi,
                                         v[2 * f], v[2 * f + 1]);
            }
            spcComplexFromDense(v, dense, row, d + 1, end);
            re = dense[2 * k];
            im = dense[2 * k + 1];
        }
        if (spcPivotIsZero(spcAbs(re) + spcAbs(im)))
            return frame_zero_pivot(matrix, k);
        spcComplexReciprocal(re, im, &v[2 * d], &v[2 * d + 1]);
        start = end;
    }
    return spOKAY;
}

void spiSolveComplexMatrix(SparseMatrix *matrix, double *v, double *rhs, double *solution)
{
    int size = matrix->Size;
    const int *col = matrix->FrameCol, *row = matrix->FrameRow;
    const int *row_next = matrix->FrameRowNext, *col_next = matrix->FrameColNext;
    const int *diag = matrix->FrameDiag;
    double *w = matrix->IntermediateVector;
    spcLoadComplex(w, rhs, matrix->IntToExtRow, size);
    for (int k = 1; k <= size; k++) {
        double tr = w[2 * k], ti = w[2 * k + 1];
        if (tr == 0.0 && ti == 0.0)
            continue;
        int d = diag[k];
        spcCmplxMult(tr, ti, v[2 * d], v[2 * d + 1], &tr, &ti);
        w[2 * k] = tr;
        w[2 * k + 1] = ti;
        for (int f = col_next[d]; f != -1; f = col_next[f])
            spcCmplxMultSubtract(&w[2 * row[f]], &w[2 * row[f] + 1], tr, ti, v[2 * f], v[2 * f + 1]);
    }
    for (int k = size; k >= 1; k--) {
        double tr = w[2 * k], ti = w[2 * k + 1];
        for (int f = row_next[diag[k]]; f != -1; f = row_next[f])
            spcCmplxMultSubtract(&tr, &ti, v[2 * f], v[2 * f + 1], w[2 * col[f]], w[2 * col[f] + 1]);
        w[2 * k] = tr;
        w[2 * k + 1] = ti;
    }
    spcStoreComplex(solution, w, matrix->IntToExtCol, size);
}

void spiSolveComplexTransposedMatrix(SparseMatrix *matrix, double *v, double *rhs,
                                     double *solution)
{
    int size = matrix->Size;
    const int *col = matrix->FrameCol, *row = matrix->FrameRow;
    const int *row_next = matrix->FrameRowNext, *col_next = matrix->FrameColNext;
    const int *diag = matrix->FrameDiag;
    double *w = matrix->IntermediateVector;
    spcLoadComplex(w, rhs, matrix->IntToExtCol, size);
    for (int k = 1; k <= size; k++) {
        double tr = w[2 * k], ti = w[2 * k + 1];
        if (tr == 0.0 && ti == 0.0)
            continue;
        for (int f = row_next[diag[k]]; f != -1; f = row_next[f])
            spcCmplxMultSubtract(&w[2 * col[f]], &w[2 * col[f] + 1], tr, ti, v[2 * f], v[2 * f + 1]);
    }
    for (int k = size; k >= 1; k--) {
        double tr = w[2 * k], ti = w[2 * k + 1];
        for (int f = col_next[diag[k]]; f != -1; f = col_next[f])
            spcCmplxMultSubtract(&tr, &ti, w[2 * row[f]], w[2 * row[f] + 1], v[2 * f], v[2 * f + 1]);
        int d = diag[k];
        spcCmplxMult(tr, ti, v[2 * d], v[2 * d + 1], &w[2 * k], &w[2 * k + 1]);
    }
    spcStoreComplex(solution, w, matrix->IntToExtRow, size);
}
