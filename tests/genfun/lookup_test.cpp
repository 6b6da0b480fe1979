// The lookup words: the bracketing search against a linear scan, marker and
// find_index over published one-dimensional data, interp on an even grid and
// unwrap of phases, every expected number worked out by hand beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "genfun/lookup.h"
#include "word_scripts.h"

namespace {
// The bracket by its definition: the last j with a(j) <= x (ascending) or
// a(j) > x (descending); -1 when there is none.
int bracket_by_scan(const std::vector<double> &a, double x)
{
    bool asc = a.size() > 1 && a[1] > a[0];
    int j = -1;
    for (size_t i = 0; i < a.size(); ++i)
        if (asc ? a[i] <= x : a[i] > x)
            j = (int)i;
    return j;
}

// From every start index, for points on, between and beyond the data, the
// hunt and bisection find the bracket the definition gives (distinct values,
// so the answer does not depend on the path).
TEST(BracketSearch, AgreesWithTheDefinitionFromEveryStart)
{
    std::vector<double> ascending, descending;
    for (int i = 0; i < 37; ++i) {
        ascending.push_back(0.5 * i * i);
        descending.push_back(-3.0 * i);
    }
    for (const auto *data : {&ascending, &descending}) {
        const std::vector<double> &a = *data;
        auto read = [&](int i) { return a.at((size_t)i); };
        int n = (int)a.size();
        for (int start = -1; start < n + 3; ++start)
            for (int i = 0; i < n - 1; ++i)
                for (double x : {(a[(size_t)i] + a[(size_t)i + 1]) / 2, a.front() - 7, a.back() + (a.back() - a.front())}) {
                    int got = bin_search_data(read, n, x, start);
                    EXPECT_EQ(got, bracket_by_scan(a, x)) << "x " << x << " start " << start;
                }
    }
    auto one = [](int) { return 4.0; };
    EXPECT_EQ(bin_search_data(one, 1, 100.0, 0), 0);
}

// Nearest points of 0, 1, 2, 3: 1.5 is halfway and takes the later point;
// 1e8 + 9 lies within 1e8 x 9.4e-08 = 9.4 of 1e8 and takes it though 1e8 + 10
// is nearer; NaN stays inside the data.
TEST(BracketSearch, NearestPointRules)
{
    std::vector<double> a{0, 1, 2, 3}, big{1e8, 1e8 + 10};
    auto ra = [&](int i) { return a.at((size_t)i); };
    auto rb = [&](int i) { return big.at((size_t)i); };
    const struct {
        double x;
        int index;
    } cases[] = {{1.5, 2}, {1.2, 1}, {-5, 0}, {7, 3}, {2.999, 3}, {0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(search_data(ra, 4, c.x, -1), c.index) << c.x;
    EXPECT_EQ(search_data(rb, 2, 1e8 + 9, -1), 0);
    int nan_index = search_data(ra, 4, std::nan(""), -1);
    EXPECT_GE(nan_index, 0);
    EXPECT_LE(nan_index, 3);
}

ZVvar *strings_table(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "names", {{"sx", ZV_STRING}}, {{"sy", ZV_REAL}});
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; v && i < 3; ++i) {
        ZVvar_start_change(v->top_node);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(v->top_node, i);
        ZVstring_set(&x->value.string, names[i]);
        x->assigned = 1;
        set_real(ZVdataNode_get_depdata_offset(v->top_node, i)[0], i + 1.0);
        ZVvar_end_change(v->top_node);
    }
    return v;
}

// cx = 0, 1, 2; cz = 1, j, -1.
ZVvar *complex_table(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "cplx", {{"cx", ZV_REAL}}, {{"cz", ZV_COMPLEX}});
    const double parts[3][2] = {{1, 0}, {0, 1}, {-1, 0}};
    for (int i = 0; v && i < 3; ++i)
        write_point(v->top_node, i, i, [&](ZVdataElement *b) { set_complex(b[0], parts[i][0], parts[i][1]); });
    return v;
}

// pv = 5, 6, 7, 8 over no independent values.
ZVvar *positions(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "pos", {{"__i", ZV_NONEXISTENT}}, {{"pv", ZV_REAL}});
    for (int i = 0; v && i < 4; ++i)
        write_point(v->top_node, i, 0, [&](ZVdataElement *b) { set_real(b[0], 5.0 + i); });
    return v;
}

class Lookup : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {
            [](ZVdataManager *m) { return real_table(m, "lin", "lx", "ly", {0, 1, 2, 3}, {0, 10, 20, 30}); },
            [](ZVdataManager *m) { return real_table(m, "big", "bx", "by", {1e8, 1e8 + 10}, {1, 2}); },
            [](ZVdataManager *m) { return real_table(m, "desc", "dx", "dy", {3, 2, 1, 0}, {0, 1, 2, 3}); },
            [](ZVdataManager *m) { return two_level_sweep(m); },
            strings_table,
            complex_table,
            positions,
        };
    }
};

// Each marker result is one point, kept as a dataset value: the found
// point's independent value and its element.
TEST_F(Lookup, MarkerFindsThePoint)
{
    const struct {
        const char *equation;
        const char *inner_name;
        double x, y;
    } cases[] = {
        {"m = marker(ly, 1.5)", "lx", 2, 20},     // halfway takes the later point
        {"m = marker(ly, 1.2)", "lx", 1, 10},
        {"m = marker(ly, -5)", "lx", 0, 0},       // below the data: the first point
        {"m = marker(ly, 7)", "lx", 3, 30},       // above it: the last
        {"m = marker(by, 1e8 + 9)", "bx", 1e8, 1}, // within the relative tolerance of 1e8
        {"m = marker(dy, 0.9)", "dx", 1, 2},      // descending 3, 2, 1, 0: nearest is 1
        // Pairs: 2 and 20 match point 2 exactly; 1 and 25 match no point, and
        // the summed distances 26, 15, 6, 7 make point 2 the nearest.
        {"m = marker(ly, 2, 20)", "lx", 2, 20},
        {"m = marker(ly, 1, 25)", "lx", 2, 20},
        // Without independent values the lookup value is a position, halves rounding up.
        {"m = marker(pv, 2.5)", "__i", 3, 8},
        {"m = marker(pv, 2.49)", "__i", 2, 7},
        {"m = marker(pv, 9)", "__i", 3, 8},
        // An independent value is looked up by position too; the result holds
        // the value over the index.
        {"m = marker(lx, 2.4)", "__i", 2, 2},
        {"m = marker(sy, \"b\")", "sx", std::nan(""), 2},
    };
    for (const auto &c : cases) {
        evaluate({c.equation});
        ASSERT_EQ(results.size(), 1u);
        const WordResult &r = results[0];
        ASSERT_TRUE(r.present) << c.equation << "\n" << output;
        EXPECT_FALSE(r.plain) << c.equation;
        EXPECT_EQ(r.inner_name, c.inner_name) << c.equation;
        if (!std::isnan(c.x))
            expect_near_all(r.inner, {c.x}, c.equation);
        expect_near_all(r.re, {c.y}, c.equation);
    }
}

// A negative guess is reported and the lookup still answers; a guess past
// the last point would read outside the data and is refused.
TEST_F(Lookup, MarkerGuess)
{
    evaluate({"m = marker(ly, 1, 10, -1)"});
    ASSERT_TRUE(results[0].present) << output;
    expect_near_all(results[0].re, {10}, "negative guess");
    EXPECT_NE(output.find("Function marker(), argument 4 (\"initial guess of lookup index\") : parameter must be "
                          "positive "),
              std::string::npos)
        << output;
    const char *refused[][2] = {
        {"m = marker(ly, 1, 10, 9)", "argument 4 (\"initial guess of lookup index\") : the guess lies beyond"},
    };
    expect_refusals(refused);
}

// find_index answers a plain integer: nearest over the dependent values or
// over an independent's values, the nearest modulus for complex data
// (|-0.9 - z| = 1.9, 1.35, 0.1 for z = 1, j, -1).
TEST_F(Lookup, FindIndex)
{
    evaluate({"i = find_index(ly, 20)", "i = find_index(ly, 14)", "i = find_index(lx, 2.6)",
              "i = find_index(cz, -0.9)", "i = find_index(dy, 2.2)"});
    ASSERT_EQ(results.size(), 5u);
    const double expected[] = {2, 1, 3, 2, 2};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_TRUE(results[k].plain) << k << "\n" << output;
        EXPECT_EQ(results[k].type, ZV_INTEGER) << k;
        expect_near_all(results[k].re, {expected[k]}, "find_index " + std::to_string(k));
    }
}

TEST_F(Lookup, LookupErrors)
{
    const char *cases[][2] = {
        {"m = marker(v, 1)", "Function marker(), argument 1 (\"data\") : Data must be a 1-D scalar "},
        {"m = marker(ly, \"text\")",
         "argument 2 (\"independent lookup value\") : independent lookup type cannot be matched to independent data type "},
        {"m = marker(ly, 1, \"text\")",
         "argument 3 (\"dependent lookup value\") : dependent lookup type cannot be matched to dependent data type "},
        {"m = marker(sy, \"q\")", "Function marker(), argument 2 (\"independent lookup value\") : no point matches"},
        {"m = marker(pv, 1, 6)", "argument 3 (\"dependent lookup value\") : the data has no independent values"},
        {"i = find_index(v, 1)", "Function find_index(), argument 1 (\"data\") : 2-dimensional data not supported "},
        {"i = find_index(ly, \"text\")",
         "Function find_index(), argument 2 (\"lookup value\") : lookup type cannot be matched to data type "},
        {"m = marker(ly)", "Function marker(), : 1 parameter(s) passed, marker() expects 4 arguments, 2 of which are "
                           "optional "},
    };
    expect_refusals(cases);
}

// ly = 10 lx at lx = 0 .. 3. The default grid is the data's own; start 0.5
// and stop 2.5 step by (2.5 - 0.5) / (3 - 1) = 1 over the brackets 0 .. 2 of
// the data, and the interval holding stop is interpolated (2.5 gives 25);
// (0.3 - 0) / 0.1 is 2.9999999999999996 in doubles, so that grid has three
// points; points before the data hold its first value.
TEST_F(Lookup, InterpGrids)
{
    evaluate({"a = interp(ly)", "a = interp(ly, 0.5, 2.5)", "a = interp(ly, 0, 0.3, 0.1)", "a = interp(ly, 0, 1, 0.1)",
              "a = interp(ly, -1, 1, 1)", "a = interp(ly, 2.5, 2.5)", "a = interp(v, 1.5, 2.5, 0.5)"});
    ASSERT_EQ(results.size(), 7u) << output;
    expect_near_all(results[0].inner, {0, 1, 2, 3}, "interp(ly) x");
    expect_near_all(results[0].re, {0, 10, 20, 30}, "interp(ly)");
    EXPECT_EQ(results[0].inner_name, "lx");
    expect_near_all(results[1].inner, {0.5, 1.5, 2.5}, "start and stop x");
    expect_near_all(results[1].re, {5, 15, 25}, "start and stop");
    expect_near_all(results[2].re, {0, 1, 2}, "0 to 0.3 by 0.1");
    expect_near_all(results[3].re, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "0 to 1 by 0.1", 1e-9);
    expect_near_all(results[4].re, {0, 0, 10}, "start before the data");
    // One point stays a dataset value.
    EXPECT_FALSE(results[5].plain);
    expect_near_all(results[5].re, {25}, "start = stop");
    // v = temp + freq: each inner sweep on its own, under the same outer values.
    expect_near_all(results[6].outer, {25, 75}, "outer");
    expect_near_all(results[6].re, {26.5, 27, 27.5, 76.5, 77, 77.5}, "swept");
}

TEST_F(Lookup, InterpErrors)
{
    const char *cases[][2] = {
        {"a = interp(ly, 0, 1, 0)", "Function interp(), argument 4 (\"incr value\") : parameter must be positive "},
        {"a = interp(ly, 0, 1, -2)", "argument 4 (\"incr value\") : parameter must be positive "},
        {"a = interp(cz)", "Function interp(), argument 1 (\"data\") : unsupported parameter type "},
        {"a = interp(sy)", "Function interp(), argument 1 (\"data\") : unsupported parameter type "},
        {"a = interp(pv)", "Function interp(), argument 1 (\"data\") : parameter is null "},
        {"a = interp(ly, 0, 1, 1e-12)", "argument 4 (\"incr value\") : the grid has more points than a result can hold"},
    };
    expect_refusals(cases);
}

// Phases: 170, -170, -150 steps by -340 (below -180: +360) and +20, giving
// 170, 190, 210; 0, 180, 360 steps by exactly 180 and stays; 3, -3 in
// radians with a jump of pi becomes 3, 2 pi - 3. Each inner sweep of a swept
// value starts its correction at 0.
TEST_F(Lookup, Unwrap)
{
    variables.push_back([](ZVdataManager *m) { return real_table(m, "ph", "pf", "p1", {0, 1, 2}, {170, -170, -150}); });
    variables.push_back([](ZVdataManager *m) { return real_table(m, "ph2", "pf2", "p2", {0, 1, 2}, {0, 180, 360}); });
    variables.push_back([](ZVdataManager *m) { return real_table(m, "ph3", "pf3", "p3", {0, 1}, {3, -3}); });
    variables.push_back([](ZVdataManager *m) { return real_table(m, "ph4", "pf4", "p4", {0, 1}, {0, 400}); });
    evaluate({"u = unwrap(p1)", "u = unwrap(p2)", "u = unwrap(p3, 3.141592653589793)", "u = unwrap(v * 100 - 2700)"});
    ASSERT_EQ(results.size(), 4u) << output;
    expect_near_all(results[0].re, {170, 190, 210}, "unwrap(p1)");
    expect_near_all(results[1].re, {0, 180, 360}, "unwrap(p2)");
    expect_near_all(results[2].re, {3, 2 * M_PI - 3}, "unwrap(p3, pi)");
    // v * 100 - 2700 = -100, 0, 100 and 4900, 5000, 5100: steps of 100 stay.
    expect_near_all(results[3].re, {-100, 0, 100, 4900, 5000, 5100}, "swept");
    const char *cases[][2] = {
        {"u = unwrap(p4)", "Function unwrap(), argument 2 (\"optional jump value\") : a step of the data is larger"},
        {"u = unwrap(p1, \"x\")", "Function unwrap(), argument 2 (\"optional jump value\") : unsupported parameter type "},
        {"u = unwrap(cz)", "Function unwrap(), argument 1 (\"data\") : unsupported parameter type "},
    };
    expect_refusals(cases);
}

// Two inner sweeps whose phases wrap in opposite directions: each is
// unwrapped with its own correction.
TEST_F(Lookup, UnwrapEachInnerSweep)
{
    variables = {[](ZVdataManager *m) {
        ZVvar *v = make_variable(m, "sw", {{"t", ZV_REAL}, {"f", ZV_REAL}}, {{"q", ZV_REAL}});
        const double values[2][2] = {{170, -170}, {-170, 170}};
        for (int t = 0; t < 2; ++t) {
            ZVdataNode *leaf = outer_point(v->top_node, t, t);
            for (int i = 0; i < 2; ++i)
                write_point(leaf, i, i, [&](ZVdataElement *b) { set_real(b[0], values[t][i]); });
        }
        return v;
    }};
    evaluate({"u = unwrap(q)"});
    ASSERT_TRUE(results[0].present) << output;
    expect_near_all(results[0].re, {170, 190, -170, -190}, "unwrap(q)");
}
} // namespace
