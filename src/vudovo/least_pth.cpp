// Sequential least-Pth optimisation: the generalised least-Pth function of
// the residual values, M (sum u_i (f_i / M)^q)^(1/q) with M the largest
// value, tends to the min-max objective as P grows; the driver runs the
// quasi-Newton optimiser on it at P = 2, 4, 8, 16 in turn, each run from the
// best point of the one before, until the goal is met or the iterations are
// spent. The multipliers u_i move towards the values that stay near M, so
// that a moderate P already weighs the worst residuals as min-max would.
#include <algorithm>
#include <cmath>

#include "vudovo/gradient.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

struct SeqLPState {
    int seqStage;
    int lastP;
    int numValues;
    double *values;
    int capacity;
    double *multipliers;
    double maxValue;
};

constexpr int kGrowth = 50;
constexpr int kLargestP = 16;

// The objective over the values with the state's multipliers.
double obj_func(SeqLPState *q, int P)
{
    double M = -1e300;
    for (int i = 0; i < q->numValues; ++i)
        M = std::max(M, q->values[i]);
    if (q->numValues == 0)
        M = 0;
    q->maxValue = M;
    if (std::abs(M) < 5e-4) {
        // Near zero the ratios f / M blow up: the values are shifted so that
        // the largest sits at -5e-4.
        for (int i = 0; i < q->numValues; ++i)
            q->values[i] -= M + 5e-4;
        M = -5e-4;
    }
    double exponent = M > 0 ? P : -P;
    double sum = 0;
    for (int i = 0; i < q->numValues; ++i) {
        double ratio = q->values[i] / M;
        if ((M < 0 || q->values[i] > 0) && ratio > 0.01 && ratio < 10)
            sum += q->multipliers[i] * std::pow(ratio, exponent);
    }
    return sum > 0 ? M * std::pow(sum, 1 / exponent) : 0;
}

// Moves the multipliers towards the values near the largest one of the
// previous evaluation. A value whose ratio lies outside (0.01, 10) keeps
// its multiplier; multipliers that all vanish start again at 1.
void update_multipliers(SeqLPState *q, int P)
{
    double M = q->maxValue;
    double exponent = M > 0 ? P - 1 : -P - 1;
    double total = 0;
    for (int i = 0; i < q->numValues; ++i) {
        double f = q->values[i];
        double factor = 1;
        if (M >= 0 && f <= 0)
            factor = 0;
        else if (M != 0 && f / M > 0.01 && f / M < 10)
            factor = std::pow(f / M, exponent);
        q->multipliers[i] *= factor;
        total += q->multipliers[i];
    }
    for (int i = 0; i < q->numValues; ++i)
        q->multipliers[i] = total > 0 && std::isfinite(total) ? q->multipliers[i] / total : 1;
}

bool append(SeqLPState *q, double value)
{
    if (q->numValues == q->capacity) {
        if (q->capacity > (1 << 30) - kGrowth) {
            OPK_put_status_string(kOpkMemoryError);
            return false;
        }
        int grown = q->capacity + kGrowth;
        auto *values = static_cast<double *>(OPK_realloc(q->values, grown, sizeof(double)));
        if (!values)
            return false;
        q->values = values;
        auto *multipliers = static_cast<double *>(OPK_realloc(q->multipliers, grown, sizeof(double)));
        if (!multipliers)
            return false;
        for (int i = q->capacity; i < grown; ++i)
            multipliers[i] = 1;
        q->multipliers = multipliers;
        q->capacity = grown;
    }
    q->values[q->numValues++] = value;
    return true;
}

SeqLPState *seq_state(OptJob *job) { return static_cast<SeqLPState *>(job->jobState->seqLPState); }

} // namespace

int OPK_errCalc_SeqLP(OptJob *job, double *out)
{
    *out = 0;
    OptJobState *s = job->jobState;
    SeqLPState *q = seq_state(job);
    if (!q) {
        q = static_cast<SeqLPState *>(OPK_alloc(1, sizeof(SeqLPState)));
        double *values = q ? static_cast<double *>(OPK_alloc(kGrowth, sizeof(double))) : nullptr;
        double *multipliers = values ? static_cast<double *>(OPK_alloc(kGrowth, sizeof(double))) : nullptr;
        if (!multipliers) {
            OPK_put_status_string(kOpkMemoryError);
            return 0;
        }
        *q = SeqLPState{0, -1, 0, values, kGrowth, multipliers, 0};
        for (int i = 0; i < kGrowth; ++i)
            multipliers[i] = 1;
        s->seqLPState = q;
    }
    const OpkSimulatorSide &side = opk_internal::simulator();
    if (!hook_answer(side.DoB4EFCalc))
        return 0;
    q->numValues = 0;
    for (int i = 0; i < job->numResids; ++i) {
        OptJobResidual &e = job->resids[i];
        e.value = side.GetResidualVal ? side.GetResidualVal(e.record) : e.record;
        if (!e.value)
            return 0;
        if (e.type != 21)
            continue;
        for (int k = 0; k < e.value->count; ++k)
            if (!append(q, e.weight / e.value->count * e.value->residuals[k]))
                return 0;
    }
    if (s->pIndex != q->lastP) {
        // An odd P becomes the next lower even one; the exponent never falls
        // below 2, so the driver's doubling always reaches its end.
        int half = s->pIndex / 2;
        if (half < 1)
            half = 1;
        if (q->lastP < 0) {
            for (int i = 0; i < q->numValues; ++i)
                q->multipliers[i] = 1;
        } else {
            update_multipliers(q, half);
        }
        s->pIndex = 2 * half;
        q->lastP = s->pIndex;
    }
    *out = obj_func(q, s->pIndex);
    return hook_answer(side.DoAftEFCalc);
}

int slope(OptJob *job)
{
    OptJobState *s = job->jobState;
    double f0 = *s->curEF;
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (in.kind != kOpkDeterministic)
            continue;
        double x0 = in.xformVal;
        // The floor is an angle for a transformed variable and a part of the
        // span for one in its own units (a floor of 1e-5 henry would move an
        // inductor of nanohenries a thousand times its value).
        double floor = 1e-5;
        if (!(in.hasConstraints && in.xformHalfRange != 0)) {
            double span = std::max(std::abs(in.minVal), std::abs(in.maxVal));
            if (span > 0 && std::isfinite(span))
                floor *= span;
        }
        double dx = 1.1e-4 * x0;
        if (std::abs(dx) < floor)
            dx = floor;
        in.xformVal = x0 + dx;
        double f1 = 0;
        if (!gOPK_eval(0, &f1, job))
            return 0;
        s->gradient[k + 1] = (f1 - f0) / dx;
        in.xformVal = x0;
    }
    return 1;
}

namespace {

// The next quasi-Newton run starts afresh at the best point so far: its
// first error function is that point's under the new P.
int restart_at_best(OptJob *job)
{
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        in.nominal = in.trialVal = in.bestVal;
    }
    return OPK_sim(job);
}

} // namespace

int kvSeqLP(OptJob *job)
{
    OptJobState *s = job->jobState;
    SeqLPState *q = seq_state(job);
    if (!q)
        return 0;
    bool run_doubled = false;
    switch (q->seqStage) {
    case 1:
        if (s->pIndex >= kLargestP)
            return 1;
        run_doubled = true;
        break;
    case 2:
        break;
    default:
        if (!quasi_n(job))
            return 0;
        break;
    }
    // At most one run per doubling from P = 2 up to 16.
    for (int runs = 0; runs < 8; ++runs) {
        if (!run_doubled) {
            if (!(s->iterCount < s->iterLimit && s->efHistory[s->iterCount] > s->efGoal)) {
                q->seqStage = 2;
                s->seed = (int)RNG_GetSeed();
                return 1;
            }
            if (s->pIndex >= kLargestP)
                return 1;
            q->seqStage = 1;
        }
        run_doubled = false;
        s->pIndex = 2 * std::max(s->pIndex, 1);
        s->resumeFlag = 0;
        OPK_put_status_string(kOpkRunning);
        if (!restart_at_best(job) || !quasi_n(job))
            return 0;
    }
    return 1;
}
