// The description words what, regular, create, get_attr and set_attr over
// published variables, the expected lines and flags worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "word_scripts.h"

namespace {
// freq = 1 .. 11 outside, power = 1, 2, 3 inside; y = freq * power.
ZVvar *freq_power(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "fp", {{"freq", ZV_REAL}, {"power", ZV_REAL}}, {{"y", ZV_REAL}});
    for (int f = 0; v && f < 11; ++f) {
        ZVdataNode *leaf = outer_point(v->top_node, f, f + 1.0);
        for (int p = 0; p < 3; ++p)
            write_point(leaf, p, p + 1.0, [&](ZVdataElement *b) { set_real(b[0], (f + 1.0) * (p + 1)); });
    }
    return v;
}

class Attributes : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {
            [](ZVdataManager *m) { return real_table(m, "g", "fr", "gain", {1, 2, 3}, {10, 20, 30}); },
            freq_power,
            irregular,
            [](ZVdataManager *m) {
                return real_table(m, "uvar", "f11", "unity", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, std::vector<double>(11, 1));
            },
        };
    }
};

// what: the point count is padded to its name before the separator, and
// every line to the longest. Over f11 of 11 points "Num. Points : [11" is
// padded to the 18 of "Dependency  : [f11" before its "]", and both lines
// to the 20 of "Matrix Size : scalar", as the type line is. With the inner
// power sweep the count 11 is padded after its comma to the 20 of
// "Dependency  : [freq,", 3 to the 25 of "...,power", and the short lines to 26.
TEST_F(Attributes, WhatLinesUpEachCountUnderItsName)
{
    evaluate({"w = what(unity)", "w = what(y)", "w = what(z)"});
    ASSERT_EQ(results.size(), 3u) << output;
    EXPECT_EQ(results[0].text, (std::vector<std::string>{"Dependency  : [f11] ", "Num. Points : [11 ] ",
                                                          "Matrix Size : scalar", "Type        : Real  "}));
    EXPECT_EQ(results[1].text,
              (std::vector<std::string>{"Dependency  : [freq,power]", "Num. Points : [11,  3    ]",
                                        "Matrix Size : scalar      ", "Type        : Real        "}));
    ASSERT_EQ(results[2].text.size(), 4u) << output;
    EXPECT_EQ(results[2].text[1], "Num. Points : [2,irreg]");
}

// regular: the irregular inner level (0) fails, the outer level (1) passes,
// level 2 = n names no level and passes; 3 is out of range.
TEST_F(Attributes, Regular)
{
    evaluate({"r = regular(y)", "r = regular(z)", "r = regular(z, 0)", "r = regular(z, 1)", "r = regular(z, 2)",
              "r = regular(5)"});
    ASSERT_EQ(results.size(), 6u) << output;
    const double expected[] = {1, 0, 0, 1, 1, 1};
    for (size_t k = 0; k < 6; ++k)
        expect_near_all(results[k].re, {expected[k]}, "regular " + std::to_string(k));
    const char *cases[][2] = {
        {"r = regular(z, 3)", "out of range"},
        {"r = regular(z, 1.5)", "invalid type"},
        {"r = regular(\"text\")", "invalid type"},
        {"r = regular(z, 1, 2)", "parameter count mismatch"},
    };
    expect_refusals(cases);
}

// set_attr stores texts (an integer as its digits) and replaces a name of
// other letter case; get_attr finds exact names only and evaluates the text
// unless told not to: "2*3" gives 6.
TEST_F(Attributes, SetAndGetAttributes)
{
    evaluate({"s = set_attr(gain, \"scale\", \"2*3\")", "a = get_attr(gain, \"scale\")", "a = get_attr(gain, \"scale\", 0)",
              "s = set_attr(gain, \"SCALE\", 5)", "a = get_attr(gain, \"scale\", 0)", "s = set_attr(gain, \"r\", 0.25)",
              "a = get_attr(gain, \"r\", 0)", "a = get_attr(gain, \"Scale\")"});
    ASSERT_EQ(results.size(), 8u) << output;
    expect_near_all(results[0].re, {1}, "set_attr");
    expect_near_all(results[1].re, {6}, "evaluated");
    EXPECT_EQ(results[2].text, std::vector<std::string>{"2*3"});
    EXPECT_EQ(results[4].text, std::vector<std::string>{"5"});
    EXPECT_EQ(results[6].text, std::vector<std::string>{"0.25"});
    EXPECT_FALSE(results[7].present);
    EXPECT_NE(output.find("Function get_attr(), :  attribute 'Scale' was not found or has no assigned value "),
              std::string::npos)
        << output;
    const char *cases[][2] = {
        {"s = set_attr(gain, 5, 5)", "invalid type"},
        {"s = set_attr(gain, \"x\")", "parameter count mismatch"},
        {"s = set_attr(4, \"x\", 1)", "invalid type"},
    };
    expect_refusals(cases);
}

// create: Boolean is made as Integer, an unknown type name as Implicit;
// rows 2 and columns 3 give a 2 x 3 leaf, rows 4 a vector of 4.
TEST_F(Attributes, Create)
{
    evaluate({"t = type(create(1, \"Boolean\", \"Real\", \"f\", 1, 1))", "t = type(create(1, \"Odd\", \"Real\", \"f\", 1, 1))",
              "n = size(create(0, \"Real\", \"Real\", \"x\", 2, 3))", "n = size(create(2, \"Complex\", \"Real\", \"x\", 4, 1))",
              "n = sweep_dim(create(2, \"Real\", \"Real\", \"x\", 1, 1))"});
    ASSERT_EQ(results.size(), 5u) << output;
    EXPECT_EQ(results[0].text, std::vector<std::string>{"Integer"});
    EXPECT_EQ(results[1].text, std::vector<std::string>{"Implicit"});
    expect_near_all(results[2].re, {2, 3}, "size 2 x 3");
    expect_near_all(results[3].re, {4}, "size of a vector of 4");
    expect_near_all(results[4].re, {2}, "two independents");
    const char *cases[][2] = {
        {"c = create(1, \"Real\", \"Real\", \"f\", 0, 1)", "Function create(), argument 5 (\"rows\") : parameter must be positive "},
        {"c = create(-1, \"Real\", \"Real\", \"f\", 1, 1)", "argument 1 (\"dimensionality\") : the dimensionality lies outside"},
        {"c = create(1, \"Real\", \"Real\", \"f\", 1)", "create() expects 6 arguments"},
    };
    expect_refusals(cases);
}
} // namespace
