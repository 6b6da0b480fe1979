// PC_Pad and PC_Clear: the shunt capacitance of a via pad on a signal layer
// and of a via's clearance hole in a plane, each a two-port whose ports
// share one node. The pad is its ring (width half the diameters'
// difference) as a strip over the ring's length; the clearance hole is the
// coupling of the pad, as a strip, to the plane around it across the gap,
// the plane's layer taken as a signal layer for that solve. In a transient
// each is its shunt capacitance in Laplace form.
#include <array>
#include <cmath>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/pad_clear.h"
#include "devices/pcb/pcb_lines.h"

namespace pcb {

namespace {

constexpr double kEps0 = 8.854187817e-12;

std::array<ModelParamDef, 5> u_pcpad_params = {{
    {"Layer", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"DiamVia", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"DiamPad", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Angle", nullptr, nullptr, 0x7, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};
std::array<ModelParamDef, 4> u_pcclear_params = {{
    {"Layer", nullptr, nullptr, 0xd, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr},
    {"DiamClear", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"DiamPad", nullptr, nullptr, 0xf, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

struct ShuntBlock {
    bool computed = false;
    xsec::BoardStack board; // what the capacitance was solved for
    double C = 0.0;
};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }
int integer_of(const UserParamValue &v) { return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer; }

// Both ports on one node with C to ground.
int shunt_capacitor(const char *instance, double w, double C, double *out, int ports)
{
    JunctionNetlist netlist;
    netlist.node_count = 1;
    netlist.port_nodes = {1, 1};
    netlist.elements.push_back(define_simple_element(kJunctionCapacitor, C, 1, 0, 0));
    return Solve_subckt(instance, junction_omega(w), netlist, out, junction_output_size(ports)) ? kEvalFailed
                                                                                               : kEvalDone;
}

// The instance's checks and values: the layer, two diameters (the larger
// second), the substrate; 0 or 5 after an error.
int shunt_values(const char *instance, const char *model, int mode, int n, UserParamValue *v, int big, int small,
                 int *layer, double *outer, double *inner)
{
    const ModelParamDef *params = big == 2 ? u_pcpad_params.data() : u_pcclear_params.data();
    auto model_param = [params](int k) { return params[k].name; };
    if (junction_refused(instance, model, mode, n, 2))
        return kEvalFailed;
    if (verify_parameter(&v[0], USER_INTEGER) || verify_parameter(&v[1], USER_REAL) ||
        verify_parameter(&v[2], USER_REAL))
        return kEvalFailed;
    *layer = integer_of(v[0]);
    *outer = real_of(v[big]);
    *inner = real_of(v[small]);
    if (!(*outer > *inner) || !(*inner > 0.0)) {
        PrintError(2, "In component `%s': %s must be larger than %s, and both positive.\n", instance,
                   model_param(big), model_param(small));
        return kEvalFailed;
    }
    return 0;
}

using ShuntEval = int (*)(const char *, int, double, double *, int, UserParamValue *, void *, void **);

// The Laplace form of a pad or clearance hole: its capacitance from the
// block, made first by an evaluation of the S-parameters when the block
// holds none yet (a block that still holds none fails: the record is never
// left unfilled).
int shunt_laplace_form(ShuntEval eval, const char *instance, const char *model, int mode, int n, UserParamValue *v,
                       void *data, void **saved, double *out)
{
    if (n != 2) {
        PrintError(2, "In component `%s': the %s needs 2 terminals, not %d.\n", instance, model, n);
        return kEvalFailed;
    }
    std::vector<double> scratch(2 * junction_output_size(n));
    if (eval(instance, mode & ~(USER_MODE_LAPLACE | USER_MODE_S | USER_MODE_LINE), 1.0, scratch.data(), n, v, data,
             saved) != kEvalDone)
        return kEvalFailed;
    const ShuntBlock *block = static_cast<const ShuntBlock *>(*saved);
    if (!block || !block->computed) {
        PrintError(2, "In component `%s': the %s has no capacitance for its Laplace form.\n", instance, model);
        return kEvalFailed;
    }
    return shunt_capacitor_laplace_form(instance, model, mode, block->C, out);
}

int u_pcpad_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                 void **saved)
{
    const char *instance = name ? name : "";
    if (mode & USER_MODE_LAPLACE)
        return shunt_laplace_form(u_pcpad_eval, instance, "PC_Pad", mode, n, v, data, saved, out);
    int layer;
    double pad, via;
    if (int status = shunt_values(instance, "PC_Pad", mode, n, v, 2, 1, &layer, &pad, &via))
        return status;
    const auto *substrate = static_cast<const distributed::SubstrateData *>(data);
    // The ring: width half the diameters' difference, over (pi / 2) times it.
    const double ring = (pad - via) / 2, length = M_PI / 2 * (pad - via);
    xsec::BoardStack board;
    if (!board_from_substrate(instance, substrate, {{ring}, {0.0}, {layer}}, &board))
        return kEvalFailed;
    ShuntBlock *block = junction_saved_block<ShuntBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    if (!block->computed || !same_board(board, block->board)) {
        if (layer >= 1 && layer <= static_cast<int>(board.type.size()) && board.type[static_cast<size_t>(layer) - 1] != 2) {
            PrintError(2, "In component `%s': Error: Pad on layer %d coincides with %s\n", instance, layer,
                       board.type[static_cast<size_t>(layer) - 1] == 1 ? "the pwr/gnd plane" : "a blank layer");
            return kEvalFailed;
        }
        xsec::LineParameters lines;
        if (int status = solve_lines(instance, substrate, board, &lines))
            return status;
        block->C = kEps0 * length * lines.C[0];
        block->board = board;
        block->computed = true;
    }
    return shunt_capacitor(instance, w, block->C, out, n);
}

int u_pcclear_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                   void **saved)
{
    const char *instance = name ? name : "";
    if (mode & USER_MODE_LAPLACE)
        return shunt_laplace_form(u_pcclear_eval, instance, "PC_Clear", mode, n, v, data, saved, out);
    int layer;
    double clear, pad;
    if (int status = shunt_values(instance, "PC_Clear", mode, n, v, 1, 2, &layer, &clear, &pad))
        return status;
    const auto *substrate = static_cast<const distributed::SubstrateData *>(data);
    xsec::BoardStack board;
    if (!board_from_substrate(instance, substrate, {{pad, 5 * pad}, {(clear - pad) / 2, 0.0}, {layer, layer}}, &board))
        return kEvalFailed;
    if (layer < 1 || layer > static_cast<int>(board.type.size()) || board.type[static_cast<size_t>(layer) - 1] != 1) {
        PrintError(2, "In component `%s': Error: Clearance hole must be on a power or ground layer\n", instance);
        return kEvalFailed;
    }
    ShuntBlock *block = junction_saved_block<ShuntBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    if (!block->computed || !same_board(board, block->board)) {
        // The plane's layer holds the pad and the plane around it as two
        // strips for this solve (a copy: the substrate stays as it is).
        xsec::BoardStack as_signal = board;
        as_signal.type[static_cast<size_t>(layer) - 1] = 2;
        xsec::LineParameters lines;
        if (int status = solve_lines(instance, substrate, as_signal, &lines))
            return status;
        // The Maxwell entry c12 is not positive; the coupling is its negation.
        block->C = kEps0 * M_PI / 2 * (clear - pad) * -lines.C[1];
        block->board = board;
        block->computed = true;
    }
    return shunt_capacitor(instance, w, block->C, out, n);
}

} // namespace

USER_MODEL u_pcpad = {1, "PC_Pad", nullptr, 2, u_pcpad_params.data(), 5, 0x5110d, u_pcpad_eval, junction_query,
                      junction_dispose<ShuntBlock>};
USER_MODEL u_pcclear = {1, "PC_Clear", nullptr, 2, u_pcclear_params.data(), 4, 0x5110d, u_pcclear_eval,
                        junction_query, junction_dispose<ShuntBlock>};

} // namespace pcb
