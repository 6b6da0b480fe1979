// Packed factors of a factorisation carrying the forward sweep.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "sparse/packed_factors.h"
#include "sparse/sparse_internal.h"

namespace {

using Placed = std::pair<const SparseElement *, size_t>;

bool ByElement(const Placed &a, const Placed &b) { return std::less<const SparseElement *>()(a.first, b.first); }

// A step lists a few elements, normally in the order its row is read back;
// a long list is searched sorted.
constexpr size_t kScannedStep = 16;

} // namespace

void spbPackedRelease(PackedFactors *packed)
{
    for (double *row : packed->rows)
        if (row)
            ReturnConversionRow(row, packed->pool);
    packed->rows.clear();
    packed->where.clear();
    packed->stepBegins.clear();
    packed->stepSorted.clear();
    packed->used = 0;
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
    packed->blocksPerRow = (size_t)ReportNumOfFreqsAllocated(pool);
}

bool spbPackedStep(PackedFactors *packed, int step)
{
    // A step without its list (no memory for it) leaves every later one
    // without one too: their elements are read in place.
    if ((size_t)step != packed->stepBegins.size() + 1)
        return false;
    try {
        packed->stepBegins.push_back(packed->where.size());
        packed->stepSorted.push_back(false);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool spbPackElement(PackedFactors *packed, SparseElement *element, bool upper, int n)
{
    int b = element->Bandwidth;
    auto visitRuns = [&](auto run) {
        if (upper)
            spbVisitUpperBandRuns(n, b, run);
        else
            spbVisitBandRuns(n, b, run);
    };
    size_t count = 0;
    visitRuns([&](int, int from, int to) { count += (size_t)std::max(to - from, 0); });
    size_t perRow = packed->blocksPerRow, first = packed->used;
    if (count == 0)
        return true; // nothing to read back

    // Rows taken for an element that then finds no room in the list stay
    // for the next one.
    try {
        while (packed->rows.size() * perRow < first + count) {
            packed->rows.push_back(nullptr);
            if (GetConversionRow(&packed->rows.back(), packed->pool) != 0) {
                packed->rows.pop_back();
                return false;
            }
        }
        packed->where.emplace_back(element, first);
    } catch (const std::bad_alloc &) {
        return false;
    }
    size_t row = first / perRow;
    double *to = packed->rows[row] + 4 * (first % perRow), *rowEnd = packed->rows[row] + 4 * perRow;
    visitRuns([&](int r, int from, int end) {
        const double *source = spbBlockAt(element, r, from);
        for (size_t left = 4 * (size_t)std::max(end - from, 0); left > 0;) {
            if (to == rowEnd) {
                to = packed->rows[++row];
                rowEnd = to + 4 * perRow;
            }
            size_t take = std::min(left, (size_t)(rowEnd - to));
            std::copy(source, source + take, to);
            source += take;
            to += take;
            left -= take;
        }
    });
    packed->used = first + count;
    return true;
}

PackedReader spbPackedReader(PackedFactors *packed, int step, SparseElement *element)
{
    PackedReader none{nullptr, element, 0, nullptr, nullptr};
    if (step < 1 || (size_t)step > packed->stepBegins.size())
        return none;
    auto begin = packed->where.begin() + (std::ptrdiff_t)packed->stepBegins[(size_t)step - 1];
    auto end = (size_t)step < packed->stepBegins.size()
                   ? packed->where.begin() + (std::ptrdiff_t)packed->stepBegins[(size_t)step]
                   : packed->where.end();
    auto found = end;
    if (end - begin <= (std::ptrdiff_t)kScannedStep) {
        found = std::find_if(begin, end, [&](const Placed &p) { return p.first == element; });
    } else {
        if (!packed->stepSorted[(size_t)step - 1]) {
            std::sort(begin, end, ByElement);
            packed->stepSorted[(size_t)step - 1] = true;
        }
        found = std::lower_bound(begin, end, Placed(element, 0), ByElement);
        if (found != end && found->first != element)
            found = end;
    }
    if (found == end)
        return none;
    size_t row = found->second / packed->blocksPerRow;
    const double *next = packed->rows[row] + 4 * (found->second % packed->blocksPerRow);
    return PackedReader{packed, element, row, next, packed->rows[row] + 4 * packed->blocksPerRow};
}
