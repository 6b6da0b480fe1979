// The outputs of a noise request: NoiseNode names resolved to node voltages,
// differential node pairs and branch currents.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/noise/noise_contrib.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Highest node number that carries a netlist name; numbers above it, up to NumNodes, are internal
// nodes. With NumNetlistNodes 12 and NumNodes 15, nodes 1 to 12 are named and 13 to 15 internal. A
// count of 0 makes every node count as named.
int netlist_node_count(const CircuitData *c) { return c->NumNetlistNodes > 0 ? c->NumNetlistNodes : c->NumNodes; }

// The node of a name, 0 when no node (ground included) has it: ground has no
// noise voltage to report.
int node_of_name(const char *name)
{
    const CircuitData *c = gCircuit;
    // The search covers all nodes up to NumNodes, so an internal node can be requested by its name
    // too. The first match wins.
    for (int node = 1; node <= c->NumNodes; ++node) {
        const char *text = node_number_to_name(node);
        if (text && std::strcmp(text, name) == 0)
            return node;
    }
    return 0;
}

// Branches are numbered from 1, which leaves 0 free to mean "no such branch"; the caller tests the
// result as a condition.
int branch_of_name(const char *name)
{
    const CircuitData *c = gCircuit;
    if (!c->BranchNames)
        return 0;
    for (int branch = 1; branch <= c->NumBranches; ++branch)
        if (c->BranchNames[branch] && std::strcmp(c->BranchNames[branch], name) == 0)
            return branch;
    return 0;
}

bool branch_saved(const CircuitData *c, int branch)
{
    // The circuit-wide switch saves every branch; otherwise the branch's own flag decides. Only
    // the "*" request asks this: a branch requested by name is taken whether it is saved or not.
    return c->SaveBranchCurrents || (c->BranchFlags && c->BranchFlags[branch]);
}

bool copy_out(const std::vector<int> &list, int **out)
{
    *out = nullptr;
    // An empty list succeeds with a null array, so callers must judge failure by the return value
    // and not by the pointer.
    if (list.empty())
        return true;
    *out = static_cast<int *>(gmem_kv_malloc(list.size(), sizeof(int)));
    if (!*out)
        return false;
    std::copy(list.begin(), list.end(), *out);
    return true;
}

// The array itself is tested first, so a request without any minus names can pass null for the
// whole list.
bool given(const char *const *names, int k) { return names && names[k] && names[k][0]; }

} // namespace

std::vector<int> GetAllVoltageIndicesByNestlevel(int nest_level)
{
    const CircuitData *c = gCircuit;
    std::vector<int> voltages;
    int named = netlist_node_count(c);
    // The second bound keeps the loop inside the real node range should the netlist count be the
    // larger one.
    for (int node = 1; node <= named && node <= c->NumNodes; ++node) {
        // Without a level table every node counts as level 0 and passes any limit from 0 up. The
        // limit is inclusive: nest_level 1 keeps levels 0 and 1.
        int level = c->NodeNestLevel ? c->NodeNestLevel[node] : 0;
        const char *name = node_number_to_name(node);
        if ((nest_level != -1 && level > nest_level) || !name || IsNLQ_NodeName(name) ||
            node_in_cluster(c, node))
            continue;
        // The cast is needed because isdigit is undefined for negative char values. This filter
        // belongs to the "*" selection only; a node called "2" that is requested by name is still
        // found by node_of_name.
        if (std::isdigit(static_cast<unsigned char>(name[0]))) {
            PrintErrorMessages(3, nullptr,
                               "    Numeric node name `%s' encountered. Numeric node names\n"
                               "    cannot be handled by expressions during post-processing.\n",
                               name);
            continue;
        }
        voltages.push_back(node);
    }
    // Internal nodes bypass the level, name and cluster filters above. They follow the named
    // nodes, so the whole list stays in ascending order.
    if (c->OutputInternalNodes)
        for (int node = named + 1; node <= c->NumNodes; ++node)
            voltages.push_back(node);
    return voltages;
}

int GetRequestedIandVIndices(int *voltage_count, int *differential_count, int **nodes, int **minus_nodes,
                             int *current_count, int **branches, int n, const char *const *names,
                             const char *const *minus_names, int nest_level, const char *noisecon)
{
    // The request is resolved in steps: classify each entry, expand "*", look up the remaining
    // single names, then append the differential pairs. An entry that cannot be resolved costs a
    // warning and is left out; only failed allocation makes the call return 0.
    const CircuitData *c = gCircuit;
    const char *owner = noisecon ? noisecon : "";
    *voltage_count = *differential_count = *current_count = 0;
    *nodes = *branches = nullptr;
    if (minus_nodes)
        *minus_nodes = nullptr;
    std::vector<int> voltages, minus, currents;
    // Messages number the entries from 1, as the netlist writes NoiseNode[1].
    std::vector<char> handled(n > 0 ? n : 0, 0), differential(n > 0 ? n : 0, 0);
    bool all = false;
    // After this loop an entry that is neither handled nor differential has a non-empty name,
    // which is why the later loops compare names[k] without testing it again. "*" is checked
    // first, so a minus name beside it is ignored.
    for (int k = 0; k < n; ++k) {
        if (given(names, k) && std::strcmp(names[k], "*") == 0) {
            all = true;
            handled[k] = 1;
        } else if (given(minus_names, k)) {
            if (given(names, k)) {
                differential[k] = 1;
            } else {
                PrintErrorMessages(3, nullptr,
                                   "    In Noisecon `%s', NoiseNodeMinus[%d]=`%s' was requested\n"
                                   "    without a corresponding entry in NoiseNode[%d]. This request\n"
                                   "    cannot be processed and will be skipped.\n",
                                   owner, k + 1, minus_names[k], k + 1);
                handled[k] = 1;
            }
        } else if (!given(names, k)) {
            handled[k] = 1;
        }
    }
    if (all) {
        voltages = GetAllVoltageIndicesByNestlevel(nest_level);
        // Single names that "*" already covers are marked handled, or they would be reported
        // twice. A name that "*" left out, for instance a node below nest_level, stays open and is
        // looked up further down.
        for (int node : voltages)
            for (int k = 0; k < n; ++k)
                if (!handled[k] && !differential[k] && node_number_to_name(node) &&
                    std::strcmp(names[k], node_number_to_name(node)) == 0)
                    handled[k] = 1;
        // The nest level does not limit branches; being saved is their only condition. A saved
        // branch without a name is still taken, it just cannot match an entry.
        for (int branch = 1; branch <= c->NumBranches; ++branch) {
            if (!branch_saved(c, branch))
                continue;
            currents.push_back(branch);
            const char *name = c->BranchNames ? c->BranchNames[branch] : nullptr;
            for (int k = 0; k < n && name; ++k)
                if (!handled[k] && !differential[k] && std::strcmp(names[k], name) == 0)
                    handled[k] = 1;
        }
        PrintErrorMessages(3, nullptr,
                           "    Since all NoiseNodes were requested in Noisecon `%s'\n"
                           "    with NoiseNode=*, the simulator will compute the noise at all\n"
                           "    %d named nodes and branches that are NestLevel=%d deep in the\n"
                           "    hierarchy. To make the noise analysis run faster, you should\n"
                           "    explicitly identify only those nodes at which noise is desired\n"
                           "    using the NoiseNode parameter\n",
                           owner, static_cast<int>(voltages.size() + currents.size()), nest_level);
    }
    // Named entries are sorted among themselves, after those that "*" took.
    size_t first_named_voltage = voltages.size(), first_named_current = currents.size();
    for (int k = 0; k < n; ++k) {
        if (handled[k] || differential[k])
            continue;
        // Nodes are tried before branches, so a name shared by both selects the node voltage.
        if (int node = node_of_name(names[k])) {
            voltages.push_back(node);
        } else if (int branch = branch_of_name(names[k])) {
            currents.push_back(branch);
        } else {
            PrintErrorMessages(3, nullptr,
                               "    In Noisecon `%s', a noise node was requested where\n"
                               "    NoiseNode[%d] = `%s' is not a legal node name.\n",
                               owner, k + 1, names[k]);
        }
    }
    // Sorting has to be finished before the pairs are appended: minus nodes are matched to plus
    // nodes by index, and a later sort would tear the pairs apart.
    std::sort(voltages.begin() + first_named_voltage, voltages.end());
    std::sort(currents.begin() + first_named_current, currents.end());
    // One zero per single-ended voltage keeps both lists the same length. Single nodes 4 and 7
    // with the pair 5, 6 give voltages 4, 7, 5 and minus nodes 0, 0, 6; the voltage count is then
    // 3 and the differential count 1.
    minus.assign(voltages.size(), 0);
    int pairs = 0;
    for (int k = 0; k < n; ++k) {
        if (!differential[k])
            continue;
        // Only nodes are looked up here, so a branch name on either side gives 0 and the pair is
        // refused. When both names fail, the message names the plus side.
        int plus = node_of_name(names[k]), negative = node_of_name(minus_names[k]);
        if (!plus || !negative) {
            PrintErrorMessages(3, nullptr,
                               !plus ? "    In Noisecon `%s', a differential noise measurement was\n"
                                       "    requested where NoiseNode[%d] = `%s' is not a legal node name. If it\n"
                                       "    is a branch name, branches are not supported in differential mode.\n"
                                     : "    In Noisecon `%s', a differential noise measurement was\n"
                                       "    requsted where NoiseNodeMinus[%d] = `%s' is not a legal node name. If it\n"
                                       "    is a branch name, branches are not supported in differential mode.\n",
                               owner, k + 1, !plus ? names[k] : minus_names[k]);
            continue;
        }
        if (plus == negative) {
            PrintErrorMessages(3, nullptr,
                               "    In Noisecon `%s', a differential noise measurement was requested\n"
                               "    where NoiseNode[%d] and NoiseNodeMinus[%d] = `%s' are the same.\n",
                               owner, k + 1, k + 1, names[k]);
            continue;
        }
        voltages.push_back(plus);
        minus.push_back(negative);
        ++pairs;
    }
    // The counts are filled in only after every copy has succeeded. On failure they keep the zeros
    // set at the top and the arrays go back to null, so the caller has nothing to release.
    if (!copy_out(voltages, nodes) || (minus_nodes && !copy_out(minus, minus_nodes)) ||
        !copy_out(currents, branches)) {
        gmem_kv_free(*nodes);
        gmem_kv_free(*branches);
        *nodes = *branches = nullptr;
        if (minus_nodes) {
            gmem_kv_free(*minus_nodes);
            *minus_nodes = nullptr;
        }
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the noise nodes.\n");
        return 0;
    }
    *voltage_count = static_cast<int>(voltages.size());
    *differential_count = pairs;
    *current_count = static_cast<int>(currents.size());
    return 1;
}
