// A simulator side of one goal with one value, a closed form of the
// variables (and of the simulation's index from 1, the job's counting
// simulation being the first), bound below by 0: it passes where the value
// is not negative. It records every simulation, with the first variable's
// nominal as the package holds it, and the improvements.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "opk_invar.h"
#include "vudovo/vudovo.h"

struct OneGoal {
    std::vector<OpkInvar> variables;
    std::vector<OpkInvar *> list;
    std::function<double(int, const std::vector<OpkInvar> &)> value_of;
    MeasRecord record{};
    MeasRecord *records[2] = {nullptr, nullptr};
    double residual = 0, value = 0;
    int algorithm = kOpkCentring, iterations = 1, p = 0;
    std::vector<std::vector<double>> simulated; // the variables at every simulation
    std::vector<double> nominals;               // the first variable's nominal at every simulation
    int improvements = 0;
    double improved_yield = -1;

    void simulate()
    {
        const OptJob *job = OPK_get_OP_state();
        nominals.push_back(job && job->inVars ? job->inVars[0].nominal : variables[0].value);
        std::vector<double> point;
        for (const OpkInvar &v : variables)
            point.push_back(v.value);
        simulated.push_back(point);
        value = value_of((int)simulated.size(), variables);
        residual = -value;
    }
};

inline OneGoal *one_goal = nullptr;

inline OpkSimulatorSide one_goal_side()
{
    OpkSimulatorSide side{};
    side.GetInVarList = []() -> OpkInvar ** {
        one_goal->list.clear();
        for (OpkInvar &v : one_goal->variables)
            one_goal->list.push_back(&v);
        one_goal->list.push_back(nullptr);
        return one_goal->list.data();
    };
    side.GetInVarType = [](OpkInvar *v) { return v->kind; };
    side.GetInVarName = [](OpkInvar *v, char *name, int size) {
        std::snprintf(name, (size_t)size, "x%d", (int)(v - one_goal->variables.data()));
    };
    side.GetInVarVal = [](OpkInvar *v) { return &v->value; };
    side.GetInVarParams = [](OpkInvar *v) { return opk_params_of(v); };
    side.GetVarConstraints = [](OpkInvar *v) { return opk_bounds_of(v); };
    side.GetDiscreteList = [](OpkInvar *v, int *count) { return opk_discrete_of(v, count); };
    side.GetResidualList = []() -> MeasRecord ** {
        OneGoal &g = *one_goal;
        g.record = MeasRecord{};
        g.record.residuals = &g.residual;
        g.record.values = &g.value;
        g.record.count = g.record.expected_count = 1;
        g.record.goal_name = "G1";
        g.records[0] = &g.record;
        g.simulate();
        return g.records;
    };
    side.GetResidualType = [](MeasRecord *) { return 21; };
    side.GetResidualVal = [](MeasRecord *r) { return r; };
    side.GetOptAlgorithm = []() { return one_goal->algorithm; };
    side.GetPIndx = []() { return one_goal->p; };
    side.GetOptNumIterations = []() { return one_goal->iterations; };
    side.PutInVar = [](OpkInvar *v, double *value) {
        v->value = *value;
        return 1;
    };
    side.Simulate = [](int) {
        one_goal->simulate();
        return 1;
    };
    side.DoAftImprove = []() {
        ++one_goal->improvements;
        one_goal->improved_yield = OPK_get_yield();
        return 1;
    };
    side.DoB4OptReturn = []() { return OPK_free_job_rec(OPK_get_OP_state()); };
    return side;
}

// The fixture: a fresh package and simulator for each case (`fresh` starts
// another case inside one test).
class OneGoalTest : public ::testing::Test {
protected:
    OneGoal g;
    void SetUp() override { fresh(); }
    void fresh()
    {
        reinit_vudovo();
        g = OneGoal{};
        one_goal = &g;
        OPK_install_simulator_side(one_goal_side());
    }
    void TearDown() override
    {
        reinit_vudovo();
        one_goal = nullptr;
    }
};
