// The banded preconditioner of matrix-free harmonic balance: the circuit's
// block matrix loaded from the Krylov records with every coefficient's
// couplings kept up to the bandwidth its spectrum needs (the relative
// threshold of the direct loads), factored by the block LU and solved per
// Krylov step. Couplings the threshold drops make it an approximation of the
// Jacobian; with all of them it is the Jacobian itself.
#include <algorithm>
#include <cstdlib>

#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/block_nonlinear.h"
#include "sparse/krylov.h"

namespace {

int active_count()
{
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs;
}

// Per-node spectra of the solve, made on first use.
bool ensure_vectors(KrylovInfo *info)
{
    if (info->FlexPcRhs && info->FlexPcSol)
        return true;
    int count = info->NodeCount + 1;
    info->FlexPcRhs = static_cast<double **>(std::calloc(count, sizeof(double *)));
    info->FlexPcSol = static_cast<double **>(std::calloc(count, sizeof(double *)));
    if (!info->FlexPcRhs || !info->FlexPcSol)
        return false;
    for (int i = 0; i < count; ++i) {
        info->FlexPcRhs[i] = static_cast<double *>(std::calloc(2 * (size_t)info->NumFreqs, sizeof(double)));
        info->FlexPcSol[i] = static_cast<double *>(std::calloc(2 * (size_t)info->NumFreqs, sizeof(double)));
        if (!info->FlexPcRhs[i] || !info->FlexPcSol[i])
            return false;
    }
    return true;
}

SpectralVector **as_spectra(double **table) { return reinterpret_cast<SpectralVector **>(table); }

} // namespace

void spkFreeBandedPc(KrylovInfo *info)
{
    for (double **table : {info->FlexPcRhs, info->FlexPcSol}) {
        if (!table)
            continue;
        for (int i = 0; i <= info->NodeCount; ++i)
            std::free(table[i]);
        std::free(table);
    }
    info->FlexPcRhs = info->FlexPcSol = nullptr;
}

void spkLoadBandedPc(SparseMatrix *matrix, KrylovInfo *info)
{
    int saved = gCircuit->KrylovActive;
    gCircuit->KrylovActive = 0;
    spbClear(matrix);
    int freqs = std::min(active_count(), info->NumFreqs), half = info->NumTimeSamples / 2;
    double largest = spbOmega(freqs - 1);
    for (const KrylovElement *element : *info->Elements) {
        SparseElement *e = nullptr;
        for (SymbElement *s = info->SymbRowHeads[element->Row]; s && !e; s = s->NextInRow)
            if (s->Record == element)
                e = s->Element;
        if (!e || !e->ConversionMatrix)
            continue;
        spbLoadComplex(reinterpret_cast<const SpectralVector *>(element->LinSpectrum), e, 0);
        if (element->QuadTable)
            for (int k = 0; k < freqs; ++k)
                for (const QuadElement *q = element->QuadTable[k]; q; q = q->Next) {
                    if (q->InputHarmonic >= freqs || (q->InputHarmonic != k && spbIsReduced(e->ConversionMatrix)))
                        continue;
                    double *b = spbBlockAt(e, k, q->InputHarmonic);
                    b[0] += q->Re11;
                    b[1] += q->Im12;
                    b[2] += q->Im21;
                    b[3] += q->Re22;
                    spbSetBandwidth(e, std::abs(k - q->InputHarmonic) + 1);
                }
        for (KrylovBlock *block = element->Blocks; block; block = block->Next) {
            double *spectrum = spkGetFreqDomSpectrum(block, info);
            if (!spectrum)
                continue;
            const auto *pre = reinterpret_cast<const SpectralVector *>(
                block->PreWeight > 0 ? info->Weights[block->PreWeight] : nullptr);
            const auto *post = reinterpret_cast<const SpectralVector *>(
                block->PostWeight > 0 ? info->Weights[block->PostWeight] : nullptr);
            int bandwidth = FindBandwidth(spectrum, half, 0.0, pre ? largest : 1.0);
            if (bandwidth <= 0)
                continue;
            Load_FreqNonlinearR_Freq(e, spectrum, bandwidth, pre, post);
            spbSetBandwidth(e, std::min(freqs, bandwidth));
        }
    }
    gCircuit->KrylovActive = saved;
}

int spkFactorBandedPc(SparseMatrix *matrix, KrylovInfo *info)
{
    if (!ensure_vectors(info))
        return 9;
    double rel = gCircuit->PivotRelThresh > 0 ? gCircuit->PivotRelThresh : 1e-3;
    return spbOrderAndFactor(matrix, gCircuit->RHS_SpectrumList, rel, gCircuit->PivotAbsThresh);
}

void spkSolveBandedPc(SparseMatrix *matrix, KrylovInfo *info, double *out, const double *in)
{
    int freqs = std::min(active_count(), info->NumFreqs), nodes = info->NodeCount;
    SpectralVector **rhs = as_spectra(info->FlexPcRhs), **solution = as_spectra(info->FlexPcSol);
    CopyFlatVecToSpectralVec(rhs, in, nodes, freqs);
    spbSolve(matrix, rhs, solution);
    CopySpectralVecToFlatVec(out, solution, nodes, freqs);
}
