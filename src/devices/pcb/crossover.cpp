// Crossover: two board lines on different layers crossing, a 4-port
// (ports 1 and 2 the ends of line 1, 3 and 4 those of line 2). Where they
// cross, over the wider line's width, the narrower pair's coupled solve
// against each line alone gives each line's excess capacitance to ground
// and the capacitance between them; metal thickness is left out.
#include <algorithm>
#include <array>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/crossover.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/pcb_lines.h"

namespace pcb {

namespace {

std::array<ModelParamDef, 5> u_crossover_params = {{
    {"Layer1", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"W1", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Layer2", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"W2", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

struct CrossoverBlock {
    bool computed = false;
    xsec::BoardStack board; // the pair's board the capacitances were made for
    double C1g = 0.0, C2g = 0.0, C12 = 0.0;
};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }
int integer_of(const UserParamValue &v) { return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer; }

// C/eps0 of `group` on the substrate with every metal thickness 0.
int zero_thickness_solve(const char *instance, const distributed::SubstrateData *substrate, const LineGroup &group,
                         xsec::BoardStack *board, xsec::LineParameters *lines)
{
    if (!board_from_substrate(instance, substrate, group, board))
        return kEvalFailed;
    std::fill(board->thickness.begin(), board->thickness.end(), 0.0);
    return lines ? solve_lines(instance, substrate, *board, lines) : 0;
}

// The crossing's pair: two strips of the narrower width, the second right
// over the first on its own layer (its gap back by its width, so both share
// a left edge), whose coupling is the overlap's. Two strips side by side, a
// gap of 0 after the first, would not cross at all and couple only at
// their edges.
LineGroup crossing_pair(double narrow, int layer1, int layer2)
{
    return {{narrow, narrow}, {-narrow, 0.0}, {layer1, layer2}};
}

} // namespace

int CalcOneCrossoverCaps(const char *instance, const distributed::SubstrateData *substrate, double W1, double W2,
                         int layer1, int layer2, double *C1g, double *C2g, double *C12)
{
    const double narrow = std::min(W1, W2), wide = std::max(W1, W2);
    xsec::BoardStack board;
    xsec::LineParameters A, B, pair;
    if (int status = zero_thickness_solve(instance, substrate, {{narrow}, {0.0}, {layer1}}, &board, &A))
        return status;
    if (int status = zero_thickness_solve(instance, substrate, {{narrow}, {0.0}, {layer2}}, &board, &B))
        return status;
    if (int status = zero_thickness_solve(instance, substrate, crossing_pair(narrow, layer1, layer2), &board, &pair))
        return status;
    // Within the overlap each strip shields the other from ground, so the
    // pair's capacitance to ground falls below the line's alone and the
    // excess comes out negative. A lumped capacitance below zero is not
    // passive (a grid of such crossings between its sections grows without
    // bound in transient); the excess stays at zero instead, and the
    // crossing is its coupling capacitor alone.
    *C1g = std::max(pair.C[0] + pair.C[1] - A.C[0], 0.0) * wide;
    *C2g = std::max(pair.C[2] + pair.C[3] - B.C[0], 0.0) * wide;
    *C12 = -pair.C[1] * wide;
    return 0;
}

namespace {

int u_crossover_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                     void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "Crossover", mode, n, 4))
        return kEvalFailed;
    for (int k : {0, 2})
        if (verify_parameter(&v[k], USER_INTEGER))
            return kEvalFailed;
    for (int k : {1, 3})
        if (verify_parameter(&v[k], USER_REAL))
            return kEvalFailed;
    const auto *substrate = static_cast<const distributed::SubstrateData *>(data);
    const int layer1 = integer_of(v[0]), layer2 = integer_of(v[2]);
    const double W1 = real_of(v[1]), W2 = real_of(v[3]);
    if (layer1 == layer2) {
        PrintError(2, "In component `%s': the crossing lines must lie on different layers (both on %d).\n", instance,
                   layer1);
        return kEvalFailed;
    }
    CrossoverBlock *block = junction_saved_block<CrossoverBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    // A changed substrate value reaches the capacitances as a parameter does.
    xsec::BoardStack board;
    const double narrow = std::min(W1, W2);
    if (zero_thickness_solve(instance, substrate, crossing_pair(narrow, layer1, layer2), &board, nullptr))
        return kEvalFailed;
    if (!block->computed || !same_board(board, block->board)) {
        if (CalcOneCrossoverCaps(instance, substrate, W1, W2, layer1, layer2, &block->C1g, &block->C2g, &block->C12))
            return kEvalFailed;
        block->board = board;
        block->computed = true;
    }
    xsec::Cvalue s[16];
    if (xsec::CrossOverSpar(junction_omega(w), block->C1g, block->C2g, block->C12, 50.0, s)) {
        PrintError(2, "In component `%s': the crossing's scattering matrix cannot be formed.\n", instance);
        return kEvalFailed;
    }
    for (int k = 0; k < 16; ++k) {
        out[2 * k] = s[k].real();
        out[2 * k + 1] = s[k].imag();
    }
    for (int k = 16; k < 20; ++k) {
        out[2 * k] = 50.0;
        out[2 * k + 1] = 0.0;
    }
    return kEvalDone;
}

} // namespace

USER_MODEL u_crossover = {2, "Crossover", nullptr, 4, u_crossover_params.data(), 5, 0x10d, u_crossover_eval,
                          junction_query, junction_dispose<CrossoverBlock>};

} // namespace pcb
