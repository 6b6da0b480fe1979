// The base vocabulary's word table and the dB epsilon that the simulator's
// start-up sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "captured_output.h"
#include "ksl/ksl.h"
#include "ksl/library.h"
#include "qcl/aerr.h"

extern const VocDef autilInitVocs[];

namespace {
double real_of(const char *expression)
{
    Value *v = autil_evaluate("KSL", expression);
    double x = NAN;
    if (!v || !aval_real_value(v, &x))
        ADD_FAILURE() << expression;
    aval_free_value(v);
    return x;
}

TEST(KslLibrary, TheBaseTableHoldsEveryWordOnce)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    const VocDef &table = autilInitVocs[0];
    EXPECT_STREQ(table.name, "KSL");
    ASSERT_EQ(table.count, 215);
    std::set<std::string> names;
    for (int i = 0; i < table.count; ++i) {
        names.insert(table.words[i].name);
        EXPECT_TRUE(autil_find_word("KSL", table.words[i].name)) << table.words[i].name;
    }
    EXPECT_EQ(names.size(), 215u);
    // The variable-name bit 0x80 is not part of the mask of all name kinds.
    Value *all = autil_evaluate("KSL", "ALL_NAME_BIT");
    int32_t mask = 0;
    ASSERT_TRUE(aval_integer_value(all, &mask));
    EXPECT_EQ(mask, 0x17f);
    aval_free_value(all);
    Value *server = autil_evaluate("KSL", "STATUS_SERVER");
    EXPECT_STREQ(aval_string_text(server), "zidadidazuz");
    aval_free_value(server);
    // Shared entries: log is the base-10 logarithm, ln the natural one.
    EXPECT_DOUBLE_EQ(real_of("log(1000)"), 3.0);
    EXPECT_DOUBLE_EQ(real_of("ln(e * e)"), 2.0);
}

TEST(KslLibrary, DecibelsOfZeroFollowTheLibraryLocation)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    genfunlib_init(1);
    Value *none = autil_evaluate("KSL", "dB(0)");
    EXPECT_EQ(none, nullptr);
    aval_free_value(none);
    // In the simulator's location the magnitude gets the smallest normal double.
    genfunlib_init(2);
    EXPECT_NEAR(real_of("dB(0)"), 20 * std::log10(2.22507385850721e-308), 1e-9);
    EXPECT_NEAR(real_of("dB(0)"), -6153.05, 0.01);
    EXPECT_NEAR(real_of("dBm(0)"), 20 * std::log10(2.22507385850721e-308) + 10, 1e-9);
    genfunlib_init(1);
}
std::string names_of(Value *list)
{
    std::string out;
    for (int i = 0; i < aval_list_length(list); ++i) {
        Value *item = nullptr;
        aval_get_list_item(list, i, &item);
        out += std::string(out.empty() ? "" : " ") + (avoc_word_name(item) ? avoc_word_name(item) : "?");
        aval_free_value(item);
    }
    aval_free_value(list);
    return out;
}

// Word lists of a compiled text: every word once, latest first; "var" (in any
// case, lowered in place) only the words read as values.
TEST(KslLibrary, WordListsOfInstructions)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    ASSERT_TRUE(agram_read_comd("KSL", "wa = wb + wc * wb;"));
    Instruction *code = aprg_pop_instruction_list();
    EXPECT_EQ(names_of(arun_create_wordList(code, nullptr)), "wc wb wa");
    char kind[] = "VAR";
    EXPECT_EQ(names_of(arun_create_wordList(code, kind)), "wc wb");
    EXPECT_STREQ(kind, "var");
    char other[] = "other";
    EXPECT_EQ(arun_create_wordList(code, other), nullptr);
    char func[] = "Func";
    EXPECT_EQ(arun_create_wordList(code, func), nullptr); // variables only, no calls
    aprg_free_inst_list(code);
    // Calls of words without a value, met innermost first and each put in
    // front: fb, then fa, then the access fc.d(2); strlen holds a function.
    ASSERT_TRUE(agram_read_comd("KSL", "fa(fb(1), strlen(\"x\")) + fc.d(2); fa(3);"));
    code = aprg_pop_instruction_list();
    EXPECT_EQ(names_of(arun_create_wordList(code, func)), "fc fa fb");
    EXPECT_STREQ(func, "func");
    aprg_free_inst_list(code);
}

// What a script's error and warning words report at each error level.
TEST(KslLibrary, ScriptWarningsAndErrorsFollowTheErrorLevel)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    struct Case {
        int level;
        const char *warning, *error;
    } cases[] = {
        {0, "WARNING KSL0012 careful: 4\n", "ERROR   KSL0300 (column 6 in error) bad: a-5\n"},
        {1, "", "ERROR   KSL0300 (column 6 in error) bad: a-5\n"},
        {2, "", ""},
    };
    for (const Case &c : cases) {
        int previous = autil_error_level(c.level);
        for (int which = 0; which < 2; ++which) {
            std::string text = captured_output([&] {
                autil_perform("KSL", which == 0 ? "warning(NULL, 12, \"careful\", \"%d\", 4, 5);"
                                                : "error(NULL, 300, \"bad\", \"%s-%d\", \"a\", 5);");
            });
            EXPECT_EQ(text, which == 0 ? c.warning : c.error) << "level " << c.level;
        }
        autil_error_level(previous);
    }
}
} // namespace

namespace {
// The tree of a + b * 2 has the addition at its root and the product as its
// second child; it evaluates again after b changes.
TEST(KslTrees, TreesEvaluateAgainAfterAChange)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    ASSERT_TRUE(autil_perform("KSL", "decl ta = 1; decl tb = 3;"));
    ASSERT_TRUE(agram_read_comd("KSL", "ta + tb * 2;"));
    Instruction *code = aprg_pop_instruction_list();
    Instruction *end = nullptr;
    Value *tree = arun_create_tree(code, &end);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(arun_tree_opcode(tree, -1), 10);
    EXPECT_EQ(arun_tree_opcode(tree, 1), 12);
    int32_t n = 0;
    Value *first = arun_get_current_tree_value(tree);
    ASSERT_TRUE(aval_integer_value(first, &n));
    EXPECT_EQ(n, 7);
    aval_free_value(first);
    ASSERT_TRUE(autil_perform("KSL", "tb = 4;"));
    Value *second = arun_get_current_tree_value(tree);
    ASSERT_TRUE(aval_integer_value(second, &n));
    EXPECT_EQ(n, 9);
    aval_free_value(second);
    aval_free_value(tree);
    aprg_free_inst_list(code);
}

// Instructions that cannot appear in an expression record error 24; an
// argument reference outside an expression frame has no value.
TEST(KslTrees, StatementsAreInvalidOperatorsInATree)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    Value *one = aval_create_raw_integer(1);
    Instruction ret{}, literal{}, argument{};
    literal.kind = 22;
    literal.value = one;
    literal.next = &ret;
    ret.kind = 20;
    ret.count = 1;
    Value *tree = arun_create_tree(&literal, nullptr);
    EXPECT_EQ(pending_error(), "24 invalid operator");
    aval_free_value(tree);
    argument.kind = 23;
    argument.index = 5;
    Value *reference = arun_create_tree(&argument, nullptr);
    EXPECT_EQ(arun_tree_opcode(reference, -1), 23);
    EXPECT_EQ(arun_get_current_tree_value(reference), nullptr);
    aval_free_value(reference);
    aval_free_value(one);
}
} // namespace
