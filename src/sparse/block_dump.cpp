// Text dumps of harmonic-balance block matrices and spectra for inspection.
// Unknown r, harmonic k has the real rows 2 (n (r - 1) + k) + 1 (real part)
// and the next one (imaginary part), so the dump reads as the expanded real
// system.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sparse/block_math.h"
#include "sparse/sparse_internal.h"

namespace {

bool WriteBlockEntries(FILE *file, SparseMatrix *matrix, SparseElement *e, int column, int reordered, int data,
                       int n)
{
    int r = e->Row, c = column;
    if (!reordered) {
        r = matrix->IntToExtRow[r];
        c = matrix->IntToExtCol[c];
    }
    int b = e->Bandwidth;
    for (int k = 0; k < n; ++k)
        for (int m = std::max(k - b + 1, 0); m < std::min(k + b, n); ++m) {
            int written;
            if (data) {
                const double *block = spbBlockAt(e, k, m);
                int row = 2 * (n * (r - 1) + k) + 1, col = 2 * (n * (c - 1) + m) + 1;
                written = std::fprintf(file, "%d\t%d\t%-.15g\n%d\t%d\t%-.15g\n%d\t%d\t%-.15g\n%d\t%d\t%-.15g\n", row,
                                       col, block[0], row + 1, col, block[2], row, col + 1, block[1], row + 1,
                                       col + 1, block[3]);
            } else {
                written = std::fprintf(file, "%d\t%d\n", n * (r - 1) + k + 1, -(n * (c - 1) + m + 1));
            }
            if (written < 0)
                return false;
        }
    return true;
}

// A dump name comes from netlist text: it may name the standard streams or a
// file of the working directory, never a path elsewhere.
bool PlainFileName(const char *name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

} // namespace

FILE *spcOpenDump(const char *name, const char *mode)
{
    if (name && std::strcmp(name, "stdout") == 0)
        return stdout;
    if (name && std::strcmp(name, "stderr") == 0)
        return stderr;
    return PlainFileName(name) ? std::fopen(name, mode) : nullptr;
}

int spcCloseDump(FILE *file, bool written)
{
    if (file == stdout || file == stderr)
        return written && std::fflush(file) == 0 ? 1 : 0;
    bool closed = std::fclose(file) == 0;
    return written && closed ? 1 : 0;
}

int spbFileMatrix(SparseMatrix *matrix, const char *name, const char *label, int reordered, int data, int header)
{
    FILE *file = spcOpenDump(name, "w");
    if (!file)
        return 0;
    int n = spbFrequencyCount();
    bool ok = true;
    if (header) {
        if (matrix->BlockFactored && data)
            ok = std::fprintf(file, "Warning : Following matrix is factored in to LU form.\n") >= 0;
        ok = ok && std::fprintf(file, "%s\n", label ? label : "") >= 0;
        ok = ok && std::fprintf(file, "%d\treal\n", (data ? 2 : 1) * matrix->Size * n) >= 0;
    }
    for (int j = 1; ok && j <= matrix->Size; ++j)
        for (SparseElement *e = matrix->ColHeads[j]; ok && e; e = e->ColNext)
            ok = WriteBlockEntries(file, matrix, e, j, reordered, data, n);
    if (ok && header) {
        // A failure of the closing line of a structure dump is not counted.
        int last = std::fprintf(file, data ? "0\t0\t0.0\n" : "0 0\n");
        ok = data ? last >= 0 : true;
    }
    return spcCloseDump(file, ok);
}

int spbFileVector(SparseMatrix *matrix, const char *name, SpectralVector **vectors)
{
    FILE *file = spcOpenDump(name, "a");
    if (!file)
        return 0;
    int n = spbFrequencyCount();
    bool ok = true;
    for (int i = 1; ok && i <= matrix->Size; ++i)
        for (int k = 0; ok && k < n; ++k) {
            if (vectors[i])
                ok = std::fprintf(file, "%-.15g\n%-.15g\n", vectors[i][k].Re, vectors[i][k].Im) >= 0;
            else
                ok = std::fprintf(file, "0\n0\n") >= 0;
        }
    return spcCloseDump(file, ok);
}
