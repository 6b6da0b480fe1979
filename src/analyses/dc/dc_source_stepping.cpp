// Source stepping and the hybrid solve: the DC strategies that ramp every
// independent source up from a reduced level when the full circuit does not
// converge from its start vector.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/dc/dc.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

bool is_source_kind(const DeviceDescriptor *kind) { return kind_has_trait(kind, kTraitIndependentSource); }

// Works from the given tolerance, not the current one, so repeated calls during the ramp do not
// compound. The result is at least 0.001: given 1e-3 yields 0.01, given 1e-6 yields 0.001.
void loosen(double &relTol, double given)
{
    relTol = 10.0 * given >= 0.001 ? 10.0 * given : 0.001;
}

void announce_level(int statusLevel, double level, bool first)
{
    // At status level 3 the levels follow one another on one line, above that each ends its line.
    // The flush shows a level before the Newton run that it announces.
    if (statusLevel >= 3) {
        status_printf(first ? "\ndcSourceLevel=%le  " : "dcSourceLevel=%le  ", level);
        if (statusLevel > 3)
            status_printf("\n");
        status_fflush(stdout);
    }
}

} // namespace

void dcSetSourceLevel(double level) { dc_state()->source_level = level; }

int dcCountDevices()
{
    int count = 0;
    each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *) {
        for (ModelKnot *model = anchor; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                ++count;
        return 0;
    });
    return count;
}

// The instances of a kind hang from its anchor and from every model chained
// after it: a circuit whose junction devices all name a model card has them
// on the chained models only, and still limits through them.
int hasDeviceWithBranchLimiting()
{
    return first_instance_of_kinds([](const ModelKnot *anchor, const CktDevDescriptor *entries) {
        return entries->DC_Load && kind_has_trait(anchor, kTraitLimitsBranches);
    }) != nullptr;
}

// Loads just the independent sources at a zero solution and looks for a nonzero right-hand side
// entry. It overwrites data->Solution and state->rhs, so a caller that still needs the solution
// must copy it first, as hybrid_solve does.
int dcSourceNotZero()
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    int n = data->NumUnknowns;
    std::fill(data->Solution, data->Solution + n + 1, 0.0);
    dcClearRHS();
    dcPublishLoadContext();
    device_failure_level(call_dc_loads(0, is_source_kind), "DC_Load");
    for (int i = 1; i <= n; ++i)
        if (state->rhs[i] != 0.0)
            return 1;
    return 0;
}

int dcSolveWithSrcStepping(int perEntryCheck, int checkBranches, int useGmin, int maxIters, int statusLevel,
                           double vAbsTol, double vRelTol, double iAbsTol, double iRelTol, double *x, double *delta,
                           double *rhs, double *absSum, double *previousDelta, DcAnalysisData *dc, void *tranContext)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    int n = data->NumUnknowns;
    int saved_nodeset = state->nodeset_active;
    int saved_initcond = state->initcond_active;
    double given_vRelTol = vRelTol;
    int result = 0;
    auto *saved = static_cast<double *>(gmem_kv_calloc(n + 1, sizeof(double)));
    DcNewtonArgs args{perEntryCheck, checkBranches, maxIters, statusLevel, vAbsTol, vRelTol, iAbsTol, iRelTol,
                      x,             delta,         rhs,      absSum,      saved,   previousDelta, dc, tranContext};
    // Runs Newton once from whatever x holds and adds its iterations to the statistics. Source
    // level, nodesets and limiting state reach it through the shared DC state, so they must be set
    // before the call.
    auto newton = [&](int flagsEntry, int flagsBranch, double gmin, int iterations, double relTol, int reorder,
                      int *count) {
        int used = 0;
        int code = dcNewtonIteration(&used, iterations, statusLevel, flagsEntry, flagsBranch, gmin, vAbsTol, relTol,
                                     iAbsTol, iRelTol, x, delta, rhs, absSum, previousDelta, dc, tranContext, reorder);
        state->statistics_iterations += used;
        ++state->statistics_runs;
        if (statusLevel == 2) {
            status_printf(".");
            status_fflush(stdout);
        }
        if (count)
            *count = used;
        return code;
    };

    if (!saved) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the source stepping.\n");
        result = 9;
    } else {
        double g = useGmin ? 1e-6 : 0.0;
        double floor = useGmin ? 1e-12 : 0.0;
        int devices = dcCountDevices();
        bool large_nonlinear = data->HasNonlinearDevices && devices > 500;
        // A large nonlinear circuit goes straight to the ramp unless nodesets are active, more
        // than 100 iterations are allowed without Gmin, or the limiting state is 3, which
        // hybrid_solve sets when it starts from the present solution.
        bool skip_full = data->HasNonlinearDevices && !state->nodeset_active && state->limiting_state != 3 &&
                         (maxIters <= 100 || useGmin) && devices > 500;
        double level = 0.25;
        bool ramp = true;
        if (!skip_full) {
            dcSetSourceLevel(1.0);
            announce_level(statusLevel, 1.0, true);
            // Code 8 leads to the ramp, and so does code 7 with Gmin. Code 7 without Gmin returns
            // as a failure at once, so that hybrid_solve can start over with Gmin. Other codes of
            // 4 and above end the solve too.
            result = useGmin ? startDcSolveWithGmin(args, 1e-6, 1e-12) : startDcSolveWithoutGmin(args);
            if (result < 4)
                ramp = false;
            else if ((result != 8 && result != 7) || (result == 7 && !useGmin))
                ramp = false;
            else
                level = large_nonlinear ? 0.25 : 1.0;
        }
        if (ramp) {
            // Every Newton run of the ramp, the Gmin removal at full level
            // included, stops after 50 iterations.
            int ramp_iters = std::min(maxIters, 50);
            args.maxIters = ramp_iters;
            // Each Newton run of the ramp clears the matrix before its first
            // load, and nothing between two runs loads or reads the matrix:
            // the promise holds over the whole ramp, so a run's end leaves its
            // last load where it is instead of moving it into the elements
            // that the next run's clear zeroes again.
            std::optional<SpLoadsFollowClears> promise(std::in_place, data->Matrix);
            double relTol = vRelTol;
            // A solution at a reduced level only serves as start vector for the next one, so it
            // may be looser and ignore the nodesets. full_level puts the given settings back for
            // the final level.
            loosen(relTol, given_vRelTol);
            state->nodeset_active = 0;
            state->initcond_active = 0;
            if (statusLevel >= 3 && g > 0.0)
                status_printf("Gmin=%le  \n", g);
            // Find a level that converges.
            for (int k = 1;; ++k) {
                SimCheck();
                std::fill(x, x + n + 1, 0.0);
                // From 1.0 the tries are 0.5, 0.25, 0.0625, 0.015625 and so on; from 0.25 they are
                // 0.125, 0.0625, 0.015625. A failure below 1e-5 ends the search, which from 1.0 is
                // the tenth try, at about 3.8e-6.
                level *= k <= 2 ? 0.5 : 0.25;
                dcSetSourceLevel(level);
                if (state->limiting_state != 0 && state->limiting_state != 4)
                    state->limiting_state = level >= 0.5 ? 1 : 3;
                announce_level(statusLevel, level, false);
                int used = 0;
                result = newton(0, 0, g, ramp_iters, relTol, 0, &used);
                // A code 7 in the first iteration gets one more run at the same level, from zero
                // and with reorder 3. If that gives 7 again, lower levels are not tried.
                if (result == 7 && used <= 1) {
                    std::fill(x, x + n + 1, 0.0);
                    result = newton(0, 0, g, ramp_iters, relTol, 3, nullptr);
                    if (result == 7)
                        break;
                }
                if (result < 4)
                    break;
                if (level < 1e-5 || (result != 8 && result != 7))
                    break;
            }
            if (result < 4) {
                // saved holds the last converged solution and step the distance from its level to
                // the one being tried. The two belong together: after a failure, level - step must
                // be the level at which saved was found.
                copyDoubleTable(x, saved, n + 1);
                double step = level;
                int entry = 0, branch = 0;
                auto full_level = [&] {
                    level = 1.0;
                    entry = perEntryCheck;
                    branch = checkBranches;
                    state->nodeset_active = saved_nodeset;
                    state->initcond_active = saved_initcond;
                    relTol = given_vRelTol;
                };
                // Found at 0.25, the next level is 0.5 with a step of 0.25. Found at 0.5, doubling
                // reaches 1.0 and the given settings apply at once.
                if (2.0 * level >= 0.9)
                    full_level();
                else
                    level *= 2.0;
                bool last_singular = false;
                int small_steps = 0;
                for (;;) {
                    SimCheck();
                    if (state->limiting_state != 0 && state->limiting_state != 4)
                        state->limiting_state = 3;
                    announce_level(statusLevel, level, false);
                    dcSetSourceLevel(level);
                    int used = 0;
                    result = newton(entry, branch, g, ramp_iters, relTol, last_singular ? 1 : 0, &used);
                    last_singular = result == 7;
                    if (result < 4) {
                        // full_level sets exactly 1.0 and the plain steps stay below it, so this
                        // holds just for a run made with the given tolerance, checks and nodesets.
                        if (level >= 1.0) {
                            // The Gmin removal strips the fill-ins between its
                            // runs: the promise ends before it.
                            promise.reset();
                            if (useGmin)
                                result = dcSolveWithReducingGmin(args, g, floor);
                            break;
                        }
                        copyDoubleTable(x, saved, n + 1);
                        // The iteration count steers the step: 32 or more halve it, fewer than 7
                        // stretch it by 1.414, so two easy levels in a row about double it.
                        if (used >= 32 && step > 1e-5)
                            step *= 0.5;
                        else if (used < 7)
                            step *= 1.414;
                    } else {
                        if (result != 8 && result != 7)
                            break;
                        // Goes back to the last converged level with half the step. If level 1.0
                        // fails with step 0.25, level becomes 0.75, step 0.125, and the next try
                        // is 0.875. The loosened settings are set again because the failed run may
                        // have been the one at full level.
                        level -= step;
                        step *= 0.5;
                        loosen(relTol, given_vRelTol);
                        state->nodeset_active = 0;
                        state->initcond_active = 0;
                        copyDoubleTable(saved, x, n + 1);
                        entry = branch = 0;
                    }
                    // Counts runs in a row whose step is below 1e-4, converged ones included, but
                    // gives up only on a failed one. Without this limit the halving could go on
                    // without end.
                    if (step >= 1e-4) {
                        small_steps = 0;
                    } else if (++small_steps > 20 && result >= 4) {
                        result = 8;
                        break;
                    }
                    // Jumps to full level when less than one and a half steps remain, which avoids
                    // a tiny last step. At 0.7 with step 0.25, 0.95 exceeds 0.875, so step becomes
                    // 0.3; it must be the true distance, or a failure would back off to the wrong
                    // level.
                    if (level + step > 1.0 - step / 2.0) {
                        step = 1.0 - level;
                        full_level();
                    } else {
                        level += step;
                    }
                }
            }
        }
        // The converged x starts one more solve, without Gmin and at the given tolerance, whose
        // code replaces the result. The toggle makes the next success skip this; hybrid_solve
        // clears it when it ends.
        if (result < 4 && !state->nodeset_active && state->confirm) {
            if (state->confirm_toggle) {
                state->confirm_toggle = 0;
            } else {
                state->confirm_toggle = 1;
                data->ErrorLevel = 0;
                state->limiting_state = 0;
                spStripFills(data->Matrix);
                args.vRelTol = given_vRelTol;
                result = startDcSolveWithoutGmin(args);
            }
        }
    }
    gmem_kv_free(saved);
    // A success may follow failed attempts, so their error code is cleared. A failed ramp may have
    // stopped at a reduced level, and later loads need the full sources.
    if (result < 4)
        data->ErrorLevel = 0;
    else
        dcSetSourceLevel(1.0);
    state->nodeset_active = saved_nodeset;
    state->initcond_active = saved_initcond;
    state->limiting_state = 0;
    data->LimitingCount = 0;
    return result >= 4 ? 1 : 0;
}

namespace {

// The hybrid solve, or with nodeset the solution with the nodesets on: that one
// always starts from zero, tests convergence on the residual alone, and leaves
// the caller's use of the present solution and the Jacobian alone.
int hybrid_solve(DcSolveContext *context, bool nodeset)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    DcAnalysisData *dc = context->dc;
    int n = data->NumUnknowns;
    auto *work = static_cast<double *>(gmem_kv_calloc(n + 1, sizeof(double)));
    auto *present = static_cast<double *>(gmem_kv_calloc(n + 1, sizeof(double)));
    if (!work || !present) {
        gmem_kv_free(work);
        gmem_kv_free(present);
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the DC solution.\n");
        return 12;
    }
    state->statistics_iterations = 0;
    data->Gmin = 0.0;
    data->DCFailedUnknown = 0;
    bool use_present = !nodeset && context->use_present_solution;
    // Run before each attempt, since a solve overwrites data->Solution and resets the limiting
    // state. dcSourceNotZero overwrites the solution too, so the present one comes from its copy.
    // With nodeset that test is skipped.
    auto start = [&] {
        if (use_present) {
            state->limiting_state = 3;
            copyDoubleTable(present, data->Solution, n + 1);
        } else {
            state->limiting_state = nodeset || dcSourceNotZero() ? 1 : 0;
            std::fill(data->Solution, data->Solution + n + 1, 0.0);
        }
        // Without junction limiting in the devices the analysis limits the update itself.
        if (!hasDeviceWithBranchLimiting() || data->MaxDeltaV != 0.0 || (dc->MaxDeltaVGiven && dc->MaxDeltaV != 0.0))
            state->limiting_state = 4;
    };
    if (use_present)
        copyDoubleTable(data->Solution, present, n + 1);
    start();
    int check = nodeset ? 0 : 1;
    auto solve = [&](int useGmin) {
        return dcSolveWithSrcStepping(check, check, useGmin, dc->MaxIters, dc->StatusLevel, data->V_AbsTol,
                                      data->V_RelTol, data->I_AbsTol, data->I_RelTol, data->Solution, state->delta,
                                      state->rhs, state->abs_sum, work, dc, nullptr);
    };
    int failed = solve(0);
    // The first attempt runs without Gmin; just codes 7 and 8 lead to a second one with it, from
    // the same start vector.
    if (failed && (data->ErrorLevel == 8 || data->ErrorLevel == 7)) {
        start();
        failed = solve(1);
    }
    int result = failed ? 1 : 0;
    // When sweep points follow, failing to get the decomposed matrix turns a converged solve into
    // a failure, which in mode 7 also brings in the stepping aids.
    if (!failed && !nodeset && context->sweep_points > 0)
        result = dcGetDecomposedMatrix(data->Gmin, data->Solution, state->rhs, state->abs_sum, nullptr);
    if (result != 0 && !nodeset && context->conv_mode == 7) {
        // Convergence mode 7 falls back to the stepping aids itself, as mode 0
        // does after its other strategies; they run as in mode 0.
        ClearErrors();
        data->ErrorLevel = 0;
        spStripFills(data->Matrix);
        context->conv_mode = 0;
        if (context->continuation)
            context->continuation->conv_mode = 0;
        state->limiting_state = 0;
        // With a present solution, each aid starts from that and not from what the aid before it
        // left behind.
        auto next_aid = [&] {
            if (use_present)
                copyDoubleTable(present, data->Solution, n + 1);
            ClearErrors();
            data->ErrorLevel = 0;
        };
        next_aid();
        result = dcSourceLevelStepping(context->continuation, dc, 0, 1);
        if (result == 2 || result == 9) {
            next_aid();
            result = dcSourceLevelStepping(context->continuation, dc, 0, 2);
        }
        if (result != 0) {
            next_aid();
            result = dcRshuntStepping(context->continuation, dc, 0);
        }
    }
    if (dc->StatusLevel == 2 || dc->StatusLevel == 3)
        status_printf("\n");
    dc->IterationCount += static_cast<int>(state->statistics_iterations);
    gmem_kv_free(work);
    gmem_kv_free(present);
    // The request holds for one solve: the next starts from zero unless the caller sets it again.
    if (!nodeset)
        context->use_present_solution = 0;
    state->limiting_state = 0;
    state->confirm_toggle = 0;
    return result;
}

} // namespace

int dcHybridSolve(DcSolveContext *context) { return hybrid_solve(context, false); }

int dcHybridSolveWithNodeset(DcSolveContext *context) { return hybrid_solve(context, true); }

// Entries are found by position: the codes 1 and 12 that hybrid_solve returns read "no
// convergence" and "out of memory", so the order must not change.
const char *const dcCodeStrings[13] = {
    "convergence achieved",
    "no convergence",
    "sweep parameter went out of range",
    "error setting sweep parameter",
    "error writing circuit solution to file",
    "error generating initial guess",
    "error loading the DC matrix",
    "step limit exceeded",
    "iteration limit exceeded",
    "step-size too small",
    "error factoring DC matrix",
    "bad arc-length extrapolation value",
    "out of memory",
};
