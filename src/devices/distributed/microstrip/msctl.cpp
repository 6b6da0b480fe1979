// MSCTL: a symmetric pair of coupled microstrip lines as a linear model, a
// four-port split into its even and odd modes (Kirschning and Jansen with
// the thickness and cover corrections), each a dispersive line with its own
// conductor and dielectric loss. Ports 1 and 4 are the ends of one strip,
// ports 2 and 3 those of the other; ports 1 and 2 lie at one end. It answers
// Y, S referred to the geometric mean of the mode impedances, or, for the
// transient, its line form: the even and odd mode lines.
#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/coupled_microstrip.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr double kMargin = 1e-14;

ModelParamDef u_msctls_params[] = {
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
    {"W", "Width of coupled microstrip line", "m", kModelValueAttributes, USER_REAL, 1e-07, 0.000254, 0, nullptr, nullptr},
    {"S", "Space of coupled microstrip line", "m", kModelValueAttributes, USER_REAL, 1e-07, 5.08e-05, 0, nullptr, nullptr},
    {"L", "Length of coupled microstrip line", "m", kModelValueAttributes, USER_REAL, 1e-06, 0.00254, 0, nullptr, nullptr},
};

// The static mode set, the instance's saved block.
struct StaticModes {
    double Ze, Zo, ee, eo;
};

StaticModes StaticCoupledMicrostrip(double W, double S, const SubstrateData *s)
{
    const double H = getsubstdata(s, kH), T = getsubstdata(s, kT), Er = getsubstdata(s, kEr);
    const double u = W / H, g = S / H;
    double even_air = W, even_d = W, odd_air = W, odd_d = W;
    if (T > 0) {
        const double z = zexp(std::sqrt(6.517 * u)), coth = (z + 1 / z) / (z - 1 / z);
        const double dW = T * 0.318309886 * std::log(1 + 10.87312731 / ((T / H) * coth * coth));
        const double dWr = Er > 1 ? dW * (1 + 1 / std::cosh(std::sqrt(Er - 1))) / 2 : dW;
        const double te = T / g, tr = 2 * T / ((Er + 1) * g);
        even_air = W + dW * (1 - 0.5 * zexp(-0.69 * dW / te));
        even_d = W + dWr * (1 - 0.5 * zexp(-0.69 * dW / tr));
        odd_air = even_air + te;
        odd_d = even_d + tr;
    }
    StaticModes m;
    const double eer = mctlee(even_d, S, H, Er);
    m.Ze = mctlze(even_d, S, H) / std::sqrt(eer);
    m.ee = T > 0 ? eer * std::pow(mctlze(even_air, S, H) / mctlze(even_d, S, H), 2) : eer;
    const double eor = mctleo(odd_d, S, H, Er, xErRel_(Er, H, W));
    m.Zo = mctlzo(odd_d, S, H) / std::sqrt(eor);
    m.eo = T > 0 ? eor * std::pow(mctlzo(odd_air, S, H) / mctlzo(odd_d, S, H), 2) : eor;
    return m;
}

struct ModeLoss {
    double Re = 0, Ro = 0, Xe = 0, Xo = 0;
};

// Conductor loss per metre of both modes by the incremental-inductance rule
// on the air impedances, with the transition from the DC resistance.
ModeLoss skmsctl(double w, double cond, double W, double H, double S, double T)
{
    ModeLoss out;
    if (T == 0 || cond >= kPerfectConductor)
        return out;
    const double f = w / kTwoPi;
    double dWe, dWo, dWe1, dWo1;
    dweo(W, H, S, T, &dWe, &dWo);
    dweo(W, H, S, 1.001 * T, &dWe1, &dWo1);
    const double dde = dWe1 - dWe, ddo = dWo1 - dWo, du = 0.001 * std::min(W, S);
    const double k = std::sqrt(2.7816251401340457e-11 / cond);
    auto A = [&](double (*Z)(double, double, double), double dw, double dw1, double dd) {
        const double Z0 = Z(W + dw, S, H), Z1 = Z(W + dw - du, S + du, H), Z2 = Z(W + dw, S, 1.001 * H),
                     Z3 = Z(W + dw1, S - dd, H);
        return k * (2 * ((Z1 - Z0) / du - (Z3 - Z0) / (0.001 * T)) + (Z2 - Z0) / (0.001 * H));
    };
    double Ae = A(mctlze, dWe, dWe1, dde), Ao = A(mctlzo, dWo, dWo1, ddo);
    if (Ae > Ao)
        Ae = Ao = (Ae + Ao) / 2;
    const double Rdc = 1 / (T * cond * W), G = 0.5 * std::sqrt(kPiMu0 / cond) / W;
    // The mode impedances are those of one strip (even: both strips at one
    // potential, odd: opposite), so each mode's DC resistance is one strip's.
    // Half and twice that (the pair's even and odd values) would make the
    // resistance of a strip end to end 1.25 times its own.
    mode_skin_loss(f, Ae, Rdc, Rdc, G, T, cond, &out.Re, &out.Xe);
    mode_skin_loss(f, Ao, Rdc, Rdc, G, T, cond, &out.Ro, &out.Xo);
    return out;
}

// One mode as a line: impedance, velocity factor, loss per metre.
struct Mode {
    double z, k, r, x, g;
};

// The mode's reflection and transmission between terminations zm.
void mode_scattering(double w, double length, const Mode &m, double zm, cplx *s11, cplx *s21)
{
    const double v = m.k * kLightSpeed;
    if (m.r == 0 && m.g == 0) {
        const GuardedAngle a = guarded_angle(w * length / v, 1e-10);
        const cplx d(2 * m.z * zm * a.c, (m.z * m.z + zm * zm) * a.s);
        *s11 = cplx(0, (m.z * m.z - zm * zm) * a.s) / d;
        *s21 = 2 * m.z * zm / d;
        return;
    }
    const cplx zs(m.r, w * m.z / v + m.x), ys(m.g, w / (v * m.z));
    const cplx zc = csqrt_branch(zs / ys, 0), gl = csqrt_branch(zs * ys, 1) * length;
    const cplx d = 2.0 * zm * zc * std::cosh(gl) + (zc * zc + zm * zm) * std::sinh(gl);
    *s11 = (zc * zc - zm * zm) * std::sinh(gl) / d;
    *s21 = 2.0 * zm * zc / d;
}

// The four entries A, B, C, D of the pair's symmetric pattern (row 1 of the
// matrix; row 2 is B A D C, row 3 C D A B, row 4 D C B A).
void write_pattern(cplx A, cplx B, cplx C, cplx D, cplx *M)
{
    for (int i = 0; i < 4; ++i)
        at(M, i, i) = A;
    at(M, 0, 1) = at(M, 1, 0) = at(M, 2, 3) = at(M, 3, 2) = B;
    at(M, 0, 2) = at(M, 2, 0) = at(M, 1, 3) = at(M, 3, 1) = C;
    at(M, 0, 3) = at(M, 3, 0) = at(M, 1, 2) = at(M, 2, 1) = D;
}

// S of the pair referred to zref. The modes' S between terminations zm is
// renormalised to zref on the pattern's four eigenvectors (1 1 1 1),
// (1 1 -1 -1), (1 -1 1 -1), (1 -1 -1 1), where (S - g)(1 - g S)^-1 maps each
// eigenvalue l to (l - g) / (1 - g l); false when a mode makes 1 - g S
// singular.
bool pair_scattering(double w, double length, const Mode &even, const Mode &odd, double zref, cplx *S)
{
    const double zm = std::sqrt(even.z * odd.z), g = (zref - zm) / (zref + zm);
    cplx e11, e21, o11, o21;
    mode_scattering(w, length, even, zm, &e11, &e21);
    mode_scattering(w, length, odd, zm, &o11, &o21);
    const cplx A = (e11 + o11) / 2.0, B = (e11 - o11) / 2.0, C = (e21 - o21) / 2.0, D = (e21 + o21) / 2.0;
    cplx l[4] = {A + B + C + D, A + B - C - D, A - B + C - D, A - B - C + D};
    for (cplx &x : l) {
        const cplx d = 1.0 - g * x;
        if (d == 0.0)
            return false;
        x = (x - g) / d;
    }
    write_pattern((l[0] + l[1] + l[2] + l[3]) / 4.0, (l[0] + l[1] - l[2] - l[3]) / 4.0,
                  (l[0] - l[1] + l[2] - l[3]) / 4.0, (l[0] - l[1] - l[2] + l[3]) / 4.0, S);
    return true;
}

// W and S within 0.1 to 10 H, Er up to 18, Cond from 1e6 S/m (the values
// W, S, H, Er, Cond).
constexpr ModelRange kMsctlRanges[] = {
    {0, 2, true, 10, "W > 10*H"},
    {0, 2, false, 0.1, "W < 0.1*H"},
    {1, 2, true, 10, "S > 10*H"},
    {1, 2, false, 0.1, "S < 0.1*H"},
    {3, kModelNoPer, true, 18, "Er > 18"},
    {4, kModelNoPer, false, 1e6, "Cond < 1.0E6 sie/m"},
};

int u_msctls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "MSCTL", mode, data, saved, 4, &start, true))
        return 5;
    const SubstrateData *s = start.substrate;
    const double W = real_value(values, 1), S = real_value(values, 2), L = real_value(values, 3);
    const double H = getsubstdata(s, kH), T = getsubstdata(s, kT), Er = getsubstdata(s, kEr),
                 cond = getsubstdata(s, kCond), tand = getsubstdata(s, kTanD), Hu = getsubstdata(s, kHu);
    static_assert(sizeof(StaticModes) == 4 * sizeof(double));
    StaticModes &modes = *reinterpret_cast<StaticModes *>(start.block);
    if (start.recompute) {
        const double checked[] = {W, S, H, Er, cond};
        warn_model_ranges(nullptr, kMsctlRanges, checked, kMargin);
        modes = StaticCoupledMicrostrip(W, S, s);
    }
    warn_model_above(nullptr, w / kTwoPi * H * 1e-6, 25, kMargin, "freq*H > 25 (GHz*mm)");
    const CoupledDispersion d = FreqDependantCoupledMicrostrip(w, W, S, s, modes.Ze, modes.Zo, modes.ee, modes.eo);
    const CoverFactors c = MsctlCover(H, T, Er, W / H, S / H, Hu / H);
    const double ze = c.FZe / std::sqrt(c.FEe), zo = c.FZo / std::sqrt(c.FEo);
    const double zref = std::sqrt(modes.Ze * ze * modes.Zo * zo);
    const ModeLoss loss = skmsctl(w, cond, W, H, S, T);
    double gde = 0, gdo = 0;
    if (tand != 0 && Er != 1.0) {
        gde = w * Er * tand * (modes.ee - 1) / (std::sqrt(modes.ee) * modes.Ze * (Er - 1) * kLightSpeed);
        gdo = w * Er * tand * (modes.eo - 1) / (std::sqrt(modes.eo) * modes.Zo * (Er - 1) * kLightSpeed);
    }
    // The roughness factor of the single line's form (0.7 mu0 Mur Cond).
    const double k = roughness_factor(w, roughness_constant(getsubstdata(s, kMur), cond), getsubstdata(s, kRough));
    const Mode even{d.Zef * ze, d.ke / std::sqrt(c.FEe), loss.Re * k, loss.Xe * k, gde};
    const Mode odd{d.Zof * zo, d.ko / std::sqrt(c.FEo), loss.Ro * k, loss.Xo * k, gdo};
    const bool lossy = even.r != 0 || odd.r != 0 || gde != 0 || gdo != 0;
    const double at_w = lossy && w == 0 ? 1.0 : w;
    cplx M[kRow * 4] = {};
    if (mode & USER_MODE_LINE) {
        TLP_CTL1(at_w, even.z, odd.z, L, even.k, odd.k, even.r, odd.r, even.x, odd.x, even.g, odd.g, 1, out);
    } else if (mode & USER_MODE_S) {
        if (!pair_scattering(at_w, L, even, odd, zref, M)) {
            PrintError(2, "In component `%s': singular matrix renormalising the MSCTL's S-parameters.", name);
            return 5;
        }
        write_matrix(M, n, out);
        write_references(zref, n, out);
    } else {
        CTL1(at_w, even.z, odd.z, L, even.k, odd.k, even.r, odd.r, even.x, odd.x, even.g, odd.g, M);
        write_matrix(M, n, out);
    }
    return 1;
}

} // namespace

USER_MODEL u_msctls = model_record("MSCTL", "Coupled microstrip transmission line", 4, u_msctls_params, 4,
                                   kLineModelFlags, u_msctls_eval);
