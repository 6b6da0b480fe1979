// Whole runs of the program with KV_MOS1 transistors: the help tables, the
// drain current in each region of the channel, reverse operation, the body
// diode forward and in breakdown, a series resistance given as 0, the
// dispersion that moves the small-signal transconductance and output
// conductance from the DC set to the AC set above the corner 1/(2 pi Rdb Cbs),
// and the refusal of a non-positive Deltac; in harmonic balance the
// dispersion weighted per harmonic, the AC response at small drive and the
// mixer's conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

constexpr double kQ = 1.60217733e-19, kK = 1.380658e-23, kT = 298.15;
const double kVt = kK * kT / kQ;

// One parameter set of the channel function, written out from the model's
// formulas (no derivatives): Gmmax, Vbreak, Delt, Vgo, Vsatm, Vgm, Lambda,
// with Vto 1 V and Gamma 0.
struct Set {
    double Gmmax, Vbreak, Delt, Vgo, Vsatm, Vgm, Lambda;
};
double channel(double Vg, double Vd, const Set &s)
{
    const double Vth = 1.0;
    if (Vg <= Vth)
        return 0;
    const double Vsat = s.Vsatm * std::tanh(3 * (Vg - Vth) / s.Vgm);
    const double D = Vth - s.Vgo;
    double Idsat;
    if (Vg <= s.Vbreak) {
        const double u = Vg - s.Vgo;
        Idsat = s.Gmmax * (u * (1 - u * u / (3 * D * D)) - 2 * D / 3);
    } else {
        const double r = (s.Vbreak - s.Vgo) / D, P0 = s.Gmmax * (1 - r * r);
        const double Q0 = s.Gmmax * ((s.Vbreak - s.Vgo) * (1 - r * r / 3) - 2 * D / 3);
        const double p = -2 * s.Gmmax * r * s.Delt / (D * P0), w = Vg - s.Vbreak + s.Delt;
        Idsat = Q0 + P0 * (std::pow(w, p + 1) - std::pow(s.Delt, p + 1)) / ((p + 1) * std::pow(s.Delt, p));
    }
    return Idsat * (1 + s.Lambda * Vd) * std::tanh(3 * Vd / Vsat);
}
constexpr Set kDC = {0.01, 4, 2, 7, 10, 5, 0};

} // namespace

TEST(KVMOS1Netlists, HelpListsTheTables)
{
    NetlistRun run;
    run_netlist("kvmos1_dc.net", "-h KV_MOS1", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("KELVO Mos Transistor Model."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] drain gate source"), std::string::npos) << run.out;
    EXPECT_EQ(rows_after(run.out, "\nParameters:"), 12) << run.out;
    EXPECT_EQ(rows_after(run.out, "model Parameters:"), 46) << run.out;
    for (const char *row : {"\n    Gamma  (V^-1) ", "\n    Vgoac  (V) ", "\n    Cgdo  (F) ", "\n    wPmax  (W) ",
                            "\n    dIds_dVgd  (Siemens) "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

// The drain current of each transistor (the current into its drain from the
// source holding it): the channel alone where the diode is switched off
// (Is = 0 leaves 1e-50 A), the forward diode Is (exp(0.6/Vt) - 1) and the
// breakdown Kbo (Vds - Vbr)^2 above the reverse diode's straight line.
TEST(KVMOS1Netlists, DrainCurrentInEachRegion)
{
    std::string output;
    const std::vector<TextPlot> plots = run_plots("kvmos1_dc.net", &output);
    ASSERT_FALSE(plots.empty()) << output;
    const TextPlot &dc = plots[0];
    const double Is = 1e-14, E10 = std::exp(-10.0), g0 = Is * E10 / kVt;
    const double reverse_line = Is * E10 - Is + g0 * (-5 + 10 * kVt);
    struct Case {
        const char *source;
        double expected;
    } cases[] = {
        {"v1.i", channel(3, 5, kDC)},
        {"v2.i", channel(5, 5, kDC)},
        {"v3.i", channel(3, 0.5, kDC)},
        {"v4.i", -channel(5, 2, kDC)},
        {"v5.i", -Is * (std::exp(0.6 / kVt) - 1)},
        {"v6.i", -reverse_line + 1e-4 * (5 - 1e-4) * (5 - 1e-4)},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(-value_at(dc, c.source).real(), c.expected, 1e-9 * std::fabs(c.expected)) << c.source;
    // Rd = 0 is a drain conductance of 1e4 S: the internal drain sits
    // Ids/1e4 below the terminal and the current follows that drain voltage
    // (without the branch it would be channel(3, 5), about 4e-11 A more).
    const double I7 = -value_at(dc, "v7.i").real();
    EXPECT_NEAR(I7, channel(3, 5 - I7 / 1e4, kDC), 1e-12);
}

// At 1 Hz the dispersion branch is closed (H = j w tau/(1 + j w tau) near 0)
// and the small-signal values are those of the DC set; at the corner
// w tau = 1, H = (1 + j)/2; at 1 MHz, H is near 1 and the AC set (Gmmaxac
// 0.06 S, Lambdaac 0.05) rules. Beside the channel, the gate-drain charge's
// constant Cgdo (its voltage-dependent part is off at Vgd = -2 V) carries
// j w Cgdo.
TEST(KVMOS1Netlists, DispersionMovesFromTheDcToTheAcSet)
{
    std::string output;
    const std::vector<TextPlot> plots = run_plots("kvmos1_ac.net", &output);
    ASSERT_EQ(plots.size(), 3u) << output;
    const Set dc = {0.01, 4, 2, 7, 10, 5, 0.01}, ac = {0.06, 4, 2, 7, 10, 5, 0.05};
    const double h = 1e-5;
    auto gm = [&](const Set &s) { return (channel(3 + h, 5, s) - channel(3 - h, 5, s)) / (2 * h); };
    auto gds = [&](const Set &s) { return (channel(3, 5 + h, s) - channel(3, 5 - h, s)) / (2 * h); };
    const double tau = 1e9 * 1.6e-13;
    const double freqs[3] = {1, 1 / (2 * M_PI * tau), 1e6};
    for (size_t k = 0; k < 3; ++k) {
        const double w = 2 * M_PI * freqs[k], x = w * tau;
        const std::complex<double> H(x * x / (1 + x * x), x / (1 + x * x));
        const std::complex<double> Ym = gm(dc) + H * (gm(ac) - gm(dc)) - std::complex<double>(0, w * 1e-13);
        const std::complex<double> Yd = gds(dc) + H * (gds(ac) - gds(dc)) + std::complex<double>(0, w * 1e-13);
        const std::complex<double> got_m = -value_at(plots[k], "v1.i"), got_d = -value_at(plots[k], "v2.i");
        EXPECT_NEAR(got_m.real(), Ym.real(), 1e-7 * std::abs(Ym)) << freqs[k];
        EXPECT_NEAR(got_m.imag(), Ym.imag(), 1e-7 * std::abs(Ym)) << freqs[k];
        EXPECT_NEAR(got_d.real(), Yd.real(), 1e-7 * std::abs(Yd)) << freqs[k];
        EXPECT_NEAR(got_d.imag(), Yd.imag(), 1e-7 * std::abs(Yd)) << freqs[k];
    }
}

// A non-positive Deltac at creation, and an instance whose three terminals
// share one node.
TEST(KVMOS1Netlists, RefusedValues)
{
    expect_text_refused("model nk KV_MOS1 Deltac=0\nV_Source:v1 d 0 Vdc=1\nnk:m1 d d 0\nDC:dc1\n",
                        "Value of `Deltac' should be positive.", "Deltac");
    expect_text_refused("model nk KV_MOS1\nV_Source:v1 d 0 Vdc=1\nnk:m1 d d d\nDC:dc1\n",
                        "`m1':  Nodes must be distinct.", "shorted");
}

// After the gate step the drain current is the DC set's current at 3.5 V
// plus the step of the dispersion current Idb = I_ac - I_dc, decaying as
// exp(-t/tau): the branch passes Idb through tau s/(1 + tau s). Before the
// step the branch carries nothing.
TEST(KVMOS1Netlists, TransientDispersionDecaysWithTau)
{
    // With device bypass the flat stretches skip their evaluations and the
    // waveform keeps the closed form within the same tolerance.
    for (const char *netlist : {"kvmos1_tran.net", "kvmos1_tran_bypass.net"}) {
        SCOPED_TRACE(netlist);
        const TranPlot plot = run_tran(netlist);
        const int time = plot.column("time"), current = plot.column("v1.i");
        ASSERT_GE(time, 0) << plot.output;
        ASSERT_GE(current, 0) << plot.output;
        ASSERT_GT(plot.points.size(), 100u) << plot.output;
        const Set ac = {0.06, 4, 2, 7, 10, 5, 0};
        const double tau = 1e-6, t0 = 1e-6 + 0.5e-9;
        const double step = (channel(3.5, 5, ac) - channel(3.5, 5, kDC)) - (channel(3, 5, ac) - channel(3, 5, kDC));
        int checked = 0;
        for (const std::vector<double> &point : plot.points) {
            const double t = point[(size_t)time], I = -point[(size_t)current];
            if (t < 1e-6) {
                EXPECT_NEAR(I, channel(3, 5, kDC), 1e-9 * channel(3, 5, kDC)) << t;
            } else if (t > 1.05e-6) {
                const double expected = channel(3.5, 5, kDC) + step * std::exp(-(t - t0) / tau);
                EXPECT_NEAR(I, expected, 2e-3 * std::fabs(step)) << t;
                ++checked;
            }
        }
        EXPECT_GT(checked, 100);
    }
}

// The channel's thermal noise (8/3) k T gm and the load's 4 k T/R, both
// through the drain's impedance 1/(1/R + gds) at the bias where
// Vd = 10 V - 1 kOhm Ids(3 V, Vd).
TEST(KVMOS1Netlists, ChannelAndLoadNoise)
{
    NetlistRun run;
    run_netlist("kvmos1_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    double Vd = 5;
    for (int k = 0; k < 200; ++k)
        Vd = 0.5 * Vd + 0.5 * (10 - 1000 * channel(3, Vd, kDC));
    const double h = 1e-5;
    const double gm = (channel(3 + h, Vd, kDC) - channel(3 - h, Vd, kDC)) / (2 * h);
    const double gds = (channel(3, Vd + h, kDC) - channel(3, Vd - h, kDC)) / (2 * h);
    const double Z = 1 / (1e-3 + gds);
    const double ids = std::sqrt(8.0 / 3.0 * kK * kT * gm) * Z, r1 = std::sqrt(4 * kK * kT / 1000) * Z;
    EXPECT_NEAR(contribution(raw, "m1.ids"), ids, 1e-6 * ids) << raw;
    EXPECT_NEAR(contribution(raw, "r1"), r1, 1e-6 * r1) << raw;
    const double total = std::sqrt(ids * ids + r1 * r1);
    EXPECT_NEAR(contribution(raw, "_total"), total, 1e-6 * total) << raw;
}

TEST(KVMOS1Netlists, SafeOperatingWarnings)
{
    NetlistRun run;
    run_netlist("kvmos1_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char *text : {"KV_MOS1 m1 gate oxide breakdown", "KV_MOS1 m1 drain-source breakdown",
                             "KV_MOS1 m1 maximum drain-source current exceeded",
                             "KV_MOS1 m1 maximum power dissipation exceeded"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_EQ(run.out.find("KV_MOS1 m2"), std::string::npos) << run.out;
}

// The operating-point report: in reverse operation (m4) "Gm" is the
// transconductance from Vgd, negative; the transistor in breakdown (m6)
// shows the breakdown slope 2 Kbo (Vds - Vbr) as its "Gds"; a transistor off
// has no transconductance.
TEST(KVMOS1Netlists, OperatingPointReport)
{
    NetlistRun run;
    run_netlist("kvmos1_dc.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string report = run.file("dcop.inf");
    const std::string section = "KELVO Mos Transistor Model : KV_MOS1";
    // The first block of columns, m7 to m3 (the newest instance first).
    const std::vector<double> Gm = report_row(report, section, "Gm"), Gds = report_row(report, section, "Gds"),
                              Id = report_row(report, section, "Id");
    ASSERT_GE(Gm.size(), 5u) << report;
    ASSERT_GE(Gds.size(), 5u) << report;
    ASSERT_GE(Id.size(), 5u) << report;
    const double h = 1e-5;
    const double gmr = -(channel(5 + h, 2, kDC) - channel(5 - h, 2, kDC)) / (2 * h);
    EXPECT_NEAR(Gm[3], gmr, 1e-3 * std::fabs(gmr)) << report;
    EXPECT_NEAR(Gds[1], 2e-4 * (5 - 1e-4), 1e-3 * 1e-3) << report;
    EXPECT_EQ(Gm[2], 0.0) << report;
    EXPECT_EQ(report.find("-0.000e+00"), std::string::npos) << report;
    EXPECT_NEAR(Id[4], channel(3, 0.5, kDC), 1e-3 * channel(3, 0.5, kDC)) << report;
}

// The gate swings 3 V +- 0.5 V at the dispersion corner: harmonic k of the
// drain current is that of the DC set's channel current plus H(k w) times
// that of the dispersion current (the AC set's minus the DC set's), with
// H(jw) = j w tau/(1 + j w tau); DC carries the DC set alone. The harmonics
// are worked out here by a 4096-point DFT of the channel function.
TEST(KVMOS1Netlists, HarmonicBalanceWeightsTheDispersionPerHarmonic)
{
    std::vector<std::string> names;
    const auto hb = solved_points("kvmos1_hb_large.net", &names);
    ASSERT_EQ(hb.size(), 9u);
    const size_t column = (size_t)(std::find(names.begin(), names.end(), "v1.i") - names.begin());
    ASSERT_LT(column, names.size());
    const Set dc = {0.01, 4, 2, 7, 10, 5, 0.01}, ac = {0.06, 4, 2, 7, 10, 5, 0.05};
    const int n = 4096;
    double largest = 0;
    std::vector<std::complex<double>> expected;
    for (int k = 0; k <= 8; ++k) {
        std::complex<double> Idc = 0, Iac = 0;
        for (int j = 0; j < n; ++j) {
            const double theta = 2 * M_PI * j / n, Vg = 3 + 0.5 * std::cos(theta);
            const std::complex<double> e = std::exp(std::complex<double>(0, -k * theta));
            Idc += channel(Vg, 5, dc) * e;
            Iac += channel(Vg, 5, ac) * e;
        }
        const double scale = (k == 0 ? 1.0 : 2.0) / n;
        Idc *= scale;
        Iac *= scale;
        const double x = k; // k w tau, with w tau = 1 at the corner
        const std::complex<double> H(x * x / (1 + x * x), x / (1 + x * x));
        expected.push_back(Idc + H * (Iac - Idc));
        largest = std::max(largest, std::abs(expected.back()));
    }
    for (int k = 0; k <= 8; ++k) {
        const std::complex<double> got = -hb[(size_t)k][column];
        EXPECT_NEAR(std::abs(got - expected[(size_t)k]), 0.0, 1e-7 * largest)
            << "harmonic " << k << " got " << got << " expected " << expected[(size_t)k];
    }
    // The weight matters: at the corner the fundamental lies between the two
    // sets' fundamentals, with a quadrature part.
    EXPECT_GT(std::fabs(expected[1].imag()), 0.1 * std::abs(expected[1]));
}

TEST(KVMOS1Netlists, HarmonicBalanceAtSmallDriveIsTheAcResponse)
{
    std::vector<std::string> ac_names;
    const std::vector<std::complex<double>> ac = expect_small_drive_is_ac(
        "kvmos1_hb_small.net", "kvmos1_hb_small_ac.net", {"d", "vdd.i", "vg.i"}, 1e-4, 2e-3, &ac_names);
    ASSERT_FALSE(ac.empty());
}

// A pumped KV_MOS1 stage converts a small gate tone as the central
// difference of two pumped solutions at raised and lowered gate bias, at
// every harmonic (the dispersion on the AC set at the pump's harmonics).
TEST(KVMOS1Netlists, SmallSignalMixerIsTheDifferenceOfTwoPumpedSolutions)
{
    expect_mixer_is_central_difference("kvmos1_hb_mixer.net", {"da", "vga.i"}, 1e-3, 2e-5);
}

// At its bias alone the stage's waveforms are constant: the spectral noise
// (channel and five resistors through the sideband loads, the dispersion
// weight included) is the linear noise at every noise frequency, below and
// above the dispersion corner.
TEST(KVMOS1Netlists, UnpumpedHarmonicBalanceNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("kvmos1_hb_noise_bias.net");
    expect_unpumped_noise_is_linear(plots, {"d.noise", "vdd.i.noise"}, 6);
}

// A KV_MOS1 is the only noise of an oscillator: its channel noise gives FM
// phase noise that is finite and falls 20 dB per decade of offset, far below
// the carrier.
TEST(KVMOS1Netlists, OscillatorPhaseNoiseOfTheTransistor)
{
    const std::vector<double> fm = expect_fm_noise_falls_20_db_per_decade("kvmos1_osc_fm_noise.net");
    ASSERT_EQ(fm.size(), 3u);
    EXPECT_LT(fm[0], -100.0);
}
