// The name index of a dataset (short forms of dotted names, arrays, patterns)
// and the directory database that builds one index per dataset on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../datasetint/fake_listings.h"
#include "datasetint/datasetint.h"
#include "qcl/qcl.h"

namespace {

using fake_listings::list_datasets;
using fake_listings::list_variables;
using fake_listings::Member;

// The listings the tests index, by dataset name, and the count of listing calls.
auto &gListings = fake_listings::listings;
int &gListCalls = fake_listings::list_calls;

// The text `write` prints to the stream it is given.
template <typename Write>
std::string printed(Write write)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    write(out);
    // Closing the stream flushes it and settles text and size, so the string is copied only
    // afterwards. The buffer is malloc memory that belongs to the caller, hence free rather than
    // gmem_kv_free.
    std::fclose(out);
    std::string result = text;
    std::free(text);
    return result;
}

// Holds one index at a time over listings that are reset before each test. In a listing entry the
// third number is the offset among the dependents and the last is 1 for an independent: in "array"
// the S elements take 0 to 3 and gain follows at 4.
struct IndexFixture : ::testing::Test {
    DSindex *index = nullptr;
    void SetUp() override
    {
        gListings = {
            {"amp", {{"x", "freq", 0, ZV_REAL, 1}, {"x", "y", 0, ZV_COMPLEX, 0}}},
            {"shared", {{"a", "v", 0, ZV_REAL, 0}, {"b", "v", 0, ZV_REAL, 0}, {"b", "w", 1, ZV_REAL, 0}}},
            {"array",
             {{"x", "freq", 0, ZV_REAL, 1},
              {"x", "S[1,1]", 0, ZV_COMPLEX, 0},
              {"x", "S[1,2]", 1, ZV_COMPLEX, 0},
              {"x", "S[2,1]", 2, ZV_COMPLEX, 0},
              {"x", "S[2,2]", 3, ZV_COMPLEX, 0},
              {"x", "gain", 4, ZV_REAL, 0}}},
        };
    }
    void TearDown() override
    {
        // A test that built nothing, or whose last build failed, arrives here with a null index,
        // so DSindex_delete has to accept null.
        DSindex_delete(index);
        gListings.clear();
    }
    DSindex *build(const char *dataset, int unique, int case_insensitive)
    {
        // Releasing the previous index lets one test build several in turn, while TearDown
        // releases only the last. Shallow copies taken from the earlier index must not be used
        // after this call.
        DSindex_delete(index);
        index = DSindex_new(nullptr, "/data", dataset, unique, case_insensitive, list_variables, nullptr);
        return index;
    }
};

TEST_F(IndexFixture, ShortFormsOfDottedNames)
{
    ASSERT_NE(build("amp", 0, 0), nullptr);
    EXPECT_STREQ(index->path, "/data/amp");
    ASSERT_EQ(index->available_count, 2);
    EXPECT_STREQ(index->available[0].name, "x.freq");
    EXPECT_STREQ(index->available[1].name, "x.y");
    DSnameInfo info;
    // Starts at -1 so that the 0 expected below can only come from lookup writing it.
    int shared = -1;
    ASSERT_EQ(index->lookup(index, "freq", &info, &shared), 1);
    EXPECT_STREQ(info.variable_name, "x");
    EXPECT_STREQ(info.member_name, "freq");
    EXPECT_EQ(info.independent, 1);
    EXPECT_EQ(info.type, ZV_REAL);
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(index->lookup(index, "x.y", &info, &shared), 1);
    EXPECT_EQ(info.type, ZV_COMPLEX);
    EXPECT_EQ(index->lookup(index, "X.FREQ", &info, &shared), 0); // exact case by default
    // A short form starts after a dot, so "y" and "x.y" are registered but ".y" is not.
    EXPECT_EQ(index->lookup(index, ".y", &info, &shared), 0);

    ASSERT_NE(build("amp", 0, 1), nullptr);
    EXPECT_EQ(index->lookup(index, "X.FREQ", &info, &shared), 1);
    // The result carries the spelling of the listing, not that of the query.
    EXPECT_STREQ(info.member_name, "freq");
}

TEST_F(IndexFixture, SharedShortNames)
{
    ASSERT_NE(build("shared", 0, 0), nullptr);
    DSnameInfo info;
    int shared = 0;
    // "v" ends both a.v and b.v, so it is found but reported as shared; "w" ends only b.w.
    ASSERT_EQ(index->lookup(index, "v", &info, &shared), 1);
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(index->lookup(index, "w", &info, &shared), 1);
    EXPECT_EQ(shared, 0);

    // A unique index drops what two names share, and refuses a pattern that
    // names more than one.
    ASSERT_NE(build("shared", 1, 0), nullptr);
    EXPECT_EQ(index->lookup(index, "v", &info, &shared), 0);
    EXPECT_EQ(index->lookup(index, "a.v", &info, &shared), 1);
    DSnameInfo *matches = nullptr;
    int count = -1;
    // The pattern fits b.v and b.w, so it is refused here, and count must go from -1 to 0.
    EXPECT_EQ(index->match(index, "^b\\.", &matches, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(index->match(index, "^b\\.w$", &matches, &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(matches[0].name, "b.w");
    gmem_kv_free(matches);
    EXPECT_EQ(index->match(index, "([", &matches, &count), 0); // does not compile
}

TEST_F(IndexFixture, PatternsMatchInIndexOrder)
{
    ASSERT_NE(build("shared", 0, 0), nullptr);
    DSnameInfo *matches = nullptr;
    int count = 0;
    ASSERT_EQ(index->match(index, "\\.v$", &matches, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(matches[0].name, "a.v");
    EXPECT_STREQ(matches[1].name, "b.v");
    // This compares addresses, not text: the strings stay with the index. That is why only the
    // array is freed, and why the matches must not outlive the index.
    EXPECT_EQ(matches[1].name, index->available[1].name); // shallow copies
    gmem_kv_free(matches);
}

TEST_F(IndexFixture, CompleteArrayIsOneName)
{
    ASSERT_NE(build("array", 0, 0), nullptr);
    // The dump runs only when the assertion fails; the comma operator then hands an empty string
    // to the message. Six members give three names because the four S elements fold into one.
    ASSERT_EQ(index->available_count, 3) << (index->dump_available_names(index, stderr), "");
    EXPECT_STREQ(index->available[0].name, "x.freq");
    EXPECT_STREQ(index->available[1].name, "x.gain");
    // The folded array comes after the plain names, although its elements are listed before gain.
    EXPECT_STREQ(index->available[2].name, "x.S");
    DSnameInfo info;
    int shared = 0;
    ASSERT_EQ(index->lookup(index, "S", &info, &shared), 1);
    ASSERT_NE(info.array, nullptr);
    EXPECT_EQ(info.array->element_count, 4);
    EXPECT_EQ(info.array->dimension_count, 2);
    // The array's entry describes its first element, so the offset and member name are those of
    // S[1,1].
    EXPECT_EQ(info.offset, 0);
    EXPECT_STREQ(info.member_name, "S[1,1]");
    // Elements that were folded into an array can no longer be looked up singly.
    EXPECT_EQ(index->lookup(index, "S[1,2]", &info, &shared), 0);
}

TEST_F(IndexFixture, ShortestNames)
{
    // The variable names contain a dot themselves, so each full name has two shorter forms:
    // top.x.v can be x.v or v, and top.y.v can be y.v or v.
    gListings["shortest"] = {{"top.x", "freq", 0, ZV_REAL, 1}, {"top.x", "v", 0, ZV_REAL, 0},
                             {"top.y", "v", 0, ZV_REAL, 0}};
    ASSERT_NE(build("shortest", 0, 0), nullptr);
    // A shared short form stays with the name that registered it first.
    struct Case {
        // Kind 1 asks for all names, 2 for independents and 3 for dependents. With skip_shared 0,
        // top.x.v keeps "v" and top.y.v falls back to "y.v"; with 1 neither may use "v", so
        // top.x.v becomes "x.v".
        int kind, skip_shared;
        std::vector<std::string> names;
    } cases[] = {
        {1, 0, {"freq", "v", "y.v"}},
        {1, 1, {"freq", "x.v", "y.v"}},
        {2, 1, {"freq"}},
        {3, 1, {"x.v", "y.v"}},
    };
    for (const Case &c : cases) {
        DSnameInfo *names = nullptr;
        int count = 0;
        ASSERT_EQ(index->shortest_names(index, c.kind, c.skip_shared, &names, &count), 1);
        std::vector<std::string> got;
        for (int i = 0; i < count; ++i) {
            got.push_back(names[i].name);
            // Unlike the results of match, each name here is a string of its own, freed before the
            // array that holds it.
            gmem_kv_free(names[i].name);
        }
        gmem_kv_free(names);
        EXPECT_EQ(got, c.names) << c.kind << " " << c.skip_shared;
    }
}

TEST_F(IndexFixture, ListingsShowTheirEntriesOrSayThereAreNone)
{
    // A listing without members still yields an index; only a dataset with no listing at all
    // yields null, as the directory test checks.
    gListings["empty"] = {};
    // The lambda reads index when it is called, so it prints whichever index was built last, even
    // though it is created before the first build.
    auto listing = [this](void (*dump)(DSindex *, FILE *)) { return printed([&](FILE *out) { dump(index, out); }); };
    // "amp" lists x.freq and x.y; each name registers itself and its suffix
    // after the '.'. The unique index of "shared" drops the short form "v"
    // that a.v and b.v share. "empty" lists nothing.
    struct Case {
        const char *dataset;
        int unique;
        // The number after a short name is its position in the available list. Each full name is
        // followed by its suffix, so in "shared" the dropped "v" leaves "a.v" : 0, "b.v" : 1,
        // "b.w" : 2, "w" : 2.
        std::string stored, available, short_names;
    } cases[] = {
        {"amp", 0,
         "\n***** Realnames in dataset \"amp\":\n\n\t  0: \"x\" . \"freq\"\n\t  1: \"x\" . \"y\"\n",
         "\n***** AvailableNames in dataset \"amp\":\n\n\t  0: \"x.freq\" --> \"x\" . \"freq\"\n"
         "\t  1: \"x.y\" --> \"x\" . \"y\"\n",
         "\n***** Shortnames in dataset \"amp\":\n\n\t\"x.freq\" : 0\n\t\"freq\" : 0\n\t\"x.y\" : 1\n\t\"y\" : 1\n"},
        {"shared", 1,
         "\n***** Realnames in dataset \"shared\":\n\n\t  0: \"a\" . \"v\"\n\t  1: \"b\" . \"v\"\n\t  2: \"b\" . \"w\"\n",
         "\n***** AvailableNames in dataset \"shared\":\n\n\t  0: \"a.v\" --> \"a\" . \"v\"\n"
         "\t  1: \"b.v\" --> \"b\" . \"v\"\n\t  2: \"b.w\" --> \"b\" . \"w\"\n",
         "\n***** Shortnames in dataset \"shared\":\n\n\t\"a.v\" : 0\n\t\"b.v\" : 1\n\t\"b.w\" : 2\n\t\"w\" : 2\n"},
        {"empty", 0, "\n***** Realnames in dataset \"empty\":\n\n\t(No Realnames)\n",
         "\n***** AvailableNames in dataset \"empty\":\n\n\t(No AvailableNames)\n",
         "\n***** Shortnames in dataset \"empty\":\n\n\t(no shortnames)\n"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(build(c.dataset, c.unique, 0), nullptr) << c.dataset;
        EXPECT_EQ(listing(index->dump_stored_names), c.stored);
        EXPECT_EQ(listing(index->dump_available_names), c.available);
        EXPECT_EQ(listing(index->dump_short_names), c.short_names);
    }
}

TEST(DatasetDirectory, IndexesAreBuiltOnceAndFoundByNameOrPath)
{
    // There is no fixture here, so the test fills the shared listings itself and clears them at
    // its end.
    gListings = {{"amp", {{"x", "freq", 0, ZV_REAL, 1}}}, {"mixer", {{"m", "vout", 0, ZV_REAL, 0}}}};
    // The test's own scratch directory (each test process has one).
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    std::string directory = here;
    datasetDB *db = datasetDB_new(nullptr, directory.c_str(), 0, 0, list_datasets, list_variables, nullptr);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->count, 2);
    EXPECT_EQ(datasetDB_dataset_exists(db, "amp"), 1);
    EXPECT_EQ(datasetDB_dataset_exists(db, "filter"), 0);

    // Counting starts once the database exists, which leaves out any calls made while creating it.
    gListCalls = 0;
    DSindex *by_name = datasetDB_get_dataset_index(db, "amp");
    ASSERT_NE(by_name, nullptr);
    // The bare name, the name with its extension and the full path must all reach the same index,
    // at the cost of one listing call.
    EXPECT_EQ(datasetDB_get_dataset_index(db, "amp.ds"), by_name);
    std::string path = std::string(db->directory) + "/amp.ds";
    EXPECT_EQ(datasetDB_get_dataset_index(db, path.c_str()), by_name);
    EXPECT_EQ(gListCalls, 1);

    const char *where = nullptr;
    DSnameInfo info;
    int shared = 0;
    EXPECT_EQ(datasetDB_lookup(db, "mixer", "vout", &where, &info, &shared), 1);
    EXPECT_STREQ(info.variable_name, "m");
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(std::string(where), std::string(db->directory) + "/mixer");

    // The second removal returns 0 because nothing is left to remove. by_name is not used from
    // here on.
    EXPECT_EQ(datasetDB_zap_dataset_index(db, "amp"), 1);
    EXPECT_EQ(datasetDB_zap_dataset_index(db, "amp"), 0);
    ASSERT_NE(datasetDB_get_dataset_index(db, "amp"), nullptr); // built again
    // Three calls: amp, then mixer through the lookup, then amp again after its removal.
    EXPECT_EQ(gListCalls, 3);
    EXPECT_EQ(datasetDB_get_dataset_index(db, "filter"), nullptr); // no listing for it

    std::string dump = printed([db](FILE *out) { datasetDB_dump(db, out); });
    // The failed request for "filter" must not add to the two datasets.
    EXPECT_NE(dump.find("Directory \"" + std::string(db->directory) + "\": 2 datasets"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t  0: \"x\" . \"freq\"\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\t\"freq\" : 0\n"), std::string::npos) << dump;
    datasetDB_delete(db);
    gListings.clear();

    // Without a function to list the datasets no database is created.
    EXPECT_EQ(datasetDB_new(nullptr, ".", 0, 0, nullptr, list_variables, nullptr), nullptr);
}

} // namespace
