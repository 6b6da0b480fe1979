// The gain compression of the system amplifier: an odd in-phase polynomial
// P and a quadrature polynomial Q of the input wave amplitude, clipped beyond
// their saturation points, made from datasheet figures.
#pragma once

#include <cfloat>

// Items of a compression specification.
enum : unsigned { kTOI = 1, kP1dB = 2, kSOI = 4, kAM2PM = 8, kPsat = 16 };

// The compression functions: y = P(x) in phase and q = Q(x) in quadrature of
// the input wave amplitude x, held at their clip-point values beyond
// [x_lo, x_hi]. Index = power; index 0 is never used.
struct PolyCoefData {
    int order = 1, quadrature_order = 0;
    double c[10] = {}, q[4] = {};
    double x_hi = DBL_MAX, x_lo = -DBL_MAX, y_hi = DBL_MAX, y_lo = -DBL_MAX, q_hi = 0, q_lo = 0;
};

// The polynomials of a specification with the small-signal gain magnitude K;
// figures are GainCompPower, GainComp, SOI, TOI, Psat, GainCompSat, AM2PM and
// PAM2PM (powers in dBm, output-referred unless refer_to_input). False, after
// a level-4 report naming the instance, for a combination that is not
// supported (also one that cannot saturate); p is then linear.
bool ComputeAmplifierPolynomial(const char *path, unsigned spec, double K, const double figures[8],
                                bool refer_to_input, PolyCoefData *p);
// P, Q and their slopes at x (flags bit 1 values, bit 2 slopes).
void EvaluateSysAmplifier(double x, double *y, double *dy, double *q, double *dq, const PolyCoefData *p, int flags);
void EvaluateDerivPoly(double x, const PolyCoefData *p, double *d1, double *d2);
// 5 when P turns between the clip points, else 0.
int AmpPolyStrangeBehavior(const PolyCoefData *p);
