// The signal guard around a call into compiled model code. The jump back
// from a signal lands in a C frame that holds nothing to unwind, so no C++
// destructor is ever skipped.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Calls fn(info, w, out) with handlers for SIGABRT, SIGFPE, SIGBUS and
// SIGSEGV in force, restoring the previous handlers on the way out. Returns
// fn's result, or -1 with *signal_number set when one of those signals was
// raised inside the call (0 otherwise).
int um_guarded_call(int (*fn)(void *info, double w, double *out), void *info, double w, double *out,
                    int *signal_number);

#ifdef __cplusplus
}
#endif
