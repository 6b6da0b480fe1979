// The call texts of the engine words collect, evaluate and var: each text is
// quoted with a backslash before every double quote and backslash, and
// collect keeps its argument positions with bare commas.
#include <gtest/gtest.h>

#include "../../src/genfun/dataset_expression.h"

namespace {

TEST(EngineWordTexts, EvaluateQuotesTheExpressionAndTheVocabulary)
{
    EXPECT_EQ(ksle_evaluate_text("mag(vout)", nullptr), "axx=evaluate(\"mag(vout)\")");
    EXPECT_EQ(ksle_evaluate_text("a\"b\\c", nullptr), "axx=evaluate(\"a\\\"b\\\\c\")");
    EXPECT_EQ(ksle_evaluate_text("x", "MYVOC"), "axx=evaluate(\"x\",\"MYVOC\")");
    // A vocabulary text is quoted too, so it cannot close the argument early.
    EXPECT_EQ(ksle_evaluate_text("x", "V\"),y=(\""), "axx=evaluate(\"x\",\"V\\\"),y=(\\\"\")");
}

TEST(EngineWordTexts, CollectKeepsPositionsWithBareCommas)
{
    struct Case {
        const char *spec, *residual, *index, *instance, *text;
    } const cases[] = {
        {"S21", nullptr, nullptr, nullptr, "a=collect(\"S21\",,)"},
        {"S21", "", "", "SP1", "a=collect(\"S21\",,,\"SP1\")"},
        {"S21", "res", "2", "SP1", "a=collect(\"S21\",\"res\",\"2\",\"SP1\")"},
        {"S21", nullptr, "2", nullptr, "a=collect(\"S21\",,\"2\")"},
        {"", nullptr, nullptr, nullptr, "a=collect(,,)"},
        {"v\"1", nullptr, nullptr, nullptr, "a=collect(\"v\\\"1\",,)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ksle_collect_text(c.spec, c.residual, c.index, c.instance), c.text) << c.text;
}

TEST(EngineWordTexts, VarQuotesTheName)
{
    EXPECT_EQ(ksle_var_text("x"), "axx=var(\"x\")");
    EXPECT_EQ(ksle_var_text("ac1.AC.v\"out"), "axx=var(\"ac1.AC.v\\\"out\")");
}

} // namespace

#include "../../src/genfun/genfun.h"
#include "../../src/genfun/goals.h"
#include "../../src/ksl/expressions.h"
#include "../../src/ksl/ksl.h"
#include "../../src/utils/dq.h"
#include "../../src/qcl/qcl.h"

namespace {

// The results of a goal are handed over one at a time: a dataset value is
// lent (must_free 0), a plain number becomes a new one-point record the
// caller deletes (must_free 1), and an exhausted or missing queue gives null
// without touching must_free.
TEST(GoalResults, QueueHandsOverEachResultOnce)
{
    genfunlib_init(2);
    VALUE_HEADER *number = aval_create_raw_integer(7);
    _KSLzvvar *seven = clone_kslzvvar_integer(aexpr_dm(), 3);
    ASSERT_NE(seven, nullptr);
    VALUE_HEADER *dataset = genfun_wrap_record(seven);
    ASSERT_NE(dataset, nullptr);
    dq *queue = dq_init();
    dq_put(queue, dataset);
    dq_put(queue, number);

    int must_free = -1;
    _KSLzvvar *first = ksle_result_queue_to_kslzvvar(queue, &must_free);
    EXPECT_EQ(first, genfun_record_of(dataset));
    EXPECT_EQ(must_free, 0);

    _KSLzvvar *second = ksle_result_queue_to_kslzvvar(queue, &must_free);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(must_free, 1);
    int value = 0;
    EXPECT_TRUE(kslzvvar_to_int(second, value));
    EXPECT_EQ(value, 7);
    delete_kslzvvar(second);

    must_free = -1;
    EXPECT_EQ(ksle_result_queue_to_kslzvvar(queue, &must_free), nullptr);
    EXPECT_EQ(must_free, -1);
    EXPECT_EQ(ksle_result_queue_to_kslzvvar(nullptr, &must_free), nullptr);
    EXPECT_EQ(must_free, -1);
    dq_free(queue);
    aval_free_value(dataset);
    aval_free_value(number);
    gmem_kv_free(seven);
}

// With no circuit's measurement expressions loaded there is no context to
// compile a goal in: no goal is made, and processing none gives an empty queue.
TEST(GoalResults, NoGoalWithoutACircuit)
{
    EXPECT_EQ(ksle_create_goal_expr("g1=mag(vout)", nullptr), nullptr);
    dq *results = ksle_process_goal(nullptr, 0);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(dq_count(results), 0);
    dq_free(results);
}

} // namespace
