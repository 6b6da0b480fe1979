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

int column(const TextPlot &plot, const std::string &name)
{
    for (size_t i = 0; i < plot.names.size(); ++i)
        if (plot.names[i] == name)
            return (int)i;
    return -1;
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
    int mid = column(*nc1[0], "mid.noise");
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
