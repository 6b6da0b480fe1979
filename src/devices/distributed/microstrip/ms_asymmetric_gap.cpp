// The microstrip gap between lines of different widths (Kirschning, Jansen
// and Koster): a pi of a series capacitance and the two lines' open-end
// capacitances, each reduced by the coupling across the gap, with the lines'
// dispersion at every frequency.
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

// The rows after the substrate fix the layout of e.values: evaluate_msagap reads W1, W2 and G as
// values 0, 1 and 2, so a moved row needs those indices changed too.
constexpr ElementParam AsymmetricGapParams[] = {
    {kRequiredSubstRow},
    {{0, "W1", 0, "Line Width at terminal 1", kElementValueAttributes, gMeters, kTypeReal}, 0.000127},
    {{1, "W2", 0, "Line Width at terminal 2", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{2, "G", 0, "Gap", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
};
const char *AsymmetricGapTerminals[] = {"t1", "t2"};

// The power goes through a logarithm, so x must be positive; evaluate_msagap avoids x = 0 by
// skipping r - 1 when the widths match.
double zpow(double x, double p) { return zexp(p * std::log(x)); }

// One side's static line and its open end, and its line at the last
// frequency.
struct GapSide {
    // The first four hold for a whole parameter set; eeff_f and Z0_f are overwritten at each
    // frequency point.
    double Z0, wp, eeff, G, eeff_f, Z0_f;
};
// Laid directly over the evaluation's block of doubles: 4 + 2 * 6 + 2 = 18, the size that kMsagap
// requests.
struct AsymmetricGap {
    double Cs, Q2, Q3, Q4;
    GapSide wide, narrow;
    double dl_wide, dl_narrow;
};
static_assert(sizeof(AsymmetricGap) == 18 * sizeof(double), "the asymmetric gap keeps 18 doubles");

void static_side(double W, const SubstrateData *s, GapSide *side)
{
    MicrostripStatic line;
    ComputeMicrostripParameters(W, s, &line);
    *side = {line.Z0, line.wp, line.eeff, line.G, 0, 0};
}

// The open end's capacitance sqrt(eeff) dl / (Z0 c) of a side at w.
double open_end_capacitance(double w, const SubstrateData *s, GapSide *side, double dl)
{
    const LineAtFrequency f = ComputeFreqDependance(w, s, side->Z0, side->wp, side->eeff, side->G);
    side->eeff_f = f.eeff;
    side->Z0_f = f.Z0;
    // For example, eeff = 9, Z0 = 50 ohm and dl = 0.1 mm give 3 * 1e-4 / (50 * 3e8), about 20 fF.
    return std::sqrt(f.eeff) * dl / (f.Z0 * kLightSpeed);
}

using enum RangeTest;
constexpr int kAgapW1 = value_id(AsymmetricGapParams, "W1"), kAgapW2 = value_id(AsymmetricGapParams, "W2"),
              kAgapG = value_id(AsymmetricGapParams, "G");
constexpr RangeRow kAsymmetricGapRanges[] = {
    {kSubstrateEr, bound(Below, 6, "Er < 6.0"), bound(Above, 13, "Er > 13.0")},
    {kAgapW1, bound_per(Below, 0.1, kSubstrateH, "W1 < 0.1*H"), bound_per(Above, 3, kSubstrateH, "W1 > 3.0*H")},
    {kAgapW2, bound_per(Below, 0.1, kSubstrateH, "W2 < 0.1*H"), bound_per(Above, 3, kSubstrateH, "W2 > 3.0*H")},
    {kAgapG, bound_per(Below, 0.2, kSubstrateH, "G < 0.2*H")},
};

void evaluate_msagap(Evaluation &e)
{
    const SubstrateData *s = e.substrate;
    const double W1 = e.values[0], W2 = e.values[1], G = e.values[2];
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr);
    // The fits want the wider line first, so r is at least 1 whichever terminal carries the wide
    // line.
    const double Ww = W1 <= W2 ? W2 : W1, Wn = W1 <= W2 ? W1 : W2;
    const double gap = G / H, un = Wn / H, r = Ww / Wn;
    check_ranges(e, kAsymmetricGapRanges);
    if (above(r, 3))
        enterwarninfo(1, "W(LARGE)/W(SMALL) > 3.0");
    // Metres times hertz times 1e-6 is GHz*mm: H = 0.5 mm at 30 GHz gives 15, which warns. The
    // evaluation goes on after a warning.
    if (above(H * e.w * 1e-6 / kTwoPi, 12))
        enterwarninfo(1, "(freq*H) > 12 (GHz*mm)");
    AsymmetricGap &g = *reinterpret_cast<AsymmetricGap *>(e.computed);
    if (e.recompute) {
        double a1 = 1.23, t = 1;
        // At r = 1 the power of r - 1 would take the logarithm of zero, so equal widths keep the
        // limits a1 = 1.23 and t = 1.
        if (r > 1.00000000000001 || r < 0.99999999999999) {
            a1 = 1.23 / (1 + 0.12 * zpow(r - 1, 0.9));
            t = zpow(r, 1.35);
        }
        const double Q1 = 0.04598 * (0.03 + zpow(un, a1)) * (0.272 + 0.07 * Er);
        g.Q2 = 0.107 * (un + 9) * zpow(gap, 3.23) + 2.09 * zpow(gap, 1.05) * (1.5 + 0.3 * un) / (1 + 0.6 * un);
        // Equal widths make Q3 and Q4 the same and nearly zero. At r = 2, t is about 2.55, so Q3
        // is about -0.33 and Q4 about 0.24: the narrow side loses more of its open-end capacitance
        // than the wide one.
        g.Q3 = zexp(-0.5978 * t) - 0.55;
        g.Q4 = zexp(-0.5978 / t) - 0.55;
        g.Cs = 5e-10 * H * zexp(-1.86 * gap) * Q1 * (1 + 4.19 * (1 - zexp(-0.785 * r / std::sqrt(un))));
        // The static lines come first because the open-end lengths below need their eeff.
        static_side(Ww, s, &g.wide);
        static_side(Wn, s, &g.narrow);
        g.dl_wide = OPCKTDL(Ww, H, Er, g.wide.eeff);
        g.dl_narrow = OPCKTDL(Wn, H, Er, g.narrow.eeff);
    }
    // A wide gap makes Q2 large and the quotient tends to 1, leaving the full open-end
    // capacitance.
    const double wide = open_end_capacitance(e.w, s, &g.wide, g.dl_wide) * (g.Q2 + g.Q4) / (g.Q2 + 1);
    const double narrow = open_end_capacitance(e.w, s, &g.narrow, g.dl_narrow) * (g.Q2 + g.Q3) / (g.Q2 + 1);
    // Puts the shunt capacitances back in terminal order. Equal widths take the first branch,
    // where both sides carry the same values.
    if (Ww == W1)
        Ygap(e.w, wide, g.Cs, narrow, e.Y);
    else
        Ygap(e.w, narrow, g.Cs, wide, e.Y);
}

} // namespace

DeviceDescriptor gMsagapDescriptor =
    element_descriptor<AsymmetricGapParams>("MSAGAP", "Microstrip Asymmetric Gap", AsymmetricGapTerminals, -2, 4147);

namespace {

const ElementKind kMsagap{4147,
                          kFlagApproximate | kFlagRational | kFlagAdmittanceInTransient | kFlagSubstrate |
                              kFlagAdmittance,
                          18,
                          evaluate_msagap,
                          AsymmetricGapParams,
                          &gMsagapDescriptor};
// The array exists for its initialiser, which registers the kind during static initialisation.
const ElementKind *const kAsymmetricGapRegistered[] = {register_element_kind(&kMsagap)};

} // namespace

} // namespace distributed

// constinit makes the build fail if this entry would need code to run at start-up.
constinit const devices::KindRegistration devices::kMSAGAPKind =
    distributed::element_registration("MSAGAP", &distributed::gMsagapDescriptor);
