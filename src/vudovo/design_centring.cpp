// Design centring by Monte Carlo: each step runs a small Monte Carlo sample
// of the present design, and moves every nominal along the line from the
// centroid of the failing samples to the centroid of the passing ones. The
// same random sample is drawn again after a move (common random numbers), so
// that two designs are compared on equal terms; after a drop in yield the
// design is measured once more on a fresh sample instead of being moved. The
// sample grows and the step shrinks as drops repeat.
#include <algorithm>

#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::CentringState;
using opk_internal::hook_answer;

constexpr int kFirstSampleSize = 50;
constexpr int kLargestGrownSample = 500;
using opk_internal::kRunsWithoutImprovement;
// The growth of the sample after equal yields and drops stops here.
constexpr int kLargestSample = 1 << 20;
constexpr int kWindowSize = opk_internal::kCentringWindow;

// A running mean: the first sample of a run (count 1) replaces what an
// earlier run left.
void fold(double *centroid, unsigned count, const OptJob *job)
{
    for (int k = 1; k <= job->numInVars; ++k)
        centroid[k] += (job->inVars[k - 1].sampleVal - centroid[k]) / count;
}

double window_mean(const CentringState *c)
{
    int last = c->windowFull ? kWindowSize : c->windowPos;
    double sum = 0;
    for (int k = 1; k <= last; ++k)
        sum += c->windowYields[k];
    return sum / last;
}

// The trial of plain design centring: simulated and scored by the job's
// error function.
int simulate_trial(OptJob *job, void *)
{
    OptJobState *s = job->jobState;
    if (!OPK_sim(job))
        return -1;
    double ef = 0;
    if (!s->efFn(job, &ef) || !opk_internal::set_history(s, s->iterCount, ef))
        return -1;
    return ef > 0 ? 0 : 1;
}

} // namespace

namespace opk_internal {

void move_nominals(OptJob *job, const CentringState *c)
{
    for (int k = 1; k <= job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k - 1];
        in.nominal += (c->passCentroid[k] - c->failCentroid[k]) / c->stepDivisor;
        if (in.nominal > in.maxVal)
            in.nominal = in.maxVal;
        if (in.nominal < in.minVal)
            in.nominal = in.minVal;
    }
}

void adopt_nominals(OptJob *job)
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (in.rngUpdateFn)
            in.rngUpdateFn(&in);
        if (side.PutInVar)
            side.PutInVar(in.simInVar, &in.nominal);
        in.bestVal = in.nominal;
    }
}

CentringState *new_centring_state(OptJob *job, int first_sample)
{
    OptJobState *s = job->jobState;
    auto *c = static_cast<CentringState *>(OPK_alloc(1, sizeof(CentringState)));
    double *pass = c ? static_cast<double *>(OPK_alloc(job->numInVars + 1L, sizeof(double))) : nullptr;
    double *fail = pass ? static_cast<double *>(OPK_alloc(job->numInVars + 1L, sizeof(double))) : nullptr;
    if (!fail) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    c->runSeed = RNG_GetSeed();
    c->numSamples = first_sample;
    c->passCentroid = pass;
    c->failCentroid = fail;
    c->stepDivisor = 2.0;
    c->windowPos = 1;
    s->numTrials = (unsigned)first_sample;
    s->trialCount = 0;
    return c;
}

bool centring_run(OptJob *job, CentringState *c, TrialJudge judge, void *context)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    if (c->newSample)
        c->runSeed = RNG_GetSeed();
    else
        RNG_PutSeed(c->runSeed);
    s->yield = 0;
    s->trialCount = s->numTuned = s->numPass = s->numFail = 0;
    s->numTrials = (unsigned)c->numSamples;
    for (int i = 1; i <= c->numSamples; ++i) {
        for (int k = 0; k < job->numInVars; ++k) {
            OptJobInVar &in = job->inVars[k];
            in.sampleVal = in.trialVal = in.rngFn ? in.rngFn(&in) : in.nominal;
        }
        int passed = judge(job, context);
        if (passed < 0)
            return false;
        s->trialCount = (unsigned)i;
        if (passed)
            fold(c->passCentroid, ++s->numPass, job);
        else
            fold(c->failCentroid, ++s->numFail, job);
        s->yield = s->numPass * 100.0 / i;
        if (!hook_answer(side.DoAftTrial))
            return false;
        // A sample that all passed or all failed tells nothing of the
        // direction: it grows one trial at a time, up to a bound.
        if ((unsigned)i == s->numTrials && (s->yield == 0 || s->yield == 100) && i + 1 <= kLargestGrownSample)
            s->numTrials = (unsigned)(c->numSamples = i + 1);
    }
    c->curYield = s->yield;
    return true;
}

int centre_design(OptJob *job, CentringState *c, TrialJudge judge, void *context)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    if (s->iterCount < s->iterLimit) {
        if (!centring_run(job, c, judge, context))
            return 0;
        c->avgYield = c->windowYields[c->windowPos] = c->refYield = c->curYield;
        c->runsWithoutImprovement = 0;
        while (s->iterCount < s->iterLimit) {
            if (c->curYield == 100 || c->curYield == 0)
                break;
            if (c->runsWithoutImprovement >= kRunsWithoutImprovement)
                break;
            if (!hook_answer(side.DoB4Iter))
                return 0;
            if (!c->newSample)
                move_nominals(job, c);
            if (c->newSample || s->iterCount == 1) {
                if (++c->windowPos > kWindowSize) {
                    c->windowPos = 1;
                    c->windowFull = 1;
                }
            }
            if (!centring_run(job, c, judge, context))
                return 0;
            c->windowYields[c->windowPos] = c->curYield;
            c->avgYield = window_mean(c);
            if (c->curYield > c->refYield) {
                ++s->iterCount;
                c->refYield = c->curYield;
                adopt_nominals(job);
                if (!hook_answer(side.DoAftImprove))
                    return 0;
                c->dropCount = 0;
                c->newSample = 0;
                c->runsWithoutImprovement = 0;
            } else {
                ++c->runsWithoutImprovement;
                if (c->curYield == c->refYield) {
                    if (c->equalCount == 1) {
                        c->equalCount = 0;
                        c->numSamples = std::min(c->numSamples + 20, kLargestSample);
                    } else {
                        c->equalCount = 1;
                    }
                    c->dropCount = 0;
                    c->newSample = 0;
                } else {
                    if (++c->dropCount == 3) {
                        int growth = c->numSamples >= 101 ? 20 : c->numSamples <= 50 ? 50 : 10;
                        c->numSamples = std::min(c->numSamples + growth, kLargestSample);
                        c->dropCount = 0;
                        c->stepDivisor *= 1.5;
                    }
                    c->newSample = 1;
                    c->refYield = c->avgYield;
                }
            }
            if (!hook_answer(side.DoAftIter))
                return 0;
        }
    }
    s->seed = (int)RNG_GetSeed();
    return 1;
}

} // namespace opk_internal

int dc_mc(OptJob *job)
{
    OptJobState *s = job->jobState;
    RNG_PutSeed((unsigned)s->seed);
    if (!s->algState)
        s->algState = opk_internal::new_centring_state(job, kFirstSampleSize);
    auto *c = static_cast<CentringState *>(s->algState);
    return c ? opk_internal::centre_design(job, c, simulate_trial, nullptr) : 0;
}
