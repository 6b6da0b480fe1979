// Whole runs of the program with the older library's stripline lines and
// stubs: S-parameters read back from the rawfile against Cohn's exact
// stripline impedance Z0 sqrt(Er) = (eta0/4) K(k)/K(k'), k = sech(pi W/2B),
// on the telegrapher's line with permittivity Er and dielectric loss
// beta TanD / 2, the offset-strip capacitance formula centred against
// Cohn's wide-strip impedance, the help tables, and the refusals by
// instance.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using two_port::Abcd;
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kC0 = 2.997925e8;
constexpr double kEta0 = 376.7303664;

double ellip_k(double k) { return cohn::K(k); }
// Cohn's zero-thickness stripline of width W between plates B apart.
double cohn_z0(double W, double B, double er) { return cohn::z0(W, B, er); }

// The TEM line of impedance z0 and permittivity er with dielectric loss
// tangent tand: gamma = j beta sqrt(1 - j tand), Zc = z0 / sqrt(1 - j tand).
void line_of(double z0, double er, double tand, double f, Cx *zc, Cx *gamma)
{
    const double beta = 2 * kPi * f * std::sqrt(er) / kC0;
    const Cx series(0, beta), shunt(beta * tand, beta);
    *zc = z0 * std::sqrt(series / shunt);
    *gamma = std::sqrt(series * shunt);
}

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

void expect_line(const SRun &run, size_t k, int first, Cx zc, Cx gamma, double L, double tolerance,
                 const std::string &what)
{
    const Cx gl = gamma * L;
    const Abcd t{std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)};
    const two_port::S2 s = two_port::abcd_to_s(t, 50, 50);
    const Cx want[2][2] = {{s.s11, s.s12}, {s.s21, s.s22}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            expect_near(run.s(k, first + i, first + j), want[i][j], tolerance,
                        what + " S" + std::to_string(i + 1) + std::to_string(j + 1) + " at " + std::to_string(run.f(k)));
}

TEST(CorvaStriplineNetlists, LinesAndStubsFollowCohnsImpedance)
{
    const SRun run = s_points("corva_sl_sparam.net", 3);
    const double er = 2.2, B = 1.5748e-3, W = 1.2e-3, L = 20e-3, Ls = 5e-3, tand = 0.002;
    const double z0 = cohn_z0(W, B, er);
    // The offset-strip formula centred is Cohn's wide-strip form
    // eta0 / (sqrt(Er) (4 W/B + 8 ln2 / pi)) (its constants rounded to 5 digits).
    const double z0_wide = kEta0 / (std::sqrt(er) * (4 * W / B + 8 * std::log(2.0) / kPi));
    EXPECT_NEAR(z0_wide / z0, 1.0, 0.01);
    const auto reflection = [](Cx y) { return (1.0 - 50.0 * y) / (1.0 + 50.0 * y); };
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        Cx zc, gamma;
        line_of(z0, er, 0, f, &zc, &gamma);
        expect_line(run, k, 1, zc, gamma, L, 1e-6, "SLIN lossless");
        line_of(z0_wide, er, 0, f, &zc, &gamma);
        expect_line(run, k, 7, zc, gamma, L, 1e-4, "SLINO centred");
        line_of(z0, er, tand, f, &zc, &gamma);
        expect_line(run, k, 3, zc, gamma, L, 1e-6, "SLIN dielectric loss");
        // The dielectric attenuation is pi f sqrt(Er) TanD / c0.
        EXPECT_NEAR(gamma.real(), kPi * f * std::sqrt(er) * tand / kC0, 1e-6 * gamma.real());
        const Cx open = std::tanh(gamma * Ls) / zc, shorted = 1.0 / (std::tanh(gamma * Ls) * zc);
        expect_near(run.s(k, 9, 9), reflection(open), 1e-6, "SLOC at " + std::to_string(f));
        expect_near(run.s(k, 10, 10), reflection(shorted), 1e-6, "SLSC at " + std::to_string(f));
        // The open end: the stub lengthened by the phase
        // atan(tan(beta B ln2/pi) (W/B + ln2/(2 pi)) / (W/B + 2 ln2/pi)).
        const double beta = gamma.imag(), u = W / B, ln2 = std::log(2.0);
        const double phase = std::atan(std::tan(beta * B * ln2 / kPi) * (u + ln2 / (2 * kPi)) / (u + 2 * ln2 / kPi));
        const Cx extended = std::tanh(gamma * Ls + Cx(0, phase)) / zc;
        expect_near(run.s(k, 11, 11), reflection(extended), 1e-5, "SLEF at " + std::to_string(f));
        EXPECT_GT(std::abs(run.s(k, 11, 11) - run.s(k, 9, 9)), 1e-3) << "SLEF is longer than SLOC at " << f;
        // Conductor loss only with a strip of thickness: the lossless and
        // centred lines keep all power, the copper strip loses some.
        EXPECT_NEAR(std::norm(run.s(k, 1, 1)) + std::norm(run.s(k, 2, 1)), 1.0, 1e-9);
        EXPECT_LT(std::norm(run.s(k, 5, 5)) + std::norm(run.s(k, 6, 5)), 1.0 - 1e-5) << f;
        EXPECT_LE(std::abs(run.s(k, 6, 5) - run.s(k, 5, 6)), 1e-12);
    }
}

// The quarter turn: the straight line of Cohn's impedance divided by
// D = 1 + (1 - 0.4 f^2 P) Q / 24 with P = (2 pi we / c0)^2 Er, Q = (we/R)^2,
// we = B K(k)/K(k') the equivalent parallel-plate width (k = tanh(pi W/2B)),
// its phase on Er, and the curvature susceptance
// -0.010595 P Q f^2 (sqrt(1 - f^2 P / pi^2) + 0.0004572) / Z0 added to y11.
TEST(CorvaStriplineNetlists, CurvedLineIsTheStraightLineWithItsCurvature)
{
    const SRun run = s_points("corva_sl_sparam.net", 3);
    const double er = 2.2, B = 1.5748e-3, W = 1.2e-3, R = 5e-3, arc = R * kPi / 2;
    const double kt = std::tanh(kPi * W / (2 * B));
    const double we = B * ellip_k(kt) / ellip_k(std::sqrt(1 - kt * kt));
    const double z0 = cohn_z0(W, B, er);
    EXPECT_NEAR(B * kEta0 / (4 * std::sqrt(er) * we), z0, 1e-6 * z0);
    const double P = std::pow(2 * kPi * we / kC0, 2) * er, Q = std::pow(we / R, 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), f2 = f * f;
        const double D = 1 + (1 - 0.4 * f2 * P) * Q / 24;
        const double x = std::min(1.0, f2 * P / (kPi * kPi));
        const double b = -0.010595 * P * Q * f2 * (std::sqrt(1 - x) + 0.0004572) / z0;
        Cx zc, gamma;
        line_of(z0 / D, er, 0, f, &zc, &gamma);
        const Cx gl = gamma * arc;
        const Cx y11 = 1.0 / (std::tanh(gl) * zc) + Cx(0, b), y12 = -1.0 / (std::sinh(gl) * zc);
        // S = (1 - 50 Y)(1 + 50 Y)^-1 of the symmetric two-port.
        const Cx a = 1.0 + 50.0 * y11, c = 50.0 * y12, det = a * a - c * c;
        const Cx s11 = ((1.0 - 50.0 * y11) * a + c * c) / det, s21 = -2.0 * c / det;
        expect_near(run.s(k, 12, 12), s11, 1e-6, "SCURVE S11 at " + std::to_string(f));
        expect_near(run.s(k, 13, 12), s21, 1e-6, "SCURVE S21 at " + std::to_string(f));
        expect_near(run.s(k, 13, 13), s11, 1e-6, "SCURVE S22 at " + std::to_string(f));
    }
}

// At DC a strip of copper is its resistance rho L / (W T) in the divider
// (0.1 mm x 17 um x 100 mm: 1.014 ohm), the open stub and the open end are
// open, the shorted stub its strip's resistance to ground.
TEST(CorvaStriplineNetlists, DcIsTheStripResistanceAndTheStubEnds)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_sl_dc.net", &output);
    for (const char *node : {"a", "b", "c", "d", "e1", "f", "g"})
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
    const double rho = 1 / 5.8e7, r1 = rho * 0.1 / (0.1e-3 * 17e-6), r2 = rho * 0.1 / (0.6e-3 * 17e-6);
    EXPECT_NEAR(dc.at("b"), 50 / (100 + r1), 1e-6);
    EXPECT_NEAR(dc.at("a") - dc.at("b"), r1 / (100 + r1), 2e-6);
    EXPECT_NEAR(dc.at("d"), 50 / (100 + r2), 1e-6);
    EXPECT_NEAR(dc.at("e1"), 1.0, 1e-6);
    // The shorted stub is its strip's resistance to ground (1 mm x 17 um x 10 mm).
    const double r3 = rho * 10e-3 / (1e-3 * 17e-6);
    EXPECT_NEAR(dc.at("f"), r3 / (50 + r3), 0.01 * r3 / 50);
    EXPECT_NEAR(dc.at("g"), 1.0, 1e-6);
}

// SLIN in transient: its far end stays at 0 until L sqrt(Er)/c0 and then
// follows the lattice diagram of Cohn's impedance between 50-Ohm ends: the
// first arrival 2 Z0 . 50 / (Z0 + 50)^2 (the two ends' transmissions), the
// next step two delays later by the product of the two reflections.
TEST(CorvaStriplineNetlists, LineDelaysItsStepByItsPermittivity)
{
    const TranPlot plot = run_tran("corva_sl_tran.net");
    const int b = plot.column("b");
    ASSERT_GE(b, 0) << plot.output;
    const double z0 = cohn_z0(1.2e-3, 1.5748e-3, 2.2), delay = 0.1 * std::sqrt(2.2) / kC0;
    const double first = 100 * z0 / ((z0 + 50) * (z0 + 50)), rho = (50 - z0) / (50 + z0);
    EXPECT_NEAR(tran_value_at(plot, b, 0.95 * delay), 0.0, 1e-3);
    EXPECT_GT(tran_value_at(plot, b, delay + 0.06e-9), 0.3 * first) << "the front arrives after one delay";
    for (double t : {delay + 0.15e-9, 2.5 * delay})
        EXPECT_NEAR(tran_value_at(plot, b, t), first, 3e-3) << t;
    EXPECT_NEAR(tran_value_at(plot, b, 3 * delay + 0.2e-9), first * (1 + rho * rho), 3e-3);
}

// The line calculator on SLIN: Cohn's Z0, the electrical length
// 360 f sqrt(Er) L / c0 degrees, the dielectric loss pi f sqrt(Er) TanD / c0
// L in dB, and the skin depth sqrt(2 rho / (w mu0)).
TEST(CorvaStriplineNetlists, LineCalculatorReportsTheStripline)
{
    NetlistRun run;
    run_netlist_text("_lcFreq = 1e9\nmodel sb SSUB Er=2.2 B=1.5748e-3 T=0 Cond=5.8e7 TanD=0.002\n"
                     "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                     "SLIN:S1 1 2 Subst=\"sb\" W=1.2e-3 L=0.1\nVadoZedaTest:lc1 Synth=no\nR:r1 1 0 R=1k\nDC:dc1\n",
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const double er = 2.2, f = 1e9, L = 0.1;
    const double z0 = cohn_z0(1.2e-3, 1.5748e-3, er);
    EXPECT_NEAR(line_calc_printed(run.out, "Z0"), z0, 1e-5 * z0) << run.out;
    const double degrees = 360 * f * std::sqrt(er) * L / kC0;
    EXPECT_NEAR(line_calc_printed(run.out, "E_Eff"), degrees, 1e-5 * degrees);
    const double loss = kPi * f * std::sqrt(er) * 0.002 / kC0 * L * 20 / std::log(10.0);
    EXPECT_NEAR(line_calc_printed(run.out, "A_DB"), loss, 1e-4 * loss);
    const double skin = std::sqrt(2 / 5.8e7 / (2 * kPi * f * 1.2566370614359173e-6));
    EXPECT_NEAR(line_calc_printed(run.out, "SkinDepth"), skin, 1e-4 * skin);
}

// Each stripline kind's help listing and refusals. A zero width, an offset
// spacing at its exclusive bound B - 2T, a missing substrate and a
// microstrip substrate end the run naming the instance.
const std::string kSsub = "model sb SSUB Er=2.2 B=1.5e-3 T=0.1e-3\n";
const std::vector<KindChecks> kStriplineKinds = {
    {"SLIN",
     {"SLIN [:Name] n1 n2", "Line width", "Stripline substrate"},
     {{kSsub + "SLIN:S7 1 2 Subst=\"sb\" W=0 L=1e-3\n", "for W in S7"}, {"SLIN:S9 1 2 W=1e-3 L=1e-3\n", "S9"}}},
    {"SLINO",
     {"SLINO [:Name] n1 n2", "Middle dielectric layer thickness"},
     {{kSsub + "SLINO:S8 1 2 Subst=\"sb\" W=1e-3 S=1.3e-3 L=1e-3\n", "for S in S8"}}},
    {"SCURVE", {"SCURVE [:Name] n1 n2", "Angle subtended by transmission line"}, {}},
    {"SLOC",
     {"SLOC [:Name] n1", "Line length"},
     {{"model alu MSUB Er=9.8 H=0.635e-3\nSLOC:S10 1 Subst=\"alu\" W=1e-3 L=1e-3\n",
       "In component `S10': the SLOC needs a stripline substrate"}}},
    {"SLSC", {"SLSC [:Name] n1", "Line length"}, {}},
    {"SLEF", {"SLEF [:Name] n1", "Line width"}, {}},
};

TEST(CorvaStriplineNetlists, HelpTablesListTheParameters)
{
    expect_help_listings(kStriplineKinds);
}

TEST(CorvaStriplineNetlists, RefusalsNameTheInstance)
{
    expect_refusals(kStriplineKinds);
}

} // namespace
