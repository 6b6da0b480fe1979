// The RLGC matrix file (see rlgc_file.h).
#include "devices/pcb/rlgc_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "linpackd/linpackd.h"
#include "qcl/regular_file.h"
#include "utils/utils.h"

namespace pcb {

namespace {

// n x n matrices of ints stay within the int range the callers index with.
constexpr int kLargestOrder = 46340;

bool order_ok(int n) { return n >= 1 && n <= kLargestOrder; }

struct FileCloser {
    std::FILE *file = nullptr;
    ~FileCloser()
    {
        if (file)
            std::fclose(file);
    }
};

// The tokens of a line: separated by blanks, tabs and the line end.
std::vector<std::string> tokens_of(const char *line)
{
    std::vector<std::string> tokens;
    const char *p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            ++p;
        if (p > start)
            tokens.emplace_back(start, p);
    }
    return tokens;
}

bool same_word(const std::string &token, const char *word) { return strcasecmp(token.c_str(), word) == 0; }

// A whole token as a real.
bool real_of(const std::string &token, double *x)
{
    char *end = nullptr;
    errno = 0;
    *x = std::strtod(token.c_str(), &end);
    return end && end != token.c_str() && *end == '\0' && errno != ERANGE;
}

// The next line into buffer: 1, 0 at the end of the file, -1 for a line
// that does not fit (reported).
int next_line(std::FILE *file, char *buffer, const char *path, int number)
{
    if (!std::fgets(buffer, kRlgcLineSize, file))
        return 0;
    const size_t length = std::strlen(buffer);
    if (length + 1 == static_cast<size_t>(kRlgcLineSize) && buffer[length - 1] != '\n' && !std::feof(file)) {
        status_printf("Line %d of %s is longer than %d characters.\n", number, path, kRlgcLineSize - 1);
        return -1;
    }
    return 1;
}

// Why the five values of a data line cannot be those of a line, or null:
// every value is finite, and a line's own capacitance and inductance (the
// diagonal terms of C and L) are positive.
const char *value_fault(const double values[5], bool diagonal)
{
    for (int k = 0; k < 5; ++k)
        if (!std::isfinite(values[k]))
            return "holds a value that is not finite";
    if (diagonal && values[0] <= 0)
        return "gives a line's own capacitance (C on the diagonal) that is not positive";
    if (diagonal && values[1] <= 0)
        return "gives a line's own inductance (L on the diagonal) that is not positive";
    return nullptr;
}

} // namespace

bool invert_real_matrix(int n, const double *a, double *inverse)
{
    if (!order_ok(n))
        return false;
    const size_t size = static_cast<size_t>(n) * n;
    std::unique_ptr<double[]> factors(new (std::nothrow) double[size]);
    std::unique_ptr<int[]> pivots(new (std::nothrow) int[static_cast<size_t>(n)]);
    std::unique_ptr<double[]> column(new (std::nothrow) double[static_cast<size_t>(n)]);
    if (!factors || !pivots || !column)
        return false;
    // LINPACK keeps columns: the transpose of a row-major matrix.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            factors[static_cast<size_t>(k) * n + i] = a[static_cast<size_t>(i) * n + k];
    int lda = n, order = n, info = 0, job = 0;
    dgefa_(factors.get(), &lda, &order, pivots.get(), &info);
    if (info != 0)
        return false;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i)
            column[static_cast<size_t>(i)] = i == j ? 1.0 : 0.0;
        dgesl_(factors.get(), &lda, &order, pivots.get(), column.get(), &job);
        for (int i = 0; i < n; ++i)
            inverse[static_cast<size_t>(i) * n + j] = column[static_cast<size_t>(i)];
    }
    return true;
}

int write_rlgc_file(const char *path, int n, const double *C, const double *Cair, const double *R, const double *G)
{
    if (!path || !*path || !order_ok(n))
        return 0;
    const size_t size = static_cast<size_t>(n) * n;
    std::unique_ptr<double[]> L(new (std::nothrow) double[size]);
    if (!L) {
        PrintError(3, "Writing the RLGC file %s.\n", path);
        return 0;
    }
    if (!invert_real_matrix(n, Cair, L.get())) {
        PrintError(1, "The air capacitance matrix for %s is singular; the file is not written.\n", path);
        return 0;
    }
    // The matrices go to a file beside the old one, which they replace only
    // when every line is written; what is not a regular file (a device, a
    // pipe, a folder) is never replaced.
    struct stat info {};
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        PrintError(1, "Cannot write %s: %s\n", path, kQclNotRegular);
        return 0;
    }
    const std::string scratch = std::string(path) + ".part";
    FileCloser out;
    out.file = std::fopen(scratch.c_str(), "w");
    if (!out.file) {
        PrintError(1, "Cannot open %s\n", path);
        return 0;
    }
    bool written = std::fprintf(out.file, "BEGIN DSCR(RLGC)\n") > 0 &&
                   std::fprintf(out.file, "! C[i][j]/eps0  L[i][j]/mu0  Rdc[i][j]  Rhf[i][j]/sqrt(f_GHz) "
                                          "G[i][j]/omega*eps0\n") > 0 &&
                   std::fprintf(out.file, "%% C(real)  L(real)  Rdc(real)  Rhf(real) G(real)\n") > 0;
    for (int j = 0; j < n && written; ++j)
        for (int i = 0; i < n && written; ++i) {
            const size_t k = static_cast<size_t>(i) * n + j;
            written = std::fprintf(out.file, "%g %g %g %g %g\n", C[k], L[k], R[k], R[size + k], G[k]) > 0;
        }
    written = written && std::fprintf(out.file, "END\n") > 0;
    written = written && std::fflush(out.file) == 0 && !std::ferror(out.file);
    const int closed = std::fclose(out.file);
    out.file = nullptr;
    if (!written || closed != 0 || std::rename(scratch.c_str(), path) != 0) {
        std::remove(scratch.c_str());
        PrintError(1, "Cannot write %s\n", path);
        return 0;
    }
    return 1;
}

int read_rlgc_file(const char *path, int n, double *C, double *Cair, double *R, double *G)
{
    if (!path || !*path || !order_ok(n))
        return 0;
    FileCloser in;
    const char *why = nullptr;
    in.file = qcl_fopen_regular(path, "r", &why);
    if (!in.file) {
        if (why == kQclNotRegular)
            status_printf("Cannot read the RLGC file %s: %s\n", path, kQclNotRegular);
        return 0;
    }
    const size_t size = static_cast<size_t>(n) * n;
    std::unique_ptr<double[]> L(new (std::nothrow) double[size]);
    if (!L) {
        PrintError(3, "Reading the RLGC file %s.\n", path);
        return 0;
    }
    char buffer[kRlgcLineSize];
    int number = 0, got = 0;
    bool begun = false;
    while (!begun && (got = next_line(in.file, buffer, path, ++number)) > 0) {
        const std::vector<std::string> tokens = tokens_of(buffer);
        begun = !tokens.empty() && same_word(tokens[0], "BEGIN");
    }
    if (!begun && got < 0)
        return 0;
    size_t count = 0;
    bool warned = false;
    while (begun && count < size) {
        got = next_line(in.file, buffer, path, ++number);
        if (got < 0)
            return 0;
        if (got == 0)
            break;
        const std::vector<std::string> tokens = tokens_of(buffer);
        if (!tokens.empty() && (tokens[0][0] == '!' || tokens[0][0] == '%'))
            continue;
        if (!tokens.empty() && same_word(tokens[0], "END"))
            break;
        double values[5];
        bool valid = tokens.size() >= 5;
        for (int k = 0; k < 5 && valid; ++k)
            valid = real_of(tokens[static_cast<size_t>(k)], &values[k]);
        if (!valid) {
            status_printf("Invalid/insufficient data in file %s\n", path);
            return 0;
        }
        const size_t row = count / static_cast<size_t>(n), column = count % static_cast<size_t>(n);
        if (const char *fault = value_fault(values, row == column)) {
            status_printf("Invalid/insufficient data in file %s: line %d %s\n", path, number, fault);
            return 0;
        }
        // Charge on one line induces charge of the other sign on its
        // neighbour, so a mutual capacitance is never positive; the matrices
        // are still used as the file gives them.
        if (row != column && values[0] > 0 && !warned) {
            PrintError(1, "In the RLGC file %s, line %d: the mutual capacitance C[%d][%d]/eps0 = %g is positive; "
                          "the capacitance matrix of coupled lines has no positive term off its diagonal.\n",
                       path, number, static_cast<int>(row) + 1, static_cast<int>(column) + 1, values[0]);
            warned = true;
        }
        C[count] = values[0];
        L[count] = values[1];
        R[count] = values[2];
        R[size + count] = values[3];
        G[count] = values[4];
        ++count;
    }
    if (count < size) {
        status_printf("Found only %d lines of data in %s, %d required\n", static_cast<int>(count), path,
                      static_cast<int>(size));
        return 0;
    }
    if (!invert_real_matrix(n, L.get(), Cair)) {
        status_printf("Invalid/insufficient data in file %s\n", path);
        return 0;
    }
    return 1;
}

} // namespace pcb
