// Whole runs of the program with MOS9 transistors: the help tables, the
// drain currents at fixed voltages against the model's equations written
// out in the test (saturation with weak avalanche, the 27 C surface
// potential, the PMOS mirror, Mult, the process-based card, drain and source
// exchanged), Kirchhoff's law over the four terminals of the report, the
// charges' capacitances in AC, an inverter's transient, the safe-operating
// warnings and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../devices/compact/mos9_reference.h"
#include "netlist_run.h"

using namespace mos9_reference;

namespace {

// The one point of a binary rawfile by name; empty unless it holds exactly one.
std::map<std::string, double> point_of(const std::string &raw)
{
    const std::vector<std::map<std::string, double>> points = binary_named_points(raw);
    return points.size() == 1 ? points[0] : std::map<std::string, double>{};
}

// The drain terminal current of the default card at Vgs = 2 V with source
// and bulk grounded: the channel current, the weak avalanche, less the
// reverse-biased drain junction's current.
double drain_current(const Card &card, double Vds, bool junction = true)
{
    const Reference r = reference(card, Vds, 2, 0);
    return r.Ids + r.Iav - (junction ? reverse_junction_current(-Vds) : 0.0);
}


std::vector<TextPlot> plots_of(const std::string &text)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    return text_plots(run.file("out.raw"));
}

std::string netlist_text(const char *name)
{
    return slurp(std::string(ZV_TEST_DATA_DIR) + "/" + name);
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(Mos9Netlists, HelpListsTheTables)
{
    NetlistRun run;
    run_netlist("mos9_dc.net", "-h MOS9", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("MOS MODEL 9."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] drain gate source bulk"), std::string::npos) << run.out;
    EXPECT_EQ(rows_after(run.out, "\nParameters:"), 43) << run.out;
    EXPECT_EQ(rows_after(run.out, "model Parameters:"), 145) << run.out;
    // The process-based names beside their single-device aliases, the type
    // and the junction rows.
    for (const char *row : {"\n    Vtor  (V) ", "\n    Vto  (V) ", "\n    Betsq  (A/V^2) ", "\n    Bet  (A/V^2) ",
                            "\n    Type  ", "\n    Jsgbr  (A/m^2) ", "\n    Isgb  (A) ", "\n    Pb  ",
                            "\n    wBvg  (V) ", "\n    Length  (m) ", "\n    L  (m) ", "\n    Temp  (C) "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

// The instances of mos9_dc.net against the equations: m1 and m2 saturated
// at 3 and 5 V, m3 at 27 C (PHIB from the fixed 300.15 K unchanged, Vt at
// 300.15 K), m4 the PMOS card mirrored, m5 Mult 2, m6 the process card at
// its reference geometry (no junctions: Ab = Ls = Lg = 0), m7 m1 with drain
// and source exchanged.
TEST(Mos9Netlists, DrainCurrentsFollowTheEquations)
{
    NetlistRun run;
    run_netlist("mos9_dc.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::map<std::string, double> point = point_of(run.file("out.raw"));
    ASSERT_TRUE(point.count("v1.i")) << run.out;
    const Card room;
    Card warm;
    warm.PHIB = 0.65;
    warm.Vt = 1.3806226e-23 * 300.15 / 1.6021918e-19;
    Card twice;
    twice.Mult = 2;
    struct Case {
        const char *source;
        double expected;
    } cases[] = {
        {"v1.i", drain_current(room, 3)},
        {"v2.i", drain_current(room, 5)},
        {"v3.i", reference(warm, 3, 2, 0).Ids + reference(warm, 3, 2, 0).Iav -
                     reverse_junction_current(-3, 300.15)},
        {"v4.i", -drain_current(room, 3)},
        {"v5.i", reference(twice, 3, 2, 0).Ids + reference(twice, 3, 2, 0).Iav - reverse_junction_current(-3)},
        {"v6.i", drain_current(room, 3, false)},
        {"v7.i", drain_current(room, 3)},
    };
    for (const Case &c : cases)
        // A source's current is the one entering its positive terminal.
        EXPECT_NEAR(-point[c.source], c.expected, 1e-9 * std::fabs(c.expected)) << c.source;
    // The weak avalanche: the bulk current at 5 V is over ten times that at
    // 3 V relative to the channel current.
    const Reference r3 = reference(room, 3, 2, 0), r5 = reference(room, 5, 2, 0);
    EXPECT_GT(r5.Iav / r5.Ids, 10 * r3.Iav / r3.Ids);

    // The report: Kirchhoff's law over the four terminals of every instance,
    // 29 values each, the power Id Vds + Ib Vbs.
    const std::string report = run.file("dcop.inf");
    const std::string section = "MOS MODEL 9 : MOS9";
    ASSERT_NE(report.find(section), std::string::npos) << report;
    const std::vector<double> Id = report_row(report, section, "Id"), Ig = report_row(report, section, "Ig"),
                              Is = report_row(report, section, "Is"), Ib = report_row(report, section, "Ib");
    ASSERT_FALSE(Id.empty()) << report;
    ASSERT_EQ(Id.size(), Is.size());
    for (size_t k = 0; k < Id.size(); ++k) {
        EXPECT_EQ(Ig[k], 0.0);
        // Four printed digits each.
        EXPECT_NEAR(Id[k] + Ig[k] + Is[k] + Ib[k], 0.0, 1e-3 * std::fabs(Id[k])) << k;
    }
    // The 29 values of the full report, each a row of the first table of
    // five instances.
    const char *const names[] = {"Id",     "Ig",     "Is",     "Ib",     "Power",  "Gid_ds", "Gid_gs", "Gid_sb",
                                 "Gib_ds", "Gib_gs", "Gib_sb", "Gis_ds", "Gis_gs", "Gis_sb", "Cg_ds",  "Cg_gs",
                                 "Cg_sb",  "Cb_ds",  "Cb_gs",  "Cb_sb",  "Cs_ds",  "Cs_gs",  "Cs_sb",  "Cd_ds",
                                 "Cd_gs",  "Cd_sb",  "Vgs",    "Vds",    "Vbs"};
    for (const char *name : names)
        EXPECT_EQ(report_row(report, section, name).size(), Id.size()) << name;
    const size_t last = report.find("\nVbs ", report.find(section));
    ASSERT_NE(last, std::string::npos);
    const size_t end = report.find('\n', last + 1);
    EXPECT_EQ(report.compare(end, 2, "\n\n"), 0) << "Vbs closes the table";
    // The bulk is at the source in every instance: the power is Id Vds.
    const std::vector<double> power = report_row(report, section, "Power"), Vds = report_row(report, section, "Vds");
    ASSERT_EQ(power.size(), Id.size());
    for (size_t k = 0; k < Id.size(); ++k)
        EXPECT_NEAR(power[k], Id[k] * Vds[k], 1e-3 * std::fabs(power[k])) << k;
}

// At Vds = 0 the intrinsic charge splits in halves between drain and source:
// Cd_gs = -(COX/2) dVGTE/dVgs - CGDO with dVGTE/dVgs = E/(1 + E) = 1 to
// 1e-6 at Vgs = 2 V, so a unit gate drive draws -j w 1.5 pF from the drain
// and from the source; the channel carries no current at Vds = 0. The
// saturated transistor's real part is the transconductance, a central
// difference of the equations.
TEST(Mos9Netlists, ChargesCapacitancesInAc)
{
    std::string output;
    const std::string raw = run_netlist("mos9_ac.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const auto points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u);
    std::map<std::string, std::complex<double>> point;
    for (size_t k = 0; k < names.size(); ++k)
        point[names[k]] = points[0][k];
    const double w = 2 * M_PI * 1e9, C = -1.5e-12;
    for (const char *source : {"v1.i", "vs1.i"}) {
        EXPECT_NEAR(-point[source].imag(), w * C, 1e-5 * w * std::fabs(C)) << source;
        EXPECT_NEAR(point[source].real(), 0.0, 1e-15) << source;
    }
    const Card card;
    const double h = 1e-5;
    const double gm = (reference(card, 3, 2 + h, 0).Ids + reference(card, 3, 2 + h, 0).Iav -
                       reference(card, 3, 2 - h, 0).Ids - reference(card, 3, 2 - h, 0).Iav) /
                      (2 * h);
    EXPECT_NEAR(-point["v2.i"].real(), gm, 1e-6 * gm);
}

// The inverter swings between the rails, and the input source delivers no
// net charge over the cycle that ends where it started: the gate charge is a
// function of the voltages alone. (The trapezoidal currents of the output
// points leave a residue of some 1e-4 of the charge moved.)
TEST(Mos9Netlists, InverterTransientConservesCharge)
{
    NetlistRun run;
    run_netlist("mos9_tran.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const TextPlot &plot = plots[0];
    const int t = column_index(plot, "time"), out = column_index(plot, "out"), vin = column_index(plot, "vin.i");
    ASSERT_GE(t, 0);
    ASSERT_GE(out, 0);
    ASSERT_GE(vin, 0);
    double lowest = 5, net = 0, moved = 0;
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const double time = plot.points[k][(size_t)t].real(), v = plot.points[k][(size_t)out].real();
        if (time > 1.5e-8 && time < 2.1e-8)
            lowest = std::min(lowest, v);
        if (k > 0) {
            const double dt = time - plot.points[k - 1][(size_t)t].real();
            const double a = plot.points[k][(size_t)vin].real(), b = plot.points[k - 1][(size_t)vin].real();
            net += 0.5 * (a + b) * dt;
            moved += 0.5 * (std::fabs(a) + std::fabs(b)) * dt;
        }
    }
    EXPECT_NEAR(plot.points.front()[(size_t)out].real(), 5.0, 1e-6);
    EXPECT_NEAR(plot.points.back()[(size_t)out].real(), 5.0, 1e-5);
    EXPECT_LT(lowest, 2.5);
    EXPECT_GT(moved, 1e-11);
    EXPECT_LT(std::fabs(net), 2e-3 * moved);
    // With device bypass the same waveform within the transient's
    // tolerances: the output crosses half the supply at the same times.
    const auto crossings = [&](const TextPlot &p) {
        std::vector<double> times;
        const int tc = column_index(p, "time"), oc = column_index(p, "out");
        for (size_t k = 1; k < p.points.size(); ++k) {
            const double a = p.points[k - 1][(size_t)oc].real() - 2.5, b = p.points[k][(size_t)oc].real() - 2.5;
            if ((a < 0) != (b < 0)) {
                const double t0 = p.points[k - 1][(size_t)tc].real(), t1 = p.points[k][(size_t)tc].real();
                times.push_back(t0 + (t1 - t0) * a / (a - b));
            }
        }
        return times;
    };
    const std::vector<TextPlot> bypassed =
        plots_of(replaced(netlist_text("mos9_tran.net"), "MaxTimeStep=0.2e-9", "MaxTimeStep=0.2e-9 DeviceBypass=yes"));
    ASSERT_FALSE(bypassed.empty());
    const std::vector<double> plain = crossings(plot), with_bypass = crossings(bypassed[0]);
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(with_bypass.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
        EXPECT_NEAR(with_bypass[k], plain[k], 1e-11) << k;
}

TEST(Mos9Netlists, SafeOperatingAreaWarnings)
{
    NetlistRun run;
    run_netlist("mos9_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char *text : {"    MOS9 m1 gate oxide breakdown.\n", "    MOS9 m1 drain-source breakdown.\n",
                             "    MOS9 m1 maximum drain-source current exceeded.\n",
                             "    MOS9 m1 maximum power dissipation exceeded.\n"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << run.out;
    EXPECT_EQ(run.out.find("substrate junction"), std::string::npos) << run.out;
}

// What the equations cannot take is refused with a message, and the run
// stops before simulating.
TEST(Mos9Netlists, RefusalsStopTheRun)
{
    const std::string body = "V_Source:vd d 0 Vdc=3\nV_Source:vg g 0 Vdc=2\nnm:m1 d g 0 0";
    struct Case {
        std::string model, instance, message;
    } cases[] = {
        {"model nm MOS9 Lvar=-2e-4", "", "Effective channel length less than zero."},
        {"model nm MOS9 Wot=1e-4", "", "Effective channel width less than zero."},
        {"model nm MOS9 Pb=1", "", "Value of `Pb' should fall between zero and one."},
        {"model nm MOS9 Pg=0.04", "", "Value of `Pg' should fall between zero and one."},
        {"model nm MOS9 Type=3", "", "Value of `Type' should be 1 (single device) or 2 (process based)."},
        {"model nm MOS9 Type=2", " Temp=1000", "MOS9 m1: a junction diffusion voltage is not positive at 1000 C"},
    };
    for (const Case &c : cases)
        expect_text_refused(c.model + "\n" + body + c.instance + "\nDC:dc1\n", c.message, c.message);
}


// A 1 mV tone: the stage linear at its bias (Mode=0) gives AC's response
// at the fundamental and nothing at the harmonics; the full stage agrees
// with AC to the tone's second order and has harmonics of its own. A Mode of
// 0.5 rounds to on.
TEST(Mos9Netlists, HarmonicBalanceOfASmallToneAgreesWithAc)
{
    const std::string text = netlist_text("mos9_hb.net");
    const std::vector<TextPlot> hb = plots_of(text);
    const std::vector<TextPlot> ac = plots_of(replaced(text, "HB:hb1 Freq=1e8 Order=4 MaxIters=50", "AC:ac1 Freq=1e8"));
    ASSERT_FALSE(hb.empty());
    ASSERT_FALSE(ac.empty());
    const int a = column_index(hb[0], "a"), b = column_index(hb[0], "b"), ac_b = column_index(ac[0], "b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(ac_b, 0);
    ASSERT_EQ(hb[0].points.size(), 5u);
    const std::complex<double> expected = ac[0].points[0][(size_t)ac_b];
    EXPECT_GT(std::abs(expected), 1e-4);
    EXPECT_NEAR(std::abs(hb[0].points[1][(size_t)b] - expected), 0, 1e-8 * std::abs(expected));
    EXPECT_NEAR(std::abs(hb[0].points[1][(size_t)a] - expected), 0, 1e-4 * std::abs(expected));
    for (size_t k = 2; k < hb[0].points.size(); ++k)
        EXPECT_EQ(std::abs(hb[0].points[k][(size_t)b]), 0.0) << k;
    EXPECT_GT(std::abs(hb[0].points[2][(size_t)a]), 1e-9);
    const std::vector<TextPlot> half = plots_of(replaced(text, "0 0 Mode=0", "0 0 Mode=0.5"));
    ASSERT_FALSE(half.empty());
    EXPECT_NEAR(std::abs(half[0].points[2][(size_t)b] - half[0].points[2][(size_t)a]), 0, 1e-15);
}

// The drain of a stage fed from 5 V through 10 kOhm with its gate at 2 V, at
// 1 kHz (no capacitance counts): the channel's thermal noise NT Nth and
// flicker noise NFM gn^2/f and the resistor's 4kT/R through the node's
// impedance 1/(1/R + gds), with the bias, gds, gn and Nth from the
// equations. The same in harmonic balance with the transistor linear at
// its bias, and nearly the same under the small pump with its spectral
// model on.
TEST(Mos9Netlists, ChannelNoiseAtTheDrain)
{
    const Card card;
    const double R = 1e4, f = 1e3, NT = 4e-21, NF = 1e-11, kT = 1.380658e-23 * 298.15;
    double lo = 0, hi = 5;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (R * drain_current(card, mid) + mid - 5 < 0 ? lo : hi) = mid;
    }
    const double Vd = 0.5 * (lo + hi), h = 1e-6;
    const double gds = (drain_current(card, Vd + h) - drain_current(card, Vd - h)) / (2 * h);
    const double gn = (reference(card, Vd, 2 + h, 0).Ids - reference(card, Vd, 2 - h, 0).Ids) / (2 * h);
    const double Nth = reference(card, Vd, 2, 0).Nth;
    const double Z = 1 / (1 / R + gds);
    const double channel = Z * std::sqrt(NT * Nth + NF * gn * gn / f), resistor = Z * std::sqrt(4 * kT / R);
    NetlistRun run;
    run_netlist("mos9_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    EXPECT_NEAR(contribution(raw, "m1"), channel, 1e-6 * channel) << raw;
    EXPECT_NEAR(contribution(raw, "rl"), resistor, 1e-6 * resistor);
    // Flicker noise is most of it at 1 kHz.
    EXPECT_GT(NF * gn * gn / f, NT * Nth);
    const double total = std::hypot(channel, resistor);
    const std::string text = netlist_text("mos9_hb_noise.net");
    for (bool linear : {true, false}) {
        const std::vector<TextPlot> plots = plots_of(linear ? text : replaced(text, "0 0 Mode=0", "0 0"));
        const TextPlot *hb = plot_containing(plots, "HB_NOISE");
        ASSERT_NE(hb, nullptr);
        const int d = column_index(*hb, "d.noise");
        ASSERT_GE(d, 0);
        ASSERT_EQ(hb->points.size(), 1u);
        EXPECT_NEAR(hb->points[0][(size_t)d].real(), total, (linear ? 1e-6 : 1e-3) * total) << linear;
    }
}

// Under a weak pump (1 uV) the harmonic-balance noise with the spectral
// model on is the small-signal noise at the same frequency, at 1 GHz where
// the induced gate noise and its correlation with the channel count: with
// the gate held at its source the drain sees less than half of it.
TEST(Mos9Netlists, WeaklyPumpedGateNoiseIsTheSmallSignalNoise)
{
    auto noise_at_drain = [](const std::string &text) {
        const std::vector<TextPlot> plots = plots_of(text);
        const TextPlot *ac = plot_containing(plots, "AC ac1"), *hb = plot_containing(plots, "HB_NOISE");
        EXPECT_NE(ac, nullptr);
        EXPECT_NE(hb, nullptr);
        if (!ac || !hb)
            return std::pair<double, double>{0, 0};
        const int a = column_index(*ac, "d.noise"), h = column_index(*hb, "d.noise");
        EXPECT_GE(a, 0);
        EXPECT_GE(h, 0);
        EXPECT_EQ(hb->points.size(), 1u);
        return std::pair<double, double>{ac->points[0][(size_t)a].real(), hb->points[0][(size_t)h].real()};
    };
    const std::string text = netlist_text("mos9_hb_noise_gate.net");
    const auto [ac, hb] = noise_at_drain(text);
    EXPECT_GT(ac, 0.0);
    EXPECT_NEAR(hb, ac, 1e-6 * ac);
    const auto [held, held_hb] = noise_at_drain(replaced(text, "R:rg in g R=1000", "R:rg in g R=1e-6"));
    EXPECT_LT(held, 0.5 * ac);
    EXPECT_NEAR(held_hb, held, 1e-6 * held);
}
