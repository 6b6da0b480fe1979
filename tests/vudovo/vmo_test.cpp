// The variable-metric optimiser and its gradient and scaling routines on
// closed-form error functions: every goal is an equality r_j(x) = 0, so the
// L2 error is the sum of the squared r_j and its minimum is known by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "opk_invar.h"
#include "vudovo/gradient.h"
#include "vudovo/vudovo.h"

namespace {

// Each residual function becomes two one-point records, r <= 0 and -r <= 0,
// so exactly one of them is violated by |r|.
struct ClosedForm {
    std::vector<OpkInvar> variables;
    std::vector<OpkInvar *> list;
    std::vector<std::function<double(const std::vector<OpkInvar> &)>> residuals;
    std::vector<MeasRecord> records;
    std::vector<MeasRecord *> record_list;
    std::vector<double> storage;
    double termination = 0;
    int iterations = 50;
    int algorithm = kOpkVariableMetric;
    int simulations = 0, improvements = 0;

    void simulate()
    {
        ++simulations;
        for (size_t j = 0; j < residuals.size(); ++j) {
            double r = residuals[j](variables);
            storage[4 * j] = r;
            storage[4 * j + 2] = -r;
        }
    }
};

ClosedForm *form = nullptr;

OpkSimulatorSide closed_form_side()
{
    OpkSimulatorSide side{};
    side.GetInVarList = []() -> OpkInvar ** {
        form->list.clear();
        for (OpkInvar &v : form->variables)
            form->list.push_back(&v);
        form->list.push_back(nullptr);
        return form->list.data();
    };
    side.GetInVarType = [](OpkInvar *) { return (int)kOpkDeterministic; };
    side.GetInVarVal = [](OpkInvar *v) { return &v->value; };
    side.GetVarConstraints = [](OpkInvar *v) { return opk_bounds_of(v); };
    side.GetResidualList = []() -> MeasRecord ** {
        ClosedForm &f = *form;
        f.storage.assign(4 * f.residuals.size(), 0);
        f.records.assign(2 * f.residuals.size(), MeasRecord{});
        f.record_list.clear();
        for (size_t r = 0; r < f.records.size(); ++r) {
            f.records[r].residuals = &f.storage[2 * r];
            f.records[r].values = &f.storage[2 * r + 1];
            f.records[r].count = f.records[r].expected_count = 1;
            f.record_list.push_back(&f.records[r]);
        }
        f.record_list.push_back(nullptr);
        f.simulate();
        return f.record_list.data();
    };
    side.GetResidualType = [](MeasRecord *) { return 21; };
    side.GetResidualVal = [](MeasRecord *r) { return r; };
    side.GetOptAlgorithm = []() { return form->algorithm; };
    side.GetEFTermination = []() { return form->termination; };
    side.GetEFType = []() { return (int)kOpkL2; };
    side.GetOptNumIterations = []() { return form->iterations; };
    side.PutInVar = [](OpkInvar *v, double *value) {
        v->value = *value;
        return 1;
    };
    side.Simulate = [](int) {
        form->simulate();
        return 1;
    };
    side.DoAftImprove = []() {
        ++form->improvements;
        return 1;
    };
    side.DoB4OptReturn = []() { return OPK_free_job_rec(OPK_get_OP_state()); };
    return side;
}

class VariableMetric : public ::testing::Test {
protected:
    ClosedForm problem;
    std::string status;
    std::vector<double> history;
    unsigned evaluations = 0;
    void SetUp() override
    {
        reinit_vudovo();
        form = &problem;
        OPK_install_simulator_side(closed_form_side());
    }
    void TearDown() override
    {
        reinit_vudovo();
        form = nullptr;
    }
    // Runs the job to its end, keeping what the package reports before the
    // job is freed.
    void run(int algorithm = kOpkVariableMetric)
    {
        reinit_vudovo();
        history.clear();
        status.clear();
        problem.improvements = 0;
        problem.algorithm = algorithm;
        OpkSimulatorSide side = closed_form_side();
        static VariableMetric *self;
        self = this;
        side.DoB4OptReturn = []() {
            self->status = OPK_get_status_string();
            self->evaluations = OPK_get_function_eval_num();
            for (unsigned k = 0; k <= OPK_get_iteration_num(); ++k)
                self->history.push_back(*OPK_get_ef_iter(k));
            return OPK_free_job_rec(OPK_get_OP_state());
        };
        OPK_install_simulator_side(side);
        OPK_BootVudOvo();
        ASSERT_EQ(OPK_start_up(), 1);
    }
};

TEST(VariableScaling, ArcsineTransformStepsAndArrays)
{
    reinit_vudovo();
    auto *job = static_cast<OptJob *>(std::calloc(1, sizeof(OptJob)));
    OPK_put_OP_state(job);
    // Bounds [0, 10] around a nominal of 5: centre 5, half range 5, angle 0,
    // and every angle maps back inside the bounds.
    OptJobInVar in{};
    in.kind = kOpkDeterministic;
    in.hasConstraints = 1;
    in.minVal = 0, in.maxVal = 10, in.nominal = 5;
    InVarXform(&in);
    EXPECT_EQ(in.xformCenter, 5);
    EXPECT_EQ(in.xformHalfRange, 5);
    EXPECT_EQ(in.xformVal, 0);
    for (double x : {-7.0, -1.0, 0.3, 2.0, 40.0}) {
        double v = InVarUnXform(&in, x);
        EXPECT_NEAR(v, 5 + 5 * std::sin(x), 1e-12);
        EXPECT_TRUE(v >= 0 && v <= 10);
    }
    EXPECT_EQ(InVarUnXform(&in, 60000), 5);
    // On a bound the angle stops short of pi/2.
    in.nominal = 10;
    InVarXform(&in);
    EXPECT_EQ(in.xformVal, std::asin(0.9999999));
    // The step at 10 goes down, into the range: (y + h span) h with the
    // span 10 of the bounds.
    double dxReal = 0;
    double dx = compute_dx(&in, 1e-6, &dxReal);
    double y = InVarUnXform(&in, in.xformVal);
    EXPECT_NEAR(dxReal, -(y + 10 * 1e-6) * 1e-6, 1e-18);
    EXPECT_NEAR(InVarUnXform(&in, in.xformVal + dx), y + dxReal, 1e-9);
    // A range symmetric about 0 is transformed too: the step is an angle.
    OptJobInVar symmetric{};
    symmetric.kind = kOpkDeterministic;
    symmetric.hasConstraints = 1;
    symmetric.minVal = -1, symmetric.maxVal = 1, symmetric.nominal = 0.5;
    InVarXform(&symmetric);
    EXPECT_NEAR(symmetric.xformVal, std::asin(0.5), 1e-15);
    dx = compute_dx(&symmetric, 1e-3, &dxReal);
    EXPECT_NEAR(InVarUnXform(&symmetric, symmetric.xformVal + dx), 0.5 - (0.5 + 1e-3) * 1e-3, 1e-12);
    // A capacitor of 1 pF in [0.1 pF, 5 pF] is stepped by a millionth of its
    // own size, (1p + 1.1e-6 * 5p) * 1.1e-6, not by a floor of 1e-10 that
    // would move it a hundred times its value.
    OptJobInVar capacitor{};
    capacitor.kind = kOpkDeterministic;
    capacitor.hasConstraints = 1;
    capacitor.minVal = 0.1e-12, capacitor.maxVal = 5e-12, capacitor.nominal = 1e-12;
    InVarXform(&capacitor);
    compute_dx(&capacitor, 1.1e-6, &dxReal);
    EXPECT_NEAR(std::abs(dxReal), (1e-12 + 1.1e-6 * 5e-12) * 1.1e-6, 1e-24);
    // Unbounded small values take ten times the step.
    OptJobInVar plain{};
    plain.kind = kOpkDeterministic;
    plain.xformVal = 0.001;
    EXPECT_NEAR(compute_dx(&plain, 1.1e-6, &dxReal), (0.001 + 1.1e-5) * 1.1e-5, 1e-20);
    // Arrays indexed from 1, rows in one block.
    double **m = MakeMatrix_D(1, 3, 1, 2);
    ASSERT_TRUE(m);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 2; ++j)
            m[i][j] = 10 * i + j;
    EXPECT_EQ(m[2][1], 21);
    EXPECT_EQ(m[3][2], 32);
    EXPECT_EQ(m[3] - m[2], m[2] - m[1]);
    EXPECT_EQ(MakeVector_D(1, 0), nullptr);
    EXPECT_STREQ(OPK_get_status_string(), "VudOvo Memory Allocation Error");
    OPK_put_OP_state(nullptr);
    OPK_free_job_rec(job);
}

TEST_F(VariableMetric, QuadraticFirstIterationByHandAndMinimumInTwoIterations)
{
    // f = (x - 3)^2 + 10 (y + 1)^2 from (0, 0): g = (-6, 20), d = -g, so
    // along d f(t) = 19 - 436 t + 4036 t^2 with f'(t) = 8072 t - 436. Both
    // take the first trial step t1 = 2 f / |g'd| = 38 / 436.
    // The variable-metric search refines by parabolas, exact on f: it ends
    // the first iteration at t = 436 / 8072, f = 19 - 436^2 / 16144.
    // The quasi-Newton search accepts t1 at once: f'(t1) / f'(0) = -0.61
    // is below 0.9 in size, so f = 19 - 436 t1 + 4036 t1^2.
    // With exact searches BFGS ends a 2-variable quadratic in 2 iterations;
    // the quasi-Newton search's inexact steps take a few more.
    const double t1 = 38.0 / 436;
    struct Case { int algorithm; double first; size_t iterations; };
    for (Case c : {Case{kOpkVariableMetric, 19 - 436.0 * 436.0 / 16144, 2},
                   Case{kOpkQuasiNewton, 19 - 436 * t1 + 4036 * t1 * t1, 6}}) {
        SCOPED_TRACE(c.algorithm);
        problem.variables = {{0, {}}, {0, {}}};
        problem.residuals = {[](const std::vector<OpkInvar> &v) { return v[0].value - 3; },
                             [](const std::vector<OpkInvar> &v) { return std::sqrt(10.0) * (v[1].value + 1); }};
        // Forward differences leave the gradient a bias of f'' dx / 2, about
        // 3e-6 here, so the goal is set above the error that bias allows.
        problem.termination = 1e-9;
        run(c.algorithm);
        ASSERT_GE(history.size(), 2u);
        EXPECT_NEAR(history[0], 19, 1e-12);
        EXPECT_NEAR(history[1], c.first, 1e-4);
        EXPECT_EQ(status, "Optimization termination due to goal achievement");
        EXPECT_LE(history.size(), c.iterations + 1);
        EXPECT_NEAR(problem.variables[0].value, 3, 1e-4);
        EXPECT_NEAR(problem.variables[1].value, -1, 1e-4);
        EXPECT_LT(evaluations, 30u);
        EXPECT_EQ(problem.improvements, (int)history.size() - 1);
    }
}

TEST_F(VariableMetric, RosenbrockValleyIsFollowedToItsMinimum)
{
    // r = (10 (y - x^2), 1 - x): f = 100 (y - x^2)^2 + (1 - x)^2, 24.2 at
    // (-1.2, 1) by hand, least (0) at (1, 1).
    for (int algorithm : {kOpkVariableMetric, kOpkQuasiNewton}) {
        SCOPED_TRACE(algorithm);
        problem.variables = {{-1.2, {}}, {1, {}}};
        problem.residuals = {[](const std::vector<OpkInvar> &v) { return 10 * (v[1].value - v[0].value * v[0].value); },
                             [](const std::vector<OpkInvar> &v) { return 1 - v[0].value; }};
        problem.termination = 1e-8;
        problem.iterations = 200;
        run(algorithm);
        EXPECT_NEAR(history[0], 24.2, 1e-12);
        // The quasi-Newton search may instead stall at the floor the
        // forward-difference gradient leaves, just above the goal.
        if (algorithm == kOpkVariableMetric) {
            EXPECT_EQ(status, "Optimization termination due to goal achievement");
        }
        EXPECT_LT(history.back(), 1e-6);
        EXPECT_NEAR(problem.variables[0].value, 1, 1e-3);
        EXPECT_NEAR(problem.variables[1].value, 1, 2e-3);
        for (size_t k = 1; k < history.size(); ++k)
            EXPECT_LE(history[k], history[k - 1]) << k;
        EXPECT_LT(evaluations, 400u);
    }
}

TEST_F(VariableMetric, BoundedVariablesStayInsideAndZeroGradientsEnd)
{
    // A target outside the bounds [0, 2] of x: the search runs into the
    // bound and stops with zero gradients there.
    problem.variables = {{1, 0, {0, 2}}};
    problem.residuals = {[](const std::vector<OpkInvar> &v) { return v[0].value - 5; }};
    problem.iterations = 100;
    run();
    EXPECT_LE(problem.variables[0].value, 2);
    EXPECT_EQ(status, "Optimization termination due to zero gradients");
    EXPECT_LE(problem.variables[0].value, 2);
    EXPECT_NEAR(problem.variables[0].value, 2, 1e-3);
    // A flat error: the first gradient is 0, so no line search is made and
    // the run costs the one gradient evaluation.
    for (int algorithm : {kOpkVariableMetric, kOpkQuasiNewton}) {
        SCOPED_TRACE(algorithm);
        problem.variables = {{1, {}}};
        problem.residuals = {[](const std::vector<OpkInvar> &) { return 1.0; }};
        run(algorithm);
        EXPECT_EQ(status, "Optimization termination due to zero gradients");
        EXPECT_EQ(evaluations, 1u);
        EXPECT_EQ(history.size(), 1u);
    }
}
} // namespace
