// Dense complex linear algebra of the cross-section solver: LU factorisation
// with partial pivoting and a condition estimate (the LINPACK routines of
// linpackz), solves, inversion, and the eigen decomposition of a general
// complex matrix. Matrices are n x n, row-major, indices from 0.
#pragma once
#include <vector>

#include "xsec/complex_math.h"

namespace xsec {

struct ComplexMatrix {
    int n = 0;
    std::vector<Cvalue> a;  // a[i * n + j] is row i, column j
    ComplexMatrix() = default;
    explicit ComplexMatrix(int order) : n(order), a((size_t)order * order) {}
    Cvalue &operator()(int i, int j) { return a[(size_t)i * n + j]; }
    Cvalue operator()(int i, int j) const { return a[(size_t)i * n + j]; }
    static ComplexMatrix identity(int order);
};

// The factors of one matrix, kept for repeated solves.
struct LuFactors {
    int n = 0;
    std::vector<Cvalue> columns;  // column-major factors, as LINPACK keeps them
    std::vector<int> pivots;
    int zero_pivot = 0;           // 0, or the 1-based column of the last zero pivot
    double rcond = 0.0;           // reciprocal condition estimate (1-norm), when asked
};

// Factors m. Returns 1 when every pivot is non-zero, 0 for a singular matrix
// (factors->zero_pivot names the column). With estimate set, the reciprocal
// condition number is estimated as well.
int LU_decomp(const ComplexMatrix &m, LuFactors *factors, bool estimate = false);
// Overwrites b (n values) with the solution of M x = b from the factors of
// a matrix that LU_decomp accepted.
void Zgesl(const LuFactors &factors, Cvalue *b);
// inverse = m^-1; 1, or 0 when m is singular (inverse untouched).
int Cmatrix_inversion(const ComplexMatrix &m, ComplexMatrix *inverse);
// C = A B.
ComplexMatrix Mat_x_mat(const ComplexMatrix &a, const ComplexMatrix &b);

// Real n x n inverse, row-major; 1, or 0 for a singular matrix.
int invert_dbl_matrix(int n, const double *a, double *inverse);

// Eigenvalues and right eigenvectors (columns of vectors) of a general
// complex matrix, each vector scaled so that its first component is 1
// (a vector whose first component is 0 is left as the solver gives it).
// Returns 0, or a non-zero status: 3 when the iteration does not converge,
// 9 when a normalising division fails.
int ceigv(const ComplexMatrix &m, std::vector<Cvalue> *values, ComplexMatrix *vectors);

// Eigenvalues and right eigenvectors of the pencil a v = lambda b v of two
// general complex matrices, without forming b^-1 a (b may be badly
// conditioned), each vector scaled as ceigv scales its vectors. Returns 0;
// 3 when the QZ iteration does not converge; 8 when b is singular on one of
// the vectors (an infinite eigenvalue: that vector's beta is 0 or below
// 1e-14 of its alpha); 9 when a normalising division fails.
int ceigv_pencil(const ComplexMatrix &a, const ComplexMatrix &b, std::vector<Cvalue> *values,
                 ComplexMatrix *vectors);

// Eigenvalues (wr, wi) and right eigenvectors (columns of zr, zi, not
// normalised) of the general complex matrix ar + j ai, n x n row-major, which
// is destroyed: balancing, reduction to Hessenberg form by stabilised
// elementary similarity transformations and the modified LR iteration, a
// sub-diagonal element counting as zero below tol times its neighbours.
// scale (n values) and work (n values) are the caller's scratch. Returns 0,
// or the index of the eigenvalue whose iteration did not settle within 100
// iterations, after "<name>: Failure to converge" (level 2).
int eigcc(const char *name, double *ar, double *ai, int n, double *wr, double *wi, double *zr, double *zi,
          double *scale, int *work, double tol);

// Eigenvalues and orthonormal eigenvectors of the real symmetric matrix
// formed by the real parts of m (Householder reduction to tridiagonal form,
// implicit QL, sorted descending): values[k] = (lambda_k, 0), row k of
// vectors the eigenvector of lambda_k. Returns 1, or 0 when the QL
// iteration of an eigenvalue does not settle within 60 sweeps or meets a
// non-finite value (values and vectors then hold what was reached).
int Cmatrix_eign(const ComplexMatrix &m, std::vector<Cvalue> *values, ComplexMatrix *vectors);

}  // namespace xsec
