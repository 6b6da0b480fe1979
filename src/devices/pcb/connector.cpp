// Connector: a multi-row pin connector of the DIN kind, N pins in Row rows
// of N / Row pins, a 2N-port (terminal k and N + k the two ends of pin k,
// pins numbered row by row). The pins are coupled lines: one cross-section
// solve of the whole pin field gives their per-length matrices. A straight
// connector is one section of all pins (a male one two, each with its own
// cross-section); a right-angled one is a staircase where each step carries
// the rows not yet turned off, the outermost row the longest.
//
// Its dimensions and materials live in the substrate's tables: the kind is
// Rough (1 straight female, 2 right-angle female, 3 straight male, 4
// right-angle male); entries 1 and 2 of Mur are the pin field's height M1
// and the male right-angle's straight length M2; of H the straight
// sections' lengths; of Er, TanD and T the two cross-sections' materials
// and pin thickness; of Hu their pin widths; Hl entry 1 the pin pitch
// within a row and entry 2 the row pitch (and the second cross-section's
// pin pitch).
#include <array>
#include <cmath>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/connector.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/pcb_lines.h"
#include "devices/symbolic/line_fits.h"

namespace pcb {

namespace {

std::array<ModelParamDef, 3> u_connector_params = {{
    {"N", nullptr, nullptr, 0xd, USER_INTEGER | USER_ARRAY_LENGTH, 0.11, 1, 0, nullptr, nullptr},
    {"Row", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

int integer_of(const UserParamValue &v) { return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer; }

// Entry k (1 or 2) of a per-layer table of the substrate, the scalar value
// where the table is shorter.
double entry(const distributed::SubstrateData &s, int slot, int k)
{
    const std::vector<double> &table = s.layers[slot];
    return static_cast<size_t>(k) <= table.size() ? table[static_cast<size_t>(k) - 1] : s.values[slot];
}

struct ConnectorBlock {
    PcbLinesBlock set[2];             // A and B
    int generation[2] = {-1, -1};     // of the sets the sections were made from
    std::vector<PcbLinesBlock> steps; // the staircase's sections, rows i..R-1
};

} // namespace

int connector_kind(const distributed::SubstrateData &s)
{
    const double rough = s.values[distributed::kRough];
    return std::isfinite(rough) && std::fabs(rough) < 1e9 ? static_cast<int>(rough) : 0;
}

bool connector_board(const char *instance, const distributed::SubstrateData &s, int P, int R, int section,
                     xsec::BoardStack *board)
{
    const int L = s.layer_count, n = P * R;
    if (L < R + 2 || s.layers[distributed::kCond].size() != static_cast<size_t>(L)) {
        PrintError(2, "In component `%s': a connector of %d rows needs a substrate of at least %d layers (`%s' has %d).\n",
                   instance, R, R + 2, s.name.c_str(), L);
        return false;
    }
    const double w = entry(s, distributed::kHu, section), er = entry(s, distributed::kEr, section);
    const double tand = entry(s, distributed::kTanD, section), t = entry(s, distributed::kT, section);
    const double q = entry(s, distributed::kHl, section), p2 = entry(s, distributed::kHl, 2);
    const double gap = entry(s, distributed::kMur, 1) - (R - 1) * p2;
    board->type.assign(static_cast<size_t>(L), 2);
    board->type.front() = board->type.back() = 0;
    board->thickness.assign(static_cast<size_t>(L), t);
    board->conductivity = s.layers[distributed::kCond];
    board->er.assign(static_cast<size_t>(L) - 1, er);
    board->tan_delta.assign(static_cast<size_t>(L) - 1, tand);
    board->mur.assign(static_cast<size_t>(L) - 1, 1.0);
    board->h.assign(static_cast<size_t>(L) - 1, p2);
    board->h.front() = (gap + t) / 2;
    board->h.back() = (gap - t) / 2;
    board->width.assign(static_cast<size_t>(n), w);
    board->spacing.assign(static_cast<size_t>(n), q - w);
    board->layer.assign(static_cast<size_t>(n), 0);
    for (int r = 0; r < R; ++r)
        for (int j = 0; j < P; ++j)
            board->layer[static_cast<size_t>(r * P + j)] = r + 2;
    // Every row starts over at the first row's position.
    for (int r = 0; r + 1 < R; ++r)
        board->spacing[static_cast<size_t>(r * P + P - 1)] = -((P - 1) * q + w);
    return true;
}

namespace {

// Set `which` (0 A, 1 B) of the block for the cross-section `section`;
// solved again when the substrate's values moved. 0, or 5 after an error.
int obtain_set(const char *instance, const distributed::SubstrateData &s, int P, int R, int section, int which,
               ConnectorBlock *block)
{
    xsec::BoardStack board;
    if (!connector_board(instance, s, P, R, section, &board))
        return kEvalFailed;
    PcbLinesBlock &set = block->set[which];
    if (set.present && same_board(board, set.board))
        return 0;
    if (int status = solve_lines(instance, &s, board, &set.lines))
        return status;
    set.board = board;
    set.present = true;
    ++set.generation;
    return 0;
}

// A section of `lines` between two node runs (near ends, then far ends).
int add_section(const char *instance, double w, double length, PcbLinesBlock *lines, int near_first, int far_first,
                JunctionNetlist *net)
{
    JunctionBlock block;
    if (int status = line_admittance(instance, w, length, lines, &block.admittance))
        return status;
    const int m = lines->lines.n;
    for (int k = 0; k < m; ++k)
        block.nodes.push_back(near_first + k);
    for (int k = 0; k < m; ++k)
        block.nodes.push_back(far_first + k);
    net->blocks.push_back(std::move(block));
    return 0;
}

} // namespace

int PCBconnectors_DIN_ST(const char *instance, double w, const distributed::SubstrateData &s, int P, int R,
                         bool male, void *block_ref, double *out, size_t out_values)
{
    ConnectorBlock *block = static_cast<ConnectorBlock *>(block_ref);
    const int n = P * R;
    w = junction_omega(w);
    if (int status = obtain_set(instance, s, P, R, 1, 0, block))
        return status;
    if (male)
        if (int status = obtain_set(instance, s, P, R, 2, 1, block))
            return status;
    JunctionNetlist net;
    net.node_count = male ? 3 * n : 2 * n;
    if (int status = add_section(instance, w, entry(s, distributed::kH, 1), &block->set[0], 1, n + 1, &net))
        return status;
    if (male)
        if (int status = add_section(instance, w, entry(s, distributed::kH, 2), &block->set[1], n + 1, 2 * n + 1, &net))
            return status;
    for (int k = 1; k <= n; ++k)
        net.port_nodes.push_back(k);
    for (int k = 1; k <= n; ++k)
        net.port_nodes.push_back((male ? 2 * n : n) + k);
    return Solve_subckt(instance, w, net, out, out_values);
}

int PCBconnectors_DIN_RA(const char *instance, double w, const distributed::SubstrateData &s, int P, int R,
                         bool male, void *block_ref, double *out, size_t out_values)
{
    ConnectorBlock *block = static_cast<ConnectorBlock *>(block_ref);
    const int n = P * R, stair = P * R * (R + 3) / 2;
    w = junction_omega(w);
    if (int status = obtain_set(instance, s, P, R, 1, 0, block))
        return status;
    // The male's staircase takes the same pins as its straight part.
    PcbLinesBlock &steps_from = block->set[0];
    if (block->generation[0] != steps_from.generation) {
        block->steps.assign(static_cast<size_t>(R), PcbLinesBlock{});
        for (int i = 0; i < R; ++i) {
            block->steps[static_cast<size_t>(i)].lines = lines_subset(steps_from.lines, i * P, n - i * P);
            block->steps[static_cast<size_t>(i)].present = true;
        }
        block->generation[0] = steps_from.generation;
    }
    const double M1 = entry(s, distributed::kMur, 1), p2 = entry(s, distributed::kHl, 2);
    JunctionNetlist net;
    net.node_count = stair + (male ? n : 0);
    // Section i: rows i..R-1 from near nodes b + 1.., far nodes b + m + 1..;
    // row i's pins end there, the others go on as section i + 1.
    std::vector<int> far_end(static_cast<size_t>(n));
    int b = 0;
    for (int i = 0; i < R; ++i) {
        const int m = n - i * P;
        const double length = (M1 + R * p2) - 2.0 * (R - 1 - i) * p2;
        if (int status = add_section(instance, w, length, &block->steps[static_cast<size_t>(i)], b + 1, b + m + 1, &net))
            return status;
        for (int j = 0; j < P; ++j)
            far_end[static_cast<size_t>(i * P + j)] = b + m + 1 + j;
        b += m + P;
    }
    if (male && (add_section(instance, w, entry(s, distributed::kMur, 2), &block->set[0], 1, stair + 1, &net)))
        return kEvalFailed;
    for (int k = 1; k <= n; ++k)
        net.port_nodes.push_back(male ? far_end[static_cast<size_t>(k) - 1] : k);
    for (int k = 1; k <= n; ++k)
        net.port_nodes.push_back(male ? stair + k : far_end[static_cast<size_t>(k) - 1]);
    return Solve_subckt(instance, w, net, out, out_values);
}

namespace {

int u_connector_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                     void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "Connector", mode & ~USER_MODE_LINE, n, n))
        return kEvalFailed;
    for (int k : {0, 1})
        if (verify_parameter(&v[k], USER_INTEGER))
            return kEvalFailed;
    const auto *substrate = static_cast<const distributed::SubstrateData *>(data);
    if (!substrate) {
        PrintError(2, "In component `%s': the connector needs a substrate.\n", instance);
        return kEvalFailed;
    }
    const int N = integer_of(v[0]), R = integer_of(v[1]);
    // A kind or a row count that gives no connector fails here: the output
    // is never left as it was.
    const int kind = connector_kind(*substrate);
    if (kind < 1 || kind > 4) {
        PrintError(2,
                   "In component `%s': the connector kind (Rough of substrate `%s') must be 1 (straight female), 2 "
                   "(right-angle female), 3 (straight male) or 4 (right-angle male), not %g.\n",
                   instance, substrate->name.c_str(), substrate->values[distributed::kRough]);
        return kEvalFailed;
    }
    if (R < 1 || N < 1 || N % R != 0) {
        PrintError(2, "In component `%s': N = %d pins must fill Row = %d rows (at least one pin each).\n", instance, N,
                   R);
        return kEvalFailed;
    }
    if (n != 2 * N) {
        PrintError(2, "In component `%s': %d pins need %d terminals; the instance has %d.\n", instance, N, 2 * N, n);
        return kEvalFailed;
    }
    const int P = N / R;
    const bool male = kind > 2;
    // The line form: the pins' modes fitted from the connector's own S (pin
    // k from port k to port N + k), the delay bounded by the longest pin:
    // every section of the straight kinds, every step of the staircase (the
    // outermost row passes them all) and the male's straight part.
    if (mode & USER_MODE_LINE) {
        double longest = 0.0;
        if (kind % 2) {
            longest = entry(*substrate, distributed::kH, 1) + (male ? entry(*substrate, distributed::kH, 2) : 0.0);
        } else {
            const double M1 = entry(*substrate, distributed::kMur, 1), p2 = entry(*substrate, distributed::kHl, 2);
            for (int i = 0; i < R; ++i)
                longest += (M1 + R * p2) - 2.0 * (R - 1 - i) * p2;
            if (male)
                longest += entry(*substrate, distributed::kMur, 2);
        }
        return fitted_line_form(u_connector_eval, instance, "Connector", mode, w, out, n, v, data, saved,
                                kFitSParameters, std::fabs(longest));
    }
    ConnectorBlock *block = junction_saved_block<ConnectorBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    const int status = kind % 2 ? PCBconnectors_DIN_ST(instance, w, *substrate, P, R, male, block, out,
                                                       junction_output_size(n))
                                : PCBconnectors_DIN_RA(instance, w, *substrate, P, R, male, block, out,
                                                       junction_output_size(n));
    return status ? kEvalFailed : kEvalDone;
}

} // namespace

USER_MODEL u_connector = {2, "Connector", nullptr, -2, u_connector_params.data(), 3, 0x6090d, u_connector_eval,
                          junction_query, junction_dispose<ConnectorBlock>};

} // namespace pcb
