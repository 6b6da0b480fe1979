// The closed-form model of a microstrip interdigital capacitor: static
// finger capacitances by conformal mapping (periodic even and odd modes
// with elliptic-integral ratios), thickness and outer-edge corrections,
// conductor and dielectric attenuation, the fingers as coupled lines with
// their open-end capacitance and end inductance, the terminal strips as
// lines loaded by the fingers, the network functions of the four port
// arrangements and the lumped values of the time-domain form.
// Capacitances without a unit are normalised (per length, over eps0, in
// air); fG is in GHz, Lend and Lj in nH, Cend in pF, lengths in metres.
#pragma once
#include <array>
#include <complex>

#include "devices/corva/lib_func.h"

namespace corva {

// The static finger capacitances cD, cInf, cT; false when an elliptic
// ratio fails. The d_ form takes the sine directly.
bool dquadcap(double H, double p, double W, double *cD, double *cInf, double *cT);
bool d_dquadcap(double H, double p, double W, double *cD, double *cInf, double *cT);
// The outer edges of the whole finger region as one strip.
void evcap(double W, double G, double H, double T, double er, int nf, double *c_edge, double *eps_edge);
// The side walls of thick fingers.
void wthik(double er, double G, double H, double T, double W, double *ct1, double *ct2);
// The even- and odd-mode capacitances and permittivities.
void evodcap(double c_edge, double eps_edge, double cD, double cInf, double cT, double ct1, double ct2, double er,
             double *ce, double *co, double *eps_e, double *eps_o);
// Conductor attenuation factors by the incremental-inductance rule (scaled
// by sqrt(fG) in zyline); false when dquadcap fails.
bool ra_attn(int nf, double er, double G, double H, double p, double W, double rho_cu, double T, double ce, double co,
             double *ac_e, double *ac_o);
void di_attn(double er, double tand, double eps_e, double eps_o, double *ad_e, double *ad_o);
// Series impedance and shunt admittance per metre of a mode line.
void zyline(double fG, double c, double eps, double ac, double ad, cplx *Z, cplx *Y);
void zogam(cplx Z, cplx Y, cplx *z0, cplx *gamma);
double endind(double Ge, double H, double W, double Wt);
bool endcap(double er, double G, double Ge, double T, double W, double *c_end);
double jcnind(double s, double H, double Wf, double Wt);
// In-place inverse of a 4 x 4 complex matrix by Gauss-Jordan elimination
// with full pivoting; false, after "MICAP:  singular matrix", for a zero pivot.
using Cmat4 = std::array<std::array<cplx, 4>, 4>;
bool cminvw(const Cmat4 &in, Cmat4 *out);
// The pair of fingers as a coupled section with its end inductance and end
// capacitance: the self and mutual admittances Ys, Ym of its two sides.
bool ra_mat(double fG, double L, cplx z0e, cplx gamma_e, cplx z0o, cplx gamma_o, double l_end, double c_end,
            cplx *ys, cplx *ym);
// The terminal strip as a plain microstrip line of width Wt.
void ms_zce(double s, double er, double H, double rho_cu, double T, double tand, double Wt, double *eps_t,
            double *c_t, double *ac_t, double *ad_t);
void lodlin(double p, cplx ys, cplx ym, cplx yt, cplx *yl_e, cplx *yl_o);
cplx glodlin(double p, cplx ys, cplx yt);
// The network functions of the port arrangements.
cplx case3(double s, int nf, double fG, double H, double p, double Wf, double Wt, cplx z0, cplx gamma);
void case4(int nf, double p, cplx z0, cplx gamma, cplx *y11, cplx *y12);
void case6(double fG, double s, int nf, double H, double p, double Wf, double Wt, cplx z0e, cplx gamma_e, cplx z0o,
           cplx gamma_o, cplx *y11, cplx *y12);
void case8(int nf, double p, cplx z0e, cplx gamma_e, cplx z0o, cplx gamma_o, cplx *y1, cplx *y2, cplx *y3, cplx *y4);
// Lumped values of the time-domain form: the finger region (C1, C2, L1,
// R1) and one terminal strip (Rt, Lt, Ct), SI units.
struct FingerLumps {
    double c1, c2, l1, r1;
};
struct StripLumps {
    double rt, lt, ct;
};
FingerLumps tran_fingers(double er, double H, double T, double rho, int np, double W, double G, double L);
StripLumps tran_termstrip(double er, double H, double T, double rho, int np, double W, double G, double Wt);

} // namespace corva
