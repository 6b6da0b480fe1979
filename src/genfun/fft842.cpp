// The power-of-two complex FFT, computed by FFTW in place: the transform's
// order (natural, bit reversal undone) and scaling (forward unscaled, inverse
// divided by n) are those of the radix-8 program it stands for. A size that
// is not a power of two from 2 to 2^30 is refused with a report, never by
// ending the process.
#include <fftw3.h>

#include <cstdio>

#include "genfun/fft842.h"
#include "genfun/functions.h"

namespace {
constexpr int kLargestSize = 1073741824; // 2^30

bool power_of_two_size(int n)
{
    char text[96];
    if (n > kLargestSize) {
        std::snprintf(text, sizeof text, "fft size (%d) exceeds %d.", n, kLargestSize);
        operation_error("fft842", text);
        return false;
    }
    if (n < 2 || (n & (n - 1)) != 0) {
        std::snprintf(text, sizeof text, "fft size (%d) is not a power of 2.", n);
        operation_error("fft842", text);
        return false;
    }
    return true;
}
} // namespace

int fft842(int inverse, int n, std::complex<double> *x)
{
    if (!power_of_two_size(n))
        return 1;
    // std::complex<double> is laid out as two doubles, real part first, as
    // fftw_complex is; FFTW_ESTIMATE plans without touching the data.
    auto *data = reinterpret_cast<fftw_complex *>(x);
    fftw_plan plan = fftw_plan_dft_1d(n, data, data, inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan) {
        operation_memory_error("fft842");
        return 1;
    }
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    if (inverse) {
        const double scale = 1.0 / n;
        for (int i = 0; i < n; ++i)
            x[i] *= scale;
    }
    return 0;
}
