// The mitred stripline bend's inductance table: its entries on the grid,
// linear interpolation where the table is flat and geometric interpolation
// in its steep corner (3 e > c for row c and column e), the last row at
// 150 degrees and the last column for mitres beyond 0.8.
#include <cmath>

#include <gtest/gtest.h>

#include "devices/corva/stripline/sl_lib.h"

namespace {

TEST(StriplineBendTable, EntriesAndBothInterpolations)
{
    using corva::tabterp2;
    const struct {
        double angle, depth, want;
    } cases[] = {
        {90, 0.5, 0.36086},
        {150, 0.3, 0.39364},
        {150, 0.8, 0.44939},
        {95, 0.3, (0.28957 + 0.30805) / 2},
        {90, 0.35, (0.28957 + 0.31185) / 2},
        {60, 0.45, std::sqrt(0.32332 * 0.44397)},
        {65, 0.45, std::sqrt(std::sqrt(0.32332 * 0.31177) * std::sqrt(0.44397 * 0.40326))},
        {135, 0.55, std::sqrt(std::sqrt(0.37391 * 0.377) * std::sqrt(0.38303 * 0.39272))},
        {90, 0.85, 0.94587},
        {70, 0.9, 1.18389},
        {90, -0.01, 0.27951},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(tabterp2(c.angle, c.depth), c.want, 1e-9 * c.want) << c.angle << " " << c.depth;
}

} // namespace
