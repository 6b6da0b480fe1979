// MGAP: a gap of length S cut across a microstrip of width W, as a pi
// network of a series gap capacitance and a shunt end capacitance at each
// side (Kirschning, Jansen and Koster): the shunt part is the share k of
// the open end's capacitance, the extension dl H charged at the strip's
// impedance. Its time-domain form is the same network in s.
#include <cmath>
#include <vector>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

ModelParamDef u_mgap_params[] = {
    ml_real("W", "Conductor Width", 25.0),
    ml_real("S", "Length of Gap (spacing)", 10.0),
    ml_subst(),
    ml_temp(),
};

struct GapBlock {
    double u, z0, eps0, a, b, k, h_over_c, cs;
};

// W recommended within 0.1 to 3 H and positive, S recommended from 0.2 H,
// Er recommended within 1 to 15 and legal from 1.
constexpr RangeRow kMgapRanges[] = {
    {"W", 0, 2, {0.1, kSubstH}, {3.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"S", 1, 0, {0.2, kSubstH}, {0.0}, 0, {0.0}, 0, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {15.0}, 0, {1.0}, 0, {0.0}, 0},
};

int mgap_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, GapBlock *g)
{
    const double W = real_at(v, 0), S = real_at(v, 1), H = s.h, er = s.er;
    if (!ml_check_ranges(name, kMgapRanges, s, v))
        return 0;
    const double u = W / H, gap = S / H;
    LineStatics st;
    mlzedc(0, u, s.t / H, er, H, 0.0, 0.0, 0.0, &st);
    g->u = u;
    g->z0 = st.z0;
    g->eps0 = st.eps0;
    dlstatic(er, u, &g->a, &g->b);
    g->h_over_c = H / kLightSpeed;
    const double qa = 0.107 * (u + 9.0) * std::pow(gap, 3.23) +
                      2.09 * std::pow(gap, 1.05) * (1.5 + 0.3 * u) / (1.0 + 0.6 * u);
    const double ka = qa / (1.0 + qa);
    const double qb = 1.4867 * std::pow(gap, 1.4), kb = qb / (1.0 + qb);
    g->k = er >= 5.0 ? ka : er <= 3.0 ? kb : ((er - 3.0) * ka + (5.0 - er) * kb) / 2.0;
    const double G = 0.272 + 0.07 * er;
    const double cs_a = 1e-9 * H * 0.5 * 0.04598 * (0.03 + std::pow(u, 1.23)) * G * std::exp(-1.86 * gap) *
                        (1.0 + 4.19 * (1.0 - std::exp(-0.785 / std::sqrt(u))));
    const double cs_b = 1e-9 * H * 0.5 * 0.04307 * (0.03 + std::pow(u, 1.1)) * G * std::exp(-1.86 * gap) *
                        (1.0 + 4.19 * (1.0 - std::exp(-0.96 / std::sqrt(u))));
    g->cs = er >= 6.0 ? cs_a : cs_b;
    return 1;
}

int u_mgap_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<GapBlock>(
        name, "MGAP", mode, data, saved, [&](const MlSubstrate &s, GapBlock &g, bool recompute) {
            const double wp = at_dc(w) ? 0.0 : w;
            if (recompute && !mgap_calc(name, v, s, &g))
                return false;
            const double eeff = mlepsf(g.u, g.eps0, s.er, s.h, wp / kTwoPi);
            const double z = mlzf(g.z0, g.eps0, eeff, s.er);
            const double cp = dldynamic(eeff, g.a, g.b) * std::sqrt(eeff) * g.h_over_c * g.k / z;
            if (mode & kModeLaplace) {
                std::vector<double> y11 = {cp + g.cs, 0.0}, y12 = {-g.cs, 0.0}, y21 = y12, y22 = y11, den = {1.0};
                double *coefficients[5] = {y11.data(), y12.data(), y21.data(), y22.data(), den.data()};
                const int counts[5] = {2, 2, 2, 2, 1};
                if (!CoeffsToArbConv(2, 5, coefficients, counts, reinterpret_cast<ArbConv *>(out)))
                    return refuse_time_domain(name, "rational") == 1;
                return true;
            }
            const cplx self(0.0, wp * (cp + g.cs)), mutual(0.0, -wp * g.cs);
            tem_to_y({self, mutual}, 2, 0, out);
            return true;
        });
}

} // namespace

USER_MODEL u_mgap = {1, "MGAP", "Microstrip Gap", 2, u_mgap_params, 4, 0x5100e, u_mgap_eval, element_query,
                     element_dispose};

} // namespace corva
