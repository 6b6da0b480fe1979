// Discrete Fourier sums written out term by term, with the scaling of the
// harmonic-balance transforms: a transform-free reference for checking the
// matrix-free products and the conversion-matrix loads.
#include <cmath>
#include <complex>
#include <vector>

#include "sparse/krylov.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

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
    const double *post = block->PostWeight > 0 ? info->Weights[block->PostWeight] : nullptr;
    const double *pre = block->PreWeight > 0 ? info->Weights[block->PreWeight] : nullptr;
    std::vector<Complex> x(harmonics), y(harmonics, 0.0);
    x[0] = Complex(in[0] * 0.5, 0.0);
    for (int k = 1; k < harmonics; ++k)
        x[k] = Complex(in[2 * k - 1], in[2 * k]);
    if (post)
        for (int k = 0; k < harmonics; ++k)
            x[k] *= Complex(post[2 * k], post[2 * k + 1]);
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
        if (c < 0)
            continue;
        for (SpectralSegment *segment = block->Segments; segment; segment = segment->Next)
            for (int i = 0; i < segment->Count; ++i) {
                int q = segment->Bins[i];
                Complex g(segment->Values[2 * i], segment->Values[2 * i + 1]), value;
                if (q + c <= half && q > 0 && at_bin(q + c, &value))
                    y[a] += std::conj(g) * value;
                if (c >= q && at_bin(c - q, &value))
                    y[a] += g * value;
                if (q >= c && at_bin(q - c, &value))
                    y[a] += g * std::conj(value);
                if (q < half && n - q - c <= half && at_bin(n - q - c, &value))
                    y[a] += std::conj(g) * std::conj(value);
            }
    }
    if (pre)
        for (int k = 0; k < harmonics; ++k)
            y[k] *= Complex(pre[2 * k], pre[2 * k + 1]);
    out[0] += y[0].real();
    for (int k = 1; k < harmonics; ++k) {
        out[2 * k - 1] += y[k].real();
        out[2 * k] += y[k].imag();
    }
}
