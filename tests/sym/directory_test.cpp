#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "utils/record_pools.h"
#include "utils/utils.h"

namespace {

using Directories = EngineTest;

TEST_F(Directories, PathsCreationAndScopedLookup)
{
    sym_entry *x = sym_define_variable(dir, "a.b.x");
    ASSERT_NE(x, nullptr) << sym_message();
    std::string prefix = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir));
    EXPECT_EQ(std::string(sym_get_pathname(nullptr, x)), prefix + "a.b.x");
    EXPECT_STREQ(sym_get_pathname(dir, x), "a.b.x");
    sym_directory *ab = sym_get_existing_directory(dir, "a.b");
    ASSERT_NE(ab, nullptr);
    EXPECT_STREQ(sym_get_pathname(dir, reinterpret_cast<sym_entry *>(ab)), "a.b.");

    sym_entry *outer = sym_define_variable(dir, "y");
    sym_entry *middle = sym_define_variable(dir, "a.y");
    EXPECT_EQ(sym_look_up_for_existing_entry(ab, "y"), middle);
    EXPECT_EQ(sym_look_up_for_existing_entry(ab, "b.x"), x);  // through the parent a
    sym_directory *a = sym_get_existing_directory(dir, "a");
    EXPECT_EQ(sym_look_up_for_existing_entry(a, "y"), middle);
    EXPECT_NE(sym_look_up_for_existing_entry(dir, "y"), middle);
    EXPECT_EQ(sym_look_up_for_existing_entry(dir, "y"), outer);
    EXPECT_EQ(sym_look_up_for_existing_entry(ab, "nothing"), nullptr);
    EXPECT_EQ(sym_get_existing_directory(dir, "a.c"), nullptr);
    EXPECT_EQ(gsym_status, SYM_BAD_PATHNAME);
}

// An upward look-up passes levels with a name index (more than sixteen names)
// and levels without one; each level answers with its subdirectory of the
// name, else its entry, and the nearest level that has either wins.
TEST_F(Directories, UpwardLookupsThroughLevelsWithAndWithoutAnIndex)
{
    // top (indexed) > top.w (indexed) > top.w.c > top.w.c.g
    std::vector<sym_entry *> u, v;
    for (int i = 0; i < 20; ++i)
        u.push_back(sym_define_variable(dir, ("top.u" + std::to_string(i)).c_str()));
    for (int i = 0; i < 40; ++i)
        v.push_back(sym_define_variable(dir, ("top.w.v" + std::to_string(i)).c_str()));
    sym_entry *inC = sym_define_variable(dir, "top.w.c.t");
    sym_entry *inG = sym_define_variable(dir, "top.w.c.g.own");
    sym_directory *tDir = sym_make_directory((std::string(sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir))) + "top.w.t").c_str());
    sym_entry *shadowed = sym_define_variable(dir, "top.v3"); // hidden by top.w's v3
    for (sym_entry *e : {inC, inG, shadowed})
        ASSERT_NE(e, nullptr) << sym_message();
    ASSERT_NE(tDir, nullptr);
    sym_directory *g = sym_get_existing_directory(dir, "top.w.c.g");
    sym_directory *c = sym_get_existing_directory(dir, "top.w.c");
    sym_directory *w = sym_get_existing_directory(dir, "top.w");
    ASSERT_NE(g, nullptr);
    struct Case {
        const char *name;
        sym_entry *expected;
    };
    const Case cases[] = {
        {"own", inG},                                 // the starting level
        {"t", inC},                                   // c's entry before w's directory t
        {"v7", v[7]},                                 // the first indexed level
        {"v3", v[3]},                                 // w's v3 before top's
        {"u5", u[5]},                                 // past w's index to top's, one hash for both
        {"u19", u[19]},
        {"g", reinterpret_cast<sym_entry *>(g)},     // a subdirectory of c
        {"c", reinterpret_cast<sym_entry *>(c)},     // a subdirectory of w
        {"w", reinterpret_cast<sym_entry *>(w)},     // a subdirectory of top
        {"w.v9", v[9]},                               // a path through a level found on the way up
        {"u20", nullptr},
        {"nothing", nullptr},
    };
    for (const Case &k : cases)
        EXPECT_EQ(sym_look_up_for_existing_entry(g, k.name), k.expected) << k.name;
    // From a level above the entry of c, t is w's directory.
    EXPECT_EQ(sym_look_up_for_existing_entry(w, "t"), reinterpret_cast<sym_entry *>(tDir));
}

TEST_F(Directories, RedefinitionAndKindChanges)
{
    ASSERT_NE(sym_define_variable(dir, "v"), nullptr);
    EXPECT_EQ(sym_define_variable(dir, "v"), nullptr);
    EXPECT_EQ(gsym_status, SYM_VARIABLE_REDEFINED);

    // A name used before its definition is an undefined expression; defining
    // a variable of that name takes the entry over.
    sym_entry *user = expression("user", "w + 1");
    ASSERT_NE(user, nullptr) << sym_message();
    sym_entry *placeholder = sym_get_existing_entry(dir, "w");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->kind, SYM_KIND_EXPRESSION);
    sym_entry *w = sym_define_variable(dir, "w");
    EXPECT_EQ(w, placeholder);
    EXPECT_EQ(w->kind, SYM_KIND_VARIABLE);
    sym_set_real_variable_by_value(w, 2.0);
    EXPECT_EQ(real_of(user), 3.0);
}

TEST_F(Directories, DeletionRespectsReferences)
{
    sym_entry *v = variable("v", 1.0);
    sym_entry *e = expression("e", "v*2");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sym_delete_variable(v, 0), v);
    EXPECT_EQ(gsym_status, SYM_STILL_REFERENCED);
    EXPECT_EQ(sym_delete_variable(v, 1), v);
    EXPECT_FALSE(v->flags & SYM_DEFINED);
    ip_pvalue result{};
    EXPECT_EQ(sym_evaluate(&result, e), SYM_VARIABLE_UNDEFINED);

    EXPECT_EQ(sym_delete_expression(e, 0), nullptr);
    EXPECT_EQ(sym_get_existing_entry(dir, "e"), nullptr);
    EXPECT_EQ(v->referrers, nullptr);
    EXPECT_EQ(sym_delete_variable(v, 0), nullptr);
}

TEST_F(Directories, NameRules)
{
    for (const char *good : {"x'", "_a1~", "~z", "J", "a.b.x"})
        EXPECT_TRUE(sym_valid_variable_name(good)) << good;
    for (const char *bad : {"1x", "pi", "PI", "if", "a..b.x", "x'y", "j", "endif", ""})
        EXPECT_FALSE(sym_valid_variable_name(bad)) << bad;
    EXPECT_TRUE(sym_valid_function_name(nullptr));
    EXPECT_TRUE(sym_valid_directory_name("a.b."));
    EXPECT_FALSE(sym_valid_directory_name("a..b"));
}

TEST_F(Directories, StackAndRemoval)
{
    sym_directory *start = sym_current_directory();
    EXPECT_EQ(sym_pop_directory(), nullptr);
    EXPECT_EQ(gsym_status, SYM_DIRECTORY_STACK_EMPTY);
    EXPECT_EQ(sym_current_directory(), start);

    sym_directory *sub = sym_make_directory((std::string(sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir))) + "sub").c_str());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sym_push_directory(dir, "sub"), sub);
    EXPECT_EQ(sym_current_directory(), sub);
    EXPECT_EQ(sym_pop_directory(), start);
    EXPECT_EQ(sym_current_directory(), start);

    sym_define_variable(sub, "k");
    EXPECT_EQ(sym_remove_directory(sub), SYM_DIRECTORY_NOT_EMPTY);
    sym_delete_variable(sym_get_existing_entry(sub, "k"), 0);
    EXPECT_EQ(sym_remove_directory(sub), 0);
    EXPECT_EQ(sym_get_existing_directory(dir, "sub"), nullptr);
}

// The allocator's live blocks and the set-up records alive, the chunks of the
// records' shared manager left out (they stay while any record lives).
long live_blocks()
{
    long active = 0;
    MM_super_paranoid(); // every live block's guards intact, or the process stops
    MMstats(&active, nullptr, nullptr, nullptr, nullptr);
    return active - record_pool_blocks() + record_count();
}

// A directory or entry keeps its name in its own block; short, long and huge
// names must read back whole and leave nothing behind when removed.
TEST_F(Directories, NamesOfEveryLengthReadBackAndGoWithTheirRecords)
{
    for (size_t length : {1, 7, 8, 9, 200, 70000}) {
        std::string name = "q" + std::string(length - 1, 'z');
        std::string sub = "d" + std::string(length - 1, 'y');
        long before = live_blocks();
        sym_entry *v = sym_define_variable(dir, (sub + "." + name).c_str());
        ASSERT_NE(v, nullptr) << length << ": " << sym_message();
        EXPECT_EQ(std::string(v->name), name);
        sym_directory *d = sym_get_existing_directory(dir, sub.c_str());
        ASSERT_NE(d, nullptr) << length;
        EXPECT_EQ(std::string(d->name), sub);
        EXPECT_EQ(sym_look_up_for_existing_entry(d, name.c_str()), v);
        EXPECT_EQ(sym_delete_variable(v, 0), nullptr);
        EXPECT_EQ(sym_remove_directory(d), 0);
        EXPECT_EQ(live_blocks(), before) << length;
    }
}

TEST_F(Directories, ManyEntriesOfOneDirectoryAreFoundAndReleased)
{
    long before = live_blocks();
    sym_directory *wide = sym_make_directory((std::string(sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir))) + "wide").c_str());
    ASSERT_NE(wide, nullptr);
    std::vector<sym_entry *> entries;
    for (int i = 0; i < 5000; ++i)
        entries.push_back(sym_define_variable(wide, ("v" + std::to_string(i)).c_str()));
    for (int i = 0; i < 5000; ++i) {
        ASSERT_NE(entries[i], nullptr) << i;
        ASSERT_EQ(sym_look_up_for_existing_entry(wide, ("v" + std::to_string(i)).c_str()), entries[i]) << i;
    }
    for (int i = 4999; i >= 0; i -= 2)
        ASSERT_EQ(sym_delete_variable(entries[i], 0), nullptr) << i;
    for (int i = 0; i < 5000; i += 2)
        ASSERT_EQ(sym_delete_variable(entries[i], 0), nullptr) << i;
    EXPECT_EQ(sym_remove_directory(wide), 0);
    EXPECT_EQ(live_blocks(), before);
}

// Room asked for ahead of a run of subdirectories, fewer than the index's
// threshold, exactly the run, or too few (the index then grows as before),
// after five made without it: every one is found, a name made again is the
// directory made first, and all can be removed with their memory.
TEST_F(Directories, SubdirectoriesAfterReservedRoomAreFoundAndReleased)
{
    constexpr int kBefore = 5, kRun = 3000;
    const std::string root = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir));
    for (size_t more : {size_t{0}, size_t{10}, size_t{kRun}, size_t{100}}) {
        long before = live_blocks();
        std::string path = root + "reserved" + std::to_string(more);
        sym_directory *wide = sym_make_directory(path.c_str());
        ASSERT_NE(wide, nullptr) << more;
        std::vector<sym_directory *> made;
        for (int i = 0; i < kBefore; ++i)
            made.push_back(make_new_directory_entry(wide, ("d" + std::to_string(i)).c_str()));
        sym_reserve_subdirectories(wide, more);
        for (int i = kBefore; i < kBefore + kRun; ++i)
            made.push_back(make_new_directory_entry(wide, ("d" + std::to_string(i)).c_str()));
        for (int i = 0; i < kBefore + kRun; ++i) {
            std::string name = "d" + std::to_string(i);
            ASSERT_NE(made[i], nullptr) << more << " " << name;
            ASSERT_EQ(sym_get_existing_directory(wide, name.c_str()), made[i]) << more << " " << name;
            ASSERT_EQ(make_new_directory_entry(wide, name.c_str()), made[i]) << more << " " << name;
        }
        EXPECT_EQ(sym_get_existing_directory(wide, "d3005"), nullptr) << more;
        for (int i = kBefore + kRun - 1; i >= 0; --i)
            ASSERT_EQ(sym_remove_directory(made[i]), 0) << more << " " << i;
        EXPECT_EQ(sym_remove_directory(wide), 0) << more;
        EXPECT_EQ(live_blocks(), before) << more;
    }
}

TEST_F(Directories, PathTooLongForTheBuffer)
{
    std::string path;
    for (int i = 0; i < 40; ++i)
        path += "dd" + std::to_string(i) + ".";
    sym_entry *deep = sym_define_variable(dir, (path + "x").c_str());
    ASSERT_NE(deep, nullptr) << sym_message();
    EXPECT_EQ(sym_get_pathname(nullptr, deep), nullptr);
    EXPECT_EQ(gsym_status, SYM_NAME_TOO_LONG);
}

}  // namespace

namespace {

TEST_F(Directories, ListingShowsKindsFlagsAndReferrers)
{
    sym_entry *v = variable("v", 1.0);
    sym_entry *e = expression("e", "v + 1");
    ASSERT_NE(e, nullptr);
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    sym_print_names(dir, stream, 3);
    std::fclose(stream);
    std::string listing(text);
    std::free(text);
    std::string prefix = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(dir));
    EXPECT_NE(listing.find(prefix + ":\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("           v \tVAR\tDEF\tV_SET\t" + prefix + "e\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("           e \tEXPR\t" + prefix + "v + 1\tDIRTY\tDEF\n"), std::string::npos) << listing;
    (void)v;
}

}  // namespace
