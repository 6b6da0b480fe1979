// MCURVE: a microstrip strip of width W bent along a circular arc of the
// given radius (to the strip's centre line) and angle, taken as a uniform
// line as long as the arc: the zero-thickness statics of the strip, their
// dispersion, conductor and dielectric loss, the lossy line's two-port Y or
// the line itself as the time-domain form.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_mcurve_params[] = {
    ml_real("W", "Conductor Width", 25.0),
    {"Angle", "Angle subtended by the bend", "deg", kDesign, USER_REAL, 1e-20, 90.0, 0.0, nullptr, nullptr},
    ml_real("Radius", "Radius (measured to strip centerline)", 100.0),
    ml_subst(),
    ml_temp(),
};
enum { kW, kAngle, kRadius };

constexpr int kNoLimit = 6;

// W recommended within 0.01 to 100 H and positive, the angle recommended
// within +-180 degrees, the radius recommended from half the width and
// positive.
constexpr RangeRow kMcurveRanges[] = {
    {"W", kW, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Angle", kAngle, 2, {-180.0}, {180.0}, kNoLimit, {0.0}, 0, {0.0}, 0},
    {"Radius", kRadius, 0, {0.5, kW}, {0.0}, 0, {0.0}, 1, {0.0}, 0},
};

int mcurve_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, LineStatics *statics)
{
    const double W = real_at(v, kW), H = s.h;
    if (!ml_check_ranges(name, kMcurveRanges, s, v) || !ml_conductivity_ok(name, s))
        return 0;
    const double u = W / H;
    *statics = LineStatics{};
    statics->eps0 = epse(u, s.er);
    statics->z0 = kFreeSpaceImpedance * hjz01(u) / std::sqrt(statics->eps0);
    statics->acn = mlacn(u, u, s.t / H);
    return 1;
}

bool u_mcurve_func(double w, const UserParamValue *v, double *out, const MlSubstrate &s, const LineStatics &statics,
                   int mode)
{
    if (mode & kModeLineForm)
        w = std::fabs(w) < 1e7 ? 1e7 : w;
    else if (at_dc(w))
        w = 0.0;
    const double length = real_at(v, kRadius) * std::fabs(real_at(v, kAngle)) * kPi / 180.0;
    const MlLineAt line = ml_line_at(real_at(v, kW), s, statics, w);
    const double zr = line.wave_re, zi = line.wave_im, alpha = line.alpha, beta = line.phase;
    if (mode & kModeLineForm) {
        TLtoArbConv1(cplx(zr, zi), cplx(-alpha * length, -beta * length), beta * length / w,
                     reinterpret_cast<ArbConv *>(out), kMlDelayGiven);
        return true;
    }
    tem_to_y(temlin(zr, zi, alpha * length, beta * length), 2, 0, out);
    return true;
}

int u_mcurve_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return ml_evaluate<LineStatics>(name, "MCURVE", mode, data, saved,
                                    [&](const MlSubstrate &s, LineStatics &statics, bool recompute) {
                                        if (recompute && !mcurve_calc(name, v, s, &statics))
                                            return false;
                                        return u_mcurve_func(w, v, out, s, statics, mode);
                                    });
}

} // namespace

USER_MODEL u_mcurve = {1, "MCURVE", "Microstrip Curved Bend", 2, u_mcurve_params, 5, kMlStubFlags, u_mcurve_eval,
                       element_query, element_dispose};

} // namespace corva
