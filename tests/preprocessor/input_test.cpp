#include "preprocessor_fixture.h"

using Input = PreprocessorTest;

TEST_F(Input, CommentsSeparateTokens)
{
    EXPECT_EQ(text_only(run("a/* x */b\n")), "a b\n");
    EXPECT_EQ(text_only(run("a /* x */ b\n")), "a b\n");
    EXPECT_EQ(text_only(run("a /* spans\nlines */ b\nc\n")), "a b\nc\n");
    EXPECT_EQ(text_only(run("a / b // c\n")), "a / b // c\n");
    std::string out = run("a /* never closed\n");
    EXPECT_TRUE(has(out, "Warning: EOF in comment")) << out;
}

TEST_F(Input, NetlistCommentLinesAreNotSpecialToTheReader)
{
    // A quote in a ';' comment line still opens a literal up to its line end,
    // and a comment opener still runs to its closer across lines.
    std::string out = run("; it's\nx\n; see /* here\ny */ z\n");
    EXPECT_EQ(text_only(out), "; it's\nx\n; see z\n") << out;
}

TEST_F(Input, BackslashNewlineJoinsLinesAndResynchronises)
{
    std::string out = run("a \\\nb\nc\n");
    EXPECT_EQ(out, "# 1 \"\"\n\na b\n# 3\nc\n\n");
}

TEST_F(Input, LongRunsOfBackslashesOnlyJoinAtTheNewline)
{
    // Found by fuzzing: each backslash used to look ahead through the reader
    // again, and a long run of them lost its place.
    std::string out = run("x" + std::string(40, '\\') + "\ny\n");
    EXPECT_EQ(text_only(out), "x" + std::string(39, '\\') + "y\n") << out;
}

TEST_F(Input, ASlashEndingAMacroBodyIsJustASlash)
{
    // Found by fuzzing: the look for a comment after the slash read on into
    // the line below, and the name before the macro was read again and again.
    std::string out = run("#define R a/\ne R(x\n");
    EXPECT_EQ(text_only(out), "e a/(x\n") << out.substr(0, 300);
}

TEST_F(Input, LongNamesKeepTheirFirst128Characters)
{
    std::string name(200, 'n');
    std::string out = run("#define " + name + " hit\n" + name.substr(0, 128) + "\n" + name + "\n");
    EXPECT_EQ(text_only(out), "hit\nhit\n");
    reinit_preprocessor();
    out = run(name + "\n");
    EXPECT_EQ(text_only(out), name.substr(0, 128) + "\n");
}

// A name is read a run at a time from the input's buffer: one that a line
// join cuts, or that runs across the end of a file's read buffer (lines are
// read 4095 bytes at a time), is still one name.
TEST_F(Input, ANameCutByALineJoinOrTheReadBufferIsOneName)
{
    EXPECT_EQ(text_only(run("#define abcd hit\nab\\\ncd\n")), "hit\n");
    std::string lead(4092, ';');
    std::string out = run("#define abcdefgh hit\n" + lead + "abcdefgh\n");
    EXPECT_EQ(text_only(out), lead + "hit\n");
}

TEST_F(Input, NamesSharingABucketAreKeptApart)
{
    std::string out = run("#define ab first\n#define ba second\nab ba\n#undef ab\nab ba\n");
    EXPECT_EQ(text_only(out), "first second\nab second\n");
}

TEST_F(Input, FormFeedsAreBlanksAndNumbersAreCopiedWhole)
{
    EXPECT_EQ(text_only(run("a\fb\vc\n")), "a b c\n");
    EXPECT_EQ(text_only(run("#define e 9\n1e5 0x1Fe .5e+3 2.5e-3UL 3e\n")), "1e5 0x1Fe .5e+3 2.5e-3UL 3e\n");
}

TEST_F(Input, BinaryBytesDoNotBreakTheRun)
{
    std::string text("a\0b\n\x1d\x1e\x1f\x7f\x9f c\n", 13);
    std::string out = run(text);
    EXPECT_TRUE(has(out, "c\n")) << out;
}

// A line of names that no macro begins with, numbers, blanks and operators is
// copied in one piece; these cases hold the copy to what reading it token by
// token gives (worked out by hand from the reader's rules: leading and
// trailing blanks dropped, every other run of blanks one blank).
TEST_F(Input, PlainLinesKeepTheirTokensAndLoseTheirExtraBlanks)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"R:r1  n0_0\t n0_1   R=1593.5   \n", "R:r1 n0_0 n0_1 R=1593.5\n"},
        {"\t a=b+c*(d-1)[2]#x@{y}~!%&|?^<>,;  \n", "a=b+c*(d-1)[2]#x@{y}~!%&|?^<>,;\n"},
        {"  .5 1.e3 0x1F 7UL . 3.4.5\n", ".5 1.e3 0x1F 7UL . 3.4.5\n"},
        {"$a b$ c\n", "$a b$ c\n"},
        // Tokens one blank apart come out as they are; the first run that is
        // not one blank, at the start, inside or at the end of the line,
        // changes the copy from there on only.
        {"R:r1 n0_0 n0_1 R=1593.5\n", "R:r1 n0_0 n0_1 R=1593.5\n"},
        {"a b\tc d\n", "a b c d\n"},
        {"a b c  d e\n", "a b c d e\n"},
        {"a b c \n", "a b c\n"},
        {" a b\n", "a b\n"},
    };
    for (const Case &c : cases) {
        reinit_preprocessor();
        EXPECT_EQ(run(c.text), std::string("# 1 \"\"\n\n") + c.expected + "\n") << c.text;
    }
}

// A macro name may follow a number with no blank between them: the number
// ends where the reader ends it (a suffix letter belongs to the number, a
// second exponent or a letter past the digits does not), and what follows is
// replaced.
TEST_F(Input, ANameAfterANumberIsStillReplaced)
{
    std::string out = run("#define x 9\n#define U 8\n1x 2.5e3U 0xAx 7Lx 1e5e3x .x\n");
    EXPECT_EQ(text_only(out), "19 2.5e3U 0xA9 7L9 1e5e3x .9\n") << out;
}

// Lines copied in one piece still count: a later line knows its number, and a
// macro named after them is replaced on a line otherwise plain.
TEST_F(Input, PlainLinesCountAndMacrosAfterThemAreReplaced)
{
    std::string out = run("#define q 5\na b\n  c  d  \nk=q r=__LINE__\n");
    EXPECT_EQ(text_only(out), "a b\nc d\nk=5 r=4\n") << out;
}
