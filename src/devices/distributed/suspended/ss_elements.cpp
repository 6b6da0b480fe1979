// The suspended-substrate Lange coupler SSLANGE and thin-film resistor
// SSTFR. The coupler's N interdigitated fingers are one symmetric pair
// whose mode capacitances count the fingers' parallel plates and their
// inner edges (Cfeven, Cfodd of the shielded cross-section, no cover), with
// the outer edges of the outermost fingers; the four-port is the coupled
// pair of its two modes. The resistor is the suspended strip's line with
// the film's sheet resistance as its series loss.
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/lm_line_builders.h"
#include "devices/distributed/lines/special_lines.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kEps0PfCm = 0.08841941282883074; // 10 / (36 pi): pF/cm
constexpr double kEta0 = 376.7343091821065;
// The product of kEta0 and kEps0PfCm, which is 1/c in ps/cm, so that dividing it by the root of
// two capacitances in pF/cm gives ohms.
constexpr double kKz = 33.31062641035703;
constexpr double kMu0 = 4e-7 * 3.141592653589793;

// ---- SSLANGE --------------------------------------------------------------------

enum LangeSlot { kZe, kZo, kVe, kVo, kRe, kRo, kFskin };

// Fills the seven LangeSlot values of c from geometry and substrate alone; frequency does not
// enter, which lets evaluate_sslange keep them between calls. A trailing 0 in a name marks the
// capacitance with air in place of the dielectric.
void SSLANGEZeZo(const SubstrateData *s, double Wf, double S, double N, double *c)
{
    const double Er = getsubstdata(s, kEr), Mur = getsubstdata(s, kMur), H = getsubstdata(s, kH),
                 Hl = getsubstdata(s, kHl), T = getsubstdata(s, kT), Cond = getsubstdata(s, kCond);
    // One strip of the equivalent pair stands for N/2 fingers, and m counts those beyond the
    // first: N = 4 gives m = 1. With hu at 1e5 H the 1/hu terms all but vanish, and a spacing of
    // 1e4 S leaves an edge without a neighbour.
    const double m = N / 2 - 1, hu = 1e5 * H, wide = 1e4 * S;
    // Below the finger the air gap and the sheet are in series, so the sheet counts as H/Er of
    // air. With H = Hl = 0.25 mm and Er = 10 the distance falls from 0.5 to 0.275 mm.
    const double cp0 = kEps0PfCm * Wf * (1 / hu + 1 / (Hl + H)), cp = kEps0PfCm * Wf * (1 / hu + 1 / (Hl + H / Er));
    const auto fe = [&](double e) { return Cfeven(Wf, S, e, Hl, H, hu); };
    const auto fo = [&](double e) { return Cfodd(Wf, S, e, Hl, H, hu); };
    const auto fx = [&](double e) { return Cfodd(Wf, wide, e, Hl, H, hu); };
    // For N = 4 this sums to 2 cp0 + 6 fo + 2 fx: two fingers have four edges, three facing a
    // neighbour and one outside, and each edge counts twice its fringe value. The other three sums
    // follow the same pattern.
    const double co0 = m * (cp0 + 4 * fo(1)) + cp0 + 2 * (fo(1) + fx(1));
    const double co = m * (cp + 4 * fo(Er)) + cp + 2 * (fo(Er) + fx(Er));
    const double ce0 = m * (cp0 + 4 * fe(1)) + cp0 + 2 * (fx(1) + fe(1));
    const double ce = m * (cp + 4 * fe(Er)) + cp + 2 * (fx(Er) + fe(Er));
    // Velocities are fractions of the speed of light, so 1/v^2 is the mode's effective
    // permittivity.
    c[kVo] = std::sqrt(co0 / co);
    c[kVe] = std::sqrt(ce0 / ce);
    c[kZo] = kKz / std::sqrt(co0 * co);
    c[kZe] = kKz / std::sqrt(ce0 * ce);
    c[kRe] = c[kRo] = c[kFskin] = 0;
    if (T != 0 && Cond < kPerfectConductor) {
        // Dividing z by v cancels the dielectric and leaves kKz/co0 and kKz/ce0, the impedances in
        // air; the loss factor uses their mean, so both modes get the same resistance.
        const double za = (c[kZo] / c[kVo] + c[kZe] / c[kVe]) / 2;
        c[kRe] = c[kRo] = zexp(-1.2 * Power(za / kEta0, 0.7)) / (Cond * T * Wf);
        c[kFskin] = 1 / (kPi * kMu0 * Mur * Cond * T * T);
    }
}

// The leading number in a row is the index into e.values, not the row's position: S stands before
// L here but is value 2, and the evaluator reads it there.
constexpr ElementParam SslangeParams[] = {
    {kRequiredSubstRow},
    {{0, "Wf", 0, "Interdigital trace width", kElementValueAttributes, nullptr, kTypeReal}, 0.000254},
    {{2, "S", 0, "Spacing", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{3, "N", 0, "Number of fingers", kElementValueAttributes, nullptr, kTypeReal}, 4},
};
const char *SslangeTerminals[] = {"thru1", "cpl2", "cpl3", "thru4"};

// The widths and the spacing count against H + Hl, sums the evaluator checks
// itself, between the dielectric and, after the frequency's limit, the
// length and the finger count.
using enum RangeTest;
constexpr int kSslangeL = value_id(SslangeParams, "L"), kSslangeN = value_id(SslangeParams, "N");
constexpr RangeRow kSuspendedDielectricRange[] = {
    {kSubstrateEr, bound(Below, 1, "Er < 1.0"), bound(Above, 50, "Er > 50.0")},
};
constexpr RangeRow kSslangeCountRanges[] = {
    {kSslangeL, bound(AtMost, 0, "L <=0.0")},
    {kSslangeN, bound(Below, 4, "N < 4"), bound(Above, 20, "N > 20")},
};

void evaluate_sslange(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double Wf = e.values[0], L = e.values[1], S = e.values[2], N = e.values[3], w = e.w;
    const double Er = getsubstdata(s, kEr), H = getsubstdata(s, kH), Hl = getsubstdata(s, kHl),
                 TanD = getsubstdata(s, kTanD), Hs = H + Hl;
    // N is compared with the even number its rounded value contains: 5 leaves 1 and warns, 4
    // leaves 0. The warning does not stop the evaluation, and N goes on unrounded, so 5 gives m =
    // 1.5.
    const double n = std::floor(N + 0.5);
    if (N - 2 * std::trunc(n / 2) > 8.9e-15)
        enterwarninfo(1, "Number of Fingers is Odd");
    check_ranges(e, kSuspendedDielectricRange);
    warn_outside(Wf / Hs, 0.1, "Wf < 0.1*(H+Hl)", 9, "Wf > 9.0*(H+Hl)");
    warn_outside(S / Hs, 0.1, "S < 0.1*(H+Hl)", 10, "S > 10.0*(H+Hl)");
    // Hertz times metres times 1e-6 is GHz times mm: 10 GHz over 0.5 mm gives 5.
    if (above(w * Hs * 1e-6 / kTwoPi, 25))
        enterwarninfo(1, "(freq*(H+Hl)) > 25 * (GHz*mm)");
    check_ranges(e, kSslangeCountRanges);
    double *c = e.computed;
    if (e.recompute)
        SSLANGEZeZo(s, Wf, S, N, c);
    // The dielectric conductances depend on w, so they are formed on every call from the kept
    // velocities and impedances, outside the recompute branch.
    const double Ge = mode_dielectric_g(w, Er, TanD, 1 / (c[kVe] * c[kVe]), c[kZe]);
    const double Go = mode_dielectric_g(w, Er, TanD, 1 / (c[kVo] * c[kVo]), c[kZo]);
    ctlsY_CTL(w, c[kZe], c[kZo], L, c[kVe], c[kVo], c[kRe], c[kRo], c[kFskin], Ge, Go, e.Y);
}

// ---- SSTFR ----------------------------------------------------------------------

enum TfrSlot { kZ0, kEeff, kV };

void evaluate_sstfr(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], L = e.values[1], Rs = e.values[2], Freq = e.values[3], w = e.w;
    const double Er = getsubstdata(s, kEr), Hs = getsubstdata(s, kH) + getsubstdata(s, kHl),
                 TanD = getsubstdata(s, kTanD);
    warn_outside(W / Hs, 0.1, "W < 0.1*(H+Hl)", 9, "W > 9*(H+Hl)");
    check_ranges(e, kSuspendedDielectricRange);
    double *c = e.computed;
    if (e.recompute) {
        // The film's own resistance replaces the strip's metal loss.
        const SuspendedLine line = StaticSuspendedSubZ0(W, s);
        c[kZ0] = line.z0;
        c[kEeff] = line.eeff;
        c[kV] = line.v;
    }
    // Sheet resistance over width is the series resistance per metre: 50 ohms over 0.000254 m is
    // about 196850 ohms/m, or 500 ohms along 0.00254 m. Freq goes in where the metal strips pass
    // their skin frequency.
    line_two_port(e, L, c[kZ0], c[kV], Rs / W, Freq, mode_dielectric_g(w, Er, TanD, c[kEeff], c[kZ0]));
}

constexpr ElementParam SstfrParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{2, "Rs", 0, "Sheet Resistivity", kElementValueAttributes, gOhms, kTypeReal}, 50},
    {{3, "Freq", 0, "Loss frequency", kElementValueAttributes, gHertz, kTypeReal}},
};
const char *SstfrTerminals[] = {"t1", "t2"};

} // namespace

DeviceDescriptor gSslangeDescriptor =
    element_descriptor<SslangeParams>("SSLANGE", "Suspended Substrate Lange Coupler", SslangeTerminals, -4, 4125);
DeviceDescriptor gSstfrDescriptor =
    element_descriptor<SstfrParams>("SSTFR", "Thin Film Resistor", SstfrTerminals, -2, 4113);

// The numbers 4125 and 4113 repeat those in the descriptors above and must stay equal to them; 7
// and 3 match the slot counts of LangeSlot and TfrSlot.
const ElementKind kSslange{4125, 0x6, 7, evaluate_sslange, SslangeParams, &gSslangeDescriptor};
const ElementKind kSstfr{4113, 0x60006, 3, evaluate_sstfr, SstfrParams, &gSstfrDescriptor};
// Initialising these pointers is what registers the two kinds; the calls run as a side effect of
// static initialisation.
const ElementKind *const kSslangeRegistered = register_element_kind(&kSslange);
const ElementKind *const kSstfrRegistered = register_element_kind(&kSstfr);

} // namespace distributed

// constinit has the entry built at compile time, so it is ready before any dynamic initialiser
// runs, whatever the order of the source files.
constinit const devices::KindRegistration devices::kSSLANGEKind =
    distributed::element_registration("SSLANGE", &distributed::gSslangeDescriptor);
constinit const devices::KindRegistration devices::kSSTFRKind =
    distributed::element_registration("SSTFR", &distributed::gSstfrDescriptor);
