// Packed factors of a factorisation carrying the forward sweep.
#include <algorithm>
#include <functional>
#include <cstring>
#include <new>

#include "sparse/packed_factors.h"
#include "sparse/sparse_internal.h"

namespace {

using Placed = std::pair<const SparseElement *, size_t>;

bool ByElement(const Placed &a, const Placed &b) { return std::less<const SparseElement *>()(a.first, b.first); }

} // namespace

void spbPackedRelease(PackedFactors *packed)
{
    for (double *row : packed->rows)
        if (row)
            ReturnConversionRow(row, packed->pool);
    packed->rows.clear();
    packed->where.clear();
    packed->used = 0;
    packed->sorted = true;
    packed->matrix = nullptr;
}

void spbPackedStart(PackedFactors *packed, const SparseMatrix *matrix, ArrayMemoryManager *pool)
{
    // Rows of another pool are only forgotten: that pool is gone (it took
    // them back when it was destroyed) or another circuit's.
    if (packed->pool != pool)
        packed->rows.clear();
    spbPackedRelease(packed);
    packed->matrix = matrix;
    packed->pool = pool;
    packed->blocksPerRow = ReportNumOfFreqsAllocated(pool);
    packed->rowShift = 0;
    while (packed->blocksPerRow > (1 << packed->rowShift))
        ++packed->rowShift;
}

bool spbPackElement(PackedFactors *packed, SparseElement *element, bool upper, int n)
{
    int b = element->Bandwidth;
    size_t count = 0;
    if (upper)
        spbVisitUpperBand(n, b, [&](int, int) { ++count; });
    else
        spbVisitBand(n, b, [&](int, int) { ++count; });
    size_t perRow = (size_t)packed->blocksPerRow, first = packed->used;
    try {
        packed->where.emplace_back(element, first);
        while (packed->rows.size() * perRow < first + count) {
            packed->rows.push_back(nullptr);
            if (GetConversionRow(&packed->rows.back(), packed->pool) != 0) {
                packed->rows.pop_back();
                packed->where.pop_back();
                return false;
            }
        }
    } catch (const std::bad_alloc &) {
        if (!packed->where.empty() && packed->where.back().first == element)
            packed->where.pop_back();
        return false;
    }
    packed->sorted = false;
    size_t at = first;
    auto copy = [&](int r, int c) {
        std::memcpy(packed->rows[at / perRow] + 4 * (at % perRow), spbBlockAt(element, r, c), 4 * sizeof(double));
        ++at;
    };
    if (upper)
        spbVisitUpperBand(n, b, copy);
    else
        spbVisitBand(n, b, copy);
    packed->used = at;
    return true;
}

PackedReader spbPackedReader(PackedFactors *packed, SparseElement *element)
{
    if (!packed->sorted) {
        std::sort(packed->where.begin(), packed->where.end(), ByElement);
        packed->sorted = true;
    }
    auto found = std::lower_bound(packed->where.begin(), packed->where.end(), Placed(element, 0), ByElement);
    if (found == packed->where.end() || found->first != element)
        return PackedReader{nullptr, element, 0};
    return PackedReader{packed, element, found->second};
}
