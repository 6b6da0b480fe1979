// The in-place complex FFT of power-of-two length behind the chirp-z
// transform of the spectrum word.
#pragma once
#include <complex>

// Transforms x[0 .. n-1] in place. inverse 0: X[k] = sum_j x[j] e^{-2 pi i j k / n},
// unscaled, in natural order; otherwise x[j] = (1/n) sum_k X[k] e^{+2 pi i j k / n}.
// n must be 2^m with 1 <= m <= 30. Returns 0, or 1 after a report when n is
// refused or the work plan cannot be made (x is then unchanged).
int fft842(int inverse, int n, std::complex<double> *x);
