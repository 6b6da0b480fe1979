// Oscillator FM-noise contributions of single noise sources. V is one
// spectrum per node (one complex value per large-signal frequency): the
// oscillator's frequency sensitivity to a current injected there. Each helper
// returns the non-negative contribution of one source between nodes a and b.
#pragma once
#include <complex>
#include <vector>

struct SpectralVector;

// White source of density S: |S| sum_k |V[a]_k - V[b]_k|^2.
double FM_Res(SpectralVector *const *V, int a, int b, double S);
// A stationary source whose density at large-signal harmonic k is S[k]:
// sum_k |S[k]| |V[a]_k - V[b]_k|^2.
double FM_ResDensities(SpectralVector *const *V, int a, int b, const std::vector<double> &S);
// Thermal noise of R in series with L_ind: the density at harmonic k scales
// with Re 1/(R + j w_k L_ind); at DC w is 2 pi f.
double FM_ResInd(SpectralVector *const *V, int a, int b, const double *omega, double f, double R, double L_ind,
                 double S);
// Cyclostationary shot noise whose density follows the current spectrum I
// (I[0] at DC; at least 2n - 1 entries for n large-signal frequencies).
double FM_Shot(SpectralVector *const *V, int a, int b, const std::complex<double> *I, double S);
// Channel noise: the same rule as shot noise.
double FM_Chan(SpectralVector *const *V, int a, int b, const std::complex<double> *I, double S);
// The first `count` harmonics of one period's samples w: the mean at 0, half
// the peak amplitude above, as the circuit's spectra hold a waveform. One
// sample is a stationary waveform: its mean alone.
std::vector<std::complex<double>> fm_harmonics(const std::vector<double> &w, int count);
// Flicker and burst noise use only the DC sensitivity and the DC current.
double FM_Flicker(SpectralVector *const *V, int a, int b, const double *I_dc, double f, double Kf, double Af,
                  double Ef);
double FM_Burst(SpectralVector *const *V, int a, int b, const double *I_dc, double f, double Fb, double Kb, double Ab);

// The FM-noise entry of a kind that has a spectral-noise entry (the
// n-ports, the noise correlation of two sources): its noise sources weighted
// by the sensitivity at every large-signal frequency, each harmonic's noise
// taken at that harmonic's frequency and the DC entry's at the offset f
// (nport_fmnoise.cpp).
struct ModelKnot;
int FM_NoiseFromSpectralNoise(ModelKnot *first, SpectralVector **sensitivity, double f, double *total);
