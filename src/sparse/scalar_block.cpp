// Scalar unknowns bordering a harmonic-balance block matrix (the oscillation
// frequency of an autonomous circuit). Each adds a column (its coupling into
// every harmonic of every equation), a row and a corner entry. The bordered
// system is factored by block elimination: the block LU of the matrix, then a
// small dense Schur complement for the scalar unknowns. A border vector's real
// and imaginary parts are independent real coefficients: the border acts by
// the real inner product sum Re u Re v + Im u Im v.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sparse/block_math.h"
#include "sparse/scalar_block.h"
#include "sparse/sparse_internal.h"

// One scalar unknown with its border. The two pointer arrays run to the matrix size and are
// indexed by external number; a null entry means no coupling there and counts as a zero vector.
// The vectors belong to the matrix's pool, the arrays and the struct to the heap, so they are
// released in different ways. Elimination overwrites the borders in place and may fill entries
// that were null.
struct ScalarBlock {
    SpectralVector **BorderColumn; // by external row
    SpectralVector **BorderRow;    // by external column
    double Corner;
    double ScalarRhs;
    // Positions in the matrix's two lists, counted from 1, so the block sits at index RowListIndex
    // - 1. The row position selects the scalar equation and the column position the scalar
    // unknown.
    int RowListIndex;
    int ColListIndex;
};

namespace {

int LargeSignalCount() { return gCircuit->NumLargeSignalFreqs; }

void Zero(SpectralVector *v, int n) { std::memset(static_cast<void *>(v), 0, sizeof(SpectralVector) * (size_t)n); }

// The vector at `slot`, taken from the pool (and zeroed) when absent.
int Present(SparseMatrix *matrix, SpectralVector **slot, int n)
{
    if (*slot)
        return 0;
    int status = GetSpectralVector(slot, matrix->ArrayManager);
    // Pool statuses up to 3 count as success, here and in LoadBorder; only larger ones are passed
    // on.
    if (status > 3)
        return status;
    Zero(*slot, n);
    return 0;
}

// Not a complex product: for u = 1 + 2j and v = 3 + 4j it gives 1*3 + 2*4 = 11, where u v would be
// -5 + 10j.
double Inner(const SpectralVector *u, const SpectralVector *v, int n)
{
    double sum = 0.0;
    for (int f = 0; f < n; ++f)
        sum += u[f].Re * v[f].Re + u[f].Im * v[f].Im;
    return sum;
}

// Stores or accumulates one spectrum in a border entry, taking the vector from the pool on first
// use. The spectrum must hold a value for each large-signal frequency.
int LoadBorder(SparseMatrix *matrix, SpectralVector **slot, const SpectralVector *spectrum, int add)
{
    int n = LargeSignalCount();
    if (!*slot) {
        int status = GetSpectralVector(slot, matrix->ArrayManager);
        if (status > 3)
            return status;
        // A new vector needs zeroing only when it is added to; otherwise the loop below overwrites
        // every entry.
        if (add)
            Zero(*slot, n);
    }
    for (int f = 0; f < n; ++f) {
        if (add) {
            (*slot)[f].Re += spectrum[f].Re;
            (*slot)[f].Im += spectrum[f].Im;
        } else {
            (*slot)[f] = spectrum[f];
        }
    }
    return 0;
}

void FreeBorderMatrix(SparseMatrix *matrix)
{
    if (matrix->BorderMatrix) {
        for (int i = 0; i < matrix->BorderMatrixSize; ++i)
            std::free(matrix->BorderMatrix[i]);
        std::free(matrix->BorderMatrix);
    }
    matrix->BorderMatrix = nullptr;
    matrix->BorderMatrixSize = 0;
}

// Makes the ns x ns Schur matrix, keeping one that already has the right size. Its old contents
// stay, which is harmless because spscbOrderAndFactor assigns every entry before reading it.
bool EnsureBorderMatrix(SparseMatrix *matrix, int ns)
{
    if (matrix->BorderMatrix && matrix->BorderMatrixSize != ns)
        FreeBorderMatrix(matrix);
    if (matrix->BorderMatrix)
        return true;
    matrix->BorderMatrix = static_cast<double **>(std::calloc(ns, sizeof(double *)));
    if (!matrix->BorderMatrix)
        return false;
    // The size is set before the rows are allocated so that FreeBorderMatrix can undo a partial
    // allocation: the rows not reached are still null from calloc, and free accepts null.
    matrix->BorderMatrixSize = ns;
    for (int i = 0; i < ns; ++i)
        if (!(matrix->BorderMatrix[i] = static_cast<double *>(std::calloc(ns, sizeof(double))))) {
            FreeBorderMatrix(matrix);
            return false;
        }
    return true;
}

// L^-1 applied to a bordered column, in place, as the forward sweep does.
int EliminateColumn(SparseMatrix *matrix, ScalarBlock *block, int n)
{
    double inverse[4] = {};
    for (int j = 1; j <= matrix->Size; ++j) {
        // An absent vector is zero and would change nothing further down, so the step is skipped.
        SpectralVector *o = block->BorderColumn[matrix->IntToExtRow[j]];
        if (!o)
            continue;
        SparseElement *pivot = matrix->DiagElems[j];
        int w = pivot->Bandwidth;
        // Solves with the pivot's lower band, diagonal included. k must rise, because row k uses
        // the finished o[t] of the rows before it. With w = 2 and k = 3 only t = 2 is subtracted;
        // with w = 1 only the diagonal inverse is applied.
        for (int k = 0; k < n; ++k) {
            for (int t = std::max(k - w + 1, 0); t <= k - 1; ++t)
                spbVecSubtract(&o[k].Re, spbBlockAt(pivot, k, t), &o[t].Re);
            spbInvert(spbBlockAt(pivot, k, k), inverse);
            spbVecApply(inverse, &o[k].Re);
        }
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
            int b = e->Bandwidth;
            if (b == 0)
                continue;
            // Elimination can couple a row that had no border entry. Present supplies a zeroed
            // vector for this fill, and the outer loop picks it up when it reaches that row.
            SpectralVector **slot = &block->BorderColumn[matrix->IntToExtRow[e->Row]];
            int status = Present(matrix, slot, n);
            if (status)
                return status;
            // Only blocks within the element's band are touched: with n = 4 and b = 2, k = 1 reads
            // t = 0 to 2 and k = 3 reads t = 2 and 3. The order of k is free here, since the
            // target and o are different vectors.
            for (int k = n - 1; k >= 0; --k)
                for (int t = std::max(k - b + 1, 0); t < std::min(k + b, n); ++t)
                    spbVecSubtract(&(*slot)[k].Re, spbBlockAt(e, k, t), &o[t].Re);
        }
    }
    return 0;
}

// A row value times a block: (Re a00 + Im a10, Re a01 + Im a11), subtracted.
void SubtractRowTimesBlock(SpectralVector *target, const SpectralVector &value, const double *a)
{
    target->Re -= value.Re * a[0] + value.Im * a[2];
    target->Im -= value.Re * a[1] + value.Im * a[3];
}

// U^-1 applied from the right to a bordered row, in place.
int EliminateRow(SparseMatrix *matrix, ScalarBlock *block, int n)
{
    for (int j = 1; j <= matrix->Size; ++j) {
        SpectralVector *o = block->BorderRow[matrix->IntToExtCol[j]];
        if (!o)
            continue;
        SparseElement *pivot = matrix->DiagElems[j];
        // The upper factor has unit diagonal blocks, so nothing is inverted, and a bandwidth of 1
        // leaves nothing to do. k rises so that o[k] is final before it is used: with w = 2 and n
        // = 4, o[0] corrects o[1], which then corrects o[2], and so on.
        int w = pivot->Bandwidth;
        if (w >= 2)
            for (int k = 0; k <= n - 2; ++k)
                for (int c = k + 1; c < std::min(k + w, n); ++c)
                    SubtractRowTimesBlock(&o[c], o[k], spbBlockAt(pivot, k, c));
        for (SparseElement *e = pivot->RowNext; e; e = e->RowNext) {
            int b = e->Bandwidth;
            if (b == 0)
                continue;
            // Fill again: a column to the right may gain its first border vector here, before its
            // own step is reached.
            SpectralVector **slot = &block->BorderRow[matrix->IntToExtCol[e->Col]];
            int status = Present(matrix, slot, n);
            if (status)
                return status;
            for (int k = n - 1; k >= 0; --k)
                for (int c = std::min(k + b, n) - 1; c >= std::max(k - b + 1, 0); --c)
                    SubtractRowTimesBlock(&(*slot)[c], o[k], spbBlockAt(e, k, c));
        }
    }
    return 0;
}

} // namespace

// Appends an empty block to both lists and returns 0, or returns 9 with the count and *out
// unchanged.
int NewScalarBlock(SparseMatrix *matrix, ScalarBlock **out)
{
    // The block is counted only once everything it needs exists.
    int count = matrix->ScalarBlockCount + 1;
    auto *block = static_cast<ScalarBlock *>(std::calloc(1, sizeof(ScalarBlock)));
    auto **rows = static_cast<ScalarBlock **>(std::realloc(matrix->ScalarBlockRowList, sizeof(ScalarBlock *) * count));
    // A successful realloc has already released the old list, so the new pointer is stored even if
    // another allocation fails. The list then merely has one spare slot, as the count has not
    // moved.
    if (rows)
        matrix->ScalarBlockRowList = rows;
    auto **cols = static_cast<ScalarBlock **>(std::realloc(matrix->ScalarBlockColList, sizeof(ScalarBlock *) * count));
    if (cols)
        matrix->ScalarBlockColList = cols;
    // One more than the size because external numbers start at 1. calloc leaves each entry null,
    // meaning no coupling.
    size_t entries = (size_t)matrix->Size + 1;
    if (block) {
        block->BorderRow = static_cast<SpectralVector **>(std::calloc(entries, sizeof(SpectralVector *)));
        block->BorderColumn = static_cast<SpectralVector **>(std::calloc(entries, sizeof(SpectralVector *)));
    }
    if (!block || !rows || !cols || !block->BorderRow || !block->BorderColumn) {
        if (block) {
            std::free(block->BorderRow);
            std::free(block->BorderColumn);
            std::free(block);
        }
        return 9;
    }
    matrix->ScalarBlockCount = count;
    matrix->ScalarBlockRowList[count - 1] = block;
    matrix->ScalarBlockColList[count - 1] = block;
    block->RowListIndex = block->ColListIndex = count;
    *out = block;
    // The Schur complement no longer matches the number of scalar unknowns.
    matrix->BorderFactored = 0;
    return 0;
}

// Returns the vectors to the pool, takes the block out of both lists and clears the caller's
// handle. A null or empty handle does nothing.
void DestroyScalarBlock(SparseMatrix *matrix, ScalarBlock **handle)
{
    if (!matrix || matrix->ScalarBlockCount == 0 || !handle || !*handle)
        return;
    ScalarBlock *block = *handle;
    for (int i = matrix->Size; i >= 0; --i) {
        if (block->BorderRow[i])
            ReturnSpectralVector(block->BorderRow[i], matrix->ArrayManager);
        if (block->BorderColumn[i])
            ReturnSpectralVector(block->BorderColumn[i], matrix->ArrayManager);
    }
    int last = matrix->ScalarBlockCount;
    // The last block moves into the gap. With three blocks and RowListIndex 1, the third goes to
    // slot 0 and takes index 1. Scalar right-hand sides and solutions follow list positions, so
    // the moved block's scalar changes its number too.
    if (block->RowListIndex != last) {
        ScalarBlock *moved = matrix->ScalarBlockRowList[last - 1];
        matrix->ScalarBlockRowList[block->RowListIndex - 1] = moved;
        moved->RowListIndex = block->RowListIndex;
    }
    if (block->ColListIndex != last) {
        ScalarBlock *moved = matrix->ScalarBlockColList[last - 1];
        matrix->ScalarBlockColList[block->ColListIndex - 1] = moved;
        moved->ColListIndex = block->ColListIndex;
    }
    matrix->ScalarBlockCount = last - 1;
    std::free(block->BorderRow);
    std::free(block->BorderColumn);
    std::free(block);
    *handle = nullptr;
    matrix->BorderFactored = 0;
}

// Zeroes the border but keeps its vectors, including those added as fill by an earlier
// elimination, whose values would otherwise enter the next one. The circuit's node count must not
// exceed the size the block was created with.
int ClearScalarBlock(ScalarBlock *block)
{
    int n = spbFrequencyCount();
    for (int i = 1; i <= gCircuit->NumNodes; ++i) {
        if (block->BorderColumn[i])
            Zero(block->BorderColumn[i], n);
        if (block->BorderRow[i])
            Zero(block->BorderRow[i], n);
    }
    block->Corner = block->ScalarRhs = 0.0;
    return 0;
}

int LoadScalarBlockColumn(SparseMatrix *matrix, const SpectralVector *spectrum, ScalarBlock *block, int index,
                          int add)
{
    return LoadBorder(matrix, &block->BorderColumn[index], spectrum, add);
}

// Loads entries NumNodes down to 1, so spectra[0] is not read. The first failure stops the loop,
// leaving the entries already loaded in place.
int LoadScalarBlockColumnArray(SparseMatrix *matrix, SpectralVector *const *spectra, ScalarBlock *block, int add)
{
    int status = 0;
    for (int node = gCircuit->NumNodes; node >= 1 && status <= 3; --node)
        status = LoadScalarBlockColumn(matrix, spectra[node], block, node, add);
    return status;
}

int LoadScalarBlockRow(SparseMatrix *matrix, const SpectralVector *spectrum, ScalarBlock *block, int index, int add)
{
    return LoadBorder(matrix, &block->BorderRow[index], spectrum, add);
}

// Sets or adds to a single harmonic of a row entry; a newly taken vector has its other harmonics
// zeroed. Index 0 is accepted and stores nothing. harmonic must lie in 0 .. F - 1 for F
// large-signal frequencies.
int LoadScalarBlockRowFreq(SparseMatrix *matrix, double re, double im, ScalarBlock *block, int index, int add,
                           int harmonic)
{
    if (index == 0)
        return 0;
    int status = Present(matrix, &block->BorderRow[index], LargeSignalCount());
    if (status)
        return status;
    SpectralVector &value = block->BorderRow[index][harmonic];
    if (add) {
        value.Re += re;
        value.Im += im;
    } else {
        value = {re, im};
    }
    return 0;
}

void LoadScalarBlockRHS(double value, ScalarBlock *block) { block->ScalarRhs = value; }

void SetScalarBlockCorner(double value, ScalarBlock *block) { block->Corner = value; }

void SetScalarBlockSize(SparseMatrix *matrix, int count)
{
    // Without scalar unknowns the blocks of an earlier analysis are released
    // instead of being left behind, invisible, with their pool vectors.
    if (count <= 0) {
        // Taking the last block of the row list each time lowers the count by one per pass, which
        // ends the loop.
        while (matrix->ScalarBlockCount > 0) {
            ScalarBlock *block = matrix->ScalarBlockRowList[matrix->ScalarBlockCount - 1];
            DestroyScalarBlock(matrix, &block);
        }
        std::free(matrix->ScalarBlockRowList);
        std::free(matrix->ScalarBlockColList);
        matrix->ScalarBlockRowList = matrix->ScalarBlockColList = nullptr;
        FreeBorderMatrix(matrix);
        return;
    }
    matrix->ScalarBlockCount = count;
}

// Frees the heap memory only; the border vectors are not handed back to the pool, unlike in
// DestroyScalarBlock. Every block is in both lists, so walking the row list alone frees each one
// once.
void spcFreeScalarBlocks(SparseMatrix *matrix)
{
    for (int i = 0; i < matrix->ScalarBlockCount; ++i) {
        ScalarBlock *block = matrix->ScalarBlockRowList[i];
        std::free(block->BorderRow);
        std::free(block->BorderColumn);
        std::free(block);
    }
    matrix->ScalarBlockCount = 0;
    std::free(matrix->ScalarBlockRowList);
    std::free(matrix->ScalarBlockColList);
    matrix->ScalarBlockRowList = matrix->ScalarBlockColList = nullptr;
    FreeBorderMatrix(matrix);
}

// Factors the matrix unless that is already done, reduces the borders to R U^-1 and L^-1 C, then
// forms and factors S = D - (R U^-1)(L^-1 C). The borders are left in reduced form, which
// spscbSolve relies on, so they must be loaded afresh before another call. A block factorisation
// status of 3 or less is kept and returned at the end.
int spscbOrderAndFactor(SparseMatrix *matrix, SpectralVector **rhs, double relThreshold, double absThreshold)
{
    int status = 0;
    if (!matrix->BlockFactored) {
        status = spbOrderAndFactor(matrix, rhs, relThreshold, absThreshold);
        if (status > 3)
            return status;
    }
    int ns = matrix->ScalarBlockCount;
    if (ns <= 0)
        return status;
    int n = LargeSignalCount();
    for (int b = ns - 1; b >= 0; --b) {
        int result = EliminateColumn(matrix, matrix->ScalarBlockColList[b], n);
        if (result)
            return result;
    }
    for (int b = ns - 1; b >= 0; --b) {
        int result = EliminateRow(matrix, matrix->ScalarBlockRowList[b], n);
        if (result)
            return result;
    }
    if (!EnsureBorderMatrix(matrix, ns))
        return spNO_MEMORY;
    double **s = matrix->BorderMatrix;
    for (int j = ns - 1; j >= 0; --j)
        for (int k = ns - 1; k >= 0; --k) {
            ScalarBlock *row = matrix->ScalarBlockRowList[j], *col = matrix->ScalarBlockColList[k];
            // Corners lie on the diagonal only; scalar unknowns couple to each other solely
            // through the matrix.
            double sum = j == k ? row->Corner : 0.0;
            for (int l = matrix->Size; l >= 1; --l) {
                // Both vectors belong to pivot l, reached through the column map for the row
                // border and the row map for the column border. If either is absent the product is
                // zero.
                const SpectralVector *u = row->BorderRow[matrix->IntToExtCol[l]];
                const SpectralVector *v = col->BorderColumn[matrix->IntToExtRow[l]];
                if (u && v)
                    sum -= Inner(u, v, n);
            }
            s[j][k] = sum;
        }
    // Factors S in place, without row exchanges, into a lower factor with the pivots and a unit
    // upper factor. For S = [4 2; 2 3], s[0][1] becomes 2/4 = 0.5 and s[1][1] becomes 3 - 2*0.5 =
    // 2. A zero pivot is not reported here: spscbSolve meets the first one before it reads
    // anything divided by it.
    for (int p = 0; p < ns; ++p) {
        for (int r = p; r < ns; ++r)
            for (int q = 0; q < p; ++q)
                s[r][p] -= s[r][q] * s[q][p];
        for (int c = p + 1; c < ns; ++c) {
            for (int q = 0; q < p; ++q)
                s[p][c] -= s[p][q] * s[q][c];
            s[p][c] /= s[p][p];
        }
    }
    matrix->BorderFactored = 1;
    return status;
}

// Solves the bordered system with the factors and reduced borders of spscbOrderAndFactor, which
// must have run first. Without scalar unknowns it is a plain block solve and scalarSolution is not
// written.
int spscbSolve(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution, const double *scalarRhs,
               double *scalarSolution)
{
    int ns = matrix->ScalarBlockCount;
    if (gCircuit->NumScalarUnknowns == 0 || ns <= 0) {
        spbSolve(matrix, rhs, solution);
        return 0;
    }
    int n = LargeSignalCount();
    SpectralVector **c, **x;
    ConvertToInternalOrder(matrix, rhs, solution, &c, &x, false, n);
    spbForwardSweep(matrix, c, x, n);
    double **s = matrix->BorderMatrix;
    double *sigma = scalarSolution;
    // Forward substitution for the scalars: the reduced rows act on c as the forward sweep leaves
    // it. Continuing the 2x2 example with values 6 and 5, sigma[0] = 6/4 = 1.5 and sigma[1] = (5 -
    // 2*1.5)/2 = 1. scalarRhs[i] is read before sigma[i] is written, so both may be the same
    // array.
    for (int i = 0; i < ns; ++i) {
        ScalarBlock *row = matrix->ScalarBlockRowList[i];
        double value = scalarRhs[i];
        for (int l = 1; l <= matrix->Size; ++l) {
            const SpectralVector *u = row->BorderRow[matrix->IntToExtCol[l]];
            if (u && c[l])
                value -= Inner(u, c[l], n);
        }
        for (int k = 0; k < i; ++k)
            value -= s[i][k] * sigma[k];
        // Returning here leaves the solution without its backward sweep, and only the sigma
        // entries before i are written.
        if (s[i][i] == 0.0) {
            PrintErrorMessages(7, "spscbSolve", nullptr);
            return spSINGULAR;
        }
        sigma[i] = value / s[i][i];
    }
    // Back substitution, with no division because the upper factor has a unit diagonal: in the
    // example sigma[0] = 1.5 - 0.5*1 = 1. Once the larger k are subtracted sigma[i] is final, so
    // its column can be taken out of x at once.
    for (int i = ns - 1; i >= 0; --i) {
        for (int k = i + 1; k < ns; ++k)
            sigma[i] -= s[i][k] * sigma[k];
        ScalarBlock *col = matrix->ScalarBlockColList[i];
        for (int l = 1; l <= matrix->Size; ++l) {
            const SpectralVector *v = col->BorderColumn[matrix->IntToExtRow[l]];
            if (!v)
                continue;
            for (int f = 0; f < n; ++f) {
                x[l][f].Re -= sigma[i] * v[f].Re;
                x[l][f].Im -= sigma[i] * v[f].Im;
            }
        }
    }
    // Must follow the scalar corrections: the border columns hold L^-1 C, so they are subtracted
    // between the two sweeps, and this one sweep then applies U^-1 to the right-hand side and the
    // corrections together.
    spbBackwardSweep(matrix, x, n);
    return 0;
}
