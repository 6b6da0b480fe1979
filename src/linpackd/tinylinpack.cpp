// DGEFA and DGESL over the system's level-1 BLAS.
#include "linpackd/linpackd.h"

extern "C" {
// A length of zero or less makes these BLAS calls leave vectors untouched, so the solves can pass
// zero lengths at the matrix edges.
void daxpy_(const int *n, const double *alpha, const double *x, const int *incx, double *y,
            const int *incy);
double ddot_(const int *n, const double *x, const int *incx, const double *y, const int *incy);
void dscal_(const int *n, const double *alpha, double *x, const int *incx);
// The result counts from 1 within the vector passed, so callers add k - 1 to get a row of the
// matrix.
int idamax_(const int *n, const double *x, const int *incx);
}

namespace {
const int one = 1;
}

// Overwrites a with U on and above the diagonal and the negated multipliers below it. For rows (2,
// 1) and (4, 3), row 2 supplies pivot 4, the stored multiplier is -0.5, and U gets 4, 3 and -0.5.
int dgefa_(double *a, int *lda_in, int *n_in, int *ipvt, int *info)
{
    const long lda = *lda_in;
    const int n = *n_in;
    auto at = [a, lda](int i, int j) -> double & { return a[(i - 1) + (j - 1) * lda]; };
    *info = 0;
    for (int k = 1; k <= n - 1; k++) {
        int length = n - k + 1;
        int l = idamax_(&length, &at(k, k), &one) + k - 1;
        ipvt[k - 1] = l;
        // The largest entry being zero means the column is already clear from the diagonal down,
        // so there is nothing to eliminate and no division by zero.
        if (at(l, k) == 0.0) {
            *info = k;
            continue;
        }
        if (l != k) {
            double swap = at(l, k);
            at(l, k) = at(k, k);
            at(k, k) = swap;
        }
        double t = -1.0 / at(k, k);
        int below = n - k;
        dscal_(&below, &t, &at(k + 1, k), &one);
        for (int j = k + 1; j <= n; j++) {
            t = at(l, j);
            // Exchanges touch only columns k onward; earlier multipliers stay in place, so dgesl_
            // must interleave its exchanges with elimination.
            if (l != k) {
                at(l, j) = at(k, j);
                at(k, j) = t;
            }
            daxpy_(&below, &t, &at(k + 1, k), &one, &at(k + 1, j), &one);
        }
    }
    if (n >= 1) {
        ipvt[n - 1] = n;
        if (at(n, n) == 0.0)
            *info = n;
    }
    return 0;
}

int dgesl_(double *a, int *lda_in, int *n_in, int *ipvt, double *b, int *job)
{
    const long lda = *lda_in;
    const int n = *n_in;
    auto at = [a, lda](int i, int j) -> double & { return a[(i - 1) + (j - 1) * lda]; };
    if (*job == 0) {
        for (int k = 1; k <= n - 1; k++) {
            int l = ipvt[k - 1];
            double t = b[l - 1];
            if (l != k) {
                b[l - 1] = b[k - 1];
                b[k - 1] = t;
            }
            int below = n - k;
            daxpy_(&below, &t, &at(k + 1, k), &one, &b[k], &one);
        }
        // Back substitution by columns: once x(k) is known, its multiple of column k leaves the
        // entries above.
        for (int k = n; k >= 1; k--) {
            b[k - 1] /= at(k, k);
            double t = -b[k - 1];
            int above = k - 1;
            daxpy_(&above, &t, &at(1, k), &one, b, &one);
        }
        return 0;
    }
    // The transposed solve runs U^T forward first; at k = 1 the dot product is empty and gives 0.
    for (int k = 1; k <= n; k++) {
        int above = k - 1;
        double t = ddot_(&above, &at(1, k), &one, b, &one);
        b[k - 1] = (b[k - 1] - t) / at(k, k);
    }
    for (int k = n - 1; k >= 1; k--) {
        int below = n - k;
        b[k - 1] += ddot_(&below, &at(k + 1, k), &one, &b[k], &one);
        // Exchanges come after the dot product and run from last to first, undoing the
        // factorisation's order.
        int l = ipvt[k - 1];
        if (l != k) {
            double t = b[l - 1];
            b[l - 1] = b[k - 1];
            b[k - 1] = t;
        }
    }
    return 0;
}
