// The Kirschning-Jansen closed forms of a symmetric coupled microstrip pair
// (width ratio u = W/H, gap ratio g = S/H), written out here in the fits'
// own form (1/49, 1/52^2, 8.4^6, 1/eta0, ...), for the tests to compare the
// library and the models with: static even and odd permittivities and air
// impedances, and their dispersion over fn = f H in GHz mm.
#pragma once
#include <cmath>

#include "microstrip_closed_forms.h"

namespace kj {

using std::exp;
using std::log;
using std::pow;

// Needs u > 0, since v divides in 10 / v. The gap enters only through v, and the rest has the
// shape of a single-strip formula. At er = 1 the second term vanishes and the result is exactly 1.
inline double even_permittivity(double u, double g, double er)
{
    // Equivalent width ratio: 2u as g goes to 0, u for a wide gap. For u = g = 1 it is 21/11 +
    // 0.368 = 2.277.
    const double v = u * (20 + g * g) / (10 + g * g) + g * exp(-g);
    const double ae = 1 + log((pow(v, 4) + pow(v / 52, 2)) / (pow(v, 4) + 0.432)) / 49 + log(1 + pow(v / 18.1, 3)) / 18.7;
    const double be = 0.564 * pow((er - 0.9) / (er + 3), 0.053);
    return (er + 1) / 2 + (er - 1) / 2 * pow(1 + 10 / v, -ae * be);
}

// eeff is the single strip's static permittivity and comes from the caller, so a comparison can
// feed the same value to both sides.
inline double odd_permittivity(double u, double g, double er, double eeff)
{
    const double ao = 0.7287 * (eeff - (er + 1) / 2) * (1 - exp(-0.179 * u));
    const double bo = 0.747 * er / (0.15 + er), co = bo - (bo - 0.207) * exp(-0.414 * u);
    const double d = 0.593 + 0.694 * exp(-0.562 * u);
    // Decays with the gap from (er + 1) / 2 + ao at g = 0 to eeff when the strips are far apart.
    return ((er + 1) / 2 + ao - eeff) * exp(-co * pow(g, d)) + eeff;
}

// Gap terms shared by both air impedances. g must be positive: it is a divisor here and sits under
// a logarithm.
inline void q_terms(double u, double g, double *Q2, double *Q4)
{
    const double Q1 = 0.8695 * pow(u, 0.194);
    *Q2 = 1 + 0.7519 * g + 0.189 * pow(g, 2.31);
    // The log term levels off for wide gaps, where the ratio tends to 3.4^10 and the term to 12.24
    // / 241 = 0.051.
    const double Q3 = 0.1975 + pow(16.6 + pow(8.4 / g, 6), -0.387) + log(pow(g, 10) / (1 + pow(g / 3.4, 10))) / 241;
    *Q4 = (2 * Q1 / *Q2) / (exp(-g) * pow(u, Q3) + (2 - exp(-g)) * pow(u, -Q3));
}

// Q4 is positive, so the denominator drops below 1 and the even mode ends above the single strip's
// z. As g grows Q4 fades and z is left.
inline double even_air_impedance(double u, double g)
{
    double Q2, Q4;
    q_terms(u, g, &Q2, &Q4);
    const double z = hj::z01(u);
    return z / (1 - z * Q4 / hj::kEta0);
}

// Same form as the even mode, with Q10 in place of Q4. For u = g = 1, log(u) = 0 removes Q6 to Q9
// and Q10 = 0.448 - 2.194 / 1.941 = -0.68, which puts the result below z.
inline double odd_air_impedance(double u, double g)
{
    double Q2, Q4;
    q_terms(u, g, &Q2, &Q4);
    const double Q5 = 1.794 + 1.14 * log(1 + 0.638 / (g + 0.517 * pow(g, 2.43)));
    const double Q6 = 0.2305 + log(pow(g, 10) / (1 + pow(g / 5.8, 10))) / 281.3 + log(1 + 0.598 * pow(g, 1.154)) / 5.1;
    const double Q7 = (10 + 190 * g * g) / (1 + 82.3 * pow(g, 3));
    // The cut at 0.3 leaves no visible step: the exponential is already about 6e-17 there, against
    // the 1 / 16.5 added in Q9. At g = 0.1 it is about 0.012.
    const double Q8 = g >= 0.3 ? 0.0 : exp(-6.5 - 0.95 * log(g) - pow(g / 0.15, 5));
    const double Q9 = log(Q7) * (Q8 + 1 / 16.5);
    const double Q10 = Q4 - (Q5 / Q2) * exp(Q6 * log(u) * pow(u, -Q9));
    const double z = hj::z01(u);
    return z / (1 - z * Q10 / hj::kEta0);
}

// The pair at fn from the static mode values ze0, zo0, ee0, eo0.
struct Modes {
    // Impedances and relative permittivities of the even and odd modes. The impedances include the
    // substrate, unlike the air values above; the same type carries static input and dispersed
    // result.
    double ze, zo, ee, eo;
};

// Needs u and g positive and er at least 1, because er - 1 is raised to fractional powers. At fn =
// 0 each mode value returns to its static one, up to rounding.
inline Modes dispersed(double u, double g, double er, double fn, const Modes &m)
{
    // The single strip: its static values and dispersion.
    const double es0 = hj::eeff(u, er), z0s = hj::z01(u) / std::sqrt(es0);
    const double P1 = 0.27488 + (0.6315 + 0.525 / pow(1 + 0.0157 * fn, 20)) * u - 0.065683 * exp(-8.7513 * u);
    const double P2 = 0.33622 * (1 - exp(-0.03442 * er));
    const double P3 = 0.0363 * exp(-4.6 * u) * (1 - exp(-pow(fn / 38.7, 4.97)));
    const double P4 = 1 + 2.751 * (1 - exp(-pow(er / 15.916, 8)));
    // Moves from es0 at fn = 0 towards er as fn grows. Both mode impedances below build on it.
    const double esf = er - (er - es0) / (1 + P1 * P2 * pow((0.1844 + P3 * P4) * fn, 1.5763));
    const double R1 = 0.03891 * pow(er, 1.4), R2 = 0.267 * pow(u, 7), R3 = 4.766 * exp(-3.228 * pow(u, 0.641));
    const double R4 = 0.016 + pow(0.0514 * er, 4.524), R5 = pow(fn / 28.843, 12), R6 = 22.2 * pow(u, 1.92);
    const double R7 = 1.206 - 0.3144 * exp(-R1) * (1 - exp(-R2));
    const double R8 = 1 + 1.275 * (1 - exp(-0.004625 * R3 * pow(er, 1.674) * pow(fn / 18.365, 2.745)));
    const double R9 = 5.086 * R4 * R5 / ((0.3838 + 0.386 * R4) * (1 + 1.2992 * R5)) * exp(-R6) * pow(er - 1, 6) /
                      (1 + 10 * pow(er - 1, 6));
    const double R10 = 0.00044 * pow(er, 2.136) + 0.0184;
    const double R11 = pow(fn / 19.47, 6) / (1 + 0.0962 * pow(fn / 19.47, 6));
    const double R12 = 1 / (1 + 0.00245 * u * u);
    const double R13 = 0.9408 * pow(esf, R8) - 0.9603, R14 = (0.9408 - R9) * pow(es0, R8) - 0.9603;
    const double R15 = 0.707 * R10 * pow(fn / 12.3, 1.097);
    const double R16 = 1 + 0.0503 * er * er * R11 * (1 - exp(-pow(u / 15, 6)));
    const double R17 = R7 * (1 - 1.1241 * R12 / R16 * exp(-0.026 * pow(fn, 1.15656) - R15));
    // At fn = 0, R8 is 1, R9 is 0 and esf equals es0, so R13 / R14 is 1 and zsf is z0s. R17 serves
    // again as the exponent of the even impedance.
    const double zsf = z0s * pow(R13 / R14, R17);
    Modes out;
    // Permittivities.
    const double P5 = 0.334 * exp(-3.3 * pow(er / 15, 3)) + 0.746, P6 = P5 * exp(-pow(fn / 18, 0.368));
    const double P7 = 1 + 4.069 * P6 * pow(g, 0.479) * exp(-1.347 * pow(g, 0.595) - 0.17 * pow(g, 2.5));
    // For a wide gap P7 tends to 1, which turns this into the single strip's law used for esf.
    out.ee = er - (er - m.ee) / (1 + P1 * P2 * pow((P3 * P4 + 0.1844 * P7) * fn, 1.5763));
    const double P8 = 0.7168 * (1 + 1.076 / (1 + 0.0576 * (er - 1)));
    const double P9 = P8 - 0.7913 * (1 - exp(-pow(fn / 20, 1.424))) * std::atan(2.481 * pow(er / 8, 0.946));
    const double P10 = 0.242 * pow(er - 1, 0.55);
    const double P11 = 0.6366 * (exp(-0.3401 * fn) - 1) * std::atan(1.263 * pow(u / 3, 1.629));
    const double P12 = P9 + (1 - P9) / (1 + 1.183 * pow(u, 1.376));
    const double P13 = 1.695 * P10 / (0.414 + 1.605 * P10);
    const double P14 = 0.8928 + 0.1072 * (1 - exp(-0.42 * pow(fn / 20, 3.215)));
    // Tends to 1 for a wide gap, again the single strip's law. The absolute value matters because
    // P15 goes under the power 1.5763, where a negative base gives NaN.
    const double P15 = std::fabs(1 - 0.8928 * (1 + P11) * P12 * exp(-P13 * pow(g, 1.092)) / P14);
    out.eo = er - (er - m.eo) / (1 + P1 * P2 * pow((P3 * P4 + 0.1844) * fn * P15, 1.5763));
    // Even impedance.
    const double Q11 = 0.893 * (1 - 0.3 / (1 + 0.7 * (er - 1)));
    const double Q12 = 2.121 * (pow(fn / 20, 4.91) / (1 + Q11 * pow(fn / 20, 4.91))) * exp(-2.87 * g) * pow(g, 0.902);
    const double Q13 = 1 + 0.038 * pow(er / 8, 5.1);
    // Rises from about 1 towards 2.203; at er = 15 it is 1 + 1.203 / 2 = 1.6015.
    const double Q14 = 1 + 1.203 * pow(er / 15, 4) / (1 + pow(er / 15, 4));
    const double Q15 = 1.887 * exp(-1.5 * pow(g, 0.84)) * pow(g, Q14) /
                       (1 + 0.41 * pow(fn / 15, 3) * pow(u, 2 / Q13) / (0.125 + pow(u, 1.626 / Q13)));
    const double Q16 = Q15 * (1 + 9 / (1 + 0.403 * pow(er - 1, 2)));
    const double Q17 = 0.394 * (1 - exp(-1.47 * pow(u / 7, 0.672))) * (1 - exp(-4.25 * pow(fn / 20, 1.87)));
    const double Q18 = 0.61 * (1 - exp(-2.13 * pow(u / 8, 1.593))) / (1 + 6.544 * pow(g, 4.17));
    const double Q19 = 0.21 * pow(g, 4) / ((1 + 0.18 * pow(g, 4.9)) * (1 + 0.1 * u * u) * (1 + pow(fn / 24, 3)));
    const double Q20 = Q19 * (0.09 + 1 / (1 + 0.1 * pow(er - 1, 2.7)));
    // For u = g = 1 the difference is 1 - 18.28, so without the absolute value the power 4.524 in
    // qe would give NaN.
    const double Q21 = std::fabs(1 - 42.54 * pow(g, 0.133) * exp(-0.812 * g) * pow(u, 2.5) / (1 + 0.033 * pow(u, 2.5)));
    const double Ce = 1 + 1.275 * (1 - exp(-0.004625 * 4.766 * exp(-3.228 * pow(u, 0.641)) * pow(er, 1.674) *
                                           pow(fn / 18.365, 2.745))) -
                      Q12 + Q16 - Q17 + Q18 + Q20;
    const double qe = 0.016 + pow(0.0514 * er * Q21, 4.524), re = pow(fn / 28.843, 12);
    const double de = 5.086 * qe * re / ((0.3838 + 0.386 * qe) * (1 + 1.22992 * re)) * exp(-22.2 * pow(u, 1.92)) *
                      pow(er - 1, 6) / (1 + 10 * pow(er - 1, 6));
    // Ce need not be 1 at fn = 0, but there de = 0 and esf = es0, so the quotient is 1 and m.ze
    // comes back. The absolute values cover permittivities near 1, where 0.9408 - 0.9603 is
    // negative.
    out.ze = m.ze * pow(std::fabs(0.9408 * pow(esf, Ce) - 0.9603) / std::fabs((0.9408 - de) * pow(es0, Ce) - 0.9603), R17);
    // Odd impedance.
    const double Q29 = 15.16 / (1 + 0.196 * pow(er - 1, 2));
    const double Q28 = 0.149 * pow(er - 1, 3) / (94.5 + 0.038 * pow(er - 1, 3));
    const double Q27 = 0.4 * pow(g, 0.84) * (1 + 2.5 * pow(er - 1, 1.5)) / (5 + pow(er - 1, 1.5));
    // Stays positive for er >= 1, above 30 - 22.2 / 3 - 15.16 = 7.44, as the fractional power in
    // Q22 requires.
    const double Q26 = 30 - 22.2 * pow((er - 1) / 13, 12) / (1 + 3 * pow((er - 1) / 13, 12)) - Q29;
    const double Q25 = 0.3 * fn * fn / (10 + fn * fn) * (1 + 2.333 * pow(er - 1, 2) / (5 + pow(er - 1, 2)));
    const double Q24 = 2.506 * Q28 * pow(u, 0.894) * pow((1 + 1.3 * u) * fn / 99.25, 4.29) / (3.575 + pow(u, 0.894));
    const double Q23 = 1 + 0.005 * fn * Q27 / ((1 + 0.812 * pow(fn / 15, 1.9)) * (1 + 0.025 * u * u));
    const double Q22 = 0.925 * pow(fn / Q26, 1.536) / (1 + 0.3 * pow(fn / 30, 1.536));
    // Reads out.eo, so the permittivities must be filled first. At fn = 0, Q22, Q24 and Q25 are 0
    // and Q23 is 1, so zsf cancels and m.zo remains.
    out.zo = zsf + (m.zo * pow(out.eo / m.eo, Q22) - zsf * Q23) / (1 + Q24 + pow(0.46 * g, 2.2) * Q25);
    return out;
}

// The static modes of a zero-thickness pair on a substrate without cover.
inline Modes static_modes(double u, double g, double er)
{
    Modes m;
    m.ee = even_permittivity(u, g, er);
    m.eo = odd_permittivity(u, g, er, hj::eeff(u, er));
    // The permittivities have to be set before this: each impedance is the air value divided by
    // the root of its own mode's permittivity.
    m.ze = even_air_impedance(u, g) / std::sqrt(m.ee);
    m.zo = odd_air_impedance(u, g) / std::sqrt(m.eo);
    return m;
}

} // namespace kj
