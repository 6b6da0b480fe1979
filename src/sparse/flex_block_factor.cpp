// Block LU of a flex-block matrix and its solve. The sparse pivot order
// comes from the scalar Markowitz search, fed with stripe-weighted counts
// and with the smallest diagonal entry of each block as its scalar value;
// the numeric work runs on the striped blocks, whose bandwidth grows as far
// as the fill needs (trimmed by the bandwidth estimate).
//
// A factored pivot block B = L U' holds L on and below its diagonal (the
// pivots d(s) on stripe 0) and the unit upper U' above. Block column k of L
// holds the pivot's L and the blocks below it times U'^-1; block row k of U
// the pivot's U' and the blocks right of it times L^-1.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "sparse/flex_block.h"
#include "sparse/flex_block_steps.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

// Counts and products are formed in 64 bits and clamped here, so they pin at the int limit instead
// of wrapping negative: 50000 * 50000 = 2500000000 becomes 2147483647.
int saturated(long long value) { return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value); }

// The + 1 keeps a purely diagonal block from weighing nothing: stride 2 with 3 stripes weighs 7,
// stride 2 with 0 stripes weighs 1. An element without a block weighs 0, which matters when one is
// given a block later.
int markowitz_weight(SparseMatrix *matrix, const SparseElement *e)
{
    FlexBlock *block = spfbBlockOf(matrix, e);
    return block ? block->Stride * block->NumStripes + 1 : 0;
}

// Passes all = 1, so the slot of smallest magnitude stands for the whole block and a block with
// one weak diagonal entry looks weak to the threshold tests. An element without a block gets zero.
void set_scalar_value(SparseMatrix *matrix, SparseElement *e)
{
    FlexMap *map = matrix->FlexMapRef;
    FlexBlock *block = spfbBlockOf(matrix, e);
    FlexValue v = block ? spfbFindMinDiagVal(block->Stripes[0], 1, map->NumSlots) : FlexValue{0.0, 0.0};
    e->Real = v.re;
    e->Imag = v.im;
}

// Ends an expression of the form value / d by the reciprocal.
FlexValue divide(FlexValue value, FlexValue d) { return flex_mul(value, flex_recip(d)); }

} // namespace

// With all == 0 just two slots are compared, the middle one and the last (slots 4 and 8 of 9), and
// a tie goes to the last. Otherwise the whole diagonal is scanned and a tie keeps the lowest slot.
// The result is chosen by magnitude but returned as the signed or complex entry itself. Needs
// slots >= 1.
FlexValue spfbFindMinDiagVal(const FlexValue *diagonal, int all, int slots)
{
    if (!all) {
        FlexValue dc = diagonal[(slots - 1) / 2], top = diagonal[slots - 1];
        return flex_mag(dc) < flex_mag(top) ? dc : top;
    }
    FlexValue smallest = diagonal[0];
    for (int s = 1; s < slots; ++s)
        if (flex_mag(diagonal[s]) < flex_mag(smallest))
            smallest = diagonal[s];
    return smallest;
}

// Rebuilds the counts from nothing for the part of the matrix from step on; elements before step
// belong to finished pivots and are left out. The products are not touched, so callers compute
// them afterwards.
void spfbCountBlockMarkowitz(SparseMatrix *matrix, const int *rhs, int step)
{
    int size = matrix->Size;
    for (int i = step; i <= size; ++i) {
        // Starting at -1 makes a row whose one active element is a diagonal block count as 0, a
        // singleton. Blocks of 2 and 0 stripes at stride 1 give -1 + 3 + 1 = 3.
        long long count = -1;
        for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext)
            if (e->Col >= step)
                count += markowitz_weight(matrix, e);
        // A right-hand side entry counts as one more element of the row. The rhs flags are indexed
        // by external row number, hence the translation.
        if (rhs && rhs[matrix->IntToExtRow[i]])
            ++count;
        matrix->MarkoRowCount[i] = saturated(count);
    }
    for (int j = step; j <= size; ++j) {
        long long count = -1;
        for (SparseElement *e = matrix->ColHeads[j]; e; e = e->ColNext)
            if (e->Row >= step)
                count += markowitz_weight(matrix, e);
        matrix->MarkoColCount[j] = saturated(count);
    }
}

// Takes the eliminated pivot's row and column out of the counts. It has to run after the row and
// column steps: those add the growth of widened blocks to the same counts, and the weight
// subtracted here is the widened one.
void spfbUpdateBlockMarkowitzNumbers(SparseMatrix *matrix, SparseElement *pivot)
{
    int *rows = matrix->MarkoRowCount, *cols = matrix->MarkoColCount, *products = matrix->MarkoProduct;
    for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
        int r = e->Row;
        rows[r] -= markowitz_weight(matrix, e);
        products[r] = saturated((long long)rows[r] * cols[r]);
        if (rows[r] == 0)
            matrix->SingletonCount++;
    }
    for (SparseElement *e = pivot->RowNext; e; e = e->RowNext) {
        int c = e->Col;
        cols[c] -= markowitz_weight(matrix, e);
        products[c] = saturated((long long)rows[c] * cols[c]);
        // An index is a singleton as soon as either count is zero. The test on rows[c] avoids
        // counting again an index whose zero row count already made it one.
        if (cols[c] == 0 && rows[c] != 0)
            matrix->SingletonCount++;
    }
}

// Adds growth to the row count of e's row and the column count of e's column. An index stops being
// a singleton only when its product leaves zero, so the tally drops only if the other count is
// nonzero.
void spfbUpdateEnlargedBlockMarkowitz(SparseMatrix *matrix, SparseElement *e, double growth)
{
    int *rows = matrix->MarkoRowCount, *cols = matrix->MarkoColCount, *products = matrix->MarkoProduct;
    int r = e->Row, c = e->Col, grow = (int)growth;
    if (rows[r] == 0 && cols[r] != 0)
        matrix->SingletonCount--;
    rows[r] += grow;
    products[r] = saturated((long long)rows[r] * cols[r]);
    // For a diagonal element r == c, and this second half sees the row count already raised. With
    // both counts 0 the first test fails and this one succeeds, so the tally drops once, and the
    // product below is computed from both new counts.
    if (cols[c] == 0 && rows[c] != 0)
        matrix->SingletonCount--;
    cols[c] += grow;
    products[c] = saturated((long long)rows[c] * cols[c]);
}

// Gives the scalar search its starting values. Later changes are followed block by block in the
// reduced-submatrix step, so this full pass is needed once per factorization.
void spfbScalarMatrixInitForBlockFactor(SparseMatrix *matrix)
{
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            set_scalar_value(matrix, e);
}

// ---- Pivot block -----------------------------------------------------------------------

int spfbFactorFlexBlock(FlexBlock *block, FlexValue *pivots, FlexMap *map)
{
    // Works on grid positions rather than slots: slot s sits at g, and stripes connect it only to
    // positions a multiple of the stride away. Slots are eliminated in increasing order without
    // pivoting inside the block.
    int n = block->NumStripes, t = block->Stride, grid = map->GridSize;
    for (int s = 0; s < map->NumSlots; ++s) {
        FlexValue d = block->Stripes[0][s];
        // Tested before the reciprocal is taken. On this return the block is left partly
        // eliminated.
        if (flex_is_zero(d))
            return spSINGULAR;
        // The caller gets the reciprocals, while stripe 0 keeps d(s) itself, which the solve
        // divides by. A diagonal block needs nothing more.
        pivots[s] = flex_recip(d);
        if (n == 0)
            continue;
        // Last position coupled to g. With g = 3, n = 2, t = 2 and a grid of 6 it is min(7, 5) =
        // 5, so position 5 is the only one updated.
        int g = map->SlotToGrid[(size_t)s], end = std::min(g + n * t, grid - 1);
        // Scaling the pivot row is what makes U' unit upper. The column below is left unscaled, so
        // L carries the pivots.
        for (int p = g + t; p <= end; p += t)
            if (FlexValue *u = spfbEntryAt(map, block, s, p))
                *u = flex_mul(*u, pivots[s]);
        for (int q = g + t; q <= end; q += t) {
            // Not every grid position has a slot; a negative one marks a hole with no row to
            // update.
            int x = map->Slot(q);
            if (x < 0)
                continue;
            FlexValue l = spfbValueAt(map, block, x, g);
            if (flex_is_zero(l))
                continue;
            for (int p = g + t; p <= end; p += t) {
                // Rows q and columns p both lie between g + t and g + n * t, so their distance
                // stays under n strides. Elimination therefore creates no stripes beyond those the
                // block already has.
                FlexValue *target = spfbEntryAt(map, block, x, p);
                if (target)
                    flex_sub_mul(*target, l, spfbValueAt(map, block, s, p));
            }
        }
    }
    return 0;
}

// Packs both inverses into one block: L^-1 on and below the diagonal, and U'^-1 strictly above it
// with its unit diagonal implied. Inverses of banded factors are generally full, so inv must have
// room for W = (grid - 1) / t stripes, for example 4 for a grid of 9 and stride 2.
void spfbFormLinvUinvFlexBlock(FlexBlock *inv, FlexBlock *pivotBlock, const FlexValue *pivots, FlexMap *map)
{
    int n = pivotBlock->NumStripes, t = pivotBlock->Stride, grid = map->GridSize, W = (grid - 1) / t;
    int slots = map->NumSlots;
    spfbClearFlexBlock(inv, map);
    // The inverse of a diagonal block is the reciprocals already in pivots. Setting the stripe
    // count to 0 is the signal that lets the row and column steps take their short paths.
    if (n == 0) {
        inv->NumStripes = 0;
        std::memcpy(inv->Stripes[0], pivots, sizeof(FlexValue) * (size_t)slots);
        return;
    }
    // The driver reuses one inverse block for successive pivots, so the count must be raised again
    // after a diagonal pivot set it to 0.
    inv->NumStripes = W;
    for (int s = 0; s < slots; ++s)
        inv->Stripes[0][s] = {1.0, 0.0};
    // Strictly upper part of U'^-1, offsets in increasing order so that the
    // entries it reads are already formed.
    for (int k = 1; k <= W; ++k)
        for (int s = 0; s < slots; ++s) {
            int g = map->SlotToGrid[(size_t)s], c = g + k * t;
            FlexValue *target = spfbEntryAt(map, inv, s, c);
            if (!target)
                continue;
            // Row g of U' times column c of its inverse must vanish. With stride 1, u01 = 2 and
            // u12 = 3, the first offset gives -2 and -3, and the second gives -(2 * -3) = 6.
            FlexValue sum{0.0, 0.0};
            for (int y = g + t; y <= std::min(c, g + n * t); y += t) {
                int ys = map->Slot(y);
                if (ys < 0)
                    continue;
                // The unit diagonal is supplied by hand, as stripe 0 of inv is reserved for the
                // reciprocal pivots.
                FlexValue below = y == c ? FlexValue{1.0, 0.0} : spfbValueAt(map, inv, ys, c);
                flex_add_mul(sum, spfbValueAt(map, pivotBlock, s, y), below);
            }
            *target = {-sum.re, -sum.im};
        }
    // Must come before the lower part, which reads these reciprocals both as the diagonal of L^-1
    // and as the final scale factor.
    for (int s = 0; s < slots; ++s)
        inv->Stripes[0][s] = flex_recip(pivotBlock->Stripes[0][s]);
    // Strictly lower part of L^-1.
    for (int k = 1; k <= W; ++k)
        for (int s = 0; s < slots; ++s) {
            int g = map->SlotToGrid[(size_t)s], c = g - k * t;
            FlexValue *target = spfbEntryAt(map, inv, s, c);
            if (!target)
                continue;
            // Forward substitution on row g: with d0 = 2, d1 = 4 and l10 = 3 the entry is -(1/4) *
            // 3 * (1/2) = -0.375. Increasing k ensures that the rows y between c and g are done.
            FlexValue sum{0.0, 0.0};
            for (int y = g - t; y >= std::max(c, g - n * t); y -= t) {
                int ys = map->Slot(y);
                if (ys >= 0)
                    flex_add_mul(sum, spfbValueAt(map, pivotBlock, s, y), spfbValueAt(map, inv, ys, c));
            }
            FlexValue v = flex_mul(inv->Stripes[0][s], sum);
            *target = {-v.re, -v.im};
        }
}

// Expects an already factored block and stores its packed inverses in row form in rep. Returns 10
// for a null rep or a stride mismatch, 9 when the temporary block cannot be allocated, and 0 on
// success.
int FormLUInRowColRep(FlexRep *rep, FlexBlock *block, FlexMap *map)
{
    int t = block->Stride, slots = map->NumSlots;
    if (!rep || rep->Stride != t)
        return 10;
    FlexBlock *inverse = spfbGetNewFlexBlock((map->GridSize - 1) / t, t, map);
    if (!inverse)
        return 9;
    // The factored block keeps its pivots d(s) on stripe 0.
    std::vector<FlexValue> pivots((size_t)slots);
    // Rebuilt from stripe 0, so the caller need not have kept the reciprocals from the
    // factorization.
    for (int s = 0; s < slots; ++s)
        pivots[(size_t)s] = flex_recip(block->Stripes[0][s]);
    spfbFormLinvUinvFlexBlock(inverse, block, pivots.data(), map);
    CopyFlexBlockIntoRowRep(rep, inverse, map);
    rep->Kind = 3;
    // The representation keeps a pointer to the factored block, while the inverse is a temporary
    // freed as soon as it has been copied.
    rep->Source = block;
    spfbFreeFlexBlock(inverse);
    return 0;
}

// Forms work = L^-1 * b. L^-1 is lower triangular, so the product reaches no further right than
// b's own m0 stripes but can fill everything to the left. The result goes to a separate block
// because entries of b are still read while it is built.
void spfbMultByLinvFlexBlock(FlexBlock *work, FlexBlock *inv, FlexBlock *b, FlexMap *map)
{
    int t = b->Stride, grid = map->GridSize, W = (grid - 1) / t, m0 = b->NumStripes, ni = inv->NumStripes;
    work->NumStripes = W;
    spfbClearFlexBlock(work, map);
    for (int s = 0; s < map->NumSlots; ++s) {
        int g = map->SlotToGrid[(size_t)s];
        for (int k = m0; k >= -W; --k) {
            int q = g + k * t;
            if (q < 0 || q >= grid || map->Slot(q) < 0)
                continue;
            FlexValue sum{0.0, 0.0};
            // Keeps y within the inverse's band, within b's band and on the grid; g % t is the
            // lowest position of g's stride class. With g = 5, q = 3, t = 2, m0 = 1 and ni = 3, y
            // runs over 1, 3, 5. Stopping at g keeps the U'^-1 entries stored above the diagonal
            // out of the sum.
            int lo = std::max({g - ni * t, q - m0 * t, g % t}), hi = std::min(g, q + m0 * t);
            for (int y = lo; y <= hi; y += t) {
                int ys = map->Slot(y);
                if (ys >= 0)
                    flex_add_mul(sum, spfbValueAt(map, inv, s, y), spfbValueAt(map, b, ys, q));
            }
            *spfbEntryAt(map, work, s, q) = sum;
        }
    }
}

// Forms work = b * U'^-1, the mirror image of the product with L^-1: the left side keeps b's m0
// stripes and the right side can fill completely.
void spfbMultByUinvFlexBlock(FlexBlock *work, FlexBlock *inv, FlexBlock *b, FlexMap *map)
{
    int t = b->Stride, grid = map->GridSize, W = (grid - 1) / t, m0 = b->NumStripes, ni = inv->NumStripes;
    work->NumStripes = W;
    spfbClearFlexBlock(work, map);
    for (int s = 0; s < map->NumSlots; ++s) {
        int g = map->SlotToGrid[(size_t)s];
        for (int k = -m0; k <= W; ++k) {
            int q = g + k * t;
            if (q < 0 || q >= grid || map->Slot(q) < 0)
                continue;
            // This is the term y == q, where U'^-1 is one. It is added directly and the loop stops
            // at q - t, since stripe 0 of inv holds the reciprocal pivots of L^-1 and would give a
            // wrong factor.
            FlexValue sum = spfbValueAt(map, b, s, q);
            int lo = std::max({q - ni * t, g - m0 * t, q % t}), hi = std::min(q - t, g + m0 * t);
            for (int y = lo; y <= hi; y += t) {
                int ys = map->Slot(y);
                if (ys >= 0)
                    flex_add_mul(sum, spfbValueAt(map, b, s, y), spfbValueAt(map, inv, ys, q));
            }
            *spfbEntryAt(map, work, s, q) = sum;
        }
    }
}

namespace {

// Replaces X by the work product, kept to the stripes the estimate needs
// (never fewer than X had); the growth enters the Markowitz counts while
// the order is being searched.
int widen_from_work(SparseMatrix *matrix, SparseElement *e, FlexBlock *x, FlexBlock *work, double bwRel,
                    double bwAbs, bool reorder)
{
    FlexMap *map = matrix->FlexMapRef;
    int m0 = x->NumStripes;
    int m = std::max(spfbCalcFlexBlockBw(work, map, bwRel, bwAbs, nullptr), m0);
    // Statuses up to 3 do not stop the factorization here or in the driver; larger ones are
    // errors.
    if (int status = spfbOverwriteFlexBlock(x, work, m, map); status > 3)
        return status;
    // The + 1 in the weight cancels out: at stride 2, going from 1 to 3 stripes raises it from 3
    // to 7, a growth of 4.
    int growth = x->Stride * (m - m0);
    if (reorder && growth > 0)
        spfbUpdateEnlargedBlockMarkowitz(matrix, e, growth);
    return 0;
}

} // namespace

// Turns the blocks right of the pivot into their final U form. The pivot must already be on the
// diagonal with its inverse formed, and the reduced-submatrix step then uses the results.
int spfbFactorBlockRow(SparseMatrix *matrix, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, double bwRel,
                       double bwAbs, bool reorder)
{
    FlexMap *map = matrix->FlexMapRef;
    for (SparseElement *e = pivot->RowNext; e; e = e->RowNext) {
        FlexBlock *x = spfbBlockOf(matrix, e);
        if (!x)
            continue;
        // A diagonal times a diagonal stays diagonal, so it is scaled in place without the work
        // block or a bandwidth estimate.
        if (inv->NumStripes == 0 && x->NumStripes == 0) {
            for (int s = 0; s < map->NumSlots; ++s)
                x->Stripes[0][s] = flex_mul(x->Stripes[0][s], inv->Stripes[0][s]);
            continue;
        }
        spfbMultByLinvFlexBlock(work, inv, x, map);
        if (int status = widen_from_work(matrix, e, x, work, bwRel, bwAbs, reorder); status)
            return status;
    }
    return 0;
}

// Does for the blocks below the pivot what the row step does to its right, with U'^-1 applied from
// the right. No division by the pivots happens here; they stay in L.
int spfbFactorBlockColumn(SparseMatrix *matrix, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, double bwRel,
                          double bwAbs, bool reorder)
{
    FlexMap *map = matrix->FlexMapRef;
    if (inv->NumStripes == 0)
        return 0; // U' of a diagonal pivot block is the identity
    for (SparseElement *e = pivot->ColNext; e; e = e->ColNext) {
        FlexBlock *x = spfbBlockOf(matrix, e);
        if (!x)
            continue;
        spfbMultByUinvFlexBlock(work, inv, x, map);
        if (int status = widen_from_work(matrix, e, x, work, bwRel, bwAbs, reorder); status)
            return status;
    }
    return 0;
}

// The element (i, j) of a reduced-submatrix update with a block wide enough
// for b stripes, created as a fill-in or given a block when it has none.
// Null when memory ran out.
FlexBlock *spfbTargetBlock(SparseMatrix *matrix, SparseElement **cursor, int row, int col, int t,
                           const std::function<int(const FlexValue *)> &bandwidth, bool reorder, int *b)
{
    FlexMap *map = matrix->FlexMapRef;
    // The search resumes from the caller's cursor, which is moved to the element found or created.
    // Within one column the requested rows must therefore not go backwards, or an existing element
    // would be missed.
    SparseElement *target = *cursor;
    while (target && target->Row < row)
        target = target->ColNext;
    FlexBlock *x = nullptr;
    if (!target || target->Row > row) {
        target = spcCreateFillin(matrix, row, col, 0);
        if (!target)
            return nullptr;
        *b = bandwidth(nullptr);
        if (!(x = spfbGetNewFlexBlock(*b, t, map)) || spfbAttachBlock(matrix, target, x)) {
            spfbFreeFlexBlock(x);
            return nullptr;
        }
        if (reorder)
            spfbUpdateEnlargedBlockMarkowitz(matrix, target, t * *b);
    } else if ((x = spfbBlockOf(matrix, target))) {
        *b = bandwidth(x->Stripes[0]);
        int before = x->NumStripes;
        if (before < *b) {
            if (spfbExpandFlexBlock(x, *b, map))
                return nullptr;
            if (reorder && t * (*b - before) > 0)
                spfbUpdateEnlargedBlockMarkowitz(matrix, target, t * (*b - before));
        }
    } else {
        *b = bandwidth(nullptr);
        if (!(x = spfbGetNewFlexBlock(*b, t, map)) || spfbAttachBlock(matrix, target, x)) {
            spfbFreeFlexBlock(x);
            return nullptr;
        }
        // The element had no block and weighed 0 until now, so its whole weight is added,
        // including the + 1.
        if (reorder)
            spfbUpdateEnlargedBlockMarkowitz(matrix, target, t * *b + 1);
    }
    *cursor = target;
    return x;
}

// Subtracts from each element (i, j) of the remaining matrix the product of the finished L block
// (i, k) and U block (k, j). Entry 0 of RepTable holds the current U block by columns, entry 1 the
// product, and entries from 2 on the L blocks by rows.
int spfbFactorReducedBlockSubmatrix(SparseMatrix *matrix, SparseElement *pivot, double bwRel, double bwAbs,
                                    bool reorder)
{
    FlexMap *map = matrix->FlexMapRef;
    if (!pivot->RowNext || !pivot->ColNext)
        return 0;
    int t = spfbBlockOf(matrix, pivot)->Stride;
    // Representations are created on first use and stay in the table for later pivots. Growing the
    // table moves only the pointers, so those already handed out remain valid.
    auto rep = [&](size_t i) -> FlexRep * {
        if (i >= map->RepTable.size())
            map->RepTable.resize(i + 1, nullptr);
        if (!map->RepTable[i])
            map->RepTable[i] = AllocNewFlexRep(map, t);
        return map->RepTable[i];
    };
    FlexRep *columnRep = rep(0), *product = rep(1);
    if (!columnRep || !product)
        return spNO_MEMORY;
    size_t next = 2;
    // Each L block is converted once and reused for all U blocks. Elements without a block take no
    // entry: if the second of three has none, the others get entries 2 and 3. The index passed to
    // the callback below must number them the same way.
    for (SparseElement *lower = pivot->ColNext; lower; lower = lower->ColNext)
        if (FlexBlock *block = spfbBlockOf(matrix, lower)) {
            FlexRep *r = rep(next++);
            if (!r)
                return spNO_MEMORY;
            CopyFlexBlockIntoRowRep(r, block, map);
        }
    SparseElement *column = nullptr;
    return spfbForEachUpdatePair(matrix, pivot, [&](SparseElement *upper, FlexBlock *akj, SparseElement *lower,
                                                    FlexBlock *, int index, SparseElement **cursor) {
        // The column form is rebuilt only when the U element changes, so pairs sharing one reuse
        // it.
        if (column != upper) {
            SimCheck();
            CopyFlexBlockIntoColRep(columnRep, akj, map);
            column = upper;
        }
        MultFlexReps(product, map->RepTable[2 + (size_t)index], columnRep, map);
        int b = 0;
        FlexBlock *x = spfbTargetBlock(
            matrix, cursor, lower->Row, upper->Col, t,
            [&](const FlexValue *extra) { return CalcFlexRepBw(product, map, bwRel, bwAbs, extra); }, reorder, &b);
        if (!x)
            return (int)spNO_MEMORY;
        SubtractFlexRepFromFlexBlock(x, product, b, map);
        // The update changed the block's diagonal, and the next pivot choice or threshold test
        // reads the scalar value, so it is refreshed at once.
        set_scalar_value(matrix, *cursor);
        return 0;
    });
}

// ---- Driver ---------------------------------------------------------------------------

int spfbFactorDriver(SparseMatrix *matrix, const int *rhs, double relThreshold, double absThreshold,
                     const FlexSteps &steps)
{
    // Each pivot goes through the same order: choose, factor, invert, row, column, reduced
    // submatrix, counts. The numeric stages come from steps; ordering, error handling and the
    // shared blocks are managed here.
    FlexMap *map = matrix->FlexMapRef;
    if (!map)
        return matrix->ErrorCode = spPANIC;
    status_printf("Before factorization:\n");
    spfbPrintMatrixStats(matrix);
    if (!matrix->RowsAreLinked)
        spcLinkRows(matrix);
    if (!matrix->VectorsReady && spcCreateInternalVectors(matrix) != spOKAY)
        return matrix->ErrorCode = spNO_MEMORY;
    spcFreeCompiled(matrix);
    auto *pivots = static_cast<FlexValue *>(std::calloc((size_t)map->NumSlots, sizeof(FlexValue)));
    if (!pivots)
        return matrix->ErrorCode = spNO_MEMORY;
    // The scalar values have imaginary parts, so the matrix is treated as complex during the
    // search. From here on failures leave the loop by break, so that the flag is restored and
    // pivots is freed at the end.
    int wasComplex = matrix->IsComplex;
    matrix->IsComplex = 1;
    matrix->ErrorCode = 0;
    spcSetPivotThresholds(matrix, &relThreshold, &absThreshold);

    bool reorder = matrix->BlockNeedsOrdering != 0;
    if (reorder) {
        // The products are derived from the counts, so the counts come first.
        spfbCountBlockMarkowitz(matrix, rhs, 1);
        spcMarkowitzProducts(matrix, 1);
    }
    spfbScalarMatrixInitForBlockFactor(matrix);
    int step = 1, status = 0;
    for (; step <= matrix->Size; ++step) {
        SparseElement *pivot = nullptr;
        if (!reorder) {
            pivot = matrix->DiagElems[step];
            double largest = pivot ? spcFindLargestInCol(pivot->ColNext) : 0.0;
            // The stored order is kept while the pivot passes this test. With a threshold of
            // 0.001, a largest entry of 5000 and a pivot of 4, 5 < 4 fails. The negated form also
            // rejects a NaN, and a zero pivot with nothing below it.
            if (!pivot || !(relThreshold * largest < spcCmplxMagnitude(pivot))) {
                // Counts are not maintained while the old order is followed, so they are built
                // here for the remaining part. Once reorder is set, the remaining steps all search
                // for their pivot.
                spfbCountBlockMarkowitz(matrix, rhs, step);
                spcMarkowitzProducts(matrix, step);
                reorder = true;
            }
        }
        if (reorder) {
            pivot = spcSearchForPivot(matrix, step, 1);
            if (!pivot) {
                status = spSINGULAR;
                break;
            }
            // Moves the chosen element to (step, step), so that its row and column links lead to
            // the blocks still to be processed.
            spcExchangeRowsAndCols(matrix, pivot, step);
        }
        FlexBlock *block = spfbBlockOf(matrix, pivot);
        status = block ? steps.factor_pivot(block, pivots, map) : spSINGULAR;
        if (status > 3)
            break;
        // Allocated at the first pivot and kept in the map. Both have the full width for that
        // pivot's stride, which inverses and products can need, so later pivots are expected to
        // share the stride.
        if (!map->InvBlock) {
            int W = (map->GridSize - 1) / block->Stride;
            map->InvBlock = spfbGetNewFlexBlock(W, block->Stride, map);
            map->WorkBlock = spfbGetNewFlexBlock(W, block->Stride, map);
            if (!map->InvBlock || !map->WorkBlock) {
                status = spNO_MEMORY;
                break;
            }
        }
        steps.form_inverse(map->InvBlock, block, pivots, map);
        status = steps.row(matrix, pivot, map->InvBlock, map->WorkBlock, reorder);
        if (status <= 3)
            status = steps.column(matrix, pivot, map->InvBlock, map->WorkBlock, reorder);
        // Comes after both the row and column steps because it multiplies their results.
        if (status <= 3)
            status = steps.reduced(matrix, pivot, map->WorkBlock, reorder);
        if (status > 3)
            break;
        // Done last, when the widths are final and the growth has been entered in the counts.
        if (reorder)
            spfbUpdateBlockMarkowitzNumbers(matrix, pivot);
    }
    matrix->ErrorCode = status;
    if (status <= 3) {
        // The next factorization will first try the order found here.
        matrix->BlockNeedsOrdering = 0;
        matrix->IsReordered = 1;
        matrix->NeedsReorder = 1;
        matrix->BlockFactored = 1;
        matrix->IsFactored = 1;
    } else if (status == spSINGULAR) {
        // The loop was left by break, so step still names the failing pivot; it is reported in
        // external numbering.
        matrix->SingularAtRow = matrix->IntToExtRow[step];
        matrix->SingularAtCol = matrix->IntToExtCol[step];
    }
    matrix->IsComplex = wasComplex;
    std::free(pivots);
    spfbVerifyStripeIntegrity(map);
    status_printf("After factorization:\n");
    spfbPrintMatrixStats(matrix);
    return matrix->ErrorCode;
}

// The two bandwidth tolerances reach only the default steps; with useOld they are not passed on.
int spfbOrderAndFactor(SparseMatrix *matrix, const int *rhs, double relThreshold, double absThreshold, double bwRel,
                       double bwAbs, int useOld)
{
    FlexSteps steps = useOld ? spfbOldSteps() : spfbDefaultSteps(bwRel, bwAbs);
    return spfbFactorDriver(matrix, rhs, relThreshold, absThreshold, steps);
}

FlexSteps spfbDefaultSteps(double bwRel, double bwAbs)
{
    FlexSteps steps;
    steps.factor_pivot = spfbFactorFlexBlock;
    steps.form_inverse = spfbFormLinvUinvFlexBlock;
    // The tolerances are captured by value, so the returned steps stay usable after this function
    // ends.
    steps.row = [=](SparseMatrix *m, SparseElement *p, FlexBlock *inv, FlexBlock *work, bool reorder) {
        return spfbFactorBlockRow(m, p, inv, work, bwRel, bwAbs, reorder);
    };
    steps.column = [=](SparseMatrix *m, SparseElement *p, FlexBlock *inv, FlexBlock *work, bool reorder) {
        return spfbFactorBlockColumn(m, p, inv, work, bwRel, bwAbs, reorder);
    };
    steps.reduced = [=](SparseMatrix *m, SparseElement *p, FlexBlock *, bool reorder) {
        return spfbFactorReducedBlockSubmatrix(m, p, bwRel, bwAbs, reorder);
    };
    return steps;
}

// ---- Solve ----------------------------------------------------------------------------

namespace {

// out[s] -= sum over the block's stripes of B(s, x) in[x].
void band_subtract(const FlexMap *map, const FlexBlock *block, const FlexValue *in, FlexValue *out)
{
    // Goes stripe by stripe: stripe k links a row at grid position g to the input at g + k * t.
    // RowMap gives the index of that entry within the stripe, or a negative number where the row
    // has none. Offsets longer than the grid are skipped before the map is asked for them.
    int t = block->Stride, n = block->NumStripes;
    for (int k = -n; k <= n; ++k) {
        int d = k * t;
        if (d > map->GridSize - 1 || -d > map->GridSize - 1)
            continue;
        const int *rows = map->RowMap(d);
        const FlexValue *stripe = block->Stripes[k];
        for (int s = 0; s < map->NumSlots; ++s)
            if (int e = rows[s]; e >= 0)
                flex_sub_mul(out[s], stripe[e], in[map->GridToSlot[(size_t)(map->SlotToGrid[(size_t)s] + d)]]);
    }
}

// The sweeps on the solution vectors in internal order (x), which hold the
// right-hand side; rows whose part is still zero are skipped in the forward
// sweep.
void solve_in_place(SparseMatrix *matrix, std::vector<FlexValue *> &x, std::vector<char> &nonzero)
{
    FlexMap *map = matrix->FlexMapRef;
    int size = matrix->Size, slots = map->NumSlots;
    for (int i = 1; i <= size; ++i) {
        // A zero part stays zero under L^-1 and contributes nothing to later rows, so the whole
        // step can be left out.
        if (!nonzero[(size_t)i])
            continue;
        SparseElement *pivot = matrix->DiagElems[i];
        const FlexBlock *p = spfbBlockOf(matrix, pivot);
        FlexValue *y = x[(size_t)i];
        int n = p->NumStripes, t = p->Stride;
        // Forward substitution with L, in place. It relies on lower grid positions having lower
        // slot numbers, so that y already holds final values there when slot s reads them.
        for (int s = 0; s < slots; ++s) {
            int g = map->SlotToGrid[(size_t)s];
            for (int k = 1; k <= n && g - k * t >= 0; ++k) {
                int e = map->RowMap(-k * t)[s];
                if (e >= 0)
                    flex_sub_mul(y[s], p->Stripes[-k][e], y[map->GridToSlot[(size_t)(g - k * t)]]);
            }
            y[s] = divide(y[s], p->Stripes[0][s]);
        }
        // The solved part is pushed into the rows below. Marking them nonzero is essential: a row
        // that began as zero would otherwise be skipped although it has just received values.
        for (SparseElement *e = pivot->ColNext; e; e = e->ColNext)
            if (const FlexBlock *b = spfbBlockOf(matrix, e)) {
                band_subtract(map, b, y, x[(size_t)e->Row]);
                nonzero[(size_t)e->Row] = 1;
            }
    }
    // Backward sweep: each row first subtracts the solved parts to its right, then solves with its
    // own U'. No division follows because U' has a unit diagonal.
    for (int i = size; i >= 1; --i) {
        SparseElement *pivot = matrix->DiagElems[i];
        FlexValue *v = x[(size_t)i];
        for (SparseElement *e = pivot->RowNext; e; e = e->RowNext)
            if (const FlexBlock *b = spfbBlockOf(matrix, e))
                band_subtract(map, b, x[(size_t)e->Col], v);
        const FlexBlock *p = spfbBlockOf(matrix, pivot);
        int n = p->NumStripes, t = p->Stride;
        if (n == 0)
            continue;
        // The last slot has nothing above it in U' and is already final, so the loop starts one
        // below it; with a single slot it does not run.
        for (int s = slots - 2; s >= 0; --s) {
            int g = map->SlotToGrid[(size_t)s];
            for (int k = 1; k <= n && g + k * t < map->GridSize; ++k) {
                int e = map->RowMap(k * t)[s];
                if (e >= 0)
                    flex_sub_mul(v[s], p->Stripes[k][e], v[map->GridToSlot[(size_t)(g + k * t)]]);
            }
        }
    }
}

} // namespace

// Solves in the solution vectors, leaving rhs unchanged as long as the two sets of buffers are
// separate. They must be: the vectors are copied one by one, and a shared buffer could be
// overwritten before it is read.
int spfbSolve(SparseMatrix *matrix, FlexValue **rhs, FlexValue **solution)
{
    FlexMap *map = matrix->FlexMapRef;
    int size = matrix->Size, slots = map->NumSlots;
    // These arrays belong to the map to save reallocation, so two solves on the same map must not
    // overlap in time. Index 0 is unused.
    std::vector<FlexValue *> &x = map->SolveVectors;
    std::vector<char> &nonzero = map->SolveNonzero;
    x.assign((size_t)size + 1, nullptr);
    nonzero.assign((size_t)size + 1, 0);
    for (int i = 1; i <= size; ++i) {
        FlexValue *from = rhs[matrix->IntToExtRow[i]], *to = solution[matrix->IntToExtCol[i]];
        x[(size_t)i] = to;
        // A null right-hand side vector means an all-zero part, which is what lets the forward
        // sweep skip rows.
        if (from) {
            std::memcpy(to, from, sizeof(FlexValue) * (size_t)slots);
            nonzero[(size_t)i] = 1;
        } else {
            std::memset(to, 0, sizeof(FlexValue) * (size_t)slots);
        }
    }
    solve_in_place(matrix, x, nonzero);
    return 0;
}

// Tells the caller where to write the right-hand side of an external row so that the in-place
// solve needs no copy. If row 3 is internal row 1 and internal column 1 is external column 5, that
// is solution[5]. The answer holds only while the pivot order is unchanged, and a row out of range
// gives null.
FlexValue *spfbPlacedRhs(SparseMatrix *matrix, FlexValue **solution, int row)
{
    if (row < 1 || row > matrix->Size)
        return nullptr;
    int i = matrix->ExtToIntRow[row];
    return i >= 1 && i <= matrix->Size ? solution[matrix->IntToExtCol[i]] : nullptr;
}

// Expects the right-hand side already stored at the places spfbPlacedRhs returns, with zero parts
// cleared by the caller.
int spfbSolvePlaced(SparseMatrix *matrix, FlexValue **solution)
{
    FlexMap *map = matrix->FlexMapRef;
    int size = matrix->Size;
    std::vector<FlexValue *> &x = map->SolveVectors;
    std::vector<char> &nonzero = map->SolveNonzero;
    x.assign((size_t)size + 1, nullptr);
    // Which parts are zero is not known here, so all are marked nonzero and the forward sweep
    // skips none.
    nonzero.assign((size_t)size + 1, 1);
    for (int i = 1; i <= size; ++i)
        x[(size_t)i] = solution[matrix->IntToExtCol[i]];
    solve_in_place(matrix, x, nonzero);
    return 0;
}
