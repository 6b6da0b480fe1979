// The time-to-frequency numerics of the spectrum words.
#include "genfun/time_to_freq.h"

#include <fftw3.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

const WindowEntry WindowList[8] = {{0, 0.0, "none"},     {1, 0.54, "hamming"}, {2, 0.5, "hanning"},
                                   {3, 0.75, "gaussian"}, {4, 7.865, "kaiser"}, {5, 6.0, "taper6"},
                                   {6, 0.0, "blackman"},  {7, 0.0, "blackman-harris"}};

int t2f_next_pow_2(int n)
{
    if (n <= 0)
        return 2;
    long p = 1;
    while (p < n)
        p *= 2;
    return p > (1L << 30) ? (1 << 30) : (int)p;
}

int t2f_lookup_window_name(const char *name)
{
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
    double p = use_param && code != 5 ? param : WindowList[code].parameter;
    double u = 2 * x - 1;
    switch (code) {
    case 1:
    case 2: return p - (1 - p) * std::cos(x * 6.283185307179586);
    case 3: return std::exp(-9.869604401089358 * p * p * u * u);
    case 4:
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
    const double span = t[end] - t[start];
    double sum = 0;
    for (int i = start; i <= end; ++i) {
        double w = t2f_window_eval(code, use_param, param, (t[i] - t[start]) / span);
        y[i] *= w;
        double dt = i == start ? t[i + 1] - t[i] : i == end ? t[i] - t[i - 1] : t[i + 1] - t[i - 1];
        sum += 0.5 * w * dt;
    }
    return sum / span;
}

int t2f_bracket(int n, const double *t, double x)
{
    if (!(x > t[0]))
        return 0;
    if (!(x < t[n]))
        return n;
    const double tol = std::fabs(x) * 1e-8 + 1e-16;
    int lo = 0, hi = n, mid = n;
    while (hi - lo > 1) {
        mid = (hi + lo) / 2;
        if (t[mid] - x > tol)
            hi = mid;
        else
            lo = mid;
    }
    return t[mid] - x > tol ? mid - 1 : mid;
}

std::complex<double> t2f_interp_z(double x, const double *t, const std::complex<double> *y, int end, int order)
{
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
        return false;
    }
    const double dt = (t[(size_t)last] - t[(size_t)first]) / (count - 1);
    nt[0] = t[(size_t)first];
    ny[0] = y[(size_t)first];
    int i = first;
    for (int j = 1; j < count; ++j) {
        double tj = j == count - 1 ? t[(size_t)last] : t[(size_t)first] + dt * j;
        while (i < last && tj > t[(size_t)i])
            ++i;
        int order = override > 0 ? override : orders ? (*orders)[(size_t)i] : 1;
        if (order > i - first)
            order = i - first;
        nt[(size_t)j] = tj;
        ny[(size_t)j] = t2f_interp_z(tj, t.data(), y.data(), i, order);
    }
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

// e^{s t} (p / s - p' / s^2) between the ends, s = -j w.
std::complex<double> line_integral(double t0, double t1, std::complex<double> y0, std::complex<double> y1, double w)
{
    const double h = t1 - t0;
    if (w == 0)
        return h * (y0 + y1) / 2.0;
    const std::complex<double> s(0, -w);
    const std::complex<double> slope = (y1 - y0) / h;
    auto F = [&](double t, std::complex<double> p) { return std::exp(s * t) * (p / s - slope / (s * s)); };
    return F(t1, y1) - F(t0, y0);
}
