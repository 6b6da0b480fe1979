// PC_Via: N parallel plated vias between two layers of a multilayer board,
// a 2N-port (tops 1..N, bottoms N+1..2N). Each via is the partial self
// inductance of a round conductor of its length (Rosa), in series with the
// resistance of its plated tube; every pair is coupled by the partial
// mutual inductance of two parallel filaments at their spacing.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "devices/distributed/distributed.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/via_model.h"

namespace pcb {

namespace {

constexpr double kMu0Over2Pi = 2e-7;
constexpr double kSeriesResistanceFloor = 0.01; // below it a via is a pure inductance
constexpr int kIntegerAttributes = 0xd, kRealAttributes = 0xf;

constexpr ModelParamDef integer_param(const char *name, const char *description)
{
    return {name, description, nullptr, kIntegerAttributes, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr};
}
constexpr ModelParamDef real_param(const char *name, const char *description, const char *unit)
{
    return {name, description, unit, kRealAttributes, USER_REAL, 1e-6, 0, 0, nullptr, nullptr};
}

std::array<ModelParamDef, 8> u_pcvia_params = {
    integer_param("N", "Number of vias"),
    integer_param("Layer1", "Layer at the top of the vias"),
    integer_param("Layer2", "Layer at the bottom of the vias"),
    real_param("DiamVia", "Diameter of a via", "m"),
    real_param("T", "Plating thickness", "m"),
    real_param("S", "Centre spacing of neighbouring vias", "m"),
    real_param("Cond", "Conductivity of the plating", "S/m"),
    {"Subst", "Multilayer substrate", nullptr, kRealAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

struct ViaBlock {
    bool computed = false;
    int count = 0;
    double length = 0.0;
    std::vector<double> inductance; // count x count, the diagonal and upper triangle
    std::vector<double> resistance; // per via
};

int integer_of(const UserParamValue &v) { return v.type == USER_REAL ? static_cast<int>(v.value.real) : v.value.integer; }
double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }

// The length of a via from layer a to layer b: the dielectrics between
// them (entry k of the H table lies between layers k and k + 1).
bool via_length(const char *name, const distributed::SubstrateData *s, int a, int b, double *length)
{
    const int top = std::min(a, b), bottom = std::max(a, b);
    if (!s || s->layer_count < 1) {
        PrintError(2, "In component `%s': the PC_Via needs a multilayer substrate.\n", name);
        return false;
    }
    if (top < 1 || bottom > s->layer_count) {
        PrintError(2, "In component `%s': via layers %d and %d lie outside the %d layers of substrate `%s'.\n", name,
                   a, b, s->layer_count, s->name.c_str());
        return false;
    }
    const std::vector<double> &H = s->layers[distributed::kH];
    *length = 0.0;
    for (int k = top; k < bottom; ++k)
        *length += k - 1 < static_cast<int>(H.size()) ? H[static_cast<size_t>(k) - 1] : s->values[distributed::kH];
    return true;
}

// The netlist of the vias: via j from node j to node N + j with branch
// 2N + j, and a mutual of every pair j < k.
int via_netlist(const char *name, const ViaBlock &block, JunctionNetlist *netlist)
{
    const int N = block.count;
    netlist->node_count = 2 * N;
    netlist->branch_count = N;
    netlist->port_nodes.resize(static_cast<size_t>(2 * N));
    for (int j = 0; j < 2 * N; ++j)
        netlist->port_nodes[static_cast<size_t>(j)] = j + 1;
    for (int j = 1; j <= N; ++j) {
        const double R = block.resistance[static_cast<size_t>(j) - 1];
        const double L = block.inductance[static_cast<size_t>(j - 1) * N + (j - 1)];
        netlist->elements.push_back(R >= kSeriesResistanceFloor
                                        ? define_composite_element(kJunctionSeriesRL, R, L, j, N + j, 2 * N + j)
                                        : define_simple_element(kJunctionInductor, L, j, N + j, 2 * N + j));
    }
    netlist->mutuals.reserve(static_cast<size_t>(N) * (N - 1) / 2);
    for (int j = 1; j < N; ++j)
        for (int k = j + 1; k <= N; ++k) {
            int a = -1, b = -1;
            find_elmPtr_from_index(netlist->elements, j, N + j, k, N + k, &a, &b);
            if (a < 0 || b < 0) {
                PrintError(2, "In component `%s': Error: Internal error in solving multilayer interconnect junction "
                              "models.\n",
                           name);
                return kEvalFailed;
            }
            netlist->mutuals.push_back(define_mutual_inductor(
                kJunctionMutualMarker, block.inductance[static_cast<size_t>(j - 1) * N + (k - 1)], a, b));
        }
    return 0;
}

int u_pcvia_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                 void **saved)
{
    const char *instance = name ? name : "";
    for (int k : {0, 1, 2})
        if (verify_parameter(&v[k], USER_INTEGER))
            return kEvalFailed;
    for (int k : {3, 4, 5, 6})
        if (verify_parameter(&v[k], USER_REAL))
            return kEvalFailed;
    const int N = integer_of(v[0]);
    if (N < 1 || N > n / 2) {
        PrintError(2, "In component `%s': N = %d vias need %d terminals; the instance has %d.\n", instance, N,
                   2 * std::max(N, 1), n);
        return kEvalFailed;
    }
    if (junction_refused(instance, "PC_Via", mode, n, 2 * N))
        return kEvalFailed;
    const double diameter = real_of(v[3]), plating = real_of(v[4]), spacing = real_of(v[5]), cond = real_of(v[6]);
    ViaBlock *block = junction_saved_block<ViaBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    // The length follows the substrate: a swept or altered height of the
    // board reaches the inductances although no parameter of the via moved.
    double length = 0.0;
    if (!via_length(instance, static_cast<const distributed::SubstrateData *>(data), integer_of(v[1]),
                    integer_of(v[2]), &length))
        return kEvalFailed;
    if (!block->computed || block->length != length) {
        if (diameter <= 0.0 || (N > 1 && spacing <= 0.0)) {
            PrintError(2, "In component `%s': the PC_Via needs a positive DiamVia%s.\n", instance,
                       N > 1 ? " and S" : "");
            return kEvalFailed;
        }
        block->count = N;
        block->inductance.assign(static_cast<size_t>(N) * N, 0.0);
        block->resistance.assign(static_cast<size_t>(N), 0.0);
        if (!calc_via_ind_and_res(N, length, diameter / 2, cond, plating, spacing, block->inductance.data(),
                                  block->resistance.data())) {
            PrintError(2, "In component `%s': the PC_Via's plating of %g m needs a positive Cond.\n", instance,
                       plating);
            return kEvalFailed;
        }
        block->length = length;
        block->computed = true;
    }
    JunctionNetlist netlist;
    if (via_netlist(instance, *block, &netlist))
        return kEvalFailed;
    return Solve_subckt(instance, junction_omega(w), netlist, out, junction_output_size(n)) ? kEvalFailed
                                                                                            : kEvalDone;
}

} // namespace

bool calc_via_ind_and_res(int N, double length, double radius, double cond, double plating, double spacing,
                          double *L, double *R)
{
    if (length < 1e-8)
        return true;
    for (int i = 0; i < N; ++i)
        for (int k = i; k < N; ++k) {
            double value;
            if (k == i) {
                value = kMu0Over2Pi * length * (std::log(2 * length / radius) - 0.75);
            } else {
                const double d = spacing * (k - i), x = length / d, y = d / length;
                value = kMu0Over2Pi * length * (std::asinh(x) - (std::sqrt(1 + y * y) - y));
            }
            L[static_cast<size_t>(i) * N + k] = value;
        }
    const double area = 3.141592653589793 * plating * (plating + 2 * radius);
    const bool resistive = !(cond > 1e20) && !(area < 1e-8);
    if (resistive && !(cond > 0))
        return false;
    for (int i = 0; i < N; ++i)
        R[i] = resistive ? length / (cond * area) : 0.0;
    return true;
}

USER_MODEL u_pcvia = {2, "PC_Via", nullptr, -2, u_pcvia_params.data(), 8, 0x10d, u_pcvia_eval, junction_query,
                      junction_dispose<ViaBlock>};

} // namespace pcb
