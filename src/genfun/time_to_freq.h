// The numerics the spectrum words share: the window table and windows, the
// modified Bessel function I0 of the Kaiser window, polynomial interpolation
// through the samples ending at a point, uniform resampling, the tolerant
// bracket in a sorted time list, the chirp-z transform and the next power
// of two. Plain arrays; nothing here reports or keeps state.
#pragma once
#include <complex>
#include <vector>

struct WindowEntry {
    int code;
    double parameter;
    const char *keyword;
};
extern const WindowEntry WindowList[8];
constexpr int WindowCount = 8;

// The highest order t2f_interp_z takes.
constexpr int kMostInterpolationOrder = 7;

int t2f_next_pow_2(int n);
// The code of a window keyword in any letter case; 0 (no window) when none matches.
int t2f_lookup_window_name(const char *name);
double t2f_i0_kaiser(double x);
// The window at the normalised position x (0 the first sample, 1 the last).
double t2f_window_eval(int code, int use_param, double param, double x);
// Multiplies y[start..end] by the window laid over the times t[start..end]
// and returns the window's trapezoidal mean over that span (1 for no window).
double t2f_window_z(int start, int end, const double *t, std::complex<double> *y, int code, int use_param,
                    double param);
// The index (0..n) of the last sample of t[0..n] not above x, within a
// tolerance of |x| 1e-8 + 1e-16.
int t2f_bracket(int n, const double *t, double x);
// The value at x of the polynomial of degree `order` (at most 7) through the
// samples t[end - order .. end] (Neville).
std::complex<double> t2f_interp_z(double x, const double *t, const std::complex<double> *y, int end, int order);
// count uniformly spaced samples from t[first] to t[last], each from the
// polynomial through the samples ending at or after it, of the given order
// (override > 0), or the sample's own order, or 1, never reaching before
// the first sample or past the last. False when memory runs out.
bool t2f_resample_z(int first, int last, std::vector<double> &t, std::vector<std::complex<double>> &y,
                    const std::vector<int> *orders, int override, int count);
// X_m = sum_s x_s e^{-j 2 pi (theta + m phi) s}, m = 0 .. outputs - 1, by
// the chirp-z transform (Bluestein's convolution on an FFT); false when no
// transform can be made.
bool czt(const std::complex<double> *x, int inputs, int outputs, double phi, double theta,
         std::vector<std::complex<double>> &X);
// The highest degree of the local polynomials the spectrum integrals use.
constexpr int kMostFitDegree = 3;
// The n + 1 coefficients cof[0..n] of the polynomial of degree n (at most
// 9) through the n + 1 points (xa[0..n], ya[0..n]) in powers of x - x0.
void t2f_compute_predictor3_z(int n, const double *xa, const std::complex<double> *ya, std::complex<double> *cof,
                              double x0);
// The value at x of the polynomial of degree `order` through order + 1
// consecutive samples that end at `end`, the run shifted to lie inside
// lo .. hi and the degree lowered to fit there.
std::complex<double> t2f_interp_within(double x, const double *t, const std::complex<double> *y, int lo, int hi,
                                       int end, int order);
// The coefficients c[0..degree] about t[i] of the local polynomial of the
// interval t[i] .. t[i + 1]: the Taylor coefficients, truncated to
// `degree`, of the interpolant of degree + 1 through the degree + 2 samples
// from i - 1 on, the run shifted to lie inside lo .. hi. Returns the degree
// used: lowered to what lo .. hi holds, 1 (the interval's line) at least.
int t2f_interval_fit(const double *t, const std::complex<double> *y, int lo, int hi, int i, int degree,
                     std::complex<double> *c);
// The integral over [t0, t0 + h] of p(t - t0) e^{-j w t} (absolute time t),
// p(s) = c[0] + c[1] s + ... + c[degree] s^degree, degree at most 3.
std::complex<double> poly_integral(double t0, double h, const std::complex<double> *c, int degree, double w);
