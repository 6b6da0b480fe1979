// Whole runs of the program with the elevated rectangular spiral inductor:
// DC through it against the strip resistance of its segments, its
// S-parameters reciprocal, passive and finite, the series branch inductive
// below the first self-resonance, the support posts adding capacitance, the
// help table and the refusals by instance.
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
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// The resistivity of Ri = 1 (gold) as the model takes it: relative to
// copper by 2.439 / 1.724, copper at 5.8e7 S/m.
constexpr double kRho = 1.4147331786542923 / 5.8e7;
// Seven segments in 300 x 280 um at a 20 um pitch: 300, 280, 260, then each
// side one pitch inside the one a turn further out: 260, 240, 240, 220 um.
constexpr double kLength = (300 + 280 + 260 + 260 + 240 + 240 + 220) * 1e-6;

TEST(CorvaMrindela, DcIsTheStripResistanceOfItsSegments)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mrindela_dc.net", &output);
    ASSERT_TRUE(dc.count("a1")) << output;
    // The DC repair of the linear models puts 5e-5 ohm in series with each port.
    const double r = kRho * kLength / (10e-6 * 3e-6) + 1e-4;
    EXPECT_NEAR(dc.at("a1"), r / (1 + r), 1e-9) << output;
}

TEST(CorvaMrindela, ElevatedSpiralIsInductiveBelowItsSelfResonance)
{
    const SRun run = s_points("corva_mrindela_sparam.net", 9);
    std::vector<double> reactance, posts;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const std::string at = " at " + std::to_string(run.f(k));
        expect_reciprocal_passive(run, k, 1, "MRINDELA" + at);
        expect_reciprocal_passive(run, k, 3, "MRINDELA on posts" + at);
        reactance.push_back((-1.0 / y_of(run, k, 1).y12).imag());
        posts.push_back((-1.0 / y_of(run, k, 3).y12).imag());
    }
    // 100 MHz: the series resistance near the DC value (the skin depth of
    // gold, 7.9 um, is well above the 3 um thickness) and an inductance of
    // the order of a flat coil's of the same length (a few tenths of nH to
    // a few nH).
    const Cx z0 = -1.0 / y_of(run, 0, 1).y12;
    const double r = kRho * kLength / (10e-6 * 3e-6);
    EXPECT_NEAR(z0.real(), r, 0.05 * r);
    const double l = z0.imag() / (2 * kPi * run.f(0));
    EXPECT_GT(l, 0.2e-9);
    EXPECT_LT(l, 5e-9);
    // Inductive up to the first resonance, capacitive right after it.
    for (const std::vector<double> *x : {&reactance, &posts}) {
        size_t first = x->size();
        for (size_t k = 0; k < x->size(); ++k)
            if ((*x)[k] < 0) {
                first = k;
                break;
            }
        ASSERT_GE(first, 3u);
        ASSERT_LT(first, x->size()) << "no self-resonance up to 150 GHz";
        for (size_t k = 0; k < first; ++k)
            EXPECT_GT((*x)[k], 0.0) << run.f(k);
        // Up to 5 GHz far below the resonance: the reactance grows as w L.
        EXPECT_NEAR((*x)[1] / (*x)[0], 10.0, 0.5);
        EXPECT_NEAR((*x)[2] / (*x)[0], 50.0, 5.0);
    }
}

// In the transient through the C-R-L-C network fitted at 50 MHz.
TEST(CorvaMrindela, StepsThroughItsFittedNetwork)
{
    const TranPlot plot = run_tran("corva_mrindela_tran.net");
    const int a = plot.column("a");
    ASSERT_GE(a, 0) << plot.output;
    EXPECT_NE(plot.output.find("Freq:5e+07 C1:"), std::string::npos) << plot.output;
    const double r = kRho * kLength / (10e-6 * 3e-6);
    EXPECT_NEAR(plot.points.back()[a], r / (50 + r), 0.1 * r / (50 + r));
}

// The elevated spiral's help listing and refusals. Too few segments, an
// angle not 0, 45 or 90, a last length with the angle 0, a last segment
// longer than the spiral leaves, a missing substrate and an underpass of a
// metal of no thickness end the run naming the instance.
const std::string kElevatedSub = "model gaas MSUB Er=12.9 H=0.1e-3 T=3e-6 Cond=4.1e7\n";
const std::string kElevated =
    " 1 2 L1=300e-6 L2=280e-6 L3=260e-6 W=10e-6 S=10e-6 Hi=5e-6 Ti=3e-6 Ri=1 Sx=0 Cc=2 Cs=1 UE=0";
const std::vector<KindChecks> kElevatedKinds = {
    {"MRINDELA",
     {"MRINDELA [:Name] n1 n2", "Elevation of Inductor above Substrate",
      "Coeff. for Capacitance of corner support posts", "Extension of Underpass beyond Inductor"},
     {{kElevatedSub + "MRINDELA:L9" + kElevated + " Subst=\"gaas\" Ns=2 Ln=0 Wu=0 Au=0\n", "for Ns in L9"},
      {kElevatedSub + "MRINDELA:L8" + kElevated + " Subst=\"gaas\" Ns=7 Ln=0 Wu=0 Au=30\n",
       "<u_mrindela_func>: L8 Au must be 0, 45 or 90"},
      {kElevatedSub + "MRINDELA:L7" + kElevated + " Subst=\"gaas\" Ns=7 Ln=100e-6 Wu=0 Au=0\n",
       "<u_mrindela_func>: L7 Au must be 90 for last segment"},
      {kElevatedSub + "MRINDELA:L6" + kElevated + " Subst=\"gaas\" Ns=7 Ln=250e-6 Wu=0 Au=90\n",
       "L6 INNERMOST SEGMENT(S) TOO LONG"},
      {"model bare MSUB Er=12.9 H=0.1e-3 T=0 Cond=4.1e7\nMRINDELA:L5" + kElevated +
           " Subst=\"bare\" Ns=7 Ln=0 Wu=10e-6 Au=0\n",
       "<u_mrindela_func>: L5 Hb incompatible with Hi or Wu and Dw"},
      {"MRINDELA:L4" + kElevated + " Ns=7 Ln=0 Wu=0 Au=0\n", "L4"}}},
};

TEST(CorvaMrindela, HelpListsTheTable)
{
    expect_help_listings(kElevatedKinds);
}

TEST(CorvaMrindela, RefusalsNameTheInstance)
{
    expect_refusals(kElevatedKinds);
}

} // namespace
