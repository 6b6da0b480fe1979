// Whole runs of the program on netlists of the stripline linear models, each
// result read back from the rawfile against closed forms evaluated here:
// Cohn's exact impedance of a strip of no thickness,
// Z0 = eta0 / (4 sqrt(Er)) K(k') / K(k) with k = tanh(pi W / 2B), and his
// coupled-strip modes with ke = k tanh(pi (W + S) / 2B), ko = k coth(...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "hb_run.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using namespace two_port;
using cohn::air_impedance;
using cohn::kLight;
using cohn::kPi;
constexpr double kBoltzmann = 1.380658e-23;
double cohn_z0(double W, double B, double Er) { return cohn::z0(W, B, Er); }

// A TEM line of impedance z in Er at f with the shunt loss of TanD.
Abcd tem_line(double z, double Er, double tand, double f, double length)
{
    const double w = 2 * kPi * f, v = kLight / std::sqrt(Er);
    const Cx series(0, w * z / v), shunt(w * tand / (v * z), w / (v * z));
    const Cx zc = std::sqrt(series / shunt), gl = std::sqrt(series * shunt) * length;
    return {std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)};
}

} // namespace

// SLTL of no thickness between 50 ohm ports is the TEM line of Cohn's exact
// impedance travelling at c / sqrt(Er).
TEST(StriplineNetlists, SltlIsCohnsExactLine)
{
    const double W = 1.3e-3, B = 1.6e-3, Er = 2.2, L = 20e-3;
    const SRun run = s_points("sl_sltl_thin.net", 4);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        const S2 s = abcd_to_s(tem_line(cohn_z0(W, B, Er), Er, 0, f, L), 50.0, 50.0);
        EXPECT_LE(std::abs(run.s(k, 1, 1) - s.s11), 1e-7) << f;
        EXPECT_LE(std::abs(run.s(k, 2, 1) - s.s21), 1e-7) << f;
        EXPECT_LE(std::abs(run.s(k, 1, 2) - s.s12), 1e-7) << f;
        EXPECT_LE(std::abs(run.s(k, 2, 2) - s.s22), 1e-7) << f;
    }
}

// The coupled pair between four 50 ohm ports: the even and odd lines of
// Cohn's exact impedances (the model's 30 pi for eta0 / 4 moves them by
// 0.07 %), half summed and differenced into the four-port.
TEST(StriplineNetlists, SlctlModesAreCohnsCoupledStrips)
{
    const double W = 0.8e-3, S = 0.3e-3, B = 1.6e-3, Er = 3.0, L = 15e-3;
    const double a = std::tanh(kPi * W / (2 * B)), b = std::tanh(kPi * (W + S) / (2 * B));
    const double ze = air_impedance(a * b) / std::sqrt(Er), zo = air_impedance(a / b) / std::sqrt(Er);
    const SRun run = s_points("sl_slctl_modes.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        const S2 e = abcd_to_s(tem_line(ze, Er, 0, f, L), 50.0, 50.0), o = abcd_to_s(tem_line(zo, Er, 0, f, L), 50.0, 50.0);
        const Cx A = (e.s11 + o.s11) / 2.0, Bc = (e.s11 - o.s11) / 2.0, C = (e.s21 - o.s21) / 2.0,
                 D = (e.s21 + o.s21) / 2.0;
        const Cx want[4][4] = {{A, Bc, C, D}, {Bc, A, D, C}, {C, D, A, Bc}, {D, C, Bc, A}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_LE(std::abs(run.s(k, i + 1, j + 1) - want[i][j]), 3e-3)
                    << f << " S[" << i + 1 << "," << j + 1 << "] " << run.s(k, i + 1, j + 1) << " vs " << want[i][j];
    }
}

// DC through the repair of the 1 rad/s matrix: the lossy line is its DC
// resistance L / (Cond T W) in series.
TEST(StriplineNetlists, SltlDcIsItsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("sl_sltl_dc.net", &output);
    const double r = 0.1 / (5.8e7 * 17e-6 * 0.2e-3), current = 1 / (100 + r);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1 - 50 * current, 1e-6);
    EXPECT_NEAR(dc.at("b"), 50 * current, 1e-6);
}

// The noise at the input of the open lossy line beside 50 ohm is the thermal
// noise 4 k T Re(Z) of the two in parallel, Zin = Zc coth(gamma L); harmonic
// balance under a small tone gives the AC divider through the same line.
TEST(StriplineNetlists, SltlNoiseAndHarmonicBalanceFollowTheLossyLine)
{
    const double z = cohn_z0(0.5e-3, 1.6e-3, 4.4);
    const Abcd t = tem_line(z, 4.4, 0.02, 1e9, 30e-3);
    const Cx zin = t.a / t.c, zp = 1.0 / (1.0 / zin + 1.0 / 50.0);
    NetlistRun run;
    run_netlist("sl_sltl_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const int column = column_index(plots[0], "a.noise");
    ASSERT_GE(column, 0) << run.out;
    const double expected = std::sqrt(4 * kBoltzmann * 290.0 * zp.real());
    EXPECT_NEAR(plots[0].points.at(0)[static_cast<size_t>(column)].real(), expected, 1e-6 * expected);
    const Cx vb = 1e-3 / (t.a + t.b / 50.0 + 50.0 * (t.c + t.d / 50.0));
    expect_node_phasors("sl_sltl_hb.net", "b", {0.0, vb, 0.0, 0.0}, 1e-6 * std::abs(vb));
}

// A swept substrate permittivity reaches both lines on the substrate: each
// point is the 20 mm line of Cohn's impedance at that Er.
TEST(StriplineNetlists, SubstrateSweepChangesEveryLine)
{
    NetlistRun run;
    run_netlist("sl_sltl_sweep.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    int seen = 0;
    for (const TextPlot &plot : plots) {
        const auto er = plot.sweep.find("er");
        const int column = column_index(plot, "S[2,1]");
        if (er == plot.sweep.end() || column < 0 || plot.points.empty())
            continue;
        const S2 s = abcd_to_s(tem_line(cohn_z0(1.1e-3, 1.6e-3, er->second), er->second, 0, 4e9, 20e-3), 50.0, 50.0);
        EXPECT_LE(std::abs(plot.points[0][static_cast<size_t>(column)] - s.s21), 1e-7) << er->second;
        ++seen;
    }
    EXPECT_EQ(seen, 3) << run.out;
}

// The help lists each model's parameters with their units.
TEST(StriplineNetlists, HelpListsTheModelsParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"SLTL", {"SLTL [:Name] n1 n2", "W  (m)", "Width of stripline", "Length of stripline", "Substrate label"}},
        {"SLCTL",
         {"SLCTL [:Name] n1 n2 n3 n4", "Width of coupled stripline", "Space of coupled stripline"}},
        {"SLUTL", {"SLUTL [:Name] t1 t2", "Line Width", "Strip Height"}},
        {"SLABND", {"SLABND [:Name] t1 t2", "Angle", "Miter"}},
        {"SLSTEP", {"SLSTEP [:Name] n1 n2", "Width of slstep port 1", "Width of slstep port 2"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

namespace {

// S at 50 ohm of a symmetric two-port from its Y11 and Y12: each of the
// eigen-admittances y11 +- y12 reflects as (1 - 50 y) / (1 + 50 y).
S2 symmetric_y_to_s(Cx y11, Cx y12)
{
    const Cx even = (1.0 - 50.0 * (y11 + y12)) / (1.0 + 50.0 * (y11 + y12));
    const Cx odd = (1.0 - 50.0 * (y11 - y12)) / (1.0 + 50.0 * (y11 - y12));
    return {(even + odd) / 2.0, (even - odd) / 2.0, (even - odd) / 2.0, (even + odd) / 2.0};
}

void expect_s2(const SRun &run, size_t k, int first, const S2 &want, double tolerance, const char *what)
{
    const Cx got[4] = {run.s(k, first, first), run.s(k, first, first + 1), run.s(k, first + 1, first),
                       run.s(k, first + 1, first + 1)};
    const Cx expected[4] = {want.s11, want.s12, want.s21, want.s22};
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(got[i] - expected[i]), tolerance)
            << what << " at " << run.f(k) << " entry " << i << ": " << got[i] << " vs " << expected[i];
}

// The approximate centred strip of the discontinuities for T = 0:
// 94.15 / (W / B + (2 / pi) ln 2) / sqrt(Er).
double approximate_z0(double W, double B, double Er)
{
    return 94.15 / (W / B + 2 / kPi * std::log(2.0)) / std::sqrt(Er);
}

} // namespace

// The gap, the open stub, the chamfered, unmitred and rounded bends, each
// against the network its closed forms describe, evaluated here.
TEST(StriplineNetlists, DiscontinuitiesAreTheirNetworks)
{
    const double B = 2e-3, Er = 2.2, W = 1e-3, root = std::sqrt(Er);
    const SRun run = s_points("sl_discontinuities.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f, lambda = kLight / (root * f), beta = 2 * kPi / lambda;
        const double Z0 = approximate_z0(W, B, Er);
        // Gap G = 0.5 mm: a pi of Cp at each end and Cg across, G / W = 0.5
        // taking the middle frequency correction.
        const double G = 0.5e-3, m = kPi * G / (2 * B);
        const double a = -(2 * B / lambda) * std::log(std::cosh(m)), e = (B / lambda) * std::log(1 / std::tanh(m));
        const double t = 1 / std::tan(beta * G / 2), J = (1 + a * t) / (t - a);
        const double K = ((2 * e + a) * t + 1) / (2 * (t - 2 * e - a)) - J / 2;
        const double Cp = J / (w * Z0), Cg = K / (w * Z0) * (1 + std::pow(3.37e-11 * f, 2)) * 0.493;
        if (std::fabs(f - 10e9) < 1) {
            // The intermediate values of the 10 GHz case worked by hand.
            EXPECT_NEAR(a, -0.0148827, 1e-7);
            EXPECT_NEAR(e, 0.0974018, 1e-7);
            EXPECT_NEAR(J, 0.0629172, 1e-7);
            EXPECT_NEAR(K, 0.0992699, 1e-7);
        }
        expect_s2(run, k, 1, symmetric_y_to_s(Cx(0, w * (Cp + Cg)), Cx(0, -w * Cg)), 1e-9, "SLGAP");
        // Open stub of 5 mm, lengthened by the end fringe.
        const double A = B * std::log(2.0) / kPi;
        const double fringe = std::atan(std::tan(beta * A) * (2 * W + A) / (2 * W + 4 * A)) / beta;
        if (std::fabs(f - 1e9) < 1) {
            EXPECT_NEAR(fringe, 0.286130e-3, 1e-9);
        }
        const Cx y_stub(0, std::tan(beta * (5e-3 + fringe)) / Z0);
        EXPECT_LE(std::abs(run.s(k, 3, 3) - (1.0 - 50.0 * y_stub) / (1.0 + 50.0 * y_stub)), 1e-9) << f;
        // Chamfered bend of W = B = 2 mm: the straight line of 0.738044 W.
        const double bend_length = 0.738044 * 2e-3, zb = approximate_z0(2e-3, B, Er);
        const Abcd bend = {std::cos(beta * bend_length), Cx(0, zb * std::sin(beta * bend_length)),
                           Cx(0, std::sin(beta * bend_length) / zb), std::cos(beta * bend_length)};
        expect_s2(run, k, 4, abcd_to_s(bend, 50.0, 50.0), 1e-6, "SLOBND");
        // The 90 degree bend without miter: series L, shunt C, series L with
        // Lb = 0.873910 Z0 We / (pi c v), Cb = We / (Z0 v c) and the
        // corrections of the fringe offset d = (We - W) / 2.
        const double v = 1 / root, We = cohn::effective_width(W, B, 0), d = (We - W) / 2;
        const double Lb = (0.5223 * std::log(0.75) + 0.394 + 1.9635 - 1 / 0.75) * Z0 * We / (kPi * kLight * v);
        const double L = Lb - d * Z0 / (v * kLight), C = We / (Z0 * v * kLight) - 2 * d / (Z0 * v * kLight);
        const Abcd tee = series(Cx(0, w * L)) * shunt(Cx(0, w * C)) * series(Cx(0, w * L));
        // The effective width here comes from the exact K; the model's K is
        // good to a few parts in 1e8.
        expect_s2(run, k, 6, abcd_to_s(tee, 50.0, 50.0), 1e-7, "SLABND");
        // The rounded bend: a line of the straight strip's exact impedance
        // over the mean radius Rm = (t + sqrt(t^2 + We (We - W))) / 2,
        // t = R + W / 2, shortened by the curvature u = We / Rm.
        const double t_r = 2e-3 + W / 2, Rm = (t_r + std::sqrt(t_r * t_r + We * (We - W))) / 2, u = We / Rm;
        const double bw = w * root * We / kLight;
        const double arc = kPi / 2 * Rm * std::sqrt(1 - (1 - 0.4 * bw * bw) * u / 12);
        if (std::fabs(f - 10e9) < 1) {
            EXPECT_NEAR(Rm, 2.654645e-3, 1e-9);
            EXPECT_NEAR(arc, 4.062460e-3, 1e-9);
        }
        expect_s2(run, k, 8, abcd_to_s(tem_line(cohn_z0(W, B, Er), Er, 0, f, arc), 50.0, 50.0), 1e-6, "SLRBND");
    }
}

// Exchanging the step's widths exchanges its ports, and the junctions are
// lossless: their S at 50 ohm is unitary.
TEST(StriplineNetlists, StepSwapsItsPortsAndJunctionsAreLossless)
{
    const SRun step = s_points("sl_step_swapped.net", 3);
    const SRun junctions = s_points("sl_tee_corner.net", 3);
    auto unitary = [](const SRun &run, size_t k, int first, int n, const char *what) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                Cx sum = 0;
                for (int m = 0; m < n; ++m)
                    sum += std::conj(run.s(k, first + m, first + i)) * run.s(k, first + m, first + j);
                EXPECT_LE(std::abs(sum - (i == j ? 1.0 : 0.0)), 1e-9) << what << " at " << run.f(k);
            }
    };
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_LE(std::abs(step.s(k, 3, 3) - step.s(k, 2, 2)), 1e-12);
        EXPECT_LE(std::abs(step.s(k, 4, 4) - step.s(k, 1, 1)), 1e-12);
        EXPECT_LE(std::abs(step.s(k, 3, 4) - step.s(k, 2, 1)), 1e-12);
        // The step's reactance reflects, more at higher frequency.
        EXPECT_GT(std::abs(step.s(k, 1, 1)), 1e-3);
        unitary(step, k, 1, 2, "SLSTEP");
        unitary(junctions, k, 1, 3, "SLTEE");
        unitary(junctions, k, 4, 2, "SLCRNR");
    }
}

// A bend of no angle has no model: the level-5 report ends the run with
// errors; a negative angle is evaluated by its magnitude.
TEST(StriplineNetlists, BendOfNoAngleEndsTheRun)
{
    const std::string head = "model sl1 SSUB Er=2.2 B=2e-3 T=0\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    NetlistRun zero, negative;
    run_netlist_text(head + "SLABND:a1 1 2 W=1e-3 Angle=0 M=0 Subst=\"sl1\"\nS_Param:sp1 Freq=1e9\n", "-N", zero);
    EXPECT_NE(zero.status, 0) << zero.out;
    EXPECT_NE(zero.out.find("Angle = 0.0"), std::string::npos) << zero.out;
    EXPECT_NE(zero.out.find("a1"), std::string::npos) << zero.out;
    run_netlist_text(head + "SLABND:a1 1 2 W=1e-3 Angle=-45 M=0 Subst=\"sl1\"\nS_Param:sp1 Freq=1e9\n", "-N", negative);
    EXPECT_EQ(negative.status, 0) << negative.out;
}

// SLUTL with its strip centred is SLTL: the off-centre capacitance at
// Hs = B / 2 is the centred one, and its skin slopes are the same
// derivatives of Wheeler's impedance. The planes are 1.5748 mm apart, so
// the default Hs of 0.7874 mm centres the strip.
TEST(StriplineNetlists, CentredSlutlIsSltl)
{
    const SRun run = s_points("sl_slutl_centred.net", 4);
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_LE(std::abs(run.s(k, 1 + i, 1 + j) - run.s(k, 3 + i, 3 + j)), 1e-6)
                    << run.f(k) << " " << i << " " << j;
    // Lossy copper and dielectric: the transmission is below one.
    EXPECT_LT(std::abs(run.s(3, 2, 1)), 0.999);
}

// The range reports of the models, each with its margin: a value on its
// bound passes, one beyond it warns, and the run goes on.
TEST(StriplineNetlists, RangeReportsKeepTheirMargins)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                              "Port:p4 4 0 Num=4 Z=50\n";
    const std::string sl = "model sl1 SSUB Er=2.2 B=2e-3 T=0\n", cpw = "model c1 CPWSUB Er=9.8 H=0.5e-3 T=0\n";
    const struct {
        std::string netlist;
        const char *text;
        bool expected;
    } cases[] = {
        {cpw + "CPWTL:x1 1 2 W=0.1e-3 S=0.0125e-3 L=1e-3 Subst=\"c1\"\n", "(W+2S)/W < 1.25", false},
        {cpw + "CPWTL:x1 1 2 W=0.1e-3 S=0.012e-3 L=1e-3 Subst=\"c1\"\n", "In component `x1': (W+2S)/W < 1.25", true},
        {"model t1 SSUB Er=2.2 B=2e-3 T=0.4e-3\nSLTL:x1 1 2 W=1e-3 L=1e-3 Subst=\"t1\"\n", "T/B > 0.2", false},
        {"model t1 SSUB Er=2.2 B=2e-3 T=0.5e-3\nSLTL:x1 1 2 W=1e-3 L=1e-3 Subst=\"t1\"\n",
         "In component `x1': T/B > 0.2", true},
        {sl + "SLCTL:x1 1 2 3 4 W=1e-3 S=0.02e-3 L=1e-3 Subst=\"sl1\"\n", "In component `x1': S < 0.02 * B  ", true},
        {sl + "SLOC_NLQ:o1 1 W=0.3e-3 L=1e-3 Subst=\"sl1\"\n", "SLOC_NLQ instance `o1':\n      W < 0.15 * B", false},
        {sl + "SLOC_NLQ:o1 1 W=0.2e-3 L=1e-3 Subst=\"sl1\"\n", "SLOC_NLQ instance `o1':\n      W < 0.15 * B", true},
        {cpw + "CPWCTL:x1 1 2 3 4 W=0.1e-3 S=0.05e-3 D=0.4e-3 L=1e-3 Subst=\"c1\"\n",
         "In component `x1': D/(0.5W + S) < 5", true},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(c.netlist + ports + "S_Param:sp1 Freq=1e9\n", "-N", run);
        EXPECT_EQ(run.status, 0) << c.netlist << run.out;
        EXPECT_EQ(run.out.find(c.text) != std::string::npos, c.expected) << c.netlist << run.out;
    }
}
