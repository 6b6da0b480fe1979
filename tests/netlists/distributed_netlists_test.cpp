// Whole runs of the program on netlists of distributed elements: each result
// read back from the rawfile against the element's closed form evaluated
// here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "netlist_run.h"

namespace {

using namespace two_port;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLight = 299792458.0;

struct Columns {
    std::vector<std::string> names;
    int operator()(const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        ADD_FAILURE() << "no variable " << name;
        return 0;
    }
};

// The chain matrix of a lossless line of impedance z and electrical length
// w l / (v c).
Abcd ideal_line(double f, double z, double length, double v)
{
    const double theta = kTwoPi * f * length / (v * kLight);
    return {std::cos(theta), Cx(0, z * std::sin(theta)), Cx(0, std::sin(theta) / z), std::cos(theta)};
}

// Every point's S against the chain matrix between references z1 and z2.
void expect_line_sparameters(const char *netlist, double z1, double z2, double z, double length, double v,
                             size_t count, double tolerance)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw, &column.names);
    ASSERT_EQ(points.size(), count) << output;
    const int at[4] = {column("S[1,1]"), column("S[1,2]"), column("S[2,1]"), column("S[2,2]")};
    for (const std::vector<Cx> &point : points) {
        const double f = point[0].real();
        const S2 s = abcd_to_s(ideal_line(f, z, length, v), z1, z2);
        const Cx expected[4] = {s.s11, s.s12, s.s21, s.s22};
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(point[at[k]].real()) && std::isfinite(point[at[k]].imag())) << netlist;
            EXPECT_LE(std::abs(point[at[k]] - expected[k]), tolerance)
                << netlist << " " << column.names[at[k]] << " at " << f << ": " << point[at[k]] << " vs "
                << expected[k];
        }
    }
}

} // namespace

// A quarter-wave line of sqrt(50 x 100) ohm matches 50 ohm to 100 ohm at
// 1 GHz; at the other frequencies S follows the line's chain matrix. The
// outer conductors grounded or floating give the same answer: the line
// carries equal and opposite currents on its conductors.
TEST(DistributedNetlists, QuarterWaveLineTransformer)
{
    const double z = std::sqrt(50.0 * 100.0), length = kLight / 1e9 / 4;
    for (const char *netlist : {"tl_quarter_wave.net", "tl_quarter_wave_floating.net"})
        expect_line_sparameters(netlist, 50, 100, z, length, 1, 5, 1e-9);
    std::string output;
    std::string raw = run_netlist("tl_quarter_wave.net", &output);
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw, &column.names);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_NEAR(points[2][0].real(), 1e9, 1);
    EXPECT_LT(std::abs(points[2][column("S[1,1]")]), 1e-9);
}

// At its half-wave frequency the admittance of a lossless line is infinite;
// the guard keeps it large and finite, so S21 = -1 and S11 = 0 there to
// within the guard's 1e-7 instead of NaN.
TEST(DistributedNetlists, HalfWaveLineStaysFinite)
{
    const double length = 0.7 * kLight / 1e9 / 2;
    expect_line_sparameters("tl_half_wave.net", 50, 50, 50, length, 0.7, 3, 1e-6);
}

// DC through a line: evaluated at 1 rad/s and repaired, a lossless line is a
// through connection with 5e-5 ohm at each of its four terminals (2e-4 ohm in
// the loop), and a line with 10 ohm/m over 1 m is that resistance in series.
TEST(DistributedNetlists, LinesInResistiveDividersAtDc)
{
    NetlistRun run;
    run_netlist("tl_dc_dividers.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points.size(), 1u);
    auto value = [&](const char *name) {
        for (size_t i = 0; i < plots[0].names.size(); ++i)
            if (plots[0].names[i] == name)
                return plots[0].points[0][i].real();
        ADD_FAILURE() << name;
        return 0.0;
    };
    EXPECT_NEAR(value("b"), 50 / (100 + 4 * 5e-5), 1e-9);
    EXPECT_NEAR(value("a") - value("b"), 4 * 5e-5 * value("b") / 50, 1e-9);
    EXPECT_NEAR(value("d"), 50.0 / 110, 1e-5);
}
