// Whole runs of the small-signal mixer analysis against closed forms: a
// linear circuit converts nothing, so each sideband is the circuit's own
// response at that frequency, and a diode pumped by a cosine converts the
// small tone through the Fourier coefficients of its conductance, which are
// modified Bessel functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "netlist_run.h"
#include "plot_columns.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

// One point the plot must hold: the signed angular frequency of its entry,
// its mixing indices (harmonic, side) as written, and the phasor at node 2.
struct Expected {
    double omega;
    int harmonic, side;
    cplx v2;
};

// The RC low-pass of hb_mixer_linear*.net worked by hand. The large-signal
// tone is 1 V at w1; the small-signal tones are a physical phasor per
// sideband (harmonic m, side): at |w| the node sees that phasor times
// 1 / (1 + j |w| R C), written as it is; an entry held below zero is written
// at |w| with its mixing indices negated.
std::vector<Expected> rc_expectation(double w_ss, int order, bool all_sidebands, bool merged)
{
    const double w1 = 1000.0, rc = 1e-3;
    auto lowpass = [rc](double w) { return 1.0 / cplx(1.0, std::fabs(w) * rc); };
    const std::map<std::pair<int, int>, cplx> tones = {
        {{0, 1}, 1.0}, {{1, -1}, cplx(0.25, 0.5)}, {{1, 1}, 0.5}, {{2, -1}, cplx(0.0, -0.125)}, {{2, 1}, 0.0625}};
    std::vector<Expected> points;
    if (merged)
        for (int m = 0; m <= order; ++m)
            points.push_back({m * w1, m, 0, m == 1 ? lowpass(w1) : 0.0});
    // Sidebands in list order: the tone, then lower and upper of each harmonic.
    std::vector<std::pair<int, int>> sidebands = {{0, 1}};
    for (int m = 1; m <= order; ++m) {
        sidebands.push_back({m, -1});
        sidebands.push_back({m, 1});
    }
    if (!all_sidebands)
        sidebands.resize((size_t)order + 1);
    for (auto [m, side] : sidebands) {
        double w = m * w1 + side * w_ss;
        points.push_back({w, m, side, tones.at({m, side}) * lowpass(w)});
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const Expected &a, const Expected &b) { return std::fabs(a.omega) < std::fabs(b.omega); });
    return points;
}

void expect_plot(const TextPlot &plot, const std::vector<Expected> &expected, const std::string &what)
{
    ASSERT_EQ(plot.points.size(), expected.size()) << what;
    size_t freq = column(plot, "freq"), mix1 = column(plot, "mix_1"), mix2 = column(plot, "mix_2"),
           node = column(plot, "2");
    for (size_t k = 0; k < expected.size(); ++k) {
        const auto &p = plot.points[k];
        const Expected &e = expected[k];
        double sign = e.omega < 0 ? -1.0 : 1.0;
        EXPECT_NEAR(p[freq].real(), std::fabs(e.omega) / kTwoPi, 1e-9) << what << " point " << k;
        EXPECT_EQ(p[mix1].real(), sign * e.harmonic) << what << " point " << k;
        EXPECT_EQ(p[mix2].real(), sign * e.side) << what << " point " << k;
        EXPECT_NEAR(std::abs(p[node] - e.v2), 0.0, 1e-12) << what << " point " << k << " " << p[node];
    }
}

TEST(HbMixerNetlists, LinearCircuitSidebandsAreItsResponseAtEachFrequency)
{
    struct Case {
        const char *netlist;
        std::vector<double> w_ss;
        bool all_sidebands, merged;
    } cases[] = {
        {"hb_mixer_linear.net", {1300.0}, true, false},
        {"hb_mixer_linear_krylov.net", {1300.0}, true, false},
        {"hb_mixer_linear_short.net", {1300.0}, false, false},
        {"hb_mixer_linear_merged.net", {1300.0}, true, true},
        {"hb_mixer_linear_plan.net", {1300.0, 1700.0}, true, false},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << c.netlist << "\n" << run.out;
        EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        // The sidebands follow the large-signal plot, one plot per small-signal
        // frequency; merged, one plot holds both.
        std::vector<TextPlot> sideband_plots;
        for (const TextPlot &plot : plots)
            if (std::find(plot.names.begin(), plot.names.end(), "mix_2") != plot.names.end())
                sideband_plots.push_back(plot);
        ASSERT_EQ(sideband_plots.size(), c.w_ss.size()) << c.netlist << "\n" << run.file("out.raw");
        EXPECT_EQ(plots.size(), c.w_ss.size() + (c.merged ? 0 : 1)) << c.netlist;
        for (size_t i = 0; i < c.w_ss.size(); ++i) {
            expect_plot(sideband_plots[i], rc_expectation(c.w_ss[i], 2, c.all_sidebands, c.merged), c.netlist);
            if (c.w_ss.size() > 1) {
                ASSERT_EQ(sideband_plots[i].sweep.count("ssfreq"), 1u) << c.netlist;
                EXPECT_NEAR(sideband_plots[i].sweep["ssfreq"], c.w_ss[i] / kTwoPi, 1e-9);
            }
        }
        // Without all sidebands, the tones on the harmonic-2 sidebands have
        // nowhere to go and say so.
        EXPECT_EQ(run.out.find("small-signal tone at no frequency") != std::string::npos, !c.all_sidebands)
            << c.netlist << "\n" << run.out;
    }
}

// A swept resistor: each sweep point writes its spectrum, then its
// sidebands, both under the swept value; the large-signal solve of the
// second point is unharmed by the sidebands of the first.
TEST(HbMixerNetlists, SweptRunGivesSidebandsAtEachPoint)
{
    NetlistRun run;
    run_netlist("hb_mixer_swept.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 4u) << run.out;
    const double c = 1e-6, w1 = 1000.0, w_ss = 1300.0;
    for (size_t p = 0; p < 2; ++p) {
        double r = 500.0 * (double)(p + 1);
        const TextPlot &spectrum = plots[2 * p], &sidebands = plots[2 * p + 1];
        ASSERT_EQ(spectrum.sweep.count("rval"), 1u);
        ASSERT_EQ(sidebands.sweep.count("rval"), 1u);
        EXPECT_DOUBLE_EQ(spectrum.sweep.at("rval"), r);
        EXPECT_DOUBLE_EQ(sidebands.sweep.at("rval"), r);
        ASSERT_EQ(spectrum.points.size(), 3u);
        EXPECT_NEAR(std::abs(spectrum.points[1][column(spectrum, "2")] - 1.0 / cplx(1.0, w1 * r * c)), 0.0, 1e-12);
        ASSERT_EQ(sidebands.points.size(), 5u);
        // Sorted by |w|: 300, 700, 1300 (the tone), 2300, 3300 rad/s.
        const auto &tone = sidebands.points[2];
        EXPECT_NEAR(tone[column(sidebands, "freq")].real(), w_ss / kTwoPi, 1e-9);
        EXPECT_NEAR(std::abs(tone[column(sidebands, "2")] - 1.0 / cplx(1.0, w_ss * r * c)), 0.0, 1e-12);
    }
}

// Without a pump the junction kinds are linear at their bias, and the
// n-ports are linear: their small-signal loads at each sideband
// (conductances and charges, network parameters, at the sideband's own
// frequency, the lower sideband of w1 below zero) must give the AC solution
// at that |f|, which the netlist's AC analysis writes at the same five
// frequencies. So must n-port entries that are expressions of freq and an
// SDD with a charge and an H-weighted current (hb_ss_follow_nports.net).
TEST(HbMixerNetlists, UnpumpedDevicesGiveTheAcSolutionAtEachSideband)
{
    const struct {
        const char *netlist;
        int columns; // every node, source current and branch current the AC plot holds
    } cases[] = {{"hb_mixer_devices.net", 17}, {"hb_mixer_nports.net", 27}, {"hb_ss_follow_nports.net", 11}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.netlist);
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        const TextPlot *sidebands = plot_with(plots, "mix_2");
        ASSERT_EQ(plots.size(), 3u);
        ASSERT_NE(sidebands, nullptr);
        const TextPlot &ac = plots[2];
        ASSERT_EQ(sidebands->points.size(), 5u);
        ASSERT_EQ(ac.points.size(), 5u);
        int compared = 0;
        for (size_t name = 1; name < ac.names.size(); ++name) {
            size_t at = column(*sidebands, ac.names[name]);
            for (size_t k = 0; k < 5; ++k) {
                cplx expected = ac.points[k][name];
                EXPECT_NEAR(std::abs(sidebands->points[k][at] - expected), 0.0, 1e-9 * std::abs(expected) + 1e-18)
                    << ac.names[name] << " at " << ac.points[k][0].real() << " Hz";
            }
            ++compared;
        }
        EXPECT_EQ(compared, c.columns);
    }
}

// The pumped diode's numbers and the sideband plot of its run (the second
// plot, after the large-signal one).
struct PumpedDiode {
    const double vt = 1.380658e-23 * 298.15 / 1.60217733e-19;
    const double Is = 1e-14, V0 = 0.5, V1 = 0.05;
    const cplx vs{1e-3, 2e-3};
    double G(int k) const { return Is / vt * std::exp(V0 / vt) * std::cyl_bessel_i((double)k, V1 / vt); }
    double scale() const { return G(0) * std::abs(vs); }
    NetlistRun run;
    std::vector<TextPlot> plots;
    explicit PumpedDiode(const char *netlist)
    {
        run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        EXPECT_EQ(run.status, 0) << run.out;
        plots = text_plots(run.file("out.raw"));
        EXPECT_EQ(plots.size(), 2u) << run.out;
    }
};

// i(t) = g(t) v(t) with g(t) = Is/Vt e^(v_pump/Vt) + 1 pS and the pump
// v_pump = V0 + V1 cos(w1 t): the two-sided coefficient k of g is
// G_k = Is/Vt e^(V0/Vt) I_k(V1/Vt). A tone vs at w_s gives G_k vs at the
// upper sideband k w1 + w_s and G_k conj(vs) at the lower one k w1 - w_s
// (the tone's mirror at -w_s mixes up); the source carries minus it.
TEST(HbMixerNetlists, PumpedDiodeConvertsThroughItsBesselConductance)
{
    PumpedDiode d("hb_mixer_diode.net");
    ASSERT_EQ(d.plots.size(), 2u);
    const TextPlot &plot = d.plots[1];
    const cplx vs = d.vs;
    auto G = [&](int k) { return d.G(k); };
    const double scale = d.scale();
    ASSERT_EQ(plot.points.size(), 31u);
    size_t freq = column(plot, "freq"), current = column(plot, "v1.i"), node = column(plot, "1");
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const auto &p = plot.points[k];
        // Sorted by |f|: the tone at 0.1 MHz, then k MHz - 0.1, k MHz + 0.1.
        int harmonic = (int)(k + 1) / 2, side = k % 2 == 0 ? 1 : -1;
        EXPECT_NEAR(p[freq].real(), 1e6 * harmonic + side * 1e5, 1e-6) << k;
        cplx expected = side > 0 ? G(harmonic) * vs : G(harmonic) * std::conj(vs);
        if (k == 0)
            expected += 1e-12 * vs;
        EXPECT_NEAR(std::abs(p[current] + expected), 0.0, 1e-7 * scale) << "sideband " << k << " " << p[current];
        EXPECT_NEAR(std::abs(p[node] - (k == 0 ? vs : 0.0)), 0.0, 1e-15) << k;
    }
}

// A port's small-signal power P at phase phi into a matched load R gives
// the load sqrt(2 P R) at phi on the tone's sideband (the port's Norton
// current split between the two resistances) and nothing elsewhere.
TEST(HbMixerNetlists, PortSmallSignalPowerReachesAMatchedLoad)
{
    NetlistRun run;
    run_netlist("hb_mixer_port.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    const TextPlot &plot = plots[1];
    ASSERT_EQ(plot.points.size(), 5u);
    size_t freq = column(plot, "freq"), node = column(plot, "1");
    const cplx expected = std::polar(std::sqrt(2.0 * 1e-6 * 50.0), 30.0 * kTwoPi / 360.0);
    for (size_t k = 0; k < plot.points.size(); ++k) {
        EXPECT_NEAR(plot.points[k][freq].real(), 2.5e5 + 5e5 * (double)k, 1e-6);
        EXPECT_NEAR(std::abs(plot.points[k][node] - (k == 0 ? expected : 0.0)), 0.0, 1e-15) << k;
    }
}

} // namespace

// The same pumped diode with output variables: i() and v() without indices
// give the sideband being written, iusb/ilsb the first harmonic's sidebands
// (-G_1 vs and -G_1 conj(vs), doubled from the stored two-sided terms) and
// vss at the tone the tone itself, at every written sideband.
TEST(HbMixerNetlists, OutputVariablesReadTheSidebands)
{
    PumpedDiode d("hb_mixer_diode_outvars.net");
    ASSERT_EQ(d.plots.size(), 2u);
    const TextPlot &plot = d.plots[1];
    const cplx vs = d.vs;
    const double scale = d.scale(), G1 = d.G(1);
    ASSERT_EQ(plot.points.size(), 31u);
    size_t current = column(plot, "v1.i"), node = column(plot, "a"), isrc = column(plot, "isrc"),
           va = column(plot, "va"), iu = column(plot, "iu"), il = column(plot, "il"), vtone = column(plot, "vtone");
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const auto &p = plot.points[k];
        EXPECT_NEAR(std::abs(p[isrc] - p[current]), 0.0, 1e-12 * scale) << k;
        EXPECT_NEAR(std::abs(p[va] - p[node]), 0.0, 1e-15) << k;
        EXPECT_NEAR(std::abs(p[iu] + G1 * vs), 0.0, 1e-7 * scale) << k;
        EXPECT_NEAR(std::abs(p[il] + G1 * std::conj(vs)), 0.0, 1e-7 * scale) << k;
        EXPECT_NEAR(std::abs(p[vtone] - vs), 0.0, 1e-15) << k;
    }
}

// The sideband system solved matrix-free (UseKrylov=yes: GMRES on the
// Jacobian products of the Krylov records, preconditioned per sideband, or
// by the flex-block matrix over the sidebands when asked for) against the
// same circuit solved with the block matrix: every column of every plot
// agrees to 1e-6 of that column's largest magnitude. The linear RC is held
// to its closed form by the test above as well.
TEST(HbMixerNetlists, KrylovSidebandSolveAgreesWithTheDirectSolve)
{
    struct Case {
        const char *direct, *krylov;
        bool flex; // the flex-block preconditioner asked for, and built over the sidebands
    } cases[] = {
        {"hb_mixer_linear.net", "hb_mixer_linear_krylov.net", false},
        {"hb_mixer_diode.net", "hb_mixer_diode_krylov.net", false},
        {"hb_mixer_diode_series.net", "hb_mixer_diode_series_krylov.net", false},
        {"hb_mixer_diode_series.net", "hb_mixer_diode_series_flex.net", true},
        {"hb_ss_cubic_sdd.net", "hb_ss_cubic_sdd_krylov.net", false},
        {"hb_follow_lumped.net", "hb_follow_lumped_krylov.net", false},
    };
    for (const Case &c : cases) {
        NetlistRun direct, krylov;
        run_netlist(c.direct, "-N -r out.raw", direct, ZV_TEST_DATA_DIR, true);
        run_netlist(c.krylov, "-N -r out.raw", krylov, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(direct.status, 0) << c.direct << "\n" << direct.out;
        ASSERT_EQ(krylov.status, 0) << c.krylov << "\n" << krylov.out;
        EXPECT_EQ(krylov.out.find("only solved to"), std::string::npos) << krylov.out;
        EXPECT_EQ(krylov.out.find("uses the diagonal preconditioner"), std::string::npos) << krylov.out;
        EXPECT_EQ(krylov.out.find("Nonlin stripes") != std::string::npos, c.flex) << krylov.out;
        std::vector<TextPlot> a = text_plots(direct.file("out.raw"));
        EXPECT_EQ(a.size(), 2u) << c.direct;
        expect_plots_agree(a, text_plots(krylov.file("out.raw")), 1e-6, c.krylov);
    }
}
