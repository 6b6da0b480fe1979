// Debugging views of a sparse matrix: a printed summary with its pattern or
// values on the status output, and plain text dumps of its entries, of a
// vector and of its statistics. None of them changes the matrix.
#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "sparse/block_math.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

double ElementMagnitude(const SparseMatrix *matrix, const SparseElement *e)
{
    return matrix->IsComplex ? spcCmplxMagnitude(e) : spcMagnitude(e);
}

// Walks the whole column list from its head and compares row numbers, so it doesn't depend on the
// list being sorted. Both numbers are internal ones; null means that the position holds no
// element.
SparseElement *FindInColumn(SparseMatrix *matrix, int row, int col)
{
    for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
        if (e->Row == row)
            return e;
    return nullptr;
}

// Keeps the nonzero entries 1..limit in order from index 1: entry j then is
// the internal index of the j-th smallest external number.
void Pack(int *map, int limit)
{
    // Packing in place works because next never passes i, so an entry is read before it can be
    // overwritten. With limit 5 and internal rows 1, 2, 3 having external numbers 2, 5, 3, the
    // entries 0 1 3 0 2 become 1 3 2. What lies behind the packed part is left over and must not
    // be read.
    int next = 1;
    for (int i = 1; i <= limit; ++i)
        if (map[i] != 0)
            map[next++] = map[i];
}

// The coordinates a dump writes for an element of internal column `col`.
void DumpCoordinates(const SparseMatrix *matrix, const SparseElement *e, int col, int reordered, int *row_out,
                     int *col_out)
{
    *row_out = reordered ? e->Row : matrix->IntToExtRow[e->Row];
    *col_out = reordered ? col : matrix->IntToExtCol[col];
}

// Largest magnitude and smallest nonzero magnitude of the elements seen.
struct MagnitudeRange {
    // The start values are chosen so that the first nonzero magnitude replaces both. If only zeros
    // or no elements are added, smallest stays at DBL_MAX, above largest, and the callers test for
    // that before printing.
    double largest = 0.0;
    double smallest = DBL_MAX;
    // Zero-valued elements count as well, since the density is about stored positions and not
    // about values.
    int count = 0;
    void Add(const SparseMatrix *matrix, const SparseElement *e)
    {
        ++count;
        double magnitude = ElementMagnitude(matrix, e);
        if (magnitude > largest)
            largest = magnitude;
        if (magnitude != 0.0 && magnitude < smallest)
            smallest = magnitude;
    }
};

} // namespace

// Prints the matrix in bands of columns that fit a line, with all rows repeated for each band.
// Every position is looked up by a walk down its column, twice for complex values, so the cost
// grows at least with the square of the size.
void spPrint(SparseMatrix *matrix, int reordered, int data, int header)
{
    // Values may still sit in the compiled slots and fill-ins may be detached. Both have to be
    // back in the element lists before the lookups below read them.
    spcLeaveSlots(matrix);
    int size = matrix->Size;
    int limit = matrix->AllocExtSize;
    // Indexed by external number from 1, hence the extra entry. The zeros from calloc mark
    // external numbers without an internal index, which Pack then drops.
    int *rowmap = static_cast<int *>(std::calloc(static_cast<size_t>(limit) + 1, sizeof(int)));
    int *colmap = static_cast<int *>(std::calloc(static_cast<size_t>(limit) + 1, sizeof(int)));
    // Either allocation may have succeeded alone; free accepts null, so both can be passed. The
    // failure is reported only through ErrorCode, and nothing is printed.
    if (!rowmap || !colmap) {
        std::free(rowmap);
        std::free(colmap);
        matrix->ErrorCode = spNO_MEMORY;
        return;
    }
    // Inverts the internal-to-external translation. External numbers may have gaps, so Pack
    // afterwards turns the maps into a gapless list in ascending external order.
    for (int i = 1; i <= size; ++i) {
        rowmap[matrix->IntToExtRow[i]] = i;
        colmap[matrix->IntToExtCol[i]] = i;
    }
    Pack(rowmap, limit);
    Pack(colmap, limit);

    if (header) {
        status_printf("MATRIX SUMMARY\n\n");
        status_printf("Size of matrix = %1d x %1d.\n", size, size);
        if (matrix->IsReordered && reordered)
            status_printf("Matrix has been reordered.\n");
        status_printf("\n");
        status_printf(matrix->IsFactored ? "Matrix after factorization:\n" : "Matrix before factorization:\n");
    }
    // Collected while the elements are printed, so the summary needs no further pass over the
    // lists.
    MagnitudeRange range;

    // Columns per band. A pattern takes one character per column, and the header leaves room for a
    // five-character row label: 5 + 127 = 132. A value takes ten characters, so the same widths
    // give (127 + 1) / 10 = 12 columns with a header and 13 without.
    int group = header ? 127 : 132;
    if (data)
        group = (group + 1) / 10;
    // A pattern of size 300 with a header comes out as columns 1 to 127, 128 to 254 and 255 to
    // 300.
    for (int start = 1; start <= size; start += group) {
        int end = start + group - 1 < size ? start + group - 1 : size;
        // Translates a printed position to an internal column, which is what the column lists are
        // indexed by.
        auto column_of = [&](int j) { return reordered ? j : colmap[j]; };
        if (header) {
            if (data) {
                status_printf("    ");
                for (int j = start; j <= end; ++j)
                    status_printf(" %9d", matrix->IntToExtCol[column_of(j)]);
                status_printf("\n\n");
            } else if (reordered) {
                status_printf("Columns %1d to %1d.\n", start, end);
            } else {
                status_printf("Columns %1d to %1d.\n", matrix->IntToExtCol[colmap[start]],
                              matrix->IntToExtCol[colmap[end]]);
            }
        }
        for (int i = 1; i <= size; ++i) {
            int row = reordered ? i : rowmap[i];
            if (header) {
                // Only the reordered pattern is labelled with internal row numbers. Value listings
                // show external numbers in either order, matching their column headings.
                status_printf("%4d", reordered && !data ? i : matrix->IntToExtRow[row]);
                if (!data)
                    status_putchar(' ');
            }
            for (int j = start; j <= end; ++j) {
                SparseElement *e = FindInColumn(matrix, row, column_of(j));
                if (e)
                    range.Add(matrix, e);
                if (data)
                    e ? status_printf(" %9.3g", e->Real) : status_printf("       ...");
                else if (!e)
                    status_putchar('.');
                else
                    status_putchar(e->ConversionMatrix && spbIsReduced(e->ConversionMatrix) ? '\\' : 'x');
            }
            status_putchar('\n');
            // Imaginary parts go on a second line below the real ones. Each field is again ten
            // characters wide, and a missing element leaves blanks.
            if (matrix->IsComplex && data) {
                status_printf("    ");
                for (int j = start; j <= end; ++j) {
                    SparseElement *e = FindInColumn(matrix, row, column_of(j));
                    e ? status_printf(" %8.2gj", e->Imag) : status_printf("          ");
                }
                status_putchar('\n');
            }
        }
        status_putchar('\n');
    }

    if (header) {
        // Holds only if no nonzero element was seen; both figures then print as 0 instead of
        // DBL_MAX.
        if (range.smallest > range.largest)
            range.smallest = range.largest;
        status_printf("\nLargest element in matrix = %-1.4g.\n", range.largest);
        status_printf("Smallest element in matrix = %-1.4g.\n", range.smallest);
        // Unlike the range above, a zero on the diagonal counts here and makes the smallest
        // magnitude 0. Diagonal positions without an element are skipped.
        double largest_diag = 0.0, smallest_diag = DBL_MAX;
        for (int i = 1; i <= size; ++i) {
            SparseElement *diag = matrix->DiagElems[i];
            if (!diag)
                continue;
            double magnitude = ElementMagnitude(matrix, diag);
            if (magnitude > largest_diag)
                largest_diag = magnitude;
            if (magnitude < smallest_diag)
                smallest_diag = magnitude;
        }
        if (matrix->IsFactored) {
            status_printf("\nLargest diagonal element = %-1.4g.\n", largest_diag);
            status_printf("Smallest diagonal element = %-1.4g.\n", smallest_diag);
        } else {
            status_printf("\nLargest pivot element = %-1.4g.\n", largest_diag);
            status_printf("Smallest pivot element = %-1.4g.\n", smallest_diag);
        }
        // The product is formed in double because the square of the size can exceed an int: 50000
        // squared is 2.5e9.
        status_printf("\nDensity = %2.2f%%.\n", 100.0 * range.count / (static_cast<double>(size) * size));
        if (!matrix->NeedsReorder)
            status_printf("Number of fill-ins = %1d.\n", matrix->FillinCount);
    }
    status_putchar('\n');
    status_fflush(stdout);
    std::free(rowmap);
    std::free(colmap);
}

// Writes one line per element, column by column in list order. The first failed write clears ok,
// which stops both loops and is handed on to spcCloseDump, whose answer is returned.
int spFileMatrix(SparseMatrix *matrix, const char *name, const char *label, int reordered, int data, int header)
{
    spcLeaveSlots(matrix);
    FILE *file = spcOpenDump(name, "w");
    if (!file)
        return 0;
    bool ok = true;
    bool complex = matrix->IsComplex != 0;
    if (header) {
        // With factors in place the entries are no longer the loaded values, so the reader of the
        // dump is told. A pattern dump has no values to misread.
        if (matrix->IsFactored && data)
            ok = std::fprintf(file, "Warning : The following matrix is factored in to LU form.\n") >= 0;
        ok = ok && std::fprintf(file, "%s\n", label ? label : "") >= 0;
        ok = ok && std::fprintf(file, "%d\t%s\n", matrix->Size, complex ? "complex" : "real") >= 0;
    }
    for (int col = 1; ok && col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; ok && e; e = e->ColNext) {
            int r, c;
            DumpCoordinates(matrix, e, col, reordered, &r, &c);
            if (!data)
                ok = std::fprintf(file, "%d\t%d\n", r, c) >= 0;
            else if (complex)
                ok = std::fprintf(file, "%d\t%d\t%-.15g\t%-.15g\n", r, c, e->Real, e->Imag) >= 0;
            else
                ok = std::fprintf(file, "%d\t%d\t%-.15g\n", r, c, e->Real) >= 0;
        }
    // A line of zeros ends the entries. It can't be mistaken for one, since rows and columns count
    // from 1. Its fields match the entry lines, and it is written only together with the header.
    if (ok && header)
        ok = std::fprintf(file, !data ? "0\t0\n" : complex ? "0\t0\t0.0\t0.0\n" : "0\t0\t0.0\n") >= 0;
    return spcCloseDump(file, ok);
}

// Appends entries 1 to Size and skips ground's entry 0. A complex vector keeps entry i at 2i and
// 2i + 1, so entry 3 is read from positions 6 and 7.
int spFileVector(SparseMatrix *matrix, const char *name, double *vector)
{
    FILE *file = spcOpenDump(name, "a");
    if (!file)
        return 0;
    bool ok = true;
    for (int i = 1; ok && i <= matrix->Size; ++i)
        ok = (matrix->IsComplex ? std::fprintf(file, "%-.15g\t%-.15g\n", vector[2 * i], vector[2 * i + 1])
                                : std::fprintf(file, "%-.15g\n", vector[i])) >= 0;
    return spcCloseDump(file, ok);
}

int spFileStats(SparseMatrix *matrix, const char *name, const char *label)
{
    FILE *file = spcOpenDump(name, "a");
    if (!file)
        return 0;
    // Detached fill-ins are missing from the lists but still belong to the structure. Without them
    // the walk below would count too few elements, and subtracting FillinCount would give a wrong
    // initial number.
    spcAttachFillins(matrix);
    int size = matrix->Size;
    MagnitudeRange range;
    for (int col = 1; col <= size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            range.Add(matrix, e);
    if (!(range.largest > range.smallest))
        range.smallest = range.largest;
    int count = range.count;
    // Held as a double so that the averages below aren't integer divisions and the square in the
    // density can't overflow.
    double rows = size;
    int fillins = matrix->FillinCount;
    int written = 0;
    // Keeps the first negative result and ignores later ones, so a single test at the end covers
    // all the writes. The remaining lines are still attempted after a failure.
    auto put = [&](int result) { written = written < 0 ? written : result; };
    if (!matrix->IsFactored)
        put(std::fprintf(file, "Matrix has not been factored.\n"));
    put(std::fprintf(file, "|||  Starting new matrix  |||\n"));
    put(std::fprintf(file, "%s\n", label ? label : ""));
    put(std::fprintf(file, matrix->IsComplex ? "Matrix is complex.\n" : "Matrix is real.\n"));
    put(std::fprintf(file, "     Size = %d\n", size));
    // The walk counts circuit elements and fill-ins together: 28 counted with 6 fill-ins means 22
    // initial elements, or 2.2 per row at size 10.
    put(std::fprintf(file, "     Initial number of elements = %d\n", count - fillins));
    put(std::fprintf(file, "     Initial average number of elements per row = %f\n", (count - fillins) / rows));
    put(std::fprintf(file, "     Fill-ins = %d\n", fillins));
    put(std::fprintf(file, "     Average number of fill-ins per row = %f%%\n", fillins / rows));
    put(std::fprintf(file, "     Total number of elements = %d\n", count));
    put(std::fprintf(file, "     Average number of elements per row = %f\n", count / rows));
    put(std::fprintf(file, "     Density = %f%%\n", 100.0 * count / (rows * rows)));
    put(std::fprintf(file, "     Relative Threshold = %e\n", matrix->RelPivotThreshold));
    put(std::fprintf(file, "     Absolute Threshold = %e\n", matrix->AbsPivotThreshold));
    put(std::fprintf(file, "     Largest Element = %e\n", range.largest));
    put(std::fprintf(file, "     Smallest Element = %e\n\n\n", range.smallest));
    return spcCloseDump(file, written >= 0);
}
