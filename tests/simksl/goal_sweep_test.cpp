// A goal attached to an analysis inside a parameter sweep, run in this
// process with a driver standing in for the optimiser: it makes the goal
// when the sweep starts, attaches it to the inner AC analysis and processes
// it once the sweep has written all its points, while the output is open.
// The circuit is an RC low-pass whose resistor takes 1k and 2k Ohm, so the
// goal mag(vout/vin) is |1/(1 + j f/fc)| with fc = 1/(2 pi R C) = 1 kHz, then
// 500 Hz, at f = 500 ... 2000 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "genfun/genfun.h"
#include "genfun/goals.h"
#include "genfun/solution_cache.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "newoutput/newoutput.h"
#include "qcl/qcl.h"
#include "run/circuit_data.h"
#include "utils/dq.h"
#include "utils/records.h"
#include "in_process_run.h"

namespace {

const char *const kNetlist = "Options:opt0 TopDesignName=\"goalsweep\"\n"
                             "rs = 1k\n"
                             "V_Source:v1 vin 0 Vac=1\n"
                             "R:r1 vin vout R=rs\n"
                             "C:c1 vout 0 C=159.15494309189535n\n"
                             "SweepPlan:lin Start=500 Stop=2000 Lin=4\n"
                             "AC:ac1 SweepVar=\"freq\" SweepPlan=\"lin\"\n"
                             "SweepPlan:rp Start=1k Stop=2k Step=1k\n"
                             "ParamSweep:sw1 SweepVar=\"rs\" SweepPlan=\"rp\" SimInstanceName=\"ac1\"\n";

struct Driver {
    KsleEngine layer{};
    GoalExpression *goal = nullptr;
    int depth = 0;
    int processed = 0;
    bool attached = false;
    std::vector<std::vector<double>> results; // one per result handed over
    bool queues_freed = false;                // no analysis keeps a queue once the circuit goes
    int caches_after_goal = -1, caches_after_end = -1; // solution caches still holding variables
    int point_caches_during = 0, point_caches_after_end = -1; // caches filled as the points are written
};
Driver driver;

void started(const char *name)
{
    driver.layer.analysis_started(name);
    ++driver.depth;
    if (!driver.goal && name && std::string(name) == "sw1") {
        driver.goal = ksle_create_goal_expr("g=mag(vout/vin)", nullptr);
        driver.attached = driver.goal && ksle_attach_goal("ac1", driver.goal) == 1;
    }
}

void finished()
{
    driver.layer.analysis_finished();
    if (--driver.depth != 0 || !driver.goal)
        return;
    ++driver.processed;
    dq *queue = ksle_process_goal(driver.goal, 0);
    int must_free = 0;
    while (_KSLzvvar *v = ksle_result_queue_to_kslzvvar(queue, &must_free)) {
        // A result stands at its point of the sweep: the frequencies below it.
        std::vector<double> point;
        ZVdataNode *node = get_active_node(v);
        if (node && node->level == 0 && v->key && get_dependent_type_from_kslzvvar(v) == ZV_REAL)
            for (int i = 0; i < ZVdataNode_point_count(node); ++i)
                if (ZVdataElement *block = ZVdataNode_get_depdata_offset(node, i))
                    point.push_back(block[v->key->index].value.real);
        driver.results.push_back(point);
        if (must_free)
            delete_kslzvvar(v);
    }
    dq_free(queue);
    driver.caches_after_goal = genfun_live_data_caches();
    driver.point_caches_during = genfun_live_point_caches();
}

void ended()
{
    ksle_delete_goal(driver.goal);
    driver.goal = nullptr;
    driver.layer.run_ended();
    driver.caches_after_end = genfun_live_data_caches();
    driver.point_caches_after_end = genfun_live_point_caches();
    driver.queues_freed = true;
    for_each_queued_analysis([](Analysis *analysis) {
        driver.queues_freed = driver.queues_freed && analysis->expressions == nullptr;
        return true;
    });
}

TEST(GoalOverASweep, OneResultPerPointOfTheSweepInOrder)
{
    driver = Driver{};
    InProcessRun run = run_in_process("goal_sweep_", kNetlist, [](const KsleEngine &installed) {
        driver.layer = installed;
        KsleEngine wrapped = installed;
        wrapped.analysis_started = started;
        wrapped.analysis_finished = finished;
        wrapped.run_ended = ended;
        return wrapped;
    });
    ASSERT_NE(driver.layer.analysis_started, nullptr);
    int status = run.status;
    const std::string &out = run.out;

    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(driver.attached);
    EXPECT_EQ(driver.processed, 1);
    EXPECT_TRUE(driver.queues_freed);
    // The node's solution cache lets its variables go once the goal is
    // processed, and nothing of it is left once the circuit is released.
    EXPECT_EQ(driver.caches_after_goal, 0);
    EXPECT_EQ(driver.caches_after_end, 0);
    // The goal read the copy the point cache made as ac1 wrote its points,
    // and that copy goes with the circuit.
    EXPECT_EQ(driver.point_caches_during, 1);
    EXPECT_EQ(driver.point_caches_after_end, 0);
    ASSERT_EQ(driver.results.size(), 2u) << out;
    const double C = 159.15494309189535e-9, kPi = 3.141592653589793;
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        double fc = 1 / (2 * kPi * 1000.0 * (r + 1) * C);
        ASSERT_EQ(driver.results[(size_t)r].size(), 4u);
        for (int k = 0; k < 4; ++k) {
            double f = 500.0 * (k + 1);
            EXPECT_NEAR(driver.results[(size_t)r][(size_t)k], 1 / std::sqrt(1 + (f / fc) * (f / fc)), 1e-9) << f;
        }
    }
}

} // namespace
