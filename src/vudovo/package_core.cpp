// The package core: the job record and its allocation chain, the dispatch
// tables, start-up, one evaluation and the readers of the current job.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "vudovo/doe.h"
#include "vudovo/genetic.h"
#include "vudovo/gradient.h"
#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

// Runs one optimisation job at a time: OPK_start_up builds it through the callbacks held in side,
// calls the algorithm chosen from a table, then hands the best values back to the simulator. The
// build reads variables, then residuals, then settings, and the settings step ends by calling the
// error function on the job so far. Memory from OPK_alloc belongs to whichever job is current, so
// a job must be current before anything is allocated, and freeing the job frees it all. Failures
// travel through the shared status: steps return false, and start-up reads current_error to tell a
// memory failure from bad input.
struct OptJobAllocNode {
    // Counts the block plus this node, the same figure that is added to and taken from
    // bytesAllocated.
    long size;
    void *block;
    OptJobAllocNode *next;
};

namespace {

// Entries may be null; callers here test each one and fall back to a default or treat the step as
// failed.
OpkSimulatorSide side{};
OptJob *current_job = nullptr;
bool booted = false;
int current_status = 0;
// 7 is the no-error value: OPK_start_up resets to it and, after the run, takes anything else as a
// problem already reported.
int current_error = 7;
const char *model_note = nullptr;

// Indexed by algorithm id; an empty entry makes process_settings reject that id.
int (*algorithms[kOpkAlgorithmCount])(OptJob *) = {};
int (*error_forms[8])(OptJob *, double *) = {};

// The position is the status code, and kStatusErrors runs in step with it: code 2 reads the memory
// text here and sets error 5 there. OPK_put_status_string checks codes against the error table
// alone, so both tables must keep the same length.
const char *const kStatusTexts[] = {"Idle",
                                    "Starting VudOvo",
                                    "VudOvo Memory Allocation Error",
                                    "VudOvo abort job error",
                                    "VudOvo aborting due to preceived simulator malfunction",
                                    "VudOvo running - no errors",
                                    "Checking for OptJob",
                                    "Processing OptJob",
                                    "Processing error for OptJob",
                                    "Allocating Opt Job memory",
                                    "No input variables given to VudOvo",
                                    "Checking for Input variables",
                                    "Processing Input variables",
                                    "Void put contract on input variables",
                                    "Void get contract on input variables",
                                    "No residuals given to VudOvo",
                                    "Checking for residuals",
                                    "Processing residuals",
                                    "Void put contract on residuals",
                                    "Void get contract on residuals",
                                    "Optimization termination due to zero gradients",
                                    "Optimization termination due to goal achievement",
                                    "Optimization termination due to math error"};
// The package error code each status sets; -1 leaves it.
const int kStatusErrors[] = {-1, -1, 5, 0, 6, 7, -1, -1, 3, -1, 1, -1, -1, 1, 1, 2, -1, -1, 2, 2, 8, 9, 4};

// A missing hook counts as consent; an installed one stops most callers by returning 0.
int hook(int (*entry)()) { return entry ? entry() : 1; }

// The job leaves the stack and every block of its chain is freed.
void drop_job()
{
    OptJob *job = current_job;
    current_job = nullptr;
    OPK_free_job_rec(job);
}

int fail_build(int status)
{
    // The status goes out before the job is dropped, so a StatusChange callback can still read the
    // job that failed.
    OPK_put_status_string(status);
    drop_job();
    return 0;
}

// Which input-variable kinds an algorithm takes.
bool qualifies(int algorithm, int kind, bool discrete)
{
    // A variable that fails this test is left out of the job rather than reported as an error.
    switch (algorithm) {
    case 0:
    case 1:
        return kind == kOpkDeterministic;
    case 2: case 3: case 4: case 5: case 6:
        return kind == kOpkDoe;
    case 7:
        // Algorithm 7 needs a non-empty discrete list, while 16 to 20 refuse variables that have
        // one.
        return kind == kOpkDeterministic && discrete;
    case 16: case 17: case 18: case 19: case 20:
        return kind == kOpkDeterministic && !discrete;
    case 22: case 24: case 25: case 27: case 28:
        return kind == kOpkDeterministic || kind == kOpkGauss || kind == kOpkUniform || kind == kOpkPwLin ||
               kind == kOpkDiscrete;
    case 23: case 26:
        return kind == kOpkDeterministic || kind == kOpkGauss || kind == kOpkUniform || kind == kOpkPwLin;
    // An id not listed takes no variable at all, so the job ends up empty and the build fails.
    default:
        return false;
    }
}

bool process_variables(OptJob *job)
{
    int n = 0;
    // The list ends at its first null entry.
    while (job->simInVarList[n])
        ++n;
    job->numInVars = n;
    // Sized for the whole list because rejections are known only inside the loop. The block comes
    // zeroed, so fields not set below read as 0 or null.
    job->inVars = static_cast<OptJobInVar *>(OPK_alloc(n, sizeof(OptJobInVar)));
    if (!job->inVars)
        return false;
    int algorithm = side.GetOptAlgorithm ? side.GetOptAlgorithm() : 0;
    int slot = 0;
    for (int i = 0; i < n; ++i) {
        OpkInvar *var = job->simInVarList[i];
        int kind = side.GetInVarType ? side.GetInVarType(var) : kOpkDeterministic;
        int count = 0;
        bool discrete = side.GetDiscreteList && side.GetDiscreteList(var, &count) && count > 0;
        if (!qualifies(algorithm, kind, discrete)) {
            // Accepted variables are packed at the front through slot: five listed with two
            // rejected give numInVars 3 in slots 0 to 2.
            --job->numInVars;
            continue;
        }
        OptJobInVar &in = job->inVars[slot++];
        in.simInVar = var;
        in.kind = kind;
        if (side.GetInVarName)
            side.GetInVarName(var, in.name, (int)sizeof in.name);
        // A starting value is required, so a missing callback or a null answer fails the whole
        // build.
        double *value = side.GetInVarVal ? side.GetInVarVal(var) : nullptr;
        if (!value)
            return false;
        double v = *value;
        in.nominal = in.sampleVal = in.bestVal = in.trialVal = v;
        in.tuneable = side.IsVarTuneable ? side.IsVarTuneable(var) : 0;
        if (in.tuneable)
            job->jobState->hasTuneVars = 1;
        double *bounds = side.GetVarConstraints ? side.GetVarConstraints(var) : nullptr;
        if (bounds) {
            in.hasConstraints = 1;
            in.minVal = bounds[0];
            in.maxVal = bounds[1];
        } else {
            // Without constraints the interval runs between zero and twice the value: 5 gives 0 to
            // 10, -3 gives -6 to 0, and 0 gives an empty interval with range 0.
            in.minVal = v < 0 ? 2 * v : 0;
            in.maxVal = v < 0 ? 0 : 2 * v;
        }
        in.range = in.maxVal - in.minVal;
        in.lowVal = in.minVal;
        in.highVal = in.maxVal;
        if (kind != kOpkDeterministic && side.GetInVarParams) {
            if (double *p = side.GetInVarParams(var)) {
                in.params = p;
                if (kind == kOpkPwLin) {
                    // The spread comes from the density itself (below).
                } else if (kind == kOpkGauss) {
                    in.gaussShaped = side.GetInVarGaussShape && side.GetInVarGaussShape(var, &in.gaussShape) ? 1 : 0;
                    // The range now follows the parameter, even where constraints supplied minVal
                    // and maxVal. The limits are replaced only if they coincide: with v = 0, no
                    // constraints and p[1] = 2, the range is 14 and the limits become -7 and 7.
                    in.range = 7 * std::abs(p[1]);
                    if (in.lowVal == in.highVal) {
                        in.lowVal = v - in.range / 2;
                        in.highVal = v + in.range / 2;
                    }
                } else {
                    // Here the two parameters are the ends of the interval; the absolute value
                    // keeps the range positive in either order.
                    in.range = std::abs(p[1] - p[0]);
                    if (in.lowVal == in.highVal) {
                        in.lowVal = p[0];
                        in.highVal = p[1];
                    }
                }
            }
        }
        // With a zero range invRange keeps its 0 from the allocation, which avoids a division by
        // zero.
        if (in.range != 0)
            in.invRange = 1 / in.range;
        // Cleared again so that a callback that leaves the count unwritten gives length 0, not the
        // figure from the earlier call.
        count = 0;
        in.discreteList = side.GetDiscreteList ? side.GetDiscreteList(var, &count) : nullptr;
        in.discreteLen = in.discreteList ? count : 0;
        // A piecewise-linear density that does not qualify fails the build instead of dropping
        // just this variable.
        if (kind == kOpkPwLin && !RNG_qualifyUserProb(&in))
            return false;
        opk_set_draw_routines(&in);
        // Starts as the plain value; quasi_n applies InVarXform itself when it begins a fresh run.
        in.xformVal = in.nominal;
    }
    // False when every variable was rejected, which the caller reports as no input variables.
    return job->numInVars != 0;
}

bool process_residuals(OptJob *job)
{
    int n = 0;
    while (job->simResidList[n])
        ++n;
    if (n == 0)
        return false;
    // Holds the regular residuals followed by a copy of the tuning ones; together they are at most
    // n, so the copy at the end fits.
    job->resids = static_cast<OptJobResidual *>(OPK_alloc(2L * n, sizeof(OptJobResidual)));
    job->tuneResids = static_cast<OptJobResidual *>(OPK_alloc(n, sizeof(OptJobResidual)));
    if (!job->resids || !job->tuneResids)
        return false;
    job->maxTuneMode = 0;
    int regular = 0, tuning = 0;
    for (int i = 0; i < n; ++i) {
        MeasRecord *r = job->simResidList[i];
        MeasRecord *value = side.GetResidualVal ? side.GetResidualVal(r) : r;
        if (!value)
            return false;
        // One residual with bit 8 set is enough to switch this on for the whole job.
        if (r->flags & 8)
            job->maxTuneMode = 1;
        OptJobResidual entry{r, side.GetResidualType ? side.GetResidualType(r) : 21,
                             side.GetResidualWeight ? side.GetResidualWeight(r) : 1.0,
                             side.GetSimIndex ? side.GetSimIndex(r) : 1, value};
        // Compares the whole flag word, not a bit: 1 and 9 are tuning residuals, while 3 or 8 goes
        // with the regular ones.
        if (r->flags == 1 || r->flags == 9)
            job->tuneResids[tuning++] = entry;
        else
            job->resids[regular++] = entry;
    }
    // Tuning residuals alone are not enough for a job.
    if (regular == 0)
        return false;
    job->numResids = regular;
    job->numTuneResids = tuning;
    // The copies lie beyond numResids: with three regular and two tuning residuals they take slots
    // 3 and 4, and a loop up to numResids passes them by.
    for (int i = 0; i < tuning; ++i)
        job->resids[regular + i] = job->tuneResids[i];
    return true;
}

bool process_settings(OptJob *job)
{
    OptJobState *s = job->jobState;
    s->algorithm = side.GetOptAlgorithm ? side.GetOptAlgorithm() : 0;
    s->efGoal = side.GetEFTermination ? side.GetEFTermination() : 0;
    s->efType = side.GetEFType ? side.GetEFType() : kOpkL2;
    s->pIndex = side.GetPIndx ? side.GetPIndx() : 2;
    int iterations = side.GetOptNumIterations ? side.GetOptNumIterations() : 10;
    // A negative count becomes 0 before the conversion to unsigned, which would otherwise turn it
    // into a huge limit.
    s->iterLimit = s->numTrials = iterations > 0 ? (unsigned)iterations : 0;
    s->resumeFlag = 0;
    s->iterCount = s->trialCount = s->numFunEvals = 0;
    s->lastImproveIter = 0;
    s->algState = nullptr;
    // Recorded so that an algorithm can set the generator back to this point, as Init_qn does on
    // each call.
    s->seed = (int)RNG_GetSeed();
    // One slot more than the limit, because slot 0 holds the value before the first iteration: 10
    // iterations need 11 slots.
    s->efHistory = static_cast<double *>(OPK_alloc((long)s->iterLimit + 1, sizeof(double)));
    if (!s->efHistory)
        return false;
    s->historyLen = s->iterLimit + 1;
    // The range test must come before the table read.
    if (s->algorithm < 0 || s->algorithm >= kOpkAlgorithmCount || !algorithms[s->algorithm])
        return false;
    s->algorithmFn = algorithms[s->algorithm];
    s->gradFn = s->algorithm == kOpkSeqLP ? slope : grad;
    // Ids 22 to 27 use the worst-case error whatever efType says; 28 falls outside and picks its
    // form from the table.
    if (s->algorithm >= 22 && s->algorithm <= 27)
        s->efFn = OPK_errCalc_Worst;
    else if (s->efType >= 0 && s->efType < 8)
        s->efFn = error_forms[s->efType];
    // The state block starts zeroed, so efFn is still null if efType is out of range or its table
    // entry is empty.
    if (!s->efFn)
        return false;
    if (!s->efFn(job, &s->efHistory[0]))
        return false;
    if (s->efType == kOpkNegL2) {
        // Overrides the simulator's own goal with one so low that a test such as quasi_n's "value
        // <= goal" does not stop a run at ordinary values.
        s->efGoal = -3.4e38;
        s->efHistory[0] = -s->efHistory[0];
    }
    return true;
}

} // namespace

namespace opk_internal {
const OpkSimulatorSide &simulator() { return side; }
void set_model_note(const char *note) { model_note = note; }
int hook_answer(int (*entry)()) { return hook(entry); }
unsigned history_length(const OptJobState *s) { return s ? s->historyLen : 0; }
bool set_history(OptJobState *s, unsigned n, double value)
{
    // Grows to at least double, which keeps reallocations rare: with 11 slots, writing slot 11
    // gives 22 and writing slot 40 gives 41.
    if (n >= s->historyLen) {
        unsigned grown = n + 1 > 2 * s->historyLen ? n + 1 : 2 * s->historyLen;
        auto *history = static_cast<double *>(OPK_realloc(s->efHistory, grown, sizeof(double)));
        // The old history and its length are still valid here, since both are replaced only after
        // success.
        if (!history)
            return false;
        // Reallocation does not clear the added slots, so any that are skipped over are set to 0
        // here.
        for (unsigned k = s->historyLen; k < grown; ++k)
            history[k] = 0;
        s->efHistory = history;
        s->historyLen = grown;
    }
    s->efHistory[n] = value;
    return true;
}
} // namespace opk_internal

const char *OPK_get_model_note() { return model_note; }

// The table is copied, so later changes to the caller's object have no effect until it is
// installed again.
void OPK_install_simulator_side(const OpkSimulatorSide &installed) { side = installed; }

void OPK_BootVudOvo()
{
    algorithms[kOpkRandom] = gucker;
    algorithms[kOpkExhaustive] = exh_sp;
    algorithms[kOpkVariableMetric] = kv_vmo;
    algorithms[kOpkQuasiNewton] = quasi_n;
    algorithms[18] = quasi_n;
    algorithms[kOpkMinMax] = kvMM;
    algorithms[kOpkSeqLP] = kvSeqLP;
    algorithms[kOpkGenetic] = kv_sga;
    algorithms[kOpkMonteCarlo] = mc_sim;
    algorithms[28] = mc_sim;
    algorithms[kOpkCentring] = dc_mc;
    algorithms[kOpkMfpYield] = mfp_yield;
    algorithms[kOpkShadowYield] = kvSM_yield;
    algorithms[kOpkShadowCentring] = kvSM_center;
    algorithms[kOpkMfpCentring] = mfp_center;
    // Relies on the ids between these two being consecutive and all served by the same routine.
    for (int id = kOpkPlackettBurman; id <= kOpkThreeLevel; ++id)
        algorithms[id] = kv_doe;
    for (int id : {0, 1, 4, 6})
        error_forms[id] = OPK_errCalc_L2;
    error_forms[kOpkMML1] = OPK_errCalc_MinMaxL1;
    error_forms[kOpkMM] = OPK_errCalc_kvMM;
    error_forms[kOpkSeqLPForm] = OPK_errCalc_SeqLP;
    error_forms[kOpkNegL2] = OPK_errCalc_NegL2;
    booted = true;
}

void *OPK_alloc(long count, long size)
{
    // The division tests for overflow before the product is formed: with size 8, a count of 2^60
    // exceeds INT64_MAX / 8 and is refused. A call with no current job is reported as a memory
    // error too.
    if (!current_job || count <= 0 || size <= 0 || count > INT64_MAX / size ||
        (uint64_t)(count * size) > SIZE_MAX - sizeof(OptJobAllocNode)) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    void *block = std::calloc((size_t)count, (size_t)size);
    // The node is requested only once the block exists, so one branch handles both failures;
    // freeing a null block does nothing.
    auto *node = block ? static_cast<OptJobAllocNode *>(std::calloc(1, sizeof(OptJobAllocNode))) : nullptr;
    if (!node) {
        std::free(block);
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    node->size = count * size + (long)sizeof(OptJobAllocNode);
    node->block = block;
    // New nodes go to the front, which leaves the job record's own node at the end of the chain.
    node->next = current_job->allocChain;
    current_job->allocChain = node;
    current_job->bytesAllocated += node->size;
    return block;
}

void OPK_free(void *block)
{
    if (!current_job || !block)
        return;
    // link addresses the pointer that leads to the node, so removing the head needs no special
    // case. A block that is not on the chain is ignored, not freed.
    for (OptJobAllocNode **link = &current_job->allocChain; *link; link = &(*link)->next)
        if ((*link)->block == block) {
            OptJobAllocNode *node = *link;
            *link = node->next;
            current_job->bytesAllocated -= node->size;
            std::free(node->block);
            std::free(node);
            return;
        }
}

void *OPK_realloc(void *block, long count, long size)
{
    OptJobAllocNode *node = nullptr;
    for (OptJobAllocNode *n = current_job && block ? current_job->allocChain : nullptr; n; n = n->next)
        if (n->block == block)
            node = n;
    // A null or unknown block gets a fresh zeroed allocation; nothing is copied from it.
    if (!node)
        return OPK_alloc(count, size);
    if (count <= 0 || size <= 0 || count > INT64_MAX / size) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    void *grown = std::realloc(block, (size_t)(count * size));
    // A failed realloc leaves the old block alive and its node unchanged, so the caller's pointer
    // is still good.
    if (!grown) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    long new_size = count * size + (long)sizeof(OptJobAllocNode);
    // Only the difference is added: growing from 11 to 22 doubles adds 88 bytes, as the node's own
    // size cancels out.
    current_job->bytesAllocated += new_size - node->size;
    node->size = new_size;
    // The block may have moved, so the node must follow it and callers must replace every pointer
    // they kept.
    node->block = grown;
    return grown;
}

int OPK_put_status_string(int code)
{
    // A code outside the table changes neither status nor error, yet it is still returned and the
    // callback still runs.
    if (code >= 0 && code < (int)std::size(kStatusErrors)) {
        current_status = code;
        if (kStatusErrors[code] >= 0)
            current_error = kStatusErrors[code];
    }
    // Called after the update so the callback reads the new status; its answer is ignored.
    hook(side.StatusChange);
    return code;
}

const char *OPK_get_status_string() { return kStatusTexts[current_status]; }
int OPK_get_status_code() { return current_status; }
int OPK_get_OP_errors() { return current_error; }
OptJob *OPK_get_OP_state() { return current_job; }
int OPK_put_OP_state(OptJob *job)
{
    // The previous job is not freed, so a caller that still needs it must keep its pointer.
    // Putting a finished job back here is what lets OPK_start_up continue it.
    current_job = job;
    return 1;
}

int OPK_free_job_rec(OptJob *job)
{
    if (!job)
        return 1;
    OptJobAllocNode *node = job->allocChain;
    while (node) {
        // Read before the node is freed, since the link lives inside it.
        OptJobAllocNode *next = node->next;
        // The job record is the block of the oldest node, freed last.
        if (node->block != job)
            std::free(node->block);
        std::free(node);
        node = next;
    }
    std::free(job);
    return 1;
}

int OPK_get_seed() { return (int)RNG_GetSeed(); }
int OPK_put_seed(int seed)
{
    RNG_PutSeed((unsigned)seed);
    return 1;
}

int OPK_start_up()
{
    // Clears what an earlier run left behind; otherwise the tests for error 5 below would react to
    // an old failure.
    current_error = 7;
    if (!booted)
        OPK_BootVudOvo();
    if (!hook(side.DoB4BuildState))
        return 0;
    OPK_put_status_string(6);
    bool built = false;
    // With a job already current the whole build is skipped and that job is continued.
    if (!current_job) {
        built = true;
        OPK_put_status_string(9);
        // The record and its node are allocated by hand because OPK_alloc needs a current job to
        // charge the memory to.
        auto *job = static_cast<OptJob *>(std::calloc(1, sizeof(OptJob)));
        auto *node = job ? static_cast<OptJobAllocNode *>(std::calloc(1, sizeof(OptJobAllocNode))) : nullptr;
        if (!node) {
            std::free(job);
            OPK_put_status_string(kOpkMemoryError);
            return 0;
        }
        node->block = job;
        node->size = (long)(sizeof(OptJob) + sizeof(OptJobAllocNode));
        job->allocChain = node;
        job->bytesAllocated = node->size;
        // Must precede the OPK_alloc call for the state, which refuses to work without a current
        // job.
        current_job = job;
        job->jobState = static_cast<OptJobState *>(OPK_alloc(1, sizeof(OptJobState)));
        if (!job->jobState)
            return fail_build(kOpkMemoryError);
        job->state = 400;
        OPK_put_status_string(11);
        job->simInVarList = side.GetInVarList ? side.GetInVarList() : nullptr;
        if (!job->simInVarList || !job->simInVarList[0])
            return fail_build(kOpkVoidGetInVars);
        OPK_put_status_string(16);
        job->simResidList = side.GetResidualList ? side.GetResidualList() : nullptr;
        if (!job->simResidList || !job->simResidList[0])
            return fail_build(kOpkVoidGetResiduals);
        OPK_put_status_string(12);
        // Error 5 can only come from a failed allocation during this build, so it is told apart
        // from unusable variables.
        if (!process_variables(job))
            return fail_build(current_error == 5 ? kOpkMemoryError : kOpkNoInputVariables);
        OPK_put_status_string(17);
        if (!process_residuals(job))
            return fail_build(current_error == 5 ? kOpkMemoryError : kOpkNoResiduals);
        OPK_put_status_string(7);
        if (!process_settings(job))
            return fail_build(current_error == 5 ? kOpkMemoryError : kOpkProcessingError);
    }
    OptJob *job = current_job;
    OptJobState *s = job->jobState;
    // Continuing adds to the old limit: a job built for 10 iterations and asked for 5 more gets a
    // limit of 15 and 16 history slots. With no new iterations the limit stays, and only the goal
    // is read again.
    if (!built && job->state == 400) {
        int n = side.GetOptNumIterations ? side.GetOptNumIterations() : 0;
        s->efGoal = s->efType == kOpkNegL2 ? -3.4e38 : (side.GetEFTermination ? side.GetEFTermination() : 0);
        if (n > 0) {
            s->iterLimit += (unsigned)n;
            s->numTrials = s->iterLimit;
            auto *history = static_cast<double *>(OPK_realloc(s->efHistory, (long)s->iterLimit + 1, sizeof(double)));
            if (!history)
                return 0;
            s->efHistory = history;
            s->historyLen = s->iterLimit + 1;
        }
    }
    if (!hook(side.DoAftBuildState))
        return 0;
    // Ids 2 to 6 run even when no iterations are left. The return value is not used; the outcome
    // is judged from current_error.
    if (s->iterCount < s->iterLimit || (s->algorithm >= 2 && s->algorithm <= 6))
        s->algorithmFn(job);
    if (current_error == 7) {
        // Asked only if the algorithm reported no error. Without the callback the answer counts as
        // 3, which reports a normal run, while 0 to 2 report an abort.
        int health = side.CheckSimErrors ? side.CheckSimErrors() : 3;
        if (health >= 0 && health <= 2)
            OPK_put_status_string(kOpkAbortJob);
        else if (health == 3)
            OPK_put_status_string(kOpkRunning);
    }
    // Only a memory error discards the job; after other errors the best values are still handed
    // back.
    if (current_error == 5) {
        OPK_put_status_string(kOpkMemoryError);
        drop_job();
        return 0;
    }
    for (int i = 0; i < job->numInVars; ++i)
        if (side.PutInVar)
            side.PutInVar(job->inVars[i].simInVar, &job->inVars[i].bestVal);
    // A refusal here returns with the job still current, so the next start continues it.
    if (!hook(side.DoB4OptReturn))
        return 0;
    OPK_put_status_string(kOpkIdle);
    // The job is detached, not freed. From here the readers give their no-job answers, so a caller
    // that wants to continue or free it needs the pointer from before this point.
    current_job = nullptr;
    return 1;
}

int OPK_sim(OptJob *job)
{
    if (!hook(side.DoB4FunEval))
        return 0;
    // The simulator receives trialVal, so callers must fill that field first, as stalled does when
    // it copies bestVal into it.
    for (int i = 0; i < job->numInVars; ++i)
        if (side.PutInVar && !side.PutInVar(job->inVars[i].simInVar, &job->inVars[i].trialVal))
            return 0;
    if (!side.Simulate || !side.Simulate(1)) {
        if (side.CheckSimErrors)
            side.CheckSimErrors();
        return 0;
    }
    // Only a successful simulation counts, and it is counted before the hook, so the hook sees the
    // new total and a refusal there does not undo it.
    if (job->jobState)
        ++job->jobState->numFunEvals;
    if (!hook(side.DoAftFunEval))
        return 0;
    if (std::getenv("OPK_PROGRESS"))
        if (double *ef = OPK_get_ef()) {
            std::fprintf(stderr, "\n%f %d %d", *ef, job->jobState->numFunEvals, (int)RNG_GetSeed());
            std::fflush(stderr);
        }
    return 1;
}

namespace {
// Null without a job, which lets the readers below answer 0 instead of following a null pointer.
OptJobState *state() { return current_job ? current_job->jobState : nullptr; }
} // namespace

unsigned OPK_get_function_eval_num() { return state() ? state()->numFunEvals : 0; }
unsigned OPK_get_iteration_num() { return state() ? state()->iterCount : 0; }
int OPK_get_current_p_indx() { return state() ? state()->pIndex : 0; }
unsigned OPK_get_num_pass() { return state() ? state()->numPass : 0; }
unsigned OPK_get_num_fail() { return state() ? state()->numFail : 0; }
double OPK_get_yield() { return state() ? state()->yield : 0; }
unsigned OPK_get_trial_count() { return state() ? state()->trialCount : 0; }
unsigned OPK_get_num_trials() { return state() ? state()->numTrials : 0; }
unsigned OPK_get_total_num_iter() { return state() ? state()->iterLimit : 0; }
int OPK_get_last_improve_iter() { return state() ? state()->lastImproveIter : 0; }
double *OPK_get_ef() { return OPK_get_ef_iter(OPK_get_iteration_num()); }
double *OPK_get_ef_iter(unsigned n)
{
    OptJobState *s = state();
    // Both bounds matter: the history can have slots beyond the iterations done so far. The
    // pointer leads into the history itself, so it must not be kept across a call that can grow
    // it.
    return s && s->efHistory && n <= s->iterCount && n < opk_internal::history_length(s) ? &s->efHistory[n] : nullptr;
}
double OPK_get_tune_suc_rate()
{
    OptJobState *s = state();
    // 3 tuned out of 12 failed gives 0.25; with no failures the answer is 0, not a division by
    // zero.
    return s && s->numFail ? (double)s->numTuned / (double)s->numFail : 0;
}

int OPK_load_last_improve_invars()
{
    if (!current_job || !current_job->inVars || current_job->numInVars == 0)
        return 0;
    for (int i = 0; i < current_job->numInVars; ++i)
        if (side.PutInVar)
            side.PutInVar(current_job->inVars[i].simInVar, &current_job->inVars[i].bestVal);
    return 1;
}

OptJobInVar *OPK_find_opk_invar(OpkInvar *simInVar)
{
    // Variables rejected during the build have no entry, so looking them up gives null.
    for (int i = 0; current_job && current_job->inVars && i < current_job->numInVars; ++i)
        if (current_job->inVars[i].simInVar == simInVar)
            return &current_job->inVars[i];
    return nullptr;
}

namespace {
double *slot_field(OptJobInVar *in, int slot)
{
    // A null variable is turned into slot -1, which, like the unused slot 4, ends in the default.
    switch (in ? slot : -1) {
    case 0: return &in->nominal;
    case 1: return &in->bestVal;
    case 2: return &in->minVal;
    case 3: return &in->maxVal;
    case 5: return &in->trialVal;
    default: return nullptr;
    }
}
} // namespace

int OPK_set_invar_slot(int slot, OpkInvar *simInVar, const double *value)
{
    // Only this field changes; range, invRange and the low and high limits keep their values from
    // the build. An unknown variable or slot is skipped silently, as the return value is the slot
    // in either case.
    if (double *field = slot_field(OPK_find_opk_invar(simInVar), slot); field && value)
        *field = *value;
    return slot;
}

int OPK_get_invar_slot(int slot, OpkInvar *simInVar, double *out)
{
    // On failure out is left untouched, so the caller should set it beforehand to recognise a
    // missing value.
    if (double *field = slot_field(OPK_find_opk_invar(simInVar), slot); field && out)
        *out = *field;
    return slot;
}

void reinit_vudovo()
{
    // The installed callbacks and the filled tables survive the reset, so the next start needs no
    // new boot.
    drop_job();
    current_status = 0;
    current_error = 7;
    // A fixed seed puts the generator in the same state after each reset, so later draws can be
    // repeated.
    RNG_PutSeed(720116826u);
    OPK_set_mc_dump_path(nullptr);
    // The genetic set lived in the freed job.
    ga_reset();
    reinit_doe();
    reinit_mfp();
    reinit_shadow_model();
}
