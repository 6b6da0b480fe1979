// A test-only device kind for the analysis tests: linear conductances, ideal
// voltage sources with a branch equation, current sources, exponential diodes
// and a sign-law element, stamped in residual form through the sparse package.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "parser/parser.h"
#include "sparse/sparse.h"
#include "utils/instance_set.h"

namespace test_circuit {

struct Element {
    enum Kind { Conductance, VoltageSource, Diode, CurrentSource, SignLaw } kind;
    int a, b, branch;
    double value; // siemens, volts, or the diode's saturation current
};

inline std::vector<Element> gElements;
inline constexpr double kThermalVoltage = 0.025852;

inline void add(int row, int col, double value)
{
    if (row && col)
        spGetElement(gCircuit->Matrix, row, col)->Real += value;
}

// The residual form: each element subtracts the currents it draws out of a
// node from that node's right-hand side and adds its Jacobian to the matrix.
inline void leave(int node, double current)
{
    if (!node)
        return;
    dc_state()->rhs[node] -= current;
    dc_state()->abs_sum[node] += std::fabs(current);
}

inline int test_dc_load(ModelKnot *, int loadMatrix)
{
    const double *x = gCircuit->Solution;
    DcCircuitState *state = dc_state();
    for (const Element &e : gElements) {
        double v = x[e.a] - x[e.b];
        switch (e.kind) {
        case Element::Conductance:
            leave(e.a, e.value * v);
            leave(e.b, -e.value * v);
            if (loadMatrix) {
                add(e.a, e.a, e.value);
                add(e.b, e.b, e.value);
                add(e.a, e.b, -e.value);
                add(e.b, e.a, -e.value);
            }
            break;
        case Element::VoltageSource: {
            double current = x[e.branch];
            leave(e.a, current);
            leave(e.b, -current);
            double error = v - e.value * state->source_level;
            state->rhs[e.branch] -= error;
            state->abs_sum[e.branch] += std::fabs(v) + std::fabs(e.value);
            if (loadMatrix) {
                add(e.a, e.branch, 1);
                add(e.b, e.branch, -1);
                add(e.branch, e.a, 1);
                add(e.branch, e.b, -1);
            }
            break;
        }
        case Element::CurrentSource:
            // value amperes flow from a through the source into b
            leave(e.a, e.value * state->source_level);
            leave(e.b, -e.value * state->source_level);
            break;
        case Element::SignLaw:
            // value amperes leave a in the direction of the voltage, whatever
            // its size: no finite Jacobian describes it.
            leave(e.a, v >= 0 ? e.value : -e.value);
            leave(e.b, v >= 0 ? -e.value : e.value);
            if (loadMatrix)
                add(e.a, e.a, 0.0);
            break;
        case Element::Diode: {
            double exponential = std::exp(v / kThermalVoltage);
            double current = e.value * (exponential - 1.0);
            double conductance = e.value / kThermalVoltage * exponential;
            // The linearised diode: its companion current source keeps the
            // Jacobian and residual consistent.
            leave(e.a, current);
            leave(e.b, -current);
            state->nonlinear_marks[e.a] = state->nonlinear_marks[e.b] = 1;
            if (loadMatrix) {
                add(e.a, e.a, conductance);
                add(e.b, e.b, conductance);
                add(e.a, e.b, -conductance);
                add(e.b, e.a, -conductance);
            }
            break;
        }
        }
    }
    return 0;
}

inline double diode_current(double v, double is) { return is * (std::exp(v / kThermalVoltage) - 1.0); }

struct CircuitFixture : ::testing::Test {
    CircuitData data{};
    CktDevDescriptor table{};
    DeviceDescriptor kind{};
    ModelKnot anchor{};
    // The test kind stands for the whole circuit with this one instance: the
    // loads reach only kinds that have instances.
    InstKnot net{};
    ModelKnot *anchors[1] = {&anchor};
    int saved_count = 0;
    CircuitData *saved_circuit = nullptr;
    DcAnalysisData dc{};

    void SetUp() override
    {
        reinit_dc();
        saved_count = gDeviceCount;
        saved_circuit = gCircuit;
        table.DC_Load = &test_dc_load;
        kind.name = "TestNet";
        kind.analysisTable = &table;
        anchor.descriptor = &kind;
        net.model = &anchor;
        anchor.first_instance = &net;
        note_instance_set_change();
        data.ModelKnots = anchors;
        data.V_AbsTol = data.V_RelTol = data.I_RelTol = 1e-6;
        data.I_AbsTol = 1e-12;
        data.PivotRelThresh = 1e-3;
        data.KT_q = kThermalVoltage;
        gDeviceCount = 1;
        gCircuit = &data;
        dc.MaxIters = 250;
        dc.Restart = 1;
        gElements.clear();
    }
    void TearDown() override
    {
        dcFreeVectors(&data);
        if (data.Matrix)
            spDestroy(data.Matrix);
        gDeviceCount = saved_count;
        gCircuit = saved_circuit;
        gElements.clear();
        reinit_dc();
        // The warning store belongs to the circuit torn down here, as when a
        // run cleans up its circuit; left filled it would silence the next
        // test's warnings.
        CleanupErrorMessages();
    }
    void circuit(int nodes, int branches, std::vector<Element> elements)
    {
        data.NumNodes = nodes;
        data.NumBranches = branches;
        data.NumUnknowns = nodes + branches;
        gElements = std::move(elements);
        ASSERT_EQ(dcAllocateVectors(&data), 1);
    }
    int newton_iteration(int maxIters, int perEntryCheck, double gmin, int *iterations)
    {
        DcCircuitState *s = dc_state();
        return dcNewtonIteration(iterations, maxIters, 0, perEntryCheck, 1, gmin, data.V_AbsTol, data.V_RelTol,
                                 data.I_AbsTol, data.I_RelTol, data.Solution, s->delta, s->rhs, s->abs_sum,
                                 s->work, &dc, nullptr, 1);
    }
    double x(int i) const { return data.Solution[i]; }
};


inline void expect_relative(double actual, double expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << "expected " << expected;
}

} // namespace test_circuit
