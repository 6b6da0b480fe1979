// Sparse matrix package: the circuit matrix that devices stamp into and the
// solvers factor. Status codes: 0 ok, 2 small pivot, 7 singular, 9 no memory,
// 10 called improperly.
//
// External numbers (nodes and branch equations) run from 1 up, 0 is ground.
// Vectors handed to solves and products are indexed by external number; entry
// 0 is neither read nor written; a complex vector holds (real, imaginary) pairs.
#pragma once
#include <cstddef>

struct SparseMatrix;
struct SparseElement;
struct KrylovInfo;
struct KrylovElement;
struct FlexBlock;
struct FlexMap;
struct ConversionMatrix;
struct ArrayMemoryManager;
struct ScalarBlock;
struct CompiledFactors;
struct OrderingWork;
struct ZeroProductIndex;
struct ProductTree;
struct SpectralVector;

enum {
    spOKAY = 0,
    spSMALL_PIVOT = 2,
    spSINGULAR = 7,
    spNO_MEMORY = 9,
    spPANIC = 10,
};

// One nonzero position; also used for fill-ins and for the trash can. The
// record holds only what the factorisation, the block matrices and the index
// frame use (56 bytes), the int fields paired so that no padding is wasted:
// a large ordering creates hundreds of thousands of fill-ins. The row and
// column lists are singly linked; an ordering of a plain matrix, which
// unlinks elements from the middle of lists, keeps each element's
// predecessors in the storage of ConversionMatrix and of Bandwidth with
// FrameNumber, which such a matrix leaves unused, and gives those fields
// their unused values back at its end (sparse_internal.h).
struct SparseElement {
    double Real;
    double Imag;
    struct ConversionMatrix *ConversionMatrix;
    int Bandwidth;
    int FrameNumber;
    int Row;
    int Col;
    SparseElement *RowNext;
    SparseElement *ColNext;
};
static_assert(sizeof(SparseElement) == 56 || sizeof(void *) != 8, "element record grew");

// Where the stamps of one matrix land while its loads go straight into the
// compiled values (by compiled position: real values, or complex pairs when
// Complex) instead of the elements. Epoch rises whenever a position a
// template resolved can have moved (the compiled arrays made again, a
// position newly written directly, the kind of value changed), so a template
// resolved under an older epoch looks its positions up again before it
// stamps. The slot mode ending and starting again moves nothing: the
// templates keep their slots across clears, factorisations and Newton solves.
struct StampSlots {
    SparseMatrix *Matrix;
    double *Values;
    unsigned Epoch;
    int Active;
    int Complex;
};

// The four element pointers a device keeps from set-up to clean-up: a value is
// added to Plus1 and Plus2 and subtracted from Minus1 and Minus2. The
// template lookups also give it the matrix's stamp slots; Slot holds where
// each element's value lives in the compiled value array as of Epoch (the
// index of its real part), or -1 where the value goes to the element itself
// (an element also written through a pointer of its own); ground's trash
// can and a missing element have a scratch slot past the positions, which
// nothing reads. Mixed: some slot is -1. A template filled by hand has no
// slots and always writes the elements.
struct ElementTemplate {
    SparseElement *Plus1;
    SparseElement *Plus2;
    SparseElement *Minus1;
    SparseElement *Minus2;
    StampSlots *Slots;
    mutable unsigned Epoch;
    mutable int Slot[4];
    mutable int Mixed;
};

// Looks the template's positions up under the present epoch (out of line:
// once per template after each change of where values live).
void spcResolveTemplate(const ElementTemplate &stamp);
// Ends the slot mode of a matrix, moving a load that sits in the slots into
// the elements. spcLeaveSlots, for readers and writers of the element lists,
// also makes freed fill-ins again (spcAttachFillins); spcEndSlots leaves
// them freed.
void spcLeaveSlots(SparseMatrix *matrix);
void spcEndSlots(SparseMatrix *matrix);

// Adds a value at one of a template's positions: `values[slot]` (with the
// imaginary part after it), or the element when slot is -1.
inline void spcStampAt(double *values, int slot, SparseElement *element, double re)
{
    if (slot >= 0)
        values[slot] += re;
    else if (element)
        element->Real += re;
}
inline void spcStampAt(double *values, int slot, SparseElement *element, double re, double im)
{
    if (slot >= 0) {
        values[slot] += re;
        values[slot + 1] += im;
    } else if (element) {
        element->Real += re;
        element->Imag += im;
    }
}

// Adds a value at a slot (with the imaginary part after it).
inline void spcStampSlot(double *values, int slot, double re) { values[slot] += re; }
inline void spcStampSlot(double *values, int slot, double re, double im)
{
    values[slot] += re;
    values[slot + 1] += im;
}

// The stamp convention through a template: +value into Plus1 and Plus2,
// -value into Minus1 and Minus2 (null elements are skipped); a real value
// goes to the real parts only. The values land in the compiled value array
// while the matrix takes its load there, else in the elements. A complex
// value for a real matrix keeps its imaginary part in the elements, as the
// plain path does, so the load leaves the slots first. Out of line: the
// paths that resolve, end the slot mode or write elements.
template <typename... Value> [[gnu::noinline]] void spcLoadTemplateApart(const ElementTemplate &t, Value... value)
{
    StampSlots *slots = t.Slots;
    if (slots && slots->Active) {
        if constexpr (sizeof...(Value) == 2)
            if (!slots->Complex)
                spcEndSlots(slots->Matrix);
        if (t.Epoch != slots->Epoch)
            spcResolveTemplate(t);
        // Null when the slot mode ended above or while resolving.
        if (double *v = slots->Values) {
            if (!t.Mixed) {
                spcStampSlot(v, t.Slot[0], value...);
                spcStampSlot(v, t.Slot[1], value...);
                spcStampSlot(v, t.Slot[2], -value...);
                spcStampSlot(v, t.Slot[3], -value...);
            } else {
                spcStampAt(v, t.Slot[0], t.Plus1, value...);
                spcStampAt(v, t.Slot[1], t.Plus2, value...);
                spcStampAt(v, t.Slot[2], t.Minus1, -value...);
                spcStampAt(v, t.Slot[3], t.Minus2, -value...);
            }
            return;
        }
    }
    spcStampAt(nullptr, -1, t.Plus1, value...);
    spcStampAt(nullptr, -1, t.Plus2, value...);
    spcStampAt(nullptr, -1, t.Minus1, -value...);
    spcStampAt(nullptr, -1, t.Minus2, -value...);
}

// The same, the frequent case in line: a real value into slots resolved
// under the present epoch, none written to its element (every load of a
// device's Newton iteration after the first), the four adds in the order
// above; everything else as spcLoadTemplateApart does it.
template <typename... Value> [[gnu::always_inline]] inline void spLoadTemplate(const ElementTemplate &t, Value... value)
{
    if constexpr (sizeof...(Value) == 1) {
        const StampSlots *slots = t.Slots;
        if (slots && slots->Active && t.Epoch == slots->Epoch && !t.Mixed)
            if (double *v = slots->Values) {
                spcStampSlot(v, t.Slot[0], value...);
                spcStampSlot(v, t.Slot[1], value...);
                spcStampSlot(v, t.Slot[2], -value...);
                spcStampSlot(v, t.Slot[3], -value...);
                return;
            }
    }
    spcLoadTemplateApart(t, value...);
}

struct AllocationRecord {
    void *Allocated;
    AllocationRecord *Next;
};

struct FillinBlock {
    SparseElement *Elements;
    int Count;
    FillinBlock *Next;
};

struct SparseMatrix {
    double AbsPivotThreshold;
    int AllocSize;
    int AllocExtSize;
    int IsComplex;
    int UsedSize;
    SparseElement **DiagElems;
    int *CmplxDirect;
    int *RealDirect;
    int ElementCount;
    int ErrorCode;
    int ExtSize;
    int *ExtToIntCol;
    int *ExtToIntRow;
    int IsFactored;
    int FillinCount;
    SparseElement **ColHeads;
    SparseElement **ColHint;
    // Where lookups below a column's hint last landed, for the long columns
    // (until the rows are linked; null when there are none).
    struct LookupFingers *Fingers;
    SparseElement **RowHeads;
    unsigned int MatrixId;
    double *IntermediateVector;
    int VectorsReady;
    int *IntToExtCol;
    int *IntToExtRow;
    int *MarkoRowCount;
    int *MarkoColCount;
    int *MarkoProduct;
    int NeedsReorder;
    int InterchangesOdd;
    int IsPartitioned;
    int WasComplex;
    double RelPivotThreshold;
    int IsReordered;
    int RowsAreLinked;
    int SingularAtCol;
    int SingularAtRow;
    int SingletonCount;
    int Size;
    SparseElement TrashCanElement;
    int IsBlockMatrix;
    int BlockFactored;
    int BlockNeedsOrdering;
    ArrayMemoryManager *ArrayManager;
    int IsFlexMatrix;
    FlexMap *FlexMapRef;
    AllocationRecord *AllocListTop;
    int AllocRecordsLeft;
    SparseElement *FreeElements;
    // The element run being handed out: the next unused element and how many
    // are left (elements on the free list are returned ones).
    SparseElement *NextFreeElement;
    int ElementsLeft;
    SparseElement *NextFreeFillin;
    int FillinsLeft;
    FillinBlock *FirstFillinBlock;
    FillinBlock *CurFillinBlock;
    ScalarBlock **ScalarBlockRowList;
    ScalarBlock **ScalarBlockColList;
    double **BorderMatrix;
    int BorderMatrixSize;
    int ScalarBlockCount;
    int BorderFactored;
    int FrameValid;
    int FrameElementCount;
    int FrameCapacity;
    int *FrameRow;
    int *FrameCol;
    int *FrameRowNext;
    int *FrameColNext;
    int *FrameDiag;

    // Re-factorisation on contiguous arrays. After an ordering the structure is
    // compiled into index arrays in pivot order; spFactor then runs on them with
    // the operations of the element-list factorisation in the same order, so
    // the numbers are identical. UseCompiledFactor = 0 keeps the element lists
    // (the reference path). FactorsInElements tells where the current factors
    // are: the elements (ordering, reference path) or the compiled arrays.
    int UseCompiledFactor;
    int FactorsInElements;
    CompiledFactors *Compiled;
    // The fill-in records are freed once the compiled arrays hold the
    // structure, when the matrix has at least FreeFillinsFrom fill-ins (0:
    // never) and nothing outside the package may hold one. While
    // FillinsDetached, the lists hold only the circuit's own elements (a
    // diagonal that is a fill-in is null in DiagElems), every fill-in holds 0,
    // and the compiled paths run as before; any reader of the whole lists
    // makes the fill-ins again from the compiled structure first, in the same
    // lists and order (spcAttachFillins).
    int FreeFillinsFrom;
    int FillinsDetached;
    // Every fill-in holds 0 (a clear came after the last factorisation on the
    // elements), and no fill-in has been handed to a caller who might load it:
    // the compiled refactorisation then need not read the fill-ins.
    int FillinsAreZero;
    int FillinsHandedOut;
    // The last compiled refactorisation zeroed the elements while it gathered
    // their values (1: the real parts, 2: both parts), so a clear that follows
    // has nothing left to zero. Reset by every clear and by every path that
    // writes factors or values into the elements.
    int ElementsZeroedAtGather;
    // Set while the caller loads only right after spClear and writes no
    // element value between a factorisation and the next spClear; only then
    // may spClear rely on ElementsZeroedAtGather. The solve-and-clear always
    // may: it follows the factorisation directly.
    int LoadsFollowClears;

    // During an ordering: per column the last element above the current step
    // and per row the last element left of it (null: none). Those parts of the
    // lists no longer change, so exchanges start their walks there instead of
    // at the heads. Null outside an ordering.
    SparseElement **LastAboveStep;
    SparseElement **LastLeftOfStep;
    // Rows and columns already eliminated are not read again by the ordering,
    // so their lists are re-sorted once at its end instead of element by
    // element at every exchange. 1 keeps every list sorted throughout (the
    // reference behaviour; the pivots and factors are the same).
    //
    // While sorting is deferred, the lists of the rows and columns not yet
    // eliminated are sorted only in their leading part (the elements of
    // eliminated columns or rows, up to LastLeftOfStep / LastAboveStep); the
    // rest is in no particular order. An exchange then only renumbers, and
    // every reader that depends on the order sorts or searches by number.
    int SortEliminatedAtEachExchange;
    // Work arrays of a deferred ordering, null outside one.
    OrderingWork *Work;
    // The positions whose Markowitz product is zero, kept up to date during
    // an ordering so the singleton search reaches them without scanning every
    // product; null outside one. 1 in ScanForSingletons scans the products
    // instead (the reference behaviour; the pivots are the same).
    ZeroProductIndex *ZeroProducts;
    int ScanForSingletons;
    // Levels of run minima above the Markowitz products, kept up to date
    // during an ordering so the quick diagonal search finds the least product
    // without scanning every one; null outside one. 1 in ScanDiagonalProducts scans
    // the products instead (the reference behaviour; the pivots are the same).
    ProductTree *ProductMinima;
    int ScanDiagonalProducts;

    // Stamps into the compiled values. While LoadsFollowClears is promised
    // and the compiled arrays exist, a clear zeroes the compiled value
    // array (real values or complex pairs) in one pass and the templates add straight into it
    // (Slots.Active); the factorisation then reads it without gathering
    // from the elements. LoadInSlots: a load sits in the slots and no
    // factorisation has taken it yet; any reader of element values first
    // moves it into the elements and ends the slot mode.
    StampSlots Slots;
    int LoadInSlots;
    // Factorisations that took their load from the slots, and templates that
    // looked their positions up (for tests and figures).
    long SlotLoadsTaken;
    long TemplatesResolved;
    // Compiled refactorisations that found the load bit for bit the one of
    // the factors already made, and kept them (for tests and figures).
    long RefactorsKept;
    // Complex solves that found their forward substitution made already,
    // beside the factorisation, from the right-hand side they bring (for
    // tests and figures).
    long SolvesTakenAhead;
    // Elements handed out by spGetElement: the caller writes them through
    // its own pointer, so their positions keep their values in the elements
    // (every template resolves them to the element) and only they are
    // gathered. Duplicates are possible before the first compilation.
    SparseElement **DirectElements;
    int DirectCount;
    int DirectCapacity;
};

// Frame, sizes, element access (the matrix frame and element store).
SparseMatrix *spCreate(int size, int complex, int *status);
void spDestroy(SparseMatrix *matrix);
int spError(SparseMatrix *matrix);
void spWhereSingular(SparseMatrix *matrix, int *row, int *col);
int spGetSize(SparseMatrix *matrix, int external);
void spSetReal(SparseMatrix *matrix);
void spSetComplex(SparseMatrix *matrix);
int spFillinCount(SparseMatrix *matrix);
int spElementCount(SparseMatrix *matrix);
// Gives the pages of the reserved element and fill-in runs that no element
// has been taken from yet back to the system; the bytes given back. A matrix
// whose structure is settled keeps only what its elements use resident.
size_t spReleaseUntakenElements(SparseMatrix *matrix);
void spClear(SparseMatrix *matrix);
// Declares (1) or withdraws (0) the promise of LoadsFollowClears.
void spSetLoadsFollowClears(SparseMatrix *matrix, int on);
// Declares the promise for a scope (a Newton loop, a sweep) and gives back
// the one before it when the scope ends, so such scopes may nest.
struct SpLoadsFollowClears {
    SparseMatrix *matrix;
    int before;
    explicit SpLoadsFollowClears(SparseMatrix *m) : matrix(m), before(m ? m->LoadsFollowClears : 0)
    {
        spSetLoadsFollowClears(matrix, 1);
    }
    ~SpLoadsFollowClears() { spSetLoadsFollowClears(matrix, before); }
    SpLoadsFollowClears(const SpLoadsFollowClears &) = delete;
    SpLoadsFollowClears &operator=(const SpLoadsFollowClears &) = delete;
};
SparseElement *spGetElement(SparseMatrix *matrix, int row, int col);
// A template of one element: Plus1 is the element of (row, col), the other
// three are null; 0 or 9 like the other template lookups.
int spGetSingle(SparseMatrix *matrix, int row, int col, ElementTemplate *stamp);
int spGetAdmittance(SparseMatrix *matrix, int node_a, int node_b, ElementTemplate *stamp);
int spGetQuartet(SparseMatrix *matrix, int row1, int row2, int col1, int col2,
                 ElementTemplate *stamp);
int spGetOnes(SparseMatrix *matrix, int pos, int neg, int eqn, ElementTemplate *stamp);

// Ordering and factorisation. The right-hand side (external order, may be
// null) only weighs the Markowitz row counts.
int spOrderAndFactor(SparseMatrix *matrix, double *rhs, double rel_threshold,
                     double abs_threshold, int diag_pivoting);
int spFactor(SparseMatrix *matrix, double *rhs = nullptr);
// spFactor (with order_rhs, below, for an ordering) for a caller whose next
// solve with these factors brings `rhs` (external order), holding then the
// values it holds now: a refactorisation on the compiled positions (real or
// complex) takes that solve's forward substitution along, its own operations
// in its order, and the first solve that brings this very array goes
// straight to the back substitution. The solution is the same to the bit; a caller that
// changes the array in between must call spFactor instead. `order_rhs` is
// the right-hand side spFactor takes: where the matrix must be ordered
// afresh, the one whose entries the ordering counts (none: nullptr).
int spFactorForSolve(SparseMatrix *matrix, const double *rhs, double *order_rhs = nullptr);
// Two loads factored in one pass, for a caller that has the next one at hand
// (an AC sweep's next frequency): their pivot chains, independent, fill each
// other's waits. spSetLoadAside takes the load now in the matrix (as a
// factorisation takes it) and holds it apart; false, the load untouched,
// where only a refactorisation on the compiled complex positions could take
// it and none will. The caller then loads the matrix again and calls
// spFactorPairForSolve, which is spFactorForSolve for that load and also
// factors the one held apart, with the forward substitution of `aside_rhs`
// (external order) beside it. Later, with nothing factored in between,
// spTakeAsideFactors makes those the matrix's factors, for a first solve
// that brings `rhs` holding the values aside_rhs held then (the forward
// substitution is taken as spFactorForSolve's is); false when they are not
// there (a failed pivot, no memory, or another factorisation since), and the
// caller then loads and factors as usual. Each load's factors are the
// numbers its own factorisation gives.
bool spSetLoadAside(SparseMatrix *matrix);
int spFactorPairForSolve(SparseMatrix *matrix, const double *rhs, const double *aside_rhs);
bool spTakeAsideFactors(SparseMatrix *matrix, const double *rhs);
void spPartition(SparseMatrix *matrix, int mode);

// Solves with the factors: rhs first, solution second; they may be one array.
void spSolve(SparseMatrix *matrix, double *rhs, double *solution);
// spSolve, which answers 1 when it is known that every entry 1 .. size of the
// solution it wrote is finite (the complex solve on compiled positions tells
// it beside its substitution), 0 when one is not or when it is not known.
int spSolveFinite(SparseMatrix *matrix, double *rhs, double *solution);
int spSolveAndClearMatrix(SparseMatrix *matrix, double *rhs, double *solution);
void spSolveTransposed(SparseMatrix *matrix, double *rhs, double *solution);

// Utilities.
void spMNA_Preorder(SparseMatrix *matrix);
void spMultiply(SparseMatrix *matrix, double *result, double *input);
void spMultTransposed(SparseMatrix *matrix, double *result, double *input);
void spStripFills(SparseMatrix *matrix);
void spDeleteRowAndCol(SparseMatrix *matrix, int row, int col);
// Drops the trailing internal rows and columns that no element request has
// reached (unknowns of a circuit that nothing stamps), so that they do not
// make the matrix singular; an unknown requested later still gets its row.
// Returns how many went.
int spDropUnreachedRows(SparseMatrix *matrix);
void spConjugate(SparseMatrix *matrix);
int spMatrixIsRealAndFactored(SparseMatrix *matrix);
int spMatrixIsComplexAndFactored(SparseMatrix *matrix);
void spErrorMessage(SparseMatrix *matrix, const char *originator);

// Debugging views. spPrint writes the pattern ("x" an element, a backslash one with a
// reduced conversion matrix, "." none) or the values, in external order unless
// `reordered`, to the status output; with `header` a summary frames it. The
// file dumps use the names of the block dumps below ("stdout", "stderr" or a
// plain file name): entries of the matrix, a vector in external order
// (appended) and statistics (appended); 1 on success, 0 on failure.
void spPrint(SparseMatrix *matrix, int reordered, int data, int header);
int spFileMatrix(SparseMatrix *matrix, const char *file, const char *label, int reordered, int data, int header);
int spFileVector(SparseMatrix *matrix, const char *file, double *vector);
int spFileStats(SparseMatrix *matrix, const char *file, const char *label);
// MATLAB scripts: the matrix as A(row, col) entries with the names of the
// unknowns (file "<base><count>.m", the count running over the process; 1 or
// 0), and a block matrix as real 2F x 2F blocks or as complex blocks over
// the two-sided harmonics with an optional right-hand side (0, or 4 when
// the matrix is not a block matrix or the file fails).
int spMatLabMatrix(SparseMatrix *matrix, const char *base, const char *label, int reordered);
int spbBlockMatrixToMatlab(SparseMatrix *matrix, const char *file);
int spbBlockMatrixToComplexMatlab(SparseMatrix *matrix, SpectralVector **rhs, const char *file);
void reinit_sp_matlab();

// Norm and reciprocal condition estimate of a factored matrix.
double spNorm(SparseMatrix *matrix);
double spCondition(SparseMatrix *matrix, double norm, int *error);

// Index frame: the ordered structure as integer arrays, for factoring and
// solving many complex value vectors of one pattern (one complex value per
// element number).
int spiCreateIntFrame(SparseMatrix *matrix);
int spiGetFrameMatVecLen(SparseMatrix *matrix);
int spiFactorComplexMatrix(SparseMatrix *matrix, double *values);
void spiSolveComplexMatrix(SparseMatrix *matrix, double *values, double *rhs, double *solution);
void spiSolveComplexTransposedMatrix(SparseMatrix *matrix, double *values, double *rhs,
                                     double *solution);
// Harmonic k of a flat harmonic vector solved with the factors in `values`:
// per unknown i = 1..Size, at offset (i-1)(2 freqs - 1), the DC real part,
// then the real and imaginary parts of harmonics 1..freqs-1 (DC enters with
// a zero imaginary part, whose result is dropped). The numbers of
// spiSolveComplexMatrix on the complex vector of that harmonic. The whole
// harmonic is read before any of it is written, so `out` may be `in`; only
// harmonic k of `out` changes. For a matrix whose size is its external one.
void spiSolveComplexFlatHarmonic(SparseMatrix *matrix, double *values, const double *in, double *out, int k,
                                 int freqs);
void spiDestroyIntFrame(SparseMatrix *matrix);
// A matrix of the same size without a single element that takes over the
// frame of `matrix` (created before) with what its factor and solve read: the
// row and column translation and the work vector. Such a holder factors and
// solves value vectors exactly as `matrix` did, in a fraction of its memory,
// and is destroyed as any matrix; `matrix` keeps everything but its frame
// (a new spiCreateIntFrame makes it again). Null when memory ran out
// (`matrix` is left as it was).
SparseMatrix *spiFrameOnly(SparseMatrix *matrix);

// Harmonic-balance block matrices. Every element carries a conversion matrix
// from the pool (couplings of all current harmonics of its row to all voltage
// harmonics of its column) and a bandwidth: 0 nothing loaded, 1 same-frequency
// blocks only, m couplings up to m - 1 harmonics apart. Right-hand sides and
// solutions are arrays of spectral vectors by external number; a missing
// right-hand-side vector is a zero spectrum.
int spbCreate(SparseMatrix *matrix, ArrayMemoryManager *pool);
int spbcGetBlock(SparseMatrix *matrix, SparseElement *element, int full, int clear);
void spbClear(SparseMatrix *matrix);
int spbOrderAndFactor(SparseMatrix *matrix, SpectralVector **rhs, double rel_threshold,
                      double abs_threshold);
void spbFindSmallestPivot(SparseMatrix *matrix, int *row, int *frequency, int *real_flag);
// Largest block-row sum of |a00| + |a01| + |a10| + |a11| within the bandwidths.
double spbNorm(SparseMatrix *matrix);
void spbSolve(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution);
void spbSolveTransposed(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution);
// Text dumps of a block matrix (one line per real entry, rows and columns
// counting the real and imaginary parts of every harmonic) and of a vector of
// spectra (appended). "stdout" and "stderr" name the standard streams; any
// other name must be a plain file name in the working directory. 1 on
// success, 0 when the name is refused or a write fails.
int spbFileMatrix(SparseMatrix *matrix, const char *file, const char *label, int reordered, int data, int header);
int spbFileVector(SparseMatrix *matrix, const char *file, SpectralVector **vectors);

// Dense block primitives on tables of count rows of count blocks.
void spbClearBlock(ConversionMatrix *table, int count);
int spbFactorBlock(ConversionMatrix *table, int count);
void spbBacksolveBlock(ConversionMatrix *factored, double *rhs, double *solution, int count);
void spbQuadBacksolveBlock(ConversionMatrix *factored, double *rhs, double *solution, int count);
void spbBlockInverseFromLU(ConversionMatrix *inverse, ConversionMatrix *factored, int count);
void spbMultBlockByVec(ConversionMatrix *table, double *x, double *y, int count);
void spbMultBlockByBlock(ConversionMatrix *c, ConversionMatrix *a, ConversionMatrix *b, int count);
