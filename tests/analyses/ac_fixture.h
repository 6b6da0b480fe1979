// A test-only small-signal device kind for the AC tests: conductances with
// thermal noise, capacitors, inductors and voltage sources in branch form,
// and ports (reference impedance to ground or between two nodes), all
// stamped at the present omega through the sparse package.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <deque>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "sparse/sparse.h"
#include "utils/instance_set.h"
#include "utils/utils.h"

namespace ac_test {

using Cx = std::complex<double>;

struct Element {
    enum Kind { Conductance, Capacitor, Inductor, VoltageSource, Port } kind;
    int a, b;
    double value;   // siemens, farads, henries, volts (AC amplitude)
    int branch = 0; // inductors and sources: the branch unknown
    Cx z = 0.0;     // ports: reference impedance
    int number = 0; // ports: port number
    int noisy = 1;
};

inline std::vector<Element> gElements;

inline void add(int row, int col, Cx value)
{
    if (!row || !col)
        return;
    SparseElement *e = spGetElement(gCircuit->Matrix, row, col);
    e->Real += value.real();
    e->Imag += value.imag();
}

inline void admittance(int a, int b, Cx y)
{
    add(a, a, y);
    add(b, b, y);
    add(a, b, -y);
    add(b, a, -y);
}

inline void branch_ones(int a, int b, int branch)
{
    add(a, branch, 1);
    add(b, branch, -1);
    add(branch, a, 1);
    add(branch, b, -1);
}

inline int test_ac_load(ModelKnot *)
{
    double w = device_omega();
    ComplexPair *rhs = device_ac_rhs();
    for (const Element &e : gElements) {
        switch (e.kind) {
        case Element::Conductance: admittance(e.a, e.b, e.value); break;
        case Element::Capacitor: admittance(e.a, e.b, Cx(0, w * e.value)); break;
        case Element::Port: admittance(e.a, e.b, 1.0 / e.z); break;
        case Element::Inductor:
            branch_ones(e.a, e.b, e.branch);
            add(e.branch, e.branch, Cx(0, -w * e.value));
            break;
        case Element::VoltageSource:
            branch_ones(e.a, e.b, e.branch);
            rhs[e.branch].re = e.value;
            break;
        }
    }
    return 0;
}

// The elements are placed at set-up so that the loads only find them.
inline int test_ac_setup(ModelKnot *anchor)
{
    SparseMatrix *m = gCircuit->Matrix;
    for (const Element &e : gElements) {
        for (int r : {e.a, e.b, e.branch})
            for (int c : {e.a, e.b, e.branch})
                if (r && c)
                    spGetElement(m, r, c);
    }
    (void)anchor;
    return 0;
}

inline int test_linear_noise(ModelKnot *, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for (const Element &e : gElements) {
        if (e.kind != Element::Conductance || !e.noisy)
            continue;
        double density = 4 * kBoltzmannNoise * gCircuit->Temp * e.value;
        for (int i = 0; i < count; ++i) {
            Cx xi = (e.a ? Cx(transfer[i][e.a].re, transfer[i][e.a].im) : 0.0) -
                    (e.b ? Cx(transfer[i][e.b].re, transfer[i][e.b].im) : 0.0);
            for (int k = 0; k < count; ++k) {
                Cx xk = (e.a ? Cx(transfer[k][e.a].re, transfer[k][e.a].im) : 0.0) -
                        (e.b ? Cx(transfer[k][e.b].re, transfer[k][e.b].im) : 0.0);
                Cx c = density * xi * std::conj(xk);
                correlation[i][k].re += c.real();
                correlation[i][k].im += c.imag();
                if (gDeviceServices.noise_contribution)
                    gDeviceServices.noise_contribution(i * count + k, c.real(), c.imag(), "R", "TestNet", 0);
            }
        }
    }
    return 0;
}

inline int read_port(InstKnot *instance, AcPortView *view)
{
    const Element *e = static_cast<const Element *>(instance->instance_data);
    view->positive = e->a;
    view->negative = e->b;
    view->number = e->number;
    view->z = e->z;
    view->noisy = e->noisy;
    view->name = instance->path;
    return 1;
}

struct AcFixture : ::testing::Test {
    CircuitData data{};
    CktDevDescriptor table{};
    DeviceDescriptor kind{};
    ModelKnot anchor{};
    // The test kind stands for the whole circuit with this one instance: the
    // loads reach only kinds that have instances.
    InstKnot net{};
    ModelKnot *anchors[1] = {&anchor};
    std::deque<InstKnot> port_knots;
    int saved_count = 0;
    CircuitData *saved_circuit = nullptr;

    void SetUp() override
    {
        saved_count = gDeviceCount;
        saved_circuit = gCircuit;
        data = CircuitData{};
        table.AC_SetUp = &test_ac_setup;
        table.AC_Load = &test_ac_load;
        table.LinearNoise = &test_linear_noise;
        kind.name = "TestNet";
        kind.analysisTable = &table;
        anchor.descriptor = &kind;
        net.model = &anchor;
        anchor.first_instance = &net;
        note_instance_set_change();
        data.ModelKnots = anchors;
        data.Temp = 290.0;
        gDeviceCount = 1;
        gCircuit = &data;
        gElements.clear();
        set_ac_port_reader(read_port);
        reinit_dc();
        // A new circuit starts with an empty warning store, as after a run's
        // clean-up; fixtures that do not clean up after themselves must not
        // silence this one's warnings.
        CleanupErrorMessages();
    }
    void TearDown() override
    {
        // The warning store belongs to the circuit being torn down, as when a
        // run cleans up its circuit: left filled, its texts (and, with this
        // record's MaxWarnings of 0, its one slot) would silence the next
        // test's warnings.
        CleanupErrorMessages();
        reinit_dc();
        if (data.Matrix)
            spDestroy(data.Matrix);
        MMfree(data.ComplexWork);
        MMfree(data.AC_Solution);
        data.Matrix = nullptr;
        data.ComplexWork = data.AC_Solution = nullptr;
        gDeviceCount = saved_count;
        gCircuit = saved_circuit;
        gElements.clear();
        set_ac_port_reader(nullptr);
    }
    // Nodes 1..nodes, branches after them; ports become the circuit's port list.
    void circuit(int nodes, int branches, std::vector<Element> elements)
    {
        data.NumNodes = data.NumNetlistNodes = nodes;
        data.NumBranches = branches;
        data.NumUnknowns = nodes + branches;
        gElements = std::move(elements);
        int status = 0;
        data.Matrix = spCreate(data.NumUnknowns, 1, &status);
        ASSERT_EQ(status, 0);
        port_knots.clear();
        InstKnot *previous = nullptr;
        for (Element &e : gElements) {
            if (e.kind != Element::Port)
                continue;
            port_knots.push_back(InstKnot{});
            InstKnot &knot = port_knots.back();
            knot.instance_data = &e;
            static char names[8][8];
            std::snprintf(names[e.number % 8], 8, "P%d", e.number);
            knot.path = names[e.number % 8];
            if (previous)
                previous->next = &knot;
            else
                data.PortList = &knot;
            previous = &knot;
        }
    }
    Cx v(int node) const { return node ? Cx(data.AC_Solution[node].re, data.AC_Solution[node].im) : 0.0; }
};

inline Element R(int a, int b, double ohms) { return {Element::Conductance, a, b, 1.0 / ohms}; }
inline Element C(int a, int b, double farads) { return {Element::Capacitor, a, b, farads}; }
inline Element L(int a, int b, double henries, int branch) { return {Element::Inductor, a, b, henries, branch}; }
inline Element V(int a, int b, double volts, int branch) { return {Element::VoltageSource, a, b, volts, branch}; }
inline Element P(int a, int b, int number, Cx z) { return {Element::Port, a, b, 0.0, 0, z, number}; }

inline void expect_close(Cx actual, Cx expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.real(), expected.real(), tolerance * std::abs(expected) + 1e-15) << "expected " << expected;
    EXPECT_NEAR(actual.imag(), expected.imag(), tolerance * std::abs(expected) + 1e-15) << "expected " << expected;
}

} // namespace ac_test
