// Two variants of the flex-block factorisation steps: the truncating steps,
// in which no block grows beyond the widest of itself and its operands, and
// the gap-free path for a grid whose every position carries a slot (a single
// fundamental on consecutive bins), with a banded Crout factor of the pivot
// blocks and the block products indexed directly.
#include <algorithm>
#include <cstdlib>

#include "sparse/flex_block.h"
#include "sparse/flex_block_steps.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

// Set by the first reduced step that runs and cleared by reinit_flex_block, so the message appears
// once per reset rather than once per pivot.
bool gOldBannerPrinted = false;

// The element's Real and Imag are a copy drawn from stripe 0 of its block. They don't follow later
// changes, so this has to run again after each update of the block.
void set_scalar_value(SparseMatrix *matrix, SparseElement *e, FlexBlock *block)
{
    FlexValue v = spfbFindMinDiagVal(block->Stripes[0], 1, matrix->FlexMapRef->NumSlots);
    e->Real = v.re;
    e->Imag = v.im;
}

// Positions of a block's band around slot s, on the residue of grid(s).
struct Band {
    // Both ends are inclusive. lo lies on the residue, while hi may be clipped to a position off
    // it, so walk from lo upwards in steps of the stride and not down from hi.
    int lo, hi;
};
Band band_around(const FlexMap *map, const FlexBlock *block, int s)
{
    int g = map->SlotToGrid[(size_t)s], t = block->Stride, m = block->NumStripes;
    // g % t is the lowest position that whole strides can reach from g. With G = 9, t = 2, m = 2
    // and g = 5 this gives lo = max(1, 1) = 1 and hi = min(9, 8) = 8, and a walk visits 1, 3, 5,
    // 7.
    return {std::max(g - m * t, g % t), std::min(g + m * t, map->GridSize - 1)};
}

// Widens X to at least `stripes`; the growth in grid offsets, or -1 when
// memory ran out.
int widen(FlexBlock *x, int stripes, FlexMap *map)
{
    if (x->NumStripes >= stripes)
        return 0;
    // Taken before the expansion, while NumStripes still holds the old width. Going from 1 to 3
    // stripes at stride 2 gives 4.
    int growth = x->Stride * (stripes - x->NumStripes);
    return spfbExpandFlexBlock(x, stripes, map) ? -1 : growth;
}

// X <- L^-1 X inside X's band (P factored, r the reciprocal pivots).
int old_row_block(FlexBlock *p, FlexBlock *x, const FlexValue *r, int *growth, FlexMap *map)
{
    if ((*growth = widen(x, p->NumStripes, map)) < 0)
        return spNO_MEMORY;
    // Forward substitution by rows. Slots must run upwards: when row s is reached, the earlier
    // rows have already been subtracted from it, so scaling by r[s] completes it and it can be
    // eliminated from the rows below. P and X must share a stride, since P's stride also steps
    // through X.
    int t = p->Stride, n = p->NumStripes;
    for (int s = 0; s < map->NumSlots; ++s) {
        int g = map->SlotToGrid[(size_t)s];
        Band row = band_around(map, x, s);
        for (int q = row.lo; q <= row.hi; q += t)
            if (FlexValue *e = spfbEntryAt(map, x, s, q))
                *e = flex_mul(*e, r[s]);
        // Rows further than n strides below s have no L entry in column s, so the walk stops at
        // P's band.
        for (int q = g + t; q <= std::min(g + n * t, map->GridSize - 1); q += t) {
            int below = map->Slot(q);
            if (below < 0)
                continue;
            // L is stored unscaled, with the pivots on its diagonal; that is why row s is
            // multiplied by the reciprocal first.
            FlexValue l = spfbValueAt(map, p, below, g);
            // Runs over the overlap of the two rows' bands. With stride 1, two stripes and G = 9,
            // row 4 covers 2..6 and row 5 covers 3..7, so 3..6 is updated. Fill outside X's band
            // is dropped.
            for (int pos = band_around(map, x, below).lo; pos <= row.hi; pos += t)
                if (FlexValue *e = spfbEntryAt(map, x, below, pos))
                    flex_sub_mul(*e, l, spfbValueAt(map, x, s, pos));
        }
    }
    return 0;
}

// X <- X U'^-1 inside X's band.
int old_column_block(FlexBlock *p, FlexBlock *x, int *growth, FlexMap *map)
{
    if ((*growth = widen(x, p->NumStripes, map)) < 0)
        return spNO_MEMORY;
    // Solves X' U' = X by columns from left to right. U' has a unit diagonal, so column s needs no
    // scaling: it is final once the columns before it have been subtracted, and is then eliminated
    // from the later ones.
    int t = p->Stride, n = p->NumStripes;
    for (int s = 0; s < map->NumSlots; ++s) {
        int g = map->SlotToGrid[(size_t)s];
        // The band is symmetric, so the positions around s also list the rows whose stripes reach
        // column s.
        Band column = band_around(map, x, s);
        for (int q = column.lo; q <= column.hi; q += t) {
            int row = map->Slot(q);
            if (row < 0)
                continue;
            FlexValue v = spfbValueAt(map, x, row, g);
            // Stops at the nearer of X's band edge in this row and the last stripe of P in row s.
            int top = std::min(band_around(map, x, row).hi, g + n * t);
            for (int pos = g + t; pos <= top; pos += t)
                if (FlexValue *e = spfbEntryAt(map, x, row, pos))
                    flex_sub_mul(*e, spfbValueAt(map, p, s, pos), v);
        }
    }
    return 0;
}

} // namespace

// X -= A_ik A_kj inside X's band.
int spfbFactorResultantFlexBlock(FlexBlock *x, FlexBlock *akj, FlexBlock *aik, int *growth, FlexMap *map)
{
    // The full product can reach the sum of both widths, but X is widened to the larger one at
    // most: operands of 1 and 2 stripes could fill 3, yet a one-stripe X grows to 2 and the rest
    // is discarded.
    if ((*growth = widen(x, std::max(akj->NumStripes, aik->NumStripes), map)) < 0)
        return spNO_MEMORY;
    int t = x->Stride;
    // s is the inner slot of the product: column s of aik times row s of akj is subtracted as one
    // outer product. All three blocks need the same stride for their positions to meet.
    for (int s = 0; s < map->NumSlots; ++s) {
        Band column = band_around(map, aik, s), upper = band_around(map, akj, s);
        int g = map->SlotToGrid[(size_t)s];
        for (int q = column.lo; q <= column.hi; q += t) {
            int row = map->Slot(q);
            if (row < 0)
                continue;
            FlexValue v = spfbValueAt(map, aik, row, g);
            Band target = band_around(map, x, row);
            for (int pos = std::max(upper.lo, target.lo); pos <= std::min(upper.hi, target.hi); pos += t)
                if (FlexValue *e = spfbEntryAt(map, x, row, pos))
                    flex_sub_mul(*e, spfbValueAt(map, akj, s, pos), v);
        }
    }
    return 0;
}

FlexSteps spfbOldSteps()
{
    // The row step reads the reciprocal pivots out of the inverse block, so form_inverse has to
    // run before it for the same pivot.
    FlexSteps steps;
    steps.factor_pivot = spfbFactorFlexBlock;
    steps.form_inverse = spfbFormLinvUinvFlexBlock;
    // The reciprocal pivots are stripe 0 of the inverse factors.
    auto along = [](SparseMatrix *matrix, SparseElement *pivot, FlexBlock *inv, bool reorder, bool row) -> int {
        FlexMap *map = matrix->FlexMapRef;
        FlexBlock *p = spfbBlockOf(matrix, pivot);
        for (SparseElement *e = row ? pivot->RowNext : pivot->ColNext; e; e = row ? e->RowNext : e->ColNext) {
            FlexBlock *x = spfbBlockOf(matrix, e);
            if (!x)
                continue;
            int growth = 0;
            int status = row ? old_row_block(p, x, inv->Stripes[0], &growth, map) : old_column_block(p, x, &growth, map);
            // Statuses up to 3 don't stop the walk; higher ones are passed up at once.
            if (status > 3)
                return status;
            // Growth matters to the Markowitz counts just while pivots are still being chosen,
            // hence the test of reorder.
            if (reorder && growth > 0)
                spfbUpdateEnlargedBlockMarkowitz(matrix, e, growth);
        }
        return 0;
    };
    steps.row = [along](SparseMatrix *m, SparseElement *p, FlexBlock *inv, FlexBlock *, bool reorder) {
        return along(m, p, inv, reorder, true);
    };
    steps.column = [along](SparseMatrix *m, SparseElement *p, FlexBlock *inv, FlexBlock *, bool reorder) {
        return along(m, p, inv, reorder, false);
    };
    steps.reduced = [](SparseMatrix *matrix, SparseElement *pivot, FlexBlock *, bool reorder) -> int {
        if (!gOldBannerPrinted) {
            gOldBannerPrinted = true;
            status_printf("\n\n**** Using old ver: spfbOldFactorReducedBlockSubmatrix ****\n\n\n");
        }
        FlexMap *map = matrix->FlexMapRef;
        return spfbForEachUpdatePair(matrix, pivot, [&](SparseElement *upper, FlexBlock *akj, SparseElement *lower,
                                                        FlexBlock *aik, int, SparseElement **cursor) {
            int f = std::max(aik->NumStripes, akj->NumStripes), b = 0;
            // A new block takes the operands' width; an existing one is
            // widened inside the update below.
            FlexBlock *x = spfbTargetBlock(
                matrix, cursor, lower->Row, upper->Col, aik->Stride,
                [&](const FlexValue *existing) { return existing ? 0 : f; }, reorder, &b);
            // Stays 0 for a block made just above, which already has width f; an existing narrower
            // block reports its widening here.
            int growth = 0;
            if (!x || spfbFactorResultantFlexBlock(x, akj, aik, &growth, map) > 3)
                return (int)spNO_MEMORY;
            if (reorder && growth > 0)
                spfbUpdateEnlargedBlockMarkowitz(matrix, *cursor, growth);
            set_scalar_value(matrix, *cursor, x);
            return 0;
        });
    };
    return steps;
}

// ---- Gap-free path ---------------------------------------------------------------------
// Under its precondition grid positions are slots and the stride is 1, so
// entry (i, j) of a block is stripe j - i at index min(i, j).

namespace {

// Reads outside the stripes in use give zero, so product loops needn't test the band. The slots
// themselves are not checked and must lie in range. Entry (3, 1) is stripe -2, index 1.
FlexValue at(const FlexBlock *b, int i, int j)
{
    int k = j - i;
    if (k > b->NumStripes || -k > b->NumStripes)
        return {0.0, 0.0};
    return b->Stripes[k][std::min(i, j)];
}
// Unlike at, this has no band test: the caller must keep |j - i| within the allocated stripes.
FlexValue &ref(FlexBlock *b, int i, int j) { return b->Stripes[j - i][std::min(i, j)]; }

void non_jag_mult_linv(FlexBlock *work, FlexBlock *inv, FlexBlock *x, FlexMap *map)
{
    // work needs slots - 1 stripes allocated, because multiplying by L^-1 can fill everything to
    // the left of X's band. To the right the product stays within X's own width m0.
    int slots = map->NumSlots, m0 = x->NumStripes, ni = inv->NumStripes;
    work->NumStripes = slots - 1;
    spfbClearFlexBlock(work, map);
    for (int j = 0; j < slots; ++j)
        for (int c = std::max(0, j - (slots - 1)); c <= std::min(slots - 1, j + m0); ++c) {
            FlexValue sum{0.0, 0.0};
            // y stops at j because inv holds U'^-1 above its diagonal, which must not enter this
            // product. The other limits skip zeros: with m0 = 1, ni = 2, j = 3 and c = 2, y runs
            // 1..3.
            for (int y = std::max({c - m0, j - ni, 0}); y <= std::min(j, c + m0); ++y)
                flex_add_mul(sum, at(inv, j, y), at(x, y, c));
            ref(work, j, c) = sum;
        }
}

void non_jag_mult_uinv(FlexBlock *work, FlexBlock *inv, FlexBlock *x, FlexMap *map)
{
    int slots = map->NumSlots, m0 = x->NumStripes, ni = inv->NumStripes;
    work->NumStripes = slots - 1;
    spfbClearFlexBlock(work, map);
    for (int j = 0; j < slots; ++j)
        for (int c = std::max(0, j - m0); c < slots; ++c) {
            // Starts from X(j, c) to account for the unit diagonal of U'^-1. That diagonal isn't
            // stored, as stripe 0 of inv holds the reciprocal pivots, so the sum below ends at c -
            // 1.
            FlexValue sum = at(x, j, c);
            for (int y = std::max({j - m0, c - ni, 0}); y <= std::min(c - 1, j + m0); ++y)
                flex_add_mul(sum, at(x, j, y), at(inv, y, c));
            ref(work, j, c) = sum;
        }
}

int non_jag_along(SparseMatrix *matrix, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, double bwRel,
                  double bwAbs, bool reorder, bool row)
{
    FlexMap *map = matrix->FlexMapRef;
    // Without stripes beside the diagonal U'^-1 is the identity, and the column blocks stay as
    // they are.
    if (!row && inv->NumStripes == 0)
        return 0;
    for (SparseElement *e = row ? pivot->RowNext : pivot->ColNext; e; e = row ? e->RowNext : e->ColNext) {
        FlexBlock *x = spfbBlockOf(matrix, e);
        if (!x)
            continue;
        // Two diagonal blocks give a diagonal product, so X is scaled in place without going
        // through work.
        if (row && inv->NumStripes == 0 && x->NumStripes == 0) {
            for (int s = 0; s < map->NumSlots; ++s)
                x->Stripes[0][s] = flex_mul(x->Stripes[0][s], inv->Stripes[0][s]);
            continue;
        }
        if (row)
            non_jag_mult_linv(work, inv, x, map);
        else
            non_jag_mult_uinv(work, inv, x, map);
        // The thresholds decide how much of the fill is kept, but the old width is a lower limit:
        // a block doesn't shrink here.
        int m0 = x->NumStripes, m = std::max(spfbCalcFlexBlockBw(work, map, bwRel, bwAbs, nullptr), m0);
        if (int status = spfbOverwriteFlexBlock(x, work, m, map); status > 3)
            return status;
        // The stride is 1 on this path, so a count of stripes is also a growth in grid offsets.
        if (reorder && m > m0)
            spfbUpdateEnlargedBlockMarkowitz(matrix, e, m - m0);
    }
    return 0;
}

} // namespace

int spfbNonJagCroutFactorFlexBlock(FlexBlock *block, FlexValue *pivots, FlexMap *map)
{
    // Left-looking elimination without row exchanges, so the factors stay inside the n stripes.
    // Step i completes column i of L from the diagonal down, then row i of U', each from entries
    // finished in earlier steps.
    int n = block->NumStripes, slots = map->NumSlots;
    for (int i = 0; i < slots; ++i) {
        int a = std::min(n, slots - 1 - i);
        for (int k = 0; k <= a; ++k)
            for (int m = 1; m <= std::min(n - k, i); ++m)
                flex_sub_mul(ref(block, i + k, i), at(block, i + k, i - m), at(block, i - m, i));
        FlexValue d = at(block, i, i);
        // Checked after the updates, since they can cancel the diagonal. On this return the block
        // is already partly overwritten.
        if (flex_is_zero(d))
            return spSINGULAR;
        pivots[i] = flex_recip(d);
        for (int m = 1; m <= a; ++m) {
            FlexValue &u = ref(block, i, i + m);
            for (int v = 1; v <= std::min(n - m, i); ++v)
                flex_sub_mul(u, at(block, i, i - v), at(block, i - v, i + m));
            // Dividing by the pivot makes U' unit upper; L keeps the pivot on its diagonal.
            u = flex_mul(u, pivots[i]);
        }
    }
    return 0;
}

int spfbNonJagFactorFlexBlock(FlexBlock *block, FlexValue *pivots, FlexMap *map)
{
    // Right-looking form of the same factorisation: each step updates the trailing window of n
    // slots at once. For rows (2, 4) and (3, 7) it stores U' = 2, then 7 - 3 * 2 = 1 as the second
    // pivot.
    int n = block->NumStripes, slots = map->NumSlots;
    for (int i = 0; i < slots; ++i) {
        FlexValue d = at(block, i, i);
        if (flex_is_zero(d))
            return spSINGULAR;
        pivots[i] = flex_recip(d);
        int end = std::min(i + n, slots - 1);
        // Row i is scaled before the window is updated, because the update pairs the unscaled L
        // with the scaled U'.
        for (int c = i + 1; c <= end; ++c)
            ref(block, i, c) = flex_mul(at(block, i, c), pivots[i]);
        for (int r = i + 1; r <= end; ++r) {
            FlexValue l = at(block, r, i);
            for (int c = i + 1; c <= end; ++c)
                flex_sub_mul(ref(block, r, c), l, at(block, i, c));
        }
    }
    return 0;
}

void MultNonJagFlexBlocks(FlexBlock *product, FlexBlock *a, FlexBlock *b, FlexMap *map)
{
    int slots = map->NumSlots, na = a->NumStripes, nb = b->NumStripes;
    // Widths add, up to the largest offset in the grid: 2 and 3 stripes on 5 slots give 4. product
    // must have that many allocated, and must not be a or b, as it is cleared before they are
    // read.
    product->NumStripes = std::min(na + nb, slots - 1);
    spfbClearFlexBlock(product, map);
    int np = product->NumStripes;
    for (int i = 0; i < slots; ++i)
        for (int c = std::max(0, i - np); c <= std::min(slots - 1, i + np); ++c) {
            FlexValue sum{0.0, 0.0};
            for (int y = std::max({0, i - na, c - nb}); y <= std::min({slots - 1, i + na, c + nb}); ++y)
                flex_add_mul(sum, at(a, i, y), at(b, y, c));
            ref(product, i, c) = sum;
        }
}

void SubtractNonJagFlexBlocks(FlexBlock *x, FlexBlock *p, int n, FlexMap *map)
{
    // Both blocks must have n stripes on each side. Indexing StripeLen by |k| relies on stride 1,
    // where stripe number and grid offset agree.
    for (int k = -n; k <= n; ++k)
        for (int i = 0; i < map->StripeLen[(size_t)std::abs(k)]; ++i) {
            x->Stripes[k][i].re -= p->Stripes[k][i].re;
            x->Stripes[k][i].im -= p->Stripes[k][i].im;
        }
}

int spfbNonJagOrderAndFactor(SparseMatrix *matrix, const int *rhs, double relThreshold, double absThreshold,
                             double bwRel, double bwAbs)
{
    FlexMap *map = matrix->FlexMapRef;
    // Gap-free indexing runs past the stripes of a grid with unoccupied
    // positions or a wider stride: such a matrix takes the default path.
    bool gapFree = map && map->GridSize == map->NumSlots;
    // One block of another stride is enough to send the whole matrix to the default path; a
    // missing map does so as well.
    for (int col = 1; gapFree && col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            if (FlexBlock *b = spfbBlockOf(matrix, e); b && b->Stride != 1)
                gapFree = false;
    if (!gapFree)
        return spfbOrderAndFactor(matrix, rhs, relThreshold, absThreshold, bwRel, bwAbs, 0);
    status_printf("*** Using non-jag solver ***\n");
    FlexSteps steps;
    steps.factor_pivot = spfbNonJagCroutFactorFlexBlock;
    steps.form_inverse = spfbFormLinvUinvFlexBlock; // the same sums in the gap-free layout
    steps.row = [=](SparseMatrix *m, SparseElement *p, FlexBlock *inv, FlexBlock *work, bool reorder) {
        return non_jag_along(m, p, inv, work, bwRel, bwAbs, reorder, true);
    };
    steps.column = [=](SparseMatrix *m, SparseElement *p, FlexBlock *inv, FlexBlock *work, bool reorder) {
        return non_jag_along(m, p, inv, work, bwRel, bwAbs, reorder, false);
    };
    steps.reduced = [=](SparseMatrix *matrix, SparseElement *pivot, FlexBlock *work, bool reorder) -> int {
        FlexMap *map = matrix->FlexMapRef;
        return spfbForEachUpdatePair(matrix, pivot, [&](SparseElement *upper, FlexBlock *akj, SparseElement *lower,
                                                        FlexBlock *aik, int, SparseElement **cursor) {
            // The product is formed before the target is requested, because the width callback
            // below measures work.
            MultNonJagFlexBlocks(work, aik, akj, map);
            int b = 0;
            FlexBlock *x = spfbTargetBlock(
                matrix, cursor, lower->Row, upper->Col, 1,
                [&](const FlexValue *extra) { return spfbCalcFlexBlockBw(work, map, bwRel, bwAbs, extra); }, reorder,
                &b);
            if (!x)
                return (int)spNO_MEMORY;
            // b is the width settled by spfbTargetBlock; stripes of the product beyond it are left
            // out of the subtraction.
            SubtractNonJagFlexBlocks(x, work, b, map);
            set_scalar_value(matrix, *cursor, x);
            return 0;
        });
    };
    return spfbFactorDriver(matrix, rhs, relThreshold, absThreshold, steps);
}

void reinit_flex_block() { gOldBannerPrinted = false; }
