// The time-to-frequency numerics of the spectrum words.
#include "genfun/time_to_freq.h"

#include <fftw3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

// Each row must stand at the index equal to its code, because t2f_window_eval indexes the table by
// code while the name lookup returns the code field. The second column is the parameter used when
// the caller gives none.
const WindowEntry WindowList[8] = {{0, 0.0, "none"},     {1, 0.54, "hamming"}, {2, 0.5, "hanning"},
                                   {3, 0.75, "gaussian"}, {4, 7.865, "kaiser"}, {5, 6.0, "taper6"},
                                   {6, 0.0, "blackman"},  {7, 0.0, "blackman-harris"}};

int t2f_next_pow_2(int n)
{
    // Gives the smallest power of two not below n: 5 gives 8, 8 stays 8, 1 gives 1. Zero and
    // negative n give 2, and results are capped at 2^30.
    if (n <= 0)
        return 2;
    long p = 1;
    while (p < n)
        p *= 2;
    return p > (1L << 30) ? (1 << 30) : (int)p;
}

int t2f_lookup_window_name(const char *name)
{
    // Matching ignores case but needs the whole keyword. A null or unknown name gives 0, the code
    // of "none".
    std::string lower;
    for (const char *c = name ? name : ""; *c; ++c)
        lower += (char)std::tolower((unsigned char)*c);
    for (const WindowEntry &w : WindowList)
        if (lower == w.keyword)
            return w.code;
    return 0;
}

// The series sum of (x/2)^2k / (k!)^2, up to the first term not above 2e-9
// of the running sum.
double t2f_i0_kaiser(double x)
{
    double sum = 1, term = 1;
    // k steps by two, so x^2 / k^2 is the ratio between neighbouring terms: for x = 2 the terms
    // are 1, 1, 1/4, 1/36. The negated test also ends the loop when the term is not a number.
    for (int k = 2; k < 100000; k += 2) {
        term *= x * x / ((double)k * k);
        sum += term;
        if (!(term - 2e-9 * sum > 0))
            break;
    }
    return sum;
}

double t2f_window_eval(int code, int use_param, double param, double x)
{
    if (code < 1 || code > 7)
        return 1;
    // Code 5 ignores the caller's parameter and keeps its table value. Codes 6 and 7 do not use p
    // at all.
    double p = use_param && code != 5 ? param : WindowList[code].parameter;
    // Maps x in 0 .. 1 to u in -1 .. 1, with the window's centre at u = 0.
    double u = 2 * x - 1;
    switch (code) {
    case 1:
    case 2: return p - (1 - p) * std::cos(x * 6.283185307179586);
    case 3: return std::exp(-9.869604401089358 * p * p * u * u);
    case 4:
    // Rounding or an x outside 0 .. 1 can push 1 - u^2 below zero, so it is clamped before the
    // root. At both ends the value is 1 / I0(p).
    case 5: return t2f_i0_kaiser(p * std::sqrt(std::fmax(0.0, 1 - u * u))) / t2f_i0_kaiser(p);
    case 6: return 0.42 - 0.5 * std::cos(x * 6.283185307179586) + 0.08 * std::cos(x * 12.566370614359172);
    default:
        return 0.35875 - 0.48829 * std::cos(x * 6.283185307179586) + 0.14128 * std::cos(x * 12.566370614359172) -
               0.01168 * std::cos(x * 18.84955592153876);
    }
}

double t2f_window_z(int start, int end, const double *t, std::complex<double> *y, int code, int use_param,
                    double param)
{
    if (code == 0 || end <= start)
        return 1;
    // Both start and end are included. The samples are scaled in place, and the return value is
    // the window's mean over the span, or 1 when nothing was applied.
    const double span = t[end] - t[start];
    double sum = 0;
    for (int i = start; i <= end; ++i) {
        double w = t2f_window_eval(code, use_param, param, (t[i] - t[start]) / span);
        y[i] *= w;
        // Half of this width is the trapezoid weight for uneven spacing. Times 0, 1, 3 give widths
        // 1, 3, 2, whose halves add up to the span of 3.
        double dt = i == start ? t[i + 1] - t[i] : i == end ? t[i] - t[i - 1] : t[i + 1] - t[i - 1];
        sum += 0.5 * w * dt;
    }
    return sum / span;
}

int t2f_bracket(int n, const double *t, double x)
{
    // Here n is the last index and not the count. An x at or below the first time gives 0, one at
    // or above the last gives n.
    if (!(x > t[0]))
        return 0;
    if (!(x < t[n]))
        return n;
    // The tolerance lets a time that exceeds x only by rounding still count as reached.
    const double tol = std::fabs(x) * 1e-8 + 1e-16;
    int lo = 0, hi = n, mid = n;
    while (hi - lo > 1) {
        mid = (hi + lo) / 2;
        if (t[mid] - x > tol)
            hi = mid;
        else
            lo = mid;
    }
    // The loop may end with mid on either side of x, hence the last test. For times 0, 1, 2, 3 and
    // x = 1.5 the final mid is 2, so the result is 1.
    return t[mid] - x > tol ? mid - 1 : mid;
}

std::complex<double> t2f_interp_z(double x, const double *t, const std::complex<double> *y, int end, int order)
{
    // The order is cut to the points available before `end`; at order 0 the sample itself is
    // returned.
    if (order > end)
        order = end;
    if (order > kMostInterpolationOrder)
        order = kMostInterpolationOrder;
    if (order <= 0)
        return y[end];
    // Neville's tableau over the order + 1 points ending at `end`.
    std::complex<double> p[kMostInterpolationOrder + 1];
    const int first = end - order;
    for (int i = 0; i <= order; ++i)
        p[i] = y[first + i];
    for (int m = 1; m <= order; ++m)
        for (int i = 0; i + m <= order; ++i) {
            double a = t[first + i], b = t[first + i + m];
            // Updating in place works because i rises, so p[i + 1] still holds the previous
            // column. Equal abscissae keep the old value instead of dividing by zero.
            p[i] = b == a ? p[i] : ((x - b) * p[i] + (a - x) * p[i + 1]) / (a - b);
        }
    return p[0];
}

bool t2f_resample_z(int first, int last, std::vector<double> &t, std::vector<std::complex<double>> &y,
                    const std::vector<int> *orders, int override, int count)
{
    std::vector<double> nt;
    std::vector<std::complex<double>> ny;
    try {
        nt.resize((size_t)count);
        ny.resize((size_t)count);
    } catch (const std::bad_alloc &) {
        // Nothing has been changed yet, so t and y are intact after a failed allocation.
        return false;
    }
    const double dt = (t[(size_t)last] - t[(size_t)first]) / (count - 1);
    nt[0] = t[(size_t)first];
    ny[0] = y[(size_t)first];
    int i = first;
    for (int j = 1; j < count; ++j) {
        // The last time is copied rather than computed, so rounding cannot move the end of the
        // range.
        double tj = j == count - 1 ? t[(size_t)last] : t[(size_t)first] + dt * j;
        // The new times rise, so i only moves forward, stopping at the first sample not before tj.
        while (i < last && tj > t[(size_t)i])
            ++i;
        int order = override > 0 ? override : orders ? (*orders)[(size_t)i] : 1;
        // Near the start the order shrinks so that no point before `first` is used: at i = first +
        // 1 it is at most 1.
        if (order > i - first)
            order = i - first;
        nt[(size_t)j] = tj;
        ny[(size_t)j] = t2f_interp_z(tj, t.data(), y.data(), i, order);
    }
    // After the swap the vectors hold just the resampled range, indexed 0 .. count - 1.
    t.swap(nt);
    y.swap(ny);
    return true;
}

namespace {
struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};
using Buffer = std::unique_ptr<std::complex<double>[], FftwFree>;
Buffer buffer(size_t n) { return Buffer(reinterpret_cast<std::complex<double> *>(fftw_alloc_complex(n))); }

// The FFT of n values in place, forward (e^{-j}) or backward (e^{+j}), unscaled.
bool transform(std::complex<double> *data, int n, int sign)
{
    auto *d = reinterpret_cast<fftw_complex *>(data);
    // FFTW_ESTIMATE plans without overwriting the arrays, which matters because the data are
    // already in place.
    fftw_plan plan = fftw_plan_dft_1d(n, d, d, sign, FFTW_ESTIMATE);
    if (!plan)
        return false;
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return true;
}
} // namespace

// With m s = (m^2 + s^2 - (m - s)^2) / 2, X_m = w_m sum_s (x_s a_s w_s) conj(w_{m-s}),
// w_k = e^{-j pi phi k^2}, a_s = e^{-j 2 pi theta s}: one convolution.
bool czt(const std::complex<double> *x, int inputs, int outputs, double phi, double theta,
         std::vector<std::complex<double>> &X)
{
    if (inputs <= 0 || outputs <= 0)
        return false;
    long need = (long)inputs + outputs - 1;
    if (need > (1L << 29))
        return false;
    // The length covers inputs + outputs - 1, so the circular convolution does not wrap into the
    // wanted outputs. 100 inputs and 50 outputs need 149 and use 256.
    const int L = t2f_next_pow_2((int)need);
    Buffer u = buffer((size_t)L), v = buffer((size_t)L);
    if (!u || !v)
        return false;
    // The chirp at k, with k^2 reduced modulo 2 / phi where that is exact
    // enough not to matter: the phase is formed in long double.
    auto chirp = [&](long k) {
        long double phase = -M_PI * (long double)phi * (long double)k * (long double)k;
        return std::polar(1.0, (double)std::fmod(phase, 2 * (long double)M_PI));
    };
    for (int s = 0; s < L; ++s)
        u[(size_t)s] = 0, v[(size_t)s] = 0;
    for (int s = 0; s < inputs; ++s) {
        long double a = -2 * M_PI * (long double)theta * s;
        u[(size_t)s] = x[s] * std::polar(1.0, (double)std::fmod(a, 2 * (long double)M_PI)) * chirp(s);
    }
    for (long k = 0; k < std::max(inputs, outputs); ++k) {
        std::complex<double> c = std::conj(chirp(k));
        if (k < outputs)
            v[(size_t)k] = c;
        if (k > 0 && k < inputs)
            v[(size_t)(L - k)] = c;
    }
    if (!transform(u.get(), L, FFTW_FORWARD) || !transform(v.get(), L, FFTW_FORWARD))
        return false;
    for (int k = 0; k < L; ++k)
        u[(size_t)k] *= v[(size_t)k];
    if (!transform(u.get(), L, FFTW_BACKWARD))
        return false;
    X.assign((size_t)outputs, 0);
    for (int m = 0; m < outputs; ++m)
        X[(size_t)m] = u[(size_t)m] * chirp(m) / (double)L;
    return true;
}

// Newton's divided differences about the shifted abscissae, then the
// Newton form multiplied out into powers of x - x0.
void t2f_compute_predictor3_z(int n, const double *xa, const std::complex<double> *ya, std::complex<double> *cof,
                              double x0)
{
    constexpr int kMost = 10;
    if (n < 0)
        return;
    // n is the degree, so n + 1 points are read and n + 1 coefficients written. Degrees above 9
    // are cut to 9 to fit the local arrays.
    if (n >= kMost)
        n = kMost - 1;
    double x[kMost];
    std::complex<double> a[kMost];
    for (int j = 0; j <= n; ++j) {
        x[j] = xa[j] - x0;
        a[j] = ya[j];
        cof[j] = 0;
    }
    // j runs downwards so that a[j - 1] is still the lower-order difference.
    for (int m = 1; m <= n; ++m)
        for (int j = n; j >= m; --j)
            a[j] = x[j] == x[j - m] ? a[j] : (a[j] - a[j - 1]) / (x[j] - x[j - m]);
    // Horner from the highest term: P <- P (x - x_j) + a_j.
    cof[0] = a[n];
    for (int j = n - 1; j >= 0; --j) {
        // q also runs downwards, reading cof[q - 1] before it changes. Points (1, 3) and (2, 5)
        // with x0 = 1 give coefficients 3 and 2, that is 3 + 2 (x - 1).
        for (int q = n - j; q >= 1; --q)
            cof[q] = cof[q - 1] - x[j] * cof[q];
        cof[0] = a[j] - x[j] * cof[0];
    }
}

std::complex<double> t2f_interp_within(double x, const double *t, const std::complex<double> *y, int lo, int hi,
                                       int end, int order)
{
    order = std::max(0, std::min({order, kMostInterpolationOrder, hi - lo}));
    // Shifts the stencil to stay inside lo .. hi: with lo = 5, hi = 9, end = 6 and order 3, end
    // becomes 8 and points 5 .. 8 are used.
    end = std::max(end, lo + order);
    end = std::min(end, hi);
    return t2f_interp_z(x, t, y, end, order);
}

int t2f_interval_fit(const double *t, const std::complex<double> *y, int lo, int hi, int i, int degree,
                     std::complex<double> *c)
{
    degree = std::min({degree, kMostFitDegree, hi - lo - 1});
    // The straight line through samples i and i + 1, which must have different times.
    if (degree < 2) {
        const double h = t[i + 1] - t[i];
        c[0] = y[i];
        c[1] = (y[i + 1] - y[i]) / h;
        return 1;
    }
    // Starts one sample before the interval where possible, and leaves room for the degree + 2
    // points the call reads. With lo = 0, hi = 10, i = 9 and degree 2, points 7 .. 10 are used.
    int first = std::max(lo, std::min(i - 1, hi - degree - 1));
    std::complex<double> cof[kMostFitDegree + 2];
    t2f_compute_predictor3_z(degree + 1, t + first, y + first, cof, t[i]);
    for (int q = 0; q <= degree; ++q)
        c[q] = cof[q];
    return degree;
}

// With s = -j w, I_q = integral over [0, h] of u^q e^{s u}: by its power
// series while |s h| < 1 (no cancellation for short intervals), else by
// integration by parts, I_q = (h^q e^{s h} - q I_{q-1}) / s.
std::complex<double> poly_integral(double t0, double h, const std::complex<double> *c, int degree, double w)
{
    const std::complex<double> s(0, -w), sh = s * h;
    std::complex<double> I[kMostFitDegree + 1];
    degree = std::max(0, std::min(degree, kMostFitDegree));
    // w = 0 always takes this branch, which avoids the division by s below; the series then
    // reduces to h^(q+1) / (q + 1).
    if (std::abs(sh) < 1) {
        for (int q = 0; q <= degree; ++q) {
            std::complex<double> sum = 0, term = 1;
            for (int k = 0; k < 40 && std::abs(term) > 1e-18; ++k) {
                sum += term / (double)(q + k + 1);
                term *= sh / (double)(k + 1);
            }
            I[q] = std::pow(h, q + 1) * sum;
        }
    } else {
        const std::complex<double> E = std::exp(sh);
        I[0] = (E - 1.0) / s;
        for (int q = 1; q <= degree; ++q)
            I[q] = (std::pow(h, q) * E - (double)q * I[q - 1]) / s;
    }
    std::complex<double> sum = 0;
    for (int q = 0; q <= degree; ++q)
        sum += c[q] * I[q];
    // The polynomial is in u = t - t0, so the factor e^{-j w t0} moves the integral back to
    // absolute time.
    return w == 0 ? sum : std::exp(s * t0) * sum;
}
