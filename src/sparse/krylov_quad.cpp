// Diagonal 2x2 blocks of a time-varying coefficient for the block-diagonal
// (quad) preconditioner. A real coefficient g(t) multiplying a harmonic
// input couples harmonic k to itself twice: directly through G(0) and, for
// k > 0, through the image term G(2k) that turns the conjugate of the input
// into output at +k. Keeping both gives each harmonic its full real 2x2
// block instead of a single complex number.
#include <algorithm>

#include "sparse/block_math.h"
#include "sparse/krylov.h"

void spkLoadBlockDiagFromSpectrum(ConversionMatrix *table, const double *spectrum, const double *pre,
                                  const double *post, const int *harmonicBins, int harmonics, int samples)
{
    using Complex = std::complex<double>;
    auto at = [](const double *values, int index) { return Complex(values[2 * index], values[2 * index + 1]); };
    double *dc = spbBlockAt(table, 0, 0);
    dc[0] += spectrum[0] * (pre ? pre[0] : 1.0) * (post ? post[0] : 1.0);
    int half = samples / 2;
    for (int k = 1; k < harmonics; ++k) {
        int image_bin = 2 * harmonicBins[k];
        Complex image = image_bin <= half ? at(spectrum, image_bin) : std::conj(at(spectrum, samples - image_bin));
        Complex direct = at(spectrum, 0);
        if (pre) {
            direct *= at(pre, k);
            image *= at(pre, k);
        }
        if (post) {
            direct *= at(post, k);
            image *= std::conj(at(post, k));
        }
        double *block = spbBlockAt(table, k, k);
        block[0] += direct.real() + image.real();
        block[1] += image.imag() - direct.imag();
        block[2] += image.imag() + direct.imag();
        block[3] += direct.real() - image.real();
    }
}

void spkLoadQuadDiagPc(SparseMatrix *matrix, KrylovInfo *info)
{
    int harmonics = std::min(gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs,
                             info->NumFreqs);
    spbClear(matrix);
    for (int col = 1; col <= info->NodeCount; ++col)
        for (SymbElement *s = info->SymbColHeads[col]; s; s = s->NextInCol) {
            SparseElement *e = s->Element;
            const KrylovElement *element = spkRecordOf(s);
            if (!e || !element || !e->ConversionMatrix)
                continue;
            e->Bandwidth = 1;
            for (int m = 0; m < harmonics; ++m) {
                const double *lin = spkLinValues(element) + spkLinStride(element) * m;
                double re = lin[0], im = lin[1];
                double *block = spbBlockAt(e, m, m);
                block[0] = re;
                block[1] = -im;
                block[2] = im;
                block[3] = re;
            }
            // Every storage (time samples, packed bins, segments) gives its
            // spectrum here, so segments need no refusal.
            for (KrylovBlock *b = element->Blocks; b; b = b->Next) {
                const double *spectrum = spkGetFreqDomSpectrum(b, info);
                if (!spectrum)
                    continue;
                spkLoadBlockDiagFromSpectrum(e->ConversionMatrix, spectrum,
                                             b->PreWeight > 0 ? info->Weights[b->PreWeight] : nullptr,
                                             b->PostWeight > 0 ? info->Weights[b->PostWeight] : nullptr,
                                             gCircuit->FFTBinOfFreq, harmonics, info->NumTimeSamples);
            }
        }
}
