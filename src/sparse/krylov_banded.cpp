// The circuit's block matrix loaded from the Krylov records with every
// coefficient's couplings kept up to the bandwidth its spectrum needs (the
// relative threshold of the direct loads): the windowed start solves it
// directly, and its factor and solve check the records against the direct
// loads. Couplings the threshold drops make it an approximation of the
// Jacobian; with all of them it is the Jacobian itself.
#include <algorithm>
#include <cstdlib>
#include <vector>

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

} // namespace

// Rebuilds the matrix from the records at each call: linear values first, then the quadratic
// couplings, then each coefficient block at its own bandwidth. The clear has to come first because
// these terms add up on the same element.
void spkLoadBandedPc(SparseMatrix *matrix, KrylovInfo *info)
{
    // KrylovActive is held at zero while the block loads run and put back at the end, so an early
    // return added in between would have to restore it as well.
    int saved = gCircuit->KrylovActive;
    gCircuit->KrylovActive = 0;
    spbClear(matrix);
    int freqs = std::min(active_count(), info->NumFreqs), half = info->NumTimeSamples / 2;
    double largest = spbOmega(freqs - 1);
    std::vector<double> linear;
    for (const KrylovElement *element : *info->Elements) {
        SparseElement *e = spkEntryOf(element)->Element;
        if (!e || !e->ConversionMatrix)
            continue;
        const double *lin = spkLinValues(element);
        // A uniform record does not hold one pair per harmonic, so its values are expanded into a
        // scratch spectrum first. The scratch vector lives outside the loop and is reused from
        // element to element.
        if (element->LinUniform) {
            linear.resize(2 * (size_t)info->NumFreqs);
            spkCopyLinSpectrum(element, info->NumFreqs, linear.data());
            lin = linear.data();
        }
        spbLoadComplex(reinterpret_cast<const SpectralVector *>(lin), e, 0);
        if (element->QuadTable)
            for (int k = 0; k < freqs; ++k)
                for (const QuadElement *q = element->QuadTable[k]; q; q = q->Next) {
                    if (q->InputHarmonic >= freqs)
                        continue;
                    // Only a coupling between different harmonics needs the off-diagonal storage.
                    // When it cannot be prepared, or the element is still reduced, the coupling is
                    // dropped and the load goes on.
                    if (q->InputHarmonic != k && spbPrepareCouplings(e, 2) != 0)
                        continue;
                    if (q->InputHarmonic != k && spbIsReduced(e->ConversionMatrix))
                        continue;
                    double *b = spbBlockAt(e, k, q->InputHarmonic);
                    b[0] += q->Re11;
                    b[1] += q->Im12;
                    b[2] += q->Im21;
                    b[3] += q->Re22;
                    // The bandwidth counts the diagonal: a coupling from harmonic 1 to harmonic 3
                    // needs |3 - 1| + 1 = 3.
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

int spkFactorBandedPc(SparseMatrix *matrix, KrylovInfo *)
{
    // A relative threshold that is zero or negative is replaced by 1e-3 for this factorisation
    // only; the circuit's setting is left alone.
    double rel = gCircuit->PivotRelThresh > 0 ? gCircuit->PivotRelThresh : 1e-3;
    return spbOrderAndFactor(matrix, gCircuit->RHS_SpectrumList, rel, gCircuit->PivotAbsThresh);
}

void spkSolveBandedPc(SparseMatrix *matrix, KrylovInfo *info, double *out, const double *in)
{
    int freqs = std::min(active_count(), info->NumFreqs), nodes = info->NodeCount;
    // One allocation serves both sides, the right-hand sides in the first half and the solutions
    // in the second. With 2 nodes and NumFreqs 4 it has 24 entries: right-hand sides start at 0, 4
    // and 8, solutions at 12, 16 and 20, the first of each being the ground's.
    std::vector<SpectralVector> store(2 * ((size_t)nodes + 1) * (size_t)info->NumFreqs);
    std::vector<SpectralVector *> rhs, solution;
    for (int i = 0; i <= nodes; ++i) {
        rhs.push_back(&store[(size_t)i * info->NumFreqs]);
        solution.push_back(&store[((size_t)nodes + 1 + i) * info->NumFreqs]);
    }
    CopyFlatVecToSpectralVec(rhs.data(), in, nodes, freqs);
    spbSolve(matrix, rhs.data(), solution.data());
    // The input was copied before the solve and is not read again, so out may be the same array as
    // in.
    CopySpectralVecToFlatVec(out, solution.data(), nodes, freqs);
}
