// Gmin: a conductance from every node to ground that makes a singular matrix
// factorable or a stubborn Newton iteration converge, then removed step by step.
#include <algorithm>
#include <cmath>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/dc/dc.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

// Solves the DC equations with a conductance from each node to ground and works that conductance
// down, to zero where the circuit allows it. startDcSolveWithGmin passes its first solution to
// dcSolveWithReducingGmin, which turns to dcSolveWithReducingGminGradually when a tenfold step is
// too large. Between runs args.x carries the solution and args.saved the last good one, so a
// failed run is undone by copying back and clearing the error state. Results below 4 are
// successes, 7 and 8 may be retried at another conductance, and other codes end the search.
constexpr double kRelaxedRelTol = 0.001;

void statistics(int iterations)
{
    dc_state()->statistics_iterations += iterations;
    ++dc_state()->statistics_runs;
}

void progress_dot(int statusLevel)
{
    if (statusLevel == 2) {
        status_printf(".");
        status_fflush(stdout);
    }
}

void announce_gmin(int statusLevel, double gmin)
{
    if (statusLevel > 2) {
        status_printf("Gmin=%le  ", gmin);
        if (statusLevel > 3)
            status_printf("\n");
        status_fflush(stdout);
    }
}

// States 0 and 4 are left alone. Otherwise the next run loads its first iteration in state 3, and
// dcNewtonIteration moves it to 2 from the second iteration on.
void continue_limiting()
{
    int &limiting = dc_state()->limiting_state;
    if (limiting != 0 && limiting != 4)
        limiting = 3;
}

// One Newton run with statistics and the progress mark.
int newton(const DcNewtonArgs &args, double gmin, int maxIters, double vRelTol, double iRelTol, int reorderings)
{
    int iterations = 0;
    int result = dcNewtonIteration(&iterations, maxIters, args.statusLevel, args.perEntryCheck, args.checkBranches,
                                   gmin, args.vAbsTol, vRelTol, args.iAbsTol, iRelTol, args.x, args.delta, args.rhs,
                                   args.absSum, args.previousDelta, args.dc, args.tranContext, reorderings);
    statistics(iterations);
    progress_dot(args.statusLevel);
    return result;
}

int newton(const DcNewtonArgs &args, double gmin, int reorderings)
{
    return newton(args, gmin, args.maxIters, args.vRelTol, args.iRelTol, reorderings);
}

// 7 is a singular matrix; 8 is a diverging iteration or one that used up its passes. Other codes
// from 4 up are not cured by another Gmin, so the callers return them.
bool no_convergence(int result) { return result == 7 || result == 8; }

// The extra entry is index 0, the ground; unknowns are numbered from 1.
void copy_vector(const double *from, double *to) { copyDoubleTable(from, to, gCircuit->NumUnknowns + 1); }

// Leaves the accepted value in the circuit, where dcFindApproximateSolution picks it up for its
// own load.
void accept_gmin(double gmin)
{
    gCircuit->Gmin = gmin;
    dcWarnAcceptedGmin(gmin);
}

} // namespace

// Reports the conductance as a resistance, so 1e-12 S reads as 1e12 ohms. The value must not be
// zero.
void dcWarnAcceptedGmin(double gmin)
{
    char resistance[64];
    ExtractUnits(resistance, 1.0 / gmin, "Ohms", -1);
    PrintErrorMessages(3, nullptr,
                       "    Circuit converged after a virtual resistance of %s \n    was added between each node "
                       "and ground.\n    Possible causes include floating nodes or missing ground.\n    You may "
                       "be able to diagnose this problem by setting \n    TopologyCheck=yes on the Options item "
                       "and resimulating.\n",
                       resistance);
}

// The diagonal elements the Gmin conductances load, looked up as a
// template's elements are (not as elements written through pointers of
// their own): their positions keep taking their load where the devices'
// templates put theirs, in the matrix's compiled values while the matrix
// takes its load there, so the templates on those positions stamp there
// too. cell[i] is where a real addition to node i's diagonal goes (null for
// no element), placed for `values` (null: the elements') under `epoch` and
// placed again once the slot mode or the epoch changed. One block: the
// record, then the elements and the cells of nodes 0..count.
struct GminDiagonal {
    StampSlots *slots;
    double *values;
    unsigned epoch;
    int count;
    // Both arrays lie in the same allocation as the record, so freeing gmin_table releases them
    // too.
    SparseElement **element;
    double **cell;
};

namespace {

// A null `values` records that the cells point into the elements, which is what gmin_cells
// compares against when the slot mode is off.
void place_in_elements(GminDiagonal *g)
{
    g->values = nullptr;
    for (int i = 0; i <= g->count; ++i)
        g->cell[i] = g->element[i] ? &g->element[i]->Real : nullptr;
}

// Looks the positions up four at a time, as a template's; where a position
// cannot be had the slot mode ends and every cell is the element's.
[[gnu::noinline]] void place_cells(GminDiagonal *g)
{
    // Every cell gets a valid element address first, so the early returns below and positions
    // without a slot need no further handling.
    place_in_elements(g);
    StampSlots *slots = g->slots;
    if (!slots || !slots->Active || !slots->Values)
        return;
    double *values = slots->Values;
    for (int first = 1; first <= g->count; first += 4) {
        SparseElement *e[4];
        for (int k = 0; k < 4; ++k)
            e[k] = first + k <= g->count ? g->element[first + k] : nullptr;
        // With 6 nodes the second group holds nodes 5 and 6 and two nulls; the nulls are skipped
        // when the slots are read.
        const ElementTemplate t{e[0], e[1], e[2], e[3], slots, 0, {-1, -1, -1, -1}, 1};
        spcResolveTemplate(t);
        // Resolving a position may itself move the values, change the epoch or end the slot mode.
        // Cells placed by earlier groups would then point into an outdated array, so all of them
        // go back to the elements.
        if (t.Epoch != slots->Epoch || !slots->Active || slots->Values != values) {
            place_in_elements(g);
            return;
        }
        for (int k = 0; k < 4; ++k)
            if (e[k] && t.Slot[k] >= 0)
                g->cell[first + k] = values + t.Slot[k];
    }
    g->values = values;
    g->epoch = slots->Epoch;
}

// Places the cells again only when the target array or its epoch differs from the recorded one.
// With slots inactive both sides are null and the element addresses stand. Callers should fetch
// the cells anew for each load and not keep them.
double *const *gmin_cells(GminDiagonal *g)
{
    const StampSlots *slots = g->slots;
    double *now = slots && slots->Active ? slots->Values : nullptr;
    if (now != g->values || (now && g->epoch != slots->Epoch))
        place_cells(g);
    return g->cell;
}

} // namespace

int dcInstallGminMtrxPtrs()
{
    DcCircuitState *state = dc_state();
    // Repeated calls cost nothing: the table stays until dcFreeVectors releases it and resets the
    // pointer.
    if (state->gmin_table)
        return 1;
    int m = gCircuit->NumNodes;
    const size_t entries = static_cast<size_t>(m) + 1;
    // The zeroed block leaves element 0 null, so ground never receives a conductance.
    auto *g = static_cast<GminDiagonal *>(
        gmem_kv_calloc(1, sizeof(GminDiagonal) + entries * (sizeof(SparseElement *) + sizeof(double *))));
    if (!g) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the Gmin elements.\n");
        return 0;
    }
    g->count = m;
    g->element = reinterpret_cast<SparseElement **>(g + 1);
    g->cell = reinterpret_cast<double **>(g->element + entries);
    for (int i = m; i >= 1; --i) {
        ElementTemplate single;
        spGetSingle(gCircuit->Matrix, i, i, &single);
        g->element[i] = single.Plus1;
        g->slots = single.Slots;
    }
    place_in_elements(g);
    state->gmin_table = g;
    return 1;
}

// Adds to what the diagonal already holds, so the matrix must have been cleared since the last
// Gmin load or the conductances pile up. Without an installed table it does nothing.
void dcAddGminToDiagonal(double gmin)
{
    GminDiagonal *g = dc_state()->gmin_table;
    if (!g)
        return;
    double *const *cell = gmin_cells(g);
    for (int i = 1; i <= g->count; ++i)
        if (cell[i])
            *cell[i] += gmin;
}

// The load used by dcNewtonIteration, in residual form: with gmin 1e-3 and a node at 2 V, rhs
// drops by 0.002 and absSum grows by 0.002. absSum later scales the residual tolerance of the
// per-entry check. Unlike dcLoadGmin it accumulates into both vectors.
void dcGminLoad(int addToDiagonal, double gmin, const double *x, double *rhs, double *absSum)
{
    if (!dcInstallGminMtrxPtrs())
        return;
    if (addToDiagonal)
        dcAddGminToDiagonal(gmin);
    int m = gCircuit->NumNodes;
    for (int i = 1; i <= m; ++i) {
        double current = gmin * x[i];
        rhs[i] -= current;
        absSum[i] += std::fabs(current);
    }
}

// The load used by dcLoad. It assigns the node entries of rhs and abs_sum instead of adding to
// them, so it has to run before the devices stamp theirs.
void dcLoadGmin(double gmin, int loadMatrix)
{
    if (!dcInstallGminMtrxPtrs())
        return;
    DcCircuitState *state = dc_state();
    CircuitData *data = gCircuit;
    const double *x = data->Solution, *backup = state->backup;
    double *rhs = state->rhs, *abs_sum = state->abs_sum;
    const int nodes = data->NumNodes;
    if (loadMatrix)
        dcAddGminToDiagonal(gmin);

    // Without Rshunt stepping the conductance pulls each node towards its
    // backup value, so a converged solution is not disturbed by it. The
    // arrays are read through locals: the stores would otherwise make the
    // compiler read the pointers again at every node.
    if (data->RshuntStepping) {
        // Here the shunt is part of the circuit being solved, so its full current to ground
        // counts.
        for (int i = 1; i <= nodes; ++i) {
            rhs[i] = -gmin * x[i];
            abs_sum[i] = std::fabs(rhs[i]);
        }
    } else {
        for (int i = 1; i <= nodes; ++i) {
            rhs[i] = gmin * (backup[i] - x[i]);
            abs_sum[i] = std::fabs(rhs[i]);
        }
    }
}

// log_rshunt is the base-10 logarithm of the resistance: -6 gives 1e6 S, 12 gives 1e-12 S.
double dcGetGminValue() { return std::pow(10.0, -dc_state()->log_rshunt); }

// Searches upwards for a conductance that lets the matrix factor: 1e-12, 1e-11 and so on while
// factoring reports singular (7), giving up with 4 once g exceeds 1000. On success the matrix is
// left factored and rhs loaded for that value, so dcDoNewton can solve at once, and *gmin keeps it
// for the following loads.
int InstallGmin(double *gmin)
{
    CircuitData *data = gCircuit;
    if (!dcInstallGminMtrxPtrs())
        return 9;
    if (data->ErrorLevel >= 4)
        return data->ErrorLevel;
    double g = 1e-13;
    int code;
    do {
        SimCheck();
        g *= 10.0;
        *gmin = g;
        // dcLoad clears the matrix first, so each trial holds just its own g. The reload is also
        // needed because factoring overwrites the elements.
        dcLoad(g, 1);
        if (data->ErrorLevel >= 4)
            return data->ErrorLevel;
        spStripFills(data->Matrix);
        code = spOrderAndFactor(data->Matrix, dc_state()->rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
        if (g > 1000.0) {
            PrintErrorMessages(5, nullptr, "    Circuit as given has no unique solution.\n\n");
            return 4;
        }
    } while (code == 7);
    if (code != 0)
        PrintErrorMessages(code, nullptr, nullptr);
    return code;
}

// The initialiser is positional and must follow the member order of DcNewtonArgs. The vectors are
// borrowed from the circuit and the DC state, so the result must not outlive dcFreeVectors.
DcNewtonArgs dcCircuitNewtonArgs(DcAnalysisData *dc, int maxIters, int statusLevel)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    return {0,           1,           maxIters,    statusLevel,     data->V_AbsTol, data->V_RelTol,
            data->I_AbsTol, data->I_RelTol, data->Solution, state->delta, state->rhs, state->abs_sum,
            state->previous, state->work, dc,          nullptr};
}

// Tries without Gmin first and resorts to 1e-12 S only for a singular matrix; a run that merely
// fails to converge (8) is returned as it is.
int startDcSolveWithoutGmin(const DcNewtonArgs &args)
{
    CircuitData *data = gCircuit;
    int entry_limiting = dc_state()->limiting_state;
    int result = newton(args, 0.0, 3);
    if (result != 7)
        return result;

    ClearErrors();
    data->ErrorLevel = 0;
    // The failed run may have left unusable values in x, so the second attempt starts from zero
    // and from the limiting state found on entry.
    std::fill(args.x, args.x + data->NumUnknowns + 1, 0.0);
    announce_gmin(args.statusLevel, 1e-12);
    dc_state()->limiting_state = entry_limiting;
    spStripFills(data->Matrix);
    result = newton(args, 1e-12, 4);
    // Failure to converge even with Gmin is still reported as singular, the condition that led
    // here.
    if (result >= 4)
        return result == 8 ? 7 : result;

    SimCheck();
    copy_vector(args.x, args.saved);
    announce_gmin(args.statusLevel, 0.0);
    continue_limiting();
    // Starting from the 1e-12 S solution the bare circuit may now solve; if not, that solution is
    // restored and accepted with a warning.
    result = newton(args, 0.0, 1);
    if (no_convergence(result)) {
        ClearErrors();
        data->ErrorLevel = 0;
        copy_vector(args.saved, args.x);
        accept_gmin(1e-12);
        return 0;
    }
    return result;
}

// Solves at gminStart, then lets the reduction run with at most 50 iterations a step.
// Non-convergence becomes the final error 4 at full source level; at a lower level 7 or 8 is
// passed on to the caller.
int startDcSolveWithGmin(const DcNewtonArgs &args, double gminStart, double gminFloor)
{
    announce_gmin(args.statusLevel, gminStart);
    int result = newton(args, gminStart, 4);
    if (result >= 4)
        return result;
    DcNewtonArgs limited = args;
    limited.maxIters = std::min(args.maxIters, 50);
    result = dcSolveWithReducingGmin(limited, gminStart, gminFloor);
    if (!no_convergence(result))
        return result;
    return dc_state()->source_level == 1.0 ? 4 : result;
}

// Expects args.x to hold a converged solution at `gmin`. It tries zero at once, then divides by
// ten: from 1e-3 the steps are 1e-4, 1e-5 and so on down to gminFloor, then zero.
int dcSolveWithReducingGmin(const DcNewtonArgs &args, double gmin, double gminFloor)
{
    CircuitData *data = gCircuit;
    if (gmin == 0.0)
        return 0;
    SimCheck();
    copy_vector(args.x, args.saved);
    double last_good = gmin;
    announce_gmin(args.statusLevel, 0.0);
    continue_limiting();
    spStripFills(data->Matrix);
    int result = newton(args, 0.0, 1);
    if (result < 4)
        return result;
    copy_vector(args.saved, args.x);
    bool first_singular = result == 7;

    if (no_convergence(result)) {
        // The factor just above one absorbs rounding from repeated multiplication by 0.1, so a g
        // that lands on about 1e-9 already uses the caller's tolerances.
        double relax_floor = std::max(gminFloor, 1e-9) * 1.00000000000001;
        double g = last_good * 0.1;
        while (last_good > 0.0) {
            announce_gmin(args.statusLevel, g);
            continue_limiting();
            // Large Gmin steps need only reach the neighbourhood of the next one.
            bool relaxed = g >= relax_floor;
            double vRel = relaxed ? std::max(args.vRelTol, kRelaxedRelTol) : args.vRelTol;
            double iRel = relaxed ? std::max(args.iRelTol, kRelaxedRelTol) : args.iRelTol;
            // A new ordering is allowed at zero, where the diagonal loses its support, and once
            // after a singular first try; the steps between reuse the ordering they have.
            int reorderings = (g == 0.0 || first_singular) ? 1 : 0;
            first_singular = false;
            result = newton(args, g, args.maxIters, vRel, iRel, reorderings);
            if (result >= 4) {
                copy_vector(args.saved, args.x);
                // Only the last step to zero failed, so the last good solution stands and its Gmin
                // is accepted below.
                if (g == 0.0) {
                    ClearErrors();
                    data->ErrorLevel = 0;
                    result = 0;
                    break;
                }
                g = last_good;
                if (!no_convergence(result))
                    break;
                ClearErrors();
                data->ErrorLevel = 0;
                double gradual = last_good;
                result = dcSolveWithReducingGminGradually(args, &gradual);
                if (result >= 4) {
                    copy_vector(args.saved, args.x);
                    if (no_convergence(result)) {
                        ClearErrors();
                        data->ErrorLevel = 0;
                        // Steps below relax_floor ran under the caller's own tolerances, so their
                        // solution can be accepted; one found under relaxed tolerances cannot.
                        if (last_good < relax_floor)
                            result = 0;
                    }
                }
                break;
            }
            copy_vector(args.x, args.saved);
            last_good = g;
            if (g == 0.0)
                break;
            g *= 0.1;
            // The factor just below one lets a g equal to the floor apart from rounding still run.
            // With a floor of 1e-12 the step at 1e-12 is made and 1e-13 becomes zero.
            if (gminFloor * 0.99999999999999 >= g)
                g = 0.0;
        }
    }
    if (result >= 4)
        return result;
    if (last_good > 0.0)
        accept_gmin(last_good);
    return result;
}

// Covers one decade in nine equal steps: from 1e-3 it goes 9e-4, 8e-4 and on to 1e-4. A failed
// step is repeated in ten finer ones, so 6e-4 to 5e-4 becomes 5.9e-4, 5.8e-4 and so on.
int dcSolveWithReducingGminGradually(const DcNewtonArgs &args, double *gmin)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    double g0 = *gmin;
    if (g0 == 0.0)
        return 0;
    SimCheck();
    int n = data->NumUnknowns;
    // A separate vector is needed because args.saved still holds the caller's fallback solution.
    auto *save = static_cast<double *>(gmem_kv_calloc(n + 1, sizeof(double)));
    if (!save) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the Gmin stepping.\n");
        return 9;
    }
    double step = 0.1 * g0;
    double vRelaxed = std::max(args.vRelTol, kRelaxedRelTol);
    double iRelaxed = std::max(args.iRelTol, kRelaxedRelTol);
    int reorderings = 1;
    double g = g0;
    double reached = g0;
    int result = 0;

    // One step at g; on no convergence one retry with the update limited by
    // the analysis itself.
    auto attempt = [&](bool final_step) {
        double vRel = final_step ? args.vRelTol : vRelaxed;
        double iRel = final_step ? args.iRelTol : iRelaxed;
        announce_gmin(args.statusLevel, g);
        continue_limiting();
        int code = newton(args, g, args.maxIters, vRel, iRel, reorderings);
        // In state 4 dcNewtonIteration limits each update through dcLimitDeltaSolution, given a
        // `dc`. The retry starts from the saved solution, and the former state is put back
        // whatever the outcome.
        if (no_convergence(code) && state->limiting_state != 4) {
            copy_vector(save, args.x);
            int kept = state->limiting_state;
            state->limiting_state = 4;
            code = newton(args, g, std::max(args.maxIters, 100), vRel, iRel, 1);
            state->limiting_state = kept;
        }
        if (code < 4) {
            reached = g;
            // A success proves the present ordering usable, so later steps keep it until one
            // fails.
            reorderings = 0;
        }
        return code;
    };

    for (int i = 1; i <= 9 && result < 4; ++i) {
        // The ninth step is computed from g0 directly, so rounding in the subtractions does not
        // shift the end point.
        g = i == 9 ? g0 * 0.1 : g - step;
        copy_vector(args.x, save);
        result = attempt(i == 9);
        if (!no_convergence(result))
            continue;
        ClearErrors();
        data->ErrorLevel = 0;
        g = reached;
        step *= 0.1;
        copy_vector(save, args.x);
        reorderings = 1;
        for (int fine = 1; fine <= 10; ++fine) {
            g -= step;
            // Before the first fine step x was just restored from `save`, so there is nothing new
            // to keep.
            if (fine > 1)
                copy_vector(args.x, save);
            result = attempt(false);
            if (result >= 4)
                break;
        }
        step *= 10.0;
    }
    gmem_kv_free(save);
    *gmin = g;
    return result;
}
