// DC sensitivities of a resistive divider against the analytic derivatives of
// its closed-form solution. The divider's conductances are circuit variables
// here through a small variable service of the test: altering one changes the
// element the test kind stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dc_test_variables.h"

namespace {

using namespace test_circuit;

constexpr double kV = 5.0, kG1 = 1e-3, kG2 = 0.25e-3;

struct SensitivityFixture : CircuitFixture {
    test_variables::Installed variables;
    Analysis analysis{};
    char *names[3] = {const_cast<char *>("g1"), const_cast<char *>("g2"), const_cast<char *>("freq")};
    char *branch_names[2] = {nullptr, const_cast<char *>("v1.i")};

    void SetUp() override
    {
        CircuitFixture::SetUp();
        analysis.name = const_cast<char *>("DC1");
        analysis.private_record = &dc;
        dc.NestLevel = 32767;
        data.BranchNames = branch_names;
        // Element 0 the 5 V source (branch 3), 1 and 2 the divider, 3 a node
        // that nothing drives.
        circuit(3, 1, {{Element::VoltageSource, 1, 0, 4, kV},
                       {Element::Conductance, 1, 2, 0, kG1},
                       {Element::Conductance, 2, 0, 0, kG2},
                       {Element::Conductance, 3, 0, 0, 1e-3}});
        double gmin = 0.0;
        int limited = 0;
        ASSERT_GT(dcDoNewton(&dc, &gmin, &limited, 0, nullptr), 0);
    }
    void TearDown() override
    {
        dcFreeSensitivityRequest(&dc);
        CircuitFixture::TearDown();
    }
};

// v2 = V g1/(g1+g2) and the source current i = -V g1 g2/(g1+g2). Slot 5 holds
// the node voltages variable by variable, slot 6 the branch current.
TEST_F(SensitivityFixture, DerivativesMatchTheDividerFormula)
{
    dc.DerivativeCount = 3;
    dc.DerivativeNames = names;
    ASSERT_EQ(dcSetUpSensitivityRequest(&dc, &analysis), 1);
    ASSERT_EQ(dcSensitivityAnalysisIsRequired(dc.Sensitivity), 1);
    dcDoSensitivity(&analysis, nullptr, nullptr);
    double s = kG1 + kG2;
    const double *voltages = dc.Results[0];
    const double *current = dc.Results[1];
    ASSERT_NE(voltages, nullptr);
    ASSERT_NE(current, nullptr);
    // Per variable: nodes 1, 2, 3.
    const double expected_voltages[] = {0, kV * kG2 / (s * s), 0, 0, -kV * kG1 / (s * s), 0, 0, 0, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(voltages[k], expected_voltages[k], 1e-6 * kV / s) << k; // V/S scale: 4000
    expect_relative(current[0], -kV * kG2 * kG2 / (s * s), 1e-5);
    expect_relative(current[1], -kV * kG1 * kG1 / (s * s), 1e-5);
    EXPECT_EQ(current[2], 0.0); // frequency
    // The divider is untouched by the differences taken.
    EXPECT_DOUBLE_EQ(gElements[1].value, kG1);
    expect_relative(x(2), kV * kG1 / s);
}

// Normalised: (dv2/dg1) g1/v2 = g2/(g1+g2) and (dv2/dg2) g2/v2 = -g2/(g1+g2);
// for the current g2/(g1+g2) and g1/(g1+g2). Node 3 sits at 0 V: its
// sensitivity cannot be formed and is reported as 1e300 with a warning.
TEST_F(SensitivityFixture, SensitivitiesAreNormalisedDerivatives)
{
    dc.SensitivityCount = 2;
    dc.SensitivityNames = names;
    ASSERT_EQ(dcSetUpSensitivityRequest(&dc, &analysis), 1);
    ::testing::internal::CaptureStdout();
    dcDoSensitivity(&analysis, nullptr, nullptr);
    std::string text = ::testing::internal::GetCapturedStdout();
    double s = kG1 + kG2;
    const double *voltages = dc.Results[2];
    const double *current = dc.Results[3];
    ASSERT_NE(voltages, nullptr);
    ASSERT_NE(current, nullptr);
    EXPECT_NEAR(voltages[0], 0.0, 1e-9);
    EXPECT_NEAR(voltages[1], kG2 / s, 1e-5);
    EXPECT_EQ(voltages[2], 1e300);
    EXPECT_NEAR(voltages[4], -kG2 / s, 1e-5);
    EXPECT_EQ(voltages[5], 1e300);
    EXPECT_NEAR(current[0], kG2 / s, 1e-5);
    EXPECT_NEAR(current[1], kG1 / s, 1e-5);
    EXPECT_NE(text.find("has zero value.\n    Its sensitivity cannot be calculated.\n"), std::string::npos) << text;
}

// Nothing asked: no request, no arrays.
TEST_F(SensitivityFixture, NoVariablesNoRequest)
{
    ASSERT_EQ(dcSetUpSensitivityRequest(&dc, &analysis), 1);
    EXPECT_EQ(dcSensitivityAnalysisIsRequired(dc.Sensitivity), 0);
    for (double *results : dc.Results)
        EXPECT_EQ(results, nullptr);
}

} // namespace
