// The matrix frame, its element and fill-in pools, the translation between
// external and internal numbers, and element access for device stamps.
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <vector>

#include "qcl/qcl.h"
#include "sparse/block_loads.h"
#include "sparse/sparse_internal.h"
#include "utils/arrays.h"
#include "utils/utils.h"

namespace {

constexpr int ALLOCATION_BLOCK = 32;
constexpr int ELEMENTS_PER_RUN = 31;
// Fill-in runs after the first grow with the fill-ins made so far (half as
// many again, from 31 up to this), so that a large ordering makes a few
// hundred runs instead of tens of thousands, each large enough that freeing
// it gives whole pages back to the system.
constexpr int FILLIN_RUN_LIMIT = 1 << 16;

template <typename T> T *allocate_array(size_t count)
{
    return static_cast<T *>(qcl_malloc(count * sizeof(T)));
}

// Grows a block to count entries; on failure the old block is released and
// null comes back, so a caller that stores the result never leaks.
template <typename T> T *grow_array(T *block, size_t count)
{
    T *grown = static_cast<T *>(qcl_realloc(block, count * sizeof(T)));
    if (!grown && block)
        MMfree(block);
    return grown;
}

void free_array(void *block)
{
    if (block)
        MMfree(block);
}

int AllocateBlockOfAllocationList(SparseMatrix *matrix)
{
    auto *records = allocate_array<AllocationRecord>(ALLOCATION_BLOCK);
    if (!records)
        return spNO_MEMORY;
    records[0].Next = matrix->AllocListTop;
    records[0].Allocated = records;
    for (int k = 1; k < ALLOCATION_BLOCK; k++)
        records[k].Next = &records[k - 1];
    matrix->AllocListTop = &records[0];
    matrix->AllocRecordsLeft = ALLOCATION_BLOCK - 1;
    return spOKAY;
}

// A run of elements handed out in address order as they are created. The run
// is not threaded onto the free list up front: its memory is first written
// when an element is taken, so a matrix touches only what its circuit uses.
int ReserveElements(SparseMatrix *matrix, int count)
{
    auto *run = allocate_array<SparseElement>(count);
    if (RecordAllocation(matrix, run) != spOKAY)
        return spNO_MEMORY;
    matrix->NextFreeElement = run;
    matrix->ElementsLeft = count;
    return spOKAY;
}

// A run of fill-ins with its list node behind the elements, in one block.
// The runs are not in the allocation list: freeing the fill-ins after a
// compile (spcFreeFillinRuns) gives them back before the matrix goes, and
// spDestroy frees the ones left.
int AddFillinBlock(SparseMatrix *matrix, int count)
{
    static_assert(sizeof(SparseElement) % alignof(FillinBlock) == 0, "node after the run misaligned");
    size_t bytes = static_cast<size_t>(count) * sizeof(SparseElement) + sizeof(FillinBlock);
    auto *run = static_cast<SparseElement *>(qcl_malloc(bytes));
    if (!run) {
        matrix->ErrorCode = spNO_MEMORY;
        return spNO_MEMORY;
    }
    auto *node = new (run + count) FillinBlock{run, count, nullptr};
    if (matrix->CurFillinBlock)
        matrix->CurFillinBlock->Next = node;
    else
        matrix->FirstFillinBlock = node;
    matrix->CurFillinBlock = node;
    matrix->NextFreeFillin = run;
    matrix->FillinsLeft = count;
    return spOKAY;
}

int InitializeElementBlocks(SparseMatrix *matrix, int elements, int fillins)
{
    if (ReserveElements(matrix, elements) != spOKAY)
        return spNO_MEMORY;
    return AddFillinBlock(matrix, fillins);
}

// Internal arrays grow by at least half, so N new numbers cost amortised O(1).
int grown_size(int old_size, int wanted)
{
    int half_again = static_cast<int>(1.5 * old_size);
    return wanted > half_again ? wanted : half_again;
}

void EnlargeMatrix(SparseMatrix *matrix, int new_size)
{
    int old_alloc = matrix->AllocSize;
    matrix->Size = new_size;
    // The ordering vectors are sized by Size, also while it grows within the
    // allocation; the next ordering makes them anew, and the direct or
    // indirect choice per column they hold is made again after it.
    for (int **vector : {&matrix->MarkoRowCount, &matrix->MarkoColCount, &matrix->MarkoProduct,
                         &matrix->RealDirect, &matrix->CmplxDirect}) {
        free_array(*vector);
        *vector = nullptr;
    }
    free_array(matrix->IntermediateVector);
    matrix->IntermediateVector = nullptr;
    matrix->VectorsReady = 0;
    matrix->IsPartitioned = 0;
    if (new_size <= old_alloc)
        return;
    int alloc = grown_size(old_alloc, new_size);
    matrix->AllocSize = alloc;
    size_t count = static_cast<size_t>(alloc) + 1;
    matrix->IntToExtCol = grow_array(matrix->IntToExtCol, count);
    matrix->IntToExtRow = grow_array(matrix->IntToExtRow, count);
    matrix->DiagElems = grow_array(matrix->DiagElems, count);
    matrix->ColHeads = grow_array(matrix->ColHeads, count);
    matrix->RowHeads = grow_array(matrix->RowHeads, count);
    matrix->ColHint = grow_array(matrix->ColHint, count);
    if (!matrix->IntToExtCol || !matrix->IntToExtRow || !matrix->DiagElems || !matrix->ColHeads ||
        !matrix->RowHeads || !matrix->ColHint) {
        matrix->ErrorCode = spNO_MEMORY;
        return;
    }
    for (int i = old_alloc + 1; i <= alloc; i++) {
        matrix->IntToExtCol[i] = matrix->IntToExtRow[i] = i;
        matrix->DiagElems[i] = matrix->ColHeads[i] = matrix->RowHeads[i] = matrix->ColHint[i] =
            nullptr;
    }
}

void ExpandTranslationArrays(SparseMatrix *matrix, int new_size)
{
    int old_alloc = matrix->AllocExtSize;
    matrix->ExtSize = new_size;
    if (new_size <= old_alloc)
        return;
    int alloc = grown_size(old_alloc, new_size);
    matrix->AllocExtSize = alloc;
    matrix->ExtToIntRow = grow_array(matrix->ExtToIntRow, static_cast<size_t>(alloc) + 1);
    matrix->ExtToIntCol = grow_array(matrix->ExtToIntCol, static_cast<size_t>(alloc) + 1);
    if (!matrix->ExtToIntRow || !matrix->ExtToIntCol) {
        matrix->ErrorCode = spNO_MEMORY;
        return;
    }
    for (int i = old_alloc + 1; i <= alloc; i++)
        matrix->ExtToIntRow[i] = matrix->ExtToIntCol[i] = -1;
}

// A new external number takes the next internal number, the same for its row
// and its column, in the order numbers first appear in element requests.
int number_new(SparseMatrix *matrix, int external)
{
    int internal = ++matrix->UsedSize;
    matrix->ExtToIntRow[external] = matrix->ExtToIntCol[external] = internal;
    if (internal > matrix->Size) {
        EnlargeMatrix(matrix, internal);
        if (matrix->ErrorCode == spNO_MEMORY)
            return -1;
    }
    matrix->IntToExtRow[internal] = matrix->IntToExtCol[internal] = external;
    return internal;
}

void Translate(SparseMatrix *matrix, int *row, int *col)
{
    int r = *row, c = *col;
    int largest = r > c ? r : c;
    if (matrix->AllocExtSize < largest) {
        ExpandTranslationArrays(matrix, largest);
        if (matrix->ErrorCode == spNO_MEMORY)
            return;
    }
    if (matrix->ExtSize < largest)
        matrix->ExtSize = largest;
    int i = matrix->ExtToIntRow[r];
    if (i == -1) {
        i = number_new(matrix, r);
        if (i < 0)
            return;
    }
    int j = matrix->ExtToIntCol[c];
    if (j == -1) {
        j = number_new(matrix, c);
        if (j < 0)
            return;
    }
    *row = i;
    *col = j;
}

void initialise_element(SparseMatrix *matrix, SparseElement *element, int row, int col,
                        int bandwidth)
{
    element->Real = element->Imag = 0.0;
    element->Row = row;
    element->Col = col;
    element->FrameNumber = -1;
    // A plain matrix carries no conversion blocks. In a block matrix a new
    // element (a fill-in, a late element) gets its cleared block at once,
    // full when it must carry couplings between harmonics; when the pool
    // fails it stays without one and the caller sees the null block.
    element->ConversionMatrix = nullptr;
    element->Bandwidth = bandwidth;
    if (matrix->IsBlockMatrix && matrix->ArrayManager && !matrix->IsFlexMatrix)
        spbcGetBlock(matrix, element, bandwidth > 1, 1);
    if (row == col)
        matrix->DiagElems[row] = element;
}

SparseElement *CreateElement(SparseMatrix *matrix, int row, int col, SparseElement **link,
                             int fillin, int bandwidth)
{
    SparseElement *element;
    if (fillin) {
        element = spcGetFillin(matrix);
        if (!element)
            return nullptr;
        matrix->FillinCount++;
    } else {
        element = spcGetElement(matrix);
        if (!element)
            return nullptr;
    }
    // Any new position invalidates the compiled arrays; a new ordinary element
    // also the pivot order (fill-ins arise inside an ordering).
    if (fillin)
        spcFreeCompiled(matrix);
    else
        spcStructureChanged(matrix);
    initialise_element(matrix, element, row, col, bandwidth);
    element->ColNext = *link;
    *link = element;
    if (matrix->RowsAreLinked) {
        SparseElement **row_link = &matrix->RowHeads[row];
        while (*row_link && (*row_link)->Col < col)
            row_link = &(*row_link)->RowNext;
        element->RowNext = *row_link;
        *row_link = element;
    } else {
        element->RowNext = nullptr;
    }
    matrix->ElementCount++;
    return element;
}

// With `note` false the product index and tree do not learn the two new
// products: the elimination step of an ordering that defers sorting makes
// its fill-ins in the rows of its lowers and the columns of its uppers,
// whose products UpdateMarkowitzNumbers writes and notes again at the end
// of the step, before the next search reads them.
void update_markowitz_after_fillin(SparseMatrix *matrix, int row, int col, bool note)
{
    int *rows = matrix->MarkoRowCount, *cols = matrix->MarkoColCount;
    int *products = matrix->MarkoProduct;
    rows[row]++;
    products[row] = rows[row] * cols[row];
    if (note)
        spcNoteProduct(matrix, row);
    if (rows[row] == 1 && cols[row] != 0)
        matrix->SingletonCount--;
    cols[col]++;
    products[col] = rows[col] * cols[col];
    if (note)
        spcNoteProduct(matrix, col);
    if (rows[col] != 0 && cols[col] == 1)
        matrix->SingletonCount--;
}

} // namespace

int RecordAllocation(SparseMatrix *matrix, void *block)
{
    if (!block) {
        matrix->ErrorCode = spNO_MEMORY;
        return spNO_MEMORY;
    }
    if (matrix->AllocRecordsLeft == 0 && AllocateBlockOfAllocationList(matrix) != spOKAY) {
        matrix->ErrorCode = spNO_MEMORY;
        MMfree(block);
        return spNO_MEMORY;
    }
    AllocationRecord *record = matrix->AllocListTop + 1;
    record->Allocated = block;
    matrix->AllocListTop = record;
    matrix->AllocRecordsLeft--;
    return spOKAY;
}

SparseMatrix *spCreate(int size, int complex, int *status)
{
    *status = spOKAY;
    if (size < 0) {
        *status = spPANIC;
        return nullptr;
    }
    set_singular_locator(spWhereSingular);
    int alloc = size > 6 ? size : 6;
    auto *matrix = allocate_array<SparseMatrix>(1);
    if (!matrix) {
        *status = spNO_MEMORY;
        return nullptr;
    }
    std::memset(static_cast<void *>(matrix), 0, sizeof(SparseMatrix));
    matrix->AllocSize = matrix->AllocExtSize = alloc;
    matrix->IsComplex = matrix->WasComplex = complex ? 1 : 0;
    matrix->ExtSize = matrix->Size = size;
    matrix->MatrixId = SPARSE_MATRIX_ID;
    matrix->NeedsReorder = 1;
    matrix->BlockNeedsOrdering = 1;
    matrix->RelPivotThreshold = 1e-3;
    matrix->AbsPivotThreshold = 0.0;
    matrix->UseCompiledFactor = 1;
    matrix->FreeFillinsFrom = 1;
    matrix->FactorsInElements = 1;
    matrix->Slots.Matrix = matrix;
    matrix->Slots.Epoch = 1;

    // The frame itself is the first recorded block: spDestroy frees it last of all.
    if (RecordAllocation(matrix, matrix) != spOKAY) {
        *status = spNO_MEMORY;
        return nullptr;
    }
    size_t count = static_cast<size_t>(alloc) + 1;
    matrix->DiagElems = allocate_array<SparseElement *>(count);
    matrix->ColHeads = allocate_array<SparseElement *>(count);
    matrix->RowHeads = allocate_array<SparseElement *>(count);
    matrix->ColHint = allocate_array<SparseElement *>(count);
    matrix->IntToExtCol = allocate_array<int>(count);
    matrix->IntToExtRow = allocate_array<int>(count);
    matrix->ExtToIntCol = allocate_array<int>(count);
    matrix->ExtToIntRow = allocate_array<int>(count);
    bool failed = !matrix->DiagElems || !matrix->ColHeads || !matrix->RowHeads ||
                  !matrix->ColHint || !matrix->IntToExtCol || !matrix->IntToExtRow ||
                  !matrix->ExtToIntCol || !matrix->ExtToIntRow;
    if (!failed) {
        for (int i = 0; i <= alloc; i++) {
            matrix->DiagElems[i] = matrix->ColHeads[i] = matrix->RowHeads[i] = nullptr;
            matrix->ColHint[i] = nullptr;
            matrix->IntToExtCol[i] = matrix->IntToExtRow[i] = i;
            matrix->ExtToIntCol[i] = matrix->ExtToIntRow[i] = -1;
        }
        matrix->ExtToIntCol[0] = matrix->ExtToIntRow[0] = 0;
        failed = InitializeElementBlocks(matrix, 6 * alloc, 4 * alloc) != spOKAY;
    }
    if (failed) {
        *status = spNO_MEMORY;
        spDestroy(matrix);
        return nullptr;
    }
    return matrix;
}

void spDestroy(SparseMatrix *matrix)
{
    if (!matrix)
        return;
    spbForgetCouplingMarksOf(matrix);
    // Freed fill-ins are not made again only to go.
    spcDropFillins(matrix);
    spcForgetFingers(matrix);
    spcFreeCompiled(matrix);
    spiDestroyIntFrame(matrix);
    spcFreeScalarBlocks(matrix);
    // Conversion matrices go back to their pool before the elements that hold
    // them are freed: the pool records each holder and clears it when it is
    // destroyed, which would then write into freed element records.
    if (matrix->ArrayManager && matrix->ColHeads)
        for (int col = 1; col <= matrix->Size; col++)
            for (SparseElement *element = matrix->ColHeads[col]; element; element = element->ColNext)
                if (element->ConversionMatrix) {
                    ReturnConversionMatrix(element->ConversionMatrix, matrix->ArrayManager);
                    element->ConversionMatrix = nullptr;
                }
    for (void **array :
         {reinterpret_cast<void **>(&matrix->ColHint), reinterpret_cast<void **>(&matrix->IntToExtCol),
          reinterpret_cast<void **>(&matrix->IntToExtRow), reinterpret_cast<void **>(&matrix->ExtToIntCol),
          reinterpret_cast<void **>(&matrix->ExtToIntRow), reinterpret_cast<void **>(&matrix->DiagElems),
          reinterpret_cast<void **>(&matrix->RowHeads), reinterpret_cast<void **>(&matrix->ColHeads),
          reinterpret_cast<void **>(&matrix->MarkoRowCount),
          reinterpret_cast<void **>(&matrix->MarkoColCount),
          reinterpret_cast<void **>(&matrix->MarkoProduct),
          reinterpret_cast<void **>(&matrix->CmplxDirect), reinterpret_cast<void **>(&matrix->RealDirect),
          reinterpret_cast<void **>(&matrix->IntermediateVector),
          reinterpret_cast<void **>(&matrix->DirectElements)}) {
        free_array(*array);
        *array = nullptr;
    }
    spcFreeFillinRuns(matrix);
    // Read each record's successor before its block goes: a record may live in
    // the very block it releases, and the frame itself is released last.
    AllocationRecord *record = matrix->AllocListTop;
    while (record) {
        AllocationRecord *next = record->Next;
        MMfree(record->Allocated);
        record = next;
    }
}

int spError(SparseMatrix *matrix) { return matrix ? matrix->ErrorCode : spNO_MEMORY; }

void spWhereSingular(SparseMatrix *matrix, int *row, int *col)
{
    if (matrix && matrix->ErrorCode == spSINGULAR) {
        *row = matrix->SingularAtRow;
        *col = matrix->SingularAtCol;
    } else {
        *row = *col = 0;
    }
}

int spGetSize(SparseMatrix *matrix, int external)
{
    return external ? matrix->ExtSize : matrix->Size;
}
// A load in the slots is laid out for the kind it was made under.
void spSetReal(SparseMatrix *matrix)
{
    if (matrix->IsComplex && matrix->Slots.Active)
        spcEndSlots(matrix);
    matrix->IsComplex = 0;
}
void spSetComplex(SparseMatrix *matrix)
{
    if (!matrix->IsComplex && matrix->Slots.Active)
        spcEndSlots(matrix);
    matrix->IsComplex = 1;
}
int spFillinCount(SparseMatrix *matrix) { return matrix->FillinCount; }

// No list reaches an element of a run that has not been taken, and taking
// one writes all of it (initialise_element, then its links), so such pages
// may read as zeros again. A fill-in run's list node lies behind the run, on
// a page of its own or one shared with the run's end, which is kept.
size_t spReleaseUntakenElements(SparseMatrix *matrix)
{
    size_t released = 0;
    if (matrix->ElementsLeft > 0)
        released += release_resident_pages(matrix->NextFreeElement,
                                           static_cast<size_t>(matrix->ElementsLeft) * sizeof(SparseElement));
    if (matrix->FillinsLeft > 0)
        released += release_resident_pages(matrix->NextFreeFillin,
                                           static_cast<size_t>(matrix->FillinsLeft) * sizeof(SparseElement));
    for (FillinBlock *block = matrix->CurFillinBlock ? matrix->CurFillinBlock->Next : nullptr; block;
         block = block->Next)
        released += release_resident_pages(block->Elements, static_cast<size_t>(block->Count) * sizeof(SparseElement));
    return released;
}
int spElementCount(SparseMatrix *matrix) { return matrix->ElementCount; }

SparseElement *spcGetElement(SparseMatrix *matrix)
{
    // Returned elements serve first, then the current run.
    if (SparseElement *element = matrix->FreeElements) {
        matrix->FreeElements = element->RowNext;
        return element;
    }
    if (matrix->ElementsLeft == 0 && ReserveElements(matrix, ELEMENTS_PER_RUN) != spOKAY)
        return nullptr;
    matrix->ElementsLeft--;
    return matrix->NextFreeElement++;
}

SparseElement *spcGetFillin(SparseMatrix *matrix)
{
    if (matrix->FillinsLeft == 0) {
        FillinBlock *kept = matrix->CurFillinBlock ? matrix->CurFillinBlock->Next : nullptr;
        if (kept) {
            // A run kept from before a fill-in strip serves again.
            matrix->CurFillinBlock = kept;
            matrix->NextFreeFillin = kept->Elements;
            matrix->FillinsLeft = kept->Count;
        } else {
            int count = std::clamp(matrix->FillinCount / 2, ELEMENTS_PER_RUN, FILLIN_RUN_LIMIT);
            if (AddFillinBlock(matrix, count) != spOKAY)
                return nullptr;
        }
    }
    matrix->FillinsLeft--;
    return matrix->NextFreeFillin++;
}

void spcFreeFillinRuns(SparseMatrix *matrix)
{
    FillinBlock *block = matrix->FirstFillinBlock;
    while (block) {
        // The node lives in the run it describes.
        FillinBlock *next = block->Next;
        MMdiscard(block->Elements);
        block = next;
    }
    matrix->FirstFillinBlock = matrix->CurFillinBlock = nullptr;
    matrix->NextFreeFillin = nullptr;
    matrix->FillinsLeft = 0;
}

SparseElement *spcFillinRunOf(SparseMatrix *matrix, int count)
{
    spcFreeFillinRuns(matrix);
    if (AddFillinBlock(matrix, count < 1 ? 1 : count) != spOKAY)
        return nullptr;
    SparseElement *run = matrix->NextFreeFillin;
    matrix->NextFreeFillin += count;
    matrix->FillinsLeft -= count;
    return run;
}

void spcStructureChanged(SparseMatrix *matrix)
{
    matrix->NeedsReorder = 1;
    spcFreeCompiled(matrix);
}

SparseElement *spcFindElementInCol(SparseMatrix *matrix, SparseElement **link, int row, int col,
                                   int create)
{
    SparseElement *element = *link;
    while (element) {
        if (element->Row < row) {
            link = &element->ColNext;
            element = *link;
        } else if (element->Row == row) {
            return element;
        } else {
            break;
        }
    }
    if (!create)
        return nullptr;
    return CreateElement(matrix, row, col, link, 0, -1);
}

// A lookup below a column's hint walks from the column's head. A supply
// node's column holds an element for every device on the node, and each
// device looks up rows in it below the one it found last (a MOSFET's drain,
// then its gate, both numbered after the devices before it), so those walks
// grow with the devices before it and set-up with their square. A column
// whose head walk ran long keeps a few fingers: the elements such lookups
// reached last. A lookup below the hint continues from the finger with the
// highest row not past its own and moves that finger on; the walks are then
// as short as the distance between the devices' rows. Until the rows are linked
// (lookups after it walk the lists by row and column) and while no element
// changes its column.
struct LookupFingers {
    static constexpr int kPerColumn = 4;
    static constexpr int kLongWalk = 32;
    struct Column {
        SparseElement *at[kPerColumn];
        int next;
    };
    std::vector<int> entry; // per column: 1 + its index in columns, 0 none
    std::vector<Column> columns;
};

void spcForgetFingers(SparseMatrix *matrix)
{
    delete matrix->Fingers;
    matrix->Fingers = nullptr;
}

namespace {

LookupFingers::Column *fingers_of(SparseMatrix *matrix, int col)
{
    LookupFingers *fingers = matrix->Fingers;
    if (!fingers || col >= static_cast<int>(fingers->entry.size()) || fingers->entry[col] == 0)
        return nullptr;
    return &fingers->columns[fingers->entry[col] - 1];
}

// Keeps element as a finger of its column; without the memory for it the
// lookups go on from the head.
void remember_finger(SparseMatrix *matrix, int col, SparseElement *element)
{
    try {
        if (!matrix->Fingers)
            matrix->Fingers = new LookupFingers;
        LookupFingers &fingers = *matrix->Fingers;
        if (col >= static_cast<int>(fingers.entry.size()))
            fingers.entry.resize(static_cast<size_t>(std::max(col + 1, matrix->AllocSize + 1)), 0);
        if (fingers.entry[col] == 0) {
            fingers.columns.push_back({});
            fingers.entry[col] = static_cast<int>(fingers.columns.size());
        }
    } catch (const std::bad_alloc &) {
        spcForgetFingers(matrix);
        return;
    }
    LookupFingers::Column &column = *fingers_of(matrix, col);
    for (SparseElement *&at : column.at)
        if (!at) {
            at = element;
            return;
        }
    column.at[column.next] = element;
    column.next = (column.next + 1) % LookupFingers::kPerColumn;
}

// Finds or creates (row, col) below the column's hint: from the finger with
// the highest row not past row, else from the head.
SparseElement *find_below_hint(SparseMatrix *matrix, int row, int col)
{
    if (LookupFingers::Column *column = fingers_of(matrix, col)) {
        SparseElement **best = nullptr;
        for (SparseElement *&at : column->at)
            if (at && at->Row <= row && (!best || at->Row > (*best)->Row))
                best = &at;
        if (best) {
            SparseElement *from = *best;
            SparseElement *element =
                from->Row == row ? from : spcFindElementInCol(matrix, &from->ColNext, row, col, 1);
            if (element)
                *best = element;
            return element;
        }
    }
    SparseElement **link = &matrix->ColHeads[col];
    int steps = 0;
    while (*link && (*link)->Row < row) {
        link = &(*link)->ColNext;
        ++steps;
    }
    SparseElement *element = spcFindElementInCol(matrix, link, row, col, 1);
    if (element && steps >= LookupFingers::kLongWalk)
        remember_finger(matrix, col, element);
    return element;
}

SparseElement *find_or_create(SparseMatrix *matrix, int row, int col)
{
    if (row == col && matrix->DiagElems[row])
        return matrix->DiagElems[row];
    if (matrix->RowsAreLinked) {
        // With the fill-ins freed the lists hold the circuit's own elements:
        // any other position needs the fill-ins back first.
        if (matrix->FillinsDetached) {
            if (SparseElement *element = spcFindElementInCol(matrix, &matrix->ColHeads[col], row, col, 0))
                return element;
            if (!spcAttachFillins(matrix))
                return nullptr;
        }
        return spcFindElementInCol(matrix, &matrix->ColHeads[col], row, col, 1);
    }

    SparseElement *hint = matrix->ColHint[col];
    SparseElement **start = &matrix->ColHeads[col];
    if (hint) {
        if (hint->Row == row)
            return hint;
        if (hint->Row > row)
            return find_below_hint(matrix, row, col);
        start = &hint->ColNext;
    }
    SparseElement *element = spcFindElementInCol(matrix, start, row, col, 1);
    if (element)
        matrix->ColHint[col] = element;
    return element;
}

// Finds or creates the element of external (row, col) for a template.
SparseElement *lookup(SparseMatrix *matrix, int row, int col)
{
    if (row == 0 || col == 0)
        return &matrix->TrashCanElement;
    if (row < 0 || col < 0) {
        matrix->ErrorCode = spPANIC;
        return nullptr;
    }
    Translate(matrix, &row, &col);
    if (matrix->ErrorCode == spNO_MEMORY)
        return nullptr;
    int count = matrix->ElementCount;
    SparseElement *element = find_or_create(matrix, row, col);
    // An existing position may be a fill-in, which the caller will then load.
    if (element && matrix->ElementCount == count && matrix->FillinCount > 0)
        matrix->FillinsHandedOut = 1;
    return element;
}

// Records an element that its caller will write through its own pointer.
// The list is compacted when it grows past twice the elements, so a caller
// that asks again at every load does not grow it without bound.
bool note_direct(SparseMatrix *matrix, SparseElement *element)
{
    if (spcIsMarkedDirect(matrix, element))
        return true;
    // A load in the slots moves into the elements first: the templates look
    // their positions up again before the next load.
    spcEndSlots(matrix);
    int count = matrix->DirectCount;
    if (count > 0 && matrix->DirectElements[count - 1] == element)
        return true;
    if (count == matrix->DirectCapacity) {
        if (count > 2 * matrix->ElementCount + 64) {
            SparseElement **list = matrix->DirectElements;
            std::sort(list, list + count, std::less<SparseElement *>());
            count = matrix->DirectCount = static_cast<int>(std::unique(list, list + count) - list);
            spcForgetDirectMarks(matrix);
        }
        if (count == matrix->DirectCapacity) {
            int capacity = count < 16 ? 16 : 2 * count;
            matrix->DirectElements = grow_array(matrix->DirectElements, static_cast<size_t>(capacity));
            if (!matrix->DirectElements) {
                matrix->DirectCount = matrix->DirectCapacity = 0;
                matrix->ErrorCode = spNO_MEMORY;
                return false;
            }
            matrix->DirectCapacity = capacity;
        }
    }
    matrix->DirectElements[matrix->DirectCount++] = element;
    return true;
}

// A template's lookups: its elements and the matrix's stamp slots, resolved
// at the first stamp.
void bind_slots(SparseMatrix *matrix, ElementTemplate *stamp)
{
    spcEndSlots(matrix);
    stamp->Slots = &matrix->Slots;
    stamp->Epoch = 0;
    for (int &slot : stamp->Slot)
        slot = -1;
    stamp->Mixed = 1;
}

} // namespace

SparseElement *spGetElement(SparseMatrix *matrix, int row, int col)
{
    SparseElement *element = lookup(matrix, row, col);
    if (element && element != &matrix->TrashCanElement && !note_direct(matrix, element))
        return nullptr;
    return element;
}

int spGetSingle(SparseMatrix *matrix, int row, int col, ElementTemplate *stamp)
{
    bind_slots(matrix, stamp);
    stamp->Plus1 = lookup(matrix, row, col);
    stamp->Plus2 = stamp->Minus1 = stamp->Minus2 = nullptr;
    return stamp->Plus1 ? spOKAY : spNO_MEMORY;
}

SparseElement *spcCreateFillin(SparseMatrix *matrix, int row, int col, int bandwidth)
{
    SparseElement **link = &matrix->ColHeads[col];
    while (*link && (*link)->Row < row)
        link = &(*link)->ColNext;
    SparseElement *element = CreateElement(matrix, row, col, link, 1, bandwidth);
    if (element)
        update_markowitz_after_fillin(matrix, row, col, true);
    return element;
}

SparseElement *spcCreateFillinQuick(SparseMatrix *matrix, SparseElement *lower,
                                    SparseElement *above, int bandwidth)
{
    int row = lower->Row, col = above->Col;
    SparseElement *column_before = above;
    while (column_before->ColNext && column_before->ColNext->Row < row)
        column_before = column_before->ColNext;
    SparseElement *row_before = lower;
    while (row_before->RowNext && row_before->RowNext->Col < col)
        row_before = row_before->RowNext;
    return spcCreateFillinAfter(matrix, row, col, column_before, row_before, bandwidth);
}

SparseElement *spcCreateFillinAfter(SparseMatrix *matrix, int row, int col,
                                    SparseElement *column_before, SparseElement *row_before,
                                    int bandwidth)
{
    SparseElement *element = spcGetFillin(matrix);
    if (!element)
        return nullptr;
    matrix->FillinCount++;
    spcFreeCompiled(matrix);
    initialise_element(matrix, element, row, col, bandwidth);
    element->ColNext = column_before->ColNext;
    column_before->ColNext = element;
    element->RowNext = row_before->RowNext;
    row_before->RowNext = element;
    // An ordering that unlinks from the middle of lists keeps their back links.
    if (matrix->Work) {
        spcSetColPrev(element, column_before);
        if (element->ColNext)
            spcSetColPrev(element->ColNext, element);
        spcSetRowPrev(element, row_before);
        if (element->RowNext)
            spcSetRowPrev(element->RowNext, element);
    }
    matrix->ElementCount++;
    update_markowitz_after_fillin(matrix, row, col, !matrix->Work);
    return element;
}

void spcLinkRows(SparseMatrix *matrix)
{
    for (int i = 1; i <= matrix->Size; i++)
        matrix->RowHeads[i] = nullptr;
    for (int col = matrix->Size; col >= 1; col--) {
        for (SparseElement *element = matrix->ColHeads[col]; element; element = element->ColNext) {
            element->Col = col;
            element->RowNext = matrix->RowHeads[element->Row];
            matrix->RowHeads[element->Row] = element;
        }
    }
    matrix->RowsAreLinked = 1;
    spcForgetFingers(matrix);
}

int spGetAdmittance(SparseMatrix *matrix, int node_a, int node_b, ElementTemplate *stamp)
{
    bind_slots(matrix, stamp);
    stamp->Plus1 = lookup(matrix, node_a, node_a);
    stamp->Plus2 = lookup(matrix, node_b, node_b);
    stamp->Minus1 = lookup(matrix, node_b, node_a);
    stamp->Minus2 = lookup(matrix, node_a, node_b);
    if (!stamp->Plus1 || !stamp->Plus2 || !stamp->Minus1 || !stamp->Minus2)
        return spNO_MEMORY;
    if (node_a == 0) {
        SparseElement *swap = stamp->Plus1;
        stamp->Plus1 = stamp->Plus2;
        stamp->Plus2 = swap;
    }
    return spOKAY;
}

int spGetQuartet(SparseMatrix *matrix, int row1, int row2, int col1, int col2,
                 ElementTemplate *stamp)
{
    bind_slots(matrix, stamp);
    stamp->Plus1 = lookup(matrix, row1, col1);
    stamp->Plus2 = lookup(matrix, row2, col2);
    stamp->Minus1 = lookup(matrix, row2, col1);
    stamp->Minus2 = lookup(matrix, row1, col2);
    if (!stamp->Plus1 || !stamp->Plus2 || !stamp->Minus1 || !stamp->Minus2)
        return spNO_MEMORY;
    if (stamp->Plus1 == &matrix->TrashCanElement) {
        SparseElement *swap = stamp->Plus1;
        stamp->Plus1 = stamp->Plus2;
        stamp->Plus2 = swap;
    }
    return spOKAY;
}

int spGetOnes(SparseMatrix *matrix, int pos, int neg, int eqn, ElementTemplate *stamp)
{
    bind_slots(matrix, stamp);
    stamp->Minus2 = lookup(matrix, neg, eqn);
    stamp->Minus1 = lookup(matrix, eqn, neg);
    stamp->Plus2 = lookup(matrix, pos, eqn);
    stamp->Plus1 = lookup(matrix, eqn, pos);
    if (!stamp->Plus1 || !stamp->Plus2 || !stamp->Minus1 || !stamp->Minus2)
        return spNO_MEMORY;
    stamp->Plus1->Real += 1.0;
    stamp->Plus2->Real += 1.0;
    stamp->Minus1->Real -= 1.0;
    stamp->Minus2->Real -= 1.0;
    return spOKAY;
}

void spcZeroAllElements(SparseMatrix *matrix, bool imaginary_too, bool trust_gather)
{
    if (spcCompiledClear(matrix, imaginary_too, trust_gather))
        return;
    for (int col = matrix->Size; col >= 1; col--)
        for (SparseElement *element = matrix->ColHeads[col]; element; element = element->ColNext) {
            element->Real = 0.0;
            if (imaginary_too)
                element->Imag = 0.0;
        }
}

void spcMarkCleared(SparseMatrix *matrix)
{
    matrix->ErrorCode = spOKAY;
    matrix->IsFactored = 0;
    matrix->SingularAtRow = matrix->SingularAtCol = 0;
    matrix->WasComplex = matrix->IsComplex;
    matrix->FactorsInElements = 1;
    matrix->FillinsAreZero = 1;
    // Loads follow: the elements no longer stay as the gather left them.
    matrix->ElementsZeroedAtGather = 0;
}

void spClear(SparseMatrix *matrix)
{
    // Imaginary parts only need zeroing when the last load may have set them.
    spcZeroAllElements(matrix, matrix->WasComplex || matrix->IsComplex, matrix->LoadsFollowClears);
    matrix->TrashCanElement.Real = matrix->TrashCanElement.Imag = 0.0;
    spcMarkCleared(matrix);
    spcClearSlots(matrix);
}

void spSetLoadsFollowClears(SparseMatrix *matrix, int on)
{
    if (!matrix)
        return;
    matrix->LoadsFollowClears = on ? 1 : 0;
    if (!on)
        spcEndSlots(matrix);
}
