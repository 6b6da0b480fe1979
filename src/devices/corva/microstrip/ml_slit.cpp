// MSLIT: a slit of depth D and length L cut into one edge of a microstrip
// of width W, as two half-length sections of the narrowed strip joined
// through the slit's series inductance in parallel with a capacitance, with
// shunt capacitances at the inner nodes. Its time-domain form is the same
// network with each half section as a pi section.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_mslit_params[] = {
    ml_real("W", "Width", 25.0), ml_real("D", "Depth of Slit", 15.0), ml_real("L", "Length of Slit", 10.0),
    ml_subst(), ml_temp(),
};

struct SlitBlock {
    double zero_length, inductance_scale, u, z0w, eps0w, two_d, z02d, eps02d, kc, l_over, u_narrow, z0n, eps0n,
        half_length;
};

// The slit leaves at least a hundredth of H of strip beside it: its depth's
// legal top is W - 0.01 H.
constexpr int kSlitDeepest = kMlDerived;
constexpr int kNoCheck = 7;

// W legal within 0.02 to 100 H, D from 0.01 H to W - 0.01 H, L up to H, Er
// from 1; nothing is merely recommended.
constexpr RangeRow kMslitRanges[] = {
    {"W", 0, kNoCheck, {}, {}, 2, {0.02, kSubstH}, 0, {100.0, kSubstH}, 0},
    {"D", 1, kNoCheck, {}, {}, 2, {0.01, kSubstH}, 0, {1.0, kSlitDeepest}, 0},
    {"L", 2, kNoCheck, {}, {}, 2, {0.0}, 0, {1.0, kSubstH}, 0},
    {"Subst Er", kSubstEr, kNoCheck, {}, {}, 0, {1.0}, 0, {0.0}, 0},
};

int mslit_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, SlitBlock *b)
{
    const double W = real_at(v, 0), D = real_at(v, 1), L = real_at(v, 2), H = s.h, er = s.er;
    if (!ml_check_ranges(name, kMslitRanges, s, v, [W, H](int) { return W - 0.01 * H; }))
        return 0;
    const double u = W / H, d = D / H, l = L / H, t = s.t / H;
    b->u = u;
    b->u_narrow = u - d;
    b->half_length = L / 2.0;
    // A slit of (almost) no length has no section to model: its slit
    // capacitance and section lengths would divide by zero.
    b->zero_length = l > 1e-6 ? 0.0 : 1.0;
    if (b->zero_length == 1.0) {
        PrintError(2, "In component `%s': the slit's length L must exceed 1e-6 H.", name);
        return 0;
    }
    b->inductance_scale = H * 1.9739208811039306e-6;
    LineStatics full, slit, narrow;
    mlzedc(0, u, t, er, H, 0.0, 0.0, 0.0, &full);
    mlzedc(0, 2.0 * d, t, er, H, 0.0, 0.0, 0.0, &slit);
    mlzedc(0, u - d, t, er, H, 0.0, 0.0, 0.0, &narrow);
    b->z0w = full.z0;
    b->eps0w = full.eps0;
    b->two_d = 2.0 * d;
    b->z02d = slit.z0;
    b->eps02d = slit.eps0;
    b->kc = 0.5 * 1.2 * H * (2.0 * d + 0.15) * std::sqrt((er + 2.0) / (er + 1.0)) *
            std::log(1.0 / std::tanh(l * er / (er + 2.0))) / ((2.0 * d + 1.11) * 941825915.601318);
    b->l_over = L / 5.99585e8;
    b->z0n = narrow.z0;
    b->eps0n = narrow.eps0;
    return 1;
}

// The strip's static permittivity with the slit's rounded constants.
double erslit(double er, double h, double w)
{
    const double u = w / h, u4 = u * u * u * u;
    const double a = 1.0 + 0.0204082 * std::log((u4 + (u / 52.0) * (u / 52.0)) / (u4 + 0.432)) +
                     0.0534759 * std::log(1.0 + std::pow(u / 18.1, 3.0));
    const double b = 0.564 * std::pow((er - 0.9) / (er + 3.0), 0.053);
    return (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * std::pow(1.0 + 10.0 / u, -a * b);
}

bool u_mslit_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                  SlitBlock &b, bool recompute, int mode)
{
    const bool laplace = mode & kModeLaplace;
    bool dc = false;
    if (at_dc(w)) {
        w = 0.0;
        dc = !laplace;
    }
    const double f = w / kTwoPi;
    if (recompute && !mslit_calc(name, v, s, &b))
        return false;
    // A tenth of the guided wavelength at this frequency.
    const double longest = f > 0.0 ? 3e7 / (std::sqrt(erslit(s.er, s.h, real_at(v, 0))) * f) : HUGE_VAL;
    if (!check_range(name, "L", real_at(v, 2), 7, 0.0, 0.0, 2, 0.0, 0, longest, 0)) {
        PrintError(2, "In component `%s': the slit is longer than a tenth of the wavelength at %g Hz.", name, f);
        return false;
    }
    if (dc) {
        if (laplace)
            return step_0(name, out, mode) == 1;
        series_two_port(out, cplx(1e5, 0.0));
        return true;
    }
    const double ew = mlepsf(b.u, b.eps0w, s.er, s.h, f), zw = mlzf(b.z0w, b.eps0w, ew, s.er);
    const double en = mlepsf(b.u_narrow, b.eps0n, s.er, s.h, f), zn = mlzf(b.z0n, b.eps0n, en, s.er);
    const double ratio = 1.0 - (std::sqrt(ew) * zw) / (std::sqrt(en) * zn);
    double dl = b.inductance_scale * ratio * ratio;
    const double e2 = mlepsf(b.two_d, b.eps02d, s.er, s.h, f), z2 = mlzf(b.z02d, b.eps02d, e2, s.er);
    const double c2 = std::sqrt(e2) / z2;
    double cap1 = c2 * b.kc, cap2 = c2 * b.l_over;
    const double tau = std::sqrt(en) * b.half_length / kLightSpeed;
    if (laplace) {
        const double theta = w * tau;
        double lx = zn * tau, cx = tau / (2.0 * zn);
        int mark = 0;
        if (theta <= 0.7853981633974483 && theta >= 1e-6) {
            lx = zn * std::sin(theta) / w;
            cx = (1.0 - std::cos(theta)) / (w * zn * std::sin(theta));
        } else if (theta > 1e-6) {
            mark = 4;
        }
        for (double *x : {&cap1, &cap2, &dl})
            if (*x < 0.0) {
                *x = 0.0;
                mark = 1;
            }
        const double d5 = ((2.0 * (cap1 + cap2) + cx) * cx + (2.0 * cap1 + cap2) * cap2) * dl * lx * lx;
        const double d3 = 2.0 * lx * ((dl + lx) * (cx + cap2) + dl * cap1);
        const double n4 = lx * (cx * ((3.0 * cx + 4.0 * cap1) * dl + (4.0 * dl + 2.0 * lx) * cap2 + 2.0 * lx * cx) +
                                (2.0 * cap1 + cap2) * dl * cap2);
        const double n2 = (4.0 * cx + 2.0 * cap2) * lx + (2.0 * cx + cap2 + cap1) * dl;
        return ml_symmetric_laplace(name, {d5 * cx, 0.0, n4, 0.0, n2, 0.0, 1.0}, {-dl * cap1, 0.0, -1.0},
                                    {d5, 0.0, d3, 0.0, 2.0 * lx + dl, 0.0}, mark, out) == 1;
    }
    const double b1 = w * cap1 - 1.0 / (w * dl);
    double theta = w * tau;
    if (std::fabs(theta) < 1e-6)
        theta = 1e-6;
    const LineResult half = temlin(zn, 0.0, 0.0, theta);
    const double b11 = half.y11.imag(), b12 = half.y12.imag();
    const double bt = b11 + b1 + w * cap2;
    const double den = bt * bt - b1 * b1;
    tem_to_y({cplx(0.0, b11 - bt * b12 * b12 / den), cplx(0.0, -b1 * b12 * b12 / den)}, 2, 0, out);
    return true;
}

int u_mslit_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<SlitBlock>(name, "MSLIT", mode, data, saved,
                                  [&](const MlSubstrate &s, SlitBlock &b, bool recompute) {
                                      return u_mslit_func(w, name, v, out, s, b, recompute, mode);
                                  });
}

} // namespace

USER_MODEL u_mslit = {1, "MSLIT", "Microstrip Slit", 2, u_mslit_params, 5, 0x5100e, u_mslit_eval, element_query,
                      element_dispose};

} // namespace corva
