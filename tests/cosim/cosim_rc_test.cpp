// An RC low-pass placed between a data-flow source and a data-flow sink,
// split into a cluster and driven by a small framework loop: the framework's
// samples (a step and a ramp, at times that are not on the circuit's steps)
// against the RC's closed form for the piecewise-linear drive through them,
// and against the plain transient of the same circuit with a PWL source
// through the same points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cosim_circuit.h"
#include "../netlists/netlist_run.h"

namespace {

const char kRcNetlist[] = "TSDF_Source:drive in\n"
                          "R:r1 in out R=1000\n"
                          "C:c1 out 0 C=1e-9\n"
                          "TSDF_Sink:probe out\n"
                          "Tran:t1 StopTime=10e-6 MaxTimeStep=0.01e-6\n"
                          "ZV_Dataflow:df1\n";

struct Sample {
    double time, value;
};

// The points of tests/cosim/rc_pwl.net: a step over 0.37-0.41 us, a hold, a
// ramp of -0.5 V/us sampled at three points, a hold.
const std::vector<Sample> kSamples = {{0, 0},          {0.37e-6, 0}, {0.41e-6, 1},     {2.13e-6, 1},
                                      {2.9e-6, 0.615}, {3.71e-6, 0.21}, {4.43e-6, -0.15}, {6.77e-6, -0.15}};

// tau = RC = 1 us. Over a step where the input runs a + b s (s the time since
// the step's start) the capacitor voltage from v0 is
// a + b s - b tau + (v0 - a + b tau) e^(-s/tau).
std::vector<double> closed_form()
{
    const double tau = 1e-6;
    std::vector<double> v = {0.0};
    for (size_t k = 1; k < kSamples.size(); ++k) {
        const Sample &from = kSamples[k - 1], &to = kSamples[k];
        const double s = to.time - from.time, b = (to.value - from.value) / s, a = from.value;
        v.push_back(a + b * s - b * tau + (v.back() - a + b * tau) * std::exp(-s / tau));
    }
    return v;
}

TEST(CosimRc, FrameworkSamplesGiveTheClosedFormAndThePwlTransient)
{
    std::vector<double> cosim;
    {
        CosimCircuit c;
        ASSERT_TRUE(c.read(kRcNetlist));
        ASSERT_EQ(separate_circuit(c.top), 0);
        ASSERT_EQ(ptorr_clusters().size(), 1u);
        CosimCluster *cluster = ptorr_clusters()[0];
        ASSERT_EQ(cluster->inputs.size(), 1u);
        ASSERT_EQ(cluster->outputs.size(), 1u);
        EXPECT_EQ(cluster->kind, kCosimTransient);
        // The top circuit keeps the data-flow blocks and the cluster's block;
        // the transient went with the cluster.
        EXPECT_EQ(dq_count(c.top->Data->AnalysisQueue), 1);
        EXPECT_EQ(dq_count(cluster->base.Data->AnalysisQueue), 1);
        for (const Sample &s : kSamples) {
            ASSERT_TRUE(ptorr_write_inputs(cluster, &s.value, 1));
            ASSERT_EQ(cosim_analyze(cluster, s.time), 1) << "at " << s.time;
            EXPECT_EQ(new_circuit, c.top);
            EXPECT_EQ(cosimulation_running(), 0);
            double out = NAN;
            ASSERT_TRUE(ptorr_read_outputs(cluster, &out, 1));
            cosim.push_back(out);
        }
        cosim_end(cluster);
        EXPECT_EQ(cluster->last_time, -1.0);
    }
    const std::vector<double> expected = closed_form();
    TranPlot plain = run_tran("rc_pwl.net");
    int column = plain.column("out");
    ASSERT_GE(column, 0) << plain.output;
    for (size_t k = 0; k < kSamples.size(); ++k) {
        EXPECT_NEAR(cosim[k], expected[k], 2e-4) << "at " << kSamples[k].time;
        EXPECT_NEAR(cosim[k], tran_value_at(plain, column, kSamples[k].time), 2e-5) << "at " << kSamples[k].time;
    }
}

// The framework's entry counts are checked before anything is written.
TEST(CosimRc, SampleCountsOtherThanTheClustersAreRefused)
{
    CosimCircuit c;
    ASSERT_TRUE(c.read(kRcNetlist));
    ASSERT_EQ(separate_circuit(c.top), 0);
    ASSERT_EQ(ptorr_clusters().size(), 1u);
    CosimCluster *cluster = ptorr_clusters()[0];
    const double two[2] = {0.5, 0.25};
    EXPECT_FALSE(ptorr_write_inputs(cluster, two, 2));
    EXPECT_EQ(cluster->inputs[0].value, 0.0);
    EXPECT_FALSE(ptorr_write_inputs(cluster, two, 0));
    double outputs[2] = {7.0, 7.0};
    EXPECT_FALSE(ptorr_read_outputs(cluster, outputs, 2));
    EXPECT_EQ(outputs[0], 7.0);
    EXPECT_TRUE(ptorr_write_inputs(cluster, two, 1));
    EXPECT_EQ(cluster->inputs[0].value, 0.5);
}

// A first step at t = 2e-9 solves time zero first; a framework time that
// does not follow the last one is refused, the record current before the
// call current again.
TEST(CosimRc, FirstStepAfterZeroAndTimesThatDoNotAdvance)
{
    CosimCircuit c;
    ASSERT_TRUE(c.read(kRcNetlist));
    ASSERT_EQ(separate_circuit(c.top), 0);
    CosimCluster *cluster = ptorr_clusters()[0];
    const double one = 1.0;
    ASSERT_TRUE(ptorr_write_inputs(cluster, &one, 1));
    ASSERT_EQ(cosim_analyze(cluster, 2e-9), 1);
    double out = NAN;
    ASSERT_TRUE(ptorr_read_outputs(cluster, &out, 1));
    // The sample holds from time zero, whose operating point charges the
    // capacitor to it.
    EXPECT_NEAR(out, 1.0, 1e-9);
    EXPECT_EQ(cluster->last_time, 2e-9);
    EXPECT_EQ(cosim_analyze(cluster, 2e-9), 0);
    EXPECT_EQ(new_circuit, c.top);
    EXPECT_EQ(cosimulation_running(), 0);
    cosim_end(cluster);
}

// Framework times on the grid of the cluster's largest step (k * 0.1 us,
// which the sum of the last stop and the step does not always reproduce
// exactly), the samples a walk of up and down steps: every framework time
// is stepped onto, and the output follows the closed form of the RC
// through the straight lines between the samples within the error of a
// step of a tenth of tau.
TEST(CosimRc, FrameworkTimesOnTheStepGridAreEachStepped)
{
    CosimCircuit c;
    ASSERT_TRUE(c.read("TSDF_Source:drive in\n"
                       "R:r1 in out R=1000\n"
                       "C:c1 out 0 C=1e-9\n"
                       "TSDF_Sink:probe out\n"
                       "Tran:t1 StopTime=100e-6 MaxTimeStep=0.1e-6\n"
                       "ZV_Dataflow:df1\n"));
    ASSERT_EQ(separate_circuit(c.top), 0);
    ASSERT_EQ(ptorr_clusters().size(), 1u);
    CosimCluster *cluster = ptorr_clusters()[0];
    const double tau = 1e-6;
    double expected = 0.0, last_time = 0.0, last_value = 0.0, worst = 0.0;
    for (int k = 0; k <= 400; ++k) {
        const double t = k * 0.1e-6, value = (k * 7919 % 13) / 6.0 - 1.0;
        if (k > 0) {
            const double s = t - last_time, b = (value - last_value) / s, a = last_value;
            expected = a + b * s - b * tau + (expected - a + b * tau) * std::exp(-s / tau);
        } else {
            expected = value;
        }
        ASSERT_TRUE(ptorr_write_inputs(cluster, &value, 1));
        ASSERT_EQ(cosim_analyze(cluster, t), 1) << "at " << t;
        double out = NAN;
        ASSERT_TRUE(ptorr_read_outputs(cluster, &out, 1));
        worst = std::max(worst, std::fabs(out - expected));
        last_time = t;
        last_value = value;
    }
    EXPECT_LT(worst, 3e-3);
    cosim_end(cluster);
}

// Two inductors coupled by a Mutual, on two pieces of circuit that share no
// node: the coupling brings the second inductor and what hangs on it into
// the first one's cluster. No current flows in the second winding (its far
// side drives only a data-flow input), so its voltage is M di1/dt while the
// first's is L1 di1/dt: out = (M / L1) a = K a with equal inductances.
TEST(CosimRc, MutualBringsTheCoupledInductorIntoTheCluster)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, "TSDF_Source:drive in\n"
                                           "R:r1 in a R=10\n"
                                           "L:l1 a 0 L=1e-6\n"
                                           "TSDF_Sink:pa a\n"
                                           "L:l2 b 0 L=1e-6\n"
                                           "R:r2 b out R=1000\n"
                                           "TSDF_Sink:pout out\n"
                                           "Mutual:m1 Inductor1=\"l1\" Inductor2=\"l2\" K=0.5\n"
                                           "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-9\n"
                                           "ZV_Dataflow:df1\n");
    ASSERT_NE(cluster, nullptr);
    ASSERT_EQ(cluster->inputs.size(), 1u);
    ASSERT_EQ(cluster->outputs.size(), 2u);
    const size_t a = std::string(cluster->outputs[0].interface->path) == "pa" ? 0 : 1;
    ASSERT_EQ(std::string(cluster->outputs[1 - a].interface->path), "pout");
    const std::vector<Sample> drive = {{0, 0}, {0.1e-6, 0}, {0.11e-6, 1}, {0.15e-6, 1}, {0.2e-6, 1}, {0.3e-6, 1}};
    double at_edge_end = NAN;
    for (const Sample &s : drive) {
        ASSERT_TRUE(ptorr_write_inputs(cluster, &s.value, 1));
        ASSERT_EQ(cosim_analyze(cluster, s.time), 1) << "at " << s.time;
        double out[2] = {NAN, NAN};
        ASSERT_TRUE(ptorr_read_outputs(cluster, out, 2));
        EXPECT_NEAR(out[1 - a], 0.5 * out[a], 1e-9) << "at " << s.time;
        if (s.time == 0.11e-6)
            at_edge_end = out[a];
    }
    // The first winding at the end of the ramp (duration T = 10 ns, tau =
    // L1 / R1 = 0.1 us): (tau / T) (1 - e^(-T / tau)) of the step.
    EXPECT_NEAR(at_edge_end, 10.0 * (1.0 - std::exp(-0.1)), 2e-3);
    cosim_end(cluster);
}

// A source of the cluster whose transient value is an expression of time:
// the top circuit's dependency entries of the cluster's devices go with the
// cluster, so each step's time reaches the source. A resistive divider
// between the framework's input and the source x(t) = t / 1 us:
// out = (in + x(t)) / 2.
TEST(CosimRc, TimeDependentSourceInsideTheClusterFollowsTheTime)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, "TSDF_Source:drive in\n"
                                           "R:r1 in out R=1000\n"
                                           "V_Source:v2 x 0 V_Tran=time*1e6\n"
                                           "R:r2 x out R=1000\n"
                                           "TSDF_Sink:probe out\n"
                                           "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                                           "ZV_Dataflow:df1\n");
    ASSERT_NE(cluster, nullptr);
    const double in = 0.4;
    for (double t : {0.25e-6, 0.5e-6, 0.8e-6}) {
        ASSERT_TRUE(ptorr_write_inputs(cluster, &in, 1));
        ASSERT_EQ(cosim_analyze(cluster, t), 1) << "at " << t;
        double out = NAN;
        ASSERT_TRUE(ptorr_read_outputs(cluster, &out, 1));
        EXPECT_NEAR(out, (in + t / 1e-6) / 2, 1e-9) << "at " << t;
    }
    cosim_end(cluster);
}

} // namespace
