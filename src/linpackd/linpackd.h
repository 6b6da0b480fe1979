// Small dense real LU: the LINPACK routines DGEFA and DGESL with their
// argument conventions. Every argument is passed by address; matrices are
// stored by columns with leading dimension lda; indices count from 1.
#pragma once

// LU factorisation with partial pivoting. ipvt(k) is the row exchanged with
// row k; info is 0, or the last k whose pivot was zero. Returns 0.
int dgefa_(double *a, int *lda, int *n, int *ipvt, int *info);
// Solves A x = b (job 0) or A^T x = b (job not 0) with the factors of dgefa_;
// b is overwritten with x. Call only with factors whose info was 0. Returns 0.
int dgesl_(double *a, int *lda, int *n, int *ipvt, double *b, int *job);
