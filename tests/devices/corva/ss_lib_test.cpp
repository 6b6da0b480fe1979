// The suspended-substrate routines against the limits they must reach: the
// fringe of a strip edge in an air channel whose cover is as far above the
// strip as the ground plane is below is that of a centred strip in stripline,
// where Cohn's exact map gives the whole capacitance 4 eps0 K(k)/K(k'),
// k = tanh(pi W / 2B); the single strip's blend of its closed form and its
// capacitance method is continuous across every border of the closed form's
// range; a failed fringe fails the set-up instead of entering as 1 F/m.
#include <gtest/gtest.h>

#include <cmath>

#include "../distributed/stripline_closed_forms.h"
#include "devices/corva/suspended/ss_lib.h"

namespace {

constexpr double kEps0 = 8.854185331e-12;

TEST(SuspendedSubstrateFringe, AirChannelIsCohnsStripline)
{
    // H = Hl, Hu = H + Hl: the strip is centred between plates B = 2 (H + Hl) apart.
    const double H = 0.5e-3, B = 4 * H;
    for (double wb : {0.1, 0.25, 0.5, 1.0}) {
        SCOPED_TRACE(wb);
        const double W = wb * B;
        double f = 0;
        ASSERT_EQ(corva::fringe(0, W, 500 * W, H, H, 2 * H, 1.0, &f), 1);
        const double exact = kEps0 * (cohn::ratio(std::tanh(cohn::kPi * wb / 2)) - wb);
        EXPECT_NEAR(f / exact, 1.0, 2e-3) << f << " vs " << exact;
        // The wide strip's edge: eps0 2 ln2 / pi per corner.
        if (wb >= 1.0) {
            EXPECT_NEAR(f / (kEps0 * 2 * std::log(2.0) / cohn::kPi), 1.0, 5e-3);
        }
    }
}

TEST(SuspendedSubstrateFringe, OutOfRangeKindFails)
{
    double f = 12345;
    EXPECT_EQ(corva::fringe(3, 1e-3, 0.5, 1e-3, 1e-3, 2e-3, 2.2, &f), 0);
    EXPECT_EQ(f, 12345);
}

// Continuity across the borders Er = 2, 2.5, 8, 10 and H / Hl = 0.8, 1
// (each side of a border a different formula or weight): a swapped or
// misplaced weight shows as a jump.
TEST(SuspendedSubstrateLine, BlendIsContinuousAcrossItsBorders)
{
    const double Hl = 0.5e-3, W = 1e-3, eps = 1e-7;
    struct Case {
        double er, ratio;
        bool vary_er;
    } cases[] = {{2.0, 0.5, true}, {2.5, 0.5, true}, {8.0, 0.5, true}, {10.0, 0.5, true}, {4.0, 0.8, false},
                 {4.0, 1.0, false}, {2.2, 0.8, false}, {2.5, 0.9, true}, {9.0, 0.8, false}, {8.0, 0.9, true},
                 {2.2, 1.0, false}, {9.0, 1.0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "Er " << c.er << " H/Hl " << c.ratio);
        corva::SsLineConstants side[2];
        for (int i = 0; i < 2; ++i) {
            const double d = i ? eps : -eps;
            const double er = c.vary_er ? c.er + d : c.er, h = (c.vary_er ? c.ratio : c.ratio + d) * Hl;
            const corva::SsSubstrate s{er, 1, h, 4e-3, Hl, 5.8e7};
            ASSERT_EQ(corva::sslin_constants("x1", W, s, &side[i]), 1);
        }
        EXPECT_NEAR(side[0].z0 / side[1].z0, 1.0, 1e-5);
        EXPECT_NEAR(side[0].keff / side[1].keff, 1.0, 1e-5);
        EXPECT_GT(side[0].keff, 1.0);
        EXPECT_LT(side[0].keff, c.er);
    }
}

// The pair far apart: the even mode is drawn to the odd one beyond
// S/W = 7 with the weight 1/sqrt(S/W - 6), which is 1 at the border (no
// jump); wider still both modes tend to the single strip, in an air
// channel Cohn's centred stripline.
TEST(SuspendedSubstrateLine, PairFarApartTendsToTheSingleStrip)
{
    const double H = 0.5e-3, W = 0.5e-3;
    const corva::SsSubstrate air{1.0, 1, H, 2 * H, H, 5.8e7}, sheet{2.2, 1, 0.25e-3, 1e-3, 0.5e-3, 5.8e7};
    for (const corva::SsSubstrate &s : {air, sheet}) {
        corva::SsPairConstants side[2];
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(corva::ssclin_constants("x1", W, (7.0 + (i ? 1e-7 : -1e-7)) * W, s, &side[i]), 1);
        EXPECT_NEAR(side[0].ze / side[1].ze, 1.0, 1e-6);
        EXPECT_NEAR(side[0].ke / side[1].ke, 1.0, 1e-6);
        EXPECT_GT(side[0].ze, side[0].zo);
    }
    corva::SsPairConstants far;
    ASSERT_EQ(corva::ssclin_constants("x1", W, 10 * H, air, &far), 1);
    const double single = cohn::air_impedance(std::tanh(cohn::kPi * W / (2 * 4 * H)));
    EXPECT_NEAR(far.ze / single, 1.0, 0.01);
    EXPECT_NEAR(far.zo / single, 1.0, 0.01);
}

} // namespace
