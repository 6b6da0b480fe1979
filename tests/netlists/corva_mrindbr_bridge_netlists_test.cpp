// Whole runs of the rectangular spirals with the bridge or underpass that
// leads their inner end out: at DC the spiral's strip resistance plus the
// bridge's metal over its path; at low frequency each spiral with its
// bridge against the same spiral without, the difference the series
// inductance of the bridge's span as a line over the ground plane (a
// wire's image, a strip's air impedance) with its two vertical
// connections as straight wires; in the transient the fitted network
// with the bridge's resistance; every bridged spiral at every angle
// reciprocal, passive and finite at 1, 5 and 20 GHz; the refusals of
// bridges that cannot be built, by instance.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "corva_mrindbr_checks.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using namespace spiral_checks;
constexpr double kPi = 3.141592653589793;
constexpr double kMu0 = 4e-7 * kPi;
constexpr double kLight = 299792458.0;

// The metal's resistivity (ohm m) as the spirals take a conductivity:
// relative to gold (2.439e-8 ohm m), then to copper by 2.439 / 1.724,
// copper at 5.8e7 S/m; a resistivity relative to gold the same way.
double rho_of(double cond) { return 1.4147331786542923 / (cond * 2.439e-8 * 5.8e7); }
double rho_gold(double relative) { return relative * 1.4147331786542923 / 5.8e7; }

// Seven segments of 300, 280, 260, 260, 240, 240, 220 um: 1800 um of strip.
constexpr double kSpiralLength = 1800e-6;
constexpr double kPitch = 20e-6, kExtension = 200e-6;

// Rosa's straight round wire of radius r and length l, its current on the
// surface: (mu0 / 2 pi) l (asinh(l / r) - sqrt(1 + r^2 / l^2) + r / l).
double rosa(double r, double l)
{
    return kMu0 / (2 * kPi) * l * (std::asinh(l / r) - std::sqrt(1 + r * r / (l * l)) + r / l);
}

// A narrow strip of width w and thickness t at height h over a ground
// plane in air: Z0 = 60 ln(8 h / we + we / 4 h) with the width widened by
// the thickness, we = w + (1.25 t / pi)(1 + ln(4 pi w / t)); L' = Z0 / c.
double strip_line(double w, double t, double h)
{
    const double we = w + 1.25 * t / kPi * (1 + std::log(4 * kPi * w / t));
    return 60 * std::log(8 * h / we + we / (4 * h)) / kLight;
}

TEST(CorvaMrindbrBridge, DcAddsTheBridgesMetalOverItsPath)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mrindbr_bridge_dc.net", &output);
    const double strip = kSpiralLength / 10e-6;
    const double wire_area = kPi * 12.5e-6 * 12.5e-6;
    const struct {
        const char *node;
        double spiral, bridge;
    } cases[] = {
        // One crossing of a pitch, the extension, and up and down the 18 um
        // between the spiral's level and the wire's.
        {"a1", rho_of(4.1e7) * strip / 3e-6, rho_gold(50) * (kPitch + kExtension + 2 * 18e-6) / wire_area},
        // At 45 degrees the crossing piece is the pitch's diagonal; the
        // bridge stands 8 um (the spiral's metal and the polyimide) above.
        {"a2", rho_of(4.1e7) * strip / 3e-6,
         rho_of(2e7) * (std::sqrt(2.0) * kPitch + kExtension + 2 * 8e-6) / (10e-6 * 0.5e-6)},
        // The elevated spiral of gold 3 um thick 5 um over its underpass.
        {"a3", rho_gold(1) * strip / 3e-6, rho_of(4.1e7) * (kPitch + kExtension + 2 * 5e-6) / (10e-6 * 3e-6)},
        // The spiral in the upper metal, the underpass 5 um under it.
        {"a4", rho_of(2e7) * strip / 0.5e-6, rho_of(4.1e7) * (kPitch + kExtension + 2 * 5e-6) / (10e-6 * 3e-6)},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(dc.count(c.node)) << c.node << output;
        // The DC repair of the linear models puts 5e-5 ohm in series with each port.
        const double r = c.spiral + c.bridge + 1e-4;
        EXPECT_NEAR(dc.at(c.node), r / (1 + r), 1e-9) << c.node << output;
    }
}

// In the transient through the C-R-L-C network fitted at 50 MHz, the
// bridge's resistance in series with the spiral's.
TEST(CorvaMrindbrBridge, StepsThroughItsFittedNetwork)
{
    const TranPlot plot = run_tran("corva_mrindbr_bridge_tran.net");
    const int a = plot.column("a");
    ASSERT_GE(a, 0) << plot.output;
    EXPECT_NE(plot.output.find("Freq:5e+07 C1:"), std::string::npos) << plot.output;
    const double r = rho_of(4.1e7) * kSpiralLength / (10e-6 * 3e-6) +
                     rho_of(2e7) * (std::sqrt(2.0) * kPitch + kExtension + 2 * 8e-6) / (10e-6 * 0.5e-6);
    EXPECT_NEAR(plot.points.back()[a], r / (50 + r), 0.05 * r / (50 + r));
}

// At 100 MHz the capacitances hardly load the spiral: the series branch
// -1 / Y12 is its resistance and inductance, and the bridge (its metal
// nearly lossless) adds the inductance of its span: one crossing piece of
// a pitch and the extension as a line over ground, and the vertical
// connections at both ends as straight wires (a bar of w x t carries its
// current as a round wire of radius about (w + t) / 4).
TEST(CorvaMrindbrBridge, BridgeAddsTheInductanceOfItsSpan)
{
    const SRun run = s_points("corva_mrindbr_bridge_sparam.net", 4);
    const double wire = kMu0 / (2 * kPi) * std::acosh(118e-6 / 12.5e-6);
    const struct {
        int without, with;
        double line, vertical;
        const char *what;
    } cases[] = {
        // The wire's centre 118 um over ground, 18 um over the spiral's level.
        {1, 3, wire, rosa(12.5e-6, 18e-6), "wire bridge"},
        // The strip 108 um over ground on the polyimide, 8 um over the spiral's level.
        {5, 7, strip_line(10e-6, 2e-6, 108e-6), rosa(12e-6 / 4, 8e-6), "strip bridge"},
        // The underpass on the GaAs, 5 um under the spiral: the posts of the spiral's section.
        {9, 11, strip_line(10e-6, 3e-6, 100e-6), rosa(13e-6 / 4, 5e-6), "underpass"},
        {13, 15, strip_line(10e-6, 3e-6, 100e-6), rosa(13e-6 / 4, 5e-6), "elevated spiral's underpass"},
    };
    const double w = 2 * kPi * run.f(0);
    for (const auto &c : cases) {
        const double added = (series_impedance(run, 0, c.with).imag() - series_impedance(run, 0, c.without).imag()) / w;
        const double want = c.line * (kPitch + kExtension) + 2 * c.vertical;
        EXPECT_NEAR(added, want, 0.01 * want) << c.what << ": " << added << " against " << want;
        for (size_t k = 0; k < run.points.size(); ++k)
            expect_reciprocal_passive(run, k, c.with, std::string(c.what) + " at " + std::to_string(run.f(k)));
    }
}

TEST(CorvaMrindbrBridge, EveryAngleIsReciprocalPassiveAndFinite)
{
    const SRun run = s_points("corva_mrindbr_bridge_angles_sparam.net", 3);
    const char *what[] = {"MRINDWBR at 45", "MRINDWBR at 90", "MRINDSBR at 90",
                          "MRINDSBR at 45, eight segments", "MRINDELM at 90 with Ln", "MRINDELA at 45 on posts",
                          "MRINDSBR of three segments", "MRINDELM of three segments"};
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int e = 0; e < 8; ++e) {
            const std::string at = std::string(what[e]) + " at " + std::to_string(run.f(k));
            expect_reciprocal_passive(run, k, 2 * e + 1, at);
            // Below the first resonance the series branch is inductive and lossy.
            if (k == 0) {
                const std::complex<double> z = series_impedance(run, k, 2 * e + 1);
                EXPECT_GT(z.real(), 0.0) << at;
                EXPECT_GT(z.imag(), 0.0) << at;
            }
        }
}

// Bridges that cannot be built end the run naming the instance, in an
// S-parameter run and a DC run alike: a strip bridge of a metal of no
// thickness, an underpass thicker than the layer between it and the spiral,
// a wire that does not clear the spiral's metal, a bridge turning off four
// segments at 90 degrees, an angle beyond any integer.
const std::string kBridgeSubs =
    "model gaas MSUB Er=12.9 H=0.1e-3 T=3e-6 Cond=4.1e7\n"
    "model bare MLYRSUB N=3 Er[1]=3.5 Er[2]=12.9 H[1]=5e-6 H[2]=0.1e-3 T[1]=0 T[2]=3e-6 T[3]=3e-6 "
    "Cond[1]=4.1e7 Cond[2]=4.1e7 Cond[3]=4.1e7\n"
    "model thick MLYRSUB N=3 Er[1]=3.5 Er[2]=12.9 H[1]=5e-6 H[2]=0.1e-3 T[1]=3e-6 T[2]=6e-6 T[3]=3e-6 "
    "Cond[1]=4.1e7 Cond[2]=4.1e7 Cond[3]=4.1e7\n";
const std::string kBridgeSpiral = " 1 2 L1=300e-6 L2=280e-6 L3=260e-6 Ln=0 W=10e-6 S=10e-6";
const std::vector<KindChecks> kBridgeKinds = {
    {"MRINDSBR",
     {},
     {{kBridgeSubs + "MRINDSBR:L9" + kBridgeSpiral + " Ns=7 Subst=\"bare\" Wb=10e-6 Ab=0 Be=0\n",
       "<u_mrindsbr_func>: L9 Hb incompatible with Hi or Wb and Dw"},
      {kBridgeSubs + "MRINDSBR:L6" + kBridgeSpiral + " Ns=4 Subst=\"thick\" Wb=10e-6 Ab=90 Be=0\n",
       "<brgloc>: L6 Ln and Ab incompatible"},
      {kBridgeSubs + "MRINDSBR:L5" + kBridgeSpiral + " Ns=7 Subst=\"thick\" Wb=10e-6 Ab=1e30 Be=0\n",
       "<u_mrindsbr_func>: L5 Au must be 0, 45 or 90"}}},
    {"MRINDELM",
     {},
     {{kBridgeSubs + "MRINDELM:L8" + kBridgeSpiral + " Ns=7 Subst=\"thick\" Wu=10e-6 Au=0 UE=0\n",
       "<brgind>: L8  INDUCTOR/BRIDGE SPACING INCORRECTLY SPECIFIED"}}},
    {"MRINDWBR",
     {},
     {{kBridgeSubs + "MRINDWBR:L7" + kBridgeSpiral + " Ns=7 Subst=\"gaas\" Dw=25e-6 Rb=1 Hw=10e-6 Aw=0 WE=0\n",
       "<brgind>: L7  WIRE BRIDGE REQUIRES (Hb - Hi) > (Ti + Dw/2)"}}},
};

TEST(CorvaMrindbrBridge, RefusalsNameTheInstance)
{
    for (const char *analysis : {"S_Param:sp1 Freq=1e9\n", "DC:dc1\n"})
        expect_refusals(kBridgeKinds, std::string("Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n") + analysis);
}

} // namespace
