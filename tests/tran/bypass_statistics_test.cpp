// The statistics page of a transient counts the device loads that device
// bypass skipped: none without bypass, and with it never more than the loads
// of the later Newton iterations of each point (the first iteration of a
// point always evaluates every device).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "tran/tran.h"
#include "tran_cluster.h"

namespace {

// A full-wave bridge of four diodes from a floating 10 V, 10 MHz sine into
// 1 nF parallel 1 kOhm.
std::string bridge(bool bypass)
{
    return std::string("model dm Diode Is=1e-14 Rs=1 Tt=1e-9 Cjo=1e-12\n"
                       "V_Source:v1 a b V_Tran=10*sin(2*pi*10e6*time)\n"
                       "R:rg b 0 R=1e6\n"
                       "dm:d1 a p\n"
                       "dm:d2 b p\n"
                       "dm:d3 0 a\n"
                       "dm:d4 0 b\n"
                       "R:rl p 0 R=1000\n"
                       "C:cl p 0 C=1e-9\n"
                       "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-9 StatusLevel=0") +
           (bypass ? " DeviceBypass=yes\n" : "\n");
}

struct Statistics {
    TranStatCount counts{};
    std::string page;
};

// The statistics of `runs` runs of the bridge's transient, one after the
// other on the same analysis (as a sweep runs it), each read after its run.
// A KV_MOS1 transistor with Vds held at 5 V whose gate moves slowly: 10 mV
// at 100 kHz on 3 V.
std::string kv_mos1_step(bool bypass)
{
    return std::string("model nk KV_MOS1 Kbo=0 Is=0 Rdb=1e3 Cbs=1e-9\n"
                       "V_Source:vg g 0 V_Tran=3 + 0.01*sin(2*pi*1e5*time)\n"
                       "V_Source:v1 d 0 Vdc=5\n"
                       "nk:m1 d g 0\n"
                       "Tran:t1 StopTime=1e-6 MaxTimeStep=2e-9 StatusLevel=0") +
           (bypass ? " DeviceBypass=yes\n" : "\n");
}

std::vector<Statistics> run(bool bypass, int runs = 1, std::string (*circuit)(bool) = bridge)
{
    std::vector<Statistics> all;
    Cluster cluster;
    EXPECT_TRUE(cluster.read(circuit(bypass)));
    if (!cluster.tran)
        return std::vector<Statistics>((size_t)runs);
    for (int k = 0; k < runs; ++k) {
        Statistics s;
        TranCosimStep step;
        cluster.run_interval(step, 1e-6);
        s.counts = tran_stat_count();
        tran_cosim_end(cluster.analysis);
        testing::internal::CaptureStderr();
        debug_event_tailpage();
        s.page = testing::internal::GetCapturedStderr();
        all.push_back(s);
    }
    return all;
}

TEST(BypassStatistics, PageCountsTheBypassedLoads)
{
    const Statistics off = run(false)[0], on = run(true)[0];
    EXPECT_EQ(off.counts.bypassed, 0);
    EXPECT_NE(off.page.find("num. dev bypassed = 0\n"), std::string::npos) << off.page;
    ASSERT_GT(on.counts.total_steps, 100);
    // Four diodes load at every iteration; the first iteration of each
    // attempted point is never bypassed.
    EXPECT_GT(on.counts.bypassed, 0);
    EXPECT_LE(on.counts.bypassed, 4 * (on.counts.tr_iterations - on.counts.total_steps));
    EXPECT_NE(on.page.find("num. dev bypassed = " + std::to_string(on.counts.bypassed) + "\n"), std::string::npos)
        << on.page;
    // The page is cleared once printed.
    EXPECT_EQ(tran_stat_count().bypassed, 0);
}

// A transistor kind with its own bypass test: KV_MOS1 under a slowly moving
// gate skips the loads of later iterations, one load per iteration at most.
TEST(BypassStatistics, KvMos1LoadsAreBypassedWhileItsBiasHolds)
{
    const Statistics off = run(false, 1, kv_mos1_step)[0], on = run(true, 1, kv_mos1_step)[0];
    EXPECT_EQ(off.counts.bypassed, 0);
    ASSERT_GT(on.counts.total_steps, 100);
    EXPECT_GT(on.counts.bypassed, on.counts.total_steps / 2);
    EXPECT_LE(on.counts.bypassed, on.counts.tr_iterations - on.counts.total_steps);
}

// Each run of a swept transient counts its own bypassed loads, as it counts
// its own steps and iterations: the second run of the same circuit repeats
// the first one's figures.
TEST(BypassStatistics, EachRunCountsItsOwnLoads)
{
    const std::vector<Statistics> runs = run(true, 2);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_GT(runs[0].counts.bypassed, 0);
    EXPECT_EQ(runs[1].counts.total_steps, runs[0].counts.total_steps);
    EXPECT_EQ(runs[1].counts.tr_iterations, runs[0].counts.tr_iterations);
    EXPECT_EQ(runs[1].counts.bypassed, runs[0].counts.bypassed);
}

} // namespace
