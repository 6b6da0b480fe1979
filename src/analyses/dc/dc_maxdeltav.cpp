// MaxDeltaV adaptation: dcDoNewton lowers the DC step limit when the
// iteration stalls (returning to the best solution seen) and raises it after
// steady progress.
#include <algorithm>
#include <cmath>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/dc/dc.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Adapts the Newton step limit to how the iteration is going. dcUpdateNewton grades each iteration
// by its residual and update norms and stores the code in a ring of `length` entries;
// dcNewtonChooseMaxDeltaV then reads the recent codes and lowers, raises or keeps the limit. Codes
// 2 and 4 mean the residual fell, 1 and 3 that it did not. dcDoNewton calls the two in that order
// after solving for the update and before applying it, so the solution they save is the one the
// residual belongs to.
int code_at(const DcNewtonHistory *history, int back)
{
    int position = (history->count - 1 - back) % history->length;
    if (position < 0)
        position += history->length;
    return history->history[position];
}

bool residual_not_reduced(int code) { return code == 1 || code == 3; }

void copy_solution(const double *from, double *to)
{
    copyDoubleTable(from, to, gCircuit->NumUnknowns + 1);
    to[0] = 0.0;
}

} // namespace

// The spans must not exceed `length`, or code_at would wrap round and read entries twice.
// dcDoNewton uses a ring of 10 with spans 8 and 5, and a stall percentage of 30 that becomes 0.3.
// On failure both arrays are already released, so the caller need not call dcFreeNewton.
int dcInitNewton(DcNewtonHistory *history, int length, double stallPercent, int raiseSpan, int lowerSpan,
                 double minimum, double maximum, double raiseFactor, double lowerDivisor)
{
    *history = {};
    history->length = length;
    history->stall_fraction = stallPercent / 100.0;
    history->raise_span = raiseSpan;
    history->lower_span = lowerSpan;
    history->minimum = minimum;
    history->maximum = maximum;
    history->raise_factor = raiseFactor;
    history->lower_divisor = lowerDivisor;
    history->history = static_cast<int *>(gmem_kv_calloc(length, sizeof(int)));
    history->best_solution = static_cast<double *>(gmem_kv_calloc(gCircuit->NumUnknowns + 1, sizeof(double)));
    if (!history->history || !history->best_solution) {
        dcFreeNewton(history);
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the DC iteration history.\n");
        return 0;
    }
    // The entry solution serves as the best one until an update records another.
    copy_solution(gCircuit->Solution, history->best_solution);
    return 1;
}

// Releases the two arrays; the record itself belongs to the caller.
void dcFreeNewton(DcNewtonHistory *history)
{
    gmem_kv_free(history->history);
    gmem_kv_free(history->best_solution);
    history->history = nullptr;
    history->best_solution = nullptr;
}

void dcUpdateNewton(DcNewtonHistory *history, DcAnalysisData *dc)
{
    int n = gCircuit->NumUnknowns;
    const double *dx = dc_state()->delta;
    const double *rhs = dc_state()->rhs;
    double update = 0.0, residual = 0.0;
    for (int i = 1; i <= n; ++i) {
        update = std::max(update, std::fabs(dx[i]));
        residual = std::max(residual, std::fabs(rhs[i]));
    }
    // Lowering the limit resets count but not the norms, so later windows are still measured
    // against the best values found before.
    bool first = history->count == 0 && history->previous_residual_norm == 0.0 &&
                 history->best_residual_norm == 0.0 && history->best_update_norm == 0.0;
    // Above the minimum limit an iteration has to beat the best norms so far; at the minimum it is
    // enough to beat the previous iteration.
    bool against_best = dc->MaxDeltaV > history->minimum;
    double reference_update = against_best ? history->best_update_norm : history->previous_update_norm;
    double reference_residual = against_best ? history->best_residual_norm : history->previous_residual_norm;
    // Against a reference residual of 1 and update of 0.5, a residual of 0.8 with an update of 0.7
    // gives code 2: only the residual fell.
    int code;
    if (first)
        code = 4;
    else if (residual < reference_residual && update < reference_update)
        code = 4;
    else if (residual < reference_residual)
        code = 2;
    else if (update < reference_update)
        code = 3;
    else
        code = 1;
    history->history[history->count % history->length] = code;
    ++history->count;
    history->previous_update_norm = update;
    history->previous_residual_norm = residual;
    // The best solution follows the residual alone; the best update norm is kept separately and
    // may stem from another iteration.
    if (first || residual < history->best_residual_norm) {
        history->best_residual_norm = residual;
        copy_solution(gCircuit->Solution, history->best_solution);
    }
    if (first || update < history->best_update_norm)
        history->best_update_norm = update;
    status_printf("  Norms:  ||delta x|| = %15g\t||RHS|| = %15g.\n", update, residual);
}

// Returns 0 without touching the solution when the limit is already at its minimum. With a divisor
// of 2.1 a limit of 1 becomes about 0.476.
int dcNewtonLowerMaxDeltaV(DcNewtonHistory *history, DcAnalysisData *dc)
{
    if (dc->MaxDeltaV == history->minimum)
        return 0;
    status_printf("  MaxDeltaV changed from %g to ", dc->MaxDeltaV);
    dc->MaxDeltaV = std::max(dc->MaxDeltaV / history->lower_divisor, history->minimum);
    status_printf("%g.\n", dc->MaxDeltaV);
    copy_solution(history->best_solution, gCircuit->Solution);
    history->last_raise = 0;
    history->last_lower = 0;
    // The old codes belong to the abandoned path; with count at 0 the spans must fill again before
    // the next decision.
    history->count = 0;
    if (dc->StatusLevel > 2)
        status_printf("b");
    return 1;
}

int dcNewtonRaiseMaxDeltaV(DcNewtonHistory *history, DcAnalysisData *dc)
{
    // Another raise has to wait for raise_span further iterations.
    history->last_raise = history->count;
    double before = dc->MaxDeltaV;
    status_printf("  MaxDeltaV changed from %g to ", dc->MaxDeltaV);
    dc->MaxDeltaV = std::min(dc->MaxDeltaV * history->raise_factor, history->maximum);
    status_printf("%g.\n", dc->MaxDeltaV);
    // The present solution becomes the one to return to if the larger limit stalls.
    copy_solution(gCircuit->Solution, history->best_solution);
    if (dc->StatusLevel > 2)
        status_printf("a");
    return dc->MaxDeltaV != before;
}

// Returns 1 when the computed update may be applied. 0 means the solution went back to the best
// one, so the update belongs to another point and dcDoNewton starts a new iteration without it.
int dcNewtonChooseMaxDeltaV(DcNewtonHistory *history, DcAnalysisData *dc)
{
    double limit = dc->MaxDeltaV;
    // A limit of zero means no limiting, so there is nothing to adapt.
    if (limit == 0.0)
        return 1;
    if (limit > history->minimum) {
        if (history->count >= history->length) {
            int stalled = 0;
            for (int i = 0; i < history->length; ++i)
                stalled += residual_not_reduced(history->history[i]);
            // With 10 entries and a fraction of 0.3, four stalled iterations trigger the lowering
            // and three do not.
            if (stalled > history->stall_fraction * history->length)
                return dcNewtonLowerMaxDeltaV(history, dc) ? 0 : 1;
        }
        if (history->count >= history->last_lower + history->lower_span) {
            bool progress = false;
            for (int back = 0; back < history->lower_span; ++back)
                progress |= !residual_not_reduced(code_at(history, back));
            // Catches a sudden stall before the ring is full: one span of iterations without a
            // single residual reduction is enough.
            if (!progress)
                return dcNewtonLowerMaxDeltaV(history, dc) ? 0 : 1;
        }
    }
    if (limit >= history->maximum || history->count < history->last_raise + history->raise_span)
        return 1;
    // Raising is stricter than keeping: one stalled iteration within the span prevents it.
    for (int back = 0; back < history->raise_span; ++back)
        if (residual_not_reduced(code_at(history, back)))
            return 1;
    dcNewtonRaiseMaxDeltaV(history, dc);
    return 1;
}
