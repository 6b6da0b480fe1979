// A small circuit of admittance branches between numbered nodes, solved by
// dense elimination: the nodal matrix, its reduction to the port nodes and
// the S matrix at one reference, for tests that check an element against
// its equivalent circuit.
#pragma once
#include <complex>
#include <utility>
#include <vector>

namespace nodal {

using Complex = std::complex<double>;
using CMatrix = std::vector<std::vector<Complex>>;

// X = A^-1 B by Gaussian elimination with partial pivoting.
inline CMatrix solve(CMatrix A, CMatrix B)
{
    const size_t n = A.size();
    for (size_t c = 0; c < n; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs(A[r][c]) > std::abs(A[p][c]))
                p = r;
        std::swap(A[p], A[c]);
        std::swap(B[p], B[c]);
        for (size_t r = 0; r < n; ++r)
            if (r != c) {
                const Complex f = A[r][c] / A[c][c];
                for (size_t k = 0; k < n; ++k)
                    A[r][k] -= f * A[c][k];
                for (size_t k = 0; k < B[r].size(); ++k)
                    B[r][k] -= f * B[c][k];
            }
    }
    for (size_t r = 0; r < n; ++r)
        for (Complex &b : B[r])
            b /= A[r][r];
    return B;
}

// S = (I + z Y)^-1 (I - z Y) at the reference z of every port.
inline CMatrix y_to_s(const CMatrix &Y, double z)
{
    const size_t n = Y.size();
    CMatrix plus(n, std::vector<Complex>(n)), minus(n, std::vector<Complex>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            plus[i][j] = (i == j ? 1.0 : 0.0) + z * Y[i][j];
            minus[i][j] = (i == j ? 1.0 : 0.0) - z * Y[i][j];
        }
    return solve(plus, minus);
}

// The nodal admittance matrix of a circuit of branches between nodes 1..n
// (0 ground), and a transconductance g from (cp - cn) driving current from
// node a to node b.
struct Nodal {
    CMatrix m;
    explicit Nodal(size_t n) : m(n, std::vector<Complex>(n)) {}
    void branch(size_t a, size_t b, Complex y)
    {
        if (a)
            m[a - 1][a - 1] += y;
        if (b)
            m[b - 1][b - 1] += y;
        if (a && b) {
            m[a - 1][b - 1] -= y;
            m[b - 1][a - 1] -= y;
        }
    }
    void transconductance(size_t a, size_t b, size_t cp, size_t cn, Complex g)
    {
        for (auto [row, sign] : {std::pair{a, 1.0}, std::pair{b, -1.0}})
            for (auto [column, s2] : {std::pair{cp, 1.0}, std::pair{cn, -1.0}})
                if (row && column)
                    m[row - 1][column - 1] += sign * s2 * g;
    }
    // The admittance matrix seen at the first `ports' nodes, the rest
    // eliminated.
    CMatrix reduced(size_t ports) const
    {
        const size_t n = m.size(), k = n - ports;
        CMatrix inner(k, std::vector<Complex>(k)), coupling(k, std::vector<Complex>(ports));
        for (size_t i = 0; i < k; ++i) {
            for (size_t j = 0; j < k; ++j)
                inner[i][j] = m[ports + i][ports + j];
            for (size_t j = 0; j < ports; ++j)
                coupling[i][j] = m[ports + i][j];
        }
        const CMatrix x = solve(inner, coupling);
        CMatrix y(ports, std::vector<Complex>(ports));
        for (size_t i = 0; i < ports; ++i)
            for (size_t j = 0; j < ports; ++j) {
                y[i][j] = m[i][j];
                for (size_t l = 0; l < k; ++l)
                    y[i][j] -= m[i][ports + l] * x[l][j];
            }
        return y;
    }
};


} // namespace nodal
