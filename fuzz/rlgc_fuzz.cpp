// libFuzzer target over the RLGC matrix file reader: the first byte of the
// input gives the number of coupled lines (1 to 4), the rest is written to a
// scratch file that the reader reads as a run would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "devices/pcb/rlgc_file.h"

namespace {

// One scratch file per process, removed at exit.
const std::string &scratch_path()
{
    static std::string path = [] {
        char name[] = "/tmp/rlgc_fuzz_XXXXXX";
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
    const int n = 1 + data[0] % 4;
    FILE *file = std::fopen(scratch_path().c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
    if (std::fclose(file) != 0 || !written)
        return 0;
    std::vector<double> C(n * n), Cair(n * n), R(2 * n * n), G(n * n);
    pcb::read_rlgc_file(scratch_path().c_str(), n, C.data(), Cair.data(), R.data(), G.data());
    return 0;
}
