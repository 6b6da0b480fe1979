// The simulator's words called from the interpreter in this process: their
// answers and argument errors, with the messages they write.
#include <gtest/gtest.h>

#include <string>

#include "admin/ksl_startup.h"
#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "parser/parser.h"
#include "simksl/simksl.h"

namespace {

struct Commands : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 1, ServerVocs)); }
    // The value of an expression rendered as source text; the error stream's
    // text in `errors`.
    std::string value_of(const std::string &expression)
    {
        ::testing::internal::CaptureStderr();
        VALUE_HEADER *value = autil_evaluate("KSL", expression.c_str());
        errors = ::testing::internal::GetCapturedStderr();
        char text[256] = "";
        autil_identify(value, text, sizeof text);
        aval_free_value(value);
        return text;
    }
    std::string errors;
};

TEST_F(Commands, AnswersAndArgumentErrors)
{
    EXPECT_EQ(kSimulatorWordCount, 41);
    struct Case {
        // error: a part of the reported text, or ""; a reported argument error
        // fails the statement, so its value is null.
        const char *expression, *value, *error;
    } cases[] = {
        {"GetSimulatorVersion()", "0.0001", ""},
        {"DisplayErrorMessage(11, \"x\")", "NULL", "parameter out of range: 1st argument"},
        {"DisplayErrorMessage(\"3\", \"x\")", "NULL", "wrong type of parameter"},
        {"SetSimulatorKSLversion()", "NULL", "parameter missing"},
        {"SetSimulatorKSLversion(\"2\")", "NULL", "wrong type of parameter"},
        {"SetSimulatorKSLversion(2.5)", "TRUE", ""},
        {"SimProcessDATA(1, \"   \")", "FALSE", ""},
        {"SimProcessDATA(1, \" LINE a b\")", "TRUE", ""},
        {"FlattenCircuit(\"no\")", "NULL", ""},
        {"xgetnetlistfile(3)", "NULL", "simksl0001 (column 33 in xgetnetlistfile) Bad arguments"},
        {"AnalyzeCircuit(5)", "NULL", ""},
        {"SetProjectDirectory()", "FALSE", ""},
        {"Lo_pwd()", "\"D.\"", ""},
        {"Lo_pop()", "\"Dpop_error\"", ""},
        {"Lo_cd(\"a\")", "\"Dcd_error\"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(value_of(c.expression), c.value) << c.expression << errors;
        if (*c.error) {
            EXPECT_NE(errors.find(c.error), std::string::npos) << c.expression << ": " << errors;
        }
    }
    EXPECT_DOUBLE_EQ(ksl_version, 2.5);
    EXPECT_EQ(analysis_in_progress, 0);
}

TEST_F(Commands, BackAnnotationRequestsAreCheckedByTheirWordCount)
{
    for (const char *command : {"DC_SOLUTION x", "DC_OP_POINT r1 DETAIL x y", "OTHER a b", ""})
        EXPECT_EQ(value_of(std::string("BackAnnotate(1, \"") + command + "\")"), "5") << command;
    EXPECT_EQ(value_of("BackAnnotate(\"1\", \"DC_SOLUTION . x\")"), "NULL");
    EXPECT_NE(errors.find("Bad arguments"), std::string::npos) << errors;
}

TEST_F(Commands, ReportsGoThroughTheReporter)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(value_of("DisplayErrorMessage(1, \"a message for the user\")"), "TRUE");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("a message for the user"), std::string::npos) << out;
}

// In layout mode every request ends with exactly one verdict line on the
// status channel, after the "$wak" block of a failure; outside it none.
TEST_F(Commands, LayoutRequestsEndWithOneVerdictLine)
{
    struct Case {
        const char *request, *value, *written;
    } cases[] = {
        {"Lo_pwd()", "\"D.\"", "$ack\n"},
        // No circuit: the pop fails with status 2 and a nak without position or message.
        {"Lo_pop()", "\"Dpop_error\"", "$wak\nThe subcircuit stack is empty.\n$end\n$nak 2 -1 \"\"\n"},
        {"Lo_cd(\"sub\")", "\"Dcd_error\"", "$wak\nThere is no subcircuit named `sub'.\n$end\n$nak 2 -1 \"\"\n"},
        {"Lo_push(\"sub\")", "\"Dpush_error\"", "$wak\nThere is no subcircuit named `sub'.\n$end\n$nak 2 -1 \"\"\n"},
    };
    for (int layout : {1, 0}) {
        for (const Case &c : cases) {
            processing_for_layout = (unsigned char)layout;
            lo_init_ack();
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(value_of(c.request), c.value) << c.request << errors;
            std::string written = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(written, layout ? c.written : "") << c.request;
        }
    }
    processing_for_layout = 0;
    ip_fatal_errors = 0;
}

TEST_F(Commands, AnInterruptOtherThanKillIsOnlyReported)
{
    ServerFBreak = 1;
    std::snprintf(ServerFBreakMsg, sizeof ServerFBreakMsg, "PAUSE");
    ::testing::internal::CaptureStderr();
    CheckForIntrKillInternal(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nUnknown interrupt message received: \"PAUSE\"\n\n");
    EXPECT_EQ(ServerFBreak, 0);
}

} // namespace
