// libFuzzer target over the dataset name resolver's alias file: the first
// byte of the input picks the letter-case rule, the rest is written to a
// scratch file that the alias database reads as a run would; the aliases it
// gives are then looked up, dumped and substituted into a few texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "datasetint/resolver.h"
#include "qcl/qcl.h"

namespace {

// One scratch file per process, removed at exit.
const std::string &scratch_path()
{
    static std::string path = [] {
        char name[] = "/tmp/alias_file_fuzz_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        std::atexit([] { std::remove(scratch_path().c_str()); });
        return std::string(fd >= 0 ? name : "");
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || scratch_path().empty())
        return 0;
    FILE *file = std::fopen(scratch_path().c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
    if (std::fclose(file) != 0 || !written)
        return 0;
    DSalias *db = DSalias_new(scratch_path().c_str(), "/tmp", data[0] & 1);
    if (!db)
        return 0;
    for (const char *name : {"hm", "x", "a.b", "", "S21"})
        (void)DSalias_lookup(db, name);
    if (FILE *sink = std::fopen("/dev/null", "w")) {
        DSalias_dump(db, sink);
        std::fclose(sink);
    }
    for (const char *text : {"mag(hm/vin)", "x + a.b*x", "dB(S21) - hm"})
        if (char *substituted = DSexpr_ifc_substitute_aliases_generic(db, text))
            gmem_kv_free(substituted);
    DSalias_delete(db);
    return 0;
}
