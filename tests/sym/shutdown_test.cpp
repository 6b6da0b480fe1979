// The engine's shutdown gives back everything its start and the definitions
// after it took, and a start after it builds a new engine from nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qcl/memory.h"
#include "sym/sym.h"
#include "sym/sym_release.h"
#include "utils/record_pools.h"

namespace {

struct Held {
    long blocks = 0;
    long bytes = 0;
    long records = 0;
};

Held held()
{
    Held h;
    MMstats(&h.blocks, nullptr, &h.bytes, nullptr, nullptr);
    h.records = record_count();
    return h;
}

double real_of(sym_entry *entry)
{
    ip_pvalue value{};
    sym_evaluate(&value, entry);
    double r = value.type == SYM_INTEGER ? value.value.i : value.value.r;
    sym_clear_result(&value);
    return r;
}

void resolve_all()
{
    sym_free_reference_list(sym_resolve_references(sym_root_directory()));
    gsym_status = 0;
}

TEST(EngineShutdown, GivesBackEverythingTheEngineHeld)
{
    // Other suites of this program keep an engine for the process; this one
    // starts from none.
    sym_uninitialize();
    ASSERT_EQ(gSym, nullptr);
    const Held before = held();

    ASSERT_EQ(sym_initialize(), 0) << sym_message();
    sym_directory *root = sym_root_directory();
    sym_entry *tiny = sym_define_variable(root, "tinyreal");
    ASSERT_NE(tiny, nullptr);
    sym_set_real_variable_by_value(tiny, 1e-30);

    // A hierarchy deeper than any recursion could walk, looked up from its
    // bottom so that every level keeps a memo of the names found above it.
    constexpr int kDepth = 20000;
    sym_directory *bottom = root;
    for (int level = 0; level < kDepth; ++level) {
        bottom = make_new_directory_entry(bottom, "d");
        ASSERT_NE(bottom, nullptr) << level;
    }
    sym_entry *k = sym_define_variable(root, "k");
    ASSERT_NE(k, nullptr);
    sym_set_real_variable_by_value(k, 3.0);
    sym_entry *deep = sym_define_expression(bottom, "deep", "k*k");
    ASSERT_NE(deep, nullptr) << sym_message();
    resolve_all();
    EXPECT_DOUBLE_EQ(real_of(deep), 9.0);

    // A directory long enough to be indexed by name, and a variable read by
    // enough expressions to index its referrers.
    sym_directory *wide = sym_make_directory(".wide");
    ASSERT_NE(wide, nullptr);
    constexpr int kWide = 200;
    for (int i = 0; i < kWide; ++i) {
        std::string name = "e" + std::to_string(i);
        std::string text = "k + " + std::to_string(i);
        ASSERT_NE(sym_define_expression(wide, name.c_str(), text.c_str()), nullptr) << sym_message();
    }
    resolve_all();
    EXPECT_DOUBLE_EQ(real_of(sym_get_existing_expression(wide, "e199")), 202.0);
    EXPECT_NE(k->referrer_index, nullptr);
    EXPECT_NE(wide->name_index, nullptr);

    // A user function, a built-in with its derivative, an expression's own
    // derivative, a cached string value and a string set by reference from a
    // block of the caller's.
    const char *arguments[] = {"x"};
    ASSERT_NE(sym_define_sym_function(root, "sq", 1, arguments, "x*x"), nullptr) << sym_message();
    sym_entry *wave = sym_define_expression(root, "wave", "sq(k) + sin(k)");
    ASSERT_NE(wave, nullptr) << sym_message();
    resolve_all();
    EXPECT_DOUBLE_EQ(real_of(wave), 9.0 + std::sin(3.0));
    sym_entry *variables[] = {k, nullptr};
    sym_entry *slope = sym_derivative(wave, variables);
    ASSERT_NE(slope, nullptr) << sym_message();
    EXPECT_DOUBLE_EQ(real_of(slope), 2 * 3.0 + std::cos(3.0));
    sym_entry *word = sym_define_expression(root, "word", "'abc'");
    ASSERT_NE(word, nullptr) << sym_message();
    ip_pvalue cached{};
    ASSERT_EQ(sym_evaluate(&cached, word), 0) << sym_message();
    EXPECT_EQ(word->value.ndims, 1); // the entry keeps a copy of its own
    sym_clear_result(&cached);
    const char *const text = "label";
    char *block = static_cast<char *>(MMalloc(std::strlen(text) + 1));
    std::strcpy(block, text);
    sym_entry *label = sym_define_variable(root, "label");
    int size = static_cast<int>(std::strlen(text)) + 1;
    ASSERT_EQ(sym_set_character_array_by_reference(label, 1, &size, block), 0);

    sym_uninitialize();
    EXPECT_EQ(gSym, nullptr);
    EXPECT_EQ(sym_root_directory(), nullptr);
    // The string's block is still the caller's: intact, and freed by it once.
    EXPECT_STREQ(block, text);
    MMfree(block);
    const Held after = held();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.records, before.records);
    for (int i = 0; i < sym_n_built_in_descs; ++i)
        EXPECT_EQ(sym_built_in_descs[i].function_entry, nullptr) << sym_built_in_descs[i].name;

    // A new start knows the built-ins again and nothing of the last engine.
    ASSERT_EQ(sym_initialize(), 0) << sym_message();
    sym_entry *sine = sym_get_existing_function(sym_root_directory(), "sin");
    ASSERT_NE(sine, nullptr);
    EXPECT_TRUE(sine->flags & SYM_DEFINED);
    EXPECT_EQ(sym_get_existing_variable(sym_root_directory(), "k"), nullptr);
    EXPECT_EQ(sym_get_existing_function(sym_root_directory(), "sq"), nullptr);
    EXPECT_EQ(sym_get_existing_directory(sym_root_directory(), ".wide"), nullptr);
    sym_uninitialize();
    EXPECT_EQ(held().blocks, before.blocks);
}

TEST(EngineShutdown, AStartWhileRunningReplacesTheEngine)
{
    // One engine at a time: starting again releases the running one.
    sym_uninitialize();
    const Held before = held();
    ASSERT_EQ(sym_initialize(), 0) << sym_message();
    ASSERT_NE(sym_define_variable(sym_root_directory(), "k"), nullptr);
    const Held one = held();
    ASSERT_EQ(sym_initialize(), 0) << sym_message();
    EXPECT_EQ(sym_get_existing_variable(sym_root_directory(), "k"), nullptr);
    EXPECT_EQ(held().records, one.records - 1);
    sym_uninitialize();
    EXPECT_EQ(held().blocks, before.blocks);
    EXPECT_EQ(held().records, before.records);
}

// A holder of an entry pointer, told of each release while the entry is
// still there.
sym_entry *held_entry = nullptr;
int releases_seen = 0;
bool entry_alive_when_told = false;

void forget_held_entry()
{
    ++releases_seen;
    entry_alive_when_told = gSym && sym_get_existing_variable(sym_root_directory(), "k") == held_entry;
    held_entry = nullptr;
}

TEST(EngineShutdown, HoldersForgetTheirPointersBeforeTheEntriesGo)
{
    sym_uninitialize();
    ASSERT_TRUE(sym_on_release(forget_held_entry));
    ASSERT_TRUE(sym_on_release(forget_held_entry)); // kept once
    releases_seen = 0;
    for (int run = 1; run <= 3; ++run) {
        ASSERT_EQ(sym_initialize(), 0) << sym_message();
        held_entry = sym_define_variable(sym_root_directory(), "k");
        ASSERT_NE(held_entry, nullptr);
        entry_alive_when_told = false;
        sym_uninitialize();
        EXPECT_EQ(releases_seen, run);
        EXPECT_TRUE(entry_alive_when_told) << run;
        EXPECT_EQ(held_entry, nullptr);
    }
    // No engine, nothing to release: the holders are not called.
    sym_uninitialize();
    EXPECT_EQ(releases_seen, 3);
}

} // namespace
