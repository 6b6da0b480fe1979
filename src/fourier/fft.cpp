// Real FFT of power-of-two length for harmonic balance. Spectra are packed in
// n + 2 doubles: bin k (0..n/2) as a (real, imaginary) pair, scaled by 1/n so
// that bin 0 is the mean and a harmonic of peak amplitude A has magnitude A/2.
// The synthesis is the exact unscaled inverse. This packing is FFTW's own
// half-complex layout, so the transforms run on kept FFTW plans and only the
// forward scaling is added.
#include <cstdio>
#include <cstdlib>
#include <fftw3.h>

#include "fourier/fourier.h"
#include "utils/utils.h"

namespace {

constexpr int kMaxLog2Size = 30;

// Plans of one size. FFTW plans are bound to in-place or out-of-place use and
// to the SIMD alignment of their arrays, so each size keeps one plan per case;
// each is made on first use and kept for the life of the process.
struct RealPlans {
    fftw_plan forward[2][2];  // [in place][aligned]
    fftw_plan backward[2][2];
};
RealPlans realPlans[kMaxLog2Size + 1];

// log2 of n, or -1 when n is not a power of two of at least 2.
int SizeLog2(int n)
{
    if (n < 2 || (n & (n - 1)) != 0)
        return -1;
    int m = 0;
    while ((1 << m) != n)
        ++m;
    return m;
}

int CheckSize(int n, const char *notPowerText)
{
    if (n > kMaxFftSize) {
        std::fprintf(status_stderr(), "fft size (%d) exceeds %d.\n", n, kMaxFftSize);
        std::fflush(status_stderr());
        std::exit(1);
    }
    int m = SizeLog2(n);
    if (m < 1) {
        std::fprintf(status_stderr(), notPowerText, n);
        std::fflush(status_stderr());
        std::exit(1);
    }
    return m;
}

// Plans are made on scratch arrays of the plan's alignment (fftw_malloc gives
// SIMD alignment; one double past it gives the unaligned case) and executed on
// the caller's arrays through the new-array interface.
fftw_plan MakeRealPlan(int n, bool forward, bool inPlace, bool aligned)
{
    int flags = FFTW_ESTIMATE | (aligned ? 0 : FFTW_UNALIGNED);
    if (!forward && !inPlace)
        flags |= FFTW_PRESERVE_INPUT; // the caller's spectrum stays unchanged
    double *a = static_cast<double *>(fftw_malloc(sizeof(double) * (2 * (size_t)n + 8)));
    double *b = inPlace ? a : static_cast<double *>(fftw_malloc(sizeof(double) * (2 * (size_t)n + 8)));
    if (!a || !b) {
        fftw_free(a);
        if (b != a)
            fftw_free(b);
        return nullptr;
    }
    double *in = aligned ? a : a + 1;
    double *out = aligned ? b : b + 1;
    fftw_plan plan;
    if (forward)
        plan = fftw_plan_dft_r2c_1d(n, in, reinterpret_cast<fftw_complex *>(out), flags);
    else
        plan = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex *>(in), out, flags);
    fftw_free(a);
    if (b != a)
        fftw_free(b);
    return plan;
}

fftw_plan RealPlan(int m, bool forward, const void *in, const void *out)
{
    bool inPlace = in == out;
    bool aligned = fftw_alignment_of((double *)in) == 0 && fftw_alignment_of((double *)out) == 0;
    fftw_plan &plan = (forward ? realPlans[m].forward : realPlans[m].backward)[inPlace][aligned];
    if (!plan)
        plan = MakeRealPlan(1 << m, forward, inPlace, aligned);
    if (!plan) {
        // FFTW fails only when its own allocation fails.
        std::fprintf(status_stderr(), "    Insufficient memory available.\n");
        std::fflush(status_stderr());
        std::exit(1);
    }
    return plan;
}

} // namespace

int max_fft_size() { return kMaxFftSize; }

void ffa(double *x, double *X, int n)
{
    int m = CheckSize(n, "fft size (%d) is not a power of 2.\n");
    fftw_plan plan = RealPlan(m, true, x, X);
    fftw_execute_dft_r2c(plan, x, reinterpret_cast<fftw_complex *>(X));
    double scale = 1.0 / n;
    for (int i = 0; i < n + 2; ++i)
        X[i] *= scale;
    // FFTW leaves exact zeros there already; stating them keeps the layout's
    // promise independent of the library.
    X[1] = 0.0;
    X[n + 1] = 0.0;
}

void inverse_fft(double *X, double *x, int n)
{
    int m = CheckSize(n, "fft size (%d) isnot a power of 2.\n");
    fftw_plan plan = RealPlan(m, false, X, x);
    fftw_execute_dft_c2r(plan, reinterpret_cast<fftw_complex *>(X), x);
}

void reinit_fft()
{
    // Plans stay valid for the process; nothing of a run is kept here.
}
