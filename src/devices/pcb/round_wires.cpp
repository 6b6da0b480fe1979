// The flat-cable cross-section (see round_wires.h).
#include "devices/pcb/round_wires.h"

#include <cmath>
#include <string>

#include "ardent_objects/userdefs.h"

namespace pcb {

// Turns the wires of a flat cable into an equivalent board stack and hands that to the board-line
// solver. round_wire_section computes the strips and layer heights without touching the substrate;
// RoundWires lays them over the board built from the same substrate. The costly solve is kept in
// the caller's block and reused while the board compares equal, so a change of frequency or length
// alone repeats only the final conversion.
bool round_wire_section(const char *instance, const distributed::SubstrateData &substrate, int n, const double *d,
                        const double *s, const double *lay, RoundWireSection *out)
{
    using distributed::kH;
    using distributed::kT;
    const char *name = instance ? instance : "";
    const int layers = substrate.layer_count;
    // The code below indexes H[3] and T[2] directly, so four layers are a precondition.
    if (layers < 4 || static_cast<int>(substrate.layers[kH].size()) < layers ||
        static_cast<int>(substrate.layer_types.size()) < layers) {
        PrintError(2, "In component `%s': the cable's substrate `%s' needs at least four layers.\n", name,
                   substrate.name.c_str());
        return false;
    }
    if (n < 1) {
        PrintError(2, "In component `%s': the cable has no wires.\n", name);
        return false;
    }
    out->width.assign(static_cast<size_t>(n), 0.0);
    out->spacing.assign(static_cast<size_t>(n), 0.0);
    out->layer.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const double w = 0.785398163397448279 * d[i];
        out->width[static_cast<size_t>(i)] = w;
        // Keeps the pitch s + d: for d = 1 and s = 0.5 the strip is 0.785 wide and the gap 0.715,
        // again 1.5 in total.
        out->spacing[static_cast<size_t>(i)] = s[i] + d[i] - w;
        const int layer = static_cast<int>(lay[i]);
        // The negated test also rejects NaN; a fraction is cut, so 3.7 means layer 3.
        if (!(lay[i] >= 1) || layer > layers) {
            PrintError(2, "In component `%s': wire %d lies on layer %g, outside the %d layers of `%s'.\n", name,
                       i + 1, lay[i], layers, substrate.name.c_str());
            return false;
        }
        out->layer[static_cast<size_t>(i)] = layer;
    }
    // A signal layer takes the width of the first wire on it as its
    // thickness; every other conductor is thin.
    out->T.assign(static_cast<size_t>(layers), 0.0);
    for (int k = 0; k < layers; ++k) {
        if (substrate.layer_types[static_cast<size_t>(k)] != 2)
            continue;
        // Wire layers count from 1, hence k + 1; later wires of another diameter on this layer do
        // not alter T.
        for (int i = 0; i < n; ++i)
            if (out->layer[static_cast<size_t>(i)] == k + 1) {
                out->T[static_cast<size_t>(k)] = out->width[static_cast<size_t>(i)];
                break;
            }
    }
    out->H = substrate.layers[kH];
    const double H1 = substrate.layers[kH][0], H2 = substrate.layers[kH][1], T3 = out->T[2];
    // The first four heights add up to H1 whatever T3 is: H1 = 10, H2 = 4, T3 = 1 give 3, 2.5, 1.5
    // and 3.
    out->H[0] = (H1 - H2) / 2;
    out->H[1] = (H2 + T3) / 2;
    out->H[2] = (H2 - T3) / 2;
    out->H[3] = (H1 - H2) / 2;
    return true;
}

int RoundWires(const char *instance, double w, const distributed::SubstrateData &substrate, int n, const double *d,
               const double *s, const double *lay, double length, PcbLinesBlock *block,
               std::vector<xsec::Cvalue> *out)
{
    constexpr int kEvalFailed = 5;
    const char *name = instance ? instance : "";
    if (w < 1e-5)
        w = 1.0;
    RoundWireSection section;
    if (!round_wire_section(name, substrate, n, d, s, lay, &section))
        return kEvalFailed;
    LineGroup group{section.width, section.spacing, section.layer};
    xsec::BoardStack board;
    if (!board_from_substrate(name, &substrate, group, &board))
        return kEvalFailed;
    // These overrides must precede the comparison below, since the stored board already contains
    // them.
    board.thickness = section.T;
    board.h.assign(section.H.begin(), section.H.begin() + static_cast<long>(board.h.size()));
    if (!block->present || !same_board(board, block->board)) {
        if (int status = solve_lines(name, &substrate, board, &block->lines))
            return status;
        // Recorded only after a successful solve, so a failed first solve is tried again on the
        // next call.
        block->board = board;
        block->present = true;
        ++block->generation;
    }
    xsec::SolverReport report;
    if (xsec::XSV2_RLGCtoY_for_PCB(block->lines, length, w / (2.0 * M_PI), true, out, &report)) {
        PrintError(2, "In component `%s': the scattering matrix of the cable at %g Hz cannot be formed.\n", name,
                   w / (2.0 * M_PI));
        return kEvalFailed;
    }
    for (const std::string &warning : report.warnings)
        PrintError(1, "In component `%s': %s\n", name, warning.c_str());
    return 0;
}

} // namespace pcb
