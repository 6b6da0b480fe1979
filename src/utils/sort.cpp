// Quicksorts (generic and for doubles) and a heap sort for doubles.
#include <cstring>

#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Scratch space for the generic partition: the pivot and a swap slot.
char *scratch = nullptr;
// Both slots have this many bytes, and smaller elements reuse them. The buffer is shared by every
// call, so a compare function must not itself call quikSort: that would overwrite the pivot in
// use.
int scratchElementSize = 0;

// Widening the index first keeps the byte offset from overflowing int in large arrays.
char *element_at(void *base, int index, int size) { return static_cast<char *>(base) + (size_t)index * size; }

// Pivot: the larger of element 0 and the first element that differs from it;
// -1 when all elements compare equal (the range is sorted).
int findpivot(void *base, int n, int size, int (*compare)(const void *, const void *))
{
    for (int i = 1; i < n; ++i) {
        int order = compare(element_at(base, 0, size), element_at(base, i, size));
        if (order > 0)
            return 0;
        if (order < 0)
            return i;
    }
    return -1;
}

// Needs a pivot from findpivot: some element is then below it and some element is not, so both
// scans stop inside the range without bounds checks. The result, from 1 to n - 1, counts the
// elements below the pivot. For 3, 1, 2 the pivot is 3; one swap gives 2, 1, 3 and the result is
// 2.
int partition(void *base, int n, int size, int pivot, int (*compare)(const void *, const void *))
{
    // Copied out because the swaps may move the pivot element.
    std::memcpy(scratch, element_at(base, pivot, size), (size_t)size);
    int left = 0, right = n - 1;
    for (;;) {
        while (compare(element_at(base, left, size), scratch) < 0)
            ++left;
        while (compare(element_at(base, right, size), scratch) >= 0)
            --right;
        if (left >= right)
            return left;
        char *swap = scratch + size;
        std::memcpy(swap, element_at(base, left, size), (size_t)size);
        std::memcpy(element_at(base, left, size), element_at(base, right, size), (size_t)size);
        std::memcpy(element_at(base, right, size), swap, (size_t)size);
        ++left;
        --right;
    }
}

// Probing from the middle splits sorted input evenly: 1, 2, 3, 4 yields index 2, hence two
// elements on each side.
int findpivot_dbl(const double *v, int n)
{
    for (int i = n / 2; i >= 1; --i) {
        if (v[0] > v[i])
            return 0;
        if (v[0] < v[i])
            return i;
    }
    for (int i = n / 2 + 1; i < n; ++i) {
        if (v[0] > v[i])
            return 0;
        if (v[0] < v[i])
            return i;
    }
    return -1;
}

// Here end is the last index included, and both subtrees below start must already be heaps.
void sift_down(double *v, int start, int end)
{
    int root = start;
    while (2 * root + 1 <= end) {
        int child = 2 * root + 1;
        if (child + 1 <= end && v[child] < v[child + 1])
            ++child;
        if (v[root] >= v[child])
            return;
        double t = v[root];
        v[root] = v[child];
        v[child] = t;
        root = child;
    }
}

} // namespace

// Returns 0 only when the scratch space cannot be grown. Recursive calls keep the same size, so
// they never reallocate it.
int quikSort(void *base, int n, int size, int (*compare)(const void *, const void *))
{
    if (n < 2)
        return 1;
    if (!scratch || scratchElementSize < size) {
        char *grown = static_cast<char *>(gmem_kv_realloc(scratch, 2, (size_t)size));
        if (!grown) {
            std::fputs("<partition>: out of memory\n", stderr);
            return 0;
        }
        scratch = grown;
        scratchElementSize = size;
    }
    while (n > 1) {
        int pivot = findpivot(base, n, size, compare);
        if (pivot < 0)
            return 1;
        int below = partition(base, n, size, pivot, compare);
        if (below > 1 && !quikSort(base, below, size, compare))
            return 0;
        // The upper part is sorted by the loop rather than by recursion.
        base = element_at(base, below, size);
        n -= below;
    }
    return 1;
}

void qsort_dbl(double *v, int n)
{
    while (n > 1) {
        int pivot = findpivot_dbl(v, n);
        if (pivot < 0)
            return;
        double p = v[pivot];
        int left = 0, right = n - 1;
        for (;;) {
            while (v[left] < p)
                ++left;
            while (v[right] >= p)
                --right;
            if (left >= right)
                break;
            double t = v[left];
            v[left] = v[right];
            v[right] = t;
            ++left;
            --right;
        }
        if (left > 1)
            qsort_dbl(v, left);
        v += left;
        n -= left;
    }
}

void HeapSort(int n, double *v)
{
    if (n <= 1)
        return;
    // Starts at the last parent, index 1 for n = 5; leaves are already heaps.
    for (int start = n / 2 - 1; start >= 0; --start)
        sift_down(v, start, n - 1);
    // The largest remaining value moves behind the shrinking heap, giving ascending order.
    for (int end = n - 1; end > 0; --end) {
        double t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift_down(v, 0, end - 1);
    }
}
