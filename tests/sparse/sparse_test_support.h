// Builders and a dense reference solver for the sparse package tests.
#pragma once
#include <complex>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sparse/sparse.h"

extern "C" {
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b,
            const int *ldb, int *info);
void zgesv_(const int *n, const int *nrhs, std::complex<double> *a, const int *lda, int *ipiv,
            std::complex<double> *b, const int *ldb, int *info);
}

// A dense matrix in row-major order with external numbering 1..n.
struct DenseMatrix {
    int n = 0;
    std::vector<std::complex<double>> values;
    std::complex<double> &at(int row, int col) { return values[(row - 1) * n + (col - 1)]; }
    std::complex<double> at(int row, int col) const { return values[(row - 1) * n + (col - 1)]; }
};

inline DenseMatrix make_dense(int n)
{
    DenseMatrix dense;
    dense.n = n;
    dense.values.assign(static_cast<size_t>(n) * n, 0.0);
    return dense;
}

// Random sparse matrix of a circuit's kind: off-diagonal entries at the given
// density, diagonals from a fifth to twice their row's off-diagonal sum (so
// some pivots are weaker than their neighbours), and one row in ten without a
// diagonal, which forces off-diagonal pivots. The pattern is fixed by the seed.
inline DenseMatrix random_sparse(int n, double density, bool complex, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    DenseMatrix dense = make_dense(n);
    for (int i = 1; i <= n; i++) {
        double row_sum = 0.0;
        for (int j = 1; j <= n; j++)
            if (i != j && chance(generator) < density) {
                dense.at(i, j) = {uniform(generator), complex ? uniform(generator) : 0.0};
                row_sum += std::abs(dense.at(i, j));
            }
        // A spine of couplings keeps rows without a diagonal solvable.
        int partner = (i * 7) % n + 1;
        if (partner != i) {
            dense.at(i, partner) += std::complex<double>(1.0, complex ? 0.5 : 0.0);
            row_sum += std::abs(dense.at(i, partner));
        }
        bool weak = n > 1 && chance(generator) < 0.1;
        // One draw a statement: the operands of one expression and the
        // arguments of one call are evaluated in an order each compiler
        // chooses, and the matrix must be the same under every compiler.
        double size = 0.2 + 1.8 * chance(generator);
        double scale = size * (uniform(generator) < 0 ? -1 : 1);
        if (!weak)
            dense.at(i, i) = std::complex<double>(scale * (row_sum + 1.0), complex ? 0.3 * scale : 0.0);
    }
    return dense;
}

// New values on the same pattern, as the next Newton iteration loads them:
// every entry moves by up to 20 %.
inline void revalue(DenseMatrix &dense, bool complex, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-0.2, 0.2);
    for (auto &v : dense.values)
        if (v != 0.0) {
            // The imaginary part is drawn first, one draw a statement.
            double imaginary = complex ? uniform(generator) : 0.0;
            v *= std::complex<double>(1.0 + uniform(generator), imaginary);
        }
}

// Element pointers in the order a device set-up would take them.
inline std::vector<SparseElement *> stamp_structure(SparseMatrix *matrix, const DenseMatrix &dense)
{
    std::vector<SparseElement *> elements(dense.values.size(), nullptr);
    for (int i = 1; i <= dense.n; i++)
        for (int j = 1; j <= dense.n; j++)
            if (dense.at(i, j) != 0.0)
                elements[(i - 1) * dense.n + (j - 1)] = spGetElement(matrix, i, j);
    return elements;
}

inline void load_values(const std::vector<SparseElement *> &elements, const DenseMatrix &dense)
{
    for (size_t k = 0; k < elements.size(); k++)
        if (elements[k]) {
            elements[k]->Real += dense.values[k].real();
            elements[k]->Imag += dense.values[k].imag();
        }
}

// Reference solution by LAPACK; x[0] unused, external numbering.
inline std::vector<std::complex<double>> lapack_solve(const DenseMatrix &dense,
                                                      const std::vector<std::complex<double>> &rhs)
{
    int n = dense.n, one = 1, info = 0;
    std::vector<std::complex<double>> a(static_cast<size_t>(n) * n);
    for (int i = 1; i <= n; i++)
        for (int j = 1; j <= n; j++)
            a[(j - 1) * n + (i - 1)] = dense.at(i, j);
    std::vector<std::complex<double>> b(rhs.begin() + 1, rhs.end());
    std::vector<int> pivots(n);
    zgesv_(&n, &one, a.data(), &n, pivots.data(), b.data(), &n, &info);
    std::vector<std::complex<double>> x(n + 1, 0.0);
    for (int i = 1; i <= n; i++)
        x[i] = info == 0 ? b[i - 1] : std::complex<double>(NAN, NAN);
    return x;
}

// Normwise relative residual ||A x - b|| / (||A|| ||x|| + ||b||), infinity norms.
inline double relative_residual(const DenseMatrix &dense, const std::vector<std::complex<double>> &x,
                                const std::vector<std::complex<double>> &rhs)
{
    double worst = 0.0, a_max = 0.0, x_max = 0.0, b_max = 0.0;
    for (int i = 1; i <= dense.n; i++) {
        std::complex<double> sum = 0.0;
        double row_sum = 0.0;
        for (int j = 1; j <= dense.n; j++) {
            sum += dense.at(i, j) * x[j];
            row_sum += std::abs(dense.at(i, j));
        }
        a_max = std::max(a_max, row_sum);
        worst = std::max(worst, std::abs(sum - rhs[i]));
        x_max = std::max(x_max, std::abs(x[i]));
        b_max = std::max(b_max, std::abs(rhs[i]));
    }
    return worst / (a_max * x_max + b_max);
}

// The loaded (unfactored) matrix as a dense one in external numbering.
inline DenseMatrix to_dense(SparseMatrix *matrix, int unknowns)
{
    DenseMatrix dense = make_dense(unknowns);
    for (int col = 1; col <= matrix->Size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext)
            dense.at(matrix->IntToExtRow[e->Row], matrix->IntToExtCol[col]) += std::complex<double>(e->Real, e->Imag);
    return dense;
}

// The whole text of a file (empty when it cannot be read).
inline std::string ReadFile(const char *name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
