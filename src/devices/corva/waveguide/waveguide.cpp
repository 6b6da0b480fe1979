// Rectangular waveguide in its dominant TE10 mode: a length of filled guide
// (a line of the power-voltage impedance 2 (B/A) w mu / beta), a guide with a
// thin inductive fin along its axis, and a matched termination. Below
// cut-off the mode is evanescent: no phase, attenuation sqrt(kc^2 - k^2).
#include <algorithm>
#include <cmath>
#include <utility>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "devices/line_calculator.h"
#include "utils/utils.h"

namespace corva {

namespace {

// Ohm metres. The Rho parameter is a ratio to copper, so Rho = 1 becomes this value in read_guide.
constexpr double kCopperResistivity = 1.724e-8;

constexpr ModelParamDef param(const char *name, const char *description, const char *unit, double def,
                              int attributes = kDesign)
{
    return {name, description, unit, attributes, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}

// The rows every guide shares: its sides, and after Er the wall and filling.
#define GUIDE_SIDE_ROWS                                                                                               \
    param("A", "Width (wide dimension of inside cross-section)", "m", 900),                                          \
        param("B", "Height (narrow dimension of inside cross-section)", "m", 400),
// read_guide finds these rows by their distance from Er, Rho at Er + 1 up to Sigma at Er + 5, so a
// row moved here must move there too.
#define GUIDE_FILLING_ROWS                                                                                            \
    param("Rho", "Metal resistivity (relative to copper)", nullptr, 1),                                              \
        param("TanD", "Dielectric loss tangent", nullptr, 0, kTempAttr),                                             \
        param("Mur", "Permeability", nullptr, 1, kTempAttr), param("TanM", "Permeability", nullptr, 0, kTempAttr),  \
        param("Sigma", "Dielectric conductivity", nullptr, 0, kTempAttr),                                            \
        {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0.0, nullptr, nullptr},

ModelParamDef u_rwg_params[] = {
    GUIDE_SIDE_ROWS
    param("L", "Length", "m", 10000),
    param("Er", "Dielectric constant", "m", 1),
    GUIDE_FILLING_ROWS
};

ModelParamDef u_rwgindf_params[] = {
    GUIDE_SIDE_ROWS
    param("L", "Length of the fin in direction of propagation", "m", 10000),
    param("Er", "Dielectric constant", nullptr, 1),
    GUIDE_FILLING_ROWS
};

// With no length row, Er sits at index 2 here instead of 3, which is the er_at that u_rwgt_func
// passes to read_guide.
ModelParamDef u_rwgt_params[] = {
    GUIDE_SIDE_ROWS
    param("Er", "Dielectric constant", nullptr, 1),
    GUIDE_FILLING_ROWS
};

// The guide's values: the broad side A, the narrow side B, and the filling.
struct Guide {
    // rho is already in ohm metres, no longer relative to copper.
    double a, b, er, rho, tand, mur, tanm, sigma;
};

// Both sides above 0 and the filling's Er from 1; the first rejection fails
// the guide. Er's place (kGuideEr) is the kind's.
constexpr int kGuideEr = -1;
constexpr RangeRow kGuideRanges[] = {
    {"A", 0, 7, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"B", 1, 7, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Er", kGuideEr, 7, {}, {}, 0, {1.0}, 0, {0.0}, 0},
};

// Reads A, B, Er at their places and the five loss values after Er's place
// (Rho, TanD, Mur, TanM, Sigma); false after a failed check.
bool read_guide(const char *name, const UserParamValue *v, int er_at, bool exchange, Guide *g)
{
    g->a = real_at(v, 0);
    g->b = real_at(v, 1);
    g->er = real_at(v, er_at);
    g->rho = real_at(v, er_at + 1) * kCopperResistivity;
    g->tand = real_at(v, er_at + 2);
    g->mur = real_at(v, er_at + 3);
    g->tanm = real_at(v, er_at + 4);
    g->sigma = real_at(v, er_at + 5);
    // The check runs before any exchange, so a message about A or B refers to the side as the user
    // entered it.
    if (!check_ranges(name, kGuideRanges, [v, er_at](int key) { return real_at(v, key == kGuideEr ? er_at : key); }))
        return false;
    // A = 0.4, B = 0.9 becomes a = 0.9, b = 0.4, which gives the lower cut-off. The fin passes
    // false, because it halves A as entered.
    if (exchange && g->b > g->a)
        std::swap(g->a, g->b);
    return true;
}

// alpha is in nepers per metre and beta in radians per metre.
struct Mode {
    cplx zc;
    double alpha, beta;
};

// The width is passed apart from g.a because the fin evaluates the same filling in a guide half as
// wide.
Mode te10(const Guide &g, double a, double w)
{
    Mode m;
    rwg_te10(a, g.b, g.er, g.rho, w, g.tand, g.tanm, g.mur, g.sigma, &m.zc, &m.alpha, &m.beta);
    return m;
}

int u_rwg_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    Guide g;
    if (!read_guide(name, v, 3, true, &g))
        return 0;
    const double length = real_at(v, 2);
    const Mode m = te10(g, g.a, w);
    // The limit keeps e^al within about 6e37. The line calculator's attenuation below is taken
    // from the unlimited product.
    const double bl = m.beta * length, al = std::clamp(m.alpha * length, -87.0, 87.0);
    if (mode & kModeLineCalc) {
        VadoZedaStore(0, m.zc.real());
        VadoZedaStore(3, bl * 180.0 / kPi);
        // The effective permittivity (beta c / w)^2 is 0 for a lossless guide below cut-off, where
        // beta is 0; w = 0 is caught before the division.
        VadoZedaStore(8, w != 0.0 ? (m.beta * kLightSpeed / w) * (m.beta * kLightSpeed / w) : 0.0);
        VadoZedaStore(4, m.alpha * length * 8.685889638);
        return 1;
    }
    if (mode & kModeLineForm) {
        const double delay = length * std::sqrt(g.er) / kLightSpeed;
        // The exact-transient mode replaces the guide's own constants with 87 nepers, a
        // transmission near 1.6e-38, and a phase linear in w.
        const cplx prop = (mode & kModeExactTran) ? cplx(-87.0, -w * delay) : cplx(-al, -bl);
        TLtoArbConv(m.zc, prop, delay, reinterpret_cast<ArbConv *>(out));
        return 1;
    }
    tem_to_y(temlin(m.zc.real(), m.zc.imag(), al, bl), 2, 0, out);
    return 1;
}

int u_rwgindf_func(double w, const char *name, const UserParamValue *v, double *out)
{
    Guide g;
    if (!read_guide(name, v, 3, false, &g))
        return 0;
    const double length = real_at(v, 2);
    // The fin splits the guide into two channels of width a / 2, which doubles kc. With A = 22.86
    // mm, air filled, kc rises from 137 to 275 per metre, so at 10 GHz (k = 210) the channels are
    // evanescent.
    const Mode m = te10(g, g.a / 2.0, w);
    const double bh = m.beta * length / 2.0, ah = std::clamp(m.alpha * length / 2.0, -87.0, 87.0);
    const LineResult half = temlin(m.zc.real(), m.zc.imag(), ah, bh);
    // The end inductance falls from 30.4 nH at zero length towards 16 nH for a long fin; at 1.905
    // mm it is 16 + 14.4 / e, about 21.3 nH.
    const double lf = (16.0 + 14.4 / zexp(length * 100000.0 / 190.5)) * 1e-9;
    const double p = w * lf;
    // At w = 0 the inductance becomes a finite -1e6 S in place of a division by zero.
    const double b = p != 0.0 ? -1.0 / p : -1e6;
    // Each half length is two channels in parallel, hence the factors of 2. Joining the halves at
    // the middle node adds 2 y11 from either side, giving d = 4 y11; the inductance belongs to the
    // outer ends only and stays out of d.
    const cplx d = 4.0 * half.y11;
    const cplx y11 = 2.0 * (half.y11 + cplx(0.0, b)), y12 = 2.0 * half.y12;
    const cplx num = y12 * y12;
    const double nr = num.real(), ni = num.imag(), dr = d.real(), di = d.imag();
    double xr, xi;
    if (!c_div(&nr, &ni, &dr, &di, &xr, &xi)) {
        PrintError(2, "%s: frequency = %lf -- cannot cascade", name, w / kTwoPi);
        return 0;
    }
    const cplx x(xr, xi);
    // Eliminating the middle node leaves y11 - y12^2 / d on the diagonal and -y12^2 / d off it,
    // with x = y12^2 / d.
    tem_to_y({y11 - x, -x}, 2, 0, out);
    return 1;
}

int u_rwgt_func(double w, const char *name, const UserParamValue *v, double *out)
{
    Guide g;
    if (!read_guide(name, v, 2, true, &g))
        return 0;
    // The load is the mode's own impedance, so it matches an RWG of the same sides and filling at
    // each frequency.
    const Mode m = te10(g, g.a, w);
    double yr = m.zc.real(), yi = m.zc.imag();
    if (!c_recip(&yr, &yi))
        PrintError(2, "%s: RWGT, frequency = %lf yc = %lf %lf", name, w / kTwoPi, yr, yi);
    put(out, 1, 0, 0, cplx(yr, yi));
    return 1;
}

int u_rwg_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_rwg_func(w, name, v, out, mode) ? 1 : kEvalFailed;
}
// The mode argument is dropped here and in u_rwgt_eval, so both write an admittance whatever form
// is asked for.
int u_rwgindf_eval(const char *name, int, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_rwgindf_func(w, name, v, out) ? 1 : kEvalFailed;
}
int u_rwgt_eval(const char *name, int, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_rwgt_func(w, name, v, out) ? 1 : kEvalFailed;
}

} // namespace

// Solves (alpha + j beta)^2 = -D + jC, with kc^2 - k^2 and the product of the losses in D and
// their sum in C. Wall loss is then added to alpha alone, before the impedance is formed from
// both.
void rwg_te10(double a, double b, double er, double rho, double w, double tand, double tanm, double mur, double sigma,
              cplx *zc, double *alpha, double *beta)
{
    const double k = w / (kLightSpeed / std::sqrt(er * mur));
    const double eta = 376.7303664 * std::sqrt(mur / er);
    const double kc = kPi / a;
    const double P = k * tanm, Q = k * tand + eta * sigma;
    // The factored difference keeps its digits near cut-off, where k^2 and kc^2 almost cancel.
    const double D = (k - kc) * (k + kc) - P * Q, C = k * (P + Q);
    double M, al, be;
    if (C != 0.0) {
        M = std::sqrt(C * C + D * D);
        be = std::sqrt((D + M) / 2.0);
        al = std::sqrt((M - D) / 2.0);
        // The root above is never negative; the sign keeps 2 al be equal to C when the loss terms
        // sum below zero.
        if (C < 0.0)
            al = -al;
    } else {
        // Without filling loss the mode either travels or decays. For a = 22.86 mm in air, 10 GHz
        // gives be = 158 rad/m and 5 GHz gives al = 89 Np/m.
        M = std::fabs(D);
        be = D > 0.0 ? std::sqrt(M) : 0.0;
        al = D > 0.0 ? 0.0 : std::sqrt(M);
    }
    if (w > 1.0) {
        const double n = be + tanm * al;
        // Wall loss divides by n, which tends to 0 at cut-off, so it is added only above it.
        if (D > 0.0 && n != 0.0) {
            const double delta = std::sqrt(2.0 * rho / (w * kMu0 * mur));
            // Without filling loss M + kc^2 is k^2, and this is the usual TE10 wall loss for skin
            // depth delta.
            al += (delta / 2.0) * (M + kc * kc * (2.0 * b / a + 1.0)) / (n * b);
        }
        double zr, zi;
        // The factor 2.513274124e-6 is 2 mu0. The 10 GHz example with b = 10.16 mm gives about 444
        // ohms; below cut-off, with be = 0, the result is a positive reactance.
        cddiv(1.0, -tanm, be, -al, &zr, &zi);
        *zc = cplx(zr, zi) * ((b / a) * w * mur * 2.513274124e-6);
    } else {
        *zc = cplx(1e-4, 0.0);
    }
    *alpha = al;
    *beta = be;
}

// The number after each table is its row count: 10 with a length row, 9 for the termination.
USER_MODEL u_rwg = {1, "RWG", "Rectangular waveguide", 2, u_rwg_params, 10, 0x62002, u_rwg_eval, element_query,
                    element_dispose};
USER_MODEL u_rwgindf = {1, "RWGINDF", "Rectangular waveguide inductive fin", 2, u_rwgindf_params, 10, 0x2,
                        u_rwgindf_eval, element_query, element_dispose};
USER_MODEL u_rwgt = {1, "RWGT", "Rectangular waveguide termination", 1, u_rwgt_params, 9, 0x2, u_rwgt_eval,
                     element_query, element_dispose};

} // namespace corva
