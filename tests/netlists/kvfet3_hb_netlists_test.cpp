// Harmonic balance of the KV_FET3 and KV_HEMT1 kinds: at small drive the
// fundamental is the AC response (dispersion and delay weights included);
// at large drive the harmonics are those of the transient's steady state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

namespace {

using Cx = std::complex<double>;

TEST(KVFET3HbNetlists, SmallDriveIsTheAcResponse)
{
    // The tone is 0.1 mV: the fundamental is 1e-4 times the AC response to
    // within the curvature's share.
    std::vector<std::string> ac_names;
    const std::vector<Cx> ac =
        expect_small_drive_is_ac("kvfet3_hb_small.net", "kvfet3_hb_small_ac.net", {"d", "vdd.i"}, 1e-4, 2e-3, &ac_names);
    ASSERT_FALSE(ac.empty());
    // The response carries the delay and the dispersion: its phase is far
    // from that of a real gain.
    const size_t d = column_of(ac_names, "d");
    EXPECT_GT(std::fabs(std::arg(-ac[d])), 0.3);
}

} // namespace

namespace {

TEST(KVFET3HbNetlists, LargeDriveHarmonicsAreTheTransientSteadyState)
{
    std::vector<std::string> names;
    auto hb = solved_points("kvfet3_hb_large.net", &names);
    ASSERT_EQ(hb.size(), 17u);
    const size_t d = column_of(names, "d");
    ASSERT_LT(d, names.size());
    const TranPlot tran = run_tran("kvfet3_hb_large_tran.net");
    const int column = tran.column("d");
    ASSERT_GE(column, 0) << tran.output;
    const std::vector<Cx> steady = period_phasors(tran, column, 4e-6, 1e-7, 16);
    const double fundamental = std::abs(hb[1][d]);
    // The fundamental within 0.05 dB, the harmonics above -60 dBc within
    // 0.5 dB (the transient's delay is a second-order filter, its steps
    // finite); the mean within a millivolt.
    EXPECT_NEAR(20 * std::log10(std::abs(steady[1]) / fundamental), 0.0, 0.05);
    EXPECT_NEAR(hb[0][d].real(), steady[0].real(), 1e-3);
    EXPECT_GE(expect_harmonics_above_60_dbc(hb, d, steady, 0.5, "d"), 3);
}

} // namespace

namespace {

// At its bias alone the stage's waveforms are constant: the spectral noise
// (channel, five resistors, through the sideband loads with the dispersion
// and delay weights) is the linear noise at every noise frequency.
TEST(KVFET3HbNetlists, UnpumpedNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("kvfet3_hb_noise_bias.net");
    expect_unpumped_noise_is_linear(plots, {"d.noise", "vdd.i.noise"}, 6);
}

} // namespace

namespace {

// A pumped KV_FET3 stage and a pumped KV_HEMT1 stage (dispersion on the AC
// set at the pump, the delay, the HEMT's compression) each convert a small
// gate tone as the central difference of two pumped solutions at raised
// and lowered gate bias, at every harmonic.
TEST(KVFET3HbNetlists, SmallSignalMixerIsTheDifferenceOfTwoPumpedSolutions)
{
    expect_mixer_is_central_difference("kvfet3_hb_mixer.net", {"da", "vga.i", "ea", "vha.i"}, 1e-3, 2e-5);
}

// A KV_FET3 is the only noise of an oscillator: its white channel noise
// gives FM phase noise that is finite and falls 20 dB per decade of offset.
TEST(KVFET3HbNetlists, OscillatorPhaseNoiseOfTheTransistor)
{
    const std::vector<double> fm = expect_fm_noise_falls_20_db_per_decade("kvfet3_osc_fm_noise.net");
    ASSERT_EQ(fm.size(), 3u);
    // A run that found no oscillation writes 0 dBc: the transistor's noise
    // lies far below the carrier.
    EXPECT_LT(fm[0], -100.0);
}

} // namespace
