// libFuzzer target over the shadow-model block: the input is handed to the
// package as a block of its size; a block the package accepts is read by a
// yield job of as many gaussian variables (up to 16) whose trials it judges,
// so the reader and the classification run on whatever the block holds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vudovo/vudovo.h"

struct OpkInvar {
    double value;
};

namespace {

std::vector<OpkInvar> variables;
std::vector<OpkInvar *> list;
double params[3] = {0, 1, 0};
double residual = 0, value = 0;
MeasRecord record{};
MeasRecord *records[2] = {&record, nullptr};

void simulate()
{
    double sum = 0;
    for (const OpkInvar &v : variables)
        sum += v.value * v.value;
    value = 4 - sum;
    residual = -value;
}

OpkSimulatorSide side()
{
    OpkSimulatorSide s{};
    s.GetInVarList = []() -> OpkInvar ** {
        list.clear();
        for (OpkInvar &v : variables)
            list.push_back(&v);
        list.push_back(nullptr);
        return list.data();
    };
    s.GetInVarType = [](OpkInvar *) { return (int)kOpkGauss; };
    s.GetInVarVal = [](OpkInvar *v) { return &v->value; };
    s.GetInVarParams = [](OpkInvar *) {
        auto *p = static_cast<double *>(OPK_alloc(3, sizeof(double)));
        if (p)
            std::memcpy(p, params, sizeof params);
        return p;
    };
    s.GetResidualList = []() -> MeasRecord ** {
        record = MeasRecord{};
        record.residuals = &residual;
        record.values = &value;
        record.count = record.expected_count = 1;
        simulate();
        return records;
    };
    s.GetResidualType = [](MeasRecord *) { return 21; };
    s.GetOptAlgorithm = []() { return (int)kOpkShadowYield; };
    s.GetOptNumIterations = []() { return 20; };
    s.PutInVar = [](OpkInvar *v, double *x) {
        v->value = *x;
        return 1;
    };
    s.Simulate = [](int) {
        simulate();
        return 1;
    };
    s.DoB4OptReturn = []() { return OPK_free_job_rec(OPK_get_OP_state()); };
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reinit_vudovo();
    void *block = std::malloc(size ? size : 1);
    if (!block)
        return 0;
    std::memcpy(block, data, size);
    if (!OPK_put_macro_model(block, (long)size))
        return 0;
    int32_t n = 0;
    std::memcpy(&n, data + 4, 4);
    if (n < 1 || n > 16) {
        OPK_put_macro_model(nullptr, 0);
        return 0;
    }
    variables.assign((size_t)n, OpkInvar{0});
    OPK_install_simulator_side(side());
    OPK_start_up();
    reinit_vudovo();
    return 0;
}
