// Solves with the block LU of a harmonic-balance matrix, plain and
// transposed, on arrays of per-node spectra. Both follow the Crout form the
// factorisation leaves: the pivots hold L U within their band (unscaled
// diagonal blocks in L), the elements right of a pivot L^-1 times their block
// and those below it their block times U^-1.
#include <algorithm>
#include <cstring>

#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/packed_factors.h"
#include "sparse/sparse_internal.h"

using Spectrum = SpectralVector *;

namespace {

double *At(Spectrum v, int k) { return &v[k].Re; }

} // namespace

// Internal tables of right-hand-side and solution pointers, kept in the
// matrix's intermediate vector; the right-hand side moves into the solution
// vectors, and an absent one is a zeroed solution vector with no pointer.
void ConvertToInternalOrder(SparseMatrix *matrix, Spectrum *rhs, Spectrum *solution, Spectrum **rhsTable,
                            Spectrum **solutionTable, bool transposed, int n)
{
    auto *tables = reinterpret_cast<Spectrum *>(matrix->IntermediateVector);
    Spectrum *internalRhs = tables;
    Spectrum *internalSolution = tables + matrix->Size + 1;
    const int *rhsMap = transposed ? matrix->IntToExtCol : matrix->IntToExtRow;
    const int *solutionMap = transposed ? matrix->IntToExtRow : matrix->IntToExtCol;
    for (int i = 1; i <= matrix->Size; ++i) {
        internalRhs[i] = rhs[rhsMap[i]];
        internalSolution[i] = solution[solutionMap[i]];
    }
    if (rhs != solution)
        for (int i = 1; i <= matrix->Size; ++i) {
            if (internalRhs[i]) {
                std::memmove(internalSolution[i], internalRhs[i], sizeof(SpectralVector) * (size_t)n);
                internalRhs[i] = internalSolution[i];
            } else {
                std::memset(static_cast<void *>(internalSolution[i]), 0, sizeof(SpectralVector) * (size_t)n);
            }
        }
    *rhsTable = internalRhs;
    *solutionTable = internalSolution;
}

namespace {

// An element's blocks read where they are.
auto InPlace(SparseElement *e)
{
    return [e](int r, int c) -> const double * { return spbBlockAt(e, r, c); };
}

// target_k -= sum over t in the band b of E(k, t) x_t (or E(t, k)^T x_t), the
// blocks of E read through `block`.
template <typename Blocks> void SubtractBandOf(Spectrum target, int b, Blocks block, Spectrum x, int n, bool transposed)
{
    spbVisitBand(n, b, [&](int k, int t) {
        if (transposed)
            spbVecSubtractTransposed(At(target, k), block(t, k), At(x, t));
        else
            spbVecSubtract(At(target, k), block(k, t), At(x, t));
    });
}

void SubtractBand(Spectrum target, SparseElement *e, Spectrum x, int n, bool transposed)
{
    SubtractBandOf(target, e->Bandwidth, InPlace(e), x, n, transposed);
}

// The backward sweep, the blocks of each element of pivot row i read through
// reader(i, element).
template <typename Reader> void BackwardSweep(SparseMatrix *matrix, Spectrum *x, int n, Reader reader)
{
    for (int i = matrix->Size; i >= 1; --i) {
        Spectrum v = x[i];
        SparseElement *pivot = matrix->DiagElems[i];
        for (SparseElement *e = pivot->RowNext; e; e = e->RowNext)
            if (e->Bandwidth != 0)
                SubtractBandOf(v, e->Bandwidth, reader(i, e), x[e->Col], n, false);
        int w = pivot->Bandwidth;
        if (w >= 2) {
            auto block = reader(i, pivot);
            spbVisitUpperBand(n, w, [&](int j, int t) { spbVecSubtract(At(v, j), block(j, t), At(v, t)); });
        }
    }
}

} // namespace

void spbForwardPivot(SparseElement *pivot, Spectrum v, int n, double *inverse)
{
    int w = pivot->Bandwidth;
    for (int k = 0; k < n; ++k) {
        for (int t = std::max(k - w + 1, 0); t <= k - 1; ++t)
            spbVecSubtract(At(v, k), spbBlockAt(pivot, k, t), At(v, t));
        spbInvert(spbBlockAt(pivot, k, k), inverse);
        spbVecApply(inverse, At(v, k));
    }
}

void spbSubtractBelowPivot(SparseElement *e, Spectrum target, Spectrum v, int n)
{
    SubtractBand(target, e, v, n, false);
}

void spbForwardSweep(SparseMatrix *matrix, Spectrum *c, Spectrum *x, int n)
{
    double inverse[4] = {};
    for (int i = 1; i <= matrix->Size; ++i) {
        Spectrum v = c[i];
        if (!v)
            continue;
        SparseElement *pivot = matrix->DiagElems[i];
        spbForwardPivot(pivot, v, n, inverse);
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
            if (e->Bandwidth == 0)
                continue;
            c[e->Row] = x[e->Row];
            spbSubtractBelowPivot(e, c[e->Row], v, n);
        }
    }
}

void spbBackwardSweep(SparseMatrix *matrix, Spectrum *x, int n)
{
    BackwardSweep(matrix, x, n, [](int, SparseElement *e) { return InPlace(e); });
}

void spbSolve(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution)
{
    int n = spbFrequencyCount();
    Spectrum *c, *x;
    ConvertToInternalOrder(matrix, rhs, solution, &c, &x, false, n);
    spbForwardSweep(matrix, c, x, n);
    spbBackwardSweep(matrix, x, n);
}

void spbSolveForwarded(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution)
{
    int n = spbFrequencyCount();
    Spectrum *c, *x;
    ConvertToInternalOrder(matrix, rhs, solution, &c, &x, false, n);
    BackwardSweep(matrix, x, n, [matrix](int i, SparseElement *e) { return spbForwardedReader(matrix, i, e); });
}

void spbSolveTransposed(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution)
{
    int n = spbFrequencyCount();
    Spectrum *s, *x;
    ConvertToInternalOrder(matrix, rhs, solution, &s, &x, true, n);
    double inverse[4] = {};
    for (int i = 1; i <= matrix->Size; ++i) {
        Spectrum v = s[i];
        if (!v)
            continue;
        SparseElement *pivot = matrix->DiagElems[i];
        int w = pivot->Bandwidth;
        for (int k = 1; k < n; ++k)
            for (int t = std::max(k - w + 1, 0); t <= k - 1; ++t)
                spbVecSubtractTransposed(At(v, k), spbBlockAt(pivot, t, k), At(v, t));
        for (SparseElement *e = pivot->RowNext; e; e = e->RowNext) {
            if (e->Bandwidth == 0)
                continue;
            s[e->Col] = x[e->Col];
            SubtractBand(s[e->Col], e, v, n, true);
        }
    }
    for (int i = matrix->Size; i >= 1; --i) {
        Spectrum v = x[i];
        SparseElement *pivot = matrix->DiagElems[i];
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
            if (e->Bandwidth != 0)
                SubtractBand(v, e, x[e->Row], n, true);
        int w = pivot->Bandwidth;
        for (int g = n - 1; g >= 0; --g) {
            for (int t = g + 1; t < std::min(g + w, n); ++t)
                spbVecSubtractTransposed(At(v, g), spbBlockAt(pivot, t, g), At(v, t));
            const double *d = spbBlockAt(pivot, g, g);
            double transposedBlock[4] = {d[0], d[2], d[1], d[3]};
            spbInvert(transposedBlock, inverse);
            spbVecApply(inverse, At(v, g));
        }
    }
}
