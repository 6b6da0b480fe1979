// The kept results of the library's closed forms (value_memo.h): a key is
// found only with every argument bit for bit the same, the oldest entry
// gives way once the slots are full, and a value kept is the one given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devices/corva/value_memo.h"

namespace {

using corva::ValueMemo;
using Memo = ValueMemo<2, double, 4>;

TEST(CorvaValueMemo, FindsOnlyTheSameBits)
{
    Memo memo;
    EXPECT_EQ(memo.find({1.0, 2.0}), nullptr);
    memo.keep({1.0, 2.0}, 10.0);
    memo.keep({0.0, 2.0}, 20.0);
    ASSERT_NE(memo.find({1.0, 2.0}), nullptr);
    EXPECT_EQ(*memo.find({1.0, 2.0}), 10.0);
    EXPECT_EQ(*memo.find({0.0, 2.0}), 20.0);
    // Each argument counts, the second as much as the first; the next
    // number above 1 is another key, and so is -0 beside 0.
    const struct {
        double a, b;
    } misses[] = {{2.0, 1.0}, {1.0, 2.0000000000000004}, {std::nextafter(1.0, 2.0), 2.0}, {-0.0, 2.0}};
    for (const auto &m : misses)
        EXPECT_EQ(memo.find({m.a, m.b}), nullptr) << m.a << " " << m.b;
    // A NaN key is kept like any other bits.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    memo.keep({nan, 2.0}, 30.0);
    ASSERT_NE(memo.find({nan, 2.0}), nullptr);
    EXPECT_EQ(*memo.find({nan, 2.0}), 30.0);
}

TEST(CorvaValueMemo, TheOldestGivesWayWhenFull)
{
    Memo memo;
    for (int k = 0; k < 4; ++k)
        memo.keep({double(k), 0.0}, 100.0 + k);
    // A hit does not renew an entry: the order of keeping decides.
    ASSERT_NE(memo.find({0.0, 0.0}), nullptr);
    memo.keep({4.0, 0.0}, 104.0);
    EXPECT_EQ(memo.find({0.0, 0.0}), nullptr);
    for (int k = 1; k <= 4; ++k) {
        const double *v = memo.find({double(k), 0.0});
        ASSERT_NE(v, nullptr) << k;
        EXPECT_EQ(*v, 100.0 + k);
    }
    memo.keep({5.0, 0.0}, 105.0);
    memo.keep({6.0, 0.0}, 106.0);
    EXPECT_EQ(memo.find({1.0, 0.0}), nullptr);
    EXPECT_EQ(memo.find({2.0, 0.0}), nullptr);
    for (int k = 3; k <= 6; ++k)
        EXPECT_EQ(*memo.find({double(k), 0.0}), 100.0 + k) << k;
}

} // namespace
