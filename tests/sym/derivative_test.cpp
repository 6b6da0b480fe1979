/*
 * Differentiates expressions with sym_derivative and checks the results numerically against
 * central differences, by their printed text and by their status on refusal. The call takes an
 * expression and a null-terminated list of entries to differentiate by; it returns an entry that
 * can be evaluated and printed like other expressions, or null with the reason in gsym_status.
 * Evaluation uses the current values of the variables, so a test sets them before it reads a
 * number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>
#include <string>

#include "engine_fixture.h"
#include "utils/utils.h"

namespace {

using Derivatives = EngineTest;

// Widens integer and real results so that one comparison serves all cases. Another type becomes
// NaN, which fails EXPECT_NEAR because no comparison with NaN holds.
std::complex<double> as_complex(const ip_pvalue &v)
{
    switch (v.type) {
    case SYM_INTEGER: return v.value.i;
    case SYM_REAL: return v.value.r;
    case SYM_COMPLEX: return {v.value.c[0], v.value.c[1]};
    default: return {NAN, NAN};
    }
}

// Every built-in that has a derivative, or a body to differentiate through,
// appears below; the derivative must agree with a central difference.
TEST_F(Derivatives, AgreeWithCentralDifferencesOverTheFunctionTable)
{
    const char *cases[] = {
        "sin(x)", "sin(x + j*0.5)", "cos(x*x)", "tan(x)", "cot(x)", "sinh(x)", "cosh(2*x)",
        "tanh(x)", "tanh(x + j*0.3)", "coth(x)", "exp(x*x)", "exp(j*x)", "ln(x)", "ln(x + j)",
        "log(x)", "sqrt(x)", "sqrt(x + j)", "conj(x + j*x^2)", "mag(x - 2)", "mag(x + j*2*x)",
        "phaserad(x + j*x^2)", "phasedeg(1 + j*x)", "phase(x - j)", "deg(x)", "rad(x*x)",
        "real(x + j*x^2)", "imag(x + j*x^2)", "int(x)*x", "atan2(x, 2)", "atan2(1.5, x)",
        "complex(x, x*x)", "polar(x, 30*x)", "ripple(1.2*x, 0.1*x, 1 + x, 2*x)", "db(x)",
        "max(x, 1)", "min(x, 1)", "max(x*x, 2*x)", "x^x", "2^x", "x^2.5/(1 + x)",
    };
    std::set<std::string> covered;
    for (const char *text : cases) {
        std::string name(text);
        // Only the text before the first parenthesis counts as covered: "int(x)*x" covers int,
        // while a function nested inside another call does not count. "x^x" has no parenthesis and
        // goes in whole, which matches no built-in and does no harm.
        covered.insert(name.substr(0, name.find('(')));
    }
    for (int i = 0; i < sym_n_built_in_descs; ++i) {
        const BuiltInDesc &d = sym_built_in_descs[i];
        // The check runs over the engine's own table, so a newly added differentiable built-in
        // fails here until it gets a case above.
        bool differentiable = d.derivative || !(d.attributes & SYM_NATIVE);
        if (differentiable) {
            EXPECT_TRUE(covered.count(d.name)) << d.name << " has a derivative but no case";
        }
    }

    sym_entry *x = variable("x", 1.0);
    sym_entry *variables[] = {x, nullptr};
    int n = 0;
    for (const char *text : cases) {
        sym_entry *f = expression(("f" + std::to_string(n++)).c_str(), text);
        ASSERT_NE(f, nullptr) << text << ": " << sym_message();
        sym_entry *derivative = sym_derivative(f, variables);
        ASSERT_NE(derivative, nullptr) << text << ": " << sym_message();
        // The points keep clear of places where a case jumps or bends: int(x) at whole numbers,
        // max(x, 1) at 1, mag(x - 2) and max(x*x, 2*x) at 2. A difference taken across such a
        // place would not match the derivative, so new cases and points must respect this.
        for (double point : {0.3, 0.7, 1.3, 2.1}) {
            // The step grows with the point, 1e-6 at 0.3 and 2.1e-6 at 2.1. For smooth cases the
            // error of the difference is then far below the 1e-6 tolerance.
            double h = 1e-6 * std::fmax(1.0, std::fabs(point));
            // Each call sets x itself, so the result does not depend on which of the two calls in
            // the difference the language runs first.
            auto value_at = [&](double where, sym_entry *entry) {
                sym_set_real_variable_by_value(x, where);
                ip_pvalue v{};
                EXPECT_EQ(sym_evaluate(&v, entry), 0) << text << " at " << where << ": " << sym_message();
                return as_complex(v);
            };
            std::complex<double> difference = (value_at(point + h, f) - value_at(point - h, f)) / (2 * h);
            std::complex<double> analytic = value_at(point, derivative);
            EXPECT_NEAR(analytic.real(), difference.real(), 1e-6 * std::fmax(1.0, std::abs(difference)))
                << text << " at " << point << " derivative " << text_of(derivative);
            EXPECT_NEAR(analytic.imag(), difference.imag(), 1e-6 * std::fmax(1.0, std::abs(difference)))
                << text << " at " << point;
        }
    }
}

TEST_F(Derivatives, ShapesCachingAndErrors)
{
    sym_entry *x = variable("x", 3.0);
    sym_entry *a = variable("a", 2.0);
    sym_entry *b = variable("b", 5.0);
    sym_entry *by_x[] = {x, nullptr};
    sym_entry *by_a[] = {a, nullptr};

    sym_entry *square = expression("sq", "x^2");
    sym_entry *d_square = sym_derivative(square, by_x);
    ASSERT_NE(d_square, nullptr) << sym_message();
    EXPECT_EQ(text_of(d_square), "2.0*x");
    EXPECT_EQ(d_square->derivative_of, square);
    EXPECT_EQ(sym_derivative(square, by_x), d_square);  // reused

    EXPECT_EQ(text_of(sym_derivative(expression("s", "sin(x)"), by_x)), "cos(x)");
    EXPECT_EQ(text_of(sym_derivative(expression("ab", "a*b"), by_a)), "b");
    sym_entry *constant = sym_derivative(expression("c", "b + 1"), by_x);
    ASSERT_NE(constant, nullptr);
    EXPECT_EQ(constant->kind, SYM_KIND_EXPRESSION);
    // An expression that does not depend on x still gets an entry, holding 0.0, because null is
    // kept for errors.
    EXPECT_EQ(text_of(constant), "0.0");

    sym_entry *both[] = {x, a, nullptr};
    sym_entry *reversed[] = {a, x, nullptr};
    sym_entry *mixed = expression("mx", "a*x");
    // The order of the list does not matter: both orders give the same cached entry.
    EXPECT_EQ(sym_derivative(mixed, both), sym_derivative(mixed, reversed));

    // The text grammar reads relations only in conditions, so this tree is built directly.
    sym_entry *relation = sym_define_expression_from_tree(
        dir, "cmp", _SYM_alloc_tree(SYM_GREATER, sym_alloc_reference(x), _SYM_alloc_integer(0)));
    // A relation comes back unchanged instead of as zero. In the conditional below, the condition
    // thus keeps its test while the two branches are differentiated.
    EXPECT_EQ(text_of(sym_derivative(relation, by_x)), "(x) > (0)");
    EXPECT_EQ(text_of(sym_derivative(expression("cond", "if (x > 0) then (x^2) else (0) endif"), by_x)),
              "if ((x) > (0)) then (2.0*x) else (0.0) endif");

    // Differentiating with respect to an expression treats it as a variable.
    sym_entry *inner = expression("inner", "x*x");
    sym_entry *outer = expression("outer", "inner*3");
    sym_entry *by_inner[] = {inner, nullptr};
    // Following inner down to x would give 6*x; stopping at inner leaves only the factor 3.
    EXPECT_EQ(text_of(sym_derivative(outer, by_inner)), "3.0");

    sym_entry *array = sym_define_variable(dir, "arr");
    int size = 3;
    auto *block = static_cast<double *>(MMcalloc(3, sizeof(double)));
    sym_set_real_array_by_reference(array, 1, &size, block);
    // The index changes with x, so the member has no derivative by x and the request is refused.
    EXPECT_EQ(sym_derivative(expression("member", "arr[int(x)]"), by_x), nullptr);
    EXPECT_EQ(gsym_status, SYM_INDEX_DEPENDS);
    EXPECT_EQ(sym_derivative(expression("dbp", "dbpolar(x, 1)"), by_x), nullptr);
    EXPECT_EQ(gsym_status, SYM_UNDEFINED_DERIVATIVE);
    sym_entry *self[] = {square, nullptr};
    EXPECT_EQ(sym_derivative(square, self), nullptr);
    // An expression may not be differentiated with respect to itself.
    EXPECT_EQ(gsym_status, SYM_ILLEGAL_DERIVATIVE_LIST);
    (void)b;
}

TEST_F(Derivatives, UserFunctionsGetDerivativeFunctions)
{
    sym_entry *x = variable("x", 3.0);
    sym_entry *by_x[] = {x, nullptr};
    const char *names[] = {"y"};
    ASSERT_NE(sym_define_sym_function(dir, "f", 1, names, "y^2"), nullptr) << sym_message();
    sym_entry *fx = expression("fx", "f(x)");
    sym_entry *d = sym_derivative(fx, by_x);
    ASSERT_NE(d, nullptr) << sym_message();
    // The kind is asserted first because the next line reads left.entry as the called function.
    ASSERT_EQ(d->tree->kind, SYM_FUNCTION_CALL);
    sym_entry *g = d->tree->left.entry;
    EXPECT_EQ(g->argument_count, 2);
    // The derivative function takes the original argument and its differential, here x and dx/dx =
    // 1.0. Its generated name is skipped by comparing from the parenthesis on. With x = 3 the
    // value is 2*3*1 = 6.
    EXPECT_EQ(text_of(d).substr(text_of(d).find('(')), "(x, 1.0)");
    EXPECT_NEAR(real_of(d), 6.0, 1e-12);
    EXPECT_EQ(sym_derivative(d, by_x), nullptr);
    EXPECT_EQ(gsym_status, SYM_HIGHER_DERIVATIVE);
}

}  // namespace

namespace {

// Each level uses the one below twice, so there are 2^60 paths from the top
// to v; every walk must visit each entry once for this to finish.
TEST_F(Derivatives, SharedSubexpressionsAreWalkedOnce)
{
    sym_entry *v = variable("v", 1.0);
    sym_entry *previous = expression("level0", "v*1");
    for (int i = 1; i <= 60; ++i) {
        std::string below = "level" + std::to_string(i - 1);
        // Two halves of the level below add up to that level, so each level equals v and the
        // derivative at the top is 1 however deep the chain is.
        previous = expression(("level" + std::to_string(i)).c_str(), (below + "*0.5 + " + below + "*0.5").c_str());
        ASSERT_NE(previous, nullptr) << sym_message();
        ASSERT_EQ(gsym_status, 0) << sym_message();
    }
    EXPECT_EQ(sym_is_circular(dir), 0);
    sym_reference *leaves = sym_get_leaf_variables(previous, nullptr);
    ASSERT_NE(leaves, nullptr);
    EXPECT_EQ(leaves->entry, v);
    // The variable is listed once although it is reached along every path.
    EXPECT_EQ(leaves->next, nullptr);
    sym_free_reference_list(leaves);
    sym_entry *by_v[] = {v, nullptr};
    sym_entry *derivative = sym_derivative(previous, by_v);
    ASSERT_NE(derivative, nullptr) << sym_message();
    EXPECT_NEAR(real_of(derivative), 1.0, 1e-12);
    sym_set_real_variable_by_value(v, 3.0);
    // The top was built while v was 1, so reading 3 shows that the change went up through all the
    // levels.
    EXPECT_NEAR(real_of(previous), 3.0, 1e-12);
}

}  // namespace
