// A fresh parser and circuit for tests that parse netlist text in process,
// and the release of that circuit afterwards. Test fixtures of several
// folders use it, so that they all start from the same state a run does.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "admin/admin.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/sewer.h"
#include "utils/utils.h"

// Folds names to lower case as a netlist read without the case-sensitive
// option does; `register_kinds` adds test-only device kinds after the
// built-in ones. Use with ASSERT_NO_FATAL_FAILURE.
inline void start_fresh_parse(const std::function<void()> &register_kinds = nullptr)
{
    gCaseSensitive = 0;
    initialize_device_descriptors();
    if (register_kinds)
        register_kinds();
    ClearErrors();
    CleanUpParser();
    global_input = sewer_open(1, "", nullptr, 0);
    ASSERT_EQ(InitializeParser(), 0);
    ASSERT_EQ(InitializeNewCircuit(), 0);
    ParseInit();
    ClearErrors();
}

// Releases the circuit the parse made.
inline void release_parsed_circuit()
{
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
}
