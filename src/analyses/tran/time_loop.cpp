// The transient run: preparation, the time-zero solution, the loop that
// predicts, solves by Newton iteration, accepts or rejects each point,
// chooses the next step and order and lands on breakpoints, and the output of
// accepted points.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "admin/reinit.h"
#include "admin/device_calls.h"
#include "admin/load_context.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "analyses/output_variables.h"
#include "analyses/sweep_driver.h"
#include "newoutput/newoutput.h"
#include "output/output.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/utils.h"


namespace {

constexpr double kNotGiven = 1.79769313486231e308;

void set_variable(ceh_id *id, double value)
{
    if (id)
        ceh_alter_real_variable(id, value);
}

void zero(double *v, int n) { std::fill(v, v + n + 1, 0.0); }

// The output of one run: the sweep over time, the solution slots and the
// output variables, evaluated at every written point.
struct TranOutput {
    out_sweep *sweep = nullptr;
    void *solution[kSolutionSlotCount] = {};
    OutputVariables outvars;
    double last_output_time = 0;
};

// Writes the present solution as the point at `time`; the output's status.
int tran2_output_solution_point(Tran2Data *tran, TranOutput &out, double time)
{
    CircuitData *data = gCircuit;
    ip_pvalue t{};
    t.type = SYM_REAL;
    t.value.r = time;
    out_set_sweep_value(out.sweep, &t);
    double *saved = data->Solution;
    data->Solution = tran->x;
    out.solution[0] = tran->x + 1;
    out.solution[1] = tran->x + data->NumNodes + 1;
    const int *kinds = OutVarsToSlots(out.outvars, out.solution);
    int status = out_write_solution_vector(out.solution, kinds);
    data->Solution = saved;
    if (status > 3)
        PrintErrorMessages(status, nullptr, nullptr);
    ++tran->output_count;
    out.last_output_time = time;
    return status;
}

// Whether an accepted point is written: StartTime itself, a point just below
// it, and after it every point under OutputAllPoints, fixed steps or at a
// breakpoint, else one whenever the output step would otherwise be exceeded.
bool output_due(const Tran2Data *tran, const TranOutput &out, int at_brkpt)
{
    double t = tran->time, start = tran->StartTime;
    if (t == start)
        return true;
    if (start > 0 && start - t > 0 && start - t < tran->step && start - t < 1e-15 * tran->step / start)
        return true;
    return t > start && (tran->OutputAllPoints == 1 || tran->TimeStepControl == 0 || at_brkpt ||
                         t + tran->step - out.last_output_time > tran->output_step);
}

double norm_of(const double *v, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i <= to; ++i)
        sum += v[i] * v[i];
    return std::sqrt(sum);
}

int newton_iteration(int limit, Tran2Data *tran, int gmin_flag, double gmin, int keep_ordering)
{
    CircuitData *data = gCircuit;
    int n = tran->size, m = data->NumNodes;
    SparseMatrix *matrix = data->Matrix;
    data->ErrorLevel = 0;
    spSetReal(matrix);
    spClear(matrix);
    tran->iteration = 1;
    zero(tran->delta2, n);
    tran->coef_at_solve = tran->coef[1];
    // Only the node voltages change from one load of the solve to the next.
    RepeatEpochScope repeat;
    bool update_converged = false;
    double *newest = tran->delta, *older = tran->delta2;
    bool ordered = keep_ordering != 0;
    for (;;) {
        if (tran->iteration > limit)
            break;
        SimCheck();
        tran->load_matrix = !update_converged || tran->CheckKCL ? 1 : 0;
        zero(tran->rhs, n);
        zero(tran->abs_rhs, n);
        tran->x[0] = 0.0;
        newest[0] = older[0] = 0.0;
        if (gmin_flag)
            dcGminLoad(tran->load_matrix, gmin, tran->x, tran->rhs, tran->abs_rhs);
        if (!tran2_devices_load(tran)) {
            tran->failure = 4;
            return 0;
        }
        if (update_converged && !tran->CheckKCL && !tran->load_matrix)
            return 1;
        if (update_converged) {
            double E = norm_of(tran->rhs, 1, m), F = norm_of(tran->x, 1, m), G = norm_of(tran->rhs, m + 1, n);
            if (E + G > 1e15 && tran->iteration > 1)
                break;
            if (E <= F * tran->v_reltol + tran->i_abstol && G <= F * tran->v_reltol + tran->v_abstol) {
                bool pass = true;
                for (int k = 1; k <= n && pass; ++k) {
                    bool node = k <= m;
                    double limit_k = node ? tran->i_reltol * tran->abs_rhs[k] + tran->i_abstol
                                          : tran->v_reltol * tran->abs_rhs[k] + tran->v_abstol;
                    if (std::fabs(tran->rhs[k]) <= limit_k)
                        continue;
                    double floor = node ? std::max(tran->v_abstol * tran->v_abstol, 1e-12)
                                        : std::max(tran->i_abstol * tran->i_abstol, 1e-12);
                    double rel = node ? tran->v_reltol : tran->i_reltol;
                    pass = std::fabs(newest[k] - older[k]) <= floor + rel * std::fabs(newest[k]);
                }
                if (pass)
                    return 1;
            }
        }
        if (tran->load_matrix) {
            int code = ordered ? spFactor(matrix, tran->rhs)
                               : spOrderAndFactor(matrix, tran->rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
            ordered = true;
            if (code > 3) {
                if (code == 7) {
                    tran->failure = 1;
                    data->ErrorLevel = 7;
                } else {
                    PrintErrorMessages(code, nullptr, "%s", tran_get_message(56));
                    tran->failure = 4;
                }
                return 0;
            }
            if (tran->iteration > 1)
                std::swap(newest, older);
            spSolveAndClearMatrix(matrix, tran->rhs, newest);
            newest[0] = 0.0;
            update_converged = true;
            for (int k = 1; k <= n; ++k) {
                tran->x[k] += newest[k];
                if (std::fabs(tran->x[k]) > 1e15) {
                    tran->failure = 2;
                    return 0;
                }
                if (k <= m) {
                    if (std::fabs(newest[k]) > tran->v_reltol * std::fabs(tran->x[k]) + tran->v_abstol)
                        update_converged = false;
                } else if (tran->check_delta_i &&
                           std::fabs(newest[k]) > tran->i_reltol * std::fabs(tran->x[k]) + tran->i_abstol) {
                    update_converged = false;
                }
            }
        } else {
            tran->load_matrix = 1;
            update_converged = false;
        }
        ++tran->iteration;
    }
    tran->failure = 2;
    return 0;
}

// Under OverloadAlert: the kinds' strange-behaviour warnings at the present
// point, each located at its device and stamped with the time.
void tran2_check_strange(Tran2Data *tran)
{
    CircuitData *data = gCircuit;
    if (!tran->OverloadAlert || !data || !InitSmokeName())
        return;
    int budget = std::max(data->MaxWarnings, 0);
    std::vector<char *> slots(static_cast<size_t>(budget) + 1, nullptr);
    int next = budget;
    call_strange_dc(slots.data(), &next, tran->x);
    bool overflowed = next < 0;
    int lowest = overflowed ? 0 : next;
    if (data->ErrorLevel >= 5) {
        PrintErrorMessages(data->ErrorLevel, nullptr, nullptr);
    } else {
        for (int k = budget; k > lowest; --k)
            if (slots[k])
                PrintErrorMessagesLocation(3, data->TopDesignName, GetSmokeName(k), nullptr, nullptr,
                                           "    %s at t=%10.3e.\n", slots[k], tran->time);
        if (overflowed)
            PrintErrorMessages(3, nullptr, "etcetera");
    }
    for (char *message : slots)
        qcl_free(message);
    DeinitSmokeName(lowest, overflowed ? 1 : 0);
}

// The run's private state that lives between preparation and the loop.
struct TranRun {
    TranOutput output;
    int status_level_entry = 0;
    int time_step_control_entry = 0;
};

void reset_guess(Tran2Data *tran, int after_brkpt)
{
    if (after_brkpt)
        use_previous_time_solution(tran);
    else
        predict_this_time_solution(tran);
}

// The solve cascade of one point: 1 converged, 0 not converged, -1 fatal.
int solve_point(Tran2Data *tran, int limit, int *gmin_flag, double *gmin, int after_brkpt)
{
    CircuitData *data = gCircuit;
    auto guess = [&]() { reset_guess(tran, after_brkpt); };
    int total = 0;
    auto attempt = [&](int keep) {
        int ok = newton_iteration(limit, tran, *gmin_flag, *gmin, keep);
        total += tran->iteration;
        return ok;
    };
    int ok = attempt(1);
    for (int stage = 0; !ok && tran->failure == 1 && stage < 3; ++stage) {
        guess();
        tran->failure = 0;
        data->ErrorLevel = 0;
        if (stage >= 1)
            spStripFills(data->Matrix);
        if (stage == 2) {
            *gmin_flag = 1;
            *gmin = 1e-12;
        }
        ok = attempt(stage == 0 ? 0 : 1);
    }
    tran->total_iterations += total;
    if (ok) {
        tran->failure = 0;
        return 1;
    }
    if (tran->failure == 1) {
        PrintErrorMessages(7, nullptr, "%s", tran_get_message(55));
        return -1;
    }
    return tran->failure == 2 ? 0 : -1;
}

int tran_analysis(Tran2Data *tran, TranRun &run)
{
    CircuitData *data = gCircuit;
    tran->failure = 0;
    data->NodesetsLoaded = 0;
    // A co-simulation runs the loop in intervals; one that continues keeps
    // the step control where the last interval left it.
    auto *cosim = static_cast<TranCosimStep *>(tran->cosim_step);
    const bool continuing = cosim && cosim->end_time != 0.0;
    if (!continuing && !init_tr_variables(tran))
        return 0;
    int index = 0, approaching = 1, at_brkpt = 0, retry = 0, gmin_flag = 0, order_changed = 1, small_step = 0;
    int grid_forced = 0, snapped = 0;
    double saved_step = 0, gmin = 0, grid_time = 0, snap_saved_step = 0;
    bool failed = false, last_converged = true;
    double last_percent = -100;
    auto last_line = std::chrono::steady_clock::now();
    bool controlled = tran->TimeStepControl != 0;
    bool first_attempt = true, previous_accepted = false;
    // Every Newton iteration loads after a clear (its first one's, then the
    // solve's), so the stamps may go straight into the compiled values.
    SpLoadsFollowClears promise(data->Matrix);
    if (cosim) {
        // After an interval the solution is its last accepted point.
        const bool resumed = cosim->started != 0;
        if (!tran_cosim_first_point(cosim, tran))
            return 1;
        approaching = 0;
        at_brkpt = resumed ? 0 : 1;
        first_attempt = !resumed;
        previous_accepted = resumed;
    } else {
        // Time 0 is a breakpoint: corners there arrive through the delays.
        if (!tran_delay_brkpts(tran, tran->time) || !BrkptTable_cover(tran->brkpts, &index))
            return 0;
        check_brkpt(tran, &index, &approaching, &at_brkpt, &saved_step, tran->MinTimeStep);
        at_brkpt = 1;
        tran->time += tran->step;
    }
    while (cosim ? tran->time <= cosim->end_time : tran->time < tran->StopTime + 0.1 * tran->step) {
        SimCheck();
        if (data->KillRequested)
            return 0;
        set_variable(data->TimeId, tran->time);
        int k = static_cast<int>(std::floor(tran->time / tran->output_step + 1e-6));
        if (k > tran->grid_index) {
            tran->grid_index = k;
            data->FirstIterationOfStep = 1;
        }
        set_variable(data->TranorderId, tran->order);
        tran->convolve->t_new = tran->time;
        if (cosim)
            tran_cosim_set_inputs(cosim, tran->time);
        if (!update_line_sources(tran))
            return 0;
        tran2_timepoint_setup(tran);
        ++tran->attempted_points;
        tran->step_hist[0] = tran->step;
        if (order_changed || controlled)
            compute_integration_coef(tran);
        order_changed = 0;
        // x holds the point just accepted: it joins the history. After a
        // rejection the history still ends at the last accepted point.
        if (previous_accepted)
            push_down_time_solution(tran);
        if (!at_brkpt)
            predict_this_time_solution(tran);
        else if (!previous_accepted)
            use_previous_time_solution(tran);
        previous_accepted = false;
        int limit = retry || (tran->accepted_points == 0 && tran->UseInitCond == 1) ? tran->MaxItersDC
                                                                                   : tran->MaxIters;
        int solved = solve_point(tran, limit, &gmin_flag, &gmin, at_brkpt);
        if (solved < 0)
            return 0;
        if (first_attempt) {
            first_attempt = false;
            for (int s = 0; s < tran->n_charge_states; ++s)
                tran->q[2][s] = tran->q[3][s] = tran->q[1][s];
            for (int s = 0; s < tran->n_v_states; ++s)
                tran->v[2][s] = tran->v[3][s] = tran->v[1][s];
        }
        failed = solved == 0;
        last_converged = !failed;
        bool rejected = false;
        if (!failed) {
            retry = 0;
            double proposed = tran->step;
            small_step = 0;
            if (controlled && tran->accepted_points > 0) {
                trunc_step(&proposed, 0, tran);
                if (proposed < 0.5 * tran->step) {
                    if (proposed > tran->MinTimeStep && proposed < 16 * tran->MinTimeStep) {
                        small_step = 1;
                    } else {
                        tran->time -= tran->step;
                        tran->step = proposed;
                        rejected = true;
                    }
                }
            }
            if (!rejected) {
                ++tran->accepted_points;
                tran2_check_strange(tran);
                tran2_timepoint_update(tran);
                for (int h = kTranHistory - 1; h > 0; --h)
                    tran->step_hist[h] = tran->step_hist[h - 1];
                tran->step = tran->step_hist[0] = proposed;
                // Every accepted interval goes into the Fourier sums, written
                // or not: thinning the output must not leave gaps in them.
                if (!UpdateFourierSolution(tran))
                    return 0;
                determine_integration_order(&proposed, small_step, tran, &order_changed);
                push_down_charge_tables(tran);
                push_down_v_and_dvdt_tables(tran);
                push_down_recconvol_tables(tran);
                if (!cosim) {
                    // A point landing on a breakpoint sends its corner on
                    // through the devices' delays.
                    if (approaching && !tran_delay_brkpts(tran, tran->time))
                        return 0;
                    if (!BrkptTable_cover(tran->brkpts, &index))
                        return 0;
                    check_brkpt(tran, &index, &approaching, &at_brkpt, &saved_step, tran->MinTimeStep);
                    checkOutputPoint(&approaching, tran);
                }
                grid_forced = 0;
                if (data->SetDTUsed && controlled) {
                    grid_time = (tran->grid_index + 1) * tran->output_step;
                    // A grid time that is the next breakpoint (the stop time, say) is
                    // left to the breakpoint walk, which lands on it exactly.
                    bool at_next_brkpt = index < tran->brkpts->count &&
                                         brkpt_same_time(grid_time, tran->brkpts->points[index]);
                    if (!at_next_brkpt && grid_time - tran->time < tran->step && grid_time > tran->time) {
                        tran->step = tran->step_hist[0] = grid_time - tran->time;
                        grid_forced = 1;
                        approaching = 0;
                    }
                }
                if (!cosim && output_due(tran, run.output, at_brkpt) && tran->StatusLevel >= 0 && run.output.sweep) {
                    if (tran2_output_solution_point(tran, run.output, tran->time) > 3)
                        return 0;
                }
                double percent = tran->time / tran->StopTime * 100;
                if (tran->StatusLevel == 2 && !cosim && percent - last_percent >= 2) {
                    status_printf(".");
                    status_fflush(stdout);
                    last_percent = percent;
                } else if (tran->StatusLevel > 2) {
                    auto now = std::chrono::steady_clock::now();
                    if (std::chrono::duration<double>(now - last_line).count() >= 2) {
                        status_printf("t=%10.3e  %3.0f%%\n", tran->time, percent);
                        last_line = now;
                    }
                }
                if (!store_line_delay(tran))
                    return 0;
                tran->first_point = 0;
                previous_accepted = true;
            }
        } else if (controlled) {
            reset_integration_order_to_one(tran);
            tran->time -= tran->step;
            tran->step /= 16;
            rejected = true;
        } else {
            if (retry)
                break;
            tran->time -= tran->step;
            retry = 1;
            rejected = true;
        }
        if (rejected) {
            ++tran->rejected_points;
            tran->step_hist[0] = tran->step;
            approaching = 0;
            if (tran->step < tran->MinTimeStep) {
                if (tran->TimeStepControl == 2) {
                    PrintErrorMessages(3, nullptr, tran_get_message(18), tran->step, tran->time);
                    tran->step = tran->MinTimeStep;
                    tran->TimeStepControl = 1;
                } else {
                    PrintErrorMessages(5, nullptr, tran_get_message(67), tran->step, tran->time);
                    last_converged = false;
                    break;
                }
            }
        }
        tran->convolve->t_old = tran->time;
        if (cosim) {
            if (!rejected && tran_cosim_reached_end(cosim, tran))
                break;
        } else if (!rejected && !tran->first_point && tran->time >= tran->StopTime)
            break;
        if (controlled || rejected)
            tran->time += tran->step;
        else
            tran->time = (tran->accepted_points + 1) * tran->step;
        // A point that lands on a breakpoint lands on it exactly, whatever
        // the rounding of the sum.
        if (controlled && approaching && index < tran->brkpts->count)
            tran->time = tran->brkpts->points[index];
        if (grid_forced && !rejected)
            tran->time = grid_time;
        if (cosim)
            tran_cosim_snap_to_end(cosim, tran, &snapped, &snap_saved_step);
        tran->convolve->t_new = tran->time;
    }
    if (snapped)
        tran->step = snap_saved_step;
    if (last_converged && !failed && !cosim)
        tran->time = std::min(tran->time, tran->StopTime);
    if (tran->StatusLevel == 2 && !cosim)
        status_printf("\n");
    else if (tran->StatusLevel > 2)
        status_printf("t=%10.3e  %3.0f%%\n", tran->time, tran->time / tran->StopTime * 100);
    tran->TimeStepControl = run.time_step_control_entry;
    TranStatCount &stats = tran_stat_count();
    stats.tr_iterations = tran->total_iterations;
    stats.total_steps = tran->attempted_points;
    stats.good_steps = tran->accepted_points;
    stats.bypassed = tran->bypassed;
    if (failed || !last_converged) {
        tran->failure = 2;
        PrintErrorMessages(5, nullptr, tran_get_message(66), tran->time);
        return 0;
    }
    return 1;
}

// One kind's transient load at an iteration of the DC solver: the time-zero
// pass solves the equations the time steps go on from.
void load_kind_at_time_zero(ModelKnot *anchor, void *table, void *context)
{
    const auto *entries = static_cast<const TranDescriptor *>(table);
    if (!entries || !entries->Load)
        return;
    auto *tran = static_cast<Tran2Data *>(context);
    // The DC Newton loop factors at every iteration.
    tran->load_matrix = 1;
    // Node sets load while the DC solver's switch is on: the time-zero solve
    // turns it on, and source stepping turns it off on its ramp as it does
    // for the DC loads.
    load_context()->nodeset_loading = dc_state()->nodeset_active;
    if (int status = entries->Load(anchor, tran))
        device_failure_level(status, "transient Load");
}

// One run of the DC Newton loop from x under the transient loads and the
// run's tolerances, choosing a new pivot order at most `reorderings` times;
// its iterations count as DC iterations of the run.
int time_zero_newton(Tran2Data *tran, int reorderings)
{
    dcSetTransientLoad(load_kind_at_time_zero);
    int used = 0;
    int code = dcNewtonIteration(&used, tran->MaxItersDC, tran->StatusLevel, tran->CheckKCL, tran->check_delta_i, 0.0,
                                 tran->v_abstol, tran->v_reltol, tran->i_abstol, tran->i_reltol, tran->x, tran->delta,
                                 tran->rhs, tran->abs_rhs, tran->delta2, nullptr, tran, reorderings);
    tran_stat_count().dc_iterations += used;
    dcSetTransientLoad(nullptr);
    gCircuit->FirstIterationOfStep = 0;
    tran->load_matrix = 1;
    return code;
}

// The DC Newton loop once more from the DC solution, so that time zero
// solves the equations of the time steps (junction limiting as the steps
// limit, the kinds' time-zero forms). A singular matrix at the first attempt
// is ordered anew once.
int polish_time_zero(Tran2Data *tran)
{
    int code = time_zero_newton(tran, 0);
    if (code == 7) {
        gCircuit->ErrorLevel = 0;
        spStripFills(gCircuit->Matrix);
        code = time_zero_newton(tran, 1);
    }
    return code;
}

// Whether a junction kind that limits its branch voltages has an instance
// and a transient load: such circuits start time zero by source stepping.
// Instances of a kind hang from its anchor and every model chained after it.
bool tran_has_device_with_branch_limiting()
{
    struct Found {
        bool any = false;
    } found;
    call_transient_tables(
        [](ModelKnot *anchor, void *table, void *context) {
            if (!static_cast<const TranDescriptor *>(table)->Load ||
                !kind_has_trait(anchor, kTraitLimitsBranches))
                return 0;
            for (ModelKnot *model = anchor; model; model = model->next)
                if (model->first_instance)
                    static_cast<Found *>(context)->any = true;
            return 0;
        },
        &found);
    return found.any;
}

// Whether an independent source drives the circuit at time zero: the
// sources' transient loads alone on a zero solution, right-hand side only.
int source_not_zero(Tran2Data *tran)
{
    zero(tran->x, tran->size);
    zero(tran->rhs, tran->size);
    zero(tran->abs_rhs, tran->size);
    int saved = tran->load_matrix;
    tran->load_matrix = 0;
    int status = call_transient_tables(
        [](ModelKnot *anchor, void *table, void *context) {
            auto load = static_cast<const TranDescriptor *>(table)->Load;
            if (!load || !kind_has_trait(anchor, kTraitIndependentSource))
                return 0;
            return load(anchor, static_cast<Tran2Data *>(context));
        },
        tran);
    device_failure_level(status, "transient Load");
    tran->load_matrix = saved;
    for (int i = 1; i <= tran->size; ++i)
        if (tran->rhs[i] != 0.0)
            return 1;
    return 0;
}

// Source stepping from a zero solution under the transient loads and the
// run's tolerances; 0 when it found a solution, as the DC strategy answers.
int step_sources_at_time_zero(Tran2Data *tran, int use_gmin)
{
    DcCircuitState *state = dc_state();
    zero(tran->x, tran->size);
    long before = state->statistics_iterations;
    dcSetTransientLoad(load_kind_at_time_zero);
    int failed = dcSolveWithSrcStepping(tran->CheckKCL, tran->check_delta_i, use_gmin, tran->MaxItersDC,
                                        tran->StatusLevel, tran->v_abstol, tran->v_reltol, tran->i_abstol,
                                        tran->i_reltol, tran->x, tran->delta, tran->rhs, tran->abs_rhs, tran->delta2,
                                        nullptr, tran);
    dcSetTransientLoad(nullptr);
    gCircuit->FirstIterationOfStep = 0;
    tran->load_matrix = 1;
    tran_stat_count().dc_iterations += static_cast<int>(state->statistics_iterations - before);
    return failed;
}

// The DC solution of time zero; a level below 4 on success. Circuits without
// junction limiting (or with a convergence mode of their own) take the DC
// analysis's operating point, polished under the transient loads. Junction
// circuits and convergence mode 7 step the sources under the transient loads
// from zero, the junction path once more with the Gmin choice inverted when
// the first ramp ends without convergence. The source-state word tells the
// DC solver whether any source drives the circuit.
int tran_dc_solve(Tran2Data *tran)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    data->DCFailedUnknown = 0;
    const bool mode_seven = data->DC_ConvModeGiven && data->DC_ConvMode == 7;
    if (!mode_seven && (data->DC_ConvModeGiven || !tran_has_device_with_branch_limiting())) {
        state->limiting_state = 0;
        // The DC analysis guides its own solution by the node sets and
        // leaves them off; the polish loads them as the caller switched them.
        int nodesets = state->nodeset_active;
        int level = dcFindOpPoint(tran->name, 1, nullptr, 0.0, nullptr);
        dcSetNodesetsActive(nodesets);
        tran_stat_count().dc_points += 1;
        // dcFindOpPoint leaves its solution in the circuit vector the run borrows.
        tran->x = data->Solution;
        if (level < 4)
            level = polish_time_zero(tran);
        return level;
    }
    state->limiting_state = source_not_zero(tran);
    int failed = step_sources_at_time_zero(tran, tran->LoadGminDC);
    if (failed && !mode_seven && (data->ErrorLevel == 8 || data->ErrorLevel == 7)) {
        data->DCFailedUnknown = 0;
        data->ErrorLevel = 0;
        state->limiting_state = 1;
        failed = step_sources_at_time_zero(tran, !tran->LoadGminDC);
    }
    if (tran->StatusLevel == 2 || tran->StatusLevel == 3)
        status_printf("\n");
    if (!failed)
        return 0;
    int unknown = data->DCFailedUnknown;
    if (unknown > 0) {
        const char *name = SignalName(unknown);
        status_printf(unknown > data->NumNodes ? "\n Error: Circuit Failes to converge at branch `%s'"
                                               : "\n Error: Circuit Failes to converge at node `%s'",
                      name ? name : "");
    }
    return std::max(data->ErrorLevel, 4);
}

// Time zero of a circuit with node sets; a level below 4 on success. The
// node sets guide only the first solve, made without the per-row KCL and
// branch-update checks (their pull leaves residuals that the circuit alone
// would not have); Newton then goes on from that solution without them, so
// that time zero solves the circuit itself. When that cannot converge either,
// the solve starts over without node sets.
int tran2_do_nodeset_analysis(Tran2Data *tran)
{
    CircuitData *data = gCircuit;
    dcSetNodesetsActive(1);
    if (tran->StatusLevel > 2)
        status_printf("Turning nodesets on.\n");
    const int check_kcl = tran->CheckKCL, check_delta_i = tran->check_delta_i;
    tran->CheckKCL = tran->check_delta_i = 0;
    int level = tran_dc_solve(tran);
    tran->CheckKCL = check_kcl;
    tran->check_delta_i = check_delta_i;
    dcSetNodesetsActive(0);
    if (tran->StatusLevel > 2)
        status_printf("Turning nodesets off.\n");
    if (level < 4) {
        std::vector<double> guided;
        try {
            guided.assign(tran->x, tran->x + tran->size + 1);
        } catch (const std::bad_alloc &) {
            tran->failure = 4;
            PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
            return 9;
        }
        level = time_zero_newton(tran, 0);
        if (level == 7) {
            spStripFills(data->Matrix);
            std::copy(guided.begin(), guided.end(), tran->x);
            level = time_zero_newton(tran, 3);
        }
        if (level < 4)
            return level;
    }
    if (data->ErrorLevel == 8 || data->ErrorLevel == 7)
        return tran_dc_solve(tran);
    return std::max(level, 4);
}

// The solution at time zero: the DC operating point with every source at its
// time-zero value, unless the run starts from the initial conditions.
int tran2_get_time_zero_solution(Tran2Data *tran)
{
    CircuitData *data = gCircuit;
    tran_publish_annotate(tran->StatusLevel);
    if (tran->cosim_step)
        tran_cosim_set_inputs(static_cast<TranCosimStep *>(tran->cosim_step), 0.0);
    tran->time = 0;
    set_variable(data->TimeId, 0.0);
    // Node sets guide a time-zero solve only: a run from initial conditions
    // never loads them, and every other run turns them on for its first solve.
    dcSetNodesetsActive(0);
    if (tran->UseInitCond == 1)
        return 1;
    data->DC_SolutionValid = 0;
    tran2_timepoint_setup(tran);
    // Sources start at their time-zero values and InitCond instances hold
    // their nodes while the DC solution is found.
    data->TransientDCOp = 1;
    load_context()->initial_condition_loading = 1;
    int level = dcCircuitHasNodesets() ? tran2_do_nodeset_analysis(tran) : tran_dc_solve(tran);
    dcSetNodesetsActive(0);
    dc_state()->limiting_state = 0;
    load_context()->initial_condition_loading = 0;
    data->TransientDCOp = 0;
    if (level >= 4) {
        PrintErrorMessages(5, nullptr, "%s", tran_get_message(52));
        return 0;
    }
    tran2_timepoint_update(tran);
    return 1;
}

// The device operating points of the time-zero solution, as a plot family of
// their own; 0 on success.
int tran2_output_dcop(Analysis *analysis, Tran2Data *tran, const char *path)
{
    CircuitData *data = gCircuit;
    int handle = out_current_handle();
    int kinds = 0, total = 0;
    std::string title = std::string("TRAN ") + (path ? path : "");
    DcopDeviceSweep *sweeps = dcop_init_device_sweep_solution(title.c_str(), handle, &kinds, tran->DevOpPtLevel, &total);
    if (!sweeps)
        return 0;
    std::vector<double> values(total > 0 ? total : 1, 0.0);
    double *saved = data->Solution;
    data->Solution = tran->x;
    int status = dcopOutputToRawFile(handle, sweeps, kinds, analysis, title.c_str(), 1, tran->DevOpPtLevel, tran->x,
                                     values.data());
    data->Solution = saved;
    dcop_uninit_device_sweep(handle, sweeps, kinds);
    MMfree(sweeps);
    return status;
}

} // namespace

void tran_output_names_callback(void *record)
{
    DefineSolutionNamesToOutput(static_cast<Tran2Data *>(record)->NestLevel, 9, 0, 1, 0);
}

int tran2_initialize_tran_data(Tran2Data *tran)
{
    CircuitData *data = gCircuit;
    tran->v_abstol = data->V_AbsTol;
    tran->i_abstol = data->I_AbsTol;
    tran->v_reltol = data->V_RelTolGiven ? data->V_RelTol : 1e-3;
    tran->i_reltol = data->I_RelTolGiven ? data->I_RelTol : 1e-3;
    tran->stop_time = tran->time_bound = tran->StopTime;
    tran->output_count = 0;
    if (tran->imp_max_freq_given && tran->imp_delta_freq_given && tran->ImpDeltaFreq <= tran->ImpMaxFreq) {
        int n = static_cast<int>(std::ceil(tran->ImpMaxFreq / tran->ImpDeltaFreq));
        if (n > 100) {
            int p = 2;
            while (p * tran->ImpDeltaFreq < tran->ImpMaxFreq && p < tran->ImpMaxPts)
                p *= 2;
            n = p;
        }
        if (n <= tran->ImpMaxPts / 2) {
            tran->imp_fft_points = 2 * n;
        } else {
            PrintErrorMessages(3, nullptr,
                               "A Maximum Frequency (ImpMaxFreq) of %g and a Sample Frequency (ImpDeltaFreq) of \n%g "
                               "yields an impulse response order which is greater than ImpMaxPts %d when \ninverting "
                               "frequency functions. Reduce the ratio ImpDeltaDreq:ImpMaxFreq \nor increase ImpMaxPts "
                               ". The simulation will use orders up to %d maximum points\n",
                               tran->ImpMaxFreq, tran->ImpDeltaFreq, tran->ImpMaxPts, tran->ImpMaxPts);
            tran->imp_fft_points = tran->ImpMaxPts;
        }
    }
    if (!tran2_InitHB_Freqs(tran))
        return 0;
    tran->work_wave = waveform_open(0, 2048);
    if (!tran->work_wave)
        return 0;
    tran->work_points = tran->work_wave->values;
    tran->load_matrix = 1;
    tran->history_depth = tran->max_order + 2;
    bool fixed = tran->TimeStepControl == 0;
    double ratio = (tran->StopTime - tran->StartTime) / tran->MaxTimeStep;
    tran->max_points = fixed ? static_cast<int>(std::min(ratio + 1, 2147483646.0)) + 1 : 100000;
    double span = tran->StopTime - tran->StartTime;
    tran->span = std::isnan(span) || span > 2147483647.0 ? 2147483647 : static_cast<int>(span);
    tran->special_mode = tran->max_order == 101;
    if (tran->MaxTimeStep >= kNotGiven) {
        tran->MaxTimeStep = tran->StopTime / 50;
        PrintErrorMessages(3, nullptr, "%s", tran_get_message(17));
        if (!tran->min_step_given && tran->TimeStepControl != 0)
            tran->MinTimeStep = 1e-12 * tran->MaxTimeStep;
    }
    return 1;
}

int tran2_exit_run(int status, Tran2Data *tran)
{
    if (!tran)
        return status;
    if (tran->size > 0 || tran->brkpts || tran->work_wave) {
        if (gCircuit && tran->x)
            tran2_FreeDevicesTranMemory(tran);
    }
    waveform_close(tran->work_wave);
    tran->work_wave = nullptr;
    tran->work_points = nullptr;
    if (tran->node_waves) {
        for (int i = 0; i <= tran->size; ++i)
            waveform_close(tran->node_waves[i]);
        std::free(tran->node_waves);
        tran->node_waves = nullptr;
    }
    delete tran->convolve;
    tran->convolve = nullptr;
    BrkptTable_close(tran->brkpts);
    tran->brkpts = nullptr;
    tran_close_device_brkpts(tran);
    std::free(tran->delta2);
    tran->delta2 = nullptr;
    free_recconvol_tables(tran);
    free_tr_tables(tran);
    free_lines(tran);
    tran->x = tran->rhs = tran->delta = tran->abs_rhs = nullptr;
    tran->size = 0;
    return status;
}

int tran2_exit_analysis(int status, void *, Analysis *analysis)
{
    tran_publish_running(nullptr);
    auto *tran = analysis ? static_cast<Tran2Data *>(analysis->private_record) : nullptr;
    if (gCircuit)
        gCircuit->TransientDCOp = 0;
    if (tran && tran->fourier) {
        SaveFourierSolution(tran);
        FreeFourierSolutions(tran->fourier);
    }
    return tran2_exit_run(status, tran);
}

namespace {

// One transient run in the shared analysis frame: what its steps share.
struct TranFrame {
    Analysis *analysis = nullptr;
    Tran2Data *tran = nullptr;
    const char *path = nullptr;
    TranRun run;
    double max_step_entry = 0, min_step_entry = 0;
    int max_order_entry = 0;
    bool continuing = false; // the next interval of an open co-simulated run
    bool keep_open = false;  // a co-simulation keeps its run open between intervals
    int result = 0;          // the entry's value: StatusLevel after a completed run, else 0
};

// Everything up to the plot: the kinds, the tables, the time-zero solution
// and the device operating points, which are a plot family of their own.
int prepare_time_zero(TranFrame &f)
{
    CircuitData *data = gCircuit;
    Tran2Data *tran = f.tran;
    std::string kind, instance;
    if (tran_unsupported_instance(&kind, &instance)) {
        // Simulating without the instance would be a plainly wrong answer.
        PrintErrorMessages(5, nullptr,
                           "    The transient analysis cannot yet simulate `%s' (a %s instance): its impulse "
                           "response is not available.\n",
                           instance.c_str(), kind.c_str());
        data->ErrorLevel = std::max(data->ErrorLevel, 4);
        return 1;
    }
    if (tran_instance_without_transient(&kind, &instance)) {
        PrintErrorMessages(5, nullptr,
                           "    The transient analysis cannot yet simulate `%s': the %s kind has no transient model "
                           "in this build.\n",
                           instance.c_str(), kind.c_str());
        data->ErrorLevel = std::max(data->ErrorLevel, 4);
        return 1;
    }
    set_tr_analysis_state(nullptr);
    tran->time = 0;
    set_variable(data->TimeId, 0.0);
    if (!dcAllocateVectors(data))
        return 1;
    tran->size = data->NumUnknowns;
    tran->x = data->Solution;
    tran->rhs = dc_state()->rhs;
    tran->delta = dc_state()->delta;
    tran->abs_rhs = dc_state()->abs_sum;
    tran->delta2 = static_cast<double *>(std::calloc(tran->size + 1, sizeof(double)));
    tran->brkpts = BrkptTable_open(tran->StartTime, tran->MaxTimeStep, tran->StopTime);
    tran->convolve = new ConvolveData{};
    if (!tran->delta2 || !tran->brkpts) {
        tran->failure = 4;
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 1;
    }
    if (!tran2_initialize_tran_data(tran))
        return 1;
    tran->output_step = tran->MaxTimeStep;
    tran->convolve->interpolation_order = tran->ImpInterpOrder;
    tran->max_eval_freq = 1e12;
    tran->source_bandwidth = 0;
    set_variable(data->TimestepId, tran->output_step);
    tran->n_charge_states = tran->n_v_states = tran->n_rc_states = 0;
    // A run from initial conditions starts from them alone, not from whatever
    // the last analysis left in the solution.
    if (tran->UseInitCond == 1)
        zero(tran->x, tran->size);
    tran_publish_running(tran);
    tran2_setup_devices(tran);
    tran2_init_devices(tran);
    if (data->ErrorLevel > 3 || !tran2_check_point_count(tran)) {
        data->ErrorLevel = std::max(data->ErrorLevel, 4);
        return 1;
    }
    if (tran->use_trapezoidal)
        tran->max_order = 2;
    else
        tran->max_order = std::clamp(tran->max_order, 1, 6);
    if (!allocate_recconvol_tables(tran) || !allocate_tr_tables(tran))
        return 1;
    if (!tran2_get_time_zero_solution(tran)) {
        data->ErrorLevel = std::max(data->ErrorLevel, 4);
        return 1;
    }
    tran2_check_strange(tran);
    if (tran->DevOpPtLevel == 5)
        dcop_outputDevInfo(4, tran->x);
    else if (!tran->cosim_step && tran->StatusLevel >= 0 && tran->DevOpPtLevel > 0 &&
             tran2_output_dcop(f.analysis, tran, f.path) != 0)
        return 1;
    return 0;
}

int tran_prepare(void *self, SweepRun &run)
{
    auto &f = *static_cast<TranFrame *>(self);
    Tran2Data *tran = f.tran;
    // A co-simulation takes its values from the run itself: no plot, and the
    // run's own status level throughout.
    if (tran->cosim_step) {
        run.writes_plot = false;
        tran->StatusLevel = f.run.status_level_entry;
    }
    if (f.continuing)
        return tran->convolve ? 0 : 1;
    // The time-zero solution annotates at the run's own level; a quiet run
    // quiets only the output that follows it.
    int framed = tran->StatusLevel;
    tran->StatusLevel = f.run.status_level_entry;
    int status = prepare_time_zero(f);
    tran->StatusLevel = framed;
    return status;
}

void tran_independent(void *, const SweepRun &run, const char **name, const ceh_id **id)
{
    *name = "time";
    *id = run.data->TimeId;
}

int tran_define_outputs(void *self, SweepRun &run)
{
    auto &f = *static_cast<TranFrame *>(self);
    Tran2Data *tran = f.tran;
    CircuitData *data = run.data;
    TranOutput &out = f.run.output;
    out.sweep = run.sweep;
    DefineSolutionNamesToOutput(tran->NestLevel, 9, 0, 1, 0);
    if (!data->OptimizationRunning) {
        SetUpOutVars(f.analysis->name, tran->out_vars, out.outvars);
        // The output functions inside the variables are set up as in the
        // other analyses (one that cannot be is left out with its warning);
        // the transient computes no sensitivities, so what they ask is dropped.
        ceh_sensitivity_descriptor *asked = nullptr;
        if (!SetUpOutVarRequests(out.outvars, nullptr, &asked))
            return 1;
        ceh_free_sensitivity_descriptor(asked);
        DefineOutVarsToOutput(out.outvars, false);
    }
    // Measurement expressions read the solution of the circuit's own
    // transient by the same names the plot carries.
    if (data->CurrentAnalysis == f.analysis)
        ksle_define_solution(nullptr, tran_output_names_callback, tran);
    out.last_output_time = tran->StartTime;
    return 0;
}

int tran_start(void *self, SweepRun &run)
{
    auto &f = *static_cast<TranFrame *>(self);
    Tran2Data *tran = f.tran;
    CircuitData *data = run.data;
    if (f.continuing)
        return 0;
    if (data->ReinitPending) {
        ReinitializeDevices(33604);
        if (data->ErrorLevel > 3)
            return 1;
    }
    if (tran->StatusLevel > 3)
        status_printf("\n    Time = %le (Initial Time)", 0.0);
    if (tran->StartTime == 0 && tran->UseInitCond == 0 && tran->StatusLevel >= 0 && run.sweep)
        tran2_output_solution_point(tran, f.run.output, 0.0);
    return store_line_delay(tran) ? 0 : 1;
}

void tran_points(void *self, SweepRun &run)
{
    auto &f = *static_cast<TranFrame *>(self);
    Tran2Data *tran = f.tran;
    CircuitData *data = run.data;
    if (f.continuing) {
        if (!store_line_delay(tran) || !tran_analysis(tran, f.run))
            data->ErrorLevel = std::max(data->ErrorLevel, 4);
        return;
    }
    if (!tran_analysis(tran, f.run)) {
        data->ErrorLevel = std::max(data->ErrorLevel, 4);
        return;
    }
    // The co-simulation keeps the run open for its intervals and ends it
    // with tran_cosim_end.
    f.keep_open = tran->cosim_step != nullptr;
    if (!f.keep_open)
        f.result = f.run.status_level_entry;
}

void tran_before_close(void *self, SweepRun &run)
{
    auto &f = *static_cast<TranFrame *>(self);
    // The head goes with its sweep: nothing may ask it for names.
    if (run.sweep)
        ksle_forget_solution(nullptr);
    f.run.output.sweep = nullptr;
}

void tran_release(void *self, SweepRun &run)
{
    auto &f = *static_cast<TranFrame *>(self);
    Tran2Data *tran = f.tran;
    if (f.keep_open)
        return;
    clear_tr_analysis_state(nullptr);
    // Later analyses see the sources at time zero again.
    set_variable(run.data->TimeId, 0.0);
    tran2_exit_analysis(0, nullptr, f.analysis);
    // Every run starts from the settings the analysis was created with.
    tran->StatusLevel = f.run.status_level_entry;
    tran->TimeStepControl = f.run.time_step_control_entry;
    tran->MaxTimeStep = f.max_step_entry;
    tran->MinTimeStep = f.min_step_entry;
    tran->max_order = f.max_order_entry;
}

} // namespace

int lbTranDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *path, const char *title,
                     int level)
{
    auto *tran = analysis ? static_cast<Tran2Data *>(analysis->private_record) : nullptr;
    if (!gCircuit || !tran)
        return 0;
    TranFrame f;
    f.analysis = analysis;
    f.tran = tran;
    f.path = path;
    f.run.status_level_entry = tran->StatusLevel;
    f.run.time_step_control_entry = tran->TimeStepControl;
    f.max_step_entry = tran->MaxTimeStep;
    f.min_step_entry = tran->MinTimeStep;
    f.max_order_entry = tran->max_order;
    auto *cosim = static_cast<TranCosimStep *>(tran->cosim_step);
    f.continuing = cosim && cosim->end_time != 0.0;
    f.keep_open = f.continuing;
    const SweepDriver driver{.stage = "TRAN analysis",
                             .instance = tran->name,
                             .line_prefix = "TRAN ",
                             .status_level = &tran->StatusLevel,
                             .keep_no_plot_level = true,
                             .self = &f,
                             .prepare = tran_prepare,
                             .set_up_sweep = nullptr,
                             .independent = tran_independent,
                             .define_outputs = tran_define_outputs,
                             .start = tran_start,
                             .points = tran_points,
                             .before_close = tran_before_close,
                             .finish = nullptr,
                             .release = tran_release,
                             .own_closing_line = true};
    run_sweep_analysis(driver, analysis, path, title, level);
    return f.result;
}

int tran_cosim_end(Analysis *analysis)
{
    auto *tran = analysis ? static_cast<Tran2Data *>(analysis->private_record) : nullptr;
    auto *cosim = tran ? static_cast<TranCosimStep *>(tran->cosim_step) : nullptr;
    if (cosim)
        cosim->started = 0;
    clear_tr_analysis_state(nullptr);
    return tran2_exit_analysis(tran ? tran->StatusLevel : 0, nullptr, analysis);
}

void reinit_tran() { tran_stat_count() = {}; }
