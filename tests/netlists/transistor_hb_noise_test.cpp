// Transistor noise under harmonic balance: at its bias alone a GaAs MESFET's
// and a VBIC's spectral noise is the linear noise, and as the only noise of
// an oscillator the MESFET's channel noise gives FM phase noise falling 20 dB
// per decade of offset.
#include <gtest/gtest.h>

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
