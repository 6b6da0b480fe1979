#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "parser/st.h"

namespace {
const char *word(intptr_t n) { return reinterpret_cast<const char *>(n); }

st_retval delete_all(char *, char *, char *) { return ST_DELETE; }
st_retval count_entries(char *, char *, char *arg)
{
    ++*reinterpret_cast<int *>(arg);
    return ST_CONTINUE;
}
} // namespace

TEST(HashTables, TheFiftySixthInsertionGrowsElevenBinsToTwentyThree)
{
    st_table *table = st_init_table(st_numcmp, st_numhash);
    for (intptr_t k = 1; k <= 55; ++k)
        EXPECT_EQ(st_insert(table, word(k), word(k * 10)), 0);
    EXPECT_EQ(table->bin_count, 11); // 55 / 11 = 5 has not yet been reached before the 55th
    EXPECT_EQ(st_insert(table, word(56), word(560)), 0);
    EXPECT_EQ(table->bin_count, 23);
    EXPECT_EQ(table->entry_count, 56);
    for (intptr_t k = 1; k <= 56; ++k) {
        void *value = nullptr;
        ASSERT_EQ(st_lookup(table, word(k), &value), 1);
        EXPECT_EQ(value, word(k * 10));
    }
    st_free_table(table);
}

TEST(HashTables, InsertReplacesFindOrAddGivesTheSlotAndDeleteHandsBackTheStoredKey)
{
    st_table *table = st_init_table(reinterpret_cast<st_compare_fn>(std::strcmp), st_strhash);
    char stored[] = "gain";
    EXPECT_EQ(st_insert(table, stored, word(1)), 0);
    EXPECT_EQ(st_insert(table, "gain", word(2)), 1);
    EXPECT_EQ(table->entry_count, 1);
    void **slot = nullptr;
    EXPECT_EQ(st_find_or_add(table, "loss", &slot), 0);
    EXPECT_EQ(*slot, nullptr);
    *slot = const_cast<char *>(word(7));
    void *value = nullptr;
    EXPECT_EQ(st_lookup(table, "loss", &value), 1);
    EXPECT_EQ(value, word(7));
    char probe[] = "gain";
    void *key = probe;
    EXPECT_EQ(st_delete(table, &key, &value), 1);
    EXPECT_EQ(key, static_cast<void *>(stored));
    EXPECT_EQ(value, word(2));
    EXPECT_EQ(st_delete(table, &key, &value), 0);
    st_free_table(table);
}

TEST(HashTables, AWalkThatDeletesEveryEntryEmptiesTheTable)
{
    st_table *table = st_init_table(st_ptrcmp, st_ptrhash);
    for (intptr_t k = 1; k <= 40; ++k)
        st_add_direct(table, word(k * 8), word(k));
    st_table *copy = st_copy(table);
    st_foreach(table, delete_all, nullptr);
    EXPECT_EQ(table->entry_count, 0);
    int count = 0;
    st_foreach(table, count_entries, reinterpret_cast<char *>(&count));
    EXPECT_EQ(count, 0);
    st_foreach(copy, count_entries, reinterpret_cast<char *>(&count));
    EXPECT_EQ(count, 40);
    st_free_table(table);
    st_free_table(copy);
}

TEST(HashTables, StandardHashFunctions)
{
    EXPECT_EQ(st_strhash("", 11), 0);
    // h = 'a' * 997 + 'b' = 97 * 997 + 98 = 96807, and 96807 mod 11 = 7.
    EXPECT_EQ(st_strhash("ab", 11), 7);
    EXPECT_NE(st_strhash("Ab", 1000003), st_strhash("ab", 1000003));
    EXPECT_EQ(st_numhash(word(-23), 11), 1);
    EXPECT_EQ(st_ptrhash(word(44), 11), 0); // 44 >> 2 = 11
}
