// The multilayer board's junction models describe their equivalent circuit
// as a small netlist of resistors, capacitors, inductors with mutual
// couplings and multiport admittance blocks; Solve_subckt assembles it as a
// complex nodal matrix, terminates every port in 50 ohm and gives the
// scattering matrix of the ports. Node 0 is ground, the netlist's nodes run
// 1..N and the branch currents of its inductors take the equations
// N+1..N+b.
#pragma once
#include <complex>
#include <cstddef>
#include <vector>

namespace pcb {

using cplx = std::complex<double>;

// Element kinds of a junction netlist.
enum JunctionKind {
    kJunctionResistor = 0,      // value 1: R (ohm)
    kJunctionCapacitor = 1,     // value 1: C (F)
    kJunctionInductor = 2,      // value 1: L (H), with a branch current
    kJunctionMutualMarker = 3,  // nothing: couplings live in the mutual list
    kJunctionSeriesRL = 4,      // value 1: R, value 2: L, with a branch current
    kJunctionConductanceC = 5,  // value 1: G (S), value 2: C (F), in parallel
};

struct JunctionElement {
    int kind = kJunctionResistor;
    double value1 = 0.0;
    double value2 = 0.0;
    int node1 = 0;
    int node2 = 0;
    int branch = 0; // equation N+1..N+b of the branch current (inductors only)
};

// The mutual inductance M between the branches of two inductors, named by
// their indices in the element list; a kind other than 3 adds nothing.
struct JunctionMutual {
    int kind = kJunctionMutualMarker;
    double M = 0.0;
    int element_a = -1;
    int element_b = -1;
};

// An m-port admittance block (m = 2k for k coupled lines): entry (r, c) of
// the row-major matrix goes to (node r, node c) of the system.
struct JunctionBlock {
    std::vector<int> nodes;
    std::vector<cplx> admittance;
};

struct JunctionNetlist {
    int node_count = 0;   // N
    int branch_count = 0; // b
    std::vector<int> port_nodes;
    std::vector<JunctionElement> elements;
    std::vector<JunctionMutual> mutuals;
    std::vector<JunctionBlock> blocks;
    int port_count() const { return static_cast<int>(port_nodes.size()); }
};

JunctionElement define_simple_element(int kind, double value, int node1, int node2, int branch);
JunctionElement define_composite_element(int kind, double value1, double value2, int node1, int node2, int branch);
JunctionMutual define_mutual_inductor(int kind, double M, int element_a, int element_b);

// Scans the elements in order for inductors (kinds 2 and 4) joining (a1, b1)
// and (a2, b2) in either direction; a later match replaces an earlier one,
// an output that matches nothing is left as the caller set it.
void find_elmPtr_from_index(const std::vector<JunctionElement> &elements, int a1, int b1, int a2, int b2,
                            int *found1, int *found2);

// The complex values of the output: for p ports the p x p scattering matrix
// at 50 ohm, row-major, then p reference impedances 50 + j0.
constexpr size_t junction_output_size(int ports)
{
    return static_cast<size_t>(ports) * (static_cast<size_t>(ports) + 1);
}

// Fills `out` (junction_output_size(p) complex values as pairs of doubles,
// `out_values` of them available) with the ports' scattering matrix at the
// angular frequency w. 0, or 5 after an error naming the instance: a
// netlist whose nodes, branches or element references lie outside it, an
// unknown element kind, a singular matrix, an output too short, exhausted
// memory.
int Solve_subckt(const char *instance, double w, const JunctionNetlist &netlist, double *out, size_t out_values);

// The ground-and-mutual form of a Maxwell capacitance matrix (n x n,
// row-major) in place: the off-diagonal entries negated (the upper
// triangle's, written to both), the diagonal each line's capacitance to
// ground, its Maxwell entry less the mutual capacitances of its row.
void convert_c_to_gnd(int n, double *M);

// A (Cair/eps0 on entry) becomes L/mu0 = (Cair/eps0)^-1 and B (the Maxwell
// C/eps0) its ground-and-mutual form. false, after an error naming the
// instance and with A and B unchanged, when Cair cannot be inverted.
bool convert_c_cair_to_ckt_param(const char *instance, int n, double *A, double *B);

// The angular frequency the junction models evaluate at: below 1e-5 rad/s
// (and for a frequency that is not a number) 1 rad/s.
inline double junction_omega(double w) { return w >= 1e-5 ? w : 1.0; }

} // namespace pcb
