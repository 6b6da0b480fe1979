// The response of a rational transfer function to a ramp over tr, then held.
#pragma once
#include <complex>
#include <utility>
#include <vector>

// Residue k and pole r of one term.
using PoleTerms = std::vector<std::pair<std::complex<double>, std::complex<double>>>;

// The ramp response of H(s) = c0 + sum of k / (s - r) over complex simple
// poles (conjugate pairs give a real sum): c0 t + sum k (e^(rt) - 1 - rt) / r^2;
// a ramp over tr then held is (y(t) - y(t - tr)) / tr.
inline double ramp_response(double c0, const PoleTerms &poles, double t)
{
    if (t <= 0)
        return 0;
    std::complex<double> y = c0 * t;
    for (const auto &[k, r] : poles)
        y += k * (std::exp(r * t) - 1.0 - r * t) / (r * r);
    return y.real();
}
inline double held_ramp(double c0, const PoleTerms &poles, double t, double tr)
{
    return (ramp_response(c0, poles, t) - ramp_response(c0, poles, t - tr)) / tr;
}
