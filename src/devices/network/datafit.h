// Least-squares fit of sampled real data by a rational function N(x)/D(x)
// with real coefficients, its denominator kept stable.
#pragma once

// Fits P points (x, y) with a numerator of degree p and a denominator of
// degree q (coefficients ascending in num_out[p + 1] and den_out[q + 1], the
// denominator's top coefficient 1/s^q with s the last abscissa): the
// linearised solution improved by damped Gauss-Newton steps until the sum of
// squared residuals is at most tolerance or iteration_limit steps were taken.
// 0 on success; 5 for too few points (reported on the error stream, the
// outputs untouched) or a singular system.
int datafit(int P, const double *x, const double *y, double tolerance, int iteration_limit, int p, double *num_out,
            int q, double *den_out);
