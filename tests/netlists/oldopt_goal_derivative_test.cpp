// The older optimiser's gradient of goals written as general expressions:
// the engine differentiates the goal through its tree and the node voltages
// and network parameters inside read the analysis's sensitivities, so no
// finite difference is taken.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "oldopt_run.h"

namespace {

// Two dividers from 1 V with 1k lower legs: v(a) = 1k/(ra + 1k) and
// v(b) = 1k/(rb + 1k). One linear goal with only Max (scale |Max|) and a
// value above Max has the cost (g - Max)/|Max|, so the cost's gradient is
// the goal's gradient over |Max|; the goal's gradient is a central
// difference of its closed form here.
const char *const kDividers = "Options:opt0 ASCII_Rawfile=yes\n"
                              "ra = 1000 opt{ 100 to 10000 }\n"
                              "rb = 2000 opt{ 100 to 10000 }\n"
                              "V_Source:v1 in 0 Vdc=1\n"
                              "R:r1 in a R=ra\n"
                              "R:r2 a 0 R=1000\n"
                              "R:r3 in b R=rb\n"
                              "R:r4 b 0 R=1000\n"
                              "DC:DC1\n";

TEST(OldOptimGoalDerivatives, GeneralExpressionGradientIsTheCentralDifference)
{
    using Goal = std::function<double(double va, double vb, double ra)>;
    struct Case {
        const char *text;
        Goal goal;
    };
    const Case cases[] = {
        {"v(a) - v(b)", [](double va, double vb, double) { return va - vb; }},
        {"mag(v(a) - v(b))", [](double va, double vb, double) { return std::fabs(va - vb); }},
        {"v(a)/v(b)", [](double va, double vb, double) { return va / vb; }},
        {"db(v(a)/v(b))", [](double va, double vb, double) { return 20 * std::log10(va / vb); }},
        {"v(a)*v(a) + 2*v(b)", [](double va, double vb, double) { return va * va + 2 * vb; }},
        {"sqrt(v(a)) + exp(v(b))", [](double va, double vb, double) { return std::sqrt(va) + std::exp(vb); }},
                // The goal reads a variable itself besides the circuit's response.
        {"v(a) + ra/1e6", [](double va, double, double ra) { return va + ra / 1e6; }},
    };
    auto value = [](const Goal &goal, double ra, double rb) {
        return goal(1000 / (ra + 1000), 1000 / (rb + 1000), ra);
    };
    const double ra = 1000, rb = 2000, h = 1e-3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        double g = value(c.goal, ra, rb);
        double max = g > 0 ? g / 2 : g * 2; // the goal is not met: cost (g - Max)/|Max|
        std::ostringstream text;
        text.precision(17);
        text << kDividers << "Goal:G1 Goal=\"" << c.text << "\" SimInstanceName=\"DC1\" Max=" << max
             << " Linear=yes\nOldOptim:O1 StatusLevel=4 GradientNumIters=1\n";
        OldOptSummaryRun run = run_old_opt_text(text.str());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], (g - max) / std::fabs(max), 1e-12);
        std::map<std::string, double> gradient = first_reported_gradient(run.output);
        ASSERT_EQ(gradient.count("ra"), 1u) << run.output;
        ASSERT_EQ(gradient.count("rb"), 1u) << run.output;
        double dra = (value(c.goal, ra + h, rb) - value(c.goal, ra - h, rb)) / (2 * h) / std::fabs(max);
        double drb = (value(c.goal, ra, rb + h) - value(c.goal, ra, rb - h)) / (2 * h) / std::fabs(max);
        EXPECT_NEAR(gradient["ra"], dra, 1e-6 * std::fabs(dra) + 1e-15);
        EXPECT_NEAR(gradient["rb"], drb, 1e-6 * std::fabs(drb) + 1e-15);
        EXPECT_EQ(run.output.find("finite difference"), std::string::npos) << run.output;
    }
}

// The L-match of 50 Ohm to 200 Ohm at 1 GHz (series L, shunt C) with S11 =
// (Zin - 50)/(Zin + 50), Zin = jwL + 1/(jwC + 1/200): the gradient of a
// general expression of S11 against the central difference of that closed
// form.
const char *const kLMatch = "Options:opt0 ASCII_Rawfile=yes\n"
                            "Lm = 10e-9 opt{ 1e-9 to 50e-9 }\n"
                            "Cm = 1e-12 opt{ 0.1e-12 to 5e-12 }\n"
                            "Port:p1 1 0 Num=1 Z=50\n"
                            "L:l1 1 2 L=Lm\n"
                            "C:c1 2 0 C=Cm\n"
                            "R:rl 2 0 R=200\n"
                            "SweepPlan:one Start=1e9 Stop=1e9 Lin=1\n"
                            "S_Param:SP1 SweepVar=\"freq\" SweepPlan=\"one\" CalcS=yes\n";

std::complex<double> lmatch_s11(double l, double c)
{
    const double w = 2 * M_PI * 1e9;
    std::complex<double> j(0, 1), zin = j * w * l + 1.0 / (j * w * c + 1.0 / 200);
    return (zin - 50.0) / (zin + 50.0);
}

TEST(OldOptimGoalDerivatives, NetworkParameterExpressionGradientIsTheCentralDifference)
{
    using Goal = std::function<double(std::complex<double>)>;
    struct Case {
        const char *text;
        Goal goal;
    };
    const Case cases[] = {
        {"-db(__s(1,1))", [](std::complex<double> s) { return -20 * std::log10(std::abs(s)); }},
        // A complex goal counts by its magnitude.
        {"__s(1,1) + 0.5", [](std::complex<double> s) { return std::abs(s + 0.5); }},
        // Real-valued parts of the complex entry, combined: the chain rule
        // runs through mag, real and imag of S11.
        {"mag(__s(1,1))*mag(__s(1,1))", [](std::complex<double> s) { return std::norm(s); }},
        {"real(__s(1,1)) - imag(__s(1,1))", [](std::complex<double> s) { return s.real() - s.imag(); }},
        {"2*imag(__s(1,1))*real(__s(1,1))", [](std::complex<double> s) { return 2 * s.imag() * s.real(); }},
        // log is the base-10 logarithm, ln the natural one.
        {"10*log(mag(__s(1,1))) + ln(mag(__s(1,1)))",
         [](std::complex<double> s) { return 10 * std::log10(std::abs(s)) + std::log(std::abs(s)); }},
    };
    const double l = 10e-9, c = 1e-12, hl = 1e-14, hc = 1e-17;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        double g = k.goal(lmatch_s11(l, c));
        double max = g > 0 ? g / 2 : g * 2;
        std::ostringstream text;
        text.precision(17);
        text << kLMatch << "Goal:G1 Goal=\"" << k.text << "\" SimInstanceName=\"SP1\" Max=" << max
             << " Linear=yes\nOldOptim:O1 StatusLevel=4 GradientNumIters=1\n";
        OldOptSummaryRun run = run_old_opt_text(text.str());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], (g - max) / std::fabs(max), 1e-9);
        std::map<std::string, double> gradient = first_reported_gradient(run.output);
        ASSERT_EQ(gradient.count("Lm"), 1u) << run.output;
        ASSERT_EQ(gradient.count("Cm"), 1u) << run.output;
        double dl = (k.goal(lmatch_s11(l + hl, c)) - k.goal(lmatch_s11(l - hl, c))) / (2 * hl) / std::fabs(max);
        double dc = (k.goal(lmatch_s11(l, c + hc)) - k.goal(lmatch_s11(l, c - hc))) / (2 * hc) / std::fabs(max);
        EXPECT_NEAR(gradient["Lm"], dl, 1e-5 * std::fabs(dl));
        EXPECT_NEAR(gradient["Cm"], dc, 1e-5 * std::fabs(dc));
        EXPECT_EQ(run.output.find("finite difference"), std::string::npos) << run.output;
    }
}

// A return-loss goal, -db(S11) of at least 60 dB (|S11| at most 0.001), is a
// general expression: the gradient method reaches the closed-form match
// (Q = sqrt(200/50 - 1), wL = 50 Q, wC = Q/200) with analytic derivatives
// only, one derivative solve per gradient.
TEST(OldOptimGoalDerivatives, ReturnLossGoalMatchesWithoutFiniteDifferences)
{
    const double w = 2 * M_PI * 1e9, q = std::sqrt(3.0);
    std::string text = std::string(kLMatch) +
                       "Goal:G1 Goal=\"-db(__s(1,1))\" SimInstanceName=\"SP1\" Min=60\n"
                       "OldOptim:O1 GradientNumIters=100\n";
    OldOptSummaryRun run = run_old_opt_text(text);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("optimization completed--"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("finite difference"), std::string::npos) << run.output;
    EXPECT_GT(run.summary["NumDerivSolves"], 0) << run.output;
    EXPECT_NEAR(run.summary["Lm"], 50 * q / w, 3e-3 * 50 * q / w) << run.output;
    EXPECT_NEAR(run.summary["Cm"], q / 200 / w, 3e-3 * q / 200 / w) << run.output;
    EXPECT_LE(std::abs(lmatch_s11(run.summary["Lm"], run.summary["Cm"])), 1.001e-3);
}

// A goal may call deriv() itself: -1e6 dv(a)/dra = 1e9/(ra + 1k)^2 is 250
// at ra = 1k, so with Max=100 (linear, scale 100) the starting cost is 1.5;
// the goal holds once ra >= sqrt(1e7) - 1k. Its own gradient has no
// analytic form (a second derivative) and takes finite differences.
TEST(OldOptimGoalDerivatives, GoalCallingDerivReadsTheAnalysisSensitivity)
{
    for (const char *method : {"", " UseFiniteDiff=yes"}) {
        SCOPED_TRACE(method);
        std::string text = std::string(kDividers) +
                           "Goal:G1 Goal=\"-1e6*deriv(v(a), ra)\" SimInstanceName=\"DC1\" Max=100 Linear=yes\n"
                           "OldOptim:O1 GradientNumIters=50" + method + "\n";
        OldOptSummaryRun run = run_old_opt_text(text);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], 1.5, 1e-9) << run.output;
        EXPECT_EQ(run.summary["FinalCost"], 0) << run.output;
        double ra = run.summary["ra"];
        EXPECT_GE(ra, std::sqrt(1e7) - 1000 - 1e-6 * ra) << run.output;
        EXPECT_EQ(run.output.find("derivative can be evaluated only"), std::string::npos) << run.output;
    }
}

} // namespace
