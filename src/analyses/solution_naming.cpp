// Solution naming: the standard solution slots defined with their names.
#include <string>
#include <vector>

#include "utils/records.h"
#include "analyses/analyses.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Defines one slot from a list of unknowns, each named and placed by the
// callback; an empty list defines nothing.
template <class Place>
int define_from(int slot, int rawType, int count, const int *unknowns, int flags, int plot, int grid, int mix,
                Place place)
{
    if (count == 0)
        return 0;
    // A name may live in a buffer the next look-up overwrites, so each is
    // copied; all of them go into one text, not a string each.
    std::string text;
    std::vector<size_t> starts(count);
    std::vector<const char *> pointers(count);
    std::vector<int> indices(count);
    for (int i = 0; i < count; ++i) {
        const char *name = nullptr;
        place(unknowns[i], &name, &indices[i]);
        starts[i] = text.size();
        text.append(name ? name : "").push_back('\0');
    }
    for (int i = 0; i < count; ++i)
        pointers[i] = text.data() + starts[i];
    return out_define_solution(slot, rawType, count, flags, pointers.data(), indices.data(), plot, grid, mix,
                               nullptr);
}

} // namespace

int DefineSolutionNamesToOutput(int level, int flags, int plot, int grid, int mixOperation)
{
    CircuitData *data = gCircuit;
    int count = 0;
    int *unknowns = nullptr;
    int status = 0;
    if (!GetObservableVoltageIndices(&count, &unknowns, level))
        return -1;
    // Slot 0 carries the solution from equation 1, so node i sits at i - 1.
    status = define_from(0, 3, count, unknowns, flags, plot, grid, mixOperation, [](int node, const char **name, int *at) {
        *name = SignalName(node);
        *at = node - 1;
    });
    gmem_kv_free(unknowns);
    if (status != 0 || !GetObservableCurrentIndices(&count, &unknowns))
        return -1;
    int nodes = data->NumNodes;
    status = define_from(1, 4, count, unknowns, flags, plot, grid, mixOperation,
                         [nodes](int branch, const char **name, int *at) {
                             *name = SignalName(nodes + branch);
                             *at = branch - 1;
                         });
    gmem_kv_free(unknowns);
    return status;
}
