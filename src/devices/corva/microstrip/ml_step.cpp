// MSTEP: an abrupt step in microstrip width, as a step in parallel-plate
// waveguide of the strips' frequency-dependent effective widths: a series
// reactance between two line sections that move the reference planes by
// the wide line's open-end length. Its time-domain form is the rational
// T network of Gupta's step inductance and capacitance.
#include <algorithm>
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_mstep_params[] = {
    ml_real("W1", "Conductor Width at pin 1", 25.0),
    ml_real("W2", "Conductor Width at pin 2", 50.0),
    ml_subst(),
    ml_temp(),
};

// The statics of the wider line, then the narrower, with their dispersion
// terms and the wide line's open-end terms: what depends on the widths and
// the substrate alone.
struct StepBlock {
    double z0a, epsa, z0b, epsb;
    MlDispersion wide_dispersion, narrow_dispersion;
    MlOpenEnd wide_end;
};

// Both widths recommended within 0.01 to 100 H, Er within 1 to 10.
constexpr RangeRow kMstepRanges[] = {
    {"W1", 0, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", 1, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {10.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mstep_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, StepBlock *b)
{
    const double w1 = real_at(v, 0), w2 = real_at(v, 1);
    if (!ml_check_ranges(name, kMstepRanges, s, v))
        return 0;
    LineStatics wide, narrow;
    mlzedc(0, std::max(w1, w2) / s.h, s.t / s.h, s.er, s.h, 0.0, 0.0, 0.0, &wide);
    mlzedc(0, std::min(w1, w2) / s.h, s.t / s.h, s.er, s.h, 0.0, 0.0, 0.0, &narrow);
    const double u_wide = std::max(w1, w2) / s.h, u_narrow = std::min(w1, w2) / s.h;
    *b = {wide.z0, wide.eps0, narrow.z0, narrow.eps0, ml_dispersion(u_wide, s.er), ml_dispersion(u_narrow, s.er),
          ml_open_end(u_wide, s.er)};
    return 1;
}

// 1 / (z sin t), held at 1e12 with the denominator's sign when it is at most
// 1e-12 in magnitude.
cplx held_inverse(double z, double sine)
{
    const double d = z * sine;
    return std::fabs(d) <= 1e-12 ? (d < 0.0 ? -1e12 : 1e12) : 1.0 / d;
}

// The rational T network of the step: series La, shunt Cs, series Lb.
int step_laplace(const char *name, const StepBlock &b, double w1, double w2, bool swapped, const MlSubstrate &s,
                 double *out)
{
    const double l1 = std::sqrt(b.epsa) * b.z0a / kLightSpeed, l2 = std::sqrt(b.epsb) * b.z0b / kLightSpeed;
    const double r = w1 / w2;
    const double ls = (40.5 * (r - 1.0) - 32.57 * std::log(r) + 0.2 * (r - 1.0) * (r - 1.0)) * s.h * 1e-9;
    double la = l2 / (l1 + l2) * ls, lb = l1 / (l1 + l2) * ls;
    if (swapped)
        std::swap(la, lb);
    double cs = std::sqrt(w1 * w2) * ((4.386 * std::log(s.er) + 2.33) * r - 5.472 * std::log(s.er) - 3.17) * 1e-12;
    int approximate = 0;
    for (double *x : {&la, &lb, &cs})
        if (*x < 0.0) {
            *x = 0.0;
            approximate = 1;
        }
    return ml_reciprocal_laplace(name, {cs * lb, 0.0, 1.0}, {-1.0}, {cs * la, 0.0, 1.0}, {cs * la * lb, 0.0, la + lb, 0.0},
                                 approximate, out);
}

bool u_mstep_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                  StepBlock &b, bool recompute, int mode)
{
    const bool laplace = mode & kModeLaplace;
    bool dc = false;
    if (at_dc(w)) {
        if (laplace)
            w = 1.0;
        else
            dc = true;
    }
    const double f = w / kTwoPi;
    if (recompute && !mstep_calc(name, v, s, &b))
        return false;
    double w1 = real_at(v, 0), w2 = real_at(v, 1);
    const double ratio = std::fabs(w1 / w2);
    if ((ratio > 0.999 && ratio < 1.001) || dc)
        return step_0(name, out, mode) == 1;
    const bool swapped = w1 < w2;
    if (swapped)
        std::swap(w1, w2);
    const double k = std::sqrt(s.er) * (w / kPi) / kLightSpeed;
    const double wp1 = kFreeSpaceImpedance * s.h / (std::sqrt(b.epsa) * b.z0a);
    const double wp2 = kFreeSpaceImpedance * s.h / (std::sqrt(b.epsb) * b.z0b);
    const double we1 = w1 + (wp1 - w1) / (k * w1 + 1.0), we2 = w2 + (wp2 - w2) / (k * w2 + 1.0);
    const double eeff1 = mlepsf(b.wide_dispersion, b.epsa, s.h, f), eeff2 = mlepsf(b.narrow_dispersion, b.epsb, s.h, f);
    const double x1 = std::max(std::sqrt(eeff1) * we1 * f / kLightSpeed, 1e-15);
    const double x2 = std::max(std::sqrt(eeff2) * we2 * f / kLightSpeed, 1e-15);
    const double a = we2 / we1;
    if (!(a < 1.0)) {
        PrintError(2, "%s: Arithmetic Error occured.", name);
        PrintError(2, "<mstep>: frequency = %lf  a = %lf\n", f, a);
        return false;
    }
    const double r = (1.0 + a) / (1.0 - a), one_a2 = 1.0 - a * a;
    const double e1 = std::min(ml_pow(r, 2.0 * a) / (x1 * x1), 1e8), e2 = std::min(ml_pow(r, 2.0 / a) / (x2 * x2), 1e8);
    const auto root = [](double x) { return x < 1.0 ? cplx(std::sqrt(1.0 - x * x), 0.0) : cplx(0.0, std::sqrt(x * x - 1.0)); };
    const cplx big_a = e1 * (2.0 - x1 * x1 + 2.0 * root(x1)) + 3.0 - 4.0 / one_a2;
    const cplx big_a2 = e2 * (2.0 - x2 * x2 + 2.0 * root(x2)) + 4.0 / one_a2 - 1.0;
    const double c = (4.0 * a / one_a2) * (4.0 * a / one_a2);
    const double tail = x1 * ml_pow(r, -2.0 * a);
    const cplx bracket = 1.0 / one_a2 - 1.25 + a * a * c / (3.0 * big_a);
    const cplx t = std::log(one_a2 / (4.0 * a)) + ((a + 1.0 / a) / 2.0) * std::log(r) +
                   2.0 * (big_a + big_a2 + 2.0 * c) / (big_a * big_a2 - c * c) + tail * tail * bracket * bracket;
    const cplx zs = cplx(0.0, 2.0 * x1 * b.z0a) * t;
    const double d = (1.0 - w2 / w1) * s.h * dlh(b.wide_end, eeff1);
    const double t1 = w * std::sqrt(eeff1) * d / kLightSpeed, t2 = -w * std::sqrt(eeff2) * d / kLightSpeed;
    const double c1 = std::cos(t1), s1 = std::sin(t1), c2 = std::cos(t2), s2 = std::sin(t2);
    if (laplace)
        return step_laplace(name, b, w1, w2, swapped, s, out) == 1;
    // The cascade line 1, Zs, line 2: its B parameter, y21 = y12 = -1/B.
    const cplx big_b = c1 * cplx(0.0, b.z0b * s2) + (c1 * zs + cplx(0.0, b.z0a * s1)) * c2;
    double br = -big_b.real(), bi = -big_b.imag();
    if (!c_recip(&br, &bi))
        PrintError(1, "%s: <mstep>: y21 = y12 = %lf %lf\n", name, br, bi);
    const cplx y21(br, bi);
    const cplx p = c2 * zs + cplx(0.0, b.z0b * s2), q = c1 * zs + cplx(0.0, b.z0a * s1);
    cplx y11 = cplx(0.0, -1.0) * (p * y21 + c1) * held_inverse(b.z0a, s1);
    cplx y22 = cplx(0.0, -1.0) * (q * y21 + c2) * held_inverse(b.z0b, s2);
    if (swapped)
        std::swap(y11, y22);
    put(out, 2, 0, 0, y11);
    put(out, 2, 0, 1, y21);
    put(out, 2, 1, 0, y21);
    put(out, 2, 1, 1, y22);
    return true;
}

int u_mstep_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<StepBlock>(name, "MSTEP", mode, data, saved,
                                  [&](const MlSubstrate &s, StepBlock &b, bool recompute) {
                                      return u_mstep_func(w, name, v, out, s, b, recompute, mode);
                                  });
}

} // namespace

USER_MODEL u_mstep = {1, "MSTEP", "Microstrip Step in Width", 2, u_mstep_params, 4, 0x48100e, u_mstep_eval,
                      element_query, element_dispose};

} // namespace corva
