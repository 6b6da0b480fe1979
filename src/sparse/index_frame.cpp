// Index frame: the structure of an ordered matrix as integer arrays, so that
// many complex value vectors of that one pattern (one per harmonic) can be
// factored and solved without following element links. Element numbers run
// column by column, each column top to bottom.
#include <algorithm>
#include <initializer_list>
#include <utility>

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
    spcLeaveSlots(matrix);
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

SparseMatrix *spiFrameOnly(SparseMatrix *matrix)
{
    if (!matrix || !matrix->FrameValid || !matrix->IntermediateVector)
        return nullptr;
    int status = spOKAY;
    SparseMatrix *holder = spCreate(matrix->ExtSize, matrix->IsComplex, &status);
    if (!holder || status != spOKAY || holder->Size != matrix->Size) {
        if (holder)
            spDestroy(holder);
        return nullptr;
    }
    // The frame moves (the holder's empty one goes to `matrix` in exchange);
    // the translation is copied and the work vector made anew, so that
    // `matrix` keeps a consistent structure.
    size_t rows = static_cast<size_t>(matrix->Size) + 1;
    holder->IntermediateVector = static_cast<double *>(qcl_malloc(2 * rows * sizeof(double)));
    if (!holder->IntermediateVector) {
        spDestroy(holder);
        return nullptr;
    }
    std::copy(matrix->IntToExtRow, matrix->IntToExtRow + rows, holder->IntToExtRow);
    std::copy(matrix->IntToExtCol, matrix->IntToExtCol + rows, holder->IntToExtCol);
    for (int *SparseMatrix::*field : {&SparseMatrix::FrameRow, &SparseMatrix::FrameCol, &SparseMatrix::FrameRowNext,
                                      &SparseMatrix::FrameColNext, &SparseMatrix::FrameDiag})
        std::swap(holder->*field, matrix->*field);
    for (int SparseMatrix::*field : {&SparseMatrix::FrameCapacity, &SparseMatrix::FrameElementCount,
                                     &SparseMatrix::FrameValid})
        std::swap(holder->*field, matrix->*field);
    // The frame's factorisation reads no partition (the same operations in
    // either form), so the holder counts as partitioned.
    holder->IsPartitioned = 1;
    return holder;
}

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
    using Array = SpcComplexArray;
    int start = 0;
    for (int k = 1; k <= size; k++) {
        int d = diag[k];
        int end = d;
        while (col_next[end] != -1)
            end = col_next[end];
        end++;
        Array::Value pivot;
        if (k == 1) {
            pivot = Array::at(v, d);
        } else {
            for (int p = start; p < end; p++)
                Array::set(dense, row[p], Array::at(v, p));
            for (int p = start; p < d; p++) {
                int r = row[p], dr = diag[r];
                Array::Value multiplier = Array::times(Array::at(dense, r), Array::at(v, dr));
                Array::set(v, p, multiplier);
                for (int f = col_next[dr]; f != -1; f = col_next[f])
                    Array::subtract_at(dense, row[f], multiplier, Array::at(v, f));
            }
            for (int p = d + 1; p < end; p++)
                Array::set(v, p, Array::at(dense, row[p]));
            pivot = Array::at(dense, k);
        }
        if (Array::pivot_is_zero(pivot))
            return frame_zero_pivot(matrix, k);
        Array::set(v, d, Array::reciprocal(pivot));
        start = end;
    }
    return spOKAY;
}

// Forward and back substitution with the frame's factors in v; transposed,
// U^T forward and L^T backward. load(w) fills the work vector (complex,
// internal order, from 1), store(w) takes the solution from it.
template <typename Load, typename Store>
static void frame_solve_with(SparseMatrix *matrix, const double *v, bool transposed, Load load, Store store)
{
    using Array = SpcComplexArray;
    int size = matrix->Size;
    const int *col = matrix->FrameCol, *row = matrix->FrameRow;
    const int *row_next = matrix->FrameRowNext, *col_next = matrix->FrameColNext;
    const int *diag = matrix->FrameDiag;
    double *w = matrix->IntermediateVector;
    load(w);
    if (!transposed) {
        for (int k = 1; k <= size; k++) {
            Array::Value t = Array::at(w, k);
            if (Array::is_zero(t))
                continue;
            int d = diag[k];
            t = Array::times(t, Array::at(v, d));
            Array::set(w, k, t);
            for (int f = col_next[d]; f != -1; f = col_next[f])
                Array::subtract_at(w, row[f], t, Array::at(v, f));
        }
        for (int k = size; k >= 1; k--) {
            Array::Value t = Array::at(w, k);
            for (int f = row_next[diag[k]]; f != -1; f = row_next[f])
                t = Array::minus(t, Array::at(v, f), Array::at(w, col[f]));
            Array::set(w, k, t);
        }
    } else {
        for (int k = 1; k <= size; k++) {
            Array::Value t = Array::at(w, k);
            if (!Array::is_zero(t))
                for (int f = row_next[diag[k]]; f != -1; f = row_next[f])
                    Array::subtract_at(w, col[f], t, Array::at(v, f));
        }
        for (int k = size; k >= 1; k--) {
            Array::Value t = Array::at(w, k);
            for (int f = col_next[diag[k]]; f != -1; f = col_next[f])
                t = Array::minus(t, Array::at(w, row[f]), Array::at(v, f));
            Array::set(w, k, Array::times(t, Array::at(v, diag[k])));
        }
    }
    store(static_cast<const double *>(w));
}

static void frame_solve(SparseMatrix *matrix, const double *v, double *rhs, double *solution, bool transposed)
{
    using Array = SpcComplexArray;
    int size = matrix->Size;
    frame_solve_with(
        matrix, v, transposed,
        [&](double *w) { Array::load(w, rhs, transposed ? matrix->IntToExtCol : matrix->IntToExtRow, size); },
        [&](const double *w) {
            Array::store(solution, w, transposed ? matrix->IntToExtRow : matrix->IntToExtCol, size);
        });
}

void spiSolveComplexMatrix(SparseMatrix *matrix, double *v, double *rhs, double *solution)
{
    frame_solve(matrix, v, rhs, solution, false);
}

void spiSolveComplexFlatHarmonic(SparseMatrix *matrix, double *v, const double *in, double *out, int k, int freqs)
{
    int size = matrix->Size;
    size_t stride = 2 * (size_t)freqs - 1;
    // Harmonic k's place in an unknown's segment: DC has its real part alone.
    size_t re = k == 0 ? 0 : 2 * (size_t)k - 1;
    const int *rows = matrix->IntToExtRow, *cols = matrix->IntToExtCol;
    frame_solve_with(
        matrix, v, false,
        [&](double *w) {
            for (int i = 1; i <= size; i++) {
                const double *segment = in + (size_t)(rows[i] - 1) * stride;
                w[2 * i] = segment[re];
                w[2 * i + 1] = k == 0 ? 0.0 : segment[re + 1];
            }
        },
        [&](const double *w) {
            for (int i = 1; i <= size; i++) {
                double *segment = out + (size_t)(cols[i] - 1) * stride;
                segment[re] = w[2 * i];
                if (k != 0)
                    segment[re + 1] = w[2 * i + 1];
            }
        });
}

void spiSolveComplexTransposedMatrix(SparseMatrix *matrix, double *v, double *rhs,
                                     double *solution)
{
    frame_solve(matrix, v, rhs, solution, true);
}
