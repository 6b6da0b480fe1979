/*
 * Checks the hash table through its return values, its public counts and the number of memory
 * blocks it asks for. Most tests use small integers cast to pointers as keys and values, which
 * works because the numeric and pointer functions never read through them; string keys go with
 * strcmp and st_strhash. Walks are steered by the callback's result: ST_DELETE drops the entry and
 * ST_CONTINUE keeps it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "parser/st.h"
#include "qcl/memory_counts.h"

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
    // The load is tested before the new entry goes in: 54 / 11 = 4 let the 55th pass, while 55 /
    // 11 = 5 now triggers the growth. The loop below then finds every key in its new bin.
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
    st_table *table = st_init_table(std::strcmp, st_strhash);
    char stored[] = "gain";
    EXPECT_EQ(st_insert(table, stored, word(1)), 0);
    EXPECT_EQ(st_insert(table, "gain", word(2)), 1);
    EXPECT_EQ(table->entry_count, 1);
    void **slot = nullptr;
    EXPECT_EQ(st_find_or_add(table, "loss", &slot), 0);
    // A fresh entry starts with a null value, and the slot points into the table, so writing
    // through it sets the value without a second search.
    EXPECT_EQ(*slot, nullptr);
    *slot = const_cast<char *>(word(7));
    void *value = nullptr;
    EXPECT_EQ(st_lookup(table, "loss", &value), 1);
    EXPECT_EQ(value, word(7));
    // The probe is a separate array with the same text, so the address check below can tell the
    // stored key from the one passed in. It also shows that replacing the value kept the first
    // key.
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
    // Keys are multiples of 8, like aligned addresses, because st_ptrhash drops the low two bits.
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

long blocks_requested()
{
    long requests = 0;
    // Only the difference between two readings is used, so blocks requested earlier in the run do
    // not matter.
    MMcounts(&requests, nullptr);
    return requests;
}

void expect_entries(st_table *table, intptr_t first, intptr_t last, intptr_t step, intptr_t factor)
{
    for (intptr_t k = first; k <= last; k += step) {
        void *value = nullptr;
        ASSERT_EQ(st_lookup(table, word(k), &value), 1) << k;
        ASSERT_EQ(value, word(k * factor)) << k;
    }
}

TEST(HashTables, EntriesComeFromGrowingSlabsAndDeletedEntriesAreTakenAgain)
{
    st_table *table = st_init_table(st_numcmp, st_numhash);
    long before = blocks_requested();
    for (intptr_t k = 1; k <= 20000; ++k)
        ASSERT_EQ(st_add_direct(table, word(k), word(3 * k)), 0);
    // Slabs of 4, 8, ..., 512 entries hold the first 1020; 18,980 more need
    // 38 slabs of 512. The bins grow 11 -> 23 -> ... -> 6143 in 9 steps, one
    // block each, before the 20,000th entry (20,000 / 3071 >= 5 but / 6143 < 5).
    EXPECT_EQ(blocks_requested() - before, 8 + 38 + 9);
    EXPECT_EQ(table->bin_count, 6143);
    expect_entries(table, 1, 20000, 1, 3);

    // Deleting the even keys and adding as many new ones takes no block.
    before = blocks_requested();
    // Removing 10,000 entries and adding 10,000 never takes the table above 20,000, so the bins
    // need not grow and each new entry can reuse a deleted one.
    for (intptr_t k = 2; k <= 20000; k += 2) {
        void *key = const_cast<char *>(word(k));
        void *value = nullptr;
        ASSERT_EQ(st_delete(table, &key, &value), 1);
        ASSERT_EQ(value, word(3 * k));
    }
    for (intptr_t k = 20002; k <= 40000; k += 2)
        ASSERT_EQ(st_insert(table, word(k), word(3 * k)), 0);
    EXPECT_EQ(blocks_requested() - before, 0);
    EXPECT_EQ(table->entry_count, 20000);
    expect_entries(table, 1, 19999, 2, 3);
    expect_entries(table, 20002, 40000, 2, 3);
    EXPECT_EQ(st_lookup(table, word(2), nullptr), 0);

    // A copy holds the same entries in slabs of its own; emptying the
    // original by a walk and filling it again leaves the copy whole.
    st_table *copy = st_copy(table);
    ASSERT_NE(copy, nullptr);
    st_foreach(table, delete_all, nullptr);
    before = blocks_requested();
    // Negative keys cannot be mistaken for the copy's positive ones, so an entry shared by both
    // tables would show up in the checks below.
    for (intptr_t k = 1; k <= 20000; ++k)
        ASSERT_EQ(st_add_direct(table, word(-k), word(k)), 0);
    EXPECT_EQ(blocks_requested() - before, 0);
    expect_entries(table, -20000, -1, 1, -1);
    expect_entries(copy, 1, 19999, 2, 3);
    expect_entries(copy, 20002, 40000, 2, 3);
    EXPECT_EQ(copy->entry_count, 20000);
    st_free_table(table);
    st_free_table(copy);
}

TEST(HashTables, StandardHashFunctions)
{
    EXPECT_EQ(st_strhash("", 11), 0);
    // h = 'a' * 997 + 'b' = 97 * 997 + 98 = 96807, and 96807 mod 11 = 7.
    EXPECT_EQ(st_strhash("ab", 11), 7);
    // The modulus exceeds both hashes, 65 * 997 + 98 = 64903 and 96807, so the remainder cannot
    // make them equal by chance.
    EXPECT_NE(st_strhash("Ab", 1000003), st_strhash("ab", 1000003));
    // The sign is dropped to keep the bin in range: 23 mod 11 = 1, where a plain C remainder of
    // -23 would be -1.
    EXPECT_EQ(st_numhash(word(-23), 11), 1);
    EXPECT_EQ(st_ptrhash(word(44), 11), 0); // 44 >> 2 = 11
}
