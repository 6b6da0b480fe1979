// Whole runs of the coupled-line kinds that the cross-section solver serves,
// each result read back from the rawfile against a closed form evaluated
// here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../xsec/line_closed_forms.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;
using line_closed_forms::cohn_coupled;

// The points of a run by variable name.
struct Points {
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points;
    Cx at(size_t point, const std::string &name) const
    {
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == name)
                return points[point][k];
        ADD_FAILURE() << "no variable " << name;
        return 0.0;
    }
};

TEST(XsecNetlists, CoveredAirPairIsCohnsCoupledStripline)
{
    std::string output;
    const std::string raw = run_netlist("xsec_ms2ctl_air_cover.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    Points run;
    run.points = complex_points(raw, &run.names);
    ASSERT_EQ(run.points.size(), 4u) << output;
    double z_even, z_odd;
    cohn_coupled(1e-3, 0.5e-3, 2e-3, 1.0, &z_even, &z_odd);
    const double ye = 1.0 / z_even, yo = 1.0 / z_odd, length = 0.03;
    for (size_t k = 0; k < run.points.size(); ++k) {
        // Both modes travel at c in air: theta = w L / c. The modal
        // admittances give the 4-port (ports l1 l2 r1 r2):
        // Y11 = -j (Ye + Yo)/2 cot, Y12 = -j (Ye - Yo)/2 cot,
        // Y13 = j (Ye + Yo)/2 / sin, Y14 = j (Ye - Yo)/2 / sin.
        const double f = run.points[k][0].real(), theta = 2.0 * M_PI * f * length / 299792458.0;
        const double cot = 1.0 / std::tan(theta), csc = 1.0 / std::sin(theta);
        const std::map<std::string, Cx> expected = {
            {"Y[1,1]", Cx(0, -(ye + yo) / 2 * cot)}, {"Y[1,2]", Cx(0, -(ye - yo) / 2 * cot)},
            {"Y[1,3]", Cx(0, (ye + yo) / 2 * csc)},  {"Y[1,4]", Cx(0, (ye - yo) / 2 * csc)},
            {"Y[2,2]", Cx(0, -(ye + yo) / 2 * cot)}, {"Y[3,4]", Cx(0, -(ye - yo) / 2 * cot)},
            {"Y[2,4]", Cx(0, (ye + yo) / 2 * csc)},  {"Y[4,4]", Cx(0, -(ye + yo) / 2 * cot)},
        };
        for (const auto &[name, want] : expected)
            EXPECT_LE(std::abs(run.at(k, name) - want), 0.015 * std::abs(want) + 1e-6)
                << name << " at " << f << ": " << run.at(k, name) << " vs " << want;
        // The 4-port is reciprocal.
        const char *pairs[3][2] = {{"Y[1,2]", "Y[2,1]"}, {"Y[1,4]", "Y[4,1]"}, {"Y[2,3]", "Y[3,2]"}};
        for (const auto &pair : pairs)
            EXPECT_LE(std::abs(run.at(k, pair[0]) - run.at(k, pair[1])), 1e-12 * std::abs(run.at(k, pair[0])));
    }
}

// At DC one copper strip is its resistance L / (sigma W T) between the two
// 50 ohm resistors.
TEST(XsecNetlists, DcDividerThroughACopperStrip)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("xsec_ms2ctl_dc.net", &output);
    const double r = 0.1 / (5.8e7 * 0.2e-3 * 5e-6), current = 1.0 / (100.0 + r);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1.0 - 50.0 * current, 1e-4);
    EXPECT_NEAR(dc.at("b"), 50.0 * current, 1e-4);
}

// A failed range check ends the run with errors, naming the check and the
// instance; an Er out of range is reported and the solution goes on.
TEST(XsecNetlists, RangeChecksStopTheRun)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                              "Port:p4 4 0 Num=4 Z=50\nS_Param:sp1 Freq=1e9\n";
    struct Case {
        const char *substrate, *instance, *message;
        bool solved;
    } cases[] = {
        {"Er=9.8 H=0.635e-3", "W1=1e-3 W2=1e-3 S=0.01e-3", "S < 0.1 * W1", false},
        {"Er=9.8 H=0.635e-3 T=0.1e-3", "W1=1e-3 W2=1e-3 S=0.5e-3", "T > 0.1 * H", false},
        {"Er=9.8 H=0.1e-3", "W1=1.1e-3 W2=1e-3 S=0.5e-3", "W1 > 10.0 * H", false},
        {"Er=9.8 H=0.1e-3", "W1=0.9e-3 W2=0.9e-3 S=0.8e-3", "(W1 + S + W2) > 25 * H", false},
        {"Er=130 H=0.635e-3", "W1=0.5e-3 W2=0.5e-3 S=0.5e-3", "Er > 120.0", true},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(std::string("model sub MSUB ") + c.substrate + "\n" + ports + "MS2CTL:c1 1 2 3 4 " +
                             c.instance + " L=0.01 Subst=\"sub\"\n",
                         "-N -r out.raw", run);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.message << "\n" << run.out;
        EXPECT_NE(run.out.find("Simulation terminated."), std::string::npos) << c.message;
        EXPECT_NE(run.out.find("c1"), std::string::npos) << c.message;
        EXPECT_NE(run.status, 0) << c.message;
        if (c.solved)
            EXPECT_EQ(run.out.find("An error occurred in instance"), std::string::npos) << run.out;
    }
}

}  // namespace
