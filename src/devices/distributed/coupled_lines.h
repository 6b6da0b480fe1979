// What the coupled-line kinds served by the cross-section solver share: the
// layout of their computed block, the range refusal, the field solution
// into the block and the conversion of the block into the 2n-port Y at
// every frequency.
#pragma once
#include <string>

#include "devices/distributed/distributed.h"
#include "xsec/xsec.h"

namespace distributed {

// The computed block of n lines: C, C0, the resistance area ((n + 1) n^2:
// Rhf, then Rdc), G and the n skin frequencies; then, for lines without
// loss, their frequency-independent modes (a flag, q, W and T^-1 as pairs
// of doubles), which spare every frequency point its eigen decomposition.
struct CoupledBlock {
    int n;
    size_t c() const { return 0; }
    size_t c0() const { return (size_t)n * n; }
    size_t r() const { return (size_t)2 * n * n; }
    size_t g() const { return (size_t)(n + 3) * n * n; }
    size_t fs() const { return (size_t)(n + 4) * n * n; }
    size_t modes() const { return fs() + n; }
    int size() const { return (int)modes() + 1 + 2 * n + 4 * n * n; }
};

// Reports a failed range check at level 5 and fails the evaluation (Y stays
// zero and the instance stays marked for a new solution).
[[noreturn]] void refuse_range(const std::string &text);

// Solves the stack and stores its matrices and the skin frequency fs of
// every line in the block; a solver failure is reported naming the
// instance and fails the evaluation.
void solve_into_block(Evaluation &e, int n, const xsec::StripStack &stack, double fs);

// The 2n-port Y at e.w of the matrices in the block, for the given length.
void convert_block(Evaluation &e, int n, double length);

// The evaluation of the coupled microstrip lines of n = 2..5 lines (the
// suspended kinds on a substrate without a lower gap take it).
void evaluate_coupled_microstrip(Evaluation &e, int n);

// Strip i's name in a message: "S" alone for two lines, else "S1".. .
inline std::string gap_name(int n, int i) { return n == 2 ? std::string("S") : "S" + std::to_string(i + 1); }

} // namespace distributed
