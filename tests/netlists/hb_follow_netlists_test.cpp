// Harmonic balance with lumped elements and ports whose values are
// expressions of freq: each harmonic and each small-signal sideband takes
// the values at its own frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "hb_follow_check.h"
#include "netlist_run.h"
#include "plot_columns.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
const cplx kJ(0.0, 1.0);

// The series R0 + R + jwL from node 1 to node 3 and the shunt C || Port at
// node 3 of hb_follow_lumped.net, each at f hertz, under a source of phasor
// `drive` at node 1: V(2), V(3) and the source current (which flows into
// the circuit's node 1 as minus the branch current). R0 = 5 mOhm (1 + f/1 GHz)
// is there only when the elements follow freq.
struct Ladder {
    cplx v2, v3, source;
};

Ladder lumped_ladder(double f, cplx drive, bool follow_rlc)
{
    const double w = kTwoPi * f;
    const double R0 = follow_rlc ? 0.005 * (1 + f / 1e9) : 0.0;
    const double R = follow_rlc ? 50.0 * (1 + f / 1e9) : 50.0;
    const double L = follow_rlc ? 100e-9 * (1 + f / 2e9) : 100e-9;
    const double C = follow_rlc ? 10e-12 / (1 + f / 1e9) : 0.0;
    const cplx port = f == 0.0 ? cplx(50.0) : cplx(50 + f * 1e-7, f * 1e-7);
    const cplx shunt = 1.0 / (kJ * w * C + 1.0 / port);
    const cplx series_current = drive / (R0 + R + kJ * w * L + shunt);
    return {drive - (R0 + R) * series_current, shunt * series_current, -series_current};
}

} // namespace

// Harmonics 0..2 of V[1] = 1, V[2] = 0.5 and the five sidebands of a 1 mV
// tone at 30 MHz (30, 70, 130, 170, 230 MHz; nothing converts in a linear
// circuit, so each is the tone times the response at its own frequency).
// Taking any element at one frequency for all would miss by far more than
// the tolerance: R moves by 10 % per harmonic, the port by 10 Ohm.
TEST(HbFollowNetlists, LumpedValuesFollowEveryHarmonicAndSideband)
{
    expect_harmonics_and_sidebands("hb_follow_lumped.net", 0.0, [](double f, cplx drive) {
        const Ladder x = lumped_ladder(f, drive, true);
        return std::map<std::string, cplx>{{"2", x.v2}, {"3", x.v3}, {"v1.i", x.source}};
    });
}

// The Port follows freq in the AC analysis too: the harmonics of the HB
// plot, divided by their drives, equal the AC plot at 100 and 200 MHz, and
// both equal the phasor solution.
TEST(HbFollowNetlists, PortImpedanceAgreesWithTheAcAnalysis)
{
    NetlistRun run;
    run_netlist("hb_follow_port_ac.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    const TextPlot &hb = plots[0], &ac = plots[1];
    ASSERT_EQ(hb.points.size(), 3u);
    ASSERT_EQ(ac.points.size(), 2u);
    const double drives[] = {1.0, 0.5};
    for (size_t k = 1; k <= 2; ++k) {
        const double f = 100e6 * (double)k;
        const Ladder x = lumped_ladder(f, 1.0, false);
        SCOPED_TRACE(std::to_string(f) + " Hz");
        EXPECT_NEAR(ac.points[k - 1][column(ac, "freq")].real(), f, 1e-3);
        for (const char *name : {"2", "3"}) {
            const cplx from_hb = hb.points[k][column(hb, name)] / drives[k - 1];
            const cplx from_ac = ac.points[k - 1][column(ac, name)];
            EXPECT_NEAR(std::abs(from_hb - from_ac), 0.0, 1e-10) << name;
            EXPECT_NEAR(std::abs(from_ac - (std::string(name) == "2" ? x.v2 : x.v3)), 0.0, 1e-10) << name;
        }
    }
}

// A cubic SDD i = g1 v + g3 v^3 across the pump v = A cos(w1 t) conducts
// g(t) = g1 + 3 g3 v^2 = G0 + 2 G2 cos(2 w1 t) for a small tone, with
// G0 = g1 + 3 g3 A^2 / 2 and G2 = 3 g3 A^2 / 4: the tone vs at w_s comes
// back as G0 vs at w_s, G2 vs at 2 w1 + w_s and G2 conj(vs) at 2 w1 - w_s,
// and as nothing at w1 +- w_s or 3 w1 +- w_s. The second SDD weights its
// cubic term by H(f) = 1 / (1 + j f / 1 MHz), which scales the current of
// each sideband at that sideband's frequency. The sources carry minus the
// currents.
TEST(HbFollowNetlists, PumpedCubicSddConvertsByItsClosedForm)
{
    NetlistRun run;
    run_netlist("hb_ss_cubic_sdd.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    const TextPlot &plot = plots[1];
    ASSERT_EQ(plot.points.size(), 7u);
    const cplx vs(1e-3, 2e-3);
    const double g1 = 1e-3, g3 = 2e-3, A = 1.0, f1 = 1e6, fs = 0.3e6;
    const double G0 = 3 * g3 * A * A / 2, G2 = 3 * g3 * A * A / 4;
    auto H = [](double f) { return 1.0 / cplx(1.0, f / 1e6); };
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const auto &p = plot.points[k];
        // Sorted by |f|: the tone, then h f1 - fs and h f1 + fs.
        const int harmonic = (int)(k + 1) / 2, side = k % 2 == 0 ? 1 : -1;
        const double f = f1 * harmonic + side * fs;
        SCOPED_TRACE("sideband at " + std::to_string(f) + " Hz");
        EXPECT_NEAR(p[column(plot, "freq")].real(), f, 1e-6);
        const cplx tone = side > 0 ? vs : std::conj(vs);
        const double converted = harmonic == 0 ? G0 : harmonic == 2 ? G2 : 0.0;
        const cplx plain = (harmonic == 0 ? g1 : 0.0) * tone + converted * tone;
        const cplx weighted = (harmonic == 0 ? g1 : 0.0) * tone + H(f) * converted * tone;
        EXPECT_NEAR(std::abs(p[column(plot, "v1.i")] + plain), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(p[column(plot, "v2.i")] + weighted), 0.0, 1e-12);
        for (const char *node : {"1", "2"})
            EXPECT_NEAR(std::abs(p[column(plot, node)] - (k == 0 ? vs : 0.0)), 0.0, 1e-15) << node;
    }
}

// An SDD current H(f) F(v) has the Jacobian H(f_i) G_{i-j} at harmonic
// pair (i, j): the weight scales the rows. With it Newton converges
// quadratically (4 steps from the AC estimate here); with the weight on the
// columns it took 10. The solution must satisfy the circuit either way: the
// source's current is the current through 1 kOhm.
TEST(HbFollowNetlists, WeightedSddNewtonConvergesQuadratically)
{
    NetlistRun run;
    run_netlist("hb_sdd_weight_newton.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string marker = "Solve: ";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    const int steps = std::stoi(run.out.substr(at + marker.size()));
    EXPECT_LE(steps, 5) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    const TextPlot &plot = plots[0];
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const cplx drive = k == 1 ? 2.0 : 0.0;
        const cplx through = (drive - plot.points[k][column(plot, "a")]) / 1000.0;
        EXPECT_NEAR(std::abs(plot.points[k][column(plot, "v1.i")] + through), 0.0, 1e-12) << k;
    }
}

// A port of R(f) = 50 Ohm (1 + f / 1 MHz) with a small-signal power
// P(f) = 1 uW (1 + f / 1 MHz) on each sideband, into 50 Ohm: its open-circuit
// voltage 2 sqrt(2 P R) divides between R and the load, each taken at the
// sideband's own frequency.
TEST(HbFollowNetlists, PortTonesAndImpedanceFollowEverySideband)
{
    NetlistRun run;
    run_netlist("hb_follow_port_tones.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    const TextPlot &plot = plots[1];
    const double hertz[] = {0.3e6, 0.7e6, 1.3e6};
    ASSERT_EQ(plot.points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const double f = hertz[k], R = 50.0 * (1 + f / 1e6), P = 1e-6 * (1 + f / 1e6);
        EXPECT_NEAR(plot.points[k][column(plot, "freq")].real(), f, 1e-6);
        const double expected = 2.0 * std::sqrt(2.0 * P * R) * 50.0 / (R + 50.0);
        EXPECT_NEAR(std::abs(plot.points[k][column(plot, "1")] - expected), 0.0, 1e-12) << f;
    }
}
