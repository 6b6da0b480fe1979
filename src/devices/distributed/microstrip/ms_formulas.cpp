// The microstrip closed forms (Hammerstad and Jensen for the line, Pucel for
// the conductor loss, Getsinger for the dispersion, Kirschning, Jansen and
// Koster for the open end).
#include "devices/distributed/microstrip/ms_formulas.h"

#include <algorithm>
#include <cmath>

#include "utils/utils.h"

namespace distributed {

namespace {

// These functions turn strip width, height, metal thickness and permittivity into line impedance,
// effective permittivity, loss terms and dispersion constants. The small closed forms are combined
// by two routines that fill a static record for a line, correcting for thickness and a cover;
// ComputeFreqDependance then takes such static values to a given frequency. Within each routine
// the order matters, since the dispersion terms are built from the impedance and permittivity just
// stored.
double zpow(double x, double p) { return zexp(p * std::log(x)); }

// x must not be zero, as the denominator would vanish.
double coth_of(double x)
{
    const double E = zexp(x);
    return (E + 1 / E) / (E - 1 / E);
}

// The width corrections for metal thickness t of a strip u = W/H; the
// second is the one reduced for the dielectric.
void thickness_correction(double W, double H, double T, double Er, bool guard_er, double *du1, double *dur)
{
    // Zero thickness needs its own exit because the formula divides by t.
    if (T == 0) {
        *du1 = *dur = 0;
        return;
    }
    const double u = W / H, t = T / H, c = coth_of(std::sqrt(6.517 * u));
    *du1 = (t / kPi) * std::log(1 + 10.873127 / (t * c * c));
    // With the guard, Er of 1 or less gives E2 = 1 and hence dur = du1, avoiding the root of a
    // negative number. At Er = 10 the reduced correction is about 0.55 of du1.
    const double E2 = guard_er && !(Er > 1) ? 1.0 : zexp(std::sqrt(Er - 1));
    *dur = *du1 * (1 + 2 / (E2 + 1 / E2)) / 2;
}

// Callers test this before using formulas that divide by cond * T.
bool lossless(double T, double cond) { return T == 0 || cond >= kPerfectConductor; }

// The width factor of the conductor loss; `narrow_width` is the width the
// narrow-strip branch takes in its logarithm.
double skin_width_factor(double u, double narrow_width, double H, double T)
{
    // The limit is 1 / (2 pi). There 4 pi W equals 2 H, so for a strip of that width the
    // logarithms of this branch and the next agree.
    if (u > 0 && u < 0.15915494309189535)
        return (1 / kPi) * (1 - (u / 4) * (u / 4)) *
               (1 + (1 / u) * (1 + (1 / kPi) * (std::log(4 * kPi * narrow_width / T) + T / narrow_width)));
    const double tail = 1 + (1 / u) * (1 + (1 / kPi) * (std::log(2 * H / T) - T / H));
    if (u > 0.15915494309189535 && u < 2)
        return (1 / kPi) * (1 - (u / 4) * (u / 4)) * tail;
    const double d = u + (2 / kPi) * std::log(17.090264035528477 * (u / 2 + 0.94));
    return tail * 2 * (u + u / (kPi * (u / 2 + 0.94))) / (d * d);
}

} // namespace

// Passing eps = 1 gives the impedance in air, which callers use for ratios and capacitances. For W
// = H it is about 126 ohms.
double Zmicrostrip(double W, double H, double eps)
{
    const double u = W / H;
    const double F = 6 + 0.28318530717958623 * zexp(-zexp(0.7528 * std::log(30.666 / u)));
    return kEta0 / (kTwoPi * std::sqrt(eps)) * std::log(F / u + std::sqrt(1 + (2 / u) * (2 / u)));
}

// Er must exceed 0.9 for the logarithm in b. At Er = 1 the result is exactly 1.
double ExRel(double W, double H, double Er)
{
    const double u = W / H, u4 = u * u * u * u;
    const double a = 1 + 0.0204082 * std::log((u4 + (u / 52) * (u / 52)) / (u4 + 0.432)) +
                     0.0534759 * std::log(1 + (u / 18.1) * (u / 18.1) * (u / 18.1));
    const double b = 0.564 * zexp(0.053 * std::log((Er - 0.9) / (Er + 3)));
    return (Er + 1) / 2 + (Er - 1) / 2 * zexp(-a * b * std::log(1 + 10 / u));
}

double xz01(double W, double b)
{
    const double c = 8 * b / (kPi * W);
    return 30 * std::log(1 + 0.5 * c * (c + std::sqrt(c * c + 6.27)));
}

double EeffCover(double W, double H, double T, double Hu, double Er)
{
    const double e0 = ExRel(W, H, Er);
    if (Er == 1.0)
        return e0;
    // An impedance Z in air corresponds to a capacitance 1 / (Z c) per metre; half of it is taken
    // for each side of the strip, Ca towards the cover and Cb towards the ground plane.
    const double Ca = 0.5 / (xz01(W, 2 * (Hu - T)) * kLightSpeed);
    const double Cb = 0.5 / (xz01(W, 2 * H) * kLightSpeed);
    // The capacitance-weighted mean permittivity relative to the uncovered line. Equal Ca and Cb
    // at Er = 10 give a mean of 5.5. The cap at 1 means a cover can lower the permittivity but not
    // raise it.
    const double r = (Er * Cb + Ca) / (ExRel(W, H, Er) * (Cb + Ca));
    return e0 * std::min(r, 1.0);
}

// The impedance drop caused by a cover, fading as it moves away: with W = H it is about 25 ohms
// for Hu = H and under 1 ohm for Hu = 9 H.
double dZoa(double W, double H, double Hu)
{
    const double u = W / H, e = 1 + Hu / H;
    const double L = 270 * (1 - Tanh(0.706 * std::sqrt(e) + 1.192 - 1.389 / e));
    return (1.0109 - ArcTanh((0.012 * u + 0.177 * u * u - 0.027 * u * u * u) / (e * e))) * L;
}

double MicrostripSkinLoss(double f, double W, double H, double T, double cond)
{
    const double Rs = std::sqrt(kPiMu0 * f / cond);
    return Rs * skin_width_factor(W / H, W, H, T) / H;
}

// s[4] and s[5] are resistances per root hertz, and s[0] and s[1] the frequencies at which each
// reaches rdc. Each resistance must therefore be set before its frequency, and both frequencies
// before s[2] and s[3].
void MtpSkinLoss(double rdc, double W, double dur, double H, double T, double cond, double *s)
{
    const double Rs1 = std::sqrt(kPiMu0 / cond);
    s[5] = Rs1 / (2 * W);
    s[1] = (rdc / s[5]) * (rdc / s[5]);
    const double We = W + dur * H;
    s[4] = skin_width_factor(We / H, We, H, T) * Rs1 / H;
    s[0] = (rdc / s[4]) * (rdc / s[4]);
    const double fB = 40000 / (kPiMu0 * cond * T * T), fC = fB * 6.25e-10;
    s[2] = s[0] * fB / s[1];
    s[3] = fC * s[0] / s[1];
}

void ComputeMicrostripParameters(double W, const SubstrateData *s, MicrostripStatic *out)
{
    const double Er = getsubstdata(s, kEr), Mur = getsubstdata(s, kMur), H = getsubstdata(s, kH),
                 Hu = getsubstdata(s, kHu), T = getsubstdata(s, kT), cond = getsubstdata(s, kCond);
    double du1, dur;
    thickness_correction(W, H, T, Er, false, &du1, &dur);
    const double We = W + dur * H;
    if (!lossless(T, cond)) {
        const double Ki = zexp(-1.2 * Power(Zmicrostrip(W, H, 1.0) / kEta0, 0.7));
        out->Rk = Ki / (cond * T * W);
        // At f5 the metal is five skin depths thick. Skin loss grows with the root of frequency,
        // so fx is where 1.5 times that loss equals Rk.
        const double f5 = 25 / (Mur * cond * T * T * kPiMu0);
        const double R5 = MicrostripSkinLoss(f5, We, H, T, cond);
        out->fx = f5 * (out->Rk / (1.5 * R5)) * (out->Rk / (1.5 * R5));
        out->Kr = 8.79645943005142e-7 * Mur * cond;
    } else {
        out->Rk = out->Kr = out->fx = 0;
    }
    out->eeff = EeffCover(W, H, T, Hu, Er);
    // The cover's drop is taken from the impedance in air, before dividing by the root of eeff.
    out->Z0 = (Zmicrostrip(We, H, 1.0) - dZoa(W, H, Hu)) / std::sqrt(out->eeff);
    // At Er = 1 this is zero, which switches dispersion off.
    out->G = std::sqrt(kTwoPi * out->Z0 / kEta0) * (Er - 1) * 9.869604401089358 / (12 * out->eeff);
    out->wp = out->Z0 * 2.5e6 / H;
}

void ComputeMtpParameters(double W, const SubstrateData *s, MtpStatic *out)
{
    const double Er = getsubstdata(s, kEr), Mur = getsubstdata(s, kMur), H = getsubstdata(s, kH),
                 Hu = getsubstdata(s, kHu), T = getsubstdata(s, kT), cond = getsubstdata(s, kCond);
    double du1, dur;
    thickness_correction(W, H, T, Er, true, &du1, &dur);
    const double We = W + dur * H, Wu1 = W + du1 * H;
    if (!lossless(T, cond)) {
        out->Rdc = 1 / (cond * T * W);
        MtpSkinLoss(out->Rdc, W, dur, H, T, cond, out->s);
        out->Kr = 8.79645943005142e-7 * Mur * cond;
    } else {
        out->Rdc = out->Kr = 0;
        // Every loss slot still gets a value, because evaluate_msoc passes them on without
        // checking for loss.
        const double none[6] = {0, 0, 1e153, 0, 0, 0};
        std::copy(none, none + 6, out->s);
    }
    const double er0 = ExRel(We, H, Er), Z0 = Zmicrostrip(We, H, er0);
    double fz = 1, fe = 1;
    // A cover at ten substrate heights or more is ignored and both factors stay 1.
    if (Hu / H < 10) {
        const double Ca = 0.5 / (xz01(W, 2 * (Hu - T)) * kLightSpeed);
        const double Cb = 0.5 / (xz01(W, 2 * H) * kLightSpeed);
        fz = std::min(1.0, (1 / ((Ca + Cb) * kLightSpeed)) / Zmicrostrip(W, H, 1.0));
        fe = Er == 1.0 ? 1.0 : std::min(1.0, (Cb * Er + Ca) / (ExRel(W, H, Er) * (Ca + Cb)));
    }
    out->Z0 = Z0 * fz;
    // Wu1 is at least as wide as We, so the ratio is at most 1 and thick metal lowers eeff. With
    // zero thickness the widths match and nothing changes.
    const double ratio = Zmicrostrip(Wu1, H, 1.0) / Zmicrostrip(We, H, 1.0);
    out->eeff = er0 * ratio * ratio * fe;
    out->G = std::sqrt(kTwoPi * out->Z0 / kEta0) * (Er - 1) * 9.869604401089358 / (12 * out->eeff);
    out->wp = out->Z0 * 2.5e6 / H;
}

LineAtFrequency ComputeFreqDependance(double w, const SubstrateData *s, double Z0, double wp, double eeff, double G)
{
    const double Er = getsubstdata(s, kEr), tand = getsubstdata(s, kTanD);
    LineAtFrequency out;
    // The permittivity is eeff at w = 0, tends to Er at high frequency, and is halfway when G = 1
    // and w = wp.
    out.eeff = Er - (Er - eeff) / (1 + G * (w / wp) * (w / wp));
    // An eeff of 1 would divide by zero, so the static impedance is kept.
    out.Z0 = eeff > 1 ? Z0 * std::sqrt(eeff / out.eeff) * (out.eeff - 1) / (eeff - 1) : Z0;
    // The velocity is relative to that of light in vacuum.
    out.velocity = 1 / std::sqrt(out.eeff);
    out.Gd = tand != 0 && Er > 1 ? w * Er * tand * (eeff - 1) / ((Er - 1) * std::sqrt(eeff) * Z0 * kLightSpeed) : 0;
    return out;
}

// W and eeff must be positive, since zpow takes their logarithms. The factor x5 matters for narrow
// strips only: about 0.90 at W / H = 0.1 but 0.9999 at 1.
double OPCKTDL(double W, double H, double Er, double eeff)
{
    const double u = W / H;
    const double e81 = zpow(eeff, 0.81), u8544 = zpow(u, 0.8544);
    const double x1 = 0.434907 * (e81 + 0.26) * (u8544 + 0.236) / ((e81 - 0.189) * (u8544 + 0.87));
    const double x2 = 1 + zpow(u, 0.371) / (2.358 * Er + 1);
    const double x3 = 1 + 0.5274 * std::atan(0.084 * zpow(u, 1.9413 / x2)) / zpow(eeff, 0.9236);
    const double x4 = 1 + 0.0377 * std::atan(0.067 * zpow(u, 1.456)) * (6 - 5 * zexp(0.036 * (1 - Er)));
    const double x5 = 1 - 0.218 * zexp(-7.5 * u);
    return H * x1 * x3 * x5 / x4;
}

// A tee of series l1, shunt c and series l2. The small series resistance keeps the reciprocals
// finite when w or an inductance is zero.
void Ystp(double w, double l1, double c, double l2, cplx *Y)
{
    const cplx z1(5e-5, w * l1), z2(5e-5, w * l2), yc(0, w * c);
    at(Y, 0, 0) = 1.0 / (z1 + 1.0 / (yc + 1.0 / z2));
    at(Y, 1, 1) = 1.0 / (z2 + 1.0 / (yc + 1.0 / z1));
    // The transfer term is the input current's share that passes through z2 instead of the shunt
    // capacitor.
    at(Y, 0, 1) = at(Y, 1, 0) = -at(Y, 0, 0) / (1.0 + z2 * yc);
}

} // namespace distributed
