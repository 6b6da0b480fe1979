/* The signal guard of model calls: a signal raised inside the call jumps back
   here, where no C++ frame lies between the jump and its target. */
#include "devices/usermod/guarded_call.h"

#include <setjmp.h>
#include <signal.h>
#include <string.h>

static sigjmp_buf compute_model_trap;
static volatile sig_atomic_t trapped_signal;

static void user_model_signal_trap(int sig)
{
    trapped_signal = sig;
    siglongjmp(compute_model_trap, 1);
}

static const int guarded_signals[] = {SIGABRT, SIGFPE, SIGBUS, SIGSEGV};
#define GUARDED_COUNT ((int)(sizeof guarded_signals / sizeof guarded_signals[0]))

int um_guarded_call(int (*fn)(void *info, double w, double *out), void *info, double w, double *out,
                    int *signal_number)
{
    struct sigaction trap, saved[GUARDED_COUNT];
    int k, status;
    memset(&trap, 0, sizeof trap);
    trap.sa_handler = user_model_signal_trap;
    sigemptyset(&trap.sa_mask);
    for (k = 0; k < GUARDED_COUNT; ++k)
        sigaction(guarded_signals[k], &trap, &saved[k]);
    *signal_number = 0;
    trapped_signal = 0;
    if (sigsetjmp(compute_model_trap, 1) == 0) {
        status = fn(info, w, out);
    } else {
        *signal_number = (int)trapped_signal;
        status = -1;
    }
    for (k = 0; k < GUARDED_COUNT; ++k)
        sigaction(guarded_signals[k], &saved[k], 0);
    return status;
}
