// The per-harmonic preconditioner of matrix-free harmonic balance: for every
// harmonic k the complex circuit matrix that the linearised circuit has at
// omega_k alone (couplings between harmonics dropped, each time-varying
// coefficient taken at its mean). All of them share one structure, so GJN is
// ordered once and every harmonic is factored and solved through its index
// frame.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "sparse/block_math.h"
#include "sparse/krylov.h"
#include "sparse/sparse_internal.h"

namespace {

int active_count()
{
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs;
}

void times_weight(const KrylovInfo *info, int index, int k, double *re, double *im)
{
    if (index <= 0)
        return;
    const double *w = info->Weights[index];
    double r = *re * w[2 * k] - *im * w[2 * k + 1];
    *im = *re * w[2 * k + 1] + *im * w[2 * k];
    *re = r;
}

// The value of the element at harmonic k: linear value, the same-harmonic
// quad and the mean of every coefficient times its weights; mean(b, &re,
// &im) gives the mean of block b.
template <typename Mean>
void element_value_with(const KrylovElement *element, const KrylovInfo *info, int k, Mean mean, double *re,
                        double *im)
{
    *re = spkLinValues(element)[spkLinStride(element) * k];
    *im = spkLinValues(element)[spkLinStride(element) * k + 1];
    if (element->QuadTable)
        for (const QuadElement *q = element->QuadTable[k]; q && q->InputHarmonic <= k; q = q->Next)
            if (q->InputHarmonic == k) {
                *re += q->Re11;
                *im += q->Im21;
            }
    for (const KrylovBlock *b = element->Blocks; b; b = b->Next) {
        double cr, ci;
        mean(b, &cr, &ci);
        times_weight(info, b->PreWeight, k, &cr, &ci);
        times_weight(info, b->PostWeight, k, &cr, &ci);
        *re += cr;
        *im += ci;
    }
}

void element_value(const KrylovElement *element, const KrylovInfo *info, int k, double *re, double *im)
{
    auto mean = [info](const KrylovBlock *b, double *cr, double *ci) { spkBlockMean(b, info, cr, ci); };
    element_value_with(element, info, k, mean, re, im);
}

// The block means of every record, in record order, for the loads of one
// harmonic at a time: each mean is taken once per build, not per harmonic.
int take_block_means(KrylovInfo *info)
{
    size_t count = 0;
    for (const KrylovElement *element : *info->Elements)
        for (const KrylovBlock *b = element->Blocks; b; b = b->Next)
            ++count;
    if (count > info->PcBlockMeanCount || !info->PcBlockMeans) {
        std::free(info->PcBlockMeans);
        info->PcBlockMeanCount = 0;
        info->PcBlockMeans = static_cast<double *>(std::malloc(2 * std::max(count, (size_t)1) * sizeof(double)));
        if (!info->PcBlockMeans)
            return spNO_MEMORY;
        info->PcBlockMeanCount = count;
    }
    double *mean = info->PcBlockMeans;
    for (const KrylovElement *element : *info->Elements)
        for (const KrylovBlock *b = element->Blocks; b; b = b->Next, mean += 2)
            spkBlockMean(b, info, mean, mean + 1);
    return 0;
}

// element_value with the block means taken before; `mean` moves past the
// element's blocks.
void element_value_of_means(const KrylovElement *element, const KrylovInfo *info, int k, const double *&mean,
                            double *re, double *im)
{
    auto taken = [&mean](const KrylovBlock *, double *cr, double *ci) {
        *cr = mean[0];
        *ci = mean[1];
        mean += 2;
    };
    element_value_with(element, info, k, taken, re, im);
}

// Loads harmonic k into PcValues, as spkLoadDiagPc loads PcMatVec[k], and
// factors it.
int factor_one_harmonic(KrylovInfo *info, int k)
{
    double *values = info->PcValues;
    info->PcValuesHarmonic = -1;
    std::fill(values, values + 2 * (size_t)info->PcMatVecLen, 0.0);
    const double *mean = info->PcBlockMeans;
    for (const KrylovElement *element : *info->Elements) {
        double re, im;
        element_value_of_means(element, info, k, mean, &re, &im);
        int e = element->GjnFrame;
        if (e < 0)
            continue;
        values[2 * e] += re;
        values[2 * e + 1] += im;
    }
    int status = spiFactorComplexMatrix(info->GJN, values);
    if (status <= 3)
        info->PcValuesHarmonic = k;
    return status;
}

int install_frame(KrylovInfo *info)
{
    SparseMatrix *gjn = info->GJN;
    int status = spiCreateIntFrame(gjn);
    if (status)
        return status;
    info->PcMatVecLen = spiGetFrameMatVecLen(gjn);
    // From here on the factorisations read the frame numbers alone.
    const std::vector<SparseElement *> *gjnElements = info->GjnElements;
    for (size_t i = 0; i < info->Elements->size(); ++i) {
        SparseElement *element = gjnElements && i < gjnElements->size() ? (*gjnElements)[i] : nullptr;
        (*info->Elements)[i]->GjnFrame = element ? element->FrameNumber : -1;
    }
    delete info->GjnElements;
    info->GjnElements = nullptr;
    if (info->PcOneHarmonicAtATime) {
        // Every harmonic is factored and solved through the frame alone: it
        // moves to a holder without elements and GJN's elements go, the
        // records keeping their frame numbers. Where the factors of all
        // harmonics are kept (beside the flex-block preconditioner, in the
        // small-signal solves) GJN stays as it is.
        if (SparseMatrix *holder = spiFrameOnly(gjn)) {
            spDestroy(gjn);
            info->GJN = gjn = holder;
        }
        std::free(info->PcValues);
        info->PcValues = static_cast<double *>(std::calloc(2 * (size_t)info->PcMatVecLen + 2, sizeof(double)));
        info->PcValuesHarmonic = -1;
        std::free(info->PcUseFrame);
        info->PcUseFrame = static_cast<int *>(std::calloc(info->NumFreqs, sizeof(int)));
        return info->PcValues && info->PcUseFrame ? 0 : spNO_MEMORY;
    }
    info->PcMatVec = static_cast<double **>(std::calloc(info->NumFreqs, sizeof(double *)));
    if (!info->PcMatVec)
        return spNO_MEMORY;
    for (int k = 0; k < info->NumFreqs; ++k) {
        info->PcMatVec[k] = static_cast<double *>(std::calloc(2 * (size_t)info->PcMatVecLen + 2, sizeof(double)));
        if (!info->PcMatVec[k])
            return spNO_MEMORY;
    }
    info->PcCount = info->NumFreqs;
    std::free(info->PcUseFrame);
    info->PcUseFrame = static_cast<int *>(std::calloc(info->NumFreqs, sizeof(int)));
    return info->PcUseFrame ? 0 : spNO_MEMORY;
}

} // namespace

// The mean of the block's coefficient (its DC bin).
void spkBlockMean(const KrylovBlock *b, const KrylovInfo *info, double *re, double *im)
{
    *re = *im = 0.0;
    if (info->UseSegments) {
        if (b->Segments && b->Segments->Count > 0 && b->Segments->Bins[0] == 0) {
            *re = b->Segments->Values[0];
            *im = b->Segments->Values[1];
        }
    } else if (info->UsePacking) {
        if (b->Data) {
            *re = b->Data[0];
            *im = b->Data[1];
        }
    } else if (b->Data) {
        if (b->IsFreqDomain) {
            *re = b->Data[0];
        } else {
            double sum = 0.0;
            for (int t = 0; t < info->NumTimeSamples; ++t)
                sum += b->Data[t];
            *re = sum / info->NumTimeSamples;
        }
    }
}

double spkGetFreq(int k)
{
    const double *list = gCircuit->OmegaListInUse ? gCircuit->OmegaListInUse : gCircuit->OmegaList;
    return list ? list[k] : 0.0;
}

void spkLoadDiagPc(SparseMatrix *, KrylovInfo *info)
{
    int freqs = std::min(active_count(), info->NumFreqs);
    if (info->PcOneHarmonicAtATime && info->PcValues) {
        // The harmonics are loaded when they are factored.
        info->PcValuesHarmonic = -1;
        return;
    }
    if (!info->PcMatVec && !info->PcValues) {
        // The ordering pass: GJN holds the values of the first harmonic
        // (or of DC when there is no other), so that the pivot order
        // follows a representative frequency.
        spClear(info->GJN);
        int k = freqs > 1 ? 1 : 0;
        const std::vector<SparseElement *> *gjnElements = info->GjnElements;
        for (size_t i = 0; gjnElements && i < gjnElements->size() && i < info->Elements->size(); ++i) {
            SparseElement *target = (*gjnElements)[i];
            if (!target)
                continue;
            double re, im;
            element_value((*info->Elements)[i], info, k, &re, &im);
            target->Real = re;
            target->Imag = im;
        }
        return;
    }
    for (int k = 0; k < freqs; ++k)
        std::fill(info->PcMatVec[k], info->PcMatVec[k] + 2 * (size_t)info->PcMatVecLen, 0.0);
    for (KrylovElement *element : *info->Elements) {
        int e = element->GjnFrame;
        if (e < 0)
            continue;
        for (int k = 0; k < freqs; ++k) {
            double re, im;
            element_value(element, info, k, &re, &im);
            info->PcMatVec[k][2 * e] += re;
            info->PcMatVec[k][2 * e + 1] += im;
        }
    }
}

// Every harmonic, DC included, is factored through the frame: the circuit
// matrix keeps its block form for the rest of the analysis.
int spkFactorDiagPc(KrylovInfo *info)
{
    if (!info->PcMatVec && !info->PcValues) {
        int status = spOrderAndFactor(info->GJN, nullptr, gCircuit->PivotRelThresh > 0 ? gCircuit->PivotRelThresh : 1e-3,
                                      gCircuit->PivotAbsThresh, 1);
        if (status > 3)
            return status;
        if ((status = install_frame(info)) != 0)
            return status;
        spkLoadDiagPc(gCircuit->Matrix, info);
    }
    int freqs = std::min(active_count(), info->NumFreqs);
    if (info->PcOneHarmonicAtATime) {
        // Every harmonic is factored once here, for its status; the solves
        // factor each again when they reach it.
        if (int status = take_block_means(info); status)
            return status;
        for (int k = 0; k < freqs; ++k) {
            info->PcUseFrame[k] = 1;
            if (int status = factor_one_harmonic(info, k); status > 3)
                return status;
        }
        return 0;
    }
    for (int k = 0; k < freqs; ++k) {
        info->PcUseFrame[k] = 1;
        if (int status = spiFactorComplexMatrix(info->GJN, info->PcMatVec[k]); status > 3)
            return status;
    }
    return 0;
}

namespace {

// The factors of harmonic k: kept, or (PcOneHarmonicAtATime) made again
// from the same values spkFactorDiagPc factored without a failure, so that
// the factorisation succeeds again and gives the same factors.
double *harmonic_factors(KrylovInfo *info, int k)
{
    if (!info->PcOneHarmonicAtATime)
        return info->PcMatVec[k];
    if (info->PcValuesHarmonic != k)
        factor_one_harmonic(info, k);
    return info->PcValues;
}

} // namespace

void spkSolveDiagPcHarmonic(KrylovInfo *info, double *rhs, double *solution, int k)
{
    spiSolveComplexMatrix(info->GJN, harmonic_factors(info, k), rhs, solution);
}

void spkSolveDiagPcFlat(KrylovInfo *info, const double *in, double *out, int nodes, int freqs)
{
    SparseMatrix *frame = info->GJN;
    if (frame->Size == nodes && frame->ExtSize == nodes) {
        // Straight between the flat vectors and the frame's work vector.
        for (int k = 0; k < freqs; ++k)
            spiSolveComplexFlatHarmonic(frame, harmonic_factors(info, k), in, out, k, freqs);
        return;
    }
    std::vector<double> rhs(2 * (size_t)nodes + 2), solution(2 * (size_t)nodes + 2);
    for (int k = 0; k < freqs; ++k) {
        CopyFlatVecHmToCxVec(rhs.data(), in, k, nodes, freqs);
        rhs[0] = rhs[1] = 0.0;
        spkSolveDiagPcHarmonic(info, rhs.data(), solution.data(), k);
        CopyCxVecHmToFlatVec(out, solution.data(), k, nodes, freqs);
    }
}

void spkSolveSingleDiagPc(SparseMatrix *gjn, double **pcMatVec, double *rhs, double *solution, int k)
{
    spiSolveComplexMatrix(gjn, pcMatVec[k], rhs, solution);
}

void spkSolveTranspSingleDiagPc(SparseMatrix *gjn, double **pcMatVec, double *rhs, double *solution, int k)
{
    spiSolveComplexTransposedMatrix(gjn, pcMatVec[k], rhs, solution);
}
