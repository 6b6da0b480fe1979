// Small dense complex LU: the LINPACK routines ZGEFA, ZGESL and ZGECO with
// their argument conventions, and the level-1 kernels beneath them. Every
// argument is passed by address; matrices are stored by columns with leading
// dimension lda; indices count from 1. Magnitudes are |Re| + |Im|.
#pragma once

// A complex number as the routines store it: real part, then imaginary part
// (the layout of std::complex<double> and of a pair of doubles).
struct doublecomplex {
    double r;
    double i;
};

// LU factorisation with partial pivoting; info is 0 or the last zero pivot.
int zgefa(doublecomplex *a, int *lda, int *n, int *ipvt, int *info);
// Solves A x = b (job 0) or A^H x = b (job not 0); b is overwritten with x.
int zgesl(doublecomplex *a, int *lda, int *n, int *ipvt, doublecomplex *b, int *job);
// Factors as zgefa and estimates the reciprocal condition number in the
// 1-norm; z is a work vector of n complex numbers.
int zgeco(doublecomplex *a, int *lda, int *n, int *ipvt, double *rcond, doublecomplex *z);

// Level-1 kernels (BLAS conventions, by address, increments may be negative).
int izamax(int *n, doublecomplex *x, int *incx);
int zaxpy(int *n, doublecomplex *alpha, doublecomplex *x, int *incx, doublecomplex *y, int *incy);
doublecomplex zdotc(int *n, doublecomplex *x, int *incx, doublecomplex *y, int *incy);
int zscal(int *n, doublecomplex *alpha, doublecomplex *x, int *incx);
double dzasum(int *n, doublecomplex *x, int *incx);
int zdscal(int *n, double *alpha, doublecomplex *x, int *incx);
