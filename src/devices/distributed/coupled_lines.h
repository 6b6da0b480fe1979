// What the coupled-line kinds served by the cross-section solver share: the
// layout of their computed block, the range refusal, the field solution
// into the block and the conversion of the block into the 2n-port Y at
// every frequency.
#pragma once
#include <string>
#include <vector>

#include "devices/distributed/distributed.h"
#include "xsec/xsec.h"

namespace distributed {

// The computed block of n lines: C, C0, the resistance area ((n + 1) n^2:
// Rhf, then Rdc), G and the n skin frequencies; then, for lines without
// loss, their frequency-independent modes (a flag, q, W and T^-1 as pairs
// of doubles), which spare every frequency point its eigen decomposition;
// last the order of the modes of the line form (a flag and the reference of
// follow_mode_order), set at the first line form of these matrices.
struct CoupledBlock {
    int n;
    size_t c() const { return 0; }
    size_t c0() const { return (size_t)n * n; }
    size_t r() const { return (size_t)2 * n * n; }
    size_t g() const { return (size_t)(n + 3) * n * n; }
    size_t fs() const { return (size_t)(n + 4) * n * n; }
    size_t modes() const { return fs() + n; }
    size_t mode_order() const { return modes() + 1 + 2 * n + 4 * n * n; }
    int size() const { return (int)mode_order() + 1 + n * n; }
};

// Reports a failed range check at level 5 and fails the evaluation (Y stays
// zero and the instance stays marked for a new solution).
[[noreturn]] void refuse_range(const std::string &text);

// Solves the stack and stores its matrices and the skin frequency fs of
// every line in the block; a solver failure is reported naming the
// instance and fails the evaluation.
void solve_into_block(Evaluation &e, int n, const xsec::StripStack &stack, double fs);

// The 2n-port Y at e.w of the matrices in the block, for the given length;
// or, when the transient asks for the line form (e.line), the line record of
// the lines' modes (coupled_line_record), the far end of line k on port n + k.
void convert_block(Evaluation &e, int n, double length);

// The modal form of coupled lines (XSV2_RLGCtoModal's layout of n modes) and
// the order its modes keep across frequencies: the reference is the real
// parts of the rows T^T of the first form (n x n). follow_mode_order puts
// each mode where the reference has it; a mode already placed is not taken
// again, so degenerate modes (identical uncoupled lines) each keep a place
// of their own. False when a reference mode has no match.
void mode_order_of(int n, const std::vector<xsec::Cvalue> &modal, double *reference);
bool follow_mode_order(int n, const double *reference, std::vector<xsec::Cvalue> *modal);
// Exchanges modes i and j throughout a modal form of n modes.
void exange_mode_i_j(int n, int i, int j, std::vector<xsec::Cvalue> *modal);

// What coupled_line_record answers.
enum CoupledLineStatus { kCoupledLineDone = 0, kCoupledLineNoModes = 1, kCoupledLineSingular = 2 };
// The line record of a length of n coupled lines at one frequency, from
// their modal form there (modes in a kept order; overwritten) and the
// solver's 2n-port admittance at the same frequency (near ends 0..n-1, far
// ends n..2n-1 in line order, 2n columns a row): each mode's propagation
// term -gamma l, the port voltages to modes T^-1 and the modes to port
// currents U, each mode's delay the bound tau_max (the transient takes the
// delays from the change of the terms between two frequencies); the far end
// of line k on port n + k, or 2n - 1 - k with `variant` set.
// kCoupledLineNoModes when a mode's propagation term cannot be formed,
// kCoupledLineSingular when the modal matrix is singular.
int coupled_line_record(int n, std::vector<xsec::Cvalue> *modal, const std::vector<xsec::Cvalue> &y,
                        double tau_max, int variant, ArbConv *record);

// The evaluation of the coupled microstrip lines of n = 2..5 lines (the
// suspended kinds on a substrate without a lower gap take it).
void evaluate_coupled_microstrip(Evaluation &e, int n);

// Strip i's name in a message: "S" alone for two lines, else "S1".. .
inline std::string gap_name(int n, int i) { return n == 2 ? std::string("S") : "S" + std::to_string(i + 1); }

} // namespace distributed
