// Directories and referrer lists long enough to be indexed by hash: look-ups,
// order and deletion must behave exactly as on short lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using LongDirectories = EngineTest;

constexpr int kMany = 200; // well past the length at which an index is built

TEST_F(LongDirectories, LookupOrderAndDeletionMatchTheLists)
{
    std::vector<sym_entry *> entries;
    for (int i = 0; i < kMany; ++i)
        entries.push_back(sym_define_variable(dir, ("v" + std::to_string(i)).c_str()));
    for (int i = 0; i < kMany; ++i)
        ASSERT_EQ(sym_get_existing_variable(dir, ("v" + std::to_string(i)).c_str()), entries[i]) << i;
    // The listing order stays newest first.
    int expected = kMany - 1;
    for (sym_entry *entry = dir->entries; entry; entry = entry->next, --expected)
        ASSERT_EQ(entry, entries[expected]);
    EXPECT_EQ(expected, -1);

    // Redefining an existing name is refused; a deleted name is gone and can be made again.
    EXPECT_EQ(sym_define_variable(dir, "v7"), nullptr);
    EXPECT_EQ(sym_delete_variable(entries[7], 1), nullptr);
    EXPECT_EQ(sym_get_existing_variable(dir, "v7"), nullptr);
    sym_entry *again = sym_define_variable(dir, "v7");
    ASSERT_NE(again, nullptr) << sym_message();
    EXPECT_EQ(sym_get_existing_variable(dir, "v7"), again);
    EXPECT_EQ(sym_get_existing_variable(dir, "v8"), entries[8]);

    // Subdirectories and upward look-up through an indexed parent.
    for (int i = 0; i < kMany; ++i)
        ASSERT_NE(sym_define_variable(dir, ("d" + std::to_string(i) + ".x").c_str()), nullptr);
    sym_directory *inner = sym_get_existing_directory(dir, "d123");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(sym_look_up_for_existing_entry(inner, "v150"), entries[150]);
    EXPECT_EQ(sym_look_up_for_existing_entry(dir, "d123.x"), sym_get_existing_variable(inner, "x"));
}

// Deleting names in a scattered order out of a large index (the removals
// close the gaps in the hash's probe runs) leaves every remaining name found,
// every deleted one gone, and the freed names free to be made again.
TEST_F(LongDirectories, ScatteredDeletionKeepsEveryOtherNameFound)
{
    constexpr int kCount = 5000;
    std::vector<sym_entry *> entries(kCount);
    for (int i = 0; i < kCount; ++i)
        ASSERT_NE(entries[i] = sym_define_variable(dir, ("n" + std::to_string(i)).c_str()), nullptr) << i;
    std::vector<bool> deleted(kCount, false);
    auto check_all = [&](int round) {
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(sym_get_existing_variable(dir, ("n" + std::to_string(i)).c_str()),
                      deleted[i] ? nullptr : entries[i])
                << "name " << i << " after round " << round;
    };
    // Steps coprime to the count visit the names in an order unrelated to
    // their hashes or their insertion.
    const int steps[] = {7, 13, 101};
    for (int round = 0; round < 3; ++round) {
        for (int k = 0, i = round; k < kCount / 4; ++k, i = (i + steps[round]) % kCount)
            if (!deleted[i]) {
                EXPECT_EQ(sym_delete_variable(entries[i], 1), nullptr);
                deleted[i] = true;
            }
        check_all(round);
    }
    for (int i = 0; i < kCount; i += 2)
        if (deleted[i]) {
            ASSERT_NE(entries[i] = sym_define_variable(dir, ("n" + std::to_string(i)).c_str()), nullptr) << i;
            deleted[i] = false;
        }
    check_all(3);
}

TEST_F(LongDirectories, ManyReferrersStayConsistentThroughRemoval)
{
    sym_entry *shared = sym_define_variable(dir, "shared");
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(sym_set_real_variable_by_value(shared, 2.0), 0);
    std::vector<sym_entry *> users;
    for (int i = 0; i < kMany; ++i) {
        users.push_back(sym_define_expression(dir, ("u" + std::to_string(i)).c_str(), "shared*3"));
        ASSERT_NE(users.back(), nullptr) << sym_message();
    }
    auto referrer_count = [&] {
        int n = 0;
        for (sym_reference *r = shared->referrers; r; r = r->next)
            ++n;
        return n;
    };
    EXPECT_EQ(referrer_count(), kMany);
    EXPECT_EQ(shared->referrers->entry, users.back()); // newest first
    // Removing users from the middle, the head and the tail unlinks exactly them.
    for (int i : {100, kMany - 1, 0, 57})
        ASSERT_EQ(sym_delete_expression(users[i], 0), nullptr) << sym_message();
    EXPECT_EQ(referrer_count(), kMany - 4);
    EXPECT_EQ(shared->referrers->entry, users[kMany - 2]);
    for (sym_reference *r = shared->referrers; r; r = r->next)
        ASSERT_TRUE(r->entry != users[100] && r->entry != users[0] && r->entry != users[57]);
    ip_pvalue value{};
    ASSERT_EQ(sym_evaluate(&value, users[1]), 0) << sym_message();
    EXPECT_DOUBLE_EQ(value.value.r, 6.0);
}

} // namespace
