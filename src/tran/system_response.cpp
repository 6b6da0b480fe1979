// Sampled frequency responses of a device and their transforms: the forward
// and inverse real transforms of any length, and the impulse response of a
// response sampled on N/2 + 1 points up to a maximum frequency.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// Lengths beyond this are refused: the transforms size their work to it.
constexpr int kLargestTransform = 1 << 30;

bool transform_size_ok(int n)
{
    if (n >= 1 && n <= kLargestTransform)
        return true;
    PrintErrorMessages(5, nullptr, "    dft size (%d) exceeds %d.\n", n, kLargestTransform);
    return false;
}

int spectrum_points(int n) { return n % 2 == 0 ? n / 2 + 1 : (n + 1) / 2; }

} // namespace

int ForwardFourTrans(const double *samples, double *spectrum, int n)
{
    if (!samples || !spectrum || !transform_size_ok(n))
        return 0;
    std::vector<double> in(samples, samples + n);
    std::vector<fftw_complex> out((size_t)n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const int points = spectrum_points(n);
    for (int k = 0; k < points; ++k) {
        spectrum[2 * k] = out[(size_t)k][0] / n;
        spectrum[2 * k + 1] = out[(size_t)k][1] / n;
    }
    return 1;
}

int ReverseFourTrans(const double *spectrum, double *samples, int n)
{
    if (!spectrum || !samples || !transform_size_ok(n))
        return 0;
    // y_m = Re X_0 + 2 Σ Re(X_k e^(j2πmk/N)) (+ Re X_(N/2) (-1)^m for even N):
    // the half-complex inverse, which reads only the real parts of X_0 and
    // X_(N/2).
    std::vector<fftw_complex> in((size_t)n / 2 + 1);
    const int points = spectrum_points(n);
    for (int k = 0; k < (int)in.size(); ++k) {
        in[(size_t)k][0] = k < points ? spectrum[2 * k] : 0.0;
        in[(size_t)k][1] = k < points ? spectrum[2 * k + 1] : 0.0;
    }
    std::vector<double> out((size_t)n);
    fftw_plan plan = fftw_plan_dft_c2r_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::copy(out.begin(), out.end(), samples);
    return 1;
}

int ArrayWrap(double *array, int n)
{
    if (!array)
        return 0;
    if (n > 1)
        std::rotate(array, array + n - 1, array + n);
    return 1;
}

int CalImpResp(const std::complex<double> *response, int points, int n, double *samples)
{
    if (points != spectrum_points(n))
        return 0;
    std::vector<double> spectrum((size_t)2 * points);
    for (int k = 0; k < points; ++k) {
        spectrum[(size_t)2 * k] = response[k].real();
        spectrum[(size_t)2 * k + 1] = response[k].imag();
    }
    if (!ReverseFourTrans(spectrum.data(), samples, n))
        return 0;
    for (int m = 0; m < n; ++m)
        samples[m] /= n;
    return 1;
}
