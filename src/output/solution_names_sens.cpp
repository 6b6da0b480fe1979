// Solution naming of derivatives, sensitivities and group delays (slots 5 to
// 21) and of the budget terminal voltages, currents and frequencies (slots
// 39, 40 and 52).
#include <cstdio>
#include <string>
#include <vector>

#include "utils/records.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "utils/utils.h"

namespace {

constexpr int kReal = kOutReal | 0x8, kComplex = kOutComplex | 0x8;
// Passed on as define_list's mix argument: the node sensitivities use kMixConj, the node group
// delays kMixNeg, and the port-pair and budget slots 0.
constexpr int kMixNeg = 1, kMixConj = 2;

bool optimizing() { return gCircuit && gCircuit->OptimizationRunning; }

// Defines one slot with the names in list order. An empty list or a running optimisation defines
// nothing and returns 0, which callers take as success and go on to their next slot.
int define_list(int slot, int rawType, int flags, const std::vector<std::string> &names, int grid, int mix)
{
    if (names.empty() || optimizing())
        return 0;
    // These pointers borrow the text held in names, so they are good only while that vector stays
    // alive and unchanged.
    std::vector<const char *> pointers;
    std::vector<int> positions;
    for (const std::string &name : names) {
        pointers.push_back(name.c_str());
        // The size before the push is the new entry's index: three names get positions 0, 1 and 2.
        positions.push_back(static_cast<int>(positions.size()));
    }
    return out_define_solution(slot, rawType, static_cast<int>(names.size()), flags, pointers.data(),
                               positions.data(), 0, grid, mix, nullptr);
}

std::string full_name(const ceh_id *id)
{
    char buffer[1024] = "";
    return ceh_format_name(buffer, id) ? buffer : "";
}

std::string pair_name(char letter, const std::string &suffix, const ceh_id &pair)
{
    char text[64];
    std::snprintf(text, sizeof text, "[%d,%d]", pair.indices[0], pair.indices[1]);
    // The suffix goes between the letter and the ports: 'S', ".delay" and ports 2 and 1 give
    // S.delay[2,1].
    return std::string(1, letter) + suffix + text;
}

// One slot's names: every variable (outer) with every requested id (inner).
// Node slots name the node, port-pair slots the letter and the two ports.
std::vector<std::string> slot_names(const ceh_request_slot &ids, const std::vector<std::string> &suffixes, char letter)
{
    std::vector<std::string> names;
    // With three ids, id i of variable v lands at position 3 x v + i; swapping the loops would
    // reorder the positions define_list hands out.
    for (const std::string &suffix : suffixes)
        for (int i = 0; i < ids.count; ++i)
            names.push_back(letter ? pair_name(letter, suffix, ids.ids[i]) : SignalName(ids.ids[i].number) + suffix);
    return names;
}

std::vector<std::string> suffixes_of(const ceh_request_list &variables, const char *suffix)
{
    std::vector<std::string> suffixes;
    for (int v = 0; v < variables.count; ++v)
        suffixes.push_back(full_name(variables.ids[v]) + suffix);
    return suffixes;
}

} // namespace

int DefineSensitivityNamesToOutput(const ceh_sensitivity_descriptor *request, int flags, int grid)
{
    if (!request)
        return 0;
    // The request keeps the variables of the ".deriv" group in lists[1] and those of the ".sens"
    // group in lists[0].
    const std::vector<std::string> groups[2] = {suffixes_of(request->lists[1], ".deriv"),
                                                suffixes_of(request->lists[0], ".sens")};
    for (int which = 0; which < 2; ++which) {
        int first = which == 0 ? 5 : 11;
        const std::vector<std::string> &suffixes = groups[which];
        if (suffixes.empty())
            continue;
        // Branch-current slots (6, 12) and the frequency slots (10, 16) carry no names.
        int status = define_list(first, 0, flags | kComplex,
                                 slot_names(request->solution.slots[first], suffixes, 0), grid, kMixConj);
        const char letters[] = {'S', 'Y', 'Z'};
        // The port-pair slots start two after the group's first one: 7, 8 and 9 for ".deriv", 13,
        // 14 and 15 for ".sens". The loop stops at the first failing slot.
        for (int letter = 0; letter < 3 && status == 0; ++letter)
            status = define_list(first + 2 + letter, 0, flags | kComplex,
                                 slot_names(request->solution.slots[first + 2 + letter], suffixes, letters[letter]),
                                 grid, 0);
        // A failure in the ".deriv" group returns before the ".sens" group is touched.
        if (status != 0)
            return status;
    }
    return 0;
}

int DefineRequestedGroupDelayNamesToOutput(const ceh_sensitivity_descriptor *request, int flags, int grid)
{
    if (!request)
        return 0;
    // With a single suffix, each slot gets one name per requested id.
    const std::vector<std::string> delay = {".delay"};
    int status = define_list(17, 0, flags | kReal, slot_names(request->solution.slots[17], delay, 0), grid, kMixNeg);
    const char letters[] = {'S', 'Y', 'Z'};
    for (int letter = 0; letter < 3 && status == 0; ++letter)
        status = define_list(19 + letter, 0, flags | kReal,
                             slot_names(request->solution.slots[19 + letter], delay, letters[letter]), grid, 0);
    return status;
}

int DefineBudSolutionNamesToOutput(int flags, int grid, const std::vector<std::string> &voltageNames,
                                   const std::vector<std::string> &currentNames,
                                   const std::vector<std::string> &frequencyNames)
{
    int status = define_list(39, 3, flags | kComplex, voltageNames, grid, 0);
    if (status == 0)
        status = define_list(40, 4, flags | kComplex, currentNames, grid, 0);
    // The frequencies are defined with kReal alone; the caller's flags reach only the voltages and
    // currents.
    if (status == 0)
        status = define_list(52, 0, kReal, frequencyNames, grid, 0);
    return status;
}
