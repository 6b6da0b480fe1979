// Bessel and Hankel functions of complex argument for the dynamic (full-
// wave) Green's function of a line source, H0(2)(z) = J0(z) - j Y0(z): a
// power series below |z| = 20 and the Hankel asymptotic expansion above.
// Reached only by a dispersion solve, which no element runs.
#pragma once
#include "xsec/complex_math.h"

namespace xsec {

// H0(2)(z); (1, 1e100) at z = 0.
Cvalue Hankel20(Cvalue z);
// J0(z) by its series below |z| = 6, the two-term asymptotic form above 6.1
// and a smooth blend between.
Cvalue Cj0(Cvalue z);

}  // namespace xsec
