// Root finders for a complex function of one complex variable: Muller's
// method from a starting value, and a scan of a straight segment for sign
// changes of the real or imaginary part refined by halving. The dispersion
// solve finds each mode's effective index with Muller's method.
#pragma once
#include <functional>
#include <vector>

#include "xsec/complex_math.h"

namespace xsec {

using ComplexFunction = std::function<Cvalue(Cvalue)>;

// Refines *root (the starting value on entry) by Muller's method with at
// most max_evaluations evaluations of f. Converged when the step is below
// eps_step |x| (eps_step at least 1e-24) or |f| below eps_value (at least
// 1e-40). Returns 0 when converged, 1 when the evaluations ran out and 2
// when f or the iterate stopped being finite; *root holds the last iterate
// in every case.
int Muller(Cvalue *root, int max_evaluations, double eps_step, double eps_value, const ComplexFunction &f);

// Scans the segment z0..z1 in sections equal sections for sign changes of
// the imaginary and of the real part of f, halving each bracket at most
// max_halvings times; keeps a point where |f| < ftol or the bracket is
// below xtol with |f| < ftol at its middle. The real-part roots come first;
// an imaginary-part root within xtol of one of them is not repeated.
std::vector<Cvalue> Bisection(Cvalue z0, Cvalue z1, int sections, double xtol, double ftol, const ComplexFunction &f,
                              int max_halvings);

}  // namespace xsec
