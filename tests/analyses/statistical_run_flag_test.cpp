// The circuit's statistical-run flag: set while a Monte Carlo controller runs
// its trials and put back to what it was afterwards, whatever that was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/statistical_controllers.h"
#include "output/output.h"
#include "param_values.h"
#include "parser/hierarchy.h"
#include "run/signals.h"
#include "test_circuit.h"
#include "utils/circuit_variables.h"
#include "utils/dq.h"
#include "utils/run_control_hooks.h"

namespace {

using namespace test_circuit;

// The trial index the controller sweeps; its id is its address.
double gIndex = 0;
// The pointer serves only as an identity: these stubs compare it but never read through it, and
// the value is always taken from gIndex itself.
ceh_id *index_id() { return reinterpret_cast<ceh_id *>(&gIndex); }
ceh_id *resolve(const char *, const char *name) { return std::strcmp(name, "mcindex") ? nullptr : index_id(); }
int is_independent(const ceh_id *) { return 1; }
int get_value(const ceh_id *, ip_pvalue *value)
{
    *value = real_value(gIndex);
    return 1;
}
int alter(const ceh_id *, const ip_pvalue *value)
{
    // The union member must follow the type tag, since the index can arrive as an integer or a
    // real. Both end up as a double, which get_value hands back as a real.
    gIndex = value->type == SYM_INTEGER ? value->value.i : value->value.r;
    return 1;
}
const char *format_name(const ceh_id *id, char *buffer, int size)
{
    // Any id other than the index, including the one random variable's, is printed as r1.
    std::snprintf(buffer, size, "%s", id == index_id() ? "mcindex" : "r1");
    return buffer;
}
int same(const ceh_id *a, const ceh_id *b) { return a == b; }
const ceh_id *builtin(const char *) { return nullptr; }
const CircuitVariableServices kServices = {resolve, nullptr, is_independent, get_value, alter,
                                           format_name, same, nullptr, builtin, nullptr};

// One active random variable.
int random_variables(unsigned *count, ceh_id **ids)
{
    *count = 1;
    *ids = new ceh_id[1]{};
    // The array comes from new[] and no pointer to it is kept here, so releasing it is left to the
    // receiver.
    return 1;
}
const MonteCarloServices kMonteCarlo = {random_variables, nullptr, nullptr, nullptr};

// The parameters are handed over as views, which this reader passes on.
int read_view(const ip_param *params, int position, AnalysisParamView *view)
{
    *view = reinterpret_cast<const AnalysisParamView *>(params)[position];
    return 1;
}

// The child records the flag at every trial.
std::vector<int> gSeen;
int record_flag(Analysis *, ceh_sensitivity_descriptor *, const char *, const char *, int)
{
    // Reads the flag through the global circuit while the trial is running, since by the time
    // DoAnalysis returns it has its old value again.
    gSeen.push_back(gCircuit->MonteCarloTrial);
    return 0;
}
AnalysisDescriptor gChildKind = {"Child", "Records the flag", 0, nullptr, nullptr, nullptr, 0x8245,
                                 record_flag, nullptr, nullptr, nullptr};

struct StatisticalFlag : CircuitFixture {
    std::string path = "statistical_flag.raw";
    void SetUp() override
    {
        // The base fixture comes first because the steps below build on its circuit. Services and
        // parameter access must be in place before the test body calls Create.
        CircuitFixture::SetUp();
        set_circuit_variable_services(&kServices);
        set_monte_carlo_services(&kMonteCarlo);
        set_analysis_param_access(read_view, nullptr);
        reinit_output();
        data.AnalysisQueue = dq_init();
        install_run_control_hooks();
        int handle = out_open_data(nullptr, path.c_str(), "flag.net", 1, 15, 0);
        ASSERT_GE(handle, 0);
        out_select_handle(handle);
        gSeen.clear();
    }
    void TearDown() override
    {
        // The output is closed before its file is removed, and the hooks are taken out before the
        // queue is freed. The base fixture goes last, as data is still used until then.
        out_close_all_data(15);
        set_run_control_hooks(nullptr);
        dq_free(data.AnalysisQueue);
        data.AnalysisQueue = nullptr;
        set_monte_carlo_services(nullptr);
        set_analysis_param_access(nullptr, nullptr);
        set_circuit_variable_services(nullptr);
        reinit_output();
        std::remove(path.c_str());
        CircuitFixture::TearDown();
    }
};

TEST_F(StatisticalFlag, SetAroundTheMonteCarloTrialsAndPutBack)
{
    ip_pvalue child = text_value("child"), trials = integer_value(3);
    // The views hold pointers to the two local values, so these must outlive the Create call. The
    // name "child" is also that of the child analysis queued below.
    AnalysisParamView views[] = {{1, "SimInstanceName", &child, 0}, {100, "NumIters", &trials, 0}};
    char *error = nullptr;
    void *record =
        gMonteCarloDescriptor.Create("mc1", 2, reinterpret_cast<ip_param *>(const_cast<AnalysisParamView *>(views)),
                                     &error);
    ASSERT_NE(record, nullptr) << (error ? error : "");
    Analysis child_analysis{0x8245, const_cast<char *>("child"), &data, nullptr, &gChildKind, 0, nullptr, nullptr, 1,
                            0, 0};
    Analysis mc{0x8600, const_cast<char *>("mc1"), &data, record, &gMonteCarloDescriptor, 0, nullptr, nullptr, 1, 0, 0};
    // Both analyses are queued before SetUp, so the queue is complete when the controller is set
    // up.
    dq_put(data.AnalysisQueue, &mc);
    dq_put(data.AnalysisQueue, &child_analysis);
    gMonteCarloDescriptor.SetUp(&mc);
    // Starting from 7 as well as 0 tells putting the old value back from merely clearing the flag,
    // which would pass with 0 alone.
    for (int before : {0, 7}) {
        gSeen.clear();
        data.MonteCarloTrial = before;
        gMonteCarloDescriptor.DoAnalysis(&mc, nullptr, "mc1[1]", "", 1);
        // Three entries match NumIters, and each is 1 even when the flag was 7 before, so the old
        // value does not show through during the trials.
        EXPECT_EQ(gSeen, (std::vector<int>{1, 1, 1})) << before;
        EXPECT_EQ(data.MonteCarloTrial, before);
    }
    // Both rounds run on the same record, which mc also points to, so it is destroyed only after
    // the loop.
    gMonteCarloDescriptor.Destroy(record);
}

} // namespace
