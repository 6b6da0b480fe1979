/*
 * Runs the error and warning reporter and compares the text it prints, and the error level it
 * leaves in the circuit and in gError, with exact expectations. A fixture installs a fresh circuit
 * in the globals before each of its tests and captures stdout around each report. The reporter
 * keeps state between calls, namely the stored error level and the warnings already seen, so the
 * order of reports within a test decides what still shows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

// A bare circuit record as the reporter sees it, with the option defaults.
class ReporterTest : public ::testing::Test {
protected:
    CircuitData data{};

    void SetUp() override
    {
        // Zeroing has to come first, as it would wipe the defaults assigned below.
        std::memset(&data, 0, sizeof data);
        data.MaxWarnings = 10;
        data.GiveAllWarnings = 1;
        data.StageName = "initialization";
        gCircuit = &data;
        gError = 0;
        gProgramName = "ZVKELVOSIM";
        InitErrorMessages();
    }
    void TearDown() override
    {
        CleanupErrorMessages();
        // The circuit is a member of the fixture, which ends with the test, so the global must not
        // keep pointing at it.
        gCircuit = nullptr;
        gError = 0;
        gProgramName = nullptr;
    }

    // Returns what the callable prints to stdout and discards its result. A failing EXPECT inside
    // the callable prints there too, so its report ends up in the returned text. Calls must not
    // nest, because GoogleTest allows one stdout capture at a time.
    template <typename F> std::string shown(F report)
    {
        ::testing::internal::CaptureStdout();
        report();
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(ReporterTest, HeadersNameProgramPlaceStageAndInstance)
{
    data.StageName = "DC";
    data.InstanceName = "DC1";
    EXPECT_EQ(shown([] { PrintErrorMessages(3, "R1", "    too small\n"); }),
              "\nWarning detected by ZVKELVOSIM in R1 during DC `DC1'.\n    too small\n");
    EXPECT_EQ(shown([] { PrintErrorMessages(1, nullptr, "    hello\n"); }),
              "\nMessage from ZVKELVOSIM during DC `DC1'.\n    hello\n");
    // The error comes last because a stored error would silence the lower levels. The caller gets
    // 5 back, while the level stored is 4.
    EXPECT_EQ(shown([] { EXPECT_EQ(PrintErrorMessages(5, "X", "    bad %d\n", 7), 5); }),
              "\nError detected by ZVKELVOSIM in X during DC `DC1'.\n    bad 7\n");
    EXPECT_EQ(data.ErrorLevel, 4);
    EXPECT_EQ(gError, 4);
}

TEST_F(ReporterTest, WithoutProgramNameTheSimulatorIsNamed)
{
    gProgramName = nullptr;
    gCircuit = nullptr;
    EXPECT_EQ(shown([] { PrintErrorMessages(3, nullptr, "w\n"); }), "\nWarning detected by  the simulator.\nw\n");
    EXPECT_EQ(shown([] { PrintErrorMessages(5, nullptr, "e\n"); }), "\nError detected by the simulator.\ne\n");
}

TEST_F(ReporterTest, FixedTextsOfSpecialLevels)
{
    EXPECT_EQ(shown([] { PrintErrorMessages(2, nullptr, nullptr); }),
              "\nWarning detected by ZVKELVOSIM during initialization.\n    Matrix is ill-conditioned.\n");
    // The same small-pivot warning again is a repeat of the empty key.
    EXPECT_EQ(shown([] { PrintErrorMessages(2, nullptr, nullptr); }), "");
    // Level 8 has its own fixed text, so the message passed in does not appear.
    EXPECT_EQ(shown([] { PrintErrorMessages(8, nullptr, "ignored"); }),
              "\nError detected by ZVKELVOSIM during initialization.\n    No convergence.\n");
}

TEST_F(ReporterTest, SingularMatrixWithoutMatrixNamesNoNode)
{
    EXPECT_EQ(shown([] { PrintErrorMessages(7, nullptr, nullptr); }),
              "\nError detected by ZVKELVOSIM during initialization.\n    Matrix is singular.\n");
}

TEST_F(ReporterTest, InsufficientMemoryRequestsResourceReport)
{
    // SetUp does not reset this flag, so the test clears it before and after.
    gResourceUsageRequested = 0;
    std::string text = shown([] { PrintErrorMessages(9, nullptr, "x"); });
    EXPECT_NE(text.find("    Insufficient memory available.\n"), std::string::npos);
    EXPECT_EQ(gResourceUsageRequested, 1);
    gResourceUsageRequested = 0;
}

TEST_F(ReporterTest, OnceAnErrorIsStoredOnlyLevelsSixAndTenShow)
{
    shown([] { PrintErrorMessages(5, nullptr, "first\n"); });
    EXPECT_EQ(shown([] { PrintErrorMessages(1, nullptr, "later message\n"); }), "");
    EXPECT_EQ(shown([] { PrintErrorMessages(5, nullptr, "second error\n"); }), "");
    // Level 6 gets through although the error from the first call is still stored.
    EXPECT_NE(shown([] { PrintErrorMessages(6, nullptr, "level six\n"); }).find("level six"), std::string::npos);
    EXPECT_EQ(ClearErrors(), 1);
    EXPECT_EQ(data.ErrorLevel, 0);
    EXPECT_NE(shown([] { PrintErrorMessages(1, nullptr, "after clear\n"); }).find("after clear"), std::string::npos);
}

TEST_F(ReporterTest, ClearErrorsKeepsExhaustedMemory)
{
    // Both levels are set by hand so that they differ: 9 in the circuit, 0 in the global.
    data.ErrorLevel = 9;
    gError = 0;
    EXPECT_EQ(ClearErrors(), 1); // the global level was cleared
    EXPECT_EQ(data.ErrorLevel, 9);
    // A warning now shows as the memory error and leaves 4 stored.
    std::string text = shown([] { PrintErrorMessages(3, nullptr, "w\n"); });
    EXPECT_NE(text.find("Insufficient memory available"), std::string::npos);
    EXPECT_EQ(data.ErrorLevel, 4);
    gResourceUsageRequested = 0;
}

TEST_F(ReporterTest, RepeatedWarningsShowOnceUntilFlushed)
{
    EXPECT_NE(shown([] { PrintErrorMessages(3, nullptr, "same\n"); }), "");
    EXPECT_EQ(shown([] { PrintErrorMessages(3, nullptr, "same\n"); }), "");
    EXPECT_TRUE(WarningsOccurred());
    // Flushing forgets the texts already seen, so the same warning counts as new again.
    FlushWarningMessages();
    EXPECT_NE(shown([] { PrintErrorMessages(3, nullptr, "same\n"); }), "");
}

TEST_F(ReporterTest, WarningLimitsBeforeAndAfterSetUp)
{
    // Before set-up the first MaxWarnings distinct warnings show.
    data.MaxWarnings = 3;
    // Each text is different, so only the limit can hold one back: w0, w1 and w2 show, w3 and w4
    // do not.
    int showing = 0;
    for (int i = 0; i < 5; ++i)
        if (!shown([i] { PrintErrorMessages(3, nullptr, "w%d\n", i); }).empty())
            ++showing;
    EXPECT_EQ(showing, 3);

    // After set-up a warning shows only while the count including it stays below MaxWarnings.
    CleanupErrorMessages();
    // The cleanup above restarts the count. With a limit of 10, v0 to v8 bring it to 1 through 9
    // and show; v9 makes it 10 and stays hidden, as do the rest.
    data.MaxWarnings = 10;
    data.SetUpFinished = 1;
    data.StageName = "DC";
    showing = 0;
    for (int i = 0; i < 15; ++i)
        if (!shown([i] { PrintErrorMessages(3, nullptr, "v%d\n", i); }).empty())
            ++showing;
    EXPECT_EQ(showing, 9);

    CleanupErrorMessages();
    // With a limit of 0 even the first warning is hidden.
    data.MaxWarnings = 0;
    EXPECT_EQ(shown([] { PrintErrorMessages(3, nullptr, "none\n"); }), "");
}

TEST_F(ReporterTest, LongTextsAreNeverCut)
{
    std::string huge(300000, 'x');
    std::string text = shown([&] { PrintErrorMessages(5, nullptr, "%s\n", huge.c_str()); });
    EXPECT_NE(text.find(huge), std::string::npos);
}

TEST_F(ReporterTest, SystemErrorNamesTheCauseWithCapital)
{
    // The second line of the report is the system's text for errno, so errno must be set before
    // the call.
    errno = ENOENT;
    std::string text = shown([] { SystemErrorMessage(4, "Unable to open file `%s'", "out.raw"); });
    EXPECT_EQ(text, "\nError: Unable to open file `out.raw'.\n    No such file or directory.\n");
    EXPECT_EQ(data.ErrorLevel, 4);
}

TEST_F(ReporterTest, OutOfMemoryAdviceAndUnits)
{
    double amount = 0;
    const char *unit = nullptr;
    mem_units(100, &amount, &unit);
    EXPECT_STREQ(unit, "bytes");
    // Units step by 1024: 2048 bytes give 2.0 kilobytes, and 3 * 1048576 bytes give 3.0 megabytes.
    mem_units(2048, &amount, &unit);
    EXPECT_STREQ(unit, "kilobytes");
    EXPECT_DOUBLE_EQ(amount, 2.0);
    mem_units(3 * 1048576, &amount, &unit);
    EXPECT_STREQ(unit, "megabytes");
    EXPECT_DOUBLE_EQ(amount, 3.0);
    std::string text = shown([] { EXPECT_EQ(HandleOutOfMemoryError(1000, 9, "HB"), 9); });
    EXPECT_NE(text.find("Error detected by ZVKELVOSIM in HB"), std::string::npos);
    EXPECT_NE(text.find("was allocated before the simulator ran out of memory"), std::string::npos);
}

TEST_F(ReporterTest, StrangeWarningsFillSlotsDownward)
{
    data.MaxWarnings = 2;
    ASSERT_EQ(InitSmokeName(), 1);
    char *slots[3] = {nullptr, nullptr, nullptr};
    // The next free index starts at the top slot and goes 2, 1, 0, then -1 once the table is full.
    // The fourth call changes neither the index nor the count.
    int next = 2, count = 0;
    AddStrangeWarning("a", "Q1", slots, &next, &count);
    AddStrangeWarning("b", "Q2", slots, &next, &count);
    AddStrangeWarning("c", "Q3", slots, &next, &count);
    AddStrangeWarning("d", "Q4", slots, &next, &count); // table full
    EXPECT_EQ(next, -1);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(slots[2], "a");
    // A name is stored under the same index as its warning text, so "a" and "Q1" both sit at 2.
    EXPECT_STREQ(GetSmokeName(2), "Q1");
    EXPECT_STREQ(GetSmokeName(0), "Q3");
    // The slot texts belong to the caller, who frees them with MMfree.
    for (char *s : slots)
        MMfree(s);
    EXPECT_EQ(DeinitSmokeName(-1, 1), -1);
}

// Level 10 ends the process, so EXPECT_EXIT runs the call in a child process and checks that it
// exits with status 255. There is no fixture here, so the test sets the globals itself.
TEST(ReporterDeathTest, FatalLevelEndsTheProgram)
{
    gCircuit = nullptr;
    gError = 0;
    EXPECT_EXIT(PrintErrorMessages(10, nullptr, "    fatal\n"), ::testing::ExitedWithCode(255), "");
}

} // namespace
