// Output variables in the spectral-noise plots of harmonic-balance runs: the
// noise functions read the noise of each written point, against the thermal
// noise of a linear divider, the shot noise of a pumped junction, the noise
// figure and two-port parameters of a matched pad and the sideband noise of
// an oscillator's tank.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19, kTwoPi = 6.283185307179586;

// The divider of hb_noise_rc.net: mid sees Y = 1/r1 + 1/r2 + j w C, its
// noise is 4kT Re(1/Y) and the source's current carries 4kT/r1 |1 - 1/(r1
// Y)|^2 + 4kT/r2 |1/(r1 Y)|^2, over 1 MHz at 290 K. The variables read them
// at each noise frequency, with noisefreq at that frequency and the tone's
// large-signal phasor 0.1 / |r1 Y(f0)| still readable. In the run's own plot
// (no noise point) the noise functions give 0.
TEST(HbNoiseFunctions, LinearDividerNoiseAtEveryNoiseFrequency)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_noise_functions_rc.net", &output);
    const TextPlot *noise = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(noise, nullptr) << output;
    const int nmid = column_index(*noise, "nmid"), isrc = column_index(*noise, "isrc"), offset = column_index(*noise, "offset"),
              tone = column_index(*noise, "tone");
    ASSERT_GE(nmid, 0) << output;
    ASSERT_GE(isrc, 0);
    ASSERT_GE(offset, 0);
    ASSERT_GE(tone, 0);
    const double r1 = 1e3, r2 = 3e3, C = 1e-9, B = 1e6, fourKT = 4.0 * kBoltzmann * 290.0;
    auto Y = [&](double f) { return std::complex<double>(1.0 / r1 + 1.0 / r2, kTwoPi * f * C); };
    const double frequencies[] = {1e4, 5.05e5, 1e6};
    ASSERT_EQ(noise->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const double f = frequencies[k];
        const std::complex<double> y = Y(f);
        const double at_mid = std::sqrt(B * fourKT * (1.0 / y).real());
        const double in_source =
            std::sqrt(B * (fourKT / r1 * std::norm(1.0 - 1.0 / (r1 * y)) + fourKT / r2 * std::norm(1.0 / (r1 * y))));
        const std::vector<std::complex<double>> &point = noise->points[k];
        EXPECT_NEAR(point[(size_t)nmid].real(), at_mid, 1e-9 * at_mid) << f;
        EXPECT_NEAR(point[(size_t)isrc].real(), in_source, 1e-9 * in_source) << f;
        EXPECT_NEAR(point[(size_t)offset].real(), f, 1e-9 * f);
        EXPECT_NEAR(point[(size_t)tone].real(), 0.1 / std::abs(r1 * Y(1e5)), 1e-9);
    }
    const TextPlot *own = plot_containing(plots, "HB hb1");
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(own->points.size(), 4u);
    ASSERT_GE(column_index(*own, "nmid"), 0);
    ASSERT_GE(column_index(*own, "isrc"), 0);
    for (const auto &point : own->points) {
        EXPECT_EQ(point[(size_t)column_index(*own, "nmid")], 0.0);
        EXPECT_EQ(point[(size_t)column_index(*own, "isrc")], 0.0);
    }
}

// A diode straight across 0.5 V + 50 mV cos(wt) shot noise: the source's
// current carries the time average 2 q <|i(t)|> with i = Is (e^(v/Vt) - 1) +
// 1e-12 v and <e^(v/Vt)> = e^(V0/Vt) I_0(V1/Vt) (25 C).
TEST(HbNoiseFunctions, PumpedJunctionShotNoise)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_noise_functions_diode.net", &output);
    const TextPlot *noise = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(noise, nullptr) << output;
    const int isrc = column_index(*noise, "isrc");
    ASSERT_GE(isrc, 0);
    ASSERT_EQ(noise->points.size(), 1u);
    const double Vt = kBoltzmann * 298.15 / kCharge, Is = 1e-14, V0 = 0.5, V1 = 0.05;
    const double mean = Is * (std::exp(V0 / Vt) * std::cyl_bessel_i(0.0, V1 / Vt) - 1.0) + 1e-12 * V0;
    const double expected = std::sqrt(2.0 * kCharge * mean);
    EXPECT_NEAR(noise->points[0][(size_t)isrc].real(), expected, 1e-6 * expected);
}

// The matched T pad of voltage ratio 2 at 290 K: F = 4 (its loss); the
// two-port parameters Sopt = 0, F_min = 4 and Rn = 50 (15/16) (worked out in
// hb_noise_netlists_test.cpp). The plot is complex (it holds Sopt) and so
// are its variables. A port the circuit does not have is refused with the
// function's message and written as 0.
TEST(HbNoiseFunctions, MatchedPadNoiseFigureAndTwoPortParameters)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_noise_functions_pad.net", &output);
    const TextPlot *noise = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(noise, nullptr) << output;
    ASSERT_EQ(noise->points.size(), 1u);
    const std::vector<std::complex<double>> &point = noise->points[0];
    const int f2 = column_index(*noise, "f2"), fmin = column_index(*noise, "fmin"), rn = column_index(*noise, "r"),
              sopt = column_index(*noise, "s"), f3 = column_index(*noise, "f3");
    ASSERT_GE(f2, 0) << output;
    ASSERT_GE(fmin, 0);
    ASSERT_GE(rn, 0);
    ASSERT_GE(sopt, 0);
    ASSERT_GE(f3, 0);
    EXPECT_NEAR(point[(size_t)f2].real(), 10.0 * std::log10(4.0), 1e-9);
    EXPECT_NEAR(point[(size_t)fmin].real(), 10.0 * std::log10(4.0), 1e-6);
    EXPECT_NEAR(point[(size_t)rn].real(), 50.0 * 15.0 / 16.0, 1e-6);
    EXPECT_NEAR(std::abs(point[(size_t)sopt]), 0.0, 1e-6);
    EXPECT_EQ(point[(size_t)f3], 0.0);
    EXPECT_NE(output.find("    function `nf':  3 is an illegal port number."), std::string::npos) << output;
}

// PhaseNoise 4 writes one point at the carrier: the pad's output noise
// integrated over the band, sqrt(4kT 9.375 Ohm B) (worked out in
// hb_noise_settings_test.cpp), and the figure of that noise, the loss F = 4.
TEST(HbNoiseFunctions, IntegratedNoiseAndItsFigureAtTheCarrier)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_noise_functions_band.net", &output);
    const TextPlot *noise = plot_containing(plots, "nc4");
    ASSERT_NE(noise, nullptr) << output;
    ASSERT_EQ(noise->points.size(), 1u);
    const int nout = column_index(*noise, "nout"), f2 = column_index(*noise, "f2"), at = column_index(*noise, "at");
    ASSERT_GE(nout, 0) << output;
    ASSERT_GE(f2, 0);
    ASSERT_GE(at, 0);
    const double band = std::sqrt(4.0 * kBoltzmann * 290.0 * 9.375 * 2e3);
    EXPECT_NEAR(noise->points[0][(size_t)nout].real(), band, 1e-9 * band);
    EXPECT_NEAR(noise->points[0][(size_t)f2].real(), 10.0 * std::log10(4.0), 1e-9);
    EXPECT_NEAR(noise->points[0][(size_t)at].real(), 1e6, 1e-3);
}

// The LC oscillator of hb_osc_fm_noise.net (tank G = 1 mS, L, C at f0 = 1
// MHz, -1.1 mS and two antiparallel diodes 2 Is sinh(v / (N Vt)) limiting
// the level A to g A = 4 Is I1(a), a = A / (N Vt), g = 0.1 mS). Around the
// carrier the tank's admittance is G_t + j 2 C W (G_t = -0.1 mS) at both
// sidebands, and the diodes' conductance (2 Is / N Vt) cosh(v / N Vt) =
// g0 + 2 g2 cos(2 w0 t), g_k = (2 Is / N Vt) I_k(a), couples the upper
// sideband u to the conjugate lower one l: (a + g0) u + g2 l = I_u, g2 u +
// (a + g0) l = I_l with a = G_t + j 2 C W. The balance G_t + g0 - g2 = 0
// leaves the difference (phase) undamped, j 2 C W, the sum (amplitude) sees
// 2 g2 + j 2 C W; with uncorrelated sideband currents of density S = 4kT/R
// each sideband's noise is (S/2) (1/|2 g2 + j 2 C W|^2 + 1/(2 C W)^2). The
// sidebands' mean square (PhaseNoise 2: the lower one at the negative
// offsets) follows it, neglecting terms of order (W/w0)^2 and the couplings
// through the third harmonic, which the tank shorts. The oscillation
// frequency is that of the tank, in the noise plot and in the run's own.
TEST(HbNoiseFunctions, OscillatorTankNoiseAtTheCarriersSidebands)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_noise_functions_osc.net", &output);
    const TextPlot *noise = plot_containing(plots, "nc2"), *own = plot_containing(plots, "HB hb1");
    ASSERT_NE(noise, nullptr) << output;
    ASSERT_NE(own, nullptr) << output;
    const int n1 = column_index(*noise, "n1"), f0 = column_index(*noise, "f0");
    ASSERT_GE(n1, 0) << output;
    ASSERT_GE(f0, 0);
    const double kT = kBoltzmann * 298.15, nVt = 20.0 * kT / kCharge, Is = 1.7e-5, C = 25.330295910584444e-9;
    double low = 0.1, high = 3.0;
    for (int i = 0; i < 200; ++i) {
        const double A = 0.5 * (low + high);
        (1e-4 * A > 4.0 * Is * std::cyl_bessel_i(1.0, A / nVt) ? low : high) = A;
    }
    const double a = 0.5 * (low + high) / nVt, g2 = 2.0 * Is / nVt * std::cyl_bessel_i(2.0, a);
    const double S = 4.0 * kT / 1e3;
    // Points -1e4, -1e3, 1e3, 1e4 Hz.
    ASSERT_EQ(noise->points.size(), 4u);
    const double offsets[] = {1e3, 1e4};
    for (size_t k = 0; k < 2; ++k) {
        const double W = kTwoPi * offsets[k], twoCW = 2.0 * C * W;
        const double expected = 0.5 * S * (1.0 / (4.0 * g2 * g2 + twoCW * twoCW) + 1.0 / (twoCW * twoCW));
        const double upper = noise->points[2 + k][(size_t)n1].real(), lower = noise->points[1 - k][(size_t)n1].real();
        EXPECT_NEAR(noise->points[2 + k][0].real(), offsets[k], 1e-9 * offsets[k]);
        EXPECT_NEAR(noise->points[1 - k][0].real(), -offsets[k], 1e-9 * offsets[k]);
        EXPECT_NEAR(0.5 * (upper * upper + lower * lower), expected, 2e-4 * expected) << offsets[k];
    }
    const double tank = 1.0 / (kTwoPi * std::sqrt(1e-6 * C));
    ASSERT_GE(column_index(*own, "f0"), 0);
    for (const TextPlot *plot : {noise, own})
        for (const auto &point : plot->points)
            EXPECT_NEAR(point[(size_t)column_index(*plot, "f0")].real(), tank, 1e-6 * tank) << plot->name;
}

// A swept run writes its noise plots after its own, one per sweep point:
// each point's variables are those of its own solution, r2 = 1, 3, 5 kOhm
// giving mid the noise 4kT Re(1/Y) and the tone 0.1 / |r1 Y(f0)| of that r2.
TEST(HbNoiseFunctions, EachSweepPointReadsItsOwnSolution)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_noise_functions_swept.net", &output);
    std::vector<const TextPlot *> noise;
    for (const TextPlot &plot : plots)
        if (plot.name.find("HB_NOISE") != std::string::npos)
            noise.push_back(&plot);
    ASSERT_EQ(noise.size(), 3u) << output;
    const double r1 = 1e3, C = 1e-9, B = 1e6, fourKT = 4.0 * kBoltzmann * 290.0;
    for (size_t k = 0; k < 3; ++k) {
        const double r2 = 1e3 + 2e3 * (double)k;
        auto Y = [&](double f) { return std::complex<double>(1.0 / r1 + 1.0 / r2, kTwoPi * f * C); };
        ASSERT_EQ(noise[k]->points.size(), 1u);
        const std::vector<std::complex<double>> &point = noise[k]->points[0];
        const int nmid = column_index(*noise[k], "nmid"), tone = column_index(*noise[k], "tone");
        ASSERT_GE(nmid, 0);
        ASSERT_GE(tone, 0);
        const double at_mid = std::sqrt(B * fourKT * (1.0 / Y(2e5)).real());
        EXPECT_NEAR(point[(size_t)nmid].real(), at_mid, 1e-9 * at_mid) << r2;
        EXPECT_NEAR(point[(size_t)tone].real(), 0.1 / std::abs(r1 * Y(1e5)), 1e-9) << r2;
    }
}

} // namespace

