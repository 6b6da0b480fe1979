// The rectangular spiral inductor's own routines (MRIND): its segments, the
// partial inductances of parallel segments, its capacitance network and the
// reduction of the segment-and-node network to the two-port. Lengths in
// metres, inductances in nH, capacitances in F.
#pragma once
#include <complex>
#include <vector>

namespace corva::mrind {

// Node coordinates (n + 1) and segment lengths (n) of the spiral.
struct Geometry {
    std::vector<double> x, y, len;
};
// Per node pair: the loss conductance over omega (eps) and the capacitance
// (air), (n + 1) x (n + 1) row-major.
struct Capacitances {
    std::vector<double> eps, air;
};
// What an instance keeps: the parameter-set part (geometry, inductances,
// capacitances) and the per-frequency internal impedance.
struct Network {
    Geometry geo;
    std::vector<double> lm, lself, lint, r;
    Capacitances caps;
    bool valid = false;   // the parameter-set part is built
    bool checked = false; // the checks have passed for these parameters
};

// The geometric mean distance of a W x T cross-section.
double dia(double W, double T);
// The self inductance of a straight segment of length len at geometric mean distance g.
double rdind(double g, double len);
// Grover's mutual inductance of two parallel filaments at distance D, the
// second (length lj) starting e along the first (length li).
double parallel_mutual(double e, double li, double lj, double D);
// The spiral's segments wound inwards from the outer end; false, after the
// message, when its dimensions do not allow nseg segments.
bool nodes_seglen(double P, double a, double b, double c, int nseg, Geometry *geo);
bool farray_mrind(double H, double T, double W, const Geometry &geo, std::vector<double> *lm, std::vector<double> *lself);
bool carray(double er, double H, double P, double T, double W, double tand, const Geometry &geo, Capacitances *c);
// In-place inverse of an n x n complex matrix (row-major) by LU
// decomposition with partial pivoting; false after the message when singular.
bool cminv(std::vector<std::complex<double>> &a, int n);
void intern(double W, double T, double w, double rho, Network *net);
// The two-port at angular frequency w: Y11, Y12, Y21, Y22.
bool reduce(const Network &net, double w, std::complex<double> out[4]);

} // namespace corva::mrind
