// Discrete Fourier sums written out term by term, with the scaling of the
// harmonic-balance transforms: a transform-free reference for checking the
// matrix-free products and the conversion-matrix loads.
#include <cmath>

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
