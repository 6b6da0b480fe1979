// PC_Crossover: a group of NumTop coupled lines on one layer crossing a
// group of NumBottom coupled lines on another at right angles, a grid of
// 2 (NumTop + NumBottom) ports. Between neighbouring crossings each group
// is a uniform coupled section as long as the centre distance of the lines
// it passes; at every crossing the three capacitances of one crossing (each
// line to ground and the two lines to each other) join the two lines. Ports
// 1..nT are the top lines at one end, nT+1..2nT the top lines nT..1 at the
// other; then the bottom lines 1..nB at one end and nB..1 at the other.
#include <array>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/crossover.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/pc_line.h"
#include "devices/pcb/pcb_lines.h"

namespace pcb {

namespace {

constexpr double kEps0 = 8.854187817620389e-12;

std::array<ModelParamDef, 10> u_pccrossover_params = {{
    line_count_param(),
    {"NumTop", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"NumBottom", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    line_array_param("W_Top", 0xf, 1e-6, 0),
    line_array_param("S_Top", 0xf, 1e-6, 0),
    line_array_param("LayerTop", 0xf, 1e-6, 0),
    line_array_param("W_Bottom", 0xf, 1e-6, 0),
    line_array_param("S_Bottom", 0xf, 1e-6, 0),
    line_array_param("LayerBottom", 0xf, 1e-6, 0),
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

struct NcrossoverBlock {
    PcbLinesBlock top, bottom;
    int generation[2] = {-1, -1}; // of the line matrices the capacitances were made for
    double ct = 0.0, cb = 0.0, ctb = 0.0; // F
};

int integer_of(const UserParamValue &v) { return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer; }

// One group's arrays (count lines from index `first` of the values).
bool read_group(const char *instance, const UserParamValue *v, int count, const char *which, LineGroup *group)
{
    std::vector<double> layers;
    if (!array_values(v[0], count, &group->width) || !array_values(v[1], count, &group->spacing) ||
        !array_values(v[2], count, &layers)) {
        PrintError(2, "In component `%s': W_%s, S_%s and Layer%s need a value for each of the %d lines.\n", instance,
                   which, which, which, count);
        return false;
    }
    return layer_numbers(instance, layers, &group->layer);
}

// The section of a group between two of the other group's lines: the
// solver's 2n-port (near ends, then far ends) on the given nodes.
int add_section(const char *instance, double w, double length, PcbLinesBlock *lines, std::vector<int> nodes,
                JunctionNetlist *net)
{
    JunctionBlock block;
    if (int status = line_admittance(instance, w, length, lines, &block.admittance))
        return status;
    block.nodes = std::move(nodes);
    net->blocks.push_back(std::move(block));
    return 0;
}

int PCBcrossover(const char *instance, double w, const distributed::SubstrateData *substrate, const LineGroup &top,
                 const LineGroup &bottom, NcrossoverBlock *block, double *out, size_t out_values)
{
    w = junction_omega(w);
    const int nT = static_cast<int>(top.width.size()), nB = static_cast<int>(bottom.width.size());
    if (int status = obtain_lines(instance, substrate, top, &block->top, nullptr, 0))
        return status;
    if (int status = obtain_lines(instance, substrate, bottom, &block->bottom, nullptr, 0))
        return status;
    if (block->generation[0] != block->top.generation || block->generation[1] != block->bottom.generation) {
        double ct, cb, ctb;
        if (int status = CalcOneCrossoverCaps(instance, substrate, top.width[0], bottom.width[0], top.layer[0],
                                              bottom.layer[0], &ct, &cb, &ctb))
            return status;
        block->ct = ct * kEps0;
        block->cb = cb * kEps0;
        block->ctb = ctb * kEps0;
        block->generation[0] = block->top.generation;
        block->generation[1] = block->bottom.generation;
    }
    // Top line u at bottom line a, bottom line a at top line u (1-based).
    auto t = [nT](int u, int a) { return (a - 1) * nT + u; };
    auto b = [nT, nB](int a, int u) { return nT * nB + (u - 1) * nB + a; };
    JunctionNetlist net;
    net.node_count = 2 * nT * nB;
    // The sections of one group (its lines' nodes at crossing i by `node`)
    // between the crossings with the other group's lines.
    auto add_sections = [&](PcbLinesBlock *lines, int count, const LineGroup &other, auto node) {
        const int crossings = static_cast<int>(other.width.size());
        for (int i = 1; i < crossings; ++i) {
            std::vector<int> nodes;
            for (int end = 0; end < 2; ++end)
                for (int line = 1; line <= count; ++line)
                    nodes.push_back(node(line, i + end));
            const size_t at = static_cast<size_t>(i) - 1;
            const double length = other.spacing[at] + (other.width[at] + other.width[at + 1]) / 2;
            if (int status = add_section(instance, w, length, lines, std::move(nodes), &net))
                return status;
        }
        return 0;
    };
    if (int status = add_sections(&block->top, nT, bottom, t))
        return status;
    if (int status = add_sections(&block->bottom, nB, top, b))
        return status;
    net.port_nodes.resize(static_cast<size_t>(2 * (nT + nB)));
    for (int u = 1; u <= nT; ++u) {
        net.port_nodes[static_cast<size_t>(u) - 1] = t(u, 1);
        net.port_nodes[static_cast<size_t>(2 * nT - u)] = t(u, nB);
    }
    for (int a = 1; a <= nB; ++a) {
        net.port_nodes[static_cast<size_t>(2 * nT + a) - 1] = b(a, 1);
        net.port_nodes[static_cast<size_t>(2 * nT + 2 * nB - a)] = b(a, nT);
    }
    for (int u = 1; u <= nT; ++u)
        for (int a = 1; a <= nB; ++a) {
            net.elements.push_back(define_simple_element(kJunctionCapacitor, block->ct, t(u, a), 0, 0));
            net.elements.push_back(define_simple_element(kJunctionCapacitor, block->cb, b(a, u), 0, 0));
            net.elements.push_back(define_simple_element(kJunctionCapacitor, block->ctb, t(u, a), b(a, u), 0));
        }
    return Solve_subckt(instance, w, net, out, out_values);
}

int u_pccrossover_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                       void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "PC_Crossover", mode, n, n))
        return kEvalFailed;
    for (int k : {0, 1, 2})
        if (verify_parameter(&v[k], USER_INTEGER))
            return kEvalFailed;
    const int N = integer_of(v[0]), nT = integer_of(v[1]), nB = integer_of(v[2]);
    if (nT < 1 || nB < 1 || nT > N || nB > N) {
        PrintError(2, "In component `%s': NumTop = %d and NumBottom = %d must lie within 1..N = %d.\n", instance, nT,
                   nB, N);
        return kEvalFailed;
    }
    if (n != 2 * (nT + nB)) {
        PrintError(2, "In component `%s': %d top and %d bottom lines need %d terminals; the instance has %d.\n",
                   instance, nT, nB, 2 * (nT + nB), n);
        return kEvalFailed;
    }
    LineGroup top, bottom;
    if (!read_group(instance, v + 3, nT, "Top", &top) || !read_group(instance, v + 6, nB, "Bottom", &bottom))
        return kEvalFailed;
    NcrossoverBlock *block = junction_saved_block<NcrossoverBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    return PCBcrossover(instance, w, static_cast<const distributed::SubstrateData *>(data), top, bottom, block, out,
                        junction_output_size(n))
               ? kEvalFailed
               : kEvalDone;
}

} // namespace

USER_MODEL u_pccrossover = {2, "PC_Crossover", nullptr, -4, u_pccrossover_params.data(), 10, 0x10d,
                            u_pccrossover_eval, junction_query, junction_dispose<NcrossoverBlock>};

} // namespace pcb
