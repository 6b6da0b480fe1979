/*
 * Hankel20 picks its method by the size of its argument. Below |z| = 20 it combines J0 with the
 * series Y0p; from there on it multiplies the amplitude sums pmuz and qmuz by one exponential.
 * Both sums run through asymptotic_sum, which holds the stopping rule while the caller supplies
 * the step from one term to the next. Cj0 uses none of these helpers and carries its own series
 * and asymptotic form. No state is kept between calls.
 */
#include "xsec/bessel.h"

#include <cmath>

namespace xsec {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEuler = 0.577215664901533;
// Both series pass their smallest term long before this; the bound only
// stops a non-finite argument.
constexpr int kSeriesTerms = 10000;

// An asymptotic series truncated at its smallest term.
template <class Next>
Cvalue asymptotic_sum(Cvalue first, Cvalue second, Next next)
{
    if (!(Cabs(second) < Cabs(first)))
        return first;
    Cvalue s = first, t = second;
    for (int k = 1; k < kSeriesTerms; ++k) {
        s += t;
        Cvalue following = next(k, t);
        // The terms shrink and then grow again, so the first one that fails to shrink is left out
        // and ends the sum. The negated comparison also stops on a NaN.
        if (!(Cabs(following) < Cabs(t)))
            break;
        t = following;
    }
    return s;
}

Cvalue pmuz(Cvalue z)
{
    const Cvalue x2 = 64.0 * z * z;
    auto next = [&](int k, Cvalue t) {
        // Term k times this ratio gives term k + 1: at k = 1 it is -(25 * 49) / (3 * 4) over
        // (8z)^2.
        double a = 4.0 * k + 1.0, b = 4.0 * k + 3.0;
        return t * Cdiv(Cvalue(-(a * a) * (b * b) / ((2.0 * k + 1.0) * (2.0 * k + 2.0)), 0.0), x2);
    };
    return asymptotic_sum(Cvalue(1.0, 0.0), Cdiv(Cvalue(-4.5, 0.0), x2), next);
}

Cvalue qmuz(Cvalue z)
{
    const Cvalue x = 8.0 * z, x2 = x * x;
    auto next = [&](int k, Cvalue t) {
        double a = 4.0 * k + 3.0, b = 4.0 * k + 5.0;
        return t * Cdiv(Cvalue(-(a * a) * (b * b) / ((2.0 * k + 2.0) * (2.0 * k + 3.0)), 0.0), x2);
    };
    Cvalue first = Cdiv(Cvalue(-0.125, 0.0), z);
    return asymptotic_sum(first, first * Cdiv(Cvalue(-9.0 * 25.0 / 6.0, 0.0), x2), next);
}

Cvalue J0(Cvalue z)
{
    if (Cabs(z) < 20.0) {
        if (Cabs(z) == 0.0)
            return {1.0, 0.0};
        const Cvalue w = 0.25 * (z * z);
        Cvalue s(1.0, 0.0), t = -w;
        for (int k = 1; Cabs(t) > 1e-12 && k < kSeriesTerms;) {
            s += t;
            ++k;
            t = t * ((-1.0 / k / k) * w);
        }
        return s;
    }
    const Cvalue w = z - 0.25 * kPi, a = Csqrt(Cdiv(Cvalue(2.0 / kPi, 0.0), z));
    return a * (pmuz(z) * Ccos(w) - qmuz(z) * Csin(w));
}

// The series part of Y0: sum of (-1)^(k+1) H_k w^k / (k!)^2, w = z^2 / 4.
Cvalue Y0p(Cvalue z)
{
    const Cvalue w = 0.25 * (z * z);
    if (Cabs(z) == 0.0)
        return {1e100, 0.0};
    Cvalue A = w, s = w;
    double harmonic = 1.0;
    for (int k = 2; k < kSeriesTerms; ++k) {
        A = A * ((-1.0 / k / k) * w);
        harmonic += 1.0 / k;
        Cvalue t = harmonic * A;
        // The test is relative to the sum so far, unlike the absolute one in J0.
        if (!(Cabs(t) / Cabs(s) > 1e-12))
            break;
        s += t;
    }
    return s;
}

}  // namespace

Cvalue Hankel20(Cvalue z)
{
    const double a = Cabs(z);
    if (a == 0.0)
        return {1.0, 1e100};
    const Cvalue i(0.0, 1.0);
    if (a < 20.0) {
        const Cvalue J = J0(z);
        // Y still lacks its factor 2 / pi, which the return applies.
        const Cvalue Y = (Clog(0.5 * z) + kEuler) * J + Y0p(z);
        return J - (2.0 / kPi) * i * Y;
    }
    const Cvalue a2 = Csqrt(Cdiv(Cvalue(2.0 / kPi, 0.0), z));
    return a2 * (pmuz(z) - i * qmuz(z)) * Cexp(i * (0.25 * kPi - z));
}

Cvalue Cj0(Cvalue z)
{
    double t[26];
    for (int k = 1; k <= 25; ++k)
        t[k] = -0.25 / (double(k) * k);
    int terms[102];
    // terms[n] is the number of series terms needed while |z|^2 <= n: for n = 1 the product of n /
    // (4k^2) first drops below 1e-10 at k = 7.
    for (int n = 1; n <= 101; ++n) {
        double p = 1.0;
        terms[n] = 24;
        for (int k = 1; k <= 24; ++k) {
            p *= -(n * t[k]);
            if (p < 1e-10) {
                terms[n] = k;
                break;
            }
        }
    }
    const double s = z.real() * z.real() + z.imag() * z.imag();
    if (s < 1e-12)
        return {1.0, 0.0};
    Cvalue series = 0.0, asymptotic = 0.0;
    if (s <= 37.21) {
        // Rounding |z|^2 up keeps the table's bound valid: s = 10.4 reads terms[11].
        const int count = terms[(int)(s + 1.0)];
        Cvalue S(1.0, 0.0), T(1.0, 0.0);
        const Cvalue z2 = z * z;
        for (int k = 1; k <= count; ++k) {
            T = (t[k] * T) * z2;
            S += T;
        }
        if (s <= 36.0)
            return S;
        series = S;
    }
    const Cvalue i(0.0, 1.0), r = Cdiv(Cvalue(1.0, 0.0), z), r2 = r * r;
    const Cvalue P = 1.0 + r2 * (0.112152099609375 * r2 - 0.0703125), Q = r * (0.0732421875 * r2 - 0.125);
    const Cvalue w = z - 0.7853981635, e = Cexp(i * w), e_inverse = Cdiv(Cvalue(1.0, 0.0), e);
    const Cvalue cos_w = 0.5 * (e + e_inverse), sin_w = 0.5 * i * (e_inverse - e);
    asymptotic = 0.7978845608 * Csqrt(r) * (P * cos_w - Q * sin_w);
    if (s > 37.21)
        return asymptotic;
    // The cosine is 1 at |z| = 6 (all series), 0 at 6.05 (half each) and -1 at 6.1 (all
    // asymptotic), so the result has no jump at either end.
    const double c = std::cos((std::sqrt(s) - 8.0) * 31.41592653589793);
    return series * ((1.0 + c) / 2.0) + asymptotic * ((1.0 - c) / 2.0);
}

}  // namespace xsec
