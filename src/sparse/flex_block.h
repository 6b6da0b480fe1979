// Flex-block matrices: a complex sparse matrix whose every element carries
// its frequency-conversion block as a band of diagonals ("stripes") along a
// grid of frequency positions, the preconditioner matrix of matrix-free
// harmonic balance. Only couplings between frequencies that exist are
// stored, so a stripe of a multi-tone grid with gaps is shorter than the
// slot count (jagged stripes).
//
// Slots: with n large-signal frequencies the two-sided list has S = 2n - 1
// slots, centre C = n - 1 is DC, slot C + i frequency +i, slot C - i
// frequency -i. Grid: positions 0..G-1, G = 2 max(bin) + 1, centre M for bin
// 0; slot C +- i sits at M +- bin(i). Stripe k of a block with stride t holds
// the couplings from row slot s (output frequency) to the column slot at
// grid(s) + k t (input frequency). Slot order is grid order.
//
// A complex value is (real, imaginary); magnitude means |Re| + |Im|.
#pragma once
#include <cstddef>
#include <vector>

#include "sparse/sparse.h"

struct FlexValue {
    double re, im;
};

inline FlexValue flex_mul(FlexValue a, FlexValue b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// a -= x y
inline void flex_sub_mul(FlexValue &a, FlexValue x, FlexValue y)
{
    a.re -= x.re * y.re - x.im * y.im;
    a.im -= x.re * y.im + x.im * y.re;
}
inline void flex_add_mul(FlexValue &a, FlexValue x, FlexValue y)
{
    a.re += x.re * y.re - x.im * y.im;
    a.im += x.re * y.im + x.im * y.re;
}
inline double flex_mag(FlexValue a) { return (a.re < 0 ? -a.re : a.re) + (a.im < 0 ? -a.im : a.im); }
inline bool flex_is_zero(FlexValue a) { return a.re == 0.0 && a.im == 0.0; }
// Reciprocal scaled by the larger component (Smith), so it neither overflows
// nor underflows for any representable value.
inline FlexValue flex_recip(FlexValue a)
{
    double p = a.re, q = a.im;
    if ((p >= q && p > -q) || (p < q && p <= -q)) {
        double r = q / p, re = 1.0 / (p + r * q);
        return {re, -r * re};
    }
    double r = p / q, im = -1.0 / (q + r * p);
    return {-r * im, im};
}

struct FlexBlock {
    int AllocStripes;       // A: stripes allocated on each side of the diagonal
    int NumStripes;         // n <= A in use; stripes beyond n hold zeros
    int Stride;             // grid offset between neighbouring stripes
    FlexValue **Stripes;    // centre of StripeTable: Stripes[k], -A <= k <= A
    FlexValue **StripeTable; // 2A + 1 stripes, each StripeLen[t |k|] values
};

// Dense band form of one block: per slot 2W + 1 values, W = (G - 1) / t.
// Row form: row s, entry W + k is B(s, slot at grid(s) + k t); column form:
// column s, entry W + k is B(slot at grid(s) + k t, s). Unoccupied or
// outside positions hold zero.
struct FlexRep {
    FlexValue **Rows;
    int *First;
    int *Last;
    int Bandwidth;
    int Stride;
    int Kind; // 0 none yet, 1 row form, 2 column form, 3 inverse factors
    FlexBlock *Source;
};

struct FlexMap {
    int NumSlots;
    int GridSize;
    std::vector<int> GridToSlot; // -1000 at unoccupied positions
    std::vector<int> SlotToGrid;
    std::vector<int> StripeLen; // per offset d >= 0; -1000 until its row maps exist
    // Row maps of offsets -(G-1)..G-1 (index d + G - 1): for each slot the
    // entry index inside a stripe at offset d, -1000 where the pair does not
    // exist; empty until made.
    std::vector<std::vector<int>> RowMapTable;
    std::vector<FlexRep *> RepTable;
    FlexBlock *InvBlock;
    FlexBlock *WorkBlock;
    // The element record has no room for a block pointer: a flex matrix keeps
    // its blocks here, indexed by the element's frame number (the index frame
    // is never built on a flex matrix).
    std::vector<FlexBlock *> Blocks;
    // Solve work: per internal row the vector in use and whether it is nonzero.
    std::vector<FlexValue *> SolveVectors;
    std::vector<char> SolveNonzero;

    const int *RowMap(int d) const { return RowMapTable[(std::size_t)(d + GridSize - 1)].data(); }
    bool HasRowMap(int d) const { return !RowMapTable[(std::size_t)(d + GridSize - 1)].empty(); }
    int Slot(int position) const
    {
        return position < 0 || position >= GridSize ? -1 : GridToSlot[(std::size_t)position];
    }
};

constexpr int kFlexUnset = -1000;

// ---- Matrix, map and blocks ----------------------------------------------------------

int spfbCreate(SparseMatrix *matrix, int slots, int gridSize, const int *bins);
// Releases every block, representation and the map of a flex matrix, then
// the matrix itself.
void spfbDestroy(SparseMatrix *matrix);
FlexMap *spfbMapOf(SparseMatrix *matrix);
FlexBlock *spfbBlockOf(SparseMatrix *matrix, const SparseElement *element);
// Attaches a block to an element (replacing none); 9 when memory runs out.
int spfbAttachBlock(SparseMatrix *matrix, SparseElement *element, FlexBlock *block);
int spfbGenerateMapPosFromStripeAndRow(int d, FlexMap *map);
// A block of n stripes of stride t (n t within the grid: else null, and an
// expansion beyond it returns 10).
FlexBlock *spfbGetNewFlexBlock(int n, int t, FlexMap *map);
int spfbExpandFlexBlock(FlexBlock *block, int n, FlexMap *map);
void spfbFreeFlexBlock(FlexBlock *block);
void spfbClearFlexBlock(FlexBlock *block, FlexMap *map);
int spfbClear(SparseMatrix *matrix);
int spfbOverwriteFlexBlock(FlexBlock *dst, FlexBlock *src, int n, FlexMap *map);
int spfbCalcFlexBlockBw(FlexBlock *block, FlexMap *map, double rel, double abs, const FlexValue *extra);
int spfbLoadStripeVal(FlexValue value, int k, int t, const double *preWeight, const double *postWeight,
                      SparseElement *element, SparseMatrix *matrix);
int spfbLoadDiagonal(const double *values, int t, SparseElement *element, SparseMatrix *matrix);
void spfbPrintMatrixStats(SparseMatrix *matrix);
// Consistency check of the row maps: 0 when every made map numbers its
// valid entries 0, 1, ... in slot order up to StripeLen, else 10.
int spfbVerifyStripeIntegrity(FlexMap *map);

// The value of a block at row slot s and column position p (zero outside
// its stripes in use), and the stored entry (null outside them).
FlexValue spfbValueAt(const FlexMap *map, const FlexBlock *block, int s, int p);
FlexValue *spfbEntryAt(const FlexMap *map, FlexBlock *block, int s, int p);

// ---- Dense band representations -----------------------------------------------------

FlexRep *AllocNewFlexRep(FlexMap *map, int t);
void FreeFlexRep(FlexRep *rep, FlexMap *map);
void ClearRep(FlexRep *rep, int t, FlexMap *map);
void CopyFlexBlockIntoRowRep(FlexRep *rep, FlexBlock *block, FlexMap *map);
void CopyFlexBlockIntoColRep(FlexRep *rep, FlexBlock *block, FlexMap *map);
void MultFlexReps(FlexRep *product, FlexRep *left, FlexRep *right, FlexMap *map);
int CalcFlexRepBw(FlexRep *rep, FlexMap *map, double rel, double abs, const FlexValue *extra);
void SubtractFlexRepFromFlexBlock(FlexBlock *block, FlexRep *rep, int m, FlexMap *map);

// ---- Test aids (gap-free layout, stride t; dense matrix: size rows of size
// 2x2 real blocks re, -im, im, re) ------------------------------------------------------

void FillOutRandomBlocks(FlexBlock *block, double *dense, int size);
// Prints every mismatch; returns their count.
int CompareBlocks(FlexBlock *block, const double *dense, int size);

// ---- Factorisation and solve ----------------------------------------------------------

int spfbOrderAndFactor(SparseMatrix *matrix, const int *rhs, double relThreshold, double absThreshold, double bwRel,
                       double bwAbs, int useOld);
// The gap-free path: valid only when every grid position carries a slot
// and the blocks have stride 1; elsewhere the default path runs instead.
int spfbNonJagOrderAndFactor(SparseMatrix *matrix, const int *rhs, double relThreshold, double absThreshold,
                             double bwRel, double bwAbs);
// rhs and solution: per external number 0..Size a vector of S complex values
// in slot order (an rhs entry may be null: zero). The arrays must differ.
int spfbSolve(SparseMatrix *matrix, FlexValue **rhs, FlexValue **solution);
// The same solve with the right-hand side already in the solution vectors,
// so that no second table is needed: the right-hand side of external row r
// is written into spfbPlacedRhs(matrix, solution, r) (null for a row the
// matrix does not hold) before the call; every row counts as non-zero.
FlexValue *spfbPlacedRhs(SparseMatrix *matrix, FlexValue **solution, int row);
int spfbSolvePlaced(SparseMatrix *matrix, FlexValue **solution);

int spfbFactorFlexBlock(FlexBlock *block, FlexValue *pivots, FlexMap *map);
void spfbFormLinvUinvFlexBlock(FlexBlock *inv, FlexBlock *pivotBlock, const FlexValue *pivots, FlexMap *map);
// The inverse factors of a factored block (L on and below stripe 0, the unit
// upper U' above) in a representation of its stride, in row form: row s,
// entry W + k, holds L^-1 at and below the diagonal (1/d(s) on it) and the
// strictly upper part of U'^-1 above. Kind 3. 0, 9 when memory runs out, 10
// when the representation's stride is not the block's.
int FormLUInRowColRep(FlexRep *rep, FlexBlock *block, FlexMap *map);
void spfbMultByLinvFlexBlock(FlexBlock *work, FlexBlock *inv, FlexBlock *b, FlexMap *map);
void spfbMultByUinvFlexBlock(FlexBlock *work, FlexBlock *inv, FlexBlock *b, FlexMap *map);
FlexValue spfbFindMinDiagVal(const FlexValue *diagonal, int all, int slots);

// Gap-free layout (stripe k entry i is (i, i + k) for k > 0, (i + |k|, i)
// otherwise).
int spfbNonJagCroutFactorFlexBlock(FlexBlock *block, FlexValue *pivots, FlexMap *map);
int spfbNonJagFactorFlexBlock(FlexBlock *block, FlexValue *pivots, FlexMap *map);
void MultNonJagFlexBlocks(FlexBlock *product, FlexBlock *a, FlexBlock *b, FlexMap *map);
void SubtractNonJagFlexBlocks(FlexBlock *x, FlexBlock *p, int n, FlexMap *map);

// Resets the process-wide banner flag of the truncating steps.
void reinit_flex_block();
