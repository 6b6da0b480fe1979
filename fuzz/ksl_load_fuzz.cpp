// Loads arbitrary bytes as a token file: the loader must refuse damaged or
// hostile files with a message, never crash, never allocate by a count of the
// file alone, and leave the program builder as it found it. The file is read
// without running its top level, so no input can start programs or touch files.
// Every file is loaded into the base vocabulary alone: the words an earlier
// input defined are gone, and so are the names it interned (the interpreter
// keeps every name it has seen until it restarts), so a failure reproduces
// from its own bytes and no name is left only in the interning table when
// the process ends.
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
    static std::string path = "/tmp/ksl_load_fuzz." + std::to_string(getpid()) + ".ktf";
    (void)initialised;
    autil_restart();
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    int lists = aprg_num_lists();
    if (aload_file_no_execute(path.c_str(), "KSL"))
        aprg_free_instruction_list();
    if (aprg_num_lists() != lists)
        __builtin_trap();
    aerr_clear();
    return 0;
}
