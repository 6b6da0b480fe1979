// Whole runs of the program with the older library's finlines, read back
// from the rawfile. A finline is a slot in a fin across a rectangular
// enclosure of inside width Fa: with the slot spanning the whole height
// (D = Fb, ln csc(pi D / 2 Fb) = 0) and no dielectric the insulated model is
// the empty enclosure's TE10 mode, keff = 1 - (fc/f)^2 with fc = c0 / 2 Fa,
// and Z0 = 60 pi^2 / sqrt(|keff|), real above the cut-off and imaginary
// below it, where the line attenuates by w L sqrt(-keff) / c0 nepers; the
// bilateral model reaches the same cut-off as Er tends to 1; the unilateral
// model at Er 2.22 keeps keff + (fc/f)^2 the same at every frequency (the
// TE10 dispersion of a guide loaded by the sheet); the sheet and a fin lower
// the cut-off below the enclosure's. The
// terminations are the lines' impedances as one-ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kC0 = 2.997925e8;
constexpr double kFa = 10e-3, kL = 3e-3, kFc = kC0 / (2 * kFa);

// A symmetric lossless or evanescent line from its S-parameters at 50 ohm:
// its chain matrix A = cosh(gamma L) (cos theta above the cut-off, cosh alpha
// below), Zc = sqrt(B / C) with a positive real part, or a positive
// imaginary part where it is imaginary.
struct Line {
    double keff;
    Cx zc;
};
Line line_from_s(const SRun &run, size_t k, int first)
{
    const Cx s11 = run.s(k, first, first), s21 = run.s(k, first + 1, first), s12 = run.s(k, first, first + 1),
             s22 = run.s(k, first + 1, first + 1);
    EXPECT_LE(std::abs(s21 - s12), 1e-12);
    EXPECT_LE(std::abs(s11 - s22), 1e-12);
    const Cx A = ((1.0 + s11) * (1.0 - s22) + s12 * s21) / (2.0 * s21);
    const Cx B = 50.0 * ((1.0 + s11) * (1.0 + s22) - s12 * s21) / (2.0 * s21);
    const Cx C = ((1.0 - s11) * (1.0 - s22) - s12 * s21) / (2.0 * 50.0 * s21);
    EXPECT_NEAR(A.imag(), 0.0, 1e-9);
    const double w = 2 * kPi * run.f(k), a = A.real();
    Line line;
    if (std::fabs(a) <= 1) {
        const double root = std::acos(a) * kC0 / (w * kL);
        line.keff = root * root;
    } else {
        const double root = std::acosh(a) * kC0 / (w * kL);
        line.keff = -root * root;
    }
    line.zc = std::sqrt(B / C);
    if (line.zc.real() < 0 || (std::fabs(line.zc.real()) < 1e-9 * std::abs(line.zc) && line.zc.imag() < 0))
        line.zc = -line.zc;
    return line;
}

Cx reflection(Cx z) { return (z - 50.0) / (z + 50.0); }

TEST(CorvaFinlineNetlists, EmptySlotIsTheEnclosuresTe10Mode)
{
    const SRun run = s_points("corva_fin_sparam.net", 4);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), keff = 1 - (kFc / f) * (kFc / f);
        SCOPED_TRACE(f);
        const Line insulated = line_from_s(run, k, 1);
        EXPECT_NEAR(insulated.keff, keff, 1e-9);
        const double magnitude = 60 * kPi * kPi / std::sqrt(std::fabs(keff));
        const Cx z0 = keff > 0 ? Cx(magnitude, 0) : Cx(0, magnitude);
        EXPECT_LE(std::abs(insulated.zc - z0), 1e-6 * magnitude) << insulated.zc << " vs " << z0;
        // Its termination is that impedance as a one-port.
        EXPECT_LE(std::abs(run.s(k, 9, 9) - reflection(z0)), 1e-9);
        // The bilateral model: the same cut-off as Er tends to 1.
        const Line bilateral = line_from_s(run, k, 3);
        EXPECT_NEAR(bilateral.keff, keff, 2e-3);
        EXPECT_EQ(bilateral.keff > 0, keff > 0);
    }
}

TEST(CorvaFinlineNetlists, CutOffBranchesFollowTheEnclosure)
{
    const SRun run = s_points("corva_fin_sparam.net", 4);
    std::vector<Line> unilateral, bilateral;
    for (size_t k = 0; k < run.points.size(); ++k) {
        unilateral.push_back(line_from_s(run, k, 5));
        bilateral.push_back(line_from_s(run, k, 7));
    }
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), cut = (kFc / f) * (kFc / f);
        SCOPED_TRACE(f);
        // The unilateral line: keff + (fc/f)^2 independent of frequency,
        // Z0 real above its cut-off, imaginary below.
        EXPECT_NEAR(unilateral[k].keff + cut, unilateral[0].keff + (kFc / run.f(0)) * (kFc / run.f(0)), 1e-9);
        if (unilateral[k].keff > 0)
            EXPECT_NEAR(unilateral[k].zc.imag(), 0.0, 1e-6 * std::abs(unilateral[k].zc));
        else
            EXPECT_NEAR(unilateral[k].zc.real(), 0.0, 1e-6 * std::abs(unilateral[k].zc));
        // The terminations are the lines' impedances.
        EXPECT_LE(std::abs(run.s(k, 11, 11) - reflection(unilateral[k].zc)), 1e-6);
        EXPECT_LE(std::abs(run.s(k, 10, 10) - reflection(bilateral[k].zc)), 1e-6);
    }
    // The sheet of Er 2.22 raises keff + (fc/f)^2 above 1 and so lowers the
    // cut-off below the enclosure's: the slot attenuates at 10 GHz and
    // propagates at 14. A fin narrowing the slot lowers it further; the
    // loaded slot propagates at 14 GHz with keff rising with frequency.
    EXPECT_LT(unilateral[0].keff, 0.0);
    EXPECT_GT(unilateral[1].keff, 0.0);
    EXPECT_GT(unilateral[0].keff + (kFc / run.f(0)) * (kFc / run.f(0)), 1.0);
    EXPECT_GT(bilateral[1].keff, 0.0);
    EXPECT_LT(bilateral[1].keff, bilateral[2].keff);
    EXPECT_LT(bilateral[2].keff, bilateral[3].keff);
    EXPECT_LT(bilateral[3].keff, 2.22);
}

// The termination's time-domain form is fitted to its admittance at
// 9e6 ... 1e7 rad/s, where the empty guide is the inductance
// Lg = 60 pi Fa / c0 (|Z0| = 60 pi^2 / sqrt(-keff), sqrt(-keff) = pi c0 / (Fa w)):
// behind 50 ohm a ramp of 0.1 ns gives v = (tau / t1)(1 - exp(-t / tau)) with
// tau = Lg / 50 up to t1, and then decays by exp(-(t - t1) / tau).
TEST(CorvaFinlineNetlists, TerminationIsTheGuidesInductanceInTheTimeDomain)
{
    const TranPlot plot = run_tran("corva_fin_tran.net");
    const int t = plot.column("t");
    ASSERT_GE(t, 0) << plot.output;
    const double tau = 60 * kPi * kFa / kC0 / 50, t1 = 0.1e-9;
    const auto v = [&](double time) {
        const double ramp = tau / t1 * (1 - std::exp(-std::min(time, t1) / tau));
        return time <= t1 ? ramp : ramp * std::exp(-(time - t1) / tau);
    };
    for (double time : {0.05e-9, 0.1e-9, 0.2e-9, 0.3e-9, 0.5e-9})
        EXPECT_NEAR(tran_value_at(plot, t, time), v(time), 5e-3) << time;
}

// At DC the line is a short from end to end and the termination a short to
// ground.
TEST(CorvaFinlineNetlists, DcIsAShort)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_fin_dc.net", &output);
    for (const char *node : {"a", "b", "t"})
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
    EXPECT_NEAR(dc.at("a"), 0.5, 1e-6);
    EXPECT_NEAR(dc.at("b"), 0.5, 1e-6);
    EXPECT_LT(std::fabs(dc.at("t")), 1e-5);
}

// The line calculator on the empty slot: below the cut-off (10 GHz) no Z0,
// E_Eff or K_Eff and the attenuation w L sqrt(-keff) / c0 in nepers; above
// it (20 GHz) Z0 = 60 pi^2 / sqrt(keff), the length in degrees and keff; at 0
// Hz only the skin depth, at most 1e6 m.
TEST(CorvaFinlineNetlists, LineCalculatorReportsBothBranches)
{
    const auto run_at = [](const char *frequency) {
        NetlistRun run;
        run_netlist_text(std::string("_lcFreq = ") + frequency +
                             "\nmodel air FSUB Er=1 Cond=5.8e7 Fa=10e-3 Fb=5e-3 Fdw=1e-3\n"
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                             "IFINL:F1 1 2 Subst=\"air\" D=5e-3 L=3e-3\nVadoZedaTest:lc1 Synth=no\nR:r1 1 0 R=1k\nDC:dc1\n",
                         "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        return run.out;
    };
    {
        const std::string out = run_at("10e9");
        const double w = 2 * kPi * 10e9, root = std::sqrt((kFc / 10e9) * (kFc / 10e9) - 1);
        EXPECT_EQ(line_calc_printed(out, "Z0"), 0.0) << out;
        EXPECT_EQ(line_calc_printed(out, "E_Eff"), 0.0);
        EXPECT_EQ(line_calc_printed(out, "K_Eff"), 0.0);
        EXPECT_NEAR(line_calc_printed(out, "A_DB"), w * kL * root / kC0, 1e-5);
        const double skin = std::sqrt(2 / (w * 1.2566370614359173e-6 * 5.8e7));
        EXPECT_NEAR(line_calc_printed(out, "SkinDepth") / skin, 1.0, 1e-4);
    }
    {
        const std::string out = run_at("20e9");
        const double w = 2 * kPi * 20e9, keff = 1 - (kFc / 20e9) * (kFc / 20e9);
        EXPECT_NEAR(line_calc_printed(out, "Z0"), 60 * kPi * kPi / std::sqrt(keff), 1e-3) << out;
        EXPECT_NEAR(line_calc_printed(out, "E_Eff"), w * kL * std::sqrt(keff) / kC0 * 180 / kPi, 1e-4);
        EXPECT_NEAR(line_calc_printed(out, "K_Eff"), keff, 1e-6);
        EXPECT_EQ(line_calc_printed(out, "A_DB"), 0.0);
    }
    {
        const std::string out = run_at("0");
        EXPECT_EQ(line_calc_printed(out, "Z0"), 0.0) << out;
        EXPECT_EQ(line_calc_printed(out, "K_Eff"), 0.0);
        EXPECT_EQ(line_calc_printed(out, "SkinDepth"), 1e6);
    }
}

// A gap wider than the enclosure's height, a bilateral line or termination
// whose sheet is a fifth of the enclosure's width (IFINL and UFINL take it),
// a missing substrate and a stripline substrate end the run naming the
// instance.
TEST(CorvaFinlineNetlists, RefusalsNameTheInstance)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=20e9\n";
    const std::string sub = "model fs FSUB Er=2.22 Fa=10e-3 Fb=5e-3 Fdw=1e-3\n";
    const std::string wide = "model fw FSUB Er=2.22 Fa=10e-3 Fb=5e-3 Fdw=2e-3\n";
    const struct {
        std::string text, message;
        int status;
    } cases[] = {
        {sub + "IFINL:F7 1 2 Subst=\"fs\" D=5.5e-3 L=3e-3\n", "for D in F7", 1},
        {sub + "UFINLT:F8 1 Subst=\"fs\" D=0.1e-3\n", "for D in F8", 1},
        {wide + "BFINL:F9 1 2 Subst=\"fw\" D=2e-3 L=3e-3\n", "for FSUB Fdw / FSUB Fa in F9", 1},
        {wide + "BFINLT:F10 1 Subst=\"fw\" D=2e-3\n", "for FSUB Fdw / FSUB Fa in F10", 1},
        {wide + "IFINL:F11 1 2 Subst=\"fw\" D=2e-3 L=3e-3\nUFINL:F12 1 2 Subst=\"fw\" D=2e-3 L=3e-3\n",
         "Simulation finished", 0},
        {"BFINL:F13 1 2 D=2e-3 L=3e-3\n", "F13", 1},
        {"model sb SSUB Er=2.2 B=1.5e-3\nIFINLT:F14 1 Subst=\"sb\" D=2e-3\n",
         "In component `F14': the IFINLT needs a finline substrate", 1},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(c.text + ports, "-N", run);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.message << "\n" << run.out;
    }
    // Far above its enclosure's range (b / lambda0 = 2.6) the unilateral fit's
    // impedance is negative: the run ends naming the instance instead of
    // simulating a line that makes power.
    NetlistRun run;
    run_netlist_text("model fl FSUB Er=1 Fa=10e-3 Fb=4e-3 Fdw=0.2e-3\nUFINL:F15 1 2 Subst=\"fl\" D=1.455e-3 L=3e-3\n"
                     "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=195e9\n",
                     "-N", run);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("F15: the finline cannot be evaluated at 1.95e+11 Hz"), std::string::npos) << run.out;
}

TEST(CorvaFinlineNetlists, HelpTablesListTheParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"BFINL", {"BFINL [:Name] n1 n2", "Width of the gap", "Finline Substrate"}},
        {"IFINL", {"IFINL [:Name] n1 n2", "Width of gap", "Length of finline"}},
        {"UFINL", {"UFINL [:Name] n1 n2", "Finline substrate"}},
        {"BFINLT", {"BFINLT [:Name] n1", "Width of gap"}},
        {"IFINLT", {"IFINLT [:Name] n1", "Finline substrate"}},
        {"UFINLT", {"UFINLT [:Name] n1", "Physical temperature"}},
    };
    for (const auto &k : kinds) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + k.kind).c_str(), run);
        for (const char *text : k.texts)
            EXPECT_NE(run.out.find(text), std::string::npos) << k.kind << ": " << text << "\n" << run.out;
    }
}

} // namespace
