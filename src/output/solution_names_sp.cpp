// Solution naming of the S-parameter results: S, Y and Z port pairs, the
// port reference impedances, the group delays and the port noise parameters.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/records.h"
#include "output/output.h"
#include "utils/utils.h"

namespace {

// The port list behind the naming functions of this file. SetOutputPorts must fill it before they
// run; while it is empty they find no port to name, so port slots are skipped with status 0.
std::vector<OutputPort> output_ports;

bool optimizing() { return gCircuit && gCircuit->OptimizationRunning; }

// names and positions run in parallel: positions[i] is the place of names[i] in the slot's data,
// so both must have the same length. Nothing to name, or a running optimisation, counts as
// success.
int define_named(int slot, int rawType, int flags, const std::vector<std::string> &names,
                 const std::vector<int> &positions, int plot, int grid, int mix)
{
    if (names.empty() || optimizing())
        return 0;
    std::vector<const char *> pointers;
    for (const std::string &name : names)
        pointers.push_back(name.c_str());
    return out_define_solution(slot, rawType, static_cast<int>(names.size()), flags, pointers.data(),
                               positions.data(), plot, grid, mix, nullptr);
}

// The separate declaration carries the attribute that lets the compiler check the arguments
// against the pattern.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...)
{
    char text[512];
    va_list args;
    va_start(args, pattern);
    // Text beyond 511 characters is cut, because vsnprintf never writes past the buffer and always
    // ends it with a null.
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// S, Y or Z (slots 2 to 4), or their group delays with the suffix.
int define_pairs(int slot, int rawType, char letter, const char *suffix, int flags, int grid)
{
    std::vector<OutputPortPair> pairs = GetOutputPortPairs();
    std::vector<std::string> names;
    std::vector<int> positions;
    for (const OutputPortPair &pair : pairs) {
        names.push_back(format("%c%s[%d,%d]", letter, suffix, pair.row, pair.column));
        // The position comes from the pair and not from the loop count, because ports that are not
        // driven leave gaps in the stored matrix.
        positions.push_back(pair.position);
    }
    return define_named(slot, rawType, flags, names, positions, 0, grid, 0);
}

} // namespace

// Replaces the whole list with copies of the caller's records, so the caller's array need not
// outlive the call.
void SetOutputPorts(const OutputPort *ports, int count) { output_ports.assign(ports, ports + count); }

std::vector<OutputPortPair> GetOutputPortPairs()
{
    // Column-major in the matrix of the port list: the response at port i to
    // a drive at port k sits at k x n + i, as the analyses store it.
    int n = static_cast<int>(output_ports.size());
    std::vector<OutputPortPair> pairs;
    // Pairs are listed row by row while their positions run by column. With ports 1 and 2 both
    // driven, the pairs [1,1], [1,2], [2,1], [2,2] get positions 0, 2, 1, 3; with only port 2
    // driven, [1,2] and [2,2] remain, at 2 and 3.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            if (output_ports[k].driven)
                pairs.push_back({output_ports[i].number, output_ports[k].number, k * n + i});
    return pairs;
}

int DefineSParameterNamesToOutput(int grid) { return define_pairs(2, 7, 'S', "", kOutComplex | 0x8, grid); }
int DefineYParameterNamesToOutput(int grid) { return define_pairs(3, 8, 'Y', "", kOutComplex | 0x8, grid); }
int DefineZParameterNamesToOutput(int grid) { return define_pairs(4, 9, 'Z', "", kOutComplex | 0x8, grid); }

namespace {

int define_per_port(int slot, int rawType, const char *prefix, int flags, int grid)
{
    std::vector<std::string> names;
    std::vector<int> positions;
    for (size_t k = 0; k < output_ports.size(); ++k) {
        // The label shows the user's port number and the position is the list index: ports
        // numbered 3 and 7 become PortZ[3] at 0 and PortZ[7] at 1.
        names.push_back(format("%s[%d]", prefix, output_ports[k].number));
        positions.push_back(static_cast<int>(k));
    }
    return define_named(slot, rawType, flags, names, positions, 0, grid, 0);
}

} // namespace

int DefineZ0_ToOutput(int grid) { return define_per_port(24, 10, "PortZ", kOutComplex | 0x8, grid); }
int DefineLSSP_PortPowerToOutput(int grid) { return define_per_port(41, 11, "PortPower", kOutReal | 0x8, grid); }

int DefineGroupDelayNamesToOutput(const GroupDelayRequest *request, int flags, int grid)
{
    if (!request)
        return 0;
    const char letters[] = {'S', 'Y', 'Z'};
    // Each matrix is named only when the request asks for it, and the first failure ends the loop,
    // leaving later matrices undefined.
    for (int m = 0; m < 3; ++m)
        if (request->pairs[m]) {
            // Slots 19 to 21; 18 (branch currents) carries no names.
            int status = define_pairs(19 + m, 0, letters[m], ".delay", flags, grid);
            if (status != 0)
                return status;
        }
    return 0;
}

// Works in three stages that share one status: two-port parameters, per-port figures with the
// optional correlation matrix, then contributor, node and branch noise. Once a definition fails,
// no later slot is defined and its status is returned.
int DefineNoiseParametersToOutput(const NoiseNamesRequest *request)
{
    if (!request || optimizing())
        return 0;
    const int real = kOutReal | 0x8, complex = kOutComplex | 0x8;
    int n = static_cast<int>(output_ports.size());
    int grid = request->grid;
    int status = 0;
    // Defines a slot holding a single name at position 0. It captures status by reference, so
    // after a failure the remaining calls do nothing.
    auto one = [&](int slot, const char *name, int flags) {
        if (status == 0)
            status = define_named(slot, 0, flags, {name}, {0}, 0, grid, 0);
    };
    if (request->two_port && n == 2 && request->noise_parameters) {
        one(29, "Sopt", complex);
        one(30, "Rn", real);
        one(31, "NFmin", real);
    }
    if (request->two_port && n > 1) {
        std::vector<std::string> nf, te, icor;
        std::vector<int> positions, matrix;
        // These labels count ports from 1 in list order and do not use the port numbers stored in
        // output_ports.
        for (int k = 1; k <= n; ++k) {
            nf.push_back(format("nf[%d]", k));
            te.push_back(format("te[%d]", k));
            positions.push_back(k - 1);
        }
        if (status == 0)
            status = define_named(32, 0, real, nf, positions, 0, grid, 0);
        if (status == 0)
            status = define_named(33, 0, real, te, positions, 0, grid, 0);
        if (request->correlation) {
            for (int row = 1; row <= n; ++row)
                for (int column = 1; column <= n; ++column) {
                    icor.push_back(format("icor[%d,%d]", row, column));
                    // The correlation matrix is numbered row by row, unlike the S, Y and Z pairs:
                    // for two ports icor[1,2] is at 1 and icor[2,1] at 2.
                    matrix.push_back(static_cast<int>(matrix.size()));
                }
            if (status == 0)
                status = define_named(34, 6, complex, icor, matrix, 0, grid, 0);
        }
    }
    if (!request->node_noise || status != 0)
        return status;
    CircuitData *c = gCircuit;
    if (request->contributor_count > 0) {
        std::vector<std::string> names;
        std::vector<int> positions;
        for (int k = 0; k < request->contributor_count; ++k) {
            names.push_back(std::string(request->contributor_names[k]) + ".noise");
            // Contributors bring their own positions, so their names may come in an order other
            // than that of the data.
            positions.push_back(request->contributor_positions[k]);
        }
        status = define_named(54, 5, real, names, positions, 0, grid, 0);
    }
    // Phase-noise slots are defined by the spectral noise analyses; the
    // linear noise analysis writes the plain ones.
    if (request->noise_mode == 1 || status != 0)
        return status;
    std::vector<std::string> names;
    std::vector<int> positions;
    int differential = 0;
    for (int k = 0; k < request->node_count; ++k) {
        int node = request->nodes[k];
        // Without a second_nodes array every entry is a single node. A second node of 1 or more
        // makes the entry the noise between two nodes.
        int second = request->second_nodes ? request->second_nodes[k] : 0;
        std::string name = SignalName(node);
        if (second >= 1) {
            names.push_back(name + "_minus_" + SignalName(second) + ".noise");
            // Differential entries are placed after the node range in the order they occur: with
            // 10 nodes the first sits at 11 and the next at 12. Single nodes use their own number
            // as position.
            positions.push_back(c->NumNodes + ++differential);
        } else {
            names.push_back(name + ".noise");
            positions.push_back(node);
        }
    }
    status = define_named(27, 5, real, names, positions, 0, grid, 0);
    names.clear();
    positions.clear();
    for (int k = 0; k < request->branch_count && status == 0; ++k) {
        int branch = request->branches[k];
        // Branch names follow the node names in the signal numbering, hence the NumNodes offset
        // for the name, while the position in slot 28 is the branch number itself.
        names.push_back(std::string(SignalName(c->NumNodes + branch)) + ".noise");
        positions.push_back(branch);
    }
    if (status == 0)
        status = define_named(28, 6, real, names, positions, 0, grid, 0);
    return status;
}

// Names the netlist reader makes up for unnamed nets end, before any trailing
// digits, in "_net" or "_node" as a whole component of the path.
int IsNLQ_NodeName(const char *name)
{
    if (!name)
        return 0;
    std::string text = name;
    // Trailing digits go first, so "x1._net12" is compared as "x1._net". A name made of digits
    // alone becomes empty and matches neither word.
    while (!text.empty() && text.back() >= '0' && text.back() <= '9')
        text.pop_back();
    for (const char *word : {"_NET", "_NODE"}) {
        size_t length = std::char_traits<char>::length(word);
        // A shorter text must be skipped here, since the unsigned subtraction below would wrap
        // around.
        if (text.size() < length)
            continue;
        size_t at = text.size() - length;
        bool same = true;
        // Only the name's characters are raised to upper case, so the words above must be written
        // in capitals.
        for (size_t k = 0; k < length && same; ++k)
            same = std::toupper(static_cast<unsigned char>(text[at + k])) == word[k];
        // The word must start the name or follow a dot: "x1._net12" matches, "a_net12" does not.
        if (same && (at == 0 || text[at - 1] == '.'))
            return 1;
    }
    return 0;
}

void reinit_solution_names_sp() { output_ports.clear(); }
