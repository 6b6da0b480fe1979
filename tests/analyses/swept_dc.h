// A divider whose lower resistor R2 is a circuit variable, swept by the
// ParamSweep controller Sweep1 over the plan Plan1 through its DC child DC1.
// The circuit variable services stay with each test: they decide what an
// alteration of R2 records.
#pragma once
#include <cstring>
#include <vector>

#include "analyses/analyses.h"
#include "output/output.h"
#include "param_values.h"
#include "qcl/qcl.h"
#include "test_circuit.h"
#include "utils/dq.h"

namespace test_circuit {

// 1 V into R1 = 1 kOhm over R2 = 500 Ohm; R2 is element 2, which an
// alteration of the variable changes.
inline std::vector<Element> swept_divider()
{
    return {{Element::VoltageSource, 1, 0, 3, 1.0},
            {Element::Conductance, 1, 2, 0, 1e-3},
            {Element::Conductance, 2, 0, 0, 1.0 / 500.0}};
}

// The values of R2 that the plan Plan1 holds, in ohms.
inline constexpr double kSweepPlan[] = {1000.0, 2000.0, 3000.0};

// The plan service: any named plan is Plan1.
inline int sweep_plan_points(const char *, char *const *, int count, double **points, int *pointCount)
{
    if (count == 0)
        return 0;
    *points = static_cast<double *>(gmem_kv_malloc(3, sizeof(double)));
    std::memcpy(*points, kSweepPlan, sizeof kSweepPlan);
    *pointCount = 3;
    return 1;
}

// DC1 under Sweep1, both in the circuit's analysis queue as the netlist
// reader leaves them; the records go with the object.
struct SweptDc {
    DcAnalysisData *dc = nullptr;
    ControllorData *sweep = nullptr;
    Analysis dc_analysis{};
    Analysis sweep_analysis{};

    SweptDc() = default;
    SweptDc(const SweptDc &) = delete;
    ~SweptDc()
    {
        if (sweep)
            FreeControllor(sweep);
        if (dc)
            dcFreeData(dc);
    }
    // Creates and queues both analyses and sets the controller up.
    void set_up(CircuitData &data)
    {
        char *error = nullptr;
        dc = static_cast<DcAnalysisData *>(dcCreateAnalysisFromViews("DC1", 0, nullptr, &error));
        ip_pvalue child = text_value("DC1"), var = text_value("R2"), plan = text_value("Plan1");
        AnalysisParamView params[] = {{1, "SimInstanceName", &child, 0}, {3, "SweepVar", &var, 0},
                                      {2, "SweepPlan", &plan, 0}};
        sweep = static_cast<ControllorData *>(CreateControllorFromViews("Sweep1", 3, params, &error));
        ASSERT_NE(sweep, nullptr) << (error ? error : "");
        dc_analysis = {0x8245, const_cast<char *>("DC1"), &data, dc, &gDcDescriptor, 0, nullptr, nullptr, 1, 0, 0};
        sweep_analysis = {0x8600, const_cast<char *>("Sweep1"), &data, sweep, &gControllorDescriptor,
                          0,      nullptr,  nullptr,              1,     0,     0};
        dq_put(data.AnalysisQueue, &sweep_analysis);
        dq_put(data.AnalysisQueue, &dc_analysis);
        SetUpControllor(&sweep_analysis);
    }
    // Runs the sweep and closes its output.
    void run()
    {
        DoControl1(&sweep_analysis, nullptr, "Sweep1[1]", "", 1);
        out_close_all_data(15);
    }
};

} // namespace test_circuit
