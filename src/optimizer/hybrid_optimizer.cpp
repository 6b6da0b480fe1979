// The hybrid minimiser. Each random trial's cost callback finds its hybrid
// state through the random search's user pointer, so runs do not share any
// module state.
#include "optimizer/hybrid_optimizer.h"

#include <new>

namespace {

// report_user carries the hybrid state, because qn->user is taken by the caller's own pointer for
// the cost callbacks.
void forward_qn_report(QnState *qn)
{
    auto *h = static_cast<HybridOptState *>(qn->report_user);
    if (h && h->gradient_report)
        h->gradient_report(qn, h);
}

void forward_random_report(RandOptState *r)
{
    auto *h = static_cast<HybridOptState *>(r->user);
    if (h && h->random_report)
        h->random_report(h);
}

// Runs a fresh quasi-Newton minimisation from the trial point, writes the optimum back into
// `point` and gives its cost as the trial's cost. Each exit after a successful open must close the
// state.
int cost_for_random(RandOptCost *cost, double *point)
{
    auto *h = static_cast<HybridOptState *>(cost->user);
    QnState *qn = qn_open(h->n, h->cost, h->cost_and_gradient, forward_qn_report, nullptr);
    if (!qn)
        return h->status = kHybridNoQn;
    qn->user = h->user;
    qn->report_user = h;
    for (int i = 0; i < h->n; ++i) {
        const RandOptVariable &v = h->random->vars[i];
        // A missing bound is mirrored about this trial's start, so the scaling of such a variable
        // differs from trial to trial.
        int r = qn_define_opt_variable(i, point[i], v.lower_given, v.lower, v.upper_given, v.upper, qn);
        if (r != 0) {
            qn_close(qn);
            return h->status = r;
        }
    }
    // Slots never set are skipped and keep the optimizer's defaults.
    for (int k = 0; k < 16; ++k)
        if (h->qn_tuning[k].given) {
            int r = qn_set_tolerances(101 + k, h->qn_tuning[k].value, qn);
            if (r != 0) {
                qn_close(qn);
                return h->status = r;
            }
        }
    int r = qn_perform_optimization(point, qn);
    if (r != 0)
        h->status = r;
    // The run returns its reason for stopping, which is nonzero even for a normal end. Once the
    // first evaluation has worked the trial therefore counts as good and the status goes back to
    // 0, unless the clear_errors hook reports failure.
    if (qn->started) {
        cost->value = qn->f;
        h->circuit_solves += qn->cost_evaluations;
        h->derivative_solves += qn->gradient_evaluations;
        if (!h->random->hooks.clear_errors || h->random->hooks.clear_errors())
            h->status = 0;
    }
    qn_close(qn);
    return h->status;
}

} // namespace

HybridOptState *hybrid_opt_open(int n, QnCostFn cost, QnCostGradFn cost_and_gradient,
                                HybridQnReportFn gradient_report, HybridRandomReportFn random_report,
                                RandOptUpdateFn update)
{
    auto *h = new (std::nothrow) HybridOptState();
    if (!h)
        return nullptr;
    h->random = rand_opt_open(n, cost_for_random, forward_random_report, update);
    if (!h->random) {
        delete h;
        return nullptr;
    }
    // cost_for_random and forward_random_report find the hybrid state through this pointer, so it
    // must be set before a run. h->user stays null until the caller fills it in.
    h->random->user = h;
    h->n = n;
    h->cost = cost;
    h->cost_and_gradient = cost_and_gradient;
    h->gradient_report = gradient_report;
    h->random_report = random_report;
    return h;
}

void hybrid_opt_close(HybridOptState *h)
{
    if (!h)
        return;
    rand_opt_close(h->random);
    delete h;
}

int hybrid_opt_define_opt_variable(int index, double initial, int lower_given, double lower, int upper_given,
                                   double upper, HybridOptState *h)
{
    // The variables are kept in the random search alone; each trial reads their bounds from there.
    return rand_opt_define_opt_variable(index, initial, lower_given, lower, upper_given, upper, h->random);
}

// Only stores the value: code 103 goes to qn_tuning[2] and 203 to random_tuning[2]. The optimizers
// see it when a run starts, so a value they refuse shows up as the status of that run.
int hybrid_opt_set_tolerances(int code, double value, HybridOptState *h)
{
    HybridTuning *slot = code >= 101 && code <= 116   ? &h->qn_tuning[code - 101]
                         : code >= 201 && code <= 207 ? &h->random_tuning[code - 201]
                                                      : nullptr;
    if (!slot)
        return kHybridBadTolerance;
    slot->given = 1;
    slot->value = value;
    return 0;
}

int hybrid_opt_perform_optimization(double *x_out, HybridOptState *h)
{
    // Only the status is reset; the solve counters go on adding up over repeated runs.
    h->status = 0;
    for (int k = 0; k < 7; ++k)
        if (h->random_tuning[k].given) {
            int r = rand_opt_set_tolerances(201 + k, h->random_tuning[k].value, h->random);
            if (r != 0)
                return h->status = r;
        }
    int r = rand_opt_perform_optimization(x_out, h->random);
    // A failure recorded by a trial is more precise than the search's own result, so it wins.
    if (h->status == 0)
        h->status = r;
    h->history = h->random->history;
    return h->status;
}

// The code ranges are disjoint, so the number alone tells which optimizer a status came from.
// Codes outside them get the last text.
const char *hybrid_opt_status(int code)
{
    if (code == 0)
        return "all ok";
    if (code >= 101 && code <= 112)
        return qn_message(code);
    if (code >= 201 && code <= 210)
        return rand_opt_status(code);
    switch (code) {
    case kHybridGoals: return "Goal(s) satisfied";
    case kHybridCannotModify: return "cannot modify optimization variable";
    case kHybridBadTolerance: return "unknown tuning code for the hybrid optimizer";
    case kHybridNoQn: return "cannot start the gradient optimizer of a random trial";
    default: return "serious internal error";
    }
}
