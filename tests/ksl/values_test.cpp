// The value layer under the scripts: pools, static values, conversions,
// comparison, strings and lists, vocabularies, and the interface calls that
// other subsystems make.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "captured_output.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"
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

namespace {
// The word a name gives by walking each vocabulary's own words up the parent
// chain: the answer every look-up must give, hashed or not.
Value *walked(Value *voc, const char *name)
{
    for (Value *v = voc; v; v = avoc_find_parent(v))
        if (Value *own = avoc_find_word_no_search(v, name))
            return own;
    return nullptr;
}

void expect_same_answers(const std::vector<Value *> &family, const char *step)
{
    static const char *const kNames[] = {"hx_a", "hx_b", "hx_c", "hx_d", "hx_e", "hx_f", "hx_g", "hx_h"};
    for (Value *voc : family)
        for (const char *name : kNames) {
            Value *found = avoc_find_word(voc, name), *expected = walked(voc, name);
            EXPECT_EQ(found, expected) << step << ": " << name << " in " << avoc_vocabulary_name(voc);
            aval_free_value(found);
            aval_free_value(expected);
        }
}

void add_words(Value *voc, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        Value *word = avoc_add_word(voc, name);
        EXPECT_NE(word, nullptr) << name;
        aval_free_value(word);
    }
}
} // namespace

// Hashed vocabularies answer every look-up as the walk up the parent chain
// does, through words added to an ancestor after hashing, shadowing words,
// deleted, renamed and cleared words, and with a vocabulary in the middle of
// the chain hashed, unhashed or never hashed.
TEST_F(KslValues, HashedLookUpsAgreeWithTheParentChain)
{
    avoc_redefine(1);
    Value *root = avoc_create("HashR", nullptr);
    Value *child = avoc_create("HashC", root);
    Value *grandchild = avoc_create("HashG", child);
    Value *sibling = avoc_create("HashS", root);
    Value *leaf = avoc_create("HashH", grandchild);
    std::vector<Value *> family{root, child, grandchild, sibling, leaf};
    add_words(root, {"hx_a", "hx_b", "hx_c"});
    add_words(child, {"hx_b", "hx_d"});
    add_words(grandchild, {"hx_c", "hx_e"});
    add_words(sibling, {"hx_a"});
    expect_same_answers(family, "unhashed");

    // The grandchild builds its table from an unhashed chain, the leaf copies the grandchild's.
    ASSERT_TRUE(avoc_hash("HashG"));
    ASSERT_TRUE(avoc_hash("HashH"));
    expect_same_answers(family, "hashed below");
    Value *own = avoc_find_word_no_search(grandchild, "hx_c");
    EXPECT_NE(own, nullptr);
    aval_free_value(own);
    EXPECT_EQ(avoc_find_word_no_search(leaf, "hx_c"), nullptr);

    add_words(root, {"hx_f"});
    add_words(child, {"hx_a"});
    expect_same_answers(family, "added above");
    avoc_delete_word(child, "hx_b");
    avoc_delete_word(grandchild, "hx_c");
    expect_same_answers(family, "deleted");
    EXPECT_TRUE(avoc_rename_word(grandchild, "hx_e", "hx_g"));
    EXPECT_TRUE(avoc_rename_word(root, "hx_a", "hx_h"));
    EXPECT_FALSE(avoc_rename_word(child, "hx_d", "hx_a"));
    expect_same_answers(family, "renamed");

    for (const char *name : {"HashR", "HashC", "HashS"})
        ASSERT_TRUE(avoc_hash(name));
    add_words(root, {"hx_e"});
    expect_same_answers(family, "all hashed");
    ASSERT_TRUE(avoc_clear("HashC"));
    expect_same_answers(family, "middle cleared");
    ASSERT_TRUE(avoc_unhash("HashG"));
    add_words(child, {"hx_d", "hx_b"});
    avoc_delete_word(root, "hx_f");
    expect_same_answers(family, "middle unhashed");

    for (const char *name : {"HashH", "HashG", "HashC", "HashS", "HashR"}) {
        avoc_clear(name);
        EXPECT_TRUE(avoc_delete(name)) << name;
    }
    for (Value *v : family)
        aval_free_value(v);
    avoc_redefine(0);
}

// Hashing answers whether the vocabulary exists; a hashed grandchild still
// sees a word its grandparent gains afterwards, and after unhashing too.
TEST_F(KslValues, HashedVocabulariesSeeLaterAncestorWords)
{
    Value *base = avoc_find("KSL");
    Value *middle = avoc_create("HashMiddle", base);
    Value *leaf = avoc_create("HashLeaf", middle);
    EXPECT_TRUE(avoc_hash("HashMiddle"));
    EXPECT_TRUE(avoc_hash("HashLeaf"));
    EXPECT_FALSE(avoc_hash("NoSuchVocabulary"));
    EXPECT_FALSE(avoc_unhash("NoSuchVocabulary"));
    Value *late = avoc_add_word(base, "hash_late_word");
    Value *found = avoc_find_word(leaf, "hash_late_word");
    EXPECT_EQ(found, late);
    aval_free_value(found);
    EXPECT_EQ(avoc_find_word_no_search(leaf, "hash_late_word"), nullptr);
    EXPECT_TRUE(avoc_unhash("HashLeaf"));
    found = avoc_find_word(leaf, "hash_late_word");
    EXPECT_EQ(found, late);
    aval_free_value(found);
    avoc_delete_word(base, "hash_late_word");
    for (Value *v : {late, leaf, middle, base})
        aval_free_value(v);
    EXPECT_TRUE(avoc_delete("HashLeaf"));
    EXPECT_TRUE(avoc_delete("HashMiddle"));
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

namespace {
// The integers of a one-dimensional integer array, lowest position first.
std::vector<int32_t> integers_of(Value *array)
{
    std::vector<int32_t> out;
    AvalArrayData *a = aval_array_data(array);
    for (long i = 0; a && i < aval_array_count(a); ++i)
        out.push_back(static_cast<int32_t *>(a->elements)[i]);
    return out;
}

// The array {10, 20, 30} over positions 1..3.
Value *tens_from_one()
{
    int32_t *limits = aval_create_limits(1, 1, 3);
    Value *array = aval_create_array(AvalInteger, 1, limits);
    std::free(limits);
    for (int32_t k = 0; k < 3; ++k)
        static_cast<int32_t *>(aval_array_data(array)->elements)[k] = 10 * (k + 1);
    return array;
}

std::string pending()
{
    const char *message = nullptr, *detail = nullptr;
    int number = 0;
    std::string text = aerr_get(&message, &number, &detail) ? std::to_string(number) + " " + message : "";
    aerr_clear();
    return text;
}
} // namespace

TEST_F(KslValues, ArraysResizeShiftConvertAndStep)
{
    Value *tens = tens_from_one();
    // Resizing 1..3 to 2..5 keeps positions 2 and 3; the new positions 4 and 5 are zero.
    Value *resized = aval_resize_array(tens, 1, 2, 5);
    EXPECT_EQ(aval_get_array_dim_min(resized, 1), 2);
    EXPECT_EQ(aval_get_array_dim_max(resized, 1), 5);
    EXPECT_EQ(integers_of(resized), (std::vector<int32_t>{20, 30, 0, 0}));
    EXPECT_EQ(aval_resize_array(tens, 1, 3, 1), nullptr);
    EXPECT_EQ(pending(), "342 indices in resize must be in ascending order");
    EXPECT_EQ(aval_resize_array(tens, 2, 0, 1), nullptr);
    // Shifting to start at 5: bounds 5..7, the same elements.
    Value *shifted = aval_offset_array(tens, 1, 5);
    EXPECT_EQ(aval_get_array_dim_min(shifted, 1), 5);
    EXPECT_EQ(aval_get_array_dim_max(shifted, 1), 7);
    EXPECT_EQ(integers_of(shifted), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(aval_offset_array(tens, 1, INT32_MAX), nullptr); // 7 + (INT32_MAX - 1) does not fit
    // Converting always gives a new array.
    Value *reals = aval_convert_array(tens, AvalReal);
    EXPECT_EQ(aval_array_type(reals), AvalReal);
    EXPECT_DOUBLE_EQ(static_cast<double *>(aval_get_array_data(reals))[2], 30.0);
    Value *same = aval_convert_array(tens, AvalInteger);
    EXPECT_NE(same, tens);
    EXPECT_EQ(integers_of(same), integers_of(tens));
    // Element access by position, and replacing one element in a new array.
    int32_t at[1] = {2};
    EXPECT_EQ(*static_cast<int32_t *>(aval_get_array_elem(tens, at)), 20);
    int32_t outside[1] = {4};
    EXPECT_EQ(aval_get_array_elem(tens, outside), nullptr);
    EXPECT_EQ(pending(), "329 invalid array index");
    Value *seven = aval_create_raw_integer(7);
    Value *changed = aval_put_array_elem(tens, seven, 1, at);
    EXPECT_EQ(integers_of(changed), (std::vector<int32_t>{10, 7, 30}));
    EXPECT_EQ(integers_of(tens), (std::vector<int32_t>{10, 20, 30}));
    int32_t *extents = aval_array_size(tens);
    EXPECT_EQ(extents[0], 3);
    std::free(extents);
    for (Value *v : {resized, shifted, reals, same, seven, changed, tens})
        aval_free_value(v);

    // Stepping over (1..2) x (1..2) from (1, 1): the last dimension moves first.
    int32_t *limits = aval_create_limits(2, 1, 2, 1, 2);
    Value *square = aval_create_array(AvalInteger, 2, limits);
    std::free(limits);
    int32_t *firsts, *lasts, *current;
    ASSERT_TRUE(aval_setup_indices(square, 2, &firsts, &lasts, &current));
    std::vector<std::pair<int, int>> visited;
    while (aval_increment_indices(2, firsts, lasts, current))
        visited.emplace_back(current[0], current[1]);
    EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}, {2, 2}}));
    std::free(firsts);
    std::free(lasts);
    std::free(current);
    aval_free_value(square);
}

// Building a matrix consumes every dimension its row markers queued; a level
// opened for a call keeps the caller's queue current until it closes.
TEST_F(KslValues, DimensionQueuesBalanceOverArraysAndCalls)
{
    Value *square = autil_evaluate("KSL", "[1, 2; 3, 4]");
    ASSERT_EQ(aval_get_array_order(square), 2);
    aval_free_value(square);
    ASSERT_NE(DimQueue2, nullptr);
    EXPECT_EQ(DimQueue2->count, -1);
    // Many matrices leave the queue as empty as one does.
    ASSERT_TRUE(autil_perform("KSL", "decl dq_m, dq_i; for (dq_i = 0; dq_i < 5000; dq_i++) dq_m = [dq_i, 1; 2, dq_i];"));
    EXPECT_EQ(DimQueue2->count, -1);
    ArunDimQueue *before = DimQueue2;
    arun_push_DimQueue2();
    EXPECT_EQ(DimQueue2, before);
    Value *inner = autil_evaluate("KSL", "[5; 6]");
    aval_free_value(inner);
    EXPECT_NE(DimQueue2, before); // the new level's own queue
    arun_pop_DimQueue2();
    EXPECT_EQ(DimQueue2, before);
    // A function called through an argument list inside a matrix.
    ASSERT_TRUE(autil_perform("KSL", "defun dq_row(x) = [x, x];"));
    Value *nested = autil_evaluate("KSL", "{dq_row(1), dq_row(2)}");
    EXPECT_EQ(render(nested), "{{1,1},{2,2}}");
    aval_free_value(nested);
    EXPECT_EQ(DimQueue2, before);
    EXPECT_EQ(DimQueue2->count, -1);
}

namespace {
// What a built-in saw of the frame that called it: "n args, m locals, values".
std::string seen;

Value *frame_probe()
{
    seen.clear();
    int args = arun_num_stack_parm(1), locals = arun_num_stack_local(1);
    seen = std::to_string(args) + " args, " + std::to_string(locals) + " locals:";
    for (int i = 0; i < args; ++i) {
        Value *v = arun_get_stack_arg_value(1, i);
        int32_t n = -1;
        aval_integer_value(v, &n);
        seen += " " + std::to_string(n);
        aval_free_value(v);
    }
    const char *name = nullptr;
    if (arun_stack_funct(1, &name))
        seen += std::string(" in ") + name;
    // The caller's first local becomes 99; its second argument is read as a real.
    Value *ninety_nine = aval_create_raw_integer(99);
    arun_put_stack_local(1, 0, ninety_nine);
    aval_free_value(ninety_nine);
    Value *real = nullptr;
    if (arun_get_stack_typed_parm(1, 1, AvalReal, &real)) {
        double x = 0;
        aval_real_value(real, &x);
        seen += " (" + std::to_string(x).substr(0, 3) + ")";
        aval_free_value(real);
    }
    // Positions outside the frames are refused.
    EXPECT_EQ(arun_get_stack_arg_value(1, 5), nullptr);
    EXPECT_EQ(arun_calc_local_frame(arun_num_stack() + 5), -1);
    aerr_clear();
    return nullptr;
}
} // namespace

// A built-in reads and writes the arguments and locals of the Ksl function
// that called it, by position.
TEST_F(KslValues, BuiltInsReachTheFramesBelowThem)
{
    static const WordDef words[] = {{"frame_probe", 0, frame_probe}};
    static const VocDef vocs[] = {{"Probe", nullptr, words, 1}};
    ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 1, vocs));
    ASSERT_TRUE(autil_perform("Probe", "defun probed(a, b) { decl first = 1, second = 2; frame_probe(); return first; }"));
    Value *v = autil_evaluate("Probe", "probed(4, 5)");
    int32_t n = 0;
    EXPECT_TRUE(aval_integer_value(v, &n));
    EXPECT_EQ(n, 99);
    aval_free_value(v);
    EXPECT_EQ(seen, "2 args, 2 locals: 4 5 in probed (5.0)");
}

namespace {
std::vector<std::string> told;
int released = 0;

int tell_first(int kind, Value *word, Value *, void *data)
{
    told.push_back(std::string(static_cast<const char *>(data)) + " " + std::to_string(kind) + " " +
                   avoc_word_name(word));
    return kind != 0; // reads stop here
}

int tell_second(int kind, Value *, Value *old, void *data)
{
    int32_t n = -1;
    aval_integer_value(old, &n);
    told.push_back(std::string(static_cast<const char *>(data)) + " " + std::to_string(kind) + " old " +
                   std::to_string(n));
    return 1;
}

void count_release(void *) { ++released; }
} // namespace

// Callback nodes hear reads and new values in order; a node answering 0 keeps
// a read from the nodes after it; renaming keeps the word itself, so code
// compiled against it follows the new name.
TEST_F(KslValues, WordCallbacksAndRenamingInPlace)
{
    told.clear();
    released = 0;
    ASSERT_TRUE(autil_perform("KSL", "decl cb_word = 5; defun cb_read() = cb_word;"));
    Value *voc = avoc_find("KSL");
    Value *word = avoc_find_word(voc, "cb_word");
    ASSERT_NE(word, nullptr);
    static char first[] = "first", second[] = "second", again[] = "again";
    ASSERT_TRUE(avoc_push_word_callback(word));
    ASSERT_TRUE(avoc_set_word_callback(word, tell_second, second, count_release));
    ASSERT_TRUE(avoc_push_word_callback(word));
    ASSERT_TRUE(avoc_set_word_callback(word, tell_first, first, count_release));
    EXPECT_EQ(evaluated_integer("cb_read()"), 5);
    EXPECT_EQ(told, std::vector<std::string>{"first 0 cb_word"});
    told.clear();
    ASSERT_TRUE(autil_perform("KSL", "cb_word = 6;"));
    EXPECT_EQ(told, (std::vector<std::string>{"first 1 cb_word", "second 1 old 5"}));
    // Setting a node again with its own notify replaces (and releases) its data.
    ASSERT_TRUE(avoc_set_word_callback(word, tell_first, again, count_release));
    EXPECT_EQ(released, 1);
    AvocWordNotify notify = nullptr;
    void *data = nullptr;
    void (*release)(void *) = nullptr;
    ASSERT_TRUE(avoc_get_word_callback(word, tell_second, &notify, &data, &release));
    EXPECT_EQ(data, second);
    EXPECT_TRUE(avoc_delete_word_callback(word, tell_second));
    EXPECT_FALSE(avoc_delete_word_callback(word, tell_second));
    EXPECT_TRUE(avoc_pop_word_callback(word));
    EXPECT_FALSE(avoc_pop_word_callback(word));
    EXPECT_EQ(released, 3);

    // Renaming: refused onto a name the vocabulary owns, else the same word.
    ASSERT_TRUE(autil_perform("KSL", "decl cb_other = 1;"));
    EXPECT_FALSE(avoc_rename_word(voc, "cb_word", "cb_other"));
    EXPECT_TRUE(avoc_rename_word(voc, "cb_word", "cb_renamed"));
    Value *renamed = avoc_find_word(voc, "cb_renamed");
    EXPECT_EQ(renamed, word);
    EXPECT_EQ(avoc_find_word(voc, "cb_word"), nullptr);
    EXPECT_EQ(evaluated_integer("cb_read()"), 6);
    EXPECT_EQ(evaluated_integer("cb_renamed"), 6);
    Value *owner = avoc_get_word_voc(voc, word);
    EXPECT_STREQ(aval_string_text(owner), "KSL");
    for (Value *v : {owner, renamed, word, voc})
        aval_free_value(v);
}

namespace {
int pair_form(Value *v, int capacity, char *buffer)
{
    const int32_t *pair = static_cast<const int32_t *>(aval_value_data(v));
    return std::snprintf(buffer, (size_t)capacity, "<%d,%d>", pair[0], pair[1]) < capacity;
}
} // namespace

// Types handed over as templates at initialisation: served by the cell pools
// when they bring no allocator; a fixed size beyond the pools without one is refused.
TEST_F(KslValues, TypeTemplatesMakeTypesAtInitialisation)
{
    static TYPE_DEFINITION *pairType = nullptr, *hugeType = reinterpret_cast<TYPE_DEFINITION *>(1);
    static const AvalTypeTemplate templates[] = {
        {&pairType, "templated pair", 8, pair_form},
        {&hugeType, "templated huge", 300},
    };
    ASSERT_TRUE(autil_initialize(nullptr, 2, const_cast<AvalTypeTemplate *>(templates), 0, nullptr));
    ASSERT_NE(pairType, nullptr);
    EXPECT_EQ(aval_find_type("templated pair"), pairType);
    EXPECT_EQ(hugeType, nullptr);
    long before = aval_cells_in_use();
    const int32_t data[2] = {3, -4};
    Value *pair = aval_allocf_value(pairType, data);
    EXPECT_EQ(aval_cells_in_use(), before + 1);
    char text[32] = "";
    EXPECT_TRUE(aval_format_value(pair, sizeof text, text));
    EXPECT_STREQ(text, "<3,-4>");
    aval_free_value(pair);
    EXPECT_EQ(aval_cells_in_use(), before);
}

// Instructions come from a pool of their own and all go back when a compiled
// function is dropped.
TEST_F(KslValues, InstructionCellsReturnToTheirPool)
{
    int before = aprg_instructions_in_use();
    ASSERT_TRUE(autil_perform("KSL", "defun pooled(x) { decl y = x * 2; return y + 1; }"));
    EXPECT_GT(aprg_instructions_in_use(), before);
    EXPECT_EQ(evaluated_integer("pooled(20)"), 41);
    ASSERT_TRUE(autil_perform("KSL", "delete_word(\"pooled\");"));
    EXPECT_EQ(aprg_instructions_in_use(), before);
}
