/*
 * Checks how expression text is parsed by comparing what the parsed tree renders to. Most cases go
 * through rendered() and expect explicit parentheses, so the grouping shows in the result. Text
 * that must not parse goes straight to ceh_encode_expr_string, which returns null and can report a
 * position. The round-trip test at the end sends trees through the symbol engine with
 * through_engine and feeds the decoded text back in.
 */
#include <cctype>

#include "parser_fixture.h"
#include "sym/sym.h"

using ExpressionLanguage = ParserFixture;

TEST_F(ExpressionLanguage, OperatorGrouping)
{
    struct Case {
        const char *text;
        const char *rendered;
    };
    // Minus and division group to the left, powers and colons to the right, and a leading minus is
    // weaker than a power. Alternative spellings render as one form: ** as ^, equals as ==, <> as
    // !=. An elseif becomes a second if in the else branch, so one endif in the text renders as
    // two.
    const Case cases[] = {
        {"a-b-c", "((a-b)-c)"},
        {"a+b*c", "(a+(b*c))"},
        {"a/b/c", "((a/b)/c)"},
        {"-a^2", "(-(a^2))"},
        {"a^b^c", "(a^(b^c))"},
        {"a:b:c", "(a:(b:c))"},
        {"a - -b", "(a-(-b))"},
        {"f(a)[1]", "f(a)[1]"},
        {"(a+b)[i,j]", "(a+b)[i,j]"},
        {"x ** 2", "(x^2)"},
        {"if a < 1 then 1 elseif a < 2 then 2 else 3 endif",
         "(if (a < 1) then 1 else (if (a < 2) then 2 else 3 endif) endif)"},
        {"if a < 1 or b > 2 and not c >= d then 1 else 0 endif",
         "(if ((a < 1) || ((b > 2) && (not (c >= d)))) then 1 else 0 endif)"},
        {"if x == 1 then 2 else 3 endif", "(if (x == 1) then 2 else 3 endif)"},
        {"if x equals 1 || (y <> 2) then 2 else 3 endif", "(if ((x == 1) || (y != 2)) then 2 else 3 endif)"},
        {"(if a > 1 then 2 else 3 endif) + 1", "((if (a > 1) then 2 else 3 endif)+1)"},
        {"\"s\"[2]", "'s'[2]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rendered(c.text), c.rendered) << c.text;
}

TEST_F(ExpressionLanguage, ConditionsNeedARelationAndElseIsMandatory)
{
    for (const char *bad : {"if a or b then 1 else 2 endif", "if a < 1 then 2 endif", "1 + if a < 1 then 1 else 2 endif",
                            "if not not a < b then 1 else 2 endif", "(a"})
        EXPECT_EQ(ceh_encode_expr_string(bad, nullptr), nullptr) << bad;
    int position = -1;
    EXPECT_EQ(ceh_encode_expr_string("a + * b", &position), nullptr);
    EXPECT_EQ(position, 4); // the column of the '*'
}

TEST_F(ExpressionLanguage, ScaleWordsBindToTheFactorBeforeThem)
{
    struct Case {
        const char *text;
        const char *rendered;
    };
    // A word scales the factor just before it, not the whole term: in 2^3 k the exponent becomes
    // 3000, while (a+b) k multiplies the parenthesis. Words in a row multiply, so 1 k m is 1 *
    // 1000 * 0.001 = 1. The integer in 5 sec stays an integer.
    const Case cases[] = {
        {"1.5 GHz * 2", "3.e+09"},
        {"2^3 k", "(2^3.e+03)"},
        {"-1 k", "(-1.e+03)"},
        {"1 k m", "1.e+00"},
        {"(a+b) k", "((a+b)*1.e+03)"},
        {"10 mm", "1.e-02"},
        {"2 mil", "5.08e-05"},
        {"3 dB", "3"},
        {"5 sec", "5"},
        {"a meg", "(a*1.e-03)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rendered(c.text), c.rendered) << c.text;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rendered("2 xyz"), "2");
    std::string warning = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(warning.find("Unrecognizable scale factor `xyz' ignored"), std::string::npos) << warning;
    EXPECT_EQ(ip_warnings, 1);
}

TEST_F(ExpressionLanguage, IntegerLiteralsAndTheirWidth)
{
    EXPECT_EQ(rendered("0x1F + 017 + 0b101"), "51");
    EXPECT_EQ(rendered("0x000000FF"), "255");
    ::testing::internal::CaptureStdout();
    // Nine hex digits starting with 1 need 33 bits. The parse still yields a tree, with -1 as the
    // number; the failure shows in the message and the fatal error count.
    EXPECT_EQ(rendered("0x123456789"), "(-1)");
    std::string error = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find("The number 0x123456789 is too large to be represented as an integer."), std::string::npos)
        << error;
    EXPECT_EQ(ip_fatal_errors, 1);
}

TEST_F(ExpressionLanguage, EmptyArgumentPositionsAreDefaultArguments)
{
    // An empty place counts as an argument and renders as a space, so f(1,) has two arguments, but
    // f() has none.
    EXPECT_EQ(rendered("f(1,,2)"), "f(1, ,2)");
    EXPECT_EQ(rendered("f(1,)"), "f(1, )");
    EXPECT_EQ(rendered("f(,x)"), "f( ,x)");
    EXPECT_EQ(rendered("f()"), "f()");
}

TEST_F(ExpressionLanguage, NamesOfCircuitQuantitiesBecomeTexts)
{
    // v turns its first argument into a text and deriv its first two; later arguments stay
    // expressions. Quoted and bare names give the same text.
    EXPECT_EQ(rendered("v(n1, n2)"), "v('n1',n2)");
    EXPECT_EQ(rendered("v(\"n1\")"), "v('n1')");
    EXPECT_EQ(rendered("deriv(a.b, c, d)"), "deriv('a.b','c',d)");
    EXPECT_EQ(rendered("deriv(x+1)"), "deriv('(x+1)')");
    EXPECT_EQ(rendered("__s[2,1]"), "__s(2,1)");
    EXPECT_EQ(rendered("nf[2]"), "nf(2)");
    EXPECT_EQ(rendered("q[2]"), "q[2]");
}

TEST_F(ExpressionLanguage, AliasArgumentsParseInExpressionTexts)
{
    // Inside f, _$2 is an alias argument; with no alias being expanded the
    // call is left as written.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(rendered("g(_$2, _$*)"), "g()");
    ::testing::internal::GetCapturedStdout();
}

namespace {
// The engine names entries of its root directory by their path (".a"); the
// netlist reaches the same entries without the leading dot.
std::string without_root_paths(const std::string &text)
{
    // Drops a dot that starts a path: .a+x.b becomes a+x.b. The dot in x.b stays because a name
    // character stands before it, the one in 0.5 because a digit follows.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool nameFollows = i + 1 < text.size() && (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_');
        bool afterName = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
        if (text[i] == '.' && nameFollows && !afterName)
            continue;
        out += text[i];
    }
    return out;
}

// Parses the text, hands the tree to the engine and decodes it again.
std::string through_engine(const std::string &text)
{
    expr_node *tree = ceh_encode_expr_string(text.c_str(), nullptr);
    if (!tree)
        return "<no parse: " + text + ">";
    sym_entry *entry = ceh_expr_to_sym(tree, text.c_str());
    // Freed before the check so that a refused tree is released too; the entry is decoded after
    // this and must not depend on the tree.
    free_expr(tree);
    if (!entry)
        return std::string("<refused: ") + sym_message() + ">";
    char decoded[2048];
    if (sym_decode_expression(decoded, sizeof decoded, entry) != 0)
        return std::string("<no decode: ") + sym_message() + ">";
    return without_root_paths(decoded);
}
} // namespace

TEST_F(ExpressionLanguage, DecodeThenEncodeRoundTripsHoldOnText)
{
    // Grouping the engine keeps as it was given: the text read back from the
    // engine parses into the same tree.
    const char *kept[] = {
        "a^b^c", "(a - b) / (c + d)", "-x * y", "f(x, 2) - g(y)", "p:q", "x[1, 2]",
        "if a < 1 then b else c endif",
        "if a >= 1 and b equals 2 or not c <> d then b else c endif",
    };
    for (const char *text : kept)
        EXPECT_EQ(rendered(through_engine(text).c_str()), rendered(text)) << text;
    // Whatever the engine's simplification reorders, a second pass through
    // it gives the same text back.
    for (const char *text : {"a*b + c", "h(, q) + x[1, 2]", "2*a*3 + b", "if x > 1 then 1 elseif x > 0 then 0.5 else 0 endif"}) {
        std::string once = through_engine(text);
        EXPECT_EQ(through_engine(once), once) << text;
        // rfind from position 0 matches only at the start, so a < relation inside the text is not
        // taken for a marker.
        EXPECT_NE(once.rfind("<", 0), 0u) << once; // no refusal marker
    }
}
