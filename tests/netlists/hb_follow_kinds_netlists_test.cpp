// Harmonic balance with mutual inductances, linear two-ports and
// independent sources whose values are expressions of freq, and the
// spectral noise of resistances written in freq: every harmonic, sideband
// and noise sideband takes the values at its own frequency.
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

// A source of phasor `drive` drives R = 50 into L1 (branch current I1), L2
// closes on R = 50 (I2), with V(L1) = jw L1 I1 + jw M I2 and
// V(L2) = jw M I1 + jw L2 I2 = -R I2. So I2 = -jw M I1 / (R + jw L2), the
// input impedance is jw L1 + w^2 M^2 / (R + jw L2) and I1 = V / (R + Zin).
struct CoupledPair {
    cplx input, secondary, primary_current;
};

CoupledPair coupled_pair(double w, cplx drive, double L1, double L2, double M)
{
    const double R = 50.0;
    const cplx Zin = kJ * w * L1 + w * w * M * M / (R + kJ * w * L2);
    const cplx I1 = drive / (R + Zin);
    const cplx I2 = -kJ * w * M * I1 / (R + kJ * w * L2);
    return {Zin * I1, -R * I2, I1};
}

// The phase and AM noise at mid of the dividers of hb_follow_noise*.net.
void expect_phase_and_am_noise(const TextPlot &hb)
{
    const double kBoltzmann = 1.380658e-23, fourKT = 4.0 * kBoltzmann * 290.0;
    const double C = 1e-10, L = 100e-6, fc = 1e6, f = 1e5;
    auto r1 = [](double hertz) { return 1000.0 * (1 + hertz / 1e6); };
    auto Y = [&](double hertz) {
        const double w = kTwoPi * hertz;
        return 1.0 / r1(hertz) + 1.0 / cplx(3000.0 * (1 + hertz / 1e6), w * L) + kJ * w * C;
    };
    const cplx vc = 0.5 / (r1(fc) * Y(fc));
    const double h = std::norm(vc);
    const double sum = fourKT * ((1.0 / Y(fc + f)).real() + (1.0 / Y(fc - f)).real());
    EXPECT_NEAR(hb.points[0][column(hb, "mid.pnmx")].real(), 10.0 * std::log10(sum / (4.0 * h)), 1e-9);
    EXPECT_NEAR(hb.points[0][column(hb, "mid.anmx")].real(), 10.0 * std::log10(sum / (2.0 * h)), 1e-9);
}

} // namespace

// Two coupled pairs (coupled_pair) on one source. Pair one:
// L1 = 100 nH (1 + f/1 GHz), L2 = 200 nH, K = 0.5 (1 + f/1 GHz),
// M = K sqrt(L1 L2); pair two: L = 100 nH each, M = 20 nH (1 + f/1 GHz).
// The source carries minus the sum of the two input currents.
TEST(HbFollowKindsNetlists, MutualCouplingFollowsEveryHarmonicAndSideband)
{
    expect_harmonics_and_sidebands("hb_follow_mutual.net", 0.0, [](double f, cplx drive) {
        const double w = kTwoPi * f;
        const double L1 = 100e-9 * (1 + f / 1e9), L2 = 200e-9, K = 0.5 * (1 + f / 1e9);
        const CoupledPair one = coupled_pair(w, drive, L1, L2, K * std::sqrt(L1 * L2));
        const CoupledPair two = coupled_pair(w, drive, 100e-9, 100e-9, 20e-9 * (1 + f / 1e9));
        return std::map<std::string, cplx>{{"2", one.input},
                                           {"3", one.secondary},
                                           {"5", two.input},
                                           {"6", two.secondary},
                                           {"v1.i", -(one.primary_current + two.primary_current)}};
    });
}

// Pair one swept over L2 = 100, 200, 300 nH: the coupling's table over the
// harmonics is made again at each point (its M reads L2, though the
// frequencies stay the same), so the fundamental at 100 MHz follows L2.
TEST(HbFollowKindsNetlists, MutualCouplingFollowsASweptInductance)
{
    NetlistRun run;
    run_netlist("hb_follow_mutual_swept.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 3u) << run.out;
    for (size_t p = 0; p < plots.size(); ++p) {
        const TextPlot &plot = plots[p];
        const double f = 100e6, L1 = 100e-9 * (1 + f / 1e9), L2 = 100e-9 * (double)(p + 1), K = 0.5 * (1 + f / 1e9);
        const CoupledPair x = coupled_pair(kTwoPi * f, 1.0, L1, L2, K * std::sqrt(L1 * L2));
        ASSERT_EQ(plot.points.size(), 3u);
        EXPECT_NEAR(plot.points[1][column(plot, "freq")].real(), f, 1e-3);
        EXPECT_NEAR(std::abs(plot.points[1][column(plot, "2")] - x.input), 0.0, 1e-9) << L2;
        EXPECT_NEAR(std::abs(plot.points[1][column(plot, "3")] - x.secondary), 0.0, 1e-9) << L2;
    }
}

// Each two-port sits between Rs = 50 (from the source) and RL = 50, with
// port currents into its terminals: I1 = (V - V1) / Rs, I2 = -V2 / RL.
// Z_Port: (Z11 + Rs) I1 + Z12 I2 = V, Z21 I1 + (Z22 + RL) I2 = 0.
// Hybrid: I2 = H21 I1 / (1 + H22 RL), V1 = H11 I1 - H12 RL I2 = V - Rs I1.
// Chain: V1 = (A + B / RL) V2, I1 = (C + D / RL) V2, V1 = V - Rs I1.
// At DC each parameter is its real part at 0 Hz.
TEST(HbFollowKindsNetlists, TwoPortParametersFollowEveryHarmonicAndSideband)
{
    expect_harmonics_and_sidebands("hb_follow_nports.net", 1.0, [](double f, cplx drive) {
        const double Rs = 50.0, RL = 50.0;
        auto at = [f](cplx value) { return f == 0.0 ? cplx(value.real()) : value; };
        const cplx Z11 = at({40 * (1 + f / 1e9), 10 * f / 1e8}), Z12 = 30.0, Z21 = 30 * (1 + f / 1e9),
                   Z22 = at({50, -20 * f / 1e8});
        const cplx a11 = Z11 + Rs, a22 = Z22 + RL, det = a11 * a22 - Z12 * Z21;
        const cplx Iz1 = drive * a22 / det, Iz2 = -drive * Z21 / det;
        const cplx H11 = 100 * (1 + f / 1e9), H12 = 0.01, H21 = at({10, -2 * f / 1e8}), H22 = 1e-3 * (1 + f / 1e9);
        const cplx Ih1 = drive / (Rs + H11 - H12 * RL * H21 / (1.0 + H22 * RL));
        const cplx Ih2 = H21 * Ih1 / (1.0 + H22 * RL);
        const cplx A = 1 + f / 1e9, B = at({1000, 200 * f / 1e8}), C = at({0, 1e-4 * f / 1e8}), D = 1.0;
        const cplx Vc2 = drive / (A + B / RL + Rs * (C + D / RL));
        const cplx Ic1 = (C + D / RL) * Vc2;
        return std::map<std::string, cplx>{{"za", drive - Rs * Iz1}, {"zb", -RL * Iz2},  {"ha", drive - Rs * Ih1},
                                           {"hb", -RL * Ih2},        {"ca", drive - Rs * Ic1}, {"cb", Vc2},
                                           {"v1.i", -(Iz1 + Ih1 + Ic1)}};
    });
}

// Into plain resistors the nodes carry the sources' values: v1 has
// Vdc = 1 + f/1 MHz (1 V at 0 Hz), V[1] = 1 + j f/1 MHz (1 + j at 1 MHz),
// V[2] = 0.5 (1 + f/1 MHz) (1.5 V at 2 MHz) and small-signal tones
// 1 mV (1 + f/1 MHz) at 0.3, 0.7 and 1.3 MHz; i1 drives 1 kOhm with
// 1 mA (1 + f/1 MHz) at DC and 1 MHz, j 1 mA f/1 MHz at 2 MHz and
// 1 uA (1 + f/1 MHz) at 0.3 MHz; v3's series term k, (1 + f/1 MHz)/(1 + k),
// sits at k MHz, where it is 1 V (taken at one frequency it would fall as
// 1/(1 + k)).
TEST(HbFollowKindsNetlists, SourceValuesFollowEveryHarmonicAndSideband)
{
    NetlistRun run;
    run_netlist("hb_follow_sources.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    struct Point {
        double hertz;
        cplx v1, v2, v3;
    };
    const Point large[] = {{0.0, 1.0, 1.0, 1.0}, {1e6, cplx(1, 1), 2.0, 1.0}, {2e6, 1.5, cplx(0, 2), 1.0}};
    const Point sidebands[] = {{0.3e6, 1.3e-3, 1.3e-3, 0.0},
                               {0.7e6, 1.7e-3, 0.0, 0.0},
                               {1.3e6, 2.3e-3, 0.0, 0.0},
                               {1.7e6, 0.0, 0.0, 0.0},
                               {2.3e6, 0.0, 0.0, 0.0}};
    struct Set {
        const TextPlot &plot;
        const Point *points;
        size_t count;
    } sets[] = {{plots[0], large, 3}, {plots[1], sidebands, 5}};
    for (const Set &set : sets) {
        ASSERT_EQ(set.plot.points.size(), set.count) << set.plot.name;
        for (size_t k = 0; k < set.count; ++k) {
            const Point &e = set.points[k];
            const auto &p = set.plot.points[k];
            SCOPED_TRACE(set.plot.name + " at " + std::to_string(e.hertz) + " Hz");
            EXPECT_NEAR(p[column(set.plot, "freq")].real(), e.hertz, 1e-6);
            EXPECT_NEAR(std::abs(p[column(set.plot, "1")] - e.v1), 0.0, 1e-12);
            EXPECT_NEAR(std::abs(p[column(set.plot, "v1.i")] + e.v1 / 50.0), 0.0, 1e-12);
            EXPECT_NEAR(std::abs(p[column(set.plot, "2")] - e.v2), 0.0, 1e-12);
            EXPECT_NEAR(std::abs(p[column(set.plot, "3")] - e.v3), 0.0, 1e-12);
        }
    }
}

// Node mid sees Y(f) = 1/r1(f) + 1/(R2(f) + j w L) + j w C, with
// r1 = 1 kOhm (1 + f/1 MHz) and the inductor's series R2 = 3 kOhm
// (1 + f/1 MHz): the noise currents 4kT/r1 and 4kT R2/|R2 + j w L|^2 give
// 4kT Re(1/Y(f)) at mid, each at its sideband fc +- 100 kHz. With the
// carrier V_c = (1/2) / (r1 Y) at fc and h = |V_c|^2, the phase noise is
// (S+ + S-) / 4h and the AM noise (S+ + S-) / 2h. Taken at the carrier's
// resistances both sidebands would be off by several percent. The same
// branch written as a one-port Z_Port gives the same noise.
TEST(HbFollowKindsNetlists, ThermalNoiseOfResistancesInFreqIsTakenAtEachSideband)
{
    for (const char *netlist : {"hb_follow_noise.net", "hb_follow_noise_zport.net"}) {
        SCOPED_TRACE(netlist);
        NetlistRun run;
        run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        const TextPlot *hb = plot_with(plots, "mid.pnmx");
        ASSERT_NE(hb, nullptr) << run.out;
        ASSERT_EQ(hb->points.size(), 1u);
        expect_phase_and_am_noise(*hb);
    }
}

// Element x_k of a 50 Ohm port's harmonic list drives 2 h / 50 two-sided
// (h = x_k / 2) into the port's own 50 Ohm and the 50 Ohm load, so the node
// holds h, written as h at DC and as 2 h = x_k at the harmonics. With each
// element at its own harmonic of 1 MHz: x_0 = 1 at 0 Hz (0.5 V), x_1 =
// 2 (1 + 1) = 4 V, x_2 = j (1 + 2) = 3j V; taken at one frequency for all
// they would stand in the ratio 1 : 2 : j.
TEST(HbFollowKindsNetlists, PortHarmonicListFollowsEachHarmonic)
{
    NetlistRun run;
    run_netlist("hb_follow_port_harmonics.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const TextPlot &plot = plots[0];
    const cplx expected[] = {0.5, 4.0, cplx(0, 3.0)};
    ASSERT_EQ(plot.points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(plot.points[k][column(plot, "freq")].real(), 1e6 * (double)k, 1e-6);
        EXPECT_NEAR(std::abs(plot.points[k][column(plot, "1")] - expected[k]), 0.0, 1e-12) << k;
    }
}

// Noiseless r1 = 1 kOhm, r2 = 3 kOhm and C = 100 pF at mid,
// Y(f) = 1/r1 + 1/r2 + j w C: the source's noise voltage
// en(f) = 1 nV (1 + f/1 MHz) reaches mid through (1/r1)/Y, the noise
// current in(f) = 1 pA (1 + f/1 MHz) through 1/Y, so the density at a
// sideband f is en^2 |1/(r1 Y)|^2 + in^2 |1/Y|^2. The phase and AM noise
// follow from the sidebands fc +- 100 kHz as for the thermal noise above.
TEST(HbFollowKindsNetlists, SourceNoiseInFreqIsTakenAtEachSideband)
{
    NetlistRun run;
    run_netlist("hb_follow_noise_sources.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *hb = plot_with(plots, "mid.pnmx");
    ASSERT_NE(hb, nullptr) << run.out;
    ASSERT_EQ(hb->points.size(), 1u);
    const double r1 = 1e3, r2 = 3e3, C = 1e-10, fc = 1e6, f = 1e5;
    auto Y = [&](double hertz) { return 1.0 / r1 + 1.0 / r2 + kJ * kTwoPi * hertz * C; };
    auto density = [&](double hertz) {
        const double en = 1e-9 * (1 + hertz / 1e6), in = 1e-12 * (1 + hertz / 1e6);
        return en * en * std::norm(1.0 / (r1 * Y(hertz))) + in * in * std::norm(1.0 / Y(hertz));
    };
    const double h = std::norm(0.5 / (r1 * Y(fc)));
    const double sum = density(fc + f) + density(fc - f);
    EXPECT_NEAR(hb->points[0][column(*hb, "mid.pnmx")].real(), 10.0 * std::log10(sum / (4.0 * h)), 1e-9);
    EXPECT_NEAR(hb->points[0][column(*hb, "mid.anmx")].real(), 10.0 * std::log10(sum / (2.0 * h)), 1e-9);
}
