// The guard of compiled model calls changes the process's signal handlers
// only around model calls: a guard alone leaves them as they are (a load
// whose instances call no model code makes no system call), a call inside
// it puts the trap in force until the outermost guard ends, and then the
// handlers in force before come back.
#include <gtest/gtest.h>

#include <csignal>

#include "devices/usermod/guarded_call.h"

namespace {

using Handler = void (*)(int);

void own_handler(int) {}

Handler handler_of(int signal_number)
{
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    return now.sa_handler;
}

Handler seen_in_call = nullptr;

int note_handler(void *, double, double *)
{
    seen_in_call = handler_of(SIGFPE);
    return 3;
}

} // namespace

TEST(ModelCallGuard, HandlersChangeOnlyAroundModelCalls)
{
    struct sigaction own {}, before {};
    own.sa_handler = own_handler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(SIGFPE, &own, &before), 0);

    um_guard_begin();
    um_guard_begin();
    EXPECT_EQ(handler_of(SIGFPE), own_handler);
    um_guard_end();
    EXPECT_EQ(handler_of(SIGFPE), own_handler);
    int signal_number = -1;
    EXPECT_EQ(um_guarded_call(note_handler, nullptr, 0.0, nullptr, &signal_number), 3);
    EXPECT_EQ(signal_number, 0);
    EXPECT_NE(seen_in_call, own_handler);
    EXPECT_EQ(handler_of(SIGFPE), seen_in_call); // until the outermost guard ends
    um_guard_end();
    EXPECT_EQ(handler_of(SIGFPE), own_handler);

    // A call outside any guard brackets itself.
    seen_in_call = nullptr;
    EXPECT_EQ(um_guarded_call(note_handler, nullptr, 0.0, nullptr, &signal_number), 3);
    EXPECT_NE(seen_in_call, own_handler);
    EXPECT_EQ(handler_of(SIGFPE), own_handler);
    sigaction(SIGFPE, &before, nullptr);
}
