// Forward and back substitution with the factors held in the element lists.
// The work happens in the intermediate vector in internal order, so the
// right-hand side and the solution may be one array.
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

void solve_real(SparseMatrix *matrix, double *rhs, double *solution, bool clear)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    for (int i = 1; i <= size; i++)
        dense[i] = rhs[matrix->IntToExtRow[i]];
    for (int i = 1; i <= size; i++) {
        double t = dense[i];
        SparseElement *pivot = diagonal[i];
        if (t == 0.0) {
            if (clear) {
                pivot->Real = 0.0;
                for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
                    e->Real = 0.0;
            }
            continue;
        }
        t *= pivot->Real;
        dense[i] = t;
        if (clear)
            pivot->Real = 0.0;
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
            dense[e->Row] -= t * e->Real;
            if (clear)
                e->Real = 0.0;
        }
    }
    for (int i = size; i >= 1; i--) {
        double t = dense[i];
        for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext) {
            t -= e->Real * dense[e->Col];
            if (clear)
                e->Real = 0.0;
        }
        dense[i] = t;
    }
    for (int i = 1; i <= size; i++)
        solution[matrix->IntToExtCol[i]] = dense[i];
}

void solve_complex(SparseMatrix *matrix, double *rhs, double *solution, bool clear)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    spcLoadComplex(dense, rhs, matrix->IntToExtRow, size);
    for (int i = 1; i <= size; i++) {
        double tr = dense[2 * i], ti = dense[2 * i + 1];
        SparseElement *pivot = diagonal[i];
        if (tr == 0.0 && ti == 0.0) {
            if (clear) {
                pivot->Real = pivot->Imag = 0.0;
                for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
                    e->Real = e->Imag = 0.0;
            }
            continue;
        }
        spcCmplxMult(tr, ti, pivot->Real, pivot->Imag, &tr, &ti);
        dense[2 * i] = tr;
        dense[2 * i + 1] = ti;
        if (clear)
            pivot->Real = pivot->Imag = 0.0;
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
            spcCmplxMultSubtract(&dense[2 * e->Row], &dense[2 * e->Row + 1], tr, ti, e->Real,
                                 e->Imag);
            if (clear)
                e->Real = e->Imag = 0.0;
        }
    }
    for (int i = size; i >= 1; i--) {
        double tr = dense[2 * i], ti = dense[2 * i + 1];
        for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext) {
            spcCmplxMultSubtract(&tr, &ti, e->Real, e->Imag, dense[2 * e->Col],
                                 dense[2 * e->Col + 1]);
            if (clear)
                e->Real = e->Imag = 0.0;
        }
        dense[2 * i] = tr;
        dense[2 * i + 1] = ti;
    }
    spcStoreComplex(solution, dense, matrix->IntToExtCol, size);
}

void solve_real_transposed(SparseMatrix *matrix, double *rhs, double *solution)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    for (int i = 1; i <= size; i++)
        dense[i] = rhs[matrix->IntToExtCol[i]];
    for (int i = 1; i <= size; i++) {
        double t = dense[i];
        if (t != 0.0)
            for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext)
                dense[e->Col] -= t * e->Real;
    }
    for (int i = size; i >= 1; i--) {
        double t = dense[i];
        for (SparseElement *e = diagonal[i]->ColNext; e; e = e->ColNext)
            t -= dense[e->Row] * e->Real;
        dense[i] = t * diagonal[i]->Real;
    }
    for (int i = 1; i <= size; i++)
        solution[matrix->IntToExtRow[i]] = dense[i];
}

void solve_complex_transposed(SparseMatrix *matrix, double *rhs, double *solution)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    spcLoadComplex(dense, rhs, matrix->IntToExtCol, size);
    for (int i = 1; i <= size; i++) {
        double tr = dense[2 * i], ti = dense[2 * i + 1];
        if (tr != 0.0 || ti != 0.0)
            for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext)
                spcCmplxMultSubtract(&dense[2 * e->Col], &dense[2 * e->Col + 1], tr, ti, e->Real,
                                     e->Imag);
    }
    for (int i = size; i >= 1; i--) {
        double tr = dense[2 * i], ti = dense[2 * i + 1];
        for (SparseElement *e = diagonal[i]->ColNext; e; e = e->ColNext)
            spcCmplxMultSubtract(&tr, &ti, dense[2 * e->Row], dense[2 * e->Row + 1], e->Real,
                                 e->Imag);
        spcCmplxMult(tr, ti, diagonal[i]->Real, diagonal[i]->Imag, &dense[2 * i], &dense[2 * i + 1]);
    }
    spcStoreComplex(solution, dense, matrix->IntToExtRow, size);
}

} // namespace

void spSolve(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return;
    if (!matrix->FactorsInElements)
        spcCompiledSolve(matrix, rhs, solution, 0);
    else if (matrix->IsComplex)
        solve_complex(matrix, rhs, solution, false);
    else
        solve_real(matrix, rhs, solution, false);
}

int spSolveAndClearMatrix(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return matrix->ErrorCode;
    if (!matrix->FactorsInElements) {
        spcCompiledSolve(matrix, rhs, solution, 0);
        spcZeroAllElements(matrix, matrix->IsComplex);
    } else if (matrix->IsComplex) {
        solve_complex(matrix, rhs, solution, true);
    } else {
        solve_real(matrix, rhs, solution, true);
    }
    matrix->TrashCanElement.Real = 0.0;
    if (matrix->IsComplex)
        matrix->TrashCanElement.Imag = 0.0;
    spcMarkCleared(matrix);
    return spOKAY;
}

void spSolveTransposed(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return;
    if (!matrix->FactorsInElements)
        spcCompiledSolve(matrix, rhs, solution, 1);
    else if (matrix->IsComplex)
        solve_complex_transposed(matrix, rhs, solution);
    else
        solve_real_transposed(matrix, rhs, solution);
}
