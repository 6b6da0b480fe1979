// A summary tree over the Markowitz products: the products themselves are
// the leaves, and each level above holds the least value of every run of 16
// entries of the level below. The least product of a range and the last
// position of a range with a product at most some bound each take a few short
// runs per level, however large the matrix, where a scan of the products
// takes one look per position at every pivot step. The levels add about one
// int per 15 positions to what the ordering holds.
//
// Only the positions of the range being searched (the steps not yet
// eliminated) are kept current: every write of one is followed by
// spcProductChanged. Entries whose run lies wholly inside the range are
// therefore exact, and the queries read the others position by position.
#include <algorithm>
#include <climits>

#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"

namespace {
constexpr long RUN = 16;
constexpr int MAX_LEVELS = 9;
} // namespace

struct ProductTree {
    const int *products;
    // Entries per level: level 0 the positions 0 .. size, level l >= 1 the
    // run minima in levels[l - 1].
    long count[MAX_LEVELS];
    int *levels[MAX_LEVELS];
    int depth; // levels above the products
};

namespace {

int value(const ProductTree *tree, int level, long index)
{
    return level == 0 ? tree->products[index] : tree->levels[level - 1][index];
}

int least_of_run(const ProductTree *tree, int level, long run)
{
    const int *entries = level == 0 ? tree->products : tree->levels[level - 1];
    long first = run * RUN, last = std::min(first + RUN, tree->count[level]);
    int least = INT_MAX;
    if (last - first == RUN) {
        // A whole run in one pass the compiler turns into vector minima.
        for (long i = 0; i < RUN; i++)
            least = std::min(least, entries[first + i]);
        return least;
    }
    for (long i = first; i < last; i++)
        least = std::min(least, entries[i]);
    return least;
}

// The least value of entries lo .. hi of a level, whole runs read from the level above.
int least_in(const ProductTree *tree, int level, long lo, long hi)
{
    int least = INT_MAX;
    long first_run = (lo + RUN - 1) / RUN, last_run = (hi + 1) / RUN - 1;
    if (level == tree->depth || first_run > last_run) {
        for (long i = lo; i <= hi; i++)
            least = std::min(least, value(tree, level, i));
        return least;
    }
    for (long i = lo; i < first_run * RUN; i++)
        least = std::min(least, value(tree, level, i));
    least = std::min(least, least_in(tree, level + 1, first_run, last_run));
    for (long i = (last_run + 1) * RUN; i <= hi; i++)
        least = std::min(least, value(tree, level, i));
    return least;
}

// The last entry of lo .. hi of a level whose value is at most `bound`, or -1.
long last_at_most(const ProductTree *tree, int level, long lo, long hi, int bound)
{
    long first_run = (lo + RUN - 1) / RUN, last_run = (hi + 1) / RUN - 1;
    if (level == tree->depth || first_run > last_run) {
        for (long i = hi; i >= lo; i--)
            if (value(tree, level, i) <= bound)
                return i;
        return -1;
    }
    for (long i = hi; i >= (last_run + 1) * RUN; i--)
        if (value(tree, level, i) <= bound)
            return i;
    long run = last_at_most(tree, level + 1, first_run, last_run, bound);
    if (run >= 0) {
        // A whole run inside the range holds its exact least value: one of its entries qualifies.
        long i = run * RUN + RUN - 1;
        while (i > run * RUN && value(tree, level, i) > bound)
            i--;
        return i;
    }
    for (long i = first_run * RUN - 1; i >= lo; i--)
        if (value(tree, level, i) <= bound)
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
    while (count[depth] > 1 && depth + 1 < MAX_LEVELS) {
        count[depth + 1] = (count[depth] + RUN - 1) / RUN;
        total += count[depth + 1];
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
        if (level == 0)
            continue;
        tree->levels[level - 1] = entry;
        for (long run = 0; run < count[level]; run++)
            entry[run] = least_of_run(tree, level - 1, run);
        entry += count[level];
    }
    return tree;
}

void spcDestroyProductTree(ProductTree *tree)
{
    if (tree)
        qcl_free(tree);
}

void spcProductChanged(ProductTree *tree, int position)
{
    long index = position;
    for (int level = 1; level <= tree->depth; level++) {
        index /= RUN;
        int least = least_of_run(tree, level - 1, index);
        int &entry = tree->levels[level - 1][index];
        // An entry that keeps its value leaves the ones above it unchanged.
        if (entry == least)
            return;
        entry = least;
    }
}

int spcLeastProduct(const ProductTree *tree, int low, int high)
{
    return low > high ? INT_MAX : least_in(tree, 0, low, high);
}

int spcLastAtMost(const ProductTree *tree, int low, int high, int bound)
{
    return low > high ? -1 : static_cast<int>(last_at_most(tree, 0, low, high, bound));
}
