// The scaling interval of a bounded optimisation variable: its start
// clipped into the given bounds, and a missing bound mirrored about it.
#pragma once

// Clips *x0 into the given bounds and writes the interval [*l, *u]: a
// missing bound is mirrored about the start; without bounds [0, 2 x0] or
// [2 x0, 0], and around a start of 0 the symmetric [-1, 1] rather than an
// empty interval. The interval may still be empty (a start on its only
// bound); callers refuse that.
inline void opt_complete_bounds(double *x0, int has_lower, double lower, int has_upper, double upper, double *l,
                                double *u)
{
    if (has_lower && *x0 < lower)
        *x0 = lower;
    if (has_upper && *x0 > upper)
        *x0 = upper;
    *l = lower;
    *u = upper;
    if (has_lower && !has_upper) {
        *u = 2 * *x0 - lower;
    } else if (!has_lower && has_upper) {
        *l = 2 * *x0 - upper;
    } else if (!has_lower && !has_upper) {
        *l = *x0 > 0 ? 0 : *x0 < 0 ? 2 * *x0 : -1;
        *u = *x0 > 0 ? 2 * *x0 : *x0 < 0 ? 0 : 1;
    }
}
