// MCFIL: a coupled microstrip pair of width W and gap S over length L with
// one end of each strip left open and loaded by its fringing field, as the
// two-port between strip a's near end and strip b's far end (a section of a
// coupled-line filter). The pair's modes are those of MCLIN without the
// finite-thickness loss blend; the open ends are short lines of the strip's
// impedance over the open-end length.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_mcfil_params[] = {
    ml_real("W", "Line Width", 25.0), ml_real("S", "Spacing between Lines", 10.0), ml_real("L", "Line Length", 100.0),
    ml_subst(), ml_temp(),
};
enum { kW, kS, kL };

// W recommended within 0.01 to 100 H, S within 0.1 to 10 H, both positive;
// Er recommended within 1 to 18 and legal from 1.
constexpr RangeRow kMcfilRanges[] = {
    {"W", kW, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S", kS, 2, {0.1, kSubstH}, {10.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {18.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mcfil_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, MlPairBlock *b)
{
    // A value of another type (a swept integer) fails the evaluation.
    if (verify_parameter(&v[kW], USER_REAL) || verify_parameter(&v[kS], USER_REAL))
        return 0;
    const double W = real_at(v, kW), S = real_at(v, kS);
    if (!ml_check_ranges(name, kMcfilRanges, s, v))
        return 0;
    return ml_pair_statics(name, W, S, s, false, b);
}

// The reciprocal by c_recip, warning with the instance when it substituted.
cplx warned_reciprocal(const char *name, double f, cplx x, const char *what)
{
    double r = x.real(), i = x.imag();
    if (!c_recip(&r, &i))
        PrintError(1, "%s: <mcfil>: frequency = %lf %s = %lf %lf", name, f, what, r, i);
    return {r, i};
}

bool u_mcfil_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                  const MlPairBlock &b)
{
    if (at_dc(w))
        w = 0.0;
    const double f = w / kTwoPi, g = real_at(v, kS) / s.h, length = real_at(v, kL);
    const CoupledStatics &p = b.pair;
    const LineStatics &st = b.strip;
    double eps_e, eps_o;
    mclepsf(p.ue, p.uo, g, p.eps_e, p.eps_o, s.er, s.h, f, &eps_e, &eps_o);
    const double es = mlepsf(p.u_s, st.eps0, s.er, s.h, f);
    double ze = p.ze, zo = p.zo, zs;
    if (w == 0.0) {
        zs = mlzf(st.z0, st.eps0, es, s.er);
    } else {
        bool ok;
        ze = p.ze * mclzef(p.ue, g, p.eps_e, eps_e, s.er, s.h, f, &ok);
        if (!ok) {
            PrintError(2, "In component `%s': the even-mode impedance has no value at %g Hz.", name, f);
            return false;
        }
        double fz, fo;
        mclzof(p.uo, g, p.eps_o, eps_o, f, s.er, s.h, &fz, &fo);
        const double eo1 = mlepsf(p.uo, st.eps0, s.er, s.h, f);
        zo = st.z0 * func_zf(p.uo, st.eps0, eo1, s.er, s.h, f) * fz + p.zo * fo;
        zs = st.z0 * func_zf(p.u_s, st.eps0, es, s.er, s.h, f);
    }
    double ace, aco;
    mclalphc(p.dze, p.dzo, ze, zo, s.h, s.rho, s.rough, w, &ace, &aco);
    double ade = 0.0, ado = 0.0;
    if (s.er > 1.0) {
        const double k = w * s.er * s.tand / (2.0 * (s.er - 1.0) * kLightSpeed);
        ade = k * (eps_e - 1.0) / std::sqrt(eps_e);
        ado = k * (eps_o - 1.0) / std::sqrt(eps_o);
    }
    const double bl = length * w / kLightSpeed;
    const LineResult even = temlin(ze, 0.0, (ace + ade) * length, std::sqrt(eps_e) * bl);
    const LineResult odd = temlin(zo, 0.0, (aco + ado) * length, std::sqrt(eps_o) * bl);
    const cplx a = (even.y11 + odd.y11) / 2.0, bb = (even.y11 - odd.y11) / 2.0;
    const cplx c = (even.y12 - odd.y12) / 2.0, d = (even.y12 + odd.y12) / 2.0;
    // The open ends: a line of the strip's impedance over the end's length.
    const double bs = std::sqrt(es) * w / kLightSpeed;
    const double acs = mlalphc(zs, st.acn, w, s.h, s.rho, s.rough);
    const double ads =
        (s.tand != 0.0 && s.er > 1.0) ? s.tand * bs * s.er * (1.0 - 1.0 / es) / (2.0 * (s.er - 1.0)) : 0.0;
    const double zs_im = bs != 0.0 ? (ads - acs) * zs / bs : 0.0;
    const double dl = dlh(p.u_s, es, s.er) * s.h + 1.5 * s.t;
    const LineResult end = temlin(zs, zs_im, (acs + ads) * dl, bs * dl);
    const cplx y = end.y11 - end.y12 * end.y12 * warned_reciprocal(name, f, end.y11, "1/y11_tl");
    const cplx pp = warned_reciprocal(name, f, (a + y) * (a + y) - c * c, " 1/[(y11+y)^2 - y31^2]");
    const cplx y11 = a + 2.0 * bb * d * pp * c - (bb * bb + d * d) * pp * (a + y);
    const cplx y13 = c + (bb * bb + d * d) * pp * c - 2.0 * bb * d * pp * (a + y);
    tem_to_y({y11, y13}, 2, 0, out);
    return true;
}

int u_mcfil_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<MlPairBlock>(name, "MCFIL", mode, data, saved,
                                    [&](const MlSubstrate &s, MlPairBlock &b, bool recompute) {
                                        if (recompute && !mcfil_calc(name, v, s, &b))
                                            return false;
                                        return u_mcfil_func(w, name, v, out, s, b);
                                    });
}

} // namespace

USER_MODEL u_mcfil = {1, "MCFIL", "Microstrip Coupled-Line Filter Section", 2, u_mcfil_params, 5, 0xe, u_mcfil_eval,
                      element_query, element_dispose};

} // namespace corva
