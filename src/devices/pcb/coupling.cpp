// coupling: the PC_Line instances its list names, running side by side,
// solved as one group of coupled lines. It has no terminals of its own: the
// framework gives it its members' terminals in list order, each member
// keeping its own order (near ends, then far ends backwards).
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/devices.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/pc_line.h"
#include "devices/pcb/pcb_lines.h"
#include "devices/symbolic/line_fits.h"
#include "devices/usermod/usermod.h"
#include "tran/arbconv.h"

namespace pcb {

namespace {

constexpr UserParamSizing kListByN = {0x20, 0};
// More members than any board could route side by side.
constexpr int kMostMembers = 4096;

std::array<ModelParamDef, 5> u_coupling_params = {{
    line_count_param(),
    {"Coupled", nullptr, nullptr, 0xd, USER_STRING_ARRAY | USER_COUPLING_LIST, 1e-6, 0, 0, nullptr, &kListByN},
    line_array_param("S", 0xf, 1e-6, 0),
    {"RLGC_File", "RLGC File Name", nullptr, 0x7, USER_STRING, 0, 0, 0, nullptr, nullptr},
    {"ReuseRLGC", "Flag to reuse RLGC matricies", nullptr, 0x7, USER_INTEGER, 0, 0, 0, nullptr, nullptr},
}};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }

// Y (m x m, row-major) moved to the terminal order of the members:
// Y'(map[i], map[j]) = Y(i, j).
void map_ports_from_pclin_to_ckt(int m, const std::vector<int> &map, const std::vector<xsec::Cvalue> &y, double *out)
{
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const xsec::Cvalue v = y[static_cast<size_t>(i) * m + j];
            const size_t at = static_cast<size_t>(map[static_cast<size_t>(i)]) * m + map[static_cast<size_t>(j)];
            out[2 * at] = v.real();
            out[2 * at + 1] = v.imag();
        }
}

// The coupled system's admittance in PC_Line's terminal order over all its
// lines (near ends 0..M-1, far ends backwards), and where each of those
// terminals stands in the coupling's own terminal list. 0, or 5 after an
// error naming the instance.
int coupled_admittance(const char *instance, int mode, double w, int n, UserParamValue *v, void **saved,
                       std::vector<xsec::Cvalue> *y, std::vector<int> *map, double *length_out,
                       const distributed::SubstrateData **substrate_out)
{
    if (verify_parameter(&v[4], USER_INTEGER))
        return kEvalFailed;
    std::vector<UserCoupledMember> members(kMostMembers);
    members.resize(static_cast<size_t>(user_coupled_members(members.data(), kMostMembers)));
    if (members.empty()) {
        PrintError(2, "In component `%s': No components have been specified for coupling.\n", instance);
        return kEvalFailed;
    }
    const UserParamValue &gaps = v[2];
    if (gaps.type != USER_REAL_ARRAY || !gaps.value.array ||
        gaps.value.array->count < static_cast<int>(members.size()) - 1) {
        PrintError(2, "In component `%s': S needs a spacing between each pair of the %d coupled components.\n",
                   instance, static_cast<int>(members.size()));
        return kEvalFailed;
    }
    const double *gap = static_cast<const double *>(gaps.value.array->values);

    // The members' lines, concatenated, and where each line's ends stand in
    // the concatenated terminal list.
    LineGroup all;
    std::vector<LineGroup> groups(members.size());
    const distributed::SubstrateData *substrate = nullptr;
    double length = 0.0;
    for (size_t k = 0; k < members.size(); ++k) {
        const UserCoupledMember &member = members[k];
        if (!read_line_group(member.name, member.values, member.terminals, &groups[k]))
            return kEvalFailed;
        const auto *s = static_cast<const distributed::SubstrateData *>(member.substrate);
        if (!s) {
            PrintError(2, "In component `%s': No substrate is given.\n", member.name);
            return kEvalFailed;
        }
        const double l = real_of(member.values[4]);
        if (k > 0) {
            if (std::fabs(length - l) / length > 0.01) {
                PrintError(2, "In component `%s': Coupled transmission lines must have the same length.\n", instance);
                return kEvalFailed;
            }
            if (s->name != substrate->name) {
                PrintError(2, "In component `%s': Coupled transmission lines must refer to the same substrate.\n",
                           instance);
                return kEvalFailed;
            }
        }
        substrate = s;
        length = l;
    }
    std::vector<int> near, far;
    int placed = 0;
    for (size_t k = 0; k < members.size(); ++k) {
        LineGroup &g = groups[k];
        const int N = static_cast<int>(g.width.size());
        if (k + 1 < members.size())
            g.spacing.back() = gap[k];
        for (int j = 0; j < N; ++j) {
            near.push_back(2 * placed + j);
            far.push_back(2 * placed + 2 * N - 1 - j);
        }
        all.width.insert(all.width.end(), g.width.begin(), g.width.end());
        all.spacing.insert(all.spacing.end(), g.spacing.begin(), g.spacing.end());
        all.layer.insert(all.layer.end(), g.layer.begin(), g.layer.end());
        placed += N;
    }
    const int M = placed;
    if (n != 2 * M) {
        PrintError(2, "In component `%s': %d coupled lines need %d terminals; the coupling has %d.\n", instance, M,
                   2 * M, n);
        return kEvalFailed;
    }
    // PC_Line's terminal order: near ends 0..M-1, far ends backwards.
    std::vector<int> ports(static_cast<size_t>(2 * M));
    for (int g = 0; g < M; ++g) {
        ports[static_cast<size_t>(g)] = near[static_cast<size_t>(g)];
        ports[static_cast<size_t>(2 * M - 1 - g)] = far[static_cast<size_t>(g)];
    }
    *length_out = length;
    *substrate_out = substrate;
    *map = std::move(ports);
    PcbLinesBlock *block = junction_saved_block<PcbLinesBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    const UserParamValue &file = v[3];
    return PCBlines(instance, w, substrate, all, length, block, y,
                    file.type == USER_STRING ? file.value.text : nullptr, v[4].value.integer);
}

// The coupled system answering in PC_Line's terminal order, for the line
// fit, which takes the near ends first.
int coupling_in_line_order(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *,
                           void **saved)
{
    std::vector<xsec::Cvalue> y;
    std::vector<int> map;
    double length;
    const distributed::SubstrateData *substrate;
    if (int status = coupled_admittance(name ? name : "", mode, w, n, v, saved, &y, &map, &length, &substrate))
        return status;
    for (size_t k = 0; k < y.size(); ++k) {
        out[2 * k] = y[k].real();
        out[2 * k + 1] = y[k].imag();
    }
    return kEvalDone;
}

int u_coupling_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *,
                    void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "coupling", mode & ~USER_MODE_LINE, n, n))
        return kEvalFailed;
    std::vector<xsec::Cvalue> y;
    std::vector<int> map;
    double length;
    const distributed::SubstrateData *substrate;
    // The line form: the lines' modes fitted from the system's admittance
    // in PC_Line's order, each port of the fitted set then put back on the
    // terminal it stands for; the delay bound from the members' substrate.
    const int line_mode = mode & USER_MODE_LINE;
    if (int status = coupled_admittance(instance, mode & ~USER_MODE_LINE, w, n, v, saved, &y, &map, &length,
                                        &substrate))
        return status;
    if (line_mode) {
        const int result = fitted_line_form(coupling_in_line_order, instance, "coupling", mode & ~USER_MODE_CHANGED,
                                            w, out, n, v, const_cast<distributed::SubstrateData *>(substrate),
                                            saved, kFitFarReversed, length);
        if (result == kEvalDone)
            reinterpret_cast<ArbConv *>(out)->port_order = map;
        return result;
    }
    map_ports_from_pclin_to_ckt(n, map, y, out);
    return kEvalDone;
}

} // namespace

USER_MODEL u_coupling = {2,        "coupling",   nullptr, 0, u_coupling_params.data(), 5, 0x20506, u_coupling_eval,
                         junction_query, junction_dispose<PcbLinesBlock>};

} // namespace pcb

// The coupling model comes last: it takes over instances of the kinds
// registered before it.
void install_special_devices() { define_linear_model(&pcb::u_coupling); }
