// Error functions: the residual values of the last simulation (positive
// where a goal is violated) combined into the one number the algorithms
// minimise or, for Monte Carlo work, test.
#include "vudovo/minimax.h"
#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

// Calls visit(weight, value, per_entry_count) for every residual value of
// the active entries; false on an entry of an unknown type or a residual
// the simulator no longer gives.
template <class Visit> bool each_value(OptJob *job, Visit visit)
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    for (int i = 0; i < job->numResids; ++i) {
        OptJobResidual &e = job->resids[i];
        e.value = side.GetResidualVal ? side.GetResidualVal(e.record) : e.record;
        if (!e.value)
            return false;
        if (e.type == 21) {
            for (int k = 0; k < e.value->count; ++k)
                visit(e.weight, e.value->residuals[k], e.value->count);
        } else if (e.type == 20) {
            visit(e.weight, *reinterpret_cast<double *>(e.value), 0);
        } else {
            return false;
        }
    }
    return true;
}

int finish(OptJob *, bool ok) { return ok && hook_answer(opk_internal::simulator().DoAftEFCalc) ? 1 : 0; }

} // namespace

int OPK_errCalc_L2(OptJob *job, double *out)
{
    *out = 0;
    if (!hook_answer(opk_internal::simulator().DoB4EFCalc))
        return 0;
    double sum = 0;
    // A block of n points weighs w / n per violated point; a single value w.
    bool ok = each_value(job, [&](double w, double x, int n) {
        if (x > 0)
            sum += (n > 0 ? w / n : w) * x * x;
    });
    *out = sum;
    return finish(job, ok);
}

int OPK_errCalc_NegL2(OptJob *job, double *out)
{
    int ok = OPK_errCalc_L2(job, out);
    *out = -*out;
    return ok;
}

int OPK_errCalc_MinMaxL1(OptJob *job, double *out)
{
    *out = 0;
    if (!hook_answer(opk_internal::simulator().DoB4EFCalc))
        return 0;
    double worst = 0;
    bool ok = each_value(job, [&](double w, double x, int) {
        if (w * x > worst)
            worst = w * x;
    });
    *out = worst;
    return finish(job, ok);
}

int OPK_errCalc_Worst(OptJob *job, double *out)
{
    *out = 0;
    if (!hook_answer(opk_internal::simulator().DoB4EFCalc))
        return 0;
    double worst = -3.4e38;
    bool ok = each_value(job, [&](double w, double x, int) {
        if (w * x > worst)
            worst = w * x;
    });
    *out = worst;
    return finish(job, ok);
}

int OPK_errCalc_CountResids(OptJob *job)
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    long count = 0;
    for (int i = 0; i < job->numResids; ++i) {
        OptJobResidual &e = job->resids[i];
        MeasRecord *value = side.GetResidualVal ? side.GetResidualVal(e.record) : e.record;
        if (e.type == 21 && value)
            count += value->count;
        else if (e.type == 20)
            ++count;
        else
            return 0;
        if (count > 1 << 30)
            return 0;
    }
    return (int)count;
}

int OPK_errCalc_kvMM(OptJob *job, double *out)
{
    *out = 0;
    OptJobState *s = job->jobState;
    // Only the min-max optimiser reads the values; under another algorithm
    // the record would take the place of that algorithm's own, so the form
    // gives the same largest weighted value without it.
    if (s->algorithm != kOpkMinMax)
        return OPK_errCalc_Worst(job, out);
    if (!s->algState) {
        s->numResidValues = OPK_errCalc_CountResids(job);
        if (!Init_kvMM(job))
            return 0;
    }
    if (!hook_answer(opk_internal::simulator().DoB4EFCalc))
        return 0;
    kvMM_clear_values(job);
    bool first = true, room = true;
    double worst = 0;
    bool ok = each_value(job, [&](double w, double x, int) {
        room = room && kvMM_store_value(job, w * x);
        if (first || w * x > worst)
            worst = w * x;
        first = false;
    });
    *out = worst;
    return finish(job, ok && room);
}
