/*
 * Carries row-major matrices to the column-major LINPACK and LAPACK routines and brings the
 * results back. LU_decomp fills an LuFactors that Zgesl then reads for as many right-hand sides as
 * needed; Cmatrix_inversion chains the two, and invert_dbl_matrix wraps that for real data. ceigv
 * and ceigv_pencil share the same path: copy by columns, call the solver, check its status, then
 * scale the vectors. Order 0 returns success before a library routine is called.
 */
#include "xsec/dense.h"

#include <cmath>

#include "linpackz/linpackz.h"

extern "C" void zgeev_(const char *jobvl, const char *jobvr, const int *n, xsec::Cvalue *a, const int *lda,
                       xsec::Cvalue *w, xsec::Cvalue *vl, const int *ldvl, xsec::Cvalue *vr, const int *ldvr,
                       xsec::Cvalue *work, const int *lwork, double *rwork, int *info);

extern "C" void zggev_(const char *jobvl, const char *jobvr, const int *n, xsec::Cvalue *a, const int *lda,
                       xsec::Cvalue *b, const int *ldb, xsec::Cvalue *alpha, xsec::Cvalue *beta, xsec::Cvalue *vl,
                       const int *ldvl, xsec::Cvalue *vr, const int *ldvr, xsec::Cvalue *work, const int *lwork,
                       double *rwork, int *info);

namespace xsec {

namespace {

// LAPACK reads columns: the column-major copy of m.
std::vector<Cvalue> by_columns(const ComplexMatrix &m)
{
    const int n = m.n;
    std::vector<Cvalue> a((size_t)n * n);
    // For n = 2 the row-major values 1, 2, 3, 4 come out as 1, 3, 2, 4.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[(size_t)j * n + i] = m(i, j);
    return a;
}

// Column k of the column-major vectors into column k of *vectors, divided
// by its first component when that is not 0. 9 when a division fails.
int normalise_columns(int n, const std::vector<Cvalue> &right, ComplexMatrix *vectors)
{
    for (int k = 0; k < n; ++k) {
        Cvalue first = right[(size_t)k * n];
        for (int i = 0; i < n; ++i) {
            Cvalue v = right[(size_t)k * n + i];
            if (first != Cvalue(0.0, 0.0)) {
                v = Cdiv(v, first);
                // A tiny but non-zero first component can overflow the quotient. On that exit the
                // columns already handled stay written in *vectors.
                if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
                    return 9;
            }
            (*vectors)(i, k) = v;
        }
    }
    return 0;
}

}  // namespace

ComplexMatrix ComplexMatrix::identity(int order)
{
    ComplexMatrix m(order);
    for (int i = 0; i < order; ++i)
        m(i, i) = 1.0;
    return m;
}

int LU_decomp(const ComplexMatrix &m, LuFactors *factors, bool estimate)
{
    int n = m.n;
    factors->n = n;
    factors->columns.assign((size_t)n * n, 0.0);
    factors->pivots.assign((size_t)n, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            factors->columns[(size_t)j * n + i] = m(i, j);
    if (n == 0)
        return 1;
    // std::complex<double> is laid out as two consecutive doubles, real part first, which is what
    // lets the same storage be passed as doublecomplex.
    auto *a = reinterpret_cast<doublecomplex *>(factors->columns.data());
    int lda = n, info = 0;
    // Both branches end with info as 0 or the 1-based column of a zero pivot. In the scan a later
    // zero replaces an earlier one, matching what zgefa reports. rcond is written in this branch
    // only.
    if (estimate) {
        std::vector<Cvalue> work((size_t)n);
        zgeco(a, &lda, &n, factors->pivots.data(), &factors->rcond, reinterpret_cast<doublecomplex *>(work.data()));
        // zgeco does not return the zero pivot; a zero rcond or a zero
        // diagonal of U is one.
        for (int k = 0; k < n; ++k)
            if (factors->columns[(size_t)k * n + k] == Cvalue(0.0, 0.0))
                info = k + 1;
    } else {
        zgefa(a, &lda, &n, factors->pivots.data(), &info);
    }
    factors->zero_pivot = info;
    return info == 0 ? 1 : 0;
}

void Zgesl(const LuFactors &factors, Cvalue *b)
{
    // job = 0 selects the plain system rather than the conjugate-transposed one. The casts only
    // satisfy the non-const signature: zgesl reads the factors and pivots and writes b.
    int n = factors.n, lda = n, job = 0;
    if (n == 0)
        return;
    zgesl(reinterpret_cast<doublecomplex *>(const_cast<Cvalue *>(factors.columns.data())), &lda, &n,
          const_cast<int *>(factors.pivots.data()), reinterpret_cast<doublecomplex *>(b), &job);
}

int Cmatrix_inversion(const ComplexMatrix &m, ComplexMatrix *inverse)
{
    LuFactors lu;
    if (!LU_decomp(m, &lu))
        return 0;
    int n = m.n;
    // The result is built apart and moved out at the end, so inverse may point to m itself.
    ComplexMatrix result(n);
    std::vector<Cvalue> column((size_t)n);
    for (int j = 0; j < n; ++j) {
        std::fill(column.begin(), column.end(), Cvalue(0.0, 0.0));
        // Solving against unit vector j yields column j of the inverse. The column must be
        // refilled on each pass because Zgesl leaves the solution in it.
        column[(size_t)j] = 1.0;
        Zgesl(lu, column.data());
        for (int i = 0; i < n; ++i)
            result(i, j) = column[(size_t)i];
    }
    *inverse = std::move(result);
    return 1;
}

ComplexMatrix Mat_x_mat(const ComplexMatrix &a, const ComplexMatrix &b)
{
    int n = a.n;
    ComplexMatrix c(n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            // With k outside j, the inner loop runs along one row of b and one row of c, both
            // contiguous in memory. The order is taken from a, so b must have the same one.
            Cvalue aik = a(i, k);
            for (int j = 0; j < n; ++j)
                c(i, j) += aik * b(k, j);
        }
    return c;
}

int invert_dbl_matrix(int n, const double *a, double *inverse)
{
    ComplexMatrix m(n), result;
    for (int k = 0; k < n * n; ++k)
        m.a[(size_t)k] = a[k];
    if (!Cmatrix_inversion(m, &result))
        return 0;
    // The input had zero imaginary parts, so the real parts carry the inverse. a was copied before
    // this write, so inverse may be the same array.
    for (int k = 0; k < n * n; ++k)
        inverse[k] = result.a[(size_t)k].real();
    return 1;
}

int ceigv(const ComplexMatrix &m, std::vector<Cvalue> *values, ComplexMatrix *vectors)
{
    int n = m.n;
    values->assign((size_t)n, 0.0);
    *vectors = ComplexMatrix(n);
    if (n == 0)
        return 0;
    // zgeev overwrites its input, so it works on this copy and m stays intact.
    std::vector<Cvalue> a = by_columns(m), right((size_t)n * n);
    // zgeev needs at least 2n complex work values and 2n real ones. Left vectors are not
    // requested, so a single dummy element with leading dimension 1 stands in for them.
    int lwork = 4 * n, info = 0, one = 1;
    std::vector<Cvalue> work((size_t)lwork);
    std::vector<double> rwork((size_t)2 * n);
    Cvalue unused;
    zgeev_("N", "V", &n, a.data(), &n, values->data(), &unused, &one, right.data(), &n, work.data(), &lwork,
           rwork.data(), &info);
    if (info != 0)
        return 3;
    return normalise_columns(n, right, vectors);
}

int ceigv_pencil(const ComplexMatrix &a, const ComplexMatrix &b, std::vector<Cvalue> *values,
                 ComplexMatrix *vectors)
{
    int n = a.n;
    values->assign((size_t)n, 0.0);
    *vectors = ComplexMatrix(n);
    if (n == 0)
        return 0;
    // A b of another order gets the same status as a singular one; by now values and vectors are
    // already zeroed at order n.
    if (b.n != n)
        return 8;
    std::vector<Cvalue> ac = by_columns(a), bc = by_columns(b), right((size_t)n * n);
    std::vector<Cvalue> alpha((size_t)n), beta((size_t)n);
    int lwork = 4 * n, info = 0, one = 1;
    std::vector<Cvalue> work((size_t)lwork);
    // zggev needs 8n real work values, against 2n for zgeev.
    std::vector<double> rwork((size_t)8 * n);
    Cvalue unused;
    zggev_("N", "V", &n, ac.data(), &n, bc.data(), &n, alpha.data(), beta.data(), &unused, &one, right.data(), &n,
           work.data(), &lwork, rwork.data(), &info);
    if (info != 0)
        return 3;
    for (int k = 0; k < n; ++k) {
        const Cvalue al = alpha[(size_t)k], be = beta[(size_t)k];
        // The negated test also catches NaN and the case where alpha and beta are both 0. With
        // alpha = 1, beta = 0.5 passes and gives eigenvalue 2, while beta = 1e-15 returns 8,
        // leaving earlier values filled in and vectors still zero.
        if (!(Cabs(be) > 1e-14 * Cabs(al)))
            return 8;
        (*values)[(size_t)k] = Cdiv(al, be);
    }
    return normalise_columns(n, right, vectors);
}

}  // namespace xsec
