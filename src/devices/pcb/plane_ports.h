// The port solution of a plane network: the ports terminated in 50 ohm,
// the nodal matrix factored once and solved once per driven port, the
// scattering matrix at 50 ohm with a small series resistance at each port,
// written as p x p entries and p reference impedances; and the dense complex
// inversion the conversion uses.
#pragma once
#include <complex>
#include <span>
#include <vector>

struct SparseMatrix;
struct SparseElement;

namespace pcb::plane {

using cplx = std::complex<double>;
using ComplexRows = std::vector<std::vector<cplx>>;

// LU factors of a in place (Crout order, unit lower triangle, implicit row
// scaling, partial pivoting); 1, or 0 after the message of a singular matrix.
int cludcmp(ComplexRows &a, std::vector<int> &permutation, std::vector<double> &scales);
// Solves the factored system for b in place.
void clubksb(const ComplexRows &a, std::vector<cplx> &b, const std::vector<int> &permutation, std::vector<cplx> &work);
// The inverse of a into result (a is left holding its factors); 1, or 0
// when a is singular.
int cmxinv(ComplexRows &result, ComplexRows &a);

// The series resistance (ohm) added at every port.
constexpr double kPortSeriesResistance = 5e-05;

// The port solution's storage, kept from one evaluation to the next.
struct PortWork {
    std::vector<double> rhs, solution; // (size + 1) complex pairs
    ComplexRows G, A, inverse;
    void resize(int size, int ports);
};

// Terminates the ports, factors and solves: the p x p scattering matrix,
// then p reference impedances 50 + j0, into out (p (p + 1) complex pairs).
// 1, or 5 after the error naming the instance (a network the sparse
// package cannot factor).
int solve_ports(const char *instance, SparseMatrix *matrix, std::span<SparseElement *const> port_diagonals,
                std::span<const int> port_nodes, PortWork &work, double *out);

} // namespace pcb::plane
