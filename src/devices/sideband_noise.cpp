// Noise sources seen through the adjoint vectors of a pumped circuit.
#include "devices/sideband_noise.h"

#include <cmath>

#include "devices/device_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"

namespace {

using cplx = std::complex<double>;

// A null vector reads as zero at every sideband, so callers can pass a missing second vector
// without a test of their own.
cplx value(const SpectralVector *v, int s) { return v ? cplx(v[s].Re, v[s].Im) : cplx(); }

int sideband_count() { return gCircuit ? gCircuit->NumSmallSignalFreqs : 0; }

// FFT bin of sideband j: the bin of its large-signal frequency, mirrored for
// a lower sideband (j odd sits at w_k - W, the image of bin b_k).
int sideband_bin(int j, int n)
{
    const int *bins = gCircuit->FFTBinOfFreq;
    // With n = 16 and bins[2] = 5, sideband 4 lands on bin 5 and sideband 3 on 16 - 5 = 11. The
    // remainder keeps a frequency on bin 0 at bin 0 instead of n, one past the end.
    return j % 2 ? (n - bins[(j + 1) / 2]) % n : bins[j / 2];
}

} // namespace

double AbsAvg(const double *w)
{
    int n = gCircuit ? gCircuit->NumTimePoints : 1;
    if (n <= 2)
        return std::fabs(w[0]);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += w[i];
    // The magnitude is taken after summing, so opposite signs cancel: samples 1, -3, 1, -3 give 1,
    // not 2.
    return std::fabs(sum / n);
}

int SS_TransformToTime(const SpectralVector *a, const SpectralVector *b, std::complex<double> *out)
{
    int n = gCircuit->NumTimePoints, m = sideband_count();
    // The transform reads all n bins, so those without a sideband must be zero.
    std::fill(out, out + n, cplx());
    for (int j = 0; j < m; ++j)
        out[sideband_bin(j, n)] = value(a, j) - value(b, j);
    return cfft(reinterpret_cast<double *>(out), n, 1);
}

std::complex<double> SS_FFT_Mpy(const SpectralVector *a1, const SpectralVector *a2, const SpectralVector *b1,
                                const SpectralVector *b2, const std::complex<double> *spectrum,
                                const double *waveform, SS_FFT_Work *work, double x, int full)
{
    int m = sideband_count();
    cplx out = 0.0;
    // The time-domain form includes every pair of sidebands, so a diagonal-only request takes the
    // sums below even under the Krylov flag.
    if (full && gCircuit->KrylovActive) {
        int n = gCircuit->NumTimePoints;
        work->first.resize((size_t)n);
        work->second.resize((size_t)n);
        SS_TransformToTime(b1, b2, work->first.data());
        SS_TransformToTime(a1, a2, work->second.data());
        for (int t = 0; t < n; ++t)
            out += waveform[t] * std::conj(work->first[(size_t)t]) * work->second[(size_t)t];
        // The transforms are unscaled, so one division by n remains: a single sideband with u = v
        // = 1 and a constant waveform 2 sums to 2n and returns 2x.
        return out * (x / n);
    }
    for (int i = 0; i < m; ++i) {
        cplx u = value(a1, i) - value(a2, i);
        if (u == 0.0)
            continue;
        for (int j = full ? 0 : i; j < (full ? m : i + 1); ++j) {
            cplx c;
            get_noise_correlation(&c, spectrum, i, j);
            out += std::conj(value(b1, j) - value(b2, j)) * x * c * u;
        }
    }
    return out;
}

std::complex<double> sideband_transfer(SpectralVector ***adjoint, int slot, int p, int n, int s)
{
    cplx t = p > 0 ? value(adjoint[slot][p], s) : cplx();
    if (n > 0)
        t -= value(adjoint[slot][n], s);
    return t;
}

void add_spectral_noise_current(SpectralVector ***adjoint, ComplexPair **correlation, int count, double density,
                                int p, int n, const char *instance, const char *kind)
{
    add_spectral_noise_pairs(
        correlation, count, density, [&](int slot, int s) { return sideband_transfer(adjoint, slot, p, n, s); },
        instance, kind);
}

SS_Modulation::SS_Modulation()
{
    size_t n = (size_t)(gCircuit ? gCircuit->NumTimePoints : 1);
    // The in-place real transform leaves n/2 + 1 complex bins, which need n + 2 doubles: 10 for n
    // = 8.
    waveform_.assign(n + 2, 0.0);
    spectrum_.assign(n + 2, 0.0);
}

void SS_Modulation::transform(int count)
{
    size_t n = waveform_.size() - 2;
    // Starting at 1 or later keeps the k - 1 read inside the array even for a count of 0.
    for (size_t k = (size_t)std::max(count, 1); k < n; ++k)
        waveform_[k] = waveform_[k - 1];
    // The transform overwrites its input, while mean() and the time-domain product still need the
    // samples.
    std::copy(waveform_.begin(), waveform_.end(), spectrum_.begin());
    FullTransformToFreq(spectrum_.data());
}

std::complex<double> SS_Modulation::pair(SpectralVector ***adjoint, int i, int k, int p, int n, double x, int full)
{
    // transform() must have run since the last sample was written, or these bins do not match the
    // waveform.
    const auto *bins = reinterpret_cast<const std::complex<double> *>(spectrum_.data());
    return SS_FFT_Mpy(adjoint[i][p], adjoint[i][n], adjoint[k][p], adjoint[k][n], bins, waveform_.data(), &work_, x,
                      full);
}

double sideband_hertz(int s) { return std::fabs(spbOmega(s)) / devices::kTwoPi; }
