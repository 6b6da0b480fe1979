// PC_Taper and PC_Slanted: n coupled board lines from a left set of widths
// and spacings to a right set over an offset (X, Y) between the ends. The
// taper becomes a staircase of m uniform coupled sections, each at the
// midpoint widths and spacings of its step and solved once by the
// cross-section solver; at every frequency the sections' admittance blocks
// are cascaded and solved as a junction netlist. A slanted bundle is the
// taper with equal ends: one section as long as the offset's diagonal.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/pc_line.h"
#include "devices/pcb/pcb_lines.h"
#include "devices/pcb/taper.h"
#include "devices/symbolic/line_fits.h"

namespace pcb {

namespace {

// A step is halved at most this often (2^20 sections): the 2.5 % test is
// met after a few halvings for any positive ends (five for a zero end), so
// the bound only guards values that are not numbers.
constexpr int kMostHalvings = 20;

// The saved block: the section count fixed at creation and the matrices of
// each section's lines.
struct TaperBlock {
    int sections = 0;
    std::vector<PcbLinesBlock> lines;
};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }

} // namespace

long m_power_n(long a, int n)
{
    if (a == 0)
        return 0;
    long p = 1;
    for (int k = 0; k < n; ++k)
        p *= a;
    return p;
}

int find_num_section(double a, double b)
{
    double lower = b;
    for (int k = 0; k < kMostHalvings; ++k) {
        const double mid = (a + lower) / 2;
        if (std::max(std::fabs(mid - a), std::fabs(mid - lower)) / mid > 0.025)
            lower = mid;
        else
            return static_cast<int>(m_power_n(2, k));
    }
    return static_cast<int>(m_power_n(2, kMostHalvings));
}

int taper_section_count(const TaperGeometry &g)
{
    int m = find_num_section(std::max(g.wl[0], g.wr[0]), std::min(g.wl[0], g.wr[0]));
    if (g.wl.size() >= 2)
        m = std::max(m, find_num_section(std::max(g.sl[0], g.sr[0]), std::min(g.sl[0], g.sr[0])));
    return m;
}

int PCBtaper(const char *instance, double w, const distributed::SubstrateData *substrate, const TaperGeometry &g,
             void *block_ref, double *out, size_t out_values)
{
    TaperBlock *block = static_cast<TaperBlock *>(block_ref);
    const int n = static_cast<int>(g.wl.size());
    w = junction_omega(w);
    if (block->sections == 0) {
        block->sections = taper_section_count(g);
        block->lines.assign(static_cast<size_t>(block->sections), PcbLinesBlock{});
    }
    const int m = block->sections;
    // Line directions and lengths: line 1 runs along the offset; each next
    // line turns by the change of its pitch to the line before.
    std::vector<double> theta(static_cast<size_t>(n)), length(static_cast<size_t>(n));
    auto floored = [](double t) { return std::fabs(t) < 1e-5 ? 1e-5 : t; };
    theta[0] = floored(g.phi * M_PI / 180.0 + M_PI / 2);
    length[0] = g.x / std::sin(theta[0]);
    for (size_t j = 1; j < static_cast<size_t>(n); ++j) {
        const double t = ((g.wr[j - 1] + g.wr[j]) / 2 + g.sr[j - 1]) - ((g.wl[j - 1] + g.wl[j]) / 2 + g.sl[j - 1]);
        const double turn = std::atan(t * std::sin(theta[j - 1]) / (length[j - 1] - t * std::cos(theta[j - 1])));
        theta[j] = floored(theta[j - 1] + turn);
        length[j] = g.x / std::sin(theta[j]);
    }
    // The staircase: section k takes the midpoint of its step.
    JunctionNetlist netlist;
    netlist.node_count = n * (m + 1);
    double section_length = 0.0;
    for (double l : length)
        section_length += l;
    section_length = section_length / n / m;
    for (int k = 1; k <= m; ++k) {
        LineGroup group;
        group.layer = g.layer;
        for (size_t j = 0; j < static_cast<size_t>(n); ++j) {
            double dW = std::fabs(g.wl[j] - g.wr[j]) * std::sin(theta[j]) / m;
            double dS = std::fabs(g.sl[j] - g.sr[j]) / m;
            if (g.wl[j] > g.wr[j])
                dW = -dW;
            if (g.sl[j] > g.sr[j])
                dS = -dS;
            group.width.push_back(g.wl[j] + (k - 0.5) * dW);
            group.spacing.push_back(g.sl[j] + (k - 0.5) * dS);
        }
        PcbLinesBlock *lines = &block->lines[static_cast<size_t>(k) - 1];
        if (int status = obtain_lines(instance, substrate, group, lines, nullptr, 0))
            return status;
        JunctionBlock b;
        if (int status = line_admittance(instance, w, section_length, lines, &b.admittance))
            return status;
        for (int i = 1; i <= 2 * n; ++i)
            b.nodes.push_back((k - 1) * n + i);
        netlist.blocks.push_back(std::move(b));
    }
    netlist.port_nodes.resize(static_cast<size_t>(2 * n));
    for (int j = 1; j <= n; ++j) {
        netlist.port_nodes[static_cast<size_t>(j) - 1] = j;
        netlist.port_nodes[static_cast<size_t>(2 * n - j)] = m * n + j;
    }
    return Solve_subckt(instance, w, netlist, out, out_values);
}

namespace {

std::array<ModelParamDef, 9> u_mltaper_params = {{
    line_count_param(),
    width_array_param("W_Left"),
    width_array_param("W_Right"),
    layer_array_param(),
    gap_array_param("S_Left"),
    gap_array_param("S_Right"),
    {"X_Offset", nullptr, nullptr, 0x2f, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Y_Offset", nullptr, nullptr, 0x2f, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

std::array<ModelParamDef, 7> u_pcslanted_params = {{
    line_count_param(),
    width_array_param("W"),
    layer_array_param(),
    gap_array_param("S"),
    {"X_Offset", nullptr, nullptr, 0x2f, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Y_Offset", nullptr, nullptr, 0x2f, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

// The evaluation both records share: the arrays at `arrays' (left widths,
// right widths, layers, left spacings, right spacings as indices into v)
// and the offsets at x and x + 1.
int taper_eval(const char *name, const char *model, int mode, double w, double *out, int n, UserParamValue *v,
               void *data, void **saved, const std::array<int, 5> &arrays, int x, BoardEval self)
{
    const char *instance = name ? name : "";
    // The line form: fitted over the taper's run along X (the slanted
    // line's along its diagonal); the section answers S, far ends
    // numbered backwards.
    if (mode & USER_MODE_LINE) {
        const bool slanted = arrays[0] == arrays[1];
        const double length = slanted ? std::hypot(real_of(v[x]), real_of(v[x + 1])) : real_of(v[x]);
        return fitted_line_form(self, instance, model, mode, w, out, n, v, data, saved,
                                kFitFarReversed | kFitSParameters, length);
    }
    if (junction_refused(instance, model, mode, n, n))
        return kEvalFailed;
    int N;
    if (!line_count(instance, v[0], n, &N))
        return kEvalFailed;
    TaperGeometry g;
    std::vector<double> layers;
    if (!array_values(v[arrays[0]], N, &g.wl) || !array_values(v[arrays[1]], N, &g.wr) ||
        !array_values(v[arrays[2]], N, &layers) || !array_values(v[arrays[3]], N, &g.sl) ||
        !array_values(v[arrays[4]], N, &g.sr)) {
        PrintError(2, "In component `%s': the widths, spacings and Layer need a value for each of the %d lines.\n",
                   instance, N);
        return kEvalFailed;
    }
    if (!layer_numbers(instance, layers, &g.layer))
        return kEvalFailed;
    for (int k : {x, x + 1})
        if (verify_parameter(&v[k], USER_REAL))
            return kEvalFailed;
    g.x = real_of(v[x]);
    g.phi = std::atan2(real_of(v[x + 1]), g.x) * 180.0 / M_PI;
    TaperBlock *block = junction_saved_block<TaperBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    return PCBtaper(instance, w, static_cast<const distributed::SubstrateData *>(data), g, block, out,
                    junction_output_size(n))
               ? kEvalFailed
               : kEvalDone;
}

int u_mltaper_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                   void **saved)
{
    return taper_eval(name, "PC_Taper", mode, w, out, n, v, data, saved, {1, 2, 3, 4, 5}, 6, u_mltaper_eval);
}

int u_pcslanted_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                     void **saved)
{
    return taper_eval(name, "PC_Slanted", mode, w, out, n, v, data, saved, {1, 1, 2, 3, 3}, 4, u_pcslanted_eval);
}

} // namespace

USER_MODEL u_mltaper = {2, "PC_Taper", nullptr, -2, u_mltaper_params.data(), 9, 0x2010d, u_mltaper_eval,
                        junction_query, junction_dispose<TaperBlock>};

USER_MODEL u_pcslanted = {2, "PC_Slanted", nullptr, -2, u_pcslanted_params.data(), 7, 0x2010d, u_pcslanted_eval,
                          junction_query, junction_dispose<TaperBlock>};

} // namespace pcb
