// A co-simulated transient run driven end to end, in process: a stand-in of
// the framework's binding reads an RC netlist, sets the circuit up, hangs a
// step record on its transient analysis and advances it interval by
// interval, the one input source following the framework's samples as
// straight lines in time; the capacitor voltage at each interval's end
// against the RC's closed form for that piecewise-linear drive.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "devices/device_support.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "tran_cluster.h"
#include "utils/dq.h"

namespace {

// The stand-in sets the input source's transient value through its kind's
// modify entry, as the framework's input sources are set.
void set_transient_value(void *source, double value)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    devices::ModifySourceParam(static_cast<InstKnot *>(source), 12, nullptr, 0, &v);
}

// One framework sample of the input: its time and value.
struct Sample {
    double time, value;
};

// An RC low-pass (1 kOhm, 1 nF: tau = 1 us) from the input's node. Over a
// step where the input runs a + b s (s the time since the step's start) the
// capacitor voltage from v0 is a + b s - b tau + (v0 - a + b tau) e^(-s/tau).
TEST(CosimRun, RcFollowsTheFrameworksInputLines)
{
    Cluster cluster;
    ASSERT_TRUE(cluster.read("V_Source:vin src 0 V_Tran=0\n"
                             "R:r1 src out R=1000\n"
                             "C:c1 out 0 C=1e-9\n"
                             "Tran:t1 StopTime=10e-6 MaxTimeStep=0.02e-6\n"));
    DeviceDescriptor *kind = nullptr;
    InstKnot *source = devices::find_instance_in_scope("", "vin", &kind);
    InstKnot *capacitor = devices::find_instance_in_scope("", "c1", &kind);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(capacitor, nullptr);
    const int out = capacitor->nodes[0];
    ASSERT_GT(out, 0);

    TranCosimStep step;
    step.inputs = {{0.0, 0.0, set_transient_value, source}};
    cluster.tran->cosim_step = &step;
    // The preparing call solves time zero and steps nothing.
    EXPECT_EQ(lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 0), 0);
    ASSERT_LT(gCircuit->ErrorLevel, 4);
    EXPECT_EQ(cluster.tran->time, 0.0);
    EXPECT_NEAR(cluster.tran->x[out], 0.0, 1e-12);

    const double tau = 1e-6;
    const std::vector<Sample> samples = {{0, 0}, {1e-6, 1}, {2.5e-6, 1}, {3e-6, -0.5}, {4.2e-6, 0}, {6e-6, 0.75}};
    double v = 0.0;
    for (size_t k = 1; k < samples.size(); ++k) {
        const Sample &from = samples[k - 1], &to = samples[k];
        // The framework's line through the two samples: slope t + intercept.
        const double slope = (to.value - from.value) / (to.time - from.time);
        step.inputs[0].slope = slope;
        step.inputs[0].value_at_zero = (from.value * to.time - to.value * from.time) / (to.time - from.time);
        step.end_time = to.time;
        EXPECT_EQ(lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 0), 0);
        ASSERT_LT(gCircuit->ErrorLevel, 4) << "interval " << k;
        const double s = to.time - from.time;
        v = from.value + slope * s - slope * tau + (v - from.value + slope * tau) * std::exp(-s / tau);
        // The interval ends exactly on the framework's time.
        EXPECT_EQ(cluster.tran->time, to.time) << "interval " << k;
        EXPECT_EQ(step.continuation_time, to.time) << "interval " << k;
        EXPECT_NEAR(cluster.tran->x[out], v, 2e-4) << "at " << to.time;
        // The input node holds the sample itself.
        EXPECT_NEAR(cluster.tran->x[source->nodes[0]], to.value, 1e-9) << "at " << to.time;
    }
    EXPECT_EQ(tran_cosim_end(cluster.analysis), cluster.tran->StatusLevel);
    EXPECT_EQ(step.started, 0);
}

} // namespace
