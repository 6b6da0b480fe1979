// Complex helpers of the dense routines (inside linpackz only).
#pragma once
#include <cmath>

#include "linpackz/linpackz.h"

inline double linpack_cabs1(const doublecomplex &z) { return std::fabs(z.r) + std::fabs(z.i); }
inline doublecomplex linpack_conj(const doublecomplex &z) { return {z.r, -z.i}; }
inline doublecomplex linpack_multiply(const doublecomplex &a, const doublecomplex &b)
{
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}

// (x + jy) / (p + jq), scaled by the divisor's larger component so that
// neither the quotient's parts nor the intermediate sums overflow early.
inline doublecomplex linpack_divide(const doublecomplex &numerator, const doublecomplex &divisor)
{
    double x = numerator.r, y = numerator.i, p = divisor.r, q = divisor.i;
    if (std::fabs(p) >= std::fabs(q)) {
        double r = q / p, d = p + q * r;
        return {(x + y * r) / d, (y - x * r) / d};
    }
    double r = p / q, d = q + p * r;
    return {(x * r + y) / d, (y * r - x) / d};
}
