// Refactorisation and solves on contiguous arrays. After an ordering the
// structure (fill-ins included) is compiled into index arrays in pivot order:
// column k's elements sorted by row, the upper factor also listed by rows for
// the back substitution. spFactor gathers the loaded values from the elements
// into one array, zeroing the elements as it reads them (so the clear before
// the next load has nothing left to do), and runs the left-looking update of
// the element-list factorisation with direct addressing, operation for
// operation in the same order, so both give identical numbers while this one
// streams through memory instead of chasing links. The gathered values stay
// apart from the factors: a failed factorisation puts them back.
//
// Positions follow the column lists (column by column, each list in its
// order), which do not change while the arrays exist: a walk of the lists
// meets the elements in position order, so no table of the elements by
// position is kept. Only the circuit's own elements and the directly written
// ones, read at every load, are listed with their positions.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

// An element and its position.
struct PlacedElement {
    SparseElement *element;
    int position;
};

struct CompiledFactors {
    int size;
    int count;
    int *col_start;       // size + 2: column k occupies [col_start[k], col_start[k + 1])
    int *diagonal;        // size + 1: position of each column's diagonal element
    int *rows;            // count: internal row of each position
    double *values;       // 2 × count: real values, or complex pairs
    double *loaded;       // 2 × count: the values as gathered from the elements
    int *upper_row_start; // size + 2: row i's upper entries [start[i], start[i + 1])
    int *upper_position;  // position of each upper entry, rows in order, columns ascending
    int *upper_col;       // its column
    int values_complex;   // the value array holds complex pairs
    // The fill-in positions of `loaded` hold 0 for real (1) or complex (2)
    // values: only a gather of every position writes them.
    int loaded_fillins_zero;
    // The first loaded_zero × (count + 1) doubles of `loaded` (every position
    // and the scratch one of that kind) hold 0; 0 when not known. A load is
    // no longer needed once its factorisation succeeded, so the first solve
    // with those factors zeroes it, a stretch at each row while the
    // substitution waits on its chain, and the clear before the next load
    // finds nothing left to zero.
    int loaded_zero;
    int original_count;   // the elements that are not fill-ins, in memory order
    PlacedElement *original;
    // Positions whose elements were handed out by spGetElement (1 in
    // `direct`), listed in direct_positions; the first direct_seen entries of
    // the matrix's DirectElements are marked. Null until the stamp slots
    // first need them.
    unsigned char *direct;
    PlacedElement *direct_positions;
    int direct_count;
    int direct_seen;
    // An element of a template or of the direct list has no position: the
    // stamp slots stay off for these arrays.
    int slots_refused;
    // The refactorisation by positions (real or complex): for every update of the
    // left-looking elimination, in its order, the position of column k that
    // it changes (the row of column r's entry within column k). 0 not made
    // yet, 1 made, -1 refused (too many updates, no memory, or an update
    // outside column k's structure); the dense work vector serves then.
    int *update_targets;
    int update_state;
    // The Bandwidth every fill-in held when their records were freed: the
    // records made again take it.
    int fillin_bandwidth;
    // The gathered values (every position) of the last successful
    // factorisation, whose factors `values` still holds: kept_kind 1 real,
    // 2 complex, 0 none (kept_room is the kind `kept` has room for). A load
    // equal to it bit for bit has those factors, so they are not made again.
    // kept_tested: that factorisation was the kept-order one, whose pivots
    // all passed the relative threshold kept_rel (kept_abs the absolute one
    // of the matrix then).
    double *kept;
    int kept_room;
    int kept_kind;
    int kept_tested;
    double kept_rel;
    double kept_abs;
    // Factorisations in a row that found another load than the kept one.
    long kept_misses;
    // The forward substitution taken ahead. Along a chain the complex
    // refactorisation on positions waits on every reciprocal in turn, and
    // the forward substitution, which waits on a chain of its own, fits in
    // those waits if it runs beside it; but it needs the right-hand side
    // that only the solve brings. The first solve after each factorisation
    // leaves its right-hand side in ahead_rhs (internal order, 2 × (size +
    // 1) doubles) and notes whether it repeated the one before (a sweep's
    // sources give the same one at every frequency); while it does, the next
    // such factorisation substitutes it forward into ahead_forward beside
    // its own work, and a first solve that brings it again, bit for bit,
    // takes that result instead of substituting. Either way the operations
    // are the solve's own, in its order, on the same values.
    //
    // A caller that knows its next solve's right-hand side when it factors
    // hands it over (spFactorForSolve): offered_rhs is that array (external
    // order) during the factorisation, which then substitutes it forward
    // from the array itself, and ahead_given names it while ahead_forward
    // holds its substitution. The solve that brings that array takes the
    // result with no copy kept and no comparison: the caller has said that
    // the array holds the same values then.
    double *ahead_rhs;
    double *ahead_forward;
    int ahead_held;      // ahead_rhs holds a right-hand side
    int ahead_repeats;   // which equalled the one before it
    int ahead_ready;     // ahead_forward is ahead_rhs (or ahead_given) substituted with the present factors
    int solve_pending;   // no solve yet with the present factors
    const double *offered_rhs;
    const double *ahead_given;
    // The complex solve's back substitution tells, beside its chain, whether
    // every entry it wrote out is finite: 1 it is, 0 not (or not told).
    int solved_finite;
    // A second load held apart (spSetLoadAside), which the next complex
    // refactorisation with an offered right-hand side factors beside its own
    // (spFactorPairForSolve): the two pivot chains are independent, so each
    // fills the other's waits. aside_loaded holds that load (2 × count),
    // aside_values its factors and aside_forward the forward substitution of
    // the right-hand side offered with it (internal order, 2 × (size + 1)).
    // aside_state: 0 nothing, 1 the load is held, 2 its factors are made and
    // wait for spTakeAsideFactors. Any other factorisation drops them.
    double *aside_loaded;
    double *aside_values;
    double *aside_forward;
    int aside_state;
    const double *aside_rhs;
};

namespace {

template <typename T> T *allocate_array(size_t count)
{
    return static_cast<T *>(qcl_malloc((count ? count : 1) * sizeof(T)));
}

void release(void *block)
{
    if (block)
        MMfree(block);
}

// A position a template resolved may have moved: every template looks its
// positions up again before its next stamp. Never 0, the epoch of a
// template not yet resolved.
void slots_moved(SparseMatrix *matrix)
{
    if (++matrix->Slots.Epoch == 0)
        matrix->Slots.Epoch = 1;
}

// Puts the elements in the order of their addresses: a least-significant
// digit radix sort on the address, one pass per byte in which the addresses
// differ (addresses are distinct, so the order is the one a comparison sort
// gives). A compile sorts every circuit element, and a comparison sort of a
// large circuit cost a tenth of its ordering. Without room for the second
// buffer it falls back to the comparison sort.
void sort_by_address(PlacedElement *placed, int count)
{
    auto key = [](const PlacedElement &p) { return reinterpret_cast<std::uintptr_t>(p.element); };
    auto *buffer = count < 64 ? nullptr : allocate_array<PlacedElement>(static_cast<size_t>(count));
    if (!buffer) {
        std::sort(placed, placed + count,
                  [&](const PlacedElement &a, const PlacedElement &b) { return key(a) < key(b); });
        return;
    }
    std::uintptr_t varying = 0;
    for (int i = 1; i < count; i++)
        varying |= key(placed[i]) ^ key(placed[0]);
    PlacedElement *from = placed;
    PlacedElement *to = buffer;
    for (unsigned shift = 0; shift < 8 * sizeof(std::uintptr_t); shift += 8) {
        if (((varying >> shift) & 0xff) == 0)
            continue;
        int start[257] = {};
        for (int i = 0; i < count; i++)
            start[((key(from[i]) >> shift) & 0xff) + 1]++;
        for (int d = 0; d < 256; d++)
            start[d + 1] += start[d];
        for (int i = 0; i < count; i++)
            to[start[(key(from[i]) >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != placed)
        std::memcpy(placed, from, static_cast<size_t>(count) * sizeof(PlacedElement));
    release(buffer);
}

// Calls visit(position, element) for every position in order, walking the
// column lists.
template <typename Visit>
[[gnu::always_inline]] inline void for_each_position(const SparseMatrix *matrix,
                                                     const CompiledFactors *compiled, Visit visit)
{
    const int *col_start = compiled->col_start;
    for (int k = 1; k <= compiled->size; k++) {
        int p = col_start[k], end = col_start[k + 1];
        for (SparseElement *e = matrix->ColHeads[k]; e && p < end; e = e->ColNext)
            visit(p++, e);
    }
}

// Marks the fill-ins in use by negating their rows (internal rows are 1 up),
// so that the one walk over the columns tells them from the circuit's own
// elements and takes the mark off again. Fill-ins are handed out in run
// order: every run before the current one is used whole.
void mark_fillins(SparseMatrix *matrix)
{
    for (FillinBlock *block = matrix->FirstFillinBlock; block; block = block->Next) {
        bool current = block == matrix->CurFillinBlock;
        int used = current ? block->Count - matrix->FillinsLeft : block->Count;
        for (int k = 0; k < used; k++)
            block->Elements[k].Row = -block->Elements[k].Row;
        if (current)
            break;
    }
}

// Moves the loaded values into `loaded`, leaving 0 in the elements read.
// When every fill-in is known to hold 0 only the circuit's own elements are
// read; all elements then hold 0.
void gather(SparseMatrix *matrix, CompiledFactors *compiled)
{
    double *v = compiled->loaded;
    int count = compiled->count;
    bool complex = matrix->IsComplex;
    int kind = complex ? 2 : 1;
    matrix->ElementsZeroedAtGather = kind;
    compiled->loaded_zero = 0;
    if (matrix->FillinsDetached || (matrix->FillinsAreZero && !matrix->FillinsHandedOut)) {
        if (compiled->loaded_fillins_zero != kind) {
            std::memset(v, 0, kind * static_cast<size_t>(count) * sizeof(double));
            compiled->loaded_fillins_zero = kind;
        }
        const PlacedElement *original = compiled->original;
        if (complex) {
            for (int k = 0; k < compiled->original_count; k++) {
                SparseElement *e = original[k].element;
                v[2 * original[k].position] = e->Real;
                v[2 * original[k].position + 1] = e->Imag;
                e->Real = e->Imag = 0.0;
            }
        } else {
            for (int k = 0; k < compiled->original_count; k++) {
                SparseElement *e = original[k].element;
                v[original[k].position] = e->Real;
                e->Real = 0.0;
            }
        }
        return;
    }
    compiled->loaded_fillins_zero = 0;
    if (complex) {
        for_each_position(matrix, compiled, [v](int p, SparseElement *e) {
            v[2 * p] = e->Real;
            v[2 * p + 1] = e->Imag;
            e->Real = e->Imag = 0.0;
        });
    } else {
        for_each_position(matrix, compiled, [v](int p, SparseElement *e) {
            v[p] = e->Real;
            e->Real = 0.0;
        });
    }
}

// The loaded values of a slot-mode load: the templates wrote the compiled
// value array already, so only the directly written elements are moved, as
// the full gather would move them.
void gather_direct(SparseMatrix *matrix, CompiledFactors *compiled)
{
    double *v = compiled->loaded;
    const PlacedElement *direct = compiled->direct_positions;
    compiled->loaded_zero = 0;
    if (matrix->IsComplex) {
        for (int k = 0; k < compiled->direct_count; k++) {
            int p = direct[k].position;
            SparseElement *e = direct[k].element;
            v[2 * p] = e->Real;
            v[2 * p + 1] = e->Imag;
            e->Real = e->Imag = 0.0;
        }
    } else {
        for (int k = 0; k < compiled->direct_count; k++) {
            SparseElement *e = direct[k].element;
            v[direct[k].position] = e->Real;
            e->Real = 0.0;
        }
    }
    matrix->ElementsZeroedAtGather = matrix->IsComplex ? 2 : 1;
    matrix->LoadInSlots = 0;
    matrix->SlotLoadsTaken++;
}

// Takes the present load into `loaded`: from the slots when a load sits
// there (its kind is the matrix's: a change of kind leaves the slots), else
// from the elements.
void take_load(SparseMatrix *matrix, CompiledFactors *compiled)
{
    if (matrix->LoadInSlots) {
        gather_direct(matrix, compiled);
        return;
    }
    spcEndSlots(matrix);
    gather(matrix, compiled);
}

// The compiled position of an element, -1 when it has none. Columns are
// sorted by row and hold each row once, and the numbers of the elements in
// the lists are current while the arrays exist (only an ordering renumbers,
// and it throws them away first), so a binary search finds it; a walk of the
// column backs it up for an element whose numbers name no position.
int position_of(const SparseMatrix *matrix, const CompiledFactors *compiled, const SparseElement *element)
{
    int col = element->Col;
    if (col < 1 || col > compiled->size)
        return -1;
    int low = compiled->col_start[col], high = compiled->col_start[col + 1] - 1;
    const int *rows = compiled->rows;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        if (rows[middle] < element->Row)
            low = middle + 1;
        else if (rows[middle] > element->Row)
            high = middle - 1;
        else
            return middle;
    }
    // Without the fill-ins in the lists only the circuit's own elements can
    // be asked for.
    if (matrix->FillinsDetached) {
        for (int k = 0; k < compiled->original_count; k++)
            if (compiled->original[k].element == element)
                return compiled->original[k].position;
        return -1;
    }
    int p = compiled->col_start[col], end = compiled->col_start[col + 1];
    for (const SparseElement *e = matrix->ColHeads[col]; e && p < end; e = e->ColNext, p++)
        if (e == element)
            return p;
    return -1;
}

// Marks the positions of the direct elements not yet marked; false when one
// has no position or memory runs out.
bool mark_direct(SparseMatrix *matrix, CompiledFactors *compiled)
{
    if (!compiled->direct) {
        compiled->direct = static_cast<unsigned char *>(qcl_calloc(compiled->count ? compiled->count : 1, 1));
        if (!compiled->direct)
            return false;
    }
    for (int k = compiled->direct_seen; k < matrix->DirectCount; k++) {
        SparseElement *element = matrix->DirectElements[k];
        int p = position_of(matrix, compiled, element);
        if (p < 0)
            return false;
        if (compiled->direct[p])
            continue;
        // A template that resolved this position to the slot must write the
        // element from now on.
        compiled->direct[p] = 1;
        slots_moved(matrix);
        // Grown in powers of two: the direct elements are few next to the rest.
        int n = compiled->direct_count;
        if ((n & (n - 1)) == 0) {
            size_t capacity = 2 * static_cast<size_t>(n ? n : 1);
            auto *grown = static_cast<PlacedElement *>(
                qcl_realloc(compiled->direct_positions, capacity * sizeof(PlacedElement)));
            if (!grown)
                return false;
            compiled->direct_positions = grown;
        }
        compiled->direct_positions[compiled->direct_count++] = {element, p};
    }
    compiled->direct_seen = matrix->DirectCount;
    return true;
}

// Copies positions [start, end) of one value array into another.
template <typename Array> void copy_values(double *to, const double *from, int start, int end)
{
    for (int p = start; p < end; p++)
        Array::set(to, p, Array::at(from, p));
}

// The real refactorisation on positions takes the loaded values into its
// factor array a stretch of positions at a time, ahead of the columns that
// reduce them: a column writes only its own positions and reads only those
// of the columns before it, so each position still holds its load when its
// column begins, as a copy column by column leaves it. A stretch is one
// block move where a column of a handful of entries paid a loop step every
// two; at 2 kB it stays in the first-level cache for the columns that read
// it, and below the size where the block move changes its method.
constexpr int kLoadStretch = 256;

struct LoadCopier {
    double *__restrict to;
    const double *__restrict from;
    int copied, stop;

    // Positions up to `end` hold their load in `to` once this returns.
    [[gnu::always_inline]] void reach(int end)
    {
        if (end <= copied)
            return;
        int upto = std::min(stop, std::max(end, copied + kLoadStretch));
        std::memcpy(to + copied, from + copied, static_cast<size_t>(upto - copied) * sizeof(double));
        copied = upto;
    }
};

// Scatters column k of the loaded values into the dense work vector and
// applies the updates of its entries in rows above `limit`, each of which
// becomes an upper factor in v on the way. Returns the first position left
// unupdated. Inlined: it is the inner loop of every refactorisation. With
// Fetch, for a matrix whose arrays outgrow the caches, each update asks for
// the start of the next one's part of the arrays (see below).
template <typename Array, bool Fetch = false>
[[gnu::always_inline]] inline int update_column(const CompiledFactors *compiled, double *v, double *dense, int k,
                                                int limit)
{
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal;
    const int *rows = compiled->rows;
    const double *loaded = compiled->loaded;
    int start = col_start[k], end = col_start[k + 1];
    for (int p = start; p < end; p++)
        Array::set(dense, rows[p], Array::at(loaded, p));
    // Each update streams the part of column r below its diagonal, which
    // lies elsewhere in the arrays: the start of the next update's part is
    // asked for while this one runs.
    constexpr int stride = sizeof(typename Array::Value) / sizeof(double);
    int p = start;
    for (; p < end && rows[p] < limit; p++) {
        int r = rows[p], dr = diagonal[r];
        if (Fetch && p + 1 < end) {
            int next = diagonal[rows[p + 1]] + 1;
            __builtin_prefetch(&rows[next]);
            __builtin_prefetch(&v[stride * next]);
        }
        auto c = Array::times(Array::at(dense, r), Array::at(v, dr));
        Array::set(v, p, c);
        for (int q = dr + 1, last = col_start[r + 1]; q < last; q++)
            Array::subtract_at(dense, rows[q], c, Array::at(v, q));
    }
    return p;
}

// Whether the load just gathered is, bit for bit, the one the factors in
// `values` were made from; if so they stand as this factorisation's. Bits,
// not values: -0.0 and +0.0 give different factors downstream (a zero test
// passes both, a reciprocal keeps the sign), and a NaN equals nothing as a
// value. A kept-order factorisation also asks that the kept one passed the
// same pivot test.
bool keeps_factors(SparseMatrix *matrix, CompiledFactors *compiled, int kind, bool tested, double rel_threshold)
{
    if (compiled->kept_kind != kind)
        return false;
    if (tested && !(compiled->kept_tested && same_bits(compiled->kept_rel, rel_threshold) &&
                    same_bits(compiled->kept_abs, matrix->AbsPivotThreshold)))
        return false;
    size_t bytes = kind * static_cast<size_t>(compiled->count) * sizeof(double);
    if (std::memcmp(compiled->loaded, compiled->kept, bytes) != 0)
        return false;
    compiled->values_complex = matrix->IsComplex;
    compiled->kept_misses = 0;
    matrix->RefactorsKept++;
    return true;
}

// After a factorisation: a successful one keeps its load (without memory
// for the copy nothing is kept, and every factorisation does its work);
// a failed one left `values` unusable, so nothing is kept either. A load
// that keeps changing (a nonlinear circuit's Newton iterations, the
// frequencies of an AC sweep) would pay a copy at every factorisation for
// nothing: after four misses in a row the copy is taken only when their
// count is a power of two or one more, so a load that settles is caught
// again soon (the one more catches a load that repeats once, as a linear
// circuit's second Newton iteration at each time point does: the power of
// two, being even, would always land on the repeat).
void keep_load(const SparseMatrix *matrix, CompiledFactors *compiled, int kind, bool ok, bool tested,
               double rel_threshold)
{
    compiled->kept_kind = 0;
    if (!ok)
        return;
    if (compiled->kept_misses < LONG_MAX)
        compiled->kept_misses++;
    long misses = compiled->kept_misses;
    auto power_of_two = [](long n) { return (n & (n - 1)) == 0; };
    if (misses > 4 && !power_of_two(misses) && !power_of_two(misses - 1))
        return;
    if (compiled->kept_room < kind) {
        release(compiled->kept);
        compiled->kept = allocate_array<double>(kind * static_cast<size_t>(compiled->count));
        compiled->kept_room = compiled->kept ? kind : 0;
        if (!compiled->kept)
            return;
    }
    size_t bytes = kind * static_cast<size_t>(compiled->count) * sizeof(double);
    std::memcpy(compiled->kept, compiled->loaded, bytes);
    compiled->kept_kind = kind;
    compiled->kept_tested = tested;
    compiled->kept_rel = rel_threshold;
    compiled->kept_abs = matrix->AbsPivotThreshold;
}

// Left-looking refactorisation of the gathered values into v, column by
// column in the dense work vector.
template <typename Array> int factor_values(SparseMatrix *matrix, const CompiledFactors *compiled, double *v)
{
    int size = compiled->size;
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal;
    const int *rows = compiled->rows;
    double *dense = matrix->IntermediateVector;
    // Column 1 takes no update: its lower part is the loaded values.
    copy_values<Array>(v, compiled->loaded, col_start[1], col_start[2]);
    int d1 = diagonal[1];
    if (Array::pivot_is_zero(Array::at(v, d1)))
        return spcZeroPivot(matrix, 1);
    Array::set(v, d1, Array::reciprocal(Array::at(v, d1)));
    for (int k = 2; k <= size; k++) {
        int d = diagonal[k], end = col_start[k + 1];
        update_column<Array>(compiled, v, dense, k, k);
        for (int p = d + 1; p < end; p++)
            Array::set(v, p, Array::at(dense, rows[p]));
        auto pivot = Array::at(dense, k);
        if (Array::pivot_is_zero(pivot))
            return spcZeroPivot(matrix, k);
        Array::set(v, d, Array::reciprocal(pivot));
    }
    return spOKAY;
}

// The update targets of the refactorisation on positions (see CompiledFactors).
// A column's updates come from the columns r of its upper entries, one for
// each of their entries below the diagonal; their count is bounded so that
// a dense structure keeps the work vector instead of a table of its flops.
bool make_update_targets(CompiledFactors *compiled)
{
    int size = compiled->size;
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal, *rows = compiled->rows;
    size_t total = 0, bound = 4 * static_cast<size_t>(compiled->count) + 1024;
    for (int k = 1; k <= size && total <= bound; k++)
        for (int p = col_start[k]; p < diagonal[k]; p++)
            total += static_cast<size_t>(col_start[rows[p] + 1] - diagonal[rows[p]] - 1);
    if (total > bound)
        return false;
    int *targets = allocate_array<int>(total);
    int *where = allocate_array<int>(static_cast<size_t>(size) + 1);
    int *owner = allocate_array<int>(static_cast<size_t>(size) + 1);
    bool ok = targets && where && owner;
    for (int i = 0; ok && i <= size; i++)
        owner[i] = 0;
    size_t n = 0;
    for (int k = 1; ok && k <= size; k++) {
        for (int p = col_start[k]; p < col_start[k + 1]; p++) {
            where[rows[p]] = p;
            owner[rows[p]] = k;
        }
        for (int p = col_start[k]; ok && p < diagonal[k]; p++) {
            int r = rows[p];
            for (int q = diagonal[r] + 1; q < col_start[r + 1]; q++) {
                if (owner[rows[q]] != k) {
                    ok = false;
                    break;
                }
                targets[n++] = where[rows[q]];
            }
        }
    }
    release(where);
    release(owner);
    if (!ok) {
        release(targets);
        return false;
    }
    compiled->update_targets = targets;
    return true;
}

// GCC's per-function switch of its straight-line vectoriser; other
// compilers take the function as it is.
#if defined(__GNUC__) && !defined(__clang__)
#define ZV_SCALAR_CHAIN [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define ZV_SCALAR_CHAIN
#endif

// The complex refactorisation on positions: each column's loaded values are
// copied into v and reduced there in place, the updates going to the
// positions of the table instead of through the dense work vector. Every
// update, product and reciprocal is that of factor_values, in the same order,
// so the factors are the same numbers.
//
// Compiled without the straight-line vectoriser: it packs the pivot's real
// and imaginary parts into one register, and the shuffles that then move
// them in and out of the pair lie on the chain from one reciprocal to the
// next (about nine of its sixty-odd cycles a column along a ladder). Scalar
// operations compute the same products and sums.
//
// With Ahead, each column once factored also takes its step of the forward
// substitution of `forward` (see ahead_forward), as solve_complex takes it.
//
// Lanes 2 factors a second load beside the first (see aside_loaded): every
// step walks the structure once and does each lane's arithmetic on its own
// arrays, so each lane's numbers are those it gets alone, while the two
// pivot chains, independent of each other, share the pipeline. A zero pivot
// of lane 0 ends the factorisation as it would alone; one of lane 1 only
// marks that lane failed (*second_ok), its numbers past it meaning nothing.
// The loops over the lanes are unrolled, so that each lane's values stay
// in registers of their own.
#define ZV_EACH_LANE _Pragma("GCC unroll 2")

struct ComplexLane {
    double *v;
    const double *loaded;
    double *forward;
};

template <bool Ahead, int Lanes>
ZV_SCALAR_CHAIN int factor_complex_lanes(SparseMatrix *matrix, const CompiledFactors *compiled,
                                         const ComplexLane (&lane)[Lanes], bool *second_ok)
{
    using A = SpcComplexArray;
    int size = compiled->size;
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal;
    const int *rows = compiled->rows;
    const int *target = compiled->update_targets;
    // Every pivot waits for the reciprocals of the columns it is updated
    // from, so the chain of those waits sets the pace, not the count of
    // operations. The two values a chain (a ladder) passes on stay in the
    // registers instead of making the trip through a store and a load: the
    // reciprocal just formed, for the next column's entry in its row, and
    // column k's own diagonal while its updates arrive.
    int last_d = -1;
    double last_re[Lanes] = {}, last_im[Lanes] = {};
    bool failed = false;
    for (int k = 1; k <= size; k++) {
        // Only column k's updates write its positions: it is copied in just
        // before them, while the lines are needed anyway.
        int d = diagonal[k];
        double pr[Lanes], pi[Lanes];
        ZV_EACH_LANE
        for (int l = 0; l < Lanes; l++) {
            copy_values<A>(lane[l].v, lane[l].loaded, col_start[k], col_start[k + 1]);
            pr[l] = lane[l].loaded[2 * d];
            pi[l] = lane[l].loaded[2 * d + 1];
        }
        for (int p = col_start[k]; p < d; p++) {
            int r = rows[p], dr = diagonal[r];
            A::Value c[Lanes];
            ZV_EACH_LANE
            for (int l = 0; l < Lanes; l++) {
                double *v = lane[l].v;
                double yr = dr == last_d ? last_re[l] : v[2 * dr], yi = dr == last_d ? last_im[l] : v[2 * dr + 1];
                c[l] = A::times(A::at(v, p), {yr, yi});
                A::set(v, p, c[l]);
            }
            for (int q = dr + 1, last = col_start[r + 1]; q < last; q++) {
                int t = *target++;
                ZV_EACH_LANE
                for (int l = 0; l < Lanes; l++) {
                    double *v = lane[l].v;
                    if (t == d) {
                        double br = v[2 * q], bi = v[2 * q + 1];
                        pr[l] -= c[l].re * br - c[l].im * bi;
                        pi[l] -= c[l].re * bi + c[l].im * br;
                    } else {
                        A::subtract_at(v, t, c[l], A::at(v, q));
                    }
                }
            }
        }
        ZV_EACH_LANE
        for (int l = 0; l < Lanes; l++)
            A::set(lane[l].v, d, {pr[l], pi[l]});
        if (A::pivot_is_zero({pr[0], pi[0]}))
            return spcZeroPivot(matrix, k);
        ZV_EACH_LANE
        for (int l = 1; l < Lanes; l++)
            failed = failed || A::pivot_is_zero({pr[l], pi[l]});
        ZV_EACH_LANE
        for (int l = 0; l < Lanes; l++) {
            spcComplexReciprocal(pr[l], pi[l], &last_re[l], &last_im[l]);
            A::set(lane[l].v, d, {last_re[l], last_im[l]});
        }
        last_d = d;
        if constexpr (Ahead) {
            // Row k has had every update from the columns before it; the
            // factors of column k are final. Nothing of the factorisation
            // waits for this.
            ZV_EACH_LANE
            for (int l = 0; l < Lanes; l++) {
                const double *v = lane[l].v;
                double *x = lane[l].forward + 2 * k;
                double tr = x[0], ti = x[1];
                if (!A::is_zero_bits(tr, ti)) {
                    double xr = tr, xi = ti;
                    tr = xr * last_re[l] - xi * last_im[l];
                    ti = xr * last_im[l] + xi * last_re[l];
                    for (int q = d + 1, last = col_start[k + 1]; q < last; q++) {
                        double br = v[2 * q], bi = v[2 * q + 1];
                        double *y = lane[l].forward + 2 * rows[q];
                        y[0] -= tr * br - ti * bi;
                        y[1] -= tr * bi + ti * br;
                    }
                }
                x[0] = tr;
                x[1] = ti;
            }
        }
    }
    if (second_ok)
        *second_ok = !failed;
    return spOKAY;
}

// The complex refactorisation on positions of the present load alone.
template <bool Ahead>
int factor_complex_in_place(SparseMatrix *matrix, const CompiledFactors *compiled, double *v, double *forward)
{
    const ComplexLane lane[1] = {{v, compiled->loaded, forward}};
    return factor_complex_lanes<Ahead, 1>(matrix, compiled, lane, nullptr);
}

// The real refactorisation on positions, as factor_complex_in_place: each
// column's loaded values are copied into v and reduced there, the updates
// going to the positions of the table instead of through the dense work
// vector (no scatter into it, no gather out of it). Every update, product
// and reciprocal is that of factor_values, in the same order, so the factors
// are the same numbers. As in the complex form, the reciprocal just formed
// and column k's own diagonal stay in registers: along a ladder each pivot
// waits for the one before it, and a trip through a store and a load would
// lengthen that chain at every column.
//
// With Ahead, each column once factored also takes its step of the forward
// substitution of `forward` (internal order), as solve_real takes it: row k
// has had the updates of every column before it, and column k's factors are
// final, so the same products are subtracted from the same rows in the same
// order.
//
// The loaded values come in by stretches (LoadCopier). The zero test of a
// pivot is that of pivot_is_zero: !(|x| > smallest) holds for +0, -0 and a
// NaN alike whether |x| keeps the sign of -0 or not.
template <bool Ahead>
int factor_real_in_place(SparseMatrix *matrix, const CompiledFactors *compiled, double *v, double *forward)
{
    int size = compiled->size;
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal;
    const int *rows = compiled->rows;
    const int *target = compiled->update_targets;
    const double *loaded = compiled->loaded;
    int last_d = -1;
    double last_reciprocal = 0.0;
    LoadCopier load{v, loaded, col_start[1], col_start[size + 1]};
    for (int k = 1; k <= size; k++) {
        int d = diagonal[k];
        load.reach(col_start[k + 1]);
        double pivot = loaded[d];
        for (int p = col_start[k]; p < d; p++) {
            int r = rows[p], dr = diagonal[r];
            double c = v[p] * (dr == last_d ? last_reciprocal : v[dr]);
            v[p] = c;
            for (int q = dr + 1, last = col_start[r + 1]; q < last; q++) {
                int t = *target++;
                if (t == d)
                    pivot -= c * v[q];
                else
                    v[t] -= c * v[q];
            }
        }
        v[d] = pivot;
        if (!(std::fabs(pivot) > SP_SMALLEST_PIVOT))
            return spcZeroPivot(matrix, k);
        last_reciprocal = SpcRealArray::reciprocal(pivot);
        last_d = d;
        v[d] = last_reciprocal;
        if constexpr (Ahead) {
            double t = forward[k];
            if (!SpcRealArray::is_zero(t)) {
                t = t * last_reciprocal;
                for (int q = d + 1, last = col_start[k + 1]; q < last; q++)
                    forward[rows[q]] -= t * v[q];
            }
            forward[k] = t;
        }
    }
    return spOKAY;
}

// Brings the columns right of `step` to the state the right-looking ordered
// elimination leaves after steps 1 to step - 1: the entries above `step`
// become upper factors, the rest take the updates of those steps. The
// left-looking update restricted to the rows above `step` performs the same
// operations in the same order, so the numbers are those of the element path.
template <typename Array>
void eliminate_before(const CompiledFactors *compiled, double *v, double *dense, int step)
{
    const int *col_start = compiled->col_start, *rows = compiled->rows;
    for (int j = step + 1; j <= compiled->size; j++) {
        int start = col_start[j], end = col_start[j + 1];
        if (start == end || rows[start] >= step) {
            copy_values<Array>(v, compiled->loaded, start, end);
            continue;
        }
        for (int p = update_column<Array>(compiled, v, dense, j, step); p < end; p++)
            Array::set(v, p, Array::at(dense, rows[p]));
    }
}

// Left-looking factorisation in the kept order with the ordering's pivot test:
// a pivot passes when the largest magnitude below it in its reduced column,
// times the relative threshold, is less than its own magnitude. Returns 0 when
// every pivot passed, else the failing step with `v` holding the state of the
// ordered elimination before that step (the pivot unreduced by its reciprocal).
template <typename Array, bool Fetch>
int kept_order_values(SparseMatrix *matrix, const CompiledFactors *compiled, double *v, double rel_threshold)
{
    int size = compiled->size;
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal;
    const int *rows = compiled->rows;
    double *dense = matrix->IntermediateVector;
    for (int k = 1; k <= size; k++) {
        int d = diagonal[k], end = col_start[k + 1];
        update_column<Array, Fetch>(compiled, v, dense, k, k);
        double largest = 0.0;
        for (int p = d + 1; p < end; p++) {
            auto value = Array::at(dense, rows[p]);
            Array::set(v, p, value);
            double m = Array::magnitude(value);
            if (m > largest)
                largest = m;
        }
        auto pivot = Array::at(dense, k);
        bool passes = largest * rel_threshold < Array::magnitude(pivot);
        if (!passes || Array::pivot_is_zero(pivot)) {
            Array::set(v, d, pivot);
            eliminate_before<Array>(compiled, v, dense, k);
            if (passes)
                spcZeroPivot(matrix, k);
            return k;
        }
        Array::set(v, d, Array::reciprocal(pivot));
    }
    return 0;
}

// Copies a value array (the factors, or the values as loaded) into the
// elements, making the fill-ins again first if they were freed. False when
// memory for them ran out: the matrix is then stripped of its fill-ins and
// its compiled arrays (spcAttachFillins).
bool values_to_elements(SparseMatrix *matrix, const CompiledFactors *compiled, const double *values)
{
    if (!spcAttachFillins(matrix))
        return false;
    if (compiled->values_complex) {
        for_each_position(matrix, compiled, [values](int p, SparseElement *e) {
            e->Real = values[2 * p];
            e->Imag = values[2 * p + 1];
        });
    } else {
        for_each_position(matrix, compiled, [values](int p, SparseElement *e) { e->Real = values[p]; });
    }
    matrix->ElementsZeroedAtGather = 0;
    return true;
}

// Forward and back substitution with the compiled factors; transposed, U^T
// forward and L^T backward.
template <typename Array>
void solve_values(SparseMatrix *matrix, const CompiledFactors *compiled, double *rhs, double *solution,
                  int transposed)
{
    int size = compiled->size;
    const int *col_start = compiled->col_start, *diagonal = compiled->diagonal;
    const int *rows = compiled->rows;
    const int *upper_start = compiled->upper_row_start, *upper_position = compiled->upper_position;
    const int *upper_col = compiled->upper_col;
    const double *v = compiled->values;
    double *dense = matrix->IntermediateVector;
    Array::load(dense, rhs, transposed ? matrix->IntToExtCol : matrix->IntToExtRow, size);
    if (!transposed) {
        for (int i = 1; i <= size; i++) {
            auto t = Array::at(dense, i);
            if (Array::is_zero(t))
                continue;
            int d = diagonal[i];
            t = Array::times(t, Array::at(v, d));
            Array::set(dense, i, t);
            for (int q = d + 1, last = col_start[i + 1]; q < last; q++)
                Array::subtract_at(dense, rows[q], t, Array::at(v, q));
        }
        for (int i = size; i >= 1; i--) {
            auto t = Array::at(dense, i);
            for (int u = upper_start[i], last = upper_start[i + 1]; u < last; u++)
                t = Array::minus(t, Array::at(v, upper_position[u]), Array::at(dense, upper_col[u]));
            Array::set(dense, i, t);
        }
    } else {
        for (int i = 1; i <= size; i++) {
            auto t = Array::at(dense, i);
            if (!Array::is_zero(t))
                for (int u = upper_start[i], last = upper_start[i + 1]; u < last; u++)
                    Array::subtract_at(dense, upper_col[u], t, Array::at(v, upper_position[u]));
        }
        for (int i = size; i >= 1; i--) {
            auto t = Array::at(dense, i);
            for (int q = diagonal[i] + 1, last = col_start[i + 1]; q < last; q++)
                t = Array::minus(t, Array::at(dense, rows[q]), Array::at(v, q));
            Array::set(dense, i, Array::times(t, Array::at(v, diagonal[i])));
        }
    }
    Array::store(solution, dense, transposed ? matrix->IntToExtRow : matrix->IntToExtCol, size);
}

// Whether a forward substitution's array (ahead_forward, or aside_forward of
// the load held apart) is there, made with the first factorisation that
// needs it.
bool forward_room(const CompiledFactors *compiled, double *&forward)
{
    if (!forward)
        forward = allocate_array<double>(2 * (static_cast<size_t>(compiled->size) + 1));
    return forward != nullptr;
}
bool ahead_room(CompiledFactors *compiled) { return forward_room(compiled, compiled->ahead_forward); }

// Whether a solve with right-hand side `rhs` is the first with the present
// factors and brings the very array offered to their factorisation
// (spFactorForSolve), whose forward substitution is then in ahead_forward;
// taking it ends the offer.
bool takes_offer(CompiledFactors *compiled, const double *rhs)
{
    if (!compiled->solve_pending || !compiled->ahead_ready || !compiled->ahead_given || compiled->ahead_given != rhs)
        return false;
    compiled->solve_pending = 0;
    compiled->ahead_ready = 0;
    compiled->ahead_given = nullptr;
    return true;
}

// At a complex solve with right-hand side `dense` (internal order): whether
// the forward substitution taken ahead is this solve's, which holds when it
// is the first solve with these factors and brings the right-hand side that
// was substituted ahead. The first solve's right-hand side is kept for the
// next factorisation (see ahead_forward); without room for it nothing is
// taken ahead.
bool take_ahead(CompiledFactors *compiled, const double *dense)
{
    bool first = compiled->solve_pending, ready = compiled->ahead_ready && !compiled->ahead_given;
    compiled->solve_pending = 0;
    compiled->ahead_ready = 0;
    compiled->ahead_given = nullptr;
    if (!first || compiled->update_state <= 0)
        return false;
    size_t doubles = 2 * (static_cast<size_t>(compiled->size) + 1);
    if (!compiled->ahead_rhs) {
        compiled->ahead_rhs = allocate_array<double>(doubles);
        if (!compiled->ahead_rhs)
            return false;
    }
    if (!ahead_room(compiled))
        return false;
    // Entries 1 .. size; bits, not values (see keeps_factors).
    size_t bytes = (doubles - 2) * sizeof(double);
    bool same = compiled->ahead_held && std::memcmp(compiled->ahead_rhs + 2, dense + 2, bytes) == 0;
    if (!same)
        std::memcpy(compiled->ahead_rhs + 2, dense + 2, bytes);
    compiled->ahead_held = 1;
    compiled->ahead_repeats = same;
    return same && ready;
}

// Zeroes a value array from its start to `end` (see loaded_zero), one cache
// line at each step of a substitution: the stores go in the shadow of the
// substitution's chained arithmetic, where a clear of its own would stream
// over the whole array. finish() zeroes what the steps left.
template <bool Active> struct LoadZeroer {
    double *at;
    double *end;
    static constexpr int LINE = 8;
    [[gnu::always_inline]] void step()
    {
        if constexpr (Active) {
            if (end - at >= LINE) {
                double *__restrict line = at;
                for (int j = 0; j < LINE; j++)
                    line[j] = 0.0;
                at += LINE;
            }
        }
    }
    void finish()
    {
        if constexpr (Active)
            if (at < end)
                std::memset(at, 0, static_cast<size_t>(end - at) * sizeof(double));
    }
};

// The complex forward and back substitution of solve_values, operation for
// operation, written for the AC solve at every frequency: a right-hand side
// of a few sources leaves most of the forward pass at zero, so a zero is
// told by its bits (either sign of both parts, as is_zero tells it) before
// anything else is read, and the entries move as pairs. With Zero the
// forward pass zeroes the load these factors were made from (see
// loaded_zero).
template <bool Zero>
void solve_complex(SparseMatrix *matrix, CompiledFactors *compiled, const double *rhs, double *solution)
{
    CompiledFactors &f = *compiled;
    LoadZeroer<Zero> zeroer{f.loaded, f.loaded + 2 * (static_cast<size_t>(f.count) + 1)};
    const double *v = f.values;
    double *dense = matrix->IntermediateVector;
    const int *to_row = matrix->IntToExtRow, *to_col = matrix->IntToExtCol, *rows = f.rows;
    int size = f.size;
    // The first solve with the array handed to the factorisation finds its
    // forward substitution made and reads nothing of the array.
    bool given_ahead = takes_offer(compiled, rhs);
    // The forward substitution, unless it was taken ahead.
    auto forward = [&]() {
        // Along a ladder row i + 1 waits for column i. It takes at most one
        // update from that column and none from a later one, so it is read before
        // column i's updates and goes on to the next step in registers instead of
        // through a store and a load; each row is stored once, when it is final.
        double carried_r = size >= 1 ? dense[2] : 0.0, carried_i = size >= 1 ? dense[3] : 0.0;
        for (int i = 1; i <= size; i++) {
            zeroer.step();
            double tr = carried_r, ti = carried_i;
            double next_r = i < size ? dense[2 * i + 2] : 0.0, next_i = i < size ? dense[2 * i + 3] : 0.0;
            if (!SpcComplexArray::is_zero_bits(tr, ti)) {
                double xr = tr, xi = ti;
                int d = f.diagonal[i];
                double yr = v[2 * d], yi = v[2 * d + 1];
                tr = xr * yr - xi * yi;
                ti = xr * yi + xi * yr;
                for (int q = d + 1, last = f.col_start[i + 1]; q < last; q++) {
                    double br = v[2 * q], bi = v[2 * q + 1];
                    int row = rows[q];
                    if (row == i + 1) {
                        next_r -= tr * br - ti * bi;
                        next_i -= tr * bi + ti * br;
                    } else {
                        double *x = dense + 2 * row;
                        x[0] -= tr * br - ti * bi;
                        x[1] -= tr * bi + ti * br;
                    }
                }
            }
            dense[2 * i] = tr;
            dense[2 * i + 1] = ti;
            carried_r = next_r;
            carried_i = next_i;
        }
    };
    if (given_ahead) {
        dense = f.ahead_forward;
        matrix->SolvesTakenAhead++;
    } else {
        SpcComplexArray::load(dense, rhs, to_row, size);
        if (take_ahead(compiled, dense)) {
            dense = f.ahead_forward;
            matrix->SolvesTakenAhead++;
        } else {
            forward();
        }
    }
    // Each row waits for the rows after it; the one just finished is most
    // often among them (a ladder's chain), and is taken from the registers
    // instead of through the store just made.
    double next_r = 0.0, next_i = 0.0;
    // A part's exponent bits plus one step carry into the sign bit exactly
    // when they are all ones (an infinity or a NaN); the or of those sums
    // over every entry written has its sign bit set when one is not finite.
    constexpr std::uint64_t kExponent = 0x7ff0000000000000, kStep = 0x0010000000000000;
    std::uint64_t carried = 0;
    for (int i = size; i >= 1; i--) {
        // (What the forward pass left to zero, or all when it was taken ahead.)
        zeroer.step();
        double tr = dense[2 * i], ti = dense[2 * i + 1];
        for (int u = f.upper_row_start[i], last = f.upper_row_start[i + 1]; u < last; u++) {
            const double *x = v + 2 * f.upper_position[u];
            int col = f.upper_col[u];
            double xr = x[0], xi = x[1];
            double yr = col == i + 1 ? next_r : dense[2 * col], yi = col == i + 1 ? next_i : dense[2 * col + 1];
            tr -= xr * yr - xi * yi;
            ti -= xr * yi + xi * yr;
        }
        dense[2 * i] = next_r = tr;
        dense[2 * i + 1] = next_i = ti;
        // Final: it goes out now, in the shadow of the chain (the right-hand
        // side, which may be the same array, was read whole at the start).
        double *out = solution + 2 * static_cast<size_t>(to_col[i]);
        out[0] = tr;
        out[1] = ti;
        carried |= ((std::bit_cast<std::uint64_t>(tr) & kExponent) + kStep) |
                   ((std::bit_cast<std::uint64_t>(ti) & kExponent) + kStep);
    }
    zeroer.finish();
    f.solved_finite = (carried >> 63) == 0;
}

// The forward substitution of solve_real into `dense` (internal order).
template <typename Zeroer>
[[gnu::always_inline]] inline void forward_real(SparseMatrix *matrix, const CompiledFactors &f, const double *rhs,
                                                double *dense, Zeroer &zeroer)
{
    const double *v = f.values;
    const int *rows = f.rows, *col_start = f.col_start, *diagonal = f.diagonal;
    int size = f.size;
    SpcRealArray::load(dense, rhs, matrix->IntToExtRow, size);
    // Row i + 1 takes at most one update from column i: it is read before
    // column i's updates and carried into the next step.
    double carried = size >= 1 ? dense[1] : 0.0;
    for (int i = 1; i <= size; i++) {
        zeroer.step();
        double t = carried;
        double next = i < size ? dense[i + 1] : 0.0;
        if (!SpcRealArray::is_zero(t)) {
            int d = diagonal[i];
            t = t * v[d];
            for (int q = d + 1, last = col_start[i + 1]; q < last; q++) {
                int row = rows[q];
                if (row == i + 1)
                    next -= t * v[q];
                else
                    dense[row] -= t * v[q];
            }
        }
        dense[i] = t;
        carried = next;
    }
}

// The real forward and back substitution of solve_values, operation for
// operation, for the Newton solves of DC and transient. Along a ladder each
// row waits for the one before it (forward) or after it (back); that row's
// value goes on in a register instead of through the store just made. Zero
// as in solve_complex.
//
// With Ahead the forward substitution was made beside the factorisation
// (ahead_forward): only the back substitution runs, and it takes the steps
// of the zeroing that the forward pass would have taken.
template <bool Zero, bool Ahead>
void solve_real(SparseMatrix *matrix, const CompiledFactors *compiled, const double *rhs, double *solution)
{
    const CompiledFactors &f = *compiled;
    LoadZeroer<Zero> zeroer{f.loaded, f.loaded + static_cast<size_t>(f.count) + 1};
    const double *v = f.values;
    int size = f.size;
    double *dense = Ahead ? f.ahead_forward : matrix->IntermediateVector;
    if constexpr (!Ahead)
        forward_real(matrix, f, rhs, dense, zeroer);
    const int *upper_start = f.upper_row_start, *upper_position = f.upper_position, *upper_col = f.upper_col;
    const int *to_col = matrix->IntToExtCol;
    double next = 0.0;
    for (int i = size; i >= 1; i--) {
        if constexpr (Ahead)
            zeroer.step();
        double t = dense[i];
        for (int u = upper_start[i], last = upper_start[i + 1]; u < last; u++) {
            int col = upper_col[u];
            t = SpcRealArray::minus(t, v[upper_position[u]], col == i + 1 ? next : dense[col]);
        }
        dense[i] = next = t;
        // Final: out now, as in solve_complex.
        solution[to_col[i]] = t;
    }
    zeroer.finish();
}

} // namespace

namespace {

void release_compiled(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    release(compiled->col_start);
    release(compiled->diagonal);
    release(compiled->rows);
    release(compiled->values);
    release(compiled->loaded);
    release(compiled->upper_row_start);
    release(compiled->upper_position);
    release(compiled->upper_col);
    release(compiled->original);
    release(compiled->direct);
    release(compiled->direct_positions);
    release(compiled->update_targets);
    release(compiled->kept);
    release(compiled->ahead_rhs);
    release(compiled->ahead_forward);
    release(compiled->aside_loaded);
    release(compiled->aside_values);
    release(compiled->aside_forward);
    MMfree(compiled);
    matrix->Compiled = nullptr;
    matrix->ElementsZeroedAtGather = 0;
    // The next arrays number the positions afresh.
    slots_moved(matrix);
}

// Whether the matrix may lose its fill-in records after this compile: a plain
// matrix (no blocks, index frame or ordering under way) whose fill-ins no
// caller outside the package can hold.
bool may_free_fillins(const SparseMatrix *matrix)
{
    return matrix->FreeFillinsFrom > 0 && matrix->FillinCount >= matrix->FreeFillinsFrom &&
           matrix->RowsAreLinked && !matrix->FillinsHandedOut && !matrix->IsBlockMatrix &&
           !matrix->IsFlexMatrix && !matrix->ArrayManager && !matrix->FlexMapRef &&
           matrix->ScalarBlockCount == 0 && !matrix->FrameValid && !matrix->Work;
}

// A fill-in that a record made afresh stands for exactly: both parts +0 and
// the fields of a plain matrix, with the bandwidth of the others.
bool is_blank_fillin(const SparseElement *e, int bandwidth)
{
    return same_bits(e->Real, 0.0) && same_bits(e->Imag, 0.0) &&
           !e->ConversionMatrix && e->FrameNumber == -1 && e->Bandwidth == bandwidth;
}

// Every row list holds its own elements once, sorted by column, and the
// rows hold `count` elements together: rows linked from the columns again
// come out the same.
// The rows are walked together, their scattered records fetched side by side.
// (The compile asks this of its walk over the columns instead, see
// RowsInColumnOrder; this walk serves when that has no room.)
bool rows_are_sorted(const SparseMatrix *matrix, int count)
{
    long seen = 0;
    int last[SP_WALK_LANES] = {};
    bool sorted = spcWalkLinesTogether(
        matrix->RowHeads, matrix->Size, &SparseElement::RowNext,
        [&](const SparseElement *e, int row, int lane) {
            if (e->Row != row || e->Col <= last[lane] || seen >= count)
                return false;
            last[lane] = e->Col;
            seen++;
            return true;
        },
        [&](int, int lane) { last[lane] = 0; });
    return sorted && seen == count;
}

// Whether each row list is, element for element, the row's elements in the
// order a walk over the columns (columns ascending) meets them: rows linked
// from the columns again then come out the same. The compile's walk offers
// every element as it meets it, with its row number; a row's cursor must
// stand on that element and moves on along the row, and every cursor must
// end at the end of its row. The element records are in hand already, so
// this costs the walk one link read an element, where a separate walk over
// the rows waits again on every scattered record.
struct RowsInColumnOrder {
    SparseElement **cursor = nullptr;
    int size = 0;
    bool holds = false;

    RowsInColumnOrder(SparseMatrix *matrix, bool wanted) : size(matrix->Size)
    {
        if (!wanted)
            return;
        cursor = allocate_array<SparseElement *>(static_cast<size_t>(size) + 1);
        if (!cursor)
            return;
        for (int i = 1; i <= size; i++)
            cursor[i] = matrix->RowHeads[i];
        holds = true;
    }
    ~RowsInColumnOrder() { release(cursor); }
    RowsInColumnOrder(const RowsInColumnOrder &) = delete;
    RowsInColumnOrder &operator=(const RowsInColumnOrder &) = delete;

    bool tracking() const { return cursor != nullptr; }
    void offer(SparseElement *e)
    {
        int row = e->Row;
        if (!holds || row < 1 || row > size || cursor[row] != e) {
            holds = false;
            return;
        }
        cursor[row] = e->RowNext;
    }
    bool every_row_ended() const
    {
        for (int i = 1; holds && i <= size; i++)
            if (cursor[i])
                return false;
        return holds;
    }
};

// Unlinks the fill-ins (marked) from a list, keeping the order of the rest.
void unlink_marked(SparseElement **link, SparseElement *SparseElement::*next)
{
    while (SparseElement *e = *link) {
        if (e->Row < 0)
            *link = e->*next;
        else
            link = &(e->*next);
    }
}

// Links every list again from the circuit's own elements alone, `kept` in
// position order (column by column, rows ascending): with sorted and
// consistent lists these are the lists that unlinking the fill-ins leaves,
// built without walking the fill-ins, which lie scattered in memory and
// outnumber the elements of a large ordering many times. A diagonal that is
// a fill-in goes. False, the lists untouched, without room for the rows' ends.
bool link_originals(SparseMatrix *matrix, const CompiledFactors *compiled, const PlacedElement *kept,
                    int kept_count)
{
    int size = matrix->Size;
    auto *row_last = allocate_array<SparseElement *>(static_cast<size_t>(size) + 1);
    if (!row_last)
        return false;
    for (int k = 1; k <= size; k++) {
        matrix->RowHeads[k] = nullptr;
        row_last[k] = nullptr;
    }
    int i = 0;
    for (int k = 1; k <= size; k++) {
        SparseElement **link = &matrix->ColHeads[k];
        bool diagonal_kept = false;
        for (; i < kept_count && kept[i].position < compiled->col_start[k + 1]; i++) {
            SparseElement *e = kept[i].element;
            *link = e;
            link = &e->ColNext;
            diagonal_kept = diagonal_kept || kept[i].position == compiled->diagonal[k];
            SparseElement *&last = row_last[e->Row];
            if (last)
                last->RowNext = e;
            else
                matrix->RowHeads[e->Row] = e;
            last = e;
        }
        *link = nullptr;
        if (!diagonal_kept)
            matrix->DiagElems[k] = nullptr;
        matrix->ColHint[k] = nullptr;
    }
    for (int k = 1; k <= size; k++)
        if (row_last[k])
            row_last[k]->RowNext = nullptr;
    release(row_last);
    return true;
}

// Takes the fill-ins out of every list and frees their records; the compiled
// arrays hold their positions from now on. `kept`, when given, holds every
// circuit element with its position, from which the lists are linked again.
void free_fillins(SparseMatrix *matrix, CompiledFactors *compiled, int bandwidth, const PlacedElement *kept,
                  int kept_count)
{
    if (!kept || !link_originals(matrix, compiled, kept, kept_count)) {
        mark_fillins(matrix);
        for (int k = 1; k <= matrix->Size; k++) {
            unlink_marked(&matrix->ColHeads[k], &SparseElement::ColNext);
            unlink_marked(&matrix->RowHeads[k], &SparseElement::RowNext);
            if (matrix->DiagElems[k]->Row < 0)
                matrix->DiagElems[k] = nullptr;
            matrix->ColHint[k] = nullptr;
        }
    }
    spcFreeFillinRuns(matrix);
    compiled->fillin_bandwidth = bandwidth;
    matrix->FillinsDetached = 1;
}

// Copies the compiled factors into the circuit's own elements.
void factors_to_originals(SparseMatrix *matrix, const CompiledFactors *compiled)
{
    const double *v = compiled->values;
    for (int k = 0; k < compiled->original_count; k++) {
        SparseElement *e = compiled->original[k].element;
        int p = compiled->original[k].position;
        if (compiled->values_complex) {
            e->Real = v[2 * p];
            e->Imag = v[2 * p + 1];
        } else {
            e->Real = v[p];
        }
    }
}

} // namespace

void spcDropFillins(SparseMatrix *matrix)
{
    if (!matrix->FillinsDetached)
        return;
    spcEndSlots(matrix);
    // The circuit's own elements take their factors as spcFreeCompiled gives
    // them; the fill-ins, which would take theirs, go now.
    if (!matrix->FactorsInElements && matrix->IsFactored)
        factors_to_originals(matrix, matrix->Compiled);
    matrix->FactorsInElements = 1;
    release_compiled(matrix);
    matrix->FillinsDetached = 0;
    matrix->ElementCount -= matrix->FillinCount;
    matrix->FillinCount = 0;
    matrix->IsFactored = 0;
    matrix->NeedsReorder = 1;
    matrix->BlockNeedsOrdering = 1;
    matrix->FillinsHandedOut = 0;
}

bool spcAttachFillins(SparseMatrix *matrix)
{
    if (!matrix->FillinsDetached)
        return true;
    CompiledFactors *compiled = matrix->Compiled;
    int size = compiled->size, originals = compiled->original_count;
    SparseElement *fillin = spcFillinRunOf(matrix, compiled->count - originals);
    auto *by_position = fillin ? allocate_array<PlacedElement>(originals) : nullptr;
    if (!by_position) {
        matrix->ErrorCode = spNO_MEMORY;
        spcDropFillins(matrix);
        return false;
    }
    std::memcpy(by_position, compiled->original, static_cast<size_t>(originals) * sizeof(PlacedElement));
    std::sort(by_position, by_position + originals,
              [](const PlacedElement &a, const PlacedElement &b) { return a.position < b.position; });
    const int *col_start = compiled->col_start, *rows = compiled->rows;
    int next = 0;
    for (int k = 1; k <= size; k++) {
        SparseElement **link = &matrix->ColHeads[k];
        for (int p = col_start[k]; p < col_start[k + 1]; p++) {
            SparseElement *e;
            if (next < originals && by_position[next].position == p) {
                e = by_position[next++].element;
            } else {
                e = fillin++;
                e->Real = e->Imag = 0.0;
                e->ConversionMatrix = nullptr;
                e->Bandwidth = compiled->fillin_bandwidth;
                e->FrameNumber = -1;
                e->Row = rows[p];
                e->Col = k;
            }
            if (p == compiled->diagonal[k])
                matrix->DiagElems[k] = e;
            *link = e;
            link = &e->ColNext;
        }
        *link = nullptr;
    }
    release(by_position);
    // Rows sorted by column, as they were before the fill-ins went.
    spcLinkRows(matrix);
    matrix->FillinsDetached = 0;
    return true;
}

void spcFreeCompiled(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (!compiled)
        return;
    // The structure lives in the arrays only while the fill-ins are freed.
    if (!spcAttachFillins(matrix))
        return;
    spcEndSlots(matrix);
    // Factors that live only in the arrays move to the elements first, so a
    // structural change leaves the matrix as the element-list path would.
    if (!matrix->FactorsInElements) {
        if (matrix->IsFactored)
            spcFactorsToElements(matrix);
        matrix->FactorsInElements = 1;
    }
    release_compiled(matrix);
}

int spcCompile(SparseMatrix *matrix)
{
    spcFreeCompiled(matrix);
    int size = matrix->Size;
    for (int k = 1; k <= size; k++)
        if (!matrix->DiagElems[k])
            return spPANIC;
    // The element count sizes the arrays, so the lists are walked only once.
    int count = matrix->ElementCount;
    auto *compiled = allocate_array<CompiledFactors>(1);
    if (!compiled)
        return spNO_MEMORY;
    std::memset(static_cast<void *>(compiled), 0, sizeof(CompiledFactors));
    matrix->Compiled = compiled;
    compiled->size = size;
    compiled->count = count;
    compiled->col_start = allocate_array<int>(size + 2);
    compiled->diagonal = allocate_array<int>(size + 1);
    compiled->rows = allocate_array<int>(count);
    compiled->upper_row_start = allocate_array<int>(size + 2);
    if (!compiled->col_start || !compiled->diagonal || !compiled->rows || !compiled->upper_row_start) {
        spcFreeCompiled(matrix);
        return spNO_MEMORY;
    }

    int *row_fill = compiled->upper_row_start;
    for (int i = 0; i <= size + 1; i++)
        row_fill[i] = 0;
    int position = 0, original_count = 0;
    mark_fillins(matrix);
    // The fill-ins may go once the arrays hold them when each is blank, every
    // list is sorted and consistent, and no direct element is one of them.
    bool free_them = may_free_fillins(matrix);
    for (int k = 0; k < matrix->DirectCount && free_them; k++)
        free_them = matrix->DirectElements[k]->Row > 0;
    // Where the fill-ins may go, the walk keeps the circuit's own elements
    // with their positions, the record the arrays need, and the lists are
    // linked again from them.
    int kept_room = free_them ? count - matrix->FillinCount : 0;
    PlacedElement *kept = kept_room > 0 ? allocate_array<PlacedElement>(static_cast<size_t>(kept_room)) : nullptr;
    RowsInColumnOrder rows_follow(matrix, free_them);
    int bandwidth = 0;
    bool first_fillin = true;
    bool fetch = count >= SP_FETCH_AHEAD_ELEMENTS;
    for (int k = 1; k <= size; k++) {
        if (fetch && (k - 1) % SP_WALK_LANES == 0)
            spcFetchLines(matrix->ColHeads, k, 1, std::min(SP_WALK_LANES, size - k + 1), &SparseElement::ColNext);
        compiled->col_start[k] = position;
        int last_row = 0;
        for (SparseElement *e = matrix->ColHeads[k]; e; e = e->ColNext, position++) {
            bool fillin = e->Row < 0;
            if (fillin)
                e->Row = -e->Row;
            // More elements than counted is caught below; the walk still goes
            // to the end to take every mark off.
            if (position >= count)
                continue;
            if (fillin) {
                if (first_fillin)
                    bandwidth = e->Bandwidth;
                first_fillin = false;
                free_them = free_them && is_blank_fillin(e, bandwidth);
            } else {
                if (kept && original_count < kept_room)
                    kept[original_count] = {e, position};
                original_count++;
            }
            free_them = free_them && e->Col == k && e->Row > last_row;
            if (free_them)
                rows_follow.offer(e);
            last_row = e->Row;
            if (e == matrix->DiagElems[k])
                compiled->diagonal[k] = position;
            if (e->Row < k)
                row_fill[e->Row + 1]++;
            compiled->rows[position] = e->Row;
        }
    }
    // Deleting a row and a column leaves the count above the lists' length.
    if (position > count) {
        release(kept);
        spcFreeCompiled(matrix);
        return spPANIC;
    }
    compiled->count = position;
    compiled->col_start[size + 1] = position;
    compiled->col_start[0] = 0;
    // The fill-ins go before the other arrays are filled, so that a large
    // matrix never holds them together with its value arrays.
    bool freeing = free_them && !first_fillin &&
                   (rows_follow.tracking() ? rows_follow.every_row_ended() : rows_are_sorted(matrix, position));
    if (!freeing || original_count > kept_room) {
        release(kept);
        kept = nullptr;
    }
    // The circuit's own elements with their positions: those the walk kept,
    // or else written once the fill-ins are gone (a large block is not
    // resident until written).
    compiled->original = kept ? kept : allocate_array<PlacedElement>(original_count);
    if (!compiled->original) {
        spcFreeCompiled(matrix);
        return spNO_MEMORY;
    }
    if (freeing)
        free_fillins(matrix, compiled, bandwidth, kept, original_count);
    // Without the fill-ins the lists hold the circuit's own elements alone,
    // each at the next position of its row.
    compiled->original_count = original_count;
    PlacedElement *placed = compiled->original;
    // (Those the walk kept are placed already, in the same order.)
    if (!kept && matrix->FillinsDetached) {
        for (int k = 1; k <= size; k++) {
            int p = compiled->col_start[k];
            for (SparseElement *e = matrix->ColHeads[k]; e; e = e->ColNext, p++) {
                while (compiled->rows[p] != e->Row)
                    p++;
                *placed++ = {e, p};
            }
        }
    } else if (!kept) {
        mark_fillins(matrix);
        for (int k = 1; k <= size; k++) {
            int p = compiled->col_start[k];
            for (SparseElement *e = matrix->ColHeads[k]; e; e = e->ColNext, p++) {
                if (e->Row < 0)
                    e->Row = -e->Row;
                else if (p < position)
                    *placed++ = {e, p};
            }
        }
    }
    // In the order of the elements in memory, so that clearing and gathering
    // them, once per load, stream through the element runs instead of
    // jumping about in pivot order.
    sort_by_address(compiled->original, original_count);
    for (int i = 1; i <= size + 1; i++)
        row_fill[i] += row_fill[i - 1];
    int upper_count = row_fill[size + 1];
    compiled->upper_position = allocate_array<int>(upper_count);
    compiled->upper_col = allocate_array<int>(upper_count);
    int *next_slot = allocate_array<int>(size + 1);
    if (!compiled->upper_position || !compiled->upper_col || !next_slot) {
        release(next_slot);
        spcFreeCompiled(matrix);
        return spNO_MEMORY;
    }
    // Columns are visited in ascending order, so each row's upper entries come
    // out sorted by column, the order of the row lists.
    for (int i = 0; i <= size; i++)
        next_slot[i] = row_fill[i];
    for (int k = 1; k <= size; k++)
        for (int p = compiled->col_start[k]; p < compiled->diagonal[k]; p++) {
            int slot = next_slot[compiled->rows[p]]++;
            compiled->upper_position[slot] = p;
            compiled->upper_col[slot] = k;
        }
    MMfree(next_slot);
    compiled->values = allocate_array<double>(2 * static_cast<size_t>(position));
    // One scratch position past the others takes the stamps of ground's
    // trash can and of missing elements.
    compiled->loaded = allocate_array<double>(2 * static_cast<size_t>(position) + 2);
    if (!compiled->values || !compiled->loaded) {
        spcFreeCompiled(matrix);
        return spNO_MEMORY;
    }
    return spOKAY;
}

void spcDropAside(SparseMatrix *matrix, bool request_too)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (!compiled || (!request_too && compiled->aside_state == 1 && compiled->aside_rhs))
        return;
    compiled->aside_state = 0;
    compiled->aside_rhs = nullptr;
}

int spcCompiledFactor(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    // The load held apart goes along only with this one's request.
    const double *aside_rhs = compiled->aside_state == 1 ? compiled->aside_rhs : nullptr;
    spcDropAside(matrix, true);
    if (compiled->size == 0) {
        spcEndSlots(matrix);
        compiled->values_complex = matrix->IsComplex;
        return spOKAY;
    }
    take_load(matrix, compiled);
    compiled->solve_pending = 1;
    compiled->ahead_ready = 0;
    compiled->ahead_given = nullptr;
    int kind = matrix->IsComplex ? 2 : 1;
    if (keeps_factors(matrix, compiled, kind, false, 0.0)) {
        compiled->offered_rhs = nullptr;
        return spOKAY;
    }
    compiled->values_complex = matrix->IsComplex;
    if (compiled->update_state == 0)
        compiled->update_state = make_update_targets(compiled) ? 1 : -1;
    int status = 0;
    const double *offered = compiled->offered_rhs;
    compiled->offered_rhs = nullptr;
    bool on_positions = compiled->update_state > 0 && matrix->IsComplex;
    if (on_positions && offered && ahead_room(compiled)) {
        // The first solve brings the offered array: the right-hand side kept
        // from an earlier one is no longer the last first solve's.
        compiled->ahead_held = 0;
        double *forward = compiled->ahead_forward;
        SpcComplexArray::load(forward, offered, matrix->IntToExtRow, compiled->size);
        if (aside_rhs && forward_room(compiled, compiled->aside_forward)) {
            SpcComplexArray::load(compiled->aside_forward, aside_rhs, matrix->IntToExtRow, compiled->size);
            const ComplexLane lanes[2] = {{compiled->values, compiled->loaded, forward},
                                          {compiled->aside_values, compiled->aside_loaded, compiled->aside_forward}};
            bool second_ok = false;
            status = factor_complex_lanes<true, 2>(matrix, compiled, lanes, &second_ok);
            compiled->aside_state = status == spOKAY && second_ok ? 2 : 0;
        } else {
            status = factor_complex_in_place<true>(matrix, compiled, compiled->values, forward);
        }
        compiled->ahead_ready = status == spOKAY;
        compiled->ahead_given = offered;
    } else if (on_positions && compiled->ahead_held && compiled->ahead_repeats) {
        std::memcpy(compiled->ahead_forward + 2, compiled->ahead_rhs + 2,
                    2 * static_cast<size_t>(compiled->size) * sizeof(double));
        status = factor_complex_in_place<true>(matrix, compiled, compiled->values, compiled->ahead_forward);
        compiled->ahead_ready = status == spOKAY;
    } else if (compiled->update_state > 0 && !matrix->IsComplex && offered && ahead_room(compiled)) {
        // The real offer: the solve that brings the array takes the forward
        // substitution made here (solve_real).
        double *forward = compiled->ahead_forward;
        SpcRealArray::load(forward, offered, matrix->IntToExtRow, compiled->size);
        status = factor_real_in_place<true>(matrix, compiled, compiled->values, forward);
        compiled->ahead_ready = status == spOKAY;
        compiled->ahead_given = offered;
    } else if (compiled->update_state > 0)
        status = matrix->IsComplex ? factor_complex_in_place<false>(matrix, compiled, compiled->values, nullptr)
                                   : factor_real_in_place<false>(matrix, compiled, compiled->values, nullptr);
    else
        status = matrix->IsComplex ? factor_values<SpcComplexArray>(matrix, compiled, compiled->values)
                                   : factor_values<SpcRealArray>(matrix, compiled, compiled->values);
    // A plain refactorisation tests no pivot against a threshold.
    keep_load(matrix, compiled, kind, status == spOKAY, false, 0.0);
    // Unfactored, the elements hold what was loaded, as on the element lists,
    // so that a caller may reorder without loading again.
    if (status != spOKAY && !values_to_elements(matrix, compiled, compiled->loaded))
        return spNO_MEMORY;
    return status;
}

int spFactorForSolve(SparseMatrix *matrix, const double *rhs, double *order_rhs)
{
    // Only a refactorisation on the present compiled arrays reads the offer;
    // whatever path spFactor takes, the offer ends with it.
    if (matrix->Compiled)
        matrix->Compiled->offered_rhs = rhs;
    int status = spFactor(matrix, order_rhs);
    if (matrix->Compiled)
        matrix->Compiled->offered_rhs = nullptr;
    return status;
}

bool spSetLoadAside(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    // Only a refactorisation on the present compiled complex positions can
    // take it.
    if (!compiled || compiled->size == 0 || compiled->update_state <= 0 || !matrix->IsComplex ||
        matrix->NeedsReorder || !matrix->UseCompiledFactor || !matrix->VectorsReady)
        return false;
    size_t doubles = 2 * static_cast<size_t>(compiled->count);
    if (!compiled->aside_loaded)
        compiled->aside_loaded = allocate_array<double>(doubles);
    if (!compiled->aside_values)
        compiled->aside_values = allocate_array<double>(doubles);
    if (!compiled->aside_loaded || !compiled->aside_values)
        return false;
    take_load(matrix, compiled);
    // Moved, not copied: the positions it leaves hold 0 (with the scratch
    // one), so the clear before the next load has nothing to zero.
    double *__restrict from = compiled->loaded;
    double *__restrict to = compiled->aside_loaded;
    for (size_t i = 0; i < doubles; i++) {
        to[i] = from[i];
        from[i] = 0.0;
    }
    from[doubles] = from[doubles + 1] = 0.0;
    compiled->loaded_zero = 2;
    compiled->aside_state = 1;
    return true;
}

int spFactorPairForSolve(SparseMatrix *matrix, const double *rhs, const double *aside_rhs)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (compiled && compiled->aside_state == 1)
        compiled->aside_rhs = aside_rhs;
    int status = spFactorForSolve(matrix, rhs);
    if (matrix->Compiled && matrix->Compiled->aside_state != 2) {
        matrix->Compiled->aside_state = 0;
        matrix->Compiled->aside_rhs = nullptr;
    }
    return status;
}

bool spTakeAsideFactors(SparseMatrix *matrix, const double *rhs)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (!compiled || compiled->aside_state != 2 || !matrix->IsFactored || matrix->FactorsInElements ||
        !compiled->values_complex)
        return false;
    compiled->aside_state = 0;
    std::swap(compiled->values, compiled->aside_values);
    std::swap(compiled->ahead_forward, compiled->aside_forward);
    // The kept load is that of the factors just set aside.
    compiled->kept_kind = 0;
    compiled->solve_pending = 1;
    compiled->ahead_ready = 1;
    compiled->ahead_given = rhs;
    return true;
}

int spcCompiledKeptOrderFactor(SparseMatrix *matrix, double rel_threshold)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (compiled->size == 0) {
        spcEndSlots(matrix);
        compiled->values_complex = matrix->IsComplex;
        return 0;
    }
    take_load(matrix, compiled);
    compiled->solve_pending = 1;
    compiled->ahead_ready = 0;
    compiled->ahead_given = nullptr;
    compiled->offered_rhs = nullptr;
    spcDropAside(matrix, true);
    int kind = matrix->IsComplex ? 2 : 1;
    if (keeps_factors(matrix, compiled, kind, true, rel_threshold))
        return 0;
    compiled->values_complex = matrix->IsComplex;
    // The arrays of a large ordering outgrow the caches (its first
    // refactorisations come this way); a small matrix finds them cached.
    bool fetch = compiled->count >= SP_FETCH_AHEAD_ELEMENTS;
    double *v = compiled->values;
    int failed = matrix->IsComplex ? (fetch ? kept_order_values<SpcComplexArray, true>(matrix, compiled, v, rel_threshold)
                                            : kept_order_values<SpcComplexArray, false>(matrix, compiled, v, rel_threshold))
                                   : (fetch ? kept_order_values<SpcRealArray, true>(matrix, compiled, v, rel_threshold)
                                            : kept_order_values<SpcRealArray, false>(matrix, compiled, v, rel_threshold));
    keep_load(matrix, compiled, kind, failed == 0, true, rel_threshold);
    if (failed) {
        // Without memory for the fill-ins the matrix is left stripped, with
        // the error set.
        values_to_elements(matrix, compiled, compiled->values);
        matrix->FactorsInElements = 1;
        matrix->FillinsAreZero = 0;
    }
    return failed;
}

void spcCompiledSolve(SparseMatrix *matrix, double *rhs, double *solution, int transposed)
{
    CompiledFactors *compiled = matrix->Compiled;
    // The factors stand for a successful factorisation, after which nothing
    // reads the load it was made from (a clear comes before the next load).
    int kind = compiled->values_complex ? 2 : 1;
    bool zero = compiled->loaded_zero < kind;
    if (compiled->values_complex && !transposed)
        zero ? solve_complex<true>(matrix, compiled, rhs, solution)
             : solve_complex<false>(matrix, compiled, rhs, solution);
    else if (compiled->values_complex)
        solve_values<SpcComplexArray>(matrix, compiled, rhs, solution, transposed);
    else if (!transposed) {
        // The first solve with these factors that brings the array offered to
        // the factorisation finds its forward substitution made; any other
        // solve ends the offer. Without an offer the flags stay as the
        // factorisation left them: no real solve reads them then.
        bool ahead = false;
        if (compiled->ahead_ready) {
            ahead = takes_offer(compiled, rhs);
            compiled->solve_pending = 0;
            compiled->ahead_ready = 0;
            compiled->ahead_given = nullptr;
        }
        if (ahead) {
            matrix->SolvesTakenAhead++;
            zero ? solve_real<true, true>(matrix, compiled, rhs, solution)
                 : solve_real<false, true>(matrix, compiled, rhs, solution);
        } else {
            zero ? solve_real<true, false>(matrix, compiled, rhs, solution)
                 : solve_real<false, false>(matrix, compiled, rhs, solution);
        }
    } else
        solve_values<SpcRealArray>(matrix, compiled, rhs, solution, transposed);
    if (zero && !transposed)
        compiled->loaded_zero = kind;
}

int spSolveFinite(SparseMatrix *matrix, double *rhs, double *solution)
{
    // The solve spSolve makes is the complex one on positions exactly when
    // the factors are those of the compiled complex values.
    CompiledFactors *compiled = matrix->Compiled;
    bool told = matrix->IsFactored && matrix->IntermediateVector && !matrix->FactorsInElements && compiled &&
                compiled->values_complex;
    if (told)
        compiled->solved_finite = 0;
    spSolve(matrix, rhs, solution);
    return told && compiled->solved_finite;
}

bool spcCompiledClear(SparseMatrix *matrix, bool imaginary_too, bool trust_gather)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (!compiled)
        return false;
    int zeroed = matrix->ElementsZeroedAtGather;
    matrix->ElementsZeroedAtGather = 0;
    if (trust_gather && zeroed >= (imaginary_too ? 2 : 1))
        return true;
    auto zero = [imaginary_too](SparseElement *e) {
        e->Real = 0.0;
        if (imaginary_too)
            e->Imag = 0.0;
    };
    // During a load in the slots only the directly written elements can hold
    // a value: the others were zeroed when the slots took over.
    if (matrix->LoadInSlots && matrix->Slots.Active) {
        for (int k = 0; k < compiled->direct_count; k++)
            zero(compiled->direct_positions[k].element);
        return true;
    }
    // Fill-ins that already hold 0 stay as they are; the circuit's own
    // elements are reached through their array instead of the lists.
    if (matrix->FillinsDetached || (matrix->FillinsAreZero && !matrix->FillinsHandedOut)) {
        for (int k = 0; k < compiled->original_count; k++)
            zero(compiled->original[k].element);
    } else {
        for_each_position(matrix, compiled, [&zero](int, SparseElement *e) { zero(e); });
    }
    return true;
}

void spcFactorsToElements(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (matrix->FactorsInElements || !compiled)
        return;
    values_to_elements(matrix, compiled, compiled->values);
    matrix->FactorsInElements = 1;
    matrix->FillinsAreZero = 0;
}

void spcLeaveSlots(SparseMatrix *matrix)
{
    spcAttachFillins(matrix);
    spcEndSlots(matrix);
}

void spcEndSlots(SparseMatrix *matrix)
{
    StampSlots &slots = matrix->Slots;
    if (!slots.Active)
        return;
    CompiledFactors *compiled = matrix->Compiled;
    if (matrix->LoadInSlots && compiled) {
        // The elements of these positions hold 0 (the clear zeroed them and
        // the loads wrote the slots), so they take the sums the slots hold.
        // Only the circuit's own elements have slots that a template writes,
        // so with the fill-ins freed those alone take a sum.
        const double *v = compiled->loaded;
        const unsigned char *direct = compiled->direct;
        if (matrix->FillinsDetached) {
            for (int k = 0; k < compiled->original_count; k++) {
                int p = compiled->original[k].position;
                SparseElement *e = compiled->original[k].element;
                if (direct[p])
                    continue;
                if (slots.Complex) {
                    e->Real += v[2 * p];
                    e->Imag += v[2 * p + 1];
                } else {
                    e->Real += v[p];
                }
            }
        } else if (slots.Complex) {
            for_each_position(matrix, compiled, [v, direct](int p, SparseElement *e) {
                if (!direct[p]) {
                    e->Real += v[2 * p];
                    e->Imag += v[2 * p + 1];
                }
            });
        } else {
            for_each_position(matrix, compiled, [v, direct](int p, SparseElement *e) {
                if (!direct[p])
                    e->Real += v[p];
            });
        }
        matrix->ElementsZeroedAtGather = 0;
        compiled->loaded_fillins_zero = 0;
    }
    matrix->LoadInSlots = 0;
    slots.Active = 0;
    slots.Values = nullptr;
}

void spcClearSlots(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    bool wanted = matrix->LoadsFollowClears && matrix->UseCompiledFactor &&
                  !matrix->IsBlockMatrix && !matrix->IsFlexMatrix && !matrix->NeedsReorder && compiled &&
                  compiled->count > 0 && !compiled->slots_refused;
    if (wanted && !mark_direct(matrix, compiled)) {
        compiled->slots_refused = 1;
        wanted = false;
    }
    StampSlots &slots = matrix->Slots;
    if (!wanted) {
        // The clear has zeroed the elements: a load left in the slots goes with it.
        matrix->LoadInSlots = 0;
        slots.Active = 0;
        slots.Values = nullptr;
        return;
    }
    int kind = matrix->IsComplex ? 2 : 1;
    // The slots resolved for these arrays stay valid while the slot mode is
    // off: ending it moves the load, not the positions. Only a change of
    // kind changes where a position's value lies (the stride).
    if (slots.Complex != matrix->IsComplex)
        slots_moved(matrix);
    slots.Active = 1;
    slots.Complex = matrix->IsComplex;
    slots.Values = compiled->loaded;
    // The first solve with the last factors may have zeroed the array already.
    if (compiled->loaded_zero < kind)
        std::memset(compiled->loaded, 0, kind * (static_cast<size_t>(compiled->count) + 1) * sizeof(double));
    compiled->loaded_zero = 0;
    compiled->loaded_fillins_zero = kind;
    matrix->LoadInSlots = 1;
}

void spcResolveTemplate(const ElementTemplate &stamp)
{
    StampSlots *slots = stamp.Slots;
    SparseMatrix *matrix = slots->Matrix;
    CompiledFactors *compiled = matrix->Compiled;
    if (!slots->Active || !compiled)
        return;
    SparseElement *elements[4] = {stamp.Plus1, stamp.Plus2, stamp.Minus1, stamp.Minus2};
    int stride = slots->Complex ? 2 : 1;
    int found[4];
    for (int i = 0; i < 4; i++) {
        SparseElement *e = elements[i];
        if (!e || e == &matrix->TrashCanElement) {
            found[i] = stride * compiled->count;
            continue;
        }
        int p = position_of(matrix, compiled, e);
        if (p < 0) {
            compiled->slots_refused = 1;
            spcEndSlots(matrix);
            return;
        }
        found[i] = compiled->direct[p] ? -1 : stride * p;
    }
    stamp.Mixed = 0;
    for (int i = 0; i < 4; i++) {
        stamp.Slot[i] = found[i];
        if (found[i] < 0)
            stamp.Mixed = 1;
    }
    stamp.Epoch = slots->Epoch;
    matrix->TemplatesResolved++;
}

bool spcIsMarkedDirect(SparseMatrix *matrix, const SparseElement *element)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (!compiled || !compiled->direct || compiled->direct_seen != matrix->DirectCount)
        return false;
    int p = position_of(matrix, compiled, element);
    return p >= 0 && compiled->direct[p];
}

void spcForgetDirectMarks(SparseMatrix *matrix)
{
    CompiledFactors *compiled = matrix->Compiled;
    if (!compiled || !compiled->direct)
        return;
    std::memset(compiled->direct, 0, compiled->count ? compiled->count : 1);
    compiled->direct_count = 0;
    compiled->direct_seen = 0;
    slots_moved(matrix);
}
