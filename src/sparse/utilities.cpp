// Operations outside the clear-load-factor-solve cycle: the pre-ordering of
// modified nodal matrices, matrix-vector products, fill-in removal, row and
// column deletion, conjugation, factored-state queries and the error message.
#include <cstdio>
#include <utility>

#include "sparse/sparse_internal.h"
#include "utils/arrays.h"
#include "utils/utils.h"

namespace {

// A twin pair of column J: P1 at row R of column J and P2 at row J of column
// R, both exactly +1 or -1, as a branch equation stamps them. Swapping columns
// J and R puts both on the diagonal. Counting stops at two pairs.
int CountTwins(SparseMatrix *matrix, int col, SparseElement **twin1, SparseElement **twin2)
{
    int twins = 0;
    for (SparseElement *p1 = matrix->ColHeads[col]; p1; p1 = p1->ColNext) {
        if (spcAbs(p1->Real) != 1.0)
            continue;
        int row = p1->Row;
        SparseElement *p2 = matrix->ColHeads[row];
        while (p2 && p2->Row != col)
            p2 = p2->ColNext;
        if (p2 && spcAbs(p2->Real) == 1.0) {
            if (++twins >= 2)
                return twins;
            *twin1 = p1;
            *twin2 = p2;
            p1->Col = col;
            p2->Col = row;
        }
    }
    return twins;
}

void SwapCols(SparseMatrix *matrix, SparseElement *twin1, SparseElement *twin2)
{
    int col1 = twin1->Col, col2 = twin2->Col;
    spcForgetFingers(matrix);
    std::swap(matrix->ColHeads[col1], matrix->ColHeads[col2]);
    std::swap(matrix->ColHint[col1], matrix->ColHint[col2]);
    std::swap(matrix->IntToExtCol[col1], matrix->IntToExtCol[col2]);
    matrix->ExtToIntCol[matrix->IntToExtCol[col2]] = col2;
    matrix->ExtToIntCol[matrix->IntToExtCol[col1]] = col1;
    matrix->DiagElems[col1] = twin2;
    matrix->DiagElems[col2] = twin1;
    matrix->InterchangesOdd ^= 1;
}

void ReturnElement(SparseMatrix *matrix, SparseElement *element)
{
    element->RowNext = matrix->FreeElements;
    matrix->FreeElements = element;
    // Conversion blocks belong to block matrices, which give them back to
    // their pool before any deletion; a plain matrix holds none.
    element->ConversionMatrix = nullptr;
}

bool ensure_work_vector(SparseMatrix *matrix)
{
    return matrix->IntermediateVector || spcCreateInternalVectors(matrix) == spOKAY;
}

} // namespace

void spMNA_Preorder(SparseMatrix *matrix)
{
    if (!matrix || matrix->RowsAreLinked)
        return;
    spcLeaveSlots(matrix);
    matrix->IsReordered = 1;
    int size = matrix->Size;
    int start = 1;
    bool another_pass;
    do {
        another_pass = false;
        SparseElement *twin1 = nullptr, *twin2 = nullptr;
        for (int col = start; col <= size; col++) {
            if (matrix->DiagElems[col])
                continue;
            int twins = CountTwins(matrix, col, &twin1, &twin2);
            if (twins == 1)
                SwapCols(matrix, twin1, twin2);
            else if (twins > 1 && !another_pass) {
                another_pass = true;
                start = col;
            }
        }
        if (another_pass) {
            // Columns with several pairs: swap the first pair of the first such
            // column still without a diagonal. A column whose pairs went away
            // with the swaps of this pass is passed over; when none is left
            // with a pair the pre-ordering ends, so the passes always finish.
            bool swapped = false;
            for (int col = start; col <= size && !swapped; col++) {
                if (matrix->DiagElems[col])
                    continue;
                if (CountTwins(matrix, col, &twin1, &twin2) >= 1) {
                    SwapCols(matrix, twin1, twin2);
                    swapped = true;
                }
            }
            if (!swapped)
                another_pass = false;
        }
    } while (another_pass);
}

// Product with A (rows of the matrix) or with its plain transpose (columns).
// The input is gathered into internal order first, so the result may be
// written straight to external positions.
static void multiply(SparseMatrix *matrix, double *result, double *input, bool transposed)
{
    if (!ensure_work_vector(matrix))
        return;
    double *vector = matrix->IntermediateVector;
    int size = matrix->Size;
    const int *input_map = transposed ? matrix->IntToExtRow : matrix->IntToExtCol;
    const int *result_map = transposed ? matrix->IntToExtCol : matrix->IntToExtRow;
    SparseElement **heads = transposed ? matrix->ColHeads : matrix->RowHeads;
    auto next = [transposed](SparseElement *e) { return transposed ? e->ColNext : e->RowNext; };
    auto index = [transposed](SparseElement *e) { return transposed ? e->Row : e->Col; };
    bool complex = matrix->IsComplex;
    for (int i = size; i >= 1; i--) {
        int external = input_map[i];
        if (complex) {
            vector[2 * i] = input[2 * external];
            vector[2 * i + 1] = input[2 * external + 1];
        } else {
            vector[i] = input[external];
        }
    }
    for (int i = size; i >= 1; i--) {
        double re = 0.0, im = 0.0;
        for (SparseElement *e = heads[i]; e; e = next(e)) {
            int j = index(e);
            if (complex) {
                double x = vector[2 * j], y = vector[2 * j + 1];
                re += e->Real * x - e->Imag * y;
                im += e->Real * y + e->Imag * x;
            } else {
                re += e->Real * vector[j];
            }
        }
        int external = result_map[i];
        if (complex) {
            result[2 * external] = re;
            result[2 * external + 1] = im;
        } else {
            result[external] = re;
        }
    }
}

void spMultiply(SparseMatrix *matrix, double *result, double *input)
{
    spcLeaveSlots(matrix);
    if (!matrix->RowsAreLinked)
        spcLinkRows(matrix);
    multiply(matrix, result, input, false);
}

void spMultTransposed(SparseMatrix *matrix, double *result, double *input)
{
    spcLeaveSlots(matrix);
    multiply(matrix, result, input, true);
}

void spStripFills(SparseMatrix *matrix)
{
    // Freed fill-ins need not be made again to be taken out.
    spcDropFillins(matrix);
    spcFreeCompiled(matrix);
    matrix->NeedsReorder = 1;
    matrix->BlockNeedsOrdering = 1;
    // No fill-in is left for a caller to hold.
    matrix->FillinsHandedOut = 0;
    if (matrix->FillinCount == 0)
        return;
    // Without its fill-ins the structure no longer holds the factors.
    matrix->IsFactored = 0;
    matrix->ElementCount -= matrix->FillinCount;
    matrix->FillinCount = 0;
    matrix->CurFillinBlock = matrix->FirstFillinBlock;
    matrix->NextFreeFillin = matrix->FirstFillinBlock->Elements;
    matrix->FillinsLeft = matrix->FirstFillinBlock->Count;
    for (FillinBlock *block = matrix->FirstFillinBlock; block; block = block->Next)
        for (int k = 0; k < block->Count; k++)
            block->Elements[k].Row = 0;
    for (int col = 1; col <= matrix->Size; col++) {
        SparseElement **link = &matrix->ColHeads[col];
        while (*link) {
            SparseElement *element = *link;
            if (element->Row == 0) {
                *link = element->ColNext;
                if (matrix->DiagElems[col] == element)
                    matrix->DiagElems[col] = nullptr;
                // A fill-in's conversion matrix goes back to the pool.
                if (element->ConversionMatrix && matrix->ArrayManager)
                    ReturnConversionMatrix(element->ConversionMatrix, matrix->ArrayManager);
                element->ConversionMatrix = nullptr;
            } else {
                link = &element->ColNext;
            }
        }
        matrix->ColHint[col] = nullptr;
    }
    for (int row = 1; row <= matrix->Size; row++) {
        SparseElement **link = &matrix->RowHeads[row];
        while (*link) {
            if ((*link)->Row == 0)
                *link = (*link)->RowNext;
            else
                link = &(*link)->RowNext;
        }
    }
}

void spDeleteRowAndCol(SparseMatrix *matrix, int row, int col)
{
    spcLeaveSlots(matrix);
    int last = matrix->Size;
    if (row < 1 || col < 1 || row > matrix->AllocExtSize || col > matrix->AllocExtSize ||
        matrix->ExtToIntRow[row] < 1 || matrix->ExtToIntCol[col] < 1) {
        matrix->ErrorCode = spPANIC;
        return;
    }
    if (!matrix->RowsAreLinked)
        spcLinkRows(matrix);
    spStripFills(matrix);
    int r = matrix->ExtToIntRow[row], c = matrix->ExtToIntCol[col];
    if (r != last)
        spcRowExchange(matrix, r, last);
    if (c != last)
        spcColExchange(matrix, c, last);
    if (r == c) {
        std::swap(matrix->DiagElems[r], matrix->DiagElems[last]);
    } else {
        matrix->DiagElems[r] = spcFindElementInCol(matrix, &matrix->ColHeads[r], r, r, 0);
        matrix->DiagElems[c] = spcFindElementInCol(matrix, &matrix->ColHeads[c], c, c, 0);
    }
    // Row and column `last` are the last entries of every list they appear in.
    for (SparseElement *e = matrix->RowHeads[last]; e;) {
        SparseElement *next = e->RowNext;
        SparseElement **link = &matrix->ColHeads[e->Col];
        while (*link != e)
            link = &(*link)->ColNext;
        *link = nullptr;
        if (e->Col != last)
            ReturnElement(matrix, e);
        e = next;
    }
    for (SparseElement *e = matrix->ColHeads[last]; e;) {
        SparseElement *next = e->ColNext;
        SparseElement **link = &matrix->RowHeads[e->Row];
        while (*link != e)
            link = &(*link)->RowNext;
        *link = nullptr;
        ReturnElement(matrix, e);
        e = next;
    }
    matrix->Size = last - 1;
    matrix->DiagElems[last] = matrix->RowHeads[last] = matrix->ColHeads[last] = nullptr;
    matrix->ColHint[last] = nullptr;
    matrix->UsedSize--;
    matrix->ExtToIntRow[row] = -1;
    matrix->ExtToIntCol[col] = -1;
    matrix->NeedsReorder = 1;
}

int spDropUnreachedRows(SparseMatrix *matrix)
{
    if (!matrix || matrix->UsedSize >= matrix->Size)
        return 0;
    // Internal numbers are handed out in order of first request, so the rows
    // past UsedSize were never reached; they hold no element.
    for (int i = matrix->UsedSize + 1; i <= matrix->Size; ++i)
        if (matrix->RowHeads[i] || matrix->ColHeads[i])
            return 0;
    const int dropped = matrix->Size - matrix->UsedSize;
    spcLeaveSlots(matrix);
    matrix->Size = matrix->UsedSize;
    matrix->NeedsReorder = 1;
    return dropped;
}

void spConjugate(SparseMatrix *matrix)
{
    spcLeaveSlots(matrix);
    for (int col = matrix->Size; col >= 1; col--)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            e->Imag = -e->Imag;
}

static int factored_as(SparseMatrix *matrix, int complex)
{
    return matrix && matrix->MatrixId == SPARSE_MATRIX_ID && matrix->ErrorCode >= 0 &&
           matrix->ErrorCode <= 3 && matrix->IsFactored && !matrix->NeedsReorder &&
           (matrix->IsComplex != 0) == (complex != 0);
}

int spMatrixIsRealAndFactored(SparseMatrix *matrix) { return factored_as(matrix, 0); }
int spMatrixIsComplexAndFactored(SparseMatrix *matrix) { return factored_as(matrix, 1); }

void spErrorMessage(SparseMatrix *matrix, const char *originator)
{
    int code = matrix ? matrix->ErrorCode : spNO_MEMORY;
    if (code == spOKAY)
        return;
    FILE *stream = status_stderr();
    if (!originator)
        originator = "sparse";
    if (originator[0])
        std::fprintf(stream, "%s: ", originator);
    std::fprintf(stream, code < 4 ? "warning, " : "error, ");
    switch (code) {
    case spSMALL_PIVOT:
        std::fprintf(stream, "unable to find a pivot that larger than absolute threshold.\n");
        break;
    case spSINGULAR: {
        int row, col;
        spWhereSingular(matrix, &row, &col);
        std::fprintf(stream, "singular matrix detected at row %d and column %d.\n", row, col);
        break;
    }
    case spNO_MEMORY:
        std::fprintf(stream, "insufficient memory available.\n");
        break;
    case spPANIC:
        std::fprintf(stream, "Sparse called improperly.\n");
        break;
    default:
        std::fprintf(stream, "unknown error code %d.\n", code);
        break;
    }
}
