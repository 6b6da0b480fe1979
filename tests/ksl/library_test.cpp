// The base vocabulary's word table and the dB epsilon that the simulator's
// start-up sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "captured_output.h"
#include "genfun/genfun.h"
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

namespace {
// The compiled code of a command, shown by its integer literals, its
// dimension marks (53) and its list builds (46/elements).
std::string list_code(const char *command)
{
    if (!agram_read_comd("KSL", command)) {
        ADD_FAILURE() << command;
        return {};
    }
    Instruction *code = aprg_pop_instruction_list();
    std::string shown;
    for (Instruction *i = code; i; i = i->next) {
        int32_t n = 0;
        if (i->kind == 53)
            shown += " 53";
        else if (i->kind == 46)
            shown += " 46/" + std::to_string(i->count);
        else if (i->kind == 22 && aval_integer_value(i->value, &n))
            shown += " " + std::to_string(n);
    }
    aprg_free_inst_list(code);
    return shown.empty() ? shown : shown.substr(1);
}

// A closing brace marks every depth from its context's own up to the one it
// opened when it is the deepest met so far, one mark when it is as deep as the
// deepest, none when shallower. {{1, 2}, {3, 4}}: the first inner list closes
// at depth 2 with depths 0 and 1 to mark, the second at the deepest depth
// marks once, the outer list none, so three marks for three builds. A block
// around the assignment moves the context with it, so the marks are the same;
// each argument of a call is a context of its own.
TEST(KslCompiler, BraceListsCarryOneDimensionMarkPerLevel)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    ASSERT_TRUE(autil_perform("KSL", "decl bx;"));
    const struct {
        const char *command, *code;
    } cases[] = {
        {"bx = {1, 2};", "1 2 53 46/2"},
        {"bx = {{1, 2}, {3, 4}};", "1 2 53 53 46/2 3 4 53 46/2 46/2"},
        {"bx = {{{1}}};", "1 53 53 53 46/1 46/1 46/1"},
        {"{ decl by = {{1}, {2}}; }", "1 53 53 46/1 2 53 46/1 46/2"},
        {"print({{1, 2}}, {3});", "1 2 53 53 46/2 46/1 3 53 46/1"},
        {"bx = {1}; bx = {2};", "1 53 46/1 2 53 46/1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list_code(c.command), c.code) << c.command;
}

// Running the lists builds them as before, and a list whose build fails part
// way leaves its unused marks behind only until the next command: thousands
// of such commands never reach the queue's bound.
TEST(KslCompiler, DimensionMarksDoNotPileUpOverASession)
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    ASSERT_TRUE(autil_perform("KSL", "decl bz;"));
    int previous = autil_error_level(0);
    for (int i = 0; i < 5000; ++i) {
        captured_output([] { autil_perform("KSL", "bz = {{1}, {\"a\"}};"); });
        AerrFlag = 0;
    }
    autil_error_level(previous);
    ASSERT_TRUE(autil_perform("KSL", "bz = {{1, 2}, {3, 4}};"));
    Value *sum = autil_evaluate("KSL", "bz[1, 0] + bz[0, 1]");
    int32_t n = 0;
    EXPECT_TRUE(sum && aval_integer_value(sum, &n));
    EXPECT_EQ(n, 5);
    aval_free_value(sum);
}
} // namespace
