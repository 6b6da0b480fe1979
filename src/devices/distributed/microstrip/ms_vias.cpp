// The microstrip vias and the ground strap. A via is a hole through the substrate at a strip, as the
// barrel's inductance Lp (with its skin-effect resistance) to ground and a
// negative series inductance Ls of the strip over the hole. MSVIA is the
// one-port to ground with the pad's capacitance across the barrel; MSSVIA
// the two-port from the top strip to the bottom one, a tee of -Ls in each
// arm and the barrel to ground. MSWRAP is a ribbon of width W and thickness
// T wrapped round the substrate edge from the strip to ground: the
// inductance of a flat strap of length H with the same skin-effect law.
#include <algorithm>
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;

constexpr ElementParam ViaParams[] = {
    {kRequiredSubstRow},
    {{0, "OD", 0, "Outside Diameter", kElementValueAttributes, gMeters, kTypeReal}, 0.000127},
    {{1, "W", 0, "Conductor Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
};
const char *ShuntViaTerminals[] = {"top"};
const char *ThroughViaTerminals[] = {"top", "bottom"};

// The fits of the two inductances: NS over D/W, NP over (W/H - 2.05) and
// (D/W - 0.45).
constexpr double AS[5] = {1.292379707, -1.454073189, 5.075379084, -7.665024069, 3.986672232};
constexpr double AP[25] = {
    -0.0667149, -1.1300768, 0.9214851,  0.8531934,  -4.2254855, 0.0047839,  -0.2641956, 1.0050857, 0.8230534,
    -7.4990781, 0.0169419,  -0.0014721, -0.1589259, 0.1459014,  1.6628785,  -0.0066438, -0.0254347, -0.3035319,
    -0.0198904, 2.5588881,  0.0008767,  0.0058293,  0.0762987,  -0.0000517, -0.6556952,
};

// The strip's inductance Ls over a hole of diameter D and the barrel's Lp
// through the height H.
void LSLP(double W, double H, double Er, double D, double *Ls, double *Lp)
{
    const double eeff = ErRel(W, H, Er), Z01 = Zmicrostrip(W, H, 1.0);
    const double x = D / W;
    const double ns = AS[0] + x * (AS[1] + x * (AS[2] + x * (AS[3] + x * AS[4])));
    *Ls = 0.5 * D * D * (Er / eeff) * (Z01 / kLightSpeed) * Z01 / (H * kEta0) * ns * ns;
    const double v = D / (2 * H);
    *Lp = 2e-7 * H * (v + std::log(1 / v + std::sqrt(1 / (v * v) + 1)) - std::sqrt(v * v + 1));
    const double p = W / H - 2.05, q = x - 0.45;
    double np = 0.4809477847662574, pi = 1;
    for (int i = 0; i < 5; ++i, pi *= p) {
        double qk = 1;
        for (int k = 0; k < 5; ++k, qk *= q)
            np += AP[5 * i + k] * pi * qk;
    }
    *Lp *= np;
}

// The computed block of both vias (the pad capacitance only in MSVIA; the
// through via keeps the slot unused so both read one record).
struct ViaStatic {
    double Ls, Lp, Li, Rdc, fdelta, Cv;
};

// The barrel's resistance and internal reactance at w: the skin law of a
// thickness that equals one skin depth at fdelta, with the internal
// inductance Li as the floor of the reactance.
void barrel_loss(double w, const ViaStatic &v, double *R, double *X)
{
    const double m = w / (kTwoPi * v.fdelta);
    if (m < 1e-4) {
        *R = v.Rdc * (1 + m * m / 7.5) / (1 + m * m / 22.5);
        *X = v.Rdc * (m / 1.5) / (1 + m * m / 22.5);
    } else {
        const double A = v.Rdc * std::sqrt(m);
        if (m < 1000) {
            const double u = 2 * std::sqrt(m), E = zexp(u), sh = (E - 1 / E) / 2, D = (E + 1 / E) / 2 - std::cos(u);
            *R = A * (sh + std::sin(u)) / D;
            *X = A * (sh - std::sin(u)) / D;
        } else {
            *R = *X = A;
        }
    }
    *X = std::max(*X, w * v.Li);
}

// The metal against the height, the dielectric (of the shunt via only: the
// through via's barrel sees no ground), then the pad and the barrel.
using enum RangeTest;
constexpr int kViaOD = value_id(ViaParams, "OD"), kViaW = value_id(ViaParams, "W");
constexpr RangeRow kViaMetalRange[] = {
    {.quantity = kSubstrateT, .high = bound_times(Greater, 0.99999999999999, kSubstrateH, " T >= H")},
};
constexpr RangeRow kShuntViaDielectricRange[] = {
    {kSubstrateEr, bound(Below, 1, "Er < 1.0"), bound(Above, 50, "Er > 50.0")},
};
constexpr RangeRow kViaSizeRanges[] = {
    {kViaW, bound_per(Below, 0.5, kSubstrateH, "W < 0.5*H"), bound_per(Above, 6, kSubstrateH, "W > 6.0*H")},
    {kViaOD, bound_per(Below, 0.1, kViaW, "OD < 0.1*W"), bound_per(Above, 0.8, kViaW, "OD > 0.8*W")},
};

void via_warnings(const Evaluation &e, bool shunt)
{
    check_ranges(e, kViaMetalRange);
    if (shunt)
        check_ranges(e, kShuntViaDielectricRange);
    check_ranges(e, kViaSizeRanges);
}

void via_static(const SubstrateData *s, double OD, double W, bool shunt, ViaStatic *v)
{
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), T = getsubstdata(s, kT),
                 Mur = getsubstdata(s, kMur), Cond = getsubstdata(s, kCond);
    double We = W;
    v->Rdc = v->fdelta = v->Li = 0;
    if (T != 0) {
        const double X = W / H >= 0.1591549 ? 2 * H : 4 * kPi * W;
        We = W + 0.3978874 * T * (1 + std::log(X / T));
        if (Cond < kPerfectConductor) {
            v->Rdc = H / (kPi * Cond * T * OD);
            v->fdelta = 1 / (kPi * kMu0 * Mur * Cond * T * T);
            v->Li = kMu0 * H * T / (78.95683520871486 * OD);
        }
    }
    LSLP(We, H, Er, OD, &v->Ls, &v->Lp);
    if (shunt) {
        MicrostripStatic line;
        ComputeMicrostripParameters(W, s, &line);
        const double dl = OPCKTDL(W, H, Er, line.eeff);
        v->Cv = std::sqrt(line.eeff) * (dl + (W - OD) / 2) / (line.Z0 * kLightSpeed);
    }
}

void evaluate_msvia(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double OD = e.values[0], W = e.values[1], w = e.w;
    via_warnings(e, true);
    ViaStatic &v = *reinterpret_cast<ViaStatic *>(e.computed);
    if (e.recompute)
        via_static(s, OD, W, true, &v);
    if (w <= 1) {
        // DC (evaluated at 1 rad/s): the barrel's resistance with its floor,
        // and the spreading of the current into the pad.
        const double R = std::max(v.Rdc, 1e-4), H = getsubstdata(s, kH);
        const double Rx = R * kPi * OD * OD / (2 * H * (W - OD / 2));
        at(e.Y, 0, 0) = 1 / (R + Rx);
        return;
    }
    if (v.Rdc == 0 && v.fdelta == 0) {
        const double X = w * (v.Lp / (1 - w * w * v.Lp * v.Cv) - v.Ls);
        at(e.Y, 0, 0) = {0.0, -1 / X};
        return;
    }
    double R, X;
    barrel_loss(w, v, &R, &X);
    const double Lt = X / w + v.Lp, a = 1 - w * w * Lt * v.Cv, b = w * R * v.Cv, S = a * a + b * b;
    at(e.Y, 0, 0) = 1.0 / cplx(R / S, w * (a * Lt - R * R * v.Cv - S * v.Ls) / S);
}

void evaluate_mssvia(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double OD = e.values[0], W = e.values[1], w = e.w;
    via_warnings(e, false);
    ViaStatic &v = *reinterpret_cast<ViaStatic *>(e.computed);
    if (e.recompute)
        via_static(s, OD, W, false, &v);
    if (w <= 1) {
        const double R = std::max(v.Rdc, 5e-5), H = getsubstdata(s, kH);
        const double Rx = R * kPi * OD * OD / (2 * H * (W - OD / 2));
        at(e.Y, 0, 0) = at(e.Y, 1, 1) = (R + Rx) / ((2 * R + Rx) * Rx);
        at(e.Y, 0, 1) = at(e.Y, 1, 0) = -R / ((2 * R + Rx) * Rx);
        return;
    }
    if (v.Rdc == 0 && v.fdelta == 0) {
        const double d = 1 / ((2 * v.Lp - v.Ls) * v.Ls * w);
        at(e.Y, 0, 0) = at(e.Y, 1, 1) = {0.0, d * (v.Lp - v.Ls)};
        at(e.Y, 0, 1) = at(e.Y, 1, 0) = {0.0, -d * v.Lp};
        return;
    }
    double R, X;
    barrel_loss(w, v, &R, &X);
    const double L2 = X / w + v.Lp, d3 = 2 * L2 - v.Ls;
    const double q = 1 / ((4 * R * R + (w * d3) * (w * d3)) * v.Ls * w);
    at(e.Y, 0, 0) = at(e.Y, 1, 1) = {q * v.Ls * R * w, q * (w * w * d3 * (L2 - v.Ls) + 2 * R * R)};
    at(e.Y, 0, 1) = at(e.Y, 1, 0) = {q * v.Ls * R * w, -q * (w * w * L2 * d3 + 2 * R * R)};
}

// ---- MSWRAP -------------------------------------------------------------------------

constexpr ElementParam WrapParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{1, "T", 0, "Thickness", kElementValueAttributes, gMeters, kTypeReal}, 2.54e-5},
    {{2, "Cond", 0, "Conductivity per meter", kElementValueAttributes, gSiemensPerMeter, kTypeReal},
     1.79769313486231e308},
};
const char *WrapTerminals[] = {"t1"};

// The strap's length is the substrate's height.
constexpr int kWrapW = value_id(WrapParams, "W"), kWrapT = value_id(WrapParams, "T"),
              kWrapCond = value_id(WrapParams, "Cond");
constexpr RangeRow kWrapRanges[] = {
    {.quantity = kWrapT, .high = bound_times(Greater, 0.500000000000005, kWrapW, "T > 0.5*W")},
    {kWrapCond, bound(Less, 0, "Cond <=0.0")},
    {kSubstrateH, bound(Less, 0, "RIBBON LENGTH <=0.0")},
};

// The strap keeps L in the slot of the via's Lp and no Ls or pad.
void evaluate_mswrap(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], T = e.values[1], Cond = e.values[2], w = e.w;
    const double H = getsubstdata(s, kH), Mur = getsubstdata(s, kMur);
    check_ranges(e, kWrapRanges);
    ViaStatic &v = *reinterpret_cast<ViaStatic *>(e.computed);
    if (e.recompute) {
        const double g = (W + T) / H;
        v = ViaStatic{};
        v.Lp = 2e-7 * H * (std::log(2 / g) + 0.2235 * g + 0.5);
        if (T != 0 && Cond < kPerfectConductor) {
            v.Rdc = H / (Cond * T * W);
            v.fdelta = 1 / (kPi * kMu0 * Mur * Cond * T * T);
            v.Li = kMu0 * H * T / (25.132741228718345 * W);
        }
    }
    if (w <= 1) {
        at(e.Y, 0, 0) = 1 / std::max(v.Rdc, 1e-4);
        return;
    }
    if (v.Rdc == 0 && v.fdelta == 0) {
        at(e.Y, 0, 0) = {0.0, -1 / (w * v.Lp)};
        return;
    }
    // The skin law's scale is Rdc sqrt(m), as for the barrel: the law then
    // joins the DC resistance below the skin-depth frequency and rises as
    // sqrt(w) above it.
    double R, X;
    barrel_loss(w, v, &R, &X);
    const double Xt = w * (X / w + v.Lp), d = R * R + Xt * Xt;
    at(e.Y, 0, 0) = {R / d, -Xt / d};
}

} // namespace

// The rational forms take the barrel's (or strap's) resistance R and
// inductance at the run's frequency; a lossless one keeps R = 1e-4 ohm.
//
// The strap is 1 / (Lt s + R). The shunt via's network, -s Ls in series with
// the barrel R + s L' under the pad's Cv, is not stable in the time domain:
// its impedance
//   Z(s) = (R + s L') / (1 + s Cv (R + s L')) - s Ls
// crosses zero at a positive real s (near 1 / sqrt(Cv L' Ls / (L' - Ls)),
// a time constant of about half a picosecond), so its admittance has a
// pole in the right half plane and any convolution of it grows without
// bound. The transient takes the strip's -Ls into the barrel instead: the
// branch R + s (L' - Ls) under Cv,
//   Y(s) = Cv s + 1 / ((L' - Ls) s + R),
// with the same resistance and net inductance, which differs from the
// network by the relative w^2 Cv (L'^2 - (L' - Ls)^2) / (L' - Ls) (under
// 2e-3 at 10 GHz for the usual vias). The through via's tee has -s Ls in
// each arm: its odd mode is a negative inductance alone, which no stable
// form matches, so it keeps its synthesised responses.
bool lumped_rational_form(int code, const double *computed, double w, RationalForm *form)
{
    if (code != 4105 && code != 4146)
        return false;
    const ViaStatic &v = *reinterpret_cast<const ViaStatic *>(computed);
    double R = 1e-4, L = v.Lp;
    if (v.Rdc != 0 || v.fdelta != 0) {
        double X;
        barrel_loss(w, v, &R, &X);
        if (w > (code == 4105 ? 1.0 : 0.0))
            L += X / w;
    }
    if (code == 4146) {
        form->numerators = {{1.0}};
        form->denominator = {L, R};
        return true;
    }
    const double Ln = L - v.Ls;
    if (!(Ln > 0))
        return false;
    form->numerators = {{v.Cv * Ln, v.Cv * R, 1.0}};
    form->denominator = {Ln, R};
    return true;
}

DeviceDescriptor gMswrapDescriptor =
    element_descriptor<WrapParams>("MSWRAP", "Microstrip ribbon ground strap", WrapTerminals, -1, 4146);
DeviceDescriptor gMsviaDescriptor =
    element_descriptor<ViaParams>("MSVIA", "Microstrip Via, Shunt", ShuntViaTerminals, -1, 4105);
DeviceDescriptor gMssviaDescriptor =
    element_descriptor<ViaParams>("MSSVIA", "Microstrip Via, Thru", ThroughViaTerminals, -2, 4104);

namespace {

constexpr unsigned kViaFlags =
    kFlagApproximate | kFlagRational | kFlagAdmittanceInTransient | kFlagSubstrate | kFlagAdmittance;
const ElementKind kMsvia{4105, kViaFlags, 6, evaluate_msvia, ViaParams, &gMsviaDescriptor};
const ElementKind kMssvia{4104, kViaFlags, 6, evaluate_mssvia, ViaParams, &gMssviaDescriptor};
const ElementKind kMswrap{4146, kViaFlags, 6, evaluate_mswrap, WrapParams, &gMswrapDescriptor};
const ElementKind *const kViasRegistered[] = {register_element_kind(&kMsvia), register_element_kind(&kMssvia),
                                              register_element_kind(&kMswrap)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kMSVIAKind =
    distributed::element_registration("MSVIA", &distributed::gMsviaDescriptor);
constinit const devices::KindRegistration devices::kMSSVIAKind =
    distributed::element_registration("MSSVIA", &distributed::gMssviaDescriptor);
constinit const devices::KindRegistration devices::kMSWRAPKind =
    distributed::element_registration("MSWRAP", &distributed::gMswrapDescriptor);
