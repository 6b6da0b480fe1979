/*
 * Exercises the growable array Dyn, the linked List with its cursor, and three sorting routines.
 * The Dyn tests follow a life cycle of DynInit, puts, searches or sorts, and DynUnInit, checking
 * both the used count and the allocated capacity. The List tests depend on call order, because
 * inserts, searches and deletions move the cursor that later calls start from. One int comparison
 * function serves the searches and sorts, and small helpers copy container contents into vectors
 * for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "utils/utils.h"

namespace {

// Returns -1, 0 or 1 by comparing rather than subtracting, since a difference of two ints can
// overflow. Both pointers must refer to ints.
int compare_int(const void *key, const void *element)
{
    int a = *static_cast<const int *>(key), b = *static_cast<const int *>(element);
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::vector<int> contents(const Dyn &dyn)
{
    std::vector<int> out;
    for (int i = 0; i < dyn.used; ++i) {
        int v = 0;
        DynGet(&dyn, i, &v);
        out.push_back(v);
    }
    return out;
}

TEST(Dyn, ElementSizeComesFromTheKind)
{
    // Kinds 0, 1, 3, 5 and 7 fix the element size and ignore the given one; kind 9 takes it from
    // the caller, which is why a given size of 0 is refused for it below.
    struct Case {
        int kind, given, expected;
    } cases[] = {{0, 9, 1}, {1, 9, 2}, {3, 9, 4}, {5, 3, 8}, {7, 3, (int)sizeof(void *)}, {9, 3, 3}};
    for (const Case &c : cases) {
        Dyn dyn;
        ASSERT_EQ(DynInit(&dyn, c.kind, c.given, 4, 4, 0), 1);
        EXPECT_EQ(dyn.size, c.expected) << c.kind;
        DynUnInit(&dyn);
    }
    Dyn bad;
    EXPECT_EQ(DynInit(&bad, 9, 0, 4, 4, 0), 0);
    // A growth step of 0 is refused as well.
    EXPECT_EQ(DynInit(&bad, 3, 4, 4, 0, 0), 0);
}

TEST(Dyn, PutBeyondTheEndGrowsByStepsAndZeroFills)
{
    Dyn dyn;
    ASSERT_EQ(DynInit(&dyn, 3, 4, 4, 4, 1), 1);
    int value = 42;
    // Index 10 needs 11 slots, so capacity goes from 4 in steps of 4 to 8 and then 12.
    ASSERT_EQ(DynPut(&dyn, 10, &value), 1);
    EXPECT_EQ(dyn.allocated, 12);
    EXPECT_EQ(dyn.used, 11);
    for (int i = 0; i < 10; ++i) {
        // Starts at -1 so that a read that stored nothing would not pass for a zero-filled slot.
        int v = -1;
        DynGet(&dyn, i, &v);
        EXPECT_EQ(v, 0);
    }
    int out = 0;
    // Reads are bounded by used (11), not by capacity (12), so index 11 fails although its slot is
    // allocated.
    EXPECT_EQ(DynGet(&dyn, 11, &out), 0);
    DynClear(&dyn);
    EXPECT_EQ(dyn.used, 0);
    // Clearing also shrinks the storage to its initial 4 elements.
    EXPECT_EQ(dyn.allocated, 4);
    DynUnInit(&dyn);
}

TEST(Dyn, SearchesAndSortWithDuplicateRemoval)
{
    Dyn dyn;
    ASSERT_EQ(DynInit(&dyn, 3, 4, 2, 2, 0), 1);
    for (int v : {1, 2, 2, 3})
        DynPut(&dyn, dyn.used, &v);
    int key = 2;
    // The 2s sit at indexes 1 and 2, and the last argument decides which is found: 1 gives the
    // first, 0 the second.
    EXPECT_EQ(DynSearch(&dyn, &key, compare_int, 1), 1);
    EXPECT_EQ(DynSearch(&dyn, &key, compare_int, 0), 2);
    key = 3;
    EXPECT_EQ(DynSortSearch(&dyn, &key, compare_int), 3);
    key = 7;
    EXPECT_EQ(DynSortSearch(&dyn, &key, compare_int), -1);
    EXPECT_EQ(DynPtrSearch(&dyn, &key, compare_int, 1), nullptr);

    // Resets used to 0, so the puts below start again at index 0.
    DynSetSize(&dyn, 0);
    for (int v : {3, 1, 3, 2, 1})
        DynPut(&dyn, dyn.used, &v);
    // The final 1 drops duplicates after sorting: 3, 1, 3, 2, 1 becomes 1, 2, 3.
    ASSERT_EQ(DynQuikSort(&dyn, compare_int, 1), 1);
    EXPECT_EQ(contents(dyn), (std::vector<int>{1, 2, 3}));
    DynUnInit(&dyn);
}

TEST(Dyn, DoubleArraysSortWithoutCompare)
{
    Dyn dyn;
    ASSERT_EQ(DynInit(&dyn, 5, 0, 4, 4, 0), 1);
    for (double v : {2.5, -1.0, 2.5, 0.0})
        DynPut(&dyn, dyn.used, &v);
    // Kind 5 holds doubles, which sort numerically with a null comparison function.
    ASSERT_EQ(DynQuikSort(&dyn, nullptr, 1), 1);
    ASSERT_EQ(dyn.used, 3);
    double v[3];
    for (int i = 0; i < 3; ++i)
        DynGet(&dyn, i, &v[i]);
    EXPECT_EQ(v[0], -1.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 2.5);
    DynUnInit(&dyn);
}

TEST(Dyn, StackAndCopy)
{
    Dyn *stack = DynStackInit(2);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(DynStackTop(stack), nullptr);
    int a = 1, b = 2, c = 3;
    for (int *p : {&a, &b, &c}) {
        // DynPut copies the element from the address it is given, so storing a pointer takes the
        // address of a variable holding it.
        void *entry = p;
        DynPut(stack, stack->used, &entry);
    }
    EXPECT_EQ(DynStackTop(stack), &c);
    EXPECT_EQ(stack->allocated, 4);
    Dyn copy;
    ASSERT_EQ(DynCopy(&copy, stack), 1);
    EXPECT_NE(copy.storage, stack->storage);
    EXPECT_EQ(DynStackTop(&copy), &c);
    DynUnInit(&copy);
    // Two releases are needed: DynUnInit for the storage, then MMfree for the Dyn itself, which
    // DynStackInit allocated.
    DynUnInit(stack);
    MMfree(stack);
    EXPECT_EQ(DynStackInit(0), nullptr);
}

// Walks the next links directly, leaving the cursor where the test put it.
std::vector<int> list_values(List &list)
{
    std::vector<int> out;
    for (ListNode *n = list.head; n; n = n->next)
        out.push_back(*static_cast<int *>(n->element));
    return out;
}

TEST(List, InsertPositionsAndCursor)
{
    List list;
    ListInit(&list, sizeof(int), 1);
    int v1 = 1, v2 = 2, v3 = 3, v4 = 4, v5 = 5;
    // Positions are 0 head, 1 before the cursor, 2 after it, 3 tail, and the cursor moves to the
    // new node. The list grows as 2; 1 2; 1 2 4; 1 2 3 4; 1 2 3 5 4.
    ListInsert(&list, 2, &v2);          // empty: only node whatever the position
    ListInsert(&list, 0, &v1);          // head
    ListInsert(&list, 3, &v4);          // tail
    ListInsert(&list, 1, &v3);          // before the cursor (4)
    ListInsert(&list, 2, &v5);          // after the cursor (3)
    EXPECT_EQ(list_values(list), (std::vector<int>{1, 2, 3, 5, 4}));
    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(*static_cast<int *>(list.cursor->element), 5);
    EXPECT_EQ(*static_cast<int *>(list.beforeCursor->element), 3);
    EXPECT_EQ(ListInsert(&list, 7, &v1), 0);

    // Tail insert then delete removes exactly the new node.
    int v9 = 9;
    ListInsert(&list, 3, &v9);
    // Deletes the node at the cursor, which the insert has just left on the 9.
    ListDelete(&list, nullptr, nullptr);
    EXPECT_EQ(list_values(list), (std::vector<int>{1, 2, 3, 5, 4}));
    ListForEach(&list, ListBlast, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.head, nullptr);
}

TEST(List, ForEachDeletesAndSearchMovesCursor)
{
    List list;
    ListInit(&list, sizeof(int), 1);
    // The list keeps its own copy of the value, so passing the address of the loop variable is
    // enough.
    for (int v : {1, 2, 3})
        ListInsert(&list, 3, &v);
    // A callback result of 2 deletes the visited node; 0 keeps it and goes on.
    auto drop_one = [](void *element, void *) { return *static_cast<int *>(element) == 1 ? 2 : 0; };
    EXPECT_EQ(ListForEach(&list, drop_one, nullptr), 1);
    EXPECT_EQ(list_values(list), (std::vector<int>{2, 3}));
    EXPECT_EQ(list.cursor, list.head);
    int key = 2;
    EXPECT_NE(ListSearch(&list, 0, &key, compare_int), nullptr);
    // A match at the head has no predecessor, so beforeCursor is null; for key 3 it is the head.
    EXPECT_EQ(list.beforeCursor, nullptr);
    key = 3;
    EXPECT_NE(ListSearch(&list, 0, &key, compare_int), nullptr);
    EXPECT_EQ(list.beforeCursor, list.head);
    key = 8;
    EXPECT_EQ(ListSearch(&list, 0, &key, compare_int), nullptr);
    ListReset(&list);
    ListNext(&list);
    EXPECT_EQ(*static_cast<int *>(list.cursor->element), 3);
    // Stepping past the tail leaves a null cursor, from which ListLast recovers.
    ListNext(&list);
    EXPECT_EQ(list.cursor, nullptr);
    ListLast(&list);
    EXPECT_EQ(*static_cast<int *>(list.cursor->element), 3);
    ListForEach(&list, ListBlast, nullptr);
}

TEST(Sorting, AllThreeSortsAgreeWithTheStandardOrder)
{
    std::mt19937 random(7);
    // Only 101 distinct values exist, so the run of 200 must contain duplicates. They are whole
    // numbers, so the later copy to int loses nothing.
    std::uniform_int_distribution<int> value(-50, 50);
    // Sizes 0 and 1 have nothing to reorder; for 0 the data pointer may even be null.
    for (int n : {0, 1, 2, 3, 17, 200}) {
        std::vector<double> data(n);
        for (double &d : data)
            d = value(random);
        std::vector<double> expected = data;
        std::sort(expected.begin(), expected.end());

        std::vector<double> heap = data;
        HeapSort(n, heap.data());
        EXPECT_EQ(heap, expected);
        std::vector<double> quick = data;
        qsort_dbl(quick.data(), n);
        EXPECT_EQ(quick, expected);
        std::vector<int> ints(data.begin(), data.end());
        ASSERT_EQ(quikSort(ints.data(), n, sizeof(int), compare_int), 1);
        EXPECT_TRUE(std::is_sorted(ints.begin(), ints.end()));
    }
}

} // namespace
