// libFuzzer target over the RLGC matrix file reader: the first byte of the
// input gives the number of coupled lines (1 to 4), the rest is written to a
// scratch file that the reader reads as a run would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "devices/pcb/rlgc_file.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int n = 1 + data[0] % 4;
    if (!fuzz_write_scratch(data + 1, size - 1))
        return 0;
    std::vector<double> C(n * n), Cair(n * n), R(2 * n * n), G(n * n);
    pcb::read_rlgc_file(fuzz_scratch_path().c_str(), n, C.data(), Cair.data(), R.data(), G.data());
    return 0;
}
