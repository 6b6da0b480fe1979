// The thin-film parts. TFR is a resistive strip over the ground plane: a
// line whose series resistance is the sheet resistance Rs / W (scaled as
// sqrt(f / Freq) when a scaling frequency is given) on the strip's
// microstrip inductance and capacitance. TFC is a lumped series R-C
// parallel-plate capacitor with its metal's surface resistance and its
// dielectric loss. MTFC is a metal-insulator-metal capacitor on a
// microstrip substrate: top and bottom plate taken as two coupled lossy
// lines of the capacitor's length, solved modally, between the bottom
// plate's first end and the top plate's second end.
#include <array>
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "tran/arbconv.h"

namespace corva {

namespace {

constexpr int kNoCheck = 7;

// ---- TFR ----------------------------------------------------------------------------

ModelParamDef u_tfr_params[] = {
    ml_real("W", "Conductor Width", 25.0),
    ml_real("L", "Conductor Length", 10.0),
    {"Rs", "Sheet Resistivity", "ohms", kDesign, USER_REAL, 1e-20, 50.0, 0.0, nullptr, nullptr},
    // Compared with the analysis frequency in Hz.
    {"Freq", "Frequency for Scaling sheet resistivity", "Hz", kDesign, USER_REAL, 1e-20, 0.0, 0.0, nullptr, nullptr},
    ml_subst(),
    ml_temp(),
};

// W recommended within 0.01 to 100 H and positive.
constexpr RangeRow kTfrRanges[] = {
    {"W", 0, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
};

bool u_tfr_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int mode)
{
    const bool dc = at_dc(w);
    if (dc)
        w = 0.0;
    const double W = real_at(v, 0), L = real_at(v, 1), rs = real_at(v, 2), freq = real_at(v, 3);
    if ((mode & kModeChanged) && !ml_check_ranges(name, kTfrRanges, s, v))
        return false;
    // The sheet resistance given at Freq grows as the square root of the
    // frequency; at DC the strip is its plain sheet resistance, not the
    // short the scaling would make of it.
    double r = rs / W;
    const double w0 = std::fabs(kTwoPi * freq);
    if (w0 > 1e-10 && !dc)
        r *= std::sqrt(std::fabs(w / w0));
    if (dc || s.h < 1e-10) {
        const double rt = r * L;
        series_two_port(out, std::fabs(rt) > 1e-6 ? 1.0 / rt : kShort);
        return true;
    }
    LineStatics st;
    mlzedc(0, W / s.h, 0.0, s.er, s.h, 0.0, 0.0, 0.0, &st);
    const double eeff = mlepsf(W / s.h, st.eps0, s.er, s.h, w / kTwoPi);
    const double beta = std::sqrt(eeff) * w / kLightSpeed;
    // The R-L-C line of impedance Z0 sqrt(1 - j h), h = R' / (omega L').
    const double h = r / (beta * st.z0), l = std::sqrt(h * h + 1.0);
    const double a = std::sqrt((l + 1.0) / 2.0), b = std::sqrt((l - 1.0) / 2.0);
    tem_to_y(temlin(st.z0 * a, -st.z0 * b, beta * L * b, beta * L * a), 2, 0, out);
    return true;
}

int u_tfr_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    // The C-R-L-C network fitted at 1 MHz.
    if (mode & kModeLaplace)
        return ml_fitted_form(u_tfr_eval, name, mode, 6283185.307179586, v, data, saved, out);
    return ml_evaluate_unsaved(name, "TFR", mode, w, out, v, data, u_tfr_func);
}

// ---- TFC ----------------------------------------------------------------------------

ModelParamDef u_tfc_params[] = {
    ml_real("W", "Conductor Width", 25.0),
    ml_real("L", "Conductor Length", 10.0),
    ml_real("T", "Dielectric Thickness", 0.2),
    ml_ratio("Er", "Relative Dielectric Constant", 5.33),
    ml_ratio("Rho", "Metal resistivity of Conductor (relative to Gold)", 1.0),
    ml_ratio("TanD", "Dielectric Loss Tangent value", 0.0),
    ml_temp(),
};

// The dielectric's thickness above 0.
constexpr RangeRow kTfcRanges[] = {
    {"T", 2, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
};

int u_tfc_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const double W = real_at(v, 0), L = real_at(v, 1), T = real_at(v, 2), er = real_at(v, 3);
    const double rho = real_at(v, 4) * kGoldResistivity, tand = real_at(v, 5);
    if (!check_ranges(name, kTfcRanges, [v](int key) { return real_at(v, key); }))
        return kEvalFailed;
    const double rs = std::sqrt(std::fabs(w * (kMu0 / 2.0) * rho));
    const double c = kEpsilon0 * er * W * L / T, b = w * c;
    // The plates' surface resistance over two thirds of their length and the
    // dielectric's loss as a series resistance.
    const double r = b != 0.0 ? 2.0 * rs * L / (3.0 * W) + tand / b : 0.0;
    if (mode & kModeLaplace)
        return series_rational_form(name, {c, 0.0}, {r * c, 1.0}, out);
    const double d = 1.0 + (b * r) * (b * r);
    series_two_port(out, b != 0.0 ? cplx(b * b * r / d, b / d) : cplx(0.0, 0.0));
    return 1;
}

// ---- MTFC ---------------------------------------------------------------------------

ModelParamDef u_mtfc_params[] = {
    ml_real("W", "Dielectric Width Common to both metal plates", 50.0),
    ml_real("L", "Dielectric Length common to both metal plates", 50.0),
    // CPUA x 1e-6 is the capacitance in F/m^2.
    {"CPUA", "Capacitance per unit area", "pF/mm^2", kDesign, USER_REAL, 1e-20, 300.0, 0.0, nullptr, nullptr},
    ml_real("T", "Thickness of the Capacitor dielectric", 0.2),
    {"RsT", "Sheet Resistance of the Top Metal Plate", "ohms", kDesign, USER_REAL, 1e-20, 0.0, 0.0, nullptr, nullptr},
    {"RsB", "Sheet Resistance of the Bottom Metal Plate", "ohms", kDesign, USER_REAL, 1e-20, 0.0, 0.0, nullptr,
     nullptr},
    ml_real("TT", "Thickness of the Top Metal Plate", 0.0),
    ml_real("TB", "Thickness of the Bottom Metal Plate", 0.0),
    ml_real("COB", "Bottom Conductor Overlap", 0.0),
    ml_subst(),
    ml_temp(),
};
enum { kW, kL, kCpua, kT, kRsT, kRsB, kTT, kTB, kCOB, kMtfcParams = 11 };

struct MtfcBlock {
    double zsl, zsl_air, z0s, eps0s, kz, ke, z0_air;
};

// Symmetric 2 x 2 per-length matrices as (11, 12, 22).
using Sym2 = std::array<double, 3>;

Sym2 mtfc_calc_c_matrix(double cpa, double W, double zsl, double zms, double eeff, double er, double H, double Wb)
{
    const double cpp = cpa * W;
    double cb = er * Wb * kEpsilon0 / H;
    cb += (std::sqrt(er) / (zsl * kLightSpeed) / 2.0 - cb) * eeff / er;
    const double cf = std::sqrt(eeff) / (zms * kLightSpeed) - cb;
    return {cpp + std::max(cf, 0.0), -cpp, cb + cpp};
}

// The top plate's width recommended within 0.01 to 100 H less the bottom
// plate's overlap on both sides (kMtfcNarrowest, kMtfcWidest) and positive,
// a positive height, Er recommended within 1 to 128 and legal from 1, a
// positive dielectric thickness, and no sheet resistance, plate thickness
// or overlap below 0.
enum MtfcKey { kMtfcNarrowest = kMlDerived, kMtfcWidest = kMlDerived - 1 };
constexpr RangeRow kMtfcRanges[] = {
    {"W", kW, 2, {1.0, kMtfcNarrowest}, {1.0, kMtfcWidest}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst H", kSubstH, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Subst Er", kSubstEr, 2, {1.0}, {128.0}, 0, {1.0}, 0, {0.0}, 0},
    {"T", kT, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"RsT", kRsT, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
    {"RsB", kRsB, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
    {"TT", kTT, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
    {"TB", kTB, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
    {"COB", kCOB, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};

int mtfc_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, MtfcBlock *b)
{
    for (int i : {kW, kT, kRsT, kRsB, kTT, kTB, kCOB})
        if (verify_parameter(&v[i], USER_REAL))
            return 0;
    const double W = real_at(v, kW), cob = real_at(v, kCOB), H = s.h;
    const double tt = real_at(v, kTT), tb = real_at(v, kTB);
    const auto derived = [H, cob](int key) { return (key == kMtfcNarrowest ? 0.01 : 100.0) * H - 2.0 * cob; };
    if (!ml_check_ranges(name, kMtfcRanges, s, v, derived))
        return 0;
    const double Wb = W + 2.0 * cob, bb = 2.0 * (H + tb);
    double loss;
    slz(Wb / bb, 2.0 * tb / bb, s.er, bb, &b->zsl, &loss);
    slz(Wb / bb, 2.0 * tb / bb, 1.0, bb, &b->zsl_air, &loss);
    LineStatics st, air;
    if (!mlzedc(1, Wb / H, (tb + tt) / H, s.er, H, 0.0, 0.0, 0.0, &st) ||
        !mlzedc(1, Wb / H, (tb + tt) / H, 1.0, H, 0.0, 0.0, 0.0, &air)) {
        PrintError(2, "%s: Arithmetic error occured", name);
        return 0;
    }
    *b = {b->zsl, b->zsl_air, st.z0, st.eps0, st.kz, st.ke, air.z0};
    return 1;
}

// The open-circuit impedance matrix of the four ends of a coupled pair of
// length len with per-length R, L, G and C (ends 0 and 3 conductor 1, ends
// 1 and 2 conductor 2; 0 and 1 at the near end), from its two modes.
std::array<std::array<cplx, 4>, 4> coupled_pair_z(const Sym2 &R, const Sym2 &L, const Sym2 &G, const Sym2 &C,
                                                  double len, double w)
{
    const cplx j(0.0, 1.0);
    const cplx z11 = R[0] + j * w * L[0], z12 = R[1] + j * w * L[1], z22 = R[2] + j * w * L[2];
    const cplx y11 = G[0] + j * w * C[0], y12 = G[1] + j * w * C[1], y22 = G[2] + j * w * C[2];
    const cplx p11 = y11 * z11 + y12 * z12, p22 = y22 * z22 + y12 * z12;
    const cplx p21 = y12 * z11 + y22 * z12, p12 = y11 * z12 + y12 * z22;
    const cplx root = cmpsqrt((p11 - p22) * (p11 - p22) + 4.0 * p12 * p21) / 2.0;
    const cplx lambda[2] = {(p11 + p22) / 2.0 + root, (p11 + p22) / 2.0 - root};
    cplx k[2], a[2], b[2], zc[2];
    const cplx det = z11 * z22 - z12 * z12;
    for (int m = 0; m < 2; ++m) {
        const cplx gamma = cmpsqrt(lambda[m]);
        k[m] = (lambda[m] - p11) / p21;
        zc[m] = 1.0 / (gamma * (z22 - z12 * k[m]) / det);
        a[m] = cmpcoth(gamma * len);
        b[m] = cmpcsch(gamma * len);
    }
    const cplx zp[2] = {zc[0] / (1.0 - k[0] / k[1]), zc[1] / (1.0 + 1.0 / (-k[0] / k[1]))};
    for (int m = 0; m < 2; ++m) {
        a[m] *= zp[m];
        b[m] *= zp[m];
    }
    std::array<std::array<cplx, 4>, 4> z;
    z[0][0] = z[3][3] = a[0] + a[1];
    z[0][3] = z[3][0] = b[0] + b[1];
    z[0][1] = z[1][0] = z[2][3] = z[3][2] = k[0] * a[0] + k[1] * a[1];
    z[0][2] = z[2][0] = z[1][3] = z[3][1] = k[0] * b[0] + k[1] * b[1];
    z[1][1] = z[2][2] = k[0] * k[0] * a[0] + k[1] * k[1] * a[1];
    z[1][2] = z[2][1] = k[0] * k[0] * b[0] + k[1] * k[1] * b[1];
    return z;
}

bool u_mtfc_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                 MtfcBlock &blk, bool recompute)
{
    if (at_dc(w))
        w = 0.0;
    if (recompute && !mtfc_calc(name, v, s, &blk))
        return false;
    for (int i : {kW, kL, kCpua, kT, kRsT, kRsB, kTT, kTB, kCOB})
        if (verify_parameter(&v[i], USER_REAL))
            return false;
    const double W = real_at(v, kW), len = real_at(v, kL), cpa = real_at(v, kCpua) * 1e-6, T = real_at(v, kT);
    const double Wb = W + 2.0 * real_at(v, kCOB), H = s.h, um = Wb / H, f = w / kTwoPi;
    const double eeff = mlepsf(um, blk.eps0s, s.er, H, f) * blk.ke;
    const double zms = blk.z0s * func_zf(um, blk.eps0s, eeff, s.er, H, f) * blk.kz;
    const Sym2 C = mtfc_calc_c_matrix(cpa, W, blk.zsl, zms, eeff, s.er, H, Wb);
    const Sym2 Ca = mtfc_calc_c_matrix(kEpsilon0 / T, W, blk.zsl_air, blk.z0_air, 1.0, 1.0, H, Wb);
    // The inductances of the pair are the inverse of its capacitances in air over c0^2.
    const double d = Ca[0] * Ca[2] - Ca[1] * Ca[1];
    if (d == 0.0) {
        PrintError(2, "%s: Arithmetic error occured", name);
        return false;
    }
    const double c2 = 8.987554305625e16;
    const Sym2 L = {Ca[2] / d / c2, -Ca[1] / d / c2, Ca[0] / d / c2};
    // A leakage of 1e-8 / len keeps every divisor of the modal solution
    // nonzero, at DC too.
    const double leak = 1e-8 / len, g = w * cpa * W * s.tand;
    const Sym2 G = {g + 2.0 * leak, -(g + leak), g + 2.0 * leak};
    const Sym2 R = {real_at(v, kRsT) / W + leak, 0.0, real_at(v, kRsB) / Wb + leak};
    const auto z4 = coupled_pair_z(R, L, G, C, len, w);
    // Port 1 is the bottom plate's first end, port 2 the top plate's second.
    const cplx za = z4[1][1], zb = z4[1][3], zc = z4[3][1], zd = z4[3][3];
    const cplx det = za * zd - zb * zc;
    const cplx y[4] = {zd / det, -zb / det, -zc / det, za / det};
    for (const cplx &e : y)
        if (!std::isfinite(e.real()) || !std::isfinite(e.imag()) || det == cplx(0.0, 0.0)) {
            PrintError(2, "%s: Arithmetic error occured", name);
            return false;
        }
    for (int k = 0; k < 4; ++k)
        put(out, 2, k / 2, k % 2, y[k]);
    return true;
}

int u_mtfc_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<MtfcBlock>(name, "MTFC", mode, data, saved, [&](const MlSubstrate &s, MtfcBlock &b,
                                                                         bool recompute) {
        return u_mtfc_func(w, name, v, out, s, b, recompute);
    });
}

} // namespace

USER_MODEL u_tfr = {1, "TFR", "Thin Film Resistor", 2, u_tfr_params, 6, 0xc100e, u_tfr_eval, element_query,
                    element_dispose};
USER_MODEL u_tfc = {1, "TFC", "Thin Film Capacitor", 2, u_tfc_params, 7, 0x51002, u_tfc_eval, element_query,
                    element_dispose};
USER_MODEL u_mtfc = {1, "MTFC", "Microstrip Thin Film Capacitor", 2, u_mtfc_params, kMtfcParams, 0xe, u_mtfc_eval,
                     element_query, element_dispose};

} // namespace corva
