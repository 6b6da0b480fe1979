// A summary tree over the Markowitz products: level 0 holds the products as
// last reported, and each level above holds the least value of every run of
// 16 entries of the level below. The least product of a range and the last
// position of a range with a product at most some bound each take a few short
// runs per level, however large the matrix, where a scan of the products
// takes one look per position at every pivot step. The levels add about one
// int per position and one per 15 positions to what the ordering holds.
//
// Only the positions of the range being searched (the steps not yet
// eliminated) are kept current: every write of one is followed by
// spcProductChanged before the next query. Entries whose run lies wholly
// inside the range are therefore exact, and the queries read the others
// position by position. Every level is padded with the ceiling to whole runs,
// so a run is always reduced in one pass; the last run of a level, which
// holds the last position, is exact whenever it lies inside the range.
#include <algorithm>
#include <climits>

#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"

namespace {
constexpr long RUN = 16;
constexpr int MAX_LEVELS = 9;

long whole_runs(long entries) { return (entries + RUN - 1) / RUN; }
} // namespace

struct ProductTree {
    const int *products;
    // Entries per level (padding not counted): level 0 the positions
    // 0 .. size, level l >= 1 the run minima of level l - 1.
    long count[MAX_LEVELS];
    int *levels[MAX_LEVELS];
    int depth; // levels above the products
};

namespace {

int least_of_run(const ProductTree *tree, int level, long run)
{
    // A whole run in one pass the compiler turns into vector minima.
    const int *entries = tree->levels[level] + run * RUN;
    int least = INT_MAX;
    for (long i = 0; i < RUN; i++)
        least = std::min(least, entries[i]);
    return least;
}

// The whole runs of a level inside entries lo .. hi: first .. last (none
// when first > last). The last run of the level counts as whole when hi is
// the level's last entry, its padding holding the ceiling.
void runs_inside(const ProductTree *tree, int level, long lo, long hi, long *first, long *last)
{
    *first = (lo + RUN - 1) / RUN;
    *last = hi == tree->count[level] - 1 ? hi / RUN : (hi + 1) / RUN - 1;
}

// The least value of entries lo .. hi of a level and the last entry holding
// it, whole runs read from the level above; {INT_MAX, -1} when every value
// is the ceiling. The parts are taken from the last entry down and a value
// replaces the one held only when it is smaller, so among equal values the
// last entry wins.
struct Least {
    int value;
    long at;
};

Least last_of_least(const ProductTree *tree, int level, long lo, long hi)
{
    const int *entries = tree->levels[level];
    Least best = {INT_MAX, -1};
    auto take_down = [&](long from, long to) {
        for (long i = from; i >= to; i--)
            if (entries[i] < best.value)
                best = {entries[i], i};
    };
    long first_run, last_run;
    runs_inside(tree, level, lo, hi, &first_run, &last_run);
    if (level == tree->depth || first_run > last_run) {
        take_down(hi, lo);
        return best;
    }
    take_down(hi, (last_run + 1) * RUN);
    Least middle = last_of_least(tree, level + 1, first_run, last_run);
    if (middle.value < best.value) {
        // A whole run inside the range holds its exact least value in one of its entries.
        long i = std::min(middle.at * RUN + RUN - 1, hi);
        while (entries[i] != middle.value)
            i--;
        best = {middle.value, i};
    }
    take_down(first_run * RUN - 1, lo);
    return best;
}

// The last entry of lo .. hi of a level whose value is at most `bound`, or -1.
long last_at_most(const ProductTree *tree, int level, long lo, long hi, int bound)
{
    const int *entries = tree->levels[level];
    long first_run, last_run;
    runs_inside(tree, level, lo, hi, &first_run, &last_run);
    if (level == tree->depth || first_run > last_run) {
        for (long i = hi; i >= lo; i--)
            if (entries[i] <= bound)
                return i;
        return -1;
    }
    for (long i = hi; i >= (last_run + 1) * RUN; i--)
        if (entries[i] <= bound)
            return i;
    long run = last_at_most(tree, level + 1, first_run, last_run, bound);
    if (run >= 0) {
        // A whole run inside the range holds its exact least value: one of
        // its entries qualifies (none of the padding, which a bound below
        // the ceiling never takes and the start at hi leaves out).
        long i = std::min(run * RUN + RUN - 1, hi);
        while (i > run * RUN && entries[i] > bound)
            i--;
        return i;
    }
    for (long i = first_run * RUN - 1; i >= lo; i--)
        if (entries[i] <= bound)
            return i;
    return -1;
}

} // namespace

ProductTree *spcCreateProductTree(const int *products, int size)
{
    long count[MAX_LEVELS];
    long total = 0;
    int depth = 0;
    count[0] = static_cast<long>(size) + 1;
    total = whole_runs(count[0]) * RUN;
    while (count[depth] > 1 && depth + 1 < MAX_LEVELS) {
        count[depth + 1] = whole_runs(count[depth]);
        total += whole_runs(count[depth + 1]) * RUN;
        depth++;
    }
    auto *tree = static_cast<ProductTree *>(qcl_malloc(sizeof(ProductTree) + total * sizeof(int)));
    if (!tree)
        return nullptr;
    tree->products = products;
    tree->depth = depth;
    int *entry = reinterpret_cast<int *>(tree + 1);
    for (int level = 0; level <= depth; level++) {
        tree->count[level] = count[level];
        tree->levels[level] = entry;
        long padded = whole_runs(count[level]) * RUN;
        for (long i = 0; i < padded; i++)
            entry[i] = i >= count[level] ? INT_MAX
                       : level == 0      ? products[i]
                                         : least_of_run(tree, level - 1, i);
        entry += padded;
    }
    return tree;
}

void spcDestroyProductTree(ProductTree *tree)
{
    if (tree)
        qcl_free(tree);
}

// An entry changes from `was` to `now`; the run minimum above it changes only
// when `now` goes below it, or when `was` was it and `now` is larger (then
// the run is reduced again). Exact entries stay exact: each is the least of
// exact entries below it.
void spcProductChanged(ProductTree *tree, int position)
{
    long index = position;
    int now = tree->products[index];
    int &leaf = tree->levels[0][index];
    int was = leaf;
    if (now == was)
        return;
    leaf = now;
    for (int level = 1; level <= tree->depth; level++) {
        index /= RUN;
        int &entry = tree->levels[level][index];
        int least;
        if (now < entry)
            least = now;
        else if (was == entry)
            least = least_of_run(tree, level - 1, index);
        else
            return;
        if (least == entry)
            return;
        was = entry;
        now = least;
        entry = least;
    }
}

int spcLastOfLeast(const ProductTree *tree, int low, int high, int *least)
{
    Least found = low > high ? Least{INT_MAX, -1} : last_of_least(tree, 0, low, high);
    *least = found.value;
    return static_cast<int>(found.at);
}

int spcLastAtMost(const ProductTree *tree, int low, int high, int bound)
{
    return low > high ? -1 : static_cast<int>(last_at_most(tree, 0, low, high, bound));
}
