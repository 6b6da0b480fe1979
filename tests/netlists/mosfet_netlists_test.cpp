// Whole runs of the program on MOSFET netlists: drain currents against the
// square law solved here, the P-type mirror and a symmetric CMOS inverter.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

// A reverse-biased bulk junction (Is = 1e-14) below -10 Vt: the tangent
// line of the exponential there plus the 1e-12 S leak.
double reverse_junction(double V)
{
    const double Is = 1e-14, G = Is * std::exp(-10.0) / kVt;
    return Is * (std::exp(-10.0) - 1) + G * (V + 10 * kVt) + 1e-12 * V;
}

TEST(MosfetNetlists, SquareLawCurrentsMirrorAndInverter)
{
    std::string output;
    const std::string raw = run_netlist("mosfet_dc.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    std::map<std::string, double> x;
    for (size_t k = 0; k < names.size(); ++k)
        x[names[k]] = points[0][k];

    const double B = 1e-3, L = 0.02, Gamma = 0.5, Phi = 0.6;
    const double Vth2 = 1 + Gamma * (std::sqrt(Phi + 2) - std::sqrt(Phi)); // bulk at -2 V
    struct Case {
        const char *source;
        double channel, Vbd;
    } cases[] = {
        {"vd1.i", B / 2 * 1 * 1 * (1 + L * 3), -3},                           // saturation
        {"vd2.i", B / 2 * (2 - Vth2) * (2 - Vth2) * (1 + L * 3), -5},         // body effect
        {"vd3.i", B * (1 + L * 0.5) * 0.5 * (3 - 1 - 0.5 / 2), -0.5},         // linear region
    };
    // The supply carries minus the current into the drain: channel current
    // less the bulk-drain junction's.
    for (const Case &t : cases)
        EXPECT_NEAR(x[t.source], -(t.channel - reverse_junction(t.Vbd)), 1e-12 + 1e-9 * t.channel) << t.source;
    EXPECT_NEAR(x["vd4.i"], -x["vd1.i"], 1e-15);
    // Equal N and P devices at half the supply: the output sits at half too.
    EXPECT_NEAR(x["out"], 2.5, 1e-6);
}

} // namespace
