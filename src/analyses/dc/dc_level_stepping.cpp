// Source-level and shunt stepping: the continuation engine run along an
// internal two-point sweep from a circuit that is easy to solve (sources off,
// or every node tied to ground by a near short) to the real circuit.
#include <algorithm>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/load_context.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "devices/devices.h"
#include "utils/utils.h"

// Solves a hard circuit by moving one parameter from an easy value to its real one. Each strategy
// describes its parameter as a setter with two points and passes it to
// dcDoSourceOrRshuntOrNodesetStepping, which solves at the first point and follows the solution to
// the second by continuation. The setters write process-wide DC state that later loads read, so
// each strategy puts its flag or level back after the run, failed or not. Result 0 is success
// throughout.
const char *const dcSweepTypeNames[5] = {"Newton-Raphson", "source-level sweep", "reverse source-level sweep",
                                         "rshunt sweep", "nodeset sweep"};

int dcGetConvMode(int kind)
{
    switch (kind) {
    case 1:
        return 4;
    case 2:
        return 6;
    case 3:
        return 5;
    default:
        return 0;
    }
}

namespace {

// A setter returns nonzero for success; the stepping driver gives up with 3 on zero.
int set_source_level(void *, double value)
{
    dcSetSourceLevel(value);
    return 1;
}

// Takes effect through dcGetGminValue at the next dcLoad, while RshuntStepping is set.
int set_log_rshunt(void *, double value)
{
    dc_state()->log_rshunt = value;
    return 1;
}

int set_log_nodeset_scale(void *, double value)
{
    dc_state()->log_nodeset_scale = value;
    return 1;
}

} // namespace

// The sweep keeps a pointer to `points`, so the caller's array must live as long as the sweep is
// in use.
void dcSetUpNodesetSweep(DcSweepParameter *sweep, double points[2])
{
    points[0] = 0.0;
    points[1] = 10.0;
    *sweep = DcSweepParameter{set_log_nodeset_scale, nullptr, points, 2, 0, "logNodesetScale"};
}

int dcCircuitHasNodesets() { return gNodesetFlags.nodesets_present || dc_state()->nodeset_present; }

void dcSetNodesetsActive(int active)
{
    // Both copies are set because each DC load copies nodeset_active over the context's flag; a
    // change to the context alone would be lost.
    dc_state()->nodeset_active = active;
    load_context()->nodeset_loading = active;
}

// Finds a solution with the nodesets on and turns them off again on both paths. After a stepping
// run that succeeded, a plain Newton solve follows, since the solution must hold without the
// nodesets; a hybrid result is returned as it came.
int dcFindNodesetSolution(DcContinuation *c)
{
    DcAnalysisData *dc = c->dc;
    double points[2];
    DcSweepParameter sweep{};
    dcSetUpNodesetSweep(&sweep, points);
    if (dc->StatusLevel > 2)
        status_printf("Turning nodesets on.\n");
    dcSetNodesetsActive(1);
    int result;
    bool hybrid = c->conv_mode == 0 || c->conv_mode == 7;
    if (hybrid) {
        DcSolveContext context{dc, c->use_present_solution, c->conv_mode, 0, c};
        result = dcHybridSolveWithNodeset(&context);
        ClearErrors();
        gCircuit->ErrorLevel = 0;
    } else {
        result = dcDoSourceOrRshuntOrNodesetStepping(sweep, c, dc, 4, 0);
    }
    dcSetNodesetsActive(0);
    // The circuit itself carries no trace of the nodesets once they are off.
    dc_state()->log_nodeset_scale = 0.0;
    if (dc->StatusLevel > 2)
        status_printf("Turning nodesets off.\n");
    if (!hybrid && result == 0)
        result = dcTryNewton(dc, nullptr);
    return result;
}

// Limits come from the parent continuation if there is one, else from the analysis. The
// continuation opened here is closed on each path that follows.
int dcDoSourceOrRshuntOrNodesetStepping(DcSweepParameter &sweep, DcContinuation *parent, DcAnalysisData *dc,
                                        int kind, int errorMode)
{
    CircuitData *data = gCircuit;
    int parent_mode = parent ? parent->error_mode : errorMode;
    if (!sweep.set(sweep.context, sweep.points[0]))
        return 3;
    (void)parent_mode;
    double span = sweep.points[1] - sweep.points[0];
    // At least 1000 steps: a parent budget of 200 is raised to 1000, one of 5000 is kept.
    int budget = std::max(parent ? parent->step_budget : 0, 1000);
    double shrinkage = parent ? parent->shrinkage : (dc->MaxShrinkage > 0.0 ? dc->MaxShrinkage : 1e-5);
    double max_step = parent ? parent->level_maximum_step : dc->ArcLevelMaxStep;
    int use_present = parent ? parent->use_present_solution : 0;
    int conv_mode = parent ? parent->conv_mode : 0;
    // The parameter may stray one span beyond either end, since an arc can turn back. For the
    // shunt sweep from -6 to 12 the span is 18 and the bounds are -24 and 30.
    DcContinuation *c = dcOpenContinuation(sweep, dc, use_present, budget, shrinkage, max_step, 0.0, 1,
                                           sweep.points[0] - span, 1, sweep.points[1] + span, conv_mode);
    if (!c)
        return 12;
    c->internal = 1;
    c->error_mode = errorMode;
    int n = data->NumUnknowns;
    int result = 0;
    if (kind == 1 || kind == 2) {
        // With source level 0 as the first point, the zero vector is the natural starting guess.
        std::fill(data->Solution, data->Solution + n + 1, 0.0);
    } else if (kind == 3 && !use_present && !dcFindApproximateSolution(dc)) {
        result = 5;
    } else if (kind == 4) {
        DcSolveContext context{dc, use_present, conv_mode, 2, c};
        result = dcGetInitialSolution(&context);
    }
    if (result == 0)
        result = dcTryNewton(dc, nullptr);
    if (result == 0) {
        // The converged first point becomes the continuation's current one, and index 1 makes the
        // second point its target. This must precede dcContinueToNextSweepPoint.
        dcCopy_gCircuitSolution(&c->current, sweep.points[0]);
        c->sweep.current = 1;
        c->arc_length_mode = 1;
        // The reverse sweep sets out towards falling source levels, into the margin below the
        // first point.
        if (kind == 2)
            c->increasing = 0;
        c->step *= 0.5;
        result = dcContinueToNextSweepPoint(c);
    } else if (errorMode != 5 && data->ErrorLevel != 9) {
        // A failed first point leaves no error level behind, except under error mode 5 or when
        // memory ran out (9).
        data->ErrorLevel = 0;
    }
    dcCloseContinuation(c);
    return result;
}

int dcSourceLevelStepping(DcContinuation *parent, DcAnalysisData *dc, int errorMode, int kind)
{
    if (dc->StatusLevel > 2)
        status_printf("Performing %ssourcelevel arc-length continuation.\n", kind == 1 ? "" : "reverse ");
    double points[2] = {0.0, 1.0};
    DcSweepParameter sweep{set_source_level, nullptr, points, 2, 0, "dcSourceLevel"};
    int result = dcDoSourceOrRshuntOrNodesetStepping(sweep, parent, dc, kind, errorMode);
    // Whatever happened, the circuit runs at full source level afterwards.
    dcSetSourceLevel(1.0);
    return result;
}

int dcRshuntStepping(DcContinuation *parent, DcAnalysisData *dc, int errorMode)
{
    CircuitData *data = gCircuit;
    if (dc->StatusLevel > 2)
        status_printf("\nPerforming Rshunt arc-length continuation.\n");
    double points[2] = {-6.0, 12.0};
    DcSweepParameter sweep{set_log_rshunt, nullptr, points, 2, 0, "logRshunt"};
    if (!dcInstallGminMtrxPtrs())
        return 5;
    // While this is set, dcLoad ties each node to ground with the stepped conductance, from 1e6 S
    // at the first point to 1e-12 S at the last. It is cleared before the result is looked at, so
    // a failure does not leave the shunts on.
    data->RshuntStepping = 1;
    int result = dcDoSourceOrRshuntOrNodesetStepping(sweep, parent, dc, 3, errorMode);
    data->RshuntStepping = 0;
    if (result != 0)
        return result;
    // The shunt of 1e-12 S at the last point goes the way of any Gmin.
    double gmin = 1e-12;
    return dcDoEliminateGmin(&gmin, dc);
}
