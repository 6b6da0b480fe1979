// The optimisation package against a simulator of closed forms: the
// variables are plain numbers, each "simulation" computes the residuals of
// the goals from them, and the expected results follow from the formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "opk_invar.h"
#include "vudovo/vudovo.h"

namespace {

// The one simulator the tests install: its variables, its goals (each a
// function of the variables giving one value per point, with bounds), the
// settings it answers and a record of what the package did.
struct FakeSimulator {
    std::vector<OpkInvar> variables;
    std::vector<OpkInvar *> list;
    struct Goal {
        std::function<std::vector<double>(const std::vector<OpkInvar> &)> values;
        bool has_min, has_max;
        double min, max;
    };
    std::vector<Goal> goals;
    std::vector<MeasRecord> records;
    std::vector<MeasRecord *> record_list;
    std::vector<std::vector<double>> storage;
    int algorithm = kOpkRandom, ef_type = kOpkL2, iterations = 25;
    double termination = 0;
    std::vector<std::vector<double>> simulated; // the variables at every simulation
    int improvements = 0;

    bool simulate()
    {
        std::vector<double> point;
        for (const OpkInvar &v : variables)
            point.push_back(v.value);
        simulated.push_back(point);
        size_t r = 0;
        for (const Goal &g : goals) {
            std::vector<double> values = g.values(variables);
            for (int sense = 0; sense < 2; ++sense) {
                if ((sense == 0 && !g.has_min) || (sense == 1 && !g.has_max))
                    continue;
                MeasRecord &m = records[r++];
                m.count = (int)values.size();
                for (size_t k = 0; k < values.size(); ++k) {
                    m.values[k] = values[k];
                    m.residuals[k] = sense == 0 ? g.min - values[k] : values[k] - g.max;
                }
            }
        }
        return true;
    }
};

FakeSimulator *fake = nullptr;

OpkSimulatorSide fake_side()
{
    OpkSimulatorSide side{};
    side.GetInVarList = []() -> OpkInvar ** {
        fake->list.clear();
        for (OpkInvar &v : fake->variables)
            fake->list.push_back(&v);
        fake->list.push_back(nullptr);
        return fake->list.data();
    };
    side.GetInVarType = [](OpkInvar *v) { return v->kind; };
    side.GetInVarName = [](OpkInvar *, char *name, int size) { std::snprintf(name, (size_t)size, "x"); };
    side.GetInVarVal = [](OpkInvar *v) { return &v->value; };
    side.GetInVarParams = [](OpkInvar *v) { return opk_params_of(v); };
    side.GetVarConstraints = [](OpkInvar *v) { return opk_bounds_of(v); };
    side.GetDiscreteList = [](OpkInvar *v, int *count) { return opk_discrete_of(v, count); };
    side.GetResidualList = []() -> MeasRecord ** {
        FakeSimulator &f = *fake;
        f.records.clear();
        f.storage.clear();
        f.record_list.clear();
        size_t points = 0;
        for (const FakeSimulator::Goal &g : f.goals) {
            points = g.values(f.variables).size();
            for (int sense = 0; sense < 2; ++sense)
                if ((sense == 0 && g.has_min) || (sense == 1 && g.has_max)) {
                    MeasRecord m{};
                    m.sense = sense;
                    m.bound = sense == 0 ? g.min : g.max;
                    m.expected_count = (int)points;
                    f.records.push_back(m);
                }
        }
        f.storage.resize(2 * f.records.size(), std::vector<double>(points + 1));
        for (size_t r = 0; r < f.records.size(); ++r) {
            f.records[r].residuals = f.storage[2 * r].data();
            f.records[r].values = f.storage[2 * r + 1].data();
            f.record_list.push_back(&f.records[r]);
        }
        f.record_list.push_back(nullptr);
        f.simulate();
        return f.record_list.data();
    };
    side.GetResidualType = [](MeasRecord *) { return 21; };
    side.GetResidualVal = [](MeasRecord *r) { return r; };
    side.GetOptAlgorithm = []() { return fake->algorithm; };
    side.GetEFTermination = []() { return fake->termination; };
    side.GetEFType = []() { return fake->ef_type; };
    side.GetOptNumIterations = []() { return fake->iterations; };
    side.PutInVar = [](OpkInvar *v, double *value) {
        v->value = *value;
        return 1;
    };
    side.Simulate = [](int) { return fake->simulate() ? 1 : 0; };
    side.DoAftImprove = []() {
        ++fake->improvements;
        return 1;
    };
    // The simulator side owns the finished job and frees it.
    side.DoB4OptReturn = []() { return OPK_free_job_rec(OPK_get_OP_state()); };
    return side;
}

class Package : public ::testing::Test {
protected:
    FakeSimulator simulator;
    void SetUp() override
    {
        reinit_vudovo();
        fake = &simulator;
        OPK_install_simulator_side(fake_side());
    }
    void TearDown() override
    {
        reinit_vudovo();
        fake = nullptr;
    }
    // The unloaded output of a divider of 1 k over R from 1 V.
    static double divider(double r) { return r / (1000 + r); }
};

TEST(PackageGenerator, FollowsTheCongruentialSequenceAndRepeatsFromASeed)
{
    reinit_vudovo();
    // (s * 31415821 + 1) mod 10^8 from 720116826, worked by hand.
    EXPECT_NEAR(urand(), 0.04704147, 1e-12);
    EXPECT_NEAR(urand(), 0.40109688, 1e-12);
    EXPECT_NEAR(urand(), 0.78573849, 1e-12);
    RNG_PutSeed(12345);
    std::vector<double> first;
    for (int i = 0; i < 5; ++i)
        first.push_back(urand());
    RNG_PutSeed(12345);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(urand(), first[(size_t)i]);
    // A truncated normal never passes its limit, over many draws.
    double worst = 0;
    for (int i = 0; i < 20000; ++i)
        worst = std::max(worst, std::abs(gauss1l(4.0)));
    EXPECT_LT(worst, 4.0);
}

TEST(PackageGenerator, PeriodicPositionOfTheRandomSearch)
{
    struct Case { double y, expected; };
    for (Case c : {Case{1.25, 0.25}, Case{-0.25, 0.75}, Case{0.5, 0.5}, Case{3e9, 0}})
        EXPECT_NEAR(perdc(c.y), c.expected, 1e-12) << c.y;
}

TEST_F(Package, AllocationIsChargedToTheJobAndRefusedWithoutOne)
{
    EXPECT_EQ(OPK_alloc(4, 8), nullptr); // no job
    EXPECT_STREQ(OPK_get_status_string(), "VudOvo Memory Allocation Error");
    auto *job = static_cast<OptJob *>(std::calloc(1, sizeof(OptJob)));
    OPK_put_OP_state(job);
    EXPECT_EQ(OPK_alloc(0, 8), nullptr);
    EXPECT_EQ(OPK_alloc(8, 0), nullptr);
    EXPECT_EQ(OPK_alloc(1L << 62, 16), nullptr); // the product overflows: refused, not wrapped
    void *a = OPK_alloc(10, 8);
    void *b = OPK_alloc(3, 4);
    ASSERT_TRUE(a && b);
    long charged = job->bytesAllocated;
    EXPECT_GT(charged, 80 + 12);
    void *grown = OPK_realloc(b, 100, 4);
    ASSERT_TRUE(grown);
    EXPECT_EQ(job->bytesAllocated, charged + 400 - 12);
    OPK_free(a);
    OPK_free(grown);
    EXPECT_EQ(job->bytesAllocated, 0);
    OPK_put_OP_state(nullptr);
    OPK_free_job_rec(job);
}

TEST_F(Package, ErrorFormsOfOneWeightedBlock)
{
    // One block of weight 2 with residuals 1, -1, 3: L2 = (2/3)(1 + 9), the
    // largest weighted value is 6, and the met point counts in n only.
    auto *job = static_cast<OptJob *>(std::calloc(1, sizeof(OptJob)));
    OPK_put_OP_state(job);
    double residuals[3] = {1, -1, 3};
    MeasRecord record{};
    record.residuals = residuals;
    record.count = 3;
    OptJobResidual entry{&record, 21, 2.0, 1, &record};
    job->resids = &entry;
    job->numResids = 1;
    double ef = 0;
    ASSERT_EQ(OPK_errCalc_L2(job, &ef), 1);
    EXPECT_NEAR(ef, 20.0 / 3, 1e-12);
    ASSERT_EQ(OPK_errCalc_NegL2(job, &ef), 1);
    EXPECT_NEAR(ef, -20.0 / 3, 1e-12);
    ASSERT_EQ(OPK_errCalc_MinMaxL1(job, &ef), 1);
    EXPECT_EQ(ef, 6);
    residuals[0] = -0.5, residuals[2] = -0.25;
    ASSERT_EQ(OPK_errCalc_L2(job, &ef), 1);
    EXPECT_EQ(ef, 0);
    ASSERT_EQ(OPK_errCalc_MinMaxL1(job, &ef), 1);
    EXPECT_EQ(ef, 0);
    ASSERT_EQ(OPK_errCalc_Worst(job, &ef), 1);
    EXPECT_EQ(ef, -0.5); // the tightest margin, weighted: 2 * -0.25
    entry.type = 7;
    EXPECT_EQ(OPK_errCalc_L2(job, &ef), 0);
    OPK_put_OP_state(nullptr);
    OPK_free_job_rec(job);
}

TEST_F(Package, ExhaustiveSearchVisitsEveryCombinationInOdometerOrder)
{
    simulator.algorithm = kOpkExhaustive;
    simulator.variables = {{0, kOpkDeterministic, {}, {1, 2, 3}, {}}, {0, kOpkDeterministic, {}, {10, 20}, {}}};
    // A goal nothing meets, equally far at every point: the search never
    // stops early and no combination replaces the first.
    simulator.goals = {{[](const std::vector<OpkInvar> &) { return std::vector<double>{5}; }, false, true, 0, 1}};
    simulator.termination = -1;
    ASSERT_EQ(OPK_start_up(), 1);
    std::vector<std::vector<double>> expected = {{0, 0}, {2, 10}, {3, 10}, {1, 20}, {2, 20}, {3, 20}, {1, 10}};
    ASSERT_GE(simulator.simulated.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(simulator.simulated[k], expected[k]) << k;
    EXPECT_EQ(simulator.improvements, 0);
    EXPECT_EQ(OPK_get_OP_state(), nullptr);
}

TEST_F(Package, ExhaustiveSearchEndsAtTheListValueThatMeetsTheGoal)
{
    // R in 1 k .. 5 k by 1 k under 1 k from 1 V: only 3 k gives 0.75.
    simulator.algorithm = kOpkExhaustive;
    simulator.variables = {{1000, kOpkDeterministic, {}, {1000, 2000, 3000, 4000, 5000}, {}}};
    simulator.goals = {{[](const std::vector<OpkInvar> &v) { return std::vector<double>{divider(v[0].value)}; },
                        true, true, 0.75, 0.75}};
    simulator.termination = 1e-20;
    OptJob *seen = nullptr;
    double initial = -1, final_ef = -1;
    unsigned iterations = 0, evaluations = 0;
    static std::function<void()> before_return;
    before_return = [&]() {
        seen = OPK_get_OP_state();
        initial = *OPK_get_ef_iter(0);
        final_ef = *OPK_get_ef();
        iterations = OPK_get_iteration_num();
        evaluations = OPK_get_function_eval_num();
    };
    OpkSimulatorSide side = fake_side();
    side.DoB4OptReturn = []() {
        before_return();
        return 1;
    };
    OPK_install_simulator_side(side);
    ASSERT_EQ(OPK_start_up(), 1);
    ASSERT_NE(seen, nullptr);
    // At 1 k the output is 0.5: the Min record is violated by 0.25, the Max
    // record is met; L2 = (1/1) 0.25^2.
    EXPECT_DOUBLE_EQ(initial, 0.0625);
    EXPECT_EQ(final_ef, 0);
    EXPECT_EQ(simulator.variables[0].value, 3000);
    // 2 k and 3 k are tried; the goal met at 3 k ends the search.
    EXPECT_EQ(iterations, 2u);
    EXPECT_EQ(evaluations, 2u);
    OPK_free_job_rec(seen);
}

TEST_F(Package, RandomSearchLowersAQuadraticFromItsExactStart)
{
    // Residual (x - 1)^2 + (y - 2)^2 against Max 0 from (4, -2): the start
    // is 25, so L2 starts at 625.
    simulator.variables = {{4, kOpkDeterministic, {-5, 5}, {}, {}}, {-2, kOpkDeterministic, {-5, 5}, {}, {}}};
    simulator.goals = {{[](const std::vector<OpkInvar> &v) {
                            double dx = v[0].value - 1, dy = v[1].value - 2;
                            return std::vector<double>{dx * dx + dy * dy};
                        },
                        false, true, 0, 0}};
    simulator.iterations = 60;
    OptJob *seen = nullptr;
    double initial = -1, final_ef = -1;
    static std::function<void()> before_return;
    before_return = [&]() {
        seen = OPK_get_OP_state();
        initial = *OPK_get_ef_iter(0);
        final_ef = *OPK_get_ef();
    };
    OpkSimulatorSide side = fake_side();
    side.DoB4OptReturn = []() {
        before_return();
        return 1;
    };
    OPK_install_simulator_side(side);
    ASSERT_EQ(OPK_start_up(), 1);
    ASSERT_NE(seen, nullptr);
    EXPECT_DOUBLE_EQ(initial, 625);
    EXPECT_LT(final_ef, initial / 10);
    // One simulation for the residual list, two per iteration, one for each
    // improvement's nothing: the fake's hooks simulate nothing else.
    EXPECT_EQ(simulator.simulated.size(), 1u + 2u * 60u);
    EXPECT_GT(simulator.improvements, 0);
    // The best point is what the circuit keeps.
    double dx = simulator.variables[0].value - 1, dy = simulator.variables[1].value - 2;
    EXPECT_NEAR((dx * dx + dy * dy) * (dx * dx + dy * dy), final_ef, 1e-9);
    EXPECT_GE(simulator.variables[0].value, -5);
    EXPECT_LE(simulator.variables[0].value, 5);
    OPK_free_job_rec(seen);
}

TEST_F(Package, MonteCarloYieldOfAUniformVariableWithinItsBinomialInterval)
{
    // x uniform in [0, 1] must stay at or below 0.3: pass probability 0.3.
    const int trials = 2000;
    auto run = [&](unsigned seed, const char *dump) {
        simulator.simulated.clear();
        simulator.algorithm = kOpkMonteCarlo;
        simulator.iterations = trials;
        simulator.variables = {{0.5, kOpkUniform, {}, {}, {0, 1, 0}}};
        simulator.goals = {{[](const std::vector<OpkInvar> &v) { return std::vector<double>{v[0].value}; }, false,
                            true, 0, 0.3}};
        RNG_PutSeed(seed);
        OPK_set_mc_dump_path(dump);
        double yield = -1;
        unsigned pass = 0, fail = 0;
        static std::function<void()> before_return;
        before_return = [&]() {
            yield = OPK_get_yield();
            pass = OPK_get_num_pass();
            fail = OPK_get_num_fail();
            OPK_free_job_rec(OPK_get_OP_state());
        };
        OpkSimulatorSide side = fake_side();
        side.DoB4OptReturn = []() {
            before_return();
            return 1;
        };
        OPK_install_simulator_side(side);
        EXPECT_EQ(OPK_start_up(), 1);
        EXPECT_EQ(pass + fail, (unsigned)trials);
        EXPECT_DOUBLE_EQ(yield, pass * 100.0 / trials);
        return std::make_pair(yield, simulator.simulated);
    };
    std::string dump = ::testing::TempDir() + "vudovo_mc.out";
    std::remove(dump.c_str());
    auto [yield, points] = run(4711, dump.c_str());
    // Four standard deviations of a binomial share: 4 sqrt(p (1 - p) / n).
    double sigma = std::sqrt(0.3 * 0.7 / trials) * 100;
    EXPECT_NEAR(yield, 30.0, 4 * sigma);
    auto [again, points_again] = run(4711, nullptr);
    EXPECT_EQ(again, yield);
    EXPECT_EQ(points_again, points);
    // The dump holds one line per trial, the drawn value in full precision.
    std::ifstream in(dump);
    std::vector<double> lines;
    for (double v; in >> v;)
        lines.push_back(v);
    ASSERT_EQ(lines.size(), (size_t)trials);
    for (int k = 0; k < trials; ++k)
        EXPECT_EQ(lines[(size_t)k], points[(size_t)k + 1][0]) << k;
    std::remove(dump.c_str());
}

TEST_F(Package, JobsWithoutUsableVariablesOrResidualsAreRefusedAndFreed)
{
    // No variables at all.
    simulator.goals = {{[](const std::vector<OpkInvar> &) { return std::vector<double>{1}; }, true, false, 0, 0}};
    EXPECT_EQ(OPK_start_up(), 0);
    EXPECT_STREQ(OPK_get_status_string(), "Void get contract on input variables");
    EXPECT_EQ(OPK_get_OP_state(), nullptr);
    // Exhaustive search drops a variable without a discrete list.
    simulator.algorithm = kOpkExhaustive;
    simulator.variables = {{1, kOpkDeterministic, {0, 2}, {}, {}}};
    EXPECT_EQ(OPK_start_up(), 0);
    EXPECT_STREQ(OPK_get_status_string(), "No input variables given to VudOvo");
    EXPECT_EQ(OPK_get_OP_state(), nullptr);
    // An id the table leaves empty takes no variable.
    simulator.algorithm = 21;
    EXPECT_EQ(OPK_start_up(), 0);
    EXPECT_STREQ(OPK_get_status_string(), "No input variables given to VudOvo");
    simulator.algorithm = kOpkRandom;
    simulator.goals.clear();
    EXPECT_EQ(OPK_start_up(), 0);
    EXPECT_STREQ(OPK_get_status_string(), "Void get contract on residuals");
}

} // namespace
