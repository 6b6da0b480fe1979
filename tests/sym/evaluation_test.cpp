/*
 * Drives the engine through its public calls: small graphs of variables, functions and expressions
 * are built in the test's own directory, evaluated, and checked for value, status and caching.
 * Most tests go through the fixture's helpers, while those about nested directories and very long
 * chains call the engine directly to control when names are resolved. Native functions with
 * counters at file scope show how often the engine really computes something, so a test sets such
 * a counter to zero just before the evaluation it measures. Expected failures are read from the
 * returned status or from gsym_status, which has to be checked before a later successful
 * definition through the helper clears it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine_fixture.h"
#include "utils/utils.h"

namespace {

using Evaluation = EngineTest;

// Counts how often the engine computes a watched expression.
int computations = 0;
// Gives back its one argument unchanged, so wrapping an expression in it alters no value and adds
// one to the counter for each real computation. A cached read does not come through here.
void counting_identity(ip_pvalue *result, ip_pvalue *arguments, int)
{
    ++computations;
    sym_clear_result(result);
    sym_copy_constant(result, &arguments[0]);
}

int calls_of_clock = 0;
// Returns 1, 2, 3 and so on, a different number at each call, so a result wrongly served from a
// cache shows up as a repeated value.
void clock_function(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    result->type = SYM_REAL;
    result->value.r = ++calls_of_clock;
}

// The graph is ua = 2a and ub = b + 1, joined in uab, which chain squares. With a = 1 and b = 10
// that makes 2, 11, 13 and 169.
TEST_F(Evaluation, ChangingAVariableRecomputesExactlyItsDependants)
{
    sym_define_C_function(dir, "watch", 1, 0, counting_identity);
    sym_entry *a = variable("a", 1.0);
    sym_entry *b = variable("b", 10.0);
    sym_entry *uses_a = expression("ua", "watch(a*2)");
    sym_entry *uses_b = expression("ub", "watch(b + 1)");
    sym_entry *uses_both = expression("uab", "watch(ua + ub)");
    sym_entry *chain = expression("chain", "watch(uab*uab)");
    for (sym_entry *e : {uses_a, uses_b, uses_both, chain})
        ASSERT_NE(e, nullptr) << sym_message();
    computations = 0;
    EXPECT_EQ(real_of(chain), (2.0 + 11.0) * (2.0 + 11.0));
    // Four computations for four expressions, although chain names uab twice: the second read
    // finds the value the first one cached.
    EXPECT_EQ(computations, 4);

    computations = 0;
    EXPECT_EQ(real_of(chain), 169.0);
    EXPECT_EQ(computations, 0);  // everything cached

    sym_set_real_variable_by_value(a, 2.0);
    // The dirty flags are checked before anything is evaluated, since reading chain would clean
    // them again. With a = 2 the new values are ua = 4, uab = 15 and chain = 225.
    EXPECT_TRUE(uses_a->flags & SYM_DIRTY);
    EXPECT_FALSE(uses_b->flags & SYM_DIRTY);
    computations = 0;
    EXPECT_EQ(real_of(chain), 15.0 * 15.0);
    EXPECT_EQ(computations, 3);  // ua, uab and chain; ub stays cached

    // Storing an equal value must not mark the readers; otherwise the next read would compute
    // three expressions for nothing.
    sym_set_real_variable_by_value(a, 2.0);  // the same value again
    EXPECT_FALSE(uses_a->flags & SYM_DIRTY);
    computations = 0;
    real_of(chain);
    EXPECT_EQ(computations, 0);
    (void)b;
}

TEST_F(Evaluation, AlwaysDirtyFunctionsAndValuesAreNeverCached)
{
    sym_entry *clock = sym_define_C_function(dir, "clock", 0, 0, clock_function);
    // The flag is set on the function before any expression calls it. It must reach later through
    // now: the two reads give 1*2 and 2*2, where a cached now would give 2 twice and leave the
    // call count at 1.
    clock->flags |= SYM_ALWAYS_DIRTY;
    expression("now", "clock() + 0");
    sym_entry *later = expression("later", "now*2");
    calls_of_clock = 0;
    EXPECT_EQ(real_of(later), 2.0);
    EXPECT_EQ(real_of(later), 4.0);
    EXPECT_EQ(calls_of_clock, 2);

    sym_entry *t = variable("t", 1.0);
    sym_entry *scaled = expression("scaled", "t*3");
    // Here the stored value carries the mark instead of a function. The flag on scaled is looked
    // at after the evaluation that reads t.
    sym_set_real_variable_by_always_dirty_value(t, 2.0);
    EXPECT_EQ(real_of(scaled), 6.0);
    EXPECT_TRUE(scaled->flags & SYM_ALWAYS_DIRTY);
}

// A volatile variable (a counter that forces re-evaluation) is stored
// without marking its readers: every reader, also one that takes it as a
// function argument, and an expression above that reader, computes again.
TEST_F(Evaluation, ReadersOfAVolatileVariableKeepNoCache)
{
    sym_define_C_function(dir, "watch", 1, 0, counting_identity);
    sym_entry *count = variable("count", 1.0);
    sym_entry *plain = expression("plain", "count*3");
    sym_entry *argument = expression("argument", "watch(count) + 0");
    sym_entry *above = expression("above", "argument*2");
    // Both are read while count is still an ordinary variable, so the expressions already hold
    // cached values when it turns volatile. The loop then proves that those older caches are not
    // used either.
    EXPECT_EQ(real_of(plain), 3.0);
    EXPECT_EQ(real_of(above), 2.0);
    sym_make_variable_volatile(count);
    for (double k = 2; k <= 4; ++k) {
        sym_set_real_variable_by_value(count, k);
        EXPECT_EQ(real_of(plain), 3 * k);
        EXPECT_EQ(real_of(argument), k);
        EXPECT_EQ(real_of(above), 2 * k);
    }
}

TEST_F(Evaluation, StatusesOfUnsetAndUndefinedEntries)
{
    // Defined but never given a value, which is a different status from a name that has no
    // definition at all.
    sym_entry *unset = sym_define_variable(dir, "unset");
    ip_pvalue result{};
    EXPECT_EQ(sym_evaluate(&result, unset), SYM_VALUE_NOT_SET);
    expression("user", "ghost + 1");
    // Nobody defined ghost; the reference in user created this placeholder entry.
    sym_entry *ghost = sym_get_existing_entry(dir, "ghost");
    EXPECT_EQ(sym_evaluate(&result, ghost), SYM_EXPRESSION_UNDEFINED);
    EXPECT_STREQ(sym_message(), "expression has not been defined");
    // Storing a value on a placeholder turns it into a variable.
    EXPECT_EQ(sym_set_integer_variable_by_value(ghost, 4), 0);
    EXPECT_EQ(ghost->kind, SYM_KIND_VARIABLE);
    // The placeholder was converted in place, so user still refers to the same entry and gives 4 +
    // 1 without being defined again.
    EXPECT_EQ(real_of(sym_get_existing_entry(dir, "user")), 5.0);
}

TEST_F(Evaluation, ArrayMembers)
{
    // Indices count from 1 and the last one runs fastest. In the 2 by 3 block, A[2,3] is element
    // (2-1)*3 + (3-1) = 5 counted from zero, which holds 60, and A[1,2] is element 1, which holds
    // 20.
    sym_entry *matrix = sym_define_variable(dir, "A");
    int sizes[2] = {2, 3};
    // The block is passed by reference and the test does not free it, so it is allocated with
    // MMalloc and not taken from the stack.
    auto *block = static_cast<int *>(MMalloc(6 * sizeof(int)));
    for (int i = 0; i < 6; ++i)
        block[i] = 10 * (i + 1);
    sym_set_integer_array_by_reference(matrix, 2, sizes, block);
    struct Case {
        const char *text;
        int status;
        int value;
    } cases[] = {
        {"A[2,3]", 0, 60},   {"A[1,2]", 0, 20},  {"A[0,1]", SYM_INDEX_NOT_POSITIVE, 0},
        {"A[3,1]", SYM_INDEX_TOO_LARGE, 0}, {"A[1.5,1]", SYM_INDEX_NOT_INTEGER, 0},
        {"A[1]", SYM_INDEX_COUNT, 0},
    };
    int n = 0;
    for (const Case &test : cases) {
        sym_entry *e = expression(("m" + std::to_string(n++)).c_str(), test.text);
        // Even the texts with bad indices must define without error: the indices are checked when
        // the member is evaluated.
        ASSERT_NE(e, nullptr) << test.text << sym_message();
        ip_pvalue result{};
        EXPECT_EQ(sym_evaluate(&result, e), test.status) << test.text;
        if (test.status == 0) {
            EXPECT_EQ(result.value.i, test.value) << test.text;
        }
    }
}

// The operand 1/0 acts as a trap: if a skipped branch or operand were evaluated after all, the
// status would be a division by zero and not 0. With x = 1 and a = 7, the second case takes its
// else branch and gives 8.
TEST_F(Evaluation, ShortCircuitAndConditionals)
{
    variable("x", 1.0);
    variable("a", 7.0);
    struct Case {
        const char *text;
        int status;
        double value;
    } cases[] = {
        {"if (x) then (a) else (1/0) endif", 0, 7.0},
        {"if (x > 2) then (1/0) else (a + 1) endif", 0, 8.0},
        {"if (0 and (1/0)) then (1) else (2) endif", 0, 2.0},
        {"if (1 or (1/0)) then (1) else (2) endif", 0, 1.0},
        // Blanks are removed before parsing, so word operators need parentheses round their operands.
        {"if (not ((x) equals (1))) then (1) else (2) endif", 0, 2.0},
        {"if ((x) notequals (1)) then (1) else (2) endif", 0, 2.0},
        {"if ((1 + j) < 2) then (1) else (2) endif", SYM_COMPLEX_RELATION, 0},
        {"1/(x - 1)", SYM_DIVIDE_BY_ZERO, 0},
        {"max(3, a) + min(3, a)", 0, 10.0},
    };
    int n = 0;
    for (const Case &test : cases) {
        sym_entry *e = expression(("c" + std::to_string(n++)).c_str(), test.text);
        ASSERT_NE(e, nullptr) << test.text << " " << sym_message();
        ip_pvalue result{};
        EXPECT_EQ(sym_evaluate(&result, e), test.status) << test.text << " " << sym_message();
        if (test.status == 0) {
            // The result can be an integer or a real depending on the text, so the type decides
            // which member of the value is read.
            EXPECT_EQ(result.type == SYM_INTEGER ? result.value.i : result.value.r, test.value) << test.text;
        }
    }
}

int entered = 0, left_with = 0;
// Phase 0 is counted as entering a context and any other phase as leaving it. The returned number
// becomes the status of the evaluation, so a nonzero answer on leaving "failing" makes that
// expression fail although its body, 2*3, is fine.
int context_handler(int phase, const char *name)
{
    if (phase == 0)
        ++entered;
    else
        ++left_with;
    return phase == 1 && std::string(name) == "failing" ? SYM_REPORTED : 0;
}

TEST_F(Evaluation, ContextsCallTheHandler)
{
    // The handler belongs to the process-wide engine, so the earlier one is kept and put back at
    // the end; otherwise later tests would call this one.
    sym_context_handler previous = sym_set_context_handler(context_handler);
    sym_entry *fine = expression("fine", "'here':(2*3)");
    sym_entry *failing = expression("failing", "'failing':(2*3)");
    sym_entry *numeric = expression("numeric", "5:(2*3)");
    EXPECT_EQ(real_of(fine), 6.0);
    // Counted before the other two expressions are evaluated, because their contexts may move the
    // counters too.
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(left_with, 1);
    ip_pvalue result{};
    EXPECT_EQ(sym_evaluate(&result, failing), SYM_REPORTED);
    // A context name has to be a string, so the number 5 is refused when the expression is
    // evaluated, not when it is defined.
    EXPECT_EQ(sym_evaluate(&result, numeric), SYM_CONTEXT_NOT_STRING);
    sym_set_context_handler(previous);
}

TEST_F(Evaluation, UserFunctionsAndArgumentChecks)
{
    const char *names[] = {"p", "q"};
    sym_entry *f = sym_define_sym_function(dir, "f", 2, names, "p*10 + q");
    ASSERT_NE(f, nullptr) << sym_message();
    EXPECT_EQ(real_of(expression("call", "f(1, 2)")), 12.0);

    ip_pvalue args[2] = {};
    args[0].type = SYM_INTEGER;
    args[0].value.i = 3;
    args[1].type = SYM_REAL;
    args[1].value.r = 0.5;
    ip_pvalue result{};
    // The function is called directly with an integer and a real argument: 3*10 + 0.5 = 30.5. The
    // call after it passes the same array with a count of 1 and is refused for the count alone.
    ASSERT_EQ(sym_evaluate_function(&result, f, 2, args), 0);
    EXPECT_EQ(result.value.r, 30.5);
    EXPECT_EQ(sym_evaluate_function(&result, f, 1, args), SYM_WRONG_ARGUMENT_COUNT);

    // Since f is already known, a wrong count is caught at the definition and no entry comes back.
    EXPECT_EQ(expression("few", "f(1)"), nullptr);
    EXPECT_EQ(gsym_status, SYM_WRONG_ARGUMENT_COUNT);
    // An empty place in the list asks for a default, which p, a required argument, does not have.
    EXPECT_EQ(expression("marker", "f(,1)"), nullptr);
    EXPECT_EQ(gsym_status, SYM_DEFAULT_FOR_REQUIRED);

    const char *twice[] = {"x", "x"};
    EXPECT_EQ(sym_define_sym_function(dir, "g", 2, twice, "x"), nullptr);
    EXPECT_EQ(gsym_status, SYM_INVALID_ARGUMENT_NAME);
    EXPECT_EQ(sym_define_sym_function(dir, "h", -1, nullptr, "1"), nullptr);
    EXPECT_EQ(gsym_status, SYM_VARIABLE_ARGUMENT_COUNT);
}

TEST_F(Evaluation, CyclesAreRefused)
{
    // Accepted, because cb is at this point just an undefined placeholder; the circle closes when
    // cb is defined to read ca.
    ASSERT_NE(expression("ca", "cb + 1"), nullptr);
    sym_entry *cb = expression("cb", "2*ca");
    EXPECT_EQ(gsym_status, SYM_CIRCULAR);
    EXPECT_STREQ(sym_message(), "circular reference exists");
    // Unlike a wrong argument count, a circular reference still returns the entry, but without
    // SYM_DEFINED. Callers therefore cannot take a non-null result as success.
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(cb->flags & SYM_DEFINED);
    sym_entry *self = sym_define_expression(dir, "self", "self + 1");
    EXPECT_EQ(gsym_status, SYM_CIRCULAR);
    EXPECT_FALSE(self->flags & SYM_DEFINED);
}

TEST_F(Evaluation, LeafVariablesAndArgumentCountCheck)
{
    variable("v", 1);
    variable("w", 2);
    variable("u", 3);
    const char *names[] = {"x"};
    sym_define_sym_function(dir, "f", 1, names, "x + u");
    sym_entry *e = expression("e", "v*f(w)");
    ASSERT_NE(e, nullptr) << sym_message();
    // The walk goes into the body of f as well: v and w come from the text of e and u from the
    // body, while the formal argument x is not a leaf. The order of the list is left open, so the
    // names are searched for in a joined string.
    sym_reference *leaves = sym_get_leaf_variables(e, nullptr);
    std::string found;
    int count = 0;
    for (sym_reference *r = leaves; r; r = r->next, ++count)
        found += r->entry->name;
    EXPECT_EQ(count, 3);
    for (const char *name : {"v", "w", "u"})
        EXPECT_NE(found.find(name), std::string::npos) << name;
    sym_free_reference_list(leaves);
    EXPECT_EQ(sym_compare_leaf_variable(e, "u"), 1);
    EXPECT_EQ(sym_compare_leaf_variable(e, "zz"), 0);

    // A call built before its function existed is reported when counts differ.
    sym_entry *early = expression("early", "later(1)");
    ASSERT_NE(early, nullptr);
    const char *two[] = {"a", "b"};
    sym_entry *later = sym_define_sym_function(dir, "later", 2, two, "a + b");
    ASSERT_NE(later, nullptr) << sym_message();
    // The list comes in pairs, first the function and then the expression that calls it with the
    // wrong count. The caller frees it.
    sym_reference *bad = sym_check_number_of_function_arguments_in_expression(early);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->entry, later);
    EXPECT_EQ(bad->next->entry, early);
    sym_free_reference_list(bad);
}

TEST_F(Evaluation, PlaceholdersResolveToEnclosingDefinitions)
{
    // One path creates both levels, a and b inside it; inner is b, and a is fetched by name
    // further down.
    sym_directory *inner = sym_make_directory((std::string(sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir))) + "a.b").c_str());
    sym_entry *user = sym_define_expression(inner, "user", "x*2");
    ASSERT_NE(user, nullptr);
    sym_entry *placeholder = sym_get_existing_entry(inner, "x");
    sym_directory *a = sym_get_existing_directory(dir, "a");
    sym_entry *x = sym_define_variable(a, "x");
    sym_set_real_variable_by_value(x, 4.0);
    sym_reference *unresolved = sym_resolve_references(dir);
    EXPECT_EQ(unresolved, nullptr);
    EXPECT_EQ(sym_get_existing_entry(inner, "x"), nullptr);
    // The pointer was taken before the resolve removed the entry from inner, so it is compared
    // with null and never followed.
    EXPECT_NE(placeholder, nullptr);
    // The reference itself was moved: user is now listed among the readers of the x in a, so a
    // store there can reach it.
    EXPECT_EQ(x->referrers->entry, user);
    EXPECT_EQ(real_of(user), 8.0);

    // Same-named placeholders in sibling directories merge into one unresolved name.
    sym_directory *s1 = sym_make_directory((std::string(sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir))) + "s1").c_str());
    sym_directory *s2 = sym_make_directory((std::string(sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir))) + "s2").c_str());
    sym_define_expression(s1, "e1", "ynone + 1");
    sym_define_expression(s2, "e2", "ynone + 2");
    unresolved = sym_resolve_references(dir);
    int count = 0;
    for (sym_reference *r = unresolved; r; r = r->next)
        count += std::string(r->entry->name) == "ynone";
    EXPECT_EQ(count, 1);
    sym_free_reference_list(unresolved);
}

// Resolving one new directory binds its names to the nearest enclosing
// definition, as the full resolve does, but leaves what the enclosing
// directories themselves still lack for the full resolve to report.
TEST_F(Evaluation, ResolvingANewDirectoryLeavesTheEnclosingPlaceholders)
{
    std::string base = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir));
    sym_directory *outer = sym_make_directory((base + "p").c_str());
    sym_entry *g = sym_define_variable(dir, "g");
    sym_set_real_variable_by_value(g, 3.0);
    sym_define_expression(outer, "waits", "later + 1");
    sym_entry *outer_placeholder = sym_get_existing_entry(outer, "later");
    ASSERT_NE(outer_placeholder, nullptr);
    sym_directory *inner = sym_make_directory((base + "p.q").c_str());
    sym_entry *user = sym_define_expression(inner, "user", "g*2");
    // Binds g to the definition two levels up and drops the placeholder in inner, while later in
    // outer has to stay untouched.
    sym_resolve_new_references(inner);
    EXPECT_EQ(gsym_status, 0);
    EXPECT_EQ(sym_get_existing_entry(inner, "g"), nullptr);
    EXPECT_EQ(real_of(user), 6.0);
    EXPECT_EQ(sym_get_existing_entry(outer, "later"), outer_placeholder);
    sym_reference *unresolved = sym_resolve_references(dir);
    ASSERT_NE(unresolved, nullptr);
    // The full resolve reports the very entry seen before, and nothing else, so the narrower
    // resolve neither replaced nor duplicated it.
    EXPECT_EQ(unresolved->entry, outer_placeholder);
    EXPECT_EQ(unresolved->next, nullptr);
    sym_free_reference_list(unresolved);
}

// A name read from every new directory finds the nearest definition above
// it, also when that definition, or the only one, appears after earlier
// directories below have looked the name up.
TEST_F(Evaluation, NewDirectoriesFindTheNearestDefinitionMadeAfterEarlierLookUps)
{
    std::string base = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir));
    sym_set_real_variable_by_value(sym_define_variable(dir, "g"), 3.0);
    sym_directory *outer = sym_make_directory((base + "p").c_str());
    // Makes a fresh directory below p with one expression and resolves that directory alone, so
    // each call repeats the look-up from a new place.
    auto resolve_new = [&](const char *name, const char *text) {
        sym_directory *inner = sym_make_directory((base + "p." + name).c_str());
        sym_entry *user = sym_define_expression(inner, "user", text);
        sym_resolve_new_references(inner);
        EXPECT_EQ(gsym_status, 0);
        return user;
    };
    EXPECT_EQ(real_of(resolve_new("q1", "g*2")), 6.0);
    // This g lies nearer to the new directories than the first one, so q2 must read 10*2 = 20 even
    // though q1 has already found the outer g.
    sym_set_real_variable_by_value(sym_define_variable(outer, "g"), 10.0);
    EXPECT_EQ(real_of(resolve_new("q2", "g*2")), 20.0);
    sym_entry *early = resolve_new("q3", "late + 1");
    EXPECT_NE(sym_get_existing_entry(early->parent, "late"), nullptr);  // still waiting
    // The name was looked up in vain from q3; that earlier miss must not hide the new definition
    // from q4, which gives 4 + 1.
    sym_set_real_variable_by_value(sym_define_variable(dir, "late"), 4.0);
    EXPECT_EQ(real_of(resolve_new("q4", "late + 1")), 5.0);
}

}  // namespace

// Text nested deeper than the engine reads is refused, not read with a stack
// as deep as the text; a chain of entries longer than evaluation goes stops
// with the same status, and changing its first variable marks every entry of
// a chain far longer than that dirty without recursing once per entry.
TEST_F(Evaluation, NestingBeyondTheLimitsIsRefused)
{
    int levels = SYM_MAX_NESTING + 100;
    std::string text = std::string(levels, '(') + "1" + std::string(levels, ')');
    // Refused while the text is being read, so no entry is returned. The tower of powers below
    // reaches the same limit without any parentheses.
    EXPECT_EQ(sym_define_expression(dir, "deep", text.c_str()), nullptr);
    EXPECT_EQ(gsym_status, SYM_NESTED_TOO_DEEPLY);
    std::string powers = "2";
    for (int i = 0; i < levels; ++i)
        powers += "^1";
    EXPECT_EQ(sym_define_expression(dir, "tower", powers.c_str()), nullptr);
    EXPECT_EQ(gsym_status, SYM_NESTED_TOO_DEEPLY);
    std::string shallow = std::string(100, '(') + "3" + std::string(100, ')');
    ASSERT_NE(sym_define_expression(dir, "shallow", shallow.c_str()), nullptr) << sym_message();

    sym_entry *first = variable("x0", 1.0);
    sym_entry *last = first;
    const int count = 200000;
    for (int i = 1; i < count; ++i) {
        std::string text = "x" + std::to_string(i - 1) + "+1";
        // Defined directly because expression() would resolve the whole directory after each of
        // the 200000 entries. Each text reads just the entry made before it.
        last = sym_define_expression(dir, ("x" + std::to_string(i)).c_str(), text.c_str());
        ASSERT_NE(last, nullptr) << sym_message();
    }
    ip_pvalue value{};
    // Nothing in the chain is cached yet, so reading the last entry would have to descend through
    // all of them.
    EXPECT_EQ(sym_evaluate(&value, last), SYM_NESTED_TOO_DEEPLY);
    // Read bottom up, every entry finds the one before cached.
    for (int i = 1; i < count; i += SYM_MAX_EVALUATION_DEPTH / 4) {
        // The steps are a quarter of the evaluation depth apart, so each evaluation goes down
        // through at most that many uncached entries before it meets the previous step.
        sym_entry *step = sym_look_up_for_existing_entry(dir, ("x" + std::to_string(i)).c_str());
        ASSERT_EQ(sym_evaluate(&value, step), 0) << i << sym_message();
    }
    ASSERT_EQ(sym_evaluate(&value, last), 0) << sym_message();
    // Entry x_i equals 1 + i, so the last one, x199999, is 200000.
    EXPECT_DOUBLE_EQ(value.value.r, count);
    sym_set_real_variable_by_value(first, 2.0);
    EXPECT_TRUE(last->flags & SYM_DIRTY);
    sym_clear_result(&value);
}
