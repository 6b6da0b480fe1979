// libFuzzer target for the netlist scanner and grammar and the expression-text
// parser: any input must parse or be reported, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "admin/admin.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/utils.h"

namespace {
[[noreturn]] void stop(int) { std::abort(); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Tokens longer than the scanner's limit end the program by design.
    if (size > 8192)
        return 0;
    ip_stop_program = stop;
    gCaseSensitive = size > 0 && (data[0] & 1);
    std::string text(reinterpret_cast<const char *>(data), size);
    global_input = nullptr;
    ip_init();
    ClearErrors();
    ip_parse_text(text.c_str());
    int position = 0;
    if (expr_node *tree = ceh_encode_expr_string(text.c_str(), &position))
        expr_free_string(expr_to_string(tree));
    // The next input's set-up releases what this parse left; the engine stays.
    ClearErrors();
    return 0;
}
