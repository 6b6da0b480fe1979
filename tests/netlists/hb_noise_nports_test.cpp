// Spectral noise of the linear n-ports, of correlated sources and of a
// pumped MOSFET, read back from the text rawfiles of harmonic-balance runs:
// without conversion every n-port must give the linear noise analysis's
// value, correlated source halves of one resistor its own thermal noise, and
// the pumped channel the time average of its transconductance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "plot_columns.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23;

struct NoisePlots {
    std::vector<TextPlot> plots;
    const TextPlot *hb = nullptr, *ac = nullptr;
};

// The harmonic-balance noise plot of a run and the AC plot with the same
// output beside it (null when the netlist has none).
NoisePlots noise_plots(const char *netlist, const std::string &output)
{
    NoisePlots result;
    std::string text;
    std::string raw = run_netlist(netlist, &text);
    EXPECT_FALSE(raw.empty()) << text;
    result.plots = text_plots(raw);
    for (const TextPlot &plot : result.plots) {
        if (std::find(plot.names.begin(), plot.names.end(), output) == plot.names.end())
            continue;
        if (plot.name.find("HB_NOISE") != std::string::npos)
            result.hb = &plot;
        else
            result.ac = &plot;
    }
    EXPECT_NE(result.hb, nullptr) << netlist;
    return result;
}

// Each n-port between a source and a load, with a small tone that converts
// nothing: its noise reaches the output at the noise frequency alone, so
// the harmonic-balance noise equals the linear noise analysis's at every
// noise frequency, the thermal noise of complex Y, Z and S matrices (whose
// Hermitian parts set it), of an admittance 1e-3/(1 + 1e-6 s) that changes
// across the noise frequencies, and the given noise of the two-ports alike.
TEST(HbNoiseNPorts, UnconvertingNPortsGiveTheLinearNoise)
{
    const std::vector<std::string> outputs = {"b1.noise", "a2.noise", "a3.noise", "b4.noise", "b5.noise", "v7.i.noise"};
    NoisePlots run = noise_plots("hb_noise_nports.net", outputs[0]);
    ASSERT_TRUE(run.hb && run.ac);
    ASSERT_EQ(run.hb->points.size(), 3u);
    ASSERT_EQ(run.ac->points.size(), 3u);
    for (const std::string &output : outputs) {
        const size_t h = column(*run.hb, output), a = column(*run.ac, output);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(run.hb->points[k][0].real(), run.ac->points[k][0].real(), 1e-9 * run.ac->points[k][0].real());
            const double expected = run.ac->points[k][a].real();
            EXPECT_GT(expected, 1e-12) << output << " " << k;
            EXPECT_NEAR(run.hb->points[k][h].real(), expected, 1e-6 * expected) << output << " " << k;
        }
    }
}

// One resistor's thermal noise split into a Thevenin half (the voltage
// source's noise n1 below mid) and a Norton half (the current source's
// noise n2 into out, R n2 = n1): at out they add as n1^2 + (R n2)^2 +
// 2 Re(c) n1 R n2. Fully correlated (c = 1, one physical source) they give
// the resistor's whole 4kTR (with n1^2 = kTR, 290 K rounded to 4e-18);
// anticorrelated they cancel. The same in the linear noise analysis and in
// harmonic balance.
TEST(HbNoiseNPorts, CorrelatedHalvesOfOneResistorGiveItsThermalNoise)
{
    const double n1 = 2e-9, n2 = 2e-12, R = 1000;
    const struct {
        const char *output;
        double c;
    } cases[] = {{"out1.noise", 1.0}, {"out2.noise", 0.0}, {"out3.noise", -1.0}};
    NoisePlots run = noise_plots("hb_noise_ncorr.net", cases[0].output);
    ASSERT_TRUE(run.hb && run.ac);
    ASSERT_EQ(run.hb->points.size(), 1u);
    ASSERT_EQ(run.ac->points.size(), 1u);
    for (const auto &c : cases) {
        const double density = n1 * n1 + R * n2 * R * n2 + 2.0 * c.c * n1 * R * n2;
        for (const TextPlot *plot : {run.hb, run.ac})
            EXPECT_NEAR(plot->points[0][column(*plot, c.output)].real(), std::sqrt(density), 1e-6 * 4e-9)
                << c.output << " " << plot->name;
    }
    EXPECT_NEAR(n1 * n1, kBoltzmann * 290.0 * R, 0.002 * n1 * n1);
}

// Level-1 transistors saturated throughout under a gate and drain held by
// sources, Vgst = G0 + G1 cos(wt) and Vds = D0 + D1 cos(wt): gm(t) = Kp
// Vgst (1 + Lambda Vds) (W = L) and Ids(t) = Kp/2 Vgst^2 (1 + Lambda Vds),
// whose means are Kp (G0 (1 + Lambda D0) + Lambda G1 D1 / 2) and Kp/2
// ((G0^2 + G1^2/2)(1 + Lambda D0) + Lambda G0 G1 D1). Each drain source
// takes its channel's noise current at every sideband, so its current's
// noise is (8/3) k T <gm> + Kf <Ids> / f at the noise frequency f (25 C).
// The transistor with its spectral model off sees its bias alone; the one
// with its noise off adds nothing.
TEST(HbNoiseNPorts, PumpedMosfetChannelNoiseIsTheTimeAverageOfItsTransconductance)
{
    NoisePlots run = noise_plots("hb_noise_mosfet_pumped.net", "vd.i.noise");
    ASSERT_TRUE(run.hb);
    ASSERT_EQ(run.hb->points.size(), 1u);
    const double Kp = 1e-4, Lambda = 0.1, Kf = 1e-20, f = 3.3e5, G0 = 1.0, G1 = 0.5, D0 = 5, D1 = 2;
    const double eightkT3 = 8.0 / 3.0 * kBoltzmann * 298.15;
    auto noise = [&](double g1, double d1) {
        const double gm = Kp * (G0 * (1 + Lambda * D0) + Lambda * g1 * d1 / 2);
        const double ids = Kp / 2 * ((G0 * G0 + g1 * g1 / 2) * (1 + Lambda * D0) + Lambda * G0 * g1 * d1);
        return std::sqrt(eightkT3 * gm + Kf * ids / f);
    };
    const struct {
        const char *output;
        double expected;
    } cases[] = {{"vd.i.noise", noise(G1, D1)}, {"vd2.i.noise", noise(0.0, 0.0)}, {"vd3.i.noise", 0.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(run.hb->points[0][column(*run.hb, c.output)].real(), c.expected, 1e-6 * cases[0].expected)
            << c.output;
    // The swing shows: the pumped channel is noisier than its bias alone.
    EXPECT_GT(cases[0].expected, 1.01 * cases[1].expected);
}

} // namespace
