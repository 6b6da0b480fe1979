// The elevated and bridged rectangular inductor model: a spiral of Ns
// straight segments over a ground plane in a two-layer dielectric, its
// partial inductances and skin-effect impedances, its capacitance network
// and the reduction of the segment-and-node network to the two-port. Inside
// the model lengths are in mm, inductances in nH, capacitances in nF and the
// frequency in GHz. Nodes, segments and matrices are numbered from 1 (index
// 0 unused) so that node k is a corner and segment k runs from node k to
// node k + 1. The storage belongs to one evaluation (no state is shared).
#pragma once
#include <complex>
#include <vector>

namespace corva::mrindela {

using cplx = std::complex<double>;

// What the elements hand the model (mm, resistivities relative to copper).
struct Inputs {
    int Ns = 0;
    double L1 = 0, L2 = 0, L3 = 0, Ln = 0, W = 0, S = 0, P = 0;
    double Hs = 0, Ts = 0, rs = 0;     // the spiral
    double Er1 = 1, Td1 = 0, Er2 = 1, Td2 = 0; // lower and upper layer
    double Hb = 0;                     // the level between the layers
    double Sx = 0, Cc = 0, Cs = 0;     // support posts
    // The bridge or underpass that leads the inner end out: a strip of
    // width Wb and thickness Tb or a round wire of diameter Dw with its
    // underside (the wire: its centre) at Hb, of resistivity rb relative to
    // copper, leaving the innermost segment at Ab degrees and extending Be
    // beyond the outermost turn.
    bool bridge = false;
    int Ab = 0;
    double Wb = 0, Tb = 0, Dw = 0, rb = 0, Be = 0;
};

// A dense n x n matrix numbered from 1.
template <typename T> struct Mat {
    int n = 0;
    std::vector<T> a;
    void resize(int size) { n = size, a.assign(static_cast<size_t>(size + 1) * (size + 1), T{}); }
    T &operator()(int i, int j) { return a[static_cast<size_t>(i) * (n + 1) + j]; }
    T operator()(int i, int j) const { return a[static_cast<size_t>(i) * (n + 1) + j]; }
};

// The spiral: corner coordinates U, V (nodes 1 .. Ns + 1) and segment
// lengths El (1 .. Ns). With a bridge, Nc crossings: node Ns + 2 lies at
// the inner end, node Ns + 2 + c at crossing c over the segment starting
// at spiral node nsb[c] (nbn[c] = Ns + 2 + c), and point Ns + Nc + 3 at the
// far end of the extension; Nc is -1 without a bridge, so that the network
// has M = Ns + Nc + 2 nodes either way.
struct Geometry {
    int Ns = 0, Nc = -1;
    std::vector<double> U, V, El;
    std::vector<int> nsb, nbn;
    int nodes() const { return Ns + Nc + 2; }
    double asp(int i, int j) const;
    double el3(int i, int j) const;
};

// The network of one evaluation.
struct Network {
    Geometry geo;
    Mat<double> amut, bmut; // partial inductances; bmut with the internal inductance
    std::vector<double> slf, br;
    Mat<cplx> cckt; // node capacitances (loss part, capacitance), M x M
};

// The series pieces of the bridge: Yx of one piece between crossings and
// Yv of the vertical connection at the inner end (S).
struct BridgeY {
    cplx Yx, Yv;
};

// K(k)/K'(k); 0 with *status set after the message when k is below 1e-150.
double dkokpb(double k, int *status);
// The thickness term of the side-by-side strip distance.
double cip(double tau, int *status);
// The equivalent round-wire diameter of an a x b rectangle.
double dia(double a, double b);
// The self inductance (nH) of a straight filament of length l at equivalent diameter d.
double rdin(double d, double l);
// The mutual inductance (nH) of parallel filaments of lengths li, lj at
// distance d, the second starting e along the first.
double mutual(double e, double li, double lj, double d);
// The strip's internal impedance per length (ohm/mm) with skin depth delta (mm).
bool zints(double sigma, double r, double delta, double W, double T, double dL, double *R, double *X);
// The static permittivity and normalized air capacitance of a microstrip.
void zoee(double W, double H, double T, double Er, double *eeff, double *Cn);
// The Jacobi sn(u, k) by descending Landen steps.
double snab(double u, double k, double kp, int *status);
// The modulus k (and k') with K(k)/K'(k) = q.
double get_sk(double q, double *kp);
// K(k) from the complementary modulus.
double ckceb(double kp);
// With k from get_sk(1 / x): B = sn(y K(k), k) and A = k B.
void skquad(double x, double y, double *A, double *B, int *status);
// The normalized capacitance (loss part, capacitance) of one strip of width
// W, thickness T, underside at H in the model's layers, the interface h2
// below it (two: the two-layer form, else the lower layer alone).
cplx algo3(bool two, double h2, double W, double H, double T, const Inputs &in, int *status);
// The normalized capacitance of a strip of width ratio x over ground.
double G(double x, int *status);

// Corner coordinates and segment lengths; false after the message.
bool nodes(const char *name, const Inputs &in, Geometry *g);
bool segleng(const Inputs &in, Geometry *g);
// Partial inductances, skin effect, capacitances and posts.
bool farray(const Inputs &in, Network *net);
bool intern(double f, const Inputs &in, Network *net);
bool carrayb(const Inputs &in, Network *net);
bool postcp(const Inputs &in, cplx *c);
void postds(const Inputs &in, cplx post, Network *net);
// In-place inverse of an n x n complex matrix; false after the message when singular.
bool cminv(Mat<cplx> &a);
// The two-port Y (Y11, Y12, Y21, Y22) at f GHz between node 1 and the
// inner end, or with the bridge's pieces (bridge not null) between node 1
// and the last node M of the bridge.
bool reduce_spiral(const Network &net, double f, cplx y[4], const BridgeY *bridge = nullptr);

} // namespace corva::mrindela
