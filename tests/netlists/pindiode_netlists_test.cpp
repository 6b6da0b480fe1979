// Whole runs of the program with P-I-N diodes: the help tables, the two DC
// passes (a junction first, then the intrinsic region held at the state
// the junction's current chose), the small-signal admittance set by the
// bias current, harmonic balance about the two-pass bias, a transient whose
// region keeps its time-zero conductance, the noise sources, a swept model
// parameter, and the messages.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kQ = 1.60217733e-19, kK = 1.380658e-23, kT = 298.15;

// The depletion capacitance of the default grading (M = 0.5, Vj = 1 V) at
// a forward voltage V below Fc Vj.
double depletion(double Cjo, double V) { return Cjo / std::sqrt(1 - V); }

} // namespace

TEST(PinDiodeNetlists, HelpListsTheTables)
{
    NetlistRun run;
    run_netlist("pindiode_dc.net", "-h PinDiode", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("P-I-N Diode."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] anode cathode"), std::string::npos) << run.out;
    EXPECT_EQ(rows_after(run.out, "\nParameters:"), 7) << run.out;
    EXPECT_EQ(rows_after(run.out, "model Parameters:"), 21) << run.out;
    for (const char *row : {"\n    Js  (A) ", "\n    Pb  (V) ", "\n    Un  (cm^2/(V*s)) ", "\n    Imax  (A/m^2) ",
                            "\n    wPmax  (W) ", "\n    Gd  (Siemens) "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

// A forward diode held at Vi whatever its current (one pass alone would
// leave the 10 mA junction near 0.7 V), the series resistance divided by
// the area, a reverse diode that meets Rr only in the second pass, the
// default Vi of 0.75 Wi^2/(Un Tau) and the default 1e12 Ohm whatever the
// area; the report gives the region's resistance Vi/I.
TEST(PinDiodeNetlists, TwoDcPassesHoldTheRegionState)
{
    std::string output;
    const std::vector<TextPlot> plots = run_plots("pindiode_dc.net", &output);
    ASSERT_FALSE(plots.empty()) << output;
    const TextPlot &dc = plots[0];
    EXPECT_NEAR(value_at(dc, "a").real(), 0.1, 1e-12);
    const double I2 = 0.3 / (1000 + 10.0 / 2);
    EXPECT_NEAR(value_at(dc, "c").real(), 0.2 + 5 * I2, 1e-12);
    EXPECT_NEAR(-value_at(dc, "v2.i").real(), I2, 1e-12);
    const double I3 = -3.0 / (1000 + 100 + 10);
    EXPECT_NEAR(value_at(dc, "f").real(), 110 * I3, 1e-12);
    EXPECT_NEAR(-value_at(dc, "v3.i").real(), I3, 1e-12);
    const double Vi = 0.75 * 1e-12 / (900 * 1e-4 * 1e-7);
    EXPECT_NEAR(value_at(dc, "h").real(), Vi, 1e-15);
    EXPECT_NEAR(-value_at(dc, "v5.i").real(), -5e-12, 1e-20);

    NetlistRun run;
    run_netlist("pindiode_dc.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string report = run.file("dcop.inf");
    const std::string section = "P-I-N Diode : PinDiode";
    // Columns d5, d4, d3, d2, d1 (the newest instance first).
    const std::vector<double> Id = report_row(report, section, "Id"), Rd = report_row(report, section, "Rd"),
                              Cd = report_row(report, section, "Cd");
    ASSERT_EQ(Id.size(), 5u) << report;
    ASSERT_EQ(Rd.size(), 5u) << report;
    ASSERT_EQ(Cd.size(), 5u) << report;
    const double expected_id[5] = {-5e-12, 1e-3, I3, I2, 0.01};
    const double expected_rd[5] = {1e12, Vi / 1e-3, 100, 0.2 / I2, 10};
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(Id[(size_t)k], expected_id[k], 6e-4 * std::fabs(expected_id[k])) << k;
        EXPECT_NEAR(Rd[(size_t)k], expected_rd[k], 6e-4 * expected_rd[k]) << k;
    }
    EXPECT_NEAR(Cd[4], depletion(1e-12, 0.1), 6e-4 * 1e-12);
}

// The forward region's admittance is I/Vi + j w C(Vi) at each bias current;
// the reverse region's Area/Rr + j w Cmin Area.
TEST(PinDiodeNetlists, SmallSignalAdmittanceFollowsTheBiasCurrent)
{
    std::string output;
    const std::vector<TextPlot> plots = run_plots("pindiode_ac.net", &output);
    ASSERT_FALSE(plots.empty()) << output;
    const double omega = 2 * M_PI * 1e8, C = depletion(1e-12, 0.1);
    for (auto [node, I] : {std::pair{"a", 0.01}, std::pair{"b", 0.001}, std::pair{"c", 0.0001}}) {
        const std::complex<double> expected = 1.0 / std::complex<double>(I / 0.1, omega * C);
        const std::complex<double> got = value_at(plots[0], node);
        EXPECT_NEAR(got.real(), expected.real(), 1e-9 * std::abs(expected)) << node;
        EXPECT_NEAR(got.imag(), expected.imag(), 1e-9 * std::abs(expected)) << node;
    }
    const std::complex<double> Y = -value_at(plots[0], "v4.i");
    EXPECT_NEAR(Y.real(), 2.0 / 50, 1e-14);
    EXPECT_NEAR(Y.imag(), omega * 2e-13 * 2, 1e-16);
}

// A small tone sees the region linear at its bias: the divider of 100 Ohm
// and 0.1 S + j w C(Vi), and no harmonic beyond the depletion charge's.
TEST(PinDiodeNetlists, HarmonicBalanceIsLinearAboutTheTwoPassBias)
{
    std::string output;
    const std::vector<TextPlot> plots = run_plots("pindiode_hb.net", &output);
    ASSERT_FALSE(plots.empty()) << output;
    const TextPlot &hb = plots[0];
    ASSERT_GE(hb.points.size(), 3u) << output;
    EXPECT_NEAR(value_at(hb, "a", 0).real(), 0.1, 1e-12);
    const double omega = 2 * M_PI * 1e8, C = depletion(1e-12, 0.1);
    const std::complex<double> expected = 1e-3 / (1.0 + 100.0 * std::complex<double>(0.1, omega * C));
    const std::complex<double> got = value_at(hb, "a", 1);
    EXPECT_NEAR(got.real(), expected.real(), 1e-6 * std::abs(expected));
    EXPECT_NEAR(got.imag(), expected.imag(), 1e-6 * std::abs(expected));
    EXPECT_LT(std::abs(value_at(hb, "a", 2)), 1e-3 * std::abs(expected));
}

// The time-zero point is solved like the DC bias (20 mA at Vi = 0.1 V, so
// 0.2 S); afterwards the region keeps that conductance while the current
// ramps to 30 mA: V = I(t)/0.2 S, not held at Vi.
TEST(PinDiodeNetlists, TransientKeepsTheTimeZeroConductance)
{
    const TranPlot plot = run_tran("pindiode_tran.net");
    const int time = plot.column("time"), a = plot.column("a");
    ASSERT_GE(time, 0) << plot.output;
    ASSERT_GE(a, 0) << plot.output;
    ASSERT_GT(plot.points.size(), 10u);
    for (const std::vector<double> &point : plot.points) {
        const double t = point[(size_t)time];
        const double I = 0.01 + (t <= 1e-9 ? 0.01 : t >= 2e-9 ? 0.02 : 0.01 + 0.01 * (t - 1e-9) / 1e-9);
        EXPECT_NEAR(point[(size_t)a], I / 0.2, 1e-9) << t;
    }
    EXPECT_NEAR(plot.points.back()[(size_t)a], 0.15, 1e-9);
}

// Shot noise 2q|I| plus flicker Kf |I|/f of the region's current, the
// thermal noise of Rs and of the 100 Ohm, each through the nodal
// impedances of the circuit linear at its bias.
TEST(PinDiodeNetlists, ShotFlickerAndSeriesNoise)
{
    NetlistRun run;
    run_netlist("pindiode_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    // 10 mA splits between 100 Ohm and Rs + the region at Vi.
    const double Id = (0.01 - 0.1 / 100) / (1 + 2.0 / 100), Gd = Id / 0.1;
    // Nodes a and the internal anode: Y = [[1/100 + 1/2, -1/2], [-1/2, 1/2 +
    // Gd]].
    const double y11 = 0.01 + 0.5, y12 = -0.5, y22 = 0.5 + Gd, det = y11 * y22 - y12 * y12;
    const double Zaa = y22 / det, Zai = -y12 / det;
    const double f = 1e3;
    const double id = std::sqrt(2 * kQ * Id + 1e-16 * Id / f) * Zai;
    const double rs = std::sqrt(4 * kK * kT * 0.5) * (Zaa - Zai);
    const double r1 = std::sqrt(4 * kK * kT / 100) * Zaa;
    EXPECT_NEAR(contribution(raw, "d1.id"), id, 1e-6 * id) << raw;
    EXPECT_NEAR(contribution(raw, "d1.Rs"), rs, 1e-6 * rs) << raw;
    EXPECT_NEAR(contribution(raw, "r1"), r1, 1e-6 * r1) << raw;
    const double total = std::sqrt(id * id + rs * rs + r1 * r1);
    EXPECT_NEAR(contribution(raw, "_total"), total, 1e-6 * total) << raw;
}

// A change of Rr re-derives the reverse resistance: each swept value acts.
TEST(PinDiodeNetlists, SweptReverseResistanceActs)
{
    std::string output;
    const std::vector<TextPlot> plots = run_plots("pindiode_sweep.net", &output);
    ASSERT_FALSE(plots.empty()) << output;
    ASSERT_EQ(plots[0].points.size(), 2u) << output;
    for (auto [k, Rr] : {std::pair{size_t{0}, 1000.0}, std::pair{size_t{1}, 3000.0}})
        EXPECT_NEAR(value_at(plots[0], "b", k).real(), -Rr / (1000 + Rr), 1e-12) << Rr;
}

// Reverse breakdown by magnitude, excess power, a current beyond Imax (the
// region sits at Vi after the second pass, so the current decides), and
// the shorted instance.
TEST(PinDiodeNetlists, SafeOperatingWarnings)
{
    NetlistRun run;
    run_netlist("pindiode_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char *text : {"PinDiode d1 is in reverse breakdown.", "PinDiode d2 maximum power dissipation exceeded.",
                             "PinDiode d3 maximum current exceeded.", "PinDiode `d4' is shorted."})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_EQ(run.out.find("PinDiode d2 maximum current"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("PinDiode d3 is in reverse"), std::string::npos) << run.out;
}

// A corner of 1 at creation, a region without a forward drop (Vi not given
// and Un not positive) and a zero area: each refused with a message naming
// the parameter, the model or the instance.
TEST(PinDiodeNetlists, RefusedValues)
{
    const std::string head = "I_Source:i1 0 a Idc=0.01\nR:r1 a 0 R=100\n";
    expect_text_refused("model pf PinDiode Vi=0.1 Fc=1\n" + head + "pf:d1 a 0\nDC:dc1\n",
                        "Value of `Fc' should fall between zero and one.", "Fc");
    expect_text_refused("model pz PinDiode Un=0\n" + head + "pz:d1 a 0\nDC:dc1\n", "PinDiode model `pz'", "Vi");
    expect_text_refused("model pf PinDiode Vi=0.1\n" + head + "pf:d7 a 0 Area=0\nDC:dc1\n", "PinDiode `d7'", "Area");
}

// A forward diode straight across an ideal voltage source: the second pass
// holds its region at Vi against the source, and the run names the diode
// instead of reporting a singular matrix alone.
TEST(PinDiodeNetlists, SecondPassAgainstAVoltageSourceNamesTheDiode)
{
    expect_text_refused("model pf PinDiode Vi=0.1\nV_Source:v1 a 0 Vdc=0.8\npf:d9 a 0\nDC:dc1\n",
                        "The second DC pass has no unique solution at `d9'", "forward across a source");
}
