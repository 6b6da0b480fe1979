// Complex arithmetic of the cross-section solver. Values are std::complex
// (two doubles, real part first); the few operations whose rounding or
// saturation the solver relies on are written out here.
#pragma once
#include <complex>

namespace xsec {

using Cvalue = std::complex<double>;

// Largest modulus the exponential returns instead of overflowing.
inline constexpr double kSaturatedModulus = 1.79769313486231e308;

// a / b by Smith's method: the quotient is scaled by the divisor's larger
// component so that neither part overflows early. No test for b = 0.
Cvalue Cdiv(Cvalue a, Cvalue b);
// |z| in ratio form, without overflow of the squares.
double Cabs(Cvalue z);
// Principal root (real part not negative); the cut is the negative real
// axis with a zero imaginary part on the upper side, so sqrt(-4) = 2j.
Cvalue Csqrt(Cvalue z);
// e^z with its modulus clamped: saturated for Re z >= 709, 0 for Re z <= -708.
Cvalue Cexp(Cvalue z);
// ln|z| + j arg z (principal angle).
Cvalue Clog(Cvalue z);
// Hyperbolic and circular functions through the clamped exponential, so a
// huge argument saturates instead of producing inf/inf.
Cvalue JY_Sinh(Cvalue z);
Cvalue Cosinh(Cvalue z);
Cvalue JY_Tanh(Cvalue z);
Cvalue Cotanh(Cvalue z);
Cvalue Csin(Cvalue z);
Cvalue Ccos(Cvalue z);
// Replaces z by 1/z (Smith's method) and returns 1. When both parts are at
// most 1e-15 the reciprocal is clamped to components of 1e15 in the
// direction 1/z would have, and 0 is returned, so a vanishing hyperbolic
// sine of a line stays finite instead of producing inf.
int c_recip(Cvalue *z);

}  // namespace xsec
