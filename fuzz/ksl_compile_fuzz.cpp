// Compiles arbitrary text as one extension-language command: the scanner, the
// grammar with its error recovery and the compiler must refuse bad input with a
// message, never crash, and leave the interpreter ready for the next text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ksl/ksl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    (void)initialised;
    std::string text(reinterpret_cast<const char *>(data), size);
    autil_check_syntax(text.c_str());
    return 0;
}
