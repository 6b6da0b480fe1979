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

} // namespace

// A linear model of the table that is not built yet is refused by name,
// before any analysis runs.
TEST(MicrostripNetlists, UnbuiltTableModelsAreNotAvailable)
{
    for (const char *element : {"MLIN:x1 1 2 Subst=\"sub1\"", "SLCTL:x1 1 2 3 4", "vsgf_device:x1 1 2"})
        expect_text_refused(kSubstrate + kPorts + element + "\n" + kAnalysis, "is not available in this build", element);
}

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

// The noise at the input of the open lossy line beside 50 ohm is the
// thermal noise 4 k T Re(Z) of the two in parallel, Zin = Zc coth(gamma L).
TEST(MicrostripNetlists, MstlNoiseIsThermalNoiseOfItsLoss)
{
    NetlistRun run;
    run_netlist("ms_mstl_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const TextPlot &plot = plots[0];
    const size_t column =
        static_cast<size_t>(std::find(plot.names.begin(), plot.names.end(), "a.noise") - plot.names.begin());
    ASSERT_LT(column, plot.names.size()) << run.out;
    const Abcd t = dielectric_loss_line(0.6e-3 / 0.635e-3, 9.8, 0.635e-3, 0.02, 1e9, 20e-3);
    const Cx zin = t.a / t.c, z = 1.0 / (1.0 / zin + 1.0 / 50.0);
    const double expected = std::sqrt(4 * kBoltzmann * 290.0 * z.real());
    EXPECT_NEAR(plot.points.at(0)[column].real(), expected, 1e-5 * expected);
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

// The help lists the model's parameters and its terminals.
TEST(MicrostripNetlists, HelpListsTheModelsParameters)
{
    const struct {
        const char *kind, *terminals;
        std::vector<const char *> rows;
    } kinds[] = {
        {"MSTL", "MSTL [:Name] n1 n2 ;", {"Width of microstrip line", "Length of microstrip line", "Substrate label"}},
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
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(options + "model sub1 MSUB " + c.substrate + "\n" + kPorts + "MSTL:x1 1 2 Subst=\"sub1\" " +
                             c.width + " L=1e-3\n" + kAnalysis,
                         "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        if (c.warning)
            EXPECT_NE(run.out.find(c.warning), std::string::npos) << c.width << "\n" << run.out;
        else
            EXPECT_EQ(run.out.find("In component `x1'"), std::string::npos) << c.width << "\n" << run.out;
    }
}
