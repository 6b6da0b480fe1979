// A simulator of closed forms for the optimisers of the package: the
// variables are plain numbers, every record holds residual values computed
// from them by a formula (positive where the goal is violated), and the run
// keeps what the package reports before it frees the job.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "opk_invar.h"
#include "vudovo/vudovo.h"

namespace closed_form {

using Values = std::vector<OpkInvar>;
// One record: its residual values at the variables.
using Record = std::function<std::vector<double>(const Values &)>;

struct Problem {
    Values variables;
    std::vector<Record> records;
    int algorithm = kOpkMinMax;
    int ef_type = kOpkMM;
    int p_index = 2;
    int iterations = 100;
    double termination = 0;
    // What the run reported.
    std::string status;
    std::vector<double> history;
    unsigned evaluations = 0;
    int simulations = 0, improvements = 0;
    std::vector<Values> improved; // the variables at every improvement
    int start_result = -1;

    std::vector<OpkInvar *> list;
    std::vector<MeasRecord> measures;
    std::vector<MeasRecord *> measure_list;
    std::vector<std::vector<double>> storage;

    void simulate()
    {
        ++simulations;
        for (size_t r = 0; r < records.size(); ++r) {
            std::vector<double> v = records[r](variables);
            storage[r] = v;
            storage[r].resize(measures[r].expected_count, 0.0);
            measures[r].residuals = storage[r].data();
            measures[r].count = (int)v.size();
        }
    }
};

inline Problem *current = nullptr;

inline OpkSimulatorSide side()
{
    OpkSimulatorSide s{};
    s.GetInVarList = []() -> OpkInvar ** {
        current->list.clear();
        for (OpkInvar &v : current->variables)
            current->list.push_back(&v);
        current->list.push_back(nullptr);
        return current->list.data();
    };
    s.GetInVarType = [](OpkInvar *v) { return v->kind ? v->kind : (int)kOpkDeterministic; };
    s.GetInVarName = [](OpkInvar *, char *name, int size) { std::snprintf(name, (size_t)size, "x"); };
    s.GetInVarVal = [](OpkInvar *v) { return &v->value; };
    s.GetVarConstraints = [](OpkInvar *v) { return opk_bounds_of(v); };
    s.GetDiscreteList = [](OpkInvar *v, int *count) { return opk_discrete_of(v, count); };
    s.GetResidualList = []() -> MeasRecord ** {
        Problem &p = *current;
        p.measures.assign(p.records.size(), MeasRecord{});
        p.storage.assign(p.records.size(), {});
        p.measure_list.clear();
        for (size_t r = 0; r < p.records.size(); ++r) {
            p.measures[r].expected_count = (int)p.records[r](p.variables).size();
            p.measure_list.push_back(&p.measures[r]);
        }
        p.measure_list.push_back(nullptr);
        p.simulate();
        p.simulations = 0;
        return p.measure_list.data();
    };
    s.GetResidualType = [](MeasRecord *) { return 21; };
    s.GetResidualVal = [](MeasRecord *r) { return r; };
    s.GetOptAlgorithm = []() { return current->algorithm; };
    s.GetEFTermination = []() { return current->termination; };
    s.GetEFType = []() { return current->ef_type; };
    s.GetPIndx = []() { return current->p_index; };
    s.GetOptNumIterations = []() { return current->iterations; };
    s.PutInVar = [](OpkInvar *v, double *value) {
        v->value = *value;
        return 1;
    };
    s.Simulate = [](int) {
        current->simulate();
        return 1;
    };
    s.DoAftImprove = []() {
        ++current->improvements;
        current->improved.push_back(current->variables);
        return 1;
    };
    s.DoB4OptReturn = []() {
        Problem &p = *current;
        p.status = OPK_get_status_string();
        p.evaluations = OPK_get_function_eval_num();
        p.history.clear();
        for (unsigned k = 0; k <= OPK_get_iteration_num(); ++k)
            p.history.push_back(*OPK_get_ef_iter(k));
        return OPK_free_job_rec(OPK_get_OP_state());
    };
    return s;
}

// Runs the problem's job to its end from a fresh package.
inline void run(Problem &problem)
{
    reinit_vudovo();
    current = &problem;
    problem.improvements = 0;
    problem.improved.clear();
    problem.status.clear();
    OPK_install_simulator_side(side());
    OPK_BootVudOvo();
    problem.start_result = OPK_start_up();
    current = nullptr;
}

// |r| as the two residuals r and -r of an equality goal.
inline std::vector<double> both_signs(std::vector<double> r)
{
    size_t n = r.size();
    for (size_t i = 0; i < n; ++i)
        r.push_back(-r[i]);
    return r;
}

inline OpkInvar variable(double value, double low, double high) { return OpkInvar{value, 0, {low, high}, {}, {}}; }

} // namespace closed_form
