// Compiles arbitrary text as one extension-language command: the scanner, the
// grammar with its error recovery and the compiler must refuse bad input with a
// message, never crash, and leave the interpreter ready for the next text.
// The same text is also compiled into a token file, which the loader must then
// accept whenever the compile succeeded (it is read back without running).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    static std::string path = "/tmp/ksl_compile_fuzz." + std::to_string(getpid()) + ".ktf";
    (void)initialised;
    std::string text(reinterpret_cast<const char *>(data), size);
    autil_check_syntax(text.c_str());
    int lists = aprg_num_lists();
    autil_error_level(2);
    // A text that ends at its first NUL byte may be empty, and an empty text writes no file.
    if (agram_compile_comd(text.c_str(), path.c_str()) && text.c_str()[0]) {
        if (!aload_file_no_execute(path.c_str(), "KSL"))
            __builtin_trap();
        aprg_free_instruction_list();
    }
    autil_error_level(0);
    aerr_clear();
    std::remove(path.c_str());
    if (aprg_num_lists() != lists)
        __builtin_trap();
    return 0;
}
