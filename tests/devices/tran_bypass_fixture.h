// A transient context over a test circuit's vectors for the device-bypass
// tests of the junction kinds: backward Euler with a 0.1 ns step at t = 1 ns,
// past the first point, bypass on with 1e-3 relative and 1e-6 V / 1e-12 A
// absolute tolerances, and room for a few charge states.
#pragma once
#include <algorithm>
#include <vector>

#include "device_fixture.h"
#include "tran/tran.h"

struct BypassTran {
    static constexpr int kStates = 8;
    Tran2Data tran{};
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(kStates));
    std::vector<std::vector<double>> v = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(kStates));
    std::vector<double> iq0 = std::vector<double>(kStates), iq1 = std::vector<double>(kStates),
                        dv0 = std::vector<double>(kStates), dv1 = std::vector<double>(kStates);
    DeviceCircuit &c;
    TranDescriptor *kind;
    ModelKnot *anchor;

    BypassTran(DeviceCircuit &circuit, DeviceDescriptor *descriptor, ModelKnot *first, bool bypass)
        : c(circuit), kind(static_cast<TranDescriptor *>(descriptor->analysisTable->TransientTable)), anchor(first)
    {
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = q[(size_t)k].data(), tran.v[k] = v[(size_t)k].data();
        tran.iq0 = iq0.data(), tran.iq1 = iq1.data(), tran.dv0 = dv0.data(), tran.dv1 = dv1.data();
        tran.x = c.solution.data();
        tran.rhs = c.rhs.data();
        tran.abs_rhs = c.scale.data();
        tran.order = 1;
        tran.time = 1e-9;
        tran.step = tran.step_hist[0] = 1e-10;
        compute_integration_coef(&tran);
        tran.load_matrix = 1;
        tran.DeviceBypass = bypass ? 1 : 0;
        tran.v_reltol = tran.i_reltol = 1e-3;
        tran.v_abstol = 1e-6;
        tran.i_abstol = 1e-12;
        kind->SetUp(anchor, &tran);
    }

    // One load of the kind at the circuit's solution as Newton iteration
    // `iteration` of the point, into a cleared matrix and right-hand side.
    void load(int iteration)
    {
        tran.iteration = iteration;
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        std::fill(c.scale.begin(), c.scale.end(), 0.0);
        kind->Load(anchor, &tran);
    }

    // Loads at iterations 1 and 2 (with bypass on the second reuses the
    // first), applies `move` to the solution and loads again at iteration 3.
    template <typename Move> void load_moved(Move move)
    {
        load(1);
        load(2);
        if (tran.DeviceBypass == 1) {
            EXPECT_EQ(tran.bypassed, 1) << "the same voltages at the next iteration";
        }
        move();
        load(3);
    }
};
