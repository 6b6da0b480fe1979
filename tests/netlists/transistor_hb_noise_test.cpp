// Transistor noise under harmonic balance: at its bias alone a GaAs MESFET's
// and a VBIC's spectral noise is the linear noise, and as the only noise of
// an oscillator the MESFET's channel noise and the VBIC's shot and thermal
// noise give FM phase noise falling 20 dB per decade of offset, the VBIC's
// base-current flicker noise adding a part falling 30 dB per decade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hb_run.h"

namespace {

// Nothing pumps the stage: the drain noise's modulation is its bias value,
// the gate noise, its correlation with the drain, the flicker corner and
// the three resistors land on the noise frequency's sideband alone, as in
// the linear analysis, from 1 kHz (flicker) to 10 GHz (gate noise).
TEST(GaAsHbNoise, UnpumpedNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("gaas_hb_noise_bias.net");
    expect_unpumped_noise_is_linear(plots, {"d.noise", "vdd.i.noise"}, 8);
}

TEST(GaAsHbNoise, OscillatorPhaseNoiseOfTheTransistor)
{
    const std::vector<double> fm = expect_fm_noise_falls_20_db_per_decade("gaas_osc_fm_noise.net");
    ASSERT_EQ(fm.size(), 3u);
    EXPECT_LT(fm[0], -100.0);
}

} // namespace

namespace {

// A VBIC stage at its bias alone: shot noise of the transport, parasitic
// and base currents (flicker on the base currents), thermal noise of every
// resistance, each at its bias value on the noise frequency's sideband.
TEST(VbicHbNoise, UnpumpedNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("vbic_hb_noise_bias.net");
    expect_unpumped_noise_is_linear(plots, {"c.noise", "vb.i.noise"}, 6);
}

} // namespace

namespace {

// The FM phase noise (dBc) at the three offsets of a run.
std::vector<double> fm_phase_noise(const char *netlist)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots(netlist, &output);
    const TextPlot *own = plot_containing(plots, "HB_NOISE");
    EXPECT_NE(own, nullptr) << output;
    std::vector<double> values;
    const int fm = own ? column_index(*own, "1.pnfm") : -1;
    EXPECT_GE(fm, 0) << output;
    if (fm >= 0)
        for (const auto &point : own->points)
            values.push_back(point[(size_t)fm].real());
    return values;
}

// A VBIC is the only noise of an oscillator. Its shot and thermal noise are
// white: the phase noise falls 20 dB per decade. With flicker noise on the
// base currents (Bfn = 1) the added power, 10^(L/10) with flicker less
// without, is the flicker's alone and falls as 1/f^3: 30 dB per decade.
TEST(VbicHbNoise, OscillatorPhaseNoiseWithAndWithoutFlicker)
{
    const std::vector<double> white = expect_fm_noise_falls_20_db_per_decade("vbic_osc_fm_noise.net");
    ASSERT_EQ(white.size(), 3u);
    EXPECT_LT(white[0], -100.0);
    const std::vector<double> both = fm_phase_noise("vbic_osc_fm_flicker.net");
    ASSERT_EQ(both.size(), 3u);
    double excess[3];
    for (int k = 0; k < 3; ++k) {
        excess[k] = std::pow(10.0, both[(size_t)k] / 10) - std::pow(10.0, white[(size_t)k] / 10);
        ASSERT_GT(excess[k], 0.0) << k;
    }
    EXPECT_NEAR(10 * std::log10(excess[0] / excess[1]), 30.0, 1e-3);
    EXPECT_NEAR(10 * std::log10(excess[1] / excess[2]), 30.0, 1e-3);
    // The flicker part dominates at 1 kHz with this Kfn.
    EXPECT_GT(both[0] - white[0], 3.0);
}

} // namespace

namespace {

// A forward PIN diode at its bias alone: its shot noise at the bias
// current, its flicker noise at each noise frequency and its series
// resistance, each on the noise frequency's sideband, as in the linear
// analysis, from 10 Hz (flicker) to 1 MHz.
TEST(PinDiodeHbNoise, UnpumpedNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("pindiode_hb_noise_bias.net");
    expect_unpumped_noise_is_linear(plots, {"a.noise"}, 6);
}

} // namespace
