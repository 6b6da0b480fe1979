// The fatal end of a fuzz target's input. A netlist error that ends a batch
// run (level 10: a missing index variable, an unknown model, ...) ends the
// process through exit(), which libFuzzer takes for a crash. A target that
// reaches such reports installs fuzz_fatal_end as the reporter's fatal-exit
// hook: the report throws FuzzFatalEnd, the target catches it around the
// input's work, unwinding the frames between (their strings and vectors are
// released), and then resets the state those frames left as it does between
// inputs. The program installs no hook, so its batch end is unchanged.
#pragma once

#include "utils/utils.h"

struct FuzzFatalEnd {
    int status;
};

[[noreturn]] inline void fuzz_fatal_end(int status) { throw FuzzFatalEnd{status}; }

// Runs `work`; true when it ended with a fatal report instead of returning.
template <typename Work> bool fuzz_ends_fatally(Work &&work)
{
    gFatalExitHook = fuzz_fatal_end;
    try {
        work();
    } catch (const FuzzFatalEnd &) {
        return true;
    }
    return false;
}
