// The records of matrix-free harmonic balance: one KrylovInfo per circuit,
// one KrylovElement per circuit-matrix element, holding the linear value per
// harmonic, the frequency-coupling quads and the time-varying coefficients
// (with their weights) that the Jacobian products and preconditioners read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sparse/block_math.h"
#include "fourier/fourier.h"
#include "sparse/krylov.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

// Keeps the storage that a matrix-free harmonic-balance solve loads and reads. spkAllocKrylovInfo
// sets up shared buffers and the weight table; then records are made per matrix element, and loads
// add to them until spkClearKrylovArrays zeroes the values for the next round. A nonlinear load
// goes through spkLoadSpectrum, which turns its weight vectors into indices and adds the spectrum
// to the block with that index pair, while linear values pass through one shared scratch row.
// Destination, UsePacking and UseSegments together fix how a block is laid out. Readers get
// spectra in the shared TdBuffer, which the next load or read may overwrite.
int gKrylovSameFrequencyBlocks = 0;

// The records of one circuit: each KrylovElement with its list entry, carved
// from slabs of kSlab pairs (one allocation per slab instead of two per
// element), and the way from a circuit-matrix element to its record: the
// records made from the matrix's structure in a vector sorted by the address
// of their element (which their list entry holds), searched by bisection,
// the few made later in a hash table.
struct KrylovRecordStore {
    using Pair = KrylovRecordPair;
    // The slabs behind this list hold the pairs that both lookups and the row and column lists
    // point into, so a pair must keep its address for as long as it lives.
    KrylovRecordList records;
    std::vector<Pair *> sorted;
    std::unordered_map<const SparseElement *, KrylovElement *> late;
};

namespace {

using RecordPair = KrylovRecordStore::Pair;

// Uses std::less because it orders pointers into unrelated allocations, which the built-in
// comparison does not promise. Must give the same order as by_address, or the bisection in
// find_record misses records.
bool address_below(const RecordPair *pair, const SparseElement *e)
{
    return std::less<const SparseElement *>()(pair->symb.Element, e);
}

// The sorting counterpart of address_below, comparing two pairs instead of a pair and a key.
bool by_address(const RecordPair *a, const RecordPair *b)
{
    return std::less<const SparseElement *>()(a->symb.Element, b->symb.Element);
}

// lower_bound yields the first pair not below e, which may belong to another element, so equality
// is tested before it counts as found. Anything not found there is looked up among the late
// records; null means no record.
KrylovElement *find_record(const KrylovRecordStore *store, const SparseElement *e)
{
    auto found = std::lower_bound(store->sorted.begin(), store->sorted.end(), e, address_below);
    if (found != store->sorted.end() && (*found)->symb.Element == e)
        return &(*found)->element;
    auto late = store->late.find(e);
    return late == store->late.end() ? nullptr : late->second;
}

// A zeroed record and list entry, linked to each other, whose linear value
// is the uniform zero; null when memory ran out.
RecordPair *take_pair(KrylovRecordStore *store)
{
    KrylovRecordList &records = store->records;
    // True when each slab is full, and also at the very start, where 0 equals 0 slabs times kSlab,
    // so the first call allocates the first slab.
    if (records.count == records.slabs.size() * KrylovRecordList::kSlab) {
        auto *slab = static_cast<RecordPair *>(std::calloc(KrylovRecordList::kSlab, sizeof(RecordPair)));
        if (!slab)
            return nullptr;
        // Growing this vector moves the slab pointers but not the slabs, so pairs handed out
        // before stay where they are.
        records.slabs.push_back(slab);
    }
    // The remainder is the place within the newest slab: with count equal to kSlab a new slab has
    // just been added and the pair is its entry 0.
    RecordPair *pair = records.slabs.back() + records.count++ % KrylovRecordList::kSlab;
    pair->element.LinUniform = 1;
    pair->element.GjnFrame = -1;
    return pair;
}

// Asks for at least one entry, so that a null result means memory ran out and not a count of zero.
template <typename T> T *zeroed(size_t count) { return static_cast<T *>(std::calloc(count ? count : 1, sizeof(T))); }

// How many harmonics the present analysis uses. Callers that index record arrays cap it with
// NumFreqs, the length those arrays were allocated with.
int active_count()
{
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs;
}

// Bins 0 to n/2 inclusive: 16 time samples give 9 bins, which take 18 doubles, or n + 2.
int half_bins(const KrylovInfo *info) { return info->NumTimeSamples / 2 + 1; }

// freqs must be the NumFreqs the table was allocated with in spkGetFDD_Quad, not the active count,
// or lists at the higher harmonics would leak.
void free_quads(KrylovElement *element, int freqs)
{
    if (!element->QuadTable)
        return;
    for (int k = 0; k < freqs; ++k)
        for (QuadElement *q = element->QuadTable[k]; q;) {
            QuadElement *next = q->Next;
            std::free(q);
            q = next;
        }
    std::free(element->QuadTable);
    element->QuadTable = nullptr;
}

// A block's stored values, when it has them from the start, lie right
// behind it in the same allocation.
double *inline_data(KrylovBlock *block) { return reinterpret_cast<double *>(block + 1); }

// Data is freed on its own only when it is a separate allocation; inline values go away with the
// block itself. A block without data has a null pointer here, which free accepts.
void free_block(KrylovBlock *block)
{
    if (block->Data != inline_data(block))
        std::free(block->Data);
    spkFreeSegList(&block->Segments);
    std::free(block);
}

// What a record owns; the record itself lives in its store's slab.
void free_element_arrays(KrylovElement *element, int freqs)
{
    free_quads(element, freqs);
    // LinFull is a heap pointer only in an expanded record; a uniform one holds its value in that
    // place, so the flag has to be tested first.
    if (!element->LinUniform)
        std::free(element->LinFull);
    for (KrylovBlock *b = element->Blocks; b;) {
        KrylovBlock *next = b->Next;
        free_block(b);
        b = next;
    }
    if (element->Flex)
        std::free(element->Flex->SpecNorms);
    std::free(element->Flex);
}

// Resets just the list heads, since the entries lie in the record slabs. The heads may be missing
// when an allocation failed half-way. Nodes count from 1, hence the one extra entry.
void clear_symb_lists(KrylovInfo *info)
{
    if (!info->SymbRowHeads || !info->SymbColHeads)
        return;
    std::fill(info->SymbRowHeads, info->SymbRowHeads + info->NodeCount + 1, nullptr);
    std::fill(info->SymbColHeads, info->SymbColHeads + info->NodeCount + 1, nullptr);
}

// The record's linear values one complex value per harmonic: false (and the
// error level raised) when memory ran out.
bool expand_linear(KrylovElement *element, const KrylovInfo *info)
{
    if (!element->LinUniform)
        return true;
    // Sized by NumFreqs and not by the active count, so the array still fits when the analysis
    // switches to another number of harmonics.
    auto *full = static_cast<double *>(std::malloc(2 * (size_t)info->NumFreqs * sizeof(double)));
    if (!full) {
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
        return false;
    }
    // The copy has to finish before LinFull is assigned, because that assignment overwrites
    // LinValue.
    for (int k = 0; k < info->NumFreqs; ++k) {
        full[2 * k] = element->LinValue[0];
        full[2 * k + 1] = element->LinValue[1];
    }
    // The full values take the uniform one's place.
    element->LinFull = full;
    element->LinUniform = 0;
    return true;
}

// The test is exact: tiny values count as content, negative zero counts as zero, and a NaN counts
// as content and so is still stored.
bool is_zero_spectrum(const double *spectrum, int count)
{
    for (int i = 0; i < count; ++i)
        if (spectrum[i] != 0.0)
            return false;
    return true;
}

// Inserts keeping the lists ascending; equal keys go after the present ones.
void insert_symb(SymbElement *s, KrylovInfo *info)
{
    // Walks the address of the link instead of the entry, so that inserting at the head, in the
    // middle or at the end is the same two assignments.
    SymbElement **link = &info->SymbRowHeads[s->Row];
    while (*link && (*link)->Col <= s->Col)
        link = &(*link)->NextInRow;
    s->NextInRow = *link;
    *link = s;
    link = &info->SymbColHeads[s->Col];
    while (*link && (*link)->Row <= s->Row)
        link = &(*link)->NextInCol;
    s->NextInCol = *link;
    *link = s;
}

// Blocks keyed by a weight index that a reset of the weights gives up are
// dropped: their index would name another weight after the next additions.
void drop_blocks_above(KrylovInfo *info, int keep)
{
    // keep is the first weight index to give up. With keep 2 a block weighted (0, 1) stays and one
    // weighted (2, 0) goes; with keep 0 every block goes, since indices start at 0.
    if (!info->Elements)
        return;
    for (KrylovElement *element : *info->Elements)
        for (KrylovBlock **link = &element->Blocks; *link;) {
            KrylovBlock *b = *link;
            // After an unlink the link already leads to the following block, so it moves on only
            // when the block is kept.
            if (b->PreWeight >= keep || b->PostWeight >= keep) {
                *link = b->Next;
                free_block(b);
            } else {
                link = &b->Next;
            }
        }
}

// Returns the info to the state before any record was made, and copes with a partly built one. The
// Store object itself survives, so info->Elements stays valid and new records can be made
// afterwards.
void release_element_records(KrylovInfo *info)
{
    // Has to run before the slabs are freed, since the pointers to these arrays are held inside
    // the slabs.
    if (info->Elements)
        for (KrylovElement *element : *info->Elements)
            free_element_arrays(element, info->NumFreqs);
    if (KrylovRecordStore *store = info->Store) {
        for (RecordPair *slab : store->records.slabs)
            std::free(slab);
        store->records.slabs.clear();
        // Count and slab list must be reset together: take_pair compares them to decide whether it
        // needs a new slab.
        store->records.count = 0;
        store->sorted.clear();
        store->late.clear();
    }
    // The list entries went with the slabs, so the heads would point to freed memory if they were
    // kept.
    clear_symb_lists(info);
    if (info->PcMatVec)
        for (int k = 0; k < info->PcCount; ++k)
            std::free(info->PcMatVec[k]);
    std::free(info->PcMatVec);
    info->PcMatVec = nullptr;
    info->PcCount = 0;
    std::free(info->PcValues);
    info->PcValues = nullptr;
    info->PcValuesHarmonic = -1;
    if (info->GJN)
        spDestroy(info->GJN);
    info->GJN = nullptr;
    // The vector holds pointers to elements of GJN, so it goes when GJN does.
    delete info->GjnElements;
    info->GjnElements = nullptr;
}

} // namespace

// A lookup that makes nothing: null when the circuit has no Krylov info or the element has no
// record. spkEnsureElement is the form that creates one.
KrylovElement *spkElementOf(SparseElement *e)
{
    auto *info = gCircuit ? static_cast<KrylovInfo *>(gCircuit->KrylovRecord) : nullptr;
    if (!e || !info || !info->Store)
        return nullptr;
    return find_record(info->Store, e);
}

// Allocated on first request, so records that don't need these fields pay only for a pointer. Null
// means memory ran out, with the error level raised.
KrylovFlexFields *spkFlexFields(KrylovElement *e)
{
    if (!e->Flex) {
        e->Flex = zeroed<KrylovFlexFields>(1);
        if (!e->Flex) {
            gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
            return nullptr;
        }
        // No norm can be negative, so -1 cannot be mistaken for a real value. spkClearKrylovArrays
        // puts the same mark back when the values are zeroed.
        e->Flex->NormA = e->Flex->NormB = -1.0;
    }
    return e->Flex;
}

// Squares without scaling, so entries beyond about 1e154 overflow to infinity.
double l2norm(const double *v, int n) { return std::sqrt(dot(v, v, n)); }

double dot(const double *a, const double *b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Each float is widened before the product, so the sum is accumulated in double precision.
double dotDoubleFloat(const double *a, const float *b, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += a[i] * (double)b[i];
    return sum;
}

// Collects the bins that a sum or difference of two harmonic bins can reach and numbers them in
// order of discovery, not ascending. With bins 0, 1, 3 and n = 8 the packed order is 0, 1, 3, 2, 4
// and count is 5. Both maps need n/2 + 1 entries.
void spkComputePackingMaps(int *binToPacked, int *packedToBin, int *count, KrylovInfo *info)
{
    int n = info->NumTimeSamples, half = n / 2, freqs = gCircuit->NumLargeSignalFreqs;
    const int *bins = gCircuit->FFTBinOfFreq;
    // -1 marks a bin that is not stored; spkLoadSegment relies on it to leave such bins out.
    std::fill(binToPacked, binToPacked + half + 1, -1);
    std::fill(packedToBin, packedToBin + half + 1, -1);
    *count = 0;
    // The first arrival of a bin gives it its number. Repeats and bins outside 0 to n/2 are
    // ignored, so count cannot exceed n/2 + 1.
    auto add = [&](int bin) {
        if (bin >= 0 && bin <= half && binToPacked[bin] < 0) {
            binToPacked[bin] = *count;
            packedToBin[(*count)++] = bin;
        }
    };
    for (int i = 0; i < freqs; ++i)
        for (int k = 0; k < freqs; ++k) {
            int sum = bins[i] + bins[k];
            // A sum beyond the half spectrum folds back: with n = 8, bins 3 + 3 = 6 lie above 4
            // and land on 8 - 6 = 2.
            add(sum > half ? n - sum : sum);
            add(std::abs(bins[i] - bins[k]));
        }
}

// Allocates everything first and checks it together afterwards. Since the info starts zeroed,
// whatever failed is a null pointer that spkFreeKrylovInfo can step over, so one failure path
// serves all of them. gCircuit and its frequency tables must be set up before the call.
KrylovInfo *spkAllocKrylovInfo(int usePacking, int useSegments, double segThresh, int problemSize, int krylovDim,
                               int numFreqs, int fftSize, int statusLevel, int gmresThreshGiven, double gmresThresh,
                               int useFloat)
{
    if (statusLevel > 1) {
        status_printf("Krylov-HB: %d freqs, %d time-samples.\n", numFreqs, fftSize);
        if (usePacking)
            status_printf("Spectral packing is on.\n");
        if (useSegments)
            status_printf("Segment-based memory reduction, Thresh=%e\n", segThresh);
    }
    auto *info = zeroed<KrylovInfo>(1);
    if (!info)
        return nullptr;
    info->NumFreqs = numFreqs;
    info->NumTimeSamples = fftSize;
    info->StatusLevel = statusLevel;
    info->SegThresh = segThresh;
    info->UseSegments = useSegments;
    info->UsePacking = usePacking == 1;
    int half = fftSize / 2 + 1;
    info->NodeCount = gCircuit->Matrix ? spGetSize(gCircuit->Matrix, 1) : 0;
    bool ok = true;
    if (info->UsePacking) {
        info->BinToPacked = zeroed<int>(half);
        info->PackedToBin = zeroed<int>(half);
        ok = info->BinToPacked && info->PackedToBin;
        if (ok)
            spkComputePackingMaps(info->BinToPacked, info->PackedToBin, &info->NumPacked, info);
    }
    // n + 2 doubles hold the n/2 + 1 complex bins of a real signal, so a transform of n samples
    // fits in place.
    info->FftWork = zeroed<double>(fftSize + 2);
    info->TdBuffer = zeroed<double>(2 * fftSize + 2);
    info->SegMarks = zeroed<int>(half);
    info->BinToFreq = zeroed<int>(half);
    info->DiagBlocks = zeroed<double>(4 * (size_t)numFreqs);
    info->DiagBlockRows = zeroed<ConversionMatrix>(std::max(numFreqs, 2));
    // Weights, WeightAccum and WeightAccumUsed share this one capacity and have to be grown
    // together.
    info->WeightCapacity = 100;
    info->Weights = zeroed<double *>(100);
    info->WeightAccum = zeroed<double *>(100);
    info->WeightAccumUsed = zeroed<int>(100);
    info->NodePostWeight = zeroed<int>(info->NodeCount + 1);
    info->SymbColHeads = zeroed<SymbElement *>(info->NodeCount + 1);
    info->SymbRowHeads = zeroed<SymbElement *>(info->NodeCount + 1);
    info->NodeWaveforms = zeroed<double *>(info->NodeCount + 1);
    // n + 2 reals for the large-signal product; the small-signal products
    // grow the buffers to 2n + 2 (complex time samples) when they first run.
    info->WaveformLength = fftSize + 2;
    // Made with new because it contains standard containers that need their constructors, unlike
    // the info itself, which is zeroed raw memory.
    info->Store = new KrylovRecordStore();
    // An alias into Store, not a second owner: it must not be freed separately and dies with the
    // store.
    info->Elements = &info->Store->records;
    // A negative threshold still turns packing on but is passed as 0; a threshold of exactly 0
    // leaves it off.
    bool packGmres = gmresThreshGiven && gmresThresh != 0.0;
    info->Gmres = spkAllocGMRES_Arrays(problemSize, krylovDim, statusLevel, packGmres,
                                       gmresThresh < 0.0 ? 0.0 : gmresThresh, useFloat);
    ok = ok && info->FftWork && info->TdBuffer && info->SegMarks && info->BinToFreq && info->DiagBlocks &&
         info->DiagBlockRows && info->Weights && info->WeightAccum && info->WeightAccumUsed &&
         info->NodePostWeight && info->SymbColHeads && info->SymbRowHeads && info->NodeWaveforms && info->Gmres;
    if (ok) {
        // Every row points to the same buffer, in which harmonic k has the four doubles from 4k
        // on; spkUnloadDiagScratch reads them at those places.
        for (int k = 0; k < std::max(numFreqs, 2); ++k)
            info->DiagBlockRows[k].Row = info->DiagBlocks;
        // Slot 1 is the derivative weight, filled by spkSetDerivFreqs. Weights[0] stays null on
        // purpose: index 0 stands for no weight, and readers test for an index above 0 before
        // looking it up.
        info->Weights[1] = zeroed<double>(2 * (size_t)numFreqs);
        info->WeightAccum[0] = zeroed<double>(info->WaveformLength);
        info->WeightAccum[1] = zeroed<double>(info->WaveformLength);
        ok = info->Weights[1] && info->WeightAccum[0] && info->WeightAccum[1];
        // Slots 0 and 1 are reserved, so weights added later start at index 2.
        info->NumWeights = 2;
    }
    if (ok) {
        // -1 marks a bin that carries no harmonic. A harmonic whose bin lies outside the half
        // spectrum is left out of the map.
        std::fill(info->BinToFreq, info->BinToFreq + half, -1);
        for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k) {
            int bin = gCircuit->FFTBinOfFreq[k];
            if (bin >= 0 && bin < half)
                info->BinToFreq[bin] = k;
        }
    }
    if (!ok) {
        spkFreeKrylovInfo(info);
        return nullptr;
    }
    return info;
}

// Accepts null and also an info whose set-up stopped half-way, which is how spkAllocKrylovInfo
// uses it.
void spkFreeKrylovInfo(KrylovInfo *info)
{
    if (!info)
        return;
    spFreeGMRES_Arrays(info->Gmres);
    // Runs to the capacity and not to NumWeights, since spkSetDerivFreqs lowers NumWeights but
    // leaves the arrays in their slots for reuse.
    if (info->Weights)
        for (int i = 0; i < info->WeightCapacity; ++i)
            std::free(info->Weights[i]);
    if (info->WeightAccum)
        for (int i = 0; i < info->WeightCapacity; ++i)
            std::free(info->WeightAccum[i]);
    std::free(info->Weights);
    std::free(info->WeightAccum);
    std::free(info->WeightAccumUsed);
    if (info->NodeWaveforms)
        for (int i = 0; i <= info->NodeCount; ++i)
            std::free(info->NodeWaveforms[i]);
    std::free(info->NodeWaveforms);
    std::free(info->WaveformScratch);
    spkFreeFlexPc(info);
    release_element_records(info);
    // Comes after release_element_records, which reaches the slabs through the store.
    delete info->Store;
    info->Store = nullptr;
    info->Elements = nullptr;
    std::free(info->PcUseFrame);
    std::free(info->PcBlockMeans);
    std::free(info->SymbColHeads);
    std::free(info->SymbRowHeads);
    std::free(info->NodePostWeight);
    std::free(info->PackedToBin);
    std::free(info->BinToPacked);
    std::free(info->FftWork);
    std::free(info->TdBuffer);
    std::free(info->SegMarks);
    std::free(info->BinToFreq);
    std::free(info->DiagBlocks);
    std::free(info->DiagBlockRows);
    std::free(info);
}

// Releases every element record of the circuit's KrylovInfo, GJN and the
// preconditioner vectors; the next Krylov step makes them again.
void spkFreeKrylovArrays(SparseMatrix *)
{
    if (auto *info = gCircuit ? static_cast<KrylovInfo *>(gCircuit->KrylovRecord) : nullptr) {
        // The flex-block matrix was made from these records' elements.
        spkFreeFlexPc(info);
        release_element_records(info);
    }
}

// The records follow the structure of the circuit matrix as the
// harmonic-balance set-up left it: every element a harmonic-balance load can
// reach was taken by the kinds' set-up before.
SparseMatrix *spkCreateKrylovAndGJN(KrylovInfo *info)
{
    // With GJN present the call is a plain getter. Elements added to the matrix since then are not
    // picked up here but by spkEnsureElement.
    if (info->GJN)
        return info->GJN;
    return spkCreateKrylovElements(gCircuit->Matrix, info);
}

// An element taken after the records were made (a late lookup) gets its
// record when a load first reaches it; the preconditioner does not see it.
KrylovElement *spkEnsureElement(SparseElement *e)
{
    auto *info = static_cast<KrylovInfo *>(gCircuit->KrylovRecord);
    // The trash can element gets no record. Callers see null with no error raised, and
    // spkLoadSpectrum treats that as nothing to do.
    if (!e || !info || !info->Elements || !gCircuit->Matrix || e == &gCircuit->Matrix->TrashCanElement)
        return nullptr;
    if (KrylovElement *known = spkElementOf(e))
        return known;
    SparseMatrix *matrix = gCircuit->Matrix;
    // Searches every column list for the element, as its stored column number can't be relied on
    // after column exchanges. Columns count from 1, so 0 means not found. The scan is costly but
    // runs once per late element, because the record is found by lookup afterwards.
    int column = 0;
    for (int col = 1; col <= matrix->Size && !column; ++col)
        for (SparseElement *f = matrix->ColHeads[col]; f && !column; f = f->ColNext)
            if (f == e)
                column = col;
    if (!column)
        return nullptr;
    RecordPair *pair = take_pair(info->Store);
    if (!pair) {
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
        return nullptr;
    }
    KrylovElement *element = &pair->element;
    // GjnElements runs parallel to the record list, so a late record needs a placeholder to keep
    // the indices of the two in step.
    if (info->GjnElements)
        info->GjnElements->push_back(nullptr);
    SymbElement *symb = &pair->symb;
    // The lists are keyed by external numbers, so the internal row and column are translated
    // first.
    symb->Row = matrix->IntToExtRow[e->Row];
    symb->Col = matrix->IntToExtCol[column];
    symb->Element = e;
    insert_symb(symb, info);
    // Goes into the hash table, which spares the sorted vector an insertion in its middle.
    info->Store->late[e] = element;
    return element;
}

// Makes a record for each matrix element that has none and an element at the same external
// position in a new matrix GJN, starting from the circuit matrix's values. Either all of it is
// handed to info or, on failure, nothing remains and null is returned.
SparseMatrix *spkCreateKrylovElements(SparseMatrix *matrix, KrylovInfo *info)
{
    int status = 0;
    int size = spGetSize(matrix, 1);
    SparseMatrix *gjn = spCreate(size, 1, &status);
    // A status other than zero counts as failure even when a matrix came back, so that one has to
    // be destroyed.
    if (!gjn || status) {
        if (gjn)
            spDestroy(gjn);
        return nullptr;
    }
    // Records made before (late ones) have no element in GJN.
    auto *gjnElements = new std::vector<SparseElement *>(info->Elements->size(), nullptr);
    bool ok = true;
    KrylovRecordStore *store = info->Store;
    // The records made before (late ones) are found already; the new ones
    // join the sorted lookup when all are made.
    size_t known = store->sorted.size();
    for (int col = 1; col <= matrix->Size && ok; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e && ok; e = e->ColNext) {
            if (find_record(store, e))
                continue;
            // The element's own column number is not kept through the
            // column exchanges of the MNA pre-ordering: the list it is on is.
            int row = matrix->IntToExtRow[e->Row], column = matrix->IntToExtCol[col];
            RecordPair *pair = take_pair(store);
            if (!pair) {
                ok = false;
                break;
            }
            SparseElement *gjnElement = spGetElement(gjn, row, column);
            gjnElements->push_back(gjnElement);
            SymbElement *symb = &pair->symb;
            symb->Row = row;
            symb->Col = column;
            symb->Element = e;
            insert_symb(symb, info);
            store->sorted.push_back(pair);
            if (!gjnElement || gCircuit->ErrorLevel > 3) {
                ok = false;
                break;
            }
            gjnElement->Real = e->Real;
            gjnElement->Imag = e->Imag;
        }
    // Sorts only the pairs added now and then merges them with the part that was in order before.
    // With nothing known before, the merge has an empty left half and does nothing.
    std::sort(store->sorted.begin() + (std::ptrdiff_t)known, store->sorted.end(), by_address);
    std::inplace_merge(store->sorted.begin(), store->sorted.begin() + (std::ptrdiff_t)known, store->sorted.end(),
                       by_address);
    store->sorted.shrink_to_fit();
    gjnElements->shrink_to_fit();
    if (!ok) {
        // The new matrix and its vector are not in info yet, so release_element_records can't
        // reach them and they are freed here. The release also drops late records made earlier.
        delete gjnElements;
        release_element_records(info);
        spDestroy(gjn);
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
        return nullptr;
    }
    delete info->GjnElements;
    info->GjnElements = gjnElements;
    info->GJN = gjn;
    return gjn;
}

// Zeroes values but keeps quads, blocks and their weight pairs, so the next load finds its places
// without allocating. Harmonics above the active count keep their linear and quad values.
void spkClearKrylovArrays(SparseMatrix *, KrylovInfo *info)
{
    int freqs = std::min(active_count(), info->NumFreqs);
    for (KrylovElement *element : *info->Elements) {
        if (element->Flex)
            element->Flex->NormA = element->Flex->NormB = -1.0;
        // A uniform record stays one value only when every harmonic is
        // cleared.
        if (element->LinUniform && freqs < info->NumFreqs)
            expand_linear(element, info);
        double *lin = spkLinValues(element);
        // Looks at LinUniform again because expand_linear can fail for lack of memory; the record
        // then still holds just two doubles, and a longer fill would run past them.
        std::fill(lin, lin + (element->LinUniform ? 2 : 2 * freqs), 0.0);
        if (element->QuadTable)
            for (int k = 0; k < freqs; ++k)
                for (QuadElement *q = element->QuadTable[k]; q; q = q->Next)
                    q->Re11 = q->Im12 = q->Im21 = q->Re22 = 0.0;
        for (KrylovBlock *b = element->Blocks; b; b = b->Next) {
            if (b->Data) {
                // In time form Count still holds the n/2 + 1 bins, so 2 * Count would overrun:
                // with n = 16 it gives 18, while 16 doubles were allocated.
                int doubles = info->TimeDomainBlocks && !info->UsePacking ? info->NumTimeSamples : 2 * b->Count;
                std::fill(b->Data, b->Data + doubles, 0.0);
            } else if (info->UseSegments) {
                spkClearSegList(b->Segments);
            }
            b->IsFreqDomain = !info->TimeDomainBlocks;
        }
    }
}

// Kind 2 is the one for which blocks get stored values. They are time samples if neither packing
// nor segments are in use, and bins otherwise.
void spkSetKrylovDestination(int kind, KrylovInfo *info)
{
    int before = info->TimeDomainBlocks;
    info->Destination = kind;
    info->TimeDomainBlocks = kind == 2 && !info->UsePacking && !info->UseSegments;
    // Blocks keep data in the form of the destination they were made for.
    if (before != info->TimeDomainBlocks)
        drop_blocks_above(info, 0);
}

// Writes j omega per harmonic into weight 1, as real part 0 and imaginary part omega.
void spkSetDerivFreqs(const double *omegas, int count, KrylovInfo *info)
{
    double *w = info->Weights[1];
    bool changed = false;
    for (int k = 0; k < count && k < info->NumFreqs; ++k) {
        if (w[2 * k] != 0.0 || w[2 * k + 1] != omegas[k])
            changed = true;
        w[2 * k] = 0.0;
        w[2 * k + 1] = omegas[k];
    }
    // Weights from index 2 on may be products with the old j omega, made by spkRouteNonlinear, so
    // a changed frequency gives them up along with their blocks. Blocks using indices 0 and 1
    // stay.
    if (changed && info->NumWeights > 2) {
        drop_blocks_above(info, 2);
        info->NumWeights = 2;
    }
}

// Returns 0 for no weight, the index of the first match, or -1 when the weight is new. Harmonics
// above the active count are not compared.
int spkMatchExactWeight(const double *weight, KrylovInfo *info)
{
    if (!weight)
        return 0;
    int freqs = std::min(active_count(), info->NumFreqs);
    for (int i = 1; i < info->NumWeights; ++i) {
        const double *w = info->Weights[i];
        bool same = true;
        // The tolerance is absolute: weights near 1 may differ in their last digits, but doubles
        // near 1e9 lie about 1e-7 apart, so there only equal values match. A NaN matches nothing.
        for (int k = 0; k < 2 * freqs && same; ++k)
            same = std::fabs(w[k] - weight[k]) <= 8.9e-14;
        if (same)
            return i;
    }
    return -1;
}

// Expects a weight that is not null and holds a complex value per active harmonic. Does not look
// for duplicates; callers try spkMatchExactWeight first. Returns the new index, or -1 on failure.
int spkAddNewWeightingFunction(const double *weight, KrylovInfo *info)
{
    if (info->NumWeights == info->WeightCapacity) {
        int capacity = 2 * info->WeightCapacity;
        // Each result is stored at once, since a successful realloc makes the old pointer invalid.
        // If a later one fails, the capacity stays as it was, and an array longer than that does
        // no harm.
        auto *weights = static_cast<double **>(std::realloc(info->Weights, capacity * sizeof(double *)));
        if (weights)
            info->Weights = weights;
        auto *accum = static_cast<double **>(std::realloc(info->WeightAccum, capacity * sizeof(double *)));
        if (accum)
            info->WeightAccum = accum;
        auto *used = static_cast<int *>(std::realloc(info->WeightAccumUsed, capacity * sizeof(int)));
        if (used)
            info->WeightAccumUsed = used;
        if (!weights || !accum || !used)
            return -1;
        // The new slots must be null: the code below allocates only into null slots, and
        // spkFreeKrylovInfo frees every slot up to the capacity.
        for (int i = info->WeightCapacity; i < capacity; ++i) {
            info->Weights[i] = info->WeightAccum[i] = nullptr;
            info->WeightAccumUsed[i] = 0;
        }
        info->WeightCapacity = capacity;
    }
    int slot = info->NumWeights;
    // After a reset the slot may still have its arrays from an earlier weight, which are reused.
    if (!info->Weights[slot])
        info->Weights[slot] = zeroed<double>(2 * (size_t)info->NumFreqs);
    if (!info->WeightAccum[slot])
        info->WeightAccum[slot] = zeroed<double>(info->WaveformLength);
    if (!info->Weights[slot] || !info->WeightAccum[slot]) {
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
        return -1;
    }
    int freqs = std::min(active_count(), info->NumFreqs);
    // Clears the whole slot first, so harmonics above the active count don't keep values of the
    // weight that was there before.
    std::fill(info->Weights[slot], info->Weights[slot] + 2 * info->NumFreqs, 0.0);
    std::copy(weight, weight + 2 * freqs, info->Weights[slot]);
    ++info->NumWeights;
    return slot;
}

// Finds the block with this weight pair or makes an empty one, so an element has one block per
// pair and repeated loads add up in it. Null means memory ran out.
KrylovBlock *spkFindKrylovBlock(KrylovElement *element, int pre, int post, KrylovInfo *info)
{
    for (KrylovBlock *b = element->Blocks; b; b = b->Next)
        if (b->PreWeight == pre && b->PostWeight == post)
            return b;
    // With segments, or with another destination, the block has no Data and Count starts at 0;
    // spkLoadSegment supplies the storage later.
    bool stored = info->Destination == 2 && !info->UseSegments;
    int entries = stored ? (info->UsePacking ? info->NumPacked : half_bins(info)) : 0;
    // Time samples take n doubles (every reader stops there), a spectrum
    // its stored bins: the blocks keep their layout for as long as they live
    // (a change of layout drops them).
    size_t doubles = !stored ? 0 : info->TimeDomainBlocks ? (size_t)info->NumTimeSamples : 2 * (size_t)entries;
    static_assert(sizeof(KrylovBlock) % alignof(double) == 0, "values behind a block misaligned");
    // Block and values share one allocation, which is why free_block compares Data with
    // inline_data before freeing it.
    auto *b = static_cast<KrylovBlock *>(std::calloc(1, sizeof(KrylovBlock) + doubles * sizeof(double)));
    if (!b) {
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
        return nullptr;
    }
    b->PreWeight = pre;
    b->PostWeight = post;
    b->IsFreqDomain = !info->TimeDomainBlocks;
    if (stored) {
        b->Data = inline_data(b);
        b->Count = entries;
    }
    b->Next = element->Blocks;
    element->Blocks = b;
    return b;
}

// Adds one spectrum of n + 2 doubles to the element's block. Returns 1 when it was stored or there
// was nothing to store, and 0 on failure.
int spkLoadSpectrum(SparseElement *e, double *spectrum, const SpectralVector *pre, const SpectralVector *post,
                    KrylovInfo *info)
{
    // The windowed stage keeps its own block matrix; nothing is stored here.
    if (info->Destination != 2)
        return 1;
    int n = info->NumTimeSamples;
    // Leaves before any weight, record or block is made, so a zero load costs no memory.
    if (is_zero_spectrum(spectrum, n + 2))
        return 1;
    int indices[2] = {0, 0};
    const SpectralVector *weights[2] = {pre, post};
    for (int w = 0; w < 2; ++w) {
        const double *weight = reinterpret_cast<const double *>(weights[w]);
        // The pre-weight is handled first, so if both weights are the same new vector, the second
        // pass matches the slot just added and both get one index.
        int index = spkMatchExactWeight(weight, info);
        if (index < 0)
            index = spkAddNewWeightingFunction(weight, info);
        if (index < 0)
            return 0;
        indices[w] = index;
    }
    KrylovElement *element = spkEnsureElement(e);
    // Null without a raised error means that the element has no place in the matrix, such as the
    // trash can element, so the load is dropped and not reported as failed.
    if (!element)
        return gCircuit->ErrorLevel > 3 ? 0 : 1;
    KrylovBlock *b = spkFindKrylovBlock(element, indices[0], indices[1], info);
    if (!b || gCircuit->ErrorLevel > 3)
        return 0;
    if (info->UseSegments) {
        spkLoadSegment(spectrum, b, info, 1, info->SegThresh);
    } else if (info->UsePacking) {
        // Only bins in the packing map are kept; content at other bins is dropped.
        for (int i = 0; i < info->NumPacked; ++i) {
            b->Data[2 * i] += spectrum[2 * info->PackedToBin[i]];
            b->Data[2 * i + 1] += spectrum[2 * info->PackedToBin[i] + 1];
        }
    } else if (info->TimeDomainBlocks) {
        // The loaders hand spectra; the block keeps time samples, so that the
        // products need no transform of their own.
        double *td = info->TdBuffer;
        // The transform works in place, so it runs on a copy and the caller's spectrum stays
        // intact. The copy takes n + 2 doubles, of which n samples are left afterwards.
        std::copy(spectrum, spectrum + n + 2, td);
        inverse_fft(td, td, n);
        for (int t = 0; t < n; ++t)
            b->Data[t] += td[t];
    } else {
        for (int i = 0; i < n + 2; ++i)
            b->Data[i] += spectrum[i];
    }
    return 1;
}

// Returns the address of the quad's first value for the caller to write to, making the quad,
// zeroed, on first request. Null when the destination stores no quads, a harmonic is out of range
// or memory ran out.
double *spkGetFDD_Quad(SparseElement *e, int outHarmonic, int inHarmonic)
{
    auto *info = static_cast<KrylovInfo *>(gCircuit->KrylovRecord);
    KrylovElement *element = info && info->Destination == 2 ? spkEnsureElement(e) : nullptr;
    if (!info || info->Destination != 2 || !element || outHarmonic < 0 || inHarmonic < 0 ||
        outHarmonic >= info->NumFreqs || inHarmonic >= info->NumFreqs)
        return nullptr;
    if (!element->QuadTable) {
        element->QuadTable = zeroed<QuadElement *>(info->NumFreqs);
        if (!element->QuadTable) {
            PrintErrorMessages(9, nullptr, nullptr);
            return nullptr;
        }
    }
    // Each output harmonic has a list ascending by input harmonic. With 1 and 4 present, a request
    // for 3 stops at the link to 4 and goes in between; a request for 4 returns the existing quad.
    QuadElement **link = &element->QuadTable[outHarmonic];
    while (*link && (*link)->InputHarmonic < inHarmonic)
        link = &(*link)->Next;
    if (*link && (*link)->InputHarmonic == inHarmonic)
        return &(*link)->Re11;
    auto *q = zeroed<QuadElement>(1);
    if (!q) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    q->InputHarmonic = inHarmonic;
    q->Next = *link;
    *link = q;
    return &q->Re11;
}

// Gives the place to load linear values into. For destination 2 that is one buffer shared by all
// elements and cleared here, so spkUnloadDiagScratch has to run before the next call or the values
// are lost.
ConversionMatrix *spkGetDiagScratch(SparseElement *e)
{
    auto *info = static_cast<KrylovInfo *>(gCircuit->KrylovRecord);
    if (!info || info->Destination != 2)
        return e->ConversionMatrix;
    std::fill(info->DiagBlocks, info->DiagBlocks + 4 * (size_t)info->NumFreqs, 0.0);
    return info->DiagBlockRows;
}

// Adds the scratch row to the element's record. For other destinations the load went straight into
// the element's own matrix, so nothing is left to move.
void spkUnloadDiagScratch(SparseElement *e)
{
    auto *info = static_cast<KrylovInfo *>(gCircuit->KrylovRecord);
    if (!info || info->Destination != 2)
        return;
    KrylovElement *element = spkEnsureElement(e);
    if (!element)
        return;
    int freqs = std::min(active_count(), info->NumFreqs);
    // Each 2x2 block has the form re, -im, im, re, so entries 0 and 2 carry the complex value: a
    // block 2, -3, 3, 2 adds 2 + 3j.
    const double *d = info->DiagBlocks;
    if (element->LinUniform) {
        // A row of one value at every harmonic keeps the record uniform:
        // each harmonic's sum would be the same one.
        bool uniform = freqs == info->NumFreqs;
        // Starts from false when fewer than NumFreqs harmonics are active, because a change to the
        // single value would also alter the inactive ones.
        for (int k = 1; k < freqs && uniform; ++k)
            uniform = same_bits(d[4 * k], d[0]) && same_bits(d[4 * k + 2], d[2]);
        if (uniform) {
            element->LinValue[0] += d[0];
            element->LinValue[1] += d[2];
            return;
        }
        if (!expand_linear(element, info))
            return;
    }
    double *lin = element->LinFull;
    for (int k = 0; k < freqs; ++k) {
        lin[2 * k] += d[4 * k];
        lin[2 * k + 1] += d[4 * k + 2];
    }
}

// The stride lets one loop serve both forms, since a uniform record has a single pair to give out
// at every harmonic.
void spkCopyLinSpectrum(const KrylovElement *e, int count, double *out)
{
    size_t stride = spkLinStride(e);
    const double *lin = spkLinValues(e);
    for (int k = 0; k < count; ++k) {
        out[2 * k] = lin[stride * k];
        out[2 * k + 1] = lin[stride * k + 1];
    }
}

// Returns 0 when the load was stored or doesn't apply here, and 9, the out-of-memory error level
// used in this code, when it failed.
int spkRouteNonlinear(SparseElement *e, double *spectrum, const SpectralVector *pre, const SpectralVector *post,
                      bool capacitive)
{
    auto *info = static_cast<KrylovInfo *>(gCircuit->KrylovRecord);
    if (!info || info->Destination != 2 || !e || e == &gCircuit->Matrix->TrashCanElement)
        return 0;
    // A charge's pre-weight is j omega, times the load's own pre-weight.
    static std::vector<SpectralVector> combined;
    if (capacitive && pre) {
        int freqs = std::min(active_count(), info->NumFreqs);
        // The buffer is reused by later calls. That works because spkAddNewWeightingFunction
        // copies the weight instead of keeping the pointer.
        combined.assign((size_t)info->NumFreqs, SpectralVector{0.0, 0.0});
        for (int k = 0; k < freqs; ++k) {
            double omega = info->Weights[1][2 * k + 1];
            // Multiplies by j omega: with omega = 2 and a pre-weight of 3 + 4j the result is -8 +
            // 6j.
            combined[(size_t)k] = {-omega * pre[k].Im, omega * pre[k].Re};
        }
        pre = combined.data();
    } else if (capacitive) {
        // Passing slot 1 itself makes the match below find index 1, so a plain charge adds no new
        // weight.
        pre = reinterpret_cast<const SpectralVector *>(info->Weights[1]);
    }
    return spkLoadSpectrum(e, spectrum, pre, post, info) ? 0 : 9;
}

// Gives direct access to the linear values: two doubles while the record is uniform, a pair per
// harmonic once expanded. Expanding moves them, so the pointer should not be kept across loads.
double *spkGetCxDiag(SparseElement *e, KrylovInfo *)
{
    KrylovElement *element = spkElementOf(e);
    return element ? spkLinValues(element) : nullptr;
}

// out needs n + 2 doubles. Bins outside the packing map come out as zero.
void spkUnpackSpectrum(double *out, const double *packed, KrylovInfo *info)
{
    std::fill(out, out + info->NumTimeSamples + 2, 0.0);
    for (int i = 0; i < info->NumPacked; ++i) {
        out[2 * info->PackedToBin[i]] = packed[2 * i];
        out[2 * info->PackedToBin[i] + 1] = packed[2 * i + 1];
    }
}

// Turns whichever storage the block has into a full half spectrum in TdBuffer. The result lasts
// until the next use of that buffer, and changing it does not change the block. Null means the
// block holds nothing.
double *spkGetFreqDomSpectrum(KrylovBlock *block, KrylovInfo *info)
{
    int n = info->NumTimeSamples;
    if (info->UseSegments) {
        if (!block->Segments)
            return nullptr;
        spkConvertSegListToSpectrum(info->TdBuffer, block, info);
    } else if (info->UsePacking) {
        spkUnpackSpectrum(info->TdBuffer, block->Data, info);
    } else if (!block->Data) {
        return nullptr;
    } else if (!block->IsFreqDomain) {
        std::copy(block->Data, block->Data + n, info->TdBuffer);
        // The n samples become n + 2 doubles of spectrum in place, which TdBuffer has room for.
        ffa(info->TdBuffer, info->TdBuffer, n);
    } else {
        std::copy(block->Data, block->Data + n + 2, info->TdBuffer);
    }
    return info->TdBuffer;
}

// Gives time samples either as the block's own data or in TdBuffer, so callers must treat the
// result as read-only and short-lived.
double *Compute_tdSpectrum(KrylovBlock *block, KrylovInfo *info)
{
    int n = info->NumTimeSamples;
    if (!block->IsFreqDomain && !info->UseSegments && !info->UsePacking)
        return block->Data;
    double *spectrum = spkGetFreqDomSpectrum(block, info);
    if (!spectrum)
        return nullptr;
    inverse_fft(spectrum, spectrum, n);
    return spectrum;
}

// Spreads a vector of harmonics over the FFT bins, applies the weight and transforms to n time
// samples. out needs n + 2 doubles for the spectrum; weight 0 means none.
void spkApplyPostWeight(double *out, const double *x, int weight, KrylovInfo *info)
{
    int n = info->NumTimeSamples, freqs = gCircuit->NumLargeSignalFreqs;
    const int *bins = gCircuit->FFTBinOfFreq;
    const double *w = weight > 0 ? info->Weights[weight] : nullptr;
    std::fill(out, out + n + 2, 0.0);
    // The constant term has no imaginary part in x, so only the real part of its weight counts.
    out[2 * bins[0]] = w ? x[0] * w[0] : x[0];
    for (int k = 1; k < freqs; ++k) {
        // x is packed as one real for harmonic 0 and then pairs: harmonic 1 is at x[1] and x[2],
        // harmonic 2 at x[3] and x[4].
        double re = x[2 * k - 1], im = x[2 * k];
        if (w) {
            double wr = w[2 * k], wi = w[2 * k + 1];
            out[2 * bins[k]] = re * wr - im * wi;
            out[2 * bins[k] + 1] = re * wi + im * wr;
        } else {
            out[2 * bins[k]] = re;
            out[2 * bins[k] + 1] = im;
        }
    }
    inverse_fft(out, out, n);
}

void spkPrintPackingInfo(SparseMatrix *, KrylovInfo *info)
{
    int half = half_bins(info);
    long blocks = 0, samples = 0, segments = 0;
    for (KrylovElement *element : *info->Elements)
        for (KrylovBlock *b = element->Blocks; b; b = b->Next) {
            if (b->Data) {
                ++blocks;
                samples += b->Count;
            } else if (info->UseSegments) {
                for (SpectralSegment *s = b->Segments; s; s = s->Next) {
                    ++blocks;
                    ++segments;
                    samples += s->Count;
                }
            }
        }
    // What the blocks would take if each held the full half spectrum: two blocks of 5 bins each
    // with half = 9 show 10 of 18. Each segment counts as a block of its own.
    double total = (double)blocks * half;
    status_printf("KrBlocks=%ld, SpectralSamples: %ld / %.0f (%.4g%%)\n", blocks, samples, total,
                  total > 0 ? 100.0 * samples / total : 0.0);
    int packed = info->UsePacking ? info->NumPacked : half;
    status_printf("Pure packing: %d / %d (%.4g%%)\n", packed, half, 100.0 * packed / half);
    if (info->UseSegments)
        status_printf("NumSegments=%ld\n", segments);
}

// ---- Segment store -----------------------------------------------------------------

double *spkLoadSegment(double *spectrum, KrylovBlock *block, KrylovInfo *info, int select, double threshold)
{
    int half = info->NumTimeSamples / 2;
    // With select zero, no bins are added and the spectrum only goes to those the block holds
    // already.
    if (select) {
        int *marks = info->SegMarks;
        double largest = 0.0;
        for (int b = 0; b <= half; ++b) {
            largest = std::max(largest, std::fabs(spectrum[2 * b]) + std::fabs(spectrum[2 * b + 1]));
            marks[b] = 0;
        }
        // The cut is the threshold times the mean of the largest magnitude and that of bin 0: with
        // threshold 1e-3, largest 4 and bin 0 at 2 it is 3e-3.
        double cut = threshold * 0.5 * (largest + std::fabs(spectrum[0]) + std::fabs(spectrum[1]));
        // The floor keeps empty bins out: with a cut of 0 the comparison below would accept every
        // bin.
        cut = std::max(cut, 1e-100);
        // Marks are 0 for a bin not held, 1 for one in an earlier segment and 2 for one chosen
        // now. This keeps each bin in at most one segment of the block.
        for (SpectralSegment *s = block->Segments; s; s = s->Next)
            for (int i = 0; i < s->Count; ++i)
                marks[s->Bins[i]] = 1;
        int count = 0;
        for (int b = 0; b <= half; ++b)
            if (!marks[b] && std::fabs(spectrum[2 * b]) + std::fabs(spectrum[2 * b + 1]) >= cut &&
                (!info->UsePacking || info->BinToPacked[b] >= 0)) {
                marks[b] = 2;
                ++count;
            }
        if (count > 0) {
            auto *segment = zeroed<SpectralSegment>(1);
            double *values = segment ? zeroed<double>(2 * (size_t)count) : nullptr;
            int *binList = values ? zeroed<int>(count) : nullptr;
            // Each allocation is tried only if the one before succeeded, so this one test covers
            // all three. The early return leaves the block as it was, without any part of this
            // spectrum.
            if (!binList) {
                std::free(values);
                std::free(segment);
                gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
                return spectrum;
            }
            segment->Count = count;
            segment->Values = values;
            segment->Bins = binList;
            for (int b = 0, i = 0; b <= half; ++b)
                if (marks[b] == 2)
                    binList[i++] = b;
            SpectralSegment **link = &block->Segments;
            while (*link)
                link = &(*link)->Next;
            *link = segment;
            block->Count += count;
        }
    }
    // Adds to old and new segments alike, so a bin held already gets its share even when it is
    // below the cut this time.
    for (SpectralSegment *s = block->Segments; s; s = s->Next)
        for (int i = 0; i < s->Count; ++i) {
            s->Values[2 * i] += spectrum[2 * s->Bins[i]];
            s->Values[2 * i + 1] += spectrum[2 * s->Bins[i] + 1];
        }
    return spectrum;
}

// Keeps the bins and the memory, so the next load can add to the same places.
void spkClearSegList(SpectralSegment *list)
{
    for (SpectralSegment *s = list; s; s = s->Next)
        std::fill(s->Values, s->Values + 2 * s->Count, 0.0);
}

// Takes the address of the head so that the owner's pointer ends up null and no freed segment
// stays reachable.
void spkFreeSegList(SpectralSegment **list)
{
    for (SpectralSegment *s = *list; s;) {
        SpectralSegment *next = s->Next;
        std::free(s->Values);
        std::free(s->Bins);
        std::free(s);
        s = next;
    }
    *list = nullptr;
}

void spkConvertSegListToSpectrum(double *out, KrylovBlock *block, KrylovInfo *info)
{
    std::fill(out, out + info->NumTimeSamples + 2, 0.0);
    for (SpectralSegment *s = block->Segments; s; s = s->Next)
        for (int i = 0; i < s->Count; ++i) {
            // Assigns instead of adding, which is enough because a bin occurs in only one segment.
            out[2 * s->Bins[i]] = s->Values[2 * i];
            out[2 * s->Bins[i] + 1] = s->Values[2 * i + 1];
        }
}
