// The factors that the backward sweep of a harmonic-balance solve reads (the
// pivots' strict upper band and the elements right of the pivots), packed
// block after block in the order that sweep reads them. A factorisation
// carrying the forward sweep packs each pivot's row as the step ends, so the
// full conversion matrices it holds give their rows back to the pool at once:
// only the band's blocks of the C x C a full matrix holds stay, in pool rows
// taken from those just given back (internal to the sparse package).
#pragma once
#include <algorithm>
#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "sparse/block_math.h"

// The runs of blocks (k, from) .. (k, to - 1) of an element of bandwidth b on
// n frequencies that a backward step subtracts, in its order.
template <typename Run> void spbVisitBandRuns(int n, int b, Run run)
{
    for (int k = n - 1; k >= 0; --k)
        run(k, std::max(k - b + 1, 0), std::min(k + b, n));
}

// The runs of blocks (j, t), t > j, of a pivot's unit upper factor within its
// band w, in the order the backward step reads them.
template <typename Run> void spbVisitUpperBandRuns(int n, int w, Run run)
{
    for (int j = n - 2; j >= 0; --j)
        run(j, j + 1, std::min(j + w, n));
}

// The same one block at a time.
template <typename Visit> void spbVisitBand(int n, int b, Visit visit)
{
    spbVisitBandRuns(n, b, [&](int k, int from, int to) {
        for (int t = from; t < to; ++t)
            visit(k, t);
    });
}
template <typename Visit> void spbVisitUpperBand(int n, int w, Visit visit)
{
    spbVisitUpperBandRuns(n, w, [&](int j, int from, int to) {
        for (int t = from; t < to; ++t)
            visit(j, t);
    });
}

// Pool rows of C blocks each, filled in sequence; every element packed has
// the index of its first block, listed by the step that packed it.
struct PackedFactors {
    const SparseMatrix *matrix = nullptr;
    ArrayMemoryManager *pool = nullptr;
    size_t blocksPerRow = 0;   // the pool's capacity C
    size_t used = 0;           // blocks written
    std::deque<double *> rows; // holders of the rows: a deque's cells never move
    std::vector<std::pair<const SparseElement *, size_t>> where;
    std::vector<size_t> stepBegins; // per step from 1: its first entry of `where`
    std::vector<bool> stepSorted;
};

// Reads an element's blocks: its packed ones in sequence, or its own matrix.
struct PackedReader {
    const PackedFactors *packed = nullptr; // null: in place
    SparseElement *element = nullptr;
    size_t row = 0;                        // packed row of `next`
    const double *next = nullptr;
    const double *rowEnd = nullptr;

    const double *operator()(int k, int t)
    {
        if (!packed)
            return spbBlockAt(element, k, t);
        if (next == rowEnd) {
            next = packed->rows[++row];
            rowEnd = next + 4 * packed->blocksPerRow;
        }
        const double *block = next;
        next += 4;
        return block;
    }
};

// Forgets what was packed and makes the next packing for `matrix` and its pool.
void spbPackedStart(PackedFactors *packed, const SparseMatrix *matrix, ArrayMemoryManager *pool);
// Gives the rows back to the pool and forgets what was packed.
void spbPackedRelease(PackedFactors *packed);
// Opens the list of step `step` (steps count from 1, one after the other);
// false when it cannot be had.
bool spbPackedStep(PackedFactors *packed, int step);
// Packs the band of `element` (the pivot's strict upper band when `upper`,
// else the whole band) on n frequencies into the open step; false when no
// pool row could be had (the element is then read in place).
bool spbPackElement(PackedFactors *packed, SparseElement *element, bool upper, int n);
// The reader of an element's blocks packed at `step`.
PackedReader spbPackedReader(PackedFactors *packed, int step, SparseElement *element);
// The reader of an element's blocks of pivot row `step` after the
// factorisation of `matrix` that carried the forward sweep.
PackedReader spbForwardedReader(SparseMatrix *matrix, int step, SparseElement *element);
