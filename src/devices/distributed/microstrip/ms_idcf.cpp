// MSIDCF: the centre-fed microstrip interdigital capacitor. The finger
// region of MSIDC, seen through its terminal strips (a phase rotation of half
// a strip's length at each side) and, at each terminal, the step from the
// feeder to the terminal strip (series inductance, shunt capacitance, series
// inductance); the scattering row is then held to unit norm.
#include <algorithm>
#include <cmath>
#include <complex>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/microstrip/ms_idc.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// The impedance of a strip of width ratio u in air (Wheeler's forms).
double strip_air_impedance(double u)
{
    return u >= 1 ? 376.7 / (u + 1.393 + 0.667 * std::log(u + 1.444)) : 60 * std::log(8 / u + u / 4);
}

// The computed block: the finger modes (slots 0..3 and 6..8), the terminal
// strip (4, 5) and the step network (9..11).
enum Slot { kZe, kZo, kVe, kVo, kZt, kVt, kRke, kRko, kFd, kL2, kL1, kCs };

void static_part(const double *v, const SubstrateData *s, double *c)
{
    const double W = v[0], S = v[1], N = v[4], Wt = v[5], Wf = v[6];
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), T = getsubstdata(s, kT);
    const double P = N * (W + S) - S, Zf = strip_air_impedance(Wf / H), Zb = strip_air_impedance(P / H), X = P / Wf;
    c[kCs] = std::sqrt(P * Wf) * ((4.386 * std::log(Er) + 2.33) * X - 5.472 * std::log(Er) - 3.17) * 1e-12;
    const double Ls = H * (40.5 * (X - 1) - 32.57 * std::log(X) + 0.2 * (X - 1) * (X - 1)) * 1e-9;
    c[kL1] = Ls * Zf / (Zf + Zb);
    c[kL2] = Ls * Zb / (Zf + Zb);
    const double u = Wt / H;
    const double et = ((Er + 1) + (1 / std::sqrt(1 + 10 / u) - T / (2.3 * H * std::sqrt(u))) * (Er - 1)) / 2;
    c[kVt] = kLightSpeed / std::sqrt(et);
    c[kZt] = strip_air_impedance(u) / std::sqrt(et);
}

struct Chain {
    cplx a, b, c, d;
};
Chain operator*(const Chain &x, const Chain &y)
{
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}

constexpr ElementParam MsidcfParams[] = {
    {kRequiredSubstRow},
    kFingerWidthRow,
    kFingerSpacingRow,
    kFingerLengthRow,
    kEndGapRow,
    finger_count_row(8),
    {{5, "Wt", 0, "Terminal Strip Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000127},
    {{6, "Wf", 0, "Feeder Strip Width", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
};
const char *IdcfTerminals[] = {"t1", "t2"};

using enum RangeTest;
constexpr int kIdcfW = value_id(MsidcfParams, "W"), kIdcfWt = value_id(MsidcfParams, "Wt"),
              kIdcfWf = value_id(MsidcfParams, "Wf");
constexpr RangeRow kMsidcfRanges[] = {
    {kSubstrateEr, bound(Below, 2.5, "Er < 2.5"), bound(Above, 15, "Er > 15.0")},
    {kIdcfW, bound_per(Below, 0.1, kSubstrateH, "W < 0.1*H"), bound_per(Above, 10, kSubstrateH, "W > 10.0*H")},
    {kIdcfWt, bound_per(Below, 0.5, kSubstrateH, "Wt < 0.5*H"), bound_per(Above, 2, kSubstrateH, "Wt > 2.0*H")},
    {kIdcfWf, bound_per(Below, 0.5, kSubstrateH, "Wf < 0.5*H"), bound_per(Above, 2, kSubstrateH, "Wf > 2.0*H")},
};

void evaluate_msidcf(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double *v = e.values, w = e.w;
    const double W = v[0], S = v[1], L = v[2], G = v[3], N = v[4], Wf = v[6];
    const double Er = getsubstdata(s, kEr), tand = getsubstdata(s, kTanD);
    if (odd_finger_count(N))
        enterwarninfo(1, "Number of Fingers is Odd");
    check_ranges(e, kMsidcfRanges);
    if (below(Wf, 2 * W + S))
        enterwarninfo(1, "Wf < (2*W+S)");
    if (above(Wf, N * (W + S) - S))
        enterwarninfo(1, "Wf >(N*(W+S)-S)");
    warn_finger_ranges(e, 11, "(freq*H) > 11 (GHz*mm)");
    double *c = e.computed;
    if (e.recompute)
        static_part(v, s, c);
    const FingerModes m = DYMIDC(w, s, G, W, S, L, N / 2);
    c[kZe] = m.Ze;
    c[kZo] = m.Zo;
    c[kVe] = m.ve;
    c[kVo] = m.vo;
    c[kRke] = m.Rke;
    c[kRko] = m.Rko;
    c[kFd] = m.fd;
    // The finger region, taken as symmetric, normalised to Zt/2.
    cplx core[kRow * 2] = {};
    finger_region(w, L, m, finger_conductance(w, Er, tand, m.ve, m.Ze), finger_conductance(w, Er, tand, m.vo, m.Zo),
                  core);
    const double zt = c[kZt];
    const cplx y11 = at(core, 0, 0) * (zt / 2), y12 = at(core, 0, 1) * (zt / 2);
    const cplx delta = (1.0 + y11) * (1.0 + y11) - y12 * y12;
    // Half a terminal strip on each side turns both terms.
    const cplx turn = std::polar(1.0, -w * (N * (W + S) - S) / (2 * c[kVt]));
    const cplx s11 = (1.0 - y11 * y11 + y12 * y12) / delta * turn, s21 = -2.0 * y12 / delta * turn;
    cplx Sm[kRow * 2] = {}, Ym[kRow * 2] = {};
    at(Sm, 0, 0) = at(Sm, 1, 1) = s11;
    at(Sm, 0, 1) = at(Sm, 1, 0) = s21;
    const cplx refs[2] = {zt, zt};
    StoY(Sm, Ym, refs, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            at(Ym, i, j) *= 2.0;
    // The steps at the terminals around the region's chain matrix.
    const cplx j(0, 1);
    const double Cs = c[kCs], L1 = c[kL1], L2 = c[kL2];
    const Chain step{1 - w * w * Cs * L1, j * w * (L1 + L2 - w * w * Cs * L1 * L2), j * w * Cs, 1 - w * w * Cs * L2};
    const Chain mirror{step.d, step.b, step.c, step.a};
    const cplx a11 = at(Ym, 0, 0), a12 = at(Ym, 0, 1), a21 = at(Ym, 1, 0), a22 = at(Ym, 1, 1);
    const Chain region{-a22 / a21, -1.0 / a21, -(a11 * a22 - a12 * a21) / a21, -a11 / a21};
    const Chain total = step * region * mirror;
    cplx Y[kRow * 2] = {};
    at(Y, 0, 0) = at(Y, 1, 1) = total.d / total.b;
    at(Y, 0, 1) = at(Y, 1, 0) = -1.0 / total.b;
    // A scattering row beyond unit norm is scaled back to it (a passive
    // capacitor gives back no more than it gets).
    const cplx fifty[2] = {50.0, 50.0};
    YtoS(Y, Sm, fifty, 2);
    const double norm = std::sqrt(std::norm(at(Sm, 0, 0)) + std::norm(at(Sm, 0, 1)));
    if (norm > 1) {
        at(Sm, 0, 0) /= norm;
        at(Sm, 0, 1) /= norm;
        at(Sm, 1, 1) = at(Sm, 0, 0);
        at(Sm, 1, 0) = at(Sm, 0, 1);
    }
    StoY(Sm, e.Y, fifty, 2);
}

} // namespace

DeviceDescriptor gMsidcfDescriptor =
    element_descriptor<MsidcfParams>("MSIDCF", "Microstrip Capacitor - Center-fed", IdcfTerminals, -2, 4144);

const ElementKind kMsidcf{4144, 0x6, 12, evaluate_msidcf, MsidcfParams, &gMsidcfDescriptor};
const ElementKind *const kIdcfRegistered = register_element_kind(&kMsidcf);

} // namespace distributed

constinit const devices::KindRegistration devices::kMSIDCFKind =
    distributed::element_registration("MSIDCF", &distributed::gMsidcfDescriptor);
