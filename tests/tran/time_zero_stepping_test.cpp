// Time zero of a junction circuit that Newton at the full source level cannot
// start within MaxItersDC iterations: source stepping under the transient
// loads finds it, and the solution is the circuit's DC operating point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "tran/tran.h"
#include "tran_cluster.h"

namespace {

// A diode forward-biased from 5 V through 1 kOhm and held by a capacitor.
// From a zero start the junction limiting climbs to the diode's 0.6 V in
// more than MaxItersDC = 4 Newton iterations.
std::string circuit(const char *options)
{
    return std::string("model dd Diode Is=1e-14\n"
                       "V_Source:v1 in 0 Vdc=5\n"
                       "R:r1 in out R=1000\n"
                       "dd:d1 out 0\n"
                       "C:c1 out 0 C=1e-12\n"
                       "Tran:t1 StopTime=10e-9 MaxTimeStep=1e-9 MaxItersDC=4 StatusLevel=3\n") +
           options;
}

struct TimeZero {
    std::vector<double> x;
    std::string status;
};

// The time-zero solution (the first co-simulation interval, of length 0,
// ends there) and what the solve printed.
TimeZero time_zero(const std::string &text)
{
    TimeZero result;
    Cluster cluster;
    EXPECT_TRUE(cluster.read(text));
    if (!cluster.tran)
        return result;
    TranCosimStep step;
    cluster.tran->cosim_step = &step;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 0), 0);
    result.status = testing::internal::GetCapturedStdout();
    EXPECT_LT(gCircuit->ErrorLevel, 4);
    result.x.assign(cluster.tran->x, cluster.tran->x + gCircuit->NumUnknowns + 1);
    tran_cosim_end(cluster.analysis);
    return result;
}

// The DC operating point of the same circuit, by the DC analysis's own
// strategy.
std::vector<double> operating_point(const std::string &text)
{
    Cluster cluster;
    EXPECT_TRUE(cluster.read(text));
    if (!cluster.tran)
        return {};
    EXPECT_LE(dcFindOpPoint("t1", 1, nullptr, 0.0, nullptr), 3);
    return std::vector<double>(gCircuit->Solution, gCircuit->Solution + gCircuit->NumUnknowns + 1);
}

// The junction path (no convergence mode) and convergence mode 7 both step
// the sources: the full-level attempt gives up, the ramp starts at half the
// sources, and time zero lands, within the transient's tolerances (1e-3
// relative, 1e-6 V absolute), on the operating point that the DC analysis
// finds with its own strategy and its tighter 1e-6 relative tolerance: the
// Shockley point of 1000 I(v) + v = 5 (with the 1e-12 S shunt of a diode
// without recombination current).
TEST(TimeZeroStepping, ReachesTheOperatingPointWherePlainNewtonCannotStart)
{
    constexpr double vt = 1.380658e-23 * 298.15 / 1.60217733e-19;
    auto residual = [&](double v) { return 1000 * (1e-14 * (std::exp(v / vt) - 1) + 1e-12 * v) + v - 5; };
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i)
        (residual(0.5 * (lo + hi)) < 0 ? lo : hi) = 0.5 * (lo + hi);
    for (const char *options : {"", "Options:o1 DC_ConvMode=7\n"}) {
        SCOPED_TRACE(options);
        const std::string text = circuit(options);
        const TimeZero zero = time_zero(text);
        const std::vector<double> dc = operating_point(text);
        EXPECT_NE(zero.status.find("dcSourceLevel=1.000000e+00"), std::string::npos) << zero.status;
        EXPECT_NE(zero.status.find("dcSourceLevel=5.000000e-01"), std::string::npos) << zero.status;
        ASSERT_EQ(zero.x.size(), dc.size());
        // The two nodes and the source's branch current.
        ASSERT_EQ(zero.x.size(), 4u);
        int diode_node = 0;
        for (size_t k = 1; k < dc.size(); ++k) {
            EXPECT_NEAR(zero.x[k], dc[k], 1e-3 * std::fabs(dc[k]) + 1e-6) << k;
            if (std::fabs(dc[k] - 0.5 * (lo + hi)) < 1e-9)
                ++diode_node;
        }
        EXPECT_EQ(diode_node, 1);
    }
}

} // namespace
