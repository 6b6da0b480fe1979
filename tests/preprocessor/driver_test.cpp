/*
 * Covers the preprocessor's options, its line markers and the form of its reports. Most tests pass
 * a text and a list of options to run and compare the output, either exactly or through text_only
 * where markers do not matter. The last test drives init_preprocessor, preprocess_line and
 * uninit_preprocessor directly. Macros outlast a single run, so the order of runs within a test
 * can matter.
 */
#include "preprocessor_fixture.h"

using Driver = PreprocessorTest;

TEST_F(Driver, BlankInputGivesOnlyTheFirstMarkerAndNewlines)
{
    // Three blank lines and no input at all give the same output: blank lines at the end are not
    // reproduced.
    EXPECT_EQ(run("\n\n   \n"), "# 1 \"\"\n\n\n");
    EXPECT_EQ(run(""), "# 1 \"\"\n\n\n");
}

TEST_F(Driver, BlanksBetweenTokensBecomeOneAndEndsAreTrimmed)
{
    EXPECT_EQ(run("a   b\t c \n"), "# 1 \"\"\n\na b c\n\n");
}

TEST_F(Driver, OutputLinesFollowInputLines)
{
    // Up to four skipped lines are written as newlines, five or more as a marker.
    EXPECT_EQ(run("a\n\n\n\nb\n"), "# 1 \"\"\n\na\n\n\n\nb\n\n");
    EXPECT_EQ(run("a\n\n\n\n\n\nb\n"), "# 1 \"\"\n\na\n# 7\nb\n\n");
    // Directive lines leave no text and count as skipped lines, just like the blank ones above.
    EXPECT_EQ(run("a\n#define X\n#define Y\n#define Z\n#define W\n#define V\nb\n"), "# 1 \"\"\n\na\n# 7\nb\n\n");
}

TEST_F(Driver, DefineAndUndefineOptions)
{
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {{"-DNAME"}, "1\n"},
        {{"-DNAME="}, ""},
        {{"-DNAME=10k"}, "10k\n"},
        {{"-dNAME=lower"}, "lower\n"},
        {{"-DNAME=1", "-DNAME=2"}, "2\n"},
        {{"-DNAME=1", "-UNAME"}, "NAME\n"},
        {{}, "NAME\n"},
    };
    // The row without options comes after the one with -UNAME on purpose: a definition left by an
    // earlier row would still expand NAME.
    for (const Case &c : cases) {
        std::string out = run("NAME\n", c.options);
        EXPECT_EQ(text_only(out), c.expected) << c.options.size();
        EXPECT_FALSE(has(out, "#BW")) << out;
    }
    // Macros live for the process, so -D and predefined names replace theirs silently.
    std::string again = run("NAME unix\n", {"-DNAME=3"});
    EXPECT_EQ(text_only(again), "3 1\n");
}

TEST_F(Driver, OptionDiagnosticsReachTheOutput)
{
    std::string out = run("x\n", {"-Unever"});
    EXPECT_TRUE(has(out, "#BW\ncpp: line 0, Warning: \"never\" wasn't defined\n#EW\n")) << out;

    // The warnings go into the output, but the list of valid options goes to stderr and has to be
    // captured separately. Unknown options do not stop the run, so x is still written.
    testing::internal::CaptureStderr();
    out = run("x\n", {"-P-x", "-Q"});
    std::string usage = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "Warning: Unknown option \"-P-x\"")) << out;
    EXPECT_TRUE(has(out, "Warning: Unknown option \"-Q\"")) << out;
    EXPECT_TRUE(has(usage, "The following options are valid:\n  -C\t\t\tWrite source file comments to output\n"));
    EXPECT_EQ(text_only(out), "x\n");
}

TEST_F(Driver, IncludeDirectoriesAreSearchedInOptionOrderAndLimitedToSix)
{
    write_file("one/part.net", "from one\n");
    write_file("two/part.net", "from two\n");
    write_file("two/only.net", "only two\n");
    std::string out = run("#include <part.net>\n#include \"only.net\"\n", {"-I" + path("one"), "-I" + path("two")});
    EXPECT_EQ(text_only(out), "from one\nonly two\n");

    std::vector<std::string> many;
    // Seven directories are one more than the limit of six, which gives a single report.
    for (int i = 0; i < 7; ++i)
        many.push_back("-I" + path("dir" + std::to_string(i)));
    out = run("x\n", many);
    EXPECT_EQ(count(out, "Fatal error: Too many include directories"), 1) << out;
}

TEST_F(Driver, SizeOptions)
{
    // -S sets the sizes of plain types and -S* those of pointers. The 6 that ends the first list
    // comes back as sizeof(double).
    std::string out = run("#if sizeof(int) == 2 && sizeof(double) == 6 && sizeof(char *) == 8\nyes\n#endif\n",
                          {"-S1,2,2,4,4,6", "-S*8,8,8,8,8,8,8"});
    EXPECT_EQ(text_only(out), "yes\n");
    out = run("x\n", {"-S1,2"});
    EXPECT_TRUE(has(out, "Warning: -S, too few values specified in -S1,2")) << out;
    // Six values are used up by 1 to 6, so the rest, ",7x", is quoted as unused.
    out = run("x\n", {"-S1,2,3,4,5,6,7x"});
    EXPECT_TRUE(has(out, "Warning: -S, too many values, \",7x\" unused")) << out;
}

TEST_F(Driver, CommentsAreKeptWithC)
{
    // The comment goes out as it is read, before the blank that preceded it.
    EXPECT_EQ(text_only(run("a /* note */ b\n", {"-C"})), "a/* note */ b\n");
    EXPECT_EQ(text_only(run("a /* note */ b\n")), "a b\n");
}

TEST_F(Driver, ErrorsInIncludedFilesShowEveryIncluder)
{
    write_file("dir/b.net", "R1 1 2\n#include \"c.net\"\nR3\n");
    write_file("dir/c.net", "C1 a b\n#bogus\n");
    std::string out = run("#include \"" + path("dir/b.net") + "\"\nafter\n");
    std::string b = path("dir/b.net"), c = path("dir/c.net");
    EXPECT_TRUE(has(out, "#BE\ncpp: line 2, Error: Illegal # command \"bogus\"\n"
                         "in file `" + c + "', line 2:\n #bogus\n"
                         "from file `" + b + "', line 2:\n #include \"c.net\"\n"
                         "line 1:\n #include \"" + b + "\"\n#EE\n")) << out;
    // Back in the includer, the marker names it again.
    EXPECT_TRUE(has(out, "# 3 \"" + b + "\"\nR3\n")) << out;
    EXPECT_TRUE(has(out, "# 2 \"\"\nafter\n")) << out;
}

TEST_F(Driver, MissingIncludeNamesTheFileAndTheLineThatAskedForIt)
{
    write_file("top.net", "R1 1 0\n\n#include \"nowhere.net\"\nR2 1 0\n");
    std::string out = run("#include \"" + path("top.net") + "\"\n");
    EXPECT_TRUE(has(out, "#BE\ncpp: line 3, Fatal error: Cannot open include file \"nowhere.net\"\n"
                         "in file `" + path("top.net") + "', line 3:\n #include \"nowhere.net\"\n")) << out;
    EXPECT_EQ(text_only(out), "R1 1 0\nR2 1 0\n");
}

TEST_F(Driver, UnclosedConditionalsAreReportedAtTheEnd)
{
    // Both the #if and the #ifdef are still open, which makes the depth 2.
    std::string out = run("#if 1\n#ifdef X\nx\n");
    EXPECT_TRUE(has(out, "Error: Inside #ifdef block at end of input, depth = 2")) << out;
}

// One init_preprocessor serves several preprocess_line calls, each with its own input. N is
// defined in the first call and W by the option, and both must still expand in the second.
TEST_F(Driver, LineAtATimeForm)
{
    char arg0[] = "cpp", arg1[] = "-DW=wide";
    char *argv[] = {arg0, arg1};
    init_preprocessor(argv, 2);
    const char *first = "#define N 5\nW N\n";
    Sewer *in = sewer_open(1, first, nullptr, -1);
    Sewer *out = preprocess_line(in);
    std::string text(sewer_buffer(out), sewer_length(out));
    EXPECT_EQ(text_only(text), "wide 5\n");
    // rfind with position 0 tests that the text starts with the marker. Only this first marker
    // includes the file name; the next call writes a plain "# 1".
    EXPECT_EQ(text.rfind("# 1 \"\"\n", 0), 0u);
    sewer_fclose(in);
    in = sewer_open(1, "N W\n", nullptr, -1);
    out = preprocess_line(in);
    EXPECT_EQ(std::string(sewer_buffer(out), sewer_length(out)), "# 1\n5 wide\n");
    sewer_fclose(in);
    in = sewer_open(1, "", nullptr, -1);
    out = preprocess_line(in);
    // Empty input gives a lone newline without a marker.
    EXPECT_EQ(std::string(sewer_buffer(out), sewer_length(out)), "\n");
    sewer_fclose(in);
    uninit_preprocessor();
}
