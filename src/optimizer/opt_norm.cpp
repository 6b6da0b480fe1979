// The Lp norm accumulator: terms are summed as powers of their ratio to the
// largest magnitude seen, which rescales the sums whenever a larger one
// arrives, so every power stays at most 1.
#include "optimizer/opt_norm.h"

#include <cmath>

double norm_ipow(double x, int k)
{
    if (k < 0) {
        x = 1.0 / x;
        k = k == -2147483647 - 1 ? 2147483647 : -k; // the most negative int has no negation
    }
    double result = 1.0;
    unsigned n = (unsigned)k;
    while (n) {
        if (n & 1u)
            result *= x;
        n >>= 1;
        if (n)
            x *= x;
    }
    return result;
}

void norm_open(int order, int length, double *accumulator, OptNorm *norm)
{
    norm->order = order > 0 ? order : 1;
    norm->count = 0;
    norm->length = accumulator && length > 0 ? length : 0;
    norm->largest = 0;
    norm->sum = 0;
    norm->gradient = accumulator;
    for (int i = 0; i < norm->length; ++i)
        accumulator[i] = 0;
}

void norm_load(double c, const double *g, OptNorm *norm)
{
    double a = std::fabs(c);
    int p = norm->order;
    bool with_gradient = norm->length > 0 && g;
    if (a > norm->largest) {
        double r = norm->largest / a;
        double r1 = norm_ipow(r, p - 1);
        norm->sum *= r1 * r;
        for (int i = 0; i < norm->length; ++i)
            norm->gradient[i] *= r1;
        norm->largest = a;
    }
    if (norm->largest > 0) {
        double t = a / norm->largest;
        double t1 = norm_ipow(t, p - 1);
        norm->sum += t1 * t;
        if (with_gradient)
            for (int i = 0; i < norm->length; ++i)
                norm->gradient[i] += t1 * g[i];
    }
    ++norm->count;
}

double norm_value(const OptNorm *norm)
{
    return norm->largest * std::pow(norm->sum, 1.0 / norm->order);
}

int norm_and_grad_value(double *out, double *gradient, const OptNorm *norm)
{
    double root = std::pow(norm->sum, 1.0 / norm->order);
    *out = norm->largest * root;
    if (!(root > 0))
        return 0;
    double factor = norm_ipow(root, -(norm->order - 1));
    for (int i = 0; i < norm->length; ++i)
        gradient[i] = factor * norm->gradient[i];
    return 1;
}
