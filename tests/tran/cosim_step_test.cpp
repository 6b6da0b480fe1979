// The co-simulation step record: inputs set along their lines, the first
// point of each interval, where an interval stops and how the last step lands
// on the interval's end.
#include <gtest/gtest.h>

#include "tran/tran.h"

namespace {

void store(void *source, double value) { *static_cast<double *>(source) = value; }

TEST(CosimStep, InputsFollowTheirLines)
{
    double a = 0, b = 0;
    TranCosimStep step;
    step.inputs = {{2.0, 1.0, store, &a}, {-0.5, 0.25, store, &b}, {1.0, 1.0, nullptr, nullptr}};
    tran_cosim_set_inputs(&step, 3.0);
    EXPECT_EQ(a, 7.0);
    EXPECT_EQ(b, -1.25);
    tran_cosim_set_inputs(&step, 0.0);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 0.25);
}

TEST(CosimStep, FirstPointOfEachInterval)
{
    Tran2Data tran{};
    tran.MaxTimeStep = 1e-9;
    tran.step = 1e-10;
    TranCosimStep step;
    // The preparing call (end 0) steps nothing.
    EXPECT_FALSE(tran_cosim_first_point(&step, &tran));
    EXPECT_EQ(tran.time, 0.0);
    // A first interval below MaxTimeStep is one step.
    step.end_time = 5e-10;
    ASSERT_TRUE(tran_cosim_first_point(&step, &tran));
    EXPECT_EQ(tran.step, 5e-10);
    EXPECT_EQ(tran.time, 5e-10);
    EXPECT_EQ(step.started, 1);
    // The interval stops once the accepted time reaches its end, and the next
    // one starts a step after it.
    tran.time = 4e-10;
    EXPECT_FALSE(tran_cosim_reached_end(&step, &tran));
    tran.time = 5e-10;
    EXPECT_TRUE(tran_cosim_reached_end(&step, &tran));
    EXPECT_EQ(step.continuation_time, 5e-10);
    step.end_time = 2e-9;
    tran.step = 2e-10;
    tran.time = 0;
    ASSERT_TRUE(tran_cosim_first_point(&step, &tran));
    EXPECT_DOUBLE_EQ(tran.time, 7e-10);
}

TEST(CosimStep, LastStepLandsOnTheEnd)
{
    struct Case {
        const char *what;
        double time, step;
        int snapped_before;
        double time_after, step_after;
        int snapped_after;
    } cases[] = {
        // 5 ps short of the end with a 100 ps step: stretched onto it.
        {"sliver", 0.995e-9, 1e-10, 0, 1e-9, 1.05e-10, 1},
        // 50 ps short: an ordinary point.
        {"ordinary", 0.95e-9, 1e-10, 0, 0.95e-9, 1e-10, 0},
        // A sliver after the interval has snapped once: left as it is.
        {"second sliver", 0.995e-9, 1e-10, 1, 0.995e-9, 1e-10, 1},
        // A point past the end lands on it.
        {"past the end", 1.05e-9, 1e-10, 0, 1e-9, 0.5e-10, 1},
        // Exactly on the end: nothing to do.
        {"on the end", 1e-9, 1e-10, 0, 1e-9, 1e-10, 0},
    };
    for (const Case &c : cases) {
        Tran2Data tran{};
        TranCosimStep step;
        step.end_time = 1e-9;
        tran.time = c.time;
        tran.step = c.step;
        int snapped = c.snapped_before;
        double saved = -1;
        tran_cosim_snap_to_end(&step, &tran, &snapped, &saved);
        EXPECT_DOUBLE_EQ(tran.time, c.time_after) << c.what;
        EXPECT_NEAR(tran.step, c.step_after, 1e-22) << c.what;
        EXPECT_EQ(snapped, c.snapped_after) << c.what;
        if (c.snapped_after && !c.snapped_before) {
            EXPECT_EQ(saved, c.step) << c.what;
            EXPECT_NEAR(tran.step_hist[0], c.step_after, 1e-22) << c.what;
        }
    }
}

} // namespace
