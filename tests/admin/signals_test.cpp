// Signals, user kills and the periodic check.
#include <gtest/gtest.h>

#include <csignal>

#include "run/run_sequence.h"
#include "run/signals.h"
#include "qcl/qcl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// A kill ends the process without freeing the run's circuit, as the program does.
#define IGNORE_LEAKS_AT_EXIT() __lsan_disable()
#else
#define IGNORE_LEAKS_AT_EXIT() ((void)0)
#endif

namespace {

time_t fakeNow = 1000;
time_t fake_clock() { return fakeNow; }

TEST(PeriodicCheck, FastLoopsReadTheClockLessOften)
{
    reinit_sim_check();
    sim_check_clock = fake_clock;
    fakeNow = 1000;
    // The clock stands still: each reading doubles the calls let pass.
    for (int i = 0; i < 100; ++i)
        SimCheck();
    EXPECT_GE(sim_check_skip_calls, 32u);
    unsigned grown = sim_check_skip_calls;
    // Three seconds between calls: every reading runs the check and the
    // skip count halves down to one.
    for (int i = 0; i < 200; ++i) {
        fakeNow += 3;
        SimCheck();
    }
    EXPECT_LT(sim_check_skip_calls, grown);
    EXPECT_EQ(sim_check_skip_calls, 1u);
    EXPECT_EQ(sim_check_last_time, fakeNow);
    reinit_sim_check();
}

TEST(SignalsDeathTest, FaultIsReportedWithItsNameAndNumber)
{
    gProgramName = "ZVKELVOSIM";
    PreInitialize();
    EXPECT_EXIT(raise(SIGSEGV), ::testing::ExitedWithCode(255), "");
    // The report goes to standard output; check its text in a child whose
    // standard output is the error stream.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(255), "Program exited due to:\n        Segmentation violation \\(signal 11\\)");
    gProgramName = nullptr;
}

// A stopped run ends with 128 + the signal's number, never with the status
// of a finished run, and its closing line says it was stopped.
TEST(SignalsDeathTest, InterruptWithoutCircuitStopsAtTheNextCheck)
{
    PreInitialize();
    gCircuit = nullptr;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            raise(SIGINT);
            HandlePendingSignals();
        },
        ::testing::ExitedWithCode(128 + SIGINT), "Program stopped by user\\.(.|\n)*Simulation stopped by user\\.");
}

TEST(SignalsDeathTest, DeferredKillWaitsForTheWriteToEnd)
{
    PreInitialize();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            IGNORE_LEAKS_AT_EXIT();
            ASSERT_EQ(InitializeNewCircuit(), 0);
            set_kill_active(0);
            raise(SIGINT);
            raise(SIGINT); // a second one is ignored
            HandlePendingSignals();
            std::fputs("write finished\n", stderr);
            set_kill_active(1);
            std::fputs("not reached\n", stderr);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "write finished\n(.|\n)*Program stopped by user\\.");
}

// Hang-up, quit and termination stop a run like an interrupt, at the very
// next periodic check even when a fast loop had the check let many calls pass.
TEST(SignalsDeathTest, HangupQuitAndTerminationStopLikeAnInterrupt)
{
    for (int sig : {SIGHUP, SIGQUIT, SIGTERM}) {
        PreInitialize();
        gCircuit = nullptr;
        EXPECT_EXIT(
            {
                dup2(2, 1);
                reinit_sim_check();
                sim_check_clock = fake_clock;
                fakeNow = 1000;
                for (int i = 0; i < 100000; ++i)
                    SimCheck(); // the clock stands still: the skip count grows
                if (sim_check_skip_calls < 1024)
                    _exit(3);
                raise(sig);
                SimCheck();
                _exit(4); // not reached
            },
            ::testing::ExitedWithCode(128 + sig), "Program stopped by user\\.(.|\n)*Simulation stopped by user\\.")
            << sig;
    }
}

} // namespace
