// The value layer under the scripts: pools, static values, conversions,
// comparison, strings and lists, vocabularies, and the interface calls that
// other subsystems make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
class KslValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 0, nullptr));
        autil_restart();
    }
    static std::string render(Value *v)
    {
        Value *text = aval_identify_value(v);
        std::string out = aval_string_text(text) ? aval_string_text(text) : "<none>";
        aval_free_value(text);
        return out;
    }
};

TEST_F(KslValues, SmallIntegersCharactersAndBooleansAreStatic)
{
    Value *n = aval_create_raw_integer(99);
    EXPECT_EQ(n->count, -1);
    EXPECT_TRUE(aval_free_value(n));
    EXPECT_EQ(aval_dup_value(n)->count, -1);
    Value *m = aval_create_raw_integer(100);
    EXPECT_EQ(m->count, 1);
    aval_free_value(m);
    EXPECT_EQ(aval_create_raw_char(127)->count, -1);
    Value *c = aval_create_raw_char(128);
    EXPECT_EQ(c->count, 1);
    aval_free_value(c);
    EXPECT_EQ(aval_clone_value(AvalTrue), AvalTrue);
}

TEST_F(KslValues, PoolsGrowByBlocksAndReturnEveryCell)
{
    // 341 four-byte cells fill the first block of that pool; one more needs a second.
    long before = aval_cells_in_use();
    std::vector<Value *> values;
    for (int i = 0; i < 342; ++i)
        values.push_back(aval_create_raw_integer(1000 + i));
    EXPECT_EQ(aval_cells_in_use() - before, 342);
    for (Value *v : values)
        aval_free_value(v);
    EXPECT_EQ(aval_cells_in_use(), before);
    // A string of 300 characters is a large value: 301 data bytes and the 16-byte header.
    long largeBefore = largeAllocCount;
    Value *s = aval_create_string(std::string(300, 'x').c_str());
    EXPECT_EQ(largeAllocCount - largeBefore, 301 + 16);
    aval_free_value(s);
    EXPECT_EQ(largeAllocCount, largeBefore);
}

TEST_F(KslValues, GrowableArrayExtendsByItsStepOrToTheAskedLength)
{
    // From a capacity of 10 with growth 16: a small step grows by the growth, a
    // large one to exactly the asked length; a negative length changes nothing.
    struct Case {
        int length, capacity;
        bool ok;
    } cases[] = {{12, 26, true}, {40, 40, true}, {5, 10, true}, {-1, 10, false}};
    for (const Case &c : cases) {
        DynaArray array;
        array.itemSize = 8;
        array.growth = 16;
        array.items = gmem_kv_malloc(10, 8);
        array.capacity = 10;
        array.length = 3;
        EXPECT_EQ(atool_ext_dyna_array(&array, c.length) != 0, c.ok) << c.length;
        EXPECT_EQ(array.capacity, c.capacity) << c.length;
        EXPECT_EQ(array.length, c.ok ? c.length : 3) << c.length;
        gmem_kv_free(array.items);
    }
}

TEST_F(KslValues, ConversionsFollowTheLanguageRules)
{
    struct Case {
        Value *source;
        TYPE_DEFINITION *target;
        const char *expected; // rendering, or "<none>" when there is no conversion
    } cases[] = {
        {aval_create_raw_real(3.0), AvalInteger, "3"},
        {aval_create_raw_real(3.5), AvalInteger, "<none>"},
        {aval_create_raw_real(1e10), AvalInteger, "<none>"},
        {aval_create_string("12"), AvalInteger, "12"},
        {aval_create_string("abc"), AvalInteger, "<none>"},
        {aval_create_string(""), AvalBoolean, "FALSE"},
        {aval_create_string("0"), AvalBoolean, "TRUE"},
        {aval_create_raw_char('x'), AvalBoolean, "<none>"},
        {aval_create_raw_char('t'), AvalBoolean, "TRUE"},
        {AvalTrue, AvalChar, "'T'"},
        {aval_create_raw_integer(65), AvalChar, "'A'"},
        {aval_create_raw_complex(2, 0), AvalReal, "2"},
        {aval_create_raw_complex(2, 1), AvalReal, "<none>"},
        {aval_create_raw_real(0.5), AvalString, "\"0.5\""},
    };
    for (const Case &c : cases) {
        Value *converted = aval_copy_value(c.source, c.target);
        std::string text = converted || c.target == AvalBoolean ? render(converted) : "<none>";
        if (!converted)
            text = "<none>";
        EXPECT_EQ(text, c.expected) << render(c.source) << " to " << aval_type_name(c.target);
        aval_free_value(converted);
        aval_free_value(c.source);
    }
}

TEST_F(KslValues, ComparisonOrdersValuesOfOneType)
{
    int result = 99;
    Value *three = aval_create_raw_integer(3), *real = aval_create_raw_real(3.0);
    EXPECT_FALSE(aval_compare_value(three, real, &result));
    ASSERT_TRUE(aval_compare_value(nullptr, three, &result));
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(aval_compare_value(three, nullptr, &result));
    EXPECT_EQ(result, 1);
    Value *shortList = aval_insert_list_item(aval_insert_list_item(nullptr, aval_create_raw_integer(2)), three);
    Value *longList = aval_create_list(3);
    for (int i = 0; i < 3; ++i)
        aval_put_list_item(longList, i, aval_create_raw_integer(i + 1));
    ASSERT_TRUE(aval_compare_value(shortList, longList, &result));
    EXPECT_EQ(result, 1); // (3, 2) against (1, 2, 3): 3 > 1 decides
    Value *a = aval_create_raw_complex(3, 4), *b = aval_create_raw_complex(5, 0);
    ASSERT_TRUE(aval_compare_value(a, b, &result));
    EXPECT_EQ(result, 0); // equal magnitudes
    for (Value *v : {real, shortList, longList, a, b})
        aval_free_value(v);
}

TEST_F(KslValues, SubstringsCountNegativeStartsFromTheEnd)
{
    Value *text = aval_create_string("abcdef");
    struct Case {
        int first, last;
        const char *expected;
    } cases[] = {{1, 3, "bcd"}, {-2, -1, "ef"}, {4, 2, nullptr}, {0, 99, "abcdef"}, {-3, -1, "def"}};
    for (const Case &c : cases) {
        Value *sub = aval_sub_string(text, c.first, c.last);
        if (c.expected)
            EXPECT_STREQ(aval_string_text(sub), c.expected);
        else
            EXPECT_EQ(sub, nullptr);
        aval_free_value(sub);
    }
    aval_free_value(text);
}

TEST_F(KslValues, LongListsAreReleasedWithoutDeepRecursion)
{
    long before = aval_cells_in_use();
    Value *list = nullptr;
    for (int i = 0; i < 1000000; ++i) {
        Value *longer = aval_insert_list_item(list, aval_create_raw_integer(i % 100));
        aval_free_value(list);
        list = longer;
    }
    EXPECT_EQ(aval_list_length(list), 1000000);
    aval_free_value(list);
    EXPECT_EQ(aval_cells_in_use(), before);
}

TEST_F(KslValues, ChildVocabularyWordsShadowTheParents)
{
    Value *base = avoc_find("KSL");
    Value *child = avoc_create("Child", base);
    Value *parentWord = avoc_add_word(base, "shared");
    avoc_put_word(parentWord, aval_create_raw_integer(1));
    // Without redefinition a child may not add a name its parent defines.
    EXPECT_EQ(avoc_add_word(child, "shared"), nullptr);
    avoc_redefine(1);
    Value *own = avoc_add_word(child, "shared");
    avoc_redefine(0);
    ASSERT_NE(own, nullptr);
    Value *found = avoc_find_word(child, "shared");
    EXPECT_EQ(found, own);
    EXPECT_EQ(avoc_find_word_no_search(child, "parentonly"), nullptr);
    aval_free_value(found);
    avoc_delete_word(child, "shared");
    found = avoc_find_word(child, "shared");
    EXPECT_EQ(found, parentWord);
    for (Value *v : {found, own, parentWord, child, base})
        aval_free_value(v);
}

TEST_F(KslValues, EvaluateCallAndRestart)
{
    Value *three = autil_evaluate("KSL", "1+2");
    int32_t n = 0;
    ASSERT_TRUE(aval_integer_value(three, &n));
    EXPECT_EQ(n, 3);
    aval_free_value(three);
    Value *held = autil_find_word_value("KSL", "EvaluationResult");
    EXPECT_TRUE(aval_integer_value(held, &n) && n == 3);
    aval_free_value(held);

    ASSERT_TRUE(autil_perform("KSL", "defun twice(x) = 2 * x; decl notfunction = 4;"));
    Value *result = nullptr;
    Value *argument = aval_create_raw_integer(21);
    ASSERT_TRUE(autil_call("KSL", "twice", &result, 1, argument));
    EXPECT_TRUE(aval_integer_value(result, &n) && n == 42);
    aval_free_value(result);
    EXPECT_FALSE(autil_call("KSL", "notfunction", nullptr, 0));
    EXPECT_TRUE(autil_is_function_defined("twice", "KSL"));

    // A restart drops the words scripts defined and keeps the registered ones.
    ASSERT_TRUE(autil_restart());
    EXPECT_FALSE(autil_find_word("KSL", "twice"));
    EXPECT_TRUE(autil_find_word("KSL", "sprintf"));
}

TEST_F(KslValues, RegisteredWordsAreProtectedAndDuplicatesKeepTheFirstValue)
{
    static const WordDef words[] = {{"answer", 2, nullptr, nullptr, 42}, {"greeting", 3, nullptr, nullptr, 0, "hi"}};
    static const WordDef again[] = {{"answer", 2, nullptr, nullptr, 7}};
    static const VocDef vocs[] = {{"Extra", nullptr, words, 2}};
    static const VocDef vocsAgain[] = {{"Extra", nullptr, again, 1}};
    FILE *errors = std::tmpfile();
    autil_set_output_streams(nullptr, errors);
    ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 1, vocs));
    ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 1, vocsAgain));
    Value *answer = autil_evaluate("Extra", "answer");
    int32_t n = 0;
    EXPECT_TRUE(aval_integer_value(answer, &n) && n == 42);
    aval_free_value(answer);
    EXPECT_FALSE(autil_perform("Extra", "answer = 1;"));
    autil_set_output_streams(nullptr, nullptr);
    std::rewind(errors);
    char line[200] = "";
    std::string reports;
    while (std::fgets(line, sizeof line, errors))
        reports += line;
    std::fclose(errors);
    EXPECT_NE(reports.find("WARNING KSL0065 initialization error, duplicate word: answer"), std::string::npos);
    EXPECT_NE(reports.find("KSL0020"), std::string::npos) << reports;
}

TEST_F(KslValues, SyntaxCheckCapturesTheFirstMessage)
{
    EXPECT_TRUE(autil_check_syntax("decl x = 1;"));
    EXPECT_STREQ(autil_get_error(), "");
    EXPECT_FALSE(autil_check_syntax("x = = 1;"));
    EXPECT_EQ(std::string(autil_get_error()).rfind("ERROR      KSL0242", 0), 0u) << autil_get_error();
    EXPECT_EQ(autil_error_level(5), 0);
    EXPECT_EQ(autil_error_level(-1), 2);
    autil_error_level(0);
}

TEST_F(KslValues, NestingDeeperThanTheParserStacksIsRefused)
{
    std::string deep = "x = " + std::string(10000, '(') + "1" + std::string(10000, ')') + ";";
    EXPECT_FALSE(autil_check_syntax(deep.c_str()));
    EXPECT_NE(std::string(autil_get_error()).find("KSL0220"), std::string::npos) << autil_get_error();
    // The interpreter compiles and runs the next text normally.
    Value *v = autil_evaluate("KSL", "((((2))))*3");
    int32_t n = 0;
    EXPECT_TRUE(aval_integer_value(v, &n) && n == 6);
    aval_free_value(v);
}
} // namespace

namespace {
TEST(KslLimits, ListsLongerThanSixteenBitCountsAreRefused)
{
    ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 0, nullptr));
    std::string many = "decl big = {1";
    for (int i = 0; i < 40000; ++i)
        many += ",1";
    many += "};";
    EXPECT_FALSE(autil_check_syntax(many.c_str()));
    EXPECT_NE(std::string(autil_get_error()).find("KSL0220"), std::string::npos) << autil_get_error();
    std::string fits = "decl big = {1";
    for (int i = 0; i < 30000; ++i)
        fits += ",1";
    fits += "};";
    EXPECT_TRUE(autil_check_syntax(fits.c_str())) << autil_get_error();
}
} // namespace
