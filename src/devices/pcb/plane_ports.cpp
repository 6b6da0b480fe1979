// The plane network's port solution and the dense complex inversion (see
// plane_ports.h).
#include "devices/pcb/plane_ports.h"

#include <algorithm>
#include <cmath>

#include "ardent_objects/userdefs.h"
#include "sparse/sparse.h"

namespace pcb::plane {

namespace {

// The magnitude the factorisation pivots on: |Re| + |Im|.
double size_of(cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); }

} // namespace

int cludcmp(ComplexRows &a, std::vector<int> &permutation, std::vector<double> &scales)
{
    const int n = static_cast<int>(a.size());
    permutation.resize(static_cast<size_t>(n));
    scales.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j)
            big = std::max(big, size_of(a[i][j]));
        if (big == 0.0) {
            PrintError(2, "Singular matrix--Null row! \n");
            return 0;
        }
        scales[i] = 1.0 / big;
        permutation[i] = i;
    }
    // Crout's order: column k's upper part, then its lower part reduced,
    // and the pivot chosen among the reduced entries (scaled by their rows).
    for (int k = 0; k < n; ++k) {
        for (int r = 1; r < k; ++r) {
            cplx sum = a[r][k];
            for (int j = 0; j < r; ++j)
                sum -= a[r][j] * a[j][k];
            a[r][k] = sum;
        }
        int pivot = k;
        double best = -1.0;
        for (int i = k; i < n; ++i) {
            cplx sum = a[i][k];
            for (int j = 0; j < k; ++j)
                sum -= a[i][j] * a[j][k];
            a[i][k] = sum;
            const double x = size_of(sum) * scales[i];
            if (x > best) {
                best = x;
                pivot = i;
            }
        }
        if (best < 1e-13) {
            if (best == 0.0) {
                PrintError(2, "Singular matrix--Null column! \n");
                return 0;
            }
            PrintError(2, "Ill-condition matrix--Almost Null column!\n");
        }
        if (pivot != k) {
            std::swap(a[pivot], a[k]);
            std::swap(scales[pivot], scales[k]);
            std::swap(permutation[pivot], permutation[k]);
        }
        const cplx inverse = 1.0 / a[k][k];
        for (int i = k + 1; i < n; ++i)
            a[i][k] *= inverse;
    }
    return 1;
}

void clubksb(const ComplexRows &a, std::vector<cplx> &b, const std::vector<int> &permutation, std::vector<cplx> &work)
{
    const int n = static_cast<int>(a.size());
    work.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        work[i] = b[static_cast<size_t>(permutation[i])];
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            work[i] -= a[i][j] * work[j];
    for (int i = n - 1; i >= 0; --i) {
        cplx sum = work[i];
        for (int j = i + 1; j < n; ++j)
            sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

int cmxinv(ComplexRows &result, ComplexRows &a)
{
    const int n = static_cast<int>(a.size());
    std::vector<int> permutation;
    std::vector<double> scales;
    if (!cludcmp(a, permutation, scales))
        return 0;
    result.assign(static_cast<size_t>(n), std::vector<cplx>(static_cast<size_t>(n)));
    std::vector<cplx> column(static_cast<size_t>(n)), work;
    for (int j = 0; j < n; ++j) {
        std::fill(column.begin(), column.end(), cplx(0.0));
        column[j] = 1.0;
        clubksb(a, column, permutation, work);
        for (int i = 0; i < n; ++i)
            result[i][j] = column[i];
    }
    return 1;
}

void PortWork::resize(int size, int ports)
{
    rhs.assign(2 * (static_cast<size_t>(size) + 1), 0.0);
    solution.assign(2 * (static_cast<size_t>(size) + 1), 0.0);
    const std::vector<cplx> row(static_cast<size_t>(ports));
    G.assign(static_cast<size_t>(ports), row);
    A.assign(static_cast<size_t>(ports), row);
    inverse.assign(static_cast<size_t>(ports), row);
}

int solve_ports(const char *instance, SparseMatrix *matrix, std::span<SparseElement *const> port_diagonals,
                std::span<const int> port_nodes, PortWork &work, double *out)
{
    const size_t p = port_nodes.size();
    for (SparseElement *element : port_diagonals)
        element->Real += 0.02;
    const int code = spOrderAndFactor(matrix, nullptr, 1e-3, 0.0, 1);
    if (code != spOKAY && code != spSMALL_PIVOT) {
        PrintError(2, "The plane network of component `%s' is singular and cannot be solved\n", instance);
        return 5;
    }
    // Port k driven by 2 V behind its 50 ohm termination (an incident wave
    // of 1): the waves leaving every port make row k of S.
    for (size_t k = 0; k < p; ++k) {
        std::fill(work.rhs.begin(), work.rhs.end(), 0.0);
        work.rhs[2 * static_cast<size_t>(port_nodes[k])] = 0.04;
        spSolve(matrix, work.rhs.data(), work.solution.data());
        for (size_t j = 0; j < p; ++j) {
            const size_t node = static_cast<size_t>(port_nodes[j]);
            work.G[k][j] = cplx(work.solution[2 * node], work.solution[2 * node + 1]);
        }
        work.G[k][k] -= 1.0;
    }
    // The series resistance R at every port, in scattering form: with
    // r = R / 50, rho = r / (r + 2) and tau = 2 / (r + 2),
    // S' = rho I + tau^2 S (I - rho S)^-1. This equals adding R to the
    // diagonal of Z = 50 (I + S)(I - S)^-1, and stays finite where that Z
    // does not exist (a port left open, the plane at zero frequency).
    const double r = kPortSeriesResistance / 50.0, rho = r / (r + 2.0), tau = 2.0 / (r + 2.0);
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j)
            work.A[i][j] = (i == j ? 1.0 : 0.0) - rho * work.G[i][j];
    if (!cmxinv(work.inverse, work.A)) {
        PrintError(2, "The port matrix of component `%s' is singular\n", instance);
        return 5;
    }
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j) {
            cplx sum = 0.0;
            for (size_t k = 0; k < p; ++k)
                sum += work.G[i][k] * work.inverse[k][j];
            const cplx s = tau * tau * sum + (i == j ? rho : 0.0);
            out[2 * (i * p + j)] = s.real();
            out[2 * (i * p + j) + 1] = s.imag();
        }
    for (size_t i = 0; i < p; ++i) {
        out[2 * (p * p + i)] = 50.0;
        out[2 * (p * p + i) + 1] = 0.0;
    }
    return 1;
}

} // namespace pcb::plane
