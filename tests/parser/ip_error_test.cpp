/*
 * Checks how parser errors are counted, printed and handed on, by raising them directly or by
 * parsing broken netlist text. The tests read the result from captured output, from the global
 * counters, or from the variables that a hook function fills. Several set parser globals first, so
 * the order of setting, parsing and resetting matters.
 */
#include <string>

#include "parser_fixture.h"

namespace {
int online_level = 0, online_column = 0, online_with_line = 0;
// Holds its own copy, so the text can still be compared after the hook has returned.
std::string online_text;
void online(int level, const char *text, int column, int withLine)
{
    online_level = level;
    online_text = text;
    online_column = column;
    online_with_line = withLine;
}
} // namespace

using ParserErrors = ParserFixture;

TEST_F(ParserErrors, KindsCountAsWarningsOrErrorsAndKindZeroIsSilent)
{
    ::testing::internal::CaptureStdout();
    ip_error(0, "    nothing %d", 1);
    std::string silent = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(silent, "");
    EXPECT_EQ(ip_warnings + ip_fatal_errors, 0);
    ::testing::internal::CaptureStdout();
    ip_error(1, "    a warning about %s", "r1");
    ip_error_with_line_number(3, "    an error %d%%", 5);
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(ip_warnings, 1);
    EXPECT_EQ(ip_fatal_errors, 1);
    EXPECT_NE(text.find("    a warning about r1"), std::string::npos) << text;
    EXPECT_NE(text.find("  In file `<input netlist>' at, or just before, line"), std::string::npos) << text;
    EXPECT_NE(text.find("    an error 5%"), std::string::npos) << text;
}

TEST_F(ParserErrors, ASecuredLibraryHidesTheLine)
{
    in_secured_library = 1;
    // The status is 0 even for broken text, so only the output shows the syntax error.
    ASSERT_EQ(parse("R:r1 1 2 r=(secret\n"), 0);
    in_secured_library = 0;
    EXPECT_NE(output.find("Syntax error in component call."), std::string::npos) << output;
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    EXPECT_EQ(output.find("In file"), std::string::npos) << output;
}

TEST_F(ParserErrors, OnlineModeHandsSyntaxErrorsToTheAcknowledgementLayer)
{
    processing_for_layout = 1;
    lo_handle_syntax_error_hook = online;
    ASSERT_EQ(parse("R:r1 1 2 r=(3\nground gnd\n"), 0);
    EXPECT_EQ(online_level, 2);
    EXPECT_EQ(online_text, "    Unexpected line in the netlist.");
    EXPECT_EQ(online_with_line, 0);
    ip_init();
    ASSERT_EQ(parse("f(x = 1\n"), 0);
    // Level and line flag both differ from the first parse's 2 and 0, so values left over from
    // that call could not pass here.
    EXPECT_EQ(online_level, 1); // a broken function is only a warning there
    EXPECT_EQ(online_column, 3);
    EXPECT_EQ(online_with_line, 1);
    processing_for_layout = 0;
    lo_handle_syntax_error_hook = nullptr;
}

TEST_F(ParserErrors, ReportOfTheCounts)
{
    ip_warnings = 1;
    ip_fatal_errors = 2;
    ::testing::internal::CaptureStdout();
    report_errors();
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "\n1 warning detected in input file.\n2 errors detected in input file.\n");
}

TEST_F(ParserErrors, TheCaretWindowFollowsTheColumnOnLongLines)
{
    // A call with 7000 nodes and a broken value at its end: the shown window
    // starts 5000 characters before the column, moved back in steps of 8.
    std::string line = "X:x1";
    for (int i = 0; i < 7000; ++i)
        line += " n";
    line += " p=(\n";
    ASSERT_EQ(parse(line.c_str()), 0);
    size_t caret = output.find('^');
    ASSERT_NE(caret, std::string::npos);
    // With no newline before the caret, rfind gives npos, and adding 1 wraps to 0, the start of
    // the output.
    size_t caretLineStart = output.rfind('\n', caret) + 1;
    size_t blanks = caret - caretLineStart - 4;
    int column = static_cast<int>(line.size()) - 1 + 1; // the newline token's column plus one
    int start = column - 5000;
    // Here the line has 4 + 14000 + 5 = 14009 characters, so start begins at 9009 and drops 624
    // times by 8 to 4017, where 4017 + 9992 just reaches 14009. The caret then follows 9992
    // blanks.
    while (start > 0 && start + 9992 > static_cast<int>(line.size()))
        start -= 8;
    EXPECT_EQ(static_cast<int>(blanks), column - start);
}
