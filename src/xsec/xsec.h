// The cross-section field solver: per-unit-length capacitance, vacuum
// capacitance, conductance and resistance matrices of parallel strips in a
// layered dielectric (a charge moment method with complex images), and
// their conversion, with a length and a frequency, into the admittance or
// modal matrices of coupled lines.
//
// Every entry returns 0 on success or a non-zero status, with the reason in
// the report's error text; nothing here ends the process or prints.
#pragma once
#include <string>
#include <vector>

#include "xsec/complex_math.h"
#include "xsec/dense.h"

namespace xsec {

// What a solution has to say: one error (the reason of a failure) and the
// warnings it met; the element reports them under its own name.
struct SolverReport {
    std::string error;
    std::vector<std::string> warnings;
};

// A strip stack: two or three dielectric layers between a bottom and a top
// lid. With two layers, h[1] is the height of a cover above the first layer
// (0: no cover). Lengths in metres. position 1 puts a strip on top of
// layer 1, 2 on top of layer 2 (with a cover: half-way up to it), 3 hangs
// it from the top of layer 1 into that layer. A lid is a conducting plane
// when its neighbouring layer has a thickness, unless open_bottom or
// open_top leaves that side open (vacuum beyond the outer layer).
struct StripStack {
    int layers = 2;
    bool open_bottom = false, open_top = false;
    double er[3] = {1, 1, 1};
    double tan_delta[3] = {0, 0, 0};
    double h[3] = {0, 0, 0};
    double conductivity = 1.79769313486231e308;
    std::vector<double> width, left, thickness;
    std::vector<int> position;
};

// The per-length matrices of n lines, row-major n x n (index i n + j):
// C and C0 (with and without the dielectrics) divided by eps0, G divided by
// omega eps0, with diagonals |X_ii| and off-diagonals -|X_ij|; R holds
// |Rhf| (ohm/m at 1 GHz, scaling with sqrt(f / GHz)) and then |Rdc|; Fs the
// frequency at which each line's skin depth equals its thickness.
struct LineParameters {
    int n = 0;
    std::vector<double> C, C0, G, R, Fs;
};

// Solves a strip stack. 0, or a failure status with report->error set.
int XSV2(const StripStack &stack, LineParameters *out, SolverReport *report);

// A multilayer board: metal layers numbered 1..L from the top, dielectric
// k (0-based) between metal layers k + 1 and k + 2. Per metal layer its
// type (0 blank, 1 power or ground plane, 2 signal), thickness (positive:
// the metal rises into the dielectric above; negative: it hangs into the
// one below; 0: infinitely thin) and conductivity; per dielectric its
// permittivity, loss tangent, thickness and permeability. Strip i has a
// width, a gap to strip i + 1 (the last is not used) and its metal layer;
// its left edge is the sum of the widths and gaps before it. Lengths in m.
struct BoardStack {
    std::vector<int> type;
    std::vector<double> thickness, conductivity;
    std::vector<double> er, tan_delta, h, mur;
    std::vector<double> width, spacing;
    std::vector<int> layer;
};

// Solves the strips of a board. 0, or a failure status with report->error
// set (the refusals of the stack and the strips among them).
int XSV2_FOR_PCB(const BoardStack &board, LineParameters *out, SolverReport *report);

// Frequency at which the skin depth equals the thickness t.
double Rs_XSV2(double mu0, double mur, double conductivity, double thickness);

// The modes of a section: W = Y T diag(1 / (eta0 q)) and T^-1 of the voltage
// eigenvectors T, and q the normalised propagation constants.
struct SectionModes {
    int n = 0;
    std::vector<Cvalue> q;
    ComplexMatrix W, Tinv;
};

// The modes of lines without loss (no resistance and no conductance), which
// do not depend on frequency; 0, or non-zero for lines with loss (the
// conversion then finds the modes at every frequency).
int lossless_modes(const LineParameters &lines, SectionModes *modes);

// The 2n-port admittance of a line section at frequency f (Hz), in rows of
// ten complex values (entry (i, k) at 10 i + k; n <= 5). Ports 0..n-1 are
// the near ends, n..2n-1 the far ends. A length below 0.1 um is replaced
// (with a warning in the report). With the lines' lossless modes given, each
// point costs two products instead of an eigen decomposition. 0, or a
// failure status.
int XSV2_RLGCtoY(const LineParameters &lines, double length, double frequency, Cvalue *y, SolverReport *report,
                 const SectionModes *modes = nullptr);

// The 2n-port of the section as a 2n x 2n matrix with 2n columns per row:
// the admittance, or with to_s the scattering matrix referred to 50 ohm
// followed by the 2n reference impedances 50 + j0 (out then holds
// 2n (2n + 1) values). Same ports and length rule as XSV2_RLGCtoY.
int XSV2_RLGCtoY_for_PCB(const LineParameters &lines, double length, double frequency, bool to_s,
                         std::vector<Cvalue> *out, SolverReport *report, const SectionModes *modes = nullptr);

// The same as a 2n x 2n matrix with 2n columns per row.
int Lc2y(const LineParameters &lines, double length, double omega, std::vector<Cvalue> *y);

// The modal form at omega: a (4n + 2) x n matrix, column m for mode m:
// row 0 the propagation constant (1/m), row 1 the modal impedance (ohm),
// then the blocks T^T, (T^-1)^T, T^-1 and T of the voltage eigenvectors T
// (first components 1). 0, or a failure status.
int Lc2modal(const LineParameters &lines, double omega, std::vector<Cvalue> *modal);

// The modal form of a section of `length` at frequency f (Hz), as
// Lc2modal gives it with row 0 the propagation constant times the length.
// A length below 0.1 um is replaced (no warning: the admittance form of the
// same section gives it). 0, or a failure status.
int XSV2_RLGCtoModal(const LineParameters &lines, double length, double frequency, std::vector<Cvalue> *modal);

// The 4 x 4 scattering matrix, referred to z0, of two crossing conductors
// at omega (rad/s): conductor A (ports 1 and 2, its two ends) with C1 to
// ground, conductor B (ports 3 and 4) with C2, and C12 between them, each
// capacitance given divided by eps0 (per-length values times a length).
// out[4 r + c] is entry (c, r). 0, or non-zero when the matrix cannot be
// formed.
int CrossOverSpar(double omega, double C1, double C2, double C12, double z0, Cvalue out[16]);

// How many field solutions have run since start-up (or the last reinit).
long field_solution_count();
void reinit_xsec();

}  // namespace xsec
