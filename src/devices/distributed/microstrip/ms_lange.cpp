// MSLANGE: the microstrip Lange coupler, N interdigitated fingers reduced to
// an equivalent coupled pair. The pair's mode capacitances combine one strip
// and the coupled pair of the fingers (each with thickness, dispersion and
// cover); the conductor loss is Wheeler's incremental-inductance rule on the
// air impedances with the transition from the fingers' DC resistance; the
// four-port is the coupled-line one of its two modes.
#include <algorithm>
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/microstrip/coupled_microstrip.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

constexpr double kEps0 = 8.854187817620389e-12;

double coth_of(double x)
{
    const double e = zexp(x);
    return (e + 1 / e) / (e - 1 / e);
}

// One strip of width W: its capacitance per metre at w and in air.
void mstlcc(double w, double W, double H, double Er, double T, double Hu, double *C, double *Cair)
{
    double du1 = 0, dur = 0;
    if (T != 0) {
        const double c = coth_of(std::sqrt(6.517 * W / H));
        du1 = (T / (kPi * H)) * std::log(1 + 10.873127 * H / (T * c * c));
        const double m = Er > 1 ? zexp(std::sqrt(Er - 1)) : 1.0;
        dur = du1 * (1 + 2 / (m + 1 / m)) / 2;
    }
    const double Wr = W + H * dur, W1 = W + H * du1;
    const double er0 = ExRel(Wr, H, Er), za_r = Zmicrostrip(Wr, H, 1.0), za_1 = Zmicrostrip(W1, H, 1.0);
    const double Z0 = za_r / std::sqrt(er0), et = er0 * (za_1 / za_r) * (za_1 / za_r);
    const StripDispersion d = strip_dispersion(W / H, Er, w / kTwoPi * H * 1e-6, et, Z0);
    double kz = 1, ke = 1;
    if (Hu / H < 10) {
        const double Ccov = 0.5 / (xz01(W, 2 * (Hu - T)) * kLightSpeed), Cgnd = 0.5 / (xz01(W, 2 * H) * kLightSpeed);
        kz = std::min(1.0, 1 / ((Ccov + Cgnd) * kLightSpeed) / Zmicrostrip(W, H, 1.0));
        ke = Er == 1 ? 1.0 : std::min(1.0, (Cgnd * Er + Ccov) / (ExRel(W, H, Er) * (Cgnd + Ccov)));
    }
    *Cair = 1 / (kz * za_1 * kLightSpeed);
    *C = std::sqrt(ke * d.esf) / (kz * d.Zsf * kLightSpeed);
}

struct PairCapacitances {
    double Ce, Co, Ce_air, Co_air;
};

// Two coupled strips of width W and gap S: their mode capacitances per metre
// at w and in air.
PairCapacitances msctlcc(double w, double W, double S, double H, double Hu, double T, double Er,
                         const SubstrateData *s)
{
    const double u = W / H, g = S / H;
    double dWe_air = 0, dWe = 0, dWo_air = 0, dWo = 0;
    if (T > 0) {
        const double c = coth_of(std::sqrt(6.517 * u));
        const double dW = (T / kPi) * std::log(1 + 10.87312731 / ((T / H) * c * c));
        const double dWr = Er > 1 ? dW * (1 + 1 / std::cosh(std::sqrt(Er - 1))) / 2 : dW;
        const double dt_air = T / g, dt = 2 * T / (g * (Er + 1));
        dWe_air = dW * (1 - 0.5 * zexp(-0.69 * dW / dt_air));
        dWe = dWr * (1 - 0.5 * zexp(-0.69 * dW / dt));
        dWo_air = dWe_air + dt_air;
        dWo = dWe + dt;
    }
    double ee = mctlee(W + dWe, S, H, Er);
    const double Ze_s = mctlze(W + dWe, S, H) / std::sqrt(ee), Zae = mctlze(W + dWe_air, S, H);
    if (T > 0)
        ee *= std::pow(Zae / mctlze(W + dWe, S, H), 2);
    double eo = mctleo(W + dWo, S, H, Er, ExRel(W, H, Er));
    const double Zo_s = mctlzo(W + dWo, S, H) / std::sqrt(eo), Zao = mctlzo(W + dWo_air, S, H);
    if (T > 0)
        eo *= std::pow(Zao / mctlzo(W + dWo, S, H), 2);
    const CoupledDispersion d = FreqDependantCoupledMicrostrip(w, W, S, s, Ze_s, Zo_s, ee, eo);
    const CoverFactors f = MsctlCover(H, T, Er, u, g, Hu / H);
    return {std::sqrt(f.FEe / (d.ke * d.ke)) / (f.FZe * d.Zef * kLightSpeed),
            std::sqrt(f.FEo / (d.ko * d.ko)) / (f.FZo * d.Zof * kLightSpeed), 1 / (f.FZe * Zae * kLightSpeed),
            1 / (f.FZo * Zao * kLightSpeed)};
}

// The air-filled N-finger impedances the loss rule differentiates.
void SkinZeo1(double W, double S, double H, double T, double N, double *Ze_air, double *Zo_air)
{
    double v = 0;
    if (T != 0) {
        const double c = coth_of(std::sqrt(6.517 * W / H));
        v = (T / (kPi * H)) * std::log(1 + 10.873127 * H / (T * c * c));
    }
    const double C1a = 1 / (Zmicrostrip(W + H * v, H, 1.0) * kLightSpeed);
    double t = 0, u = 0;
    if (T > 0) {
        const double c = coth_of(std::sqrt(6.517 * W / H));
        t = (T / kPi) * std::log(1 + 10.87312731 / ((T / H) * c * c));
        t *= 1 - 0.5 * zexp(-0.69 * t * S / (T * H));
        u = t + T * H / S;
    }
    const double Cea = 1 / (mctlze(W + t, S, H) * kLightSpeed), Coa = 1 / (mctlzo(W + u, S, H) * kLightSpeed);
    const double Je = kEps0 * W / H, Jo = Je + 1.7708375635240778e-11 * T / S, q = N / 2 - 1;
    *Ze_air = 1 / ((q * std::max(Je, 2 * Cea - C1a) + Cea) * kLightSpeed);
    *Zo_air = 1 / ((q * std::max(Jo, 2 * Coa - C1a) + Coa) * kLightSpeed);
}

// The conductor loss of both modes into slots 4..7 (R even, R odd, X even,
// X odd).
void sklange(double w, double cond, double W, double H, double S, double T, double N, double *slots)
{
    std::fill(slots, slots + 4, 0.0);
    if (T == 0 || cond >= kPerfectConductor)
        return;
    const double f = w / kTwoPi;
    double Ze0, Zo0, Ze1, Zo1, Ze2, Zo2, Ze3, Zo3;
    SkinZeo1(W, S, H, T, N, &Ze0, &Zo0);
    const double d = 0.001 * std::min(W, S);
    SkinZeo1(W - d, S + d, H, T, N, &Ze1, &Zo1);
    SkinZeo1(W, S, 1.001 * H, T, N, &Ze2, &Zo2);
    SkinZeo1(W, S, H, 1.001 * T, N, &Ze3, &Zo3);
    const double a = std::sqrt(2.7816251401340457e-11 / cond);
    double Be = a * (2 * ((Ze1 - Ze0) / d - (Ze3 - Ze0) / (0.001 * T)) + (Ze2 - Ze0) / (0.001 * H));
    double Bo = a * (2 * ((Zo1 - Zo0) / d - (Zo3 - Zo0) / (0.001 * T)) + (Zo2 - Zo0) / (0.001 * H));
    if (Be > Bo)
        Be = Bo = (Be + Bo) / 2;
    // Each line of the equivalent pair is N/2 fingers side by side, so both
    // modes see its DC resistance Rf / (N/2), Rf that of one finger: the
    // pair's values Rf/N (even) and 4 Rf/N (odd) against one line's mode
    // impedances would make a line's resistance end to end 1.25 times its
    // own.
    const double Rf = 1 / (T * cond * W), Rd = 2 * Rf / N, n1 = std::sqrt(kPiMu0 / cond) / (2 * W);
    mode_skin_loss(f, Be, Rd, Rf, n1, T, cond, &slots[0], &slots[2]);
    mode_skin_loss(f, Bo, Rd, Rf, n1, T, cond, &slots[1], &slots[3]);
}

constexpr ElementParam MslangeParams[] = {
    {kRequiredSubstRow},
    {{0, "Wf", 0, "Interdigital trace width", kElementValueAttributes, nullptr, kTypeReal}, 0.000254},
    {{2, "S", 0, "Spacing", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{3, "N", 0, "Number of fingers", kElementValueAttributes, nullptr, kTypeReal}, 4},
};
const char *LangeTerminals[] = {"thru1", "cpl2", "cpl3", "thru4"};

// The widths and the spacing, then, after the frequency's limit, the length
// and the finger count.
using enum RangeTest;
constexpr int kLangeWf = value_id(MslangeParams, "Wf"), kLangeS = value_id(MslangeParams, "S"),
              kLangeL = value_id(MslangeParams, "L"), kLangeN = value_id(MslangeParams, "N");
constexpr RangeRow kLangeRanges[] = {
    {.quantity = kSubstrateEr, .high = bound(Above, 18, "Er > 18.0")},
    {kLangeWf, bound_per(Below, 0.1, kSubstrateH, "Wf < 0.1*H"), bound_per(Above, 10, kSubstrateH, "Wf > 10.0*H")},
    {kLangeS, bound_per(Below, 0.1, kSubstrateH, "S < 0.1*H"), bound_per(Above, 10, kSubstrateH, "S > 10.0*H")},
};
constexpr RangeRow kLangeCountRanges[] = {
    {kLangeL, bound(Below, 0, "L <=0.0")},
    {kLangeN, bound(Below, 4, "N < 4"), bound(Above, 20, "N > 20")},
};

void evaluate_mslange(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double Wf = e.values[0], L = e.values[1], S = e.values[2], N = e.values[3], w = e.w;
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), tand = getsubstdata(s, kTanD),
                 Hu = getsubstdata(s, kHu), T = getsubstdata(s, kT), cond = getsubstdata(s, kCond),
                 rough = getsubstdata(s, kRough);
    const double r = std::floor(N + 0.5);
    // The fingers pair up from the two ports of each side: an odd count
    // leaves one without its partner.
    if (N - 2 * std::floor(r / 2) > 8.9e-15)
        enterwarninfo(1, "Number of Fingers is Odd");
    check_ranges(e, kLangeRanges);
    if (above(w * H * 1e-6 / kTwoPi, 25))
        enterwarninfo(1, "(freq*H) > 25 (GHz*mm)");
    check_ranges(e, kLangeCountRanges);
    double *c = e.computed;
    double C1, C1_air;
    mstlcc(w, Wf, H, Er, T, Hu, &C1, &C1_air);
    const PairCapacitances p = msctlcc(w, Wf, S, H, Hu, T, Er, s);
    const double m = N / 2 - 1;
    const double CeN = m * (2 * p.Ce - C1) + p.Ce, CoN = m * (2 * p.Co - C1) + p.Co;
    const double CeN_air = m * (2 * p.Ce_air - C1_air) + p.Ce_air, CoN_air = m * (2 * p.Co_air - C1_air) + p.Co_air;
    c[0] = 1 / (kLightSpeed * std::sqrt(CeN_air * CeN));
    c[1] = 1 / (kLightSpeed * std::sqrt(CoN_air * CoN));
    c[2] = std::sqrt(CeN_air / CeN);
    c[3] = std::sqrt(CoN_air / CoN);
    sklange(w, cond, Wf, H, S, T, N, c + 4);
    double gde = 0, gdo = 0;
    if (tand != 0 && Er != 1) {
        const double ee = 1 / (c[2] * c[2]), eo = 1 / (c[3] * c[3]);
        gde = w * Er * tand * (ee - 1) / ((Er - 1) * std::sqrt(ee) * kLightSpeed * c[0]);
        gdo = w * Er * tand * (eo - 1) / ((Er - 1) * std::sqrt(eo) * kLightSpeed * c[1]);
    }
    const double kr = 1 + 0.6366197723675814 * std::atan(w * Wf * rough * rough);
    for (int k = 4; k < 8; ++k)
        c[k] *= kr;
    CTL1(w, c[0], c[1], L, c[2], c[3], c[4], c[5], c[6], c[7], gde, gdo, e.Y);
}

} // namespace

DeviceDescriptor gMslangeDescriptor =
    element_descriptor<MslangeParams>("MSLANGE", "Microstrip Lange Coupler", LangeTerminals, -4, 4102);

const ElementKind kMslange{4102, 0x6, 8, evaluate_mslange, MslangeParams, &gMslangeDescriptor};
const ElementKind *const kLangeRegistered = register_element_kind(&kMslange);

} // namespace distributed

constinit const devices::KindRegistration devices::kMSLANGEKind =
    distributed::element_registration("MSLANGE", &distributed::gMslangeDescriptor);
