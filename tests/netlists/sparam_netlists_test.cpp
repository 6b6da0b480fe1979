// Whole S_Param runs: the S-parameters read back from the rawfile against the
// closed form of each two-port's chain (ABCD) matrix between real references.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "netlist_run.h"

namespace {

using namespace two_port;
constexpr double kTwoPi = 6.283185307179586;

struct SparamCase {
    const char *netlist;
    double z1, z2;
    std::function<Abcd(double)> chain; // at frequency f
    size_t points;
};

void expect_sparameters(const SparamCase &c)
{
    std::string output;
    std::string raw = run_netlist(c.netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    auto column = [&](const std::string &name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        ADD_FAILURE() << c.netlist << ": no variable " << name;
        return 0;
    };
    int s11 = column("S[1,1]"), s12 = column("S[1,2]"), s21 = column("S[2,1]"), s22 = column("S[2,2]");
    int z1 = column("PortZ[1]"), z2 = column("PortZ[2]");
    ASSERT_EQ(points.size(), c.points) << output;
    for (const std::vector<Cx> &point : points) {
        double f = point[0].real();
        S2 s = abcd_to_s(c.chain(f), c.z1, c.z2);
        Cx expected[4] = {s.s11, s.s12, s.s21, s.s22};
        int at[4] = {s11, s12, s21, s22};
        for (int k = 0; k < 4; ++k)
            EXPECT_LE(std::abs(point[at[k]] - expected[k]), 1e-9 * std::abs(expected[k]) + 1e-15)
                << c.netlist << " " << names[at[k]] << " at " << f << ": " << point[at[k]] << " vs " << expected[k];
        EXPECT_EQ(point[z1], Cx(c.z1));
        EXPECT_EQ(point[z2], Cx(c.z2));
    }
}

} // namespace

TEST(SparamNetlists, TwoPortsAgainstTheirChainMatrices)
{
    auto capacitor = [](double c) { return [c](double f) { return shunt(Cx(0, kTwoPi * f * c)); }; };
    // 4 pF shunt, 20 nH series, 4 pF shunt.
    auto lc_lowpass = [](double f) {
        Cx y(0, kTwoPi * f * 4e-12);
        return shunt(y) * series(Cx(0, kTwoPi * f * 20e-9)) * shunt(y);
    };
    const SparamCase cases[] = {
        {"sparam_series_r.net", 50, 50, [](double) { return series(30.0); }, 3},
        {"sparam_series_r_unequal.net", 50, 75, [](double) { return series(30.0); }, 3},
        {"sparam_shunt_c.net", 50, 50, capacitor(2e-12), 4},
        {"sparam_pi_attenuator.net", 50, 75,
         [](double) { return shunt(1.0 / 150) * series(37.0) * shunt(1.0 / 150); }, 3},
        {"sparam_lc_lowpass.net", 50, 50, lc_lowpass, 5},
        // Frequency conversion on: 30 ohm in parallel with 2 pF in series,
        // then 1 nH to ground at port 2; nothing converts.
        {"sparam_freq_conversion.net", 50, 50,
         [](double f) {
             Cx w(0, kTwoPi * f);
             return series(1.0 / (1.0 / 30 + w * 2e-12)) * shunt(1.0 / (w * 1e-9));
         },
         3},
        // The example of the README, 30 points with every output asked for.
        {"../../examples/lc_lowpass.net", 50, 50, lc_lowpass, 30},
    };
    for (const SparamCase &c : cases)
        expect_sparameters(c);
}

// Only the asked matrices reach the plot: CalcY alone writes Y and neither S
// nor the port impedances, although S is formed inside.
TEST(SparamNetlists, CalcYAloneWritesOnlyTheYParameters)
{
    std::string output;
    std::string raw = run_netlist("sparam_calc_y_only.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    // The unswept plot still begins with the frequency it was solved at.
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "Y[1,1]", "Y[1,2]", "Y[2,1]", "Y[2,2]"}));
    ASSERT_EQ(points.size(), 1u);
    // A 30 ohm series resistor: Y11 = Y22 = 1/30, Y12 = Y21 = -1/30.
    const double g = 1.0 / 30;
    const Cx expected[4] = {g, -g, -g, g};
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(std::abs(points[0][k + 1] - expected[k]), 1e-9 * g) << names[k + 1];
}

// A passive network at 290 K has the noise figure of its loss: a pi
// attenuator matched to 50 ohm with K = 2 loses 4 in power, 6.0206 dB.
TEST(SparamNetlists, MatchedAttenuatorNoiseFigureEqualsItsLoss)
{
    std::string output;
    std::string raw = run_netlist("sparam_matched_attenuator.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u);
    auto value = [&](const std::string &name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return points[0][i];
        ADD_FAILURE() << "no variable " << name;
        return Cx(0.0);
    };
    const double loss_db = 10 * std::log10(4.0);
    EXPECT_NEAR(value("S[2,1]").real(), 0.5, 1e-12);
    EXPECT_NEAR(std::abs(value("S[1,1]")), 0.0, 1e-12);
    EXPECT_NEAR(value("nf[2]").real(), loss_db, 1e-9 * loss_db);
    EXPECT_NEAR(value("nf[1]").real(), loss_db, 1e-9 * loss_db);
    // Te = (F - 1) 290 K with F = 4; the matched source is the optimum.
    EXPECT_NEAR(value("te[2]").real(), 3 * 290.0, 1e-9 * 870);
    EXPECT_NEAR(value("NFmin").real(), loss_db, 1e-9 * loss_db);
    EXPECT_NEAR(std::abs(value("Sopt")), 0.0, 1e-9);
}
