// Gain compression of a cubic transconductance between two 50 Ohm ports,
// against the describing function of the cubic, and the search's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

namespace {

double dbm(double watts) { return 10 * std::log10(watts) + 30; }

// Node 1 carries A cos(wt), A half the open-circuit drive a, so the available
// input power is a^2 / (8 R) = A^2 / (2 R). The SDD's current g1 v - g3 v^3
// has the fundamental (g1 A - 3/4 g3 A^3) cos(wt) (cos^3 = 3/4 cos + 1/4
// cos 3), which port 2 turns into R times that voltage, whatever the third
// harmonic does. The gain is R^2 (g1 - 3/4 g3 A^2)^2 (1, 0 dB, when small);
// 1 dB down at 1 - 3/4 (g3 / g1) A^2 = 10^(-1/20).
constexpr double kR = 50, kG1 = 0.02, kG3 = 0.02;

double output_power(double input_watts)
{
    double a2 = 2 * kR * input_watts;
    double current = std::sqrt(a2) * (kG1 - 0.75 * kG3 * a2);
    return kR * current * current / 2;
}

} // namespace

TEST(HbGainCompressionNetlists, CubicReachesItsOneDecibelPoint)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_gcomp_cubic.net", &names);
    ASSERT_FALSE(points.empty());
    std::vector<double> results;
    for (const char *name : {"inpwr", "outpwr", "inpwr_lin", "outpwr_lin"}) {
        size_t column = 0;
        while (column < names.size() && names[column] != name)
            ++column;
        ASSERT_LT(column, names.size()) << name;
        // The same value at every frequency.
        for (const auto &point : points)
            EXPECT_EQ(point[column], points[0][column]) << name;
        results.push_back(points[0][column].real());
    }
    const double inpwr = results[0], outpwr = results[1], inpwr_lin = results[2], outpwr_lin = results[3];
    // The small-signal point is the first drive above the numerical noise,
    // 1e-11 W, where the gain is R^2 g1^2 = 1.
    EXPECT_NEAR(inpwr_lin, -80.0, 1e-9);
    EXPECT_NEAR(outpwr_lin - inpwr_lin, 10 * std::log10(kR * kR * kG1 * kG1), 1e-6);
    // The last trial lies on the describing-function curve ...
    EXPECT_NEAR(outpwr, dbm(output_power(std::pow(10.0, (inpwr - 30) / 10))), 1e-6);
    // ... within the output tolerance (0.01 dB) of 1 dB compression, which
    // near that point is within 0.05 dB of input power of the exact one.
    EXPECT_NEAR((inpwr - outpwr) - (inpwr_lin - outpwr_lin), 1.0, 0.01);
    const double a2 = (1 - std::pow(10.0, -0.05)) * kG1 / (0.75 * kG3);
    EXPECT_NEAR(inpwr, dbm(a2 / (2 * kR)), 0.05);
}

// A maximum input power below the 1 dB point ends the search with its
// message; the spectra are written without the four results.
TEST(HbGainCompressionNetlists, MaximumInputPowerEndsTheSearch)
{
    expect_run({"hb_gcomp_max_power.net", 1,
                {"    At maximum input power of -10 dBm, a compression level of only \n",
                 "dB was reached. This is less than the desired value\n    of 1 dB.\n"},
                {}});
}

TEST(HbGainCompressionNetlists, PortAndFrequencyErrors)
{
    const RunExpectation cases[] = {
        {"hb_gcomp_same_port.net", 1, {"    GC_InputPort and GC_OutputPort must be distinct"}, {"Next attempt"}},
        {"hb_gcomp_port_range.net", 1, {"    GC_OutputPort 3 out of range.\n"}, {"Next attempt"}},
        {"hb_gcomp_far_frequency.net",
         1,
         {"    Input frequency 1e+06 Hz is 0.002", " Hz away from 1e+06 Hz,\n     the closest available harmonic frequency.\n"},
         {"Next attempt"}},
        {"hb_gcomp_dc_input.net",
         1,
         {"    DC is not a valid frequency for either the input or output\n    harmonic in a compression analysis.\n"},
         {"Next attempt"}},
    };
    for (const RunExpectation &e : cases)
        expect_run(e);
}
