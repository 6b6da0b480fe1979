// The class library's string: exact buffers, clamped substrings, searches,
// comparison and the wildcard rules.
#include <gtest/gtest.h>

#include <string>

#include "gcls/stringc.h"

namespace {
// Uses the stored length, not the terminator, so a wrong length or an embedded zero shows up in
// the comparisons.
std::string text(const StringC &s) { return std::string(s.c_str(), (size_t)s.GetLength()); }

TEST(StringC, EmptyStringsShareTheEmptyTextAndNeverWriteIt)
{
    StringC none(static_cast<const char *>(nullptr)), blank(""), counted("abc", 0), repeated('x', -2), plain;
    for (StringC *s : {&none, &blank, &counted, &repeated, &plain}) {
        // This compares addresses, so it asks for the shared text itself and not just for equal
        // characters.
        EXPECT_EQ(s->c_str(), _afxChNil);
        EXPECT_EQ(s->IsEmpty(), 1);
        EXPECT_EQ(s->GetAllocLength(), 0);
    }
    // Buffer operations on the empty string leave the shared text alone.
    plain.ReleaseBuffer(-1);
    plain.ReleaseBuffer(5);
    EXPECT_EQ(plain.GetLength(), 0);
    plain.MakeUpper();
    plain.MakeReverse();
    plain = "";
    EXPECT_EQ(plain.c_str(), _afxChNil);
    EXPECT_EQ(_afxChNil[0], 0);
    EXPECT_EQ(afxEmptyString.c_str(), _afxChNil);
}

TEST(StringC, BuffersAreExactAndAssignmentKeepsALargerOne)
{
    StringC s("0123456789");
    // The allocated length is capacity: the 10 from the first text stays although only 3
    // characters are now in use.
    s = "abc";
    EXPECT_EQ(s.GetAllocLength(), 10);
    EXPECT_EQ(text(s), "abc");
    StringC t("abc");
    t += "defghijk";
    EXPECT_EQ(t.GetAllocLength(), 11);
    EXPECT_EQ(text(t), "abcdefghijk");
    t += t; // appending itself reads the old text
    EXPECT_EQ(text(t), "abcdefghijkabcdefghijk");
    // Assigning part of the string to itself.
    StringC u("hello world");
    // The source points into the string's own buffer, so it has to be read before that buffer is
    // freed or overwritten.
    u = u.c_str() + 6;
    EXPECT_EQ(text(u), "world");
    // A buffer grows to what is asked and keeps the text.
    StringC g("ab");
    char *buffer = g.GetBuffer(40);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(g.GetAllocLength(), 40);
    EXPECT_STREQ(buffer, "ab");
    // The size 41 counts the terminator, which the allocated length of 40 leaves out.
    std::snprintf(buffer, 41, "%s", "a longer text");
    // Writing through the pointer does not update the length; without an argument it is taken from
    // the text up to its terminator, here 13.
    g.ReleaseBuffer();
    EXPECT_EQ(text(g), "a longer text");
    g.ReleaseBuffer(500); // beyond the buffer: clamped
    EXPECT_EQ(g.GetLength(), 40);
    EXPECT_EQ(text(StringC('z', 3) + 'y' + StringC("x") + "w"), "zzzyxw");
    EXPECT_EQ(text('a' + StringC("b")), "ab");
}

TEST(StringC, TheFormattedConstructorGrowsToFit)
{
    std::string long_text(5000, 'q');
    // The result needs 5000 + 3 = 5003 characters, so the 8 must not limit it.
    StringC s(8, "%s-%d", long_text.c_str(), 42);
    EXPECT_EQ(text(s), long_text + "-42");
    EXPECT_EQ(s.GetAllocLength(), s.GetLength());
}

TEST(StringC, SubstringsClampTheirPositions)
{
    StringC s("abcdef");
    // Mid takes a start and a count, mid a first and a last index, both inclusive: Mid(2, 10) runs
    // to the end, while mid(4, 2) is empty because the last index precedes the first. Negative
    // values differ too: Mid(-3, 2) starts at 0 and keeps its count, mid(-1, 2) is empty, and a
    // last index of -1 means the end.
    struct Case {
        StringC got;
        const char *expected;
    } cases[] = {
        {s.Mid(2, 10), "cdef"}, {s.Mid(7, 1), ""},    {s.mid(1, 3), "bcd"},    {s.mid(2, -1), "cdef"},
        {s.Mid(-3, 2), "ab"},   {s.Mid(2, -5), ""},   {s.mid(-1, 2), ""},      {s.mid(3, 99), "def"},
        {s.mid(4, 2), ""},      {s.Mid(3), "def"},    {s.Left(2), "ab"},       {s.Left(99), "abcdef"},
        {s.Left(-1), ""},       {s.Right(2), "ef"},   {s.Right(99), "abcdef"}, {s.SpanIncluding("cba"), "abc"},
        {s.SpanExcluding("d"), "abc"}, {StringC().mid(0, 0), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.got), c.expected);
}

TEST(StringC, SearchesCompareAndCaseChanges)
{
    StringC s("abcdef");
    EXPECT_EQ(s.Find("cd"), 2);
    EXPECT_EQ(s.Find('e'), 4);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    EXPECT_EQ(StringC("abcabc").ReverseFind('b'), 4);
    EXPECT_EQ(s.FindOneOf("xyf"), 5);
    EXPECT_EQ(s.Find(static_cast<const char *>(nullptr)), -1);
    EXPECT_EQ(StringC("abc").Compare(StringC("abd")), kStrLess);
    EXPECT_EQ(StringC("abc").Compare(StringC("ab")), kStrGreater);
    EXPECT_EQ(StringC("ABC").Compare(StringC("abc")), kStrLess);
    EXPECT_EQ(StringC("ABC").Compare(StringC("abc"), kStrCompareIgnoreCase), kStrEqual);
    StringC m("MiXed 1!");
    m.MakeUpper();
    EXPECT_EQ(text(m), "MIXED 1!");
    m.MakeLower();
    EXPECT_EQ(text(m), "mixed 1!");
    StringC r("abcd");
    r.MakeReverse();
    EXPECT_EQ(text(r), "dcba");
    StringC one("a");
    one.MakeReverse();
    EXPECT_EQ(text(one), "a");
    // Unlike assigning a shorter text, this gives up the string's own buffer and returns to the
    // shared one.
    r.Empty();
    EXPECT_EQ(r.c_str(), _afxChNil);
}

TEST(StringC, WildcardMatching)
{
    // A star takes any run, even none, a question mark exactly one character, and a backslash
    // makes the next character literal. An empty text matches nothing here, not even a star, and a
    // trailing backslash fails. For "abab" against "*ab" the star must give up the first "ab" and
    // stretch to the second.
    struct Case {
        const char *text, *pattern;
        int match;
    } cases[] = {
        {"abcd", "a*d", 1},    {"abcd", "a?cd", 1},  {"abcd", "*", 1},       {"abcd", "a**d", 1},
        {"abcd", "a*c", 0},    {"abcd", "abc", 0},   {"a*b", "a\\*b", 1},    {"axb", "a\\*b", 0},
        {"abcd", "", 0},       {"", "*", 0},         {"aXbXc", "a*b*c", 1},  {"abab", "*ab", 1},
        {"ab", "ab\\", 0},     {"a?", "a\\?", 1},    {"ab", "a\\?", 0},      {"abc", "*?", 1},
        {"x*y", "*\\*y", 1},   {"xay", "*\\*y", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringC(c.text).IsMetaMatch(StringC(c.pattern)), c.match) << c.text << " ~ " << c.pattern;
    // A long hostile pattern is matched without deep recursion or blow-up.
    std::string many_stars;
    for (int k = 0; k < 20000; ++k)
        many_stars += "*a";
    std::string all_a(20000, 'a');
    // The text holds no b, so every split of the letters among the stars fails. Without the b,
    // each star can stay empty while each a takes one letter.
    EXPECT_EQ(StringC(all_a.c_str()).IsMetaMatch(StringC((many_stars + "b").c_str())), 0);
    EXPECT_EQ(StringC(all_a.c_str()).IsMetaMatch(StringC(many_stars.c_str())), 1);
}

TEST(StringC, WildcardComparisonTellsTheMoreGeneralPattern)
{
    // Greater means that the left pattern covers the right one and more. "a?" and "?b" share "ab",
    // but only the first matches "ac" and only the second "cb", so neither covers the other.
    struct Case {
        const char *a, *b;
        StrCompValE expected;
    } cases[] = {
        {"a*", "ab", kStrGreater}, {"ab", "a*", kStrLess},        {"*", "*", kStrEqual},
        {"a?", "?b", kStrNotComparable}, {"", "a", kStrNotComparable}, {"a", "", kStrNotComparable},
        {"abc", "abc", kStrEqual}, {"abc", "abd", kStrNotComparable}, {"a**", "a*", kStrEqual},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringC(c.a).MetaCompare(StringC(c.b)), c.expected) << c.a << " vs " << c.b;
    // Many stars on both sides finish (each state of the walk is computed once).
    std::string stars;
    for (int k = 0; k < 60; ++k)
        stars += "*a";
    EXPECT_EQ(StringC(stars.c_str()).MetaCompare(StringC(stars.c_str())), kStrEqual);
}
} // namespace
