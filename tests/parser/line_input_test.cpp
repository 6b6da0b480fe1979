/*
 * Runs short netlist texts through the line input and compares the characters it delivers with
 * what the scanners should get. A test opens its text with the fixture's open, which stores a
 * stream in global_input and calls lex_init, then reads with lex_input until it returns 0. The
 * stream, line count and library depths are globals, so lex_uninit has to run before another text
 * is opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/line_input.h"
#include "parser/parser.h"
#include "utils/utils.h"
#include "utils/sewer.h"

namespace {

// Feeds text to the line reader and collects what the scanners would see.
class LineInput : public testing::Test {
protected:
    // Kept in the fixture so that the pointer passed to sewer_open stays valid after open returns.
    std::string source;

    void open(const std::string &text)
    {
        source = text;
        global_input = sewer_open(1, source.c_str(), nullptr, static_cast<int>(source.size()));
        ASSERT_EQ(lex_init(), 1);
    }

    void TearDown() override
    {
        // After LineRules this is the second lex_uninit in a row, so a repeated call must do no
        // harm.
        lex_uninit();
        EXPECT_EQ(global_input, nullptr);
        ClearErrors();
    }

    std::string read_all()
    {
        std::string result;
        for (int c; (c = lex_input()) != 0;)
            result += static_cast<char>(c);
        return result;
    }
};

} // namespace

TEST_F(LineInput, LineRules)
{
    // In the first case the backslash and newline become one blank and the next line keeps its
    // own, hence two blanks before 50. A tab turns into a blank even inside quotes, and a comment
    // shrinks to its semicolon.
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"R1 1 2\\\n 50\n", "R1 1 2  50\n"},
        {"V1 \"a\tb\"\t1\n", "V1 \"a b\" 1\n"},
        {"; comment with R1 1 2\nR2\n", ";\nR2\n"},
        {"C1 1 0\r\nC2\r\n", "C1 1 0\nC2\n"},
        {"#BL\nfrom library\n#EL\nmain\n", "from library\nmain\n"},
        {"no newline", "no newline"},
        {"", ""},
    };
    for (const Case &c : cases) {
        open(c.text);
        EXPECT_EQ(read_all(), c.expected) << c.text;
        EXPECT_EQ(lex_input(), 0);
        lex_uninit();
    }
}

TEST_F(LineInput, JoinedLinesCountBoth)
{
    open("a\\\nb\nc\n");
    EXPECT_EQ(pgrammarlineno, 1);
    while (lex_input() != '\n')
        ;
    // The scanner sees one newline but two source lines were used up, so the count goes from 1 to
    // 3.
    EXPECT_EQ(pgrammarlineno, 3);
}

TEST_F(LineInput, LongLinesGrowTheBuffer)
{
    std::string line(5000, 'x');
    open(line + "\nnext\n");
    EXPECT_EQ(read_all(), line + "\nnext\n");
}

TEST_F(LineInput, MessageBlocksBecomeReportsAndTheLineIsJoined)
{
    // The warning comes first: once an error is stored, the reporter holds
    // back later warnings.
    ClearErrors();
    testing::internal::CaptureStdout();
    open("last #BW\nwarned\n#EW\nline\na #BE\ncpp: line 3, Error: broken\n#EE\nb\n#BE\nunterminated\n");
    std::string text = read_all();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "last line\na b\n");
    EXPECT_NE(printed.find("cpp: line 3, Error: broken"), std::string::npos) << printed;
    EXPECT_NE(printed.find("warned"), std::string::npos) << printed;
    // A block still open at the end of input is dropped: its text reaches neither the scanners nor
    // the output.
    EXPECT_EQ(printed.find("unterminated"), std::string::npos) << printed;
}

TEST_F(LineInput, LibraryDepths)
{
    // The second #ELS closes nothing; the secured depth must stay at 0 instead of going to -1.
    open("#BLS\nsecret\n#ELS\n#ELS\n#BL\nplain\n");
    EXPECT_EQ(lex_input(), 's');
    EXPECT_EQ(in_secured_library, 1);
    while (lex_input() != 'p')
        ;
    EXPECT_EQ(in_secured_library, 0);
    EXPECT_EQ(in_unsecured_library, 1);
}

TEST_F(LineInput, PushbackAndStrings)
{
    open("ab\ncd\n");
    EXPECT_EQ(lex_input(), 'a');
    EXPECT_EQ(lex_input(), 'b');
    EXPECT_EQ(lex_input(), '\n');
    EXPECT_EQ(pgrammarlineno, 2);
    lex_unput('\n');
    // Pushing a newline back also takes back its line, so reading it again does not count it
    // twice.
    EXPECT_EQ(pgrammarlineno, 1);
    EXPECT_EQ(lex_input(), '\n');
    EXPECT_EQ(lex_input(), 'c');
    lex_unput('z');
    EXPECT_EQ(lex_input(), 'z');

    char text[] = "say \"\"hi\"\" twice";
    // Edits the array in place, turning each doubled quote into one.
    process_string(text);
    EXPECT_STREQ(text, "say \"hi\" twice");
}

TEST_F(LineInput, OnlyAWholeLineClosesAMessageBlock)
{
    // The block quotes a netlist line of 127 characters that ends in the
    // closing mark; read in pieces, its tail must not end the block early.
    ClearErrors();
    testing::internal::CaptureStdout();
    std::string quoted(127, 'q');
    open("a #BE\ncpp: line 1, Error: quoted\n" + quoted + "#EE\nstill quoted\n#EE\nb\n");
    std::string text = read_all();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "a b\n");
    EXPECT_NE(printed.find("still quoted"), std::string::npos) << printed;
}
