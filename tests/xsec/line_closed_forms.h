// Closed forms of strip lines that the solver's tests compare with.
#pragma once
#include <cmath>

namespace line_closed_forms {

constexpr double kEta0 = 376.730313668;

// K(k') / K(k) of the complete elliptic integral of the first kind.
inline double elliptic_ratio(double k) { return std::comp_ellint_1(std::sqrt(1.0 - k * k)) / std::comp_ellint_1(k); }

// Cohn's exact impedance of a centred zero-thickness stripline of width w
// between planes b apart, (eta0 / 4 sqrt(er)) K(k) / K(k') with
// k = sech(pi w / 2b), written with its complement tanh(pi w / 2b).
inline double cohn_single(double w, double b, double er)
{
    return kEta0 / (4.0 * std::sqrt(er)) * elliptic_ratio(std::tanh(M_PI * w / (2.0 * b)));
}

// Cohn's even and odd impedances of two such strips s apart:
// k'e = tanh(pi w / 2b) tanh(pi (w + s) / 2b), k'o with coth in place of
// the second tanh.
inline void cohn_coupled(double w, double s, double b, double er, double *z_even, double *z_odd)
{
    double tw = std::tanh(M_PI * w / (2.0 * b)), tws = std::tanh(M_PI * (w + s) / (2.0 * b));
    *z_even = kEta0 / (4.0 * std::sqrt(er)) * elliptic_ratio(tw * tws);
    *z_odd = kEta0 / (4.0 * std::sqrt(er)) * elliptic_ratio(tw / tws);
}

} // namespace line_closed_forms
