// The block steps of a flex-block factorisation, shared by its default,
// truncating and gap-free variants; not for callers outside the package.
#pragma once
#include <functional>

#include "sparse/flex_block.h"

struct FlexSteps {
    int (*factor_pivot)(FlexBlock *block, FlexValue *pivots, FlexMap *map);
    void (*form_inverse)(FlexBlock *inv, FlexBlock *pivotBlock, const FlexValue *pivots, FlexMap *map);
    // Pivot row (blocks right of the pivot), pivot column (below) and the
    // reduced-submatrix update; `reorder` while the order is being searched.
    std::function<int(SparseMatrix *, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, bool reorder)> row;
    std::function<int(SparseMatrix *, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, bool reorder)> column;
    std::function<int(SparseMatrix *, SparseElement *pivot, FlexBlock *work, bool reorder)> reduced;
};

FlexSteps spfbDefaultSteps(double bwRel, double bwAbs);
FlexSteps spfbOldSteps();
int spfbFactorDriver(SparseMatrix *matrix, const int *rhs, double relThreshold, double absThreshold,
                     const FlexSteps &steps);

void spfbCountBlockMarkowitz(SparseMatrix *matrix, const int *rhs, int step);
void spfbUpdateBlockMarkowitzNumbers(SparseMatrix *matrix, SparseElement *pivot);
void spfbUpdateEnlargedBlockMarkowitz(SparseMatrix *matrix, SparseElement *element, double growth);
void spfbScalarMatrixInitForBlockFactor(SparseMatrix *matrix);

int spfbFactorBlockRow(SparseMatrix *matrix, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, double bwRel,
                       double bwAbs, bool reorder);
int spfbFactorBlockColumn(SparseMatrix *matrix, SparseElement *pivot, FlexBlock *inv, FlexBlock *work, double bwRel,
                          double bwAbs, bool reorder);
int spfbFactorReducedBlockSubmatrix(SparseMatrix *matrix, SparseElement *pivot, double bwRel, double bwAbs,
                                    bool reorder);
// Finds element (row, col) walking down its column from *cursor, creating it
// as a fill-in when absent and giving it a block of the stripe count that
// `bandwidth` estimates (called with the existing block's stripe 0, or null);
// the growth enters the Markowitz counts while reordering. The block, with
// *cursor at the element and *b the estimate; null when memory ran out.
FlexBlock *spfbTargetBlock(SparseMatrix *matrix, SparseElement **cursor, int row, int col, int t,
                           const std::function<int(const FlexValue *)> &bandwidth, bool reorder, int *b);

// Every pair of a block right of the pivot (column j, A_kj) and a block below
// it (row i, A_ik), columns outer and rows inner in list order; `cursor`
// starts at A_kj's element for each column and walks down it as the targets
// (i, j) are found. Stops at the first nonzero result of `visit`.
template <typename Visit> int spfbForEachUpdatePair(SparseMatrix *matrix, SparseElement *pivot, Visit visit)
{
    for (SparseElement *upper = pivot->RowNext; upper; upper = upper->RowNext) {
        FlexBlock *akj = spfbBlockOf(matrix, upper);
        if (!akj)
            continue;
        SparseElement *cursor = upper;
        int index = 0;
        for (SparseElement *lower = pivot->ColNext; lower; lower = lower->ColNext) {
            FlexBlock *aik = spfbBlockOf(matrix, lower);
            if (!aik)
                continue;
            if (int status = visit(upper, akj, lower, aik, index++, &cursor); status)
                return status;
        }
    }
    return 0;
}
