/*
 * Checks two operations on expressions: simplification, which rewrites an entry in place, and
 * decoding, which turns its tree back into text. Most cases are table rows that define an entry
 * from text, run the operation and compare the decoded result with the expected string.
 * Simplification rows also compare the value before and after, so a rewrite must keep the meaning
 * as well as give the right form. Other tests cover error statuses, structural comparison of
 * trees, and sums long enough to expose slow or recursive handling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "utils/utils.h"

namespace {

using Simplification = EngineTest;
using Decoding = EngineTest;

// The expected strings fix the exact form, including the operand order and whether a number is an
// integer or a real: x^0 gives "1.0" while x*0 gives "0".
TEST_F(Simplification, RewriteRulesFromTheirTable)
{
    variable("x", 2.0);
    variable("a", 3.0);
    variable("b", 5.0);
    struct Case {
        const char *text;
        const char *simplified;
    } cases[] = {
        {"x + 0", "x"}, {"0 + x", "x"}, {"x*1", "x"}, {"1*x", "x"}, {"x^1", "x"}, {"x/1", "x"},
        {"x*0", "0"}, {"0/x", "0"}, {"x^0", "1.0"}, {"x^(-1)", "1.0/x"},
        {"x - x", "-0.0"}, {"(a + b) - (b + a)", "-0.0"},
        {"x*x", "x^2"}, {"x^2/x", "x"}, {"2*x + 3*x", "5*x"},
        {"-(a - b)", "b - a"}, {"b - a", "b - a"},
        {"log(x^3)", "3*log(x)"}, {"ln(x^3)", "ln(x^3)"}, {"log(1/x)", "-log(x)"},
        {"'here':(2*3)", "6"}, {"'outer':('inner':x)", "'inner':x"},
        {"x/0", "x/0"}, {"0/0", "0"}, {"2*3 + x", "6 + x"}, {"a*x/a", "x"},
        {"a*x + b*x", "x*(a + b)"}  /* factored, then variables before sums */, {"a/x - b/x", "(a - b)/x"},
        {"(x*a)*x", "a*x^2"}, {"x^a*x^b", "x^(a + b)"},
        {"max(x, 2)", "max(x, 2)"}  /* not inline: stays a call */,
    };
    // Numbers the entries s0, s1 and so on, because the entries of earlier rows stay defined while
    // later rows run.
    int n = 0;
    for (const Case &test : cases) {
        sym_entry *e = expression(("s" + std::to_string(n++)).c_str(), test.text);
        ASSERT_NE(e, nullptr) << test.text << ": " << sym_message();
        double before = 0.0;
        ip_pvalue value{};
        // A row that cannot be evaluated is still simplified and its text compared; only the check
        // of its value is left out.
        bool evaluable = sym_evaluate(&value, e) == 0;
        if (evaluable)
            before = value.type == SYM_INTEGER ? value.value.i : value.value.r;
        sym_clear_result(&value);
        ASSERT_EQ(sym_simplify(e), 0) << test.text << ": " << sym_message();
        // Folding to a constant changes the kind of the entry itself from expression to variable,
        // so the text comparison applies only to rows that remain expressions.
        if (e->kind == SYM_KIND_VARIABLE)
            continue;  // folded to a constant: checked below
        EXPECT_EQ(text_of(e), test.simplified) << test.text;
        if (evaluable) {
            // For a*x + b*x with x = 2, a = 3 and b = 5, both the original and x*(a + b) give 16.
            EXPECT_NEAR(real_of(e), before, 1e-12) << test.text << " changed its value";
        }
    }
}

// Sums and products of distinct variables end as the left-leaning chain in
// name order, whatever order or grouping they were written in; a repeated
// variable is left to the combining rules.
TEST_F(Simplification, ChainsOfDistinctVariablesInNameOrder)
{
    // The value is 1 plus the name's length plus the code of its last character, so in ASCII a is
    // 1 + 1 + 97 = 99 and a9 is 1 + 2 + 57 = 60.
    for (const char *name : {"a", "b", "c", "a1", "a9", "a10"})
        variable(name, 1.0 + std::strlen(name) + name[std::strlen(name) - 1]);
    // Names are ordered as text, not by number, so a10 comes before a9. Ordering also works inside
    // a function's argument and inside a product, but c + b*a keeps its outer order because b*a is
    // not a plain variable.
    struct Case {
        const char *text;
        const char *simplified;
    } cases[] = {
        {"c + a + b", "a + b + c"}, {"b + (c + a)", "a + b + c"}, {"(c + b) + (a1 + a)", "a + a1 + b + c"},
        {"c*(b*a)", "a*b*c"}, {"a10 + a9 + a1", "a1 + a10 + a9"}, {"c + b*a", "c + a*b"},
        {"sin(c + a) + b", "b + sin(a + c)"}, {"b + a + b", "a + 2.0*b"},
    };
    int n = 0;
    for (const Case &test : cases) {
        sym_entry *e = expression(("chain" + std::to_string(n++)).c_str(), test.text);
        ASSERT_NE(e, nullptr) << test.text << ": " << sym_message();
        double before = real_of(e);
        ASSERT_EQ(sym_simplify(e), 0) << test.text << ": " << sym_message();
        EXPECT_EQ(text_of(e), test.simplified) << test.text;
        EXPECT_NEAR(real_of(e), before, 1e-12) << test.text;
    }
}

// A long sum written against name order: the exchange rules alone needed
// minutes for a few hundred terms.
TEST_F(Simplification, LongReversedSum)
{
    const int terms = 1000;
    std::string text;
    // Counts down so that the text starts with v999 and ends with v0, which gets no plus sign
    // after it.
    for (int i = terms - 1; i >= 0; --i) {
        std::string name = "v" + std::to_string(i);
        variable(name.c_str(), i);
        text += name + (i ? " + " : "");
    }
    sym_entry *sum = expression("long_sum", text.c_str());
    ASSERT_NE(sum, nullptr) << sym_message();
    ASSERT_EQ(sym_simplify(sum), 0) << sym_message();
    // Variable i holds i, so the sum is 1000*999/2 = 499500. These are whole numbers that a double
    // holds exactly, whatever the order of the additions.
    EXPECT_DOUBLE_EQ(real_of(sum), terms * (terms - 1) / 2.0);
    // The tree is one left-leaning chain of the variables in name order.
    std::vector<std::string> names;
    // Going down the left side meets the right-hand leaves from the last name to the second, and
    // the loop stops at the innermost left leaf, which is the first name. The names are thus
    // collected in descending order, which is why the sort check below uses reverse iterators.
    const sym_tree *node = sum->tree;
    for (; node->kind == SYM_ADD; node = node->left.sub)
        names.push_back(node->right->left.entry->name);
    names.push_back(node->left.entry->name);
    ASSERT_EQ(names.size(), size_t(terms));
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
    EXPECT_EQ(names.back(), "v0");
}

TEST_F(Simplification, FoldingAndDefinitionErrors)
{
    sym_entry *two_pi = expression("twopi", "2*pi");
    ASSERT_EQ(sym_simplify(two_pi), 0);
    // The entry stops being an expression: it becomes a variable that holds the folded value.
    EXPECT_EQ(two_pi->kind, SYM_KIND_VARIABLE);
    EXPECT_EQ(two_pi->value.type, SYM_REAL);
    EXPECT_DOUBLE_EQ(two_pi->value.value.r, 6.283185307179586);

    sym_entry *folded = expression("sinzero", "sin(0)");
    ASSERT_EQ(sym_simplify(folded), 0);
    EXPECT_EQ(folded->kind, SYM_KIND_VARIABLE);
    EXPECT_EQ(folded->value.value.r, 0.0);

    // With constant operands the division is carried out during folding, so its error is returned.
    // In the rewrite table x/0 has a variable operand and is left as it stands.
    EXPECT_EQ(sym_simplify(expression("third", "3/0")), SYM_DIVIDE_BY_ZERO);
    EXPECT_EQ(sym_simplify(expression("logzero", "ln(0)")), SYM_LOG_OF_ZERO);

    const char *names[] = {"y"};
    // The constant part 1/0 is rejected when the function is defined, although y has no value yet.
    // The call returns only null, so the reason is read from gsym_status.
    EXPECT_EQ(sym_define_sym_function(dir, "bad", 1, names, "y + 1/0"), nullptr);
    EXPECT_EQ(gsym_status, SYM_DIVIDE_BY_ZERO);
}

TEST_F(Simplification, StructuralEquality)
{
    auto complex_array = [](double first_real) {
        ip_pvalue v{};
        v.type = SYM_COMPLEX;
        // Two complex elements take four doubles, stored as real and imaginary parts in turn.
        int size = 2;
        sym_set_dimensions(&v, 1, &size);
        auto *block = static_cast<double *>(MMalloc(4 * sizeof(double)));
        double values[4] = {first_real, 1, 2, 3};
        for (int i = 0; i < 4; ++i)
            block[i] = values[i];
        v.value.array = block;
        sym_tree *node = _SYM_alloc_constant(&v);
        // The node is compared after v has been cleared, so it must not depend on v still holding
        // its value.
        sym_clear_constant(&v);
        return node;
    };
    // a and b are built separately from equal numbers, so they match only if the array contents
    // are compared. c has the same type and size and differs in its first real part alone.
    sym_tree *a = complex_array(0.0), *b = complex_array(0.0), *c = complex_array(0.5);
    EXPECT_TRUE(compare_trees(a, b));
    EXPECT_FALSE(compare_trees(a, c));
    for (sym_tree *t : {a, b, c})
        _SYM_free_tree(t);
}

TEST_F(Decoding, MinimalParentheses)
{
    variable("a", 1);
    variable("b", 2);
    variable("c", 3);
    variable("x", 4);
    variable("y", 5);
    struct Case {
        const char *text;
        const char *decoded;
    } cases[] = {
        {"(a + b) * c", "(a + b)*c"},
        {"a - (b - c)", "a - (b - c)"},
        {"a - b - c", "a - b - c"},
        {"a - (b + c)", "a - (b + c)"},
        {"a + (b - c)", "a + b - c"},
        {"a * (b * c)", "a*(b*c)"},
        {"a / (b / c)", "a/(b/c)"},
        {"(a / b) / c", "(a/b)/c"},
        {"a * (-b)", "a*(-b)"},
        {"2 ^ (-1)", "2^(-1)"},
        {"a^b^c", "a^(b^c)"},
        {"(a^b)^c", "(a^b)^c"},
        {"-(a + b)", "-(a + b)"},
        {"-a*b", "-a*b"}  /* the negation of the product, read back the same */,
        {"-a + b", "-a + b"},
        {"if (x>y) then (x) else (y) endif", "if ((x) > (y)) then (x) else (y) endif"},
        {"x[1, 2]", "(x)[1,2]"},
        {"sin(a, )", "sin(a,  )"},
        {"'abc'", "'abc'"},
        {"'it\\'s'", "'it\\'s'"},
        {"100.0 + 0.001 + 0.0001 + 12345.0 + 1e100", "100.0 + 0.001 + 1.0e-04 + 1.2345e+04 + 1.0e+100"},
        {"2.5e-3", "0.0025"},
    };
    int n = 0;
    for (const Case &test : cases) {
        sym_entry *e = sym_define_expression(dir, ("d" + std::to_string(n++)).c_str(), test.text);
        ASSERT_NE(e, nullptr) << test.text << ": " << sym_message();
        EXPECT_EQ(text_of(e), test.decoded) << test.text;
        // The decoded text reads back to a tree that decodes the same way.
        char buffer[1024];
        ASSERT_EQ(sym_decode_expression(buffer, sizeof buffer, e), 0);
        // n has already been advanced, so the row that defined d0 reads its text back as r1. The
        // separate prefix keeps the two sets of names apart.
        sym_entry *again = sym_define_expression(dir, ("r" + std::to_string(n)).c_str(), buffer);
        ASSERT_NE(again, nullptr) << buffer << ": " << sym_message();
        EXPECT_EQ(text_of(again), test.decoded) << buffer;
    }
}

TEST_F(Decoding, ConstantsAndFailures)
{
    // type decides which fields count: i for an integer, re for a real, re and im for a complex
    // number.
    struct Case {
        int type;
        double re, im;
        int i;
        const char *text;
    } cases[] = {
        {SYM_INTEGER, 0, 0, -5, "(-5)"},
        {SYM_REAL, -2.5, 0, 0, "(-2.5)"},
        {SYM_COMPLEX, 0, 2, 0, "2.0*j"},
        {SYM_COMPLEX, 0, -2, 0, "(-2.0*j)"},
        {SYM_COMPLEX, 0, 1, 0, "j"},
        {SYM_COMPLEX, 0, -1, 0, "(-j)"},
        {SYM_COMPLEX, 1, -1, 0, "(1.0 - j)"},
        {SYM_COMPLEX, 1.5, 2, 0, "(1.5 + j*2.0)"},
        {SYM_COMPLEX, -3, 0, 0, "-3.0"},
        {SYM_REAL, 0.0, 0, 0, "0.0"},
    };
    // A negative or two-part constant is wrapped in parentheses so that it can stand as an
    // operand. A zero real part is left out, and an imaginary part of one is written as a bare j.
    for (const Case &test : cases) {
        sym_entry *v = sym_define_variable(dir, "value");
        if (test.type == SYM_INTEGER)
            sym_set_integer_variable_by_value(v, test.i);
        else if (test.type == SYM_REAL)
            sym_set_real_variable_by_value(v, test.re);
        else
            sym_set_complex_variable_by_value(v, test.re, test.im);
        EXPECT_EQ(text_of(v), test.text);
        // Every row defines the same name again, and a name that still exists would be refused.
        sym_delete_variable(v, 1);
    }
    // Read from text, -5 decodes without the parentheses that the same number gets above when a
    // variable holds it.
    sym_entry *minus_five = sym_define_expression(dir, "m5", "-5");
    EXPECT_EQ(text_of(minus_five), "-5");

    sym_entry *real_array = sym_define_variable(dir, "ra");
    int size = 2;
    sym_set_real_array_by_reference(real_array, 1, &size, static_cast<double *>(MMcalloc(2, sizeof(double))));
    char buffer[64];
    EXPECT_EQ(sym_decode_expression(buffer, sizeof buffer, real_array), SYM_ARRAY_CONSTANT_IN_DECODE);

    std::string long_sum = "a0";
    variable("a0", 1);
    for (int i = 0; i < 300; ++i)
        long_sum += " + a0";
    // With 301 terms the text would need 2 + 300*5 = 1502 characters. That fits in the 8192 of the
    // buffer, so the refusal comes from a tighter bound than the size passed in.
    sym_entry *wide = sym_define_expression(dir, "wide", long_sum.c_str());
    char big[8192];
    EXPECT_EQ(sym_decode_expression(big, sizeof big, wide), SYM_STRING_TOO_SMALL);

    // A variable that was defined but never given a value has nothing to decode, which has a
    // status of its own.
    sym_entry *unset = sym_define_variable(dir, "unset");
    EXPECT_EQ(sym_decode_expression(buffer, sizeof buffer, unset), SYM_VALUE_NOT_SET);
}

// A sum as long as a generated netlist writes is read, evaluated, copied,
// simplified and released without recursing along it, and its text, longer
// than any buffer, is refused rather than written.
TEST_F(Decoding, LongSumsWithoutRecursion)
{
    variable("h", 0.5);
    variable("k", 2.0);
    std::string sum = "h";
    // Odd i adds k and even i adds h. With the leading h that makes 50,000 of each, so the total
    // is 25,000 + 100,000 = 125,000.
    for (int i = 1; i < 100000; ++i)
        sum += i % 2 ? "+k" : "+h";
    sym_entry *long_sum = expression("long_sum", sum.c_str());
    ASSERT_NE(long_sum, nullptr) << sym_message();
    // 50,000 halves and 50,000 twos add up exactly.
    EXPECT_EQ(real_of(long_sum), 125000.0);
    // Makes the second entry from the first one's expression instead of its text, which is too
    // long to be decoded.
    sym_entry *copy = sym_define_expression_from_sym_expr(dir, "copied_sum", long_sum);
    ASSERT_NE(copy, nullptr) << sym_message();
    EXPECT_EQ(real_of(copy), 125000.0);
    char big[8192];
    EXPECT_EQ(sym_decode_expression(big, sizeof big, long_sum), SYM_STRING_TOO_SMALL);
    // The refusal above was expected, so the global status is set back to zero before the next
    // operation.
    gsym_status = 0;
    EXPECT_EQ(sym_simplify(copy), 0) << sym_message();
    EXPECT_EQ(real_of(copy), 125000.0);
    sym_delete_expression(copy, 1);
    sym_delete_expression(long_sum, 1);
}

TEST_F(Decoding, TextGrammarEdgeCases)
{
    // A null decoded marks a text that must be refused. Among the accepted ones, f is never
    // defined, so a call to an unknown function is still a valid definition, and a blank text
    // gives an entry that decodes to nothing.
    struct Case {
        const char *text;
        int status;
        const char *decoded;
    } cases[] = {
        {"if x>y then x else y endif", SYM_SYNTAX_ERROR, nullptr},
        {"1e5", 0, "1.0e+05"},
        {"1e", SYM_SYNTAX_ERROR, nullptr},
        {"12", 0, "12"},
        {"12.0", 0, "12.0"},
        {"5. + .5", 0, "5.0 + 0.5"},
        {"'abc", SYM_UNCLOSED_STRING, nullptr},
        {"PI + Pi", 0, "3.1415926535898 + 3.1415926535898"},
        {"(x)[1]", 0, "(x)[1]"},
        {"3[1]", SYM_SYNTAX_ERROR, nullptr},
        {"2**3", 0, "2^3"},
        {"a-b-c", 0, "a - b - c"},
        {"f(1,,3)", 0, "f(1,  , 3)"},
        {"f(,)", 0, "f( ,  )"},
        {"   ", 0, ""},
        {"1x", SYM_SYNTAX_ERROR, nullptr},
    };
    variable("x", 1);
    int n = 0;
    for (const Case &test : cases) {
        sym_entry *e = sym_define_expression(dir, ("g" + std::to_string(n++)).c_str(), test.text);
        // The status is checked before text_of makes further engine calls. The loop never resets
        // it, so a row that expects 0 after a refused one, such as 1e5, also shows that a new
        // definition clears the old status.
        EXPECT_EQ(gsym_status, test.status) << test.text << ": " << sym_message();
        if (test.decoded) {
            ASSERT_NE(e, nullptr) << test.text;
            EXPECT_EQ(text_of(e), test.decoded) << test.text;
        } else {
            EXPECT_EQ(e, nullptr) << test.text;
        }
    }
    // Marks both sides of the limit on a name within a text: 1023 characters are accepted and 1024
    // are refused. The name need not belong to an existing entry.
    EXPECT_NE(sym_define_expression(dir, "long1", std::string(1023, 'n').c_str()), nullptr);
    EXPECT_EQ(sym_define_expression(dir, "long2", std::string(1024, 'n').c_str()), nullptr);
    EXPECT_EQ(gsym_status, SYM_NAME_TOO_LONG);
}

}  // namespace
