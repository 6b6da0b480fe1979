// Harmonic balance of the GaAs MESFET's frequency-dependent parts: the gate
// charging through Rgs and Rgd, the Rc-Crf branch, the Statz capacitance
// form, the complex and frequency-following Vcf and Bgf, and the transit
// delay in the small-signal mixer. At small drive each stage is its AC
// response (the AC load's factors have their own closed-form tests); at
// large drive the harmonics are the transient's steady state; the backgate
// and control factors of a square-law channel give its harmonics in closed
// form; the mixer is the central difference of two pumped solutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

namespace {

using Cx = std::complex<double>;

// Every stage under a 0.1 mV gate tone: the fundamental of its drain and
// gate current is 1e-4 times the AC response, to within the curvature's
// share (the tone's square is 1e-4 of it). Before the weights were built
// each of these models was refused by harmonic balance.
TEST(GaAsHbWeights, SmallDriveIsTheAcResponse)
{
    std::vector<std::string> outputs;
    for (const char *stage : {"a", "b", "c", "e", "f", "h", "k"}) {
        outputs.push_back(std::string("x") + stage);
        outputs.push_back(std::string("vg") + stage + ".i");
    }
    std::vector<std::string> ac_names;
    const std::vector<Cx> ac =
        expect_small_drive_is_ac("gaas_hb_weights.net", "gaas_hb_weights_ac.net", outputs, 1e-4, 2e-3, &ac_names);
    ASSERT_FALSE(ac.empty());
}

// Driven hard, the stage with the Statz charge behind Rgs and Rgd and the
// Rc-Crf branch, and the one with the Statz capacitance form, have the
// harmonics of the transient's steady state (the transient low-passes the
// charge voltages by recursive convolution, integrates C(v) v' and runs the
// Rc-Crf branch as its own low-pass): the fundamental and every harmonic
// above -60 dBc within 0.05 dB, the mean within a millivolt.
TEST(GaAsHbWeights, LargeDriveHarmonicsAreTheTransientSteadyState)
{
    std::vector<std::string> names;
    auto hb = solved_points("gaas_hb_weights_large.net", &names);
    ASSERT_EQ(hb.size(), 17u);
    const TranPlot tran = run_tran("gaas_hb_weights_large_tran.net");
    for (const char *node : {"da", "df"}) {
        const size_t d = (size_t)(std::find(names.begin(), names.end(), node) - names.begin());
        ASSERT_LT(d, names.size()) << node;
        const int column = tran.column(node);
        ASSERT_GE(column, 0) << tran.output;
        const std::vector<Cx> steady = period_phasors(tran, column, 10e-9, 1e-9, 16);
        const double fundamental = std::abs(hb[1][d]);
        EXPECT_NEAR(20 * std::log10(std::abs(steady[1]) / fundamental), 0.0, 0.05) << node;
        // The transient's drive is a sine, harmonic balance's a cosine: the
        // steady state's harmonic h lags by h quarter turns.
        EXPECT_NEAR(std::arg(steady[1] * Cx(0, 1) / hb[1][d]), 0.0, 0.01) << node;
        EXPECT_NEAR(hb[0][d].real(), steady[0].real(), 1e-3) << node;
        EXPECT_GE(expect_harmonics_above_60_dbc(hb, d, steady, 0.05, node), 2) << node;
    }
}

// The square law B x^2 of the control x = Re(Vcf(0)) Vg0 - Vto + Bgf Vds +
// Re(Vcf(w) V1 e^(jwt)): with x0 = -1 + 2 + 0.05 * 3 = 1.15 and the
// tone's control a = Vcf(1 GHz) 0.2 = (1 - 0.1j) 0.2, the peak phasors are
// B (x0^2 + |a|^2/2), 2 B x0 a and B a^2/2, and nothing above.
TEST(GaAsHbWeights, ControlAndBackgateFactorsOfASquareLaw)
{
    const double B = 1e-2, x0 = 1.15;
    const Cx a = Cx(1.0, -0.1) * 0.2;
    std::vector<Cx> expected(9, 0.0);
    expected[0] = -B * (x0 * x0 + std::norm(a) / 2);
    expected[1] = -2 * B * x0 * a;
    expected[2] = -B * a * a / 2.0;
    expect_node_phasors("gaas_hb_backgate.net", "vd1.i", expected, 1e-9 * B);
}

// The pumped stage with the delay Tau + A5 |Vds|, the charging resistors,
// the Rc-Crf branch and a Vcf that follows freq converts a small gate tone
// as the central difference of two pumped solutions (before, the mixer
// refused a delayed model).
TEST(GaAsHbWeights, SmallSignalMixerWithTheWeightsIsTheDifferenceOfTwoPumpedSolutions)
{
    expect_mixer_is_central_difference("gaas_hb_mixer_weights.net", {"da", "vga.i"}, 1e-3, 2e-5);
}

} // namespace

namespace {

// Held at its bias alone, the stage with the charging resistors, the Rc-Crf
// branch and the delay has the linear noise at every noise frequency: the
// induced gate noise through the Rgs charging factor, the channel, flicker
// and resistor noise through the weighted sideband loads.
TEST(GaAsHbWeights, UnpumpedNoiseWithTheWeightsIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("gaas_hb_noise_weights.net");
    expect_unpumped_noise_is_linear(plots, {"d.noise", "vdd.i.noise"}, 8);
}

} // namespace
