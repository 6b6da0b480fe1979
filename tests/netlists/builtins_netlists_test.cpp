// Netlists whose sources are written with the built-in source functions and
// random variables, read back from their text rawfiles.
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "netlist_run.h"

namespace {

// The points of every plot of a text rawfile, in order, by variable name.
std::vector<std::map<std::string, double>> text_points(const std::string &raw)
{
    std::vector<std::map<std::string, double>> points;
    for (const TextPlot &plot : text_plots(raw))
        for (const auto &values : plot.points) {
            std::map<std::string, double> point;
            for (size_t i = 0; i < plot.names.size() && i < values.size(); ++i)
                point[plot.names[i]] = values[i].real();
            points.push_back(point);
        }
    return points;
}

std::vector<std::map<std::string, double>> run_points(const char *netlist, std::string *printed = nullptr)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    if (printed)
        *printed = run.out;
    else
        EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    return text_points(run.file("out.raw"));
}

TEST(BuiltinNetlists, SourceFunctionsAndNominalRandomVariables)
{
    std::vector<std::map<std::string, double>> points = run_points("builtins_sources_dc.net");
    ASSERT_EQ(points.size(), 1u);
    std::map<std::string, double> &p = points[0];
    // Halfway up a 1 s rise to 2 V; halfway between (1, 2) and (3, 6); a
    // quarter into the 0.2 s edge at 1 s; 1 + 2 sin(pi/2).
    EXPECT_NEAR(p["a"], 1.0, 1e-12);
    EXPECT_NEAR(p["b"], 3.0, 1e-12);
    EXPECT_NEAR(p["c"], 0.75, 1e-12);
    EXPECT_NEAR(p["d"], 3.0, 1e-12);
    // Trial 0: the gaussian's median 1.5 and the nominal value 4.
    EXPECT_NEAR(p["s"], 5.5, 1e-9);
}

// With __randseed the trials of a Monte Carlo sweep draw the POSIX
// generator's numbers after srand48(7), to the 16 digits of the text rawfile.
TEST(BuiltinNetlists, RandomSeedFixesTheTrials)
{
    std::vector<std::map<std::string, double>> points = run_points("builtins_randseed_sweep.net");
    ASSERT_EQ(points.size(), 3u);
    srand48(7);
    for (const auto &point : points)
        EXPECT_NEAR(point.at("b"), drand48(), 1e-15);
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The standard normal cut to [-3, 3] (the gaussian's default limits) at
// probability u: the quantile of Phi(-3) + u (Phi(3) - Phi(-3)), by bisection.
double truncated_normal_quantile(double u)
{
    double p = normal_cdf(-3) + u * (normal_cdf(3) - normal_cdf(-3));
    double lo = -3, hi = 3;
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (lo + hi);
        (normal_cdf(mid) < p ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// A DC sweep over the trial index steps and perturbs the index on its way
// (the continuation's tangent); each new trial still takes the next pair of
// the generator's numbers after srand48(7), the first in full and the second
// below its 48 bits.
TEST(BuiltinNetlists, DcSweepOverTheTrialIndexDrawsOncePerTrial)
{
    std::vector<std::map<std::string, double>> points = run_points("builtins_randseed_dc_sweep.net");
    ASSERT_EQ(points.size(), 4u);
    srand48(7);
    for (size_t trial = 0; trial < points.size(); ++trial) {
        double first = drand48();
        double second = drand48();
        EXPECT_EQ(points[trial].at("mcTrial"), trial + 1.0);
        EXPECT_NEAR(points[trial].at("b"), truncated_normal_quantile(first + std::ldexp(second, -48)), 1e-9) << trial + 1;
    }
}

TEST(BuiltinNetlists, NodeVoltagesAndCurrentsOfTheDcSolution)
{
    std::string printed;
    std::vector<std::map<std::string, double>> points = run_points("builtins_node_functions.net", &printed);
    ASSERT_EQ(points.size(), 1u);
    std::map<std::string, double> &p = points[0];
    // 10 V · 2k/3k at out; 10 V/3 kOhm leaves the source's positive terminal.
    EXPECT_NEAR(p["vout"], 20.0 / 3, 1e-12);
    EXPECT_NEAR(p["vdrop"], 10.0 / 3, 1e-12);
    EXPECT_NEAR(p["isrc"], -1.0 / 300, 1e-15);
    EXPECT_NEAR(p["power"], 10.0 / 300, 1e-14);
    for (const char *message : {"function `v':  `nosuch' not found", "function `i':  `out' is not a terminal",
                                "function `vss':  Analysis type `DC' not supported"})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
}

TEST(BuiltinNetlists, DerivativesAndSensitivitiesOverAVariable)
{
    std::string printed;
    std::vector<std::map<std::string, double>> points = run_points("builtins_derivatives.net", &printed);
    ASSERT_EQ(points.size(), 1u);
    std::map<std::string, double> &p = points[0];
    // d(a² + 3a)/da = 2a + 3 = 7; (a/a²)·2a = 2; a constant's derivative is 0.
    EXPECT_NEAR(p["d1"], 7.0, 1e-12);
    EXPECT_NEAR(p["s1"], 2.0, 1e-12);
    EXPECT_EQ(p["d2"], 0.0);
    for (const char *message : {"function `deriv':  cannot find the variable named `nosuch'",
                                "function `delay':  can evaluate group delay only for\n      an AC or SYZ-parameter analysis",
                                "--it should be a variable"})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
}

} // namespace
