// The Lp norm of a stream of terms, with its gradient when each term brings
// one, accumulated relative to the largest magnitude so far so that neither
// large terms nor large orders overflow.
#pragma once

struct OptNorm {
    int order = 1;               // P; a value <= 0 is taken as 1
    int count = 0;               // terms loaded
    int length = 0;              // gradient length n; 0 without a gradient
    double largest = 0;          // M: the largest magnitude so far
    double sum = 0;              // S = sum of (|c_k| / M)^P
    double *gradient = nullptr;  // G = sum of (|c_k| / M)^(P-1) g_k, owned by the caller
};

// x to the integer power k by repeated squaring; k < 0 gives (1/x)^|k|.
double norm_ipow(double x, int k);

// Starts an accumulation of order P with a caller's accumulator of n entries
// (null when n is 0), which is zeroed.
void norm_open(int order, int length, double *accumulator, OptNorm *norm);
// Adds one term c with the gradient g of its magnitude |c| (n entries;
// ignored without a gradient).
void norm_load(double c, const double *g, OptNorm *norm);
// M * S^(1/P).
double norm_value(const OptNorm *norm);
// Writes the norm to *out and, when it is positive, its gradient (n
// entries) and returns 1; a zero norm leaves the gradient untouched and
// returns 0.
int norm_and_grad_value(double *out, double *gradient, const OptNorm *norm);
