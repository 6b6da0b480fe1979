// The DC repair of admittance matrices evaluated at 1 rad/s and the dense
// Y/S conversions of the user-model framework, on row-major complex matrices.
// The dense solves are LINPACK's zgeco/zgesl: a row-major matrix handed to them
// is its transpose in their column-major view, so solving the rows of B with
// the factors of A gives B A^-1 without a transposed copy.
#include "devices/usermod/dc_repair.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "devices/device_support.h"
#include "linpackz/linpackz.h"
#include "utils/utils.h"

namespace {

constexpr int kUnsetMethod = -1000;
int gRepairMethod = kUnsetMethod;

double &re(double *m, int n, int i, int j) { return m[2 * (static_cast<size_t>(i) * n + j)]; }
double &im(double *m, int n, int i, int j) { return m[2 * (static_cast<size_t>(i) * n + j) + 1]; }
double magnitude(double *m, int n, int i, int j) { return std::fabs(re(m, n, i, j)) + std::fabs(im(m, n, i, j)); }

// Work space of a dense solve: fixed storage for the small matrices every
// lumped model has, the heap beyond. ok is false when the heap refused.
struct DenseWork {
    static constexpr int kLocal = 8;
    doublecomplex local_a[kLocal * kLocal];
    doublecomplex local_z[kLocal];
    int local_pivots[kLocal];
    std::vector<doublecomplex> heap_a, heap_z;
    std::vector<int> heap_pivots;
    doublecomplex *a = local_a, *z = local_z;
    int *pivots = local_pivots;
    bool ok = true;

    explicit DenseWork(int n)
    {
        if (n <= kLocal)
            return;
        try {
            heap_a.resize(static_cast<size_t>(n) * n);
            heap_z.resize(n);
            heap_pivots.resize(n);
            a = heap_a.data();
            z = heap_z.data();
            pivots = heap_pivots.data();
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
};

// Factors the matrix in work.a (row-major, so LINPACK sees its transpose) and
// returns the reciprocal condition number, 0 for a zero pivot.
double factor(DenseWork &work, int n)
{
    double rcond = 0.0;
    int lda = n, order = n;
    zgeco(work.a, &lda, &order, work.pivots, &rcond, work.z);
    return rcond;
}

// B := B A^-1 with the factors of A in work: row r of B solves A^T x = b^T.
void solve_rows(DenseWork &work, int n, double *B)
{
    int lda = n, order = n, job = 0;
    for (int r = 0; r < n; ++r)
        zgesl(work.a, &lda, &order, work.pivots, reinterpret_cast<doublecomplex *>(B) + static_cast<size_t>(r) * n,
              &job);
}

// sqrt|Re z| of every reference; false when one has no real part.
bool reference_roots(int n, const double *z, std::vector<double> &root)
{
    root.resize(n);
    for (int i = 0; i < n; ++i) {
        double r = std::fabs(z[2 * i]);
        if (r == 0.0 || !std::isfinite(r))
            return false;
        root[i] = std::sqrt(r);
    }
    return true;
}

// Methods 1 and 2 differ only in the off-diagonal entries of a clipped column.
template <typename OffDiagonal> void clip_columns(double *Y, int n, OffDiagonal off_diagonal)
{
    const double L = kDcRepairAdmittanceLimit;
    for (int c = 0; c < n; ++c) {
        double largest = 0.0, sum_re = 0.0, sum_im = 0.0;
        for (int r = 0; r < n; ++r) {
            largest = std::max(largest, magnitude(Y, n, r, c));
            sum_re += re(Y, n, r, c);
            sum_im += im(Y, n, r, c);
        }
        if (largest < L) {
            for (int r = 0; r < n; ++r)
                im(Y, n, r, c) = 0.0;
            continue;
        }
        // A column whose sum is negligible against its largest entry is a
        // floating node's column: its diagonal balances the column exactly.
        double sum = largest * kDcRepairRelativeZero > std::fabs(sum_re) ? 0.0 : sum_re;
        double diagonal = std::fabs(sum) + std::fabs(sum_im) > L ? L : sum;
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            off_diagonal(Y, n, r, c, largest);
            diagonal -= re(Y, n, r, c);
            im(Y, n, r, c) = 0.0;
        }
        re(Y, n, c, c) = diagonal;
        im(Y, n, c, c) = 0.0;
    }
}

} // namespace

int dc_repair_method()
{
    if (gRepairMethod == kUnsetMethod) {
        const char *text = std::getenv("DC_PATCH");
        gRepairMethod = text ? static_cast<int>(std::strtol(text, nullptr, 10)) : 4;
    }
    return gRepairMethod;
}

void um_fixup_dc_y_parameters(double *Y, int n) { um_fixup_dc_y_parameters_by(Y, n, dc_repair_method()); }

void um_fixup_dc_y_parameters_by(double *Y, int n, int method)
{
    if (method < 0)
        print_matrix(Y, n, "Before:");
    switch (std::abs(method)) {
    case 2:
        fixup_dc_y_parameters2(Y, n);
        break;
    case 3:
        fixup_dc_y_parameters3(Y, n);
        break;
    case 4:
        fixup_dc_y_parameters4(Y, n);
        break;
    default:
        fixup_dc_y_parameters(Y, n);
        break;
    }
    if (method < 0)
        print_matrix(Y, n, "After:");
}

void fixup_dc_y_parameters(double *Y, int n)
{
    clip_columns(Y, n, [](double *m, int size, int r, int c, double) {
        if (magnitude(m, size, r, c) > kDcRepairAdmittanceLimit)
            re(m, size, r, c) = -kDcRepairAdmittanceLimit;
    });
}

void fixup_dc_y_parameters2(double *Y, int n)
{
    clip_columns(Y, n, [](double *m, int size, int r, int c, double largest) {
        double real = re(m, size, r, c), imag = im(m, size, r, c);
        double scaled = (std::fabs(real) + std::fabs(imag)) * kDcRepairAdmittanceLimit / largest;
        bool positive = std::fabs(imag) > std::fabs(real) ? imag < 0.0 : real > 0.0;
        re(m, size, r, c) = positive ? scaled : -scaled;
    });
}

void fixup_dc_y_parameters3(double *Y, int n)
{
    const double L = kDcRepairAdmittanceLimit;
    double largest = 0.0;
    for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k) {
        double &real = Y[2 * k], &imag = Y[2 * k + 1];
        // A reactance dominates: its susceptance stands in for the
        // conductance, with the sign reversed where it exceeds the limit (an
        // inductor's -j/(wL) becomes a large positive conductance).
        if (std::fabs(imag) > std::fabs(real))
            real = std::fabs(imag) < L ? imag : -imag;
        imag = 0.0;
        largest = std::max(largest, std::fabs(real));
    }
    if (largest > L)
        for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k)
            if (std::fabs(Y[2 * k]) > L)
                Y[2 * k] *= L / largest;
}

void fixup_dc_y_parameters4(double *Y, int n)
{
    if (!do_augmented_patch(Y, n))
        fixup_dc_y_parameters2(Y, n);
}

int do_augmented_patch(double *Y, int n)
{
    DenseWork work(n);
    if (!work.ok) {
        devices::raise_memory_error();
        return 0;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            doublecomplex &a = work.a[static_cast<size_t>(i) * n + j];
            a.r = kDcRepairPatchResistance * re(Y, n, i, j) + (i == j ? 1.0 : 0.0);
            a.i = kDcRepairPatchResistance * im(Y, n, i, j);
        }
    if (factor(work, n) <= kDcRepairRelativeZero)
        return 0;
    solve_rows(work, n, Y);
    for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k)
        Y[2 * k + 1] = 0.0;
    return 1;
}

void print_matrix(const double *Y, int n, const char *title)
{
    if (title)
        status_printf("%s\n", title);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            status_printf("YSmat[%d][%d] = %20.10g  %20.10g\n", i, j, Y[2 * (static_cast<size_t>(i) * n + j)],
                          Y[2 * (static_cast<size_t>(i) * n + j) + 1]);
    status_printf("\n");
}

int um_convert_y_to_s(int n, const double *Y, const double *z, double *S)
{
    std::vector<double> root;
    DenseWork work(n);
    try {
        if (!reference_roots(n, z, root))
            return kPortConversionSingular;
    } catch (const std::bad_alloc &) {
        return kPortConversionNoMemory;
    }
    if (!work.ok)
        return kPortConversionNoMemory;
    // A = I + Z Y into the factors, S := I - Z* Y, then S := S A^-1.
    for (int i = 0; i < n; ++i) {
        double zr = z[2 * i], zi = z[2 * i + 1];
        for (int j = 0; j < n; ++j) {
            size_t k = static_cast<size_t>(i) * n + j;
            double yr = Y[2 * k], yi = Y[2 * k + 1];
            double one = i == j ? 1.0 : 0.0;
            work.a[k] = {one + zr * yr - zi * yi, zr * yi + zi * yr};
            S[2 * k] = one - (zr * yr + zi * yi);
            S[2 * k + 1] = -(zr * yi - zi * yr);
        }
    }
    double rcond = factor(work, n);
    if (rcond < kDcRepairRelativeZero)
        return rcond > 0.0 ? kPortConversionIllConditioned : kPortConversionSingular;
    solve_rows(work, n, S);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            size_t k = static_cast<size_t>(i) * n + j;
            double scale = root[j] / root[i];
            S[2 * k] *= scale;
            S[2 * k + 1] *= scale;
        }
    return kPortConversionOk;
}

int um_convert_y_to_s_50(int n, const double *Y, double *S)
{
    std::vector<double> z;
    try {
        z.assign(2 * static_cast<size_t>(n), 0.0);
    } catch (const std::bad_alloc &) {
        return kPortConversionNoMemory;
    }
    for (int i = 0; i < n; ++i)
        z[2 * i] = 50.0;
    return um_convert_y_to_s(n, Y, z.data(), S);
}

int um_convert_s_to_y(int n, const double *S, const double *z, double *Y)
{
    std::vector<double> root;
    std::vector<doublecomplex> column;
    DenseWork work(n);
    try {
        if (!reference_roots(n, z, root))
            return kPortConversionSingular;
        column.resize(n);
    } catch (const std::bad_alloc &) {
        return kPortConversionNoMemory;
    }
    if (!work.ok)
        return kPortConversionNoMemory;
    // P = S Z + Z*, stored by columns so that LINPACK factors P itself; the
    // columns of I - S are then solved one by one.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            size_t k = static_cast<size_t>(i) * n + j;
            double sr = S[2 * k], si = S[2 * k + 1], zr = z[2 * j], zi = z[2 * j + 1];
            doublecomplex p = {sr * zr - si * zi, sr * zi + si * zr};
            if (i == j) {
                p.r += zr;
                p.i -= zi;
            }
            work.a[static_cast<size_t>(j) * n + i] = p;
        }
    if (factor(work, n) == 0.0)
        return kPortConversionSingular;
    int lda = n, order = n, job = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            size_t k = static_cast<size_t>(i) * n + j;
            column[i] = {(i == j ? 1.0 : 0.0) - S[2 * k], -S[2 * k + 1]};
        }
        zgesl(work.a, &lda, &order, work.pivots, column.data(), &job);
        for (int i = 0; i < n; ++i) {
            size_t k = static_cast<size_t>(i) * n + j;
            double scale = root[i] / root[j];
            Y[2 * k] = column[i].r * scale;
            Y[2 * k + 1] = column[i].i * scale;
        }
    }
    return kPortConversionOk;
}

namespace {

// The failure report of a conversion offered to compiled models; 5.
int report_user_conversion(int status, const char *header)
{
    if (status == kPortConversionNoMemory)
        devices::raise_memory_error();
    const char *cause = status == kPortConversionSingular        ? "The matrix is singular."
                        : status == kPortConversionIllConditioned ? "The matrix is ill-conditioned."
                                                                  : "The probable cause is an out-of-memory condition.";
    PrintErrorMessages(5, nullptr, "%s\n    %s", header, cause);
    return 5;
}

} // namespace

int user_convert_S_to_Y(const double *S, int n, double *Y)
{
    int status = um_convert_s_to_y(n, S, S + 2 * static_cast<size_t>(n) * n, Y);
    return status == kPortConversionOk
               ? 0
               : report_user_conversion(status, "    An error occurred while converting S-parameters to Y-parameters.");
}

int user_convert_Y_to_S(const double *Y, int n, double *S)
{
    int status = um_convert_y_to_s(n, Y, Y + 2 * static_cast<size_t>(n) * n, S);
    return status == kPortConversionOk
               ? 0
               : report_user_conversion(status, "   An error occurred while converting Y-parameters to S-parameters.");
}
