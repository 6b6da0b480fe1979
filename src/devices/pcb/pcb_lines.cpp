/*
 * Turns a group of parallel board lines into its 2n-port admittance or its modal form. Per-length
 * matrices are obtained first, from the saved block, a matrix file or a cross-section solve, and
 * both conversions then read them from that block. The matrices depend on the board and not on
 * frequency, so a sweep obtains them once and repeats just the conversion. obtain_lines must
 * therefore succeed before line_admittance or line_modal_form is called on a block. Failures print
 * an error naming the instance and return 5.
 */
#include "devices/pcb/pcb_lines.h"

#include <cmath>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/coupled_lines.h"
#include "devices/pcb/rlgc_file.h"

namespace pcb {

namespace {

constexpr int kEvalFailed = 5;
constexpr double kLeastResistance = 1e-3; // ohm/m

// The matrices from the RLGC file; false when it does not read.
bool read_matrices(const char *file, int n, xsec::LineParameters *lines)
{
    // Widening n before the product keeps the multiplication out of int arithmetic.
    const size_t nn = static_cast<size_t>(n) * n;
    lines->n = n;
    lines->C.assign(nn, 0.0);
    lines->C0.assign(nn, 0.0);
    lines->G.assign(nn, 0.0);
    // R holds two n x n halves, the second being the DC resistances, so it needs twice the room of
    // the other matrices.
    lines->R.assign(2 * nn, 0.0);
    // The file reader supplies no skin frequencies, so lines taken from a file keep zeros here.
    lines->Fs.assign(static_cast<size_t>(n), 0.0);
    return read_rlgc_file(file, n, lines->C.data(), lines->C0.data(), lines->R.data(), lines->G.data()) == 1;
}

} // namespace

bool same_board(const xsec::BoardStack &a, const xsec::BoardStack &b)
{
    // Values are compared exactly, with no tolerance, so the smallest change counts as a different
    // board. A NaN never equals itself and makes the boards differ.
    return a.type == b.type && a.thickness == b.thickness && a.conductivity == b.conductivity && a.er == b.er &&
           a.tan_delta == b.tan_delta && a.h == b.h && a.mur == b.mur && a.width == b.width &&
           a.spacing == b.spacing && a.layer == b.layer;
}

// The solve of the group's cross-section; 0 or 5 after the report.
int solve_lines(const char *instance, const distributed::SubstrateData *substrate, const xsec::BoardStack &board,
                xsec::LineParameters *lines)
{
    const int L = static_cast<int>(board.type.size());
    // Layers are numbered from 1 while board.type is indexed from 0. Going through k in order
    // reports the lowest conflicting layer, and a strip whose layer lies outside 1..L matches
    // nothing here and goes on to the solver.
    for (int k = 1; k <= L; ++k)
        for (int layer : board.layer)
            if (layer == k && (board.type[static_cast<size_t>(k) - 1] == 1 || board.type[static_cast<size_t>(k) - 1] == 0)) {
                PrintError(2, "In component `%s': Signal line(s) on layer %d coincide with %s\n", instance, k,
                           board.type[static_cast<size_t>(k) - 1] == 1 ? "the pwr/gnd plane" : "a blank layer");
                return kEvalFailed;
            }
    xsec::SolverReport report;
    const int status = xsec::XSV2_FOR_PCB(board, lines, &report);
    // Warnings are printed before the status is tested, so they also appear when the solve fails.
    for (const std::string &warning : report.warnings)
        PrintError(1, "In component `%s': %s\n", instance, warning.c_str());
    if (status) {
        PrintError(2, "In component `%s': the cross-section of its lines on substrate `%s' cannot be solved: %s\n",
                   instance, substrate->name.c_str(), report.error.c_str());
        return kEvalFailed;
    }
    return 0;
}

bool board_from_substrate(const char *instance, const distributed::SubstrateData *s, const LineGroup &group,
                          xsec::BoardStack *board)
{
    // The null test must come first because the others dereference s. A type list of the wrong
    // length is refused too, since the later steps index it by layer.
    if (!s || s->layer_count < 2 || s->layer_types.size() != static_cast<size_t>(s->layer_count)) {
        PrintError(2, "In component `%s': the lines need a multilayer substrate of at least two layers.\n", instance);
        return false;
    }
    const size_t L = static_cast<size_t>(s->layer_count);
    // Builds a full column from a per-layer table, with the substrate's single value standing in
    // for missing entries: with count 4 and two values in the table, entries 2 and 3 take
    // s->values[slot].
    auto table = [&](int slot, size_t count) {
        const std::vector<double> &v = s->layers[slot];
        std::vector<double> out(count);
        for (size_t k = 0; k < count; ++k)
            out[k] = k < v.size() ? v[k] : s->values[slot];
        return out;
    };
    board->type = s->layer_types;
    board->thickness = table(distributed::kT, L);
    board->conductivity = table(distributed::kCond, L);
    // L metal layers have L - 1 dielectrics between them, so a 4-layer board has four thicknesses
    // but three permittivities.
    board->er = table(distributed::kEr, L - 1);
    board->tan_delta = table(distributed::kTanD, L - 1);
    board->h = table(distributed::kH, L - 1);
    board->mur = table(distributed::kMur, L - 1);
    board->width = group.width;
    board->spacing = group.spacing;
    board->layer = group.layer;
    return true;
}

xsec::LineParameters lines_subset(const xsec::LineParameters &all, int from, int count)
{
    // The caller must keep from + count within all.n, as the copies below are not range-checked.
    const size_t n = static_cast<size_t>(all.n), l = static_cast<size_t>(count), f = static_cast<size_t>(from);
    xsec::LineParameters part;
    part.n = count;
    const size_t ll = l * l;
    part.C.resize(ll);
    part.C0.resize(ll);
    part.G.resize(ll);
    part.R.resize(2 * ll);
    for (size_t i = 0; i < l; ++i)
        for (size_t j = 0; j < l; ++j) {
            // With n = 3, from = 1 and count = 2, the element i = 0, j = 1 comes from at = 1 * 3 +
            // 1 + 1 = 5, which is row 1, column 2 of the full set. Its DC resistance moves from 9
            // + 5 = 14 to 4 + 1 = 5.
            const size_t to = i * l + j, at = (f + i) * n + f + j;
            part.C[to] = all.C[at];
            part.C0[to] = all.C0[at];
            part.G[to] = all.G[at];
            part.R[to] = all.R[at];
            part.R[ll + to] = all.R[n * n + at];
        }
    part.Fs.assign(all.Fs.begin() + static_cast<long>(f), all.Fs.begin() + static_cast<long>(f + l));
    return part;
}

void check_lossless_line(int n, double *R)
{
    for (int i = 0; i < n; ++i) {
        // The n * n offset skips the first half of R. For n = 2 the diagonal entries are 4 and 7;
        // off-diagonal terms stay as they are.
        double &r = R[static_cast<size_t>(n) * n + static_cast<size_t>(i) * n + i];
        if (r < kLeastResistance)
            r = kLeastResistance;
    }
}

void RearrangePortNumber(int n, const std::vector<xsec::Cvalue> &solver, std::vector<xsec::Cvalue> *terminals)
{
    const int m = 2 * n;
    // Near ends keep their place and far ends are reversed. For n = 2, terminals 0, 1, 2, 3 read
    // solver ports 0, 1, 3, 2, so the last terminal is the far end of the first line.
    auto port = [n, m](int t) { return t < n ? t : n + (m - 1 - t); };
    terminals->assign(static_cast<size_t>(m) * m, 0.0);
    for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
            (*terminals)[static_cast<size_t>(a) * m + b] = solver[static_cast<size_t>(port(a)) * m + port(b)];
}

int obtain_lines(const char *instance, const distributed::SubstrateData *substrate, const LineGroup &group,
                 PcbLinesBlock *block, const char *file, int reuse)
{
    const int n = static_cast<int>(group.width.size());
    xsec::BoardStack board;
    if (!board_from_substrate(instance, substrate, group, &board))
        return kEvalFailed;
    // A swept or altered substrate value reaches the lines although no
    // parameter of the instance moved.
    if (block->present && !same_board(board, block->board))
        block->present = false;
    // The file and the reuse flag are looked at only when the block holds no matrices for this
    // board.
    if (block->present)
        return 0;
    const bool named = file && *file;
    // A file that fails to read is no error: the lines are solved instead and the result is
    // written to that file.
    if (!(named && reuse == 1 && read_matrices(file, n, &block->lines))) {
        if (int status = solve_lines(instance, substrate, board, &block->lines))
            return status;
        if (named)
            write_rlgc_file(file, n, block->lines.C.data(), block->lines.C0.data(), block->lines.R.data(),
                            block->lines.G.data());
        check_lossless_line(n, block->lines.R.data());
    }
    // The block is marked present only after every step has succeeded, so a failed solve is tried
    // again on the next call.
    block->board = board;
    block->present = true;
    // The old mode order belongs to the previous matrices, so the next modal form must set a new
    // one.
    block->mode_ref_present = false;
    ++block->generation;
    return 0;
}

int line_admittance(const char *instance, double w, double length, PcbLinesBlock *block,
                    std::vector<xsec::Cvalue> *y)
{
    xsec::SolverReport report;
    // The solver takes hertz, hence the division by 2 pi. The frequency floor is applied in
    // PCBlines, not here.
    const int status = xsec::XSV2_RLGCtoY_for_PCB(block->lines, length, w / (2.0 * M_PI), false, y, &report);
    // The flag lives in the block and is not cleared when new matrices arrive, so a sweep prints
    // the first warning once.
    if (!report.warnings.empty() && !block->length_warned) {
        PrintError(1, "In component `%s': %s\n", instance, report.warnings.front().c_str());
        block->length_warned = true;
    }
    if (status) {
        PrintError(2, "In component `%s': the admittance of its lines at %g Hz cannot be formed.\n", instance,
                   w / (2.0 * M_PI));
        return kEvalFailed;
    }
    return 0;
}

int line_modal_form(const char *instance, double w, double length, PcbLinesBlock *block,
                    std::vector<xsec::Cvalue> *modal)
{
    if (w < 1e-5)
        w = 1.0;
    const int n = block->lines.n;
    if (xsec::XSV2_RLGCtoModal(block->lines, length, w / (2.0 * M_PI), modal)) {
        PrintError(2, "In component `%s': the modes of its lines at %g Hz cannot be formed.\n", instance,
                   w / (2.0 * M_PI));
        return kEvalFailed;
    }
    // The first successful call fixes the reference order, and later calls match their modes to
    // it. Without this, a mode could change rows between frequencies. When no match is found the
    // call fails.
    if (!block->mode_ref_present) {
        block->mode_ref.resize(static_cast<size_t>(n) * n);
        distributed::mode_order_of(n, *modal, block->mode_ref.data());
        block->mode_ref_present = true;
    } else if (!distributed::follow_mode_order(n, block->mode_ref.data(), modal)) {
        PrintError(2, "In component `%s': Error occured in modal analysis.  Please try convolution.\n", instance);
        return kEvalFailed;
    }
    return 0;
}

int PCBlines(const char *instance, double w, const distributed::SubstrateData *substrate, const LineGroup &group,
             double length, PcbLinesBlock *block, std::vector<xsec::Cvalue> *y, const char *file, int reuse)
{
    if (w < 1e-5)
        w = 1.0;
    if (int status = obtain_lines(instance, substrate, group, block, file, reuse))
        return status;
    // The result goes into a local first because the solver numbers its ports differently; y is
    // written only once both steps have succeeded.
    std::vector<xsec::Cvalue> solver;
    if (int status = line_admittance(instance, w, length, block, &solver))
        return status;
    RearrangePortNumber(static_cast<int>(group.width.size()), solver, y);
    return 0;
}

} // namespace pcb
