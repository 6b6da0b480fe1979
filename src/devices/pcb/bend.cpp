// PC_Bend: N coupled board lines turning through an angle, a 2N-port. Each
// line gets a lumped corner (a series inductance with half the corner
// capacitance at each side) from the per-length L and C of the outermost
// line over its width; on both sides the inner lines are lengthened by
// coupled sections, line 1 (the outermost) by N - 1 of them, line N by
// none, each as long as the width and spacing of the line it passes. Ports
// 1..N are lines N..1 on side 1, ports N+1..2N lines 1..N on side 2.
#include <array>
#include <cmath>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/pcb/bend.h"
#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"
#include "devices/pcb/pc_line.h"
#include "devices/pcb/pcb_lines.h"
#include "devices/symbolic/line_fits.h"
#include "tran/arbconv.h"
#include "xsec/xsec.h"

namespace pcb {

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kEps0 = 8.854187817e-12;

std::array<ModelParamDef, 6> u_mlbend_params = {{
    line_count_param(),
    width_array_param("W"),
    layer_array_param(),
    gap_array_param("S"),
    {"Angle", nullptr, nullptr, 0x2f, USER_REAL, 1e-6, 0, 0, nullptr, nullptr},
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

struct BendBlock {
    PcbLinesBlock lines;
    int generation = -1; // of the line matrices the corner values were made from
    double theta = 0.0; // rad, the angle the corner values were made for
    double Lc = 0.0, Cc = 0.0;
    std::vector<PcbLinesBlock> sections; // the first l lines, l = 1..N-1
};

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }

// The netlist of a bend or corner of n lines, solved: the corner node of
// line j is a_j = j (j + 1) / 2 on side 1 and b_j = a_j + half on side 2;
// section l of a side (the first l lines, sections[side][l - 1], as long as
// lengths[side][l - 1]) joins nodes l (l + 1)/2 - l + 1 .. l (l + 1)/2 (near
// ends of lines 1..l) to the next l nodes, which start section l + 1.
int solve_corner(const char *instance, double w, int n, const std::array<std::vector<PcbLinesBlock> *, 2> &sections,
                 const std::array<std::vector<double>, 2> &lengths, double Lc, double Cc, double *out,
                 size_t out_values)
{
    const int half = n * (n + 1) / 2, N = n * (n + 1);
    JunctionNetlist netlist;
    netlist.node_count = N;
    netlist.branch_count = n;
    for (int side = 0; side < 2; ++side)
        for (int l = 1; l < n; ++l) {
            JunctionBlock b;
            if (int status = line_admittance(instance, w, lengths[static_cast<size_t>(side)][static_cast<size_t>(l) - 1],
                                             &(*sections[static_cast<size_t>(side)])[static_cast<size_t>(l) - 1],
                                             &b.admittance))
                return status;
            const int first = l * (l + 1) / 2 - l + 1 + side * half;
            for (int k = 0; k < 2 * l; ++k)
                b.nodes.push_back(first + k);
            netlist.blocks.push_back(std::move(b));
        }
    for (int j = 1; j <= n; ++j) {
        const int a = j * (j + 1) / 2, b = a + half;
        netlist.elements.push_back(define_simple_element(kJunctionInductor, Lc, a, b, N + j));
        netlist.elements.push_back(define_simple_element(kJunctionCapacitor, Cc / 2, a, 0, 0));
        netlist.elements.push_back(define_simple_element(kJunctionCapacitor, Cc / 2, b, 0, 0));
    }
    netlist.port_nodes.resize(static_cast<size_t>(2 * n));
    for (int k = 1; k <= n; ++k) {
        netlist.port_nodes[static_cast<size_t>(k) - 1] = half - k + 1;
        netlist.port_nodes[static_cast<size_t>(2 * n - k)] = N - k + 1;
    }
    return Solve_subckt(instance, w, netlist, out, out_values);
}

// The sections of the first 1..n-1 lines of a solved set.
void make_sections(const xsec::LineParameters &lines, std::vector<PcbLinesBlock> *sections)
{
    sections->assign(static_cast<size_t>(std::max(lines.n - 1, 0)), PcbLinesBlock{});
    for (int l = 1; l < lines.n; ++l) {
        (*sections)[static_cast<size_t>(l) - 1].lines = lines_subset(lines, 0, l);
        (*sections)[static_cast<size_t>(l) - 1].present = true;
    }
}

// The (1, 1) entries of L/mu0 and of C/eps0 in ground form of a solved set.
bool corner_entries(const char *instance, const xsec::LineParameters &lines, double *L11, double *C11)
{
    std::vector<double> L = lines.C0, C = lines.C;
    if (!convert_c_cair_to_ckt_param(instance, lines.n, L.data(), C.data()))
        return false;
    *L11 = L[0];
    *C11 = C[0];
    return true;
}

// The characteristic impedance and the delay per metre of a one-line
// section (lossless: from its per-length L and C).
bool section_line(const char *instance, const PcbLinesBlock &section, double *z0, double *tau_per_metre)
{
    double L, C;
    if (!corner_entries(instance, section.lines, &L, &C) || !(L > 0.0) || !(C > 0.0))
        return false;
    *z0 = std::sqrt(kMu0 * L / (kEps0 * C));
    *tau_per_metre = std::sqrt(kMu0 * L * kEps0 * C);
    return true;
}

// The Laplace form, in S, of a bend or corner of one or two lines: each
// line is its corner pi (Cc/2, Lc, Cc/2) between the sections that lengthen
// it, and with N <= 2 those sections hold one line each, so they couple
// nothing. Side k's ports are referred to the impedance z[k] of its
// section, which a section then carries as a pure delay tau[k]: every
// line's S is the pi's S between references z[0] and z[1] (one common
// denominator), its entries delayed by the sections they cross (the inner
// line crosses none). A fitted uniform line would drop the pi's reflection
// from inside the outer line. A lossy section scales what crosses it by its
// transmission magnitude loss[side][j - 1] (1 where nothing is crossed), as
// a line set carries its loss at one frequency beside its delay.
int corner_laplace_form(const char *instance, const char *model, int mode, int lines, double Lc, double Cc,
                        const double z[2], const std::array<std::vector<double>, 2> &tau,
                        const std::array<std::vector<double>, 2> &loss, double *out)
{
    using cplx = std::complex<double>;
    if (!(mode & USER_MODE_S)) {
        PrintError(2, "In component `%s': the %s has its Laplace form in S only.\n", instance, model);
        return kEvalFailed;
    }
    // The pi's S between z1 and z2, numerators and denominator divided by
    // s (highest power first), p = Lc Cc / 2.
    const double z1 = z[0], z2 = z[1], p = Lc * Cc / 2, r = std::sqrt(z1 * z2);
    const std::vector<cplx> d = {z1 * z2 * p * p, Lc * (z1 + z2) * p, Lc * Lc + 2 * z1 * z2 * p, Lc * (z1 + z2)};
    const std::vector<cplx> s11 = {-z1 * z2 * p * p, Lc * (z2 - z1) * p, Lc * Lc - 2 * z1 * z2 * p, Lc * (z2 - z1)};
    const std::vector<cplx> s22 = {-z1 * z2 * p * p, Lc * (z1 - z2) * p, Lc * Lc - 2 * z1 * z2 * p, Lc * (z1 - z2)};
    const std::vector<cplx> s21 = {2 * Lc * r}, zero = {0.0};
    const int ports = 2 * lines;
    const size_t entries = static_cast<size_t>(ports) * static_cast<size_t>(ports);
    std::vector<std::vector<cplx>> numerators(entries, zero);
    std::vector<double> delays(entries, 0.0);
    std::vector<cplx> references(static_cast<size_t>(ports));
    // Line j: port lines - j on side 1, port lines + j - 1 on side 2.
    for (int j = 1; j <= lines; ++j) {
        const size_t a = static_cast<size_t>(lines - j), b = static_cast<size_t>(lines + j - 1);
        const double t1 = tau[0][static_cast<size_t>(j) - 1], t2 = tau[1][static_cast<size_t>(j) - 1];
        const double m1 = loss[0][static_cast<size_t>(j) - 1], m2 = loss[1][static_cast<size_t>(j) - 1];
        const size_t aa = a * ports + a, ab = a * ports + b, ba = b * ports + a, bb = b * ports + b;
        auto scaled = [](std::vector<cplx> p, double k) {
            for (cplx &c : p)
                c *= k;
            return p;
        };
        numerators[aa] = scaled(s11, m1 * m1);
        numerators[ab] = numerators[ba] = scaled(s21, m1 * m2);
        numerators[bb] = scaled(s22, m2 * m2);
        delays[aa] = 2 * t1;
        delays[ab] = delays[ba] = t1 + t2;
        delays[bb] = 2 * t2;
        references[a] = z1;
        references[b] = z2;
    }
    std::vector<cplx> denominator = d;
    std::vector<cplx *> arrays;
    std::vector<int> counts;
    for (std::vector<cplx> &e : numerators) {
        arrays.push_back(e.data());
        counts.push_back(static_cast<int>(e.size()));
    }
    arrays.push_back(denominator.data());
    counts.push_back(static_cast<int>(denominator.size()));
    arrays.push_back(references.data());
    ArbConv *arb = reinterpret_cast<ArbConv *>(out);
    if (!corva::LaplaceStoArbConv(ports, static_cast<int>(entries) + 1, arrays.data(), counts.data(), arb, 0,
                                  instance, kArbLaplace | kArbWaveForm)) {
        PrintError(2, "In component `%s': no memory for the Laplace form of the %s.\n", instance, model);
        return kEvalFailed;
    }
    arb->delays = std::move(delays);
    arb->time_domain_flags = 0;
    arb->propagation.clear();
    arb->modal_transform.clear();
    arb->modal_admittance.clear();
    arb->port_order.clear();
    return kEvalDone;
}

// The transmission magnitude |e^-gamma l| of a one-line section over
// `length` at w (rad/s): that of its own two-port, its loss at w; 1 at DC
// or for a lossless section.
double section_loss(const PcbLinesBlock &section, double length, double w)
{
    std::vector<xsec::Cvalue> y;
    xsec::SolverReport report;
    if (!(w > 0.0) || xsec::XSV2_RLGCtoY_for_PCB(section.lines, length, w / (2.0 * M_PI), false, &y, &report) ||
        y.size() < 4)
        return 1.0;
    std::complex<double> Y[2] = {y[0], y[1]}, y0, z;
    line_fit::FindY0Gamma(&y0, &z, Y);
    const double m = std::abs(z);
    return std::isfinite(m) ? std::min(m, 1.0) : 1.0;
}

// The Laplace form of a solved bend or corner of n <= 2 lines at w: z and
// the delays from side k's one-line section sections[k][0] and its length
// lengths[k][0] (line 1 crosses it, line 2 does not), the section's loss at
// w on what crosses it; with one line no section, the ports at 50 ohm.
int corner_form_of_block(const char *instance, const char *model, int mode, double w, int n,
                         const std::array<const std::vector<PcbLinesBlock> *, 2> &sections,
                         const std::array<std::vector<double>, 2> &lengths, double Lc, double Cc, double *out)
{
    double z[2] = {50.0, 50.0};
    std::array<std::vector<double>, 2> tau, loss;
    for (int side = 0; side < 2; ++side) {
        tau[static_cast<size_t>(side)].assign(static_cast<size_t>(n), 0.0);
        loss[static_cast<size_t>(side)].assign(static_cast<size_t>(n), 1.0);
        if (n < 2)
            continue;
        const std::vector<PcbLinesBlock> &own = *sections[static_cast<size_t>(side)];
        double per_metre;
        if (own.empty() || !section_line(instance, own[0], &z[side], &per_metre)) {
            PrintError(2, "In component `%s': the %s has no section lines for its Laplace form.\n", instance, model);
            return kEvalFailed;
        }
        const double length = lengths[static_cast<size_t>(side)][0];
        tau[static_cast<size_t>(side)][0] = per_metre * length;
        loss[static_cast<size_t>(side)][0] = section_loss(own[0], length, w);
    }
    return corner_laplace_form(instance, model, mode, n, Lc, Cc, z, tau, loss, out);
}

// Evaluates the element once in S (filling its block) before its Laplace
// form is taken from the block.
using BoardSelf = int (*)(const char *, int, double, double *, int, UserParamValue *, void *, void **);
bool evaluated_block(BoardSelf self, const char *instance, int mode, int n, UserParamValue *v, void *data,
                     void **saved)
{
    std::vector<double> scratch(2 * junction_output_size(n));
    return self(instance, (mode & ~(USER_MODE_LINE | USER_MODE_LAPLACE)) | USER_MODE_S, 2 * M_PI * 1e9,
                scratch.data(), n, v, data, saved) == kEvalDone &&
           *saved;
}

// The lengths of a bend's sections l = 1..n-1: the width and gap of line
// n - l.
std::vector<double> bend_lengths(const LineGroup &group)
{
    const int n = static_cast<int>(group.width.size());
    std::vector<double> lengths;
    for (int l = 1; l < n; ++l)
        lengths.push_back(group.width[static_cast<size_t>(n - l) - 1] + group.spacing[static_cast<size_t>(n - l) - 1]);
    return lengths;
}

} // namespace

int PCBbend(const char *instance, double w, const distributed::SubstrateData *substrate, const LineGroup &group,
            double theta_degrees, void *block_ref, double *out, size_t out_values)
{
    BendBlock *block = static_cast<BendBlock *>(block_ref);
    const int n = static_cast<int>(group.width.size());
    w = junction_omega(w);
    double theta = theta_degrees * M_PI / 180.0;
    if (std::fabs(theta) < 1e-5)
        theta = 1e-5;
    if (int status = obtain_lines(instance, substrate, group, &block->lines, nullptr, 0))
        return status;
    if (block->generation != block->lines.generation || block->theta != theta) {
        double L11, C11;
        if (!corner_entries(instance, block->lines.lines, &L11, &C11))
            return kEvalFailed;
        const double w1 = group.width[0];
        block->Lc = w1 * std::cos(theta / 2) * kMu0 * L11;
        block->Cc = w1 * std::cos(theta / 2) / std::sin(theta / 2) * kEps0 * C11;
        block->theta = theta;
        block->generation = block->lines.generation;
        make_sections(block->lines.lines, &block->sections);
    }
    const std::vector<double> lengths = bend_lengths(group);
    return solve_corner(instance, w, n, {&block->sections, &block->sections}, {lengths, lengths}, block->Lc,
                        block->Cc, out, out_values);
}

namespace {

int u_mlbend_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                  void **saved)
{
    const char *instance = name ? name : "";
    if (verify_parameter(&v[4], USER_REAL))
        return kEvalFailed;
    const double angle = real_of(v[4]);
    if (!(angle >= 0.0 && angle <= 90.0)) {
        PrintError(2, "Bend angle must be between 0 and 90 degrees for component\n        %s\n", instance);
        return kEvalFailed;
    }
    if (junction_refused(instance, "PC_Bend", mode & ~USER_MODE_LINE, n, n))
        return kEvalFailed;
    LineGroup group;
    if (!read_line_group(instance, v, n, &group))
        return kEvalFailed;
    // The line form: with one or two lines the corner pi between its
    // sections' delays; with more the bend's modes fitted from its own S,
    // the delay bounded by (180 - Angle) times the lines' widths and gaps.
    if (mode & USER_MODE_LINE) {
        if (group.width.size() <= 2) {
            if (!evaluated_block(u_mlbend_eval, instance, mode, n, v, data, saved))
                return kEvalFailed;
            const BendBlock *block = static_cast<const BendBlock *>(*saved);
            const std::vector<double> lengths = bend_lengths(group);
            return corner_form_of_block(instance, "PC_Bend", mode, w, static_cast<int>(group.width.size()),
                                        {&block->sections, &block->sections}, {lengths, lengths}, block->Lc,
                                        block->Cc, out);
        }
        double span = 0.0;
        for (size_t i = 0; i < group.width.size(); ++i)
            span += group.width[i] + group.spacing[i];
        return fitted_line_form(u_mlbend_eval, instance, "PC_Bend", mode, w, out, n, v, data, saved,
                                kFitSParameters | kFitFarReversed, (180.0 - angle) * span);
    }
    BendBlock *block = junction_saved_block<BendBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    return PCBbend(instance, w, static_cast<const distributed::SubstrateData *>(data), group, 180.0 - angle, block,
                   out, junction_output_size(n))
               ? kEvalFailed
               : kEvalDone;
}

} // namespace

namespace {

std::array<ModelParamDef, 7> u_pccorner_params = {{
    line_count_param(),
    width_array_param("W1"),
    width_array_param("W2"),
    gap_array_param("S1"),
    gap_array_param("S2"),
    layer_array_param(),
    {"Subst", nullptr, nullptr, 0xf, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
}};

struct CornerBlock {
    PcbLinesBlock arm[2];
    int generation[2] = {-1, -1};
    double Lc = 0.0, Cc = 0.0;
    std::vector<PcbLinesBlock> sections[2];
};

// The lengths of a corner's sections: side 1 (arm 1's lines) is lengthened
// by arm 2's widths and gaps, side 2 by arm 1's.
std::array<std::vector<double>, 2> corner_lengths(const LineGroup arms[2])
{
    const int n = static_cast<int>(arms[0].width.size());
    std::array<std::vector<double>, 2> lengths;
    for (int l = 1; l < n; ++l)
        for (int side = 0; side < 2; ++side) {
            const LineGroup &other = arms[1 - side];
            lengths[static_cast<size_t>(side)].push_back(other.width[static_cast<size_t>(n - l) - 1] +
                                                         other.spacing[static_cast<size_t>(n - l) - 1]);
        }
    return lengths;
}

// A right-angle corner whose arms may differ: arm 1 of widths W1 and gaps
// S1, arm 2 of W2 and S2. The corner inductance is the mean of the arms'
// inductances over half the diagonal D of line 1's corner, the capacitance
// the mean of each arm's per-length capacitance over the other arm's width.
int PCBcorner(const char *instance, double w, const distributed::SubstrateData *substrate, const LineGroup arms[2],
              CornerBlock *block, double *out, size_t out_values)
{
    const int n = static_cast<int>(arms[0].width.size());
    w = junction_omega(w);
    for (int a = 0; a < 2; ++a)
        if (int status = obtain_lines(instance, substrate, arms[a], &block->arm[a], nullptr, 0))
            return status;
    if (block->generation[0] != block->arm[0].generation || block->generation[1] != block->arm[1].generation) {
        double L[2], C[2];
        for (int a = 0; a < 2; ++a) {
            if (!corner_entries(instance, block->arm[a].lines, &L[a], &C[a]))
                return kEvalFailed;
            make_sections(block->arm[a].lines, &block->sections[a]);
            block->generation[a] = block->arm[a].generation;
        }
        const double w1 = arms[0].width[0], w2 = arms[1].width[0], D = std::hypot(w1, w2);
        block->Lc = 0.5 * (D / 2 * kMu0 * L[0] + D / 2 * kMu0 * L[1]);
        block->Cc = 0.5 * (w2 * kEps0 * C[0] + w1 * kEps0 * C[1]);
    }
    const std::array<std::vector<double>, 2> lengths = corner_lengths(arms);
    return solve_corner(instance, w, n, {&block->sections[0], &block->sections[1]}, lengths, block->Lc, block->Cc,
                        out, out_values);
}

int u_pccorner_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *v, void *data,
                    void **saved)
{
    const char *instance = name ? name : "";
    if (junction_refused(instance, "PC_Corner", mode & ~USER_MODE_LINE, n, n))
        return kEvalFailed;
    int N;
    if (!line_count(instance, v[0], n, &N))
        return kEvalFailed;
    LineGroup arms[2];
    std::vector<double> layers;
    if (!array_values(v[1], N, &arms[0].width) || !array_values(v[2], N, &arms[1].width) ||
        !array_values(v[3], N, &arms[0].spacing) || !array_values(v[4], N, &arms[1].spacing) ||
        !array_values(v[5], N, &layers)) {
        PrintError(2, "In component `%s': W1, W2, S1, S2 and Layer need a value for each of the %d lines.\n",
                   instance, N);
        return kEvalFailed;
    }
    if (!layer_numbers(instance, layers, &arms[0].layer))
        return kEvalFailed;
    arms[1].layer = arms[0].layer;
    // The line form: with one or two lines the corner pi between its
    // sections' delays; with more the corner's modes fitted from its own
    // S, the delay bounded by the sum of both arms' widths and gaps.
    if (mode & USER_MODE_LINE) {
        if (N <= 2) {
            if (!evaluated_block(u_pccorner_eval, instance, mode, n, v, data, saved))
                return kEvalFailed;
            const CornerBlock *block = static_cast<const CornerBlock *>(*saved);
            return corner_form_of_block(instance, "PC_Corner", mode, w, N, {&block->sections[0], &block->sections[1]},
                                        corner_lengths(arms), block->Lc, block->Cc, out);
        }
        double span = 0.0;
        for (const LineGroup &arm : arms)
            for (size_t i = 0; i < arm.width.size(); ++i)
                span += arm.width[i] + arm.spacing[i];
        return fitted_line_form(u_pccorner_eval, instance, "PC_Corner", mode, w, out, n, v, data, saved,
                                kFitSParameters | kFitFarReversed, span);
    }
    CornerBlock *block = junction_saved_block<CornerBlock>(instance, mode, saved);
    if (!block)
        return kEvalFailed;
    return PCBcorner(instance, w, static_cast<const distributed::SubstrateData *>(data), arms, block, out,
                     junction_output_size(n))
               ? kEvalFailed
               : kEvalDone;
}

} // namespace

USER_MODEL u_pccorner = {1, "PC_Corner", nullptr, -2, u_pccorner_params.data(), 7, 0x2010d, u_pccorner_eval,
                         junction_query, junction_dispose<CornerBlock>};

USER_MODEL u_mlbend = {2, "PC_Bend", nullptr, -2, u_mlbend_params.data(), 6, 0x2010d, u_mlbend_eval, junction_query,
                       junction_dispose<BendBlock>};

} // namespace pcb
