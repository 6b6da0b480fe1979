// The kit's record form of the operating-point shift (record_d_op_point) on
// a small kind whose record is written out by hand: a conductance
// G = a v0^2 + b v1 and a capacitance C = c v0 between nodes A and B, and a
// transconductance T = v0 v1 from v1 into B (the kind's value outside its
// table of fields), with v0 = V(A) - V(B) and v1 = V(B). The shift must be
// the one-sided difference of the stored record along each variable,
//   dG = Σ_j (dv_j / h_j) (G(v + h_j e_j) - G(v)),  h_j = 9.4e-8 v_j
// (at least the voltage tolerance), driven by the AC solution, and the
// node form's the same along each node the evaluation reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "device_fixture.h"
#include "devices/nonlinear_support.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;

constexpr double kA = 2e-3, kB = 5e-4, kC = 3e-12, kOmega = 2 * M_PI * 1e6;

struct ToyKind {
    struct Model {
        bool by_nodes = false;
    };
    struct Instance {
        int node[2];
        bool operating = true;
        Model *model;
        double v[2]; // the operating point's variables
        int evaluations = 0;
    };
    struct Results {
        double G = 0, C = 0, T = 0;
    };
    static constexpr int kNodeCount = 2, kVarCount = 2;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{0, 1}, {1, -1}};
    static constexpr int kOpPointVars[] = {0, 1};
    static constexpr int kOpPointNodes[] = {0, 1};
    static constexpr double Results::*kOpPointFields[] = {&Results::G, &Results::C};
    static Model *model_of(Instance *d) { return d->model; }
    static bool has_op_point(const Instance *d, const Model *) { return d->operating; }
    static bool op_point_by_nodes(const Model *m) { return m->by_nodes; }
    static void evaluate(const double *v, Results *r, Instance *d, const Model *, int)
    {
        ++d->evaluations;
        r->G = kA * v[0] * v[0] + kB * v[1];
        r->C = kC * v[0];
        r->T = v[0] * v[1];
    }
    static Results operating_record(const Instance *d)
    {
        Results r;
        evaluate(d->v, &r, const_cast<Instance *>(d), d->model, 0);
        return r;
    }
    static void add_op_point_difference(const Model *, Results &change, const Results &moved, const Results &stored,
                                        double factor)
    {
        change.T += factor * (moved.T - stored.T);
    }
    template <typename Voltage, typename Add>
    static void small_signal_currents(const Instance *d, const Model *, const Results &r, double omega, Voltage v,
                                      Add add)
    {
        const cplx I = cplx(r.G, omega * r.C) * (v(d->node[0]) - v(d->node[1]));
        add(d->node[0], -I);
        add(d->node[1], I - r.T * v(d->node[1]));
    }
};

struct Shift {
    std::vector<ComplexPair> rhs;
    int evaluations;
};

// The shift of an instance on unknowns nodes[] (A, B) of a circuit whose
// unknowns 1 and 2 have DC voltages x, derivatives dx and AC voltages u, at
// 1 MHz (where the capacitance's share leaves the conductance's visible).
Shift shift_at(const double (&x)[2], const double (&dx)[2], const cplx (&u)[2], bool by_nodes, int nodes[2],
               bool operating = true)
{
    DeviceCircuit c(2);
    c.set_up();
    c.load_ac(kOmega);
    c.solution = {0.0, x[0], x[1]};
    c.data().Solution = c.solution.data();
    std::vector<double> sensitivity = {0.0, dx[0], dx[1]};
    std::vector<ComplexPair> ac = {{0, 0}, {u[0].real(), u[0].imag()}, {u[1].real(), u[1].imag()}};
    c.data().SensitivityVector = sensitivity.data();
    c.data().AC_Solution = ac.data();
    ToyKind::Model model{by_nodes};
    ToyKind::Instance toy{{nodes[0], nodes[1]}, operating, &model, {}};
    toy.v[0] = c.solution[(size_t)nodes[0]] - c.solution[(size_t)nodes[1]];
    toy.v[1] = c.solution[(size_t)nodes[1]];
    InstKnot knot{};
    knot.instance_data = &toy;
    std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
    EXPECT_EQ(nonlinear::record_d_op_point<ToyKind>(&knot, 0x8360), 0);
    Shift s{c.ac_rhs, toy.evaluations};
    c.data().SensitivityVector = nullptr;
    c.data().AC_Solution = nullptr;
    return s;
}

// The rows a difference record (dG, dC, dT) stamps at the AC voltages u.
std::vector<cplx> expected_rows(double dG, double dC, double dT, const cplx (&u)[2])
{
    const cplx I = cplx(dG, kOmega * dC) * (u[0] - u[1]);
    return {0.0, -I, I - dT * u[1]};
}

void expect_rows(const Shift &s, const std::vector<cplx> &want)
{
    for (size_t k = 1; k < want.size(); ++k) {
        const cplx got(s.rhs[k].re, s.rhs[k].im);
        EXPECT_NEAR(std::abs(got - want[k]), 0.0, 1e-8 * std::abs(want[k]) + 1e-30) << "row " << k;
    }
}

// Along the variables: at v0 = 18 V, v1 = 12 V (steps above the 1e-6 V
// tolerance) the one-sided quotient of the square is a (2 v0 + h0) with
// h0 = 9.4e-8 v0 (a central difference would give 2 a v0, 4.7e-8 of it
// apart), of the linear terms their slope; T = v0 v1 moves by v1 along v0
// and by v0 along v1.
TEST(RecordOpPointKit, OneSidedDifferenceAlongEachVariable)
{
    const double x[2] = {30.0, 12.0}, dx[2] = {0.05, -0.02};
    const cplx u[2] = {{1.0, 0.2}, {0.4, -0.3}};
    int nodes[2] = {1, 2};
    const double v0 = 18.0, v1 = 12.0, a0 = dx[0] - dx[1], a1 = dx[1];
    const double h0 = 9.4e-8 * v0;
    const double dG = a0 * kA * (2 * v0 + h0) + a1 * kB;
    const double dC = a0 * kC, dT = a0 * v1 + a1 * v0;
    const Shift s = shift_at(x, dx, u, false, nodes);
    expect_rows(s, expected_rows(dG, dC, dT, u));
    EXPECT_EQ(s.evaluations, 1 + 2); // the stored record, then one a variable
    // A central difference's value lies beyond the tolerance at A's row:
    // the test tells the two apart.
    const double central = a0 * kA * 2 * v0 + a1 * kB;
    EXPECT_GT(std::fabs(dG - central), 3e-8 * std::fabs(dG));
}

// A variable at zero bias steps by the voltage tolerance (1e-6 V): the
// square's quotient is a h; a variable whose derivative is zero or no
// number is not stepped (one evaluation fewer, nothing of it added); an
// instance without an operating point is not evaluated and adds nothing.
TEST(RecordOpPointKit, StepFloorAndPassedOverVariables)
{
    const cplx u[2] = {{1.0, 0.0}, {0.5, 0.5}};
    int nodes[2] = {1, 2};
    const double at_zero[2] = {0.0, 0.0};
    {
        const double dx[2] = {0.1, 0.0};
        const double dG = 0.1 * kA * 1e-6, dC = 0.1 * kC;
        const Shift s = shift_at(at_zero, dx, u, false, nodes);
        expect_rows(s, expected_rows(dG, dC, 0.0, u));
        EXPECT_EQ(s.evaluations, 1 + 1);
        const Shift none = shift_at(at_zero, dx, u, false, nodes, false);
        for (const ComplexPair &z : none.rhs)
            EXPECT_TRUE(z.re == 0.0 && z.im == 0.0);
        EXPECT_EQ(none.evaluations, 0);
    }
    for (const double d1 : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        // dx of B moves both variables: v0 by -d1 and v1 by d1; with the
        // derivative of A at d1 the first variable's is zero.
        const double x[2] = {30.0, 12.0}, dx[2] = {d1, d1};
        const Shift s = shift_at(x, dx, u, false, nodes);
        for (const ComplexPair &z : s.rhs)
            EXPECT_TRUE(z.re == 0.0 && z.im == 0.0) << d1;
        EXPECT_EQ(s.evaluations, 1);
    }
}

// Along the nodes: moving A by hA = 9.4e-8 V(A) moves v0 alone, moving B
// by hB = 9.4e-8 V(B) moves v0 by -hB and v1 by hB (V(A) = 30 V,
// V(B) = 12 V); an instance whose two nodes are one circuit node steps it
// once.
TEST(RecordOpPointKit, NodeFormStepsEachNodeOnce)
{
    const double x[2] = {30.0, 12.0}, dx[2] = {0.05, -0.02};
    const cplx u[2] = {{1.0, 0.2}, {0.4, -0.3}};
    int nodes[2] = {1, 2};
    const double v0 = 18.0, v1 = 12.0, hA = 9.4e-8 * 30.0, hB = 9.4e-8 * 12.0;
    auto G = [](double p, double q) { return kA * p * p + kB * q; };
    const double dG = dx[0] / hA * (G(v0 + hA, v1) - G(v0, v1)) + dx[1] / hB * (G(v0 - hB, v1 + hB) - G(v0, v1));
    const double dC = dx[0] * kC - dx[1] * kC;
    const double dT = dx[0] / hA * ((v0 + hA) * v1 - v0 * v1) + dx[1] / hB * ((v0 - hB) * (v1 + hB) - v0 * v1);
    const Shift s = shift_at(x, dx, u, true, nodes);
    expect_rows(s, expected_rows(dG, dC, dT, u));
    EXPECT_EQ(s.evaluations, 1 + 2);
    int shared[2] = {2, 2};
    const Shift once = shift_at(x, dx, u, true, shared);
    EXPECT_EQ(once.evaluations, 1 + 1);
}

} // namespace
