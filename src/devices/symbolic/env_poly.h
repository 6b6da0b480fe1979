// The coefficients of a polynomial as complex values, highest power first:
// the form the envelope records and fits work on whatever the polynomial
// stores.
#pragma once

#include <algorithm>
#include <complex>
#include <vector>

#include "tran/polymath.h"

inline std::vector<std::complex<double>> EnvCoefficients(const Poly &p)
{
    std::vector<std::complex<double>> c((size_t)std::max(p.count, 0));
    for (int i = 0; i < p.count; ++i)
        c[(size_t)i] = p.at(i);
    return c;
}
