// A statistical range whose named distribution is a _pwl_density written in
// the netlist: the yield divider's resistor draws the triangle 800 / 900 /
// 1300 Ohm, and a density that cannot be drawn is refused at its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_distribution_run.h"

namespace {

using namespace named_distribution;

std::string named(const std::string &density)
{
    return "tri = _pwl_density(" + density + ")\nR2v = 1 k stat{ distcompname = tri }\n";
}

TEST(PwlDensityStatNetlists, TriangleDrawsItsMomentsAndYieldAndRepeatsFromItsSeed)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const int trials = 2000;
    std::string out;
    ASSERT_EQ(folder.run(divider(named("800, 0, 900, 1, 1300, 0"), "R2v", trials, 23), &out), 0) << out;
    Draws first = draws_of(folder.plots(), "R2v");
    expect_triangle(first, trials);
    // The points are sorted before they are used: given out of order, and
    // scaled (the draws do not depend on the density's area), the same seed
    // draws the same values.
    ASSERT_EQ(folder.run(divider(named("1300, 0, 800, 0, 900, 4"), "R2v", trials, 23), &out), 0) << out;
    EXPECT_EQ(draws_of(folder.plots(), "R2v").values, first.values);
}

// A density the range cannot draw stops the run at load with the line of
// the ranged value, the name of the distribution and the reason.
TEST(PwlDensityStatNetlists, DensityThatCannotBeDrawnIsRefusedAtItsLine)
{
    struct Case {
        const char *density;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"800, 0, 900, -1, 1300, 0", "function `_pwl_density':  p[2] is negative"},
        {"800, 0, 900, 0, 1300, 0", "has no probability mass (its area is zero)"},
        {"800, 0, 900, 1, 900, 2, 1300, 0", "has two points at x = 900 (x must increase from point to point)"},
        {"800, 0, 900, 0, 900, 3, 900, 0, 1300, 0", "has two points at x = 900"},
        {"800, 0, 900, 1, 1300, 0.5", "does not fall to zero at both ends"},
        {"800, 0, 900, 1", "has fewer than three points"},
    };
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    for (const Case &c : cases) {
        std::string out;
        EXPECT_NE(folder.run(divider(named(c.density), "R2v", 10, 1), &out), 0) << c.density << "\n" << out;
        // The ranged value is the netlist's third line.
        EXPECT_NE(out.find("line 3"), std::string::npos) << c.density << "\n" << out;
        EXPECT_NE(out.find("`R2v': its named distribution `tri' "), std::string::npos) << c.density << "\n" << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << c.density << "\n" << out;
        EXPECT_EQ(out.find("SUMMARY"), std::string::npos) << c.density;
    }
    // A piecewise-linear distribution function is no density the package
    // can draw: its density has steps.
    std::string out;
    EXPECT_NE(folder.run(divider("tri = _pwl_distribution(800, 0, 900, 0.5, 1300, 1)\n"
                                 "R2v = 1 k stat{ distcompname = tri }\n",
                                 "R2v", 10, 1),
                         &out),
              0)
        << out;
    EXPECT_NE(out.find("`R2v': its named distribution `tri' is a piecewise-linear distribution function"),
              std::string::npos)
        << out;
}

} // namespace
