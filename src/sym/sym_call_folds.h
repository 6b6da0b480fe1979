// Calls read once per call site: a native function of many arguments whose
// arguments after the first `leading` are usually constants (a table of
// points) registers a fold. At a call site's first evaluation, when every
// later argument is a constant, `build` reads them into a table of its own
// (nullptr when they make none: the call then runs as usual, with its
// messages), and each evaluation after that hands only the `leading` values
// to `evaluate`, which answers from the table or returns false to have the
// call run as usual. The table is released with the call's tree. A function
// of a fixed argument count folds with no leading arguments, and only a call
// whose count it takes (the others run as usual, with their status).
#pragma once

#include "sym/sym.h"

struct SymCallFold {
    sym_native_function body;
    int leading;  // at most 8
    void *(*build)(const ip_pvalue *constants, int count);
    bool (*evaluate)(ip_pvalue *result, const ip_pvalue *leading, const void *table);
    void (*release)(void *table);
};

// 0, or the engine's status (a malformed fold, no memory). Registering the
// same function again keeps the first fold.
int sym_register_call_fold(const SymCallFold *fold);
