// What the package's own files share and the simulator side does not see.
#pragma once

#include <cstdio>
#include <string>

#include "vudovo/vudovo.h"

namespace opk_internal {
const OpkSimulatorSide &simulator();
int hook_answer(int (*entry)());
// The error-function history holds one entry per iteration and one for the
// start; an algorithm that goes past the planned count grows it first.
bool set_history(OptJobState *state, unsigned n, double value);
unsigned history_length(const OptJobState *state);

// A file the package writes (the Monte Carlo dump, the experiment's
// report): written to a temporary file beside its name and renamed only
// when every line was written, so a failed or interrupted run leaves no
// partial file under that name.
struct ReportFile {
    FILE *file = nullptr;
    std::string path, temporary;
    bool ok = true;

    bool open(const std::string &name);
    bool print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // False when the file could not be written whole; the temporary file is
    // then removed.
    bool close();
};

// Design centring by Monte Carlo runs of the present design (the plain one
// and those on a yield model share it): every run draws its sample from one
// seed (common random numbers) unless the last run was worse, and the
// nominals move from the centroid of the failing trials towards that of the
// passing ones.
constexpr int kCentringWindow = 3;
struct CentringState {
    double avgYield;
    double curYield;
    unsigned runSeed;
    int numSamples;
    double *passCentroid; // indexed from 1, one entry per input variable
    double *failCentroid;
    int newSample;
    int dropCount;
    double stepDivisor;
    double refYield;
    int windowPos; // 1 .. kCentringWindow
    int windowFull;
    double windowYields[kCentringWindow + 1];
    int equalCount;
    int runsWithoutImprovement;
};
// Judges one trial whose variables are drawn: 1 pass, 0 fail, -1 failure.
using TrialJudge = int (*)(OptJob *job, void *context);
// A state whose runs start with `first_sample` trials; null (status 2) when
// memory runs out.
CentringState *new_centring_state(OptJob *job, int first_sample);
// One Monte Carlo run of the present design; false on a failed judgement or
// a hook that asked to stop.
bool centring_run(OptJob *job, CentringState *c, TrialJudge judge, void *context);
// The centring loop: runs, moves and the sample's growth until the job's
// iterations are used up, a run passes or fails every trial, or runs stop
// improving; the job's seed is stored at the end.
int centre_design(OptJob *job, CentringState *c, TrialJudge judge, void *context);

// Steps are counted only when they improve the yield; a design on a
// plateau could otherwise be measured for ever. This many runs in a row
// without an improvement end a centring as if its steps were used up.
constexpr int kRunsWithoutImprovement = 25;
// Every nominal moves by the centroids' difference over the step divisor,
// within its bounds.
void move_nominals(OptJob *job, const CentringState *c);
// The distributions follow the moved nominals, which reach the simulator
// and become the best values.
void adopt_nominals(OptJob *job);

// Post-production tuning of the present trial, whose error is `start`: the
// tuneable variables searched one at a time over their spread (continuous
// ones by Brent's line search, listed ones value by value) until the trial
// passes, or, in the max-tuning mode, for up to three passes that improve
// it. The trial's history entry takes the tuned error, numTuned counts a
// failure turned into a pass, and the tuned values reach the simulator.
// 0 when an evaluation of a list failed or the simulator reports trouble.
int tune_trial(OptJob *job, double start);
// The same with the job's tuning residuals active while it runs.
int tune_with_tuning_residuals(OptJob *job, double start);

// Why the last yield model was not used as it stands (null when it was).
void set_model_note(const char *note);
} // namespace opk_internal

void opk_set_draw_routines(OptJobInVar *in);
