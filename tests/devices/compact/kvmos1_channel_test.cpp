// The KV_MOS1 channel function of one parameter set: the current in the
// quadratic, tail-off (power and logarithmic) and linear regions and below
// threshold against the model's formulas evaluated by hand here, and both
// analytic derivatives against central differences of the current.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/compact/kvmos1.h"

namespace {

using devices::kvmos1::ChannelSet;
using devices::kvmos1::channel_current;

// The default DC set: Gmmax 0.01 S, Vbreak 4 V, Delt 2 V, Vgo 7 V, Vsatm 10 V,
// Vgm 5 V, Lambda 0.
constexpr ChannelSet kDefault = {0.01, 4, 2, 7, 10, 5, 0};

double current(double Vg, double Vd, double Vto, double Gamma, const ChannelSet &s)
{
    double I, gd, gg;
    channel_current(Vg, Vd, Vto, Gamma, s, &I, &gd, &gg);
    return I;
}

} // namespace

// Vto 1 V, so D = Vto - Vgo = -6 V. Quadratic at Vg 3 V: u = -4,
// Idsat = Gmmax (u (1 - u^2/(3 D^2)) - 2D/3) = 0.01 * 16/27. Tail-off at
// Vg 5 V: r = 1/2, P0 = 0.0075, Q0 = 0.0125, p = 4/9, w = 3. The linear region
// at Vd 0.5 V only changes the tanh of the drain voltage.
TEST(KVMOS1Channel, CurrentInEachRegion)
{
    const double vsat3 = 10 * std::tanh(1.2), vsat5 = 10 * std::tanh(2.4);
    const double quadratic = 0.01 * 16.0 / 27.0;
    const double p = 4.0 / 9.0;
    const double tail = 0.0125 + 0.0075 * (std::pow(3.0, p + 1) - std::pow(2.0, p + 1)) / ((p + 1) * std::pow(2.0, p));
    struct Case {
        double Vg, Vd, expected;
    } cases[] = {
        {3, 5, quadratic * std::tanh(15 / vsat3)},
        {5, 5, tail * std::tanh(15 / vsat5)},
        {3, 0.5, quadratic * std::tanh(1.5 / vsat3)},
        {0.999, 5, 0.0},
        {3, 0, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(current(c.Vg, c.Vd, 1, 0, kDefault), c.expected, 1e-13) << c.Vg << " " << c.Vd;
    // Lambda scales the current by 1 + Lambda Vd.
    ChannelSet lambda = kDefault;
    lambda.Lambda = 0.05;
    EXPECT_NEAR(current(3, 5, 1, 0, lambda), 1.25 * cases[0].expected, 1e-13);
    // Gamma lowers the threshold with the drain voltage: at Vd 5 V and
    // Gamma 0.1 it is 0.5 V, so a gate at 0.9 V conducts.
    EXPECT_GT(current(0.9, 5, 1, 0.1, kDefault), 0.0);
}

// Vgo 3 V, Vbreak 4 V, Delt 1.5 V: r = -1/2 and p = -2 r Delt/(D (1 - r^2))
// = -1, the logarithmic tail Idsat = Q0 + P0 Delt ln(w/Delt) with
// Q0 = Gmmax (1 (1 - 1/12) + 4/3), P0 = 0.0075 and w = 3.5 at Vg 6 V.
TEST(KVMOS1Channel, LogarithmicTail)
{
    const ChannelSet s = {0.01, 4, 1.5, 3, 10, 5, 0};
    const double Idsat = 0.01 * (11.0 / 12.0 + 4.0 / 3.0) + 0.0075 * 1.5 * std::log(3.5 / 1.5);
    EXPECT_NEAR(current(6, 5, 1, 0, s), Idsat * std::tanh(15 / (10 * std::tanh(3.0))), 1e-13);
    // The tail joins the quadratic region at Vbreak with the same current.
    EXPECT_NEAR(current(4 + 1e-9, 5, 1, 0, s), current(4, 5, 1, 0, s), 1e-10);
}

// gg and gd against central differences, in every region, with a drain
// dependent threshold in the quadratic region.
TEST(KVMOS1Channel, DerivativesMatchCentralDifferences)
{
    const ChannelSet lambda = {0.01, 4, 2, 7, 10, 5, 0.03};
    struct Case {
        double Vg, Vd, Gamma;
        ChannelSet s;
    } cases[] = {
        {3, 5, 0, kDefault}, {5, 5, 0, kDefault}, {3, 0.5, 0, kDefault},
        {6, 2, 0, lambda},   {3, 2, 0.05, lambda}, {2.5, 0.2, 0.05, kDefault},
    };
    const double h = 1e-5;
    for (const Case &c : cases) {
        double I, gd, gg;
        channel_current(c.Vg, c.Vd, 1, c.Gamma, c.s, &I, &gd, &gg);
        const double dg =
            (current(c.Vg + h, c.Vd, 1, c.Gamma, c.s) - current(c.Vg - h, c.Vd, 1, c.Gamma, c.s)) / (2 * h);
        const double dd =
            (current(c.Vg, c.Vd + h, 1, c.Gamma, c.s) - current(c.Vg, c.Vd - h, 1, c.Gamma, c.s)) / (2 * h);
        EXPECT_NEAR(gg, dg, 1e-8 * std::fabs(dg) + 1e-12) << c.Vg << " " << c.Vd;
        EXPECT_NEAR(gd, dd, 1e-8 * std::fabs(dd) + 1e-12) << c.Vg << " " << c.Vd;
    }
}
