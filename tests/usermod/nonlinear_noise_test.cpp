// The noise of compiled elements with a nonlinear definition: analyze_ac_n
// hands the correlation of its pin noise currents through add_lin_n in units
// of 4 k T0, over the terminals and internal nodes, at the operating point
// and the analysis frequency; add_lin_n outside a noise function is refused.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../devices/device_fixture.h"
#include "compiled_elements.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/usermod/usermod.h"

namespace {

constexpr auto param = real_param;

// A conductance G from pin 0 to the internal pin 2 and a short of 1 S from
// pin 2 to pin 1 (all in add_lin_y). Its noise: S0·(1 + w·1e-9) at pin 0
// alone, SJ between pin 2 and pin 1, and the cross term X between pins 0
// and 2 (X* between 2 and 0); the voltage of pin 0 scales S0 by its square,
// so the noise function sees the operating point.
ARDENT_PARAM NoisyParams[] = {{"G", ARDENT_REAL}, {"S0", ARDENT_REAL}, {"SJ", ARDENT_REAL}, {"XR", ARDENT_REAL},
                              {"XI", ARDENT_REAL}};
int pair_y(ArdentInfo *info, int p, int n, double g)
{
    return add_lin_y(info, p, p, {g, 0}) && add_lin_y(info, n, n, {g, 0}) && add_lin_y(info, p, n, {-g, 0}) &&
           add_lin_y(info, n, p, {-g, 0});
}
int noisy_lin(ArdentInfo *info, double, int) { return pair_y(info, 0, 2, param(info, 0)) && pair_y(info, 2, 1, 1); }
int noisy_ac(ArdentInfo *info, double *, double) { return noisy_lin(info, 0, 0); }
int noisy_ac_n(ArdentInfo *info, double *v, double w)
{
    const double s0 = param(info, 1) * (1 + w * 1e-9) * v[0] * v[0], sj = param(info, 2);
    const ArdentComplex x{param(info, 3), param(info, 4)}, x_conj{param(info, 3), -param(info, 4)};
    return add_lin_n(info, 0, 0, {s0, 0}) && add_lin_n(info, 2, 2, {sj, 0}) && add_lin_n(info, 1, 1, {sj, 0}) &&
           add_lin_n(info, 2, 1, {-sj, 0}) && add_lin_n(info, 1, 2, {-sj, 0}) && add_lin_n(info, 0, 2, x) &&
           add_lin_n(info, 2, 0, x_conj);
}
ARDENT_NL_DEF NoisyDefinition = {1, noisy_lin, nullptr, noisy_ac, nullptr, noisy_ac_n};

// add_lin_n from the DC function: there is no noise matrix to add to.
int noise_in_dc(ArdentInfo *info, double *) { return add_lin_n(info, 0, 0, {1, 0}); }
ARDENT_NL_DEF NoiseInDcDefinition = {0, nullptr, noise_in_dc, nullptr, nullptr, nullptr};

ARDENT_ELEMENT NoisyElements[] = {
    {"UM_NOISE_NL", 2, 5, NoisyParams, nullptr, nullptr, nullptr, nullptr, &NoisyDefinition, nullptr, nullptr},
    {"UM_NOISE_IN_DC", 2, 5, NoisyParams, nullptr, nullptr, nullptr, nullptr, &NoiseInDcDefinition, nullptr,
     nullptr},
};

class NonlinearElementNoise : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(register_elements(NoisyElements), 1); }
};

TEST_F(NonlinearElementNoise, TheNoiseCorrelationReachesTheOutputsOverTerminalsAndInternalNodes)
{
    // V at node 1, R1 to node 2 (the element's pin 0), the element to
    // ground; its internal node is unknown 3. With transfer values t2 and t3
    // at the two element unknowns the output noise is
    //   4kT0 (S0' |t2|² + SJ |t3|² + 2 Re(t2 X conj(t3))),
    // S0' = S0 (1 + w 1e-9) v2², v2 the DC divider V G' / (1/R1 + G') with
    // G' = G·1 / (G + 1) (G in series with the 1 S short).
    const double V = 2, R1 = 100, G = 0.01, S0 = 3, SJ = 5, XR = 0.5, XI = -0.25, w = 2 * M_PI * 1e6;
    const double Gs = G / (G + 1), v2 = V * (1 / R1) / (1 / R1 + Gs);
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R1), integer(6, "Noise", 0)});
    ASSERT_NE(c.add(registered_kind("UM_NOISE_NL"), "x1", {2, 0},
                    {real(0, "G", G), real(1, "S0", S0), real(2, "SJ", SJ), real(3, "XR", XR), real(4, "XI", XI)}),
              nullptr)
        << c.error();
    c.set_up();
    ASSERT_EQ(c.unknowns, 4);
    ASSERT_GT(c.solve_dc(), 0);
    ASSERT_NEAR(c.solution[2], v2, 1e-12);
    c.load_ac(w);
    const std::complex<double> t2(0.3, 0.1), t3(-0.2, 0.4), X(XR, XI);
    ComplexPair z[5] = {{0, 0}, {0, 0}, {t2.real(), t2.imag()}, {t3.real(), t3.imag()}, {0, 0}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(registered_kind("UM_NOISE_NL"), transfer, correlation, 1);
    const double expected = 1.6015632800000003e-20 * (S0 * (1 + w * 1e-9) * v2 * v2 * std::norm(t2) +
                                                      SJ * std::norm(t3) + 2 * std::real(t2 * X * std::conj(t3)));
    EXPECT_NEAR(row[0].re, expected, 1e-12 * expected);
    EXPECT_NEAR(row[0].im, 0, 1e-12 * expected);
}

TEST_F(NonlinearElementNoise, AddLinNOutsideTheNoiseFunctionIsRefused)
{
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1.0)});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100), integer(6, "Noise", 0)});
    ASSERT_NE(c.add(registered_kind("UM_NOISE_IN_DC"), "x1", {2, 0}, {}), nullptr) << c.error();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.set_up();
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("add_lin_n() call"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    Function must not be called by `x1' in this analysis"), std::string::npos)
        << printed;
}

} // namespace
