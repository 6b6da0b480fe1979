/*
 * Runs short texts through the preprocessor and compares what comes out. Reports are part of that
 * output, errors after a #BE mark and warnings after #BW, so one string shows both the surviving
 * text and the diagnostics. text_only picks out the text, while has and count look for reports and
 * line markers in the whole output. Many tests place words such as yes and no in opposite
 * branches, so the text tells which branch was taken.
 */
#include "preprocessor_fixture.h"

using Directives = PreprocessorTest;

// Each row is written to be true, so a wrong value shows up as "no" in the output.
TEST_F(Directives, ConditionalExpressions)
{
    // Each expression is compared with its value worked out by hand.
    struct Case {
        // Several rows tell this evaluator from a C compiler or the host machine. (1 | 2) ^ 3 is 3
        // ^ 3 = 0, where C's precedence would give 1. 'ab' is 97 * 256 + 98 = 24930. 1 << 33 gives
        // 2, as if shifted by 33 - 32 = 1. Long and pointer sizes are 4 whatever the host uses.
        const char *expression;
        const char *warning; // nullptr: none expected
    } cases[] = {
        {"(1 | 2 ^ 3) == 0", nullptr}, // | and ^ group left to right at one level
        {"~1 == -2", nullptr},
        {"07 + 0x10 == 23", nullptr},
        {"0X1fU == 31", nullptr},
        {"'ab' == 24930", "multi-byte constant 'b' isn't portable"},
        {"'\\n' == 10 && '\\x41' == 65 && '\\101' == 65 && '' == 0", nullptr},
        {"-7 / 2 == -3 && -7 % 2 == -1", nullptr},
        {"1 << 33 == 2 && -8 >> 1 == -4", nullptr},
        {"(0 ? 1 : 0 ? 2 : 3) == 3", nullptr},
        {"(1 ? 0 : 1 ? 0 : 1) == 1", nullptr}, // (1 ? 0 : 1) ? 0 : 1
        {"!0 + !5 == 1 && (3 > 2) + (2 >= 2) + (1 < 0) + (1 <= 1) + (1 != 1) == 3", nullptr},
        {"2147483647 + 1 < 0", nullptr},
        {"!(0 && 1/0)", nullptr},
        {"1 || 1 % 0", nullptr},
        {"defined(unix) && defined unix && !defined(never)", nullptr},
        {"sizeof(char) == 1 && sizeof(short int) == 2 && sizeof(unsigned long) == 4 && sizeof(double) == 8",
         nullptr},
        {"sizeof(char *) == 4 && sizeof(int (*)()) == 4", nullptr},
        {"undefined_name == 0", nullptr},
        {"(1/0) == 0", "divide by zero in #if, zero result assumed"},
        {"(1%0) == 0", "mod by zero in #if, zero result assumed"},
    };
    for (const Case &c : cases) {
        std::string out = run(std::string("#if ") + c.expression + "\nyes\n#else\nno\n#endif\n");
        EXPECT_EQ(text_only(out), "yes\n") << c.expression << "\n" << out;
        // Rows without a warning must be free of errors too. That is how !(0 && 1/0) and 1 || 1 %
        // 0 show that an operand which cannot affect the result raises no division report.
        if (c.warning)
            EXPECT_TRUE(has(out, std::string("Warning: ") + c.warning)) << out;
        else
            EXPECT_FALSE(has(out, "#BW") || has(out, "#BE")) << c.expression << "\n" << out;
    }
}

// A condition that cannot be evaluated keeps its #if branch and drops the #else branch, so the
// text after a broken #if is still processed.
TEST_F(Directives, BrokenExpressionsReportAndCountAsTrue)
{
    struct Case {
        const char *expression;
        const char *error;
    } cases[] = {
        {"(1", "unbalanced paren's, op is \"end of expression\""},
        {"1 2", "misplaced constant in #if"},
        {"1 +", "Operator end of expression in incorrect context"},
        {"* 1", "Operator * in incorrect context"},
        {"1 = 1", "= not allowed in #if"},
        {"\"s\"", "Can't use a string in an #if"},
        {"1 @ 2", "illegal character '@' in #if"},
        {"1 : 2", "Misplaced '?' or ':', previous operator is end of expression"},
        {"defined(", "Bad #if ... defined() syntax"},
        {"sizeof(widget)", "#if sizeof, unknown type \"widget\""},
        {"sizeof(long double)", "#if ... sizeof: illegal type combination"},
        {"sizeof(unsigned)", "#if sizeof() error, no type specified"},
        {"sizeof int", "#if ... sizeof() syntax error"},
    };
    for (const Case &c : cases) {
        // The closing #assert 0 uses an expression again after the failed one. It must add exactly
        // one error, which shows that nothing of the broken expression disturbs the next.
        std::string out = run(std::string("#if ") + c.expression + "\nyes\n#else\nno\n#endif\n#assert 0\n");
        EXPECT_EQ(text_only(out), "yes\n") << c.expression << "\n" << out;
        EXPECT_TRUE(has(out, std::string("Error: ") + c.error)) << c.expression << "\n" << out;
        EXPECT_EQ(count(out, "#BE"), 2) << c.expression << "\n" << out; // the expression and the assertion
        EXPECT_TRUE(has(out, "Error: Preprocessor assertion failure"));
    }
    // 200 open parentheses overflow the operator stack. This is reported like the other mistakes,
    // and the condition again counts as true.
    std::string deep(200, '(');
    std::string out = run("#if " + deep + "\nyes\n#endif\n");
    EXPECT_TRUE(has(out, "Error: expression stack overflow at op")) << out;
    EXPECT_EQ(text_only(out), "yes\n");
}

TEST_F(Directives, ConditionalNesting)
{
    // The skipped #if 0 block holds a complete inner #if with its own #else and #endif. These must
    // be matched to the inner #if, or the outer #elif lines would pair wrongly. The last #elif 1
    // stays out although its condition is true, because the branch with 3 was already taken.
    const char *text = "#define A\n"
                       "#ifdef A\n1\n#ifndef A\nno\n#elif 1\n2\n#else\nno\n#endif\n#else\nno\n#endif\n"
                       "#if 0\n#if 1\nno\n#else\nno\n#endif\n#elif 0\nno\n#elif 1\n3\n#elif 1\nno\n#endif\n"
                       "#ifndef B\n4\n#endif\n";
    std::string out = run(text);
    EXPECT_EQ(text_only(out), "1\n2\n3\n4\n") << out;
    EXPECT_FALSE(has(out, "#BE")) << out;
}

TEST_F(Directives, ConditionalMistakes)
{
    // The missing name is an error, yet the directive still opens a block that counts as true, so
    // "kept" comes through.
    std::string out = run("#ifdef\nkept\n#endif\n");
    EXPECT_TRUE(has(out, "Error: #if, #ifdef, or #ifndef without an argument")) << out;
    EXPECT_EQ(text_only(out), "kept\n");

    // The second #else does not switch output back on, so c stays out like b. The first #endif
    // closes the only block, which leaves the next #endif and the #elif without an #if.
    out = run("#if 1\na\n#else\nb\n#else\nc\n#endif\n#endif\n#elif 1\n");
    EXPECT_TRUE(has(out, "Error: #else may not follow #else")) << out;
    EXPECT_TRUE(has(out, "Error: #endif must be in an #if")) << out;
    EXPECT_TRUE(has(out, "Error: #elif must be in an #if")) << out;
    EXPECT_EQ(text_only(out), "a\n");

    std::string nested;
    // 33 levels go past the nesting limit and give one report. The text inside is still written,
    // and all 33 #endif lines must find their match: neither a stray #endif nor an open block may
    // be reported.
    for (int i = 0; i < 33; ++i)
        nested += "#if 1\n";
    nested += "deep\n";
    for (int i = 0; i < 33; ++i)
        nested += "#endif\n";
    nested += "after\n";
    out = run(nested);
    EXPECT_EQ(count(out, "Fatal error: Too many nested #if statements"), 1) << out;
    EXPECT_EQ(text_only(out), "deep\nafter\n");
    EXPECT_FALSE(has(out, "must be in an #if")) << out;
    EXPECT_FALSE(has(out, "Inside #ifdef block")) << out;
}

TEST_F(Directives, OtherDirectives)
{
    // A # with nothing or only blanks after it is accepted. Directive names must match in full and
    // in case, so just "includes" and "Define" make up the two errors.
    std::string out = run("#\n#  \n#includes\n#Define X\nx\n");
    EXPECT_TRUE(has(out, "Error: Illegal # command \"includes\"")) << out;
    EXPECT_TRUE(has(out, "Error: Illegal # command \"Define\"")) << out;
    EXPECT_EQ(count(out, "#BE"), 2);

    // The number given is that of the following line, so b reports 12 and not 13. #line without a
    // name changes the number alone, and its marker carries no file name.
    out = run("a\n# 12 \"other.net\"\nb __LINE__ __FILE__\n#line 40\nc __LINE__\n");
    EXPECT_TRUE(has(out, "# 12 \"other.net\"\nb 12 \"other.net\"\n")) << out;
    EXPECT_TRUE(has(out, "# 40\nc 40\n")) << out;

    // Undefining Q a second time is no error; the single one counted comes from the argument 3,
    // which is not a name.
    out = run("#define Q 1\n#undef Q\n#undef Q\nQ\n#undef 3\n");
    EXPECT_EQ(count(out, "#BE"), 1) << out;
    EXPECT_TRUE(has(out, "Error: Illegal #undef argument")) << out;
    EXPECT_EQ(text_only(out), "Q\n");

    out = run("#pragma keep   this\nx\n");
    EXPECT_TRUE(has(out, "#pragma  keep   this\nx\n")) << out;

    out = run("#endif extra\n#define Y 1\n#ifdef Y junk\n#endif\n");
    EXPECT_TRUE(has(out, "Warning: Unexpected text in #control line ignored")) << out;
}

TEST_F(Directives, PragmaFollowedByManyBlankLinesKeepsItsLine)
{
    std::string out = run("#pragma p\n\n\n\n\n\nx\n");
    EXPECT_TRUE(has(out, "#pragma  p\n# 7\nx\n")) << out;
}

TEST_F(Directives, QuotedIncludesLookBesideTheIncluderFirst)
{
    // a.net exists in both directories, and the copy next to b.net must win over the one from -I.
    // c.net exists only in inc, so it shows that quoted names still fall back to the -I
    // directories.
    write_file("dir/a.net", "beside\n");
    write_file("dir/b.net", "#include \"a.net\"\n");
    write_file("inc/a.net", "from include dir\n");
    write_file("inc/c.net", "only in include dir\n");
    std::string out = run("#include \"" + path("dir/b.net") + "\"\n#include \"c.net\"\n", {"-I" + path("inc")});
    EXPECT_EQ(text_only(out), "beside\nonly in include dir\n") << out;

    // The argument of #include is macro-expanded, so NAME becomes a quoted path. nonsense is no
    // macro, stays a bare word and is a syntax error.
    out = run("#define NAME \"" + path("dir/a.net") + "\"\n#include NAME\n#include nonsense\n");
    EXPECT_TRUE(has(out, "beside\n")) << out;
    EXPECT_TRUE(has(out, "Error: #include syntax error")) << out;
}

TEST_F(Directives, IncludesThatCannotBeFollowed)
{
    std::filesystem::create_directories(scratch / "adir");
    std::string out = run("#include \"" + path("adir") + "\"\n");
    EXPECT_TRUE(has(out, "Fatal error: Cannot open include file")) << out;

    // The file includes itself until the depth limit stops it. The error must appear once, not
    // again for each level on the way back.
    write_file("self.net", "#include \"self.net\"\n");
    out = run("#include \"" + path("self.net") + "\"\n");
    EXPECT_EQ(count(out, "Fatal error: Include files nested too deeply"), 1);
}
