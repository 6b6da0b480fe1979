// The signal guard around calls into compiled model code. The jump back
// from a signal lands in a C frame that holds nothing to unwind, so no C++
// destructor is ever skipped.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens and closes a guard; guards nest. The guard's handlers for SIGABRT,
// SIGFPE, SIGBUS and SIGSEGV go in force at the first guarded call inside
// the outermost guard (the previous handlers are kept) and away at its end.
// A load brackets its walk over the instances with the pair, so that the
// handlers change at most once per load and not once per model call, and
// not at all in a load that calls no model code.
void um_guard_begin(void);
void um_guard_end(void);

// Calls fn(info, w, out) inside the guard. Returns fn's result, or -1 with
// *signal_number set when one of those signals was raised inside the call
// (0 otherwise).
int um_guarded_call(int (*fn)(void *info, double w, double *out), void *info, double w, double *out,
                    int *signal_number);

#ifdef __cplusplus
}
#endif
