// Exhaustive search: every combination of the listed values of the discrete
// variables is simulated once, in odometer order with the first variable
// turning fastest, and the best is kept.
#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

// Lives in algState between calls, so a resumed search goes on from the same combination and best
// value.
struct ExhState {
    double startEF, bestEF, curEF;
    int more;
};

ExhState *init(OptJob *job)
{
    OptJobState *s = job->jobState;
    // The seed is put back before the early return, so a resumed run restores it too.
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<ExhState *>(s->algState);
    auto *e = static_cast<ExhState *>(OPK_alloc(1, sizeof(ExhState)));
    if (!e)
        return nullptr;
    // The count of combinations is only sized here; the history grows with
    // the iterations, so a product beyond memory is never allocated at once.
    for (int i = 0; i < job->numInVars; ++i) {
        OptJobInVar &in = job->inVars[i];
        in.exhIndex = 0;
        if (in.discreteList && in.discreteLen > 0)
            in.trialVal = in.discreteList[0];
    }
    e->more = 1;
    s->algState = e;
    return e;
}

// Steps the indices like an odometer: the first list that has a next value takes it and ends the
// loop, and the lists before it fall back to their first value. With lists of 2 and 3 values the
// index pairs run (1,0), (0,1), (1,1), (0,2), (1,2), (0,0). The last step wraps round and returns
// 0.
int load_next_trial(OptJob *job)
{
    for (int i = 0; i < job->numInVars; ++i) {
        OptJobInVar &in = job->inVars[i];
        if (!in.discreteList || in.discreteLen <= 0)
            continue;
        if (++in.exhIndex < in.discreteLen) {
            in.trialVal = in.discreteList[in.exhIndex];
            return 1;
        }
        in.exhIndex = 0;
        in.trialVal = in.discreteList[0];
    }
    return 0;
}

} // namespace

int exh_sp(OptJob *job)
{
    OptJobState *s = job->jobState;
    ExhState *e = init(job);
    if (!e)
        return 0;
    const OpkSimulatorSide &side = opk_internal::simulator();
    bool resumed = s->resumeFlag == 1;
    if (!resumed) {
        if (!s->efFn(job, &e->startEF))
            return 0;
        e->bestEF = e->startEF;
        if (!opk_internal::set_history(s, s->iterCount, e->bestEF))
            return 0;
    }
    for (;;) {
        // A resumed call skips one pass and goes straight to the stop test, so a finished search
        // ends without another simulation.
        if (!resumed) {
            if (!hook_answer(side.DoB4Iter))
                return 0;
            // A result of 0 still leaves the wrapped combination, all first values, to be
            // simulated, so more is tested only after the pass.
            e->more = load_next_trial(job);
            if (!OPK_sim(job) || !s->efFn(job, &e->curEF))
                return 0;
            ++s->iterCount;
            // The comparison is strict, so among equal combinations the one met first is kept.
            bool improved = e->curEF < e->bestEF;
            if (improved) {
                e->bestEF = e->curEF;
                s->lastImproveIter = (int)s->iterCount;
                for (int i = 0; i < job->numInVars; ++i) {
                    OptJobInVar &in = job->inVars[i];
                    if (side.PutInVar)
                        side.PutInVar(in.simInVar, &in.trialVal);
                    in.bestVal = in.trialVal;
                }
            }
            if (!opk_internal::set_history(s, s->iterCount, e->bestEF))
                return 0;
            if (improved && !hook_answer(side.DoAftImprove))
                return 0;
            if (!hook_answer(side.DoAftIter))
                return 0;
        }
        resumed = false;
        if (!e->more || e->bestEF <= s->efGoal) {
            s->resumeFlag = 1;
            s->seed = (int)RNG_GetSeed();
            return 1;
        }
    }
}
