// What the package's own files share and the simulator side does not see.
#pragma once

#include <cstdio>
#include <string>

#include "vudovo/vudovo.h"

namespace opk_internal {
const OpkSimulatorSide &simulator();
int hook_answer(int (*entry)());
// The error-function history holds one entry per iteration and one for the
// start; an algorithm that goes past the planned count grows it first.
bool set_history(OptJobState *state, unsigned n, double value);
unsigned history_length(const OptJobState *state);

// A file the package writes (the Monte Carlo dump, the experiment's
// report): written to a temporary file beside its name and renamed only
// when every line was written, so a failed or interrupted run leaves no
// partial file under that name.
struct ReportFile {
    FILE *file = nullptr;
    std::string path, temporary;
    bool ok = true;

    bool open(const std::string &name);
    bool print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // False when the file could not be written whole; the temporary file is
    // then removed.
    bool close();
};
} // namespace opk_internal

void opk_set_draw_routines(OptJobInVar *in);
