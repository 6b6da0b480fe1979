// The per-harmonic preconditioner of matrix-free harmonic balance: for every
// harmonic k the complex circuit matrix that the linearised circuit has at
// omega_k alone (couplings between harmonics dropped, each time-varying
// coefficient taken at its mean). All of them share one structure, so GJN is
// ordered once and every harmonic is factored and solved through its index
// frame.
#include <algorithm>
#include <cstdlib>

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
// quad and the mean of every coefficient times its weights.
void element_value(const KrylovElement *element, const KrylovInfo *info, int k, double *re, double *im)
{
    *re = element->LinSpectrum[2 * k];
    *im = element->LinSpectrum[2 * k + 1];
    if (element->QuadTable)
        for (const QuadElement *q = element->QuadTable[k]; q && q->InputHarmonic <= k; q = q->Next)
            if (q->InputHarmonic == k) {
                *re += q->Re11;
                *im += q->Im21;
            }
    for (const KrylovBlock *b = element->Blocks; b; b = b->Next) {
        double cr, ci;
        spkBlockMean(b, info, &cr, &ci);
        times_weight(info, b->PreWeight, k, &cr, &ci);
        times_weight(info, b->PostWeight, k, &cr, &ci);
        *re += cr;
        *im += ci;
    }
}

int install_frame(KrylovInfo *info)
{
    SparseMatrix *gjn = info->GJN;
    int status = spiCreateIntFrame(gjn);
    if (status)
        return status;
    info->PcMatVecLen = spiGetFrameMatVecLen(gjn);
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
    if (!info->PcMatVec) {
        // The ordering pass: GJN holds the values of the first harmonic
        // (or of DC when there is no other), so that the pivot order
        // follows a representative frequency.
        spClear(info->GJN);
        int k = freqs > 1 ? 1 : 0;
        for (KrylovElement *element : *info->Elements) {
            if (!element->GjnElement)
                continue;
            double re, im;
            element_value(element, info, k, &re, &im);
            element->GjnElement->Real = re;
            element->GjnElement->Imag = im;
        }
        return;
    }
    for (int k = 0; k < freqs; ++k)
        std::fill(info->PcMatVec[k], info->PcMatVec[k] + 2 * (size_t)info->PcMatVecLen, 0.0);
    for (KrylovElement *element : *info->Elements) {
        if (!element->GjnElement || element->GjnElement->FrameNumber < 0)
            continue;
        int e = element->GjnElement->FrameNumber;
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
    if (!info->PcMatVec) {
        int status = spOrderAndFactor(info->GJN, nullptr, gCircuit->PivotRelThresh > 0 ? gCircuit->PivotRelThresh : 1e-3,
                                      gCircuit->PivotAbsThresh, 1);
        if (status > 3)
            return status;
        if ((status = install_frame(info)) != 0)
            return status;
        spkLoadDiagPc(gCircuit->Matrix, info);
    }
    int freqs = std::min(active_count(), info->NumFreqs);
    for (int k = 0; k < freqs; ++k) {
        info->PcUseFrame[k] = 1;
        if (int status = spiFactorComplexMatrix(info->GJN, info->PcMatVec[k]); status > 3)
            return status;
    }
    return 0;
}

void spkSolveSingleDiagPc(SparseMatrix *gjn, double **pcMatVec, double *rhs, double *solution, int k)
{
    spiSolveComplexMatrix(gjn, pcMatVec[k], rhs, solution);
}

void spkSolveTranspSingleDiagPc(SparseMatrix *gjn, double **pcMatVec, double *rhs, double *solution, int k)
{
    spiSolveComplexTransposedMatrix(gjn, pcMatVec[k], rhs, solution);
}
