// The observable unknowns: which node voltages and branch currents an analysis
// writes, by nest level and the output options.
#include <cstring>
#include <vector>

#include "admin/admin.h"
#include "analyses/analyses.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

int *copy_indices(const std::vector<int> &list)
{
    if (list.empty())
        return nullptr;
    auto *array = static_cast<int *>(gmem_kv_malloc(list.size(), sizeof(int)));
    if (array)
        std::memcpy(array, list.data(), list.size() * sizeof(int));
    return array;
}

} // namespace

int GetObservableVoltageIndices(int *count, int **indices, int nestLevel)
{
    CircuitData *data = gCircuit;
    std::vector<int> list;
    int named = data->NumNetlistNodes > 0 ? data->NumNetlistNodes : data->NumNodes;
    for (int node = 1; node <= named && node <= data->NumNodes; ++node) {
        int level = data->NodeNestLevel ? data->NodeNestLevel[node] : 0;
        if (nestLevel == -1 || level <= nestLevel)
            list.push_back(node);
    }
    if (data->OutputInternalNodes)
        for (int node = named + 1; node <= data->NumNodes; ++node)
            list.push_back(node);
    *count = static_cast<int>(list.size());
    *indices = copy_indices(list);
    if (!list.empty() && !*indices) {
        PrintErrorMessages(9, nullptr, nullptr);
        *count = 0;
        return 0;
    }
    return 1;
}

int GetObservableCurrentIndices(int *count, int **indices)
{
    CircuitData *data = gCircuit;
    std::vector<int> list;
    for (int branch = 1; branch <= data->NumBranches; ++branch)
        if (data->SaveBranchCurrents || (data->BranchFlags && data->BranchFlags[branch]))
            list.push_back(branch);
    *count = static_cast<int>(list.size());
    *indices = copy_indices(list);
    if (!list.empty() && !*indices) {
        PrintErrorMessages(9, nullptr, nullptr);
        *count = 0;
        return 0;
    }
    return 1;
}
