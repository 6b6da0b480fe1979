/*
 * Compiles name patterns into trees, matches names against them and checks tree shape and error
 * status. The helper matches does one full round of compile, match and free, while the second test
 * keeps the tree to look at its nodes.
 */
#include <gtest/gtest.h>

#include "parser/name_patterns.h"

namespace {
int matches(const char *pattern, const char *name)
{
    int status = -1;
    PatternNode *tree = pattern_compile(pattern, &status);
    EXPECT_EQ(status, PATTERN_GOOD) << pattern;
    int result = pattern_match(name, tree);
    pattern_free(tree);
    return result;
}
} // namespace

TEST(NamePatterns, SubstringsCombinedWithAndOrAndGroups)
{
    struct Case {
        const char *pattern;
        const char *name;
        int matches;
    };
    // A blank belongs to the text searched for, so "a b" is found in "xa by" but not in "ab". In
    // a|b&c the & binds tighter: a matches alone, b needs c as well.
    const Case cases[] = {
        {"dc", "dc1", 1},       {"dc", "mydc", 1},         {"dc", "ac1", 0},
        {"dc&1", "dc1", 1},     {"dc&1", "dc2", 0},        {"dc|ac", "ac3", 1},
        {"dc|ac", "hb", 0},     {"a b", "ab", 0},          {"a b", "xa by", 1},
        {"", "anything", 1},    {"a&(b|c)", "ac", 1},      {"a&(b|c)", "a", 0},
        {"a|b&c", "a", 1},      {"a|b&c", "b", 0},         {"a|b&c", "cb", 1},
        {"DC", "dc", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(NamePatterns, TreeShapeAndErrors)
{
    int status = -1;
    PatternNode *tree = pattern_compile("a&(b|c)", &status);
    ASSERT_NE(tree, nullptr);
    // Kind 2 is an "and" node, 1 an "or" node; the root is the operator applied last.
    EXPECT_EQ(tree->kind, 2);
    EXPECT_EQ(tree->right->kind, 1);
    pattern_free(tree);
    tree = pattern_compile("a|b&c", &status);
    EXPECT_EQ(tree->kind, 1);
    EXPECT_EQ(tree->right->kind, 2);
    pattern_free(tree);
    tree = pattern_compile("a(b)", &status);
    EXPECT_EQ(status, PATTERN_GOOD);
    EXPECT_EQ(tree->kind, 0);
    EXPECT_EQ(pattern_match("ab", tree), 0); // a juxtaposition matches no name
    pattern_free(tree);
    tree = pattern_compile("(a|b", &status);
    EXPECT_EQ(status, PATTERN_SYNTAX);
    // A failed compile is freed too, so pattern_free must accept whatever it returned.
    pattern_free(tree);
    tree = pattern_compile("a&", &status);
    EXPECT_EQ(status, PATTERN_SYNTAX);
    pattern_free(tree);
}
