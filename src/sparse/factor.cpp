// Markowitz ordering with threshold pivoting, and LU factorisation in place.
// After factorisation each diagonal element holds the reciprocal of its pivot,
// the elements below it the lower factor L, the elements right of it the unit
// upper factor U.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

// The unsettled elements of one column in an array: walking it needs no
// element before the next is known, so the reads of the elements overlap.
struct ElementArray {
    SparseElement **items;
    int count;
    int capacity;
    // The first items of every column lie in one block of the ordering
    // (made to the columns' counts); an array that outgrows its part moves
    // to a block of its own.
    bool in_shared_block;
};

// Work arrays of an ordering that defers sorting: by row, the element of the
// pivot column in it (null outside an elimination step) and the last upper
// whose column was found to hold an element in that row (an element is an
// upper at one step only, so the marks are never cleared), room for the
// pivot row and column gathered in order, and by column its unsettled
// elements.
struct OrderingWork {
    SparseElement **lower_in_row;
    SparseElement **hit_by;
    SparseElement **uppers;
    SparseElement **lowers;
    ElementArray *unsettled_in_col;
};

// A bit per position, and above it levels with a bit per word of the level
// below, set when that word has any bit set: the largest marked position
// below a given one takes a few word operations however large the matrix.
struct ZeroProductIndex {
    static constexpr int MAX_LEVELS = 8;
    uint64_t *levels[MAX_LEVELS];
    int depth;
};

namespace {

constexpr int MARKOWITZ_GUARD = 32767;
constexpr int LARGEST_PRODUCT = INT_MAX;
constexpr long long TIES_MULTIPLIER = 5;
constexpr int PREFETCH_DISTANCE = 24;
// Fill-ins made by an ordering from which its freed work arrays are worth
// giving back to the system.
constexpr int LARGE_ORDERING_FILLINS = 32768;

double magnitude(const SparseElement *element) { return spcCmplxMagnitude(element); }

// True while an ordering keeps only the leading, settled part of each list in
// order (every list is sorted again at its end).
bool deferring(SparseMatrix *matrix) { return matrix->Work != nullptr; }

// The rows or the columns as lists: `settled` holds per line the last element
// of its sorted leading part (null: none), `index` the number along the line,
// `prev` and `set_prev` read and write the predecessor along it.
struct Lines {
    SparseElement **heads;
    SparseElement **settled;
    int SparseElement::*index;
    SparseElement *SparseElement::*next;
    SparseElement *(*prev)(const SparseElement *);
    void (*set_prev)(SparseElement *, SparseElement *);
};

Lines rows_of(SparseMatrix *matrix)
{
    return {matrix->RowHeads, matrix->LastLeftOfStep, &SparseElement::Col, &SparseElement::RowNext,
            spcRowPrev, spcSetRowPrev};
}

Lines cols_of(SparseMatrix *matrix)
{
    return {matrix->ColHeads, matrix->LastAboveStep, &SparseElement::Row, &SparseElement::ColNext,
            spcColPrev, spcSetColPrev};
}

SparseElement *first_unsettled(const Lines &lines, int line)
{
    SparseElement *last = lines.settled[line];
    return last ? last->*lines.next : lines.heads[line];
}

// Visits the unsettled elements of a column while sorting is deferred: those
// of its list from first_unsettled on, read from the column's array, whose
// walk waits on no link (the order differs from the list's).
template <typename Visit> void for_each_unsettled_in_col(SparseMatrix *matrix, int col, Visit visit)
{
    const ElementArray &column = matrix->Work->unsettled_in_col[col];
    for (int k = 0; k < column.count; k++)
        visit(column.items[k]);
}

// Of the elements from `element` on, the one with the least number above
// `above`, `skip` excepted: the one a sorted list would give first.
SparseElement *least_after(SparseElement *element, int above, int skip, int SparseElement::*index,
                           SparseElement *SparseElement::*next)
{
    SparseElement *least = nullptr;
    for (; element; element = element->*next) {
        int k = element->*index;
        if (k > above && k != skip && (!least || k < least->*index))
            least = element;
    }
    return least;
}

// Moves an unsettled element to the front of the unsettled part of its line
// and makes it the last settled one.
void settle(const Lines &lines, int line, SparseElement *element)
{
    SparseElement *last = lines.settled[line];
    SparseElement *front = first_unsettled(lines, line);
    if (front != element) {
        SparseElement *before = lines.prev(element), *after = element->*lines.next;
        before->*lines.next = after;
        if (after)
            lines.set_prev(after, before);
        element->*lines.next = front;
        lines.set_prev(element, last);
        lines.set_prev(front, element);
        if (last)
            last->*lines.next = element;
        else
            lines.heads[line] = element;
    }
    lines.settled[line] = element;
}

// Sorts elements of one line by their number along it.
void sort_by_number(SparseElement **elements, int count, int SparseElement::*index)
{
    std::sort(elements, elements + count, [index](const SparseElement *a, const SparseElement *b) {
        return a->*index < b->*index;
    });
}

// Copies a list from `element` on into `buffer`, sorted by number; returns the count.
int gather_sorted(SparseElement *element, SparseElement **buffer, int SparseElement::*index,
                  SparseElement *SparseElement::*next)
{
    int count = 0;
    for (; element; element = element->*next)
        buffer[count++] = element;
    sort_by_number(buffer, count, index);
    return count;
}

// Puts the unsettled part of a line in order.
void sort_unsettled(const Lines &lines, int line, SparseElement **buffer)
{
    int count = gather_sorted(first_unsettled(lines, line), buffer, lines.index, lines.next);
    SparseElement *before = lines.settled[line];
    for (int k = 0; k < count; k++) {
        SparseElement *element = buffer[k];
        if (before)
            before->*lines.next = element;
        else
            lines.heads[line] = element;
        lines.set_prev(element, before);
        before = element;
    }
    if (before)
        before->*lines.next = nullptr;
}

// The unsettled arrays live on the C library's heap. They double as their
// columns fill and go one by one as the columns are eliminated, the early
// columns' small ones first; the program's allocator keeps freed blocks to
// their size classes, so those stayed resident beside the fill-ins that the
// later, larger arrays grew into (32 MB of the 200x200 mesh's peak), while
// the C heap joins neighbouring free blocks and serves the larger arrays
// from them.
bool append(ElementArray *array, SparseElement *element)
{
    if (array->count == array->capacity) {
        int capacity = array->capacity < 4 ? 8 : 2 * array->capacity;
        size_t bytes = static_cast<size_t>(capacity) * sizeof(SparseElement *);
        SparseElement **items;
        if (array->in_shared_block) {
            items = static_cast<SparseElement **>(std::malloc(bytes));
            if (items && array->count > 0)
                std::memcpy(items, array->items, static_cast<size_t>(array->count) * sizeof(SparseElement *));
        } else {
            items = static_cast<SparseElement **>(std::realloc(array->items, bytes));
        }
        if (!items)
            return false;
        array->items = items;
        array->capacity = capacity;
        array->in_shared_block = false;
    }
    array->items[array->count++] = element;
    return true;
}

void free_items(ElementArray *array)
{
    if (!array->in_shared_block)
        std::free(array->items);
    *array = {};
}

// Fills the unsettled arrays of the columns from `step` on, their first
// items in one block sized by the column counts, which CountMarkowitz has
// just made from `step` (each the column's elements in the reduced matrix
// less one); false when out of memory, with `*block` still to be freed.
bool gather_unsettled_columns(SparseMatrix *matrix, ElementArray *arrays, int step, SparseElement ***block)
{
    size_t total = 0;
    for (int col = step; col <= matrix->Size; col++)
        total += static_cast<size_t>(std::max(matrix->MarkoColCount[col] + 1, 0));
    *block = static_cast<SparseElement **>(std::malloc(std::max<size_t>(total, 1) * sizeof(SparseElement *)));
    if (!*block)
        return false;
    SparseElement **items = *block;
    Lines cols = cols_of(matrix);
    for (int col = step; col <= matrix->Size; col++) {
        int capacity = std::max(matrix->MarkoColCount[col] + 1, 0);
        arrays[col] = {items, 0, capacity, true};
        items += capacity;
        for (SparseElement *e = first_unsettled(cols, col); e; e = e->ColNext)
            if (!append(&arrays[col], e))
                return false;
    }
    return true;
}

// The arrays of an ordering go back with their pages: the compiled arrays
// that follow have other sizes and would not reuse them.
void free_unsettled_columns(ElementArray *arrays, SparseElement **block, int size)
{
    for (int col = 0; col <= size; col++)
        free_items(&arrays[col]);
    std::free(block);
    MMdiscard(arrays);
}

// Sets the predecessors along every line and, the lists being sorted, the
// last element of each before `step`.
void prepare_lines(const Lines &lines, int size, int step)
{
    for (int line = 1; line <= size; line++) {
        SparseElement *before = nullptr;
        lines.settled[line] = nullptr;
        for (SparseElement *e = lines.heads[line]; e; e = e->*lines.next) {
            lines.set_prev(e, before);
            if (e->*lines.index < step)
                lines.settled[line] = e;
            before = e;
        }
    }
}

// True when no element uses the fields that hold the predecessors during a
// deferred ordering (a plain matrix without an index frame or bandwidth
// marks): only then may the ordering borrow them.
bool predecessor_room(SparseMatrix *matrix)
{
    if (matrix->IsBlockMatrix || matrix->IsFlexMatrix || matrix->ArrayManager)
        return false;
    for (int col = 1; col <= matrix->Size; col++)
        for (const SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            if (e->ConversionMatrix || e->Bandwidth != -1 || e->FrameNumber != -1)
                return false;
    return true;
}

void forget_predecessors(SparseMatrix *matrix)
{
    for (int col = 1; col <= matrix->Size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            spcForgetPredecessors(e);
}

// Markowitz product that saturates instead of overflowing.
int guarded_product(int rows, int cols)
{
    if ((rows > MARKOWITZ_GUARD && cols != 0) || (cols > MARKOWITZ_GUARD && rows != 0)) {
        double product = static_cast<double>(rows) * cols;
        return product >= 2147483647.0 ? LARGEST_PRODUCT : static_cast<int>(product);
    }
    return rows * cols;
}

int MatrixIsSingular(SparseMatrix *matrix, int step) { return spcZeroPivot(matrix, step); }

void CountMarkowitz(SparseMatrix *matrix, double *rhs, int step)
{
    int size = matrix->Size;
    for (int i = step; i <= size; i++) {
        int count = -1;
        for (SparseElement *element = matrix->RowHeads[i]; element; element = element->RowNext)
            if (element->Col >= step)
                count++;
        if (rhs) {
            int external = matrix->IntToExtRow[i];
            if (matrix->IsComplex) {
                if (rhs[2 * external] != 0.0 || rhs[2 * external + 1] != 0.0)
                    count++;
            } else if (rhs[external] != 0.0) {
                count++;
            }
        }
        matrix->MarkoRowCount[i] = count;
    }
    for (int j = step; j <= size; j++) {
        int count = -1;
        for (SparseElement *element = matrix->ColHeads[j]; element; element = element->ColNext)
            if (element->Row >= step)
                count++;
        matrix->MarkoColCount[j] = count;
    }
}

// Largest magnitude in the candidate's column at rows >= step, the candidate's
// own row excluded.
double FindBiggestInColExclude(SparseMatrix *matrix, SparseElement *candidate, int step)
{
    double largest = 0.0;
    auto consider = [&](const SparseElement *element) {
        if (element->Row < step || element == candidate)
            return;
        double m = magnitude(element);
        if (m > largest)
            largest = m;
    };
    if (deferring(matrix))
        for_each_unsettled_in_col(matrix, candidate->Col, consider);
    else
        for (SparseElement *element = matrix->ColHeads[candidate->Col]; element; element = element->ColNext)
            consider(element);
    return largest;
}

bool acceptable(SparseMatrix *matrix, SparseElement *candidate, int step)
{
    double m = magnitude(candidate);
    return m > matrix->AbsPivotThreshold &&
           m > matrix->RelPivotThreshold * FindBiggestInColExclude(matrix, candidate, step);
}

SparseElement *first_in_row_from(SparseMatrix *matrix, int row, int step)
{
    if (deferring(matrix))
        return least_after(first_unsettled(rows_of(matrix), row), step - 1, -1, &SparseElement::Col,
                           &SparseElement::RowNext);
    SparseElement *element = matrix->RowHeads[row];
    while (element && element->Col < step)
        element = element->RowNext;
    return element;
}

SparseElement *first_in_col_from(SparseMatrix *matrix, int col, int step)
{
    if (deferring(matrix))
        return least_after(first_unsettled(cols_of(matrix), col), step - 1, -1, &SparseElement::Row,
                           &SparseElement::ColNext);
    SparseElement *element = matrix->ColHeads[col];
    while (element && element->Row < step)
        element = element->ColNext;
    return element;
}

// An index of positions 0 .. size + 1 with none marked, in one block; null
// when out of memory.
ZeroProductIndex *create_zero_index(int size)
{
    size_t words[ZeroProductIndex::MAX_LEVELS];
    size_t total = 0;
    int depth = 0;
    size_t count = static_cast<size_t>(size) / 64 + 1;
    for (;;) {
        words[depth++] = count;
        total += count;
        if (count == 1)
            break;
        count = (count - 1) / 64 + 1;
    }
    auto *zeros = static_cast<ZeroProductIndex *>(
        qcl_calloc(1, sizeof(ZeroProductIndex) + total * sizeof(uint64_t)));
    if (!zeros)
        return nullptr;
    auto *word = reinterpret_cast<uint64_t *>(zeros + 1);
    for (int level = 0; level < depth; level++) {
        zeros->levels[level] = word;
        word += words[level];
    }
    zeros->depth = depth;
    return zeros;
}

void mark_zero(ZeroProductIndex *zeros, size_t position)
{
    for (int level = 0; level < zeros->depth; level++) {
        uint64_t bit = uint64_t{1} << (position & 63);
        uint64_t &word = zeros->levels[level][position >> 6];
        bool had_any = word != 0;
        word |= bit;
        if (had_any)
            return;
        position >>= 6;
    }
}

void unmark_zero(ZeroProductIndex *zeros, size_t position)
{
    for (int level = 0; level < zeros->depth; level++) {
        uint64_t &word = zeros->levels[level][position >> 6];
        word &= ~(uint64_t{1} << (position & 63));
        if (word != 0)
            return;
        position >>= 6;
    }
}

// The largest marked position below `position`, or -1.
long marked_before(const ZeroProductIndex *zeros, size_t position)
{
    int level = 0;
    for (;; level++) {
        if (level == zeros->depth)
            return -1;
        size_t word = position >> 6;
        uint64_t below = zeros->levels[level][word] & ((uint64_t{1} << (position & 63)) - 1);
        if (below) {
            position = (word << 6) | static_cast<size_t>(63 - __builtin_clzll(below));
            break;
        }
        if (word == 0)
            return -1;
        position = word;
    }
    while (level-- > 0)
        position = (position << 6) | static_cast<size_t>(63 - __builtin_clzll(zeros->levels[level][position]));
    return static_cast<long>(position);
}

// The next index below `index` whose product lies in [low, high); the caller
// has put such a sentinel below the range. Runs of eight are tested with
// vector compares before the exact search.
int scan_down(const int *products, int index, int low, int high)
{
    typedef int Four __attribute__((vector_size(16)));
    constexpr int RUN = 8;
    const Four lows = {low, low, low, low}, highs = {high, high, high, high};
    while (index > RUN) {
        Four first, second;
        std::memcpy(&first, products + index - RUN, sizeof first);
        std::memcpy(&second, products + index - RUN + 4, sizeof second);
        Four in = ((first >= lows) & (first < highs)) | ((second >= lows) & (second < highs));
        if (in[0] | in[1] | in[2] | in[3])
            break;
        index -= RUN;
    }
    do
        index--;
    while (products[index] < low || products[index] >= high);
    return index;
}

// The next index below `index` (at most Size + 2) whose product is zero, as
// scan_down finds it with the sentinels of the singleton search: Size + 1
// stands for `step`, and step - 1 is returned when no position is left.
// Positions marked in the index whose product is no longer zero are dropped
// on the way.
int next_zero_product(SparseMatrix *matrix, int index, int step)
{
    int *products = matrix->MarkoProduct;
    ZeroProductIndex *zeros = matrix->ZeroProducts;
    if (!zeros)
        return scan_down(products, index, 0, 1);
    int size = matrix->Size;
    if (index == size + 2) {
        if (products[size + 1] == 0)
            return size + 1;
        index = size + 1;
    }
    for (;;) {
        long found = marked_before(zeros, static_cast<size_t>(index));
        if (found < step)
            return step - 1;
        index = static_cast<int>(found);
        if (products[index] == 0)
            return index;
        unmark_zero(zeros, static_cast<size_t>(index));
    }
}

SparseElement *SearchForSingleton(SparseMatrix *matrix, int step)
{
    int size = matrix->Size;
    int *products = matrix->MarkoProduct;
    products[size + 1] = products[step];
    products[step - 1] = 0;
    int singletons = matrix->SingletonCount--;
    int index = size + 2;
    while (singletons-- > 0) {
        index = next_zero_product(matrix, index, step);
        int i = index;
        if (i < step)
            break;
        if (i == size + 1)
            i = step;
        SparseElement *candidate = matrix->DiagElems[i];
        if (candidate) {
            if (acceptable(matrix, candidate, step))
                return candidate;
        } else if (matrix->MarkoColCount[i] != 0) {
            candidate = first_in_row_from(matrix, i, step);
            if (!candidate)
                break;
            if (acceptable(matrix, candidate, step))
                return candidate;
        } else {
            candidate = first_in_col_from(matrix, i, step);
            if (!candidate)
                break;
            if (acceptable(matrix, candidate, step))
                return candidate;
            if (matrix->MarkoRowCount[i] == 0) {
                candidate = first_in_row_from(matrix, i, step);
                if (!candidate)
                    break;
                if (acceptable(matrix, candidate, step))
                    return candidate;
            }
        }
    }
    matrix->SingletonCount++;
    return nullptr;
}

// The elements next to a diagonal in its row and its column in sorted
// order; when it is last in both, the first of each at or after `step`
// other than the diagonal.
void neighbours_of_diagonal(SparseMatrix *matrix, SparseElement *diagonal, int step,
                            SparseElement **in_row, SparseElement **in_col)
{
    int i = diagonal->Row;
    if (deferring(matrix)) {
        SparseElement *row = first_unsettled(rows_of(matrix), i);
        SparseElement *col = first_unsettled(cols_of(matrix), i);
        *in_row = least_after(row, i, -1, &SparseElement::Col, &SparseElement::RowNext);
        *in_col = least_after(col, i, -1, &SparseElement::Row, &SparseElement::ColNext);
        if (!*in_row && !*in_col) {
            *in_row = least_after(row, step - 1, i, &SparseElement::Col, &SparseElement::RowNext);
            *in_col = least_after(col, step - 1, i, &SparseElement::Row, &SparseElement::ColNext);
        }
        return;
    }
    *in_row = diagonal->RowNext;
    *in_col = diagonal->ColNext;
    if (!*in_row && !*in_col) {
        *in_row = matrix->RowHeads[i];
        while (*in_row && ((*in_row)->Col < step || (*in_row)->Col == i))
            *in_row = (*in_row)->RowNext;
        *in_col = matrix->ColHeads[i];
        while (*in_col && ((*in_col)->Row < step || (*in_col)->Row == i))
            *in_col = (*in_col)->ColNext;
    }
}

// A diagonal the quick search may take: present and above the absolute threshold.
SparseElement *usable_diagonal(SparseMatrix *matrix, int i)
{
    SparseElement *diagonal = matrix->DiagElems[i];
    return diagonal && magnitude(diagonal) > matrix->AbsPivotThreshold ? diagonal : nullptr;
}

// A diagonal of product 1 with one symmetric pair of neighbours and no larger
// than them is unlikely to add rounding error: the quick search takes it at once.
bool taken_at_once(SparseMatrix *matrix, SparseElement *diagonal, int step)
{
    SparseElement *in_row, *in_col;
    neighbours_of_diagonal(matrix, diagonal, step, &in_row, &in_col);
    if (!in_row || !in_col || in_row->Col != in_col->Row)
        return false;
    double a = magnitude(in_row), b = magnitude(in_col);
    return magnitude(diagonal) >= (a > b ? a : b);
}

// What the quick diagonal search found: a diagonal taken at once (no further
// test), or the choice of least product, still to face the relative threshold.
struct QuickChoice {
    SparseElement *element = nullptr;
    bool at_once = false;
};

// The quick search as a scan of every product, in its visiting order: step
// (kept in the scratch slot Size + 1) first, then Size down to step + 1. Only a
// product below the least one chosen so far is looked at, so among equal
// products the first visited wins.
QuickChoice quick_search_by_scan(SparseMatrix *matrix, int step)
{
    int size = matrix->Size;
    int *products = matrix->MarkoProduct;
    int min_product = LARGEST_PRODUCT;
    QuickChoice choice;
    int index = size + 2;
    for (;;) {
        index = scan_down(products, index, INT_MIN, min_product);
        int i = index;
        if (i < step)
            break;
        if (i == size + 1)
            i = step;
        SparseElement *diagonal = usable_diagonal(matrix, i);
        if (!diagonal)
            continue;
        if (products[index] == 1 && taken_at_once(matrix, diagonal, step))
            return {diagonal, true};
        min_product = products[index];
        choice.element = diagonal;
    }
    return choice;
}

// The positions a tree search passed over because they have no usable
// diagonal: their products read as the ceiling, which no search takes, until
// the search ends. Past `CAPACITY` of them the tree search gives way to the
// scan, which passes over such positions at no extra cost.
struct SetAside {
    static constexpr int CAPACITY = 32;
    SparseMatrix *matrix;
    int positions[CAPACITY];
    int products[CAPACITY];
    int count = 0;

    explicit SetAside(SparseMatrix *m) : matrix(m) {}
    ~SetAside()
    {
        while (count > 0) {
            count--;
            matrix->MarkoProduct[positions[count]] = products[count];
            spcProductChanged(matrix->ProductMinima, positions[count]);
        }
    }
    bool add(int position)
    {
        if (count == CAPACITY)
            return false;
        positions[count] = position;
        products[count++] = matrix->MarkoProduct[position];
        matrix->MarkoProduct[position] = LARGEST_PRODUCT;
        spcProductChanged(matrix->ProductMinima, position);
        return true;
    }
};

// The first position in the scan's visiting order whose key is at most
// `bound` and whose diagonal is usable, setting aside those passed over; 0
// when there is none, -1 when too many were passed over.
int first_usable_at_most(SparseMatrix *matrix, SetAside &aside, int step, int bound)
{
    ProductTree *tree = matrix->ProductMinima;
    for (;;) {
        int i = matrix->MarkoProduct[step] <= bound ? step : spcLastAtMost(tree, step + 1, matrix->Size, bound);
        if (i < 0)
            return 0;
        if (usable_diagonal(matrix, i))
            return i;
        if (!aside.add(i))
            return -1;
    }
}

// The scan's result read from the product tree. The scan keeps the first
// visited of the least products, unless before it, while every product seen
// was above 1, it met a product-1 diagonal it takes at once: that can only be
// the first visited of the usable positions whose product is at most 1.
// False when the scan must decide.
bool quick_search_by_tree(SparseMatrix *matrix, int step, QuickChoice *result)
{
    ProductTree *tree = matrix->ProductMinima;
    SetAside aside(matrix);
    int chosen = 0, least = INT_MAX;
    while (!chosen) {
        // The scan visits the step first, then the others from the last down:
        // the first visited of the least products is the step's when it holds
        // the least, else the last of the others that holds it. A position
        // without a usable diagonal is set aside and the least sought again.
        int least_after_step;
        int last = spcLastOfLeast(tree, step + 1, matrix->Size, &least_after_step);
        least = std::min(matrix->MarkoProduct[step], least_after_step);
        if (least == INT_MAX) {
            *result = {};
            return true;
        }
        int first = matrix->MarkoProduct[step] <= least ? step : last;
        if (usable_diagonal(matrix, first))
            chosen = first;
        else if (!aside.add(first))
            return false;
    }
    if (least <= 1) {
        int first = least == 1 ? chosen : first_usable_at_most(matrix, aside, step, 1);
        if (first < 0)
            return false;
        SparseElement *diagonal = matrix->DiagElems[first];
        if (matrix->MarkoProduct[first] == 1 && taken_at_once(matrix, diagonal, step)) {
            *result = {diagonal, true};
            return true;
        }
    }
    *result = {matrix->DiagElems[chosen], false};
    return true;
}

SparseElement *QuicklySearchDiagonal(SparseMatrix *matrix, int step)
{
    int size = matrix->Size;
    int *products = matrix->MarkoProduct;
    products[size + 1] = products[step];
    products[step - 1] = -1;
    QuickChoice choice;
    if (!matrix->ProductMinima || !quick_search_by_tree(matrix, step, &choice))
        choice = quick_search_by_scan(matrix, step);
    if (choice.at_once)
        return choice.element;
    SparseElement *element = choice.element;
    if (element &&
        magnitude(element) <= matrix->RelPivotThreshold * FindBiggestInColExclude(matrix, element, step))
        return nullptr;
    return element;
}

// The running choice of the diagonal and entire-matrix searches: the smallest
// Markowitz product wins; among equal products the one whose column is least
// dominated by others (smallest ratio) wins, and after 5 × product ties the
// search stops, as more ties rarely give a better pivot.
struct PivotChoice {
    SparseElement *element = nullptr;
    int min_product = LARGEST_PRODUCT;
    double accepted_ratio = 0.0;
    long long ties = 0;

    // True when the search should stop with the present choice.
    bool offer(SparseElement *candidate, int product, double ratio)
    {
        if (product < min_product) {
            element = candidate;
            min_product = product;
            accepted_ratio = ratio;
            ties = 0;
            return false;
        }
        ties++;
        if (ratio < accepted_ratio) {
            element = candidate;
            accepted_ratio = ratio;
        }
        return ties >= min_product * TIES_MULTIPLIER;
    }
};

SparseElement *SearchDiagonal(SparseMatrix *matrix, int step)
{
    int size = matrix->Size;
    int *products = matrix->MarkoProduct;
    products[size + 1] = products[step];
    PivotChoice choice;
    for (int j = size + 1; j > step; j--) {
        if (products[j] > choice.min_product)
            continue;
        int i = j == size + 1 ? step : j;
        SparseElement *diagonal = matrix->DiagElems[i];
        if (!diagonal)
            continue;
        double m = magnitude(diagonal);
        if (m <= matrix->AbsPivotThreshold)
            continue;
        double largest = FindBiggestInColExclude(matrix, diagonal, step);
        if (m <= matrix->RelPivotThreshold * largest)
            continue;
        if (choice.offer(diagonal, products[j], largest / m))
            return choice.element;
    }
    return choice.element;
}

SparseElement *SearchEntireMatrix(SparseMatrix *matrix, int step)
{
    PivotChoice choice;
    SparseElement *largest_element = nullptr;
    double largest_magnitude = 0.0;
    for (int j = step; j <= matrix->Size; j++) {
        // Ties go to the first in column order.
        if (deferring(matrix))
            sort_unsettled(cols_of(matrix), j, matrix->Work->lowers);
        SparseElement *element = first_in_col_from(matrix, j, step);
        double largest_in_col = spcFindLargestInCol(element);
        if (largest_in_col == 0.0)
            continue;
        for (; element; element = element->ColNext) {
            double m = magnitude(element);
            if (m > largest_magnitude) {
                largest_magnitude = m;
                largest_element = element;
            }
            int product = guarded_product(matrix->MarkoRowCount[element->Row],
                                          matrix->MarkoColCount[element->Col]);
            if (product <= choice.min_product && m > matrix->RelPivotThreshold * largest_in_col &&
                m > matrix->AbsPivotThreshold && choice.offer(element, product, largest_in_col / m))
                return choice.element;
        }
    }
    if (choice.element)
        return choice.element;
    if (largest_magnitude == 0.0) {
        matrix->ErrorCode = spSINGULAR;
        return nullptr;
    }
    matrix->ErrorCode = spSMALL_PIVOT;
    return largest_element;
}

// Moves the elements of two rows (index = Row, links = ColNext within each
// column) or two columns (index = Col, links = RowNext within each row) so
// that the lists stay sorted after the two trade numbers. first < second.
// boundary, when given, holds the last element of the list known to lie
// before `first` (null: the head); the walk starts there and moves it on.
void exchange_elements(SparseElement **head, SparseElement **boundary, int first,
                       SparseElement *element1, int second, SparseElement *element2,
                       int SparseElement::*index, SparseElement *SparseElement::*next)
{
    SparseElement **link1 = head;
    if (boundary && *boundary)
        link1 = &((*boundary)->*next);
    while (*link1 && (*link1)->*index < first) {
        if (boundary)
            *boundary = *link1;
        link1 = &((*link1)->*next);
    }
    if (element1 && !element2) {
        *link1 = element1->*next;
        SparseElement **link2 = link1;
        while (*link2 && (*link2)->*index < second)
            link2 = &((*link2)->*next);
        element1->*next = *link2;
        *link2 = element1;
        element1->*index = second;
    } else if (!element1 && element2) {
        SparseElement **link2 = link1;
        while (*link2 != element2)
            link2 = &((*link2)->*next);
        *link2 = element2->*next;
        element2->*next = *link1;
        *link1 = element2;
        element2->*index = first;
    } else {
        if (element1->*next == element2) {
            *link1 = element2;
            element1->*next = element2->*next;
            element2->*next = element1;
        } else {
            SparseElement **link2 = &(element1->*next);
            while (*link2 != element2)
                link2 = &((*link2)->*next);
            SparseElement *after1 = element1->*next, *after2 = element2->*next;
            *link1 = element2;
            element2->*next = after1;
            *link2 = element1;
            element1->*next = after2;
        }
        element1->*index = second;
        element2->*index = first;
    }
}

// Exchanges the numbers of two elements within one column (or one row) of
// the sorted lists `heads`.
void exchange_in_line(SparseMatrix *, int first, SparseElement *element1, int second,
                      SparseElement *element2, int line, SparseElement **heads,
                      SparseElement **boundaries, int SparseElement::*index,
                      SparseElement *SparseElement::*next)
{
    SparseElement **boundary = boundaries ? &boundaries[line] : nullptr;
    exchange_elements(&heads[line], boundary, first, element1, second, element2, index, next);
}

void ExchangeColElements(SparseMatrix *matrix, int row1, SparseElement *element1, int row2,
                         SparseElement *element2, int column)
{
    exchange_in_line(matrix, row1, element1, row2, element2, column, matrix->ColHeads,
                     matrix->LastAboveStep, &SparseElement::Row, &SparseElement::ColNext);
}

void ExchangeRowElements(SparseMatrix *matrix, int col1, SparseElement *element1, int col2,
                         SparseElement *element2, int row)
{
    exchange_in_line(matrix, col1, element1, col2, element2, row, matrix->RowHeads,
                     matrix->LastLeftOfStep, &SparseElement::Col, &SparseElement::RowNext);
}

// Real orderings place a fill-in from the element above it in its column;
// complex ones find its place from the column head.
SparseElement *create_fillin(SpcRealArray, SparseMatrix *matrix, SparseElement *lower, SparseElement *above,
                             SparseElement *)
{
    return spcCreateFillinQuick(matrix, lower, above, -1);
}
SparseElement *create_fillin(SpcComplexArray, SparseMatrix *matrix, SparseElement *lower, SparseElement *,
                             SparseElement *upper)
{
    return spcCreateFillin(matrix, lower->Row, upper->Col, -1);
}

// One step of the ordered elimination: the pivot becomes its reciprocal, the
// row right of it is scaled, and the outer product of that row and the column
// below the pivot is subtracted from the rest, with fill-ins where needed.
template <typename Array> void row_col_elimination(SparseMatrix *matrix, SparseElement *pivot)
{
    if (Array::pivot_is_zero(Array::of(pivot))) {
        MatrixIsSingular(matrix, pivot->Row);
        return;
    }
    Array::put(pivot, Array::reciprocal(Array::of(pivot)));
    for (SparseElement *upper = pivot->RowNext; upper; upper = upper->RowNext) {
        Array::put(upper, Array::times(Array::of(upper), Array::of(pivot)));
        SparseElement *above = upper;
        SparseElement *target = upper->ColNext;
        for (SparseElement *lower = pivot->ColNext; lower; lower = lower->ColNext) {
            while (target && target->Row < lower->Row) {
                above = target;
                target = target->ColNext;
            }
            if (!target || target->Row > lower->Row) {
                target = create_fillin(Array{}, matrix, lower, above, upper);
                if (!target) {
                    matrix->ErrorCode = spNO_MEMORY;
                    return;
                }
            }
            Array::put(target, Array::minus(Array::of(target), Array::of(upper), Array::of(lower)));
            above = target;
            target = target->ColNext;
        }
    }
}

// The elimination step on lists whose unsettled parts are in no order, with
// the pivot first in the unsettled parts of its row and column. The targets
// of each upper are found by walking its column's unsettled array against a
// row-indexed table of the pivot column, each target found marking its row
// with the upper; fill-ins, needed only when fewer targets were found than
// there are lowers, are created in the order of the sorted elimination
// (upper by column, lower by row) and linked right after their upper and
// lower. Every target gets the same one update as in the sorted
// elimination, so the numbers are the same. Afterwards the pivot row and
// column are settled in their columns and rows.
template <typename Array> void unsorted_elimination(SparseMatrix *matrix, SparseElement *pivot)
{
    if (Array::pivot_is_zero(Array::of(pivot))) {
        MatrixIsSingular(matrix, pivot->Row);
        return;
    }
    Array::put(pivot, Array::reciprocal(Array::of(pivot)));
    OrderingWork *work = matrix->Work;
    Lines rows = rows_of(matrix), cols = cols_of(matrix);
    // The lowers are the pivot column's unsettled elements but the pivot.
    int lower_count = 0;
    for_each_unsettled_in_col(matrix, pivot->Col, [&](SparseElement *e) {
        if (e != pivot)
            work->lowers[lower_count++] = e;
    });
    sort_by_number(work->lowers, lower_count, &SparseElement::Row);
    int upper_count =
        gather_sorted(pivot->RowNext, work->uppers, &SparseElement::Col, &SparseElement::RowNext);
    SparseElement **lower_in_row = work->lower_in_row, **hit_by = work->hit_by;
    for (int k = 0; k < lower_count; k++)
        lower_in_row[work->lowers[k]->Row] = work->lowers[k];
    // The next step's exchange walks the list of the row after this one,
    // whose records lie scattered as all do. Here one more of them is asked
    // for at each upper, whose column walk leaves the time the record takes
    // to arrive; its link is read at the next upper, from the cache. Only
    // reads: the links may change on the way, the list stays a list.
    SparseElement *next_row = pivot->Row < matrix->Size ? first_unsettled(rows, pivot->Row + 1) : nullptr;
    if (next_row)
        __builtin_prefetch(&next_row->RowNext);
    for (int u = 0; u < upper_count; u++) {
        if (next_row && (next_row = next_row->RowNext))
            __builtin_prefetch(&next_row->RowNext);
        SparseElement *upper = work->uppers[u];
        Array::put(upper, Array::times(Array::of(upper), Array::of(pivot)));
        ElementArray *column = &work->unsettled_in_col[upper->Col];
        SparseElement **items = column->items;
        int count = column->count;
        int upper_at = 0, hits = 0;
        auto visit = [&](int k) {
            SparseElement *target = items[k];
            SparseElement *lower = lower_in_row[target->Row];
            if (lower) {
                Array::put(target, Array::minus(Array::of(target), Array::of(upper), Array::of(lower)));
                hit_by[target->Row] = upper;
                hits++;
            } else if (target == upper) {
                upper_at = k;
            }
        };
        int k = 0;
        // The elements lie scattered in memory: ask for those a few places
        // ahead early, and for the first ones of the next upper's column
        // (whose own loop would reach them only as it starts).
        auto fetch = [](const SparseElement *ahead) {
            __builtin_prefetch(&ahead->Real, 1);
            __builtin_prefetch(&ahead->Row);
        };
        if (u + 1 < upper_count) {
            const ElementArray &next = work->unsettled_in_col[work->uppers[u + 1]->Col];
            for (int a = 0, n = std::min(next.count, PREFETCH_DISTANCE); a < n; a++)
                fetch(next.items[a]);
        }
        for (; k + PREFETCH_DISTANCE < count; k++) {
            fetch(items[k + PREFETCH_DISTANCE]);
            visit(k);
        }
        for (; k < count; k++)
            visit(k);
        for (int l = 0; hits < lower_count && l < lower_count; l++) {
            SparseElement *lower = work->lowers[l];
            if (hit_by[lower->Row] == upper)
                continue;
            SparseElement *fillin =
                spcCreateFillinAfter(matrix, lower->Row, upper->Col, upper, lower, -1);
            if (!fillin || !append(column, fillin)) {
                matrix->ErrorCode = spNO_MEMORY;
                return;
            }
            Array::put(fillin, Array::minus(Array::of(fillin), Array::of(upper), Array::of(lower)));
            hits++;
        }
        column->items[upper_at] = column->items[--column->count];
        settle(cols, upper->Col, upper);
    }
    for (int k = 0; k < lower_count; k++) {
        SparseElement *lower = work->lowers[k];
        lower_in_row[lower->Row] = nullptr;
        settle(rows, lower->Row, lower);
    }
}

void eliminate(SparseMatrix *matrix, SparseElement *pivot)
{
    if (deferring(matrix)) {
        if (matrix->IsComplex)
            unsorted_elimination<SpcComplexArray>(matrix, pivot);
        else
            unsorted_elimination<SpcRealArray>(matrix, pivot);
    } else if (matrix->IsComplex) {
        row_col_elimination<SpcComplexArray>(matrix, pivot);
    } else {
        row_col_elimination<SpcRealArray>(matrix, pivot);
    }
}

void UpdateMarkowitzNumbers(SparseMatrix *matrix, SparseElement *pivot)
{
    int *rows = matrix->MarkoRowCount, *cols = matrix->MarkoColCount;
    for (SparseElement *element = pivot->ColNext; element; element = element->ColNext) {
        int i = element->Row;
        rows[i]--;
        matrix->MarkoProduct[i] = guarded_product(rows[i], cols[i]);
        spcNoteProduct(matrix, i);
        if (rows[i] == 0)
            matrix->SingletonCount++;
    }
    for (SparseElement *element = pivot->RowNext; element; element = element->RowNext) {
        int j = element->Col;
        cols[j]--;
        matrix->MarkoProduct[j] = guarded_product(rows[j], cols[j]);
        spcNoteProduct(matrix, j);
        if (cols[j] == 0 && rows[j] != 0)
            matrix->SingletonCount++;
    }
}

void adjust_singletons(SparseMatrix *matrix, int old_product, int new_product)
{
    if (old_product == 0 && new_product != 0)
        matrix->SingletonCount--;
    else if (old_product != 0 && new_product == 0)
        matrix->SingletonCount++;
}

// Refactorisation in the kept order, column by column (left-looking). A
// column marked direct is worked in the dense work vector; the others update
// their elements in place through a row-indexed table of element pointers.
template <typename Array> int refactor_elements(SparseMatrix *matrix, const int *direct)
{
    int size = matrix->Size;
    SparseElement **diagonal = matrix->DiagElems;
    if (size == 0)
        return spOKAY;
    if (Array::pivot_is_zero(Array::of(diagonal[1])))
        return spcZeroPivot(matrix, 1);
    Array::put(diagonal[1], Array::reciprocal(Array::of(diagonal[1])));
    for (int k = 2; k <= size; k++) {
        if (direct[k]) {
            double *dense = matrix->IntermediateVector;
            for (SparseElement *e = matrix->ColHeads[k]; e; e = e->ColNext)
                Array::set(dense, e->Row, Array::of(e));
            for (SparseElement *c = matrix->ColHeads[k]; c->Row < k; c = c->ColNext) {
                int r = c->Row;
                Array::put(c, Array::times(Array::at(dense, r), Array::of(diagonal[r])));
                for (SparseElement *e = diagonal[r]->ColNext; e; e = e->ColNext)
                    Array::subtract_at(dense, e->Row, Array::of(c), Array::of(e));
            }
            for (SparseElement *e = diagonal[k]->ColNext; e; e = e->ColNext)
                Array::put(e, Array::at(dense, e->Row));
            if (Array::pivot_is_zero(Array::at(dense, k)))
                return spcZeroPivot(matrix, k);
            Array::put(diagonal[k], Array::reciprocal(Array::at(dense, k)));
        } else {
            auto **dest = reinterpret_cast<SparseElement **>(matrix->IntermediateVector);
            for (SparseElement *e = matrix->ColHeads[k]; e; e = e->ColNext)
                dest[e->Row] = e;
            for (SparseElement *c = matrix->ColHeads[k]; c->Row < k; c = c->ColNext) {
                int r = c->Row;
                Array::put(c, Array::times(Array::of(c), Array::of(diagonal[r])));
                for (SparseElement *e = diagonal[r]->ColNext; e; e = e->ColNext) {
                    SparseElement *target = dest[e->Row];
                    Array::put(target, Array::minus(Array::of(target), Array::of(c), Array::of(e)));
                }
            }
            if (Array::pivot_is_zero(Array::of(diagonal[k])))
                return spcZeroPivot(matrix, k);
            Array::put(diagonal[k], Array::reciprocal(Array::of(diagonal[k])));
        }
    }
    return spOKAY;
}

// Gives every element the numbers of the lists it is in and sorts every list
// again, walking each list once: the row numbers from the rows; then, with the
// column numbers from the columns, the rows (columns taken last to first, each
// element pushed on the front of its row); then the columns from the sorted
// rows the same way. The form that needs no memory, when resort_together
// finds none.
void resort_by_walking(SparseMatrix *matrix)
{
    int size = matrix->Size;
    for (int i = 1; i <= size; i++)
        for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext)
            e->Row = i;
    for (int i = 1; i <= size; i++)
        matrix->RowHeads[i] = nullptr;
    for (int j = size; j >= 1; j--)
        for (SparseElement *e = matrix->ColHeads[j]; e; e = e->ColNext) {
            e->Col = j;
            e->RowNext = matrix->RowHeads[e->Row];
            matrix->RowHeads[e->Row] = e;
        }
    for (int j = 1; j <= size; j++)
        matrix->ColHeads[j] = nullptr;
    for (int i = size; i >= 1; i--)
        for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext) {
            e->ColNext = matrix->ColHeads[e->Col];
            matrix->ColHeads[e->Col] = e;
            spcForgetPredecessors(e);
        }
}

// An element of a line being sorted, with its number along the line.
struct KeyedElement {
    int key;
    SparseElement *element;
};

// The elements gathered from the line a lane of sort_lines_together walks.
struct LineBuffer {
    KeyedElement *items;
    int count;
    int capacity;
};

// Puts the gathered elements of `line` in order of `key` and links them so.
// A line after an ordering starts with its settled part, in order, up to the
// diagonal; only the rest, whose numbers all lie beyond the line's own, is
// sorted (the leading run in order is cut back to the last number not beyond
// it, as the rest may by chance begin in order too).
void relink_sorted(LineBuffer &buffer, int line, SparseElement **heads, SparseElement *SparseElement::*next)
{
    KeyedElement *items = buffer.items, *end = items + buffer.count;
    auto by_key = [](const KeyedElement &a, const KeyedElement &b) { return a.key < b.key; };
    KeyedElement *unsorted = std::is_sorted_until(items, end, by_key);
    if (unsorted != end) {
        while (unsorted != items && unsorted[-1].key > line)
            --unsorted;
        std::sort(unsorted, end, by_key);
        if (unsorted != items && by_key(*unsorted, unsorted[-1]))
            std::inplace_merge(items, unsorted, end, by_key);
    }
    heads[line] = items[0].element;
    for (int k = 0; k + 1 < buffer.count; k++)
        items[k].element->*next = items[k + 1].element;
    items[buffer.count - 1].element->*next = nullptr;
    buffer.count = 0;
}

// Sorts every list of heads[1 .. size] by the number `key` of its elements,
// after `visit` has seen each element with its line number (it may set
// numbers other than `key`, not links). The lines are walked as
// spcWalkLinesTogether walks them, each gathered into its lane's buffer and
// relinked in order when its end is reached. False when a buffer could not
// grow: then every list still holds its own elements, some of them not in
// order.
template <typename Visit>
bool sort_lines_together(SparseElement **heads, int size, SparseElement *SparseElement::*next,
                         int SparseElement::*key, Visit visit)
{
    LineBuffer buffers[SP_WALK_LANES] = {};
    bool whole = spcWalkLinesTogether(
        heads, size, next,
        [&](SparseElement *e, int line, int lane) {
            visit(e, line);
            LineBuffer &buffer = buffers[lane];
            if (buffer.count == buffer.capacity) {
                int capacity = buffer.capacity < 32 ? 64 : 2 * buffer.capacity;
                auto *items = static_cast<KeyedElement *>(
                    std::realloc(buffer.items, static_cast<size_t>(capacity) * sizeof(KeyedElement)));
                if (!items)
                    return false;
                buffer.items = items;
                buffer.capacity = capacity;
            }
            buffer.items[buffer.count++] = {e->*key, e};
            return true;
        },
        [&](int line, int lane) { relink_sorted(buffers[lane], line, heads, next); });
    for (LineBuffer &buffer : buffers)
        std::free(buffer.items);
    return whole;
}

// What resort_by_walking does, with every walk made over sixteen lists
// together, whose reads of scattered records then do not wait on one
// another: the row numbers from the rows; the column numbers from the
// columns, each column sorted by row; each row sorted by column. False when
// out of memory, with the lists holding their own elements.
bool resort_together(SparseMatrix *matrix)
{
    int size = matrix->Size;
    spcWalkLinesTogether(
        matrix->RowHeads, size, &SparseElement::RowNext,
        [](SparseElement *e, int i, int) {
            e->Row = i;
            return true;
        },
        [](int, int) {});
    return sort_lines_together(matrix->ColHeads, size, &SparseElement::ColNext, &SparseElement::Row,
                               [](SparseElement *e, int j) {
                                   e->Col = j;
                                   spcForgetPredecessors(e);
                               }) &&
           sort_lines_together(matrix->RowHeads, size, &SparseElement::RowNext, &SparseElement::Col,
                               [](SparseElement *, int) {});
}

// Gives every element the numbers of the lists it is in and sorts every list again.
void resort_lists(SparseMatrix *matrix)
{
    if (!resort_together(matrix))
        resort_by_walking(matrix);
}

// Steps `step` to Size: search, exchange, eliminate, update the counts.
int order_from(SparseMatrix *matrix, int step, int diag_pivoting)
{
    size_t count = static_cast<size_t>(matrix->Size) + 1;
    int fillins_before = matrix->FillinCount;
    bool defer = !matrix->SortEliminatedAtEachExchange && predecessor_room(matrix);
    auto *boundaries =
        static_cast<SparseElement **>(qcl_calloc((defer ? 6 : 2) * count, sizeof(SparseElement *)));
    // On the heap like the arrays: a kill during the ordering leaves by a long jump.
    auto *work =
        defer && boundaries ? static_cast<OrderingWork *>(qcl_malloc(sizeof(OrderingWork))) : nullptr;
    auto *columns =
        work ? static_cast<ElementArray *>(qcl_calloc(count, sizeof(ElementArray))) : nullptr;
    SparseElement **first_items = nullptr;
    if (boundaries) {
        matrix->LastAboveStep = boundaries;
        matrix->LastLeftOfStep = boundaries + count;
        if (columns) {
            *work = {boundaries + 2 * count, boundaries + 3 * count, boundaries + 4 * count,
                     boundaries + 5 * count, columns};
            matrix->Work = work;
            prepare_lines(rows_of(matrix), matrix->Size, step);
            prepare_lines(cols_of(matrix), matrix->Size, step);
            // Short of memory the ordering keeps every list sorted instead.
            if (!gather_unsettled_columns(matrix, columns, step, &first_items)) {
                free_unsettled_columns(columns, first_items, matrix->Size);
                columns = nullptr;
                matrix->Work = nullptr;
                forget_predecessors(matrix);
            }
        }
    }
    ZeroProductIndex *zeros =
        matrix->ScanForSingletons ? nullptr : create_zero_index(matrix->Size);
    matrix->ZeroProducts = zeros;
    if (zeros)
        for (int i = step; i <= matrix->Size; i++)
            spcNoteProduct(matrix, i);
    if (diag_pivoting && !matrix->ScanDiagonalProducts)
        matrix->ProductMinima = spcCreateProductTree(matrix->MarkoProduct, matrix->Size);
    int status = spOKAY;
    for (; step <= matrix->Size; step++) {
        // Long orderings let the run control act on interrupts and kills.
        SimCheck();
        SparseElement *pivot = spcSearchForPivot(matrix, step, diag_pivoting);
        if (!pivot) {
            status = MatrixIsSingular(matrix, step);
            break;
        }
        spcExchangeRowsAndCols(matrix, pivot, step);
        if (deferring(matrix)) {
            settle(rows_of(matrix), step, pivot);
            settle(cols_of(matrix), step, pivot);
        }
        eliminate(matrix, pivot);
        if (matrix->ErrorCode >= 4) {
            status = matrix->ErrorCode;
            break;
        }
        UpdateMarkowitzNumbers(matrix, pivot);
        // The pivot column is not read again: its array serves the columns
        // still growing.
        if (deferring(matrix)) {
            free_items(&matrix->Work->unsettled_in_col[step]);
        }
    }
    if (deferring(matrix))
        resort_lists(matrix);
    matrix->Work = nullptr;
    matrix->ZeroProducts = nullptr;
    if (zeros)
        MMfree(zeros);
    spcDestroyProductTree(matrix->ProductMinima);
    matrix->ProductMinima = nullptr;
    matrix->LastAboveStep = matrix->LastLeftOfStep = nullptr;
    if (columns)
        free_unsettled_columns(columns, first_items, matrix->Size);
    if (work)
        MMfree(work);
    if (boundaries)
        MMdiscard(boundaries);
    // A large ordering leaves its work arrays, grown and freed step by step,
    // in blocks of many sizes on both heaps that the compiled arrays made
    // next do not reuse: their pages go back before those arrays are touched.
    if (matrix->FillinCount - fillins_before >= LARGE_ORDERING_FILLINS)
        release_free_memory();
    return status;
}

} // namespace

int spcZeroPivot(SparseMatrix *matrix, int step)
{
    matrix->SingularAtRow = matrix->IntToExtRow[step];
    matrix->SingularAtCol = matrix->IntToExtCol[step];
    matrix->ErrorCode = spSINGULAR;
    return spSINGULAR;
}

int spcCreateInternalVectors(SparseMatrix *matrix)
{
    size_t count = static_cast<size_t>(matrix->Size) + 1;
    auto make = [&](int **vector, size_t length) {
        if (!*vector)
            *vector = static_cast<int *>(qcl_malloc(length * sizeof(int)));
        return *vector != nullptr;
    };
    bool ok = make(&matrix->MarkoRowCount, count);
    ok = make(&matrix->MarkoColCount, count) && ok;
    ok = make(&matrix->MarkoProduct, count + 1) && ok;
    ok = make(&matrix->RealDirect, count) && ok;
    ok = make(&matrix->CmplxDirect, count) && ok;
    if (!matrix->IntermediateVector)
        matrix->IntermediateVector = static_cast<double *>(qcl_malloc(2 * count * sizeof(double)));
    ok = matrix->IntermediateVector && ok;
    if (!ok) {
        matrix->ErrorCode = spNO_MEMORY;
        return spNO_MEMORY;
    }
    matrix->VectorsReady = 1;
    return spOKAY;
}

void spcMarkowitzProducts(SparseMatrix *matrix, int step)
{
    matrix->SingletonCount = 0;
    for (int i = step; i <= matrix->Size; i++) {
        int product = guarded_product(matrix->MarkoRowCount[i], matrix->MarkoColCount[i]);
        matrix->MarkoProduct[i] = product;
        if (product == 0)
            matrix->SingletonCount++;
    }
}

void spcNoteProduct(SparseMatrix *matrix, int index)
{
    if (matrix->ZeroProducts && matrix->MarkoProduct[index] == 0)
        mark_zero(matrix->ZeroProducts, static_cast<size_t>(index));
    if (matrix->ProductMinima)
        spcProductChanged(matrix->ProductMinima, index);
}

SparseElement *spcSearchForPivot(SparseMatrix *matrix, int step, int diag_pivoting)
{
    SparseElement *pivot = nullptr;
    if (matrix->SingletonCount > 0)
        pivot = SearchForSingleton(matrix, step);
    if (!pivot && diag_pivoting) {
        pivot = QuicklySearchDiagonal(matrix, step);
        if (!pivot)
            pivot = SearchDiagonal(matrix, step);
    }
    if (!pivot)
        pivot = SearchEntireMatrix(matrix, step);
    return pivot;
}

double spcFindLargestInCol(SparseElement *element)
{
    double largest = 0.0;
    for (; element; element = element->ColNext) {
        double m = magnitude(element);
        if (m > largest)
            largest = m;
    }
    return largest;
}

// Walks two rows (or two columns) together in order and moves each element
// within its column (or row) so that the lists stay sorted once the two
// trade numbers.
static void exchange_lines(SparseMatrix *matrix, SparseElement **heads, int first, int second,
                           int SparseElement::*cross, SparseElement *SparseElement::*along,
                           void (*exchange)(SparseMatrix *, int, SparseElement *, int,
                                            SparseElement *, int))
{
    SparseElement *element1 = heads[first], *element2 = heads[second];
    while (element1 || element2) {
        SparseElement *next1 = element1, *next2 = element2;
        if (element1 && (!element2 || element1->*cross < element2->*cross)) {
            next1 = element1->*along;
            exchange(matrix, first, element1, second, nullptr, element1->*cross);
        } else if (element2 && (!element1 || element2->*cross < element1->*cross)) {
            next2 = element2->*along;
            exchange(matrix, first, nullptr, second, element2, element2->*cross);
        } else {
            next1 = element1->*along;
            next2 = element2->*along;
            exchange(matrix, first, element1, second, element2, element1->*cross);
        }
        element1 = next1;
        element2 = next2;
    }
}

// Two rows (columns) trade numbers; `own` is an element's row (column)
// number. While sorting is deferred only the numbers of the unsettled
// elements change: the settled ones lie in eliminated columns (rows), whose
// numbers are set again at the end of the ordering. Otherwise every element
// moves to its sorted place in its column (row).
static void trade_lines(SparseMatrix *matrix, const Lines &lines, int first, int second,
                        int SparseElement::*own,
                        void (*exchange)(SparseMatrix *, int, SparseElement *, int, SparseElement *,
                                         int))
{
    if (!deferring(matrix)) {
        exchange_lines(matrix, lines.heads, first, second, lines.index, lines.next, exchange);
        return;
    }
    if (own == &SparseElement::Col) {
        // From the columns' arrays, still those of their present numbers.
        for_each_unsettled_in_col(matrix, first, [&](SparseElement *e) { e->Col = second; });
        for_each_unsettled_in_col(matrix, second, [&](SparseElement *e) { e->Col = first; });
        return;
    }
    // The two rows walked together, each waiting on its links while the other's are read.
    SparseElement *a = first_unsettled(lines, first), *b = first_unsettled(lines, second);
    while (a || b) {
        if (a) {
            SparseElement *e = a;
            a = e->*lines.next;
            e->*own = second;
        }
        if (b) {
            SparseElement *e = b;
            b = e->*lines.next;
            e->*own = first;
        }
    }
}

// Swaps two entries of an array that exists only in some phases (null otherwise).
template <typename T> static void swap_if_present(T *array, int a, int b)
{
    if (array)
        std::swap(array[a], array[b]);
}

// Internal numbers a and b trade their external numbers.
static void swap_numbering(int *int_to_ext, int *ext_to_int, int a, int b)
{
    std::swap(int_to_ext[a], int_to_ext[b]);
    ext_to_int[int_to_ext[a]] = a;
    ext_to_int[int_to_ext[b]] = b;
}

void spcRowExchange(SparseMatrix *matrix, int row1, int row2)
{
    if (row1 > row2)
        std::swap(row1, row2);
    trade_lines(matrix, rows_of(matrix), row1, row2, &SparseElement::Row, ExchangeColElements);
    swap_if_present(matrix->MarkoRowCount, row1, row2);
    std::swap(matrix->RowHeads[row1], matrix->RowHeads[row2]);
    swap_if_present(matrix->LastLeftOfStep, row1, row2);
    swap_numbering(matrix->IntToExtRow, matrix->ExtToIntRow, row1, row2);
}

void spcColExchange(SparseMatrix *matrix, int col1, int col2)
{
    if (col1 > col2)
        std::swap(col1, col2);
    trade_lines(matrix, cols_of(matrix), col1, col2, &SparseElement::Col, ExchangeRowElements);
    swap_if_present(matrix->MarkoColCount, col1, col2);
    std::swap(matrix->ColHeads[col1], matrix->ColHeads[col2]);
    swap_if_present(matrix->LastAboveStep, col1, col2);
    if (deferring(matrix))
        std::swap(matrix->Work->unsettled_in_col[col1], matrix->Work->unsettled_in_col[col2]);
    std::swap(matrix->ColHint[col1], matrix->ColHint[col2]);
    swap_numbering(matrix->IntToExtCol, matrix->ExtToIntCol, col1, col2);
}

// The diagonal element of a line not yet eliminated, if there is one.
static SparseElement *diagonal_of(SparseMatrix *matrix, int line)
{
    if (!deferring(matrix))
        return spcFindElementInCol(matrix, &matrix->ColHeads[line], line, line, 0);
    SparseElement *diagonal = nullptr;
    for_each_unsettled_in_col(matrix, line, [&](SparseElement *e) {
        if (e->Row == line)
            diagonal = e;
    });
    return diagonal;
}

void spcExchangeRowsAndCols(SparseMatrix *matrix, SparseElement *pivot, int step)
{
    int row = pivot->Row, col = pivot->Col;
    int *products = matrix->MarkoProduct;
    if (row == step && col == step)
        return;
    // The step's own position leaves the searched range with this exchange:
    // its product is written for the singleton count, but neither the zero
    // index nor the product tree, which serve searches from the next step
    // on, needs to learn it.
    if (row == col) {
        spcRowExchange(matrix, step, row);
        spcColExchange(matrix, step, col);
        std::swap(products[step], products[row]);
        spcNoteProduct(matrix, row);
        std::swap(matrix->DiagElems[step], matrix->DiagElems[row]);
        return;
    }
    int old_step = products[step], old_row = products[row], old_col = products[col];
    if (row != step) {
        spcRowExchange(matrix, step, row);
        matrix->InterchangesOdd ^= 1;
        products[row] = guarded_product(matrix->MarkoRowCount[row], matrix->MarkoColCount[row]);
        spcNoteProduct(matrix, row);
        adjust_singletons(matrix, old_row, products[row]);
    }
    if (col != step) {
        spcColExchange(matrix, step, col);
        matrix->InterchangesOdd ^= 1;
        products[col] = guarded_product(matrix->MarkoRowCount[col], matrix->MarkoColCount[col]);
        spcNoteProduct(matrix, col);
        adjust_singletons(matrix, old_col, products[col]);
        matrix->DiagElems[col] = diagonal_of(matrix, col);
    }
    if (row != step)
        matrix->DiagElems[row] = diagonal_of(matrix, row);
    matrix->DiagElems[step] = pivot;
    products[step] = guarded_product(matrix->MarkoRowCount[step], matrix->MarkoColCount[step]);
    adjust_singletons(matrix, old_step, products[step]);
}

int spOrderAndFactor(SparseMatrix *matrix, double *rhs, double rel_threshold,
                     double abs_threshold, int diag_pivoting)
{
    matrix->ErrorCode = spOKAY;
    spcDropAside(matrix, true);
    if (rel_threshold <= 0.0 || rel_threshold > 1.0)
        rel_threshold = matrix->RelPivotThreshold;
    matrix->RelPivotThreshold = rel_threshold;
    if (abs_threshold < 0.0)
        abs_threshold = matrix->AbsPivotThreshold;
    matrix->AbsPivotThreshold = abs_threshold;
    // Until this call succeeds the elements hold no usable factors.
    matrix->IsFactored = 0;
    matrix->FactorsInElements = 1;
    matrix->ElementsZeroedAtGather = 0;

    int size = matrix->Size;
    int step = 1;
    bool compiled = !matrix->NeedsReorder && matrix->UseCompiledFactor && matrix->VectorsReady &&
                    (matrix->Compiled || spcCompile(matrix) == spOKAY);
    // The compiled kept order takes a load in the slots itself; every other
    // path reads the elements.
    if (!compiled)
        spcLeaveSlots(matrix);
    if (matrix->NeedsReorder) {
        matrix->FillinsAreZero = 0;
        if (!matrix->RowsAreLinked)
            spcLinkRows(matrix);
    } else if (compiled) {
        // The kept order on the compiled arrays; the elements are touched
        // only when a pivot fails, to reorder from its step.
        step = spcCompiledKeptOrderFactor(matrix, rel_threshold);
        if (step == 0) {
            matrix->FactorsInElements = 0;
            matrix->NeedsReorder = 0;
            matrix->IsReordered = 1;
            matrix->IsFactored = 1;
            return matrix->ErrorCode;
        }
        if (matrix->ErrorCode >= 4)
            return matrix->ErrorCode;
    } else {
        matrix->FillinsAreZero = 0;
        // Keep the old order while its pivots stay acceptable.
        for (; step <= size; step++) {
            SparseElement *pivot = matrix->DiagElems[step];
            if (!pivot)
                break;
            double largest = spcFindLargestInCol(pivot->ColNext);
            if (!(largest * rel_threshold < magnitude(pivot)))
                break;
            eliminate(matrix, pivot);
            // A zero pivot ends the pass: the factors behind it are unusable.
            if (matrix->ErrorCode >= 4)
                return matrix->ErrorCode;
        }
    }
    if (step <= size || matrix->NeedsReorder) {
        if (!matrix->VectorsReady && spcCreateInternalVectors(matrix) != spOKAY)
            return matrix->ErrorCode;
        // The pivot order changes from here on; compiled arrays no longer fit.
        spcFreeCompiled(matrix);
        CountMarkowitz(matrix, rhs, step);
        spcMarkowitzProducts(matrix, step);
        int status = order_from(matrix, step, diag_pivoting);
        if (status >= 4)
            return status;
    }
    matrix->NeedsReorder = 0;
    matrix->IsReordered = 1;
    matrix->IsFactored = 1;
    return matrix->ErrorCode;
}

int spFactor(SparseMatrix *matrix, double *rhs)
{
    spcDropAside(matrix, false);
    if (matrix->NeedsReorder)
        return spOrderAndFactor(matrix, rhs, 0.0, 0.0, 1);
    matrix->IsFactored = 0;
    int status = spOKAY;
    if (matrix->UseCompiledFactor && matrix->VectorsReady &&
        (matrix->Compiled || spcCompile(matrix) == spOKAY)) {
        status = spcCompiledFactor(matrix);
        matrix->FactorsInElements = 0;
    } else {
        spcLeaveSlots(matrix);
        // The direct or indirect choice per column serves the element lists only.
        if (!matrix->IsPartitioned)
            spPartition(matrix, 0);
        if (matrix->ErrorCode == spNO_MEMORY)
            return spNO_MEMORY;
        status = matrix->IsComplex ? refactor_elements<SpcComplexArray>(matrix, matrix->CmplxDirect)
                                   : refactor_elements<SpcRealArray>(matrix, matrix->RealDirect);
        matrix->FactorsInElements = 1;
        matrix->FillinsAreZero = 0;
        matrix->ElementsZeroedAtGather = 0;
    }
    if (status != spOKAY)
        return status;
    matrix->IsFactored = 1;
    matrix->ErrorCode = spOKAY;
    return spOKAY;
}

void spPartition(SparseMatrix *matrix, int mode)
{
    if (matrix->IsPartitioned || !spcAttachFillins(matrix))
        return;
    if (!matrix->VectorsReady && spcCreateInternalVectors(matrix) != spOKAY)
        return;
    matrix->IsPartitioned = 1;
    int size = matrix->Size;
    int *real_direct = matrix->RealDirect, *complex_direct = matrix->CmplxDirect;
    if (mode == 1 || mode == 2) {
        for (int k = 1; k <= size; k++)
            real_direct[k] = complex_direct[k] = mode == 1;
        return;
    }
    // The Markowitz arrays serve as scratch: the next ordering counts afresh.
    int *elements = matrix->MarkoRowCount, *operations = matrix->MarkoColCount;
    int *multipliers = matrix->MarkoProduct;
    for (int k = 1; k <= size; k++) {
        int count = 0, above = 0;
        for (SparseElement *e = matrix->ColHeads[k]; e; e = e->ColNext) {
            count++;
            if (e->Row < k)
                above++;
        }
        elements[k] = count;
        multipliers[k] = above;
        // Below-diagonal count of column k, kept in operations until the next loop.
        int below = 0;
        if (matrix->DiagElems[k])
            for (SparseElement *e = matrix->DiagElems[k]->ColNext; e; e = e->ColNext)
                below++;
        operations[k] = below;
    }
    for (int k = 1; k <= size; k++) {
        long long ops = 0;
        for (SparseElement *e = matrix->ColHeads[k]; e && e->Row < k; e = e->ColNext)
            ops += operations[e->Row];
        long long nc = elements[k], nm = multipliers[k];
        real_direct[k] = nm + ops > 3 * nc - 2 * nm;
        complex_direct[k] = nm + ops > 7 * nc - 4 * nm;
    }
}
