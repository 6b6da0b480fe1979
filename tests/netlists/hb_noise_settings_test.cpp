// Settings of the spectral noise that move with the noise frequency or with
// the run around it, read back from the text rawfiles.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23, kTwoPi = 6.283185307179586;

std::vector<const TextPlot *> plots_named(const std::vector<TextPlot> &plots, const std::string &text)
{
    std::vector<const TextPlot *> found;
    for (const TextPlot &plot : plots)
        if (plot.name.find(text) != std::string::npos)
            found.push_back(&plot);
    return found;
}

// The noise budget of a run swept over r1 (1 and 2 kOhm), by the analysis
// and by a ParamSweep around it: each point's nodes at their 1 MHz map
// frequency, with Z_mid = r1 || (3k + Z_C) and Z_out = Z_C || (3k + r1) at
// that point's r1.
TEST(HbNoiseSettings, NoiseBudgetOfSweptRunsTakesEachPointsMapFrequency)
{
    for (const char *netlist : {"hb_noise_budget_swept.net", "hb_noise_budget_param_sweep.net"}) {
        SCOPED_TRACE(netlist);
        std::string output;
        std::vector<TextPlot> plots = text_plots(run_netlist(netlist, &output));
        EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
        std::vector<const TextPlot *> noise = plots_named(plots, "HB_NOISE");
        ASSERT_EQ(noise.size(), 2u) << output;
        for (size_t p = 0; p < 2; ++p) {
            const TextPlot &plot = *noise[p];
            ASSERT_EQ(plot.points.size(), 1u);
            const double r1 = 1000.0 * (double)(p + 1), fourKTB = 4.0 * kBoltzmann * 290.0 * 1e6;
            const std::complex<double> Zc = 1.0 / std::complex<double>(0.0, kTwoPi * 1e6 * 1e-10);
            const double mid = std::sqrt(fourKTB * (1.0 / (1.0 / r1 + 1.0 / (3000.0 + Zc))).real());
            const double out = std::sqrt(fourKTB * (1.0 / (1.0 / Zc + 1.0 / (3000.0 + r1))).real());
            int in = column_index(plot, "in.noise");
            ASSERT_GE(in, 0);
            EXPECT_NEAR(plot.points[0][1].real(), mid, 1e-9 * mid) << p;
            EXPECT_NEAR(plot.points[0][(size_t)in + 1].real(), mid, 1e-9 * mid) << p;
            EXPECT_NEAR(plot.points[0][(size_t)in + 2].real(), out, 1e-9 * out) << p;
        }
    }
}

} // namespace

// A Noisecon's BandwidthForNoise written in terms of noisefreq is taken at
// each noise frequency: sqrt(4kT Re(1/Y(f)) f/10) at mid, Y = 1/r1 + 1/r2 +
// j w C, at 290 K.
TEST(HbNoiseSettings, NoiseconBandwidthFollowsTheNoiseFrequency)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_noisecon_bandwidth.net", &output);
    std::vector<TextPlot> plots = text_plots(raw);
    std::vector<const TextPlot *> nc1 = plots_named(plots, "nc1");
    ASSERT_EQ(nc1.size(), 1u) << output;
    int mid = column_index(*nc1[0], "mid.noise");
    ASSERT_GE(mid, 0);
    ASSERT_EQ(nc1[0]->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const double f = 1e4 * (double)(k + 1);
        const std::complex<double> Y(1.0 / 1000 + 1.0 / 3000, kTwoPi * f * 1e-9);
        const double expected = std::sqrt(4.0 * kBoltzmann * 290.0 * (1.0 / Y).real() * f / 10.0);
        EXPECT_NEAR(nc1[0]->points[k][0].real(), f, 1e-9 * f);
        EXPECT_NEAR(nc1[0]->points[k][(size_t)mid].real(), expected, 1e-9 * expected) << f;
    }
}

// PhaseNoise 4 with NoiseInputPort and NoiseOutputPort on a matched T pad
// (voltage ratio 2) under a tone: one point at the carrier. The resistors'
// noise at out is 4kT Re(Z_out) less the two terminations' shares: the pad's
// 50 Ohm in parallel with port 2's gives 25 Ohm, port 2's own current noise
// 4kT/50 into it 12.5 Ohm and port 1's 4kT 50 at a quarter of its voltage
// 3.125 Ohm, so 4kT 9.375 Ohm, flat over the band: sqrt(4kT 9.375 B). The
// figure of the integrated noise is the pad's loss, F = 4, Te = 3 x 290 K.
TEST(HbNoiseSettings, IntegratedNoiseHasTheNoiseFigureOfTheBand)
{
    std::string output;
    std::string raw = run_netlist("hb_noise_band_figure.net", &output);
    std::vector<TextPlot> plots = text_plots(raw);
    std::vector<const TextPlot *> nc4 = plots_named(plots, "nc4");
    ASSERT_EQ(nc4.size(), 1u) << output;
    const TextPlot &plot = *nc4[0];
    ASSERT_EQ(plot.points.size(), 1u);
    EXPECT_DOUBLE_EQ(plot.points[0][0].real(), 1e6);
    int out = column_index(plot, "out.noise"), nf1 = column_index(plot, "nf[1]"), nf2 = column_index(plot, "nf[2]"),
        te2 = column_index(plot, "te[2]");
    ASSERT_GE(out, 0);
    ASSERT_GE(nf1, 0);
    ASSERT_GE(nf2, 0);
    ASSERT_GE(te2, 0);
    const double band = std::sqrt(4.0 * kBoltzmann * 290.0 * 9.375 * 2e3);
    EXPECT_NEAR(plot.points[0][(size_t)out].real(), band, 1e-9 * band);
    EXPECT_NEAR(plot.points[0][(size_t)nf2].real(), 10.0 * std::log10(4.0), 1e-9);
    EXPECT_NEAR(plot.points[0][(size_t)te2].real(), 3.0 * 290.0, 1e-7);
    EXPECT_EQ(plot.points[0][(size_t)nf1].real(), 0.0);
}

// The noise budget (OutputBudgetIV): every node's noise, and a requested
// node's, at the frequency its budget map gives it rather than at
// FreqForNoise (10 kHz). The divider in - 1 kOhm - mid - 3 kOhm - out -
// 100 pF with in held by the source: 4kT Re Z over 1 MHz at 290 K with
// Z_mid = 1k || (3k + Z_C) and Z_out = Z_C || 4k, at the source's 1 MHz;
// with two source frequencies one point per map set, at 1 MHz and 2 MHz.
TEST(HbNoiseSettings, NoiseBudgetTakesEachNodesMapFrequency)
{
    const struct {
        const char *netlist;
        std::vector<double> frequencies; // one point per entry
    } cases[] = {{"hb_noise_budget.net", {1e6}}, {"hb_noise_budget_two_maps.net", {1e6, 2e6}}};
    for (const auto &c : cases) {
        std::string output;
        std::string raw = run_netlist(c.netlist, &output);
        EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
        std::vector<TextPlot> plots = text_plots(raw);
        std::vector<const TextPlot *> noise = plots_named(plots, "HB_NOISE");
        ASSERT_EQ(noise.size(), 1u) << c.netlist << output;
        const TextPlot &plot = *noise[0];
        ASSERT_EQ(plot.points.size(), c.frequencies.size()) << c.netlist;
        // Budget columns after the requested ones; in is the first.
        int in = column_index(plot, "in.noise");
        ASSERT_GE(in, 0) << c.netlist;
        for (size_t p = 0; p < c.frequencies.size(); ++p) {
            const double w = kTwoPi * c.frequencies[p], fourKTB = 4.0 * kBoltzmann * 290.0 * 1e6;
            const std::complex<double> Zc = 1.0 / std::complex<double>(0.0, w * 1e-10);
            const double mid = std::sqrt(fourKTB * (1.0 / (1e-3 + 1.0 / (3000.0 + Zc))).real());
            const double out = std::sqrt(fourKTB * (1.0 / (1.0 / Zc + 1.0 / 4000.0)).real());
            EXPECT_NEAR(plot.points[p][0].real(), 1e4, 1e-6) << c.netlist;
            EXPECT_EQ(plot.points[p][(size_t)in].real(), 0.0) << c.netlist;
            EXPECT_NEAR(plot.points[p][(size_t)in + 1].real(), mid, 1e-9 * mid) << c.netlist << p;
            EXPECT_NEAR(plot.points[p][(size_t)in + 2].real(), out, 1e-9 * out) << c.netlist << p;
            EXPECT_EQ(plot.names[(size_t)in + 1], "mid.noise");
            EXPECT_EQ(plot.names[(size_t)in + 2], "out.noise");
            // The requested node mid (the first column) runs at its map's
            // frequency as well.
            if (std::string(c.netlist) == "hb_noise_budget.net") {
                EXPECT_NEAR(plot.points[p][1].real(), mid, 1e-9 * mid);
            }
        }
    }
}
