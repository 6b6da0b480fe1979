// permute over published sweeps: the nesting reversed or mapped, every value
// kept at its (independent, independent) place, and the refused maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "word_scripts.h"

namespace {
// a = 0, 1 outside, b = 0, 1, c = 0, 1 inside; w = 100 a + 10 b + c.
ZVvar *three_levels(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "cube", {{"a", ZV_REAL}, {"b", ZV_REAL}, {"c", ZV_REAL}}, {{"w", ZV_REAL}});
    for (int a = 0; v && a < 2; ++a) {
        ZVdataNode *mid = outer_point(v->top_node, a, a);
        for (int b = 0; b < 2; ++b) {
            ZVdataNode *leaf = outer_point(mid, b, b);
            for (int c = 0; c < 2; ++c)
                write_point(leaf, c, c, [&](ZVdataElement *e) { set_real(e[0], 100.0 * a + 10 * b + c); });
        }
    }
    return v;
}

class Permute : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {[](ZVdataManager *m) { return two_level_sweep(m); }, three_levels, irregular,
                     [](ZVdataManager *m) { return real_table(m, "g", "fr", "gain", {1, 2, 3}, {10, 20, 30}); }};
    }
};

// v = temp + freq over temp = 25, 75 (outer) and freq = 1, 2, 3: reversed,
// freq is outside and each freq holds 25 + freq and 75 + freq.
TEST_F(Permute, Nestings)
{
    evaluate({"p = permute(v)", "p = permute(v, {1, 2})", "p = permute(v, {2, 1})", "p = permute(w, {2, 1})",
              "p = permute(w)", "p = permute(gain)", "p = permute(v, {1.6, 1})"});
    ASSERT_EQ(results.size(), 7u) << output;
    expect_near_all(results[0].outer, {1, 2, 3}, "freq outside");
    expect_near_all(results[0].inner, {25, 75, 25, 75, 25, 75}, "temp inside");
    expect_near_all(results[0].re, {26, 76, 27, 77, 28, 78}, "reversed");
    expect_near_all(results[1].re, {26, 27, 28, 76, 77, 78}, "identity map");
    expect_near_all(results[2].re, {26, 76, 27, 77, 28, 78}, "swap");
    // b and c swap under a: a, c, b from the outside in.
    expect_near_all(results[3].re, {0, 10, 1, 11, 100, 110, 101, 111}, "inner two swapped");
    // Reversed: c, b, a from the outside in.
    expect_near_all(results[4].re, {0, 100, 10, 110, 1, 101, 11, 111}, "reversed three");
    expect_near_all(results[5].re, {10, 20, 30}, "one dimension");
    // 1.6 rounds to 2: dimension 2 (temp) goes innermost.
    expect_near_all(results[6].re, {26, 76, 27, 77, 28, 78}, "rounded map");
}

TEST_F(Permute, RefusedMaps)
{
    const char *cases[][2] = {
        {"p = permute(v, {1, 1})", "Function permute(), argument 2 (\"permute dimensions\") : valid permute vector "},
        {"p = permute(v, {0, 1})", "valid permute vector"},
        {"p = permute(v, {1, 2, 3})", "valid permute vector"},
        {"p = permute(w, 3)", "valid permute vector"}, // level 2 would appear twice
        {"p = permute(v, 1.6)", "valid permute vector"},
        {"p = permute(v, \"text\")", "valid permute vector"},
        {"p = permute(z)", "Function permute(), argument 1 (\"data\") : Cannot permute irregular data "},
    };
    expect_refusals(cases);
}
} // namespace
