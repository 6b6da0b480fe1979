// The harmonic-balance solution file: the phasors of every unknown at every
// analysis frequency, each frequency labelled by its mixing vector, so that
// an analysis with another frequency plan takes over the frequencies the two
// share. Numbers are in the writer's byte order; a probe value tells the
// reader whether to reverse them.
#include "analyses/hb/hb_solution_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "fourier/fourier.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"
#include "utils/arrays.h"
#include "utils/utils.h"

namespace {

constexpr char kFileTag[] = "HB_Solution_File"; // 16 characters, written without a terminator
constexpr char kToneTag[] = "Tone";
// Compared for exact equality on reading, so changing a digit would make the files already written
// unreadable.
constexpr double kProbe = 3.14159;

// The first failed write clears ok and turns later ones into no-ops, so the caller tests it once
// at the end. The file stays the caller's to close.
struct Writer {
    FILE *file;
    bool ok = true;
    void bytes(const void *data, size_t size)
    {
        if (ok && std::fwrite(data, 1, size, file) != size)
            ok = false;
    }
    // Narrowed to a fixed four bytes, the width that Reader::int32 expects.
    void int32(int value)
    {
        std::int32_t v = value;
        bytes(&v, sizeof v);
    }
    void real(double value) { bytes(&value, sizeof value); }
};

// As in Writer, a failure sticks. Later reads then yield zeros instead of leftover memory, so a
// caller must test ok before it believes a value. swap applies to numbers only; tags are read with
// reverse false.
struct Reader {
    FILE *file;
    bool swap = false;
    bool ok = true;
    void bytes(void *data, size_t size, bool reverse)
    {
        if (!ok || std::fread(data, 1, size, file) != size) {
            ok = false;
            std::memset(data, 0, size);
            return;
        }
        if (reverse)
            std::reverse(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
    }
    int int32()
    {
        std::int32_t v = 0;
        bytes(&v, sizeof v, swap);
        return v;
    }
    double real()
    {
        double v = 0.0;
        bytes(&v, sizeof v, swap);
        return v;
    }
};

// Used once the file is open: it reports, closes the file and yields the loader's error value, so
// a return through it leaks no handle. The text must hold exactly one %s, for the path.
int format_error(const char *text, const char *path, FILE *file)
{
    PrintErrorMessages(5, nullptr, text, path);
    if (file)
        std::fclose(file);
    return 4;
}

} // namespace

void SaveBinaryHB_Solution(const char *path, int fundamentals)
{
    CircuitData *data = gCircuit;
    FILE *file = qcl_fopen(path, "wb");
    if (!file) {
        PrintErrorMessages(3, nullptr, "Unable to open file %s. HB results will not be saved.\n", path);
        return;
    }
    Writer w{file};
    int unknowns = data->NumUnknowns, count = data->NumFreqs;
    // The order of these header fields, and of the tone, vector and phasors in a record, has to
    // match LoadBinaryHB_Solution. With 10 unknowns and 2 fundamentals a record takes 4 + 8 + 160
    // = 172 bytes.
    w.bytes(kFileTag, 16);
    w.real(kProbe);
    w.int32(unknowns);
    w.int32(count);
    w.int32(fundamentals);
    for (int k = 0; k < count; ++k) {
        int vector[kMaxFundamentals] = {};
        GetOmegaVector(k, vector);
        w.bytes(kToneTag, 4);
        for (int f = 0; f < fundamentals; ++f)
            w.int32(vector[f]);
        // Physical orientation: an entry at a negative frequency is held conjugated.
        double sign = data->OmegaList[k] < 0 ? -1.0 : 1.0;
        for (int i = 1; i <= unknowns; ++i) {
            const SpectralVector &x = data->SolutionSpectrumList[i][k];
            w.real(x.Re);
            w.real(sign * x.Im);
        }
    }
    // Closed before ok is tested, so that it happens on failure too. Buffered data may be written
    // only now, so a full disk can first show up here.
    bool closed = std::fclose(file) == 0;
    if (!w.ok || !closed) {
        PrintErrorMessages(3, nullptr, "Unable to write file %s. HB results will not be saved.\n", path);
        return;
    }
    status_printf("\n** Wrote solution to %s. **\n\n", path);
}

// Overwrites only those frequencies of the present solution that the file also has; the others
// keep their values. Returns 0, or 4 after reporting an error.
int LoadBinaryHB_Solution(const char *path, int fundamentals)
{
    CircuitData *data = gCircuit;
    const char *why = nullptr;
    FILE *file = qcl_fopen_regular(path, "rb", &why);
    if (!file) {
        if (why == kQclNotRegular)
            PrintErrorMessages(5, nullptr, "Unable to open HB solution file %s: %s.", path, why);
        else
            PrintErrorMessages(5, nullptr, "Unable to open HB solution file %s.", path);
        return 4;
    }
    Reader r{file};
    char tag[16];
    r.bytes(tag, 16, false);
    double probe = 0.0;
    // Read without reversal, since this value is what decides the byte order. If it matches
    // neither as read nor reversed, the file is refused.
    r.bytes(&probe, sizeof probe, false);
    if (r.ok && probe != kProbe) {
        std::reverse(reinterpret_cast<unsigned char *>(&probe), reinterpret_cast<unsigned char *>(&probe) + 8);
        r.swap = true;
    }
    if (!r.ok || std::memcmp(tag, kFileTag, 16) != 0 || probe != kProbe)
        return format_error("Unrecognized format in HB solution file %s.", path, file);
    int unknowns = r.int32();
    // Unknowns are matched by number alone, so the counts must agree. Passing this test also
    // bounds the buffer allocated below by the size of the circuit.
    if (!r.ok || unknowns != data->NumUnknowns)
        return format_error("HB solution file %s is incompatible with circuit.", path, file);
    int records = r.int32();
    int stored = r.int32();
    // The mixing vector holds at most twelve fundamentals; counts beyond
    // what the file can hold are no solution file.
    if (!r.ok || records < 0 || stored < 0 || stored > kMaxFundamentals)
        return format_error("Bad format in HB solution file %s.", path, file);
    // Real and imaginary parts alternate: unknown 3 is at 4 and 5.
    std::vector<double> values(2 * (size_t)unknowns);
    for (int record = 0; record < records; ++record) {
        char tone[4];
        r.bytes(tone, 4, false);
        if (!r.ok || std::memcmp(tone, kToneTag, 4) != 0)
            return format_error("Bad format in HB solution file %s.", path, file);
        // Zeroed for every record, so a file with fewer fundamentals still fits: a stored [2] is
        // looked up as [2,0] in a two-tone plan.
        int vector[kMaxFundamentals] = {};
        for (int f = 0; f < stored; ++f)
            vector[f] = r.int32();
        for (double &v : values)
            v = r.real();
        // A file that ends inside a record is refused; what was stored
        // before it stays.
        if (!r.ok)
            return format_error("Bad format in HB solution file %s.", path, file);
        int position = -1, conjugate = 0;
        // A frequency outside the present plan is passed over. Its record has already been read in
        // full, so the next one starts at its tag.
        if (!GetOmegaIndex(0, fundamentals, vector, &position, nullptr, &conjugate) || position < 0 ||
            position >= data->NumFreqs)
            continue;
        double sign = data->OmegaList[position] < 0 ? -1.0 : 1.0;
        for (int i = 1; i <= unknowns; ++i) {
            SpectralVector &x = data->SolutionSpectrumList[i][position];
            x.Re = values[2 * (size_t)(i - 1)];
            // Undoes the orientation applied on saving: a stored 0.5 - j 0.25 becomes 0.5 + j 0.25
            // where this plan holds the entry at a negative frequency. At DC the phasor is real,
            // so the imaginary part is forced to 0.
            x.Im = position == 0 ? 0.0 : sign * values[2 * (size_t)(i - 1) + 1];
        }
    }
    std::fclose(file);
    status_printf("\n** Read in solution from %s. **\n\n", path);
    status_fflush(stdout);
    return 0;
}
