// The Newton loops of the DC operating point and of the transient take their
// loads through the compiled values of the real matrix (the stamp slots),
// and every number they produce is the one of the plain element path: the
// same circuit run with the element-list factorisation gives the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "admin/circuit_lookups.h"
#include "analyses/analyses.h"
#include "devices/device_support.h"
#include "sparse/sparse.h"
#include "tran/tran.h"
#include "tran_cluster.h"

namespace {

// A capacitor charged to 2 V discharging through a diode into an RC ladder
// with an inductor, beside a DC source with its own load: nonlinear, so
// Newton takes several iterations per point, with resistors, capacitors, an
// inductor, a diode and a source sharing matrix positions.
const char *kCircuit = "model dm Diode Is=1e-14 Cjo=1e-12\n"
                       "C:c0 a 0 C=10e-12 InitCond=2\n"
                       "dm:d1 a b\n"
                       "R:r1 b c R=100\n"
                       "C:c1 b 0 C=1e-12\n"
                       "L:l1 c d L=10e-9\n"
                       "C:c2 c 0 C=2e-12\n"
                       "R:r2 d 0 R=1000\n"
                       "C:c3 d 0 C=1e-12\n"
                       "V_Source:v1 s 0 Vdc=1.5\n"
                       "R:r3 s k R=1000\n"
                       "dm:d2 k 0\n"
                       "Tran:t1 StopTime=100e-9 MaxTimeStep=1e-9 UseInitCond=1\n";

struct Outcome {
    std::vector<double> x;
    long slot_loads = 0;
    int iterations = 0, accepted = 0;
};

// The transient of the circuit; with `plain` the matrix factors on its
// element lists, which takes no compiled values at all.
Outcome run(bool plain, bool operating_point_only)
{
    Outcome outcome;
    Cluster cluster;
    EXPECT_TRUE(cluster.read(kCircuit));
    if (!cluster.tran || !gCircuit->Matrix)
        return outcome;
    if (plain)
        gCircuit->Matrix->UseCompiledFactor = 0;
    int n = gCircuit->NumUnknowns;
    if (operating_point_only) {
        EXPECT_LE(dcFindOpPoint("t1", 1, nullptr, 0.0, nullptr), 3);
        outcome.x.assign(gCircuit->Solution, gCircuit->Solution + n + 1);
    } else {
        TranCosimStep step;
        cluster.run_interval(step, 100e-9);
        outcome.x.assign(cluster.tran->x, cluster.tran->x + n + 1);
        outcome.iterations = cluster.tran->total_iterations;
        outcome.accepted = cluster.tran->accepted_points;
        outcome.slot_loads = gCircuit->Matrix->SlotLoadsTaken;
        tran_cosim_end(cluster.analysis);
        return outcome;
    }
    outcome.slot_loads = gCircuit->Matrix->SlotLoadsTaken;
    return outcome;
}

TEST(LoopSlots, OperatingPointTakesTheSlotsWithThePlainPathsNumbers)
{
    Outcome slots = run(false, true), plain = run(true, true);
    ASSERT_EQ(slots.x.size(), plain.x.size());
    ASSERT_GT(slots.x.size(), 4u);
    EXPECT_EQ(0, std::memcmp(slots.x.data(), plain.x.data(), slots.x.size() * sizeof(double)));
    EXPECT_GT(slots.slot_loads, 0);
    EXPECT_EQ(plain.slot_loads, 0);
}

TEST(LoopSlots, TransientTakesTheSlotsWithThePlainPathsNumbers)
{
    Outcome slots = run(false, false), plain = run(true, false);
    ASSERT_EQ(slots.x.size(), plain.x.size());
    EXPECT_EQ(0, std::memcmp(slots.x.data(), plain.x.data(), slots.x.size() * sizeof(double)));
    EXPECT_EQ(slots.iterations, plain.iterations);
    EXPECT_EQ(slots.accepted, plain.accepted);
    // Each point's first factorisation may still compile or reorder; the
    // rest of the iterations take their loads from the slots.
    EXPECT_GT(slots.accepted, 100);
    EXPECT_GT(slots.slot_loads, slots.iterations / 2);
    EXPECT_EQ(plain.slot_loads, 0);
}

} // namespace
