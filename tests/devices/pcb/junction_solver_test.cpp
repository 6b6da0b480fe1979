// The junction netlist solve against hand-solved circuits: a shunt
// capacitance with both ports on its node, a lone port, two ports on one
// bare node, an ideal short, and grounded coupled inductors whose 2 x 2
// admittance (j w [[L1 + R/(jw), M], [M, L2]])^-1 gives S = (1 - 50 Y)(1 + 50 Y)^-1;
// and the netlists it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "devices/pcb/junction_solver.h"
#include "utils/utils.h"

namespace {

using pcb::cplx;
using pcb::JunctionNetlist;
constexpr double kPi = 3.141592653589793;

struct Solved {
    int status = -1;
    int ports = 0;
    std::vector<double> out;
    cplx s(int i, int k) const { return {out[2 * (i * ports + k)], out[2 * (i * ports + k) + 1]}; }
    cplx z(int i) const { return {out[2 * (ports * ports + i)], out[2 * (ports * ports + i) + 1]}; }
};

Solved solve(const JunctionNetlist &netlist, double w)
{
    Solved r;
    r.ports = netlist.port_count();
    r.out.assign(2 * pcb::junction_output_size(r.ports), NAN);
    r.status = pcb::Solve_subckt("X1", w, netlist, r.out.data(), pcb::junction_output_size(r.ports));
    return r;
}

void expect_near(cplx got, cplx want, double tolerance, const std::string &what)
{
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

TEST(JunctionSolver, PadLonePortBareNodeAndShort)
{
    const double C = 2e-12;
    for (double f : {1e6, 1e9, 10e9}) {
        const double w = 2 * kPi * f;
        JunctionNetlist pad;
        pad.node_count = 1;
        pad.port_nodes = {1, 1};
        pad.elements = {pcb::define_simple_element(pcb::kJunctionCapacitor, C, 1, 0, 0)};
        const Solved r = solve(pad, w);
        ASSERT_EQ(r.status, 0);
        // The node carries both terminations: V = (2/sqrt 50) / (0.04 + j w C).
        const cplx s11 = 2.0 / (2.0 + cplx(0, 50 * w * C)) - 1.0;
        expect_near(r.s(0, 0), s11, 1e-12, "pad S11");
        expect_near(r.s(1, 1), s11, 1e-12, "pad S22");
        expect_near(r.s(1, 0), r.s(0, 0) + 1.0, 1e-12, "pad S21 = S11 + 1");
        expect_near(r.s(0, 1), r.s(0, 0) + 1.0, 1e-12, "pad S12 = S11 + 1");
        for (int i = 0; i < 2; ++i)
            expect_near(r.z(i), 50.0, 0, "reference impedance");
    }
    JunctionNetlist lone;
    lone.node_count = 1;
    lone.port_nodes = {1};
    Solved r = solve(lone, 1.0);
    ASSERT_EQ(r.status, 0);
    expect_near(r.s(0, 0), 1.0, 1e-12, "a port on a bare node reflects fully");
    expect_near(r.z(0), 50.0, 0, "lone port's reference");

    JunctionNetlist through = lone;
    through.port_nodes = {1, 1};
    r = solve(through, 1e9);
    expect_near(r.s(0, 0), 0.0, 1e-12, "shared node S11");
    expect_near(r.s(1, 0), 1.0, 1e-12, "shared node S21");

    // An inductor of 0 H is an ideal short; a marker element and a mutual of
    // another kind change nothing.
    JunctionNetlist shorted;
    shorted.node_count = 2;
    shorted.branch_count = 1;
    shorted.port_nodes = {1, 2};
    shorted.elements = {pcb::define_simple_element(pcb::kJunctionInductor, 0.0, 1, 2, 3),
                        pcb::define_simple_element(pcb::kJunctionMutualMarker, 1.0, 1, 0, 0)};
    shorted.mutuals = {pcb::define_mutual_inductor(7, 1e-9, 0, 0)};
    r = solve(shorted, 2 * kPi * 1e9);
    ASSERT_EQ(r.status, 0);
    expect_near(r.s(0, 0), 0.0, 1e-12, "short S11");
    expect_near(r.s(1, 0), 1.0, 1e-12, "short S21");
}

// Two inductors from the ports to ground, coupled by M, one of them with a
// series resistance.
TEST(JunctionSolver, MutualInductorsFollowTheirClosedForm)
{
    const double L1 = 3e-9, L2 = 5e-9, M = 1.5e-9, R = 2.0;
    JunctionNetlist coupled;
    coupled.node_count = 2;
    coupled.branch_count = 2;
    coupled.port_nodes = {1, 2};
    coupled.elements = {pcb::define_composite_element(pcb::kJunctionSeriesRL, R, L1, 1, 0, 3),
                        pcb::define_simple_element(pcb::kJunctionInductor, L2, 2, 0, 4)};
    int a = -1, b = -1;
    pcb::find_elmPtr_from_index(coupled.elements, 0, 1, 2, 0, &a, &b);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    coupled.mutuals = {pcb::define_mutual_inductor(pcb::kJunctionMutualMarker, M, a, b)};
    for (double f : {1e6, 100e6, 3e9}) {
        const double w = 2 * kPi * f;
        const cplx z11(R, w * L1), z22(0, w * L2), z12(0, w * M);
        const cplx det = z11 * z22 - z12 * z12;
        // Y = Z^-1, and S = (1 - 50 Y)(1 + 50 Y)^-1 with its 2 x 2 inverse.
        const cplx y11 = z22 / det, y22 = z11 / det, y12 = -z12 / det;
        const cplx a11 = 1.0 + 50.0 * y11, a22 = 1.0 + 50.0 * y22, a12 = 50.0 * y12;
        const cplx d = a11 * a22 - a12 * a12;
        const cplx i11 = a22 / d, i22 = a11 / d, i12 = -a12 / d;
        const cplx b11 = 1.0 - 50.0 * y11, b22 = 1.0 - 50.0 * y22, b12 = -50.0 * y12;
        const cplx s11 = b11 * i11 + b12 * i12, s12 = b11 * i12 + b12 * i22, s22 = b12 * i12 + b22 * i22;
        const Solved r = solve(coupled, w);
        ASSERT_EQ(r.status, 0);
        expect_near(r.s(0, 0), s11, 1e-12, "S11 at " + std::to_string(f));
        expect_near(r.s(0, 1), s12, 1e-12, "S12 at " + std::to_string(f));
        expect_near(r.s(1, 0), s12, 1e-12, "S21 at " + std::to_string(f));
        expect_near(r.s(1, 1), s22, 1e-12, "S22 at " + std::to_string(f));
    }
}

// A two-port block of a series admittance y between the ports is the
// series element.
TEST(JunctionSolver, AdmittanceBlockStampsItsMatrix)
{
    const cplx y(0.01, 0.02);
    JunctionNetlist block;
    block.node_count = 2;
    block.port_nodes = {1, 2};
    block.blocks = {{{1, 2}, {y, -y, -y, y}}};
    const Solved r = solve(block, 1e9);
    ASSERT_EQ(r.status, 0);
    // A series impedance Z = 1/y between 50 ohm ports: S21 = 2 * 50 / (2 * 50 + Z).
    const cplx Z = 1.0 / y;
    expect_near(r.s(1, 0), 100.0 / (100.0 + Z), 1e-12, "S21");
    expect_near(r.s(0, 0), Z / (100.0 + Z), 1e-12, "S11");
}

TEST(JunctionSolver, RefusesBrokenNetlistsByInstance)
{
    JunctionNetlist loop;
    loop.node_count = 2;
    loop.branch_count = 2;
    loop.port_nodes = {1, 2};
    // Two ideal shorts in parallel: their branch equations are the same row.
    loop.elements = {pcb::define_simple_element(pcb::kJunctionInductor, 0.0, 1, 2, 3),
                     pcb::define_simple_element(pcb::kJunctionInductor, 0.0, 1, 2, 4)};
    JunctionNetlist unknown;
    unknown.node_count = 1;
    unknown.port_nodes = {1};
    unknown.elements = {pcb::define_simple_element(9, 1.0, 1, 0, 0)};
    JunctionNetlist off_nodes = unknown;
    off_nodes.elements.clear();
    off_nodes.port_nodes = {2};
    JunctionNetlist off_branch = loop;
    off_branch.elements[1].branch = 5;
    JunctionNetlist bad_mutual = loop;
    bad_mutual.elements.pop_back();
    bad_mutual.branch_count = 1;
    bad_mutual.mutuals = {pcb::define_mutual_inductor(pcb::kJunctionMutualMarker, 1e-9, 0, 1)};
    for (const JunctionNetlist *n : {&loop, &unknown, &off_nodes, &off_branch, &bad_mutual}) {
        gError = 0;
        const Solved r = solve(*n, 1e9);
        EXPECT_EQ(r.status, 5);
        EXPECT_GE(gError, 4);
    }
    // An output too short for the ports is refused, not overrun.
    JunctionNetlist pad;
    pad.node_count = 1;
    pad.port_nodes = {1, 1};
    std::vector<double> out(2 * 5, 0.0);
    gError = 0;
    EXPECT_EQ(pcb::Solve_subckt("X1", 1e9, pad, out.data(), 5), 5);
    gError = 0;
}

// A Maxwell matrix of three lines: mutuals 1, 0.5 and 0.25 (the negated
// upper triangle; the lower one is not read), grounds the diagonal less the
// mutuals of its row.
TEST(JunctionSolver, LineMatricesInCircuitForm)
{
    double M[9] = {3, -1, -0.5, 99, 2, -0.25, 99, 99, 1.5};
    pcb::convert_c_to_gnd(3, M);
    const double want[9] = {1.5, 1, 0.5, 1, 0.75, 0.25, 0.5, 0.25, 0.75};
    for (int k = 0; k < 9; ++k)
        EXPECT_DOUBLE_EQ(M[k], want[k]) << k;
    // Cair = [[2, -1], [-1, 2]] gives L/mu0 = [[2, 1], [1, 2]] / 3.
    double A[4] = {2, -1, -1, 2}, B[4] = {4, -1, -1, 3};
    ASSERT_TRUE(pcb::convert_c_cair_to_ckt_param("X1", 2, A, B));
    const double L[4] = {2.0 / 3, 1.0 / 3, 1.0 / 3, 2.0 / 3}, C[4] = {3, 1, 1, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(A[k], L[k], 1e-15) << k;
        EXPECT_DOUBLE_EQ(B[k], C[k]) << k;
    }
    double singular[4] = {1, 1, 1, 1}, C2[4] = {4, -1, -1, 3};
    gError = 0;
    EXPECT_FALSE(pcb::convert_c_cair_to_ckt_param("X1", 2, singular, C2));
    EXPECT_GE(gError, 4);
    EXPECT_EQ(singular[0], 1.0);
    EXPECT_EQ(C2[1], -1.0);
    gError = 0;
}

} // namespace
