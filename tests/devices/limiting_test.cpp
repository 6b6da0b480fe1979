// Newton-step limiting of junction and FET voltages against hand-worked steps.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/limiting.h"

namespace {

TEST(JunctionLimiting, Steps)
{
    const double vt = 0.025;
    struct Case {
        const char *what;
        double v, vold, vc;
        int changed;
        double expected;
    } cases[] = {
        // From reverse into forward bias: the logarithm of the whole step.
        {"reverse to forward", 0.8, -0.5, 0.6, 1, vt * std::log(0.8 / vt + 1.0)},
        {"tiny crossing of zero", 5e-7, -1e-7, 0.6, 0, 5e-7},
        // A step of 2 vt (rounded a hair above) stays where it is.
        {"step of two vt", 0.65, 0.6, 0.5, 0, 0.65},
        {"step below e^2-1 vt", 0.7, 0.6, 0.5, 1, 0.65},
        {"large forward step", 1.7, 0.7, 0.6, 1, 0.7 + vt * std::log(1.0 / vt + 1.0)},
        {"from zero", 1.0, 0.0, 0.6, 1, vt * std::log(1.0 / vt)},
        {"falling back", 0.7, 0.9, 0.6, 1, 0.6},
        {"below critical", 0.5, 0.3, 0.6, 0, 0.5},
        // A negative critical voltage counts as 0: -0.5 is then below it.
        {"negative critical", -0.5, 0.1, -1.0, 0, -0.5},
        // Falling back lands on the critical voltage, a negative one on 0.
        {"falling back to a negative critical", 0.7, 0.9, -0.3, 1, 0.0},
    };
    for (const Case &c : cases) {
        double v = c.v;
        EXPECT_EQ(tran_pnjlim(&v, c.vold, vt, c.vc), c.changed) << c.what;
        EXPECT_NEAR(v, c.expected, 1e-15) << c.what;
        // The same through the critical voltage kept as the limiting takes it.
        double w = c.v;
        EXPECT_EQ(tran_pnjlim_critical(&w, c.vold, vt, pnjlim_critical(c.vc)), c.changed) << c.what;
        EXPECT_EQ(w, v) << c.what;
    }
}

TEST(FetLimiting, Steps)
{
    struct Case {
        const char *what;
        double v, vold, vto;
        int changed;
        double expected;
    } cases[] = {
        // Off (vold below vto): hi = |2(vold - vto)| + 2, lo = hi/2 + 2.
        {"off, towards on", 3.0, 0.0, 1.0, 1, 1.5},
        {"off, small step", 0.4, 0.0, 1.0, 0, 0.4},
        {"off, deep negative", -10.0, 0.0, 1.0, 1, -4.0},
        // Middle (vto <= vold < vto + 3.5): clamped to [vto - 0.5, vto + 4].
        {"middle, up", 10.0, 2.0, 1.0, 1, 5.0},
        {"middle, down", -5.0, 2.0, 1.0, 1, 0.5},
        {"middle, inside", 3.0, 2.0, 1.0, 0, 3.0},
        // On (vold >= vto + 3.5): hi = 12, lo = 8 for vold = 6, vto = 1.
        {"on, below on threshold", -10.0, 6.0, 1.0, 1, 3.0},
        {"on, small fall", 5.0, 6.0, 1.0, 0, 5.0},
        {"on, large rise", 30.0, 6.0, 1.0, 1, 18.0},
        {"on, moderate rise", 10.0, 6.0, 1.0, 0, 10.0},
    };
    for (const Case &c : cases) {
        double v = c.v;
        EXPECT_EQ(tran_fetlim(&v, c.vold, c.vto), c.changed) << c.what;
        EXPECT_NEAR(v, c.expected, 1e-12) << c.what;
    }
    double not_a_number = std::nan("");
    EXPECT_EQ(tran_fetlim(&not_a_number, 0.0, 1.0), 0);
}

} // namespace
