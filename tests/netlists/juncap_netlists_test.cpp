// Whole runs of the program with Juncap junctions: the help tables, the
// currents at fixed voltages against the JUNCAP equations written out here
// (the bottom, sidewall and gate-edge components with their diffusion and
// generation currents), the operating-point report, the depletion
// capacitance in AC, the shot noise and the messages.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The JUNCAP equations keep their own (older) constants; the shot noise
// takes the junction kinds' charge.
constexpr double kK = 1.3806226e-23, kQ = 1.6021918e-19, kQNoise = 1.60217733e-19, kKNoise = 1.380658e-23;
constexpr double kTr = 298.15;

struct Junction {
    double I, G, C;
};

// One junction of the default model (every density 1e-3, capacitances
// 1e-12, Vdr 1 V, P 0.4, N 1) with Ab = 1e-12 m^2, Ls = Lg = 1e-6 m, at
// device temperature T and with the parameters taken at Vr, summed over the
// three components, plus the kind's 1e-15 S leakage. Cjbr is the bottom
// capacitance per area.
Junction juncap(double V, double T = kTr, double Vr = 0, double Cjbr = 1e-12)
{
    const double P = 0.4, Vdr = 1, PhiT = kK * T / kQ, PhiTr = kK * kTr / kQ;
    auto Eg = [](double t) { return 1.16 - 7.02e-4 * t * t / (t + 1108); };
    const double A = std::pow(T / kTr, 1.5) * std::exp((Eg(kTr) / PhiTr - Eg(T) / PhiT) / 2);
    const double Vd = T / kTr * Vdr - 2 * PhiT * std::log(A);
    const double D = std::pow((Vdr - Vr) / std::max(Vd, 0.05), P);
    const double Fc = 1 - std::pow((1 + P) / 3, 1 / P);
    Junction j{1e-15 * V, 1e-15, 0};
    for (double geometry : {1e-12, 1e-6, 1e-6}) {
        const double Cjr = geometry == 1e-12 ? Cjbr : 1e-12;
        const double IsDif = A * A * 1e-3 * geometry, IsGen = geometry * 1e-3 * A / D, Cj0 = D * Cjr * geometry;
        const double E = std::exp(V / PhiT);
        j.I += IsDif * (E - 1);
        j.G += IsDif * E / PhiT;
        if (V <= 0) {
            const double w = std::pow((Vd - V) / Vd, P);
            j.I += IsGen * w * (E - 1);
            j.G += IsGen * (w * E / PhiT - w * P * (E - 1) / (Vd - V));
        } else {
            const double Vf = 2 * Vd / P, r = std::pow(Vf / (Vf + V), 2);
            j.I += IsGen * r * (1 - 1 / E);
            j.G += IsGen * r / (PhiT * E) - 2 * IsGen * r * (1 - 1 / E) / (Vf + V);
        }
        if (V < Fc * Vd)
            j.C += Cj0 * std::pow(1 - V / Vd, -P);
    }
    return j;
}

} // namespace

TEST(JuncapNetlists, HelpListsTheTables)
{
    NetlistRun run;
    run_netlist("juncap_dc.net", "-h Juncap", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Junction Diode Philips Model."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] anode cathode"), std::string::npos) << run.out;
    EXPECT_EQ(rows_after(run.out, "\nParameters:"), 9) << run.out;
    EXPECT_EQ(rows_after(run.out, "model Parameters:"), 35) << run.out;
    // The single-device aliases beside the reference densities.
    for (const char *row : {"\n    Jsgbr  (A/m^2) ", "\n    Isgb  (A) ", "\n    Jsdsr  (A/m) ", "\n    Cjg  (F) ",
                            "\n    Vdgr  (V) ", "\n    Tr  (C) ", "\n    wPmax  (W) ", "\n    Type  "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

// Forward, reverse and zero bias at 25 C (the reference temperature: A = 1,
// Vd = Vdr), forward at 75 C, where the diffusion currents grow with A^2
// and the generation currents with A/D; the report of each instance.
TEST(JuncapNetlists, CurrentsAndReportAgreeWithTheEquations)
{
    NetlistRun run;
    run_netlist("juncap_dc.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = single_point(run.file("out.raw"));
    struct Case {
        const char *source, *name;
        double V, T;
    } cases[] = {{"v1.i", "forward", 0.5, kTr}, {"v2.i", "reverse", -2, kTr}, {"v4.i", "75 C", 0.3, 348.15}};
    for (const Case &c : cases) {
        ASSERT_TRUE(point.count(c.source)) << c.name;
        const double I = juncap(c.V, c.T).I;
        // A source's current is the one entering its positive terminal.
        EXPECT_NEAR(-point[c.source], I, 1e-9 * std::fabs(I)) << c.name;
    }
    EXPECT_EQ(point["v3.i"], 0.0);
    // The reverse current is the generation current widened by ((Vd - V)/Vd)^P
    // on top of the diffusion saturation current, both about 2e-9 A, and the
    // leakage.
    EXPECT_NEAR(-point["v2.i"], -2.000001e-9 * (1 + std::pow(3.0, 0.4)) - 2e-15, 1e-20);

    // dcop.inf: columns j4, j3, j2, j1 (the newest instance first).
    const std::string report = run.file("dcop.inf");
    const std::string section = "Junction Diode Philips Model : Juncap";
    const double V[4] = {0.3, 0, -2, 0.5}, T[4] = {348.15, kTr, kTr, kTr};
    for (const char *row : {"Id", "Power", "Rd", "Cd", "Vd"}) {
        const std::vector<double> values = report_row(report, section, row);
        ASSERT_EQ(values.size(), 4u) << row << "\n" << report;
        for (int k = 0; k < 4; ++k) {
            const Junction j = juncap(V[k], T[k]);
            const std::map<std::string, double> expected = {
                {"Id", j.I}, {"Power", j.I * V[k]}, {"Rd", 1 / j.G}, {"Cd", j.C}, {"Vd", V[k]}};
            // The report prints four digits.
            EXPECT_NEAR(values[(size_t)k], expected.at(row), 6e-4 * std::fabs(expected.at(row)) + 1e-300)
                << row << " " << k;
        }
    }
}

// At -2 V the unit drive's current is G + j w C with C = Cj0 (1 - V/Vd)^-P;
// parameters taken at Vr = 0.5 V scale Cj0 by ((Vdr - Vr)/Vd)^P and divide
// the generation current by the same factor.
TEST(JuncapNetlists, DepletionCapacitanceInAc)
{
    NetlistRun run;
    run_netlist("juncap_ac.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = single_point(run.file("out.raw"));
    const double omega = 2 * M_PI * 1e9;
    for (auto [source, Vr] : {std::pair{"v1.i", 0.0}, std::pair{"v2.i", 0.5}}) {
        const Junction j = juncap(-2, kTr, Vr);
        ASSERT_TRUE(point.count(source)) << source;
        EXPECT_NEAR(-point[source], j.G, 1e-9 * j.G) << source;
        EXPECT_NEAR(-point[std::string(source) + ".im"], omega * j.C, 1e-9 * omega * j.C) << source;
    }
    EXPECT_NEAR(point["v2.i.im"] / point["v1.i.im"], std::pow(0.5, 0.4), 1e-12);
}

// Shot noise 2q|I| of the junction at its operating point against the
// thermal noise of the feeding resistor, both seen through R || 1/G.
TEST(JuncapNetlists, ShotNoiseOfTheJunctionCurrent)
{
    NetlistRun run;
    run_netlist("juncap_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    double lo = 0, hi = 1;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (1000 * juncap(mid).I + mid - 5 < 0 ? lo : hi) = mid;
    }
    const Junction j = juncap(0.5 * (lo + hi));
    const double Z = 1 / (1e-3 + j.G);
    const double shot = std::sqrt(2 * kQNoise * j.I) * Z, thermal = std::sqrt(4 * kKNoise * kTr / 1000) * Z;
    // Listed in this order: the total first, then by name.
    expect_contributions(raw, " NC ac1", {{"_total", std::hypot(shot, thermal)}, {"j1.id", shot}, {"r1", thermal}},
                         1e-7);
}

// A 1 mV tone on the junction biased through 1 kOhm: its fundamental at the
// anode is 1 mV / (1 + R (G + j w C)) at the DC point; with Mode=0 exactly
// so, and without harmonics.
TEST(JuncapNetlists, HarmonicBalanceAgreesWithTheSmallSignalJunction)
{
    NetlistRun run;
    run_netlist("juncap_hb.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const TextPlot &plot = plots[0];
    const int a = column_index(plot, "a"), b = column_index(plot, "b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(plot.points.size(), 5u);
    double lo = 0, hi = 0.4;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (1000 * juncap(mid, kTr, 0, 1e-3).I + mid - 0.4 < 0 ? lo : hi) = mid;
    }
    const double V0 = 0.5 * (lo + hi);
    const Junction j = juncap(V0, kTr, 0, 1e-3);
    const std::complex<double> expected = 1e-3 / (1.0 + 1000.0 * std::complex<double>(j.G, 2 * M_PI * 1e8 * j.C));
    EXPECT_NEAR(plot.points[0][(size_t)b].real(), V0, 1e-9);
    EXPECT_NEAR(std::abs(plot.points[1][(size_t)b] - expected), 0, 1e-6 * std::abs(expected));
    EXPECT_NEAR(std::abs(plot.points[1][(size_t)a] - expected), 0, 1e-3 * std::abs(expected));
    for (size_t k = 2; k < plot.points.size(); ++k)
        EXPECT_LT(std::abs(plot.points[k][(size_t)b]), 1e-12) << k;
    EXPECT_GT(std::abs(plot.points[2][(size_t)a]), 1e-4 * std::abs(expected));
}

// Mode=0.5 rounds to on, as every kind's flags do: the instance stays
// nonlinear in harmonic balance and its node carries harmonics.
TEST(JuncapNetlists, HalfAModeRoundsToOn)
{
    std::ifstream file(std::string(ZV_TEST_DATA_DIR) + "/juncap_hb.net");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string off = "jm:j2 b 0 Mode=0";
    ASSERT_NE(text.find(off), std::string::npos);
    text.replace(text.find(off), off.size(), off + ".5");
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const int a = column_index(plots[0], "a"), b = column_index(plots[0], "b");
    ASSERT_GE(b, 0);
    ASSERT_EQ(plots[0].points.size(), 5u);
    // The two instances are alike: the same second harmonic.
    EXPECT_GT(std::abs(plots[0].points[2][(size_t)b]), 1e-8);
    EXPECT_NEAR(std::abs(plots[0].points[2][(size_t)b] - plots[0].points[2][(size_t)a]), 0, 1e-15);
}

// A 10 nA current step into the cathode of a junction without saturation
// currents charges its depletion capacitance: I t = Qk ((1 - V/Vd)^(1 - P) - 1)
// with V = -V(b), Vd = 1 V, P = 0.4 and Qk = Vd Cj0/(1 - P), Cj0 = 1 pF
// (the leakage takes about 1e-7 of the current).
TEST(JuncapNetlists, TransientChargesTheDepletionCharge)
{
    NetlistRun run;
    run_netlist("juncap_tran.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const TextPlot &plot = plots[0];
    const int b = column_index(plot, "b"), t = column_index(plot, "time");
    ASSERT_GE(b, 0);
    ASSERT_GE(t, 0);
    ASSERT_GT(plot.points.size(), 20u);
    const double Qk = 1e-12 / 0.6;
    for (const auto &point : plot.points) {
        const double time = point[(size_t)t].real(), Vb = point[(size_t)b].real();
        if (time < 1e-6)
            continue;
        EXPECT_NEAR(Qk * (std::pow(1 + Vb, 0.6) - 1), 1e-8 * time, 1e-3 * 1e-8 * time) << time;
    }
}

// 25 = 10 I + 30 V(I): every junction of the chain at the same voltage.
TEST(JuncapNetlists, ChainOfJunctionsConvergesThroughTheirLimiting)
{
    NetlistRun run;
    run_netlist("juncap_chain.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = single_point(run.file("out.raw"));
    double lo = 0, hi = 1;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (10 * juncap(mid).I + 30 * mid - 25 < 0 ? lo : hi) = mid;
    }
    const double V = 0.5 * (lo + hi), I = juncap(V).I;
    EXPECT_NEAR(-point["v1.i"], I, 1e-6 * I);
    EXPECT_NEAR(point["n29"], V, 1e-9);
    EXPECT_NEAR(point["n0"], 30 * V, 1e-8);
}

// Harmonic-balance noise of the source current across a pumped junction:
// the time average of 2q|I(t)| (taken here over 4096 samples of the
// equations), and with Mode=0 the shot noise of the DC current.
TEST(JuncapNetlists, PumpedShotNoiseFollowsTheCurrentOverThePeriod)
{
    double mean = 0;
    const int samples = 4096;
    for (int k = 0; k < samples; ++k)
        mean += std::fabs(juncap(0.3 + 0.05 * std::cos(2 * M_PI * k / samples)).I) / samples;
    for (auto [netlist, density] : {std::pair{"juncap_hb_noise.net", 2 * kQNoise * mean},
                                    std::pair{"juncap_hb_noise_linear.net", 2 * kQNoise * juncap(0.3).I}}) {
        NetlistRun run;
        run_netlist(netlist, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        const TextPlot *hb = plot_containing(plots, "HB_NOISE");
        ASSERT_NE(hb, nullptr) << netlist;
        const int source = column_index(*hb, "v1.i.noise");
        ASSERT_GE(source, 0) << netlist;
        ASSERT_EQ(hb->points.size(), 1u);
        EXPECT_NEAR(hb->points[0][(size_t)source].real(), std::sqrt(density), 1e-6 * std::sqrt(density)) << netlist;
    }
    // The pump raises the mean above the bias point's current.
    EXPECT_GT(mean / juncap(0.3).I, 1.01);
}

TEST(JuncapNetlists, PowerAndShortedWarnings)
{
    NetlistRun run;
    run_netlist("juncap_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("   Juncap j3 is shorted.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    Juncap j1 maximum power dissipation exceeded.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Juncap j2 maximum"), std::string::npos) << run.out;
    // With IgnoreShorts the shorted instance is dropped without a word.
    std::ifstream file(std::string(ZV_TEST_DATA_DIR) + "/juncap_warnings.net");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string options = "ASCII_Rawfile=yes";
    ASSERT_NE(text.find(options), std::string::npos);
    text.replace(text.find(options), options.size(), options + " IgnoreShorts=yes");
    NetlistRun quiet;
    run_netlist_text(text, "-N -r out.raw", quiet);
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("is shorted"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("Juncap j1 maximum power dissipation exceeded."), std::string::npos) << quiet.out;
}

TEST(JuncapNetlists, RefusedValuesStopTheRun)
{
    NetlistRun grading;
    run_netlist("juncap_grading.net", "-N -r out.raw", grading, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(grading.status, 0);
    EXPECT_NE(grading.out.find("Value of `Pb' should fall between zero and one."), std::string::npos) << grading.out;
    // At 1000 C the diffusion voltages scale below zero: refused with a
    // message instead of NaN currents.
    NetlistRun hot;
    run_netlist("juncap_too_hot.net", "-N -r out.raw", hot, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(hot.status, 0);
    EXPECT_NE(hot.out.find("Juncap j1: a diffusion voltage is not positive at 1000 C"), std::string::npos) << hot.out;
}
