/* The signal guard of model calls: a signal raised inside the call jumps back
   here, where no C++ frame lies between the jump and its target. */
#include "devices/usermod/guarded_call.h"

#include <setjmp.h>
#include <signal.h>
#include <string.h>

static sigjmp_buf compute_model_trap;
static volatile sig_atomic_t trapped_signal;
static int guard_depth;
static const int guarded_signals[] = {SIGABRT, SIGFPE, SIGBUS, SIGSEGV};
#define GUARDED_COUNT ((int)(sizeof guarded_signals / sizeof guarded_signals[0]))
static struct sigaction saved_handlers[GUARDED_COUNT];
/* Set while a model call runs: a signal outside one goes to the handlers
   that were in force before the guard. */
static volatile sig_atomic_t in_model_call;

static void user_model_signal_trap(int sig)
{
    int k;
    if (!in_model_call) {
        for (k = 0; k < GUARDED_COUNT; ++k)
            if (guarded_signals[k] == sig)
                sigaction(sig, &saved_handlers[k], 0);
        raise(sig);
        return;
    }
    trapped_signal = sig;
    /* The handler runs with SA_NODEFER, so leaving it by the jump leaves no
       signal blocked and the jump need not save or restore the mask. */
    siglongjmp(compute_model_trap, 1);
}

/* The handlers go in at the first model call inside the outermost guard and
   out at its end: a guarded walk whose instances call no model code (a line
   or a convolution in every transient load) makes no system call. Outside a
   model call the trap only hands a signal on, so a guard without one in
   force behaves the same. */
static int handlers_in_force;

static void put_handlers_in_force(void)
{
    struct sigaction trap;
    int k;
    if (handlers_in_force)
        return;
    memset(&trap, 0, sizeof trap);
    trap.sa_handler = user_model_signal_trap;
    trap.sa_flags = SA_NODEFER;
    sigemptyset(&trap.sa_mask);
    for (k = 0; k < GUARDED_COUNT; ++k)
        sigaction(guarded_signals[k], &trap, &saved_handlers[k]);
    handlers_in_force = 1;
}

void um_guard_begin(void) { ++guard_depth; }

void um_guard_end(void)
{
    int k;
    if (guard_depth <= 0 || --guard_depth > 0)
        return;
    if (!handlers_in_force)
        return;
    for (k = 0; k < GUARDED_COUNT; ++k)
        sigaction(guarded_signals[k], &saved_handlers[k], 0);
    handlers_in_force = 0;
}

int um_guarded_call(int (*fn)(void *info, double w, double *out), void *info, double w, double *out,
                    int *signal_number)
{
    int status;
    um_guard_begin();
    put_handlers_in_force();
    *signal_number = 0;
    trapped_signal = 0;
    if (sigsetjmp(compute_model_trap, 0) == 0) {
        in_model_call = 1;
        status = fn(info, w, out);
        in_model_call = 0;
    } else {
        in_model_call = 0;
        *signal_number = (int)trapped_signal;
        status = -1;
    }
    um_guard_end();
    return status;
}
