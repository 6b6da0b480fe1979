// The coupled stripline pairs' impedances against the theory: the
// edge-coupled pair at zero thickness is Cohn's even/odd elliptic-integral
// form; the broadside pair's parallel-plate part is 2w/(1 - s) to the outer
// plates (even) plus 2w/s to the electric wall between the strips (odd),
// its fringing independent of the width; far apart the strips no longer
// couple; the blend between the tight and loose models is continuous at
// both edges of its band; thickness lowers the impedances and brings loss.
#include <cmath>

#include <gtest/gtest.h>

#include "../distributed/stripline_closed_forms.h"
#include "devices/corva/stripline/sl_lib.h"

namespace {

using namespace corva;
constexpr double kPi = 3.141592653589793;
// The free-space impedance the family uses, and Cohn's 30 pi (120 pi / 4).
constexpr double kEta0 = 376.7303664, k30Pi = 30 * kPi;

TEST(StriplineCoupledPairs, EdgeCoupledPairIsCohnsEllipticForm)
{
    for (double w : {0.2, 0.6, 1.5})
        for (double s : {0.05, 0.2, 1.0}) {
            const OffsetPair p = sclinsub(w, s, 2.2, 1.5e-3, 0.0);
            const double a = std::tanh(kPi * w / 2), b = std::tanh(kPi * (w + s) / 2);
            // Z = (30 pi / sqrt(Er)) K(k') / K(k) with ke = a b, ko = a / b.
            const double ze = k30Pi / std::sqrt(2.2) / cohn::ratio(a * b);
            const double zo = k30Pi / std::sqrt(2.2) / cohn::ratio(a / b);
            // The library's K'/K approximation is good to a few parts in 1e6
            // for moduli near 1.
            EXPECT_NEAR(p.ze, ze, 5e-6 * ze) << w << " " << s;
            EXPECT_NEAR(p.zo, zo, 5e-6 * zo) << w << " " << s;
            EXPECT_EQ(p.ke, 0.0);
            EXPECT_EQ(p.ko, 0.0);
            // Both modes between the coupled limit and the single strip.
            const double single = k30Pi / std::sqrt(2.2) / cohn::ratio(a);
            EXPECT_GT(p.ze, single);
            EXPECT_LT(p.zo, single);
        }
    // Thickness lowers both impedances and gives both modes a loss factor.
    const OffsetPair thin = sclinsub(0.6, 0.2, 2.2, 1.5e-3, 0.0), thick = sclinsub(0.6, 0.2, 2.2, 1.5e-3, 0.05e-3);
    EXPECT_LT(thick.ze, thin.ze);
    EXPECT_LT(thick.zo, thin.zo);
    EXPECT_GT(thick.ke, 0.0);
    EXPECT_GT(thick.ko, 0.0);
}

TEST(StriplineCoupledPairs, BroadsidePairIsItsParallelPlatesPlusAFringeOfItsOwn)
{
    const double er = 2.2, eta = kEta0 / std::sqrt(er);
    for (double s : {0.15, 0.3, 0.5}) {
        double fringe_e = NAN, fringe_o = NAN;
        for (double w : {2.0, 5.0, 10.0}) {
            const OffsetPair p = sbclinsub(w, 0.0, s, er, 1e-3, 0.0);
            const double ce = eta / p.ze - 2 * w / (1 - s), co = eta / p.zo - (2 * w / s + 2 * w / (1 - s));
            EXPECT_GT(ce, 0.0) << s << " " << w;
            EXPECT_GT(co, 0.0) << s << " " << w;
            if (!std::isnan(fringe_e)) {
                EXPECT_NEAR(ce, fringe_e, 1e-9 * fringe_e) << s << " " << w;
                EXPECT_NEAR(co, fringe_o, 1e-9 * fringe_o) << s << " " << w;
            }
            fringe_e = ce;
            fringe_o = co;
            EXPECT_GT(p.ze, p.zo);
        }
    }
}

TEST(StriplineCoupledPairs, OffsetPairDecouplesAndBlendsContinuously)
{
    const double er = 2.2, w = 0.5, s = 0.3;
    // Coupling falls with the offset, and far apart the modes agree.
    double coupling = 1.0;
    for (double a : {0.0, 0.3, 0.6, 1.0, 2.0, 4.0}) {
        const OffsetPair p = sbclinsub(w, a, s, er, 1e-3, 0.0);
        const double k = (p.ze - p.zo) / (p.ze + p.zo);
        EXPECT_LT(k, coupling) << a;
        EXPECT_GT(k, 0.0) << a;
        coupling = k;
    }
    EXPECT_LT(coupling, 1e-3);
    // The offset's sign does not matter.
    const OffsetPair left = sbclinsub(w, -0.4, s, er, 1e-3, 0.0), right = sbclinsub(w, 0.4, s, er, 1e-3, 0.0);
    EXPECT_EQ(left.ze, right.ze);
    EXPECT_EQ(left.zo, right.zo);
    // The band of the blend: from min(w - 0.7 s, 0.425 (s + 1)) - 0.1 to the
    // max + 0.1; the models meet it continuously.
    const double lo = std::max(std::min(w - 0.7 * s, 0.425 * (s + 1)) - 0.1, 0.001);
    const double hi = std::max(w - 0.7 * s, 0.425 * (s + 1)) + 0.1;
    for (double edge : {lo, hi}) {
        const OffsetPair below = sbclinsub(w, edge - 1e-9, s, er, 1e-3, 0.0);
        const OffsetPair above = sbclinsub(w, edge + 1e-9, s, er, 1e-3, 0.0);
        EXPECT_NEAR(below.ze, above.ze, 1e-6 * above.ze) << edge;
        EXPECT_NEAR(below.zo, above.zo, 1e-6 * above.zo) << edge;
    }
    // Zero thickness: no loss, and the impedances do not depend on B.
    const OffsetPair b1 = sbclinsub(w, 0.4, s, er, 1e-3, 0.0), b3 = sbclinsub(w, 0.4, s, er, 3e-3, 0.0);
    EXPECT_EQ(b1.ze, b3.ze);
    EXPECT_EQ(b1.ke, 0.0);
    // A thick pair: lower impedances and positive loss factors.
    const OffsetPair thick = sbclinsub(w, 0.4, s, er, 1e-3, 0.02e-3);
    EXPECT_LT(thick.ze, b1.ze);
    EXPECT_LT(thick.zo, b1.zo);
    EXPECT_GT(thick.ke, 0.0);
    EXPECT_GT(thick.ko, 0.0);
}

TEST(StriplineCoupledPairs, SmoothBlendEndsAndSlopes)
{
    EXPECT_DOUBLE_EQ(sfcn(3.0, 7.0, -1.0), 3.0);
    EXPECT_DOUBLE_EQ(sfcn(3.0, 7.0, 1.0), 7.0);
    EXPECT_DOUBLE_EQ(sfcn(3.0, 7.0, 0.0), 5.0);
    const double h = 1e-6;
    EXPECT_NEAR((sfcn(3.0, 7.0, 1.0) - sfcn(3.0, 7.0, 1.0 - h)) / h, 0.0, 1e-5);
    EXPECT_NEAR((sfcn(3.0, 7.0, -1.0 + h) - sfcn(3.0, 7.0, -1.0)) / h, 0.0, 1e-5);
}

} // namespace
