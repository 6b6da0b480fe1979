// MATLAB scripts that rebuild a sparse matrix or a harmonic-balance block
// matrix (real 2F x 2F blocks, or complex blocks over the two-sided
// harmonics -(F-1)..F-1), with the names of the unknowns beside them. Every
// write and the close are checked; names go through the dump-name rule.
#include <cstdio>
#include <cstring>

#include "sparse/block_math.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

int gMatlabCount = 0;

// Coordinates of an element of internal column `col`: internal when
// `reordered`, else external.
void coordinates(const SparseMatrix *matrix, const SparseElement *e, int col, int reordered, int *r, int *c)
{
    *r = reordered ? e->Row : matrix->IntToExtRow[e->Row];
    *c = reordered ? col : matrix->IntToExtCol[col];
}

const char *unknown_name(int i)
{
    const char *name = SignalName(i);
    return name ? name : "";
}

// Tracks the first failed write; later writes are skipped.
struct Writer {
    FILE *file;
    bool ok = true;
    template <typename... Args> void operator()(const char *format, Args... args)
    {
        if (ok)
            ok = std::fprintf(file, format, args...) >= 0;
    }
};

// Every block (n, k) of every element with a conversion matrix, rows and
// columns from F - 1 down (the diagonal alone of a reduced one), with the
// element's coordinates (internal when the matrix is reordered); "\n\n\n"
// before each element.
template <typename Visit> void for_each_block(SparseMatrix *matrix, Writer &put, int F, Visit visit)
{
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            if (!e->ConversionMatrix)
                continue;
            int R, C;
            coordinates(matrix, e, col, matrix->IsReordered, &R, &C);
            bool reduced = spbIsReduced(e->ConversionMatrix);
            put("\n\n\n");
            for (int n = F - 1; n >= 0; --n)
                for (int k = F - 1; k >= 0; --k)
                    if (!reduced || k == n)
                        visit(R, C, n, k, static_cast<const double *>(spbBlockAt(e, n, k)));
        }
}

// The stacking of the blocks into J, row by row.
void write_stack(Writer &put, int size)
{
    put("\n\n\nJ = [ \n");
    for (int i = 1; i <= size; ++i) {
        for (int k = 1; k <= size; ++k)
            put("B%d_%d ", i, k);
        put(";\n");
    }
    put("];");
}

} // namespace

bool printNodeMap(FILE *file)
{
    Writer put{file};
    int nodes = gCircuit ? gCircuit->NumUnknowns : 0;
    for (int i = 0; i < nodes; ++i) {
        if (i == 0)
            put("NodeMap = str2mat( ...\n");
        else if (i % 10 == 0)
            put(");\nNodeMap = str2mat(NodeMap");
        if (i > 0)
            put(", ");
        put("...\n  '%s'", unknown_name(i + 1));
    }
    put(");\n");
    return put.ok;
}

int spMatLabMatrix(SparseMatrix *matrix, const char *base, const char *label, int reordered)
{
    spcLeaveSlots(matrix);
    int count = ++gMatlabCount;
    FILE *file = nullptr;
    if (base && (!std::strcmp(base, "stdout") || !std::strcmp(base, "stderr"))) {
        file = spcOpenDump(base, "w");
    } else {
        char name[128];
        int length = std::snprintf(name, sizeof name, "%s%d.m", base ? base : "", count);
        if (length < 0 || length >= (int)sizeof name)
            return 0; // a name that does not fit is refused, not cut
        file = spcOpenDump(name, "w");
    }
    if (!file)
        return 0;
    Writer put{file};
    if (matrix->IsFactored)
        put("%% Warning : The following matrix is factored in to LU form.\n");
    put("%% %s %d\n", label ? label : "", count);
    put("A =\tzeros(%d);\n", matrix->Size);
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            int r, c;
            coordinates(matrix, e, col, reordered, &r, &c);
            if (matrix->IsComplex)
                put("A(%d, %d) =\t%-.15g %-+.15gi;\n", r, c, e->Real, e->Imag);
            else
                put("A(%d, %d) =\t%-.15g;\n", r, c, e->Real);
        }
    put.ok = put.ok && printNodeMap(file);
    return spcCloseDump(file, put.ok);
}

int spbBlockMatrixToMatlab(SparseMatrix *matrix, const char *name)
{
    if (!matrix->IsBlockMatrix)
        return 4;
    FILE *file = spcOpenDump(name, "w");
    if (!file)
        return 4;
    Writer put{file};
    int size = matrix->Size, F = spbFrequencyCount();
    for (int i = 1; i <= size; ++i)
        put("n%d = '%s';\n\n\n", i, unknown_name(i));
    for (int i = 1; i <= size; ++i)
        for (int k = 1; k <= size; ++k)
            put("B%d_%d = zeros(%d, %d);\n", i, k, 2 * F, 2 * F);
    for_each_block(matrix, put, F, [&](int R, int C, int n, int k, const double *b) {
        put("B%d_%d(%d,%d) = %e;\n", R, C, 2 * n + 2, 2 * k + 2, b[3]);
        put("B%d_%d(%d,%d) = %e;\n", R, C, 2 * n + 2, 2 * k + 1, b[2]);
        put("B%d_%d(%d,%d) = %e;\n", R, C, 2 * n + 1, 2 * k + 2, b[1]);
        put("B%d_%d(%d,%d) = %e;\n", R, C, 2 * n + 1, 2 * k + 1, b[0]);
    });
    write_stack(put, size);
    return spcCloseDump(file, put.ok) ? 0 : 4;
}

int spbBlockMatrixToComplexMatlab(SparseMatrix *matrix, SpectralVector **rhs, const char *name)
{
    if (!matrix->IsBlockMatrix)
        return 4;
    FILE *file = spcOpenDump(name, "w");
    if (!file)
        return 4;
    Writer put{file};
    int size = matrix->Size, F = gCircuit->NumLargeSignalFreqs, N = 2 * F - 1;
    for (int i = 1; i <= size; ++i)
        for (int k = 1; k <= size; ++k)
            put("B%d_%d = zeros(%d, %d);\n", i, k, N, N);
    for (int i = 1; i <= size; ++i)
        put("n%d = '%s';\n\n\n", i, unknown_name(i));
    for_each_block(matrix, put, F, [&](int R, int C, int n, int k, const double *b) {
        // The real 2x2 block acting on (Re, Im) is X -> P X + A conj(X) with
        // P = ((b11 + b22) + j (b21 - b12)) / 2 and A = ((b11 - b22) + j (b21 +
        // b12)) / 2; a DC input counts twice.
        double scale = k == 0 ? 2.0 : 1.0;
        double A = scale * (b[0] - b[3]) / 2, B = scale * (b[2] - b[1]) / 2;
        double P = scale * (b[0] + b[3]) / 2, Q = scale * (b[1] + b[2]) / 2;
        const char *line = "B%d_%d(%d,%d) = %e + j*(%e);\n";
        if (n != 0) {
            put(line, R, C, F + n, F + k, P, B);
            put(line, R, C, F - n, F + k, A, -Q);
            if (k != 0) {
                put(line, R, C, F + n, F - k, A, Q);
                put(line, R, C, F - n, F - k, P, -B);
            }
        } else {
            put(line, R, C, F, F + k, P, B);
            if (k != 0)
                put(line, R, C, F, F - k, A, Q);
        }
    });
    if (rhs) {
        int base = F;
        for (int i = 1; i <= size; ++i) {
            put("\n\n\n");
            for (int n = F - 1; n >= 0; --n) {
                SpectralVector x = rhs[i] ? rhs[i][n] : SpectralVector{0.0, 0.0};
                // Row base + n is harmonic +n, as in the blocks above.
                if (n != 0) {
                    put("rhs(%d,1) = %e + j*(%e);\n", base + n, x.Re, x.Im);
                    put("rhs(%d,1) = %e + j*(%e);\n", base - n, x.Re, -x.Im);
                } else {
                    put("rhs(%d,1) = %e + j*(%e);\n", base, 2 * x.Re, 2 * x.Im);
                }
            }
            base += N;
        }
    }
    write_stack(put, size);
    return spcCloseDump(file, put.ok) ? 0 : 4;
}

void reinit_sp_matlab() { gMatlabCount = 0; }
