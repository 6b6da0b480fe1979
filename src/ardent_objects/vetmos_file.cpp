// The VETMOS parameter file: its header, the byte transform and the reader
// of its parameter text (the format is described in vetmos_file.h).
#include "ardent_objects/vetmos_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qcl/regular_file.h"

// The extern declarations in the header give these two constants external linkage; a const pointer
// defined without them would be local to this file.
const char *const kVetmosHeaderStart = "ZVKELVOSIM VETMOS parameter file, format ";
const char *const kVetmosDefaultKey = "zvkelvosim";

std::string vetmos_key()
{
    const char *key = std::getenv("VETMOS_KEY");
    // A variable that is set but empty counts as unset. The text is copied at once because a later
    // change of the environment may invalidate getenv's pointer.
    return key && *key ? std::string(key) : std::string(kVetmosDefaultKey);
}

void vetmos_transform(std::string &text, const std::string &key)
{
    // An empty key would make the index below a remainder by zero, so the text stays as it is.
    if (key.empty())
        return;
    // The key repeats along the text: with a 10-byte key, byte 10 meets key byte 0 again. A second
    // pass restores the text: 0x41 ^ 0x7a = 0x3b, and 0x3b ^ 0x7a = 0x41.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) ^
                                    static_cast<unsigned char>(key[i % key.size()]));
}

std::string vetmos_encipher(const std::string &plain, const std::string &key)
{
    std::string body = plain;
    vetmos_transform(body, key);
    return std::string(kVetmosHeaderStart) + std::to_string(kVetmosFormat) + "\n" + body;
}

bool vetmos_decipher(const std::string &contents, const std::string &key, const std::string &file,
                     std::string *text, std::string *error)
{
    const size_t start = std::strlen(kVetmosHeaderStart);
    const size_t end = contents.find('\n');
    // The expected start contains no newline, so once it matches, the first newline lies at or
    // after start and the subtraction below cannot wrap.
    if (contents.compare(0, start, kVetmosHeaderStart) != 0 || end == std::string::npos) {
        *error = "`" + file + "' is not a VETMOS parameter file: its first line does not name one";
        return false;
    }
    std::string version = contents.substr(start, end - start);
    if (!version.empty() && version.back() == '\r')
        version.pop_back();
    // Compared as text, not as a number: `1' passes, `01' or `1 ' is refused.
    if (version != std::to_string(kVetmosFormat)) {
        *error = "`" + file + "' is a VETMOS parameter file of format `" + version.substr(0, 20) +
                 "', which this version does not read (it reads format " + std::to_string(kVetmosFormat) + ")";
        return false;
    }
    *text = contents.substr(end + 1);
    // The header must be cut off first, because key byte 0 belongs to the first byte after it. A
    // wrong key goes unnoticed here and can only show up when the values are read.
    vetmos_transform(*text, key);
    return true;
}

bool vetmos_read_file(const std::string &file, const std::string &key, std::string *text, std::string *error)
{
    const char *why = nullptr;
    std::FILE *in = qcl_fopen_regular(file.c_str(), "rb", &why);
    if (!in) {
        *error = "Cannot open the VETMOS parameter file `" + file + "': " + why;
        return false;
    }
    std::string contents;
    bool ok = true;
    try {
        char block[4096];
        size_t got;
        while (ok && (got = std::fread(block, 1, sizeof block, in)) > 0) {
            // Tested before the block is appended, so contents never exceeds the limit; a file of
            // exactly 1048576 bytes is still accepted.
            if (static_cast<long>(contents.size() + got) > kVetmosMaxFileBytes) {
                *error = "The VETMOS parameter file `" + file + "' is longer than " +
                         std::to_string(kVetmosMaxFileBytes) + " bytes";
                ok = false;
            } else {
                contents.append(block, got);
            }
        }
        // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
        if (ok && std::ferror(in)) {
            *error = "Cannot read the VETMOS parameter file `" + file + "'";
            ok = false;
        }
    } catch (const std::bad_alloc &) {
        *error = "Out of memory reading the VETMOS parameter file `" + file + "'";
        ok = false;
    }
    // Failures after the opening only clear ok instead of returning, so the file is closed on
    // those paths too.
    std::fclose(in);
    return ok && vetmos_decipher(contents, key, file, text, error);
}

VetmosValues vetmos_read_values(const std::string &text, const std::string &file, double values[kVetmosValues],
                                std::string *error)
{
    int count = 0;
    long line_number = 0;
    size_t at = 0;
    // Reading stops at the last value needed, so later lines are not examined, not even empty
    // ones.
    while (count < kVetmosValues && at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Steps past the newline. A newline ending the text leaves at equal to the size, so it
        // does not count as an empty line.
        at = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            *error = "load_vantrix_pars2: Bad Model File= " + file;
            return VetmosValues::kEmptyLine;
        }
        if (line[0] == '%' || line[0] == '#')
            continue;
        double value = 0;
        // Suppressed conversions are not counted, so 1 means the number was read. Blanks around
        // the sign matter: `a = 2.5' gives 2.5, but in `a=2.5' the name conversion takes
        // everything. The finite test is needed because %lf also accepts inf and nan.
        if (std::sscanf(line.c_str(), "%*s %*c %lf", &value) != 1 || !std::isfinite(value)) {
            *error = "VETMOS parameter file `" + file + "', line " + std::to_string(line_number) +
                     ": no finite value in the form `name = value'";
            return VetmosValues::kRefused;
        }
        // Position alone decides the slot; the name is not compared. Values stored before a
        // refusal remain in the array.
        values[count++] = value;
    }
    if (count < kVetmosValues) {
        *error = "The VETMOS parameter file `" + file + "' holds " + std::to_string(count) + " of the " +
                 std::to_string(kVetmosValues) + " parameter values";
        return VetmosValues::kRefused;
    }
    return VetmosValues::kRead;
}
