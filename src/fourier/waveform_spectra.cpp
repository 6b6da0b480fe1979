// Spectra of device waveforms for harmonic balance: the forward transform of
// one period of samples, its compaction to the frequency list, and the
// harmonic bandwidth of a derivative spectrum.
#include <cmath>

#include "utils/records.h"
#include "fourier/fourier.h"

namespace {

double guardThreshold = 1e-4;

double Magnitude(const double *spectrum, int bin) { return std::fabs(spectrum[2 * bin]) + std::fabs(spectrum[2 * bin + 1]); }

} // namespace

void SetGuardThreshold(double threshold) { guardThreshold = threshold; }

double *FullTransformToFreq(double *waveform)
{
    int size = gCircuit->NumTimePoints;
    if (size > 2)
        ffa(waveform, waveform, size);
    else
        waveform[1] = 0.0;
    return waveform;
}

double *TransformToFreq(double *waveform)
{
    FullTransformToFreq(waveform);
    // Bins ascend with the frequency index, so moving bin b_k down to entry
    // k never overwrites a bin still to be moved.
    const int *bins = gCircuit->FFTBinOfFreq;
    for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k) {
        int b = bins[k];
        waveform[2 * k] = waveform[2 * b];
        waveform[2 * k + 1] = waveform[2 * b + 1];
    }
    return waveform;
}

double *TransformToTime(const double *spectrum, double *samples)
{
    int size = gCircuit->NumTimePoints;
    const int *bins = gCircuit->FFTBinOfFreq;
    // Entries at a negative frequency are stored conjugated, so each value
    // sits on its bin as it is; every other bin is zero.
    int cursor = 0;
    for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k) {
        int b = bins[k];
        for (; cursor < b; ++cursor)
            samples[2 * cursor] = samples[2 * cursor + 1] = 0.0;
        samples[2 * b] = spectrum[2 * k];
        samples[2 * b + 1] = b == 0 ? 0.0 : spectrum[2 * k + 1];
        cursor = b + 1;
    }
    for (int i = 2 * cursor; i < size + 2; ++i)
        samples[i] = 0.0;
    inverse_fft(samples, samples, size);
    return samples;
}

int FindBandwidth(const double *spectrum, int half, double, double scale)
{
    double largest = Magnitude(spectrum, 0);
    double limit = guardThreshold * largest;
    int bandwidth = half + 1;
    bool below = false;
    for (int i = 1; i <= half; ++i) {
        double t = Magnitude(spectrum, i);
        if (!below && t <= limit) {
            below = true;
            bandwidth = i + 1;
        } else if (below && t > limit) {
            below = false;
            bandwidth = half + 1;
        }
        if (t > limit && t > largest) {
            largest = t;
            limit = guardThreshold * t;
        }
    }
    if (largest * scale < 1e-12 || gHarmonicRelaxation)
        return largest == 0.0 ? 0 : 1;
    if (bandwidth == 2 && guardThreshold * limit > Magnitude(spectrum, 1))
        return 1;
    return bandwidth;
}
