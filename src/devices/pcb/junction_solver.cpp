// The junction netlist's nodal solve (see junction_solver.h). Every port is
// terminated in 50 ohm and driven in turn by an incident wave of 1 from a
// 50 ohm source, a current of 2/sqrt(50) into its node; the reflected and
// transmitted waves are the node voltages over sqrt(50), less the incident
// wave at the driven port.
#include "devices/pcb/junction_solver.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/rlgc_file.h"
#include "sparse/sparse.h"

namespace pcb {

namespace {

// Must stay the reciprocal of kReference: this one loads the ports in the matrix, while the other
// scales the drive and the waves read back.
constexpr double kPortConductance = 0.02; // 50 ohm
constexpr double kReference = 50.0;

// Destroys the matrix on whichever return Solve_subckt takes, error paths included; a null
// pointer, from a failed creation, is left alone.
struct MatrixGuard {
    SparseMatrix *matrix = nullptr;
    ~MatrixGuard()
    {
        if (matrix)
            spDestroy(matrix);
    }
};

// The kinds whose current is an unknown of its own, with a row and column at e.branch. The netlist
// check, the search for coupled inductors and the mutual check all rely on this one test.
bool has_branch(int kind) { return kind == kJunctionInductor || kind == kJunctionSeriesRL; }

const char *name_of(const char *instance) { return instance ? instance : ""; }

// The first inconsistency of the netlist, or null: every node within 0..N,
// every branch within N+1..N+b, ports on the netlist's own nodes, blocks
// square over their nodes, mutuals between inductors of the list.
const char *inconsistency(const JunctionNetlist &netlist)
{
    // Unknowns are numbered from 1: nodes 1..N first, then branch currents N+1..size, with 0 for
    // ground. With N = 3 and two branches, the valid branch indices are 4 and 5.
    const int N = netlist.node_count, size = N + netlist.branch_count;
    const auto node_ok = [N](int node) { return node >= 0 && node <= N; };
    if (N < 1 || netlist.branch_count < 0 || netlist.port_nodes.empty())
        return "has no ports or nodes";
    // Ground is refused as a port, though elements and blocks may use it: a port at 0 would lose
    // its termination in add_at, and its drive would land in the unused slot 0 of the right-hand
    // side.
    for (int node : netlist.port_nodes)
        if (node < 1 || node > N)
            return "has a port off its nodes";
    for (const JunctionElement &e : netlist.elements) {
        if (!node_ok(e.node1) || !node_ok(e.node2))
            return "has an element off its nodes";
        if (has_branch(e.kind) && (e.branch <= N || e.branch > size))
            return "has an inductor off its branch equations";
    }
    for (const JunctionMutual &m : netlist.mutuals) {
        // assemble skips the same entries, so their indices are neither checked nor used.
        if (m.kind != kJunctionMutualMarker)
            continue;
        const int count = static_cast<int>(netlist.elements.size());
        // The range tests come first because the kinds after them are read through these indices.
        if (m.element_a < 0 || m.element_a >= count || m.element_b < 0 || m.element_b >= count ||
            !has_branch(netlist.elements[static_cast<size_t>(m.element_a)].kind) ||
            !has_branch(netlist.elements[static_cast<size_t>(m.element_b)].kind))
            return "couples elements that are not its inductors";
    }
    for (const JunctionBlock &b : netlist.blocks) {
        if (b.admittance.size() != b.nodes.size() * b.nodes.size())
            return "has a block whose matrix does not match its nodes";
        for (int node : b.nodes)
            if (!node_ok(node))
                return "has a block off its nodes";
    }
    return nullptr;
}

// The format must hold exactly one %s, which receives the instance name.
int refuse(const char *instance, const char *format)
{
    PrintError(2, format, name_of(instance));
    return 5;
}

// Adds v at (row, column) unless either is ground.
bool add_at(SparseMatrix *matrix, int row, int column, cplx v)
{
    // Ground is the zero reference and has no row or column, so its contributions are dropped.
    // That counts as success, since false is kept for running out of memory.
    if (row == 0 || column == 0)
        return true;
    SparseElement *element = spGetElement(matrix, row, column);
    if (!element)
        return false;
    // Adds to what is there, so parallel elements on the same nodes sum, and so do blocks and
    // terminations.
    element->Real += v.real();
    element->Imag += v.imag();
    return true;
}

// Stamps y between nodes a and b: plus on both diagonals, minus on both cross terms. With b = 0
// just the (a, a) entry remains, so a 50 ohm resistor from node 1 to ground adds 0.02 at (1, 1).
bool add_admittance(SparseMatrix *matrix, int a, int b, cplx y)
{
    return add_at(matrix, a, a, y) && add_at(matrix, b, b, y) && add_at(matrix, a, b, -y) && add_at(matrix, b, a, -y);
}

// The elements, mutuals, blocks and port terminations at w; false when
// memory ran out. An unknown kind sets *unknown.
bool assemble(SparseMatrix *matrix, double w, const JunctionNetlist &netlist, bool *unknown)
{
    for (const JunctionElement &e : netlist.elements) {
        switch (e.kind) {
        case kJunctionResistor:
            if (!add_admittance(matrix, e.node1, e.node2, 1.0 / e.value1))
                return false;
            break;
        case kJunctionCapacitor:
            if (!add_admittance(matrix, e.node1, e.node2, cplx(0.0, w * e.value1)))
                return false;
            break;
        case kJunctionConductanceC:
            if (!add_admittance(matrix, e.node1, e.node2, cplx(e.value1, w * e.value2)))
                return false;
            break;
        case kJunctionInductor:
        case kJunctionSeriesRL: {
            const double R = e.kind == kJunctionSeriesRL ? e.value1 : 0.0;
            const double L = e.kind == kJunctionSeriesRL ? e.value2 : e.value1;
            // The column entries carry the branch current out of node1 and into node2; the row
            // states V1 - V2 - (R + jwL) I = 0. Keeping the current as an unknown avoids dividing
            // by jwL, so at w = 0 a pure inductor becomes a short, V1 = V2.
            if (!add_at(matrix, e.node1, e.branch, 1.0) || !add_at(matrix, e.branch, e.node1, 1.0) ||
                !add_at(matrix, e.node2, e.branch, -1.0) || !add_at(matrix, e.branch, e.node2, -1.0) ||
                !add_at(matrix, e.branch, e.branch, -cplx(R, w * L)))
                return false;
            break;
        }
        case kJunctionMutualMarker:
            break;
        default:
            *unknown = true;
            // Returns true although assembly stopped early, because false means no memory; the
            // caller has to look at *unknown before it factors the matrix.
            return true;
        }
    }
    for (const JunctionMutual &m : netlist.mutuals) {
        if (m.kind != kJunctionMutualMarker)
            continue;
        // Adds -jwM times the other inductor's current to each of the two branch equations. The
        // sign of M therefore refers to both currents flowing from node1 to node2.
        const int a = netlist.elements[static_cast<size_t>(m.element_a)].branch;
        const int b = netlist.elements[static_cast<size_t>(m.element_b)].branch;
        if (!add_at(matrix, a, b, cplx(0.0, -w * m.M)) || !add_at(matrix, b, a, cplx(0.0, -w * m.M)))
            return false;
    }
    for (const JunctionBlock &block : netlist.blocks) {
        const size_t m = block.nodes.size();
        for (size_t r = 0; r < m; ++r)
            for (size_t c = 0; c < m; ++c)
                if (!add_at(matrix, block.nodes[r], block.nodes[c], block.admittance[r * m + c]))
                    return false;
    }
    // The terminations are part of the matrix whichever port is driven, so one factorization
    // serves all the drives.
    for (int node : netlist.port_nodes)
        if (!add_at(matrix, node, node, kPortConductance))
            return false;
    return true;
}

} // namespace

JunctionElement define_simple_element(int kind, double value, int node1, int node2, int branch)
{
    return {kind, value, 0.0, node1, node2, branch};
}

// For kinds with two values: resistance then inductance for a series RL, conductance then
// capacitance for the parallel pair. Branch is read for the inductive kinds alone.
JunctionElement define_composite_element(int kind, double value1, double value2, int node1, int node2, int branch)
{
    return {kind, value1, value2, node1, node2, branch};
}

JunctionMutual define_mutual_inductor(int kind, double M, int element_a, int element_b)
{
    return {kind, M, element_a, element_b};
}

// Finds the list positions of the inductive elements joining a1-b1 and a2-b2, in either direction.
// The last match wins, and an output without a match keeps the caller's value, so set both
// beforehand. A reversed match is not reported, although it turns the sign of a mutual.
void find_elmPtr_from_index(const std::vector<JunctionElement> &elements, int a1, int b1, int a2, int b2,
                            int *found1, int *found2)
{
    for (size_t k = 0; k < elements.size(); ++k) {
        const JunctionElement &e = elements[k];
        if (!has_branch(e.kind))
            continue;
        if ((e.node1 == a1 && e.node2 == b1) || (e.node1 == b1 && e.node2 == a1))
            *found1 = static_cast<int>(k);
        if ((e.node1 == a2 && e.node2 == b2) || (e.node1 == b2 && e.node2 == a2))
            *found2 = static_cast<int>(k);
    }
}

// Turns a Maxwell capacitance matrix, in place, into circuit capacitances: mutuals off the
// diagonal, ground capacitances on it. The lower triangle is overwritten from the upper. For {5,
// -2, -2, 6} the mutual becomes 2 and the diagonal 5 - 2 = 3 and 6 - 2 = 4.
void convert_c_to_gnd(int n, double *M)
{
    const size_t order = static_cast<size_t>(n);
    for (size_t i = 0; i < order; ++i)
        for (size_t k = i + 1; k < order; ++k) {
            M[i * order + k] = -M[i * order + k];
            M[k * order + i] = M[i * order + k];
        }
    // Needs the signs already turned above, as it takes each row's positive mutuals off its
    // diagonal.
    for (size_t i = 0; i < order; ++i)
        for (size_t k = 0; k < order; ++k)
            if (k != i)
                M[i * order + i] -= M[i * order + k];
}

// Replaces A by its inverse and B by its circuit capacitances. B is converted last, so a failed
// inversion leaves it as it was.
bool convert_c_cair_to_ckt_param(const char *instance, int n, double *A, double *B)
{
    std::vector<double> inverse;
    try {
        inverse.assign(static_cast<size_t>(n) * n, 0.0);
    } catch (const std::bad_alloc &) {
        PrintError(3, "In component `%s': no memory for the junction's line matrices.\n", name_of(instance));
        return false;
    }
    if (!invert_real_matrix(n, A, inverse.data())) {
        PrintError(2, "In component `%s': Fatal error in junction modeling\n", name_of(instance));
        return false;
    }
    std::copy(inverse.begin(), inverse.end(), A);
    convert_c_to_gnd(n, B);
    return true;
}

// Checks the netlist, assembles and factors once, then solves for one driven port at a time. The
// results gather in S and reach out after the last port succeeds, so a failure leaves out
// unwritten.
int Solve_subckt(const char *instance, double w, const JunctionNetlist &netlist, double *out, size_t out_values)
{
    if (const char *what = inconsistency(netlist)) {
        PrintError(2, "In component `%s': the junction netlist %s.\n", name_of(instance), what);
        return 5;
    }
    const int p = netlist.port_count();
    if (!out || out_values < junction_output_size(p))
        return refuse(instance, "In component `%s': the junction's result has no room for its ports.\n");
    const int size = netlist.node_count + netlist.branch_count;
    int status = 0;
    MatrixGuard guard;
    guard.matrix = spCreate(size, 1, &status);
    if (!guard.matrix || status == spNO_MEMORY) {
        PrintError(3, "In component `%s': no memory for the junction matrix.\n", name_of(instance));
        return 5;
    }
    SparseMatrix *matrix = guard.matrix;
    spSetComplex(matrix);
    spClear(matrix);
    // The solver's vectors start at index 1 and interleave real and imaginary parts: unknown k
    // sits at 2k and 2k + 1, and slot 0 goes unused. A size of 3 takes 8 doubles.
    std::unique_ptr<double[]> rhs(new (std::nothrow) double[2 * (static_cast<size_t>(size) + 1)]);
    std::unique_ptr<cplx[]> S(new (std::nothrow) cplx[static_cast<size_t>(p) * p]);
    if (!rhs || !S) {
        PrintError(3, "In component `%s': no memory for the junction solve.\n", name_of(instance));
        return 5;
    }
    bool unknown = false;
    if (!assemble(matrix, w, netlist, &unknown)) {
        PrintError(3, "In component `%s': no memory for the junction matrix.\n", name_of(instance));
        return 5;
    }
    if (unknown)
        return refuse(instance, "In component `%s': Unknown element type in solving multilayer interconnect "
                                "junction models.\n");
    // A small pivot is only a warning of the package; a singular matrix, or
    // one whose solution is not finite, fails the instance.
    constexpr const char *kSingular = "In component `%s': Fatal error in solving the matrix of multilayer "
                                      "interconnect junction models.\n";
    if (spOrderAndFactor(matrix, nullptr, 1e-3, 0.0, 1) >= spSINGULAR)
        return refuse(instance, kSingular);
    const double root = std::sqrt(kReference);
    for (int i = 0; i < p; ++i) {
        // The solve below writes its solution over the right-hand side, so the vector is cleared
        // before each drive.
        std::fill(rhs.get(), rhs.get() + 2 * (static_cast<size_t>(size) + 1), 0.0);
        rhs[2 * static_cast<size_t>(netlist.port_nodes[static_cast<size_t>(i)])] = 2.0 / root;
        spSolve(matrix, rhs.get(), rhs.get());
        for (int m = 0; m < p; ++m) {
            const size_t node = static_cast<size_t>(netlist.port_nodes[static_cast<size_t>(m)]);
            // For an otherwise unconnected port the node voltage is 0.2828 / 0.02 = 14.14, which
            // over sqrt(50) is 2; less the incident 1 that leaves a reflection of 1, an open
            // circuit.
            cplx s = cplx(rhs[2 * node], rhs[2 * node + 1]) / root;
            if (!std::isfinite(s.real()) || !std::isfinite(s.imag()))
                return refuse(instance, kSingular);
            if (m == i)
                s -= 1.0;
            // Row m is the receiving port and column i the driven one, stored by rows.
            S[static_cast<size_t>(m) * p + i] = s;
        }
    }
    for (size_t k = 0; k < static_cast<size_t>(p) * p; ++k) {
        out[2 * k] = S[k].real();
        out[2 * k + 1] = S[k].imag();
    }
    // The references follow the matrix as complex pairs: with two ports, S fills out[0] to out[7]
    // and the two 50 ohm values stand at out[8] and out[10].
    for (int i = 0; i < p; ++i) {
        out[2 * (static_cast<size_t>(p) * p + i)] = kReference;
        out[2 * (static_cast<size_t>(p) * p + i) + 1] = 0.0;
    }
    return 0;
}

} // namespace pcb
