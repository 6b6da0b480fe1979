// The stripline lines and stubs: SLIN, the straight line of width W and
// length L; SLINO, the strip displaced from the centre by the offset
// substrate's layer spacing; SCURVE, the arc of a given radius and angle with
// its curvature dispersion and susceptance; SLOC, SLSC, the open- and
// short-circuited stubs; and SLEF, the open stub lengthened by the fringing
// field of its open end. Each is the lossy line (conductor loss from the
// strip's resistance blended into the skin effect, dielectric loss
// beta TanD / 2) as a two-port or a one-port admittance, or the line handed
// to the time domain.
#include <cmath>

#include "devices/line_calculator.h"
#include "devices/corva/stripline/sl_lib.h"

namespace corva {

namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kNeperToDb = 8.685889638;

std::array<ModelParamDef, 4> line_params()
{
    return {sl_real("W", "Line width", 25.0), sl_real("L", "Line length", 100.0), sl_subst(), sl_temp()};
}
std::array<ModelParamDef, 4> u_slin_params = line_params();
std::array<ModelParamDef, 4> u_sloc_params = line_params();
std::array<ModelParamDef, 4> u_slsc_params = line_params();
std::array<ModelParamDef, 4> u_slef_params = line_params();
std::array<ModelParamDef, 5> u_slino_params = {sl_real("W", "Width", 25.0),
                                               sl_real("S", "Middle dielectric layer thickness", 31.25),
                                               sl_real("L", "Length", 100.0), sl_subst(), sl_temp()};
std::array<ModelParamDef, 5> u_scurve_params = {
    sl_real("W", "Conductor width", 25.0), sl_real("Angle", "Angle subtended by transmission line", -1.57, "deg"),
    sl_real("Radius", "Radius (measured to strip center line)", 100.0), sl_subst(), sl_temp()};

void store_line_calculator(const SlSubstrate &s, const SlLineAt &line, double z0, double length, double w)
{
    VadoZedaStore(0, z0);
    VadoZedaStore(3, line.beta0 * length * kDegrees);
    VadoZedaStore(4, (line.ac + line.ad) * length * kNeperToDb);
    VadoZedaStore(11, sl_skin_depth(s.mur, s.rho, w));
}

// ---- SLIN -------------------------------------------------------------------------

int u_slin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return sl_evaluate<SlLineBlock>(name, "SLIN", mode, data, saved,
                                    [&](const SlSubstrate &s, SlLineBlock &b, bool recompute) {
                                        if (recompute && !slin_calc(name, v, s, 1e-5, true, &b))
                                            return false;
                                        if (mode & kModeLineForm)
                                            w = ml_line_form_w(w);
                                        const double W = real_at(v, 0), L = real_at(v, 1);
                                        const double ac =
                                            slin_loss(surface_res(w, s.rho) * b.k, b.z0, W, s.t, s.rho, w);
                                        const SlLineAt line = sl_line_at(s, b.z0, ac, s.er, w);
                                        if (mode & kModeLineCalc) {
                                            store_line_calculator(s, line, b.z0, L, w);
                                            return true;
                                        }
                                        sl_write_line(line.zc, line.alpha * L, line.beta * L,
                                                   std::sqrt(s.er) * L / kLightSpeed, mode, out);
                                        return true;
                                    });
}

// ---- SLINO ------------------------------------------------------------------------

struct SlinoBlock {
    double z0, dc;
};

// The strip's layer spacing: the offset substrate's own, else the element's.
double slino_spacing(const SlSubstrate &s, const UserParamValue *v) { return s.offset ? s.s : real_at(v, 1); }

// The layer spacing S (the substrate's or the element's) and its legal top,
// B - 2 T, below which the strip stays clear of both ground planes.
enum SlinoKey { kSlinoSpacing = kSlDerived, kSlinoWidest = kSlDerived - 1 };
// S legal within 0 and B - 2 T (excluded). The width's range stays in the
// check below: a width out of range is set to its smallest recommended value
// in the line calculator.
constexpr RangeRow kSlinoRanges[] = {
    {"S", kSlinoSpacing, 7, {}, {}, 2, {0.0}, 0, {1.0, kSlinoWidest}, 1},
};

int slino_check(const char *name, UserParamValue *v, const SlSubstrate &s)
{
    const double S = slino_spacing(s, v);
    double W = real_at(v, 0);
    if (!check_range(name, "W", W, 2, 0.35 * (S + s.b - s.t), 1e5 * s.b, 0, 0.0, 1, 0.0, 0)) {
        if (!VadoZedaSuppressError())
            return 0;
        W = 0.35 * (S + s.b - s.t);
        v[0].type = USER_REAL;
        v[0].value.real = W;
    }
    return sl_check_ranges(name, kSlinoRanges, s, v, [S, &s](int key) {
        return key == kSlinoSpacing ? S : s.b - 2.0 * s.t;
    });
}

int u_slino_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                 void **saved)
{
    return sl_evaluate<SlinoBlock>(name, "SLINO", mode, data, saved,
                                   [&](const SlSubstrate &s, SlinoBlock &b, bool recompute) {
                                       if (recompute) {
                                           if (!slino_check(name, v, s))
                                               return false;
                                           slino_z0(real_at(v, 0), slino_spacing(s, v), s.b, s.t, s.er, &b.z0,
                                                    &b.dc);
                                       }
                                       if (mode & kModeLineForm)
                                           w = ml_line_form_w(w);
                                       const double W = real_at(v, 0), L = real_at(v, 2);
                                       double ac, ad;
                                       disat1(w, s.er, s.tand, s.rho, &ac, &ad);
                                       const double alpha_c = slin_loss(ac * b.dc * 1000.0, b.z0, W, s.t, s.rho, w);
                                       SlLineAt line = sl_line_at(s, b.z0, alpha_c, s.er, w);
                                       if (mode & kModeLineCalc) {
                                           line.ad = ad * 115.129255;
                                           store_line_calculator(s, line, b.z0, L, w);
                                           return true;
                                       }
                                       // The offset strip's dielectric loss from its own dB/mm figure.
                                       double zr, zi, alpha, beta;
                                       z0_gamma(b.z0, s.er, alpha_c, ad * 115.129255, w, &zr, &zi, &alpha, &beta);
                                       sl_write_line(cplx(zr, zi), alpha * L, beta * L, std::sqrt(s.er) * L / kLightSpeed,
                                                  mode, out);
                                       return true;
                                   });
}

// ---- SCURVE -----------------------------------------------------------------------

struct ScurveBlock {
    double p, q, p_pi2, z0, k, half_tand, length;
};

// W recommended within 1e-5 to 1e5 B and positive; the radius legal from
// half the width and recommended from (B / 2 + W) / 2, where the curve's
// inner edge clears the ground planes' fringing field.
constexpr int kScurveTightest = kSlDerived;
constexpr RangeRow kScurveRanges[] = {
    {"W", 0, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"Radius", 2, 0, {1.0, kScurveTightest}, {0.0}, 0, {0.5, 0}, 0, {0.0}, 0},
};

int scurve_calc(const char *name, const UserParamValue *v, const SlSubstrate &s, ScurveBlock *b)
{
    const double W = real_at(v, 0), theta = real_at(v, 1) * kPi / 180.0, R = real_at(v, 2);
    if (!sl_check_ranges(name, kScurveRanges, s, v, [&s, W](int) { return (s.b / 2.0 + W) / 2.0; }))
        return 0;
    b->length = R * std::fabs(theta);
    slz(W / s.b, s.t / s.b, s.er, s.b, &b->z0, &b->k);
    b->half_tand = s.tand / 2.0;
    int status = 1;
    const double r = kokp(std::tanh(kPi * W / (2.0 * s.b)), &status);
    if (!status) {
        PrintError(2, "%s: Arithmetic error occured", name);
        return 0;
    }
    double we = r * s.b;
    if (s.t / s.b > 1e-6)
        we += (1.0 - std::log(2.0 * s.t / s.b)) * s.t / kPi;
    b->z0 = s.b * kEta0 / (4.0 * std::sqrt(s.er) * we);
    b->p = std::pow(kTwoPi * we / kLightSpeed, 2) * s.er;
    b->q = std::pow(we / R, 2);
    b->p_pi2 = b->p / 9.869604401;
    return 1;
}

int u_scurve_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return sl_evaluate<ScurveBlock>(
        name, "SCURVE", mode, data, saved, [&](const SlSubstrate &s, ScurveBlock &b, bool recompute) {
            if (recompute && !scurve_calc(name, v, s, &b))
                return false;
            if (mode & kModeLineForm)
                w = ml_line_form_w(w);
            const double W = real_at(v, 0), f = w / kTwoPi, f2 = f * f;
            const double d = 1.0 + (1.0 - 0.4 * f2 * b.p) * b.q / 24.0;
            const double zc0 = b.z0 / d, eeff = s.er / (d * d);
            const double x = std::min(1.0, f2 * b.p_pi2);
            const double susceptance = -0.010595 * b.p * b.q * f2 * (std::sqrt(1.0 - x) + 0.0004572) / b.z0;
            const double ac = slin_loss(surface_res(w, s.rho) * b.k, zc0, W, s.t, s.rho, w);
            const double beta0 = std::sqrt(eeff) * w / kLightSpeed;
            double zr, zi, alpha, beta;
            z0_gamma(zc0, s.er, ac, beta0 * b.half_tand, w, &zr, &zi, &alpha, &beta);
            const double al = alpha * b.length, bl = beta * b.length;
            if (mode & kModeLineForm) {
                sl_write_line(cplx(zr, zi), al, bl, std::sqrt(eeff) * b.length / kLightSpeed, mode, out);
                return true;
            }
            LineResult line = temlin(zr, zi, al, bl);
            line.y11 += cplx(0.0, susceptance);
            tem_to_y(line, 2, 0, out);
            return true;
        });
}

// ---- SLOC, SLSC, SLEF ---------------------------------------------------------------

enum class End { Open, Short, OpenExtended };

// The end extension of an open strip end as a phase: the fringing field of
// a strip of width W between plates B apart, beta dl =
// atan(tan(beta B ln2 / pi) (W/B + ln2/(2 pi)) / (W/B + 2 ln2 / pi)).
double open_end_phase(double beta, double W, double B)
{
    const double u = W / B;
    return std::atan(std::tan(0.2206356 * beta * B) * (u + 0.1103178) / (u + 0.4412712));
}

template <End end>
int stub_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    static constexpr const char *kModels[] = {"SLOC", "SLSC", "SLEF"};
    return sl_evaluate<SlLineBlock>(
        name, kModels[static_cast<int>(end)], mode, data, saved,
        [&](const SlSubstrate &s, SlLineBlock &b, bool recompute) {
            const bool extended = end == End::OpenExtended;
            if (recompute && !slin_calc(name, v, s, extended ? 0.15 : 1e-5, !extended, &b))
                return false;
            const bool line_form = mode & kModeLineForm;
            if (line_form)
                w = ml_line_form_w(w);
            const double W = real_at(v, 0), L = real_at(v, 1);
            const double ac = slin_loss(surface_res(w, s.rho) * b.k, b.z0, W, s.t, s.rho, w);
            const SlLineAt line = sl_line_at(s, b.z0, ac, s.er, w);
            const double al = line.alpha * L;
            double bl = line.beta * L;
            if (extended)
                bl += open_end_phase(line.beta, W, s.b);
            const bool open = end != End::Short;
            if (line_form) {
                ArbConv *arb = reinterpret_cast<ArbConv *>(out);
                TLStubtoArbConv(line.zc, cplx(-al, -bl), std::sqrt(s.er) * L / kLightSpeed, arb, open ? 0 : 1);
                arb->time_domain_flags = kMlDelayGiven;
                return true;
            }
            stub_to_y(temlin(line.zc.real(), line.zc.imag(), al, bl), 1, open ? 1 : 0, out);
            return true;
        });
}

} // namespace

USER_MODEL u_slin = {1, "SLIN", "Stripline", 2, u_slin_params.data(), 4, kSlLineFlags, u_slin_eval, element_query,
                     element_dispose};
USER_MODEL u_slino = {1,           "SLINO",      "Offset Strip Transmission Line", 2, u_slino_params.data(), 5,
                      kSlLineFlags, u_slino_eval, element_query,                    element_dispose};
USER_MODEL u_scurve = {1,            "SCURVE",      "Curved Line in Stripline", 2, u_scurve_params.data(), 5,
                       kSlStubFlags, u_scurve_eval, element_query,              element_dispose};
USER_MODEL u_sloc = {1, "SLOC", "Stripline Open-Circuited Stub", 1, u_sloc_params.data(), 4, kSlStubFlags,
                     stub_eval<End::Open>, element_query, element_dispose};
USER_MODEL u_slsc = {1, "SLSC", "Stripline Short-Circuited Stub", 1, u_slsc_params.data(), 4, kSlStubFlags,
                     stub_eval<End::Short>, element_query, element_dispose};
USER_MODEL u_slef = {1, "SLEF", "Stripline Open End Effect", 1, u_slef_params.data(), 4, kSlStubFlags,
                     stub_eval<End::OpenExtended>, element_query, element_dispose};

} // namespace corva
