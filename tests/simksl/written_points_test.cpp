// The solution caches follow the points as the output layer writes them: an
// expression read while the sweep runs sees exactly the points written so
// far. The circuit is an RC low-pass, H = vout/vin = 1/(1 + j f/fc) with
// fc = 1/(2 pi R C) = 1 kHz for R = 1k, read after every point of an AC
// sweep of 500 ... 2000 Hz, alone and inside a sweep of R over 1k and 2k
// (fc 1 kHz, then 500 Hz).
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "genfun/genfun.h"
#include "genfun/goals.h"
#include "genfun/measurements.h"
#include "genfun/solution_cache.h"
#include "in_process_run.h"
#include "ksl/ksl.h"
#include "newoutput/newoutput.h"
#include "output/output.h"
#include "utils/dq.h"

namespace {

const char *const kLowPass = "Options:opt0 TopDesignName=\"written\"\n"
                             "rs = 1k\n"
                             "V_Source:v1 vin 0 Vac=1\n"
                             "R:r1 vin vout R=rs\n"
                             "C:c1 vout 0 C=159.15494309189535n\n"
                             "SweepPlan:lin Start=500 Stop=2000 Lin=4\n"
                             "AC:ac1 SweepVar=\"freq\" SweepPlan=\"lin\"\n"
                             "ksle h = vout/vin\n";

const char *const kSweptLowPass = "SweepPlan:rp Start=1k Stop=2k Step=1k\n"
                                  "ParamSweep:sw1 SweepVar=\"rs\" SweepPlan=\"rp\" SimInstanceName=\"ac1\"\n";

// What one read during the sweep found: for each run of the AC sweep begun
// so far, the values of vout/vin at its points.
using Reading = std::vector<std::vector<std::complex<double>>>;

struct Reader {
    KsleEngine layer{};
    std::vector<Reading> readings; // one per point written
    bool read_ok = true;
};
Reader reader;

std::vector<std::complex<double>> leaf_values(ZVdataNode *node, int index)
{
    std::vector<std::complex<double>> values;
    for (int i = 0; i < ZVdataNode_point_count(node); ++i)
        if (ZVdataElement *block = ZVdataNode_get_depdata_offset(node, i))
            values.emplace_back(block[index].value.complex_value[0], block[index].value.complex_value[1]);
    return values;
}

// vout/vin read during the sweep; false when it gave no Complex value.
bool read_written(Reading &reading)
{
    VALUE_HEADER *value = ksle_written_value("vout/vin");
    _KSLzvvar *v = genfun_record_of(value);
    ZVdataNode *top = v ? get_active_node(v) : nullptr;
    bool ok = top && v->key && get_dependent_type_from_kslzvvar(v) == ZV_COMPLEX;
    if (ok && top->level == 0)
        reading.push_back(leaf_values(top, v->key->index));
    else if (ok)
        for (int r = 0; r < ZVdataNode_point_count(top); ++r)
            reading.push_back(leaf_values(ZVdataNode_get_subnode(top, r, 0), v->key->index));
    aval_free_value(value);
    return ok;
}

void point_written(sweep *head, void *const *solution)
{
    reader.layer.point_written(head, solution);
    Reading reading;
    if (!read_written(reading)) {
        reader.read_ok = false;
        return;
    }
    reader.readings.push_back(reading);
}

InProcessRun run_reading(const std::string &netlist)
{
    reader = Reader{};
    return run_in_process("written_points_", netlist.c_str(), [](const KsleEngine &installed) {
        reader.layer = installed;
        KsleEngine wrapped = installed;
        wrapped.point_written = point_written;
        return wrapped;
    });
}

std::complex<double> low_pass(double f, double r)
{
    const double C = 159.15494309189535e-9, kPi = 3.141592653589793;
    return 1.0 / std::complex<double>(1.0, 2 * kPi * f * r * C);
}

void expect_run(const std::vector<std::complex<double>> &values, size_t count, double r)
{
    ASSERT_EQ(values.size(), count);
    for (size_t k = 0; k < count; ++k) {
        std::complex<double> want = low_pass(500.0 * (double)(k + 1), r);
        EXPECT_NEAR(values[k].real(), want.real(), 1e-9) << k;
        EXPECT_NEAR(values[k].imag(), want.imag(), 1e-9) << k;
    }
}

TEST(WrittenPoints, ReadDuringTheSweepSeesThePointsWrittenSoFar)
{
    InProcessRun run = run_reading(kLowPass);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(reader.read_ok);
    ASSERT_EQ(reader.readings.size(), 4u) << run.out;
    for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(reader.readings[n].size(), 1u);
        expect_run(reader.readings[n][0], n + 1, 1000.0);
    }
    EXPECT_EQ(genfun_live_point_caches(), 0);
}

// Inside the sweep of R the copy keeps the outer sweep's shape: after the
// k-th point of the second run, the first run whole and k points of the
// second.
TEST(WrittenPoints, InsideAnOuterSweepEachRunKeepsItsPoints)
{
    InProcessRun run = run_reading(std::string(kLowPass) + kSweptLowPass);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(reader.read_ok);
    ASSERT_EQ(reader.readings.size(), 8u) << run.out;
    for (size_t n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const Reading &reading = reader.readings[n];
        ASSERT_EQ(reading.size(), n < 4 ? 1u : 2u);
        expect_run(reading[0], n < 4 ? n + 1 : 4, 1000.0);
        if (n >= 4)
            expect_run(reading[1], n - 3, 2000.0);
    }
}

// A sweep longer than a cache holds (16,384 points) is read, once the cache
// has let its copy go, in the variable the output layer writes: readings
// before and after that point see every point written so far, with the
// values of the closed form, while no cache holds a copy any more. Inside a
// sweep of R over two runs of 10,000 points the copy goes in the second run,
// whose first points and the whole first run are read from the dataset.
struct LongReader {
    KsleEngine layer{};
    long long written = 0;
    std::vector<long long> at;       // the points after which to read
    std::vector<Reading> readings;   // one per point of `at`
    std::vector<int> point_caches;   // the caches holding a copy at each reading
    bool read_ok = true;
    bool unplanned = false;          // the sweeps' planned counts hidden, as a sweep that does not say
};
LongReader long_reader;

void long_point_written(sweep *head, void *const *solution)
{
    if (long_reader.unplanned)
        for (out_sweep *s = head->sweep_parameters; s; s = s->next)
            s->planned_points = 0;
    long_reader.layer.point_written(head, solution);
    ++long_reader.written;
    if (std::find(long_reader.at.begin(), long_reader.at.end(), long_reader.written) == long_reader.at.end())
        return;
    long_reader.point_caches.push_back(genfun_live_point_caches());
    Reading reading;
    long_reader.read_ok = read_written(reading) && long_reader.read_ok;
    long_reader.readings.push_back(reading);
}

// Points 1 ... n Hz of the low-pass with resistance r, as read.
void expect_hertz_run(const std::vector<std::complex<double>> &values, size_t count, double r)
{
    ASSERT_EQ(values.size(), count);
    for (size_t k = 0; k < count; k += 997) {
        std::complex<double> want = low_pass(1.0 + (double)k, r);
        EXPECT_NEAR(values[k].real(), want.real(), 1e-9) << k;
        EXPECT_NEAR(values[k].imag(), want.imag(), 1e-9) << k;
    }
    std::complex<double> last = low_pass((double)count, r);
    EXPECT_NEAR(values[count - 1].real(), last.real(), 1e-9);
    EXPECT_NEAR(values[count - 1].imag(), last.imag(), 1e-9);
}

InProcessRun run_long(const std::string &netlist, std::vector<long long> at, bool unplanned)
{
    long_reader = LongReader{};
    long_reader.at = std::move(at);
    long_reader.unplanned = unplanned;
    return run_in_process("long_points_", netlist.c_str(), [](const KsleEngine &installed) {
        long_reader.layer = installed;
        KsleEngine wrapped = installed;
        wrapped.point_written = long_point_written;
        return wrapped;
    });
}

std::string hertz_sweep(int points)
{
    std::string netlist = kLowPass;
    std::string plan = "Start=500 Stop=2000 Lin=4";
    return netlist.replace(netlist.find(plan), plan.size(),
                           "Start=1 Stop=" + std::to_string(points) + " Lin=" + std::to_string(points));
}

// A sweep that does not say how many points it writes is copied until the
// copy reaches its limit and read in the dataset from then on; one planned
// past the limit is read in the dataset from its first point. Either way
// every reading gives the same values.
class LongSweep : public ::testing::TestWithParam<bool> {};

TEST_P(LongSweep, IsReadInTheDatasetOnceTheCopyIsLetGoOrFromTheStartWhenPlannedPastIt)
{
    bool unplanned = GetParam();
    InProcessRun run = run_long(hertz_sweep(20000), {16384, 16385, 20000}, unplanned);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(long_reader.read_ok);
    ASSERT_EQ(long_reader.readings.size(), 3u) << run.out;
    std::vector<int> copies = unplanned ? std::vector<int>{1, 0, 0} : std::vector<int>{0, 0, 0};
    EXPECT_EQ(long_reader.point_caches, copies);
    const size_t seen[] = {16384, 16385, 20000};
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(seen[n]);
        ASSERT_EQ(long_reader.readings[n].size(), 1u);
        expect_hertz_run(long_reader.readings[n][0], seen[n], 1000.0);
    }
    EXPECT_EQ(genfun_live_point_caches(), 0);
}

TEST_P(LongSweep, WithAnOuterSweepIsReadInTheDatasetOnceTheCopyIsLetGoOrFromTheStart)
{
    bool unplanned = GetParam();
    InProcessRun run = run_long(hertz_sweep(10000) + kSweptLowPass, {6000, 16384, 16385, 20000}, unplanned);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(long_reader.read_ok);
    ASSERT_EQ(long_reader.readings.size(), 4u) << run.out;
    std::vector<int> copies = unplanned ? std::vector<int>{1, 1, 0, 0} : std::vector<int>{0, 0, 0, 0};
    EXPECT_EQ(long_reader.point_caches, copies);
    const size_t second[] = {0, 6384, 6385, 10000};
    for (size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Reading &reading = long_reader.readings[n];
        ASSERT_EQ(reading.size(), n == 0 ? 1u : 2u);
        expect_hertz_run(reading[0], n == 0 ? 6000 : 10000, 1000.0);
        if (n > 0)
            expect_hertz_run(reading[1], second[n], 2000.0);
    }
}

INSTANTIATE_TEST_SUITE_P(WrittenPoints, LongSweep, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Unplanned") : std::string("Planned");
                         });

// A name asked for only after the copy was made (a goal made once ac1 has
// written its points asks for vin, which the netlist's equation does not
// name) is read from the dataset itself: |vout/vin| = 1/sqrt(1 + (f/fc)^2).
struct LateGoal {
    KsleEngine layer{};
    std::vector<double> values;
    int point_caches = -1;
};
LateGoal late;

void late_goal_finished()
{
    late.layer.analysis_finished();
    late.point_caches = genfun_live_point_caches();
    GoalExpression *goal = ksle_create_goal_expr("g=mag(vout/vin)", nullptr);
    if (!goal || ksle_attach_goal("ac1", goal) != 1) {
        ksle_delete_goal(goal);
        return;
    }
    dq *queue = ksle_process_goal(goal, 0);
    int must_free = 0;
    while (_KSLzvvar *v = ksle_result_queue_to_kslzvvar(queue, &must_free)) {
        ZVdataNode *node = get_active_node(v);
        if (node && v->key && get_dependent_type_from_kslzvvar(v) == ZV_REAL)
            for (int i = 0; i < ZVdataNode_point_count(node); ++i)
                if (ZVdataElement *block = ZVdataNode_get_depdata_offset(node, i))
                    late.values.push_back(block[v->key->index].value.real);
        if (must_free)
            delete_kslzvvar(v);
    }
    dq_free(queue);
    ksle_delete_goal(goal);
}

TEST(WrittenPoints, NameAskedForAfterTheCopyIsReadFromTheDataset)
{
    late = LateGoal{};
    const std::string netlist = std::string(kLowPass).replace(std::string(kLowPass).find("vout/vin"), 8, "mag(vout)");
    InProcessRun run = run_in_process("late_goal_", netlist.c_str(), [](const KsleEngine &installed) {
        late.layer = installed;
        KsleEngine wrapped = installed;
        wrapped.analysis_finished = late_goal_finished;
        return wrapped;
    });
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(late.point_caches, 1);
    ASSERT_EQ(late.values.size(), 4u) << run.out;
    for (size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(late.values[k], std::abs(low_pass(500.0 * (double)(k + 1), 1000.0)), 1e-9) << k;
}

} // namespace
