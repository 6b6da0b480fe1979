// Whole runs of the program with the rectangular spirals beside the
// elevated one. With no bridge (MRINDNBR): DC through it against the strip
// resistance of its segments, its S-parameters reciprocal, passive and
// finite, its inductance at low frequency against the sum of the segments'
// partial inductances, the series branch inductive up to its first
// self-resonance, the fitted network in the transient. The strip-bridge,
// wire-bridge and second-substrate spirals (MRINDSBR, MRINDWBR, MRINDELM)
// without their bridges: DC in the metal each lies in, their plain
// equivalents, the two-layer substrate read by layer. The help tables and
// the refusals by instance (the bridges themselves in
// corva_mrindbr_bridge_netlists_test.cpp).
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
constexpr double kMu0Over4Pi = 1e-7;

// The substrate's metal of 4.1e7 S/m as the model takes it: relative to
// gold (2.439e-8 ohm m), then to copper by 2.439 / 1.724, copper at
// 5.8e7 S/m.
constexpr double kRho = 1.4147331786542923 / (4.1e7 * 2.439e-8 * 5.8e7);

// The metal's resistivity (ohm m) as the spirals take a conductivity:
// relative to gold, then to copper, copper at 5.8e7 S/m.
double rho_of(double cond) { return 1.4147331786542923 / (cond * 2.439e-8 * 5.8e7); }

// Seven segments in 300 x 280 um at a 20 um pitch, corners (um) from the
// outer end: each side one pitch inside the one a turn further out.
struct Point {
    double x, y;
};
const std::vector<Point> kCorners = {{-20, 0},  {280, 0},  {280, 280}, {20, 280},
                                     {20, 20},  {260, 20}, {260, 260}, {40, 260}};

double total_length()
{
    double sum = 0.0;
    for (size_t k = 0; k + 1 < kCorners.size(); ++k)
        sum += std::hypot(kCorners[k + 1].x - kCorners[k].x, kCorners[k + 1].y - kCorners[k].y);
    return sum * 1e-6;
}

// Neumann's integral of two parallel filaments on lines d apart, the first
// over [a0, a1], the second over [b0, b1] along them (both ascending):
// (mu0 / 4 pi) sum of F(u) = u asinh(u / d) - sqrt(u^2 + d^2) at the four
// end distances.
double filaments(double a0, double a1, double b0, double b1, double d)
{
    auto F = [d](double u) { return u * std::asinh(u / d) - std::sqrt(u * u + d * d); };
    return kMu0Over4Pi * (F(b1 - a0) - F(b1 - a1) - F(b0 - a0) + F(b0 - a1));
}

// Grover's partial inductances of the spiral's straight segments of width
// W and thickness T at height h over a ground plane: each bar's self
// inductance (mu0 / 2 pi) l (ln(2 l / (W + T)) + 1/2 + 0.2235 (W + T) / l),
// the mutual inductance of every parallel pair as filaments along their
// centre lines, with the sign of the currents' directions, and the images
// of all of them (currents reversed) 2 h + T below.
double segment_sum(double W, double T, double h)
{
    struct Segment {
        bool along_x;
        double lo, hi, line, direction;
    };
    std::vector<Segment> segs;
    for (size_t k = 0; k + 1 < kCorners.size(); ++k) {
        const Point a = kCorners[k], b = kCorners[k + 1];
        const bool along_x = a.y == b.y;
        const double p = along_x ? a.x : a.y, q = along_x ? b.x : b.y;
        segs.push_back({along_x, std::min(p, q) * 1e-6, std::max(p, q) * 1e-6, (along_x ? a.y : a.x) * 1e-6,
                        q > p ? 1.0 : -1.0});
    }
    const double D = 2 * h + T;
    double sum = 0.0;
    for (const Segment &i : segs)
        for (const Segment &j : segs) {
            if (i.along_x != j.along_x)
                continue;
            const double sign = i.direction * j.direction, o = std::fabs(i.line - j.line);
            if (&i == &j) {
                const double l = i.hi - i.lo;
                sum += 2 * kMu0Over4Pi * l * (std::log(2 * l / (W + T)) + 0.5 + 0.2235 * (W + T) / l);
            } else
                sum += sign * filaments(i.lo, i.hi, j.lo, j.hi, o);
            sum -= sign * filaments(i.lo, i.hi, j.lo, j.hi, std::hypot(D, o));
        }
    return sum;
}

TEST(CorvaMrindnbr, DcIsTheStripResistanceOfItsSegments)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mrindbr_dc.net", &output);
    ASSERT_TRUE(dc.count("a1")) << output;
    // The DC repair of the linear models puts 5e-5 ohm in series with each port.
    const double r = kRho * total_length() / (10e-6 * 3e-6) + 1e-4;
    EXPECT_NEAR(dc.at("a1"), r / (1 + r), 1e-9) << output;
}

TEST(CorvaMrindnbr, SpiralIsTheSumOfItsSegmentsAndInductiveToItsResonance)
{
    const SRun run = s_points("corva_mrindbr_sparam.net", 8);
    std::vector<double> reactance;
    for (size_t k = 0; k < run.points.size(); ++k) {
        expect_reciprocal_passive(run, k, 1, "MRINDNBR at " + std::to_string(run.f(k)));
        reactance.push_back(series_impedance(run, k, 1).imag());
    }
    // 100 MHz: the series resistance near the DC value (the skin depth,
    // 7.8 um, is well above the 3 um thickness) and the inductance the sum
    // of the segments' partial inductances with their images in the
    // ground plane 0.1 mm below.
    const std::complex<double> z0 = series_impedance(run, 0, 1);
    const double r = kRho * total_length() / (10e-6 * 3e-6);
    EXPECT_NEAR(z0.real(), r, 0.05 * r);
    const double l = z0.imag() / (2 * kPi * run.f(0)), want = segment_sum(10e-6, 3e-6, 0.1e-3);
    EXPECT_NEAR(l, want, 0.03 * want) << "L " << l << " against " << want;
    // Inductive up to the first resonance, capacitive right after it; far
    // below it the reactance grows as w L.
    const size_t first = first_capacitive(reactance);
    ASSERT_GE(first, 3u);
    ASSERT_LT(first, reactance.size()) << "no self-resonance up to 50 GHz";
    for (size_t k = 0; k < first; ++k)
        EXPECT_GT(reactance[k], 0.0) << run.f(k);
    EXPECT_NEAR(reactance[1] / reactance[0], 10.0, 0.5);
    EXPECT_NEAR(reactance[2] / reactance[0], 50.0, 5.0);
}

// In the transient through the C-R-L-C network fitted at 50 MHz.
TEST(CorvaMrindnbr, StepsThroughItsFittedNetwork)
{
    const TranPlot plot = run_tran("corva_mrindbr_tran.net");
    const int a = plot.column("a");
    ASSERT_GE(a, 0) << plot.output;
    EXPECT_NE(plot.output.find("Freq:5e+07 C1:"), std::string::npos) << plot.output;
    const double r = kRho * total_length() / (10e-6 * 3e-6);
    EXPECT_NEAR(plot.points.back()[a], r / (50 + r), 0.1 * r / (50 + r));
    // The two-layer spiral fits its network on its own layers: the metal on
    // top of the upper layer.
    const int b = plot.column("b");
    ASSERT_GE(b, 0) << plot.output;
    const double rb = rho_of(2e7) * total_length() / (10e-6 * 2e-6);
    EXPECT_NEAR(plot.points.back()[b], rb / (50 + rb), 0.1 * rb / (50 + rb));
}

// The plain spiral's help listing and refusals. Too few segments, a width
// below the metal's thickness, a last segment longer than the spiral
// leaves, a count of segments the sides cannot hold (refused before any
// storage is sized to it) and a missing substrate end the run naming the
// instance.
const std::string kGaasSub = "model gaas MSUB Er=12.9 H=0.1e-3 T=3e-6 Cond=4.1e7\n";
const std::string kPlainSpiral = " 1 2 L1=300e-6 L2=280e-6 L3=260e-6 S=10e-6";
const std::vector<KindChecks> kPlainSpiralKinds = {
    {"MRINDNBR",
     {"MRINDNBR [:Name] n1 n2", "Microstrip Rectangular Inductor (No Bridge)", "Length of second Segment",
      "Conductor Spacing"},
     {{kGaasSub + "MRINDNBR:L9" + kPlainSpiral + " Subst=\"gaas\" Ns=2 Ln=0 W=10e-6\n", "for Ns in L9"},
      {kGaasSub + "MRINDNBR:L8" + kPlainSpiral + " Subst=\"gaas\" Ns=7 Ln=0 W=2e-6\n", "for W in L8"},
      {kGaasSub + "MRINDNBR:L7" + kPlainSpiral + " Subst=\"gaas\" Ns=7 Ln=250e-6 W=10e-6\n",
       "L7 INNERMOST SEGMENT(S) TOO LONG"},
      {kGaasSub + "MRINDNBR:L6" + kPlainSpiral + " Subst=\"gaas\" Ns=2000000000 Ln=0 W=10e-6\n", "MRIND_TOOMANY_T"},
      {kGaasSub + "MRINDNBR:L4" + kPlainSpiral + " Ns=7 Ln=0 W=10e-6\n", "L4"}}},
};

TEST(CorvaMrindnbr, HelpListsTheTable)
{
    expect_help_listings(kPlainSpiralKinds);
}

TEST(CorvaMrindnbr, RefusalsNameTheInstance)
{
    expect_refusals(kPlainSpiralKinds);
}

TEST(CorvaMrindbrLayers, DcIsTheResistanceOfTheMetalEachSpiralLiesIn)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mrindbr_layers_dc.net", &output);
    const struct {
        const char *node;
        double rho, thickness;
    } cases[] = {
        {"a1", rho_of(4.1e7), 3e-6}, // the strip-bridge spiral: the metal between the layers
        {"a2", rho_of(2e7), 2e-6},   // the elevated spiral: the metal on top
        {"a3", rho_of(4.1e7), 3e-6}, // the wire-bridge spiral: the substrate's metal
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(dc.count(c.node)) << c.node << output;
        // The DC repair puts 5e-5 ohm in series with each port.
        const double r = c.rho * total_length() / (10e-6 * c.thickness) + 1e-4;
        EXPECT_NEAR(dc.at(c.node), r / (1 + r), 1e-9) << c.node << output;
    }
}

// With no bridge the strip-bridge and the wire-bridge spirals are the
// spiral on the substrate (the strip bridge's upper layer lies above the
// spiral and does not load it), and the spiral on top of an air layer is
// the elevated spiral raised in air by that layer's height over the lower
// layer: equal S-parameters, each reciprocal, passive and finite.
TEST(CorvaMrindbrLayers, WithoutBridgesTheSpiralsAreTheirPlainForms)
{
    const SRun run = s_points("corva_mrindbr_layers_sparam.net", 3);
    const struct {
        int port, same_as;
        const char *what;
    } cases[] = {
        {3, 1, "MRINDSBR with Wb = 0"},
        {5, 1, "MRINDWBR with Dw = 0"},
        {7, 9, "MRINDELM over air"},
    };
    for (size_t k = 0; k < run.points.size(); ++k)
        for (const auto &c : cases) {
            const std::string at = std::string(c.what) + " at " + std::to_string(run.f(k));
            expect_reciprocal_passive(run, k, c.port, at);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    EXPECT_NEAR(std::abs(run.s(k, c.port + i, c.port + j) - run.s(k, c.same_as + i, c.same_as + j)),
                                0.0, 1e-9)
                        << at;
        }
    // Loaded by its capacitance to ground, the series branch grows more
    // slowly than w L, as a line's Z0 sin(beta l) does; on top of the air
    // layer the spiral has less of that capacitance, so from 1 to 20 GHz its
    // reactance grows nearer the 20 times of an inductance.
    const double on_substrate = series_impedance(run, 2, 1).imag() / series_impedance(run, 0, 1).imag();
    const double raised = series_impedance(run, 2, 7).imag() / series_impedance(run, 0, 7).imag();
    EXPECT_GT(raised, on_substrate);
    EXPECT_LT(raised, 20.0);
    // A polyimide in place of the air layer adds capacitance between the
    // turns and to ground: passive still, and between the two.
    expect_reciprocal_passive(run, 0, 11, "MRINDELM over polyimide");
    expect_reciprocal_passive(run, 2, 11, "MRINDELM over polyimide");
    const double polyimide = series_impedance(run, 2, 11).imag() / series_impedance(run, 0, 11).imag();
    EXPECT_LT(polyimide, raised);
    EXPECT_GT(polyimide, on_substrate);
}

// The bridged spirals' help listings and cases. The two-layer spirals need
// a substrate of two dielectric layers; their bridges (and the wire bridge)
// run; MRINDWBR takes its angle as given (45.7 is not 45) where MRINDSBR
// truncates it, and its Ns only as an integer; each refusal names the
// instance.
const std::string kLayerSubs = kGaasSub +
                               "model two MLYRSUB N=3 Er[1]=1 Er[2]=12.9 H[1]=5e-6 H[2]=0.1e-3 T[1]=3e-6 T[2]=3e-6 "
                               "T[3]=3e-6 Cond[1]=4.1e7 Cond[2]=4.1e7 Cond[3]=4.1e7\n";
const std::string kBridgedSpiral = " 1 2 Ns=7 L1=300e-6 L2=280e-6 L3=260e-6 Ln=0 W=10e-6 S=10e-6";
const std::string kWireBridge = " Subst=\"gaas\" Rb=1 Hw=15e-6 WE=0";
const std::vector<KindChecks> kBridgedSpiralKinds = {
    {"MRINDSBR",
     {"MRINDSBR [:Name] n1 n2", "Width of bridge strip Conductor", "Microstrip Substrate (Two Substrates)"},
     {{kLayerSubs + "MRINDSBR:L9" + kBridgedSpiral + " Subst=\"gaas\" Wb=0 Ab=0 Be=0\n",
       "In component `L9': the substrate"},
      {kLayerSubs + "MRINDSBR:L7" + kBridgedSpiral + " Subst=\"two\" Wb=10e-6 Ab=0 Be=0\n", "", 0},
      {kLayerSubs + "MRINDSBR:L3" + kBridgedSpiral + " Subst=\"two\" Wb=0 Ab=45.7 Be=0\n", "", 0}}},
    {"MRINDWBR",
     {"MRINDWBR [:Name] n1 n2", "Diameter of Bridge Round Wire", "Height of wire bridge above Inductor"},
     {{kLayerSubs + "MRINDWBR:L5" + kBridgedSpiral + kWireBridge + " Dw=25e-6 Aw=0\n", "", 0},
      {kLayerSubs + "MRINDWBR:L4" + kBridgedSpiral + kWireBridge + " Dw=0 Aw=45.7\n",
       "<u_mrindwbr_func>: L4 Aw must be 0, 45 or 90"},
      {kLayerSubs + "MRINDWBR:L1 1 2 Ns=7.5 L1=300e-6 L2=280e-6 L3=260e-6 Ln=0 W=10e-6 S=10e-6" + kWireBridge +
           " Dw=0 Aw=0\n",
       "`L1':  Expected an integer for parameter `Ns'"}}},
    {"MRINDELM",
     {"MRINDELM [:Name] n1 n2", "Width of Underpass strip Conductor", "Extension of Underpass beyond"},
     {{kLayerSubs + "MRINDELM:L8" + kBridgedSpiral + " Subst=\"gaas\" Wu=0 Au=0 UE=0\n",
       "In component `L8': the substrate"},
      {kLayerSubs + "MRINDELM:L6" + kBridgedSpiral + " Subst=\"two\" Wu=10e-6 Au=0 UE=0\n", "", 0},
      {kLayerSubs + "MRINDELM:L2" + kBridgedSpiral + " Subst=\"two\" Wu=0 Au=30 UE=0\n",
       "<u_mrindelm_func>: L2 Au must be 0, 45 or 90"}}},
};

TEST(CorvaMrindbrLayers, RefusalsNameTheInstance)
{
    expect_refusals(kBridgedSpiralKinds);
}

TEST(CorvaMrindbrLayers, HelpListsTheTables)
{
    expect_help_listings(kBridgedSpiralKinds);
}

} // namespace
