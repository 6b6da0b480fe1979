// The DC analysis's diagnostic output: the per-iteration annotation of
// dcDoNewton, the condition estimate it prints, and the device warnings
// after a converged point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_circuit.h"

namespace {

using namespace test_circuit;
using AnnotationFixture = CircuitFixture;

double number_after(const std::string &text, const std::string &label)
{
    size_t at = text.find(label);
    if (at == std::string::npos)
        return -1.0;
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// Two nodes, each fed by a current source into its own conductance to ground:
// the Jacobian is diag(2 S, 1000 S), whose infinity-norm condition number is
// 1000 / 2 = 500. The estimate of the inverse's norm may fall short of it by a
// little; the norm of the factors (0.5 S^-1) would give 0.25.
TEST_F(AnnotationFixture, ConditionNumberUsesTheNormOfTheLoadedMatrix)
{
    circuit(2, 0, {{Element::CurrentSource, 0, 1, 0, 1.0},
                   {Element::Conductance, 1, 0, 0, 2.0},
                   {Element::CurrentSource, 0, 2, 0, 1.0},
                   {Element::Conductance, 2, 0, 0, 1000.0}});
    dc.StatusLevel = 5;
    dc.NestLevel = 32767;
    double gmin = 0.0;
    int limited = 0;
    ::testing::internal::CaptureStdout();
    int used = dcDoNewton(&dc, &gmin, &limited, 0, nullptr);
    std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_GT(used, 0);
    expect_relative(x(1), 0.5);
    expect_relative(x(2), 1e-3);
    EXPECT_NEAR(number_after(text, "Condition number = "), 500.0, 5.0) << text;
}

} // namespace
