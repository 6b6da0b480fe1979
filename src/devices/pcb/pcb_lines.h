// The coupled board lines: n parallel lines on the layers of a multilayer
// substrate, their per-length matrices from the cross-section solver (or
// an RLGC matrix file) kept in the instance's saved block, and the 2n-port
// admittance of a length of them at each frequency.
#pragma once
#include <string>
#include <vector>

#include "devices/distributed/distributed.h"
#include "xsec/xsec.h"

namespace pcb {

// The saved block of a board-line instance: the per-length matrices of its
// lines (present once solved or read), and the board they were solved for,
// so that a changed substrate value solves again.
struct PcbLinesBlock {
    bool present = false;
    bool length_warned = false;
    int generation = 0; // counts the matrices obtained, for what is derived from them
    // The real parts of the first modal matrix at the first modal form of
    // these matrices: the order the modes keep across frequencies.
    bool mode_ref_present = false;
    std::vector<double> mode_ref;
    xsec::LineParameters lines;
    xsec::BoardStack board;
};

// The lines of a board-line group as the solver takes them.
struct LineGroup {
    std::vector<double> width, spacing;
    std::vector<int> layer;
};

// The board of `substrate` with the group's strips; false after an error
// naming the instance when the substrate is not a multilayer one.
bool board_from_substrate(const char *instance, const distributed::SubstrateData *substrate, const LineGroup &group,
                          xsec::BoardStack *board);

// True when two boards (with their strips) are the same.
bool same_board(const xsec::BoardStack &a, const xsec::BoardStack &b);

// The cross-section solve of a board's strips; 0, or 5 after an error
// naming the instance (a strip on a plane or a blank layer, a refused
// stack).
int solve_lines(const char *instance, const distributed::SubstrateData *substrate, const xsec::BoardStack &board,
                xsec::LineParameters *lines);

// The lines from..from + count - 1 (0-based) of a set: the same rows and
// columns of every matrix (both halves of R) and their skin frequencies.
xsec::LineParameters lines_subset(const xsec::LineParameters &all, int from, int count);

// Every DC resistance on the diagonal below 0.001 ohm/m becomes 0.001, so
// that no line is lossless (a perfect conductor would short the DC matrix).
void check_lossless_line(int n, double *R);

// The 2n x 2n admittance (complex, row-major) of `length` of the lines at
// w (rad/s; below 1e-5 taken as 1), terminals 1..n the near ends of lines
// 1..n and terminal 2n + 1 - k the far end of line k. The per-length
// matrices come from the block, else from the RLGC file when reuse is set
// and it reads, else from a solve (then written to the file when one is
// named). 0, or 5 after an error naming the instance.
int PCBlines(const char *instance, double w, const distributed::SubstrateData *substrate, const LineGroup &group,
             double length, PcbLinesBlock *block, std::vector<xsec::Cvalue> *y, const char *file, int reuse);

// The per-length matrices of the group into the block (the steps of
// PCBlines before the conversion); 0, or 5 after an error.
int obtain_lines(const char *instance, const distributed::SubstrateData *substrate, const LineGroup &group,
                 PcbLinesBlock *block, const char *file, int reuse);
// The solver's 2n-port admittance of `length` of the block's lines at w
// (ports 1..n near ends, n+1..2n far ends); 0, or 5 after an error. A
// length below 0.1 um is replaced, with one warning per block.
int line_admittance(const char *instance, double w, double length, PcbLinesBlock *block,
                    std::vector<xsec::Cvalue> *y);

// The modal form of `length` of the block's lines at w (below 1e-5 taken
// as 1): (4n + 2) rows of n values, row 0 each mode's propagation constant
// times the length, row 1 its characteristic impedance, then the modal
// matrices T^T, (T^-1)^T, T^-1 and T of the voltage eigenvectors T (mode i
// in row i of the first and third, column i of the second and fourth). The
// modes keep the order of the first modal form of the matrices. 0, or 5
// after an error naming the instance.
int line_modal_form(const char *instance, double w, double length, PcbLinesBlock *block,
                    std::vector<xsec::Cvalue> *modal);

// Reorders the solver's 2n-port (ports 1..n near ends, n+1..2n far ends in
// line order) into the terminal order above.
void RearrangePortNumber(int n, const std::vector<xsec::Cvalue> &solver, std::vector<xsec::Cvalue> *terminals);

} // namespace pcb
