// libFuzzer target over the dataset name resolver's alias file: the first
// byte of the input picks the letter-case rule, the rest is written to a
// scratch file that the alias database reads as a run would; the aliases it
// gives are then looked up, dumped and substituted into a few texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "datasetint/resolver.h"
#include "qcl/qcl.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (!fuzz_write_scratch(data + 1, size - 1))
        return 0;
    DSalias *db = DSalias_new(fuzz_scratch_path().c_str(), "/tmp", data[0] & 1);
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
