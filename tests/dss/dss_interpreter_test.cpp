// The interpreter's side of the dataset expression interface, driven by
// scripts: a context bound to a dataset file resolves the names its
// expressions use to the file's variables, and a reported change of a
// variable makes exactly the expressions that use it stale, evaluated again
// from the rewritten file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../genfun/word_scripts.h"
#include "../scratch_dir.h"
#include "datasetint/expr_contexts.h"
#include "datasetint/notify.h"
#include "dss/dss_client.h"
#include "genfun/genfun.h"
#include "notice_dataset.h"

namespace {

struct ScriptContexts : ::testing::Test {
    std::string folder;
    void SetUp() override
    {
        folder = make_scratch_dir("dss_ksl_");
        write_notice_dataset(folder + "/d.ds", 1.0);
        autil_initialize(nullptr, 0, nullptr, 0, nullptr);
        autil_restart();
        aexpr_initialize();
        genfunlib_init(2);
        dss_install_interpreter();
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
    void run(const std::string &text) { ASSERT_EQ(autil_perform("KSL", text.c_str()), 1) << text; }
    WordResult value(const std::string &text)
    {
        VALUE_HEADER *v = autil_evaluate("KSL", text.c_str());
        WordResult r = read_result(v);
        aval_free_value(v);
        return r;
    }
    std::vector<std::string> strings(const std::string &text)
    {
        std::vector<std::string> out;
        VALUE_HEADER *list = autil_evaluate("KSL", text.c_str());
        for (int i = 0; list && i < aval_list_length(list); ++i) {
            VALUE_HEADER *item = nullptr;
            aval_get_list_item(list, i, &item);
            const char *t = item ? aval_string_text(item) : nullptr;
            out.push_back(t ? t : "?");
            aval_free_value(item);
        }
        aval_free_value(list);
        return out;
    }
};

TEST_F(ScriptContexts, ExpressionsOverADatasetAreToldWhenAVariableTheyUseChanges)
{
    run("decl c = dsexpr_context(\"" + folder + "\", \"d\");");
    EXPECT_GE(value("c").re.at(0), 0.0);
    EXPECT_EQ(value("dsexpr_define(c, \"g = mag(x)\")").re.at(0), 1.0);
    EXPECT_EQ(value("dsexpr_define(c, \"h = mag(y) + 1\")").re.at(0), 1.0);
    EXPECT_EQ(value("dsexpr_define(c, \"k = max(mag(xs.x))\")").re.at(0), 1.0);
    // |3k + 4k j| = 5k at freq = k, the names found in the file.
    WordResult g = value("dsexpr_evaluate(c, \"g\")");
    ASSERT_EQ(g.re.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(g.re[(size_t)k - 1], 5.0 * k, 1e-12);
        EXPECT_NEAR(g.inner[(size_t)k - 1], k, 0);
    }
    EXPECT_NEAR(value("dsexpr_evaluate(c, \"h\")").re.at(2), 16.0, 1e-12);
    EXPECT_NEAR(value("dsexpr_evaluate(c, \"k\")").re.at(0), 15.0, 1e-12);
    EXPECT_TRUE(strings("dsexpr_changed(c)").empty());

    // x rewritten at twice its size and reported: g and k are stale, h is
    // not; evaluated again they read the new file.
    write_notice_dataset(folder + "/d.ds", 2.0);
    EXPECT_EQ(value("dsexpr_report(\"" + folder + "\", \"d\", \"xs\", 2)").re.at(0), 1.0);
    std::vector<std::string> changed = strings("dsexpr_changed(c)");
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"g", "k"}));
    EXPECT_TRUE(strings("dsexpr_changed(c)").empty()); // told once
    EXPECT_NEAR(value("dsexpr_evaluate(c, \"g\")").re.at(2), 30.0, 1e-12);
    EXPECT_NEAR(value("dsexpr_evaluate(c, \"k\")").re.at(0), 30.0, 1e-12);
    EXPECT_NEAR(value("dsexpr_evaluate(c, \"h\")").re.at(2), 16.0, 1e-12);

    // A variable no expression uses, and one the file does not hold.
    EXPECT_EQ(value("dsexpr_report(\"" + folder + "\", \"d\", \"zs\", 2)").re.at(0), 1.0);
    EXPECT_TRUE(strings("dsexpr_changed(c)").empty());
    EXPECT_EQ(value("dsexpr_report(\"" + folder + "\", \"d\", \"ys\", 2)").re.at(0), 1.0);
    EXPECT_EQ(strings("dsexpr_changed(c)"), std::vector<std::string>{"h"});

    EXPECT_EQ(value("dsexpr_delete_context(c)").re.at(0), 1.0);
    EXPECT_FALSE(value("dsexpr_evaluate(c, \"g\")").present);
}

TEST_F(ScriptContexts, ANameTheDatasetDoesNotHoldAndABadDirectoryAreRefused)
{
    EXPECT_EQ(value("dsexpr_context(\"" + folder + "/d.ds\", \"d\")").re.at(0), -1.0); // a file
    run("decl c = dsexpr_context(\"" + folder + "\", \"d\");");
    EXPECT_EQ(value("dsexpr_define(c, \"w = mag(nothing)\")").re.at(0), 1.0);
    EXPECT_FALSE(value("dsexpr_evaluate(c, \"w\")").present);
    EXPECT_FALSE(value("dsexpr_evaluate(c, \"missing\")").present);
    EXPECT_FALSE(value("dsexpr_report(\"" + folder + "\", \"d\", \"xs\", 4)").present);
    EXPECT_EQ(value("dsexpr_delete_context(c)").re.at(0), 1.0);
}

} // namespace
