// The pointer list: nodes from blocks, reuse of freed nodes, splicing and positions.
#include <gtest/gtest.h>

#include <vector>

#include "gcls/ptrlistc.h"

namespace {
std::vector<void *> items(const PtrListC &list)
{
    std::vector<void *> out;
    for (PtrListC::CNode *n = list.Head(); n; n = n->next)
        out.push_back(n->data);
    return out;
}

int A, B, C, X;

TEST(PtrListC, NodesComeInBlocksAndAreReused)
{
    PtrListC list(10);
    EXPECT_EQ(list.BlockCount(), 0);
    std::vector<int> values(21);
    for (int k = 0; k < 10; ++k)
        list.AddTail(&values[k]);
    EXPECT_EQ(list.BlockCount(), 1);
    // Removing and adding in between reuses the freed nodes.
    for (int k = 0; k < 5; ++k) {
        list.RemoveHead();
        list.AddTail(&values[k]);
    }
    EXPECT_EQ(list.BlockCount(), 1);
    list.AddTail(&values[10]); // the eleventh held at once
    EXPECT_EQ(list.BlockCount(), 2);
    while (!list.IsEmpty())
        list.RemoveTail();
    EXPECT_EQ(list.BlockCount(), 2); // emptied, the blocks stay
    list.RemoveAll();
    EXPECT_EQ(list.BlockCount(), 0);
    list.AddHead(&values[0]); // usable again
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetHead(), &values[0]);
}

TEST(PtrListC, SplicingAtHeadAndTailKeepsTheOrder)
{
    PtrListC other(1), front(10), back(10);
    for (int *p : {&A, &B, &C})
        other.AddTail(p);
    front.AddTail(&X);
    back.AddTail(&X);
    front.AddHead(&other);
    back.AddTail(&other);
    EXPECT_EQ(items(front), (std::vector<void *>{&A, &B, &C, &X}));
    EXPECT_EQ(items(back), (std::vector<void *>{&X, &A, &B, &C}));
    back.AddTail(&back); // a list appended to itself copies its items once
    EXPECT_EQ(back.GetCount(), 8);
    EXPECT_EQ(items(other), (std::vector<void *>{&A, &B, &C}));
}

TEST(PtrListC, PositionsInsertionAndSearch)
{
    PtrListC list(2);
    EXPECT_EQ(list.RemoveHead(), nullptr); // an empty list fails cleanly
    EXPECT_EQ(list.RemoveTail(), nullptr);
    list.InsertBefore(nullptr, &B); // at the head
    list.InsertAfter(nullptr, &C);  // at the tail
    list.InsertBefore(list.GetHeadPosition(), &A);
    list.InsertAfter(list.GetHeadPosition(), &X);
    EXPECT_EQ(items(list), (std::vector<void *>{&A, &X, &B, &C}));
    EXPECT_EQ(list.FindIndex(0), list.GetHeadPosition());
    EXPECT_EQ(list.FindIndex(list.GetCount()), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
    EXPECT_EQ(list.GetAt(list.FindIndex(2)), &B);
    list.AddTail(&X);
    POSITION first = list.Find(&X);
    EXPECT_EQ(first, list.FindIndex(1));
    EXPECT_EQ(list.Find(&X, first), list.FindIndex(4));
    EXPECT_EQ(list.Find(&X, list.FindIndex(4)), nullptr);
    list.RemoveAt(list.FindIndex(1));
    list.RemoveAt(list.GetTailPosition());
    list.RemoveAt(list.GetHeadPosition());
    EXPECT_EQ(items(list), (std::vector<void *>{&B, &C}));
    EXPECT_EQ(list.GetTail(), &C);
    // Walking by positions, the next node read before the current one is used.
    POSITION at = list.GetHeadPosition();
    std::vector<void *> walked;
    while (at)
        walked.push_back(list.GetNext(at));
    EXPECT_EQ(walked, (std::vector<void *>{&B, &C}));
}
} // namespace
