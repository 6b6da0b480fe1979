// The table of analysis kinds, in the order the netlist front end registers
// them as primitives. Kinds whose analyses are not built yet carry their
// names and flags only, so a netlist that names them is told so at creation.
#include <cstdlib>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/hb/hb.h"
#include "analyses/optim/old_optim.h"
#include "analyses/optim/optim.h"
#include "analyses/statistical_controllers.h"

extern AnalysisDescriptor gVadoZedaTestDescriptor;

AnalysisDescriptor *gAnalysisDescriptor[kAnalysisTypeCount] = {
    &gDcDescriptor,           &gAcDescriptor,         &gSpDescriptor,          &gSpectralDescriptor,
    &gAlterParameterDescriptor,         &gUnAlterParameterDescriptor,     &gControllorDescriptor,  &gOptionsDescriptor,
    &gOldOptimDescriptor,     &gOldOptDescriptor,     &gMonteCarloDescriptor, &gOldYieldDescriptor,
    &gDOE_Descriptor,         &gYieldOptimDescriptor,  &gYieldDescriptor,      &gOptimDescriptor,
    &gTranDescriptor,         &gLbtranDescriptor,      &DataflowEngineDescriptor, &gBudLinDescriptor,
    &gVadoZedaTestDescriptor,
};
int gAnalysisTypeCount = kAnalysisTypeCount;

void install_analysis_kinds()
{
    set_analysis_kinds({.kinds = gAnalysisDescriptor, .count = gAnalysisTypeCount, .options = &gOptionsDescriptor});
}

const char *GetAnalysisParamName(const AnalysisDescriptor *descriptor, int id)
{
    for (int i = 0; i < descriptor->paramCount; ++i)
        if (descriptor->params[i].id == id)
            return descriptor->params[i].name;
    // Asking for an id the kind's own table lacks is a programming error.
    std::abort();
}
