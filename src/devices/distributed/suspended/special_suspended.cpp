// SSTL, one strip on a suspended substrate (a dielectric sheet in air in a
// shielded channel: the air gap Hl below the sheet, the cover Hu above the
// strips), and SSCTL, a symmetric pair of such strips, as linear models. The
// strip's capacitance per length is its parallel-plate part plus the edge
// fringe of coupled strips in that cross-section (Cfodd, Cfeven), with
// a spacing so wide that the strip has no neighbour for the single line;
// the same in air gives the inductance. Conductor loss follows the strip's
// resistance and skin frequency, dielectric loss the mode's filling. Each
// answers Y, or S referred to its own impedances.
#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/lines/special_lines.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr double kEps0PfCm = 0.08841941282883074; // 10 / (36 pi): pF/cm
constexpr double kEta0 = 376.7343091821065;
constexpr double kKz = 33.31062641035703; // eta0 eps0 in these units
constexpr double kMu0 = 4e-7 * 3.141592653589793;
constexpr unsigned kSuspendedFlags = USER_INTERNAL | USER_S_WHEN_ASKED;

struct Suspended {
    double er, mur, h, hu, hl, t, cond, tand;
};

Suspended suspended_of(const SubstrateData *s)
{
    return {getsubstdata(s, kEr), getsubstdata(s, kMur), getsubstdata(s, kH),    getsubstdata(s, kHu),
            getsubstdata(s, kHl), getsubstdata(s, kT),   getsubstdata(s, kCond), getsubstdata(s, kTanD)};
}

bool lossy_metal(const Suspended &s) { return s.t != 0 && s.cond < kPerfectConductor; }

// The frequency at which the skin depth equals the strip's thickness.
double skin_frequency(const Suspended &s) { return 1.0 / (kPi * kMu0 * s.mur * s.cond * s.t * s.t); }

// The two edges of a strip with a neighbour at S (odd or even) and without
// one (the wide spacing), in the permittivity er.
double edges(double W, double S, double wide, double er, const Suspended &s, bool even_inner)
{
    const double inner = even_inner ? Cfeven(W, S, er, s.hl, s.h, s.hu) : Cfodd(W, S, er, s.hl, s.h, s.hu);
    return 2.0 * (Cfodd(W, wide, er, s.hl, s.h, s.hu) + inner);
}

// ---- SSTL -----------------------------------------------------------------------

ModelParamDef u_sstls_params[] = {
    {"W", "Width of Suspended substrate line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000254, 0, nullptr,
     nullptr},
    {"L", "Length of Suspended substrate line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000254, 0, nullptr,
     nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

using SstlStatic = SuspendedLine;

SstlStatic static_single(double W, const Suspended &s)
{
    const double hs = s.h + s.hl;
    double dw = 0;
    if (s.t != 0) {
        const double x = std::sqrt(6.517 * W / hs), ex = zexp(x), coth = (ex + 1 / ex) / (ex - 1 / ex);
        const double el = s.er * hs / (s.h + s.er * s.hl), y = std::sqrt(el - 1), ey = zexp(y);
        const double sech = 2 / (ey + 1 / ey);
        dw = hs * (1 + sech) / 2 * (s.t / (kPi * s.h)) * std::log(1 + 10.873127 * s.h / (s.t * coth * coth));
    }
    const double weff = W + dw;
    SstlStatic r{};
    if (lossy_metal(s)) {
        const double za = Zmicrostrip(W, hs, 1.0);
        // Divided by the exponential factor here; the coupled pair multiplies.
        r.r = (1 / (s.cond * s.t * W)) / std::exp(-1.2 * Power(za / kEta0, 0.7));
        r.fskin = skin_frequency(s);
    }
    // Both edges without a neighbour: a spacing of 1e5 (H + Hl).
    const double wide = 1e5 * hs;
    const double air = 2 * (Cfodd(weff, wide, 1.0, s.hl, s.h, s.hu) + Cfeven(weff, wide, 1.0, s.hl, s.h, s.hu)) +
                       kEps0PfCm * weff * (1 / s.hu + 1 / hs);
    const double diel = 2 * (Cfodd(weff, wide, s.er, s.hl, s.h, s.hu) + Cfeven(weff, wide, s.er, s.hl, s.h, s.hu)) +
                        kEps0PfCm * weff * (1 / s.hu + 1 / (s.hl + s.h / s.er));
    r.v = std::sqrt(air / diel);
    r.eeff = diel / air;
    r.z0 = kKz / std::sqrt(diel * air);
    return r;
}

void warn_width(const char *name, double W, const Suspended &s)
{
    warn_model_below(name, W, 0.1 * (s.h + s.hl), 1e-10, "W < 0.1*(H+Hl)");
    warn_model_above(name, W, 9 * (s.h + s.hl), 1e-10, "W > 9*(H+Hl)");
}

int u_sstls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                 void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "SSTL", mode, data, saved, 5, &start, true))
        return 5;
    const Suspended s = suspended_of(start.substrate);
    const double W = real_value(values, 0), length = real_value(values, 1);
    SstlStatic &line = *reinterpret_cast<SstlStatic *>(start.block);
    if (start.recompute) {
        warn_width(name, W, s);
        line = static_single(W, s);
    }
    const double G = mode_dielectric_g(w, s.er, s.tand, 1 / (line.v * line.v), line.z0);
    if (mode & USER_MODE_LINE) {
        TL_line_form(w, length, line.z0, line.v, line.r, line.fskin, G, out);
        return 1;
    }
    cplx M[kRow * 2] = {};
    if (mode & USER_MODE_S)
        S_TL(w, length, line.z0, line.v, line.r, line.fskin, G, M);
    else
        Y_TL(w, length, line.z0, line.v, line.r, line.fskin, G, M);
    return line_result(name, "SSTL", mode, n, out, M, line.z0);
}

// ---- SSCTL ----------------------------------------------------------------------

ModelParamDef u_ssctls_params[] = {
    {"W", "Width of Suspended substrate coupled line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000254, 0,
     nullptr, nullptr},
    {"S", "Space of Suspended substrate coupled line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000254, 0,
     nullptr, nullptr},
    {"L", "Length of Suspended substrate coupled line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.00254, 0,
     nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

using SsctlStatic = SuspendedPair;

} // namespace

namespace distributed {

SuspendedPair StaticSuspendedSubZeZo(double H, double Er, double Hu, double Hl, double T, double Mur, double Cond,
                                     double W, double S)
{
    const Suspended s{Er, Mur, H, Hu, Hl, T, Cond, 0};
    const double wide = 1e4 * S;
    const double cp0 = kEps0PfCm * W * (1 / Hu + 1 / (H + Hl)), cp = kEps0PfCm * W * (1 / Hu + 1 / (Hl + H / Er));
    const double co0 = edges(W, S, wide, 1.0, s, false) + cp0, co = edges(W, S, wide, Er, s, false) + cp;
    const double ce0 = edges(W, S, wide, 1.0, s, true) + cp0, ce = edges(W, S, wide, Er, s, true) + cp;
    SuspendedPair p{};
    p.vo = std::sqrt(co0 / co);
    p.ve = std::sqrt(ce0 / ce);
    p.zo = kKz / std::sqrt(co * co0);
    p.ze = kKz / std::sqrt(ce * ce0);
    if (lossy_metal(s)) {
        const double za = (p.zo / p.vo + p.ze / p.ve) / 2;
        p.re = p.ro = std::exp(-1.2 * Power(za / kEta0, 0.7)) / (Cond * T * W);
        p.fskin = skin_frequency(s);
    }
    return p;
}

double mode_dielectric_g(double w, double er, double tand, double eps, double z)
{
    if (tand == 0 || !(er > 1))
        return 0;
    return w * er * tand * (eps - 1) / (std::sqrt(eps) * (er - 1) * z * kLightSpeed);
}

SuspendedLine StaticSuspendedSubZ0(double W, const SubstrateData *substrate)
{
    return static_single(W, suspended_of(substrate));
}

} // namespace distributed

namespace {

int u_ssctls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "SSCTL", mode, data, saved, 7, &start, true))
        return 5;
    const Suspended s = suspended_of(start.substrate);
    const double W = real_value(values, 0), S = real_value(values, 1), length = real_value(values, 2);
    SsctlStatic &m = *reinterpret_cast<SsctlStatic *>(start.block);
    if (start.recompute) {
        warn_width(name, W, s);
        warn_model_above(name, S, 10 * W, 1e-10, "S > 10*W");
        warn_model_below(name, S, 0.01 * W, 1e-10, "S < 0.01*W");
        m = StaticSuspendedSubZeZo(s.h, s.er, s.hu, s.hl, s.t, s.mur, s.cond, W, S);
    }
    const double Ge = mode_dielectric_g(w, s.er, s.tand, 1 / (m.ve * m.ve), m.ze),
                 Go = mode_dielectric_g(w, s.er, s.tand, 1 / (m.vo * m.vo), m.zo);
    if (mode & USER_MODE_LINE) {
        CTL_line_form(w, m.ze, m.zo, length, m.ve, m.vo, m.re, m.ro, m.fskin, Ge, Go, out);
        return 1;
    }
    cplx M[kRow * 4] = {};
    if (mode & USER_MODE_S)
        ctlsS_CTL(w, m.ze, m.zo, length, m.ve, m.vo, m.re, m.ro, m.fskin, Ge, Go, M);
    else
        ctlsY_CTL(w, m.ze, m.zo, length, m.ve, m.vo, m.re, m.ro, m.fskin, Ge, Go, M);
    return line_result(name, "SSCTL", mode, n, out, M, std::sqrt(m.ze * m.zo));
}

} // namespace

USER_MODEL u_sstls = model_record("SSTL", "Suspended substrate transmission line", 2, u_sstls_params, 3,
                                  kSuspendedFlags | USER_LINE, u_sstls_eval);
USER_MODEL u_ssctls = model_record("SSCTL", "Suspended substrate coupled transmission line", 4, u_ssctls_params, 4,
                                   kSuspendedFlags | USER_LINE, u_ssctls_eval);
