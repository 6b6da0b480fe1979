// Diagnostic output of the DC analysis: what each Newton iteration shows at the
// higher status levels, and the check, after a converged point, that asks every
// device kind whether its operating point is unusual.
#include <algorithm>
#include <cmath>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

// The entry of largest magnitude over equations first..last, with its sign.
double largest_signed(const double *vector, int first, int last)
{
    // Starting from 0.0 with a strict comparison makes an empty range return 0, and of two equal
    // magnitudes the earlier entry wins: -3, 2, 3 gives -3.
    double largest = 0.0;
    for (int i = first; i <= last; ++i)
        if (std::fabs(vector[i]) > std::fabs(largest))
            largest = vector[i];
    return largest;
}

double largest_magnitude(const double *vector, int first, int last)
{
    return std::fabs(largest_signed(vector, first, last));
}

} // namespace

void dcAnnotateStatus(const DcAnalysisData *)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    int m = data->NumNodes, n = data->NumUnknowns;
    // Unknowns 1..m are node voltages and m+1..n branch currents. The update keeps its sign, so
    // the direction of the largest move shows, while the residual is printed as a magnitude. A
    // circuit without branch equations prints zeros in the second line.
    status_printf("\nNode Voltages (DeltaX FofX):  %12g  %12g\n", largest_signed(state->delta, 1, m),
                  largest_magnitude(state->rhs, 1, m));
    status_printf("Branch Eqns   (DeltaX FofX):  %12g  %12g\n", largest_signed(state->delta, m + 1, n),
                  largest_magnitude(state->rhs, m + 1, n));
}

void dcAnnotateCosts(const DcAnalysisData *dc) { dcPrintSolution(dc->NestLevel); }

void dcAnnotateDetailedCosts(const DcAnalysisData *)
{
    CircuitData *data = gCircuit;
    DcCircuitState *state = dc_state();
    status_printf("\nName                Solution    DeltaSol    RHS         RHS_AbsSum   BackupSol\n");
    for (int i = 1; i <= data->NumUnknowns; ++i) {
        const char *name = SignalName(i);
        status_printf("%-18s  %-10.4g  %-10.4g  %-10.4g  %-10.4g  %-10.4g\n", name ? name : "", data->Solution[i],
                      state->delta[i], state->rhs[i], state->abs_sum[i], state->backup[i]);
        // The heading follows the last node row, so it divides the table even when no branch rows
        // come after it.
        if (i == data->NumNodes)
            status_printf("Branch equations.\n");
    }
    status_printf("\n");
}

// Shows the residual norm found before the update is solved for; kcl_satisfied calls it on every
// corrector pass, so the level test comes before any formatting.
void dcAprioriAnnotation(const DcAnalysisData *dc, double residualNorm)
{
    if (dc->StatusLevel <= 3)
        return;
    char text[64];
    ExtractUnits(text, residualNorm, "A", -1);
    status_printf(" ||  I(V)   || = %s.\n", text);
    status_fflush(stdout);
}

void dcAnnotateCostsAposteriori(const DcAnalysisData *dc)
{
    CircuitData *data = gCircuit;
    for (int i = 1; i <= data->NumNodes; ++i) {
        const char *name = SignalName(i);
        // Names nested deeper than NestLevel are left out, which keeps the list short for
        // hierarchical circuits.
        if (dcNameDepth(name) > dc->NestLevel)
            continue;
        char value[64];
        ExtractUnits(value, data->Solution[i], "V", -1);
        status_printf("  V(%s) = %-s\n", name ? name : "", value);
    }
    status_printf("\n");
}

void dcAnnotateDetailedCostsAposteriori(const DcAnalysisData *dc) { dcAnnotateDetailedCosts(dc); }

void dcAposterioriAnnotation(const DcAnalysisData *dc, double updateNorm)
{
    if (dc->StatusLevel < 4)
        return;
    char text[64];
    ExtractUnits(text, updateNorm, "V", -1);
    status_printf(" || delta V || = %s.\n", text);
    // Level 4 stops at the norm, 5 adds the node voltages and 6 the full table of unknowns; a
    // higher level prints the norm alone.
    if (dc->StatusLevel == 5)
        dcAnnotateCostsAposteriori(dc);
    else if (dc->StatusLevel == 6)
        dcAnnotateDetailedCostsAposteriori(dc);
    status_fflush(stdout);
}

void dcAnnotate(const DcAnalysisData *dc, int)
{
    switch (dc->StatusLevel) {
    case 4: dcAnnotateStatus(dc); break;
    case 5: dcAnnotateCosts(dc); break;
    case 6: dcAnnotateDetailedCosts(dc); break;
    default: break;
    }
}

void dcCheckForStrangeBehavior(int)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return;
    // A negative limit counts as zero, which leaves slot 0 as the sole slot, so the first warning
    // already overflows.
    int max_warnings = std::max(data->MaxWarnings, 0);
    if (!InitSmokeName())
        return;
    // Kinds store from the top slot downwards; slot 0 only receives the
    // warning one beyond the budget, which turns into "Etcetera.".
    // The slots are kept from one check to the next (a sweep checks at every
    // point) and hold no message between checks.
    static std::vector<char *> slots;
    slots.assign(static_cast<size_t>(max_warnings) + 1, nullptr);
    // With a limit of 3, two warnings fill slots 3 and 2 and leave next at 1; a fourth warning
    // lands in slot 0 and leaves next at -1, which marks the overflow.
    int next = max_warnings;
    call_strange_dc(slots.data(), &next, data->Solution);
    bool overflowed = next < 0;
    int lowest = overflowed ? 0 : next;
    // An error raised during the check is reported in place of the warnings; the collected
    // messages are still freed below.
    if (data->ErrorLevel > 4) {
        PrintErrorMessages(data->ErrorLevel, nullptr, nullptr);
    } else {
        // Counting down prints the warnings in the order they were stored. Since lowest is never
        // below 0, the text in slot 0 is not printed.
        for (int k = max_warnings; k > lowest; --k)
            if (slots[k])
                PrintErrorMessagesLocation(3, data->TopDesignName, GetSmokeName(k), nullptr, nullptr, "    %s.\n",
                                           slots[k]);
        if (overflowed)
            status_printf("Etcetera.\n");
    }
    // This walks every slot, including slot 0, because the overflow message also has to be freed.
    for (char *&message : slots)
        if (message) {
            qcl_free(message);
            message = nullptr;
        }
    // Must come after the printing loop, which still reads the names through GetSmokeName.
    DeinitSmokeName(lowest, overflowed ? 1 : 0);
}
