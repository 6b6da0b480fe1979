// The VETMOS parameter-file reader under libFuzzer: each input is the whole
// contents of a parameter file, deciphered with the default key and read
// for its 60 values; a second pass reads the input as deciphered text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ardent_objects/vetmos_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string contents(reinterpret_cast<const char *>(data), size);
    std::string text, error;
    double values[kVetmosValues];
    if (vetmos_decipher(contents, kVetmosDefaultKey, "fuzz.vet", &text, &error))
        vetmos_read_values(text, "fuzz.vet", values, &error);
    vetmos_read_values(contents, "fuzz.vet", values, &error);
    return 0;
}
