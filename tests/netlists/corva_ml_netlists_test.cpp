// Whole runs of the program with the older library's microstrip elements:
// S-parameters read back from the rawfile against the papers' closed forms
// (Hammerstad-Jensen statics, Kirschning-Jansen dispersion, Wheeler's
// conductor loss, the dielectric loss, Kirschning's open end) on the
// telegrapher's line, DC through the lines and stubs, the transient delay of
// a line, the help tables, and the refusals by instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/corva/ml_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using two_port::Abcd;
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

struct Substrate {
    double er, mur, h, t, cond, tand, rough;
};
const Substrate kAlumina{9.8, 1, 0.635e-3, 0, 1e12, 0, 0};
const Substrate kGaas{12.9, 1, 0.1e-3, 3e-6, 4.1e7, 0.002, 0.5e-6};
const Substrate kPermeable{9.8, 4, 0.635e-3, 0, 1e12, 0, 0};
const Substrate kLossyAlumina{9.8, 1, 0.635e-3, 0, 1e12, 0.01, 0};

struct Line {
    Cx zc, gamma;
    double eeff;
};

// The line of width W at f: the static and dispersive impedance and
// permittivity, the conductor loss (skin effect by Wheeler's rule blended
// with the strip's resistance over its thickness, none below 1 nm or for a
// perfect metal), the dielectric loss 1/2 TanD beta Er/(Er - 1) (1 - 1/eeff),
// and a permeable substrate's sqrt(Mur) on the phase and the wave impedance.
Line closed_form_line(const Substrate &s, double W, double f)
{
    const double w = 2 * kPi * f, u = W / s.h, fn = f * s.h * 1e-6, rho = 1 / s.cond;
    const ml_paper::Static st = ml_paper::statics(u, s.t / s.h, s.er);
    const double ef = ml_paper::eeff_f(u, s.er, st.eeff, fn);
    const double z = st.z0 * ml_paper::z_ratio_f(u, s.er, st.eeff, ef, fn);
    double ac = 0;
    if (rho > 1e-10 && s.t >= 1e-9) {
        const double skin = ml_paper::wheeler_alpha(W, s.t, s.h, rho, w, z, s.rough);
        const double x = s.t / (2 * std::sqrt(2 * rho / (w * ml_paper::kMu0)));
        const double g = (1 - std::exp(-x)) / x, k = 1 / (1 + x * x);
        ac = k * 0.5 * rho / (W * s.t * g) / z + x * x * k * skin;
    }
    const double beta = w * std::sqrt(ef) / ml_paper::kC0;
    const double ad = 0.5 * s.tand * beta * s.er / (s.er - 1) * (1 - 1 / ef);
    Line line;
    ml_paper::telegrapher(z, ef, ac, ad, w, &line.zc, &line.gamma);
    const double m = std::sqrt(s.mur);
    line.zc = {line.zc.real() * m, line.zc.imag()};
    line.gamma = {line.gamma.real(), line.gamma.imag() * m};
    line.eeff = ef;
    return line;
}

SRun s_run_of(const char *netlist, size_t count)
{
    SRun run;
    const std::string raw = run_netlist(netlist, &run.output);
    EXPECT_FALSE(raw.empty()) << run.output;
    run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << run.output;
    return run;
}

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// Every two-port of a run reciprocal, passive (no power gain) and finite.
void expect_reciprocal_passive(const SRun &run, int first, int last)
{
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int p = first; p < last; p += 2) {
            const Cx s11 = run.s(k, p, p), s21 = run.s(k, p + 1, p), s12 = run.s(k, p, p + 1), s22 = run.s(k, p + 1, p + 1);
            EXPECT_LE(std::abs(s21 - s12), 1e-9) << p << " at " << run.f(k);
            EXPECT_LE(std::norm(s11) + std::norm(s21), 1.0 + 1e-9) << p << " at " << run.f(k);
            EXPECT_LE(std::norm(s22) + std::norm(s12), 1.0 + 1e-9) << p << " at " << run.f(k);
            EXPECT_TRUE(std::isfinite(std::abs(s11) + std::abs(s21) + std::abs(s22))) << p;
        }
}

void expect_two_port(const SRun &run, size_t k, int first, const Abcd &t, double tolerance, const std::string &what)
{
    const two_port::S2 s = two_port::abcd_to_s(t, 50, 50);
    const Cx want[2][2] = {{s.s11, s.s12}, {s.s21, s.s22}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            expect_near(run.s(k, first + i, first + j), want[i][j], tolerance,
                        what + " S" + std::to_string(i + 1) + std::to_string(j + 1) + " at " + std::to_string(run.f(k)));
}

// The 9-port run: each line's 2 x 2 S on 50 ohm from its ABCD matrix, each
// stub's S11 from its input admittance tanh(gamma l)/Zc (open) or
// coth(gamma l)/Zc (short), the open end's line lengthened by dl/H * H at
// that frequency's eeff.
TEST(CorvaMicrostripNetlists, LinesAndStubsFollowTheClosedForms)
{
    const SRun run = s_run_of("corva_mlin_sparam.net", 3);
    const struct {
        const char *name;
        Substrate s;
        double W, L;
        int first;
    } lines[] = {{"M1 alumina", kAlumina, 0.6e-3, 10e-3, 1},
                 {"M2 GaAs", kGaas, 70e-6, 2e-3, 3},
                 {"M3 Mur", kPermeable, 0.6e-3, 10e-3, 5}};
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        for (const auto &l : lines) {
            const Line line = closed_form_line(l.s, l.W, f);
            const Cx gl = line.gamma * l.L;
            const Abcd t{std::cosh(gl), line.zc * std::sinh(gl), std::sinh(gl) / line.zc, std::cosh(gl)};
            const two_port::S2 s = two_port::abcd_to_s(t, 50, 50);
            const Cx want[2][2] = {{s.s11, s.s12}, {s.s21, s.s22}};
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    expect_near(run.s(k, l.first + i, l.first + j), want[i][j], 1e-7,
                                std::string(l.name) + " S" + std::to_string(i + 1) + std::to_string(j + 1) + " at " +
                                    std::to_string(f));
        }
        const double W = 0.6e-3, L = 3e-3;
        const Line line = closed_form_line(kLossyAlumina, W, f);
        const double extension = ml_paper::open_end(W / kLossyAlumina.h, line.eeff, kLossyAlumina.er) * kLossyAlumina.h;
        const auto reflection = [](Cx y) { return (1.0 - 50.0 * y) / (1.0 + 50.0 * y); };
        const Cx open = std::tanh(line.gamma * L) / line.zc;
        const Cx shorted = 1.0 / (std::tanh(line.gamma * L) * line.zc);
        const Cx extended = std::tanh(line.gamma * (L + extension)) / line.zc;
        expect_near(run.s(k, 7, 7), reflection(open), 1e-7, "MLOC at " + std::to_string(f));
        expect_near(run.s(k, 8, 8), reflection(shorted), 1e-7, "MLSC at " + std::to_string(f));
        expect_near(run.s(k, 9, 9), reflection(extended), 1e-7, "MLEF at " + std::to_string(f));
        // The stubs are passive with their dielectric loss.
        for (int p : {7, 8, 9})
            EXPECT_LT(std::abs(run.s(k, p, p)), 1.0) << p;
    }
    expect_reciprocal_passive(run, 1, 6);
    // The GaAs line loses power; the lossless ones are unitary.
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_LT(std::norm(run.s(k, 3, 3)) + std::norm(run.s(k, 4, 3)), 0.999);
        EXPECT_NEAR(std::norm(run.s(k, 1, 1)) + std::norm(run.s(k, 2, 1)), 1.0, 1e-9);
    }
}

// At DC the lossy strip is its resistance rho L / (W T) (4.1e7 S/m, 20 mm
// of 70 um x 3 um: 2.32 ohm) in the divider, the lossless line and the
// shorted stub near-shorts, the open stub and the open end open.
TEST(CorvaMicrostripNetlists, DcIsTheStripResistanceAndTheStubEnds)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_mlin_dc.net", &output);
    for (const char *node : {"a", "b", "c", "d", "e1", "f", "g"})
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
    const double r = (1 / 4.1e7) * 20e-3 / (70e-6 * 3e-6);
    EXPECT_NEAR(dc.at("b"), 50 / (100 + r), 1e-6);
    EXPECT_NEAR(dc.at("a") - dc.at("b"), r / (100 + r), 2e-6);
    EXPECT_NEAR(dc.at("c"), 0.5, 1e-4);
    EXPECT_NEAR(dc.at("d"), 0.5, 1e-4);
    EXPECT_NEAR(dc.at("e1"), 1.0, 1e-6);
    EXPECT_NEAR(dc.at("f"), 0.0, 1e-4);
    EXPECT_NEAR(dc.at("g"), 1.0, 1e-9);
    // The bends', the step's and the slit's through connections: 1e-4 ohm
    // (MBEND2, MBEND, MSTEP), 1e-5 ohm (MSLIT) and 1e-6 ohm (MCORN) against
    // 100 ohm.
    for (const char *node : {"h1", "h2", "j1", "j2", "l1", "l2", "n1", "n2", "s1", "s2"}) {
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
        EXPECT_NEAR(dc.at(node), 0.5, 1e-6) << node;
    }
    // The junctions are ideal stars: the T's three ends at 1/3 V behind
    // 50 ohm with two 50 ohm loads, the cross's four at 1/4 V with three.
    for (const char *node : {"t1", "t2", "t3"}) {
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
        EXPECT_NEAR(dc.at(node), 1.0 / 3.0, 1e-5) << node;
    }
    for (const char *node : {"x1", "x2", "x3", "x4"}) {
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
        EXPECT_NEAR(dc.at(node), 0.25, 1e-5) << node;
    }
    // The gap is open at DC.
    ASSERT_TRUE(dc.count("q1") && dc.count("q2")) << output;
    EXPECT_NEAR(dc.at("q1"), 1.0, 1e-9);
    EXPECT_NEAR(dc.at("q2"), 0.0, 1e-9);
}

// The transient through the line's own time-domain form: the far end stays
// at rest until L sqrt(eeff) / c0 and then follows the 1 ns ramp at half
// amplitude (the line's 50.5 ohm reflects 0.5 % at each end).
TEST(CorvaMicrostripNetlists, LineDelaysTheStepByItsElectricalLength)
{
    const TranPlot plot = run_tran("corva_mlin_tran.net");
    const int b = plot.column("b"), a = plot.column("a");
    ASSERT_GE(b, 0) << plot.output;
    ASSERT_GE(a, 0) << plot.output;
    const ml_paper::Static st = ml_paper::statics(0.6e-3 / 0.635e-3, 0, 9.8);
    const double delay = 0.1 * std::sqrt(st.eeff) / ml_paper::kC0;
    const auto at = [&](int c, double t) { return tran_value_at(plot, c, t); };
    const auto ramp = [](double t) { return std::clamp(t / 1e-9, 0.0, 1.0) / 2; };
    for (double t : {0.3e-9, 0.6e-9, 1.2e-9, 2.5e-9})
        EXPECT_NEAR(at(a, t), ramp(t), 0.01) << t;
    // eeff rises from its static 6.55 by under 1 % up to a few GHz: the
    // delay within 10 ps.
    for (double t : {delay - 0.05e-9, delay + 0.3e-9, delay + 0.6e-9, delay + 1.5e-9, 3.9e-9})
        EXPECT_NEAR(at(b, t), ramp(t - delay), 0.015) << t;
}

// The bends on alumina (u = 0.945, Er = 9.8): MBEND2 and MCORN are the T
// networks of Gupta's fits (arms L, shunt C; MCORN's arms with 5e-7 ohm),
// the plain right angle of MBEND the T network of arms L/2 with its
// negative L = (4 sqrt(u) - 4.21) H 1e-7 and C90 of the narrow-strip fit,
// MBEND at -60 degrees the same as at +60, MBEND3 the line of impedance
// mlzf(Z0) (Getsinger's law) and delay ta + tb ((eeff/eps0)^2 - 1).
TEST(CorvaMicrostripNetlists, BendsAreTheirTNetworksAndLines)
{
    const SRun run = s_run_of("corva_mbend_sparam.net", 3);
    const double W = 0.6e-3, H = 0.635e-3, er = 9.8, u = W / H;
    const double l2 = 4.4e-7 * H * (1 - 1.062 * std::exp(-0.177 * std::pow(u, 0.947)));
    const double c2 = 1e-12 * W * ((3.93 * er + 0.62) * u + 7.6 * er + 3.8);
    const double lc = 2.2e-7 * H * (1 - 1.35 * std::exp(-0.18 * std::pow(u, 1.39)));
    const double cc = 1e-12 * W * ((10.35 * er + 2.5) * u + 2.6 * er + 5.64);
    const double l90 = (4 * std::sqrt(u) - 4.21) * H * 1e-7;
    const double c90 = W * 1e-12 * ((14 * er + 12.5) * std::sqrt(u) - (1.83 * er - 2.25) / std::sqrt(u) + 0.02 * er / u);
    ASSERT_LT(l90, 0.0);
    const ml_paper::Static st = ml_paper::statics(u, 0, er);
    const double q = 0.52 + 0.65 * std::exp(-1.35 * u), t0 = std::sqrt(st.eeff) * H / ml_paper::kC0;
    const double ta = ((4 * q - 2) * u + 0.6 * u - 0.4) * t0, tb = 1.25 * t0;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f;
        const Cx jw(0, w);
        using two_port::series;
        using two_port::shunt;
        expect_two_port(run, k, 1, series(jw * l2) * shunt(jw * c2) * series(jw * l2), 1e-9, "MBEND2");
        expect_two_port(run, k, 3, series(5e-7 + jw * lc) * shunt(jw * cc) * series(5e-7 + jw * lc), 1e-9, "MCORN");
        expect_two_port(run, k, 5, series(jw * l90 / 2.0) * shunt(jw * c90) * series(jw * l90 / 2.0), 1e-9,
                        "MBEND right angle");
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_EQ(run.s(k, 7 + i, 7 + j), run.s(k, 9 + i, 9 + j)) << "MBEND +-60 at " << f;
        const double ef = ml_paper::eeff_f(u, er, st.eeff, f * H * 1e-6);
        const double z = st.z0 * std::sqrt(ef / st.eeff) * (1 - st.eeff / er) / (2 - ef / er - st.eeff / ef);
        const double delay = ta + tb * (std::pow(ef / st.eeff, 2) - 1);
        const Cx th(0, w * delay);
        expect_two_port(run, k, 11, {std::cosh(th), z * std::sinh(th), std::sinh(th) / z, std::cosh(th)}, 1e-9,
                        "MBEND3");
    }
    expect_reciprocal_passive(run, 1, 12);
}

// MCLIN at low frequency is the superposition of its static even and odd
// lines (Kirschning-Jansen 1984 at zero thickness): driven together at
// ports 1 and 2 the pair is the even line to ports 4 and 3, driven apart the
// odd one. The four-port is reciprocal and, lossless, unitary.
TEST(CorvaMicrostripNetlists, CoupledPairIsItsStaticEvenAndOddLines)
{
    const SRun run = s_run_of("corva_mclin_sparam.net", 2);
    const ml_paper::Pair pair = ml_paper::coupled_statics(0.6 / 0.635, 0.3 / 0.635, 9.8);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k);
        const struct {
            double z, eps;
            int sign;
            const char *what;
        } modes[] = {{pair.ze, pair.eps_e, 1, "even"}, {pair.zo, pair.eps_o, -1, "odd"}};
        for (const auto &m : modes) {
            const Cx gl(0, w * std::sqrt(m.eps) / ml_paper::kC0 * 0.1);
            const two_port::S2 want = two_port::abcd_to_s(
                {std::cosh(gl), m.z * std::sinh(gl), std::sinh(gl) / m.z, std::cosh(gl)}, 50, 50);
            const double sign = m.sign;
            expect_near(run.s(k, 1, 1) + sign * run.s(k, 1, 2), want.s11, 2e-3, std::string(m.what) + " S11");
            expect_near(run.s(k, 4, 1) + sign * run.s(k, 4, 2), want.s21, 2e-3, std::string(m.what) + " S21");
        }
        double column = 0;
        for (int i = 1; i <= 4; ++i) {
            column += std::norm(run.s(k, i, 1));
            for (int j = 1; j <= 4; ++j)
                EXPECT_LE(std::abs(run.s(k, i, j) - run.s(k, j, i)), 1e-9) << i << j;
        }
        EXPECT_NEAR(column, 1.0, 1e-9);
    }
}

// The pair under a cover, through the line calculator's even and odd
// impedances and permittivities. At Hu = 100 H the covered form takes over
// from the open one: its factors are 1 there and its narrow-strip
// corrections (1 - tanh T) near 1e-7, so the two sides of the switch agree.
// A cover coming nearer lowers both impedances and the even mode's
// permittivity (the field moves out of the substrate into the air between
// strip and cover). Wide strips in air under a cover at H are below the
// parallel plates' eta0 / (W/H + W/Hu) by their fringes, the odd mode lower
// still by the gap, and both modes travel at c. A cover too close for the
// narrow-strip correction ends the run naming the instance.
TEST(CorvaMicrostripNetlists, CoveredPairFollowsItsCover)
{
    struct Modes {
        double ze, zo, ke, ko;
    };
    const auto modes = [](const char *sub, const char *size) {
        NetlistRun run;
        run_netlist_text(std::string("_lcFreq = 1e6\n") + sub + "\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n" +
                             "MCLIN:C1 1 2 3 4 Subst=\"s\" " + size + " L=5e-3\nVadoZedaTest:lc1 Synth=no\n" +
                             "R:r1 1 0 R=1k\nDC:dc1\n",
                         "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        return Modes{line_calc_printed(run.out, "ZE"), line_calc_printed(run.out, "ZO"),
                     line_calc_printed(run.out, "KE"), line_calc_printed(run.out, "KO")};
    };
    char sub[200];
    std::vector<Modes> alumina;
    for (double hu : {100.001, 99.999, 20.0, 4.7, 2.05}) {
        std::snprintf(sub, sizeof sub, "model s MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=%.9g T=0 Cond=1e12 TanD=0", hu * 0.635e-3);
        alumina.push_back(modes(sub, "W=0.6e-3 S=0.3e-3"));
    }
    EXPECT_NEAR(alumina[1].ze, alumina[0].ze, 1e-5 * alumina[0].ze);
    EXPECT_NEAR(alumina[1].zo, alumina[0].zo, 1e-5 * alumina[0].zo);
    EXPECT_NEAR(alumina[1].ke, alumina[0].ke, 1e-9 * alumina[0].ke);
    EXPECT_NEAR(alumina[1].ko, alumina[0].ko, 1e-9 * alumina[0].ko);
    for (size_t k = 2; k < alumina.size(); ++k) {
        EXPECT_LT(alumina[k].ze, alumina[k - 1].ze) << k;
        EXPECT_LT(alumina[k].zo, alumina[k - 1].zo) << k;
        EXPECT_LT(alumina[k].ke, alumina[k - 1].ke) << k;
        EXPECT_LE(alumina[k].ko, alumina[k - 1].ko) << k;
    }
    const double eta0 = 376.7303664;
    for (double hu : {1.0, 2.0}) {
        std::snprintf(sub, sizeof sub, "model s MSUB Er=1 Mur=1 H=1e-3 Hu=%g T=0 Cond=1e12 TanD=0", hu * 1e-3);
        const Modes air = modes(sub, "W=8e-3 S=0.5e-3");
        const double plates = eta0 / (8 + 8 / hu);
        EXPECT_LT(air.ze, plates) << hu;
        EXPECT_GT(air.ze, 0.85 * plates) << hu;
        EXPECT_LT(air.zo, air.ze) << hu;
        EXPECT_NEAR(air.ke, 1.0, 1e-12) << hu;
        EXPECT_NEAR(air.ko, 1.0, 1e-12) << hu;
    }
    NetlistRun refused;
    run_netlist_text("model s MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=0.635e-3 T=0 Cond=1e12 TanD=0\n"
                     "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                     "MCLIN:C1 1 2 3 4 Subst=\"s\" W=0.0635e-3 S=0.3e-3 L=5e-3\nS_Param:sp1 Freq=1e9\n",
                     "-N", refused);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("In component `C1': Cover height too small for the coupled lines."), std::string::npos)
        << refused.out;
}

// The taper as the cascade of its uniform sections, written here: N =
// round(sqrt(eeff) L f / 14989625) + 1 sections (at least 10) of the
// Hammerstad-Jensen statics at each section's mid width, Kirschning-Jansen
// eeff, the impedance by Getsinger's law Z sqrt(eeff/e0) (1 - e0/Er) /
// (2 - eeff/Er - e0/eeff) and the dielectric loss. Equal ends are one
// uniform line; a taper turned round exchanges its ports.
TEST(CorvaMicrostripNetlists, TaperIsTheCascadeOfItsSections)
{
    const SRun run = s_run_of("corva_mtaper_sparam.net", 3);
    const auto taper = [](const Substrate &s, double w1, double w2, double L, double f) {
        const double w = 2 * kPi * f, u1 = w1 / s.h, u2 = w2 / s.h, fn = f * s.h * 1e-6;
        const ml_paper::Static wide = ml_paper::statics(std::max(u1, u2), 0, s.er);
        const double ew = ml_paper::eeff_f(std::max(u1, u2), s.er, wide.eeff, fn);
        const int n = std::max(static_cast<int>(std::round(std::sqrt(ew) * L * f / 14989625.0)) + 1, 10);
        Abcd t{1, 0, 0, 1};
        for (int i = 0; i < n; ++i) {
            const double u = u1 + (i + 0.5) / n * (u2 - u1);
            const ml_paper::Static st = ml_paper::statics(u, 0, s.er);
            const double ef = ml_paper::eeff_f(u, s.er, st.eeff, fn);
            const double z = st.z0 * std::sqrt(ef / st.eeff) * (1 - st.eeff / s.er) / (2 - ef / s.er - st.eeff / ef);
            const double beta = w * std::sqrt(ef) / ml_paper::kC0;
            const double ad = 0.5 * s.tand * beta * s.er / (s.er - 1) * (1 - 1 / ef);
            Cx zc, gamma;
            ml_paper::telegrapher(z, ef, 0, ad, w, &zc, &gamma);
            const Cx gl = gamma * (L / n);
            t = t * Abcd{std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)};
        }
        return t;
    };
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        expect_two_port(run, k, 1, taper(kAlumina, 0.6e-3, 0.6e-3, 10e-3, f), 1e-7, "MTAPER uniform");
        expect_two_port(run, k, 3, taper(kLossyAlumina, 0.2e-3, 1e-3, 10e-3, f), 1e-7, "MTAPER");
        expect_two_port(run, k, 5, taper(kLossyAlumina, 1e-3, 0.2e-3, 10e-3, f), 1e-7, "MTAPER turned");
        EXPECT_NEAR(std::abs(run.s(k, 3, 3) - run.s(k, 6, 6)), 0.0, 1e-9);
    }
    expect_reciprocal_passive(run, 1, 6);
}

// MSTEP: equal widths are the 1e4 S through connection (1e-4 ohm in
// series), a step turned round exchanges S11 and S22, every step is
// reciprocal and passive; at 1 GHz, where the step is 0.003 wavelengths
// long, it is nearly a through with the impedances' reflection.
TEST(CorvaMicrostripNetlists, StepIsNearThroughAndTurnsRound)
{
    const SRun run = s_run_of("corva_mstep_sparam.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        expect_two_port(run, k, 1, two_port::series(1e-4), 1e-10, "MSTEP equal widths");
        EXPECT_LE(std::abs(run.s(k, 3, 3) - run.s(k, 6, 6)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 4, 4) - run.s(k, 5, 5)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 4, 3) - run.s(k, 6, 5)), 1e-9);
    }
    expect_reciprocal_passive(run, 1, 6);
    // Impedances of the two strips on 50 ohm ports: the through's reflection
    // |S11| of a 0-length junction of Za to Zb within 0.02 at 1 GHz.
    const ml_paper::Static narrow = ml_paper::statics(0.2 / 0.635, 0, 9.8), wide = ml_paper::statics(1.0 / 0.635, 0, 9.8);
    EXPECT_GT(narrow.z0, wide.z0);
    EXPECT_NEAR(std::norm(run.s(0, 4, 3)) + std::norm(run.s(0, 3, 3)), 1.0, 1e-9);
    EXPECT_LT(std::abs(run.s(0, 3, 3)), 0.02);
}

// MSTEP's rational form in the transient: the T network of its step
// inductance and capacitance settles at the through connection's 0.5 V.
TEST(CorvaMicrostripNetlists, StepLaplaceFormSettlesAtItsDcValue)
{
    const TranPlot plot = run_tran("corva_mstep_tran.net");
    const int b = plot.column("b"), a = plot.column("a");
    ASSERT_GE(b, 0) << plot.output;
    ASSERT_FALSE(plot.points.empty());
    EXPECT_NEAR(plot.points.back()[static_cast<size_t>(b)], 0.5, 1e-3);
    EXPECT_NEAR(plot.points.back()[static_cast<size_t>(a)], 0.5, 1e-3);
}

// MCFIL is MCLIN between strip a's near end and strip b's far end with the
// other two ends open through their fringing field (MLEF of zero length),
// on a lossless substrate of zero thickness where the two share their
// formulas; it is reciprocal, passive and finite.
TEST(CorvaMicrostripNetlists, FilterSectionIsThePairWithItsOpenEnds)
{
    const SRun run = s_run_of("corva_mcfil_sparam.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                expect_near(run.s(k, 1 + i, 1 + j), run.s(k, 3 + i, 3 + j), 1e-9,
                            "MCFIL S" + std::to_string(i + 1) + std::to_string(j + 1) + " at " + std::to_string(run.f(k)));
    expect_reciprocal_passive(run, 1, 2);
    // Coupled near a quarter wave (3 mm at 10 GHz is 0.26 guided wavelengths):
    // the section passes more at 10 GHz than at 1 GHz.
    EXPECT_GT(std::abs(run.s(2, 2, 1)), std::abs(run.s(0, 2, 1)));
}

// MGAP is the pi network of Kirschning, Jansen and Koster's gap: the series
// capacitance of its fit (the Er >= 6 variant on alumina, the other one on
// Er = 2.2) and at each side the share k of the open end's capacitance
// dl H sqrt(eeff) / (c0 Z) (k from Qa for Er >= 5, from Qb for Er <= 3).
TEST(CorvaMicrostripNetlists, GapIsItsPiNetworkOfCapacitances)
{
    const SRun run = s_run_of("corva_mgap_sparam.net", 3);
    const struct {
        double er, h, W, S;
        int first;
    } gaps[] = {{9.8, 0.635e-3, 0.6e-3, 0.1e-3, 1}, {2.2, 0.5e-3, 1.5e-3, 0.2e-3, 3}};
    for (const auto &g : gaps) {
        const double u = g.W / g.h, s = g.S / g.h, G = 0.272 + 0.07 * g.er;
        const bool high = g.er >= 6;
        const double cs = 1e-9 * g.h * 0.5 * (high ? 0.04598 : 0.04307) * (0.03 + std::pow(u, high ? 1.23 : 1.1)) * G *
                          std::exp(-1.86 * s) * (1 + 4.19 * (1 - std::exp(-(high ? 0.785 : 0.96) / std::sqrt(u))));
        const double qa = 0.107 * (u + 9) * std::pow(s, 3.23) + 2.09 * std::pow(s, 1.05) * (1.5 + 0.3 * u) / (1 + 0.6 * u);
        const double qb = 1.4867 * std::pow(s, 1.4);
        const double k = high ? qa / (1 + qa) : qb / (1 + qb);
        const ml_paper::Static st = ml_paper::statics(u, 0, g.er);
        for (size_t p = 0; p < run.points.size(); ++p) {
            const double f = run.f(p), w = 2 * kPi * f;
            const double ef = ml_paper::eeff_f(u, g.er, st.eeff, f * g.h * 1e-6);
            const double z = st.z0 * std::sqrt(ef / st.eeff) * (1 - st.eeff / g.er) / (2 - ef / g.er - st.eeff / ef);
            const double cp = ml_paper::open_end(u, ef, g.er) * g.h * std::sqrt(ef) / ml_paper::kC0 * k / z;
            const Cx jw(0, w);
            // The pi network: shunt Cp, series Cs, shunt Cp.
            const Abcd t = two_port::shunt(jw * cp) * two_port::series(1.0 / (jw * cs)) * two_port::shunt(jw * cp);
            expect_two_port(run, p, g.first, t, 1e-9, "MGAP Er " + std::to_string(g.er));
        }
    }
    expect_reciprocal_passive(run, 1, 4);
}

// MCLIN in the transient on its own mode lines: with every end in 50 ohm
// the even and odd modes (Kirschning-Jansen statics, delays L sqrt(eps)/c0)
// each carry half the source and bounce between ends of reflection
// (R - Z)/(R + Z); strip a's ends are the sum of the modes, strip b's
// (near- and far-end crosstalk) their difference.
TEST(CorvaMicrostripNetlists, CoupledPairCrosstalkFollowsItsModeWaves)
{
    const TranPlot plot = run_tran("corva_mclin_tran.net");
    const int n1 = plot.column("n1"), n2 = plot.column("n2"), f3 = plot.column("f3"), f4 = plot.column("f4");
    ASSERT_TRUE(n1 >= 0 && n2 >= 0 && f3 >= 0 && f4 >= 0) << plot.output;
    const ml_paper::Pair pair = ml_paper::coupled_statics(0.6 / 0.635, 0.3 / 0.635, 9.8);
    const double R = 50, L = 0.1;
    const auto ramp = [](double t) { return std::clamp(t / 0.2e-9, 0.0, 1.0); };
    // The near- and far-end voltages of one mode line at t.
    const auto mode = [&](double z, double eps, double t, bool far) {
        const double tau = L * std::sqrt(eps) / 299792458.0, gamma = (R - z) / (R + z), a0 = 0.5 * z / (R + z);
        double v = far ? 0.0 : a0 * ramp(t);
        for (int k = far ? 0 : 1; k < 40; ++k) {
            const double delay = far ? (2 * k + 1) * tau : 2 * k * tau;
            const double weight = far ? std::pow(gamma, 2 * k) : std::pow(gamma, 2 * k - 1);
            v += (1 + gamma) * weight * a0 * ramp(t - delay);
        }
        return v;
    };
    const auto at = [&](int c, double t) { return tran_value_at(plot, c, t); };
    for (double t : {0.3e-9, 0.7e-9, 1.0e-9, 1.3e-9, 2.0e-9, 3.0e-9, 5.5e-9}) {
        const double ne = mode(pair.ze, pair.eps_e, t, false), no = mode(pair.zo, pair.eps_o, t, false);
        const double fe = mode(pair.ze, pair.eps_e, t, true), fo = mode(pair.zo, pair.eps_o, t, true);
        EXPECT_NEAR(at(n1, t), ne + no, 0.01) << t;
        EXPECT_NEAR(at(n2, t), ne - no, 0.01) << t;
        EXPECT_NEAR(at(f4, t), fe + fo, 0.01) << t;
        EXPECT_NEAR(at(f3, t), fe - fo, 0.01) << t;
    }
}

// The junctions above DC: reciprocal, lossless (every column of S of unit
// power), finite; the T with equal through widths symmetric between its
// through ports, the cross of equal widths symmetric under its rotations.
TEST(CorvaMicrostripNetlists, JunctionsAreReciprocalAndLossless)
{
    const SRun run = s_run_of("corva_mjunction_sparam.net", 3);
    const struct {
        int first, ports;
    } junctions[] = {{1, 3}, {4, 4}};
    for (size_t k = 0; k < run.points.size(); ++k) {
        for (const auto &j : junctions)
            for (int c = j.first; c < j.first + j.ports; ++c) {
                double power = 0;
                for (int r = j.first; r < j.first + j.ports; ++r) {
                    power += std::norm(run.s(k, r, c));
                    EXPECT_LE(std::abs(run.s(k, r, c) - run.s(k, c, r)), 1e-9) << r << c;
                }
                EXPECT_NEAR(power, 1.0, 1e-9) << c << " at " << run.f(k);
            }
        EXPECT_LE(std::abs(run.s(k, 1, 1) - run.s(k, 2, 2)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 1, 3) - run.s(k, 2, 3)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 4, 4) - run.s(k, 5, 5)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 6, 4) - run.s(k, 7, 5)), 1e-9);
    }
}

// MSLIT above DC: reciprocal, symmetric and lossless.
TEST(CorvaMicrostripNetlists, SlitIsReciprocalAndLossless)
{
    const SRun run = s_run_of("corva_mslit_sparam.net", 3);
    expect_reciprocal_passive(run, 1, 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_NEAR(std::norm(run.s(k, 1, 1)) + std::norm(run.s(k, 2, 1)), 1.0, 1e-9);
        EXPECT_LE(std::abs(run.s(k, 1, 1) - run.s(k, 2, 2)), 1e-9);
    }
}

// Each microstrip line kind's help listing and refusals. A zero width, a
// cover below the substrate's top, a slit of no length or longer than a
// tenth of the wavelength, and a taper too long to cut into sections
// (seventeen million at 1 GHz) end the run naming the instance; a substrate
// name that is not a substrate too.
const std::vector<KindChecks> kMicrostripLineKinds = {
    {"MLIN",
     {"MLIN [:Name] n1 n2 ; (corva) ~TL", "Line Width", "Microstrip Substrate", "1st sidewall"},
     {{"model alu MSUB Er=9.8 H=0.635e-3\nMLIN:M7 1 2 Subst=\"alu\" W=0 L=1e-3\n",
       "UserValue(0.000000) <= MinLegalValue(0.000000) for W in M7"},
      {"R:r1 1 2 R=5\nMLIN:M10 1 2 Subst=\"r1\" W=0.6e-3 L=1e-3\n", "M10"}}},
    {"MLOC",
     {"MLOC [:Name] n1 ;", "Line Length", "Physical Temperature"},
     {{"model alu MSUB Er=9.8 H=0.635e-3 Hu=0.1e-3\nMLOC:M8 1 Subst=\"alu\" W=0.6e-3 L=1e-3\n",
       "for Subst Hu in M8"}}},
    {"MLSC", {"MLSC [:Name] n1 ;", "2nd sidewall"}, {}},
    {"MLEF", {"MLEF [:Name] n1 ;", "Line Width"}, {}},
    {"MBEND2", {"MBEND2 [:Name] n1 n2 ; (corva) Exact Laplace", "Conductor Width"}, {}},
    {"MBEND", {"MBEND [:Name] n1 n2 ; (corva) ~Laplace", "Angle of Bend", "Miter Fraction(M=X/D)"}, {}},
    {"MBEND3", {"MBEND3 [:Name] n1 n2 ; (corva) ~TL"}, {}},
    {"MCLIN", {"MCLIN [:Name] n1 n2 n3 n4 ; (corva) ~TL", "Space between Lines"}, {}},
    {"MTAPER",
     {"MTAPER [:Name] n1 n2 ;", "Line Width at pin 1"},
     {{"model alu MSUB Er=9.8 H=0.635e-3\nMTAPER:M11 1 2 Subst=\"alu\" W1=0.2e-3 W2=1e-3 L=1e5\n",
       "In component `M11': the taper is"}}},
    {"MSTEP", {"MSTEP [:Name] n1 n2 ;", "Conductor Width at pin 2"}, {}},
    {"MTEEO", {"MTEEO [:Name] n1 n2 n3 ; (corva) Exact Laplace", "Conductor Width at pin 3"}, {}},
    {"MCROSO", {"MCROSO [:Name] n1 n2 n3 n4 ; (corva) Exact Laplace", "Conductor Width of Line at Pin 4"}, {}},
    {"MGAP", {"MGAP [:Name] n1 n2 ; (corva) ~Laplace", "Length of Gap (spacing)"}, {}},
    {"MCFIL", {"MCFIL [:Name] n1 n2 <parameter=value> ... ; (corva)", "Spacing between Lines"}, {}},
    {"MSLIT",
     {},
     {{"model alu MSUB Er=9.8 H=0.635e-3\nMSLIT:M12 1 2 Subst=\"alu\" W=1e-3 D=0.5e-3 L=0\n",
       "In component `M12': the slit's length L must exceed 1e-6 H."},
      {"model alu MSUB Er=9.8 H=30e-3\nMSLIT:M13 1 2 Subst=\"alu\" W=30e-3 D=10e-3 L=20e-3\n",
       "In component `M13': the slit is longer than a tenth of the wavelength at 1e+09 Hz."}}},
};

TEST(CorvaMicrostripNetlists, HelpListsTheLinesAndStubs)
{
    expect_help_listings(kMicrostripLineKinds);
}

TEST(CorvaMicrostripNetlists, RefusalsNameTheInstance)
{
    expect_refusals(kMicrostripLineKinds);
}

} // namespace

namespace {

// The swept netlist of the sharing check: `variable` set by a ParamSweep over
// `values` (or fixed at `fixed` when it is not empty). The lines share their
// substrate; m1, the step's wide side and the lines m3.. follow the swept
// width wa, m2 has a fixed width that wa meets at 0.6 mm, and the substrate's
// Er is the variable er.
std::string sharing_netlist(const std::string &variable, const std::vector<std::string> &values,
                            const std::string &fixed)
{
    const auto value_of = [&](const std::string &name, const char *otherwise) {
        return name == variable && !fixed.empty() ? fixed : std::string(otherwise);
    };
    std::string text = "Options:opt0 ASCII_Rawfile=yes\nwa = " + value_of("wa", "0.6e-3") + "\ner = " +
                       value_of("er", "9.8") + "\n";
    text += "model alu MSUB Er=er Mur=1 H=0.635e-3 Hu=1000 T=5e-6 Cond=4.1e7 TanD=0.002 Rough=1e-6\n";
    for (int p = 1; p <= 6; ++p)
        text += "Port:p" + std::to_string(p) + " " + std::to_string(p) + " 0 Num=" + std::to_string(p) + " Z=50\n";
    text += "MLIN:m1 1 2 Subst=\"alu\" W=wa L=5e-3\n"
            "MLIN:m2 3 4 Subst=\"alu\" W=0.6e-3 L=5e-3\n"
            "MSTEP:s1 5 6 Subst=\"alu\" W1=wa W2=0.15e-3\n";
    // Ten more widths in a chain to port 1's line: more cross-sections than
    // any evaluation keeps at once.
    text += "MLIN:m3 2 10 Subst=\"alu\" W=wa*1.1 L=1e-3\n";
    for (int k = 4; k <= 12; ++k)
        text += "MLIN:m" + std::to_string(k) + " " + std::to_string(k + 6) + " " + std::to_string(k + 7) +
                " Subst=\"alu\" W=wa*" + std::to_string(1.0 + 0.1 * (k - 2)) + " L=1e-3\n";
    text += "R:r1 19 0 R=50\n";
    text += "SweepPlan:freqs Pt=1e9 Pt=7e9 Pt=20e9\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"freqs\"\n";
    if (fixed.empty()) {
        text += "SweepPlan:plan1";
        for (const std::string &v : values)
            text += " Pt=" + v;
        text += "\nParamSweep:sweep1 SweepVar=\"" + variable + "\" SweepPlan=\"plan1\" SimInstanceName=\"sp1\"\n";
    }
    return text;
}

} // namespace

// A swept width or substrate: each point of the sweep is the run made afresh
// at that value, every S entry the same number. The sweep runs its points in
// rising order; the width passes the fixed line's (0.6 mm, shared then) and
// leaves it again, so a term kept from an earlier point of another width or
// substrate would show.
TEST(CorvaMicrostripNetlists, SweptWidthAndSubstrateEqualFreshRuns)
{
    struct Case {
        const char *variable;
        std::vector<std::string> values; // rising
    } cases[] = {{"wa", {"0.2e-3", "0.35e-3", "0.6e-3", "1.1e-3"}}, {"er", {"4", "9.8", "12.9"}}};
    for (const Case &c : cases) {
        NetlistRun swept;
        run_netlist_text(sharing_netlist(c.variable, c.values, ""), "-N -r out.raw", swept);
        ASSERT_EQ(swept.status, 0) << swept.out;
        const std::vector<TextPlot> plots = text_plots(swept.file("out.raw"));
        ASSERT_EQ(plots.size(), c.values.size()) << c.variable;
        for (size_t p = 0; p < plots.size(); ++p) {
            ASSERT_EQ(plots[p].sweep.count(c.variable), 1u) << c.variable;
            EXPECT_DOUBLE_EQ(plots[p].sweep.at(c.variable), std::stod(c.values[p])) << c.variable;
            NetlistRun fresh;
            run_netlist_text(sharing_netlist(c.variable, c.values, c.values[p]), "-N -r out.raw", fresh);
            ASSERT_EQ(fresh.status, 0) << fresh.out;
            const std::vector<TextPlot> alone = text_plots(fresh.file("out.raw"));
            ASSERT_EQ(alone.size(), 1u) << c.variable;
            ASSERT_EQ(alone[0].names, plots[p].names) << c.variable;
            ASSERT_EQ(alone[0].points.size(), 3u) << c.variable;
            ASSERT_EQ(plots[p].points.size(), 3u) << c.variable;
            for (size_t k = 0; k < 3; ++k)
                for (size_t i = 0; i < alone[0].names.size(); ++i)
                    EXPECT_EQ(plots[p].points[k][i], alone[0].points[k][i])
                        << c.variable << " = " << c.values[p] << ", point " << k << ", " << alone[0].names[i];
        }
    }
}
