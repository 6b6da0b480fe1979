// The set-up and undo of each analysis the run sequence starts, routed to
// the optimiser whose cost evaluation is running the analyses.
#include "parser/analysis_setup_hook.h"
#include "parser/parser.h"

namespace {
const AnalysisSetupHook *gHook = nullptr;
} // namespace

const AnalysisSetupHook *set_analysis_setup_hook(const AnalysisSetupHook *hook)
{
    const AnalysisSetupHook *previous = gHook;
    gHook = hook;
    return previous;
}

int ceh_analysis_setup(Analysis *analysis, const char *name, ceh_sensitivity_descriptor *requests)
{
    return gHook && gHook->setup ? gHook->setup(analysis, name, requests) : 1;
}

int ceh_analysis_unsetup(Analysis *analysis)
{
    return gHook && gHook->unsetup ? gHook->unsetup(analysis) : 1;
}
