// The microstrip bends of one strip width: MBEND2 (right angle with the
// standard miter) and MCORN (unmitered right angle) as T networks of two
// series inductances and a shunt capacitance after Gupta's fits; MBEND (any
// angle and miter) as a bend capacitance between two short line sections,
// or the right-angle T network for a plain corner; MBEND3 (optimal miter)
// as a dispersive line of the bend's delay. A T network of arm impedance Za
// and shunt admittance Yb has y11 = (1 + Za Yb) / (Za (2 + Za Yb)) and
// y12 = -1 / (Za (2 + Za Yb)).
#include <algorithm>
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

constexpr int kNoCheck = 7;

constexpr ModelParamDef bend_real(const char *name, const char *description, const char *unit, double def)
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
// MBEND2, MCORN and MBEND3 share their table.
ModelParamDef u_bend_params[] = {bend_real("W", "Conductor Width", "m", 25.0), ml_subst(), ml_temp()};
ModelParamDef u_mbendangle_params[] = {bend_real("W", "Conductor Width", "m", 25.0),
                                       bend_real("Angle", "Angle of Bend", "deg", 90.0),
                                       bend_real("M", "Miter Fraction(M=X/D)", "m", 0.6), ml_subst(), ml_temp()};

struct TNetwork {
    double l, c;
};

LineResult t_network(cplx za, cplx yb)
{
    const cplx d = za * (2.0 + za * yb);
    return {(1.0 + za * yb) / d, -1.0 / d};
}

// The width and the permittivity the fits were made for: the width must be
// positive, the permittivity only draws a warning outside its range.
constexpr RangeRow kRightAngleRanges[] = {
    {"W", 0, 2, {0.2, kSubstH}, {6.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {2.36}, {10.4}, kNoCheck, {0.0}, 0, {0.0}, 0},
};
bool right_angle_checks(const char *name, const UserParamValue *v, const MlSubstrate &s)
{
    return ml_check_ranges(name, kRightAngleRanges, s, v) != 0;
}

// Negative values cannot be realised in the rational form: L becomes 0 with
// 1 mOhm in the arms, C becomes 0, and either marks the form approximate.
int realisable(double *l, double *c, double *r)
{
    int approximate = 0;
    if (*l < 0.0) {
        *l = 0.0;
        *r = 0.001;
        approximate = 1;
    }
    if (*c < 0.0) {
        *c = 0.0;
        approximate = 1;
    }
    return approximate;
}

// Gupta's fits of the right-angle bends: L = l H (1 - a exp(-b u^p)) and
// C = 1e-12 W ((c1 Er + c2) u + c3 Er + c4).
struct RightAngleFit {
    double l, a, b, p, c1, c2, c3, c4;
};
constexpr RightAngleFit kMiteredFit{4.4e-7, 1.062, 0.177, 0.947, 3.93, 0.62, 7.6, 3.8};
constexpr RightAngleFit kCornerFit{2.2e-7, 1.35, 0.18, 1.39, 10.35, 2.5, 2.6, 5.64};

int right_angle_calc(const RightAngleFit &fit, const char *name, const UserParamValue *v, const MlSubstrate &s,
                     TNetwork *t)
{
    const double W = real_at(v, 0);
    if (!right_angle_checks(name, v, s))
        return 0;
    const double u = W / s.h;
    t->l = fit.l * s.h * (1.0 - fit.a * std::exp(-fit.b * std::pow(u, fit.p)));
    t->c = 1e-12 * W * ((fit.c1 * s.er + fit.c2) * u + fit.c3 * s.er + fit.c4);
    return 1;
}

// ---- MBEND2 -----------------------------------------------------------------------

int u_mbend_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<TNetwork>(name, "MBEND2", mode, data, saved,
                                 [&](const MlSubstrate &s, TNetwork &t, bool recompute) {
                                     if (recompute && !right_angle_calc(kMiteredFit, name, v, s, &t))
                                         return false;
                                     if (mode & kModeLaplace) {
                                         double l = t.l, c = t.c, r = 0.0;
                                         const int approximate = realisable(&l, &c, &r);
                                         return ml_symmetric_laplace(name, {c * l, c * r, 1.0}, {-1.0},
                                                                     {c * l * l, 2 * c * l * r, c * r * r + 2 * l,
                                                                      2 * r},
                                                                     approximate, out) == 1;
                                     }
                                     const double wp = at_dc(w) ? 0.0 : w;
                                     const double x = wp * t.l, b = wp * t.c;
                                     if (x == 0.0) {
                                         bend_0(out);
                                         return true;
                                     }
                                     const double r = 2.0 - x * b;
                                     LineResult y;
                                     if (r != 0.0)
                                         y = {cplx(0.0, (x * b - 1.0) / (x * r)), cplx(0.0, 1.0 / (x * r))};
                                     else
                                         y = {cplx(1e6 / (x * x), -1.0 / x), cplx(1e6 / (x * x), 0.0)};
                                     tem_to_y(y, 2, 0, out);
                                     return true;
                                 });
}

// ---- MCORN ------------------------------------------------------------------------

constexpr double kCornerArmResistance = 5e-7;

int u_mcorn_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<TNetwork>(name, "MCORN", mode, data, saved,
                                 [&](const MlSubstrate &s, TNetwork &t, bool recompute) {
                                     if (recompute && !right_angle_calc(kCornerFit, name, v, s, &t))
                                         return false;
                                     if (mode & kModeLaplace) {
                                         double l = t.l, c = t.c, r = kCornerArmResistance;
                                         int approximate = 0;
                                         if (l < 0.0 || c < 0.0) {
                                             l = std::max(l, 0.0);
                                             c = std::max(c, 0.0);
                                             approximate = 1;
                                         }
                                         return ml_symmetric_laplace(name, {c * l, r * c, 1.0}, {-1.0},
                                                                     {c * l * l, 2 * r * c * l, r * r * c + 2 * l,
                                                                      2 * r},
                                                                     approximate, out) == 1;
                                     }
                                     if (w == 0.0) {
                                         series_two_port(out, cplx(kShort, 0.0));
                                         return true;
                                     }
                                     tem_to_y(t_network(cplx(kCornerArmResistance, w * t.l), cplx(0.0, w * t.c)), 2,
                                              0, out);
                                     return true;
                                 });
}

// ---- MBEND ------------------------------------------------------------------------

struct AngleBend {
    double right; // 1 for a plain right angle (the T network), else 0
    double l_or_cb;
    double c90;
    double zs, ts; // the line sections' impedance and delay
};

// A reciprocal whose argument is at most 1e-6 in magnitude is held at 1e6.
double held_reciprocal(double x) { return std::fabs(x) <= 1e-6 ? (x < 0.0 ? -1e6 : 1e6) : 1.0 / x; }

// W recommended within 0.01 to 100 H and positive; the angle recommended
// within +-90 degrees, legal strictly within +-180; the miter fraction
// within 0 to 0.99; Er recommended within 1 to 128 and legal from 1.
constexpr RangeRow kAngleBendRanges[] = {
    {"W", 0, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Angle", 1, 2, {-90.0}, {90.0}, 2, {-180.0}, 1, {180.0}, 1},
    {"M", 2, kNoCheck, {0.0}, {0.0}, 2, {0.0}, 0, {0.99}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {128.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mbendangle_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, AngleBend *b)
{
    const double W = real_at(v, 0), angle = real_at(v, 1), miter = real_at(v, 2), er = s.er, H = s.h;
    // A bend folded back on itself (+-180 degrees) has no sine to divide by.
    if (!ml_check_ranges(name, kAngleBendRanges, s, v))
        return 0;
    const double u = W / H, th = std::fabs(angle) * kPi / 180.0;
    b->right = (th >= 1.555088364 && th <= 1.58650429 && miter == 0.0) ? 1.0 : 0.0;
    const double c90 = u < 1.0 ? W * 1e-12 *
                                     ((14.0 * er + 12.5) * std::sqrt(u) - (1.83 * er - 2.25) / std::sqrt(u) +
                                      0.02 * er / u)
                               : W * 1e-12 * ((9.5 * er + 1.25) * u + 5.2 * er + 7.0);
    if (b->right == 1.0) {
        b->l_or_cb = (4.0 * std::sqrt(u) - 4.21) * H * 1e-7;
        b->c90 = c90;
        b->zs = b->ts = 0.0;
        return 1;
    }
    b->c90 = 0.0;
    double cb = 0.0, length = 0.0, width = u;
    if (th > 0.0) {
        const double a = 0.5 - 0.5 * std::cos(th), t0 = 1.7708370662e-11 * er * u * W / std::sin(th);
        if (miter > a) {
            cb = t0 * miter * (1.0 - miter);
            length = 2.0 * (miter - a) * W / std::sin(th);
            width = u * 0.5 * (std::cos(th) + 3.0 - 2.0 * miter) / (std::cos(th) + 1.0);
        } else {
            const double k = c90 / t0;
            cb = 0.5 * t0 * (a - miter * miter) * (k + 1.0 + (k - 1.0) * std::cos(miter * kPi / a));
        }
    }
    b->l_or_cb = cb;
    b->zs = kFreeSpaceImpedance * hjz01(width) / std::sqrt(epse(width, er));
    b->ts = std::sqrt(epse(width, er)) * length / kLightSpeed;
    return 1;
}

LineResult angle_bend_y(const AngleBend &b, double w)
{
    if (b.right == 1.0) {
        const double x = w * b.l_or_cb, o = w * b.c90 / 2.0;
        const double q = held_reciprocal(2.0 - x * o), r = held_reciprocal(x);
        return {cplx(0.0, q * o - r), cplx(0.0, q * o + r)};
    }
    const double bb = w * b.l_or_cb;
    double ph = w * b.ts;
    if (std::fabs(ph) < 1e-6)
        ph = 1e-6;
    const double g = held_reciprocal(b.zs * std::sin(ph));
    const double d = held_reciprocal(2.0 * std::cos(ph) - bb * b.zs * std::sin(ph));
    return {cplx(0.0, g * (d - std::cos(ph))), cplx(0.0, g * d)};
}

int u_mbendangle_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                      void **saved)
{
    return ml_evaluate<AngleBend>(
        name, "MBEND", mode, data, saved, [&](const MlSubstrate &s, AngleBend &b, bool recompute) {
            const bool laplace = mode & kModeLaplace;
            double wp = w;
            if (laplace && std::fabs(wp) < 1e9)
                wp = 1e10;
            if (recompute && !mbendangle_calc(name, v, s, &b))
                return false;
            if (laplace) {
                double l, c, r = 0.0;
                if (b.right == 1.0) {
                    l = b.l_or_cb;
                    c = b.c90;
                } else {
                    const LineResult y = angle_bend_y(b, wp);
                    const double b11 = y.y11.imag(), b12 = y.y12.imag();
                    l = 2.0 / (wp * (b12 - b11));
                    c = (b12 * b12 - b11 * b11) / (wp * b12);
                }
                const int approximate = realisable(&l, &c, &r);
                return ml_symmetric_laplace(name, {2 * l * c, 2 * r * c, 4.0}, {-4.0},
                                            {c * l * l, 2 * c * l * r, 4 * l + r * r * c, 4 * r}, approximate,
                                            out) == 1;
            }
            if (at_dc(wp)) {
                bend_0(out);
                return true;
            }
            tem_to_y(angle_bend_y(b, wp), 2, 0, out);
            return true;
        });
}

// ---- MBEND3 -----------------------------------------------------------------------

struct OptimalBend {
    double u, z0, eps0, ta, tb;
};

// W recommended within 0.5 to 2.75 H and positive; Er recommended within
// 2.5 to 25 and legal from 1.
constexpr RangeRow kOptimalBendRanges[] = {
    {"W", 0, 2, {0.5, kSubstH}, {2.75, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {2.5}, {25.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mbendoptim_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, OptimalBend *b)
{
    const double W = real_at(v, 0);
    // Below Er = 1 the static permittivity is not a number; the fit's range
    // itself only draws a warning.
    if (!ml_check_ranges(name, kOptimalBendRanges, s, v))
        return 0;
    b->u = W / s.h;
    LineStatics statics;
    mlzedc(0, b->u, s.t / s.h, s.er, s.h, 0.0, 0.0, 0.0, &statics);
    b->z0 = statics.z0;
    b->eps0 = statics.eps0;
    const double q = 0.52 + 0.65 * std::exp(-1.35 * b->u);
    const double t0 = std::sqrt(b->eps0) * s.h / kLightSpeed;
    b->ta = ((4.0 * q - 2.0) * b->u + 0.6 * b->u - 0.4) * t0;
    b->tb = 1.25 * t0;
    return 1;
}

int u_mbendoptim_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                      void **saved)
{
    return ml_evaluate<OptimalBend>(
        name, "MBEND3", mode, data, saved, [&](const MlSubstrate &s, OptimalBend &b, bool recompute) {
            if (recompute && !mbendoptim_calc(name, v, s, &b))
                return false;
            const bool line_form = mode & kModeLineForm;
            double wp = w;
            if (line_form && std::fabs(wp) < 1e9)
                wp = 1e9;
            else if (!line_form && at_dc(wp))
                wp = 0.0;
            const double eeff = mlepsf(b.u, b.eps0, s.er, s.h, wp / kTwoPi);
            const double delay = b.ta + b.tb * ((eeff / b.eps0) * (eeff / b.eps0) - 1.0);
            const double z = mlzf(b.z0, b.eps0, eeff, s.er);
            if (line_form) {
                TLtoArbConv1(cplx(z, 0.0), cplx(0.0, -wp * delay), delay, reinterpret_cast<ArbConv *>(out),
                             kMlDelayGiven);
                return true;
            }
            tem_to_y(temlin(z, 0.0, 0.0, wp * delay), 2, 0, out);
            return true;
        });
}

} // namespace

USER_MODEL u_mbend = {1, "MBEND2", "90-Degree Microstrip Bend (Mitered)", 2, u_bend_params, 3, 0x1100e, u_mbend_eval,
                      element_query, element_dispose};
USER_MODEL u_mcorn = {1, "MCORN", "90-Degree Microstrip Bend (Unmitered)", 2, u_bend_params, 3, 0x1100e,
                      u_mcorn_eval, element_query, element_dispose};
USER_MODEL u_mbendangle = {1, "MBEND", "Microstrip Bend (Arbitrary Angle/Miter)", 2, u_mbendangle_params, 5, 0x5100e,
                           u_mbendangle_eval, element_query, element_dispose};
USER_MODEL u_mbendoptim = {1, "MBEND3", "90-Degree Microstrip Bend (Optimally Mitered)", 2, u_bend_params, 3,
                           0x6000e, u_mbendoptim_eval, element_query, element_dispose};

} // namespace corva
