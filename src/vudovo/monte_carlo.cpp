// Monte Carlo yield: each trial draws every input variable from its
// distribution, simulates and scores the trial with the worst-case error
// function (above zero: a specification failed). The yield is the share of
// passing trials in percent.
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

} // namespace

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
