// Random search with an adapted search distribution: each iteration draws a
// gaussian step d = A z, tries x + d and x - d, moves to the better when it
// improves and stretches A along d after a success or shrinks it after a
// failure. The variables are searched in [0, 1) over their ranges.
#include <cmath>

#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;
using opk_internal::set_history;

// Keeps one search alive between calls of gucker, hung on the job's algState. normalise maps the
// job's values to centre, the loop works there, and denormalise writes each trial back before
// evaluate simulates it. centre holds the best point and moves only on an improvement, while shape
// changes after successes and failures alike. A finished run leaves its seed and resume flag in
// the job state, so a later call goes on from the same centre and shape.
struct GuckerState {
    int numIter, lastImprove, numSucc, numWorse;
    double **shape;                      // rows and columns 1..N
    double *z, *step, *centre, *trial;   // 1..N
    double growth, succSum, failSum, stepLen, gain, side;
    double startEF, bestEF, efPlus, efMinus, prevBestEF, pairBest, stepNorm;
    int active, improved;
    int *varIndex;                       // 1..N: the job index of each variable
    int count;
};

// Puts the search distribution back to 0.2 times the identity and forgets the gain averages;
// centre and bestEF stay, so no progress is lost.
void reset(GuckerState *g)
{
    for (int j = 1; j <= g->count; ++j)
        for (int k = 1; k <= g->count; ++k)
            g->shape[j][k] = j == k ? 0.2 : 0.0;
    g->numSucc = g->numWorse = 0;
    g->succSum = g->failSum = 0;
    g->active = 1;
}

GuckerState *init(OptJob *job)
{
    OptJobState *s = job->jobState;
    // Seeding comes before the early return, so a resumed job continues with the seed that done
    // saved.
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<GuckerState *>(s->algState);
    int n = job->numInVars;
    if (n == 0) {
        OPK_put_status_string(kOpkNoInputVariables);
        return nullptr;
    }
    auto *g = static_cast<GuckerState *>(OPK_alloc(1, sizeof(GuckerState)));
    auto **rows = static_cast<double **>(OPK_alloc(n + 1, sizeof(double *)));
    // Indices run from 1, hence the spare element: with n = 3, rows[3][3] is block[9], the last of
    // 10.
    auto *block = static_cast<double *>(OPK_alloc((long)n * n + 1, sizeof(double)));
    auto *vectors = static_cast<double *>(OPK_alloc(4L * (n + 1), sizeof(double)));
    auto *index = static_cast<int *>(OPK_alloc(n + 1, sizeof(int)));
    if (!g || !rows || !block || !vectors || !index)
        return nullptr;
    for (int j = 1; j <= n; ++j)
        rows[j] = block + (long)(j - 1) * n; // so rows[j][k] is valid for k = 1..n
    g->shape = rows;
    g->z = vectors;
    g->step = vectors + (n + 1);
    g->centre = vectors + 2 * (n + 1);
    g->trial = vectors + 3 * (n + 1);
    g->varIndex = index;
    for (int k = 1; k <= n; ++k)
        index[k] = k - 1;
    g->count = n;
    s->algState = g;
    return g;
}

void normalise(OptJob *job, GuckerState *g)
{
    for (int k = 1; k <= g->count; ++k) {
        OptJobInVar &in = job->inVars[g->varIndex[k]];
        g->centre[k] = (in.sampleVal - in.minVal) * in.invRange;
    }
}

void denormalise(OptJob *job, GuckerState *g, const double *v)
{
    for (int k = 1; k <= g->count; ++k) {
        OptJobInVar &in = job->inVars[g->varIndex[k]];
        // The centre is never wrapped itself and may drift outside the unit interval; only the
        // value handed to the job is folded back.
        double p = perdc(v[k]);
        double value = in.discreteList && in.discreteLen > 0
                           ? in.discreteList[(int)std::floor(p * (in.discreteLen - 1))]
                           : in.minVal + p * in.range;
        in.sampleVal = in.trialVal = value;
    }
}

bool evaluate(OptJob *job, double *ef) { return OPK_sim(job) && job->jobState->efFn(job, ef); }

// The search minimises throughout; for kOpkNegL2 only the value put in the history has its sign
// turned.
double shown(const OptJobState *s, double ef) { return s->efType == kOpkNegL2 ? -ef : ef; }

bool done(OptJob *job, GuckerState *g)
{
    OptJobState *s = job->jobState;
    // Tested before the periodic reset, so stopping and resuming at a multiple of 150 still gives
    // that reset.
    if ((unsigned)g->numIter >= s->iterLimit || g->bestEF <= s->efGoal) {
        s->resumeFlag = 1;
        s->seed = (int)RNG_GetSeed();
        return true;
    }
    return false;
}

} // namespace

// Folds a coordinate periodically: 1.3 gives 0.3 and -0.3 gives 0.7. A negative whole number gives
// 1, and magnitudes above 2147483647 count as having no fraction.
double perdc(double y)
{
    double a = std::abs(y);
    double f = a > 2147483647.0 ? 0 : a - std::floor(a);
    return y >= 0 ? f : 1 - f;
}

int gucker(OptJob *job)
{
    OptJobState *s = job->jobState;
    GuckerState *g = init(job);
    if (!g)
        return 0;
    const OpkSimulatorSide &side = opk_internal::simulator();
    bool first = s->resumeFlag != 1;
    if (first) {
        // The start point is judged without a call of OPK_sim here, unlike the trials.
        if (!s->efFn(job, &g->startEF))
            return 0;
        g->bestEF = g->startEF;
        if (!set_history(s, (unsigned)g->numIter, shown(s, g->bestEF)))
            return 0;
        g->lastImprove = g->numIter;
        s->iterCount = (unsigned)g->numIter;
        normalise(job, g);
        reset(g);
    }
    int n = g->count;
    // A fresh run makes at least one iteration, even when the start already meets the goal; a
    // resumed one may end at once.
    while (first || !done(job, g)) {
        if (!first && g->numIter % 150 == 0)
            reset(g);
        first = false;
        if (!hook_answer(side.DoB4Iter))
            return 0;
        g->prevBestEF = g->bestEF;
        for (;;) {
            // gausss yields two normals a call; with an odd n the last one is dropped.
            for (int k = 1; k <= n; k += 2) {
                double x1, x2;
                gausss(&x1, &x2);
                g->z[k] = x1;
                if (k + 1 <= n)
                    g->z[k + 1] = x2;
            }
            double norm2 = 0;
            for (int j = 1; j <= n; ++j) {
                double d = 0;
                for (int k = 1; k <= n; ++k)
                    d += g->shape[j][k] * g->z[k];
                g->step[j] = d;
                norm2 += d * d;
            }
            g->stepNorm = std::sqrt(norm2);
            g->stepLen = g->stepNorm / std::sqrt((double)n);
            // Both stepLen and stepNorm are divisors further down, so a vanishing step resets the
            // shape and is drawn again.
            if (g->stepLen >= 1e-15)
                break;
            reset(g);
        }
        for (int k = 1; k <= n; ++k)
            g->trial[k] = g->centre[k] + g->step[k];
        denormalise(job, g, g->trial);
        if (!evaluate(job, &g->efPlus))
            return 0;
        for (int k = 1; k <= n; ++k)
            g->trial[k] = g->centre[k] - g->step[k];
        denormalise(job, g, g->trial);
        if (!evaluate(job, &g->efMinus))
            return 0;
        ++g->numIter;
        s->iterCount = (unsigned)g->numIter;
        // A tie goes to the minus side.
        g->side = g->efPlus < g->efMinus ? 1 : -1;
        g->pairBest = g->efPlus < g->efMinus ? g->efPlus : g->efMinus;
        if (g->pairBest < g->bestEF) {
            g->improved = 1;
            g->lastImprove = s->lastImproveIter = g->numIter;
            g->bestEF = g->pairBest;
            if (!set_history(s, (unsigned)g->numIter, shown(s, g->bestEF)))
                return 0;
            for (int k = 1; k <= n; ++k)
                g->centre[k] += g->side * g->step[k];
            // The job still holds x - d from the second trial, so the new centre must be written
            // back before bestVal is taken from sampleVal.
            denormalise(job, g, g->centre);
            for (int k = 1; k <= n; ++k) {
                OptJobInVar &in = job->inVars[g->varIndex[k]];
                if (side.PutInVar)
                    side.PutInVar(in.simInVar, &in.sampleVal);
                in.bestVal = in.sampleVal;
            }
            if (!hook_answer(side.DoAftImprove))
                return 0;
            ++g->numSucc;
            // The gain is the improvement per unit of step length, and growth is 1 plus its ratio
            // to the mean gain so far. The first success gives 2; gains of 2 and then 4 give 1 + 4
            // * 2 / 6, about 2.33.
            g->gain = (g->prevBestEF - g->pairBest) / g->stepLen;
            g->succSum += g->gain;
            g->growth = g->succSum != 0 ? 1 + g->gain * g->numSucc / g->succSum : 1;
        } else {
            g->improved = 0;
            // Repeats the entry of the last improvement, which already has its displayed sign.
            if (!set_history(s, (unsigned)g->numIter, s->efHistory[g->lastImprove]))
                return 0;
            ++g->numWorse;
            g->gain = (g->pairBest - g->prevBestEF) / g->stepLen;
            g->failSum += g->gain;
            // The mirror of the success rule: the first worsening gives 1/2, and growth stays
            // above 0 and at most 1. With no loss summed yet the shape is kept.
            g->growth = g->failSum > 0 ? 1 / (1 + g->gain * g->numWorse / g->failSum) : 1;
        }
        if (!hook_answer(side.DoAftIter))
            return 0;
        // A <- (I + (growth - 1) u u^T) A with u the unit step.
        double growthM1 = g->growth - 1;
        for (int k = 1; k <= n; ++k)
            g->step[k] /= g->stepNorm;
        // Each column's sum must be complete before that column is changed. With u = (1, 0),
        // growth 2 and A = 0.2 I, the first row doubles to 0.4 and the second stays.
        for (int j = 1; j <= n; ++j) {
            double sum = 0;
            for (int k = 1; k <= n; ++k)
                sum += g->step[k] * g->shape[k][j];
            for (int k = 1; k <= n; ++k)
                g->shape[k][j] += growthM1 * sum * g->step[k];
        }
    }
    return 1;
}
