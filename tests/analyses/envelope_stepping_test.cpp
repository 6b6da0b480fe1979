// The step control of the envelope walk: the first attempt lands on the
// output time, a success grows the step by 1.5 without passing it, a failure
// retries a quarter of the failed step, and a retry below 1e-16 s stops.
#include <gtest/gtest.h>

#include "analyses/hb/envelope_stepping.h"
#include "utils/utils.h"

namespace {

TEST(EnvelopeStepping, StepGrowsAfterSuccessAndQuartersAfterFailure)
{
    const double nominal = 1e-9;
    // First attempt: the goal with the nominal step.
    EnvelopeStep first = envelope_next_step(2e-9, 3e-9, nominal, true, true, 0.0, 0.0);
    EXPECT_EQ(first.time, 3e-9);
    EXPECT_EQ(first.size, nominal);
    EXPECT_EQ(first.status, 0);

    // That failed: a quarter of it, from the last accepted time.
    EnvelopeStep retry = envelope_next_step(2e-9, 3e-9, nominal, false, false, first.time, first.size);
    EXPECT_DOUBLE_EQ(retry.time, 2.25e-9);
    EXPECT_DOUBLE_EQ(retry.size, 0.25e-9);

    // It succeeded at 2.25 ns: 1.5 times the quarter, then again, until the
    // goal caps it.
    double t = retry.time, size = retry.size, last = retry.time;
    const double expected[] = {2.25e-9 + 0.375e-9, 2.625e-9 + 0.5625e-9};
    EnvelopeStep grown = envelope_next_step(t, 3e-9, nominal, false, true, last, size);
    EXPECT_DOUBLE_EQ(grown.time, expected[0]);
    EXPECT_DOUBLE_EQ(grown.size, 0.375e-9);
    grown = envelope_next_step(grown.time, 3e-9, nominal, false, true, grown.time, grown.size);
    ASSERT_GT(expected[1], 3e-9); // the grown step would pass the goal
    EXPECT_EQ(grown.time, 3e-9) << "never past the output time";

    // A failed step of less than 1e-16 s ends the walk.
    ClearErrors();
    EnvelopeStep tiny = envelope_next_step(1e-9, 2e-9, nominal, false, false, 1e-9 + 5e-17, 5e-17);
    EXPECT_EQ(tiny.status, 8);
    ClearErrors();
}

} // namespace
