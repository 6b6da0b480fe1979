// Point lookup in one-dimensional data ("marker", "find_index") and the
// leaf-by-leaf resampling and phase unwrapping of the innermost sweep
// ("interp", "unwrap").
#pragma once
#include <cmath>

#include "genfun/genfun.h"

// The relative tolerance of the numeric nearest-point choice and of the pair
// comparison, and the absolute term of the pair comparison.
extern const double MACHINE_RESOLUTION;      // 8.9e-15
extern const double SQRT_MACHINE_RESOLUTION; // 9.4e-08

// The bracket of x in monotonic data a(0) .. a(n-1), hunting from `start`
// (-1 for n / 2; clamped into the data, so that no probe reads past it) in
// doubling steps, then bisecting: for ascending data the j with
// a(j) <= x < a(j+1), -1 below a(0) and n - 1 from a(n-1) on; for
// descending data the j with a(j) > x >= a(j+1). Needs n >= 1.
template <class Read> int bin_search_data(const Read &a, int n, double x, int start)
{
    if (n <= 1)
        return 0;
    int h = start < 0 ? n / 2 : start > n - 1 ? n - 1 : start;
    const bool asc = a(1) > a(0);
    long lower, upper;
    if ((x > a(h)) != asc) {
        long m = h - 1, step = 1;
        while (m >= 0 && (x < a((int)m)) == asc) {
            h = (int)m;
            m -= 2 * step;
            step *= 2;
        }
        upper = h;
        lower = m < -1 ? -1 : m;
    } else {
        long m = h + 1, step = 1;
        while (m < n && (x >= a((int)m)) == asc) {
            h = (int)m;
            step *= 2;
            m += step;
        }
        lower = h;
        upper = m > n ? n : m;
    }
    while (upper - lower > 1) {
        long mid = (lower + upper) / 2;
        if ((x >= a((int)mid)) == asc)
            lower = mid;
        else
            upper = mid;
    }
    return (int)lower;
}

// The index of the point nearest to x in monotonic data, a point within the
// relative tolerance of x winning over a nearer later one; the later point
// of an exact half. Needs n >= 1.
template <class Read> int search_data(const Read &a, int n, double x, int start)
{
    int j = bin_search_data(a, n, x, start);
    if (j < 0)
        return 0;
    if (j >= n - 1)
        return n - 1;
    double y0 = a(j), y1 = a(j + 1);
    double d0 = std::fabs(x - y0), d1 = std::fabs(x - y1);
    if (d0 <= std::fabs(y0) * SQRT_MACHINE_RESOLUTION)
        return j;
    if (d1 <= std::fabs(y1) * SQRT_MACHINE_RESOLUTION)
        return j + 1;
    return d0 < d1 ? j : j + 1;
}

// The entries of "marker", "find_index", "interp" and "unwrap", in that order.
extern VALUE_HEADER *(*const genfun_lookup_entries[4])();
