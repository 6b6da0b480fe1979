/*
 * Collects long references, which point at a context or a call found in an expression or in the
 * user functions it calls, and checks what can be evaluated from them. A reference names the top
 * expression and the owning entry, and its path gives the positions of the arguments the item
 * depends on. The lists are walked through next, their nodes are handed to the evaluators, and the
 * list is freed last because the nodes are read until then.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace {

using LongReferences = EngineTest;

// Every name is followed by a space, the last one too, so a list holding just b gives "b " and an
// empty list gives "".
std::string names_of(sym_reference *list)
{
    std::string out;
    for (; list; list = list->next)
        out += std::string(list->entry->name) + " ";
    return out;
}

TEST_F(LongReferences, ContextInsideAUserFunctionIsReachedThroughItsCall)
{
    variable("p", 1.0);
    variable("q", 2.0);
    // g(n, v): the context's name uses the first argument only.
    const char *names[] = {"n", "v"};
    sym_entry *g = sym_define_sym_function(dir, "g", 2, names, "n:(v*2)");
    ASSERT_NE(g, nullptr) << sym_message();
    sym_entry *e = expression("e", "g('stage' + 'one', q) + ('top':(p))");
    ASSERT_NE(e, nullptr) << sym_message();

    sym_long_reference *contexts = sym_get_contexts(e, nullptr);
    ASSERT_EQ(gsym_status, 0) << sym_message();
    int count = 0;
    sym_long_reference *inside = nullptr, *outside = nullptr;
    // Sorts the nodes by whether they have a path. A count of 2 with both pointers set shows that
    // each kind occurred exactly once and neither was overwritten.
    for (sym_long_reference *r = contexts; r; r = r->next, ++count)
        (r->path ? inside : outside) = r;
    EXPECT_EQ(count, 2);
    ASSERT_NE(inside, nullptr);
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(inside->top, e);
    EXPECT_EQ(inside->owner, g);
    // Only n, at position 0, takes part in the name. The second argument, v, is used by the body
    // alone and stays out of the path.
    ASSERT_EQ(inside->path->count, 1);
    EXPECT_EQ(inside->path->positions[0], 0);
    EXPECT_EQ(inside->path->next, nullptr);

    ip_pvalue name{};
    ASSERT_EQ(sym_evaluate_context(&name, inside), 0) << sym_message();
    EXPECT_STREQ(static_cast<char *>(name.value.array), "stageone");
    // name is used again for the second context, so the string it holds is released first.
    sym_clear_result(&name);
    ASSERT_EQ(sym_evaluate_context(&name, outside), 0);
    EXPECT_STREQ(static_cast<char *>(name.value.array), "top");
    sym_clear_result(&name);

    sym_reference *leaves = sym_get_context_leaf_variables(outside, nullptr);
    EXPECT_EQ(leaves, nullptr);  // the name 'top' is a constant
    sym_free_long_reference_list(contexts);
}

TEST_F(LongReferences, ContextNameWithoutArgumentsHasNoPath)
{
    const char *names[] = {"v"};
    sym_define_sym_function(dir, "h", 1, names, "'fixed':(v + 1)");
    variable("w", 1.0);
    sym_entry *e = expression("e", "h(w)");
    sym_long_reference *contexts = sym_get_contexts(e, nullptr);
    ASSERT_NE(contexts, nullptr) << sym_message();
    // The context lies inside h, yet its path is null because 'fixed' uses no argument. A null
    // path therefore does not prove that the item is written in the top expression.
    EXPECT_EQ(contexts->path, nullptr);
    sym_free_long_reference_list(contexts);
}

TEST_F(LongReferences, CallsOfAFunctionWithTheirArguments)
{
    variable("a", 3.0);
    variable("b", 4.0);
    sym_entry *probe = sym_define_C_function(dir, "probe", 1, 0, [](ip_pvalue *r, ip_pvalue *args, int) {
        sym_clear_result(r);
        sym_copy_constant(r, &args[0]);
    });
    const char *names[] = {"u", "k"};
    sym_define_sym_function(dir, "wrap", 2, names, "probe(k*10) + u");
    sym_entry *e = expression("e", "probe(a) + wrap(a, b + 1)");
    sym_long_reference *calls = sym_get_function_references_in_expression(e, probe, nullptr);
    ASSERT_EQ(gsym_status, 0) << sym_message();
    int count = 0;
    for (sym_long_reference *r = calls; r; r = r->next) {
        ++count;
        ip_pvalue values[1] = {};
        ASSERT_EQ(sym_evaluate_arguments_with_eval_path(values, r), 0) << sym_message();
        double expected = r->path ? 50.0 : 3.0;  // (b + 1)*10 through wrap's second argument
        EXPECT_EQ(values[0].type == SYM_INTEGER ? values[0].value.i : values[0].value.r, expected);
        sym_free_arguments(values, r);
        if (r->path) {
            ASSERT_EQ(r->path->count, 1);
            // Position 1 is k. The probe call does not use u, so the leaves below contain b and
            // not a.
            EXPECT_EQ(r->path->positions[0], 1);
            sym_reference *leaves = sym_get_argument_leaf_variables(r, nullptr);
            EXPECT_EQ(names_of(leaves), "b ");
            sym_free_reference_list(leaves);
        }
    }
    EXPECT_EQ(count, 2);
    sym_free_long_reference_list(calls);

    ip_pvalue unused{};
    // A null reference is answered with a status.
    EXPECT_EQ(sym_evaluate_context(&unused, nullptr), SYM_NOT_CONTEXT);
}

}  // namespace
