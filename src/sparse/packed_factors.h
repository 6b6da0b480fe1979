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

// The blocks (k, t) of an element of bandwidth b on n frequencies that a
// backward step subtracts, in its order.
template <typename Visit> void spbVisitBand(int n, int b, Visit visit)
{
    for (int k = n - 1; k >= 0; --k)
        for (int t = std::max(k - b + 1, 0); t < std::min(k + b, n); ++t)
            visit(k, t);
}

// The blocks (j, t), t > j, of a pivot's unit upper factor within its band w,
// in the order the backward step reads them.
template <typename Visit> void spbVisitUpperBand(int n, int w, Visit visit)
{
    for (int j = n - 2; j >= 0; --j)
        for (int t = j + 1; t < std::min(j + w, n); ++t)
            visit(j, t);
}

// Pool rows of C blocks each, filled in sequence; every element packed has
// the index of its first block.
struct PackedFactors {
    const SparseMatrix *matrix = nullptr;
    ArrayMemoryManager *pool = nullptr;
    int blocksPerRow = 0;   // the pool's capacity C, a power of two
    int rowShift = 0;       // log2 C
    size_t used = 0;        // blocks written
    std::deque<double *> rows; // holders of the rows: a deque's cells never move
    std::vector<std::pair<const SparseElement *, size_t>> where;
    bool sorted = true;
};

// Reads an element's blocks: its packed ones in sequence, or its own matrix.
struct PackedReader {
    const PackedFactors *packed = nullptr; // null: in place
    SparseElement *element = nullptr;
    size_t at = 0;

    const double *operator()(int k, int t)
    {
        if (!packed)
            return spbBlockAt(element, k, t);
        size_t index = at++;
        return packed->rows[index >> packed->rowShift] + 4 * (index & (size_t)(packed->blocksPerRow - 1));
    }
};

// Forgets what was packed and makes the next packing for `matrix` and its pool.
void spbPackedStart(PackedFactors *packed, const SparseMatrix *matrix, ArrayMemoryManager *pool);
// Gives the rows back to the pool and forgets what was packed.
void spbPackedRelease(PackedFactors *packed);
// Packs the band of `element` (the pivot's strict upper band when `upper`,
// else the whole band) on n frequencies; false when no pool row could be had
// (the element is then read in place).
bool spbPackElement(PackedFactors *packed, SparseElement *element, bool upper, int n);
// The reader of an element's blocks for the backward sweep.
PackedReader spbPackedReader(PackedFactors *packed, SparseElement *element);
// The reader of an element's blocks after the factorisation of `matrix`
// that carried the forward sweep.
PackedReader spbForwardedReader(SparseMatrix *matrix, SparseElement *element);
