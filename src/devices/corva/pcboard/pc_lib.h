// What the library's printed-circuit elements share: the board substrate
// they read (PCSUB: N metal interfaces between N - 1 dielectric layers of
// one Er, an air layer of height Hu above and Hl below, side walls W apart),
// the cross-section of up to ten strips turned into a square grid, the
// network-analog solution of that grid for the strips' per-length
// admittance with the real stack and in vacuum, and the lossy coupled-line
// 2n-port built from those matrices at each frequency.
#pragma once
#include <array>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"

namespace corva {

// The coupled lines of one to ten strips and the single traces.
extern USER_MODEL u_pclin1, u_pclin2, u_pclin3, u_pclin4, u_pclin5, u_pclin6, u_pclin7, u_pclin8, u_pclin9,
    u_pclin10;
extern USER_MODEL u_pctrace, u_pctaper, u_pccurve;
// The junctions: bend, corner, cross, inter-layer connection, step and tee.
extern USER_MODEL u_pcbend, u_pccorn, u_pccros, u_pcilc, u_pcstep, u_pctee;

// The board substrate of an instance: the metal interface count N, the
// dielectric thicknesses H[1..N-1] (index 0 first), Er, the air heights
// above (Hu) and below (Hl) the stack (above 1e6 m open, 0 a plane laid on
// the stack), the metal thickness T, the metal resistivity relative to
// copper, the dielectric conductivity Sigma and the wall distance W.
struct PcStack {
    int metal_layers = 0;
    std::vector<double> h;
    double er = 1, hu = 0, hl = 0, t = 0, rho_rel = 1, sigma = 0, wall = 0;
};
// False after the error naming the instance when it has no substrate, one
// that is not a board substrate, or more than 7 dielectric layers ("Number
// of Layers cannot be > 7").
bool pc_substrate(const char *instance, const char *model, const void *data, PcStack *out);

// The keys of a board range table beyond the kind's parameters (which a row
// names by their index, 0 up): the stack's metal layer count and the angle
// (the third value, in degrees) in radians.
enum PcRangeKey { kPcLayers = -1, kPcAngle = -2 };
// A board range table on the stack and the instance's values; 1 all legal,
// 0 after the message.
template <size_t N>
int pc_check_ranges(const char *instance, const std::array<RangeRow, N> &rows, const PcStack &s,
                    const UserParamValue *v)
{
    constexpr double kRadiansPerDegree = 3.141592653589793 / 180.0;
    return check_ranges(instance, rows.data(), N, [&s, v](int key) {
        return key == kPcLayers  ? static_cast<double>(s.metal_layers)
               : key == kPcAngle ? real_at(v, 2) * kRadiansPerDegree
                                 : real_at(v, key);
    });
}

// One strip: width, distance of its left edge from the left wall, and its
// conductor layer (CLayer, 1 the top interface of the dielectric stack).
struct PcStrip {
    double w, s;
    int layer;
};

// The per-length admittances of n strips (S/m, at 1 GHz, row-major n x n,
// in solver order): yd with the real stack, ya with every layer vacuum;
// order[k] is the strip (index into the caller's list) that is k-th in
// solver order (by layer, then by distance from the left wall). Plain
// values, so that it lives in an instance's zeroed saved block.
constexpr int kPcMaxStrips = 10;
struct PcPerLength {
    int n;
    std::array<int, kPcMaxStrips> order;
    std::array<cplx, kPcMaxStrips * kPcMaxStrips> yd, ya;
};

// The grid a cross-section becomes, for the tests and the refusals: the
// cells per critical dimension, the critical dimension (m), the columns
// between the walls, the strip nodes and the solver layers' rows (-1 open).
struct PcGrid {
    double crit = 0;
    int cells = 0, columns = 0, nodes = 0;
    std::vector<double> rows;
};
// The largest grid solved: columns between the walls and strip nodes (the
// node matrix is dense and its factor cubic in the node count).
constexpr int kPcMaxColumns = 4000;
constexpr int kPcMaxNodes = 2000;

// The library's rounding: halves go down.
double pc_round(double x);

// The cross-section's solution: the layer, clearance and grid checks with
// their messages naming the instance, then both passes of the network
// analog. coupled_path marks the coupled-line elements, which raise every
// second layer's permittivity by 0.1 % in a homogeneous stack and read the
// open top's height as 0 when sizing the grid. 1, or 0 after the message.
int pc_solve(const char *instance, const PcStack &stack, const std::vector<PcStrip> &strips, bool coupled_path,
             PcPerLength *out, PcGrid *grid = nullptr);

// The series resistance (ohm/m) of a strip of width W and thickness T of
// resistivity rho, with the skin effect of a strip backed by free space at
// angular frequency w (none at w = 0); 0 when rho or T is not positive.
double pc_strip_resistance(double W, double T, double rho, double w);

// One strip's line at angular frequency w > 1 rad/s with the series
// resistance r (ohm/m): its characteristic impedance, propagation constant
// (per metre, real part the attenuation) and effective permittivity (the
// ratio of the stack's capacitance to the vacuum's).
struct PcLineAt {
    cplx zc, gamma;
    double eeff;
};
PcLineAt pc_single_line(const PcPerLength &p, double r, double w);

// The 2n-port of n coupled lines of `length` at angular frequency w from
// the per-length matrices and the strips' resistances r (solver order):
// near ends of the strips in solver order first (0..n-1), then their far
// ends (n..2n-1, same order), row-major 2n x 2n. At w <= 1 rad/s the
// direct-current form: each strip its resistance ohm, at least 1e-6 ohm.
// 1, or 0 after the message naming the instance.
int pc_line_matrix(const char *instance, const PcPerLength &p, const std::vector<double> &r, double length,
                   double w, std::vector<cplx> *y);

} // namespace corva
