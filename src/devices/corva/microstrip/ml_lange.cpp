// MLANG, MLANG6 and MLANG8: an interdigitated Lange coupler of 4, 6 or 8
// fingers of width W and spacing S over length L, as the coupled pair its
// fingers form. The even and odd modes of one pair of adjacent fingers
// (computed at zero thickness) are transformed into those of the whole
// N-finger structure, corrected by the single finger's impedance and
// permittivity, and the result is a four-port exactly like MCLIN's (strip a
// from terminal 1 to 4, strip b from 2 to 3), with the time-domain form of
// its two mode lines and the line calculator's slots.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_mlang_params[] = {
    ml_real("W", "Conductor Width", 10.0), ml_real("S", "Conductor Spacing", 10.0),
    ml_real("L", "Conductor Length", 100.0), ml_subst(), ml_temp(),
};
enum { kW, kS, kL };

// The pair of adjacent fingers at zero thickness and one finger alone (the
// pair's thickness-corrected width is its plain width, so the finger's
// statics serve both places the model takes them).
struct LangeBlock {
    CoupledStatics pair;
    LineStatics finger;
};

// W recommended within 0.01 to 100 H, S within 0.01 to 10 H, both
// positive; Er recommended within 1 to 18 and legal from 1.
constexpr RangeRow kMlangRanges[] = {
    {"W", kW, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S", kS, 2, {0.01, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {18.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mlang_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, LangeBlock *b)
{
    const double W = real_at(v, kW), S = real_at(v, kS), H = s.h;
    if (!ml_check_ranges(name, kMlangRanges, s, v) || !ml_conductivity_ok(name, s))
        return 0;
    const double u = W / H;
    if (!mlzedc(0, u, s.t / H, s.er, H, 0.0, 0.0, 0.0, &b->finger)) {
        PrintError(2, "In component `%s': Arithmetic error occured.", name);
        return 0;
    }
    mclzedc(0, u, S / H, 0.0, s.er, H, 0.0, &b->pair);
    return 1;
}

// One mode of the N-finger structure from the pair's mode (impedance z,
// permittivity eps, conductor loss ac) and the single finger's (zs, es,
// acs). False when the transformation has no value: p or q at or below 0
// (a finger whose impedance is small against the pair's) or not a number.
bool lange_mode(int fingers, double z, double eps, double ac, double zs, double es, double acs, double kd,
                double *zl, double *epsl, double *acl, double *adl)
{
    const double a = z / (fingers - 1), x = a * (fingers / 2.0 - 1.0) / zs, r = std::sqrt(es / eps);
    const double p = 1.0 - r * x, q = 1.0 - x / r;
    if (!(p > 0.0) || !(q > 0.0))
        return false;
    *zl = a / std::sqrt(q * p);
    *epsl = p * eps / q;
    const double alpha = (fingers - 1) * ac / (eps * z) - (fingers / 2.0 - 1.0) * acs / (zs * es);
    *acl = std::fabs(alpha) * *zl * *epsl;
    *adl = kd * (*epsl - 1.0) / std::sqrt(*epsl);
    return true;
}

bool u_mlang_func(const char *name, int fingers, const UserParamValue *v, const MlSubstrate &s, const LangeBlock &b,
                  double w, MlPairModes *m)
{
    if (at_dc(w))
        w = 0.0;
    const double H = s.h, u = real_at(v, kW) / H, g = real_at(v, kS) / H, f = w / kTwoPi;
    const CoupledStatics &p = b.pair;
    const LineStatics &finger = b.finger;
    const double es = mlepsf(u, finger.eps0, s.er, H, f);
    const double zs = finger.z0 * func_zf(u, finger.eps0, es, s.er, H, f);
    const double acs = mlalphc(zs, finger.acn, w, H, s.rho, s.rough);
    double eps_e, eps_o;
    mclepsf(p.ue, p.uo, g, p.eps_e, p.eps_o, s.er, H, f, &eps_e, &eps_o);
    double ze = p.ze, zo = p.zo;
    if (w != 0.0) {
        bool ok;
        ze = p.ze * mclzef(p.ue, g, p.eps_e, eps_e, s.er, H, f, &ok);
        if (!ok) {
            PrintError(2, "In component `%s': the even-mode impedance has no value at %g Hz.", name, f);
            return false;
        }
        double fz, fo;
        mclzof(p.uo, g, p.eps_o, eps_o, f, s.er, H, &fz, &fo);
        zo = finger.z0 * func_zf(p.uo, finger.eps0, es, s.er, H, f) * fz + p.zo * fo;
    }
    double ace, aco;
    mclalphc(p.dze, p.dzo, ze, zo, H, s.rho, s.rough, w, &ace, &aco);
    const double kd = s.er > 1.0 ? s.er * w / (2.0 * (s.er - 1.0)) * s.tand / kLightSpeed : 0.0;
    if (!lange_mode(fingers, ze, eps_e, ace, zs, es, acs, kd, &m->ze, &m->eps_e, &m->ace, &m->ade) ||
        !lange_mode(fingers, zo, eps_o, aco, zs, es, acs, kd, &m->zo, &m->eps_o, &m->aco, &m->ado)) {
        PrintError(2,
                   "In component `%s': the %d-finger coupler has no equivalent pair at %g Hz (single finger %g ohm, "
                   "finger pair even %g ohm, odd %g ohm).",
                   name, fingers, f, zs, ze, zo);
        return false;
    }
    return true;
}

int u_mlang_generic_eval(const char *name, int mode, double w, double *out, UserParamValue *v, void *data,
                         void **saved, int fingers)
{
    const char *model = fingers == 4 ? "MLANG" : fingers == 6 ? "MLANG6" : "MLANG8";
    return ml_evaluate<LangeBlock>(name, model, mode, data, saved,
                                   [&](const MlSubstrate &s, LangeBlock &b, bool recompute) {
                                       if (recompute && !mlang_calc(name, v, s, &b))
                                           return false;
                                       const double wp = (mode & kModeLineForm) ? ml_line_form_w(w) : w;
                                       MlPairModes m;
                                       if (!u_mlang_func(name, fingers, v, s, b, wp, &m))
                                           return false;
                                       // The coupling's logarithm is limited, so it never falls below -460 dB.
                                       const double coupling = 20.0 * xlog10((m.ze - m.zo) / (m.ze + m.zo));
                                       ml_pair_output(m, real_at(v, kL), s, at_dc(wp) ? 0.0 : wp, mode, coupling,
                                                      out);
                                       return true;
                                   });
}

int u_mlang_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return u_mlang_generic_eval(name, mode, w, out, v, data, saved, 4);
}
int u_mlang6_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return u_mlang_generic_eval(name, mode, w, out, v, data, saved, 6);
}
int u_mlang8_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return u_mlang_generic_eval(name, mode, w, out, v, data, saved, 8);
}

} // namespace

USER_MODEL u_mlang = {1, "MLANG", "Microstrip Lange Coupler", 4, u_mlang_params, 5, 0x6200e, u_mlang_eval,
                      element_query, element_dispose};
USER_MODEL u_mlang6 = {1, "MLANG6", "Microstrip Lange Coupler (6-Fingered)", 4, u_mlang_params, 5, 0x6200e,
                       u_mlang6_eval, element_query, element_dispose};
USER_MODEL u_mlang8 = {1, "MLANG8", "Microstrip Lange Coupler (8-Fingered)", 4, u_mlang_params, 5, 0x6200e,
                       u_mlang8_eval, element_query, element_dispose};

} // namespace corva
