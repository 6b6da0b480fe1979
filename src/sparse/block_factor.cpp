// Harmonic-balance block matrix: every element of the circuit matrix carries a
// conversion matrix coupling all current harmonics of its row to all voltage
// harmonics of its column. The sparse pivot order comes from the scalar
// Markowitz search, fed with one magnitude per block and bandwidth-weighted
// counts; the elimination is a block Crout LU within each element's band.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/krylov.h"
#include "sparse/packed_factors.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

constexpr double kNoPivotYet = 1.79769313486231e308;

int SaturatedProduct(int a, int b)
{
    long long p = (long long)a * b;
    return p > INT_MAX ? INT_MAX : int(p);
}

// The smallest |a00| + |a01| + |a10| + |a11| over the same-frequency blocks.
double BlockMagnitude(SparseElement *element, int n)
{
    double smallest = 0.0;
    for (int k = 0; k < n; ++k) {
        const double *b = spbBlockAt(element, k, k);
        double m = spcAbs(b[0]) + spcAbs(b[1]) + spcAbs(b[2]) + spcAbs(b[3]);
        if (k == 0 || m < smallest)
            smallest = m;
    }
    return smallest;
}

void ScalarMatrixInitForBlockFactor(SparseMatrix *matrix, int n)
{
    bool dcConvention = !spbSmallSignal();
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            if (!e->ConversionMatrix)
                continue;
            int b = e->Bandwidth;
            if (dcConvention && b == 1) {
                double *dc = spbBlockAt(e, 0, 0);
                dc[1] = dc[2] = dc[3] = 0.0;
            } else if (dcConvention && b >= 2) {
                for (int c = 0; c < std::min(b, n); ++c) {
                    double *row0 = spbBlockAt(e, 0, c);
                    row0[2] = row0[3] = 0.0;
                    double *col0 = spbBlockAt(e, c, 0);
                    col0[1] = col0[3] = 0.0;
                }
            }
            e->Real = BlockMagnitude(e, n);
            e->Imag = 0.0;
        }
}

void CountBlockMarkowitz(SparseMatrix *matrix, SpectralVector **rhs, int step)
{
    int size = matrix->Size;
    for (int i = step; i <= size; ++i) {
        int count = -1;
        for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext)
            if (e->Col >= step && e->Bandwidth > 0)
                count += e->Bandwidth;
        if (rhs && rhs[matrix->IntToExtRow[i]])
            ++count;
        matrix->MarkoRowCount[i] = count;
    }
    for (int i = step; i <= size; ++i) {
        int count = -1;
        for (SparseElement *e = matrix->ColHeads[i]; e; e = e->ColNext)
            if (e->Row >= step && e->Bandwidth > 0)
                count += e->Bandwidth;
        matrix->MarkoColCount[i] = count;
    }
}

void UpdateBlockMarkowitzNumbers(SparseMatrix *matrix, SparseElement *pivot)
{
    int *rows = matrix->MarkoRowCount, *cols = matrix->MarkoColCount, *products = matrix->MarkoProduct;
    for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
        int r = e->Row;
        rows[r] -= e->Bandwidth;
        products[r] = SaturatedProduct(rows[r], cols[r]);
        if (rows[r] == 0)
            matrix->SingletonCount++;
    }
    for (SparseElement *e = pivot->RowNext; e; e = e->RowNext) {
        int c = e->Col;
        cols[c] -= e->Bandwidth;
        products[c] = SaturatedProduct(rows[c], cols[c]);
        if (cols[c] == 0 && rows[c] != 0)
            matrix->SingletonCount++;
    }
}

void UpdateEnlargedBlockMarkowitz(SparseMatrix *matrix, SparseElement *e, int bandwidth)
{
    int *rows = matrix->MarkoRowCount, *cols = matrix->MarkoColCount, *products = matrix->MarkoProduct;
    int grow = bandwidth - std::max(e->Bandwidth, 0);
    int r = e->Row, c = e->Col;
    if (rows[r] == 0 && cols[r] != 0)
        matrix->SingletonCount--;
    rows[r] += grow;
    products[r] = SaturatedProduct(rows[r], cols[r]);
    if (cols[c] == 0 && rows[c] != 0)
        matrix->SingletonCount--;
    cols[c] += grow;
    products[c] = SaturatedProduct(rows[c], cols[c]);
}

// The factorisation carrying the forward sweep (ForwardStep): its matrix, how
// many elements it made full that have not given their rows back yet (each
// noted on its conversion matrix), and the packed factors its one backward
// sweep reads.
const SparseMatrix *forwardedMatrix = nullptr;
constexpr int kMadeFullNote = 1;
size_t madeFullCount = 0;
PackedFactors packedFactors;

bool MadeFull(SparseElement *e) { return ConversionMatrixNote(e->ConversionMatrix) == kMadeFullNote; }

// What is still full at the end stays so, and forgets its note.
void ForgetMadeFull(SparseMatrix *matrix)
{
    for (int col = 1; col <= matrix->Size && madeFullCount != 0; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            if (e->ConversionMatrix && MadeFull(e)) {
                ConversionMatrixNote(e->ConversionMatrix) = 0;
                --madeFullCount;
            }
    madeFullCount = 0;
}

// Raises an element to carry bandwidth w; a reduced matrix is inflated first
// (and noted while the factorisation carries the forward sweep).
int Raise(SparseMatrix *matrix, SparseElement *e, int w)
{
    if (e->Bandwidth >= w)
        return 0;
    if (w > 1 && spbIsReduced(e->ConversionMatrix)) {
        int status = InflateConversionMatrix(e->ConversionMatrix, matrix->ArrayManager);
        if (status > 3)
            return status;
        if (matrix == forwardedMatrix) {
            ConversionMatrixNote(e->ConversionMatrix) = kMadeFullNote;
            ++madeFullCount;
        }
    }
    if (matrix->BlockNeedsOrdering)
        UpdateEnlargedBlockMarkowitz(matrix, e, w);
    e->Bandwidth = w;
    return 0;
}

// Block Crout on the band of width w of one conversion matrix: P = L U with
// the unscaled diagonal blocks in L and U unit upper triangular. Inv receives
// the diagonal inverses when given.
int FactorBand(ConversionMatrix *p, int n, int w, double *inv)
{
    double scratch[4];
    auto inverseAt = [&](int k) { return inv ? inv + 4 * k : scratch; };
    if (w == 1) {
        for (int k = n - 1; k >= 0; --k)
            if (!spbInvert(spbBlockAt(p, k, k), inverseAt(k)))
                return spSINGULAR;
        return 0;
    }
    double *inv0 = inverseAt(0);
    if (!spbInvert(spbBlockAt(p, 0, 0), inv0))
        return spSINGULAR;
    for (int c = std::min(w, n) - 1; c >= 1; --c)
        spbLeftMultiply(inv0, spbBlockAt(p, 0, c));
    for (int i = 1; i < n; ++i) {
        int e = std::min(i + w, n) - 1;
        for (int r = i; r <= e; ++r) {
            double *target = spbBlockAt(p, r, i);
            for (int k = std::max(r - w + 1, 0); k <= i - 1; ++k)
                spbMultSubtract(target, spbBlockAt(p, r, k), spbBlockAt(p, k, i));
        }
        double *invI = inverseAt(i);
        if (!spbInvert(spbBlockAt(p, i, i), invI))
            return spSINGULAR;
        if (i == n - 1)
            break;
        for (int c = i + 1; c <= e; ++c) {
            double *target = spbBlockAt(p, i, c);
            for (int k = std::max(c - w + 1, 0); k <= i - 1; ++k)
                spbMultSubtract(target, spbBlockAt(p, i, k), spbBlockAt(p, k, c));
            spbLeftMultiply(invI, target);
        }
    }
    return 0;
}

int FactorBlockDiagonal(SparseElement *pivot, double *inv, int n)
{
    if (pivot->Bandwidth <= 0)
        return spSINGULAR;
    return FactorBand(pivot->ConversionMatrix, n, pivot->Bandwidth, inv);
}

// Visits the loaded elements after the pivot along its row or its column,
// each first raised to the pivot's bandwidth.
template <typename Visit>
int ForEachLoadedAfter(SparseMatrix *matrix, SparseElement *pivot, SparseElement *SparseElement::*next, Visit visit)
{
    for (SparseElement *e = pivot->*next; e; e = e->*next) {
        if (e->Bandwidth == 0)
            continue;
        int status = Raise(matrix, e, pivot->Bandwidth);
        if (status)
            return status;
        visit(e, e->Bandwidth);
    }
    return 0;
}

int FactorBlockRow(SparseMatrix *matrix, SparseElement *pivot, const double *inv, int n)
{
    int w = pivot->Bandwidth;
    return ForEachLoadedAfter(
        matrix, pivot, &SparseElement::RowNext,
        [&](SparseElement *e, int b) {
            if (b == 1) {
                for (int k = n - 1; k >= 0; --k)
                    spbLeftMultiply(inv + 4 * k, spbBlockAt(e, k, k));
                return;
            }
            for (int c = 0; c < std::min(b, n); ++c)
                spbLeftMultiply(inv, spbBlockAt(e, 0, c));
            for (int j = 1; j < n; ++j)
                for (int c = std::max(j - b + 1, 0); c < std::min(j + b, n); ++c) {
                    double *target = spbBlockAt(e, j, c);
                    for (int t = std::max(j - w + 1, 0); t <= j - 1; ++t)
                        spbMultSubtract(target, spbBlockAt(pivot, j, t), spbBlockAt(e, t, c));
                    spbLeftMultiply(inv + 4 * j, target);
                }
        });
}

int FactorBlockColumn(SparseMatrix *matrix, SparseElement *pivot, int n)
{
    int w = pivot->Bandwidth;
    return ForEachLoadedAfter(
        matrix, pivot, &SparseElement::ColNext,
        [&](SparseElement *e, int b) {
            if (b == 1)
                return; // U of a one-wide pivot is the identity
            for (int f = 1; f < n; ++f)
                for (int r = std::max(f - b + 1, 0); r < std::min(f + b, n); ++r) {
                    double *target = spbBlockAt(e, r, f);
                    for (int t = std::max(f - w + 1, 0); t <= f - 1; ++t)
                        spbMultSubtract(target, spbBlockAt(e, r, t), spbBlockAt(pivot, t, f));
                }
        });
}

// A full matrix that no later step reads may give its rows back when it was
// made full by this factorisation or its next load makes it full again; a
// matrix made full at set-up keeps them, its loads rely on them.
bool Releasable(SparseMatrix *matrix, SparseElement *e)
{
    if (!e->ConversionMatrix || spbIsReduced(e->ConversionMatrix))
        return false;
    return MadeFull(e) || spbFullAgainAtLoad(matrix, e);
}

int Release(SparseMatrix *matrix, SparseElement *e)
{
    if (MadeFull(e)) {
        ConversionMatrixNote(e->ConversionMatrix) = 0;
        --madeFullCount;
    }
    return DeflateConversionMatrix(e->ConversionMatrix, matrix->ArrayManager);
}

// The forward sweep's step of one pivot on right-hand sides held by external
// row, taken as soon as the pivot's column is final: no later step changes
// the pivot or an element below it, so the sweep's operations are the same
// whenever they run. Nothing reads the elements below the pivot after this,
// and of the pivot's row the backward sweep reads only the band that is
// packed here: their full matrices give their rows back to the pool at once,
// for the next pivots' elements and the packed blocks to take.
int ForwardStep(SparseMatrix *matrix, int step, SparseElement *pivot, SpectralVector **rhs, int n, double *inverse)
{
    SpectralVector *v = rhs[matrix->IntToExtRow[pivot->Row]];
    spbForwardPivot(pivot, v, n, inverse);
    for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
        if (e->Bandwidth != 0)
            spbSubtractBelowPivot(e, rhs[matrix->IntToExtRow[e->Row]], v, n);
    for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
        if (Releasable(matrix, e))
            if (int status = Release(matrix, e); status != 0)
                return status;
    // Of the pivot's row only what gives its rows back is packed; the rest
    // is read in place. A one-wide pivot's upper factor is the identity and
    // an element of bandwidth 0 holds nothing: the sweep reads none of them.
    if (!spbPackedStep(&packedFactors, step))
        return 0;
    if (Releasable(matrix, pivot) && (pivot->Bandwidth < 2 || spbPackElement(&packedFactors, pivot, true, n)))
        if (int status = Release(matrix, pivot); status != 0)
            return status;
    for (SparseElement *e = pivot->RowNext; e; e = e->RowNext)
        if (Releasable(matrix, e) && (e->Bandwidth == 0 || spbPackElement(&packedFactors, e, false, n)))
            if (int status = Release(matrix, e); status != 0)
                return status;
    return 0;
}

int FactorReducedBlockSubmatrix(SparseMatrix *matrix, SparseElement *pivot, int n)
{
    bool dcConvention = !spbSmallSignal();
    for (SparseElement *upper = pivot->RowNext; upper; upper = upper->RowNext) {
        SimCheck();
        SparseElement *cursor = upper;
        for (SparseElement *lower = pivot->ColNext; lower; lower = lower->ColNext) {
            int l = lower->Bandwidth, u = upper->Bandwidth;
            if (l == 0 || u == 0)
                continue;
            int m = std::max(l, u);
            while (cursor && cursor->Row < lower->Row)
                cursor = cursor->ColNext;
            if (!cursor || cursor->Row > lower->Row) {
                cursor = spcCreateFillin(matrix, lower->Row, upper->Col, m);
                if (!cursor || !cursor->ConversionMatrix)
                    return spNO_MEMORY;
                // The fill-in weighs its bandwidth in the counts; creation counted 1.
                cursor->Bandwidth = 1;
                UpdateEnlargedBlockMarkowitz(matrix, cursor, m);
                cursor->Bandwidth = m;
            }
            int status = Raise(matrix, cursor, m);
            if (status)
                return status;
            int s = cursor->Bandwidth;
            if (m == 1) {
                for (int k = 0; k < n; ++k)
                    spbMultSubtract(spbBlockAt(cursor, k, k), spbBlockAt(lower, k, k), spbBlockAt(upper, k, k));
            } else {
                for (int r = n - 1; r >= 0; --r)
                    for (int c = std::max(r - s + 1, 0); c < std::min(r + s, n); ++c) {
                        double *target = spbBlockAt(cursor, r, c);
                        int from = std::max(std::max(c - u, r - l) + 1, 0);
                        int to = std::min(std::min(r + l, c + u), n) - 1;
                        for (int k = from; k <= to; ++k)
                            spbMultSubtract(target, spbBlockAt(lower, r, k), spbBlockAt(upper, k, c));
                    }
            }
            if (dcConvention)
                spbBlockAt(cursor, 0, 0)[3] = 0.0;
            cursor->Real = BlockMagnitude(cursor, n);
            cursor->Imag = 0.0;
        }
    }
    return 0;
}

void ZeroBlocks(double *row, int count) { std::memset(row, 0, sizeof(double) * 4 * (size_t)count); }

} // namespace

const SparseMatrix *gBlockTablesDeferred = nullptr;

int spbcGetBlock(SparseMatrix *matrix, SparseElement *element, int full, int clear)
{
    // While the same-frequency tables are deferred, an element made late (a
    // fill-in of the initial guess's scalar factorisation) waits for them
    // too: spbClear makes every missing one, cleared, when a direct use comes.
    if (!full && matrix == gBlockTablesDeferred)
        return 0;
    int status = GetConversionMatrix(&element->ConversionMatrix, full, matrix->ArrayManager);
    if (status > 3 || !clear)
        return status;
    int n = spbFrequencyCount();
    ConversionMatrix *table = element->ConversionMatrix;
    if (spbIsReduced(table))
        ZeroBlocks(table[0].Row, n);
    else
        for (int r = n - 1; r >= 0; --r)
            ZeroBlocks(table[r].Row, n);
    return 0;
}

int spbCreate(SparseMatrix *matrix, ArrayMemoryManager *pool)
{
    spcLeaveSlots(matrix);
    spbForgetCouplingMarks();
    matrix->IsBlockMatrix = 1;
    matrix->ArrayManager = pool;
    // A matrix-free solve keeps its Jacobian in the Krylov records and never
    // reads the same-frequency blocks: they are made only if a direct use of
    // the block matrix comes (spbClear).
    bool deferred = gKrylovSameFrequencyBlocks != 0;
    gBlockTablesDeferred = deferred ? matrix : nullptr;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            if (e->ConversionMatrix)
                continue;
            int full = e->Bandwidth == -2;
            if (!full && deferred)
                continue;
            int status = GetConversionMatrix(&e->ConversionMatrix, full, pool);
            if (status > 3) {
                HandleOutOfMemoryError(unsigned(GetConversionMatrixSize(full, pool)), status, nullptr);
                return 4;
            }
        }
    return 0;
}

void spbClear(SparseMatrix *matrix)
{
    if (matrix == gBlockTablesDeferred && !(gCircuit && gCircuit->KrylovActive)) {
        gBlockTablesDeferred = nullptr;
        for (int col = 1; col <= matrix->Size; ++col)
            for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
                if (!e->ConversionMatrix && GetConversionMatrix(&e->ConversionMatrix, 0, matrix->ArrayManager) > 3) {
                    HandleOutOfMemoryError(unsigned(GetConversionMatrixSize(0, matrix->ArrayManager)), 9, nullptr);
                    break;
                }
    }
    int capacity = ReportNumOfFreqsAllocated(matrix->ArrayManager);
    matrix->TrashCanElement.Real = matrix->TrashCanElement.Imag = 0.0;
    matrix->TrashCanElement.ConversionMatrix = nullptr;
    matrix->BlockFactored = 0;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            ConversionMatrix *table = e->ConversionMatrix;
            if (table) {
                if (!spbIsReduced(table))
                    for (int r = capacity - 1; r >= 0; --r)
                        ZeroBlocks(table[r].Row, capacity);
                else
                    ZeroBlocks(table[0].Row, capacity);
            }
            e->Real = e->Imag = 0.0;
            e->Bandwidth = 0;
        }
}

namespace {

// The block LU; with `forward` the forward sweep on those right-hand sides as
// well, pivot by pivot (ForwardStep).
int OrderAndFactor(SparseMatrix *matrix, SpectralVector **rhs, double relThreshold, double absThreshold,
                   SpectralVector **forward)
{
    int n = spbFrequencyCount();
    // A matrix that was never scalar-factored has no row links or Markowitz
    // vectors yet; they are made here instead of being assumed.
    if (!matrix->RowsAreLinked)
        spcLinkRows(matrix);
    if (!matrix->VectorsReady && spcCreateInternalVectors(matrix) != spOKAY)
        return matrix->ErrorCode = spNO_MEMORY;
    spcFreeCompiled(matrix);

    double *inverse = nullptr;
    int status = GetConversionRow(&inverse, matrix->ArrayManager);
    matrix->ErrorCode = status;
    if (status > 3)
        return status;
    int wasComplex = matrix->IsComplex;
    matrix->IsComplex = 1;
    matrix->ErrorCode = 0;
    spcSetPivotThresholds(matrix, &relThreshold, &absThreshold);

    bool reorder = matrix->BlockNeedsOrdering != 0;
    if (reorder) {
        CountBlockMarkowitz(matrix, rhs, 1);
        spcMarkowitzProducts(matrix, 1);
    }
    ScalarMatrixInitForBlockFactor(matrix, n);
    if (forward) {
        forwardedMatrix = matrix;
        spbPackedStart(&packedFactors, matrix, matrix->ArrayManager);
    }
    double forwardInverse[4] = {};
    int step = 1;
    for (; step <= matrix->Size; ++step) {
        SparseElement *pivot = nullptr;
        if (!reorder) {
            pivot = matrix->DiagElems[step];
            double largest = pivot ? spcFindLargestInCol(pivot->ColNext) : 0.0;
            if (!pivot || spcCmplxMagnitude(pivot) <= relThreshold * largest) {
                CountBlockMarkowitz(matrix, rhs, step);
                spcMarkowitzProducts(matrix, step);
                reorder = true;
            }
        }
        if (reorder) {
            pivot = spcSearchForPivot(matrix, step, 1);
            if (!pivot) {
                matrix->ErrorCode = spSINGULAR;
                break;
            }
            spcExchangeRowsAndCols(matrix, pivot, step);
        }
        if (!spbSmallSignal() && pivot->Bandwidth > 0)
            spbBlockAt(pivot, 0, 0)[3] = 1.0;
        status = FactorBlockDiagonal(pivot, inverse, n);
        if (status == 0)
            status = FactorBlockRow(matrix, pivot, inverse, n);
        if (status == 0)
            status = FactorBlockColumn(matrix, pivot, n);
        if (status == 0)
            status = FactorReducedBlockSubmatrix(matrix, pivot, n);
        if (status == 0 && forward)
            status = ForwardStep(matrix, step, pivot, forward, n, forwardInverse);
        matrix->ErrorCode = status;
        if (status > 3)
            break;
        if (reorder)
            UpdateBlockMarkowitzNumbers(matrix, pivot);
    }
    if (matrix->ErrorCode <= 3) {
        matrix->BlockNeedsOrdering = 0;
        matrix->IsReordered = 1;
        matrix->NeedsReorder = 1;
        matrix->BlockFactored = 1;
        matrix->IsFactored = 1;
    } else if (matrix->ErrorCode == spSINGULAR) {
        matrix->SingularAtRow = matrix->IntToExtRow[step];
        matrix->SingularAtCol = matrix->IntToExtCol[step];
    }
    matrix->IsComplex = wasComplex;
    ReturnConversionRow(inverse, matrix->ArrayManager);
    // Without a solve to come the packed factors go back at once.
    if (forward)
        ForgetMadeFull(matrix);
    forwardedMatrix = nullptr;
    if (forward && matrix->ErrorCode > spSMALL_PIVOT)
        spbPackedRelease(&packedFactors);
    return matrix->ErrorCode;
}

} // namespace

int spbOrderAndFactor(SparseMatrix *matrix, SpectralVector **rhs, double relThreshold, double absThreshold)
{
    return OrderAndFactor(matrix, rhs, relThreshold, absThreshold, nullptr);
}

PackedReader spbForwardedReader(SparseMatrix *matrix, int step, SparseElement *element)
{
    if (packedFactors.matrix != matrix)
        return PackedReader{nullptr, element, 0, nullptr, nullptr};
    return spbPackedReader(&packedFactors, step, element);
}

void spbReleaseForwardedFactors(SparseMatrix *matrix)
{
    if (packedFactors.matrix == matrix)
        spbPackedRelease(&packedFactors);
}

int spbOrderFactorAndForward(SparseMatrix *matrix, SpectralVector **rhs, double relThreshold, double absThreshold)
{
    int status = OrderAndFactor(matrix, rhs, relThreshold, absThreshold, rhs);
    // Some elements below the pivots no longer hold their factors: the
    // matrix is no factorisation to solve with again.
    matrix->BlockFactored = 0;
    return status;
}

double spbNorm(SparseMatrix *matrix)
{
    int n = spbFrequencyCount();
    double largest = 0.0;
    for (int i = matrix->Size; i >= 1; --i)
        for (int k = 0; k < n; ++k) {
            double sum = 0.0;
            for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext) {
                int w = e->Bandwidth;
                if (w < 1 || !e->ConversionMatrix)
                    continue;
                for (int j = std::max(0, k - w + 1); j <= std::min(n, k + w) - 1; ++j) {
                    const double *b = spbBlockAt(e, k, j);
                    sum += spcAbs(b[0]) + spcAbs(b[1]) + spcAbs(b[2]) + spcAbs(b[3]);
                }
            }
            largest = std::max(largest, sum);
        }
    return largest;
}

void spbFindSmallestPivot(SparseMatrix *matrix, int *row, int *frequency, int *realFlag)
{
    int n = spbFrequencyCount();
    double smallest = kNoPivotYet;
    for (int i = 1; i <= matrix->Size; ++i) {
        SparseElement *pivot = matrix->DiagElems[i];
        if (!pivot || !pivot->ConversionMatrix)
            continue;
        for (int k = 0; k < n; ++k) {
            const double *d = spbBlockAt(pivot, k, k);
            double a00 = d[0], a01 = d[1], a10 = d[2], a11 = d[3];
            double pRe, pIm;
            if ((a00 >= a10 && a00 > -a10) || (a00 < a10 && a00 <= -a10)) {
                pRe = a00;
                pIm = a11 - a10 * a01 / a00;
            } else {
                pRe = a01 - a00 * a11 / a10;
                pIm = a10;
            }
            if (spcAbs(pRe) < smallest) {
                smallest = spcAbs(pRe);
                *row = matrix->IntToExtRow[i];
                *frequency = k;
                *realFlag = 1;
            }
            if (k != 0 && spcAbs(pIm) < smallest) {
                smallest = spcAbs(pIm);
                *row = matrix->IntToExtRow[i];
                *frequency = k;
                *realFlag = 0;
            }
        }
    }
}

void spbClearBlock(ConversionMatrix *table, int count)
{
    if (!table)
        return;
    if (spbIsReduced(table)) {
        for (int k = 0; k < count; ++k)
            std::memset(spbBlockAt(table, k, k), 0, 4 * sizeof(double));
        return;
    }
    for (int r = 0; r < count; ++r)
        ZeroBlocks(table[r].Row, count);
}

int spbFactorBlock(ConversionMatrix *table, int count) { return FactorBand(table, count, count, nullptr); }

namespace {

// Forward and back substitution with the factors of spbFactorBlock on a
// column of count entries of `width` doubles: complex values (2) or blocks
// (4, two real right-hand sides at once).
template <int width> void BacksolveBand(ConversionMatrix *a, double *rhs, double *solution, int count)
{
    auto subtract = [](double *target, const double *block, const double *x) {
        if constexpr (width == 2)
            spbVecSubtract(target, block, x);
        else
            spbMultSubtract(target, block, x);
    };
    std::memmove(solution, rhs, sizeof(double) * width * (size_t)count);
    double inverse[4] = {};
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < i; ++k)
            subtract(solution + width * i, spbBlockAt(a, i, k), solution + width * k);
        spbInvert(spbBlockAt(a, i, i), inverse);
        if constexpr (width == 2)
            spbVecApply(inverse, solution + width * i);
        else
            spbLeftMultiply(inverse, solution + width * i);
    }
    for (int i = count - 2; i >= 0; --i)
        for (int k = i + 1; k < count; ++k)
            subtract(solution + width * i, spbBlockAt(a, i, k), solution + width * k);
}

} // namespace

void spbBacksolveBlock(ConversionMatrix *a, double *rhs, double *solution, int count)
{
    BacksolveBand<2>(a, rhs, solution, count);
}

void spbQuadBacksolveBlock(ConversionMatrix *a, double *rhs, double *solution, int count)
{
    BacksolveBand<4>(a, rhs, solution, count);
}

void spbBlockInverseFromLU(ConversionMatrix *inverse, ConversionMatrix *factored, int count)
{
    std::vector<double> unit(4 * (size_t)count), column(4 * (size_t)count);
    for (int f = 0; f < count; ++f) {
        std::fill(unit.begin(), unit.end(), 0.0);
        unit[4 * f] = unit[4 * f + 3] = 1.0;
        spbQuadBacksolveBlock(factored, unit.data(), column.data(), count);
        for (int r = 0; r < count; ++r)
            std::memcpy(spbBlockAt(inverse, r, f), &column[4 * r], 4 * sizeof(double));
    }
}

void spbMultBlockByVec(ConversionMatrix *a, double *x, double *y, int count)
{
    for (int i = 0; i < count; ++i) {
        double *yi = y + 2 * i;
        yi[0] = yi[1] = 0.0;
        for (int k = 0; k < count; ++k) {
            const double *b = spbBlockAt(a, i, k);
            yi[0] += b[0] * x[2 * k] + b[1] * x[2 * k + 1];
            yi[1] += b[2] * x[2 * k] + b[3] * x[2 * k + 1];
        }
    }
}

void spbMultBlockByBlock(ConversionMatrix *c, ConversionMatrix *a, ConversionMatrix *b, int count)
{
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            double *target = spbBlockAt(c, i, j);
            target[0] = target[1] = target[2] = target[3] = 0.0;
            for (int k = 0; k < count; ++k)
                spbMultAdd(target, spbBlockAt(a, i, k), spbBlockAt(b, k, j));
        }
}
