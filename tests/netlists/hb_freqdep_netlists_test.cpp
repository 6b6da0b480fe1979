// Harmonic balance with elements whose values are expressions of freq under
// a nonlinear drive, and the oscillator FM noise of sources whose noise
// follows freq: each harmonic takes the element's value at its own
// frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"
#include "plot_columns.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
const cplx kJ(0.0, 1.0);

} // namespace

// The SDDs of hb_freqdep_nonlinear.net draw i = g2 v^2 + g3 v^3 of
// v = cos(w t) (1 MHz) out of each load node: v^2 = 1/2 + cos(2wt)/2 and
// v^3 = 3 cos(wt)/4 + cos(3wt)/4, so the current's phasors are g2/2 at DC
// and at 2 MHz, 3 g3/4 at 1 MHz and g3/4 at 3 MHz, and nothing at 4 MHz.
// Each load node holds -Z(f) I(f) with Z taken at that harmonic: the
// resistor 50 (1 + f/1 MHz), the inductor 20 (1 + f/2 MHz) + j w 1 uH
// (1 + f/1 MHz), the capacitor 1 nF / (1 + f/1 MHz) beside 50 Ohm, the
// Port 50 (1 + f/1 MHz) + j 10 f/1 MHz (its resistance alone at DC).
// Taken at one frequency for all, the resistor alone would be off by a
// factor of up to four.
TEST(HbFreqdepNetlists, NonlinearCurrentMeetsEachLoadAtItsOwnHarmonic)
{
    NetlistRun run;
    run_netlist("hb_freqdep_nonlinear.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const TextPlot &plot = plots[0];
    ASSERT_EQ(plot.points.size(), 5u);
    const double g2 = 2e-3, g3 = 4e-3;
    const double current[] = {g2 / 2, 3 * g3 / 4, g2 / 2, g3 / 4, 0.0};
    struct Load {
        const char *node;
        std::function<cplx(double)> impedance;
    } loads[] = {
        {"r", [](double f) { return cplx(50 * (1 + f / 1e6)); }},
        {"l", [](double f) { return cplx(20 * (1 + f / 2e6), kTwoPi * f * 1e-6 * (1 + f / 1e6)); }},
        {"c", [](double f) { return 1.0 / (1.0 / 50 + kJ * kTwoPi * f * 1e-9 / (1 + f / 1e6)); }},
        {"p", [](double f) { return cplx(50 * (1 + f / 1e6), 10 * f / 1e6); }},
    };
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const double f = 1e6 * (double)k;
        SCOPED_TRACE("harmonic " + std::to_string(k));
        EXPECT_NEAR(plot.points[k][column(plot, "freq")].real(), f, 1e-6);
        EXPECT_NEAR(std::abs(plot.points[k][column(plot, "a")] - (k == 1 ? 1.0 : 0.0)), 0.0, 1e-12);
        for (const Load &load : loads)
            EXPECT_NEAR(std::abs(plot.points[k][column(plot, load.node)] + load.impedance(f) * current[k]), 0.0,
                        1e-12)
                << load.node;
    }
}

// The Port of hb_freqdep_port_noise.net alone holds node in: its noise
// current of density 4kT Re(1/Z) into Z gives v(in) the density 4kT Re Z.
// The multiplier's current g cos(w0 t) v(in) into R brings v(in) at
// f0 -+ f down to f with the weight g/2 each, uncorrelated, so
// S(out) = (R g / 2)^2 4kT (Re Z(f0 - f) + Re Z(f0 + f)), with
// Re Z = 50 (1 + ((f - 1 MHz)/100 kHz)^2) = 100 Ohm at both sidebands.
// Taken at the carrier's 50 Ohm, the density was about twice that.
TEST(HbFreqdepNetlists, PortTerminationNoiseAtEachSidebandsImpedance)
{
    NetlistRun run;
    run_netlist("hb_freqdep_port_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *noise = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(noise, nullptr) << run.out;
    ASSERT_EQ(noise->points.size(), 1u);
    const double fourKT = 4.0 * 1.380658e-23 * 290.0, R = 1e3, g = 1e-2;
    auto resistance = [](double f) { return 50.0 * (1 + std::pow((f - 1e6) / 1e5, 2)); };
    const double expected = std::sqrt(std::pow(R * g / 2, 2) * fourKT * (resistance(0.9e6) + resistance(1.1e6)));
    EXPECT_NEAR(noise->points[0][(size_t)column_index(*noise, "out.noise")].real(), expected, 1e-9 * expected);
}

// hb_freqdep_gcomp.net drives and reads its ports at 2 MHz, where both are
// 75 Ohm. The open-circuit drive E behind port 1 sets v1 = E 50/(75 + 50)
// across the 50 Ohm; small, the SDD's g1 v1 into port 2 makes
// |v2| = g1 75 v1 = 0.6 E. Output power |v2|^2 / (2 75) over the available
// input power E^2 / (8 75): a gain of 1.44. Taking the ports' 50 Ohm at
// the fundamental for the drive, the output conductance and the available
// power, the gain read 3.24.
TEST(HbFreqdepNetlists, GainCompressionTakesThePortsAtTheirHarmonic)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_freqdep_gcomp.net", &names);
    ASSERT_FALSE(points.empty());
    auto value = [&](const char *name) {
        for (size_t column = 0; column < names.size(); ++column)
            if (names[column] == name)
                return points[0][column].real();
        ADD_FAILURE() << name;
        return 0.0;
    };
    EXPECT_NEAR(value("outpwr_lin") - value("inpwr_lin"), 10 * std::log10(1.44), 1e-6);
}

// In hb_freqdep_port_figure.net a current into node in at 1.1 MHz meets
// port 1's Z1 = 250 Ohm there and comes out at 100 kHz as g/2 of that
// voltage into Zo = 50 || 1000 Ohm: the conversion S21 = g sqrt(R1 R2) Zo /
// Z2 (R1 = 250, R2 = Z2 = 50). The added noise is the 1 kOhm's 4kT0/1000
// into Zo, read through port 2's G = 1/50 against the source's kT0 |S21|^2
// (the terminations' own noise is left out of the figure):
// F = 1 + (4/1000) Zo^2 G / |S21|^2. The input port taken at one
// impedance for all sidebands gave 0.27 dB instead of 0.64 dB.
TEST(HbFreqdepNetlists, NoiseFigureRefersToTheInputPortAtItsSideband)
{
    NetlistRun run;
    run_netlist("hb_freqdep_port_figure.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *noise = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(noise, nullptr) << run.out;
    ASSERT_EQ(noise->points.size(), 1u);
    const double g = 1e-2, R1 = 250, R2 = 50, Zo = 1 / (1 / 50.0 + 1 / 1000.0);
    const double S21 = g * std::sqrt(R1 * R2) * Zo / R2;
    const double F = 1 + 4.0 / 1000 * Zo * Zo / R2 / (S21 * S21);
    EXPECT_NEAR(noise->points[0][(size_t)column_index(*noise, "nf[2]")].real(), 10 * std::log10(F), 1e-9);
    EXPECT_NEAR(noise->points[0][(size_t)column_index(*noise, "te[2]")].real(), (F - 1) * 290, 1e-7);
}

// hb_freqdep_lssp.net is linear: its large-signal S-parameters are the
// two-port's S-parameters at 2 MHz referred to the ports' 75 Ohm there,
// with zl = 75 || 1/(j w C), zout = (30 + 75) || 1/(j w C):
// S11 = (30 + zl - 75)/(30 + zl + 75), S21 = S12 = 2 zl/(30 + 75 + zl),
// S22 = (zout - 75)/(zout + 75). Port 1 delivers its 1 mW (0 dBm) and port 2
// receives |S21|^2 of it. Referred to the ports' 50 Ohm at the fundamental,
// S21 came out 1.5 times too large.
TEST(HbFreqdepNetlists, LargeSignalSParametersReferToThePortsAtTheirHarmonic)
{
    NetlistRun run;
    run_netlist("hb_freqdep_lssp.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *lssp = plot_with(plots, "PortPower[1]");
    ASSERT_NE(lssp, nullptr) << run.out;
    ASSERT_EQ(lssp->points.size(), 1u);
    const double R = 75;
    const cplx yc = kJ * kTwoPi * 2e6 * 1e-9;
    const cplx zl = 1.0 / (1.0 / R + yc), zout = 1.0 / (1.0 / (30 + R) + yc);
    const cplx s21 = 2.0 * zl / (30.0 + R + zl);
    const struct {
        const char *name;
        cplx value;
    } expected[] = {{"S[1,1]", (30.0 + zl - R) / (30.0 + zl + R)},
                    {"S[2,1]", s21},
                    {"S[1,2]", s21},
                    {"S[2,2]", (zout - R) / (zout + R)},
                    {"PortZ[1]", R},
                    {"PortZ[2]", R},
                    {"PortPower[1]", 0.0},
                    {"PortPower[2]", 20 * std::log10(std::abs(s21))}};
    const auto &p = lssp->points[0];
    for (const auto &e : expected)
        EXPECT_NEAR(std::abs(p[column(*lssp, e.name)] - e.value), 0.0, 1e-9) << e.name;
}
