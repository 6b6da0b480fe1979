// Matrix-free harmonic balance: per-element records of the linearised
// circuit (linear values per harmonic, frequency couplings as 2x2 quads and
// time-varying coefficients with their weights), the Jacobian products built
// from them through the FFT, the per-harmonic preconditioner and the Krylov
// solvers (GMRES, Householder GMRES, TFQMR) that use them.
//
// Flat harmonic vector (large signal): per unknown i = 1..N, at offset
// (i-1)(2F-1), the DC real part then the real and imaginary parts of
// harmonics 1..F-1. Flat sideband vector (small signal): per unknown S
// complex values; position 0 the tone, 2j-1 lower sideband j conjugated, 2j
// upper sideband j.
#pragma once
#include <cstddef>
#include <cstdio>
#include <vector>

#include "sparse/sparse.h"
#include "utils/arrays.h"

struct QuadElement {
    double Re11, Im12, Im21, Re22;
    int InputHarmonic;
    QuadElement *Next;
};

struct SpectralSegment {
    int Count;
    double *Values; // Count complex values
    int *Bins;      // ascending
    SpectralSegment *Next;
};

// A time-varying coefficient of a record. The four counts come first and
// the pointers after them, so the header takes 40 bytes without padding
// (the stored values of most blocks follow it in the same allocation).
struct KrylovBlock {
    int PreWeight;
    int PostWeight;
    int IsFreqDomain;
    int Count; // complex entries stored (segments: their bins)
    double *Data; // packed bins, n time samples or n/2+1 bins; null in segment mode
    SpectralSegment *Segments;
    KrylovBlock *Next;
};

// What the flex-block preconditioner keeps of a record: made when it first
// reaches the record (spkFlexFields), so that the records of the other
// solves carry only a null pointer for it.
struct KrylovFlexFields {
    SparseElement *PcElement;
    double *SpecNorms;
    double NormA, NormB; // -1 until measured
    int PcStripes;
};

struct KrylovElement {
    // The linear values: with LinUniform one complex value, held here, that
    // stands for every harmonic (a resistor's, a source branch's: most
    // elements of a circuit have the same linear value at every frequency,
    // and need no allocation of their own), else NumFreqs complex values
    // behind LinFull. Read through spkLinValues and spkLinStride.
    union {
        double LinValue[2];
        double *LinFull;
    };
    QuadElement **QuadTable;
    KrylovBlock *Blocks;
    KrylovFlexFields *Flex;
    int LinUniform;
    // The record's number in GJN's frame once that is made (-1: not in the
    // frame), which is all the per-harmonic factorisations read.
    int GjnFrame;
};

// A record's entry in the row and column lists, with its external row and
// column numbers. Record and entry are made as one pair (KrylovRecordPair):
// each finds the other by its place in it.
struct SymbElement {
    int Row, Col;
    SymbElement *NextInRow;
    SymbElement *NextInCol;
    SparseElement *Element;
};

struct KrylovRecordPair {
    KrylovElement element;
    SymbElement symb;
};

// Every record made for the circuit matrix, in the order it was made, read
// in place in the slabs that hold the pairs (kSlab each, all full but the
// last): the order costs no table of its own.
class KrylovRecordList {
public:
    static constexpr int kSlab = 512;
    std::vector<KrylovRecordPair *> slabs;
    size_t count = 0;

    size_t size() const { return count; }
    KrylovElement *operator[](size_t i) const { return &slabs[i / kSlab][i % kSlab].element; }

    class iterator {
    public:
        iterator(const KrylovRecordList *list, size_t i) : list_(list), i_(i) {}
        KrylovElement *operator*() const { return (*list_)[i_]; }
        iterator &operator++()
        {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator &other) const { return i_ != other.i_; }

    private:
        const KrylovRecordList *list_;
        size_t i_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, count); }
};

inline KrylovElement *spkRecordOf(const SymbElement *s)
{
    auto *pair = reinterpret_cast<const KrylovRecordPair *>(reinterpret_cast<const char *>(s) -
                                                            offsetof(KrylovRecordPair, symb));
    return const_cast<KrylovElement *>(&pair->element);
}

inline SymbElement *spkEntryOf(const KrylovElement *e)
{
    return const_cast<SymbElement *>(&reinterpret_cast<const KrylovRecordPair *>(e)->symb);
}

struct GmresSegment {
    int Capacity;
    int LastVector;
    int *Positions;
    int Used;
    int FirstVector;
    double **Values; // LastVector + 1 entries, FirstVector..LastVector allocated
    GmresSegment *Next;
};

struct GmresArrays {
    int Restart;
    int VecLen;
    double *Solution;
    double *Rhs;
    // A caller that keeps b in storage of its own sets RhsSource instead of
    // filling Rhs: RhsSource(out, subtract, RhsData) writes b into out, or
    // with `subtract` replaces out by b - out, entry by entry. Rhs is then
    // neither read nor written (its pages are never made resident), and the
    // numbers are those of a copy in Rhs.
    void (*RhsSource)(double *out, int subtract, void *data);
    void *RhsData;
    double *Work1;
    double *Work2;
    double *LsRhs;
    double *Cos;
    double *Sin;
    double **Basis;
    float **BasisFloat;
    int UseFloat;
    int PackBasis;
    double PackThresh;
    GmresSegment *Segments;
    double **Hessenberg;
};

// A product or preconditioner callback: Function(output, record, input).
// A preconditioner with SolvesInPlace set gives the same output when output
// and input are one vector, so that the Gram-Schmidt solver needs no work
// vector for its products (A v is made where M^-1 A v ends).
struct KrylovCallback {
    void (*Function)(double *output, KrylovCallback *self, double *input);
    int Reserved;
    void *Data;
    int SolvesInPlace = 0;
};

struct KrylovRecordStore;

struct KrylovInfo {
    int NumFreqs;
    int NumTimeSamples;
    int StatusLevel;
    int Destination;
    double SegThresh;
    int UseSegments;
    int TimeDomainBlocks;
    int UsePacking;
    int NumPacked;
    int *PackedToBin;
    int *BinToPacked;
    double *FftWork;
    double *TdBuffer;
    int *SegMarks;
    int *BinToFreq;
    int NumWeights;
    int WeightCapacity;
    double **Weights; // complex per harmonic (or sideband position); entry 0 absent
    double **WeightAccum;
    int *WeightAccumUsed;
    int *NodePostWeight;
    ConversionMatrix *DiagBlockRows;
    double *DiagBlocks;
    SymbElement **SymbColHeads;
    SymbElement **SymbRowHeads;
    SparseMatrix *GJN;
    // GJN's element of every record, in record order (null: none), while
    // GJN's elements serve its ordering; gone once its frame is made.
    std::vector<SparseElement *> *GjnElements;
    double **PcMatVec;
    int *PcUseFrame;
    int PcMatVecLen;
    int PcCount;
    // With PcOneHarmonicAtATime the per-harmonic preconditioner keeps the
    // factors of one harmonic only (PcValues, the frame's value array): a
    // solve of another harmonic loads and factors it again, from the
    // records and the means of their blocks taken when the preconditioner
    // was built (PcBlockMeans, complex, blocks in record order). PcMatVec
    // then stays null. The numbers are those of the factors kept for all.
    int PcOneHarmonicAtATime;
    double *PcValues;
    int PcValuesHarmonic; // -1: none factored
    double *PcBlockMeans;
    size_t PcBlockMeanCount;
    SparseMatrix *FlexPc;
    // Per node the flex solve's vector; its right-hand side is written into
    // these too (spfbSolvePlaced), so there is no second table.
    double **FlexPcSol;
    GmresArrays *Gmres;
    // Owned beside the fields above: the node count the tables were made
    // for, the per-node waveform buffers of the products, every
    // KrylovElement made for the circuit matrix (released together) and the
    // store that holds them with their list entries and finds the record of
    // a circuit-matrix element (spkElementOf). The element record itself
    // carries no pointer to it: the matrix package's element stays as it is.
    int NodeCount;
    int WaveformLength;
    double **NodeWaveforms;
    // A node whose weighted input only blocks of one row read (one column,
    // in the transposed product) has no buffer of its own: the input is made
    // in this shared one, which holds that of WaveformScratchNode at weight
    // WaveformScratchWeight (node -1: nobody's).
    double *WaveformScratch;
    int WaveformScratchNode;
    int WaveformScratchWeight;
    KrylovRecordList *Elements; // the store's list
    KrylovRecordStore *Store;
};

// Set while a matrix-free solve that never uses couplings between harmonics
// in the block matrix sets up: the blocks stay same-frequency only, which is
// most of the memory the matrix-free solve saves.
extern int gKrylovSameFrequencyBlocks;

// ---- Record, weights and loads -------------------------------------------------

KrylovInfo *spkAllocKrylovInfo(int usePacking, int useSegments, double segThresh, int problemSize, int krylovDim,
                               int numFreqs, int fftSize, int statusLevel, int gmresThreshGiven, double gmresThresh,
                               int useFloat);
void spkFreeKrylovInfo(KrylovInfo *info);
SparseMatrix *spkCreateKrylovAndGJN(KrylovInfo *info);
void spkFreeKrylovArrays(SparseMatrix *matrix);
void spkClearKrylovArrays(SparseMatrix *matrix, KrylovInfo *info);
void spkSetKrylovDestination(int kind, KrylovInfo *info);
void spkSetDerivFreqs(const double *omegas, int count, KrylovInfo *info);
int spkLoadSpectrum(SparseElement *e, double *spectrum, const SpectralVector *pre, const SpectralVector *post,
                    KrylovInfo *info);
double *spkGetFDD_Quad(SparseElement *e, int outHarmonic, int inHarmonic);
// The element's linear values (spkLinStride apart).
double *spkGetCxDiag(SparseElement *e, KrylovInfo *info);
// The distance in doubles between the linear values of two harmonics: 2, or
// 0 when one value stands for all.
inline size_t spkLinStride(const KrylovElement *e) { return e->LinUniform ? 0 : 2; }
// The element's linear values (spkLinStride apart).
inline double *spkLinValues(KrylovElement *e) { return e->LinUniform ? e->LinValue : e->LinFull; }
inline const double *spkLinValues(const KrylovElement *e) { return e->LinUniform ? e->LinValue : e->LinFull; }
// The linear values of harmonics 0..count-1 written out in full.
void spkCopyLinSpectrum(const KrylovElement *e, int count, double *out);
double *Compute_tdSpectrum(KrylovBlock *block, KrylovInfo *info);
double *spkGetFreqDomSpectrum(KrylovBlock *block, KrylovInfo *info);
void spkApplyPostWeight(double *out, const double *x, int weight, KrylovInfo *info);
void spkUnpackSpectrum(double *out, const double *packed, KrylovInfo *info);
void spkComputePackingMaps(int *binToPacked, int *packedToBin, int *count, KrylovInfo *info);
int spkMatchExactWeight(const double *weight, KrylovInfo *info);
int spkAddNewWeightingFunction(const double *weight, KrylovInfo *info);
KrylovBlock *spkFindKrylovBlock(KrylovElement *element, int pre, int post, KrylovInfo *info);
void spkPrintPackingInfo(SparseMatrix *matrix, KrylovInfo *info);
KrylovElement *spkElementOf(SparseElement *e);
// The record's flex-block fields, made (zeroed, norms -1) on first use; null
// when memory ran out (the error level raised).
KrylovFlexFields *spkFlexFields(KrylovElement *e);
KrylovElement *spkEnsureElement(SparseElement *e);
// Routing of the block loaders while the circuit's Krylov flag is set: the
// same-frequency scratch row (zeroed) and its sum into the element's linear
// values, and a derivative spectrum (n/2 + 1 bins) with its weights; a
// capacitive one takes the derivative weight j omega as its pre-weight.
// The nonlinear route returns 0, or 9 when the record could not take it.
ConversionMatrix *spkGetDiagScratch(SparseElement *e);
void spkUnloadDiagScratch(SparseElement *e);
int spkRouteNonlinear(SparseElement *e, double *spectrum, const SpectralVector *pre, const SpectralVector *post,
                      bool capacitive);
// Builds the element records and GJN from the present structure of `matrix`
// (no zero-frequency AC load first); spkCreateKrylovAndGJN runs that load.
SparseMatrix *spkCreateKrylovElements(SparseMatrix *matrix, KrylovInfo *info);

double l2norm(const double *v, int n);
double dot(const double *a, const double *b, int n);
double dotDoubleFloat(const double *a, const float *b, int n);

// Segment store of a block (memory reduction).
double *spkLoadSegment(double *spectrum, KrylovBlock *block, KrylovInfo *info, int select, double threshold);
void spkClearSegList(SpectralSegment *list);
void spkFreeSegList(SpectralSegment **list);
void spkConvertSegListToSpectrum(double *out, KrylovBlock *block, KrylovInfo *info);

// ---- Flat vectors and products ----------------------------------------------------

void CopySpectralVecToFlatVec(double *flat, SpectralVector **spectra, int nodes, int freqs);
void CopyFlatVecToSpectralVec(SpectralVector **spectra, const double *flat, int nodes, int freqs);
// flat = spectra - flat, entry by entry of the flat layout.
void SubtractFlatVecFromSpectralVec(double *flat, SpectralVector **spectra, int nodes, int freqs);
// The spectrum of one node (1-based) out of a flat vector: the DC real part,
// then real and imaginary part of each frequency above DC.
void CopyFlatSegmentToSpectrum(SpectralVector *spectrum, const double *flat, int node, int freqs);
void ssCopySpectralVecToFlatVec(double *flat, SpectralVector **spectra, int nodes, int sidebands);
void ssCopyFlatVecToSpectralVec(SpectralVector **spectra, const double *flat, int nodes, int sidebands);
void ssCopyPermSpectralVecToFlatVec(double *flat, SpectralVector **spectra, int nodes, int sidebands);
void ssCopyFlatVecToPermSpectralVec(SpectralVector **spectra, const double *flat, int nodes, int sidebands);
void CopyFlatVecToDblSidedVec(SpectralVector **dbl, const double *flat, int nodes, int freqs);
void CopyDblSidedVecToFlatVec(double *flat, SpectralVector **dbl, int nodes, int freqs);
void CopyCxVecHmToFlatVec(double *flat, const double *cx, int k, int nodes, int freqs);
void CopyFlatVecHmToCxVec(double *cx, const double *flat, int k, int nodes, int freqs);

void spkMultiply(SparseMatrix *matrix, SparseMatrix *gjn, double *y, double *x, int ignored, KrylovInfo *info);
void spkSS_Multiply(SparseMatrix *matrix, void *ignored, double *y, double *x, int ignored2, KrylovInfo *info);
void spkSS_TranspMultiply(SparseMatrix *matrix, void *ignored, double *y, double *x, KrylovInfo *info);

// ---- Diagonal preconditioner --------------------------------------------------------

void spkLoadDiagPc(SparseMatrix *matrix, KrylovInfo *info);
int spkFactorDiagPc(KrylovInfo *info);
void spkSolveSingleDiagPc(SparseMatrix *gjn, double **pcMatVec, double *rhs, double *solution, int k);
// Harmonic k through its factors, kept or (PcOneHarmonicAtATime) made again.
void spkSolveDiagPcHarmonic(KrylovInfo *info, double *rhs, double *solution, int k);
// out = M^-1 in over flat harmonic vectors of `nodes` unknowns, one
// harmonic after another through its factors; out may be in. The numbers
// of spkSolveDiagPcHarmonic on each harmonic's complex vector, without
// those vectors.
void spkSolveDiagPcFlat(KrylovInfo *info, const double *in, double *out, int nodes, int freqs);
void spkSolveTranspSingleDiagPc(SparseMatrix *gjn, double **pcMatVec, double *rhs, double *solution, int k);
double spkGetFreq(int k);
// The mean of a coefficient (its DC bin, imaginary part of a stored bin too).
void spkBlockMean(const KrylovBlock *b, const KrylovInfo *info, double *re, double *im);

// ---- Block-diagonal (quad) preconditioner -------------------------------------------
// Adds to the diagonal blocks (k, k), k < harmonics, of a conversion-matrix
// table the couplings of one coefficient: its spectrum of samples/2 + 1
// complex bins, the complex pre- and post-weights per harmonic (null: none)
// and the bin of every harmonic. Block (0, 0) takes the DC product only.
void spkLoadBlockDiagFromSpectrum(ConversionMatrix *table, const double *spectrum, const double *pre,
                                  const double *post, const int *harmonicBins, int harmonics, int samples);
// Loads the block matrix `matrix` (the circuit's, one conversion matrix per
// element) with every element's same-harmonic 2x2 blocks: its linear values
// and each coefficient's direct and image terms, bandwidth 1. Factored by
// the block LU it is the block-diagonal preconditioner; no solve path uses it.
void spkLoadQuadDiagPc(SparseMatrix *matrix, KrylovInfo *info);

// ---- Transform-free references ------------------------------------------------------
// The forward sums (samples/2 + 1 complex bins from `count` real samples,
// scaled by 1/count) and their inverse, term by term.
void GammaProdVec(double *bins, const double *samples, int count);
void InvGammaProdVec(double *samples, const double *bins, int count);
// Adds the product of a segmented block with a flat harmonic vector of one
// unknown (2 harmonics - 1 values) into `out`, bin by bin from the stored
// coefficients.
void spkSegListMult(double *out, const double *in, int harmonics, KrylovBlock *block, KrylovInfo *info);
// Development checks printed to the standard output, each returning the
// largest difference it printed: the segment product against the transform
// product for unit inputs (a block without weights and with segments; 0
// otherwise), and the conversion matrix that the nonlinear load builds from
// `waveform` (samples + 2 doubles) against sample-by-sample products of unit
// cosine and sine inputs (-1 when the load failed).
double spkCompareSegMultWithFFT_Mult(KrylovBlock *block, KrylovInfo *info);
double CompareFFT_Formulation(const double *waveform);
// m row pointers into one area of m x m 2x2 blocks (not zeroed; null when
// memory ran out), its release, and the zeroing of its harmonics x harmonics
// blocks.
ConversionMatrix *NewBlock(int m);
void FreeNewBlock(ConversionMatrix *rows);
void ClearFullBlock(ConversionMatrix *rows);

// ---- Banded block preconditioner ---------------------------------------------------
// The circuit's block matrix loaded from the records with each coefficient's
// couplings up to the bandwidth its spectrum needs, factored by the block LU.

void spkLoadBandedPc(SparseMatrix *matrix, KrylovInfo *info);
int spkFactorBandedPc(SparseMatrix *matrix, KrylovInfo *info);
void spkSolveBandedPc(SparseMatrix *matrix, KrylovInfo *info, double *out, const double *in);

// ---- Flex-block preconditioner --------------------------------------------------------
// The Jacobian with each element's frequency couplings kept to a chosen
// number of stripes (multiples of the first fundamental's bin), as a
// flex-block matrix of the circuit's sparsity, factored by the block LU.
// Tuning from the netlist variables __flexrel, __flexdecay, __useabs,
// __tdlimrel, __printbw, __printconv, __pcmagcoeffs, __custombwset (with
// bw_<row>_<col>), __usenonjag and __useoldver.

// Chooses every element's stripe count, creates the matrix on first use,
// clears and loads it: 1, or 9 when the matrix could not be made.
int spkLoadFlexBlockPc(SparseMatrix *matrix, KrylovInfo *info);
// The load alone, with the stripe counts already in the records; blocks
// with at least `printbw` stripes are reported with a single-block probe.
int spkLoadFlexPcStripes(SparseMatrix *matrix, KrylovInfo *info, int stride, int printbw, double printconv);
int spkFactorFlexBlockPc(KrylovInfo *info);
// out = M^-1 in over flat harmonic vectors; out may be in.
void spkSolveFlexBlockPc(KrylovInfo *info, double *out, const double *in);
// The sideband system (small-signal mode) preconditioned by the same flex
// matrix, loaded and factored in small-signal mode: its slots are the
// sidebands by signed frequency. Only when the record holds a lower and an
// upper sideband for every large-signal frequency (spkFlexPcFitsSidebands).
// Flat sideband vectors in and out (node-major); without a factored matrix
// the identity.
bool spkFlexPcFitsSidebands(const KrylovInfo *info);
void spkSolveSSFlexBlockPc(KrylovInfo *info, double *out, const double *in);
void spkFreeFlexPc(KrylovInfo *info);
SparseMatrix *spkCreateFlexPcMatrix(SparseMatrix *matrix, KrylovInfo *info);
void spkGetDC_Val(const KrylovElement *element, const KrylovInfo *info, double *re, double *im);
void spkSetFlexPcBandwidths(int tone, double flexrel, double flexdecay, int *stride, double tdlimrel,
                            SparseMatrix *matrix, KrylovInfo *info);
void spkSetFlexPcBwBySpectralNorm(int tone, int *stride, double threshold, SparseMatrix *matrix, KrylovInfo *info);
void spkSetFlexPcSpectralNorms(SparseMatrix *matrix, KrylovInfo *info);
void spkFindLargestSpectralNorms(SparseMatrix *matrix, KrylovInfo *info, double *largest, int count);
void spkSortedArrayInsert(double value, double *array, int count);
void spkPrintFlexPcSpectralNorms(SparseMatrix *matrix);
int spkGetMaxDistortionIndex(SparseMatrix *matrix, KrylovInfo *info);

// Probes of one diagonal block: a few GMRES steps on J(element) x = 1 with
// its averaged frequency diagonal as preconditioner (the final relative
// residual after 10 or more iterations, else minus the iterations; -1000 for
// a linear block with a zero entry), the largest entries of two columns of
// the per-harmonic preconditioner's inverse, and a stripe count fixed by hand.
double spkSolveSingleBlock(SparseElement *element, KrylovInfo *info, int kind, double tolerance, int maxIters,
                           double *magnitude);
void spkMultSingleBlock(SparseElement *element, double *y, double *x, KrylovInfo *info);
void spkComputePcMag(int columnA, int columnB, KrylovInfo *info, double *magnitudeA, double *magnitudeB);
int spkGetCustomStripeCnt(int row, int col);

// ---- Window of the windowed start --------------------------------------------------

struct WindowInfo {
    int WindowSize;
    int HarmonicCount;
    int *Harmonics; // ascending
    double *Norms;  // per harmonic, the summed magnitude of the last choice
};

WindowInfo *spkAllocWindowInfo(int windowSize, int harmonics);
void spkFreeWindowInfo(WindowInfo *window);
// The W harmonics of largest summed |Re| + |Im| over vectors 1..m (ties by
// index), DC taking the last place when it is not among them; ascending.
void spkSetWindowByNorm(WindowInfo *window, SpectralVector **vectors, int m);
void spkMoveVecToWindow(WindowInfo *window, SpectralVector **vectors, int m);
void spkUnfoldWindowedVec(WindowInfo *window, SpectralVector **vectors, int m);
// Drops from the block matrix every coupling between two different
// harmonics that are not both in the window and zeroes the right-hand side
// outside it.
void spkRestrictToWindow(SparseMatrix *matrix, const WindowInfo *window, SpectralVector **rhs);

// ---- Solvers -------------------------------------------------------------------------

GmresArrays *spkAllocGMRES_Arrays(int n, int m, int statusLevel, int pack, double packThresh, int useFloat);
void spFreeGMRES_Arrays(GmresArrays *record);
// Between two solves nothing the record's n-vectors hold is read again (a
// solve writes Solution, Rhs, the basis and the work vectors before it
// reads them): their pages go back to the system until the next solve
// touches them, so that a caller's other phases need not share the memory
// with them. The vectors then hold zeros or stale values.
void spkReleaseGMRES_Pages(GmresArrays *record);
// Solution set to zero, the start of a solve, without making its pages
// resident: the whole pages go back to the system (they read as zeros) and
// only the part pages at its ends are cleared. Gram-Schmidt GMRES reads the
// start but forms its result in the first basis vector, whose storage then
// becomes Solution: a solve that converges within one cycle never writes
// the start's pages.
void spkClearGMRES_Solution(GmresArrays *record);
// Settings the solvers cannot carry, refused before any solve: 0, or 5 with
// a message naming the parameters (reported).
int spkCheckKrylovSettings(int kind, int restart, int vecLen, int pack, int useFloat);
int spkDoKrylovSolve(int kind, GmresArrays *arrays, int n, KrylovCallback *a, KrylovCallback *m, int *iterations,
                     double *tolerance, int looseIters, double looseTol, double convRatio, int statusLevel);
int spkGMRES(GmresArrays *arrays, int n, KrylovCallback *a, KrylovCallback *m, int *iterations, double *tolerance,
             int looseIters, double looseTol, double convRatio, int reorthogonalise, int statusLevel);
int spkHouseGMRES(GmresArrays *arrays, int n, KrylovCallback *a, KrylovCallback *m, int *iterations,
                  double *tolerance, int looseIters, double looseTol, double convRatio, int statusLevel);
int spkTFQMR(GmresArrays *arrays, int n, KrylovCallback *a, KrylovCallback *m, int *iterations, double *tolerance,
             int looseIters, double looseTol, double convRatio, int statusLevel);
// Dumps: the explicit and preconditioned Jacobian as a MATLAB script (1, or
// 0 when the file could not be written), and the coefficient-ratio report of
// every block appended to an open file.
int spkOutputKrylovMatrixToMatlab(GmresArrays *g, int n, KrylovCallback *a, KrylovCallback *m, const char *file);
void spkOutputNonlinRatios(FILE *file, int iterations, double tolerance);
// Every element's Krylov record as text: a header per element of the matrix
// (external row and column with their signal names), its linear spectrum
// per harmonic and each derivative block's weights and stored values. 1, or
// 0 when the file could not be opened ("Unable to open file" on the status
// channel) or written.
int spkOutputImplicitJacobian(const char *file);
// Closes the ratio report (end of the analysis).
void spkCloseKrylovFiles();
// The driver's process-wide state (Arnoldi file name, ratio file), reset
// between runs.
void reinit_krylov();
