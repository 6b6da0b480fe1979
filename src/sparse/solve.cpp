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

// The arithmetic of the substitutions on real values, or on complex values
// held as (real, imaginary) pairs in the work vector, each operation written
// once so that both kinds share one loop structure.
struct RealValues {
    using Value = double;
    static Value at(const double *dense, int i) { return dense[i]; }
    static void set(double *dense, int i, Value t) { dense[i] = t; }
    static bool is_zero(Value t) { return t == 0.0; }
    static Value times(Value t, const SparseElement *e) { return t * e->Real; }
    // dense[i] -= t * e
    static void subtract_at(double *dense, int i, Value t, const SparseElement *e) { dense[i] -= t * e->Real; }
    // t - e * dense[i]
    static Value minus_element_times(Value t, const SparseElement *e, const double *dense, int i)
    {
        return t - e->Real * dense[i];
    }
    // t - dense[i] * e
    static Value minus_times_element(Value t, const double *dense, int i, const SparseElement *e)
    {
        return t - dense[i] * e->Real;
    }
    static void clear(SparseElement *e) { e->Real = 0.0; }
    static void load(double *dense, const double *rhs, const int *map, int size)
    {
        for (int i = 1; i <= size; i++)
            dense[i] = rhs[map[i]];
    }
    static void store(double *solution, const double *dense, const int *map, int size)
    {
        for (int i = 1; i <= size; i++)
            solution[map[i]] = dense[i];
    }
};

struct ComplexValues {
    struct Value {
        double re, im;
    };
    static Value at(const double *dense, int i) { return {dense[2 * i], dense[2 * i + 1]}; }
    static void set(double *dense, int i, Value t)
    {
        dense[2 * i] = t.re;
        dense[2 * i + 1] = t.im;
    }
    static bool is_zero(Value t) { return t.re == 0.0 && t.im == 0.0; }
    static Value times(Value t, const SparseElement *e)
    {
        Value product;
        spcCmplxMult(t.re, t.im, e->Real, e->Imag, &product.re, &product.im);
        return product;
    }
    static void subtract_at(double *dense, int i, Value t, const SparseElement *e)
    {
        spcCmplxMultSubtract(&dense[2 * i], &dense[2 * i + 1], t.re, t.im, e->Real, e->Imag);
    }
    static Value minus_element_times(Value t, const SparseElement *e, const double *dense, int i)
    {
        spcCmplxMultSubtract(&t.re, &t.im, e->Real, e->Imag, dense[2 * i], dense[2 * i + 1]);
        return t;
    }
    static Value minus_times_element(Value t, const double *dense, int i, const SparseElement *e)
    {
        spcCmplxMultSubtract(&t.re, &t.im, dense[2 * i], dense[2 * i + 1], e->Real, e->Imag);
        return t;
    }
    static void clear(SparseElement *e) { e->Real = e->Imag = 0.0; }
    static void load(double *dense, const double *rhs, const int *map, int size)
    {
        spcLoadComplex(dense, rhs, map, size);
    }
    static void store(double *solution, const double *dense, const int *map, int size)
    {
        spcStoreComplex(solution, dense, map, size);
    }
};

// Solves L U x = rhs; with `clear` every factor is zeroed once it has been
// used, so the matrix is ready for the next load.
template <typename Values> void solve(SparseMatrix *matrix, double *rhs, double *solution, bool clear)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    Values::load(dense, rhs, matrix->IntToExtRow, size);
    for (int i = 1; i <= size; i++) {
        auto t = Values::at(dense, i);
        SparseElement *pivot = diagonal[i];
        if (Values::is_zero(t)) {
            if (clear) {
                Values::clear(pivot);
                for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
                    Values::clear(e);
            }
            continue;
        }
        t = Values::times(t, pivot);
        Values::set(dense, i, t);
        if (clear)
            Values::clear(pivot);
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
            Values::subtract_at(dense, e->Row, t, e);
            if (clear)
                Values::clear(e);
        }
    }
    for (int i = size; i >= 1; i--) {
        auto t = Values::at(dense, i);
        for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext) {
            t = Values::minus_element_times(t, e, dense, e->Col);
            if (clear)
                Values::clear(e);
        }
        Values::set(dense, i, t);
    }
    Values::store(solution, dense, matrix->IntToExtCol, size);
}

// Solves (L U)^T x = rhs: U^T forward, then L^T backward.
template <typename Values> void solve_transposed(SparseMatrix *matrix, double *rhs, double *solution)
{
    int size = matrix->Size;
    double *dense = matrix->IntermediateVector;
    SparseElement **diagonal = matrix->DiagElems;
    Values::load(dense, rhs, matrix->IntToExtCol, size);
    for (int i = 1; i <= size; i++) {
        auto t = Values::at(dense, i);
        if (!Values::is_zero(t))
            for (SparseElement *e = diagonal[i]->RowNext; e; e = e->RowNext)
                Values::subtract_at(dense, e->Col, t, e);
    }
    for (int i = size; i >= 1; i--) {
        auto t = Values::at(dense, i);
        for (SparseElement *e = diagonal[i]->ColNext; e; e = e->ColNext)
            t = Values::minus_times_element(t, dense, e->Row, e);
        Values::set(dense, i, Values::times(t, diagonal[i]));
    }
    Values::store(solution, dense, matrix->IntToExtRow, size);
}

} // namespace

void spSolve(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return;
    if (!matrix->FactorsInElements)
        spcCompiledSolve(matrix, rhs, solution, 0);
    else if (matrix->IsComplex)
        solve<ComplexValues>(matrix, rhs, solution, false);
    else
        solve<RealValues>(matrix, rhs, solution, false);
}

int spSolveAndClearMatrix(SparseMatrix *matrix, double *rhs, double *solution)
{
    if (refuse_unfactored(matrix))
        return matrix->ErrorCode;
    if (!matrix->FactorsInElements) {
        spcCompiledSolve(matrix, rhs, solution, 0);
        spcZeroAllElements(matrix, matrix->IsComplex);
    } else if (matrix->IsComplex) {
        solve<ComplexValues>(matrix, rhs, solution, true);
    } else {
        solve<RealValues>(matrix, rhs, solution, true);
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
        solve_transposed<ComplexValues>(matrix, rhs, solution);
    else
        solve_transposed<RealValues>(matrix, rhs, solution);
}
