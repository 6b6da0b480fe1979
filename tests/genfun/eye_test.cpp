// eye over a waveform sampled every 0.1 ns from 0 to 1 ns (y = 10 t / ns):
// traces of the symbol period laid over one another, worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "word_scripts.h"

namespace {
class Eye : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {[](ZVdataManager *m) {
            std::vector<double> t, y;
            for (int i = 0; i <= 10; ++i)
                t.push_back(i * 1e-10), y.push_back(i);
            return real_table(m, "wave", "time", "wv", t, y);
        }};
    }
};

// Period 0.4 ns: samples 0 .. 4, 4 .. 8 and 8 .. 10, each trace's times from
// 0; cycles 2: 0 .. 8 and 8 .. 10; delay 0.1 ns starts the first trace at
// -0.3 ns, so sample 0 sits 0.3 ns into it and the trace ends at sample 1.
TEST_F(Eye, Traces)
{
    evaluate({"e = eye(wv, 2.5e9)", "e = eye(wv, 2.5e9, 2)", "e = eye(wv, 2.5e9, 1, 1e-10)"});
    ASSERT_EQ(results.size(), 3u) << output;
    expect_near_all(results[0].outer, {0, 1, 2}, "index");
    expect_near_all(results[0].re, {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 9, 10}, "traces");
    expect_near_all(results[0].inner, {0, 1e-10, 2e-10, 3e-10, 4e-10, 0, 1e-10, 2e-10, 3e-10, 4e-10, 0, 1e-10, 2e-10},
                    "trace times", 1e-6);
    expect_near_all(results[1].re, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10}, "two cycles");
    expect_near_all(results[2].re, {0, 1, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 9, 10}, "delayed");
    expect_near_all({results[2].inner[0], results[2].inner[1]}, {3e-10, 4e-10}, "delayed times", 1e-6);
    const char *cases[][2] = {
        {"e = eye(wv, 2.5e9, 0)", "Function eye(), argument 3 (\"cycles\") : parameter must be positive "},
        {"e = eye(wv, 2.5e9, 1, -1)", "Function eye(), argument 4 (\"delay\") : parameter must be positive "},
        {"e = eye(wv, 0)", "Function eye(), argument 2 (\"symbol rate\") : parameter must be positive "},
        {"e = eye(wv, -2.5e9)", "Function eye(), argument 2 (\"symbol rate\") : parameter must be positive "},
        {"e = eye(wv > 4, 2.5e9)", "Function eye(), argument 1 (\"data\") : unsupported parameter type "},
    };
    expect_refusals(cases);
}
} // namespace

namespace {
// No dataset context is ever set here: var and collect say so, naming
// themselves, after checking their first argument.
TEST_F(Eye, ContextWordsWithoutAContext)
{
    const char *cases[][2] = {
        {"v = var(\"wv\")", "Function var(), : no dataset context is set "},
        {"v = collect(\"Mix.*\")", "Function collect(), : no dataset context is set "},
        {"v = var(3)", "Function var(), argument 1 (\"variable name\") : unsupported parameter type "},
    };
    expect_refusals(cases);
}
} // namespace
