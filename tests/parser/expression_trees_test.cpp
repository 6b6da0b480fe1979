/*
 * Checks the trees behind expression text: folding of constants, printing, copying and the
 * implicit arguments that alias functions gain. Trees come from the parser or are put together by
 * hand with the alloc functions, and are then judged by node kind and value or by their printed
 * form. Text from expr_to_string is given back with expr_free_string.
 */
#include "parser_fixture.h"
#include "utils/dq.h"

using ExpressionTrees = ParserFixture;

TEST_F(ExpressionTrees, ConstantsFoldByType)
{
    struct Case {
        const char *text;
        int kind;
        double value;
    };
    // Integers stay integer under *, + and -, but a quotient is real even when it comes out whole:
    // 6/3 is 2.0.
    const Case cases[] = {
        {"2*3", EXPR_INTEGER, 6}, {"2*3.0", EXPR_REAL, 6.0}, {"6/3", EXPR_REAL, 2.0}, {"7/2", EXPR_REAL, 3.5},
        {"-(4)", EXPR_INTEGER, -4}, {"1+2-4", EXPR_INTEGER, -1}, {"-2.5", EXPR_REAL, -2.5},
    };
    for (const Case &c : cases) {
        expr_node *tree = ceh_encode_expr_string(c.text, nullptr);
        ASSERT_NE(tree, nullptr) << c.text;
        EXPECT_EQ(tree->kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(tree->kind == EXPR_INTEGER ? tree->value.integer : tree->value.real, c.value) << c.text;
        free_expr(tree);
    }
    // A division by zero and a power are left unfolded.
    EXPECT_EQ(rendered("1/0"), "(1/0)");
    EXPECT_EQ(rendered("2^3"), "(2^3)");
}

TEST_F(ExpressionTrees, DoubleNegationDisappears)
{
    // The inner parentheses matter: a bare "not not" does not parse.
    EXPECT_EQ(rendered("if not (not (a < b)) then 1 else 2 endif"), "(if (a < b) then 1 else 2 endif)");
}

TEST_F(ExpressionTrees, RenderingOfEveryKind)
{
    // An if node holds the condition first and an EXPR_ELSE node second, which carries both
    // branches.
    expr_node *tree = alloc_expr(EXPR_IF, alloc_expr(EXPR_GREATER, alloc_var(ip_add_name("a")), alloc_integer(1)),
                                 alloc_expr(EXPR_ELSE, alloc_real(1.5), alloc_real(-1.0)));
    char *text = expr_to_string(tree);
    EXPECT_STREQ(text, "(if (a > 1) then 1.5e+00 else (-1.e+00) endif)");
    expr_free_string(text);
    dq *arguments = dq_init();
    dq_put(arguments, alloc_default_arg());
    // The index -1 prints as _$*, while 3 prints as _$3.
    dq_put(arguments, alloc_alias_arg(-1));
    dq_put(arguments, alloc_alias_arg(3));
    dq_put(arguments, alloc_string_constant(ip_add_name("t")));
    dq_put(arguments, alloc_expr(EXPR_COLON, alloc_integer(-2), alloc_minus(alloc_var(ip_add_name("b")))));
    text = expr_to_string(alloc_function(ip_add_name("f"), arguments));
    EXPECT_STREQ(text, "f( ,_$*,_$3,'t',((-2):(-b)))");
    expr_free_string(text);
}

TEST_F(ExpressionTrees, CopiesAreDeep)
{
    expr_node *tree = ceh_encode_expr_string("f(a, b[1]) + g(c)", nullptr);
    expr_node *copy = expr_copy(tree);
    char *first = expr_to_string(tree);
    char *second = expr_to_string(copy);
    EXPECT_STREQ(first, second);
    EXPECT_STREQ(first, "(f(a,b[1])+g(c))");
    expr_free_string(first);
    expr_free_string(second);
}

TEST_F(ExpressionTrees, AliasesAddTheirImplicitArgumentsOnce)
{
    // _sv gains its extra argument in front, the other functions here at the end.
    EXPECT_EQ(rendered("_sv(a, b)"), "_sv(__fdd_v,a,b)");
    EXPECT_EQ(rendered("_tt(x)"), "_tt(x,__fdd)");
    EXPECT_EQ(rendered("_xcross(a, b, c)"), "_xcross(a,b,c,__fdd)");
    EXPECT_EQ(rendered("_get_fund_freq_for_fdd(p)"), "_get_fund_freq_for_fdd(p,(_tr_state+_hb_state))");
    EXPECT_EQ(rendered("1 + _tn(y*2)"), "(1+_tn((y*2),__fdd))");
}

TEST_F(ExpressionTrees, WrongAliasUseIsReportedAndLeftAsWritten)
{
    struct Case {
        const char *text;
        const char *rendered;
        const char *message;
    };
    // _sv takes two written arguments and _tt one; on a mismatch no implicit argument is added,
    // and the bare name _tt is an error as well.
    const Case cases[] = {
        {"_sv(a)", "_sv(a)", "Too few arguments to the function `_sv'."},
        {"_tt(a, b)", "_tt(a,b)", "Too many arguments to the function `_tt'."},
        {"_tt + 1", "(_tt+1)", "Incorrect usage of the function `_tt' ."},
    };
    for (const Case &c : cases) {
        ClearErrors();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(rendered(c.text), c.rendered);
        std::string message = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}
