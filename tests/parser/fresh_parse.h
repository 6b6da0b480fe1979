// A fresh parser and circuit for tests that parse netlist text in process,
// and the release of that circuit afterwards. Test fixtures of several
// folders use it, so that they all start from the same state a run does.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "run/circuit_data.h"
#include "admin/circuit_setup.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "run/run_sequence.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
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

// Ends what start_fresh_parse began, once the circuit is released: the
// parser cleaned up, errors cleared, names case-sensitive again as a run
// starts them.
inline void end_fresh_parse()
{
    CleanUpParser();
    ClearErrors();
    gCaseSensitive = 1;
}

// Parses netlist text and flattens it, then sets the circuit up when
// `set_up` is given; what was printed goes to `output`. The first failing
// step's status, or 0.
inline int parse_and_flatten(const char *text, std::string *output, int allow_no_analysis = 1, bool set_up = false)
{
    ::testing::internal::CaptureStdout();
    int status = ip_parse_text(text);
    if (status == 0)
        status = FlattenInput(allow_no_analysis);
    if (status == 0 && set_up)
        status = SetUpCircuit(0);
    std::fflush(stdout);
    *output = ::testing::internal::GetCapturedStdout();
    return status;
}

// The id of a hierarchical name; its name pointer is cleared, as it would
// point into the copy of the text the look-up works on.
inline ceh_id id_of_name(const char *name)
{
    std::string text = name;
    ceh_id id;
    ceh_name_to_id(nullptr, text.data(), &id);
    id.name = nullptr;
    return id;
}

// The real value a hierarchical name has now (an integer as a real); NaN
// when it has no scalar number.
inline double value_of_name(const char *name)
{
    ceh_id id = id_of_name(name);
    ip_pvalue value{};
    ceh_get_value(&id, &value);
    double x = value.ndims == 0 && value.type == SYM_REAL      ? value.value.r
               : value.ndims == 0 && value.type == SYM_INTEGER ? value.value.i
                                                               : std::nan("");
    sym_clear_constant(&value);
    return x;
}
