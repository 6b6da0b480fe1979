// Whole runs of the bias-dependent noise sources: S(f) = K |I|^Ie /
// (A0 + A1 f^Fe) following the DC current of the element each names, in the
// linear and the harmonic-balance noise, their messages, and the noise
// voltage source as a 0 V source outside the noise analyses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

} // namespace

// Each noise current drives a noiseless 1 kOhm load, so the output is
// 1 kOhm sqrt(S) at 1 kHz: r1's 1 mA squared over f; r2b (branch form)
// carries 2 V / 1000.001 Ohm into K I / (A0 + A1 f^2); the current source's
// 3 mA, the lossless inductor's 4 mA and the voltage source's 1 mA over a
// white denominator of 1; Ie = 0 without an element gives K / (A0 + A1 f);
// the noise voltage between a source and c reaches c whole.
TEST(NoiseBDNetlists, DensityFollowsTheNamedElementsCurrent)
{
    NetlistRun run;
    run_netlist("noise_bd.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const std::vector<std::complex<double>> &p = plots[0].points.at(0);
    const double f = 1e3, I2 = 2 / 1000.001;
    struct Case {
        const char *node;
        double density;
    } cases[] = {
        {"o1.noise", 1e-6 / f},       {"o2.noise", 1e-3 * I2 / (1e6 + f * f)}, {"o3.noise", 3e-3},
        {"o4.noise", 4e-3},           {"o5.noise", 1e-3},                      {"o6.noise", 2 / (1 + f)},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(p[(size_t)column_index(plots[0], c.node)].real(), 1e3 * std::sqrt(c.density),
                    1e-9 * 1e3 * std::sqrt(c.density))
            << c.node;
    EXPECT_NEAR(p[(size_t)column_index(plots[0], "c.noise")].real(), 1e-3, 1e-12);
}

// Outside the noise analyses the noise voltage is a 0 V source: the 2 V
// reaches c in DC and the source carries the load's 2 mA; the noise current
// is open, leaving the 1 kOhm divider at half its 2 V.
TEST(NoiseBDNetlists, NoiseVoltageIsAShortAndNoiseCurrentOpenInDc)
{
    std::string output;
    std::map<std::string, double> point = dc_point("dc_noise_bd.net", &output);
    EXPECT_NEAR(point["c"], 2.0, 1e-12) << output;
    EXPECT_NEAR(point["v7.i"], -2e-3, 1e-12) << output;
    EXPECT_NEAR(point["d"], 1.0, 1e-12) << output;
}

// A noise current S(f) = 1e-24 / (1 + f/1 MHz) at the divider's mid node
// (r1 = 1 kOhm, r2 = 3 kOhm, C = 100 pF; Y = 1/r1 + 1/r2 + j w C) in the
// harmonic-balance noise around the 1 MHz carrier: each sideband fc +- f
// takes S at its own frequency through 1/Y, and the phase and AM noise are
// their sum over 4 and 2 times the carrier's power at mid.
TEST(NoiseBDNetlists, HarmonicBalanceNoiseTakesEachSidebandsDensity)
{
    NetlistRun run;
    run_netlist("hb_noise_bd.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *hb = nullptr;
    for (const TextPlot &plot : plots)
        if (column_index(plot, "mid.pnmx") >= 0)
            hb = &plot;
    ASSERT_NE(hb, nullptr) << run.out;
    ASSERT_EQ(hb->points.size(), 1u);
    const double r1 = 1e3, r2 = 3e3, C = 1e-10, fc = 1e6, f = 1e5;
    auto Y = [&](double hz) { return std::complex<double>(1 / r1 + 1 / r2, kTwoPi * hz * C); };
    auto density = [&](double hz) { return 1e-24 / (1 + hz / 1e6) * std::norm(1.0 / Y(hz)); };
    const double carrier = std::norm(0.5 / (r1 * Y(fc))), sum = density(fc + f) + density(fc - f);
    EXPECT_NEAR(hb->points[0][(size_t)column_index(*hb, "mid.pnmx")].real(), 10 * std::log10(sum / (4 * carrier)),
                1e-9);
    EXPECT_NEAR(hb->points[0][(size_t)column_index(*hb, "mid.anmx")].real(), 10 * std::log10(sum / (2 * carrier)),
                1e-9);
}

// Set-up refusals name the element and end the run: a lossy inductor, an
// element whose current the source cannot read, an absent element and a
// pin the element does not have; creation refuses a source across one node.
TEST(NoiseBDNetlists, MessagesOfCreationAndSetUp)
{
    const std::string head = "V_Source:v1 a 0 Vdc=1\nR:r1 a b R=1k\n";
    struct Case {
        const char *lines, *message;
    } cases[] = {
        {"L:l1 b 0 L=1u R=1\nInoiseBD:n1 c 0 K=1 Elem=\"l1\"\nR:r2 c 0 R=1k",
         "The current flowing through a lossy inductor (\"l1\") cannot be"},
        {"C:c1 b 0 C=1p\nInoiseBD:n1 c 0 K=1 Elem=\"c1\"\nR:r2 c 0 R=1k",
         "The current flowing through the element \"c1\" cannot be"},
        {"InoiseBD:n1 c 0 K=1 Elem=\"nothere\"\nR:r2 c 0 R=1k", "Element `nothere' was not found."},
        {"model j1 JFET\nj1:q1 b 0 0\nInoiseBD:n1 c 0 K=1 Elem=\"q1\" Pin=\"B\"\nR:r2 c 0 R=1k",
         "The Pin name \"B\" is not valid for the element \"q1\"."},
        {"InoiseBD:n1 c c K=1\nR:r2 c 0 R=1k", "Nodes must be distinct."},
    };
    for (const Case &c : cases)
        expect_text_refused(head + c.lines + "\nAC:ac1 Freq=1e3 CalcNoise=yes NoiseNode[1]=\"c\"\n", c.message,
                            c.lines);
}
