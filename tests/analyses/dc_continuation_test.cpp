// The continuation engine and the source-level and shunt steppings on small
// circuits of the test-only device kind, against solutions found here by
// bisection of the circuit's own node equation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analyses/dc/dc.h"
#include "test_circuit.h"

namespace {

using namespace test_circuit;

constexpr double kIs = 1e-6;
constexpr double kV0 = 0.5;

// Root of f on [a, b], where f changes sign once.
double bisect(const std::function<double(double)> &f, double a, double b)
{
    double fa = f(a);
    for (int i = 0; i < 200; ++i) {
        double m = 0.5 * (a + b);
        double fm = f(m);
        if ((fm < 0) == (fa < 0)) {
            a = m;
            fa = fm;
        } else {
            b = m;
        }
    }
    return 0.5 * (a + b);
}

int set_level(void *, double value)
{
    dcSetSourceLevel(value);
    return 1;
}

int set_nothing(void *, double) { return 1; }

struct ContinuationFixture : CircuitFixture {
    void SetUp() override
    {
        CircuitFixture::SetUp();
        dc.MaxShrinkage = 1e-5;
        dc.MaxStepRatio = 100.0;
        dc.StatusLevel = 0;
    }
    void TearDown() override
    {
        dcSetSourceLevel(1.0);
        CircuitFixture::TearDown();
    }

    // Source level x kV0 drives node 1 through 1 Ohm; node 1 sees -2 S and two
    // antiparallel diodes, so x kV0 = g(v) = -v + 2 Is sinh(v/Vt). g falls
    // between its folds at -v* and v*, cosh(v*/Vt) = Vt/(2 Is): between the
    // fold levels the circuit has three operating points (an S-shaped curve).
    void s_curve()
    {
        circuit(2, 1, {{Element::VoltageSource, 2, 0, 3, kV0},
                       {Element::Conductance, 2, 1, 0, 1.0},
                       {Element::Conductance, 1, 0, 0, -2.0},
                       {Element::Diode, 1, 0, 0, kIs},
                       {Element::Diode, 0, 1, 0, kIs}});
    }
    static double g(double v) { return -v + 2.0 * kIs * std::sinh(v / kThermalVoltage); }
    static double fold() { return kThermalVoltage * std::acosh(kThermalVoltage / (2.0 * kIs)); }
    static double lower(double level)
    {
        return bisect([&](double v) { return g(v) - level * kV0; }, -2.0, -fold());
    }
    static double upper(double level)
    {
        return bisect([&](double v) { return g(v) - level * kV0; }, fold(), 2.0);
    }
};

// Sweeping the level up from -1 follows the lower branch past 0 and up to its
// fold at level g(-v*)/kV0 = 0.47; beyond it only the upper branch exists.
// Whether the engine starts with parameter steps or on the arc-length path,
// every point must lie on the branch the sweep history selects.
TEST_F(ContinuationFixture, SweepFollowsTheBranchRoundTheFold)
{
    ASSERT_GT(g(-fold()) / kV0, 0.4);
    ASSERT_LT(g(-fold()) / kV0, 0.5);
    for (int arc_length_first : {0, 1}) {
        SCOPED_TRACE(arc_length_first ? "arc-length from the start" : "parameter steps first");
        s_curve();
        double points[] = {-1.0, -0.5, 0.0, 0.5, 1.0};
        double expected[] = {lower(-1.0), lower(-0.5), lower(0.0), upper(0.5), upper(1.0)};
        DcSweepParameter sweep{set_level, nullptr, points, 5, 0, "level"};
        DcContinuation *c = dcOpenContinuation(sweep, &dc, 0, 600, 1e-5, 0.0, 0.0, 0, 0.0, 0, 0.0, 3);
        ASSERT_NE(c, nullptr);
        EXPECT_DOUBLE_EQ(c->parameter_scale, 2.0);
        EXPECT_DOUBLE_EQ(c->lower_bound, -3.0);
        EXPECT_DOUBLE_EQ(c->upper_bound, 3.0);
        for (int i = 0; i < 5; ++i) {
            c->sweep.current = i;
            ASSERT_EQ(dcDoContinuation(c), 0) << "point " << i;
            if (i == 0)
                c->arc_length_mode = arc_length_first;
            EXPECT_NEAR(x(1), expected[i], 1e-6) << "point " << i;
            EXPECT_DOUBLE_EQ(dc_state()->source_level, points[i]);
        }
        dcCloseContinuation(c);
        dcFreeVectors(&data);
    }
}

// The path points an OutputAllSolns sweep writes, with the goal list they are
// inserted into.
struct WrittenPoints {
    std::vector<double> goals;
    std::vector<double> levels;
    std::vector<double> voltages;
};

int record_intermediate(DcContinuation *c, void *context)
{
    auto *written = static_cast<WrittenPoints *>(context);
    int index = c->sweep.current;
    written->goals.insert(written->goals.begin() + index, c->current.parameter);
    c->sweep.points = written->goals.data();
    c->sweep.count = static_cast<int>(written->goals.size());
    c->sweep.current = index + 1;
    written->levels.push_back(c->current.parameter);
    written->voltages.push_back(c->current.vector[1]);
    return 0;
}

// On the arc-length path every accepted point that is not a goal is written
// once, inserted before the goal being reached; each lies on the S-curve, and
// the goals are still reached on the branch the sweep history selects.
TEST_F(ContinuationFixture, OutputAllSolnsWritesEveryPathPointOnce)
{
    s_curve();
    dc.OutputAllSolns = 1;
    WrittenPoints written{{-1.0, -0.5, 0.0, 0.5, 1.0}, {}, {}};
    DcSweepParameter sweep{set_level, nullptr, written.goals.data(), 5, 0, "level"};
    DcContinuation *c = dcOpenContinuation(sweep, &dc, 0, 600, 1e-5, 0.0, 0.0, 0, 0.0, 0, 0.0, 3);
    ASSERT_NE(c, nullptr);
    c->write_intermediate = record_intermediate;
    c->write_context = &written;
    const double goals[] = {-1.0, -0.5, 0.0, 0.5, 1.0};
    double expected[] = {lower(-1.0), lower(-0.5), lower(0.0), upper(0.5), upper(1.0)};
    for (int goal = 0; c->sweep.current < c->sweep.count; ++goal, ++c->sweep.current) {
        ASSERT_LT(goal, 5);
        ASSERT_EQ(dcDoContinuation(c), 0) << "goal " << goal;
        if (goal == 0)
            c->arc_length_mode = 1;
        EXPECT_NEAR(x(1), expected[goal], 1e-6) << "goal " << goal;
        EXPECT_DOUBLE_EQ(written.goals[c->sweep.current], goals[goal]);
    }
    ASSERT_FALSE(written.levels.empty());
    EXPECT_EQ(c->sweep.count, 5 + static_cast<int>(written.levels.size()));
    for (size_t i = 0; i < written.levels.size(); ++i) {
        EXPECT_NEAR(g(written.voltages[i]), written.levels[i] * kV0, 1e-4) << "path point " << i;
        if (i > 0) {
            EXPECT_NE(written.levels[i], written.levels[i - 1]);
        }
    }
    dcCloseContinuation(c);
}

// At StatusLevel 4 every corrector pass shows the largest residual before it
// and, unless the pass is rejected before its update, the largest update.
TEST_F(ContinuationFixture, CorrectorPassesAnnotateTheirNorms)
{
    s_curve();
    dc.StatusLevel = 4;
    double points[] = {-1.0, 1.0};
    DcSweepParameter sweep{set_level, nullptr, points, 2, 0, "level"};
    DcContinuation *c = dcOpenContinuation(sweep, &dc, 0, 600, 1e-5, 0.0, 0.0, 0, 0.0, 0, 0.0, 3);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(dcDoContinuation(c), 0);
    c->arc_length_mode = 1;
    c->sweep.current = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dcDoContinuation(c), 0);
    std::string text = ::testing::internal::GetCapturedStdout();
    auto count = [&](const std::string &label) {
        size_t n = 0;
        for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
            ++n;
        return n;
    };
    EXPECT_GT(count(" || delta V || = "), 0u) << text;
    EXPECT_LE(count(" || delta V || = "), count(" ||  I(V)   || = "));
    EXPECT_NEAR(x(1), upper(1.0), 1e-6);
    dcCloseContinuation(c);
}

// Down from 1 the sweep stays on the upper branch through 0. Its first point
// comes from the default strategies: forward source-level stepping from the
// zero solution (on the middle branch) runs down the lower branch out of range,
// and only the reverse stepping, round the fold at -0.47, reaches level 1.
TEST_F(ContinuationFixture, FallingSweepKeepsTheUpperBranch)
{
    s_curve();
    double points[] = {1.0, 0.5, 0.0, -0.5, -1.0};
    double expected[] = {upper(1.0), upper(0.5), upper(0.0), lower(-0.5), lower(-1.0)};
    DcSweepParameter sweep{set_level, nullptr, points, 5, 0, "level"};
    DcContinuation *c = dcOpenContinuation(sweep, &dc, 0, 600, 1e-5, 0.0, 0.0, 0, 0.0, 0, 0.0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->increasing, 0);
    for (int i = 0; i < 5; ++i) {
        c->sweep.current = i;
        ASSERT_EQ(dcDoContinuation(c), 0) << "point " << i;
        EXPECT_NEAR(x(1), expected[i], 1e-6) << "point " << i;
    }
    dcCloseContinuation(c);
}

// Convergence mode 7 is the hybrid solve alone. With two Newton iterations a
// run, its source ramp cannot bring the diode up from zero; it then falls
// back to the stepping aids, whose arc-length path gets there in small steps.
TEST_F(ContinuationFixture, HybridModeFallsBackToTheSteppingAids)
{
    double v = bisect([](double d) { return (5.0 - d) * 1e-3 - diode_current(d, 1e-14); }, 0.0, 5.0);
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Diode, 2, 0, 0, 1e-14}});
    dc.MaxIters = 2;
    double points[] = {0.0};
    DcSweepParameter sweep{set_nothing, nullptr, points, 1, 0, ""};
    DcContinuation *c = dcOpenContinuation(sweep, &dc, 0, 600, 1e-5, 0.0, 0.0, 0, 0.0, 0, 0.0, 7);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dcDoContinuation(c), 0);
    EXPECT_NEAR(x(2), v, 1e-6);
    EXPECT_DOUBLE_EQ(dc_state()->source_level, 1.0);
    dcCloseContinuation(c);
}

// The source-level steppings on the S-shaped circuit: forward leaves the zero
// solution along the middle branch towards the lower fold and then falls out
// of the range; reverse passes the upper fold and ends on the upper branch.
TEST_F(ContinuationFixture, SourceLevelSteppingDirections)
{
    s_curve();
    EXPECT_EQ(dcSourceLevelStepping(nullptr, &dc, 0, 1), 2);
    EXPECT_DOUBLE_EQ(dc_state()->source_level, 1.0);
    EXPECT_LT(data.ErrorLevel, 4); // quiet mode: the caller tries the next aid
    EXPECT_EQ(dcSourceLevelStepping(nullptr, &dc, 5, 2), 0);
    EXPECT_NEAR(x(1), upper(1.0), 1e-6);
    EXPECT_DOUBLE_EQ(dc_state()->source_level, 1.0);
}

// 5 V through 1 kOhm into a diode: forward source-level stepping ends at the
// full-level operating point.
TEST_F(ContinuationFixture, SourceLevelSteppingReachesTheFullCircuit)
{
    double v = bisect([](double d) { return (5.0 - d) * 1e-3 - diode_current(d, 1e-14); }, 0.0, 5.0);
    circuit(2, 1, {{Element::VoltageSource, 1, 0, 3, 5.0},
                   {Element::Conductance, 1, 2, 0, 1e-3},
                   {Element::Diode, 2, 0, 0, 1e-14}});
    EXPECT_EQ(dcSourceLevelStepping(nullptr, &dc, 5, 1), 0);
    EXPECT_NEAR(x(2), v, 1e-6);
    EXPECT_DOUBLE_EQ(dc_state()->source_level, 1.0);
    EXPECT_LT(data.ErrorLevel, 4);
}

// Node 2 hangs between two conductances with nothing to ground: the shunt
// holds it during the stepping; without the shunt the matrix is singular, so
// the last shunt of 1e-12 S stays as the circuit's accepted Gmin.
TEST_F(ContinuationFixture, RshuntSteppingKeepsTheLastShuntForAFloatingNode)
{
    circuit(3, 1, {{Element::VoltageSource, 1, 0, 4, 1.0},
                   {Element::Conductance, 1, 0, 0, 1e-3},
                   {Element::Conductance, 2, 3, 0, 1e-3}});
    EXPECT_EQ(dcRshuntStepping(nullptr, &dc, 0), 0);
    EXPECT_NEAR(x(1), 1.0, 1e-9);
    EXPECT_NEAR(x(2), 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(data.Gmin, 1e-12);
    EXPECT_EQ(data.RshuntStepping, 0);
}

// Without any operating point no Newton test converges: the smart tests then
// run 3 forward and 3 shunt steppings after the 9 Newton tests (no reverse
// ones, since forward never ran out of range), and the run is a failure.
TEST_F(ContinuationFixture, SmartConvergenceTestsWithoutSolution)
{
    circuit(1, 0, {{Element::CurrentSource, 0, 1, 0, 0.5e-3}, {Element::SignLaw, 1, 0, 0, 1e-3}});
    dc.MaxIters = 20;
    dc.MaxDeltaV = 0.7;
    DcTestResult table[36] = {};
    EXPECT_EQ(dcDoSmartConvergenceTests(table, nullptr, &dc), 15);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(table[i].done, 1);
        EXPECT_NE(table[i].result, 0);
    }
    EXPECT_EQ(table[9].method, 1);
    EXPECT_DOUBLE_EQ(table[9].MaxDeltaV, 0.02);
    EXPECT_EQ(table[14].method, 3);
    EXPECT_DOUBLE_EQ(table[14].MaxDeltaV, 2.0);
    EXPECT_DOUBLE_EQ(dc.MaxDeltaV, 0.7); // restored after every test
    EXPECT_LT(data.ErrorLevel, 4);
    EXPECT_EQ(dcDoConvergenceTests(nullptr, &dc, 1), 1);
}

// Run before not run, converged before failed, then less time, then fewer
// iterations; equal rows keep their order.
TEST(DcConvergenceTests, RankingOrder)
{
    auto row = [](int done, int result, long user, int iterations, double v) {
        DcTestResult r{};
        r.done = done;
        r.result = result;
        r.times.user = user;
        r.iterations = iterations;
        r.MaxDeltaV = v;
        return r;
    };
    DcTestResult table[] = {row(0, 0, 0, 0, 1), row(1, 1, 0, 1, 2), row(1, 0, 5, 9, 3),
                            row(1, 0, 5, 3, 4), row(1, 0, 5, 3, 5), row(1, 0, 1, 50, 6)};
    dcSortTestResults(6, table);
    double order[] = {6, 4, 5, 3, 2, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(table[i].MaxDeltaV, order[i]) << i;
    EXPECT_EQ(dcCompareResults(table[1], table[2]), 0);
}

TEST(DcSweepTypes, ConvergenceModeOfEachKind)
{
    EXPECT_STREQ(dcSweepTypeNames[3], "rshunt sweep");
    EXPECT_EQ(dcGetConvMode(1), 4);
    EXPECT_EQ(dcGetConvMode(2), 6);
    EXPECT_EQ(dcGetConvMode(3), 5);
    EXPECT_EQ(dcGetConvMode(0), 0);
    EXPECT_EQ(dcGetConvMode(4), 0);
}

} // namespace
