// The links of a meshed plane: the short transmission line joining two
// neighbouring cells. PowerBounce's link is one parallel-plate line (the
// power plane over its ground); PowerGroundPlane's a pair of coupled lines
// (power and ground plane between two outer reference planes), solved in
// modal form. Every per-length value belongs to a strip one cell (c) wide;
// an edge link (both cells on the boundary) carries half the characteristic
// admittance of an interior link.
#pragma once
#include <complex>

namespace pcb::plane {

using cplx = std::complex<double>;

// ---- Single plane ------------------------------------------------------------------

struct PlaneStatics {
    double Z, Z2;     // interior and edge link impedances
    double vf;        // link velocity over c0
    double Rdc, fdelta, Ks; // loss values, 0 for a perfect plane
};

struct LinkAdmittance {
    cplx Ys, Yt; // self and transfer admittance of the link
};

// The link of a plane of thickness T and conductivity sigma over a
// dielectric er, d thick, with cells c long.
PlaneStatics statictlpar(double er, double T, double sigma, double d, double c);
// The interior and edge link at angular frequency w (below 1 taken as 1).
void tlypar(double w, double c, double T, double sigma, const PlaneStatics &s, LinkAdmittance *interior,
            LinkAdmittance *edge);

// ---- Plane pair --------------------------------------------------------------------

struct PlanePairStatics {
    double Lm1, Lm2, Cm1, Cm2;
    double R1dc, R2dc;
    double W11, W22, W12;
    double fc1, fc2;
    double L11, L22, L12;
    double V11, V12, V21, V22; // inverse of the modal transformation
};

// The geometry of the pair: conductor 1 is the plane with the lower layer
// number; u is the region between it and the outer plane on its side, l the
// region beyond conductor 2.
struct PlanePairGeometry {
    double epg, d, eu, hu, el, hl;
    double T1, s1, T2, s2; // the two planes' thickness and conductivity
    double Tu, su, Tl, sl; // the outer planes'
};

// The 2 x 2 coupled-line admittance blocks of a link: self [[A, B], [B, E]]
// between the conductors of one cell, transfer [[D, C], [C, F]] from one
// cell's conductors to the other's.
struct PairAdmittance {
    cplx A, B, C, D, E, F;
};

struct SkinTerms {
    double R11a, R11b, R22a, R22b, R12a, R12b;
};

void leval(double c, double d, double hu, double hl, double *L11, double *L22, double *L12);
// Eigenvalues l1 >= l2 and unit eigenvectors of [[a, e], [e, b]] (e != 0).
void rsyeigen(double a, double b, double e, double *l1, double *l2, double v1[2], double v2[2]);
PlanePairStatics staticctlpar(PlanePairGeometry g, double c);
SkinTerms skineff(double w, const PlanePairStatics &s, double c);
void ctlypar(double w, double c, const PlanePairStatics &s, const SkinTerms &r, PairAdmittance *interior,
             PairAdmittance *edge);

} // namespace pcb::plane
