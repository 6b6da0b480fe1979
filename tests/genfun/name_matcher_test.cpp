// The names measurement equations write, matched against the members of a
// node's dataset variables through the dataset name resolver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "genfun/solution_cache.h"

namespace {

using Member = NameMatcher::Member;

// One AC sweep of two instances of a stage (x1.m, x2.m), an S-parameter
// group and a dependent named freq beside the sweep's freq, and a second
// variable of the same sweep with its own freq.
std::vector<Member> members()
{
    return {{"ac1.AC", "freq", true, 0},       {"ac1.AC", "vin", false, 0},    {"ac1.AC", "x1.m", false, 1},
            {"ac1.AC", "x2.m", false, 2},      {"ac1.AC", "freq", false, 3},   {"ac1.AC", "S[1,1]", false, 4},
            {"ac1.AC", "S[1,2]", false, 5},    {"ac1.AC", "S[2,1]", false, 6}, {"ac1.AC", "S[2,2]", false, 7},
            {"ac1.NOISE", "freq", true, 0},    {"ac1.NOISE", "vnoise", false, 0}};
}

TEST(NameMatcher, DottedNamesCutFromTheLeftAndSharedNames)
{
    unsetenv("EXPR_ALIAS_FILE");
    NameMatcher matcher;
    matcher.offer(members());
    struct Case {
        const char *text;
        NameMatcher::Outcome outcome;
        const char *word; // the word of a match
    } const cases[] = {
        {"ac1.AC.x1.m", NameMatcher::kFound, "ac1.AC.x1.m"},
        {"AC.x2.m", NameMatcher::kFound, "ac1.AC.x2.m"},
        {"x2.m", NameMatcher::kFound, "ac1.AC.x2.m"},
        {"vin", NameMatcher::kFound, "ac1.AC.vin"},
        {"vnoise", NameMatcher::kFound, "ac1.NOISE.vnoise"},
        // An indexed group is one member named by its stem.
        {"S", NameMatcher::kFound, "ac1.AC.S"},
        {"AC.S", NameMatcher::kFound, "ac1.AC.S"},
        // m is the last part of both instances' nodes.
        {"m", NameMatcher::kAmbiguous, ""},
        // freq: the sweep parameter, whether a dependent of the same name
        // or a second variable of the same sweep offers it too.
        {"freq", NameMatcher::kFound, "ac1.AC.freq"},
        {"NOISE.freq", NameMatcher::kFound, "ac1.NOISE.freq"},
        {"nosuch", NameMatcher::kNone, ""},
        {"C.x1.m", NameMatcher::kNone, ""}, // a part of a component is no part
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Member found;
        NameMatcher::Outcome outcome = matcher.match(c.text, found);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == NameMatcher::kFound) {
            EXPECT_EQ(NameMatcher::word(found), c.word);
        }
    }
    // Offering other members builds the index again.
    matcher.offer({{"sp1.SP", "m", false}});
    Member found;
    EXPECT_EQ(matcher.match("m", found), NameMatcher::kFound);
    EXPECT_EQ(NameMatcher::word(found), "sp1.SP.m");
}

// The last part of a name may be an alias of the alias file; without the
// file the alias is no name.
TEST(NameMatcher, AliasOfTheAliasFile)
{
    std::string directory = ::testing::TempDir();
    std::string file = directory + "/name_matcher_aliases.txt";
    FILE *out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("# the second stage\nhm x2.m\nout vin\n", out);
    std::fclose(out);
    setenv("EXPR_ALIAS_FILE", "name_matcher_aliases.txt", 1);
    setenv("EXPR_ALIAS_FILE_SEARCHPATH", directory.c_str(), 1);
    {
        NameMatcher matcher;
        matcher.offer(members());
        Member found;
        ASSERT_EQ(matcher.match("hm", found), NameMatcher::kFound);
        EXPECT_EQ(NameMatcher::word(found), "ac1.AC.x2.m");
        ASSERT_EQ(matcher.match("AC.out", found), NameMatcher::kFound);
        EXPECT_EQ(NameMatcher::word(found), "ac1.AC.vin");
    }
    unsetenv("EXPR_ALIAS_FILE");
    unsetenv("EXPR_ALIAS_FILE_SEARCHPATH");
    NameMatcher matcher;
    matcher.offer(members());
    Member found;
    EXPECT_EQ(matcher.match("hm", found), NameMatcher::kNone);
    std::remove(file.c_str());
}

} // namespace
