#include "parser_fixture.h"

using ExpressionLanguage = ParserFixture;

TEST_F(ExpressionLanguage, OperatorGrouping)
{
    struct Case {
        const char *text;
        const char *rendered;
    };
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
    EXPECT_EQ(rendered("0x123456789"), "(-1)");
    std::string error = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(error.find("The number 0x123456789 is too large to be represented as an integer."), std::string::npos)
        << error;
    EXPECT_EQ(ip_fatal_errors, 1);
}

TEST_F(ExpressionLanguage, EmptyArgumentPositionsAreDefaultArguments)
{
    EXPECT_EQ(rendered("f(1,,2)"), "f(1, ,2)");
    EXPECT_EQ(rendered("f(1,)"), "f(1, )");
    EXPECT_EQ(rendered("f(,x)"), "f( ,x)");
    EXPECT_EQ(rendered("f()"), "f()");
}

TEST_F(ExpressionLanguage, NamesOfCircuitQuantitiesBecomeTexts)
{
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
