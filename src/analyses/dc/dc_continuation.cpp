// DC continuation: carries the operating point along a swept parameter. Each
// goal is first approached by a parameter step with a tangent predictor; once a
// step fails the engine follows the solution curve by pseudo-arc-length steps
// (bordered Newton corrector), which passes folds where the parameter turns
// back, and reaches the goals the path passes by interpolation and Newton.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "admin/reinit.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

constexpr const char *kPlace = "arc-length continuation";

int equations() { return gCircuit->NumUnknowns; }

int alloc_point(DcPathPoint *point, int n)
{
    point->vector = static_cast<double *>(MMalloc(sizeof(double) * (n + 1)));
    if (!point->vector) {
        PrintErrorMessages(9, nullptr, "Insufficient memory.\n");
        return 0;
    }
    std::fill(point->vector, point->vector + n + 1, 0.0);
    point->valid = 0;
    return 1;
}

void copy_point(const DcPathPoint &from, DcPathPoint *to, int n)
{
    to->valid = from.valid;
    to->parameter = from.parameter;
    std::copy(from.vector, from.vector + n + 1, to->vector);
    to->vector[0] = 0.0;
}

double inner(const double *a, const double *b, int n)
{
    double sum = 0.0;
    for (int i = 1; i <= n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// A failure of the engine: an error with error mode 5, otherwise status text
// only, with the circuit's level cleared so that the caller can try another aid.
void report(const DcContinuation *c, const char *text)
{
    if (c->error_mode == 5) {
        PrintErrorMessages(5, kPlace, "%s", text);
    } else {
        status_printf("%s", text);
        if (gCircuit->ErrorLevel != 9)
            gCircuit->ErrorLevel = 0;
    }
}

// w = -dRHS/dp by a forward difference; the matrix and RHS are left at p
// (the matrix loaded when loadMatrix is set).
int rhs_sensitivity(DcContinuation *c, double p, int loadMatrix, double *w)
{
    CircuitData *data = gCircuit;
    int n = equations();
    DcCircuitState *state = dc_state();
    double h = c->parameter_scale > 0.0 ? 9.4e-8 * c->parameter_scale : 9.4e-8;
    h = std::max(h, 9.4e-13);
    int saved_mode = c->error_mode;
    c->error_mode = 0;
    int failed = dcSetSweepVariable(c, p + h);
    c->error_mode = saved_mode;
    if (failed)
        return 3;
    dcClearRHS();
    dcLoad(0.0, 0);
    if (data->ErrorLevel < 4) {
        std::copy(state->rhs, state->rhs + n + 1, w);
        c->error_mode = 0;
        failed = dcSetSweepVariable(c, p);
        c->error_mode = saved_mode;
        if (failed)
            return 3;
        // A load of the matrix clears the right-hand side with it.
        if (!loadMatrix)
            dcClearRHS();
        dcLoad(0.0, loadMatrix);
        if (loadMatrix)
            state->rhs[0] = 0.0;
    }
    if (data->ErrorLevel >= 4) {
        if (c->dc->StatusLevel == 2 || c->dc->StatusLevel == 3)
            status_printf("\n");
        if (c->error_mode == 5)
            PrintErrorMessages(data->ErrorLevel, nullptr, nullptr);
        else if (data->ErrorLevel != 9)
            data->ErrorLevel = 0;
        return 6;
    }
    for (int i = 0; i <= n; ++i)
        w[i] = -(w[i] - state->rhs[i]) / h;
    w[0] = 0.0;
    return 0;
}

// Factors the loaded matrix: refactoring keeps the pivot order unless it fails.
int factor(DcContinuation *c, double p, int reorder, double *w)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    int code = 0;
    // The condition estimate needs the norm of the loaded matrix, taken
    // before the factors overwrite its elements.
    bool annotate = c->dc->StatusLevel > 4;
    double norm = annotate ? spNorm(data->Matrix) : 0.0;
    if (!reorder) {
        // The first solve with these factors is the one of w (arc_newton):
        // the factorisation substitutes it forward beside its own work.
        code = spFactorForSolve(data->Matrix, w, state->rhs);
        if (code == 9)
            return 10;
        if (code != 0) {
            spStripFills(data->Matrix);
            if (int result = rhs_sensitivity(c, p, 1, w))
                return result;
            if (annotate)
                norm = spNorm(data->Matrix);
            reorder = 1;
        }
    }
    if (reorder)
        code = spOrderAndFactor(data->Matrix, state->rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
    if (annotate) {
        int error = 0;
        double condition = spCondition(data->Matrix, norm, &error);
        if (error == 7)
            status_printf("\n    Matrix is singular.\n");
        else
            status_printf("\n    Condition number = %g.\n", 1.0 / condition);
    }
    if (code >= 4) {
        if (c->error_mode == 5)
            PrintErrorMessages(code, nullptr, nullptr);
        else if (data->ErrorLevel != 9)
            data->ErrorLevel = 0;
        return 10;
    }
    return 0;
}

// The tangent at p: direction = J^-1 dRHS/dp with parameter component 1.
int tangent(DcContinuation *c, double p)
{
    int n = equations();
    double *w = dc_state()->work;
    if (int result = rhs_sensitivity(c, p, 1, w))
        return result;
    if (int result = factor(c, p, 1, w))
        return result;
    for (int i = 0; i <= n; ++i)
        w[i] = -w[i];
    spSolve(gCircuit->Matrix, w, c->direction.vector);
    c->direction.vector[0] = 0.0;
    c->direction.parameter = 1.0;
    c->direction.valid = 1;
    return 0;
}

void backup_solutions(DcContinuation *c, double parameter)
{
    int n = equations();
    if (c->previous.valid)
        copy_point(c->previous, &c->before_previous, n);
    copy_point(c->current, &c->previous, n);
    dcCopy_gCircuitSolution(&c->current, parameter);
}

int parameter_step(DcContinuation *c, double goal)
{
    CircuitData *data = gCircuit;
    int n = equations();
    std::copy(c->current.vector, c->current.vector + n + 1, data->Solution);
    if (int result = tangent(c, c->current.parameter))
        return result;
    // One Euler step along the tangent towards the goal.
    double scale = (goal - c->current.parameter) / c->direction.parameter;
    for (int i = 1; i <= n; ++i)
        data->Solution[i] = c->current.vector[i] + scale * c->direction.vector[i];
    if (int result = dcSetSweepVariable(c, goal))
        return result;
    int result = dcTryNewton(c->dc, nullptr);
    if (result == 0)
        backup_solutions(c, goal);
    return result;
}

void normalize_direction(DcContinuation *c)
{
    int n = equations();
    double s = c->parameter_scale;
    double *t = c->direction.vector;
    double m = std::sqrt(inner(t, t, n) + (c->direction.parameter / s) * (c->direction.parameter / s));
    if (m > 0.0) {
        for (int i = 1; i <= n; ++i)
            t[i] /= m;
        c->direction.parameter /= m;
    }
    bool flip;
    if (c->previous.valid) {
        double along = 0.0;
        for (int i = 1; i <= n; ++i)
            along += t[i] * (c->current.vector[i] - c->previous.vector[i]);
        along += c->direction.parameter * (c->current.parameter - c->previous.parameter) / (s * s);
        flip = along < 0.0;
    } else {
        flip = c->increasing ? c->direction.parameter < 0.0 : c->direction.parameter > 0.0;
    }
    if (flip) {
        for (int i = 1; i <= n; ++i)
            t[i] = -t[i];
        c->direction.parameter = -c->direction.parameter;
    }
}

bool kcl_satisfied(const DcAnalysisData *dc)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    const double *rhs = state->rhs, *abs_sum = state->abs_sum;
    const double rel = data->I_RelTol, floor = 100.0 * data->I_AbsTol;
    int n = equations(), failed = 0;
    double largest = 0.0;
    for (int i = 1; i <= n; ++i) {
        double residual = std::fabs(rhs[i]);
        largest = std::max(largest, residual);
        if (residual > rel * abs_sum[i] + floor && !failed)
            failed = i;
    }
    if (failed) {
        if (dc->StatusLevel == 3)
            status_printf("f");
        // A run that ends here names this equation in its failure report.
        data->DCFailedUnknown = failed;
    }
    dcAprioriAnnotation(dc, largest);
    return !failed;
}

// Bordered Newton corrector at most passes times from the predicted point at
// *p; returns the passes plus one on convergence, 0 when it fails, and a
// negative result code on a load or factoring failure.
int arc_newton(DcContinuation *c, int passes, double *p)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    DcAnalysisData *dc = c->dc;
    int n = equations();
    double s = c->parameter_scale;
    double *t = c->direction.vector;
    double tp = c->direction.parameter;
    double *w = state->work;
    double *z0 = state->delta;
    double *z1 = state->previous;
    for (int pass = 0; pass < passes; ++pass) {
        if (dc->CountIterations)
            ++dc->IterationCount;
        if (int result = rhs_sensitivity(c, *p, 1, w))
            return -result;
        bool converged = kcl_satisfied(dc);
        if (int result = factor(c, *p, pass == 0, w))
            return -result;
        spSolve(data->Matrix, w, z1);
        spSolve(data->Matrix, state->rhs, z0);
        z0[0] = z1[0] = 0.0;
        // The two products along the tangent in one pass, each summed in
        // the order inner() sums it.
        double along0 = 0.0, along1 = 0.0;
        for (int i = 1; i <= n; ++i) {
            along0 += t[i] * z0[i];
            along1 += t[i] * z1[i];
        }
        double dp = -along0 / (tp / (s * s) - along1);
        if (!std::isfinite(dp) || std::fabs(dp) > s)
            return -11;
        for (int i = 1; i <= n; ++i)
            z0[i] -= dp * z1[i];
        double limit = 1.0;
        if (dcLimitDeltaSolution(5, z0, &limit, dc) && limit > 0.0 && limit < 1.0)
            dp *= limit;
        *p += dp;
        double largest_update = 0.0;
        double *solution = data->Solution;
        const double v_abs = data->V_AbsTol, v_rel = data->V_RelTol;
        int too_large = 0;
        for (int i = 1; i <= n; ++i) {
            double step = std::fabs(z0[i]);
            largest_update = std::max(largest_update, step);
            double x = solution[i];
            if (step > v_abs + v_rel * std::fabs(x) && !too_large)
                too_large = i;
            solution[i] = x + z0[i];
        }
        if (too_large && converged) {
            if (dc->StatusLevel == 3)
                status_printf("x");
            data->DCFailedUnknown = too_large;
        }
        if (too_large)
            converged = false;
        dcAposterioriAnnotation(dc, largest_update);
        if (!converged)
            continue;
        if (!state->confirm || state->confirm_toggle) {
            state->confirm_toggle = 0;
            data->DCFailedUnknown = 0;
            if (dc->StatusLevel == 3)
                status_printf(":");
            return pass + 1 + 1;
        }
        state->confirm_toggle = 1;
    }
    return 0;
}

// Predicts along the tangent from the previous point and corrects; returns
// the corrector's count (0 on rejection) or a negative result code.
int arc_length_step(DcContinuation *c, double *p)
{
    CircuitData *data = gCircuit;
    int n = equations();
    if (c->maximum_step > 0.0 && c->maximum_step < c->step)
        c->step = c->maximum_step;
    for (int i = 1; i <= n; ++i)
        data->Solution[i] = c->previous.vector[i] + c->step * c->direction.vector[i];
    data->Solution[0] = 0.0;
    *p = c->previous.parameter + c->step * c->direction.parameter;
    if (c->dc->StatusLevel > 2) {
        status_printf("%s %g  Step=%.10g  ", c->direction.parameter < 0.0 ? "Rev" : "Fwd", *p, c->step);
        if (c->dc->StatusLevel > 3)
            status_printf("\n");
        status_fflush(stdout);
    }
    int k = arc_newton(c, std::min(c->dc->MaxIters, 25), p);
    if (c->dc->StatusLevel == 3)
        status_printf("\n");
    if (k == -1 || k == -11)
        return 0;
    return k;
}

// Adapts the step to the corrector's effort; 1 when the step was accepted.
int update_step(DcContinuation *c, int k, double p)
{
    if (k >= 1) {
        if (c->dc->StatusLevel > 2)
            status_printf("   Arclength Newton-Raphson converged at %.15g.\n", p);
        dcCopy_gCircuitSolution(&c->current, p);
        c->last_step = c->step;
        if (k <= 2 && !c->rejected)
            c->step *= 2.0;
        else if (k <= 6 && !c->rejected)
            c->step *= 1.4142135623730951;
        else if (k > 16)
            c->step *= 0.25;
        else if (k > 10)
            c->step *= 0.5;
        c->rejected = 0;
        return 1;
    }
    c->rejected = 1;
    c->step /= 2.1;
    if (c->dc->StatusLevel > 2)
        status_printf("    rejected.\n");
    return 0;
}

// Node voltages first: a branch current is named only when no node moves.
int fastest_unknown(const DcContinuation *c)
{
    auto fastest_in = [c](int first, int last) {
        int fastest = 0;
        double largest = 0.0;
        for (int i = first; i <= last; ++i) {
            if (std::fabs(c->direction.vector[i]) > largest) {
                largest = std::fabs(c->direction.vector[i]);
                fastest = i;
            }
        }
        return fastest;
    };
    int node = fastest_in(1, gCircuit->NumNodes);
    return node ? node : fastest_in(gCircuit->NumNodes + 1, equations());
}

int arc_length_loop(DcContinuation *c)
{
    CircuitData *data = gCircuit;
    int n = equations();
    if (c->step <= 0.0)
        c->step = 1.0;
    std::copy(c->current.vector, c->current.vector + n + 1, data->Solution);
    if (int result = tangent(c, c->current.parameter))
        return result;
    normalize_direction(c);
    if (c->previous.valid)
        copy_point(c->previous, &c->before_previous, n);
    copy_point(c->current, &c->previous, n);
    c->current.valid = 0;
    bool step_limit = false, too_small = false;
    for (;;) {
        SimCheck();
        double p = 0.0;
        int k = arc_length_step(c, &p);
        if (k < 0)
            return -k;
        int accepted = update_step(c, k, p);
        if (data->ErrorLevel >= 4)
            return 0;
        step_limit = c->step_budget < 0;
        --c->step_budget;
        too_small = c->step < c->minimum_step;
        if (accepted || step_limit || too_small)
            break;
    }
    if (step_limit) {
        // Every corrector converged, so no test names an equation: the one the
        // path runs along fastest is where the circuit fails to settle.
        if (data->DCFailedUnknown == 0)
            data->DCFailedUnknown = fastest_unknown(c);
        report(c, c->error_mode == 5 ? "    Step limit exceeded.\n" : "  Step limit exceeded.\n");
        return 7;
    }
    if (too_small) {
        report(c, "    Cannot sweep to desired level.\n");
        return 9;
    }
    return 0;
}

bool straddled(const DcContinuation *c, double goal)
{
    if (!c->previous.valid)
        return false;
    double a = std::min(c->previous.parameter, c->current.parameter);
    double b = std::max(c->previous.parameter, c->current.parameter);
    return goal >= a && goal <= b;
}

void back_up(DcContinuation *c)
{
    int n = equations();
    c->step = c->last_step * 0.5;
    copy_point(c->previous, &c->current, n);
    c->previous.valid = 0;
    if (c->before_previous.valid) {
        copy_point(c->before_previous, &c->previous, n);
        c->before_previous.valid = 0;
    }
}

// Interpolates between the two path points around the goal and runs Newton at
// it; 0 when the goal is reached.
int handle_straddled_goal(DcContinuation *c, double goal)
{
    CircuitData *data = gCircuit;
    int n = equations();
    if (c->dc->StatusLevel > 2)
        status_printf("   Calculating solution at %.10g. ", goal);
    double span = c->current.parameter - c->previous.parameter;
    double f = span != 0.0 ? (goal - c->previous.parameter) / span : 0.0;
    for (int i = 1; i <= n; ++i)
        data->Solution[i] = c->previous.vector[i] + f * (c->current.vector[i] - c->previous.vector[i]);
    data->Solution[0] = 0.0;
    int result = dcSetSweepVariable(c, goal);
    if (result == 0)
        result = dcTryNewton(c->dc, nullptr);
    if (c->dc->StatusLevel > 2 && result == 0)
        status_printf("   Newton-Raphson converged at %.10g.\n", goal);
    if (result != 0) {
        if (data->ErrorLevel != 9)
            data->ErrorLevel = 0;
        back_up(c);
        return 1;
    }
    if (c->previous.valid)
        copy_point(c->previous, &c->before_previous, n);
    ++c->interpolation_count;
    dcCopy_gCircuitSolution(&c->previous, goal);
    return 0;
}

int out_of_bounds(DcContinuation *c)
{
    double p = c->current.parameter;
    if (p >= c->lower_bound && p <= c->upper_bound)
        return 0;
    char text[400];
    std::snprintf(text, sizeof text,
                  "    Value of `%s' went out of range during arc-length continuation.\n        The value is %g.  "
                  "The range is %g to %g.\n",
                  c->sweep.name ? c->sweep.name : "", p, c->lower_bound, c->upper_bound);
    report(c, text);
    return 2;
}

// A path point that is not a sweep point is written when the analysis asks
// for every solution; the inserted point keeps it from being written twice.
int output_intermediate(DcContinuation *c)
{
    if (c->internal || !c->write_intermediate || !c->dc->OutputAllSolns || !c->current.valid ||
        c->sweep.current < 1 || c->current.parameter == c->sweep.points[c->sweep.current - 1])
        return 0;
    return c->write_intermediate(c, c->write_context);
}

} // namespace

void dcCopy_gCircuitSolution(DcPathPoint *point, double parameter)
{
    int n = equations();
    std::copy(gCircuit->Solution, gCircuit->Solution + n + 1, point->vector);
    point->vector[0] = 0.0;
    point->parameter = parameter;
    point->valid = 1;
}

int dcSetSweepVariable(DcContinuation *c, double value)
{
    CircuitData *data = gCircuit;
    if (!c->sweep.set(c->sweep.context, value))
        return 3;
    if (data->ReinitPending) {
        ReinitializeDevices(0x8245);
        if (data->ErrorLevel >= 4) {
            if (c->error_mode != 5 && data->ErrorLevel != 9)
                data->ErrorLevel = 0;
            return 3;
        }
    }
    return 0;
}

DcContinuation *dcOpenContinuation(const DcSweepParameter &sweep, DcAnalysisData *dc, int usePresentSolution,
                                   int stepBudget, double maxShrinkage, double arcMaxStep, double arcLevelMaxStep,
                                   int minGiven, double arcMinValue, int maxGiven, double arcMaxValue, int convMode)
{
    int n = equations();
    auto *c = static_cast<DcContinuation *>(MMalloc(sizeof(DcContinuation)));
    if (!c) {
        PrintErrorMessages(9, nullptr, "Insufficient memory.\n");
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    if (!alloc_point(&c->current, n) || !alloc_point(&c->previous, n) || !alloc_point(&c->before_previous, n) ||
        !alloc_point(&c->direction, n)) {
        dcCloseContinuation(c);
        return nullptr;
    }
    c->size = n;
    c->dc = dc;
    c->sweep = sweep;
    c->use_present_solution = usePresentSolution;
    c->step_budget = stepBudget;
    c->shrinkage = maxShrinkage;
    c->minimum_step = maxShrinkage * 1.0;
    c->maximum_step = arcMaxStep;
    c->level_maximum_step = arcLevelMaxStep;
    c->conv_mode = convMode;
    c->step = 1.0;
    c->error_mode = 5;
    c->interpolations_per_step = 5;
    double lo = 0.0, hi = 0.0;
    if (sweep.count > 0) {
        lo = hi = sweep.points[0];
        for (int i = 1; i < sweep.count; ++i) {
            lo = std::min(lo, sweep.points[i]);
            hi = std::max(hi, sweep.points[i]);
        }
    }
    c->sweep_minimum = lo;
    c->sweep_maximum = hi;
    double span = hi - lo;
    c->lower_bound = minGiven ? std::min(arcMinValue, lo) : lo - span;
    c->upper_bound = maxGiven ? std::max(arcMaxValue, hi) : hi + span;
    c->parameter_scale = span != 0.0 ? span : 1.0;
    c->increasing = !(sweep.count >= 2 && !(sweep.points[1] > sweep.points[0]));
    return c;
}

void dcCloseContinuation(DcContinuation *c)
{
    if (!c)
        return;
    for (DcPathPoint *point : {&c->current, &c->previous, &c->before_previous, &c->direction})
        if (point->vector)
            MMfree(point->vector);
    MMfree(c);
}

int dcContinueToNextSweepPoint(DcContinuation *c)
{
    CircuitData *data = gCircuit;
    double goal = c->sweep.points[c->sweep.current];
    // Every matrix load of a step starts with a clear (dcLoad, the Newton
    // engines), so the elements the last factorisation read back as zeros
    // need no second zeroing.
    SpLoadsFollowClears promise(data->Matrix);
    for (;;) {
        SimCheck();
        if (!straddled(c, goal)) {
            if (int result = output_intermediate(c))
                return result;
            if (int result = out_of_bounds(c))
                return result;
            // More goals interpolated than a step should pass: shorten the step.
            if (c->interpolation_count > c->interpolations_per_step)
                c->step = std::min(c->step, c->last_step * c->interpolations_per_step / c->interpolation_count);
            c->interpolation_count = 0;
            int result = c->arc_length_mode ? arc_length_loop(c) : parameter_step(c, goal);
            if (result != 0) {
                if (c->arc_length_mode || data->ErrorLevel >= 4)
                    return result;
                c->arc_length_mode = 1;
                if (c->dc->StatusLevel > 2)
                    status_printf("\nSwitching to arc-length continuation.\n\n");
                // Newton left the circuit somewhere past the failed goal; the
                // path starts again from the last solved point.
                std::copy(c->current.vector, c->current.vector + equations() + 1, data->Solution);
                continue;
            }
            if (!c->arc_length_mode)
                return 0;
            if (!straddled(c, goal))
                continue;
        }
        if (!c->arc_length_mode)
            return 0;
        if (handle_straddled_goal(c, goal) == 0)
            return 0;
    }
}

int dcDoContinuation(DcContinuation *c)
{
    if (c->current.valid)
        return dcContinueToNextSweepPoint(c);
    DcSolveContext context{c->dc, c->use_present_solution, c->conv_mode, c->sweep.count, c};
    return dcGetInitialSolution(&context);
}
