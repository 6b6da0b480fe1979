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

// i(t) = g(t) v(t) with g(t) = Is/Vt e^(v_pump/Vt) + 1 pS and the pump
// v_pump = V0 + V1 cos(w1 t): the two-sided coefficient k of g is
// G_k = Is/Vt e^(V0/Vt) I_k(V1/Vt). A tone vs at w_s gives G_k vs at the
// upper sideband k w1 + w_s and G_k conj(vs) at the lower one k w1 - w_s
// (the tone's mirror at -w_s mixes up); the source carries minus it.
TEST(HbMixerNetlists, PumpedDiodeConvertsThroughItsBesselConductance)
{
    NetlistRun run;
    run_netlist("hb_mixer_diode.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    const TextPlot &plot = plots[1];
    const double vt = 1.380658e-23 * 298.15 / 1.60217733e-19;
    const double Is = 1e-14, V0 = 0.5, V1 = 0.05;
    const cplx vs(1e-3, 2e-3);
    auto G = [&](int k) { return Is / vt * std::exp(V0 / vt) * std::cyl_bessel_i((double)k, V1 / vt); };
    const double scale = G(0) * std::abs(vs);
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
