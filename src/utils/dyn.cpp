// Growable arrays of fixed-size elements (also used as stacks). Storage comes
// from the support library's heap, which every container of the system shares.
#include <cstring>

#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Kinds 0 to 5 and 7 have a fixed width and ignore the caller's size; kind 6 and unlisted kinds
// take it as given. DynInit with kind 1 and size 100 thus stores 2-byte elements.
int size_of_kind(int kind, int size)
{
    switch (kind) {
    case 0: return 1;
    case 1: return 2;
    case 2:
    case 3:
    case 4: return 4;
    case 5: return 8;
    case 7: return (int)sizeof(void *);
    default: return size;
    }
}

// The cases must agree with size_of_kind, since the storage is laid out in steps of dyn->size. The
// memcpy branch needs a source and a destination that do not overlap.
void copy_element(const Dyn *dyn, void *to, const void *from)
{
    switch (dyn->kind) {
    case 0: *static_cast<char *>(to) = *static_cast<const char *>(from); break;
    case 1: *static_cast<short *>(to) = *static_cast<const short *>(from); break;
    case 2:
    case 3:
    case 4: *static_cast<int *>(to) = *static_cast<const int *>(from); break;
    case 5: *static_cast<double *>(to) = *static_cast<const double *>(from); break;
    case 7: *static_cast<void **>(to) = *static_cast<void *const *>(from); break;
    default: std::memcpy(to, from, (size_t)dyn->size); break;
    }
}

// Stands in when a kind 5 array is deduplicated without a comparison function.
int compare_doubles_for_dedupe(const void *a, const void *b)
{
    double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

int DynInit(Dyn *dyn, int kind, int size, int initialCount, int growthStep, int zeroFill)
{
    if (!dyn)
        return 0;
    // The fields are filled before the arguments are judged, so a refused DynInit leaves an empty
    // array with null storage.
    dyn->kind = kind;
    dyn->size = size_of_kind(kind, size);
    dyn->initialCount = initialCount;
    dyn->growthStep = growthStep;
    dyn->allocated = 0;
    dyn->used = 0;
    dyn->zeroFill = zeroFill;
    dyn->storage = nullptr;
    if (dyn->size <= 0 || initialCount <= 0 || growthStep <= 0)
        return 0;
    dyn->storage = static_cast<char *>(zeroFill ? gmem_kv_calloc((size_t)initialCount, (size_t)dyn->size)
                                                : gmem_kv_malloc((size_t)initialCount, (size_t)dyn->size));
    if (!dyn->storage)
        return 0;
    dyn->allocated = initialCount;
    return 1;
}

int DynInsureSize(Dyn *dyn, int count)
{
    if (!dyn)
        return 0;
    if (dyn->allocated >= count)
        return 1;
    if (dyn->growthStep <= 0 || dyn->size <= 0)
        return 0;
    // Capacity grows in whole steps: with 10 allocated, a step of 8 and a count of 27, target goes
    // 18, 26, 34.
    int target = dyn->allocated;
    while (target < count)
        target += dyn->growthStep;
    // Growth may move the block, so element pointers taken earlier must not be used afterwards.
    // The fields change only once the new block is there.
    char *grown = static_cast<char *>(gmem_kv_realloc(dyn->storage, (size_t)target, (size_t)dyn->size));
    if (!grown)
        return 0;
    // The old slots keep their contents; just the added tail is cleared.
    if (dyn->zeroFill)
        std::memset(grown + (size_t)dyn->allocated * dyn->size, 0,
                    (size_t)(target - dyn->allocated) * dyn->size);
    dyn->storage = grown;
    dyn->allocated = target;
    return 1;
}

int DynSetSize(Dyn *dyn, int count)
{
    if (!dyn || count < 0 || !DynInsureSize(dyn, count))
        return 0;
    // Dropped slots are cleared now so that a later growth of used exposes zeros again. The length
    // needs the old used, so this precedes the assignment.
    if (dyn->zeroFill && count < dyn->used)
        std::memset(DynElement(dyn, count), 0, (size_t)(dyn->used - count) * dyn->size);
    dyn->used = count;
    return 1;
}

int DynPut(Dyn *dyn, int index, const void *element)
{
    // An index past the end is allowed and the gap counts as used: with used at 2, putting at 5
    // makes used 6, and slots 2 to 4 read as zero if zeroFill is set.
    if (!dyn || index < 0 || !DynInsureSize(dyn, index + 1))
        return 0;
    void *slot = DynElement(dyn, index);
    // A null element just claims the slot; without zeroFill its bytes stay as they were.
    if (element)
        copy_element(dyn, slot, element);
    else if (dyn->zeroFill)
        std::memset(slot, 0, (size_t)dyn->size);
    if (dyn->used < index + 1)
        dyn->used = index + 1;
    return 1;
}

int DynGet(const Dyn *dyn, int index, void *out)
{
    if (!dyn || !out || !dyn->storage || index < 0 || index >= dyn->used)
        return 0;
    copy_element(dyn, out, DynElement(dyn, index));
    return 1;
}

void DynClear(Dyn *dyn)
{
    if (!dyn)
        return;
    // Must come before used is reset, which would make the cleared length zero.
    if (dyn->zeroFill && dyn->storage)
        std::memset(dyn->storage, 0, (size_t)dyn->used * dyn->size);
    dyn->used = 0;
    // Gives back what was grown beyond the first allocation; if shrinking fails, the larger block
    // stays in use.
    if (dyn->allocated > dyn->initialCount && dyn->storage) {
        char *shrunk = static_cast<char *>(gmem_kv_realloc(dyn->storage, (size_t)dyn->initialCount, (size_t)dyn->size));
        if (shrunk) {
            dyn->storage = shrunk;
            dyn->allocated = dyn->initialCount;
        }
    }
}

void DynUnInit(Dyn *dyn)
{
    if (!dyn)
        return;
    // Only the element storage is released, not the Dyn itself, which DynStackInit takes from the
    // same heap.
    gmem_kv_free(dyn->storage);
    dyn->storage = nullptr;
    dyn->allocated = 0;
    dyn->used = 0;
}

int DynForEach(Dyn *dyn, DynVisit visit, void *userData)
{
    if (!dyn)
        return 0;
    if (!dyn->storage)
        return 1;
    // The count and the slot address are read anew on each turn, so elements the visitor appends
    // are visited too.
    for (int i = 0; i < dyn->used; ++i)
        if (visit(DynElement(dyn, i), userData) == 0)
            return 0;
    return 1;
}

// The comparison receives the key first and the element second. Forward gives the lowest matching
// index, otherwise the highest; -1 means no match.
int DynSearch(const Dyn *dyn, const void *key, DynCompare compare, int forward)
{
    if (!dyn || !dyn->storage)
        return -1;
    if (forward) {
        for (int i = 0; i < dyn->used; ++i)
            if (compare(key, DynElement(dyn, i)) == 0)
                return i;
    } else {
        for (int i = dyn->used - 1; i >= 0; --i)
            if (compare(key, DynElement(dyn, i)) == 0)
                return i;
    }
    return -1;
}

void *DynPtrSearch(const Dyn *dyn, const void *key, DynCompare compare, int forward)
{
    int index = DynSearch(dyn, key, compare, forward);
    return index < 0 ? nullptr : DynElement(dyn, index);
}

// Binary search: the elements must already be in ascending order under the same comparison. Among
// several equal elements, whichever is probed first is returned.
int DynSortSearch(const Dyn *dyn, const void *key, DynCompare compare)
{
    if (!dyn || !dyn->storage)
        return -1;
    int low = 0, high = dyn->used - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = compare(key, DynElement(dyn, middle));
        if (order == 0)
            return middle;
        if (order > 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

void *DynPtrSortSearch(const Dyn *dyn, const void *key, DynCompare compare)
{
    int index = DynSortSearch(dyn, key, compare);
    return index < 0 ? nullptr : DynElement(dyn, index);
}

int DynQuikSort(Dyn *dyn, DynCompare compare, int removeDuplicates)
{
    if (!dyn)
        return 0;
    if (dyn->used > 1 && dyn->storage) {
        // Kind 5 is sorted without the comparison function, which may then be null; other kinds
        // need one.
        if (dyn->kind == 5)
            qsort_dbl(reinterpret_cast<double *>(dyn->storage), dyn->used);
        else if (!quikSort(dyn->storage, dyn->used, dyn->size, compare))
            return 0;
    }
    if (removeDuplicates)
        DynDelDupes(dyn, dyn->kind == 5 && !compare ? compare_doubles_for_dedupe : compare);
    return 1;
}

// Only neighbours are compared, so equal elements must be adjacent, as they are after sorting: 1 1
// 2 2 3 becomes 1 2 3, with kept ending at 3.
void DynDelDupes(Dyn *dyn, DynCompare compare)
{
    if (!dyn || !dyn->storage || dyn->used < 2)
        return;
    int kept = 1;
    for (int i = 1; i < dyn->used; ++i) {
        if (compare(DynElement(dyn, kept - 1), DynElement(dyn, i)) == 0)
            continue;
        if (kept != i)
            copy_element(dyn, DynElement(dyn, kept), DynElement(dyn, i));
        ++kept;
    }
    if (dyn->zeroFill)
        std::memset(DynElement(dyn, kept), 0, (size_t)(dyn->used - kept) * dyn->size);
    dyn->used = kept;
}

int DynCopy(Dyn *to, const Dyn *from)
{
    if (!to || !from)
        return 0;
    *to = *from;
    // Drops the pointer just copied from the source, so the two arrays never share a block.
    // Storage that the target held before is not freed here.
    to->storage = nullptr;
    if (!from->storage || from->allocated == 0)
        return 1;
    to->storage = static_cast<char *>(gmem_kv_malloc((size_t)from->allocated, (size_t)from->size));
    if (!to->storage) {
        to->allocated = to->used = 0;
        return 0;
    }
    // Copies the whole capacity rather than the used part, so a zero-filled tail stays zero in the
    // copy.
    std::memcpy(to->storage, from->storage, (size_t)from->allocated * from->size);
    return 1;
}

Dyn *DynStackInit(int depth)
{
    if (depth <= 0)
        return nullptr;
    Dyn *dyn = static_cast<Dyn *>(gmem_kv_malloc(1, sizeof(Dyn)));
    if (!dyn)
        return nullptr;
    // The depth is both first capacity and growth step: a stack of 16 grows to 32, then 48.
    if (!DynInit(dyn, 7, (int)sizeof(void *), depth, depth, 1)) {
        gmem_kv_free(dyn);
        return nullptr;
    }
    return dyn;
}

// Returns the stored pointer, not the address of its slot. Null means an empty stack or a null
// that was pushed.
void *DynStackTop(const Dyn *dyn)
{
    if (!dyn || !dyn->storage || dyn->used < 1)
        return nullptr;
    return *reinterpret_cast<void **>(DynElement(dyn, dyn->used - 1));
}
