// ZGEFA and ZGESL: complex LU with partial pivoting and its solves.
#include "linpackz/complex_arithmetic.h"
#include "linpackz/linpackz.h"

// The factors replace a: U on and above the diagonal, negated multipliers below. zgesl and zgeco
// rely on that sign and on ipvt holding rows counted from 1.
int zgefa(doublecomplex *a, int *lda_in, int *n_in, int *ipvt, int *info)
{
    const long lda = *lda_in;
    const int n = *n_in;
    auto at = [a, lda](int i, int j) -> doublecomplex & { return a[(i - 1) + (j - 1) * lda]; };
    int one = 1;
    *info = 0;
    for (int k = 1; k <= n - 1; k++) {
        int length = n - k + 1;
        // The search starts at the diagonal, so position 1 means row k itself; position 3 at k = 2
        // means row 4.
        int l = izamax(&length, &at(k, k), &one) + k - 1;
        ipvt[k - 1] = l;
        // Elimination still continues with the next column, so info ends up naming the last zero
        // pivot.
        if (linpack_cabs1(at(l, k)) == 0.0) {
            *info = k;
            continue;
        }
        if (l != k) {
            doublecomplex swap = at(l, k);
            at(l, k) = at(k, k);
            at(k, k) = swap;
        }
        // Negating the reciprocal here lets the row updates below add instead of subtract. A pivot
        // of 2i gives 0.5i.
        doublecomplex t = linpack_divide({-1.0, 0.0}, at(k, k));
        int below = n - k;
        zscal(&below, &t, &at(k + 1, k), &one);
        for (int j = k + 1; j <= n; j++) {
            // The entry of the pivot row is read before the exchange and is the factor for the
            // whole column update.
            t = at(l, j);
            if (l != k) {
                at(l, j) = at(k, j);
                at(k, j) = t;
            }
            zaxpy(&below, &t, &at(k + 1, k), &one, &at(k + 1, j), &one);
        }
    }
    if (n >= 1) {
        ipvt[n - 1] = n;
        if (linpack_cabs1(at(n, n)) == 0.0)
            *info = n;
    }
    return 0;
}

int zgesl(doublecomplex *a, int *lda_in, int *n_in, int *ipvt, doublecomplex *b, int *job)
{
    const long lda = *lda_in;
    const int n = *n_in;
    auto at = [a, lda](int i, int j) -> doublecomplex & { return a[(i - 1) + (j - 1) * lda]; };
    int one = 1;
    if (*job == 0) {
        for (int k = 1; k <= n - 1; k++) {
            // Each exchange must directly precede its own elimination step, because zgefa does not
            // move the multipliers of earlier columns.
            int l = ipvt[k - 1];
            doublecomplex t = b[l - 1];
            if (l != k) {
                b[l - 1] = b[k - 1];
                b[k - 1] = t;
            }
            int below = n - k;
            zaxpy(&below, &t, &at(k + 1, k), &one, &b[k], &one);
        }
        for (int k = n; k >= 1; k--) {
            // Divides by the pivot unchecked, so the factors must have no zero on the diagonal.
            b[k - 1] = linpack_divide(b[k - 1], at(k, k));
            doublecomplex t = {-b[k - 1].r, -b[k - 1].i};
            int above = k - 1;
            zaxpy(&above, &t, &at(1, k), &one, b, &one);
        }
        return 0;
    }
    // Conjugate transpose: U^H y = b, then L^H x = y.
    for (int k = 1; k <= n; k++) {
        int above = k - 1;
        doublecomplex t = zdotc(&above, &at(1, k), &one, b, &one);
        doublecomplex difference = {b[k - 1].r - t.r, b[k - 1].i - t.i};
        // zdotc conjugates the column, but the diagonal is divided separately and needs its own
        // conjugation.
        b[k - 1] = linpack_divide(difference, linpack_conj(at(k, k)));
    }
    for (int k = n - 1; k >= 1; k--) {
        int below = n - k;
        doublecomplex t = zdotc(&below, &at(k + 1, k), &one, &b[k], &one);
        b[k - 1].r += t.r;
        b[k - 1].i += t.i;
        // The exchange follows the update here, the reverse of the job 0 order, since the
        // conjugate transpose reverses the sequence of steps.
        int l = ipvt[k - 1];
        if (l != k) {
            doublecomplex swap = b[l - 1];
            b[l - 1] = b[k - 1];
            b[k - 1] = swap;
        }
    }
    return 0;
}
