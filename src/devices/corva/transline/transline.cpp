// The transmission-line family: ideal and physical TEM lines (two- and
// four-terminal), ideal and lossy coupled pairs, the coaxial cable and the
// distributed R-C line. Each writes the complex admittance matrix of its
// terminals at one angular frequency; the lines with a time-domain form hand
// a line description to the time-domain record instead when asked, and the
// coaxial cable answers the line calculator.
//
// Terminals: two-terminal lines have their ends at 1 and 2 (both against
// ground); four-terminal lines run their conductor from 1 to 3 and its return
// from 2 to 4; a coupled pair has line a from 1 to 4 and line b from 2 to 3.
#include <algorithm>
#include <cmath>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "devices/line_calculator.h"
#include "devices/distributed/distributed.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr double kDbToNeper = 0.115129255;
constexpr double kCopperResistivity = 1.724e-8;
constexpr double kSkinFactor = 6.28318531e-7; // 2 pi 1e-7 = mu0 / 2
constexpr double kNoRange = 0.0;
constexpr int kOff = 7; // a check kind that checks nothing

constexpr ModelParamDef real_param(const char *name, const char *description, const char *unit, double def)
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}
constexpr ModelParamDef temp_param(double def, double next = 0.0)
{
    return {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, def, next, nullptr, nullptr};
}

// Legal-range checks of the family: a value that must not be zero, one above
// (or at least) a minimum. The ideal lines check at every point, so a legal
// value passes without the call; only a failing one goes to check_range for
// its message.
bool not_zero(const char *name, const char *parameter, double value)
{
    return value != 0.0 || check_range(name, parameter, value, kOff, kNoRange, kNoRange, 5, 0.0, 0, 0.0, 0) != 0;
}
bool above(const char *name, const char *parameter, double value, double minimum, int excluded)
{
    return value > minimum ||
           check_range(name, parameter, value, kOff, kNoRange, kNoRange, 0, minimum, excluded, 0.0, 0) != 0;
}

ArbConv *record_of(double *out) { return reinterpret_cast<ArbConv *>(out); }

int result_of(bool ok) { return ok ? 1 : kEvalFailed; }

// The four-terminal direct-current network of a line of series resistance R
// and shunt conductance G: the conductor 1-3 as two conductances 2/R with a
// middle node, the return 2-4 as two 1e6 S shorts with a middle node, and G
// between the middle nodes, the middle nodes eliminated.
void dc_network(double R, double G, double *out)
{
    clear_matrix(out, 4);
    const double g = 2.0 / R;
    const double D = 4e6 * g + 2e6 * G + 2.0 * g * G;
    const double y11 = g * (g * G + 2e6 * g + 2e6 * G) / D;
    const double y22 = 1e6 * (1e6 * G + 2e6 * g + 2.0 * g * G) / D;
    const double y13 = -g * g * (G + 2e6) / D;
    const double y24 = -1e12 * (G + 2.0 * g) / D;
    const double cross = -1e6 * g * G / D;
    const double rows[4][4] = {
        {y11, cross, y13, cross}, {cross, y22, cross, y24}, {y13, cross, y11, cross}, {cross, y24, cross, y22}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            put(out, 4, i, j, rows[i][j]);
}

// The 1e6 S shorts of an ideal line at DC between the pairs of terminals.
void dc_shorts(double *out, int n, const int (*pairs)[2], int count)
{
    clear_matrix(out, n);
    for (int i = 0; i < n; ++i)
        put(out, n, i, i, kShort);
    for (int k = 0; k < count; ++k) {
        put(out, n, pairs[k][0], pairs[k][1], -kShort);
        put(out, n, pairs[k][1], pairs[k][0], -kShort);
    }
}

// The lossless line (y11, y12) at electrical angle theta, sin theta kept at
// least 1e-5 from zero so that a half-wave line stays finite.
LineResult ideal_line(double z, double theta)
{
    const double s = low_limit(std::sin(theta), 1e-5);
    return {cplx(0.0, -std::cos(theta) / (z * s)), cplx(0.0, 1.0 / (z * s))};
}

// ---- TLIN, TLIN4 --------------------------------------------------------------------

ModelParamDef u_tlin_params[] = {
    real_param("Z", "Characteristic Impedance", "ohms", 50),
    real_param("E", "Electrical Length", "deg", 90),
    real_param("F", "Reference Frequency for Electrical Length", "hz", 1),
};

// The line form of a four-terminal line, its terminals 1, 2 the near ends
// of conductor and return and 3, 4 their far ends. A line set in S form
// gets two modes: the conductor against its return travels with impedance
// z and propagation prop, (V1 - V2) - (z/2) (I1 - I2) = A ((V3 - V4) +
// (z/2) (I3 - I4)) one delay earlier and the same from the far end; and no
// current is common to both: the second mode, with no voltage term and no
// transmission, reads -(I1 + I2) = 0 and -(I3 + I4) = 0. Any other record
// gets the single mode of the pair.
void four_terminal_line_form(cplx z, cplx prop, double delay, int flags, double *out)
{
    ArbConv *arb = record_of(out);
    if (!((arb->kind & kArbWaveForm) && (arb->kind & kArbLineSet))) {
        TLtoArbConv1(z, prop, delay, arb, flags);
        return;
    }
    arb->propagation = {prop, cplx(-1e3, 0.0)};
    arb->delays = {delay, 0.0};
    arb->line_variant = 0;
    arb->modal_transform = {1.0, -1.0, 0.0, 0.0};
    arb->modal_admittance = {z / 2.0, -z / 2.0, 1.0, 1.0};
    arb->time_domain_flags = flags;
}

int ideal_tem_func(double w, const char *name, const UserParamValue *v, double *out, int mode, bool four)
{
    const double z = real_at(v, 0), e = real_at(v, 1), f = real_at(v, 2);
    if (!not_zero(name, "Z", z) || !not_zero(name, "F", f))
        return 0;
    const double wf = kTwoPi * f, theta_e = e * kPi / 180.0;
    const bool dc = at_dc(w);
    if (mode & kModeLineForm) {
        const double delay = theta_e / wf;
        const cplx prop(0.0, -(dc ? 0.0 : w) * delay);
        if (four)
            four_terminal_line_form(cplx(z, 0.0), prop, delay, 1, out);
        else
            TLtoArbConv1(cplx(z, 0.0), prop, delay, record_of(out), 1);
        return 1;
    }
    if (four) {
        if (dc) {
            static const int pairs[2][2] = {{0, 2}, {1, 3}};
            dc_shorts(out, 4, pairs, 2);
        } else {
            tem_to_y(ideal_line(z, w / wf * theta_e), 4, 1, out);
        }
        return 1;
    }
    tem_to_y(dc ? LineResult{kShort, -kShort} : ideal_line(z, w / wf * theta_e), 2, 0, out);
    return 1;
}

int u_tlin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(ideal_tem_func(w, name, v, out, mode, false));
}

int u_tlin4_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(ideal_tem_func(w, name, v, out, mode, true));
}

// ---- TLINP, TLINP4 ------------------------------------------------------------------

ModelParamDef u_tlinp_params[] = {
    real_param("Z", "Characteristic Impedance", "ohms", 50),
    real_param("L", "Physical Length", "m", 1000),
    real_param("K", "Effective Dielectric Constant", nullptr, 2.1),
    real_param("A", "Attentuation", "DB", 0.0001),
    real_param("F", "Frequency for Scaling attentuation", "hz", 1),
    real_param("TanD", "Dielectric loss tangent value", nullptr, 0),
    real_param("Mur", "Relative Permeability", nullptr, 1),
    real_param("TanM", "Magnetic Loss Tangent", nullptr, 0),
    real_param("Sigma", "Dielectric Conductivity value", "siemens", 0),
    temp_param(27),
};

// Per-metre R', L', G', C' of a physical line at w: the attenuation A (dB/m)
// at F grows as sqrt(f/F) (unscaled when F is 0), the magnetic loss tangent
// adds series and the dielectric loss tangent and conductivity shunt loss.
struct PerMetre {
    double L, C, R, G;
};
PerMetre physical_line(const UserParamValue *v, double w)
{
    const double z = real_at(v, 0), k = real_at(v, 2), a = real_at(v, 3), f = real_at(v, 4);
    const double tand = real_at(v, 5), mur = real_at(v, 6), tanm = real_at(v, 7), sigma = real_at(v, 8);
    const double a0 = a * kDbToNeper;
    const double ws = kTwoPi * f;
    const double alpha = ws != 0.0 ? a0 * std::sqrt(std::fabs(w / ws)) : a0;
    const double speed = std::sqrt(k) * std::sqrt(mur);
    PerMetre p;
    p.L = z * speed / kLightSpeed;
    p.C = speed / (z * kLightSpeed);
    p.R = w * p.L * tanm + 2.0 * z * alpha;
    p.G = p.C * sigma / (k * kEpsilon0) + w * p.C * tand;
    return p;
}

bool physical_checks(const char *name, const UserParamValue *v)
{
    return above(name, "Z", real_at(v, 0), 0.0, 1) && above(name, "K", real_at(v, 2), 1.0, 0);
}

int u_tlinp_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    if (!physical_checks(name, v))
        return 0;
    const double length = real_at(v, 1);
    const PerMetre p = physical_line(v, w);
    double zr, zi, al, bl;
    tem_z_gl(p.L, p.C, p.R, p.G, length, w, &zr, &zi, &al, &bl);
    if (mode & kModeLineForm) {
        TLtoArbConv(cplx(zr, zi), cplx(-al, -bl), length * std::sqrt(real_at(v, 2)) / kLightSpeed, record_of(out));
        return 1;
    }
    tem_to_y(temlin(zr, zi, al, bl), 2, 0, out);
    return 1;
}

int u_tlinp4_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    const bool dc = at_dc(w);
    const bool line_form = mode & kModeLineForm;
    if (dc)
        w = line_form ? 62831853.071795866 : 0.0;
    if (!physical_checks(name, v))
        return 0;
    const double length = real_at(v, 1);
    const PerMetre p = physical_line(v, w);
    if (dc && !line_form) {
        dc_network(std::max(p.R * length, 1e-6), p.G * length, out);
        return 1;
    }
    double zr, zi, al, bl;
    tem_z_gl(p.L, p.C, p.R, p.G, length, w, &zr, &zi, &al, &bl);
    if (line_form) {
        // The phase at DC is 0: the transient takes the delay from the
        // change of phase up to its second evaluation.
        four_terminal_line_form(cplx(zr, zi), cplx(-al, dc ? 0.0 : -bl), bl / w, 2, out);
        return 1;
    }
    tem_to_y(temlin(zr, zi, al, bl), 4, 1, out);
    return 1;
}

int u_tlinp_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(u_tlinp_func(w, name, v, out, mode));
}

int u_tlinp4_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(u_tlinp4_func(w, name, v, out, mode));
}

// ---- CLIN, CLINP --------------------------------------------------------------------

ModelParamDef u_clin_params[] = {
    real_param("Ze", "Even-Mode characteristic Impedance", "ohms", 100),
    real_param("Zo", "Odd-Mode characteristic impedance", "ohms", 25),
    real_param("E", "Electrical Length", "deg", 90),
    real_param("F", "Reference Frequency for Electrical Length", "hz", 1),
};

ModelParamDef u_clinp_params[] = {
    real_param("Ze", "Even-Mode characteristic Impedance", "ohms", 125),
    real_param("Zo", "Odd-Mode characteristic impedance", "ohms", 20),
    real_param("L", "Physical Length", "m", 500),
    real_param("Ke", "Even-Mode effective dielectric constant", nullptr, 2.05),
    real_param("Ko", "Odd-Mode effective dielectric constant", nullptr, 2.15),
    real_param("Ae", "Even-Mode attentuation", "DB", 0.0001),
    real_param("Ao", "Odd-Mode attentuation", "DB", 0.0001),
    temp_param(27),
};

bool clin_calc(const char *name, const UserParamValue *v)
{
    const double ze = real_at(v, 0), zo = real_at(v, 1);
    if (!above(name, "Ze", ze, 0.0, 1))
        return false;
    // An odd-mode impedance above the even-mode one is unusual but computable: a warning.
    if (!check_range(name, "Zo", zo, 1, kNoRange, ze, 0, 0.0, 1, 0.0, 0))
        return false;
    return not_zero(name, "E", real_at(v, 2)) && not_zero(name, "F", real_at(v, 3));
}

int u_clin_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    if ((mode & kModeChanged) && !clin_calc(name, v))
        return 0;
    const double ze = real_at(v, 0), zo = real_at(v, 1), e = real_at(v, 2), f = real_at(v, 3);
    const double wf = kTwoPi * f, theta_e = e * kPi / 180.0;
    const bool dc = at_dc(w);
    if (mode & kModeLineForm) {
        const double delay = theta_e / wf;
        const cplx prop(0.0, -(dc ? 0.0 : w) * delay);
        CTLtoArbConv1(cplx(ze, 0.0), cplx(zo, 0.0), prop, prop, delay, delay, record_of(out), 1, 1);
        return 1;
    }
    if (dc) {
        static const int pairs[2][2] = {{0, 3}, {1, 2}};
        dc_shorts(out, 4, pairs, 2);
        return 1;
    }
    const double theta = w / wf * theta_e;
    symcpl_to_y(ideal_line(ze, theta), ideal_line(zo, theta), out);
    return 1;
}

int u_clinp_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    const double ze = real_at(v, 0), zo = real_at(v, 1), length = real_at(v, 2);
    const double ke = real_at(v, 3), ko = real_at(v, 4);
    const double ae = real_at(v, 5) * kDbToNeper, ao = real_at(v, 6) * kDbToNeper;
    if (mode & kModeLineForm) {
        const double te = length * std::sqrt(ke) / kLightSpeed, to = length * std::sqrt(ko) / kLightSpeed;
        CTLtoArbConv(cplx(ze, 0.0), cplx(zo, 0.0), cplx(-ae * length, -w * te), cplx(-ao * length, -w * to), te, to,
                     record_of(out), 1);
        return 1;
    }
    symcplin(ze, zo, ke, ko, ae, ao, length, w, out);
    return 1;
}

int u_clin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(u_clin_func(w, name, v, out, mode));
}

int u_clinp_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(u_clinp_func(w, name, v, out, mode));
}

// ---- COAX ---------------------------------------------------------------------------

ModelParamDef u_coax_params[] = {
    real_param("Di", "Diameter of inner Conductor", "m", 36),
    real_param("Do", "Inner diameter of outer conductor", "m", 121),
    real_param("L", "Length", "m", 1000),
    real_param("Er", "Dielectric Constant of dielectric between inner and outer conductors", nullptr, 2.1),
    real_param("TanD", "Dielectric Loss Tangent", nullptr, 0.002),
    real_param("Rho", "Conductor resistivity (relative to copper)", nullptr, 1),
    real_param("Sigma", "Dielectric Conductivity Value", "siemens", 0),
    temp_param(27),
};

bool coax_calc(const char *name, const UserParamValue *v)
{
    const double di = real_at(v, 0);
    return above(name, "Di", di, 0.0, 1) && above(name, "Do", real_at(v, 1), di, 1) &&
           above(name, "Er", real_at(v, 3), 0.0, 1) && above(name, "Rho", real_at(v, 5), 0.0, 0);
}

void store_line_slots(double z0, double bl, double al)
{
    VadoZedaStore(0, z0);
    VadoZedaStore(3, bl * 180.0 / kPi);
    VadoZedaStore(4, al * 8.685889638);
}

int u_coax_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    if ((mode & kModeChanged) && !coax_calc(name, v))
        return 0;
    const double a = real_at(v, 0) / 2.0, b = real_at(v, 1) / 2.0, length = real_at(v, 2);
    const double er = real_at(v, 3), tand = real_at(v, 4), rho = real_at(v, 5) * kCopperResistivity;
    const double sigma = real_at(v, 6);
    const double eps = er * kEpsilon0, log_ratio = std::log(b / a);
    const bool line_form = mode & kModeLineForm;
    const bool dc = at_dc(w);
    if (dc && !line_form) {
        const double Rp = std::max(rho / (kPi * a * a), 1e-6);
        const double Gp = kTwoPi * sigma / log_ratio;
        if (mode & kModeLineCalc) {
            const double z0 = 376.7303664 * log_ratio / (kTwoPi * std::sqrt(er));
            double al = (Rp / (2.0 * z0) + Gp * z0 / 2.0) * length;
            if (std::fabs(al) > 87.0)
                al = al > 0.0 ? 87.0 : -87.0;
            store_line_slots(z0, 0.0, al);
            return 1;
        }
        dc_network(std::max(Rp * length, 1e-6), Gp * length, out);
        return 1;
    }
    if (at_dc(w))
        w = 6283185.307179586;
    const double wL = log_ratio * w * kMu0 / kTwoPi;
    const double wC = kTwoPi * eps * w / log_ratio;
    const double Gp = wC * tand;
    double Rp = 0.0;
    if (rho != 0.0) {
        const double delta = std::sqrt(rho / (w * kSkinFactor));
        const double inner = rho / (kTwoPi * delta * (a - delta * (1.0 - zexp(-a / delta))));
        const double outer = std::sqrt(rho * w * kSkinFactor) / (kTwoPi * b);
        Rp = inner + outer;
    }
    const double P = wC * wC + Gp * Gp;
    if (!(P > 0.0))
        return 0;
    const double zr2 = (Gp * Rp + wL * wC) / P, zi2 = (Gp * wL - wC * Rp) / P;
    double zr, zi;
    z_g(zr2, zi2, &zr, &zi);
    if (zi2 < 0.0)
        zi = -zi;
    double beta, alpha;
    z_g(wL * wC - Gp * Rp, wC * Rp + Gp * wL, &beta, &alpha);
    const double bl = beta * length, al = alpha * length;
    if (mode & kModeLineCalc) {
        store_line_slots(zr, bl, al);
        return 1;
    }
    if (line_form) {
        // The phase at DC is 0: the transient takes the delay from the
        // change of phase up to its second evaluation.
        four_terminal_line_form(cplx(zr, zi), cplx(-al, dc ? 0.0 : -bl), bl / w, 2, out);
        return 1;
    }
    tem_to_y(temlin(zr, zi, al, bl), 4, 1, out);
    return 1;
}

int u_coax_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return result_of(u_coax_func(w, name, v, out, mode));
}

// ---- RCLIN --------------------------------------------------------------------------

ModelParamDef u_rclin_params[] = {
    real_param("R", "Series resistance per meter", "ohms", 0.06),
    real_param("C", "Shunt Capacitance per meter", "f", 0.01),
    real_param("L", "Length", "m", 1000),
    temp_param(0, 27),
};

bool real_values(const UserParamValue *v)
{
    for (int i = 0; i < 3; ++i)
        if (verify_parameter(&v[i], USER_REAL))
            return false;
    return true;
}

int u_rclin_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    const double wp = w > 1.0 ? w : 0.0;
    if ((mode & kModeChanged) && (!real_values(v) || !above(name, "R", real_at(v, 0), 0.0, 1)))
        return 0;
    if (!real_values(v))
        return 0;
    const double r = real_at(v, 0), c = low_limit(real_at(v, 1) * wp, 1e-10), length = real_at(v, 2);
    const double r0 = std::sqrt(std::fabs((r / 2.0) / c));
    const double loss = (r / 2.0) / r0 * length;
    tem_to_y(temlin(r0, -r0, loss, loss), 2, 0, out);
    return 1;
}

int u_rclin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **saved)
{
    // The line form (envelope analysis): the line fitted to the network's
    // own admittance at w, its delay the RC line's group delay there.
    if (mode & kModeLineForm) {
        if (!real_values(v))
            return kEvalFailed;
        return distributed::RcLineForm(u_rclin_eval, name, "RCLIN", mode, w, reinterpret_cast<ArbConv *>(out), v,
                                       saved, real_at(v, 0), real_at(v, 1), real_at(v, 2));
    }
    return result_of(u_rclin_func(w, name, v, out, mode & kModeChanged));
}

} // namespace

void symcpl_to_y(const LineResult &even, const LineResult &odd, double *out)
{
    const cplx self = (even.y11 + odd.y11) / 2.0, same_end = (even.y11 - odd.y11) / 2.0;
    const cplx through = (even.y12 + odd.y12) / 2.0, far_end = (even.y12 - odd.y12) / 2.0;
    const cplx rows[4][4] = {{self, same_end, far_end, through},
                             {same_end, self, through, far_end},
                             {far_end, through, self, same_end},
                             {through, far_end, same_end, self}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            put(out, 4, i, j, rows[i][j]);
}

void z_g(double x, double y, double *re, double *im)
{
    if (0.1 * std::fabs(x) >= std::fabs(y)) {
        const double ratio = y / x;
        *re = std::sqrt(x) * (1.0 + ratio * ratio / 8.0);
        *im = (std::fabs(y) / 2.0) / std::sqrt(x);
        return;
    }
    const double m = std::sqrt(x * x + y * y);
    *re = std::sqrt((x + m) / 2.0);
    *im = std::sqrt((m - x) / 2.0);
}

USER_MODEL u_tlin = {1, "TLIN", "Ideal 2-Terminal Transmission Line", 2, u_tlin_params, 3, 0x20002, u_tlin_eval,
                     element_query, element_dispose};
USER_MODEL u_tlin4 = {1, "TLIN4", "Ideal 4-Terminal Transmission Line", 4, u_tlin_params, 3, 0x20002, u_tlin4_eval,
                      element_query, element_dispose};
USER_MODEL u_tlinp = {1, "TLINP", "2-Terminal Physical Transmission Line", 2, u_tlinp_params, 10, 0x60002,
                      u_tlinp_eval, element_query, element_dispose};
USER_MODEL u_tlinp4 = {1, "TLINP4", "4-Terminal Physical Transmission Line", 4, u_tlinp_params, 10, 0x60002,
                       u_tlinp4_eval, element_query, element_dispose};
USER_MODEL u_clin = {1, "CLIN", "Ideal Coupled Transmission Lines", 4, u_clin_params, 4, 0x20002, u_clin_eval,
                     element_query, element_dispose};
USER_MODEL u_clinp = {1, "CLINP", "Lossy Coupled Transmission Lines", 4, u_clinp_params, 8, 0x20002, u_clinp_eval,
                      element_query, element_dispose};
USER_MODEL u_coax = {1, "COAX", "Coaxial Cable", 4, u_coax_params, 8, 0x62002, u_coax_eval, element_query,
                     element_dispose};
// RCLIN stays in Y in a transient, which runs on its synthesised response;
// its line form serves envelope analysis.
USER_MODEL u_rclin = {1, "RCLIN", "Distributed R-C Network", 2, u_rclin_params, 4,
                      USER_Y_PARAMETERS | USER_LINE | USER_APPROXIMATE | USER_STAYS_Y, u_rclin_eval,
                      element_query, element_dispose};

} // namespace corva
