// The ideal and special lines as linear models: TL_New (one line from its
// impedance and velocity), CTL (a symmetric coupled pair from its modes),
// DRC (a uniformly distributed RC line), SLOTTL (a slot line on a
// high-permittivity substrate, by Garg and Gupta's closed forms), COAXTL (a
// coaxial line with the internal impedance of its conductors) and ETAPER (an
// exponential taper as a cascade of short uniform sections). Each answers Y,
// or S referred to an impedance of its own that it reports with the matrix.
// A result that is not finite (a zero impedance or velocity, a lossy pair of
// no length, a coax of impossible radii) fails the evaluation with a message
// naming the instance instead of reaching the circuit matrix.
#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/lines/special_lines.h"
#include "devices/envelope_lines.h"
#include "devices/symbolic/line_fits.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr double kMargin = 1e-10;
constexpr unsigned kSpecialFlags = USER_INTERNAL | USER_S_WHEN_ASKED;
constexpr int kOptionalAttributes = 0x27;
constexpr double kMu0 = 1.2566370614359173e-06;
constexpr double kEps0 = 8.854187817620389e-12;

const char *shown(const char *name) { return name ? name : ""; }

cplx from(Complex z) { return {z.re, z.im}; }
Complex to(cplx z) { return {z.real(), z.imag()}; }

// A range warning naming the instance; the evaluation goes on.
void warn(const char *name, bool condition, const char *text)
{
    if (condition)
        PrintError(1, "In component `%s': %s", shown(name), text);
}

// The two-port of a line from its characteristic admittance yc and the
// cosh and sinh of its propagation term: Y, or S referred to zr at both
// ports (y = yc zr its normalised admittance).
void line_two_port(bool s_form, cplx yc, cplx ch, cplx sh, double zr, cplx *M)
{
    if (s_form) {
        const cplx y = yc * zr, d = 2.0 * y * ch + (1.0 + y * y) * sh;
        at(M, 0, 0) = at(M, 1, 1) = (1.0 - y * y) * sh / d;
        at(M, 0, 1) = at(M, 1, 0) = 2.0 * y / d;
        return;
    }
    at(M, 0, 0) = at(M, 1, 1) = yc * ch / sh;
    at(M, 0, 1) = at(M, 1, 0) = -yc / sh;
}

ModelParamDef u_tls_params[] = {
    {"L", "Length of transmission line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.001, 0, nullptr, nullptr},
    {"Z", "Impedance of transmission line", "oh", kModelValueAttributes, USER_REAL, 1e-06, 50, 0, nullptr, nullptr},
    {"V", "Relative velocity of transmission line", "1", kModelValueAttributes, USER_REAL, 1e-06, 1, 0, nullptr,
     nullptr},
    {"R", "Series Resistance of transmission line", "oh/m", kOptionalAttributes, USER_REAL, 1e-16, 0, 0, nullptr,
     nullptr},
    {"G", "Shunt Conductance of transmission line", "Sie/m", kOptionalAttributes, USER_REAL, 1e-16, 0, 0, nullptr,
     nullptr},
    {"Freq", "Reference frequency of transmission line", "Hz", kOptionalAttributes, USER_REAL, 1e-16, 0, 0, nullptr,
     nullptr},
};

int u_tls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
               void **saved)
{
    const double length = real_value(values, 0), Z = real_value(values, 1), V = real_value(values, 2),
                 R = real_value(values, 3), G = real_value(values, 4), Freq = real_value(values, 5);
    // The line form: one mode of delay L / (V c0) with the line's loss at w,
    // so that a line set (transient, envelope) delays what crosses it.
    if (mode & kTransientRequest) {
        TL_line_form(w, length, Z, V, R, Freq, G, out);
        return 1;
    }
    // The velocity is reported once per parameter set, not at every
    // frequency of a sweep.
    bool fresh;
    if (!saved_block(saved, 1, name, &fresh))
        return 5;
    if (fresh || (mode & USER_MODE_CHANGED)) {
        warn(name, V > 1.000000000001, "Relative Velocity > 1");
        warn(name, V < 0, "Relative Velocity < 0");
    }
    cplx M[kRow * 2] = {};
    if (mode & USER_MODE_S)
        S_TL(w, length, Z, V, R, Freq, G, M);
    else
        Y_TL(w, length, Z, V, R, Freq, G, M);
    return line_result(name, "TL_New", mode, n, out, M, Z);
}

ModelParamDef u_ctls_params[] = {
    {"Ze", "Even mode impedance of coupled transmission line", "oh", kModelValueAttributes, USER_REAL, 0.001, 100, 0,
     nullptr, nullptr},
    {"Zo", "Odd mode impedance of coupled transmission line", "oh", kModelValueAttributes, USER_REAL, 0.001, 25, 0,
     nullptr, nullptr},
    {"L", "Length of coupled transmission line", "m", kModelValueAttributes, USER_REAL, 1e-07, 0.01, 0, nullptr,
     nullptr},
    {"Ve", "Even mode relative velocity of coupled transmission line", "1", kModelValueAttributes, USER_REAL, 0.0001,
     1, 0, nullptr, nullptr},
    {"Vo", "Odd mode relative velocity of coupled transmission line", "1", kModelValueAttributes, USER_REAL, 0.0001,
     1, 0, nullptr, nullptr},
    {"Re", "Even mode series Resistance of coupled transmission line", "oh/m", kOptionalAttributes, USER_REAL, 1e-15,
     0, 0, nullptr, nullptr},
    {"Ro", "Odd mode series Resistance of coupled transmission line", "oh/m", kOptionalAttributes, USER_REAL, 1e-15,
     0, 0, nullptr, nullptr},
    {"F", "Reference frequency of coupled transmission line", "Hz", kOptionalAttributes, USER_REAL, 0.0001, 0, 0,
     nullptr, nullptr},
    {"Ge", "Even mode shunt Conductance of coupled transmission line", "Sie/m", kOptionalAttributes, USER_REAL, 1e-15,
     0, 0, nullptr, nullptr},
    {"Go", "Odd mode shunt Conductance of coupled transmission line", "Sie/m", kOptionalAttributes, USER_REAL, 1e-15,
     0, 0, nullptr, nullptr},
};

int u_ctls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *, void **)
{
    const double Ze = real_value(values, 0), Zo = real_value(values, 1), length = real_value(values, 2),
                 Ve = real_value(values, 3), Vo = real_value(values, 4), Re = real_value(values, 5),
                 Ro = real_value(values, 6), F = real_value(values, 7), Ge = real_value(values, 8),
                 Go = real_value(values, 9);
    // The line form: the even and odd mode lines.
    if (mode & kTransientRequest) {
        CTL_line_form(w, Ze, Zo, length, Ve, Vo, Re, Ro, F, Ge, Go, out);
        return 1;
    }
    cplx M[kRow * 4] = {};
    if (mode & USER_MODE_S)
        ctlsS_CTL(w, Ze, Zo, length, Ve, Vo, Re, Ro, F, Ge, Go, M);
    else
        ctlsY_CTL(w, Ze, Zo, length, Ve, Vo, Re, Ro, F, Ge, Go, M);
    return line_result(name, "CTL", mode, n, out, M, std::sqrt(Ze * Zo));
}

ModelParamDef u_drcs_params[] = {
    {"R", "Impedance of distributed RC line", "oh/m", kModelValueAttributes, USER_REAL, 1e-15, 39370.07874, 0,
     nullptr, nullptr},
    {"C", "Capacitance of distributed RC line", "f/m", kModelValueAttributes, USER_REAL, 1e-50, 3.937007874e-10, 0,
     nullptr, nullptr},
    {"L", "Length of distributed RC line", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.00254, 0, nullptr,
     nullptr},
};

// The RC line has the propagation term x = (1 + j) sqrt(w R C / 2) length
// and the characteristic admittance (1 + j) sqrt(w C / 2R); below 1 rad/s
// (DC included) it is taken at 1 rad/s. A vanishing length keeps x at
// 1e-14 of the admittance's scale, so coth and csch stay finite.
struct RcLine {
    cplx x, y0;
};

RcLine rc_line(double w, double R, double C, double length)
{
    w = std::max(w, 1.0);
    const double k = std::sqrt(w * R * C / 2), b = std::sqrt(w * C / (2 * R));
    double a = k * length;
    if (std::fabs(a / b) < 1e-14)
        a = std::copysign(1e-14 * b, a == 0 ? 1.0 : a);
    return {cplx(a, a), cplx(b, b)};
}

int u_drcs_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                void **saved)
{
    const double R = real_value(values, 0), C = real_value(values, 1), length = real_value(values, 2);
    // The line form (envelope analysis).
    if (mode & kTransientRequest)
        return RcLineForm(u_drcs_eval, name, "DRC", mode, w, reinterpret_cast<ArbConv *>(out), values, saved, R, C,
                          length);
    bool fresh;
    if (!saved_block(saved, 1, name, &fresh))
        return 5;
    if (fresh || (mode & USER_MODE_CHANGED)) {
        warn(name, !(R > 0), "R <= 0.0");
        warn(name, !(C > 0), "C <= 0.0");
        warn(name, length == 0, "L = 0.0");
    }
    if (!(R > 0) || !(C > 0)) {
        PrintError(2, "In component `%s': the DRC needs a positive R and C.", shown(name));
        return 5;
    }
    const RcLine line = rc_line(w, R, C, length);
    const cplx ch = from(ccosh(to(line.x))), sh = from(csinh(to(line.x)));
    cplx M[kRow * 2] = {};
    const double zref = R * length;
    if ((mode & USER_MODE_S) && zref > 0) {
        line_two_port(true, line.y0, ch, sh, zref, M);
        return line_result(name, "DRC", mode, n, out, M, zref);
    }
    line_two_port(false, line.y0, ch, sh, 0, M);
    if (mode & USER_MODE_S) {
        // A line of no length has no resistance to refer its S to: the Y
        // block is referred to 50 ohm instead.
        cplx Y[kRow * 2];
        std::copy(std::begin(M), std::end(M), Y);
        const cplx z0[2] = {50.0, 50.0};
        YtoS(Y, M, z0, 2);
        return line_result(name, "DRC", mode, n, out, M, 50.0);
    }
    return line_result(name, "DRC", mode, n, out, M, 0);
}

ModelParamDef u_slottls_params[] = {
    {"W", "Width of slot line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.000127, 0, nullptr, nullptr},
    {"L", "Length of slot line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// The free-space wavelength at w, kept finite at DC.
double free_wavelength(double w) { return w <= 1.885e-241 ? 1e250 : 1883651567.3088531 / w; }

} // namespace

namespace distributed {

// Garg and Gupta's slot-line forms: the guide-wavelength ratio and the
// impedance of a slot of width W on H of Er, in two ranges of W / H.
void ComputeSLOTTL(double w, double W, double H, double Er, double *ratio, double *Z0)
{
    const double u = W / H, h = 100 * H / free_wavelength(w), le = std::log(Er), lh = std::log(h);
    if (u >= 0.02 && u < 0.2) {
        *ratio = 0.923 - 0.195 * le + 0.2 * u - (0.126 * u + 0.02) * lh;
        const double q = 11.4 - 2.636 * le - h;
        *Z0 = 72.62 - 15.283 * le + 50 * (u - 0.02) * (u - 0.1) / u + (19.23 - 3.693 * le) * std::log(100 * u) -
              (0.139 * le - 0.11 + (0.465 * le + 1.44) * u) * q * q;
        return;
    }
    *ratio = 0.987 - 0.21 * le + (0.111 - 0.0022 * Er) * u - (0.053 + 0.041 * u - 0.0014 * Er) * lh;
    const double q = 10.25 - 2.171 * le + (2.1 - 0.617 * le) * u - h;
    *Z0 = 113.19 - 23.257 * le + 1.25 * u * (114.59 - 22.531 * le) + 20 * (u - 0.2) * (1 - u) -
          (0.15 + 0.1 * le + (0.899 * le - 0.79) * u) * q * q;
}

} // namespace distributed

namespace {

int u_slottls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                   void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "SLOTTL", mode, data, saved, 1, &start, true))
        return 5;
    const double W = real_value(values, 0), length = real_value(values, 1);
    const double Er = getsubstdata(start.substrate, kEr), H = getsubstdata(start.substrate, kH);
    double &zref = start.block[0];
    if (start.recompute) {
        const double ratio = H / free_wavelength(w);
        warn_model_below(name, ratio, 0.01, kMargin, "H/lambda0 < 0.01 ");
        warn_model_above(name, ratio, 0.25 / std::sqrt(Er - 1), kMargin, " H/lambda0 > (H/lambda0)c");
        warn(name, W / H < 0.02 * (1 - kMargin) || W / H > 1 + kMargin, "W/H < 0.02 or W/H > 1.0");
        warn(name, length <= 0, " L <= 0.0 ");
        warn(name, Er < 9.700000000969998 || Er > 20 * (1 - kMargin), "Er < 9.7 or Er > 20.0");
        double unused;
        ComputeSLOTTL(1.0, W, H, Er, &unused, &zref);
    }
    // The S reference is the slot's impedance at 1 rad/s; one that is not
    // positive cannot refer a scattering matrix.
    if (!(zref > 0) || !std::isfinite(zref)) {
        PrintError(2, "In component `%s': the slot line has no positive impedance (%g ohm) for W/H = %g, Er = %g.",
                   shown(name), zref, W / H, Er);
        return 5;
    }
    double ratio, Z0;
    ComputeSLOTTL(w, W, H, Er, &ratio, &Z0);
    // The line form: the lossless slot of impedance Z0 and velocity ratio
    // at w, delay L / (ratio c0).
    if (mode & kTransientRequest) {
        TLP_TL1(w, Z0, length, ratio, 0, 0, 0, out);
        return 1;
    }
    cplx M[kRow * 2] = {};
    if (mode & USER_MODE_S) {
        mode_line_s(w, length, LineMode{Z0, ratio * kLightSpeed}, true, zref, M);
        return line_result(name, "SLOTTL", mode, n, out, M, zref);
    }
    Y_TL(w, length, Z0, ratio, 0, 0, 0, M);
    return line_result(name, "SLOTTL", mode, n, out, M, zref);
}

ModelParamDef u_coaxs_params[] = {
    {"A", "Center conductor radius of coax transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30,
     0.00151892, 0, nullptr, nullptr},
    {"Ri", "Inner radius of outer conductor of coax transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30,
     0.00350012, 0, nullptr, nullptr},
    {"Ro", "Outer radius of outer conductor of coax transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30,
     0.0068707, 0, nullptr, nullptr},
    {"L", "Length of coax transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.3048, 0, nullptr,
     nullptr},
    {"Cond1", "Conductivity of plating metal of coax transmission line", "Sie/m", kModelValueAttributes, USER_REAL,
     1e-15, 1e+300, 0, nullptr, nullptr},
    {"Cond2", "Conductivity of base metal of coax transmission line", "Sie/m", kModelValueAttributes, USER_REAL,
     1e-15, 1e+300, 0, nullptr, nullptr},
    {"Mur", "Relative permeability of coax transmission line", "1", kOptionalAttributes, USER_REAL, 1e-06, 1.0, 0,
     nullptr, nullptr},
    {"T", "Plating thickness of coax transmission line", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.0, 0,
     nullptr, nullptr},
    {"Er", "Dielectric constant of coax transmission line", "1", kModelValueAttributes, USER_REAL, 1e-06, 1.0, 0,
     nullptr, nullptr},
    {"TanD", "Loss Tangent of coax transmission line", "1", kOptionalAttributes, USER_REAL, 1e-30, 0.0, 0, nullptr,
     nullptr},
};

// cot z of a complex argument.
cplx ccot(cplx z) { return from(ccos(to(z))) / from(csin(to(z))); }

} // namespace

namespace distributed {

// The coax's lossless impedance, propagation constant and characteristic
// admittance per metre at w (raised to 1 rad/s). The internal impedance of
// the conductors follows from the skin depths: the exact Bessel solution
// of the base metal when its skin depth is not small against the
// conductors, else the surface impedance of the base metal (a plating much
// thinner than its skin depth), of the plating (much thicker), or of the
// plated conductor between.
void ComputeCOAXTL(double A, double Ri, double Ro, double T, double Cond2, double Cond1, double Er, double Mur,
                   double TanD, double w, double *Z0, cplx *gamma, cplx *Yc)
{
    const double s2 = Cond2, s1 = T == 0 ? Cond2 : Cond1;
    const double tmax = std::min(Ro - Ri, A);
    w = std::max(w, 1.0);
    const double ln = std::log(Ri / A);
    const double C = kTwoPi * kEps0 * Er / ln, L = Mur * kMu0 * ln / kTwoPi;
    *Z0 = std::sqrt(L / C);
    const double G = C == 0 ? 1e-306 : std::sqrt(Er) * TanD * w / (*Z0 * kLightSpeed);
    const cplx Y(G, w * C);
    const double d1 = 1 / std::sqrt(w * kMu0 * s1 / 2), d2 = 1 / std::sqrt(w * kMu0 * s2 / 2);
    const double Rs1 = 1 / (s1 * d1), Rs2 = 1 / (s2 * d2), radii = (1 / A + 1 / Ri) / kTwoPi;
    if (!(d2 > tmax / 5)) {
        cplx internal;
        if (d1 > 20 * T)
            internal = cplx(1, 1) * Rs2 * radii;
        else if (d1 <= T / 5)
            internal = cplx(1, 1) * Rs1 * radii;
        else {
            const double r = std::sqrt(s1 / s2);
            const cplx u = cplx(1, 1) * (T / d1);
            const cplx ch = from(ccosh(to(u))), sh = from(csinh(to(u)));
            internal = cplx(1, 1) * Rs1 * radii * (r * ch + sh) / (r * sh + ch);
        }
        const cplx Z = internal + cplx(0, w * L);
        *Yc = csqrt_branch(Y / Z, 0);
        *gamma = csqrt_branch(Z * Y, 1);
        return;
    }
    const cplx k = csqrt_branch(cplx(0, -w * kMu0 * s2), 0);
    const cplx z1 = k * Ri, z2 = k * Ro, dz = z2 - z1;
    cplx Q;
    if (std::abs(z2) >= 20 || std::abs(z1) >= 20)
        Q = std::abs(dz) >= 300 ? cplx(0, 1) : ccot(dz);
    else {
        cplx j0a, j1a, y0a, y1a, j0b, j1b, y0b, y1b;
        bessel(z1, &j0a, &j1a, &y0a, &y1a);
        bessel(z2, &j0b, &j1b, &y0b, &y1b);
        const cplx i(0, 1);
        const cplx h0a = j0a + i * y0a, h1a = j1a + i * y1a, h1b = j1b + i * y1b;
        const cplx dq = j1a / j1b - h1a / h1b;
        Q = std::abs(dq) <= 1e-10 ? ccot(dz) : (j0a / (-j1b) - h0a / (-h1b)) / dq;
    }
    const cplx outer = k * Q / (kTwoPi * Ri * s2);
    cplx j0, j1, y0, y1;
    bessel(k * A, &j0, &j1, &y0, &y1);
    const cplx inner = k * j0 / (kTwoPi * A * s2 * j1);
    const cplx Zc = csqrt_branch(L / C + (inner + outer) / Y, 0);
    *Yc = 1.0 / Zc;
    *gamma = Zc * Y;
}

} // namespace distributed

namespace {

int u_coaxs_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                 void **saved)
{
    const double A = real_value(values, 0), Ri = real_value(values, 1), Ro = real_value(values, 2),
                 length = real_value(values, 3), Cond1 = real_value(values, 4), Cond2 = real_value(values, 5),
                 Mur = real_value(values, 6), T = real_value(values, 7), Er = real_value(values, 8),
                 TanD = real_value(values, 9);
    bool fresh;
    if (!saved_block(saved, 1, name, &fresh))
        return 5;
    if (fresh) {
        warn(name, Er < 0.9999999999, "Er < 1.0");
        warn(name, Mur < 0.9999999999, "Mur < 1.0");
        warn(name, TanD < 0, "TanD < 0.0");
        warn(name, A <= 0, "A <= 0.0");
        warn(name, T < 0, "T < 0.0");
        warn(name, (2 * T + A) * 1.0000000001 > Ri || Ri > Ro * 0.9999999999, "Ri <= (2T+A) or Ri >= Ro");
        warn(name, Ri * 1.0000000001 > Ro, "Ro <= Ri");
        warn(name, length <= 0, "L <= 0.0");
    }
    // Radii out of order, no dielectric or no conductor make the logarithm,
    // the skin depths or the Bessel terms undefined.
    if (!(A > 0) || !(Ri > A) || !(Ro > Ri) || !(Er > 0) || !(Mur > 0) || !(Cond1 > 0) || !(Cond2 > 0) ||
        !(T >= 0) || !(TanD >= 0)) {
        PrintError(2, "In component `%s': the COAXTL needs 0 < A < Ri < Ro, positive Er, Mur and conductivities, "
                      "and T and TanD not negative.",
                   shown(name));
        return 5;
    }
    double Z0;
    cplx gamma, Yc;
    // The line form: the coax's own impedance and propagation at w (1 rad/s
    // for DC, where its conductors' internal impedance is taken), delay
    // L sqrt(Er Mur) / c0. That delay leaves out the internal inductance,
    // whose share of the phase at w falls as 1/sqrt(w): a skin-effect line's
    // front arrives at the lossless delay. The loss at w is the whole line's
    // (a delay line has no loss growing as sqrt(w) and no creep to the DC
    // resistance).
    if (mode & kTransientRequest) {
        ComputeCOAXTL(A, Ri, Ro, T, Cond2, Cond1, Er, Mur, TanD, w > 1.0 ? w : 1.0, &Z0, &gamma, &Yc);
        corva::TLtoArbConv1(1.0 / Yc, -gamma * length, length * std::sqrt(Er * Mur) / kLightSpeed,
                            reinterpret_cast<ArbConv *>(out), 1);
        return 1;
    }
    ComputeCOAXTL(A, Ri, Ro, T, Cond2, Cond1, Er, Mur, TanD, w, &Z0, &gamma, &Yc);
    const cplx x = gamma * length;
    const cplx ch = from(ccosh(to(x))), sh = from(csinh(to(x)));
    cplx M[kRow * 2] = {};
    line_two_port(mode & USER_MODE_S, Yc, ch, sh, Z0, M);
    return line_result(name, "COAXTL", mode, n, out, M, Z0);
}

ModelParamDef u_etapers_params[] = {
    {"Z1", "Impedance of port 1 of exponential tapered line", "oh", kModelValueAttributes, USER_REAL, 0.001, 25.0, 0,
     nullptr, nullptr},
    {"Z2", "Impedance of port 2 of exponential tapered line", "oh", kModelValueAttributes, USER_REAL, 0.001, 50.0, 0,
     nullptr, nullptr},
    {"L", "Length of exponential tapered line", "m", kModelValueAttributes, USER_REAL, 1e-16, 0.00254, 0, nullptr,
     nullptr},
    {"V", "Relative velocity of exponential tapered line", "1", kModelValueAttributes, USER_REAL, 0.0001, 1.0, 0,
     nullptr, nullptr},
};

// The taper's sections: two per radian of electrical length per neper of
// impedance ratio, at least 15, and at most this many (the count grows
// without bound with the ratio and the length, and beyond it each section is
// already far shorter than a wavelength).
constexpr double kTaperMostSections = 100000;

struct Chain {
    cplx a, b, c, d;
};
Chain operator*(const Chain &x, const Chain &y)
{
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

// x within 1e-10 of y, relative (absolute 1e-14 about 0).
bool meq(double x, double y)
{
    if (y > 0)
        return x >= 0.9999999999 * y && x <= 1.0000000001 * y;
    if (y < 0)
        return x <= 0.9999999999 * y && x >= 1.0000000001 * y;
    return std::fabs(x) <= 1e-14;
}

int u_etapers_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                   void **saved)
{
    const double Z1 = real_value(values, 0), Z2 = real_value(values, 1), length = real_value(values, 2),
                 V = real_value(values, 3);
    // The line form: the line fitted to the taper's transfer and the mean
    // of its ends (a single line cannot hold their different impedances),
    // delayed by the taper's length at V c.
    if (mode & kTransientRequest)
        return FitTwoPortLineForm(u_etapers_eval, name, "ETAPER", mode, w, reinterpret_cast<ArbConv *>(out), values,
                                  nullptr, saved, std::fabs(length) / (V * kLightSpeed),
                                  kFitSParameters | kFitMeanEnds);
    bool fresh;
    if (!saved_block(saved, 1, name, &fresh))
        return 5;
    // The reports once per parameter set, not at every frequency of a sweep.
    const bool report = fresh || (mode & USER_MODE_CHANGED);
    if (report) {
        warn(name, Z1 <= 0, "Z1 <= 0.0");
        warn(name, Z2 <= 0, "Z2 <= 0.0");
        warn(name, meq(Z1, Z2), "Z1 = Z2");
        warn(name, V <= 0, "V <= 0.0");
        warn(name, V > 1.0000000001, "V > 1.0");
        warn(name, length == 0, "L =0.0");
    }
    if (!(Z1 > 0) || !(Z2 > 0) || !(V > 0)) {
        PrintError(2, "In component `%s': the ETAPER needs positive Z1, Z2 and V.", shown(name));
        return 5;
    }
    const double zr = std::sqrt(Z1 * Z2), beta = std::max(w, 1.0) / (V * kLightSpeed);
    const double electrical = beta * std::fabs(length);
    double sections = std::floor(2 * std::log(std::max(Z1, Z2) / std::min(Z1, Z2)) * electrical + 0.5);
    if (sections > kTaperMostSections) {
        if (report)
            PrintError(1, "In component `%s': the taper needs %.0f sections; %.0f are used.", shown(name), sections,
                       kTaperMostSections);
        sections = kTaperMostSections;
    }
    const int N = static_cast<int>(std::max(sections, 15.0));
    const double t = beta * length / N, ct = std::cos(t), st = std::sin(t), lr = std::log(Z2 / Z1);
    // The chain from port 1: section k spans the profile Z1 exp((i / N) ln(Z2 / Z1))
    // from i = k to k + 1 and takes the mean of its ends.
    Chain m{1.0, 0.0, 0.0, 1.0};
    double left = Z1;
    for (int k = 0; k < N; ++k) {
        const double right = Z1 * zexp(static_cast<double>(k + 1) / N * lr), z = (left + right) / 2;
        m = m * Chain{ct, cplx(0, z * st), cplx(0, st / z), ct};
        left = right;
    }
    const cplx zin = (m.a * zr + m.b) / (m.c * zr + m.d), zout = (m.d * zr + m.b) / (m.c * zr + m.a);
    cplx M[kRow * 2] = {};
    at(M, 0, 0) = (zin - zr) / (zin + zr);
    at(M, 0, 1) = at(M, 1, 0) = 2.0 / (m.a + m.b / zr + m.c * zr + m.d);
    at(M, 1, 1) = (zout - zr) / (zout + zr);
    write_matrix(M, n, out);
    write_references(zr, n, out);
    return finite_result(name, "ETAPER", USER_MODE_S, n, out) ? 1 : 5;
}

using corva::generic_recip2;
using corva::generic_recip4;

} // namespace

USER_MODEL u_tls = {2, "TL_New", "Ideal transmission line", 2, u_tls_params, 6, kSpecialFlags | USER_LINE, u_tls_eval,
                    query_nothing, dispose_saved_block, nullptr, generic_recip2};
USER_MODEL u_ctls = {2, "CTL", "Ideal coupled transmission line", 4, u_ctls_params, 10, kSpecialFlags | USER_LINE,
                     u_ctls_eval, query_nothing, dispose_saved_block, nullptr, generic_recip4};
// DRC stays in Y in a transient, so that its broad band runs on its
// synthesised response; its line form serves envelope analysis.
USER_MODEL u_drcs = {2, "DRC", "Ideal distributed RC line", 2, u_drcs_params, 3,
                     kSpecialFlags | USER_LINE | USER_APPROXIMATE | USER_STAYS_Y, u_drcs_eval,
                     query_nothing, dispose_saved_block, nullptr, generic_recip2};
USER_MODEL u_coaxs = {2, "COAXTL", "Ideal coax transmission line", 2, u_coaxs_params, 10, kSpecialFlags | USER_LINE,
                      u_coaxs_eval, query_nothing, dispose_saved_block, nullptr, generic_recip2};
USER_MODEL u_etapers = {2, "ETAPER", "Ideal exponential tapered line", 2, u_etapers_params, 4,
                        USER_INTERNAL | USER_S_PARAMETERS | USER_LINE | USER_APPROXIMATE, u_etapers_eval, query_nothing, dispose_saved_block};
USER_MODEL u_slottls = {2, "SLOTTL", "Slot transmission line", 2, u_slottls_params, 3, kSpecialFlags | USER_LINE,
                        u_slottls_eval, query_nothing, dispose_saved_block, nullptr, generic_recip2};

namespace distributed {

int RcLineForm(int (*fn)(const char *, int, double, double *, int, UserParamValue *, void *, void **),
               const char *name, const char *model, int mode, double w, ArbConv *record, UserParamValue *values,
               void **saved, double r, double c, double length)
{
    const EnvelopeRecord *env = RunningEnvelope();
    if (env && std::fabs(r * c) * length * length < env->h) {
        record->propagation.clear();
        record->delays.clear();
        record->modal_transform.clear();
        record->modal_admittance.clear();
        return 1;
    }
    if (env && IsEnvelopeBaseband(env, w) && r != 0.0 && length != 0.0)
        return ResistiveLineForm(record, 1.0 / std::fabs(r * length));
    return FitTwoPortLineForm(fn, name, model, mode, w, record, values, nullptr, saved,
                              RcLineGroupDelay(r, c, length, w), 0);
}

bool finite_result(const char *name, const char *model, int mode, int n, const double *out)
{
    const int count = 2 * n * n + ((mode & USER_MODE_S) ? 2 * n : 0);
    for (int k = 0; k < count; ++k)
        if (!std::isfinite(out[k])) {
            PrintError(2, "In component `%s': the %s has no finite network for these values.", name ? name : "",
                       model);
            return false;
        }
    return true;
}

int line_result(const char *name, const char *model, int mode, int n, double *out, const cplx *M, double z)
{
    write_matrix(M, n, out);
    if (mode & USER_MODE_S)
        write_references(z, n, out);
    return finite_result(name, model, mode, n, out) ? 1 : 5;
}

} // namespace distributed
