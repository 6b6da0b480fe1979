// The DC analysis component: its parameters, the strategies that find one
// operating point, and the driver that writes the point and reports failure.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "admin/reinit.h"
#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "analyses/analysis_params.h"
#include "analyses/output_variables.h"
#include "analyses/sweep_driver.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "utils/param_messages.h"
#include "utils/utils.h"

namespace {

// kLimitingMode comes out as 13 and kArcMaxStep is pinned to 15, so id 14 stays free. Inserting an
// enumerator in the middle shifts the implicit ids after it.
enum DcParamId {
    kSweepVar = 1, kSweepPlan, kMaxDeltaV, kMaxIters, kRestart, kNestLevel, kStatusLevel, kPrintOpPoint, kOutVar,
    kSensitivityVars, kDerivativeVars, kUseFiniteDiff, kLimitingMode, kArcMaxStep = 15, kArcLevelMaxStep,
    kArcMinValue, kArcMaxValue, kMaxStepRatio, kMaxShrinkage, kOutputAllSolns, kConvMode, kDevOpPtLevel,
};

constexpr int kSet = 0x1;
// Rows are told apart by their id, not by position, so their order may differ from the enum.
ParamDef dcParams[] = {
    {kSweepVar, "SweepVar", 0, "Name of variable or parameter to be swept", kSet, nullptr, 0x20},
    {kSweepPlan, "SweepPlan", 0, "Stim instance/path name for sweep values (repeatable)", kSet, nullptr, 0x50},
    {kMaxDeltaV, "MaxDeltaV", 0, "Max change in node voltage allowed per iteration", kSet, "V", 0x4},
    {kConvMode, "ConvMode", 0, "Convergence algorithm selection", kSet, nullptr, 0x2},
    {kMaxIters, "MaxIters", 0, "Max number of iterations", kSet, nullptr, 0x2},
    {kNestLevel, "NestLevel", 0, "Levels of subcircuits to output", kSet, nullptr, 0x2},
    {kStatusLevel, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, 0x2},
    {kOutVar, "OutVar", 0, "Variable or parameter to output (repeatable)", kSet, nullptr, 0x60},
    {kPrintOpPoint, "PrintOpPoint", 0, "Print operating point", kSet, nullptr, 0x1},
    {kRestart, "Restart", 0, "Do not use previous solution as initial guess", kSet, nullptr, 0x2},
    {kUseFiniteDiff, "UseFiniteDiff", 0, "Use finite differences for sensitivities/derivatives", kSet, nullptr, 0x1},
    {kLimitingMode, "LimitingMode", 0, "Select limiting mode", kSet, nullptr, 0x2},
    {kArcMaxStep, "ArcMaxStep", 0, "Maximum arc-length step", kSet, nullptr, 0x4},
    {kArcLevelMaxStep, "ArcLevelMaxStep", 0, "Maximum arc-length step for source-level continuation", kSet, nullptr,
     0x4},
    {kArcMinValue, "ArcMinValue", 0, "Minimum value for parameter during arclength continuation", kSet, nullptr, 0x4},
    {kArcMaxValue, "ArcMaxValue", 0, "Maximum value for parameter during arclength continuation", kSet, nullptr, 0x4},
    {kMaxStepRatio, "MaxStepRatio", 0, "Ratio of maximum to given number of steps", kSet, nullptr, 0x4},
    {kMaxShrinkage, "MaxShrinkage", 0, "Maximum step shrinkage", kSet, nullptr, 0x4},
    {kOutputAllSolns, "OutputAllSolns", 0, "Output solution at all internal steps when sweeping", kSet, nullptr, 0x1},
    {kDevOpPtLevel, "DevOpPtLevel", 0, "Levels of DC Operating Point Data to output", kSet, nullptr, 0x2},
};
constexpr int kDcParamCount = sizeof dcParams / sizeof dcParams[0];
// The enum has 22 ids but the table 20 rows, since kSensitivityVars and kDerivativeVars have no
// row here. A new row has to change this number too.
static_assert(kDcParamCount == 20);

// Grows the array by exactly one pointer and stores a saved copy of the name in the new slot. A
// null return means nothing was appended; the caller then keeps its old pointer and count.
char **append_name(char **list, int count, const char *name)
{
    auto **grown = static_cast<char **>(qcl_realloc(list, (count + 1) * sizeof(char *)));
    if (grown)
        grown[count] = StringSave(name);
    return grown;
}

// A kind that cannot evaluate its operating point fails the run.
void compute_operating_points() { device_failure_level(call_op_point(), "OpPoint"); }

// Callback through which a continuation moves the swept quantity. The context must be the
// SweepVariable the run was set up with.
int set_swept_variable(void *context, double value)
{
    auto *sv = static_cast<SweepVariable *>(context);
    return SetSweepValue(sv->id, value, 0);
}

// Stands in for set_swept_variable when there is no sweep; 1 reports success.
int set_nothing(void *, double) { return 1; }

// An unswept DC plot still names its independent: the frequency, 0 at DC.
const ceh_id *dc_frequency_id()
{
    const CircuitVariableServices *services = circuit_variable_services();
    return services && services->builtin ? services->builtin("freq") : nullptr;
}

// What writing one DC point takes: the sweep it belongs to, the point record
// of the output and the output variables.
struct PointWriter {
    SweepVariable *sv;
    // When false, sv is not read and the point is written at an independent value of 0.
    bool swept;
    out_sweep *sweep;
    // Array of vector pointers indexed by output slot; slots 0 and 1 are refilled for each point.
    void **solution;
    OutputVariables *outvars;
};

// Writes the circuit's solution as the sweep's current point; the output's status.
int write_solution_point(PointWriter &w)
{
    CircuitData *data = gCircuit;
    // Entry 0 of the solution is skipped: unknowns count from 1, node voltages first and branch
    // currents after them. With NumNodes = 3 and 5 unknowns, slot 0 starts at entry 1 and slot 1
    // at entry 4.
    w.solution[0] = data->Solution + 1;
    w.solution[1] = data->Solution + data->NumNodes + 1;
    // Output variables may read device operating points, so these are brought up to date before
    // OutVarsToSlots evaluates anything. Without output variables the work is skipped.
    if (!w.outvars->ids.empty())
        compute_operating_points();
    if (w.swept) {
        SetOutputSweepValueFromSweep(w.sv, w.sweep);
    } else {
        ip_pvalue zero{};
        zero.type = SYM_REAL;
        out_set_sweep_value(w.sweep, &zero);
    }
    const int *kinds = OutVarsToSlots(*w.outvars, w.solution);
    return out_write_solution_vector(w.solution, kinds);
}

// OutputAllSolns: an arc-length point between two sweep points becomes a sweep
// point of its own, inserted before the goal being reached, and is written
// from the path point's vector.
int write_intermediate_point(DcContinuation *c, void *context)
{
    CircuitData *data = gCircuit;
    auto &w = *static_cast<PointWriter *>(context);
    SweepVariable *sv = w.sv;
    // Index of the goal still being reached. With points {0, 1, 2}, a goal at index 1 and a path
    // point at 0.4, the array becomes {0, 0.4, 1, 2} and the goal moves to index 2.
    int index = c->sweep.current;
    auto *grown = static_cast<double *>(gmem_kv_realloc(sv->points, sv->count + 1, sizeof(double)));
    if (!grown) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return 12;
    }
    // Shifts the goal and everything after it up by one; the ranges overlap, hence memmove.
    std::memmove(grown + index + 1, grown + index, sizeof(double) * (sv->count - index));
    grown[index] = c->current.parameter;
    sv->points = grown;
    sv->capacity = ++sv->count;
    // The continuation and the sweep variable share one array. Reallocation may have moved it, so
    // both must get the new pointer and count or one would go on using freed memory.
    c->sweep.points = grown;
    c->sweep.count = sv->count;
    // The sweep has to stand on the inserted point while it is written; it goes back to the goal
    // at the end.
    sv->current = index;
    if (!SetSweepValueFromSweep(sv))
        return 4;
    // Output variables and operating points are evaluated at the path point.
    double *solution = data->Solution;
    // The path point lives in the continuation's own vector, so the circuit's solution pointer is
    // swapped for the length of the write and put back after it. Nothing may return between the
    // two assignments.
    data->Solution = c->current.vector;
    write_solution_point(w);
    data->Solution = solution;
    // The goal now sits one place further on, so continuing from here still aims at the same
    // parameter value.
    c->sweep.current = sv->current = index + 1;
    return 0;
}

} // namespace

namespace {

using fields::FieldCheck;

// The parameters a DC record reads through its rows; the names, the plan and
// the lists of output and sensitivity names are its own.
const fields::ParamField kDcFields[] = {
    ZV_FIELD(DcAnalysisData, kMaxDeltaV, Real, MaxDeltaV, ZV_GIVEN_INT(DcAnalysisData, MaxDeltaVGiven),
             .check = FieldCheck::NonNegative),
    ZV_FIELD(DcAnalysisData, kMaxIters, Rounded, MaxIters, {}, .check = FieldCheck::Positive, .initial = 250),
    ZV_FIELD(DcAnalysisData, kStatusLevel, Rounded, StatusLevel, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(DcAnalysisData, kArcMaxStep, Real, ArcMaxStep, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(DcAnalysisData, kArcLevelMaxStep, Real, ArcLevelMaxStep, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(DcAnalysisData, kMaxStepRatio, Real, MaxStepRatio, {}, .check = FieldCheck::AtLeastOne, .initial = 100.0),
    ZV_FIELD(DcAnalysisData, kMaxShrinkage, Real, MaxShrinkage, {}, .check = FieldCheck::Positive, .initial = 1e-5),
    ZV_FIELD(DcAnalysisData, kConvMode, Rounded, ConvMode, ZV_GIVEN_INT(DcAnalysisData, ConvModeGiven),
             .check = FieldCheck::UpTo, .refusal = "Expected a value between 0 and 7 for parameter `%s'.\n",
             .high = 7),
    ZV_FIELD(DcAnalysisData, kDevOpPtLevel, Rounded, DevOpPtLevel, {}, .check = FieldCheck::UpTo, .high = 5),
    ZV_FIELD(DcAnalysisData, kArcMinValue, Real, ArcMinValue, ZV_GIVEN_INT(DcAnalysisData, ArcMinValueGiven)),
    ZV_FIELD(DcAnalysisData, kArcMaxValue, Real, ArcMaxValue, ZV_GIVEN_INT(DcAnalysisData, ArcMaxValueGiven)),
    ZV_FIELD(DcAnalysisData, kNestLevel, Rounded, NestLevel, {}, .initial = 32767),
    ZV_FIELD(DcAnalysisData, kRestart, Rounded, Restart, {}, .initial = 1),
    ZV_FIELD(DcAnalysisData, kPrintOpPoint, Rounded, PrintOpPoint, {}, .flags = fields::kFieldNonzero),
    ZV_FIELD(DcAnalysisData, kUseFiniteDiff, Rounded, UseFiniteDiff, {}, .flags = fields::kFieldNonzero),
    ZV_FIELD(DcAnalysisData, kLimitingMode, Rounded, LimitingMode, {}),
    ZV_FIELD(DcAnalysisData, kOutputAllSolns, Rounded, OutputAllSolns, {}, .flags = fields::kFieldNonzero),
};

// Appends a name to one of the record's lists; false when memory ran out.
bool append_to(char ***list, int *count, const char *name)
{
    // On failure the record keeps its old list and count, which still match, so dcFreeData can
    // release them.
    char **grown = append_name(*list, *count, name);
    if (!grown)
        return false;
    *list = grown;
    ++*count;
    return true;
}

} // namespace

// Builds a DC record from the given parameters. A null return with *error set carries a message
// for the caller; when memory ran out, the message is printed here and *error stays null.
void *dcCreateAnalysisFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    // Zeroed memory makes every list null with a count of 0, so dcFreeData can take the record at
    // any stage of construction.
    auto *dc = static_cast<DcAnalysisData *>(qcl_calloc(1, sizeof(DcAnalysisData)));
    if (!dc) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    dc->name = StringSave(name ? name : "");
    fields::apply_defaults(kDcFields, dc);
    // The circuit's verbosity is the default level. It has to come after apply_defaults, which
    // would overwrite it, and before the parameters are assigned, so that a given StatusLevel
    // wins.
    dc->StatusLevel = gCircuit ? gCircuit->Verbose : 0;
    bool plan_given = false, out_of_memory = false;
    // The names: SweepVar, the lists, and the plan's instances, which are
    // resolved at set-up, when they exist.
    auto own = [&](const AnalysisParamView &p) -> OwnParam {
        bool plan = p.id == kSweepPlan;
        // Parameters other than the names are handed back to the kDcFields rows, which convert and
        // check them.
        if (!plan && p.id != kSweepVar && p.id != kOutVar && p.id != kSensitivityVars && p.id != kDerivativeVars)
            return kRowParam;
        const char *text = analysis_scalar_string(p.value);
        if (!text)
            return own_param(plan ? "Expected a device instance name for parameter `%s'.\n" : kExpectedString);
        if (p.id == kSweepVar) {
            // SweepVar is not repeatable: a second value replaces the first, so the earlier copy
            // is released. The other names accumulate in lists.
            qcl_free(dc->SweepVar);
            dc->SweepVar = StringSave(text);
        } else if (plan) {
            if (!dc->SweepPlan)
                dc->SweepPlan = static_cast<DcSweepPlan *>(qcl_calloc(1, sizeof(DcSweepPlan)));
            // The flag is shared with the refused handler, which uses it to tell lack of memory
            // from a bad value.
            out_of_memory = !dc->SweepPlan || !append_to(&dc->SweepPlan->names, &dc->SweepPlan->name_count, text);
            plan_given = true;
        } else {
            out_of_memory = p.id == kOutVar            ? !append_to(&dc->OutVars, &dc->OutVarCount, text)
                            : p.id == kSensitivityVars ? !append_to(&dc->SensitivityNames, &dc->SensitivityCount, text)
                                                       : !append_to(&dc->DerivativeNames, &dc->DerivativeCount, text);
        }
        return own_param(out_of_memory ? "" : nullptr);
    };
    auto unknown = [&](const AnalysisParamView &p) {
        PrintErrorMessages(3, nullptr, "    Parameter %s for DC analysis %s is not currently supported.\n\n",
                           p.name ? p.name : "", dc->name);
    };
    // Lack of memory goes to the error printer; any other refusal becomes the caller's message.
    // Returning false makes the assignment fail, and the record is then freed.
    auto refused = [&](const AnalysisParamView &p, const char *message) {
        if (out_of_memory)
            PrintErrorMessages(9, nullptr, nullptr);
        else
            *error = analysis_param_message(message, p.name ? p.name : "");
        return false;
    };
    // A negative count is treated as an empty parameter list rather than converted to a huge size.
    if (!assign_analysis_params(kDcFields, dc, {params, static_cast<size_t>(count > 0 ? count : 0)}, own, unknown,
                                refused)) {
        dcFreeData(dc);
        return nullptr;
    }
    // Neither given means a single point, both given means a sweep, and one alone is refused.
    // dcSetUpAnalysis and dc_set_up_sweep rely on this when they dereference SweepPlan after
    // testing only SweepVar.
    if ((dc->SweepVar != nullptr) != plan_given) {
        *error = StringSave("`SweepVar' and `SweepPlan' parameters must both be given.\n");
        dcFreeData(dc);
        return nullptr;
    }
    return dc;
}

void *dcCreateAnalysis(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(dcCreateAnalysisFromViews, name, count, params, error);
}

// Releases the record and all it owns; null is accepted, and so is a partly built record.
void dcFreeData(DcAnalysisData *dc)
{
    if (!dc)
        return;
    auto free_list = [](char **list, int count) {
        for (int i = 0; i < count; ++i)
            qcl_free(list[i]);
        qcl_free(list);
    };
    free_list(dc->OutVars, dc->OutVarCount);
    free_list(dc->SensitivityNames, dc->SensitivityCount);
    free_list(dc->DerivativeNames, dc->DerivativeCount);
    if (dc->SweepPlan) {
        free_list(dc->SweepPlan->names, dc->SweepPlan->name_count);
        // The points come from a different allocator than the names and the plan itself, so each
        // must go back through its own free function.
        gmem_kv_free(dc->SweepPlan->points);
        qcl_free(dc->SweepPlan);
    }
    qcl_free(dc->SweepVar);
    qcl_free(dc->name);
    qcl_free(dc);
}

// Resolves the names in the plan into sweep values. This waits until set-up because the named
// instances need not exist when the record is created.
int dcSetUpAnalysis(Analysis *analysis)
{
    auto *dc = static_cast<DcAnalysisData *>(analysis->private_record);
    if (!dc || !dc->SweepVar)
        return 0;
    DcSweepPlan *plan = dc->SweepPlan;
    const CircuitVariableServices *services = circuit_variable_services();
    // Values from an earlier set-up are dropped first, so that repeated set-ups neither leak nor
    // keep stale points.
    gmem_kv_free(plan->points);
    plan->points = nullptr;
    plan->point_count = 0;
    if (!services || !services->plan_points ||
        !services->plan_points(analysis->name, plan->names, plan->name_count, &plan->points, &plan->point_count) ||
        plan->point_count <= 0) {
        // Without a plan the analysis runs at one point.
        PrintErrorMessages(3, nullptr, "    No SweepPlan instances found.  Sweep is disabled.\n");
        // Clearing SweepVar is what turns the sweep off: dc_set_up_sweep derives run.swept from
        // this pointer alone.
        qcl_free(dc->SweepVar);
        dc->SweepVar = nullptr;
    }
    return 0;
}

// Lowers gmin tenfold at a time, each Newton solve starting from the solution of the step before,
// until it reaches 0 or a step fails. The return is 0 either way, because the last converged
// solution is kept even if its gmin is not 0.
int dcDoEliminateGmin(double *gmin, DcAnalysisData *dc)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    int n = data->NumUnknowns;
    std::fill(state->backup, state->backup + n + 1, 0.0);
    // Holds the last converged vector, n + 1 entries because unknowns are counted from 1.
    std::vector<double> saved(data->Solution, data->Solution + n + 1);
    if (dc->StatusLevel > 2) {
        status_printf("  Minimizing Gmin. ");
        if (dc->StatusLevel > 3)
            status_printf("\n");
    }
    dc->EliminatingGmin = 1;
    double last_good = *gmin;
    int used = 0;
    bool failed = false;
    while (*gmin > 0.0) {
        SimCheck();
        // The snapshot precedes the reduction, so saved and last_good describe the same converged
        // state and can be restored together.
        copyDoubleTable(data->Solution, saved.data(), n + 1);
        last_good = *gmin;
        *gmin /= 10.0;
        // Below 1e-12 the value snaps to 0, which ends the loop. From 3e-11 the steps are 3e-12,
        // then 3e-13, which becomes 0.
        if (*gmin < 1e-12)
            *gmin = 0.0;
        if (dc->StatusLevel > 4)
            status_printf("   Setting Gmin = %g\n", *gmin);
        int limited = 0;
        // Newton gets gmin by address and may change it; a return of 0 means it did not converge.
        used = dcDoNewton(dc, gmin, &limited, 1, nullptr);
        failed = used == 0;
        if (dc->StatusLevel > 4)
            status_printf(failed ? "   Didn't converge with Gmin = %g\n" : "   Converged with Gmin = %g\n", *gmin);
        // A gmin no lower than at the start of the step means no progress, so going on could loop
        // without end.
        if (failed || *gmin >= last_good)
            break;
    }
    dc->EliminatingGmin = 0;
    // Rolls back to the last good pair of vector and gmin. A gmin equal to last_good is not rolled
    // back, since that step did converge.
    if (failed || *gmin > last_good) {
        copyDoubleTable(saved.data(), data->Solution, n + 1);
        *gmin = last_good;
        // The failed attempt may have raised the error level, yet a usable solution remains, so it
        // must not count as a failure of the run.
        data->ErrorLevel = 0;
    } else if (dc->StatusLevel > 2) {
        status_printf("  %d iteration%s spent minimizing Gmin.\n", used, used == 1 ? "" : "s");
    }
    // The comparison needs the circuit's former Gmin, so it comes before the assignment that
    // replaces it.
    if (*gmin > data->Gmin)
        dcWarnAcceptedGmin(*gmin);
    data->Gmin = *gmin;
    return 0;
}

// Runs one Newton solve from the present solution. Returns 0 on convergence, 8 when the iteration
// limit was reached and 1 for any other failure; with MaxIters = 250, failing after 250 iterations
// gives 8 and after 40 gives 1.
int dcTryNewton(DcAnalysisData *dc, int *iterations)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    std::fill(state->backup, state->backup + data->NumUnknowns + 1, 0.0);
    double gmin = 0.0;
    int limited = 0;
    int counted = 0;
    int used = dcDoNewton(dc, &gmin, &limited, 0, &counted);
    if (iterations)
        *iterations = counted;
    if (used == 0)
        return counted >= dc->MaxIters ? 8 : 1;
    // Gmin went in as 0, so a nonzero value means the solve converged only with gmin raised; the
    // elimination then tries to take it out again.
    if (gmin != 0.0)
        return dcDoEliminateGmin(&gmin, dc);
    return 0;
}

int dcStraightNewton(int usePresentSolution, DcAnalysisData *dc)
{
    // Without a present solution to start from, an approximate one is built first; 5 reports that
    // none could be found.
    if (!usePresentSolution && !dcFindApproximateSolution(dc))
        return 5;
    return dcTryNewton(dc, nullptr);
}

// Solves the first point with the strategy chosen by the convergence mode and returns 0 on
// success. The sweep variable is set beforehand, so that every strategy solves the circuit at the
// first sweep value.
int dcGetInitialSolution(DcSolveContext *context)
{
    DcAnalysisData *dc = context->dc;
    DcContinuation *c = context->continuation;
    double first = c && c->sweep.count > 0 ? c->sweep.points[0] : 0.0;
    if (c && c->sweep.count > 0) {
        if (int result = dcSetSweepVariable(c, first))
            return result;
    }
    int use_present = context->use_present_solution;
    int result = 0;
    switch (context->conv_mode) {
    case 1:
    case 2:
        result = dcDoConvergenceTests(c, dc, context->conv_mode);
        break;
    case 0:
    // The default mode tries strategies in turn and stops at the first that works: hybrid, plain
    // Newton, source stepping in one or two variants, then shunt-resistance stepping. Unknown mode
    // numbers land here as well.
    default:
        result = dcHybridSolve(context);
        if (result == 0)
            break;
        ClearErrors();
        // Each fallback starts with a cleared error level. Otherwise a solution found later would
        // still be rejected by dc_points, which demands a level below 4.
        gCircuit->ErrorLevel = 0;
        result = dcStraightNewton(use_present, dc);
        if (result == 0)
            break;
        gCircuit->ErrorLevel = 0;
        result = dcSourceLevelStepping(c, dc, 0, 1);
        // Only results 2 and 9 lead to the second variant of source stepping; other failures go
        // straight on to shunt stepping.
        if (result == 2 || result == 9)
            result = dcSourceLevelStepping(c, dc, 0, 2);
        if (result == 0)
            break;
        ClearErrors();
        gCircuit->ErrorLevel = 0;
        result = dcRshuntStepping(c, dc, 0);
        break;
    case 3:
        // Newton alone starts from the present solution when there is one to
        // continue from (a nodeset solution, or Restart=0).
        result = dcStraightNewton(use_present, dc);
        break;
    case 4:
        result = dcSourceLevelStepping(c, dc, 5, 1);
        break;
    case 5:
        result = dcRshuntStepping(c, dc, 5);
        break;
    case 6:
        result = dcSourceLevelStepping(c, dc, 5, 2);
        break;
    case 7:
        result = dcHybridSolve(context);
        break;
    }
    // Only a converged solution becomes the continuation's current point, stored together with the
    // parameter value it belongs to.
    if (result == 0 && c)
        dcCopy_gCircuitSolution(&c->current, first);
    return result;
}

// Counts the dots in a hierarchical name: "x1.x2.out" has depth 2, while a top-level, empty or
// null name has depth 0.
int dcNameDepth(const char *name)
{
    int dots = 0;
    for (; name && *name; ++name)
        dots += *name == '.';
    return dots;
}

void dcPrintSolution(int nestLevel)
{
    CircuitData *data = gCircuit;
    // A nest level below 1 prints nodes only, preferring the netlist node count when there is one.
    // Otherwise branch currents are included and the depth filter applies.
    int last = nestLevel < 1 ? (data->NumNetlistNodes > 0 ? data->NumNetlistNodes : data->NumNodes) : data->NumUnknowns;
    for (int i = 1; i <= last; ++i) {
        const char *name = SignalName(i);
        // Level 1 keeps names without dots; level 2 also keeps "x1.out" but drops "x1.x2.out".
        if (nestLevel >= 1 && dcNameDepth(name) >= nestLevel)
            continue;
        char value[64];
        bool node = i <= data->NumNodes;
        ExtractUnits(value, data->Solution[i], node ? "V" : "A", -1);
        status_printf(node ? "  V(%s) = %-s\n" : "  %s = %-s\n", name ? name : "", value);
    }
    status_printf("\n");
}

namespace {

// One run of a DC analysis: what its steps in the sweep frame share.
struct DcRun {
    Analysis *analysis;
    DcAnalysisData *dc;
    ceh_sensitivity_descriptor *requests;
    // The circuit's sensitivity request from before the run, put back by dc_release.
    ceh_sensitivity_descriptor *saved_sensitivity;
    // The mode in force for this run, after the analysis's own setting and the circuit's have been
    // weighed.
    int conv_mode;
    // Tells how the latest attempted point ended. It stays false if no point was reached.
    bool converged = false;
    OutputVariables outvars;
    // The run's request with what its output variables ask for (null when they ask nothing).
    ceh_sensitivity_descriptor *outvar_request = nullptr;
    // Device operating-point plots, one auxiliary family per device kind.
    int dcop_kinds = 0;
    // Length of dcop_values, as reported when the device plots are initialised.
    int dcop_total = 0;
    DcopDeviceSweep *dcop_sweeps = nullptr;
    std::vector<double> dcop_values;
    // The output handle seen at the start, kept so that the device plots are closed under the
    // handle they were opened with.
    int handle = 0;
};

// Allocates vectors and settles the sensitivity request before anything is output. The request is
// prepared once for the caller's wishes and again if output variables extend it.
int dc_prepare(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    r.dc->Sensitivity = r.requests;
    r.dc->OwnSensitivity = nullptr;
    if (!dcAllocateVectors(run.data) || !dcSetUpSensitivityRequest(r.dc, r.analysis))
        return 1;
    // The derivatives that output variables read are solved with the others.
    SetUpOutVars(r.analysis->name, std::vector<std::string>(r.dc->OutVars, r.dc->OutVars + r.dc->OutVarCount),
                 r.outvars);
    // The caller's request is passed in only if it really asks for something; otherwise the output
    // variables start from none.
    if (!SetUpOutVarRequests(r.outvars, dcSensitivityAnalysisIsRequired(r.dc->Sensitivity) ? r.dc->Sensitivity
                                                                                           : nullptr,
                             &r.outvar_request))
        return 1;
    if (r.outvar_request) {
        r.dc->Sensitivity = r.outvar_request;
        // Preparation is repeated because dc->Sensitivity now points to a different descriptor
        // than the first pass saw.
        if (!dcSetUpSensitivityRequest(r.dc, r.analysis))
            return 1;
    }
    // Published last, so that the circuit sees the final request and not the one that was
    // replaced.
    run.data->CurrentSensitivity = r.dc->Sensitivity;
    return 0;
}

int dc_set_up_sweep(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    run.swept = r.dc->SweepVar != nullptr;
    if (run.swept && !SetUpInitSweepVariables(r.dc->SweepVar, r.analysis, &run.sv, r.dc->SweepPlan->points,
                                              r.dc->SweepPlan->point_count))
        return 1;
    return 0;
}

void dc_independent(void *, const SweepRun &run, const char **name, const ceh_id **id)
{
    if (run.swept) {
        *name = run.sv.formatted_name;
        *id = run.sv.id;
    } else {
        *id = dc_frequency_id();
        *name = *id ? "freq" : nullptr;
    }
}

int dc_define_outputs(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    DefineSolutionNamesToOutput(r.dc->NestLevel, 9, 0, 1, 0);
    DefineOutVarsToOutput(r.outvars, false);
    dcDefineSensitivityNames(r.dc);
    // Results 0 to 3 go to output slots 5, 6, 11 and 12; for example, Results[2] is found in slot
    // 11.
    for (int k = 0; k < 4; ++k)
        run.solution[std::array{5, 6, 11, 12}[k]] = r.dc->Results[k];
    return 0;
}

int dc_start(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    // Pending device changes are applied before the first point is solved; an error level above 3
    // stops the run here.
    if (run.data->ReinitPending) {
        ReinitializeDevices(0x8245);
        if (run.data->ErrorLevel > 3)
            return 1;
    }
    r.handle = out_current_handle();
    // Level 0 asks for no device data, and level 5 is served point by point by dcop_outputDevInfo,
    // so neither opens device plots. A negative StatusLevel suppresses all plots.
    if (r.dc->StatusLevel >= 0 && r.dc->DevOpPtLevel != 0 && r.dc->DevOpPtLevel != 5) {
        r.dcop_sweeps =
            dcop_init_device_sweep_solution(run.title, r.handle, &r.dcop_kinds, r.dc->DevOpPtLevel, &r.dcop_total);
        r.dcop_values.assign(r.dcop_total > 0 ? r.dcop_total : 0, 0.0);
    }
    return 0;
}

// Walks the sweep: sets the analysis state, solves each point by continuation, then writes it.
// Leaving the loop early is allowed at several places; what is still open is closed after it or in
// dc_finish.
void dc_points(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    DcAnalysisData *dc = r.dc;
    CircuitData *data = run.data;
    SweepVariable &sv = run.sv;
    dc->CountIterations = 1;
    // The count runs over all points of the sweep and is not reset between them.
    dc->IterationCount = 0;
    int points = run.swept ? sv.count : 1;
    // The continuation carries each solved point on to the next sweep point.
    double single_point = 0.0;
    // An unswept run is a sweep of one point at 0 whose setter does nothing. single_point must
    // outlive the continuation, which holds its address.
    DcSweepParameter parameter{run.swept ? set_swept_variable : set_nothing, &sv, run.swept ? sv.points : &single_point,
                               points, 0, run.swept ? sv.formatted_name : ""};
    // The step limit grows with the sweep: at the default MaxStepRatio of 100, one point allows
    // 200 steps and 11 points allow 1200. Restart = 0 is turned into a request to use the present
    // solution.
    DcContinuation *continuation =
        dcOpenContinuation(parameter, dc, dc->Restart == 0 ? 1 : 0, static_cast<int>((points + 1) * dc->MaxStepRatio),
                           dc->MaxShrinkage, dc->ArcMaxStep, dc->ArcLevelMaxStep, dc->ArcMinValueGiven,
                           dc->ArcMinValue, dc->ArcMaxValueGiven, dc->ArcMaxValue, r.conv_mode);
    PointWriter writer{&sv, run.swept, run.sweep, run.solution, &r.outvars};
    // An unswept run has no room for extra points between sweep values, and a silent run writes
    // none.
    if (continuation && run.swept && dc->OutputAllSolns && dc->StatusLevel >= 0) {
        continuation->write_intermediate = write_intermediate_point;
        continuation->write_context = &writer;
    }
    // _dc_state is set and cleared at every point: its id is resolved once.
    // Between one point's clear and the next point's set nothing is
    // evaluated, so when no expression reads the state and no parameter
    // depends on it the pair changes nothing: the state is then held from
    // one point to the next and cleared after the last.
    ceh_id *dc_state_id = nullptr;
    bool state_held = false;
    bool state_unread = false;
    // Intermediate points written on the way insert themselves before the goal.
    for (int point = 0; continuation && continuation->sweep.current < continuation->sweep.count; ++point) {
        SimCheck();
        // A held state is still set from the previous point, so setting it again is skipped.
        if (state_held)
            state_held = false;
        else if (!set_dc_analysis_state(&dc_state_id))
            break;
        // Asked once, after the first set has resolved the id.
        if (point == 0)
            state_unread = is_unread_variable(dc_state_id);
        // The index is taken from the continuation because inserted points may have moved it;
        // point merely counts passes.
        sv.current = continuation->sweep.current;
        show_sweep_point(run);
        data->DCFailedUnknown = 0;
        // Nodesets help only the first point, since later ones start from their predecessor. If
        // they fail, the sweep goes on without that guess.
        if (point == 0 && dcCircuitHasNodesets()) {
            // The nodeset solution becomes the first point's initial guess.
            if (dcFindNodesetSolution(continuation) != 0) {
                PrintErrorMessages(1, nullptr,
                                   "    Could not find solution with nodesets turned on.\n        Proceeding with "
                                   "nodesets turned off.\n");
                continuation->use_present_solution = 0;
            } else {
                continuation->use_present_solution = 1;
            }
        }
        int result = dcDoContinuation(continuation);
        // Both signs are needed: a strategy may return 0 although an error of level 4 or more was
        // raised on the way.
        r.converged = result == 0 && data->ErrorLevel < 4;
        if (!r.converged)
            break;
        if (data->GiveAllWarnings)
            dcCheckForStrangeBehavior(0);
        // Sensitivities fill the run's output vectors, so they must be ready before the point is
        // written.
        if (dcSensitivityAnalysisIsRequired(dc->Sensitivity))
            dcDoSensitivity(r.analysis, dc->Sensitivity, run.solution);
        if (dc->StatusLevel >= 0) {
            // Intermediate points written during the solve shift the goal, so the index is read
            // again before the write.
            sv.current = continuation->sweep.current;
            int status = write_solution_point(writer);
            if (status > 3)
                PrintErrorMessages(status, nullptr, nullptr);
            // Any positive status ends the sweep, but only those above 3 are reported here.
            // converged stays true, so a write problem is not announced as lack of convergence.
            if (status > 0)
                break;
            if (dc->DevOpPtLevel == 5)
                dcop_outputDevInfo(4, data->Solution);
            else if (r.dcop_sweeps &&
                     dcopOutputToRawFile(r.handle, r.dcop_sweeps, r.dcop_kinds, r.analysis, run.title, point + 1,
                                         dc->DevOpPtLevel, data->Solution, r.dcop_values.data()) != 0)
                break;
        }
        // Modes 1 and 2 run the convergence tests on the first point only, which makes that point
        // the last.
        bool last = r.conv_mode == 1 || r.conv_mode == 2 ||
                    continuation->sweep.current + 1 >= continuation->sweep.count;
        if (state_unread && !last)
            state_held = true;
        else
            clear_dc_analysis_state(&dc_state_id);
        if (r.conv_mode == 1 || r.conv_mode == 2)
            break;
        ++continuation->sweep.current;
    }
    release_analysis_state(&dc_state_id);
    dcCloseContinuation(continuation);
    // Also reached when the continuation could not be opened, since converged then kept its
    // initial false.
    if (!r.converged) {
        // A strategy that failed quietly may have cleared the level: the
        // failure is an error of the run whatever the strategies left.
        PrintErrorMessages(5, nullptr,
                           "    No DC convergence.\n        To search for a more robust convergence algorithm,\n "
                           "       set %s=%u on the DC analysis and perform the DC \n        simulation again.  This "
                           "will cause the simulator to vary\n        the convergence parameters and report which "
                           "parameter\n        setting produces the fastest convergence.\n",
                           "ConvMode", 1u);
        int unknown = data->DCFailedUnknown;
        // Index 0 means that no unknown was blamed. Indices up to NumNodes are nodes, larger ones
        // are branches.
        if (unknown > 0 && !data->TransientCreated) {
            const char *name = SignalName(unknown);
            status_printf(unknown > data->NumNodes ? "\n Error: Circuit fails to converge at branch `%s'"
                                                   : "\n Error: Circuit fails to converge at node `%s'",
                          name ? name : "");
        }
    }
}

void dc_finish(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    DcAnalysisData *dc = r.dc;
    CircuitData *data = run.data;
    if (r.dcop_sweeps) {
        dcop_uninit_device_sweep(r.handle, r.dcop_sweeps, r.dcop_kinds);
        MMfree(r.dcop_sweeps);
        // Cleared so that dc_release, which checks the same pointer, does not free the plots a
        // second time.
        r.dcop_sweeps = nullptr;
    }
    // A swept run already evaluated its operating points while writing, where needed; here the
    // single solution gets them whether or not output variables asked.
    if (r.converged && !run.swept) {
        compute_operating_points();
        if (dc->StatusLevel > 1)
            status_printf("Convergence achieved in %d iteration%s.\n", dc->IterationCount,
                          dc->IterationCount == 1 ? "" : "s");
    }
    dc_state()->statistics_iterations = dc->IterationCount;
    if (!r.converged && dc->StatusLevel > 3) {
        PrintErrorMessages(8, nullptr, "Last node voltages:\n");
        dcPrintSolution(dc->NestLevel);
    } else if (dc->PrintOpPoint) {
        status_printf("\nDC Operating Point:\n");
        dcPrintSolution(dc->NestLevel);
    }
    // Lets later users of the circuit's solution know whether it is a converged one.
    data->DC_SolutionValid = r.converged ? 1 : 0;
    // Covers the early exits from dc_points that skip the clear at the end of a pass.
    clear_dc_analysis_state(nullptr);
}

void dc_release(void *self, SweepRun &run)
{
    auto &r = *static_cast<DcRun *>(self);
    // Still set only when the run ended before dc_finish could close the plots.
    if (r.dcop_sweeps) {
        dcop_uninit_device_sweep(r.handle, r.dcop_sweeps, r.dcop_kinds);
        MMfree(r.dcop_sweeps);
    }
    dcFreeSensitivityRequest(r.dc);
    // Freed after dcFreeSensitivityRequest, because dc->Sensitivity may still point to this
    // descriptor.
    ceh_free_sensitivity_descriptor(r.outvar_request);
    r.outvar_request = nullptr;
    // Without this the circuit would keep pointing to a request that belonged to the finished run.
    run.data->CurrentSensitivity = r.saved_sensitivity;
    gmem_kv_free(dc_state()->gmin_table);
    // The circuit state outlives the run, so the pointer is cleared to keep the next run from
    // using or freeing the old table.
    dc_state()->gmin_table = nullptr;
}

} // namespace

// Collects the shared state in a DcRun on the stack and hands the steps to the sweep driver. The
// state must last until run_sweep_analysis returns, because the driver passes its address to each
// step.
int dcDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title, const char *text,
                 int index)
{
    CircuitData *data = gCircuit;
    auto *dc = static_cast<DcAnalysisData *>(analysis->private_record);
    if (!data || !dc)
        return 0;
    // The analysis's own ConvMode wins if given, then the circuit-wide one, then the record's
    // default.
    int conv_mode = dc->ConvModeGiven ? dc->ConvMode : (data->DC_ConvModeGiven ? data->DC_ConvMode : dc->ConvMode);
    DcRun run{analysis, dc, requests, data->CurrentSensitivity, conv_mode};
    const SweepDriver driver{.stage = "DC analysis",
                             .instance = dc->name,
                             .line_prefix = "DC ",
                             .status_level = &dc->StatusLevel,
                             .keep_no_plot_level = true,
                             .self = &run,
                             .prepare = dc_prepare,
                             .set_up_sweep = dc_set_up_sweep,
                             .independent = dc_independent,
                             .define_outputs = dc_define_outputs,
                             .start = dc_start,
                             .points = dc_points,
                             .before_close = nullptr,
                             .finish = dc_finish,
                             .release = dc_release};
    return run_sweep_analysis(driver, analysis, title, text, index);
}

// Finds an operating point for another analysis by running a temporary, silent DC analysis with
// default parameters. The solution stays in the circuit; the return value is its error level.
int dcFindOpPoint(const char *name, int restart, void *, double, double *solution)
{
    CircuitData *data = gCircuit;
    char *error = nullptr;
    auto *dc = static_cast<DcAnalysisData *>(dcCreateAnalysisFromViews(name, 0, nullptr, &error));
    if (!dc) {
        qcl_free(error);
        return data->ErrorLevel;
    }
    const char *saved_stage = data->StageName;
    Analysis analysis{};
    analysis.class_word = 0x8245;
    analysis.name = const_cast<char *>(name);
    analysis.circuit = data;
    analysis.private_record = dc;
    analysis.descriptor = &gDcDescriptor;
    analysis.enabled = 1;
    // A negative level makes dc_points skip writing points and dc_start skip the device plots.
    dc->StatusLevel = -1;
    dc->Restart = restart;
    // Modes 1 and 2 compare convergence settings rather than simply solve, so the default chain
    // replaces them. ConvModeGiven must be set too, or dcDoAnalysis would pick up the circuit's
    // mode again.
    if (data->DC_ConvModeGiven && (data->DC_ConvMode == 1 || data->DC_ConvMode == 2)) {
        dc->ConvMode = 0;
        dc->ConvModeGiven = 1;
    }
    // The caller's vector serves as the initial guess only when restart is 0, and is copied only
    // if it is not already the circuit's solution. The old solution goes to previous before it is
    // overwritten.
    if (dcAllocateVectors(data) && solution && restart == 0 && solution != data->Solution) {
        copyDoubleTable(data->Solution, dc_state()->previous, data->NumUnknowns + 1);
        copyDoubleTable(solution, data->Solution, data->NumUnknowns + 1);
    }
    dcDoAnalysis(&analysis, nullptr, name, "", 0);
    // On failure the stage name is left as it is, so that it still names the stage that failed.
    if (data->ErrorLevel < 4)
        data->StageName = saved_stage;
    dcFreeData(dc);
    return data->ErrorLevel;
}

// Entry in the analysis table, filled by position. The closing lambda adapts the typed dcFreeData
// to the untyped record pointer.
AnalysisDescriptor gDcDescriptor = {
    "DC", "DC Analysis", kDcParamCount, dcParams, nullptr, nullptr, 0x8245, dcDoAnalysis, dcCreateAnalysis,
    dcSetUpAnalysis, [](void *record) { dcFreeData(static_cast<DcAnalysisData *>(record)); },
};
