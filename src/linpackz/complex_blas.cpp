// The complex level-1 kernels of the LINPACK routines. The system BLAS names
// and returns these differently (trailing underscores, zdotc by hidden
// argument), so the routines carry their own.
#include <cmath>

#include "linpackz/linpackz.h"

namespace {

// Costs no square root and is zero only when both parts are; 3 - 4i measures 7, not 5.
double cabs1(const doublecomplex &z) { return std::fabs(z.r) + std::fabs(z.i); }

// Start index of a strided vector, as the reference BLAS has it for negative increments.
int first_index(int n, int inc) { return inc < 0 ? (1 - n) * inc : 0; }

} // namespace

// Returns a position counted from 1, or 0 for an empty vector or a non-positive increment.
int izamax(int *n_in, doublecomplex *x, int *incx)
{
    int n = *n_in, inc = *incx;
    if (n < 1 || inc <= 0)
        return 0;
    int best = 1;
    double largest = cabs1(x[0]);
    for (int i = 2, p = inc; i <= n; i++, p += inc) {
        double m = cabs1(x[p]);
        // The strict comparison keeps the first of equal entries, so an all-zero column yields
        // position 1 and zgefa makes no exchange.
        if (m > largest) {
            largest = m;
            best = i;
        }
    }
    return best;
}

int zaxpy(int *n_in, doublecomplex *alpha, doublecomplex *x, int *incx, doublecomplex *y, int *incy)
{
    int n = *n_in;
    // With a zero factor y is not touched, whatever x holds.
    if (n <= 0 || cabs1(*alpha) == 0.0)
        return 0;
    // A negative increment starts at the far end: n = 3 with increment -2 starts at 4 and visits
    // 4, 2, 0.
    int ix = first_index(n, *incx), iy = first_index(n, *incy);
    for (int k = 0; k < n; k++, ix += *incx, iy += *incy) {
        double re = alpha->r * x[ix].r - alpha->i * x[ix].i;
        double im = alpha->r * x[ix].i + alpha->i * x[ix].r;
        y[iy].r += re;
        y[iy].i += im;
    }
    return 0;
}

// The first vector is the conjugated one, so swapping the arguments conjugates the result. The
// solves pass the matrix column first to apply A^H without forming it.
doublecomplex zdotc(int *n_in, doublecomplex *x, int *incx, doublecomplex *y, int *incy)
{
    doublecomplex sum{0.0, 0.0};
    int n = *n_in;
    if (n <= 0)
        return sum;
    int ix = first_index(n, *incx), iy = first_index(n, *incy);
    for (int k = 0; k < n; k++, ix += *incx, iy += *incy) {
        // conj(x) * y
        sum.r += x[ix].r * y[iy].r + x[ix].i * y[iy].i;
        sum.i += x[ix].r * y[iy].i - x[ix].i * y[iy].r;
    }
    return sum;
}

int zscal(int *n_in, doublecomplex *alpha, doublecomplex *x, int *incx)
{
    int n = *n_in, inc = *incx;
    if (n <= 0 || inc <= 0)
        return 0;
    for (int k = 0, p = 0; k < n; k++, p += inc) {
        // The new real part waits in re because the imaginary part still needs the old one.
        double re = alpha->r * x[p].r - alpha->i * x[p].i;
        x[p].i = alpha->r * x[p].i + alpha->i * x[p].r;
        x[p].r = re;
    }
    return 0;
}

// Adds |Re| + |Im| rather than moduli: 3 - 4i and 1 + i give 7 + 2 = 9. zgeco uses this for both
// the matrix norm and its vector norms.
double dzasum(int *n_in, doublecomplex *x, int *incx)
{
    int n = *n_in, inc = *incx;
    double sum = 0.0;
    if (n <= 0 || inc <= 0)
        return sum;
    for (int k = 0, p = 0; k < n; k++, p += inc)
        sum += cabs1(x[p]);
    return sum;
}

// A real factor scales both parts independently, without the cross terms of zscal.
int zdscal(int *n_in, double *alpha, doublecomplex *x, int *incx)
{
    int n = *n_in, inc = *incx;
    if (n <= 0 || inc <= 0)
        return 0;
    for (int k = 0, p = 0; k < n; k++, p += inc) {
        x[p].r *= *alpha;
        x[p].i *= *alpha;
    }
    return 0;
}
