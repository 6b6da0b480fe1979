/*
 * Checks how #uselib, #ilibrary and #flush bring components from a library directory into the
 * output. #ilibrary puts a component's text where the directive stands, while #uselib queues it
 * until #flush or the end of the input. Inserted text arrives between #BL and #EL lines, which
 * text_only keeps, so most checks compare whole outputs. Message blocks, line markers and the
 * secured variants are looked up in the raw output instead.
 */
#include "preprocessor_fixture.h"

#include <cstring>

#include "qcl/qcl.h"

using Library = PreprocessorTest;

// The third request spells B in lower case and must add no further text. B's file has no final
// newline, yet #EL still has to start a line of its own.
TEST_F(Library, UseLibQueuesNewestFirstAndIgnoresRepeats)
{
    write_file("lib/A", "define A ( 1 2 )\nend A\n");
    write_file("lib/B", "define B ( 1 2 )\nend B");
    std::string lib = path("lib");
    std::string out = run("#uselib \"" + lib + "\", \"A\"\n#uselib \"" + lib + "\" , \"B\"\n#uselib \"" +
                          lib + "\", \"b\"\nmain\n");
    EXPECT_EQ(text_only(out), "main\n#BL\ndefine B ( 1 2 )\nend B\n#EL\n#BL\ndefine A ( 1 2 )\nend A\n#EL\n") << out;
    // A later run of the same process does not insert them again.
    out = run("#uselib \"" + lib + "\", \"A\"\nmain\n");
    // Only SetUp and TearDown reinitialise the preprocessor, so what the first run inserted is
    // still remembered here.
    EXPECT_EQ(text_only(out), "main\n");
}

TEST_F(Library, ILibraryInsertsAtOnceAndFlushEmptiesTheQueue)
{
    write_file("lib/C", "C text\n");
    write_file("lib/D", "D text\n");
    write_file("lib/E", "E text\n");
    std::string lib = path("lib");
    std::string out = run("first\n#ilibrary \"" + lib + "\", \"C\"\nsecond\n#uselib \"" + lib +
                          "\", \"D\"\n#uselib \"" + lib + "\", \"E\"\n#flush\nthird\n");
    EXPECT_EQ(text_only(out), "first\n#BL\nC text\n#EL\nsecond\n#BL\nE text\n#EL\n#BL\nD text\n#EL\nthird\n")
        << out;
    // text_only drops line markers, so the marker that names the component's file is checked on
    // the raw output.
    EXPECT_TRUE(has(out, "# 1 \"" + lib + "/C\"\nC text\n")) << out;
}

TEST_F(Library, SecuredLibrariesAreMarked)
{
    write_file("safe/.secured", "");
    write_file("safe/M", "model M\n");
    std::string out = run("#ilibrary \"" + path("safe") + "\", \"M\"\n");
    EXPECT_TRUE(has(out, "#BLS\n")) << out;
    EXPECT_TRUE(has(out, "model M\n#ELS\n")) << out;
}

TEST_F(Library, NamesMayComeFromMacros)
{
    write_file("lib/C", "C text\n");
    std::string out = run("#define LIB \"" + path("lib") + "\"\n#ilibrary LIB, \"C\" trailing words\n");
    EXPECT_EQ(text_only(out), "#BL\nC text\n#EL\n") << out;
}

TEST_F(Library, SyntaxAndReaderErrors)
{
    // The first line lacks the second name and the third has a comma inside the library name,
    // which gives the two #ilibrary errors. The second line lacks the comma between its strings.
    std::string out = run("#ilibrary \"only\"\n#uselib \"a\" \"b\"\n#ilibrary \"a,b\", \"c\"\n");
    EXPECT_EQ(count(out, "Error: #ilibrary syntax error"), 2) << out;
    EXPECT_EQ(count(out, "Error: #uselib syntax error"), 1) << out;

    write_file("top.net", "x\n#ilibrary \"nolib\", \"C\"\n");
    out = run("#include \"" + path("top.net") + "\"\n");
    EXPECT_TRUE(has(out, "cpp: line 2, Error: Model library \"nolib\" was not found.\nin file `" +
                             path("top.net") + "', line 2:\n")) << out;

    write_file("lib/C", "C\n");
    // The name leads back to the existing lib/C, so the refusal comes from its form and not from a
    // missing file.
    out = run("#ilibrary \"" + path("lib") + "\", \"../lib/C\"\n");
    EXPECT_TRUE(has(out, "is not a plain name")) << out;
}

namespace {

int two_line_error(const char *, const char *, char **text, int *length, char **errorText)
{
    *text = nullptr;
    *length = 0;
    const char *message = "first line\nsecond line\n  third line";
    *errorText = static_cast<char *>(qcl_malloc(std::strlen(message) + 1));
    std::strcpy(*errorText, message);
    return 0;
}
int never_secured(const char *, char **errorText)
{
    *errorText = nullptr;
    return 0;
}
void nothing() {}

} // namespace

TEST_F(Library, ReaderErrorTextsAreIndented)
{
    // The reader is local to this test and is taken out again with null before the test ends, so
    // later tests do not meet it.
    ModelLibraryReader reader = {two_line_error, never_secured, nothing};
    cpp_set_model_library_reader(&reader);
    std::string out = run("#ilibrary \"l\", \"c\"\n");
    cpp_set_model_library_reader(nullptr);
    // The second line gains four blanks, while the third, which already starts with blanks, stays
    // as it is.
    EXPECT_TRUE(has(out, "#BE\ncpp: line 1, Error: first line\n    second line\n  third line\n")) << out;
}

TEST_F(Library, ComponentsThatEachInsertTheNextTwiceStopAtTheLimit)
{
    // 2^30 insertions if nothing stopped them.
    std::string lib = path("lib");
    for (int i = 0; i < 30; ++i) {
        std::string next = "#ilibrary \"" + lib + "\", \"C" + std::to_string(i + 1) + "\"\n";
        write_file("lib/C" + std::to_string(i), next + next);
    }
    write_file("lib/C30", "leaf\n");
    preprocessor_set_limits(0, 0, 100);
    std::string out = run("#ilibrary \"" + lib + "\", \"C0\"\nnever\n");
    preprocessor_set_limits(0, 0);
    EXPECT_EQ(count(out, "More than 100 files and library components read in one run"), 1) << out.substr(0, 3000);
    // Text after the directive must be absent too: the limit ends the whole run, not just the
    // insertion.
    EXPECT_FALSE(has(out, "never"));
}
