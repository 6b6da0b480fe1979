// The netlist control step: once the circuit is set up, the analyses the
// netlist queued run one after another.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "admin/run_sequence.h"
#include "analyses/analyses.h"
#include "analyses/hb/hb_osc.h"
#include "newoutput/newoutput.h"
#include "utils/dq.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Altering a variable to its own value re-evaluates everything that reads it.
void reapply(ceh_id *id, int *flag)
{
    if (!id)
        return;
    ip_pvalue value{};
    ceh_get_value(id, &value);
    if (value.type != SYM_UNDEFINED) {
        // The flag is 1 only while ceh_alter runs, so code reached from the alteration can see it;
        // an undefined value is not altered and leaves the flag alone.
        if (flag)
            *flag = 1;
        ceh_alter(id, &value);
        if (flag)
            *flag = 0;
    }
    sym_clear_constant(&value);
}

// The visitor returns true to go on and false to stop. The next link is read after the visit, so a
// visitor must not release the queue node it was called for.
template <typename Visit> void for_each_queued(Visit visit)
{
    if (!gCircuit || !gCircuit->AnalysisQueue)
        return;
    for (dq_node *n = gCircuit->AnalysisQueue->head; n; n = n->next)
        if (!visit(static_cast<Analysis *>(n->item)))
            return;
}

} // namespace

// A nonzero result from Analyze ends the walk, but the return value reflects only the circuit's
// error level: 1 below 4, otherwise 0, and 0 without a circuit.
int ip_do_analyses()
{
    for_each_queued([](Analysis *analysis) {
        if (!analysis->enabled)
            return true;
        // A top-level run has no prefix (its path is "dc1[1]") and empty text.
        return Analyze(analysis, nullptr, "", 1, 0) == 0;
    });
    return gCircuit && gCircuit->ErrorLevel < 4 ? 1 : 0;
}

// Entries follow queue order, disabled analyses included, since ip_set_osc_info pairs them by
// position. The caller owns the array and releases it with ip_free_osc_info.
OscInfoArray *ip_get_osc_info()
{
    auto *array = new (std::nothrow) OscInfoArray;
    if (!array) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    for_each_queued([&](Analysis *analysis) {
        array->entries.push_back(hbGetOscInfo(analysis));
        return true;
    });
    return array;
}

void ip_set_osc_info(const OscInfoArray *array)
{
    if (!array)
        return;
    size_t i = 0;
    for_each_queued([&](Analysis *analysis) {
        if (i < array->entries.size())
            hbSetOscInfo(array->entries[i], analysis);
        ++i;
        return true;
    });
}

void ip_free_osc_info(OscInfoArray *array)
{
    if (!array)
        return;
    for (OscPortInstance *entry : array->entries)
        hbFreeOscInfo(entry);
    delete array;
}

// The prefix must be followed by a dot: "a1" takes "a1.dc" but neither "a1" nor "a12.dc". A null
// or empty prefix takes every queued analysis, and the callback's result is ignored.
int search_match(const char *prefix, int (*function)(Analysis *analysis, void *data), void *data)
{
    size_t length = prefix ? std::strlen(prefix) : 0;
    for_each_queued([&](Analysis *analysis) {
        if (length == 0 || (analysis->name && std::strncmp(analysis->name, prefix, length) == 0 &&
                            analysis->name[length] == '.'))
            function(analysis, data);
        return true;
    });
    return 0;
}

void ip_do_control(const char *datasetName, const char *rawfileName)
{
    CircuitData *c = gCircuit;
    if (!c)
        return;
    reapply(c->TimeId, &c->SweepValueSet);
    reapply(c->FreqId, &c->AlteringFrequency);
    if (c->ErrorLevel >= 4)
        return;
    char seedName[] = "__randseed";
    ceh_id seed;
    ceh_name_to_id(nullptr, seedName, &seed);
    // Random numbers are seeded only from a variable with a nonzero real value; the fraction is
    // cut off, so 42.9 seeds 42.
    if (seed.kind == CEH_VARIABLE) {
        double x = 0;
        if (sym_evaluate_get_real(&x, seed.entry) == 0 && x != 0) {
            if (ip_services.seed_random_numbers)
                ip_services.seed_random_numbers(static_cast<long>(x));
            else
                srand48(static_cast<long>(x));
        }
    }
    // SetUp runs for disabled analyses too, and before SetUpOutput, which is skipped once the
    // error level has passed 3.
    for_each_queued([](Analysis *analysis) {
        if (analysis->descriptor && analysis->descriptor->SetUp)
            analysis->descriptor->SetUp(analysis);
        return true;
    });
    if (c->ErrorLevel > 3 || SetUpOutput(datasetName, rawfileName) != 0)
        return;
    bool simulating = false;
    // One simulating analysis is enough, so the walk stops at the first; being disabled does not
    // rule it out.
    for_each_queued([&](Analysis *analysis) {
        simulating = simulating || IsSimulatingAnalysisWord(analysis->class_word);
        return !simulating;
    });
    if (simulating) {
        ip_do_analyses();
        ksle_process_top_expressions();
    }
    else
        PrintErrorMessages(5, nullptr,
                           "    Unable to perform analysis.\n    No simulation component placed in schematic.\n"
                           "    Add appropriate circuit or signal processing (DF) simulation component.");
}
