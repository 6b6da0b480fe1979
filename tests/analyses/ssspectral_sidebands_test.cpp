// The sideband list of the small-signal mixer and its position lookups,
// against the rule written out by hand: sideband 0 at w_ss, then w_m - w_ss
// and w_m + w_ss for each large-signal frequency w_m in list order.
#include <gtest/gtest.h>

#include <vector>

#include "analyses/hb/sidebands.h"

namespace {

// Four large-signal frequencies, one of them held at a negative value (a
// packed plan keeps signed entries): every sideband comes from the signed
// value.
TEST(Sidebands, ListFollowsTheSignedLargeSignalList)
{
    const double large[] = {0.0, 10.0, 25.0, -7.0};
    const double w = 3.0;
    EXPECT_EQ(small_signal_count(4, 1), 7);
    EXPECT_EQ(small_signal_count(4, 0), 4);
    EXPECT_EQ(small_signal_count(0, 1), 0);
    std::vector<double> all(7, -1.0);
    fill_small_signal_omegas(all.data(), 7, large, 4, w);
    EXPECT_EQ(all, (std::vector<double>{3.0, 7.0, 13.0, 22.0, 28.0, -10.0, -4.0}));
    // Without UseAllSS_Freqs only the first n of the same list.
    std::vector<double> first(4, -1.0);
    fill_small_signal_omegas(first.data(), 4, large, 4, w);
    EXPECT_EQ(first, (std::vector<double>{3.0, 7.0, 13.0, 22.0}));
}

TEST(Sidebands, PositionOfEachSideband)
{
    struct Case {
        int p, sign, small_count;
        bool found;
        int position, conjugate;
    };
    const Case cases[] = {
        {0, 1, 7, true, 0, 0},  // the tone itself
        {0, -1, 7, true, 0, 1}, // its mirror: the conjugate of the tone
        {1, -1, 7, true, 1, 0}, {1, 1, 7, true, 2, 0}, {2, -1, 7, true, 3, 0}, {3, 1, 7, true, 6, 0},
        {2, 0, 7, false, 0, 0},  // no side
        {2, 2, 7, false, 0, 0},  // no such side
        {4, 1, 7, false, 0, 0},  // beyond the large-signal list
        {-1, 1, 7, false, 0, 0}, // before it
        {2, 1, 4, false, 4, 0},  // a sideband the short list leaves out
        {2, -1, 4, true, 3, 0},
    };
    for (const Case &c : cases) {
        int position = -1, conjugate = -1;
        bool found = small_signal_index(&position, &conjugate, c.p, c.sign, 4, c.small_count);
        EXPECT_EQ(found, c.found) << c.p << " " << c.sign << " " << c.small_count;
        if (c.found) {
            EXPECT_EQ(position, c.position) << c.p << " " << c.sign;
            EXPECT_EQ(conjugate, c.conjugate) << c.p << " " << c.sign;
        }
    }
}

// Each sideband leads back to the large-signal position and side it came
// from: the inverse of the position lookup.
TEST(Sidebands, OriginIsTheInverseOfThePosition)
{
    for (int i = 0; i < 9; ++i) {
        int p = -1, sign = 0, position = -1, conjugate = -1;
        sideband_origin(i, &p, &sign);
        ASSERT_TRUE(small_signal_index(&position, &conjugate, p, sign, 5, 9)) << i;
        EXPECT_EQ(position, i);
        EXPECT_EQ(conjugate, 0);
    }
}

} // namespace
