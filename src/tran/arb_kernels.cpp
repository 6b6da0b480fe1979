// Transient kernels of rational device models and the completion of a
// device's convolution settings from the running analysis.
#include <cstring>

#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

// The rational kernel of N/D in the scaled variable s/time_scale: D monic of
// n coefficients, the direct term q0 and the remainder aligned at the
// constant term; a numerator one degree higher leaves q1·s as a derivative
// term in physical units.
Waveform *rational_kernel(const Poly &numerator, const Poly &denominator, double time_scale, double delay)
{
    // The result lies in one array: values[0..n-1] hold D, values[n] holds q0, the slots up to
    // 2n-1 hold the remainder and values[2n] the scale. For D = {1, 2} and N = {3, 5}, q0 is 3 and
    // the remainder -1, so the record reads 1, 2, 3, -1, time_scale.
    Poly one = PolyFromCoeffs({1.0}, true);
    const Poly &D = denominator.count > 0 ? denominator : one;
    const int n = D.count;
    Poly remainder = numerator;
    if (remainder.count < 0)
        remainder.count = 0;
    cplx q1 = 0.0, q0 = 0.0;
    // The extra degree has to come off first, because the next division yields the direct term for
    // a numerator of exactly n coefficients.
    if (remainder.count > n)
        SimplePolyDivide(&remainder, &D, &q1);
    if (remainder.count == n)
        SimplePolyDivide(&remainder, &D, &q0);
    Waveform *kernel = waveform_open(n, 2 * n + 1);
    if (!kernel)
        return nullptr;
    kernel->kind = 3;
    for (int i = 0; i < n; ++i)
        kernel->values[i] = D.at(i).real();
    kernel->values[n] = q0.real();
    // The remainder is right-aligned, so its constant term lands at 2n-1 whatever its length; the
    // higher powers it lacks keep what waveform_open put there.
    for (int i = 0; i < remainder.count && i < n - 1; ++i)
        kernel->values[2 * n - remainder.count + i] = remainder.at(i).real();
    kernel->values[2 * n] = time_scale;
    kernel->tbound = delay;
    kernel->delay = delay;
    // q1 multiplies s/time_scale, so dividing by the scale gives the factor of the physical s.
    kernel->derivative_term = q1.real() / time_scale;
    return kernel;
}

// Taps of a polynomial in z^-1: coefficient j at j·T + delay.
Waveform *sampled_kernel(const Poly &p, double T, double delay)
{
    // With taps {1, 0.5}, T = 1 ns and a delay of 2 ns, the times are 2 and 3 ns, constant is 1.5,
    // the record's delay is 3 ns and tbound is 5 ns. An empty polynomial still gets a record, with
    // capacity 1 and count 0.
    const int n = std::max(p.count, 0);
    Waveform *kernel = waveform_open(n, std::max(n, 1));
    if (!kernel)
        return nullptr;
    kernel->kind = 1;
    kernel->count = n;
    for (int j = 0; j < n; ++j) {
        kernel->values[j] = p.at(j).real();
        kernel->times[j] = j * T + delay;
        kernel->constant += kernel->values[j]; // the response at zero frequency
    }
    kernel->delay = (n + 1) * T;
    kernel->tbound = (n + 1) * T + delay;
    return kernel;
}

// After a failed allocation the slots not yet filled are null and are passed on as well. The
// emptied list is what tells the caller of ImpArbConv that it failed.
void close_all(std::vector<Waveform *> *kernels)
{
    for (Waveform *w : *kernels)
        waveform_close(w);
    kernels->clear();
}

} // namespace

// Settings filled in here do not get their given bit, so a later call with another analysis
// replaces them again, while those the user gave stay.
void TRAN_SetUpImpParms(ConvControlParms **settings, const Tran2Data *tran)
{
    if (!*settings)
        CreateConvControlParms(settings);
    ConvControlParms *c = *settings;
    if (!(c->given & kGivenImpMode))
        c->mode = tran->ImpMode;
    if (!(c->given & kGivenImpNoncausalLength))
        c->noncausal_length = tran->ImpNoncausalLength;
    if (!(c->given & kGivenImpMaxPts))
        c->max_points = tran->ImpMaxPts;
    if (!(c->given & kGivenImpWindow))
        c->window = tran->ImpWindow;
    if (!(c->given & kGivenImpRelTrunc))
        c->relative_truncation = tran->ImpRelTrunc;
    if (!(c->given & kGivenImpAbsTrunc))
        c->absolute_truncation = tran->ImpAbsTrunc;
    if (!(c->given & kGivenImpMaxFreq))
        c->max_frequency = 0.0;
    if (!(c->given & kGivenImpDeltaFreq))
        c->frequency_step = -1.0;
}

std::vector<Waveform *> ImpArbConv(const ArbConv *arb, int n, bool recip, const Tran2Data *tran)
{
    std::vector<Waveform *> kernels;
    if (arb->kind == kArbLineSet)
        return kernels;
    // One slot more than the entries: in the z-domain it takes the denominator's taps, in the
    // s-domain it stays null because each rational kernel carries D itself.
    const int entries = ArbConvEntryCount(n, recip);
    auto delay_of = [&](int e) { return arb->delays.empty() ? 0.0 : arb->delays[(size_t)e]; };
    kernels.assign((size_t)entries + 1, nullptr);
    if (arb->kind & kArbZDomain) {
        const double T = arb->time_step != 0.0 ? arb->time_step : tran->output_step;
        for (int e = 0; e < entries; ++e)
            if (!(kernels[e] = sampled_kernel(arb->numerators[(size_t)e], T, delay_of(e)))) {
                close_all(&kernels);
                return kernels;
            }
        if (!(kernels[entries] = sampled_kernel(arb->denominator, T, 0.0)))
            close_all(&kernels);
        return kernels;
    }
    double w0 = 1.0;
    // GenArbPolys makes the denominator monic, as rational_kernel expects, and returns in w0 the
    // extra normalisation, which must be multiplied into the time scale.
    std::vector<Poly> polys = GenArbPolys(arb, n, recip, &w0, true);
    for (int e = 0; e < entries; ++e)
        if (!(kernels[e] = rational_kernel(polys[(size_t)e], polys[(size_t)entries], w0 * arb->frequency_scale,
                                           delay_of(e)))) {
            close_all(&kernels);
            return kernels;
        }
    return kernels;
}

Waveform *waveform_copy(const Waveform *record)
{
    Waveform *copy = waveform_open(record->count, record->capacity);
    if (!copy)
        return nullptr;
    // The structure assignment overwrites both array pointers with those of the record, so the
    // copy's own are saved first and put back; otherwise two records would share one pair of
    // arrays.
    double *values = copy->values, *times = copy->times;
    *copy = *record;
    copy->values = values;
    copy->times = times;
    std::memcpy(values, record->values, sizeof(double) * (size_t)record->capacity);
    std::memcpy(times, record->times, sizeof(double) * (size_t)record->capacity);
    copy->derivative_state = -1;
    return copy;
}
