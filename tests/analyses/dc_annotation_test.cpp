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
struct AnnotationFixture : CircuitFixture {
    // dcDoNewton from zero at a status level; what it printed.
    std::string newton_at(int statusLevel, int *used)
    {
        dc.StatusLevel = statusLevel;
        dc.NestLevel = 32767;
        double gmin = 0.0;
        int limited = 0;
        ::testing::internal::CaptureStdout();
        *used = dcDoNewton(&dc, &gmin, &limited, 0, nullptr);
        return ::testing::internal::GetCapturedStdout();
    }
};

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
    int used = 0;
    std::string text = newton_at(5, &used);
    ASSERT_GT(used, 0);
    expect_relative(x(1), 0.5);
    expect_relative(x(2), 1e-3);
    EXPECT_NEAR(number_after(text, "Condition number = "), 500.0, 5.0) << text;
}

// StatusLevel 4: one pair of lines per iteration. From zero the first update
// of the divider is the solution itself (5 V at node 1) and the first
// residual the 5 V source's branch equation.
TEST_F(AnnotationFixture, StatusLevelFourShowsLargestUpdateAndResidual)
{
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Conductance, 2, 0, 0, 0.25e-3}});
    int used = 0;
    std::string text = newton_at(4, &used);
    ASSERT_GT(used, 0);
    size_t lines = 0;
    for (size_t at = text.find("Node Voltages (DeltaX FofX):"); at != std::string::npos;
         at = text.find("Node Voltages (DeltaX FofX):", at + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(used));
    EXPECT_NEAR(number_after(text, "Node Voltages (DeltaX FofX):"), 5.0, 1e-9) << text;
    EXPECT_NEAR(number_after(text, "Branch Eqns   (DeltaX FofX):"), -1e-3, 1e-12) << text;
}

// A kind that finds `warnings` instances out of their normal range.
int warnings = 0;
int strange_kind(ModelKnot *, char **slots, int *next, double *)
{
    int stored = 0;
    for (int i = 0; i < warnings; ++i) {
        std::string text = "Junction J" + std::to_string(i + 1) + " beyond its breakdown voltage";
        std::string name = "J" + std::to_string(i + 1);
        AddStrangeWarning(text.c_str(), name.c_str(), slots, next, &stored);
    }
    return stored;
}

TEST_F(AnnotationFixture, DeviceWarningsStopAtMaxWarnings)
{
    circuit(1, 0, {{Element::Conductance, 1, 0, 0, 1.0}});
    table.StrangeDC_Behavior = &strange_kind;
    data.MaxWarnings = 3;
    data.GiveAllWarnings = 1;
    struct Case {
        int found;
        int listed;
        bool etcetera;
    };
    for (const Case &c : {Case{2, 2, false}, Case{3, 3, false}, Case{5, 3, true}}) {
        SCOPED_TRACE(c.found);
        // A fresh message store: it keeps a warning budget of its own.
        CleanupErrorMessages();
        InitErrorMessages();
        warnings = c.found;
        ::testing::internal::CaptureStdout();
        dcCheckForStrangeBehavior(0);
        std::string text = ::testing::internal::GetCapturedStdout();
        size_t previous = 0;
        for (int i = 1; i <= 5; ++i) {
            std::string line = "    Junction J" + std::to_string(i) + " beyond its breakdown voltage.\n";
            size_t at = text.find(line);
            if (i <= c.listed) {
                // Listed in the order the kind found them.
                ASSERT_NE(at, std::string::npos) << text;
                EXPECT_GE(at, previous);
                previous = at;
            } else {
                EXPECT_EQ(at, std::string::npos) << text;
            }
        }
        EXPECT_EQ(text.find("Etcetera.\n") != std::string::npos, c.etcetera) << text;
    }
    table.StrangeDC_Behavior = nullptr;
}

} // namespace
