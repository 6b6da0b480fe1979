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
