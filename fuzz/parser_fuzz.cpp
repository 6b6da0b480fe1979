// libFuzzer target for the netlist front end after the preprocessor: the
// scanner, the grammar with its build actions, and the flattening of what
// parsed into a circuit with the real device kinds; then the expression-text
// parser over the same bytes. Any input must parse or be reported, never
// crash. Inputs of any length are taken (run with -max_len above the 10240
// characters of the scanner's longest token to reach its limit). A netlist
// error that ends a batch run ends only the input here (fatal_end.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "run/circuit_data.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "fatal_end.h"
#include "run/run_sequence.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {
// A report that stops the program (exhausted memory, an internal error) is a
// finding: the fuzzer records it as a crash.
[[noreturn]] void stop(int) { std::abort(); }
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initialize_device_descriptors();
    return 0;
}

namespace {
// The state a run starts from: a fresh parser and an empty circuit.
void start_parser()
{
    ClearErrors();
    CleanUpParser();
    if (global_input)
        sewer_fclose(global_input);
    global_input = sewer_open(1, "", nullptr, 0);
    if (InitializeParser() != 0 || InitializeNewCircuit() != 0)
        std::abort();
    ParseInit();
    ClearErrors();
}

void release_circuit()
{
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
    gCircuit = nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ip_stop_program = stop;
    gCaseSensitive = size > 0 && (data[0] & 1);
    std::string text(reinterpret_cast<const char *>(data), size);

    start_parser();
    bool ended = fuzz_ends_fatally([&] {
        if (ip_parse_text(text.c_str()) == 0)
            FlattenInput(1);
    });
    release_circuit();
    // A fatal end leaves the parse half done (the hierarchy's directory
    // stack, the scanner's line): the expression text starts from a fresh
    // parser, as the next run would.
    if (ended) {
        start_parser();
        release_circuit();
    }

    fuzz_ends_fatally([&] {
        int position = 0;
        if (expr_node *tree = ceh_encode_expr_string(text.c_str(), &position))
            expr_free_string(expr_to_string(tree));
    });
    CleanUpParser();
    ClearErrors();
    return 0;
}
