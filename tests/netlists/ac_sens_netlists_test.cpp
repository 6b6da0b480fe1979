// Whole runs with group delays: the frequency derivatives of the S- and
// Y-parameters of every port pair, against the closed form of the circuit.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

} // namespace

// A series L between two Z0 ports: S21 = S12 = 2 Z0 / (2 Z0 + j w L) and
// S11 = S22 = j w L / (2 Z0 + j w L) share the phase slope, so every S
// delay is (L / 2 Z0) / (1 + (w L / 2 Z0)^2); every Y entry is +-1 / (j w L),
// whose phase does not move: no delay.
TEST(AcSensNetlists, SeriesInductorGroupDelaysOfSAndY)
{
    std::string output;
    std::string raw = run_netlist("ac_sens_series_l_delay.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    const double l = 100e-9, z0 = 50;
    for (const std::vector<Cx> &point : points) {
        std::map<std::string, double> value;
        for (size_t i = 0; i < names.size(); ++i)
            value[names[i]] = point[i].real();
        double w = 6.283185307179586 * value["freq"], a = l / (2 * z0);
        double tau = a / (1 + w * a * w * a);
        for (const char *name : {"S.delay[1,1]", "S.delay[1,2]", "S.delay[2,1]", "S.delay[2,2]"}) {
            ASSERT_TRUE(value.count(name)) << name << "\n" << output;
            // A forward difference over a millionth of the frequency.
            EXPECT_NEAR(value[name], tau, 1e-5 * tau) << name << " at " << value["freq"];
        }
        for (const char *name : {"Y.delay[1,1]", "Y.delay[2,1]"}) {
            ASSERT_TRUE(value.count(name)) << name << "\n" << output;
            EXPECT_NEAR(value[name], 0.0, 1e-5 * tau) << name;
        }
    }
}
