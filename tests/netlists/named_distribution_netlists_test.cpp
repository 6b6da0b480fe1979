// Statistical values drawn from a density given as data: a named
// distribution (stat{ distcompname = ... } over a density file) and the
// cell of a descriptive table whose density follows it in the same file,
// which dep_data turns into a statistical variable. Both draw a triangle
// whose moments and tail are closed forms.
#include <gtest/gtest.h>

#include <string>

#include "named_distribution_run.h"

namespace {

using namespace named_distribution;

TEST(NamedDistributionNetlists, DensityFileDrawsTheTriangleAndRepeatsFromItsSeed)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    folder.write("tri.pdf", std::string("BEGIN ABSOLUTE\n") + kDensityRows + "END\n");
    const int trials = 2000;
    std::string netlist = divider("tri = read_data(\"file\", \"" + folder.path + "/tri.pdf\", \"pdf\")\n"
                                  "R2v = 1 k stat{ distcompname = tri }\n",
                                  "R2v", trials, 17);
    std::string out;
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    Draws first = draws_of(folder.plots(), "R2v");
    expect_triangle(first, trials);
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    EXPECT_EQ(draws_of(folder.plots(), "R2v").values, first.values);
}

TEST(NamedDistributionNetlists, ANamedDistributionThatIsNoDensityIsRefusedByName)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    // The density does not fall to zero at its upper end.
    folder.write("bad.pdf", "BEGIN ABSOLUTE\n1000\n% x p\n800 0\n900 1\n1300 0.5\nEND\n");
    std::string out;
    int status = folder.run(divider("tri = read_data(\"file\", \"" + folder.path + "/bad.pdf\", \"pdf\")\n"
                                    "R2v = 1 k stat{ distcompname = tri }\n",
                                    "R2v", 10, 1),
                            &out);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("`R2v': its named distribution does not fall to zero at both ends."), std::string::npos)
        << out;
}

TEST(NamedDistributionNetlists, DescriptiveTableCellBecomesAStatisticalVariableOnce)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    // Row R1's "value" column has the triangle as its density; x reads that
    // cell (row index 0) and is used twice, so it is evaluated more than once.
    folder.write("parts.dscr", std::string("BEGIN DSCRDATA\n"
                                           "% index value note\n"
                                           "R1 1000 carbon\n"
                                           "R2 2000 film\n"
                                           "END\n"
                                           "VAR INDEX = R1\n"
                                           "VAR PARNAME = value\n"
                                           "BEGIN ABSOLUTE\n") +
                                   kDensityRows + "END\n");
    const int trials = 2000;
    std::string netlist =
        divider("x = dep_data(access_all_data(\"index_lookup\", read_data(\"file\", \"" + folder.path +
                    "/parts.dscr\", \"dscr\"), 1, 0), \"value\")\n"
                    "R:r3 in 0 R=x\n",
                "x", trials, 5);
    std::string out;
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    Draws d = draws_of(folder.plots(), "x");
    expect_triangle(d, trials);
    // The cell of the other row has no density: its value stays plain and
    // there is nothing to draw.
    std::string plain = divider("x = dep_data(access_all_data(\"index_lookup\", read_data(\"file\", \"" +
                                    folder.path + "/parts.dscr\", \"dscr\"), 1, 1), \"value\")\n",
                                "x", 10, 5);
    EXPECT_NE(folder.run(plain, &out), 0) << out;
    EXPECT_NE(out.find("Unable to locate any Optimization/Statistics variable(s)"), std::string::npos) << out;
}

// The same cell read by a subcircuit's expression: the instance's copy X1.x
// becomes the statistical variable and draws the triangle (the divider's own
// lower resistor is left open, 1e12 Ohm, beside the subcircuit's).
TEST(NamedDistributionNetlists, DescriptiveTableCellInsideASubcircuitIsDrawnToo)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    folder.write("parts.dscr", std::string("BEGIN DSCRDATA\n% index value note\nR1 1000 carbon\nEND\n"
                                           "VAR INDEX = R1\nVAR PARNAME = value\nBEGIN ABSOLUTE\n") +
                                   kDensityRows + "END\n");
    const int trials = 2000;
    std::string netlist = divider("define low (a b)\n"
                                  "x = dep_data(access_all_data(\"index_lookup\", read_data(\"file\", \"" +
                                      folder.path +
                                      "/parts.dscr\", \"dscr\"), 1, 0), \"value\")\n"
                                      "R:r3 a b R=x\n"
                                      "end low\n"
                                      "low:X1 out 0\n",
                                  "1e12", trials, 5);
    std::string out;
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    expect_triangle(draws_of(folder.plots(), "X1.x"), trials);
}

} // namespace
