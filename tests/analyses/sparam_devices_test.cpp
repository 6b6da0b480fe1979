// S-parameters of circuits built from the device library's own kinds:
// resistors, capacitors and numbered Ports, solved by the S_Param point.
#include <cmath>

#include "../devices/netdevices_fixture.h"
#include "analyses/ac/ac.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

} // namespace

// A series resistor between ports of 50 and 75 ohm (the ports added in
// reverse order): S11 = (R + z2 - z1) / (R + z1 + z2), S21 = 2 sqrt(z1 z2) / (R + z1 + z2).
TEST(SParametersOfDevices, SeriesResistorBetweenUnequalPorts)
{
    DeviceCircuit c(2);
    const double R = 20, z1 = 50, z2 = 75;
    ASSERT_NE(c.add(&gPortDescriptor, "P2", {2, 0}, {complex_value(14, "Z", z2), integer(16, "Num", 2)}), nullptr);
    ASSERT_NE(c.add(&gPortDescriptor, "P1", {1, 0}, {complex_value(14, "Z", z1), integer(16, "Num", 1)}), nullptr);
    ASSERT_NE(c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R)}), nullptr) << c.error();
    c.set_up();
    AcAnalysisData ac;
    ac.is_ac = 0;
    ac.name = "SP1";
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(ac.port_count, 2);
    EXPECT_EQ(ac.ports[0].number, 1);
    ASSERT_EQ(acSolvePoint(&ac, 1e9), 0);
    double sum = R + z1 + z2;
    EXPECT_NEAR(ac.S[0].real(), (R + z2 - z1) / sum, 1e-12);
    EXPECT_NEAR(ac.S[1].real(), 2 * std::sqrt(z1 * z2) / sum, 1e-12);
    EXPECT_NEAR(ac.S[3].real(), (R + z1 - z2) / sum, 1e-12);
    MMfree(gCircuit->AC_Solution);
    gCircuit->AC_Solution = nullptr;
}

// A shunt capacitor at one node shared by both ports: S21 = 2 / (2 + j w C z0).
TEST(SParametersOfDevices, ShuntCapacitorBetweenMatchedPorts)
{
    DeviceCircuit c(1);
    const double C = 2e-12, z0 = 50, f = 2e9;
    ASSERT_NE(c.add(&gPortDescriptor, "P1", {1, 0}, {complex_value(14, "Z", z0), integer(16, "Num", 1)}), nullptr);
    ASSERT_NE(c.add(&gPortDescriptor, "P2", {1, 0}, {complex_value(14, "Z", z0), integer(16, "Num", 2)}), nullptr);
    ASSERT_NE(c.add(&gCapacitorDescriptor, "C1", {1, 0}, {real(1, "C", C)}), nullptr) << c.error();
    c.set_up();
    AcAnalysisData ac;
    ac.is_ac = 0;
    ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    ASSERT_EQ(acSolvePoint(&ac, f), 0);
    std::complex<double> s21 = 2.0 / std::complex<double>(2.0, kTwoPi * f * C * z0);
    EXPECT_NEAR(std::abs(ac.S[1] - s21), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(ac.S[0] - (s21 - 1.0)), 0.0, 1e-12);
    MMfree(gCircuit->AC_Solution);
    gCircuit->AC_Solution = nullptr;
}
