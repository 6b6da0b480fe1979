// A symmetric positive definite matrix kept only as its factor
// H = P' L D L' P (L unit lower triangular, D diagonal, P a permutation) and
// changed in place: reset to a diagonal, rank-one updates either way, solve,
// deletion of one variable's row and column and insertion of a new one. The
// permutation lets a variable in the middle go and a new one join at the
// end of the factor while callers keep numbering variables 0..n-1.
#pragma once

#include <vector>

struct CholeskyFactor {
    int n = 0;
    int capacity = 0;
    std::vector<int> perm;        // factor row i belongs to variable perm[i]
    double smallest = 1.0, largest = 1.0; // of D
    std::vector<double> lower;    // strict lower triangle of L, by rows: (i, k) at i(i-1)/2 + k
    std::vector<double> d;        // D
    std::vector<double> work1, work2;
    std::vector<double> scratch;  // the triangle of a row deletion, allocated at the first one
};

// A factor of dimension 0, or null when capacity <= 0 or memory runs out.
CholeskyFactor *cholesky_alloc(int capacity);
void cholesky_free(CholeskyFactor *factor);
// The functions returning int give 1 on success; the updates and the
// insertion give 0 when the matrix is no longer positive definite, and the
// factor must then be reset.
int cholesky_set_to_diagonal(int n, const double *diagonal, CholeskyFactor *factor);
int cholesky_rank_one_update(const double *v, int positive, CholeskyFactor *factor);
int cholesky_solve(double *x, const double *b, CholeskyFactor *factor);
int cholesky_delete_row(int variable, CholeskyFactor *factor);
int cholesky_insert_row(int variable, const double *row, CholeskyFactor *factor);
// H as an n x n row-major matrix in variable numbering.
void cholesky_unfactor(double *out, const CholeskyFactor *factor);
