// Forward and back substitution with the factors held in the element lists.
// The work happens in the intermediate vector in internal order, so the
// right-hand side and the solution may be one array.
#include <algorithm>

#include "sparse/sparse_internal.h"

namespace {

// A solve needs factors; without them it leaves the solution alone and says
// so in the error code (unless an earlier failure is already recorded there).
bool refuse_unfactored(SparseMatrix *matrix)
{
    if (matrix->IsFactored && matrix->IntermediateVector)
        return false;
    if (matrix->ErrorCode < 4)
        matrix->ErrorCode = spPANIC;
    return true;
}

// Zeroes a factor once the substitution has used it.
template <typename Array> void clear_element(SparseElement *e) { Array::put(e, typename Array::Value{}); }

// Solves L U x = rhs; with `clear` every factor is zeroed once it has been
// used, so the matrix is ready for the next load.
template <typename Array> void solve(SparseMatrix *matrix, double *rhs, double *solution, bool clear)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    bool fetch = matrix->ElementCount >= SP_FETCH_AHEAD_ELEMENTS;
    Array::load(dense, rhs, matrix->IntToExtRow, size);
    for (int i = 1; i <= size; i++) {
        if (fetch && (i - 1) % SP_WALK_LANES == 0)
            spcFetchLines(diagonal, i, 1, std::min(SP_WALK_LANES, size - i + 1), &SparseElement::ColNext);
        auto t = Array::at(dense, i);
        SparseElement *pivot = diagonal[i];
        if (Array::is_zero(t)) {
            if (clear) {
                clear_element<Array>(pivot);
                for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
                    clear_element<Array>(e);
            }
            continue;
        }
        t = Array::times(t, Array::of(pivot));
        Array::set(dense, i, t);
        if (clear)
            clear_element<Array>(pivot);
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
            Array::subtract_at(dense, e->Row, t, Array::of(e));
            if (clear)
                clear_element<Array>(e);
        }
    }
    for (int i = size; i >= 1; i--) {
        if (fetch && (size - i) % SP_WALK_LANES == 0)
            spcFetchLines(diagonal, i, -1, std::min(SP_WALK_LANES, i), &SparseElement::RowNext);
        auto t = Array::at(dense, i);
        for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext) {
            t = Array::minus(t, Array::of(e), Array::at(dense, e->Col));
            if (clear)
                clear_element<Array>(e);
        }
        Array::set(dense, i, t);
    }
    Array::store(solution, dense, matrix->IntToExtCol, size);
}

// Solves (L U)^T x = rhs: U^T forward, then L^T backward.
template <typename Array> void solve_transposed(SparseMatrix *matrix, double *rhs, double *solution)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    Array::load(dense, rhs, matrix->IntToExtCol, size);
    for (int i = 1; i <= size; i++) {
        auto t = Array::at(dense, i);
        if (!Array::is_zero(t))
            for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext)
                Array::subtract_at(dense, e->Col, t, Array::of(e));
    }
    for (int i = size; i >= 1; i--) {
        auto t = Array::at(dense, i);
        for (SparseElement *e = diagonal[i]->ColNext; e; e = e->ColNext)
            t = Array::minus(t, Array::at(dense, e->Row), Array::of(e));
        Array::set(dense, i, Array::times(t, Array::of(diagonal[i])));
    }
    Array::store(solution, dense, matrix->IntToExtRow, size);
}

} // namespace

void spSolve(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return;
    if (!matrix->FactorsInElements)
        spcCompiledSolve(matrix, rhs, solution, 0);
    else if (matrix->IsComplex)
        solve<SpcComplexArray>(matrix, rhs, solution, false);
    else
        solve<SpcRealArray>(matrix, rhs, solution, false);
}

int spSolveAndClearMatrix(SparseMatrix *matrix, double *rhs, double *solution)
{
    // Slots without a load stay on: the clear below arms them for the next.
    if (matrix->LoadInSlots)
        spcEndSlots(matrix);
    if (refuse_unfactored(matrix))
        return matrix->ErrorCode;
    if (!matrix->FactorsInElements) {
        spcCompiledSolve(matrix, rhs, solution, 0);
        spcZeroAllElements(matrix, matrix->IsComplex, true);
    } else if (matrix->IsComplex) {
        solve<SpcComplexArray>(matrix, rhs, solution, true);
    } else {
        solve<SpcRealArray>(matrix, rhs, solution, true);
    }
    matrix->TrashCanElement.Real = 0.0;
    if (matrix->IsComplex)
        matrix->TrashCanElement.Imag = 0.0;
    spcMarkCleared(matrix);
    spcClearSlots(matrix);
    return spOKAY;
}

void spSolveTransposed(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return;
    if (!matrix->FactorsInElements)
        spcCompiledSolve(matrix, rhs, solution, 1);
    else if (matrix->IsComplex)
        solve_transposed<SpcComplexArray>(matrix, rhs, solution);
    else
        solve_transposed<SpcRealArray>(matrix, rhs, solution);
}
