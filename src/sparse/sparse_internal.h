// Routines shared by the units of the sparse package (and by the block
// orderings built on it); not for callers outside the package.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sparse/sparse.h"

constexpr unsigned SPARSE_MATRIX_ID = 0x772773;

// Zero-pivot rule of every factorisation path (ordered elimination, direct and
// indirect refactorisation, real and complex, index frame): a pivot is unusable
// when its magnitude |Re| + |Im| is not above this. Its reciprocal would
// overflow, and a NaN pivot fails the test as well, so one matrix is singular
// on all paths or on none.
constexpr double SP_SMALLEST_PIVOT = 10.0 * 2.22507385850721e-308;
inline bool spcPivotIsZero(double magnitude) { return !(magnitude > SP_SMALLEST_PIVOT); }

inline double spcMagnitude(const SparseElement *element)
{
    return element->Real < 0 ? -element->Real : element->Real;
}
inline double spcAbs(double value) { return value < 0 ? -value : value; }
inline double spcCmplxMagnitude(const SparseElement *element)
{
    return spcAbs(element->Real) + spcAbs(element->Imag);
}

// Complex reciprocal scaled by the larger component, so it neither overflows
// nor underflows for pivots of any representable size.
inline void spcComplexReciprocal(double a, double b, double *re, double *im)
{
    if ((a >= b && a > -b) || (a < b && a <= -b)) {
        double r = b / a;
        *re = 1.0 / (a + r * b);
        *im = -r * *re;
    } else {
        double r = a / b;
        *im = -1.0 / (b + r * a);
        *re = -r * *im;
    }
}

// Lists spcWalkLinesTogether walks at a time.
constexpr int SP_WALK_LANES = 16;

// Visits every element of the lists heads[1 .. size], walking sixteen lines
// in turn: while one element is visited the next ones of the other lines are
// being fetched, where a walk of one list at a time waits for each element of
// a large ordering's scattered records in turn. visit(e, line, lane) sees
// each element (false stops the walk); line_end(line, lane) runs once a
// line's last element has been visited, when its links may change. False
// when a visit stopped the walk.
template <typename Visit, typename LineEnd>
bool spcWalkLinesTogether(SparseElement *const *heads, int size, SparseElement *SparseElement::*next, Visit visit,
                          LineEnd line_end)
{
    SparseElement *at[SP_WALK_LANES];
    int line_of[SP_WALK_LANES];
    int line = 1, live = 0;
    auto start = [&](int lane) {
        while (line <= size && !heads[line])
            line++;
        at[lane] = line <= size ? heads[line] : nullptr;
        line_of[lane] = line++;
        return at[lane] != nullptr;
    };
    for (int lane = 0; lane < SP_WALK_LANES; lane++)
        live += start(lane);
    while (live > 0)
        for (int lane = 0; lane < SP_WALK_LANES; lane++) {
            SparseElement *e = at[lane];
            if (!e)
                continue;
            at[lane] = e->*next;
            if (!visit(e, line_of[lane], lane))
                return false;
            if (!at[lane]) {
                line_end(line_of[lane], lane);
                if (!start(lane))
                    live--;
            }
        }
    return true;
}

// From this many elements on the records outgrow the caches, and a walk
// that follows one list at a time waits on every scattered record in turn;
// smaller matrices find theirs cached already.
constexpr int SP_FETCH_AHEAD_ELEMENTS = 1 << 15;

// Brings the records of the lists starting at heads[from], heads[from +
// stride], ... (count of them, at most SP_WALK_LANES, along `next`) into the
// cache, walking them together so that their reads overlap. Only reads: the
// walk that needs them then runs over them as before.
inline void spcFetchLines(SparseElement *const *heads, int from, int stride, int count,
                          SparseElement *SparseElement::*next)
{
    SparseElement *lines[SP_WALK_LANES + 1];
    for (int k = 0; k < count; k++)
        lines[k + 1] = heads[from + k * stride];
    spcWalkLinesTogether(
        lines, count, next,
        [](SparseElement *e, int, int) {
            // The value may lie on another cache line than the links.
            __builtin_prefetch(e);
            // A walk that changes nothing would be dropped whole: this empty
            // statement, which the compiler must keep, takes each record.
            asm volatile("" : : "r"(e));
            return true;
        },
        [](int, int) {});
}

// The predecessors of an element in its row and its column list during an
// ordering of a plain matrix: the row one in the storage of ConversionMatrix,
// the column one in that of Bandwidth and FrameNumber (copied bytewise, as
// the types differ). Outside such an ordering those fields hold their own
// values, and spcForgetPredecessors gives an element the values a plain
// matrix leaves there.
static_assert(sizeof(SparseElement *) <= sizeof(SparseElement::ConversionMatrix) &&
                  offsetof(SparseElement, FrameNumber) == offsetof(SparseElement, Bandwidth) + sizeof(int) &&
                  sizeof(SparseElement *) <= 2 * sizeof(int),
              "no room for the predecessors");
inline SparseElement *spcRowPrev(const SparseElement *element)
{
    SparseElement *prev;
    std::memcpy(&prev, &element->ConversionMatrix, sizeof prev);
    return prev;
}
inline SparseElement *spcColPrev(const SparseElement *element)
{
    SparseElement *prev;
    std::memcpy(&prev, &element->Bandwidth, sizeof prev);
    return prev;
}
inline void spcSetRowPrev(SparseElement *element, SparseElement *prev)
{
    std::memcpy(&element->ConversionMatrix, &prev, sizeof prev);
}
inline void spcSetColPrev(SparseElement *element, SparseElement *prev)
{
    std::memcpy(&element->Bandwidth, &prev, sizeof prev);
}
inline void spcForgetPredecessors(SparseElement *element)
{
    element->ConversionMatrix = nullptr;
    element->Bandwidth = -1;
    element->FrameNumber = -1;
}

// Frame and element store.
int RecordAllocation(SparseMatrix *matrix, void *block);
SparseElement *spcGetElement(SparseMatrix *matrix);
SparseElement *spcGetFillin(SparseMatrix *matrix);
// Drops the lookup fingers of the long columns (their elements are about to
// move between columns or the lists are about to be linked by rows).
void spcForgetFingers(SparseMatrix *matrix);
SparseElement *spcFindElementInCol(SparseMatrix *matrix, SparseElement **link, int row, int col,
                                   int create);
SparseElement *spcCreateFillin(SparseMatrix *matrix, int row, int col, int bandwidth);
SparseElement *spcCreateFillinQuick(SparseMatrix *matrix, SparseElement *lower,
                                    SparseElement *above, int bandwidth);
// Links a new fill-in right after the given elements of its column and row.
// While an ordering defers sorting (Work set) the new products reach the
// product index and tree only through UpdateMarkowitzNumbers at the end of
// the step, which notes every row and column the step's fill-ins lie in.
SparseElement *spcCreateFillinAfter(SparseMatrix *matrix, int row, int col,
                                    SparseElement *column_before, SparseElement *row_before,
                                    int bandwidth);
void spcLinkRows(SparseMatrix *matrix);
// Every structural change makes the next factorisation order afresh and
// throws away the compiled arrays.
void spcStructureChanged(SparseMatrix *matrix);
// Zeroes every element, through the compiled arrays when there are some.
// With trust_gather, elements the last compiled gather zeroed are left as
// they are.
void spcZeroAllElements(SparseMatrix *matrix, bool imaginary_too, bool trust_gather);
// The state of a matrix whose elements were just zeroed: unfactored, no
// error, ready for a new load.
void spcMarkCleared(SparseMatrix *matrix);

// Frees the scalar blocks of a matrix being destroyed; their border vectors
// belong to the pool, which frees them with itself.
void spcFreeScalarBlocks(SparseMatrix *matrix);

// Ordering (shared with the block orderings).
// The thresholds a block factorisation uses: a relative one outside (0, 1]
// or a negative absolute one takes the matrix's own; both are stored back.
inline void spcSetPivotThresholds(SparseMatrix *matrix, double *rel, double *abs)
{
    if (!(*rel > 0.0 && *rel <= 1.0))
        *rel = matrix->RelPivotThreshold;
    if (*abs < 0.0)
        *abs = matrix->AbsPivotThreshold;
    matrix->RelPivotThreshold = *rel;
    matrix->AbsPivotThreshold = *abs;
}
int spcCreateInternalVectors(SparseMatrix *matrix);
void spcMarkowitzProducts(SparseMatrix *matrix, int step);
// Called after MarkowitzProduct[index] is written: a zero joins the singleton
// index, and the product tree learns the new value.
void spcNoteProduct(SparseMatrix *matrix, int index);

// The product tree of an ordering (product_tree.cpp) over MarkowitzProduct
// [0 .. size]; the queries take a range of positions, all of which must have
// been kept current. Null when out of memory.
ProductTree *spcCreateProductTree(const int *products, int size);
void spcDestroyProductTree(ProductTree *tree);
// Called after the product of `position` is written.
void spcProductChanged(ProductTree *tree, int position);
// The last of positions low .. high holding their least product, or -1
// when every product there is the ceiling (or the range is empty); *least
// is that product (the ceiling for -1).
int spcLastOfLeast(const ProductTree *tree, int low, int high, int *least);
// The last position of low .. high whose product is at most `bound`, or -1.
int spcLastAtMost(const ProductTree *tree, int low, int high, int bound);
SparseElement *spcSearchForPivot(SparseMatrix *matrix, int step, int diag_pivoting);
double spcFindLargestInCol(SparseElement *element);
void spcExchangeRowsAndCols(SparseMatrix *matrix, SparseElement *pivot, int step);
void spcRowExchange(SparseMatrix *matrix, int row1, int row2);
void spcColExchange(SparseMatrix *matrix, int col1, int col2);
int spcZeroPivot(SparseMatrix *matrix, int step);

// Fill-in runs: spcFreeFillinRuns frees every run (the pool is empty after),
// spcFillinRunOf makes the pool one run of `count` fill-ins, all handed out,
// and gives its first (null when out of memory).
void spcFreeFillinRuns(SparseMatrix *matrix);
SparseElement *spcFillinRunOf(SparseMatrix *matrix, int count);

// Compiled factorisation and solves. spcFreeCompiled makes freed fill-ins
// again first (the arrays hold their structure).
int spcCompile(SparseMatrix *matrix);
void spcFreeCompiled(SparseMatrix *matrix);
// Makes the fill-ins freed after the compile again from the compiled
// structure (see FillinsDetached): the same lists in the same order, each
// fill-in 0. True when the lists are whole (also when nothing was freed).
// Out of memory it sets spNO_MEMORY and strips the matrix as spcDropFillins
// does, so the lists are consistent either way.
bool spcAttachFillins(SparseMatrix *matrix);
// For a matrix whose fill-ins are freed: what spStripFills does, without
// making them first (the compiled arrays go, the factors move into the
// circuit's own elements, the matrix needs ordering).
void spcDropFillins(SparseMatrix *matrix);
int spcCompiledFactor(SparseMatrix *matrix);
// Forgets the load held apart and its factors (spSetLoadAside) before a
// factorisation other than the pair's; with `request_too` also a pair's
// request. A matrix without compiled arrays holds none.
void spcDropAside(SparseMatrix *matrix, bool request_too);
// Factors in the kept order on the compiled arrays, testing each pivot against
// the relative threshold as the ordering does. Returns 0 with the factors in
// the arrays, or the step whose pivot failed the test (or was zero, with the
// singular status set) after leaving the elements exactly as the element-list
// elimination leaves them before that step, ready for reordering from it.
int spcCompiledKeptOrderFactor(SparseMatrix *matrix, double rel_threshold);
void spcCompiledSolve(SparseMatrix *matrix, double *rhs, double *solution, int transposed);
// Zeroes every element through the compiled arrays; false when there are none.
bool spcCompiledClear(SparseMatrix *matrix, bool imaginary_too, bool trust_gather);
// Copies compiled factors back into the elements, for readers of the element lists.
void spcFactorsToElements(SparseMatrix *matrix);

// Stamp slots. spcClearSlots, at the end of every clear, turns them on (and
// zeroes the compiled value array) when the matrix may take its load there,
// or off. spcLeaveSlots turns them off, first moving a load that sits in the
// slots into the elements; every reader or writer of element values other
// than a template stamp calls it (spcEndSlots where the compiled paths go
// on without the fill-ins). spcIsMarkedDirect: the element's position
// is known to be written directly. spcForgetDirectMarks: the direct list was
// rearranged, so its marks are made again.
void spcClearSlots(SparseMatrix *matrix);
bool spcIsMarkedDirect(SparseMatrix *matrix, const SparseElement *element);
void spcForgetDirectMarks(SparseMatrix *matrix);

// Complex arithmetic on (real, imaginary) pairs, written out once so that every
// factorisation path performs the same operations and gives the same numbers.
inline void spcCmplxMult(double ar, double ai, double br, double bi, double *re, double *im)
{
    *re = ar * br - ai * bi;
    *im = ar * bi + ai * br;
}
inline void spcCmplxMultSubtract(double *re, double *im, double ar, double ai, double br, double bi)
{
    *re -= ar * br - ai * bi;
    *im -= ar * bi + ai * br;
}

// Complex vectors in external order (rhs, solution) and the work vector in
// internal order, map[k] being the external number of internal k.
inline void spcLoadComplex(double *work, const double *rhs, const int *map, int size)
{
    // One 16-byte move an entry (the bits as they are).
    for (int k = 1; k <= size; k++)
        std::memcpy(work + 2 * k, rhs + 2 * static_cast<size_t>(map[k]), 2 * sizeof(double));
}
inline void spcStoreComplex(double *solution, const double *work, const int *map, int size)
{
    for (int k = 1; k <= size; k++) {
        solution[2 * map[k]] = work[2 * k];
        solution[2 * map[k] + 1] = work[2 * k + 1];
    }
}

// Arithmetic on a value array (factor values, or the dense work vector)
// indexed by position, and on the values of elements: real values, or complex
// ones stored as (real, imaginary) pairs. Every factorisation and solve is
// written once over these for both kinds (the index frame uses the complex
// one), so the two kinds share their loops operation for operation.
struct SpcRealArray {
    using Value = double;
    static Value at(const double *array, int i) { return array[i]; }
    static void set(double *array, int i, Value x) { array[i] = x; }
    static Value of(const SparseElement *e) { return e->Real; }
    static void put(SparseElement *e, Value x) { e->Real = x; }
    static bool is_zero(Value x) { return x == 0.0; }
    static bool pivot_is_zero(Value x) { return spcPivotIsZero(spcAbs(x)); }
    static double magnitude(Value x) { return spcAbs(x); }
    static Value reciprocal(Value x) { return 1.0 / x; }
    static Value times(Value x, Value y) { return x * y; }
    // array[i] -= x * y
    static void subtract_at(double *array, int i, Value x, Value y) { array[i] -= x * y; }
    // t - x * y
    static Value minus(Value t, Value x, Value y) { return t - x * y; }
    static void load(double *dense, const double *rhs, const int *map, int size)
    {
        for (int i = 1; i <= size; i++)
            dense[i] = rhs[map[i]];
    }
    static void store(double *solution, const double *dense, const int *map, int size)
    {
        for (int i = 1; i <= size; i++)
            solution[map[i]] = dense[i];
    }
};

struct SpcComplexArray {
    struct Value {
        double re, im;
    };
    static Value at(const double *array, int i) { return {array[2 * i], array[2 * i + 1]}; }
    static void set(double *array, int i, Value x)
    {
        array[2 * i] = x.re;
        array[2 * i + 1] = x.im;
    }
    static Value of(const SparseElement *e) { return {e->Real, e->Imag}; }
    static void put(SparseElement *e, Value x)
    {
        e->Real = x.re;
        e->Imag = x.im;
    }
    static bool is_zero(Value x) { return x.re == 0.0 && x.im == 0.0; }
    // is_zero told by the bits alone (either sign of both parts), without a
    // floating-point comparison: the substitutions test every entry so.
    static bool is_zero_bits(double re, double im)
    {
        std::uint64_t re_bits, im_bits;
        std::memcpy(&re_bits, &re, sizeof re_bits);
        std::memcpy(&im_bits, &im, sizeof im_bits);
        return ((re_bits | im_bits) << 1) == 0;
    }
    static bool pivot_is_zero(Value x) { return spcPivotIsZero(magnitude(x)); }
    static double magnitude(Value x) { return spcAbs(x.re) + spcAbs(x.im); }
    static Value reciprocal(Value x)
    {
        Value r;
        spcComplexReciprocal(x.re, x.im, &r.re, &r.im);
        return r;
    }
    static Value times(Value x, Value y)
    {
        Value r;
        spcCmplxMult(x.re, x.im, y.re, y.im, &r.re, &r.im);
        return r;
    }
    static void subtract_at(double *array, int i, Value x, Value y)
    {
        spcCmplxMultSubtract(&array[2 * i], &array[2 * i + 1], x.re, x.im, y.re, y.im);
    }
    static Value minus(Value t, Value x, Value y)
    {
        spcCmplxMultSubtract(&t.re, &t.im, x.re, x.im, y.re, y.im);
        return t;
    }
    static void load(double *dense, const double *rhs, const int *map, int size)
    {
        spcLoadComplex(dense, rhs, map, size);
    }
    static void store(double *solution, const double *dense, const int *map, int size)
    {
        spcStoreComplex(solution, dense, map, size);
    }
};

// Dump streams: "stdout" and "stderr" name the standard streams (left open);
// any other name must be a plain file of the working directory, because dump
// names come from netlist text. Null when refused or not opened.
FILE *spcOpenDump(const char *name, const char *mode);
// Closes a named file; 1 only when every write and the close succeeded.
int spcCloseDump(FILE *file, bool written);
bool printNodeMap(FILE *file);
