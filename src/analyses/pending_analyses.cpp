// Temporary stand-ins for the analysis framework until it exists.
#include "analyses/analyses.h"

AnalysisDescriptor DataflowEngineDescriptor = {
    "ZV_Dataflow", "co-simulation engine", 0, nullptr, nullptr, nullptr, 0x83C4, nullptr, nullptr, nullptr,
};

int GetObservableVoltageAndCurrentIDs(int *count, ceh_id ***ids, int)
{
    if (count)
        *count = 0;
    if (ids)
        *ids = nullptr;
    return 0;
}

void reinit_analyses()
{
    reinit_dc();
    reinit_noise_contrib();
}

void DestroySpectralArrays(ArrayMemoryManager *) {}
