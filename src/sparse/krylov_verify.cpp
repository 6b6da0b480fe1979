// Discrete Fourier sums written out term by term, with the scaling of the
// harmonic-balance transforms: a transform-free reference for checking the
// matrix-free products and the conversion-matrix loads.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fourier/fourier.h"
#include "sparse/block_math.h"
#include "sparse/block_nonlinear.h"
#include "sparse/krylov.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

// Sums samples[k]·e^(-jθ) for bins 0 to count/2 and stores interleaved Re/Im pairs, so an even
// count fills count + 2 doubles. The division by count is done here and not in InvGammaProdVec. A
// unit cosine over 4 samples (1, 0, -1, 0) sums to 2 and is stored as 0.5. The arrays must not
// overlap, since bins are written while samples are still being read.
void GammaProdVec(double *bins, const double *samples, int count)
{
    for (int i = 0; i <= count / 2; ++i) {
        double re = 0.0, im = 0.0;
        for (int k = 0; k < count; ++k) {
            double angle = kTwoPi * static_cast<double>(k) * i / count;
            re += samples[k] * std::cos(angle);
            im -= samples[k] * std::sin(angle);
        }
        bins[2 * i] = re / count;
        bins[2 * i + 1] = im / count;
    }
}

// Rebuilds the samples from the half spectrum that GammaProdVec writes and expects an even count.
// The inner bins are doubled to stand for their conjugate partners, while DC and bin count/2 are
// counted once and their imaginary parts are ignored. With count 4, a 0.5 in the real part of bin
// 1 gives back 1, 0, -1, 0.
void InvGammaProdVec(double *samples, const double *bins, int count)
{
    int half = count / 2;
    for (int i = 0; i < count; ++i) {
        double value = bins[0] + (i % 2 == 0 ? 1.0 : -1.0) * bins[2 * half];
        for (int k = 1; k < half; ++k) {
            double angle = kTwoPi * static_cast<double>(k) * i / count;
            value += 2.0 * (bins[2 * k] * std::cos(angle) - bins[2 * k + 1] * std::sin(angle));
        }
        samples[i] = value;
    }
}

// The block's product taken bin by bin from its stored coefficients, without
// a transform. Harmonics are scaled as the transform's bins (x = DC + 2 sum
// Re(X_k e^{jk theta})); the DC input enters halved
// because both the direct and the conjugate route reach it. The Nyquist bin of
// a real coefficient is a single term, so it takes the conjugate route only.
void spkSegListMult(double *out, const double *in, int harmonics, KrylovBlock *block, KrylovInfo *info)
{
    using Complex = std::complex<double>;
    int n = info->NumTimeSamples, half = n / 2;
    // Weight index 0 means no weighting. The post weight scales the input before the product, and
    // the pre weight scales the result after it.
    const double *post = block->PostWeight > 0 ? info->Weights[block->PostWeight] : nullptr;
    const double *pre = block->PreWeight > 0 ? info->Weights[block->PreWeight] : nullptr;
    std::vector<Complex> x(harmonics), y(harmonics, 0.0);
    x[0] = Complex(in[0] * 0.5, 0.0);
    // Vectors are packed without an imaginary part for DC: entry 0 is DC, and harmonic k sits at
    // 2k-1 and 2k.
    for (int k = 1; k < harmonics; ++k)
        x[k] = Complex(in[2 * k - 1], in[2 * k]);
    if (post)
        for (int k = 0; k < harmonics; ++k)
            x[k] *= Complex(post[2 * k], post[2 * k + 1]);
    // Looks up the input by bin. A bin outside 0 to half, or one whose harmonic is not carried,
    // returns false and adds nothing to the product.
    auto at_bin = [&](int bin, Complex *value) {
        int h = bin >= 0 && bin <= half ? info->BinToFreq[bin] : -1;
        if (h < 0 || h >= harmonics)
            return false;
        *value = x[h];
        return true;
    };
    for (int a = 0; a < harmonics; ++a) {
        int c = -1; // the bin of harmonic a
        for (int bin = 0; bin <= half && c < 0; ++bin)
            if (info->BinToFreq[bin] == a)
                c = bin;
        // A harmonic without a bin keeps a zero result.
        if (c < 0)
            continue;
        for (SpectralSegment *segment = block->Segments; segment; segment = segment->Next)
            for (int i = 0; i < segment->Count; ++i) {
                int q = segment->Bins[i];
                Complex g(segment->Values[2 * i], segment->Values[2 * i + 1]), value;
                // Coefficient at -q with input at q + c. For q = 0 this would repeat the direct
                // term below, hence q > 0.
                if (q + c <= half && q > 0 && at_bin(q + c, &value))
                    y[a] += std::conj(g) * value;
                if (c >= q && at_bin(c - q, &value))
                    y[a] += g * value;
                // Input at the negative bin c - q, read as the conjugate of bin q - c. When q
                // equals c, this line and the one above both read the halved DC, and together they
                // give the full term.
                if (q >= c && at_bin(q - c, &value))
                    y[a] += g * std::conj(value);
                // Aliased route: -q and -(n-q-c) add up to c - n, which is bin c again on n
                // samples. With n = 8, q = 3 and c = 2, the input is bin 3, since -3 - 3 = -6
                // wraps to 2. At q = half the input would be half - c, already taken by the route
                // above, so it is excluded.
                if (q < half && n - q - c <= half && at_bin(n - q - c, &value))
                    y[a] += std::conj(g) * std::conj(value);
            }
    }
    if (pre)
        for (int k = 0; k < harmonics; ++k)
            y[k] *= Complex(pre[2 * k], pre[2 * k + 1]);
    // The result is added to out, so callers clear it first if they want the product alone. The
    // imaginary part of DC has no slot and is dropped.
    out[0] += y[0].real();
    for (int k = 1; k < harmonics; ++k) {
        out[2 * k - 1] += y[k].real();
        out[2 * k] += y[k].imag();
    }
}

// Feeds unit inputs, DC and then the imaginary part of single harmonics, through spkSegListMult
// and through a pointwise product in time, and returns the largest absolute difference. A block
// with weights or without segments is not compared and also returns 0.
double spkCompareSegMultWithFFT_Mult(KrylovBlock *block, KrylovInfo *info)
{
    if (block->PreWeight != 0 || block->PostWeight != 0 || !block->Segments)
        return 0.0;
    int n = info->NumTimeSamples, harmonics = std::min(gCircuit->NumLargeSignalFreqs, info->NumFreqs);
    int length = 2 * harmonics - 1;
    const int *bins = gCircuit->FFTBinOfFreq;
    // The transforms run in place, so these buffers need n + 2 doubles to hold bins 0 to n/2 as
    // Re/Im pairs.
    std::vector<double> in((size_t)length), direct((size_t)length), input((size_t)n + 2), g((size_t)n + 2);
    double largest = 0.0;
    for (int i = 0; i < harmonics; ++i) {
        if (i == 1)
            continue;
        std::fill(in.begin(), in.end(), 0.0);
        std::fill(direct.begin(), direct.end(), 0.0);
        std::fill(input.begin(), input.end(), 0.0);
        if (i == 0) {
            in[0] = 1.0;
            input[0] = 1.0;
        } else {
            in[(size_t)(2 * i)] = 1.0;
            input[2 * (size_t)bins[i] + 1] = 1.0;
        }
        spkSegListMult(direct.data(), in.data(), harmonics, block, info);
        inverse_fft(input.data(), input.data(), n);
        spkConvertSegListToSpectrum(g.data(), block, info);
        inverse_fft(g.data(), g.data(), n);
        for (int t = 0; t < n; ++t)
            input[(size_t)t] *= g[(size_t)t];
        ffa(input.data(), input.data(), n);
        std::printf("i=%d\n", i);
        for (int k = 0; k < harmonics; ++k) {
            double re = input[2 * (size_t)bins[k]], im = input[2 * (size_t)bins[k] + 1];
            double dRe = direct[(size_t)(k == 0 ? 0 : 2 * k - 1)];
            std::printf("Cos[%d] %e %e\n", k, dRe, re);
            largest = std::max(largest, std::fabs(dRe - re));
            if (k > 0) {
                std::printf("Sin[%d] %e %e\n", k, direct[(size_t)(2 * k)], im);
                largest = std::max(largest, std::fabs(direct[(size_t)(2 * k)] - im));
            }
        }
        std::printf("\n");
    }
    return largest;
}

// Loads a conversion matrix from the waveform and checks its columns against unit harmonics
// multiplied by that waveform sample by sample. Returns the largest absolute difference, or -1 if
// the matrix cannot be obtained or loaded. The waveform must have n + 2 readable entries, although
// only the first n are used as samples.
double CompareFFT_Formulation(const double *waveform)
{
    int n = gCircuit->NumTimePoints, harmonics = gCircuit->NumLargeSignalFreqs;
    const int *bins = gCircuit->FFTBinOfFreq;
    // The loader gets a writable copy, and the reference product uses kept, so it does not depend
    // on what the load leaves in its buffer.
    std::vector<double> kept(waveform, waveform + n), load(waveform, waveform + n + 2);
    SparseElement element{};
    if (GetConversionMatrix(&element.ConversionMatrix, 1, gCircuit->ArrayManager) > 3)
        return -1.0;
    spbClearBlock(element.ConversionMatrix, harmonics);
    int routed = gCircuit->KrylovActive;
    // Switched off only around the load and restored before the status is looked at, so a failed
    // load leaves the flag as it was.
    gCircuit->KrylovActive = 0;
    int status = spbLoadNonlinearBlock(&element, load.data(), 1, 0, nullptr, 0);
    gCircuit->KrylovActive = routed;
    double largest = status ? -1.0 : 0.0;
    std::vector<double> unit((size_t)n + 2), samples((size_t)n), response((size_t)n + 2);
    // Computes one reference column: a unit real or imaginary bin is turned into samples,
    // multiplied by the waveform and transformed back.
    auto respond = [&](int bin, bool sine) {
        std::fill(unit.begin(), unit.end(), 0.0);
        unit[2 * (size_t)bin + (sine ? 1 : 0)] = 1.0;
        InvGammaProdVec(samples.data(), unit.data(), n);
        for (int t = 0; t < n; ++t)
            samples[(size_t)t] *= kept[(size_t)t];
        GammaProdVec(response.data(), samples.data(), n);
    };
    auto report = [&](const char *format, int t, int k, double block, double sampled) {
        std::printf(format, t, k, block, sampled);
        largest = std::max(largest, std::fabs(block - sampled));
    };
    for (int k = 0; k < harmonics && status == 0; ++k)
        for (bool sine : {false, true}) {
            if (sine && k == 0)
                continue;
            respond(bins[k], sine);
            for (int t = 0; t < harmonics; ++t) {
                // Each block is a 2x2 stored by rows: b[0] and b[2] answer a real input, b[1] and
                // b[3] an imaginary one. DC has no imaginary part, so its second row and second
                // column are not compared.
                const double *b = spbBlockAt(element.ConversionMatrix, t, k);
                double re = response[2 * (size_t)bins[t]], im = response[2 * (size_t)bins[t] + 1];
                if (!sine) {
                    report("(%d, %d).Re11 = %e %e\n", t, k, b[0], re);
                    if (t > 0)
                        report("(%d, %d).Im21 = %e %e\n", t, k, b[2], im);
                } else {
                    report("(%d, %d).Im12 = %e %e\n", t, k, b[1], re);
                    if (t > 0)
                        report("(%d, %d).Re22 = %e %e\n", t, k, b[3], im);
                }
            }
        }
    ReturnConversionMatrix(element.ConversionMatrix, gCircuit->ArrayManager);
    return largest;
}

// Allocates m by m blocks of 4 doubles in one contiguous area, with row i starting at double
// 4·i·m; for m = 3, row 2 starts at 24 of 36. The values are uninitialized. Returns null if either
// allocation fails, with nothing left allocated.
ConversionMatrix *NewBlock(int m)
{
    auto *rows = static_cast<ConversionMatrix *>(std::calloc((size_t)std::max(m, 1), sizeof(ConversionMatrix)));
    auto *area = static_cast<double *>(std::malloc(sizeof(double) * 4 * (size_t)std::max(m * m, 1)));
    if (!rows || !area) {
        std::free(rows);
        std::free(area);
        return nullptr;
    }
    for (int i = 0; i < m; ++i)
        rows[i].Row = area + 4 * (size_t)i * m;
    // Even an empty block has one row entry, which keeps the area reachable for FreeNewBlock.
    if (m == 0)
        rows[0].Row = area;
    return rows;
}

// Releases a block from NewBlock; rows[0].Row must still point to the start of the shared area.
// Null is accepted.
void FreeNewBlock(ConversionMatrix *rows)
{
    if (!rows)
        return;
    std::free(rows[0].Row);
    std::free(rows);
}

// Takes its size from the circuit and not from the block, so the block must have been created with
// at least NumLargeSignalFreqs rows.
void ClearFullBlock(ConversionMatrix *rows)
{
    int harmonics = gCircuit->NumLargeSignalFreqs;
    for (int r = 0; r < harmonics; ++r)
        std::fill(rows[r].Row, rows[r].Row + 4 * (size_t)harmonics, 0.0);
}
