// Netlist expressions that interpolate a measured table read with readdata:
// a resistor whose value is taken from the table, solved by the program.
#include <string>

#include "netlist_run.h"
#include "../builtins/table_rawfile.h"
#include "../scratch_dir.h"

namespace {

// The table y = x^3 at x = 0 .. 3: the natural spline gives 3.15 at x = 1.5
// (slopes 0.2, 2.6, 13.4, 21.8 solve its tridiagonal system; the Hermite
// form on [1, 2] at its middle is 1/4 (1/2 (2.6 - 7) - 1/2 (13.4 - 7)) + 4.5),
// the linear method 4.5 and lookup at the stored 2 gives 8. A resistor of
// 1 kOhm times each value carries 1 V / R from its own 1 V source.
TEST(TableInterpNetlists, ResistorValuesFromATable)
{
    std::string folder = make_scratch_dir("table_interp_");
    ASSERT_FALSE(folder.empty());
    TablePlot plot{"cr[1]", {}, {"x", "y"}, {{0, 0}, {1, 1}, {2, 8}, {3, 27}}, false};
    const std::string data = folder + "/cubic.raw";
    ASSERT_TRUE(write_table_rawfile(data, {plot}));
    const std::string netlist = "Options:opt0 ASCII_Rawfile=yes\n"
                                "t = readdata(\"cr\", \"y\", \"" + data + "\")\n"
                                "V_Source:v1 1 0 Vdc=1\nV_Source:v2 2 0 Vdc=1\nV_Source:v3 3 0 Vdc=1\n"
                                "R:r1 1 0 R=1000*interp1(t, 1.5)\n"
                                "R:r2 2 0 R=1000*interp(0, t, 1.5)\n"
                                "R:r3 3 0 R=1000*lookup(t, 2)\n"
                                "i1 = i(v1)\ni2 = i(v2)\ni3 = i(v3)\n"
                                "DC:dc1 OutVar=\"i1\" OutVar=\"i2\" OutVar=\"i3\"\n";
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    std::system(("rm -rf '" + folder + "'").c_str());
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const std::pair<const char *, double> expected[] = {{"i1", 1 / 3150.0}, {"i2", 1 / 4500.0}, {"i3", 1 / 8000.0}};
    for (const auto &[name, current] : expected) {
        int column = column_index(plots[0], name);
        ASSERT_GE(column, 0) << name << "\n" << run.out;
        EXPECT_NEAR(std::abs(plots[0].points[0][(size_t)column].real()), current, 1e-12) << name;
    }
}

} // namespace
