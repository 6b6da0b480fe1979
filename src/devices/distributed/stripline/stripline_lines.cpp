// SLTL, a centred stripline, and SLCTL, a pair of coupled centred striplines,
// as linear models. SLTL keeps its capacitance, inductance and skin
// coefficients in its saved block and combines them per frequency with the
// skin rule and the loss tangent; it answers Y, or S referred to its own
// sqrt(L / C). SLCTL takes its even and odd modes from Cohn's coupled-strip
// forms (the exact elliptic ones for strips of no thickness), the conductor
// loss of each by the incremental-inductance rule, and answers Y, or S
// referred to sqrt(Ze Zo).
#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

// Computes the Y or S matrix, or the line form, of a single and of a coupled stripline at one
// angular frequency. For the single line, capacitance, inductance and skin coefficients are worked
// out when a recompute is called for and kept in the saved block; each call then adds resistance,
// internal inductance and dielectric conductance for its w. The pair is rebuilt on each call:
// slctlzeo1 gives the mode impedances in air, skslctl perturbs the dimensions to get the losses
// from them, and computeSLCTL adds the dielectric. Both evaluators test for finite, positive
// values before writing a matrix.
constexpr double kMargin = 1e-10;
constexpr unsigned kStriplineFlags = kOwnModelFlags | USER_S_WHEN_ASKED;

ModelParamDef u_sltls_params[] = {
    {"W", "Width of stripline", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.0012446, 0, nullptr, nullptr},
    {"L", "Length of stripline", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// The saved block: per-metre C and L, the skin coefficients and the regime
// limits as angular frequencies.
struct SltlStatic {
    double C, L, Rdc, Ks, Rhf, fx, fdc, w_hi, w_lo, unused;
};
static_assert(sizeof(SltlStatic) == 10 * sizeof(double));

// The strip's thickness up to 0.2 B and up to its width (the values T, B,
// W).
constexpr ModelRange kSltlRanges[] = {
    {0, 1, true, 0.2, "T/B > 0.2"},
    {0, 2, true, 1, "T/W > 1"},
};

int u_sltls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                 void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "SLTL", mode, data, saved, 10, &start, true))
        return 5;
    const SubstrateData *s = start.substrate;
    const double W = real_value(values, 0), length = real_value(values, 1);
    const double B = getsubstdata(s, kH), T = getsubstdata(s, kT), Er = getsubstdata(s, kEr),
                 Cond = getsubstdata(s, kCond), TanD = getsubstdata(s, kTanD);
    SltlStatic &line = *reinterpret_cast<SltlStatic *>(start.block);
    if (start.recompute) {
        const double checked[] = {T, B, W};
        warn_model_ranges(name, kSltlRanges, checked, kMargin);
        const StripCapacitance lc = SLTL_LC(B, T, Er, Cond, W);
        // Starts as the lossless strip: Ks = 0 makes the code below skip the skin rule. This also
        // covers T = 0, for which Rdc would be infinite.
        line = {lc.C, lc.L, 0, 0, 0, 0, 0, 1e153, 0, 0};
        if (T > 0 && Cond < kPerfectConductor) {
            const SkinSlope k = sltlslope(Cond, W, B, T);
            // The limits go from Hz to rad/s here: 2 pi * 400 = 2513.27 and 2 pi * 0.0025 =
            // 0.015708, the factors of f_hi and f_lo.
            line = {lc.C, lc.L, k.Rdc, k.Ks, k.Rhf, k.fx, k.fdc, 2513.274123 * k.fx, 0.015707963 * k.fx, 0};
        }
    }
    if (!std::isfinite(line.C) || !std::isfinite(line.L) || !(line.C > 0)) {
        PrintError(2, "In component `%s': the stripline has no finite capacitance for W = %g, B = %g, T = %g.",
                   name ? name : "", W, B, T);
        return 5;
    }
    const double Z0 = std::sqrt(line.L / line.C);
    const double G = Shunt_G(w / kTwoPi, Er, TanD, Er, Z0);
    double R = 0, X = 0;
    // The regime is chosen in rad/s while the skin term needs Hz, so w goes in as well as
    // 0.159154943 * w = w / 2 pi.
    if (line.Ks > 0)
        strip_skin_rule(0.159154943 * w, w, line.w_hi, line.w_lo, line.Rdc, line.Ks, &R, &X);
    // The reactance X joins as an inductance X / w. At or below 0.001 rad/s the divisor is held at
    // 0.001, so the value is continuous there and finite at w = 0.
    const double Ltot = w > 0.001 ? line.L + X / w : line.L + 1000 * X;
    if (mode & USER_MODE_LINE)
        single_line_form(w, length, R, Ltot, G, line.C, out);
    else
        single_line_result(mode & USER_MODE_S, w, length, R, Ltot, G, line.C, Z0, n, out);
    return 1;
}

ModelParamDef u_slctls_params[] = {
    {"W", "Width of coupled stripline", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.0012446, 0, nullptr, nullptr},
    {"S", "Space of coupled stripline", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.000254, 0, nullptr, nullptr},
    {"L", "Length of coupled stripline", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.00254, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

} // namespace

namespace distributed {

StriplineModes slctlzeo1(double W, double B, double T, double S)
{
    StriplineModes m;
    if (T != 0) {
        const double Cf = 2 * std::log((2 * B - T) / (B - T)) - (T / B) * std::log(T * (2 * B - T) / ((B - T) * (B - T)));
        const double theta = kPi * S / (2 * B), th = std::tanh(theta);
        // 1.442695 is 1 / ln 2, so Ae = 1 + log2(1 + tanh) and Ao = 1 + log2(1 + coth). Far apart
        // both are 2 and the modes agree; as S shrinks Ao grows, and Zo drops below Ze.
        const double Ae = 1 + std::log(1 + th) * 1.442695041, Ao = 1 + std::log(1 + 1 / th) * 1.442695041;
        m.Ze = 94.24777960769379 * (B - T) / (W + (B * Cf / kTwoPi) * Ae);
        m.Zo = 94.24777960769379 * (B - T) / (W + (B * Cf / kTwoPi) * Ao);
        return m;
    }
    const double a = std::tanh(kPi * W / (2 * B)), b = std::tanh(kPi * (W + S) / (2 * B));
    // b > a for S > 0, so ko stays below 1 as the root needs, and ke < ko gives Ze > Zo.
    const double ke = a * b, ko = a / b;
    m.Ze = 94.24777960769379 * ELIP1(std::sqrt(1 - ke * ke)) / ELIP1(ke);
    m.Zo = 94.24777960769379 * ELIP1(std::sqrt(1 - ko * ko)) / ELIP1(ko);
    return m;
}

StriplineModeLoss skslctl(double w, double Cond, double W, double B, double S, double T)
{
    const double f = w / kTwoPi;
    const StriplineModes Z = slctlzeo1(W, B, T, S);
    // The step is set by the smaller of W and S, so it is small against both. The width loses m
    // and the gap gains it, which keeps the pitch W + S while the metal recedes.
    const double m = 0.001 * std::min(W, S);
    const StriplineModes ZwS = slctlzeo1(W - m, B, T, S + m), ZB = slctlzeo1(W, 1.001 * B, T, S),
                         ZT = slctlzeo1(W, B, 1.001 * T, S);
    // The constant is kSlopeFactor of stripline_formulas.cpp and has to stay equal to it.
    const double k = 2 * std::sqrt(2.7816251401340457e-11 / Cond);
    // T is a divisor here and in Rdc, so callers must leave out strips of no thickness, as
    // computeSLCTL does.
    double Ke = k * ((ZB.Ze - Z.Ze) / (0.001 * B) + (ZwS.Ze - Z.Ze) / m - (ZT.Ze - Z.Ze) / (0.001 * T));
    double Ko = k * ((ZB.Zo - Z.Zo) / (0.001 * B) + (ZwS.Zo - Z.Zo) / m - (ZT.Zo - Z.Zo) / (0.001 * T));
    // Ke <= Ko must hold for the shared limits below: the mode with the smaller K reaches the high
    // regime last, and the one with the larger K leaves the low regime first.
    if (Ke > Ko)
        Ke = Ko = (Ke + Ko) / 2;
    const double Rdc = 1 / (T * W * Cond);
    StriplineModeLoss out;
    // One regime for both modes: high above the even mode's limit, low below
    // the odd mode's, each mode's own transition between.
    const double hi = 400 * (Rdc / Ke) * (Rdc / Ke), lo = 0.0025 * (Rdc / Ko) * (Rdc / Ko);
    // x is a flag, not a frequency: 1, -1 or 0 against the limits 1 and -1 forces the same regime
    // on both calls.
    const double x = f >= hi ? 1.0 : (f <= lo ? -1.0 : 0.0);
    strip_skin_rule(f, x, 1.0, -1.0, Rdc, Ke, &out.Re, &out.Xe);
    strip_skin_rule(f, x, 1.0, -1.0, Rdc, Ko, &out.Ro, &out.Xo);
    return out;
}

StriplineCoupled computeSLCTL(const char *name, double w, double W, double B, double T, double S, double Er,
                              double Cond, double TanD)
{
    auto warn = [name](bool condition, const char *text) {
        if (condition)
            PrintError(1, "In component `%s': %s", name ? name : "", text);
    };
    warn(W < 0.349999999965 * B, "W < 0.35 * B");
    warn(S < 0.02 * B, "S < 0.02 * B  ");
    warn(T >= 0.10000000001 * B, "T >= 0.1 * B");
    warn(T >= 1.0000000001 * S, "T >= S");
    StriplineCoupled c;
    c.vf = 1 / std::sqrt(Er);
    const StriplineModes air = slctlzeo1(W, B, T, S);
    c.Ze = air.Ze * c.vf;
    c.Zo = air.Zo * c.vf;
    if (T != 0)
        c.loss = skslctl(w, Cond, W, B, S, T);
    // 2 * 4.344929946 / 8.686 is nearly 1, so Ge is in effect w * TanD / (v Ze), and zero at w =
    // 0.
    const double a = 2 * w * TanD * 4.344929946 / (c.vf * 299792458.0);
    c.Ge = a / (8.686 * c.Ze);
    c.Go = a / (8.686 * c.Zo);
    return c;
}

} // namespace distributed

namespace {

int u_slctls_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **)
{
    const SubstrateData *s = model_substrate(name, "SLCTL", data);
    if (!s)
        return 5;
    const double W = real_value(values, 0), S = real_value(values, 1), length = real_value(values, 2);
    const StriplineCoupled c = computeSLCTL(name, w, W, getsubstdata(s, kH), getsubstdata(s, kT), S,
                                            getsubstdata(s, kEr), getsubstdata(s, kCond), getsubstdata(s, kTanD));
    if (!std::isfinite(c.Ze) || !std::isfinite(c.Zo) || !(c.Ze > 0) || !(c.Zo > 0)) {
        PrintError(2, "In component `%s': the coupled stripline has no finite mode impedances for W = %g, S = %g.",
                   name ? name : "", W, S);
        return 5;
    }
    const StriplineModeLoss &k = c.loss;
    const bool lossless = k.Re == 0 && k.Ro == 0 && c.Ge == 0 && c.Go == 0;
    // At w = 0 a pair with conductor loss has series resistance but no shunt admittance, so it is
    // evaluated at 1 rad/s instead; the lossless pair keeps w = 0.
    const double at_w = !lossless && w == 0 && c.Ge == 0 && c.Go == 0 ? 1.0 : w;
    const double v = c.vf * kLightSpeed;
    // Per metre each mode has inductance z / v and capacitance 1 / (z v); x adds to the series
    // reactance and g is the shunt loss.
    auto mode_of = [&](double z, double r, double x, double g) {
        return LineMode{z, v, cplx(r, at_w * z / v + x), cplx(g, at_w / (z * v))};
    };
    // The line form: the even and odd mode lines at the pair's common
    // velocity factor.
    if (mode & USER_MODE_LINE) {
        TLP_CTL1(at_w, c.Ze, c.Zo, length, c.vf, c.vf, k.Re, k.Ro, k.Xe, k.Xo, c.Ge, c.Go, 1, out);
        return 1;
    }
    const LineMode even = mode_of(c.Ze, k.Re, k.Xe, c.Ge), odd = mode_of(c.Zo, k.Ro, k.Xo, c.Go);
    cplx M[kRow * 4] = {};
    if (mode & USER_MODE_S) {
        // One reference serves all four ports: modes of 60 and 41.67 ohm give 50.
        const double zr = std::sqrt(c.Ze * c.Zo);
        mode_pair_s(at_w, length, even, odd, lossless, zr, M);
        write_matrix(M, n, out);
        write_references(zr, n, out);
    } else {
        mode_pair_y(at_w, length, even, odd, lossless, M);
        write_matrix(M, n, out);
    }
    return 1;
}

} // namespace

USER_MODEL u_sltls = model_record("SLTL", "Stripline transmission line", 2, u_sltls_params, 3,
                                  kStriplineFlags | USER_LINE, u_sltls_eval);
USER_MODEL u_slctls = model_record("SLCTL", "Coupled Stripline", 4, u_slctls_params, 4,
                                   kStriplineFlags | USER_LINE, u_slctls_eval);
