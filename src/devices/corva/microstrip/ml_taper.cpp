// MTAPER: a microstrip taper whose width runs linearly from W1 to W2 over
// L, as a cascade of short uniform lossy line sections (about twenty per
// guided wavelength, at least ten), each joined to the running two-port by
// eliminating the node between them. Its time-domain form is the lossless,
// non-dispersive line of the mean width.
#include <algorithm>
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

// More sections than this is a taper too long electrically for one
// evaluation (a million sections take a noticeable time per point).
constexpr double kMostSections = 1e6;

ModelParamDef u_mtaper_params[] = {
    ml_real("W1", "Line Width at pin 1", 20.0), ml_real("W2", "Line Width at pin 2", 30.0),
    ml_real("L", "Line Length", 100.0),         ml_subst(),
    ml_temp(),
};

// Both widths recommended within 0.01 to 100 H and positive, Er from 1.
constexpr RangeRow kMtaperRanges[] = {
    {"W1", 0, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", 1, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 7, {0.0}, {0.0}, 0, {1.0}, 0, {0.0}, 0},
};

bool mtaper_calc(const char *name, const UserParamValue *v, const MlSubstrate &s)
{
    return ml_check_ranges(name, kMtaperRanges, s, v) && ml_conductivity_ok(name, s);
}

bool u_mtaper_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int mode)
{
    const double w1 = real_at(v, 0), w2 = real_at(v, 1), length = real_at(v, 2), f = w / kTwoPi;
    if ((mode & kModeChanged) && !mtaper_calc(name, v, s))
        return false;
    const double u1 = w1 / s.h, u2 = w2 / s.h, t = s.t / s.h;
    LineStatics wide;
    mlzedc(0, std::max(u1, u2), t, s.er, s.h, 0.0, 0.0, 0.0, &wide);
    if (mode & kModeLineForm) {
        LineStatics mean;
        mlzedc(0, (u1 + u2) / 2.0, t, s.er, s.h, 0.0, 0.0, 0.0, &mean);
        const double tau = std::sqrt(mean.eps0) * length / kLightSpeed;
        TLtoArbConv1(cplx(mean.z0, 0.0), cplx(0.0, -ml_line_form_w(w) * tau), tau, reinterpret_cast<ArbConv *>(out),
                     kMlDelayGiven);
        return true;
    }
    const double eeff = mlepsf(std::max(u1, u2), wide.eps0, s.er, s.h, f);
    const double sections = std::max(std::round(std::sqrt(eeff) * length * f / 14989625.0) + 1.0, 10.0);
    if (!(sections <= kMostSections)) {
        PrintError(2, "In component `%s': the taper is %g guided wavelengths long at %g Hz (at most %g can be cut "
                      "into sections).",
                   name, sections / 20.0, f, kMostSections / 20.0);
        return false;
    }
    const long n = static_cast<long>(sections);
    cplx y11, y12, y22;
    for (long i = 0; i < n; ++i) {
        const double ui = u1 + (static_cast<double>(i) + 0.5) / static_cast<double>(n) * (u2 - u1);
        LineStatics st;
        mlzedc(0, ui, t, s.er, s.h, 0.0, 0.0, 0.0, &st);
        const LineResult section =
            r_t_tem(ui, length / static_cast<double>(n), st.z0, st.eps0, st.acn, s.er, s.h, s.t, s.rho, s.rough,
                    s.tand, w);
        if (i == 0) {
            y11 = y22 = section.y11;
            y12 = section.y12;
            continue;
        }
        const cplx d = y22 + section.y11;
        double rr = d.real(), ri = d.imag();
        if (!c_recip(&rr, &ri))
            PrintError(1, "%s: <MTAPER>: f = %lf  dn = %lf %lf\n", name, f, rr, ri);
        const cplx inv(rr, ri);
        y11 -= y12 * y12 * inv;
        y12 = -y12 * section.y12 * inv;
        y22 = section.y11 - section.y12 * section.y12 * inv;
    }
    put(out, 2, 0, 0, y11);
    put(out, 2, 0, 1, y12);
    put(out, 2, 1, 0, y12);
    put(out, 2, 1, 1, y22);
    return true;
}

int u_mtaper_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **)
{
    return ml_evaluate_unsaved(name, "MTAPER", mode, w, out, v, data, u_mtaper_func);
}

} // namespace

USER_MODEL u_mtaper = {1, "MTAPER", "Microstrip Width Taper", 2, u_mtaper_params, 5, 0x12000e, u_mtaper_eval,
                       element_query, element_dispose};

} // namespace corva
