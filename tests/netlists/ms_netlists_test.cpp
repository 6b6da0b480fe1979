// Whole runs of the program on netlists of the microstrip linear models,
// each result read back from the rawfile against the closed form evaluated
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/coupled_microstrip_closed_forms.h"
#include "../devices/distributed/microstrip_closed_forms.h"
#include "hb_run.h"
#include "netlist_run.h"

namespace {

using namespace two_port;
constexpr double kBoltzmann = 1.380658e-23;

const std::string kSubstrate = "model sub1 MSUB Er=9.6 H=0.254e-3\n";
const std::string kPorts = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
const std::string kAnalysis = "S_Param:sp1 Freq=1e9\n";

// The points of a run with the column of each variable by name.
struct Points {
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points;
    size_t column(const std::string &name) const
    {
        auto found = std::find(names.begin(), names.end(), name);
        EXPECT_NE(found, names.end()) << name;
        return static_cast<size_t>(found - names.begin());
    }
    Cx at(size_t point, const std::string &name) const { return points[point][column(name)]; }
};

Points run_points(const char *netlist, size_t count)
{
    std::string output;
    const std::string raw = run_netlist(netlist, &output);
    Points run;
    EXPECT_FALSE(raw.empty()) << output;
    run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << output;
    if (run.points.size() != count)
        run.points.assign(count, std::vector<Cx>(run.names.size() + 1));
    return run;
}

// The chain matrix of a line of characteristic impedance zc and
// propagation constant gamma, length l.
Abcd line(Cx zc, Cx gamma, double l)
{
    const Cx gl = gamma * l;
    return {std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)};
}
Abcd lossless_line(const hj::Line &l, double f, double length)
{
    return line(l.z0, Cx(0, 2 * hj::kPi * f * std::sqrt(l.eeff) / hj::kLight), length);
}

// A run's S at every point against the two-port `expected` gives at f.
template <typename Expected>
void expect_s(const Points &run, Cx z1, Cx z2, double tolerance, Expected expected, const char *what)
{
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.points[k][0].real();
        const S2 s = abcd_to_s(expected(f), z1, z2);
        const Cx want[4] = {s.s11, s.s12, s.s21, s.s22};
        const char *names[4] = {"S[1,1]", "S[1,2]", "S[2,1]", "S[2,2]"};
        for (int i = 0; i < 4; ++i)
            EXPECT_LE(std::abs(run.at(k, names[i]) - want[i]), tolerance)
                << what << " " << names[i] << " at " << f << ": " << run.at(k, names[i]) << " vs " << want[i];
    }
}

// The dispersive line with the loss tangent's shunt conductance per metre,
// w Er TanD (eeff - 1) / ((Er - 1) sqrt(eeff) Z0 c) of the static eeff and Z0.
Abcd dielectric_loss_line(double u, double er, double H, double tand, double f, double length)
{
    const double e0 = hj::eeff(u, er), z0 = hj::z01(u) / std::sqrt(e0), w = 2 * hj::kPi * f;
    const hj::Line l = hj::dispersed(z0, e0, er, H, f);
    const double v = hj::kLight / std::sqrt(l.eeff);
    const Cx series(0, w * l.z0 / v), shunt(w * er * tand * (e0 - 1) / ((er - 1) * std::sqrt(e0) * z0 * hj::kLight),
                                            w / (l.z0 * v));
    return line(std::sqrt(series / shunt), std::sqrt(series * shunt), length);
}

// A run of `netlist` that finishes with `warning` in its output, or (null)
// with no text beginning `tag`.
void expect_warning(const std::string &netlist, const char *tag, const char *warning)
{
    NetlistRun run;
    run_netlist_text(netlist, "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    if (warning)
        EXPECT_NE(run.out.find(warning), std::string::npos) << netlist << "\n" << run.out;
    else
        EXPECT_EQ(run.out.find(tag), std::string::npos) << netlist << "\n" << run.out;
}

} // namespace

// MSTL between 50 ohm ports: the dispersive Hammerstad-Jensen line from 1 to
// 41 GHz (f H up to 26 GHz mm), with and without metal thickness. The
// library's coefficients carry six digits.
TEST(MicrostripNetlists, MstlFollowsTheDispersiveLine)
{
    const double H = 0.635e-3, W = 0.6e-3, L = 10e-3, Er = 9.8;
    for (double t : {0.0, 10e-6}) {
        const char *netlist = t == 0 ? "ms_mstl_dispersion.net" : "ms_mstl_thickness.net";
        const Points run = run_points(netlist, 5);
        expect_s(run, 50, 50, 2e-5, [&](double f) { return lossless_line(hj::at(W / H, t / H, Er, H, f), f, L); },
                 netlist);
    }
    // Dispersion matters at the top: the static line is far off there.
    const Points run = run_points("ms_mstl_dispersion.net", 5);
    const S2 flat = abcd_to_s(lossless_line(hj::at(W / H, 0, Er, H, 1e3), 41e9, L), 50, 50);
    EXPECT_GT(std::abs(run.at(4, "S[2,1]") - flat.s21), 0.05);
}

// The loss tangent's shunt conductance on a thin perfect strip, and the
// quarter-wave transformer into 100 ohm.
TEST(MicrostripNetlists, MstlDielectricLossAndQuarterWaveTransformer)
{
    const double H = 0.635e-3, Er = 9.8;
    const Points lossy = run_points("ms_mstl_tand.net", 3);
    expect_s(lossy, 50, 50, 2e-5, [&](double f) { return dielectric_loss_line(0.6e-3 / H, Er, H, 0.01, f, 10e-3); },
             "ms_mstl_tand.net");
    EXPECT_LT(std::abs(lossy.at(2, "S[2,1]")), 1 - 1e-4);
    const Points matched = run_points("ms_mstl_quarter_wave.net", 3);
    const double W = 0.2667e-3, L = 5.94e-3;
    expect_s(matched, 50, 100, 2e-5, [&](double f) { return lossless_line(hj::at(W / H, 0, Er, H, f), f, L); },
             "ms_mstl_quarter_wave.net");
    EXPECT_LT(std::abs(matched.at(1, "S[1,1]")), 0.02);
    EXPECT_GT(std::abs(matched.at(0, "S[1,1]")), std::abs(matched.at(1, "S[1,1]")));
}

// At DC the lossy line is its DC resistance L / (Cond T W) in the divider.
TEST(MicrostripNetlists, MstlDcIsItsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms_mstl_dc.net", &output);
    const double r = 0.1 / (5.8e7 * 5e-6 * 0.1e-3), current = 1 / (100 + r);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1 - 50 * current, 1e-6);
    EXPECT_NEAR(dc.at("b"), 50 * current, 1e-6);
}

// The noise density of a run at a node of its first plot.
double noise_at(const char *netlist, const char *node)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    if (plots.empty()) {
        ADD_FAILURE() << run.out;
        return 0;
    }
    const TextPlot &plot = plots[0];
    const size_t column = static_cast<size_t>(
        std::find(plot.names.begin(), plot.names.end(), std::string(node) + ".noise") - plot.names.begin());
    if (column >= plot.names.size()) {
        ADD_FAILURE() << run.out;
        return 0;
    }
    return plot.points.at(0)[column].real();
}

// The noise at the input of the open lossy line beside 50 ohm is the
// thermal noise 4 k T Re(Z) of the two in parallel, Zin = Zc coth(gamma L).
TEST(MicrostripNetlists, MstlNoiseIsThermalNoiseOfItsLoss)
{
    const Abcd t = dielectric_loss_line(0.6e-3 / 0.635e-3, 9.8, 0.635e-3, 0.02, 1e9, 20e-3);
    const Cx zin = t.a / t.c, z = 1.0 / (1.0 / zin + 1.0 / 50.0);
    const double expected = std::sqrt(4 * kBoltzmann * 290.0 * z.real());
    EXPECT_NEAR(noise_at("ms_mstl_noise.net", "a"), expected, 1e-5 * expected);
}

// Harmonic balance of the line under a small tone equals the AC answer:
// harmonic 1 at the load is the divider through the line, the others 0.
TEST(MicrostripNetlists, MstlHarmonicBalanceIsTheAcAnswer)
{
    const Abcd t = dielectric_loss_line(0.6e-3 / 0.635e-3, 9.8, 0.635e-3, 0.02, 1e9, 20e-3);
    // V = 1 mV through 50 ohm into the line loaded by 50 ohm.
    const Cx vb = 1e-3 / (t.a + t.b / 50.0 + 50.0 * (t.c + t.d / 50.0));
    expect_node_phasors("ms_mstl_hb.net", "b", {0.0, vb, 0.0, 0.0}, 1e-5 * std::abs(vb));
}

// The S-form models in harmonic balance: a diode at the driven terminal
// makes the solve non-linear, and at a drive of 10 uV (second-order terms
// (10 uV / Vt)^2, about 1.5e-7) the fundamental at every terminal equals the
// AC answer about the same operating point. Each model's other terminals
// are loaded by unequal resistors, so every entry of its matrix shows.
TEST(MicrostripNetlists, SFormModelsInHarmonicBalanceAreTheirAcAnswer)
{
    const struct {
        const char *element; // its terminals 2, 3, ...
        int terminals;
    } cases[] = {
        {"MSTL:x1 2 3 W=0.6e-3 L=20e-3 Subst=\"cu\"", 2},
        {"MSCTL:x1 2 3 4 5 W=0.635e-3 S=0.3175e-3 L=8e-3 Subst=\"cu\"", 4},
        {"MSTEE:x1 2 3 4 W1=0.2e-3 W2=0.6e-3 W3=1e-3 Subst=\"cu\"", 3},
        {"MTEE:x1 2 3 4 W1=0.2e-3 W2=0.6e-3 W3=1e-3 Subst=\"cu\"", 3},
        {"MSCROSS:x1 2 3 4 5 W1=0.2e-3 W2=0.6e-3 W3=0.3e-3 W4=1e-3 Subst=\"cu\"", 4},
        {"MCROS:x1 2 3 4 5 W1=0.2e-3 W2=0.6e-3 W3=0.3e-3 W4=1e-3 Subst=\"cu\"", 4},
        {"MSTAPER:x1 2 3 W1=0.2e-3 W2=1e-3 L=20e-3 Subst=\"cu\"", 2},
    };
    const double loads[] = {30, 75, 120};
    for (const auto &c : cases) {
        std::string text = "Options:opt0 ASCII_Rawfile=yes\n"
                           "model cu MSUB Er=9.8 H=0.635e-3 T=5e-6 Cond=5.8e7 Rough=1e-6 TanD=2e-3\n"
                           "model dm Diode Is=1e-14\n"
                           "V_Source:v1 1 0 Vdc=0.7 V[1]=1e-5 Vac=1e-5\n"
                           "R:r1 1 2 R=50\n"
                           "dm:d1 2 0\n";
        text += std::string(c.element) + "\n";
        for (int k = 1; k < c.terminals; ++k)
            text += "R:rl" + std::to_string(k) + " " + std::to_string(k + 2) + " 0 R=" +
                    std::to_string(loads[k - 1]) + "\n";
        text += "HB:hb1 Freq=3e9 Order=5\nAC:ac1 Freq=3e9\n";
        NetlistRun run;
        run_netlist_text(text, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << c.element << "\n" << run.out;
        const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_EQ(plots.size(), 2u) << c.element;
        const TextPlot &hb = plots[0], &ac = plots[1];
        ASSERT_GE(hb.points.size(), 2u) << c.element;
        ASSERT_EQ(ac.points.size(), 1u) << c.element;
        for (int k = 0; k < c.terminals; ++k) {
            const std::string node = std::to_string(k + 2);
            const size_t h = static_cast<size_t>(std::find(hb.names.begin(), hb.names.end(), node) - hb.names.begin());
            const size_t a = static_cast<size_t>(std::find(ac.names.begin(), ac.names.end(), node) - ac.names.begin());
            ASSERT_LT(h, hb.names.size()) << c.element << " " << node;
            ASSERT_LT(a, ac.names.size()) << c.element << " " << node;
            const Cx fundamental = hb.points[1][h], small_signal = ac.points[0][a];
            EXPECT_GT(std::abs(small_signal), 1e-8) << c.element << " " << node;
            EXPECT_LE(std::abs(fundamental - small_signal), 1e-6 * std::abs(small_signal)) << c.element << " " << node;
        }
    }
}

// The help lists the model's parameters and its terminals.
TEST(MicrostripNetlists, HelpListsTheModelsParameters)
{
    const struct {
        const char *kind, *terminals;
        std::vector<const char *> rows;
    } kinds[] = {
        {"MSTL", "MSTL [:Name] n1 n2 ;", {"Width of microstrip line", "Length of microstrip line", "Substrate label"}},
        {"MSCTL", "MSCTL [:Name] n1 n2 n3 n4 ;",
         {"Width of coupled microstrip line", "Space of coupled microstrip line", "Length of coupled microstrip line"}},
        {"MSTEE", "MSTEE [:Name] n1 n2 n3 ",
         {"Width of port 1 of microstrip line", "Width of port 3 of microstrip line", "Substrate label"}},
        {"MTEE", "MTEE [:Name] n1 n2 n3 ", {"Width of port 2 of microstrip line", "Physical Temperature"}},
        {"MSLANGE", "MSLANGE [:Name] thru1 cpl2 cpl3 thru4",
         {"Interdigital trace width", "Spacing", "Length", "Number of fingers"}},
        {"MSIDC", "MSIDC [:Name] t1 t2", {"Finger Width", "Finger Spacing", "End Gap", "Number of Fingers"}},
        {"MSIDCF", "MSIDCF [:Name] t1 t2", {"Terminal Strip Width", "Feeder Strip Width"}},
    };
    for (const auto &k : kinds) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + k.kind).c_str(), run);
        EXPECT_NE(run.out.find(k.terminals), std::string::npos) << run.out;
        for (const char *row : k.rows)
            EXPECT_NE(run.out.find(row), std::string::npos) << k.kind << " " << row << "\n" << run.out;
    }
}

// The range warnings name the instance; a value exactly at its bound passes
// (the margins are a relative 1e-10).
TEST(MicrostripNetlists, MstlRangeWarnings)
{
    const std::string options = "Options:opt0 GiveAllWarnings=yes\n";
    const struct {
        const char *substrate, *width, *warning; // warning null: none
    } cases[] = {
        {"Er=9.6 H=1e-4", "W=1.0001e-2", "In component `x1': W > 100*H"},
        {"Er=9.6 H=1e-4", "W=1e-2", nullptr},
        {"Er=9.6 H=1e-4", "W=0.9999e-6", "In component `x1': W < .01*H"},
        {"Er=9.6 H=1e-4", "W=1e-6", nullptr},
        {"Er=50.001 H=1e-4", "W=1e-4", "In component `x1': Er > 50"},
        {"Er=50 H=1e-4", "W=1e-4", nullptr},
    };
    for (const auto &c : cases)
        expect_warning(options + "model sub1 MSUB " + c.substrate + "\n" + kPorts + "MSTL:x1 1 2 Subst=\"sub1\" " +
                           c.width + " L=1e-3\n" + kAnalysis,
                       "In component `x1'", c.warning);
}

// MSCTL's Y between its four ports: ports 1 and 4 on one strip, 1 and 2 at
// one end, so Y11 + Y12 and Y14 + Y13 are the even mode's self and transfer
// admittances (-j cot(theta) / Z, j / (Z sin(theta))) and the differences
// the odd mode's; each against the Kirschning-Jansen modes, and the matrix
// keeps the pair's symmetry.
TEST(MicrostripNetlists, MsctlEvenAndOddModes)
{
    const double H = 0.635e-3, Er = 9.8, L = 8e-3;
    const Points run = run_points("ms_msctl_modes.net", 3);
    const kj::Modes m = kj::static_modes(1.0, 0.5, Er);
    auto y = [&](size_t k, int i, int j) { return run.at(k, "Y[" + std::to_string(i) + "," + std::to_string(j) + "]"); };
    for (size_t k = 0; k < 3; ++k) {
        const double f = run.points[k][0].real(), w = 2 * hj::kPi * f;
        const kj::Modes want = kj::dispersed(1.0, 0.5, Er, f * H * 1e-6, m);
        auto check = [&](Cx self, Cx transfer, double z, double eps, const char *mode) {
            const double theta = std::acos(-self.imag() / transfer.imag());
            const double got_z = 1 / (std::sin(theta) * transfer.imag());
            const double got_eps = std::pow(theta * hj::kLight / (w * L), 2);
            EXPECT_NEAR(got_z, z, 1e-6 * z) << mode << " at " << f;
            EXPECT_NEAR(got_eps, eps, 1e-6 * eps) << mode << " at " << f;
        };
        check(y(k, 1, 1) + y(k, 1, 2), y(k, 1, 4) + y(k, 1, 3), want.ze, want.ee, "even");
        check(y(k, 1, 1) - y(k, 1, 2), y(k, 1, 4) - y(k, 1, 3), want.zo, want.eo, "odd");
        const int pattern[4][4] = {{1, 2, 3, 4}, {2, 1, 4, 3}, {3, 4, 1, 2}, {4, 3, 2, 1}};
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; j <= 4; ++j)
                EXPECT_NEAR(std::abs(y(k, i, j) - y(k, 1, pattern[i - 1][j - 1])), 0, 1e-12 * std::abs(y(k, 1, 1)))
                    << i << j;
    }
}

// DC through one strip of the pair is that strip's resistance L / (Cond T W);
// the other strip, held by 1 kohm at both ends, stays at 0 V. A Lange coupler
// of two fingers is the same pair.
TEST(MicrostripNetlists, MsctlDcIsOneStripsResistance)
{
    for (const char *netlist : {"ms_msctl_dc.net", "ms_mslange_dc.net"}) {
        std::string output;
        const std::map<std::string, double> dc = dc_point(netlist, &output);
        const double r = 0.1 / (5.8e7 * 5e-6 * 0.1e-3), current = 1 / (100 + r);
        ASSERT_TRUE(dc.count("a") && dc.count("b") && dc.count("c")) << output;
        EXPECT_NEAR(dc.at("a"), 1 - 50 * current, 1e-6);
        EXPECT_NEAR(dc.at("b"), 50 * current, 1e-6);
        EXPECT_NEAR(dc.at("c"), 0, 1e-9);
        EXPECT_NEAR(dc.at("d"), 0, 1e-9);
    }
}

// Port 1 of the pair with the other three grounded is Y11 = (ye + yo) / 2 of
// the two lossy mode lines, y = Yc coth(gamma L), each with the loss
// tangent's conductance of its static mode; the noise beside 50 ohm is the
// thermal noise of that admittance and the resistor in parallel.
TEST(MicrostripNetlists, MsctlNoiseIsThermalNoiseOfItsLoss)
{
    const double H = 0.635e-3, Er = 9.8, tand = 0.02, L = 8e-3, f = 2e9, w = 2 * hj::kPi * f;
    const kj::Modes m = kj::static_modes(1.0, 0.5, Er), d = kj::dispersed(1.0, 0.5, Er, f * H * 1e-6, m);
    auto self = [&](double z, double eps, double z0, double eps0) {
        const double v = hj::kLight / std::sqrt(eps);
        const Cx series(0, w * z / v);
        const Cx shunt(w * Er * tand * (eps0 - 1) / (std::sqrt(eps0) * z0 * (Er - 1) * hj::kLight), w / (v * z));
        const Cx gl = std::sqrt(series * shunt) * L;
        return std::sqrt(shunt / series) * std::cosh(gl) / std::sinh(gl);
    };
    const Cx y11 = (self(d.ze, d.ee, m.ze, m.ee) + self(d.zo, d.eo, m.zo, m.eo)) / 2.0;
    const Cx z = 1.0 / (y11 + 1.0 / 50.0);
    const double expected = std::sqrt(4 * kBoltzmann * 290.0 * z.real());
    EXPECT_NEAR(noise_at("ms_msctl_noise.net", "a"), expected, 1e-5 * expected);
}

// MSTEE and MTEE between three 50 ohm ports at 1 and 3 MHz: referred to
// their own line impedances and renormalised by the ports, the junction is
// the ideal node (S_kk = -1/3, S_jk = 2/3); its reactances there are parts in
// 1e5 of the line impedances.
TEST(MicrostripNetlists, TeesAtLowFrequencyAreTheIdealJunction)
{
    for (const char *netlist : {"ms_mstee_junction.net", "ms_mtee_junction.net"}) {
        const Points run = run_points(netlist, 2);
        for (size_t k = 0; k < 2; ++k)
            for (int i = 1; i <= 3; ++i)
                for (int j = 1; j <= 3; ++j) {
                    const Cx s = run.at(k, "S[" + std::to_string(i) + "," + std::to_string(j) + "]");
                    EXPECT_NEAR(std::abs(s - (i == j ? -1.0 / 3 : 2.0 / 3)), 0, 1e-4) << netlist << " " << i << j;
                }
    }
}

// MSCROSS and MCROS between four 50 ohm ports at 1 and 3 MHz, as their Y,
// are the node joining them: S_kk = -1/2, S_jk = 1/2.
TEST(MicrostripNetlists, CrossesAtLowFrequencyAreTheIdealJunction)
{
    for (const char *netlist : {"ms_mscross_junction.net", "ms_mcros_junction.net"}) {
        const Points run = run_points(netlist, 2);
        for (size_t k = 0; k < 2; ++k)
            for (int i = 1; i <= 4; ++i)
                for (int j = 1; j <= 4; ++j) {
                    const Cx s = run.at(k, "S[" + std::to_string(i) + "," + std::to_string(j) + "]");
                    EXPECT_NEAR(std::abs(s - (i == j ? -0.5 : 0.5)), 0, 1e-4) << netlist << " " << i << j;
                }
    }
}

// At DC an S-model junction is an ideal node.
TEST(MicrostripNetlists, MsteeDcIsANode)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms_mstee_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b") && dc.count("c")) << output;
    for (const char *node : {"a", "b", "c"})
        EXPECT_NEAR(dc.at(node), 0.5, 1e-6) << node;
}

// At DC the cross is one node.
TEST(MicrostripNetlists, MscrossDcIsANode)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms_mscross_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("d")) << output;
    for (const char *node : {"a", "b", "c", "d"})
        EXPECT_NEAR(dc.at(node), 0.5, 1e-6) << node;
}

// The taper far shorter than a wavelength passes all power between 50 ohm
// ports (its own references renormalised); turned round, its reflections
// change places and its transmission stays.
TEST(MicrostripNetlists, MstaperMatchedAndReversed)
{
    const Points matched = run_points("ms_mstaper_matched.net", 2);
    for (size_t k = 0; k < 2; ++k) {
        // Only the through phase of its 20 mm remains (1e-3 rad at 1 MHz).
        EXPECT_NEAR(std::abs(matched.at(k, "S[1,1]")), 0, 1e-3);
        EXPECT_NEAR(std::abs(matched.at(k, "S[2,1]")), 1, 1e-5);
    }
    const Points both = run_points("ms_mstaper_reversed.net", 3);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(std::abs(both.at(k, "S[1,1]") - both.at(k, "S[4,4]")), 0, 1e-12);
        EXPECT_NEAR(std::abs(both.at(k, "S[2,2]") - both.at(k, "S[3,3]")), 0, 1e-12);
        EXPECT_NEAR(std::abs(both.at(k, "S[2,1]") - both.at(k, "S[4,3]")), 0, 1e-12);
        EXPECT_GT(std::abs(both.at(k, "S[1,1]") - both.at(k, "S[2,2]")), 1e-3);
    }
}

// The taper's warnings name the instance; a ratio exactly at its bound
// passes.
TEST(MicrostripNetlists, MstaperWarnings)
{
    const std::string options = "Options:opt0 GiveAllWarnings=yes\n";
    const struct {
        const char *values, *warning; // warning null: none
    } cases[] = {
        {"W1=0.5e-3 W2=0.5e-3 L=5e-3", "In component `t1': W2 = W1"},
        {"W1=0.2e-3 W2=1e-3 L=0.4e-3", "In component `t1': L < (ABS(W1-W2)*0.6), TRANSITION TOO ABRUPT"},
        {"W1=1.0001e-2 W2=1e-3 L=20e-3", "In component `t1': W1 >100.0*H"},
        {"W1=1e-2 W2=1e-3 L=20e-3", nullptr},
    };
    for (const auto &c : cases)
        expect_warning(options + "model sub1 MSUB Er=9.6 H=1e-4\n" + kPorts + "MSTAPER:t1 1 2 Subst=\"sub1\" " +
                           c.values + "\n" + kAnalysis,
                       "In component `t1'", c.warning);
}

// A Lange coupler of two fingers is the coupled pair of its strips: at low
// frequency (no dispersion) its Y equals MSCTL's for the same strips, to a
// part in 1e4 of the matrix's size (its entries nearly cancel there).
TEST(MicrostripNetlists, TwoFingerLangeIsTheCoupledPair)
{
    const Points run = run_points("ms_mslange_pair.net", 2);
    auto y = [&](size_t k, int i, int j) { return run.at(k, "Y[" + std::to_string(i) + "," + std::to_string(j) + "]"); };
    for (size_t k = 0; k < 2; ++k)
        for (int i = 1; i <= 4; ++i)
            for (int j = 1; j <= 4; ++j)
                EXPECT_NEAR(std::abs(y(k, i, j) - y(k, i + 4, j + 4)), 0, 1e-4 * std::abs(y(k, 5, 5)))
                    << i << j << " at " << run.points[k][0].real();
}

// An odd number of fingers leaves one without its partner: warned, and
// evaluated; N = 4.3 rounds to an even count but is not one, N = 3.7 is
// below four but not odd.
TEST(MicrostripNetlists, LangeOddFingerCount)
{
    const std::string card = "Options:opt0 GiveAllWarnings=yes\nmodel sub1 MSUB Er=9.8 H=0.635e-3\n"
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                             "Port:p4 4 0 Num=4 Z=50\nMSLANGE:g1 1 2 3 4 Wf=0.1e-3 S=0.1e-3 L=3e-3 Subst=\"sub1\" ";
    const struct {
        const char *n;
        bool odd;
    } cases[] = {{"N=5", true}, {"N=4.3", true}, {"N=3.7", false}, {"N=4", false}};
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(card + c.n + "\n" + kAnalysis, "-N", run);
        EXPECT_EQ(run.status, 0) << c.n << "\n" << run.out;
        EXPECT_EQ(run.out.find("Number of Fingers is Odd") != std::string::npos, c.odd) << c.n << "\n" << run.out;
    }
}

// The interdigital capacitor's line model: far below its first resonance
// the pair of finger lines with two open ends is a capacitor network, so
// Y / (j w) stays the same from 1 to 3 MHz with no real part, the network is
// reciprocal and symmetric (Y11 = Y22), and the series capacitance -Y12 / (j w)
// is positive. Its lossy path with practically no loss (1e12 S/m) agrees
// with the lossless one.
TEST(MicrostripNetlists, MsidcIsACapacitorOnBothPaths)
{
    const Points run = run_points("ms_msidc_paths.net", 3);
    auto y = [&](size_t k, int i, int j) { return run.at(k, "Y[" + std::to_string(i) + "," + std::to_string(j) + "]"); };
    const double w0 = 2 * hj::kPi * run.points[0][0].real();
    const double series = -y(0, 1, 2).imag() / w0, self = y(0, 1, 1).imag() / w0;
    EXPECT_GT(series, 0);
    EXPECT_GT(self, series);
    for (size_t k = 0; k < 3; ++k) {
        const double w = 2 * hj::kPi * run.points[k][0].real();
        EXPECT_NEAR(-y(k, 1, 2).imag() / w, series, 1e-4 * series);
        EXPECT_NEAR(y(k, 1, 1).imag() / w, self, 1e-4 * self);
        EXPECT_NEAR(std::abs(y(k, 1, 1) - y(k, 2, 2)), 0, 1e-9 * std::abs(y(k, 1, 1)));
        EXPECT_NEAR(std::abs(y(k, 1, 2) - y(k, 2, 1)), 0, 1e-9 * std::abs(y(k, 1, 1)));
        EXPECT_NEAR(y(k, 1, 1).real(), 0, 1e-9 * std::abs(y(k, 1, 1)));
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j)
                EXPECT_NEAR(std::abs(y(k, i + 2, j + 2) - y(k, i, j)), 0, 1e-4 * std::abs(y(k, 1, 1))) << i << j;
    }
}

// The centre-fed capacitor with feeders as wide as its finger block (X = 1):
// the step inductances vanish and each step is the shunt capacitance
// Cs = sqrt(P Wf) (-1.086 ln Er - 0.84) pF/m. Far below resonance the half
// terminal strip at each side (length P/2, a strip of Wt: Wheeler's
// Z = 60 ln(8/u + u/4) / sqrt(et), et = (Er + 1 + (Er - 1) / sqrt(1 + 10/u)) / 2)
// is its shunt capacitance (P/2) sqrt(et) / (c Z), so the Y is MSIDC's with
// j w (Cs + that) added at each port.
TEST(MicrostripNetlists, MsidcfIsTheFingerRegionWithItsSteps)
{
    const Points run = run_points("ms_msidcf_step.net", 2);
    auto y = [&](size_t k, int i, int j) { return run.at(k, "Y[" + std::to_string(i) + "," + std::to_string(j) + "]"); };
    const double P = 8 * (0.1e-3 + 0.1e-3) - 0.1e-3, Wf = 1.5e-3;
    const double Cs = std::sqrt(P * Wf) * (-1.086 * std::log(9.8) - 0.84) * 1e-12;
    const double u = 0.5e-3 / 0.635e-3, et = (9.8 + 1 + (9.8 - 1) / std::sqrt(1 + 10 / u)) / 2;
    const double Ct = (P / 2) * std::sqrt(et) / (hj::kLight * 60 * std::log(8 / u + u / 4) / std::sqrt(et));
    for (size_t k = 0; k < 2; ++k) {
        const double w = 2 * hj::kPi * run.points[k][0].real();
        const double scale = std::abs(y(k, 1, 2));
        EXPECT_NEAR(std::abs(y(k, 3, 3) - (y(k, 1, 1) + Cx(0, w * (Cs + Ct)))), 0, 1e-3 * scale);
        EXPECT_NEAR(std::abs(y(k, 4, 4) - (y(k, 2, 2) + Cx(0, w * (Cs + Ct)))), 0, 1e-3 * scale);
        EXPECT_NEAR(std::abs(y(k, 3, 4) - y(k, 1, 2)), 0, 1e-3 * scale);
        EXPECT_NEAR(std::abs(y(k, 4, 3) - y(k, 2, 1)), 0, 1e-3 * scale);
    }
}
