// Whole runs of the program with the board family's fixed junctions. A tee
// or cross is n ports joined at one node through r = 1e-6 ohm each: driven
// at port i it shows Zin = r + (50 + r)/(n - 1), so S_ii = (Zin - 50)/(Zin + 50),
// and the wave at every other port is the star node's voltage divided down
// over its arm. A gap is the pi network of three 1e-18 F capacitances
// (both ends to ground and across), nearly open; its geometry changes
// nothing. The 1e6 S arms beside the 0.02 S terminations leave the
// solve some 1e-9 of rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>

#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// S of an n-arm star of series r at 50 ohm: reflection and transmission.
Cx star_reflection(int n, double r)
{
    const double zin = r + (50 + r) / (n - 1);
    return (zin - 50) / (zin + 50);
}
Cx star_transmission(int n, double r)
{
    // Port voltage (1 + S_ii) of the unit incident wave, divided to the
    // node and down the arm to the 50 ohm load.
    const double zin = r + (50 + r) / (n - 1), load = (50 + r) / (n - 1);
    return (1.0 + star_reflection(n, r)) * (load / zin) * (50 / (50 + r));
}

TEST(PcbJunctions, TeeAndCrossAreOneNodeAndGapNearlyOpen)
{
    const SRun run = s_points("pcb_junction_fixed.net", 3);
    const double r = 1e-6, C = 1e-18;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const std::string at = " at " + std::to_string(run.f(k));
        for (const auto &[first, n] : {std::pair{1, 3}, std::pair{4, 4}})
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    expect_near(run.s(k, first + i, first + j),
                                i == j ? star_reflection(n, r) : star_transmission(n, r), 5e-9,
                                "star of " + std::to_string(n) + at);
        // The ideal star: S_ii = 2/n - 1, S_ij = 2/n, to about r / 50.
        expect_near(run.s(k, 1, 1), -1.0 / 3, 1e-7, "tee S11" + at);
        expect_near(run.s(k, 5, 4), 0.5, 1e-7, "cross S21" + at);
        // The gap's symmetric pi network in its even and odd halves: with
        // y = 50 j w C the even half is one shunt capacitance (y), the odd
        // half adds the cross capacitance doubled to the midpoint (3y).
        const Cx y(0, 50 * 2 * kPi * run.f(k) * C);
        const Cx even = (1.0 - y) / (1.0 + y), odd = (1.0 - 3.0 * y) / (1.0 + 3.0 * y);
        for (int first : {8, 10}) {
            expect_near(run.s(k, first, first), (even + odd) / 2.0, 1e-12, "gap S11" + at);
            expect_near(run.s(k, first + 1, first), (even - odd) / 2.0, 1e-12, "gap S21" + at);
        }
        EXPECT_LT(std::abs(run.s(k, 9, 8)), 1e-4) << at;
        EXPECT_GT(std::abs(run.s(k, 8, 8)), 1 - 1e-9) << at;
    }
    expect_help_lists("PC_Tee", {"W1", "W3", "Layer", "Subst"});
    expect_help_lists("PC_CrossJunction", {"W4"});
    expect_help_lists("PC_Gap", {"Width of the gap"});
}

// At DC the tee's arms are 1e-6 ohm each, the via its plated tube's
// resistance and the gap open.
TEST(PcbJunctions, DirectCurrentThroughTeeViaAndGap)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("pcb_junction_dc.net", &output);
    const double r = 1e-6, tee = r + (50 + r) / 2;
    const double via = 0.4e-3 / (1e5 * kPi * 25e-6 * (25e-6 + 0.3e-3)) + 100;
    const double load = tee * via / (tee + via), v2 = load / (50 + load);
    ASSERT_EQ(dc.count("2"), 1u) << output;
    EXPECT_NEAR(dc.at("2"), v2, 1e-9) << output;
    EXPECT_NEAR(dc.at("3"), v2 * 50 / (r + 50) * ((50 + r) / 2) / tee, 1e-9);
    EXPECT_NEAR(dc.at("5"), v2 * 100 / via, 1e-9);
    EXPECT_NEAR(dc.at("6"), 0.0, 1e-9);
}

} // namespace
