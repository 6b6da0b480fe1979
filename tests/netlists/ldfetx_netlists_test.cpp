// Whole runs of the shipped electro-thermal LDMOS elements LDFETX and VETMOS.
// Each circuit picks parameters that reduce the model to a closed form
// solved here: a square law whose overdrive is not limited (a knee far
// away, the softplus past its switch to the identity, the saturation tanh
// exactly 1), the floors of the parameters left at 0 (series resistances of
// 1e-8 ohm, the 1e-8 S leaks from the internal drain to the source through
// the body node), and the thermal node tied to the source unless RTH asks
// for self-heating.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ardent_objects/vetmos_file.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBoltzmann = 1.3806226e-23, kCharge = 1.6021918e-19;
// The drain-to-source leak of the element's linear part: 1e-8 S from the
// internal drain to the body node, and from there 1e-8 S beside the body
// series resistance (1e8 S at its floor) to the internal source.
constexpr double kLeak = 1e-8 * (1e8 + 1e-8) / (1e-8 + 1e8 + 1e-8);

// The square-law set: VTO 1 V, beta 0.01 A/V^2, exponent 2, the subthreshold
// voltage 10 mV, a saturation coefficient of 100 and the device at TNOM.
const char *const kSquareLaw =
    "VTO_0=1 VST_0=0.01 VK_0=100 BETA_0=0.01 VGEXP_0=2 ALPHA_0=100 TNOM=300 TSNK=26.85 AREA=1 SFING=1";

// The square-law set with the assignments of `extra` ("NAME=value ...")
// added or put in place of its own.
std::string law(const std::string &extra = "")
{
    std::vector<std::pair<std::string, std::string>> params;
    auto assign = [&](const std::string &text) {
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            const size_t eq = word.find('=');
            const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
            bool found = false;
            for (auto &p : params)
                if (p.first == name) {
                    p.second = value;
                    found = true;
                }
            if (!found)
                params.push_back({name, value});
        }
    };
    assign(kSquareLaw);
    assign(extra);
    std::string text;
    for (const auto &p : params)
        text += (text.empty() ? "" : " ") + p.first + "=" + p.second;
    return text;
}

// A number as the netlist takes it, to the last bit.
std::string num(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// x with f(x) = 0 between a and b (f changing sign), by bisection.
double root(const std::function<double(double)> &f, double a, double b)
{
    double fa = f(a);
    for (int k = 0; k < 200; ++k) {
        const double m = 0.5 * (a + b), fm = f(m);
        if ((fm < 0) == (fa < 0)) {
            a = m;
            fa = fm;
        } else {
            b = m;
        }
    }
    return 0.5 * (a + b);
}

// The operating point of a DC run of `text`; `output` gets what it
// printed, `dump` the parameter dump m1.mdl it wrote (empty when none).
std::map<std::string, double> dc_of(const std::string &text, std::string *output = nullptr,
                                    const std::string &prefix = "", std::string *dump = nullptr, int status = 0)
{
    const std::string folder = make_scratch_dir("ldfetx_");
    std::ofstream(folder + "/text.net") << text;
    NetlistRun run;
    run_netlist("text.net", "-N -r out.raw", run, folder, true, prefix);
    std::system(("rm -rf '" + folder + "'").c_str());
    if (output)
        *output = run.out;
    if (dump)
        *dump = run.file("m1.mdl");
    std::map<std::string, double> point;
    EXPECT_EQ(run.status, status) << run.out;
    if (status != 0)
        return point;
    std::vector<std::string> names;
    std::vector<std::vector<double>> points = binary_points<double>(run.file("out.raw"), &names);
    if (points.size() != 1) {
        ADD_FAILURE() << points.size() << " points\n" << run.out;
        return point;
    }
    for (size_t k = 0; k < names.size(); ++k)
        point[names[k]] = points[0][k];
    return point;
}

// The drain circuit of most runs: the gate at vg, the drain behind r from
// vdd, the source grounded, the thermal terminal t.
std::string biased(double vg, double vdd, double r, const std::string &params, const char *kind = "LDFETX")
{
    return "V_Source:vg g 0 Vdc=" + num(vg) + "\nV_Source:vdd 1 0 Vdc=" + num(vdd) +
           "\nR:rl 1 d R=" + num(r) + "\n" + kind + ":m1 g d 0 t " + params + "\nDC:dc1\n";
}

double drain_current(const std::map<std::string, double> &p, double vdd, double r)
{
    return (vdd - p.at("d")) / r;
}

} // namespace

TEST(LdfetxNetlists, HelpListsTheElementsWithTheirTerminalsAndParameters)
{
    expect_help_lists("LDFETX", {"LDFETX [:Name] n1 n2 n3 n4 <parameter=value> ... ; (ardent)\n", "    RG_0  (unknown)",
                                 "    VTO_R  (unknown)", "    CDS3  (unknown)", "    SFING  (unknown)",
                                 "    DEBUG  (unknown)"});
    expect_help_lists("VETMOS", {"VETMOS [:Name] n1 n2 n3 n4 <parameter=value> ... ; (ardent)\n",
                                 "    File  (unknown)", "    TSNK  (unknown)", "    RTH  (unknown)",
                                 "    CTH  (unknown)"});
    // Both list the framework's convolution settings after their own: 60
    // parameters against 4.
    int rows[2];
    const char *kinds[] = {"LDFETX", "VETMOS"};
    for (int k = 0; k < 2; ++k) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + kinds[k]).c_str(), run);
        rows[k] = rows_after(run.out, "Parameters:");
        EXPECT_GT(rows[k], 0) << run.out;
    }
    EXPECT_EQ(rows[0] - rows[1], 56);
}

TEST(LdfetxNetlists, EveryRunReportsTheThreeBootsInOrder)
{
    std::string output;
    dc_of(biased(3, 10, 1, kSquareLaw), &output);
    const size_t ldfetx = output.find("Booting of LDFETX v1.3.0900 was successful.");
    const size_t two = output.find("Booting of couplr2 v1.3.1100 was successful.");
    const size_t three = output.find("Booting of couplr3 v1.3.1100 was successful.");
    ASSERT_NE(ldfetx, std::string::npos) << output;
    EXPECT_LT(ldfetx, two);
    EXPECT_LT(two, three);
}

TEST(LdfetxNetlists, SaturationWithSourceDegeneration)
{
    // Ids = beta x^2 with x = Vg - VTO - RS I, I the drain current (the
    // channel's and the leak's, which also flows through RS). Without RS
    // (its 1e-8 ohm floor) Ids = beta Vov^2.
    const double beta = 0.01, vov = 2;
    for (double rs : {0.0, 10.0}) {
        SCOPED_TRACE(rs);
        const auto p = dc_of(biased(3, 10, 1, law("RS_0=" + num(rs))));
        const double r = rs > 0 ? rs : 1e-8;
        auto v45 = [&](double x) { return (10 - beta * x * x * (1 + r)) / (1 + kLeak * (1 + r)); };
        const double x = root([&](double x) { return x - (vov - r * (beta * x * x + kLeak * v45(x))); }, 0, vov);
        EXPECT_NEAR(drain_current(p, 10, 1), beta * x * x + kLeak * v45(x), 1e-9);
        EXPECT_NEAR(p.at("t"), 0.0, 1e-9) << "the thermal node is tied to the source";
    }
}

TEST(LdfetxNetlists, SubthresholdFloorAndReverseMode)
{
    // Far below threshold the overdrive is its floor of 1e-9 V: Ids =
    // beta (1e-9)^VGEXP whatever the gate.
    {
        const auto p = dc_of(biased(0, 10, 1, law("BETA_0=1 VGEXP_0=0.5")));
        EXPECT_NEAR(drain_current(p, 10, 1), std::sqrt(1e-9) + kLeak * p.at("d"), 1e-12);
    }
    // With the drain below the source the channel is BR VGST Vds with the
    // reverse threshold: from -1 V behind 1 ohm, vd = -1 / (1 + BR VGST + leak).
    const double br = 0.1, vgst = 3 - 1.2;
    const auto p = dc_of(biased(3, -1, 1, law("VTO_0=5 VTO_R=1.2 BR=0.1")));
    EXPECT_NEAR(p.at("d"), -1 / (1 + br * vgst + kLeak), 1e-9);
}

TEST(LdfetxNetlists, AvalancheMultipliesTheChannelCurrent)
{
    // Ids = Ids0 (1 + K1 exp((V - Vbr)/K2 + M3 V/Vbr)) with Vbr = VBR_0
    // (M1 large: the gate leaves the breakdown voltage alone).
    const double ids0 = 0.04, k1 = 0.5, k2 = 2, vbr = 20, r = 10, vdd = 18;
    for (double m3 : {0.0, 0.5}) {
        SCOPED_TRACE(m3);
        const auto p = dc_of(biased(3, vdd, r,
                                    law("VBR_0=20 K1=0.5 K2=2 M1=200 M3=" + num(m3))));
        const double vd = root(
            [&](double v) {
                return (vdd - v) / r - ids0 * (1 + k1 * std::exp((v - vbr) / k2 + m3 * v / vbr)) - kLeak * v;
            },
            0, vdd);
        EXPECT_NEAR(p.at("d"), vd, 1e-8);
    }
}

TEST(LdfetxNetlists, TheForwardBreakdownAndBodyDiodes)
{
    const double T = 26.85 + 273.15, vt = kBoltzmann * T / kCharge, r = 100;
    {
        // Gate off: the breakdown diode from drain to source,
        // ISS exp((V - VBR)/(N Vt)).
        const auto p = dc_of(biased(0, 10, r, law("VBR_0=5 ISS=1e-12 N=1")));
        const double vd = root([&](double v) { return (10 - v) / r - 1e-12 * std::exp((v - 5) / vt) - kLeak * v; },
                               0, 10);
        EXPECT_NEAR(p.at("d"), vd, 1e-9);
    }
    {
        // The drain below the source: the body diode conducts from the source
        // through RDIODE into the drain, Is (exp(V84/(NR Vt)) - 1) with Is at
        // T/TNOM.
        const double rd = 2, ratio = T / 300, is = 1e-12 * std::pow(ratio, 3.0) * std::exp(-(1.11 / vt) * (1 - ratio));
        const auto p = dc_of(biased(0, -10, r, law("ISR=1e-12 NR=1 RDIODE_0=2")));
        const double i = root(
            [&](double c) {
                const double vd = -10 + r * c;
                return c - is * (std::exp((-c * rd - vd) / vt) - 1);
            },
            0, 0.1);
        EXPECT_NEAR(p.at("d"), -10 + r * i, 1e-6);
    }
}

TEST(LdfetxNetlists, TemperatureCoefficientsFollowTheSinkAboveTnom)
{
    // dTn = TSNK + 273.15 - TNOM: the threshold VTO_0 + VTO_1 dTn and the
    // factor BETA_0 + BETA_1 dTn, and the drain resistance RD_0 + RD_1 dTn
    // in series.
    for (double dtn : {0.0, 100.0}) {
        SCOPED_TRACE(dtn);
        const auto p = dc_of(biased(3, 10, 1,
                                    law("VTO_1=-2e-3 BETA_1=-2e-5 RD_0=5 RD_1=0.05 TSNK=" +
                                        num(26.85 + dtn))));
        const double u = 3 - (1 - 2e-3 * dtn), ids = (0.01 - 2e-5 * dtn) * u * u;
        const double i = drain_current(p, 10, 1);
        EXPECT_NEAR(i, ids, 1e-6);
        // The internal drain sits RD below the terminal; the leak is too
        // small to see here.
        EXPECT_NEAR(p.at("d"), 10 - ids, 1e-6);
    }
}

TEST(LdfetxNetlists, SelfHeatingRaisesTheThermalNodeByRthTimesThePower)
{
    // P = Ids Vds heats the thermal node to RTH P above the source; with
    // BETA_1 the current falls as the device warms: Ids = (beta + BETA_1 dT) u^2.
    const double rth = 100, u = 2;
    for (double beta1 : {0.0, -1e-5}) {
        SCOPED_TRACE(beta1);
        const auto p = dc_of(biased(3, 10, 1,
                                    law("RTH=100 BETA_1=" + num(beta1))));
        const double dt = root(
            [&](double rise) {
                const double ids = (0.01 + beta1 * rise) * u * u, vd = 10 - ids;
                return rise - rth * ids * vd;
            },
            0, 100);
        const double ids = (0.01 + beta1 * dt) * u * u;
        EXPECT_NEAR(p.at("t"), dt, 1e-5 * dt);
        EXPECT_NEAR(drain_current(p, 10, 1), ids, 1e-6);
    }
}

namespace {

struct AcRun {
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points;
    std::string out;
};

AcRun ac_of(const std::string &text)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    AcRun r;
    r.out = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    r.points = complex_points(run.file("out.raw"), &r.names);
    return r;
}

Cx node(const AcRun &r, const char *name)
{
    for (size_t k = 0; k < r.names.size(); ++k)
        if (r.names[k] == name && !r.points.empty())
            return r.points[0][k];
    ADD_FAILURE() << "no " << name << "\n" << r.out;
    return {};
}

} // namespace

TEST(LdfetxNetlists, SmallSignalTransconductanceIsDelayedByTau)
{
    // The gate driven by 1 V, the drain loaded by 10 ohm: vd = -gm
    // e^(-j w TAU) RL / (1 + RL leak), gm = 2 beta Vov.
    const double f = 1e9, w = kTwoPi * f, gm = 2 * 0.01 * 2, rl = 10;
    for (double tau : {0.0, 1e-10}) {
        SCOPED_TRACE(tau);
        const AcRun r = ac_of("V_Source:vg g 0 Vdc=3 Vac=1\nV_Source:vdd 1 0 Vdc=10\nR:rl 1 d R=10\nLDFETX:m1 g d 0 t " +
                              law("TAU=" + num(tau)) + "\nAC:ac1 Freq=1e9\n");
        const Cx expected = -gm * std::exp(Cx(0, -w * tau)) * rl / (1 + rl * kLeak);
        EXPECT_LT(std::abs(node(r, "d") - expected), 1e-6 * std::abs(expected)) << node(r, "d") << " " << expected;
    }
}

TEST(LdfetxNetlists, TheThreeCapacitanceLawsAtTheirBias)
{
    // Cgs = CGS1 + CGS2 (1 + tanh(CGS6 (Vgs + CGS3))) + CGS4 (1 - tanh(CGS5 Vgs)),
    // Cgd = CGD1 + CGD2 / (CGD3 (Vgd - CGD4)^2 + 1), Cds = CDS1 + CDS2 / (CDS3 Vds^2 + 1),
    // each in series with its conductance (GGS, GGD: 1000 S here), seen
    // through 50 ohm at 1 GHz.
    const std::string caps = std::string(kSquareLaw) +
                             " GGS=1000 GGD=1000 CGS1=1e-12 CGS2=0.5e-12 CGS3=-2 CGS4=0.2e-12 CGS5=0.5 CGS6=1"
                             " CGD1=0.1e-12 CGD2=0.3e-12 CGD3=0.01 CGD4=1 CDS1=0.2e-12 CDS2=0.5e-12 CDS3=0.01";
    const double w = kTwoPi * 1e9;
    auto cgs = [](double v) { return 1e-12 + 0.5e-12 * (1 + std::tanh(v - 2)) + 0.2e-12 * (1 - std::tanh(0.5 * v)); };
    auto cgd = [](double v) { return 0.1e-12 + 0.3e-12 / (0.01 * (v - 1) * (v - 1) + 1); };
    auto cds = [](double v) { return 0.2e-12 + 0.5e-12 / (0.01 * v * v + 1); };
    auto series = [&](double c) { return 1.0 / (1.0 / Cx(0, w * c) + 1.0 / 1000.0); };
    {
        // The gate through 50 ohm, the drain held at 10 V: the gate sees
        // Cgs (at 3 V) and Cgd (at -7 V).
        const AcRun r = ac_of("V_Source:vg 1 0 Vdc=3 Vac=1\nR:rg 1 g R=50\nV_Source:vdd d 0 Vdc=10\nLDFETX:m1 g d 0 t " +
                              caps + "\nAC:ac1 Freq=1e9\n");
        const Cx y = series(cgs(3)) + series(cgd(-7));
        EXPECT_LT(std::abs(node(r, "g") - 1.0 / (1.0 + 50.0 * y)), 1e-6);
    }
    {
        // The drain through 50 ohm from 10 V (8 V at the drain), the gate
        // held: the drain sees Cds (at 8 V), Cgd (at -5 V) and the leak.
        const AcRun r = ac_of("V_Source:vg g 0 Vdc=3\nV_Source:vdd 1 0 Vdc=10 Vac=1\nR:rd 1 d R=50\nLDFETX:m1 g d 0 t " +
                              caps + "\nAC:ac1 Freq=1e9\n");
        const Cx y = Cx(0, w * cds(8)) + series(cgd(-5)) + kLeak;
        EXPECT_LT(std::abs(node(r, "d") - 1.0 / (1.0 + 50.0 * y)), 1e-6);
    }
}

namespace {

// The self-heated square law behind 1 ohm from 10 V: Ids = (beta + beta1
// (dtn0 + dT)) u^2 and dT = RTH Ids Vds; {dT, Ids}.
std::pair<double, double> self_heated(double rth, double beta, double beta1, double dtn0, double u)
{
    auto ids = [&](double rise) { return (beta + beta1 * (dtn0 + rise)) * u * u; };
    const double dt = rth > 1e-8 ? root([&](double rise) { return rise - rth * ids(rise) * (10 - ids(rise)); }, 0, 200)
                                 : 0.0;
    return {dt, ids(dt)};
}

// The parameter file the tests write: the dump enciphered with `key`.
std::string write_parameter_file(const std::string &folder, const std::string &text, const std::string &key)
{
    const std::string path = folder + "/p.vet";
    std::ofstream(path, std::ios::binary) << vetmos_encipher(text, key);
    return path;
}

// The LDFETX of the VETMOS comparisons: twice the area of the square law,
// heating through 100 K/W (50 K/W at that area), its beta falling with
// temperature. The power counts the drain resistance's share, so P is
// Ids times the voltage across the terminals whatever RD.
const char *const kHeatedTwice = "AREA=2 RTH=100 CTH=1e-3 BETA_1=-1e-5 RG_0=3 RD_0=4 GGS=0.5";

std::string ldfetx_dump()
{
    std::string dump;
    dc_of(biased(3, 10, 1, law(std::string(kHeatedTwice) + " DEBUG=1")), nullptr, "", &dump);
    return dump;
}

} // namespace

TEST(LdfetxNetlists, DebugWritesTheScaledParametersAsTheInstancesDump)
{
    const std::string dump = ldfetx_dump();
    EXPECT_EQ(dump.rfind("# Model Parameters for Vantrix's ElectroThermal LDFETX Model\n# Filename =\t\n"
                         "% Begin Model\nRG_0                 = \t6.000e+00\n",
                         0),
              0u)
        << dump;
    // Scaled by AREA 2 (RG by AREA SFING^2), RTH divided and CTH multiplied
    // by it, GGD at its floor before the scaling; AREA and SFING shown as 1.
    for (const char *line : {"\nRS_0                 = \t0.000e+00\n", "\nRD_0                 = \t2.000e+00\n",
                             "\nBETA_0               = \t2.000e-02\n", "\nBETA_1               = \t-2.000e-05\n",
                             "\nRTH                  = \t5.000e+01\n", "\nCTH                  = \t2.000e-03\n",
                             "\nGGS                  = \t1.000e+00\n", "\nGGD                  = \t2.000e-08\n",
                             "\nTSNK                 = \t2.685e+01\n", "\nAREA                 = \t1.000e+00\n",
                             "\nSFING                = \t1.000e+00\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
    const std::string end = "\nDEBUG                = \t1.000e+00\n% End Model\n";
    ASSERT_GE(dump.size(), end.size());
    EXPECT_EQ(dump.substr(dump.size() - end.size()), end);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 64);
}

TEST(LdfetxNetlists, VetmosFromTheDumpOfAnLdfetxGivesItsResults)
{
    const std::string dump = ldfetx_dump();
    ASSERT_FALSE(dump.empty());
    const std::string folder = make_scratch_dir("vetmos_");
    const std::string file = write_parameter_file(folder, dump, "zvkelvosim");
    const auto ldfetx = dc_of(biased(3, 10, 1, law(kHeatedTwice)));
    // The file's values are the scaled ones: beta 0.02, BETA_1 -2e-5, RTH 50.
    struct Case {
        std::string overrides;
        double rth, dtn0;
    } cases[] = {
        {"TSNK=-1 RTH=-1 CTH=-1", 50, 0}, // the file's values
        {"TSNK=-1 RTH=20 CTH=-1", 20, 0}, // an RTH of the instance, not divided by the area
        {"TSNK=-1", 0, 0},                // RTH unset reads 0: no self-heating
        {"TSNK=46.85 RTH=-1", 50, 20},    // a sink 20 K warmer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.overrides);
        const auto p =
            dc_of(biased(3, 10, 1, "File=\"" + file + "\" " + c.overrides, "VETMOS"));
        const auto [dt, ids] = self_heated(c.rth, 0.02, -2e-5, c.dtn0, 2);
        EXPECT_NEAR(p.at("t"), dt, 1e-5 * dt + 1e-9);
        EXPECT_NEAR(drain_current(p, 10, 1), ids, 1e-6);
        if (c.rth == 50 && c.dtn0 == 0) {
            EXPECT_NEAR(p.at("t"), ldfetx.at("t"), 1e-9 * dt);
            EXPECT_NEAR(p.at("d"), ldfetx.at("d"), 1e-12);
        }
    }
    // A key of the site's own, given by its setting.
    const std::string keyed = write_parameter_file(folder, dump, "plant-7");
    const auto p = dc_of(biased(3, 10, 1, "File=\"" + keyed + "\" TSNK=-1 RTH=-1", "VETMOS"), nullptr,
                         "VETMOS_KEY=plant-7");
    EXPECT_NEAR(p.at("d"), ldfetx.at("d"), 1e-12);
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(LdfetxNetlists, VetmosRefusesFilesItCannotRead)
{
    const std::string dump = ldfetx_dump();
    ASSERT_FALSE(dump.empty());
    const std::string folder = make_scratch_dir("vetmos_");
    const std::string path = folder + "/p.vet";
    std::string short_text;
    for (size_t at = 0, lines = 0; lines < 33; ++lines)
        short_text = dump.substr(0, at = dump.find('\n', at) + 1);
    struct Case {
        const char *what;
        std::string contents, message;
    } cases[] = {
        {"an empty line", vetmos_encipher("# a\n\n" + dump, "zvkelvosim"), "load_vantrix_pars2: Bad Model File= " + path},
        {"no header", dump, "`" + path + "' is not a VETMOS parameter file"},
        {"30 values", vetmos_encipher(short_text, "zvkelvosim"),
         "The VETMOS parameter file `" + path + "' holds 30 of the 60 parameter values"},
        {"another key", vetmos_encipher(dump, "plant-7"), "VETMOS parameter file `" + path + "'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary) << c.contents;
        std::string output;
        dc_of(biased(3, 10, 1, "File=\"" + path + "\" RTH=-1", "VETMOS"), &output, "", nullptr, 1);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_NE(output.find("Failed for m1"), std::string::npos) << output;
    }
    std::string output;
    dc_of(biased(3, 10, 1, "File=\"" + folder + "/none.vet\"", "VETMOS"), &output, "", nullptr, 1);
    EXPECT_NE(output.find("Cannot open the VETMOS parameter file `" + folder + "/none.vet'"), std::string::npos)
        << output;
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(LdfetxNetlists, GateStepChargesTheGateCapacitancesThroughRg)
{
    // A 0 to 1 V step with a 10 ps rise behind 50 ohm into the gate, the
    // drain held at 10 V: the internal gate charges Cgs + Cgd (constant, in
    // series with 1e6 S each) through 50 ohm + RG, dv9/dt = (vs - v9) / ((50 + RG) C),
    // and the gate terminal sits at vs - 50 (vs - v9) / (50 + RG).
    const double rg = 10, c = 1e-12 + 0.5e-12, rise = 10e-12;
    NetlistRun run;
    run_netlist_text("V_Source:vs s 0 V_Tran=pulse(time, 0, 1, 0, 10e-12, 10e-12, 1, 2)\nR:r1 s g R=50\n"
                     "V_Source:vdd d 0 Vdc=10\nLDFETX:m1 g d 0 t " +
                         law("RG_0=10 GGS=1e6 GGD=1e6 CGS1=1e-12 CGD1=0.5e-12") +
                         "\nTran:t1 StopTime=400e-12 MaxTimeStep=0.5e-12\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    TranPlot plot;
    plot.points = binary_points<double>(run.file("out.raw"), &plot.names);
    const int g = static_cast<int>(std::find(plot.names.begin(), plot.names.end(), "g") - plot.names.begin());
    ASSERT_LT(g, static_cast<int>(plot.names.size())) << run.out;
    auto vs = [&](double t) { return t < rise ? t / rise : 1.0; };
    double v9 = 0, t = 0;
    for (double at : {20e-12, 60e-12, 120e-12, 250e-12}) {
        v9 = runge_kutta([&](double time, double v) { return (vs(time) - v) / ((50 + rg) * c); }, t, v9, at, 0.05e-12);
        t = at;
        const double expected = vs(at) - 50 * (vs(at) - v9) / (50 + rg);
        EXPECT_NEAR(tran_value_at(plot, g, at), expected, 2e-3) << at;
    }
}

TEST(LdfetxNetlists, ChannelThermalAndFlickerNoiseAtTheDrain)
{
    // Between the internal drain and source: (2/3) |gm| T / 290 in units of
    // 4 k T0, and with KF the flicker term AREA KF (|Ids| / AREA)^AF /
    // (f^FFE 4 k 290); the load's own 4 k T0 / RL beside it at 290 K. The
    // drain node's noise is that current through RL (and the leak), with
    // the noise of GGS (1000 S) across the gate control, 4 k T0 / GGS, times gm^2.
    const double four_kt0 = 1.6015632800000003e-20, gm = 0.04, ids = 0.04, rl = 10, f = 1e6, T = 300;
    for (double kf : {0.0, 1e-12}) {
        SCOPED_TRACE(kf);
        NetlistRun run;
        run_netlist_text("Options:opt ASCII_Rawfile=yes Temp=16.85\nV_Source:vg g 0 Vdc=3\nV_Source:vdd 1 0 Vdc=10\n"
                         "R:rl 1 d R=10\nLDFETX:m1 g d 0 t " +
                             law("GGS=1000 GGD=1000 AF=1 FFE=1 KF=" + num(kf)) +
                             "\nAC:ac1 Freq=1e6 CalcNoise=yes NoiseNode[1]=\"d\"\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        const double flicker = kf * ids / (f * 4 * kBoltzmann * 290);
        const double density =
            four_kt0 * ((2.0 / 3.0) * gm * T / 290 + flicker) + four_kt0 / rl + four_kt0 / 1000 * gm * gm;
        const double expected = std::sqrt(density) * rl / (1 + rl * kLeak);
        EXPECT_NEAR(noise_at(run, "d"), expected, 1e-6 * expected) << run.out;
    }
}

TEST(LdfetxNetlists, HarmonicBalanceOfTheSquareLawWithItsDelayedControl)
{
    // A gate of 3 V + 0.5 V cos(w t): the square law's drain current is
    // beta (u + A cos(w (t - TAU)))^2 exactly (the overdrive never leaves the
    // identity, the saturation tanh stays 1), so behind 10 ohm the drain is
    // 10 - RL beta (u^2 + A^2 / 2) at DC, -RL 2 beta u A e^(-j w TAU) at the
    // fundamental, -RL beta A^2 / 2 e^(-2 j w TAU) at the second harmonic and
    // nothing above (the leak aside). GGS and GGD of 1 S: at their floor of
    // 1e-8 S without gate capacitances the two capacitor nodes hang on
    // 1e-8 S alone, and the harmonic-balance solve does not converge.
    const double beta = 0.01, u = 2, A = 0.5, rl = 10, tau = 1e-10, w = kTwoPi * 1e9;
    NetlistRun run;
    run_netlist_text("V_Source:vg g 0 Vdc=3 V[1]=0.5\nV_Source:vdd 1 0 Vdc=10\nR:rl 1 d R=10\nLDFETX:m1 g d 0 t " +
                         law("TAU=1e-10 GGS=1 GGD=1") + "\nHB:hb1 Freq=1e9 Order=4\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    const size_t d = std::find(names.begin(), names.end(), "d") - names.begin();
    ASSERT_LT(d, names.size()) << run.out;
    ASSERT_GE(points.size(), 4u) << run.out;
    const Cx expected[] = {10 - rl * beta * (u * u + A * A / 2), -rl * 2 * beta * u * A * std::exp(Cx(0, -w * tau)),
                           -rl * beta * A * A / 2 * std::exp(Cx(0, -2 * w * tau)), 0.0};
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(std::abs(points[k][d] - expected[k]), 1e-6) << "harmonic " << k << ": " << points[k][d];
}

TEST(LdfetxNetlists, DcSensitivitiesOfTheDrainVoltage)
{
    // vd = 10 - RL beta (Vg - VTO)^2 (RL 1 ohm, the leak aside): dvd/dBETA_0
    // = -(Vg - VTO)^2 = -4 and dvd/dVTO_0 = 2 beta (Vg - VTO) = 0.04.
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nV_Source:vg g 0 Vdc=3\nV_Source:vdd 1 0 Vdc=10\nR:rl 1 d R=1\n"
                     "LDFETX:m1 g d 0 t " +
                         law() +
                         "\nd1 = deriv(\"v(d)\", \"m1.BETA_0\")\nd2 = deriv(\"v(d)\", \"m1.VTO_0\")\n"
                         "DC:dc1 OutVar=\"d1\" OutVar=\"d2\"\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const int d1 = column_index(plots[0], "d1"), d2 = column_index(plots[0], "d2");
    ASSERT_GE(d1, 0) << run.out;
    ASSERT_GE(d2, 0) << run.out;
    EXPECT_NEAR(plots[0].points[0][d1].real(), -4.0, 1e-4);
    EXPECT_NEAR(plots[0].points[0][d2].real(), 0.04, 1e-6);
    // In AC behind 10 ohm with TAU: vd = -2 beta u e^(-j w TAU) RL, so
    // dvd/dBETA_0 = -2 u RL e^(-j w TAU).
    NetlistRun ac;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nV_Source:vg g 0 Vdc=3 Vac=1\nV_Source:vdd 1 0 Vdc=10\n"
                     "R:rl 1 d R=10\nLDFETX:m1 g d 0 t " +
                         law("TAU=1e-10") +
                         "\nd1 = deriv(\"v(d)\", \"m1.BETA_0\")\nAC:ac1 Freq=1e9 OutVar=\"d1\"\n",
                     "-N -r out.raw", ac);
    ASSERT_EQ(ac.status, 0) << ac.out;
    const std::vector<TextPlot> ac_plots = text_plots(ac.file("out.raw"));
    ASSERT_EQ(ac_plots.size(), 1u) << ac.out;
    const int a1 = column_index(ac_plots[0], "d1");
    ASSERT_GE(a1, 0) << ac.out;
    const Cx expected = -2.0 * 2 * 10 * std::exp(Cx(0, -kTwoPi * 1e9 * 1e-10));
    EXPECT_LT(std::abs(ac_plots[0].points[0][a1] - expected), 1e-5 * std::abs(expected)) << ac_plots[0].points[0][a1];
}

namespace {

// The thermal node of `element` (its line after the node names) under the
// gate step of the test below, against CTH d(dT)/dt = P - dT / RTH.
void expect_thermal_step(const std::string &element, double rth, double cth, const std::string &prefix = "")
{
    const double t0 = 1e-9, rise = 10e-12;
    const std::string folder = make_scratch_dir("thermal_");
    std::ofstream(folder + "/text.net")
        << "V_Source:vg g 0 V_Tran=pulse(time, 0, 3, 1e-9, 10e-12, 10e-12, 1, 2)\nV_Source:vdd 1 0 Vdc=10\n"
           "R:rl 1 d R=1\n" + element + "\nTran:t1 StopTime=4e-9 MaxTimeStep=5e-12\n";
    NetlistRun run;
    run_netlist("text.net", "-N -r out.raw", run, folder, true, prefix);
    std::system(("rm -rf '" + folder + "'").c_str());
    ASSERT_EQ(run.status, 0) << run.out;
    TranPlot plot;
    plot.points = binary_points<double>(run.file("out.raw"), &plot.names);
    const int t = plot.column("t");
    ASSERT_GE(t, 0) << run.out;
    auto power = [&](double time) {
        const double vg = time < t0 ? 0 : time < t0 + rise ? 3 * (time - t0) / rise : 3;
        const double u = vg - 1, ids = u > 0 ? 0.01 * u * u : 0;
        return ids * (10 - ids);
    };
    double dt = 0, at = 0;
    for (double end : {1.5e-9, 2e-9, 3e-9, 4e-9}) {
        dt = runge_kutta([&](double time, double x) { return (power(time) - x / rth) / cth; }, at, dt, end, 0.5e-12);
        at = end;
        EXPECT_NEAR(tran_value_at(plot, t, end), dt, 2e-3 * rth * power(end)) << end;
    }
    EXPECT_NEAR(tran_value_at(plot, t, 0.9e-9), 0.0, 1e-6);
}

} // namespace

TEST(LdfetxNetlists, ThermalNodeChargesThroughRthAndCthAfterAGateStep)
{
    // The gate steps from 0 to 3 V at 1 ns (10 ps rise): the channel then
    // dissipates P = Ids (10 - Ids) behind 1 ohm, and the thermal node
    // follows CTH d(dT)/dt = P - dT / RTH, rising by RTH P with the time
    // constant RTH CTH = 1 ns. GGS and GGD of 1 S: in transient the gate
    // control node hangs between the gate and the source on 1e8 ohm each
    // when GGS is at its 1e-8 S floor, which halves the control.
    const std::string params = law("RTH=100 CTH=1e-11 GGS=1 GGD=1");
    expect_thermal_step("LDFETX:m1 g d 0 t " + params, 100, 1e-11);
    // VETMOS from that device's dump: the file's CTH, and one of its own.
    std::string dump;
    dc_of(biased(3, 10, 1, params + " DEBUG=1"), nullptr, "", &dump);
    const std::string folder = make_scratch_dir("vetmos_");
    const std::string file = write_parameter_file(folder, dump, "zvkelvosim");
    expect_thermal_step("VETMOS:m1 g d 0 t File=\"" + file + "\" TSNK=-1 RTH=-1 CTH=-1", 100, 1e-11);
    expect_thermal_step("VETMOS:m1 g d 0 t File=\"" + file + "\" TSNK=-1 RTH=-1 CTH=3e-11", 100, 3e-11);
    std::system(("rm -rf '" + folder + "'").c_str());
}
