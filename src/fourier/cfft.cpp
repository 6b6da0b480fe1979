// In-place complex FFT of power-of-two length: forward unscaled, inverse
// scaled by 1/n. Plans are made once per length, direction and alignment and
// kept, so repeated transforms of one length allocate nothing.
#include <fftw3.h>

#include "utils/records.h"
#include "fourier/fourier.h"

namespace {

constexpr int kMaxLog2Size = 30;
fftw_plan complexPlans[kMaxLog2Size + 1][2][2]; // [log2 n][forward][aligned]

fftw_plan ComplexPlan(int m, bool forward, bool aligned)
{
    fftw_plan &plan = complexPlans[m][forward][aligned];
    if (plan)
        return plan;
    size_t n = size_t(1) << m;
    double *scratch = static_cast<double *>(fftw_malloc(sizeof(double) * (2 * n + 2)));
    if (!scratch)
        return nullptr;
    double *data = aligned ? scratch : scratch + 1;
    plan = fftw_plan_dft_1d(int(n), reinterpret_cast<fftw_complex *>(data),
                            reinterpret_cast<fftw_complex *>(data),
                            forward ? FFTW_FORWARD : FFTW_BACKWARD,
                            FFTW_ESTIMATE | (aligned ? 0 : FFTW_UNALIGNED));
    fftw_free(scratch);
    return plan;
}

} // namespace

int cfft(double *data, int n, int direction)
{
    if (n <= 1)
        return 0;
    // A length that is no power of two would have the plan of the next size
    // read and write past the caller's data, so it is refused.
    if ((n & (n - 1)) != 0)
        return 10;
    int m = 0;
    while ((1 << m) < n)
        ++m;
    bool forward = direction != 0;
    fftw_plan plan = ComplexPlan(m, forward, fftw_alignment_of(data) == 0);
    if (!plan) {
        int *level = gCircuit ? &gCircuit->ErrorLevel : &gError;
        if (*level < 9)
            *level = 9;
        return 5;
    }
    fftw_execute_dft(plan, reinterpret_cast<fftw_complex *>(data),
                     reinterpret_cast<fftw_complex *>(data));
    if (!forward) {
        double scale = 1.0 / n;
        for (int i = 0; i < 2 * n; ++i)
            data[i] *= scale;
    }
    return 0;
}
