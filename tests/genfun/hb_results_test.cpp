// mix and select_fund over a small two-tone mixing table laid out as the
// harmonic-balance output is (an Integer "harmindex" sweep, the line's freq
// and its Mix[1], Mix[2] indices as dependents beside the node value).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "word_scripts.h"

namespace {
// The lines of tones f1 = 1 and f2 = 1.1: (k1, k2), k1 f1 + k2 f2, the value.
struct Line {
    int k1, k2;
    double re, im;
};
const Line kLines[] = {{0, 0, 1, 0}, {1, 0, 2, 1}, {0, 1, 3, 0}, {-1, 1, 4, 2}, {2, -1, 0.5, 0.25}};

void write_lines(ZVdataNode *leaf, double scale)
{
    for (int l = 0; l < 5; ++l) {
        ASSERT_EQ(ZVvar_start_change(leaf), 1);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, l);
        x->value.integer = l;
        x->assigned = 1;
        ZVdataElement *b = ZVdataNode_get_depdata_offset(leaf, l);
        const Line &line = kLines[l];
        set_real(b[0], line.k1 * 1.0 + line.k2 * 1.1);
        b[1].value.integer = line.k1;
        b[1].assigned = 1;
        b[2].value.integer = line.k2;
        b[2].assigned = 1;
        set_complex(b[3], scale * line.re, scale * line.im);
        ZVvar_end_change(leaf);
    }
}

ZVvar *spectrum(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "hb1", {{"harmindex", ZV_INTEGER}},
                             {{"freq", ZV_REAL}, {"Mix[1]", ZV_INTEGER}, {"Mix[2]", ZV_INTEGER}, {"vo", ZV_COMPLEX}});
    if (v)
        write_lines(v->top_node, 1);
    return v;
}

// The same lines under power = -10, 0 (the values scaled by 1 and 2).
ZVvar *swept_spectrum(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "hb2", {{"power", ZV_REAL}, {"harmindex", ZV_INTEGER}},
                             {{"fsw", ZV_REAL}, {"Mix[1]", ZV_INTEGER}, {"Mix[2]", ZV_INTEGER}, {"vsw", ZV_COMPLEX}});
    for (int p = 0; v && p < 2; ++p) {
        ZVdataNode *leaf = outer_point(v->top_node, p, -10.0 + 10 * p);
        write_lines(leaf, p + 1.0);
    }
    return v;
}

class HbResults : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {spectrum, swept_spectrum};
    }
};

// (2, -1) is stored as it is; (1, -1) only as (-1, 1), found through the
// negated indices and conjugated: (4, -2). A one-line result stays a dataset
// value over the line's harmindex. Over the power sweep one value per power.
TEST_F(HbResults, MixPicksTheLine)
{
    evaluate({"m = mix(vo, {2, -1})", "m = mix(vo, {1, -1})", "m = mix(vo, {0, 0})", "m = mix(vsw, {2, -1})",
              "m = mix(3.5, {1, 0})"});
    ASSERT_EQ(results.size(), 5u) << output;
    EXPECT_FALSE(results[0].plain) << output;
    expect_near_all(results[0].re, {0.5}, "(2,-1) re");
    expect_near_all(results[0].im, {0.25}, "(2,-1) im");
    EXPECT_EQ(results[0].inner_name, "harmindex");
    expect_near_all(results[0].inner, {4}, "(2,-1) line");
    expect_near_all(results[1].re, {4}, "(1,-1) re");
    expect_near_all(results[1].im, {-2}, "(1,-1) conjugated");
    expect_near_all(results[2].re, {1}, "dc");
    EXPECT_EQ(results[3].inner_name, "power");
    expect_near_all(results[3].inner, {-10, 0}, "power");
    expect_near_all(results[3].re, {0.5, 1.0}, "per power");
    EXPECT_TRUE(results[4].plain);
    expect_near_all(results[4].re, {3.5}, "a number is its own line");
}

// The data's flags decide what a negated match becomes: mixop=neg negates,
// flags naming neither skip the line, which then leaves no line at all.
TEST_F(HbResults, MixOperationFromTheFlags)
{
    evaluate({"s = set_attr(vo, \"flags\", \"voltage type=complex mixop=neg\")", "m = mix(vo, {1, -1})",
              "s = set_attr(vo, \"flags\", \"voltage type=complex\")", "m = mix(vo, {1, -1})", "m = mix(vo, {2, -1})"});
    ASSERT_EQ(results.size(), 5u) << output;
    expect_near_all(results[1].re, {-4}, "negated re");
    expect_near_all(results[1].im, {-2}, "negated im");
    EXPECT_FALSE(results[3].present);
    EXPECT_NE(output.find("Function mix(), argument 2 (\"a vector of harm indices\") : no line of the data has these "
                          "mixing indices"),
              std::string::npos)
        << output;
    expect_near_all(results[4].re, {0.5}, "a direct match is kept");
}

TEST_F(HbResults, MixErrors)
{
    const char *cases[][2] = {
        {"m = mix(vo, {3, 3})", "no line of the data has these mixing indices"},
        {"m = mix(vo, {1, 2, 3})", "argument 2 (\"a vector of harm indices\") : the data has 2 mixing indices per line, not 3"},
        {"m = mix(vo, \"x\")", "Function mix(), argument 2 (\"a vector of harm indices\") : unsupported parameter type "},
        {"m = mix(freq, {1, 0}, fsw)", "Function mix(), argument 3 (\"optional Mix data\") : the Mix data does not fit"},
        {"m = mix(vo)", "mix() expects 3 arguments, 1 of which are optional"},
    };
    expect_refusals(cases);
}

// The first line of positive frequency is line 1 (f1 = 1): its value per
// power, or (in any letter case) its frequency.
TEST_F(HbResults, SelectFund)
{
    evaluate({"f = select_fund(vsw, fsw)", "f = select_fund(vsw, fsw, \"INDEP\")", "f = select_fund(vsw)"});
    ASSERT_EQ(results.size(), 3u) << output;
    expect_near_all(results[0].inner, {-10, 0}, "power");
    expect_near_all(results[0].re, {2, 4}, "values re");
    expect_near_all(results[0].im, {1, 2}, "values im");
    EXPECT_EQ(results[1].type, ZV_REAL);
    expect_near_all(results[1].re, {1, 1}, "fund_freq");
    expect_near_all(results[2].re, {1, 2, 3, 4, 0.5, 2, 4, 6, 8, 1}, "unchanged");
    const char *cases[][2] = {
        {"f = select_fund(vsw, fsw, \"both\")",
         "Function select_fund(), :  return type \"both\" not supported, it must be \"dependent (dep)\" or \"independent "
         "(indep)\" "},
        {"f = select_fund(vo, freq)", "Function select_fund(), argument 2 (\"freq data\") : the frequencies do not fit"},
    };
    expect_refusals(cases);
}
} // namespace
