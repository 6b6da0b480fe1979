// The two DC Newton engines, the DC load, update limiting, vector checks, the
// approximate initial solution and the factored Jacobian at a given point.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "admin/load_context.h"
#include "analyses/dc/dc.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

// Sources load at full level unless a stepping strategy lowers it, from the
// first analysis of the process on.
DcCircuitState initial_state()
{
    DcCircuitState initial{};
    initial.source_level = 1.0;
    return initial;
}

DcCircuitState state = initial_state();
TranKindLoad transient_load = nullptr;

// Every kind's DC load; the first failure status.
int load_devices(int loadMatrix)
{
    // Node sets guide the DC solution only while a strategy switches them on.
    load_context()->nodeset_loading = state.nodeset_active;
    dcPublishLoadContext();
    return call_dc_loads(loadMatrix);
}

int load_transient(ModelKnot *anchor, void *table, void *tranContext)
{
    transient_load(anchor, table, tranContext);
    return 0;
}

double *new_vector(int n) { return static_cast<double *>(gmem_kv_calloc(n + 1, sizeof(double))); }

// The last update of dcDoNewton's convergence test, zeroed at each call. A
// sweep calls it at every point: the array stays from call to call instead
// of being allocated and freed each time, and it lives outside the
// program's allocator, whose count of the memory in use the statistics
// print (the array of a call was freed before any print).
std::vector<double> newton_previous_delta;

double *zeroed_previous_delta(int n)
{
    try {
        newton_previous_delta.assign(static_cast<size_t>(n) + 1, 0.0);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return newton_previous_delta.data();
}

void swap_buffers(double *&a, double *&b) { std::swap(a, b); }

bool within(double value, double reference, double relTol, double absTol)
{
    return std::fabs(value) <= relTol * std::fabs(reference) + absTol;
}

} // namespace

DcCircuitState *dc_state() { return &state; }

void dcPublishLoadContext()
{
    LoadContext *context = load_context();
    context->rhs = state.rhs;
    context->current_scale = state.abs_sum;
    context->source_level = state.source_level;
    context->log_nodeset_scale = state.log_nodeset_scale;
    context->limiting_mode = state.limiting_state;
    // A circuit whose kinds asked for two DC passes (the PIN diode) is solved
    // to convergence, then again with the second-pass flag set; the kinds
    // read the flag through the context.
    state.confirm = gCircuit && gCircuit->PinDiodePresent;
    context->dc_second_pass = &state.confirm_toggle;
    // The marks are sized for the circuit the vectors were made for.
    context->nonlinear_marks = gCircuit && state.size == gCircuit->NumUnknowns ? state.nonlinear_marks : nullptr;
}

void dcSetTransientLoad(TranKindLoad load) { transient_load = load; }

int dcAllocateVectors(CircuitData *data)
{
    int n = data->NumUnknowns;
    if (state.size == n && state.rhs && data->Solution && data->Matrix)
        return 1;
    dcFreeVectors(data);
    data->Solution = new_vector(n);
    state.rhs = new_vector(n);
    state.abs_sum = new_vector(n);
    state.delta = new_vector(n);
    state.previous = new_vector(n);
    state.backup = new_vector(n);
    state.work = new_vector(n);
    state.nonlinear_marks = static_cast<int *>(gmem_kv_calloc(n + 1, sizeof(int)));
    int status = 0;
    if (!data->Matrix)
        data->Matrix = spCreate(n, 0, &status);
    if (!data->Solution || !state.rhs || !state.abs_sum || !state.delta || !state.previous || !state.backup ||
        !state.work || !state.nonlinear_marks || !data->Matrix) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the DC solution vectors.\n");
        dcFreeVectors(data);
        return 0;
    }
    state.size = n;
    dcPublishLoadContext();
    return 1;
}

void dcFreeVectors(CircuitData *data)
{
    for (double **vector : {&state.rhs, &state.abs_sum, &state.delta, &state.previous, &state.backup, &state.work}) {
        gmem_kv_free(*vector);
        *vector = nullptr;
    }
    gmem_kv_free(state.nonlinear_marks);
    gmem_kv_free(state.gmin_table);
    state.nonlinear_marks = nullptr;
    state.gmin_table = nullptr;
    state.size = 0;
    if (data) {
        gmem_kv_free(data->Solution);
        data->Solution = nullptr;
    }
    dcPublishLoadContext();
}

void reinit_dc()
{
    dcFreeVectors(nullptr);
    std::vector<double>().swap(newton_previous_delta);
    state = initial_state();
    transient_load = nullptr;
    dcPublishLoadContext();
}

void copyDoubleTable(const double *source, double *destination, int count)
{
    if (count > 0)
        std::memcpy(destination, source, count * sizeof(double));
}

void dcClearSolution()
{
    int n = gCircuit->NumUnknowns;
    std::fill(gCircuit->Solution, gCircuit->Solution + n + 1, 0.0);
    std::fill(state.previous, state.previous + n + 1, 0.0);
    std::fill(state.backup, state.backup + n + 1, 0.0);
}

void dcClearRHS()
{
    int n = gCircuit->NumUnknowns;
    std::fill(state.rhs, state.rhs + n + 1, 0.0);
    std::fill(state.abs_sum, state.abs_sum + n + 1, 0.0);
}

int dcDevicesLoad()
{
    gCircuit->ErrorLevel = 0;
    int level = device_failure_level(load_devices(1), "DC_Load");
    if (level >= 4)
        PrintErrorMessages(level, nullptr, nullptr);
    return level;
}

int trDevicesLoad(void *tranContext)
{
    dcPublishLoadContext();
    if (transient_load)
        call_transient_tables(load_transient, tranContext);
    int level = gCircuit->ErrorLevel;
    if (level >= 4)
        PrintErrorMessages(level, nullptr, nullptr);
    return level;
}

void dcLoad(double gmin, int loadMatrix)
{
    CircuitData *data = gCircuit;
    data->Solution[0] = 0.0;
    state.delta[0] = 0.0;
    if (loadMatrix) {
        spClear(data->Matrix);
        spSetReal(data->Matrix);
        dcClearRHS();
    }
    if (data->RshuntStepping)
        dcLoadGmin(dcGetGminValue(), loadMatrix);
    if (gmin != 0.0 && dcInstallGminMtrxPtrs())
        dcLoadGmin(gmin, loadMatrix);
    device_failure_level(load_devices(loadMatrix), "DC_Load");
    if (data->ErrorLevel > 4)
        PrintErrorMessages(data->ErrorLevel, nullptr, nullptr);
}

namespace {

// Whether entries 1 to n are finite and at most `bound` (finite) in
// magnitude: |v| <= bound fails for an infinity and a NaN as well. One pass
// without an early exit, which the compiler vectorises.
bool entries_within(const double *vector, int n, double bound)
{
    bool within = true;
    for (int i = 1; i <= n; ++i)
        within &= std::fabs(vector[i]) <= bound;
    return within;
}

constexpr double kSolutionBound = 1.79769313486231e298, kRhsBound = 1e30;

// Two doubles that arithmetic treats element by element (one SSE2 register
// on x86-64): each lane's sum is the scalar one, bit for bit.
typedef double LanePair __attribute__((vector_size(2 * sizeof(double))));
typedef long long LaneMask __attribute__((vector_size(2 * sizeof(long long))));

// Adds the update to entries 1 to n of the solution; true when an entry
// then exceeds `bound` in magnitude (a NaN does not). Two entries a step:
// the compiler's cheap vectoriser leaves a loop of unknown length scalar.
bool add_update(double *x, const double *update, int n, double bound)
{
    const LaneMask magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    const LanePair limit = {bound, bound};
    LaneMask over = {0, 0};
    int i = 1;
    for (; i + 1 <= n; i += 2) {
        LanePair a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, update + i, sizeof b);
        const LanePair sum = a + b;
        std::memcpy(x + i, &sum, sizeof sum);
        const LanePair magnitude = reinterpret_cast<LanePair>(reinterpret_cast<LaneMask>(sum) & magnitude_bits);
        over |= magnitude > limit;
    }
    bool exceeded = (over[0] | over[1]) != 0;
    for (; i <= n; ++i) {
        x[i] += update[i];
        exceeded |= std::fabs(x[i]) > bound;
    }
    return exceeded;
}

} // namespace

int dcSolutionIsValid(const double *vector) { return entries_within(vector, gCircuit->NumUnknowns, kSolutionBound); }

int dcRhsIsValid(const double *vector) { return entries_within(vector, gCircuit->NumUnknowns, kRhsBound); }

int dcClipVector(double *vector, double low, double high)
{
    int changed = 0;
    for (int i = 1; i <= gCircuit->NumUnknowns; ++i) {
        if (vector[i] > high) {
            vector[i] = high;
            changed = 1;
        } else if (vector[i] < low) {
            vector[i] = low;
            changed = 1;
        }
    }
    return changed;
}

double dcGetVThresh(const DcAnalysisData *dc)
{
    if (dc && dc->MaxDeltaVGiven && dc->MaxDeltaV != 0.0)
        return std::fabs(dc->MaxDeltaV);
    if (gCircuit->MaxDeltaV > 0.0)
        return gCircuit->MaxDeltaV;
    return 4.0 * gCircuit->KT_q;
}

int dcLimitDeltaSolution(int mode, double *delta, double *factor, DcAnalysisData *dc)
{
    CircuitData *data = gCircuit;
    int n = data->NumUnknowns;
    double a = data->KT_q / 2.0;
    double vt = dcGetVThresh(dc);
    switch (mode) {
    case 0:
    case 2:
    case 3:
    case 4: {
        // Logarithmic compression keeps a junction's exponential from overflowing
        // while leaving small steps untouched.
        // Every entry in limiting modes 3 and 4, else the rows the kinds
        // marked nonlinear (none without a table of marks).
        int changed = 0;
        auto compress = [&](int i) {
            double magnitude = std::fabs(delta[i]);
            if (magnitude > a) {
                delta[i] = std::copysign(vt * std::log(magnitude / vt + 1.0), delta[i]);
                changed = 1;
            }
        };
        if (dc && (dc->LimitingMode == 3 || dc->LimitingMode == 4)) {
            for (int i = 1; i <= n; ++i)
                compress(i);
        } else if (const int *marks = state.nonlinear_marks) {
            for (int i = 1; i <= n; ++i)
                if (marks[i])
                    compress(i);
        }
        return changed;
    }
    case 1: {
        double limit = dc && dc->MaxDeltaVGiven ? dc->MaxDeltaV : data->MaxDeltaV;
        if (limit != 0.0)
            return dcClipVector(delta, -limit, limit);
        double bound = 1.0 / 8.9e-9;
        int changed = dcClipVector(delta, -bound, bound);
        int sum;
        load_context()->newton_update = delta;
        do {
            sum = call_dc_limiting();
            if (sum > 0)
                changed = 1;
        } while (sum > 1);
        load_context()->newton_update = nullptr;
        return changed;
    }
    case 5: {
        double largest = 0.0;
        for (int i = 1; i <= n; ++i)
            largest = std::max(largest, std::fabs(delta[i]));
        if (factor)
            *factor = 1.0;
        if (largest <= a)
            return 0;
        double scale = vt * std::log(largest / vt + 1.0) / largest;
        for (int i = 1; i <= n; ++i)
            delta[i] *= scale;
        if (factor)
            *factor = scale;
        return scale != 1.0;
    }
    default:
        return 0;
    }
}

// The second pass of a two-pass circuit has no unique solution: a forward
// P-I-N diode holds its I-region at Vi, and something of fixed voltage (an
// ideal voltage source) across it contradicts that. Named by the row where
// the matrix turned singular: the diode's branch "<path>.i", or a node.
// Returns the error level, 5.
int report_singular_second_pass(SparseMatrix *matrix)
{
    int row = 0, col = 0;
    spWhereSingular(matrix, &row, &col);
    std::string name = SignalName(row > 0 ? row : col) ? SignalName(row > 0 ? row : col) : "?";
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".i") == 0)
        name.resize(name.size() - 2);
    PrintErrorMessages(5, nullptr,
                       "    The second DC pass has no unique solution at `%s': a forward P-I-N diode holds its "
                       "I-region at Vi,\n    which a fixed voltage across it (an ideal voltage source) "
                       "contradicts.\n    Put a resistance in series with the diode.\n\n",
                       name.c_str());
    return 5;
}

int dcNewtonIteration(int *iterations, int maxIters, int statusLevel, int perEntryCheck, int checkBranches,
                      double gmin, double vAbsTol, double vRelTol, double iAbsTol, double iRelTol, double *x,
                      double *delta, double *rhs, double *absSum, double *previousDelta, DcAnalysisData *dc,
                      void *tranContext, int maxReorderings)
{
    CircuitData *data = gCircuit;
    int n = data->NumUnknowns;
    int m = data->NumNodes;
    SparseMatrix *matrix = data->Matrix;
    data->DCFailedUnknown = 0;
    *iterations = 1;
    data->ErrorLevel = 0;
    std::fill(previousDelta, previousDelta + n + 1, 0.0);
    double *newest = delta; // A
    double *older = previousDelta; // B
    double previous_norm = 1e10;
    bool update_converged = false;
    int reorderings = 0;
    int result = 0;
    // Every load follows a clear (the first one's, then the solve's), so the
    // stamps may go straight into the compiled values.
    SpLoadsFollowClears promise(matrix);
    // Only the node voltages change from one load of the solve to the next.
    RepeatEpochScope repeat;

    auto finish = [&](int code) {
        if (newest != delta)
            copyDoubleTable(newest, delta, n + 1);
        if (statusLevel >= 3) {
            status_printf("\n");
            status_fflush(stdout);
        }
        return code;
    };
    auto fail = [&](int code) {
        data->ErrorLevel = code;
        return finish(code);
    };
    // At the first pass's convergence of a circuit that asked for two passes:
    // the second pass starts from that solution, with the matrix cleared of
    // the first pass's loads. The flag goes back to 0 when the solve ends.
    bool reorder_next = false;
    struct SecondPassEnd {
        ~SecondPassEnd() { state.confirm_toggle = 0; }
    } second_pass_end;
    auto second_pass_begins = [&]() {
        if (!state.confirm || state.confirm_toggle)
            return false;
        state.confirm_toggle = 1;
        update_converged = false;
        previous_norm = 1e10;
        spClear(matrix);
        // The second pass changes the pattern of values (a forward diode's
        // branch row has no diagonal): its first factoring orders afresh.
        reorder_next = true;
        return true;
    };

    while (*iterations <= maxIters) {
        SimCheck();
        if (*iterations == 1)
            spClear(matrix);
        spSetReal(matrix);
        std::fill(rhs, rhs + n + 1, 0.0);
        std::fill(absSum, absSum + n + 1, 0.0);
        x[0] = 0.0;
        newest[0] = 0.0;
        data->LimitingCount = 0;
        if (state.limiting_state != 0 && state.limiting_state != 4 && *iterations >= 2)
            state.limiting_state = 2;

        if (gmin > 0.0)
            dcGminLoad(1, gmin, x, rhs, absSum);
        result = tranContext ? trDevicesLoad(tranContext) : dcDevicesLoad();
        if (result >= 4)
            return finish(result);

        double node_sum = 0.0, solution_sum = 0.0, branch_sum = 0.0;
        for (int i = 1; i <= m; ++i) {
            if (std::fabs(rhs[i]) >= 1e15) {
                if (statusLevel >= 4)
                    status_printf("iter = %d  RHS_NORM = %le\n", *iterations, std::sqrt(node_sum) + 1e15);
                else if (statusLevel == 3)
                    status_printf("x");
                if (statusLevel >= 3)
                    status_fflush(stdout);
                return fail(8);
            }
            node_sum += rhs[i] * rhs[i];
            solution_sum += x[i] * x[i];
        }
        for (int i = m + 1; i <= n; ++i)
            branch_sum += rhs[i] * rhs[i];
        double node_norm = std::sqrt(node_sum);
        double solution_norm = std::sqrt(solution_sum);
        double branch_norm = std::sqrt(branch_sum);
        double norm = node_norm + branch_norm;
        if (statusLevel >= 4)
            status_printf("iter = %d  RHS_NORM = %le\n", *iterations, norm);
        else if (statusLevel == 3)
            status_printf("x");
        if (statusLevel >= 3)
            status_fflush(stdout);

        if (*iterations >= 6 && previous_norm != 0.0 && norm / previous_norm > 1e10)
            return fail(8);
        previous_norm = norm;
        if (norm > 1e15 && *iterations >= 2)
            return fail(8);

        if (data->LimitingCount == 0 && update_converged) {
            double tolerance = solution_norm * vRelTol;
            if (node_norm <= tolerance + iAbsTol && branch_norm <= tolerance + vAbsTol) {
                if (!perEntryCheck) {
                    if (second_pass_begins())
                        continue;
                    --*iterations;
                    data->DCFailedUnknown = 0;
                    return finish(result);
                }
                int failed = 0;
                for (int i = 1; i <= n && !failed; ++i) {
                    bool node = i <= m;
                    double residual_limit = node ? iRelTol * absSum[i] + iAbsTol : vRelTol * absSum[i] + vAbsTol;
                    if (std::fabs(rhs[i]) <= residual_limit)
                        continue;
                    double floor = node ? std::max(vAbsTol * vAbsTol, 1e-12) : std::max(iAbsTol * iAbsTol, 1e-12);
                    double rel = node ? vRelTol : iRelTol;
                    if (std::fabs(newest[i] - older[i]) > rel * std::fabs(newest[i]) + floor)
                        failed = i;
                }
                if (!failed) {
                    if (second_pass_begins())
                        continue;
                    data->DCFailedUnknown = 0;
                    return finish(result);
                }
                data->DCFailedUnknown = failed;
            }
        }

        if (*iterations >= 2)
            swap_buffers(newest, older);

        int code;
        if (reorderings < maxReorderings || reorder_next) {
            ++reorderings;
            reorder_next = false;
            code = spOrderAndFactor(matrix, rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
        } else if (matrix->NeedsReorder) {
            // The ordering counts the right-hand side's entries.
            code = spFactor(matrix, rhs);
        } else {
            // The solve below brings rhs unchanged: its forward substitution
            // is made beside the factorisation.
            code = spFactorForSolve(matrix, rhs);
        }
        if (code >= 4) {
            if (code == 7 && state.confirm_toggle)
                return fail(report_singular_second_pass(matrix));
            if (statusLevel >= 5)
                PrintErrorMessages(code, nullptr, nullptr);
            if (code == 7)
                data->ErrorLevel = 7;
            return finish(code);
        }

        spSolveAndClearMatrix(matrix, rhs, newest);
        newest[0] = 0.0;
        if (dc && state.limiting_state == 4 && dcLimitDeltaSolution(dc->LimitingMode, newest, nullptr, dc))
            ++data->LimitingCount;

        bool overflow = add_update(x, newest, n, 1e15);
        x[0] = 0.0;
        if (overflow)
            return fail(8);

        if (data->LimitingCount == 0) {
            update_converged = true;
            for (int i = 1; i <= n; ++i) {
                bool node = i <= m;
                if (!node && !checkBranches)
                    break;
                bool ok = node ? within(newest[i], x[i], vRelTol, vAbsTol) : within(newest[i], x[i], iRelTol, iAbsTol);
                if (!ok) {
                    update_converged = false;
                    data->DCFailedUnknown = i;
                    break;
                }
            }
        }
        ++*iterations;
    }
    return fail(8);
}

int dcDoNewton(DcAnalysisData *dc, double *gmin, int *limited, int ordered, int *iterationCounter)
{
    CircuitData *data = gCircuit;
    int n = data->NumUnknowns;
    int m = data->NumNodes;
    SparseMatrix *matrix = data->Matrix;
    double *x = data->Solution;
    double *dx = state.delta;
    double *rhs = state.rhs;
    double *absSum = state.abs_sum;
    double vAbs = data->V_AbsTol, vRel = data->V_RelTol;
    double iAbs = 100.0 * data->I_AbsTol, iRel = data->I_RelTol;
    double vFloor = std::max(vAbs * vAbs, 1e-12), iFloor = std::max(iAbs * iAbs, 1e-12);
    int statusLevel = dc->StatusLevel;
    data->DCFailedUnknown = 0;
    // Every load of an iteration starts with a clear (dcLoad).
    SpLoadsFollowClears promise(matrix);

    double *previousDelta = zeroed_previous_delta(n);
    bool adapting = dc->LimitingMode == 2 || dc->LimitingMode == 3;
    DcNewtonHistory history = {};
    if (adapting && !dcInitNewton(&history, 10, 30, 8, 5, 0.001, 10, 1.4, 2.1))
        return 0;
    auto done = [&](int result) {
        state.confirm_toggle = 0;
        if (adapting)
            dcFreeNewton(&history);
        return result;
    };
    if (dc->MaxIters <= 0) {
        if (statusLevel == 3)
            status_printf("\n");
        return done(0);
    }

    // Whether the solution is known valid: the update of the last pass
    // tests each entry as it writes it.
    bool x_valid = false;
    for (int iteration = 1; iteration <= dc->MaxIters; ++iteration) {
        SimCheck();
        if (iterationCounter)
            ++*iterationCounter;
        if (dc->CountIterations)
            ++dc->IterationCount;
        if (!x_valid && !dcSolutionIsValid(x))
            return done(0);
        x_valid = false;
        dcLoad(*gmin, 1);
        if (data->ErrorLevel >= 4)
            return done(0);
        if (statusLevel > 2)
            status_fflush(stdout);
        // The debug view of the highest levels: the matrix's pattern as loaded.
        if (statusLevel > 9)
            spPrint(matrix, 0, 0, 0);
        if (!dcRhsIsValid(rhs))
            return done(0);

        // The norm belongs to the matrix as loaded: factoring overwrites the
        // elements with the LU factors.
        double norm = statusLevel > 4 ? spNorm(matrix) : 0.0;
        int code;
        if (ordered) {
            code = spFactor(matrix, rhs);
            if (code == 7) {
                dcLoad(*gmin, 1);
                if (data->ErrorLevel >= 4)
                    return done(0);
                if (statusLevel > 4)
                    norm = spNorm(matrix);
            }
            if (code != 0)
                spStripFills(matrix);
            if (code == 7)
                code = spOrderAndFactor(matrix, rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
        } else {
            code = spOrderAndFactor(matrix, rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
        }
        if (code < 4) {
            ordered = 1;
        } else {
            if (code == 7)
                code = InstallGmin(gmin);
            if (code != 0)
                PrintErrorMessages(code, nullptr, nullptr);
            if (code >= 4)
                return done(0);
            ordered = 1;
        }

        if (statusLevel > 4) {
            int error = 0;
            double condition = spCondition(matrix, norm, &error);
            if (error == 0)
                status_printf("\n    Condition number = %g.\n", 1.0 / condition);
            else if (error == 7)
                status_printf("\n    Matrix is singular.\n");
            status_fflush(stdout);
        }

        spSolve(matrix, rhs, dx);
        dx[0] = 0.0;
        if (!dcSolutionIsValid(dx))
            return done(0);

        if (adapting) {
            dcUpdateNewton(&history, dc);
            if (!dcNewtonChooseMaxDeltaV(&history, dc))
                continue;
        }

        *limited = dcLimitDeltaSolution(dc->LimitingMode, dx, nullptr, dc);
        if (statusLevel > 3)
            dcAnnotate(dc, *limited);
        // The update, with the test of each updated entry against its step
        // (the first unknown whose step is too large) when the step was not
        // limited, and the validity test of the next pass.
        const bool step_limited = *limited != 0;
        int failed = 0;
        bool valid = true;
        for (int i = 1; i <= n; ++i) {
            x[i] += dx[i];
            valid &= std::fabs(x[i]) <= kSolutionBound;
            if (!step_limited && !failed &&
                !(i <= m ? within(dx[i], x[i], vRel, vAbs) : within(dx[i], x[i], iRel, iAbs)))
                failed = i;
        }
        x_valid = valid;

        bool converged = false;
        if (*limited) {
            if (statusLevel > 2)
                status_printf("l");
        } else {
            if (failed) {
                data->DCFailedUnknown = failed;
                if (statusLevel > 2)
                    status_printf("x");
            } else {
                for (int i = 1; i <= n && !failed; ++i) {
                    bool node = i <= m;
                    bool ok = node ? std::fabs(rhs[i]) <= iRel * absSum[i] + iAbs
                                   : std::fabs(rhs[i]) <= vRel * absSum[i] + vAbs;
                    if (!ok && previousDelta) {
                        double rel = node ? vRel : iRel;
                        double floor = node ? vFloor : iFloor;
                        ok = std::fabs(dx[i] - previousDelta[i]) <= rel * std::fabs(dx[i]) + floor;
                    }
                    if (!ok)
                        failed = i;
                }
                if (failed) {
                    data->DCFailedUnknown = failed;
                    if (statusLevel > 2)
                        status_printf("f");
                } else {
                    converged = true;
                }
            }
        }

        if (converged && state.confirm && state.confirm_toggle == 0) {
            // A circuit that asked for two passes iterates on from the first
            // pass's solution with the second-pass flag set, until that pass
            // converges too.
            state.confirm_toggle = 1;
            converged = false;
        } else if (converged) {
            state.confirm_toggle = 0;
        }
        if (converged) {
            data->DCFailedUnknown = 0;
            if (statusLevel == 3)
                status_printf(":\n");
            return done(iteration);
        }
        if (previousDelta)
            copyDoubleTable(dx, previousDelta, n + 1);
    }
    if (statusLevel == 3)
        status_printf("\n");
    return done(0);
}

int dcFindApproximateSolution(DcAnalysisData *dc)
{
    CircuitData *data = gCircuit;
    int n = data->NumUnknowns;
    SparseMatrix *matrix = data->Matrix;
    dcClearSolution();
    spClear(matrix);
    spSetReal(matrix);
    dcClearRHS();
    if (dc && dc->Restart == 2)
        return 1;
    if (dc && dc->CountIterations)
        ++dc->IterationCount;
    if (data->RshuntStepping)
        dcLoadGmin(dcGetGminValue(), 1);
    else if (data->Gmin != 0.0 && state.gmin_table)
        dcLoadGmin(data->Gmin, 1);
    for (int i = 1; i <= n; ++i)
        data->Solution[i] = 8.9e-15;
    call_dc_loads(1);
    spStripFills(matrix);
    int code = spOrderAndFactor(matrix, state.rhs, data->PivotRelThresh, data->PivotAbsThresh, 1);
    if (code >= 4) {
        dcClearSolution();
        if (code == 7) {
            spStripFills(matrix);
            return 1;
        }
        return 0;
    }
    // The residual form solves for the update from the small start vector.
    spSolve(matrix, state.rhs, state.work);
    for (int i = 1; i <= n; ++i)
        data->Solution[i] += state.work[i];
    data->Solution[0] = 0.0;
    double largest = data->SourceVmax;
    double low = data->VminGiven || largest == 0.0 ? data->Vmin : -largest;
    double high = data->VmaxGiven || largest == 0.0 ? data->Vmax : largest;
    dcClipVector(data->Solution, low, high);
    copyDoubleTable(data->Solution, state.backup, n + 1);
    return 1;
}

int dcGetDecomposedMatrix(double gmin, double *x, double *rhs, double *absSum, void *tranContext)
{
    CircuitData *data = gCircuit;
    SparseMatrix *matrix = data->Matrix;
    if (!matrix)
        return 10;
    if (spMatrixIsRealAndFactored(matrix))
        return 0;
    spSetReal(matrix);
    spClear(matrix);
    x[0] = 0.0;
    state.limiting_state = 0;
    if (gmin > 0.0)
        dcGminLoad(1, gmin, x, rhs, absSum);
    int level = tranContext ? trDevicesLoad(tranContext) : dcDevicesLoad();
    if (level >= 4)
        return 6;
    return spFactor(matrix, rhs) < 4 ? 0 : 10;
}
