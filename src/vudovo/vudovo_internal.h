// What the package's own files share and the simulator side does not see.
#pragma once

#include "vudovo/vudovo.h"

namespace opk_internal {
const OpkSimulatorSide &simulator();
int hook_answer(int (*entry)());
// The error-function history holds one entry per iteration and one for the
// start; an algorithm that goes past the planned count grows it first.
bool set_history(OptJobState *state, unsigned n, double value);
unsigned history_length(const OptJobState *state);
} // namespace opk_internal

void opk_set_draw_routines(OptJobInVar *in);
