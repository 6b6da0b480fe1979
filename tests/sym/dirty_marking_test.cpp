// Storing a new value into a variable marks every expression that reads it,
// directly or through other expressions, and nothing else: the readers'
// lists still to walk are kept on a stack, whose first lists live in the
// call's own buffer and the rest on the heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using DirtyMarking = EngineTest;

// v is read by 40 expressions e_i = v + i, each read by f_i = 2 e_i: one
// store pushes the 40 readers' lists of the e_i at once, more than the
// buffer holds. After v = 5 every f_i must be 2 (5 + i), and an expression
// of another variable stays cached.
TEST_F(DirtyMarking, EveryReaderOfAWideGraphIsRecomputed)
{
    sym_entry *v = variable("v", 1.0);
    variable("w", 3.0);
    sym_entry *other = expression("other", "w * 7");
    ASSERT_NE(other, nullptr) << sym_message();
    constexpr int kWide = 40;
    std::vector<sym_entry *> first, second;
    for (int i = 0; i < kWide; ++i) {
        const std::string e = "e" + std::to_string(i), f = "f" + std::to_string(i);
        first.push_back(expression(e.c_str(), ("v + " + std::to_string(i)).c_str()));
        second.push_back(expression(f.c_str(), ("2 * " + e).c_str()));
        ASSERT_NE(first.back(), nullptr) << sym_message();
        ASSERT_NE(second.back(), nullptr) << sym_message();
    }
    for (int i = 0; i < kWide; ++i)
        EXPECT_EQ(real_of(second[i]), 2.0 * (1.0 + i));
    EXPECT_EQ(real_of(other), 21.0);

    sym_set_real_variable_by_value(v, 5.0);
    for (int i = 0; i < kWide; ++i) {
        EXPECT_TRUE(first[i]->flags & SYM_DIRTY) << i;
        EXPECT_TRUE(second[i]->flags & SYM_DIRTY) << i;
    }
    EXPECT_FALSE(other->flags & SYM_DIRTY);
    for (int i = 0; i < kWide; ++i)
        EXPECT_EQ(real_of(second[i]), 2.0 * (5.0 + i)) << i;
}

// A chain c_0 = u + 1, c_k = c_(k-1) + 1 of 500 expressions is walked
// without recursion; the last reads u + 500 after a store into u, and a
// second store reaches it again once it has been read clean.
TEST_F(DirtyMarking, ALongChainIsMarkedToItsEnd)
{
    sym_entry *u = variable("u", 0.0);
    constexpr int kLong = 500;
    sym_entry *last = expression("c0", "u + 1");
    ASSERT_NE(last, nullptr) << sym_message();
    for (int k = 1; k < kLong; ++k) {
        const std::string name = "c" + std::to_string(k), before = "c" + std::to_string(k - 1);
        last = expression(name.c_str(), (before + " + 1").c_str());
        ASSERT_NE(last, nullptr) << sym_message();
    }
    EXPECT_EQ(real_of(last), 500.0);
    sym_set_real_variable_by_value(u, 0.5);
    EXPECT_TRUE(last->flags & SYM_DIRTY);
    EXPECT_EQ(real_of(last), 500.5);
    sym_set_real_variable_by_value(u, -2.0);
    EXPECT_EQ(real_of(last), 498.0);
}

} // namespace
