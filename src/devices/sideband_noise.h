// Device noise in a pumped circuit. At one noise frequency the spectral noise
// analysis hands every kind the adjoint vectors of its outputs: per node one
// complex transfer per small-signal sideband (sideband 0 at the noise
// frequency, 2k - 1 at w_k - W and 2k at w_k + W). A stationary white source
// adds the same density at every sideband; a cyclostationary one (shot
// noise under a periodic current) also correlates sidebands i and j through
// the harmonic of its modulation at their difference frequency.
#pragma once
#include <complex>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/device_support.h"
#include "utils/arrays.h"

// |mean| of the circuit's FFT-size time samples w; the first sample's
// magnitude for an FFT of 1 or 2 points.
double AbsAvg(const double *w);

// out (N complex values, N the FFT size) = time form of the sideband vector
// a - b: sideband j sits on its FFT bin (the mirror N - b for a lower
// sideband), then an unscaled forward complex FFT. b may be null (zero).
// 0, or the FFT's failure status.
int SS_TransformToTime(const SpectralVector *a, const SpectralVector *b, std::complex<double> *out);

struct SS_FFT_Work {
    std::vector<std::complex<double>> first, second;
};

// The cyclostationary product sum_i sum_j conj(v_j) x C(i, j) u_i with
// u = a1 - a2 and v = b1 - b2 over the sidebands (null a2 or b2 count as 0).
// C(i, j) is the modulation's harmonic at the difference of the two
// sidebands' frequencies: `spectrum` holds it per FFT bin (bins 0 .. N/2, the
// layout FullTransformToFreq leaves), read through get_noise_correlation.
// full 0 keeps only the diagonal i = j. While the circuit's Krylov flag is
// set the same product is formed in the time domain from the modulation's N
// samples `waveform` with two FFTs instead.
std::complex<double> SS_FFT_Mpy(const SpectralVector *a1, const SpectralVector *a2, const SpectralVector *b1,
                                const SpectralVector *b2, const std::complex<double> *spectrum,
                                const double *waveform, SS_FFT_Work *work, double x, int full);

// Transfer of output `slot` at sideband s from a current injected from p
// to n: adjoint[slot][p][s] - adjoint[slot][n][s] (ground rows count as 0).
std::complex<double> sideband_transfer(SpectralVector ***adjoint, int slot, int p, int n, int s);

// A white source of density S whose transfer to output `slot` at sideband s
// is transfer_of(slot, s): every pair of outputs gets S sum_s a_s(i)
// conj(a_s(k)) over the small-signal sidebands, recorded as a contribution.
template <typename Transfer>
void add_spectral_noise_pairs(ComplexPair **correlation, int count, double density, Transfer transfer_of,
                              const char *instance, const char *kind)
{
    int m = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    devices::add_noise_correlation(correlation, count, instance, kind, [&](int i, int k) {
        std::complex<double> sum = 0.0;
        for (int s = 0; s < m; ++s)
            sum += transfer_of(i, s) * std::conj(transfer_of(k, s));
        return density * sum;
    });
}

// A white current source of density S between p and n (thermal noise of a
// conductance): every pair of outputs gets S sum_s a_s(i) conj(a_s(k)) over
// the small-signal sidebands, recorded as a contribution of the instance.
void add_spectral_noise_current(SpectralVector ***adjoint, ComplexPair **correlation, int count, double density,
                                int p, int n, const char *instance, const char *kind);

// The modulation w(t) of a cyclostationary noise current: its samples over
// the circuit's period and their spectrum (bins 0 .. N/2).
class SS_Modulation {
public:
    SS_Modulation();
    // Sample k, k below the circuit's FFT size.
    double &operator[](int k) { return waveform_[(size_t)k]; }
    // Fills the samples from `count` onwards with the last one set (an
    // instance evaluated once at its bias) and transforms them.
    void transform(int count);
    // |mean| of the samples.
    double mean() const { return AbsAvg(waveform_.data()); }
    // The pair (i, k) of outputs for the current density x w(t) between p
    // and n: sum over sidebands u, v of z_i(u) x c(u, v) conj(z_k(v)), c the
    // harmonic of w at the difference of their frequencies; full 0 keeps
    // u = v only.
    std::complex<double> pair(SpectralVector ***adjoint, int i, int k, int p, int n, double x, int full);

private:
    std::vector<double> waveform_, spectrum_;
    SS_FFT_Work work_;
};

// A current source between p and n whose density weight(s) depends on the
// sideband s alone (stationary noise): the pair (i, k) of outputs gets
// sum_s weight(s) z_i(s) conj(z_k(s)).
template <typename Weight>
std::complex<double> sideband_diagonal(SpectralVector ***adjoint, int i, int k, int p, int n, Weight weight)
{
    std::complex<double> sum = 0.0;
    int m = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for (int s = 0; s < m; ++s) {
        double w = weight(s);
        if (w != 0.0)
            sum += w * sideband_transfer(adjoint, i, p, n, s) * std::conj(sideband_transfer(adjoint, k, p, n, s));
    }
    return sum;
}

// |f| in hertz of small-signal sideband s of the present list.
double sideband_hertz(int s);
