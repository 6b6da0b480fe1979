#include "preprocessor_fixture.h"

using Macros = PreprocessorTest;

TEST_F(Macros, DefinitionsAndCalls)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"#define R 50\nR1 1 2 R\n", "R1 1 2 50\n"},
        {"#define PAIR(a, b) a-b\nPAIR(x, y)\n", "x-y\n"},
        {"#define PAIR(a,b,) [a|b]\nPAIR((1,2),\"3,4\")\n", "[(1,2)|\"3,4\"]\n"},
        {"#define EMPTY()\nx EMPTY() y\n", "x  y\n"},
        {"#define LONG(a) a \\\n + a\nLONG(1)\n", "1 + 1\n"},
        {"#define A A + 1\nA\n", "A + 1\n"},            // its own name is not replaced again
        {"#define N 5\n#define TWICE(x) (x*x)\nTWICE(N)\n", "(5*5)\n"},
        {"#define Q(x) \"x\"\nQ(\"quoted\") Q(bare)\n", "\"quoted\" \"bare\"\n"},
        {"#define J(a,b) a#b\n#define xy joined\nJ(x,y) J(v,1)\n", "joined v1\n"},
        {"#define S \"a  b\"\nS\n", "\"a  b\"\n"},
        {"#define NUM 1.5e-3\nNUM\n", "1.5e-3\n"},
        {"#define U \xc2\xb5m \xe2\x80\x94\nU\n", "\xc2\xb5m \xe2\x80\x94\n"}, // multi-byte text stays whole
        {"#define F(x) x\xe2\x80\x94x\nF(1)\n", "1\xe2\x80\x94" "1\n"},
    };
    for (const Case &c : cases) {
        reinit_preprocessor();
        std::string out = run(c.text);
        EXPECT_EQ(text_only(out), c.expected) << c.text << "\n" << out;
        EXPECT_FALSE(has(out, "#BE") || has(out, "#BW")) << c.text << "\n" << out;
    }
}

TEST_F(Macros, Warnings)
{
    std::string out = run("#define ONE(x) <x>\nONE() ONE(1,2)\n");
    EXPECT_EQ(count(out, "Warning: Wrong number of macro arguments for \"ONE\""), 2) << out;
    EXPECT_EQ(text_only(out), "<> <1>\n") << out;

    out = run("#define F(x) x\nF + 1\n");
    EXPECT_TRUE(has(out, "Warning: Macro \"F\" needs arguments")) << out;
    EXPECT_EQ(text_only(out), "F+ 1\n"); // the blank went in the search for '('

    out = run("#define V 1\n#define V 1\n#define V 2\n#define V(a) 2\n");
    EXPECT_EQ(count(out, "Warning: Redefining defined variable \"V\""), 2) << out;
}

TEST_F(Macros, MutualRecursionStopsAndDropsTheChain)
{
    testing::internal::CaptureStderr();
    std::string out = run("#define A B\n#define B A\nx A y\nnext\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(out, "Recursive macro definition of"), 1) << out;
    EXPECT_TRUE(has(err, "(Defined by \"A\")")) << err;
    EXPECT_TRUE(has(out, "next\n"));
    // Long non-recursive chains of expansions are fine.
    std::string body;
    for (int i = 0; i < 1500; ++i)
        body += "X ";
    out = run("#define X 1\n#define MANY " + body + "\nMANY\n");
    EXPECT_FALSE(has(out, "Recursive")) << out.substr(0, 300);
    EXPECT_EQ(count(text_only(out), "1 "), 1499);
}

TEST_F(Macros, SyntaxErrorsAndLimits)
{
    std::string out = run("#define\n#define 3x\n#define F(a b) a\nF\n");
    EXPECT_EQ(count(out, "Error: #define syntax error"), 3) << out;
    EXPECT_EQ(text_only(out), "F\n");   // the failed definition left nothing behind

    std::string formals, arguments;
    for (int i = 0; i < 32; ++i) {
        formals += (i ? ",p" : "p") + std::to_string(i);
        arguments += (i ? ",a" : "a") + std::to_string(i);
    }
    out = run("#define M(" + formals + ") p0 p30\n#define G(x) x\nG(" + arguments + ")\n");
    EXPECT_TRUE(has(out, "Fatal error: Too many arguments for macro")) << out;
    EXPECT_TRUE(has(out, "Fatal error: Too many arguments in macro expansion")) << out;

    out = run("#define BIG(x) x x x x x x x x\nBIG(" + std::string(1000, 'z') + ")\n");
    EXPECT_TRUE(has(out, "Fatal error: Out of space in macro \"BIG\" arg expansion")) << out.substr(0, 200);

    out = run("#define F(x) x\nF(1, 2\n");
    EXPECT_TRUE(has(out, "Error: end of file within macro argument")) << out;

    out = run("#define J(a) a#+\nJ(x)\n");
    EXPECT_TRUE(has(out, "Strange character after # (43.)")) << out;
}

TEST_F(Macros, DoubledJoiningMarkDoesNotReopenTheOwnName)
{
    // A body written with two joining marks: the first name is its own macro's,
    // and stays unreplaced when the join fails.
    std::string out = run("#define R(n) R##n\nR(1)\n");
    EXPECT_EQ(text_only(out), "R1\n") << out;
    EXPECT_FALSE(has(out, "Recursive")) << out;
    EXPECT_TRUE(has(out, "Warning: Strange character after # (35.)")) << out;
    EXPECT_TRUE(has(out, "Error: Strange character (30.) after #")) << out;
}

TEST_F(Macros, JoiningADigitArgumentTakesOnlyItsDigits)
{
    // Found by fuzzing: the digits of an argument ran on to the end of the
    // body, which was then read again as one joined text without end.
    std::string out = run("#define J(n) x#n y\nJ(12) J(3)\n");
    EXPECT_EQ(text_only(out), "x12 y x3 y\n") << out;
    out = run("#define R(n, v) x#n \\R(1) e\nR(1,2)\n");
    EXPECT_TRUE(has(out, "Recursive macro definition of \"R\"")) << out.substr(0, 500);
}

TEST_F(Macros, MessagesInsideDeepChainsStayShort)
{
    std::string out = run("#define A [B()]\n#define B(x) A\nA\n");
    EXPECT_TRUE(has(out, "Recursive macro definition of")) << out.substr(0, 2000);
    // Each warning of the chain shows at most twenty macros.
    EXPECT_LT(out.size(), 500000u);
    EXPECT_TRUE(has(out, "more macros\n")) << out.substr(0, 2000);
}

TEST_F(Macros, SelfMultiplyingInputStopsAtTheLimits)
{
    // Each level doubles the text: 2^40 copies if nothing stopped it.
    std::string text = "#define L0 x\n";
    for (int i = 1; i <= 40; ++i)
        text += "#define L" + std::to_string(i) + " L" + std::to_string(i - 1) + " L" + std::to_string(i - 1) + "\n";
    text += "L40\nnever\n";
    preprocessor_set_limits(1 << 20, 0);
    std::string out = run(text);
    EXPECT_TRUE(has(out, "Error: Preprocessed text grows beyond 1 megabytes")) << out.substr(0, 300);
    EXPECT_FALSE(has(out, "never"));
    EXPECT_LT(out.size(), (1u << 20) + 10000);

    // Empty bodies write nothing, so the count of expansions stops them.
    text = "#define E0\n";
    for (int i = 1; i <= 40; ++i)
        text += "#define E" + std::to_string(i) + " E" + std::to_string(i - 1) + " E" + std::to_string(i - 1) + "\n";
    text += "E40\nnever\n";
    preprocessor_set_limits(0, 20000);
    out = run(text);
    EXPECT_TRUE(has(out, "Error: More than 20000 macro expansions")) << out.substr(0, 300);
    EXPECT_FALSE(has(out, "never"));
    preprocessor_set_limits(0, 0);
}

TEST_F(Macros, ALineCutShortByALimitIsNotHandedOn)
{
    // Empty bodies: only the count of expansions stops them, in the middle of
    // the line, after a warning about that same line.
    std::string text = "#define W(x, y) x\n#define E0\n";
    for (int i = 1; i <= 40; ++i)
        text += "#define E" + std::to_string(i) + " E" + std::to_string(i - 1) + " E" + std::to_string(i - 1) + "\n";
    text += "first\nR:r1 a b R=W(1k) E40 tail\nnever\n";
    preprocessor_set_limits(0, 20000);
    std::string out = run(text);
    preprocessor_set_limits(0, 0);
    EXPECT_TRUE(has(out, "Error: More than 20000 macro expansions")) << out;
    EXPECT_TRUE(has(out, "Wrong number of macro arguments for \"W\"")) << out;
    // The line shows only inside the warning that quotes it.
    EXPECT_EQ(text_only(out), "first\n") << out;
}

// A name is looked up in the macro table only when some macro begins with its
// first byte: a macro defined midway with a first byte new to the table
// applies from its line on, an undefined one no longer applies, and names
// before any definition of their first byte stay as they are.
TEST_F(Macros, MacrosDefinedMidwayApplyFromTheirLineOn)
{
    std::string out = run("zeta kappa\n"
                          "#define zeta 1\n"
                          "zeta kappa zetas\n"
                          "#define kappa(x) <x>\n"
                          "kappa(zeta) k kap\n"
                          "#undef zeta\n"
                          "zeta kappa(2)\n"
                          "#define zeta2 two\n"
                          "zeta zeta2\n");
    EXPECT_EQ(text_only(out), "zeta kappa\n1 kappa zetas\n<1> k kap\nzeta <2>\nzeta two\n") << out;
}
