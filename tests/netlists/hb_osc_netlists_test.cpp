// Whole runs with oscillator ports: an idle port is an ideal connection in
// DC, AC and harmonic balance; bad terminal lists are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

namespace {

using Cx = std::complex<double>;

} // namespace

// Both sides of the port carry the divider's 0.5 V at DC and nothing at the
// harmonics; the source delivers the load's 0.5 mA. Without V the port's V
// reads twice its level of 1.
TEST(HbOscNetlists, IdlePortIsAnIdealConnectionInHarmonicBalance)
{
    for (const char *node : {"2", "3"})
        expect_node_phasors("hb_osc_port_ideal.net", node, {0.5, 0.0, 0.0, 0.0}, 1e-12);
    expect_node_phasors("hb_osc_port_ideal.net", "v1.i", {-0.5e-3, 0.0, 0.0, 0.0}, 1e-15);
    expect_node_phasors("hb_osc_port_ideal.net", "o1.V", {2.0, 2.0, 2.0, 2.0}, 0.0);
}

// The floating side b sees the whole volt and its return resistor nothing:
// the current that leaves side a comes back through the port.
TEST(HbOscNetlists, FourTerminalPortReturnsItsCurrent)
{
    expect_node_phasors("hb_osc_port_four_terminals.net", "2", {1.0, 0.0}, 1e-12);
    expect_node_phasors("hb_osc_port_four_terminals.net", "3", {0.0, 0.0}, 1e-12);
    expect_node_phasors("hb_osc_port_four_terminals.net", "v1.i", {-1e-3, 0.0}, 1e-15);
}

// R1 into R2 || C at omega R C = 1: H = Z / (R + Z) with Z = R / (1 + j),
// that is 1 / (2 + j), on both sides of the port.
TEST(HbOscNetlists, IdlePortIsAnIdealConnectionInAc)
{
    std::string output;
    std::string raw = run_netlist("hb_osc_port_ac.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    auto points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    const Cx h = 1.0 / Cx(2.0, 1.0);
    for (const char *node : {"2", "3"}) {
        size_t column = column_of(names, node);
        ASSERT_LT(column, names.size()) << node;
        EXPECT_NEAR(std::abs(points[0][column] - h), 0.0, 1e-12) << node;
    }
}

TEST(HbOscNetlists, BadTerminalListsAreRefused)
{
    const RunExpectation cases[] = {
        {"hb_osc_port_bad_terminals.net", 1, {"Incorrect number (5) of terminals for OscPort `o1'."}, {}},
        {"hb_osc_port_shorted.net", 1, {"Port one is shorted for OscPort `o2'."}, {}},
    };
    for (const RunExpectation &e : cases)
        expect_run(e);
}

namespace {

// The van der Pol circuit: the tank's 1/R beside the cubic's describing
// function -g1 + 3/4 g3 A^2 balances at A^2 = 4 (g1 - 1/R) / (3 g3) = 1 V^2,
// and the tank's reactance vanishes at f0 = 1 / (2 pi sqrt(L C)) = 1 MHz. The
// third harmonic (g3 A^3 / 4 into about 2.4 Ohm at 3 f0, 1e-4 of A) moves
// both only in second order.
void expect_van_der_pol(const char *netlist)
{
    std::vector<std::string> names;
    auto points = solved_points(netlist, &names);
    ASSERT_GE(points.size(), 2u) << netlist;
    size_t tank = column_of(names, "1"), device = column_of(names, "2");
    ASSERT_LT(tank, names.size());
    ASSERT_LT(device, names.size());
    EXPECT_NEAR(points[1][0].real(), 1e6, 1e-4 * 1e6) << netlist;
    EXPECT_NEAR(std::abs(points[1][tank]), 1.0, 1e-3) << netlist;
    // The port is an ideal connection again, and the phase condition holds
    // side b's fundamental real.
    EXPECT_NEAR(std::abs(points[1][device] - points[1][tank]), 0.0, 1e-9) << netlist;
    EXPECT_NEAR(points[1][device].imag(), 0.0, 1e-9) << netlist;
    // No DC: the cubic is odd and the tank's inductor shorts node 1.
    EXPECT_NEAR(std::abs(points[0][tank]), 0.0, 1e-9) << netlist;
    // _freq1 holds the oscillation frequency.
    size_t freq1 = column_of(names, "_freq1");
    ASSERT_LT(freq1, names.size());
    EXPECT_NEAR(points[1][freq1].real(), points[1][0].real(), 1e-9 * 1e6) << netlist;
}

} // namespace

TEST(HbOscNetlists, VanDerPolFromItsLevelGuess) { expect_van_der_pol("hb_osc_vdp.net"); }

TEST(HbOscNetlists, VanDerPolThroughTheLoopGainSearch) { expect_van_der_pol("hb_osc_vdp_search.net"); }

// With g1 R = 0.9 the loop gain crosses the real axis below 1: no
// oscillation. IgnoreOscErrors=no ends the run; yes warns and writes a zero
// solution.
TEST(HbOscNetlists, CircuitThatCannotOscillate)
{
    const char *stable = "    Circuit is stable. A loopgain with a 0.0 degree phase component was\n    found but the "
                         "magnitude of the loop gain was less than 1.0 with a\n";
    expect_run({"hb_osc_stable.net", 1, {stable}, {"Setting solution to zero"}});
    expect_run({"hb_osc_stable_ignored.net", 0,
                {stable, "   Oscillator analysis did not converge.  Setting solution to zero.\n"}, {}});
    std::vector<std::string> names;
    auto points = solved_points("hb_osc_stable_ignored.net", &names);
    size_t tank = column_of(names, "1");
    ASSERT_LT(tank, names.size());
    for (const auto &point : points)
        EXPECT_EQ(point[tank], Cx(0.0, 0.0));
}

TEST(HbOscNetlists, OscillatorRequestsThatAreRefused)
{
    const RunExpectation cases[] = {
        {"hb_osc_krylov.net", 1, {"    Oscillator analysis not yet available in Krylov mode.\n"}, {}},
        {"hb_osc_fund_index.net", 1, {"    Specified FundIndex=3 for instance `o1' was not found.\n"}, {}},
        {"hb_osc_not_a_port.net", 1, {"    `r1' is not an oscport."}, {}},
    };
    for (const RunExpectation &e : cases)
        expect_run(e);
}

// One oscillation per tank resistance: A^2 = 4 (g1 - 1/R) / (3 g3) gives
// 1 V at 1 kOhm, sqrt(19/9) V at 1.125 kOhm and sqrt(3) V at 1.25 kOhm, all
// at f0.
TEST(HbOscNetlists, SweptTankResistance)
{
    NetlistRun run;
    run_netlist("hb_osc_swept.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 3u) << run.out;
    const double g1 = 1.1e-3, g3 = 0.4e-3 / 3;
    for (size_t p = 0; p < plots.size(); ++p) {
        double r = 1000.0 + 125.0 * (double)p;
        EXPECT_DOUBLE_EQ(plots[p].sweep["rval"], r);
        size_t tank = column_of(plots[p].names, "1");
        ASSERT_LT(tank, plots[p].names.size());
        ASSERT_GE(plots[p].points.size(), 2u);
        double amplitude = std::sqrt(4 * (g1 - 1 / r) / (3 * g3));
        EXPECT_NEAR(std::abs(plots[p].points[1][tank]), amplitude, 1e-3 * amplitude) << r;
        EXPECT_NEAR(plots[p].points[1][0].real(), 1e6, 1e-4 * 1e6) << r;
    }
}
