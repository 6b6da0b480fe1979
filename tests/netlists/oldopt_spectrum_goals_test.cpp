// The spectrum functions of harmonic balance (innerprod, thd, toi) as goals
// of the older optimiser: their index ranges, the two-tone intercept and the
// faults that stop a run, each against its closed form or its message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "oldopt_run.h"

namespace {

// The spectrum functions as goals under harmonic balance, each with its
// closed-form starting cost or the message that stops the run. A one-tone
// source of lines amp, 0.5 and 0.25 V at 1, 2 and 3 MHz across 50 Ohm; the
// two-tone case is two equal 0.5 V tones through y = x - 0.1 x^3, whose
// line at w1 is a = A + (9/4) g3 A^3 and at w1 - 2 w2 is c = (3/4)|g3| A^3,
// so toi = sqrt(a^3/c).
TEST(OldOptimSpectrumGoals, SpectrumGoalsGiveTheirClosedFormsOrTheirMessages)
{
    const std::string one_tone = "Options:opt0 ASCII_Rawfile=yes\n"
                                 "amp = 1 opt{ 0.1 to 5 }\n"
                                 "V_Source:v1 1 0 V[1]=amp V[2]=0.5 V[3]=0.25\n"
                                 "R:rl 1 0 R=50\n"
                                 "HB:hb1 Freq=1e6 Order=3\n";
    const std::string zero_fundamental = "Options:opt0 ASCII_Rawfile=yes\n"
                                         "amp = 1 opt{ 0.1 to 5 }\n"
                                         "V_Source:v1 1 0 V[1]=0 V[2]=amp\n"
                                         "R:rl 1 0 R=50\n"
                                         "HB:hb1 Freq=1e6 Order=3\n";
    const std::string two_tone = "Options:opt0 ASCII_Rawfile=yes\n"
                                 "A = 0.5 opt{ 0.1 to 1 }\n"
                                 "V_Source:v1 1 0 V[1,0]=A V[0,1]=A\n"
                                 "SDD:d1 1 0 2 0 I[1,0]=0 I[2,0]=_v1-0.1*_v1*_v1*_v1 UseFiniteDiff=yes\n"
                                 "R:rl 2 0 R=1\n"
                                 "HB:hb1 Freq[1]=1e6 Freq[2]=1.1e6 Order[1]=3 Order[2]=3 MaxOrder=3\n";
    const double A = 0.5, g3 = -0.1;
    const double a = std::fabs(A + 2.25 * g3 * A * A * A), c = 0.75 * std::fabs(g3) * A * A * A;
    const double toi = std::sqrt(a * a * a / c);
    struct Case {
        const std::string *netlist;
        const char *goal;
        double cost;         // the starting cost, or
        const char *message; // the message that stops the run
    };
    const Case cases[] = {
        // A reversed range is taken in order and cut at the last line: lines
        // 2 and 3, 0.25 + 0.0625 against Min 1 (linear, scale 1).
        {&one_tone, "Goal=\"innerprod(v(1), v(1), 5, 2)\" SimInstanceName=\"hb1\" Min=1", 1 - 0.3125, nullptr},
        // A negative lower bound becomes 0: DC and the fundamental, amp^2 = 1
        // against Max 0.5 (scale 0.5).
        {&one_tone, "Goal=\"innerprod(v(1), v(1), -3, 1)\" SimInstanceName=\"hb1\" Max=0.5", 1, nullptr},
        // Two scalars: their product, whatever the indices.
        {&one_tone, "Goal=\"innerprod(2, 3, 7, 9)\" SimInstanceName=\"hb1\" Max=3", 1, nullptr},
        // thd = sqrt(0.5^2 + 0.25^2)/amp against Max 0.1.
        {&one_tone, "Goal=\"thd(v(1))\" SimInstanceName=\"hb1\" Max=0.1", (std::sqrt(0.3125) - 0.1) / 0.1, nullptr},
        {&two_tone, "Goal=\"toi(v(2))\" SimInstanceName=\"hb1\" Min=10", (10 - toi) / 10, nullptr},
        {&one_tone, "Goal=\"toi(v(1))\" SimInstanceName=\"hb1\" Min=10", 0,
         "function `toi':  active analysis is not a two-tone analysis"},
        {&two_tone, "Goal=\"toi(3)\" SimInstanceName=\"hb1\" Min=10", 0,
         "function `toi':  expression `3' does not evaluate to a spectrum"},
        {&two_tone, "Goal=\"toi(v(1))\" SimInstanceName=\"hb1\" Min=10", 0,
         "function `toi':  third-order component is zero"},
        {&zero_fundamental, "Goal=\"thd(v(1))\" SimInstanceName=\"hb1\" Max=0.1", 0,
         "function `thd':  magnitude of fundamental is at, or near, zero"},
        {&one_tone, "Goal=\"innerprod(v(1), 2)\" SimInstanceName=\"hb1\" Max=1", 0,
         "function `innerprod':  one argument is an array and one is not"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.goal);
        OldOptSummaryRun run =
            run_old_opt_text(*k.netlist + "Goal:G1 " + k.goal + "\nOldOptim:O1 GradientNumIters=1\n");
        if (k.message) {
            EXPECT_NE(run.status, 0) << run.output;
            EXPECT_NE(run.output.find("Error evaluating Goal `G1'"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(k.message), std::string::npos) << run.output;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NEAR(run.summary["StartingCost"], k.cost, 1e-9) << run.output;
    }
}

} // namespace
