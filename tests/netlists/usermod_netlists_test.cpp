// Whole runs of the program with the shipped coupled-inductor models COUPLR2
// and COUPLR3: their help, DC through the evaluation at 1 rad/s and the DC
// repair, AC between terminations against the winding equations solved by
// hand, and the parameter checks that refuse an instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../usermod/step_response.h"
#include "hb_follow_check.h"
#include "hb_run.h"
#include "netlist_run.h"
#include "plot_columns.h"

namespace {

using Cx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
// Method 4 of the DC repair puts 5e-5 ohm in series with every terminal, so
// each winding between two terminals gains 1e-4 ohm.
constexpr double kPatch = 1e-4;

std::map<std::string, double> operating_point(const NetlistRun &run)
{
    std::map<std::string, double> point;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    EXPECT_EQ(plots.size(), 1u) << run.out;
    if (plots.size() != 1 || plots[0].points.size() != 1)
        return point;
    for (size_t i = 0; i < plots[0].names.size(); ++i)
        point[plots[0].names[i]] = plots[0].points[0][i].real();
    return point;
}

std::map<std::string, double> dc_run(const char *netlist, const std::string &environment, std::string *output)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true, environment);
    EXPECT_EQ(run.status, 0) << run.out;
    *output = run.out;
    return operating_point(run);
}

// The load voltage of the transformer of usermod_couplr2_ac.net: winding 1
// from node 2 to ground behind 50 ohm from 1 V; winding 2 from ground (its
// dotted end) to node 3, loaded by 50 ohm. With I1 into the dotted end of
// winding 1 and I2 through winding 2 into the load:
//   V2 = Z1 I1 + Z12 I2,  -V3 = Z12 I1 + Z2 I2,  V3 = 50 I2,
// so I1 = 1 / (50 + Z1 - Z12^2 / (Z2 + 50)), I2 = -Z12 I1 / (Z2 + 50).
struct Transformer {
    double L1 = 1e-6, L2 = 4e-6, K = 0.8, Q1 = 20, Q2 = 40, F = 1e7;
    int mode = 3;
    double loss(double L, double Q, double f) const
    {
        double R = kTwoPi * F * L / Q;
        return mode == 1 ? R * std::sqrt(f / F) : mode == 2 ? R * f / F : R;
    }
    // {V2, V3} at f hertz.
    std::pair<Cx, Cx> voltages(double f) const
    {
        double w = kTwoPi * f;
        Cx Z1(loss(L1, Q1, f), w * L1), Z2(loss(L2, Q2, f), w * L2), Z12(1e-9, w * K * std::sqrt(L1 * L2));
        Cx I1 = 1.0 / (50.0 + Z1 - Z12 * Z12 / (Z2 + 50.0));
        Cx I2 = -Z12 * I1 / (Z2 + 50.0);
        return {1.0 - 50.0 * I1, 50.0 * I2};
    }
};

} // namespace

TEST(UsermodNetlists, HelpListsTheCouplersWithTheirTerminalsAndParameters)
{
    struct Case {
        const char *kind;
        std::vector<const char *> texts;
    } cases[] = {
        {"COUPLR2",
         {"Ardent-defined model.\n\nCOUPLR2 [:Name] n1 n2 n3 n4 <parameter=value> ... ; (ardent)\nParameters:\n",
          "    L1  (unknown)", "    Mode  (unknown)", "    Ver  (unknown)", "    ImpNoncausalLength  ",
          "    ImpAbsTrunc  "}},
        {"COUPLR3",
         {"COUPLR3 [:Name] n1 n2 n3 n4 n5 n6 <parameter=value> ... ; (ardent)\n", "    K23  (unknown)",
          "    RDC3  (unknown)"}},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist("usermod_couplr2_dc.net", (std::string("-h ") + c.kind).c_str(), run, ZV_TEST_DATA_DIR, true);
        EXPECT_EQ(run.status, 0) << run.out;
        for (const char *text : c.texts)
            EXPECT_NE(run.out.find(text), std::string::npos) << c.kind << ": no \"" << text << "\"\n" << run.out;
    }
}

TEST(UsermodNetlists, TheModelIndexReportsEachBoot)
{
    std::string output;
    dc_run("usermod_couplr2_dc.net", "", &output);
    size_t two = output.find("Booting of couplr2 v1.3.1100 was successful.");
    size_t three = output.find("Booting of couplr3 v1.3.1100 was successful.");
    ASSERT_NE(two, std::string::npos) << output;
    ASSERT_NE(three, std::string::npos) << output;
    EXPECT_LT(two, three);
}

TEST(UsermodNetlists, CouplerWindingsAreTheirDcResistancesWithTheRepairsSeriesResistance)
{
    // Winding 1 (0.5 ohm) under 1 ohm from 1 V, winding 2 (1.5 ohm) under
    // 3 ohm from 2 V; the repairs that clip only what exceeds 1e4 S leave the
    // dividers exact, the default one adds its series resistance.
    struct Case {
        const char *environment;
        double extra;
    } cases[] = {{"", kPatch}, {"DC_PATCH=1", 0.0}, {"DC_PATCH=2", 0.0}, {"DC_PATCH=3", 0.0}, {"DC_PATCH=4", kPatch}};
    for (const Case &c : cases) {
        std::string output;
        std::map<std::string, double> point = dc_run("usermod_couplr2_dc.net", c.environment, &output);
        ASSERT_TRUE(point.count("2") && point.count("4")) << c.environment << output;
        double r1 = 0.5 + c.extra, r2 = 1.5 + c.extra;
        EXPECT_NEAR(point["2"], 1.0 * r1 / (1.0 + r1), 1e-12) << c.environment;
        EXPECT_NEAR(point["4"], 2.0 * r2 / (3.0 + r2), 1e-12) << c.environment;
    }
}

TEST(UsermodNetlists, SmallWindingResistancesKeepTheirDcConductance)
{
    // 0.01 mohm windings conduct 1e5 S each (1e10 S when the product of the
    // two resistances was limited instead of each one), so with the repair
    // each divider leg is 1e-5 + 1e-4 ohm.
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/usermod_couplr2_dc.net");
    for (const char *name : {"RDC1=0.5", "RDC2=1.5"})
        text.replace(text.find(name), std::strlen(name), std::string(name, 5) + "1e-5");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::map<std::string, double> point = operating_point(run);
    const double r = 1e-5 + kPatch;
    EXPECT_NEAR(point["2"], 1.0 * r / (1.0 + r), 1e-12);
    EXPECT_NEAR(point["4"], 2.0 * r / (3.0 + r), 1e-12);
}

TEST(UsermodNetlists, ThreeWindingDcDividers)
{
    std::string output;
    std::map<std::string, double> point = dc_run("usermod_couplr3_dc.net", "", &output);
    const double series[] = {1, 2, 4}, winding[] = {1, 0.5, 0.25};
    const char *nodes[] = {"2", "3", "4"};
    for (int k = 0; k < 3; ++k) {
        double r = winding[k] + kPatch;
        // COUPLR3's DC conductances carry single-precision rounding.
        EXPECT_NEAR(point[nodes[k]], r / (series[k] + r), 1e-7) << nodes[k] << output;
    }
}

TEST(UsermodNetlists, NegativeDcPatchPrintsTheMatrixBeforeAndAfterItsRepair)
{
    std::string output;
    std::map<std::string, double> point = dc_run("usermod_couplr2_dc.net", "DC_PATCH=-3", &output);
    size_t before = output.find("Before:\nYSmat[0][0] = ");
    size_t after = output.find("After:\nYSmat[0][0] = ");
    ASSERT_NE(before, std::string::npos) << output;
    ASSERT_NE(after, std::string::npos) << output;
    EXPECT_LT(before, after);
    EXPECT_NE(output.find("YSmat[3][3] = "), std::string::npos) << output;
    EXPECT_NEAR(point["2"], 0.5 / 1.5, 1e-12);
}

TEST(UsermodNetlists, CoupledWindingsBetweenTerminationsInEveryMode)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/usermod_couplr2_ac.net");
    for (int mode : {1, 2, 3}) {
        std::string netlist = text;
        netlist.replace(netlist.find("MODE"), 4, std::to_string(mode));
        NetlistRun run;
        run_netlist_text(netlist, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<std::string> names;
        std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
        ASSERT_EQ(points.size(), 5u) << run.out;
        auto column = [&](const char *name) {
            return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
        };
        const size_t node2 = column("2"), node3 = column("3");
        ASSERT_LT(node3, names.size()) << run.out;
        Transformer t;
        t.mode = mode;
        for (const std::vector<Cx> &p : points) {
            // The models' single-precision division leaves about 1e-7.
            auto [V2, V3] = t.voltages(p[0].real());
            EXPECT_LE(std::abs(p[node2] - V2), 1e-6 * std::abs(V2)) << "mode " << mode << " f " << p[0];
            EXPECT_LE(std::abs(p[node3] - V3), 1e-6 * std::abs(V3)) << "mode " << mode << " f " << p[0];
        }
    }
}

TEST(UsermodNetlists, CoupledWindingsWrittenInFreqFollowEachAcFrequency)
{
    // L1 and Q2 written as expressions of freq: at every point of the sweep
    // the transformer is the closed form with L1 = 1 uH (1 + f / 10 MHz) and
    // Q2 = 40 (1 + f / 100 MHz) at that frequency (mode 3: fixed losses from
    // F = 10 MHz, so Q2 moves R2 = 2 pi F L2 / Q2).
    std::string netlist = slurp(std::string(ZV_TEST_DATA_DIR) + "/usermod_couplr2_ac.net");
    netlist.replace(netlist.find("MODE"), 4, "3");
    netlist.replace(netlist.find("L1=1e-6"), 7, "L1=1e-6*(1+freq/1e7)");
    netlist.replace(netlist.find("Q2=40"), 5, "Q2=40*(1+freq/1e8)");
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 5u) << run.out;
    const size_t node3 = static_cast<size_t>(std::find(names.begin(), names.end(), "3") - names.begin());
    ASSERT_LT(node3, names.size()) << run.out;
    for (const std::vector<Cx> &p : points) {
        const double f = p[0].real();
        Transformer t;
        t.L1 = 1e-6 * (1 + f / 1e7);
        t.Q2 = 40 * (1 + f / 1e8);
        const Cx V3 = t.voltages(f).second;
        EXPECT_LE(std::abs(p[node3] - V3), 1e-6 * std::abs(V3)) << "f " << f;
    }
}

TEST(UsermodNetlists, ModelsBeyondAFrequencyConverterSeeFreqAtTheirOwnFrequency)
{
    // usermod_ac_conversion_freq.net: beyond the doubler every load runs at
    // 2f and its freq is 2f there, so L = 1 uH (1 + 2f / 10 MHz) (at f it
    // would be 1.1-1.3 uH where the right values are 1.2-1.6 uH). From 3 V
    // behind 50 ohm: the INDQ (Mode 1, Q = 20 at F = 10 MHz) is Z = 2 pi F
    // L / Q + j 2 pi 2f L, V(c) = 3 Z / (50 + Z); the transformer's winding
    // 1 and load node follow its closed form at 2f times 3.
    NetlistRun run;
    run_netlist("usermod_ac_conversion_freq.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 3u) << run.out;
    auto column = [&](const char *name) {
        return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const size_t c = column("c"), d = column("d"), y = column("y");
    ASSERT_LT(std::max({c, d, y}), names.size()) << run.out;
    for (const std::vector<Cx> &p : points) {
        const double f = p[0].real(), f2 = 2 * f, L = 1e-6 * (1 + f2 / 1e7);
        const Cx Z(kTwoPi * 1e7 * L / 20, kTwoPi * f2 * L), Vc = 3.0 * Z / (50.0 + Z);
        EXPECT_LE(std::abs(p[c] - Vc), 1e-6 * std::abs(Vc)) << "f " << f << " " << p[c] << " " << Vc;
        Transformer t;
        t.L1 = L;
        const auto [V2, V3] = t.voltages(f2);
        EXPECT_LE(std::abs(p[d] - 3.0 * V2), 3e-6 * std::abs(V2)) << "f " << f << " " << p[d] << " " << 3.0 * V2;
        EXPECT_LE(std::abs(p[y] - 3.0 * V3), 3e-6 * std::abs(V3)) << "f " << f << " " << p[y] << " " << 3.0 * V3;
    }
}

// ac_conversion_freq_port.net: the same holds for every kind whose
// parameters are written in freq, here a Y_Port beyond the doubler: at 2f
// its impedance is Z = 50 / (1 + 2f / 1 MHz) and V(x) = 3 Z / (50 + Z)
// (at f it would be 1, 0.6 and 0.45 at the three points instead of 0.75,
// 0.5 and 0.375).
TEST(UsermodNetlists, APortBeyondAFrequencyConverterSeesFreqAtItsOwnFrequency)
{
    NetlistRun run;
    run_netlist("ac_conversion_freq_port.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const int x = column_index(plots[0], "x");
    ASSERT_GE(x, 0) << run.out;
    ASSERT_EQ(plots[0].points.size(), 3u) << run.out;
    for (const auto &p : plots[0].points) {
        const double f = p[0].real(), Z = 50 / (1 + 2 * f / 1e6);
        const Cx expected = 3 * Z / (50 + Z);
        EXPECT_LE(std::abs(p[static_cast<size_t>(x)] - expected), 1e-9) << "f " << f << " " << p[static_cast<size_t>(x)];
    }
}

TEST(UsermodNetlists, SParametersOfTheTransformerBetweenFiftyOhmPorts)
{
    // Port 1 driven from 1 V behind 50 ohm: S11 = 2 V2 - 1 and S21 = 2 V3 of
    // the terminated transformer; from port 2 the roles of the windings
    // swap (the polarity does not reach a reflection), and S12 = S21.
    NetlistRun run;
    run_netlist("usermod_couplr2_sparam.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const TextPlot &plot = plots[0];
    auto column = [&](const char *name) {
        return static_cast<size_t>(std::find(plot.names.begin(), plot.names.end(), name) - plot.names.begin());
    };
    const size_t s11 = column("S[1,1]"), s12 = column("S[1,2]"), s21 = column("S[2,1]"), s22 = column("S[2,2]");
    ASSERT_LT(s22, plot.names.size()) << run.out;
    ASSERT_EQ(plot.points.size(), 3u) << run.out;
    for (const auto &p : plot.points) {
        const double f = p[0].real();
        Transformer forward;
        auto [V2, V3] = forward.voltages(f);
        Transformer backward;
        std::swap(backward.L1, backward.L2);
        std::swap(backward.Q1, backward.Q2);
        const Cx S11 = 2.0 * V2 - 1.0, S21 = 2.0 * V3, S22 = 2.0 * backward.voltages(f).first - 1.0;
        EXPECT_LE(std::abs(p[s11] - S11), 1e-6) << f;
        EXPECT_LE(std::abs(p[s21] - S21), 1e-6) << f;
        EXPECT_LE(std::abs(p[s12] - S21), 1e-6) << f;
        EXPECT_LE(std::abs(p[s22] - S22), 1e-6) << f;
    }
}

TEST(UsermodNetlists, ASweepOfAnInductanceReachesTheModelAtEveryPoint)
{
    // The model keeps what it derives from its parameters; a change must
    // rebuild it, or every point would show the first L1.
    std::string output;
    std::string raw = run_netlist("usermod_couplr2_sweep_l1.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    const size_t node3 = static_cast<size_t>(std::find(names.begin(), names.end(), "3") - names.begin());
    ASSERT_LT(node3, names.size()) << output;
    // The plan's points come in ascending order, the swept value first.
    const double swept[] = {5e-7, 1e-6, 2e-6};
    ASSERT_EQ(points.size(), 3u) << output;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(points[k][0].real(), swept[k], 1e-20);
        Transformer t;
        t.L1 = swept[k];
        Cx V3 = t.voltages(1e6).second;
        EXPECT_LE(std::abs(points[k][node3] - V3), 1e-6 * std::abs(V3)) << "L1 = " << swept[k];
    }
}

TEST(UsermodNetlists, HarmonicBalanceOfTheLinearTransformerIsItsAcAnswer)
{
    Cx V3 = Transformer{}.voltages(1e6).second;
    expect_node_phasors("usermod_couplr2_hb.net", "3", {0.0, V3, 0.0, 0.0}, 1e-6 * std::abs(V3));
}

TEST(UsermodNetlists, LinearNoiseIsTheThermalNoiseOfTheResistivePart)
{
    // Node mid sees 10 ohm in parallel with winding 1, R + j w L with
    // R = 2 pi F L / Q: the noise voltage density there is 4 k T Re(Zt).
    NetlistRun run;
    run_netlist("usermod_couplr2_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const TextPlot &plot = plots[0];
    const size_t column =
        static_cast<size_t>(std::find(plot.names.begin(), plot.names.end(), "mid.noise") - plot.names.begin());
    ASSERT_LT(column, plot.names.size()) << run.out;
    const double w = kTwoPi * 1e6, L = 1e-6, R = kTwoPi * 1e6 * L / 10;
    const Cx Zt = 1.0 / (1.0 / 10.0 + 1.0 / Cx(R, w * L));
    const double expected = std::sqrt(4 * 1.380658e-23 * 290.0 * Zt.real());
    EXPECT_NEAR(plot.points.at(0)[column].real(), expected, 1e-6 * expected);
}

TEST(UsermodNetlists, RefusedCouplerParametersEndTheRunWithErrors)
{
    struct Case {
        const char *netlist, *message;
    } cases[] = {
        {"usermod_couplr2_bad_k.net", "COUPLR2:c1:K12 must be between -1 and 1"},
        {"usermod_couplr2_no_f.net", "COUPLR2:c1:F frequency must be greater than zero."},
        {"usermod_couplr3_bad_mode.net", "COUPLR3:c1:Mode must be either 1, 2, or 3."},
    };
    for (const Case &c : cases)
        expect_run({c.netlist, 1, {c.message}, {"Simulation finished.\n"}});
    for (const char *netlist : {"usermod_couplr2_bad_k.net", "usermod_couplr2_no_f.net", "usermod_couplr3_bad_mode.net"})
        expect_run({netlist, 1, {"Failed for c1"}, {}});
}

TEST(UsermodNetlists, CoupledInductorsFollowTheStepResponseOfTheirClosedForm)
{
    // A step of 1 V (rise tr) behind Rs into winding 1, winding 2 loaded by
    // RL; both windings L with R of loss, M = K L. With I1 into the dotted
    // end of winding 1 and I2 into that of winding 2:
    //   (a + s L) I1 + s M I2 = Vs,  s M I1 + (a + s L) I2 = 0,  a = Rs + R,
    // (Rs = RL in both circuits) so the determinant is
    // (a + s (L - M)) (a + s (L + M)), with poles r1 = -a/(L - M),
    // r2 = -a/(L + M), and
    //   V3 = -RL I2 = RL s M Vs / D,  V2 = Vs - Rs I1 = (1 - Rs (a + s L) / D) Vs.
    // usermod_couplr2_tran.net: 1 uH windings with 10 ohm behind 50 ohm, a
    // 1 ns rise. usermod_couplr2_tran_fast.net: 100 nH windings with only
    // 0.3 ohm behind 10 ohm and a 0.1 ns rise, whose near-ideal inductances
    // made the admittance kernels gain energy until the time step collapsed.
    // The coupler runs as the convolution of impulse responses characterised
    // over a band: near the edge that leaves a few thousandths of the step,
    // afterwards a few parts in 1e4.
    struct Case {
        const char *netlist;
        double Rs, R, L, tr, stop, settled;
    };
    const Case cases[] = {{"usermod_couplr2_tran.net", 50, 10, 1e-6, 1e-9, 2e-7, 1e-7},
                          {"usermod_couplr2_tran_fast.net", 10, 0.3, 1e-7, 1e-10, 1e-7, 2e-8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        const double Rs = c.Rs, RL = c.Rs, L = c.L, M = 0.5 * c.L, a = Rs + c.R, p = L - M, q = L + M;
        const double r1 = -a / p, r2 = -a / q;
        auto residues = [&](double c0, auto N) {
            return PoleResponse{c0, {{N(r1) / (p * q * (r1 - r2)), r1}, {N(r2) / (p * q * (r2 - r1)), r2}}};
        };
        const PoleResponse v3 = residues(0.0, [&](double s) { return RL * s * M; });
        const PoleResponse v2 = residues(1.0, [&](double s) { return -Rs * (a + s * L); });
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<std::string> names;
        std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
        const size_t node2 = static_cast<size_t>(std::find(names.begin(), names.end(), "2") - names.begin());
        const size_t node3 = static_cast<size_t>(std::find(names.begin(), names.end(), "3") - names.begin());
        ASSERT_LT(node3, names.size()) << run.out;
        ASSERT_GT(points.size(), 100u) << run.out;
        EXPECT_NEAR(points.back()[0], c.stop, 1e-15);
        for (const std::vector<double> &point : points) {
            const double t = point[0], tolerance = t < c.settled ? 5e-3 : 2e-4;
            EXPECT_NEAR(point[node2], v2.step(t, c.tr), tolerance) << "t = " << t;
            EXPECT_NEAR(point[node3], v3.step(t, c.tr), tolerance) << "t = " << t;
        }
    }
}

TEST(UsermodNetlists, TheTransformerInTheSmallSignalMixerIsItsPhasorSolutionAtEverySideband)
{
    // usermod_couplr2_hb_mixer.net: harmonics 1 and 2 of 100 MHz and 1 mV
    // on each sideband of 30 MHz around them; the transformer is linear, so
    // each frequency is its own phasor solution. The models' single-precision
    // division leaves about 1e-7 of the drive.
    expect_harmonics_and_sidebands(
        "usermod_couplr2_hb_mixer.net", 0.0,
        [](double f, Cx drive) {
            auto [V2, V3] = Transformer{}.voltages(f);
            return std::map<std::string, Cx>{{"2", drive * V2}, {"3", drive * V3}};
        },
        1e-6);
}

TEST(UsermodNetlists, PhaseAndAmNoiseOfATonePassingAWindingAreTheThermalNoiseAtTheSidebands)
{
    // usermod_couplr2_hb_noise.net: 1 V at fc = 1 MHz through r1 = 1 kohm to
    // mid, where winding 1 (R = 3 kohm, L = 100 uH; winding 2 open) and
    // C = 100 pF go to ground. With Y = 1/r1 + 1/(R + j w L) + j w C, the
    // carrier at mid is vc = (1/2) / (r1 Y(fc)) (two-sided), and the noise
    // 4 k T Re(1/Y) at fc + f and fc - f (f = 100 kHz) splits into
    // PM = sum / (4 |vc|^2) and AM = sum / (2 |vc|^2), in dBc.
    NetlistRun run;
    run_netlist("usermod_couplr2_hb_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *hb = plot_with(plots, "mid.pnmx");
    ASSERT_NE(hb, nullptr) << run.out;
    ASSERT_EQ(hb->points.size(), 1u);
    const double fourKT = 4.0 * 1.380658e-23 * 290.0, C = 1e-10, L = 100e-6, fc = 1e6, f = 1e5;
    auto Y = [&](double hertz) { return 1.0 / 1000.0 + 1.0 / Cx(3000.0, kTwoPi * hertz * L) + Cx(0, kTwoPi * hertz * C); };
    const double h = std::norm(0.5 / (1000.0 * Y(fc)));
    const double sum = fourKT * ((1.0 / Y(fc + f)).real() + (1.0 / Y(fc - f)).real());
    // The models' single-precision division leaves about 1e-7 of the noise.
    EXPECT_NEAR(hb->points[0][column(*hb, "mid.pnmx")].real(), 10.0 * std::log10(sum / (4.0 * h)), 1e-5);
    EXPECT_NEAR(hb->points[0][column(*hb, "mid.anmx")].real(), 10.0 * std::log10(sum / (2.0 * h)), 1e-5);
}
