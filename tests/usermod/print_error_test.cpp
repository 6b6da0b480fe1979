// The reporter of model code: its header and indentation, the duplicate
// store for warnings, the memory line, and the error level an error raises
// even where its text would not print.
#include <string>

#include <gtest/gtest.h>

#include "ardent_objects/userdefs.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

std::string printed(void (*report)())
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    report();
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

class ModelReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = gCircuit;
        gCircuit = nullptr;
        gError = 0;
    }
    void TearDown() override
    {
        gCircuit = saved_;
        gError = 0;
    }
    CircuitData *saved_ = nullptr;
};

TEST_F(ModelReports, AnErrorIsFramedLineByLineAndRaisesTheErrorLevel)
{
    std::string out = printed([] { PrintError(2, "first line\nsecond %d", 2); });
    const std::string program = gProgramName ? gProgramName : "the simulator";
    EXPECT_NE(out.find("\nError detected by " + program + ".\n    first line\n    second 2\n\n"), std::string::npos)
        << out;
    EXPECT_EQ(gError, 4);
}

TEST_F(ModelReports, TheMemoryReportNeedsNoText)
{
    std::string out = printed([] { PrintError(3, nullptr); });
    EXPECT_NE(out.find(".\n    Insufficient memory available.\n\n"), std::string::npos) << out;
    EXPECT_EQ(gError, 4);
}

TEST_F(ModelReports, AWarningPrintsOnce)
{
    // The duplicate store is the circuit's.
    CircuitData circuit{};
    circuit.GiveAllWarnings = 1;
    circuit.MaxWarnings = 10;
    gCircuit = &circuit;
    std::string first = printed([] { PrintError(1, "a model warning seen once %s", "only"); });
    std::string second = printed([] { PrintError(1, "a model warning seen once %s", "only"); });
    EXPECT_NE(first.find("\nWarning detected by "), std::string::npos) << first;
    EXPECT_NE(first.find("    a model warning seen once only\n"), std::string::npos) << first;
    EXPECT_EQ(second.find("a model warning seen once"), std::string::npos) << second;
    EXPECT_EQ(gError, 0);
    gCircuit = nullptr;
}

TEST_F(ModelReports, AnErrorUnderQuietWarningOptionsStillPrintsAndCounts)
{
    // With a circuit whose warnings are off, warnings stay quiet; an error
    // prints and raises the level.
    CircuitData circuit{};
    circuit.GiveAllWarnings = 0;
    circuit.MaxWarnings = 10;
    gCircuit = &circuit;
    std::string warning = printed([] { PrintError(1, "a quiet model warning"); });
    EXPECT_EQ(warning.find("a quiet model warning"), std::string::npos) << warning;
    std::string error = printed([] { PrintError(2, "a model error under quiet options"); });
    EXPECT_NE(error.find("    a model error under quiet options\n"), std::string::npos) << error;
    EXPECT_EQ(gError, 4);
    gCircuit = nullptr;
}

TEST_F(ModelReports, SlotTypeChecksNameBothTypes)
{
    ArdentParamValue slot{ARDENT_INTEGER, 1, {0.0}};
    EXPECT_EQ(verify_ardent_parameter(&slot, ARDENT_INTEGER), 1);
    std::string out = printed([] {
        ArdentParamValue real{ARDENT_REAL, 1, {1.0}};
        verify_ardent_parameter(&real, ARDENT_STRING);
    });
    EXPECT_NE(out.find("DEBUG: parameter should be type `String', but is `Real'."), std::string::npos) << out;
    EXPECT_STREQ(param_type_string(7), "<illegal unknown type>");
    EXPECT_STREQ(param_type_string(5), "Substrate reference");
    EXPECT_STREQ(ardent_param_type_string(-1), "UNKNOWN (not set)");
    UserParamValue good{};
    good.type = USER_REAL;
    EXPECT_EQ(verify_parameter(&good, USER_REAL), 0);
}

} // namespace
