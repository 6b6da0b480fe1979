// Monte Carlo yield: each trial draws every input variable from its
// distribution, simulates and scores the trial with the worst-case error
// function (above zero: a yield goal failed). The yield is the share of
// passing trials in percent.
#include <cmath>
#include <cstdio>
#include <string>

#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

std::string dump_path;

// The dump of the trials: one line of trial values each.
struct Dump {
    opk_internal::ReportFile report;

    void open()
    {
        if (!dump_path.empty())
            report.open(dump_path);
    }
    void line(const OptJob *job)
    {
        if (!report.file)
            return;
        for (int i = 0; i < job->numInVars; ++i)
            report.print("%.17g ", job->inVars[i].trialVal);
        report.print("\n");
    }
    // False when the dump was asked for and could not be written whole.
    bool close() { return report.close(); }
};

bool load_outcome(OptJob *job)
{
    if (!job->inVars)
        return false;
    for (int i = 0; i < job->numInVars; ++i) {
        OptJobInVar &in = job->inVars[i];
        in.sampleVal = in.trialVal = in.rngFn ? in.rngFn(&in) : in.nominal;
    }
    return true;
}

// The score of a failed evaluation inside tuning: it never improves a trial.
constexpr double kFailedScore = 1234.567;

struct TuneSearch {
    OptJob *job;
    OptJobInVar *in;
};

// The trial's error with the searched variable at x.
double aux_sim(double x, void *context)
{
    auto *t = static_cast<TuneSearch *>(context);
    t->in->trialVal = x;
    double ef = 0;
    if (!OPK_sim(t->job) || !t->job->jobState->efFn(t->job, &ef))
        return kFailedScore;
    return ef;
}

bool healthy()
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    return !side.CheckSimErrors || side.CheckSimErrors() == 3;
}

// The search of one continuous variable over its spread; false when the
// simulator reports trouble. `*v` the value reached at `*x`.
bool search_continuous(OptJob *job, OptJobInVar &in, bool max_mode, double *x, double *v, bool *passed_at_mid)
{
    TuneSearch t{job, &in};
    double lo = in.lowVal, hi = in.highVal, mid = lo + (hi - lo) * 0.5;
    double fm = aux_sim(mid, &t);
    if (!healthy())
        return false;
    *passed_at_mid = !max_mode && fm <= 0;
    if (*passed_at_mid) {
        *x = mid;
        *v = fm;
        return true;
    }
    double fl = aux_sim(lo, &t);
    double fh = healthy() ? aux_sim(hi, &t) : 0;
    double fp = healthy() ? aux_sim(fl > fh ? hi - std::abs(hi) * 1e-4 : lo + std::abs(lo) * 1e-4, &t) : 0;
    if (!healthy())
        return false;
    if (fl > fp && fh > fp) {
        *v = brent(lo, mid, hi, aux_sim, &t, 1e-7, x);
        if (*x < lo || *x > hi) {
            *x = *x < lo ? lo : hi;
            *v = aux_sim(*x, &t);
        }
    } else if (fl < fp && fl < fh) {
        *x = lo;
        *v = fl;
    } else if (fh < fp && fl > fh) {
        *x = hi;
        *v = fh;
    } else {
        // Neither end is better than the probe beside the better end: the
        // middle stays, with its own value.
        *x = mid;
        *v = fm;
    }
    // The middle was measured first: an end or a search that did worse
    // does not undo it.
    if (fm < *v) {
        *x = mid;
        *v = fm;
    }
    return healthy();
}

} // namespace

namespace opk_internal {

int tune_trial(OptJob *job, double start)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    bool max_mode = job->maxTuneMode == 1;
    int tuneable = 0;
    for (int i = 0; i < job->numInVars; ++i)
        tuneable += job->inVars[i].tuneable == 1;
    int passes = max_mode ? 3 : 1;
    double best = start;
    bool improved = true, done = false;
    for (int pass = 1; pass <= passes && improved && !done && !(tuneable == 1 && pass > 1); ++pass) {
        improved = false;
        for (int i = 0; i < job->numInVars && !done; ++i) {
            OptJobInVar &in = job->inVars[i];
            if (in.tuneable != 1)
                continue;
            double before = in.trialVal;
            if (!in.discreteList || in.discreteLen <= 0 || in.kind == kOpkPwLin) {
                double x = before, v = kFailedScore;
                bool passed_at_mid = false;
                if (!search_continuous(job, in, max_mode, &x, &v, &passed_at_mid))
                    return 0;
                if (passed_at_mid) {
                    in.trialVal = x;
                    best = v;
                    done = true;
                    break;
                }
                if (v < best) {
                    in.trialVal = x;
                    best = v;
                    improved = true;
                } else {
                    in.trialVal = before;
                }
                done = !max_mode && v <= 0;
                continue;
            }
            double chosen = before;
            for (int k = 0; k < in.discreteLen; ++k) {
                in.trialVal = in.discreteList[k];
                double ef = 0;
                if (!OPK_sim(job) || !s->efFn(job, &ef))
                    return 0;
                if (!max_mode && ef <= 0) {
                    best = ef;
                    chosen = in.trialVal;
                    done = true;
                    break;
                }
                if (ef < best) {
                    best = ef;
                    chosen = in.trialVal;
                    improved = true;
                }
            }
            in.trialVal = chosen;
        }
    }
    if (!healthy())
        return 0;
    if (start > 0 && best <= 0)
        ++s->numTuned;
    if (!opk_internal::set_history(s, s->iterCount, best))
        return 0;
    for (int i = 0; i < job->numInVars; ++i) {
        OptJobInVar &in = job->inVars[i];
        if (in.tuneable == 1 && side.PutInVar)
            side.PutInVar(in.simInVar, &in.trialVal);
    }
    return 1;
}

int tune_with_tuning_residuals(OptJob *job, double start)
{
    if (job->numTuneResids <= 0)
        return tune_trial(job, start);
    job->savedNumResids = job->numResids;
    job->savedResids = job->resids;
    job->numResids = job->numTuneResids;
    job->resids = job->savedResids + job->savedNumResids;
    int ok = tune_trial(job, start);
    job->numResids = job->savedNumResids;
    job->resids = job->savedResids;
    return ok;
}

} // namespace opk_internal

void OPK_set_mc_dump_path(const char *path) { dump_path = path ? path : ""; }

int mc_sim(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    Dump dump;
    dump.open();
    int result = 1;
    while (s->iterCount < s->iterLimit) {
        double ef = 0;
        if (!hook_answer(side.DoB4Iter) || !load_outcome(job) || !OPK_sim(job)) {
            result = 0;
            break;
        }
        ++s->iterCount;
        s->trialCount = s->iterCount;
        if (!s->efFn(job, &ef) || !opk_internal::set_history(s, s->iterCount, ef)) {
            result = 0;
            break;
        }
        if (ef > 0)
            ++s->numFail;
        else
            ++s->numPass;
        if (s->hasTuneVars == 1 && (ef > 0 || job->maxTuneMode == 1) &&
            !opk_internal::tune_with_tuning_residuals(job, ef)) {
            result = 0;
            break;
        }
        dump.line(job);
        s->yield = s->numPass * 100.0 / s->iterCount;
        if (!hook_answer(side.DoAftIter) || !hook_answer(side.DoAftTrial)) {
            result = 0;
            break;
        }
    }
    s->seed = (int)RNG_GetSeed();
    if (!dump.close()) {
        OPK_put_status_string(kOpkProcessingError);
        return 0;
    }
    return result;
}
