// Flex-block matrix store: the frequency map, the striped blocks and their
// growth, the loads from the matrix-free Jacobian records, the bandwidth
// estimate and the dense band representations used by the factorisation.
#include "sparse/block_math.h"
#include "sparse/flex_block.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

// Returns a zeroed stripe, or null when memory runs out. The length is raised to at least 1
// because calloc may answer a zero-size request with null, which callers would take for a failed
// allocation.
FlexValue *new_stripe(int length)
{
    return static_cast<FlexValue *>(std::calloc((size_t)std::max(length, 1), sizeof(FlexValue)));
}

// Reads the entry count of stripe k, the same for k and -k. The product t * |k| must lie below
// GridSize and its row map must already exist, or the length is out of range or still unset.
int stripe_length(const FlexMap *map, int t, int k) { return map->StripeLen[(size_t)(t * std::abs(k))]; }

// Row maps of offsets 0, t, ..., n t that do not exist yet; false when
// memory ran out.
bool make_row_maps(FlexMap *map, int n, int t)
{
    for (int k = 0; k <= n; ++k) {
        int d = k * t;
        if (d > map->GridSize - 1)
            break;
        // StripeLen doubles as the marker for "row map built": it is written last, so an offset
        // whose build failed stays unset and is tried again. One call builds the maps for both d
        // and -d.
        if (map->StripeLen[(size_t)d] == kFlexUnset && spfbGenerateMapPosFromStripeAndRow(d, map))
            return false;
    }
    return true;
}

// A weight's value at a slot: large signal, slot C + i takes weight[i] and
// slot C - i its conjugate; small signal, slot C + i takes position 2i and
// slot C - i the conjugate of position 2i - 1.
FlexValue weight_at(const double *weight, int slot, int centre)
{
    int i = slot - centre;
    int position;
    bool conjugate = i < 0;
    if (gCircuit && gCircuit->SmallSignalMode)
        position = i >= 0 ? 2 * i : -2 * i - 1;
    else
        position = i >= 0 ? i : -i;
    // The weights are interleaved real and imaginary parts. With centre 2 and slot 0, i is -2:
    // large signal reads position 2 (doubles 4 and 5), small signal reads position 3 (doubles 6
    // and 7), and both are conjugated.
    FlexValue w{weight[2 * position], weight[2 * position + 1]};
    if (conjugate)
        w.im = -w.im;
    return w;
}

} // namespace

FlexMap *spfbMapOf(SparseMatrix *matrix) { return matrix ? matrix->FlexMapRef : nullptr; }

// FrameNumber is the element's index into the map's Blocks. Returns null when there is no map,
// when the number is -1 or out of range, or when that entry holds null, so callers can treat null
// as "no block yet".
FlexBlock *spfbBlockOf(SparseMatrix *matrix, const SparseElement *element)
{
    FlexMap *map = matrix->FlexMapRef;
    int number = element->FrameNumber;
    return map && number >= 0 && number < (int)map->Blocks.size() ? map->Blocks[(size_t)number] : nullptr;
}

// Hands the block to the map, which frees it in spfbDestroy. An element with a valid number has
// its entry overwritten without freeing what was there; otherwise the block is appended and the
// element numbered. On spNO_MEMORY the caller still owns the block.
int spfbAttachBlock(SparseMatrix *matrix, SparseElement *element, FlexBlock *block)
{
    FlexMap *map = matrix->FlexMapRef;
    if (element->FrameNumber >= 0 && element->FrameNumber < (int)map->Blocks.size()) {
        map->Blocks[(size_t)element->FrameNumber] = block;
        return 0;
    }
    try {
        map->Blocks.push_back(block);
    } catch (const std::bad_alloc &) {
        return spNO_MEMORY;
    }
    element->FrameNumber = (int)map->Blocks.size() - 1;
    return 0;
}

// Builds the map between harmonic slots and grid positions, mirrored about the centre. bins[1] to
// bins[centre] are read as distances from the middle and must not exceed it. With 5 slots, a grid
// of 7 and bins 1 and 3, slots 0 to 4 sit at positions 0, 2, 3, 4 and 6, and positions 1 and 5
// stay unset.
int spfbCreate(SparseMatrix *matrix, int slots, int gridSize, const int *bins)
{
    FlexMap *map = new (std::nothrow) FlexMap{};
    if (!map)
        return spNO_MEMORY;
    try {
        map->NumSlots = slots;
        map->GridSize = gridSize;
        map->GridToSlot.assign((size_t)gridSize, kFlexUnset);
        map->SlotToGrid.assign((size_t)slots, 0);
        map->StripeLen.assign((size_t)gridSize, kFlexUnset);
        // Offsets run from -(gridSize - 1) to gridSize - 1, so offset d is kept at index d +
        // gridSize - 1.
        map->RowMapTable.resize(2 * (size_t)gridSize - 1);
        map->RepTable.assign((size_t)matrix->Size + 2, nullptr);
    } catch (const std::bad_alloc &) {
        // The matrix has not been modified at this point, so a failed creation leaves it as it
        // was.
        delete map;
        return spNO_MEMORY;
    }
    int centre = (slots - 1) / 2, middle = (gridSize - 1) / 2;
    map->SlotToGrid[(size_t)centre] = middle;
    map->GridToSlot[(size_t)middle] = centre;
    for (int i = 1; i <= centre; ++i) {
        map->SlotToGrid[(size_t)(centre + i)] = middle + bins[i];
        map->SlotToGrid[(size_t)(centre - i)] = middle - bins[i];
        map->GridToSlot[(size_t)(middle + bins[i])] = centre + i;
        map->GridToSlot[(size_t)(middle - bins[i])] = centre - i;
    }
    // Existing elements hold no blocks yet.
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            e->FrameNumber = -1;
    // From here on the matrix owns the map; the element numbers were reset first so that no old
    // FrameNumber can be looked up in the new, empty Blocks list.
    matrix->IsBlockMatrix = 1;
    matrix->IsFlexMatrix = 1;
    matrix->FlexMapRef = map;
    return 0;
}

// Frees the blocks, representations and work blocks before the map, since FreeFlexRep needs the
// map's slot count. Null entries in the lists are skipped by the free functions. The matrix itself
// goes last.
void spfbDestroy(SparseMatrix *matrix)
{
    if (!matrix)
        return;
    if (FlexMap *map = matrix->FlexMapRef) {
        for (FlexBlock *block : map->Blocks)
            spfbFreeFlexBlock(block);
        for (FlexRep *rep : map->RepTable)
            FreeFlexRep(rep, map);
        spfbFreeFlexBlock(map->InvBlock);
        spfbFreeFlexBlock(map->WorkBlock);
        delete map;
        matrix->FlexMapRef = nullptr;
    }
    spDestroy(matrix);
}

// Builds the row maps for offsets d and -d, with d not negative. A row map gives, for slot s, the
// packed index of its entry on that stripe, or kFlexUnset when the grid position at that offset
// lies outside the grid or has no slot.
int spfbGenerateMapPosFromStripeAndRow(int d, FlexMap *map)
{
    int slots = map->NumSlots, grid = map->GridSize;
    std::vector<int> *plus = &map->RowMapTable[(size_t)(d + grid - 1)];
    std::vector<int> *minus = &map->RowMapTable[(size_t)(-d + grid - 1)];
    try {
        plus->assign((size_t)slots, kFlexUnset);
        if (d != 0)
            minus->assign((size_t)slots, kFlexUnset);
    } catch (const std::bad_alloc &) {
        plus->clear();
        minus->clear();
        return spNO_MEMORY;
    }
    // Entries are numbered in slot order, skipping slots without a partner. With slots at
    // positions 0, 2, 3, 4, 6 and d = 2, slots 0, 1 and 3 get indexes 0, 1 and 2 on the plus side,
    // and slots 1, 3 and 4 get them on the minus side.
    int up = 0, down = 0;
    for (int s = 0; s < slots; ++s) {
        int p = map->SlotToGrid[(size_t)s];
        if (p + d < grid && map->GridToSlot[(size_t)(p + d)] >= 0)
            (*plus)[(size_t)s] = up++;
        if (d != 0 && p - d >= 0 && map->GridToSlot[(size_t)(p - d)] >= 0)
            (*minus)[(size_t)s] = down++;
    }
    // One length serves both signs, because a pair at offset d read backwards is a pair at -d. For
    // d = 0 the index equals the slot, which lets other code address Stripes[0] by slot directly.
    map->StripeLen[(size_t)d] = up;
    return 0;
}

// Allocates a zeroed block with stripes -n to n at stride t, or returns null with nothing left
// allocated. The product n * t must not exceed GridSize - 1. The new block belongs to the caller
// until it is attached.
FlexBlock *spfbGetNewFlexBlock(int n, int t, FlexMap *map)
{
    if (!make_row_maps(map, n, t))
        return nullptr;
    auto *block = static_cast<FlexBlock *>(std::calloc(1, sizeof(FlexBlock)));
    if (!block)
        return nullptr;
    block->Stride = t;
    block->StripeTable = static_cast<FlexValue **>(std::calloc(2 * (size_t)n + 1, sizeof(FlexValue *)));
    if (!block->StripeTable) {
        std::free(block);
        return nullptr;
    }
    // Stripes points at the middle of the table so that negative stripe numbers index it directly:
    // with n = 2, Stripes[-2] is StripeTable[0]. StripeTable remains the pointer to free.
    block->Stripes = block->StripeTable + n;
    // Set before the stripes are allocated, because spfbFreeFlexBlock uses AllocStripes to size
    // its loop; stripes not reached yet are null and harmless to free.
    block->AllocStripes = block->NumStripes = n;
    for (int k = -n; k <= n; ++k)
        if (!(block->Stripes[k] = new_stripe(stripe_length(map, t, k)))) {
            spfbFreeFlexBlock(block);
            return nullptr;
        }
    return block;
}

// Raises the number of stripes in use to n, keeping the contents of those already in use and
// presenting the added ones as zero. It does not shrink a block: a request at or below NumStripes
// returns at once.
int spfbExpandFlexBlock(FlexBlock *block, int n, FlexMap *map)
{
    if (block->NumStripes >= n)
        return 0;
    int t = block->Stride, a = block->AllocStripes, used = block->NumStripes;
    if (a >= n) {
        // Spare stripes may hold stale numbers from when more were in use, so they are cleared
        // before being exposed. With 1 in use, 3 allocated and n = 2, stripes 2 and 3 on both
        // sides are zeroed and NumStripes becomes 2.
        for (int k = used + 1; k <= a; ++k) {
            std::memset(block->Stripes[k], 0, sizeof(FlexValue) * (size_t)stripe_length(map, t, k));
            std::memset(block->Stripes[-k], 0, sizeof(FlexValue) * (size_t)stripe_length(map, t, k));
        }
        block->NumStripes = n;
        return 0;
    }
    if (!make_row_maps(map, n, t))
        return spNO_MEMORY;
    auto **table = static_cast<FlexValue **>(std::calloc(2 * (size_t)n + 1, sizeof(FlexValue *)));
    if (!table)
        return spNO_MEMORY;
    FlexValue **centre = table + n;
    for (int k = -n; k <= n; ++k) {
        if (std::abs(k) <= a) {
            // The new table borrows the existing stripe pointers. Until the swap below the old
            // table still holds them too, so the block stays usable if a later allocation fails.
            centre[k] = block->Stripes[k];
            if (std::abs(k) > used)
                std::memset(centre[k], 0, sizeof(FlexValue) * (size_t)stripe_length(map, t, k));
        } else if (!(centre[k] = new_stripe(stripe_length(map, t, k)))) {
            // Frees just the newly allocated stripes. Those up to |a| still belong to the block,
            // and entries not reached yet are null.
            for (int j = -n; j <= n; ++j)
                if (std::abs(j) > a)
                    std::free(centre[j]);
            std::free(table);
            return spNO_MEMORY;
        }
    }
    // Only the pointer table is released; its stripes now live on through the new table.
    std::free(block->StripeTable);
    block->StripeTable = table;
    block->Stripes = centre;
    block->AllocStripes = block->NumStripes = n;
    return 0;
}

// Accepts null and partly built blocks. The loop runs over AllocStripes rather than NumStripes, so
// spare stripes are freed as well.
void spfbFreeFlexBlock(FlexBlock *block)
{
    if (!block)
        return;
    if (block->StripeTable)
        for (int k = 0; k <= 2 * block->AllocStripes; ++k)
            std::free(block->StripeTable[k]);
    std::free(block->StripeTable);
    std::free(block);
}

void spfbClearFlexBlock(FlexBlock *block, FlexMap *map)
{
    for (int k = -block->AllocStripes; k <= block->AllocStripes; ++k)
        std::memset(block->Stripes[k], 0, sizeof(FlexValue) * (size_t)stripe_length(map, block->Stride, k));
}

// Prepares the matrix for a fresh load: allocated stripes are zeroed and kept, and NumStripes
// drops to 0, so later loads can widen the blocks again without allocating. Element numbers stay
// valid.
int spfbClear(SparseMatrix *matrix)
{
    FlexMap *map = matrix->FlexMapRef;
    matrix->TrashCanElement.Real = matrix->TrashCanElement.Imag = 0.0;
    matrix->TrashCanElement.ConversionMatrix = nullptr;
    matrix->BlockFactored = 0;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            if (FlexBlock *block = spfbBlockOf(matrix, e)) {
                spfbClearFlexBlock(block, map);
                block->NumStripes = 0;
                e->Real = e->Imag = 0.0;
            }
    return 0;
}

// Copies stripes -n to n from src, growing dst first if needed. Both blocks must share a stride,
// and src must have n stripes allocated. If dst already uses more than n, its outer stripes and
// NumStripes are left unchanged.
int spfbOverwriteFlexBlock(FlexBlock *dst, FlexBlock *src, int n, FlexMap *map)
{
    // Status codes of 3 or less do not stop the copy.
    if (dst->NumStripes < n)
        if (int status = spfbExpandFlexBlock(dst, n, map); status > 3)
            return status;
    for (int k = -n; k <= n; ++k)
        std::memcpy(dst->Stripes[k], src->Stripes[k], sizeof(FlexValue) * (size_t)stripe_length(map, dst->Stride, k));
    return 0;
}

// Finds the outermost stripe that still matters. The threshold is abs plus rel times the mean
// magnitude of the main diagonal, with extra, if given, adding one value per slot to that sum.
int spfbCalcFlexBlockBw(FlexBlock *block, FlexMap *map, double rel, double abs, const FlexValue *extra)
{
    int n = block->NumStripes, slots = map->NumSlots;
    if (n == 0)
        return 0;
    double sum = 0.0;
    for (int s = 0; s < slots; ++s)
        sum += flex_mag(block->Stripes[0][s]) + (extra ? flex_mag(extra[s]) : 0.0);
    double threshold = abs + rel * sum / slots;
    // The search goes inwards, so the first entry above the threshold decides. With a diagonal
    // mean of 2, rel 0.001 and abs 0, the threshold is 0.002: if stripe 3 peaks at 0.001 and
    // stripe 2 at 0.01, the result is 2.
    for (int k = n; k >= 1; --k) {
        int length = stripe_length(map, block->Stride, k);
        for (int side : {k, -k})
            for (int i = 0; i < length; ++i)
                if (flex_mag(block->Stripes[side][i]) > threshold)
                    return k;
    }
    return 0;
}

// Locates the entry in row slot s whose column lies at grid position p. Null means a structural
// zero: p is off the grid, its offset is no multiple of the stride, the stripe is not in use, or
// no slot sits at p.
FlexValue *spfbEntryAt(const FlexMap *map, FlexBlock *block, int s, int p)
{
    int t = block->Stride, d = p - map->SlotToGrid[(size_t)s];
    if (p < 0 || p >= map->GridSize || d % t)
        return nullptr;
    int k = d / t;
    if (k > block->NumStripes || -k > block->NumStripes)
        return nullptr;
    // Looked up after the stripe check, since row maps are built on demand and a wider offset may
    // not have one.
    int index = map->RowMap(d)[s];
    return index >= 0 ? &block->Stripes[k][index] : nullptr;
}

FlexValue spfbValueAt(const FlexMap *map, const FlexBlock *block, int s, int p)
{
    const FlexValue *entry = spfbEntryAt(map, const_cast<FlexBlock *>(block), s, p);
    return entry ? *entry : FlexValue{0.0, 0.0};
}

// Adds value to the entries of stripe k, scaled by preWeight at the row slot and postWeight at the
// column slot when these are given. A missing block is created and a narrow one widened. For an
// existing block, t must equal its Stride, because the row map is chosen by k * t.
int spfbLoadStripeVal(FlexValue value, int k, int t, const double *preWeight, const double *postWeight,
                      SparseElement *element, SparseMatrix *matrix)
{
    FlexMap *map = matrix->FlexMapRef;
    FlexBlock *block = spfbBlockOf(matrix, element);
    if (!block) {
        if (!(block = spfbGetNewFlexBlock(std::abs(k), t, map)))
            return spNO_MEMORY;
        if (int status = spfbAttachBlock(matrix, element, block); status) {
            // The map did not take ownership, so the block has to be freed here.
            spfbFreeFlexBlock(block);
            return status;
        }
    } else if (block->NumStripes < std::abs(k)) {
        if (int status = spfbExpandFlexBlock(block, std::abs(k), map); status > 3)
            return status;
    }
    int centre = (map->NumSlots - 1) / 2, d = k * t;
    const int *rows = map->RowMap(d);
    FlexValue *stripe = block->Stripes[k];
    for (int s = 0; s < map->NumSlots; ++s) {
        int index = rows[s];
        if (index < 0)
            continue;
        FlexValue w = value;
        if (preWeight)
            w = flex_mul(w, weight_at(preWeight, s, centre));
        // The column slot is the one d grid positions from the row's; it exists because a
        // non-negative row-map index was found for s.
        if (postWeight)
            w = flex_mul(w, weight_at(postWeight, map->Slot(map->SlotToGrid[(size_t)s] + d), centre));
        stripe[index].re += w.re;
        stripe[index].im += w.im;
    }
    return 0;
}

// Adds a diagonal given in the weight layout, taking the value for slots below the centre as a
// conjugate. A missing block is created with stripe 0 alone, and NumStripes of an existing block
// is unchanged. The slot serves as the index, as stripe 0 has no gaps.
int spfbLoadDiagonal(const double *values, int t, SparseElement *element, SparseMatrix *matrix)
{
    FlexMap *map = matrix->FlexMapRef;
    FlexBlock *block = spfbBlockOf(matrix, element);
    if (!block) {
        if (!(block = spfbGetNewFlexBlock(0, t, map)))
            return spNO_MEMORY;
        if (int status = spfbAttachBlock(matrix, element, block); status) {
            spfbFreeFlexBlock(block);
            return status;
        }
    }
    int centre = (map->NumSlots - 1) / 2;
    FlexValue *diagonal = block->Stripes[0];
    for (int s = 0; s < map->NumSlots; ++s) {
        FlexValue v = weight_at(values, s, centre);
        diagonal[s].re += v.re;
        diagonal[s].im += v.im;
    }
    return 0;
}

void spfbPrintMatrixStats(SparseMatrix *matrix)
{
    // Stripe counts are per side and leave out the main diagonal, so a block with stripes -2 to 2
    // adds 2. A block that has just its diagonal in use counts as linear, and a column counts as
    // nonlinear once one of its blocks has a further stripe.
    int blocks = 0, nonlinBlocks = 0, nonlinCols = 0, stripes = 0, allocStripes = 0;
    for (int col = 1; col <= matrix->Size; ++col) {
        bool nonlinear = false;
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            FlexBlock *block = spfbBlockOf(matrix, e);
            if (!block)
                continue;
            ++blocks;
            allocStripes += block->AllocStripes;
            if (block->NumStripes > 0) {
                ++nonlinBlocks;
                stripes += block->NumStripes;
                nonlinear = true;
            }
        }
        nonlinCols += nonlinear;
    }
    status_printf("NumOfBlocks=%d, NumOfNonlinBlocks=%d, NumOfNonlinCols=%d\n", blocks, nonlinBlocks, nonlinCols);
    status_printf("NumOfStripes=%d, NumOfAllocStripes=%d\n", stripes, allocStripes);
    status_fflush(stdout);
}

// Checks the packing that the stripe code relies on: in each row map that exists, the non-negative
// indexes must run 0, 1, 2 and so on in slot order, and their number must equal the stored stripe
// length for that distance.
int spfbVerifyStripeIntegrity(FlexMap *map)
{
    for (int d = -(map->GridSize - 1); d <= map->GridSize - 1; ++d) {
        if (!map->HasRowMap(d))
            continue;
        const int *rows = map->RowMap(d);
        int next = 0;
        for (int s = 0; s < map->NumSlots; ++s)
            if (rows[s] >= 0 && rows[s] != next++)
                return spPANIC;
        if (next != map->StripeLen[(size_t)std::abs(d)])
            return spPANIC;
    }
    return 0;
}

// ---- Representations ---------------------------------------------------------------

FlexRep *AllocNewFlexRep(FlexMap *map, int t)
{
    // Lines are indexed by stride steps along the grid, with the diagonal in the middle. A grid of
    // 7 and t = 2 give 3 steps to either side, so the width is 7 and the diagonal sits at index 3.
    int slots = map->NumSlots, width = 2 * ((map->GridSize - 1) / t) + 1;
    auto *rep = static_cast<FlexRep *>(std::calloc(1, sizeof(FlexRep)));
    if (!rep)
        return nullptr;
    rep->Stride = t;
    rep->Rows = static_cast<FlexValue **>(std::calloc((size_t)slots, sizeof(FlexValue *)));
    rep->First = static_cast<int *>(std::malloc(sizeof(int) * (size_t)slots));
    rep->Last = static_cast<int *>(std::malloc(sizeof(int) * (size_t)slots));
    bool ok = rep->Rows && rep->First && rep->Last;
    for (int s = 0; ok && s < slots; ++s) {
        // A failed line ends the loop; the row table was zeroed, so FreeFlexRep can release a
        // partly built representation. First and Last of -1 mark a line that has not been filled.
        ok = (rep->Rows[s] = new_stripe(width)) != nullptr;
        rep->First[s] = rep->Last[s] = -1;
    }
    if (!ok) {
        FreeFlexRep(rep, map);
        return nullptr;
    }
    return rep;
}

void FreeFlexRep(FlexRep *rep, FlexMap *map)
{
    if (!rep)
        return;
    if (rep->Rows)
        for (int s = 0; s < map->NumSlots; ++s)
            std::free(rep->Rows[s]);
    std::free(rep->Rows);
    std::free(rep->First);
    std::free(rep->Last);
    std::free(rep);
}

// Zeroes the lines but leaves First, Last and Bandwidth alone. The width follows from t, which
// must not be smaller than the stride the lines were allocated for: on a grid of 7, t = 2 needs 7
// values but t = 1 needs 13.
void ClearRep(FlexRep *rep, int t, FlexMap *map)
{
    int width = 2 * ((map->GridSize - 1) / t) + 1;
    for (int s = 0; s < map->NumSlots; ++s)
        std::memset(rep->Rows[s], 0, sizeof(FlexValue) * (size_t)width);
}

namespace {

// Row form (column = false) or column form of a block: entry W + m of line
// s is the coupling to (or from) the slot at grid(s) + m t.
void copy_into_rep(FlexRep *rep, FlexBlock *block, FlexMap *map, bool column)
{
    int t = block->Stride, n = block->NumStripes, grid = map->GridSize, W = (grid - 1) / t;
    // Grid positions without a slot are not written below, so the zeros set here stand for them
    // and let a product run straight across the gaps.
    ClearRep(rep, t, map);
    rep->Bandwidth = n;
    rep->Kind = column ? 2 : 1;
    rep->Source = block;
    rep->Stride = t;
    for (int s = 0; s < map->NumSlots; ++s) {
        FlexValue *line = rep->Rows[s];
        int g = map->SlotToGrid[(size_t)s];
        // First and Last start at the diagonal and move outwards with the loops, including over
        // positions that have no slot; they end at the band edge or the grid edge, whichever comes
        // first.
        rep->First[s] = rep->Last[s] = W;
        line[W] = block->Stripes[0][s];
        for (int m = -1; m >= -n && g + m * t >= 0; --m) {
            int other = map->GridToSlot[(size_t)(g + m * t)];
            if (other >= 0) {
                // Row form: (s, other) on stripe m; column form: (other, s) on stripe -m.
                int stripe = column ? -m : m, row = column ? other : s;
                line[W + m] = block->Stripes[stripe][map->RowMap(stripe * t)[row]];
            }
            rep->First[s] = W + m;
        }
        for (int m = 1; m <= n && g + m * t < grid; ++m) {
            int other = map->GridToSlot[(size_t)(g + m * t)];
            if (other >= 0) {
                int stripe = column ? -m : m, row = column ? other : s;
                line[W + m] = block->Stripes[stripe][map->RowMap(stripe * t)[row]];
            }
            rep->Last[s] = W + m;
        }
    }
}

} // namespace

void CopyFlexBlockIntoRowRep(FlexRep *rep, FlexBlock *block, FlexMap *map) { copy_into_rep(rep, block, map, false); }

void CopyFlexBlockIntoColRep(FlexRep *rep, FlexBlock *block, FlexMap *map) { copy_into_rep(rep, block, map, true); }

// Multiplies a row form on the left by a column form on the right and writes a row form. Both
// factors must share a stride, and product must be a different object from either, because it is
// cleared before they are read.
void MultFlexReps(FlexRep *product, FlexRep *left, FlexRep *right, FlexMap *map)
{
    int t = left->Stride, grid = map->GridSize, W = (grid - 1) / t;
    int bl = left->Bandwidth, br = right->Bandwidth;
    // Bandwidths add up under multiplication, capped at the widest step count the grid allows: 1
    // and 2 give 3.
    product->Bandwidth = std::min(bl + br, W);
    product->Kind = 1;
    product->Stride = t;
    product->Source = nullptr;
    ClearRep(product, t, map);
    for (int s = 0; s < map->NumSlots; ++s) {
        // Positions that can couple to g share its remainder modulo t. lambda is g's place among
        // them and top the last place: with a grid of 7, t = 2 and g = 3, the places are positions
        // 1, 3 and 5, lambda is 1 and top is 2.
        int g = map->SlotToGrid[(size_t)s], lambda = g / t, top = (grid - 1 - g % t) / t;
        product->First[s] = product->Last[s] = W;
        const FlexValue *row = left->Rows[s];
        auto entry = [&](int k) {
            int c = map->GridToSlot[(size_t)(g + k * t)];
            if (c < 0)
                return;
            int mu = lambda + k;
            // nu runs over the intermediate positions that lie within the left band around lambda,
            // within the right band around mu and on the grid. An empty range leaves the sum at
            // zero.
            int lo = std::max({lambda - bl, mu - br, 0}), hi = std::min({lambda + bl, mu + br, top});
            const FlexValue *col = right->Rows[c];
            FlexValue sum{0.0, 0.0};
            for (int nu = lo; nu <= hi; ++nu)
                flex_add_mul(sum, row[W + nu - lambda], col[W + nu - mu]);
            product->Rows[s][W + k] = sum;
        };
        for (int k = 0; k <= product->Bandwidth && g + k * t < grid; ++k) {
            entry(k);
            product->Last[s] = W + k;
        }
        for (int k = -1; k >= -product->Bandwidth && g + k * t >= 0; --k) {
            entry(k);
            product->First[s] = W + k;
        }
    }
}

// Applies the same threshold rule as spfbCalcFlexBlockBw to a filled representation and returns
// the largest step whose entry on either side exceeds it, or 0.
int CalcFlexRepBw(FlexRep *rep, FlexMap *map, double rel, double abs, const FlexValue *extra)
{
    int b = rep->Bandwidth, slots = map->NumSlots, W = (map->GridSize - 1) / rep->Stride;
    if (b == 0)
        return 0;
    double sum = 0.0;
    for (int s = 0; s < slots; ++s)
        sum += flex_mag(rep->Rows[s][W]) + (extra ? flex_mag(extra[s]) : 0.0);
    double threshold = abs + rel * sum / slots;
    int found = 0;
    // Later lines are searched only beyond the width found so far, and the scan stops once the
    // full bandwidth is reached, since no line can raise it further.
    for (int s = 0; s < slots && found < b; ++s)
        for (int j = b; j > found; --j)
            if (flex_mag(rep->Rows[s][W + j]) > threshold || flex_mag(rep->Rows[s][W - j]) > threshold) {
                found = j;
                break;
            }
    return found;
}

// Subtracts steps -m to m of a row form from the block in place; anything in rep beyond m is
// dropped. The block must have m stripes, rep must use the same stride, and the row maps for those
// offsets must exist.
void SubtractFlexRepFromFlexBlock(FlexBlock *block, FlexRep *rep, int m, FlexMap *map)
{
    int t = block->Stride, W = (map->GridSize - 1) / t;
    for (int k = -m; k <= m; ++k) {
        const int *rows = map->RowMap(k * t);
        FlexValue *stripe = block->Stripes[k];
        for (int s = 0; s < map->NumSlots; ++s)
            if (int e = rows[s]; e >= 0) {
                stripe[e].re -= rep->Rows[s][W + k].re;
                stripe[e].im -= rep->Rows[s][W + k].im;
            }
    }
}

// ---- Test aids -----------------------------------------------------------------------

namespace {

// Gap-free layout: stripe k entry i is (i, i + k t) for k > 0 and
// (i + |k| t, i) otherwise.
double *dense_block(double *dense, int size, int row, int col) { return dense + 4 * ((size_t)row * size + col); }

} // namespace

// Fills the block and a dense copy with the same random values. Dense entries outside the stripes
// are not written, so the caller must zero them for CompareBlocks to find a match. Here size is
// the slot count of a map without gaps.
void FillOutRandomBlocks(FlexBlock *block, double *dense, int size)
{
    int n = block->NumStripes, t = block->Stride;
    for (int k = -n; k <= n; ++k)
        for (int i = 0; i < size - std::abs(k) * t; ++i) {
            // The scale drops by 10 per stripe away from the diagonal: 50 on stripe 0, 40 on
            // stripes 1 and -1.
            double scale = 50.0 - 10.0 * std::abs(k);
            double re = std::rand() / 32767.0 * scale, im = std::rand() / 32767.0 * scale;
            block->Stripes[k][i] = {re, im};
            int row = k > 0 ? i : i + std::abs(k) * t, col = k > 0 ? i + k * t : i;
            double *b = dense_block(dense, size, row, col);
            // A complex number is stored as the real 2 by 2 matrix (re, -im; im, re), row by row,
            // so real arithmetic on the dense form reproduces complex arithmetic.
            b[0] = re;
            b[1] = -im;
            b[2] = im;
            b[3] = re;
        }
}

// Returns the number of dense entries that differ from the block by more than an absolute 1e-14,
// printing each one. Positions off the stride or beyond the stripes in use are expected to be
// zero.
int CompareBlocks(FlexBlock *block, const double *dense, int size)
{
    int t = block->Stride, mismatches = 0;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            const double *b = dense + 4 * ((size_t)i * size + j);
            double re = b[0], im = b[2];
            int d = j - i, q = d / t;
            if (d % t || std::abs(q) > block->NumStripes) {
                if (std::fabs(b[0]) > 1e-14 || std::fabs(b[1]) > 1e-14) {
                    std::printf("[%d][%d]: (%e, %e) should be 0.0\n", i, j, re, im);
                    ++mismatches;
                }
                continue;
            }
            // Without gaps, the packed index is the smaller of row and column: with t = 1, both
            // (2, 3) on stripe 1 and (3, 2) on stripe -1 are entry 2.
            FlexValue entry = block->Stripes[q][std::min(i, j)];
            double delta = std::fabs(re - entry.re) + std::fabs(im - entry.im);
            if (delta > 1e-14) {
                std::printf("[%d][%d]: (%e, %e) vs. (%e, %e)\n\tdelta=%e\n", i, j, re, im, entry.re, entry.im, delta);
                ++mismatches;
            }
        }
    return mismatches;
}
