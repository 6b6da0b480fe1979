// The expression name resolver: dotted names cut from the left, wildcards,
// the second try with the first token as the dataset, the alias file and the
// substitution of aliases into expression texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datasetint/resolver.h"
#include "fake_listings.h"
#include "qcl/qcl.h"

namespace {

using namespace fake_listings;
std::map<std::string, std::vector<Member>> &gListings = listings;
std::set<std::string> &gListed = listed;

std::vector<std::string> parsed(const char *dataset, const char *text)
{
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    std::vector<std::string> out;
    if (!DSexpr_resolver_parse_into_resolver_parameters(nullptr, dataset, text, &count, &parms, &capacity))
        return {"<failed>"};
    for (int i = 0; i < count; ++i)
        out.push_back(parms[i].kind == DSEXPR_PARM_WILDCARD ? "*" : parms[i].text);
    char *joined = DSexpr_resolver_dump_parms_string(count, parms);
    out.push_back(std::string("=") + joined);
    gmem_kv_free(joined);
    DSexpr_resolver_free_parms(count, parms, 1);
    return out;
}

std::string pattern_of(ExprResolver *r, const char *text, int *regexp)
{
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    DSexpr_resolver_parse_into_resolver_parameters(r, nullptr, text, &count, &parms, &capacity);
    char *pattern = DSexpr_resolver_pattern(r, count, parms, regexp);
    std::string out = pattern ? pattern : "<null>";
    gmem_kv_free(pattern);
    DSexpr_resolver_free_parms(count, parms, 1);
    return out;
}

struct Found {
    int ok = 0;
    int ambiguous = 0;
    std::string dataset, name;
};

Found resolve(ExprResolver *r, const char *text, const char *dataset = nullptr)
{
    Found f;
    char *path = nullptr;
    DSnameInfo info;
    f.ambiguous = -1;
    f.ok = r->string_search(r, dataset, text, &path, &info, &f.ambiguous);
    if (f.ok) {
        f.dataset = last_component(path);
        f.name = info.name ? info.name : "";
    }
    gmem_kv_free(path);
    return f;
}

struct ResolverFixture : ::testing::Test {
    ExprResolver *r = nullptr;
    void SetUp() override
    {
        gListings = {
            {"dataset", {{"x", "freq", 0, ZV_REAL, 1}, {"x", "y", 0, ZV_COMPLEX, 0}}},
            {"amp", {{"x", "freq", 0, ZV_REAL, 1}, {"x", "y", 0, ZV_REAL, 0}, {"z", "y", 0, ZV_REAL, 0},
                     {"outnode", "V", 0, ZV_REAL, 0}}},
        };
        gListed.clear();
    }
    void TearDown() override
    {
        ExprResolver_delete(r);
        gListings.clear();
    }
    ExprResolver *make(const char *alias_file = nullptr, const char *path = nullptr, int all = 0)
    {
        r = ExprResolver_new(alias_file, path, all, ".", nullptr, 0, list_datasets, list_variables, nullptr);
        return r;
    }
};

} // namespace

TEST(ResolverParameters, DotsGiveNamesAndWildcards)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *dataset, *text;
        V expected;
    } cases[] = {
        {nullptr, "a.b", V{"a", "b", "=a.b"}},
        {nullptr, "a..b", V{"a", "*", "b", "=a..b"}},
        {nullptr, "..b", V{"*", "b", "=..b"}},
        {nullptr, "a.", V{"a", "=a"}},
        {nullptr, ".b", V{"b", "=b"}},
        {nullptr, "a...b", V{"a", "*", "*", "b", "=a...b"}},
        {"ds", "x.y", V{"ds", "x", "y", "=ds.x.y"}},
        {"my.ds", "y", V{"my.ds", "y", "=my.ds.y"}},
        {nullptr, "", V{"="}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsed(c.dataset, c.text), c.expected) << c.text;

    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    ASSERT_EQ(DSexpr_resolver_add_string_parm("p.q..r", &count, &parms, &capacity, 1), 1);
    ASSERT_EQ(count, 4); // empty pieces included
    EXPECT_STREQ(parms[2].text, "");
    ASSERT_EQ(DSexpr_resolver_add_string_parm("p.q", &count, &parms, &capacity, 0), 1);
    EXPECT_STREQ(parms[4].text, "p.q");
    std::string huge(3000, 'a');
    EXPECT_EQ(DSexpr_resolver_add_string_parm(huge.c_str(), &count, &parms, &capacity, 0), 0);
    huge.pop_back();
    EXPECT_EQ(DSexpr_resolver_add_string_parm(huge.c_str(), &count, &parms, &capacity, 0), 1);
    EXPECT_EQ(count, 6);
    DSexpr_resolver_free_parms(count, parms, 1);
}

TEST_F(ResolverFixture, DottedNamesCutFromTheLeftAndTheDatasetAsFirstToken)
{
    ASSERT_NE(make(), nullptr);
    Found f = resolve(r, "freq");
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.dataset, "dataset");
    EXPECT_EQ(f.name, "x.freq");
    // No dataset.freq in the default dataset: the second try takes "dataset" as the dataset.
    f = resolve(r, "dataset.freq");
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.dataset, "dataset");
    EXPECT_EQ(f.name, "x.freq");
    f = resolve(r, "amp.outnode.V");
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.dataset, "amp");
    EXPECT_EQ(f.name, "outnode.V");
    // y is shared in amp: ambiguous, told apart from not found.
    f = resolve(r, "amp.y");
    EXPECT_EQ(f.ok, 0);
    EXPECT_EQ(f.ambiguous, 1);
    f = resolve(r, "nothing");
    EXPECT_EQ(f.ok, 0);
    EXPECT_EQ(f.ambiguous, 0);
    // A dataset given to the search is its first token.
    f = resolve(r, "z.y", "amp");
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.name, "z.y");
}

TEST_F(ResolverFixture, WildcardsBuildRegularExpressions)
{
    ASSERT_NE(make(), nullptr);
    int regexp = -1;
    EXPECT_EQ(pattern_of(r, "..y", &regexp), "(^|\\.)y$");
    EXPECT_EQ(regexp, 1);
    EXPECT_EQ(pattern_of(r, "a..x", &regexp), "(^|\\.)a\\..*\\.x$");
    EXPECT_EQ(pattern_of(r, "a...x", &regexp), "(^|\\.)a\\..*\\.x$");
    EXPECT_EQ(pattern_of(r, "S[1,1]..x+y", &regexp), "(^|\\.)S\\[1,1\\]\\..*\\.x\\+y$");
    EXPECT_EQ(pattern_of(r, "x.y", &regexp), "x.y");
    EXPECT_EQ(regexp, 0);

    Found f = resolve(r, "..y"); // one name ends in y in the default dataset
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.name, "x.y");
    f = resolve(r, "..y", "amp"); // x.y and z.y
    EXPECT_EQ(f.ok, 0);
    EXPECT_EQ(f.ambiguous, 1);
    f = resolve(r, "amp..V"); // second try: dataset amp, pattern (^|\.)V$
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.name, "outnode.V");
    f = resolve(r, "outnode..V", "amp"); // needs a component between
    EXPECT_EQ(f.ok, 0);
    EXPECT_EQ(f.ambiguous, 0);
}

TEST_F(ResolverFixture, SecondTryOnlyOpensListedDatasets)
{
    ASSERT_NE(make(), nullptr);
    Found f = resolve(r, "/etc/passwd.y");
    EXPECT_EQ(f.ok, 0);
    f = resolve(r, "elsewhere.freq");
    EXPECT_EQ(f.ok, 0);
    for (const std::string &name : gListed)
        EXPECT_TRUE(name.find("passwd") == std::string::npos && name.find("elsewhere") == std::string::npos)
            << name;
    // Zapping the index makes the next search list the dataset again.
    gListed.clear();
    EXPECT_EQ(r->delete_dataset_index(r, "dataset"), 1);
    EXPECT_EQ(resolve(r, "freq").ok, 1);
    EXPECT_EQ(gListed.size(), 1u);
}

TEST_F(ResolverFixture, AliasFileAndItsErrors)
{
    {
        std::ofstream file("aliases.txt");
        file << "# measured nodes\n"
                "   vout   outnode.V   further words\n"
                "\n"
                "vin\n"
                "gain x.y\n";
    }
    testing::internal::CaptureStderr();
    ASSERT_NE(make("aliases.txt", "/nonexistent:."), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nAlias error in file \"./aliases.txt\" at line 4:\n\t\"vin\"\n"), std::string::npos) << err;
    EXPECT_STREQ(DSalias_lookup(r->aliases, "vout"), "outnode.V");
    EXPECT_STREQ(DSalias_lookup(r->aliases, "gain"), "x.y");
    EXPECT_EQ(DSalias_lookup(r->aliases, "vin"), nullptr);

    Found f = resolve(r, "vout", "amp");
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.name, "outnode.V");
    // Substitute-all off: only the last token is looked up.
    int regexp = 0;
    EXPECT_EQ(pattern_of(r, "vout.gain", &regexp), "vout.x.y");
    ExprResolver_delete(r);
    r = nullptr;
    ASSERT_NE(make("aliases.txt", ".", 1), nullptr);
    EXPECT_EQ(pattern_of(r, "vout.gain", &regexp), "outnode.V.x.y");

    // A file not on the search path, and a named file without a search path.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DSalias_new("aliases.txt", "/nonexistent", 0), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nERROR -- Unable to locate alias file \"aliases.txt\" in search path \"/nonexistent\"!\n\n"),
              std::string::npos);
    EXPECT_EQ(DSalias_new("aliases.txt", nullptr, 0), nullptr);
    ExprResolver *none = ExprResolver_new("missing.txt", ".", 0, ".", nullptr, 0, list_datasets, list_variables,
                                          nullptr);
    EXPECT_EQ(none, nullptr);

    // An over-long line is reported by number and skipped, the rest read.
    {
        std::ofstream file("long.txt");
        file << "a " << std::string(12000, 'b') << "\nc d\n";
    }
    testing::internal::CaptureStderr();
    DSalias *db = DSalias_new("long.txt", ".", 0);
    err = testing::internal::GetCapturedStderr();
    ASSERT_NE(db, nullptr);
    EXPECT_NE(err.find("at line 1:"), std::string::npos);
    EXPECT_EQ(DSalias_lookup(db, "a"), nullptr);
    EXPECT_STREQ(DSalias_lookup(db, "c"), "d");
    DSalias_delete(db);
}

TEST(AliasSubstitution, OnlyPlainLastComponentsAreReplaced)
{
    DSalias *db = DSalias_new(nullptr, nullptr, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(DSalias_add(db, "vout", "outnode.V"), 1);
    ASSERT_EQ(DSalias_add(db, "x", "X1"), 1);
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"vout", "outnode.V"},
        {"mag(vout) + \"vout\"", "mag(outnode.V) + \"vout\""},
        {"'vo\\'ut vout' + vout", "'vo\\'ut vout' + outnode.V"},
        {"$vout + vout", "$vout + outnode.V"},
        {"a.vout", "a.outnode.V"},
        {"vout.x", "vout.X1"},
        {"vout2 + _vout + x1", "vout2 + _vout + x1"},
        {"db(vout[1])", "db(outnode.V[1])"},
        {"vout\"s\"+1", "vout\"s\"+1"},
        {"", ""},
    };
    for (const Case &c : cases) {
        char *out = DSexpr_ifc_substitute_aliases_generic(db, c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out) << c.in;
        gmem_kv_free(out);
    }
    EXPECT_EQ(DSexpr_ifc_substitute_aliases_generic(nullptr, "vout"), nullptr);
    DSalias_delete(db);
}

TEST(AliasSubstitution, ProcessDatabaseWithoutALocationReportsOnce)
{
    unsetenv("EXPR_ALIAS_FILE");
    char *file = nullptr, *path = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DS_get_alias_location(&file, &path), 0);
    char *a = DSexpr_ifc_substitute_aliases("vout + 1");
    char *b = DSexpr_ifc_substitute_aliases("vout + 2");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file, nullptr);
    EXPECT_STREQ(a, "vout + 1");
    EXPECT_STREQ(b, "vout + 2");
    std::string message = "\n\nERROR: unable to get alias file location!\n\n";
    size_t first = err.find(message);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(err.find(message, first + 1), std::string::npos);
    gmem_kv_free(a);
    gmem_kv_free(b);

    setenv("EXPR_ALIAS_FILE", "a.txt", 1);
    unsetenv("EXPR_ALIAS_FILE_SEARCHPATH");
    testing::internal::CaptureStderr();
    EXPECT_EQ(DS_get_alias_location(&file, &path), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(file, "a.txt");
    EXPECT_STREQ(path, ".");
    EXPECT_NE(err.find("expression alias search path not specified"), std::string::npos);
    gmem_kv_free(file);
    gmem_kv_free(path);
    unsetenv("EXPR_ALIAS_FILE");
}
