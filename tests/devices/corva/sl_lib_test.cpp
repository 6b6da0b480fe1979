// The stripline family's shared routines against the theory: the centred
// strip against Cohn's exact K(k)/K(k') impedance and, with thickness,
// Wheeler's formula; the offset-strip capacitance centred against Cohn's
// wide-strip form; the equivalent parallel-plate widths; and the edges of
// the conductor-loss blend.
#include <cmath>

#include <gtest/gtest.h>

#include "../distributed/stripline_closed_forms.h"
#include "devices/corva/stripline/sl_lib.h"

namespace {

using namespace corva;

// Cohn's exact impedance of a strip of no thickness and Wheeler's of a
// thick strip, both divided by sqrt(Er).
double cohn_z0(double wb, double er) { return cohn::z0(wb, 1.0, er); }
double wheeler(double wb, double tb, double er) { return cohn::wheeler(wb, 1.0, tb) / std::sqrt(er); }
double agm_K(double k) { return cohn::K(k); }

TEST(StriplineLibrary, CentredStripFollowsCohnAndWheeler)
{
    const double B = 1.5e-3;
    for (double wb : {0.1, 0.35, 0.8, 2.0, 5.0}) {
        double z0, k;
        stripl(wb * B, 2.2, B, 0.0, &z0, &k);
        EXPECT_NEAR(z0, cohn_z0(wb, 2.2), 1e-6 * z0) << wb;
        EXPECT_EQ(k, 0.0);
        for (double tb : {0.01, 0.05, 0.1}) {
            stripl(wb * B, 2.2, B, tb * B, &z0, &k);
            EXPECT_NEAR(z0, wheeler(wb, tb, 2.2), 1e-6 * z0) << wb << " " << tb;
            EXPECT_GT(k, 0.0);
            // A thicker strip has the lower impedance.
            EXPECT_LT(z0, cohn_z0(wb, 2.2)) << wb << " " << tb;
        }
    }
}

// The centred offset-strip capacitance is 8 ln2 / pi + 4 W/B (with its
// constants at five digits), Cohn's wide-strip form; its recession term is 0
// for a strip of no thickness.
TEST(StriplineLibrary, OffsetStripCentredIsTheWideStrip)
{
    for (double W : {0.5, 1.0, 3.0}) {
        double c, dc;
        discat(0.01, 1.5, 0.0, 0.0, W, &c, &dc);
        EXPECT_NEAR(c, 8.0 * std::log(2.0) / kPi + 4.0 * W / 1.5, 1e-4) << W;
        EXPECT_EQ(dc, 0.0);
        double z0;
        slino_z0(W * 1e-3, 0.0, 1.5e-3, 0.0, 2.2, &z0, &dc);
        EXPECT_NEAR(z0, kEta0 / (c * std::sqrt(2.2)), 1e-9 * z0);
    }
    // An offset strip couples more to its near plate: its impedance falls.
    double c0, c1, dc;
    discat(0.01, 1.5, 0.02, 0.0, 1.0, &c0, &dc);
    // A receding conductor lowers the capacitance.
    EXPECT_LT(dc, 0.0);
    discat(0.01, 1.5, 0.02, 0.3, 1.0, &c1, &dc);
    EXPECT_GT(c1, c0);
}

TEST(StriplineLibrary, ParallelPlateWidths)
{
    // The closed form from w = 0.5 on, the elliptic ratio just below it.
    EXPECT_NEAR(wbtodb(0.5, 0.0), 0.9412712, 1e-9);
    EXPECT_NEAR(wbtodb(0.4999999, 0.0), 0.9378, 5e-4);
    const double kt = std::tanh(kPi * 0.2 / 2.0);
    EXPECT_NEAR(wbtodb(0.2, 0.0), agm_K(kt) / agm_K(std::sqrt(1 - kt * kt)), 1e-4);
    // deezee's air impedance of a thin strip is Cohn's in air.
    double d, e, za;
    deezee(1.5, 0.0, 1.2, &d, &e, &za);
    EXPECT_NEAR(za, cohn_z0(1.2 / 1.5, 1.0), 1e-3 * za);
    EXPECT_NEAR(d, kEta0 / za * 1.5 / 4.0, 1e-12);
    EXPECT_NEAR(e, (d - 1.2) / 2.0, 1e-12);
}

// The loss blend: nothing for a strip under 1 nm or a perfect conductor; at
// low frequency the strip's resistance rho / (W T) over 2 Z0 (the current
// fills the strip), at high frequency the skin-effect term; |w| < 1 is w = 1.
TEST(StriplineLibrary, ConductorLossBlend)
{
    const double rho = 1.724e-8, W = 1e-3, T = 17e-6, z0 = 50.0;
    EXPECT_EQ(slin_loss(1.0, z0, W, 0.5e-9, rho, 1e9), 0.0);
    EXPECT_EQ(slin_loss(1.0, z0, W, T, 0.0, 1e9), 0.0);
    EXPECT_NEAR(slin_loss(0.0, z0, W, T, rho, 1.0), rho / (W * T) / (2 * z0), 1e-4 * rho / (W * T) / (2 * z0));
    EXPECT_EQ(slin_loss(0.3, z0, W, T, rho, 0.5), slin_loss(0.3, z0, W, T, rho, 1.0));
    EXPECT_NEAR(slin_loss(0.3, z0, W, T, rho, 2 * kPi * 1e12), 0.3, 1e-3);
}

} // namespace
